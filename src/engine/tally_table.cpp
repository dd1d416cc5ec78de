// TallyTable: nibble packing and unpacking, written as plain loops that compilers vectorise.
#include "tally_table.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "ceil_div.hpp"

namespace census {

TallyTable::TallyTable(std::uint32_t counters)
    : counters_(counters), bytes_(ceil_div(std::size_t{counters}, std::size_t{2}), "tally table", 0) {}

int TallyTable::count(std::uint32_t index) const {
    const auto* packed = static_cast<const std::uint8_t*>(bytes_.data());
    return (packed[index / 2] >> (4 * (index % 2))) & 0xF;
}

namespace {

// Packed bytes that load and store convert in one call of widen or narrow. The loops over a chunk
// have a fixed trip count and restrict-qualified pointers, so the compiler vectorises them at -O2
// as at -O3 (the plain loop over a run, whose ends and aliasing are unknown, only at -O3); and a
// chunk has more than 16 bytes, so -O3 does not peel the loop whole first, which leaves scalar
// code behind.
constexpr std::uint32_t kChunk = 32;

void widen(const std::uint8_t* __restrict packed, std::uint8_t* __restrict out) {
    for (std::uint32_t k = 0; k < kChunk; ++k) {
        out[2 * k] = packed[k] & 0xF;
        out[2 * k + 1] = packed[k] >> 4;
    }
}

void narrow(const std::uint8_t* __restrict in, std::uint8_t* __restrict packed) {
    for (std::uint32_t k = 0; k < kChunk; ++k) {
        packed[k] = static_cast<std::uint8_t>(in[2 * k] | (in[2 * k + 1] << 4));
    }
}

}  // namespace

void TallyTable::load(std::uint32_t first, std::uint32_t n, std::uint8_t* out) const {
    const auto* packed = static_cast<const std::uint8_t*>(bytes_.data()) + first / 2;
    const std::uint32_t bytes = n / 2;
    std::uint32_t k = 0;
    for (; k + kChunk <= bytes; k += kChunk) widen(packed + k, out + 2 * k);
    for (; k < bytes; ++k) {
        out[2 * k] = packed[k] & 0xF;
        out[2 * k + 1] = packed[k] >> 4;
    }
}

void TallyTable::store(std::uint32_t first, std::uint32_t n, const std::uint8_t* in) {
    auto* packed = static_cast<std::uint8_t*>(bytes_.data()) + first / 2;
    const std::uint32_t bytes = n / 2;
    std::uint32_t k = 0;
    for (; k + kChunk <= bytes; k += kChunk) narrow(in + 2 * k, packed + k);
    for (; k < bytes; ++k) packed[k] = static_cast<std::uint8_t>(in[2 * k] | (in[2 * k + 1] << 4));
}

std::uint32_t TallyTable::find_below(std::uint32_t first, std::uint32_t n, int threshold, std::uint32_t limit,
                                     std::uint32_t* out) const {
    // Eight bytes at a time. For a nibble v, (v | 16) - t keeps bit 4 set exactly when v >= t, and
    // no lane borrows from the next (v | 16 >= 16 > t), so the clear bits 4 mark the live counters.
    // A block whose counters all hold the threshold (the usual case here) costs one vectorised test.
    constexpr std::uint64_t kLow = 0x0F0F0F0F0F0F0F0F;
    constexpr std::uint64_t kBit4 = 0x1010101010101010;
    constexpr std::uint32_t kBlockWords = 8;
    const std::uint64_t t = 0x0101010101010101 * static_cast<std::uint64_t>(threshold);
    const auto live_bits = [&](std::uint64_t w) {
        const std::uint64_t low_live = ~(((w & kLow) | kBit4) - t) & kBit4;
        const std::uint64_t high_live = ~((((w >> 4) & kLow) | kBit4) - t) & kBit4;
        return (low_live >> 4) | (high_live >> 3);  // bit 8k: counter 2k, bit 8k + 1: counter 2k + 1
    };
    const auto* packed = static_cast<const std::uint8_t*>(bytes_.data()) + first / 2;
    const std::uint32_t words = n / 16;
    std::uint32_t found = 0;
    std::uint64_t block[kBlockWords];
    for (std::uint32_t w0 = 0; w0 < words; w0 += kBlockWords) {
        const std::uint32_t len = std::min(kBlockWords, words - w0);
        std::uint64_t any = 0;
        for (std::uint32_t k = 0; k < len; ++k) {
            std::memcpy(&block[k], packed + 8 * (w0 + k), 8);
            any |= live_bits(block[k]);
        }
        if (any == 0) continue;
        for (std::uint32_t k = 0; k < len; ++k) {
            for (std::uint64_t bits = live_bits(block[k]); bits != 0; bits &= bits - 1) {
                const auto b = static_cast<std::uint32_t>(std::countr_zero(bits));
                out[found++] = 16 * (w0 + k) + 2 * (b / 8) + b % 8;
            }
            if (found > limit) return limit + 1;
        }
    }
    // The counters after the last whole word.
    for (std::uint32_t c = 16 * words; c < n; ++c) {
        if (count(first + c) < threshold) out[found++] = c;
        if (found > limit) return limit + 1;
    }
    return found;
}

}  // namespace census
