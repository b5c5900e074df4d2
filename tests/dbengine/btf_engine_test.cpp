// Engine objects on the application's daily layout: 218-byte records, seven
// indexes (two unique, five with duplicates), enciphered. The descriptor comes
// from a loader that builds the indexes in code.
#include "dbengine/btf_engine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dbengine/btbase.h"
#include "dbengine/btfile.h"
#include "dbengine/btindex.h"
#include "dbengine/support/dailytable.h"
#include "dbengine/support/filebytes.h"
#include "support/faultyfile.h"
#include "platform/posixfile.h"

namespace kv {
namespace {

using testsupport::DailyIndexes;
using testsupport::Day;
using testsupport::DayRecord;
using testsupport::DatumOf;
using testsupport::kDayKeys;
using testsupport::kDayLen;
using testsupport::RawDate;
const char* const kPassword = testsupport::kDayPassword;

// The VB period layout: Id auto-increment, OdData unique.
std::unique_ptr<TbtIndexes> PeriodIndexes() {
  auto ix = std::make_unique<TbtIndexes>(32);
  ix->NewIndex(kIndexAutoInc32)->AddSegment(kFtLongint, 4, 4);
  ix->NewIndex(kIndexUnique)->AddSegment(kFtDate, 8, 4);
  return ix;
}

class CodeLoader : public TbtIndexLoader {
 public:
  std::function<std::unique_ptr<TbtIndexes>()> make = [] { return DailyIndexes(); };
  int code = 0;
  int LoadIndexes(TBTreeEngine&, const std::string&, TbtLoadedIndexes& out) override {
    if (code) return code;
    out.owned = make();
    out.indexes = out.owned.get();
    return 0;
  }
};

using Snapshot = std::vector<std::vector<std::pair<std::int32_t, std::int32_t>>>;  // per key: (datum, ref)

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv_btf_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    engine_.reset();
    SetFiles(nullptr);
    std::filesystem::remove_all(dir_);
  }
  std::string Name(const std::string& n = "ravod") const { return dir_ + "/" + n + ".dat"; }

  TBTreeEngine& OpenEngine(const std::string& password = kPassword, bool expectOk = true, int netMode = -1) {
    engine_ = std::make_unique<TBTreeEngine>(netMode);
    engine_->SetLoader(&loader_);
    const bool ok = engine_->Open(Name(), false, password, true);
    EXPECT_EQ(ok, expectOk) << engine_->LastError();
    return *engine_;
  }

  std::int32_t Insert(const Day& d) {
    auto r = DayRecord(d);
    return engine_->InsertRecord(r.data());
  }

  // Runs a change with its nth write failing. I/O failures come back as a
  // status or, for the fatal ones, raised: a raised one counts as its code.
  std::int32_t WithWriteFailing(int n, const std::function<std::int32_t()>& change) {
    faulty_.ClearFaults();
    faulty_.FailNth(FileOp::kWrite, n, winerr::kDiskFull);
    std::int32_t rc = 0;
    try {
      rc = change();
    } catch (const EbtEngineError& x) {
      rc = x.Code();
      EXPECT_NE(rc, 0);
    }
    faulty_.ClearFaults();
    return rc;
  }

  // Every index walked in order, with the record each key leads to.
  Snapshot Walk() {
    Snapshot s(kDayKeys);
    std::vector<std::uint8_t> buf(kDayLen + 4);
    for (int k = 1; k <= kDayKeys; ++k) {
      for (std::int32_t rc = engine_->GetFirst(buf.data(), k); rc == 0; rc = engine_->GetNext(buf.data()))
        s[static_cast<std::size_t>(k - 1)].push_back({DatumOf(buf.data()), engine_->CurrentRef()});
    }
    return s;
  }

  std::vector<std::uint8_t> DataFileBytes() { return testsupport::ReadFileBytes(Name()); }

  std::string dir_;
  CodeLoader loader_;
  PosixFileApi real_;
  FaultyFileApi faulty_{real_};  // outlives the engine, which closes through it
  std::unique_ptr<TBTreeEngine> engine_;
};

