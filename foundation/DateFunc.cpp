// DateFunc: date arithmetic, today's date and the current time.
//
// Invariant: every day number returned is -1 or inside 0..kMaxDayNumber.

#include "foundation/DateFunc.h"

#include "platform/sysclock.h"

namespace kv::DateFunc {

// A year of 0 from the conversion is taken as no date and gives -1.
bool ValidTime(std::int32_t hour, std::int32_t minute, std::int32_t second) {
  return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 60 && second >= 0 && second <= 60;
}

std::int32_t AddYears(std::int32_t n, std::int32_t years) {
  if (years == 0) return n;
  std::int32_t d, m, y;
  SerialDateToDMY(n, d, m, y);
  if (y == 0) return -1;
  // Widened to 64 bits so that y plus any int32 count cannot overflow before the range check.
  const std::int64_t ny = static_cast<std::int64_t>(y) + years;
  // Checked here: a year below 100 would otherwise be read as a two-digit year.
  if (ny < 1600 || ny > 3999) return -1;
  y = static_cast<std::int32_t>(ny);
  // Keeps the end of February: 29.2.2024 plus one year gives 28.2.2025, and 28.2.2023 plus one
  // year gives 29.2.2024.
  if (m == 2) {
    if (d == 29 && !IsLeapYear(y)) d = 28;
    else if (d == 28 && IsLeapYear(y)) d = 29;
  }
  return DMYToSerialDate(d, m, y);
}

std::int32_t SubtractYears(std::int32_t n, std::int32_t years) {
  // Negating INT32_MIN would overflow, so INT32_MAX stands in; it leaves 1600..3999 either way,
  // and AddYears returns -1.
  return AddYears(n, years == INT32_MIN ? INT32_MAX : -years);
}

std::int32_t MonthOfSerialDate(std::int32_t n) {
  std::int32_t d, m, y;
  SerialDateToDMY(n, d, m, y);
  return m;
}

std::int32_t YearOfSerialDate(std::int32_t n) {
  std::int32_t d, m, y;
  SerialDateToDMY(n, d, m, y);
  return y;
}

std::int32_t LastDayOfMonthSerial(std::int32_t n) {
  std::int32_t d, m, y;
  SerialDateToDMY(n, d, m, y);
  if (y == 0) return -1;
  return DMYToSerialDate(DaysInMonth(m, y), m, y);
}

std::int32_t TodaySerial() { return DateTimeToSerialDate(simplestrfunc::NowDateTime()); }

std::int32_t NowSerialTime() { return DateTimeToSerialTime(simplestrfunc::NowDateTime()); }

std::int32_t NowMillisecondsOfDay() { return simplestrfunc::TimeOfDayMs(); }

std::int32_t TimeToMillisecondsOfDay(TDateTime dt) {
  std::int32_t day, ms;
  if (!simplestrfunc::SplitDateTime(dt, day, ms)) return -1;
  return ms;
}

namespace {
// Starts as the system's setter, and SetClockSetter never leaves it null.
ClockSetter gClockSetter = &sysclock::SetSystemClock;
}  // namespace

ClockSetter SetClockSetter(ClockSetter setter) {
  const ClockSetter previous = gClockSetter;
  gClockSetter = setter != nullptr ? setter : &sysclock::SetSystemClock;
  return previous;
}

bool SetLocalDateTime(TDateTime dt) {
  std::int32_t day, ms;
  // A dt of exactly 0.0 counts as empty, so the clock is never set to day zero.
  if (dt == 0.0 || !simplestrfunc::SplitDateTime(dt, day, ms)) return false;
  std::int32_t d, m, y;
  SerialDateToDMY(day, d, m, y);
  // Milliseconds become clock fields: 45,296,789 ms is secs 45296, i.e. 12:34:56, plus 789,000,000
  // nanoseconds.
  const std::int32_t secs = ms / 1000;
  std::int64_t epoch = 0;
  if (!sysclock::LocalTimeToEpoch(y, m, d, secs / 3600, secs / 60 % 60, secs % 60, epoch)) return false;
  // The setter reports success with 0.
  return gClockSetter(epoch, (ms % 1000) * 1'000'000) == 0;
}

}  // namespace kv::DateFunc
