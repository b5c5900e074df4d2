// Records that a damaged index hides: a page whose item count was lowered, an
// older copy of a page (a write that never landed), keys removed from or
// added to an index behind the records' back. A table of days (seven
// indexes, the first unique by date) is built, closed, damaged on the disk
// and opened again.
//
// What must hold: the damage is found (at the open, or as damage 10010 where
// it is met, never as "not found"), it is repaired, and then every record is
// back by lookup and by scan with its bytes; a unique index refuses a second
// record with a key the damage hid; the check of the indexes against the
// records names exactly the items that are missing or extra.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dbengine/btbase.h"
#include "dbengine/btf_engine.h"
#include "dbengine/btverify.h"
#include "dbengine/support/dailytable.h"
#include "dbengine/support/filebytes.h"
#include "dbengine/support/passthroughfiles.h"
#include "platform/posixfile.h"

namespace kv {
namespace {

using testsupport::DailyIndexes;
using testsupport::DailyLoader;
using testsupport::Day;
using testsupport::DayRecord;
using testsupport::DatumOf;
using testsupport::FileBytes;
using testsupport::kDayKeys;
using testsupport::kDayLen;
using testsupport::kDayPassword;
using testsupport::RawDate;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

std::int32_t Get32(const FileBytes& b, std::size_t at) {
  std::int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
int Count(const FileBytes& b, std::size_t at) { return b[at] | b[at + 1] << 8; }
void SetCount(FileBytes& b, std::size_t at, int n) {
  b[at] = static_cast<std::uint8_t>(n);
  b[at + 1] = static_cast<std::uint8_t>(n >> 8);
}

// Where index k's pages lie in an index file, read from its headers.
struct IndexGeometry {
  std::vector<std::size_t> base, area;
  std::size_t slot = 0;
  explicit IndexGeometry(const FileBytes& ix) {
    for (int k = 0; k < kDayKeys; ++k) {
      base.push_back(slot);
      area.push_back(static_cast<std::size_t>(Get32(ix, slot + 12)));
      slot += area.back();
    }
  }
  std::size_t Page(int k, std::int32_t page) const { return static_cast<std::size_t>(page) * slot + base[k - 1]; }
  std::size_t ItemSize(int k) const { return (area[k - 1] - 6) / 62; }
  std::int32_t Root(const FileBytes& ix, int k) const { return Get32(ix, base[k - 1] + 16); }
};

// The leaves of index k in key order, each with its record numbers.
struct Leaf {
  std::int32_t page = 0;
  std::vector<std::int32_t> refs;
};
void CollectLeaves(const FileBytes& ix, const IndexGeometry& g, int k, std::int32_t page, std::vector<Leaf>& out) {
  const std::size_t at = g.Page(k, page);
  const int n = Count(ix, at);
  auto item = [&](int i) { return at + 6 + static_cast<std::size_t>(i) * g.ItemSize(k); };
  if (Get32(ix, at + 2) == 0) {
    Leaf leaf{page, {}};
    for (int i = 0; i < n; ++i) leaf.refs.push_back(Get32(ix, item(i)));
    out.push_back(leaf);
    return;
  }
  CollectLeaves(ix, g, k, Get32(ix, at + 2), out);
  for (int i = 0; i < n; ++i) CollectLeaves(ix, g, k, Get32(ix, item(i) + 4), out);
}
std::vector<Leaf> Leaves(const FileBytes& ix, int k) {
  const IndexGeometry g(ix);
  std::vector<Leaf> out;
  CollectLeaves(ix, g, k, g.Root(ix, k), out);
  return out;
}

class HiddenRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    // Crash safety is not what is tried here: no syncs, so building is quick.
    SetFiles(&noSync_);
    char tmpl[] = "/tmp/kv_hidden_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    savedWhole_ = TBTreeEngine::VerifyAtOpenRecords;
    savedPages_ = TBTreeEngine::CheckPagesAtOpenRecords;
    savedInSession_ = TBTreeEngine::VerifyInSession;
    days_.clear();
    refs_.clear();
  }
  void TearDown() override {
    engine_.reset();
    TBTreeEngine::VerifyAtOpenRecords = savedWhole_;
    TBTreeEngine::CheckPagesAtOpenRecords = savedPages_;
    TBTreeEngine::VerifyInSession = savedInSession_;
    SetFiles(nullptr);
    std::filesystem::remove_all(dir_);
  }