TEST_F(EngineTest, OpenCreatesMissingFilesAndEveryKeyFindsItsRecord) {
  TBTreeEngine& e = OpenEngine();
  EXPECT_TRUE(std::filesystem::exists(Name()));
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/ravod.ix"));
  EXPECT_EQ(e.UsedRecCount(), 0);
  EXPECT_TRUE(e.IsEncrypted());

  std::mt19937 rng(7);
  std::uniform_real_distribution<double> kwh(0, 40);
  std::map<std::int32_t, Day> model;
  for (int i = 0; i < 300; ++i) {
    Day d;
    d.datum = 155000 + static_cast<std::int32_t>((i * 37) % 300);
    for (double& x : d.energy) x = kwh(rng);
    d.rezim = static_cast<std::uint16_t>(i % 3);
    ASSERT_EQ(Insert(d), 0) << i;
    model[d.datum] = d;
  }
  EXPECT_EQ(e.UsedRecCount(), 300);

  std::vector<std::uint8_t> buf(kDayLen + 4);
  for (const auto& [datum, d] : model) {
    const auto want = DayRecord(d);
    ASSERT_EQ(e.FindEqual(buf.data(), RawDate(datum), 1), 0);
    EXPECT_EQ(0, std::memcmp(buf.data(), want.data(), kDayLen));
    std::string two(reinterpret_cast<const char*>(&d.rezim), 2);
    ASSERT_EQ(e.FindEqual(buf.data(), two + RawDate(datum), 2), 0);
    EXPECT_EQ(DatumOf(buf.data()), datum);
    for (int k = 3; k <= 7; ++k) {
      std::string energy(reinterpret_cast<const char*>(&d.energy[k - 3]), 8);
      ASSERT_EQ(e.FindEqual(buf.data(), energy, k), 0) << k;
      EXPECT_EQ(0, std::memcmp(buf.data() + 8 + 8 * (k - 3), energy.data(), 8));
    }
  }
  // Each index holds every record once, in key order.
  const Snapshot s = Walk();
  for (int k = 0; k < kDayKeys; ++k) EXPECT_EQ(s[static_cast<std::size_t>(k)].size(), 300u) << k;
  for (std::size_t i = 1; i < s[0].size(); ++i) EXPECT_LT(s[0][i - 1].first, s[0][i].first);
}

TEST_F(EngineTest, SteppingPastEitherEndKeepsThePosition) {
  TBTreeEngine& e = OpenEngine();
  for (int d : {10, 20, 30}) ASSERT_EQ(Insert({d}), 0);
  std::vector<std::uint8_t> buf(kDayLen + 4);
  ASSERT_EQ(e.GetLast(buf.data(), 1), 0);
  EXPECT_EQ(e.GetNext(buf.data()), kBtCoreNoNextKey);
  EXPECT_EQ(e.GetNext(buf.data()), kBtCoreNoNextKey);  // no wrap to the first
  ASSERT_EQ(e.GetPrev(buf.data()), 0);
  EXPECT_EQ(DatumOf(buf.data()), 20);

  std::string key = RawDate(15);
  ASSERT_EQ(e.FindGreaterOrEqual(buf.data(), key, 1), 0);
  EXPECT_EQ(key, RawDate(20));
  key = RawDate(20);
  ASSERT_EQ(e.FindGreater(buf.data(), key, 1), 0);
  EXPECT_EQ(key, RawDate(30));
  key = RawDate(31);
  EXPECT_EQ(RecodeCoreError(e.FindGreaterOrEqual(buf.data(), key, 1)), kBtEndOfFile);
  EXPECT_EQ(e.FindEqual(buf.data(), RawDate(25), 1), kBtCoreKeyNotFound);
  // A failed search leaves no current record.
  EXPECT_EQ(e.GetNext(buf.data()), kBtEngNoPosition);
  EXPECT_EQ(e.UpdateCurrent(buf.data()), kBtEngNoPosition);
  EXPECT_EQ(e.GetFirst(buf.data(), 8), kBtCoreInvalidKeyNumber);

  // Record-number order: a key number in force refuses physical steps.
  ASSERT_EQ(e.GetFirst(buf.data(), 1), 0);
  EXPECT_EQ(e.GetNextPhysical(buf.data()), kBtEngKeyNumberChanged);
  ASSERT_EQ(e.GetFirstPhysical(buf.data()), 0);
  EXPECT_EQ(DatumOf(buf.data()), 10);
  ASSERT_EQ(e.GetNextPhysical(buf.data()), 0);
  EXPECT_EQ(DatumOf(buf.data()), 20);
  ASSERT_EQ(e.GetByRef(3, buf.data(), 0, 1), 0);
  EXPECT_EQ(DatumOf(buf.data()), 30);
  ASSERT_EQ(e.GetPrev(buf.data()), 0);  // positioned on key 1 by the reference
  EXPECT_EQ(DatumOf(buf.data()), 20);
  EXPECT_EQ(e.GetByRef(9, buf.data(), 0, 1), kBtCorePositionInvalid);
}

