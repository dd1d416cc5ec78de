// The built fraction-census under real faults, each provoked in the child between fork and exec:
// a full disk, a closed stdout, too little address space, a reader that goes away, and a
// non-blocking pipe with a slow reader; and, through the fault library preloaded into it
// (fault_shim.cpp), a close that fails, a CPU set that cannot be read, and an allocation that
// fails at each call in turn.
//
// Every failure must end the program promptly with status 1 and exactly one line on stderr
// naming the cause (after its progress lines, with --progress), except a closed pipe with
// SIGPIPE at its default action, which must end it by that signal. No fault may crash or hang
// it: each run has a deadline (longer for a sanitized build). Under each of a range of
// address-space limits the program must either write the whole text of its rows or fail so,
// having written only the start of that text, in whole lines. A slow reader of a non-blocking
// pipe must get the whole text.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <regex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "known_answers.hpp"
#include "options.hpp"
#include "program_runner.hpp"
#include "test_support.hpp"
#include "text_digest.hpp"

namespace {

using census_test::ChildSetup;

// The program's first lines, at the real bound and threshold.
const std::string_view kFirstFiveLines = census_test::kDefaultFirstLines.substr(0, 50);

// Sanitizer runtimes reserve terabytes of address space at start, so a child built with one
// cannot run under an address-space limit at all; and they slow it down many times over.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The runs that must write all their text write rows 1 .. 10000 of the real census: they take the
// whole run's memory at its start and in its densest rows, and the whole default output is left
// to the tests labelled full. Their text is known (known_answers.hpp).
constexpr census_test::KnownText kWholeRun = census_test::known_text("rows 1..10000");
const std::vector<std::string> kWholeRunArgs = {"--rows", std::to_string(kWholeRun.last_row)};

// A whole run (with the digest taken as it streams) takes a fraction of a second on 15 cores;
// this leaves room for a loaded machine and for a sanitized build.
constexpr std::chrono::seconds kWholeRunDeadline(kSanitized ? 600 : 120);

// What a run wrote to stdout, summed up as it streams past.
struct StreamSummary {
    census_test::TextDigest digest;
    char last = '\n';  // the last byte written, '\n' when none was

