/*
 * Checks the CP1250 text helpers for dead-key accents and UTF-8 input: merging a letter with a
 * following standalone accent byte, cleaning file names, translating bytes above 'Z' through
 * paired tables, loading a text file as CP1250 lines whatever its encoding, and removing a UTF-8
 * byte-order mark. Failing cases are traced in UTF-8 so the messages read as text. Each Utf8Files
 * test works in its own temporary folder, which TearDown removes.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "foundation/StrFunc.h"
#include "foundation/Xchg.h"
#include "foundation/cp1250.h"
#include "foundation/utf.h"
#include "support/scratch.h"

using namespace kv::literals;

namespace {
const std::string kRing = "\xB0";
const std::string kCaron = "\xA1";
const std::string kAcute = "\xB4";
}  // namespace

TEST(MergeDeadKeys, Table) {
  struct Case {
    std::string in;
    std::string out;
  };
  // An accent after a letter that has that accented form becomes one letter. After "x" an acute
  // becomes a blank, and after a letter that is already accented the accent is dropped.
  const Case cases[] = {
      {"c" + kCaron + "erven", "červen"_cp},
      {"u" + kRing, "ů"_cp},
      {"U" + kCaron, "Ů"_cp},
      {"u" + kAcute, "ú"_cp},
      {"x" + kAcute, "x "},
      {"á"_cp + kAcute, "á"_cp},
      {"r" + kCaron + "i" + kAcute + "jen", "říjen"_cp},
      {"Z" + kCaron + "lut" + kCaron + "ouc" + kCaron + "ky" + kAcute, "Žluťoučký"_cp},
      // Nothing to merge with: rings and carons go, an acute becomes a blank.
      {"x" + kRing + "q" + kCaron, "xq"},
      {"č"_cp + kCaron, "č"_cp},
      // An accent at the very start merges with nothing, yet the rest still
      // merges; the stray ring or caron is then dropped, a stray acute stays.
      {kCaron + "c" + kCaron + "as", "čas"_cp},
      {kAcute + "e" + kAcute, kAcute + "é"_cp},
      {kRing + "u" + kRing, "ů"_cp},
      {"plain text", "plain text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(kv::Cp1250ToUtf8(c.in));
    // Both sides go through Cp1250ToUtf8, so a mismatch prints readable letters.
    EXPECT_EQ(kv::Cp1250ToUtf8(kv::MergeDeadKeys(c.in, true)), kv::Cp1250ToUtf8(c.out));
  }
}

TEST(MergeDeadKeys, FileNameCharacters) {
  // Without keep, characters a file name should not hold become "_", while
  // Czech and Slovak letters stay.
  const std::string in = std::string("a\x01" "b\x7F" "c\x95" "d\xA4") + "ż§ü"_cp + "\xFF";
  EXPECT_EQ(kv::MergeDeadKeys(in, false), "a_b_c_d_" + "ż§ü"_cp.str() + "_");
  // With keep set, the same bytes pass through untouched.
  EXPECT_EQ(kv::MergeDeadKeys(in, true), in);
  // A leading accent is not merged and, being no file-name character, is replaced.
  EXPECT_EQ(kv::MergeDeadKeys(kAcute + "x", false), "_x");
}

TEST(MergeDeadKeys, Detection) {
  // A single accent byte is enough, even on its own. Accented letters themselves do not count.
  EXPECT_TRUE(kv::HasDeadKeyChars("a" + kRing));
  EXPECT_TRUE(kv::HasDeadKeyChars(kCaron));
  EXPECT_TRUE(kv::HasDeadKeyChars("x" + kAcute));
  EXPECT_FALSE(kv::HasDeadKeyChars("žluťoučký"_cp));
}

TEST(MergeDeadKeys, FileNamePartOnly) {
  namespace SF = kv::StrFunc;
  const std::string folder = "/data/c" + kCaron + "/";
  // Only the name after the last separator is merged, so the folder's own caron stays. Both '/'
  // and '\\' count as separators.
  EXPECT_EQ(SF::MergeDeadKeysInFileName(folder + "r" + kCaron + "i" + kAcute + "jen.csv"), folder + "říjen.csv"_cp);
  EXPECT_EQ(SF::MergeDeadKeysInFileName("C:\\d\\u" + kRing), "C:\\d\\" + "ů"_cp.str());
  EXPECT_EQ(SF::MergeDeadKeysInFileName(folder + "plain.csv"), folder + "plain.csv");
}

TEST(TranslateHighChars, OnlyAboveZ) {
  EXPECT_EQ(kv::TranslateHighChars("Žluť"_cp, "Žť"_cp, "Zt"), "Zlut");
  // Characters up to "Z" pass unchanged even when the tables list them.
  EXPECT_EQ(kv::TranslateHighChars("ABZ", "AZ", "xy"), "ABZ");
  // Lower-case letters lie above 'Z', so 'a' and 'z' are translated.
  EXPECT_EQ(kv::TranslateHighChars("abz", "az", "xy"), "xby");
  // Places beyond the shorter table are ignored.
  EXPECT_EQ(kv::TranslateHighChars("čšř"_cp, "čšř"_cp, "c"), "c" + "šř"_cp.str());
}

namespace {
class Utf8Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the XXXXXX in place, so the buffer must be writable. A failure stops the
    // test before any file is written.
    char tmpl[] = "/tmp/kv-utf-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { kv::testsupport::RemoveTree(dir_); }
  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string dir_;
};
}  // namespace

TEST_F(Utf8Files, Utf8WithBomLoadsAsCp1250WithoutMark) {
  // The mark is removed, the UTF-8 text becomes CP1250, and CR LF ends a line without leaving a
  // CR.
  const std::string path = Write("bom.csv", "\xEF\xBB\xBF" "Datum;Přetok\r\nČerven;1,5\r\n");
  // The stale entry shows that the list is replaced, not appended to.
  std::vector<std::string> lines{"stale"};
  ASSERT_TRUE(kv::LoadStringsStripBom(path, lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"Datum;Přetok"_cp, "Červen;1,5"_cp}));
}

TEST_F(Utf8Files, Utf8WithoutBomIsConvertedToo) {
  const std::string path = Write("plain.txt", "žluť\nkůň");
  std::vector<std::string> lines;
  ASSERT_TRUE(kv::LoadStringsStripBom(path, lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"žluť"_cp, "kůň"_cp}));
}

TEST_F(Utf8Files, Cp1250FileStaysByteForByte) {
  const std::string cp = "Přetok;Spotřeba"_cp + "\r\n" + "říjen"_cp + "\r\n";
  // CP1250 bytes come back unchanged, only split into lines.
  const std::string path = Write("cp.csv", cp);
  std::vector<std::string> lines;
  ASSERT_TRUE(kv::LoadStringsStripBom(path, lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"Přetok;Spotřeba"_cp, "říjen"_cp}));
}

TEST_F(Utf8Files, AsciiAndEdgeFiles) {
  std::vector<std::string> lines;
  // CR alone, CR LF and LF each end a line. An empty line in the middle is kept, and the last line
  // needs no ending.
  ASSERT_TRUE(kv::LoadStringsStripBom(Write("a.txt", "a\rb\r\n\r\nc"), lines));
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "b", "", "c"}));
  // A file holding only the mark gives one empty line, not an empty list.
  ASSERT_TRUE(kv::LoadStringsStripBom(Write("bomonly.txt", "\xEF\xBB\xBF"), lines));
  EXPECT_EQ(lines, (std::vector<std::string>{""}));
  lines = {"x"};
  // A missing file fails and clears the list.
  EXPECT_FALSE(kv::LoadStringsStripBom(dir_ + "/missing.txt", lines));
  EXPECT_TRUE(lines.empty());
}

TEST(StripUtf8Bom, ReportsAndRemoves) {
  std::vector<std::string> lines{"\xEF\xBB\xBFhead", "\xEF\xBB\xBFsecond"};
  // The flag decides whether the mark is removed. The result tells whether the first line had one,
  // so the second call is true and the third, after removal, is false.
  EXPECT_TRUE(kv::StripUtf8Bom(lines, false));
  EXPECT_EQ(lines[0], "\xEF\xBB\xBFhead");
  EXPECT_TRUE(kv::StripUtf8Bom(lines, true));
  EXPECT_EQ(lines[0], "head");
  EXPECT_EQ(lines[1], "\xEF\xBB\xBFsecond");  // only the first line carries a mark
  EXPECT_FALSE(kv::StripUtf8Bom(lines, true));
  std::vector<std::string> empty;
  EXPECT_FALSE(kv::StripUtf8Bom(empty, true));
}
