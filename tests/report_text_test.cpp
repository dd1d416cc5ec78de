// Report text: every number a line can hold is written exactly as std::to_chars writes it, and a
// band's bitmap turns into its lines in enumeration order, leaving the bitmap clear.
//
// The digits come from word arithmetic whose constants hold only below 10^7, and each number and
// line is stored with a fixed eight-byte store past its end, so the faults to catch are a wrong
// digit for some range of numbers, a lost or doubled line where a row's text crosses a buffer
// chunk, and bytes of one line overwritten by the next; and a reused buffer must keep its text
// as it shrinks and grows.
#include "report_text.hpp"

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "band.hpp"
#include "quotient_key.hpp"
#include "test_support.hpp"

namespace {

using census::append_decimal;

TEST(ReportText, DecimalMatchesToCharsForEveryIndex) {
    // Every n the function takes (n < 10^7, past the largest bound, so every bit width up to 24),
    // with both separators, against std::to_chars.
    char got[16];
    char want[16];
    for (std::uint32_t n = 0; n < 10000000; ++n) {
        const char end = (n % 2 == 0) ? ' ' : '\n';
        const char* got_end = append_decimal(got, n, end);
        char* want_end = std::to_chars(want, want + 8, n).ptr;
        *want_end++ = end;
        const std::string_view g(got, static_cast<std::size_t>(got_end - got));
        const std::string_view w(want, static_cast<std::size_t>(want_end - want));
        if (g != w) FAIL() << "n = " << n << ": got \"" << g << "\", want \"" << w << "\"";
    }
}

TEST(ReportText, BitmapBecomesLinesInOrderAndIsCleared) {
    // A band of the largest bound (7-digit j) whose rows end at the bound (7-digit i), with rows that are
    // empty, hold one line, fill whole words, or hold more lines than one buffer chunk.
    constexpr int kBound = census::kMaxBound;
    constexpr int kFirstRow = kBound - 4;
    constexpr int kRows = 5;
    census::Band band(kBound, kRows);
    band.reset(kFirstRow, kRows);
    std::vector<std::pair<int, std::uint32_t>> pairs;
    pairs.emplace_back(1, 0);
    for (std::uint32_t j = 64; j < 192; ++j) pairs.emplace_back(2, j);  // two full words
    for (std::uint32_t j = 5; j <= static_cast<std::uint32_t>(kBound); j += 97) pairs.emplace_back(3, j);
    pairs.emplace_back(4, static_cast<std::uint32_t>(kBound));
    for (const auto& [r, j] : pairs) band.mark_report(r, j);

    std::string want;
    for (const auto& [r, j] : pairs) want += std::to_string(kFirstRow + r) + " " + std::to_string(j) + "\n";

    // Formatted in two slices into one buffer, as the census does with slices of a band.
    census::TextBuffer out;
    census::format_reports(band, 0, 3, out);
    census::format_reports(band, 3, kRows, out);
    EXPECT_TRUE(census_test::same_report(want, out.view()));

    for (int r = 0; r < kRows; ++r) {
        const census::Band::RowWords row = band.row_words(r);
        for (std::uint32_t w = 0; w < static_cast<std::uint32_t>(band.words_per_row()); ++w)
            ASSERT_EQ(row[w], 0u) << "row " << r << " word " << w;
    }
}

TEST(ReportText, ReusedBufferKeepsItsTextAsItShrinksAndGrows) {
    // One buffer takes band after band, as a slice's buffer does: dense text (megabytes, many
    // growths), sparse text (the room past it is given back), then dense text again.
    constexpr int kBound = census::kMaxBound;
    constexpr int kFirstRow = 1000;
    constexpr int kRows = 4;
    census::Band band(kBound, kRows);
    census::TextBuffer out;
    for (const std::uint32_t step : {64u, 1000003u, 7u * 64u + 1u, 64u}) {
        SCOPED_TRACE(testing::Message() << "every " << step << "th j");
        band.reset(kFirstRow, kRows);
        std::string want;
        for (int r = 0; r < kRows; ++r) {
            for (std::uint32_t j = 1 + static_cast<std::uint32_t>(r); j <= static_cast<std::uint32_t>(kBound);
                 j += step) {
                band.mark_report(r, j);
                want += std::to_string(kFirstRow + r) + " " + std::to_string(j) + "\n";
            }
        }
        out.clear();
        census::format_reports(band, 0, kRows, out);
        ASSERT_TRUE(census_test::same_report(want, out.view()));
    }
}

}  // namespace
