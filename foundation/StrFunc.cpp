// StrFunc string routines: the 255-byte forms, translation and number pictures.
#include <charconv>
#include <cmath>
#include <vector>

#include "foundation/StrFunc.h"

namespace kv::StrFunc {

namespace {

// Cuts any text to kShortStrMax characters, so the padding, centring and parsing routines below
// never work on longer text; shorter text passes unchanged.
std::string_view Short(std::string_view s) { return s.substr(0, std::min(s.size(), kShortStrMax)); }
// Clips a requested width or count to the same limit, so a padded or repeated result never runs
// past it.
std::size_t ShortLen(std::size_t n) { return std::min(n, kShortStrMax); }

// These four characters are digit positions in a picture: '#' plain, '@' zero fill, '*' star fill,
// '$' floating dollar; decimal marks, separators and signs are handled by their callers.
bool IsDigitPos(char c) { return c == '#' || c == '@' || c == '*' || c == '$'; }

// Writes width hex digits from the right, four bits each, so higher bits are dropped:
// HexDigits(0x1A3, 2) gives "A3".
std::string HexDigits(std::uint32_t v, int width) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string s(static_cast<std::size_t>(width), '0');
  for (int k = width - 1; k >= 0; --k, v >>= 4) s[static_cast<std::size_t>(k)] = kHex[v & 15];
  return s;
}

// One stretch of a picture that shows one number (the whole picture, or the
// mantissa / exponent of the exponent form).
struct Field {
  // Positions index the whole picture, so Fill writes each field straight into the full output
  // string.
  std::size_t begin = 0, end = 0;
  std::size_t point = 0;  // position of the decimal point, or end
  int intPositions = 0;
  int decPositions = 0;
  bool dollar = false;
  bool hasSign = false;
  char fill = ' ';
};

// Only the first decimal mark counts as the point. Example "#,##@.##" with '.': intPositions 4,
// decPositions 2, fill '0'; the ',' counts neither way.
Field Analyze(std::string_view pic, std::size_t b, std::size_t e, char decimalChar) {
  Field f;
  f.begin = b;
  f.end = e;
  f.point = e;
  bool zeroFill = false;
  for (std::size_t k = b; k < e; ++k) {
    const char c = pic[k];
    if (c == decimalChar && f.point == e) {
      f.point = k;
    } else if (IsDigitPos(c)) {
      (f.point == e ? f.intPositions : f.decPositions)++;
      if (c == '$') f.dollar = true;
      // The last of '*' and '@' wins, since each one resets both fill and zeroFill.
      if (c == '*') { f.fill = '*'; zeroFill = false; }
      if (c == '@') { f.fill = '0'; zeroFill = true; }
    } else if (c == '-' || c == '+') {
      f.hasSign = true;
    }
  }
  if (zeroFill) f.dollar = false;  // leading zeros leave no place for a floating "$"
  return f;
}

// Writes the digits into out over the field; false when they do not fit.
bool Fill(std::string& out, std::string_view pic, const Field& f, std::string_view intDigits,
          std::string_view fracDigits, bool negative, char sepChar) {
  std::string extras;  // placed left of the first digit, nearest first
  if (f.dollar) extras += '$';
  const bool floatingMinus = negative && !f.hasSign;
  if (floatingMinus && f.fill != '0') extras += '-';
  // With zero fill a floating minus needs one spare position, which it later takes from the
  // leftmost zero.
  const int need = static_cast<int>(intDigits.size() + extras.size()) + (floatingMinus && f.fill == '0' ? 1 : 0);
  if (need > f.intPositions) return false;

  for (std::size_t k = f.begin; k < f.end; ++k) {
    // Sign marks in the picture show the sign in place; '-' shows a blank for values that are not
    // negative.
    if (pic[k] == '+') out[k] = negative ? '-' : '+';
    else if (pic[k] == '-') out[k] = negative ? '-' : ' ';
  }
  // Fraction digits go left to right, padded with '0' when fewer are given.
  std::size_t fi = 0;
  for (std::size_t k = f.point + 1; k < f.end; ++k)
    if (IsDigitPos(pic[k])) out[k] = fi < fracDigits.size() ? fracDigits[fi++] : '0';

  std::size_t di = 0, ei = 0;
  int digitPositionsLeft = f.intPositions;
  std::size_t leftmostDigitPos = f.end;
  // Walks left from the point, so integer digits are right-aligned, then "$" and a floating minus,
  // then the fill: "#,###" with 12 gives "   12", the ',' becoming fill because no digit stands
  // left of it.
  for (std::size_t k = f.point; k-- > f.begin;) {
    const char c = pic[k];
    if (IsDigitPos(c)) {
      --digitPositionsLeft;
      leftmostDigitPos = k;
      if (di < intDigits.size()) out[k] = intDigits[intDigits.size() - 1 - di++];
      else if (ei < extras.size()) out[k] = extras[ei++];
      else out[k] = f.fill;
    } else if (c == sepChar) {
      // A separator stays only between digits; zero fill counts its zeros as digits.
      const bool digitRight = di > 0;
      // Zero fill counts the zeros still to come as digits, so "@,@@@" keeps its separator: 12
      // gives "0,012".
      const bool digitLeft = di < intDigits.size() || (f.fill == '0' && digitPositionsLeft > 0);
      if (digitRight && digitLeft) continue;
      // Left of the first digit it is one more fill position, so "$" and a
      // floating "-" stand next to the digits ("  $123", not " $ 123").
      if (di == intDigits.size() && ei < extras.size()) out[k] = extras[ei++];
      else out[k] = f.fill == '0' ? ' ' : f.fill;
    }
  }
  // "@@@@" with -12: need is 3 of 4, the digits give "0012", and the leftmost zero becomes "-",
  // giving "-012".
  if (floatingMinus && f.fill == '0' && leftmostDigitPos < f.end) out[leftmostDigitPos] = '-';
  return true;
}

// Every digit position becomes '*' while sign marks still show the sign and literal text stays.
std::string Overflow(std::string_view pic, long double value, std::size_t b, std::size_t e) {
  std::string out(pic);
  const bool negative = value < 0;
  for (std::size_t k = b; k < e; ++k) {
    if (IsDigitPos(pic[k])) out[k] = '*';
    else if (pic[k] == '+') out[k] = negative ? '-' : '+';
    else if (pic[k] == '-') out[k] = negative ? '-' : ' ';
  }
  return out;
}

// Also true for empty text; it stops a value rounded to all zeros from showing as negative.
bool AllZero(std::string_view digits) { return digits.find_first_not_of('0') == std::string_view::npos; }

// Keeps the first n digits, rounding half away from zero by the digits after
// them. Returns true when the kept digits carried over ("999" -> "1000").
bool RoundAt(std::string& digits, std::size_t n) {
  // Only the digit right after the kept ones decides, half away from zero: "1249" kept to 3 gives
  // "125".
  const bool up = digits.size() > n && digits[n] >= '5';
  digits.resize(n);
  if (!up) return false;
  for (std::size_t k = n; k-- > 0;) {
    if (digits[k] != '9') {
      ++digits[k];
      return false;
    }
    digits[k] = '0';
  }
  // "999" kept to 2 gives "100", one digit longer; the callers add an integer digit or raise the
  // exponent.
  digits.insert(digits.begin(), '1');
  return true;
}

// Spare digits past the rounding place: enough to tell a true tie of an
// extended value from a near one, so that ties round away from zero.
constexpr int kSpareDigits = 30;

// decimalComma swaps the roles of '.' and ',' as decimal mark and group separator.
std::string FormatPictureWith(std::string_view pic, long double value, bool decimalComma) {
  const char decimalChar = decimalComma ? ',' : '.';
  const char sepChar = decimalComma ? '.' : ',';
  // Infinities and NaN fill the picture with stars; passing 0 makes sign marks show as
  // non-negative.
  if (!std::isfinite(value)) return Overflow(pic, 0, 0, pic.size());

  // "E" is the exponent only after a digit position, so literal text may hold an "E".
  std::size_t ePos = std::string_view::npos;
  // seenDigit turns to 1 at the first digit position; only an 'E' after that starts the exponent.
  for (std::size_t k = 0, seenDigit = 0; k < pic.size(); ++k) {
    if (IsDigitPos(pic[k])) seenDigit = 1;
    else if (pic[k] == 'E' && seenDigit) { ePos = k; break; }
  }
  std::string out(pic);
  const long double mag = std::fabs(value);
  std::vector<char> buf(6000 + 2 * pic.size());

  if (ePos == std::string_view::npos) {
    const Field f = Analyze(pic, 0, pic.size(), decimalChar);
    // Asks for thirty spare fraction digits and rounds itself in RoundAt, so 2.5 with "#" gives
    // "3" whatever rounding to_chars uses.
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), mag, std::chars_format::fixed,
                           f.decPositions + kSpareDigits);
    // A to_chars failure, such as a buffer too small, shows as overflow.
    if (r.ec != std::errc()) return Overflow(pic, value, 0, pic.size());
    const std::string_view text(buf.data(), static_cast<std::size_t>(r.ptr - buf.data()));
    const auto dot = text.find('.');
    // Integer and fraction digits are joined without the point; intLen remembers where it stood.
    std::string all(text.substr(0, dot));
    std::size_t intLen = all.size();
    all.append(text.substr(dot + 1));
    // 9.96 with "#.#": "996..." rounded at 2 gives "100", intLen grows to 2, so 10.0 is shown.
    if (RoundAt(all, intLen + static_cast<std::size_t>(f.decPositions))) ++intLen;
    std::string_view ip = std::string_view(all).substr(0, intLen);
    const std::string_view fp = std::string_view(all).substr(intLen);
    while (ip.size() > 1 && ip.front() == '0') ip.remove_prefix(1);
    const bool negative = value < 0 && !AllZero(all);
    // A picture without integer positions drops a zero integer part: 0.5 with ".##" gives ".50".
    if (ip == "0" && f.intPositions == 0) ip = {};
    if (!Fill(out, pic, f, ip, fp, negative, sepChar)) return Overflow(pic, value, 0, pic.size());
    return out;
  }

  const Field m = Analyze(pic, 0, ePos, decimalChar);
  const Field x = Analyze(pic, ePos + 1, pic.size(), decimalChar);
  // A mantissa without integer positions is shown as ".ddd".
  const int k = m.intPositions;
  // At least one significant digit, so the scientific precision never goes negative.
  const int sig = std::max(k + m.decPositions, 1);
  std::string digits;
  long exponent = 0;
  if (mag == 0) {
    digits.assign(static_cast<std::size_t>(sig), '0');
  } else {
    auto r = std::to_chars(buf.data(), buf.data() + buf.size(), mag, std::chars_format::scientific,
                           sig - 1 + kSpareDigits);
    if (r.ec != std::errc()) return Overflow(pic, value, 0, pic.size());
    const std::string_view text(buf.data(), static_cast<std::size_t>(r.ptr - buf.data()));
    const auto ep = text.find('e');
    for (char c : text.substr(0, ep))
      if (c != '.') digits += c;
    std::string_view es = text.substr(ep + 1);
    const bool eneg = es.front() == '-';
    es.remove_prefix(1);
    std::from_chars(es.data(), es.data() + es.size(), exponent);
    if (eneg) exponent = -exponent;
    // A carry such as "9.99" to "100" adds a digit; dropping its last zero and raising the
    // exponent keeps sig digits.
    if (RoundAt(digits, static_cast<std::size_t>(sig))) {
      digits.pop_back();
      ++exponent;
    }
    // Moves the point to k integer digits: 1234.5 with "##.##E##" gives digits "1235", exponent
    // 3-1=2, shown "12.35E 2".
    exponent -= k - 1;
  }
  const std::string_view ip = std::string_view(digits).substr(0, static_cast<std::size_t>(k));
  const std::string_view fp = std::string_view(digits).substr(static_cast<std::size_t>(k));
  const bool negative = value < 0 && !AllZero(digits);
  // Only the magnitude is written; Fill places a negative exponent's sign through a sign mark or a
  // floating minus.
  const std::string ed = simplestrfunc::IntToShortStr(exponent < 0 ? -exponent : exponent);
  // If either field does not fit, the whole picture shows as overflow.
  if (!Fill(out, pic, m, ip, fp, negative, sepChar) || !Fill(out, pic, x, ed, {}, exponent < 0, sepChar))
    return Overflow(pic, value, 0, pic.size());
  return out;
}

}  // namespace

