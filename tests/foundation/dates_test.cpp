// Serial dates, TDateTime decoding, time stamps, summer time, DOS dates and the
// DateFunc date arithmetic.

#include <cmath>
#include <ctime>
#include <limits>

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "foundation/DateFunc.h"
#include "foundation/simplestrfunc.h"

namespace {

using namespace kv::simplestrfunc;
namespace df = kv::DateFunc;

// Day, month and year for the case tables.
struct Dmy {
  int d, m, y;
};

// Day number from 1.1.1600 = 0, or -1 for a date that is invalid or out of range.
std::int32_t Day(int d, int m, int y) { return DMYToDayNumber(d, m, y); }

// d.m.y hh:mm:ss.ms as a TDateTime, built without the code under test's
// decoding: whole days since 30.12.1899 plus the fraction.
TDateTime At(int d, int m, int y, int hh = 0, int mi = 0, int ss = 0, int ms = 0) {
  // The hour, minute and second are not range-checked, so callers pass real clock times.
  return ComposeDateTime(Day(d, m, y), ((hh * 3600 + mi * 60 + ss) * 1000) + ms);
}

// Splits the value back into a day number and milliseconds of day, then compares whole numbers, so
// no floating-point comparison is involved.
void ExpectAt(TDateTime dt, int d, int m, int y, int hh, int mi, int ss, int ms = 0) {
  std::int32_t day = 0, msOfDay = 0;
  ASSERT_TRUE(SplitDateTime(dt, day, msOfDay)) << dt;
  std::int32_t dd, mm, yy;
  DayNumberToDMY(day, dd, mm, yy);
  EXPECT_EQ(dd, d);
  EXPECT_EQ(mm, m);
  EXPECT_EQ(yy, y);
  EXPECT_EQ(msOfDay, ((hh * 3600 + mi * 60 + ss) * 1000) + ms);
}

TEST(SerialDate, KnownDayNumbers) {
  struct Case {
    int d, m, y;
    std::int32_t expected;
  };
  // Day 0 is 1.1.1600, and 31.12.3999 = 876581 is the last valid day, so both neighbours give -1.
  // 1900 is not a leap year, so 29.2.1900 is invalid. 1.1.2000 = 146097 is exactly four centuries
  // of days.
  const Case cases[] = {
      {1, 1, 1600, 0},          {31, 1, 1600, 30},        {29, 2, 1600, 59},       {1, 3, 1600, 60},
      {1, 1, 1601, 366},        {1, 1, 1990, 142445},     {30, 12, 1899, 109571},  {31, 12, 3999, 876581},
      {1, 1, 4000, -1},         {31, 12, 1599, -1},       {29, 2, 1900, -1},       {1, 1, 2000, 146097},    {29, 2, 2000, 146156},
      {0, 1, 2000, -1},         {32, 1, 2000, -1},        {1, 0, 2000, -1},        {1, 13, 2000, -1},
      {31, 4, 2024, -1},        {1, 1, -5, -1},
      // A year must not wrap into the two-digit range through its low 16 bits.
      {1, 1, 65536 + 24, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DMYToDayNumber(c.d, c.m, c.y), c.expected) << c.d << "." << c.m << "." << c.y;
  EXPECT_EQ(kMaxDayNumber, Day(31, 12, 3999));
  EXPECT_EQ(kDay1990, Day(1, 1, 1990));
  EXPECT_EQ(kDateTimeEpochDay, Day(30, 12, 1899));
}

TEST(SerialDate, TwoDigitYearsPivotAt1950) {
  // Years 0 to 49 are read as 2000 to 2049 and 50 to 99 as 1950 to 1999. 100 is kept as it is, so
  // only two-digit years are moved.
  EXPECT_EQ(Day(1, 1, 49), Day(1, 1, 2049));
  EXPECT_EQ(Day(1, 1, 0), Day(1, 1, 2000));
  EXPECT_EQ(Day(1, 1, 50), Day(1, 1, 1950));
  EXPECT_EQ(Day(31, 12, 99), Day(31, 12, 1999));
  EXPECT_TRUE(IsValidDMY(29, 2, 24));
  EXPECT_FALSE(IsValidDMY(29, 2, 23));
  EXPECT_EQ(ResolveTwoDigitYear(100), 100);
}

// Walks every day from 1.1.1600 to 31.12.3999 with an independent calendar and
// checks both directions and the weekday.
TEST(SerialDate, EveryDayRoundTripsAgainstReferenceCalendar) {
  auto leap = [](int y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); };
  const int mdays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // wd runs from 0 to 6, and DayNumberWeekday must follow the same cycle. With Saturday as 6,
  // Sunday is 0.
  int d = 1, m = 1, y = 1600, wd = 6;  // 1.1.1600 was a Saturday
  std::int32_t n = 0;
  for (; y < 4000; ++n) {
    ASSERT_EQ(DMYToDayNumber(d, m, y), n) << d << "." << m << "." << y;
    std::int32_t dd, mm, yy;
    DayNumberToDMY(n, dd, mm, yy);
    ASSERT_TRUE(dd == d && mm == m && yy == y) << n << " -> " << dd << "." << mm << "." << yy;
    ASSERT_EQ(DayNumberWeekday(n), wd) << n;
    wd = (wd + 1) % 7;
    const int dim = m == 2 && leap(y) ? 29 : mdays[m - 1];
    if (++d > dim) {
      d = 1;
      if (++m > 12) {
        m = 1;
        ++y;
      }
    }
  }
  // The loop stops at 1.1.4000, so the last n it checked must equal kMaxDayNumber.
  EXPECT_EQ(n - 1, kMaxDayNumber);
}

TEST(SerialDate, NoDateAndWeekdays) {
  std::int32_t d = 9, m = 9, y = 9;
  // No date sets all three outputs to 0, and its weekday is 7.
  DayNumberToDMY(-1, d, m, y);
  EXPECT_EQ(d + m + y, 0);
  EXPECT_EQ(DayNumberWeekday(-1), 7);
  EXPECT_EQ(DayNumberWeekday(0), 6);
  EXPECT_EQ(DMYWeekday(1, 1, 1990), 1);     // Monday
  EXPECT_EQ(DMYWeekday(12, 12, 2026), 6);   // Saturday
  EXPECT_EQ(DMYWeekday(31, 2, 2026), 7);    // no such date
}

TEST(SerialDate, LeapYearsAndMonthLengths) {
  EXPECT_TRUE(IsLeapYearNumber(1600));
  EXPECT_TRUE(IsLeapYearNumber(2000));
  EXPECT_TRUE(IsLeapYearNumber(2024));
  EXPECT_FALSE(IsLeapYearNumber(1900));
  EXPECT_FALSE(IsLeapYearNumber(2023));
  // 4000 and 24000 are out of range, so they are not leap years even though they divide by 400.
  EXPECT_FALSE(IsLeapYearNumber(4000));
  EXPECT_FALSE(IsLeapYearNumber(24000));
  EXPECT_EQ(DaysInMonthOfYear(2, 2024), 29);
  EXPECT_EQ(DaysInMonthOfYear(2, 2100), 28);
  EXPECT_EQ(DaysInMonthOfYear(4, 2024), 30);
  EXPECT_EQ(DaysInMonthOfYear(12, 2024), 31);
  EXPECT_EQ(DaysInMonthOfYear(2, 0), 29);  // year 0 is 2000, like 29.2.0 in IsValidDMY
  EXPECT_EQ(DaysInMonthOfYear(2, 1900), 28);
  EXPECT_EQ(DaysInMonthOfYear(0, 2024), 0);
  EXPECT_EQ(DaysInMonthOfYear(13, 2024), 0);
}

TEST(TimeOfDay, SecondsAndHms) {
  // HmsToSeconds wraps modulo 86400, so 25:00 gives 3600. Minutes and seconds are not limited to
  // 59.
  EXPECT_EQ(HmsToSeconds(0, 0, 0), 0);
  EXPECT_EQ(HmsToSeconds(23, 59, 59), 86399);
  EXPECT_EQ(HmsToSeconds(25, 0, 0), 3600);
  EXPECT_EQ(HmsToSeconds(10, 75, 0), 10 * 3600 + 75 * 60);
  EXPECT_EQ(HmsToSeconds(23, 255, 255), (23 * 3600 + 255 * 60 + 255) % 86400);

  struct Case {
    std::int32_t secs;
    int h, m, s;
  };
  // SecondsToHms clamps: any negative value gives 00:00:00, and 86400 or more gives 23:59:59.
  const Case cases[] = {{0, 0, 0, 0},          {3661, 1, 1, 1},      {86399, 23, 59, 59},
                        {-1, 0, 0, 0},         {-7, 0, 0, 0},        {86400, 23, 59, 59},
                        {200000, 23, 59, 59}};
  for (const auto& c : cases) {
    std::uint8_t h = 99, m = 99, s = 99;
    SecondsToHms(c.secs, h, m, s);
    EXPECT_EQ(h, c.h) << c.secs;
    EXPECT_EQ(m, c.m) << c.secs;
    EXPECT_EQ(s, c.s) << c.secs;
  }
}

TEST(DateTimeValue, DecodesDateAndSeconds) {
  // 0.0 is the empty value: it has no day, yet its seconds are 0, not -1. Values past 3999 or
  // before 1600, NaN and infinity give -1 for both.
  EXPECT_EQ(DayNumberOfDateTime(0.0), -1);
  EXPECT_EQ(SecondsOfDateTime(0.0), 0);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double bad : {nan, 1e300, -1e300, std::numeric_limits<double>::infinity(), 1e7, -120000.0}) {
    EXPECT_EQ(DayNumberOfDateTime(bad), -1) << bad;
    EXPECT_EQ(SecondsOfDateTime(bad), -1) << bad;
  }
  // Day 32874 after the epoch, plus half a day, is 43200 s.
  EXPECT_EQ(DayNumberOfDateTime(32874.5), kDay1990);  // 1.1.1990 12:00
  EXPECT_EQ(SecondsOfDateTime(32874.5), 43200);
  // Before the epoch the fraction is still the time of day.
  EXPECT_EQ(DayNumberOfDateTime(-1.25), kDateTimeEpochDay - 1);
  EXPECT_EQ(SecondsOfDateTime(-1.25), 6 * 3600);
  EXPECT_EQ(DayNumberOfDateTime(At(1, 1, 1600, 13)), 0);
  EXPECT_EQ(DayNumberOfDateTime(At(31, 12, 3999, 23, 59, 59, 999)), kMaxDayNumber);
}

