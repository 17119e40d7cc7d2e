/*
 * Checks the calendar functions against known dates and a long round trip, and the functions that
 * read the time against SteppingClock. That clock moves only when read, so waits take no real time
 * and the moment they end can be worked out exactly. Tests that install a clock or need the system
 * one use the ClockTest fixture, whose TearDown restores the system clock.
 */
#include "toolkit/clock.h"

#include <gtest/gtest.h>

namespace melka {
namespace {

// A clock that moves on by a fixed step each time it is read.
class SteppingClock : public Clock {
 public:
  SteppingClock(LocalTime start, int stepHundredths) : now_(start), step_(stepHundredths) {}
  LocalTime Now() override {
    // The caller gets the time before the step, so the first reading is exactly the start time.
    const LocalTime t = now_;
    ++reads;
    // Each unit passes its overflow upwards: 75 hundredths and a step of 50 make 125, which leaves
    // 25 and carries one second.
    int h = now_.hundredths + step_;
    now_.hundredths = h % 100;
    int s = now_.second + h / 100;
    now_.second = s % 60;
    int m = now_.minute + s / 60;
    now_.minute = m % 60;
    int hr = now_.hour + m / 60;
    if (hr >= 24) {
      hr -= 24;
      ++now_.day;  // the date is not looked at by these tests
    }
    now_.hour = hr;
    return t;
  }
  // Looks at the time without moving it on or counting a read.
  LocalTime Peek() const { return now_; }
  int reads = 0;

