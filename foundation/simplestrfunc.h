// simplestrfunc: unbounded CP1250 string, number-text, date and file-name routines.
//
// Twin of StrFunc (strings capped at 255 bytes) and DateFunc (Czech pictures):
// a routine that behaves the same in both is written once here and the twin
// names it with a using-declaration; only the stated differences are coded twice.
// Parsing routines return a success flag or -1; they never throw.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/cp1250.h"

namespace kv::simplestrfunc {

// ==== Serial dates and time stamps ====
//
// Serial date: signed 32-bit day number, day 0 = 1 January 1600 (a Saturday),
// last valid day kMaxDayNumber = 31 December 3999; -1 means no date. Leap years:
// divisible by 4, not by 4000, and centuries only when divisible by 400.
// Years 0..99 entering a routine are two-digit years: 19yy, or 20yy when 19yy
// would fall before kDatePivotYear.
// Time of day: seconds since midnight 0..86399, -1 means no time.
// TDateTime: days since 30 December 1899 with the time of day as fraction; 0.0
// is the empty date-time. A value before the epoch keeps its date in the integer
// part and its time of day in the absolute fraction (-1.25 = 29.12.1899 06:00),
// so every day from 1600 to 3999 has a value. Decoding rounds to the nearest
// millisecond first; NaN and values outside 1600..3999 decode to -1.
// Time stamp: signed 64-bit milliseconds since 1 January 1990 00:00:00.000 on
// the local wall clock; kNoStamp marks a date-time that has no stamp.

using TDateTime = double;

inline constexpr std::int32_t kMaxDayNumber = 876581;  // 31.12.3999
inline constexpr std::int32_t kDay1990 = 142445;       // 1.1.1990
inline constexpr std::int32_t kDateTimeEpochDay = 109571;  // 30.12.1899, TDateTime 0
inline constexpr std::int32_t kDatePivotYear = 1950;
inline constexpr std::int64_t kNoStamp = INT64_MIN;
inline constexpr std::int32_t kMsPerDay = 86'400'000;

// Year of a summer-time period with the day number of the last Sunday of March
// and of the day before the last Sunday of October; fields not asked for are 0.
struct SummerTimePeriod {
  std::int32_t year = 0;
  std::int32_t marchSunday = 0;
  std::int32_t dayBeforeOctoberSunday = 0;
};

// Two-digit year -> full year; every other year unchanged.
std::int32_t ResolveTwoDigitYear(std::int32_t year);

std::int32_t DMYToDayNumber(std::int32_t day, std::int32_t month, std::int32_t year);
void DayNumberToDMY(std::int32_t dayNumber, std::int32_t& day, std::int32_t& month, std::int32_t& year);
bool IsValidDMY(std::int32_t day, std::int32_t month, std::int32_t year);
std::int32_t DaysInMonthOfYear(std::int32_t month, std::int32_t year);
bool IsLeapYearNumber(std::int32_t year);
// 0 = Sunday .. 6 = Saturday; 7 for no date.
std::int32_t DayNumberWeekday(std::int32_t dayNumber);
std::int32_t DMYWeekday(std::int32_t day, std::int32_t month, std::int32_t year);

// ((hour mod 24) * 3600 + minute * 60 + second) mod 86400.
std::int32_t HmsToSeconds(std::uint8_t hour, std::uint8_t minute, std::uint8_t second);
// No time (negative) gives 0:0:0; 24 hours or more give 23:59:59.
void SecondsToHms(std::int32_t seconds, std::uint8_t& hour, std::uint8_t& minute, std::uint8_t& second);

// The platform encoding: a day number and milliseconds of day <-> TDateTime.
// SplitDateTime fails for NaN and values outside the serial-date range.
bool SplitDateTime(TDateTime dt, std::int32_t& dayNumber, std::int32_t& msOfDay);
TDateTime ComposeDateTime(std::int32_t dayNumber, std::int32_t msOfDay);
TDateTime NowDateTime();

// 0.0, NaN and out-of-range values give -1.
std::int32_t DayNumberOfDateTime(TDateTime dt);
// Seconds of day, milliseconds dropped; 0.0 gives 0, NaN or out of range -1.
std::int32_t SecondsOfDateTime(TDateTime dt);
// Day number <= 0 (or beyond 3999) gives 0.0. Seconds beyond a day carry whole
// days, negative seconds borrow them; -1 (no time) is midnight; exactly 86400
// is 23:59:59.
TDateTime DayNumberSecondsToDateTime(std::int32_t dayNumber, std::int32_t seconds);
SummerTimePeriod SummerTimeBounds(std::int32_t dayNumber, bool wantMarch, bool wantOctober);

// Milliseconds since midnight of the current local time.
std::int32_t TimeOfDayMs();
// Moves only the date; the time of day (milliseconds too) stays. s = 0 keeps
// the value. With q, r = s div, rem 86400 (toward zero) when |s| >= 86400,
// else q = 0, r = s, and t = s + r: t > 86400 adds a day to q (and takes
// 86400 from t), then t < 0 takes one. So 1..43200 s keep the day,
// 43201..86399 s move one day on, -1..-86399 s one day back. 0.0 stays empty;
// a day outside 1..kMaxDayNumber gives 0.0.
TDateTime IncDateTimeSeconds(std::int64_t seconds, TDateTime dt);
TDateTime IncDateTimeDHMS(std::int32_t days, std::int32_t hours, std::int32_t minutes, std::int32_t seconds,
                          TDateTime dt);
// European summer time in whole days: the last Sunday of March up to the day
// before the last Sunday of October.
bool IsSummerTimeDay(std::int32_t dayNumber);
bool IsSummerTime(TDateTime dt);
// Stamps are the local wall clock. An hour offset h other than 0 (plus 1 in
// summer time) first shifts the value by -h hours (writing) or +h hours
// (reading) through IncDateTimeSeconds: offset 1 writes a stamp exactly one
// day less than offset 0, and reads a stamp as offset 0 does. Stamps in the
// record files carry this, so it stays. A date-time without a day gives
// kNoStamp; a stamp outside the serial-date range gives 0.0; a stamp before
// 1990 borrows whole days (never a negative hour).
std::int64_t DateTimeToMs1990(std::int32_t hourOffset, TDateTime dt);
TDateTime Ms1990ToDateTime(std::int32_t hourOffset, std::int64_t stamp);

// DOS packed date-time (date in the high word, time in the low word), as
// found in ZIP entries and file dates. Impossible fields are clamped; a day
// field of 0 gives 0.0.
TDateTime DosDateTimeToDateTime(std::int32_t packed);
std::int32_t ValidFileDate(std::int32_t packed);
TDateTime FileDateToDateTimeSafe(std::int32_t packed);

// ==== end serial dates ====

// ==== Date and time texts and pictures ====
//
// Pictures: in a date picture m = month number, n = month name, d = day,
// y = year, w = weekday name; in a time picture h, m, s, and (lower case only)
// t = a/p marker, e = the letter after it. Letters are found case-insensitively;
// a blank in a number field shows as "0" under a lower-case letter and stays
// blank under an upper-case one. "/" becomes kDateSeparator, ":" kTimeSeparator.
// Parsers never throw: bad text gives -1 or false.

inline constexpr char kDateSeparator = '/';
inline constexpr char kTimeSeparator = ':';
inline constexpr bool kUpperCaseTimeMarker = false;
// A picture without a month or year field parses as month 0 (invalid) and
// year 0 (read as 2000).
inline constexpr std::int32_t kDefaultPictureMonth = 0;
inline constexpr std::int32_t kDefaultPictureYear = 0;

// Free-form "d.m.y" texts with any of , - . / : \ _ as separators; a year
// first (2024-03-05) and a month after a day above 12 (12/25/2024) are swapped.
std::int32_t ParseDateText(std::string_view text);
// Free-form "h:m:s"; minutes and seconds have no range test, but a part that
// does not fit a byte is rejected.
std::int32_t ParseTimeText(std::string_view text);

std::string FormatDatePictureDMY(std::string_view picture, std::int32_t day, std::int32_t month, std::int32_t year);
// Day number <= 0: every date letter becomes `fill`.
std::string FormatDatePicture(std::string_view picture, std::int32_t dayNumber, char fill);
// Seconds -1: the h, m and s letters become blanks.
std::string FormatTimePicture(std::string_view picture, std::int32_t seconds);
// The text must match the picture character for character.
bool ParseDatePictureDMY(std::string_view picture, std::string_view text, std::int32_t& day, std::int32_t& month,
                         std::int32_t& year);
std::int32_t ParseDatePicture(std::string_view picture, std::string_view text);
// 1..12 for the English month name matching `name` cut or blank-padded to n
// characters (case-insensitive); 0 when none matches.
std::int32_t MonthNameToNumber(std::string_view name, std::int32_t n);

// The picture engine, shared with DateFunc's Czech names.
namespace datepicture {

struct NameTables {
  std::string_view months[12];
  std::string_view weekdays[7];  // Sunday first
};
extern const NameTables kEnglishNames;

std::string FormatDMY(const NameTables& names, std::string_view picture, std::int32_t day, std::int32_t month,
                      std::int32_t year);
std::string FormatDayNumber(const NameTables& names, std::string_view picture, std::int32_t dayNumber, char fill);
std::string FormatTime(std::string_view picture, std::int32_t seconds);
bool ParseDMY(const NameTables& names, std::string_view picture, std::string_view text, std::int32_t& day,
              std::int32_t& month, std::int32_t& year);
std::int32_t MonthNameToNumber(const NameTables& names, std::string_view name, std::int32_t n);
// Value of the field of `letter` in a text laid out like the picture:
// `missing` when the picture has no such letter, -1 when the field is blank or
// not a whole number, or when the text's length differs from the picture's.
std::int32_t NumberField(std::string_view picture, std::string_view text, char letter, std::int32_t missing);
// Blanks and control characters (codes 0..32) removed from both ends.
std::string_view TrimBlanks(std::string_view s);

}  // namespace datepicture

// ==== end date texts ====

// ==== Strings, case maps and number texts ====
// Positions are 1-based, as in the stored texts and the callers' loops; 0 means
// "none". Number texts are locale-free: "." is the decimal mark of every
// parse unless a routine says it also takes ",".

}  // namespace kv::simplestrfunc
namespace kv { class TStream; }
namespace kv::simplestrfunc {

// CP1250 case map for Czech and Slovak letters. Only a..z, the eight listed
// pairs and 0xE0..0xFE (except 0xF7) change; the lower map is its exact inverse.
inline constexpr std::array<unsigned char, 256> kUpperCaseMap = [] {
  std::array<unsigned char, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<unsigned char>(i);
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<unsigned char>(c - 32);
  constexpr unsigned char pairs[][2] = {{0x9A, 0x8A}, {0x9D, 0x8D}, {0x9E, 0x8E}, {0xB3, 0xA3},
                                        {0xB9, 0xA5}, {0xBA, 0xAA}, {0xBE, 0xBC}, {0xBF, 0xAF}};
  for (const auto& p : pairs) t[p[0]] = p[1];
  for (int c = 0xE0; c <= 0xFE; ++c)
    if (c != 0xF7) t[c] = static_cast<unsigned char>(c - 0x20);
  return t;
}();
inline constexpr std::array<unsigned char, 256> kLowerCaseMap = [] {
  std::array<unsigned char, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<unsigned char>(i);
  for (int i = 0; i < 256; ++i)
    if (kUpperCaseMap[i] != i) t[kUpperCaseMap[i]] = static_cast<unsigned char>(i);
  return t;
}();
constexpr char UpperCharCz(char c) { return static_cast<char>(kUpperCaseMap[static_cast<unsigned char>(c)]); }
constexpr char LowerCharCz(char c) { return static_cast<char>(kLowerCaseMap[static_cast<unsigned char>(c)]); }
constexpr char UpperCharAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
std::string UpperCaseCz(std::string_view s);
std::string LowerCaseCz(std::string_view s);

std::string PadLeftWith(std::string_view s, char c, std::size_t n);
std::string PadRightWith(std::string_view s, char c, std::size_t n);
std::string PadLeftSpaces(std::string_view s, std::uint16_t n);
std::string PadRightSpaces(std::string_view s, std::uint16_t n);
std::string CharString(char c, std::uint16_t n);
// s in the middle of a field of w fill characters; the odd one goes right.
std::string CenterTextWith(std::string_view s, char c, std::size_t w);
std::string CenterText(std::string_view s, std::size_t w);

constexpr std::int32_t MinInt(std::int32_t a, std::int32_t b) { return a < b ? a : b; }
constexpr std::uint16_t MinOfWords(std::uint16_t a, std::uint16_t b) { return a < b ? a : b; }
constexpr std::uint16_t MaxOfWords(std::uint16_t a, std::uint16_t b) { return a > b ? a : b; }

// Does pattern occur in text at 1-based position? Lengths of 0 mean the whole
// string. Case-insensitive upper-cases a..z of the text only.
bool MatchAt(std::string_view text, std::string_view pattern, std::size_t position,
             std::size_t patternLength = 0, std::size_t textLength = 0, bool caseInsensitive = false);
// Last occurrence of pattern beginning at or before start (1-based), or 0.
std::size_t LastPosFrom(std::string_view pattern, std::string_view text, std::size_t start,
                        bool caseInsensitive = false);
std::size_t LastPos(std::string_view pattern, std::string_view text, bool caseInsensitive = false);

// A set of byte values, one bit each.
class TCharSet {
 public:
  constexpr TCharSet() = default;
  constexpr TCharSet(std::string_view chars) { for (char c : chars) Add(c); }  // NOLINT: implicit on purpose
  constexpr TCharSet(const char* chars) : TCharSet(std::string_view(chars)) {}  // NOLINT
  constexpr void Add(char c) { auto b = static_cast<unsigned char>(c); bits_[b >> 6] |= 1ULL << (b & 63); }
  constexpr bool Has(char c) const { auto b = static_cast<unsigned char>(c); return (bits_[b >> 6] >> (b & 63)) & 1; }
 private:
  std::uint64_t bits_[4]{};
};
// Words are maximal runs of characters outside the set; n counts from 1.
int CountWordsBySet(std::string_view s, const TCharSet& delims);
std::size_t WordStartBySet(int n, std::string_view s, const TCharSet& delims);
std::string ExtractWordBySet(int n, std::string_view s, const TCharSet& delims);

std::string IntToShortStr(std::int64_t n);
// Extended -> Int64: |x| <= 32767 rounds half to even, beyond that half away
// from zero; out-of-range values saturate and NaN gives 0.
std::int64_t RoundToInt64Ext(long double x);
std::int64_t RoundToInt64(long double x);
// Float -> Int64 toward zero, saturating; NaN gives 0.
std::int64_t TruncToInt64(long double x);

// 32-bit integer after leading blanks; true only when the rest converts completely.
bool TryParseInt(std::string_view s, std::int32_t& n);
bool TryParseInt64(std::string_view s, std::int64_t& n);
// Strict float text: blanks around, sign, digits with "." and an exponent.
// No "inf"/"nan"; a value beyond the extended range fails.
bool TryParseExtended(std::string_view s, long double& x);
// First "," -> "."; then trailing zeros after the mark and a bare mark go.
// A text with an exponent keeps its digits.
std::string NormalizeDecimalText(std::string_view s);
bool ParseInt64OrFloat(std::string_view s, std::int64_t& i, long double& x);
bool TryParseFloat(std::string_view s, long double& x);

// 16-bit little-endian length (the length modulo 65536), then the bytes.
void WriteStrToStream(TStream& stream, std::string_view s);
std::string ReadStrFromStream(TStream& stream);

// The temporary folder with a trailing "/": $TMPDIR, else "/tmp/".
std::string GetTempDir();
// ==== end strings ====

// ==== Stored-text escaping and hex text ====
// Forms that keep one value on one line of a settings file:
// - escaped: "\?<" body ">?/"; in the body a byte below 32 is "\" and the
//   digit "0123456789abcdefghijklmnopqrstuv"[code], "\" itself is "\x".
//   A text is escaped when it holds a byte below 32 or already looks like an
//   escaped block, so UnescapeText(EscapeText(t)) == t for every t.
// - line breaks as the marker "_:<br>:_" (CR LF, a lone LF give one marker).
// - binary as "HEX:" and two upper-case hex digits per byte.
inline constexpr std::string_view kEscapeOpen = "\\?<";
inline constexpr std::string_view kEscapeClose = ">?/";
inline constexpr std::string_view kLineBreakMarker = "_:<br>:_";
inline constexpr std::string_view kHexPrefix = "HEX:";

void TrimTrailingLineBreaks(std::string& text);
void EscapeControlChars(std::string& text);
std::string EscapeText(std::string_view text);
void UnescapeControlChars(std::string& text);
std::string UnescapeText(std::string_view text);
void LineBreaksToMarker(std::string& text);
void MarkerToLineBreaks(std::string& text);
// Encodes the bytes from the stream's position to its end. A memory stream
// keeps its position; any other stream ends up at its end.
void StreamToHexText(TStream& stream, std::string& out);
// Decodes into the stream at its position and returns the bytes decoded. The
// decoding stops at the first pair that is not hexadecimal; only the bytes
// before it are written. A memory stream keeps its position, any other
// stream advances past the bytes.
std::int32_t HexTextToStream(std::string_view text, TStream& stream);
std::string ByteToHex(std::uint8_t b);
std::string DwordToHex(std::uint32_t v);
// ==== end escaping ====

// ==== File names, paths and wildcards ====
// File names are CP1250 text. Here a path splits at the last NUL, "/", ":" or
// "\"; an extension is what follows the last "." when no "/" or "\" follows it.
// Positions are 0-based indexes into the text.

// Folder part: a "/" or "\" delimiter is dropped unless ":" precedes it
// ('C:\x' -> "C:\"), a ":" delimiter is kept ('C:x' -> "C:"), a delimiter in
// the first place is the result ("/x" -> "/"), no delimiter gives "".
std::string ExtractDirPart(std::string_view path);
// Text after the last delimiter; the whole path when there is none.
std::string ExtractNamePart(std::string_view path);
// ExtractNamePart without the text from its last "." on.
std::string ExtractNameNoExt(std::string_view path);
// True when the name has an extension; dot_pos receives the index of its ".".
bool HasFileExt(std::string_view name, std::size_t* dot_pos = nullptr);
// The name with its extension replaced by ext (or ".ext" appended); "" stays "".
std::string ChangeExt(std::string_view name, std::string_view ext);
// The extension without the dot, "" when there is none.
std::string ExtractExtNoDot(std::string_view name);
// ==== end file names ====

}  // namespace kv::simplestrfunc
