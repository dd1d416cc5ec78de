// ProgressLine with a hand-set clock, drawing into a pipe, in both styles: which updates it
// draws, the exact text of each line, the padding over a longer line on a terminal, the lines of
// a log, and how the line ends when the run is done and when it stops short.
#include "progress_line.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <string>

namespace {

using census::ProgressLine;
using std::chrono::milliseconds;
using std::chrono::seconds;
using Style = ProgressLine::Style;

// A clock that stands still until the test moves it, and a pipe that collects what is drawn.
class ProgressLineTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(pipe(fds_), 0); }
    void TearDown() override {
        if (fds_[0] >= 0) close(fds_[0]);
        if (fds_[1] >= 0) close(fds_[1]);
    }

    ProgressLine::Now clock() {
        return [this] { return now_; };
    }
    void at(ProgressLine::Clock::duration since_start) { now_ = ProgressLine::Clock::time_point{} + since_start; }

    // Everything drawn so far; the write end is closed first, so call it once, at the end.
    std::string drawn() {
        close(fds_[1]);
        fds_[1] = -1;
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = read(fds_[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }

    int fds_[2] = {-1, -1};
    ProgressLine::Clock::time_point now_{};
};

TEST_F(ProgressLineTest, RedrawsAtMostOncePerInterval) {
    {
        ProgressLine line(fds_[1], Style::kRedrawn, 1000, clock());
        line.update(0);  // the first update draws
        at(milliseconds(50));
        line.rows_written(100);
        line.update(0.1);
        at(milliseconds(99));
        line.update(0.2);
        at(milliseconds(100));
        line.rows_written(200);
        line.update(0.25);  // 100 ms after the first draw
        at(milliseconds(150));
        line.update(0.5);
        at(milliseconds(160));
        line.finish();  // the end: all rows, all the work, no estimate
    }
    // A quarter of the work in 0.1 s leaves three quarters for 0.3 s.
    const std::string second = "\r200/1000 rows written, 25% of the work, 0.1 s elapsed, 0.3 s left";
    const std::string last = "\r1000/1000 rows written, 100% of the work, 0.2 s elapsed";
    EXPECT_EQ(drawn(), "\r0/1000 rows written, 0% of the work, 0.0 s elapsed" + second + last +
                           std::string(second.size() - last.size(), ' ') + "\n");
}

TEST_F(ProgressLineTest, PadsAShorterLineOverALongerOne) {
    {
        ProgressLine line(fds_[1], Style::kRedrawn, 100, clock());
        line.update(0);  // the first report: the pace counts from here
        at(seconds(1));
        line.rows_written(10);
        line.update(0.25);
        at(seconds(100));
        line.rows_written(99);
        line.update(0.99);
        line.end_line();  // the run stops: the line stays as it is, and ends
        line.update(1);   // and nothing more is drawn
        line.finish();
    }
    const std::string start = "\r0/100 rows written, 0% of the work, 0.0 s elapsed";
    const std::string longer = "\r10/100 rows written, 25% of the work, 1.0 s elapsed, 3.0 s left";
    const std::string shorter =
        "\r99/100 rows written, 99% of the work, 1:40 elapsed, 1.0 s left";  // 100 s * 0.01 / 0.99
    ASSERT_LT(shorter.size(), longer.size());
    EXPECT_EQ(drawn(), start + longer + shorter + std::string(longer.size() - shorter.size(), ' ') + "\n");
}

TEST_F(ProgressLineTest, ALineNeverDrawnEndsWithNothing) {
    {
        ProgressLine line(fds_[1], Style::kRedrawn, 50, clock());
        line.rows_written(25);
    }  // destroyed without a draw, as when a run fails before its first report
    EXPECT_EQ(drawn(), "");
}

TEST_F(ProgressLineTest, DestructionEndsADrawnLine) {
    {
        ProgressLine line(fds_[1], Style::kRedrawn, 50, clock());
        at(seconds(2));
        line.rows_written(25);
        line.update(0.5);
    }
    EXPECT_EQ(drawn(), "\r25/50 rows written, 50% of the work, 2.0 s elapsed\n");
}

TEST_F(ProgressLineTest, NoRowsAtAllIsComplete) {
    {
        ProgressLine line(fds_[1], Style::kRedrawn, 0, clock());
        at(milliseconds(20));
        line.finish();
    }
    EXPECT_EQ(drawn(), "\r0/0 rows written, 100% of the work, 0.0 s elapsed\n");
}

TEST_F(ProgressLineTest, ALogGetsALineEveryIntervalAndTheLast) {
    {
        ProgressLine line(fds_[1], Style::kLogged, 8000, clock());
        line.update(0.01);  // nothing before the first interval
        at(seconds(4));
        line.update(0.2);
        at(seconds(5));
        line.rows_written(2000);
        line.update(0.25);  // a line, 5 s from the start
        at(seconds(9));
        line.update(0.4);
        at(seconds(10));
        line.rows_written(4000);
        line.update(0.5);  // 5 s after the line before
        at(seconds(12));
        line.finish();
        line.end_line();  // after the end, nothing
    }
    EXPECT_EQ(drawn(),
              "2000/8000 rows written, 25% of the work, 5.0 s elapsed, 15.6 s left\n"  // 5 s * 0.75 / 0.24

              "4000/8000 rows written, 50% of the work, 10.0 s elapsed, 10.2 s left\n"  // 10 s * 0.5 / 0.49

              "8000/8000 rows written, 100% of the work, 12.0 s elapsed\n");
}

TEST_F(ProgressLineTest, ALogThatStopsShortAddsNothing) {
    {
        ProgressLine line(fds_[1], Style::kLogged, 8000, clock());
        at(seconds(6));
        line.update(0.3);
        at(seconds(7));
        line.end_line();
    }
    EXPECT_EQ(drawn(), "0/8000 rows written, 30% of the work, 6.0 s elapsed\n");
}

// The pace counts from the first report: a slow start, before any work is done, is not taken as
// slow work.
TEST_F(ProgressLineTest, TheEstimateLeavesOutASlowStart) {
    {
        ProgressLine line(fds_[1], Style::kRedrawn, 100, clock());
        at(seconds(10));
        line.update(0.1);  // the first report comes 10 s in
        at(seconds(20));
        line.update(0.55);  // 0.45 more in 10 s: 0.45 left, 10 s
    }
    EXPECT_EQ(drawn(),
              "\r0/100 rows written, 10% of the work, 10.0 s elapsed"
              "\r0/100 rows written, 55% of the work, 20.0 s elapsed, 10.0 s left\n");
}

TEST(EstimateLeft, IsTheWorkLeftAtThePaceSinceTheFirstReport) {
    using census::estimate_left;
    using Seconds = std::chrono::duration<double>;
    EXPECT_DOUBLE_EQ(estimate_left(0.0, 0.25, Seconds(1))->count(), 3.0);
    EXPECT_DOUBLE_EQ(estimate_left(0.2, 0.6, Seconds(8))->count(), 8.0);
    EXPECT_DOUBLE_EQ(estimate_left(0.5, 1.0, Seconds(3))->count(), 0.0);
    EXPECT_FALSE(estimate_left(0.3, 0.3, Seconds(5)));  // no work since: no pace
    // The first tasks' ends alone: too few for a pace.
    EXPECT_FALSE(estimate_left(0.001, 0.001 + census::kLeastWorkForPace / 2, Seconds(1)));
    EXPECT_DOUBLE_EQ(estimate_left(0.0, census::kLeastWorkForPace, Seconds(1))->count(),
                     (1 - census::kLeastWorkForPace) / census::kLeastWorkForPace);
    EXPECT_FALSE(estimate_left(0.0, 0.4, Seconds(0)));  // no time since
}

TEST_F(ProgressLineTest, ARunWithoutRowsShowsItsWorkAlone) {
    {
        // The histogram writes no rows as it goes: its line is the share of the work and the times.
        ProgressLine line(fds_[1], Style::kRedrawn, std::nullopt, clock());
        at(seconds(2));
        line.update(0.1);
        at(seconds(4));
        line.update(0.5);  // 0.4 in 2 s: 0.5 left, 2.5 s
    }
    EXPECT_EQ(drawn(),
              "\r10% of the work, 2.0 s elapsed"
              "\r50% of the work, 4.0 s elapsed, 2.5 s left\n");
}

TEST(FormatDuration, SecondsThenMinutesThenHours) {
    const std::pair<double, const char*> kCases[] = {
        {0.0, "0.0 s"},          {0.04, "0.0 s"},         {12.34, "12.3 s"}, {59.94, "59.9 s"},
        {59.96, "1:00"},         {75.0, "1:15"},          {3599.4, "59:59"}, {3599.6, "1:00:00"},
        {3725.0, "1:02:05"},     {360000.0, "100:00:00"}, {-1.0, "0.0 s"},  // a clock that went back shows nothing left
        {1e300, "277777:46:40"},                                            // past 10^9 s: shown as 10^9 s
        {std::nan(""), "0.0 s"},
    };
    for (const auto& [time, text] : kCases) {
        EXPECT_EQ(census::format_duration(std::chrono::duration<double>(time)).view(), text) << time << " s";
    }
}

}  // namespace
