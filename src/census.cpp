// The census driver: one ordered sequence of tasks, taken by all threads, with no barrier.
//
// Band b has tile tasks T(b, t) and format tasks F(b, s). They are handed out in the order
// T(0) T(1) F(0) T(2) F(1) T(3) F(2) ... : the text of band b is formatted while band b + 1 is
// tallied, and written while band b + 2 is. F(b) moves ahead of its place, into T(b + 1), as soon
// as all of T(b) are done, since T(b + 2) waits for it. Each task waits only for tasks handed out
// before it:
//   T(b, t) for T(b - 1, t), the same counters one band earlier;
//   T(b) for all of F(b - 2), which clears the bitmap that band b reuses; the task that finishes
//   F(b - 2) sets band b up (bands 0 and 1 are set up first);
//   F(b, s) for all of T(b), and for the writer to give back band b - 2's page.
// So there is no deadlock, and a thread waits only where the work itself is out of order.
//
// A tile that closes its keys may find a report in a later band b; F(b, s) marks it before
// formatting. Every such report is found by T(c, t) with c < b and t in band b's tiles (its key
// is one of band b's, and so of every band's between), and T(b, t) waits for T(b - 1, t) and so
// for T(c, t): when all of T(b) are done, so is every task that could add a report to band b.
#include "census.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <condition_variable>
#include <latch>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "band.hpp"
#include "band_schedule.hpp"
#include "quotient_key.hpp"
#include "report_text.hpp"
#include "tile.hpp"

namespace census {

namespace {

// Rows per formatting task: enough text per task (about 50 KB in the densest rows) to amortise
// handing it out, small enough that a band splits into many more tasks than threads.
constexpr int kSliceRows = 16;

void validate(const CensusConfig& c, const TallyTable& table) {
    auto fail = [](const std::string& what) { throw std::invalid_argument("census: " + what); };
    if (c.bound < 1 || c.bound > kMaxBound) fail("bound out of range");
    if (c.threshold < 1 || c.threshold > TallyTable::kMaxCount) fail("threshold out of range");
    if (c.last_row < 0 || c.last_row > c.bound) fail("last row out of range");
    if (c.threads < 1) fail("thread count must be positive");
    if (c.tile_counters < 2 || c.tile_counters % 2 != 0) fail("tile size must be even and positive");
    if (c.band_rows < 1) fail("band size must be positive");
    if (table.size() != KeySpace(c.bound).size()) fail("table does not match the bound");
}

class CensusRun {
public:
    CensusRun(const CensusConfig& config, TallyTable& table, const Sink& sink)
        : config_(config),
          shape_{config.bound, config.threshold, config.last_row, KeySpace(config.bound)},
          schedule_(config.band_rows, config.bound, config.last_row),
          table_(table),
          padded_counters_((table.size() + 1) / 2 * 2),
          bands_{Band(config.bound, schedule_.max_rows(), schedule_.rows(0)),
                 Band(config.bound, schedule_.max_rows(), schedule_.count() > 1 ? schedule_.rows(1) : 0)},
          band_count_(schedule_.count()),
          later_(schedule_, kSliceRows),
          tile_done_(padded_counters_ / config.tile_counters + 1),
          tile_closed_(tile_done_.size(), 0),
          writer_(sink, band_count_, static_cast<std::size_t>((schedule_.max_rows() + kSliceRows - 1) / kSliceRows)) {
        for (auto& done : tile_done_) done.store(-1, std::memory_order_relaxed);
        for (int b = 0; b < band_count_; ++b) {
            segments_.push_back({Kind::kTiles, b, tile_span(b).count});
            if (b > 0) segments_.push_back({Kind::kFormat, b - 1, slice_count(b - 1)});
        }
        if (band_count_ > 0) segments_.push_back({Kind::kFormat, band_count_ - 1, slice_count(band_count_ - 1)});
        for (int b = 0; b < std::min(2, band_count_); ++b) prepare(b);
    }

    void work(Tile& tile) {
        Task task;
        while (next_task(task)) {
            if (task.kind == Kind::kTiles) {
                run_tile(task.band, task.index, tile);
            } else {
                run_format(task.band, task.index);
            }
        }
    }

    // Ends the census before any worker has started (a thread could not be created).
    void abandon() { stopped_.store(true); }
    bool stopped() const { return stopped_.load(); }
    bool finish() { return writer_.finish(); }

private:
    enum class Kind { kTiles, kFormat };
    struct Segment {
        Kind kind;
        int band;
        int count;
    };
    struct Task {
        Kind kind = Kind::kTiles;
        int band = 0;
        int index = 0;
    };
    struct TileSpan {
        std::uint32_t first;  // index of the band's first tile on the fixed grid
        int count;
    };

