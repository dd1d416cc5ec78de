// progress-estimate: how good the progress line's estimate of the time left is.
//
//   progress-estimate [--count] [--threshold K] [bound [runs]] > output
//
// Runs the census as the program does (all rows, every CPU this process may use), its text to
// standard output (with --count, only the reports counted, as the program's --count does), and
// records each share of the work done that the engine reports. For each run it prints, at 10,
// 25, 50 and 75% of the run's time, the estimate of the time left that the progress line shows
// there (estimate_left, from the first report and the last one before that moment) beside the
// time that was actually left, and their ratio less one.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "census.hpp"
#include "cpu_count.hpp"
#include "fd_output.hpp"
#include "progress_line.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Reports kept: one per tile task and per slice written, at the largest bound under two million.
constexpr std::size_t kReportsKept = std::size_t{4} << 20;

constexpr double kMoments[] = {0.10, 0.25, 0.50, 0.75};

struct Options {
    int bound = census::kDefaultBound;
    int threshold = census::kDefaultThreshold;
    bool count_only = false;
    int runs = 1;
};

int run_once(const Options& options, int run) {
    std::vector<std::pair<Clock::time_point, double>> reports;
    reports.reserve(kReportsKept);
    census::CensusConfig config;
    config.bound = options.bound;
    config.threshold = options.threshold;
    config.last_row = options.bound;
    config.threads = census::allowed_cpus();
    config.count_only = options.count_only;
    census::CensusHooks hooks;
    hooks.on_progress = [&](double done) {
        if (reports.size() < reports.capacity()) reports.emplace_back(Clock::now(), done);
    };
    census::FdOutput out(STDOUT_FILENO);
    const Clock::time_point start = Clock::now();
    const census::CensusResult result = census::run_census(
        config, [&](std::span<const std::string_view> pieces) { return out.write(pieces); }, hooks);
    const Clock::time_point end = Clock::now();
    if (!result.complete) {
        std::fprintf(stderr, "progress-estimate: the output refused the text\n");
        return 1;
    }
    const std::chrono::duration<double> total = end - start;
    std::fprintf(stderr, "bound %d, threshold %d%s, run %d: %.3f s on %d threads, %zu reports\n", options.bound,
                 options.threshold, options.count_only ? ", counted" : "", run, total.count(), result.threads,
                 reports.size());
    std::fprintf(stderr, "  %-6s %9s %8s %10s %10s %7s\n", "moment", "elapsed", "share", "estimate", "left", "error");
    for (const double moment : kMoments) {
        const Clock::time_point at = start + std::chrono::duration_cast<Clock::duration>(total * moment);
        std::size_t k = 0;
        while (k < reports.size() && reports[k].first <= at) ++k;
        const auto estimate = k == 0 ? std::nullopt
                                     : census::estimate_left(reports[0].second, reports[k - 1].second,
                                                             reports[k - 1].first - reports[0].first);
        if (!estimate) {
            std::fprintf(stderr, "  %5.0f%% no estimate yet\n", moment * 100);
            continue;
        }
        const auto [when, share] = reports[k - 1];
        const std::chrono::duration<double> elapsed = when - start;
        const std::chrono::duration<double> left = end - when;
        std::fprintf(stderr, "  %5.0f%% %8.3fs %8.4f %9.3fs %9.3fs %+6.0f%%\n", moment * 100, elapsed.count(), share,
                     estimate->count(), left.count(), (estimate->count() / left.count() - 1) * 100);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    bool refused = false;
    int arg = 1;
    for (; arg < argc && argv[arg][0] == '-'; ++arg) {
        const std::string_view flag = argv[arg];
        if (flag == "--count") {
            options.count_only = true;
        } else if (flag == "--threshold" && arg + 1 < argc) {
            options.threshold = std::atoi(argv[++arg]);
        } else {
            refused = true;
        }
    }
    if (arg < argc) options.bound = std::atoi(argv[arg++]);
    if (arg < argc) options.runs = std::atoi(argv[arg++]);
    if (refused || arg < argc || options.bound < 1 || options.bound > census::kMaxBound || options.threshold < 1 ||
        options.threshold > census::kMaxThreshold || options.runs < 1) {
        std::fprintf(stderr, "usage: progress-estimate [--count] [--threshold K] [bound [runs]] > output\n");
        return 2;
    }
    for (int run = 1; run <= options.runs; ++run) {
        struct stat out {};
        if (fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode)) {  // a file: each run writes it anew
            if (lseek(STDOUT_FILENO, 0, SEEK_SET) != 0 || ftruncate(STDOUT_FILENO, 0) != 0) return 1;
        }
        if (run_once(options, run) != 0) return 1;
    }
    return 0;
}