TEST(DateTimeValue, RoundsToTheNearestMillisecondBeforeSplitting) {
  // 10:00 computed by float arithmetic lands just below the exact value.
  const TDateTime ten = 45000.0 + 10.0 / 24.0 - 1e-11;
  EXPECT_EQ(SecondsOfDateTime(ten), 36000);
  // Just below midnight rounds into the next day, not to 23:59:59 of this one.
  EXPECT_EQ(DayNumberOfDateTime(45001.0 - 1e-10), kDateTimeEpochDay + 45001);
  EXPECT_EQ(SecondsOfDateTime(45001.0 - 1e-10), 0);
  // SecondsOfDateTime drops the milliseconds, so 10:00:00.999 still gives 36000.
  EXPECT_EQ(SecondsOfDateTime(At(5, 3, 2024, 10, 0, 0, 999)), 36000);  // ms dropped, not rounded
}

TEST(DateTimeValue, EveryDayComposesAndSplitsBack) {
  for (std::int32_t n = 0; n <= kMaxDayNumber; ++n) {
    // A different time for each day, taken from the day number and reduced modulo kMsPerDay so it
    // is a valid millisecond of day.
    const std::int32_t ms = static_cast<std::int32_t>((static_cast<std::int64_t>(n) * 7919 * 1009) % kMsPerDay);
    std::int32_t day = -2, back = -2;
    ASSERT_TRUE(SplitDateTime(ComposeDateTime(n, ms), day, back)) << n;
    ASSERT_EQ(day, n);
    ASSERT_EQ(back, ms) << n;
  }
}

