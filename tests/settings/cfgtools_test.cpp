/*
 * Tests TConfig, the settings object that opens one store (an INI file here, or a registry back
 * end supplied through a factory), keeps a current section and reads and writes typed values in
 * it. Exact exception messages, section name rules and the stored text of floats, dates, times,
 * host-and-port pairs, buffers and protected values are pinned down by reading raw strings back.
 * Changes stay in memory until UpdateFile or destruction; tests check that reads alone leave the
 * file byte-identical and on the same inode, that read-only mode writes nothing, and that a failed
 * save throws from UpdateFile but not from the destructor. The last test checks how ConfigLog maps
 * levels to syslog priorities.
 */
#include "settings/cfgtools.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "foundation/DateFunc.h"
#include "foundation/cp1250.h"
#include "foundation/streams.h"
#include "platform/syslogout.h"
#include "settings/Crypt.h"
#include "settings/cfgtoolsini.h"
#include "settings/support/tempfiles.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

using testsupport::ReadBytes;
using testsupport::TempDir;
using testsupport::WriteBytes;

// Returns the message of the E thrown by f, or a marker text when f returns normally, so messages
// can be compared with EXPECT_EQ; an exception of another type propagates and fails the test.
template <class E>
std::string MessageOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const E& e) {
    return e.what();
  }
  return "<no exception>";
}

// A fresh settings object over a file in its own folder.
struct Fixture {
  TempDir dir;
  // file is built from dir, so dir has to stay declared before it for member initialisation order.
  fs::path file = dir / "kalvento.ini";
  std::unique_ptr<TConfig> cfg = std::make_unique<TConfig>();
  // The file is written only for non-empty text, so the default fixture opens a store over a file
  // that does not exist yet; every fixture starts in section "test".
  explicit Fixture(const std::string& text = {}) {
    if (!text.empty()) WriteBytes(file, text);
    cfg->OpenStorage(file.string());
    cfg->SetSection("test");
  }
};

TEST(Config, WithoutStoreOrSectionTheMessagesAreExact) {
  TConfig cfg;
  // Before any store is opened, reads and writes throw EInvalidSection with the same message.
  EXPECT_EQ(MessageOf<EInvalidSection>([&] { cfg.ReadString("a"); }), "Zadny config neni otevren");
  EXPECT_EQ(MessageOf<EInvalidSection>([&] { cfg.WriteInteger("a", 1); }), "Zadny config neni otevren");
  EXPECT_EQ(cfg.GetSection(), "");
  Lines keys{"x"};
  // keys keeps its old content, so the call neither clears nor fills the list when there is no
  // store.
  cfg.ReadSectionKeys("s", keys);  // no store: nothing happens
  EXPECT_EQ(keys, Lines{"x"});

  Fixture f;
  // A section of only spaces becomes empty, which the INI store refuses; the read names its ident
  // in the message, the write with an empty ident gives the bare message.
  f.cfg->SetSection("  ");
  EXPECT_EQ(MessageOf<EInvalidSection>([&] { f.cfg->ReadString("dir"); }), "No section specified; ident=dir");
  EXPECT_EQ(MessageOf<EInvalidSection>([&] { f.cfg->WriteString("", "v"); }), "No section specified");
}

TEST(Config, UnsupportedStorage) {
  TempDir dir;
  TConfig cfg;
  const std::string msg = "Unsupported INI storage: check compilation directives (+ cfgtools.ini)";
  // A folder named like an INI file, a "sql:" target in either spelling and a registry open with
  // no factory set all fail with the same message, and the storage kind stays 0.
  fs::create_directory(dir / "folder.ini");
  EXPECT_EQ(MessageOf<EInvalidData>([&] { cfg.OpenStorage((dir / "folder.ini").string()); }), msg);
  EXPECT_EQ(MessageOf<EInvalidData>([&] { cfg.OpenStorage("sql:server/db"); }), msg);
  EXPECT_EQ(MessageOf<EInvalidData>([&] { cfg.OpenStorage("//SqL:x"); }), msg);
  EXPECT_EQ(MessageOf<EInvalidData>([&] { cfg.OpenRegistry("Software\\Tessaro\\x", kHkeyCurrentUser); }), msg);
  EXPECT_EQ(cfg.GetStorageKind(), 0);
}

