// The descriptor file: byte layout, round trips, load codes, older forms,
// damaged files and safe saving; the text description.
#include "dbengine/btdescriptor.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "dbengine/bttablestruct.h"
#include "dbengine/support/filebytes.h"
#include "support/faultyfile.h"

namespace kv {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;
namespace fs = std::filesystem;

// These are the characters the random source may put into unused password slots; the golden layout
// test checks each unmasked slot against this set.
constexpr std::string_view kFillerSet =
    "!#$%&()*+0123456789<>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ^_abcdefghijklmnopqrstuvwxyz";

// Expected bytes with "don't care" positions for random filler.
class Golden {
 public:
  // Every byte added through U8 is compared; only Any adds bytes that are not.
  Golden& U8(std::uint8_t v) { return Put(v, true); }
  // Bytes go low first: U16 splits into two U8 and U32 into two U16.
  Golden& U16(std::uint16_t v) { return U8(v & 0xFF).U8(v >> 8); }
  Golden& U32(std::uint32_t v) { return U16(v & 0xFFFF).U16(v >> 16); }
  Golden& Text(std::string_view s) {
    for (char c : s) U8(static_cast<std::uint8_t>(c));
    return *this;
  }
  Golden& Zeros(int n) {
    for (int i = 0; i < n; ++i) U8(0);
    return *this;
  }
  // Placeholder bytes for random filler: they count toward the size, but Mismatch skips them.
  Golden& Any(int n) {
    for (int i = 0; i < n; ++i) Put(0, false);
    return *this;
  }
  Golden& Raw(const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) U8(p[i]);
    return *this;
  }
  std::size_t Size() const { return bytes_.size(); }
  // Index of the first mismatch, or -1.
  long Mismatch(const Bytes& actual) const {
    // Scans the common length first, so a differing byte that matters is reported before any size
    // difference.
    for (std::size_t i = 0; i < std::min(actual.size(), bytes_.size()); ++i)
      if (care_[i] && actual[i] != bytes_[i]) return static_cast<long>(i);
    // Equal lengths with no difference give -1. Otherwise the result is the length of the shorter
    // one, so a truncated or overlong file reports where the two part.
    return actual.size() == bytes_.size() ? -1 : static_cast<long>(std::min(actual.size(), bytes_.size()));
  }
  // Public so a helper can write the expected bytes out as a file.
  Bytes bytes_;

 private:
  Golden& Put(std::uint8_t v, bool care) {
    bytes_.push_back(v);
    care_.push_back(care);
    return *this;
  }
  std::vector<bool> care_;
};

class DescriptorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, giving each test a fresh folder.
    char tmpl[] = "/tmp/kv_descriptor_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::uint32_t n = 7;
    // A fixed linear congruential sequence starting at 7 makes the filler the same on every run.
    // Each call advances the lambda's own copy of n.
    SetIndexRandomSource([n]() mutable { return n = n * 1103515245u + 12345u; });
  }
  void TearDown() override {
    // Resetting the random source and the file layer keeps one test's hooks out of the next test.
    SetIndexRandomSource(nullptr);
    SetFiles(nullptr);
    fs::remove_all(dir_);
  }
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }


  // A table with every kind of part the descriptor carries.
  static std::unique_ptr<TbtTableStruct> FullStructure() {
    auto s = std::make_unique<TbtTableStruct>();
    s->AddLongintField("id");
    // The tab inside the comment must survive the round trip, as the comment comparison after
    // loading checks.
    s->AddDateField("datum")->comment = "day\tof entry";
    TbtRecField* name = s->AddField("name", kFtLString, 60);
    s->AddDoubleField("amount");
    s->AddField("wide", kFtWString, 40);
    s->AddWordField("memo_len");
    s->AddByteArrayField("memo_chars", 300);
    s->AddField("stamp", kFtInt64);
    const std::string twenty = "twenty characters ok";
    // An LString default is a length byte followed by the characters. Twenty characters stay under
    // the 35 that a field block keeps.
    name->defaultValue[0] = static_cast<std::uint8_t>(twenty.size());
    std::memcpy(name->defaultValue.data() + 1, twenty.data(), twenty.size());
    const double amount = 12.25;
    std::memcpy(s->FieldByName("amount")->defaultValue.data(), &amount, 8);
    // The today marker stored as the Date default reads back as the text TODAY.
    const std::int32_t today = kDefaultTodayInt;
    std::memcpy(s->FieldByName("datum")->defaultValue.data(), &today, 4);
    s->AddAutoInc32Index("id");
    s->AddUniqueIndex("datum;name", 0);
    s->AddDuplicateIndex("amount", 8);
    s->SetPassword("Heslo-123");
    // The slot for 'x' is 9 + its code, past the block's 9-byte head.
    s->Indexes()->Acs()[9 + 'x'] = 0x01;  // a changed collating sequence must travel too
    return s;
  }

  std::string dir_;
};