std::string TrimStr(std::string_view s) { return std::string(simplestrfunc::datepicture::TrimBlanks(s)); }

std::string PadLeft(std::string_view s, std::size_t n) { return PadLeftCh(s, ' ', n); }
// Both the text and the width are clipped to the short limit before padding.
std::string PadLeftCh(std::string_view s, char c, std::size_t n) {
  return simplestrfunc::PadLeftWith(Short(s), c, ShortLen(n));
}
std::string PadRight(std::string_view s, std::size_t n) { return PadRightCh(s, ' ', n); }
std::string PadRightCh(std::string_view s, char c, std::size_t n) {
  return simplestrfunc::PadRightWith(Short(s), c, ShortLen(n));
}
std::string CharStr(char c, std::size_t n) { return std::string(ShortLen(n), c); }
std::string CenterStrCh(std::string_view s, char c, std::size_t w) {
  return simplestrfunc::CenterTextWith(Short(s), c, ShortLen(w));
}
std::string CenterStr(std::string_view s, std::size_t w) { return CenterStrCh(s, ' ', w); }

// Each character found in from becomes the character at the same index in to; with duplicates in
// from the first one counts, and characters whose index lies past the end of to stay.
std::string TranslateChars(std::string_view s, std::string_view from, std::string_view to) {
  std::string out(s);
  for (char& c : out) {
    const auto k = from.find(c);
    if (k != std::string_view::npos && k < to.size()) c = to[k];
  }
  return out;
}

