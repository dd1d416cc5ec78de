// parse_options in two passes: getopt_long collects each option's text in command-line order and
// notes the first malformed option or operand; then the values are checked, bound first, since the range of
// --rows depends on it. --help or --version anywhere wins over everything else.
//
// A value is a plain decimal integer: one or more ASCII digits, nothing else. Leading zeros are
// allowed and mean nothing ("010" is ten); signs, spaces, suffixes, hex and the empty string are
// rejected, and so is any number past the option's range, however long. --value alone takes a
// number or a fraction (parse_value).
#include "options.hpp"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

#include "census_version.hpp"

namespace census {

namespace {

constexpr std::string_view kProgramName = "fraction-census";
constexpr std::string_view kProgramVersion = CENSUS_VERSION;

// Indices into kLongOptions, and the option values getopt_long returns.
enum Opt { kBound, kThreshold, kRows, kThreads, kCount, kProgress, kHistogram, kValue, kHelp, kVersion, kOptCount };

// --progress, --histogram and --value have no short form; their values lie outside the characters.
constexpr int kProgressValue = 0x100;
constexpr int kHistogramValue = 0x101;
constexpr int kValueValue = 0x102;

const std::array<option, kOptCount + 1> kLongOptions = {{
    {"bound", required_argument, nullptr, 'n'},
    {"threshold", required_argument, nullptr, 'k'},
    {"rows", required_argument, nullptr, 'r'},
    {"threads", required_argument, nullptr, 't'},
    {"count", no_argument, nullptr, 'c'},
    {"progress", no_argument, nullptr, kProgressValue},
    {"histogram", no_argument, nullptr, kHistogramValue},
    {"value", required_argument, nullptr, kValueValue},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
}};

// '-': operands come back in place, as the value of option 1, whatever POSIXLY_CORRECT says;
// ':': a missing value comes back as ':', and getopt_long prints nothing of its own.
constexpr char kShortOptions[] = "-:n:k:r:t:chV";
constexpr int kOperand = 1;

// The entry of kLongOptions whose value getopt_long returned, or kOptCount.
std::size_t option_index(int value) {
    for (std::size_t o = 0; o < kOptCount; ++o) {
        if (kLongOptions[o].val == value) return o;
    }
    return kOptCount;
}

std::string long_name(std::size_t o) { return std::string("--") + kLongOptions[o].name; }

// The values option `o` takes, lowest first; those of --rows end at the bound.
std::pair<int, int> value_limits(std::size_t o, int bound) {
    switch (o) {
        case kBound: return {1, kMaxBound};
        case kThreshold: return {1, kMaxThreshold};
        case kRows: return {0, bound};
        default: return {1, kMaxThreads};
    }
}

// The same in words: "from 1 to 8388607"; for --rows, "from 0 to 300 (the bound)", or "from 0 to
// the bound" while the bound is not known yet.
std::string value_range(std::size_t o, std::optional<int> bound) {
    if (o == kRows && !bound) return "from 0 to the bound";
    const auto [low, high] = value_limits(o, bound.value_or(0));
    return "from " + std::to_string(low) + " to " + std::to_string(high) + (o == kRows ? " (the bound)" : "");
}

// What --value takes, in words.
constexpr std::string_view kValueForm = "a number or a fraction P/Q";

// `text` as an integer when it is a plain decimal from `low` to `high`.
std::optional<int> parse_decimal(std::string_view text, int low, int high) {
    if (text.empty()) return std::nullopt;
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + (c - '0');
        if (value > high) return std::nullopt;  // before it can overflow: high < 2^31
    }
    if (value < low) return std::nullopt;
    return static_cast<int>(value);
}

// --value's text as a positive finite binary32 value, or what is wrong with it. A number is read
// by strtof, whole (decimal or hexadecimal, rounded to the nearest binary32 value), with no space
// before it; a fraction P/Q is float(P) / float(Q), P and Q plain decimals from 1 to kMaxValuePart.
std::variant<float, std::string> parse_value(std::string_view text) {
    std::string quoted(1, '\'');
    quoted.append(text).push_back('\'');
    if (const std::size_t slash = text.find('/'); slash != std::string_view::npos) {
        const auto p = parse_decimal(text.substr(0, slash), 1, kMaxValuePart);
        const auto q = parse_decimal(text.substr(slash + 1), 1, kMaxValuePart);
        if (!p || !q)
            return "--value=P/Q needs integers P and Q from 1 to " + std::to_string(kMaxValuePart) + ", not " + quoted;
        return static_cast<float>(*p) / static_cast<float>(*q);
    }
    const std::string copy(text);
    char* end = nullptr;
    errno = 0;
    const float value =
        copy.empty() || std::isspace(static_cast<unsigned char>(copy[0])) != 0 ? 0.0f : std::strtof(copy.c_str(), &end);
    if (end != copy.c_str() + copy.size()) return "--value must be " + std::string(kValueForm) + ", not " + quoted;
    if (std::isnan(value)) return "--value must be a number, not " + quoted;
    if (std::isinf(value)) {
        return errno == ERANGE ? "--value " + quoted + " is past the largest binary32 value"
                               : "--value must be finite, not " + quoted;
    }
    if (std::signbit(value)) return "--value must be positive, not " + quoted;
    if (value == 0) {
        return errno == ERANGE ? "--value " + quoted + " rounds to 0 in binary32; it must be positive"
                               : "--value must be positive, not " + quoted;
    }
    return value;
}

std::string usage_text(int default_threads) {
    const auto n = [](int value) { return std::to_string(value); };
    std::string text = "Usage: " + std::string(kProgramName) + " [OPTION]...\n";
    text += "Count how the reduced fractions i/j, 1 <= i, j <= N, collide when rounded to\n";
    text += "binary32, and print \"i j\" for each fraction that brings its value's tally to K,\n";
    text += "ascending i, then j; or print the tally spectrum, or one value's fractions.\n\n";
    text += "  -n, --bound=N      pairs with 1 <= i, j <= N (1 to " + n(kMaxBound) + "; default " + n(kDefaultBound) +
            ")\n";
    text += "  -k, --threshold=K  report the fraction that brings its value's tally to K\n";
    text += "                     (1 to " + n(kMaxThreshold) + "; default " + n(kDefaultThreshold) + ")\n";
    text += "  -r, --rows=R       run rows i = 1 to R only (0 to N; default N)\n";
    text += "  -t, --threads=T    worker threads (1 to " + n(kMaxThreads) + "; default " + n(default_threads) + ",\n";
    text += "                     the CPUs it may run on)\n";
    text += "  -c, --count        print only the number of lines\n";
    text += "      --progress     show the work done and the time left on standard error\n";
    text += "      --histogram    print \"t keys\" for each tally t that some value holds: how\n";
    text += "                     many binary32 values hold exactly t fractions, ascending t\n";
    text += "      --value=X      print \"i j\" for each fraction whose value is X rounded to\n";
    text += "                     binary32: X as strtof reads it, or P/Q, 1 <= P, Q <= 2^24\n";
    text += "  -h, --help         print this help and exit\n";
    text += "  -V, --version      print the version and the tally loop in use, and exit\n\n";
    text += "Values but --value's are plain decimal integers. Exit status: 0 when done,\n";
    text += "1 when the run fails (memory, threads, a write), 2 for a usage error.\n";
    return text;
}

Outcome usage_error(const std::string& what) {
    return {kUsageError, "",
            std::string(kProgramName) + ": " + what + "\nTry '" + std::string(kProgramName) +
                " --help' for more information.\n"};
}

// What getopt_long's '?' was about. A long option comes back with optopt 0 when unknown or
// ambiguous, or with its own value when given a value it does not take; a short one with its
// letter, which is then not one of ours.
std::string unrecognized(const char* arg) {
    if (optopt != 0 && option_index(optopt) == kOptCount)
        return "unknown option '-" + std::string(1, static_cast<char>(optopt)) + "'";
    const std::string_view written(arg);
    const std::string name(written.substr(0, written.find('=')));
    if (optopt != 0) return name + " takes no value";
    std::string matches;
    for (std::size_t o = 0; o < kOptCount; ++o) {
        if (long_name(o).starts_with(name)) matches += (matches.empty() ? "" : ", ") + long_name(o);
    }
    if (matches.find(',') != std::string::npos) return "option '" + name + "' is ambiguous: " + matches;
    return "unknown option '" + name + "'";
}

}  // namespace

