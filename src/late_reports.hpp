// LateReports: reports found ahead of their band, held until that band's text is made.
//
// A closed tile can find the pair that makes a key's threshold in a band that has not begun, whose
// bitmap does not exist yet. The pair waits here, filed by band, and the band's formatting marks
// it in the bitmap. Adding takes a lock (closing finds few such pairs); marking reads a band's
// list only once no task can add to it any more, which the census's order of tasks ensures.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "band.hpp"

namespace census {

class LateReports {
public:
    LateReports(int band_rows, int bands) : band_rows_(band_rows), by_band_(static_cast<std::size_t>(bands)) {}

    // From any thread.
    void add(int i, int j) {
        std::lock_guard lock(mutex_);
        by_band_[static_cast<std::size_t>((i - 1) / band_rows_)].push_back({i, j});
    }

    // Marks the held pairs of rows [r_begin, r_end) of `band`, once no more can be added for it.
    void mark(Band& band, int r_begin, int r_end) const {
        const int b = (band.first_row() - 1) / band_rows_;
        for (const Pair& p : by_band_[static_cast<std::size_t>(b)]) {
            const int r = p.i - band.first_row();
            if (r >= r_begin && r < r_end) band.mark_report(r, static_cast<std::uint32_t>(p.j));
        }
    }

private:
    struct Pair {
        int i, j;
    };
    int band_rows_;
    std::mutex mutex_;
    std::vector<std::vector<Pair>> by_band_;
};

}  // namespace census