// Compares by ASCII upper case, so every match of either case becomes d.
void ReplaceCharCI(std::string& s, char c, char d) {
  const char want = UpperCharAscii(c);
  for (char& ch : s)
    if (UpperCharAscii(ch) == want) ch = d;
}

std::string HexByte(std::uint8_t b) { return HexDigits(b, 2); }
std::string HexWord(std::uint16_t w) { return HexDigits(w, 4); }
std::string HexLong(std::uint32_t l) { return HexDigits(l, 8); }

bool StrToIntOK(std::string_view s, std::int32_t& n) { return simplestrfunc::TryParseInt(Short(s), n); }

// Failure returns 0.0, the same as a parsed zero.
double StrToFloatOK(std::string_view s) {
  long double x;
  return simplestrfunc::TryParseExtended(Short(s), x) ? static_cast<double>(x) : 0.0;
}

// First try: blanks dropped and every ',' read as '.', so "1 234,5" becomes "1234.5"; second try:
// the text as given with only its first '.' turned to ',' or, lacking one, its first ',' turned to
// '.'.
bool TryStrToExtLoose(std::string_view s, long double& x) {
  std::string t;
  t.reserve(s.size());
  for (char c : s)
    if (c != ' ') t += c == ',' ? '.' : c;
  if (simplestrfunc::TryParseExtended(t, x)) return true;
  // Second chance on the text as given, with the other decimal mark.
  std::string u(s);
  if (const auto p = u.find('.'); p != std::string::npos) u[p] = ',';
  else if (const auto q = u.find(','); q != std::string::npos) u[q] = '.';
  else return false;
  return simplestrfunc::TryParseExtended(u, x);
}

