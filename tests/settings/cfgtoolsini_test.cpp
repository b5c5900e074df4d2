/*
 * Tests TStreamIniFile, the INI store over a list of lines, a stream or a file, and the free
 * helpers that split, join and atomically save INI text. A store loaded from non-empty text keeps
 * a comment cache and UpdateFile writes the text back through it, so most tests load, save and
 * compare line by line through Resave, and check that saving a saved result again changes nothing.
 * Other groups check lookup rules (case sensitivity chosen from the loaded names, Czech letters),
 * value formats and the refusal of line breaks. File tests cover folders made on save, kept
 * permissions, read-only and unwritable files left alone, failed saves keeping the store, and
 * concurrent saves from several processes.
 */
#include "settings/cfgtoolsini.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/cp1250.h"
#include "foundation/streams.h"
#include "settings/support/tempfiles.h"

namespace kv {
namespace {

using Lines = std::vector<std::string>;
namespace fs = std::filesystem;

// Loads the text, writes it back with comments and returns the result.
Lines Resave(const Lines& text) {
  // The store reads from target and UpdateFile writes back into it, so working on a copy leaves
  // the argument untouched.
  Lines target = text;
  auto ini = TStreamIniFile::CreateFromStrings(target, 1);
  ini->UpdateFile();
  return target;
}

std::string Show(const Lines& lines) {
  std::string s;
  // Each line is framed by "|" and a newline so a failed comparison shows blank lines and where
  // each line ends.
  for (const auto& l : lines) s += "|" + l + "\n";
  return s;
}

using testsupport::ReadBytes;
using testsupport::TempDir;

TEST(IniComments, SmallTextGivesTheKnownLayout) {
  // Saving adds one blank line before the section header, on top of the one already there.
  EXPECT_EQ(Show(Resave({"; c1", "", "[sec]", "; c2", "key=1", "", "; c3"})),
            Show({"; c1", "", "", "[sec]", "; c2", "key=1", "", "; c3"}));
}

const Lines kUserFile = {
    "; file head", "", "; about sec A", "[A]", "; after header A", "", "; about a1", "a1=1",
    "; after a1", "", "a2 = 2", "; end of A", "", "; about B", "[B]", "b1=x", "# hash comment",
    ";b2=old", ";b1=x", ";b1=other"};

// After a save: spaces around "=" are gone, blank lines precede sections and end-of-section
// comments, the "#" comment is written with ";" and moved to the end of B, ";b1=x", equal to the
// live value, is dropped, and ";b1=other" follows its key before ";b2=old".
const Lines kUserFileSaved = {
    "; file head", "", "", "", "; about sec A", "[A]", "; after header A", "", "; about a1", "a1=1",
    "; after a1", "", "a2=2", "", "; end of A", "", "", "; about B", "[B]", "b1=x", ";b1=other",
    ";b2=old", "", "; hash comment"};

TEST(IniComments, CommentsBeforeAfterAndAtTheEndOfSectionsSurvive) {
  EXPECT_EQ(Show(Resave(kUserFile)), Show(kUserFileSaved));
}

TEST(IniComments, SavingTwiceChangesNothing) {
  EXPECT_EQ(Show(Resave(kUserFileSaved)), Show(kUserFileSaved));
  const std::vector<Lines> texts = {
      {"", "", "; x", ";", "; y", "", "", "[s]", "k=v", ";k2=1", "", "; tail", ""},
      // a commented-out field written after a key's comments and blank line
      {"[s]", "x=1", "; after x", "", "l=2", ";x=9"},
      // a repeated key keeps its own comments
      {"[s]", "k=1", "; c", "", "k=2"},
      {"[a]", "x=1", "[A]", "; about X", "X=2", ";x=3"}};
  for (const auto& text : texts) {
    const Lines once = Resave(text);
    // A second save of a saved text must give exactly the same lines.
    EXPECT_EQ(Show(Resave(once)), Show(once)) << Show(text);
  }
}

TEST(IniComments, CommentStaysWithTheKeyBelowItAfterABlankLine) {
  // The blank line above the comment must not make the comment belong to a.
  EXPECT_EQ(Show(Resave({"[A]", "a=1", "", "; about b", "b=2"})),
            Show({"", "[A]", "a=1", "", "; about b", "b=2"}));
}

TEST(IniComments, CommentedOutFieldsFollowTheirKey) {
  Lines target = {"[s]", "mode=1", ";mode=1", ";mode=2", ";gone=7", "; end"};
  auto ini = TStreamIniFile::CreateFromStrings(target, 1);
  ini->WriteString("s", "extra", "e");
  ini->UpdateFile();
  // Same value is not repeated; another value follows the key; a missing key
  // goes to the end of the section, before the end comments.
  EXPECT_EQ(Show(target), Show({"", "[s]", "mode=1", ";mode=2", "extra=e", ";gone=7", "", "; end"}));

  // Once the key exists with the commented-out value, that line is dropped.
  ini->WriteString("s", "gone", "7");
  ini->UpdateFile();
  EXPECT_EQ(Show(target), Show({"", "[s]", "mode=1", ";mode=2", "extra=e", "gone=7", "", "; end"}));
}

TEST(IniComments, BlankAfterMarkerMakesAnOrdinaryComment) {
  const Lines saved = Resave({"[s]", "; k=1", "#k=2", "k=3"});
  // "; k=1" is a comment; "#k=2" is a commented-out field written with ";".
  EXPECT_EQ(Show(saved), Show({"", "[s]", "; k=1", "k=3", ";k=2"}));
}

TEST(IniComments, HashCommentIsWrittenWithSemicolon) {
  EXPECT_EQ(Show(Resave({"[s]", "# note", "k=1"})), Show({"", "[s]", "; note", "k=1"}));
}

TEST(IniComments, EmptyTextHasNoCacheAndSavesPlain) {
  Lines target;
  auto ini = TStreamIniFile::CreateFromStrings(target, 1);
  // Empty text gives no comment cache; SaveToStrings then differs from UpdateFile only by a
  // trailing empty line instead of a leading blank one.
  EXPECT_EQ(ini->Comments(), nullptr);
  ini->WriteString("new", "k", "v");
  Lines plain;
  ini->SaveToStrings(plain);
  EXPECT_EQ(Show(plain), Show({"[new]", "k=v", ""}));
  ini->UpdateFile();
  EXPECT_EQ(Show(target), Show({"", "[new]", "k=v"}));
}

TEST(IniComments, RepeatedSectionKeepsItsOwnComments) {
  const Lines text = {"; first", "[s]", "a=1", "", "; second", "[s]", "b=2"};
  // Each [s] block keeps the comment above it; the two sections are not merged.
  EXPECT_EQ(Show(Resave(text)), Show({"", "", "; first", "[s]", "a=1", "", "", "; second", "[s]", "b=2"}));
}

TEST(IniComments, GetCommentFindsTheBlocks) {
  Lines target = kUserFile;
  auto ini = TStreamIniFile::CreateFromStrings(target, 1);
  // The "" section gives the file head; a section gives the comment after its header when there is
  // one, else the one before it; key lookup ignores case here, and a key with no comment gives "".
  EXPECT_EQ(ini->GetComment("", ""), "file head");
  EXPECT_EQ(ini->GetComment("A", ""), "after header A");
  EXPECT_EQ(ini->GetComment("B", ""), "about B");
  EXPECT_EQ(ini->GetComment("a", "A1"), "about a1");
  EXPECT_EQ(ini->GetComment("B", "b1"), "");
  EXPECT_EQ(ini->GetComment("nope", "x"), "");
}

TEST(IniStore, EntriesSectionsAndBareLines) {
  // Names and values are trimmed; a bare line is no key; a key before the first header cannot be
  // read even under ""; both "a" lines are listed and the first wins on read.
  Lines target = {"orphan=1", "[s]", "  a = 1 ", "bare line", "a=second", "[t]", "x="};
  auto ini = TStreamIniFile::CreateFromStrings(target, 1);
  EXPECT_EQ(ini->ReadString("s", "a", "d"), "1");
  EXPECT_EQ(ini->ReadString("S", "A", "d"), "1");
  EXPECT_EQ(ini->ReadString("s", "bare line", "d"), "d");
  EXPECT_EQ(ini->ReadString("t", "x", "d"), "");
  EXPECT_EQ(ini->ReadString("", "orphan", "d"), "d");
  Lines names;
  ini->ReadSections(names);
  EXPECT_EQ(names, (Lines{"s", "t"}));
  ini->ReadSection("s", names);
  EXPECT_EQ(names, (Lines{"a", "a"}));
  // Only the first "a" changes; deleting the only key makes [t] not exist, yet its header stays in
  // the saved text until EraseSection, with a name in other case, removes it.
  ini->WriteString("s", "a", "changed");
  ini->DeleteKey("t", "x");
  EXPECT_FALSE(ini->SectionExists("t"));
  ini->UpdateFile();
  EXPECT_EQ(Show(target), Show({"orphan=1", "", "[s]", "a=changed", "bare line", "a=second", "", "[t]"}));
  ini->EraseSection("T");
  ini->UpdateFile();
  EXPECT_EQ(Show(target), Show({"orphan=1", "", "[s]", "a=changed", "bare line", "a=second"}));
}

TEST(IniStore, LinesBeforeTheFirstHeaderSurviveASave) {
  // Nothing reads them, but they are the user's text: a save keeps them and
  // their comments in place.
  const Lines text = {"; head", "", "; about dir", "dir=/old", "typo line", ";gone=1", "; below",
                      "", "[db]", "dir=/data"};
  Lines target = text;
  auto ini = TStreamIniFile::CreateFromStrings(target, 1);
  EXPECT_EQ(ini->ReadString("", "dir", "none"), "none");
  ini->WriteString("db", "dir", "/new");
  ini->UpdateFile();
  const Lines saved = {"; head", "", "; about dir", "dir=/old", "typo line", ";gone=1", "", "; below",
                       "", "[db]", "dir=/new"};
  EXPECT_EQ(Show(target), Show(saved));
  EXPECT_EQ(Show(Resave(saved)), Show(saved));
  // A store cleared on purpose drops them too.
  ini->Clear();
  ini->WriteString("n", "k", "v");
  ini->UpdateFile();
  // The file-head comment stays after Clear; the other lines before the first header go.
  EXPECT_EQ(Show(target), Show({"; head", "", "", "[n]", "k=v"}));
}

TEST(IniStore, CaseRule) {
  Lines target = {"[Sec]", "k=lower", "[SEC]", "k=upper"};
  auto ini = TStreamIniFile::CreateFromStrings(target, 1);
  // Two headers differing only in ASCII case make the store case-sensitive for sections and keys
  // alike.
  EXPECT_TRUE(ini->CaseSensitive());
  EXPECT_EQ(ini->ReadString("Sec", "k", ""), "lower");
  EXPECT_EQ(ini->ReadString("SEC", "k", ""), "upper");
  EXPECT_EQ(ini->ReadString("sec", "k", "none"), "none");
  EXPECT_EQ(ini->ReadString("SEC", "K", "none"), "none");

  Lines target2 = {"[Sec]", "k=1", "[other]", "Key=2", "; c", "KEY2=3"};
  auto ini2 = TStreamIniFile::CreateFromStrings(target2, 1);
  // With no such pair, sections and keys are found in any case.
  EXPECT_FALSE(ini2->CaseSensitive());
  EXPECT_EQ(ini2->ReadString("SEC", "K", ""), "1");
  ini2->WriteString("OTHER", "key", "9");
  EXPECT_EQ(ini2->ReadString("other", "KEY", ""), "9");

  Lines keys = {"[s]", "a=1", "A=2"};
  // Keys differing only in case are enough to make the store case-sensitive.
  EXPECT_TRUE(TStreamIniFile::CreateFromStrings(keys, 1)->CaseSensitive());

  // Names differing only in the case of accented letters are no variants.
  Lines accents = {"[\xDA\xE8ty]", "a=1", "[\xDA\xC8TY]", "b=2"};  // Účty, ÚČTY
  auto ini3 = TStreamIniFile::CreateFromStrings(accents, 1);
  EXPECT_FALSE(ini3->CaseSensitive());
  EXPECT_EQ(ini3->ReadString("\xFA\xE8ty", "a", ""), "1");  // účty
  // Saving keeps each header as the user wrote it.
  ini3->UpdateFile();
  EXPECT_EQ(Show(accents), Show({"", "[\xDA\xE8ty]", "a=1", "", "[\xDA\xC8TY]", "b=2"}));
}

TEST(IniStore, CzechLettersCompareWithoutCase) {
  Lines target = {"[Účty]", "heslo=x"};
  for (auto& l : target) l = Utf8ToCp1250(l);
  auto ini = TStreamIniFile::CreateFromStrings(target, 1);
  // Accented capitals in CP-1250 match their lowercase forms when comparing without case.
  EXPECT_EQ(ini->ReadString(Utf8ToCp1250("ÚČTY"), "HESLO", ""), "x");
}

TEST(IniStore, Booleans) {
  Lines target = {"[b]", "int2=2", "int0=0", "ne=Ne", "ano=Ano", "on=on", "yes=YES", "true=True",
                  "junk=maybe", "empty=", "one=1"};
  auto ini = TStreamIniFile::CreateFromStrings(target, 1);
  struct Case { const char* ident; bool def; bool want; };
  // Non-zero numbers, Ano, on, yes and true read as true; 0, Ne, unknown and empty text as false;
  // a missing key gives the default.
  for (const Case c : {Case{"int2", false, true}, Case{"int0", true, false}, Case{"ne", true, false},
                       Case{"ano", false, true}, Case{"on", false, true}, Case{"yes", false, true},
                       Case{"true", false, true}, Case{"junk", true, false}, Case{"empty", true, false},
                       Case{"one", false, true}, Case{"missing", true, true},
                       Case{"missing", false, false}})
    EXPECT_EQ(ini->ReadBool("b", c.ident, c.def), c.want) << c.ident;

  struct Style { const char* ident; bool value; const char* written; };
  for (const Style s : {Style{"ne", true, "Ano"}, Style{"ano", false, "Ne"}, Style{"on", false, "Off"},
                        Style{"yes", false, "No"}, Style{"int0", true, "1"}, Style{"junk", true, "True"},
                        Style{"missing", false, "False"}}) {
    // WriteBool keeps the style of the value it replaces (Ano/Ne, On/Off, Yes/No, digits); unknown
    // text or a missing key gets True/False.
    ini->WriteBool("b", s.ident, s.value);
    EXPECT_EQ(ini->ReadString("b", s.ident, ""), s.written) << s.ident;
    EXPECT_EQ(ini->ReadBool("b", s.ident, !s.value), s.value) << s.ident;
  }
}

TEST(IniStore, BoolWithoutSectionNamesTheSource) {
  Lines target;
  auto ini = TStreamIniFile::CreateFromStrings(target, 1);
  try {
    // A blank section is refused by ReadBool and WriteBool, and the message names the source:
    // "StringList" for a line list, the file name for a file.
    ini->ReadBool(" ", "flag", false);
    FAIL();
  } catch (const cfgtoolsini::EInvalidSection& e) {
    EXPECT_STREQ(e.what(), "No section specified; ident=flag, src=StringList");
  }
  TMemoryStream stream;
  auto fromStream = TStreamIniFile::CreateFromStream(stream, 1);
  EXPECT_THROW(fromStream->WriteBool("", "flag", true), cfgtoolsini::EInvalidSection);
  auto fromFile = TStreamIniFile::CreateFromFile("/nonexistent-kv/x.ini", 1);
  try {
    fromFile->WriteBool("", "f", true);
    FAIL();
  } catch (const cfgtoolsini::EInvalidSection& e) {
    EXPECT_STREQ(e.what(), "No section specified; ident=f, fname=/nonexistent-kv/x.ini");
  }
  // Other operations accept the empty section as a name.
  ini->WriteString("", "k", "v");
  EXPECT_EQ(ini->ReadString("", "k", ""), "v");
}

TEST(IniStore, Numbers) {
  Lines target = {"[n]", "dec=-42", "hex=0x1F", "HEX=0XffFFffFF", "bad=12a", "x=0x", "big=99999999999",
                  "i64=-9223372036854775808", "f1=12,5", "f2=1.25e3", "fbad=1.2.3"};
  auto ini = TStreamIniFile::CreateFromStrings(target, 1);
  // 0x or 0X hex is accepted; ReadInteger gives the default for trailing junk, a bare "0x" and
  // values beyond 32 bits, while ReadInt64 takes the large value and INT64_MIN.
  EXPECT_EQ(ini->ReadInteger("n", "dec", 0), -42);
  EXPECT_EQ(ini->ReadInteger("n", "hex", 0), 31);
  EXPECT_EQ(ini->ReadDWord("n", "HEX", 0), 0xFFFFFFFFu);
  EXPECT_EQ(ini->ReadInteger("n", "bad", 7), 7);
  EXPECT_EQ(ini->ReadInteger("n", "x", 7), 7);
  EXPECT_EQ(ini->ReadInteger("n", "big", 7), 7);
  EXPECT_EQ(ini->ReadInt64("n", "big", 7), 99999999999);
  EXPECT_EQ(ini->ReadInt64("n", "i64", 7), INT64_MIN);
  EXPECT_DOUBLE_EQ(ini->ReadFloat("n", "f1", 0), 12.5);
  EXPECT_DOUBLE_EQ(ini->ReadFloat("n", "f2", 0), 1250);
  EXPECT_DOUBLE_EQ(ini->ReadFloat("n", "fbad", -1), -1);
  ini->WriteFloat("n", "w", 0.1);
  // 0.1 is written as "0.1" and reads back to the same double.
  EXPECT_EQ(ini->ReadString("n", "w", ""), "0.1");
  EXPECT_DOUBLE_EQ(ini->ReadFloat("n", "w", 0), 0.1);
}

TEST(IniStore, NativeDatesAndTimes) {
  Lines target;
  auto ini = TStreamIniFile::CreateFromStrings(target, 1);
  // The fraction is 36307 seconds out of 86400.
  const double dt = 45356.0 + (10 * 3600 + 5 * 60 + 7) / 86400.0;  // 5.3.2024 10:05:07
  ini->WriteDateTime("d", "dt", dt);
  ini->WriteDate("d", "date", dt);
  ini->WriteTime("d", "time", dt);
  EXPECT_EQ(ini->ReadString("d", "dt", ""), "5.3.2024 10:05:07");
  EXPECT_EQ(ini->ReadString("d", "date", ""), "5.3.2024");
  EXPECT_EQ(ini->ReadString("d", "time", ""), "10:05:07");
  EXPECT_NEAR(ini->ReadDateTime("d", "dt", 0), dt, 1e-8);
  // ReadDate of a date-time value gives only the whole day.
  EXPECT_DOUBLE_EQ(ini->ReadDate("d", "dt", 0), 45356.0);
  EXPECT_NEAR(ini->ReadTime("d", "time", 0), dt - 45356.0, 1e-8);
  ini->WriteString("d", "iso", "2024-03-05");
  EXPECT_DOUBLE_EQ(ini->ReadDate("d", "iso", 0), 45356.0);
  ini->WriteString("d", "bad", "31.2.2024");
  // 31 February is refused and the default -5 returned.
  EXPECT_DOUBLE_EQ(ini->ReadDate("d", "bad", -5), -5);
}

TEST(IniStore, MultiLineAndBinaryValues) {
  Lines target;
  auto ini = TStreamIniFile::CreateFromStrings(target, 1);
  ini->WriteMultiString("m", "text", "a\r\nb\nc");
  // CR-LF and lone LF both become the same marker in the file; reading back gives CR-LF for every
  // break.
  EXPECT_EQ(ini->ReadString("m", "text", ""), "a_:<br>:_b_:<br>:_c");
  EXPECT_EQ(ini->ReadMultiString("m", "text", ""), "a\r\nb\r\nc");
  TMemoryStream in(std::vector<std::uint8_t>{0x00, 0xAB, 0x10});
  ini->WriteBinaryStream("m", "bin", in);
  // Binary data is plain hex here, without the "HEX:" prefix TConfig writes.
  EXPECT_EQ(ini->ReadString("m", "bin", ""), "00AB10");
  TMemoryStream out;
  EXPECT_EQ(ini->ReadBinaryStream("m", "bin", out), 3);
  EXPECT_EQ(out.Bytes(), (std::vector<std::uint8_t>{0x00, 0xAB, 0x10}));
}

TEST(IniStore, LineBreaksCannotBeWrittenIntoTheText) {
  Lines target;
  auto ini = TStreamIniFile::CreateFromStrings(target, 1);
  // A CR or LF in value, section or ident throws EInvalidValue before anything is stored, so
  // section "s" never appears.
  EXPECT_THROW(ini->WriteString("s", "k", "a\r\n[evil]"), cfgtoolsini::EInvalidValue);
  EXPECT_THROW(ini->WriteString("s\n", "k", "v"), cfgtoolsini::EInvalidValue);
  EXPECT_THROW(ini->WriteString("s", "k\r", "v"), cfgtoolsini::EInvalidValue);
  EXPECT_FALSE(ini->SectionExists("s"));
}

TEST(IniStore, WriteSectionValuesReplacesOneSectionAndKeepsItsComments) {
  Lines target = {"[a]", "x=1", "[b]", "; about y", "y=2", "z=3", "[c]", "w=4"};
  auto ini = TStreamIniFile::CreateFromStrings(target, 1);
  const Lines values = {" y = 20 ", "", "n=5"};
  // The section is found without case and replaced: its header takes the new spelling "B", the
  // pairs are trimmed, the empty line is skipped, z is removed and "; about y" stays; an unknown
  // name is appended and a null list does nothing.
  ini->WriteSectionValues("B", &values);
  EXPECT_EQ(ini->ReadString("b", "y", ""), "20");
  EXPECT_FALSE(ini->ValueExists("b", "z"));
  EXPECT_EQ(ini->ReadString("c", "w", ""), "4");
  ini->WriteSectionValues("new", &values);
  ini->WriteSectionValues("ignored", nullptr);
  ini->UpdateFile();
  EXPECT_EQ(Show(target), Show({"", "[a]", "x=1", "", "[B]", "; about y", "y=20", "n=5", "", "[c]",
                                "w=4", "", "[new]", "y=20", "n=5"}));
}

TEST(IniStore, StreamTarget) {
  const std::string text = "[s]\nk=1\n";
  TMemoryStream stream(std::vector<std::uint8_t>(text.begin(), text.end()));
  auto ini = TStreamIniFile::CreateFromStream(stream, 1);
  EXPECT_EQ(ini->ReadString("s", "k", ""), "1");
  ini->WriteString("s", "k", "2");
  ini->UpdateFile();
  // After the save the stream position is back at 0 and its bytes are the CR-LF text with a
  // leading blank line.
  EXPECT_EQ(stream.Position(), 0);
  const std::string written(stream.Bytes().begin(), stream.Bytes().end());
  EXPECT_EQ(written, "\r\n[s]\r\nk=2\r\n");
}

TEST(IniFile, LineEndsOnLoad) {
  // CR-LF, LF and lone CR each end a line; a final terminator adds no empty line and empty text
  // gives no lines, while joining ends every line with CR-LF.
  EXPECT_EQ(inidetail::SplitIniLines("a\r\nb\nc\rd"), (Lines{"a", "b", "c", "d"}));
  EXPECT_EQ(inidetail::SplitIniLines("a\r\n\r\nb\r\n"), (Lines{"a", "", "b"}));
  EXPECT_EQ(inidetail::SplitIniLines("\n\n"), (Lines{"", ""}));
  EXPECT_EQ(inidetail::SplitIniLines(""), Lines{});
  EXPECT_EQ(inidetail::JoinIniLines({"a", ""}), "a\r\n\r\n");
}

TEST(IniFile, MissingFileIsCreatedWithItsFolders) {
  TempDir dir;
  const fs::path file = dir / "deep/er/settings.ini";
  // Opening a missing file creates nothing; the save makes the folders and the file, writes the
  // CP-1250 bytes unchanged and leaves only that file in the folder.
  auto ini = TStreamIniFile::CreateFromFile(file.string(), 1);
  EXPECT_FALSE(fs::exists(file));
  ini->WriteString("db", "dir", Utf8ToCp1250("C:\\Data\\Fotovoltaika č.1"));
  ini->UpdateFile();
  const std::string bytes = ReadBytes(file);
  EXPECT_EQ(bytes, "\r\n[db]\r\ndir=C:\\Data\\Fotovoltaika \xE8.1\r\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1)
      << "no temporary file left behind";
}

TEST(IniFile, UserFileWithLfEndsRoundTripsWithComments) {
  TempDir dir;
  const fs::path file = dir / "kalvento.ini";
  {
    std::ofstream f(file, std::ios::binary);
    for (const auto& l : kUserFile) f << l << "\n";
  }
  ::chmod(file.c_str(), 0640);
  auto ini = TStreamIniFile::CreateFromFile(file.string(), 1);
  EXPECT_EQ(ini->ReadString("A", "a2", ""), "2");
  ini->UpdateFile();
  EXPECT_EQ(ReadBytes(file), inidetail::JoinIniLines(kUserFileSaved));
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(IniFile, ReadOnlyStoreWritesNothing) {
  TempDir dir;
  const fs::path file = dir / "ro.ini";
  { std::ofstream(file, std::ios::binary) << "[s]\nk=1\n"; }
  auto ini = TStreamIniFile::CreateFromFile(file.string(), 1);
  // In read-only mode UpdateFile writes nothing, to an existing file or to a missing one.
  ini->SetReadOnly(true);
  ini->WriteString("s", "k", "2");
  ini->UpdateFile();
  EXPECT_EQ(ReadBytes(file), "[s]\nk=1\n");
  auto missing = TStreamIniFile::CreateFromFile((dir / "none.ini").string(), 1);
  missing->SetReadOnly(true);
  missing->WriteString("s", "k", "1");
  missing->UpdateFile();
  EXPECT_FALSE(fs::exists(dir / "none.ini"));
}

TEST(IniFile, FileWithoutWritePermissionIsNotReplaced) {
  TempDir dir;
  const fs::path file = dir / "locked.ini";
  { std::ofstream(file, std::ios::binary) << "; mine\n[s]\nk=1\n"; }
  ::chmod(file.c_str(), 0444);
  auto ini = TStreamIniFile::CreateFromFile(file.string(), 1);
  ini->WriteString("s", "k", "2");
  // Without write permission UpdateFile throws; the file keeps its bytes and no temporary file
  // stays in the folder.
  EXPECT_THROW(ini->UpdateFile(), EIniFileError);
  EXPECT_EQ(ReadBytes(file), "; mine\n[s]\nk=1\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(IniFile, UnreadableFileIsAnErrorNotAnEmptyStore) {
  TempDir dir;
  fs::create_directory(dir / "settings.ini");  // exists, but cannot be read as a file
  // Construction throws instead of giving an empty store.
  EXPECT_THROW(TStreamIniFile::CreateFromFile((dir / "settings.ini").string(), 1), EIniFileError);
}

TEST(IniFile, FailedSaveKeepsTheOldFileAndTheStore) {
  TempDir dir;
  { std::ofstream(dir / "blocker", std::ios::binary) << "x"; }
  // The folder of the target cannot be made: a file stands where it should be.
  auto ini = TStreamIniFile::CreateFromFile((dir / "blocker/sub/s.ini").string(), 1);
  ini->WriteString("s", "k", "v");
  EXPECT_THROW(ini->UpdateFile(), EIniFileError);
  // After the failed save the store still holds the written value and the blocking file is
  // untouched.
  EXPECT_EQ(ini->ReadString("s", "k", ""), "v");
  EXPECT_EQ(ReadBytes(dir / "blocker"), "x");
}

// The bytes of save n of writer w: each save whole and told from any other.
std::string SaveOf(int w, int n) {
  // Every key carries w * 1000 + n (writer 2, save 5 gives 2005), so saves differ throughout and a
  // file mixing two saves matches none.
  std::string s = "[w]\r\nwriter=" + std::to_string(w) + "\r\nsave=" + std::to_string(n) + "\r\n";
  for (int i = 0; i < 300; ++i) s += "k" + std::to_string(i) + "=" + std::to_string(w * 1000 + n) + "\r\n";
  return s;
}

// Several programs save the same settings file at once, each through a
// temporary file of its own: no save fails, the file is always one save
// whole, no temporary file stays, and those that ended writers left (under
// the bare mark of earlier versions and under an ended process's number)
// stand in nobody's way.
TEST(IniFile, SavesOfSeveralProcessesAtOnceAllLandWhole) {
  TempDir dir;
  const std::string file = (dir / "kalvento.ini").string();
  // A child that ends at once gives the pid of a finished process, used to name leftovers as if
  // left by a writer that died.
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  int status = 0;
  ASSERT_EQ(::waitpid(gone, &status, 0), gone);
  const std::vector<std::string> leftovers = {file + ".kvtmp", file + ".kvtmp" + std::to_string(gone) + "_0",
                                              file + ".kvtmp" + std::to_string(gone) + "_1"};
  // Each leftover holds "stale" and must survive untouched, blocking no writer.
  for (const auto& l : leftovers) std::ofstream(l, std::ios::binary) << "stale";

  constexpr int kWriters = 6;
  constexpr int kSaves = 40;
  int go[2];
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(go[1]);
      char c = 0;
      // Every writer blocks here until the parent closes the write end and read returns 0, so all
      // start together; a byte read exits with 3.
      if (::read(go[0], &c, 1) != 0) ::_exit(3);  // starts when the pipe closes
      try {
        // A failed save exits with 1, which the parent reports as a failed save.
        for (int n = 0; n < kSaves; ++n) SaveFileAtomically(file, SaveOf(w, n));
      } catch (const EIniFileError&) {
        ::_exit(1);
      }
      ::_exit(0);
    }
    writers.push_back(pid);
  }
  ::close(go[0]);
  ::close(go[1]);
  for (pid_t pid : writers) {
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save failed";
  }

  const std::string got = ReadBytes(file);
  bool whole = false;
  // The order of writers is not fixed, so the file passes if it equals the last save of any
  // writer.
  for (int w = 0; w < kWriters && !whole; ++w) whole = got == SaveOf(w, kSaves - 1);
  EXPECT_TRUE(whole) << "the file is no writer's last save: " << got.substr(0, 40);
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir.path())) names.push_back(e.path().string());
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected = leftovers;
  expected.push_back(file);
  std::sort(expected.begin(), expected.end());
  // The folder must hold exactly the settings file and the three leftovers.
  EXPECT_EQ(names, expected) << "a temporary file was left, or a leftover taken";
}

}  // namespace
}  // namespace kv