    void feed(std::string_view text) {
        digest.add(text);
        if (!text.empty()) last = text.back();
    }
    long long bytes() const { return static_cast<long long>(digest.bytes()); }
};

// Runs the program, its whole stdout read and summed up as it streams past.
struct SummedRun {
    census_test::ChildResult result;
    StreamSummary out;
};
SummedRun run_summed(const ChildSetup& setup) {
    SummedRun run;
    run.result = census_test::run_program(CENSUS_PROGRAM, setup, [&](std::string_view text) {
        run.out.feed(text);
        return true;
    });
    return run;
}

// The digest of the first `bytes` bytes of the output of the program run with `args`, from a run
// without limits that is left as soon as they are read.
std::uint64_t prefix_digest(const std::vector<std::string>& args, long long bytes) {
    ChildSetup setup;
    setup.deadline = kWholeRunDeadline;
    setup.args = args;
    census_test::TextDigest digest;
    long long left = bytes;
    census_test::run_program(CENSUS_PROGRAM, setup, [&](std::string_view text) {
        const std::string_view wanted =
            text.substr(0, static_cast<std::size_t>(std::min<long long>(left, static_cast<long long>(text.size()))));
        digest.add(wanted);
        left -= static_cast<long long>(wanted.size());
        return left > 0;
    });
    EXPECT_EQ(left, 0) << "the run without limits wrote fewer bytes";
    return digest.value();
}

// Bytes a reader that leaves a full pipe reads first.
constexpr std::size_t kLeavesFullAfter = 1 << 20;

// How the test treats the child's stdout pipe.
enum class Reader {
    kNone,        // stdout is not a pipe, or not looked at
    kAll,         // read to the end: a failed program must have written nothing
    kFiveLines,   // read five lines, a byte at a time, then close the read end
    kLeavesFull,  // read the first MiB slowly, so the pipe is full, then close the read end
};

struct Fault {
    const char* name;
    ChildSetup setup;
    Reader reader;
    int exit_code;  // expected exit status, or -1 when it must end by `signal`
    int signal;
    std::string_view err;  // expected stderr, exactly; or its start when `err_is_prefix`
    bool err_is_prefix;
};

ChildSetup setup_with(ChildSetup::Stdout out, bool ignore_sigpipe, long long address_limit, Reader reader,
                      bool non_blocking = false) {
    ChildSetup s;
    s.out = out;
    s.non_blocking_stdout = non_blocking;
    s.ignore_sigpipe = ignore_sigpipe;
    s.address_limit = address_limit;
    if (reader == Reader::kFiveLines) s.read_size = 1;
    if (reader == Reader::kLeavesFull) {
        s.read_size = 4096;  // and the pipe keeps its default size, which the program soon fills
        s.slow_bytes = kLeavesFullAfter;
    }
    s.deadline = std::chrono::seconds(kSanitized ? 300 : 20);
    return s;
}

// The fault library's settings (fault_shim.cpp), preloaded.
std::vector<std::string> with_faults(std::vector<std::string> settings) {
    settings.insert(settings.begin(), std::string("LD_PRELOAD=") + CENSUS_FAULT_SHIM);
    return settings;
}

// `base` with these arguments and the fault library set so.
ChildSetup with_args(ChildSetup base, std::vector<std::string> args, std::vector<std::string> faults) {
    base.args = std::move(args);
    base.env = with_faults(std::move(faults));
    return base;
}

using Out = ChildSetup::Stdout;
const Fault kFaults[] = {
    {"stdout_on_dev_full", setup_with(Out::kDevFull, false, 0, Reader::kNone), Reader::kNone, 1, 0,
     "fraction-census: write error: No space left on device\n", false},
    {"stdout_closed", setup_with(Out::kClosed, false, 0, Reader::kNone), Reader::kNone, 1, 0,
     "fraction-census: write error: Bad file descriptor\n", false},
    // 150 MiB: the program needs 133 MiB for its tally table, then its report bitmap and threads.
    {"address_space_150_mib", setup_with(Out::kPipe, false, 150ll << 20, Reader::kAll), Reader::kAll, 1, 0,
     "fraction-census: cannot allocate", true},
    {"reader_leaves_after_five_lines", setup_with(Out::kPipe, false, 0, Reader::kFiveLines), Reader::kFiveLines, -1,
     SIGPIPE, "", false},
    {"reader_leaves_with_sigpipe_ignored", setup_with(Out::kPipe, true, 0, Reader::kFiveLines), Reader::kFiveLines, 1,
     0, "fraction-census: write error: Broken pipe\n", false},
    // A non-blocking pipe: the writer is waiting in poll for room when the reader goes.
    {"reader_leaves_full_non_blocking_pipe", setup_with(Out::kPipe, false, 0, Reader::kLeavesFull, true),
     Reader::kLeavesFull, -1, SIGPIPE, "", false},
    {"reader_leaves_full_non_blocking_pipe_with_sigpipe_ignored",
     setup_with(Out::kPipe, true, 0, Reader::kLeavesFull, true), Reader::kLeavesFull, 1, 0,
     "fraction-census: write error: Broken pipe\n", false},
    // Closing standard output fails, where some file systems report a write that failed: the
    // answer of --help or --version, or a run's count, did not surely arrive.
    {"help_close_fails",
     with_args(setup_with(Out::kPipe, false, 0, Reader::kNone), {"--help"}, {"CENSUS_FAIL_CLOSE=1"}), Reader::kNone, 1,
     0, "fraction-census: write error: Input/output error\n", false},
    {"version_close_fails",
     with_args(setup_with(Out::kPipe, false, 0, Reader::kNone), {"--version"}, {"CENSUS_FAIL_CLOSE=1"}), Reader::kNone,
     1, 0, "fraction-census: write error: Input/output error\n", false},
    {"count_close_fails",
     with_args(setup_with(Out::kPipe, false, 0, Reader::kNone), {"-n", "300", "-c"}, {"CENSUS_FAIL_CLOSE=1"}),
     Reader::kNone, 1, 0, "fraction-census: write error: Input/output error\n", false},
};

class ProgramFault : public testing::TestWithParam<Fault> {};

TEST_P(ProgramFault, EndsWithTheRightStatusAndMessage) {
    const Fault& f = GetParam();
    if (f.setup.address_limit > 0 && kSanitized)
        GTEST_SKIP() << "an address-space limit cannot apply to a sanitized build";
    if (!f.setup.env.empty() && kSanitized) GTEST_SKIP() << "a sanitizer's runtime must be the first library loaded";

    std::string out;
    int lines = 0;
    const census_test::ChildResult result =
        census_test::run_program(CENSUS_PROGRAM, f.setup, [&](std::string_view text) {
            out.append(text);
            if (f.reader == Reader::kLeavesFull) return out.size() < kLeavesFullAfter;
            if (f.reader != Reader::kFiveLines) return true;
            for (const char c : text) lines += c == '\n';
            return lines < 5;
        });

    ASSERT_FALSE(result.timed_out) << "still running after " << f.setup.deadline.count() << " s";
    if (f.exit_code >= 0) {
        EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == f.exit_code)
            << "ended by " << result.describe() << ", expected exit " << f.exit_code;
    } else {
        EXPECT_TRUE(WIFSIGNALED(result.status) && WTERMSIG(result.status) == f.signal)
            << "ended by " << result.describe() << ", expected signal " << f.signal;
    }
    if (f.err_is_prefix) {
        EXPECT_EQ(result.err.substr(0, f.err.size()), f.err) << "stderr: \"" << result.err << "\"";
        EXPECT_NE(result.err.find(" bytes"), std::string::npos)
            << "stderr does not say how much: \"" << result.err << "\"";
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "stderr is not one line: \"" << result.err << "\"";
    } else {
        EXPECT_EQ(result.err, f.err);
    }
    if (f.reader == Reader::kLeavesFull) {
        census_test::TextDigest digest;
        digest.add(out);
        EXPECT_GE(out.size(), kLeavesFullAfter);
        EXPECT_EQ(digest.value(), prefix_digest({}, static_cast<long long>(out.size())))
            << "the bytes read before the reader left are not the start of the whole output";
    } else if (f.reader == Reader::kFiveLines) {
        EXPECT_EQ(out, kFirstFiveLines) << "the lines read before the reader left";
    } else if (f.reader == Reader::kAll) {
        EXPECT_EQ(out, "") << "a failed program wrote to stdout";
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, ProgramFault, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<Fault>& p) { return std::string(p.param.name); });

