// WorkShare: the live pairs in closed form. Row i has min(N, i / q, C^2 / i) live pairs with keys
// of at least q: j <= N, i / j >= q, and j < C^2 / i. A band's rows [a, a + r) are summed as the
// integral of that over [a - 1/2, a + r - 1/2], which is exact for the linear pieces and close for
// the rest; its pairs with keys in [lo, hi) are the difference of the values at lo and at hi.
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

}  // namespace

WorkShare::WorkShare(int bound, int threshold, std::uint32_t key_base, std::vector<Band> bands)
    : bound_(bound),
      c_squared_(2 * threshold * 0x1p23 * std::numbers::pi * std::numbers::pi / (3 * std::numbers::ln2)),
      key_base_(key_base),
      bands_(std::move(bands)) {
    for (int b = 0; b < static_cast<int>(bands_.size()); ++b) {
        const Band& band = bands_[static_cast<std::size_t>(b)];
        total_tasks_ += band.tasks;
        total_live_ += tile(b, band.first_key, band.end_key);
    }
}

double WorkShare::live_pairs_from(int b, std::uint32_t key) const {
    const Band& band = bands_[static_cast<std::size_t>(b)];
    const double q = std::bit_cast<float>(key_base_ + key);
    const double from = band.first_row - 0.5;
    return integral_to(from + band.rows, q, bound_, c_squared_) - integral_to(from, q, bound_, c_squared_);
}

double WorkShare::tile(int b, std::uint32_t first_key, std::uint32_t end_key) const {
    if (end_key <= first_key) return 0;
    return std::max(live_pairs_from(b, first_key) - live_pairs_from(b, end_key), 0.0);
}

double WorkShare::done(double live_pairs, long long tasks) const {
    const double task_share = total_tasks_ > 0 ? static_cast<double>(tasks) / total_tasks_ : 1;
    const double live_share = total_live_ > 0 ? live_pairs / total_live_ : 1;
    return std::clamp((1 - kLiveShare) * task_share + kLiveShare * live_share, 0.0, 1.0);
}

}  // namespace census