TEST(Config, SectionNames) {
  Fixture f;
  struct Case { const char* in; const char* out; };
  // Blanks and brackets are stripped, even unmatched ones; "global" in any case becomes "Global",
  // other names keep their case.
  for (const Case c : {Case{"  [ Ceny ]  ", "Ceny"}, Case{"gLoBaL", "Global"}, Case{" GLOBAL ", "Global"},
                       Case{"[db", "db"}, Case{"db]", "db"}, Case{"pnd_columns", "pnd_columns"}}) {
    f.cfg->SetSection(c.in);
    EXPECT_EQ(f.cfg->GetSection(), c.out) << c.in;
  }
  // 300 characters are cut to 255.
  f.cfg->SetSection(std::string(300, 's'));
  EXPECT_EQ(f.cfg->GetSection().size(), 255u);
}

TEST(Config, StringsAreEscapedInTheFile) {
  Fixture f;
  // The raw INI read shows a value with a tab and backslash stored in an escaped, marked form
  // while a plain path is stored as written; ReadString undoes the escaping.
  f.cfg->WriteString("tab", "a\tb\\c");
  f.cfg->WriteString("plain", "C:\\data");
  EXPECT_EQ(f.cfg->IniFile()->ReadString("test", "tab", ""), "\\?<a\\9b\\xc>?/");
  EXPECT_EQ(f.cfg->IniFile()->ReadString("test", "plain", ""), "C:\\data");
  EXPECT_EQ(f.cfg->ReadString("tab"), "a\tb\\c");
  EXPECT_EQ(f.cfg->ReadString("missing", "def"), "def");
  f.cfg->WriteMultiString("multi", "one\r\ntwo");
  EXPECT_EQ(f.cfg->ReadMultiString("multi"), "one\r\ntwo");
  // Any write marks the object modified.
  EXPECT_TRUE(f.cfg->Modified());
}

TEST(Config, Floats) {
  Fixture f("[test]\nzero=0\ncomma=12,5\nexp=1.5E3\nbad=abc\nint=42\n");
  // A stored 0 reads as the default, 7.5, not as 0.0; a comma serves as the decimal point and text
  // that is no number gives the default.
  EXPECT_DOUBLE_EQ(f.cfg->ReadFloat("zero", 7.5), 7.5);
  EXPECT_DOUBLE_EQ(f.cfg->ReadFloat("comma", 0), 12.5);
  EXPECT_DOUBLE_EQ(f.cfg->ReadFloat("exp", 0), 1500);
  EXPECT_DOUBLE_EQ(f.cfg->ReadFloat("bad", 3), 3);
  EXPECT_DOUBLE_EQ(f.cfg->ReadFloat("int", 0), 42);
  EXPECT_DOUBLE_EQ(f.cfg->ReadFloat("missing", -2), -2);
  f.cfg->WriteFloat("w", 1234.0625);
  EXPECT_DOUBLE_EQ(f.cfg->ReadFloat("w", 0), 1234.0625);
  f.cfg->WriteFloat("neg", -0.1);
  EXPECT_DOUBLE_EQ(f.cfg->ReadFloat("neg", 0), -0.1);
}