  std::string Name() const { return dir_ + "/ravod.dat"; }
  std::string Ix() const { return dir_ + "/ravod.ix"; }

  TBTreeEngine& Open() {
    engine_.reset();
    engine_ = std::make_unique<TBTreeEngine>();
    engine_->SetLoader(&loader_);
    EXPECT_TRUE(engine_->Open(Name(), false, kDayPassword, false)) << engine_->LastError();
    return *engine_;
  }
  void Close() { engine_.reset(); }

  static std::int32_t Datum(int i) { return 150000 + 3 * i; }

  // Which check a writing open of these small tables runs; with none, the
  // session runs none either, so damage shows where a call meets it.
  enum class AtOpen { kNone, kWhole, kPages };
  static void CheckAtOpen(AtOpen c) {
    TBTreeEngine::VerifyAtOpenRecords = c == AtOpen::kWhole ? 1000 : 0;
    TBTreeEngine::CheckPagesAtOpenRecords = c == AtOpen::kPages ? 1000 : 0;
    TBTreeEngine::VerifyInSession = c != AtOpen::kNone;
  }

  // A day with energies that differ per record, so the five indexes with
  // duplicates spread their keys too.
  std::vector<std::uint8_t> MakeDay(std::int32_t datum, const std::string& note) {
    Day d;
    d.datum = datum;
    for (int e = 0; e < 5; ++e) d.energy[e] = static_cast<double>((datum * (e + 7)) % 97) / 4.0;
    d.rezim = static_cast<std::uint16_t>(datum % 3);
    d.note = note;
    return DayRecord(d);
  }

  void Insert(std::int32_t datum, const std::string& note = "den") {
    auto r = MakeDay(datum, note);
    ASSERT_EQ(engine_->InsertRecord(r.data()), 0) << datum;
    days_[datum] = FileBytes(r.begin(), r.begin() + kDayLen);
    refs_[engine_->CurrentRef()] = datum;
  }

  // `records` days in date order, then closed.
  void Build(int records) {
    Open();
    for (int i = 0; i < records; ++i) Insert(Datum(i), "den " + std::to_string(i));
    Close();
  }

  // Every day is found by every index with its bytes, each index scans all
  // of them in order, and the table counts them.
  void ExpectEveryRecord() {
    TBTreeEngine& e = *engine_;
    std::vector<std::uint8_t> buf(kDayLen + 4);
    const auto keys = DailyIndexes();
    EXPECT_EQ(e.UsedRecCount(), static_cast<std::int32_t>(days_.size()));
    for (int k = 1; k <= kDayKeys; ++k) {
      int found = 0;
      for (const auto& [datum, bytes] : days_) {
        std::string raw;
        keys->BuildKeyByKeyNr(k, bytes.data(), raw);
        if (e.FindEqual(buf.data(), raw, k) != 0) continue;
        if (k == 1) {
          EXPECT_TRUE(std::equal(bytes.begin() + 4, bytes.end(), buf.begin() + 4)) << datum;
          ++found;
        } else {
          found += keys->BuildKeyTextByKeyNr(k, buf.data()) == keys->BuildKeyTextByKeyNr(k, bytes.data());
        }
      }
      EXPECT_EQ(found, static_cast<int>(days_.size())) << "lookups by index " << k;
      std::set<std::int32_t> scanned;
      for (std::int32_t rc = e.GetFirst(buf.data(), k); rc == 0; rc = e.GetNext(buf.data()))
        scanned.insert(DatumOf(buf.data()));
      EXPECT_EQ(scanned.size(), days_.size()) << "scan of index " << k;
    }
  }

  // The index file with leaf `leaf` of index k given `count` items.
  void LowerCount(int k, std::int32_t leaf, int count) {
    FileBytes ix = ReadFileBytes(Ix());
    SetCount(ix, IndexGeometry(ix).Page(k, leaf), count);
    WriteFileBytes(Ix(), ix);
  }

  // A non-root leaf of index k with at least `least` items.
  static Leaf FullLeaf(const FileBytes& ix, int k, int least) {
    for (const Leaf& l : Leaves(ix, k))
      if (static_cast<int>(l.refs.size()) >= least) return l;
    ADD_FAILURE() << "no leaf of index " << k << " with " << least << " items";
    return {};
  }