 private:
  LocalTime now_;
  int step_;
};

class ClockTest : public ::testing::Test {
 protected:
  // The installed clocks are locals of the tests, so the pointer must be dropped even when a test
  // ends early on a failed assertion.
  void TearDown() override { InstallClock(nullptr); }
};

TEST(DayNumber, KnownDays) {
  const struct {
    int year, month, day;
    int32_t expected;
  } cases[] = {
      {1899, 12, 30, 0},  {1899, 12, 31, 1},  {1900, 1, 1, 2},     {1900, 3, 1, 61},   {1994, 1, 1, 34335},
      {1994, 1, 3, 34337}, {2000, 2, 29, 36585}, {2078, 12, 31, 65380}, {2079, 1, 1, 65381}, {2107, 12, 31, 75971},
      {2200, 3, 1, 109634}, {1753, 1, 1, -53688}, {1980, 1, 1, 29221},
  };
  // Each row is checked in both directions, so an error shared by the two conversions cannot
  // cancel out.
  for (const auto& c : cases) {
    EXPECT_EQ(DayNumber(c.year, c.month, c.day), c.expected) << c.year << "-" << c.month << "-" << c.day;
    int y = 0, m = 0, d = 0;
    DateOfDay(c.expected, y, m, d);
    EXPECT_EQ(y, c.year) << c.expected;
    EXPECT_EQ(m, c.month) << c.expected;
    EXPECT_EQ(d, c.day) << c.expected;
  }
}

TEST(DayNumber, RoundTripsEveryDayOverCenturies) {
  int32_t previous = DayNumber(1753, 1, 1) - 1;
  for (int32_t n = DayNumber(1753, 1, 1); n <= DayNumber(2300, 12, 31); ++n) {
    int y, m, d;
    DateOfDay(n, y, m, d);
    // An ASSERT stops at the first wrong day instead of reporting up to some 200,000 of them. The
    // range crosses day 0, the common years 1800 and 1900 and the leap year 2000.
    ASSERT_EQ(DayNumber(y, m, d), n);
    ASSERT_EQ(n, previous + 1);
    previous = n;
  }
}

TEST(TimeFraction, Values) {
  EXPECT_DOUBLE_EQ(TimeFraction(12, 0, 0), 0.5);
  EXPECT_DOUBLE_EQ(TimeFraction(0, 0, 0), 0.0);
  EXPECT_DOUBLE_EQ(TimeFraction(6, 0, 0), 0.25);
  EXPECT_NEAR(TimeFraction(23, 59, 59), 86399.0 / 86400.0, 1e-12);
}

// Returns a double because the braced table rows below would reject an int32_t as a narrowing
// conversion.
double Day(int year, int month, int day) { return DayNumber(year, month, day); }

TEST(DateText, Table) {
  const struct {
    double dateTime;
    const char* expected;
  } cases[] = {
      {Day(1994, 1, 3), "Mon-Jan-3-1994"},
      {Day(1994, 1, 3) + TimeFraction(23, 59, 59), "Mon-Jan-3-1994"},
      {0, "Sat-Dec-30-1899"},
      {Day(1999, 12, 31), "Fri-Dec-31-1999"},
      {Day(2000, 2, 29), "Tue-Feb-29-2000"},
      {Day(2079, 1, 1), "Sun-Jan-1-2079"},
      {Day(2107, 12, 31) + 0.5, "Sat-Dec-31-2107"},
      {Day(2150, 6, 15), "Mon-Jun-15-2150"},
      {Day(2024, 9, 10), "Tue-Sep-10-2024"},
      {34337.0 - 1e-9, "Mon-Jan-3-1994"},  // floating-point error short of midnight
  };
  for (const auto& c : cases) EXPECT_EQ(DateText(c.dateTime), c.expected) << c.dateTime;
}

TEST_F(ClockTest, InstalledClockGivesTodayAndNow) {
  LocalTime t;
  t.year = 1994;
  t.month = 1;
  t.day = 1;
  t.hour = 12;
  t.minute = 0;
  t.second = 0;
  t.hundredths = 25;
  // A step of 0 freezes the clock, so all the readings below see the same instant.
  SteppingClock clock(t, 0);
  InstallClock(&clock);
  EXPECT_EQ(&CurrentClock(), &clock);
  EXPECT_EQ(TodayDayNumber(), 34335);
  // The 25 hundredths are dropped here but kept by SecondsSinceMidnight: 12 * 3600 + 0.25 =
  // 43200.25.
  EXPECT_DOUBLE_EQ(NowDateTime(), 34335.5);
  EXPECT_FLOAT_EQ(SecondsSinceMidnight(), 43200.25f);
  InstallClock(nullptr);
  EXPECT_NE(&CurrentClock(), &clock);
}

// The real time cannot be foreseen, so only ranges are checked.
TEST_F(ClockTest, SystemClockIsSane) {
  const LocalTime t = CurrentClock().Now();
  EXPECT_GE(t.year, 1980);
  EXPECT_GE(t.month, 1);
  EXPECT_LE(t.month, 12);
  EXPECT_GE(t.hundredths, 0);
  EXPECT_LT(t.hundredths, 100);
  const float s = SecondsSinceMidnight();
  EXPECT_GE(s, 0.0f);
  EXPECT_LT(s, 86400.0f);
}

TEST_F(ClockTest, WaitsEndsAfterTheSeconds) {
  LocalTime t;
  t.hour = 10;
  SteppingClock clock(t, 10);
  InstallClock(&clock);
  WAITS(3);
  const LocalTime end = clock.Peek();
  // The start read is at 10:00:00.00; the read that ends the wait is the
  // first at 3 seconds or more.
  EXPECT_EQ(end.hour * 3600 + end.minute * 60 + end.second, 10 * 3600 + 3);
  // The reading at 10:00:03.00 ended the wait and moved the clock on by its step of 10.
  EXPECT_EQ(end.hundredths, 10);
}

TEST_F(ClockTest, WaitsAcrossMidnight) {
  LocalTime t;
  t.hour = 23;
  t.minute = 59;
  t.second = 59;
  SteppingClock clock(t, 25);
  InstallClock(&clock);
  // The start is 86399 seconds; the reading at midnight counts as 1 second elapsed, the one at
  // 00:00:01.00 as 2.
  WAITS(2);
  const LocalTime end = clock.Peek();
  EXPECT_EQ(end.hour, 0);
  EXPECT_EQ(end.minute, 0);
  EXPECT_EQ(end.second, 1);
  EXPECT_EQ(end.hundredths, 25);  // read at 00:00:01.00 ended it
}

TEST_F(ClockTest, WaitsOfZeroReadsTwice) {
  LocalTime t;
  SteppingClock clock(t, 1);
  InstallClock(&clock);
  WAITS(0);
  // One reading takes the start, and the first poll already satisfies a wait of 0.
  EXPECT_EQ(clock.reads, 2);
}

}  // namespace
}  // namespace melka
