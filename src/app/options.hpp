// The command line of fraction-census: argv in, either a run to make or text to print and a status.
//
// parse_options is a pure function of its arguments (it reads no environment and prints nothing),
// so the whole command-line behaviour is testable as a table of argv against status, stdout and
// stderr. It uses getopt_long, whose state it resets on every call, so it may be called any number
// of times in one process, though not from two threads at once.
//
// Invariant: a RunRequest's config passes the engine's checks (bound, threshold, rows, threads in
// range); every usage error is an Outcome with status kUsageError, nothing on stdout, and exactly
// two lines on stderr, whatever the arguments hold: "fraction-census: <what is wrong>" and the
// pointer to --help. Every line of --help fits a terminal of 80 columns.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "census.hpp"

namespace census {

// Exit status of a usage error; 1 is left for failures at run time.
inline constexpr int kUsageError = 2;

// The most worker threads a run may have. Each costs 640 KiB of tile memory, and no machine this
// runs on has nearly as many cores; the engine's output does not depend on the count.
inline constexpr int kMaxThreads = 1024;

// What a run answers: the census's reports, the tally histogram (--histogram), or the pairs on one
// value (--value).
enum class Mode { kCensus, kHistogram, kValue };

// The largest P and Q of --value=P/Q: up to 2^24 every integer is a binary32 value, so
// float(P) / float(Q) is P / Q correctly rounded, as the census rounds its quotients.
inline constexpr int kMaxValuePart = 1 << 24;

// A run to make. `config` has bound, threshold, last_row and threads set; the caller sets the
// machine's tile size.
struct RunRequest {
    CensusConfig config;
    Mode mode = Mode::kCensus;
    float value = 0;        // for kValue: the binary32 value, positive and finite
    bool count = false;     // print only the number of report lines
    bool progress = false;  // a progress line on stderr
};

// The program's whole answer without a run: --help, --version, or a usage error.
struct Outcome {
    int status = 0;
    std::string out;  // for stdout
    std::string err;  // for stderr
};

// Parses argv[1 .. argc). `tally_loop` names the hot loop this machine runs, for --version;
// `default_threads` is the thread count without --threads (clamped to 1 .. kMaxThreads).
std::variant<RunRequest, Outcome> parse_options(int argc, const char* const* argv, std::string_view tally_loop,
                                                int default_threads);

}  // namespace census
