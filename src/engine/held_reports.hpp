// HeldReports: reports held until their band's text is made.
//
// A closed tile can find the pair that makes a key's threshold in a band that has not begun, whose
// bitmap does not exist yet; and where a band has no bitmap at all (large bounds, see Band), every
// report is held. The pairs wait here, filed by band and by block of rows, and each formatting task
// of the band takes its own block's pairs, so no task looks at another's. A tile hands over all the
// pairs it found in one call, under one lock: taking the lock per pair (about one per two closed
// keys) made the threads queue on it. A band's lists are taken only once no task can add to them
// any more, which the census's order of tasks ensures; taking a block gives its memory back.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <utility>
#include <vector>

#include "band_schedule.hpp"
#include "ceil_div.hpp"
#include "census.hpp"
#include "checked.hpp"

namespace census {

class HeldReports {
public:
    // A held report, packed in 32 bits: its row's offset within its block above kJBits bits of j
    // (j <= kMaxBound < 2^23), so that within a block ascending values are enumeration order.
    using Held = std::uint32_t;
    static constexpr int kJBits = 23;
    static_assert(kMaxBound < (1 << kJBits), "a held report's j takes its 23 bits: j <= kMaxBound < 2^23");
    static constexpr int kMaxBlockRows = 1 << (32 - kJBits);
    static int row_in_block(Held h) { return static_cast<int>(h >> kJBits); }
    static std::uint32_t j_of(Held h) { return h & ((1u << kJBits) - 1); }

    // The bands of `schedule`, each formatted in blocks of block_rows <= kMaxBlockRows rows from
    // its first row.
    HeldReports(const BandSchedule& schedule, int block_rows) : schedule_(schedule), block_rows_(block_rows) {
        CENSUS_CHECK(block_rows >= 1 && block_rows <= kMaxBlockRows);
        first_block_.push_back(0);
        for (int b = 0; b < schedule.count(); ++b) {
            const auto blocks = static_cast<std::size_t>(ceil_div(schedule.rows(b), block_rows));
            first_block_.push_back(first_block_.back() + blocks);
        }
        by_block_.resize(first_block_.back());
    }

    struct Report {
        int i, j;
    };

    // From any thread. `scratch` is the caller's, reused from call to call: the reports are filed
    // there first, so that the lock is held only to append them.
    void add(std::span<const Report> reports, std::vector<std::pair<std::size_t, Held>>& scratch) {
        scratch.clear();
        int b = 0;
        for (const Report& report : reports) {
            // A tile's reports mostly share one band: look it up only when the row leaves it.
            if (scratch.empty() || report.i < schedule_.first_row(b) || report.i >= schedule_.first_row(b + 1)) {
                b = schedule_.band_of(report.i);
            }
            CENSUS_CHECK(schedule_.first_row(b) <= report.i && report.i < schedule_.first_row(b + 1));  // its band
            CENSUS_CHECK(report.j >= 1 && report.j <= kMaxBound);
            const int r = report.i - schedule_.first_row(b);
            const auto in_block = static_cast<std::uint32_t>(r % block_rows_);
            scratch.emplace_back(index(b, r / block_rows_), in_block << kJBits | static_cast<std::uint32_t>(report.j));
        }
        std::lock_guard lock(mutex_);
        for (const auto& [block, held] : scratch) by_block_[block].push_back(held);
    }

    // The held reports of block `block` of band `band`, in no particular order, once no more can
    // be added; the block is left empty.
    std::vector<Held> take(int band, int block) { return std::exchange(by_block_[index(band, block)], {}); }

private:
    std::size_t index(int band, int block) const {
        CENSUS_CHECK(band >= 0 && band < schedule_.count() && block >= 0 &&
                     block < ceil_div(schedule_.rows(band), block_rows_));  // a block of the band
        return first_block_[static_cast<std::size_t>(band)] + static_cast<std::size_t>(block);
    }
    const BandSchedule& schedule_;
    int block_rows_;
    std::vector<std::size_t> first_block_;  // per band, then the number of blocks
    std::mutex mutex_;
    std::vector<std::vector<Held>> by_block_;
};

}  // namespace census