TEST_F(DescriptorTest, HeaderTextCarriesTheVersion) {
  // The version prints as hex, high byte then low: 0x0102 gives v1.02 and 0x1A03 gives v1A.03.
  // Spaces pad it to the fixed header width.
  EXPECT_EQ(DescriptorHeaderText(0x0102), "vtBtreeTable Index Descriptor v1.02  ");
  EXPECT_EQ(DescriptorHeaderText(0x0102).size(), kDescriptorHeaderTextSize);
  EXPECT_EQ(DescriptorHeaderText(0x1A03), "vtBtreeTable Index Descriptor v1A.03 ");
}

TEST_F(DescriptorTest, GoldenLayoutOfASmallDefinition) {
  TbtTableStruct s;
  s.AddLongintField("id");
  s.AddField("name", kFtLString, 11)->comment = "x";
  s.AddUniqueIndex("id");
  const std::string file = Path("Golden.def");
  ASSERT_TRUE(s.SaveDefinition(file));

  Golden g;
  g.Text("vtBtreeTable Index Descriptor v1.02  ").U16(0x0102).U16(0xDCAC).U16(0);
  // The file name is stored lower-cased behind its length byte: Golden.def stores golden.
  g.U8(6).Text("golden").U16(0x2233).Zeros(64).U16(0x4455);
  // indexes block
  g.U16(0xAA01).U16(0x0102).U32(19).U16(0xBBDD).Any(9).U8(0).Any(5);
  const std::size_t passwordAt = g.Size();
  // Next come the 30 masked password slots, crypt mode 0 for no password, the collating block, the
  // index filler and an index count of 1.
  g.Any(30).Any(3).U8(0).Any(3).U16(0xFCFC).Raw(DefaultAcs().data(), kAcsSize).Any(128).U16(1);
  // index and its segment
  g.U16(0xAA02).U8(1).U16(0xEBEC).Any(128).U16(1);
  g.U16(0xAA03).U8(6).U32(0xCBEFAEBC).U8(0).U8(0).U8(4).U8(255).U8(1).Any(10).U32(4).U8(4);
  // structure
  g.U8(1).U16(0xBBDD).Any(52).U16(0xCDCA).U16(2);
  // Each field holds its default block (10 bytes for id, 36 for name) and comment, then type,
  // offset and size, then the upper-cased name. NAME sits at offset 8 with size 11.
  g.U32(0x24268486).U8(10).Zeros(10).U8(0).U32(0).U8(6).U32(4).U32(4).U8(2).Text("ID");
  g.U32(0x24268486).U8(36).Zeros(36).U8(1).Text("x").U32(0).U8(10).U32(8).U32(11).U8(4).Text("NAME");

  const Bytes actual = ReadFileBytes(file);
  // Mismatch names the first differing byte, and the two sizes are printed to explain a length
  // difference.
  EXPECT_EQ(g.Mismatch(actual), -1) << "file size " << actual.size() << " expected " << g.Size();

  // No password: 30 filler characters, each unlike the mask at its place.
  for (std::size_t i = 0; i < 30; ++i) {
    const std::uint8_t masked = actual[passwordAt + i];
    EXPECT_NE(masked, 0) << i;
    // Unmasking with the same XOR must give a filler character, so a slot of zeros or an unmasked
    // slot fails.
    EXPECT_NE(kFillerSet.find(static_cast<char>(masked ^ kPasswordMask[i])), std::string_view::npos) << i;
  }
}

