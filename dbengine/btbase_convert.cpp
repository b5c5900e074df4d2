// Value conversion between field types and between a field type and text.
//
// Numbers are little-endian in records. Real48 and Extended are coded by
// explicit byte arithmetic (frexp/ldexp), so nothing depends on the host's
// long double layout. Float -> integer rounds half to even (nearbyint under
// the default rounding mode) and clamps to the destination type's range;
// integer -> integer keeps the low bytes. Text -> number never goes through
// the locale: std::from_chars / std::to_chars only.
#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "dbengine/btbase.h"
#include "foundation/DateFunc.h"
#include "foundation/simplestrfunc.h"

namespace kv {
namespace {

namespace ssf = kv::simplestrfunc;

// An LString holds at most 255 characters after its one length byte, so its largest stored form is
// 256 bytes; this caps every LString read and store below and sizes the ConvertToText buffer.
constexpr int kLStringMax = 255;

// Storage classes: types in one class exchange their bytes unchanged.
int StorageClass(std::uint8_t t) {
  // ConvertNumeric copies bytes unchanged when both codes return the same positive class. For
  // example, Longint (6) and Date (17) are both class 4, and DateTime, "Single" (12) and Double
  // all store an f64 as class 14. Boolean shares class 1 with ShortInt and Byte, so a Boolean byte
  // of 5 copied into a Byte stays 5. Codes 10, 16 and 19 get -1 and never match.
  switch (t) {
    case 0: case 1: case 2: return 1;
    case 4: case 5: return 2;
    case 3: case 6: case 7: case 17: case 18: return 4;
    case 8: return 8;
    case 11: return 11;
    case 13: return 13;
    case 9: case 12: case 14: return 14;
    case 15: return 15;
    default: return -1;
  }
}

// Date and Time are also in this set, but ConvertNumeric tests for them before it asks this, so
// there it only picks out Longint (3, 6) and LongWord (7).
bool IsFourByteInt(std::uint8_t t) { return t == 3 || t == 6 || t == 7 || t == 17 || t == 18; }

// Gives the clamp bounds used when a float or decimal text is rounded into an integer type. Int64,
// Boolean and every other code get the full int64 range; WriteIntegerValue then reduces a Boolean
// to 0/1.
void TypeRange(std::uint8_t t, std::int64_t& lo, std::int64_t& hi) {
  switch (t) {
    case 0: lo = INT8_MIN; hi = INT8_MAX; return;
    case 1: lo = 0; hi = UINT8_MAX; return;
    case 4: lo = INT16_MIN; hi = INT16_MAX; return;
    case 5: lo = 0; hi = UINT16_MAX; return;
    case 3: case 6: case 17: case 18: lo = INT32_MIN; hi = INT32_MAX; return;
    case 7: lo = 0; hi = UINT32_MAX; return;
    default: lo = INT64_MIN; hi = INT64_MAX; return;  // Int64, Boolean
  }
}

// The value is stored in two's complement, so -1 becomes FF FF FF FF; TextToDayNumber and
// TextToSeconds use this to report failure.
void WriteInt32(void* dest, std::int32_t v) { StoreLittleEndian(dest, static_cast<std::uint32_t>(v), 4); }

using ssf::datepicture::TrimBlanks;

// Only a..z are changed. CP1250 bytes above 127 stay as they are, so the word matching in
// TextToNumeric is ASCII only.
std::string UpperAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

// A whole decimal number (optional sign) filling the whole text.
bool ParseWholeInt64(std::string_view s, std::int64_t& v) {
  // from_chars does not take a leading '+', so it is removed here and a digit must follow it. This
  // rejects "+" and "+-5". The parse must also use up the whole text, so "12.5" fails at the '.',
  // and callers then fall back to decimal reading.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (s.empty() || s.front() < '0' || s.front() > '9') return false;
  }
  if (s.empty()) return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// There is no sign: the first character must be a digit, so "" and "-1" fail. Each time field in
// TextToSeconds goes through this.
bool ParseUnsignedField(std::string_view s, std::int64_t& v) {
  if (s.empty() || s.front() < '0' || s.front() > '9') return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// The general format accepts exponents such as "1e3". from_chars can also produce inf or nan,
// which isfinite rejects here, so those texts count as unreadable.
bool ParseDecimal(std::string_view s, Extended& v) {
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    // from_chars would take "+-5" as -5.
    if (!s.empty() && s.front() == '-') return false;
  }
  // A second '+', as in "++5", or a text that is only "+" is rejected.
  if (s.empty() || s.front() == '+') return false;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  return r.ec == std::errc() && r.ptr == s.data() + s.size() && std::isfinite(v);
}

// Uses a 24-byte buffer, which is enough for the 20 characters of INT64_MIN.
std::string AppendDigits(std::string prefix, std::int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return prefix.append(buf, r.ptr);
}

// Only NumericToText calls these. IsoDate is called only for day numbers of 1 or more.
std::string IsoDate(std::int32_t day) { return ssf::FormatDatePicture("yyyy-mm-dd", day, '0'); }
std::string IsoTime(std::int32_t seconds) { return ssf::FormatTimePicture("hh:mm:ss", seconds); }

// "yyyymmdd" exactly, as the date picture reads it without alignment.
std::int32_t ReadYyyymmdd(std::string_view s) { return ssf::ParseDatePicture("yyyymmdd", s); }

// Date part and time part of a date-time text: the fixed formats first, then free form.
std::int32_t ReadDateText(std::string_view s) { return DateFunc::DateTextToSerial(TrimBlanks(s)); }
std::int32_t ReadTimeText(std::string_view s) { return DateFunc::TimeTextToSerialTime(TrimBlanks(s)); }

// The cap is the bytes after the length byte, at most 255, and a sourceSize of 0 or less means
// 255. For example, with sourceSize 10 and a length byte of 20, 9 characters are read. With
// sourceSize 1 the cap is 0, so the result is empty.
std::string LoadLString(const void* source, int sourceSize) {
  const auto* b = static_cast<const std::uint8_t*>(source);
  const int cap = sourceSize > 0 ? std::min(sourceSize - 1, kLStringMax) : kLStringMax;
  const int len = std::min<int>(b[0], std::max(cap, 0));
  return std::string(reinterpret_cast<const char*>(b + 1), static_cast<std::size_t>(len));
}

// The whole destination is zeroed first, so the bytes past the text are always zero. It returns
// the length byte plus the characters: with destSize 5, "abcdef" is stored as length 4 and written
// becomes 5.
int StoreLString(void* dest, int destSize, std::string_view text) {
  if (destSize < 1) return 0;
  auto* b = static_cast<std::uint8_t*>(dest);
  const int n = static_cast<int>(std::min<std::size_t>(text.size(), std::min(destSize - 1, kLStringMax)));
  std::memset(b, 0, static_cast<std::size_t>(destSize));
  b[0] = static_cast<std::uint8_t>(n);
  std::memcpy(b + 1, text.data(), static_cast<std::size_t>(n));
  return n + 1;
}

// Any destination that is not WString is written as LString. Only text destination codes reach
// this.
int StoreText(std::uint8_t destType, void* dest, int destSize, std::string_view text) {
  return destType == kFtWString ? StoreWString(dest, destSize, text) : StoreLString(dest, destSize, text);
}

// A Date below day 1 gives an empty text, and a DateTime of exactly 0.0 gives "0000-00-00". The
// time is appended only when the seconds are above 0, so a value at midnight shows only its date.
std::string NumericToText(std::uint8_t t, const void* source) {
  switch (t) {
    case kFtDate: {
      const auto day = static_cast<std::int32_t>(LoadLittleEndian(source, 4));
      return day >= 1 ? IsoDate(day) : std::string();
    }
    case kFtTime:
      return IsoTime(static_cast<std::int32_t>(LoadLittleEndian(source, 4)));
    case kFtDateTime: {
      const double dt = std::bit_cast<double>(LoadLittleEndian(source, 8));
      if (dt == 0.0) return "0000-00-00";
      const std::int32_t day = ssf::DayNumberOfDateTime(dt);
      std::string s = day >= 1 ? IsoDate(day) : std::string("0000-00-00");
      const std::int32_t secs = ssf::SecondsOfDateTime(dt);
      if (secs > 0) s.append(" ").append(IsoTime(secs));
      return s;
    }
    default:
      if (IsIntegerType(t)) return AppendDigits({}, ReadIntegerValue(t, source));
      return FloatToFieldText(ReadFloatValue(t, source));
  }
}

// The yes/no words are turned into "1"/"0" before the switch, so they also reach Date, Time and
// float destinations. An exact whole number keeps all its digits and is stored keeping only its
// low bytes, so "300" into Byte gives 44. Decimal text is rounded half to even and clamped
// instead: "300.0" gives 255 and "2.5" gives 2. Unreadable text becomes 0.
void TextToNumeric(std::uint8_t d, std::string_view raw, void* dest) {
  const std::string upper = UpperAscii(TrimBlanks(raw));
  std::string_view t = upper;
  if (t == "TRUE" || t == "YES" || t == "ANO" || t == "T" || t == "Y")
    t = "1";
  else if (t == "FALSE" || t == "NO" || t == "NE" || t == "F" || t == "N")
    t = "0";
  switch (d) {
    case kFtDate: WriteInt32(dest, TextToDayNumber(t)); return;
    case kFtTime: WriteInt32(dest, TextToSeconds(t)); return;
    case kFtDateTime: StoreLittleEndian(dest, std::bit_cast<std::uint64_t>(TextToDateTime(t)), 8); return;
    default: break;
  }
  if (IsIntegerType(d)) {
    std::int64_t v = 0;
    if (!ParseWholeInt64(t, v)) {
      std::int64_t lo, hi;
      TypeRange(d, lo, hi);
      v = RoundToInteger(TextToExtended(t), lo, hi);
    }
    WriteIntegerValue(d, v, dest);
    return;
  }
  WriteFloatValue(d, TextToExtended(t), dest);
}

// A size of 0 or less means the type's default: 256 for LString, 16364 for WString, or the fixed
// width; for ByteArray that width is 0.
int EffectiveSourceSize(std::uint8_t t, int sourceSize) {
  if (sourceSize > 0) return sourceSize;
  if (t == kFtLString) return kLStringMax + 1;
  if (t == kFtWString) return kMaxWStringChars + 2;
  return FieldTypeSize(t);
}

}  // namespace

// The value is built from the highest byte down. For example, the bytes 34 12 give 0x1234. n = 0
// gives 0.
std::uint64_t LoadLittleEndian(const void* p, int n) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

// The low byte is written first. Bits above 8*n are dropped, which gives the wrap described for
// WriteIntegerValue.
void StoreLittleEndian(void* p, std::uint64_t v, int n) {
  auto* b = static_cast<std::uint8_t*>(p);
  for (int i = 0; i < n; ++i) {
    b[i] = static_cast<std::uint8_t>(v);
    v >>= 8;
  }
}

// ---- numbers ----------------------------------------------------------------

std::int64_t ReadIntegerValue(std::uint8_t type, const void* s) {
  // Signed codes are sign-extended through the narrow casts and unsigned codes are zero-extended.
  // For example, the byte FF reads as -1 for ShortInt and as 255 for Byte.
  switch (type & 0x7F) {
    case 0: return static_cast<std::int8_t>(LoadLittleEndian(s, 1));
    case 1: return static_cast<std::uint8_t>(LoadLittleEndian(s, 1));
    case 2: return LoadLittleEndian(s, 1) != 0 ? 1 : 0;
    case 3: case 6: case 17: case 18: return static_cast<std::int32_t>(LoadLittleEndian(s, 4));
    case 4: return static_cast<std::int16_t>(LoadLittleEndian(s, 2));
    case 5: return static_cast<std::uint16_t>(LoadLittleEndian(s, 2));
    case 7: return static_cast<std::uint32_t>(LoadLittleEndian(s, 4));
    case 8: return static_cast<std::int64_t>(LoadLittleEndian(s, 8));
    default: return 0;
  }
}

// Only the low bytes are kept. For example, 300 into Byte stores 0x2C (44), and -1 into Word
// stores FFFF. Boolean is the one code that is normalised: any nonzero value becomes 1.
void WriteIntegerValue(std::uint8_t type, std::int64_t v, void* d) {
  const auto u = static_cast<std::uint64_t>(v);
  switch (type & 0x7F) {
    case 0: case 1: StoreLittleEndian(d, u, 1); return;
    case 2: StoreLittleEndian(d, v != 0 ? 1 : 0, 1); return;
    case 4: case 5: StoreLittleEndian(d, u, 2); return;
    case 3: case 6: case 7: case 17: case 18: StoreLittleEndian(d, u, 4); return;
    case 8: StoreLittleEndian(d, u, 8); return;
    default: return;
  }
}

// A Single widens exactly. DateTime shares the f64 path, so its day count and fraction come back
// unchanged.
Extended ReadFloatValue(std::uint8_t type, const void* s) {
  switch (type & 0x7F) {
    case kFtSingle: return std::bit_cast<float>(static_cast<std::uint32_t>(LoadLittleEndian(s, 4)));
    case kFtDateTime: case kFtSingle8: case kFtDouble: return std::bit_cast<double>(LoadLittleEndian(s, 8));
    case kFtReal48: return Real48ToExtended(static_cast<const std::uint8_t*>(s));
    case kFtExtended: return BytesToExtended(static_cast<const std::uint8_t*>(s));
    default: return 0;
  }
}

// A finite value too large for the type is set to the largest finite value of that sign: 1e40 into
// Single stores FLT_MAX, not infinity. Infinities and NaN are passed through unchanged.
void WriteFloatValue(std::uint8_t type, Extended v, void* d) {
  switch (type & 0x7F) {
    case kFtSingle: {
      constexpr Extended kMax = std::numeric_limits<float>::max();
      if (std::isfinite(v) && std::fabs(v) > kMax) v = v < 0 ? -kMax : kMax;
      StoreLittleEndian(d, std::bit_cast<std::uint32_t>(static_cast<float>(v)), 4);
      return;
    }
    case kFtDateTime: case kFtSingle8: case kFtDouble: {
      constexpr Extended kMax = std::numeric_limits<double>::max();
      if (std::isfinite(v) && std::fabs(v) > kMax) v = v < 0 ? -kMax : kMax;
      StoreLittleEndian(d, std::bit_cast<std::uint64_t>(static_cast<double>(v)), 8);
      return;
    }
    case kFtReal48: ExtendedToReal48(v, static_cast<std::uint8_t*>(d)); return;
    case kFtExtended: ExtendedToBytes(v, static_cast<std::uint8_t*>(d)); return;
    default: return;
  }
}

// nearbyint follows the current rounding mode, which is ties to even by default, so 2.5 gives 2
// and 3.5 gives 4. The comparisons are done in Extended before any cast, so a value such as 1e30
// returns hi instead of overflowing the cast.
std::int64_t RoundToInteger(Extended v, std::int64_t lo, std::int64_t hi) {
  if (std::isnan(v)) return 0;
  const Extended r = std::nearbyint(v);
  if (r <= static_cast<Extended>(lo)) return lo;
  if (r >= static_cast<Extended>(hi)) return hi;
  return static_cast<std::int64_t>(r);
}

void ExtendedToReal48(Extended v, std::uint8_t out[6]) {
  std::memset(out, 0, 6);
  if (std::isnan(v) || v == 0) return;
  const bool neg = std::signbit(v);
  v = std::fabs(v);
  int e = 0;
  std::uint64_t frac = 0;
  if (std::isinf(v)) {
    e = 255 - 128;
    frac = (std::uint64_t{1} << 39) - 1;
  } else {
    const Extended m = std::frexp(v, &e);  // v = m * 2^e, m in [0.5, 1)
    // 1.f * 2^(e-1): 39 fraction bits, rounded half to even.
    Extended f = std::nearbyint(std::ldexp(m * 2 - 1, 39));
    // When rounding carries the fraction up to 2^39 (all fraction bits were ones), the value is
    // exactly the next power of two, so the fraction resets to 0 and the exponent goes up by one.
    if (f >= std::ldexp(Extended{1}, 39)) {
      f = 0;
      ++e;
    }
    frac = static_cast<std::uint64_t>(f);
  }
  int biased = e + 128;
  if (biased < 1) return;  // underflow: zero
  if (biased > 255) {      // overflow: the largest Real48
    biased = 255;
    frac = (std::uint64_t{1} << 39) - 1;
  }
  out[0] = static_cast<std::uint8_t>(biased);
  StoreLittleEndian(out + 1, frac | (neg ? std::uint64_t{1} << 39 : 0), 5);
}

// An exponent byte of 0 means zero whatever the other five bytes hold. Any other value has an
// implicit leading 1: the value is (1 + frac/2^39) * 2^(exp-129).
Extended Real48ToExtended(const std::uint8_t in[6]) {
  if (in[0] == 0) return 0;
  const std::uint64_t raw = LoadLittleEndian(in + 1, 5);
  const std::uint64_t frac = raw & ((std::uint64_t{1} << 39) - 1);
  const Extended mant = 1 + std::ldexp(static_cast<Extended>(frac), -39);
  const Extended v = std::ldexp(mant, in[0] - 129);
  return (raw >> 39) ? -v : v;
}

// ldexp(m, 64) puts m's leading 0.5 bit at bit 63, which is the explicit integer bit. For example,
// 1.0 gives the significand 0x8000000000000000 and exponent 16383, and the bytes 8..9 are FF 3F.
// signbit keeps the sign of -0. Unlike WriteFloatValue, an exponent that is too large becomes
// infinity here.
void ExtendedToBytes(Extended v, std::uint8_t out[10]) {
  const bool neg = std::signbit(v);
  std::uint64_t mant = 0;
  int exp = 0;
  if (std::isnan(v)) {
    exp = 0x7FFF;
    mant = 0xC000000000000000ULL;
  } else if (std::isinf(v)) {
    exp = 0x7FFF;
    mant = 0x8000000000000000ULL;
  } else if (v != 0) {
    int e = 0;
    const Extended m = std::frexp(std::fabs(v), &e);  // m in [0.5, 1)
    mant = static_cast<std::uint64_t>(std::ldexp(m, 64));
    exp = e - 1 + 16383;
    if (exp <= 0) {  // subnormal in the 80-bit format
      // A value too small for the normal 80-bit range is shifted right to the subnormal form,
      // which has exponent 0. A shift of 64 or more flushes it to zero.
      const int shift = 1 - exp;
      mant = shift < 64 ? mant >> shift : 0;
      exp = 0;
    } else if (exp >= 0x7FFF) {
      exp = 0x7FFF;
      mant = 0x8000000000000000ULL;
    }
  }
  StoreLittleEndian(out, mant, 8);
  StoreLittleEndian(out + 8, static_cast<std::uint64_t>(exp) | (neg ? 0x8000u : 0u), 2);
}

// The value is the significand times 2^(exp - 16383 - 63). Exponent 0 is read as 1, the subnormal
// scale. With the maximum exponent, shifting out the integer bit tells infinity (no fraction bits)
// from NaN.
Extended BytesToExtended(const std::uint8_t in[10]) {
  const std::uint64_t mant = LoadLittleEndian(in, 8);
  const auto se = static_cast<std::uint32_t>(LoadLittleEndian(in + 8, 2));
  const bool neg = (se & 0x8000) != 0;
  const int exp = static_cast<int>(se & 0x7FFF);
  Extended v;
  if (exp == 0x7FFF) {
    v = (mant << 1) == 0 ? std::numeric_limits<Extended>::infinity() : std::numeric_limits<Extended>::quiet_NaN();
  } else {
    v = std::ldexp(static_cast<Extended>(mant), (exp == 0 ? 1 : exp) - 16383 - 63);
  }
  return neg ? -v : v;
}

// The order of the steps matters. Equal storage classes copy first, so DateTime to Double keeps
// the raw f64. Next, DateTime to and from integers use the special scales below. Last comes the
// generic path: integer to integer by low bytes, integer to float exactly, float to integer
// rounded and clamped, float to float with saturation.
void ConvertNumeric(std::uint8_t s, std::uint8_t d, const void* source, void* dest) {
  s &= 0x7F;
  d &= 0x7F;
  if (StorageClass(s) == StorageClass(d) && StorageClass(s) > 0) {
    std::memcpy(dest, source, static_cast<std::size_t>(FieldTypeSize(d)));
    return;
  }
  if (s == kFtDateTime && IsIntegerType(d)) {
    const double dt = std::bit_cast<double>(LoadLittleEndian(source, 8));
    std::int64_t v = 0;
    // Each integer destination has its own scale: Date takes the day number, Time the seconds,
    // Int64 the millisecond count, Longint/LongWord that count divided by 1000, and SmallInt/Word
    // the year. Boolean, ShortInt and Byte match none of these and receive 0.
    if (d == kFtDate) {
      v = ssf::DayNumberOfDateTime(dt);
    } else if (d == kFtTime) {
      v = ssf::SecondsOfDateTime(dt);
    } else if (d == kFtInt64) {
      v = ssf::DateTimeToMs1990(1, dt);
    } else if (IsFourByteInt(d)) {
      const std::int64_t ms = ssf::DateTimeToMs1990(1, dt);
      std::int64_t lo, hi;
      TypeRange(d, lo, hi);
      // The division truncates toward zero and the result is clamped to the Longint or LongWord
      // range. A kNoStamp result stores 0, whereas the Int64 branch above stores whatever value it
      // gets.
      v = ms == ssf::kNoStamp ? 0 : std::clamp(ms / 1000, lo, hi);
    } else if (d == kFtSmallInt || d == kFtWord) {
      std::int32_t dd = 0, mm = 0, yy = 0;
      ssf::DayNumberToDMY(ssf::DayNumberOfDateTime(dt), dd, mm, yy);
      v = yy;
    }
    WriteIntegerValue(d, v, dest);
    return;
  }
  // This is the inverse of the scales above. A SmallInt or Word is read as a year and gives 1
  // January of that year. Boolean, ShortInt and Byte leave dt at 0.0, the empty date-time.
  if (d == kFtDateTime && IsIntegerType(s)) {
    const std::int64_t v = ReadIntegerValue(s, source);
    double dt = 0.0;
    if (s == kFtDate) {
      dt = ssf::DayNumberSecondsToDateTime(static_cast<std::int32_t>(v), 0);
    } else if (s == kFtInt64) {
      dt = ssf::Ms1990ToDateTime(1, v);
    } else if (IsFourByteInt(s)) {
      // Seconds since 1990, the same scale DateTime -> Longint produces.
      dt = ssf::Ms1990ToDateTime(1, v * 1000);
    } else if (s == kFtSmallInt || s == kFtWord) {
      dt = ssf::DayNumberSecondsToDateTime(ssf::DMYToDayNumber(1, 1, static_cast<std::int32_t>(v)), 0);
    }
    StoreLittleEndian(dest, std::bit_cast<std::uint64_t>(dt), 8);
    return;
  }
  if (IsIntegerType(s) && IsIntegerType(d)) {
    WriteIntegerValue(d, ReadIntegerValue(s, source), dest);
  } else if (IsIntegerType(s)) {
    WriteFloatValue(d, static_cast<Extended>(ReadIntegerValue(s, source)), dest);
  } else if (IsIntegerType(d)) {
    std::int64_t lo, hi;
    TypeRange(d, lo, hi);
    WriteIntegerValue(d, RoundToInteger(ReadFloatValue(s, source), lo, hi), dest);
  } else {
    WriteFloatValue(d, ReadFloatValue(s, source), dest);
  }
}

// ---- text -------------------------------------------------------------------

bool TryTextToExtended(std::string_view text, Extended& value) {
  // The text is first read as it stands. A comma is tried as the decimal separator only when there
  // is no '.', and only the first comma is replaced. So "1,5" gives 1.5, while "1.234,5" and
  // "1,234,5" both fail.
  const std::string_view t = TrimBlanks(text);
  if (ParseDecimal(t, value)) return true;
  // The other decimal separator: a comma stands for the point.
  if (t.find('.') != std::string_view::npos) return false;
  const std::size_t comma = t.find(',');
  if (comma == std::string_view::npos) return false;
  std::string alt(t);
  alt[comma] = '.';
  return ParseDecimal(alt, value);
}

// Returns 0 both for "0" and for unreadable text; use TryTextToExtended when the two must be told
// apart.
Extended TextToExtended(std::string_view text) {
  Extended v = 0;
  return TryTextToExtended(text, v) ? v : 0;
}

// The value is rounded to 5 fixed decimals, then trailing zeros and the '.' are removed. For
// example, 2.0 goes "2.00000" to "2". The value -0.000001 goes "-0.00000", then "-0.", then "-0",
// and is then shown as "0".
std::string FloatToFieldText(Extended value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  std::string buf(5000, '\0');  // room for the widest fixed form
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed, 5);
  buf.resize(static_cast<std::size_t>(r.ptr - buf.data()));
  while (!buf.empty() && buf.back() == '0') buf.pop_back();
  if (!buf.empty() && buf.back() == '.') buf.pop_back();
  if (buf == "-0") buf = "0";
  return buf;
}