class ProgramUnderAddressLimit : public testing::TestWithParam<long long> {};

TEST_P(ProgramUnderAddressLimit, WritesTheWholeOutputOrFailsInOneLine) {
    if (kSanitized) GTEST_SKIP() << "an address-space limit cannot apply to a sanitized build";
    const long long mib = GetParam();
    ChildSetup setup;
    setup.address_limit = mib << 20;
    setup.deadline = kWholeRunDeadline;
    setup.args = kWholeRunArgs;
    const auto [result, out] = run_summed(setup);

    ASSERT_FALSE(result.timed_out) << "still running after " << setup.deadline.count() << " s";
    std::cout << mib << " MiB: " << result.describe() << " after " << out.bytes() << " bytes; stderr: " << result.err
              << (result.err.empty() || result.err.back() != '\n' ? "\n" : "");
    ASSERT_TRUE(WIFEXITED(result.status)) << "ended by " << result.describe() << "; stderr \"" << result.err << "\"";
    if (WEXITSTATUS(result.status) == 0) {
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(out.digest.lines(), kWholeRun.lines);
        EXPECT_EQ(out.digest.bytes(), kWholeRun.bytes);
        EXPECT_EQ(out.digest.value(), kWholeRun.digest) << census_test::hex_dec(out.digest.value());
        return;
    }
    EXPECT_EQ(WEXITSTATUS(result.status), 1);
    EXPECT_EQ(result.err.rfind("fraction-census: ", 0), 0u) << "stderr: \"" << result.err << "\"";
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "stderr is not one line: \"" << result.err << "\"";
    EXPECT_LT(out.digest.bytes(), kWholeRun.bytes) << "a failed run wrote the whole output";
    EXPECT_EQ(out.last, '\n') << "the output stops inside a line";
    if (out.bytes() > 0) {
        EXPECT_EQ(out.digest.value(), prefix_digest(kWholeRunArgs, out.bytes()))
            << "the " << out.bytes() << " bytes written are not the start of the whole output";
    }
}

// From too little for the table and its bitmaps, through a first run of worker threads, to more
// than the program needs with every thread's allocator arena.
INSTANTIATE_TEST_SUITE_P(Limits, ProgramUnderAddressLimit, testing::Values(150, 260, 400, 700, 1000, 2000, 3000),
                         [](const testing::TestParamInfo<long long>& p) { return std::to_string(p.param) + "_mib"; });

