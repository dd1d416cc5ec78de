// Test helpers: engine runner, report comparison, line splitting and hashing.
#include "test_support.hpp"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <thread>

#include "quotient_key.hpp"
#include "tally_table.hpp"

namespace census_test {

std::string hex_dec(std::uint64_t value) {
    char text[64];
    std::snprintf(text, sizeof text, "0x%08" PRIX64 " (%" PRIu64 ")", value, value);
    return text;
}

int hardware_threads() { return std::max(1, static_cast<int>(std::thread::hardware_concurrency())); }

std::string run_engine(const census::CensusConfig& config) {
    census::TallyTable table(census::KeySpace(config.bound).size());
    std::string text;
    const bool complete = census::run_census(config, table, [&](std::string_view chunk) {
        text.append(chunk);
        return true;
    }).complete;
    EXPECT_TRUE(complete) << "the census stopped although the sink accepted everything";
    return text;
}

namespace {
std::string_view line_at(std::string_view text, std::size_t start) {
    if (start >= text.size()) return "<end of text>";
    const std::size_t end = text.find('\n', start);
    return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}
}  // namespace

testing::AssertionResult same_report(std::string_view expected, std::string_view actual) {
    if (expected == actual) return testing::AssertionSuccess();
    std::size_t diverge = 0;
    while (diverge < expected.size() && diverge < actual.size() && expected[diverge] == actual[diverge]) ++diverge;
    // The texts agree before `diverge`, so the line holding it starts at the same byte in both.
    const std::size_t newline = expected.substr(0, diverge).rfind('\n');
    const std::size_t start = newline == std::string_view::npos ? 0 : newline + 1;
    auto lines = [](std::string_view text) { return std::count(text.begin(), text.end(), '\n'); };
    return testing::AssertionFailure() << "reports differ at line " << lines(expected.substr(0, start)) + 1 << " (byte "
                                       << diverge << "): expected \"" << line_at(expected, start) << "\", got \""
                                       << line_at(actual, start) << "\"; expected " << expected.size() << " bytes, "
                                       << lines(expected) << " lines; got " << actual.size() << " bytes, "
                                       << lines(actual) << " lines";
}

void LineSplitter::feed(std::string_view chunk) {
    while (!chunk.empty()) {
        const std::size_t end = chunk.find('\n');
        if (end == std::string_view::npos) {
            partial_.append(chunk);
            return;
        }
        if (partial_.empty()) {
            on_line_(chunk.substr(0, end));
        } else {
            partial_.append(chunk.substr(0, end));
            on_line_(partial_);
            partial_.clear();
        }
        chunk.remove_prefix(end + 1);
    }
}

void Fnv1a::update(std::string_view bytes) {
    std::uint64_t h = hash_;
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3u;
    }
    hash_ = h;
}

}  // namespace census_test