TbtDateTime TextToDateTime(std::string_view text) {
  const std::string_view t = TrimBlanks(text);
  std::string_view date, time;
  // The text is split at the first blank into a date part and a time part; the time part is
  // trimmed.
  const std::size_t blank = t.find(' ');
  if (blank != std::string_view::npos) {
    date = t.substr(0, blank);
    time = TrimBlanks(t.substr(blank + 1));
  } else {
    // Only a number that is a date-time of its own is taken as one: a
    // plain yyyymmdd would otherwise be stored as a value no reader can date.
    Extended v = 0;
    if (TryTextToExtended(t, v) && ssf::DayNumberOfDateTime(static_cast<double>(v)) > 0)
      return static_cast<double>(v);
    const std::size_t cut = t.find_first_of(".-\\/") == std::string_view::npos ? 8 : 10;
    date = t.substr(0, std::min(cut, t.size()));
    time = t.size() > cut ? t.substr(cut) : std::string_view();
  }
  const std::int32_t day = ReadDateText(date);
  // An unreadable date gives 0.0, the empty date-time. An unreadable time (-1) is clamped to 0
  // seconds, so the date is still kept.
  if (day <= 0) return 0.0;
  const std::int32_t secs = time.empty() ? 0 : ReadTimeText(time);
  return ssf::DayNumberSecondsToDateTime(day, std::max(secs, 0));
}

