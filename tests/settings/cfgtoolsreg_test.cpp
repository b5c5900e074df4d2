/*
 * Tests TRegIniFile, a section/ident store kept in the registry under HKEY_CURRENT_USER at kPath,
 * and TConfig's registry back-end, each against the temporary registry set up by
 * testsupport::TempRegistry. The store keeps writes in memory until UpdateFile, so most tests
 * write, call UpdateFile, reset the store and open a new one, making later reads come from the
 * registry rather than the cache. The helpers TypeOf and At look at the registry directly, so a
 * test can check the value type and location that really landed there. The last group runs the
 * same TConfig calls over an INI file and over the registry and requires equal answers.
 */
#include "settings/cfgtoolsreg.h"

#include <gtest/gtest.h>

#include <functional>

#include "foundation/streams.h"
#include "settings/cfgtoolsini.h"
#include "settings/support/tempregistry.h"

namespace kv {
namespace {

using Lines = std::vector<std::string>;
constexpr const char* kPath = "Software\\Tessaro\\test";

// Returns the registry type of a value under kPath, or 0xFFFF when it cannot be queried, so a
// missing value fails any EXPECT_EQ against a REG_ type.
std::uint32_t TypeOf(std::string_view address) {
  std::uint32_t type = 0;
  const HKEY k = OpenRegKey(HKEY_CURRENT_USER, kPath, KEY_READ);
  std::string_view sub, name = address;
  std::string a(address);
  // The slicing below takes pos as a 1-based position: for "S\\new" the backslash is character 2,
  // so sub is "S" and name is "new".
  const int pos = LastCharPos('\\', a);
  // With no backslash, name stays the whole address and the value is looked up in the store key
  // itself.
  HKEY h = k;
  if (pos > 0) {
    sub = address.substr(0, static_cast<std::size_t>(pos - 1));
    name = address.substr(static_cast<std::size_t>(pos));
    h = OpenRegKey(k, sub, KEY_READ);
  }
  if (regstore::QueryValue(h, name, &type, nullptr) != regstore::kOk) type = 0xFFFF;
  // Closes the subkey only when one was opened, so k is never closed twice.
  if (h != k) CloseRegKey(h);
  CloseRegKey(k);
  return type;
}

// Builds the full registry path of a section/ident, e.g. At("S\\old") is kPath + "\\S\\old", for
// the raw Write/Read/RegValueExists helpers.
std::string At(std::string_view rel) { return std::string(kPath) + "\\" + std::string(rel); }

class RegIni : public ::testing::Test {
 protected:
  // Each call makes a new store over the same key; a new store has none of the previous store's
  // cached writes.
  std::unique_ptr<TRegIniFile> Open() { return std::make_unique<TRegIniFile>(HKEY_CURRENT_USER, kPath); }
  // Constructed before and destroyed after each test; UnwritableStoreOpensReadOnly uses it to make
  // the store key unwritable.
  testsupport::TempRegistry reg_;
};

// Values are written with the raw registry helpers, so the store sees native registry types and
// must convert them for each reader.
TEST_F(RegIni, ReadsConvertOtherRegistryTypes) {
  const HKEY u = HKEY_CURRENT_USER;
  // 4294967291 is 2^32 - 5, which ReadInteger below returns as the signed -5.
  ASSERT_TRUE(WriteRegDWord(u, At("S\\dword"), 4294967291u));
  // Big-endian bytes 01 02 give 0x0102, i.e. 258, for every reader.
  ASSERT_TRUE(SetRegValue(u, At("S\\be"), REG_DWORD_BIG_ENDIAN, "\0\0\x01\x02", 4));
  // 0x100000005 is 4294967301; ReadDWord keeps only the low 32 bits, giving 5.
  ASSERT_TRUE(WriteRegQWord(u, At("S\\qword"), 0x100000005ull));
  ASSERT_TRUE(WriteRegString(u, At("S\\num"), " 42 "));
  ASSERT_TRUE(WriteRegString(u, At("S\\text"), "abc"));
  ASSERT_TRUE(WriteRegMultiString(u, At("S\\multi"), std::string("a\0b", 3)));
  ASSERT_TRUE(WriteRegExpandString(u, At("S\\exp"), "%X%"));
  ASSERT_TRUE(SetRegValue(u, At("S\\bin"), REG_BINARY, "\x01\xAB", 2));
  // A REG_QWORD of one byte is too short, so every reader falls back to its default.
  ASSERT_TRUE(SetRegValue(u, At("S\\shortq"), REG_QWORD, "\x01", 1));
  auto s = Open();
  const struct {
    const char* ident;
    std::string asString;
    std::uint32_t asDWord;
    std::int64_t asInt64;
  } rows[] = {
      {"dword", "4294967291", 4294967291u, 4294967291},
      {"be", "258", 258, 258},
      {"qword", "4294967301", 5, 4294967301},
      {"num", " 42 ", 42, 42},
      {"text", "abc", 99, 99},
      {"multi", "a\r\nb", 99, 99},
      {"exp", "%X%", 99, 99},
      {"bin", "dflt", 99, 99},
      {"shortq", "dflt", 99, 99},
      {"missing", "dflt", 99, 99},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(s->ReadString("S", r.ident, "dflt"), r.asString) << r.ident;
    EXPECT_EQ(s->ReadDWord("S", r.ident, 99), r.asDWord) << r.ident;
    EXPECT_EQ(s->ReadInt64("S", r.ident, 99), r.asInt64) << r.ident;
  }
  EXPECT_EQ(s->ReadInteger("S", "dword", 0), -5);
  // The typed readers return the default when the stored type differs: a REG_SZ is neither a
  // multi-string nor an expand string.
  EXPECT_EQ(s->ReadMultiString("S", "text", "d"), "d");
  EXPECT_EQ(s->ReadExpandString("S", "text", "d"), "d");
  TMemoryStream m;
  EXPECT_EQ(s->ReadBinaryStream("S", "bin", m), 2);
  EXPECT_EQ(m.Bytes(), (std::vector<std::uint8_t>{0x01, 0xAB}));
  // A non-binary value gives -1 rather than a length.
  EXPECT_EQ(s->ReadBinaryStream("S", "text", m), -1);
  std::string text;
  // Binary values render as upper-case hex, two digits per byte.
  ASSERT_TRUE(s->ReadValueAsText("S", "bin", text));
  EXPECT_EQ(text, "01AB");
  // Unknown sections and empty idents give the default.
  EXPECT_EQ(s->ReadString("Nope", "text", "d"), "d");
  EXPECT_EQ(s->ReadString("S", " ", "d"), "d");
}

// Writes and deletes change only the cache until UpdateFile; the registry checks at 105-106 show
// both still pending.
TEST_F(RegIni, WritesWaitForUpdateFileAndReadFromTheCache) {
  ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, At("S\\old"), "registry"));
  auto s = Open();
  s->WriteString("S", "new", "cached");
  s->WriteInteger("S", "n", -7);
  s->DeleteKey("S", "old");
  // DeleteKey of a value that lives only in the registry already hides it from reads and
  // ValueExists.
  EXPECT_TRUE(s->Modified());
  EXPECT_EQ(s->ReadString("S", "new", ""), "cached");
  EXPECT_EQ(s->ReadInteger("S", "n", 0), -7);
  EXPECT_EQ(s->ReadString("S", "old", "gone"), "gone");
  EXPECT_FALSE(s->ValueExists("S", "old"));
  EXPECT_TRUE(s->ValueExists("S", "new"));
  EXPECT_TRUE(RegValueExists(HKEY_CURRENT_USER, At("S\\old")));
  EXPECT_FALSE(RegValueExists(HKEY_CURRENT_USER, At("S\\new")));
  Lines names;
  s->ReadSection("S", names);
  // "old" is gone and the two cached idents list in write order.
  EXPECT_EQ(names, (Lines{"new", "n"}));
  ASSERT_TRUE(s->UpdateFile());
  EXPECT_FALSE(s->Modified());
  EXPECT_FALSE(RegValueExists(HKEY_CURRENT_USER, At("S\\old")));
  // WriteString stores REG_SZ and WriteInteger REG_DWORD; reopening at 116 still reads -7, so the
  // sign survives the DWORD.
  EXPECT_EQ(TypeOf("S\\new"), REG_SZ);
  EXPECT_EQ(TypeOf("S\\n"), REG_DWORD);
  s.reset();
  s = Open();
  EXPECT_EQ(s->ReadInteger("S", "n", 0), -7);
}