TEST_F(EngineTest, UpdateReKeysAndDeleteRemovesEveryKey) {
  TBTreeEngine& e = OpenEngine();
  for (int d = 1; d <= 50; ++d) ASSERT_EQ(Insert({d, {1.0 * d, 2.0, 3.0, 4.0, 5.0}, 0}), 0);
  std::vector<std::uint8_t> buf(kDayLen + 4);
  ASSERT_EQ(e.FindEqual(buf.data(), RawDate(7), 1), 0);
  Day moved{700, {99.5, 2.0, 3.0, 4.0, 5.0}, 2};
  auto rec = DayRecord(moved);
  ASSERT_EQ(e.UpdateCurrent(rec.data()), 0);
  EXPECT_EQ(e.FindEqual(buf.data(), RawDate(7), 1), kBtCoreKeyNotFound);
  ASSERT_EQ(e.FindEqual(buf.data(), RawDate(700), 1), 0);
  double e0 = 99.5;
  ASSERT_EQ(e.FindEqual(buf.data(), std::string(reinterpret_cast<const char*>(&e0), 8), 3), 0);
  EXPECT_EQ(DatumOf(buf.data()), 700);
  // Unchanged content: nothing to write, success.
  ASSERT_EQ(e.UpdateCurrent(rec.data()), 0);

  // Delete while walking key 1: the walk goes on after the deleted record.
  ASSERT_EQ(e.FindEqual(buf.data(), RawDate(10), 1), 0);
  ASSERT_EQ(e.DeleteCurrent(), 0);
  EXPECT_EQ(e.DeleteCurrent(), kBtEngNoPosition);
  ASSERT_EQ(e.GetNext(buf.data()), 0);
  EXPECT_EQ(DatumOf(buf.data()), 11);

  const Snapshot s = Walk();
  for (int k = 0; k < kDayKeys; ++k) {
    ASSERT_EQ(s[static_cast<std::size_t>(k)].size(), 49u) << k;
    for (const auto& [datum, ref] : s[static_cast<std::size_t>(k)]) {
      EXPECT_NE(datum, 10);
      EXPECT_NE(datum, 7);
    }
  }
  ASSERT_EQ(e.DeleteAllRecords(), 0);
  EXPECT_EQ(e.UsedRecCount(), 0);
  EXPECT_EQ(e.GetFirst(buf.data(), 1), kBtCoreNoNextKey);
  ASSERT_EQ(Insert({5}), 0);
  EXPECT_EQ(e.UsedRecCount(), 1);
}

TEST_F(EngineTest, DuplicateUniqueKeyLeavesEveryIndexAsItWas) {
  TBTreeEngine& e = OpenEngine();
  for (int d = 1; d <= 80; ++d) ASSERT_EQ(Insert({d, {1.0 * d, 2.0 * d, 3.0, 4.0, 5.0}, 1}), 0);
  const Snapshot before = Walk();
  const auto bytes = DataFileBytes();
  // Same Datum (index 1) and, in the second case, same RezimVB + Datum (index 2).
  EXPECT_EQ(Insert({40, {0.5, 0.5, 0.5, 0.5, 0.5}, 9}), kBtCoreDuplicateKey);
  EXPECT_EQ(Insert({40, {0.5, 0.5, 0.5, 0.5, 0.5}, 1}), kBtCoreDuplicateKey);
  EXPECT_EQ(e.UsedRecCount(), 80);
  EXPECT_EQ(Walk(), before);

  // An update onto another record's unique key is refused the same way.
  std::vector<std::uint8_t> buf(kDayLen + 4);
  ASSERT_EQ(e.FindEqual(buf.data(), RawDate(3), 1), 0);
  auto clash = DayRecord({4, {9, 9, 9, 9, 9}, 1});
  EXPECT_EQ(e.UpdateCurrent(clash.data()), kBtCoreDuplicateKey);
  EXPECT_EQ(Walk(), before);
  e.Flush();
  EXPECT_EQ(DataFileBytes().size(), bytes.size());
}