std::int32_t TextToDayNumber(std::string_view text) {
  const std::string_view t = TrimBlanks(text);
  std::int64_t v = 0;
  if (ParseWholeInt64(t, v)) {
    // Negative whole numbers down to INT32_MIN are also returned unchanged as day numbers.
    // Anything lower gives -1.
    if (v < 511340) return v >= INT32_MIN ? static_cast<std::int32_t>(v) : -1;
    return ReadYyyymmdd(t);
  }
  const TbtDateTime dt = TextToDateTime(t);
  return dt == 0.0 ? -1 : ssf::DayNumberOfDateTime(dt);
}

std::int32_t TextToSeconds(std::string_view text) {
  std::string t(TrimBlanks(text));
  // All six separators become ':', so "12.30.45" and "12-30-45" read the same as "12:30:45".
  for (char& c : t)
    if (c == ',' || c == '-' || c == '.' || c == '/' || c == '\\' || c == '_') c = ':';
  std::string_view f[3];
  const std::string_view sv(t);
  if (sv.find(':') != std::string_view::npos) {
    const std::size_t a = sv.find(':');
    const std::size_t b = sv.find(':', a + 1);
    // At least two separators are needed: "12:30" returns -1. Text after the second one belongs to
    // the seconds field, so "1:2:3:4" also fails.
    if (b == std::string_view::npos) return -1;
    f[0] = TrimBlanks(sv.substr(0, a));
    f[1] = TrimBlanks(sv.substr(a + 1, b - a - 1));
    f[2] = TrimBlanks(sv.substr(b + 1));
  } else {
    // Without separators, the digits are read in pairs: "1230" gives 12 h 30 min 0 s = 45000.
    // Digits after the sixth are ignored, and a single "9" means 9 hours.
    f[0] = sv.substr(0, 2);
    f[1] = sv.size() >= 4 ? sv.substr(2, 2) : "0";
    f[2] = sv.size() >= 6 ? sv.substr(4, 2) : "0";
  }
  std::int64_t v[3];
  for (int i = 0; i < 3; ++i)
    if (!ParseUnsignedField(f[i], v[i])) return -1;
  // Reduced before multiplying so that no field can overflow.
  return static_cast<std::int32_t>(((v[0] % 24) * 3600 + (v[1] % 1440) * 60 + v[2] % 86400) % 86400);
}

