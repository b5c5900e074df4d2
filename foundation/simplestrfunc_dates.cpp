// Calendar arithmetic, the TDateTime encoding, time stamps, summer time and DOS
// packed dates.
//
// Invariants:
// - DMYToDayNumber and DayNumberToDMY are exact inverses on 0..kMaxDayNumber.
// - Every conversion from a double goes through SplitDateTime, which rejects NaN
//   and out-of-range values before any float -> integer cast, so no cast can
//   overflow.
// - Time-of-day splits use floor division: a negative count never yields a
//   negative hour, minute or second.

#include <cmath>
#include <ctime>

#include "foundation/simplestrfunc.h"

namespace kv::simplestrfunc {

namespace {

constexpr std::int64_t kMsPerDay64 = kMsPerDay;

// Floor division rounds toward minus infinity, so FloorDiv(-1, 86400) is -1 where plain division
// gives 0. A negative count of seconds or milliseconds therefore lands on the day before.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Takes the sign of b, so FloorMod(-1, 86400) is 86399, the last second of the previous day.
std::int64_t FloorMod(std::int64_t a, std::int64_t b) { return a - FloorDiv(a, b) * b; }

bool InDayRange(std::int64_t dayNumber) { return dayNumber >= 0 && dayNumber <= kMaxDayNumber; }

// Starts at the 31st, which March and October (the only months asked for) both have, and steps
// back to the first Sunday; that takes at most six steps.
std::int32_t LastSundayOfMonth(std::int32_t month, std::int32_t year) {
  std::int32_t n = DMYToDayNumber(31, month, year);
  while (n > 0 && DayNumberWeekday(n) != 0) --n;
  return n;
}

}  // namespace

std::int32_t ResolveTwoDigitYear(std::int32_t year) {
  // Only 0..99 are two-digit years; a large year must not wrap into this range.
  if (year < 0 || year > 99) return year;
  // 49 gives 1949, which is before the pivot and so becomes 2049; 50 gives 1950 and stays.
  const std::int32_t y = 1900 + year;
  return y < kDatePivotYear ? 2000 + year : y;
}

bool IsLeapYearNumber(std::int32_t year) {
  // 2000 passes the test by 400 and is leap; 1900 fails it and is not. Multiples of 4000 are never
  // leap.
  if (year % 4 != 0 || year % 4000 == 0) return false;
  if (year % 100 == 0) return year % 400 == 0;
  return true;
}

std::int32_t DaysInMonthOfYear(std::int32_t month, std::int32_t year) {
  static constexpr std::int32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  // Year 0 is 2000 (leap), not a year divisible by 4000.
  if (month == 2 && IsLeapYearNumber(ResolveTwoDigitYear(year))) return 29;
  return kDays[month - 1];
}

bool IsValidDMY(std::int32_t day, std::int32_t month, std::int32_t year) {
  year = ResolveTwoDigitYear(year);
  if (year < 1600 || year > 3999) return false;
  if (month < 1 || month > 12) return false;
  return day >= 1 && day <= DaysInMonthOfYear(month, year);
}

std::int32_t DMYToDayNumber(std::int32_t day, std::int32_t month, std::int32_t year) {
  year = ResolveTwoDigitYear(year);
  if (!IsValidDMY(day, month, year)) return -1;
  // Jan and Feb 1600 would count from March 1599 (c = -1), so they are numbered directly: 1.1.1600
  // is 0 and 1.2.1600 is 31.
  if (year == 1600 && month <= 2) return month == 1 ? day - 1 : day + 30;
  // Count from March so that the leap day ends the counting year.
  std::int32_t mm, yy;
  if (month <= 2) {
    mm = month + 9;
    yy = year - 1;
  } else {
    mm = month - 3;
    yy = year;
  }
  const std::int32_t c = yy - 1600;
  // Centuries, years inside the century and months since March are summed. For 1.1.1990: mm = 10,
  // yy = 1989, c = 389, so 109572 + 32507 + 306 + 1 + 59 = 142445, which is kDay1990.
  return (c / 100) * 146097 / 4 + (c % 100) * 1461 / 4 + (153 * mm + 2) / 5 + day + 59;
}

void DayNumberToDMY(std::int32_t n, std::int32_t& day, std::int32_t& month, std::int32_t& year) {
  if (n < 0) {
    day = month = year = 0;
    return;
  }
  // Days 0..59 are January and February 1600, which the March-based inverse cannot reach.
  if (n <= 59) {
    year = 1600;
    if (n > 30) {
      month = 2;
      day = n - 30;
    } else {
      month = 1;
      day = n + 1;
    }
    return;
  }
  // Undoes DMYToDayNumber on the March-based count. For 142445: t = 569543, c = 3, q = 32813, y =
  // 389, r = 307, mm = 10. That gives day 1, month 1 and year 1600 + 389 + 1 = 1990.
  const std::int64_t t = (static_cast<std::int64_t>(n) - 59) * 4 - 1;
  const std::int64_t c = t / 146097;
  const std::int64_t q = (t % 146097) / 4;
  const std::int64_t y = c * 100 + (4 * q + 3) / 1461;
  const std::int64_t r = ((4 * q + 3) % 1461 + 4) / 4;
  const std::int64_t mm = (5 * r - 3) / 153;
  day = static_cast<std::int32_t>(((5 * r - 3) % 153 + 5) / 5);
  month = static_cast<std::int32_t>(mm < 10 ? mm + 3 : mm - 9);
  year = static_cast<std::int32_t>(1600 + y + (mm >= 10 ? 1 : 0));
}

std::int32_t DayNumberWeekday(std::int32_t dayNumber) {
  if (dayNumber < 0) return 7;
  // Day 0 (1.1.1600) is a Saturday, so (0 + 6) % 7 = 6.
  return (dayNumber + 6) % 7;
}

std::int32_t DMYWeekday(std::int32_t day, std::int32_t month, std::int32_t year) {
  return DayNumberWeekday(DMYToDayNumber(day, month, year));
}

std::int32_t HmsToSeconds(std::uint8_t hour, std::uint8_t minute, std::uint8_t second) {
  // Minutes and seconds up to 255 can pass 24 hours, so the total is wrapped into the day as well.
  return ((hour % 24) * 3600 + minute * 60 + second) % 86400;
}

void SecondsToHms(std::int32_t seconds, std::uint8_t& hour, std::uint8_t& minute, std::uint8_t& second) {
  if (seconds < 0) {
    hour = minute = second = 0;
    return;
  }
  if (seconds / 3600 >= 24) {
    hour = 23;
    minute = second = 59;
    return;
  }
  hour = static_cast<std::uint8_t>(seconds / 3600);
  minute = static_cast<std::uint8_t>(seconds / 60 % 60);
  second = static_cast<std::uint8_t>(seconds % 60);
}

bool SplitDateTime(TDateTime dt, std::int32_t& dayNumber, std::int32_t& msOfDay) {
  // The bound keeps the millisecond count well inside int64 before the cast.
  if (!(std::fabs(dt) < 4.0e6)) return false;
  const std::int64_t ms = std::llround(dt * static_cast<double>(kMsPerDay));
  // The date is the truncated day count; before the epoch the fraction is
  // still the time of day, counted forward.
  const std::int64_t day = ms / kMsPerDay64 + kDateTimeEpochDay;
  if (!InDayRange(day)) return false;
  dayNumber = static_cast<std::int32_t>(day);
  msOfDay = static_cast<std::int32_t>((ms < 0 ? -ms : ms) % kMsPerDay64);
  return true;
}

TDateTime ComposeDateTime(std::int32_t dayNumber, std::int32_t msOfDay) {
  const double days = static_cast<double>(dayNumber) - kDateTimeEpochDay;
  const double time = static_cast<double>(msOfDay) / static_cast<double>(kMsPerDay);
  // Before the epoch the time is subtracted, so its fraction's absolute value is still the time of
  // day: day 109570 at 06:00 gives -1 - 0.25 = -1.25.
  return days < 0 ? days - time : days + time;
}

TDateTime NowDateTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  localtime_r(&ts.tv_sec, &tm);
  const std::int32_t day = DMYToDayNumber(tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900);
  // A leap second reported as 60 is held at 59, so the milliseconds stay within one day.
  const std::int32_t sec = tm.tm_sec > 59 ? 59 : tm.tm_sec;  // leap second
  const std::int32_t ms = (tm.tm_hour * 3600 + tm.tm_min * 60 + sec) * 1000 +
                          static_cast<std::int32_t>(ts.tv_nsec / 1'000'000);
  return ComposeDateTime(day, ms);
}