// A password and a WString default at their bytes: a round trip alone would
// not notice a reader and writer that agree on a wrong place.
TEST_F(DescriptorTest, PasswordAndWideDefaultAtTheirBytes) {
  TbtTableStruct s;
  s.AddLongintField("id");
  TbtRecField* w = s.AddField("w", kFtWString, 12);
  // Forty characters exceed the 35 that a field block keeps, so the file must show the cut.
  w->defaultValue[0] = 40;  // more than a field block carries
  std::string chars;
  for (int i = 0; i < 40; ++i) chars += static_cast<char>('a' + i % 26);
  std::memcpy(w->defaultValue.data() + 2, chars.data(), chars.size());
  s.AddUniqueIndex("id");
  s.SetPassword("pw");
  const std::string file = Path("t.def");
  ASSERT_TRUE(s.SaveDefinition(file));

  Golden g;
  g.Text("vtBtreeTable Index Descriptor v1.02  ").U16(0x0102).U16(0xDCAC).U16(0);
  g.U8(1).Text("t").U16(0x2233).Zeros(64).U16(0x4455);
  // The record length is 20 = 4 + 4 + 12, and the password length byte is 2.
  g.U16(0xAA01).U16(0x0102).U32(20).U16(0xBBDD).Any(9).U8(2).Any(5);
  // The two password characters are stored XORed with their mask bytes, followed by 28 filler
  // slots and crypt mode 2.
  g.U8('p' ^ 'k').U8('w' ^ '3').Any(28).Any(3).U8(2).Any(3);
  g.U16(0xFCFC).Raw(DefaultAcs().data(), kAcsSize).Any(128).U16(1);
  g.U16(0xAA02).U8(1).U16(0xEBEC).Any(128).U16(1);
  g.U16(0xAA03).U8(6).U32(0xCBEFAEBC).U8(0).U8(0).U8(4).U8(255).U8(1).Any(10).U32(4).U8(4);
  g.U8(1).U16(0xBBDD).Any(52).U16(0xCDCA).U16(2);
  g.U32(0x24268486).U8(10).Zeros(10).U8(0).U32(0).U8(6).U32(4).U32(4).U8(2).Text("ID");
  // The WString default block is 37 bytes: a 2-byte length word of 35 plus 35 characters, with the
  // rest of the 40 dropped.
  g.U32(0x24268486).U8(37).U16(35).Text(chars.substr(0, 35)).U8(0).U32(0).U8(19).U32(8).U32(12).U8(1).Text("W");

  const Bytes actual = ReadFileBytes(file);
  EXPECT_EQ(g.Mismatch(actual), -1) << "file size " << actual.size() << " expected " << g.Size();
}

TEST_F(DescriptorTest, FullStructureSurvivesSaveAndLoad) {
  auto saved = FullStructure();
  const std::string file = Path("sub/folder/ravod.def");  // the folder is created
  ASSERT_TRUE(saved->SaveDefinition(file));

  std::unique_ptr<TbtTableStruct> loaded;
  // LoadTableDefinition fills a new structure, and kDescriptorLoaded is its success code.
  ASSERT_EQ(LoadTableDefinition(file, loaded), kDescriptorLoaded);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->FieldCount(), saved->FieldCount());
  EXPECT_EQ(loaded->RecordLength(), saved->RecordLength());
  // Fields must match one by one, offsets and sizes included, so the record layout is unchanged.
  for (int i = 0; i < saved->FieldCount(); ++i) {
    const TbtRecField& a = *saved->FieldByIndex(i);
    const TbtRecField& b = *loaded->FieldByIndex(i);
    EXPECT_EQ(b.name, a.name);
    EXPECT_EQ(b.type, a.type);
    EXPECT_EQ(b.offset, a.offset);
    EXPECT_EQ(b.size, a.size);
    EXPECT_EQ(b.comment, a.comment);
    EXPECT_EQ(b.DefaultText(), a.DefaultText()) << a.name;
  }
  EXPECT_EQ(loaded->FieldByName("name")->DefaultText(), "twenty characters ok");
  EXPECT_EQ(loaded->FieldByName("datum")->DefaultText(), "TODAY");
  EXPECT_EQ(loaded->FieldByName("amount")->DefaultText(), "12.25");

  const TbtIndexes& a = *saved->Indexes();
  const TbtIndexes& b = *loaded->Indexes();
  // The password reads back unmasked, with crypt mode 2.
  EXPECT_EQ(b.Password(), "Heslo-123");
  EXPECT_EQ(b.CryptMode(), 2);
  EXPECT_TRUE(b.PasswordSet());
  EXPECT_EQ(b.Acs(), a.Acs());
  EXPECT_EQ(b.Filler(), a.Filler());
  EXPECT_EQ(b.RecordLength(), a.RecordLength());
  // The loaded index set points back at the structure it was loaded into, and each index at its
  // owning set.
  EXPECT_EQ(b.TableStruct(), loaded.get());
  ASSERT_EQ(b.Count(), 3);
  for (int i = 0; i < 3; ++i) {
    const TbtIndex& x = *a.GetIndex(i);
    const TbtIndex& y = *b.GetIndex(i);
    EXPECT_EQ(y.Kind(), x.Kind());
    EXPECT_EQ(y.Owner(), &b);
    EXPECT_EQ(y.Filler(), x.Filler());
    ASSERT_EQ(y.SegmentCount(), x.SegmentCount());
    for (int k = 0; k < x.SegmentCount(); ++k) {
      EXPECT_EQ(y.GetSegment(k)->type, x.GetSegment(k)->type);
      EXPECT_EQ(y.GetSegment(k)->offset, x.GetSegment(k)->offset);
      EXPECT_EQ(y.GetSegment(k)->dataSize, x.GetSegment(k)->dataSize);
      EXPECT_EQ(y.GetSegment(k)->keySize, x.GetSegment(k)->keySize);
    }
  }
  // The loaded definition builds the same keys.
  TbtTableRow row(loaded.get());
  row.SetAsString("name", "Žluťoučký");
  row.SetAsLongint("datum", 12345);
  EXPECT_EQ(b.BuildKeyText(1, loaded->RecordBuffer()), a.BuildKeyText(1, loaded->RecordBuffer()));

  // A plain index set reads the same indexes and skips the structure.
  std::unique_ptr<TbtIndexes> plain;
  ASSERT_EQ(LoadIndexDescriptor(file, plain), kDescriptorLoaded);
  EXPECT_EQ(plain->Count(), 3);
  // Loaded without a structure, the plain set has none attached.
  EXPECT_EQ(plain->TableStruct(), nullptr);
  EXPECT_EQ(plain->Password(), "Heslo-123");
}

