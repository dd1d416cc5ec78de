// ColumnFilters: the coprime filter of each column j = 1, 2, ..., made as the bands rise and kept,
// for the tiles that are walked by columns (tile.hpp).
//
// Such a tile meets the band in few columns of many rows each, and the same columns come back in
// the next band's tiles of nearby keys, so each filter is made once rather than once per tile, a
// band's new columns by one sieve (CoprimeFilter::fill_run). The filters live in storage reserved
// for all of them at the start, so extending the list never moves one: a tile of the band before
// may read the filters below its own band's end while the next band's set-up makes more.
#pragma once

#include <algorithm>
#include <mutex>
#include <span>
#include <vector>

#include "coprime_filter.hpp"

namespace census {

class ColumnFilters {
public:
    // Room for the filters of j = 1 .. most.
    explicit ColumnFilters(int most) : most_(most) {
        filters_.reserve(static_cast<std::size_t>(most) + 1);
        filters_.emplace_back();
    }

    // Makes the filters of every j < min(end, most + 1) not made yet, and returns that end; from
    // any thread. A filter made here may be read once the caller has published the end it returned
    // (the band's set-up does, before its tiles run).
    int extend(int end) {
        end = std::min(end, most_ + 1);
        std::lock_guard lock(mutex_);
        const auto made = static_cast<int>(filters_.size());
        if (end > made) {
            filters_.resize(static_cast<std::size_t>(end));
            CoprimeFilter::fill_run(made, std::span(filters_).subspan(static_cast<std::size_t>(made)));
        }
        return end;
    }
    // The filter of column j, for j below an end that extend has returned.
    const CoprimeFilter& of(std::uint32_t j) const { return filters_[j]; }

private:
    int most_;
    std::mutex mutex_;
    std::vector<CoprimeFilter> filters_;  // [j], from j = 0 (unused)
};

}  // namespace census
