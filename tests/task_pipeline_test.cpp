// TaskPipeline with stand-in tasks that take random times, on 1 to 16 threads: every task runs
// once, or is done without running once an earlier band's run of its tile retired the tile; every
// dependency holds; and a stop or an exception at any point ends every thread.
//
// Each event (a task's start and end, a band set up or cut, a slice written) takes a number from
// one atomic clock, so "A ended before B started" is a comparison of two numbers. Each band is cut
// into 1 to 4 slices of random weights; a stand-in writer thread writes the slices of all bands in
// order, each after its format task, as the real writer does, into a ring of 1 to 5 slots.
#include "task_pipeline.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using census::TaskPipeline;
using Kind = TaskPipeline::Kind;

constexpr long kNever = -1;
constexpr int kMostSlices = 4;  // of a band

// Bands whose tile ranges rise as the census's do (both ends never fall).
std::vector<TaskPipeline::BandTasks> random_bands(std::mt19937& rng, int count) {
    std::vector<TaskPipeline::BandTasks> bands;
    const auto below = [&](std::uint32_t n) { return static_cast<std::uint32_t>(rng() % n); };
    std::uint32_t first = 0;
    std::uint32_t end = 1 + below(4);
    for (int b = 0; b < count; ++b) {
        bands.push_back({first, static_cast<int>(end - first)});
        first += below(2);
        end = std::max(end + below(3), first + 1);
    }
    return bands;
}

class StandIn final : public TaskPipeline::Tasks {
public:
    StandIn(TaskPipeline& pipeline, const std::vector<TaskPipeline::BandTasks>& bands, unsigned seed)
        : pipeline_(pipeline),
          seed_(seed),
          prepared_(bands.size(), kNever),
          cut_(bands.size(), kNever),
          weights_(bands.size()),
          sequence_(bands.size()),
          formatted_(bands.size() * kMostSlices, kNever),
          written_(bands.size() * kMostSlices, kNever),
          writer_([this] { write(); }) {}
    ~StandIn() { finish_writer(); }

    // Fails the `fail_at`-th task to start (0 = none) by throwing; or, with `stop_at`, calls stop
    // from outside when that many tasks have started.
    int fail_at = 0;
    int stop_at = 0;

    struct Span {
        long start = kNever, end = kNever;
        bool retires = false;
    };
    std::map<std::tuple<Kind, int, int>, Span> spans;  // guarded by mutex_
    long stopped_at = kNever;

    void finish_writer() {
        {
            std::lock_guard lock(mutex_);
            writer_done_ = true;
        }
        changed_.notify_all();
        if (writer_.joinable()) writer_.join();
    }

    const std::vector<long>& prepared() const { return prepared_; }
    const std::vector<long>& cut_at() const { return cut_; }
    // Per band, once the run is over: its slices' weights, and their places in the sequence.
    const std::vector<std::vector<std::size_t>>& weights() const { return weights_; }
    const std::vector<std::vector<int>>& sequence() const { return sequence_; }
    const std::vector<long>& formatted() const { return formatted_; }  // per slice of the sequence
    const std::vector<long>& written() const { return written_; }

private:
    void prepare(int band) override {
        random_delay(static_cast<unsigned>(band));
        prepared_[static_cast<std::size_t>(band)] = clock_++;
    }

    std::vector<std::size_t> cut(int band) override {
        std::mt19937 rng(seed_ * 7919 + static_cast<unsigned>(band) + 900000);
        std::vector<std::size_t> weights(1 + rng() % kMostSlices);
        for (std::size_t& weight : weights) weight = rng() % 4;
        random_delay(static_cast<unsigned>(band) + 800000);
        const auto b = static_cast<std::size_t>(band);
        std::lock_guard lock(mutex_);
        EXPECT_EQ(cut_[b], kNever) << "band " << band << " cut twice";
        EXPECT_NE(prepared_[b], kNever) << "band " << band << " cut before it was set up";
        cut_[b] = clock_++;
        weights_[b] = weights;
        sequence_[b].assign(weights.size(), -1);
        return weights;
    }

