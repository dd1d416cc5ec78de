// The census run: the plan's tasks (census_plan.hpp) behind TaskPipeline, on the storage the run
// owns (the table's window, two bands, the held reports, the tiles' storage) and the writer; a
// format task's text is made by format_slice (slice_text.hpp).
//
// A tile that closes its keys may find a report in a later band b; F(b, s) takes it before
// formatting. Every such report is found by T(c, t) with c < b and t in band b's tiles (its key
// is one of band b's, and so of every band's between), and T(b, t) waits for T(b - 1, t) and so
// for T(c, t): when all of T(b) are done, so is every task that could add a report to band b.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <climits>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "band.hpp"
#include "ceil_div.hpp"
#include "census_plan.hpp"
#include "engine_config.hpp"
#include "held_reports.hpp"
#include "ordered_writer.hpp"
#include "quotient_key.hpp"
#include "slice_cut.hpp"
#include "slice_text.hpp"
#include "task_pipeline.hpp"
#include "task_storage.hpp"
#include "text_buffer.hpp"
#include "tile.hpp"
#include "tile_size.hpp"
#include "work_counts.hpp"
#include "work_share.hpp"

namespace census {

namespace {

static_assert(tuning::kHeldBlockRows <= HeldReports::kMaxBlockRows &&
              tuning::kCountedBlockRows <= HeldReports::kMaxBlockRows);

// How the bands' bitmaps are marked: by plain ORs where one worker runs every tile.
Band::Marking marking(const EngineConfig& config) {
    return config.threads == 1 ? Band::Marking::kOneThread : Band::Marking::kThreads;
}

// Per band, a place in the sequence of slices that none reaches.
std::vector<std::atomic<int>> unknown_ends(int bands) {
    std::vector<std::atomic<int>> ends(static_cast<std::size_t>(bands));
    for (std::atomic<int>& end : ends) end.store(INT_MAX, std::memory_order_relaxed);
    return ends;
}

// Decimal digits of n > 0.
std::size_t digits(int n) {
    std::size_t count = 1;
    for (; n >= 10; n /= 10) ++count;
    return count;
}

void validate(const EngineConfig& c) {
    auto fail = [](const std::string& what) { throw std::invalid_argument("census: " + what); };
    if (c.bound < 1 || c.bound > kMaxBound) fail("bound out of range");
    if (c.threshold < 1 || c.threshold > TallyTable::kMaxCount) fail("threshold out of range");
    if (c.last_row < 0 || c.last_row > c.bound) fail("last row out of range");
    if (c.threads < 1) fail("thread count must be positive");
    if (c.tile_counters < 2 || c.tile_counters % 2 != 0) fail("tile size must be even and positive");
    if (c.band_rows < 1) fail("band size must be positive");
    if (c.text_slots < 1) fail("text slot count must be positive");
    if (c.slice_bytes < 1) fail("slice size must be positive");
    if (c.reports_held < 1) fail("reports held must be positive");
    // The keys are quotients rounded to nearest (float_guard.hpp); the workers inherit the
    // caller's rounding mode.
    if (std::fegetround() != FE_TONEAREST) fail("float rounding must be to nearest");
}

class CensusRun final : public TaskPipeline::Tasks {
public:
    CensusRun(const EngineConfig& config, TallyTable& table, const Sink& sink, const CensusHooks& hooks)
        : config_(config),
          hooks_(hooks),
          domain_{config.bound, config.threshold, config.last_row, KeySpace(config.bound)},
          plan_(config, domain_.keys),
          table_(table),
          columns_(std::min(config.bound / tuning::kColumnQuotient, tuning::kMaxColumnFilters)),
          bands_{Band(config.bound, plan_.schedule().max_rows(), plan_.with_bitmap(), &columns_, marking(config)),
                 Band(config.bound, plan_.schedule().max_rows(), plan_.with_bitmap(), &columns_, marking(config))},
          held_(plan_.schedule(), plan_.held_block_rows(), config.count_only && !plan_.with_bitmap()),
          tiles_([&config] { return std::make_unique<Tile>(config.tile_counters, config.reports_held); }),
          sort_room_([] { return std::make_unique<std::vector<HeldReports::Held>>(); }),
          row_reports_(plan_.with_bitmap() && !config.count_only ? static_cast<std::size_t>(config.threads) : 0,
                       std::vector<std::uint32_t>(2 * static_cast<std::size_t>(plan_.schedule().max_rows()), 0)),
          slices_(static_cast<std::size_t>(plan_.schedule().count())),
          band_end_(unknown_ends(plan_.schedule().count())),
          shares_(work_share()),
          pipeline_(plan_.band_tasks(), config.text_slots, config.text_bytes),
          writer_(
              [this, &sink](std::span<const std::string_view> pieces) {
                  checkpoint(Checkpoint::kWrite);
                  return sink(pieces);
              },
              static_cast<std::size_t>(config.text_slots),
              {[this](std::size_t slices) { written(static_cast<int>(slices)); },
               [this](std::exception_ptr e) { pipeline_.stop(std::move(e)); }}) {}

