// Date and time texts: free-form parsers, the English (simplestrfunc) and Czech
// (DateFunc) picture engines, picture parsing and the fixed-format recognisers.

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "foundation/DateFunc.h"
#include "foundation/simplestrfunc.h"

namespace {

using namespace kv::literals;
namespace ss = kv::simplestrfunc;
namespace df = kv::DateFunc;

// Runs the same inputs through two parallel engines, simplestrfunc and DateFunc, and compares each
// result with an expected day number, second count or text. Day and At build the expected values
// with simplestrfunc's own day-number and composition functions, so expectations are in the
// library's units rather than hard-coded serials. Cp converts UTF-8 literals to CP1250 before
// DateFunc reads them or its output is compared with them. Table tests hold their rows in a local
// struct and loop over them, streaming the input into each failure message so the failing row can
// be identified. Where the engines are meant to differ, as in picture parsing and month names,
// each row carries one expected value per engine.
std::int32_t Day(int d, int m, int y) { return ss::DMYToDayNumber(d, m, y); }
// The time of day goes in as milliseconds. For example, 10:20:30 is (36000 + 1200 + 30) * 1000 =
// 37230000, which ComposeDateTime joins to the day number.
ss::TDateTime At(int d, int m, int y, int hh = 0, int mi = 0, int ss = 0) {
  return ss::ComposeDateTime(Day(d, m, y), (hh * 3600 + mi * 60 + ss) * 1000);
}
// Test texts are written in UTF-8; the system's text is CP1250.
std::string Cp(std::string_view utf8) { return kv::Utf8ToCp1250(utf8); }

TEST(FreeFormDate, Table) {
  struct Case {
    const char* text;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"5.3.2024", Day(5, 3, 2024)},    {"2024-03-05", Day(5, 3, 2024)}, {"03/05/2024", Day(3, 5, 2024)},
      {"12/25/2024", Day(25, 12, 2024)}, {"  5.3.2024\t", Day(5, 3, 2024)}, {"5,3:2024", Day(5, 3, 2024)},
      {"5_3\\2024", Day(5, 3, 2024)},    {"5.3.24", Day(5, 3, 2024)},     {"5.3.49", Day(5, 3, 2049)},
      {"5.3.50", Day(5, 3, 1950)},       {"13.13.2024", -1},              {"5. 3. 2024", -1},
      {"5.3", -1},                       {"", -1},                        {"   ", -1},
      {"5.3.2024.1", -1},                {"a.3.2024", -1},                {"5..2024", -1},
      {"31.2.2024", -1},                 {"5.3.99999999999", -1},         {"5.3.-2024", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ss::ParseDateText(c.text), c.expected) << '"' << c.text << '"';
    EXPECT_EQ(df::ParseDateString(c.text), c.expected) << '"' << c.text << '"';
  }
}

// Results are seconds since midnight: 7:30:00 is 7*3600 + 30*60 = 27000. Minutes above 59 are kept
// as they are, so 10:75:00 gives 36000 + 4500. A total past one day is reduced by a day, so
// 25:00:00 gives 90000 - 86400 = 3600. Two fields, an empty field, a trailing letter or a space
// before a separator are refused.
TEST(FreeFormTime, Table) {
  struct Case {
    const char* text;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"7.30.00", 27000},  {"7-30-00", 27000},   {" 7:30:05 ", 27005}, {"10:75:00", 10 * 3600 + 75 * 60},
      {"25:00:00", 3600},  {"0:0:0", 0},         {"7:30", -1},         {"", -1},
      {"7::5", -1},        {"7:30:5x", -1},      {"7 :30:5", -1},
      // Time fields are bytes: a larger one must be refused, not wrapped to 44.
      {"10:300:00", -1},   {"256:0:0", -1},      {"0:0:4294967340", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ss::ParseTimeText(c.text), c.expected) << '"' << c.text << '"';
    EXPECT_EQ(df::ParseTimeString(c.text), c.expected) << '"' << c.text << '"';
  }
}

