// Slice text: one slice of a band, made from the band's bitmap, or from held reports alone where
// the band has none, as its lines in enumeration order, or as their count; the slice's rows of
// the bitmap are left clear and the others as they were.
//
// The slice is the band's second, so that its rows are not the band's first: a held report placed
// at its row within the block but not offset to the slice, or named by the wrong row, shows. Rows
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
#include "band_schedule.hpp"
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

// The band's rows as the engine cuts them: bands of kRows rows, so that the band is the one that
// starts at kFirstRow; reports held in blocks of a slice's height.
const census::BandSchedule kSchedule(kRows, kBound);
const int kBandIndex = kSchedule.band_of(kFirstRow);
constexpr int kBlockRows = kSliceEnd - kSliceBegin;

// The reports of every `every`-th pair held for their blocks, from the last back.
void hold(HeldReports& held, const std::vector<Pair>& pairs, int every) {
    std::vector<HeldReports::Report> reports;
    for (std::size_t k = pairs.size(); k-- > 0;) {
        if (k % static_cast<std::size_t>(every) != 0) continue;
        reports.push_back({kFirstRow + pairs[k].first, static_cast<int>(pairs[k].second)});
    }
    std::vector<std::pair<std::size_t, HeldReports::Held>> scratch;
    held.add(reports, scratch);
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

TEST(SliceText, BitmapGivesTheSlicesLinesInOrder) {
    ASSERT_EQ(kSchedule.first_row(kBandIndex), kFirstRow);
    const std::vector<Pair> pairs = band_reports();
    const std::string want = slice_lines(pairs);
    std::set<Pair> others;  // the pairs of rows outside the slice, which must stay marked
    for (const Pair& p : pairs) {
        if (p.first < kSliceBegin || p.first >= kSliceEnd) others.insert(p);
    }
    census::Band band(kBound, kRows);
    HeldReports held(kSchedule, std::vector<int>(static_cast<std::size_t>(kSchedule.count()), kBlockRows));
    std::vector<HeldReports::Held> scratch;
    for (const bool count_only : {false, true}) {
        SCOPED_TRACE(count_only ? "counted" : "formatted");
        band.reset(kFirstRow, kRows);
        for (const Pair& p : pairs) band.mark_report(p.first, p.second);
        census::TextBuffer out;
        const std::size_t lines =
            census::format_slice(band, kBandIndex, kSliceBegin, kSliceEnd, held, scratch, count_only, out);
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
    std::vector<HeldReports::Held> scratch;
    for (const bool count_only : {false, true}) {
        SCOPED_TRACE(count_only ? "counted" : "formatted");
        HeldReports held(kSchedule, std::vector<int>(static_cast<std::size_t>(kSchedule.count()), kBlockRows));
        hold(held, pairs, 1);
        census::TextBuffer out;
        const std::size_t lines =
            census::format_slice(band, kBandIndex, kSliceBegin, kSliceEnd, held, scratch, count_only, out);
        EXPECT_EQ(static_cast<std::int64_t>(lines), census_test::line_count(want));
        EXPECT_TRUE(census_test::same_report(count_only ? "" : want, out.view()));
    }
}

}  // namespace
