// The command line as a table: argv against the run it asks for, or against the exact status,
// stdout and stderr it must give. parse_options is called once per row, in one process, so the
// tables also show that getopt_long's state is reset on every call.
//
// Values are plain decimal integers; leading zeros are accepted and mean nothing ("010" is 10).
#include "options.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "census_version.hpp"
#include "message_quote.hpp"

namespace {

using census::Outcome;
using census::RunRequest;

// The thread count the tables pass as the machine's; any value in range would do.
constexpr int kMachineThreads = 7;

std::variant<RunRequest, Outcome> parse(const std::vector<const char*>& args, int threads = kMachineThreads) {
    std::vector<const char*> argv{"fraction-census"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back(nullptr);
    return census::parse_options(static_cast<int>(argv.size()) - 1, argv.data(), "test-loop", threads);
}

std::string show(const std::vector<const char*>& args) {
    std::string text;
    for (const char* arg : args) text += std::string(text.empty() ? "" : " ") + "'" + arg + "'";
    return text.empty() ? "(no arguments)" : text;
}

struct RunCase {
    std::vector<const char*> args;
    int bound, threshold, rows, threads;
    bool count, progress;
};

const RunCase kRuns[] = {
    {{}, 100000, 10, 100000, kMachineThreads, false, false},  // the census the program was made for
    {{"--"}, 100000, 10, 100000, kMachineThreads, false, false},
    // Each value option in its four spellings.
    {{"-n", "300"}, 300, 10, 300, kMachineThreads, false, false},
    {{"-n300"}, 300, 10, 300, kMachineThreads, false, false},
    {{"--bound", "300"}, 300, 10, 300, kMachineThreads, false, false},
    {{"--bound=300"}, 300, 10, 300, kMachineThreads, false, false},
    {{"-k", "1"}, 100000, 1, 100000, kMachineThreads, false, false},
    {{"-k15"}, 100000, 15, 100000, kMachineThreads, false, false},
    {{"--threshold", "15"}, 100000, 15, 100000, kMachineThreads, false, false},
    {{"--threshold=3"}, 100000, 3, 100000, kMachineThreads, false, false},
    {{"-r", "0"}, 100000, 10, 0, kMachineThreads, false, false},
    {{"-r2000"}, 100000, 10, 2000, kMachineThreads, false, false},
    {{"--rows", "100000"}, 100000, 10, 100000, kMachineThreads, false, false},
    {{"--rows=1"}, 100000, 10, 1, kMachineThreads, false, false},
    {{"-t", "1"}, 100000, 10, 100000, 1, false, false},
    {{"-t1024"}, 100000, 10, 100000, 1024, false, false},
    {{"--threads", "2"}, 100000, 10, 100000, 2, false, false},
    {{"--threads=16"}, 100000, 10, 100000, 16, false, false},
    // The flags.
    {{"-c"}, 100000, 10, 100000, kMachineThreads, true, false},
    {{"--count"}, 100000, 10, 100000, kMachineThreads, true, false},
    {{"--progress"}, 100000, 10, 100000, kMachineThreads, false, true},
    {{"-c", "--progress", "-k", "3"}, 100000, 3, 100000, kMachineThreads, true, true},
    {{"-cn300"}, 300, 10, 300, kMachineThreads, true, false},  // a flag and a value in one word
    // The ends of the bound's range, and leading zeros.
    {{"-n", "1"}, 1, 10, 1, kMachineThreads, false, false},
    {{"-n", "8388607"}, 8388607, 10, 8388607, kMachineThreads, false, false},  // census::kMaxBound
    {{"-n", "010"}, 10, 10, 10, kMachineThreads, false, false},
    {{"-n", "00000000000000000000300"}, 300, 10, 300, kMachineThreads, false, false},
    // --rows up to the bound, given before or after it.
    {{"-n", "300", "-r", "300"}, 300, 10, 300, kMachineThreads, false, false},
    {{"-r", "300", "-n", "300"}, 300, 10, 300, kMachineThreads, false, false},
    {{"--rows=299", "--bound=300"}, 300, 10, 299, kMachineThreads, false, false},
    // getopt_long takes an unambiguous abbreviation of a long option.
    {{"--thres=5", "--threa=3", "--b", "40"}, 40, 5, 40, 3, false, false},
    // An option given again takes its last value; a flag given again is still set.
    {{"-n", "5", "--bound=6"}, 6, 10, 6, kMachineThreads, false, false},
    {{"-k", "3", "-k2", "--threshold", "7"}, 100000, 7, 100000, kMachineThreads, false, false},
    {{"-t", "3", "-t", "4"}, 100000, 10, 100000, 4, false, false},
    {{"-n", "300", "-r", "10", "--rows=20"}, 300, 10, 20, kMachineThreads, false, false},
    {{"-r", "500", "-n", "1000", "-r", "20"}, 1000, 10, 20, kMachineThreads, false, false},
    {{"-n", "50", "-n", "300", "-r", "200"}, 300, 10, 200, kMachineThreads, false, false},  // rows against the last
                                                                                            // bound
    {{"-c", "--count", "-cc"}, 100000, 10, 100000, kMachineThreads, true, false},
    {{"--progress", "--progress"}, 100000, 10, 100000, kMachineThreads, false, true},
};

TEST(Options, RunsAsAsked) {
    for (const RunCase& c : kRuns) {
        const auto parsed = parse(c.args);
        const auto* request = std::get_if<RunRequest>(&parsed);
        if (request == nullptr) {
            ADD_FAILURE() << show(c.args) << " was refused: " << std::get<Outcome>(parsed).err;
            continue;
        }
        EXPECT_EQ(request->config.bound, c.bound) << show(c.args);
        EXPECT_EQ(request->config.threshold, c.threshold) << show(c.args);
        EXPECT_EQ(request->config.last_row, c.rows) << show(c.args);
        EXPECT_EQ(request->config.threads, c.threads) << show(c.args);
        EXPECT_EQ(request->count, c.count) << show(c.args);
        EXPECT_EQ(request->progress, c.progress) << show(c.args);
    }
}

TEST(Options, DefaultThreadsAreKeptInRange) {
    const std::pair<int, int> kCases[] = {{0, 1}, {1, 1}, {1024, 1024}, {5000, census::kMaxThreads}};
    for (const auto& [machine, expected] : kCases) {
        const auto parsed = parse({}, machine);
        ASSERT_TRUE(std::holds_alternative<RunRequest>(parsed));
        EXPECT_EQ(std::get<RunRequest>(parsed).config.threads, expected) << "machine threads " << machine;
    }
}

struct ErrorCase {
    std::vector<const char*> args;
    const char* message;  // stderr's first line after "fraction-census: "
};

const ErrorCase kErrors[] = {
    // Values that are not plain decimals in range, in each spelling.
    {{"-n", "0"}, "--bound must be an integer from 1 to 8388607, not '0'"},
    {{"--bound=8388608"}, "--bound must be an integer from 1 to 8388607, not '8388608'"},
    {{"--bound", "-1"}, "--bound must be an integer from 1 to 8388607, not '-1'"},
    {{"-n+5"}, "--bound must be an integer from 1 to 8388607, not '+5'"},
    {{"-n", " 5"}, "--bound must be an integer from 1 to 8388607, not ' 5'"},
    {{"-n", "5 "}, "--bound must be an integer from 1 to 8388607, not '5 '"},
    {{"-n", "5k"}, "--bound must be an integer from 1 to 8388607, not '5k'"},
    {{"--bound="}, "--bound must be an integer from 1 to 8388607, not ''"},
    {{"-n", ""}, "--bound must be an integer from 1 to 8388607, not ''"},
    {{"-n", "99999999999999999999"}, "--bound must be an integer from 1 to 8388607, not '99999999999999999999'"},
    {{"--bound=0x10"}, "--bound must be an integer from 1 to 8388607, not '0x10'"},
    {{"-n", "1e3"}, "--bound must be an integer from 1 to 8388607, not '1e3'"},
    {{"-k", "0"}, "--threshold must be an integer from 1 to 15, not '0'"},
    {{"--threshold=16"}, "--threshold must be an integer from 1 to 15, not '16'"},
    {{"-t", "0"}, "--threads must be an integer from 1 to 1024, not '0'"},
    {{"--threads=1025"}, "--threads must be an integer from 1 to 1024, not '1025'"},
    {{"-r", "-1"}, "--rows must be an integer from 0 to 100000 (the bound), not '-1'"},
    {{"--rows=100001"}, "--rows must be an integer from 0 to 100000 (the bound), not '100001'"},
    // --rows above the bound, before or after it.
    {{"-n", "300", "-r", "301"}, "--rows must be an integer from 0 to 300 (the bound), not '301'"},
    {{"--rows=301", "--bound=300"}, "--rows must be an integer from 0 to 300 (the bound), not '301'"},
    // Two bad values: the bound is checked first.
    {{"-r", "x", "-n", "0"}, "--bound must be an integer from 1 to 8388607, not '0'"},
    // A missing value; an option after a value option is taken as its value.
    {{"-n"}, "--bound needs a value, an integer from 1 to 8388607"},
    {{"--threshold"}, "--threshold needs a value, an integer from 1 to 15"},
    {{"-c", "--rows"}, "--rows needs a value, an integer from 0 to the bound"},
    {{"-t"}, "--threads needs a value, an integer from 1 to 1024"},
    {{"-n", "-k"}, "--bound must be an integer from 1 to 8388607, not '-k'"},
    // Unknown, ambiguous, and given a value they do not take (named in full, however abbreviated).
    {{"--bogus"}, "unknown option '--bogus'"},
    {{"--bogus=1"}, "unknown option '--bogus'"},
    {{"-x"}, "unknown option '-x'"},
    {{"-cx"}, "unknown option '-x'"},
    {{"--th=3"}, "option '--th' is ambiguous: --threshold, --threads"},
    {{"--count=1"}, "--count takes no value"},
    {{"--c=1"}, "--count takes no value"},
    {{"--progress=yes"}, "--progress takes no value"},
    {{"--prog="}, "--progress takes no value"},
    {{"--help=1"}, "--help takes no value"},
    // An argument quoted in a message has its control characters and bytes that are not UTF-8
    // escaped, so the message stays one line and sends the terminal nothing to obey.
    {{"-n", "1\n2"}, "--bound must be an integer from 1 to 8388607, not '1\\n2'"},
    {{"\033[31m"}, "unexpected argument '\\033[31m'"},
    {{"--", "a\tb\r"}, "unexpected argument 'a\\tb\\r'"},
    {{"--bo\nund=1"}, "unknown option '--bo\\nund'"},
    {{"--t\x7f"}, "unknown option '--t\\177'"},
    {{"-\x01"}, "unknown option '-\\001'"},
    {{"-\xe9"}, "unknown option '-\\xe9'"},  // the first byte of a two-byte character
    {{"-k", "\xff\xfe"}, "--threshold must be an integer from 1 to 15, not '\\xff\\xfe'"},
    {{"-k", "d\xc3\xa9j\xc3\xa0"},
     "--threshold must be an integer from 1 to 15, not 'd\xc3\xa9j\xc3\xa0'"},  // UTF-8 as it is
    {{"-t", "it's"}, "--threads must be an integer from 1 to 1024, not 'it\\'s'"},
    // Operands: the program reads none.
    {{"foo"}, "unexpected argument 'foo'"},
    {{"-n", "300", "foo", "bar"}, "unexpected argument 'foo'"},
    {{"--", "-n"}, "unexpected argument '-n'"},
    {{"foo", "--bogus"}, "unexpected argument 'foo'"},  // in command-line order
    // An option given again: every value given must be valid, the rows' against the last bound.
    {{"-n", "0", "-n", "5"}, "--bound must be an integer from 1 to 8388607, not '0'"},
    {{"-n", "5", "-n", "x"}, "--bound must be an integer from 1 to 8388607, not 'x'"},
    {{"-k", "3", "-k", "16", "-k", "4"}, "--threshold must be an integer from 1 to 15, not '16'"},
    {{"-r", "500", "-n", "300", "-r", "20"}, "--rows must be an integer from 0 to 300 (the bound), not '500'"},
    // The first error on the line is the one told.
    {{"--bogus", "-x", "-n", "0"}, "unknown option '--bogus'"},
};

// Each case is refused with status 2, nothing on stdout, and its message and the pointer to --help.
void expect_usage_errors(std::span<const ErrorCase> cases) {
    for (const ErrorCase& c : cases) {
        const auto parsed = parse(c.args);
        const auto* outcome = std::get_if<Outcome>(&parsed);
        if (outcome == nullptr) {
            ADD_FAILURE() << show(c.args) << " was accepted";
            continue;
        }
        EXPECT_EQ(outcome->status, 2) << show(c.args);
        EXPECT_EQ(outcome->out, "") << show(c.args);
        EXPECT_EQ(outcome->err, std::string("fraction-census: ") + c.message +
                                    "\nTry 'fraction-census --help' for more information.\n")
            << show(c.args);
    }
}

TEST(Options, UsageErrorsGiveTwoLinesAndStatus2) { expect_usage_errors(kErrors); }

std::string help_text() {
    const auto parsed = parse({"--help"});
    return std::get<Outcome>(parsed).out;
}

TEST(Options, HelpListsEveryOption) {
    const std::string help = help_text();
    EXPECT_TRUE(help.starts_with("Usage: fraction-census [OPTION]...\n")) << help;
    const char* const kOptions[] = {"-n, --bound=N", "-k, --threshold=K", "-r, --rows=R", "-t, --threads=T",
                                    "-c, --count",   "    --progress",    "-h, --help",   "-V, --version"};
    for (const char* option : kOptions) EXPECT_NE(help.find(option), std::string::npos) << option << "\n" << help;
    EXPECT_NE(help.find("(1 to 1024; default 7,"), std::string::npos) << "the machine's threads\n" << help;
}

TEST(Options, HelpFitsEightyColumns) {
    for (const int threads : {1, census::kMaxThreads}) {
        const auto parsed = parse({"--help"}, threads);
        const std::string& help = std::get<Outcome>(parsed).out;
        ASSERT_TRUE(help.ends_with('\n'));
        std::size_t line = 1;
        for (std::size_t begin = 0; begin < help.size(); ++line) {
            const std::size_t end = help.find('\n', begin);
            EXPECT_LT(end - begin, 81u) << "line " << line << " with " << threads
                                        << " threads: " << help.substr(begin, end - begin);
            begin = end + 1;
        }
    }
}

const char* const kVersionText = "fraction-census " CENSUS_VERSION "\ntally loop: test-loop\n";

TEST(Options, HelpAndVersionWinOverEverythingElse) {
    const std::string help = help_text();
    const std::pair<std::vector<const char*>, std::string> kCases[] = {
        {{"-h"}, help},
        {{"-n", "300", "--help"}, help},
        {{"--bogus", "-h", "extra"}, help},
        {{"-n", "0", "--help", "-n", "1"}, help},
        {{"-V"}, kVersionText},
        {{"--version"}, kVersionText},
        {{"--version", "--bogus", "-n"}, kVersionText},
        {{"-V", "-h"}, kVersionText},  // the first of the two
        {{"-h", "--version"}, help},
        {{"-c", "-c", "-n", "5", "-n", "0", "-h"}, help},
    };
    for (const auto& [args, out] : kCases) {
        const auto parsed = parse(args);
        const auto* outcome = std::get_if<Outcome>(&parsed);
        ASSERT_NE(outcome, nullptr) << show(args);
        EXPECT_EQ(outcome->status, 0) << show(args);
        EXPECT_EQ(outcome->out, out) << show(args);
        EXPECT_EQ(outcome->err, "") << show(args);
    }
}

TEST(Options, PosixlyCorrectChangesNothing) {
    // With it set, getopt_long would stop at the first operand unless told otherwise, and miss --help.
    ASSERT_EQ(setenv("POSIXLY_CORRECT", "1", 1), 0);
    const auto parsed = parse({"foo", "--help"});
    unsetenv("POSIXLY_CORRECT");
    ASSERT_TRUE(std::holds_alternative<Outcome>(parsed));
    EXPECT_EQ(std::get<Outcome>(parsed).out, help_text());
}

TEST(Options, CallersArgvIsLeftInOrder) {
    // getopt_long may reorder its array; it must only ever see a copy.
    const char* argv[] = {"fraction-census", "foo", "-n", "5", nullptr};
    (void)census::parse_options(4, argv, "test-loop", 1);
    EXPECT_STREQ(argv[1], "foo");
    EXPECT_STREQ(argv[2], "-n");
    EXPECT_STREQ(argv[3], "5");
}

// The modes: --histogram, and --value with each form of its value.
struct ModeCase {
    std::vector<const char*> args;
    census::Mode mode;
    float value;  // compared by bit pattern, for kValue
    int bound, rows;
    bool count;
};

const ModeCase kModes[] = {
    {{}, census::Mode::kCensus, 0, 100000, 100000, false},
    {{"--histogram"}, census::Mode::kHistogram, 0, 100000, 100000, false},
    {{"--hist", "-n", "300", "-r", "7", "-t", "2", "--progress"}, census::Mode::kHistogram, 0, 300, 7, false},
    {{"--value=0.5"}, census::Mode::kValue, 0.5f, 100000, 100000, false},
    {{"--value", "852/99685"}, census::Mode::kValue, 852.0f / 99685.0f, 100000, 100000, false},
    {{"--value=0x1p-3"}, census::Mode::kValue, 0.125f, 100000, 100000, false},
    {{"--value=0X1.8P1"}, census::Mode::kValue, 3.0f, 100000, 100000, false},
    {{"--value=+2"}, census::Mode::kValue, 2.0f, 100000, 100000, false},
    {{"--value=1e-40"}, census::Mode::kValue, 1e-40f, 100000, 100000, false},  // subnormal: reached by no bound
    {{"--value=3.4028235e38"}, census::Mode::kValue, 3.4028235e38f, 100000, 100000, false},   // the largest
    {{"--value=0.1"}, census::Mode::kValue, 0.1f, 100000, 100000, false},                     // rounded to nearest
    {{"--value=1.00000005960464477539"}, census::Mode::kValue, 1.0f, 100000, 100000, false},  // a tie, to even
    {{"--value=16777216/1"}, census::Mode::kValue, 16777216.0f, 100000, 100000, false},       // kMaxValuePart
    {{"--value=1/16777216"}, census::Mode::kValue, 1.0f / 16777216.0f, 100000, 100000, false},
    {{"--value=0001/02"}, census::Mode::kValue, 0.5f, 100000, 100000, false},
    {{"--value=1/3", "--count", "-n", "300", "-r", "5"}, census::Mode::kValue, 1.0f / 3.0f, 300, 5, true},
    {{"--va=7", "-c"}, census::Mode::kValue, 7.0f, 100000, 100000, true},
};

TEST(Options, ModesAsAsked) {
    for (const ModeCase& c : kModes) {
        const auto parsed = parse(c.args);
        const auto* request = std::get_if<RunRequest>(&parsed);
        if (request == nullptr) {
            ADD_FAILURE() << show(c.args) << " was refused: " << std::get<Outcome>(parsed).err;
            continue;
        }
        EXPECT_EQ(request->mode, c.mode) << show(c.args);
        if (c.mode == census::Mode::kValue) {
            EXPECT_EQ(std::bit_cast<std::uint32_t>(request->value), std::bit_cast<std::uint32_t>(c.value))
                << show(c.args);
        }
        EXPECT_EQ(request->config.bound, c.bound) << show(c.args);
        EXPECT_EQ(request->config.last_row, c.rows) << show(c.args);
        EXPECT_EQ(request->count, c.count) << show(c.args);
    }
}

const ErrorCase kModeErrors[] = {
    // Not a number, or not all of the text one.
    {{"--value=abc"}, "--value must be a number or a fraction P/Q, not 'abc'"},
    {{"--value="}, "--value must be a number or a fraction P/Q, not ''"},
    {{"--value= 1"}, "--value must be a number or a fraction P/Q, not ' 1'"},
    {{"--value=1 "}, "--value must be a number or a fraction P/Q, not '1 '"},
    {{"--value=1.5x"}, "--value must be a number or a fraction P/Q, not '1.5x'"},
    {{"--value=nan"}, "--value must be a number, not 'nan'"},
    {{"--value=-NAN"}, "--value must be a number, not '-NAN'"},
    // Not positive, not finite, past binary32's range either way.
    {{"--value=0"}, "--value must be positive, not '0'"},
    {{"--value=-0"}, "--value must be positive, not '-0'"},
    {{"--value=0x0p0"}, "--value must be positive, not '0x0p0'"},
    {{"--value=-2"}, "--value must be positive, not '-2'"},
    {{"--value=1e-50"}, "--value '1e-50' rounds to 0 in binary32; it must be positive"},
    {{"--value=inf"}, "--value must be finite, not 'inf'"},
    {{"--value=Infinity"}, "--value must be finite, not 'Infinity'"},
    {{"--value=1e39"}, "--value '1e39' is past the largest binary32 value"},
    {{"--value=3.4028236e38"}, "--value '3.4028236e38' is past the largest binary32 value"},
    // A fraction with a part that is zero, negative, not an integer, too large, or missing.
    {{"--value=0/5"}, "--value=P/Q needs integers P and Q from 1 to 16777216, not '0/5'"},
    {{"--value=5/0"}, "--value=P/Q needs integers P and Q from 1 to 16777216, not '5/0'"},
    {{"--value=-1/2"}, "--value=P/Q needs integers P and Q from 1 to 16777216, not '-1/2'"},
    {{"--value=1/-2"}, "--value=P/Q needs integers P and Q from 1 to 16777216, not '1/-2'"},
    {{"--value=1.5/2"}, "--value=P/Q needs integers P and Q from 1 to 16777216, not '1.5/2'"},
    {{"--value=16777217/1"}, "--value=P/Q needs integers P and Q from 1 to 16777216, not '16777217/1'"},
    {{"--value=1/99999999999999999999"},
     "--value=P/Q needs integers P and Q from 1 to 16777216, not '1/99999999999999999999'"},
    {{"--value=1/2/3"}, "--value=P/Q needs integers P and Q from 1 to 16777216, not '1/2/3'"},
    {{"--value=/2"}, "--value=P/Q needs integers P and Q from 1 to 16777216, not '/2'"},
    {{"--value=1/"}, "--value=P/Q needs integers P and Q from 1 to 16777216, not '1/'"},
    {{"--value=1/ 2"}, "--value=P/Q needs integers P and Q from 1 to 16777216, not '1/ 2'"},
    {{"--value"}, "--value needs a value, a number or a fraction P/Q"},
    // The modes with what they do not take.
    {{"--value=1", "--histogram"}, "--value cannot be given with --histogram"},
    {{"--histogram", "--value=abc"}, "--value cannot be given with --histogram"},
    {{"--value=1", "-k", "3"}, "--value cannot be given with --threshold"},
    {{"--histogram", "--threshold=3"}, "--histogram cannot be given with --threshold"},
    {{"--histogram", "-c"}, "--histogram cannot be given with --count"},
    {{"--histogram=1"}, "--histogram takes no value"},
    // Long options only, so their abbreviations meet --help's and --version's.
    {{"--v=1"}, "option '--v' is ambiguous: --value, --version"},
    {{"--h"}, "option '--h' is ambiguous: --histogram, --help"},
    {{"-v", "1"}, "unknown option '-v'"},
};

TEST(Options, ModeErrorsGiveTwoLinesAndStatus2) { expect_usage_errors(kModeErrors); }

TEST(Options, HelpShowsTheModesAndFitsEightyColumns) {
    const std::string help = help_text();
    for (const char* option : {"    --histogram ", "    --value=X "}) {
        EXPECT_NE(help.find(option), std::string::npos) << option << "\n" << help;
    }
    std::size_t start = 0;
    for (std::size_t end; (end = help.find('\n', start)) != std::string::npos; start = end + 1) {
        EXPECT_LT(end - start, 80u) << help.substr(start, end - start);
    }
}

// Quoting on its own: what each kind of byte becomes.
TEST(QuoteForMessage, EscapesWhatATerminalWouldObeyAndKeepsTheRest) {
    const std::pair<std::string_view, std::string_view> kCases[] = {
        {"", "''"},
        {"plain text 123", "'plain text 123'"},
        {"\a\b\t\n\v\f\r", R"('\a\b\t\n\v\f\r')"},
        {"\x1b[2J", R"('\033[2J')"},                                       // an escape sequence, in octal
        {std::string_view("\0\x01\x1f\x7f", 4), R"('\000\001\037\177')"},  // C0 and DEL
        {"'\\", R"('\'\\')"},                                              // the quote and the backslash
        {"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "'\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80'"},  // U+00E9, U+20AC, U+1F600
        {"\xc2\x9b\xc2\x85", R"('\xc2\x9b\xc2\x85')"},                                       // C1 controls: CSI and NEL
        {"\xc2\xa0", "'\xc2\xa0'"},                     // U+00A0, the first after them
        {"\x80", R"('\x80')"},                          // a continuation byte alone
        {"\xc3", R"('\xc3')"},                          // a sequence cut short at the end
        {"\xc3(", R"('\xc3(')"},                        // ... and before another character
        {"\xc0\xaf", R"('\xc0\xaf')"},                  // an overlong '/'
        {"\xe0\x80\xaf", R"('\xe0\x80\xaf')"},          // an overlong '/' in three bytes
        {"\xed\xa0\x80", R"('\xed\xa0\x80')"},          // a surrogate, U+D800
        {"\xf4\x90\x80\x80", R"('\xf4\x90\x80\x80')"},  // past U+10FFFF
        {"\xf5", R"('\xf5')"},                          // a byte that starts nothing
        {"\xef\xbf\xbf", "'\xef\xbf\xbf'"},             // U+FFFF: valid, kept
        {"\xf4\x8f\xbf\xbf", "'\xf4\x8f\xbf\xbf'"},     // U+10FFFF, the last
    };
    for (const auto& [text, quoted] : kCases) {
        const std::string result = census::quote_for_message(text);
        EXPECT_EQ(result, quoted) << "for " << census::quote_for_message(text);
        for (const char c : result) {
            const auto code = static_cast<unsigned char>(c);
            EXPECT_TRUE(code >= 0x20 && code != 0x7f) << "a control character in " << result;
        }
    }
}

}  // namespace
