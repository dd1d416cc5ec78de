// The engine at the program's own bound and threshold (100000, 10), on all threads, over the
// first rows: where the first reports appear, what they are, and the densest key near 1; and the
// whole bound at threshold 1, where every distinct key reports once.
//
// These runs are too large for the tests' models, so the expectations are known figures of the
// census itself: no key reaches ten pairs before row 852, the first reports in order, the line
// count of rows 1 .. 3000, the ten fractions (b + 1)/b, b = 8761 .. 8770, which share one key, so
// that only the last of them is reported, and the number of distinct keys of the whole bound.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine_config.hpp"
#include "quotient_key.hpp"
#include "tally_table.hpp"
#include "test_support.hpp"

namespace {

using census_test::same_report;

census::EngineConfig real_bound(int last_row) {
    census::EngineConfig c;  // bound 100000, threshold 10, default tile and band
    c.last_row = last_row;
    c.threads = census_test::hardware_threads();
    return c;
}

// The census's known first reports: none in rows 1 .. 851, and the seven lines of rows 1 .. 1000
// (census_flat_model gives the same seven, run by hand over those rows).
TEST(RealBound, FirstReports) {
    struct Case {
        int last_row;
        const char* text;
    };
    const Case kCases[] = {
        {851, ""},
        {852, "852 99685\n"},
        {1000, "852 99685\n853 99800\n863 99244\n921 99929\n940 99639\n958 99951\n973 99732\n"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "rows 1.." << c.last_row);
        EXPECT_TRUE(same_report(c.text, census_test::run_engine(real_bound(c.last_row))));
    }
}

// Rows 1 .. 3000 write 865,230 lines, of which the first twelve are these: known figures of the
// census, which census_flat_model gives too, run by hand over those rows (300 million pairs).
TEST(RealBound, First3000Rows) {
    const std::string text = census_test::run_engine(real_bound(3000));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 865230);
    const std::string first_twelve =
        "852 99685\n853 99800\n863 99244\n921 99929\n940 99639\n958 99951\n973 99732\n"
        "1106 70783\n1119 71056\n1125 71999\n1126 99089\n1127 71000\n";
    EXPECT_TRUE(
        same_report(first_twelve, std::string_view(text).substr(0, std::min(text.size(), first_twelve.size()))));
}

// (8762, 8761) .. (8771, 8770) all have key 0x3F8003BD (tests/quotient_key_test.cpp has their bit
// patterns, worked out by hand), and they are the only coprime pairs of rows up to 8771 on it: so
// only the tenth of them reaches ten.
TEST(RealBound, OnlyTheTenthPairOnAKeyIsReported) {
    std::set<std::pair<int, int>> reported;  // pairs of rows 8761 .. 8772 with j = i - 1
    census_test::LineSplitter splitter([&](std::string_view line) {
        int i = 0;
        int j = 0;
        const auto space = line.find(' ');
        std::from_chars(line.data(), line.data() + space, i);
        std::from_chars(line.data() + space + 1, line.data() + line.size(), j);
        if (i >= 8761 && j == i - 1) reported.insert({i, j});
    });
    census::EngineConfig config = real_bound(8771);
    config.band_rows = 4096;  // three bands
    census::TallyTable table(census::KeySpace(census::kDefaultBound).size());
    ASSERT_TRUE(census::run_census(config, table, census_test::each_piece([&](std::string_view text) {
                                       splitter.feed(text);
                                       return true;
                                   })));
    EXPECT_EQ(reported.count({8771, 8770}), 1u) << "(8771, 8770), the tenth pair on key 0x3F8003BD, is not reported";
    for (int b = 8761; b <= 8769; ++b) {
        EXPECT_EQ(reported.count({b + 1, b}), 0u)
            << "(" << b + 1 << ", " << b << ") is reported before its key has ten pairs";
    }
}

// At threshold 1 each distinct key reports once, with its first pair: the whole bound writes one
// line per distinct binary32 quotient of its coprime pairs, 150,945,041, a known figure of the
// census (the size its tally table grows to when it keeps one entry per key). Every tile of the
// real bound runs, and 140 of them close (1.7 million live keys, 0.9 million reports in later
// bands; counted with the closing instrumented by hand). The text is only counted, not kept.
TEST(RealBound, ThresholdOneReportsEveryDistinctKeyOnce) {
    census::EngineConfig config = real_bound(census::kDefaultBound);
    config.threshold = 1;
    census::TallyTable table(census::KeySpace(config.bound).size());
    std::int64_t lines = 0;
    char last = '\n';
    ASSERT_TRUE(census::run_census(config, table, census_test::each_piece([&](std::string_view text) {
                                       lines += census_test::line_count(text);
                                       if (!text.empty()) last = text.back();
                                       return true;
                                   })));
    EXPECT_EQ(lines, 150945041);
    EXPECT_EQ(last, '\n') << "the text ends inside a line";
}

}  // namespace