std::int32_t DayNumberOfDateTime(TDateTime dt) {
  std::int32_t day, ms;
  // 0.0 would split to the epoch day; it is treated as the empty date-time instead.
  if (dt == 0.0 || !SplitDateTime(dt, day, ms)) return -1;
  return day;
}

std::int32_t SecondsOfDateTime(TDateTime dt) {
  if (dt == 0.0) return 0;
  std::int32_t day, ms;
  if (!SplitDateTime(dt, day, ms)) return -1;
  return ms / 1000;
}

TDateTime DayNumberSecondsToDateTime(std::int32_t dayNumber, std::int32_t seconds) {
  if (dayNumber <= 0) return 0.0;
  std::int64_t day = dayNumber;
  std::int64_t secs = seconds;
  // The two fixed cases come first; any other value outside 0..86400 carries days. For example,
  // 90000 is the next day at 01:00 and -2 is the previous day at 23:59:58.
  if (secs == -1) {
    secs = 0;
  } else if (secs == 86400) {
    secs = 86399;
  } else if (secs < 0 || secs > 86400) {
    day += FloorDiv(secs, 86400);
    secs = FloorMod(secs, 86400);
  }
  // The range is checked after the carry, because borrowing can move day 1 to day 0.
  if (day <= 0 || day > kMaxDayNumber) return 0.0;
  return ComposeDateTime(static_cast<std::int32_t>(day), static_cast<std::int32_t>(secs) * 1000);
}

