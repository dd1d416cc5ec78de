// parse_options in two passes over the table of options, kOptions: getopt_long collects each
// option in command-line order and notes the first malformed option or operand; then the values
// are checked, the bound's first, since the range of --rows depends on it. --help or --version
// anywhere wins over everything else. An option given more than once takes the last of its
// values, as getopt-based tools do, and every value given must be valid.
//
// A value is a plain decimal integer: one or more ASCII digits, nothing else. Leading zeros are
// allowed and mean nothing ("010" is ten); signs, spaces, suffixes, hex and the empty string are
// rejected, and so is any number past the option's range, however long. --value alone takes a
// number or a fraction (parse_value). An argument quoted in a message goes through
// quote_for_message, so a message is one line whatever the argument holds.
//
// An option is a row of kOptions (with its Opt); one that takes a value also has its range in
// value_limits, its default in help_default, and its place in the request in value_field.
#include "options.hpp"

#include <getopt.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

#include "census_version.hpp"
#include "message_quote.hpp"

namespace census {

namespace {

constexpr std::string_view kProgramName = "fraction-census";
constexpr std::string_view kProgramVersion = CENSUS_VERSION;

// The options, as indices into kOptions.
enum Opt : std::size_t {
    kBound,
    kThreshold,
    kRows,
    kThreads,
    kCount,
    kProgress,
    kHistogram,
    kValue,
    kHelp,
    kVersion,
    kOptCount
};

// getopt_long's value for an option without a short form is this plus its Opt: past every character.
constexpr int kLongOnly = 0x100;

struct OptionEntry {
    const char* name;        // the long form, after "--"
    int letter;              // the short form, or kLongOnly + the option's Opt when it has none
    const char* value_name;  // the value's name in --help ("N"), or nullptr for a flag
    std::string_view help;   // what it does, for --help; a value's range and default follow it there
};

// Indexed by Opt, in the order --help lists them.
constexpr std::array<OptionEntry, kOptCount> kOptions = {{
    {"bound", 'n', "N", "pairs with 1 <= i, j <= N"},
    {"threshold", 'k', "K", "report the fraction that brings its value's tally to K"},
    {"rows", 'r', "R", "run rows i = 1 to R only"},
    {"threads", 't', "T", "worker threads"},
    {"count", 'c', nullptr, "print only the number of report lines"},
    {"progress", kLongOnly + kProgress, nullptr, "show the work done and the time left on standard error"},
    {"histogram", kLongOnly + kHistogram, nullptr,
     "print \"t keys\" for each tally t that some value holds: how many binary32 values hold exactly t "
     "fractions, ascending t"},
    {"value", kLongOnly + kValue, "X",
     "print \"i j\" for each fraction whose value is X rounded to binary32: X as strtof reads it, or P/Q, "
     "1 <= P, Q <= 2^24"},
    {"help", 'h', nullptr, "print this help and exit"},
    {"version", 'V', nullptr, "print the version and the tally loop in use, and exit"},
}};

// getopt_long's table of long options: kOptions, then the row of zeros that ends it.
constexpr std::array<option, kOptCount + 1> long_options() {
    std::array<option, kOptCount + 1> table{};
    for (std::size_t o = 0; o < kOptCount; ++o) {
        const OptionEntry& entry = kOptions[o];
        table[o] = {entry.name, entry.value_name != nullptr ? required_argument : no_argument, nullptr, entry.letter};
    }
    return table;
}
constexpr std::array<option, kOptCount + 1> kLongOptions = long_options();

// getopt_long's short options, after two flags. '-': operands come back in place, as the value of
// option 1, whatever POSIXLY_CORRECT says; ':': a missing value comes back as ':', and getopt_long
// prints nothing of its own.
constexpr std::array<char, 3 + 2 * kOptCount> short_options() {
    std::array<char, 3 + 2 * kOptCount> text{};  // zeros: the string ends after the last letter
    std::size_t end = 0;
    text[end++] = '-';
    text[end++] = ':';
    for (const OptionEntry& entry : kOptions) {
        if (entry.letter >= kLongOnly) continue;
        text[end++] = static_cast<char>(entry.letter);
        if (entry.value_name != nullptr) text[end++] = ':';
    }
    return text;
}
constexpr std::array<char, 3 + 2 * kOptCount> kShortOptions = short_options();
constexpr int kOperand = 1;

// --help fits a terminal of 80 columns: lines of at most 79 characters, descriptions from column 21.
constexpr std::size_t kHelpWidth = 79;
constexpr std::size_t kHelpColumn = 21;

// The option whose value getopt_long returned, or kOptCount.
std::size_t option_index(int value) {
    for (std::size_t o = 0; o < kOptCount; ++o) {
        if (kOptions[o].letter == value) return o;
    }
    return kOptCount;
}

std::string long_name(std::size_t o) { return std::string("--") + kOptions[o].name; }

// The values option `o` takes, lowest first; those of --rows end at the bound.
std::pair<int, int> value_limits(std::size_t o, int bound) {
    switch (o) {
        case kBound: return {1, kMaxBound};
        case kThreshold: return {1, kMaxThreshold};
        case kRows: return {0, bound};
        default: return {1, kMaxThreads};
    }
}

// Where the value of option `o` goes.
int& value_field(RunRequest& request, std::size_t o) {
    switch (o) {
        case kBound: return request.config.bound;
        case kThreshold: return request.config.threshold;
        case kRows: return request.config.last_row;
        default: return request.config.threads;
    }
}

// The default of option `o` in words, for --help.
std::string help_default(std::size_t o, int default_threads) {
    switch (o) {
        case kBound: return std::to_string(kDefaultBound);
        case kThreshold: return std::to_string(kDefaultThreshold);
        case kRows: return "N";
        default: return std::to_string(default_threads) + ", the CPUs it may run on";
    }
}

// The range in words: "from 1 to 8388607"; for --rows, "from 0 to 300 (the bound)", or "from 0 to
// the bound" while the bound is not known yet.
std::string value_range(std::size_t o, std::optional<int> bound) {
    if (o == kRows && !bound) return "from 0 to the bound";
    const auto [low, high] = value_limits(o, bound.value_or(0));
    return "from " + std::to_string(low) + " to " + std::to_string(high) + (o == kRows ? " (the bound)" : "");
}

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
    const std::string quoted = quote_for_message(text);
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

// Appends `lead`, then the words of `text` and `tail` (which is never broken), in lines of at
// most kHelpWidth: the words from `column` on, the first line after `lead` unless it reaches
// that far, the others indented to it.
void append_wrapped(std::string& out, std::string_view lead, std::string_view text, std::string_view tail,
                    std::size_t column) {
    std::string line(lead);
    if (!lead.empty() && line.size() >= column) {
        out += line + '\n';
        line.clear();
    }
    line.resize(column, ' ');
    const auto add = [&](std::string_view word) {
        if (line.size() > column && line.size() + 1 + word.size() > kHelpWidth) {
            out += line + '\n';
            line.assign(column, ' ');
        }
        if (line.size() > column) line += ' ';
        line += word;
    };
    for (std::size_t begin = 0; begin < text.size();) {
        const std::size_t end = std::min(text.find(' ', begin), text.size());
        if (end > begin) add(text.substr(begin, end - begin));
        begin = end + 1;
    }
    if (!tail.empty()) add(tail);
    out += line + '\n';
}

std::string usage_text(int default_threads) {
    std::string text = "Usage: " + std::string(kProgramName) + " [OPTION]...\n";
    append_wrapped(text, "",
                   "Count how the reduced fractions i/j, 1 <= i, j <= N, collide when rounded to binary32, and "
                   "print \"i j\" for each fraction that brings its value's tally to K, ascending i, then j; or print "
                   "the tally spectrum, or one value's fractions.",
                   "", 0);
    text += '\n';
    for (std::size_t o = 0; o < kOptCount; ++o) {
        const OptionEntry& entry = kOptions[o];
        std::string lead = "      --";
        if (entry.letter < kLongOnly) {
            lead[2] = '-';
            lead[3] = static_cast<char>(entry.letter);
            lead[4] = ',';
        }
        lead += entry.name;
        std::string range;
        if (entry.value_name != nullptr) {
            lead += '=';
            lead += entry.value_name;
        }
        if (entry.value_name != nullptr && o != kValue) {
            const auto [low, high] = value_limits(o, 0);
            range += '(';
            range += std::to_string(low);
            range += " to ";
            range += o == kRows ? std::string("N") : std::to_string(high);
            range += "; default ";
            range += help_default(o, default_threads);
            range += ')';
        }
        append_wrapped(text, lead, entry.help, range, kHelpColumn);
    }
    text += '\n';
    append_wrapped(text, "",
                   "Values but --value's are plain decimal integers; an option given twice takes its last value.", "",
                   0);
    append_wrapped(text, "",
                   "Exit status: 0 when done, 1 when the run fails (memory, threads, a write), 2 for a usage error.",
                   "", 0);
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
    if (optopt != 0 && option_index(optopt) == kOptCount) {
        return "unknown option " + quote_for_message(std::string(1, '-') + static_cast<char>(optopt));
    }
    if (optopt != 0) return long_name(option_index(optopt)) + " takes no value";
    const std::string_view written(arg);
    const std::string name(written.substr(0, written.find('=')));
    std::string matches;
    std::size_t count = 0;
    for (std::size_t o = 0; o < kOptCount; ++o) {
        if (long_name(o).starts_with(name)) {
            matches += (count++ == 0 ? "" : ", ") + long_name(o);
        }
    }
    if (count > 1) return "option " + quote_for_message(name) + " is ambiguous: " + matches;
    return "unknown option " + quote_for_message(name);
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

    // 1. Collect, in command-line order: the values given, the flags, the first error, and the
    //    first of --help and --version. Past the first error only --help and --version matter.
    struct Given {
        std::size_t option;
        const char* text;
    };
    std::vector<Given> values;
    values.reserve(args.size());
    std::array<bool, kOptCount> flags{};
    std::string error;
    std::size_t info = kOptCount;
    opterr = 0;
    optind = 0;  // 0, not 1: glibc then starts over entirely
    for (int c; (c = getopt_long(arg_count, args.data(), kShortOptions.data(), kLongOptions.data(), nullptr)) != -1;) {
        const std::size_t o = option_index(c);
        if (o == kHelp || o == kVersion) {
            if (info == kOptCount) info = o;
        } else if (!error.empty()) {
            continue;
        } else if (c == kOperand) {
            error = "unexpected argument " + quote_for_message(optarg);
        } else if (c == '?') {
            error = unrecognized(args[static_cast<std::size_t>(optind - 1)]);
        } else if (c == ':') {
            const std::size_t missing = option_index(optopt);
            error = long_name(missing) + " needs a value, " +
                    (missing == kValue ? std::string(kValueForm) : "an integer " + value_range(missing, std::nullopt));
        } else if (kOptions[o].value_name != nullptr) {
            values.push_back({o, optarg});
        } else {
            flags[o] = true;
        }
    }
    if (info == kHelp) return Outcome{0, usage_text(default_threads), ""};
    if (info == kVersion) {
        std::string text = std::string(kProgramName) + " " + std::string(kProgramVersion) + "\n";
        text += "tally loop: " + std::string(tally_loop) + "\n";
        return Outcome{0, text, ""};
    }
    if (error.empty() && optind < arg_count) {  // after "--"
        error = "unexpected argument " + quote_for_message(args[static_cast<std::size_t>(optind)]);
    }
    if (!error.empty()) return usage_error(error);

    // 2. The modes: --histogram and --value answer other questions than the threshold's.
    std::array<bool, kOptCount> present = flags;
    for (const Given& g : values) present[g.option] = true;
    const auto conflict = [&](std::size_t a, std::size_t b) {
        return usage_error(long_name(a) + " cannot be given with " + long_name(b));
    };
    if (present[kValue] && present[kHistogram]) return conflict(kValue, kHistogram);
    if (present[kValue] && present[kThreshold]) return conflict(kValue, kThreshold);
    if (present[kHistogram] && present[kThreshold]) return conflict(kHistogram, kThreshold);
    if (present[kHistogram] && present[kCount]) return conflict(kHistogram, kCount);

    // 3. The values: the bound's first, as it is the top of the rows' range, then the others in
    //    command-line order. Each one given is checked; the last of an option's values stays.
    RunRequest request;
    CensusConfig& config = request.config;
    config.bound = kDefaultBound;
    config.threshold = kDefaultThreshold;
    config.threads = default_threads;
    const auto take = [&](const Given& given) {
        const auto [low, high] = value_limits(given.option, config.bound);
        const auto parsed = parse_decimal(given.text, low, high);
        if (!parsed) {
            error = long_name(given.option) + " must be an integer " + value_range(given.option, config.bound) +
                    ", not " + quote_for_message(given.text);
            return false;
        }
        value_field(request, given.option) = *parsed;
        return true;
    };
    for (const Given& given : values) {
        if (given.option == kBound && !take(given)) return usage_error(error);
    }
    config.last_row = config.bound;
    for (const Given& given : values) {
        if (given.option == kValue) {
            const auto parsed = parse_value(given.text);
            if (const auto* what = std::get_if<std::string>(&parsed)) return usage_error(*what);
            request.mode = Mode::kValue;
            request.value = std::get<float>(parsed);
        } else if (given.option != kBound && !take(given)) {
            return usage_error(error);
        }
    }
    request.count = flags[kCount];
    request.progress = flags[kProgress];
    if (flags[kHistogram]) request.mode = Mode::kHistogram;
    return request;
}

}  // namespace census
