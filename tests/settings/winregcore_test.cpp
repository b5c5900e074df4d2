/*
 * Exercises the registry routines against a file-backed store that the fixture points at a fresh
 * temporary folder for each test. Values of each type are written and then read back, both through
 * the typed readers and as the raw bytes from QueryRegValue. Further tests check that readers
 * refuse values of another type, short numbers and missing values, and that deletion and
 * enumeration follow key contents. They also check that an unwritable store fails through results,
 * and how root names and textual key paths are parsed.
 */
#include "settings/winregcore.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "foundation/appcore.h"
#include "foundation/streams.h"
#include "settings/support/tempregistry.h"

namespace kv {
namespace {

using Names = std::vector<std::string>;

// Each test gets its own TempRegistry, so no value written by one test is seen by the next.
class WinReg : public ::testing::Test {
 protected:
  testsupport::TempRegistry reg_;
};

// Each routine's write and read: what the read gives back and the bytes the
// store holds.
TEST_F(WinReg, EveryTypeRoundTrips) {
  const HKEY u = HKEY_CURRENT_USER;
  // The last part of an address names the value and the rest names the key; writing creates every
  // missing key level.
  ASSERT_TRUE(WriteRegString(u, "a\\b\\s", "abc"));
  ASSERT_TRUE(WriteRegExpandString(u, "a\\b\\e", "%HOME%\\x"));
  ASSERT_TRUE(WriteRegMultiString(u, "a\\b\\m", std::string("one\0two", 7)));
  ASSERT_TRUE(WriteRegDWord(u, "a\\b\\d", 0xDEADBEEFu));
  ASSERT_TRUE(WriteRegQWord(u, "a\\b\\q", 0x0102030405060708ull));
  TMemoryStream src(std::vector<std::uint8_t>{9, 8, 7, 6});
  // The stream is positioned at 1, so only the bytes 8, 7, 6 from there on are stored.
  src.SetPosition(1);
  ASSERT_TRUE(WriteRegBinary(u, "a\\b\\bin", &src));
  EXPECT_FALSE(WriteRegBinary(u, "a\\b\\none", nullptr));

  std::string s;
  ASSERT_TRUE(ReadRegString(u, "a\\b\\s", s));
  EXPECT_EQ(s, "abc");
  ASSERT_TRUE(QueryRegValue(u, "a\\b\\s", REG_SZ, s));
  EXPECT_EQ(s, std::string("abc\0", 4));
  ASSERT_TRUE(ReadRegExpandString(u, "a\\b\\e", s));
  EXPECT_EQ(s, "%HOME%\\x");
  ASSERT_TRUE(ReadRegMultiString(u, "a\\b\\m", s));
  EXPECT_EQ(s, std::string("one\0two", 7));
  ASSERT_TRUE(QueryRegValue(u, "a\\b\\m", REG_MULTI_SZ, s));
  // A multi-string is stored with a NUL after each string and one more at the end: 7 bytes
  // written, 9 stored.
  EXPECT_EQ(s, std::string("one\0two\0\0", 9));
  std::uint32_t d = 0;
  ASSERT_TRUE(ReadRegDWord(u, "a\\b\\d", d));
  EXPECT_EQ(d, 0xDEADBEEFu);
  ASSERT_TRUE(QueryRegValue(u, "a\\b\\d", REG_DWORD, s));
  // DWORDs are stored little-endian: 0xDEADBEEF becomes EF BE AD DE.
  EXPECT_EQ(s, "\xEF\xBE\xAD\xDE");
  std::uint64_t q = 0;
  ASSERT_TRUE(ReadRegQWord(u, "a\\b\\q", q));
  EXPECT_EQ(q, 0x0102030405060708ull);
  TMemoryStream dst(std::vector<std::uint8_t>{0xAA});
  dst.SetPosition(1);
  // The 3 bytes land at the stream's position 1, after 0xAA, and their count is returned.
  EXPECT_EQ(ReadRegBinary(u, "a\\b\\bin", dst), 3);
  EXPECT_EQ(dst.Bytes(), (std::vector<std::uint8_t>{0xAA, 8, 7, 6}));

  // The address a\b\s made every level of a\b.
  Names names;
  ASSERT_TRUE(ListRegSubkeys(u, "a", names));
  EXPECT_EQ(names, Names{"b"});
  ASSERT_TRUE(ListRegValueNames(u, "a\\b", names));
  EXPECT_EQ(names, (Names{"s", "e", "m", "d", "q", "bin"}));

  // A value of the key itself, without a subkey.
  const HKEY k = OpenRegKey(u, "a\\b", KEY_ALL_ACCESS);
  ASSERT_NE(k, kInvalidRegKey);
  ASSERT_TRUE(WriteRegDWord(k, "own", 5));
  ASSERT_TRUE(ReadRegDWord(u, "a\\b\\own", d));
  EXPECT_EQ(d, 5u);
  CloseRegKey(k);
}

TEST_F(WinReg, ReadsOfAnotherTypeOrAMissingValueFail) {
  const HKEY u = HKEY_CURRENT_USER;
  ASSERT_TRUE(WriteRegString(u, "k\\s", "12"));
  ASSERT_TRUE(WriteRegDWord(u, "k\\d", 12));
  ASSERT_TRUE(WriteRegMultiString(u, "k\\m", "x"));
  // Every reader, each with outputs local to the call; the binary reader counts as succeeding when
  // it returns 0 or more.
  const std::vector<std::pair<const char*, std::function<bool(const char*)>>> readers = {
      {"string", [](const char* a) { std::string s = "unset"; return ReadRegString(HKEY_CURRENT_USER, a, s); }},
      {"multi", [](const char* a) { std::string s; return ReadRegMultiString(HKEY_CURRENT_USER, a, s); }},
      {"expand", [](const char* a) { std::string s; return ReadRegExpandString(HKEY_CURRENT_USER, a, s); }},
      {"dword", [](const char* a) { std::uint32_t v; return ReadRegDWord(HKEY_CURRENT_USER, a, v); }},
      {"dword-be", [](const char* a) { std::uint32_t v; return ReadRegDWordBigEndian(HKEY_CURRENT_USER, a, v); }},
      {"qword", [](const char* a) { std::uint64_t v; return ReadRegQWord(HKEY_CURRENT_USER, a, v); }},
      {"binary", [](const char* a) { TMemoryStream m; return ReadRegBinary(HKEY_CURRENT_USER, a, m) >= 0; }},
  };
  const std::map<std::string, std::string> ownReader = {{"k\\s", "string"}, {"k\\d", "dword"}, {"k\\m", "multi"}};
  // Each value is read only by the reader of its own type: the expand reader rejects a plain
  // string and the big-endian reader rejects a DWORD.
  for (const auto& [address, own] : ownReader)
    for (const auto& [name, read] : readers)
      EXPECT_EQ(read(address.c_str()), name == own) << name << " of " << address;
  for (const auto& [name, read] : readers) {
    EXPECT_FALSE(read("k\\missing")) << name;
    EXPECT_FALSE(read("nokey\\s")) << name;
  }
  std::string s = "unset";
  EXPECT_FALSE(ReadRegString(u, "k\\d", s));
  EXPECT_EQ(s, "unset");  // output left alone
}

TEST_F(WinReg, NumbersShorterThanTheirTypeAreRefused) {
  const HKEY u = HKEY_CURRENT_USER;
  // SetRegValue stores raw bytes under any type, here fewer bytes than each number type needs.
  ASSERT_TRUE(SetRegValue(u, "k\\d", REG_DWORD, "\x01\x02", 2));
  ASSERT_TRUE(SetRegValue(u, "k\\be", REG_DWORD_BIG_ENDIAN, "\x01\x02\x03", 3));
  ASSERT_TRUE(SetRegValue(u, "k\\q", REG_QWORD, "\x01\x02\x03\x04", 4));
  ASSERT_TRUE(SetRegValue(u, "k\\bebig", REG_DWORD_BIG_ENDIAN, "\x01\x02\x03\x04", 4));
  std::uint32_t d = 7;
  std::uint64_t q = 7;
  EXPECT_FALSE(ReadRegDWord(u, "k\\d", d));
  EXPECT_FALSE(ReadRegDWordBigEndian(u, "k\\be", d));
  EXPECT_FALSE(ReadRegQWord(u, "k\\q", q));
  EXPECT_EQ(d, 7u);
  EXPECT_EQ(q, 7u);
  ASSERT_TRUE(ReadRegDWordBigEndian(u, "k\\bebig", d));
  // The big-endian bytes 01 02 03 04 read as 0x01020304.
  EXPECT_EQ(d, 0x01020304u);
}

TEST_F(WinReg, StringReadsDropOnlyTerminatingNuls) {
  const HKEY u = HKEY_CURRENT_USER;
  // A string stored without a terminating NUL, and one of zero bytes, still read back as their
  // text.
  ASSERT_TRUE(SetRegValue(u, "k\\nonul", REG_SZ, "abc", 3));
  ASSERT_TRUE(SetRegValue(u, "k\\empty", REG_SZ, "", 0));
  std::string s;
  ASSERT_TRUE(ReadRegString(u, "k\\nonul", s));
  EXPECT_EQ(s, "abc");
  ASSERT_TRUE(ReadRegString(u, "k\\empty", s));
  EXPECT_EQ(s, "");
  // Multi-strings read back as written, again and again.
  const std::string lines("a\0\0b\0", 5);
  std::string text = lines;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(WriteRegMultiString(u, "k\\m", text));
    ASSERT_TRUE(ReadRegMultiString(u, "k\\m", text));
  }
  EXPECT_EQ(text, lines);
}

TEST_F(WinReg, ExistsDeleteAndEnumerate) {
  const HKEY u = HKEY_CURRENT_USER;
  Names names{"stale"};
  EXPECT_FALSE(EnumRegNames(u, "missing", names, true));
  EXPECT_TRUE(names.empty());
  ASSERT_TRUE(WriteRegString(u, "p\\c\\v", "1"));
  ASSERT_TRUE(WriteRegString(u, "p\\w", "1"));
  EXPECT_TRUE(RegValueExists(u, "p\\c\\v"));
  EXPECT_FALSE(RegValueExists(u, "p\\c\\w"));
  EXPECT_FALSE(DeleteRegKey(u, "p"));  // has the subkey c
  ASSERT_TRUE(DeleteRegValue(u, "p\\c\\v"));
  EXPECT_FALSE(RegValueExists(u, "p\\c\\v"));
  EXPECT_FALSE(DeleteRegValue(u, "p\\c\\v"));
  ASSERT_TRUE(DeleteRegKey(u, "p\\c"));
  ASSERT_TRUE(ListRegSubkeys(u, "p", names));
  EXPECT_TRUE(names.empty());
  ASSERT_TRUE(DeleteRegValue(u, "p\\w"));
  // p is deleted once it has no subkey or value left; opening it afterwards fails.
  ASSERT_TRUE(DeleteRegKey(u, "p"));
  EXPECT_EQ(OpenRegKey(u, "p", KEY_READ), kInvalidRegKey);
  // The position is 1-based: the last backslash is the fourth character, and a missing character
  // gives 0.
  EXPECT_EQ(LastCharPos('\\', "a\\b\\c"), 4);
  EXPECT_EQ(LastCharPos('x', "abc"), 0);
}

TEST_F(WinReg, UnwritableRootFailsWithResults) {
  reg_.MakeUnwritable();
  EXPECT_FALSE(WriteRegString(HKEY_LOCAL_MACHINE, "Software\\x\\v", "1"));
  EXPECT_EQ(CreateRegKey(HKEY_LOCAL_MACHINE, "Software"), kInvalidRegKey);
  std::string s;
  EXPECT_FALSE(ReadRegString(HKEY_LOCAL_MACHINE, "Software\\x\\v", s));
}

TEST_F(WinReg, StartupReadersReadTheStore) {
  ASSERT_TRUE(WriteRegString(HKEY_LOCAL_MACHINE, "Soft\\Key\\s", "text"));
  ASSERT_TRUE(WriteRegExpandString(HKEY_CURRENT_USER, "Soft\\e", "exp"));
  ASSERT_TRUE(WriteRegDWord(HKEY_LOCAL_MACHINE, "Soft\\d", 42));
  ASSERT_TRUE(SetRegValue(HKEY_LOCAL_MACHINE, "Soft\\short", REG_DWORD, "\x01", 1));
  ASSERT_TRUE(WriteRegString(HKEY_LOCAL_MACHINE, "Soft\\long", std::string(300, 'x')));
  // The default comes back for a DWORD value, for the other root and for a missing name; an expand
  // string is accepted, and a leading backslash in the key path is allowed.
  EXPECT_EQ(ReadRegStringDefault(RegRoot::LocalMachine, "Soft\\Key", "s", "def"), "text");
  EXPECT_EQ(ReadRegStringDefault(RegRoot::CurrentUser, "Soft", "e", "def"), "exp");
  EXPECT_EQ(ReadRegStringDefault(RegRoot::LocalMachine, "Soft", "d", "def"), "def");
  EXPECT_EQ(ReadRegStringDefault(RegRoot::CurrentUser, "Soft\\Key", "s", "def"), "def");
  EXPECT_EQ(ReadRegDword(RegRoot::LocalMachine, "\\Soft", "d", 1), 42u);
  // A one-byte DWORD and a string value both give the default.
  EXPECT_EQ(ReadRegDword(RegRoot::LocalMachine, "Soft", "short", 1), 1u);
  EXPECT_EQ(ReadRegDword(RegRoot::LocalMachine, "Soft\\Key", "s", 1), 1u);
  const std::intptr_t h = OpenRegistryKey(RegRoot::LocalMachine, "Soft", KEY_READ);
  ASSERT_NE(h, -1);
  // Longer strings are cut to 250 characters; a non-string value reads as empty.
  EXPECT_EQ(ReadRegShortString(h, "long"), std::string(250, 'x'));
  EXPECT_EQ(ReadRegShortString(h, "d"), "");
  CloseRegKey(h);
  EXPECT_EQ(OpenRegistryKey(RegRoot::CurrentUser, "Nothing", KEY_READ), -1);
}

TEST(WinRegCore, RootNamesAndSwitches) {
  // Each row holds a root, its command-line switch, its name and whether it counts as a per-user
  // root.
  const struct {
    HKEY root;
    const char* sw;
    const char* name;
    bool user;
  } roots[] = {
      {HKEY_CLASSES_ROOT, "-classesroot", "CLASSES_ROOT", false},
      {HKEY_CURRENT_USER, "-currentuser", "CURRENT_USER", true},
      {HKEY_LOCAL_MACHINE, "-localmachine", "LOCAL_MACHINE", false},
      {HKEY_USERS, "-users", "USERS", false},
      {HKEY_PERFORMANCE_DATA, "-performancedata", "PERFORMANCE_DATA", false},
      {HKEY_CURRENT_CONFIG, "-currentconfig", "CURRENT_CONFIG", true},
      {HKEY_DYN_DATA, "-dyndata", "HKEY_DYN_DATA", false},
      {0x80000007, "", "", false},
  };
  // Only the DYN_DATA name keeps its HKEY_ prefix, and the last row, a root without a name, maps
  // to empty text.
  for (const auto& r : roots) {
    EXPECT_EQ(RootKeyToSwitch(r.root), r.sw);
    EXPECT_EQ(RootKeyName(r.root), r.name);
    EXPECT_EQ(IsUserRoot(r.root), r.user);
  }
  // Machine-wide roots mirror into the common application-data folder and per-user roots into the
  // local one.
  EXPECT_EQ(MirrorIniNameCommon(HKEY_LOCAL_MACHINE),
            EnsureTrailingBackslash(GetCommonAppDataFolder()) + ".vemtor-localmachine.ini");
  EXPECT_EQ(MirrorIniNameLocal(HKEY_CURRENT_USER),
            EnsureTrailingBackslash(GetLocalAppDataFolder()) + ".vemtor-currentuser.ini");
}

TEST(WinRegCore, PathsRelateToTheStore) {
  // The first part is trimmed and matched without regard to case; PERFORMANCE_DATA and a path
  // without a root name both give empty text.
  EXPECT_EQ(RootNameOfPath(" current_user \\Software"), "CURRENT_USER");
  EXPECT_EQ(RootNameOfPath("PERFORMANCE_DATA\\x"), "");
  EXPECT_EQ(RootNameOfPath("Software"), "");
  // Matching ignores case and must end on a part boundary; a non-match such as Apple and an equal
  // path both give a single NUL character.
  EXPECT_EQ(RelativeKeyPath("Software\\App", "SOFTWARE\\app\\Sec\\Sub"), "Sec\\Sub");
  EXPECT_EQ(RelativeKeyPath("Software\\App", "Software\\Apple"), std::string(1, '\0'));
  EXPECT_EQ(RelativeKeyPath("Software\\App", "Software\\App"), std::string(1, '\0'));

  std::string ini, prefix, keyPath;
  // Blanks, surrounding backslashes and the root name are stripped from the key path; the prefix
  // adds the root's name back, and the ini file follows the root.
  SplitKeyPathText(" \\Current_User\\Software\\App\\ ", HKEY_CURRENT_USER, ini, prefix, keyPath);
  EXPECT_EQ(keyPath, "Software\\App");
  EXPECT_EQ(prefix, "CURRENT_USER\\Software\\App");
  EXPECT_EQ(ini, MirrorIniNameLocal(HKEY_CURRENT_USER));
  SplitKeyPathText("Software\\App", HKEY_LOCAL_MACHINE, ini, prefix, keyPath);
  EXPECT_EQ(prefix, "LOCAL_MACHINE\\Software\\App");
  EXPECT_EQ(ini, MirrorIniNameCommon(HKEY_LOCAL_MACHINE));

  std::string rootName, sub;
  // The trailing backslash is dropped, and the sub path is whatever follows the base.
  ParseRegistryPath("CURRENT_USER\\Software\\App\\A\\B\\", HKEY_CURRENT_USER, "Software\\App", rootName, sub);
  EXPECT_EQ(rootName, "CURRENT_USER");
  EXPECT_EQ(sub, "A\\B");
  ParseRegistryPath("software\\app", HKEY_CURRENT_USER, "Software\\App", rootName, sub);
  EXPECT_EQ(sub, "");
  try {
    // A root other than the given one throws, with both root names in the message.
    ParseRegistryPath("LOCAL_MACHINE\\Software\\App\\A", HKEY_CURRENT_USER, "Software\\App", rootName, sub);
    ADD_FAILURE() << "no exception";
  } catch (const EInvalidRegisterKey& e) {
    EXPECT_STREQ(e.what(), "Cannot parse HKey LOCAL_MACHINE\\Software\\App\\A as HKey CURRENT_USER");
  }
  try {
    // A path outside the base throws, naming the whole path.
    ParseRegistryPath("CURRENT_USER\\Software\\Other", HKEY_CURRENT_USER, "Software\\App", rootName, sub);
    ADD_FAILURE() << "no exception";
  } catch (const EInvalidRegisterKey& e) {
    EXPECT_STREQ(e.what(), "Cannot parse name CURRENT_USER\\Software\\Other");
  }
}

}  // namespace
}  // namespace kv
