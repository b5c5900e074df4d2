// Text helpers of the settings units: trimming, case, numbers, hex pairs,
// line-break markers and the INI file's native date-time forms. Numbers never
// go through the C locale.
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "settings/cfgtoolsini.h"

namespace kv::inidetail {
namespace {

constexpr std::string_view kBreakMarker = "_:<br>:_";

// CP1250 upper case: a..z, the Czech/Slovak letters of 0x9A..0xBF and 0xE0..0xFE.
char UpperCp1250(char ch) {
  auto c = static_cast<unsigned char>(ch);
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 32);
  switch (c) {
    case 0x9A: return '\x8A';
    case 0x9C: return '\x8C';
    case 0x9D: return '\x8D';
    case 0x9E: return '\x8E';
    case 0x9F: return '\x8F';
    case 0xB3: return '\xA3';
    case 0xB9: return '\xA5';
    case 0xBA: return '\xAA';
    case 0xBE: return '\xBC';
    case 0xBF: return '\xAF';
    default: break;
  }
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char>(c - 0x20);
  return ch;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Days from 1 January 1970 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
}

const std::int64_t kEpoch = DaysFromCivil(1899, 12, 30);

bool ValidDate(std::int64_t y, std::int64_t m, std::int64_t d) {
  if (y < 1600 || y > 3999 || m < 1 || m > 12 || d < 1) return false;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

// Three numbers split by one kind of separator.
bool ParseTriple(std::string_view s, const char* seps, std::int64_t out[3], int minParts) {
  int n = 0;
  std::size_t pos = 0;
  while (n < 3) {
    const std::size_t end = s.find_first_of(seps, pos);
    const std::string_view part = s.substr(pos, end == std::string_view::npos ? s.npos : end - pos);
    if (part.empty()) return false;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), out[n]);
    if (ec != std::errc() || p != part.data() + part.size()) return false;
    ++n;
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  if (n < minParts) return false;
  if (pos < s.size() && n == 3 && s.find_first_of(seps, pos) != std::string_view::npos) return false;
  for (int i = n; i < 3; ++i) out[i] = 0;
  return true;
}

bool ParseDayPart(std::string_view s, std::int64_t& days) {
  std::int64_t v[3];
  if (!ParseTriple(s, ".-/", v, 3)) return false;
  std::int64_t d = v[0], m = v[1], y = v[2];
  if (d >= 32 && y <= 31) std::swap(d, y);
  if (y < 100) y += y + 1900 < 1950 ? 2000 : 1900;
  if (!ValidDate(y, m, d)) return false;
  days = DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) - kEpoch;
  return true;
}

bool ParseTimePart(std::string_view s, std::int64_t& seconds) {
  std::int64_t v[3];
  if (!ParseTriple(s, ":", v, 2)) return false;
  if (v[0] < 0 || v[0] > 23 || v[1] < 0 || v[1] > 59 || v[2] < 0 || v[2] > 59) return false;
  seconds = v[0] * 3600 + v[1] * 60 + v[2];
  return true;
}

}  // namespace

std::string Trim(std::string_view s) {
  auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string Upper(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = UpperCp1250(c);
  return out;
}

bool ParseDecimal64(std::string_view s, std::int64_t& v) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.front() == '+') return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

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
  if (!ParseDecimal64(s, w) || w < INT32_MIN || w > INT32_MAX) return false;
  v = static_cast<std::int32_t>(w);
  return true;
}

bool ParseFloatText(std::string_view s, double& v) {
  std::string t(s);
  if (const auto comma = t.find(','); comma != std::string::npos) t[comma] = '.';
  std::string_view view(t);
  if (!view.empty() && view.front() == '+') view.remove_prefix(1);
  if (view.empty()) return false;
  auto [p, ec] = std::from_chars(view.data(), view.data() + view.size(), v);
  return ec == std::errc() && p == view.data() + view.size() && std::isfinite(v);
}

std::string FormatFloatText(double v) {
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, p) : std::string("0");
}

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
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t at = s.find(kBreakMarker, pos);
    if (at == std::string_view::npos) break;
    out.append(s.substr(pos, at - pos)).append("\r\n");
    pos = at + kBreakMarker.size();
  }
  return out.append(s.substr(pos));
}

std::string BreaksToMarker(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\r') continue;
    if (c == '\n') out.append(kBreakMarker);
    else out.push_back(c);
  }
  return out;
}

std::string FormatNativeDateTime(double dt, bool withDate, bool withTime) {
  if (!std::isfinite(dt) || std::fabs(dt) > 3e6) return {};
  const double whole = std::trunc(dt);
  auto ms = static_cast<std::int64_t>(std::llround(std::fabs(dt - whole) * 86400000.0));
  auto days = static_cast<std::int64_t>(whole);
  if (ms >= 86400000) {  // rounding reached midnight
    ms -= 86400000;
    days += dt < 0 ? -1 : 1;
  }
  std::string out;
  if (withDate) {
    std::int64_t y;
    unsigned m, d;
    CivilFromDays(days + kEpoch, y, m, d);
    out = std::to_string(d) + "." + std::to_string(m) + "." + std::to_string(y);
  }
  if (withTime) {
    const std::int64_t s = ms / 1000;
    auto two = [](std::int64_t n) { return (n < 10 ? "0" : "") + std::to_string(n); };
    if (!out.empty()) out += ' ';
    out += std::to_string(s / 3600) + ":" + two(s / 60 % 60) + ":" + two(s % 60);
  }
  return out;
}

bool ParseNativeDateTime(std::string_view s, bool wantDate, bool wantTime, double& dt) {
  if (s.empty()) return false;
  const std::size_t blank = s.find(' ');
  const std::string_view datePart = blank != std::string_view::npos ? s.substr(0, blank) : s;
  const std::string timeText = blank != std::string_view::npos ? Trim(s.substr(blank + 1)) : std::string();
  std::int64_t days = 0, seconds = 0;
  if (wantDate) {
    if (!ParseDayPart(datePart, days)) return false;
    if (wantTime && !timeText.empty() && !ParseTimePart(timeText, seconds)) return false;
  } else {
    // A time alone, or the time of a date-time text.
    const std::string_view t = blank != std::string_view::npos ? std::string_view(timeText) : s;
    if (!ParseTimePart(t, seconds)) return false;
  }
  const double frac = static_cast<double>(seconds) / 86400.0;
  dt = static_cast<double>(days) + (days < 0 ? -frac : frac);
  return true;
}

}  // namespace kv::inidetail
