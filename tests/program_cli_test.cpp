// The built fraction-census run with options: --help, --version and usage errors as the program
// prints them, small runs, as text and as counts, against the plain model of the census, of its
// tally histogram (--histogram) and of one value's pairs (--value), and the progress line beside
// the same run without it: on a terminal, on a pipe, when the run fails, when it cannot be drawn.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "census_model.hpp"
#include "census_version.hpp"
#include "program_runner.hpp"
#include "test_support.hpp"

namespace {

using census_test::ChildResult;
using census_test::ChildSetup;

// Stdout is gathered here by the callback in run_with, while stderr, the wait status and the
// timeout flag come back in the runner's own result.
struct ProgramRun {
    ChildResult result;
    std::string out;
};

ProgramRun run_with(std::vector<std::string> args, ChildSetup::Stdout out = ChildSetup::Stdout::kPipe,
                    ChildSetup::Stderr err = ChildSetup::Stderr::kPipe) {
    ChildSetup setup;
    setup.out = out;
    setup.err = err;
    setup.args = std::move(args);
    setup.deadline = std::chrono::seconds(300);  // a few seconds, but many times that when sanitized
    ProgramRun run;
    run.result = census_test::run_program(CENSUS_PROGRAM, setup, [&](std::string_view text) {
        run.out.append(text);
        return true;
    });
    return run;
}

std::string show(const std::vector<std::string>& args) {
    std::string text;
    for (const std::string& arg : args) text += " " + arg;
    return "fraction-census" + text;
}

// WEXITSTATUS means something only once WIFEXITED holds. The timeout is tested as well because a
// child can exit by itself just before the deadline kill reaches it, leaving an ordinary exit
// status in a run that was too late.
bool exited_with(const ChildResult& result, int status) {
    return !result.timed_out && WIFEXITED(result.status) && WEXITSTATUS(result.status) == status;
}

TEST(ProgramCli, HelpNamesEveryLongOption) {
    const ProgramRun run = run_with({"--help"});
    EXPECT_TRUE(exited_with(run.result, 0)) << run.result.describe();
    EXPECT_EQ(run.result.err, "");
    EXPECT_TRUE(run.out.starts_with("Usage: fraction-census ")) << run.out;
    for (const char* option :
         {"--bound=N", "--threshold=K", "--rows=R", "--threads=T", "--count", "--progress", "--help", "--version"}) {
        EXPECT_NE(run.out.find(option), std::string::npos) << option;
    }
}

TEST(ProgramCli, VersionNamesTheTallyLoop) {
    const ProgramRun run = run_with({"--version"});
    EXPECT_TRUE(exited_with(run.result, 0)) << run.result.describe();
    EXPECT_EQ(run.result.err, "");
    // Adjacent literals are joined at compile time, so CENSUS_VERSION must be defined as a quoted
    // string.
    const std::string first = "fraction-census " CENSUS_VERSION "\ntally loop: ";
    EXPECT_TRUE(run.out.starts_with(first)) << run.out;
    // The extra 1 stands for the closing newline: an empty loop name would give exactly
    // first.size() + 1 bytes and fail here.
    EXPECT_GT(run.out.size(), first.size() + 1) << "no loop named: " << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2) << run.out;
}

TEST(ProgramCli, UsageErrorsPrintTwoLinesOnStderrOnly) {
    const std::pair<std::vector<std::string>, std::string> kCases[] = {
        {{"--bogus"}, "unknown option '--bogus'"},
        {{"--bound=0x10"}, "--bound must be an integer from 1 to 8388607, not '0x10'"},
        {{"-n", "300", "--rows", "301"}, "--rows must be an integer from 0 to 300 (the bound), not '301'"},
        {{"census.txt"}, "unexpected argument 'census.txt'"},
        {{"-n", "1\n2"}, "--bound must be an integer from 1 to 8388607, not '1\\n2'"},  // still two lines
        {{"\033[31mred"}, "unexpected argument '\\033[31mred'"},  // no escape sequence reaches the terminal
        {{"--c=1"}, "--count takes no value"},
    };
    for (const auto& [args, message] : kCases) {
        const ProgramRun run = run_with(args);
        EXPECT_TRUE(exited_with(run.result, 2)) << show(args) << ": " << run.result.describe();
        EXPECT_EQ(run.out, "") << show(args);
        EXPECT_EQ(run.result.err,
                  "fraction-census: " + message + "\nTry 'fraction-census --help' for more information.\n")
            << show(args);
    }
}