    bool run(const TaskPipeline::Task& task, int worker) override {
        const int started = ++started_;
        {
            std::lock_guard lock(mutex_);
            Span& span = spans[{task.kind, task.band, task.index}];
            EXPECT_EQ(span.start, kNever) << "task run twice";
            span.start = clock_++;
        }
        if (started == fail_at) throw std::runtime_error("task failed");
        // The stop's time is taken in `stopping`, once the pipeline has stopped handing out tasks.
        if (started == stop_at) pipeline_.stop(nullptr);
        random_delay(static_cast<unsigned>(worker * 1000 + started));
        {
            std::lock_guard lock(mutex_);
            const long end = clock_++;
            spans[{task.kind, task.band, task.index}].end = end;
            if (task.kind == Kind::kFormat) {
                sequence_[static_cast<std::size_t>(task.band)][static_cast<std::size_t>(task.index)] = task.sequence;
                formatted_[static_cast<std::size_t>(task.sequence)] = end;
            }
        }
        changed_.notify_all();
        // One tile task in five retires its tile.
        const bool retires =
            task.kind == Kind::kTile &&
            (seed_ * 31 + static_cast<unsigned>(task.band) * 7 + static_cast<unsigned>(task.index)) % 5 == 0;
        std::lock_guard lock(mutex_);
        spans[{task.kind, task.band, task.index}].retires = retires;
        return retires;
    }

    void stopping() override {
        {
            std::lock_guard lock(mutex_);
            if (stopped_at == kNever) stopped_at = clock_++;
            writer_done_ = true;
        }
        changed_.notify_all();
    }

    // Up to 200 us, from a fixed seed per call site so that a failing case repeats.
    void random_delay(unsigned salt) const {
        std::mt19937 rng(seed_ * 7919 + salt);
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % 200));
    }

    void write() {
        for (std::size_t g = 0; g < formatted_.size(); ++g) {
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [&] { return writer_done_ || formatted_[g] != kNever; });
                if (formatted_[g] == kNever) return;
            }
            random_delay(static_cast<unsigned>(g) + 500000);
            written_[g] = clock_++;  // before the pipeline hears of it
            pipeline_.slots_released(static_cast<int>(g + 1));
        }
    }

    TaskPipeline& pipeline_;
    const unsigned seed_;
    std::atomic<long> clock_{0};
    std::atomic<int> started_{0};
    std::vector<long> prepared_, cut_;
    std::vector<std::vector<std::size_t>> weights_;
    std::vector<std::vector<int>> sequence_;
    std::vector<long> formatted_, written_;  // per place in the sequence
    std::mutex mutex_;
    std::condition_variable changed_;
    bool writer_done_ = false;
    std::thread writer_;  // last: starts after every member it uses
};

struct Case {
    int threads;
    unsigned seed;
    int text_slots;
    std::size_t weight_budget;  // of the slices handed out and not yet written
};

std::vector<Case> all_cases() {
    std::vector<Case> cases;
    for (int threads : {1, 2, 3, 4, 8, 16}) {
        for (unsigned seed = 1; seed <= 4; ++seed) {
            const std::size_t budget = seed % 3 == 0 ? SIZE_MAX : 2 * (seed % 3);  // none, or room for 1 to 4
            cases.push_back({threads, seed, 1 + static_cast<int>(seed % 5), budget});
        }
    }
    return cases;
}

