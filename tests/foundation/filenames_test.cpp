/*
 * Checks the kv path-string helpers with tables of inputs and expected results, with no files
 * touched apart from the current-folder and program lookups. Two families are covered:
 * simplestrfunc's splitting and extension helpers and StrFunc's Just*, delimiter, long-path,
 * expansion and search helpers. Both take '\' and '/' as delimiters. StrFunc's wildcard matcher
 * and extension classes close the file.
 */
#include <gtest/gtest.h>

#include <string>

#include "foundation/StrFunc.h"
#include "foundation/simplestrfunc.h"
#include "platform/osenv.h"
#include "support/ospath.h"

namespace sf = kv::simplestrfunc;
namespace SF = kv::StrFunc;

TEST(SimpleFileNames, SplittingTable) {
  struct Case {
    const char* path;
    const char* dir;
    const char* name;
    const char* name_no_ext;
    const char* ext;
  };
  // A drive-relative "C:x.dat" keeps "C:" as its folder, and a root folder keeps its delimiter. A
  // dot inside the folder part ("a.b\c") is never an extension, and a trailing delimiter gives an
  // empty name.
  const Case cases[] = {
      {"C:\\data\\x.dat", "C:\\data", "x.dat", "x", "dat"},
      {"C:\\x.dat", "C:\\", "x.dat", "x", "dat"},
      {"x.dat", "", "x.dat", "x", "dat"},
      {"C:x.dat", "C:", "x.dat", "x", "dat"},
      {"/home/u/a.b.csv", "/home/u", "a.b.csv", "a.b", "csv"},
      {"/x", "/", "x", "x", ""},
      {"\\x", "\\", "x", "x", ""},
      {"a.b\\c", "a.b", "c", "c", ""},
      {"a.b/c", "a.b", "c", "c", ""},
      {"dir/", "dir", "", "", ""},
      {"", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(sf::ExtractDirPart(c.path), c.dir);
    EXPECT_EQ(sf::ExtractNamePart(c.path), c.name);
    EXPECT_EQ(sf::ExtractNameNoExt(c.path), c.name_no_ext);
    EXPECT_EQ(sf::ExtractExtNoDot(c.path), c.ext);
  }
}

TEST(SimpleFileNames, ChangeExtAndDotPosition) {
  EXPECT_EQ(sf::ChangeExt("a.b\\c", "txt"), "a.b\\c.txt");
  EXPECT_EQ(sf::ChangeExt("report.xls", "csv"), "report.csv");
  // A trailing dot is replaced, not doubled. An empty path stays empty instead of becoming ".csv".
  EXPECT_EQ(sf::ChangeExt("report.", "csv"), "report.csv");
  EXPECT_EQ(sf::ChangeExt("", "csv"), "");
  // dot starts at 99 to show that HasFileExt writes the position. 3 is the index of '.' in
  // "a/b.c".
  std::size_t dot = 99;
  EXPECT_TRUE(sf::HasFileExt("a/b.c", &dot));
  EXPECT_EQ(dot, 3u);
  EXPECT_FALSE(sf::HasFileExt("a.b/c", &dot));
}

TEST(StrFuncFileNames, SplittingAtBothDelimiters) {
  struct Case {
    const char* path;
    const char* just_path;
    const char* file;
    const char* name;
    const char* ext;
  };
  // A path mixing both delimiters splits at the last one of either kind.
  const Case cases[] = {
      {"C:\\data\\x.dat", "C:\\data", "x.dat", "x", "dat"},
      {"C:\\x.dat", "C:\\", "x.dat", "x", "dat"},
      {"/srv/kalvento/ravod.dat", "/srv/kalvento", "ravod.dat", "ravod", "dat"},
      {"/ravod.dat", "/", "ravod.dat", "ravod", "dat"},
      {"/home/u\\data\\pnd.csv", "/home/u\\data", "pnd.csv", "pnd", "csv"},
      {"x.dat", "", "x.dat", "x", "dat"},
      {"a.b/c", "a.b", "c", "c", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(SF::JustPath(c.path), c.just_path);
    EXPECT_EQ(SF::JustFileName(c.path), c.file);
    EXPECT_EQ(SF::JustName(c.path), c.name);
    EXPECT_EQ(SF::JustExtension(c.path), c.ext);
  }
  EXPECT_EQ(SF::ForceExtension("a.b/c", "ini"), "a.b/c.ini");
  EXPECT_EQ(SF::ForceExtension("kalvento.exe", "ini"), "kalvento.ini");
  EXPECT_EQ(SF::ForceExtension("", "ini"), "");
}

TEST(StrFuncFileNames, Backslashes) {
  // A trailing delimiter is added only when missing. A path with '/' gets '/', while "data", with
  // no delimiter, gets '\'.
  EXPECT_EQ(SF::AddBackslash("C:\\data"), "C:\\data\\");
  EXPECT_EQ(SF::AddBackslash("C:\\data\\"), "C:\\data\\");
  EXPECT_EQ(SF::AddBackslash("/home/u"), "/home/u/");
  EXPECT_EQ(SF::AddBackslash("/home/u/"), "/home/u/");
  EXPECT_EQ(SF::AddBackslash("data"), "data\\");
  // An empty path stays empty and does not turn into a root.
  EXPECT_EQ(SF::AddBackslash(""), "");
  EXPECT_EQ(SF::RemoveBackslash("C:\\data\\"), "C:\\data");
  EXPECT_EQ(SF::RemoveBackslash("/home/u/"), "/home/u");
  // A lone root "/" is kept, and only one trailing delimiter is removed from "x\\".
  EXPECT_EQ(SF::RemoveBackslash("/"), "/");
  EXPECT_EQ(SF::RemoveBackslash("x\\\\"), "x\\");
}

TEST(StrFuncFileNames, LongPathPrefix) {
  const std::string prefix = "\\\\?\\";
  // Drive and UNC paths are built at 201 characters, and one more at exactly 200, to straddle the
  // length at which the prefix starts.
  const std::string drive201 = "C:\\" + std::string(198, 'a');
  const std::string unc201 = "\\\\server\\" + std::string(192, 'b');
  const std::string exactly200 = "C:\\" + std::string(197, 'c');
  ASSERT_EQ(drive201.size(), 201u);
  ASSERT_EQ(unc201.size(), 201u);
  EXPECT_EQ(SF::ApplyLongPathPrefix(drive201), prefix + drive201);
  // A UNC path is never prefixed, even above 200 characters.
  EXPECT_EQ(SF::ApplyLongPathPrefix(unc201), unc201);
  EXPECT_EQ(SF::ApplyLongPathPrefix(exactly200), exactly200);
  // A short path that already has the prefix loses it, while a long one keeps it as it is.
  EXPECT_EQ(SF::ApplyLongPathPrefix(prefix + "C:\\short"), "C:\\short");
  EXPECT_EQ(SF::ApplyLongPathPrefix(prefix + drive201), prefix + drive201);
  const std::u16string wide = std::u16string(u"/").append(200, u'w');
  // The wide version prefixes any path longer than 200 characters, even a '/' path, and strips the
  // prefix from a short one the same way.
  EXPECT_EQ(SF::ApplyLongPathPrefixW(wide), u"\\\\?\\" + wide);
  EXPECT_EQ(SF::ApplyLongPathPrefixW(u"\\\\?\\/x"), u"/x");
}

TEST(StrFuncFileNames, ExpandPathAgainstCurrentFolder) {
  ASSERT_FALSE(kv::osenv::CurrentDir().empty());
  std::string cwd;
  KV_CP1250_PATH_OR_SKIP(cwd, kv::osenv::CurrentDir());
  EXPECT_EQ(SF::ExpandPath(""), cwd);
  EXPECT_EQ(SF::ExpandPath("data/x.dat"), SF::AddBackslash(cwd) + "data/x.dat");
  // A drive-relative name drops its drive letter and resolves against the current folder.
  EXPECT_EQ(SF::ExpandPath("D:ravo.ini"), SF::AddBackslash(cwd) + "ravo.ini");
  // Absolute forms in both syntaxes, including UNC and prefixed paths, come back unchanged.
  for (const char* absolute : {"/etc/x", "\\\\server\\share", "\\\\?\\C:\\x", "C:\\x", "\\root"})
    EXPECT_EQ(SF::ExpandPath(absolute), absolute);
}

TEST(StrFuncFileNames, FindInExeDirOrPath) {
  // The test program itself lies beside the program file.
  ASSERT_FALSE(kv::osenv::ExecutablePath().empty());
  std::string exe;
  KV_CP1250_PATH_OR_SKIP(exe, kv::osenv::ExecutablePath());
  // The program's own name is found in its folder, which is searched before PATH.
  EXPECT_EQ(SF::FindInExeDirOrPath(SF::JustFileName(exe)), exe);
  // "sh" is found along PATH on any Linux.
  const std::string sh = SF::FindInExeDirOrPath("sh");
  EXPECT_TRUE(sh.ends_with("/sh")) << sh;
  // A name found nowhere gives an empty string.
  EXPECT_EQ(SF::FindInExeDirOrPath("no-such-program-kv-9f2"), "");
}

TEST(StrFuncWildcards, Pieces) {
  EXPECT_TRUE(SF::WildEqual("abc", "a?c"));
  EXPECT_FALSE(SF::WildEqual("abcd", "a?c"));
  EXPECT_TRUE(SF::WildStartsWith("abcd", "a?c"));
  EXPECT_TRUE(SF::WildEndsWith("xabc", "?bc"));
  // The text must be at least as long as the mask.
  EXPECT_FALSE(SF::WildEndsWith("bc", "?bc"));
  // WildPos counts from 1, so the match at index 2 reports 3, and 0 means no match.
  EXPECT_EQ(SF::WildPos("xxabc", "a?c"), 3u);
  EXPECT_EQ(SF::WildPos("xxabd", "a?c"), 0u);
  EXPECT_EQ(SF::WildPos("ab", "abc"), 0u);
}

TEST(StrFuncWildcards, MatchTable) {
  struct Case {
    const char* text;
    const char* mask;
    bool case_sensitive;
    bool expected;
  };
  // A '*' may match nothing, while '?' needs exactly one character. Masks are anchored at both
  // ends, so "*bc" must still match the last characters after a first "bc".
  const Case cases[] = {
      {"Report.XLS", "*.xls", false, true},
      {"Report.XLS", "*.xls", true, false},
      {"pnd2024.csv", "pnd*.csv", false, true},
      {"xpnd2024.csv", "pnd*.csv", false, false},
      {"xpnd2024.csv", "pnd*.*", false, false},
      {"xpnd2024.csv", "*pnd*.*", false, true},
      {"pnd.csv", "pnd?.csv", false, false},
      {"pnd1.csv", "pnd?.csv", false, true},
      {"anything", "*", false, true},
      {"", "*", false, true},
      {"abc", "a*", false, true},
      {"bac", "a*", false, false},
      {"xab", "a*b*", false, false},
      {"axxbyy", "a*b*", false, true},
      {"abcbc", "*bc", false, true},
      {"a", "a*a", false, false},
      {"aXa", "a*a", false, true},
      {"ab", "*ab*b", false, false},
      {"abxb", "a*b", false, true},
      {"x.txt", "x.txt", false, true},
      {"x.txt", "x.tx", false, false},
      {"a.b.c", "*.*.*", false, true},
      {"a.c", "*.*.*", false, false},
      // Czech letters compare through the CP1250 case map.
      {"\x9Elu\x9D.csv", "\x8ELU\x8D*", false, true},
      {"\x9Elu\x9D.csv", "\x8ELU\x8D*", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " ~ " + c.mask);
    EXPECT_EQ(SF::WildcardMatch(c.text, c.mask, c.case_sensitive), c.expected);
  }
}

TEST(StrFuncExtensions, Classes) {
  EXPECT_TRUE(SF::IsIncompressibleFile("zip"));
  EXPECT_FALSE(SF::IsIncompressibleFile("txt"));
  // Extensions are trimmed and compared without regard to case, and an empty one belongs to no
  // class.
  EXPECT_TRUE(SF::IsIncompressibleFile(" bak "));
  EXPECT_TRUE(SF::IsIncompressibleFile("m2ts"));
  EXPECT_TRUE(SF::IsIncompressibleFile("Opus"));
  EXPECT_TRUE(SF::IsIncompressibleFile("vmsd"));
  EXPECT_TRUE(SF::IsDiskImageExt("iso"));
  EXPECT_FALSE(SF::IsDiskImageExt("zip"));
  EXPECT_TRUE(SF::IsArchiveExt("7z"));
  EXPECT_FALSE(SF::IsArchiveExt("7"));
  EXPECT_TRUE(SF::IsVideoExt("mkv"));
  EXPECT_TRUE(SF::IsAudioExt("flac"));
  EXPECT_FALSE(SF::IsAudioExt("mkv"));
  EXPECT_FALSE(SF::IsIncompressibleFile(""));
}
