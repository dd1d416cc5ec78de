// FdOutput: the write(2) loop.
#include "fd_output.hpp"

#include <unistd.h>

#include <cerrno>

namespace census {

bool FdOutput::write(std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd_, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool FdOutput::close() {
    if (::close(fd_) == 0 || errno == EINTR) return true;  // after EINTR the descriptor is gone
    error_ = errno;
    return false;
}

}  // namespace census