SummerTimePeriod SummerTimeBounds(std::int32_t dayNumber, bool wantMarch, bool wantOctober) {
  SummerTimePeriod p;
  std::int32_t d, m, y;
  DayNumberToDMY(dayNumber, d, m, y);
  // Only a negative day number decodes to year 0.
  if (y == 0) return p;
  p.year = y;
  if (wantMarch) p.marchSunday = LastSundayOfMonth(3, y);
  if (wantOctober) p.dayBeforeOctoberSunday = LastSundayOfMonth(10, y) - 1;
  return p;
}

bool IsSummerTimeDay(std::int32_t dayNumber) {
  if (dayNumber < 0) return false;
  std::int32_t d, m, y;
  DayNumberToDMY(dayNumber, d, m, y);
  // April to September are always summer; only March and October need the Sunday bounds.
  if (m >= 4 && m <= 9) return true;
  if (m == 3) return dayNumber >= SummerTimeBounds(dayNumber, true, false).marchSunday;
  if (m == 10) return dayNumber <= SummerTimeBounds(dayNumber, false, true).dayBeforeOctoberSunday;
  return false;
}

bool IsSummerTime(TDateTime dt) { return IsSummerTimeDay(DayNumberOfDateTime(dt)); }

std::int32_t TimeOfDayMs() {
  std::int32_t day, ms;
  if (!SplitDateTime(NowDateTime(), day, ms)) return 0;
  return ms;
}

