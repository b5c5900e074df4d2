// Conversions between field types and text.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dbengine/btbase.h"
#include "foundation/simplestrfunc.h"

namespace kv {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr double kDt20240305 = 45356.0;  // 2024-03-05 00:00 as days since 1899-12-30
const std::int32_t kDay20240305 = simplestrfunc::DMYToDayNumber(5, 3, 2024);

// Builds an LString field image of size bytes: the length byte, the characters, then zeros up to
// size. Callers keep s shorter than size and at most 255 characters.
Bytes LStr(std::string_view s, int size) {
  Bytes b(static_cast<std::size_t>(size), 0);
  b[0] = static_cast<std::uint8_t>(s.size());
  std::memcpy(b.data() + 1, s.data(), s.size());
  return b;
}

template <typename T>
Bytes Raw(T v) {
  // Copies v's bytes in native order, giving the in-record image of a fixed-size value.
  Bytes b(sizeof(T));
  std::memcpy(b.data(), &v, sizeof(T));
  return b;
}

// Converts and returns the destination buffer (destSize bytes, 0xEE-filled first).
Bytes Conv(std::uint8_t from, const Bytes& src, std::uint8_t to, int destSize = 0, int* written = nullptr) {
  // String and array types report size 0, so a default of at least one byte keeps the buffer
  // non-empty. Callers pass an explicit size for those types.
  if (destSize == 0) destSize = std::max(FieldTypeSize(to), 1);
  // The 0xEE fill shows which bytes the conversion left untouched, as the ByteArray case at the
  // end of CutsClampsAndPads checks.
  Bytes out(static_cast<std::size_t>(destSize), 0xEE);
  // Starts at -1, so a conversion that never sets the written count is visible to a caller that
  // asks for it.
  int w = -1;
  // Both sizes are passed: destSize bounds the write, and the source size bounds how far a string
  // source is read.
  ConvertFieldValue(from, to, src.data(), w, destSize, static_cast<int>(src.size()), out.data());
  if (written) *written = w;
  return out;
}

// Reads the value back through the engine's own integer reader, so the width and signedness follow
// the type code.
std::int64_t AsInt(std::uint8_t type, const Bytes& b) { return ReadIntegerValue(type, b.data()); }
// Reinterprets the first 8 bytes as a double, so it only suits 8-byte float results.
double AsDouble(const Bytes& b) { return std::bit_cast<double>(*reinterpret_cast<const std::uint64_t*>(b.data())); }
// The length byte comes first, then that many characters.
std::string AsLStr(const Bytes& b) { return std::string(reinterpret_cast<const char*>(b.data() + 1), b[0]); }

TEST(FloatBytes, Real48AndExtendedByteForms) {
  std::uint8_t r[6];
  std::uint8_t x[10];
  struct Case {
    long double v;
    Bytes real48, ext;
  } const cases[] = {
      {1.0L, {0x81, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
      {-1.0L, {0x81, 0, 0, 0, 0, 0x80}, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0xBF}},
      {0.5L, {0x80, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFE, 0x3F}},
      {3.0L, {0x82, 0, 0, 0, 0, 0x40}, {0, 0, 0, 0, 0, 0, 0, 0xC0, 0x00, 0x40}},
      {-10.0L, {0x84, 0, 0, 0, 0, 0xA0}, {0, 0, 0, 0, 0, 0, 0, 0xA0, 0x02, 0xC0}},
      {0.0L, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  // Each value is checked both ways for both forms. Writing must give the exact bytes and reading
  // those bytes must give the exact value, so a reader and writer that agree on a wrong layout
  // still fail.
  for (const Case& c : cases) {
    ExtendedToReal48(c.v, r);
    EXPECT_EQ(Bytes(r, r + 6), c.real48) << static_cast<double>(c.v);
    EXPECT_EQ(Real48ToExtended(c.real48.data()), c.v);
    ExtendedToBytes(c.v, x);
    EXPECT_EQ(Bytes(x, x + 10), c.ext) << static_cast<double>(c.v);
    EXPECT_EQ(BytesToExtended(c.ext.data()), c.v);
  }
}

TEST(FloatBytes, RoundTripsAndLimits) {
  // The 10-byte form must round-trip exactly, from tiny to huge magnitudes and through many digits
  // of pi.
  for (long double v : {0.1L, -123.456L, 1e300L, -1e-300L, 3.14159265358979323846L, 1e-4940L}) {
    std::uint8_t x[10];
    ExtendedToBytes(v, x);
    EXPECT_EQ(BytesToExtended(x), v) << static_cast<double>(v);
  }
  // The 6-byte form carries fewer mantissa bits, so values come back within a relative 1e-11
  // rather than exactly. Its range is narrower, so the extremes here are smaller.
  for (long double v : {0.1L, -123.456L, 1e30L, -2.5e-30L}) {
    std::uint8_t r[6];
    ExtendedToReal48(v, r);
    EXPECT_NEAR(static_cast<double>(Real48ToExtended(r) / v), 1.0, 1e-11) << static_cast<double>(v);
  }
  std::uint8_t r[6];
  ExtendedToReal48(1e300L, r);  // beyond the 6-byte range: the largest value, not garbage
  EXPECT_EQ(r[0], 0xFF);
  // The saturated value is still above 1.7e38, so it is a large number and not a small wrapped
  // one.
  EXPECT_GT(Real48ToExtended(r), 1.7e38L);
  ExtendedToReal48(1e-300L, r);  // below it: zero
  EXPECT_EQ(Real48ToExtended(r), 0.0L);
  std::uint8_t x[10];
  // Infinity has a 10-byte form and reads back as infinity.
  ExtendedToBytes(std::numeric_limits<long double>::infinity(), x);
  EXPECT_TRUE(std::isinf(BytesToExtended(x)));
}

// Text into integers. Fractions round half to even ("2.5" to 2, "3.5" to 4) and may use a comma,
// and non-numbers give 0. A float text clamps ("1e30" to 255 for Byte), while a plain integer
// keeps its low byte ("300" to 44, as 300 - 256 = 44). Dates give -1 when invalid. Times accept
// colons, dashes or no separator, wrap past a day ("25:00:00" gives 90000 - 86400 = 3600), and
// give -1 for short or bad forms.
TEST(ConvertText, TextIntoEveryNumericType) {
  const std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  const std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  struct Case {
    const char* text;
    std::uint8_t type;
    std::int64_t expect;
  } const cases[] = {
      {"ano", kFtBoolean, 1},        {" Ano ", kFtBoolean, 1},     {"ne", kFtBoolean, 0},
      {"TRUE", kFtBoolean, 1},       {"n", kFtBoolean, 0},         {"5", kFtBoolean, 1},
      {"2.5", kFtLongint, 2},        {"3.5", kFtLongint, 4},       {"-2.5", kFtLongint, -2},
      {"2,7", kFtLongint, 3},        {"abc", kFtLongint, 0},       {"", kFtLongint, 0},
      {"1e30", kFtLongint, kMax},    {"-1e30", kFtLongint, kMin},  {"1e30", kFtByte, 255},
      {"-7.2", kFtWord, 0},          {"1e30", kFtInt64, std::numeric_limits<std::int64_t>::max()},
      {"300", kFtByte, 44},          {"-1", kFtLongWord, 4294967295},
      {"-128", kFtShortInt, -128},   {"+12", kFtSmallInt, 12},     {"9223372036854775807", kFtInt64, INT64_MAX},
      {"45000", kFtDate, 45000},     {"-3", kFtDate, -3},          {"20240305", kFtDate, kDay20240305},
      {"2024-03-05", kFtDate, kDay20240305},                       {"20241305", kFtDate, -1},
      {"xyz", kFtDate, -1},          {"14:30:15", kFtTime, 52215}, {"143015", kFtTime, 52215},
      {"1430", kFtTime, 52200},      {"7-30-00", kFtTime, 27000},  {"25:00:00", kFtTime, 3600},
      {"7:30", kFtTime, -1},         {"ab:00:00", kFtTime, -1},    {"", kFtTime, -1},
      {"99999999999999999999:0:0", kFtTime, -1},
      {"+-5", kFtLongint, 0},        {"+-5", kFtDate, -1},
  };
  // Each text arrives as a 41-byte LString, wide enough for every case, and is read back with the
  // target type's integer reader.
  for (const Case& c : cases) {
    const Bytes out = Conv(kFtLString, LStr(c.text, 41), c.type);
    // For example "14:30:15" gives 14*3600 + 30*60 + 15 = 52215, and "1430" reads as hours and
    // minutes, 52200. A failure names the input and the target type.
    EXPECT_EQ(AsInt(c.type, out), c.expect) << '"' << c.text << "\" -> " << FieldTypeName(c.type);
  }
}

// Floats take a dot or a comma, and text that is not a number gives 0. DateTime reads ISO,
// day.month.year and day-number texts, with a time part after a space or none. Junk after a valid
// date is dropped, and an impossible date such as 31.02.2024 gives 0.
TEST(ConvertText, TextIntoFloatsAndDateTime) {
  struct Case {
    const char* text;
    std::uint8_t type;
    double expect;
  } const cases[] = {
      {"1.5", kFtDouble, 1.5},          {"1,5", kFtDouble, 1.5},        {" -2.25 ", kFtSingle, -2.25},
      {"1.5.3", kFtDouble, 0},          {"x", kFtExtended, 0},          {"nan", kFtDouble, 0},
      {"0.1", kFtReal48, 0.1},          {"1e5", kFtSingle8, 1e5},
      {"2024-03-05", kFtDateTime, kDt20240305},
      {"2024-03-05 12:00:00", kFtDateTime, kDt20240305 + 0.5},
      {"5.3.2024 06:00", kFtDateTime, kDt20240305 + 0.25},
      {"45000.5", kFtDateTime, 45000.5},
      {"2024-03-0512:00:00", kFtDateTime, kDt20240305 + 0.5},
      {"2024030518:00", kFtDateTime, kDt20240305 + 0.75},
      {"05.03.2024 bad", kFtDateTime, kDt20240305},
      {"31.02.2024", kFtDateTime, 0.0},  {"", kFtDateTime, 0.0},
      // A number that is no date-time of 1600..3999 is read as a date text.
      {"20240305", kFtDateTime, kDt20240305},
      {"1e300", kFtDateTime, 0.0},       {"1e4000", kFtDateTime, 0.0},
      {"+-5", kFtDouble, 0},
  };
  // The 1e-9 tolerance absorbs Single and Real48 rounding and fractional days: 0.25 of a day is
  // 06:00 and 0.75 is 18:00.
  for (const Case& c : cases) {
    const Bytes out = Conv(kFtLString, LStr(c.text, 41), c.type);
    EXPECT_NEAR(static_cast<double>(ReadFloatValue(c.type, out.data())), c.expect, 1e-9)
        << '"' << c.text << "\" -> " << FieldTypeName(c.type);
  }
}

// Text output drops trailing zeros and rounds to five decimals (123.456789 gives 123.45679), and a
// value that rounds to zero prints "0". A Date of 0 or -1 prints empty, but a zero DateTime prints
// "0000-00-00". 3725 seconds is 1*3600 + 2*60 + 5, "01:02:05". Boolean prints 1 for any nonzero
// byte.
TEST(ConvertText, EveryTypeToText) {
  struct Case {
    std::uint8_t type;
    Bytes value;
    const char* text;
  } const cases[] = {
      {kFtDouble, Raw(2.0), "2"},
      {kFtDouble, Raw(1.5), "1.5"},
      {kFtDouble, Raw(0.000001), "0"},
      {kFtDouble, Raw(-0.000001), "0"},
      {kFtDouble, Raw(123.456789), "123.45679"},
      {kFtDouble, Raw(1e20), "100000000000000000000"},
      {kFtSingle, Raw(0.25f), "0.25"},
      {kFtSingle8, Raw(-7.0), "-7"},
      {kFtReal48, {0x81, 0, 0, 0, 0, 0}, "1"},
      {kFtExtended, {0, 0, 0, 0, 0, 0, 0, 0xA0, 0x00, 0xC0}, "-2.5"},
      {kFtShortInt, Raw<std::int8_t>(-5), "-5"},
      {kFtByte, Raw<std::uint8_t>(200), "200"},
      {kFtBoolean, Raw<std::uint8_t>(7), "1"},
      {kFtSmallInt, Raw<std::int16_t>(-300), "-300"},
      {kFtWord, Raw<std::uint16_t>(65535), "65535"},
      {kFtLongint3, Raw<std::int32_t>(-70000), "-70000"},
      {kFtLongint, Raw<std::int32_t>(123), "123"},
      {kFtLongWord, Raw<std::uint32_t>(4294967295u), "4294967295"},
      {kFtInt64, Raw<std::int64_t>(INT64_MIN), "-9223372036854775808"},
      {kFtDate, Raw<std::int32_t>(kDay20240305), "2024-03-05"},
      {kFtDate, Raw<std::int32_t>(0), ""},
      {kFtDate, Raw<std::int32_t>(-1), ""},
      {kFtTime, Raw<std::int32_t>(3725), "01:02:05"},
      {kFtDateTime, Raw(0.0), "0000-00-00"},
      {kFtDateTime, Raw(kDt20240305), "2024-03-05"},
      {kFtDateTime, Raw(kDt20240305 + (14 * 3600 + 7 * 60 + 9) / 86400.0), "2024-03-05 14:07:09"},
  };
  for (const Case& c : cases) {
    std::string text;
    ConvertToText(c.type, c.value.data(), text);
    EXPECT_EQ(text, c.text) << FieldTypeName(c.type);
  }
  // A WString destination gets the same text behind its length word.
  const Bytes w = Conv(kFtDate, Raw<std::int32_t>(kDay20240305), kFtWString, 16);
  // The length word is little-endian: 10 characters give the bytes 10 and 0, and the characters
  // start at byte 2.
  EXPECT_EQ(w[0], 10);
  EXPECT_EQ(w[1], 0);
  EXPECT_EQ(std::string(w.begin() + 2, w.begin() + 12), "2024-03-05");
}

TEST(ConvertNumeric, PairsOfNumericTypes) {
  // Same storage class: bytes unchanged.
  EXPECT_EQ(AsInt(kFtLongint, Conv(kFtDate, Raw<std::int32_t>(4711), kFtLongint)), 4711);
  EXPECT_EQ(AsDouble(Conv(kFtDateTime, Raw(45000.75), kFtDouble)), 45000.75);
  EXPECT_EQ(AsInt(kFtLongWord, Conv(kFtLongint, Raw<std::int32_t>(-1), kFtLongWord)), 4294967295);
  // Integer to integer keeps the low bytes.
  EXPECT_EQ(AsInt(kFtShortInt, Conv(kFtInt64, Raw<std::int64_t>(300), kFtShortInt)), 44);
  // Boolean is the exception to keeping low bytes: 256 has a low byte of 0, yet the result is 1.
  EXPECT_EQ(AsInt(kFtBoolean, Conv(kFtInt64, Raw<std::int64_t>(256), kFtBoolean)), 1);
  // A LongWord above INT32_MAX stays positive in Int64, so the source is read unsigned.
  EXPECT_EQ(AsInt(kFtInt64, Conv(kFtLongWord, Raw<std::uint32_t>(4000000000u), kFtInt64)), 4000000000);
  // Float to integer: ties to even, clamped to the target.
  EXPECT_EQ(AsInt(kFtSmallInt, Conv(kFtDouble, Raw(2.5), kFtSmallInt)), 2);
  // -3.5 goes to -4, its even neighbour, and not toward zero.
  EXPECT_EQ(AsInt(kFtSmallInt, Conv(kFtDouble, Raw(-3.5), kFtSmallInt)), -4);
  EXPECT_EQ(AsInt(kFtLongint, Conv(kFtDouble, Raw(1e30), kFtLongint)), INT32_MAX);
  EXPECT_EQ(AsInt(kFtWord, Conv(kFtSingle, Raw(-5.0f), kFtWord)), 0);
  EXPECT_EQ(AsInt(kFtInt64, Conv(kFtDouble, Raw(-1e300), kFtInt64)), INT64_MIN);
  // NaN converts to 0 rather than to either limit.
  EXPECT_EQ(AsInt(kFtLongint, Conv(kFtDouble, Raw(std::nan("")), kFtLongint)), 0);
  // Integer to float and float to float.
  EXPECT_EQ(ReadFloatValue(kFtReal48, Conv(kFtLongint, Raw<std::int32_t>(-10), kFtReal48).data()), -10.0L);
  EXPECT_EQ(AsDouble(Conv(kFtExtended, {0, 0, 0, 0, 0, 0, 0, 0xC0, 0x00, 0x40}, kFtDouble)), 3.0);
  // A double beyond float range clamps to the largest float instead of becoming infinity.
  EXPECT_EQ(ReadFloatValue(kFtSingle, Conv(kFtDouble, Raw(1e300), kFtSingle).data()),
            static_cast<long double>(std::numeric_limits<float>::max()));
}

// Conversions between DateTime and integer fields. Date gets the day number, with the time part
// dropped and 0.0 giving -1. Time gets the seconds of the day (noon is 43200), Word gets the year
// and Byte gets 0. A Word year into DateTime gives 1 January, which lies 31 + 29 + 4 days before 5
// March 2024.
TEST(ConvertNumeric, DatesInIntegerFields) {
  const double noon = kDt20240305 + 0.5;
  EXPECT_EQ(AsInt(kFtDate, Conv(kFtDateTime, Raw(noon), kFtDate)), kDay20240305);
  EXPECT_EQ(AsInt(kFtDate, Conv(kFtDateTime, Raw(0.0), kFtDate)), -1);
  EXPECT_EQ(AsInt(kFtTime, Conv(kFtDateTime, Raw(noon), kFtTime)), 43200);
  EXPECT_EQ(AsInt(kFtWord, Conv(kFtDateTime, Raw(noon), kFtWord)), 2024);
  EXPECT_EQ(AsInt(kFtByte, Conv(kFtDateTime, Raw(noon), kFtByte)), 0);
  EXPECT_EQ(AsDouble(Conv(kFtDate, Raw<std::int32_t>(kDay20240305), kFtDateTime)), kDt20240305);
  // A Date of 0 gives the DateTime 0.0, the empty value, and not a day offset.
  EXPECT_EQ(AsDouble(Conv(kFtDate, Raw<std::int32_t>(0), kFtDateTime)), 0.0);
  EXPECT_EQ(AsDouble(Conv(kFtWord, Raw<std::uint16_t>(2024), kFtDateTime)), kDt20240305 - 31 - 29 - 4);
  // Stamps are written with hour offset 1, which moves the date one day back,
  // and read with it, which moves nothing: through a stamp and back a moment
  // keeps its clock time (milliseconds included for Int64) one day earlier.
  const double moment = kDt20240305 + (14 * 3600 + 7 * 60 + 9.25) / 86400.0;
  // Int64 stamps carry milliseconds, so the round trip holds to 1e-9 of a day.
  const Bytes ms = Conv(kFtDateTime, Raw(moment), kFtInt64);
  EXPECT_NEAR(AsDouble(Conv(kFtInt64, ms, kFtDateTime)), moment - 1.0, 1e-9);
  // LongWord stamps carry whole seconds, so the .25 second is lost and the check allows half a
  // second.
  const Bytes secs = Conv(kFtDateTime, Raw(moment), kFtLongWord);
  EXPECT_NEAR(AsDouble(Conv(kFtLongWord, secs, kFtDateTime)), moment - 1.0, 0.5 / 86400);
  // Float types other than the 8-byte ones exchange the number itself.
  EXPECT_EQ(ReadFloatValue(kFtExtended, Conv(kFtDateTime, Raw(noon), kFtExtended).data()), noon);
  EXPECT_EQ(AsDouble(Conv(kFtSingle, Raw(1.5f), kFtDateTime)), 1.5);
}

TEST(ConvertStrings, CutsClampsAndPads) {
  int written = 0;
  const std::string long300(300, 'x');
  Bytes src(301);
  src[0] = 255;  // an LString holds at most 255 characters
  std::memset(src.data() + 1, 'x', 300);
  // The 31-byte destination holds the length byte and 30 characters, and written counts both.
  Bytes out = Conv(kFtLString, src, kFtLString, 31, &written);
  EXPECT_EQ(AsLStr(out), std::string(30, 'x'));
  EXPECT_EQ(written, 31);

  // A length byte beyond its field (a damaged record) reads only the field.
  Bytes damaged = LStr("abcdefghi", 10);
  // 200 claims far more than the 9 characters the 10-byte field can hold.
  damaged[0] = 200;
  std::string text;
  // The last argument bounds the read to the field size.
  ConvertToText(kFtLString, damaged.data(), text, 10);
  EXPECT_EQ(text, "abcdefghi");

  // Shorter text: the rest of the destination is zeroed, not left stale.
  out = Conv(kFtLString, LStr("ab", 5), kFtLString, 8, &written);
  EXPECT_EQ(out, (Bytes{2, 'a', 'b', 0, 0, 0, 0, 0}));
  EXPECT_EQ(written, 3);

  // LString -> WString and back.
  out = Conv(kFtLString, LStr("hello", 10), kFtWString, 6, &written);
  // Six bytes hold the 2-byte length word and 4 characters.
  EXPECT_EQ(out, (Bytes{4, 0, 'h', 'e', 'l', 'l'}));
  EXPECT_EQ(written, 6);
  Bytes wide(402, 'y');
  // 0x0190 read low byte first is 400 characters, and an LString keeps at most 255 of them.
  wide[0] = 0x90;  // 400 characters
  wide[1] = 0x01;
  out = Conv(kFtWString, wide, kFtLString, 300);
  EXPECT_EQ(AsLStr(out), std::string(255, 'y'));
  wide[1] = 0xFF;  // damaged: 65424 characters claimed in a 402-byte field
  // The loader takes only what the 402-byte field holds: 2 length bytes leave room for 400
  // characters.
  EXPECT_EQ(LoadWString(wide.data(), 402), std::string(400, 'y'));
  // The short-string reader caps the same text at 255.
  EXPECT_EQ(WStringToShortString(wide.data(), 402).size(), 255u);

  // StoreWString caps at the field and at 16362 characters.
  Bytes big(20000);
  // 16364 bytes is the 2-byte length word plus the 16362-character cap, which stays below the
  // 20000-byte field.
  EXPECT_EQ(StoreWString(big.data(), 20000, std::string(18000, 'z')), 16364);
  EXPECT_EQ(LoadWString(big.data(), 20000).size(), 16362u);
  // One byte cannot hold the length word, so nothing is stored.
  EXPECT_EQ(StoreWString(big.data(), 1, "z"), 0);

  // Raw bytes into text and into raw bytes.
  out = Conv(kFtByteArray, Bytes{'q', 'r', 's', 't'}, kFtLString, 4, &written);
  // A 4-byte LString keeps 3 of the 4 raw bytes behind its length byte.
  EXPECT_EQ(out, (Bytes{3, 'q', 'r', 's'}));
  out = Conv(kFtByteArray, Bytes{1, 2, 3, 4}, kFtByteArray, 2, &written);
  EXPECT_EQ(out, (Bytes{1, 2}));
  EXPECT_EQ(written, 2);
  // The Longint's 4 bytes are copied low byte first and the last 2 keep the 0xEE fill. LString
  // targets, by contrast, zero their rest.
  out = Conv(kFtLongint, Raw<std::int32_t>(0x04030201), kFtByteArray, 6, &written);
  EXPECT_EQ(out, (Bytes{1, 2, 3, 4, 0xEE, 0xEE}));
  EXPECT_EQ(written, 4);
}

// Int64 reads a 13-digit text beyond Longint range, and -2.5 rounds to the even -2. Extended takes
// a comma decimal, and float text keeps five decimals. "7.30.00" uses dots and gives 7*3600 +
// 30*60 = 27000.
TEST(ConvertWrappers, IntExtendedAndText) {
  EXPECT_EQ(ConvertToInt64(kFtLString, LStr("1234567890123", 20).data(), 20), 1234567890123);
  EXPECT_EQ(ConvertToInt64(kFtDouble, Raw(-2.5).data()), -2);
  EXPECT_EQ(ConvertToExtended(kFtLString, LStr("0,25", 10).data(), 10), 0.25L);
  EXPECT_EQ(ConvertToExtended(kFtWord, Raw<std::uint16_t>(7).data()), 7.0L);
  EXPECT_EQ(FloatToFieldText(1.0L / 3), "0.33333");
  EXPECT_EQ(TextToDayNumber("45000"), 45000);
  EXPECT_EQ(TextToSeconds("7.30.00"), 27000);
}

}  // namespace
}  // namespace kv
