// The built fraction-census run to completion: the whole output, checked as it streams past.
//
// The output (about 900 MB) is never stored. Each line is parsed as it arrives and checked for
// form and order, while counts, the busiest row, the last lines and the text's digest are
// accumulated, and compared with the default census's known answers (known_answers.hpp). A run on
// all CPUs and one pinned to one CPU must both give them: the report may not depend on how many
// threads computed it. These are the only runs of the tests that write the whole default output.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <iterator>
#include <numeric>
#include <string>

#include "known_answers.hpp"
#include "program_runner.hpp"
#include "test_support.hpp"
#include "text_digest.hpp"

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
    census_test::TextDigest digest;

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
    census_test::LineSplitter splitter([&](std::string_view line) { run.summary.line(line); });
    run.child = census_test::run_program(CENSUS_PROGRAM, setup, [&](std::string_view chunk) {
        run.summary.bytes += static_cast<long long>(chunk.size());
        run.summary.digest.add(chunk);
        splitter.feed(chunk);
        return true;
    });
    run.summary.end_row();
    run.unterminated = splitter.pending();
    return run;
}

void expect_clean_exit(const WholeRun& run) {
    EXPECT_TRUE(WIFEXITED(run.child.status) && WEXITSTATUS(run.child.status) == 0) << run.child.describe();
    EXPECT_EQ(run.child.err, "");
    EXPECT_EQ(run.unterminated, "") << "the output ends inside a line";
}

// The default census's known text, and the shape of it: the rows that report, the busiest row
// and the last row's lines.
void expect_default_census(const WholeRun& run) {
    constexpr census_test::KnownText kKnown = census_test::known_text("default census");
    const census_test::KnownShape& shape = census_test::kDefaultShape;
    const OutputSummary& s = run.summary;
    expect_clean_exit(run);
    EXPECT_EQ(s.bad_lines, 0) << s.first_bad;
    EXPECT_EQ(static_cast<std::uint64_t>(s.lines), kKnown.lines);
    EXPECT_EQ(static_cast<std::uint64_t>(s.bytes), kKnown.bytes);
    EXPECT_EQ(s.digest.value(), kKnown.digest) << hex_dec(s.digest.value());
    EXPECT_EQ(static_cast<std::uint64_t>(s.lines_to_row_10000), census_test::known_text("rows 1..10000").lines);
    EXPECT_EQ(static_cast<std::uint64_t>(s.lines_to_row_50000), census_test::known_text("rows 1..50000").lines);
    EXPECT_EQ(s.distinct_rows, shape.rows_reporting);
    EXPECT_EQ(s.busiest_row, shape.busiest_row);
    EXPECT_EQ(s.busiest_row_lines, shape.busiest_row_lines);
    EXPECT_EQ(s.last_row_lines, shape.last_row_lines);
    EXPECT_EQ(s.last_lines, std::deque<std::string>(std::begin(shape.last_lines), std::end(shape.last_lines)));
}

TEST(Program, WholeOutput) { expect_default_census(run_whole(false)); }

TEST(Program, WholeOutputOnOneCpu) {
    const WholeRun run = run_whole(true);
    SCOPED_TRACE(testing::Message() << "pinned to CPU " << run.child.cpu);
    expect_default_census(run);
}

}  // namespace