TEST(Config, Dates) {
  Fixture f(
      "[test]\niso=2024-03-05\nwithtime=2024-03-05 10:00:00\nus=03/05/2024\nshort=2024-3-5\n"
      "czech=5.3.2024\njunk=31.02.2024\n");
  // Midnight of 5 March 2024; every accepted text form below must read back to exactly this value.
  const TDateTime march5 = DateFunc::SerialDateTimeToDateTime(DateFunc::DMYToSerialDate(5, 3, 2024), 0);
  EXPECT_DOUBLE_EQ(f.cfg->ReadDate("iso", 0), march5);
  EXPECT_DOUBLE_EQ(f.cfg->ReadDate("withtime", 0), march5);
  EXPECT_DOUBLE_EQ(f.cfg->ReadDate("us", 0), march5);
  EXPECT_DOUBLE_EQ(f.cfg->ReadDate("short", 0), march5);  // through the store's own date read
  EXPECT_DOUBLE_EQ(f.cfg->ReadDate("czech", 0), march5);
  // There is no 31 February, so the default is returned.
  EXPECT_DOUBLE_EQ(f.cfg->ReadDate("junk", 7.0), 7.0);
  EXPECT_DOUBLE_EQ(f.cfg->ReadDate("junk", 7.25), 7.0);  // the store's read is cut to its day
  EXPECT_DOUBLE_EQ(f.cfg->ReadDate("missing", 2.5), 2.5);
  // A missing serial date reads as -1, the same value that WriteSerialDate turns into an empty
  // string below.
  EXPECT_EQ(f.cfg->ReadSerialDate("missing"), -1);
  EXPECT_EQ(f.cfg->ReadSerialDate("iso"), DateFunc::DMYToSerialDate(5, 3, 2024));

  // The 0.75 day of time is dropped; only the date is stored.
  f.cfg->WriteDate("d", march5 + 0.75);
  EXPECT_EQ(f.cfg->ReadString("d"), "2024-03-05");
  f.cfg->WriteDate("empty", 0.0);
  EXPECT_EQ(f.cfg->ReadString("empty", "x"), "");
  f.cfg->WriteSerialDate("sd", DateFunc::DMYToSerialDate(31, 12, 2025));
  EXPECT_EQ(f.cfg->ReadString("sd"), "2025-12-31");
  f.cfg->WriteSerialDate("none", -1);
  EXPECT_EQ(f.cfg->ReadString("none", "x"), "");

  // 3600 + 120 + 5 = 3725 seconds past midnight, stored as "01:02:05" and read back as serial
  // 3725.
  f.cfg->WriteTime("t", march5 + (3600 + 2 * 60 + 5) / 86400.0);
  EXPECT_EQ(f.cfg->ReadString("t"), "01:02:05");
  EXPECT_EQ(f.cfg->ReadSerialTime("t"), 3725);
  // 13 * 3600 + 59 = 46859 seconds gives "13:00:59".
  f.cfg->WriteSerialTime("st", 13 * 3600 + 59);
  EXPECT_EQ(f.cfg->ReadString("st"), "13:00:59");
  f.cfg->WriteSerialTime("nt", -1);
  EXPECT_EQ(f.cfg->ReadString("nt", "x"), "");
  // An empty stored time reads as serial 0, while the unpadded "1:2:3" is refused with -1.
  EXPECT_EQ(f.cfg->ReadSerialTime("nt"), 0);
  f.cfg->WriteString("loose", "1:2:3");
  EXPECT_EQ(f.cfg->ReadSerialTime("loose"), -1);

  const TDateTime dt = march5 + (10 * 3600 + 5 * 60 + 7) / 86400.0;
  f.cfg->WriteDateTime("dt", dt);
  EXPECT_EQ(f.cfg->ReadString("dt"), "2024-03-05 10:05:07");
  EXPECT_NEAR(f.cfg->ReadDateTime("dt", 0), dt, 1e-8);
  EXPECT_NEAR(f.cfg->ReadDateTime("nodt", dt), dt, 1e-8);
  // For a missing key the default comes back, including 0.0.
  EXPECT_EQ(f.cfg->ReadDateTime("nodt", 0.0), 0.0);
  f.cfg->WriteDateTimeNative("native", dt);
  // The native form writes day and month without leading zeros.
  EXPECT_EQ(f.cfg->ReadString("native"), "5.3.2024 10:05:07");
  EXPECT_NEAR(f.cfg->ReadDateTimeNative("native", 0), dt, 1e-8);
}

TEST(Config, HostAndPort) {
  Fixture f;
  struct W { const char* host; int port; const char* stored; };
  for (const W w : {W{"example.cz", 21, "example.cz:21"}, W{"0.0.0.0", 21, ""}, W{"0", 80, ""},
                    W{"h", 0, ""}, W{"", 5, ""}}) {
    f.cfg->WriteHostPort("hp", w.host, w.port);
    EXPECT_EQ(f.cfg->ReadString("hp", "x"), w.stored) << w.host;
  }
  struct R { const char* stored; const char* host; int port; };
  for (const R r : {R{"ftp.local", "ftp.local", 0}, R{" a : 99 ", "a", 99}, R{"a:x", "a", 0},
                    R{"0.0.0.0:21", "", 0}, R{":21", "", 0}}) {
    f.cfg->WriteString("hp", r.stored);
    std::string host = "?";
    std::int32_t port = -1;
    f.cfg->ReadHostPort("hp", "", port, host);
    EXPECT_EQ(host, r.host) << r.stored;
    EXPECT_EQ(port, r.port) << r.stored;
  }
  std::string host;
  std::int32_t port = 0;
  // With the key absent, the default text is split in the same way.
  f.cfg->ReadHostPort("never", "def.host:8080", port, host);
  EXPECT_EQ(host, "def.host");
  EXPECT_EQ(port, 8080);
}