TEST(DateTimeValue, FromDayNumberAndSeconds) {
  const std::int32_t n = Day(5, 3, 2024);
  // Day 0 and day -1 give the empty value 0.0.
  EXPECT_EQ(DayNumberSecondsToDateTime(0, 100), 0.0);
  EXPECT_EQ(DayNumberSecondsToDateTime(-1, 100), 0.0);
  ExpectAt(DayNumberSecondsToDateTime(n, 36000), 5, 3, 2024, 10, 0, 0);
  // Seconds of -1 mean no time, which gives midnight. 86400 is clamped to 23:59:59, while 86401
  // and above carry into later days, and a negative value borrows from the day before.
  ExpectAt(DayNumberSecondsToDateTime(n, -1), 5, 3, 2024, 0, 0, 0);  // no time
  ExpectAt(DayNumberSecondsToDateTime(n, 86400), 5, 3, 2024, 23, 59, 59);
  ExpectAt(DayNumberSecondsToDateTime(n, 86401), 6, 3, 2024, 0, 0, 1);
  ExpectAt(DayNumberSecondsToDateTime(n, 3 * 86400 + 60), 8, 3, 2024, 0, 1, 0);
  ExpectAt(DayNumberSecondsToDateTime(n, -5), 4, 3, 2024, 23, 59, 55);
  // Results past the last day, or before the first, give 0.0.
  EXPECT_EQ(DayNumberSecondsToDateTime(kMaxDayNumber, 86401), 0.0);
  EXPECT_EQ(DayNumberSecondsToDateTime(1, -86400), 0.0);
  // Dates before the TDateTime epoch keep their time of day.
  ExpectAt(DayNumberSecondsToDateTime(Day(1, 7, 1777), 45296), 1, 7, 1777, 12, 34, 56);
}

