// The Stern-Brocot walk against a scan of every p and q: the same fractions, in ascending p, and
// an early stop that stops.
#include "fractions_between.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

using Fractions = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Every reduced p/q in [lo, hi) with p <= p_max and q <= q_max, in ascending p, then q.
Fractions scan(double lo, double hi, std::int64_t p_max, std::int64_t q_max) {
    Fractions out;
    for (std::int64_t p = 1; p <= p_max; ++p) {
        for (std::int64_t q = 1; q <= q_max; ++q) {
            const auto x = static_cast<double>(p);
            if (std::gcd(p, q) == 1 && x >= lo * static_cast<double>(q) && x < hi * static_cast<double>(q)) {
                out.emplace_back(p, q);
            }
        }
    }
    return out;
}

Fractions walk(census::FractionsBetween& fractions, double lo, double hi, std::int64_t p_max, std::int64_t q_max) {
    Fractions out;
    fractions.for_each(lo, hi, p_max, q_max, [&](std::int64_t p, std::int64_t q) {
        out.emplace_back(p, q);
        return true;
    });
    return out;
}

// Fractions of equal p come in no set order: compare after ordering those.
Fractions by_p_then_q(Fractions f) {
    std::stable_sort(f.begin(), f.end());
    return f;
}

// Success when the lists are equal; otherwise names the first fraction that differs, as a list of
// hundreds of fractions printed whole (or cut at 32 by the printer) would not.
testing::AssertionResult same_fractions(const Fractions& want, const Fractions& got) {
    if (want == got) return testing::AssertionSuccess();
    const auto k =
        static_cast<std::size_t>(std::mismatch(want.begin(), want.end(), got.begin(), got.end()).first - want.begin());
    auto at = [&](const Fractions& f) {
        return k < f.size() ? std::to_string(f[k].first) + "/" + std::to_string(f[k].second) : std::string("<end>");
    };
    return testing::AssertionFailure() << "fraction " << k << ": expected " << at(want) << ", got " << at(got) << "; "
                                       << want.size() << " fractions expected, " << got.size() << " got";
}

TEST(FractionsBetween, MatchesScan) {
    struct Case {
        const char* what;
        double lo, hi;
        std::int64_t p_max, q_max;
    };
    // Points with at most 25 significant bits, as the walk requires.
    const Case kCases[] = {
        {"a wide interval", 0.25, 3.5, 40, 50},
        {"below 1/q_max", std::ldexp(1.0, -9), std::ldexp(1.0, -8), 60, 400},
        {"above p_max", 300.5, 301.0, 400, 3},
        {"just above 1/2", 0.5 + std::ldexp(1.0, -20), 0.5 + std::ldexp(1.0, -6), 200, 200},
        {"just below 1/2", 0.5 - std::ldexp(1.0, -6), 0.5 - std::ldexp(1.0, -20), 200, 200},
        {"around 2/3, one binary32 step", std::ldexp(11184810.5, -24), std::ldexp(11184811.5, -24), 1500, 1500},
        {"empty: between 1/3 and 1/2 at q <= 4", 0.34, 0.49, 100, 4},
        {"rows cut short", 0.1, 0.9, 7, 100},
    };
    census::FractionsBetween fractions;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const Fractions want = scan(c.lo, c.hi, c.p_max, c.q_max);
        const Fractions got = walk(fractions, c.lo, c.hi, c.p_max, c.q_max);
        for (std::size_t k = 1; k < got.size(); ++k) ASSERT_LE(got[k - 1].first, got[k].first) << "not in ascending p";
        EXPECT_TRUE(same_fractions(want, by_p_then_q(got)));
    }
}

TEST(FractionsBetween, MatchesScanOnRandomIntervals) {
    constexpr std::uint64_t kSeed = 20261220;
    std::mt19937_64 random(kSeed);
    census::FractionsBetween fractions;
    for (int t = 0; t < 3000; ++t) {
        const auto p_max = static_cast<std::int64_t>(1 + random() % 200);
        const auto q_max = static_cast<std::int64_t>(1 + random() % 200);
        const double lo = std::ldexp(static_cast<double>(1 + random() % (1u << 24)), -static_cast<int>(random() % 30));
        const double hi =
            lo + std::ldexp(static_cast<double>(1 + random() % 1024), -static_cast<int>(5 + random() % 30));
        const Fractions got = walk(fractions, lo, hi, p_max, q_max);
        for (std::size_t k = 1; k < got.size(); ++k) ASSERT_LE(got[k - 1].first, got[k].first);
        ASSERT_TRUE(same_fractions(scan(lo, hi, p_max, q_max), by_p_then_q(got)))
            << "[" << lo << ", " << hi << "), p <= " << p_max << ", q <= " << q_max << ", seed " << kSeed;
    }
}

// Closing walks a tile's keys in ascending order with one walker, which starts each walk from the
// last walk's path where it can: neighbouring intervals, in either order, with early stops and
// with limits that change, must each give what a scan gives.
TEST(FractionsBetween, NeighbouringIntervalsInTurn) {
    struct Order {
        const char* what;
        int first, step;
        std::size_t stop_after;  // 0: walk to the end
        std::int64_t q_max;
    };
    constexpr int kIntervals = 160;
    constexpr Order kOrders[] = {
        {"ascending", 0, 1, 0, 150},
        {"descending", kIntervals - 1, -1, 0, 150},
        {"ascending, every other, stopped after 2", 0, 2, 2, 150},
        {"ascending, other limits", 0, 1, 1, 90},
    };
    // Points with at most 25 significant bits: 0.3 and on in steps of 2^-11.
    const auto point = [](int k) { return std::ldexp(std::round(std::ldexp(0.3, 11)) + k, -11); };
    census::FractionsBetween fractions;
    for (const Order& order : kOrders) {
        SCOPED_TRACE(order.what);
        std::size_t met = 0;
        for (int t = 0, k = order.first; t < kIntervals && k >= 0 && k < kIntervals; ++t, k += order.step) {
            const double lo = point(k);
            const double hi = point(k + 1);
            Fractions want = scan(lo, hi, 120, order.q_max);
            Fractions got;
            fractions.for_each(lo, hi, 120, order.q_max, [&](std::int64_t p, std::int64_t q) {
                got.emplace_back(p, q);
                return order.stop_after == 0 || got.size() < order.stop_after;
            });
            if (order.stop_after != 0 && want.size() > order.stop_after) {
                // Stopped early: the first fractions in ascending p (equal p in no set order).
                ASSERT_EQ(got.size(), order.stop_after);
                for (std::size_t f = 0; f < got.size(); ++f) EXPECT_EQ(got[f].first, want[f].first);
            } else {
                EXPECT_TRUE(same_fractions(want, by_p_then_q(got))) << "[" << lo << ", " << hi << ")";
            }
            met += got.size();
        }
        EXPECT_GT(met, 20u) << "the intervals must hold fractions";
    }
}

TEST(FractionsBetween, StopsWhenTold) {
    census::FractionsBetween fractions;
    const Fractions all = scan(0.2, 0.8, 30, 30);
    ASSERT_GT(all.size(), 5u);
    Fractions got;
    fractions.for_each(0.2, 0.8, 30, 30, [&](std::int64_t p, std::int64_t q) {
        got.emplace_back(p, q);
        return got.size() < 5;
    });
    ASSERT_EQ(got.size(), 5u);
    for (std::size_t k = 0; k < got.size(); ++k) EXPECT_EQ(got[k].first, all[k].first) << "fraction " << k;
}

}  // namespace
