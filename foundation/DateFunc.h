// DateFunc: day numbers, date arithmetic, today's date and the Czech picture
// engine with picture parsing and fixed-format recognisers. The calendar
// arithmetic is simplestrfunc's, named here under this unit's names.
//
// Texts made here are at most 255 bytes (CP1250); longer results are cut.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/simplestrfunc.h"

namespace kv::DateFunc {

using simplestrfunc::kMaxDayNumber;
using simplestrfunc::SummerTimePeriod;
using simplestrfunc::TDateTime;

// ---- Calendar (simplestrfunc's routines under this unit's names) ----

inline std::int32_t DMYToSerialDate(std::int32_t day, std::int32_t month, std::int32_t year) {
  return simplestrfunc::DMYToDayNumber(day, month, year);
}
inline void SerialDateToDMY(std::int32_t n, std::int32_t& day, std::int32_t& month, std::int32_t& year) {
  simplestrfunc::DayNumberToDMY(n, day, month, year);
}
inline bool ValidDate(std::int32_t day, std::int32_t month, std::int32_t year) {
  return simplestrfunc::IsValidDMY(day, month, year);
}
inline std::int32_t DaysInMonth(std::int32_t month, std::int32_t year) {
  return simplestrfunc::DaysInMonthOfYear(month, year);
}
inline bool IsLeapYear(std::int32_t year) { return simplestrfunc::IsLeapYearNumber(year); }
inline std::int32_t DayOfWeekOfSerial(std::int32_t n) { return simplestrfunc::DayNumberWeekday(n); }
inline std::int32_t DayOfWeekDMY(std::int32_t day, std::int32_t month, std::int32_t year) {
  return simplestrfunc::DMYWeekday(day, month, year);
}
inline std::int32_t HMSToSerialTime(std::uint8_t hour, std::uint8_t minute, std::uint8_t second) {
  return simplestrfunc::HmsToSeconds(hour, minute, second);
}
inline void SerialTimeToHMS(std::int32_t seconds, std::uint8_t& hour, std::uint8_t& minute, std::uint8_t& second) {
  simplestrfunc::SecondsToHms(seconds, hour, minute, second);
}
inline std::int32_t DateTimeToSerialDate(TDateTime dt) { return simplestrfunc::DayNumberOfDateTime(dt); }
inline std::int32_t DateTimeToSerialTime(TDateTime dt) { return simplestrfunc::SecondsOfDateTime(dt); }
inline std::int32_t DateToSerialDate(TDateTime dt) { return simplestrfunc::DayNumberOfDateTime(dt); }
inline std::int32_t TimeToSerialTime(TDateTime dt) { return simplestrfunc::SecondsOfDateTime(dt); }
inline TDateTime EncodeSerialDateTime(std::int32_t n, std::int32_t seconds) {
  return simplestrfunc::DayNumberSecondsToDateTime(n, seconds);
}
inline TDateTime SerialDateTimeToDateTime(std::int32_t n, std::int32_t seconds) {
  return simplestrfunc::DayNumberSecondsToDateTime(n, seconds);
}
inline SummerTimePeriod SummerTimePeriodOfYear(std::int32_t n, bool wantMarch, bool wantOctober) {
  return simplestrfunc::SummerTimeBounds(n, wantMarch, wantOctober);
}

// ---- Routines of this unit ----

// 0 <= h <= 23, 0 <= m <= 60, 0 <= s <= 60.
bool ValidTime(std::int32_t hour, std::int32_t minute, std::int32_t second);

// Same day and month n years on; 29 February becomes 28 in a common year and
// 28 February becomes 29 in a leap year. -1 when the result leaves 1600..3999.
std::int32_t AddYears(std::int32_t n, std::int32_t years);
std::int32_t SubtractYears(std::int32_t n, std::int32_t years);
std::int32_t MonthOfSerialDate(std::int32_t n);
std::int32_t YearOfSerialDate(std::int32_t n);
std::int32_t LastDayOfMonthSerial(std::int32_t n);

std::int32_t TodaySerial();
std::int32_t NowSerialTime();
std::int32_t NowMillisecondsOfDay();
// Milliseconds since midnight of dt; -1 for NaN or a value out of range.
std::int32_t TimeToMillisecondsOfDay(TDateTime dt);

// Kalvento never sets the system clock; always false, the clock is untouched.
bool SetLocalDateTime(TDateTime dt);

}  // namespace kv::DateFunc
