// General CP1250 string routines and locale-free number texts.
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "foundation/simplestrfunc.h"
#include "foundation/streams.h"

namespace kv::simplestrfunc {

namespace {

// Only space and tab count as blanks here, so other control bytes stop the skipping.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view SkipLeadingBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

// Leading blanks and one sign are allowed, then digits up to the very end. Trailing blanks or any
// other character fail.
template <typename Int>
bool ParseWhole(std::string_view s, Int& n) {
  s = SkipLeadingBlanks(s);
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty() || !IsDigit(s.front())) return false;
  // Parse the magnitude unsigned so that the most negative value fits.
  std::uint64_t mag = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), mag);
  if (ec != std::errc() || p != s.data() + s.size()) return false;
  using Lim = std::numeric_limits<Int>;
  // A negative value may reach one more than max: for int32, "-2147483648" is accepted and
  // "2147483648" is not.
  const std::uint64_t limit = neg ? static_cast<std::uint64_t>(Lim::max()) + 1 : static_cast<std::uint64_t>(Lim::max());
  if (mag > limit) return false;
  // Subtracting 1 before negating keeps the magnitude in range, so 2147483648 becomes -2147483647
  // - 1.
  n = neg ? static_cast<Int>(-static_cast<Int>(mag - 1) - 1) : static_cast<Int>(mag);
  return true;
}

// Only the text character is folded to upper case, so a case-insensitive pattern must already be
// upper case.
bool CharEq(char textChar, char patternChar, bool ci) {
  return (ci ? UpperCharAscii(textChar) : textChar) == patternChar;
}

}  // namespace

std::string UpperCaseCz(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = UpperCharCz(c);
  return out;
}

std::string LowerCaseCz(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerCharCz(c);
  return out;
}

// A longer text is returned whole and never cut to n.
std::string PadLeftWith(std::string_view s, char c, std::size_t n) {
  if (s.size() >= n) return std::string(s);
  return std::string(n - s.size(), c).append(s);
}

std::string PadRightWith(std::string_view s, char c, std::size_t n) {
  std::string out(s);
  if (out.size() < n) out.append(n - out.size(), c);
  return out;
}

std::string PadLeftSpaces(std::string_view s, std::uint16_t n) { return PadLeftWith(s, ' ', n); }
std::string PadRightSpaces(std::string_view s, std::uint16_t n) { return PadRightWith(s, ' ', n); }
std::string CharString(char c, std::uint16_t n) { return std::string(n, c); }

std::string CenterTextWith(std::string_view s, char c, std::size_t w) {
  if (w <= s.size()) return std::string(s);
  // The odd fill character goes to the right: "ab" in width 5 gets one fill on the left and two on
  // the right.
  const std::size_t left = (w - s.size()) / 2;
  return std::string(left, c).append(s).append(w - s.size() - left, c);
}

std::string CenterText(std::string_view s, std::size_t w) { return CenterTextWith(s, ' ', w); }

// position is 1-based, and a zero length means the whole text or pattern. A pattern that would run
// past the end does not match.
bool MatchAt(std::string_view text, std::string_view pattern, std::size_t position,
             std::size_t patternLength, std::size_t textLength, bool caseInsensitive) {
  if (textLength != 0 && textLength < text.size()) text = text.substr(0, textLength);
  if (patternLength != 0 && patternLength < pattern.size()) pattern = pattern.substr(0, patternLength);
  if (position < 1 || position - 1 > text.size() || pattern.size() > text.size() - (position - 1)) return false;
  for (std::size_t k = 0; k < pattern.size(); ++k)
    if (!CharEq(text[position - 1 + k], pattern[k], caseInsensitive)) return false;
  return true;
}

std::size_t LastPosFrom(std::string_view pattern, std::string_view text, std::size_t start, bool caseInsensitive) {
  if (pattern.empty() || pattern.size() > text.size() || start < 1) return 0;
  // Starts at the last position where the pattern still fits: "bc" in "abcabc" from 6 starts at 5
  // and returns 5.
  std::size_t p = std::min(start, text.size() - pattern.size() + 1);
  for (; p >= 1; --p)
    if (MatchAt(text, pattern, p, 0, 0, caseInsensitive)) return p;
  return 0;
}