  // Writes the index file `clean` with one record of index 1 hidden, and
  // returns that record's date. kKeyByte: the last key byte of an item in
  // the middle of a full leaf raised by one, so that the item stays in order
  // between its neighbours (no page check sees it); kCount: a full leaf's
  // item count lowered to 31, the least a page may hold.
  enum class Damage { kKeyByte, kCount };
  std::int32_t HideOneRecord(Damage damage, FileBytes ix) {
    const IndexGeometry g(ix);
    const std::size_t itemSize = g.ItemSize(1);
    const Leaf leaf = FullLeaf(ix, 1, 62);
    const std::size_t at = g.Page(1, leaf.page);
    std::int32_t hidden = 0;
    if (damage == Damage::kCount) {
      SetCount(ix, at, 31);
      hidden = refs_.at(leaf.refs.back());
    } else {
      const int i = 30;
      auto keyAt = [&](int j) { return at + 6 + static_cast<std::size_t>(j) * itemSize + 9; };
      auto keyOf = [&](int j) {
        const std::size_t k = keyAt(j);
        return std::string(ix.begin() + static_cast<std::ptrdiff_t>(k),
                           ix.begin() + static_cast<std::ptrdiff_t>(k + ix[k - 1]));
      };
      const std::size_t last = keyAt(i) + ix[keyAt(i) - 1] - 1;
      EXPECT_LT(ix[last], 0xFE);
      ++ix[last];
      EXPECT_LT(keyOf(i - 1), keyOf(i));
      EXPECT_LT(keyOf(i), keyOf(i + 1));
      hidden = refs_.at(leaf.refs[static_cast<std::size_t>(i)]);
    }
    WriteFileBytes(Ix(), ix);
    return hidden;
  }

