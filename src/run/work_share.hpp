// WorkShare: how much of a census's work is done, from its plan, for the progress a run reports.
//
// A run's time does not follow its rows: the first bands, where no key has reached the threshold
// yet and every tile is walked, take far longer than the last, where most tiles are closed. So
// the work is weighed in two parts, each a share of the whole:
// - the tasks: every task costs some time whatever its pairs (its hand-out, a tile's set-up and
//   its counters loaded and stored, a slice's text), so (1 - kLiveShare) of the work goes with
//   the tile tasks, task for task (a band's format tasks follow its text, cut as it goes);
// - the live pairs: kLiveShare goes with the pairs (i, j) whose tile is still walked. Rows
//   1 .. R give a key of value q (3 / pi^2) 2^-23 ln 2 R^2 / q fractions on average: its interval
//   is q 2^-23 ln 2 wide on average, row i meets it in i / q^2 times that many j, and 6 / pi^2 of
//   them are coprime. A tile is walked until nearly all its keys hold K (tile.hpp), and by the
//   row where the mean is 2K, C sqrt(q) with C^2 = 2K 2^23 pi^2 / (3 ln 2), all but about one key
//   in 200 hold K (at K = 10). So a pair of row i is live when its key q is above (i / C)^2, that
//   is when j < C^2 / i. A tile task's share is its band's live pairs with keys in the tile,
//   found in closed form (work_share.cpp); the shares of a band's tiles add up to those of its
//   whole span of keys.
// The estimate of the time left is only as good as these weights (doc/work.md has the figures);
// the output never depends on them.
#pragma once

#include <cstdint>
#include <vector>

namespace census {

class WorkShare {
public:
    // The share of the time that goes with the live pairs; the rest goes with the tasks. Fitted to
    // the default census and to the largest bound (doc/work.md).
    static constexpr double kLiveShare = 0.45;

    // A band's rows, the keys its tiles cover, as indices from `key_base` (the key space's first
    // bit pattern), [first_key, end_key), and its tile tasks.
    struct Band {
        int first_row;
        int rows;
        std::uint32_t first_key;
        std::uint32_t end_key;
        int tasks;
    };

    WorkShare(int bound, int threshold, std::uint32_t key_base, std::vector<Band> bands);

    // The weight of band b's tile over keys [first_key, end_key), in live pairs.
    double tile(int b, std::uint32_t first_key, std::uint32_t end_key) const;
    // The share of the work done, 0 to 1, once `tasks` tasks are done, their tiles of `live_pairs`.
    double done(double live_pairs, long long tasks) const;

private:
    // Live pairs of band b with keys of at least the bit pattern key_base + key.
    double live_pairs_from(int b, std::uint32_t key) const;

    double bound_;
    double c_squared_;
    std::uint32_t key_base_;
    std::vector<Band> bands_;
    double total_tasks_ = 0;
    double total_live_ = 0;
};

}  // namespace census