std::size_t LastPos(std::string_view pattern, std::string_view text, bool caseInsensitive) {
  return LastPosFrom(pattern, text, text.size(), caseInsensitive);
}

int CountWordsBySet(std::string_view s, const TCharSet& delims) {
  int n = 0;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (!delims.Has(s[i]) && (i == 0 || delims.Has(s[i - 1]))) ++n;
  return n;
}

std::size_t WordStartBySet(int n, std::string_view s, const TCharSet& delims) {
  if (n < 1) return 0;
  int k = 0;
  for (std::size_t i = 0; i < s.size(); ++i)
    if (!delims.Has(s[i]) && (i == 0 || delims.Has(s[i - 1])) && ++k == n) return i + 1;
  return 0;
}

std::string ExtractWordBySet(int n, std::string_view s, const TCharSet& delims) {
  std::size_t p = WordStartBySet(n, s, delims);
  if (p == 0) return {};
  std::size_t e = p - 1;
  while (e < s.size() && !delims.Has(s[e])) ++e;
  return std::string(s.substr(p - 1, e - (p - 1)));
}

std::string IntToShortStr(std::int64_t n) {
  // 24 bytes hold the 20 characters of the most negative int64.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, n);
  return std::string(buf, r.ptr);
}

std::int64_t TruncToInt64(long double x) {
  // NaN gives 0, and values beyond int64 are clamped to its limits instead of being converted out
  // of range.
  if (std::isnan(x)) return 0;
  if (x >= 9223372036854775807.0L) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9223372036854775808.0L) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

std::int64_t RoundToInt64Ext(long double x) {
  if (std::isnan(x)) return 0;
  // In the 16-bit range halves round to even, so 2.5 gives 2 and 3.5 gives 4. Outside it,
  // std::round takes halves away from zero, so 40000.5 gives 40001.
  if (x >= -32768.0L && x <= 32767.0L) {
    // Half to even, independent of the current rounding mode.
    const long double f = std::floor(x);
    const long double d = x - f;
    long double r = f;
    if (d > 0.5L || (d == 0.5L && std::fmod(f, 2.0L) != 0)) r = f + 1;
    return static_cast<std::int64_t>(r);
  }
  return TruncToInt64(std::round(x));
}

std::int64_t RoundToInt64(long double x) { return RoundToInt64Ext(x); }

namespace {
// n is 0 unless the whole text is a number of n's type.
template <typename Int>
bool TryParseWhole(std::string_view s, Int& n) {
  n = 0;
  Int v;
  if (!ParseWhole(s, v)) return false;
  n = v;
  return true;
}
}  // namespace

bool TryParseInt(std::string_view s, std::int32_t& n) { return TryParseWhole(s, n); }
bool TryParseInt64(std::string_view s, std::int64_t& n) { return TryParseWhole(s, n); }

bool TryParseExtended(std::string_view s, long double& x) {
  x = 0;
  s = SkipLeadingBlanks(s);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  bool neg = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    neg = s.front() == '-';
    s.remove_prefix(1);
  }
  // Check the grammar ourselves: from_chars would also take "inf", "nan" and hex.
  std::size_t i = 0, intDigits = 0, fracDigits = 0, leadZeros = 0;
  bool seenNonZero = false;
  while (i < s.size() && IsDigit(s[i])) {
    if (s[i] != '0') seenNonZero = true;
    // intDigits counts integer digits from the first non-zero one, and leadZeros counts fraction
    // zeros before it. Both size the value when from_chars reports out of range.
    if (seenNonZero) ++intDigits;
    ++i;
  }
  const bool anyInt = i > 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && IsDigit(s[i])) {
      if (!seenNonZero && s[i] == '0') ++leadZeros;
      if (s[i] != '0') seenNonZero = true;
      ++fracDigits;
      ++i;
    }
  }
  if (!anyInt && fracDigits == 0) return false;
  long exp10 = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::size_t j = i + 1;
    bool eneg = false;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) eneg = s[j++] == '-';
    if (j >= s.size() || !IsDigit(s[j])) return false;
    // The exponent is capped at 1000000 so that a long exponent text cannot overflow long.
    for (; j < s.size() && IsDigit(s[j]); ++j) exp10 = std::min<long>(exp10 * 10 + (s[j] - '0'), 1000000);
    if (eneg) exp10 = -exp10;
    i = j;
  }
  if (i != s.size()) return false;
  long double v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  if (ec == std::errc::result_out_of_range) {
    // Far below the smallest extended reads as zero; far above is an error.
    const long magnitude = intDigits > 0 ? exp10 + static_cast<long>(intDigits) : exp10 - static_cast<long>(leadZeros);
    // "0.0001e-9999" has magnitude -9999 - 3 and reads as 0, while "12e9999" has magnitude 10001
    // and fails.
    if (!seenNonZero || magnitude < 0) v = 0;
    else return false;
  } else if (ec != std::errc() || p != s.data() + s.size()) {
    return false;
  }
  x = neg ? -v : v;
  return true;
}