// Keys go in before the record, under the number the record is about to
// take: freed numbers are taken again, and a read-only table refuses the
// insert without a repair.
TEST_F(EngineTest, InsertKeysLeadToTheNumberTheRecordTakes) {
  TBTreeEngine& e = OpenEngine();
  for (int d = 1; d <= 30; ++d) ASSERT_EQ(Insert({d, {1.0 * d, 2.0, 3.0, 4.0, 5.0}, 1}), 0);
  const std::int32_t length = e.FileLenInRecs();
  std::vector<std::uint8_t> buf(kDayLen + 4);
  std::vector<std::int32_t> freed;
  for (int d : {7, 19, 25}) {
    ASSERT_EQ(e.FindEqual(buf.data(), RawDate(d), 1), 0);
    freed.push_back(e.CurrentRef());
    ASSERT_EQ(e.DeleteCurrent(), 0);
  }
  for (int d : {100, 101, 102, 103}) ASSERT_EQ(Insert({d, {0.5 * d, 2.0, 3.0, 4.0, 5.0}, 1}), 0) << d;
  EXPECT_EQ(e.FileLenInRecs(), length + 1);
  const Snapshot s = Walk();
  std::set<std::int32_t> reused;
  for (int k = 0; k < kDayKeys; ++k) {
    ASSERT_EQ(s[static_cast<std::size_t>(k)].size(), 31u) << k;
    for (const auto& [datum, ref] : s[static_cast<std::size_t>(k)]) {
      ASSERT_EQ(e.GetByRef(ref, buf.data(), 0, 0), 0);
      EXPECT_EQ(DatumOf(buf.data()), datum) << "key " << k + 1 << ", ref " << ref;
      if (datum >= 100 && k == 0) reused.insert(ref);
    }
  }
  for (std::int32_t r : freed) EXPECT_EQ(reused.count(r), 1u) << r;

  engine_.reset();
  engine_ = std::make_unique<TBTreeEngine>();
  engine_->SetLoader(&loader_);
  ASSERT_TRUE(engine_->Open(Name(), true, kPassword, true));
  const Snapshot before = Walk();
  std::int32_t rc = 0;
  EXPECT_NO_THROW(rc = Insert({500}));
  EXPECT_EQ(rc, kBtCoreReadOnly);
  EXPECT_EQ(engine_->UsedRecCount(), 31);
  EXPECT_EQ(Walk(), before);
}

// Fails every write of an insert in turn (the in-use mark, the record, any
// index growth along the way): each failure must leave records and all seven
// indexes exactly as they were. Opened without the network, where a write
// failure is not taken for a lock and retried.
TEST_F(EngineTest, InsertFailingAtAnyWriteIsUndoneCompletely) {
  SetFiles(&faulty_);
  TBTreeEngine& e = OpenEngine(kPassword, true, 0);
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> kwh(0, 1000);
  int failures = 0;
  for (int i = 0; i < 200; ++i) {
    Day d{1000 + i, {kwh(rng), kwh(rng), kwh(rng), kwh(rng), kwh(rng)}, static_cast<std::uint16_t>(i % 2)};
    if (i % 40 == 0) e.Flush();  // the next change writes the in-use mark again
    const Snapshot before = Walk();
    for (int n = 1;; ++n) {
      const std::int32_t rc = WithWriteFailing(n, [&] { return Insert(d); });
      if (rc == 0) break;
      ++failures;
      ASSERT_EQ(e.UsedRecCount(), i) << "record " << i << ", write " << n;
      ASSERT_EQ(Walk(), before) << "record " << i << ", write " << n;
      ASSERT_LT(n, 50);
    }
  }
  EXPECT_GT(failures, 200);
  const Snapshot s = Walk();
  for (int k = 0; k < kDayKeys; ++k) EXPECT_EQ(s[static_cast<std::size_t>(k)].size(), 200u);
}

