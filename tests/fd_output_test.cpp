// widen_pipe: a pipe's buffer is raised to a megabyte, or the system's ceiling for a user.
// FdOutput: every byte arrives, in order, through a pipe whose reader is slow, whether the pipe
// blocks or not (non-blocking: EAGAIN, then a wait in poll) and while signals interrupt the
// writer (EINTR from write and poll, short writes); and each refusal ends the write with its own
// errno, including a descriptor that takes nothing, which must not be retried forever.
//
// This binary puts its own writev() in front of the C library's (see below), so that one
// descriptor can take nothing and report nothing, which no real file here does on demand.
#include "fd_output.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// The descriptor whose write takes no byte and names no error, and how often it was asked.
std::atomic<int> g_takes_nothing{-1};
std::atomic<int> g_takes_nothing_calls{0};
// After this many calls it fails for real instead, so that a loop that retries forever ends.
constexpr int kTakesNothingCalls = 100;

}  // namespace

// Every writev(2) of this binary comes here; all but the one descriptor go to the system call.
extern "C" ssize_t writev(int fd, const iovec* pieces, int count) {
    if (fd == g_takes_nothing.load()) {
        if (g_takes_nothing_calls.fetch_add(1) < kTakesNothingCalls) return 0;
        errno = ENOSPC;
        return -1;
    }
    return syscall(SYS_writev, fd, pieces, count);
}

namespace {

struct Pipe {
    int read_end = -1;
    int write_end = -1;
    explicit Pipe(bool write_end_non_blocking) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
        read_end = fds[0];
        write_end = fds[1];
        if (write_end_non_blocking) fcntl(write_end, F_SETFL, fcntl(write_end, F_GETFL) | O_NONBLOCK);
    }
    ~Pipe() {
        if (read_end >= 0) close(read_end);
        if (write_end >= 0) close(write_end);
    }
    void close_read_end() {
        close(read_end);
        read_end = -1;
    }
};

// SIGPIPE ignored while it lives, so that a pipe without a reader fails its write with EPIPE.
struct SigpipeIgnored {
    struct sigaction before {};
    SigpipeIgnored() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGPIPE, &ignore, &before);
    }
    ~SigpipeIgnored() { sigaction(SIGPIPE, &before, nullptr); }
};

// Bytes that differ from their neighbours and from the same place one page on, so that a lost,
// doubled or reordered piece shows.
std::string pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t k = 0; k < size; ++k) {
        text[k] = static_cast<char>(static_cast<std::uint32_t>(k ^ (k >> 12)) * 2654435761u >> 24);
    }
    return text;
}

