// run_spectrum: the tally spectrum as tasks of the census's pipeline, a group of key tiles at a
// time, each group over every line that meets it.
//
// The key space is cut into tiles of exact counters (SpectrumTile), and the tiles into groups of
// config.group_tiles. A group runs band after band of the numbers 1 .. last_row, each a row or a
// column to its tiles; the pipeline's band b is one band of one group, its tile tasks those of
// the group's tiles that band's lines meet, and its one format task only tells the progress. A
// tile's last band folds its counters into its worker's spectrum, which leaves them zero: a key's
// tally is final once every line that meets it has run. So only two groups' counters are ever
// held: the pipeline sets band b up once every task of band b - 2 is done, so band b's group
// never meets a group two before it still running, and the groups take turns in two stores.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "band.hpp"
#include "band_schedule.hpp"
#include "ceil_div.hpp"
#include "quotient_key.hpp"
#include "spectrum_config.hpp"
#include "spectrum_tile.hpp"
#include "task_pipeline.hpp"
#include "tile_size.hpp"

namespace census {

namespace {

void validate(const SpectrumConfig& c) {
    auto fail = [](const std::string& what) { throw std::invalid_argument("spectrum: " + what); };
    if (c.bound < 1 || c.bound > kMaxBound) fail("bound out of range");
    if (c.last_row < 0 || c.last_row > c.bound) fail("last row out of range");
    if (c.threads < 1) fail("thread count must be positive");
    if (c.tile_counters < 1) fail("tile size must be positive");
    if (c.band_rows < 1) fail("band size must be positive");
    if (c.group_tiles < 1) fail("group size must be positive");
}

class SpectrumRun final : public TaskPipeline::Work {
public:
    SpectrumRun(const SpectrumConfig& config, const CensusHooks& hooks)
        : config_(config),
          hooks_(hooks),
          keys_(config.bound),
          schedule_(config.band_rows, config.last_row),
          tiles_(make_tiles()),
          last_cover_(tiles_.size(), -1),
          plan_(make_plan()),
          group_counters_((std::size_t{config.tile_counters} + 1) * static_cast<std::size_t>(config.group_tiles)),
          counters_(2 * group_counters_, 0),
          bands_{Band(config.bound, schedule_.max_rows(), false, nullptr),
                 Band(config.bound, schedule_.max_rows(), false, nullptr)},
          spectra_(static_cast<std::size_t>(config.threads)),
          pipeline_(band_tasks(), INT_MAX) {}

    Spectrum execute() {
        pipeline_.run(*this, config_.threads);
        Spectrum total;
        for (const Spectrum& s : spectra_) {
            if (s.size() > total.size()) total.resize(s.size());
            for (std::size_t t = 0; t < s.size(); ++t) total[t] += s[t];
        }
        return total;
    }

private:
    // One band of the pipeline: lines band `lines` of the schedule, for tiles [first_tile,
    // first_tile + tiles) of group `group`, whose counters are in store `store`.
    struct PlanBand {
        int group;
        int store;
        int lines;
        std::uint32_t first_tile;
        int tiles;
    };

    std::vector<SpectrumTile> make_tiles() const {
        std::vector<SpectrumTile> tiles;
        const std::uint32_t n = config_.tile_counters;
        for (std::uint64_t first = 0; first < keys_.size(); first += n) {
            const auto f = static_cast<std::uint32_t>(first);
            tiles.emplace_back(keys_, f, std::min(n, keys_.size() - f), config_.bound, config_.last_row);
        }
        return tiles;
    }