TEST(DateTimeShift, OnlyTheDateMovesAndTheClockTimeStays) {
  struct Case {
    std::int64_t secs;
    int d, m, y;
  };
  // These cases pin where the date steps from 10:00:00.250. Adding 1 to 43200 s keeps the day,
  // 43201 to 86400 s moves one day, and 90000 s moves two. Going back, -1 to -86399 s moves one
  // day, and -86400 or -90000 s move two. The clock time is always kept.
  const Case cases[] = {
      {1, 5, 3, 2024},         {3600, 5, 3, 2024},      {43200, 5, 3, 2024},     {43201, 6, 3, 2024},
      {86399, 6, 3, 2024},     {86400, 6, 3, 2024},     {90000, 7, 3, 2024},     {-1, 4, 3, 2024},
      {-3600, 4, 3, 2024},     {-86399, 4, 3, 2024},    {-86400, 3, 3, 2024},    {-90000, 3, 3, 2024},
      // t = s + r exceeds a day for any whole number of days above one.
      {86400 * 365, 6, 3, 2025}, {-86400 * 29, 4, 2, 2024},
  };
  const TDateTime base = At(5, 3, 2024, 10, 0, 0, 250);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secs);
    ExpectAt(IncDateTimeSeconds(c.secs, base), c.d, c.m, c.y, 10, 0, 0, 250);
  }
  // Zero returns the identical value and the empty value stays empty. Results that leave the
  // range, including the int64 maximum, give 0.0.
  EXPECT_EQ(IncDateTimeSeconds(0, base), base);
  EXPECT_EQ(IncDateTimeSeconds(3600, 0.0), 0.0);  // empty stays empty
  EXPECT_EQ(IncDateTimeSeconds(86400, At(31, 12, 3999, 12)), 0.0);
  EXPECT_EQ(IncDateTimeSeconds(-86400, At(2, 1, 1600, 12)), 0.0);  // day 0 has no date-time form
  EXPECT_EQ(IncDateTimeSeconds(std::numeric_limits<std::int64_t>::max(), base), 0.0);
  // The hours, minutes and seconds only move the date: 1 day, 2 h, 3 min and 4 s land two days
  // later, and -11 h one day back.
  ExpectAt(IncDateTimeDHMS(1, 2, 3, 4, base), 7, 3, 2024, 10, 0, 0, 250);
  ExpectAt(IncDateTimeDHMS(0, -11, 0, 0, base), 4, 3, 2024, 10, 0, 0, 250);
  // Across the epoch, where the encoding changes sign.
  ExpectAt(IncDateTimeSeconds(-3600, At(30, 12, 1899, 0, 30)), 29, 12, 1899, 0, 30, 0);
  ExpectAt(IncDateTimeSeconds(50000, At(29, 12, 1899, 23, 30)), 30, 12, 1899, 23, 30, 0);
}