// The length word is little-endian and each character takes one byte. The whole field is zeroed
// first, so the bytes past the text are zero.
int StoreWString(void* dest, int destSize, std::string_view text) {
  if (destSize < 2) return 0;
  auto* b = static_cast<std::uint8_t*>(dest);
  const int n = static_cast<int>(std::min<std::size_t>(text.size(), std::min(destSize - 2, kMaxWStringChars)));
  std::memset(b, 0, static_cast<std::size_t>(destSize));
  StoreLittleEndian(b, static_cast<std::uint64_t>(n), 2);
  std::memcpy(b + 2, text.data(), static_cast<std::size_t>(n));
  return n + 2;
}

std::string LoadWString(const void* source, int sourceSize) {
  // A field of 1 byte cannot hold the length word, so the result is empty. A size of 0 or less
  // means unknown, and the cap is then kMaxWStringChars.
  if (sourceSize > 0 && sourceSize < 2) return {};
  const auto* b = static_cast<const std::uint8_t*>(source);
  const int cap = sourceSize > 0 ? std::min(sourceSize - 2, kMaxWStringChars) : kMaxWStringChars;
  const int len = std::min(static_cast<int>(LoadLittleEndian(b, 2)), cap);
  return std::string(reinterpret_cast<const char*>(b + 2), static_cast<std::size_t>(len));
}

