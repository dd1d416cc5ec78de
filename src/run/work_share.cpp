// WorkShare: the live pairs, the lines and the reports in closed form, and the tasks' times from
// them. Row i has min(N, i / q, C^2 / i) live pairs with keys of at least q: j <= N, i / j >= q,
// and j < C^2 / i. A band's rows [a, a + r) are summed as the integral of that over
// [a - 1/2, a + r - 1/2], which is exact for the linear pieces and close for the rest; its pairs
// with keys in [lo, hi) are the difference of the values at lo and at hi. Column j meets keys
// [lo, hi) in those rows when a / hi < j < (a + r) / lo, and 1 <= j <= N.
#include "work_share.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>
#include <utility>

namespace census {

namespace {

// The integral from 0 to x of min(n, t / q, c2 / t) dt. The three meet at t = q n (t / q = n),
// t = c2 / n (c2 / t = n) and t = sqrt(c2 q) (t / q = c2 / t), the last the geometric mean of the
// other two: so the minimum is t / q up to p1 = min(q n, sqrt(c2 q)), then n up to
// p2 = max(c2 / n, sqrt(c2 q)), then c2 / t.
double integral_to(double x, double q, double n, double c2) {
    const double meet = std::sqrt(c2 * q);
    const double p1 = std::min(q * n, meet);
    const double p2 = std::max(c2 / n, meet);
    if (x <= p1) return x * x / (2 * q);
    const double rising = p1 * p1 / (2 * q);
    if (x <= p2) return rising + n * (x - p1);
    return rising + n * (p2 - p1) + c2 * std::log(x / p2);
}

// K 2^23 pi^2 / (3 ln 2): the square of the row, over sqrt(q), where a key's mean tally is K.
double mean_tally_c_squared(int threshold) {
    return threshold * 0x1p23 * std::numbers::pi * std::numbers::pi / (3 * std::numbers::ln2);
}

// The key index, from `base`, of the binary32 value nearest q > 0, clamped to the key space's
// start; binary32 bit patterns of positive values rise with them.
std::uint32_t key_of(double q, std::uint32_t base) {
    const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(q));
    return bits > base ? bits - base : 0;
}

}  // namespace

WorkShare::Costs WorkShare::costs(bool with_bitmap, bool count_only) {
    // Fitted on 15 threads of C (doc/work.md): each task's measured time, then the estimate's
    // error along whole runs. The cost of a live pair is the one they are measured against.
    // Columns: per tile task, per task row, per task line, per live pair, per tile report, per
    // format report, per bitmap byte, serial bitmap byte, serial per band.
    static constexpr Costs kBitmapText{70e3, 96, 0, 0.65, 2.85, 6.1, 0.04, 0, 0};
    static constexpr Costs kBitmapCounted{105e3, 371, 0, 0.65, 2.5, 0, 0.057, 0.3, 0.73e6};
    static constexpr Costs kHeldText{50e3, 17, 0, 0.65, 53, 26, 0, 0, 0};
    static constexpr Costs kHeldCounted{39e3, 0, 21, 0.65, 16, 0, 0, 0, 1e6};
    if (with_bitmap) return count_only ? kBitmapCounted : kBitmapText;
    return count_only ? kHeldCounted : kHeldText;
}

WorkShare::WorkShare(int bound, int threshold, std::uint32_t key_base, std::uint32_t tile_counters, Run run,
                     std::vector<Band> bands)
    : bound_(bound),
      c_squared_(2 * mean_tally_c_squared(threshold)),
      report_c_squared_(mean_tally_c_squared(threshold)),
      key_base_(key_base),
      tile_counters_(tile_counters),
      costs_(costs(run.with_bitmap, run.count_only)),
      bands_(std::move(bands)) {
    const std::size_t count = bands_.size();
    report_keys_.resize(count);
    scale_.assign(count, 0);
    format_time_.assign(count, 0);
    tiles_share_.assign(count, 0);
    const double threads = std::max(run.threads, 1);
    double total = 0;
    for (std::size_t b = 0; b < count; ++b) {
        // 1. The keys that reach K in the band's rows, from the least that can at all.
        const Band& band = bands_[b];
        const double lowest = report_c_squared_ / (bound_ * bound_);
        const double lo = std::max((band.first_row - 0.5) * (band.first_row - 0.5) / report_c_squared_, lowest);
        const double end_row = band.first_row + band.rows - 0.5;
        const double hi = end_row * end_row / report_c_squared_;
        report_keys_[b] = hi > lo ? Keys{key_of(lo, key_base_), key_of(hi, key_base_)} : Keys{0, 0};
        // 2. The band's work on one thread, and its serial part.
        double work = 0;
        for (int t = 0; t < band.tasks; ++t) work += tile_time(static_cast<int>(b), t);
        const double bitmap_bytes = run.with_bitmap ? band.rows * bound_ / 8 : 0;
        format_time_[b] =
            costs_.per_format_report * reports(static_cast<int>(b)) + costs_.per_bitmap_byte * bitmap_bytes;
        work += format_time_[b];
        const double serial = costs_.serial_bitmap_byte * bitmap_bytes + costs_.serial_per_band;
        // 3. Its time: the work over the threads, or the serial part where that is longer. A band
        // with no work has no task to carry its time, and is left out.
        if (work <= 0) continue;
        const double time = std::max(work / threads, serial);
        scale_[b] = time / work;
        total += time;
    }
    // 4. A plan with no work the model weighs (no key can gather the threshold's pairs, and no
    // text): each band's format tasks share the whole alike.
    if (total <= 0) {
        format_time_.assign(count, 1);
        scale_.assign(count, 1);
        total = static_cast<double>(count);
    }
    for (std::size_t b = 0; b < count; ++b) {
        scale_[b] /= total;
        for (int t = 0; t < bands_[b].tasks; ++t) tiles_share_[b] += tile(static_cast<int>(b), t);
    }
}

