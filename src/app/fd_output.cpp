// FdOutput: the writev(2) loop.
#include "fd_output.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace census {

namespace {
// A pipe's buffer for the output: the writer's pieces run to a megabyte, and a reader such as cat
// takes 128 KiB a read; with 64 KiB the writer waited on its reader every 16 pages. The system's
// default ceiling for a user (/proc/sys/fs/pipe-max-size) is 1 MiB. If more is refused (a lower
// ceiling, or the user's pipes already hold their share), it halves down to kLeastPipeBuffer.
constexpr int kPipeBuffer = 1 << 20;
constexpr int kLeastPipeBuffer = 256 << 10;

// Blocks until `fd` can take more bytes; false, with errno set, when poll itself fails. A descriptor
// in error or hung up also counts as ready: the next write reports why.
bool wait_until_writable(int fd) {
    pollfd ready{fd, POLLOUT, 0};
    for (;;) {
        if (poll(&ready, 1, -1) >= 0) return true;
        if (errno != EINTR) return false;
    }
}
}  // namespace

void widen_pipe(int fd) {
    struct stat about {};
    if (fstat(fd, &about) != 0 || !S_ISFIFO(about.st_mode)) return;
    for (int size = kPipeBuffer; size >= kLeastPipeBuffer; size /= 2) {
        if (fcntl(fd, F_GETPIPE_SZ) >= size || fcntl(fd, F_SETPIPE_SZ, size) >= 0) return;
    }
}

bool FdOutput::write(std::span<const std::string_view> pieces) {
    // The pieces not yet written whole: pieces[first] from its byte `done` on, then the rest.
    std::size_t first = 0;
    std::size_t done = 0;
    iovec io[IOV_MAX];
    for (;;) {
        while (first < pieces.size() && done == pieces[first].size()) {
            ++first;
            done = 0;
        }
        if (first == pieces.size()) return true;
        const std::size_t count = std::min(pieces.size() - first, std::size_t{IOV_MAX});
        for (std::size_t k = 0; k < count; ++k) {
            const std::string_view piece = pieces[first + k].substr(k == 0 ? done : 0);
            io[k] = {const_cast<char*>(piece.data()), piece.size()};
        }
        const ssize_t written = ::writev(fd_, io, static_cast<int>(count));
        if (written > 0) {
            for (auto left = static_cast<std::size_t>(written); left > 0;) {
                const std::size_t taken = std::min(left, pieces[first].size() - done);
                done += taken;
                left -= taken;
                if (done == pieces[first].size() && left > 0) {
                    ++first;
                    done = 0;
                }
            }
        } else if (written == 0) {
            // No byte taken and no reason given: trying again could go on forever.
            error_ = EIO;
            return false;
        } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
            // A non-blocking descriptor (as a parent may hand over) is full: wait for its reader.
            if (!wait_until_writable(fd_)) {
                error_ = errno;
                return false;
            }
        } else if (errno != EINTR) {
            error_ = errno;
            return false;
        }
    }
}

bool FdOutput::close() {
    if (::close(fd_) == 0 || errno == EINTR) return true;  // after EINTR the descriptor is gone
    error_ = errno;
    return false;
}

}  // namespace census