// Fails every write of a re-keying update in turn: a failure must leave the
// stored record and all seven indexes as they were.
TEST_F(EngineTest, UpdateFailingAtAnyWriteIsUndoneCompletely) {
  SetFiles(&faulty_);
  TBTreeEngine& e = OpenEngine(kPassword, true, 0);
  for (int d = 1; d <= 60; ++d) ASSERT_EQ(Insert({d, {1.0 * d, 2.0 * d, 3.0, 4.0, 5.0}, 1}), 0);
  std::vector<std::uint8_t> buf(kDayLen + 4);
  int failures = 0;
  for (int d = 5; d <= 60; d += 11) {
    e.Flush();
    const Snapshot before = Walk();
    ASSERT_EQ(e.FindEqual(buf.data(), RawDate(d), 1), 0);
    const std::vector<std::uint8_t> stored(buf.begin(), buf.begin() + kDayLen);
    auto moved = DayRecord({1000 + d, {0.5 * d, 7.0, 3.0, 4.5, 5.0}, 2});
    for (int n = 1;; ++n) {
      ASSERT_EQ(e.FindEqual(buf.data(), RawDate(d), 1), 0);
      auto rec = moved;
      const std::int32_t rc = WithWriteFailing(n, [&] { return e.UpdateCurrent(rec.data()); });
      if (rc == 0) break;
      ++failures;
      ASSERT_EQ(Walk(), before) << "day " << d << ", write " << n;
      ASSERT_EQ(e.FindEqual(buf.data(), RawDate(d), 1), 0) << "day " << d << ", write " << n;
      ASSERT_EQ(0, std::memcmp(buf.data(), stored.data(), kDayLen)) << "day " << d << ", write " << n;
      ASSERT_LT(n, 50);
    }
    ASSERT_EQ(e.FindEqual(buf.data(), RawDate(1000 + d), 1), 0);
    EXPECT_EQ(0, std::memcmp(buf.data() + 4, moved.data() + 4, kDayLen - 4));
  }
  EXPECT_GT(failures, 0);
}

// Fails every write of a delete in turn: a failure must leave the record and
// all seven indexes as they were.
TEST_F(EngineTest, DeleteFailingAtAnyWriteIsUndoneCompletely) {
  SetFiles(&faulty_);
  TBTreeEngine& e = OpenEngine(kPassword, true, 0);
  for (int d = 1; d <= 60; ++d) ASSERT_EQ(Insert({d, {1.0 * d, 2.0 * d, 3.0, 4.0, 5.0}, 1}), 0);
  std::vector<std::uint8_t> buf(kDayLen + 4);
  int failures = 0;
  int left = 60;
  for (int d = 3; d <= 60; d += 7) {
    e.Flush();
    const Snapshot before = Walk();
    for (int n = 1;; ++n) {
      ASSERT_EQ(e.FindEqual(buf.data(), RawDate(d), 1), 0) << "day " << d << ", write " << n;
      const std::int32_t rc = WithWriteFailing(n, [&] { return e.DeleteCurrent(); });
      if (rc == 0) break;
      ++failures;
      ASSERT_EQ(e.UsedRecCount(), left) << "day " << d << ", write " << n;
      ASSERT_EQ(Walk(), before) << "day " << d << ", write " << n;
      ASSERT_LT(n, 50);
    }
    --left;
    EXPECT_EQ(e.FindEqual(buf.data(), RawDate(d), 1), kBtCoreKeyNotFound);
  }
  EXPECT_EQ(e.UsedRecCount(), left);
  EXPECT_GT(failures, 0);
}

TEST_F(EngineTest, EncipheredDataFileHoldsNoPlainFieldBytes) {
  TBTreeEngine& e = OpenEngine();
  const std::string marker = "PLAIN-TEXT-MARKER-0123456789";
  const double energy = 1234.5678;
  for (int d = 1; d <= 20; ++d) ASSERT_EQ(Insert({d, {energy, energy, energy, energy, energy}, 1, marker}), 0);
  ASSERT_TRUE(e.Close());
  const auto bytes = DataFileBytes();
  ASSERT_EQ(bytes.size(), 21u * kDayLen);
  const std::string file(bytes.begin(), bytes.end());
  EXPECT_EQ(file.find(marker), std::string::npos);
  EXPECT_EQ(file.find(std::string(reinterpret_cast<const char*>(&energy), 8)), std::string::npos);
  for (int r = 1; r <= 20; ++r) EXPECT_EQ(0, std::memcmp(&bytes[static_cast<std::size_t>(r) * kDayLen], "\0\0\0\0", 4));

  OpenEngine();
  std::vector<std::uint8_t> buf(kDayLen + 4);
  ASSERT_EQ(engine_->FindEqual(buf.data(), RawDate(12), 1), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&buf[154]), marker.size()), marker);
}

