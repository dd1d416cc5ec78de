// run_histogram against the plain model, against itself under different cuts of the work, and
// against arithmetic and the census on domains beyond the model's reach.
//
// The model's map gives the histogram of a small domain outright. On larger domains three
// invariants tie the histogram to facts computed another way: its keys add up to the distinct
// values, which is the census's line count at threshold 1; its pairs, t times the keys of tally
// t, add up to the coprime pairs of the domain, the sum over d of mu(d) floor(R / d) floor(N / d);
// and the keys of tally K or more add up to the census's line count at threshold K, for every K
// the census takes. A count off by one pair anywhere breaks the second; a pair put on the wrong
// key breaks the first or the third, unless it lands on a key of the same tally.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <new>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "census_model.hpp"
#include "engine_config.hpp"
#include "histogram_config.hpp"
#include "quotient_key.hpp"
#include "tally_table.hpp"
#include "test_support.hpp"

namespace {

using census::Checkpoint;
using census::HistogramConfig;
using census_test::hardware_threads;
using Histogram = std::vector<std::uint64_t>;

constexpr std::uint32_t kDefaultTile = HistogramConfig{}.tile_counters;
constexpr int kBands = HistogramConfig{}.band_rows;
constexpr int kGroups = HistogramConfig{}.group_tiles;
constexpr std::uint32_t kWorkerTallies = HistogramConfig{}.worker_tallies;

// One way to cut the work; threads == 0 means all hardware threads. Workers that keep few tallies
// send the others to the shared histogram.
struct Cut {
    int threads;
    std::uint32_t tile_counters;
    int band_rows;
    int group_tiles;
    std::uint32_t worker_tallies = kWorkerTallies;
};
constexpr Cut kDefaultCut{0, kDefaultTile, kBands, kGroups};

HistogramConfig config_for(int bound, int last_row, const Cut& cut) {
    HistogramConfig c;
    c.bound = bound;
    c.last_row = last_row;
    c.threads = cut.threads == 0 ? hardware_threads() : cut.threads;
    c.tile_counters = cut.tile_counters;
    c.band_rows = cut.band_rows;
    c.group_tiles = cut.group_tiles;
    c.worker_tallies = cut.worker_tallies;
    return c;
}

std::string describe(const HistogramConfig& c) {
    return "bound " + std::to_string(c.bound) + ", rows 1.." + std::to_string(c.last_row) + ", " +
           std::to_string(c.threads) + " threads, tiles of " + std::to_string(c.tile_counters) + ", bands of " +
           std::to_string(c.band_rows) + ", groups of " + std::to_string(c.group_tiles) + ", " +
           std::to_string(c.worker_tallies) + " tallies a worker";
}

// "t keys" per line, as the program prints it, so that a failure shows where the two differ.
std::string text_of(const Histogram& s) {
    std::string text;
    for (std::size_t t = 0; t < s.size(); ++t) {
        if (s[t] != 0 || t == 0 || t + 1 == s.size()) text += std::to_string(t) + " " + std::to_string(s[t]) + "\n";
    }
    return text;
}

struct Domain {
    const char* name;
    int bound;
    int last_row;
    std::size_t largest_tally;  // the model's: a domain meant to hold collisions does
    std::vector<Cut> cuts;
};

// Up to bound 2896 no two distinct reduced fractions share a key (census_test.cpp), so the small
// domains hold tally 1 only, and test that every pair is counted once and on its own key; rows 1
// .. 100 of the real bound hold keys of two pairs. A band of one line and tiles of a few thousand
// keys put most keys' pairs in many tasks; groups of one tile and two stores in turn; workers that
// keep one or two tallies fold the rest into the shared histogram.
const std::vector<Domain> kDomains = {
    {"bound1", 1, 1, 1, {kDefaultCut, {1, 1, 1, 1}, {3, 2, 1, 7, 1}}},
    {"bound97", 97, 97, 1, {kDefaultCut, {1, 1u << 16, 7, 3}, {3, 1u << 20, 1, 1, 1}, {0, 4099, 97, 64}}},
    {"bound300_rows150", 300, 150, 1, {kDefaultCut, {1, 1u << 16, 7, 2}, {3, 1u << 20, 150, 1}}},
    {"bound300_rows0", 300, 0, 0, {kDefaultCut, {1, 4096, 7, 5}}},
    {"bound2000_rows700", 2000, 700, 1, {kDefaultCut, {1, 1u << 16, 64, 7}, {2, 1u << 20, 699, 1}}},
    {"bound100000_rows100",
     100000,
     100,
     2,
     {kDefaultCut, {1, 1u << 16, 7, 16}, {3, 1u << 18, 33, 3, 2}, {0, kDefaultTile, 1, 1}, {0, 1u << 16, 7, 4, 1}}},
};

class HistogramMatchesModel : public testing::TestWithParam<Domain> {};

TEST_P(HistogramMatchesModel, UnderEveryCut) {
    const Domain& d = GetParam();
    const Histogram expected = census_test::histogram_model(d.bound, d.last_row);
    ASSERT_EQ(expected.empty() ? 0 : expected.size() - 1, d.largest_tally) << text_of(expected);
    for (const Cut& cut : d.cuts) {
        const HistogramConfig config = config_for(d.bound, d.last_row, cut);
        SCOPED_TRACE(describe(config));
        EXPECT_EQ(text_of(expected), text_of(census::run_histogram(config)));
    }
}

INSTANTIATE_TEST_SUITE_P(Domains, HistogramMatchesModel, testing::ValuesIn(kDomains),
                         [](const testing::TestParamInfo<Domain>& p) { return std::string(p.param.name); });

// Sum over d <= last_row of mu(d) floor(last_row / d) floor(bound / d): the pairs with no common
// divisor, by inclusion and exclusion over the divisors they could share. mu by a plain sieve.
std::uint64_t coprime_pairs(int bound, int last_row) {
    std::vector<int> mu(static_cast<std::size_t>(last_row) + 1, 1);
    std::vector<char> composite(mu.size(), 0);
    for (std::size_t p = 2; p < mu.size(); ++p) {
        if (composite[p] != 0) continue;
        for (std::size_t m = p; m < mu.size(); m += p) {
            composite[m] = m > p ? 1 : 0;
            mu[m] = m / p % p == 0 ? 0 : -mu[m];
        }
    }
    std::int64_t sum = 0;
    for (int d = 1; d <= last_row; ++d) {
        sum += std::int64_t{mu[static_cast<std::size_t>(d)]} * (last_row / d) * (bound / d);
    }
    return static_cast<std::uint64_t>(sum);
}

TEST(CoprimePairs, AgreeWithEuclidOnSmallDomains) {
    for (const auto& [bound, last_row] : {std::pair{1, 1}, {12, 12}, {97, 40}, {300, 300}}) {
        std::uint64_t count = 0;
        for (int i = 1; i <= last_row; ++i) {
            for (int j = 1; j <= bound; ++j) count += std::gcd(i, j) == 1 ? 1u : 0u;
        }
        EXPECT_EQ(coprime_pairs(bound, last_row), count) << "bound " << bound << ", rows " << last_row;
    }
}

// The census's line count at threshold K over the domain: the keys whose tally reaches K.
std::uint64_t census_lines(int bound, int last_row, int threshold) {
    census::EngineConfig c;
    c.bound = bound;
    c.threshold = threshold;
    c.last_row = last_row;
    c.threads = hardware_threads();
    c.count_only = true;
    census::TallyTable table(census::KeySpace(bound).size());
    return census::run_census(c, table, census_test::each_piece([](std::string_view) { return true; })).lines;
}

struct LargeDomain {
    const char* name;
    int bound;
    int last_row;
    Cut other;  // a second cut, whose histogram must be the default cut's
};

// Past the model's reach: all of bound 14000, where keys just above 1 gather up to 26 pairs; the
// real bound's first 3000 rows; and two rows of the largest bound, whose keys reach from 2^-23
// to 2^23, with every tile above 2 walked by columns of at most one pair.
const LargeDomain kLargeDomains[] = {
    {"bound14000", 14000, 14000, {1, 1u << 16, 300, 5, 7}},
    {"bound100000_rows3000", 100000, 3000, {3, 1u << 20, 7, 1}},
    {"bound8388607_rows2", census::kMaxBound, 2, {2, 1u << 16, 1, 64}},
};

class HistogramInvariants : public testing::TestWithParam<LargeDomain> {};

TEST_P(HistogramInvariants, HoldAgainstTheCensusAndTheCoprimePairs) {
    const LargeDomain& d = GetParam();
    const Histogram histogram = census::run_histogram(config_for(d.bound, d.last_row, kDefaultCut));
    ASSERT_GE(histogram.size(), 2u);
    EXPECT_EQ(histogram[0], 0u);
    EXPECT_NE(histogram.back(), 0u) << "the last entry is the largest tally";
    std::uint64_t pairs = 0;
    for (std::size_t t = 0; t < histogram.size(); ++t) pairs += t * histogram[t];
    EXPECT_EQ(pairs, coprime_pairs(d.bound, d.last_row));
    std::uint64_t at_least = 0;  // keys of tally K or more, K counting down
    for (std::size_t k = histogram.size() - 1; k >= 1; --k) {
        at_least += histogram[k];
        if (k <= static_cast<std::size_t>(census::kMaxThreshold)) {
            EXPECT_EQ(at_least, census_lines(d.bound, d.last_row, static_cast<int>(k))) << "threshold " << k;
        }
    }
    const HistogramConfig other = config_for(d.bound, d.last_row, d.other);
    SCOPED_TRACE(describe(other));
    EXPECT_EQ(text_of(histogram), text_of(census::run_histogram(other)));
}

INSTANTIATE_TEST_SUITE_P(Domains, HistogramInvariants, testing::ValuesIn(kLargeDomains),
                         [](const testing::TestParamInfo<LargeDomain>& p) { return std::string(p.param.name); });

TEST(HistogramProgress, CountsEveryPairOnceAndRises) {
    for (const Cut& cut : {kDefaultCut, Cut{3, 1u << 16, 7, 2}}) {
        const HistogramConfig config = config_for(3000, 2000, cut);
        SCOPED_TRACE(describe(config));
        std::vector<std::uint64_t> told;
        census::CensusHooks hooks;
        hooks.on_pairs_walked = [&](std::uint64_t pairs) { told.push_back(pairs); };
        census::run_histogram(config, hooks);
        ASSERT_FALSE(told.empty());
        EXPECT_TRUE(std::is_sorted(told.begin(), told.end()));
        EXPECT_EQ(told.back(), 3000u * 2000u);
    }
}

// A task that throws ends the run and throws out of run_histogram, on any number of threads (the
// test's deadline catches a hang); a helper thread that cannot start is done without.
TEST(HistogramFault, AFailedTaskStopsTheRun) {
    for (const int threads : {1, 2, hardware_threads()}) {
        for (const auto& injection : {std::pair{1, false}, {2, true}, {40, false}}) {
            const int at = injection.first;
            const bool bad_alloc = injection.second;
            SCOPED_TRACE(testing::Message() << "task " << at << ", " << threads << " threads");
            std::mutex mutex;
            int passes = 0;
            census::CensusHooks hooks;
            hooks.checkpoint = [&](Checkpoint where) {
                std::lock_guard lock(mutex);
                if (where != Checkpoint::kTask || ++passes != at) return;
                if (bad_alloc) throw std::bad_alloc();
                throw std::runtime_error("injected");
            };
            const HistogramConfig config = config_for(2000, 2000, {threads, 1u << 16, 64, 4});
            if (bad_alloc) {
                EXPECT_THROW(census::run_histogram(config, hooks), std::bad_alloc);
            } else {
                EXPECT_THROW(census::run_histogram(config, hooks), std::runtime_error);
            }
        }
    }
}

TEST(HistogramFault, RunsOnTheThreadsThatStarted) {
    const int threads = std::max(3, hardware_threads());
    const Histogram whole = census::run_histogram(config_for(2000, 2000, {1, 1u << 16, 64, 4}));
    for (const int fail_at : {1, 2, threads - 1}) {
        SCOPED_TRACE(testing::Message() << "thread start " << fail_at << " of " << threads - 1 << " fails");
        int starts = 0;
        census::CensusHooks hooks;
        hooks.checkpoint = [&](Checkpoint where) {
            if (where == Checkpoint::kThreadStart && ++starts == fail_at) throw std::bad_alloc();
        };
        EXPECT_EQ(text_of(whole),
                  text_of(census::run_histogram(config_for(2000, 2000, {threads, 1u << 16, 64, 4}), hooks)));
    }
}

TEST(HistogramConfig, IsCheckedBeforeAnythingRuns) {
    const auto bad = [](auto change) {
        HistogramConfig c = config_for(300, 300, kDefaultCut);
        change(c);
        return c;
    };
    const HistogramConfig kBad[] = {
        bad([](HistogramConfig& c) { c.bound = 0; }),
        bad([](HistogramConfig& c) { c.bound = census::kMaxBound + 1; }),
        bad([](HistogramConfig& c) { c.last_row = -1; }),
        bad([](HistogramConfig& c) { c.last_row = 301; }),
        bad([](HistogramConfig& c) { c.threads = 0; }),
        bad([](HistogramConfig& c) { c.tile_counters = 0; }),
        bad([](HistogramConfig& c) { c.band_rows = 0; }),
        bad([](HistogramConfig& c) { c.group_tiles = 0; }),
        bad([](HistogramConfig& c) { c.worker_tallies = 0; }),
    };
    for (const HistogramConfig& c : kBad) EXPECT_THROW(census::run_histogram(c), std::invalid_argument) << describe(c);
}

}  // namespace