TEST(Config, ProtectedValues) {
  Fixture f;
  // Converted to CP-1250 so the round trip covers bytes above 0x7F.
  const std::string secret = Utf8ToCp1250("Heslo s diakritikou: žluťoučký kůň");
  f.cfg->WriteScrambled("p1", secret);
  f.cfg->WriteScrambled("p2", secret);
  const std::string s1 = f.cfg->ReadString("p1"), s2 = f.cfg->ReadString("p2");
  // Two writes of one secret give different texts, each framed by the markers and not containing
  // the plain secret.
  EXPECT_NE(s1, s2);
  EXPECT_TRUE(s1.starts_with("$@!") && s1.ends_with("!#$")) << s1;
  EXPECT_EQ(s1.find(secret), std::string::npos);
  EXPECT_EQ(f.cfg->ReadScrambled("p1"), secret);
  EXPECT_EQ(f.cfg->ReadScrambled("p2"), secret);

  // Any changed character inside the markers makes the value unreadable.
  for (std::size_t i = 3; i + 3 < s1.size(); i += 7) {
    std::string bad = s1;
    // Setting 'A', or 'B' where an 'A' already stands, guarantees a change at every seventh
    // position between the markers.
    bad[i] = bad[i] == 'A' ? 'B' : 'A';
    f.cfg->WriteString("bad", bad);
    EXPECT_EQ(f.cfg->ReadScrambled("bad"), "") << i;
  }
  f.cfg->WriteScrambled("empty", "");
  EXPECT_EQ(f.cfg->ReadString("empty", "x"), "");
  f.cfg->WriteString("markers", "$@!  !#$");
  // Markers around only blanks decode to the empty string.
  EXPECT_EQ(f.cfg->ReadScrambled("markers"), "");

  const std::string longValue(70000, 'q');  // more than one cipher piece
  f.cfg->WriteScrambled("long", longValue);
  EXPECT_EQ(f.cfg->ReadScrambled("long"), longValue);

  // The raw variant stores without markers, and its read gives text that was never scrambled back
  // unchanged.
  f.cfg->WriteScrambledRaw("raw", "pw");
  EXPECT_FALSE(f.cfg->ReadString("raw").starts_with("$@!"));
  EXPECT_EQ(f.cfg->ReadScrambledRaw("raw"), "pw");
  f.cfg->WriteString("rawplain", "typed");
  EXPECT_EQ(f.cfg->ReadScrambledRaw("rawplain"), "typed");
}

TEST(Config, PlainValueIsProtectedOnFirstRead) {
  Fixture f("[test]\npassword= typed by hand \n");
  // The surrounding blanks are dropped; the read replaces the plain value in the store with a
  // protected one and marks the object modified, and the next read decodes that.
  EXPECT_EQ(f.cfg->ReadScrambled("password"), "typed by hand");
  const std::string stored = f.cfg->ReadString("password");
  EXPECT_TRUE(stored.starts_with("$@!")) << stored;
  EXPECT_EQ(f.cfg->ReadScrambled("password"), "typed by hand");
  EXPECT_TRUE(f.cfg->Modified());
}

