// Key encodings: exact bytes, round trips, and the property the B-tree relies
// on: memcmp of two keys orders them as their values.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "dbengine/btkey.h"
#include "foundation/cp1250.h"
#include "foundation/simplestrfunc.h"

namespace kv {
namespace {

using namespace kv::literals;

// Renders key bytes as upper-case hex pairs separated by single spaces, so expected encodings read
// as plain strings. For example, bytes 0x01 0xC8 give "01 C8", and an empty key gives "".
std::string Hex(std::string_view k) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (unsigned char c : k) {
    if (!s.empty()) s += ' ';
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

// Collapses any magnitude to -1, 0 or 1, so results of memcmp and string compare, which only
// promise a sign, can be checked for equality.
int Sign(int v) { return (v > 0) - (v < 0); }
// Orders keys the way the B-tree does. Bytes compare unsigned over the common length, then the
// shorter key comes first: "AB" against "ABC" has memcmp 0 over 2 bytes, then 2 - 3 gives -1.
int KeyCompare(const TbtKey& a, const TbtKey& b) {
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  return c != 0 ? Sign(c) : Sign(static_cast<int>(a.size()) - static_cast<int>(b.size()));
}
// Three-way reference order built from < and > alone, so it also works for the std::pair used for
// date-times.
template <typename T>
int ValueCompare(T a, T b) {
  return (a > b) - (a < b);
}

// Integers come out big-endian, with the sign bit flipped in signed types, so -1 gives 7F FF FF FF
// and 0 gives 80 00 00 00. Both zeros of Extended share one key. Strings are upper-cased, then cut
// or zero-padded to the given width.
TEST(KeyBytes, EveryEncoder) {
  struct Case {
    TbtKey key;
    const char* hex;
  } const cases[] = {
      {LongintToKey(-1), "7F FF FF FF"},
      {LongintToKey(0), "80 00 00 00"},
      {LongintToKey(INT32_MIN), "00 00 00 00"},
      {WordToKey(258), "01 02"},
      {SmallIntToKey(-2), "7F FE"},
      {ShortIntToKey(-128), "00"},
      {ShortIntToKey(5), "85"},
      {ByteToKey(200), "C8"},
      {LongWordToKey(0x01020304), "01 02 03 04"},
      {Int64ToKey(INT64_MIN), "00 00 00 00 00 00 00 00"},
      {Int64ToKey(1), "80 00 00 00 00 00 00 01"},
      {ExtendedToKey(1.0L), "BF FF 80 00 00 00 00 00 00 00"},
      {ExtendedToKey(0.0L), "80 00 00 00 00 00 00 00 00 00"},
      {ExtendedToKey(-0.0L), "80 00 00 00 00 00 00 00 00 00"},
      {ExtendedToKey(-1.0L), "40 00 7F FF FF FF FF FF FF FF"},
      {StringKey("ab", 4, nullptr), "41 42 00 00"},
      {StringKey("abcdef", 4, nullptr), "41 42 43 44"},
      {StringKey("žluťoučký"_cp, 9, nullptr), "5A 4C 55 54 4F 55 43 4B 59"},
      {StringKey("x1-", 4, nullptr), "58 31 2D 00"},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(c.key), c.hex);

  // 14:07:09.250 as milliseconds of the day: (50400 + 420 + 9) * 1000 + 250 = 50829250.
  const double dt = simplestrfunc::ComposeDateTime(simplestrfunc::DMYToDayNumber(5, 3, 2024),
                                                   (14 * 3600 + 7 * 60 + 9) * 1000 + 250);
  // Parts are stored field by field, largest first: 07 E8 is 2024, then month 3, day 5, hour 0E =
  // 14, minute 7, second 9, and 00 FA = 250 ms.
  EXPECT_EQ(Hex(DateTimeToKey(dt)), "07 E8 03 05 0E 07 09 00 FA");
  EXPECT_DOUBLE_EQ(KeyToDateTime(DateTimeToKey(dt)), dt);
  // An all-zero key decodes to 0.0 rather than failing.
  EXPECT_EQ(KeyToDateTime(TbtKey(9, '\0')), 0.0);
}

// With the default sequence, case folds and Č falls between C and D, even when it decides a longer
// string ("CZ" < "ČA").
TEST(KeyBytes, CollatingSequence) {
  const TAcsBlock& acs = DefaultAcs();
  EXPECT_EQ(StringKey("a", 1, &acs), StringKey("A", 1, &acs));
  EXPECT_LT(StringKey("C", 1, &acs), StringKey("Č"_cp, 1, &acs));
  EXPECT_LT(StringKey("Č"_cp, 1, &acs), StringKey("D", 1, &acs));
  EXPECT_LT(StringKey("CZ", 2, &acs), StringKey("ČA"_cp, 2, &acs));
  // Padding is weighted too (weight of 0 is 0), so a prefix still sorts first.
  EXPECT_EQ(Hex(StringKey("ab", 4, &acs)), "41 42 00 00");
  // A block without the 0xAC mark is no sequence: plain folding applies.
  TAcsBlock bogus = acs;
  // Only byte 0 changes and every weight stays, so the result shows that the mark alone decides
  // whether the table is used.
  bogus[0] = 0;
  EXPECT_EQ(StringKey("č"_cp, 1, &bogus), "C");
}

// Short keys are completed with zero bytes. An empty ShortInt key is 00, which unflips to -128. A
// Word key of just 01 reads as 01 00 = 256.
TEST(KeyBytes, DecodersCompleteShortSegments) {
  EXPECT_EQ(KeyToShortInt(""), -128);
  EXPECT_EQ(KeyToLongint("\x80"), 0);
  EXPECT_EQ(KeyToWord("\x01"), 256);
  // Three bytes suffice for 1.0 because the rest of its encoding is zero.
  EXPECT_EQ(KeyToExtended(std::string("\xBF\xFF\x80", 3)), 1.0L);
}

// Every width decodes what it encoded, at both ends of its range and around
// zero, where a sign bit flipped in only one direction shows.
TEST(KeyBytes, IntegerDecodersGiveBackEveryWidthsExtremes) {
  // The value type comes from the decoder's return type, so each width is checked against its own
  // limits.
  auto roundTrips = [](auto encode, auto decode) {
    using T = decltype(decode(std::string_view()));
    using L = std::numeric_limits<T>;
    // L::min() / 2 - 1 gives -65 for int8. For unsigned types it wraps from 0 - 1 to the maximum.
    const T values[] = {L::min(), static_cast<T>(L::min() + 1), T{0}, T{1}, static_cast<T>(L::max() - 1), L::max(),
                        static_cast<T>(L::min() / 2 - 1)};
    // Unary + prints 8-bit values as numbers, not characters.
    for (T v : values) EXPECT_EQ(decode(encode(v)), v) << +v << " of " << sizeof(T) << " bytes";
  };
  roundTrips(ShortIntToKey, KeyToShortInt);
  roundTrips(ByteToKey, KeyToByte);
  roundTrips(SmallIntToKey, KeyToSmallInt);
  roundTrips(WordToKey, KeyToWord);
  roundTrips(LongintToKey, KeyToLongint);
  roundTrips(LongWordToKey, KeyToLongWord);
  roundTrips(Int64ToKey, KeyToInt64);
  EXPECT_EQ(KeyToInt64(std::string_view("\x7F\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8)), -1);
  // Missing bytes go to the low end: FF followed by zeros is 0xFF000000.
  EXPECT_EQ(KeyToLongWord("\xFF"), 0xFF000000u);
  // 7F 00 unflipped is 0x7F00 - 0x8000 = -256.
  EXPECT_EQ(KeyToSmallInt("\x7F"), -256);
}

TEST(KeyOrder, RandomPairsOfEveryNumericType) {
  // A fixed seed makes a failing pair repeat on every run.
  std::mt19937_64 rng(20261212);
  auto pick = [&](auto lo, auto hi) {
    using T = decltype(lo);
    // Draws through int64, so one lambda covers every range up to UINT32_MAX. The result keeps
    // lo's type.
    return static_cast<T>(std::uniform_int_distribution<std::int64_t>(lo, hi)(rng));
  };
  // Values stay int64 here and are narrowed only inside each encoder lambda, so ValueCompare sees
  // the drawn value.
  auto check = [](auto a, auto b, auto enc, const char* what) {
    EXPECT_EQ(KeyCompare(enc(a), enc(b)), ValueCompare(a, b)) << what << ' ' << +a << " vs " << +b;
  };
  for (int i = 0; i < 3000; ++i) {
    check(pick(std::int64_t{-128}, std::int64_t{127}), pick(std::int64_t{-128}, std::int64_t{127}),
          [](std::int64_t v) { return ShortIntToKey(static_cast<std::int8_t>(v)); }, "ShortInt");
    check(pick(std::int64_t{-32768}, std::int64_t{32767}), pick(std::int64_t{-32768}, std::int64_t{32767}),
          [](std::int64_t v) { return SmallIntToKey(static_cast<std::int16_t>(v)); }, "SmallInt");
    check(pick(std::int64_t{0}, std::int64_t{65535}), pick(std::int64_t{0}, std::int64_t{65535}),
          [](std::int64_t v) { return WordToKey(static_cast<std::uint16_t>(v)); }, "Word");
    check(pick(std::int64_t{INT32_MIN}, std::int64_t{INT32_MAX}), pick(std::int64_t{INT32_MIN}, std::int64_t{INT32_MAX}),
          [](std::int64_t v) { return LongintToKey(static_cast<std::int32_t>(v)); }, "Longint");
    check(pick(std::int64_t{0}, std::int64_t{UINT32_MAX}), pick(std::int64_t{0}, std::int64_t{UINT32_MAX}),
          [](std::int64_t v) { return LongWordToKey(static_cast<std::uint32_t>(v)); }, "LongWord");
    // Raw 64-bit draws cover both signs and the whole Int64 range.
    check(static_cast<std::int64_t>(rng()), static_cast<std::int64_t>(rng()), Int64ToKey, "Int64");
  }
  // Floats of both signs over many magnitudes, and close neighbours.
  std::uniform_real_distribution<double> mant(-1.0, 1.0);
  std::uniform_int_distribution<int> exp(-60, 60);
  // A mantissa in (-1, 1) scaled by 2^-60 to 2^60 gives both signs over many magnitudes.
  auto randomDouble = [&] { return std::ldexp(mant(rng), exp(rng)); };
  for (int i = 0; i < 5000; ++i) {
    const double a = randomDouble();
    // Every third b is the next double above a, so adjacent values must still encode in order.
    const double b = i % 3 == 0 ? std::nextafter(a, 1e300) : randomDouble();
    EXPECT_EQ(KeyCompare(ExtendedToKey(a), ExtendedToKey(b)), ValueCompare(a, b)) << a << " vs " << b;
  }
  // Ascending values from extremes to near zero; each must encode strictly below the next.
  const double specials[] = {-1e300, -2.0, -1.0, -0.5, -1e-300, 0.0, 1e-300, 0.5, 1.0, 2.0, 1e300};
  for (std::size_t i = 0; i + 1 < std::size(specials); ++i)
    EXPECT_LT(ExtendedToKey(specials[i]), ExtendedToKey(specials[i + 1])) << specials[i];
}

// The reference order is (day, milliseconds) as a pair. A quarter of the pairs share a day, so
// milliseconds alone decide those.
TEST(KeyOrder, RandomDateTimes) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<std::int32_t> day(1, simplestrfunc::kMaxDayNumber);
  // 86,399,999 is the last millisecond of a day.
  std::uniform_int_distribution<std::int32_t> ms(0, 86'399'999);
  for (int i = 0; i < 3000; ++i) {
    const std::pair<std::int32_t, std::int32_t> a{day(rng), ms(rng)};
    const std::pair<std::int32_t, std::int32_t> b = i % 4 == 0 ? std::pair{a.first, ms(rng)} : std::pair{day(rng), ms(rng)};
    const double da = simplestrfunc::ComposeDateTime(a.first, a.second);
    const double db = simplestrfunc::ComposeDateTime(b.first, b.second);
    EXPECT_EQ(KeyCompare(DateTimeToKey(da), DateTimeToKey(db)), ValueCompare(a, b));
  }
}

TEST(KeyOrder, StringsInCzechOrderAndFolded) {
  // Reference order built independently: Czech alphabet ranks, case ignored,
  // a prefix first.
  const std::string letters = "AaCcČčDdEeÉéHhIiRrŘřSsŠšZzŽž"_cp;
  // E and É share rank F. Č, Ř, Š and Ž each rank just after their base letter, and upper and
  // lower case share a rank.
  const std::string rankOf = "AACCDDEEFFFFGGHHIIJJKKLLMMNN";  // one rank letter per character above
  // letters is CP1250, one byte per character, so find on a single char locates it.
  auto rank = [&](char c) { return rankOf[letters.find(c)]; };
  std::mt19937 rng(3);
  // Lengths 0 to 6 stay under the key width of 8, so nothing is cut and empty strings and prefixes
  // occur.
  std::uniform_int_distribution<std::size_t> ch(0, letters.size() - 1), len(0, 6);
  auto randomText = [&] {
    std::string s(len(rng), ' ');
    for (char& c : s) c = letters[ch(rng)];
    return s;
  };
  const TAcsBlock& acs = DefaultAcs();
  for (int i = 0; i < 3000; ++i) {
    const std::string a = randomText(), b = randomText();
    std::string ra, rb;
    for (char c : a) ra += rank(c);
    for (char c : b) rb += rank(c);
    // Comparing rank strings puts a prefix first, as the zero padding does in the keys.
    EXPECT_EQ(KeyCompare(StringKey(a, 8, &acs), StringKey(b, 8, &acs)), Sign(ra.compare(rb)))
        << Cp1250ToUtf8(a) << " vs " << Cp1250ToUtf8(b);
  }
  // Without a sequence: ASCII letters compare case-insensitively.
  std::uniform_int_distribution<int> az(0, 51);
  for (int i = 0; i < 2000; ++i) {
    std::string a(len(rng), ' '), b(len(rng), ' ');
    for (char& c : a) c = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"[az(rng)];
    for (char& c : b) c = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"[az(rng)];
    std::string ua = a, ub = b;
    // The cast to unsigned char keeps toupper's argument in its defined range.
    for (char& c : ua) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (char& c : ub) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(KeyCompare(StringKey(a, 8, nullptr), StringKey(b, 8, nullptr)), Sign(ua.compare(ub))) << a << " " << b;
  }
}

// Each field is encoded straight from a raw record, its length is checked against
// EncodedSegmentLength, and it is decoded back to field bytes.
TEST(SegmentKeys, FromRecordsAndBack) {
  // A record with one field of each kind at odd offsets.
  std::uint8_t rec[128] = {};
  // Copies values in host byte order, as fields lie in memory.
  auto put = [&](int off, auto v) { std::memcpy(rec + off, &v, sizeof v); };
  put(4, std::int32_t{-5});                            // Longint
  put(8, 2.5);                                         // Double
  put(16, std::uint16_t{258});                         // Word
  // An LString is a length byte followed by its characters.
  rec[18] = 3;                                         // LString "abc", declared 6
  std::memcpy(rec + 19, "abc", 3);
  // A WString is a two-byte length followed by its characters.
  put(24, std::uint16_t{2});                           // WString "xy", declared 8
  std::memcpy(rec + 26, "xy", 2);
  rec[32] = 9;                                         // Boolean any non-zero
  put(33, std::int8_t{-3});                            // ShortInt
  std::uint8_t r48[6];
  ExtendedToReal48(-0.75L, r48);
  std::memcpy(rec + 40, r48, 6);                       // Real48
  put(46, 1.25f);                                      // Single
  std::memcpy(rec + 50, "\x01\x02\x03", 3);            // ByteArray of 3

  struct Case {
    std::uint8_t type;
    int offset, declared;
    const char* hex;
    // Field bytes as they lie in the record, low byte first. LString comes back with the full
    // width of 5 as its length, WString with its real length, and Boolean 9 as 1.
    std::vector<std::uint8_t> raw;  // what KeyToValue gives back
  } const cases[] = {
      {kFtLongint, 4, 4, "7F FF FF FB", {0xFB, 0xFF, 0xFF, 0xFF}},
      {kFtDouble, 8, 8, "C0 00 A0 00 00 00 00 00 00 00", {0, 0, 0, 0, 0, 0, 4, 0x40}},
      {kFtWord, 16, 2, "01 02", {2, 1}},
      {kFtLString, 18, 6, "41 42 43 00 00", {5, 'A', 'B', 'C', 0, 0}},
      {kFtWString, 24, 8, "00 02 58 59 00 00 00 00", {2, 0, 'X', 'Y'}},
      {kFtWString, 24, 1, "", {0, 0}},  // no room for a length word: an empty segment
      {kFtBoolean, 32, 1, "01", {1}},
      {kFtShortInt, 33, 1, "7D", {0xFD}},
      {kFtReal48, 40, 6, "40 01 3F FF FF FF FF FF FF FF", {r48[0], r48[1], r48[2], r48[3], r48[4], r48[5]}},
      {kFtSingle, 46, 4, "BF FF A0 00 00 00 00 00 00 00", {0, 0, 0xA0, 0x3F}},
      {kFtByteArray, 50, 3, "01 02 03", {1, 2, 3}},
  };
  for (const Case& c : cases) {
    // One key size feeds both the build and the length check, so the two agree.
    const int keySize = KeySegmentSize(c.type, c.declared);
    const TbtKey seg = BuildSegmentKey(rec, c.type, c.offset, c.declared, keySize, nullptr);
    EXPECT_EQ(Hex(seg), c.hex) << FieldTypeName(c.type);
    EXPECT_EQ(static_cast<int>(seg.size()), EncodedSegmentLength(c.type, c.declared, keySize));
    // Larger than any field here, so KeyToValue always has room.
    std::uint8_t back[300] = {};
    const int n = KeyToValue(seg, c.type, back);
    EXPECT_EQ(std::vector<std::uint8_t>(back, back + n), c.raw) << FieldTypeName(c.type);
  }
}

// A stored length is clamped to the declared width minus its length prefix. LString 5 gives four
// characters. WString 6 gives four characters, written as 00 04 in the key.
TEST(SegmentKeys, DamagedLengthsStayInsideTheField) {
  std::uint8_t rec[16] = {};
  rec[0] = 200;  // LString of declared 5 claiming 200 characters
  std::memcpy(rec + 1, "abcdXXXXXXX", 11);
  EXPECT_EQ(Hex(SegmentValueKey(rec, kFtLString, 5, 5, nullptr)), "41 42 43 44");
  rec[0] = 0xFF;  // WString of declared 6 claiming 65535
  rec[1] = 0xFF;
  std::memcpy(rec + 2, "abcdXXXX", 8);
  EXPECT_EQ(Hex(SegmentValueKey(rec, kFtWString, 6, 6, nullptr)), "00 04 41 42 43 44");
}

TEST(SegmentKeys, LongintCode3ShortSegmentReadsAsSmallInt) {
  std::uint8_t out[8] = {};
  // The key length picks the width: a 4-byte key decodes as a Longint, writing 4 bytes.
  EXPECT_EQ(KeyToValue(LongintToKey(-7), kFtLongint3, out), 4);
  EXPECT_EQ(ReadIntegerValue(kFtLongint, out), -7);
  // A 2-byte key decodes as a SmallInt, writing 2 bytes.
  EXPECT_EQ(KeyToValue(SmallIntToKey(-7), kFtLongint3, out), 2);
  EXPECT_EQ(ReadIntegerValue(kFtSmallInt, out), -7);
}

}  // namespace
}  // namespace kv