    CensusResult execute() {
        int threads = 0;
        try {
            threads = pipeline_.run(*this, config_.threads);
        } catch (...) {
            writer_.abort();
            writer_.finish(0);
            throw;
        }
        const bool complete = writer_.finish(static_cast<std::size_t>(slice_count_.load()));
        if (writer_.error()) std::rethrow_exception(writer_.error());
        if (complete && shares_) {  // every task is done: the last report, which none can skip
            const std::lock_guard lock(progress_mutex_);
            hooks_.on_progress(std::min(share_done_.load(), 1.0));
        }
        return {complete, lines_.load(), threads};
    }

private:
    void checkpoint(Checkpoint where) const {
        if (hooks_.checkpoint) hooks_.checkpoint(where);
    }

    // The weights of the progress reported, when it is asked for.
    std::optional<WorkShare> work_share() const {
        if (!hooks_.on_progress) return std::nullopt;
        return WorkShare::of(plan_, config_);
    }

    // Tells the share of the work done, once one more task is done, its `share` added. One report
    // at a time: one that would come while another is under way is left out, as the next one
    // tells more.
    void report_progress(double share) {
        share_done_.fetch_add(share, std::memory_order_relaxed);
        const std::unique_lock lock(progress_mutex_, std::try_to_lock);
        if (lock) hooks_.on_progress(std::min(share_done_.load(std::memory_order_relaxed), 1.0));
    }

    // Sets band b up, in the bitmap and filters that band b - 2 no longer uses, and moves the
    // table's window up to it. Only band b - 1 may still be running: band b - 2 is formatted, so
    // its tiles are done, and so are band b - 3's, whose slices were handed out before band b - 2's.
    // Two bands may be set up at once (by the threads that finish their last slices).
    void prepare(int b) override {
        const CensusPlan::Window window = plan_.window(b);
        {
            std::lock_guard lock(window_mutex_);
            table_.keep_window(window.first, window.end);
        }
        bands_[b % 2].reset(plan_.schedule().first_row(b), plan_.schedule().rows(b));
    }

    // Band b's cut into slices, once its tiles are done: each row's reports (those the tiles marked
    // and counted, per worker, and those held for the band, marked in now), or each held block's,
    // give an estimate of its text, the most its lines can take.
    std::vector<std::size_t> cut(int b) override {
        Band& band = bands_[b % 2];
        const int rows = band.rows();
        const std::size_t line_bytes = digits(band.first_row() + rows - 1) + digits(config_.bound) + 2;
        const int unit_rows = band.has_bitmap() ? 1 : held_.block_rows(b);
        std::vector<std::size_t> unit_bytes(static_cast<std::size_t>(ceil_div(rows, unit_rows)), 0);
        if (band.has_bitmap()) {
            const std::size_t half =
                static_cast<std::size_t>(b % 2) * static_cast<std::size_t>(plan_.schedule().max_rows());
            for (std::vector<std::uint32_t>& counts : row_reports_) {
                for (std::size_t r = 0; r < unit_bytes.size(); ++r) {
                    unit_bytes[r] += counts[half + r] * line_bytes;
                    counts[half + r] = 0;
                }
            }
            for (int k = 0; k < held_.blocks(b); ++k) {
                const int r_first = k * held_.block_rows(b);
                for (const HeldReports::Held h : held_.take(b, k)) {
                    const int r = r_first + HeldReports::row_in_block(h);
                    band.mark_report(r, HeldReports::j_of(h));
                    unit_bytes[static_cast<std::size_t>(r)] += line_bytes;
                }
            }
        } else if (!held_.only_counted()) {
            for (int k = 0; k < held_.blocks(b); ++k) {
                unit_bytes[static_cast<std::size_t>(k)] = held_.size(b, k) * line_bytes;
            }
        }
        if (config_.count_only) std::fill(unit_bytes.begin(), unit_bytes.end(), 0);
        SliceCut slices = cut_slices(unit_bytes, config_.slice_bytes);
        for (int& end : slices.ends) end = std::min(end * unit_rows, rows);
        slice_count_.fetch_add(static_cast<int>(slices.ends.size()), std::memory_order_relaxed);
        slices_[static_cast<std::size_t>(b)] = std::move(slices.ends);
        return std::move(slices.bytes);
    }

    bool run(const TaskPipeline::Task& task, int worker) override {
        checkpoint(Checkpoint::kTask);
        if (task.kind == TaskPipeline::Kind::kFormat) {
            run_format(task);
            return false;
        }
        return run_tile(task.band, task.index, worker, *tiles_.take());
    }

    void stopping() override { writer_.abort(); }
    void before_thread_start(int /*helper*/) override { checkpoint(Checkpoint::kThreadStart); }
    // The writer is a thread beside the workers, and in the dense early bands it is busy for whole
    // bands at a time: so one worker stands aside while it writes, and the run keeps to as many
    // busy threads as it has workers. Sharing a CPU with a worker, the writer fell behind, and
    // the threads waited for room in the ring.
    bool pauses_between_tasks(int worker) const override { return worker == config_.threads - 1; }
    void pause(int /*worker*/) override { writer_.wait_while_writing(); }