  std::unique_ptr<TBTreeEngine> engine_;
  std::map<std::int32_t, FileBytes> days_;   // datum -> record bytes
  std::map<std::int32_t, std::int32_t> refs_;  // record number -> datum
  std::string dir_;
  std::int32_t savedWhole_ = 0, savedPages_ = 0;
  bool savedInSession_ = true;
  DailyLoader loader_;
  struct NoSyncFiles : testsupport::PassThroughFileApi {
    using PassThroughFileApi::PassThroughFileApi;
    uint32_t Sync(int) override { return 0; }
    uint32_t SyncFolder(const std::string&) override { return 0; }
  };
  PosixFileApi real_;
  NoSyncFiles noSync_{real_};
};

// The table: 200 records, one leaf of the date index lowered.
TEST_F(HiddenRecords, LoweredItemCountIsFoundAndRepairedWithNoRecordLost) {
  struct Case {
    const char* what;
    int newCount;  // items the damaged leaf is left with (0: full count - 10)
    AtOpen check;
  };
  const Case cases[] = {
      {"62 to 2, found by the whole check at the open", 2, AtOpen::kWhole},
      {"62 to 2, found where a lookup meets it", 2, AtOpen::kNone},
      {"lowered by 10, still above the minimum, found by the whole check", 0, AtOpen::kWhole},
      {"lowered by 10, still above the minimum, found by the page check", 0, AtOpen::kPages},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    Build(200);
    const Leaf leaf = FullLeaf(ReadFileBytes(Ix()), 1, 62);
    const int count = c.newCount ? c.newCount : static_cast<int>(leaf.refs.size()) - 10;
    LowerCount(1, leaf.page, count);
    CheckAtOpen(c.check);

    TBTreeEngine& e = Open();
    std::vector<std::uint8_t> buf(kDayLen + 4);
    if (c.check == AtOpen::kNone) {
      // A key the lowered count hid is damage (raised, as the engine raises
      // damage met by a read), not a record that is not there.
      const std::int32_t hidden = refs_.at(leaf.refs.back());
      std::int32_t rc = 0;
      try {
        rc = e.FindEqual(buf.data(), RawDate(hidden), 1);
      } catch (const EbtEngineError& x) {
        rc = x.Code();
      }
      EXPECT_EQ(rc, kBtCoreIndexCorrupt);
      Close();
      Open();
    }
    ExpectEveryRecord();
    FileBlockCheck check;
    ASSERT_EQ(engine_->VerifyIndexes(check), 0);
    EXPECT_TRUE(check.Whole()) << check.dataFault;
  }
}

// A write of a leaf that never reached the disk: the older copy lacks the
// keys added since, though every count and separator still looks right.
TEST_F(HiddenRecords, StalePageIsFoundAtTheOpenAndRepaired) {
  Build(200);
  const FileBytes before = ReadFileBytes(Ix());
  // Ten new days between the first and last key of one leaf with room.
  Leaf leaf;
  for (const Leaf& l : Leaves(before, 1))
    if (l.refs.size() <= 50) leaf = l;
  ASSERT_NE(leaf.page, 0);
  const std::int32_t from = refs_.at(leaf.refs.front());
  Open();
  for (int i = 0; i < 10; ++i) Insert(from + 3 * i + 1, "pozdni");
  Close();
  FileBytes ix = ReadFileBytes(Ix());
  const IndexGeometry g(ix);
  const std::size_t at = g.Page(1, leaf.page);
  ASSERT_EQ(Count(ix, at), static_cast<int>(leaf.refs.size()) + 10) << "the new days went into that leaf";
  std::copy(before.begin() + static_cast<std::ptrdiff_t>(at),
            before.begin() + static_cast<std::ptrdiff_t>(at + g.area[0]), ix.begin() + static_cast<std::ptrdiff_t>(at));
  // Each check repairs it (a reindex, so the records keep their numbers and
  // the stale index fits the data file again for the next one).
  for (AtOpen check : {AtOpen::kWhole, AtOpen::kPages}) {
    WriteFileBytes(Ix(), ix);
    CheckAtOpen(check);
    Open();
    ExpectEveryRecord();
    Close();
  }
}

// A unique index must not take a second record under a key that a damaged
// page hid: found at the open, or where the insert meets the page; either
// way repaired, the insert refused as a duplicate, and no record lost.
TEST_F(HiddenRecords, HiddenKeyIsNeverAcceptedTwiceInAUniqueIndex) {
  struct Case {
    const char* what;
    int records;
    bool rootLeaf;    // the table fits in one page, which is lowered
    int newCount;
    AtOpen check;
    bool byUpdate;    // another record changed to the hidden key, not a new one
  };
  const Case cases[] = {
      {"a leaf lowered to 2, met by the insert", 200, false, 2, AtOpen::kNone, false},
      {"a leaf lowered by 10, found at the open", 200, false, 0, AtOpen::kWhole, false},
      {"the only page lowered from 40 to 20, met by the insert", 40, true, 20, AtOpen::kNone, false},
      {"a leaf lowered to 2, met by an update", 200, false, 2, AtOpen::kNone, true},
      {"the only page lowered from 40 to 20, met by an update", 40, true, 20, AtOpen::kNone, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    Build(c.records);
    const FileBytes ix = ReadFileBytes(Ix());
    Leaf leaf;
    if (c.rootLeaf) {
      const auto all = Leaves(ix, 1);
      ASSERT_EQ(all.size(), 1u);
      leaf = all.front();
    } else {
      leaf = FullLeaf(ix, 1, 50);
    }
    const int count = c.newCount ? c.newCount : static_cast<int>(leaf.refs.size()) - 10;
    LowerCount(1, leaf.page, count);
    CheckAtOpen(c.check);

    TBTreeEngine& e = Open();
    const std::int32_t hidden = refs_.at(leaf.refs.back());
    if (c.byUpdate) {
      // A record the damage left visible takes the hidden record's date:
      // refused, as a duplicate or as the damage it met (repaired at the reopen).
      std::vector<std::uint8_t> buf(kDayLen + 4);
      ASSERT_EQ(e.GetByRef(leaf.refs.front(), buf.data(), 0, 0), 0);
      std::memcpy(buf.data() + 4, &hidden, 4);
      std::int32_t rc = 0;
      try {
        rc = e.UpdateCurrent(buf.data());
      } catch (const EbtEngineError& x) {
        rc = x.Code();
      }
      EXPECT_TRUE(rc == kBtCoreDuplicateKey || rc == kBtCoreIndexCorrupt) << rc;
    } else {
      auto twin = MakeDay(hidden, "dvojce");
      EXPECT_EQ(e.InsertRecord(twin.data()), kBtCoreDuplicateKey);
    }
    Close();
    Open();
    ExpectEveryRecord();
    std::vector<std::uint8_t> buf(kDayLen + 4);
    ASSERT_EQ(engine_->FindEqual(buf.data(), RawDate(hidden), 1), 0);
    EXPECT_TRUE(std::equal(days_[hidden].begin() + 4, days_[hidden].end(), buf.begin() + 4));
  }
}

// Items taken out of and put into the indexes behind the records' back, in
// pages not yet written: the check names each one, and nothing else.
TEST_F(HiddenRecords, CheckFindsEveryMissingAndExtraKey) {
  Build(300);
  TBTreeEngine& e = Open();
  FileBlockCheck check;
  ASSERT_EQ(e.VerifyIndexes(check), 0);
  ASSERT_TRUE(check.Whole()) << check.dataFault;
  EXPECT_EQ(check.recordsInUse, 300);

  const auto keys = DailyIndexes();
  std::vector<std::set<IndexItem>> missing(kDayKeys), extra(kDayKeys);
  auto keyOf = [&](std::int32_t ref, int k) { return keys->BuildKeyTextByKeyNr(k, days_.at(refs_.at(ref)).data()); };
  // Every index loses one item, and a few lose more.
  for (int k = 1; k <= kDayKeys; ++k) {
    for (std::int32_t ref : {7 * k, 150 + k, k == 3 ? 299 : 0}) {
      if (ref == 0) continue;
      e.DeleteKey(k, ref, keyOf(ref, k));
      ASSERT_TRUE(e.LastCallOK()) << k << " " << ref;
      missing[k - 1].insert({keyOf(ref, k), ref});
    }
  }
  // Extra items: a record under a key no record has, a record number beyond
  // the file, a record under another record's key.
  auto addExtra = [&](int k, std::int32_t ref, const std::string& key) {
    e.AddKey(k, ref, key);
    ASSERT_TRUE(e.LastCallOK()) << k << " " << ref;
    extra[k - 1].insert({key, ref});
  };
  addExtra(2, 40, keys->BuildKeyTextByKeyNr(2, MakeDay(149999, "x").data()));
  addExtra(4, 5000, keyOf(12, 4));
  addExtra(6, 90, keyOf(91, 6));

  ASSERT_EQ(e.VerifyIndexes(check), 0);
  EXPECT_TRUE(check.DataWhole()) << check.dataFault;
  for (int k = 1; k <= kDayKeys; ++k) {
    const IndexCheck& c = check.indexes[static_cast<std::size_t>(k - 1)];
    EXPECT_EQ(c.treeFault, "") << "index " << k;
    EXPECT_EQ(std::set<IndexItem>(c.missing.begin(), c.missing.end()), missing[k - 1]) << "index " << k;
    EXPECT_EQ(std::set<IndexItem>(c.extra.begin(), c.extra.end()), extra[k - 1]) << "index " << k;
  }

  // Every key count still disagrees with the records: even a table above
  // the lines of both checks is reindexed at the next open.
  Close();
  CheckAtOpen(AtOpen::kNone);
  Open();
  ExpectEveryRecord();
  ASSERT_EQ(engine_->VerifyIndexes(check), 0);
  EXPECT_TRUE(check.Whole());
}

// Tables too large for the whole check at the open: damage that no page
// check sees (a key byte changed so that the item stays in order) and damage
// that the open's page check sees only up to its line (a leaf's count
// lowered to the least a page may hold) must not let a hidden record pass as
// absent to a writer, and are repaired within the session whatever it does.
TEST_F(HiddenRecords, LargeTableIsCheckedWholeBeforeAnAbsentKeyCounts) {
  enum class First { kInsert, kUpdate, kLookup, kScan, kRange, kNothing };
  struct Case {
    const char* what;
    First first;
  };
  const Case cases[] = {
      {"a new record under the hidden key", First::kInsert},
      {"another record changed to the hidden key", First::kUpdate},
      {"a lookup of the hidden key", First::kLookup},
      {"a scan of the index", First::kScan},
      {"a range read from the hidden key on", First::kRange},
      {"no use at all before the close", First::kNothing},
  };
  for (int records : {3000, 10000}) {
    // Built once per size; each case starts from a copy.
    TearDown();
    SetUp();
    Build(records);
    const FileBytes cleanDat = ReadFileBytes(Name()), cleanIx = ReadFileBytes(Ix());
    for (Damage damage : {Damage::kKeyByte, Damage::kCount}) {
      for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(records) + (damage == Damage::kKeyByte ? " records, key byte: " : " records, count: ") +
                     c.what);
        WriteFileBytes(Name(), cleanDat);
        const std::int32_t hidden = HideOneRecord(damage, cleanIx);

        TBTreeEngine& e = Open();
        std::vector<std::uint8_t> buf(kDayLen + 4);
        // Asked of whichever engine is open now (the check below reopens).
        auto expectHiddenFound = [&] {
          ASSERT_EQ(engine_->FindEqual(buf.data(), RawDate(hidden), 1), 0);
          EXPECT_TRUE(std::equal(days_[hidden].begin() + 4, days_[hidden].end(), buf.begin() + 4));
        };
        switch (c.first) {
          case First::kInsert: {
            auto twin = MakeDay(hidden, "dvojce");
            EXPECT_EQ(e.InsertRecord(twin.data()), kBtCoreDuplicateKey);
            break;
          }
          case First::kUpdate: {
            ASSERT_EQ(e.FindEqual(buf.data(), RawDate(Datum(records - 1)), 1), 0);
            std::memcpy(buf.data() + 4, &hidden, 4);
            EXPECT_EQ(e.UpdateCurrent(buf.data()), kBtCoreDuplicateKey);
            break;
          }
          case First::kLookup:
            expectHiddenFound();
            // A key that no record has is still reported absent.
            EXPECT_EQ(e.FindEqual(buf.data(), RawDate(Datum(0) + 1), 1), kBtCoreKeyNotFound);
            break;
          case First::kScan: {
            // The session's first scan already sees every record, and ends
            // at the end of the index, not short of it.
            int n = 0;
            std::int32_t rc = e.GetFirst(buf.data(), 1);
            for (; rc == 0; rc = e.GetNext(buf.data())) ++n;
            EXPECT_EQ(rc, kBtCoreNoNextKey);
            EXPECT_EQ(n, records);
            expectHiddenFound();
            break;
          }
          case First::kRange: {
            // A walk that starts at a key lands on the hidden record itself,
            // not on the next one the index still shows.
            std::string from = RawDate(hidden);
            ASSERT_EQ(e.FindGreaterOrEqual(buf.data(), from, 1), 0);
            EXPECT_EQ(DatumOf(buf.data()), hidden);
            break;
          }
          case First::kNothing:
            break;
        }
        Close();
        // Whatever the session did, it left the table whole: seen with every
        // check of the next open off.
        TBTreeEngine::VerifyInSession = false;
        CheckAtOpen(AtOpen::kNone);
        Open();
        EXPECT_EQ(engine_->UsedRecCount(), records);
        expectHiddenFound();
        FileBlockCheck check;
        ASSERT_EQ(engine_->VerifyIndexes(check), 0);
        EXPECT_TRUE(check.Whole()) << check.dataFault;
        Close();
        TBTreeEngine::VerifyInSession = savedInSession_;
        TBTreeEngine::VerifyAtOpenRecords = savedWhole_;
        TBTreeEngine::CheckPagesAtOpenRecords = savedPages_;
      }
    }
  }
}

