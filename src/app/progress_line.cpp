// ProgressLine: each line formatted with snprintf into a buffer on the stack and written in one call.
#include "progress_line.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>

namespace census {

namespace {

// Writes all of `text` unless the system refuses; the progress line never fails the run.
void write_all(int fd, std::string_view text) noexcept {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        // An interrupted call wrote nothing, so the same bytes are tried again.
        if (n < 0 && errno == EINTR) continue;
        // Zero counts as a refusal too; otherwise a descriptor that takes nothing would keep the
        // loop spinning.
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

// Room for the longest line: two 7-digit row counts, "100%", two durations of up to 16
// characters, the words between them, and the padding over a line as long.
constexpr std::size_t kLineRoom = 160;

// A longest duration that keeps the text short and its rounding exact.
constexpr double kLongestSeconds = 1e9;

}  // namespace

DurationText format_duration(std::chrono::duration<double> time) noexcept {
    DurationText out;
    double seconds = time.count();
    if (!(seconds >= 0)) seconds = 0;  // NaN too
    seconds = std::min(seconds, kLongestSeconds);
    int n = 0;
    if (seconds < 59.95) {  // what still rounds to at most "59.9 s"
        n = std::snprintf(out.text.data(), out.text.size(), "%.1f s", seconds);
    } else {
        // Rounded to whole seconds before the split into fields, so a carry reaches all of them:
        // 3599.6 becomes 3600 and shows as "1:00:00", not "59:60".
        const long long whole = std::llround(seconds);
        if (whole < 3600) {
            n = std::snprintf(out.text.data(), out.text.size(), "%lld:%02lld", whole / 60, whole % 60);
        } else {
            n = std::snprintf(out.text.data(), out.text.size(), "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60,
                              whole % 60);
        }
    }
    // snprintf returns the length the full text would have had, or a negative value on error; the
    // clamp keeps view() inside the array.
    out.size = static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(out.text.size()) - 1));
    return out;
}

std::optional<std::chrono::duration<double>> estimate_left(double first, double done,
                                                           std::chrono::duration<double> since_first) noexcept {
    // The comparisons are negated so that a NaN also gives no estimate, and the first one keeps
    // the divisor below away from zero. With first 0.1, done 0.5 and 20 s between them, the result
    // is 20 * 0.5 / 0.4 = 25 s.
    if (!(done - first >= kLeastWorkForPace) || !(since_first.count() > 0)) return std::nullopt;
    return since_first * ((1 - done) / (done - first));
}

// start_ is read through now_, so now_ must stay declared before it in the class.
ProgressLine::ProgressLine(int fd, Style style, std::optional<long long> total_rows, Now now)
    : fd_(fd), style_(style), total_(total_rows), now_(std::move(now)), start_(now_()) {}

ProgressLine::~ProgressLine() { end_line(); }

// Relaxed order is enough: the count is shown as a number and publishes no other data.
void ProgressLine::rows_written(long long rows) noexcept { rows_.store(rows, std::memory_order_relaxed); }

void ProgressLine::update(double work_done) noexcept {
    if (ended_) return;
    work_done_ = std::clamp(work_done, 0.0, 1.0);
    const Clock::time_point at = now_();
    if (!first_report_) first_report_.emplace(at, work_done_);
    if (style_ == Style::kRedrawn) {
        if (!last_draw_ || at - *last_draw_ >= kRedrawInterval) draw(at, false);
    } else if (at - last_draw_.value_or(start_) >= kLogInterval) {
        draw(at, false);
    }
}

void ProgressLine::finish() noexcept {
    if (ended_) return;
    work_done_ = 1;
    // Without a total the stored 0 is never shown, as draw then leaves the rows out.
    rows_.store(total_.value_or(0), std::memory_order_relaxed);
    draw(now_(), true);
    if (style_ == Style::kRedrawn) write_all(fd_, "\n");
    ended_ = true;
}

void ProgressLine::end_line() noexcept {
    if (ended_) return;
    // With nothing drawn there is no line to end, and a newline would leave a blank one.
    if (style_ == Style::kRedrawn && last_draw_) write_all(fd_, "\n");
    ended_ = true;
}

void ProgressLine::draw(Clock::time_point at, bool last) noexcept {
    const std::chrono::duration<double> elapsed = at - start_;
    const bool redrawn = style_ == Style::kRedrawn;
    char line[kLineRoom];
    // A logged line starts at 0, so its first append overwrites the '\r' stored below.
    std::size_t size = redrawn ? 1 : 0;
    line[0] = '\r';
    const auto append = [&](std::string_view text) {
        const std::size_t n = std::min(text.size(), sizeof line - 1 - size);  // one byte kept for '\n'
        text.copy(line + size, n);
        size += n;
    };
    char numbers[64];
    // Rounded down, so 0.999 shows as 99% and 100% appears only when the share is 1.
    const int percent = static_cast<int>(std::floor(work_done_ * 100));
    const int n = total_ ? std::snprintf(numbers, sizeof numbers, "%lld/%lld rows written, %d%% of the work, ",
                                         rows_.load(std::memory_order_relaxed), *total_, percent)
                         : std::snprintf(numbers, sizeof numbers, "%d%% of the work, ", percent);
    append(std::string_view(numbers, static_cast<std::size_t>(std::clamp(n, 0, static_cast<int>(sizeof numbers) - 1))));
    append(format_duration(elapsed).view());
    append(" elapsed");
    const auto left =
        first_report_ ? estimate_left(first_report_->second, work_done_, at - first_report_->first) : std::nullopt;
    if (!last && left) {
        append(", ");
        append(format_duration(*left).view());
        append(" left");
    }
    if (redrawn) {
        // Taken before padding and without the '\r': after a line of 60 characters, one of 55 gets
        // 5 spaces and leaves width_ at 55.
        const std::size_t width = size - 1;
        while (size - 1 < width_ && size < sizeof line - 1) line[size++] = ' ';
        width_ = width;
    } else {
        line[size++] = '\n';
    }
    write_all(fd_, std::string_view(line, size));
    last_draw_ = at;
}

}  // namespace census
