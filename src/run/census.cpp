// The census driver: the tile and format tasks behind TaskPipeline, on the table, two bands of
// storage and the writer.
//
// A tile that closes its keys may find a report in a later band b; F(b, s) takes it before
// formatting. Every such report is found by T(c, t) with c < b and t in band b's tiles (its key
// is one of band b's, and so of every band's between), and T(b, t) waits for T(b - 1, t) and so
// for T(c, t): when all of T(b) are done, so is every task that could add a report to band b.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "band.hpp"
#include "band_schedule.hpp"
#include "ceil_div.hpp"
#include "engine_config.hpp"
#include "late_reports.hpp"
#include "ordered_writer.hpp"
#include "quotient_key.hpp"
#include "reachable_keys.hpp"
#include "report_text.hpp"
#include "task_pipeline.hpp"
#include "tile.hpp"
#include "tile_size.hpp"
#include "work_counts.hpp"
#include "work_share.hpp"

namespace census {

namespace {

using tuning::kSliceRows;
static_assert(kSliceRows <= LateReports::kMaxBlockRows);

void validate(const EngineConfig& c) {
    auto fail = [](const std::string& what) { throw std::invalid_argument("census: " + what); };
    if (c.bound < 1 || c.bound > kMaxBound) fail("bound out of range");
    if (c.threshold < 1 || c.threshold > TallyTable::kMaxCount) fail("threshold out of range");
    if (c.last_row < 0 || c.last_row > c.bound) fail("last row out of range");
    if (c.threads < 1) fail("thread count must be positive");
    if (c.tile_counters < 2 || c.tile_counters % 2 != 0) fail("tile size must be even and positive");
    if (c.band_rows < 1) fail("band size must be positive");
    if (c.text_slots < 1) fail("text slot count must be positive");
    if (c.reports_held < 1) fail("reports held must be positive");
}

class CensusRun final : public TaskPipeline::Work {
public:
    CensusRun(const EngineConfig& config, TallyTable& table, const Sink& sink, const CensusHooks& hooks)
        : config_(config),
          hooks_(hooks),
          shape_{config.bound, config.threshold, config.last_row, KeySpace(config.bound)},
          schedule_(config.band_rows, config.last_row),
          table_(table),
          padded_counters_(ceil_div(table.size(), 2u) * 2),
          reachable_(reachable_tiles()),
          with_bitmap_(2 * static_cast<std::size_t>(schedule_.max_rows()) * Band::row_bytes(config.bound) <=
                       config.bitmap_budget),
          columns_(std::min(config.bound / tuning::kColumnQuotient, tuning::kMaxColumnFilters)),
          bands_{Band(config.bound, schedule_.max_rows(), with_bitmap_, &columns_),
                 Band(config.bound, schedule_.max_rows(), with_bitmap_, &columns_)},
          later_(schedule_, kSliceRows),
          tile_closed_(padded_counters_ / config.tile_counters + 1, 0),
          tiles_(static_cast<std::size_t>(config.threads)),
          first_slice_(first_slices()),
          shares_(work_share()),
          pipeline_(band_tasks(), config.text_slots),
          writer_(
              [this, &sink](std::string_view text) {
                  checkpoint(Checkpoint::kWrite);
                  return sink(text);
              },
              static_cast<std::size_t>(first_slice_.back()), static_cast<std::size_t>(config.text_slots),
              {[this](std::size_t slices) { written(static_cast<int>(slices)); },
               [this](std::exception_ptr e) { pipeline_.stop(std::move(e)); }}) {}

    CensusResult execute() {
        int threads = 0;
        try {
            threads = pipeline_.run(*this, config_.threads);
        } catch (...) {
            writer_.abort();
            writer_.finish();
            throw;
        }
        const bool complete = writer_.finish();
        if (writer_.error()) std::rethrow_exception(writer_.error());
        if (complete && shares_) {  // every task is done: the last report, which none can skip
            const std::lock_guard lock(progress_mutex_);
            hooks_.on_progress(shares_->done(live_done_.load(), tasks_done_.load()));
        }
        return {complete, lines_.load(), threads};
    }

private:
    struct TileSpan {
        std::uint32_t first;  // index of the band's first tile on the fixed grid
        int count;
    };

    void checkpoint(Checkpoint where) const {
        if (hooks_.checkpoint) hooks_.checkpoint(where);
    }

    int slice_count(int b) const { return ceil_div(schedule_.rows(b), kSliceRows); }
    // Per band, its first slice's place in the sequence of all bands' slices; then their number.
    std::vector<int> first_slices() const {
        std::vector<int> first{0};
        for (int b = 0; b < schedule_.count(); ++b) first.push_back(first.back() + slice_count(b));
        return first;
    }

    // The tiles [first, end) of the grid outside which no key can reach the threshold; first ==
    // end if none can.
    TileSpan reachable_tiles() const {
        const std::uint32_t grid = padded_counters_ / config_.tile_counters + 1;
        auto can_reach = [&](std::uint32_t t) {
            const std::uint32_t first = t * config_.tile_counters;
            const std::uint32_t last = std::min(first + config_.tile_counters, table_.size()) - 1;
            return first < table_.size() &&
                   keys_can_reach(shape_.keys, first, last, config_.bound, config_.last_row, config_.threshold);
        };
        std::uint32_t first = 0;
        while (first < grid && !can_reach(first)) ++first;
        std::uint32_t end = grid;
        while (end > first && !can_reach(end - 1)) --end;
        return {first, static_cast<int>(end - first)};
    }