TEST_F(DescriptorTest, LongTextDefaultsKeep35Characters) {
  // A 20-character default survives whole and a 50-character one keeps its first 35, for both
  // LString and WString.
  for (auto [length, kept] : {std::pair{20, 20}, {50, 35}}) {
    TbtTableStruct s;
    TbtRecField* f = s.AddField("t", kFtLString, 80);
    f->defaultValue[0] = static_cast<std::uint8_t>(length);
    for (int i = 1; i <= length; ++i) f->defaultValue[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>('a' + i % 26);
    TbtRecField* w = s.AddField("w", kFtWString, 80);
    w->defaultValue[0] = static_cast<std::uint8_t>(length);
    // The WString default starts with a 2-byte length word, so its characters begin at byte 2.
    for (int i = 0; i < length; ++i) w->defaultValue[static_cast<std::size_t>(2 + i)] = 'w';
    s.AddUniqueIndex("t");
    const std::string file = Path("t.def");
    ASSERT_TRUE(s.SaveDefinition(file));
    std::unique_ptr<TbtTableStruct> loaded;
    ASSERT_EQ(LoadTableDefinition(file, loaded), 0);
    const std::string text = loaded->FieldByName("t")->DefaultAsString();
    EXPECT_EQ(text, f->DefaultAsString().substr(0, static_cast<std::size_t>(kept)));
    EXPECT_EQ(loaded->FieldByName("w")->DefaultAsString(), std::string(static_cast<std::size_t>(kept), 'w'));
  }
}

TEST_F(DescriptorTest, LoadCodes) {
  auto s = FullStructure();
  const std::string good = Path("good.def");
  ASSERT_TRUE(s->SaveDefinition(good));
  const Bytes bytes = ReadFileBytes(good);
  // The 37-byte header text is followed by the version word at 37, the magic at 39, the zero word
  // at 41, the name length at 43 and "good" at 44. The name marker comes 4 characters later, and
  // the 64 reserved bytes end at 114, where the reserved marker starts.
  const std::size_t versionAt = 37, magicAt = 39, nameMarkerAt = 44 + 4, reservedMarkerAt = 110 + 4;

  struct Case {
    const char* what;
    std::size_t at;
    std::uint8_t value;
    int code;
  } const cases[] = {
      {"header text", 5, 'X', kDescriptorBadHeader},
      {"version text", 32, '2', kDescriptorBadHeader},
      {"newer version word", versionAt, 0x03, kDescriptorNewerVersion},
      {"older version word", versionAt, 0x01, kDescriptorLoaded},
      {"magic", magicAt, 0xAD, kDescriptorBadHeader},
      {"zero word", magicAt + 2, 1, kDescriptorBadHeader},
      {"name marker", nameMarkerAt, 0x34, kDescriptorBadHeader},
      {"reserved marker", reservedMarkerAt + 1, 0x45, kDescriptorBadHeader},
      {"stored name", 44, 'G', kDescriptorRenamed},
  };
  // Raising the version's low byte to 0x03 makes the file newer and it is refused, while lowering
  // it to 0x01 still loads. An upper-case G no longer matches the lower-cased stored name of
  // good.def, so the file reads as renamed.
  for (const Case& c : cases) {
    Bytes b = bytes;
    // Each case changes one byte of a fresh copy of the good file.
    b[c.at] = c.value;
    const std::string file = Path("good.def");
    WriteFileBytes(file, b);
    std::unique_ptr<TbtIndexes> out;
    EXPECT_EQ(LoadIndexDescriptor(file, out), c.code) << c.what;
    // Any code other than success must leave the output empty.
    EXPECT_EQ(out != nullptr, c.code == kDescriptorLoaded) << c.what;
  }
  std::unique_ptr<TbtIndexes> out;
  EXPECT_EQ(LoadIndexDescriptor(Path("missing.def"), out), kDescriptorMissing);
  // A file cut inside the header, or an empty file, counts as a bad header, while a missing file
  // has its own code.
  WriteFileBytes(Path("short.def"), Bytes(bytes.begin(), bytes.begin() + 20));
  EXPECT_EQ(LoadIndexDescriptor(Path("short.def"), out), kDescriptorBadHeader);
  WriteFileBytes(Path("empty.def"), {});
  EXPECT_EQ(LoadIndexDescriptor(Path("empty.def"), out), kDescriptorBadHeader);
}

TEST_F(DescriptorTest, RenamedDescriptorIsRefusedMovedOneLoads) {
  auto s = FullStructure();
  ASSERT_TRUE(s->SaveDefinition(Path("a/ravom.DEF")));
  fs::create_directories(Path("b"));
  fs::copy_file(Path("a/ravom.DEF"), Path("b/ravom.def"));
  fs::copy_file(Path("a/ravom.DEF"), Path("b/ravox.def"));
  std::unique_ptr<TbtTableStruct> loaded;
  // The extension's case does not matter: a .DEF file copied as .def still loads.
  EXPECT_EQ(LoadTableDefinition(Path("b/ravom.def"), loaded), kDescriptorLoaded);
  // No file named RAVOM.def exists, so the load reports it missing.
  EXPECT_EQ(LoadTableDefinition(Path("b/RAVOM.def"), loaded), kDescriptorMissing);
  // A copy under another name still carries the stored name ravom and is refused as renamed.
  EXPECT_EQ(LoadTableDefinition(Path("b/ravox.def"), loaded), kDescriptorRenamed);
  // The refused load leaves the output empty.
  EXPECT_EQ(loaded, nullptr);
}

// A descriptor in the older, shorter forms: no password or collating part,
// no index filler, no segment extension, fields without default and comment.
Bytes OlderDescriptor(const std::string& ownName, bool withStructure) {
  Golden g;
  // The version word is 0x0101 here, older than the 0x0102 that saves write.
  g.Text("vtBtreeTable Index Descriptor v1.02  ").U16(0x0101).U16(0xDCAC).U16(0);
  g.U8(static_cast<std::uint8_t>(ownName.size())).Text(ownName).U16(0x2233).Zeros(64).U16(0x4455);
  // The record length is 29 = 4 leading bytes + 4 + 21 for the two segments, and the block holds
  // one index.
  g.U16(0xAA01).U16(0x0100).U32(4 + 4 + 21).U16(1);
  // One index of kind 0 with two segments, the second a 21-byte segment of type 10, and no segment
  // extension.
  g.U16(0xAA02).U8(0).U16(2);
  g.U16(0xAA03).U8(6).U32(4).U8(4);
  g.U16(0xAA03).U8(10).U32(8).U8(21);
  if (withStructure) {
    // A structure flag and a field count of 2. The first field has no default block at all, and
    // the second has an empty 10-byte one.
    g.U8(1).U16(0xCDCA).U16(2);
    g.U8(6).U32(4).U32(4).U8(3).Text("num");
    g.U32(0x24268486).U8(10).Zeros(10).U8(0).U32(0).U8(10).U32(8).U32(21).U8(4).Text("NAME");
  }
  return g.bytes_;
}

TEST_F(DescriptorTest, OlderFormsWithoutOptionalPartsLoad) {
  for (bool withStructure : {false, true}) {
    WriteFileBytes(Path("old.def"), OlderDescriptor("old", withStructure));
    std::unique_ptr<TbtTableStruct> loaded;
    ASSERT_EQ(LoadTableDefinition(Path("old.def"), loaded), kDescriptorLoaded) << withStructure;
    const TbtIndexes& ix = *loaded->Indexes();
    EXPECT_EQ(ix.Password(), "");
    EXPECT_EQ(ix.CryptMode(), 0);
    EXPECT_FALSE(ix.PasswordSet());
    // With no collating part in the file, the default sequence is used.
    EXPECT_EQ(ix.Acs(), DefaultAcs());
    ASSERT_EQ(ix.Count(), 1);
    ASSERT_EQ(ix.GetIndex(0)->SegmentCount(), 2);
    EXPECT_EQ(ix.GetIndex(0)->GetSegment(1)->keySize, 21);
    // Index kind 0 allows duplicates.
    EXPECT_TRUE(ix.GetIndex(0)->DuplicatesAllowed());
    EXPECT_EQ(loaded->FieldCount(), withStructure ? 2 : 0);
    if (withStructure) {
      EXPECT_EQ(loaded->FieldByName("num")->offset, 4);
      EXPECT_EQ(loaded->FieldByName("NAME")->size, 21);
      // 29 = 4 leading bytes + 4 for num + 21 for NAME.
      EXPECT_EQ(loaded->RecordLength(), 29);
    }
  }
}

// Loaded from a form without fields and saved again, a definition carries an
// empty structure block; it must load as it did before.
TEST_F(DescriptorTest, DefinitionWithoutFieldsSurvivesItsOwnSave) {
  WriteFileBytes(Path("old.def"), OlderDescriptor("old", false));
  std::unique_ptr<TbtTableStruct> loaded;
  ASSERT_EQ(LoadTableDefinition(Path("old.def"), loaded), kDescriptorLoaded);
  ASSERT_TRUE(loaded->SaveDefinition(Path("again.def")));
  std::unique_ptr<TbtTableStruct> again;
  ASSERT_EQ(LoadTableDefinition(Path("again.def"), again), kDescriptorLoaded);
  EXPECT_EQ(again->FieldCount(), 0);
  // The record length 29 comes back from the index block, even with no fields to sum.
  EXPECT_EQ(again->Indexes()->RecordLength(), 29);
  ASSERT_EQ(again->Indexes()->Count(), 1);
  EXPECT_EQ(again->Indexes()->GetIndex(0)->SegmentCount(), 2);
}

TEST_F(DescriptorTest, DamagedDescriptorsAreRefusedAndTheCallersObjectKept) {
  TbtTableStruct s;
  s.AddLongintField("id");
  s.AddField("name", kFtLString, 11);
  s.AddUniqueIndex("id");
  s.SetPassword("pw");
  const std::string file = Path("d.def");
  ASSERT_TRUE(s.SaveDefinition(file));
  const Bytes good = ReadFileBytes(file);
  const std::size_t ix = 112 + 1;  // indexes block after the one-letter name
  // The password length lies 19 bytes into the block. The crypt byte follows the length byte, 5
  // bytes and the 30 password slots plus 3.
  const std::size_t pwLen = ix + 10 + 9, crypt = pwLen + 1 + 5 + 30 + 3;
  // The index count follows the collating block (265 bytes here) and 128 filler bytes.
  const std::size_t count = crypt + 1 + 3 + 2 + 265 + 128;
  const std::size_t index = count + 2, segment = index + 2 + 1 + 2 + 128 + 2;
  // flag is the structure flag byte, which lies five bytes past the segment offset.
  const std::size_t segOffset = segment + 2 + 1 + 4 + 5 + 10, flag = segOffset + 5;
  const std::size_t fields = flag + 1 + 2 + 52 + 2 + 2;
  // The first field's offset follows its marker, the default block with its length byte, the empty
  // comment, a zero word and the type byte. That is why firstOffset - 1 is the type.
  const std::size_t firstOffset = fields + 4 + 1 + 10 + 1 + 4 + 1;
  const std::size_t firstSize = firstOffset + 4;

  struct Case {
    const char* what;
    std::size_t at;
    std::uint8_t value;
  } const cases[] = {
      {"block header", ix, 0x02},
      {"block version", ix + 2, 0x03},
      {"record length", ix + 4, 0xFF},
      {"password length 31", pwLen, 31},
      {"password length 255", pwLen, 255},
      {"crypt mode", crypt, 7},
      {"101 indexes", count, 101},
      {"index header", index, 0x77},
      {"index kind", index + 2, 9},
      {"no segments", index + 2 + 1 + 2 + 128, 0},
      {"segment header", segment, 0},
      {"segment type", segment + 2, 0x55},
      {"segment offset beyond the record", segOffset, 200},
      {"segment of a byte array", segment + 2, kFtByteArray},
      {"structure marker", flag + 1 + 2 + 52, 0},
      {"field offset on the delete mark", firstOffset, 2},
      {"field offset beyond the record", firstOffset + 3, 0x40},
      {"field size", firstSize, 5},
      {"field size huge", firstSize + 3, 0x7F},
      {"field type", firstOffset - 1, 77},
      {"field name empty", firstSize + 4, 0},
  };
  for (const Case& c : cases) {
    Bytes b = good;
    ASSERT_LT(c.at, b.size()) << c.what;
    b[c.at] = c.value;
    WriteFileBytes(file, b);
    // The target has its own field, index and password, so the checks show whether a failed load
    // changed any of it.
    TbtTableStruct target;
    target.AddWordField("keep");
    target.AddUniqueIndex("keep");
    target.SetPassword("mine");
    // After a damaged load the target must be exactly as before: one field KEEP, record length 6
    // (4 + 2 for the Word) and password mine.
    EXPECT_EQ(LoadIndexDescriptor(file, *target.Indexes()), kDescriptorDamaged) << c.what;
    EXPECT_EQ(target.FieldCount(), 1) << c.what;
    EXPECT_EQ(target.FieldByIndex(0)->name, "KEEP") << c.what;
    EXPECT_EQ(target.RecordLength(), 6) << c.what;
    EXPECT_EQ(target.Indexes()->Count(), 1) << c.what;
    EXPECT_EQ(target.Indexes()->RecordLength(), 6) << c.what;
    EXPECT_EQ(target.GetPassword(), "mine") << c.what;
  }
  // Cut anywhere after the header: refused, never read past the end.
  for (std::size_t cut = ix; cut < good.size(); cut += 7) {
    if (cut == flag) continue;  // a complete older form, see below
    // Only the first cut bytes are written, and every 7th length from the block start is tried.
    WriteFileBytes(file, Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)));
    std::unique_ptr<TbtTableStruct> loaded;
    EXPECT_EQ(LoadTableDefinition(file, loaded), kDescriptorDamaged) << cut;
    EXPECT_EQ(loaded, nullptr);
  }
  // Without the structure flag byte the indexes still load (older form).
  WriteFileBytes(file, Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(flag)));
  std::unique_ptr<TbtIndexes> plain;
  EXPECT_EQ(LoadIndexDescriptor(file, plain), kDescriptorLoaded);
}

