// Child process runner: fork, arrange fds, signals, limits and affinity, exec; then poll the
// child's stdout and stderr until both close, and reap it with a bounded wait.
#include "program_runner.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

namespace census_test {

namespace {

// Runs only in the forked child and doesn't return. The text goes to descriptor 2, which is the
// runner's own stderr until run_program's stderr dup2 and the caller's choice of stderr after it.
// Failed writes are ignored because there is nowhere left to report them.
[[noreturn]] void child_fail(const char* what) {
    // Only async-signal-safe calls between fork and exec.
    const char prefix[] = "test runner: child setup failed: ";
    (void)!write(STDERR_FILENO, prefix, sizeof prefix - 1);
    (void)!write(STDERR_FILENO, what, strlen(what));
    (void)!write(STDERR_FILENO, "\n", 1);
    // _exit rather than exit: the child holds a copy of the parent's stdio buffers and atexit
    // handlers, and neither may be flushed or run a second time here.
    _exit(126);
}

void must(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// Searches the mask the process actually has, because CPU 0 may be excluded: with CPUs 2 and 3
// allowed it returns 2.
std::size_t lowest_allowed_cpu() {
    cpu_set_t set;
    must(sched_getaffinity(0, sizeof set, &set) == 0, "sched_getaffinity");
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &set)) return cpu;
    }
    throw std::runtime_error("no CPU in the affinity mask");
}

// A pseudo-terminal in raw mode: {master, slave}, both close-on-exec.
std::pair<int, int> open_terminal() {
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    must(master >= 0, "posix_openpt");
    must(grantpt(master) == 0 && unlockpt(master) == 0, "grantpt");
    char name[128];
    must(ptsname_r(master, name, sizeof name) == 0, "ptsname_r");
    const int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    must(slave >= 0, "open the terminal");
    termios mode{};
    must(tcgetattr(slave, &mode) == 0, "tcgetattr");
    // Raw mode switches off output processing, so a "\n" from the child reaches the master as "\n"
    // and not "\r\n".
    cfmakeraw(&mode);
    must(tcsetattr(slave, TCSANOW, &mode) == 0, "tcsetattr");
    return {master, slave};
}

}  // namespace

std::string ChildResult::describe() const {
    // Tested first because a child killed at the deadline also has a signal status, and would
    // otherwise read as an ordinary death by SIGKILL.
    if (timed_out) return "killed at the deadline";
    if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) {
        return "signal " + std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) + ")";
    }
    return "status " + std::to_string(status);
}

