// The engine at the program's own bound and threshold (100000, 10), on all threads, over the
// first rows: where the first reports appear, what they are, and the densest key near 1.
//
// These runs are too large for the model, so the expectations are facts of the census itself:
// no key reaches ten pairs before row 852, the first reports in order, and the ten fractions
// (b + 1)/b, b = 8761 .. 8770, which share one key, so that only the last of them is reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "census.hpp"
#include "quotient_key.hpp"
#include "tally_table.hpp"
#include "test_support.hpp"

namespace {

using census_test::same_report;

census::CensusConfig real_bound(int last_row) {
    census::CensusConfig c;  // bound 100000, threshold 10, default tile and band
    c.last_row = last_row;
    c.threads = census_test::hardware_threads();
    return c;
}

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

TEST(RealBound, First3000Rows) {
    const std::string text = census_test::run_engine(real_bound(3000));
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 865230);
    const std::string first_twelve =
        "852 99685\n853 99800\n863 99244\n921 99929\n940 99639\n958 99951\n973 99732\n"
        "1106 70783\n1119 71056\n1125 71999\n1126 99089\n1127 71000\n";
    EXPECT_TRUE(
        same_report(first_twelve, std::string_view(text).substr(0, std::min(text.size(), first_twelve.size()))));
}

// (8762, 8761) .. (8771, 8770) all have key 0x3F8003BD; only the tenth of them reaches ten.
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
    census::CensusConfig config = real_bound(8771);
    config.band_rows = 4096;  // three bands
    census::TallyTable table(census::KeySpace(100000).size());
    ASSERT_TRUE(census::run_census(config, table, [&](std::string_view text) {
        splitter.feed(text);
        return true;
    }));
    EXPECT_EQ(reported.count({8771, 8770}), 1u) << "(8771, 8770), the tenth pair on key 0x3F8003BD, is not reported";
    for (int b = 8761; b <= 8769; ++b) {
        EXPECT_EQ(reported.count({b + 1, b}), 0u)
            << "(" << b + 1 << ", " << b << ") is reported before its key has ten pairs";
    }
}

}  // namespace
