// HeldReports: every report handed over comes back once, from the block of rows of its own band
// that holds its row, however the reports are grouped into calls and whatever their order.
//
// Bands are cut at heights that are not multiples of the block height, so a band's last block is
// short and the next band's first row is not a block boundary of the band before: a report of a
// band's first row filed under the band before lands in a block that does not hold it. Calls
// cross bands in ascending rows (a tile's walk), in descending rows (closings of keys whose
// reports fall in many bands), and one report at a time; j reaches kMaxBound, the most the 23
// bits of a held report take.
#include "held_reports.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "band_schedule.hpp"
#include "census.hpp"

namespace {

using census::HeldReports;

struct Case {
    int band_rows;
    int last_row;
    int block_rows;
};

constexpr Case kCases[] = {
    {20, 100, 16},  // bands of a whole block and 4 rows
    {20, 101, 16},  // and a last band of one row
    {1, 40, 16},    // a band per row
    {37, 200, 16},  // bands of two blocks and 5 rows, the last of 15 rows
    {48, 200, 16},  // bands of whole blocks
    {100, 1000, HeldReports::kMaxBlockRows},
};

// How the reports are grouped into calls to add.
enum class Calls { kAscendingChunksOf7, kAllDescending, kOneByOne };

TEST(HeldReports, EachReportComesBackFromItsOwnBandsBlock) {
    for (const Case& c : kCases) {
        for (const Calls calls : {Calls::kAscendingChunksOf7, Calls::kAllDescending, Calls::kOneByOne}) {
            SCOPED_TRACE(testing::Message() << "bands of " << c.band_rows << " rows, rows 1.." << c.last_row
                                            << ", blocks of " << c.block_rows << ", calls " << static_cast<int>(calls));
            const census::BandSchedule schedule(c.band_rows, c.last_row);
            HeldReports held(schedule, std::vector<int>(static_cast<std::size_t>(schedule.count()), c.block_rows));
            // Two reports in every row, one at the largest j.
            std::vector<HeldReports::Report> reports;
            for (int i = 1; i <= c.last_row; ++i) {
                reports.push_back({i, 1 + i % 1000});
                reports.push_back({i, census::kMaxBound});
            }
            if (calls == Calls::kAllDescending) std::reverse(reports.begin(), reports.end());
            const std::size_t chunk = calls == Calls::kAscendingChunksOf7 ? 7
                                      : calls == Calls::kOneByOne         ? 1
                                                                          : reports.size();
            std::vector<std::pair<std::size_t, HeldReports::Held>> scratch;
            for (std::size_t k = 0; k < reports.size(); k += chunk) {
                held.add(std::span(reports).subspan(k, std::min(chunk, reports.size() - k)), scratch);
            }

            std::multiset<std::pair<int, int>> taken;
            for (int b = 0; b < schedule.count(); ++b) {
                for (int block = 0; block * c.block_rows < schedule.rows(b); ++block) {
                    const int first = schedule.first_row(b) + block * c.block_rows;
                    const int rows = std::min(c.block_rows, schedule.rows(b) - block * c.block_rows);
                    for (const HeldReports::Held h : held.take(b, block)) {
                        const int r = HeldReports::row_in_block(h);
                        const auto j = static_cast<int>(HeldReports::j_of(h));
                        ASSERT_LT(r, rows) << "band " << b << ", block " << block << " holds (" << first + r << ", "
                                           << j << "), past its rows";
                        taken.emplace(first + r, j);
                    }
                    EXPECT_TRUE(held.take(b, block).empty()) << "band " << b << ", block " << block << " taken twice";
                }
            }
            std::multiset<std::pair<int, int>> handed;
            for (const HeldReports::Report& report : reports) handed.emplace(report.i, report.j);
            EXPECT_EQ(taken, handed);
        }
    }
}

}  // namespace