// Returns once the child is reaped. When on_stdout returns false the read end of stdout is closed,
// so the child's later writes there meet a broken pipe, while its stderr is still collected.
ChildResult run_program(const std::string& path, const ChildSetup& setup,
                        const std::function<bool(std::string_view)>& on_stdout) {
    ChildResult result;
    // Everything the child needs is made before fork: it may only call async-signal-safe functions.
    int out_pipe[2] = {-1, -1};
    int err_pipe[2] = {-1, -1};  // read end, write end; for a terminal, its master and its slave
    switch (setup.err) {
        case ChildSetup::Stderr::kPipe: must(pipe2(err_pipe, O_CLOEXEC) == 0, "pipe2"); break;
        case ChildSetup::Stderr::kTerminal: std::tie(err_pipe[0], err_pipe[1]) = open_terminal(); break;
        case ChildSetup::Stderr::kDevFull:
            err_pipe[1] = open("/dev/full", O_WRONLY | O_CLOEXEC);
            must(err_pipe[1] >= 0, "open /dev/full");
            break;
    }
    if (setup.out == ChildSetup::Stdout::kPipe) {
        must(pipe2(out_pipe, O_CLOEXEC) == 0, "pipe2");
        // A larger pipe means fewer wake-ups on a long run; the default size works too.
        if (setup.read_size >= (1 << 20)) (void)fcntl(out_pipe[0], F_SETPIPE_SZ, 1 << 20);
        // The flag belongs to the open pipe end, which the child inherits.
        if (setup.non_blocking_stdout) {
            must(fcntl(out_pipe[1], F_SETFL, fcntl(out_pipe[1], F_GETFL) | O_NONBLOCK) == 0, "fcntl O_NONBLOCK");
        }
    }
    // Descriptors opened here are close-on-exec, and dup2 makes copies without that flag, so the
    // program gets just its standard streams. If it kept a read end of its own stdout pipe,
    // closing ours would never break the pipe.
    const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    must(null_in >= 0, "open /dev/null");
    const int full_out = setup.out == ChildSetup::Stdout::kDevFull ? open("/dev/full", O_WRONLY | O_CLOEXEC) : -1;
    if (setup.out == ChildSetup::Stdout::kDevFull) must(full_out >= 0, "open /dev/full");
    cpu_set_t cpus;
    CPU_ZERO(&cpus);
    if (setup.one_cpu) {
        const std::size_t cpu = lowest_allowed_cpu();
        result.cpu = static_cast<long long>(cpu);
        CPU_SET(cpu, &cpus);
    }
    std::vector<std::string> arg_copies{path};
    arg_copies.insert(arg_copies.end(), setup.args.begin(), setup.args.end());
    std::vector<char*> argv;
    // These pointers lead into arg_copies, which must not change from here until execve.
    for (std::string& arg : arg_copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_copies(setup.env);
    std::size_t inherited = 0;
    while (environ[inherited] != nullptr) ++inherited;
    std::vector<char*> envp(environ, environ + inherited);
    envp.reserve(inherited + env_copies.size() + 1);
    for (std::string& entry : env_copies) envp.push_back(entry.data());
    envp.push_back(nullptr);

    const pid_t pid = fork();
    must(pid >= 0, "fork");
    if (pid == 0) {
        if (dup2(null_in, STDIN_FILENO) < 0) child_fail("dup2 stdin");
        switch (setup.out) {
            case ChildSetup::Stdout::kPipe:
                if (dup2(out_pipe[1], STDOUT_FILENO) < 0) child_fail("dup2 stdout");
                break;
            case ChildSetup::Stdout::kDevFull:
                if (dup2(full_out, STDOUT_FILENO) < 0) child_fail("dup2 /dev/full");
                break;
            case ChildSetup::Stdout::kClosed: close(STDOUT_FILENO); break;
        }
        if (dup2(err_pipe[1], STDERR_FILENO) < 0) child_fail("dup2 stderr");
        struct sigaction action;
        memset(&action, 0, sizeof action);
        // Set explicitly both ways, since an ignored signal stays ignored across execve and the
        // child would otherwise inherit whatever the test process does with SIGPIPE.
        action.sa_handler = setup.ignore_sigpipe ? SIG_IGN : SIG_DFL;
        sigemptyset(&action.sa_mask);
        if (sigaction(SIGPIPE, &action, nullptr) != 0) child_fail("sigaction");
        sigset_t none;
        sigemptyset(&none);
        // The signal mask also survives execve, so signals blocked in the calling thread are
        // unblocked here.
        if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0) child_fail("sigprocmask");
        // Zero means no limit. Soft and hard limits are set alike, so an unprivileged child can't
        // raise its own.
        if (setup.address_limit > 0) {
            const rlimit limit{static_cast<rlim_t>(setup.address_limit), static_cast<rlim_t>(setup.address_limit)};
            if (setrlimit(RLIMIT_AS, &limit) != 0) child_fail("setrlimit");
        }
        // The affinity survives execve and is inherited by the threads the program starts.
        if (setup.one_cpu && sched_setaffinity(0, sizeof cpus, &cpus) != 0) child_fail("sched_setaffinity");
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails, as it doesn't return on success.
        child_fail("execve");
    }

    close(null_in);
    if (full_out >= 0) close(full_out);
    // The parent must drop its copies of the write ends: while one stays open, a pipe never
    // reports its end and the loop below would run to the deadline.
    close(err_pipe[1]);
    if (out_pipe[1] >= 0) close(out_pipe[1]);
    int out_fd = out_pipe[0];
    int err_fd = err_pipe[0];  // -1 for /dev/full; a terminal's master reads EIO once the child is gone

    const auto deadline = std::chrono::steady_clock::now() + setup.deadline;
    // Wait for one poll, capped at a second: with 20 minutes left it gives 1000, with 250 ms left
    // 250, and past the deadline 0.
    auto remaining_ms = [&] {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return left.count() > 0 ? static_cast<int>(std::min<long long>(left.count(), 1000)) : 0;
    };
    // A slow reader takes a page at a time, then pauses, so the child keeps finding the pipe full.
    constexpr std::size_t kSlowReadSize = 4096;
    constexpr auto kSlowReadPause = std::chrono::milliseconds(1);
    std::size_t out_bytes = 0;
    std::vector<char> buffer(std::max<std::size_t>(setup.read_size, kSlowReadSize));
    // Takes the descriptor by reference: at end of file, on a read error or when the consumer
    // declines, it is closed and set to -1, which poll skips and the loop condition counts as
    // finished. An interrupted read leaves it open for the next round.
    auto read_into = [&](int& fd, std::size_t size, auto&& consume) {
        const ssize_t n = read(fd, buffer.data(), size);
        if (n < 0 && errno == EINTR) return;
        if (n <= 0 || !consume(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) {
            close(fd);
            fd = -1;
        }
    };
    bool late = false;
    while (out_fd >= 0 || err_fd >= 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            late = true;
            break;
        }
        pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
        const int ready = poll(fds, 2, remaining_ms());
        if (ready < 0 && errno != EINTR) must(false, "poll");
        if (ready <= 0) continue;
        // Any event counts, not just POLLIN: a closed pipe may report only POLLHUP, and it takes a
        // read to see the end.
        if (out_fd >= 0 && fds[0].revents != 0) {
            // With slow_bytes at 10000 and full pages, the reads starting at 0, 4096 and 8192 are
            // slow, and the one at 12288 uses read_size.
            const bool slow = out_bytes < setup.slow_bytes;
            read_into(out_fd, slow ? kSlowReadSize : setup.read_size, [&](std::string_view text) {
                out_bytes += text.size();
                return on_stdout(text);
            });
            if (slow) std::this_thread::sleep_for(kSlowReadPause);
        }
        if (err_fd >= 0 && fds[1].revents != 0) {
            read_into(err_fd, buffer.size(), [&](std::string_view text) {
                result.err.append(text);
                return true;
            });
        }
    }
    // The child closed its ends, or the deadline passed: wait for it, but not past the deadline.
    for (;;) {
        // Closed streams don't prove that the child has exited, so this asks without blocking; 0
        // means it is still running.
        const pid_t done = waitpid(pid, &result.status, WNOHANG);
        if (done == pid) break;
        must(done == 0 || errno == EINTR, "waitpid");
        if (late || std::chrono::steady_clock::now() >= deadline) {
            kill(pid, SIGKILL);
            // This wait can block because SIGKILL can't be caught or ignored; it also replaces the
            // status and leaves no zombie.
            waitpid(pid, &result.status, 0);
            result.timed_out = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Still open only when the deadline ended the loop early.
    if (out_fd >= 0) close(out_fd);
    if (err_fd >= 0) close(err_fd);
    return result;
}

}  // namespace census_test