std::string WStringToShortString(const void* source, int sourceSize) {
  std::string s = LoadWString(source, sourceSize);
  if (s.size() > kLStringMax) s.resize(kLStringMax);
  return s;
}

// ---- any pair ---------------------------------------------------------------

void ConvertFieldValue(std::uint8_t sourceType, std::uint8_t destType, const void* source, int& written,
                       int destSize, int sourceSize, void* dest) {
  // The high bit of each code is masked off. The cases are tried in order: numeric to numeric,
  // text to text, numeric to text, text to numeric, and raw bytes for everything else (ByteArray
  // and unknown codes). Numeric destinations ignore destSize and receive their full width.
  const std::uint8_t s = sourceType & 0x7F;
  const std::uint8_t d = destType & 0x7F;
  written = 0;
  sourceSize = EffectiveSourceSize(s, sourceSize);
  if (IsNumericType(s) && IsNumericType(d)) {
    ConvertNumeric(s, d, source, dest);
    written = FieldTypeSize(d);
    return;
  }
  if (IsTextType(s) && IsTextType(d)) {
    // A WString going into an LString is cut to 255 characters before it is stored.
    const std::string text =
        s == kFtLString ? LoadLString(source, sourceSize)
                        : (d == kFtLString ? WStringToShortString(source, sourceSize) : LoadWString(source, sourceSize));
    written = StoreText(d, dest, destSize, text);
    return;
  }
  if (IsNumericType(s) && IsTextType(d)) {
    written = StoreText(d, dest, destSize, NumericToText(s, source));
    return;
  }
  if (IsTextType(s) && IsNumericType(d)) {
    const std::string text = s == kFtLString ? LoadLString(source, sourceSize) : LoadWString(source, sourceSize);
    TextToNumeric(d, text, dest);
    written = FieldTypeSize(d);
    return;
  }
  // Raw bytes go into a text destination as its characters. Any other destination gets
  // min(sourceSize, destSize) bytes copied, with no zero padding after them. A ByteArray source
  // with no size given resolves to width 0, so nothing is copied.
  const std::string_view bytes(static_cast<const char*>(source), static_cast<std::size_t>(std::max(sourceSize, 0)));
  if (d == kFtLString) {
    written = StoreLString(dest, destSize, bytes);
  } else if (d == kFtWString) {
    written = StoreWString(dest, destSize, bytes);
  } else {
    const int n = std::max(0, std::min(sourceSize, destSize));
    std::memcpy(dest, source, static_cast<std::size_t>(n));
    written = n;
  }
}

