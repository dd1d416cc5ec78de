// run_value against the plain model, which compares every pair of the domain with the value, and
// against the census: the pair that the census reports at threshold K is the K-th pair on its
// value.
//
// The values are those of pairs of the domain (reduced or not), the ends of its key space and
// their neighbours outside it, keys that no pair of the domain reaches, and values far outside
// (subnormal, the largest binary32).
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "census_model.hpp"
#include "engine_config.hpp"
#include "test_support.hpp"

namespace {

using census_test::hex_dec;

std::string pairs_on(int bound, int last_row, float value, bool count_only = false) {
    census::CensusConfig c;
    c.bound = bound;
    c.last_row = last_row;
    c.count_only = count_only;
    std::string text;
    const census::CensusResult result =
        census::run_value(c, value, census_test::each_piece([&](std::string_view piece) {
                              text.append(piece);
                              return true;
                          }));
    EXPECT_TRUE(result.complete);
    if (count_only) {
        EXPECT_EQ(text, "") << "a count gives the sink no text";
        return std::to_string(result.lines);
    }
    EXPECT_EQ(result.lines, static_cast<std::uint64_t>(census_test::line_count(text)));
    return text;
}

float quotient(int i, int j) { return static_cast<float>(i) / static_cast<float>(j); }

std::string describe(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", static_cast<double>(value));
    return std::string(text) + " " + hex_dec(std::bit_cast<std::uint32_t>(value));
}

struct Domain {
    int bound;
    int last_row;
};

// The values to look up in a domain: every 13th row's pairs with every 17th j past the bound's
// ends, the keys either side of each, and the ends of the key space and what lies outside them.
std::vector<float> values_of(const Domain& d) {
    std::vector<float> values;
    for (int i = 1; i <= d.bound; i += 13) {
        for (int j = 1; j <= d.bound; j += 17) {
            const float v = quotient(i, j);
            values.insert(values.end(), {v, std::nextafter(v, 0.0f), std::nextafter(v, FLT_MAX)});
        }
    }
    const float lowest = quotient(1, d.bound);
    const float highest = quotient(d.bound, 1);
    values.insert(values.end(), {lowest, highest, std::nextafter(lowest, 0.0f), std::nextafter(highest, FLT_MAX),
                                 FLT_TRUE_MIN, FLT_MIN, FLT_MAX, 1.0f, quotient(2, 4), quotient(d.last_row, 1)});
    return values;
}

TEST(Value, MatchesThePlainModel) {
    for (const Domain& d : {Domain{1, 1}, Domain{12, 12}, Domain{97, 97}, Domain{300, 300}, Domain{300, 111}}) {
        for (const float value : values_of(d)) {
            SCOPED_TRACE(testing::Message()
                         << "bound " << d.bound << ", rows " << d.last_row << ", value " << describe(value));
            const std::string expected = census_test::value_model(d.bound, d.last_row, value);
            ASSERT_EQ(pairs_on(d.bound, d.last_row, value), expected);
            ASSERT_EQ(pairs_on(d.bound, d.last_row, value, true), std::to_string(census_test::line_count(expected)));
        }
    }
}

// Where keys collide: rows 1 .. 100 of the real bound, whose 134 keys of two pairs the census at
// threshold 2 names by their second pair, the census's first twelve lines, and a sample of bound
// 14000's keys of five pairs or more; and a few values that the model checks there.
TEST(Value, GivesTheCensusReportAsTheKthPair) {
    struct Case {
        int bound, threshold, last_row;
        int every;  // the reports checked: every one, or one in so many
    };
    for (const Case& c : {Case{100000, 2, 100, 1}, Case{100000, 10, 1127, 1}, Case{14000, 5, 14000, 97}}) {
        census::EngineConfig config;
        config.bound = c.bound;
        config.threshold = c.threshold;
        config.last_row = c.last_row;
        config.threads = census_test::hardware_threads();
        const std::string reports = census_test::run_engine(config);
        ASSERT_GT(census_test::line_count(reports), 0);
        int seen = 0;
        census_test::LineSplitter lines([&](std::string_view line) {
            if (seen++ % c.every != 0) return;
            int i = 0;
            int j = 0;
            const auto space = line.find(' ');
            std::from_chars(line.data(), line.data() + space, i);
            std::from_chars(line.data() + space + 1, line.data() + line.size(), j);
            const std::string on_value = pairs_on(c.bound, c.last_row, quotient(i, j));
            SCOPED_TRACE(testing::Message() << "bound " << c.bound << ", rows " << c.last_row << ", report " << line);
            std::size_t start = 0;
            for (int k = 1; k < c.threshold; ++k) start = on_value.find('\n', start) + 1;
            EXPECT_EQ(on_value.substr(start, line.size() + 1), std::string(line) + "\n");
        });
        lines.feed(reports);
    }
    for (const float value : {quotient(93, 99999), quotient(100, 99999), quotient(1, 3)}) {
        SCOPED_TRACE(describe(value));
        EXPECT_EQ(pairs_on(100000, 100, value), census_test::value_model(100000, 100, value));
    }
}

TEST(Value, StopsWhenTheSinkRefuses) {
    // Key 1 + 2^-23 at the largest bound holds 2,796,201 pairs: millions of lines.
    census::CensusConfig c;
    c.bound = census::kMaxBound;
    c.last_row = census::kMaxBound;
    int calls = 0;
    const census::CensusResult result =
        census::run_value(c, std::nextafter(1.0f, 2.0f), census_test::each_piece([&](std::string_view) {
                              ++calls;
                              return false;
                          }));
    EXPECT_FALSE(result.complete);
    EXPECT_EQ(calls, 1);
}

TEST(Value, RefusesWhatIsNoValueOrNoDomain) {
    census::CensusConfig c;
    const census::Sink sink = census_test::each_piece([](std::string_view) { return true; });
    for (const float value : {0.0f, -0.0f, -1.0f, INFINITY, NAN}) {
        EXPECT_THROW(census::run_value(c, value, sink), std::invalid_argument) << value;
    }
    for (const auto& [bound, last_row] : {std::pair{0, 0}, {census::kMaxBound + 1, 1}, {10, 11}, {10, -1}}) {
        c.bound = bound;
        c.last_row = last_row;
        EXPECT_THROW(census::run_value(c, 1.0f, sink), std::invalid_argument) << bound << " " << last_row;
    }
}

}  // namespace
