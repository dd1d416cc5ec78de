// BandSchedule: the cut of rows 1 .. last_row into bands, checked against its definition: bands
// of band_rows rows from row 1 on, consecutive, the last one ending at last_row and perhaps
// shorter, and band_of naming the band that holds each row.
//
// Every band's tasks, bitmap rows and held reports are placed by this cut, so a band that starts
// a row late, ends a row early or is named for the wrong row loses or moves pairs.
#include "band_schedule.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

struct Case {
    int band_rows;
    int last_row;
};

constexpr Case kCases[] = {
    {1, 1},          // one row, one band
    {1, 9},          // a band per row
    {16, 16},        // one whole band
    {16, 17},        // and one row more
    {20, 100},       // whole bands of a height that is not a multiple of 16
    {20, 101},       // and a last band of one row
    {37, 200},       // a last band of 15 rows
    {5000, 300},     // one band, shorter than its height
    {2048, 100000},  // the default census
    {7, 0},          // no rows, no bands
};

TEST(BandSchedule, CutsTheRowsIntoConsecutiveBandsOfTheirHeight) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "bands of " << c.band_rows << " rows, rows 1.." << c.last_row);
        const census::BandSchedule schedule(c.band_rows, c.last_row);
        int row = 1;
        int most = 0;
        for (int b = 0; b < schedule.count(); ++b) {
            SCOPED_TRACE(testing::Message() << "band " << b);
            ASSERT_EQ(schedule.first_row(b), row);
            const int rows = std::min(c.band_rows, c.last_row - row + 1);
            ASSERT_EQ(schedule.rows(b), rows);
            for (int i = row; i < row + rows; ++i) ASSERT_EQ(schedule.band_of(i), b) << "row " << i;
            most = std::max(most, rows);
            row += rows;
        }
        EXPECT_EQ(row, c.last_row + 1) << "the bands do not end at the last row";
        EXPECT_EQ(schedule.first_row(schedule.count()), c.last_row + 1);
        EXPECT_EQ(schedule.max_rows(), most);
    }
}

}  // namespace