    // Per group, the bands of lines up to the last that meets one of its tiles; per band, the
    // tiles it meets: tile t needs the bands up to the one holding its last line. That last line
    // rises with the key for tiles walked by rows and falls for those walked by columns, so the
    // tiles a band meets are consecutive. Each tile's last band is noted, for its fold.
    std::vector<PlanBand> make_plan() {
        std::vector<PlanBand> plan;
        const auto tiles = static_cast<std::uint32_t>(tiles_.size());
        const auto per_group = static_cast<std::uint32_t>(config_.group_tiles);
        int groups_run = 0;
        for (std::uint32_t g_first = 0; g_first < tiles; g_first += per_group) {
            const std::uint32_t g_end = std::min(tiles, g_first + per_group);
            const auto last_band = [&](std::uint32_t t) {
                const int line = std::min(tiles_[t].last_line(), config_.last_row);
                return line < 1 ? -1 : schedule_.band_of(line);
            };
            bool ran = false;
            for (int r = 0;; ++r) {
                std::uint32_t first = g_end;
                std::uint32_t end = g_first;
                for (std::uint32_t t = g_first; t < g_end; ++t) {
                    if (last_band(t) < r) continue;
                    first = std::min(first, t);
                    end = t + 1;
                }
                if (first >= end) break;
                for (std::uint32_t t = first; t < end; ++t) last_cover_[t] = static_cast<int>(plan.size());
                plan.push_back(
                    {static_cast<int>(g_first / per_group), groups_run % 2, r, first, static_cast<int>(end - first)});
                ran = true;
            }
            if (ran) ++groups_run;
        }
        return plan;
    }

    std::vector<TaskPipeline::BandTasks> band_tasks() const {
        std::vector<TaskPipeline::BandTasks> tasks;
        for (const PlanBand& b : plan_) tasks.push_back({b.first_tile, b.tiles, 1});
        return tasks;
    }

    void checkpoint(Checkpoint where) const {
        if (hooks_.checkpoint) hooks_.checkpoint(where);
    }

    void prepare(int b) override {
        const int lines = plan_[static_cast<std::size_t>(b)].lines;
        bands_[b % 2].reset(schedule_.first_row(lines), schedule_.rows(lines));
    }

    void run(const TaskPipeline::Task& task, int worker) override {
        checkpoint(Checkpoint::kTask);
        const PlanBand& band = plan_[static_cast<std::size_t>(task.band)];
        if (task.kind == TaskPipeline::Kind::kFormat) {
            if (!hooks_.on_pairs_walked) return;
            std::lock_guard lock(progress_mutex_);
            hooks_.on_pairs_walked(pairs_walked_.load(std::memory_order_relaxed));
            return;
        }
        const std::uint32_t t = band.first_tile + static_cast<std::uint32_t>(task.index);
        const std::uint32_t in_group = t - static_cast<std::uint32_t>(band.group * config_.group_tiles);
        ExactCount* counters = counters_.data() + static_cast<std::size_t>(band.store) * group_counters_ +
                               std::size_t{in_group} * (std::size_t{config_.tile_counters} + 1);
        const SpectrumTile& tile = tiles_[t];
        pairs_walked_.fetch_add(tile.run(bands_[task.band % 2], counters), std::memory_order_relaxed);
        if (last_cover_[t] == task.band) tile.fold(counters, spectra_[static_cast<std::size_t>(worker)]);
    }

    void stopping() override {}
    void before_thread_start(int /*helper*/) override { checkpoint(Checkpoint::kThreadStart); }

    const SpectrumConfig& config_;
    const CensusHooks& hooks_;
    const KeySpace keys_;
    const BandSchedule schedule_;
    const std::vector<SpectrumTile> tiles_;
    std::vector<int> last_cover_;  // per tile: the pipeline's band that runs it last, or -1
    const std::vector<PlanBand> plan_;
    const std::size_t group_counters_;  // counters of one group's store: per tile, its own and a spare
    std::vector<ExactCount> counters_;  // the two groups' stores
    Band bands_[2];                     // band b's lines' filters in bands_[b % 2]
    std::vector<Spectrum> spectra_;     // per worker
    std::atomic<std::uint64_t> pairs_walked_{0};
    std::mutex progress_mutex_;
    TaskPipeline pipeline_;
};

}  // namespace

std::vector<std::uint64_t> run_spectrum(const SpectrumConfig& config, const CensusHooks& hooks) {
    validate(config);
    if (config.last_row == 0) return {};
    return SpectrumRun(config, hooks).execute();
}

std::vector<std::uint64_t> run_spectrum(const CensusConfig& config, const CensusHooks& hooks) {
    SpectrumConfig spectrum;
    static_cast<CensusConfig&>(spectrum) = config;
    spectrum.tile_counters =
        tile_counters_for_reported_l2(sysconf(_SC_LEVEL2_CACHE_SIZE)) / tuning::kSpectrumCountersPerCensusCounter;
    return run_spectrum(spectrum, hooks);
}

}  // namespace census
