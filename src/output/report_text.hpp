// Report text: turns rows of a band's report bitmap into the lines "i j\n", in enumeration order.
//
// Numbers are turned into digits by `append_decimal`, four digits at a time from a table, eight in
// one 64-bit register, into a small staging area and from there into a reusable buffer that is
// handed to the output in one piece; the row's own "i " prefix is formatted once per row.
// Scanning clears the bits it reads, so the bitmap is clear again for the next band.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "band.hpp"
#include "census.hpp"
#include "checked.hpp"
#include "held_reports.hpp"
#include "text_buffer.hpp"

namespace census {

// The four decimal digits of every m < 10^4, zero-padded, as four bytes of one word, most
// significant first in memory (the lowest byte).
struct FourDigits {
    std::uint32_t text[10000];
};
inline constexpr FourDigits kFourDigits = [] {
    FourDigits t{};
    for (std::uint32_t m = 0; m < 10000; ++m) {
        t.text[m] = (0x30 + m / 1000) | (0x30 + m / 100 % 10) << 8 | (0x30 + m / 10 % 10) << 16 | (0x30 + m % 10) << 24;
    }
    return t;
}();

// The most decimal digits of an index, i or j: every index is at most kMaxBound.
inline constexpr int kMaxDigits = 7;
static_assert(kMaxBound < 10'000'000, "an index must have at most 7 digits: append_decimal's shift needs n < 10^7");

// Writes n < 10^7 in decimal at p, then the character `end`; returns the byte after `end`.
// It always stores eight bytes at p, so p needs eight bytes of room whatever n is.
inline char* append_decimal(char* p, std::uint32_t n, char end) {
    CENSUS_CHECK(n < 10'000'000);
    // The eight decimal digits of n, zero-padded: n = 10^4 hi + lo, hi and lo below 10^4, each
    // four digits from the table.
    const std::uint32_t hi = n / 10000;
    const std::uint64_t v = std::uint64_t{kFourDigits.text[hi]} | std::uint64_t{kFourDigits.text[n - hi * 10000]} << 32;

    // The leading zeros are the lowest bytes of v that hold '0', the zero bytes of v ^ "00000000",
    // found by one bit scan; the units digit (the top byte) is written even when zero, so its lowest
    // bit is set for the scan. `skip` is eight times their number, at least 8 as n < 10^7 leaves the
    // first digit zero, so the separator's shift 64 - skip stays below 64.
    const auto skip = static_cast<unsigned>(std::countr_zero((v ^ 0x3030303030303030) | std::uint64_t{1} << 56)) & ~7u;
    const unsigned digits = 8 - skip / 8;
    static_assert(std::endian::native == std::endian::little);
    const std::uint64_t text = (v >> skip) | (std::uint64_t{static_cast<unsigned char>(end)} << (64 - skip));
    std::memcpy(p, &text, sizeof text);
    return p + digits + 1;
}

// Appends the report lines of band rows [r_begin, r_end) to `out`, clears those rows' bits, and
// returns the number of lines. Afterwards `out` holds memory for at most twice its text and a
// quarter more: the same rows of later bands have less text, and the room the dense early bands
// needed is given back.
std::size_t format_reports(Band& band, int r_begin, int r_end, TextBuffer& out);

// The number of reports in band rows [r_begin, r_end), whose bits it clears.
std::size_t count_reports(Band& band, int r_begin, int r_end);

// Appends the lines of the held reports of the block of rows from `first_row`, which must be in
// ascending order, to `out`.
void format_held(int first_row, std::span<const HeldReports::Held> reports, TextBuffer& out);

}  // namespace census
