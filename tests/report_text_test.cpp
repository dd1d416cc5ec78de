// Report text: every number a line can hold is written exactly as std::to_chars writes it, and a
// band's bitmap turns into its lines in enumeration order, leaving the bitmap clear.
//
// The digits come from word arithmetic whose constants hold only below 10^7, and each number and
// line is stored with a fixed eight-byte store past its end, so the faults to catch are a wrong
// digit for some range of numbers, a lost or doubled line where a row's text crosses a buffer
// chunk, and bytes of one line overwritten by the next, or lost where plain and streaming stores
// meet; and a buffer's pages must stay small.
#include "report_text.hpp"

#include <gtest/gtest.h>
#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include <charconv>
#include <cstdint>
#include <fstream>
#include <sstream>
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

TEST(ReportText, StreamedAppendsKeepEveryByteAtAnyAlignment) {
    // Runs that start at every offset of a cache line and end inside one, on one, or lines later:
    // the plain head and tail and the streamed lines between must join without a gap or overlap.
    std::string source(700, '\0');
    for (std::size_t k = 0; k < source.size(); ++k) source[k] = static_cast<char>('!' + k % 90);
    constexpr std::size_t kRuns[] = {0, 1, 63, 64, 65, 128, 200, 640};
    for (std::size_t start = 0; start <= 64; ++start) {
        census::TextBuffer out;
        std::string want(start, '.');
        out.append_streamed(want.data(), want.data() + want.size());
        for (const std::size_t n : kRuns) {
            out.append_streamed(source.data(), source.data() + n);
            want.append(source, 0, n);
        }
#if defined(__x86_64__)
        _mm_sfence();
#endif
        ASSERT_EQ(out.view(), want) << "first run of " << start << " bytes";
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

// The VmFlags line of the mapping that holds `address`, from /proc/self/smaps; empty if none does.
std::string mapping_flags(const void* address) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<std::uintptr_t>(address);
    bool inside = false;
    for (std::string line; std::getline(smaps, line);) {
        std::uintptr_t begin = 0;
        std::uintptr_t end = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> begin >> dash >> end && dash == '-' && line.find(' ') != std::string::npos) {
            inside = begin <= at && at < end;
        } else if (inside && line.rfind("VmFlags:", 0) == 0) {
            return line;
        }
    }
    return "";
}

TEST(ReportText, BufferStaysOnSmallPagesAsItGrows) {
    // A huge page would hold 2 MiB of memory for a slice of a few kilobytes. The advice must hold
    // for the first mapping and for the mapping after it grows (and possibly moves).
    census::TextBuffer out;
    for (const std::size_t room : {std::size_t{4096}, std::size_t{8} << 20, std::size_t{40} << 20}) {
        SCOPED_TRACE(testing::Message() << room << " bytes of room");
        char* p = out.reserve(room);
        p[room - 1] = 'x';
        out.commit(p + room);
        const std::string flags = mapping_flags(out.view().data());
        ASSERT_NE(flags, "") << "no mapping holds the buffer";
        EXPECT_NE((flags + " ").find(" nh "), std::string::npos) << flags;
        EXPECT_EQ(out.view().back(), 'x');
    }
}

}  // namespace
