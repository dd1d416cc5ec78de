// TallyTable: one saturating 4-bit counter per quotient key, two counters per byte.
//
// A key's count matters only until it reaches the report threshold (at most kMaxCount), so a
// counter stops there and four bits hold it; the whole key space of bound 100000 (278,628,949
// keys) fits in 133 MiB. Counter c lives in byte c / 2, in the low nibble when c is even.
//
// The table is read and written a tile at a time: `load` widens a run of counters to one byte
// each for the hot loop, `store` narrows it back; a tile with few pairs `bump`s its counters in
// place instead, and a tile nearly all at the threshold finds its few others by `find_below`.
// Runs start at even indices and have even length, so two tiles never share a byte. A key never
// met reads 0.
//
// Its memory follows the census: a band of rows i reaches only the keys from i_first / bound up to
// i_last / 1, and both ends rise from band to band. `keep_window` faults in the counters a band
// reaches first, and gives back those below the window that no band reaches again, which at the
// default bound is about half the table at any time.
#pragma once

#include <cstdint>

#include "census.hpp"
#include "huge_buffer.hpp"

namespace census {

class TallyTable {
public:
    // Largest count a counter holds, and so the largest report threshold.
    static constexpr int kMaxCount = 15;
    static_assert(kMaxCount == kMaxThreshold, "the largest threshold is the largest count a counter holds");
    // Entries find_below may write past its limit: the counters of one 64-bit word.
    static constexpr std::uint32_t kFindOverrun = 16;

    // All counters read 0; their memory is taken when they are first written, or by keep_window.
    explicit TallyTable(std::uint32_t counters);

    std::uint32_t size() const { return counters_; }
    int count(std::uint32_t index) const;

    // Adds 1 to counter `index` unless it holds `threshold` already; returns the count before.
    int bump(std::uint32_t index, int threshold) {
        auto* byte = static_cast<std::uint8_t*>(bytes_.data()) + index / 2;
        const unsigned shift = 4 * (index % 2);
        const int before = (*byte >> shift) & 0xF;
        if (before < threshold) *byte = static_cast<std::uint8_t>(*byte + (1u << shift));
        return before;
    }

    // Asks for counter `index`'s byte to be brought into the cache, for a bump soon.
    void prefetch(std::uint32_t index) const {
        __builtin_prefetch(static_cast<const std::uint8_t*>(bytes_.data()) + index / 2, 1);
    }

    // Sets counter `index` to `value` <= kMaxCount.
    void set(std::uint32_t index, int value) {
        auto* byte = static_cast<std::uint8_t*>(bytes_.data()) + index / 2;
        const unsigned shift = 4 * (index % 2);
        *byte = static_cast<std::uint8_t>((*byte & ~(0xFu << shift)) | (static_cast<unsigned>(value) << shift));
    }

    // Counters below `first` are not used again: their memory is given back, and they read 0 if
    // read again. Counters [first, end) get their memory now, if they have none. What was given
    // back stays so: a `first` below an earlier call's gives back nothing more (two bands set up at
    // once may call out of order). Throws when the memory cannot be had.
    void keep_window(std::uint32_t first, std::uint32_t end) {
        bytes_.release_below(first / 2);
        bytes_.make_resident((std::size_t{end} + 1) / 2);
    }

    // Copies counters [first, first + n) to out[0, n), one per byte; first and n are even.
    void load(std::uint32_t first, std::uint32_t n, std::uint8_t* out) const;
    // Writes in[0, n) back to counters [first, first + n); every value is at most kMaxCount.
    void store(std::uint32_t first, std::uint32_t n, const std::uint8_t* in);

    // Writes to out the offsets c - first of the counters c in [first, first + n) that hold less than
    // `threshold`, ascending, and returns how many there are; stops and returns limit + 1 once there
    // are more than `limit`. first and n are even; out has room for limit + kFindOverrun: it looks
    // at a word of counters at a time, and may write all of a word's before it stops.
    std::uint32_t find_below(std::uint32_t first, std::uint32_t n, int threshold, std::uint32_t limit,
                             std::uint32_t* out) const;

private:
    std::uint32_t counters_;
    HugeBuffer bytes_;  // (counters_ + 1) / 2 bytes, rounded up to an even number of counters
};

}  // namespace census