std::string NormalizeDecimalText(std::string_view s) {
  std::string t(s);
  const auto comma = t.find(',');
  // Only the first comma becomes the decimal point.
  if (comma != std::string::npos) t[comma] = '.';
  const auto dot = t.find('.');
  if (dot == std::string::npos) return t;
  // The exponent's digits are part of the value, not trailing decimals.
  if (t.find_first_of("eE", dot) != std::string::npos) return t;
  while (t.size() > dot + 1 && t.back() == '0') t.pop_back();
  // "12,500" gives "12.5", "3.00" gives "3" and ".0" gives "0".
  if (t.size() == dot + 1) {
    t.pop_back();
    // ".0" and "-.0" would otherwise leave no digit at all.
    const auto head = t.find_first_not_of(" \t+-");
    if (head == std::string::npos) t += '0';
  }
  return t;
}

bool ParseInt64OrFloat(std::string_view s, std::int64_t& i, long double& x) {
  const std::string t = NormalizeDecimalText(s);
  // A whole number is parsed as int64 first, so it keeps every digit instead of passing through
  // long double.
  if (TryParseInt64(t, i)) {
    x = static_cast<long double>(i);
    return true;
  }
  if (!TryParseExtended(t, x)) {
    i = 0;
    x = 0;
    return false;
  }
  i = TruncToInt64(x);
  return x == 0;
}

bool TryParseFloat(std::string_view s, long double& x) {
  const std::string t = NormalizeDecimalText(s);
  std::int64_t i;
  if (TryParseInt64(t, i)) {
    x = static_cast<long double>(i);
    return true;
  }
  return TryParseExtended(t, x);
}

void WriteStrToStream(TStream& stream, std::string_view s) {
  // The length word cannot say more than 65535; a longer text is cut there
  // rather than wrapped, so the stream stays readable.
  const std::size_t n = std::min<std::size_t>(s.size(), 0xFFFF);
  // The length takes two bytes, low byte first: 300 is written as 0x2C, 0x01.
  const unsigned char len[2] = {static_cast<unsigned char>(n & 0xFF), static_cast<unsigned char>(n >> 8)};
  stream.Write(len, 2);
  if (n > 0) stream.Write(s.data(), static_cast<std::int64_t>(n));
}

std::string ReadStrFromStream(TStream& stream) {
  unsigned char len[2];
  // If fewer than 2 length bytes can be read, the result is empty.
  if (stream.Read(len, 2) != 2) return {};
  std::string s(static_cast<std::size_t>(len[0] | (len[1] << 8)), '\0');
  const std::int64_t got = s.empty() ? 0 : stream.Read(s.data(), static_cast<std::int64_t>(s.size()));
  // A short read keeps only the bytes actually received.
  s.resize(static_cast<std::size_t>(got));
  return s;
}

std::string GetTempDir() {
  const char* env = std::getenv("TMPDIR");
  // TMPDIR is converted from UTF-8 to CP1250. If it is unset or empty, "/tmp" is used, and a
  // missing trailing slash is appended.
  std::string dir = env != nullptr && *env != '\0' ? Utf8ToCp1250(env) : std::string("/tmp");
  if (dir.back() != '/') dir += '/';
  return dir;
}

}  // namespace kv::simplestrfunc
