// run_census on every form of the tally loop this CPU has, each chosen by name for whole runs.
//
// The tally-loop tests walk single rows and columns; here each form runs under the engine: tiles of
// the real widths and of a few counters, rows and columns walked, reports marked in the band's
// bitmap or held as pairs, tiles closed with reports found ahead of their band. Where the model
// reaches, every form must give the model's text; where it does not (threshold 1 over all rows of
// bound 14000, the largest bound), every form past the portable one must give the portable form's
// bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "census_model.hpp"
#include "engine_config.hpp"
#include "quotient_key.hpp"
#include "tally_loop.hpp"
#include "tally_table.hpp"
#include "test_support.hpp"
#include "text_digest.hpp"

namespace {

using census::EngineConfig;
using census_test::same_report;

constexpr std::uint32_t kDefaultTile = census::tuning::kDefaultTileCounters;

// Chooses a form for the life of the object, then the fastest one again.
class FormChoice {
public:
    explicit FormChoice(const std::string& name) : chosen_(census::select_tally_loop(name)) {}
    ~FormChoice() { census::select_tally_loop(census::supported_tally_loops().back().name); }
    FormChoice(const FormChoice&) = delete;
    FormChoice& operator=(const FormChoice&) = delete;
    bool chosen() const { return chosen_; }

private:
    bool chosen_;
};

// One way to cut the work; threads 0 means all hardware threads, `held` keeps every report as a
// pair instead of in the band's bitmap.
struct Cut {
    int threads;
    std::uint32_t tile_counters;
    int band_rows;
    bool held = false;
};
struct Domain {
    int bound;
    int threshold;
    int last_row;
    std::vector<Cut> cuts;
};

EngineConfig config_for(const Domain& d, const Cut& cut) {
    EngineConfig c;
    c.bound = d.bound;
    c.threshold = d.threshold;
    c.last_row = d.last_row;
    c.threads = cut.threads == 0 ? census_test::hardware_threads() : cut.threads;
    c.tile_counters = cut.tile_counters;
    c.band_rows = cut.band_rows;
    if (cut.held) c.bitmap_budget = 0;
    return c;
}

std::string describe(const EngineConfig& c) {
    return "bound " + std::to_string(c.bound) + ", threshold " + std::to_string(c.threshold) + ", rows 1.." +
           std::to_string(c.last_row) + ", " + std::to_string(c.threads) + " threads, tiles of " +
           std::to_string(c.tile_counters) + ", bands of " + std::to_string(c.band_rows) +
           (c.bitmap_budget == 0 ? ", reports held as pairs" : "");
}

std::vector<std::string> form_names(bool past_portable) {
    std::vector<std::string> names;
    for (const auto& form : census::supported_tally_loops()) names.emplace_back(form.name);
    if (past_portable) names.erase(names.begin());
    return names;
}

std::string test_name(const testing::TestParamInfo<std::string>& p) {
    std::string name = p.param;
    for (char& c : name) {
        if (c == '-') c = '_';
    }
    return name;
}

// Threshold 1 on small bounds, where the map model is quick: tiles from 64 counters (a walk of a
// few candidates) to the default. At the real bound, one pass of the flat model over
// rows 1 .. 1483 gives thresholds 2, 10 and 15 about a hundred lines each (census_test.cpp).
const std::vector<Domain> kMapDomains = {
    {97, 1, 97, {{0, 64, 13}, {3, 4096, 97, true}}},
    {300, 1, 150, {{1, kDefaultTile, 1024}, {3, 1000, 150, true}}},
    {1500, 1, 1500, {{1, kDefaultTile, 1024}, {0, 4096, 250}, {3, 65538, 211, true}}},
};
constexpr int kRealBound = 100000;
const std::vector<Domain> kFlatDomains = {
    {kRealBound, 2, 99, {{0, kDefaultTile, 1024}, {0, 4096, 7}, {0, kDefaultTile, 7, true}}},
    {kRealBound, 10, 1183, {{1, kDefaultTile, 5000}, {0, 4096, 300}, {0, kDefaultTile, 300, true}}},
    {kRealBound, 15, 1483, {{0, kDefaultTile, 1024}, {2, 1u << 20, 500}, {3, 65538, 333, true}}},
};

class CensusOnForm : public testing::TestWithParam<std::string> {};

TEST_P(CensusOnForm, GivesTheModelsText) {
    const FormChoice form(GetParam());
    ASSERT_TRUE(form.chosen());
    ASSERT_STREQ(census::tally_loop_name(), GetParam().c_str());
    for (const Domain& d : kMapDomains) {
        const std::string expected = census_test::census_model(d.bound, d.threshold, d.last_row);
        ASSERT_FALSE(expected.empty());
        for (const Cut& cut : d.cuts) {
            const EngineConfig config = config_for(d, cut);
            SCOPED_TRACE(describe(config));
            EXPECT_TRUE(same_report(expected, census_test::run_engine(config)));
        }
    }
    std::vector<census_test::ModelDomain> flat;
    flat.reserve(kFlatDomains.size());
    for (const Domain& d : kFlatDomains) flat.push_back({d.threshold, d.last_row});
    const std::vector<std::string> texts = census_test::census_flat_model(kRealBound, flat);
    for (std::size_t k = 0; k < kFlatDomains.size(); ++k) {
        ASSERT_GE(census_test::line_count(texts[k]), 100);
        for (const Cut& cut : kFlatDomains[k].cuts) {
            const EngineConfig config = config_for(kFlatDomains[k], cut);
            SCOPED_TRACE(describe(config));
            EXPECT_TRUE(census_test::engine_gives(texts[k], config));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Forms, CensusOnForm, testing::ValuesIn(form_names(false)), test_name);

// Bound 14000, threshold 1, all rows: tiles of 16384 in bands of 1000 close a tile whose reports
// partly lie in later bands (census_test.cpp). The largest bound: rows of the longest walks, the
// keys of i = 1 across every binade.
const std::vector<Domain> kSelfDomains = {
    {14000, 1, 14000, {{0, 16384, 1000}, {0, 16384, 1000, true}}},
    {census::kMaxBound, 3, 6, {{0, 4096, 3}, {0, kDefaultTile, 6, true}}},
};

class CensusOnFastForm : public testing::TestWithParam<std::string> {};

TEST_P(CensusOnFastForm, GivesThePortableFormsBytes) {
    for (const Domain& d : kSelfDomains) {
        for (const Cut& cut : d.cuts) {
            const EngineConfig config = config_for(d, cut);
            SCOPED_TRACE(describe(config));
            census_test::TextDigest portable;
            {
                const FormChoice form("portable");
                ASSERT_TRUE(form.chosen());
                portable = census_test::digest_of_run(config);
            }
            ASSERT_GT(portable.bytes(), 0u);
            const FormChoice form(GetParam());
            ASSERT_TRUE(form.chosen());
            const census_test::TextDigest fast = census_test::digest_of_run(config);
            EXPECT_EQ(fast.bytes(), portable.bytes());
            EXPECT_EQ(fast.value(), portable.value())
                << census_test::hex_dec(fast.value()) << " against " << census_test::hex_dec(portable.value());
        }
    }
}

// Only x86-64 has forms past the portable one.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(CensusOnFastForm);
INSTANTIATE_TEST_SUITE_P(Forms, CensusOnFastForm, testing::ValuesIn(form_names(true)), test_name);

}  // namespace
