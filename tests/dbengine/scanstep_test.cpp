// Walks through an index, step by step, on a table laid out by the test:
// plain and enciphered, opened alone (the data file's kept blocks) and
// shared, undamaged and with one kind of damage each.
//
// What must hold: an undamaged table gives every record in (key, record
// number) order, forwards, backwards and turning back and forth, with its
// exact bytes; on a damaged one the walk gives every record up to the one
// the damage touched and then damage (10010), never that record nor any
// other wrong one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dbengine/btbase.h"
#include "dbengine/btf_engine.h"
#include "dbengine/btindex.h"
#include "dbengine/support/filebytes.h"
#include "dbengine/support/passthroughfiles.h"
#include "foundation/appcore.h"
#include "support/faultyfile.h"
#include "platform/posixfile.h"

namespace kv {
namespace {

using testsupport::FileBytes;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// mark, Longint id (index 1, unique), Word group (index 2, duplicates), payload.
constexpr int kLen = 27;
constexpr int kRecords = 300;
constexpr const char* kPassword = "vrba.7";

class Loader : public TbtIndexLoader {
 public:
  explicit Loader(bool enciphered) : enciphered_(enciphered) {}
  static std::unique_ptr<TbtIndexes> Indexes(bool enciphered) {
    auto ix = std::make_unique<TbtIndexes>(kLen);
    ix->NewIndex(kIndexUnique)->AddSegment(kFtLongint, 4, 4);
    ix->NewIndex(kIndexDuplicates)->AddSegment(kFtWord, 8, 2);
    if (enciphered) ix->SetPassword(kPassword);
    return ix;
  }
  int LoadIndexes(TBTreeEngine&, const std::string&, TbtLoadedIndexes& out) override {
    out.owned = Indexes(enciphered_);
    out.indexes = out.owned.get();
    return 0;
  }

 private:
  bool enciphered_;
};

std::int32_t IdOf(const std::uint8_t* r) {
  std::int32_t v;
  std::memcpy(&v, r + 4, 4);
  return v;
}

enum class Damage {
  kNone,
  kMarkedDeleted,     // the record's delete mark set
  kKeyChanged,        // a byte of the record's id changed
  kItemBeyondFile,    // the index item names a record past the data file's end
  kItemOtherRecord,   // the index item names another record in use
  kItemDeletedRecord, // the index item names a deleted record
  kKeyRepeated        // the record and its item carry the key of the one before (plain only)
};

struct Config {
  bool enciphered;
  bool shared;
};

class ScanStep : public ::testing::Test {
 protected:
  void SetUp() override {
    SetFiles(&noSync_);
    char tmpl[] = "/tmp/kv_scanstep_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    saved_ = {TBTreeEngine::VerifyAtOpenRecords, TBTreeEngine::CheckPagesAtOpenRecords};
    savedInSession_ = TBTreeEngine::VerifyInSession;
    // No check at the open: the damage is met by the walk itself.
    TBTreeEngine::VerifyAtOpenRecords = 0;
    TBTreeEngine::CheckPagesAtOpenRecords = 0;
    TBTreeEngine::VerifyInSession = false;
  }
  void TearDown() override {
    engine_.reset();
    TBTreeEngine::VerifyAtOpenRecords = saved_.first;
    TBTreeEngine::CheckPagesAtOpenRecords = saved_.second;
    TBTreeEngine::VerifyInSession = savedInSession_;
    SetFiles(nullptr);
    std::filesystem::remove_all(dir_);
  }

  std::string Name() const { return dir_ + "/pokus.dat"; }
  std::string Ix() const { return dir_ + "/pokus.ix"; }

  TBTreeEngine& Open(const Config& c) {
    engine_.reset();
    loader_ = std::make_unique<Loader>(c.enciphered);
    engine_ = std::make_unique<TBTreeEngine>();
    engine_->SetLoader(loader_.get());
    EXPECT_TRUE(engine_->Open(Name(), false, c.enciphered ? kPassword : "", c.shared)) << engine_->LastError();
    return *engine_;
  }