    int slice_count(int b) const { return (schedule_.rows(b) + kSliceRows - 1) / kSliceRows; }

    // Keys of band b run from (first row)/bound up to (last row)/1. Both ends rise with b, so a
    // tile that band b - 1 did not cover was covered by no earlier band either.
    TileSpan tile_span(int b) const {
        const std::uint32_t lowest = shape_.keys.index(schedule_.first_row(b), config_.bound);
        const std::uint32_t highest = shape_.keys.index(schedule_.first_row(b) + schedule_.rows(b) - 1, 1);
        const std::uint32_t first = lowest / config_.tile_counters;
        return {first, static_cast<int>(highest / config_.tile_counters - first + 1)};
    }

    // Tiles are handed out from the lowest keys up: those have the most pairs per counter, so the
    // heavy tiles start first and the light ones fill in at the end of the band.
    bool next_task(Task& task) {
        std::unique_lock lock(mutex_);
        for (;;) {
            if (stopped_.load() || writer_.failed()) {
                stopped_.store(true);
                return false;
            }
            // A band whose tiles are all done is formatted at once, ahead of its place in the
            // order: the band after next reuses its bitmap, and cannot start before.
            if (format_ready()) {
                task = next_format_task();
                return true;
            }
            if (segment_ == segments_.size()) {
                stopped_.store(true);
                return false;
            }
            const Segment& seg = segments_[segment_];
            if (seg.kind == Kind::kFormat) {
                if (format_band_ > seg.band) {  // all handed out ahead of their place
                    ++segment_;
                    continue;
                }
                task = next_format_task();  // of seg.band: the bands before it are all handed out
                return true;
            }
            if (next_index_ == seg.count) {
                ++segment_;
                next_index_ = 0;
                continue;
            }
            if (next_index_ == 0 && prepared_[seg.band % 2] < seg.band) {
                // Band b is set up by the task that finishes F(b - 2), as it reuses that band's
                // bitmap and filters; meanwhile a band's text may become ready to format.
                const int band = seg.band;
                wait(lock, [&] { return prepared_[band % 2] >= band || format_ready(); });
                continue;
            }
            task = {seg.kind, seg.band, next_index_++};
            return true;
        }
    }

    // Band format_band_ is set up (so its tile count is its own), and all its tiles are done.
    bool format_ready() const {
        return format_band_ < band_count_ && prepared_[format_band_ % 2] == format_band_ &&
               tiles_left_[format_band_ % 2].load() == 0;
    }

    // Sets band b up, in the bitmap and filters that band b - 2 no longer uses, outside the lock:
    // setting up a band's rows takes a millisecond or two, which the other threads need not wait.
    void prepare(int b) {
        const int parity = b % 2;
        bands_[parity].reset(schedule_.first_row(b), schedule_.rows(b));
        tiles_left_[parity].store(tile_span(b).count);
        formats_left_[parity].store(slice_count(b));
        std::lock_guard lock(mutex_);
        prepared_[parity] = b;
    }

    // The next format task, of band format_band_, which moves on after the band's last slice.
    Task next_format_task() {
        const Task task{Kind::kFormat, format_band_, next_slice_++};
        if (next_slice_ == slice_count(format_band_)) {
            ++format_band_;
            next_slice_ = 0;
        }
        return task;
    }

    void run_tile(int b, int index, Tile& tile) {
        const TileSpan span = tile_span(b);
        const std::uint32_t t = span.first + static_cast<std::uint32_t>(index);
        const TileSpan before = b > 0 ? tile_span(b - 1) : TileSpan{0, 0};
        const bool covered_before = t >= before.first && t < before.first + static_cast<std::uint32_t>(before.count);
        if (covered_before && tile_done_[t].load(std::memory_order_acquire) < b - 1) {
            std::unique_lock lock(mutex_);
            wait(lock, [&] { return tile_done_[t].load() >= b - 1; });
        }
        const std::uint32_t first = t * config_.tile_counters;
        const std::uint32_t n = std::min(config_.tile_counters, padded_counters_ - first);
        if (tile_closed_[t] == 0) tile_closed_[t] = tile.run(shape_, first, n, bands_[b % 2], table_, later_) ? 1 : 0;
        tile_done_[t].store(b, std::memory_order_release);
        tiles_left_[b % 2].fetch_sub(1);
        notify();
    }

