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

// Sets the computer's clock to dt, a local wall-clock time; true when the
// clock took it. False without the right to set the time (the clock stays),
// and for an empty or impossible dt (nothing is tried).
bool SetLocalDateTime(TDateTime dt);
// The routine that sets the clock (seconds and nanoseconds since the epoch,
// 0 or an error), so that tests can watch the call instead of moving this
// machine's clock. nullptr restores the system's; the previous one comes back.
using ClockSetter = std::uint32_t (*)(std::int64_t seconds, std::int32_t nanoseconds);
ClockSetter SetClockSetter(ClockSetter setter);

// ---- Date and time texts (Czech picture engine) ----
//
// Pictures as in simplestrfunc; month and weekday names are Czech. Picture
// parsing first aligns the text to the picture, so '1.2.2024' reads under
// "dd.mm.yyyy".

inline constexpr std::size_t kMaxTextLength = 255;

inline std::int32_t ParseDateString(std::string_view text) { return simplestrfunc::ParseDateText(text); }
inline std::int32_t ParseTimeString(std::string_view text) { return simplestrfunc::ParseTimeText(text); }

std::string DMYToDateString(std::string_view picture, std::int32_t day, std::int32_t month, std::int32_t year);
std::string SerialDateToString(std::string_view picture, std::int32_t n, char fill);
std::string SerialTimeToString(std::string_view picture, std::int32_t seconds);
std::string TodayString(std::string_view picture);
std::string NowTimeString(std::string_view picture);

// Pads each number of the text with "0" on the left to the width its picture
// field leaves before the next separator; a text with a character the picture
// lacks, or one that ends before the picture's last separator, comes back
// unchanged.
std::string AlignTextToPicture(std::string_view picture, std::string_view text);
bool DateStringToDMY(std::string_view picture, std::string_view text, std::int32_t& day, std::int32_t& month,
                     std::int32_t& year);
std::int32_t DateStringToSerial(std::string_view picture, std::string_view text);
// A blank text is no time; a text not laid out like the picture fails.
bool TimeStringToHMS(std::string_view picture, std::string_view text, std::int32_t& hour, std::int32_t& minute,
                     std::int32_t& second);
std::int32_t TimeStringToSerialTime(std::string_view picture, std::string_view text);
// Accepted only when formatting the result with the same picture gives the
// text back exactly.
std::int32_t DateStringToSerialChecked(std::string_view picture, std::string_view text);
std::int32_t TimeStringToSerialTimeChecked(std::string_view picture, std::string_view text);

// "yyyy-mm-dd", "dd.mm.yyyy", "yyyymmdd", else free-form.
std::int32_t DateTextToSerial(std::string_view text);
// "hh:mm:ss", "hh:mm", "hhmmss" with any of . - / \ , _ as separator, else free-form.
std::int32_t TimeTextToSerialTime(std::string_view text);
// "date[ time]"; a text without a valid date gives 0.0, a bad time midnight.
TDateTime DateTimeTextToDateTime(std::string_view text);
TDateTime StringToDateTime(std::string_view text);

// A dt that is negative, 0.0 or NaN has no date and shows the fill.
std::string DateTimeToDateString(std::string_view picture, TDateTime dt);
std::string DateTimeToDateStringFill(std::string_view picture, char fill, TDateTime dt);
std::string DateTimeToTimeString(std::string_view picture, TDateTime dt);
std::string TimeToTimeString(std::string_view picture, TDateTime dt);
// No date shows its d, m and y letters as "0": "0000-00-00 00:00:00".
std::string DateTimeToPictureString(std::string_view datePicture, std::string_view timePicture, TDateTime dt);
std::string DateTimeToIsoString(TDateTime dt);

// 1..12 for the Czech month name matching `name` cut or blank-padded to n
// characters (CP1250, case-insensitive); 0 when none matches.
std::int32_t MonthNameToNumber(std::string_view name, std::int32_t n);

}  // namespace kv::DateFunc
