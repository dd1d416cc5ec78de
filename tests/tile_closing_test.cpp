// A tile whose counters nearly all hold the threshold closes its live keys: each one's report is
// the pair that brings its count to the threshold, found among its pairs from the band's first
// row on, whether it lands in this band or a later one, and every counter is left closed.
//
// The fixture is a tile of the real bound near 1, where keys have several pairs each, with all
// counters at the threshold except a few chosen keys at chosen counts. The expectation comes from
// scanning every row's j around the tile and keeping the pairs on those keys, in loop order.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <numeric>
#include <set>
#include <utility>
#include <vector>

#include "band.hpp"
#include "band_schedule.hpp"
#include "late_reports.hpp"
#include "quotient_key.hpp"
#include "tally_table.hpp"
#include "tile.hpp"

namespace {

constexpr int kBound = 100000;
constexpr int kBandRows = 500;
constexpr int kFirstRow = 50001;  // a band starts here
constexpr std::uint32_t kTile = 4096;

using Pair = std::pair<int, int>;

// Pairs (i, j), i >= first_row, on each of `keys` (counter indices), in enumeration order.
std::map<std::uint32_t, std::vector<Pair>> pairs_on(const std::set<std::uint32_t>& keys, const census::KeySpace& space,
                                                    int first_row) {
    std::map<std::uint32_t, std::vector<Pair>> out;
    const double top = std::bit_cast<float>(space.base() + *keys.rbegin());
    const double bottom = std::bit_cast<float>(space.base() + *keys.begin());
    for (int i = first_row; i <= kBound; ++i) {
        const int j_first = std::max(1, static_cast<int>(i / top) - 2);
        const int j_last = std::min(kBound, static_cast<int>(i / bottom) + 2);
        for (int j = j_first; j <= j_last; ++j) {
            const std::uint32_t key = space.index(i, j);
            if (keys.count(key) != 0 && std::gcd(i, j) == 1) out[key].emplace_back(i, j);
        }
    }
    return out;
}

// The pairs marked in a band's bitmap, which is left clear for the band's next use.
std::set<Pair> take_marked(census::Band& band) {
    std::set<Pair> out;
    for (int r = 0; r < band.rows(); ++r) {
        std::uint64_t* words = band.row_words(r);
        for (int w = 0; w < band.words_per_row(); ++w) {
            for (int b = 0; b < 64; ++b) {
                if ((words[w] >> b) & 1) out.emplace(band.first_row() + r, 64 * w + b);
            }
            words[w] = 0;
        }
    }
    return out;
}

TEST(TileClosing, ReportsEachLiveKeysPairAtTheThreshold) {
    const census::KeySpace space(kBound);
    census::TallyTable table(space.size());
    const std::uint32_t first = space.index(1, 1) / kTile * kTile;  // the tile holding 1/1

    // Live keys spread over the tile, and two with no pair at all: no reduced fraction with
    // denominator up to kBound lies within 1/kBound of 1/1 but 1/1 itself, and 1/1 is in row 1.
    std::set<std::uint32_t> live = {space.index(1, 1), space.index(1, 1) - 50};
    for (std::uint32_t k = 7; k < kTile; k += 397) live.insert(first + k);
    const auto pairs = pairs_on(live, space, kFirstRow);

    struct Case {
        int threshold;
        int count;  // every live key's count before the band: the pairs of rows before it
    };
    const census::BandSchedule schedule(kBandRows, kBound, kBound);
    const int rows = schedule.rows(schedule.band_of(kFirstRow));
    ASSERT_EQ(schedule.first_row(schedule.band_of(kFirstRow)), kFirstRow);
    census::Band band(kBound, schedule.max_rows());
    census::Band future(kBound, schedule.max_rows());
    for (const Case c : {Case{1, 0}, Case{4, 1}, Case{10, 0}, Case{10, 7}}) {
        SCOPED_TRACE(testing::Message() << "threshold " << c.threshold << ", live keys at " << c.count);
        std::vector<std::uint8_t> counters(kTile, static_cast<std::uint8_t>(c.threshold));
        for (std::uint32_t key : live) counters[key - first] = static_cast<std::uint8_t>(c.count);
        table.store(first, kTile, counters.data());

        // The report of each live key: its (threshold - count)-th pair from the band on.
        std::set<Pair> in_band;
        std::map<int, std::set<Pair>> later_bands;
        int without_report = 0;
        for (std::uint32_t key : live) {
            const auto it = pairs.find(key);
            const auto need = static_cast<std::size_t>(c.threshold - c.count);
            if (it == pairs.end() || it->second.size() < need) {
                ++without_report;
                continue;
            }
            const Pair p = it->second[need - 1];
            if (p.first < kFirstRow + rows) {
                in_band.insert(p);
            } else {
                later_bands[schedule.band_of(p.first)].insert(p);
            }
        }
        // The fixture must show all three outcomes.
        ASSERT_FALSE(in_band.empty());
        ASSERT_FALSE(later_bands.empty());
        ASSERT_GE(without_report, 2);

        band.reset(kFirstRow, rows);
        census::LateReports later(schedule, kBandRows);
        census::Tile tile(kTile);
        tile.run({kBound, c.threshold, kBound, space}, first, kTile, band, table, later);

        EXPECT_EQ(take_marked(band), in_band);
        for (const auto& [b, expected] : later_bands) {
            future.reset(schedule.first_row(b), schedule.rows(b));
            for (int block = 0; block * kBandRows < schedule.rows(b); ++block) {
                for (const census::LateReports::Held h : later.take(b, block)) {
                    future.mark_report(block * kBandRows + census::LateReports::row_in_block(h),
                                       census::LateReports::j_of(h));
                }
            }
            EXPECT_EQ(take_marked(future), expected) << "band of rows from " << schedule.first_row(b);
        }
        for (std::uint32_t k = 0; k < kTile; ++k) {
            ASSERT_EQ(table.count(first + k), c.threshold) << "counter " << first + k << " is not closed";
        }
    }
}

}  // namespace
