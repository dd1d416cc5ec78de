// census-bench: the engine on the real census, the plain model as its baseline, and the report
// formatter alone, in one run.
//
// Every benchmark checks what it computed: the engine's text is folded into a TextDigest and
// compared with the known line count, byte count and check value of its rows; the model's text is
// compared with the engine's, on its timed rows and on rows that report at a lower threshold; the
// formatter's text with a reference formatting of the same pairs. A mismatch ends that benchmark
// with an error instead of a time.
//
// The engine runs exactly as the program does (tile size from the L2 size, default band size) with
// a sink that only digests, on 1 thread and on every CPU this process may use. Each iteration gets
// a fresh tally table; mapping it and faulting it in are timed (the program pays them too),
// unmapping it is not. The digest runs where the engine calls its sink, as the program's writes
// do, so on many threads the engine can wait for it.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "band.hpp"
#include "census_model.hpp"  // tests/: the plain loop, shared with the tests
#include "cpu_count.hpp"
#include "engine_config.hpp"
#include "known_answers.hpp"  // tests/: the known texts, shared with the tests
#include "quotient_key.hpp"
#include "report_text.hpp"
#include "row_interval.hpp"
#include "tally_loop.hpp"
#include "tally_table.hpp"
#include "text_digest.hpp"  // tests/: the digest kind, shared with the tests
#include "tile_size.hpp"
#include "tuning.hpp"

namespace {

using census_test::TextDigest;

constexpr int kBound = census::kDefaultBound;
constexpr int kThreshold = census::kDefaultThreshold;

// The runs of the engine timed, each checked against the known text of its rows.
constexpr const census_test::KnownText* kTimedRuns[] = {
    &census_test::known_text("rows 1..1000"),
    &census_test::known_text("rows 1..10000"),
    &census_test::known_text("default census"),
};

census::EngineConfig program_config(int bound, int threshold, int last_row, int threads) {
    census::EngineConfig config;
    config.bound = bound;
    config.threshold = threshold;
    config.last_row = last_row;
    config.threads = threads;
    config.tile_counters = census::tile_counters_for_reported_l2(sysconf(_SC_LEVEL2_CACHE_SIZE));
    return config;
}

// Runs the engine with a sink that appends to a string, for the comparisons.
std::string engine_text(const census::EngineConfig& config, census::TallyTable& table) {
    std::string text;
    census::run_census(config, table, [&](std::span<const std::string_view> pieces) {
        for (const std::string_view piece : pieces) text += piece;
        return true;
    });
    return text;
}

std::string hex(std::uint64_t v) {
    char buf[19];
    std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(v));
    return buf;
}

// Counters shared by the census benchmarks: pairs per second of wall time, and wall time per pair
// (per pair and thread for the engine: the cost of one pair on one core).
void report_pairs(benchmark::State& state, double pairs, int threads) {
    using benchmark::Counter;
    state.counters["pairs_per_s"] = Counter(pairs, Counter::kIsIterationInvariantRate);
    state.counters["time_per_pair_thread"] =
        Counter(pairs / threads, Counter::kIsIterationInvariantRate | Counter::kInvert);
}

void BM_Engine(benchmark::State& state) {
    const auto last_row = static_cast<int>(state.range(0));
    const auto threads = static_cast<int>(state.range(1));
    const auto* const timed = std::find_if(std::begin(kTimedRuns), std::end(kTimedRuns),
                                           [&](const census_test::KnownText* k) { return k->last_row == last_row; });
    const census::EngineConfig config = program_config(kBound, kThreshold, last_row, threads);
    const census::KeySpace keys(kBound);
    if (timed == std::end(kTimedRuns)) {
        state.SkipWithError("no known output for these rows");
        return;
    }
    const census_test::KnownText* const known = *timed;

    std::uint64_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        TextDigest digest;
        state.ResumeTiming();
        auto table = std::make_unique<census::TallyTable>(keys.size());
        const bool ok = census::run_census(config, *table, [&](std::span<const std::string_view> pieces) {
                            for (const std::string_view text : pieces) digest.add(text);
                            return true;
                        }).complete;
        state.PauseTiming();
        table.reset();
        if (!ok || digest.lines() != known->lines || digest.bytes() != known->bytes ||
            digest.value() != known->digest) {
            const std::string got = std::to_string(digest.lines()) + " lines, " + std::to_string(digest.bytes()) +
                                    " bytes, digest " + hex(digest.value());
            state.SkipWithError(("wrong output: " + got).c_str());
            break;
        }
        bytes = digest.bytes();
        state.ResumeTiming();
    }
    report_pairs(state, static_cast<double>(last_row) * kBound, threads);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}

