// The clock seam and the calendar: seconds since midnight with hundredths,
// the local date and time, day numbers (whole days from 30 December 1899 =
// day 0, continued past 2078), date-times (day number plus the time of day as
// a fraction), and the "ddd-mmm-d-yyyy" date text. Tests install a clock of
// their own with InstallClock() so that waits are instant and dates fixed.
#pragma once

#include <cstdint>
#include <string>

namespace melka {

struct LocalTime {
  int year = 1980, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0;
  int hundredths = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual LocalTime Now();  // the system's local time
  // Seconds since 1970-01-01 00:00 UTC; the system's real time unless a test
  // clock gives its own.
  virtual int64_t UnixTime();
};

void InstallClock(Clock* clock);  // nullptr restores the system clock; not owned
Clock& CurrentClock();

// Day number of a calendar date (30 December 1899 is 0, 1 January 1994 is 34335).
int32_t DayNumber(int year, int month, int day);
// The calendar date of a day number.
void DateOfDay(int32_t dayNumber, int& year, int& month, int& day);
// ((second / 60 + minute) / 60 + hour) / 24
double TimeFraction(int hour, int minute, int second);

int32_t TodayDayNumber();
// The current date-time to the second: day number plus the time fraction.
double NowDateTime();
// The current moment as seconds since 1970-01-01 00:00 UTC, unsigned 32 bits
// (as the host reads bytes 14-17 of a message, formats/netformat.h).
uint32_t UnixSeconds32();
// The UTC date and time of such a moment: "2026-12-24 15:33:18".
std::string UnixTimeText(uint32_t seconds);
// Seconds since midnight with hundredths, single precision.
float SecondsSinceMidnight();

// "ddd-mmm-d-yyyy": Mon-Jan-3-1994 for 3 January 1994.
std::string DateText(double dateTime);

// Pauses for the given seconds by polling the clock (also across midnight).
void WAITS(float seconds);

}  // namespace melka
