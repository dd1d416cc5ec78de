// The shares of the progress: over a whole plan they add up to one; each tile task weighs the keys
// the plan gives it, and a band's tiles its whole span's reports; the model's reports against the
// known line counts; and a band's serial part weighs only where it bounds the band.
#include "work_share.hpp"

#include <gtest/gtest.h>

#include <string>

#include "census_plan.hpp"
#include "known_answers.hpp"
#include "quotient_key.hpp"
#include "tuning.hpp"

namespace {

using census::CensusPlan;
using census::EngineConfig;
using census::KeySpace;
using census::WorkShare;

struct Case {
    const char* what;
    int bound;
    int threshold;
    int last_row;
    bool count_only;
    int threads;
    bool held = false;  // every report held as a pair, at any bound
};

// Each way of keeping the reports (a bitmap per band at the default bound, held as pairs at the
// largest), with text and counted; threshold 1; a bound of one key; rows cut short; a plan with
// no tile and no text to weigh.
constexpr Case kCases[] = {
    {"default census", 100000, 10, 100000, false, 15},
    {"default census, counted", 100000, 10, 100000, true, 15},
    {"default census, counted, one thread", 100000, 10, 100000, true, 1},
    {"threshold 1", 100000, 1, 100000, false, 15},
    {"rows 1..10000", 100000, 10, 10000, false, 4},
    {"largest bound", census::kMaxBound, 10, census::kMaxBound, false, 15},
    {"largest bound, counted", census::kMaxBound, 10, census::kMaxBound, true, 15},
    {"bound 3000, threshold 15", 3000, 15, 3000, false, 2},
    {"bound 1", 1, 1, 1, false, 1},
    {"bound 1000, threshold 2, held", 1000, 2, 1000, false, 3, true},
};

// The cut the program makes of a census, with tiles of 2^19 counters.
EngineConfig engine_config(int bound, int threshold, int last_row, bool count_only, int threads, bool held = false) {
    EngineConfig e;
    e.bound = bound;
    e.threshold = threshold;
    e.last_row = last_row;
    e.count_only = count_only;
    e.threads = threads;
    e.tile_counters = 1u << 19;
    if (held) e.bitmap_budget = 0;
    if (!CensusPlan::bitmap_fits(e)) e.band_rows = census::tuning::kHeldBandRows;
    return e;
}

EngineConfig engine_config(const Case& c) {
    return engine_config(c.bound, c.threshold, c.last_row, c.count_only, c.threads, c.held);
}

// Band b's share: its tile tasks and its format tasks, cut into `slices`.
double band_share(const WorkShare& shares, const CensusPlan& plan, int b, int slices) {
    double sum = slices * shares.format(b, slices);
    for (int t = 0; t < plan.tile_span(b).count; ++t) sum += shares.tile(b, t);
    return sum;
}

TEST(WorkShare, SharesOfAWholePlanAddUpToOne) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const EngineConfig config = engine_config(c);
        const CensusPlan plan(config, KeySpace(c.bound));
        const WorkShare shares = WorkShare::of(plan, config);
        // However each band is cut into slices, its format tasks weigh the same together.
        for (const int slices : {1, 7}) {
            double sum = 0;
            for (int b = 0; b < plan.schedule().count(); ++b) {
                SCOPED_TRACE("band " + std::to_string(b));
                for (int t = 0; t < plan.tile_span(b).count; ++t) {
                    EXPECT_GE(shares.tile(b, t), 0);
                    sum += shares.tile(b, t);
                }
                EXPECT_GE(shares.format(b, slices), 0);
                sum += slices * shares.format(b, slices);
            }
            EXPECT_NEAR(sum, 1.0, 1e-9) << slices << " slices a band";
        }
    }
}

TEST(WorkShare, TilesCoverTheirBandsKeys) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const EngineConfig config = engine_config(c);
        const CensusPlan plan(config, KeySpace(c.bound));
        const WorkShare shares = WorkShare::of(plan, config);
        for (int b = 0; b < plan.schedule().count(); ++b) {
            SCOPED_TRACE("band " + std::to_string(b));
            double reports = 0;
            for (int t = 0; t < plan.tile_span(b).count; ++t) {
                // The keys the task's share is worked out for are the counters the task runs.
                const CensusPlan::Counters counters = plan.tile_counters(plan.tile(b, t));
                const WorkShare::Keys keys = shares.tile_keys(b, t);
                ASSERT_EQ(keys.first, counters.first) << "tile " << t;
                ASSERT_EQ(keys.end, counters.first + counters.count) << "tile " << t;
                reports += shares.tile_reports(b, t);
            }
            EXPECT_EQ(reports, shares.reports(b));
        }
    }
}

TEST(WorkShare, ReportsFollowTheKnownCounts) {
    // The keys that reach K near row C' sqrt(q): the mean tally's rule, against the lines the
    // census writes. Tolerance: the mean leaves out how a key's tally is spread, which at
    // threshold 1 puts the first pair of many keys well before that row.
    struct Known {
        const char* name;
        double tolerance;
    };
    for (const Known known :
         {Known{"default census", 0.03}, Known{"rows 1..10000", 0.10}, Known{"threshold 1", 0.12}}) {
        SCOPED_TRACE(known.name);
        const census_test::KnownText& text = census_test::known_text(known.name);
        const EngineConfig config = engine_config(text.bound, text.threshold, text.last_row, false, 15);
        const CensusPlan plan(config, KeySpace(text.bound));
        const WorkShare shares = WorkShare::of(plan, config);
        double reports = 0;
        for (int b = 0; b < plan.schedule().count(); ++b) reports += shares.reports(b);
        const auto lines = static_cast<double>(text.lines);
        EXPECT_NEAR(reports / lines, 1.0, known.tolerance) << reports << " reports against " << lines << " lines";
    }
}

TEST(WorkShare, SerialBandsWeighMoreOnMoreThreads) {
    // Counted, a band's one format task scans its whole bitmap and the band's set-up waits for the
    // band two before: the late bands, with little work, take that long however many threads
    // there are, so they weigh more as the threads share the rest. With text nothing is serial.
    const int last = 48;  // the default census's last band
    for (const bool count_only : {true, false}) {
        SCOPED_TRACE(count_only ? "counted" : "with text");
        double share[2] = {};
        for (int k = 0; k < 2; ++k) {
            const EngineConfig config = engine_config(100000, 10, 100000, count_only, k == 0 ? 1 : 15);
            const CensusPlan plan(config, KeySpace(100000));
            ASSERT_EQ(plan.schedule().count(), last + 1);
            share[k] = band_share(WorkShare::of(plan, config), plan, last, 1);
        }
        if (count_only) {
            EXPECT_GT(share[1], 1.5 * share[0]);
        } else {
            EXPECT_NEAR(share[1], share[0], 1e-12 * share[0]);
        }
    }
}

}  // namespace