TEST_F(DescriptorTest, SaveReplacesAReadOnlyDescriptor) {
  auto s = FullStructure();
  const std::string file = Path("ro.def");
  WriteFileBytes(file, Bytes(10, 'x'));
  // The target is made read-only; the save must still replace it.
  ASSERT_EQ(chmod(file.c_str(), 0444), 0);
  ASSERT_TRUE(s->SaveDefinition(file));
  std::unique_ptr<TbtTableStruct> loaded;
  EXPECT_EQ(LoadTableDefinition(file, loaded), kDescriptorLoaded);
}

TEST_F(DescriptorTest, FailedSaveKeepsTheOldFileAndReportsFalse) {
  auto s = FullStructure();
  const std::string file = Path("keep.def");
  ASSERT_TRUE(s->SaveDefinition(file));
  const Bytes old = ReadFileBytes(file);
  // The changed password makes the new contents differ, so an unchanged file proves the old bytes
  // stayed.
  s->SetPassword("changed");

  PosixFileApi real;
  FaultyFileApi faulty(real);
  // The faulty layer wraps the real one and fails the chosen calls; TearDown uninstalls it again.
  SetFiles(&faulty);
  struct Case {
    const char* what;
    FileOp op;
    std::size_t torn;
  } const cases[] = {
      {"full disk", FileOp::kWrite, 100}, {"flush", FileOp::kSync, 0}, {"rename", FileOp::kRename, 0},
      {"create", FileOp::kOpen, 0},       {"close", FileOp::kClose, 0},
  };
  for (const Case& c : cases) {
    faulty.ClearFaults();
    // Each case fails the first call of its kind with a disk-full error.
    faulty.FailNth(c.op, 1, winerr::kDiskFull, c.torn);
    EXPECT_FALSE(s->SaveDefinition(file)) << c.what;
    EXPECT_EQ(ReadFileBytes(file), old) << c.what;
    // A single entry in the folder means neither a temporary file nor a second copy remains.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator{}), 1) << c.what << ": temp left";
  }
  faulty.ClearFaults();
  SetFiles(nullptr);
  // With the faults gone, the same structure saves and its new password loads.
  ASSERT_TRUE(s->SaveDefinition(file));
  std::unique_ptr<TbtTableStruct> loaded;
  ASSERT_EQ(LoadTableDefinition(file, loaded), 0);
  EXPECT_EQ(loaded->GetPassword(), "changed");
}

