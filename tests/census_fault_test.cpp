// run_census when something fails inside it: a worker's task, the writer, or starting a thread,
// made to throw at the k-th time through that point (CensusHooks::checkpoint).
//
// A failure in a task or the writer must end the run (no hang: the test has a deadline), throw
// that failure out of run_census, and give the sink nothing after it: what the sink accepted is
// the start of the whole text, and at most the one write already under way when the failure
// struck comes after it. A thread that cannot be started is done without: the text is whole.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>

#include "engine_config.hpp"
#include "quotient_key.hpp"
#include "tally_table.hpp"
#include "test_support.hpp"

namespace {

using census::Checkpoint;
using census_test::hardware_threads;
using census_test::same_report;

// Many bands and slices on a small bound: bands of 16 rows, slices of 16, some 60 tiles a band.
census::EngineConfig small_census(int threads) {
    census::EngineConfig c;
    c.bound = 300;
    c.threshold = 1;
    c.last_row = 300;
    c.threads = threads;
    c.tile_counters = 4096;
    c.band_rows = 16;
    return c;
}

struct Injection {
    const char* what;
    Checkpoint where;
    int at;  // fails the at-th time through `where`
    bool bad_alloc;
};

const Injection kInjections[] = {
    {"first task", Checkpoint::kTask, 1, false},   {"second task", Checkpoint::kTask, 2, false},
    {"a late task", Checkpoint::kTask, 300, true}, {"first write", Checkpoint::kWrite, 1, false},
    {"second write", Checkpoint::kWrite, 2, true}, {"a late write", Checkpoint::kWrite, 12, false},
};

TEST(CensusFault, AFailureStopsTheRunAndNothingIsWrittenAfterIt) {
    const std::string whole = census_test::run_engine(small_census(hardware_threads()));
    for (const int threads : {1, 2, hardware_threads()}) {
        for (const Injection& injection : kInjections) {
            SCOPED_TRACE(testing::Message() << injection.what << ", " << threads << " threads");
            std::mutex mutex;
            int passes = 0;
            bool failed = false;
            int writes_after = 0;
            census::CensusHooks hooks;
            hooks.checkpoint = [&](Checkpoint where) {
                std::lock_guard lock(mutex);
                if (where == Checkpoint::kWrite && failed) ++writes_after;
                if (where != injection.where || ++passes != injection.at) return;
                failed = true;
                if (injection.bad_alloc) throw std::bad_alloc();
                throw std::runtime_error("injected");
            };
            census::TallyTable table(census::KeySpace(300).size());
            std::string accepted;
            const auto sink = census_test::each_piece([&](std::string_view text) {
                accepted.append(text);
                return true;
            });
            if (injection.bad_alloc) {
                EXPECT_THROW(census::run_census(small_census(threads), table, sink, hooks), std::bad_alloc);
            } else {
                EXPECT_THROW(census::run_census(small_census(threads), table, sink, hooks), std::runtime_error);
            }
            EXPECT_TRUE(failed) << "the failure was never injected";
            EXPECT_LE(writes_after, injection.where == Checkpoint::kWrite ? 0 : 1);
            EXPECT_LT(accepted.size(), whole.size());
            EXPECT_TRUE(same_report(whole.substr(0, accepted.size()), accepted));
        }
    }
}

TEST(CensusFault, RunsOnTheThreadsThatStarted) {
    const std::string whole = census_test::run_engine(small_census(1));
    const int threads = std::max(3, hardware_threads());
    for (const int fail_at : {1, 2, threads - 1}) {
        SCOPED_TRACE(testing::Message() << "thread start " << fail_at << " of " << threads - 1 << " fails");
        int starts = 0;
        census::CensusHooks hooks;
        hooks.checkpoint = [&](Checkpoint where) {
            if (where == Checkpoint::kThreadStart && ++starts == fail_at) throw std::bad_alloc();
        };
        census::TallyTable table(census::KeySpace(300).size());
        std::string text;
        const census::CensusResult result =
            census::run_census(small_census(threads), table, census_test::each_piece([&](std::string_view piece) {
                                   text.append(piece);
                                   return true;
                               }),
                               hooks);
        EXPECT_TRUE(result.complete);
        EXPECT_EQ(result.threads, fail_at);  // the calling thread and the helpers started before
        EXPECT_TRUE(same_report(whole, text));
    }
}

}  // namespace
