// TallyTable: nibble packing and unpacking, written as plain loops that compilers vectorise.
#include "tally_table.hpp"

namespace census {

// Two counters share a byte, so an odd count rounds up: 5 counters take 3 bytes.
TallyTable::TallyTable(std::uint32_t counters)
    : counters_(counters), bytes_((std::size_t{counters} + 1) / 2, "tally table") {}

int TallyTable::count(std::uint32_t index) const {
    const auto* packed = static_cast<const std::uint8_t*>(bytes_.data());
    // Even indices sit in the low nibble, odd ones in the high: index 5 is byte 2 shifted right by
    // 4.
    return (packed[index / 2] >> (4 * (index % 2))) & 0xF;
}

// `first` and `n` must be even: halving drops an odd remainder.
void TallyTable::load(std::uint32_t first, std::uint32_t n, std::uint8_t* out) const {
    const auto* packed = static_cast<const std::uint8_t*>(bytes_.data()) + first / 2;
    for (std::uint32_t k = 0; k < n / 2; ++k) {
        out[2 * k] = packed[k] & 0xF;
        out[2 * k + 1] = packed[k] >> 4;
    }
}

void TallyTable::store(std::uint32_t first, std::uint32_t n, const std::uint8_t* in) {
    auto* packed = static_cast<std::uint8_t*>(bytes_.data()) + first / 2;
    for (std::uint32_t k = 0; k < n / 2; ++k) {
        // Inputs must be at most 15, or the even counter's excess bits would corrupt its odd
        // neighbour.
        packed[k] = static_cast<std::uint8_t>(in[2 * k] | (in[2 * k + 1] << 4));
    }
}

}  // namespace census
