/*
 * Checks the text helpers of the ss and sf namespaces against fixed examples: CP1250 case maps,
 * padding and centring, trimming and translation, word splitting by a delimiter set, substring
 * search, number parsing and formatting, and length-prefixed strings in a memory stream. Many
 * tables run each row through both namespaces, so the two families must give the same answers. The
 * case-map test builds its expected table from Unicode through a local helper instead of listing
 * bytes by hand. One test changes the global PictureDecimalComma and sets it back to false before
 * it ends, so the other picture tests see the default marks.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <string>

#include "foundation/StrFunc.h"
#include "foundation/simplestrfunc.h"
#include "foundation/streams.h"

using namespace kv::literals;
namespace ss = kv::simplestrfunc;
namespace sf = kv::StrFunc;

namespace {

// Upper case of the Latin letters CP1250 can hold, from Unicode's own layout:
// Latin-1 lower letters sit 0x20 above their capitals, Latin Extended-A pairs
// are neighbours (capital first), with the parity flipping in 0x139..0x148 and
// 0x179..0x17E.
char32_t UnicodeUpper(char32_t c) {
  // ASCII lower case sits 32 above upper case, e.g. 'a' (97) gives 'A' (65).
  if (c >= 'a' && c <= 'z') return c - 32;
  // 0xF7 is skipped because it is the division sign, not a letter, and the range stops at 0xFE.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;
  // In these ranges the odd code is the lower letter, e.g. 0x101 gives 0x100. In the flipped
  // ranges the even code is the lower letter, e.g. 0x13A gives 0x139.
  const bool oddLower = (c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177);
  const bool evenLower = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
  if ((oddLower && c % 2 == 1) || (evenLower && c % 2 == 0)) return c - 1;
  // Capitals and everything outside the listed ranges are returned as they are.
  return c;
}

}  // namespace

// Each CP1250 byte goes to Unicode, is upper-cased there and comes back. The expected map is
// derived this way and not typed in.
TEST(CaseMap, WholeTableAgreesWithUnicode) {
  for (int b = 0; b < 256; ++b) {
    int want = b;
    // The two Polish letters are deliberately left alone by the map.
    if (b != 0x9C && b != 0x9F) {
      const int up = kv::UnicodeToCp1250(UnicodeUpper(kv::kCp1250ToUnicode[b]));
      // A negative result means the capital has no CP1250 byte, so that byte is expected to map to
      // itself.
      if (up >= 0) want = up;
    }
    // Streaming the index in hex names the failing byte in the message.
    EXPECT_EQ(ss::kUpperCaseMap[b], want) << std::hex << b;
    // Each byte that the upper map changes must come back through the lower map from its capital.
    if (want != b) {
      EXPECT_EQ(ss::kLowerCaseMap[want], b) << std::hex << b;
    }
  }
  // Lower map moves nothing that is not a capital of the upper map.
  int moved = 0;
  // Two lower letters cannot share a capital, because the round-trip check would fail. Equal
  // counts therefore mean the lower map moves exactly the capitals the upper map produces.
  for (int b = 0; b < 256; ++b) moved += ss::kLowerCaseMap[b] != b;
  int mapped = 0;
  for (int b = 0; b < 256; ++b) mapped += ss::kUpperCaseMap[b] != b;
  EXPECT_EQ(moved, mapped);
  // Pins the total number of changed bytes, so a pair that is added or dropped fails here even
  // when the round trips hold. The 26 are the ASCII letters from the helper's first branch.
  EXPECT_EQ(mapped, 26 + 8 + 30);
}

// The _cp literals give the CP1250 bytes of the source text, so these comparisons are byte for
// byte.
TEST(CaseMap, CzechSentence) {
  EXPECT_EQ(sf::UpperCaseCP1250("příliš žluťoučký"_cp), "PŘÍLIŠ ŽLUŤOUČKÝ"_cp.str());
  EXPECT_EQ(ss::LowerCaseCz("PŘÍLIŠ ŽLUŤOUČKÝ KŮŇ"_cp), "příliš žluťoučký kůň"_cp.str());
  // The Cz form leaves letters outside its own set unchanged.
  EXPECT_EQ(ss::UpperCaseCz("ś ź ß"_cp), "ś ź ß"_cp.str());
}

// An odd number of spare places puts the extra blank on the right. For "ab" in width 5 there are 3
// spare places: 1 goes left and 2 go right.
TEST(Strings, PadAndCenter) {
  EXPECT_EQ(ss::PadLeftWith("7", '0', 3), "007");
  EXPECT_EQ(ss::PadRightWith("ab", '.', 4), "ab..");
  // Padding never cuts: a text already wider than the width comes back whole.
  EXPECT_EQ(ss::PadLeftSpaces("abcdef", 3), "abcdef");
  EXPECT_EQ(ss::PadRightSpaces("", 2), "  ");
  EXPECT_EQ(ss::CenterText("ab", 5), " ab  ");
  EXPECT_EQ(ss::CenterTextWith("ab", '*', 6), "**ab**");
  EXPECT_EQ(ss::CenterText("abc", 2), "abc");
  EXPECT_EQ(ss::CharString('x', 3), "xxx");
  // The short forms stop at 255 bytes.
  const std::string longText(300, 'a');
  // Asking for 300 gives 255 bytes, so the cap applies to the padded result.
  EXPECT_EQ(sf::PadLeft("a", 300).size(), 255u);
  // Here the input itself is over the cap. It is cut to 255 'a's, and no dashes are added.
  EXPECT_EQ(sf::PadRightCh(longText, '-', 10), std::string(255, 'a'));
  EXPECT_EQ(sf::CharStr('z', 1000).size(), 255u);
  EXPECT_EQ(sf::CenterStr("ab", 5), " ab  ");
  EXPECT_EQ(sf::PadLeft("12", 5), "   12");
  // The ss form has no such cap, and 65535 copies come back in full.
  EXPECT_EQ(ss::CharString('q', 65535).size(), 65535u);
}

TEST(Strings, TrimTranslateReplace) {
  // Control bytes such as \x01 are trimmed along with blanks, tabs and line ends.
  EXPECT_EQ(sf::TrimStr("\t \x01 a b \r\n"), "a b");
  EXPECT_EQ(sf::TrimStr("   "), "");
  EXPECT_EQ(sf::TranslateChars("a.b-c/d\\e,f_g", ".-/\\,_", "::::::"), "a:b:c:d:e:f:g");
  // Trace: 'a' is at index 0 of the from set, so it becomes 'x'. 'b' becomes 'y'. 'c' is not
  // listed and stays.
  EXPECT_EQ(sf::TranslateChars("abcabc", "aba", "xy"), "xycxyc");    // first occurrence counts
  EXPECT_EQ(sf::TranslateChars("abc", "abc", "X"), "Xbc");           // beyond `to`: unchanged
  std::string s = "Xanax";
  // The search character matches in either case, so both 'X' and 'x' become '-'.
  sf::ReplaceCharCI(s, 'x', '-');
  EXPECT_EQ(s, "-ana-");
  s = "Abba";
  sf::ReplaceCharCI(s, 'A', '.');
  EXPECT_EQ(s, ".bb.");
}

// Each row is checked by three ss functions and three sf functions, which must agree on the count,
// the start and the word.
TEST(Strings, Words) {
  // start is the 1-based byte position of word n, and 0 means there is no such word.
  struct Case { const char* s; const char* delims; int count; int n; std::size_t start; const char* word; };
  // Runs of delimiters count as one gap, and delimiters at either end make no empty words. In
  // ",,a,,b," "b" starts at byte 6. Word 0 and word 3 give position 0 and an empty word.
  const Case cases[] = {
      {",,a,,b,", ",", 2, 2, 6, "b"},
      {",,a,,b,", ",", 2, 1, 3, "a"},
      {",,a,,b,", ",", 2, 3, 0, ""},
      {"one two;three", " ;", 3, 3, 9, "three"},
      {"", ",", 0, 1, 0, ""},
      {",,,", ",", 0, 1, 0, ""},
      {"word", ",", 1, 1, 1, "word"},
      {"a b", " ", 2, 0, 0, ""},
  };
  for (const auto& c : cases) {
    const ss::TCharSet set{std::string_view(c.delims)};
    EXPECT_EQ(ss::CountWordsBySet(c.s, set), c.count) << c.s;
    EXPECT_EQ(ss::WordStartBySet(c.n, c.s, set), c.start) << c.s << " " << c.n;
    EXPECT_EQ(ss::ExtractWordBySet(c.n, c.s, set), c.word) << c.s << " " << c.n;
    EXPECT_EQ(sf::ExtractWord(c.n, c.s, set), c.word);
    EXPECT_EQ(sf::WordCount(c.s, set), c.count);
    EXPECT_EQ(sf::WordPosition(c.n, c.s, set), c.start);
  }
  // The delimiters may also be given as a plain string.
  EXPECT_EQ(ss::CountWordsBySet("a;b c", "; "), 3);
  // Delimiter bytes with the high bit set work too. The second word between them is "b".
  const ss::TCharSet high{"\xE8\xFF"};
  EXPECT_EQ(ss::ExtractWordBySet(2, "a\xE8" "b\xFF" "c", high), "b");
}

TEST(Strings, MatchAndLastPos) {
  // Positions are 1-based: "world" starts at byte 7 of "hello world".
  EXPECT_TRUE(ss::MatchAt("hello world", "world", 7));
  EXPECT_FALSE(ss::MatchAt("hello world", "world", 6));
  // The last flag compares the text in upper case, so "world" in the text matches "WORLD".
  EXPECT_TRUE(ss::MatchAt("hello world", "WORLD", 7, 0, 0, true));
  EXPECT_FALSE(ss::MatchAt("HELLO", "hello", 1, 0, 0, true));  // pattern is not upper-cased
  // The fourth argument limits how many pattern bytes are compared, so the "XX" that follows is
  // ignored.
  EXPECT_TRUE(ss::MatchAt("abcdef", "cdXX", 3, 2));            // only 2 pattern bytes
  EXPECT_FALSE(ss::MatchAt("abcdef", "cde", 3, 0, 4));         // text cut to 4 bytes
  // Position 0 and positions past the end never match.
  EXPECT_FALSE(ss::MatchAt("abc", "c", 0));
  EXPECT_FALSE(ss::MatchAt("abc", "c", 9));
  // "ab" occurs at 1, 4 and 7, and LastPos returns the last of them.
  EXPECT_EQ(ss::LastPos("ab", "abxabxab"), 7u);
  // LastPosFrom takes the last start at or before the given position. From 6 that start is 4.
  EXPECT_EQ(ss::LastPosFrom("ab", "abxabxab", 6), 4u);
  EXPECT_EQ(ss::LastPosFrom("ab", "abxabxab", 4), 4u);
  // From 3 the start at 4 is too late, so the answer falls back to 1.
  EXPECT_EQ(ss::LastPosFrom("ab", "abxabxab", 3), 1u);
  // With the flag the text is compared in upper case, so "AB" is found in "xxab" at 3.
  EXPECT_EQ(ss::LastPos("AB", "xxab", true), 3u);
  // A missing pattern, or a pattern longer than the text, gives 0.
  EXPECT_EQ(ss::LastPos("zz", "abc"), 0u);
  EXPECT_EQ(ss::LastPos("abcd", "abc"), 0u);
}

TEST(NumberText, HexAndIntegers) {
  EXPECT_EQ(sf::HexByte(0xAB), "AB");
  // HexWord pads to four digits, e.g. 0xF1 gives "00F1".
  EXPECT_EQ(sf::HexWord(0x0F1), "00F1");
  EXPECT_EQ(sf::HexLong(0xDEADBEEF), "DEADBEEF");
  // The minimum 64-bit value is written as -MAX-1 because its magnitude does not fit a signed
  // literal. It must print in full.
  EXPECT_EQ(ss::IntToShortStr(-9223372036854775807LL - 1), "-9223372036854775808");
  EXPECT_EQ(ss::IntToShortStr(0), "0");
}

// Leading blanks and one sign are accepted. Trailing blanks, decimals, hex and anything outside
// the 32-bit range fail.
TEST(NumberText, TryParseInt) {
  struct Case { const char* s; bool ok; std::int32_t n; };
  const Case cases[] = {
      {"42", true, 42},          {"  -17", true, -17},       {"+5", true, 5},
      {"\t8", true, 8},          {"12 ", false, 0},          {"", false, 0},
      {"   ", false, 0},         {"-", false, 0},            {"1.5", false, 0},
      {"0x10", false, 0},        {"2147483647", true, INT32_MAX}, {"2147483648", false, 0},
      {"-2147483648", true, INT32_MIN}, {"-2147483649", false, 0}, {"99999999999999999999", false, 0},
  };
  for (const auto& c : cases) {
    // The 123 shows that a failed parse resets the output to 0 and does not leave it alone.
    std::int32_t n = 123;
    EXPECT_EQ(ss::TryParseInt(c.s, n), c.ok) << c.s;
    EXPECT_EQ(n, c.n) << c.s;
    // Only the verdict of StrToIntOK is compared here, and n is not checked again after it.
    EXPECT_EQ(sf::StrToIntOK(c.s, n), c.ok) << c.s;
  }
}

// A comma becomes a point, trailing fraction zeros are removed, and a point left bare goes too:
// "12.500" gives "12.5" and "10.0" gives "10". Integers and exponent forms keep their zeros. A
// text ending in a blank only has its comma changed.
TEST(NumberText, NormalizeDecimalText) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"1,250", "1.25"}, {"100", "100"},       {"12.500", "12.5"},  {"10.0", "10"},
      {"1000", "1000"},  {"1,5E10", "1.5E10"}, {"2.50e-10", "2.50e-10"}, {"0,0", "0"},
      {",0", "0"},       {"-,0", "-0"},        {"12,50 ", "12.50 "},  {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ss::NormalizeDecimalText(c.in), c.out) << c.in;
}

// The call returns true only for a whole value. Otherwise x holds the value and i its truncation
// toward zero, clamped to the 64-bit range, e.g. "-3.9" gives -3 and "1e30" gives INT64_MAX.
TEST(NumberText, ParseInt64OrFloat) {
  struct Case { const char* s; bool ok; std::int64_t i; long double x; };
  const Case cases[] = {
      {"12,7", false, 12, 12.7L},
      {"42", true, 42, 42},
      {"-3.9", false, -3, -3.9L},
      {"0,000", true, 0, 0},
      {"1,5E10", false, 15000000000LL, 1.5e10L},
      {"1e30", false, INT64_MAX, 1e30L},
      {"-1e30", false, INT64_MIN, -1e30L},
      {"9223372036854775807", true, INT64_MAX, 9223372036854775807.0L},
      {"abc", false, 0, 0},
      {"", false, 0, 0},
      {"1e-9999", true, 0, 0},
      {"1e99999", false, 0, 0},
      {"inf", false, 0, 0},
      {"nan", false, 0, 0},
  };
  // An exponent small enough to round to zero reads as the whole number 0. One too large, inf, nan
  // and text that is not a number all fail with both outputs set to 0.
  for (const auto& c : cases) {
    std::int64_t i = 77;
    long double x = 77;
    EXPECT_EQ(ss::ParseInt64OrFloat(c.s, i, x), c.ok) << c.s;
    EXPECT_EQ(i, c.i) << c.s;
    EXPECT_EQ(x, c.x) << c.s;
  }
}

// A comma or a point may be the decimal mark, blanks around the number are allowed, and one side
// of the mark may be empty (".5", "5."). A second mark, a bare exponent or an inner blank fails
// and sets x to 0.
TEST(NumberText, TryParseFloatBothMarks) {
  struct Case { const char* s; bool ok; long double x; };
  const Case cases[] = {
      {"12,5", true, 12.5L}, {"12.5", true, 12.5L}, {" 7 ", true, 7},     {"-0,25", true, -0.25L},
      {".5", true, 0.5L},    {"5.", true, 5},       {"1.5e3", true, 1500}, {"1,5E-2", true, 0.015L},
      {"abc", false, 0},     {"1.2.3", false, 0},   {"1e", false, 0},      {"--1", false, 0},
      {"1 000", false, 0},   {"", false, 0},
  };
  for (const auto& c : cases) {
    long double x = 99;
    EXPECT_EQ(ss::TryParseFloat(c.s, x), c.ok) << c.s;
    EXPECT_EQ(x, c.x) << c.s;
  }
  // StrToFloatOK accepts only the point, so "2,5" gives 0.
  EXPECT_EQ(sf::StrToFloatOK("2.5"), 2.5);
  EXPECT_EQ(sf::StrToFloatOK("2,5"), 0.0);
}

// Blanks may separate thousands, and either mark may be the decimal one. A point followed by a
// comma, or trailing unit text, fails.
TEST(NumberText, LooseFloat) {
  struct Case { const char* s; bool ok; double x; };
  const Case cases[] = {
      {"1 234,5", true, 1234.5}, {"1234.5", true, 1234.5}, {" 12 ", true, 12}, {"-0,5", true, -0.5},
      {"0", true, 0},            {"0,00", true, 0},        {"", false, 0},     {"abc", false, 0},
      {"1.234,5", false, 0},     {"12 kWh", false, 0},
  };
  // Each row is read four ways. The value-returning forms give 0 where the try form fails.
  for (const auto& c : cases) {
    double x = 99;
    EXPECT_EQ(sf::TryStrToFloatLoose(c.s, x), c.ok) << c.s;
    EXPECT_EQ(x, c.x) << c.s;
    EXPECT_EQ(sf::StrToFloatLoose(c.s), c.x) << c.s;
    EXPECT_EQ(sf::StrToExtLoose(c.s), static_cast<long double>(c.x)) << c.s;
  }
  // An extended that no double can hold fails the double form only.
  long double e = 0;
  EXPECT_TRUE(sf::TryStrToExtLoose("1e400", e));
  double d = 1;
  EXPECT_FALSE(sf::TryStrToFloatLoose("1e400", d));
  // The failed double read sets d to 0, replacing the 1 it held.
  EXPECT_EQ(d, 0.0);
}

// Halves go to the even neighbour in 2.5, 3.5, -0.5 and 32766.5, yet 100000.5 goes up to 100001,
// so no single rounding mode covers all these rows. Values out of range and infinity clamp, and
// NaN gives 0.
TEST(NumberText, RoundToInt64Ext) {
  struct Case { long double x; std::int64_t want; };
  const Case cases[] = {
      {2.5L, 2},           {3.5L, 4},           {-2.5L, -2},           {-3.5L, -4},
      {0.49L, 0},          {-0.5L, 0},          {32767.4L, 32767},     {32766.5L, 32766},
      {100000.5L, 100001}, {-100000.5L, -100001}, {40000.4L, 40000},   {1e30L, INT64_MAX},
      {-1e30L, INT64_MIN}, {std::numeric_limits<long double>::quiet_NaN(), 0},
      {std::numeric_limits<long double>::infinity(), INT64_MAX},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ss::RoundToInt64Ext(c.x), c.want) << static_cast<double>(c.x);
    EXPECT_EQ(sf::RoundToInt64(c.x), c.want);
  }
  // Truncation goes toward zero, so -2.9 gives -2.
  EXPECT_EQ(ss::TruncToInt64(-2.9L), -2);
}

// The picture characters are these: # is a digit with blank fill, @ a digit with zero fill, * a
// digit with star fill, and other text such as "Kc " is copied. A value needing more integer
// places than the picture has turns every digit place into *. Marks and a fixed sign stay, e.g.
// -999.99 in "+###.#" rounds to -1000.0 and gives "-***.*".
TEST(NumberText, FormatPicture) {
  // Without a sign mark, a minus takes a free digit place (" -5"), and with no place free the
  // value overflows ("***"). A leading '-' shows a blank for positive values and a leading '+'
  // shows '+'. A trailing mark puts the sign after the digits. A value that rounds to zero prints
  // no sign.
  struct Case { const char* pic; long double v; const char* want; };
  // After E the exponent places use the same fills. E- shows a blank for a positive exponent. The
  // mantissa fills every integer place ("##.#E@" gives 98.8E3), and rounding can move the
  // exponent, as 9.96 in "#.#E@" becomes 1.0E1.
  const Case cases[] = {
      {"###.##", 3.14159L, "  3.14"},
      {"@@@", 7, "007"},
      {"##", 123, "**"},
      {"###", -5, " -5"},
      {"###", -123, "***"},
      {"-###", -123, "-123"},
      {"-###", 123, " 123"},
      {"+###", 12, "+ 12"},
      {"###+", -12, " 12-"},
      {"+###.#", -999.99L, "-***.*"},
      {"-##.#", -99.99L, "-**.*"},
      {"#,###", 1234, "1,234"},
      {"#,###", 12, "   12"},
      {"$#,###", 12, "   $12"},
      {"$#,###", 1234, "$1,234"},
      {"$#,###", 12345, "**,***"},
      // Left of the first digit a separator is a fill position: "$" and "-"
      // stand right next to the digits, with no gap.
      {"$#,###", 123, "  $123"},
      {"#,###", -123, " -123"},
      {"$#,###.##", -12.5L, "  -$12.50"},
      {"*,***.##", 12.5L, "***12.50"},
      {"@,@@@", 12, "0,012"},
      {"@@@", -7, "-07"},
      {"###.##", 0, "  0.00"},
      {"###", -0.001L, "  0"},
      {"#.##", 0.125L, "0.13"},
      {"##.##", -0.125L, "-0.13"},
      {"##.#", 9.96L, "10.0"},
      {"#.#", 9.96L, "*.*"},
      {".##", 0.456L, ".46"},
      {"Kc ###", 42, "Kc  42"},
      {"#######", 1234567, "1234567"},
      {"#.##E+@@", 12345, "1.23E+04"},
      {"#.##E-@@", 0.00012345L, "1.23E-04"},
      {"#.##E-@@", 12345, "1.23E 04"},
      {"-#.##E+@@", -0.00012345L, "-1.23E-04"},
      {"##.#E@", 98765, "98.8E3"},
      {"#.#E@", 9.96L, "1.0E1"},
      {"#.#E@", 1e20L, "*.*E*"},
      {"#.#E###", 5, "5.0E  0"},
      {".##E@@", 123, ".12E03"},
  };
  for (const auto& c : cases) EXPECT_EQ(sf::FormatPicture(c.pic, c.v), c.want) << c.pic << " " << static_cast<double>(c.v);
}

TEST(NumberText, FormatPictureWithSwappedMarks) {
  // The flag swaps the roles of comma and point in the picture. It is global, so it is turned back
  // off before the last check.
  sf::PictureDecimalComma = true;
  EXPECT_EQ(sf::FormatPicture("#.###,##", 1234.5L), "1.234,50");
  // The exact half 2.25 rounds up to 2,3.
  EXPECT_EQ(sf::FormatPicture("###,#", 2.25L), "  2,3");
  sf::PictureDecimalComma = false;
  EXPECT_EQ(sf::FormatPicture("#,###.##", 1234.5L), "1,234.50");
}

// The decimal mark is a comma unless the separator itself is a comma, in which case it is a point.
// A negative value that rounds to zero loses its sign.
TEST(NumberText, FormatThousands) {
  struct Case { int dec; char sep; long double v; const char* want; };
  const Case cases[] = {
      {2, ' ', 1234567.891L, "1 234 567,89"},
      {2, ' ', -123456.78L, "-123 456,78"},
      {0, ' ', -999, "-999"},
      {0, '.', 1234567, "1.234.567"},
      {2, ',', 1234.5L, "1,234.50"},
      {2, ' ', 0, "0,00"},
      {0, ' ', 123, "123"},
      {0, ' ', 100000, "100 000"},
      {2, ' ', -0.004L, "0,00"},
  };
  for (const auto& c : cases) EXPECT_EQ(sf::FormatThousands(c.dec, c.sep, c.v), c.want) << c.want;
}

// Each string is written as a two-byte length, low byte first, followed by its bytes. The length
// field limits a string to 65535 bytes, so the 70000-byte text is cut.
TEST(Strings, StreamStrings) {
  kv::TMemoryStream m;
  ss::WriteStrToStream(m, "abc");
  ss::WriteStrToStream(m, "");
  ss::WriteStrToStream(m, std::string(70000, 'x'));
  // The sizes are a prefix plus three bytes, a bare prefix, and a prefix plus the cut text.
  ASSERT_EQ(m.Size(), 5 + 2 + 2 + 65535);
  EXPECT_EQ(m.Bytes()[0], 3);
  EXPECT_EQ(m.Bytes()[1], 0);
  m.SetPosition(0);
  EXPECT_EQ(ss::ReadStrFromStream(m), "abc");
  EXPECT_EQ(ss::ReadStrFromStream(m), "");
  EXPECT_EQ(ss::ReadStrFromStream(m), std::string(65535, 'x'));
  EXPECT_EQ(ss::ReadStrFromStream(m), "");  // at the end
  // The prefix announces 5 bytes but only 2 follow, and those 2 are returned.
  kv::TMemoryStream cut(std::vector<std::uint8_t>{5, 0, 'a', 'b'});
  EXPECT_EQ(ss::ReadStrFromStream(cut), "ab");
}

TEST(Strings, TempDirEndsWithSlash) {
  // The folder comes back with a trailing '/', so a file name can be appended directly.
  const std::string d = sf::GetTempDir();
  ASSERT_FALSE(d.empty());
  EXPECT_EQ(d.back(), '/');
}