// 5 March 2024 was a Tuesday.
TEST(DatePictureFormat, EnglishAndCzechTable) {
  // Each picture is formatted for the same day by both engines. The english text is compared as
  // written and the czech text after conversion to CP1250.
  struct Case {
    const char* picture;
    const char* english;
    const char* czech;  // UTF-8
  };
  // The rows show the picture rules. A lower-case run pads numbers with zeros and an upper-case
  // run pads with spaces, so DD gives " 5". A name is cut or space-padded to the length of its
  // run, so nnn gives three letters and nnnnnnnnn pads to nine. yyyyy widens the four-digit year
  // to five places. Upper-case N or W writes the name in capitals, with diacritics kept in Czech.
  const Case cases[] = {
      {"dd.mm.yyyy", "05.03.2024", "05.03.2024"},
      {"DD.MM.YY", " 5. 3.24", " 5. 3.24"},
      {"d/m/yy", "5/3/24", "5/3/24"},
      {"yyyymmdd", "20240305", "20240305"},
      {"yyyyy", "02024", "02024"},
      {"YYYYY", " 2024", " 2024"},
      {"nnn", "Mar", "Bře"},
      {"NNN", "MAR", "BŘE"},
      {"nnnnnnnnn", "March    ", "Březen   "},
      {"NNNNNN", "MARCH ", "BŘEZEN"},
      {"wwwwwwwww", "Tuesday  ", "Úterý    "},
      {"WWW, dd. nnnnn", "TUE, 05. March", "ÚTE, 05. Březe"},
      // Only the first run of a letter is a field.
      {"dd.mm.yyyy dd", "05.03.2024 dd", "05.03.2024 dd"},
      // The field is found by its lower-case letter; each position keeps its own case.
      {"Dd.mm", " 5.03", " 5.03"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ss::FormatDatePicture(c.picture, Day(5, 3, 2024), ' '), c.english) << c.picture;
    EXPECT_EQ(df::SerialDateToString(c.picture, Day(5, 3, 2024), ' '), Cp(c.czech)) << c.picture;
  }
  // Names whose length equals the run are written whole, and shorter ones such as an eight-run
  // Sunday are padded with spaces.
  EXPECT_EQ(df::SerialDateToString("NNNN dd", Day(1, 9, 2024), ' '), Cp("ZÁŘÍ 01"));
  EXPECT_EQ(df::SerialDateToString("nnnnnnnn", Day(1, 7, 2024), ' '), Cp("Červenec"));
  EXPECT_EQ(ss::FormatDatePicture("wwwwwwww", Day(1, 9, 2024), ' '), "Sunday  ");
}

// Day numbers outside 1..kMaxDayNumber (here -1, 0 and one past the maximum) fill every field with
// the fill character. Literal characters of the picture are still copied.
TEST(DatePictureFormat, NoDateShowsTheFill) {
  for (std::int32_t n : {-1, 0, kv::simplestrfunc::kMaxDayNumber + 1}) {
    EXPECT_EQ(ss::FormatDatePicture("dd.mm.yyyy", n, ' '), "  .  .    ") << n;
    EXPECT_EQ(df::SerialDateToString("DD/MM/YYYY", n, '_'), "__/__/____") << n;
    EXPECT_EQ(ss::FormatDatePicture("www nnn", n, '*'), "*** ***") << n;
  }
}

// The DMY forms take the parts directly. A two-digit year 24 is written as 2024 under yyyy, and
// the DateFunc form still works out the weekday, cut to its four-letter run.
TEST(DatePictureFormat, DayMonthYearForms) {
  EXPECT_EQ(ss::FormatDatePictureDMY("dd.mm.yyyy", 5, 3, 24), "05.03.2024");
  EXPECT_EQ(df::DMYToDateString("dd.mm.yyyy wwww", 5, 3, 24), Cp("05.03.2024 Úter"));
  // Out-of-range month and weekday names are blank.
  EXPECT_EQ(ss::FormatDatePictureDMY("nnn|www|mm", 5, 13, 2024), "   |   |13");
}