// Converts through a 256-byte LString buffer, so the text never holds more than 255 characters.
void ConvertToText(std::uint8_t sourceType, const void* source, std::string& text, int sourceSize) {
  std::uint8_t buf[kLStringMax + 1];
  int written = 0;
  ConvertFieldValue(sourceType, kFtLString, source, written, sizeof buf, sourceSize, buf);
  text = LoadLString(buf, sizeof buf);
}

std::int64_t ConvertToInt64(std::uint8_t sourceType, const void* source, int sourceSize) {
  // The buffer is zeroed, so bytes the conversion does not write read back as 0.
  std::uint8_t buf[8] = {};
  int written = 0;
  ConvertFieldValue(sourceType, kFtInt64, source, written, sizeof buf, sourceSize, buf);
  return static_cast<std::int64_t>(LoadLittleEndian(buf, 8));
}

Extended ConvertToExtended(std::uint8_t sourceType, const void* source, int sourceSize) {
  std::uint8_t buf[10] = {};
  int written = 0;
  // The value goes through the 10-byte Extended coding and back, using the same byte arithmetic as
  // Extended fields.
  ConvertFieldValue(sourceType, kFtExtended, source, written, sizeof buf, sourceSize, buf);
  return BytesToExtended(buf);
}

}  // namespace kv
