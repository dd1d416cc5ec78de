// The built fraction-census under real faults, each provoked in the child between fork and exec:
// a full disk, a closed stdout, too little address space, a reader that goes away, and a
// non-blocking pipe with a slow reader.
//
// Every failure must end the program promptly with status 1 and exactly one line on stderr
// naming the cause, except a closed pipe with SIGPIPE at its default action, which must end it
// by that signal. No fault may crash or hang it: each run has a deadline (longer for a sanitized
// build). Under each of a range of address-space limits the program must either write the whole
// text of its rows or fail so, having written only the start of that text, in whole lines. A slow
// reader of a non-blocking pipe must get the whole text.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "known_answers.hpp"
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
    kNone,        // stdout is not a pipe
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
};

class ProgramFault : public testing::TestWithParam<Fault> {};

TEST_P(ProgramFault, EndsWithTheRightStatusAndMessage) {
    const Fault& f = GetParam();
    if (f.setup.address_limit > 0 && kSanitized)
        GTEST_SKIP() << "an address-space limit cannot apply to a sanitized build";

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

}  // namespace