    // Keys of band b run from (first row)/bound up to (last row)/1, cut to the reachable tiles. Both
    // ends rise with b, so a tile that band b - 1 did not cover was covered by no earlier band either.
    TileSpan tile_span(int b) const {
        const std::uint32_t lowest = shape_.keys.index(schedule_.first_row(b), config_.bound);
        const std::uint32_t highest = shape_.keys.index(schedule_.first_row(b) + schedule_.rows(b) - 1, 1);
        const std::uint32_t reachable_end = reachable_.first + static_cast<std::uint32_t>(reachable_.count);
        const std::uint32_t first = std::clamp(lowest / config_.tile_counters, reachable_.first, reachable_end);
        const std::uint32_t end = std::min(highest / config_.tile_counters + 1, reachable_end);
        return {first, static_cast<int>(std::max(end, first) - first)};
    }

    // The weights of the progress reported, when it is asked for: each band's rows and the keys of its tiles.
    std::optional<WorkShare> work_share() const {
        if (!hooks_.on_progress) return std::nullopt;
        std::vector<WorkShare::Band> bands;
        for (int b = 0; b < schedule_.count(); ++b) {
            const TileSpan span = tile_span(b);
            const std::uint32_t first = span.first * config_.tile_counters;
            const std::uint32_t end = std::min(
                padded_counters_, (span.first + static_cast<std::uint32_t>(span.count)) * config_.tile_counters);
            bands.push_back(
                {schedule_.first_row(b), schedule_.rows(b), first, std::max(first, end), span.count + slice_count(b)});
        }
        return WorkShare(config_.bound, config_.threshold, shape_.keys.base(), std::move(bands));
    }

    // Tells the share of the work done, once one more task is done, with `live_pairs` more. One
    // report at a time: one that would come while another is under way is left out, as the next
    // one tells more.
    void report_progress(double live_pairs) {
        if (live_pairs > 0) live_done_.fetch_add(live_pairs, std::memory_order_relaxed);
        tasks_done_.fetch_add(1, std::memory_order_relaxed);
        const std::unique_lock lock(progress_mutex_, std::try_to_lock);
        if (lock) {
            hooks_.on_progress(
                shares_->done(live_done_.load(std::memory_order_relaxed), tasks_done_.load(std::memory_order_relaxed)));
        }
    }

    std::vector<TaskPipeline::BandTasks> band_tasks() const {
        std::vector<TaskPipeline::BandTasks> tasks;
        for (int b = 0; b < schedule_.count(); ++b) {
            const TileSpan span = tile_span(b);
            tasks.push_back({span.first, span.count, slice_count(b)});
        }
        return tasks;
    }

    // Sets band b up, in the bitmap and filters that band b - 2 no longer uses, and moves the
    // table's window up to it. Only band b - 1 may still be running: band b - 2 is formatted, so
    // its tiles are done, and so are band b - 3's, whose slices were handed out before band b - 2's.
    // So the window runs from band b - 1's first tile to band b's last. Two bands may be set up at
    // once (by the threads that finish their last slices).
    void prepare(int b) override {
        const std::uint32_t first = tile_span(std::max(b - 1, 0)).first * config_.tile_counters;
        const TileSpan span = tile_span(b);
        const std::uint32_t end =
            std::min(padded_counters_, (span.first + static_cast<std::uint32_t>(span.count)) * config_.tile_counters);
        {
            std::lock_guard lock(window_mutex_);
            table_.keep_window(first, end);
        }
        bands_[b % 2].reset(schedule_.first_row(b), schedule_.rows(b));
    }

    void run(const TaskPipeline::Task& task, int worker) override {
        checkpoint(Checkpoint::kTask);
        if (task.kind == TaskPipeline::Kind::kTile) {
            // Each worker keeps one Tile (its working counters and lists) for the whole run.
            std::unique_ptr<Tile>& tile = tiles_[static_cast<std::size_t>(worker)];
            if (!tile) tile = std::make_unique<Tile>(config_.tile_counters, config_.reports_held);
            run_tile(task.band, task.index, *tile);
        } else {
            run_format(task.band, task.index);
        }
    }

    void stopping() override { writer_.abort(); }
    bool text_room() const override { return writer_.waiting_bytes() < config_.text_bytes; }
    void before_thread_start(int /*helper*/) override { checkpoint(Checkpoint::kThreadStart); }
    // The writer is a thread beside the workers, and in the dense early bands it is busy for whole
    // bands at a time: so one worker stands aside while it writes, and the run keeps to as many
    // busy threads as it has workers. Sharing a CPU with a worker, the writer fell behind, and
    // the threads waited for room in the ring.
    bool waits_between_tasks(int worker) const override { return worker == config_.threads - 1; }
    void between_tasks(int /*worker*/) override { writer_.wait_while_writing(); }

