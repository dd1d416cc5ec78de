// fraction-census: counts how the reduced fractions i/j, 1 <= i, j <= bound, collide when rounded
// to binary32, and prints "i j" for each fraction that brings its value's tally to the threshold.
//
// main only joins the parts: the command line (options.hpp) gives a run request or an answer to
// print; a run goes to the engine with the machine's tile size, its text to standard output (or
// only the count of its lines, which the engine counts without making the text); --histogram and
// --value ask the engine for the tally spectrum or the pairs on one value instead. Without options
// the run is bound 100000, threshold 10, on as many threads as the CPUs it may run on. Any failure
// at run time (memory, threads, a write) ends it with one line on standard error and exit status
// 1; a usage error with status 2.
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>
#include <string>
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

// Writes the whole answer of --help, --version or a usage error; 1 when stdout refuses it.
int print(const census::Outcome& outcome) {
    census::FdOutput out(STDOUT_FILENO);
    if (!out.write(outcome.out)) {
        std::fprintf(stderr, "fraction-census: write error: %s\n", std::strerror(out.error()));
        return 1;
    }
    std::fputs(outcome.err.c_str(), stderr);
    return outcome.status;
}

// The tally spectrum as "t keys" lines, for each tally t that some key holds; false when stdout
// refuses them. Its progress counts the pairs walked, coprime or not, of last_row * bound.
bool print_spectrum(const census::RunRequest& request, census::FdOutput& out) {
    const census::CensusConfig& config = request.config;
    std::optional<census::ProgressLine> progress;
    census::CensusHooks hooks;
    if (request.progress) {
        progress.emplace(STDERR_FILENO, static_cast<long long>(config.last_row) * config.bound,
                         census::ProgressLine::Clock::now, "pairs");
        hooks.on_pairs_walked = [&](std::uint64_t pairs) { progress->update(static_cast<long long>(pairs)); };
    }
    const std::vector<std::uint64_t> spectrum = census::run_spectrum(config, hooks);
    if (progress) progress->finish();
    std::string text;
    for (std::size_t t = 1; t < spectrum.size(); ++t) {
        if (spectrum[t] != 0) text += std::to_string(t) + ' ' + std::to_string(spectrum[t]) + '\n';
    }
    return out.write(text);
}

// The pairs on --value's value as report lines, or their number; false when stdout refuses them.
bool print_value(const census::RunRequest& request, census::FdOutput& out) {
    const census::CensusResult result =
        census::run_value(request.config, request.value, [&](std::string_view text) { return out.write(text); });
    bool written = result.complete;
    if (written && request.count) written = out.write(std::to_string(result.lines) + "\n");
    return written;
}

int run(census::RunRequest request) {
    census::CensusConfig& config = request.config;
    config.count_only = request.count;
    census::FdOutput out(STDOUT_FILENO);
    try {
        if (request.mode != census::Mode::kCensus) {
            const bool written =
                request.mode == census::Mode::kHistogram ? print_spectrum(request, out) : print_value(request, out);
            if (!written || !out.close()) {
                std::fprintf(stderr, "fraction-census: write error: %s\n", std::strerror(out.error()));
                return 1;
            }
            return 0;
        }
        std::optional<census::ProgressLine> progress;
        census::CensusHooks hooks;
        if (request.progress) {
            progress.emplace(STDERR_FILENO, config.last_row);
            hooks.on_rows_written = [&](int row) { progress->update(row); };
        }
        const census::CensusResult result = census::run_census(
            config, [&](std::string_view text) { return out.write(text); }, hooks);
        if (progress) progress->finish();
        census::print_work_counts(stderr);
        bool written = result.complete;
        if (written && request.count) written = out.write(std::to_string(result.lines) + "\n");
        if (!written || !out.close()) {
            std::fprintf(stderr, "fraction-census: write error: %s\n", std::strerror(out.error()));
            return 1;
        }
    } catch (const std::bad_alloc&) {
        std::fputs("fraction-census: out of memory\n", stderr);
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fraction-census: %s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    mallopt(M_ARENA_MAX, kMallocArenas);
    const auto parsed = census::parse_options(argc, argv, census::tally_loop_name(), census::allowed_cpus());
    if (const auto* outcome = std::get_if<census::Outcome>(&parsed)) return print(*outcome);
    return run(std::get<census::RunRequest>(parsed));
}