TEST(TimeStamp, WallClockMilliseconds) {
  // With offset 0, the stamp is milliseconds from local midnight of 1.1.1990. Earlier times are
  // negative, and NaN gives kNoStamp.
  EXPECT_EQ(DateTimeToMs1990(0, At(1, 1, 1990)), 0);
  EXPECT_EQ(DateTimeToMs1990(0, At(2, 1, 1990, 0, 0, 1, 500)), 86'401'500);
  EXPECT_EQ(DateTimeToMs1990(0, At(31, 12, 1989, 23, 59, 59, 999)), -1);
  EXPECT_EQ(DateTimeToMs1990(0, std::numeric_limits<double>::quiet_NaN()), kNoStamp);
  ExpectAt(Ms1990ToDateTime(0, 0), 1, 1, 1990, 0, 0, 0);
  ExpectAt(Ms1990ToDateTime(0, 86'401'500), 2, 1, 1990, 0, 0, 1, 500);
  // Negative stamps borrow whole days: never a negative hour.
  ExpectAt(Ms1990ToDateTime(0, -1), 31, 12, 1989, 23, 59, 59, 999);
  ExpectAt(Ms1990ToDateTime(1, -86'400'000), 31, 12, 1989, 0, 0, 0);
  ExpectAt(Ms1990ToDateTime(0, -3'600'500), 31, 12, 1989, 22, 59, 59, 500);
  EXPECT_EQ(Ms1990ToDateTime(0, kNoStamp), 0.0);
  // A stamp past the range gives the empty value instead of wrapping.
  EXPECT_EQ(Ms1990ToDateTime(1, std::numeric_limits<std::int64_t>::max()), 0.0);
}

// The record files' stamps: written with offset 0 ("now") or 1 (a field's
// value), read with offset 1. Offset 1 writes one day less at the same clock
// time, in summer as in winter, and reading with 1..11 is reading with 0.
TEST(TimeStamp, HourOffsetsFollowTheDateShift) {
  // The samples include both 2024 summer-time change days and the last millisecond that can be
  // represented.
  const TDateTime samples[] = {At(15, 1, 2024, 10, 0, 0, 1), At(15, 7, 2024, 10, 0, 0, 999),
                               At(31, 3, 2024, 0, 30),      At(27, 10, 2024, 23, 59, 59),
                               At(26, 10, 2024, 1, 0),      At(31, 12, 3999, 23, 59, 59, 999)};
  constexpr std::int64_t kDayMs = 86'400'000;
  for (TDateTime dt : samples) {
    SCOPED_TRACE(dt);
    const std::int64_t plain = DateTimeToMs1990(0, dt);
    // Writing with any offset from 1 to 11 takes off exactly one day.
    EXPECT_EQ(DateTimeToMs1990(1, dt), plain - kDayMs);
    EXPECT_EQ(DateTimeToMs1990(11, dt), plain - kDayMs);
    EXPECT_EQ(DateTimeToMs1990(-2, dt), plain);  // +2 h (+1 h in summer) keeps the day
    // Reading the plain stamp with offsets 1 to 11 must give back the exact original value.
    for (int offset = 1; offset <= 11; ++offset) EXPECT_EQ(Ms1990ToDateTime(offset, plain), dt) << offset;
    // A field's value written and read back through offset 1 comes back a day early.
    EXPECT_EQ(Ms1990ToDateTime(1, DateTimeToMs1990(1, dt)), Ms1990ToDateTime(0, plain - kDayMs));
  }
  // Read back with 13 h the value moves a day on (t = 2 x 46800 > 86400), with -13 h a day back.
  ExpectAt(Ms1990ToDateTime(-13, DateTimeToMs1990(0, At(15, 1, 2024, 10))), 14, 1, 2024, 10, 0, 0);
  ExpectAt(Ms1990ToDateTime(13, DateTimeToMs1990(0, At(15, 1, 2024, 10))), 16, 1, 2024, 10, 0, 0);
}

