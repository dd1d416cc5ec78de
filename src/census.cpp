// The census driver: bands in sequence; within a band, tiles then text slices on all threads.
#include "census.hpp"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <bit>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "band.hpp"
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

// State shared by the worker threads. Between two barrier phases only `next` is written by
// more than one thread; everything else changes in `end_phase`, which runs while all wait.
class CensusRun {
public:
    CensusRun(const CensusConfig& config, TallyTable& table, const Sink& sink)
        : config_(config),
          shape_{config.bound, config.threshold, KeySpace(config.bound)},
          table_(table),
          padded_counters_((table.size() + 1) / 2 * 2),
          band_(config.bound, config.band_rows),
          writer_(sink) {
        const auto slices = static_cast<std::size_t>((config.band_rows + kSliceRows - 1) / kSliceRows);
        for (auto& page : pages_) page.resize(slices);
        start_band(1);
    }

    void work(Tile& tile) {
        for (;;) {
            for (int t; (t = next_.fetch_add(1, std::memory_order_relaxed)) < tasks_;) run_tile(t, tile);
            phase_end_.arrive_and_wait();
            for (int s; (s = next_.fetch_add(1, std::memory_order_relaxed)) < tasks_;) format_slice(s);
            phase_end_.arrive_and_wait();
            if (done_) return;
        }
    }

    // Ends the census early, before any worker has started (a thread could not be created).
    void abandon() { done_ = true; }
    bool done() const { return done_; }

    bool finish() {
        writer_.await_all();
        return !writer_.failed();
    }

private:
    struct EndPhase {
        CensusRun* run;
        void operator()() noexcept { run->end_phase(); }
    };

    void start_band(int first_row) {
        const int rows = std::min(config_.band_rows, config_.last_row - first_row + 1);
        band_.reset(first_row, rows);
        // Keys of the band run from (first row)/bound up to (last row)/1; cut on a fixed grid of tiles.
        const std::uint32_t lowest = shape_.keys.index(first_row, config_.bound);
        const std::uint32_t highest = shape_.keys.index(first_row + rows - 1, 1);
        first_tile_ = lowest / config_.tile_counters;
        tasks_ = static_cast<int>(highest / config_.tile_counters - first_tile_ + 1);
        formatting_ = false;
        next_.store(0, std::memory_order_relaxed);
    }

    // Tiles are handed out from the lowest keys up: those have the most pairs per counter, so the
    // heavy tiles start first and the light ones fill in at the end of the band.
    void run_tile(int t, Tile& tile) {
        const std::uint32_t first = (first_tile_ + static_cast<std::uint32_t>(t)) * config_.tile_counters;
        const std::uint32_t n = std::min(config_.tile_counters, padded_counters_ - first);
        tile.run(shape_, first, n, band_, table_);
    }

    void format_slice(int s) {
        TextBuffer& out = pages_[page_][static_cast<std::size_t>(s)];
        out.clear();
        const int r_begin = s * kSliceRows;
        format_reports(band_, r_begin, std::min(band_.rows(), r_begin + kSliceRows), out);
    }

    void end_phase() {
        if (!formatting_) {
            writer_.await_release(pages_[page_]);
            formatting_ = true;
            tasks_ = (band_.rows() + kSliceRows - 1) / kSliceRows;
            next_.store(0, std::memory_order_relaxed);
            return;
        }
        writer_.submit(pages_[page_], static_cast<std::size_t>(tasks_));
        page_ ^= 1;
        const int next_row = band_.first_row() + band_.rows();
        if (next_row > config_.last_row || writer_.failed()) {
            done_ = true;
        } else {
            start_band(next_row);
        }
    }

    const CensusConfig config_;
    const TileShape shape_;
    TallyTable& table_;
    const std::uint32_t padded_counters_;  // the table's size rounded up to even, as tiles see it
    Band band_;
    OrderedWriter::Page pages_[2];
    int page_ = 0;
    std::uint32_t first_tile_ = 0;
    int tasks_ = 0;
    bool formatting_ = false;
    bool done_ = false;
    std::atomic<int> next_{0};
    std::barrier<EndPhase> phase_end_{static_cast<std::ptrdiff_t>(config_.threads), EndPhase{this}};
    OrderedWriter writer_;  // last: its thread may still be writing while the rest is destroyed
};

}  // namespace

std::uint32_t tile_counters_for_l2(long l2_bytes) {
    // Half of L2 over 1.5 bytes a counter, rounded down to a power of two; 256 KiB when unknown.
    const long bytes = l2_bytes > 0 ? l2_bytes : 256 * 1024;
    const auto counters = static_cast<std::uint32_t>(bytes / 3);
    return std::max<std::uint32_t>(2, std::bit_floor(counters));
}

bool run_census(const CensusConfig& config, TallyTable& table, const Sink& sink) {
    validate(config, table);
    if (config.last_row == 0) return true;

    auto run = std::make_unique<CensusRun>(config, table, sink);
    std::vector<std::unique_ptr<Tile>> tiles;
    for (int t = 0; t < config.threads; ++t) tiles.push_back(std::make_unique<Tile>(config.tile_counters));

    // Every thread waits at `start` until all exist, so a failure to create one stops the others
    // before any of them has touched the table.
    std::latch start(1);
    std::vector<std::jthread> threads;
    try {
        for (int t = 0; t < config.threads; ++t) {
            threads.emplace_back([&, t] {
                start.wait();
                if (!run->done()) run->work(*tiles[static_cast<std::size_t>(t)]);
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
