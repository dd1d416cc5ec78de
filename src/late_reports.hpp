// LateReports: reports found ahead of their band, held until that band's text is made.
//
// A closed tile can find the pair that makes a key's threshold in a band that has not begun, whose
// bitmap does not exist yet. The pair waits here, filed by band and by block of rows, and each
// formatting task of the band marks its own block's pairs in the bitmap, so no task looks at
// another's. A closing tile hands over all the pairs it found in one call, under one lock: taking
// the lock per pair (about one per two closed keys) made the threads queue on it. Marking reads a
// band's lists only once no task can add to them any more, which the census's order of tasks ensures.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

#include "band.hpp"
#include "band_schedule.hpp"

namespace census {

class LateReports {
public:
    // The bands of `schedule`, each formatted in blocks of block_rows rows from its first row.
    LateReports(const BandSchedule& schedule, int block_rows) : schedule_(schedule), block_rows_(block_rows) {
        first_block_.push_back(0);
        for (int b = 0; b < schedule.count(); ++b) {
            const auto blocks = static_cast<std::size_t>((schedule.rows(b) + block_rows - 1) / block_rows);
            first_block_.push_back(first_block_.back() + blocks);
        }
        by_block_.resize(first_block_.back());
    }

    struct Report {
        int i, j;
    };

    // From any thread.
    void add(std::span<const Report> reports) {
        std::lock_guard lock(mutex_);
        for (const Report& report : reports) {
            const int b = schedule_.band_of(report.i);
            const int r = report.i - schedule_.first_row(b);
            by_block_[index(b, r / block_rows_)].push_back({r, report.j});
        }
    }

    // Marks the held pairs of block `block` of `band` in its bitmap, once no more can be added.
    void mark(Band& band, int block) const {
        for (const Pair& p : by_block_[index(schedule_.band_of(band.first_row()), block)]) {
            band.mark_report(p.r, static_cast<std::uint32_t>(p.j));
        }
    }

private:
    struct Pair {
        int r, j;  // row within the band, and j
    };
    std::size_t index(int band, int block) const {
        return first_block_[static_cast<std::size_t>(band)] + static_cast<std::size_t>(block);
    }
    const BandSchedule& schedule_;
    int block_rows_;
    std::vector<std::size_t> first_block_;  // per band, then the number of blocks
    std::mutex mutex_;
    std::vector<std::vector<Pair>> by_block_;
};

}  // namespace census