    void run_format(int b, int s) {
        const int parity = b % 2;
        if (tiles_left_[parity].load() != 0) {
            std::unique_lock lock(mutex_);
            wait(lock, [&] { return tiles_left_[parity].load() == 0; });
        }
        OrderedWriter::Page& page = writer_.page(b);
        TextBuffer& out = page[static_cast<std::size_t>(s)];
        out.clear();
        const int r_begin = s * kSliceRows;
        later_.mark(bands_[parity], s);
        format_reports(bands_[parity], r_begin, std::min(schedule_.rows(b), r_begin + kSliceRows), out);
        if (formats_left_[parity].fetch_sub(1) == 1) {
            writer_.publish(b, static_cast<std::size_t>(slice_count(b)));
            if (b + 2 < band_count_) prepare(b + 2);
            notify();
        }
    }

    // Waiting for another task: the waiter counts itself before testing, and a finishing task
    // changes its state before looking for waiters, so no wake-up is lost (both sequentially
    // consistent), and a task that finishes with no one waiting takes no lock.
    template <class Ready>
    void wait(std::unique_lock<std::mutex>& lock, Ready ready) {
        waiters_.fetch_add(1);
        changed_.wait(lock, ready);
        waiters_.fetch_sub(1);
    }
    void notify() {
        if (waiters_.load() == 0) return;
        { std::lock_guard lock(mutex_); }
        changed_.notify_all();
    }

    const CensusConfig config_;
    const TileShape shape_;
    const BandSchedule schedule_;
    TallyTable& table_;
    const std::uint32_t padded_counters_;  // the table's size rounded up to even, as tiles see it
    Band bands_[2];                        // band b uses bands_[b % 2]
    const int band_count_;
    LateReports later_;
    std::vector<std::atomic<int>> tile_done_;  // per tile: the last band that has run it, or -1
    std::vector<std::uint8_t> tile_closed_;    // per tile: 1 once all its counters are closed (ordered by tile_done_)
    std::atomic<int> tiles_left_[2] = {0, 0};
    std::atomic<int> formats_left_[2] = {0, 0};
    std::vector<Segment> segments_;
    std::size_t segment_ = 0;  // the sequence's position: segment, then index in a tile segment
    int next_index_ = 0;
    int format_band_ = 0;  // the first band whose format tasks are not all handed out, and the next
    int next_slice_ = 0;   // slice of it: format tasks are handed out in order, some ahead of their place
    // The band set up in bands_[p], one with b % 2 == p. The bands of one parity are set up in
    // order, but not all bands: F(b - 1) may finish, and set band b + 1 up, before F(b - 2) has
    // set band b up.
    int prepared_[2] = {-2, -1};
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::atomic<int> waiters_{0};
    OrderedWriter writer_;  // last: its thread may still be writing while the rest is destroyed
};

}  // namespace

std::uint32_t tile_counters_for_l2(long l2_bytes) {
    // L2 over 2 bytes a counter (1.5 used), rounded down to a power of two; 256 KiB of L2 when
    // unknown. On the full census with a 1 MiB L2, 2^19 counters beat 2^18 by 2% of the CPU time and
    // 2^20 (past L2) by 10%.
    const long bytes = l2_bytes > 0 ? l2_bytes : 256L * 1024;
    const auto counters = static_cast<std::uint32_t>(bytes / 2);
    return std::max<std::uint32_t>(2, std::bit_floor(counters));
}

bool run_census(const CensusConfig& config, TallyTable& table, const Sink& sink) {
    validate(config, table);
    if (config.last_row == 0) return true;

    std::unique_ptr<CensusRun> run;
    try {
        run = std::make_unique<CensusRun>(config, table, sink);
    } catch (const std::system_error& e) {
        throw std::runtime_error(std::string("cannot start the writer thread: ") + e.what());
    }
    std::vector<std::unique_ptr<Tile>> tiles;
    tiles.reserve(static_cast<std::size_t>(config.threads));
    for (int t = 0; t < config.threads; ++t) tiles.push_back(std::make_unique<Tile>(config.tile_counters));

    // Every thread waits at `start` until all exist, so a failure to create one stops the others
    // before any of them has touched the table.
    std::latch start(1);
    std::vector<std::jthread> threads;
    try {
        for (int t = 0; t < config.threads; ++t) {
            threads.emplace_back([&, t] {
                start.wait();
                if (!run->stopped()) run->work(*tiles[static_cast<std::size_t>(t)]);
            });
        }
    } catch (const std::system_error& e) {
        run->abandon();
        start.count_down();
        threads.clear();
        throw std::runtime_error(std::string("cannot start the worker threads: ") + e.what());
    }
    start.count_down();
    threads.clear();  // joins
    return run->finish();
}

}  // namespace census
