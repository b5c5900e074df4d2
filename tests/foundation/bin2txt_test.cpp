/*
 * Checks the CRC-32 helper and a binary-to-text codec. The codec writes any bytes as letters,
 * digits, '-' and '_' in groups of 11 characters, with a header group first. The tests cover group
 * counts, how single bytes are substituted, round trips and fixed outputs. They also check that
 * the decoder refuses changed, truncated, forged or foreign text and then leaves its output
 * untouched.
 */
#include "foundation/bin2txt.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kv {
namespace {

// Accepts exactly the 64 characters the encoder may write: '-', '_', the digits and both letter
// cases.
bool AllSafe(const std::string& s) {
  for (unsigned char c : s)
    if (!(c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
          (c >= 'a' && c <= 'z')))
      return false;
  return true;
}

std::string RandomBytes(std::mt19937& rng, std::size_t n) {
  std::string s(n, '\0');
  // Keeps the low 8 bits of each draw. The fixed seed used below gives the same bytes on every
  // run.
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

TEST(Crc32, CheckValueIsComplementOfPublishedOne) {
  EXPECT_EQ(Crc32("123456789"), 0x340BC6D9u);
  // Empty input returns the starting register of all ones, in line with no final inversion.
  EXPECT_EQ(Crc32(""), 0xFFFFFFFFu);
}

TEST(Crc32, UpdateInPiecesEqualsWhole) {
  // Crc32Update carries the register across calls, starting from all ones, so feeding the input in
  // two pieces must match one call.
  std::uint32_t crc = 0xFFFFFFFFu;
  Crc32Update(crc, "1234", 4);
  Crc32Update(crc, "56789", 5);
  EXPECT_EQ(crc, 0x340BC6D9u);
}

TEST(Bin2Txt, LengthsFollowTheGroupRule) {
  struct Case { std::size_t n; std::size_t chars; };
  // Each group of 8 data bytes takes 11 characters, plus the 11-character header: 0 bytes give 11,
  // 1 to 8 give 22, 9 to 16 give 33, and 17 gives 44.
  for (const Case c : {Case{0, 11}, Case{1, 22}, Case{8, 22}, Case{9, 33}, Case{16, 33}, Case{17, 44}}) {
    const std::string text = Bin2TxtEncode(std::string(c.n, 'x'));
    EXPECT_EQ(text.size(), c.chars) << c.n;
    EXPECT_EQ(static_cast<std::size_t>(Bin2TxtEncodedLength(static_cast<std::int32_t>(c.n))), c.chars);
  }
}

TEST(Bin2Txt, EmptyDataGivesHeaderOnlyWhichDecodeRejects) {
  const std::string text = Bin2TxtEncode("");
  ASSERT_EQ(text.size(), 11u);
  std::string out = "untouched";
  EXPECT_FALSE(Bin2TxtDecode(text, out));
  // A header alone stands for zero bytes. The decoder refuses it, and the decoded length is 0.
  EXPECT_EQ(Bin2TxtDecodedLength(text), 0);
}

TEST(Bin2Txt, SubstitutionOfSingleBytes) {
  // Byte 0x00 is unsafe code 0 -> "-" with flag 0x40; 0xFF is 127+128 -> "z" with both flags.
  // A single byte sits at character 4 of the data group.
  struct Case { unsigned char byte; char written; };
  for (const Case c : {Case{0x00, '-'}, Case{0x01, '0'}, Case{0x0A, '9'}, Case{0x0B, 'A'},
                       Case{' ', 'V'}, Case{'$', 'Z'}, Case{'%', '_'}, Case{'&', 'a'},
                       Case{0x7F, 'z'}, Case{0xFF, 'z'}, Case{'Q', 'Q'}, Case{0xD1, 'Q'}}) {
    const std::string text = Bin2TxtEncode(std::string(1, static_cast<char>(c.byte)));
    // Index 11 + 3 is character 4 of the first data group, where a one-byte input lands.
    EXPECT_EQ(text[11 + 3], c.written) << int(c.byte);
  }
}

TEST(Bin2Txt, RoundTripsLengthsUpTo65521) {
  std::mt19937 rng(7);
  const std::string data = RandomBytes(rng, 65521);
  // Tests every length up to 300, then steps of 997. The first character of every group, header
  // included, must lie in 'A'..'P'.
  for (std::size_t n = 0; n <= data.size(); n += (n < 300 ? 1 : 997)) {
    const std::string text = Bin2TxtEncode(std::string_view(data).substr(0, n));
    ASSERT_TRUE(AllSafe(text)) << n;
    for (std::size_t g = 0; g < text.size(); g += 11) ASSERT_TRUE(text[g] >= 'A' && text[g] <= 'P');
    if (n == 0) continue;
    std::string back;
    ASSERT_TRUE(Bin2TxtDecode(text, back)) << n;
    ASSERT_EQ(back, data.substr(0, n)) << n;
    ASSERT_EQ(Bin2TxtDecodedLength(text), static_cast<std::int32_t>(n));
  }
}

TEST(Bin2Txt, KnownTexts) {
  // Worked out by hand from the group layout: header (length, CRC of the
  // groups), flag characters, substitutes.
  EXPECT_EQ(Bin2TxtEncode(std::string("Kalvento\x00\x80\xFF", 11)), "BUXA---3XHMF--KalventoExU--z-----");
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  const std::string text = Bin2TxtEncode(all);
  EXPECT_EQ(text.substr(0, 40), "DUD-0--8nz6AUU-0123456AUU789ABCDEAUUFGHI");
  // The CRC of the whole 256-byte encoding pins the full text, not just the first 40 characters
  // checked above.
  EXPECT_EQ(Crc32(text), 0x8580298Eu);
}

TEST(Bin2Txt, ExtremeBytesSurvive) {
  const std::string data("\x00\x80\xFF\x7F\x00\x80\xFF\x7F\x40", 9);
  std::string back;
  ASSERT_TRUE(Bin2TxtDecode(Bin2TxtEncode(data), back));
  EXPECT_EQ(back, data);
}

TEST(Bin2Txt, AnyChangedCharacterAfterTheHeaderIsRejected) {
  const std::string text = Bin2TxtEncode("settings password 1234");
  // Each position after the header is changed once. Swapping 'x' and 'y' always changes the
  // character and keeps it in the alphabet, and the output string must stay empty.
  for (std::size_t i = 11; i < text.size(); ++i) {
    std::string bad = text;
    bad[i] = bad[i] == 'x' ? 'y' : 'x';
    std::string out;
    EXPECT_FALSE(Bin2TxtDecode(bad, out)) << i;
    EXPECT_TRUE(out.empty());
  }
}

TEST(Bin2Txt, DecodeWritesNothingOnFailure) {
  std::string text = Bin2TxtEncode("abcdefgh");
  text[15] = text[15] == 'x' ? 'y' : 'x';
  char buffer[8] = {'k', 'k', 'k', 'k', 'k', 'k', 'k', 'k'};
  // The buffer overload must leave all 8 bytes as they were when the decode fails.
  EXPECT_FALSE(Bin2TxtDecode(text, buffer));
  EXPECT_EQ(std::string(buffer, 8), "kkkkkkkk");
}

TEST(Bin2Txt, HeaderClaimingMoreThanTheTextHoldsIsRejected) {
  // Take the header of a long text and the groups of a short one: the CRC of
  // the groups is not the header's, but the length check must refuse before
  // anything is sized.
  const std::string longText = Bin2TxtEncode(std::string(4000, 'a'));
  const std::string shortText = Bin2TxtEncode("abc");
  const std::string forged = longText.substr(0, 11) + shortText.substr(11);
  EXPECT_EQ(Bin2TxtDecodedLength(forged), 0);
  std::string out;
  EXPECT_FALSE(Bin2TxtDecode(forged, out));
  // Truncated text.
  EXPECT_EQ(Bin2TxtDecodedLength(longText.substr(0, 22)), 0);
  // Dropping the last group must fail as well.
  EXPECT_FALSE(Bin2TxtDecode(longText.substr(0, longText.size() - 11), out));
}

TEST(Bin2Txt, ForeignCharactersAreRejected) {
  std::string out;
  EXPECT_FALSE(Bin2TxtDecode(std::string(22, '!'), out));
  EXPECT_FALSE(Bin2TxtDecode("this is not encoded at all", out));
}

TEST(Bin2Txt, TooLargeInputRaises) {
  // One byte over kBin2TxtMaxLength must throw with this exact message. The maximum itself must
  // encode to the length that Bin2TxtEncodedLength predicts.
  const std::string big(static_cast<std::size_t>(kBin2TxtMaxLength) + 1, 'a');
  try {
    Bin2TxtEncode(big);
    FAIL() << "no exception";
  } catch (const EBin2TxtError& e) {
    EXPECT_STREQ(e.what(), "Bin2Txt Exception; Unprintable data too large, max=7625984 bytes");
  }
  EXPECT_EQ(Bin2TxtEncode(big.substr(1)).size(),
            static_cast<std::size_t>(Bin2TxtEncodedLength(kBin2TxtMaxLength)));
}

}  // namespace
}  // namespace kv