// Reads everything until the write end closes; the first `slow_bytes` 4 KiB at a time with a pause
// after each, so the writer keeps finding the pipe full.
std::string read_all(int fd, std::size_t slow_bytes) {
    std::string got;
    char buffer[1 << 16];
    for (;;) {
        const bool slow = got.size() < slow_bytes;
        const ssize_t n = read(fd, buffer, slow ? 4096 : sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return got;
        got.append(buffer, static_cast<std::size_t>(n));
        if (slow) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

void on_signal(int) {}

struct Delivery {
    const char* name;
    bool non_blocking;
    bool interrupted;  // a signal without SA_RESTART hits the writing thread every 50 us
};

class FdOutputDelivery : public testing::TestWithParam<Delivery> {};

TEST_P(FdOutputDelivery, EveryByteArrivesInOrder) {
    const Delivery& d = GetParam();
    // Pieces smaller than a pipe's atomic write, larger than the whole pipe, and one of megabytes,
    // written one a call; then runs of them in one call, with empty pieces among them, and more
    // pieces than one writev takes (IOV_MAX, 1024).
    const std::size_t kPieces[] = {1, 4095, 65537, 3 << 20, 1000, 5 << 20};
    const std::size_t kRunPieces[] = {0, 1, 4095, 0, 65537, 7, 1000, 300};
    constexpr std::size_t kRun = 2600;  // two calls of 1,300 pieces
    std::size_t total = 0;
    for (const std::size_t piece : kPieces) total += piece;
    for (std::size_t k = 0; k < kRun; ++k) total += kRunPieces[k % std::size(kRunPieces)];
    const std::string text = pattern(total);

    struct sigaction interrupt {};
    struct sigaction before {};
    interrupt.sa_handler = on_signal;  // no SA_RESTART: blocked calls return EINTR
    sigaction(SIGUSR1, &interrupt, &before);

    Pipe pipe(d.non_blocking);
    std::string got;
    std::thread reader([&] { got = read_all(pipe.read_end, 1 << 20); });
    std::atomic<bool> written{false};
    const pthread_t writer = pthread_self();
    std::thread interrupter([&] {
        while (d.interrupted && !written.load()) {
            pthread_kill(writer, SIGUSR1);
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });

    census::FdOutput out(pipe.write_end);
    std::string_view rest = text;
    bool ok = true;
    for (const std::size_t piece : kPieces) {
        ok = ok && out.write(rest.substr(0, piece));
        rest.remove_prefix(piece);
    }
    std::vector<std::string_view> run;
    for (std::size_t k = 0; k < kRun; ++k) {
        const std::size_t piece = kRunPieces[k % std::size(kRunPieces)];
        run.push_back(rest.substr(0, piece));
        rest.remove_prefix(piece);
    }
    ok = ok && out.write(std::span<const std::string_view>(run.data(), kRun / 2));
    ok = ok && out.write(std::span<const std::string_view>(run).subspan(kRun / 2));
    written.store(true);
    interrupter.join();
    sigaction(SIGUSR1, &before, nullptr);
    EXPECT_TRUE(ok) << "write failed: " << std::strerror(out.error());
    EXPECT_TRUE(out.close()) << std::strerror(out.error());
    pipe.write_end = -1;
    reader.join();

    ASSERT_EQ(got.size(), text.size());
    EXPECT_TRUE(got == text) << "the bytes arrived changed or out of order";
}

const Delivery kDeliveries[] = {
    {"non_blocking", true, false},
    {"non_blocking_interrupted", true, true},
    {"blocking_interrupted", false, true},
};
INSTANTIATE_TEST_SUITE_P(Pipes, FdOutputDelivery, testing::ValuesIn(kDeliveries),
                         [](const testing::TestParamInfo<Delivery>& p) { return std::string(p.param.name); });

TEST(FdOutput, DiskFullEndsTheWriteWithEnospc) {
    const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0) << std::strerror(errno);
    census::FdOutput out(full);
    EXPECT_FALSE(out.write("852 99685\n"));
    EXPECT_EQ(out.error(), ENOSPC) << std::strerror(out.error());
    out.close();
}

TEST(FdOutput, DescriptorThatTakesNothingEndsTheWriteWithEio) {
    // It would loop forever if a write of 0 bytes counted as progress; after kTakesNothingCalls
    // calls the descriptor fails with ENOSPC instead, so the count shows a retrying loop.
    Pipe pipe(false);
    g_takes_nothing_calls.store(0);
    g_takes_nothing.store(pipe.write_end);
    census::FdOutput out(pipe.write_end);
    const bool ok = out.write("852 99685\n");
    g_takes_nothing.store(-1);
    EXPECT_FALSE(ok);
    EXPECT_EQ(out.error(), EIO) << std::strerror(out.error());
    EXPECT_EQ(g_takes_nothing_calls.load(), 1) << "writes tried";
}

TEST(FdOutput, ReaderLeavingEndsTheWriteWithEpipe) {
    // With SIGPIPE ignored: a pipe whose reader has gone, and a non-blocking one whose reader goes
    // while the writer waits for room in poll.
    const SigpipeIgnored ignored;
    for (const bool reader_leaves_later : {false, true}) {
        SCOPED_TRACE(reader_leaves_later ? "reader leaves while the writer waits" : "no reader");
        Pipe pipe(reader_leaves_later);
        std::thread reader;
        if (reader_leaves_later) {
            reader = std::thread([&] {
                char buffer[4096];
                for (std::size_t n = 0; n < (64 << 10);) {
                    const ssize_t got = read(pipe.read_end, buffer, sizeof buffer);
                    if (got <= 0) break;
                    n += static_cast<std::size_t>(got);
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                pipe.close_read_end();
            });
        } else {
            pipe.close_read_end();
        }
        census::FdOutput out(pipe.write_end);
        EXPECT_FALSE(out.write(pattern(4 << 20)));
        EXPECT_EQ(out.error(), EPIPE) << std::strerror(out.error());
        if (reader.joinable()) reader.join();
    }
}

TEST(WidenPipe, RaisesAPipesBufferToAMegabyteOrTheUsersCeiling) {
    int ceiling = 0;
    std::ifstream("/proc/sys/fs/pipe-max-size") >> ceiling;
    if (ceiling < (256 << 10)) GTEST_SKIP() << "pipes may not pass " << ceiling << " bytes here";
    const int wanted = std::min(ceiling, 1 << 20);
    // A fresh pipe, and one whose buffer its creator has raised already, but not as far.
    for (const int before : {0, 512 << 10}) {
        SCOPED_TRACE(before);
        const Pipe pipe(false);
        if (before > 0) {
            ASSERT_EQ(fcntl(pipe.write_end, F_SETPIPE_SZ, before), before) << std::strerror(errno);
        }
        census::widen_pipe(pipe.write_end);
        EXPECT_EQ(fcntl(pipe.write_end, F_GETPIPE_SZ), std::max(wanted, before));
    }
}

}  // namespace
