// fraction-census: counts how the reduced fractions i/j, 1 <= i, j <= 100000, collide when
// rounded to binary32, and prints "i j" for each fraction that is the tenth to land on its value.
//
// The program reads nothing. It runs the census with the fixed bound and threshold on as many
// threads as the CPUs it may run on, and writes the report lines to standard output. Any failure
// (memory, threads, a write) ends it with one line on standard error and exit status 1.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "census.hpp"
#include "cpu_count.hpp"
#include "fd_output.hpp"
#include "quotient_key.hpp"
#include "tally_table.hpp"

int main() {
    census::CensusConfig config;
    config.bound = 100000;
    config.threshold = 10;
    config.last_row = 100000;
    config.threads = census::allowed_cpus();
    config.tile_counters = census::tile_counters_for_l2(sysconf(_SC_LEVEL2_CACHE_SIZE));
    try {
        census::TallyTable A(census::KeySpace(config.bound).size());
        census::FdOutput out(STDOUT_FILENO);
        if (!census::run_census(config, A, [&](std::string_view text) { return out.write(text); }) || !out.close()) {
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
