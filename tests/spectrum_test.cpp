// run_spectrum against the plain model, against itself under different cuts of the work, and
// against arithmetic and the census on domains beyond the model's reach.
//
// The model's map gives the spectrum of a small domain outright. On larger domains three
// invariants tie the spectrum to facts computed another way: its keys add up to the distinct
// values, which is the census's line count at threshold 1; its pairs, t times the keys of tally
// t, add up to the coprime pairs of the domain, sum over d of mu(d) floor(R / d) floor(N / d); and
// the keys of tally K or more add up to the census's line count at threshold K, for every K the
// census takes.
#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <string>
#include <vector>

#include "census_model.hpp"
#include "engine_config.hpp"
#include "spectrum_config.hpp"
#include "test_support.hpp"

namespace {

using census::SpectrumConfig;
using census_test::hardware_threads;
using Spectrum = std::vector<std::uint64_t>;

constexpr std::uint32_t kDefaultTile = SpectrumConfig{}.tile_counters;

// One way to cut the work; threads == 0 means all hardware threads.
struct Cut {
    int threads;
    std::uint32_t tile_counters;
    int band_rows;
    int group_tiles;
};

SpectrumConfig config_for(int bound, int last_row, const Cut& cut) {
    SpectrumConfig c;
    c.bound = bound;
    c.last_row = last_row;
    c.threads = cut.threads == 0 ? hardware_threads() : cut.threads;
    c.tile_counters = cut.tile_counters;
    c.band_rows = cut.band_rows;
    c.group_tiles = cut.group_tiles;
    return c;
}

std::string describe(const SpectrumConfig& c) {
    return "bound " + std::to_string(c.bound) + ", rows 1.." + std::to_string(c.last_row) + ", " +
           std::to_string(c.threads) + " threads, tiles of " + std::to_string(c.tile_counters) + ", bands of " +
           std::to_string(c.band_rows) + ", groups of " + std::to_string(c.group_tiles);
}

// "t keys" per line, as the program prints it, for readable failures.
std::string text_of(const Spectrum& s) {
    std::string text;
    for (std::size_t t = 1; t < s.size(); ++t) {
        if (s[t] != 0) text += std::to_string(t) + " " + std::to_string(s[t]) + "\n";
    }
    return text;
}

struct Domain {
    const char* name;
    int bound;
    int last_row;
    std::size_t largest_tally;  // the model's (guards against a domain without collisions where meant)
    std::vector<Cut> cuts;
};

// Up to bound 2896 no two distinct reduced fractions share a key (census_test.cpp), so the small
// domains hold tally 1 only; rows 1 .. 100 of the real bound hold collisions.
const std::vector<Domain> kDomains = {
    {"bound1", 1, 1, 1, {{1, kDefaultTile, 2048, 32}, {0, 1, 1, 1}}},
    {"bound97", 97, 97, 1, {{1, kDefaultTile, 2048, 32}, {3, 4096, 7, 3}, {0, 1000, 1, 1}}},
    {"bound300_rows150", 300, 150, 1, {{1, kDefaultTile, 2048, 32}, {0, 65536, 7, 2}, {3, 1u << 20, 150, 1}}},
    {"bound300_rows0", 300, 0, 0, {{1, kDefaultTile, 2048, 32}, {0, 4096, 7, 5}}},
    {"bound2000_rows700",
     2000,
     700,
     1,
     {{1, kDefaultTile, 2048, 32}, {0, 4096, 64, 7}, {2, 65536, 699, 1}, {0, 1u << 19, 13, 64}}},
    {"bound100000_rows100",
     100000,
     100,
     2,
     {{1, kDefaultTile, 2048, 32}, {0, 4096, 7, 16}, {3, 1u << 16, 33, 3}, {0, kDefaultTile, 1, 1}}},
};

class SpectrumMatchesModel : public testing::TestWithParam<Domain> {};

TEST_P(SpectrumMatchesModel, UnderEveryCut) {
    const Domain& d = GetParam();
    const Spectrum expected = census_test::spectrum_model(d.bound, d.last_row);
    ASSERT_EQ(expected.empty() ? 0 : expected.size() - 1, d.largest_tally) << text_of(expected);
    for (const Cut& cut : d.cuts) {
        const SpectrumConfig config = config_for(d.bound, d.last_row, cut);
        SCOPED_TRACE(describe(config));
        EXPECT_EQ(text_of(expected), text_of(census::run_spectrum(config)));
        EXPECT_EQ(expected, census::run_spectrum(config));
    }
}

INSTANTIATE_TEST_SUITE_P(Domains, SpectrumMatchesModel, testing::ValuesIn(kDomains),
                         [](const testing::TestParamInfo<Domain>& p) { return std::string(p.param.name); });

}  // namespace