    // From the writer's thread: the first `slices` slices are written, and their slots free.
    void written(int slices) {
        pipeline_.slots_released(slices);
        const BandSchedule& schedule = plan_.schedule();
        for (; band_written_ < schedule.count() &&
               band_end_[static_cast<std::size_t>(band_written_)].load(std::memory_order_relaxed) <= slices;
             ++band_written_) {
            if (hooks_.on_rows_written) {
                hooks_.on_rows_written(schedule.first_row(band_written_) + schedule.rows(band_written_) - 1);
            }
        }
    }

    // A retired tile's task, done without running: its share of the progress, to the next report.
    void skipped(const TaskPipeline::Task& task) override {
        if (shares_) share_done_.fetch_add(shares_->tile(task.band, task.index), std::memory_order_relaxed);
    }

    // True when the tile is closed: no later band's task would change it (TaskPipeline retires it).
    bool run_tile(int b, int index, int worker, Tile& tile) {
        const CensusPlan::Counters counters = plan_.tile_counters(plan_.tile(b, index));
        // The worker's count of reports per row, for band b's cut, in its half for b's parity.
        std::uint32_t* row_reports = nullptr;
        if (!row_reports_.empty()) {
            row_reports = row_reports_[static_cast<std::size_t>(worker)].data() +
                          static_cast<std::size_t>(b % 2) * static_cast<std::size_t>(plan_.schedule().max_rows());
        }
        const bool closed =
            tile.run(domain_, counters.first, counters.count, bands_[b % 2], table_, held_, row_reports);
        if (shares_) report_progress(shares_->tile(b, index));
        return closed;
    }

    void run_format(const TaskPipeline::Task& task) {
        const std::vector<int>& ends = slices_[static_cast<std::size_t>(task.band)];
        const auto s = static_cast<std::size_t>(task.index);
        const int r_begin = s == 0 ? 0 : ends[s - 1];
        const auto slice = static_cast<std::size_t>(task.sequence);
        TextBuffer& out = writer_.slot(slice);
        out.clear();
        const std::size_t lines = format_slice(bands_[task.band % 2], task.band, r_begin, ends[s], held_,
                                               *sort_room_.take(), config_.count_only, out);
        lines_.fetch_add(lines, std::memory_order_relaxed);
        // The band's slices end after its last one; the writer reads it once it has written it.
        if (s + 1 == ends.size()) {
            band_end_[static_cast<std::size_t>(task.band)].store(task.sequence + 1, std::memory_order_relaxed);
        }
        writer_.publish(slice);
        if (shares_) report_progress(shares_->format(task.band, static_cast<int>(ends.size())));
    }

    const EngineConfig& config_;
    const CensusHooks& hooks_;
    const CensusDomain domain_;
    const CensusPlan plan_;
    TallyTable& table_;
    std::mutex window_mutex_;  // for table_.keep_window
    ColumnFilters columns_;    // shared by the bands
    Band bands_[2];            // band b uses bands_[b % 2]
    HeldReports held_;         // blocks of a slice's rows
    TaskStorage<Tile> tiles_;
    TaskStorage<std::vector<HeldReports::Held>> sort_room_;  // for sorting the held reports
    // Per worker, reports per row of the two bands in flight (band b's in half b % 2), where the
    // band has a bitmap and text: what the tiles marked, for the band's cut.
    std::vector<std::vector<std::uint32_t>> row_reports_;
    std::vector<std::vector<int>> slices_;  // per band, once cut: each slice's end row
    // Per band, the place in the sequence after its last slice, once that is formatted.
    std::vector<std::atomic<int>> band_end_;
    std::atomic<int> slice_count_{0};  // of the bands cut
    std::atomic<std::uint64_t> lines_{0};
    const std::optional<WorkShare> shares_;  // work_share(): only when the progress is asked for
    std::atomic<double> share_done_{0};      // the shares of the tasks done
    std::mutex progress_mutex_;              // held while the progress is reported
    int band_written_ = 0;                   // the first band not all written, on the writer's thread
    TaskPipeline pipeline_;
    // Last, so destroyed first: its destructor stops and joins its thread, whose callbacks use the
    // pipeline and the plan, before any other member goes.
    OrderedWriter writer_;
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
    if (!CensusPlan::bitmap_fits(engine)) engine.band_rows = tuning::kHeldBandRows;
    validate(engine);  // before the table is had, so that a bad bound never sizes one
    engine.threads =
        std::min(engine.threads, CensusPlan(engine, KeySpace(config.bound)).most_tasks_at_once(engine.text_slots));
    TallyTable A(KeySpace(config.bound).size());
    const CensusResult result = run_census(
        engine, A,
        [&](std::span<const std::string_view> pieces) {
            for (const std::string_view text : pieces) add_work(Counted::kTextBytes, text.size());
            return sink(pieces);
        },
        hooks);
    add_work(Counted::kTextLines, result.lines);
    return result;
}

}  // namespace census