  // Records with ids in random order and groups that repeat; a few deleted.
  void Build(const Config& c) {
    for (const char* ext : {".dat", ".ix", ".dia"}) std::filesystem::remove(dir_ + "/pokus" + ext);
    live_.clear();
    refOf_.clear();
    deletedRef_ = 0;
    TBTreeEngine& e = Open(c);
    std::mt19937 rng(4711);
    std::vector<std::int32_t> ids;
    for (int i = 0; i < kRecords; ++i) ids.push_back(i % 2 ? -1000 + 7 * i : 1000 + 13 * i);
    std::shuffle(ids.begin(), ids.end(), rng);
    for (std::int32_t id : ids) {
      std::vector<std::uint8_t> r(kLen + 4, 0);
      std::memcpy(&r[4], &id, 4);
      const std::uint16_t group = static_cast<std::uint16_t>(rng() % 9 == 0 ? 0xFFFF : rng() % 23);
      std::memcpy(&r[8], &group, 2);
      for (int b = 10; b < kLen; ++b) r[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(rng());
      ASSERT_EQ(e.InsertRecord(r.data()), 0);
      live_[id] = FileBytes(r.begin(), r.begin() + kLen);
      refOf_[id] = e.CurrentRef();
    }
    std::vector<std::uint8_t> buf(kLen + 4);
    for (int i = 0; i < 5; ++i) {
      const std::int32_t id = ids[static_cast<std::size_t>(i * 37)];
      std::string raw(reinterpret_cast<const char*>(&id), 4);
      ASSERT_EQ(e.FindEqual(buf.data(), raw, 1), 0);
      ASSERT_EQ(e.DeleteCurrent(), 0);
      live_.erase(id);
      deletedRef_ = refOf_[id];
      refOf_.erase(id);
    }
    engine_.reset();
  }

  // The records in the order of index k: (key, record number).
  std::vector<std::int32_t> Order(int k) const {
    const auto keys = Loader::Indexes(false);
    std::vector<std::pair<std::string, std::int32_t>> items;
    for (const auto& [id, bytes] : live_) items.emplace_back(keys->BuildKeyTextByKeyNr(k, bytes.data()), refOf_.at(id));
    std::sort(items.begin(), items.end());
    std::map<std::int32_t, std::int32_t> idOf;
    for (const auto& [id, ref] : refOf_) idOf[ref] = id;
    std::vector<std::int32_t> out;
    for (const auto& it : items) out.push_back(idOf[it.second]);
    return out;
  }

  // Lays the damage on the closed files, on record `id` (its item in index 1).
  void Lay(Damage d, std::int32_t id, const Config& c, std::int32_t before = 0) {
    FileBytes dat = ReadFileBytes(Name());
    FileBytes ix = ReadFileBytes(Ix());
    const std::size_t at = static_cast<std::size_t>(refOf_.at(id)) * kLen;
    auto setItemRef = [&](std::int32_t ref) {
      // The item: record number, right child (any), key length, key. Copies
      // left past a page's count after a split are changed too: harmless.
      const auto keys = Loader::Indexes(false);
      const std::string key = keys->BuildKeyTextByKeyNr(1, live_.at(id).data());
      const std::string tail = std::string(1, static_cast<char>(key.size())) + key;
      int changed = 0;
      for (std::size_t i = 0; i + 8 + tail.size() <= ix.size(); ++i) {
        std::int32_t r;
        std::memcpy(&r, &ix[i], 4);
        if (r != refOf_.at(id) || std::memcmp(tail.data(), &ix[i + 8], tail.size()) != 0)
          continue;
        std::memcpy(&ix[i], &ref, 4);
        ++changed;
      }
      ASSERT_GT(changed, 0);
    };
    switch (d) {
      case Damage::kNone: break;
      case Damage::kMarkedDeleted: {
        const std::int32_t mark = -1;
        std::memcpy(&dat[at], &mark, 4);
        break;
      }
      case Damage::kKeyChanged:
        // Enciphered bytes decipher to other ones too.
        dat[at + 4 + (c.enciphered ? 1 : 0)] ^= 0x10;
        break;
      case Damage::kItemBeyondFile:
        setItemRef(static_cast<std::int32_t>(dat.size() / kLen) + 40);
        break;
      case Damage::kItemOtherRecord: {
        std::int32_t other = 0;
        for (const auto& [oid, ref] : refOf_)
          if (oid != id) other = ref;
        setItemRef(other);
        break;
      }
      case Damage::kItemDeletedRecord:
        setItemRef(deletedRef_);
        break;
      case Damage::kKeyRepeated: {
        // Both agree with each other, so only the order of the items shows it.
        const auto keys = Loader::Indexes(false);
        const std::string key = keys->BuildKeyTextByKeyNr(1, live_.at(id).data());
        const std::string repeated = keys->BuildKeyTextByKeyNr(1, live_.at(before).data());
        ASSERT_EQ(key.size(), repeated.size());
        const std::string tail = std::string(1, static_cast<char>(key.size())) + key;
        int changed = 0;
        for (std::size_t i = 0; i + 8 + tail.size() <= ix.size(); ++i) {
          std::int32_t r;
          std::memcpy(&r, &ix[i], 4);
          if (r != refOf_.at(id) || std::memcmp(tail.data(), &ix[i + 8], tail.size()) != 0) continue;
          std::memcpy(&ix[i + 9], repeated.data(), repeated.size());
          ++changed;
        }
        ASSERT_GT(changed, 0);
        std::memcpy(&dat[at + 4], &before, 4);
        break;
      }
    }
    WriteFileBytes(Name(), dat);
    WriteFileBytes(Ix(), ix);
  }

  // One walk through index k from the given end; ids handed out, and the status it ended with.
  std::vector<std::int32_t> Walk(int k, bool forward, std::int32_t& status) {
    TBTreeEngine& e = *engine_;
    std::vector<std::uint8_t> buf(kLen + 4);
    std::vector<std::int32_t> got;
    std::int32_t rc = forward ? e.GetFirst(buf.data(), k) : e.GetLast(buf.data(), k);
    for (; rc == 0; rc = forward ? e.GetNext(buf.data()) : e.GetPrev(buf.data())) {
      const std::int32_t id = IdOf(buf.data());
      got.push_back(id);
      const auto it = live_.find(id);
      if (it == live_.end() || !std::equal(it->second.begin() + 4, it->second.end(), buf.begin() + 4))
        ADD_FAILURE() << "wrong record " << id;
      else if (e.CurrentRef() != refOf_.at(id))
        ADD_FAILURE() << "record " << id << " under another number";
      if (got.size() > live_.size()) break;
    }
    status = rc;
    return got;
  }

  std::unique_ptr<TBTreeEngine> engine_;
  std::unique_ptr<Loader> loader_;
  std::map<std::int32_t, FileBytes> live_;   // id -> record bytes
  std::map<std::int32_t, std::int32_t> refOf_;  // id -> record number
  std::int32_t deletedRef_ = 0;
  std::string dir_;
  std::pair<std::int32_t, std::int32_t> saved_;
  bool savedInSession_ = true;
  struct NoSyncFiles : testsupport::PassThroughFileApi {
    using PassThroughFileApi::PassThroughFileApi;
    uint32_t Sync(int) override { return 0; }
    uint32_t SyncFolder(const std::string&) override { return 0; }
  };
  PosixFileApi real_;
  NoSyncFiles noSync_{real_};
};

const Config kConfigs[] = {{false, false}, {false, true}, {true, false}, {true, true}};

std::string Describe(const Config& c) {
  return std::string(c.enciphered ? "enciphered" : "plain") + (c.shared ? ", shared" : ", alone");
}

TEST_F(ScanStep, DamageEndsTheWalkAtTheRecordItTouched) {
  struct Case {
    Damage damage;
    const char* name;
  };
  const Case cases[] = {{Damage::kMarkedDeleted, "record marked deleted"},
                        {Damage::kKeyChanged, "record's key changed"},
                        {Damage::kItemBeyondFile, "item beyond the file"},
                        {Damage::kItemOtherRecord, "item naming another record"},
                        {Damage::kItemDeletedRecord, "item naming a deleted record"}};
  for (const Config& c : kConfigs) {
    for (const Case& dc : cases) {
      for (bool forward : {true, false}) {
        SCOPED_TRACE(Describe(c) + ", " + dc.name + (forward ? ", forwards" : ", backwards"));
        Build(c);
        const std::vector<std::int32_t> order = Order(1);
        const std::size_t hit = order.size() / 3;
        const std::int32_t victim = order[forward ? hit : order.size() - 1 - hit];
        Lay(dc.damage, victim, c);
        Open(c);
        std::int32_t status = 0;
        const std::vector<std::int32_t> got = Walk(1, forward, status);
        std::vector<std::int32_t> want(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(hit));
        if (!forward) want.assign(order.rbegin(), order.rbegin() + static_cast<std::ptrdiff_t>(hit));
        EXPECT_EQ(got, want);
        EXPECT_EQ(status, kBtCoreIndexCorrupt);
        engine_.reset();
        if (HasFailure()) return;
      }
    }
  }
}

// An item out of order whose record agrees with it passes every check of
// the record: only the step's order shows it, and the walk ends there.
TEST_F(ScanStep, AnItemRepeatingTheKeyBeforeItEndsTheWalk) {
  for (const Config& c : {Config{false, false}, Config{false, true}}) {
    for (bool forward : {true, false}) {
      SCOPED_TRACE(Describe(c) + (forward ? ", forwards" : ", backwards"));
      Build(c);
      const std::vector<std::int32_t> order = Order(1);
      const std::size_t hit = order.size() / 3;
      const std::int32_t victim = order[forward ? hit : order.size() - 1 - hit];
      Lay(Damage::kKeyRepeated, victim, c, order[forward ? hit - 1 : order.size() - hit]);
      Open(c);
      std::int32_t status = 0;
      const std::vector<std::int32_t> got = Walk(1, forward, status);
      std::vector<std::int32_t> want(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(hit));
      if (!forward) want.assign(order.rbegin(), order.rbegin() + static_cast<std::ptrdiff_t>(hit));
      EXPECT_EQ(got, want);
      EXPECT_EQ(status, kBtCoreIndexCorrupt);
      engine_.reset();
      if (HasFailure()) return;
    }
  }
}

// Every record in both indexes' order both ways; then a random walk turning
// back and forth agrees with the order step by step, and stays at either end.
TEST_F(ScanStep, UndamagedWalksFollowTheIndexOrderEveryWay) {
  for (const Config& c : kConfigs) {
    SCOPED_TRACE(Describe(c));
    Build(c);
    TBTreeEngine& e = Open(c);
    for (int k : {1, 2}) {
      SCOPED_TRACE("index " + std::to_string(k));
      const std::vector<std::int32_t> order = Order(k);
      std::int32_t status = 0;
      EXPECT_EQ(Walk(k, true, status), order);
      EXPECT_EQ(status, kBtCoreNoNextKey);
      EXPECT_EQ(Walk(k, false, status), std::vector<std::int32_t>(order.rbegin(), order.rend()));
      EXPECT_EQ(status, kBtCoreNoPrevKey);

      std::mt19937 rng(17 + static_cast<unsigned>(k));
      std::vector<std::uint8_t> buf(kLen + 4);
      ASSERT_EQ(e.GetFirst(buf.data(), k), 0);
      std::size_t pos = 0;
      for (int step = 0; step < 3000; ++step) {
        // Runs forward outweigh runs back, so the walk reaches the far end.
        const bool forward = rng() % 5 != 0;
        const std::int32_t rc = forward ? e.GetNext(buf.data()) : e.GetPrev(buf.data());
        if (forward ? pos + 1 == order.size() : pos == 0) {
          ASSERT_EQ(rc, forward ? kBtCoreNoNextKey : kBtCoreNoPrevKey) << "step " << step;
          if (forward) {
            pos = 0;
            ASSERT_EQ(e.GetFirst(buf.data(), k), 0);
          }
          continue;
        }
        ASSERT_EQ(rc, 0) << "step " << step;
        pos = forward ? pos + 1 : pos - 1;
        ASSERT_EQ(IdOf(buf.data()), order[pos]) << "step " << step;
        ASSERT_TRUE(std::equal(live_.at(order[pos]).begin() + 4, live_.at(order[pos]).end(), buf.begin() + 4));
      }
    }
    engine_.reset();
  }
}

// Another station's change between two steps of a walk is seen by the next
// step: the page and the record the walk looked at last are not kept from
// one call to the next.
TEST_F(ScanStep, AnotherStationsChangeBetweenTwoStepsIsSeen) {
  enum class Change { kInsertNext, kDeleteNext, kRewriteNext, kMoveNextBehind };
  struct Case {
    Change change;
    const char* name;
  };
  const Case cases[] = {{Change::kInsertNext, "a record inserted just ahead"},
                        {Change::kDeleteNext, "the next record deleted"},
                        {Change::kRewriteNext, "the next record's bytes rewritten"},
                        {Change::kMoveNextBehind, "the next record's key moved behind the walk"}};
  for (bool enciphered : {false, true}) {
    for (const Case& tc : cases) {
      SCOPED_TRACE(std::string(enciphered ? "enciphered, " : "plain, ") + tc.name);
      const Config c{enciphered, true};
      Build(c);
      const std::vector<std::int32_t> order = Order(1);
      TBTreeEngine& a = Open(c);
      Loader otherLoader(enciphered);
      TBTreeEngine b;
      b.SetLoader(&otherLoader);
      ASSERT_TRUE(b.Open(Name(), false, enciphered ? kPassword : "", true)) << b.LastError();

      std::vector<std::uint8_t> buf(kLen + 4), other(kLen + 4);
      // From the middle, a place with room for an id between it and the next.
      std::size_t at = order.size() / 2;
      while (order[at + 1] - order[at] < 2) ++at;
      ASSERT_EQ(a.GetFirst(buf.data(), 1), 0);
      for (std::size_t i = 0; i < at; ++i) ASSERT_EQ(a.GetNext(buf.data()), 0);
      ASSERT_EQ(IdOf(buf.data()), order[at]);

      const std::int32_t next = order[at + 1];
      std::int32_t want = next;
      std::string raw(reinterpret_cast<const char*>(&next), 4);
      ASSERT_EQ(b.FindEqual(other.data(), raw, 1), 0);
      switch (tc.change) {
        case Change::kInsertNext: {
          want = order[at] + 1;
          std::memcpy(&other[4], &want, 4);
          ASSERT_EQ(b.InsertRecord(other.data()), 0);
          break;
        }
        case Change::kDeleteNext:
          ASSERT_EQ(b.DeleteCurrent(), 0);
          want = order[at + 2];
          break;
        case Change::kRewriteNext:
          other[kLen - 1] = static_cast<std::uint8_t>(other[kLen - 1] ^ 0x5A);
          ASSERT_EQ(b.UpdateCurrent(other.data()), 0);
          break;
        case Change::kMoveNextBehind: {
          const std::int32_t behind = order[0] - 1;
          std::memcpy(&other[4], &behind, 4);
          ASSERT_EQ(b.UpdateCurrent(other.data()), 0);
          want = order[at + 2];
          break;
        }
      }
      // The record the next step must give, as the other station reads it now.
      const std::string wantRaw(reinterpret_cast<const char*>(&want), 4);
      ASSERT_EQ(b.FindEqual(other.data(), wantRaw, 1), 0);
      ASSERT_EQ(a.GetNext(buf.data()), 0);
      EXPECT_EQ(IdOf(buf.data()), want);
      EXPECT_TRUE(std::equal(other.begin() + 4, other.begin() + kLen, buf.begin() + 4));
      EXPECT_EQ(a.CurrentRef(), b.CurrentRef());
      b.Close();
      engine_.reset();
      if (HasFailure()) return;
    }
  }
}

// The same calls on a plain table, whose forward step takes its short way,
// and on an enciphered twin, whose step goes the general way: every status,
// record and position agree, including the steps from a position where the
// last step ended at either end or a change moved the record.
TEST_F(ScanStep, PlainAndEncipheredTwinsAgreeCallForCall) {
  for (const bool shared : {false, true}) {
    for (const unsigned seed : {3u, 29u}) {
      SCOPED_TRACE(std::string(shared ? "shared" : "alone") + ", seed " + std::to_string(seed));
      std::filesystem::remove_all(dir_ + "/p");
      std::filesystem::remove_all(dir_ + "/e");
      std::filesystem::create_directories(dir_ + "/p");
      std::filesystem::create_directories(dir_ + "/e");
      Loader plainLoader(false), encLoader(true);
      TBTreeEngine p, e;
      p.SetLoader(&plainLoader);
      e.SetLoader(&encLoader);
      ASSERT_TRUE(p.Open(dir_ + "/p/dvojce.dat", false, "", shared)) << p.LastError();
      ASSERT_TRUE(e.Open(dir_ + "/e/dvojce.dat", false, kPassword, shared)) << e.LastError();
      std::mt19937 rng(seed);
      std::vector<std::uint8_t> pb(kLen + 4), eb(kLen + 4), rec(kLen + 4);
      // Few ids and groups: duplicates, refused inserts and emptied tables all come up.
      auto fill = [&] {
        std::fill(rec.begin(), rec.end(), 0);
        const std::int32_t id = static_cast<std::int32_t>(rng() % 60) - 30;
        const std::uint16_t group = static_cast<std::uint16_t>(rng() % 4);
        std::memcpy(&rec[4], &id, 4);
        std::memcpy(&rec[8], &group, 2);
        for (int b = 10; b < kLen; ++b) rec[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(rng());
      };
      for (int step = 0; step < 4000; ++step) {
        const unsigned op = rng() % 14;
        const int k = 1 + static_cast<int>(rng() % 2);
        std::int32_t rp = 0, re = 0;
        switch (op) {
          case 0: rp = p.GetFirst(pb.data(), k); re = e.GetFirst(eb.data(), k); break;
          case 1: rp = p.GetLast(pb.data(), k); re = e.GetLast(eb.data(), k); break;
          case 2: case 3: case 4: case 5: case 6:
            rp = p.GetNext(pb.data()); re = e.GetNext(eb.data()); break;
          case 7: case 8: rp = p.GetPrev(pb.data()); re = e.GetPrev(eb.data()); break;
          case 9: case 10:
            fill();
            pb = rec;
            eb = rec;
            rp = p.InsertRecord(pb.data());
            re = e.InsertRecord(eb.data());
            break;
          case 11: rp = p.DeleteCurrent(); re = e.DeleteCurrent(); break;
          case 12: {
            // The record moves in one index or both.
            const std::vector<std::uint8_t> keep(pb);
            fill();
            std::memcpy(&rec[0], &keep[0], 4);
            pb = rec;
            eb = rec;
            rp = p.UpdateCurrent(pb.data());
            re = e.UpdateCurrent(eb.data());
            break;
          }
          default: {
            const std::int32_t id = static_cast<std::int32_t>(rng() % 60) - 30;
            const std::string raw(reinterpret_cast<const char*>(&id), 4);
            rp = p.FindEqual(pb.data(), raw, 1);
            re = e.FindEqual(eb.data(), raw, 1);
          }
        }
        ASSERT_EQ(rp, re) << "step " << step << ", call " << op;
        ASSERT_EQ(p.CurrentRef(), e.CurrentRef()) << "step " << step << ", call " << op;
        ASSERT_EQ(p.CurrentKeyNo(), e.CurrentKeyNo()) << "step " << step;
        ASSERT_EQ(p.HasCurrentRecord(), e.HasCurrentRecord()) << "step " << step;
        if (rp == 0 && op <= 8) {
          ASSERT_TRUE(std::equal(pb.begin() + 4, pb.begin() + kLen, eb.begin() + 4)) << "step " << step;
        }
      }
      p.Close();
      e.Close();
    }
  }
}

// Damage the step meets together with another station's news: the first
// try cannot tell it from a change in between and tries again, from the
// record it started from; the damage is reported, not the record after it.
TEST_F(ScanStep, DamageMetTogetherWithNewsIsStillReported) {
  for (bool enciphered : {false, true}) {
    SCOPED_TRACE(enciphered ? "enciphered" : "plain");
    const Config c{enciphered, true};
    Build(c);
    const std::vector<std::int32_t> order = Order(1);
    const std::size_t at = order.size() / 2;
    TBTreeEngine& a = Open(c);
    Loader otherLoader(enciphered);
    TBTreeEngine b;
    b.SetLoader(&otherLoader);
    ASSERT_TRUE(b.Open(Name(), false, enciphered ? kPassword : "", true)) << b.LastError();
    std::vector<std::uint8_t> buf(kLen + 4), other(kLen + 4);
    const std::string raw(reinterpret_cast<const char*>(&order[at]), 4);
    ASSERT_EQ(a.FindEqual(buf.data(), raw, 1), 0);
    // The next record's key byte changed behind both stations' backs, then a
    // change of another record that the walk's next step takes in.
    FileBytes dat = ReadFileBytes(Name());
    dat[static_cast<std::size_t>(refOf_.at(order[at + 1])) * kLen + 4 + (enciphered ? 1 : 0)] ^= 0x10;
    WriteFileBytes(Name(), dat);
    const std::string firstRaw(reinterpret_cast<const char*>(&order[0]), 4);
    ASSERT_EQ(b.FindEqual(other.data(), firstRaw, 1), 0);
    other[kLen - 1] = static_cast<std::uint8_t>(other[kLen - 1] ^ 0x5A);
    ASSERT_EQ(b.UpdateCurrent(other.data()), 0);

    EXPECT_EQ(a.GetNext(buf.data()), kBtCoreIndexCorrupt);
    EXPECT_FALSE(a.HasCurrentRecord());
    b.Close();
    engine_.reset();
    if (HasFailure()) return;
  }
}

// A step forward that throws part way (the file's reads fail from some
// point on, a lock conflict as the file layer reports it, and the wait for
// it ends with an exception out of the idle step) leaves the position on the
// record it stepped from, and the next steps either way go on from it: none
// skipped. A step that gets through gives the next record.
TEST_F(ScanStep, AStepThatThrowsPartWayLeavesThePositionWhereItWas) {
  for (const Config& c : kConfigs) {
    Build(c);
    const std::vector<std::int32_t> order = Order(1);
    const std::size_t at = order.size() / 2;
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(Describe(c) + ", reads failing from " + std::to_string(nth));
      TBTreeEngine& e = Open(c);
      std::vector<std::uint8_t> buf(kLen + 4);
      const std::string raw(reinterpret_cast<const char*>(&order[at]), 4);
      ASSERT_EQ(e.FindEqual(buf.data(), raw, 1), 0);
      FaultyFileApi faulty(noSync_);
      SetFiles(&faulty);
      faulty.FailFrom(FileOp::kRead, nth, winerr::kLockViolation);
      SetIdleHook([] { throw std::runtime_error("wait ended"); });
      // The file layer's retries need not sleep here.
      const SleepFn sleep = SetSleep([](int) {});
      std::int32_t rc = -1;
      try {
        rc = e.GetNext(buf.data());
      } catch (const std::exception&) {
      }
      SetSleep(sleep);
      SetIdleHook(nullptr);
      SetFiles(&noSync_);
      const bool hit = faulty.Calls(FileOp::kRead) >= nth;
      if (rc == 0) {
        EXPECT_EQ(IdOf(buf.data()), order[at + 1]);
      }
      if (e.HasCurrentRecord()) {
        const std::size_t from = rc == 0 ? at + 1 : at;
        EXPECT_EQ(e.CurrentRef(), refOf_.at(order[from]));
        ASSERT_EQ(e.GetNext(buf.data()), 0);
        EXPECT_EQ(IdOf(buf.data()), order[from + 1]);
        ASSERT_EQ(e.GetPrev(buf.data()), 0);
        ASSERT_EQ(e.GetPrev(buf.data()), 0);
        EXPECT_EQ(IdOf(buf.data()), order[from - 1]);
      }
      engine_.reset();
      if (HasFailure() || !hit) break;
    }
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace kv
