// run_census against the plain model, and against itself under different cuts of the work.
//
// The engine splits the census into bands of rows, tiles of counters and threads; the output
// must not depend on any of that. Each domain (bound, threshold, rows) is computed once by a
// model and then by the engine under a list of cuts: one or many threads, tiles from 2 counters
// (most keys then have a tile of their own) to the default, bands from 1 row to more than the
// run. Up to bound 2896 no two distinct reduced fractions a/b < c/d share a binary32 value (they
// differ by a relative 1/(ad) > 2^-23), so the small domains of the map model test threshold 1;
// the flat model reaches the domains with real collisions, where each threshold from 2 to 15
// reports, and where tiles close. Where even the flat model is too slow, runs of the engine
// under different cuts are compared with each other.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cfenv>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

#include "census_model.hpp"
#include "census_plan.hpp"
#include "engine_config.hpp"
#include "known_answers.hpp"
#include "quotient_key.hpp"
#include "tally_table.hpp"
#include "test_support.hpp"
#include "text_digest.hpp"
#include "tile_size.hpp"

namespace {

using census::EngineConfig;
using census_test::hardware_threads;
using census_test::run_engine;
using census_test::same_report;

constexpr std::uint32_t kDefaultTile = census::tuning::kDefaultTileCounters;

// One way to cut the work. threads == 0 means all hardware threads; `held` keeps every report as
// a pair instead of in the band's bitmap, as large bounds do; a ring of one or two text slots
// makes every formatter wait for the writer, and no room for text waiting (text_bytes 0) lets one
// slice at a time wait for it; a tile that lists only a few reports before marking them marks
// them after nearly every row; slices of a byte make a slice of every row (or held block) with
// text, and slices of a few dozen bytes end inside the blocks of held reports' closings.
struct Cut {
    int threads;
    std::uint32_t tile_counters;
    int band_rows;
    bool held = false;
    int text_slots = census::tuning::kTextSlots;
    std::uint32_t reports_held = census::tuning::kReportsHeld;
    std::size_t text_bytes = census::tuning::kTextBytes;
    std::size_t slice_bytes = census::tuning::kSliceBytes;
};

struct Domain {
    const char* name;
    int bound;
    int threshold;
    int last_row;
    bool reports;  // the model's text is not empty (guards against a vacuous comparison)
    std::vector<Cut> cuts;
};

std::string describe(const EngineConfig& c) {
    return "bound " + std::to_string(c.bound) + ", threshold " + std::to_string(c.threshold) + ", rows 1.." +
           std::to_string(c.last_row) + ", " + std::to_string(c.threads) + " threads, tiles of " +
           std::to_string(c.tile_counters) + ", bands of " + std::to_string(c.band_rows) + ", " +
           std::to_string(c.text_slots) + " text slots, " + std::to_string(c.reports_held) + " reports listed, " +
           std::to_string(c.text_bytes) + " bytes of text waiting, slices of " + std::to_string(c.slice_bytes) +
           " bytes" + (c.bitmap_budget == 0 ? ", reports held as pairs" : "");
}

EngineConfig config_for(int bound, int threshold, int last_row, const Cut& cut) {
    EngineConfig c;
    c.bound = bound;
    c.threshold = threshold;
    c.last_row = last_row;
    c.threads = cut.threads == 0 ? hardware_threads() : cut.threads;
    c.tile_counters = cut.tile_counters;
    c.band_rows = cut.band_rows;
    if (cut.held) c.bitmap_budget = 0;
    c.text_slots = cut.text_slots;
    c.reports_held = cut.reports_held;
    c.text_bytes = cut.text_bytes;
    c.slice_bytes = cut.slice_bytes;
    return c;
}

// A band costs time in proportion to the key space it spans (the whole span of the bound, for
// any band), and a tile to the rows it walks; so one-row and seven-row bands are used on short
// runs, and small tiles on small bounds, to keep each domain to a few seconds.
const std::vector<Domain> kDomains = {
    {"bound1_threshold1", 1, 1, 1, true, {{1, 2, 1}, {0, 2, 1}, {3, kDefaultTile, 1024}}},
    {"bound2_threshold1", 2, 1, 2, true, {{1, 2, 1}, {2, 2, 7}, {0, 64, 1}, {3, kDefaultTile, 1024}}},
    {"bound97_threshold1", 97, 1, 97, true, {{1, 4096, 1024}, {3, 64, 97}, {0, 1000, 13}}},
    {"bound97_rows12", 97, 1, 12, true, {{1, kDefaultTile, 1024}, {0, 4096, 1}, {3, 1000, 7}}},
    {"bound300_threshold1",
     300,
     1,
     300,
     true,
     {{1, kDefaultTile, 1024},
      {2, 4096, 37},
      {0, 1000, 300},
      {3, 65536, 60},
      {0, 1u << 20, 5000},
      {0, 4096, 37, true},
      {2, 4096, 37, false, 1, census::tuning::kReportsHeld, census::tuning::kTextBytes, 40}}},
    {"bound300_rows150", 300, 1, 150, true, {{1, kDefaultTile, 1024}, {0, 4096, 7}, {3, 1000, 150}}},
    {"bound300_rows0", 300, 1, 0, false, {{1, kDefaultTile, 1024}, {0, 4096, 7}}},
    {"bound1500_threshold1",
     1500,
     1,
     1500,
     true,
     {{1, kDefaultTile, 1024},
      {0, 4096, 250},
      {0, 1000, 5000},
      {3, 65538, 211},
      {2, 1u << 20, 1500},
      {0, 4096, 7, false, 1},
      {3, 1000, 33, true, 2},
      {0, 4096, 250, false, census::tuning::kTextSlots, 1},
      {3, 65538, 211, true, census::tuning::kTextSlots, 5},
      {3, 4096, 250, false, census::tuning::kTextSlots, census::tuning::kReportsHeld, 0},
      {3, 4096, 250, false, census::tuning::kTextSlots, census::tuning::kReportsHeld, census::tuning::kTextBytes, 1},
      {0, 1000, 33, true, 2, census::tuning::kReportsHeld, 0, 1},
      {0, 65538, 211, true, 3, census::tuning::kReportsHeld, 5000, 3000}}},
    {"bound1500_rows700", 1500, 1, 700, true, {{1, kDefaultTile, 1024}, {0, 4096, 64}, {2, 65536, 699}}},
    // The smallest real-bound run with collisions: pairs of rows up to 100 meet on 134 keys (the
    // line count of the models' text; its first line is in row 93).
    {"bound100000_threshold2_rows100",
     100000,
     2,
     100,
     true,
     {{1, kDefaultTile, 1024}, {0, 4096, 7}, {3, 1000, 33}, {2, 65536, 100}, {0, kDefaultTile, 7, true}}},
};

class CensusMatchesModel : public testing::TestWithParam<Domain> {};

TEST_P(CensusMatchesModel, UnderEveryCut) {
    const Domain& d = GetParam();
    const std::string expected = census_test::census_model(d.bound, d.threshold, d.last_row);
    ASSERT_EQ(!expected.empty(), d.reports) << "the model's text has " << expected.size() << " bytes";
    ASSERT_TRUE(same_report(expected, census_test::census_flat_model(d.bound, d.threshold, d.last_row)))
        << "the flat model differs from the map model";
    for (const Cut& cut : d.cuts) {
        const EngineConfig config = config_for(d.bound, d.threshold, d.last_row, cut);
        SCOPED_TRACE(describe(config));
        EXPECT_TRUE(same_report(expected, run_engine(config)));
    }
}

INSTANTIATE_TEST_SUITE_P(Domains, CensusMatchesModel, testing::ValuesIn(kDomains),
                         [](const testing::TestParamInfo<Domain>& p) { return std::string(p.param.name); });

// One pass of the flat model serves several domains of a bound: each text is the one its domain
// gives alone (whose match with the map model CensusMatchesModel checks), whatever other
// thresholds and last rows share the pass. At the real bound threshold 2 first reports in row 93
// and threshold 3 in row 186 (from runs of the engine over the whole bound).
TEST(FlatModel, OnePassGivesEachDomainItsOwnText) {
    constexpr int kBound = 100000;
    const census_test::ModelDomain kShared[] = {{2, 100}, {1, 30}, {3, 100}};
    const std::vector<std::string> texts = census_test::census_flat_model(kBound, kShared);
    ASSERT_EQ(texts.size(), std::size(kShared));
    EXPECT_TRUE(same_report(census_test::census_flat_model(kBound, 2, 100), texts[0]));
    EXPECT_TRUE(same_report(census_test::census_flat_model(kBound, 1, 30), texts[1]));
    EXPECT_TRUE(same_report("", texts[2]));
    EXPECT_FALSE(texts[0].empty());
}

// Domains beyond the map model's reach, each pass of the flat model serving the domains of one
// bound (census_model.hpp). A domain's text is cut from its threshold's text at its last row
// (rows_up_to), and its line count shows that it is the domain meant and not empty.
//
// Each threshold's domain is the smallest of its bound whose text has about a hundred lines: its
// last row is where the 100th line falls, found by running the engine over all rows of the bound
// at that threshold; the line counts are the flat model's, and the engine gives the same. At the
// real bound the first reports come where rows reach keys dense enough; at bound 14000 they come
// later, from the keys just above 1 that (b + 1)/b and its neighbours crowd for b near the row.
// Bound 14000 also takes threshold 1 over all its rows, where tiles close, and cut short inside a
// band, where the closing walk must stop at the last row.
struct PassDomain {
    int threshold;
    int last_row;
    std::int64_t lines;  // of the flat model's text
    std::vector<Cut> cuts;
};
struct FlatPass {
    const char* name;
    int bound;
    std::vector<PassDomain> domains;
};

const std::vector<FlatPass> kFlatPasses = {
    // Rows 1 .. 1483 of the real bound: 148 million pairs.
    {"bound100000_thresholds2to15",
     100000,
     {
         {2, 99, 120, {{0, kDefaultTile, 1024}, {1, kDefaultTile, 5000}, {0, 4096, 7}, {0, 4096, 7, true}}},
         {3, 198, 104, {{0, kDefaultTile, 1024}, {3, 65538, 33}}},
         {4, 341, 104, {{0, kDefaultTile, 100}, {2, 1u << 20, 341}}},
         {5, 395, 108, {{0, kDefaultTile, 1024}, {1, kDefaultTile, 5000}, {0, 4096, 97}}},
         {6, 625, 105, {{0, kDefaultTile, 1024}, {3, 65538, 333}}},
         {7, 683, 103, {{0, kDefaultTile, 1024}, {0, 4096, 300}}},
         {8, 738, 102, {{0, kDefaultTile, 1024}, {2, 1u << 20, 5000}}},
         {9, 793, 101, {{0, kDefaultTile, 500}, {3, 65538, 333}}},
         {10,
          1183,
          107,
          {{0, kDefaultTile, 1024}, {1, kDefaultTile, 5000}, {0, 4096, 300}, {0, kDefaultTile, 300, true}}},
         {11, 1247, 104, {{0, kDefaultTile, 1024}, {3, 65538, 333}}},
         {12, 1314, 104, {{0, kDefaultTile, 500}, {2, 1u << 20, 5000}}},
         {13, 1367, 101, {{0, kDefaultTile, 1024}, {0, 4096, 300}}},
         {14, 1430, 100, {{0, kDefaultTile, 1024}, {3, 65538, 333}}},
         {15,
          1483,
          105,
          {{0, kDefaultTile, 1024},
           {1, kDefaultTile, 5000},
           {0, 4096, 300},
           {2, 1u << 20, 500},
           {3, 65538, 333, true}}},
     }},
    // All rows of bound 14000: 196 million pairs. Threshold 1 reports every distinct key once. Tiles of
    // 16384 counters in bands of 1000 rows close a tile of 343 live keys, 102 of whose reports lie in
    // later bands; tiles of 2048 in bands of 512 close 39 tiles, with 290 live keys and 36 later
    // reports; the default cut closes none. Rows 1 .. 13000 end inside a band of 2048 rows; cut there,
    // tiles of 16384 in bands of 1024 (700) rows close 317 (290) keys, 42 (59) of whose reports lie in
    // later bands. (Counted with the engine's closing instrumented by hand.)
    {"bound14000_thresholds1to15",
     14000,
     {
         {1,
          14000,
          56715105,
          {{0, 16384, 1000},
           {0, 2048, 512},
           {0, kDefaultTile, 1024},
           {0, 16384, 1000, true},
           {0, 16384, 512, false, 1},
           {0, 16384, 1000, false, 4, census::tuning::kReportsHeld, 1 << 20, 1}}},
         {1, 13000, 54998707, {{0, 16384, 1024}, {3, 16384, 700}, {0, 16384, 700, true}}},
         {2, 789, 102, {{0, kDefaultTile, 1024}, {3, 65538, 100}}},
         {3, 1577, 100, {{0, kDefaultTile, 1024}, {1, kDefaultTile, 5000}}},
         {4, 2732, 101, {{0, kDefaultTile, 1024}, {0, 4096, 300}}},
         {5, 3149, 100, {{0, kDefaultTile, 1024}, {2, 1u << 20, 5000}}},
         {6, 3536, 100, {{0, kDefaultTile, 1024}, {3, 65538, 333}}},
         {7, 5463, 100, {{0, kDefaultTile, 1024}, {0, 16384, 700}, {2, 16384, 700, true}}},
         {8, 5915, 101, {{0, kDefaultTile, 1024}, {1, kDefaultTile, 14000}}},
         {9, 6301, 100, {{0, kDefaultTile, 1024}, {0, 4096, 1000}}},
         {10, 6701, 101, {{0, kDefaultTile, 1024}, {3, 65538, 333}}},
         {11, 7095, 100, {{0, kDefaultTile, 1024}, {2, 1u << 20, 2000}}},
         {12, 10065, 100, {{0, kDefaultTile, 1024}, {0, 16384, 1000}}},
         {13, 10974, 100, {{0, kDefaultTile, 1024}, {0, 4096, 2000}}},
         {14, 11389, 100, {{0, kDefaultTile, 1024}, {3, 65538, 1000}}},
         {15, 11867, 100, {{0, kDefaultTile, 1024}, {1, kDefaultTile, 14000}, {0, 16384, 1000}}},
     }},
};

class CensusMatchesFlatModel : public testing::TestWithParam<FlatPass> {};

TEST_P(CensusMatchesFlatModel, EveryDomainUnderEveryCut) {
    const FlatPass& pass = GetParam();
    // One text per threshold, up to the last row of its longest domain.
    std::vector<census_test::ModelDomain> longest;
    auto text_of = [&](int threshold) {
        const auto same = [&](const census_test::ModelDomain& m) { return m.threshold == threshold; };
        return static_cast<std::size_t>(std::find_if(longest.begin(), longest.end(), same) - longest.begin());
    };
    for (const PassDomain& d : pass.domains) {
        const std::size_t k = text_of(d.threshold);
        if (k == longest.size()) longest.push_back({d.threshold, 0});
        longest[k].last_row = std::max(longest[k].last_row, d.last_row);
    }
    const std::vector<std::string> texts = census_test::census_flat_model(pass.bound, longest);
    for (const PassDomain& d : pass.domains) {
        SCOPED_TRACE(testing::Message() << "threshold " << d.threshold << ", rows 1.." << d.last_row);
        const std::string_view expected = census_test::rows_up_to(texts[text_of(d.threshold)], d.last_row);
        ASSERT_EQ(census_test::line_count(expected), d.lines) << "the model's text is not that of the domain meant";
        for (const Cut& cut : d.cuts) {
            const EngineConfig config = config_for(pass.bound, d.threshold, d.last_row, cut);
            SCOPED_TRACE(describe(config));
            EXPECT_TRUE(census_test::engine_gives(expected, config));
        }
        // Counted, under the domain's first cut and with its reports held as pairs: the same
        // number of lines, and no text at all.
        for (const bool held : {false, true}) {
            Cut cut = d.cuts.front();
            cut.held = held;
            EngineConfig config = config_for(pass.bound, d.threshold, d.last_row, cut);
            config.count_only = true;
            SCOPED_TRACE(describe(config) + ", counted");
            census::TallyTable table(census::KeySpace(config.bound).size());
            std::size_t text = 0;
            const census::CensusResult result =
                census::run_census(config, table, census_test::each_piece([&](std::string_view piece) {
                                       text += piece.size();
                                       return true;
                                   }));
            EXPECT_TRUE(result.complete);
            EXPECT_EQ(static_cast<std::int64_t>(result.lines), d.lines);
            EXPECT_EQ(text, 0u) << "a counted run gave the sink text";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Passes, CensusMatchesFlatModel, testing::ValuesIn(kFlatPasses),
                         [](const testing::TestParamInfo<FlatPass>& p) { return std::string(p.param.name); });

// The flat passes are too slow for ThreadSanitizer, so this one run of theirs gives it tiles that
// close and reports found ahead of their band, with every thread at work: bound 14000, threshold 1,
// all rows, tiles of 16384 in bands of 1000 (a tile of 343 live keys closes, 102 of whose reports
// lie in later bands). The text is the flat model's, known by its lines, bytes and digest
// (known_answers.hpp); CensusMatchesFlatModel compares the two texts line by line.
TEST(Census, ClosingTilesOnAllThreadsGiveTheModelsText) {
    constexpr census_test::KnownText kKnown = census_test::known_text("bound 14000, threshold 1");
    const EngineConfig config = config_for(kKnown.bound, kKnown.threshold, kKnown.last_row, {0, 16384, 1000});
    SCOPED_TRACE(describe(config));
    const census_test::TextDigest digest = census_test::digest_of_run(config);
    EXPECT_EQ(digest.lines(), kKnown.lines);
    EXPECT_EQ(digest.bytes(), kKnown.bytes);
    EXPECT_EQ(digest.value(), kKnown.digest) << census_test::hex_dec(digest.value());
}

// The order in which threads finish tasks changes from run to run; bands of one row, with four
// times as many threads as CPUs, give the most orders: one band's text can then be done before the
// band before it, for instance. Every run must give the model's bytes.
TEST(Census, SameTextHoweverTheTasksInterleave) {
    constexpr int kBound = 97;
    constexpr int kRows = 12;
    constexpr int kRuns = 30;
    const std::string expected = census_test::census_model(kBound, 1, kRows);
    EngineConfig config = config_for(kBound, 1, kRows, {0, 4096, 1});
    config.threads = 4 * hardware_threads();
    SCOPED_TRACE(describe(config));
    for (int run = 0; run < kRuns; ++run) ASSERT_TRUE(same_report(expected, run_engine(config))) << "run " << run;
}

// The public entry starts no more workers than its plan has tasks to run at once, however many it
// is asked for, and its text is the model's; asked for fewer, it runs them all.
TEST(Census, RunsNoMoreWorkersThanItsTasksCanUse) {
    constexpr int kBound = 300;
    const std::string expected = census_test::census_model(kBound, 1, kBound);
    census::CensusConfig config;
    config.bound = kBound;
    config.threshold = 1;
    config.last_row = kBound;
    // The plan as the public entry makes it: the machine's tile size, the tuning's cut.
    EngineConfig engine;
    static_cast<census::CensusConfig&>(engine) = config;
    engine.tile_counters = census::tile_counters_for_reported_l2(sysconf(_SC_LEVEL2_CACHE_SIZE));
    const int most = census::CensusPlan(engine, census::KeySpace(kBound)).most_tasks_at_once(engine.text_slots);
    for (const int asked : {1, 2, most, most + 1, 1000}) {
        SCOPED_TRACE(asked);
        config.threads = asked;
        std::string text;
        const census::CensusResult result =
            census::run_census(config, census_test::each_piece([&](std::string_view piece) {
                                   text += piece;
                                   return true;
                               }));
        EXPECT_TRUE(result.complete);
        EXPECT_EQ(result.threads, std::min(asked, most));
        EXPECT_TRUE(same_report(expected, text));
    }
}

// The progress hook is called once per band, in order, from the writer's thread, once the band's
// last text was written: at each call the text so far holds all of the rows up to the band's last
// row (and may hold later bands' too, which the writer wrote in the same call of the sink). Bands
// of 7 rows, slices of 16, and a ring of two slots, so that bands end inside slices of the ring's
// sequence as well as at their ends.
TEST(Census, SaysEachBandWrittenOnceItsTextIsOut) {
    constexpr int kBound = 300;
    constexpr int kRows = 150;
    const std::string expected = census_test::census_model(kBound, 1, kRows);
    const EngineConfig config = config_for(kBound, 1, kRows, {3, 4096, 7, false, 2});
    SCOPED_TRACE(describe(config));
    census::TallyTable table(census::KeySpace(config.bound).size());
    std::string text;
    std::vector<int> rows;
    census::CensusHooks hooks;
    hooks.on_rows_written = [&](int row) {
        rows.push_back(row);
        // The model's lines of rows 1 .. row, up to the first line of a later row, are out (and
        // perhaps later bands' too, written in the same piece of output).
        std::size_t end = 0;
        while (end < expected.size() && std::stoi(expected.substr(end)) <= row) end = expected.find('\n', end) + 1;
        EXPECT_GE(text.size(), end) << "at row " << row;
    };
    ASSERT_TRUE(census::run_census(config, table, census_test::each_piece([&](std::string_view piece) {
                                       text += piece;
                                       return true;
                                   }),
                                   hooks));
    EXPECT_TRUE(same_report(expected, text));
    std::vector<int> band_ends;
    for (int row = 7; row < kRows; row += 7) band_ends.push_back(row);
    band_ends.push_back(kRows);
    EXPECT_EQ(rows, band_ends);
}

// The share of the work done is reported rising, up to the whole of it once the last text is
// written, from many threads at once and from one, with reports in bitmaps or held as pairs; the
// text is the same as without the reports.
TEST(Census, ReportsTheWorkDoneRisingToTheWhole) {
    constexpr int kBound = 1000;
    const std::string expected = census_test::census_model(kBound, 2, kBound);
    for (const Cut& cut : std::vector<Cut>{{1, 4096, 64}, {0, 4096, 7}, {3, 65538, 300, true}}) {
        const EngineConfig config = config_for(kBound, 2, kBound, cut);
        SCOPED_TRACE(describe(config));
        census::TallyTable table(census::KeySpace(config.bound).size());
        std::vector<double> shares;  // the engine makes one call at a time
        census::CensusHooks hooks;
        hooks.on_progress = [&](double work_done) { shares.push_back(work_done); };
        std::string text;
        ASSERT_TRUE(census::run_census(config, table, census_test::each_piece([&](std::string_view piece) {
                                           text += piece;
                                           return true;
                                       }),
                                       hooks));
        EXPECT_TRUE(same_report(expected, text));
        ASSERT_GT(shares.size(), 1u);
        EXPECT_GE(shares.front(), 0.0);
        EXPECT_TRUE(std::is_sorted(shares.begin(), shares.end()));
        EXPECT_GT(shares.back(), 1 - 1e-9);
        EXPECT_LE(shares.back(), 1.0);
    }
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
     {{0, 4096, 3}, {3, 65538, 4}, {2, 1u << 20, 7}, {0, kDefaultTile, 6, true}}},
};

class CensusSplitInvariance : public testing::TestWithParam<SelfDomain> {};

TEST_P(CensusSplitInvariance, AllCutsGiveTheSameBytes) {
    const SelfDomain& d = GetParam();
    const std::string reference = run_engine(config_for(d.bound, d.threshold, d.last_row, d.reference));
    ASSERT_FALSE(reference.empty()) << "the domain reports nothing, so the comparison would prove little";
    for (const Cut& cut : d.cuts) {
        const EngineConfig config = config_for(d.bound, d.threshold, d.last_row, cut);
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
    const EngineConfig config = config_for(kBound, 1, kRows, {0, kDefaultTile, 7});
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
    ASSERT_TRUE(census::run_census(config, table, census_test::each_piece([&](std::string_view text) {
                                       splitter.feed(text);
                                       return true;
                                   })));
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
        EngineConfig config;
        int table_bound;  // the table is sized for this bound
    };
    const EngineConfig good{{300, 10, 300, 2}, 4096, 64};
    auto with = [&](auto change) {
        EngineConfig c = good;
        change(c);
        return c;
    };
    const Bad kBad[] = {
        {"bound 0", with([](EngineConfig& c) {
             c.bound = 0;
             c.last_row = 0;
         }),
         1},
        {"bound above the largest", with([](EngineConfig& c) { c.bound = census::kMaxBound + 1; }),
         census::kMaxBound + 1},
        {"threshold 0", with([](EngineConfig& c) { c.threshold = 0; }), 300},
        {"threshold above the counter's range",
         with([](EngineConfig& c) { c.threshold = census::TallyTable::kMaxCount + 1; }), 300},
        {"negative last row", with([](EngineConfig& c) { c.last_row = -1; }), 300},
        {"last row past the bound", with([](EngineConfig& c) { c.last_row = 301; }), 300},
        {"no threads", with([](EngineConfig& c) { c.threads = 0; }), 300},
        {"empty tiles", with([](EngineConfig& c) { c.tile_counters = 0; }), 300},
        {"odd tiles", with([](EngineConfig& c) { c.tile_counters = 4095; }), 300},
        {"no band rows", with([](EngineConfig& c) { c.band_rows = 0; }), 300},
        {"table of another bound", good, 299},
    };
    for (const Bad& bad : kBad) {
        SCOPED_TRACE(bad.what);
        census::TallyTable table(census::KeySpace(bad.table_bound).size());
        int calls = 0;
        EXPECT_THROW(census::run_census(bad.config, table, census_test::each_piece([&](std::string_view) {
                                            ++calls;
                                            return true;
                                        })),
                     std::invalid_argument);
        EXPECT_EQ(calls, 0);
    }
}

// The keys are quotients rounded to nearest: under any other rounding mode the census refuses to
// run, before anything reaches the sink, and runs again once the mode is restored.
TEST(Census, RefusesARoundingModeOtherThanToNearest) {
    const EngineConfig config{{300, 1, 300, 2}, 4096, 64};
    for (const int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
        SCOPED_TRACE(testing::Message() << "rounding mode " << mode);
        census::TallyTable table(census::KeySpace(config.bound).size());
        int calls = 0;
        const auto sink = [&](std::string_view) {
            ++calls;
            return true;
        };
        ASSERT_EQ(std::fesetround(mode), 0);
        EXPECT_THROW(census::run_census(config, table, census_test::each_piece(sink)), std::invalid_argument);
        ASSERT_EQ(std::fesetround(FE_TONEAREST), 0);
        EXPECT_EQ(calls, 0);
        EXPECT_TRUE(census::run_census(config, table, census_test::each_piece(sink)).complete);
    }
}

// When the sink refuses text the census stops: run_census returns false, the sink is not called
// again, and what it accepted is the start of the full report. The text comes in one piece per
// slice of rows, whatever the thread count, so the pieces can be counted on one run.
TEST(Census, StopsWhenTheSinkRefuses) {
    EngineConfig whole{{300, 1, 300, hardware_threads()}, kDefaultTile, 150};  // two bands
    whole.slice_bytes = 1;                                                     // a slice a row: many pieces
    std::string full;
    int pieces = 0;
    {
        census::TallyTable table(census::KeySpace(whole.bound).size());
        ASSERT_TRUE(census::run_census(whole, table, census_test::each_piece([&](std::string_view text) {
                                           full.append(text);
                                           ++pieces;
                                           return true;
                                       })));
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
        EngineConfig config = whole;
        config.threads = refusal.threads;
        SCOPED_TRACE(testing::Message() << describe(config) << "; refusing piece " << refusal.piece << " of "
                                        << pieces);
        census::TallyTable table(census::KeySpace(config.bound).size());
        std::string accepted;
        int calls = 0;
        const bool complete = census::run_census(config, table, census_test::each_piece([&](std::string_view text) {
                                                     if (calls++ == refusal.piece) return false;
                                                     accepted.append(text);
                                                     return true;
                                                 }))
                                  .complete;
        EXPECT_FALSE(complete);
        EXPECT_EQ(calls, refusal.piece + 1) << "the sink was called after it refused";
        EXPECT_LT(accepted.size(), full.size());
        EXPECT_TRUE(same_report(full.substr(0, accepted.size()), accepted));
    }
}

}  // namespace
