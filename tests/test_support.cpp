// Test helpers: engine runners, report comparison and line splitting.
#include "test_support.hpp"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <thread>

#include "quotient_key.hpp"
#include "tally_table.hpp"

namespace census_test {

// Pads the hex to at least eight digits: 255 gives "0x000000FF (255)". The largest 64-bit value
// takes 16 hex and 20 decimal digits, 42 characters in all, so it fits the buffer.
std::string hex_dec(std::uint64_t value) {
    char text[64];
    std::snprintf(text, sizeof text, "0x%08" PRIX64 " (%" PRIu64 ")", value, value);
    return text;
}

// hardware_concurrency may return 0 when the count is unknown; the max turns that into one thread.
int hardware_threads() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

std::string run_engine(const census::EngineConfig& config) {
    census::TallyTable table(census::KeySpace(config.bound).size());
    std::string text;
    const bool complete = census::run_census(config, table, census_test::each_piece([&](std::string_view chunk) {
                                                 text.append(chunk);
                                                 return true;
                                             }))
                              .complete;
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value;
    // the text gathered so far is returned even on failure.
    EXPECT_TRUE(complete) << "the census stopped although the sink accepted everything";
    return text;
}

// Feeds each piece to the digest as it arrives, so the whole text is never held here.
TextDigest digest_of_run(const census::EngineConfig& config) {
    census::TallyTable table(census::KeySpace(config.bound).size());
    TextDigest digest;
    EXPECT_TRUE(census::run_census(config, table, each_piece([&](std::string_view text) {
                                       digest.add(text);
                                       return true;
                                   })));
    return digest;
}

// Counts newlines, so a last line without one is not counted: "a\nb" gives 1.
std::int64_t line_count(std::string_view text) { return std::count(text.begin(), text.end(), '\n'); }

// Returns a view of the leading lines, up to the first whose number exceeds `last_row`; rows must
// therefore rise. With "h\n1 x\n2 y\n3 z\n" and 2, `start` goes 0, 2, 6, 10 and stops at row 3,
// giving the first 10 bytes.
std::string_view rows_up_to(std::string_view text, int last_row) {
    std::size_t start = 0;
    while (start < text.size()) {
        // Reset for each line: from_chars leaves it untouched when no number is there, so a
        // heading counts as row 0 and is kept for any `last_row` from 0 up.
        int i = 0;
        std::from_chars(text.data() + start, text.data() + text.size(), i);
        if (i > last_row) break;
        const std::size_t end = text.find('\n', start);
        start = end == std::string_view::npos ? text.size() : end + 1;
    }
    return text.substr(0, start);
}

namespace {

// The start of the line that holds byte `at` (or that would, at the end).
std::size_t line_start(std::string_view text, std::size_t at) {
    // The search excludes byte `at` itself, so a newline belongs to the line it ends: in "ab\ncd",
    // byte 2 gives 0 and byte 3 gives 3.
    const std::size_t newline = text.substr(0, at).rfind('\n');
    return newline == std::string_view::npos ? 0 : newline + 1;
}

// The line that starts at byte `start`, without its '\n'.
std::string_view line_at(std::string_view text, std::size_t start) {
    // Reached when one text ends exactly where the other begins a further line.
    if (start >= text.size()) return "<end of text>";
    const std::size_t end = text.find('\n', start);
    return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// The failure for two texts that agree before byte `diverge`: the line holding that byte starts at
// the same byte in both, and `actual_from_line` is the actual text from there on (its first line
// at least).
testing::AssertionResult differ(std::string_view expected, std::size_t diverge, std::string_view actual_from_line,
                                std::size_t actual_bytes, std::int64_t actual_lines) {
    const std::size_t start = line_start(expected, diverge);
    return testing::AssertionFailure() << "reports differ at line " << line_count(expected.substr(0, start)) + 1
                                       << " (byte " << diverge << "): expected \"" << line_at(expected, start)
                                       << "\", got \"" << line_at(actual_from_line, 0) << "\"; expected "
                                       << expected.size() << " bytes, " << line_count(expected) << " lines; got "
                                       << actual_bytes << " bytes, " << actual_lines << " lines";
}

}  // namespace

testing::AssertionResult same_report(std::string_view expected, std::string_view actual) {
    if (expected == actual) return testing::AssertionSuccess();
    // This form of mismatch stops at the end of the shorter text, so when one text is the start of
    // the other, `diverge` is the shorter length.
    const auto diverge = static_cast<std::size_t>(
        std::mismatch(expected.begin(), expected.end(), actual.begin(), actual.end()).first - expected.begin());
    // The line start found in `expected` also holds for `actual`, because the two agree on every
    // byte before `diverge`.
    return differ(expected, diverge, actual.substr(line_start(expected, diverge)), actual.size(), line_count(actual));
}

// Compares chunk by chunk and keeps only the engine's differing line. With "1 a\n2 b\n" expected
// and chunks "1 a\n2" and " c\n", the first matches whole; in the second k is 1, `diverge` is 6,
// and the line is built from "2 " and "c".
testing::AssertionResult engine_gives(std::string_view expected, const census::EngineConfig& config) {
    census::TallyTable table(census::KeySpace(config.bound).size());
    std::size_t bytes = 0;  // of the engine's text so far
    std::int64_t lines = 0;
    std::size_t diverge = std::string_view::npos;
    std::string actual_from_line;  // once the texts differ: the engine's line there, up to its '\n'
    bool line_done = false;
    const bool complete =
        census::run_census(
            config, table, census_test::each_piece([&](std::string_view chunk) {
                const std::size_t at = bytes;
                bytes += chunk.size();
                lines += line_count(chunk);
                if (diverge == std::string_view::npos) {
                    // Empty once the expected text is used up, so the first surplus byte counts as
                    // the difference.
                    const std::string_view rest = expected.substr(std::min(at, expected.size()));
                    const auto k = static_cast<std::size_t>(
                        std::mismatch(chunk.begin(), chunk.end(), rest.begin(), rest.end()).first - chunk.begin());
                    if (k == chunk.size()) return true;
                    diverge = at + k;
                    const std::size_t start = line_start(expected, diverge);
                    // Earlier chunks are gone, but the line's matching part can be copied from the
                    // expected text.
                    actual_from_line = expected.substr(start, diverge - start);
                    chunk.remove_prefix(k);
                }
                // The rest of the differing line, which may run on into later chunks.
                if (!line_done) {
                    const std::size_t end = chunk.find('\n');
                    // Without a newline `end` is npos and the whole chunk is taken; the line then
                    // goes on in the next one.
                    actual_from_line += chunk.substr(0, end);
                    line_done = end != std::string_view::npos;
                }
                // Goes on after a difference too, so that the byte and line totals cover the full
                // text.
                return true;
            }))
            .complete;
    if (!complete) return testing::AssertionFailure() << "the census stopped although the sink accepted everything";
    if (diverge == std::string_view::npos) {
        // Every byte received has matched, so equal length means equal text.
        if (bytes == expected.size()) return testing::AssertionSuccess();
        diverge = bytes;  // the engine's text stops short: its last line is the expected one's start
        const std::size_t start = line_start(expected, diverge);
        actual_from_line = expected.substr(start, diverge - start);
    }
    return differ(expected, diverge, actual_from_line, bytes, lines);
}

// Lines may span chunks: "ab" then "c\nd" hands on "abc" and keeps "d". An end without a newline
// stays in `partial_` and is not handed on here.
void LineSplitter::feed(std::string_view chunk) {
    while (!chunk.empty()) {
        const std::size_t end = chunk.find('\n');
        if (end == std::string_view::npos) {
            partial_.append(chunk);
            return;
        }
        if (partial_.empty()) {
            // A line lying whole within the chunk is passed on without copying it into `partial_`.
            on_line_(chunk.substr(0, end));
        } else {
            partial_.append(chunk.substr(0, end));
            on_line_(partial_);
            partial_.clear();
        }
        // Drops the newline too; two in a row hand on an empty line.
        chunk.remove_prefix(end + 1);
    }
}

}  // namespace census_test
