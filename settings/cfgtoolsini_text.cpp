// Text helpers of the settings units: trimming, case, numbers, hex pairs,
// line-break markers and the INI file's native date-time forms. Numbers never
// go through the C locale.
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "foundation/DateFunc.h"
#include "foundation/StrFunc.h"
#include "foundation/simplestrfunc.h"
#include "settings/cfgtoolsini.h"

namespace kv::inidetail {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string Trim(std::string_view s) { return StrFunc::TrimStr(s); }

std::string Upper(std::string_view s) { return simplestrfunc::UpperCaseCz(s); }

// One leading "+" is removed first because std::from_chars does not take it; a second sign, as in
// "++5", is refused. The whole text must be digits, so "12a" fails, and a value beyond the 64-bit
// range fails as out of range.
bool ParseDecimal64(std::string_view s, std::int64_t& v) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

// The hexadecimal branch needs at least one digit after "0x"; a bare "0x" falls through to the
// decimal parse and fails. Up to eight digits are read as unsigned and then reinterpreted, so
// "0xFFFFFFFF" gives -1. A signed hex text such as "-0x1" reaches the decimal parse and fails.
bool ParseIniInteger(std::string_view s, std::int32_t& v) {
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    const std::string_view digits = s.substr(2);
    if (digits.size() > 8) return false;
    std::uint32_t u = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), u, 16);
    if (ec != std::errc() || p != digits.data() + digits.size()) return false;
    v = static_cast<std::int32_t>(u);
    return true;
  }
  std::int64_t w = 0;
  // Decimal text is parsed in 64 bits first, so "2147483648" is refused instead of wrapping to a
  // negative number.
  if (!ParseDecimal64(s, w) || w < INT32_MIN || w > INT32_MAX) return false;
  v = static_cast<std::int32_t>(w);
  return true;
}

bool ParseFloatText(std::string_view s, double& v) {
  long double x = 0;
  // The finiteness test is made after narrowing to double, so a long double that overflows double,
  // or an infinite or NaN text, is refused.
  if (!simplestrfunc::TryParseFloat(s, x) || !std::isfinite(static_cast<double>(x))) return false;
  v = static_cast<double>(x);
  return true;
}

std::string FormatFloatText(double v) {
  char buf[64];
  // Without a format argument, to_chars writes the shortest text that reads back to the same
  // double, with no locale: 0.1 gives "0.1" and 1e20 gives "1e+20". Any failure gives "0".
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, p) : std::string("0");
}

// An odd length fails at once. A bad pair clears the output, so a caller never sees a partial
// result. "0A1f" gives the two bytes 0x0A and 0x1F; the empty text succeeds with no bytes.
bool HexPairsToBytes(std::string_view s, std::string& bytes) {
  bytes.clear();
  if (s.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < s.size(); i += 2) {
    const int hi = HexDigit(s[i]), lo = HexDigit(s[i + 1]);
    if (hi < 0 || lo < 0) {
      bytes.clear();
      return false;
    }
    bytes.push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

// Digits are written in upper case, so "0a" read and written again comes back as "0A".
std::string BytesToHexPairs(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

std::string MarkerToBreaks(std::string_view s) {
  std::string out(s);
  simplestrfunc::MarkerToLineBreaks(out);
  return out;
}

std::string BreaksToMarker(std::string_view s) {
  std::string out(s);
  simplestrfunc::LineBreaksToMarker(out);
  return out;
}

// A negative day number gives the empty text. Hours are not padded and minutes and seconds are
// padded to two digits: 3725 seconds gives "1:02:05". A date and a time are joined by one blank.
std::string FormatNativeDateTime(double dt, bool withDate, bool withTime) {
  const std::int32_t day = simplestrfunc::DayNumberOfDateTime(dt);
  if (day < 0) return {};
  std::string out;
  if (withDate) {
    std::int32_t d = 0, m = 0, y = 0;
    simplestrfunc::DayNumberToDMY(day, d, m, y);
    out = std::to_string(d) + "." + std::to_string(m) + "." + std::to_string(y);
  }
  if (withTime) {
    const std::int32_t s = simplestrfunc::SecondsOfDateTime(dt);
    auto two = [](std::int32_t n) { return std::string(n < 10 ? "0" : "").append(std::to_string(n)); };
    if (!out.empty()) out += ' ';
    out += std::to_string(s / 3600) + ":" + two(s / 60 % 60) + ":" + two(s % 60);
  }
  return out;
}

// The text splits at its first blank: the date part comes before it and the trimmed time after it.
// With wantDate, a day number of zero or below fails, and a missing time means seconds 0, that is
// midnight. Without wantDate, only a time is read.
bool ParseNativeDateTime(std::string_view s, bool wantDate, bool wantTime, double& dt) {
  if (s.empty()) return false;
  const std::size_t blank = s.find(' ');
  const std::string_view datePart = blank != std::string_view::npos ? s.substr(0, blank) : s;
  const std::string timeText = blank != std::string_view::npos ? Trim(s.substr(blank + 1)) : std::string();
  std::int32_t day = 0, seconds = 0;
  if (wantDate) {
    day = simplestrfunc::ParseDateText(datePart);
    if (day <= 0) return false;
    if (wantTime && !timeText.empty()) {
      seconds = DateFunc::TimeTextToSerialTime(timeText);
      if (seconds < 0) return false;
    }
    dt = simplestrfunc::DayNumberSecondsToDateTime(day, seconds);
    return true;
  }
  // A time alone, or the time of a date-time text.
  seconds = DateFunc::TimeTextToSerialTime(blank != std::string_view::npos ? std::string_view(timeText) : s);
  if (seconds < 0) return false;
  // The result is the fraction of a day: 43200 seconds gives 0.5.
  dt = seconds / 86400.0;
  return true;
}

// Date writes the date alone, Time the time alone, and DateTime both.
std::string FormatTextForm(double value, TextForm form) {
  if (form == TextForm::Float) return FormatFloatText(value);
  return FormatNativeDateTime(value, form != TextForm::Time, form != TextForm::Date);
}

// The stored text is trimmed before it is parsed, so surrounding blanks never make a value fall
// back to def.
double ParseTextForm(std::string_view stored, TextForm form, double def) {
  const std::string text = Trim(stored);
  double v = 0;
  const bool ok = form == TextForm::Float
                      ? ParseFloatText(text, v)
                      : ParseNativeDateTime(text, form != TextForm::Time, form != TextForm::Date, v);
  return ok ? v : def;
}

// Numbers are tried first, so "2" and "-1" are true and "0" is false. Then the upper-cased words
// are compared; any other text, the empty text included, is false.
bool BoolFromText(std::string_view stored) {
  const std::string text = Upper(Trim(stored));
  std::int64_t n = 0;
  if (ParseDecimal64(text, n)) return n != 0;
  return text == "ON" || text == "TRUE" || text == "ANO" || text == "YES";
}

// Matching ignores case but the word returned has a fixed spelling: stored "yes" with value false
// gives "No". An empty or unknown stored text gives True or False.
const char* BoolWordLike(std::string_view stored, bool value) {
  const std::string now = Upper(Trim(stored));
  if (now == "ON" || now == "OFF") return value ? "On" : "Off";
  if (now == "YES" || now == "NO") return value ? "Yes" : "No";
  if (now == "ANO" || now == "NE") return value ? "Ano" : "Ne";
  if (now == "1" || now == "0") return value ? "1" : "0";
  return value ? "True" : "False";
}

}  // namespace kv::inidetail
