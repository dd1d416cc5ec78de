// run_census against the plain model, and against itself under different cuts of the work.
//
// The engine splits the census into bands of rows, tiles of counters and threads; the output
// must not depend on any of that. Each domain (bound, threshold, rows) is computed once by the
// model and then by the engine under a list of cuts: one or many threads, tiles from 2 counters
// (most keys then have a tile of their own) to the default, bands from 1 row to more than the
// run. Up to bound 2896 no two distinct reduced fractions a/b < c/d share a binary32 value (they
// differ by a relative 1/(ad) > 2^-23), so thresholds above 1 report nothing there; the domains
// with real collisions use the bound 100000. Where the model is too slow, runs of the engine
// under different cuts are compared with each other.
#include "census.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "census_model.hpp"
#include "quotient_key.hpp"
#include "tally_table.hpp"
#include "test_support.hpp"

namespace {

using census::CensusConfig;
using census_test::hardware_threads;
using census_test::run_engine;
using census_test::same_report;

constexpr std::uint32_t kDefaultTile = census::tuning::kDefaultTileCounters;

// One way to cut the work. threads == 0 means all hardware threads.
struct Cut {
    int threads;
    std::uint32_t tile_counters;
    int band_rows;
};

struct Domain {
    const char* name;
    int bound;
    int threshold;
    int last_row;
    bool reports;  // the model's text is not empty (guards against a vacuous comparison)
    std::vector<Cut> cuts;
};

std::string describe(const CensusConfig& c) {
    return "bound " + std::to_string(c.bound) + ", threshold " + std::to_string(c.threshold) + ", rows 1.." +
           std::to_string(c.last_row) + ", " + std::to_string(c.threads) + " threads, tiles of " +
           std::to_string(c.tile_counters) + ", bands of " + std::to_string(c.band_rows);
}

CensusConfig config_for(int bound, int threshold, int last_row, const Cut& cut) {
    CensusConfig c;
    c.bound = bound;
    c.threshold = threshold;
    c.last_row = last_row;
    c.threads = cut.threads == 0 ? hardware_threads() : cut.threads;
    c.tile_counters = cut.tile_counters;
    c.band_rows = cut.band_rows;
    return c;
}

// A band costs time in proportion to the key space it spans (the whole span of the bound, for
// any band), and a tile to the rows it walks; so one-row and seven-row bands are used on short
// runs, and small tiles on small bounds, to keep each domain to a few seconds.
const std::vector<Domain> kDomains = {
    {"bound1_threshold1", 1, 1, 1, true, {{1, 2, 1}, {0, 2, 1}, {3, kDefaultTile, 1024}}},
    {"bound2_threshold1", 2, 1, 2, true, {{1, 2, 1}, {2, 2, 7}, {0, 64, 1}, {3, kDefaultTile, 1024}}},
    // (2, 2) shares the key of (1, 1): counting it would report it.
    {"bound2_threshold2", 2, 2, 2, false, {{1, kDefaultTile, 1024}, {3, 64, 1}}},
    {"bound97_threshold1", 97, 1, 97, true, {{1, 4096, 1024}, {3, 64, 97}, {0, 1000, 13}}},
    {"bound97_threshold2", 97, 2, 97, false, {{1, kDefaultTile, 1024}, {0, 4096, 13}}},
    {"bound97_rows12", 97, 1, 12, true, {{1, kDefaultTile, 1024}, {0, 4096, 1}, {3, 1000, 7}}},
    {"bound300_threshold1",
     300,
     1,
     300,
     true,
     {{1, kDefaultTile, 1024}, {2, 4096, 37}, {0, 1000, 300}, {3, 65536, 60}, {0, 1u << 20, 5000}}},
    {"bound300_threshold2", 300, 2, 300, false, {{1, kDefaultTile, 1024}, {0, 4096, 64}}},
    {"bound300_threshold3", 300, 3, 300, false, {{0, 4096, 64}}},
    {"bound300_threshold10", 300, 10, 300, false, {{0, 4096, 64}}},
    {"bound300_threshold15", 300, 15, 300, false, {{0, 4096, 64}, {3, 65536, 100}}},
    {"bound300_rows150", 300, 1, 150, true, {{1, kDefaultTile, 1024}, {0, 4096, 7}, {3, 1000, 150}}},
    {"bound300_rows0", 300, 1, 0, false, {{1, kDefaultTile, 1024}, {0, 4096, 7}}},
    {"bound1500_threshold1",
     1500,
     1,
     1500,
     true,
     {{1, kDefaultTile, 1024}, {0, 4096, 250}, {0, 1000, 5000}, {3, 65538, 211}, {2, 1u << 20, 1500}}},
    {"bound1500_rows700", 1500, 1, 700, true, {{1, kDefaultTile, 1024}, {0, 4096, 64}, {2, 65536, 699}}},
    // The smallest real-bound run with collisions: pairs of rows up to 100 meet on 134 keys.
    {"bound100000_threshold2_rows100",
     100000,
     2,
     100,
     true,
     {{1, kDefaultTile, 1024}, {0, 4096, 7}, {3, 1000, 33}, {2, 65536, 100}}},
};

class CensusMatchesModel : public testing::TestWithParam<Domain> {};

TEST_P(CensusMatchesModel, UnderEveryCut) {
    const Domain& d = GetParam();
    const std::string expected = census_test::census_model(d.bound, d.threshold, d.last_row);
    ASSERT_EQ(!expected.empty(), d.reports) << "the model's text has " << expected.size() << " bytes";
    for (const Cut& cut : d.cuts) {
        const CensusConfig config = config_for(d.bound, d.threshold, d.last_row, cut);
        SCOPED_TRACE(describe(config));
        EXPECT_TRUE(same_report(expected, run_engine(config)));
    }
}

INSTANTIATE_TEST_SUITE_P(Domains, CensusMatchesModel, testing::ValuesIn(kDomains),
                         [](const testing::TestParamInfo<Domain>& p) { return std::string(p.param.name); });

// The order in which threads finish tasks changes from run to run; bands of one row, with four
// times as many threads as CPUs, give the most orders: one band's text can then be done before the
// band before it, for instance. Every run must give the model's bytes.
TEST(Census, SameTextHoweverTheTasksInterleave) {
    constexpr int kBound = 97;
    constexpr int kRows = 12;
    constexpr int kRuns = 30;
    const std::string expected = census_test::census_model(kBound, 1, kRows);
    CensusConfig config = config_for(kBound, 1, kRows, {0, 4096, 1});
    config.threads = 4 * hardware_threads();
    SCOPED_TRACE(describe(config));
    for (int run = 0; run < kRuns; ++run) ASSERT_TRUE(same_report(expected, run_engine(config))) << "run " << run;
}

// Thresholds 3 to 15 need far more pairs than the model can walk in a test, so here the engine
// on one thread and one band is the reference for every other cut. (A band's bitmap is sized for
// band_rows rows of the bound, so at the largest bound the bands stay small.)
struct SelfDomain {
    const char* name;
    int bound;
    int threshold;
    int last_row;
    Cut reference;
    std::vector<Cut> cuts;
};
const std::vector<Cut> kRealBoundCuts = {{0, 4096, 300}, {3, 65538, 333}, {0, kDefaultTile, 500}, {2, 1u << 20, 5000}};
const std::vector<SelfDomain> kSelfDomains = {
    {"threshold3", 100000, 3, 1200, {1, kDefaultTile, 5000}, kRealBoundCuts},
    {"threshold10", 100000, 10, 1500, {1, kDefaultTile, 5000}, kRealBoundCuts},
    {"threshold15", 100000, 15, 1500, {1, kDefaultTile, 5000}, kRealBoundCuts},
    {"largest_bound_threshold3",
     census::kMaxBound,
     3,
     6,
     {1, kDefaultTile, 6},
     {{0, 4096, 3}, {3, 65538, 4}, {2, 1u << 20, 7}}},
};

class CensusSplitInvariance : public testing::TestWithParam<SelfDomain> {};

TEST_P(CensusSplitInvariance, AllCutsGiveTheSameBytes) {
    const SelfDomain& d = GetParam();
    const std::string reference = run_engine(config_for(d.bound, d.threshold, d.last_row, d.reference));
    ASSERT_FALSE(reference.empty()) << "the domain reports nothing, so the comparison would prove little";
    for (const Cut& cut : d.cuts) {
        const CensusConfig config = config_for(d.bound, d.threshold, d.last_row, cut);
        SCOPED_TRACE(describe(config));
        EXPECT_TRUE(same_report(reference, run_engine(config)));
    }
}

INSTANTIATE_TEST_SUITE_P(Domains, CensusSplitInvariance, testing::ValuesIn(kSelfDomains),
                         [](const testing::TestParamInfo<SelfDomain>& p) { return std::string(p.param.name); });

// At threshold 1 every coprime pair is reported, so the largest bound can be checked without the
// model: rows 1 and 2 report every j, and every odd j, in order. The lines are compared as they
// arrive, against pairs generated with std::gcd.
TEST(Census, ReportsEveryCoprimePairAtLargestBound) {
    constexpr int kBound = census::kMaxBound;
    constexpr int kRows = 2;
    const CensusConfig config = config_for(kBound, 1, kRows, {0, kDefaultTile, 7});
    SCOPED_TRACE(describe(config));
    int i = 1;
    int j = 0;
    // Advances (i, j) to the next coprime pair; false past the last row.
    auto next_pair = [&] {
        do {
            if (++j > kBound) {
                j = 1;
                ++i;
            }
        } while (i <= kRows && std::gcd(i, j) != 1);
        return i <= kRows;
    };
    long long lines = 0;
    std::string mismatch;
    census_test::LineSplitter splitter([&](std::string_view line) {
        ++lines;
        if (!mismatch.empty()) return;
        char expected[32] = "<end of report>";
        if (next_pair()) std::snprintf(expected, sizeof expected, "%d %d", i, j);
        if (line != expected)
            mismatch =
                "line " + std::to_string(lines) + ": expected \"" + expected + "\", got \"" + std::string(line) + "\"";
    });
    census::TallyTable table(census::KeySpace(kBound).size());
    ASSERT_TRUE(census::run_census(config, table, [&](std::string_view text) {
        splitter.feed(text);
        return true;
    }));
    EXPECT_EQ(splitter.pending(), "") << "unterminated last line";
    if (mismatch.empty()) {
        EXPECT_FALSE(next_pair()) << "the report ends early, after " << lines << " lines; next expected " << i << " "
                                  << j;
    } else {
        ADD_FAILURE() << mismatch;
    }
}

// A bad configuration is refused before anything reaches the sink.
TEST(Census, RejectsBadConfig) {
    struct Bad {
        const char* what;
        CensusConfig config;
        int table_bound;  // the table is sized for this bound
    };
    const CensusConfig good{300, 10, 300, 2, 4096, 64};
    auto with = [&](auto change) {
        CensusConfig c = good;
        change(c);
        return c;
    };
    const Bad kBad[] = {
        {"bound 0", with([](CensusConfig& c) {
             c.bound = 0;
             c.last_row = 0;
         }),
         1},
        {"bound above the largest", with([](CensusConfig& c) { c.bound = census::kMaxBound + 1; }),
         census::kMaxBound + 1},
        {"threshold 0", with([](CensusConfig& c) { c.threshold = 0; }), 300},
        {"threshold above the counter's range",
         with([](CensusConfig& c) { c.threshold = census::TallyTable::kMaxCount + 1; }), 300},
        {"negative last row", with([](CensusConfig& c) { c.last_row = -1; }), 300},
        {"last row past the bound", with([](CensusConfig& c) { c.last_row = 301; }), 300},
        {"no threads", with([](CensusConfig& c) { c.threads = 0; }), 300},
        {"empty tiles", with([](CensusConfig& c) { c.tile_counters = 0; }), 300},
        {"odd tiles", with([](CensusConfig& c) { c.tile_counters = 4095; }), 300},
        {"no band rows", with([](CensusConfig& c) { c.band_rows = 0; }), 300},
        {"table of another bound", good, 299},
    };
    for (const Bad& bad : kBad) {
        SCOPED_TRACE(bad.what);
        census::TallyTable table(census::KeySpace(bad.table_bound).size());
        int calls = 0;
        EXPECT_THROW(census::run_census(bad.config, table,
                                        [&](std::string_view) {
                                            ++calls;
                                            return true;
                                        }),
                     std::invalid_argument);
        EXPECT_EQ(calls, 0);
    }
}

// When the sink refuses text the census stops: run_census returns false, the sink is not called
// again, and what it accepted is the start of the full report. The text comes in one piece per
// slice of rows, whatever the thread count, so the pieces can be counted on one run.
TEST(Census, StopsWhenTheSinkRefuses) {
    const CensusConfig whole{300, 1, 300, hardware_threads(), kDefaultTile, 150};  // two bands
    std::string full;
    int pieces = 0;
    {
        census::TallyTable table(census::KeySpace(whole.bound).size());
        ASSERT_TRUE(census::run_census(whole, table, [&](std::string_view text) {
            full.append(text);
            ++pieces;
            return true;
        }));
    }
    ASSERT_GE(pieces, 4);
    struct Refusal {
        int threads;
        int piece;
    };
    const Refusal kRefusals[] = {
        {hardware_threads(), 0},          {hardware_threads(), 1}, {hardware_threads(), pieces / 2},
        {hardware_threads(), pieces - 1}, {1, pieces / 2},
    };
    for (const Refusal& refusal : kRefusals) {
        CensusConfig config = whole;
        config.threads = refusal.threads;
        SCOPED_TRACE(testing::Message() << describe(config) << "; refusing piece " << refusal.piece << " of "
                                        << pieces);
        census::TallyTable table(census::KeySpace(config.bound).size());
        std::string accepted;
        int calls = 0;
        const bool complete = census::run_census(config, table, [&](std::string_view text) {
            if (calls++ == refusal.piece) return false;
            accepted.append(text);
            return true;
        }).complete;
        EXPECT_FALSE(complete);
        EXPECT_EQ(calls, refusal.piece + 1) << "the sink was called after it refused";
        EXPECT_LT(accepted.size(), full.size());
        EXPECT_TRUE(same_report(full.substr(0, accepted.size()), accepted));
    }
}

}  // namespace