// The numbers must spell out what `args` amounts to, defaults included, because the model is given
// only the numbers. The first run names no rows and so expects 300, its bound; the last names no
// threshold and expects 10.
struct SmallRun {
    std::vector<std::string> args;
    int bound, threshold, rows;
    bool count;
};

const SmallRun kSmallRuns[] = {
    {{"--bound", "300", "--threshold", "1"}, 300, 1, 300, false},
    {{"-n", "300", "-k", "1", "--count"}, 300, 1, 300, true},
    {{"--bound=300", "--threshold=3", "--rows=150", "--threads=2"}, 300, 3, 150, false},
    {{"-n300", "-k2", "-r", "200", "-t", "1", "-c"}, 300, 2, 200, true},
    {{"-n", "1", "-k", "1"}, 1, 1, 1, false},  // the one pair 1/1
    {{"-n", "300", "-r", "0", "-c"}, 300, 10, 0, true},
};

TEST(ProgramCli, SmallRunsMatchThePlainModel) {
    for (const SmallRun& c : kSmallRuns) {
        const std::string model = census_test::census_model(c.bound, c.threshold, c.rows);
        // A count run should print the number of lines that the text run would have written, so it
        // is taken from the newlines in the model's text. An empty model gives "0" and a newline.
        const std::string expected =
            c.count ? std::to_string(std::count(model.begin(), model.end(), '\n')) + "\n" : model;
        const ProgramRun run = run_with(c.args);
        EXPECT_TRUE(exited_with(run.result, 0)) << show(c.args) << ": " << run.result.describe();
        EXPECT_EQ(run.result.err, "") << show(c.args);
        EXPECT_EQ(run.out, expected) << show(c.args);
    }
}

// --progress tells how far the run is on stderr, naming the run's rows and ending its line, and
// changes nothing on stdout: the same bytes as the run without it, text or count. 3000 rows are
// two bands at the default band height, so it is told more than once.
TEST(ProgramCli, ProgressGoesToStderrAndLeavesStdoutAsItWas) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-n", "3000", "-k", "2"}, {"-n", "3000", "-k", "2", "-c"}}) {
        const ProgramRun quiet = run_with(args);
        ASSERT_TRUE(exited_with(quiet.result, 0)) << show(args) << ": " << quiet.result.describe();
        ASSERT_NE(quiet.out, "") << show(args);
        std::vector<std::string> with_progress = args;
        with_progress.emplace_back("--progress");
        const ProgramRun run = run_with(with_progress);
        EXPECT_TRUE(exited_with(run.result, 0)) << show(with_progress) << ": " << run.result.describe();
        EXPECT_EQ(run.out, quiet.out) << show(with_progress);
        const std::string& err = run.result.err;
        EXPECT_TRUE(err.ends_with("\n")) << show(with_progress) << ": stderr \"" << err << "\"";
        EXPECT_NE(err.find("3000"), std::string::npos) << show(with_progress) << ": stderr \"" << err << "\"";
        EXPECT_EQ(err.find("fraction-census:"), std::string::npos)
            << show(with_progress) << ": stderr \"" << err << "\"";
    }
}

TEST(ProgramCli, AFullDiskFailsTheCountTheHelpAndTheVersion) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-n", "300", "-c"}, {"--help"}, {"--version"}}) {
        const ProgramRun run = run_with(args, ChildSetup::Stdout::kDevFull);
        EXPECT_TRUE(exited_with(run.result, 1)) << show(args) << ": " << run.result.describe();
        EXPECT_EQ(run.result.err, "fraction-census: write error: No space left on device\n") << show(args);
    }
}

// "t keys" lines of a histogram, as --histogram prints them.
std::string histogram_text(const std::vector<std::uint64_t>& histogram) {
    std::string text;
    for (std::size_t t = 1; t < histogram.size(); ++t) {
        if (histogram[t] != 0) text += std::to_string(t) + " " + std::to_string(histogram[t]) + "\n";
    }
    return text;
}

