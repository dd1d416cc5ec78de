// ProgressLine: how far a run is, on standard error: the rows written, the share of the work done
// (as the engine weighs it), the time elapsed and an estimate of the time left,
//   "<rows>/<total> rows written, <percent>% of the work, <elapsed> elapsed, <estimate> left"
// (a run that writes no rows as it goes, such as the histogram's, leaves out the first part).
// On a terminal (Style::kRedrawn) it is one line, redrawn in place after '\r' at most once per
// kRedrawInterval and padded with spaces to the width of the one before, so a shorter line leaves
// nothing of it behind; `finish` draws the end and a newline. Elsewhere (Style::kLogged: a file, a
// pipe) each state is a line of its own, at most one per kLogInterval, and `finish` writes the
// last. The estimate (estimate_left) assumes the work left goes as fast as the work done since
// the first report, so that the run's start (its table mapped, its threads started), which the
// engine reports as no work, does not slow the pace it goes by; it is shown once a hundredth of
// the work is done since then (kLeastWorkForPace).
//
// Drawing is best effort and never fails the run: every line is built in a buffer of its own
// (nothing is allocated), a write the system refuses is dropped, and nothing here throws. After
// `finish` or `end_line` it draws nothing more, so a failing run's message starts a line of its own.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>

namespace census {

class ProgressLine {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;

    enum class Style {
        kRedrawn,  // a terminal: one line, redrawn in place
        kLogged,   // a file or a pipe: a line now and then, and the last
    };

    // Often enough to look alive on a terminal, rarely enough to cost nothing and not to flicker.
    static constexpr std::chrono::milliseconds kRedrawInterval{100};
    // A log gets a line every few seconds: enough to follow a long run, few enough to read.
    static constexpr std::chrono::seconds kLogInterval{5};

    // `now` is the clock (the steady clock but in tests); the elapsed time counts from here.
    // `total_rows` is none for a run that writes no rows as it goes.
    ProgressLine(int fd, Style style, std::optional<long long> total_rows, Now now = Clock::now);
    ~ProgressLine();  // end_line(), if not called yet
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

    // The first `rows` rows are written. It draws nothing; it may come from a thread other than
    // update's, at the same time.
    void rows_written(long long rows) noexcept;
    // A share `work_done` of the work is done (0 to 1); draws unless it drew too recently. From
    // one thread at a time.
    void update(double work_done) noexcept;
    // The run is complete: draws its last state, all of the work done, and ends the line.
    void finish() noexcept;
    // The run stops short: ends the line that is on the terminal as it stands.
    void end_line() noexcept;

private:
    void draw(Clock::time_point at, bool last) noexcept;

    int fd_;
    Style style_;
    std::optional<long long> total_;
    Now now_;
    Clock::time_point start_;
    std::atomic<long long> rows_{0};
    double work_done_ = 0;
    std::optional<std::pair<Clock::time_point, double>> first_report_;  // when, and the share then
    std::optional<Clock::time_point> last_draw_;
    std::size_t width_ = 0;  // characters of the redrawn line on the terminal
    bool ended_ = false;
};

// The least share of the work done since the first report that gives a pace: the threads start
// their first tasks together, so the first few ends come close after the first one and tell the
// pace of a handful of tasks; past a hundredth of the work there are hundreds.
inline constexpr double kLeastWorkForPace = 0.01;

// The time left once a share `done` of the work is done, `since_first` after a first report of
// the share `first`: the work left at the pace of the work done since then. None until that
// pace is known, from kLeastWorkForPace of the work on.
std::optional<std::chrono::duration<double>> estimate_left(double first, double done,
                                                           std::chrono::duration<double> since_first) noexcept;

// A duration as the progress line shows it: "12.3 s" below a minute, then "4:05" and "1:02:03"
// (h:mm:ss). Durations past 10^9 s are shown as that.
struct DurationText {
    std::array<char, 24> text{};
    std::size_t size = 0;
    std::string_view view() const { return {text.data(), size}; }
};
DurationText format_duration(std::chrono::duration<double> time) noexcept;

}  // namespace census
