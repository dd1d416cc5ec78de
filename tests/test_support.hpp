// Helpers shared by the census tests: running the engine into a string or against an expected
// text, comparing report texts line by line, splitting a byte stream into lines, and formatting
// bit patterns. (A stream's digest is TextDigest, text_digest.hpp.)
//
// Nothing here knows the expected output; these only move and describe bytes, so a test's
// verdict always comes from its own oracle. Invariant: LineSplitter hands out every line of the
// stream exactly once, in order, whatever the chunk boundaries.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "engine_config.hpp"
#include "text_digest.hpp"

namespace census_test {

// "0x3F800000 (1065353216)": a bit pattern in hex, then in decimal.
std::string hex_dec(std::uint64_t value);

// A Sink that gives each piece, in order, to `piece` (bool(std::string_view)), and stops at the
// first it refuses.
template <typename PieceSink>
census::Sink each_piece(PieceSink piece) {
    return [piece](std::span<const std::string_view> pieces) mutable {
        for (const std::string_view text : pieces) {
            if (!piece(text)) return false;
        }
        return true;
    };
}

// Threads the machine offers, at least 1.
int hardware_threads();

// Runs the census into a string with a fresh table; the census must accept all of its text.
std::string run_engine(const census::EngineConfig& config);

// The engine's text for `config`, by its digest only (the text is not kept), on a fresh table; a
// run that is not complete fails the calling test.
TextDigest digest_of_run(const census::EngineConfig& config);

// Success when the texts are equal; otherwise names the first line that differs, with both sides.
testing::AssertionResult same_report(std::string_view expected, std::string_view actual);

// Runs the census with a fresh table and compares its text with `expected` as it arrives, without
// keeping it (a text of tens of MB need not be held twice): the verdict of same_report, and a
// failure too when the census stops although the sink accepted everything.
testing::AssertionResult engine_gives(std::string_view expected, const census::EngineConfig& config);

// Lines in a text.
std::int64_t line_count(std::string_view text);

// The text's lines of rows 1 .. last_row: its start up to the first line whose i exceeds last_row.
// The census of rows 1 .. r is the same whatever rows follow, so this is the report of the
// domain cut at last_row.
std::string_view rows_up_to(std::string_view text, int last_row);

// Splits a stream fed in arbitrary chunks into lines without their '\n'.
class LineSplitter {
public:
    explicit LineSplitter(std::function<void(std::string_view)> on_line) : on_line_(std::move(on_line)) {}
    void feed(std::string_view chunk);
    // Bytes after the last '\n' (an unterminated last line); empty for a well-formed stream.
    const std::string& pending() const { return partial_; }

private:
    std::function<void(std::string_view)> on_line_;
    std::string partial_;
};

}  // namespace census_test