TEST(ProgramCli, TheModesMatchThePlainModel) {
    struct ModeRun {
        std::vector<std::string> args;
        std::string expected;
    };
    const float third = 1.0f / 3.0f;
    const ModeRun kRuns[] = {
        {{"--histogram", "-n", "300"}, histogram_text(census_test::histogram_model(300, 300))},
        {{"--histogram", "--bound=100000", "--rows=100", "--threads=3", "--progress"},
         histogram_text(census_test::histogram_model(100000, 100))},
        {{"--histogram", "-n", "300", "-r", "0"}, ""},
        {{"--value", "1/3", "-n", "300"}, census_test::value_model(300, 300, third)},
        {{"--value=0x1.555556p-2", "-n", "300", "-r", "50"}, census_test::value_model(300, 50, third)},
        {{"--value=0.333333343", "-n", "300", "-c"},
         std::to_string(census_test::line_count(census_test::value_model(300, 300, third))) + "\n"},
        {{"--value=1e-40", "-n", "300"}, ""},  // no bound reaches a subnormal value
        {{"--value=1e-40", "-n", "300", "-c"}, "0\n"},
        {{"--value=301", "-n", "300"}, ""},  // past the bound's largest
    };
    for (const ModeRun& c : kRuns) {
        const ProgramRun run = run_with(c.args);
        EXPECT_TRUE(exited_with(run.result, 0)) << show(c.args) << ": " << run.result.describe();
        if (std::find(c.args.begin(), c.args.end(), "--progress") == c.args.end()) {
            EXPECT_EQ(run.result.err, "") << show(c.args);
        } else {  // the pairs walked, coprime or not: every pair of the domain at the end
            EXPECT_NE(run.result.err.find("100% of the work"), std::string::npos) << run.result.err;
        }
        EXPECT_EQ(run.out, c.expected) << show(c.args);
    }
}

// The census's first line is the tenth fraction on its value, and the only one of row 852.
TEST(ProgramCli, TheCensusFirstLineIsTheTenthOnItsValue) {
    const ProgramRun run = run_with({"--value", "852/99685"});
    EXPECT_TRUE(exited_with(run.result, 0)) << run.result.describe();
    EXPECT_EQ(census_test::line_count(run.out), 10) << run.out;
    EXPECT_TRUE(run.out.ends_with("\n852 99685\n")) << run.out;
    const ProgramRun census = run_with({"--rows", "852"});
    EXPECT_EQ(census.out, "852 99685\n");
}

TEST(ProgramCli, ModeErrorsPrintTwoLinesOnStderrOnly) {
    const std::pair<std::vector<std::string>, std::string> kCases[] = {
        {{"--histogram", "-k", "3"}, "--histogram cannot be given with --threshold"},
        {{"--histogram", "--count"}, "--histogram cannot be given with --count"},
        {{"--value=2", "--histogram"}, "--value cannot be given with --histogram"},
        {{"--value", "x"}, "--value must be a number or a fraction P/Q, not 'x'"},
        {{"--value=1/0"}, "--value=P/Q needs integers P and Q from 1 to 16777216, not '1/0'"},
        {{"--value=1e39"}, "--value '1e39' is past the largest binary32 value"},
    };
    for (const auto& [args, message] : kCases) {
        const ProgramRun run = run_with(args);
        EXPECT_TRUE(exited_with(run.result, 2)) << show(args) << ": " << run.result.describe();
        EXPECT_EQ(run.out, "") << show(args);
        EXPECT_EQ(run.result.err,
                  "fraction-census: " + message + "\nTry 'fraction-census --help' for more information.\n")
            << show(args);
    }
}

TEST(ProgramCli, AFullDiskFailsTheModes) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--histogram", "-n", "300"}, {"--value=0.5", "-n", "300"}}) {
        const ProgramRun run = run_with(args, ChildSetup::Stdout::kDevFull);
        EXPECT_TRUE(exited_with(run.result, 1)) << show(args) << ": " << run.result.describe();
        EXPECT_EQ(run.result.err, "fraction-census: write error: No space left on device\n") << show(args);
    }
}

