/*
 * Checks the settings cipher from several sides: key preparation and the key number derived from
 * it, and buffer encryption against hand-worked and fixed known results. It also covers round
 * trips across chunk and length limits, the single-text form with its size cap and its refusal of
 * damaged text, and long values split into caret-joined pieces. The helpers make reproducible
 * random bytes and encrypt a copy of a string, so each expectation compares whole ciphertexts.
 */
#include "settings/Crypt.h"

#include "foundation/bin2txt.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace kv {
namespace {

// Keeps only the low 8 bits of each draw; with a fixed seed the same bytes come back on every run,
// so a failure repeats.
std::string RandomBytes(std::mt19937& rng, std::size_t n) {
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// Takes data by value and encrypts that copy in place, so the caller's string stays plain.
std::string Enc(std::string data, std::string_view key) {
  EncryptBuffer(data.data(), data.size(), key);
  return data;
}

TEST(Crypt, PreparedKeyPadsWithDefaultKeyFromItsEnd) {
  EXPECT_EQ(CryptPrepareKey("key"), std::string("key1x]6%\x9A\xB6\xE4/9bN^"));
  EXPECT_EQ(CryptPrepareKey(""), CryptDefaultKey());
  // Tab, a control byte and spaces alone count as blank, so the default key is used.
  EXPECT_EQ(CryptPrepareKey(" \t\x01 "), CryptDefaultKey());
  // Surrounding blanks and the line break are trimmed; the 17 characters between them are kept
  // whole.
  EXPECT_EQ(CryptPrepareKey("  abcdefghijklmnopq \r\n"), "abcdefghijklmnopq");
  EXPECT_EQ(CryptPrepareKey(std::string(300, 'z')).size(), 255u);
}

TEST(Crypt, KeyNumberSumsTheBytesOfTheByteSum) {
  // Bytes of "key1x]6%..." plus length 16 sum to 1636 = 0x664; 0x64 + 0x06 = 106.
  EXPECT_EQ(CryptKeyNumber(CryptPrepareKey("key")), 107);
  // Sixteen zero bytes plus the length give 16, which folds to 16; one more makes the expected 17.
  EXPECT_EQ(CryptKeyNumber(std::string(16, '\0')), 16 + 1);
}

TEST(Crypt, HandWorkedBytes) {
  // Byte 1: m = 0x06|0x50, r = 5: (0x41^0x56) ror 5 = 0xB8, ^ 'k' = 0xD3.
  EXPECT_EQ(Enc("A", "key"), "\xD3");
  // Byte 2 mixes to 0x16, then chains with q = 0xD3, k = 107, r = 3, t = 3 -> 0xFD.
  EXPECT_EQ(Enc("AB", "key"), "\xD3\xFD");
}

TEST(Crypt, KnownCipherTexts) {
  // 600 bytes run the key index round many times and the chaining past
  // position 250; values worked out independently of this code.
  std::string data(600, '\0');
  // Byte i is (i*37+11) mod 256, so neighbouring bytes differ and the pattern repeats only every
  // 256 bytes.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>((i * 37 + 11) & 0xFF);
  // The CRC covers all 600 ciphertext bytes, while the first 8 are compared as they are, telling a
  // wrong start from a later difference.
  struct Case { std::string key; std::uint32_t crc; const char* head; };
  // The length is passed because the literal holds control bytes; the key is exactly 52 bytes.
  const std::string scrambleKey("Hr5*Kt8&wQ2/m9Lp4+Zx7^Bn3@Vc6Yj\x02\x05Ts418263/5*72-pRk\x0B\x0D", 52);
  for (const Case& c : {Case{"key", 0xC065AC4Fu, "\x81\x8B\xE3\x3A\x83\xB3\xE0\xA7"},
                        Case{"", 0xFAFCB18Du, "\xA0\x7A\x0A\x61\x71\xCF\xAB\x35"},
                        Case{scrambleKey, 0x7154DD8Du, "\x53\x57\xE8\xF8\xFE\xD1\xA4\x2A"}}) {
    const std::string enc = Enc(data, c.key);
    EXPECT_EQ(Crc32(enc), c.crc) << c.key;
    EXPECT_EQ(enc.substr(0, 8), std::string(c.head, 8)) << c.key;
  }
  EXPECT_EQ(EncryptString("heslo 123", scrambleKey), "DU38---_rCkJknAZxNaeXSIUUO-------");
}

TEST(Crypt, EmptyAndBlankKeysMeanTheDefaultKey) {
  const std::string data = "heslo k FTP";
  EXPECT_EQ(Enc(data, ""), Enc(data, CryptDefaultKey()));
  EXPECT_EQ(Enc(data, "   "), Enc(data, CryptDefaultKey()));
  EXPECT_EQ(Enc(data, "abc"), Enc(data, CryptPrepareKey("abc")));
  EXPECT_NE(Enc(data, "abc"), Enc(data, "abd"));
}

TEST(Crypt, SingleByteIsNotChained) {
  // Without chaining the first byte depends only on key character 1 and its neighbours.
  EXPECT_EQ(Enc("Z", "key"), Enc("Zq", "key").substr(0, 1));
}

TEST(Crypt, BufferRoundTripsForManyLengthsAndKeys) {
  std::mt19937 rng(11);
  const std::string longKey = RandomBytes(rng, 255);
  const std::string data = RandomBytes(rng, 200000);
  for (const std::string& key : {std::string(), std::string("key"), longKey}) {
    // Lengths sit on either side of 16 bytes, of position 250 and of the 65520-byte chunk; 131041
    // is two full chunks plus one byte.
    for (std::size_t n : {0u, 1u, 2u, 3u, 16u, 17u, 250u, 251u, 65000u, 65519u, 65520u, 65521u,
                          131041u, 200000u}) {
      std::string buf = data.substr(0, n);
      EncryptBuffer(buf.data(), buf.size(), key);
      // Changed bytes are required only from 4 bytes on; shorter buffers must only round trip.
      if (n >= 4) {
        EXPECT_NE(buf, data.substr(0, n));
      }
      DecryptBuffer(buf.data(), buf.size(), key);
      ASSERT_EQ(buf, data.substr(0, n)) << n;
    }
  }
}

// Two 65535-byte halves of 'a' put the first chunk boundary well inside the data.
TEST(Crypt, ChunkedFormLeavesNoByteInClear) {
  const std::string data(65535 * 2, 'a');
  std::string buf = data;
  EncryptBuffer(buf.data(), buf.size(), "key");
  std::size_t clear = 0;
  for (std::size_t i = 65500; i < 65540; ++i) clear += buf[i] == 'a';
  EXPECT_LT(clear, 10u);  // a run of plain 'a' would show the gap after 65520 bytes
  // The second chunk starts afresh: its first 16 bytes equal 16 'a' encrypted on their own.
  EXPECT_EQ(buf.substr(kCryptMaxChunk, 16), Enc(std::string(16, 'a'), "key"));
}

TEST(Crypt, StringRoundTripsOverLengths) {
  std::mt19937 rng(5);
  const std::string data = RandomBytes(rng, 65521);
  for (const std::string& key : {std::string(), std::string("key"), std::string(200, 'K')}) {
    // Steps by 1 below 64, then by 4093: 64, 4157, and so on up to 61459; the full 65520 is
    // checked after the loop.
    for (std::size_t n = 0; n <= 65520; n += (n < 64 ? 1 : 4093)) {
      const std::string text = EncryptString(data.substr(0, n), key);
      // A single text never holds '^', the character that joins the pieces of a long string.
      EXPECT_EQ(text.find('^'), std::string::npos);
      std::string back;
      ASSERT_TRUE(TryDecryptString(text, key, back)) << n;
      ASSERT_EQ(back, data.substr(0, n)) << n;
    }
    EXPECT_EQ(DecryptString(EncryptString(data.substr(0, 65520), key), key), data.substr(0, 65520));
  }
}

TEST(Crypt, StringTooLongForOneTextIsRefused) {
  EXPECT_THROW(EncryptString(std::string(65521, 'x'), "key"), ECryptError);
  EXPECT_NO_THROW(EncryptString(std::string(65520, 'x'), "key"));
}

TEST(Crypt, DamagedTextIsRefused) {
  const std::string text = EncryptString("tajne heslo", "key");
  std::string out = "x";
  for (std::size_t i : {std::size_t{0}, std::size_t{5}, std::size_t{14}, text.size() - 1}) {
    std::string bad = text;
    bad[i] = bad[i] == 'B' ? 'C' : 'B';
    EXPECT_FALSE(TryDecryptString(bad, "key", out)) << i;
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(DecryptString(bad, "key"), "");
  }
  // A text cut to 22 characters and 11 plain letters are refused as well.
  EXPECT_FALSE(TryDecryptString(text.substr(0, 22), "key", out));
  EXPECT_FALSE(TryDecryptString("ABCDEFGHIJK", "key", out));
  EXPECT_TRUE(TryDecryptString(EncryptString("", "key"), "key", out));
  EXPECT_EQ(out, "");
}

TEST(Crypt, LongStringsArePiecedWithCarets) {
  std::mt19937 rng(3);
  const std::string data = RandomBytes(rng, 130001);
  const std::string text = EncryptLongString(data, "key");
  // 130001 bytes give three pieces, so two carets.
  EXPECT_EQ(std::count(text.begin(), text.end(), '^'), 2);
  EXPECT_EQ(DecryptLongString(text, "key"), data);
  EXPECT_EQ(EncryptLongString("", "key"), "");
  EXPECT_EQ(DecryptLongString("", "key"), "");
  EXPECT_EQ(DecryptLongString(EncryptLongString("short", ""), ""), "short");
  // One bad piece spoils the whole value instead of returning a part of it.
  std::string bad = text;
  // Flips the low bit of a character 20 past the first caret, inside the second piece.
  bad[text.find('^') + 20] ^= 1;
  std::string out;
  EXPECT_FALSE(TryDecryptLongString(bad, "key", out));
  EXPECT_EQ(DecryptLongString(bad, "key"), "");
}

}  // namespace
}  // namespace kv
