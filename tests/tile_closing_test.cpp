// Tile::run against a scan of the pairs in its keys: the walk of a band's rows, in each of the
// hot loop's forms; a tile of high keys, met in few columns, bumped in place or walked by
// columns; and the closing of a tile whose counters nearly all hold the threshold.
//
// The walk: a tile of the largest bound, walked by bands whose rows have from none to six
// distinct primes >= 7 (the hot loop has a form for each count), from chosen counts, must leave
// each counter at its count plus its coprime pairs (stopping at the threshold) and mark the pairs
// that reach the threshold. The closing: each live key's report is the pair that brings its
// count to the threshold, found among its pairs from the band's first row on, whether it lands
// in this band or a later one, and every counter is left closed. Its fixture is a tile of the
// real bound near 1, where keys have several pairs each, with all counters at the threshold
// except a few chosen keys at chosen counts, some of them keys of pairs in the band's first row
// (the first row the closing counts from). Both expectations come from scanning every row's j
// around the tile and keeping the pairs on its keys, in loop order.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <map>
#include <numeric>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "band.hpp"
#include "band_schedule.hpp"
#include "column_filters.hpp"
#include "held_reports.hpp"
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
        const census::Band::RowWords words = band.row_words(r);
        for (std::uint32_t w = 0; w < static_cast<std::uint32_t>(band.words_per_row()); ++w) {
            for (int b = 0; b < 64; ++b) {
                if ((words[w] >> b) & 1) out.emplace(band.first_row() + r, static_cast<int>(64 * w) + b);
            }
            words[w] = 0;
        }
    }
    return out;
}

// The plain loop over the band's rows [first_row, first_row + rows) on the tile's counters
// [first, first + n): each row's j ascending, every coprime pair on a key of the tile growing its
// counter up to the threshold. `counters` holds the tile's counts before and is left holding
// those after; the pairs that brought a counter to the threshold are returned, with the number of
// the band's pairs (coprime or not) in the tile.
struct Scan {
    std::set<Pair> reports;
    std::uint64_t pairs = 0;
};
Scan scan_band(const census::KeySpace& space, int bound, std::uint32_t first, std::uint32_t n, int first_row, int rows,
               int threshold, std::vector<std::uint8_t>& counters) {
    Scan scan;
    const double top = std::bit_cast<float>(space.base() + first + n);
    const double bottom = std::bit_cast<float>(space.base() + first);
    for (int i = first_row; i < first_row + rows; ++i) {
        const int j_first = std::max(1, static_cast<int>(i / top) - 2);
        const int j_last = std::min(bound, static_cast<int>(i / bottom) + 2);
        for (int j = j_first; j <= j_last; ++j) {
            const std::uint32_t key = space.index(i, j);
            if (key < first || key >= first + n) continue;
            ++scan.pairs;
            if (std::gcd(i, j) != 1) continue;
            std::uint8_t& c = counters[key - first];
            if (c == threshold) continue;
            if (++c == threshold) scan.reports.emplace(i, j);
        }
    }
    return scan;
}

// Counters either side of a tile, which its run must leave alone: they are set to 0 before it.
constexpr std::uint32_t kMargin = 64;

// Stores the tile's counts before the band at [first, first + counters.size()), and zeros in the
// margins either side.
void store_tile(census::TallyTable& table, std::uint32_t first, const std::vector<std::uint8_t>& counters) {
    const std::vector<std::uint8_t> zeros(kMargin, 0);
    table.store(first - kMargin, kMargin, zeros.data());
    table.store(first, static_cast<std::uint32_t>(counters.size()), counters.data());
    table.store(first + static_cast<std::uint32_t>(counters.size()), kMargin, zeros.data());
}

// The band's marks and the table's counters [first, first + counters.size()) after a tile's run,
// against the scan's, and the margins still zero; the band's bitmap is left clear.
void expect_as_scan(const std::set<Pair>& reports, const std::vector<std::uint8_t>& counters, census::Band& band,
                    const census::TallyTable& table, std::uint32_t first) {
    const auto n = static_cast<std::uint32_t>(counters.size());
    for (std::uint32_t k = 1; k <= kMargin; ++k) {
        ASSERT_EQ(table.count(first - k), 0) << "counter " << first - k << ", below the tile, changed";
        ASSERT_EQ(table.count(first + n - 1 + k), 0) << "counter " << first + n - 1 + k << ", past the tile, changed";
    }
    const std::set<Pair> marked = take_marked(band);
    EXPECT_EQ(marked.size(), reports.size());
    std::vector<Pair> missing;
    std::vector<Pair> extra;
    std::set_difference(reports.begin(), reports.end(), marked.begin(), marked.end(), std::back_inserter(missing));
    std::set_difference(marked.begin(), marked.end(), reports.begin(), reports.end(), std::back_inserter(extra));
    if (!missing.empty()) ADD_FAILURE() << "not reported: " << missing.front().first << " " << missing.front().second;
    if (!extra.empty()) ADD_FAILURE() << "reported wrongly: " << extra.front().first << " " << extra.front().second;
    for (std::uint32_t k = 0; k < counters.size(); ++k) {
        ASSERT_EQ(table.count(first + k), counters[k]) << "counter " << first + k;
    }
}

