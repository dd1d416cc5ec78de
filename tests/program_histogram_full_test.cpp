// The built fraction-census's --histogram over the whole default bound: the known figures of the
// census, the census's own counts at every threshold, and the same text on one CPU as on all.
//
// The census's figures: 150,945,041 distinct values hold the 6,079,301,507 coprime pairs, and
// 79,587,017 of them reach a tally of 10. The census run with --threshold K --count counts the
// values whose tally reaches K, which are the histogram's keys of tally K or more.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <charconv>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "program_runner.hpp"
#include "test_support.hpp"

namespace {

using census_test::ChildResult;
using census_test::ChildSetup;

struct Output {
    ChildResult child;
    std::string out;
};

Output run(std::vector<std::string> args, bool one_cpu = false) {
    ChildSetup setup;
    setup.args = std::move(args);
    setup.one_cpu = one_cpu;
    setup.deadline = std::chrono::minutes(20);
    Output run;
    run.child = census_test::run_program(CENSUS_PROGRAM, setup, [&](std::string_view text) {
        run.out.append(text);
        return true;
    });
    EXPECT_TRUE(WIFEXITED(run.child.status) && WEXITSTATUS(run.child.status) == 0) << run.child.describe();
    EXPECT_EQ(run.child.err, "");
    return run;
}

// [t]: the keys of tally t, from "t keys" lines in ascending t.
std::vector<std::uint64_t> parse_histogram(const std::string& text) {
    std::vector<std::uint64_t> histogram;
    census_test::LineSplitter lines([&](std::string_view line) {
        std::size_t t = 0;
        std::uint64_t keys = 0;
        const auto space = line.find(' ');
        const auto [t_end, t_error] = std::from_chars(line.data(), line.data() + space, t);
        const auto [k_end, k_error] = std::from_chars(line.data() + space + 1, line.data() + line.size(), keys);
        ASSERT_TRUE(space != std::string_view::npos && t_error == std::errc() && k_error == std::errc() &&
                    k_end == line.data() + line.size() && t >= histogram.size() && keys > 0)
            << "not \"t keys\", ascending t: " << line;
        histogram.resize(t + 1);
        histogram[t] = keys;
    });
    lines.feed(text);
    EXPECT_EQ(lines.pending(), "");
    return histogram;
}

TEST(ProgramHistogram, HoldsTheCensusFigures) {
    const Output all = run({"--histogram"});
    const std::vector<std::uint64_t> histogram = parse_histogram(all.out);
    ASSERT_GT(histogram.size(), 15u);
    std::uint64_t keys = 0;
    std::uint64_t pairs = 0;
    for (std::size_t t = 0; t < histogram.size(); ++t) {
        keys += histogram[t];
        pairs += t * histogram[t];
    }
    EXPECT_EQ(keys, 150945041u);
    EXPECT_EQ(pairs, 6079301507u);
    std::uint64_t at_least = keys;  // keys of tally K or more
    for (std::size_t k = 1; k <= 15; ++k) {
        const Output count = run({"--threshold", std::to_string(k), "--count"});
        EXPECT_EQ(count.out, std::to_string(at_least) + "\n") << "threshold " << k;
        if (k == 10) {
            EXPECT_EQ(at_least, 79587017u);
        }
        at_least -= histogram[k];
    }
    std::cout << "values holding one fraction: " << histogram[1] << ", the most crowded: " << histogram.size() - 1
              << "\n";
    const Output one = run({"--histogram"}, true);
    EXPECT_EQ(one.out, all.out) << "on one CPU (" << one.child.cpu << ")";
}

}  // namespace