// Whatever kind wrote a value and whatever kind reads it, the answer before
// the write-back is the answer after it.
TEST_F(RegIni, ReadsAgreeBeforeAndAfterTheWriteBack) {
  auto write = [](TRegIniFile& s) {
    TMemoryStream bin(std::vector<std::uint8_t>{0x0A, 0x1B});
    s.WriteString("S", "str", "42");
    s.WriteString("S", "word", "abc");
    s.WriteMultiString("S", "multi", "a\r\nb");
    s.WriteExpandString("S", "exp", "7");
    s.WriteInteger("S", "int", -3);
    s.WriteInt64("S", "big", 0x100000002LL);
    s.WriteBinaryStream("S", "bin", bin);
  };
  auto readAll = [](TRegIniFile& s) {
    std::vector<std::string> out;
    // For each ident, every reader's answer is packed into one line so the whole table can be
    // compared after the write-back.
    for (const char* id : {"str", "word", "multi", "exp", "int", "big", "bin"}) {
      std::string text = "none";
      s.ReadValueAsText("S", id, text);
      TMemoryStream m;
      out.push_back(std::string(id) + ": " + s.ReadString("S", id, "d") + "|" + s.ReadMultiString("S", id, "d") +
                    "|" + s.ReadExpandString("S", id, "d") + "|" + std::to_string(s.ReadDWord("S", id, 9)) + "|" +
                    std::to_string(s.ReadInt64("S", id, 9)) + "|" + std::to_string(s.ReadBinaryStream("S", id, m)) +
                    "|" + text);
    }
    return out;
  };
  auto s = Open();
  write(*s);
  const auto before = readAll(*s);
  ASSERT_TRUE(s->UpdateFile());
  s.reset();
  s = Open();
  EXPECT_EQ(readAll(*s), before);
  // "42" as REG_SZ reads as 42 for both numeric readers, but multi, expand and binary readers
  // reject the type (-1 from ReadBinaryStream).
  EXPECT_EQ(before[0], "str: 42|d|d|42|42|-1|42");
  // 0x100000002 is 4294967298; ReadDWord keeps the low part 2 and ReadValueAsText gives the full
  // decimal.
  EXPECT_EQ(before[5], "big: 4294967298|d|d|2|4294967298|-1|4294967298");
  // Binary data has no string or numeric reading, only its length 2 and hex text.
  EXPECT_EQ(before[6], "bin: d|d|d|9|9|2|0A1B");
}