TEST(SummerTime, LastSundaysOf2024) {
  struct Case {
    int d, m;
    bool summer;
  };
  // In 2024, summer time runs from the last Sunday of March, 31.3, up to the day before the last
  // Sunday of October, 26.10.
  const Case cases[] = {{1, 1, false},  {30, 3, false}, {31, 3, true},  {1, 4, true},   {30, 9, true},
                        {26, 10, true}, {27, 10, false}, {31, 10, false}, {15, 12, false}};
  for (const auto& c : cases) EXPECT_EQ(IsSummerTimeDay(Day(c.d, c.m, 2024)), c.summer) << c.d << "." << c.m;
  EXPECT_FALSE(IsSummerTimeDay(-1));
  EXPECT_TRUE(IsSummerTime(At(31, 3, 2024, 1)));
  EXPECT_FALSE(IsSummerTime(0.0));
  // 2023: last Sundays 26 March and 29 October.
  EXPECT_FALSE(IsSummerTimeDay(Day(25, 3, 2023)));
  EXPECT_TRUE(IsSummerTimeDay(Day(26, 3, 2023)));
  EXPECT_TRUE(IsSummerTimeDay(Day(28, 10, 2023)));
  EXPECT_FALSE(IsSummerTimeDay(Day(29, 10, 2023)));

  // The bounds give the year, the March Sunday and the day before the October Sunday. A bound that
  // is not asked for stays 0, and no date gives year 0.
  const SummerTimePeriod both = SummerTimeBounds(Day(5, 6, 2024), true, true);
  EXPECT_EQ(both.year, 2024);
  EXPECT_EQ(both.marchSunday, Day(31, 3, 2024));
  EXPECT_EQ(both.dayBeforeOctoberSunday, Day(26, 10, 2024));
  const SummerTimePeriod marchOnly = SummerTimeBounds(Day(5, 6, 2024), true, false);
  EXPECT_EQ(marchOnly.marchSunday, Day(31, 3, 2024));
  EXPECT_EQ(marchOnly.dayBeforeOctoberSunday, 0);
  EXPECT_EQ(df::SummerTimePeriodOfYear(-1, true, true).year, 0);
}

// Packs the DOS format: the date word holds year - 1980 from bit 9, month from bit 5 and the day,
// and the time word holds hour from bit 11, minute from bit 5 and seconds / 2. A seconds value of
// 15 is therefore 30 s.
std::int32_t PackDos(int y, int m, int d, int hh, int mi, int ss2) {
  const auto date = static_cast<std::uint32_t>(((y - 1980) << 9) | (m << 5) | d);
  const auto time = static_cast<std::uint32_t>((hh << 11) | (mi << 5) | ss2);
  return static_cast<std::int32_t>((date << 16) | time);
}

TEST(DosDate, ConvertsAndClampsImpossibleFields) {
  struct Case {
    std::int32_t packed;
    int d, m, y, hh, mi, ss;
  };
  // Expected clamping: a day past the month's end becomes its last day, and hour 31, minute 63 and
  // 62 s become 23:59:59. A bad month becomes 12 in the 1990 case but 1.1 00:00 in the 1983 case.
  // A date word below 512 gives 1.1.1980.
  const Case cases[] = {
      {PackDos(2024, 3, 5, 10, 20, 15), 5, 3, 2024, 10, 20, 30},
      {PackDos(2107, 12, 31, 23, 59, 29), 31, 12, 2107, 23, 59, 58},
      {PackDos(1990, 13, 5, 1, 2, 3), 5, 12, 1990, 1, 2, 6},    // month above 12
      {PackDos(1983, 14, 5, 1, 2, 3), 1, 1, 1983, 0, 0, 0},     // early bad month: 1 January
      {PackDos(1980, 15, 9, 1, 2, 3), 1, 1, 1980, 0, 0, 0},     // date word below 512
      {PackDos(2024, 4, 31, 0, 0, 0), 30, 4, 2024, 0, 0, 0},
      {PackDos(2024, 2, 31, 0, 0, 0), 29, 2, 2024, 0, 0, 0},
      {PackDos(2023, 2, 29, 0, 0, 0), 28, 2, 2023, 0, 0, 0},
      {PackDos(2100, 2, 29, 0, 0, 0), 28, 2, 2100, 0, 0, 0},
      {PackDos(2024, 3, 5, 31, 63, 31), 5, 3, 2024, 23, 59, 59},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.packed);
    ExpectAt(DosDateTimeToDateTime(c.packed), c.d, c.m, c.y, c.hh, c.mi, c.ss);
  }
  // A day of 0 gives the empty value.
  EXPECT_EQ(DosDateTimeToDateTime(PackDos(2024, 3, 0, 10, 0, 0)), 0.0);  // day 0 has no date
}

