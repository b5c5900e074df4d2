// Date and time texts: the free-form parsers and the picture engine shared by
// simplestrfunc (English names) and DateFunc (Czech names).
//
// Invariants:
// - Fields are located in the picture, never in the partly filled result, so a
//   value or name already written cannot be taken for another field.
// - Number texts are parsed with from_chars-style digit loops (no locale) and
//   checked for 32-bit overflow; every part is rejected rather than wrapped.

#include <charconv>

#include "foundation/simplestrfunc.h"

namespace kv::simplestrfunc {

namespace datepicture {

const NameTables kEnglishNames = {
    {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November",
     "December"},
    {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
};

}  // namespace datepicture

namespace {

constexpr std::size_t kNumberFieldWidth = 40;

bool IsLowerAscii(char c) { return c >= 'a' && c <= 'z'; }
bool IsUpperAscii(char c) { return c >= 'A' && c <= 'Z'; }
char LowerAscii(char c) { return IsUpperAscii(c) ? static_cast<char>(c + 32) : c; }
char UpperAscii(char c) { return IsLowerAscii(c) ? static_cast<char>(c - 32) : c; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Whole text of digits -> value; false for an empty text, any other character
// or a value beyond int32.
bool ParseDigits(std::string_view s, std::int32_t& value) {
  if (s.empty()) return false;
  for (char c : s)
    if (!IsDigit(c)) return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), value);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

struct Run {
  std::size_t start = std::string_view::npos;
  std::size_t length = 0;
  bool found() const { return start != std::string_view::npos; }
};

Run ExpandRun(std::string_view picture, std::size_t pos, char letter) {
  Run r;
  if (pos == std::string_view::npos) return r;
  std::size_t a = pos, b = pos + 1;
  while (a > 0 && LowerAscii(picture[a - 1]) == letter) --a;
  while (b < picture.size() && LowerAscii(picture[b]) == letter) ++b;
  r.start = a;
  r.length = b - a;
  return r;
}

// For formatting: the first lower-case occurrence, else the first upper-case one.
Run FormatRun(std::string_view picture, char letter) {
  std::size_t pos = picture.find(letter);
  if (pos == std::string_view::npos) pos = picture.find(UpperAscii(letter));
  return ExpandRun(picture, pos, letter);
}

// For parsing: the earliest occurrence in either case.
Run ParseRun(std::string_view picture, char letter) {
  const std::size_t lo = picture.find(letter);
  const std::size_t up = picture.find(UpperAscii(letter));
  return ExpandRun(picture, lo < up ? lo : up, letter);
}

void FillNumber(std::string& out, std::string_view picture, char letter, std::int32_t value) {
  const Run run = FormatRun(picture, letter);
  if (!run.found()) return;
  char digits[16];
  const auto r = std::to_chars(digits, digits + sizeof digits, value);
  const std::string_view text(digits, static_cast<std::size_t>(r.ptr - digits));
  // Right-aligned in a blank field; filled from the run's right end leftwards.
  for (std::size_t i = 0; i < run.length; ++i) {
    const std::size_t at = run.start + run.length - 1 - i;
    char c = i < text.size() && i < kNumberFieldWidth ? text[text.size() - 1 - i] : ' ';
    if (c == ' ' && IsLowerAscii(picture[at])) c = '0';
    out[at] = c;
  }
}

void FillName(std::string& out, std::string_view picture, char letter, std::string_view name) {
  const Run run = FormatRun(picture, letter);
  if (!run.found()) return;
  for (std::size_t i = 0; i < run.length; ++i) {
    const std::size_t at = run.start + i;
    char c = i < name.size() ? name[i] : ' ';
    // Czech names need the full CP1250 map: "NNNNNN" must give "BŘEZEN".
    if (IsUpperAscii(picture[at])) c = UpperCharCz(c);
    out[at] = c;
  }
}

void ReplaceAll(std::string& s, char from, char to) {
  for (char& c : s)
    if (c == from) c = to;
}

// Text under the field's run with blanks skipped, then trimmed.
bool CollectField(std::string_view picture, std::string_view text, char letter, Run& run, std::string& out) {
  run = ParseRun(picture, letter);
  if (!run.found()) return false;
  out.clear();
  for (std::size_t i = run.start; i < run.start + run.length; ++i)
    if (text[i] != ' ') out += text[i];
  out = std::string(datepicture::TrimBlanks(out));
  return true;
}

}  // namespace

namespace datepicture {

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

std::string FormatDMY(const NameTables& names, std::string_view picture, std::int32_t day, std::int32_t month,
                      std::int32_t year) {
  year = ResolveTwoDigitYear(year);
  std::string out(picture);
  FillNumber(out, picture, 'm', month);
  FillNumber(out, picture, 'd', day);
  FillNumber(out, picture, 'y', year);
  FillName(out, picture, 'n', month >= 1 && month <= 12 ? names.months[month - 1] : std::string_view());
  const std::int32_t wd = DMYWeekday(day, month, year);
  FillName(out, picture, 'w', wd >= 0 && wd <= 6 ? names.weekdays[wd] : std::string_view());
  ReplaceAll(out, '/', kDateSeparator);
  return out;
}

std::string FormatDayNumber(const NameTables& names, std::string_view picture, std::int32_t dayNumber, char fill) {
  if (dayNumber <= 0 || dayNumber > kMaxDayNumber) {
    std::string out(picture);
    for (char& c : out) {
      const char l = LowerAscii(c);
      if (l == 'm' || l == 'n' || l == 'd' || l == 'y' || l == 'w') c = fill;
      else if (c == '/') c = kDateSeparator;
    }
    return out;
  }
  std::int32_t d, m, y;
  DayNumberToDMY(dayNumber, d, m, y);
  return FormatDMY(names, picture, d, m, y);
}

std::string FormatTime(std::string_view picture, std::int32_t seconds) {
  std::uint8_t h, m, s;
  SecondsToHms(seconds, h, m, s);
  std::string out(picture);
  std::int32_t hour = h;
  const std::size_t t = picture.find('t');
  if (t != std::string_view::npos) {
    const bool pm = hour >= 12;
    out[t] = kUpperCaseTimeMarker ? (pm ? 'P' : 'A') : (pm ? 'p' : 'a');
    const std::size_t e = picture.find('e');
    if (e != std::string_view::npos) out[e] = kUpperCaseTimeMarker ? 'M' : 'm';
    if (hour == 0) hour = 12;
    else if (hour > 12) hour -= 12;
  }
  if (seconds < 0) {
    for (char& c : out) {
      const char l = LowerAscii(c);
      if (l == 'h' || l == 'm' || l == 's') c = ' ';
    }
    // A marker 'm' written above is not a field letter: restore it.
    const std::size_t e = picture.find('e');
    if (t != std::string_view::npos && e != std::string_view::npos) out[e] = kUpperCaseTimeMarker ? 'M' : 'm';
  } else {
    FillNumber(out, picture, 'h', hour);
    FillNumber(out, picture, 'm', m);
    FillNumber(out, picture, 's', s);
  }
  ReplaceAll(out, ':', kTimeSeparator);
  return out;
}

std::int32_t MonthNameToNumber(const NameTables& names, std::string_view name, std::int32_t n) {
  if (n <= 0) return 0;  // an empty name would match every month
  auto fit = [n](std::string_view s) {
    std::string r(static_cast<std::size_t>(n), ' ');
    for (std::size_t i = 0; i < r.size() && i < s.size(); ++i) r[i] = UpperCharCz(s[i]);
    return r;
  };
  const std::string wanted = fit(name);
  for (int i = 0; i < 12; ++i)
    if (fit(names.months[i]) == wanted) return i + 1;
  return 0;
}

std::int32_t NumberField(std::string_view picture, std::string_view text, char letter, std::int32_t missing) {
  if (!ParseRun(picture, letter).found()) return missing;
  // A text that is not laid out like the picture has no fields at all.
  if (text.size() != picture.size()) return -1;
  Run run;
  std::string s;
  CollectField(picture, text, letter, run, s);
  std::int32_t v;
  return ParseDigits(s, v) ? v : -1;
}

bool ParseDMY(const NameTables& names, std::string_view picture, std::string_view text, std::int32_t& day,
              std::int32_t& month, std::int32_t& year) {
  std::int32_t byName = 0;
  Run run;
  std::string s;
  if (ParseRun(picture, 'n').found()) {
    byName = -1;
    if (text.size() == picture.size() && CollectField(picture, text, 'n', run, s) && !s.empty()) {
      byName = MonthNameToNumber(names, s, static_cast<std::int32_t>(run.length));
      if (byName == 0) byName = -1;
    }
  }
  month = byName != 0 ? byName : NumberField(picture, text, 'm', kDefaultPictureMonth);
  day = NumberField(picture, text, 'd', 1);
  year = NumberField(picture, text, 'y', kDefaultPictureYear);
  return IsValidDMY(day, month, year);
}

}  // namespace datepicture

namespace {
// The free-form date and time texts: blanks around, then three whole numbers
// parted by any of , - . / : \ _ (mixed freely). False for anything else.
bool SplitThreeNumbers(std::string_view text, std::int32_t& a, std::int32_t& b, std::int32_t& c) {
  std::string t(datepicture::TrimBlanks(text));
  if (t.empty()) return false;
  for (char& ch : t) {
    if (ch == ',' || ch == '-' || ch == '.' || ch == '/' || ch == ':' || ch == '\\' || ch == '_') ch = '-';
    else if (!IsDigit(ch)) return false;
  }
  const std::size_t p1 = t.find('-');
  if (p1 == std::string::npos) return false;
  const std::size_t p2 = t.find('-', p1 + 1);
  if (p2 == std::string::npos) return false;
  const std::string_view v(t);
  return ParseDigits(v.substr(0, p1), a) && ParseDigits(v.substr(p1 + 1, p2 - p1 - 1), b) &&
         ParseDigits(v.substr(p2 + 1), c);
}
}  // namespace

std::int32_t ParseDateText(std::string_view text) {
  std::int32_t d, m, y;
  if (!SplitThreeNumbers(text, d, m, y)) return -1;
  if (d >= 32 && y <= 31) std::swap(d, y);
  if (m >= 13 && d <= 12) std::swap(d, m);
  return DMYToDayNumber(d, m, y);
}

std::int32_t ParseTimeText(std::string_view text) {
  std::int32_t h, m, s;
  if (!SplitThreeNumbers(text, h, m, s)) return -1;
  // Hours, minutes and seconds are bytes: a larger part is an error, not a wrap.
  if (h > 255 || m > 255 || s > 255) return -1;
  return HmsToSeconds(static_cast<std::uint8_t>(h), static_cast<std::uint8_t>(m), static_cast<std::uint8_t>(s));
}

std::string FormatDatePictureDMY(std::string_view picture, std::int32_t day, std::int32_t month, std::int32_t year) {
  return datepicture::FormatDMY(datepicture::kEnglishNames, picture, day, month, year);
}

std::string FormatDatePicture(std::string_view picture, std::int32_t dayNumber, char fill) {
  return datepicture::FormatDayNumber(datepicture::kEnglishNames, picture, dayNumber, fill);
}

std::string FormatTimePicture(std::string_view picture, std::int32_t seconds) {
  return datepicture::FormatTime(picture, seconds);
}

bool ParseDatePictureDMY(std::string_view picture, std::string_view text, std::int32_t& day, std::int32_t& month,
                         std::int32_t& year) {
  return datepicture::ParseDMY(datepicture::kEnglishNames, picture, text, day, month, year);
}

std::int32_t ParseDatePicture(std::string_view picture, std::string_view text) {
  std::int32_t d, m, y;
  if (!ParseDatePictureDMY(picture, text, d, m, y)) return -1;
  return DMYToDayNumber(d, m, y);
}

std::int32_t MonthNameToNumber(std::string_view name, std::int32_t n) {
  return datepicture::MonthNameToNumber(datepicture::kEnglishNames, name, n);
}

}  // namespace kv::simplestrfunc
