// TextDigest: folds a stream of report text into a byte count, a line count and a 64-bit check
// value, so a test or a benchmark can discard the text and still prove it was all produced, and
// right: the one digest kind of both, in which known_answers.hpp gives its known texts.
//
// The text may arrive cut anywhere: whole 32-byte blocks are folded as they complete and a partial
// block waits for the next piece, so the value depends on the bytes and their order only, never on
// how they were split. Four independent lanes keep the folding well ahead of the engine's output
// rate on one writer thread.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace census_test {

class TextDigest {
public:
    void add(std::string_view text) {
        bytes_ += text.size();
        lines_ += static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n'));
        const char* p = text.data();
        std::size_t n = text.size();
        if (fill_ > 0) {
            const std::size_t take = std::min(n, kBlock - fill_);
            std::memcpy(pending_.data() + fill_, p, take);
            fill_ += take;
            p += take;
            n -= take;
            if (fill_ < kBlock) return;
            fold(pending_.data());
            fill_ = 0;
        }
        for (; n >= kBlock; p += kBlock, n -= kBlock) fold(p);
        std::memcpy(pending_.data(), p, n);
        fill_ = n;
    }

    std::uint64_t bytes() const { return bytes_; }
    std::uint64_t lines() const { return lines_; }

    // The check value of everything added so far: the lanes, the unfinished block and the length.
    std::uint64_t value() const {
        std::array<char, kBlock> tail{};
        std::memcpy(tail.data(), pending_.data(), fill_);
        TextDigest last = *this;
        last.fold(tail.data());
        std::uint64_t h = bytes_;
        for (const std::uint64_t lane : last.lanes_) h = mix(h, lane);
        return h;
    }

private:
    static constexpr std::size_t kBlock = 32;  // four 8-byte lanes
    // Odd multiplier with well-spread bits (2^64 / golden ratio); any odd value keeps a step invertible.
    static constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15;

    // Each step is a bijection of the lane, so a difference in the text is never folded away by
    // the equal text that follows it.
    static std::uint64_t mix(std::uint64_t lane, std::uint64_t word) {
        return std::rotl((lane ^ word) * kMultiplier, 29);
    }

    void fold(const char* block) {
        for (std::size_t k = 0; k < lanes_.size(); ++k) {
            std::uint64_t word = 0;
            std::memcpy(&word, block + 8 * k, 8);
            lanes_[k] = mix(lanes_[k], word);
        }
    }

    std::uint64_t bytes_ = 0;
    std::uint64_t lines_ = 0;
    std::array<std::uint64_t, 4> lanes_{1, 2, 3, 4};
    std::array<char, kBlock> pending_{};
    std::size_t fill_ = 0;
};

}  // namespace census_test