// What a run writes without --progress, to set the runs with it against.
std::string plain_output(const std::vector<std::string>& args) {
    const ProgramRun run = run_with(args);
    EXPECT_TRUE(exited_with(run.result, 0)) << show(args) << ": " << run.result.describe();
    return run.out;
}

const std::vector<std::string> kProgressRun = {"-n", "20000", "--progress"};
// The last state, as the progress line shows it for kProgressRun.
constexpr const char* kProgressEnd = "20000/20000 rows written, 100% of the work, [0-9.:]+( s)? elapsed";
// A state logged on the way, every few seconds, which a slow build (a sanitizer's) reaches.
constexpr const char* kProgressOnTheWay =
    "[0-9]+/20000 rows written, [0-9]+% of the work, [0-9.:]+( s)? elapsed(, [0-9.:]+( s)? left)?\n";

// On a terminal: one line, redrawn in place, each draw after '\r', ended by one newline; the
// output is the same as without it.
TEST(ProgramProgress, OnATerminalIsOneLineRedrawn) {
    const ProgramRun run = run_with(kProgressRun, ChildSetup::Stdout::kPipe, ChildSetup::Stderr::kTerminal);
    ASSERT_TRUE(exited_with(run.result, 0)) << run.result.describe() << "; stderr " << run.result.err;
    EXPECT_EQ(run.out, plain_output({"-n", "20000"}));
    const std::string& err = run.result.err;
    ASSERT_TRUE(err.starts_with('\r') && err.ends_with('\n')) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "more than one line: " << err;
    const std::string last = err.substr(err.rfind('\r') + 1);
    EXPECT_TRUE(std::regex_match(last, std::regex(std::string(kProgressEnd) + " *\n"))) << last;
}

// Elsewhere: whole lines, no '\r', at most one per few seconds: the last, and in a slow run (a
// sanitizer's build) the states on the way.
TEST(ProgramProgress, OnAPipeIsPlainLines) {
    const ProgramRun run = run_with(kProgressRun);
    ASSERT_TRUE(exited_with(run.result, 0)) << run.result.describe() << "; stderr " << run.result.err;
    EXPECT_EQ(run.out, plain_output({"-n", "20000"}));
    const std::string& err = run.result.err;
    EXPECT_EQ(err.find('\r'), std::string::npos) << err;
    ASSERT_TRUE(err.ends_with('\n')) << err;
    std::string pattern = "(";
    pattern.append(kProgressOnTheWay).append(")*").append(kProgressEnd);
    EXPECT_TRUE(std::regex_match(err.substr(0, err.size() - 1), std::regex(pattern))) << err;
}

// A failing run ends the progress line first, so its message is the last line, on a line of its own.
TEST(ProgramProgress, AFailingRunEndsTheLineBeforeItsMessage) {
    const std::string message = "fraction-census: write error: No space left on device\n";
    for (const auto err : {ChildSetup::Stderr::kTerminal, ChildSetup::Stderr::kPipe}) {
        const ProgramRun run = run_with(kProgressRun, ChildSetup::Stdout::kDevFull, err);
        const bool terminal = err == ChildSetup::Stderr::kTerminal;
        EXPECT_TRUE(exited_with(run.result, 1)) << run.result.describe();
        const std::string& text = run.result.err;
        ASSERT_TRUE(text.ends_with(message)) << text;
        const std::string before = text.substr(0, text.size() - message.size());
        // On a terminal, the progress line drawn and ended; on a pipe, nothing in a short run.
        if (terminal) {
            EXPECT_TRUE(before.empty() || (before.starts_with('\r') && before.find('\n') == before.size() - 1))
                << "on a terminal: " << text;
        } else {
            EXPECT_EQ(before, "") << "on a pipe: " << text;
        }
    }
}

// A run whose progress line cannot be drawn at all still writes its whole output and succeeds.
TEST(ProgramProgress, ALineThatCannotBeDrawnFailsNothing) {
    const ProgramRun run = run_with(kProgressRun, ChildSetup::Stdout::kPipe, ChildSetup::Stderr::kDevFull);
    EXPECT_TRUE(exited_with(run.result, 0)) << run.result.describe();
    EXPECT_EQ(run.out, plain_output({"-n", "20000"}));
}

}  // namespace
