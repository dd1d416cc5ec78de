// Fractions between two points: every reduced p/q with lo <= p/q < hi, p <= p_max and q <= q_max,
// found by descending the Stern-Brocot tree instead of scanning p or q.
//
// The tree holds each positive reduced fraction once. The fractions strictly between two
// neighbours a/b < c/d (bc - ad = 1) are exactly the subtree under their mediant (a+c)/(b+d),
// and every fraction there has p >= a + c and q >= b + d, so a subtree past either limit is empty.
// A run of steps the same way, a/b -> (a+c)/(b+d) -> (a+2c)/(b+2d) ..., is taken in one step, so
// the walk costs O(log q_max) steps per fraction found, plus O(log q_max) to reach the interval.
//
// Exactness: lo and hi have at most 25 significant bits and q_max < 2^28, so lo * q and hi * q
// are exact in binary64 for every q the walk meets, and each test p < lo * q compares exact values.
// The walk takes fractions in ascending p by always going on with the pending interval whose
// subtree can hold the smallest p, so a caller that needs only the first few stops early. A walker
// starts each walk from the deepest interval of its last walk's path down the tree that holds
// the new interval too, so walks of neighbouring intervals share the descent.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "float_guard.hpp"
#include "work_counts.hpp"

namespace census {

class FractionsBetween {
public:
    // Calls visit(p, q) for each reduced p/q with lo <= p/q < hi, p <= p_max, q <= q_max, in
    // ascending p, until visit returns false. Requires 0 < lo < hi, no such p/q equal to lo or hi,
    // q_max < 2^28 and p_max < 2^31.
    template <class Visit>
    void for_each(double lo, double hi, std::int64_t p_max, std::int64_t q_max, Visit visit);

