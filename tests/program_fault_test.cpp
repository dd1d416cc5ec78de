// The built fraction-census under real faults, each provoked in the child between fork and exec:
// a full disk, a closed stdout, too little address space, and a reader that goes away.
//
// Every failure must end the program promptly with status 1 and exactly one line on stderr
// naming the cause, except a closed pipe with SIGPIPE at its default action, which must end it
// by that signal. No fault may crash or hang it: each run has a 20 s deadline (longer for a
// sanitized build).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <string>

#include "program_runner.hpp"

namespace {

using census_test::ChildSetup;

// The program's first lines, at the real bound and threshold.
constexpr std::string_view kFirstFiveLines = "852 99685\n853 99800\n863 99244\n921 99929\n940 99639\n";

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

// How the test treats the child's stdout pipe.
enum class Reader {
    kNone,       // stdout is not a pipe
    kAll,        // read to the end: a failed program must have written nothing
    kFiveLines,  // read five lines, a byte at a time, then close the read end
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

ChildSetup setup_with(ChildSetup::Stdout out, bool ignore_sigpipe, long long address_limit, Reader reader) {
    ChildSetup s;
    s.out = out;
    s.ignore_sigpipe = ignore_sigpipe;
    s.address_limit = address_limit;
    if (reader == Reader::kFiveLines) s.read_size = 1;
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
    if (f.reader == Reader::kFiveLines) {
        EXPECT_EQ(out, kFirstFiveLines) << "the lines read before the reader left";
    } else if (f.reader == Reader::kAll) {
        EXPECT_EQ(out, "") << "a failed program wrote to stdout";
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, ProgramFault, testing::ValuesIn(kFaults),
                         [](const testing::TestParamInfo<Fault>& p) { return std::string(p.param.name); });

}  // namespace