TEST(TaskPipeline, EveryDependencyHolds) {
    for (const Case& c : all_cases()) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, seed " << c.seed << ", " << c.text_slots
                                        << " text slots, weight budget " << c.weight_budget);
        std::mt19937 rng(c.seed);
        const auto bands = random_bands(rng, 10);
        TaskPipeline pipeline(bands, c.text_slots, c.weight_budget);
        StandIn work(pipeline, bands, c.seed);
        EXPECT_EQ(pipeline.run(work, c.threads), c.threads);
        work.finish_writer();

        const auto span = [&](Kind kind, int b, int index) { return work.spans.at({kind, b, index}); };
        // The weight of each place in the sequence.
        std::vector<std::size_t> weight_at(bands.size() * kMostSlices, 0);
        for (std::size_t b = 0; b < bands.size(); ++b) {
            for (std::size_t s = 0; s < work.weights()[b].size(); ++s) {
                const int g = work.sequence()[b][s];
                if (g >= 0) weight_at[static_cast<std::size_t>(g)] = work.weights()[b][s];
            }
        }
        int next_in_sequence = 0;
        // Per tile of the grid: the end of its last run so far, and the band whose run retired it.
        std::vector<long> last_end(bands.back().first_tile + static_cast<std::uint32_t>(bands.back().tiles), kNever);
        std::vector<long> retired_in(last_end.size(), kNever);
        for (int b = 0; b < static_cast<int>(bands.size()); ++b) {
            const auto& band = bands[static_cast<std::size_t>(b)];
            const auto ub = static_cast<std::size_t>(b);
            SCOPED_TRACE(testing::Message() << "band " << b);
            long tiles_end = 0;
            for (int t = 0; t < band.tiles; ++t) {
                const std::uint32_t grid = band.first_tile + static_cast<std::uint32_t>(t);
                const auto found = work.spans.find({Kind::kTile, b, t});
                if (found == work.spans.end()) {
                    // Not run: an earlier band's run of the tile retired it.
                    EXPECT_NE(retired_in[grid], kNever) << "tile " << t << " neither ran nor was retired";
                    continue;
                }
                const auto& s = found->second;
                ASSERT_NE(s.end, kNever) << "tile " << t << " did not end";
                EXPECT_GT(s.start, work.prepared()[ub]) << "tile " << t << " ran before its band was set up";
                // After every earlier run of the same tile; and at most the band after the one that
                // retired it, whose task may have been handed out before.
                EXPECT_GT(s.start, last_end[grid]) << "tile " << t << " ran before an earlier band had done it";
                if (retired_in[grid] != kNever) {
                    EXPECT_LE(b, retired_in[grid] + 1) << "tile " << t << " ran two bands after it retired";
                }
                last_end[grid] = s.end;
                if (s.retires && retired_in[grid] == kNever) retired_in[grid] = b;
                tiles_end = std::max(tiles_end, s.end);
            }
            ASSERT_NE(work.cut_at()[ub], kNever) << "the band was not cut";
            EXPECT_GT(work.cut_at()[ub], tiles_end) << "the band was cut before its tiles were done";
            const std::vector<std::size_t>& weights = work.weights()[ub];
            for (std::size_t s = 0; s < weights.size(); ++s) {
                const auto f = span(Kind::kFormat, b, static_cast<int>(s));
                ASSERT_NE(f.end, kNever) << "slice " << s << " was not formatted";
                EXPECT_GT(f.start, work.cut_at()[ub]) << "slice " << s << " formatted before the band was cut";
                const int g = work.sequence()[ub][s];
                EXPECT_EQ(g, next_in_sequence++) << "slice " << s << " out of order in the sequence";
                if (g >= c.text_slots) {
                    EXPECT_GT(f.start, work.written()[static_cast<std::size_t>(g - c.text_slots)])
                        << "slice " << s << " reused an unwritten slot";
                }
                // The slices before it still unwritten when it started had not been released when
                // it was handed out: with it, they fit the budget, unless there were none.
                std::size_t in_flight = 0;
                bool any = false;
                for (int h = 0; h < g; ++h) {
                    if (work.written()[static_cast<std::size_t>(h)] > f.start) {
                        in_flight += weight_at[static_cast<std::size_t>(h)];
                        any = true;
                    }
                }
                if (any) {
                    EXPECT_LE(in_flight + weights[s], c.weight_budget)
                        << "slice " << s << " handed out past the budget";
                }
                EXPECT_NE(work.written()[static_cast<std::size_t>(g)], kNever) << "slice " << s << " was not written";
                // Band b + 2 reuses this band's storage.
                if (ub + 2 < bands.size()) {
                    EXPECT_GT(work.prepared()[ub + 2], f.end) << "band " << b + 2 << " set up before slice " << s;
                }
            }
        }
    }
}