TEST(Config, ReadOnlyStoreIsNeverWritten) {
  Fixture f("[test]\npassword=plain\n");
  const std::string before = ReadBytes(f.file);
  // In read-only mode the plain password is returned but not protected in the store; writes and
  // deletes throw EReadOnlyWriting and destroying the object leaves the file bytes as they were.
  f.cfg->SetReadOnly(true);
  EXPECT_TRUE(f.cfg->GetReadOnly());
  EXPECT_EQ(f.cfg->ReadScrambled("password"), "plain");
  EXPECT_EQ(f.cfg->IniFile()->ReadString("test", "password", ""), "plain");
  EXPECT_EQ(MessageOf<EReadOnlyWriting>([&] { f.cfg->WriteString("x", "y"); }),
            "Writing field to ReadOnly TConfig object");
  EXPECT_THROW(f.cfg->DeleteKey("test", "password"), EReadOnlyWriting);
  EXPECT_FALSE(f.cfg->Modified());
  f.cfg.reset();
  EXPECT_EQ(ReadBytes(f.file), before);
}

TEST(Config, UnscrambleRefusesShortAndForeignTexts) {
  EXPECT_EQ(UnscrambleValue(""), "");
  // Empty text and text that is no cipher text both give the empty string.
  EXPECT_EQ(UnscrambleValue("garbage"), "");
  // Valid cipher texts whose content is too short for salt and check value.
  for (const std::string& plain : {std::string("a"), std::string("ab7xx"), std::string("ab1x1234567")})
    EXPECT_EQ(UnscrambleValue(EncryptLongString(plain, ScrambleKey())), "") << plain;
  // A hand-made text with a correct check value is accepted.
  const std::string value = "v";
  const std::string scrambled = ScrambleValue(value);
  std::string plain = DecryptLongString(scrambled, ScrambleKey());
  // The last character of the decrypted content is the value itself, with the salt and check value
  // before it.
  EXPECT_EQ(plain.substr(plain.size() - 1), "v");
  EXPECT_EQ(UnscrambleValue(scrambled), "v");
}

TEST(Config, KnownProtectedText) {
  // Salt "ab", digit 5, "cdefg", check value of "pass", then the value,
  // enciphered under the fixed key; worked out independently of this code.
  EXPECT_EQ(UnscrambleValue("CU3J---cGBDMYoIhv-o1mnPFpduVOsG__MTUs8M4----"), "pass");
  Fixture f("[test]\npw=$@! CU3J---cGBDMYoIhv-o1mnPFpduVOsG__MTUs8M4---- !#$\n");
  EXPECT_EQ(f.cfg->ReadScrambled("pw"), "pass");
  // A value already protected is not rewritten on read, so the object stays unmodified.
  EXPECT_FALSE(f.cfg->Modified());
}

TEST(Config, Buffers) {
  Fixture f;
  const std::uint8_t data[] = {0x00, 0xAB, 0xFF, 0x10};
  f.cfg->WriteBuffer("buf", data, sizeof data);
  // Stored as "HEX:" and two upper-case digits per byte.
  EXPECT_EQ(f.cfg->ReadString("buf"), "HEX:00ABFF10");
  std::uint8_t out[8] = {};
  EXPECT_TRUE(f.cfg->ReadBuffer("buf", out, sizeof out));
  EXPECT_EQ(std::vector<std::uint8_t>(out, out + 4), std::vector<std::uint8_t>(data, data + 4));
  std::uint8_t two[2] = {};
  // A target shorter than the data still succeeds and takes the first bytes.
  EXPECT_TRUE(f.cfg->ReadBuffer("buf", two, 2));
  EXPECT_EQ(two[1], 0xAB);
  EXPECT_FALSE(f.cfg->ReadBuffer("missing", out, sizeof out));
  f.cfg->WriteString("nohex", "HEX:");
  // The prefix without digits counts as no data.
  EXPECT_FALSE(f.cfg->ReadBuffer("nohex", out, sizeof out));
  TMemoryStream stream;
  // The return value is the byte count of the buffer, 4.
  EXPECT_EQ(f.cfg->ReadBinaryStream("buf", stream), 4);
}

