// The table interface on the application's daily table, defined here the way
// the data store defines it: 218-byte records, seven indexes, enciphered.
#include "dbengine/bttable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "dbengine/btdescriptor.h"
#include "dbengine/btindex.h"
#include "dbengine/support/filebytes.h"
#include "foundation/simplestrfunc.h"

namespace kv {
namespace {

// The same password is saved in the descriptor and given at every open of the daily table.
const char* const kPassword = "lumo.brix";

// The fields add up to 214 bytes, and the asserted record length is 218. The validate callback
// below reads `Datum` at record offset 4. Indexes are numbered in the order they are added: 0
// `Datum`, 1 `RezimVB`+`Datum`, and 2 to 6 the five double fields.
void DefineDaily(const std::string& dataFile) {
  TbtTableStruct s;
  s.AddDateField("Datum");
  for (const char* n : {"Pretoky", "Koupit", "OdberFVE", "Spotreba", "VyrobaCelk"}) s.AddDoubleField(n);
  s.AddWordField("RezimVB");
  s.AddLongintField("SazSilEl");
  s.AddLongintField("SazDistr");
  for (const char* n : {"ProdejKc", "NakupKc", "DistrKc", "UhradaKc", "NakupPlny", "CerpaniVB", "PridanoVB",
                        "NovyStavVB", "UhradaVB", "RocniVBp", "RocniVBs", "RocniVBc"})
    s.AddDoubleField(n);
  s.AddByteArrayField("Rez", 64);
  s.AddUniqueIndex("Datum", 0);
  // The key is `RezimVB`'s two bytes followed by `Datum`'s four, as the re-keying check builds it.
  s.AddUniqueIndex("RezimVB, Datum", 0);
  for (const char* n : {"Pretoky", "Koupit", "OdberFVE", "Spotreba", "VyrobaCelk"}) s.AddDuplicateIndex(n, 0);
  s.SetPassword(kPassword);
  s.SetCryptMode(2);
  ASSERT_EQ(s.RecordLength(), 218);
  ASSERT_TRUE(s.SaveDefinition(DescriptorFileName(dataFile)));
}

// These copy the raw bytes of a value to form the key strings that `FindEqual` takes for the
// single-field indexes.
std::string RawInt32(std::int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
std::string RawDouble(double v) { return std::string(reinterpret_cast<const char*>(&v), 8); }

class TableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv_bttable_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    DefineDaily(Dat());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Dat(const std::string& n = "ravod") const { return dir_ + "/" + n + ".dat"; }

  std::unique_ptr<TBtTable> Open() {
    auto t = TBtTable::CreateAndOpen(Dat(), kPassword, -1, false);
    // `EXPECT` lets the test go on and report `LastError` itself when the open fails.
    EXPECT_TRUE(t->Active()) << t->LastError();
    return t;
  }

  // `OdberFVE` is 1.0 for every day and `Spotreba` is day % 7, so keys 4 and 5 are shared by
  // several records. Fields not set stay as `ClearRecord` left them.
  static void PutDay(TBtTable& t, std::int32_t day, double pretoky, std::uint16_t rezim = 0) {
    t.ClearRecord(false);
    t.SetAsDate("Datum", day);
    t.SetAsDouble("Pretoky", pretoky);
    t.SetAsDouble("Koupit", pretoky * 2);
    t.SetAsDouble("OdberFVE", 1.0);
    t.SetAsDouble("Spotreba", day % 7);
    t.SetAsDouble("VyrobaCelk", -pretoky);
    t.SetAsWord("RezimVB", rezim);
    t.SetAsLongint("SazSilEl", 2500);
  }

  // A small table beside the daily one: an auto-increment Id and a unique
  // OdData.
  void DefineRavob() {
    TbtTableStruct s;
    s.AddLongintField("Id");
    s.AddDateField("OdData");
    s.AddDateField("DoData");
    s.AddByteArrayField("Rez", 16);
    s.AddAutoInc32Index("Id");
    s.AddUniqueIndex("OdData", 0);
    ASSERT_TRUE(s.SaveDefinition(dir_ + "/ravob.def"));
  }

  std::string dir_;
};

TEST_F(TableTest, CreateInsertFindByEveryKeyUpdateAndDelete) {
  auto t = Open();
  EXPECT_TRUE(std::filesystem::exists(Dat()));
  EXPECT_EQ(t->RecordLength(), 218);
  EXPECT_EQ(t->TableName(), "RAVOD");
  for (int d = 1; d <= 40; ++d) {
    PutDay(*t, 160000 + d, 1.25 * d, static_cast<std::uint16_t>(d % 2));
    ASSERT_EQ(t->Insert(), 0) << d;
  }
  EXPECT_EQ(t->RecordCount(), 40);

  // Every key finds the record it was built from.
  for (int key = 0; key < 7; ++key) {
    PutDay(*t, 160017, 1.25 * 17, 1);
    std::string k, found;
    t->BuildKey(t->RecordBuffer(), key, k);
    t->ClearRecord(false);
    ASSERT_EQ(t->FindEqual(k, key), 0) << key;
    t->BuildKey(t->RecordBuffer(), key, found);
    EXPECT_EQ(found, k) << key;
    // Keys 4 and 5 are shared by several days; the others name one.
    if (key != 4 && key != 5) {
      EXPECT_EQ(t->GetAsDate("Datum"), 160017) << key;
    }
    EXPECT_EQ(t->CurrentKeyNo(), key);
  }
  // Walk key 0 in order.
  int count = 0;
  std::int32_t last = 0;
  for (std::int32_t rc = t->GetFirst(0); rc == 0; rc = t->GetNext(), ++count) {
    EXPECT_GT(t->GetAsDate("Datum"), last);
    last = t->GetAsDate("Datum");
  }
  EXPECT_EQ(count, 40);

  // Re-keying update: the day moves, every index follows.
  ASSERT_EQ(t->FindEqual(RawInt32(160005), 0), 0);
  t->SetAsDate("Datum", 170000);
  t->SetAsDouble("Pretoky", 999.0);
  ASSERT_EQ(t->Update(), 0);
  EXPECT_EQ(t->FindEqual(RawInt32(160005), 0), kBtKeyNotFound);
  ASSERT_EQ(t->FindEqual(RawDouble(999.0), 2), 0);
  EXPECT_EQ(t->GetAsDate("Datum"), 170000);
  std::string k = std::string("\x01\x00", 2) + RawInt32(170000);
  EXPECT_EQ(t->FindEqual(k, 1), 0);

  ASSERT_EQ(t->Delete(), 0);
  EXPECT_EQ(t->FindEqual(RawDouble(999.0), 2), kBtKeyNotFound);
  EXPECT_EQ(t->RecordCount(), 39);
  ASSERT_TRUE(t->Close());
  EXPECT_FALSE(t->Active());

  // The reopen shows that the count of 39 was kept on disk.
  t = Open();
  EXPECT_EQ(t->RecordCount(), 39);
  ASSERT_EQ(t->DeleteAllRecords(), 0);
  EXPECT_EQ(t->RecordCount(), 0);
  EXPECT_EQ(t->GetFirst(0), kBtEndOfFile);
}

TEST_F(TableTest, StatusCodesAreRecoded) {
  // A table object that is not yet opened answers with `kBtFileNotOpen`.
  auto t = std::make_unique<TBtTable>(-1, false);
  EXPECT_EQ(t->GetFirst(0), kBtFileNotOpen);
  ASSERT_TRUE(t->OpenFile(Dat(), kPassword, false));
  PutDay(*t, 100, 1.0);
  ASSERT_EQ(t->Insert(), 0);
  PutDay(*t, 101, 2.0);
  ASSERT_EQ(t->Insert(), 0);

  struct Case {
    const char* what;
    std::function<std::int32_t()> run;
    std::int32_t want;
  };
  std::string above = RawInt32(500);
  // The cases run in order on one table. The update and delete cases first make a search fail, so
  // that they start without a current record.
  const Case cases[] = {
      {"next after the last", [&] { t->GetLast(0); return t->GetNext(); }, kBtEndOfFile},
      {"previous before the first", [&] { t->GetFirst(0); return t->GetPrev(); }, kBtEndOfFile},
      {"greater-or-equal above all", [&] { return t->FindGreaterOrEqual(above, 0); }, kBtEndOfFile},
      {"not found", [&] { return t->FindEqual(RawInt32(99), 0); }, kBtKeyNotFound},
      {"duplicate", [&] { PutDay(*t, 100, 5.0); return t->Insert(); }, kBtDuplicateKey},
      {"update without position", [&] { t->FindEqual(RawInt32(7), 0); return t->Update(); }, 8},
      {"delete without position", [&] { t->FindEqual(RawInt32(7), 0); return t->Delete(); }, 8},
      {"key number beyond the indexes", [&] { return t->GetFirst(7); }, kBtInvalidKeyNumber},
      {"record-number order", [&] { return t->GetFirst(-1); }, kBtInvalidKeyNumber},
  };
  for (const Case& c : cases) EXPECT_EQ(c.run(), c.want) << c.what;
  // A failed search leaves no current record behind it.
  EXPECT_EQ(t->GetNext(), 8);
  EXPECT_EQ(t->RecordCount(), 2);

  // A core status with no table code makes `RecodeStatus` throw, carrying the core code.
  try {
    t->RecodeStatus(kBtCoreLockFailed);
    FAIL() << "no exception";
  } catch (const EbtEngineError& e) {
    EXPECT_EQ(e.Code(), kBtCoreLockFailed);
    EXPECT_EQ(std::string(e.what()),
              "BtTable: Unhandled recode B-tree core ErrorCode 10330 = " + StatusText(kBtCoreLockFailed));
  }
  // With recoding off, the core's own not-found status comes back unchanged.
  t->SetRecodeErrors(false);
  EXPECT_EQ(t->FindEqual(RawInt32(99), 0), kBtCoreKeyNotFound);
}

TEST_F(TableTest, FindGreaterReturnsTheFoundKey) {
  auto t = Open();
  for (int d : {10, 20, 30}) {
    PutDay(*t, d, d);
    ASSERT_EQ(t->Insert(), 0);
  }
  // The key argument is in and out: each find replaces it with the key found. So 15 gives 20, then
  // greater than 20 gives 30, and greater than 30 reaches the end.
  std::string k = RawInt32(15);
  ASSERT_EQ(t->FindGreaterOrEqual(k, 0), 0);
  EXPECT_EQ(k, RawInt32(20));
  ASSERT_EQ(t->FindGreater(k, 0), 0);
  EXPECT_EQ(k, RawInt32(30));
  EXPECT_EQ(t->FindGreater(k, 0), kBtEndOfFile);
}

// The data store's delete loop: search from a day, then delete the current
// record and step on until the end; stepping goes on from a deleted record.
TEST_F(TableTest, DeleteAndStepOnFromADayToTheEnd) {
  auto t = Open();
  EXPECT_EQ(t->GetFirst(0), kBtEndOfFile);
  EXPECT_EQ(t->GetLast(2), kBtEndOfFile);
  for (int d = 1; d <= 30; ++d) {
    // `Pretoky` is day % 4, so index 2 holds values 0 to 3, each shared by several days.
    PutDay(*t, d, d % 4);  // Pretoky (key 2) shared by several days
    ASSERT_EQ(t->Insert(), 0);
  }
  std::string k = RawInt32(12);
  int deleted = 0;
  std::int32_t rc = t->FindGreaterOrEqual(k, 0);
  for (; rc == 0; rc = t->GetNext()) {
    EXPECT_EQ(t->GetAsDate("Datum"), 12 + deleted);
    ASSERT_EQ(t->Delete(), 0);
    ++deleted;
  }
  EXPECT_EQ(rc, kBtEndOfFile);
  // Days 12 to 30 are deleted, which is 19 records, leaving days 1 to 11.
  EXPECT_EQ(deleted, 19);
  EXPECT_EQ(t->RecordCount(), 11);

  // Deleting the first record in a duplicates index leaves nothing before it.
  ASSERT_EQ(t->FindEqual(RawDouble(0.0), 2), 0);
  EXPECT_EQ(t->GetAsDate("Datum"), 4);
  ASSERT_EQ(t->Delete(), 0);
  EXPECT_EQ(t->GetPrev(), kBtEndOfFile);
  ASSERT_EQ(t->GetNext(), 0);
  EXPECT_EQ(t->GetAsDate("Datum"), 8);
  // An equal key is stepped past in a duplicates index as well.
  k = RawDouble(1.0);
  ASSERT_EQ(t->FindGreater(k, 2), 0);
  // 2.0 is held by days 2, 6 and 10, all past every key equal to 1.0.
  EXPECT_EQ(k, RawDouble(2.0));

  std::vector<std::int32_t> back;
  for (rc = t->GetLast(0); rc == 0; rc = t->GetPrev()) back.push_back(t->GetAsDate("Datum"));
  EXPECT_EQ(rc, kBtEndOfFile);
  // Day 4 was deleted, so the backward walk skips from 5 to 3.
  EXPECT_EQ(back, (std::vector<std::int32_t>{11, 10, 9, 8, 7, 6, 5, 3, 2, 1}));
}

TEST_F(TableTest, ValidationSkipsRejectedRecordsAmongEqualKeys) {
  auto t = Open();
  for (int d = 1; d <= 6; ++d) {
    PutDay(*t, d, 7.0);  // all share the Pretoky key
    ASSERT_EQ(t->Insert(), 0);
  }
  // The callback gets the raw record and reads `Datum` at offset 4. It accepts only days 3 and 6
  // of the six.
  t->SetValidateEvent([](const std::uint8_t* r) {
    std::int32_t day;
    std::memcpy(&day, r + 4, 4);
    return day % 3 == 0;
  });
  ASSERT_EQ(t->FindEqual(RawDouble(7.0), 2), 0);
  EXPECT_EQ(t->GetAsDate("Datum"), 3);
  ASSERT_EQ(t->GetNext(), 0);
  EXPECT_EQ(t->GetAsDate("Datum"), 6);
  EXPECT_EQ(t->GetNext(), kBtEndOfFile);
  // On a unique index a rejected exact match has nobody to stand in for it.
  EXPECT_EQ(t->FindEqual(RawInt32(2), 0), kBtKeyNotFound);
  t->SetValidateEvent([](const std::uint8_t*) { return false; });
  EXPECT_EQ(t->FindEqual(RawDouble(7.0), 2), kBtKeyNotFound);
  EXPECT_EQ(t->GetFirst(0), kBtEndOfFile);
}

TEST_F(TableTest, ExchangeHeaderAndRecordByteForByte) {
  TbtTableStruct s;
  s.AddDateField("Datum");
  s.AddLongintField("Pocet");
  s.AddDoubleField("Cena");
  s.AddField("Pozn", kFtLString, 6);
  s.AddByteArrayField("Raw", 3);
  s.AddUniqueIndex("Datum", 0);
  ASSERT_TRUE(s.SaveDefinition(dir_ + "/xch.def"));
  auto t = TBtTable::CreateAndOpen(Dat("xch"), "", -1, false);
  ASSERT_TRUE(t->Active());

  std::int32_t width = 0;
  auto header = t->BuildExchangeHeader(width);
  // Each field's exchange width: `Datum` as 10 characters plus a 2-byte length, `Pocet` 8, `Cena`
  // 10, `Pozn` 5 plus 2, and `Raw` 3 plus 2, for 42 in all.
  EXPECT_EQ(width, 12 + 8 + 10 + 7 + 5);
  // The header is the tag, a 16-bit field count of 5, and for each field its kind, width, a zero,
  // the name length and the name padded to 50. The bytes after that begin with the record width 42
  // as a 16-bit value.
  std::string want = "BtXCH:" + std::string("\x05\x00", 2);
  auto field = [&](char kind, int w, const std::string& name) {
    want += kind;
    want += static_cast<char>(w);
    want += '\0';
    want += static_cast<char>(name.size());
    want += name + std::string(50 - name.size(), ' ');
  };
  field('A', 10, "DATUM");
  field('I', 8, "POCET");
  field('E', 10, "CENA");
  field('A', 5, "POZN");
  field('A', 3, "RAW");
  want += std::string("\x2A\x00\xAA\xAA\xAA\xAA", 6);
  EXPECT_EQ(std::string(header->Bytes().begin(), header->Bytes().end()), want);

  t->ClearRecord(false);
  t->SetAsString("Datum", "2026-12-12");
  t->SetAsLongint("Pocet", -2);
  t->SetAsDouble("Cena", 1.5);
  t->SetAsString("Pozn", "ab");
  const std::uint8_t raw[3] = {1, 2, 3};
  // `Raw` has no setter here and is copied in at offset 4+4+4+8+6 = 26: four leading bytes, then
  // `Datum`, `Pocet`, `Cena` and `Pozn`'s six bytes.
  std::memcpy(t->RecordBuffer() + 4 + 4 + 4 + 8 + 6, raw, 3);
  ASSERT_EQ(t->Insert(), 0);
  ASSERT_EQ(t->GetFirst(0), 0);
  // The `0xEE` fill shows that `WriteExchangeRecord` writes every one of its `width` bytes.
  std::vector<std::uint8_t> rec(static_cast<std::size_t>(width), 0xEE);
  EXPECT_EQ(t->WriteExchangeRecord(rec.data()), width);
  // String fields are written as a 16-bit length and then their characters padded with zeros to
  // their width. "ab" gives length 2 and three zero bytes.
  const std::string wantRec = std::string("\x0A\x00", 2) + "2026-12-12" +
                              std::string("\xFE\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8) +
                              std::string("\x00\x00\x00\x00\x00\x00\x00\xC0\xFF\x3F", 10) +
                              std::string("\x02\x00" "ab\x00\x00\x00", 7) + std::string("\x03\x00\x01\x02\x03", 5);
  EXPECT_EQ(std::string(rec.begin(), rec.end()), wantRec);
}

TEST_F(TableTest, FieldListJoinsStringPairs) {
  struct Case {
    std::vector<std::pair<const char*, std::uint8_t>> fields;
    int count;
    int pairIndex;  // -1: none
  };
  // A word field X_len directly followed by a byte array X_chars becomes one string field X. Its
  // size is the byte array's 40, and its offset is that of X_len. A lone or mismatched X_len stays
  // a plain field.
  const Case cases[] = {
      {{{"A", kFtLongint}, {"S_len", kFtWord}, {"S_chars", kFtByteArray}}, 2, 1},
      {{{"Pad", kFtByteArray}, {"A", kFtLongint}, {"S_len", kFtWord}}, 3, -1},
      {{{"S_len", kFtWord}, {"S_chars", kFtByteArray}, {"A", kFtLongint}}, 2, 0},
      {{{"A", kFtLongint}, {"S_len", kFtWord}, {"T_chars", kFtByteArray}}, 3, -1},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string name = "f" + std::to_string(n++);
    TbtTableStruct s;
    for (const auto& [fname, type] : c.fields) s.AddField(fname, type, type == kFtByteArray ? 40 : 0);
    s.AddUniqueIndex("A", 0);
    ASSERT_TRUE(s.SaveDefinition(dir_ + "/" + name + ".def"));
    auto t = TBtTable::CreateAndOpen(Dat(name), "", -1, false);
    ASSERT_TRUE(t->Active()) << name << " " << t->LastError();
    EXPECT_EQ(t->FieldCount(), c.count) << name;
    if (c.pairIndex >= 0) {
      EXPECT_EQ(t->FieldNames(c.pairIndex), "S") << name;
      EXPECT_EQ(t->FieldType(c.pairIndex), kFtLString) << name;
      EXPECT_EQ(t->FieldSize(c.pairIndex), 40) << name;
      EXPECT_EQ(t->FieldOffset(c.pairIndex), s.FieldByName("S_len")->offset) << name;
      t->SetAsString("S", "hello");
      EXPECT_EQ(t->GetAsStringByIndex(c.pairIndex), "hello") << name;
    } else {
      for (int i = 0; i < t->FieldCount(); ++i) EXPECT_NE(t->FieldType(i), kFtLString) << name;
    }
    // A field number outside the list gives type 0.
    EXPECT_EQ(t->FieldType(-1), 0);
  }
}

TEST_F(TableTest, OpenFailuresReportTheirCodes) {
  // A descriptor of a newer version.
  testsupport::PatchFileBytes(dir_ + "/ravod.def", 37, {0x03});
  auto t = TBtTable::CreateAndOpen(Dat(), kPassword, -1, false);
  EXPECT_FALSE(t->Active());
  EXPECT_EQ(t->LastError(), -3);
  EXPECT_FALSE(std::filesystem::exists(Dat()));

  // No descriptor at all.
  t = TBtTable::CreateAndOpen(Dat("none"), kPassword, -1, false);
  EXPECT_FALSE(t->Active());
  EXPECT_EQ(t->LastError(), -1);
  // The table name is still derived from the data file name, in capitals, when the descriptor is
  // missing.
  EXPECT_EQ(t->TableName(), "NONE");

  // Wrong password.
  DefineDaily(Dat("other"));
  t = TBtTable::CreateAndOpen(Dat("other"), "heslo", -1, false);
  EXPECT_FALSE(t->Active());
  EXPECT_EQ(t->LastError(), 51);

  // Indexes without fields cannot be used by a table.
  TbtIndexes bare(32);
  bare.NewIndex(kIndexUnique)->AddSegment(kFtLongint, 4, 4);
  ASSERT_TRUE(SaveIndexDescriptor(dir_ + "/bare.def", bare));
  // A descriptor saved with an index segment but no fields makes the open throw instead of
  // returning an inactive table.
  EXPECT_THROW(TBtTable::CreateAndOpen(Dat("bare"), "", -1, false), EbtEngineError);

  EXPECT_THROW(TBtTable(-1, true), EbtEngineError);
}

TEST_F(TableTest, EveryTableIsListedWhileItExists) {
  const std::size_t before = RegisteredBtTables().size();
  std::int32_t firstId = 0;
  {
    // Each table gets the next id and is listed in `RegisteredBtTables` until it is destroyed.
    TBtTable a, b;
    firstId = a.TableId();
    EXPECT_EQ(b.TableId(), firstId + 1);
    EXPECT_EQ(RegisteredBtTables().size(), before + 2);
  }
  EXPECT_EQ(RegisteredBtTables().size(), before);
  bool encrypted = false;
  std::string password = "x";
  // `ReadTableDefInfo` takes the crypt flag and password from the descriptor. For a missing
  // descriptor it clears the password.
  ReadTableDefInfo(Dat(), encrypted, password);
  EXPECT_TRUE(encrypted);
  EXPECT_EQ(password, kPassword);
  ReadTableDefInfo(Dat("missing"), encrypted, password);
  EXPECT_EQ(password, "");
}

TEST_F(TableTest, CrashMarkAtOpenRebuildsAndKeepsEveryRecord) {
  auto t = Open();
  for (int d = 1; d <= 120; ++d) {
    PutDay(*t, 150000 + d, 0.5 * d, static_cast<std::uint16_t>(d % 3));
    ASSERT_EQ(t->Insert(), 0);
  }
  // Days 10, 20, … 120 are deleted, which is 12 of the 120, leaving 108.
  for (int d = 10; d <= 120; d += 10) {
    ASSERT_EQ(t->FindEqual(RawInt32(150000 + d), 0), 0);
    ASSERT_EQ(t->Delete(), 0);
  }
  ASSERT_TRUE(t->Close());
  t.reset();
  // As a crash leaves it: the in-use mark set.
  testsupport::PatchFileBytes(Dat(), 20, {1});
  t = std::make_unique<TBtTable>();
  int steps = 0;
  t->SetProgressEvent([&](std::int32_t, std::int32_t, int, std::int32_t, std::int32_t, std::int32_t) { ++steps; });
  ASSERT_TRUE(t->OpenFile(Dat(), kPassword, false)) << t->LastError();
  // The rebuild calls the progress event at least once per record kept. It also clears the mark
  // again, which the check on the data file's byte 20 confirms.
  EXPECT_GE(steps, 108);  // the rebuild reported its way through the records
  EXPECT_EQ(t->RecordCount(), 108);
  const auto dat = testsupport::ReadFileBytes(Dat());
  ASSERT_GT(dat.size(), 20u);
  EXPECT_EQ(dat[20], 0);
  for (int d = 1; d <= 120; ++d) {
    const bool kept = d % 10 != 0;
    for (int key = 0; key < 7; ++key) {
      PutDay(*t, 150000 + d, 0.5 * d, static_cast<std::uint16_t>(d % 3));  // a search overwrites it
      std::string k;
      t->BuildKey(t->RecordBuffer(), key, k);
      const std::int32_t rc = t->FindEqual(k, key);
      // Key 4, `OdberFVE`, is 1.0 for every day, so it always finds a record, even for a deleted
      // day. Key 5 is shared as well and is not checked.
      if (key == 4) {
        EXPECT_EQ(rc, 0);  // shared by every day
      } else if (key != 5) {
        EXPECT_EQ(rc, kept ? 0 : kBtKeyNotFound) << d << " key " << key;
      }
      if (rc == 0 && key != 4 && key != 5) {
        EXPECT_EQ(t->GetAsDate("Datum"), 150000 + d) << "key " << key;
      }
    }
  }
}

// A password without crypt mode 2 leaves the records plain; the repair at
// open must not encipher them behind the engine's back.
TEST_F(TableTest, RepairAtOpenKeepsPlainRecordsOfATableWithAPassword) {
  TbtTableStruct s;
  s.AddDateField("Datum");
  s.AddDoubleField("Pretoky");
  s.AddByteArrayField("Rez", 16);
  s.AddUniqueIndex("Datum", 0);
  s.SetPassword("heslo");
  s.SetCryptMode(0);
  ASSERT_TRUE(s.SaveDefinition(dir_ + "/plain.def"));
  {
    auto t = TBtTable::CreateAndOpen(Dat("plain"), "heslo", -1, false);
    ASSERT_TRUE(t->Active()) << t->LastError();
    for (int d = 1; d <= 5; ++d) {
      t->ClearRecord(false);
      t->SetAsDate("Datum", d);
      t->SetAsDouble("Pretoky", 1.5 * d);
      ASSERT_EQ(t->Insert(), 0);
    }
  }
  testsupport::PatchFileBytes(Dat("plain"), 20, {1});
  // Both the repairing open and the ordinary open after it must read back the same plain values.
  for (int pass = 0; pass < 2; ++pass) {  // the repairing open, then a plain one
    auto t = TBtTable::CreateAndOpen(Dat("plain"), "heslo", -1, false);
    ASSERT_TRUE(t->Active()) << t->LastError();
    int d = 0;
    for (std::int32_t rc = t->GetFirst(0); rc == 0; rc = t->GetNext()) {
      ++d;
      EXPECT_EQ(t->GetAsDate("Datum"), d) << pass;
      EXPECT_EQ(t->GetAsDouble("Pretoky"), 1.5 * d) << pass;
    }
    EXPECT_EQ(d, 5) << pass;
  }
}

// After an insert or a re-keying update the record written is current, and
// stepping goes on from its key, also when it became the first or the only
// key of the index.
TEST_F(TableTest, StepsAfterAWriteStartFromTheRecordWritten) {
  ASSERT_NO_FATAL_FAILURE(DefineRavob());
  auto t = TBtTable::CreateAndOpen(Dat("ravob"), "", -1, false);
  ASSERT_TRUE(t->Active());
  // The Id field is left cleared, and the records get Ids 1, 2 and 3 in the order 100, 50, 300 are
  // inserted.
  auto insert = [&](std::int32_t od) {
    t->ClearRecord(false);
    t->SetAsDate("OdData", od);
    return t->Insert();
  };
  auto at = [&](std::int32_t rc) { return std::make_pair(rc, rc == 0 ? t->GetAsDate("OdData") : 0); };
  using P = std::pair<std::int32_t, std::int32_t>;

  ASSERT_EQ(insert(100), 0);  // the only key of both indexes, on key 0
  EXPECT_EQ(at(t->GetNext()), P(kBtEndOfFile, 0));
  EXPECT_EQ(at(t->GetPrev()), P(kBtEndOfFile, 0));

  ASSERT_EQ(t->GetLast(1), 0);
  // The insert makes the new record current on key 1, the key last used, so stepping goes from 50.
  ASSERT_EQ(insert(50), 0);  // a new first key on key 1
  EXPECT_EQ(at(t->GetPrev()), P(kBtEndOfFile, 0));
  EXPECT_EQ(at(t->GetNext()), P(0, 100));
  ASSERT_EQ(insert(300), 0);
  EXPECT_EQ(at(t->GetPrev()), P(0, 100));

  ASSERT_EQ(t->FindEqual(RawInt32(300), 1), 0);
  t->SetAsDate("OdData", 10);  // moves from the last place to the first
  ASSERT_EQ(t->Update(), 0);
  EXPECT_EQ(at(t->GetPrev()), P(kBtEndOfFile, 0));
  EXPECT_EQ(at(t->GetNext()), P(0, 50));
  ASSERT_EQ(t->FindEqual(RawInt32(10), 1), 0);
  t->SetAsDate("OdData", 400);  // and back to the last
  ASSERT_EQ(t->Update(), 0);
  EXPECT_EQ(at(t->GetNext()), P(kBtEndOfFile, 0));
  EXPECT_EQ(at(t->GetPrev()), P(0, 100));

  // A refused update keeps the position where it was.
  ASSERT_EQ(t->FindEqual(RawInt32(1), 0), 0);  // Id 1: the record at 100
  t->SetAsLongint("Id", -5);   // a new first Id, looked up first
  t->SetAsDate("OdData", 50);  // the OdData of another record
  ASSERT_EQ(t->Update(), kBtDuplicateKey);
  EXPECT_EQ(at(t->GetNext()), P(0, 50));
}

TEST_F(TableTest, LocksAreReleasedWhenAWriteRaises) {
  ASSERT_NO_FATAL_FAILURE(DefineRavob());
  auto a = TBtTable::CreateAndOpen(Dat("ravob"), "", -1, false);
  auto b = TBtTable::CreateAndOpen(Dat("ravob"), "", -1, false);
  ASSERT_TRUE(a->Active());
  ASSERT_TRUE(b->Active());
  a->ClearRecord(false);
  // The next number the counter would hand out no longer fits, so the following insert throws
  // partway through.
  a->SetAsLongint("Id", -1);  // the counter's last value
  a->SetAsDate("OdData", 10);
  ASSERT_EQ(a->Insert(), 0);
  // The next number does not fit the counter: the insert raises mid-way.
  a->ClearRecord(false);
  a->SetAsDate("OdData", 20);
  EXPECT_ANY_THROW(a->Insert());
  // Another station can write at once: nothing is left locked.
  b->ClearRecord(false);
  b->SetAsLongint("Id", 5);
  b->SetAsDate("OdData", 30);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(b->Insert(), 0);
  // A lock left behind by the failed insert would hold up b's insert. The one-second bound shows
  // that none was left.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(b->RecordCount(), 2);
  EXPECT_EQ(a->RecordCount(), 2);
}

TEST_F(TableTest, DeleteAllWhileAnotherStationHasTheTableOpen) {
  auto a = Open();
  auto b = Open();
  for (int d = 1; d <= 30; ++d) {
    PutDay(*a, d, d);
    ASSERT_EQ(a->Insert(), 0);
  }
  // Not exclusive: the records go one by one, every key with them.
  ASSERT_EQ(a->DeleteAllRecords(), 0);
  EXPECT_EQ(a->RecordCount(), 0);
  EXPECT_EQ(b->RecordCount(), 0);
  for (int key = 0; key < 7; ++key) EXPECT_EQ(b->GetFirst(key), kBtEndOfFile) << key;
  PutDay(*b, 5, 5);
  EXPECT_EQ(b->Insert(), 0);
  EXPECT_EQ(a->FindEqual(RawInt32(5), 0), 0);
}

TEST_F(TableTest, AHeldLockPublishesTheWritesAtItsReleaseAndKeepsOthersOut) {
  auto a = Open();
  auto b = Open();
  ASSERT_TRUE(a->HoldFileBlock());
  for (int d = 1; d <= 20; ++d) {
    PutDay(*a, d, d);
    ASSERT_EQ(a->Insert(), 0);
  }
  // Another station cannot write while the lock is held.
  PutDay(*b, 100, 1);
  std::int32_t status = 0;
  try {
    status = b->Insert();
  } catch (const EbtEngineError& e) {
    status = e.Code() != 0 ? e.Code() : -1;
  }
  EXPECT_NE(status, 0);
  ASSERT_TRUE(a->ReleaseFileBlock());
  EXPECT_EQ(b->RecordCount(), 20);
  EXPECT_EQ(b->FindEqual(RawInt32(20), 0), 0);
  PutDay(*b, 100, 1);
  EXPECT_EQ(b->Insert(), 0);

  // Emptying the table under a held lock keeps the lock for the writes after it.
  ASSERT_TRUE(a->HoldFileBlock());
  ASSERT_EQ(a->DeleteAllRecords(), 0);
  PutDay(*a, 7, 7);
  ASSERT_EQ(a->Insert(), 0);
  ASSERT_TRUE(a->Close());
  EXPECT_EQ(b->RecordCount(), 1);
  EXPECT_EQ(b->FindEqual(RawInt32(7), 0), 0);
}

TEST_F(TableTest, AWriteRefusedAtItsRecordLockKeepsTheHeldLock) {
  auto a = Open();
  auto b = Open();
  for (int d = 1; d <= 3; ++d) {
    PutDay(*a, d, d);
    ASSERT_EQ(a->Insert(), 0);
  }
  // Another station holds the delete mark of record 1 (day 1) locked.
  const std::int64_t recLen = static_cast<std::int64_t>(std::filesystem::file_size(Dat())) / 4;
  const int fd = ::open(Dat().c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = recLen;
  fl.l_len = 4;
  // An OFD lock belongs to this open file description, so it is not merged with the locks the same
  // process takes through its other descriptors.
  ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &fl), 0);

  ASSERT_TRUE(a->HoldFileBlock());
  ASSERT_EQ(a->FindEqual(RawInt32(1), 0), 0);
  a->SetAsDouble("Pretoky", 99.0);
  std::int32_t status = 0;
  try {
    status = a->Update();
  } catch (const EbtEngineError& e) {
    status = e.Code() != 0 ? e.Code() : -1;
  }
  // The update must fail on the locked record, either through its status or through an exception.
  EXPECT_NE(status, 0);
  // The lock is still held: the other station cannot write.
  PutDay(*b, 100, 1);
  try {
    status = b->Insert();
  } catch (const EbtEngineError& e) {
    status = e.Code() != 0 ? e.Code() : -1;
  }
  EXPECT_NE(status, 0);
  ::close(fd);
  ASSERT_TRUE(a->ReleaseFileBlock());
  // The refused update added no record, and once the lock is released b reads all three.
  EXPECT_EQ(b->RecordCount(), 3);
}

}  // namespace
}  // namespace kv
