// The engine at the program's own bound and threshold (100000, 10), on all threads, over the
// first rows: where the first reports appear, what they are, and the densest key near 1; and the
// whole bound at threshold 1, where every distinct key reports once.
//
// These runs are too large for the tests' map model, so the expectations are known figures of the
// census itself (known_answers.hpp): no key reaches ten pairs before row 852, the first reports in
// order, the text of rows 1 .. 3000, the ten fractions (b + 1)/b, b = 8761 .. 8770, which share
// one key, so that only the last of them is reported, and the text of the whole bound at
// threshold 1, one line per distinct key.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine_config.hpp"
#include "known_answers.hpp"
#include "quotient_key.hpp"
#include "tally_table.hpp"
#include "test_support.hpp"
#include "text_digest.hpp"

namespace {

using census_test::same_report;

census::EngineConfig real_bound(int last_row) {
    census::EngineConfig c;  // bound 100000, threshold 10, default tile and band
    c.last_row = last_row;
    c.threads = census_test::hardware_threads();
    return c;
}

// The census's known first reports (known_answers.hpp): none in rows 1 .. 851, its first line in
// row 852, and seven lines in rows 1 .. 1000.
TEST(RealBound, FirstReports) {
    const std::string_view seven = census_test::kDefaultFirstLines.substr(0, 70);
    ASSERT_EQ(census_test::line_count(seven), 7);
    struct Case {
        int last_row;
        std::string_view text;
    };
    const Case kCases[] = {
        {851, ""},
        {852, seven.substr(0, seven.find('\n') + 1)},
        {1000, seven},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "rows 1.." << c.last_row);
        EXPECT_TRUE(same_report(c.text, census_test::run_engine(real_bound(c.last_row))));
    }
}

// Rows 1 .. 3000: their known text, whose first twelve lines are the census's first.
TEST(RealBound, First3000Rows) {
    constexpr census_test::KnownText kKnown = census_test::known_text("rows 1..3000");
    const std::string text = census_test::run_engine(real_bound(kKnown.last_row));
    census_test::TextDigest digest;
    digest.add(text);
    EXPECT_EQ(digest.lines(), kKnown.lines);
    EXPECT_EQ(digest.bytes(), kKnown.bytes);
    EXPECT_EQ(digest.value(), kKnown.digest) << census_test::hex_dec(digest.value());
    const std::string_view first = census_test::kDefaultFirstLines;
    EXPECT_TRUE(same_report(first, std::string_view(text).substr(0, std::min(text.size(), first.size()))));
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
// line per distinct binary32 quotient of its coprime pairs, 150,945,041 (known_answers.hpp). Every
// tile of the real bound runs, and 140 of them close (1.7 million live keys, 0.9 million reports
// in later bands; counted with the closing instrumented by hand). The text is only digested, not
// kept.
TEST(RealBound, ThresholdOneReportsEveryDistinctKeyOnce) {
    constexpr census_test::KnownText kKnown = census_test::known_text("threshold 1");
    census::EngineConfig config = real_bound(kKnown.last_row);
    config.threshold = kKnown.threshold;
    const census_test::TextDigest digest = census_test::digest_of_run(config);
    EXPECT_EQ(digest.lines(), kKnown.lines);
    EXPECT_EQ(digest.bytes(), kKnown.bytes);
    EXPECT_EQ(digest.value(), kKnown.digest) << census_test::hex_dec(digest.value());
}

}  // namespace