// Empty section names write into the store key itself, which is why TypeOf is given bare names.
TEST_F(RegIni, EachKindGetsItsRegistryType) {
  auto s = Open();
  TMemoryStream bin(std::vector<std::uint8_t>{1, 2});
  s->WriteString("", "str", "x");
  s->WriteExpandString("", "exp", "x");
  s->WriteMultiString("", "multi", "x\r\ny");
  s->WriteDWord("", "dw", 1);
  s->WriteInt64("", "qw", 1);
  s->WriteBinaryStream("", "bin", bin);
  // Floats and booleans are kept as text, REG_SZ, not as numbers.
  s->WriteFloat("", "fl", 1.5);
  s->WriteBool("", "b", true);
  ASSERT_TRUE(s->UpdateFile());
  const std::pair<const char*, std::uint32_t> want[] = {{"str", REG_SZ},      {"exp", REG_EXPAND_SZ},
                                                        {"multi", REG_MULTI_SZ}, {"dw", REG_DWORD},
                                                        {"qw", REG_QWORD},    {"bin", REG_BINARY},
                                                        {"fl", REG_SZ},       {"b", REG_SZ}};
  for (const auto& [name, type] : want) EXPECT_EQ(TypeOf(name), type) << name;
  std::string raw;
  ASSERT_TRUE(QueryRegValue(HKEY_CURRENT_USER, At("multi"), REG_MULTI_SZ, raw));
  // The CRLF-separated lines become NUL-terminated strings followed by one more NUL.
  EXPECT_EQ(raw, std::string("x\0y\0\0", 5));
}