TEST_F(EngineTest, OpenRefusesWhatDoesNotMatchTheDescriptor) {
  OpenEngine();
  ASSERT_EQ(Insert({1}), 0);
  ASSERT_TRUE(engine_->Close());

  OpenEngine("other", false);
  EXPECT_EQ(engine_->LastError(), kBtEngPasswordMismatch);
  OpenEngine("*", false);
  EXPECT_EQ(engine_->LastError(), kBtEngPasswordMismatch);

  // Other keys, or the same keys and another record length, than the files
  // hold: a read-only open refuses; a writing open never reads the records
  // with the descriptor's layout (into a short buffer) but sets the files
  // aside whole and starts the table empty. They are put back here.
  auto otherLayout = [&](std::int32_t refused) {
    engine_ = std::make_unique<TBTreeEngine>(-1);
    engine_->SetLoader(&loader_);
    EXPECT_FALSE(engine_->Open(Name(), true, kPassword, true));
    EXPECT_EQ(engine_->LastError(), refused);
    engine_.reset();
    const auto bytes = DataFileBytes();
    OpenEngine(kPassword, true);
    EXPECT_EQ(engine_->UsedRecCount(), 0);
    ASSERT_FALSE(engine_->LastRepair().setAside.empty());
    EXPECT_EQ(engine_->LastRepair().setAside[0].why, TbtFileSetAside::kDataOfAnotherLayout);
    EXPECT_EQ(testsupport::ReadFileBytes(Name() + ".unused"), bytes);
    engine_.reset();
    std::filesystem::rename(Name() + ".unused", Name());
    const std::string index = Name().substr(0, Name().size() - 3) + "ix";
    std::filesystem::rename(index + ".unused", index);
  };
  loader_.make = [] {
    auto ix = DailyIndexes();
    ix->NewIndex(kIndexDuplicates)->AddSegment(kFtLongint, 50, 4);
    return ix;
  };
  otherLayout(kBtEngKeyCountMismatch);
  loader_.make = [] {
    auto ix = DailyIndexes();
    ix->SetRecordLength(64);
    return ix;
  };
  otherLayout(kBtEngRecordLengthMismatch);

  loader_.make = [] { return DailyIndexes(); };
  loader_.code = 3;
  OpenEngine(kPassword, false);
  EXPECT_EQ(engine_->LastError(), -3);
  loader_.code = 0;
  OpenEngine();
  EXPECT_EQ(engine_->UsedRecCount(), 1);
}

TEST_F(EngineTest, MissingDataFileIsCreatedOnlyWithoutSiblings) {
  OpenEngine();
  for (int d = 1; d <= 5; ++d) ASSERT_EQ(Insert({d}), 0);
  ASSERT_TRUE(engine_->Close());
  engine_.reset();
  // The data file is gone but its index remains: an empty table would hide
  // the loss, so the open reports it and creates nothing.
  std::filesystem::rename(Name(), Name() + ".tmp");
  OpenEngine(kPassword, false);
  EXPECT_EQ(engine_->LastError(), kBtCoreDataFileNotFound);
  EXPECT_FALSE(std::filesystem::exists(Name()));
  std::filesystem::remove(dir_ + "/ravod.ix");
  OpenEngine(kPassword, false);
  EXPECT_EQ(engine_->LastError(), kBtCoreDataFileNotFound);
  std::filesystem::remove(Name() + ".tmp");
  OpenEngine();
  EXPECT_EQ(engine_->UsedRecCount(), 0);
}

