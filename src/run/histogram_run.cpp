// run_histogram: the plan's tasks (histogram_plan.hpp) behind the census's TaskPipeline, on the
// storage the run owns: two stores of counters, two bands of line filters, each worker's histogram
// of the tallies below worker_tallies, and one shared histogram of those past them.
//
// The pipeline's band b is the plan's: its tile tasks walk the band's lines over their tiles, and
// its one format task only tells the progress. A tile's last band folds its counters into its
// worker's histogram, which leaves them zero: a key's tally is final once every line that meets it
// has run. The pipeline sets band b up once every task of band b - 2 is done, so band b's group
// never meets a group two before it still running, and the two stores serve the groups in turn.
// The histograms are added up at the end, so the result does not depend on which worker folded which
// tile.
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "band.hpp"
#include "histogram_config.hpp"
#include "histogram_plan.hpp"
#include "histogram_tile.hpp"
#include "quotient_key.hpp"
#include "task_pipeline.hpp"
#include "tile_size.hpp"

namespace census {

namespace {

void validate(const HistogramConfig& c) {
    auto fail = [](const std::string& what) { throw std::invalid_argument("spectrum: " + what); };
    if (c.bound < 1 || c.bound > kMaxBound) fail("bound out of range");
    if (c.last_row < 0 || c.last_row > c.bound) fail("last row out of range");
    if (c.threads < 1) fail("thread count must be positive");
    if (c.tile_counters < 1) fail("tile size must be positive");
    if (c.band_rows < 1) fail("band size must be positive");
    if (c.group_tiles < 1) fail("group size must be positive");
    if (c.worker_tallies < 1) fail("a worker's tallies must be positive");
}

class HistogramRun final : public TaskPipeline::Tasks {
public:
    HistogramRun(const HistogramConfig& config, const CensusHooks& hooks)
        : config_(config),
          hooks_(hooks),
          plan_(config, KeySpace(config.bound)),
          counters_(2 * plan_.store_counters(), 0),
          bands_{Band(config.bound, plan_.schedule().max_rows(), false, nullptr),
                 Band(config.bound, plan_.schedule().max_rows(), false, nullptr)},
          workers_(static_cast<std::size_t>(config.threads)),
          // No format task waits for a slot or weighs anything: the ring is never full.
          pipeline_(plan_.band_tasks(), INT_MAX, SIZE_MAX) {}

    Histogram execute() {
        pipeline_.run(*this, config_.threads);
        Histogram total = std::move(shared_);
        for (const Worker& w : workers_) {
            if (w.histogram.size() > total.size()) total.resize(w.histogram.size());
            for (std::size_t t = 0; t < w.histogram.size(); ++t) total[t] += w.histogram[t];
        }
        while (!total.empty() && total.back() == 0) total.pop_back();
        return total;
    }

private:
    void checkpoint(Checkpoint where) const {
        if (hooks_.checkpoint) hooks_.checkpoint(where);
    }

    const HistogramPlan::Band& band(int b) const { return plan_.bands()[static_cast<std::size_t>(b)]; }

    // Tile t's tallies, final, into the worker's histogram, and those past it into the shared one.
    void fold(const HistogramTile& tile, ExactCount* counters, int worker) {
        Worker& w = workers_[static_cast<std::size_t>(worker)];
        tile.fold(counters, w.histogram, config_.worker_tallies, w.beyond);
        if (w.beyond.empty()) return;
        std::lock_guard lock(shared_mutex_);
        for (const ExactCount tally : w.beyond) {
            if (tally >= shared_.size()) shared_.resize(std::size_t{tally} + 1);
            ++shared_[tally];
        }
        w.beyond.clear();
    }

    void prepare(int b) override {
        const int lines = band(b).lines;
        bands_[b % 2].reset(plan_.schedule().first_row(lines), plan_.schedule().rows(lines));
    }

    // A band's one format task tells the progress once its tiles are done.
    std::vector<std::size_t> cut(int /*band*/) override { return {0}; }

    // No tile retires: every one is walked in all its bands.
    bool run(const TaskPipeline::Task& task, int worker) override {
        checkpoint(Checkpoint::kTask);
        if (task.kind == TaskPipeline::Kind::kFormat) {
            if (!hooks_.on_pairs_walked) return false;
            std::lock_guard lock(progress_mutex_);
            hooks_.on_pairs_walked(pairs_walked_.load(std::memory_order_relaxed));
            return false;
        }
        const HistogramPlan::Band& b = band(task.band);
        const std::uint32_t t = b.first_tile + static_cast<std::uint32_t>(task.index);
        ExactCount* counters =
            counters_.data() + static_cast<std::size_t>(b.store) * plan_.store_counters() + plan_.tile_offset(t);
        const HistogramTile& tile = plan_.tiles()[t];
        pairs_walked_.fetch_add(tile.run(bands_[task.band % 2], counters), std::memory_order_relaxed);
        if (plan_.last_band(t) == task.band) fold(tile, counters, worker);
        return false;
    }

    void stopping() override {}
    void before_thread_start(int /*helper*/) override { checkpoint(Checkpoint::kThreadStart); }

    const HistogramConfig& config_;
    const CensusHooks& hooks_;
    const HistogramPlan plan_;
    std::vector<ExactCount> counters_;  // the two stores, each a group's tiles' counters
    Band bands_[2];                     // band b's lines' filters in bands_[b % 2]
    struct Worker {
        Histogram histogram;             // tallies below worker_tallies, up to the largest met
        std::vector<ExactCount> beyond;  // a fold's tallies past them
    };
    std::vector<Worker> workers_;
    std::mutex shared_mutex_;
    Histogram shared_;  // the tallies past worker_tallies
    std::atomic<std::uint64_t> pairs_walked_{0};
    std::mutex progress_mutex_;  // the progress hook is called from one thread at a time
    TaskPipeline pipeline_;
};

}  // namespace

std::vector<std::uint64_t> run_histogram(const HistogramConfig& config, const CensusHooks& hooks) {
    validate(config);
    if (config.last_row == 0) return {};
    return HistogramRun(config, hooks).execute();
}

std::vector<std::uint64_t> run_histogram(const CensusConfig& config, const CensusHooks& hooks) {
    HistogramConfig histogram;
    static_cast<CensusConfig&>(histogram) = config;
    histogram.tile_counters =
        tile_counters_for_reported_l2(sysconf(_SC_LEVEL2_CACHE_SIZE)) / tuning::kHistogramCountersPerCensusCounter;
    return run_histogram(histogram, hooks);
}

}  // namespace census