TEST(DosDate, ValidFileDate) {
  const std::int32_t good = PackDos(2024, 3, 5, 10, 20, 15);
  EXPECT_EQ(ValidFileDate(good), good);
  // ValidFileDate packs the clamped fields back, and a packed value that is already valid comes
  // back unchanged. Day 0 becomes 1.1.1980 00:00.
  EXPECT_EQ(ValidFileDate(PackDos(2024, 4, 31, 24, 60, 30)), PackDos(2024, 4, 30, 23, 59, 29));
  EXPECT_EQ(ValidFileDate(PackDos(2024, 3, 0, 10, 0, 0)), PackDos(1980, 1, 1, 0, 0, 0));
  // The safe conversion goes through that validation, so a day of 0 still gives a date.
  ExpectAt(FileDateToDateTimeSafe(PackDos(2024, 3, 0, 10, 0, 0)), 1, 1, 1980, 0, 0, 0);
  ExpectAt(FileDateToDateTimeSafe(good), 5, 3, 2024, 10, 20, 30);
}

TEST(DateArithmetic, AddYearsKeepsEndOfFebruary) {
  struct Case {
    Dmy from;
    int years;
    Dmy to;
  };
  // The last day of February stays the last day of February in the target year: 29.2.2024 + 1
  // gives 28.2.2025, and 28.2.2023 + 1 gives 29.2.2024.
  const Case cases[] = {
      {{29, 2, 2024}, 1, {28, 2, 2025}},  {{28, 2, 2023}, 1, {29, 2, 2024}}, {{29, 2, 2024}, 4, {29, 2, 2028}},
      {{15, 6, 2024}, -24, {15, 6, 2000}}, {{31, 12, 3998}, 1, {31, 12, 3999}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(df::AddYears(Day(c.from.d, c.from.m, c.from.y), c.years), Day(c.to.d, c.to.m, c.to.y))
        << c.from.d << "." << c.from.m << "." << c.from.y << " + " << c.years;
  const std::int32_t n = Day(5, 3, 2024);
  EXPECT_EQ(df::AddYears(n, 0), n);
  EXPECT_EQ(df::SubtractYears(n, 1), Day(5, 3, 2023));
  // An invalid start gives -1, and so does a result out of range. Neither a result year of 50 nor
  // a count of INT32_MIN may wrap into a valid date.
  EXPECT_EQ(df::AddYears(-1, 1), -1);
  EXPECT_EQ(df::AddYears(Day(31, 12, 3999), 1), -1);
  // Year 50 must not come back as 1950.
  EXPECT_EQ(df::AddYears(Day(1, 1, 1650), -1600), -1);
  EXPECT_EQ(df::SubtractYears(n, INT32_MIN), -1);
}

TEST(DateArithmetic, MonthYearAndLastDay) {
  EXPECT_EQ(df::MonthOfSerialDate(Day(15, 2, 2024)), 2);
  EXPECT_EQ(df::YearOfSerialDate(Day(15, 2, 2024)), 2024);
  EXPECT_EQ(df::LastDayOfMonthSerial(Day(15, 2, 2024)), Day(29, 2, 2024));
  EXPECT_EQ(df::LastDayOfMonthSerial(Day(1, 12, 3999)), kMaxDayNumber);
  EXPECT_EQ(df::LastDayOfMonthSerial(-1), -1);
  // No date gives month 0 and last day -1.
  EXPECT_EQ(df::MonthOfSerialDate(-1), 0);
}

TEST(DateArithmetic, ValidTimeAcceptsSixtyForMinutesAndSeconds) {
  // Minutes and seconds may be 60, but hours run only to 23.
  EXPECT_TRUE(df::ValidTime(0, 0, 0));
  EXPECT_TRUE(df::ValidTime(23, 60, 60));
  EXPECT_FALSE(df::ValidTime(24, 0, 0));
  EXPECT_FALSE(df::ValidTime(0, 61, 0));
  EXPECT_FALSE(df::ValidTime(0, 0, 61));
  EXPECT_FALSE(df::ValidTime(-1, 0, 0));
}

TEST(DateArithmetic, MillisecondsOfDayAndTheClock) {
  EXPECT_EQ(df::TimeToMillisecondsOfDay(At(5, 3, 2024, 10, 20, 30, 40)), (10 * 3600 + 20 * 60 + 30) * 1000 + 40);
  // NaN gives -1.
  EXPECT_EQ(df::TimeToMillisecondsOfDay(std::numeric_limits<double>::quiet_NaN()), -1);
}

// The clock setter sees what SetLocalDateTime would hand the system; this
// machine's clock is never moved by a test.
struct ClockCall {
  // calls and the last arguments are what the recorder saw. answer is returned to
  // SetLocalDateTime, and a nonzero answer is expected to count as refusal.
  int calls = 0;
  std::int64_t seconds = 0;
  std::int32_t nanoseconds = 0;
  std::uint32_t answer = 0;
};
ClockCall gClockCall;
// Installed in place of the system setter. It stores the UTC seconds and nanoseconds it is given
// and returns the chosen answer.
std::uint32_t RecordClock(std::int64_t seconds, std::int32_t nanoseconds) {
  ++gClockCall.calls;
  gClockCall.seconds = seconds;
  gClockCall.nanoseconds = nanoseconds;
  return gClockCall.answer;
}

class SetClock : public ::testing::Test {
 protected:
  void SetUp() override {
    // Saves TZ and sets a POSIX rule, then calls tzset so local-time conversion sees it. The
    // record is reset, and the recorder goes in while the previous setter is kept.
    const char* tz = std::getenv("TZ");
    hadTz_ = tz != nullptr;
    if (hadTz_) oldTz_ = tz;
    // Central European time with its summer time, without the zone database.
    ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    ::tzset();
    gClockCall = ClockCall{};
    previous_ = df::SetClockSetter(&RecordClock);
  }
  void TearDown() override {
    // Restores the setter first, then TZ, calling tzset again so later tests see the old zone.
    df::SetClockSetter(previous_);
    if (hadTz_) ::setenv("TZ", oldTz_.c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }
  df::ClockSetter previous_ = nullptr;
  bool hadTz_ = false;
  std::string oldTz_;
};

TEST_F(SetClock, LocalTimeReachesTheClockInUtc) {
  EXPECT_TRUE(df::SetLocalDateTime(At(15, 1, 2024, 12, 0, 0, 250)));
  // In winter, 12:00 local is UTC+1, so 11:00 UTC. The 250 ms are passed on as nanoseconds.
  EXPECT_EQ(gClockCall.seconds, 1705316400);  // 11:00 UTC
  EXPECT_EQ(gClockCall.nanoseconds, 250'000'000);
  EXPECT_TRUE(df::SetLocalDateTime(At(15, 7, 2024, 12, 0, 0)));
  EXPECT_EQ(gClockCall.seconds, 1721037600);  // 10:00 UTC in summer time
  EXPECT_EQ(gClockCall.nanoseconds, 0);
  EXPECT_EQ(gClockCall.calls, 2);
}

TEST_F(SetClock, ARefusedCallAndAnEmptyValueReportFailure) {
  gClockCall.answer = 1314;
  // A nonzero answer must give false. Empty and NaN values are refused before the setter is
  // called, so calls stays at 1.
  EXPECT_FALSE(df::SetLocalDateTime(At(15, 1, 2024, 12)));
  EXPECT_EQ(gClockCall.calls, 1);
  gClockCall.answer = 0;
  EXPECT_FALSE(df::SetLocalDateTime(0.0));
  EXPECT_FALSE(df::SetLocalDateTime(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_EQ(gClockCall.calls, 1);
}

// The system's own setter, in a child process without the right to set the
// time: it must answer false (and the clock cannot move).
TEST(SetClockUnprivileged, TheSystemRefusesAndTheCallReportsIt) {
  // The privilege drop stays in the child. Exit 0 means the system refused, 1 means the clock was
  // reported as set, and 3 means the right could not be given up.
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::geteuid() == 0) {
      // Leaving root drops every capability, the right to set the time with them.
      if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    }
    ::_exit(df::SetLocalDateTime(NowDateTime()) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot give up the right to set the time here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "an unprivileged process reported the clock as set";
}

TEST(DateArithmetic, TodayIsTheLocalDate) {
  // The clock is read several times, and those reads can straddle a second or midnight. A sample
  // outside the window is retried, up to three times.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    const std::int32_t today = df::TodaySerial();
    const std::int32_t now = df::NowSerialTime();
    const std::int32_t expectedSecs = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    if (now < expectedSecs || now > expectedSecs + 5) continue;  // crossed a second boundary or midnight
    EXPECT_EQ(today, Day(tm.tm_mday, tm.tm_mon + 1, tm.tm_year + 1900));
    const std::int32_t ms = df::NowMillisecondsOfDay();
    // The milliseconds of day must fall in the same second window, with one extra second of slack.
    EXPECT_GE(ms, expectedSecs * 1000);
    EXPECT_LE(ms, (expectedSecs + 6) * 1000);
    return;
  }
  FAIL() << "clock kept jumping";
}

}  // namespace
