// The built fraction-census run to completion: the whole output, checked as it streams past.
//
// The output (about 900 MB) is never stored. Each line is parsed as it arrives and checked for
// form and order, while counts, the busiest row, the last lines and a 64-bit FNV-1a digest are
// accumulated. The digest of a run pinned to one CPU must equal that of a run on all CPUs: the
// report may not depend on how many threads computed it.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <iostream>
#include <numeric>
#include <string>

#include "program_runner.hpp"
#include "test_support.hpp"

namespace {

using census_test::ChildResult;
using census_test::ChildSetup;
using census_test::hex_dec;

constexpr int kBound = census::kDefaultBound;

// Everything the tests want to know about one whole run, computed on the fly.
struct OutputSummary {
    long long lines = 0;
    long long bytes = 0;
    long long distinct_rows = 0;
    long long lines_to_row_10000 = 0;
    long long lines_to_row_50000 = 0;
    long long last_row_lines = 0;  // lines of row 100000
    int busiest_row = 0;
    long long busiest_row_lines = 0;
    std::deque<std::string> last_lines;
    std::string first_bad;  // the first malformed or out-of-order line, with the reason
    long long bad_lines = 0;
    std::uint64_t digest = 0;

    int row = 0;  // the current row and its line count so far
    int last_j = 0;
    long long row_lines = 0;

    void reject(std::string_view line, const char* why) {
        if (bad_lines++ == 0) first_bad = "line " + std::to_string(lines) + " \"" + std::string(line) + "\": " + why;
    }

    // A positive decimal without leading zeros, at most the bound; 0 when malformed.
    static int parse(std::string_view digits) {
        if (digits.empty() || digits.size() > 6 || digits[0] == '0') return 0;
        int value = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') return 0;
            value = value * 10 + (c - '0');
        }
        return value <= kBound ? value : 0;
    }

    void end_row() {
        if (row_lines > busiest_row_lines) {
            busiest_row_lines = row_lines;
            busiest_row = row;
        }
    }

    void line(std::string_view text) {
        ++lines;
        const std::size_t space = text.find(' ');
        const int i = space == std::string_view::npos ? 0 : parse(text.substr(0, space));
        const int j = space == std::string_view::npos ? 0 : parse(text.substr(space + 1));
        if (i == 0 || j == 0) return reject(text, "not \"%d %d\" with 1 <= i, j <= 100000");
        if (i < row) return reject(text, "row goes down");
        if (i == row && j <= last_j) return reject(text, "j does not rise within the row");
        if (std::gcd(i, j) != 1) return reject(text, "i and j are not coprime");
        if (i != row) {
            end_row();
            row = i;
            row_lines = 0;
            ++distinct_rows;
        }
        last_j = j;
        ++row_lines;
        if (i <= 10000) ++lines_to_row_10000;
        if (i <= 50000) ++lines_to_row_50000;
        if (i == kBound) ++last_row_lines;
        last_lines.emplace_back(text);
        if (last_lines.size() > 5) last_lines.pop_front();
    }
};

struct WholeRun {
    ChildResult child;
    OutputSummary summary;
    std::string unterminated;
};

WholeRun run_whole(bool one_cpu) {
    WholeRun run;
    ChildSetup setup;
    setup.one_cpu = one_cpu;
    setup.deadline = std::chrono::minutes(20);
    census_test::Fnv1a digest;
    census_test::LineSplitter splitter([&](std::string_view line) { run.summary.line(line); });
    run.child = census_test::run_program(CENSUS_PROGRAM, setup, [&](std::string_view chunk) {
        run.summary.bytes += static_cast<long long>(chunk.size());
        digest.update(chunk);
        splitter.feed(chunk);
        return true;
    });
    run.summary.end_row();
    run.summary.digest = digest.value();
    run.unterminated = splitter.pending();
    return run;
}

void expect_clean_exit(const WholeRun& run) {
    EXPECT_TRUE(WIFEXITED(run.child.status) && WEXITSTATUS(run.child.status) == 0) << run.child.describe();
    EXPECT_EQ(run.child.err, "");
    EXPECT_EQ(run.unterminated, "") << "the output ends inside a line";
}

// The census's known figures for the whole run: 79,587,017 lines; 98,869 of the 100000 rows report,
// row 4973 the most (7,724 lines); rows 1 .. 10000 write 24,233,370 lines, rows 1 .. 50000
// 62,847,999; row 100000 writes 155, and these are its last five. The byte count, 908,358,899, is
// this program's own figure for the same text (README gives it with the text's SHA-256).
TEST(Program, WholeOutput) {
    const WholeRun run = run_whole(false);
    expect_clean_exit(run);
    const OutputSummary& s = run.summary;
    EXPECT_EQ(s.bad_lines, 0) << s.first_bad;
    EXPECT_EQ(s.lines, 79587017);
    EXPECT_EQ(s.bytes, 908358899);
    EXPECT_EQ(s.distinct_rows, 98869);
    EXPECT_EQ(s.busiest_row, 4973);
    EXPECT_EQ(s.busiest_row_lines, 7724);
    EXPECT_EQ(s.lines_to_row_10000, 24233370);
    EXPECT_EQ(s.lines_to_row_50000, 62847999);
    EXPECT_EQ(s.last_row_lines, 155);
    const std::deque<std::string> last_five = {"100000 9889", "100000 14973", "100000 21303", "100000 28739",
                                               "100000 45977"};
    EXPECT_EQ(s.last_lines, last_five);
    std::cout << "digest of the whole output: " << hex_dec(s.digest) << "\n";
}

TEST(Program, SameBytesOnOneCpuAsOnAll) {
    const WholeRun all = run_whole(false);
    expect_clean_exit(all);
    const WholeRun one = run_whole(true);
    expect_clean_exit(one);
    SCOPED_TRACE(testing::Message() << "one-CPU run pinned to CPU " << one.child.cpu);
    EXPECT_GT(all.summary.bytes, 0);
    EXPECT_EQ(one.summary.bytes, all.summary.bytes);
    EXPECT_EQ(one.summary.lines, all.summary.lines);
    EXPECT_EQ(one.summary.digest, all.summary.digest)
        << "one CPU: " << hex_dec(one.summary.digest) << ", all CPUs: " << hex_dec(all.summary.digest);
}

}  // namespace
