/*
 * Checks code page 1250 support: the _cp literal, which yields code page bytes at compile time,
 * conversion to and from UTF-8 with a replacement character and a lossless flag, the
 * byte-to-code-point table with its reverse lookup, and U+ names for code points.
 */
#include "foundation/cp1250.h"

#include <gtest/gtest.h>

#include <utility>

using namespace kv::literals;

TEST(Cp1250, LiteralGivesCp1250Bytes) {
  constexpr std::string_view v = "Chybné datum"_cp;
  EXPECT_EQ(v.size(), 12u);
  EXPECT_EQ(static_cast<unsigned char>(v[5]), 0xE9);
  const std::string s = "Žluťoučký kůň"_cp;
  EXPECT_EQ(s, std::string("\x8Elu\x9Dou\xE8k\xFD k\xF9\xF2"));
  EXPECT_EQ("Fatální chyba"_cp + std::string("!"), std::string("Fat\xE1ln\xED chyba!"));
}

// All 256 byte values, undefined slots included, must convert to UTF-8 and back unchanged, and the
// lossless flag must stay true.
TEST(Cp1250, EveryByteRoundTripsThroughUtf8) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  bool lossless = false;
  EXPECT_EQ(kv::Utf8ToCp1250(kv::Cp1250ToUtf8(all), '?', &lossless), all);
  EXPECT_TRUE(lossless);
}

TEST(Cp1250, KnownMappings) {
  struct Case { unsigned char byte; char32_t cp; };
  const Case cases[] = {{0x80, 0x20AC}, {0x8A, 0x0160}, {0x9E, 0x017E}, {0xC8, 0x010C},
                        {0xE8, 0x010D}, {0xD8, 0x0158}, {0xF8, 0x0159}, {0xDA, 0x00DA},
                        {0xF9, 0x016F}, {0x81, 0x0081}, {0x98, 0x0098}, {0xA0, 0x00A0}};
  for (const auto& c : cases) {
    EXPECT_EQ(kv::kCp1250ToUnicode[c.byte], c.cp) << int(c.byte);
    EXPECT_EQ(kv::UnicodeToCp1250(c.cp), c.byte) << int(c.byte);
  }
  // The reverse lookup returns -1 for a code point that has no byte in the page.
  EXPECT_EQ(kv::UnicodeToCp1250(0x4E2D), -1);
}

TEST(Cp1250, UnrepresentableAndMalformedAreReplaced) {
  bool lossless = true;
  // U+4E2D, a lone continuation byte, a truncated sequence, an overlong '/'.
  EXPECT_EQ(kv::Utf8ToCp1250("a\xE4\xB8\xAD" "b\x80" "c\xC3", '?', &lossless), "a?b?c?");
  EXPECT_FALSE(lossless);
  // The overlong two-byte form gives two replacements, one per byte. The replacement defaults to
  // '?'.
  EXPECT_EQ(kv::Utf8ToCp1250("\xC0\xAF"), "??");
  EXPECT_EQ(kv::Utf8ToCp1250("\xF0\x9F\x98\x80"), "?");
}

TEST(Cp1250, CodePointNamesHaveAtLeastFourDigits) {
  const std::pair<char32_t, const char*> cases[] = {
      {0x5C, "U+005C"}, {0x3A9, "U+03A9"}, {0x2211, "U+2211"}, {0x1F600, "U+1F600"}, {0x10FFFF, "U+10FFFF"}};
  // Names use at least four hex digits, and more only when the value needs them.
  for (const auto& [cp, name] : cases) EXPECT_EQ(kv::CodePointName(cp), name);
}