TDateTime IncDateTimeSeconds(std::int64_t seconds, TDateTime dt) {
  // A NaN or out-of-range dt also comes back unchanged from the next check, not as 0.0.
  if (seconds == 0 || dt == 0.0) return dt;
  std::int32_t day, ms;
  if (!SplitDateTime(dt, day, ms)) return dt;
  // Shifts beyond the whole calendar cannot land inside it; bounding them
  // keeps s + r inside int64.
  constexpr std::int64_t kLimit = 1'000'000'000'000LL;
  if (seconds > kLimit || seconds < -kLimit) return 0.0;
  // Only whole days move, and by this rule rather than by the seconds: the
  // record files' stamps were written with it and are read back with it.
  std::int64_t q = 0, r = seconds;
  if (seconds >= 86400 || seconds <= -86400) {
    q = seconds / 86400;
    r = seconds % 86400;
  }
  // Worked number: 100000 s gives q = 1, r = 13600 and t = 113600 > 86400, so the date moves two
  // days. -86400 gives q = -1, r = 0 and t < 0, so it moves two days back.
  std::int64_t t = seconds + r;
  if (t > 86400) {
    ++q;
    t -= 86400;
  }
  if (t < 0) --q;
  const std::int64_t newDay = day + q;
  if (newDay <= 0 || newDay > kMaxDayNumber) return 0.0;
  // The split's milliseconds of day are put back unchanged; only the day changes.
  return ComposeDateTime(static_cast<std::int32_t>(newDay), ms);
}

TDateTime IncDateTimeDHMS(std::int32_t days, std::int32_t hours, std::int32_t minutes, std::int32_t seconds,
                          TDateTime dt) {
  // Widened to int64 first, so days * 86400 cannot overflow 32 bits before IncDateTimeSeconds
  // bounds it.
  const std::int64_t s = static_cast<std::int64_t>(days) * 86400 + static_cast<std::int64_t>(hours) * 3600 +
                         static_cast<std::int64_t>(minutes) * 60 + seconds;
  return IncDateTimeSeconds(s, dt);
}

std::int64_t DateTimeToMs1990(std::int32_t hourOffset, TDateTime dt) {
  if (hourOffset != 0) {
    // Summer time is judged on the unshifted value.
    const std::int64_t h = static_cast<std::int64_t>(hourOffset) + (IsSummerTime(dt) ? 1 : 0);
    dt = IncDateTimeSeconds(-h * 3600, dt);
  }
  std::int32_t day, ms;
  // Only NaN or a shift out of the serial range fails here.
  if (!SplitDateTime(dt, day, ms)) return kNoStamp;
  // 1.1.1990 12:00 gives 0 * 86400000 + 43200000 = 43200000; a date before 1990 gives a negative
  // stamp.
  return (static_cast<std::int64_t>(day) - kDay1990) * kMsPerDay64 + ms;
}

TDateTime Ms1990ToDateTime(std::int32_t hourOffset, std::int64_t stamp) {
  // Floor division makes stamp -1 into 31.12.1989 at 86399999 ms rather than a negative time of
  // day.
  const std::int64_t day = FloorDiv(stamp, kMsPerDay64) + kDay1990;
  if (!InDayRange(day)) return 0.0;
  TDateTime dt = ComposeDateTime(static_cast<std::int32_t>(day), static_cast<std::int32_t>(FloorMod(stamp, kMsPerDay64)));
  if (hourOffset != 0) {
    // Here summer time is judged on the stamp's own day, before the shift.
    const std::int64_t h = static_cast<std::int64_t>(hourOffset) + (IsSummerTimeDay(static_cast<std::int32_t>(day)) ? 1 : 0);
    dt = IncDateTimeSeconds(h * 3600, dt);
  }
  return dt;
}

// ---- DOS packed date-time ----

