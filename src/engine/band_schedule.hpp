// BandSchedule: how the rows 1 .. last_row are cut into bands, the census's unit of work.
//
// Bands are band_rows tall (tuning.hpp says why), the last one perhaps less; or the first ones
// shorter, from first_band_rows tall, each twice the one before, up to band_rows. Bands are
// consecutive: band b + 1 starts the row after band b ends, and no band starts past last_row.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

namespace census {

class BandSchedule {
public:
    // Bands of band_rows rows (band_rows >= 1), the first ones from first_band_rows (at least 1);
    // the last band ends at last_row.
    BandSchedule(int band_rows, int last_row, int first_band_rows) {
        int height = std::min(first_band_rows, band_rows);
        for (int row = 1; row <= last_row; row += height, height = std::min(2 * height, band_rows)) {
            first_rows_.push_back(row);
        }
        first_rows_.push_back(last_row + 1);
        for (int b = 0; b < count(); ++b) max_rows_ = std::max(max_rows_, rows(b));
    }
    BandSchedule(int band_rows, int last_row) : BandSchedule(band_rows, last_row, band_rows) {}

    int count() const { return static_cast<int>(first_rows_.size()) - 1; }
    int first_row(int b) const { return first_rows_[static_cast<std::size_t>(b)]; }
    int rows(int b) const { return first_row(b + 1) - first_row(b); }
    int max_rows() const { return max_rows_; }
    // The band that holds row `row`, 1 <= row <= last_row.
    int band_of(int row) const {
        return static_cast<int>(std::upper_bound(first_rows_.begin(), first_rows_.end(), row) - first_rows_.begin()) -
               1;
    }

private:
    std::vector<int> first_rows_;  // per band, then last_row + 1
    int max_rows_ = 0;
};

}  // namespace census