TEST_F(EngineTest, AutoIncrementNumbersFromTheLastKey) {
  loader_.make = PeriodIndexes;
  TBTreeEngine& e = OpenEngine("");
  std::vector<std::uint8_t> rec(32 + 128, 0);
  auto insert = [&](std::int32_t id, std::int32_t od) {
    std::fill(rec.begin(), rec.end(), 0);
    std::memcpy(&rec[4], &id, 4);
    std::memcpy(&rec[8], &od, 4);
    const std::int32_t rc = e.InsertRecord(rec.data());
    std::int32_t got;
    std::memcpy(&got, &rec[4], 4);
    return std::make_pair(rc, got);
  };
  EXPECT_EQ(insert(0, 100), std::make_pair(0, 1));
  EXPECT_EQ(insert(0, 200), std::make_pair(0, 2));
  EXPECT_EQ(insert(10, 300), std::make_pair(0, 10));
  EXPECT_EQ(insert(0, 400), std::make_pair(0, 11));
  EXPECT_EQ(insert(0, 400), std::make_pair(kBtCoreDuplicateKey, 0));
  EXPECT_EQ(e.UsedRecCount(), 4);
  // An update may not set the counter to 0.
  std::memset(&rec[4], 0, 4);
  EXPECT_EQ(e.UpdateCurrent(rec.data()), kBtEngNoPosition);
  std::vector<std::uint8_t> buf(32 + 4);
  ASSERT_EQ(e.GetFirst(buf.data(), 1), 0);
  std::memset(&buf[4], 0, 4);
  EXPECT_EQ(e.UpdateCurrent(buf.data()), kBtEngAutoIncZero);

  // The refused insert above took number 12 in the first index before the
  // second refused it: that key went again, so 12 is still free.
  EXPECT_EQ(insert(0, 500), std::make_pair(0, 12));
  for (int k = 1; k <= 2; ++k) {
    int n = 0;
    for (std::int32_t rc = e.GetFirst(buf.data(), k); rc == 0; rc = e.GetNext(buf.data())) ++n;
    EXPECT_EQ(n, 5) << "key " << k;
  }
}

// Two stations on one table: each insert must take its number from the
// header as the other station left it, so that the keys it adds first lead
// to the record it then writes (a new number and a freed one).
TEST_F(EngineTest, InsertTakesTheNumberAnotherStationLeft) {
  TBTreeEngine& a = OpenEngine(kPassword, true, 1);
  TBTreeEngine b(1);
  b.SetLoader(&loader_);
  ASSERT_TRUE(b.Open(Name(), false, kPassword, true)) << b.LastError();
  auto insertInto = [](TBTreeEngine& e, const Day& d) {
    auto r = DayRecord(d);
    return e.InsertRecord(r.data());
  };
  std::vector<std::uint8_t> buf(kDayLen + 4);
  ASSERT_EQ(insertInto(b, {1, {1, 1, 1, 1, 1}, 1}), 0);  // b reads the header before a changes it
  for (int d = 2; d <= 6; ++d) ASSERT_EQ(insertInto(a, {d, {1.0 * d, 2, 3, 4, 5}, 1}), 0);
  ASSERT_EQ(insertInto(b, {50, {50, 2, 3, 4, 5}, 1}), 0);
  EXPECT_EQ(b.CurrentRef(), 7);
  ASSERT_EQ(a.FindEqual(buf.data(), RawDate(3), 1), 0);
  const std::int32_t freed = a.CurrentRef();
  ASSERT_EQ(a.DeleteCurrent(), 0);
  ASSERT_EQ(insertInto(b, {60, {60, 2, 3, 4, 5}, 1}), 0);
  EXPECT_EQ(b.CurrentRef(), freed);
  for (TBTreeEngine* e : {&a, &b})
    for (int k = 1; k <= kDayKeys; ++k) {
      std::vector<std::pair<std::int32_t, std::int32_t>> seen;  // (datum, ref)
      for (std::int32_t rc = e->GetFirst(buf.data(), k); rc == 0; rc = e->GetNext(buf.data()))
        seen.push_back({DatumOf(buf.data()), e->CurrentRef()});
      EXPECT_EQ(seen.size(), 7u) << "key " << k;
      for (const auto& [datum, ref] : seen) {
        ASSERT_EQ(e->GetByRef(ref, buf.data(), 0, 0), 0);
        EXPECT_EQ(DatumOf(buf.data()), datum) << "key " << k << ", ref " << ref;
      }
    }
}

}  // namespace
}  // namespace kv