// Few rows: repeated for a stable time. Many rows: one run each, or the bench would take an hour.
void engine_short_runs(benchmark::internal::Benchmark* b) {
    b->Args({1000, 1});
    if (census::allowed_cpus() > 1) b->Args({1000, census::allowed_cpus()});
}
void engine_long_runs(benchmark::internal::Benchmark* b) {
    for (const int rows : {10000, kBound}) {
        b->Args({rows, 1});
        if (census::allowed_cpus() > 1) b->Args({rows, census::allowed_cpus()});
    }
}
BENCHMARK(BM_Engine)
    ->Apply(engine_short_runs)
    ->ArgNames({"rows", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK(BM_Engine)
    ->Apply(engine_long_runs)
    ->ArgNames({"rows", "threads"})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Rows of the real census the model runs: its map holds one node per key met (about 1 GB here)
// and it costs about a microsecond a pair, so the rows are kept to a run of half a minute.
constexpr int kModelRows = 300;
// The first rows of the real census at threshold 2 already report (134 lines), so comparing the
// model with the engine there compares lines: at threshold 10 nothing is reported before row 852.
constexpr int kCheckRows = 100;
constexpr int kCheckThreshold = 2;

// Empty when the engine's text for these rows equals `model_text`, else what differs.
std::string compare_with_engine(const std::string& model_text, int threshold, int last_row) {
    census::TallyTable table(census::KeySpace(kBound).size());
    const std::string text = engine_text(program_config(kBound, threshold, last_row, census::allowed_cpus()), table);
    if (text == model_text) return {};
    return "threshold " + std::to_string(threshold) + ", rows 1.." + std::to_string(last_row) + ": engine gives " +
           std::to_string(text.size()) + " bytes, model " + std::to_string(model_text.size());
}

void BM_Model(benchmark::State& state) {
    std::string diff = compare_with_engine(census_test::census_model(kBound, kCheckThreshold, kCheckRows),
                                           kCheckThreshold, kCheckRows);
    if (!diff.empty()) {
        state.SkipWithError(diff.c_str());
        return;
    }
    for (auto _ : state) {
        const std::string text = census_test::census_model(kBound, kThreshold, kModelRows);
        state.PauseTiming();
        diff = compare_with_engine(text, kThreshold, kModelRows);
        if (!diff.empty()) {
            state.SkipWithError(diff.c_str());
            break;
        }
        state.ResumeTiming();
    }
    report_pairs(state, static_cast<double>(kModelRows) * kBound, 1);
}

BENCHMARK(BM_Model)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The formatter on real reports: the marks of two runs of 16 rows of the real census, one in its
// dense early rows and one from its middle, as the engine left them. There a row's reports lie in runs of j,
// about a third of a row's bitmap words hold any near row 10,000 and a fourteenth near row 50,000,
// with four or five reports in a word that holds any.
constexpr int kFormatFirstRows[] = {10001, 50001};
constexpr int kFormatRows = 16;
// The lines of those rows: `fraction-census --rows 50016 | awk '$1 >= 10001 && $1 <= 10016 ||
// $1 >= 50001 && $1 <= 50016' | wc -l`.
constexpr std::size_t kFormatLines = 47406;
// Between two uses the census marks a band's bitmap from other cores and walks a band of tiles,
// and a slice's buffer was last written two bands before: neither is in the formatting core's
// caches. So the bench formats copies of the slices in turn, each copy marked half a ring before
// its use: between the marking and the formatting of a copy, and between two uses of its buffers,
// the other copies pass about 15 MB through the caches, more than the last-level cache of the
// machine measured (8 MiB).
constexpr std::size_t kCopies = 32;

struct RealSlice {
    int first_row;
    std::vector<std::pair<int, std::uint32_t>> marks;  // (r, j), in enumeration order
};

// The reports of the slices from kFormatFirstRows, taken from the engine's text for the rows up to
// the last of them. The text may come cut anywhere, so a line cut by a piece waits for the next.
std::vector<RealSlice> real_slices() {
    std::vector<RealSlice> slices;
    for (const int first : kFormatFirstRows) slices.push_back({first, {}});
    std::string partial;
    const auto take_line = [&](std::string_view line) {
        int i = 0;
        std::uint32_t j = 0;
        const auto space = line.find(' ');
        std::from_chars(line.data(), line.data() + space, i);
        for (RealSlice& slice : slices) {
            if (i < slice.first_row || i >= slice.first_row + kFormatRows) continue;
            std::from_chars(line.data() + space + 1, line.data() + line.size(), j);
            slice.marks.emplace_back(i - slice.first_row, j);
        }
    };
    census::TallyTable table(census::KeySpace(kBound).size());
    const int last_row = kFormatFirstRows[std::size(kFormatFirstRows) - 1] + kFormatRows - 1;
    census::run_census(program_config(kBound, kThreshold, last_row, census::allowed_cpus()), table,
                       [&](std::span<const std::string_view> pieces) {
                           for (std::string_view text : pieces) {
                               for (std::size_t end; (end = text.find('\n')) != std::string_view::npos;) {
                                   if (partial.empty()) {
                                       take_line(text.substr(0, end));
                                   } else {
                                       partial += text.substr(0, end);
                                       take_line(partial);
                                       partial.clear();
                                   }
                                   text.remove_prefix(end + 1);
                               }
                               partial += text;
                           }
                           return true;
                       });
    return slices;
}

// The copies of the slices, each with its own bands and buffers. It lives for the whole bench, so
// every timed use finds its buffers' pages present, as the census's slices do after the first bands.
class FormatRing {
public:
    explicit FormatRing(const std::vector<RealSlice>& slices) : slices_(slices), copies_(kCopies) {
        for (Copy& copy : copies_) {
            for (std::size_t s = 0; s < slices_.size(); ++s) copy.bands.emplace_back(kBound, kFormatRows);
            copy.out.resize(slices_.size());
        }
        for (std::size_t c = 0; c < kCopies / 2; ++c) mark(copies_[c]);
    }

    // Marks the copy half a ring ahead, and empties the buffers of the next copy to use.
    void prepare() {
        mark(copies_[(next_ + kCopies / 2) % kCopies]);
        for (census::TextBuffer& text : copies_[next_].out) text.clear();
    }
    // Formats the next copy (its bitmap is then clear again) and returns its text, slice by slice.
    const std::vector<census::TextBuffer>& format() {
        Copy& copy = copies_[next_];
        next_ = (next_ + 1) % kCopies;
        for (std::size_t s = 0; s < slices_.size(); ++s)
            census::format_reports(copy.bands[s], 0, kFormatRows, copy.out[s]);
        return copy.out;
    }

private:
    struct Copy {
        std::deque<census::Band> bands;  // a Band does not move
        std::vector<census::TextBuffer> out;
    };

    void mark(Copy& copy) {
        for (std::size_t s = 0; s < slices_.size(); ++s) {
            copy.bands[s].reset(slices_[s].first_row, kFormatRows);
            for (const auto& [r, j] : slices_[s].marks) copy.bands[s].mark_report(r, j);
        }
    }

    const std::vector<RealSlice>& slices_;
    std::vector<Copy> copies_;
    std::size_t next_ = 0;
};

void BM_FormatReports(benchmark::State& state) {
    static const std::vector<RealSlice> slices = real_slices();
    TextDigest want;
    std::size_t lines = 0;
    for (const RealSlice& slice : slices) {
        for (const auto& [r, j] : slice.marks) {
            want.add(std::to_string(slice.first_row + r) + ' ' + std::to_string(j) + '\n');
        }
        lines += slice.marks.size();
    }
    if (lines != kFormatLines) {
        state.SkipWithError(("the engine gave " + std::to_string(lines) + " lines for the slices").c_str());
        return;
    }

    static FormatRing ring(slices);
    for (auto _ : state) {
        state.PauseTiming();
        ring.prepare();
        state.ResumeTiming();
        const std::vector<census::TextBuffer>& out = ring.format();
        state.PauseTiming();
        TextDigest got;
        for (const census::TextBuffer& text : out) got.add(text.view());
        if (got.bytes() != want.bytes() || got.value() != want.value()) {
            state.SkipWithError("formatted text differs from the reference");
            break;
        }
        state.ResumeTiming();
    }
    using benchmark::Counter;
    state.counters["lines_per_s"] = Counter(static_cast<double>(lines), Counter::kIsIterationInvariantRate);
    state.counters["time_per_line"] =
        Counter(static_cast<double>(lines), Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(want.bytes()));
}
BENCHMARK(BM_FormatReports)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The tally loop alone, on one real tile of a real band: the table as the census leaves it after
// the rows before the band, one tile of it widened, then the band's rows walked over it as a tile
// walks them (each row's interval of j, then the loop). Each iteration starts from the same
// counters; copying them back (a quarter of a microsecond a KiB) is timed with the walk. Every form
// the CPU has runs, and each must leave the counters and marks of the portable form.
struct TallyCase {
    int first_row;
    int key_numerator;  // the tile starts at the key of key_numerator / key_denominator
    int key_denominator;
};
// A band in the census's dense middle, on keys near 1/2 that are still counting, and one late in
// it near 1, where most counters hold the threshold but the tile is not yet closed. These report
// on at most 0.6% of their candidates; the last, on keys near 6 that are reaching the threshold
// in its band, on about 5%, as the whole census does.
constexpr TallyCase kTallyCases[] = {{30721, 1, 2}, {61441, 1, 1}, {20481, 4, 1}, {61441, 8, 1}, {40961, 6, 1}};

class TallyTile {
public:
    explicit TallyTile(const TallyCase& c)
        : keys_(kBound), n_(census::tile_counters_for_reported_l2(sysconf(_SC_LEVEL2_CACHE_SIZE))), reports_(n_) {
        census::TallyTable table(keys_.size());
        census::run_census(program_config(kBound, kThreshold, c.first_row - 1, census::allowed_cpus()), table,
                           [](std::span<const std::string_view>) { return true; });
        first_ = keys_.index(c.key_numerator, c.key_denominator) & ~1u;
        start_.resize(n_ + 1);
        table.load(first_, n_, start_.data());
        start_[n_] = static_cast<std::uint8_t>(kThreshold);
        const std::uint32_t lo = keys_.base() + first_;
        const double lo_boundary = census::inverse_boundary(lo);
        const double hi_boundary = census::inverse_boundary(lo + n_);
        for (int r = 0; r < kRows; ++r) {
            const int i = c.first_row + r;
            filters_.emplace_back(i);
            const auto j_begin = static_cast<std::uint32_t>(census::first_j_below(i, hi_boundary, kBound));
            const auto j_end = static_cast<std::uint32_t>(census::first_j_below(i, lo_boundary, kBound));
            const std::uint32_t k_begin = filters_.back().candidates_up_to(j_begin - 1);
            const std::uint32_t k_end = filters_.back().candidates_up_to(j_end - 1);
            rows_.push_back({k_begin, k_end});
            candidates_ += k_end - k_begin;
        }
        first_row_ = c.first_row;
    }

    // Walks the band's rows with `loop` from the starting counters into `counters`; returns the
    // number of reports, listed in reports().
    std::size_t walk(census::TallyLoop loop, std::vector<std::uint8_t>& counters) {
        std::copy(start_.begin(), start_.end(), counters.begin());
        census::LineWalk w{};
        w.counters = counters.data();
        w.saturated = n_;
        w.lo = keys_.base() + first_;
        w.threshold = kThreshold;
        std::uint32_t* end = reports_.data();
        for (int r = 0; r < kRows; ++r) {
            const auto [k_begin, k_end] = rows_[static_cast<std::size_t>(r)];
            if (k_begin == k_end) continue;
            w.filter = &filters_[static_cast<std::size_t>(r)];
            w.fixed = static_cast<float>(first_row_ + r);
            end = loop(w, k_begin, k_end, end);
        }
        return static_cast<std::size_t>(end - reports_.data());
    }
    std::uint32_t counters() const { return n_; }
    std::uint64_t candidates() const { return candidates_; }
    const std::vector<std::uint32_t>& reports() const { return reports_; }

private:
    static constexpr int kRows = census::tuning::kBandRows;

    census::KeySpace keys_;
    std::uint32_t n_;
    std::uint32_t first_ = 0;
    int first_row_ = 0;
    std::uint64_t candidates_ = 0;
    std::vector<std::uint8_t> start_;
    std::vector<census::CoprimeFilter> filters_;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> rows_;  // each row's candidates [k_begin, k_end) in the tile
    std::vector<std::uint32_t> reports_;                         // at most one per counter
};

void BM_TallyLoop(benchmark::State& state) {
    const auto forms = census::supported_tally_loops();
    const auto form = static_cast<std::size_t>(state.range(0));
    if (form >= forms.size()) {
        state.SkipWithError("this CPU lacks the form's instruction set");
        return;
    }
    static std::deque<TallyTile> tiles;  // made once per case: each needs the census up to its band
    const auto which = static_cast<std::size_t>(state.range(1));
    while (tiles.size() <= which) tiles.emplace_back(kTallyCases[tiles.size()]);
    TallyTile& tile = tiles[which];
    std::vector<std::uint8_t> want(tile.counters() + 1);
    std::vector<std::uint8_t> got(want.size());
    const std::size_t want_count = tile.walk(forms[0].walk, want);
    const std::vector<std::uint32_t> want_reports(tile.reports().data(), tile.reports().data() + want_count);
    std::size_t got_count = 0;
    for (auto _ : state) got_count = tile.walk(forms[form].walk, got);
    if (got != want || !std::equal(want_reports.begin(), want_reports.end(), tile.reports().data(),
                                   tile.reports().data() + got_count)) {
        state.SkipWithError("counters or reports differ from the portable form's");
    }
    state.SetLabel(forms[form].name);
    using benchmark::Counter;
    state.counters["time_per_candidate"] =
        Counter(static_cast<double>(tile.candidates()), Counter::kIsIterationInvariantRate | Counter::kInvert);
    state.counters["reports_per_candidate"] =
        static_cast<double>(want_count) / static_cast<double>(std::max<std::uint64_t>(tile.candidates(), 1));
}
BENCHMARK(BM_TallyLoop)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2, 3, 4}})
    ->ArgNames({"form", "case"})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