// Bands of eight rows around rows with 3, 4, 5 and 6 distinct primes >= 7 (1001 = 7 11 13,
// 17017 = 1001 * 17, 323323 = 17017 * 19, 7436429 = 323323 * 23), each on a tile of 8192 counters
// just above the band's smallest key, (first row + 8) / bound: there every row has 4,000 to 8,000
// j in the tile, all near the bound, so that the vector loop runs full batches. The counts before the
// band are drawn at random up to the threshold, so some counters start closed, most are live, and
// the tile is walked rather than closed.
TEST(TileWalk, EveryFormCountsAndReportsAsTheScan) {
    constexpr int kWalkBound = census::kMaxBound;
    constexpr int kWalkRows = 8;
    constexpr std::uint32_t kWalkTile = 8192;
    constexpr int kFirstRows[] = {1001 - 3, 17017 - 3, 323323 - 3, 7436429 - 3};
    constexpr std::uint64_t kSeed = 20261222;
    SCOPED_TRACE(testing::Message() << "seed " << kSeed);
    std::mt19937_64 random(kSeed);

    const census::KeySpace space(kWalkBound);
    census::TallyTable table(space.size());
    const census::BandSchedule schedule(4096, kWalkBound);
    census::HeldReports held(
        schedule, std::vector<int>(static_cast<std::size_t>(schedule.count()), census::HeldReports::kMaxBlockRows));
    census::Band band(kWalkBound, kWalkRows);
    census::Tile tile(kWalkTile, census::tuning::kReportsHeld);
    std::set<int> forms;  // distinct primes >= 7 of the rows walked
    for (const int first_row : kFirstRows) {
        band.reset(first_row, kWalkRows);
        for (int r = 0; r < kWalkRows; ++r) forms.insert(band.filter(r).large_primes());
        const std::uint32_t first = space.index(first_row + kWalkRows, kWalkBound) / 2 * 2;
        for (const int threshold : {1, 3, 15}) {
            SCOPED_TRACE(testing::Message() << "rows from " << first_row << ", threshold " << threshold);
            std::vector<std::uint8_t> counters(kWalkTile);
            for (auto& c : counters) c = static_cast<std::uint8_t>(random() % static_cast<unsigned>(threshold + 1));
            store_tile(table, first, counters);

            const Scan scan = scan_band(space, kWalkBound, first, kWalkTile, first_row, kWalkRows, threshold, counters);
            ASSERT_GT(scan.reports.size(), 1000u) << "the fixture reports too little to show a fault";

            const bool closed =
                tile.run({kWalkBound, threshold, kWalkBound, space}, first, kWalkTile, band, table, held);
            ASSERT_FALSE(closed) << "the tile closed instead of walking";
            expect_as_scan(scan.reports, counters, band, table, first);
        }
    }
    // 0 .. 6: each form of the hot loop has walked rows.
    EXPECT_EQ(forms, (std::set<int>{0, 1, 2, 3, 4, 5, 6}));
}