// Stops from inside (a task throws) and from outside (stop, as the writer does on a failed write),
// at early, middle and late points: run ends on every thread, rethrows the task's exception, and
// after the stop no thread starts more than the one task it had already taken.
TEST(TaskPipeline, AStopOrAnExceptionEndsEveryThread) {
    for (const Case& c : all_cases()) {
        for (const bool by_exception : {true, false}) {
            for (const int at : {1, 7, 40}) {
                SCOPED_TRACE(testing::Message() << c.threads << " threads, seed " << c.seed << ", "
                                                << (by_exception ? "exception" : "stop") << " at task " << at);
                std::mt19937 rng(c.seed);
                const auto bands = random_bands(rng, 10);
                TaskPipeline pipeline(bands, c.text_slots, c.weight_budget);
                StandIn work(pipeline, bands, c.seed);
                (by_exception ? work.fail_at : work.stop_at) = at;
                if (by_exception) {
                    EXPECT_THROW(pipeline.run(work, c.threads), std::runtime_error);
                } else {
                    EXPECT_NO_THROW(pipeline.run(work, c.threads));
                }
                work.finish_writer();
                EXPECT_TRUE(pipeline.stopped());
                ASSERT_NE(work.stopped_at, kNever);
                int after = 0;
                for (const auto& [task, span] : work.spans) after += span.start > work.stopped_at ? 1 : 0;
                EXPECT_LE(after, c.threads) << "tasks kept starting after the stop";
            }
        }
    }
}

// A helper thread that cannot be started is done without; the calling thread does the work.
TEST(TaskPipeline, RunsOnTheThreadsThatStarted) {
    struct NoHelpers final : TaskPipeline::Tasks {
        int ran = 0;
        void prepare(int) override {}
        std::vector<std::size_t> cut(int band) override { return std::vector<std::size_t>(band == 1 ? 2 : 1, 1); }
        bool run(const TaskPipeline::Task&, int worker) override {
            EXPECT_EQ(worker, 0);
            ++ran;
            return false;
        }
        void stopping() override {}
        void before_thread_start(int) override {
            throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        }
    };
    const std::vector<TaskPipeline::BandTasks> bands = {{0, 2}, {0, 3}, {1, 3}};
    TaskPipeline pipeline(bands, 4, 1);
    NoHelpers work;
    // No consumer: every slot is released before the run.
    pipeline.slots_released(1 + 2 + 1);
    EXPECT_EQ(pipeline.run(work, 8), 1);
    EXPECT_EQ(work.ran, 2 + 1 + 3 + 2 + 3 + 1);
}

// A worker that waits between its tasks holds none: the others run every task, including those
// that later ones wait for, and it is let go once all have run.
TEST(TaskPipeline, AWorkerWaitingBetweenTasksHoldsNoTask) {
    struct OneWaits final : TaskPipeline::Tasks {
        int total = 0;
        std::mutex mutex;
        std::condition_variable all_ran;
        int ran = 0;
        int ran_by_waiting = 0;
        bool held_up = false;  // the wait gave up: a task it held was waited for
        void prepare(int) override {}
        std::vector<std::size_t> cut(int band) override { return std::vector<std::size_t>(band % 2 == 1 ? 2 : 1, 1); }
        bool run(const TaskPipeline::Task&, int worker) override {
            // Long enough that every thread has started before the tasks are done.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            std::lock_guard lock(mutex);
            ran_by_waiting += worker == 2 ? 1 : 0;
            if (++ran == total) all_ran.notify_all();
            return false;
        }
        void stopping() override {}
        bool pauses_between_tasks(int worker) const override { return worker == 2; }
        void pause(int worker) override {
            EXPECT_EQ(worker, 2);
            std::unique_lock lock(mutex);
            if (!all_ran.wait_for(lock, std::chrono::seconds(10), [&] { return ran == total; })) held_up = true;
        }
    };
    const std::vector<TaskPipeline::BandTasks> bands = {{0, 2}, {0, 3}, {1, 3}, {2, 3}};
    TaskPipeline pipeline(bands, 2, 1);
    OneWaits work;
    work.total = 2 + 1 + 3 + 2 + 3 + 1 + 3 + 2;
    pipeline.slots_released(1 + 2 + 1 + 2);  // no consumer: every slot is released before the run
    EXPECT_EQ(pipeline.run(work, 3), 3);
    EXPECT_EQ(work.ran, work.total);
    EXPECT_FALSE(work.held_up);
    EXPECT_EQ(work.ran_by_waiting, 0);
}

}  // namespace
