// TallyTable: stored runs read back through both load and count; a store changes only its own
// counters, including the one sharing a byte with a neighbour; find_below lists the live ones.
//
// The census keeps its counts here between bands, so a counter that is lost, swapped with its
// byte-mate or bleeds into a neighbour changes which pair is reported. Counts are 4-bit, so
// failures print them in hex as well.
#include "tally_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <random>
#include <vector>

#include "test_support.hpp"

namespace {

using census::TallyTable;
using census_test::hex_dec;

TEST(TallyTable, StoredRunsReadBack) {
    constexpr std::uint64_t kSeed = 20240117;
    std::cout << "counter values drawn with seed " << kSeed << "\n";
    SCOPED_TRACE(testing::Message() << "seed " << kSeed);
    std::mt19937_64 random(kSeed);
    std::uniform_int_distribution<int> value(0, TallyTable::kMaxCount);

    // Size 1001 is odd: the last run covers counter 1000 and the padding counter beside it.
    constexpr std::uint32_t kSize = 1001;
    TallyTable table(kSize);
    std::vector<std::uint8_t> model(kSize + 1, 0);
    struct Run {
        std::uint32_t first;
        std::uint32_t n;
    };
    // Runs of various even lengths, overlapping earlier ones, ending at the table's end.
    constexpr Run kRuns[] = {{0, 2}, {2, 64}, {66, 934}, {1000, 2}, {10, 6}, {0, 1002}, {500, 250}, {998, 4}, {100, 2}};
    for (const Run& r : kRuns) {
        std::vector<std::uint8_t> in(r.n);
        for (auto& v : in) v = static_cast<std::uint8_t>(value(random));
        table.store(r.first, r.n, in.data());
        std::copy(in.begin(), in.end(), model.begin() + r.first);

        std::vector<std::uint8_t> out(kSize + 1, 0xEE);
        table.load(0, kSize + 1, out.data());
        for (std::uint32_t c = 0; c < kSize; ++c) {
            ASSERT_EQ(out[c], model[c]) << "load after storing [" << r.first << ", " << r.first + r.n << "): counter "
                                        << c << " reads " << hex_dec(out[c]) << ", expected " << hex_dec(model[c]);
            ASSERT_EQ(table.count(c), model[c])
                << "count after storing [" << r.first << ", " << r.first + r.n << "): counter " << c << " reads "
                << hex_dec(static_cast<std::uint64_t>(table.count(c))) << ", expected " << hex_dec(model[c]);
        }
    }
}

// Counters 2k and 2k + 1 share a byte (low nibble first). Storing one pair must set both nibbles
// exactly, whatever the byte held, and leave the bytes on either side alone.
TEST(TallyTable, StoreKeepsNibblesApart) {
    struct Case {
        std::uint8_t background;  // value of every other counter
        std::uint8_t low;         // new value of counter 10
        std::uint8_t high;        // new value of counter 11
    };
    constexpr Case kCases[] = {{0x0, 0xF, 0x0}, {0x0, 0x0, 0xF}, {0xF, 0x0, 0x0},
                               {0xF, 0x5, 0xA}, {0x9, 0xA, 0x5}, {0x6, 0xF, 0xF}};
    constexpr std::uint32_t kSize = 24;
    for (const Case& c : kCases) {
        SCOPED_TRACE(testing::Message() << "background " << hex_dec(c.background) << ", pair " << hex_dec(c.low)
                                        << " / " << hex_dec(c.high));
        TallyTable table(kSize);
        const std::vector<std::uint8_t> background(kSize, c.background);
        table.store(0, kSize, background.data());
        const std::uint8_t pair[2] = {c.low, c.high};
        table.store(10, 2, pair);
        for (std::uint32_t k = 0; k < kSize; ++k) {
            const int expected = k == 10 ? c.low : k == 11 ? c.high : c.background;
            EXPECT_EQ(table.count(k), expected)
                << "counter " << k << " reads " << hex_dec(static_cast<std::uint64_t>(table.count(k))) << ", expected "
                << hex_dec(static_cast<std::uint64_t>(expected));
        }
        std::uint8_t window[6];
        table.load(8, 6, window);
        const std::uint8_t expected_window[6] = {c.background, c.background, c.low, c.high, c.background, c.background};
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(window[k], expected_window[k]) << "load(8, 6)[" << k << "] = " << hex_dec(window[k]);
        }
    }
}

// find_below lists the counters under the threshold in order and stops past its limit; set
// changes one nibble. Runs start away from 0 and end off a 16-counter word, and the background
// is mostly at the threshold, as in a nearly closed tile.
TEST(TallyTable, FindBelowListsLiveCountersAndStopsPastTheLimit) {
    constexpr std::uint64_t kSeed = 20261221;
    std::mt19937_64 random(kSeed);
    SCOPED_TRACE(testing::Message() << "seed " << kSeed);
    constexpr std::uint32_t kSize = 1000;
    TallyTable table(kSize);
    for (const int threshold : {1, 10, 15}) {
        std::vector<std::uint8_t> counters(kSize);
        for (auto& v : counters) {
            const auto t = static_cast<std::uint64_t>(threshold);
            v = static_cast<std::uint8_t>(random() % 8 == 0 ? random() % t : t);
        }
        for (std::uint32_t k = 0; k < kSize; ++k) table.set(k, counters[k]);
        struct Run {
            std::uint32_t first, n;
        };
        for (const Run run : {Run{0, 1000}, Run{2, 994}, Run{130, 18}, Run{500, 0}}) {
            SCOPED_TRACE(testing::Message()
                         << "threshold " << threshold << ", run [" << run.first << ", " << run.first + run.n << ")");
            std::vector<std::uint32_t> want;
            for (std::uint32_t c = 0; c < run.n; ++c) {
                if (counters[run.first + c] < threshold) want.push_back(c);
            }
            const auto live = static_cast<std::uint32_t>(want.size());
            std::vector<std::uint32_t> out(live + 16);
            ASSERT_EQ(table.find_below(run.first, run.n, threshold, live, out.data()), live);
            out.resize(live);
            EXPECT_EQ(out, want);
            if (live > 0) {
                EXPECT_EQ(table.find_below(run.first, run.n, threshold, live - 1, out.data()), live)
                    << "one past the limit must stop the search";
            }
        }
    }
}

}  // namespace