WorkShare WorkShare::of(const CensusPlan& plan, const EngineConfig& config) {
    std::vector<Band> bands;
    const BandSchedule& schedule = plan.schedule();
    for (int b = 0; b < schedule.count(); ++b) {
        const CensusPlan::TileSpan span = plan.tile_span(b);
        const std::uint32_t first = span.first * config.tile_counters;
        const std::uint32_t end = std::min(
            plan.padded_counters(), (span.first + static_cast<std::uint32_t>(span.count)) * config.tile_counters);
        bands.push_back({schedule.first_row(b), schedule.rows(b), first, std::max(first, end), span.count});
    }
    return WorkShare(config.bound, config.threshold, KeySpace(config.bound).base(), config.tile_counters,
                     {plan.with_bitmap(), config.count_only, config.threads}, std::move(bands));
}

WorkShare::Keys WorkShare::tile_keys(int b, int index) const {
    const Band& bd = band(b);
    const std::uint32_t first = bd.first_key + static_cast<std::uint32_t>(index) * tile_counters_;
    return {std::min(first, bd.end_key), std::min(first + tile_counters_, bd.end_key)};
}

double WorkShare::live_pairs_from(int b, std::uint32_t key) const {
    const Band& bd = band(b);
    const double q = std::bit_cast<float>(key_base_ + key);
    const double from = bd.first_row - 0.5;
    return integral_to(from + bd.rows, q, bound_, c_squared_) - integral_to(from, q, bound_, c_squared_);
}

double WorkShare::live_pairs(int b, Keys keys) const {
    if (keys.end <= keys.first) return 0;
    return std::max(live_pairs_from(b, keys.first) - live_pairs_from(b, keys.end), 0.0);
}

double WorkShare::reports_in(int b, Keys keys) const {
    const Keys reach = report_keys_[static_cast<std::size_t>(b)];
    const std::uint32_t first = std::max(keys.first, reach.first);
    const std::uint32_t end = std::min(keys.end, reach.end);
    return end > first ? end - first : 0;
}

double WorkShare::lines(int b, Keys keys) const {
    if (keys.end <= keys.first) return 0;
    const Band& bd = band(b);
    const double low = std::bit_cast<float>(key_base_ + keys.first);
    const double high = std::bit_cast<float>(key_base_ + keys.end);
    const double from = bd.first_row - 0.5;
    const double columns = std::min(bound_, (from + bd.rows) / low) - std::max(1.0, from / high);
    return std::clamp(columns, 0.0, static_cast<double>(bd.rows));
}

double WorkShare::tile_time(int b, int index) const {
    const Keys keys = tile_keys(b, index);
    const double live = live_pairs(b, keys);
    const double fixed =
        live >= 1 ? costs_.per_tile_task + costs_.per_task_row * band(b).rows + costs_.per_task_line * lines(b, keys)
                  : 0;
    return fixed + costs_.per_live_pair * live + costs_.per_tile_report * reports_in(b, keys);
}

double WorkShare::tile(int b, int index) const { return scale_[static_cast<std::size_t>(b)] * tile_time(b, index); }

double WorkShare::format(int b, int slices) const {
    return scale_[static_cast<std::size_t>(b)] * format_time_[static_cast<std::size_t>(b)] / std::max(slices, 1);
}

double WorkShare::tiles(int b) const { return tiles_share_[static_cast<std::size_t>(b)]; }

double WorkShare::reports(int b) const { return reports_in(b, {band(b).first_key, band(b).end_key}); }

double WorkShare::tile_reports(int b, int index) const { return reports_in(b, tile_keys(b, index)); }

}  // namespace census