// The INI file and the registry keep floats, dates, times and yes/no words as
// the same text, so a value moved between the stores reads the same.
TEST_F(RegIni, NumberDateAndBooleanTextsAreTheIniStoresTexts) {
  auto reg = Open();
  Lines lines;
  // An INI store over an in-memory list, used as the reference for the same calls.
  auto ini = TStreamIniFile::CreateFromStrings(lines, 1);
  // 10 h 5 min 7 s is 36307 seconds, so dt is day 45356 plus 36307/86400, which shows as 10:05:07.
  const double dt = 45356 + (10 * 3600 + 5 * 60 + 7) / 86400.0;
  // Seeds each yes/no ident with an existing word so WriteBool can be seen to follow it.
  for (const char* before : {"Ano", "off", "YES", "0", "junk"}) {
    reg->WriteString("S", before, before);
    ini->WriteString("S", before, before);
  }
  // The same calls on both stores.
  auto writeAll = [&](auto& s) {
    s.WriteFloat("S", "fl", -1234.0625);
    s.WriteFloat("S", "small", 0.1);
    s.WriteDate("S", "date", dt);
    s.WriteTime("S", "time", dt);
    s.WriteDateTime("S", "dt", dt);
    s.WriteBool("S", "Ano", false);
    s.WriteBool("S", "off", true);
    s.WriteBool("S", "YES", false);
    s.WriteBool("S", "0", true);
    s.WriteBool("S", "junk", true);
    s.WriteBool("S", "new", false);
  };
  writeAll(*reg);
  writeAll(*ini);
  ASSERT_TRUE(reg->UpdateFile());

  // Where a value already holds a yes/no word, WriteBool writes the other word of that pair in the
  // same case; "junk" and the new ident get True/False. The float rows have no fixed text and are
  // only compared between the stores.
  const struct {
    const char* ident;
    const char* text;
  } rows[] = {{"date", "5.3.2024"}, {"time", "10:05:07"}, {"dt", "5.3.2024 10:05:07"}, {"Ano", "Ne"},
              {"off", "On"},          {"YES", "No"},        {"0", "1"},                     {"junk", "True"},
              {"new", "False"},       {"fl", nullptr},      {"small", nullptr}};
  for (const auto& r : rows) {
    // A freshly opened store reads the registry, since reg's cache was written by UpdateFile.
    const std::string inRegistry = Open()->ReadString("S", r.ident, "?");
    EXPECT_EQ(inRegistry, ini->ReadString("S", r.ident, "!")) << r.ident;
    if (r.text) {
      EXPECT_EQ(inRegistry, r.text) << r.ident;
    }
    EXPECT_EQ(TypeOf(std::string("S\\") + r.ident), REG_SZ) << r.ident;
  }
  auto again = Open();
  EXPECT_DOUBLE_EQ(again->ReadFloat("S", "fl", 0), -1234.0625);
  EXPECT_DOUBLE_EQ(again->ReadFloat("S", "small", 0), 0.1);
  EXPECT_NEAR(again->ReadDateTime("S", "dt", 0), dt, 1e-8);
  // ReadDate keeps the whole-day part of a date-time and ReadTime the fraction.
  EXPECT_DOUBLE_EQ(again->ReadDate("S", "dt", 0), 45356);
  EXPECT_NEAR(again->ReadTime("S", "dt", 0), dt - 45356, 1e-8);
}

// The text holds an empty middle line and ends with CRLF; each round must read exactly it, with no
// line added.
TEST_F(RegIni, MultiLineValuesDoNotGrowOnRoundTrips) {
  const std::string text = "first\r\n\r\nthird\r\n";
  for (int i = 0; i < 3; ++i) {
    auto s = Open();
    // With no UpdateFile call, round i+1 sees round i's write only because the store is destroyed
    // at the end of each iteration.
    const std::string now = i == 0 ? text : s->ReadMultiString("S", "m", "");
    EXPECT_EQ(now, text) << "round " << i;
    s->WriteMultiString("S", "m", now);
  }
}

TEST_F(RegIni, ErasedSectionNeverShowsOldValuesAgain) {
  ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, At("S\\a"), "1"));
  ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, At("S\\b"), "2"));
  auto s = Open();
  s->WriteString("S", "pending", "3");
  // Lower-case "s" erases section "S", so section names match regardless of case; the pending
  // write to "S" goes too.
  s->EraseSection("s");
  EXPECT_EQ(s->ReadString("S", "a", "d"), "d");
  Lines names;
  s->ReadSections(names);
  EXPECT_EQ(names, Lines{});
  // The erased section still counts as existing though it lists no values and ReadSections is
  // empty.
  EXPECT_TRUE(s->SectionExists("S"));
  // Neither the registry values nor the write pending before the erase come back.
  s->WriteString("S", "c", "4");  // back to life, empty but for c
  EXPECT_EQ(s->ReadString("S", "a", "d"), "d");
  EXPECT_EQ(s->ReadString("S", "pending", "d"), "d");
  s->ReadSection("S", names);
  EXPECT_EQ(names, Lines{"c"});
  ASSERT_TRUE(s->UpdateFile());
  s.reset();
  s = Open();
  s->ReadSectionValues("S", names);
  EXPECT_EQ(names, Lines{"c=4"});
}

