/*
 * Reads the time and converts between calendar dates, day numbers, date-times and text. The
 * functions that need the present moment go through CurrentClock(), so one InstallClock() call
 * redirects them all; the installed clock is not owned and must outlive its use. DaysFromCivil and
 * CivilFromDays are inverses counting from 1970, and kDayZero shifts that count to the day numbers
 * used outside.
 */
#include "toolkit/clock.h"

#include <cmath>
#include <cstdio>
#include <ctime>

namespace melka {

namespace {

Clock systemClock;
Clock* installed = nullptr;

// Days from 1 January 1970 of a proleptic Gregorian date, and back (the
// era-based method: 400-year eras of 146097 days, years starting in March).
int64_t DaysFromCivil(int64_t y, int m, int d) {
  // January and February belong to the year before, which puts the leap day at the end of the
  // shifted year.
  y -= m <= 2;
  // Division cuts towards zero, so negative years are moved down by 399 first to get the era
  // below.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  // With March as month 0, (153 * month + 2) / 5 gives the days before it: 31 for April, 61 for
  // May.
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // For 1 January 1970 the era is 4 and doe 135080; 584388 + 135080 - 719468 gives 0.
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // Takes out the leap days before dividing by 365. The last term matters on an era's final day:
  // doe 146096 gives year 399, where it would otherwise give 400.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(yoe + era * 400 + (month <= 2));
}

// 30 December 1899 counted from 1 January 1970.
constexpr int64_t kDayZero = -25569;

}  // namespace

LocalTime Clock::Now() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  ::localtime_r(&ts.tv_sec, &local);
  LocalTime t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec > 59 ? 59 : local.tm_sec;  // a leap second stays in its minute
  t.hundredths = static_cast<int>(ts.tv_nsec / 10000000);
  return t;
}

int64_t Clock::UnixTime() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec;
}

void InstallClock(Clock* clock) { installed = clock; }

// The cast keeps the low 32 bits, so the count starts again at 0 after 4294967295.
uint32_t UnixSeconds32() { return static_cast<uint32_t>(CurrentClock().UnixTime()); }

std::string UnixTimeText(uint32_t seconds) {
  const int64_t days = seconds / 86400, rest = seconds % 86400;
  int y, m, d;
  CivilFromDays(days, y, m, d);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, static_cast<int>(rest / 3600),
                static_cast<int>(rest / 60 % 60), static_cast<int>(rest % 60));
  return buf;
}

Clock& CurrentClock() { return installed != nullptr ? *installed : systemClock; }

int32_t DayNumber(int year, int month, int day) {
  return static_cast<int32_t>(DaysFromCivil(year, month, day) - kDayZero);
}

void DateOfDay(int32_t dayNumber, int& year, int& month, int& day) {
  CivilFromDays(dayNumber + kDayZero, year, month, day);
}

double TimeFraction(int hour, int minute, int second) { return ((second / 60.0 + minute) / 60.0 + hour) / 24.0; }

int32_t TodayDayNumber() {
  const LocalTime t = CurrentClock().Now();
  return DayNumber(t.year, t.month, t.day);
}

double NowDateTime() {
  // Date and time come from a single reading; with two, midnight could fall between them and put
  // the result a day off.
  const LocalTime t = CurrentClock().Now();
  return DayNumber(t.year, t.month, t.day) + TimeFraction(t.hour, t.minute, t.second);
}

float SecondsSinceMidnight() {
  const LocalTime t = CurrentClock().Now();
  return static_cast<float>(t.hour * 3600 + t.minute * 60 + t.second) + static_cast<float>(t.hundredths) / 100.0f;
}

std::string DateText(double dateTime) {
  static const char* const kDays[] = {"Sat", "Sun", "Mon", "Tue", "Wed", "Thu", "Fri"};  // day 0 was a Saturday
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Rounded to the second first, so that a time just short of midnight by
  // floating-point error does not fall on the day before.
  const int64_t seconds = std::llround(dateTime * 86400.0);
  int64_t dayNumber = seconds / 86400;
  // Division cuts towards zero, so times before day 0 need a step back: -0.5 is -43200 seconds,
  // quotient 0, and belongs to day -1.
  if (seconds % 86400 < 0) --dayNumber;
  int year, month, day;
  CivilFromDays(dayNumber + kDayZero, year, month, day);
  // The second + 7 keeps the index from 0 to 6 for negative days: day -1 gives 6, a Friday.
  const int weekday = static_cast<int>(((dayNumber % 7) + 7) % 7);
  return std::string(kDays[weekday]) + "-" + kMonths[month - 1] + "-" + std::to_string(day) + "-" +
         std::to_string(year);
}

void WAITS(float seconds) {
  const float start = SecondsSinceMidnight();
  for (;;) {
    float elapsed = SecondsSinceMidnight() - start;
    // A start at 86399 and a reading of 1 give -86398, corrected to 2 seconds. Only one midnight
    // can be made up for, so seconds must stay below 86400.
    if (elapsed < 0) elapsed += 86400.0f;  // the clock started again at midnight
    if (elapsed >= seconds) return;
    // An installed clock is polled without sleeping, so one that moves on at each reading ends the
    // wait at once.
    if (installed == nullptr) {
      const timespec pause{0, 5000000};  // 5 ms between polls
      ::nanosleep(&pause, nullptr);
    }
  }
}

}  // namespace melka
