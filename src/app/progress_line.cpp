// ProgressLine: builds each line in a string and writes it in one call.
#include "progress_line.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

namespace census {

namespace {

// Writes all of `text` unless the system refuses; the progress line never fails the run.
void write_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace

std::string format_duration(std::chrono::duration<double> time) {
    char text[32];
    const double seconds = std::max(time.count(), 0.0);
    if (seconds < 59.95) {  // what still rounds to at most "59.9 s"
        std::snprintf(text, sizeof text, "%.1f s", seconds);
    } else {
        const long long whole = std::llround(seconds);
        if (whole < 3600) {
            std::snprintf(text, sizeof text, "%lld:%02lld", whole / 60, whole % 60);
        } else {
            std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
        }
    }
    return text;
}

ProgressLine::ProgressLine(int fd, long long total_rows, Now now, std::string unit)
    : fd_(fd), total_(total_rows), now_(std::move(now)), unit_(std::move(unit)), start_(now_()) {}

ProgressLine::~ProgressLine() {
    if (!finished_) finish();
}

void ProgressLine::update(long long rows_done) {
    done_ = rows_done;
    const Clock::time_point at = now_();
    if (!last_draw_ || at - *last_draw_ >= kRedrawInterval) draw(at);
}

void ProgressLine::finish() {
    if (drawn_ != done_) draw(now_());
    write_all(fd_, "\n");
    finished_ = true;
}

void ProgressLine::draw(Clock::time_point at) {
    const std::chrono::duration<double> elapsed = at - start_;
    const long long percent = total_ > 0 ? done_ * 100 / total_ : 100;
    std::string line = "\r";
    line += std::to_string(done_);
    line += '/';
    line += std::to_string(total_);
    line += ' ';
    line += unit_;
    line += "  ";
    line += std::to_string(percent);
    line += "%  ";
    line += format_duration(elapsed);
    line += " elapsed";
    if (done_ > 0) {
        const auto rows_left = static_cast<double>(total_ - done_);
        line += ", ";
        line += format_duration(elapsed * rows_left / static_cast<double>(done_));
        line += " left";
    }
    const std::size_t width = line.size() - 1;
    if (width < width_) line.append(width_ - width, ' ');
    width_ = width;
    write_all(fd_, line);
    drawn_ = done_;
    last_draw_ = at;
}

}  // namespace census