    // Steps the walks have taken so far, each a turn of for_each's loop; counted only when counting
    // work (work_counts.hpp), else 0.
    std::uint64_t steps() const { return value_of(steps_); }

private:
    struct Node {
        std::int32_t a, b, c, d;  // the open interval (a/b, c/d) between two neighbours
    };
    // Every term is at most p_max or q_max, below 2^31.
    static std::int32_t narrow(std::int64_t v) { return static_cast<std::int32_t>(v); }
    // Intervals still to walk, a min-heap on a + c: the smallest p in the interval's subtree.
    std::vector<Node> pending_;
    // The last walk's path down to its first fraction.
    std::vector<Node> path_;
    [[no_unique_address]] WorkCount steps_;
};

template <class Visit>
void FractionsBetween::for_each(double lo, double hi, std::int64_t p_max, std::int64_t q_max, Visit visit) {
    const auto below_lo = [&](std::int64_t p, std::int64_t q) {
        return static_cast<double>(p) < lo * static_cast<double>(q);
    };
    const auto below_hi = [&](std::int64_t p, std::int64_t q) {
        return static_cast<double>(p) < hi * static_cast<double>(q);
    };
    const auto in_limits = [&](std::int64_t p, std::int64_t q) { return p <= p_max && q <= q_max; };
    // The most steps from a/b towards c/d (c > 0 or d > 0) that the limits allow, as a real number:
    // the callers floor it and correct it by exact tests, so it is computed without an integer
    // division (each would cost more than the rest of the step).
    const auto limit_steps = [&](std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d) {
        double k = HUGE_VAL;
        if (c > 0) k = static_cast<double>(p_max - a) / static_cast<double>(c);
        if (d > 0) k = std::min(k, static_cast<double>(q_max - b) / static_cast<double>(d));
        return k;
    };
    // The largest k >= 1 for which a + k c, b + k d passes `stays` and the limits, from an estimate
    // of the steps that `stays` allows, off by at most a little. The caller has checked k = 1. The
    // limits rarely bind, and their steps cost two divisions, so they are computed only where the
    // estimate passes them or is too large to test; the estimate is then positive and below 2^31,
    // so its truncation is its floor: one conversion, where std::floor without SSE4.1 takes a dozen
    // instructions.
    const auto steps = [&](double estimate, std::int64_t a, std::int64_t b, std::int64_t c, std::int64_t d,
                           auto stays) {
        constexpr double kTestable = 0x1p31;  // k c and k d stay far below 2^63
        if (!(estimate < kTestable) ||
            !in_limits(a + static_cast<std::int64_t>(estimate) * c, b + static_cast<std::int64_t>(estimate) * d)) {
            estimate = std::min(estimate, limit_steps(a, b, c, d));
        }
        auto k = std::max<std::int64_t>(1, static_cast<std::int64_t>(estimate));
        const auto ok = [&](std::int64_t s) { return in_limits(a + s * c, b + s * d) && stays(a + s * c, b + s * d); };
        while (ok(k + 1)) ++k;
        while (k > 1 && !ok(k)) --k;
        return k;
    };

    // n is the interval whose subtree holds the smallest p not yet walked; the heap holds the rest.
    const auto later = [](const Node& x, const Node& y) { return x.a + x.c > y.a + y.c; };
    pending_.clear();
    // Until the first fraction in [lo, hi), the walk is one path down the tree, through intervals
    // (a/b, c/d) with a/b < lo and c/d >= hi. Every interval on it holds all of [lo, hi), so the
    // walk may as well start from the deepest one of the last walk's path that still does: it is
    // an interval of the tree, the fractions in [lo, hi) all lie in its subtree, and the walk meets
    // them from there as from the root, whatever the limits. Closing takes a tile's keys in order,
    // and near keys share most of their path.
    while (!path_.empty() && !(below_lo(path_.back().a, path_.back().b) && !below_hi(path_.back().c, path_.back().d))) {
        path_.pop_back();
    }
    if (path_.empty()) path_.push_back({0, 1, 1, 0});
    Node n = path_.back();
    bool on_path = true;  // no fraction in [lo, hi) met yet: n extends path_
    for (;;) {
        add_to(steps_, 1);
        const std::int64_t a = n.a;
        const std::int64_t b = n.b;
        const std::int64_t c = n.c;
        const std::int64_t d = n.d;
        const std::int64_t p = a + c;
        const std::int64_t q = b + d;
        if (p > p_max || q > q_max) {
            if (pending_.empty()) return;
            std::pop_heap(pending_.begin(), pending_.end(), later);
            n = pending_.back();
            pending_.pop_back();
            continue;
        }
        if (below_lo(p, q)) {
            // Step right while the mediant stays below lo: a + k c < lo (b + k d) holds exactly for
            // k < (lo b - a) / (c - lo d).
            const double gap = lo * static_cast<double>(b) - static_cast<double>(a);
            const double per_step = static_cast<double>(c) - lo * static_cast<double>(d);
            const std::int64_t k = steps(gap / per_step, a, b, c, d, below_lo);
            n = {narrow(a + k * c), narrow(b + k * d), n.c, n.d};
            if (on_path) path_.push_back(n);
        } else if (!below_hi(p, q)) {
            // Step left while the mediant stays at or above hi.
            const double gap = static_cast<double>(c) - hi * static_cast<double>(d);
            const double per_step = hi * static_cast<double>(b) - static_cast<double>(a);
            const auto at_or_above_hi = [&](std::int64_t x, std::int64_t y) { return !below_hi(x, y); };
            const std::int64_t k = steps(gap / per_step, c, d, a, b, at_or_above_hi);
            n = {n.a, n.b, narrow(c + k * a), narrow(d + k * b)};
            if (on_path) path_.push_back(n);
        } else {
            // Nothing in the heap has a smaller p: every subtree holds only p >= its a + c.
            on_path = false;
            if (!visit(p, q)) return;
            pending_.push_back({narrow(p), narrow(q), n.c, n.d});
            std::push_heap(pending_.begin(), pending_.end(), later);
            n = {n.a, n.b, narrow(p), narrow(q)};
        }
        // Go on with n while it is still the smallest, else trade it for the heap's top.
        if (!pending_.empty() && later(n, pending_.front())) {
            std::pop_heap(pending_.begin(), pending_.end(), later);
            std::swap(n, pending_.back());
            std::push_heap(pending_.begin(), pending_.end(), later);
        }
    }
}

}  // namespace census
