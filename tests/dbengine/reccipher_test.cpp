#include "dbengine/reccipher.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

std::vector<std::uint8_t> Hex(std::string_view h) {
  std::vector<std::uint8_t> v;
  for (std::size_t i = 0; i + 1 < h.size(); i += 2)
    v.push_back(static_cast<std::uint8_t>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16)));
  return v;
}

TEST(RecCipher, Rotations) {
  EXPECT_EQ(kv::RotateRight(0x01, 1), 0x80);
  EXPECT_EQ(kv::RotateRight(0x54, 6), 0x51);
  EXPECT_EQ(kv::RotateLeft(0x80, 1), 0x01);
  EXPECT_EQ(kv::RotateLeft(0x67, 3), 0x3B);
  for (unsigned c = 1; c <= 7; ++c)
    for (int b = 0; b < 256; ++b)
      ASSERT_EQ(kv::RotateLeft(kv::RotateRight(static_cast<std::uint8_t>(b), c), c), b);
}

TEST(RecCipher, DerivedKey) {
  EXPECT_EQ(kv::DeriveRecordKey(""), std::string(kv::RecordBaseKey()));
  EXPECT_EQ(kv::RecordBaseKey().size(), 33u);
  EXPECT_EQ(kv::RecordBaseKey()[19], '\r');
  EXPECT_EQ(kv::RecordBaseKey()[26], '\x12');
  // 'T' ^ 'H' = 0x1C; key byte 6 takes the password's first byte again: '%' ^ 'H' = 0x6D.
  EXPECT_EQ(kv::DeriveRecordKey("Heslo"),
            std::string(reinterpret_cast<const char*>(
                             Hex("1c144b43496d08043e15181c2d08463b023f0262426c052e097577504d041f1509").data()),
                         33));
  // Only the first 33 password bytes count.
  const std::string longPw(40, 'x');
  EXPECT_EQ(kv::DeriveRecordKey(longPw), kv::DeriveRecordKey(longPw.substr(0, 33) + "yyyyyyy"));
  EXPECT_EQ(kv::DeriveRecordKey("a").size(), 33u);
}

// Expected bytes worked out by hand (bytes 5 and 6 below) and by a separate
// script written from the algorithm's description; both agree.
//   base key, p=5: i=1 a=2 b=33, M=(0x7A&F0)|(0x71>>4)=0x77, R=4 -> r2=5, r1=6,
//     0x41^ror(0x54,6)=0x41^0x51=0x10, ^M=0x67, ror 5=0x3B, ^0x54=0x6F
//   base key, p=6: i=2 a=3 b=1, M=((0x38<<4)&FF)|0x54=0xD4, R=7 -> r2=1, r1=7,
//     0x42^ror(0x71,7)=0x42^0xE2=0xA0, ^M=0x74, ror 1=0x3A, ^0x71=0x4B
TEST(RecCipher, KnownAnswers) {
  struct Case {
    std::string password;
    std::vector<std::uint8_t> plain;
    std::vector<std::uint8_t> cipher;
  };
  std::vector<std::uint8_t> counting{0, 0, 0, 0};
  for (int p = 5; p <= 40; ++p) counting.push_back(static_cast<std::uint8_t>(p));
  // Past the key's end twice; under the base key the bytes 0x50 (odd places 15
  // and 69) and 0x0D (even place 24) take their rotation from the other nibble.
  std::vector<std::uint8_t> pattern{0xAA, 0xBB, 0xCC, 0xDD};
  for (int i = 0; i < 66; ++i) pattern.push_back(static_cast<std::uint8_t>(i * 37 + 11));
  const Case cases[] = {
      {"", {0, 0, 0, 0, 0x41, 0x42}, {0, 0, 0, 0, 0x6F, 0x4B}},
      {"Heslo", counting,
       Hex("00000000cdb0fe5b8547c2a3069b1ece8ac7547be6802e5aef9fc8fd0691f905c5ba74aaabb788c2")},
      {"", pattern,
       Hex("aabbccdd3d72f616d42926284ee128c7744673a729ef7ae4f142d50ad4abc91c4c5c81c663eb3a88fb27be81"
           "97246030a8d71f2f17fba26d548cc044c9ca18d83f8e90170ee4")},
      {"Kalvento2026", pattern,
       Hex("aabbccdd92c30738795615c5afa256864e4355600977168e6bb1702c5667c1cdf60c3ca7a445083b62a29b88"
           "09e66f9a27b011fb4ba3224be22cf669f1f1cdd6f02aa8c84b15")},
  };
  for (const auto& c : cases) {
    const std::string key = kv::DeriveRecordKey(c.password);
    std::vector<std::uint8_t> out(c.plain.size());
    kv::ScrambleRecord(c.plain.data(), out.data(), c.plain.size(), true, key);
    EXPECT_EQ(out, c.cipher) << c.password;
    std::vector<std::uint8_t> back(out.size());
    kv::ScrambleRecord(out.data(), back.data(), out.size(), false, key);
    EXPECT_EQ(back, c.plain) << c.password;
  }
}

TEST(RecCipher, ShortRecordsAndDeleteMarkStayClear) {
  const std::string key = kv::DeriveRecordKey("pw");
  for (std::size_t len = 0; len <= 4; ++len) {
    std::vector<std::uint8_t> rec{1, 2, 3, 4};
    rec.resize(len);
    const auto before = rec;
    kv::ScrambleRecordInPlace(rec.data(), rec.size(), key, true);
    EXPECT_EQ(rec, before);
  }
  std::vector<std::uint8_t> rec(100, 0);
  kv::ScrambleRecordInPlace(rec.data(), rec.size(), key, true);
  EXPECT_EQ(rec[0] | rec[1] | rec[2] | rec[3], 0);
  EXPECT_NE(std::vector<std::uint8_t>(rec.begin() + 4, rec.end()), std::vector<std::uint8_t>(96, 0));
}

TEST(RecCipher, KeyIndexWrapsButRotationDiffers) {
  // Byte 38 uses the same key byte as byte 5 but other rotations, so equal plain
  // bytes at those places must not give equal cipher bytes for every value.
  const std::string key = kv::DeriveRecordKey("");
  int differing = 0;
  for (int v = 0; v < 256; ++v) {
    std::vector<std::uint8_t> rec(38, 0);
    rec[4] = rec[37] = static_cast<std::uint8_t>(v);
    kv::ScrambleRecordInPlace(rec.data(), rec.size(), key, true);
    differing += rec[4] != rec[37];
  }
  EXPECT_GT(differing, 200);
}

TEST(RecCipher, RoundTripRandom) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; ++round) {
    std::string pw(rng() % 40, '\0');
    for (auto& ch : pw) ch = static_cast<char>(rng());
    const std::string key = kv::DeriveRecordKey(pw);
    std::vector<std::uint8_t> rec(rng() % 3000);
    for (auto& b : rec) b = static_cast<std::uint8_t>(rng());
    auto work = rec;
    kv::ScrambleRecordInPlace(work.data(), work.size(), key, true);
    if (rec.size() > 40) {
      EXPECT_NE(work, rec);
    }
    for (std::size_t k = 0; k < 4 && k < rec.size(); ++k) EXPECT_EQ(work[k], rec[k]);
    kv::ScrambleRecordInPlace(work.data(), work.size(), key, false);
    ASSERT_EQ(work, rec) << "round " << round;
  }
}

TEST(RecCipher, EmptyKeyIsRefused) {
  std::uint8_t rec[8] = {};
  EXPECT_THROW(kv::ScrambleRecordInPlace(rec, sizeof rec, "", true), std::invalid_argument);
}

}  // namespace
