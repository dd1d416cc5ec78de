// FdOutput: writes whole buffers, or runs of them, to a file descriptor and remembers the first
// error.
//
// A write may be cut short (pipes, signals) or refused for now (a non-blocking descriptor that is
// full, which is then waited for with poll); the rest is written until all of it is out or the
// system reports an error, which is kept as an errno value for the caller's message. A write that
// takes nothing and names no error counts as EIO, so the loop always ends.
//
// A pipe's buffer holds 64 KiB by default, and a writer that fills it waits for its reader at
// every few writes; `widen_pipe` raises it for the whole output.
#pragma once

#include <span>
#include <string_view>

namespace census {

// When `fd` is a pipe (or FIFO), raises its buffer to kPipeBuffer bytes, or the most the system
// allows a user if that is less; any other descriptor, or a refusal, leaves it as it was.
void widen_pipe(int fd);

class FdOutput {
public:
    explicit FdOutput(int fd) : fd_(fd) {}

    // Writes all of `text`; false, with `error()` set, when the system refuses.
    bool write(std::string_view text) { return write(std::span(&text, 1)); }
    // Writes the pieces one after another, in as few system calls as they allow (writev).
    bool write(std::span<const std::string_view> pieces);
    // Closes the descriptor, which is where some file systems report a failed write; false, with
    // `error()` set, when that fails.
    bool close();
    int error() const { return error_; }

private:
    int fd_;
    int error_ = 0;
};

}  // namespace census