TEST_F(RegIni, ErasingASectionWithSubkeysKeepsThemAndDropsItsValues) {
  ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, At("A\\v"), "1"));
  ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, At("A\\B\\w"), "2"));
  ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, At("Gone\\v"), "3"));
  auto s = Open();
  Lines names;
  s->ReadSections(names);
  // Nested keys list as sections with backslash paths.
  EXPECT_EQ(names, (Lines{"A", "A\\B", "Gone"}));
  // "A" has the subkey B, so only its values go; "Gone" has none, so its key is deleted, as the
  // kInvalidRegKey check at 277 shows.
  s->EraseSection("A");
  s->EraseSection("Gone");
  ASSERT_TRUE(s->UpdateFile());
  EXPECT_FALSE(RegValueExists(HKEY_CURRENT_USER, At("A\\v")));
  EXPECT_TRUE(RegValueExists(HKEY_CURRENT_USER, At("A\\B\\w")));
  EXPECT_EQ(OpenRegKey(HKEY_CURRENT_USER, At("Gone"), KEY_READ), kInvalidRegKey);
  s.reset();
  s = Open();
  EXPECT_EQ(s->ReadString("A\\B", "w", ""), "2");
  EXPECT_EQ(s->ReadString("A", "v", "d"), "d");
}

// The comment of section A\B lives in the key of A; erasing A must not take
// it from B, which stays.
TEST_F(RegIni, ErasingASectionKeepsTheCommentsOfTheSectionsBelowIt) {
  auto s = Open();
  s->SetComment("", "", "store");
  s->WriteString("A", "v", "1");
  s->WriteString("A\\B", "w", "2");
  s->SetComment("A\\B", "", "about B");
  s->WriteString("Top", "t", "3");
  s->SetComment("Top", "", "about Top");
  ASSERT_TRUE(s->UpdateFile());
  s.reset();
  s = Open();
  // Erasing A touches neither the store key's own comment nor Top's.
  s->EraseSection("A");
  ASSERT_TRUE(s->UpdateFile());
  s.reset();
  s = Open();
  EXPECT_EQ(s->ReadString("A", "v", "d"), "d");
  EXPECT_EQ(s->ReadString("A\\B", "w", ""), "2");
  EXPECT_EQ(s->GetComment("A\\B", ""), "about B");
  EXPECT_EQ(s->GetComment("A", ""), "");
  EXPECT_EQ(s->GetComment("Top", ""), "about Top");
  EXPECT_EQ(s->GetComment("", ""), "store");
}

TEST_F(RegIni, CommentsAreValuesThatListingsHide) {
  auto s = Open();
  s->SetComment("", "", "store\r\ncomment");
  s->SetComment("A\\B", "", "section");
  s->WriteString("A\\B", "x", "1");
  s->SetComment("A\\B", "x", "ident");
  ASSERT_TRUE(s->UpdateFile());
  std::string raw;
  // The store comment sits in the store key as REG_MULTI_SZ, its CRLF lines split into
  // NUL-terminated strings.
  ASSERT_TRUE(QueryRegValue(HKEY_CURRENT_USER, At("_comment_$_global"), REG_MULTI_SZ, raw));
  EXPECT_EQ(raw, std::string("store\0comment\0\0", 15));
  // A section comment is a value in the parent key and an ident comment a value beside the ident,
  // both under marked names.
  EXPECT_TRUE(RegValueExists(HKEY_CURRENT_USER, At("A\\_comment_$_B")));
  EXPECT_TRUE(RegValueExists(HKEY_CURRENT_USER, At("A\\B\\x_$_comment")));
  s.reset();
  s = Open();
  Lines names;
  s->ReadSection("A", names);
  // A holds B's comment value but lists no idents, so comment values are hidden from listings.
  EXPECT_EQ(names, Lines{});
  s->ReadSection("A\\B", names);
  EXPECT_EQ(names, Lines{"x"});
  EXPECT_EQ(s->GetComment("", ""), "store\r\ncomment");
  EXPECT_EQ(s->GetComment("A\\B", ""), "section");
  EXPECT_EQ(s->GetComment("A\\B", "x"), "ident");
  // Deleting an ident also deletes its comment value at write-back.
  s->DeleteKey("A\\B", "x");
  ASSERT_TRUE(s->UpdateFile());
  EXPECT_FALSE(RegValueExists(HKEY_CURRENT_USER, At("A\\B\\x_$_comment")));
}