// As the program opens its tables (for several stations, locked from the
// open to the close): the session's check runs under that lock and repairs
// the table before the first write. When another station has the table open
// too, no repair can run: the write is refused as damage (never taken), and
// the next open without the other station repairs the table.
TEST_F(HiddenRecords, LargeTableSharedWithStationsIsCheckedBeforeItsFirstWrite) {
  Build(10000);
  const FileBytes cleanDat = ReadFileBytes(Name()), cleanIx = ReadFileBytes(Ix());
  for (bool otherStation : {false, true}) {
    SCOPED_TRACE(otherStation ? "another station has it open" : "this station alone");
    WriteFileBytes(Name(), cleanDat);
    const std::int32_t hidden = HideOneRecord(Damage::kKeyByte, cleanIx);
    TBTreeEngine other;
    other.SetLoader(&loader_);
    if (otherStation) {
      // The other station leaves the check to this one (its own close would
      // otherwise try a repair beside this station, and wait for it).
      TBTreeEngine::VerifyInSession = false;
      ASSERT_TRUE(other.Open(Name(), false, kDayPassword, true)) << other.LastError();
      TBTreeEngine::VerifyInSession = savedInSession_;
    }
    engine_ = std::make_unique<TBTreeEngine>();
    engine_->SetLoader(&loader_);
    ASSERT_TRUE(engine_->Open(Name(), false, kDayPassword, true)) << engine_->LastError();
    ASSERT_TRUE(engine_->HoldFileBlock());
    auto insertTwin = [&] {
      auto twin = MakeDay(hidden, "dvojce");
      try {
        return engine_->InsertRecord(twin.data());
      } catch (const EbtEngineError& x) {
        return x.Code();
      }
    };
    EXPECT_EQ(insertTwin(), otherStation ? kBtCoreIndexCorrupt : kBtCoreDuplicateKey);
    if (otherStation) {
      // The damage stays said for the rest of the session, not only to the
      // first write: a second try is refused too, and a walk is not begun.
      EXPECT_EQ(insertTwin(), kBtCoreIndexCorrupt);
      std::vector<std::uint8_t> buf(kDayLen + 4);
      EXPECT_EQ(engine_->GetFirst(buf.data(), 1), kBtCoreIndexCorrupt);
      // Once the other station has gone, the close repairs the table.
      other.Close();
    }
    EXPECT_EQ(engine_->UsedRecCount(), 10000);
    engine_.reset();
    other.Close();

    TBTreeEngine::VerifyInSession = false;
    Open();
    EXPECT_FALSE(engine_->LastRepair().repaired);
    ExpectEveryRecord();
    Close();
    TBTreeEngine::VerifyInSession = savedInSession_;
  }
}

