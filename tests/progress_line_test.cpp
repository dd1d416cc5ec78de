// ProgressLine with a hand-set clock, drawing into a pipe: which updates it draws, the exact text
// of each line, in rows or in another unit, the padding over a longer line, and the end of the line.
#include "progress_line.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

using census::ProgressLine;
using std::chrono::milliseconds;
using std::chrono::seconds;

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
        ProgressLine line(fds_[1], 1000, clock());
        line.update(0);  // the first update draws
        at(milliseconds(50));
        line.update(100);
        at(milliseconds(99));
        line.update(200);
        at(milliseconds(100));
        line.update(300);  // 100 ms after the first draw
        at(milliseconds(150));
        line.update(400);
        at(milliseconds(160));
        line.finish();  // draws what it was told last, then ends the line
    }
    // 300 rows in 0.1 s leave 700 rows for 0.233 s; 400 rows in 0.16 s leave 600 for 0.24 s.
    EXPECT_EQ(drawn(),
              "\r0/1000 rows  0%  0.0 s elapsed"
              "\r300/1000 rows  30%  0.1 s elapsed, 0.2 s left"
              "\r400/1000 rows  40%  0.2 s elapsed, 0.2 s left\n");
}

TEST_F(ProgressLineTest, PadsAShorterLineOverALongerOne) {
    {
        ProgressLine line(fds_[1], 100, clock());
        at(seconds(1));
        line.update(10);
        at(seconds(100));
        line.update(99);
        line.finish();  // 99 is on the line already: only the end of the line
    }
    const std::string first = "\r10/100 rows  10%  1.0 s elapsed, 9.0 s left";
    const std::string second = "\r99/100 rows  99%  1:40 elapsed, 1.0 s left";  // 100 s / 99 rows a row
    ASSERT_LT(second.size(), first.size());
    EXPECT_EQ(drawn(), first + second + std::string(first.size() - second.size(), ' ') + "\n");
}

TEST_F(ProgressLineTest, NoRowsAtAllIsComplete) {
    {
        ProgressLine line(fds_[1], 0, clock());
        at(milliseconds(20));
        line.finish();
    }
    EXPECT_EQ(drawn(), "\r0/0 rows  100%  0.0 s elapsed\n");
}

TEST_F(ProgressLineTest, DestructionEndsTheLine) {
    {
        ProgressLine line(fds_[1], 50, clock());
        at(seconds(2));
        line.update(25);
    }
    EXPECT_EQ(drawn(), "\r25/50 rows  50%  2.0 s elapsed, 2.0 s left\n");
}

TEST_F(ProgressLineTest, NamesItsUnitAndCountsPastTheRows) {
    {
        // The spectrum's pairs at the largest bound: 8388607^2, past 2^45.
        ProgressLine line(fds_[1], 70368727400449, clock(), "pairs");
        at(seconds(3));
        line.update(17592181850112);
    }
    EXPECT_EQ(drawn(), "\r17592181850112/70368727400449 pairs  24%  3.0 s elapsed, 9.0 s left\n");
}

TEST(FormatDuration, SecondsThenMinutesThenHours) {
    const std::pair<double, const char*> kCases[] = {
        {0.0, "0.0 s"}, {0.04, "0.0 s"},   {12.34, "12.3 s"},   {59.94, "59.9 s"},   {59.96, "1:00"},
        {75.0, "1:15"}, {3599.4, "59:59"}, {3599.6, "1:00:00"}, {3725.0, "1:02:05"}, {360000.0, "100:00:00"},
    };
    for (const auto& [time, text] : kCases) {
        EXPECT_EQ(census::format_duration(std::chrono::duration<double>(time)), text) << time << " s";
    }
}

}  // namespace