// High keys, where a band meets a tile in fewer columns j than it has rows: each column's rows are
// listed, and the tile is bumped in place on the packed table where its pairs are fewer than one
// per tuning::kSparseRatio counters, else widened and walked column by column with the columns'
// filters. A band of 500 rows of the real bound from row 50001, whose columns' filters reach
// j = 25,250, on tiles of 4096 counters about the keys of 50250 / j: for j = 7 and 150 the band has
// 14 and 19 pairs in the tile (in place), for j = 502 it has 77 in a few columns and for
// j = 20011 3,894 in some 200 (by columns). The counts before the band cycle through the threshold and one and
// two below it, so that a third of the counters are closed and the others report.
TEST(TileColumns, InPlaceAndByColumnsCountAndReportAsTheScan) {
    constexpr int kRows = 500;
    constexpr std::uint32_t kColumnTile = 4096;
    struct Case {
        int j;        // the tile holds the key of (first row + 249, j)
        bool sparse;  // the band's pairs in the tile are few enough for it to be bumped in place
    };
    constexpr Case kCases[] = {{7, true}, {150, true}, {502, false}, {20011, false}};

    const census::KeySpace space(kBound);
    census::TallyTable table(space.size());
    const census::BandSchedule schedule(kRows, kBound);
    census::HeldReports held(schedule, std::vector<int>(static_cast<std::size_t>(schedule.count()), kRows));
    census::ColumnFilters columns(
        std::min(kBound / census::tuning::kColumnQuotient, census::tuning::kMaxColumnFilters));
    census::Band band(kBound, kRows, true, &columns);
    census::Tile tile(kColumnTile, census::tuning::kReportsHeld);
    band.reset(kFirstRow, kRows);
    for (const Case& c : kCases) {
        const std::uint32_t first = (space.index(kFirstRow + kRows / 2 - 1, c.j) - kColumnTile / 2) / 2 * 2;
        for (const int threshold : {1, 3, 15}) {
            SCOPED_TRACE(testing::Message()
                         << "tile about " << kFirstRow + kRows / 2 - 1 << " / " << c.j << ", threshold " << threshold);
            std::vector<std::uint8_t> counters(kColumnTile);
            for (std::uint32_t k = 0; k < kColumnTile; ++k) {
                counters[k] = static_cast<std::uint8_t>(std::max(0, threshold - static_cast<int>(k % 3)));
            }
            store_tile(table, first, counters);
            const Scan scan = scan_band(space, kBound, first, kColumnTile, kFirstRow, kRows, threshold, counters);
            ASSERT_FALSE(scan.reports.empty()) << "the fixture reports nothing";
            ASSERT_EQ(scan.pairs * census::tuning::kSparseRatio < kColumnTile, c.sparse)
                << scan.pairs << " pairs: the fixture does not take the path meant";

            ASSERT_FALSE(tile.run({kBound, threshold, kBound, space}, first, kColumnTile, band, table, held))
                << "the tile closed instead of walking";
            expect_as_scan(scan.reports, counters, band, table, first);
        }
    }
}

TEST(TileClosing, ReportsEachLiveKeysPairAtTheThreshold) {
    const census::KeySpace space(kBound);
    census::TallyTable table(space.size());
    const std::uint32_t first = space.index(1, 1) / kTile * kTile;  // the tile holding 1/1

    // Live keys spread over the tile, and two with no pair at all: no reduced fraction with
    // denominator up to kBound lies within 1/kBound of 1/1 but 1/1 itself, and 1/1 is in row 1.
    // And keys of pairs in the band's first row, the first row a closing counts pairs from.
    std::set<std::uint32_t> live = {space.index(1, 1), space.index(1, 1) - 50};
    for (std::uint32_t k = 7; k < kTile; k += 397) live.insert(first + k);
    for (const int j : {kFirstRow - 2, kFirstRow - 1, kFirstRow + 1, kFirstRow + 3}) {
        live.insert(space.index(kFirstRow, j));
    }
    const auto pairs = pairs_on(live, space, kFirstRow);

    struct Case {
        int threshold;
        int count;  // every live key's count before the band: the pairs of rows before it
    };
    const census::BandSchedule schedule(kBandRows, kBound);
    const int rows = schedule.rows(schedule.band_of(kFirstRow));
    ASSERT_EQ(schedule.first_row(schedule.band_of(kFirstRow)), kFirstRow);
    census::Band band(kBound, schedule.max_rows());
    census::Band future(kBound, schedule.max_rows());
    std::ptrdiff_t first_row_reports = 0;  // over the cases
    for (const Case c : {Case{1, 0}, Case{4, 1}, Case{10, 0}, Case{10, 7}, Case{10, 9}}) {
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
        census::HeldReports held(schedule, std::vector<int>(static_cast<std::size_t>(schedule.count()), kBandRows));
        census::Tile tile(kTile, census::tuning::kReportsHeld);
        tile.run({kBound, c.threshold, kBound, space}, first, kTile, band, table, held);

        EXPECT_EQ(take_marked(band), in_band);
        first_row_reports +=
            std::count_if(in_band.begin(), in_band.end(), [](const Pair& p) { return p.first == kFirstRow; });
        for (const auto& [b, expected] : later_bands) {
            future.reset(schedule.first_row(b), schedule.rows(b));
            for (int block = 0; block * kBandRows < schedule.rows(b); ++block) {
                for (const census::HeldReports::Held h : held.take(b, block)) {
                    future.mark_report(block * kBandRows + census::HeldReports::row_in_block(h),
                                       census::HeldReports::j_of(h));
                }
            }
            EXPECT_EQ(take_marked(future), expected) << "band of rows from " << schedule.first_row(b);
        }
        for (std::uint32_t k = 0; k < kTile; ++k) {
            ASSERT_EQ(table.count(first + k), c.threshold) << "counter " << first + k << " is not closed";
        }
    }
    EXPECT_GT(first_row_reports, 0) << "the fixture reports nothing in the band's first row";
}

}  // namespace
