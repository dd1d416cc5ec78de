// ColumnFilters: the coprime filter of each column j = 1, 2, ..., made as the bands rise and kept,
// for the tiles that are walked by columns (tile.hpp).
//
// Such a tile meets the band in few columns of many rows each, and the same columns come back in
// the next band's tiles of nearby keys, so each filter is made once rather than once per tile, a
// band's new columns by one sieve (CoprimeFilter::fill_run). Invariant: a filter never moves once
// made, as a tile of the band before may read the filters below its own band's end while the next
// band's set-up makes more. So the storage for all of them is had once, at the start, and never
// grows; only the pages of the filters made take memory.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <type_traits>

#include "checked.hpp"
#include "coprime_filter.hpp"

namespace census {

class ColumnFilters {
public:
    // Room for the filters of j = 1 .. most.
    explicit ColumnFilters(int most) : most_(most), filters_(Storage().allocate(room()), Release{room()}) {
        std::uninitialized_default_construct_n(filters_.get(), 1);
    }

    // Makes the filters of every j < min(end, most + 1) not made yet, and returns that end; from
    // any thread. A filter made here may be read once the caller has published the end it returned
    // (the band's set-up does, before its tiles run).
    int extend(int end) {
        end = std::min(end, most_ + 1);
        std::lock_guard lock(mutex_);
        if (end > made_) {
            const std::span<CoprimeFilter> fresh(filters_.get() + made_, static_cast<std::size_t>(end - made_));
            std::uninitialized_default_construct(fresh.begin(), fresh.end());
            CoprimeFilter::fill_run(made_, fresh);
            made_ = end;
        }
        return end;
    }
    // The filter of column j, for j below an end that extend has returned.
    const CoprimeFilter& of(std::uint32_t j) const {
        CENSUS_CHECK(j < room());
        return filters_[j];
    }

private:
    // Filters are trivially destroyed: giving the storage back is all their release takes.
    static_assert(std::is_trivially_destructible_v<CoprimeFilter>);
    using Storage = std::allocator<CoprimeFilter>;
    struct Release {
        std::size_t count;
        void operator()(CoprimeFilter* p) const { Storage().deallocate(p, count); }
    };
    std::size_t room() const { return static_cast<std::size_t>(most_) + 1; }

    int most_;
    std::mutex mutex_;
    std::unique_ptr<CoprimeFilter[], Release> filters_;  // [j], from j = 0 (unused), room() of them
    int made_ = 1;                                       // filters [0, made_) are made
};

}  // namespace census