// A read-only open (the export's) repairs nothing, but it must not pass a
// hidden record off as absent either, at any size: its first read through an
// index checks the table and reports the damage instead of a short answer.
TEST_F(HiddenRecords, ReadOnlyOpenReportsDamageInsteadOfAShortAnswer) {
  Build(200);
  const FileBytes cleanDat = ReadFileBytes(Name()), cleanIx = ReadFileBytes(Ix());
  for (Damage damage : {Damage::kKeyByte, Damage::kCount}) {
    for (bool scan : {true, false}) {
      SCOPED_TRACE(std::string(damage == Damage::kKeyByte ? "key byte, " : "count, ") + (scan ? "scan" : "lookup"));
      WriteFileBytes(Name(), cleanDat);
      const std::int32_t hidden = HideOneRecord(damage, cleanIx);
      engine_ = std::make_unique<TBTreeEngine>();
      engine_->SetLoader(&loader_);
      ASSERT_TRUE(engine_->Open(Name(), true, kDayPassword, false)) << engine_->LastError();
      std::vector<std::uint8_t> buf(kDayLen + 4);
      std::int32_t rc = 0;
      int n = 0;
      if (scan) {
        for (rc = engine_->GetFirst(buf.data(), 1); rc == 0; rc = engine_->GetNext(buf.data())) ++n;
      } else {
        rc = engine_->FindEqual(buf.data(), RawDate(hidden), 1);
      }
      EXPECT_EQ(rc, kBtCoreIndexCorrupt) << n << " records read";
      Close();
    }
  }
}

// A deleted record whose delete mark was lost must not come back through
// the repair that the check starts.
TEST_F(HiddenRecords, DeletedRecordWithALostMarkStaysDeleted) {
  Build(120);
  Open();
  std::vector<std::uint8_t> buf(kDayLen + 4);
  for (int i : {30, 31, 77}) {
    ASSERT_EQ(engine_->FindEqual(buf.data(), RawDate(Datum(i)), 1), 0);
    ASSERT_EQ(engine_->DeleteCurrent(), 0);
    days_.erase(Datum(i));
  }
  std::int32_t lost = 0;
  for (const auto& [ref, datum] : refs_)
    if (datum == Datum(31)) lost = ref;
  Close();
  FileBytes dat = ReadFileBytes(Name());
  std::memset(dat.data() + static_cast<std::size_t>(lost) * kDayLen, 0, 4);
  WriteFileBytes(Name(), dat);

  CheckAtOpen(AtOpen::kWhole);
  TBTreeEngine& e = Open();
  EXPECT_NE(e.FindEqual(buf.data(), RawDate(Datum(31)), 1), 0);
  ExpectEveryRecord();
}

}  // namespace
}  // namespace kv