    // From the writer's thread: the first `slices` slices are written. Their text has left the
    // writer's count of text waiting, so the room the pipeline sees grows only before this.
    void written(int slices) {
        pipeline_.slices_written(slices);
        for (; band_written_ < schedule_.count() && first_slice_[static_cast<std::size_t>(band_written_) + 1] <= slices;
             ++band_written_) {
            if (hooks_.on_rows_written) {
                hooks_.on_rows_written(schedule_.first_row(band_written_) + schedule_.rows(band_written_) - 1);
            }
        }
    }

    void run_tile(int b, int index, Tile& tile) {
        const std::uint32_t t = tile_span(b).first + static_cast<std::uint32_t>(index);
        const std::uint32_t first = t * config_.tile_counters;
        const std::uint32_t n = std::min(config_.tile_counters, padded_counters_ - first);
        if (tile_closed_[t] == 0) {
            tile_closed_[t] = tile.run(shape_, first, n, bands_[b % 2], table_, later_) ? 1 : 0;
        }
        if (shares_) report_progress(shares_->tile(b, first, first + n));
    }

    void run_format(int b, int s) {
        Band& band = bands_[b % 2];
        const int r_begin = s * kSliceRows;
        const int r_end = std::min(schedule_.rows(b), r_begin + kSliceRows);
        std::vector<LateReports::Held> held = later_.take(b, s);
        const int sequence = first_slice_[static_cast<std::size_t>(b)] + s;
        const auto slice = static_cast<std::size_t>(sequence);
        TextBuffer& out = writer_.slot(slice);
        out.clear();
        std::size_t lines = 0;
        if (band.has_bitmap()) {
            for (const LateReports::Held h : held) {
                band.mark_report(r_begin + LateReports::row_in_block(h), LateReports::j_of(h));
            }
            lines =
                config_.count_only ? count_reports(band, r_begin, r_end) : format_reports(band, r_begin, r_end, out);
        } else {
            // The reports come from many tiles and closings; ascending order is enumeration order.
            lines = held.size();
            if (!config_.count_only) {
                std::sort(held.begin(), held.end());
                format_held(band.first_row() + r_begin, held, out);
            }
        }
        lines_.fetch_add(lines, std::memory_order_relaxed);
        writer_.publish(slice);
        if (shares_) report_progress(0);
    }

    const EngineConfig& config_;
    const CensusHooks& hooks_;
    const TileShape shape_;
    const BandSchedule schedule_;
    TallyTable& table_;
    std::mutex window_mutex_;              // for table_.keep_window
    const std::uint32_t padded_counters_;  // the table's size rounded up to even, as tiles see it
    const TileSpan reachable_;             // reachable_tiles()
    const bool with_bitmap_;
    ColumnFilters columns_;                     // shared by the bands
    Band bands_[2];                             // band b uses bands_[b % 2]
    LateReports later_;                         // blocks of kSliceRows rows
    std::vector<std::uint8_t> tile_closed_;     // per tile: 1 once all its counters are closed
    std::vector<std::unique_ptr<Tile>> tiles_;  // per worker, made by the worker on its first tile
    std::atomic<std::uint64_t> lines_{0};
    const std::vector<int> first_slice_;     // first_slices()
    const std::optional<WorkShare> shares_;  // work_share(): only when the progress is asked for
    std::atomic<double> live_done_{0};       // the live pairs of the tile tasks done
    std::atomic<long long> tasks_done_{0};   // the tasks done, tile and format
    std::mutex progress_mutex_;              // held while the progress is reported
    int band_written_ = 0;                   // the first band not all written, on the writer's thread
    TaskPipeline pipeline_;
    OrderedWriter writer_;  // last: its thread may still be writing while the rest is destroyed
};

}  // namespace

CensusResult run_census(const EngineConfig& config, TallyTable& table, const Sink& sink, const CensusHooks& hooks) {
    validate(config);
    if (table.size() != KeySpace(config.bound).size()) {
        throw std::invalid_argument("census: table does not match the bound");
    }
    if (config.last_row == 0) return {true, 0, 0};
    std::unique_ptr<CensusRun> run;
    try {
        run = std::make_unique<CensusRun>(config, table, sink, hooks);
    } catch (const std::system_error& e) {
        throw std::runtime_error(std::string("cannot start the writer thread: ") + e.what());
    }
    return run->execute();
}

CensusResult run_census(const CensusConfig& config, const Sink& sink, const CensusHooks& hooks) {
    EngineConfig engine;
    static_cast<CensusConfig&>(engine) = config;
    engine.tile_counters = tile_counters_for_reported_l2(sysconf(_SC_LEVEL2_CACHE_SIZE));
    validate(engine);  // before the table is had, so that a bad bound never sizes one
    TallyTable A(KeySpace(config.bound).size());
    const CensusResult result = run_census(
        engine, A,
        [&](std::string_view text) {
            add_work(Work::kTextBytes, text.size());
            return sink(text);
        },
        hooks);
    add_work(Work::kTextLines, result.lines);
    return result;
}

}  // namespace census