bool TryStrToFloatLoose(std::string_view s, double& x) {
  long double v;
  const bool ok = TryStrToExtLoose(s, v);
  // An extended beyond the double range is no double.
  if (ok && std::isfinite(static_cast<double>(v))) {
    x = static_cast<double>(v);
    return true;
  }
  // x is always written: 0 on failure.
  x = 0;
  return false;
}

double StrToFloatLoose(std::string_view s) {
  double x;
  return TryStrToFloatLoose(s, x) ? x : 0.0;
}

long double StrToExtLoose(std::string_view s) {
  long double x;
  return TryStrToExtLoose(s, x) ? x : 0.0L;
}

std::string FormatPicture(std::string_view picture, long double value) {
  // PictureDecimalComma chooses which mark is the decimal point for every call.
  return FormatPictureWith(picture, value, PictureDecimalComma);
}

std::string FormatThousands(int decimals, char separator, long double value) {
  // Negative decimals count as none.
  decimals = std::max(decimals, 0);
  // Thirty-five plain positions with no separators; grouping is added after formatting.
  std::string pic(35, '#');
  if (decimals > 0) pic.append(1, '.').append(static_cast<std::size_t>(decimals), '#');
  const std::string text = TrimStr(FormatPictureWith(pic, value, false));
  // Stars mean overflow and are returned ungrouped.
  if (text.find('*') != std::string::npos) return text;
  // The sign stays in front of the grouped digits.
  std::string_view body = text;
  std::string sign;
  if (!body.empty() && body.front() == '-') {
    sign = "-";
    body.remove_prefix(1);
  }
  const auto dot = body.find('.');
  const std::string_view ip = body.substr(0, dot);
  std::string grouped;
  for (std::size_t k = 0; k < ip.size(); ++k) {
    // A separator goes before each digit whose remaining count is a multiple of three: "1234567"
    // gives "1,234,567".
    if (k > 0 && (ip.size() - k) % 3 == 0) grouped += separator;
    grouped += ip[k];
  }
  std::string out = sign + grouped;
  // The decimal mark is '.' only when the separator is ','; with any other separator it is ','.
  if (dot != std::string_view::npos) out.append(1, separator == ',' ? '.' : ',').append(body.substr(dot + 1));
  return out;
}

}  // namespace kv::StrFunc