namespace {

struct DosFields {
  std::int32_t year, month, day, hour, minute, second;
};

// Date word: year since 1980 in bits 9..15, month in bits 5..8, day in bits 0..4. Time word: hour,
// minute and seconds halved. The fields can therefore hold month 15, day 31, hour 31, minute 63
// and second 62.
DosFields UnpackDos(std::int32_t packed) {
  const auto u = static_cast<std::uint32_t>(packed);
  const std::uint32_t date = u >> 16;
  const std::uint32_t time = u & 0xFFFF;
  return {static_cast<std::int32_t>(1980 + (date >> 9)), static_cast<std::int32_t>((date >> 5) & 15),
          static_cast<std::int32_t>(date & 31),          static_cast<std::int32_t>(time >> 11),
          static_cast<std::int32_t>((time >> 5) & 63),   static_cast<std::int32_t>((time & 31) * 2)};
}

bool DosFieldsValid(const DosFields& f) {
  return IsValidDMY(f.day, f.month, f.year) && f.hour <= 23 && f.minute <= 59 && f.second <= 59;
}

TDateTime DosFieldsToDateTime(const DosFields& f) {
  const std::int32_t day = DMYToDayNumber(f.day, f.month, f.year);
  if (day < 0) return 0.0;
  return ComposeDateTime(day, (f.hour * 3600 + f.minute * 60 + f.second) * 1000);
}

}  // namespace

TDateTime DosDateTimeToDateTime(std::int32_t packed) {
  DosFields f = UnpackDos(packed);
  const auto dateWord = static_cast<std::uint32_t>(packed) >> 16;
  // A year field of 0 (date word below 512), or a month above 12 before 1985, keeps only the year:
  // midnight of 1 January.
  if (dateWord < 512 || (f.month > 12 && f.year < 1985)) {
    f.month = f.day = 1;
    f.hour = f.minute = f.second = 0;
    return DosFieldsToDateTime(f);
  }
  if (f.month > 12) f.month = 12;
  if ((f.month == 4 || f.month == 6 || f.month == 9 || f.month == 11) && f.day == 31) f.day = 30;
  // The full leap rule: DOS years reach 2107, and 2100 has no 29 February.
  if (f.month == 2 && f.day > DaysInMonthOfYear(2, f.year)) f.day = DaysInMonthOfYear(2, f.year);
  if (f.hour > 23) f.hour = 23;
  if (f.minute > 59) f.minute = 59;
  if (f.second > 59) f.second = 59;
  return DosFieldsToDateTime(f);  // a day or month field of 0 stays impossible: 0.0
}

std::int32_t ValidFileDate(std::int32_t packed) {
  // A packed value whose fields already form a real date and time is returned bit for bit.
  if (DosFieldsValid(UnpackDos(packed))) return packed;
  std::int32_t day, ms;
  const TDateTime dt = DosDateTimeToDateTime(packed);
  if (dt != 0.0 && SplitDateTime(dt, day, ms)) {
    std::int32_t d, m, y;
    DayNumberToDMY(day, d, m, y);
    const std::int32_t secs = ms / 1000;
    // Repacks the clamped value with seconds halved, so an odd second rounds down to the even one
    // below.
    const std::uint32_t date = static_cast<std::uint32_t>(((y - 1980) << 9) | (m << 5) | d);
    const std::uint32_t time =
        static_cast<std::uint32_t>(((secs / 3600) << 11) | ((secs / 60 % 60) << 5) | (secs % 60 / 2));
    return static_cast<std::int32_t>((date << 16) | time);
  }
  return static_cast<std::int32_t>((0u << 9 | 1u << 5 | 1u) << 16);  // 1.1.1980 00:00
}

// ValidFileDate's result always unpacks to fields that DosFieldsToDateTime accepts.
TDateTime FileDateToDateTimeSafe(std::int32_t packed) { return DosFieldsToDateTime(UnpackDos(ValidFileDate(packed))); }

}  // namespace kv::simplestrfunc