TEST_F(RegIni, ImportGuessesTypesAndExportGivesTheText) {
  const Lines text = {"; about the store", "",         "[Main]",  "; main section", "",
                      "big=4294967295",    "neg=-5",   "dw=3000000000",  "; raw bytes",
                      "bin=0A1B",          "word=ABCD", "name= Jan ", "",
                      "[Empty]",           ""};
  // Import picks a registry type per value from its text: here "big" becomes REG_QWORD while
  // 3000000000 stays REG_DWORD, "0A1B" becomes binary and "ABCD" stays a string.
  auto s = Open();
  RegIniImportAll(*s, text);
  ASSERT_TRUE(s->UpdateFile());
  EXPECT_EQ(TypeOf("Main\\big"), REG_QWORD);
  EXPECT_EQ(TypeOf("Main\\neg"), REG_DWORD);
  EXPECT_EQ(TypeOf("Main\\dw"), REG_DWORD);
  EXPECT_EQ(TypeOf("Main\\bin"), REG_BINARY);
  EXPECT_EQ(TypeOf("Main\\word"), REG_SZ);
  std::string raw;
  ASSERT_TRUE(QueryRegValue(HKEY_CURRENT_USER, At("Main\\bin"), REG_BINARY, raw));
  EXPECT_EQ(raw, "\x0A\x1B");
  s.reset();
  s = Open();
  Lines out;
  RegIniExportToIni(*s, out);
  // The export differs from the input: -5 comes back as the unsigned DWORD 4294967291, " Jan " is
  // trimmed, a blank line appears before "; raw bytes", and the empty section [Empty] is left out.
  const Lines want = {"; about the store", "",           "[Main]",         "; main section", "",
                      "big=4294967295",    "neg=4294967291", "dw=3000000000", "",
                      "; raw bytes",       "bin=0A1B",   "word=ABCD",      "name=Jan",       ""};
  EXPECT_EQ(out, want);
  // Importing the export again changes nothing.
  RegIniImportAll(*s, out);
  ASSERT_TRUE(s->UpdateFile());
  Lines again;
  RegIniExportToIni(*s, again);
  EXPECT_EQ(again, want);
}

TEST_F(RegIni, TwoStoresOnOneKeyKeepEachOthersChanges) {
  auto a = Open();
  auto b = Open();
  a->WriteString("S", "fromA", "1");
  b->WriteString("S", "fromB", "2");
  a->WriteString("T", "x", "1");
  ASSERT_TRUE(a->UpdateFile());
  // b writes back after a, yet a's "fromA" and "T" survive, so a write-back applies only the
  // store's own changes rather than replacing the key.
  ASSERT_TRUE(b->UpdateFile());
  auto c = Open();
  EXPECT_EQ(c->ReadString("S", "fromA", ""), "1");
  EXPECT_EQ(c->ReadString("S", "fromB", ""), "2");
  EXPECT_EQ(c->ReadString("T", "x", ""), "1");
}

TEST_F(RegIni, UnwritableStoreOpensReadOnly) {
  reg_.MakeUnwritable();
  // HKEY_LOCAL_MACHINE here, with the key made unwritable, makes the store open read-only.
  TRegIniFile s(HKEY_LOCAL_MACHINE, kPath);
  EXPECT_TRUE(s.ReadOnly());
  EXPECT_EQ(s.ReadString("S", "x", "d"), "d");
  // Writes still go to the cache and read back from it.
  s.WriteString("S", "x", "kept in memory");
  EXPECT_EQ(s.ReadString("S", "x", "d"), "kept in memory");
  // UpdateFile reports success but writes nothing, so Modified stays true.
  EXPECT_TRUE(s.UpdateFile());
  EXPECT_TRUE(s.Modified());
}

TEST_F(RegIni, SectionHeadersTranslateToKeyNames) {
  // The leading "CURRENT_USER\\" is the root's name, so KeyPath is the path below the root and
  // SectionPrefix keeps the whole text.
  TRegisterIniFile s("CURRENT_USER\\Software\\Tessaro\\test", nullptr, HKEY_CURRENT_USER);
  EXPECT_EQ(s.KeyPath(), kPath);
  EXPECT_EQ(s.SectionPrefix(), "CURRENT_USER\\Software\\Tessaro\\test");
  Lines lines = {"[A\\B]", "x=1", "[]"};
  // Section headers are prefixed with SectionPrefix; the empty header "[]" maps to the prefix
  // itself, and non-header lines are untouched.
  s.NamesToSections(lines);
  EXPECT_EQ(lines, (Lines{"[CURRENT_USER\\Software\\Tessaro\\test\\A\\B]", "x=1",
                          "[CURRENT_USER\\Software\\Tessaro\\test]"}));
  s.SectionsToNames(lines);
  EXPECT_EQ(lines, (Lines{"[A\\B]", "x=1", "[]"}));
  Lines outside = {"[CURRENT_USER\\Software\\Other]"};
  // A header outside the prefix cannot map to a section name and throws.
  EXPECT_THROW(s.SectionsToNames(outside), EInvalidSection);
}