// A thousand threads asked for within an address-space limit that a thousand default stacks (8 GB)
// would overrun many times: the threads' stacks and working storage must stay small enough to leave
// the run its room, and the whole output comes.
TEST(ProgramUnderAddressLimit, AThousandThreadsGetTheWholeOutput) {
    if (kSanitized) GTEST_SKIP() << "an address-space limit cannot apply to a sanitized build";
    ChildSetup setup;
    setup.address_limit = 700LL << 20;
    setup.args = kWholeRunArgs;
    setup.args.insert(setup.args.end(), {"--threads", "1024"});
    setup.deadline = kWholeRunDeadline;
    const auto [result, out] = run_summed(setup);
    ASSERT_FALSE(result.timed_out) << "still running after " << setup.deadline.count() << " s";
    EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0)
        << "ended by " << result.describe() << "; stderr \"" << result.err << "\"";
    EXPECT_EQ(out.digest.lines(), kWholeRun.lines);
    EXPECT_EQ(out.digest.bytes(), kWholeRun.bytes);
    EXPECT_EQ(out.digest.value(), kWholeRun.digest) << census_test::hex_dec(out.digest.value());
}

TEST(ProgramOutput, SlowReaderOfANonBlockingPipeGetsTheWholeOutput) {
    // The pipe is full most of the time while the first megabytes are read; each write then fails
    // with EAGAIN until the program has waited for room.
    ChildSetup setup;
    setup.non_blocking_stdout = true;
    setup.slow_bytes = 4 << 20;
    setup.deadline = kWholeRunDeadline;
    setup.args = kWholeRunArgs;
    const auto [result, out] = run_summed(setup);
    ASSERT_FALSE(result.timed_out) << "still running after " << setup.deadline.count() << " s";
    EXPECT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0) << "ended by " << result.describe();
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(out.digest.lines(), kWholeRun.lines);
    EXPECT_EQ(out.digest.bytes(), kWholeRun.bytes);
    EXPECT_EQ(out.digest.value(), kWholeRun.digest) << census_test::hex_dec(out.digest.value());
}

// The CPU set cannot be read: the default thread count is the number of CPUs online, not one.
// The child is pinned to one CPU, which the CPU set would give.
TEST(ProgramFaults, AnUnreadableCpuSetDefaultsToTheCpusOnline) {
    if (kSanitized) GTEST_SKIP() << "a sanitizer's runtime must be the first library loaded";
    ChildSetup setup;
    setup.one_cpu = true;
    setup.args = {"--help"};
    for (const bool readable : {true, false}) {
        setup.env =
            with_faults(readable ? std::vector<std::string>{} : std::vector<std::string>{"CENSUS_FAIL_AFFINITY=1"});
        std::string out;
        const census_test::ChildResult result =
            census_test::run_program(CENSUS_PROGRAM, setup, [&](std::string_view text) {
                out.append(text);
                return true;
            });
        ASSERT_TRUE(WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0) << result.describe();
        const long online = readable ? 1 : std::clamp<long>(sysconf(_SC_NPROCESSORS_ONLN), 1, census::kMaxThreads);
        EXPECT_NE(out.find("default " + std::to_string(online) + ", the CPUs it may run on"), std::string::npos)
            << (readable ? "CPU set read" : "CPU set unreadable") << ":\n"
            << out;
    }
}

// An allocation failing at each call in turn, counted from the first line of main: that one
// alone, or that one and every one after it. Every run must end as the run without faults does,
// or with status 1 and one line on stderr (after progress lines, with --progress), having written
// only a start of the output, in whole lines: never by a signal such as std::terminate's abort.
struct AllocationSweep {
    const char* name;
    std::vector<std::string> args;
    long long every;  // the calls tried: each one, or one in `every`
};

const AllocationSweep kAllocationSweeps[] = {
    {"options_and_a_small_run", {"-n", "5", "-k", "1", "-t", "3"}, 1},
    {"help", {"--help"}, 1},
    {"version", {"--version"}, 1},
    {"usage_error", {"--bogus", "-n", "5"}, 1},
    {"usage_error_quoting_a_newline", {"-n", "1\n2"}, 1},
    {"progress", {"-n", "2000", "-t", "3", "--progress"}, 1},
    {"progress_count_on_every_cpu", {"-n", "3000", "-c", "--progress"}, 1},
    {"progress_bound_20000_sampled", {"-n", "20000", "--progress"}, 13},  // 500 calls and more
};

// A progress line as written to a pipe, and the same with its times left out.
const std::regex kProgressLine(
    "[0-9]+/[0-9]+ rows written, [0-9]+% of the work, [0-9.:]+( s)? elapsed(, [0-9.:]+( s)? left)?");
