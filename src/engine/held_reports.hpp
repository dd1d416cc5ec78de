// HeldReports: reports held until their band's text is made.
//
// A closed tile can find the pair that makes a key's threshold in a band that has not begun, whose
// bitmap does not exist yet; and where a band has no bitmap at all (large bounds, see Band), every
// report is held. The pairs wait here, filed by band and by block of rows; a block's pairs are
// taken once, by the formatting task whose slice holds the block (or, for a band with a bitmap,
// when the band is cut into slices), so no task looks at another's. A tile hands over the pairs
// it found a batch at a time, under one lock: taking the lock per pair (about one per two closed
// keys) made the threads queue on it. A band's lists are taken only once no task can add to them
// any more, which the census's order of tasks ensures; taking a block gives its memory back.
//
// Where the reports are only counted and no band has a bitmap to mark them in, nothing is held:
// each band's reports are counted as they come (`only_counted`).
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

    // The bands of `schedule`, band b held in blocks of block_rows[b] <= kMaxBlockRows rows from its
    // first row; or, if only_counted, counted per band.
    HeldReports(const BandSchedule& schedule, std::vector<int> block_rows, bool only_counted = false)
        : schedule_(schedule), block_rows_(std::move(block_rows)), only_counted_(only_counted) {
        for (const int rows : block_rows_) CENSUS_CHECK(rows >= 1 && rows <= kMaxBlockRows);
        first_block_.push_back(0);
        for (int b = 0; b < schedule.count(); ++b) {
            first_block_.push_back(first_block_.back() + static_cast<std::size_t>(only_counted ? 0 : blocks(b)));
        }
        by_block_.resize(first_block_.back());
        if (only_counted) counted_.assign(static_cast<std::size_t>(schedule.count()), 0);
    }

    struct Report {
        int i, j;
    };

    // From any thread. `scratch` is the caller's, reused from call to call: the reports are filed
    // there first, so that the lock is held only to append them.
    void add(std::span<const Report> reports, std::vector<std::pair<std::size_t, Held>>& scratch) {
        if (only_counted_) return count(reports);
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
            const int rows = block_rows(b);
            const auto in_block = static_cast<std::uint32_t>(r % rows);
            scratch.emplace_back(index(b, r / rows), in_block << kJBits | static_cast<std::uint32_t>(report.j));
        }
        std::lock_guard lock(mutex_);
        for (const auto& [block, held] : scratch) by_block_[block].push_back(held);
    }

    bool only_counted() const { return only_counted_; }
    // Reports counted for band `band`, once no more can be added to it; only_counted() only.
    std::uint64_t counted(int band) {
        std::lock_guard lock(mutex_);
        return counted_[static_cast<std::size_t>(band)];
    }
    int block_rows(int band) const { return block_rows_[static_cast<std::size_t>(band)]; }
    int blocks(int band) const { return ceil_div(schedule_.rows(band), block_rows(band)); }
    // The reports held for block `block` of band `band`, once no more can be added to it (while
    // other blocks may be added to).
    std::size_t size(int band, int block) const { return by_block_[index(band, block)].size(); }
    // The held reports of block `block` of band `band`, in no particular order, once no more can
    // be added; the block is left empty.
    std::vector<Held> take(int band, int block) { return std::exchange(by_block_[index(band, block)], {}); }

private:
    void count(std::span<const Report> reports) {
        // A run of reports in one band is counted at once.
        std::lock_guard lock(mutex_);
        for (std::size_t k = 0; k < reports.size();) {
            const int b = schedule_.band_of(reports[k].i);
            const int end_row = schedule_.first_row(b + 1);
            std::size_t next = k + 1;
            while (next < reports.size() && reports[next].i >= schedule_.first_row(b) && reports[next].i < end_row) {
                ++next;
            }
            counted_[static_cast<std::size_t>(b)] += next - k;
            k = next;
        }
    }

    std::size_t index(int band, int block) const {
        CENSUS_CHECK(band >= 0 && band < schedule_.count() && block >= 0 &&
                     block < blocks(band));  // a block of the band
        return first_block_[static_cast<std::size_t>(band)] + static_cast<std::size_t>(block);
    }
    const BandSchedule& schedule_;
    std::vector<int> block_rows_;  // per band
    bool only_counted_;
    std::vector<std::size_t> first_block_;  // per band, then the number of blocks
    std::mutex mutex_;
    std::vector<std::vector<Held>> by_block_;
    std::vector<std::uint64_t> counted_;  // per band, if only_counted_
};

}  // namespace census