TEST(RegIniKinds, NamesAndNumbers) {
  for (int k = 0; k <= 6; ++k) {
    const auto kind = static_cast<TRegIniKind>(k);
    // Each kind from 0 to 6 maps to a name and back, and the lookup ignores case since the name is
    // upper-cased first.
    EXPECT_EQ(RegIniKindFromName(inidetail::Upper(RegIniKindName(kind))), kind);
  }
  EXPECT_EQ(RegIniKindName(rifDWordBigEndian), "rifDWordBigEndian");
  // Unknown names fall back to rifString.
  EXPECT_EQ(RegIniKindFromName("rifNothing"), rifString);
}

// ---- TConfig over both back-ends ----

struct Both {
  testsupport::TempRegistry reg;
  // The INI file is placed in the temporary registry's directory, so both back-ends start empty
  // each run.
  std::string iniFile = (reg.path() / "same.ini").string();
  // The registry back-end must be installed before OpenRegistry is called on any TConfig.
  Both() { InstallRegistryBackend(); }
  // Runs f on a fresh TConfig over each back-end, section "Sec"; the object
  // is freed after f, which saves what f wrote.
  template <class F>
  void Each(F f) {
    {
      // The INI run comes first; each TConfig is scoped so it is destroyed, and saves, before the
      // next one opens.
      TConfig ini;
      ini.OpenStorage(iniFile);
      ini.SetSection("Sec");
      f(ini);
    }
    {
      TConfig reg;
      reg.OpenRegistry(kPath, kHkeyCurrentUser);
      reg.SetSection("Sec");
      f(reg);
    }
  }
};

TEST(RegConfig, SameAnswersAsTheIniBackend) {
  Both both;
  both.Each([](TConfig& c) {
    // The tab, '=' and ';' must survive unchanged in both back-ends.
    c.WriteString("text", "a\tb=c ; d");
    c.WriteString("empty", "");
    c.WriteInteger("int", -123456);
    c.WriteDWord("dword", 4000000000u);
    c.WriteInt64("i64", -9000000000000LL);
    c.WriteFloat("float", 2.25);
    c.WriteFloat("zero", 0);
    c.WriteBool("bool", true);
    c.WriteDate("date", 45000);
    c.WriteDateTime("stamp", 45000.5);
    c.WriteSerialTime("time", 3723);
    c.WriteMultiString("multi", "line 1\r\nline 2");
    const std::uint8_t bytes[] = {0, 1, 254, 255};
    c.WriteBuffer("buf", bytes, 4);
    c.WriteHostPort("host", "example.org", 8080);
    c.WriteScrambled("secret", "heslo 123");
    c.WriteString("numtext", "77");
  });
  std::vector<std::vector<std::string>> answers;
  both.Each([&](TConfig& c) {
    std::vector<std::string> a;
    a.push_back(c.ReadString("text"));
    a.push_back(c.ReadString("empty", "d"));
    a.push_back(c.ReadString("missing", "d"));
    a.push_back(std::to_string(c.ReadInteger("int", 0)));
    a.push_back(std::to_string(c.ReadDWord("dword", 0)));
    a.push_back(std::to_string(c.ReadInt64("i64", 0)));
    a.push_back(std::to_string(c.ReadFloat("float", 9)));
    a.push_back(std::to_string(c.ReadFloat("zero", 9)));
    a.push_back(std::to_string(c.ReadBool("bool", false)));
    a.push_back(std::to_string(c.ReadSerialDate("date")));
    a.push_back(std::to_string(c.ReadDateTime("stamp", 0)));
    a.push_back(std::to_string(c.ReadSerialTime("time")));
    a.push_back(c.ReadMultiString("multi"));
    // Only 4 bytes were stored, so the last two stay 9; the count and all six bytes are compared.
    std::uint8_t buf[6] = {9, 9, 9, 9, 9, 9};
    a.push_back(std::to_string(c.ReadBuffer("buf", buf, 6)));
    a.push_back(std::string(reinterpret_cast<char*>(buf), 6));
    std::int32_t port = 0;
    std::string host;
    c.ReadHostPort("host", "", port, host);
    a.push_back(host + ":" + std::to_string(port));
    a.push_back(c.ReadScrambled("secret"));
    a.push_back(std::to_string(c.ReadInteger("numtext", 0)));
    a.push_back(std::to_string(c.ReadInt64("text", -1)));
    a.push_back(std::to_string(c.ValueExists("Sec", "text")) + std::to_string(c.ValueExists("Sec", "missing")));
    a.push_back(std::to_string(c.SectionExists("Sec")) + std::to_string(c.SectionExists("Other")));
    std::vector<std::string> names;
    c.ReadSections(names);
    for (const auto& n : names) a.push_back("section " + n);
    c.ReadSection("Sec", names);
    for (const auto& n : names) a.push_back("ident " + n);
    answers.push_back(a);
  });
  // One answer list per back-end, INI first, registry second.
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1], answers[0]);
  EXPECT_EQ(answers[0][0], "a\tb=c ; d");
  // Index 12 is the multi-string pushed after the 12 earlier answers.
  EXPECT_EQ(answers[0][12], "line 1\r\nline 2");
}