TEST(Config, IntegersAndBooleans) {
  Fixture f("[test]\nflag=Ne\n");
  f.cfg->WriteInteger("i", -5);
  f.cfg->WriteDWord("dw", 4000000000u);
  f.cfg->WriteInt64("big", -1234567890123LL);
  EXPECT_EQ(f.cfg->ReadInteger("i", 0), -5);
  EXPECT_EQ(f.cfg->ReadDWord("dw", 0), 4000000000u);
  EXPECT_EQ(f.cfg->ReadInt64("big", 0), -1234567890123LL);
  // "Ne" reads as false; WriteBool then stores "Ano", matching the word style it replaced.
  EXPECT_FALSE(f.cfg->ReadBool("flag", true));
  f.cfg->WriteBool("flag", true);
  EXPECT_EQ(f.cfg->ReadString("flag"), "Ano");
  EXPECT_TRUE(f.cfg->ReadBoolean("flag", false));
}

TEST(Config, SectionOperations) {
  Fixture f("[ravo_columns]\na=1\n[ravo_x]\nb=\nc= \n[pnd_columns]\nd=2\n[bare]\njust text\n");
  Lines names;
  // The prefix is trimmed and compared without case.
  f.cfg->ReadSectionsWithPrefix(names, " RAVO ");
  EXPECT_EQ(names, (Lines{"ravo_columns", "ravo_x"}));
  f.cfg->ReadSections(names);
  EXPECT_EQ(names.size(), 4u);
  EXPECT_TRUE(f.cfg->SectionExists("pnd_columns"));
  // A section with no key line does not exist for SectionExists, though ReadSections counts it
  // among the four.
  EXPECT_FALSE(f.cfg->SectionExists("bare"));  // no key in it
  EXPECT_TRUE(f.cfg->IdentExists("ravo_x", "b"));
  EXPECT_FALSE(f.cfg->IdentExists("ravo_x", "zz"));

  // A section with keys is not erased, and a key with a value is not deleted; these calls leave
  // the current section at "test".
  EXPECT_FALSE(f.cfg->EraseSectionIfEmpty("ravo_columns"));
  EXPECT_TRUE(f.cfg->DeleteKeyIfEmpty("ravo_x", "b"));
  EXPECT_FALSE(f.cfg->DeleteKeyIfEmpty("ravo_columns", "a"));
  EXPECT_EQ(f.cfg->GetSection(), "test");
  // Only "c= " is left in ravo_x; its blank value counts as empty, so the section goes.
  EXPECT_TRUE(f.cfg->EraseSectionIfEmpty("ravo_x"));
  EXPECT_FALSE(f.cfg->SectionExists("ravo_x"));
  f.cfg->ClearSection("pnd_columns");
  EXPECT_FALSE(f.cfg->ValueExists("pnd_columns", "d"));
  f.cfg->ReadSection("ravo_columns", names);
  EXPECT_EQ(names, Lines{"a"});
  f.cfg->ReadSectionValues("ravo_columns", names);
  EXPECT_EQ(names, Lines{"a=1"});
}

TEST(Config, ReadsAloneLeaveTheFileUntouched) {
  // Mixed CR-LF and LF ends, blank lines and comments: reads alone must leave every byte.
  const std::string text = "; settings\r\n[db]\r\ndir=/data\r\n\r\n; end\r\n[currency]\neuro=0\n";
  Fixture f(text);
  struct stat before{};
  ::stat(f.file.c_str(), &before);
  f.cfg->SetSection("db");
  EXPECT_EQ(f.cfg->ReadString("dir"), "/data");
  f.cfg->SetSection("currency");
  EXPECT_FALSE(f.cfg->ReadBool("euro", true));
  EXPECT_EQ(f.cfg->ReadInteger("missing", 3), 3);
  EXPECT_FALSE(f.cfg->Modified());
  f.cfg.reset();
  EXPECT_EQ(ReadBytes(f.file), text);
  struct stat after{};
  ::stat(f.file.c_str(), &after);
  // The same inode shows the file was not replaced by a new one either.
  EXPECT_EQ(before.st_ino, after.st_ino);
}

TEST(Config, OneWriteSavesTheWholeStoreWithCommentsOnDestruction) {
  Fixture f("; settings\n[db]\n; data folder\ndir=/data\n[currency]\neuro=0\n");
  f.cfg->SetSection("currency");
  f.cfg->WriteBool("euro", true);
  f.cfg.reset();
  // One changed value rewrites the whole file with CR-LF ends, blank lines added before the first
  // comment block and between sections, and each comment kept in place.
  EXPECT_EQ(ReadBytes(f.file),
            "\r\n\r\n; settings\r\n[db]\r\n; data folder\r\ndir=/data\r\n\r\n[currency]\r\neuro=1\r\n");
}