std::string without_times(const std::string& text) {
    return std::regex_replace(text, std::regex("[0-9.:]+( s)? (elapsed|left)"), "$2");
}

struct CapturedRun {
    census_test::ChildResult result;
    std::string out;
};
CapturedRun run_captured(const ChildSetup& setup) {
    CapturedRun run;
    run.result = census_test::run_program(CENSUS_PROGRAM, setup, [&](std::string_view text) {
        run.out.append(text);
        return true;
    });
    return run;
}

class ProgramAllocationSweep : public testing::TestWithParam<std::tuple<AllocationSweep, bool>> {};

TEST_P(ProgramAllocationSweep, EndsAsWithoutFaultsOrInOneLine) {
    if (kSanitized) GTEST_SKIP() << "a sanitizer's runtime must be the first library loaded";
    const auto& [sweep, for_good] = GetParam();
    const bool progress = std::find(sweep.args.begin(), sweep.args.end(), "--progress") != sweep.args.end();
    ChildSetup setup;
    setup.args = sweep.args;
    setup.deadline = std::chrono::seconds(60);

    // 1. Without faults: the output, the status, and how many allocations the run makes.
    const std::string count_file = testing::TempDir() + "census-allocations-" + std::to_string(getpid()) + "-" +
                                   sweep.name + (for_good ? "-for-good" : "-once");
    setup.env = with_faults({"CENSUS_COUNT_ALLOCATIONS_TO=" + count_file});
    const CapturedRun clean = run_captured(setup);
    ASSERT_TRUE(!clean.result.timed_out && WIFEXITED(clean.result.status)) << clean.result.describe();
    const int clean_status = WEXITSTATUS(clean.result.status);
    long long calls = 0;
    std::ifstream(count_file) >> calls;
    std::remove(count_file.c_str());
    ASSERT_GT(calls, 0) << "the fault library counted no allocation";

    // 2. Each call in turn.
    int runs = 0;
    int as_without = 0;
    int failed = 0;
    for (long long at = 1; at <= calls; at += sweep.every) {
        setup.env = with_faults({"CENSUS_FAIL_ALLOCATION=" + std::to_string(at),
                                 std::string("CENSUS_FAIL_FOR_GOOD=") + (for_good ? "1" : "0")});
        const CapturedRun run = run_captured(setup);
        ++runs;
        const std::string where = "allocation " + std::to_string(at) + " of " + std::to_string(calls) +
                                  (for_good ? " and after" : " alone") + " failing: ";
        ASSERT_FALSE(run.result.timed_out) << where << "still running after the deadline";
        ASSERT_TRUE(WIFEXITED(run.result.status)) << where << run.result.describe() << ", stderr: " << run.result.err;
        const int status = WEXITSTATUS(run.result.status);
        const std::string& err = run.result.err;
        if (status == clean_status && run.out == clean.out && without_times(err) == without_times(clean.result.err)) {
            ++as_without;
            continue;
        }
        ++failed;
        EXPECT_EQ(status, 1) << where << "stderr: " << err;
        ASSERT_TRUE(err.ends_with('\n')) << where << "stderr: " << err;
        const std::size_t last = err.rfind('\n', err.size() - 2) + 1;  // 0 when there is one line
        EXPECT_TRUE(err.compare(last, 17, "fraction-census: ") == 0) << where << "stderr: " << err;
        for (std::size_t begin = 0; begin < last; begin = err.find('\n', begin) + 1) {
            const std::string line = err.substr(begin, err.find('\n', begin) - begin);
            EXPECT_TRUE(progress && std::regex_match(line, kProgressLine))
                << where << "a line before the message: " << line;
        }
        EXPECT_TRUE(clean.out.starts_with(run.out) && (run.out.empty() || run.out.back() == '\n'))
            << where << "the " << run.out.size() << " bytes written are not a start of the output in whole lines";
    }
    std::cout << sweep.name << (for_good ? ", for good" : ", once") << ": " << calls << " allocations, " << runs
              << " runs: " << as_without << " as without faults (status " << clean_status << "), " << failed
              << " failed with status 1 in one line\n";
    EXPECT_GT(failed, 0) << "no failed allocation showed";
}

INSTANTIATE_TEST_SUITE_P(Sweeps, ProgramAllocationSweep,
                         testing::Combine(testing::ValuesIn(kAllocationSweeps), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<AllocationSweep, bool>>& p) {
                             return std::string(std::get<0>(p.param).name) +
                                    (std::get<1>(p.param) ? "_for_good" : "_once");
                         });

}  // namespace