TEST(RegConfig, EmptySectionIsTheStoreKeyAndCloseDoesNotSave) {
  testsupport::TempRegistry reg;
  InstallRegistryBackend();
  {
    TConfig c;
    c.OpenRegistry(kPath, kHkeyCurrentUser);
    c.WriteInt64("Left", 17);  // no SetSection: the store's own key
  }
  std::uint64_t q = 0;
  // WriteInt64 stored a REG_QWORD in the store key, and the destructor of the first TConfig wrote
  // it.
  ASSERT_TRUE(ReadRegQWord(HKEY_CURRENT_USER, At("Left"), q));
  EXPECT_EQ(q, 17u);
  {
    TConfig c;
    c.OpenRegistry(kPath, kHkeyCurrentUser);
    c.WriteInt64("Left", 18);
    // 18 is discarded, so the registry still holds 17 below.
    c.CloseStorage();  // frees without writing
  }
  ASSERT_TRUE(ReadRegQWord(HKEY_CURRENT_USER, At("Left"), q));
  EXPECT_EQ(q, 17u);
}

// The INI text holds only the sections; replacing the store by it must not
// take the values that live directly in the store's key with it.
TEST(RegConfig, ReplacingTheStoreTextKeepsTheKeysOwnValues) {
  testsupport::TempRegistry reg;
  InstallRegistryBackend();
  {
    TConfig c;
    c.OpenRegistry(kPath, kHkeyCurrentUser);
    c.WriteInt64("Left", 17);
    c.SetSection("S");
    c.WriteString("x", "1");
  }
  {
    TConfig c;
    c.OpenRegistry(kPath, kHkeyCurrentUser);
    Lines lines;
    // GetStrings gives the sections as INI text; the value "Left" in the store key is not among
    // them.
    c.GetStrings(lines);
    lines.push_back("[T]");
    lines.push_back("y=2");
    // Replacing the text with SetStrings leaves the store key's own values in place, in memory and
    // after saving.
    c.SetStrings(lines);
    EXPECT_EQ(c.ReadInt64("Left", 0), 17);
  }
  std::uint64_t q = 0;
  ASSERT_TRUE(ReadRegQWord(HKEY_CURRENT_USER, At("Left"), q));
  EXPECT_EQ(q, 17u);
  TConfig c;
  c.OpenRegistry(kPath, kHkeyCurrentUser);
  c.SetSection("T");
  EXPECT_EQ(c.ReadString("y", ""), "2");
  c.SetSection("S");
  EXPECT_EQ(c.ReadString("x", ""), "1");
}

TEST(RegConfig, SectionValuesAndStringsGoThroughIniText) {
  testsupport::TempRegistry reg;
  InstallRegistryBackend();
  {
    TConfig c;
    c.OpenRegistry(kPath, kHkeyCurrentUser);
    c.SetSection("Old");
    c.WriteString("stale", "1");
    // WriteSectionValues replaces the whole section, so "stale" in "Old" is gone after the second
    // call.
    c.WriteSectionValues("Cols", Lines{"DATUM=1", "Name=Jan"});
    c.WriteSectionValues("Old", Lines{"fresh=2"});
  }
  TConfig c;
  c.OpenRegistry(kPath, kHkeyCurrentUser);
  Lines lines;
  c.ReadSectionValues("Old", lines);
  EXPECT_EQ(lines, Lines{"fresh=2"});
  c.ReadSectionValues("Cols", lines);
  EXPECT_EQ(lines, (Lines{"DATUM=1", "Name=Jan"}));
  c.GetStrings(lines);
  // Sections come back in key order.
  EXPECT_EQ(lines, (Lines{"", "[Cols]", "", "DATUM=1", "Name=Jan", "", "[Old]", "", "fresh=2", ""}));
}

}  // namespace
}  // namespace kv