// Seconds are split into fields, so 3661 = 3600 + 60 + 1 gives 010101. Both 86399 and 86400 are
// shown as 23:59:59, and -1 leaves only the fill. te selects a 12-hour clock. Second 0 shows as 12
// am and 43200 as 12 pm. 46800 + 300 is 13:05, shown as 01:05 pm.
TEST(TimePictureFormat, Table) {
  struct Case {
    const char* picture;
    std::int32_t seconds;
    const char* expected;
  };
  const Case cases[] = {
      {"hh:mm:ss", 27005, "07:30:05"},   {"HH:MM", 27005, " 7:30"},       {"hhmmss", 3661, "010101"},
      {"hh:mm:ss", 86399, "23:59:59"},   {"hh:mm:ss", 86400, "23:59:59"}, {"hh:mm:ss", -1, "  :  :  "},
      {"hh:mm te", 0, "12:00 am"},       {"hh:mm te", 43200, "12:00 pm"}, {"hh:mm te", 46800 + 300, "01:05 pm"},
      {"hh:mm te", 11 * 3600, "11:00 am"},
      // Digits beyond the run are cut on the left.
      {"h:mm", 36000, "0:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ss::FormatTimePicture(c.picture, c.seconds), c.expected) << c.picture << " " << c.seconds;
    EXPECT_EQ(df::SerialTimeToString(c.picture, c.seconds), c.expected) << c.picture << " " << c.seconds;
  }
}

// The English parser needs each field to fill its run, with leading spaces accepted as padding, so
// "1.2.2024" is refused. The Czech parser aligns the text to the picture first and accepts it.
// With no year field the year is 0, read as 2000. A missing month, a blank or non-numeric day, or
// an impossible date is refused. A name field with no day field gives the 1st. Each engine reads
// only its own language's names, in upper or lower case.
TEST(DatePictureParse, EnglishNeedsAnExactLayoutCzechAligns) {
  struct Case {
    const char* picture;
    const char* text;  // UTF-8
    std::int32_t english;
    std::int32_t czech;
  };
  const Case cases[] = {
      {"dd.mm.yyyy", "05.03.2024", Day(5, 3, 2024), Day(5, 3, 2024)},
      {"dd.mm.yyyy", "1.2.2024", -1, Day(1, 2, 2024)},
      {"dd.mm.yyyy", " 5. 3.2024", Day(5, 3, 2024), Day(5, 3, 2024)},
      {"yyyy-mm-dd", "2024-03-05", Day(5, 3, 2024), Day(5, 3, 2024)},
      {"dd.mm.yy", "05.03.24", Day(5, 3, 2024), Day(5, 3, 2024)},
      {"dd.mm", "05.03", Day(5, 3, 2000), Day(5, 3, 2000)},  // no year: 0, read as 2000
      {"yyyy", "2024", -1, -1},                             // no month
      {"dd.mm.yyyy", "  .03.2024", -1, -1},                  // blank day
      {"dd.mm.yyyy", "ab.03.2024", -1, -1},
      {"dd.mm.yyyy", "30.02.2024", -1, -1},
      {"nnn yyyy", "MAR 2024", Day(1, 3, 2024), -1},
      {"nnn yyyy", "úno 2024", -1, Day(1, 2, 2024)},
      {"dd nnnnnnnn yyyy", "05 Září     2024", -1, Day(5, 9, 2024)},
      {"dd nnnnnnnn yyyy", "05 december 2024", Day(5, 12, 2024), -1},
      {"nnn yyyy", "xyz 2024", -1, -1},
      {"nnn yyyy", "    2024", -1, -1},
  };
  for (const auto& c : cases) {
    // The English rows are plain ASCII, which CP1250 leaves unchanged, so both engines can be
    // given the converted text.
    const std::string text = Cp(c.text);
    EXPECT_EQ(ss::ParseDatePicture(c.picture, text), c.english) << c.picture << " <- " << c.text;
    EXPECT_EQ(df::DateStringToSerial(c.picture, text), c.czech) << c.picture << " <- " << c.text;
  }
  // The DMY form reports parts instead of a day number, and the two-digit year comes back as 24.
  // The packed check is therefore 5*10000 + 3*100 + 24 = 50324.
  std::int32_t d = 0, m = 0, y = 0;
  EXPECT_TRUE(ss::ParseDatePictureDMY("dd.mm.yy", "05.03.24", d, m, y));
  EXPECT_EQ(d * 10000 + m * 100 + y, 50324);
  // The Czech DMY form accepts the unpadded text and reports the four-digit year.
  EXPECT_TRUE(df::DateStringToDMY("dd.mm.yyyy", "5.3.2024", d, m, y));
  EXPECT_EQ(y, 2024);
}

// Every valid day number is formatted and parsed again by each engine. ASSERT stops at the first
// day that fails, so one fault does not repeat for the rest of the range.
TEST(DatePictureParse, EveryDayRoundTripsThroughBothEngines) {
  for (std::int32_t n = 1; n <= ss::kMaxDayNumber; n += 1) {
    const std::string czech = df::SerialDateToString("dd.mm.yyyy", n, ' ');
    ASSERT_EQ(df::DateStringToSerialChecked("dd.mm.yyyy", czech), n) << czech;
    const std::string english = ss::FormatDatePicture("yyyy-mm-dd", n, ' ');
    ASSERT_EQ(ss::ParseDatePicture("yyyy-mm-dd", english), n) << english;
  }
  // Month names in both languages come back through the name field.
  for (int m = 1; m <= 12; ++m) {
    // The runs fit the longest name of each language, nine letters in English and eight in Czech.
    // Each capitalised name must read back as the 1st of the same month.
    const std::int32_t n = Day(1, m, 2024);
    EXPECT_EQ(ss::ParseDatePicture("NNNNNNNNN yyyy", ss::FormatDatePicture("NNNNNNNNN yyyy", n, ' ')), n) << m;
    EXPECT_EQ(df::DateStringToSerial("NNNNNNNN yyyy", df::SerialDateToString("NNNNNNNN yyyy", n, ' ')), n) << m;
  }
}

// Only DateFunc is tested here. Fields may be shorter than their run, as in "7:30:5". Minutes
// above 59 carry into the hour, so 10:60 gives 11*3600 = 39600, but hour 24 is refused. With te,
// am and pm are read in either case. 12 am is hour 0 (12:15 am gives 900) and 12 pm stays 12
// (44100). pm adds 12 to hours 1 to 11, so 07:30 pm gives 70200. Hours above 12 or any other word
// are refused.
TEST(TimePictureParse, Table) {
  struct Case {
    const char* picture;
    const char* text;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"hh:mm:ss", "07:30:05", 27005},   {"hh:mm:ss", "7:30:5", 27005},     {"hh:mm", "10:60", 39600},
      {"hh:mm", "24:00", -1},            {"hh:mm:ss", "ab:cd:ef", -1},
      {"hh:mm te", "07:30 pm", 70200},   {"hh:mm te", "07:30 PM", 70200},   {"hh:mm te", "12:15 am", 900},
      {"hh:mm te", "12:15 pm", 44100},   {"hh:mm te", "07:30 am", 27000},   {"hh:mm te", "13:00 pm", -1},
      {"hh:mm te", "13:00 am", -1},      {"hh:mm te", "07:30 xm", -1},      {"hh:mm te", "07:30 px", -1},
      {"hh", "7", 25200},
      // A blank text or one that is not laid out like the picture is not midnight.
      {"hh:mm", "", -1},                 {"hh:mm", "   ", -1},              {"hh:mm", "7:3x", -1},
      // A text that ends before the picture's separators must not spread its
      // last number over the fields left: "7:30" is not 07:00:30.
      {"hh:mm:ss", "7:30", -1},          {"hh:mm", "7", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(df::TimeStringToSerialTime(c.picture, c.text), c.expected) << c.picture << " <- " << c.text;
  // TimeStringToHMS returns the 24-hour parts: 01:02 pm gives 13, 2 and 0, packed as 130200.
  std::int32_t h = 0, m = 0, s = 0;
  EXPECT_TRUE(df::TimeStringToHMS("hh:mm te", "01:02 pm", h, m, s));
  EXPECT_EQ(h * 10000 + m * 100 + s, 130200);
}

// The Checked forms accept only text exactly as the picture would write the value. Missing zero
// padding, an all-zero date and a second of 60 are therefore refused.
TEST(StrictParse, OnlyTheExactFormattedTextIsAccepted) {
  EXPECT_EQ(df::DateStringToSerialChecked("dd.mm.yyyy", "05.03.2024"), Day(5, 3, 2024));
  EXPECT_EQ(df::DateStringToSerialChecked("dd.mm.yyyy", "1.2.2024"), -1);
  EXPECT_EQ(df::DateStringToSerialChecked("dd.mm.yyyy", "00.00.0000"), -1);
  EXPECT_EQ(df::TimeStringToSerialTimeChecked("hh:mm", "07:30"), 27000);
  EXPECT_EQ(df::TimeStringToSerialTimeChecked("hh:mm", "7:30"), -1);
  EXPECT_EQ(df::TimeStringToSerialTimeChecked("hh:mm:ss", "10:59:60"), -1);
}

// DateTextToSerial accepts the fixed layouts in these rows: ISO year first with or without zero
// padding, dotted day first, eight digits year first, and slashed month first. An all-zero date,
// empty text or anything else gives -1.
TEST(Recognisers, DateText) {
  struct Case {
    const char* text;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"2024-03-05", Day(5, 3, 2024)}, {"05.03.2024", Day(5, 3, 2024)}, {"20240305", Day(5, 3, 2024)},
      {"5.3.2024", Day(5, 3, 2024)},   {"2024-3-5", Day(5, 3, 2024)},   {"12/25/2024", Day(25, 12, 2024)},
      {"garbage", -1},                 {"00.00.0000", -1},             {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(df::DateTextToSerial(c.text), c.expected) << c.text;
}

// Six digits are read as hhmmss, and three fields may use : or . without padding. A two-field text
// is accepted only in the padded dash form, so "7.30" is refused.
TEST(Recognisers, TimeText) {
  struct Case {
    const char* text;
    std::int32_t expected;
  };
  const Case cases[] = {
      {"07-30", 27000}, {"073000", 27000}, {"07:30:05", 27005}, {"07.30.05", 27005},
      {"7:30:5", 27005}, {"7.30", -1},     {"xx", -1},          {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(df::TimeTextToSerialTime(c.text), c.expected) << c.text;
}

// A date followed by a time is combined into one TDateTime, and outer spaces and repeated inner
// spaces are skipped. A bad time part is dropped and the date is kept. A bad date, or empty text,
// gives 0.0 whatever follows.
TEST(Recognisers, StringToDateTime) {
  EXPECT_EQ(df::StringToDateTime("2024-03-05 10:20:30"), At(5, 3, 2024, 10, 20, 30));
  EXPECT_EQ(df::StringToDateTime(" 05.03.2024  07:30 "), At(5, 3, 2024, 7, 30));
  EXPECT_EQ(df::StringToDateTime("05.03.2024"), At(5, 3, 2024));
  EXPECT_EQ(df::StringToDateTime("2024-03-05 xx"), At(5, 3, 2024));
  EXPECT_EQ(df::StringToDateTime("xx 10:00"), 0.0);
  EXPECT_EQ(df::StringToDateTime(""), 0.0);
  EXPECT_EQ(df::DateTimeTextToDateTime("20240305 073000"), At(5, 3, 2024, 7, 30));
}

// In ISO and picture output 0.0 is written as zeros. The date and time string forms treat 0.0,
// negatives and NaN as no value and show the fill. An empty date or time picture leaves out that
// half along with the space between the halves.
TEST(DateTimeText, FromDateTimeValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const ss::TDateTime dt = At(5, 3, 2024, 10, 20, 30);
  EXPECT_EQ(df::DateTimeToIsoString(0.0), "0000-00-00 00:00:00");
  EXPECT_EQ(df::DateTimeToIsoString(dt), "2024-03-05 10:20:30");
  EXPECT_EQ(df::DateTimeToIsoString(df::StringToDateTime(df::DateTimeToIsoString(dt))), "2024-03-05 10:20:30");
  EXPECT_EQ(df::DateTimeToPictureString("dd.mm.yyyy", "", dt), "05.03.2024");
  EXPECT_EQ(df::DateTimeToPictureString("", "hh:mm", dt), "10:20");
  EXPECT_EQ(df::DateTimeToPictureString("", "", dt), "");
  EXPECT_EQ(df::DateTimeToPictureString("dd.mm.yyyy", "hh:mm", 0.0), "00.00.0000 00:00");
  EXPECT_EQ(df::DateTimeToDateString("dd.mm.yyyy", dt), "05.03.2024");
  for (double none : {0.0, -5.0, nan}) {
    EXPECT_EQ(df::DateTimeToDateString("dd.mm.yyyy", none), "  .  .    ") << none;
    EXPECT_EQ(df::DateTimeToDateStringFill("dd.mm.yyyy", '-', none), "--.--.----") << none;
  }
  EXPECT_EQ(df::DateTimeToTimeString("hh:mm:ss", dt), "10:20:30");
  // A fraction alone is a time of day: 0.25 * 86400 = 21600 seconds, which is 06:00.
  EXPECT_EQ(df::TimeToTimeString("hh:mm", 0.25), "06:00");
  EXPECT_EQ(df::DateTimeToTimeString("hh:mm:ss", nan), "  :  :  ");
}

// Each numeric field is left-padded with zeros to its run, so a year of 24 becomes 0024. A field
// longer than its run, such as 123, is kept whole, and an empty trailing field becomes zeros. Text
// whose separators differ from the picture's, or which has fewer fields, is returned untouched.
// Text with no separators is padded as a whole, so 2024035 becomes eight digits.
TEST(DateTimeText, AlignTextToPicture) {
  struct Case {
    const char* picture;
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"dd.mm.yyyy", "1.2.2024", "01.02.2024"}, {"dd.mm.yyyy", "1.2.24", "01.02.0024"},
      {"dd.mm.yyyy", " 1. 2.2024", "01.02.2024"}, {"hh:mm", "123:4", "123:04"},
      {"dd.mm.yyyy", "1-2-2024", "1-2-2024"},    {"hh:mm:ss", "7:5", "7:5"},
      {"yyyymmdd", "2024035", "02024035"},       {"hh:mm", "7:", "07:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(df::AlignTextToPicture(c.picture, c.text), c.expected) << c.text;
}

// n is a count of CP1250 bytes, and each engine matches that many leading bytes against its own
// names, ignoring case. A count beyond the text still matches, as with Září and 10. Zero, no
// match, or a text longer than every name gives 0. Where the prefix fits several months, the
// earlier month is returned: Čer gives 6 and Ma gives 3.
TEST(DateTimeText, MonthNames) {
  struct Case {
    const char* name;  // UTF-8
    std::int32_t n, czech, english;
  };
  const Case cases[] = {
      {"ÚNOR", 4, 2, 0},        {"únor", 4, 2, 0},   {"Čer", 3, 6, 0},   {"Červenec", 8, 7, 0},
      {"Září", 10, 9, 0},       {"JAN", 3, 0, 1},    {"december", 8, 0, 12}, {"Ma", 2, 0, 3},
      {"Leden", 0, 0, 0},       {"xx", 2, 0, 0},     {"Lednová", 7, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(df::MonthNameToNumber(Cp(c.name), c.n), c.czech) << c.name;
    EXPECT_EQ(ss::MonthNameToNumber(Cp(c.name), c.n), c.english) << c.name;
  }
}

// DateFunc cuts its result to 255 bytes, while simplestrfunc keeps the full picture length.
// Today's text must parse back to TodaySerial.
TEST(DateTimeText, CzechTextsAreCutTo255Bytes) {
  const std::string picture = "hh:mm " + std::string(300, '.');
  EXPECT_EQ(df::SerialTimeToString(picture, 27000).size(), 255u);
  EXPECT_EQ(ss::FormatTimePicture(picture, 27000).size(), picture.size());
  EXPECT_EQ(df::TodayString("dd.mm.yyyy").size(), 10u);
  EXPECT_EQ(df::DateStringToSerial("dd.mm.yyyy", df::TodayString("dd.mm.yyyy")), df::TodaySerial());
}

}  // namespace
