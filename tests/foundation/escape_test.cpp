/*
 * Tests the text escaping, line-break marker and hexadecimal stream conversions of simplestrfunc.
 * Escaped text is wrapped in \?< and >?/ only when it holds a control byte or already looks
 * wrapped, and each control byte is written as a backslash pair. The random test checks that
 * unescaping restores any text and that no byte below 32 remains after escaping. Each hex case
 * runs through a TMemoryStream and through PlainStream, and both read or write from the current
 * position.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "foundation/simplestrfunc.h"
#include "foundation/streams.h"

namespace ss = kv::simplestrfunc;
using namespace std::string_literals;

namespace {

// A stream that is not a memory stream, to take the copying road.
class PlainStream : public kv::TStream {
 public:
  // PlainStream forwards every call to an inner TMemoryStream, so its bytes and position behave
  // the same. As a separate TStream type, however, it sends the hex conversions down their general
  // path.
  explicit PlainStream(std::vector<std::uint8_t> bytes = {}) : inner_(std::move(bytes)) {}
  std::int64_t Read(void* b, std::int64_t n) override { return inner_.Read(b, n); }
  std::int64_t Write(const void* b, std::int64_t n) override { return inner_.Write(b, n); }
  std::int64_t Size() const override { return inner_.Size(); }
  void SetSize(std::int64_t s) override { inner_.SetSize(s); }
  std::int64_t Position() const override { return inner_.Position(); }
  void SetPosition(std::int64_t p) override { inner_.SetPosition(p); }
  const std::vector<std::uint8_t>& Bytes() const { return inner_.Bytes(); }

 private:
  kv::TMemoryStream inner_;
};

}  // namespace

// The rows show the pairs in use: \9 for tab, \0 for NUL, \v for 0x1f, \d and \a for CR and LF,
// and \x for a backslash inside wrapped text. A backslash in text with no control byte stays
// single.
TEST(Escape, EscapeTextTable) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"a\\b", "a\\b"},  // no control character: backslash stays single
      {"a\tb\\c", "\\?<a\\9b\\xc>?/"},
      {"\0"s, "\\?<\\0>?/"},
      {"x\x1f", "\\?<x\\v>?/"},
      {"a\r\nb", "\\?<a\\d\\ab>?/"},
      {"ab\r\n", "\\?<ab\\d\\a>?/"},
      {"\\?<abc>?/", "\\?<\\x?<abc>?/>?/"},  // looks escaped: escaped again
      {"\\?<abc", "\\?<abc"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ss::EscapeText(c.in), c.out) << c.in;
}

// A trailing CR LF is dropped first, then only text fully inside the brackets is decoded. An
// unknown pair or a final lone backslash stands for nothing.
TEST(Escape, UnescapeTextTable) {
  struct Case { std::string in, out; };
  const Case cases[] = {
      {"\\?<a\\9b>?/\r\n", "a\tb"},        // line ending of the stored line goes first
      {"plain\r\n", "plain"},
      {"plain\\x", "plain\\x"},            // not bracketed: untouched
      {"\\?<a\\zb>?/", "ab"},              // unknown pair stands for nothing
      {"\\?<a\\>?/", "a"},                 // lone backslash at the end
      {"\\?<\\0\\v\\x\\a>?/", "\0\x1f\\\n"s},
      {"\\?<>?/", ""},
      {"\\?<?/", "\\?<?/"},
  };
  for (const auto& c : cases) EXPECT_EQ(ss::UnescapeText(c.in), c.out) << c.in;
}

// Each of the 5000 texts has 0 to 11 pieces, and each piece is a random byte one time in three,
// otherwise one of the fixed pieces. The in-place EscapeControlChars and UnescapeControlChars pair
// must restore the text as well.
TEST(Escape, RoundTripsRandomTexts) {
  std::mt19937 rng(2026);
  // Pieces that stress the format: brackets, backslashes, escape letters, line breaks.
  const std::vector<std::string> pieces = {"\\?<", ">?/", "\\", "x", "\\x", "\r", "\n", "\r\n", "\t",
                                           "\0"s, "\x1f", "a", "\xE8", " ", "v", "?"};
  for (int round = 0; round < 5000; ++round) {
    std::string t;
    const int n = static_cast<int>(rng() % 12);
    for (int k = 0; k < n; ++k) {
      if (rng() % 3 == 0) t += static_cast<char>(rng() % 256);
      else t += pieces[rng() % pieces.size()];
    }
    const std::string e = ss::EscapeText(t);
    ASSERT_EQ(ss::UnescapeText(e), t) << "escaped: " << e;
    for (char c : e) ASSERT_GE(static_cast<unsigned char>(c), 32) << "control byte left in " << e;
    std::string inPlace = t;
    ss::EscapeControlChars(inPlace);
    ss::UnescapeControlChars(inPlace);
    ASSERT_EQ(inPlace, t);
  }
}

// Only the run of CR and LF bytes at the end is removed, and inner line breaks stay. A text made
// only of line breaks becomes empty.
TEST(Escape, TrimTrailingLineBreaks) {
  std::string s = "a\r\nb\n\r\n\n";
  ss::TrimTrailingLineBreaks(s);
  EXPECT_EQ(s, "a\r\nb");
  s = "\r\n";
  ss::TrimTrailingLineBreaks(s);
  EXPECT_EQ(s, "");
}

// LineBreaksToMarker turns CR LF or a lone LF into the marker and drops a lone CR.
// MarkerToLineBreaks writes CR LF back, so a lone LF comes back as CR LF. The final check shows
// that only a complete marker is replaced.
TEST(Escape, LineBreakMarker) {
  struct Case { std::string in, marked, back; };
  const Case cases[] = {
      {"a\r\nb\n", "a_:<br>:_b_:<br>:_", "a\r\nb\r\n"},
      {"a\rb", "ab", "ab"},
      {"\r\r\n", "_:<br>:_", "\r\n"},
      {"one", "one", "one"},
  };
  for (const auto& c : cases) {
    std::string s = c.in;
    ss::LineBreaksToMarker(s);
    EXPECT_EQ(s, c.marked);
    ss::MarkerToLineBreaks(s);
    EXPECT_EQ(s, c.back);
  }
  std::string s = "_:<br_:<br>:_>:_";
  ss::MarkerToLineBreaks(s);
  EXPECT_EQ(s, "_:<br\r\n>:_");
}

// Bytes from the current position to the end are written as upper-case digit pairs after HEX:. A
// TMemoryStream keeps its position, while PlainStream is left at the end.
TEST(HexText, StreamToHexText) {
  kv::TMemoryStream m(std::vector<std::uint8_t>{0x00, 0xAB, 0x5F});
  std::string out;
  ss::StreamToHexText(m, out);
  EXPECT_EQ(out, "HEX:00AB5F");
  EXPECT_EQ(m.Position(), 0);
  m.SetPosition(1);
  ss::StreamToHexText(m, out);
  EXPECT_EQ(out, "HEX:AB5F");
  EXPECT_EQ(m.Position(), 1);
  m.SetPosition(3);
  ss::StreamToHexText(m, out);
  EXPECT_EQ(out, "HEX:");

  PlainStream p({0x01, 0x02, 0xFE});
  p.SetPosition(1);
  ss::StreamToHexText(p, out);
  EXPECT_EQ(out, "HEX:02FE");
  EXPECT_EQ(p.Position(), 3);
}

// Spaces around the digits are trimmed only after a HEX: prefix. An odd last digit is ignored, and
// decoding stops at the first bad pair. The return value is the number of bytes written. A
// TMemoryStream ends where writing began, while PlainStream ends after the written bytes.
TEST(HexText, HexTextToStream) {
  struct Case { const char* text; std::int32_t n; std::vector<std::uint8_t> bytes; };
  const Case cases[] = {
      {"HEX:00ab", 2, {0x00, 0xAB}},
      {"HEX:", 0, {}},
      {"HEX: 0102 ", 2, {0x01, 0x02}},
      {"0102", 2, {0x01, 0x02}},
      {" 0102", 0, {}},            // without the prefix nothing is trimmed
      {"HEX:012", 1, {0x01}},      // odd last digit ignored
      {"HEX:01zz03", 1, {0x01}},   // stops at the bad pair, keeps what it decoded
      {"HEX:g0", 0, {}},
      {"", 0, {}},
  };
  for (const auto& c : cases) {
    kv::TMemoryStream m;
    EXPECT_EQ(ss::HexTextToStream(c.text, m), c.n) << c.text;
    EXPECT_EQ(m.Bytes(), c.bytes) << c.text;
    EXPECT_EQ(m.Position(), 0) << c.text;
    PlainStream p;
    EXPECT_EQ(ss::HexTextToStream(c.text, p), c.n) << c.text;
    EXPECT_EQ(p.Bytes(), c.bytes) << c.text;
    EXPECT_EQ(p.Position(), c.n) << c.text;
  }
}

// Bytes are overwritten in place from the current position, and the stream grows only past its
// end. Writing two bytes at position 3 of a 4-byte stream gives 5 bytes.
TEST(HexText, DecodesAtPositionWithoutHarmingOtherBytes) {
  kv::TMemoryStream m(std::vector<std::uint8_t>{1, 2, 3, 4});
  m.SetPosition(1);
  EXPECT_EQ(ss::HexTextToStream("HEX:FFEE", m), 2);
  EXPECT_EQ(m.Bytes(), (std::vector<std::uint8_t>{1, 0xFF, 0xEE, 4}));
  EXPECT_EQ(m.Position(), 1);
  m.SetPosition(3);
  EXPECT_EQ(ss::HexTextToStream("HEX:0A0B", m), 2);
  EXPECT_EQ(m.Bytes(), (std::vector<std::uint8_t>{1, 0xFF, 0xEE, 0x0A, 0x0B}));
}

// 256 bytes give the 4-character prefix plus two digits each, 4 + 512, and decode back unchanged.
TEST(HexText, RoundTripAllBytes) {
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  kv::TMemoryStream src(all);
  std::string text;
  ss::StreamToHexText(src, text);
  EXPECT_EQ(text.size(), 4u + 512u);
  kv::TMemoryStream dst;
  EXPECT_EQ(ss::HexTextToStream(text, dst), 256);
  EXPECT_EQ(dst.Bytes(), all);
}

// Hex numbers are upper case and zero-padded to 2 or 8 digits.
TEST(HexText, NumberHex) {
  EXPECT_EQ(ss::ByteToHex(0), "00");
  EXPECT_EQ(ss::ByteToHex(0xAB), "AB");
  EXPECT_EQ(ss::DwordToHex(0), "00000000");
  EXPECT_EQ(ss::DwordToHex(0x1234ABCD), "1234ABCD");
  EXPECT_EQ(ss::DwordToHex(0xFFFFFFFF), "FFFFFFFF");
}