// Reads the whole file as bytes with line ends kept, so CRLF can be checked.
std::string ReadText(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST_F(DescriptorTest, RecbaseDescriptionOfATable) {
  TbtTableStruct s;
  s.AddLongintField("id");
  TbtRecField* name = s.AddField("name", kFtLString, 31);
  name->comment = "line\r\nbreak";
  name->defaultValue[0] = 3;
  std::memcpy(name->defaultValue.data() + 1, "abc", 3);
  s.AddField("wide", kFtWString, 20);
  s.AddField("val", kFtExtended);
  s.AddAutoInc32Index("id");
  s.AddDuplicateIndex("name,id", 0);
  s.AddUniqueIndex("wide");
  s.AddUniqueIndex("val");
  const std::string file = Path("ravod.des");
  ASSERT_TRUE(WriteRecbaseDescription(*s.Indexes(), file));
  const std::string text = ReadText(file);

  // Each expected line must be followed by CRLF, so a missing or bare LF line end fails.
  auto has = [&](const std::string& line) { return text.find(line + "\r\n") != std::string::npos; };
  EXPECT_EQ(text.rfind("/* non-fields file definition, compatibility: Recbase, DoDirazArezire */\r\n", 0), 0u);
  // record=69 is 4 + 4 + 31 + 20 + 10 for the leading bytes, id, name, wide and val.
  EXPECT_TRUE(has("record=69 variable=n truncate=n compress=y"));
  EXPECT_TRUE(has("key=4 page=512 allocation=100 replace=y"));
  EXPECT_TRUE(has("fthreshold=20"));
  // Positions count from 1 after the 4 leading bytes: id at offset 4 is position 1, name at 8 is
  // 5, and val at 59 is 56.
  EXPECT_TRUE(has("position=1 length=4 duplicates=n\r\nmodifiable=y type=autoinc\r\nnull=n segment=n"));
  EXPECT_TRUE(has("position=5 length=32 duplicates=y\r\nmodifiable=y type=lstring\r\nalternate=y null=n segment=y"));
  EXPECT_TRUE(has("position=1 length=4 duplicates=y\r\nmodifiable=y type=integer\r\nnull=n segment=n"));
  // The index on the WString field is left out, with this note in its place.
  EXPECT_TRUE(has("/* skip index containing segment with WString field       */"));
  EXPECT_TRUE(has("position=56 length=10 duplicates=n\r\nmodifiable=y type=d7_extended\r\nnull=n segment=n"));
  EXPECT_NE(text.find("/* === IMPORTANT RECBASE WARNING ==="), std::string::npos);
  // The name segment's collating sequence is written beside the description as ravod.alt.
  EXPECT_TRUE(has("name=ravod.alt"));
  EXPECT_EQ(ReadText(Path("ravod.alt")).size(), kAcsSize);
  EXPECT_TRUE(has("[BtTable]"));
  EXPECT_TRUE(has("Field1=ID:Longint"));
  // Declared sizes drop the length prefix: LString 31 shows as [30] and WString 20 as [18].
  EXPECT_TRUE(has("Field2=NAME:LString[30]"));
  EXPECT_TRUE(has("Default2=abc"));
  // The CR LF in the comment becomes two spaces, so the entry stays on one line.
  EXPECT_TRUE(has("Comment2=line  break"));
  EXPECT_TRUE(has("Field3=WIDE:WString[18]"));
  EXPECT_TRUE(has("Index1=AutoInc32:ID"));
  EXPECT_TRUE(has("Index2=Duplicate:NAME, ID"));
  EXPECT_TRUE(has("Index3=Unique:WIDE"));
  EXPECT_TRUE(has("/* Related Recbase documentations */"));
}

// A 100-byte record keeps 512 up to 8 segments and gets 2048 from 9 to 22. It gets 1024 at 23,
// 1536 at 24, 2048 at 25 and 4096 at 55. Larger records raise the page as well.
TEST(RecbaseText, PageSizeBySegmentCount) {
  struct Case {
    std::int32_t record;
    int segments, page;
  } const cases[] = {{100, 8, 512},   {513, 1, 1024},  {100, 9, 2048},   {100, 22, 2048}, {100, 23, 1024},
                     {2000, 23, 2048}, {100, 24, 1536}, {100, 25, 2048},  {3000, 30, 3072}, {100, 54, 2048},
                     {100, 55, 4096}, {9000, 60, 4096}};
  for (const Case& c : cases) EXPECT_EQ(RecbasePageSize(c.record, c.segments), c.page) << c.record << "/" << c.segments;
}

// Field numbers are zero-padded to the width of the field count, so 12 fields give Field01. The
// single index stays Index1.
TEST(RecbaseText, FieldNumbersArePaddedByCount) {
  TbtTableStruct s;
  for (int i = 0; i < 12; ++i) s.AddLongintField(std::string("f").append(std::to_string(i)));
  s.AddUniqueIndex("f0");
  char tmpl[] = "/tmp/kv_desc_text_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string file = std::string(tmpl) + "/t.des";
  ASSERT_TRUE(WriteRecbaseDescription(*s.Indexes(), file));
  const std::string text = ReadText(file);
  EXPECT_NE(text.find("Field01=F0:Longint\r\n"), std::string::npos);
  EXPECT_NE(text.find("Field12=F11:Longint\r\n"), std::string::npos);
  EXPECT_NE(text.find("Index1=Unique:F0\r\n"), std::string::npos);
  EXPECT_EQ(text.find("name="), std::string::npos) << "no text segment, no collating file";
  // This test has no fixture, so it removes its own folder.
  fs::remove_all(tmpl);
}

}  // namespace
}  // namespace kv
