// Runs the built fraction-census as a child process with its arguments, and its environment
// arranged between fork and exec (where stdout and stderr go, whether stdout blocks, SIGPIPE, an
// address-space limit, the CPUs it may use, variables added to its environment), streams its
// stdout to a callback, at full speed or slowly at first, collects its stderr, and waits for it
// within a deadline.
//
// Invariant: the child is always reaped. One that outlives the deadline is killed, and the
// result says so, so a hung program fails its test instead of hanging the suite.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace census_test {

struct ChildSetup {
    enum class Stdout { kPipe, kDevFull, kClosed };
    // kTerminal: a pseudo-terminal in raw mode, so what the program writes arrives as it is.
    enum class Stderr { kPipe, kTerminal, kDevFull };
    Stdout out = Stdout::kPipe;
    Stderr err = Stderr::kPipe;
    bool ignore_sigpipe = false;       // otherwise SIGPIPE is set to its default action
    long long address_limit = 0;       // RLIMIT_AS in bytes; 0 leaves it alone
    bool one_cpu = false;              // pin to the lowest CPU this process may use
    bool non_blocking_stdout = false;  // kPipe with O_NONBLOCK set on the child's end
    std::size_t read_size = 1 << 20;   // bytes per read of the child's stdout
    std::size_t slow_bytes = 0;        // the first bytes are read 4 KiB at a time, with a pause after each
    std::chrono::seconds deadline{20};
    std::vector<std::string> args;  // argv[1 ..]; none by default
    std::vector<std::string> env;   // "NAME=value", added to this process's environment
};

struct ChildResult {
    int status = 0;                // as from waitpid
    bool timed_out = false;        // killed at the deadline
    std::string err;               // everything written to stderr (kPipe, kTerminal)
    long long cpu = -1;            // the CPU it was pinned to, if any
    std::string describe() const;  // "exit 1", "signal 13 (Broken pipe)", ...
};

// Runs `path`. `on_stdout` receives stdout (kPipe only) in order; once it returns false the read
// end is closed, and the child sees a pipe without a reader.
ChildResult run_program(const std::string& path, const ChildSetup& setup,
                        const std::function<bool(std::string_view)>& on_stdout);

}  // namespace census_test
