// fraction-census: counts how the reduced fractions i/j, 1 <= i, j <= bound, collide when rounded
// to binary32, and prints "i j" for each fraction that brings its value's tally to the threshold.
//
// main only joins the parts: the command line (options.hpp) gives a run request or an answer to
// print; a run goes to the engine with the machine's tile size, its text to standard output (or
// only the count of its lines, which the engine counts without making the text); --histogram and
// --value ask the engine for the tally histogram or the pairs on one value instead. Without options
// the run is bound 100000, threshold 10, on as many threads as the CPUs it may run on.
//
// Any failure at run time (memory, threads, a write, standard output refusing --help) ends it
// with one line on standard error and exit status 1; a usage error with its two lines and status
// 2. Everything from the first line of main on runs inside one handler, so no failure, a failed
// allocation among them, ends the program any other way. With --progress, the progress line is
// ended first, so the message is the last line on standard error; a progress line that cannot be
// drawn is dropped and never fails the run.
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "census.hpp"
#include "cpu_count.hpp"
#include "fd_output.hpp"
#include "options.hpp"
#include "progress_line.hpp"

namespace {

// Each thread that allocates would get a malloc arena of its own, reserving 64 MiB of address
// space apiece: more than the run's memory on 15 threads. The threads allocate little, and rarely,
// so two arenas serve them, and the default run fits an address-space limit of 600 MB.
constexpr int kMallocArenas = 2;

// Writes "fraction-census: <what><detail>" as one line to standard error, in one write. It
// allocates nothing, so it can tell of a failed allocation.
void complain(std::string_view what, std::string_view detail = {}) noexcept {
    char line[512];
    std::size_t size = 0;
    for (const std::string_view part : {std::string_view("fraction-census: "), what, detail}) {
        const std::size_t n = std::min(part.size(), sizeof line - 1 - size);
        part.copy(line + size, n);
        size += n;
    }
    line[size++] = '\n';
    census::FdOutput(STDERR_FILENO).write(std::string_view(line, size));
}

// A progress line redrawn in place on a terminal, else logged a line at a time.
census::ProgressLine::Style progress_style() {
    return isatty(STDERR_FILENO) == 1 ? census::ProgressLine::Style::kRedrawn : census::ProgressLine::Style::kLogged;
}

// Prints the answer of --help or --version, which must reach standard output whole, or a usage error.
int print(const census::Outcome& outcome) {
    if (outcome.status != 0) {
        census::FdOutput(STDERR_FILENO).write(outcome.err);
        return outcome.status;
    }
    census::FdOutput out(STDOUT_FILENO);
    if (!out.write(outcome.out) || !out.close()) {
        complain("write error: ", std::strerror(out.error()));
        return 1;
    }
    return 0;
}

// The tally histogram as "t keys" lines, for each tally t that some key holds; false when stdout
// refuses them. Its progress counts the pairs walked, coprime or not, of last_row * bound.
bool print_histogram(const census::RunRequest& request, std::optional<census::ProgressLine>& progress,
                     census::FdOutput& out) {
    const census::CensusConfig& config = request.config;
    census::CensusHooks hooks;
    if (request.progress) {
        const double pairs = static_cast<double>(config.last_row) * config.bound;
        progress.emplace(STDERR_FILENO, progress_style(), std::nullopt);
        hooks.on_pairs_walked = [&progress, pairs](std::uint64_t walked) {
            progress->update(static_cast<double>(walked) / pairs);
        };
    }
    const std::vector<std::uint64_t> histogram = census::run_histogram(config, hooks);
    if (progress) progress->finish();
    std::string text;
    for (std::size_t t = 1; t < histogram.size(); ++t) {
        if (histogram[t] != 0) text += std::to_string(t) + ' ' + std::to_string(histogram[t]) + '\n';
    }
    return out.write(text);
}

// The pairs on --value's value as report lines, or their number; false when stdout refuses them.
bool print_value(const census::RunRequest& request, census::FdOutput& out) {
    census::CensusConfig config = request.config;
    config.count_only = request.count;
    const census::CensusResult result = census::run_value(
        config, request.value, [&](std::span<const std::string_view> pieces) { return out.write(pieces); });
    bool written = result.complete;
    if (written && request.count) written = out.write(std::to_string(result.lines) + "\n");
    return written;
}

int run(const census::RunRequest& request) {
    census::CensusConfig config = request.config;
    config.count_only = request.count;
    census::FdOutput out(STDOUT_FILENO);
    std::optional<census::ProgressLine> progress;
    const auto fail = [&](std::string_view what, std::string_view detail = {}) {
        if (progress) progress->end_line();
        complain(what, detail);
        return 1;
    };
    census::widen_pipe(STDOUT_FILENO);
    try {
        if (request.mode != census::Mode::kCensus) {
            const bool written = request.mode == census::Mode::kHistogram ? print_histogram(request, progress, out)
                                                                          : print_value(request, out);
            if (!written || !out.close()) return fail("write error: ", std::strerror(out.error()));
            return 0;
        }
        census::CensusHooks hooks;
        if (request.progress) {
            progress.emplace(STDERR_FILENO, progress_style(), config.last_row);
            hooks.on_rows_written = [&](int row) { progress->rows_written(row); };
            hooks.on_progress = [&](double work_done) { progress->update(work_done); };
        }
        const census::CensusResult result = census::run_census(
            config, [&](std::span<const std::string_view> pieces) { return out.write(pieces); }, hooks);
        if (!result.complete) return fail("write error: ", std::strerror(out.error()));
        const std::string count = request.count ? std::to_string(result.lines) + "\n" : std::string();
        if (progress) progress->finish();
        census::print_work_counts(stderr);
        if (!out.write(count) || !out.close()) return fail("write error: ", std::strerror(out.error()));
    } catch (const std::bad_alloc&) {
        return fail("out of memory");
    } catch (const std::exception& e) {
        return fail(e.what());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        mallopt(M_ARENA_MAX, kMallocArenas);
        const auto parsed = census::parse_options(argc, argv, census::tally_loop_name(), census::allowed_cpus());
        if (const auto* outcome = std::get_if<census::Outcome>(&parsed)) return print(*outcome);
        return run(std::get<census::RunRequest>(parsed));
    } catch (const std::bad_alloc&) {
        complain("out of memory");
    } catch (const std::exception& e) {
        complain(e.what());
    } catch (...) {
        complain("failed for a reason it cannot name");
    }
    return 1;
}