std::variant<RunRequest, Outcome> parse_options(int argc, const char* const* argv, std::string_view tally_loop,
                                                int default_threads) {
    default_threads = std::clamp(default_threads, 1, kMaxThreads);
    // getopt_long takes mutable pointers: it gets a copy, and the caller's argv is never touched.
    std::vector<char*> args;
    args.reserve(static_cast<std::size_t>(std::max(argc, 1)) + 1);
    for (int a = 0; a < argc; ++a) args.push_back(const_cast<char*>(argv[a]));
    if (args.empty()) args.push_back(const_cast<char*>(kProgramName.data()));
    args.push_back(nullptr);
    const int arg_count = static_cast<int>(args.size()) - 1;

    // 1. Collect: each option's text, the first error, and the first of --help and --version.
    std::array<const char*, kOptCount> value{};
    std::array<bool, kOptCount> given{};
    std::string error;
    std::size_t info = kOptCount;
    opterr = 0;
    optind = 0;  // 0, not 1: glibc then starts over entirely
    for (int c; (c = getopt_long(arg_count, args.data(), kShortOptions, kLongOptions.data(), nullptr)) != -1;) {
        std::string problem;
        const std::size_t o = option_index(c);
        if (c == kOperand) {
            problem = "unexpected argument '" + std::string(optarg) + "'";
        } else if (c == '?') {
            problem = unrecognized(args[static_cast<std::size_t>(optind - 1)]);
        } else if (c == ':') {
            const std::size_t missing = option_index(optopt);
            problem =
                long_name(missing) + " needs a value, " +
                (missing == kValue ? std::string(kValueForm) : "an integer " + value_range(missing, std::nullopt));
        } else if (o == kHelp || o == kVersion) {
            if (info == kOptCount) info = o;
        } else if (given[o]) {
            problem = long_name(o) + " is given more than once";
        } else {
            given[o] = true;
            value[o] = optarg;
        }
        if (error.empty()) error = problem;
    }
    if (info == kHelp) return Outcome{0, usage_text(default_threads), ""};
    if (info == kVersion) {
        std::string text = std::string(kProgramName) + " " + std::string(kProgramVersion) + "\n";
        text += "tally loop: " + std::string(tally_loop) + "\n";
        return Outcome{0, text, ""};
    }
    if (error.empty() && optind < arg_count) {  // after "--"
        error = "unexpected argument '" + std::string(args[static_cast<std::size_t>(optind)]) + "'";
    }
    if (!error.empty()) return usage_error(error);

    // 2. The modes: --histogram and --value answer other questions than the threshold's.
    const auto conflict = [&](std::size_t a, std::size_t b) {
        return usage_error(long_name(a) + " cannot be given with " + long_name(b));
    };
    if (given[kValue] && given[kHistogram]) return conflict(kValue, kHistogram);
    if (given[kValue] && given[kThreshold]) return conflict(kValue, kThreshold);
    if (given[kHistogram] && given[kThreshold]) return conflict(kHistogram, kThreshold);
    if (given[kHistogram] && given[kCount]) return conflict(kHistogram, kCount);

    // 3. Check the values; the bound first, as it is the top of the rows' range.
    RunRequest request;
    CensusConfig& config = request.config;
    config.bound = kDefaultBound;
    config.threshold = kDefaultThreshold;
    config.threads = default_threads;
    const auto take = [&](std::size_t o, int& out) {
        const char* text = value[o];
        if (!given[o]) return true;
        const auto [low, high] = value_limits(o, config.bound);
        if (const auto parsed = parse_decimal(text, low, high)) {
            out = *parsed;
            return true;
        }
        error = long_name(o) + " must be an integer " + value_range(o, config.bound) + ", not '" + text + "'";
        return false;
    };
    if (!take(kBound, config.bound)) return usage_error(error);
    config.last_row = config.bound;
    if (!take(kThreshold, config.threshold) || !take(kRows, config.last_row) || !take(kThreads, config.threads)) {
        return usage_error(error);
    }
    request.count = given[kCount];
    request.progress = given[kProgress];
    if (given[kHistogram]) request.mode = Mode::kHistogram;
    if (given[kValue]) {
        const auto parsed = parse_value(value[kValue]);
        if (const auto* what = std::get_if<std::string>(&parsed)) return usage_error(*what);
        request.mode = Mode::kValue;
        request.value = std::get<float>(parsed);
    }
    return request;
}

}  // namespace census
