// Slice text: one slice of a band, made from the band's bitmap and the reports held for the slice,
// or from held reports alone where the band has none, as its lines in enumeration order, or as
// their count; the slice's rows of the bitmap are left clear and the others as they were.
//
// The slice is the band's second, so that its rows are not the band's first: a held report placed
// at its row within the slice but not offset to the slice, or named by the wrong row, shows. Rows
// and columns reach seven digits, and reports lie in a row's first and last bitmap words; the
// held reports come in no order, as tiles and closings hand them over.
#include "slice_text.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "band.hpp"
#include "held_reports.hpp"
#include "test_support.hpp"
#include "text_buffer.hpp"

namespace {

using census::HeldReports;
using Pair = std::pair<int, std::uint32_t>;  // (row of the band, j)

constexpr int kBound = 2000000;
constexpr int kFirstRow = kBound - 39;  // rows of seven digits
constexpr int kRows = 40;
constexpr int kSliceBegin = 16;  // the slice: band rows [16, 32)
constexpr int kSliceEnd = 32;
constexpr auto kLastJ = static_cast<std::uint32_t>(kBound);

// Reports in every row of the band: in the first and last words of a row, a whole word, and
// between.
std::vector<Pair> band_reports() {
    std::vector<Pair> pairs;
    for (int r = 0; r < kRows; ++r) {
        pairs.emplace_back(r, 1 + static_cast<std::uint32_t>(r));
        pairs.emplace_back(r, 1000003 + 64 * static_cast<std::uint32_t>(r));
        pairs.emplace_back(r, kLastJ - static_cast<std::uint32_t>(r % 3));
    }
    for (std::uint32_t j = 640; j < 704; ++j) pairs.emplace_back(kSliceBegin + 3, j);
    return pairs;
}

// The lines of the pairs of the slice's rows, in enumeration order.
std::string slice_lines(std::vector<Pair> pairs) {
    std::sort(pairs.begin(), pairs.end());
    std::string text;
    for (const auto& [r, j] : pairs) {
        if (r >= kSliceBegin && r < kSliceEnd) text += std::to_string(kFirstRow + r) + " " + std::to_string(j) + "\n";
    }
    return text;
}

// The held form of every `every`-th pair, among those of the slice's rows, from the last back.
std::vector<HeldReports::Held> held_of(const std::vector<Pair>& pairs, int every) {
    std::vector<HeldReports::Held> held;
    for (std::size_t k = pairs.size(); k-- > 0;) {
        const auto& [r, j] = pairs[k];
        if (r < kSliceBegin || r >= kSliceEnd || k % static_cast<std::size_t>(every) != 0) continue;
        held.push_back(static_cast<std::uint32_t>(r - kSliceBegin) << HeldReports::kJBits | j);
    }
    return held;
}

// The pairs marked in the band's bitmap.
std::set<Pair> marked(census::Band& band) {
    std::set<Pair> out;
    for (int r = 0; r < kRows; ++r) {
        const census::Band::RowWords words = band.row_words(r);
        for (std::uint32_t w = 0; w < static_cast<std::uint32_t>(band.words_per_row()); ++w) {
            for (std::uint32_t b = 0; b < 64; ++b) {
                if ((words[w] >> b & 1) != 0) out.emplace(r, 64 * w + b);
            }
        }
    }
    return out;
}

TEST(SliceText, BitmapAndHeldReportsGiveTheSlicesLinesInOrder) {
    const std::vector<Pair> pairs = band_reports();
    const std::string want = slice_lines(pairs);
    std::set<Pair> others;  // the pairs of rows outside the slice, which must stay marked
    for (const Pair& p : pairs) {
        if (p.first < kSliceBegin || p.first >= kSliceEnd) others.insert(p);
    }
    census::Band band(kBound, kRows);
    for (const bool count_only : {false, true}) {
        SCOPED_TRACE(count_only ? "counted" : "formatted");
        band.reset(kFirstRow, kRows);
        // Every third pair of the slice is held, the rest marked.
        std::vector<HeldReports::Held> held = held_of(pairs, 3);
        std::set<Pair> in_held;
        for (const HeldReports::Held h : held) {
            in_held.emplace(kSliceBegin + HeldReports::row_in_block(h), HeldReports::j_of(h));
        }
        for (const Pair& p : pairs) {
            if (in_held.count(p) == 0) band.mark_report(p.first, p.second);
        }
        census::TextBuffer out;
        const std::size_t lines = census::format_slice(band, kSliceBegin, kSliceEnd, held, count_only, out);
        EXPECT_EQ(static_cast<std::int64_t>(lines), census_test::line_count(want));
        EXPECT_TRUE(census_test::same_report(count_only ? "" : want, out.view()));
        EXPECT_EQ(marked(band), others) << "the slice's rows are not clear, or other rows changed";
        for (const Pair& p : others) band.row_words(p.first)[census::BitmapLayout::word_of(p.second)] = 0;
    }
}

TEST(SliceText, HeldReportsAloneGiveTheSlicesLinesInOrder) {
    const std::vector<Pair> pairs = band_reports();
    const std::string want = slice_lines(pairs);
    census::Band band(kBound, kRows, false, nullptr);
    band.reset(kFirstRow, kRows);
    for (const bool count_only : {false, true}) {
        SCOPED_TRACE(count_only ? "counted" : "formatted");
        std::vector<HeldReports::Held> held = held_of(pairs, 1);
        census::TextBuffer out;
        const std::size_t lines = census::format_slice(band, kSliceBegin, kSliceEnd, held, count_only, out);
        EXPECT_EQ(static_cast<std::int64_t>(lines), census_test::line_count(want));
        EXPECT_TRUE(census_test::same_report(count_only ? "" : want, out.view()));
    }
}

}  // namespace
