// ProgressLine: one line on a terminal's stderr that shows how far a run is, redrawn in place.
//
// The run tells it the rows done (or other units of work: `unit` names them), from one thread; it draws
//   "\r<done>/<total> <unit>  <percent>%  <elapsed> elapsed, <estimate> left"
// on its descriptor, at most once per kRedrawInterval of its clock, and `finish` ends the line
// with '\n'. The estimate assumes the rows left go as fast as the rows done. Each line is padded
// with spaces to the width of the one before, so a shorter line leaves nothing of it behind.
// Drawing is best effort: a failed write is not retried and never fails the run.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace census {

class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    // Often enough to look alive, rarely enough to cost nothing and not to flicker.
    static constexpr std::chrono::milliseconds kRedrawInterval{100};

    // `now` is the clock (the steady clock but in tests); the elapsed time counts from here.
    ProgressLine(int fd, long long total_rows, Now now = Clock::now, std::string unit = "rows");
    ~ProgressLine();  // finish(), if not called yet
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // `rows_done` rows of the total are done; redraws unless it drew less than kRedrawInterval ago.
    void update(long long rows_done);
    // Draws the last count told, unless on the line already, and ends the line.
    void finish();

private:
    void draw(Clock::time_point at);

    int fd_;
    long long total_;
    Now now_;
    std::string unit_;
    Clock::time_point start_;
    long long done_ = 0;
    long long drawn_ = -1;  // the count on the line, -1 before the first draw
    std::optional<Clock::time_point> last_draw_;
    std::size_t width_ = 0;  // characters of the line on the terminal
    bool finished_ = false;
};

// "12.3 s" below a minute, then "4:05" and "1:02:03" (h:mm:ss), for the progress line.
std::string format_duration(std::chrono::duration<double> time);

}  // namespace census