TEST(Config, ExplicitSaveRaisesButDestructorOnlyLogs) {
  TempDir dir;
  WriteBytes(dir / "blocker", "x");
  auto cfg = std::make_unique<TConfig>();
  // The folder cannot be made because "blocker" is a file, so the save fails.
  cfg->OpenStorage((dir / "blocker/sub/k.ini").string());
  cfg->SetSection("s");
  cfg->WriteString("k", "v");
  EXPECT_THROW(cfg->UpdateFile(), EIniFileError);
  // The destructor's save fails the same way but does not throw.
  EXPECT_NO_THROW(cfg.reset());
}

TEST(Config, OpeningAnotherStoreDropsTheFirstWithoutWriting) {
  Fixture f("[test]\nk=1\n");
  f.cfg->WriteString("k", "2");
  TempDir other;
  // Opening another store discards the unsaved change: the first file keeps its bytes, Modified is
  // false and the section is cleared.
  f.cfg->OpenStorage((other / "second.ini").string());
  EXPECT_FALSE(f.cfg->Modified());
  EXPECT_EQ(f.cfg->GetSection(), "");
  EXPECT_EQ(ReadBytes(f.file), "[test]\nk=1\n");
  f.cfg->CloseStorage();
  EXPECT_EQ(f.cfg->GetStorageKind(), 0);
  // After CloseStorage reads throw as before any open.
  EXPECT_THROW(f.cfg->ReadString("k"), EInvalidSection);
}

// The registry store keeps values directly under its key: an INI store
// standing in for it shows that TConfig then accepts the empty section.
class RegistryLike : public TIniConfigBackend {
 public:
  using TIniConfigBackend::TIniConfigBackend;
  // GetStorageKind passes this number through, as the test below checks.
  int StorageKind() const override { return 2; }
  bool AcceptsEmptySection() const override { return true; }
};

TEST(Config, RegistryBackEndAcceptsTheEmptySection) {
  Lines lines;
  // The factory builds the back end over an in-memory line list; setting it back to nullptr at the
  // end keeps it from reaching later tests.
  SetRegistryBackendFactory([&lines](const std::string&, std::uint32_t, TConfig&) {
    return std::make_unique<RegistryLike>(TStreamIniFile::CreateFromStrings(lines, 1));
  });
  TConfig cfg;
  cfg.OpenRegistry("Software\\Tessaro\\miscapp", kHkeyCurrentUser);
  EXPECT_EQ(cfg.GetStorageKind(), 2);
  // Writing and reading back work without a SetSection call because the back end accepts the empty
  // section.
  cfg.WriteInt64("width", 800);
  EXPECT_EQ(cfg.ReadInt64("width", 0), 800);
  SetRegistryBackendFactory(nullptr);
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {
using namespace kv::literals;

// ---- Failures that cannot be raised go to the event log ----
namespace logcapture {
// Priority and message of each logged entry; cleared at the start of the test.
std::vector<std::pair<int, std::string>> entries;
void Capture(const std::string&, int priority, const std::string& message) { entries.emplace_back(priority, message); }
}  // namespace logcapture

TEST(ConfigLog, GoesToTheEventLogAsUtf8AndLevelZeroIsNoEmergency) {
  logcapture::entries.clear();
  // SetSink returns the previous sink, put back right after the two calls.
  const auto old = syslogout::SetSink(&logcapture::Capture);
  ConfigLog(0, "úroveň 0"_cp);
  ConfigLog(3, "TConfig: settings not saved");
  syslogout::SetSink(old);
  ASSERT_EQ(logcapture::entries.size(), 2u);
  // Level 0 becomes LOG_ALERT rather than LOG_EMERG, and the CP-1250 text arrives as UTF-8; level
  // 3 gives LOG_ERR.
  EXPECT_EQ(logcapture::entries[0], (std::pair<int, std::string>{LOG_ALERT, "úroveň 0"}));
  EXPECT_EQ(logcapture::entries[1], (std::pair<int, std::string>{LOG_ERR, "TConfig: settings not saved"}));
}

}  // namespace
}  // namespace kv
