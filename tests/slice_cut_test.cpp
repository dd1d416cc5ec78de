// cut_slices: the slices cover the units once, in order; each holds at most the target unless one
// unit with text alone passes it; a unit without text never starts a slice; and no slice could
// have taken the next one's first unit within the target (the cut is greedy, so it makes no more
// slices than it must).
#include "slice_cut.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

using census::cut_slices;

struct Case {
    const char* name;
    std::vector<std::size_t> units;
    std::size_t target;
    std::vector<int> ends;  // expected
};

const Case kCases[] = {
    {"one_unit", {7}, 10, {1}},
    {"no_text_is_one_slice", {0, 0, 0, 0}, 10, {4}},
    {"exactly_the_target", {4, 6, 10, 5, 5}, 10, {2, 3, 5}},
    {"a_unit_past_the_target_alone", {3, 25, 3}, 10, {1, 2, 3}},
    {"with_the_empty_units_after_it", {25, 0, 0, 4}, 10, {3, 4}},
    {"empty_units_join_the_slice_before", {9, 0, 0, 2, 0}, 10, {3, 5}},
    {"target_of_one_byte", {1, 1, 0, 1}, 1, {1, 3, 4}},
};

class CutSlices : public testing::TestWithParam<Case> {};

TEST_P(CutSlices, KnownCuts) {
    const Case& c = GetParam();
    const census::SliceCut cut = cut_slices(c.units, c.target);
    EXPECT_EQ(cut.ends, c.ends);
}

INSTANTIATE_TEST_SUITE_P(Cases, CutSlices, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

TEST(CutSlices, RandomUnitsKeepTheRules) {
    for (unsigned seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        std::vector<std::size_t> units(1 + random() % 300);
        for (std::size_t& bytes : units) bytes = random() % 4 == 0 ? 0 : random() % 5000;
        const std::size_t target = 1 + random() % 20000;
        const census::SliceCut cut = cut_slices(units, target);
        ASSERT_EQ(cut.ends.size(), cut.bytes.size());
        ASSERT_FALSE(cut.ends.empty());
        EXPECT_EQ(cut.ends.back(), static_cast<int>(units.size()));
        int begin = 0;
        for (std::size_t s = 0; s < cut.ends.size(); ++s) {
            const int end = cut.ends[s];
            ASSERT_GT(end, begin) << "slice " << s << " is empty";
            const std::size_t bytes = std::accumulate(units.begin() + begin, units.begin() + end, std::size_t{0});
            EXPECT_EQ(cut.bytes[s], bytes) << "slice " << s;
            const auto with_text =
                std::count_if(units.begin() + begin, units.begin() + end, [](std::size_t unit) { return unit > 0; });
            EXPECT_TRUE(bytes <= target || with_text == 1)
                << "slice " << s << " passes the target with " << with_text << " units of text";
            if (s + 1 < cut.ends.size()) {
                // The next slice's first unit has text, which would have passed the target here.
                const std::size_t next = units[static_cast<std::size_t>(end)];
                EXPECT_GT(next, 0u) << "slice " << s + 1 << " starts with a unit without text";
                EXPECT_GT(bytes + next, target) << "slice " << s << " ended early";
            }
            begin = end;
        }
    }
}

}  // namespace
