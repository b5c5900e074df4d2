// Damaged files: a closed daily table of a few thousand records gets one kind
// of damage per round (seeded, so every round repeats), then every key is
// looked up, two indexes are scanned, a few writes are made, and the table is
// closed and opened again.
//
// What must hold whatever the damage:
// - nothing wrong comes back as success: a lookup returns the record with
//   that key, a scan ascends, a record whose bytes are intact comes back with
//   exactly those bytes, and a record deleted before the damage never returns;
// - a write that returned success is there after the reopen;
// - a record whose bytes were not touched is never overwritten;
// - damage met once is marked on the disk, and the next open repairs it: then
//   every intact record is back and all indexes agree with the data.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dbengine/btbase.h"
#include "dbengine/btf_engine.h"
#include "dbengine/btree.h"
#include "dbengine/support/dailytable.h"
#include "dbengine/support/filebytes.h"
#include "dbengine/support/passthroughfiles.h"
#include "platform/posixfile.h"

namespace kv {
namespace {

using testsupport::DailyLoader;
using testsupport::Day;
using testsupport::DayRecord;
using testsupport::DatumOf;
using testsupport::EnergyOf;
using testsupport::FileBytes;
using testsupport::kDayLen;
using testsupport::kDayKeys;
using testsupport::kDayPassword;
using testsupport::RawDate;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

constexpr int kRecords = 2000;
constexpr int kDeleted = 150;
constexpr int kRounds = 30;
constexpr std::uint32_t kSeed = 20260;

std::int32_t Get32(const FileBytes& b, std::size_t at) {
  std::int32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
void Put32(FileBytes& b, std::size_t at, std::int32_t v) { std::memcpy(b.data() + at, &v, 4); }

// Runs an engine call; a raised engine error counts as its code.
std::int32_t Call(const std::function<std::int32_t()>& fn) {
  try {
    return fn();
  } catch (const EbtEngineError& e) {
    return e.Code() != 0 ? e.Code() : -1;
  }
}

// The pristine table, built once: its files, the stale copy of its index
// file (taken before the last inserts and all deletes), and the model.
struct Pristine {
  FileBytes dat, ix, staleIx;
  std::map<std::int32_t, FileBytes> live;     // datum -> record bytes (plain)
  std::map<std::int32_t, std::int32_t> slot;  // datum -> record number (live and deleted)
  std::set<std::int32_t> deleted;
  std::map<std::int32_t, FileBytes> dead;  // the deleted ones' bytes
  // Index geometry from the headers.
  std::vector<std::int32_t> base, page;
  std::int32_t slotSize = 0;
};

class Corruption : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Durability against crashes is not what is tried here: no syncs, so
    // the rounds stay quick.
    SetFiles(&noSync_);
    char tmpl[] = "/tmp/kv_corrupt_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = new std::string(tmpl);
    p_ = new Pristine;
    Build();
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*dir_);
    SetFiles(nullptr);
    delete dir_;
    delete p_;
  }

  static std::string Name() { return *dir_ + "/ravod.dat"; }
  static std::string Ix() { return *dir_ + "/ravod.ix"; }

  static std::unique_ptr<TBTreeEngine> OpenEngine(bool& ok, bool net = true) {
    auto e = std::make_unique<TBTreeEngine>();
    e->SetLoader(&loader_);
    ok = Call([&] { return e->Open(Name(), false, kDayPassword, net) ? 0 : e->LastError(); }) == 0;
    return e;
  }

  static void Build() {
    std::mt19937 rng(kSeed);
    std::uniform_real_distribution<double> kwh(0, 40);
    std::vector<int> order(kRecords);
    for (int i = 0; i < kRecords; ++i) order[static_cast<std::size_t>(i)] = i;
    std::shuffle(order.begin(), order.end(), rng);
    bool ok = false;
    auto e = OpenEngine(ok);
    ASSERT_TRUE(ok);
    std::vector<std::uint8_t> buf(kDayLen + 4);
    for (int n = 0; n < kRecords; ++n) {
      if (n == kRecords * 7 / 10) {
        e.reset();
        p_->staleIx = ReadFileBytes(Ix());
        e = OpenEngine(ok);
        ASSERT_TRUE(ok);
      }
      Day d;
      d.datum = 150000 + 3 * order[static_cast<std::size_t>(n)];
      for (double& x : d.energy) x = kwh(rng);
      d.rezim = static_cast<std::uint16_t>(n % 3);
      d.note = "den " + std::to_string(n);
      auto r = DayRecord(d);
      ASSERT_EQ(e->InsertRecord(r.data()), 0);
      p_->live[d.datum] = FileBytes(r.begin(), r.begin() + kDayLen);
      p_->slot[d.datum] = e->CurrentRef();
    }
    std::vector<std::int32_t> all;
    for (const auto& kv : p_->live) all.push_back(kv.first);
    std::shuffle(all.begin(), all.end(), rng);
    for (int i = 0; i < kDeleted; ++i) {
      const std::int32_t d = all[static_cast<std::size_t>(i)];
      ASSERT_EQ(e->FindEqual(buf.data(), RawDate(d), 1), 0);
      ASSERT_EQ(e->DeleteCurrent(), 0);
      p_->dead[d] = p_->live[d];
      p_->live.erase(d);
      p_->deleted.insert(d);
    }
    e.reset();
    p_->dat = ReadFileBytes(Name());
    p_->ix = ReadFileBytes(Ix());
    std::int32_t b = 0;
    for (int k = 0; k < kDayKeys; ++k) {
      p_->base.push_back(b);
      p_->page.push_back(Get32(p_->ix, static_cast<std::size_t>(b) + 12));
      b += p_->page.back();
    }
    p_->slotSize = b;
  }

  // ---- Damage -------------------------------------------------------------

  struct Damaged {
    FileBytes dat, ix;
    std::string what;
  };

  static std::size_t PagePos(int k, std::int32_t page) {
    return static_cast<std::size_t>(page) * static_cast<std::size_t>(p_->slotSize) +
           static_cast<std::size_t>(p_->base[static_cast<std::size_t>(k)]);
  }
  static std::int32_t HighestPage(const FileBytes& ix, int k) {
    return Get32(ix, static_cast<std::size_t>(p_->base[static_cast<std::size_t>(k)]) + 8);
  }
  static std::size_t ItemSize(int k) { return static_cast<std::size_t>((p_->page[static_cast<std::size_t>(k)] - 6) / 62); }

  static Damaged Damage(int round, std::mt19937& rng) {
    Damaged d{p_->dat, p_->ix, {}};
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int k = pick(0, kDayKeys - 1);
    const std::int32_t pages = HighestPage(d.ix, k);
    const std::int32_t pg = pick(1, pages);
    const std::size_t at = PagePos(k, pg);
    const std::size_t area = static_cast<std::size_t>(p_->page[static_cast<std::size_t>(k)]);
    const int count = d.ix[at] | d.ix[at + 1] << 8;
    const std::size_t item = at + 6 + static_cast<std::size_t>(pick(0, std::max(0, count - 1))) * ItemSize(k);
    const std::size_t L = kDayLen;
    const std::int32_t highest = Get32(d.dat, 8);
    std::vector<std::int32_t> liveSlots;
    for (const auto& [datum, s] : p_->slot)
      if (!p_->deleted.count(datum)) liveSlots.push_back(s);
    auto liveSlot = [&] { return liveSlots[static_cast<std::size_t>(pick(0, static_cast<int>(liveSlots.size()) - 1))]; };
    auto flip = [&](FileBytes& b, std::size_t from, std::size_t len) {
      const std::size_t pos = from + static_cast<std::size_t>(pick(0, static_cast<int>(len) - 1));
      b[pos] = static_cast<std::uint8_t>(b[pos] ^ (1u << pick(0, 7)));
    };
    std::ostringstream w;
    w << "round " << round << ": ";
    switch (round % 15) {
      case 0:  // bits of an item: record number, child, key length, key
        for (int i = pick(1, 3); i > 0; --i) flip(d.ix, item, ItemSize(k));
        w << "item bits, index " << k + 1 << " page " << pg;
        break;
      case 1:
        flip(d.ix, at, 1);
        w << "item count, index " << k + 1 << " page " << pg;
        break;
      case 2: {  // a child pointer that names another page of the index
        const std::size_t c = d.ix[at + 2] | d.ix[at + 3] ? item + 4 : at + 2;
        Put32(d.ix, c, pick(1, pages));
        w << "child pointer, index " << k + 1 << " page " << pg;
        break;
      }
      case 3:
        std::fill(d.ix.begin() + static_cast<std::ptrdiff_t>(at), d.ix.begin() + static_cast<std::ptrdiff_t>(at + area), 0);
        w << "zeroed page, index " << k + 1 << " page " << pg;
        break;
      case 4:
        for (std::size_t i = 0; i < area; ++i) d.ix[at + i] = static_cast<std::uint8_t>(rng());
        w << "random page, index " << k + 1 << " page " << pg;
        break;
      case 5: {
        const std::int32_t other = pg == pages ? 1 : pg + 1;
        const std::size_t o = PagePos(k, other);
        for (std::size_t i = 0; i < area; ++i) std::swap(d.ix[at + i], d.ix[o + i]);
        w << "swapped pages " << pg << " and " << other << ", index " << k + 1;
        break;
      }
      case 6: {  // a lost write: an older copy of every page of one index
        const std::int32_t stalePages = std::min(HighestPage(p_->staleIx, k), pages);
        for (std::int32_t s = 1; s <= stalePages; s += 2) {
          const std::size_t q = PagePos(k, s);
          std::copy(p_->staleIx.begin() + static_cast<std::ptrdiff_t>(q),
                    p_->staleIx.begin() + static_cast<std::ptrdiff_t>(q + area), d.ix.begin() + static_cast<std::ptrdiff_t>(q));
        }
        w << "stale pages, index " << k + 1;
        break;
      }
      case 7:
        d.ix.resize(static_cast<std::size_t>(pick(p_->slotSize, static_cast<int>(d.ix.size()) - 1)));
        w << "index file cut to " << d.ix.size();
        break;
      case 8:
        d.dat.resize(static_cast<std::size_t>(pick(static_cast<int>(L) * 2, static_cast<int>(d.dat.size()) - 1)));
        w << "data file cut to " << d.dat.size();
        break;
      case 9: {
        if (round % 2 == 0) {
          const int less = pick(1, 5);
          Put32(d.dat, 8, highest - less);
          w << "data header counts " << less << " records fewer";
        } else {
          flip(d.dat, 0, 20);
          w << "data header bits";
        }
        break;
      }
      case 10: {
        const std::int32_t s = liveSlot();
        Put32(d.dat, 0, s);
        w << "free chain head at live record " << s;
        break;
      }
      case 11: {
        if (round % 2) {
          const std::int32_t s = liveSlot();
          Put32(d.dat, static_cast<std::size_t>(s) * L, -1);
          w << "live record " << s << " marked deleted";
        } else {
          const std::int32_t s = p_->slot[*p_->deleted.begin()];
          Put32(d.dat, static_cast<std::size_t>(s) * L, 0);
          w << "deleted record " << s << " marked in use";
        }
        break;
      }
      case 12: {
        const std::int32_t s = liveSlot();
        flip(d.dat, static_cast<std::size_t>(s) * L + 4, 44);
        w << "key bytes of record " << s;
        break;
      }
      case 13: {
        const std::size_t h = static_cast<std::size_t>(p_->base[static_cast<std::size_t>(k)]);
        const std::size_t field[] = {0, 8, 12, 16, 22, 26};
        flip(d.ix, h + field[pick(0, 5)], 2);
        w << "index header, index " << k + 1;
        break;
      }
      default:
        for (int i = pick(3, 6); i > 0; --i) {
          const int kk = pick(0, kDayKeys - 1);
          const std::size_t a = PagePos(kk, pick(1, HighestPage(d.ix, kk)));
          flip(d.ix, a, static_cast<std::size_t>(p_->page[static_cast<std::size_t>(kk)]));
        }
        w << "bits across pages";
        break;
    }
    d.what = w.str();
    return d;
  }

  static ino_t Inode(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  }

  struct NoSyncFiles : testsupport::PassThroughFileApi {
    using PassThroughFileApi::PassThroughFileApi;
    uint32_t Sync(int) override { return 0; }
    uint32_t SyncFolder(const std::string&) override { return 0; }
  };

  static std::string* dir_;
  static Pristine* p_;
  static DailyLoader loader_;
  static PosixFileApi real_;
  static NoSyncFiles noSync_;
};

std::string* Corruption::dir_ = nullptr;
Pristine* Corruption::p_ = nullptr;
DailyLoader Corruption::loader_;
PosixFileApi Corruption::real_;
Corruption::NoSyncFiles Corruption::noSync_{Corruption::real_};

TEST_F(Corruption, NoWrongRecordNoOverwriteAndEveryFoundDamageRepaired) {
  const std::size_t L = kDayLen;
  for (int round = 0; round < kRounds; ++round) {
    std::mt19937 rng(kSeed + static_cast<std::uint32_t>(round));
    for (const char* ext : {".dia", ".sav", ".msg"}) std::filesystem::remove(*dir_ + "/ravod" + ext);
    const Damaged dmg = Damage(round, rng);
    WriteFileBytes(Name(), dmg.dat);
    WriteFileBytes(Ix(), dmg.ix);
    SCOPED_TRACE(dmg.what);

    // Records whose bytes the damage left alone, as the model knows them.
    std::map<std::int32_t, FileBytes> intact;
    for (const auto& [datum, bytes] : p_->live) {
      const std::size_t at = static_cast<std::size_t>(p_->slot.at(datum)) * L;
      if (at + L <= dmg.dat.size() && std::equal(dmg.dat.begin() + static_cast<std::ptrdiff_t>(at),
                                                  dmg.dat.begin() + static_cast<std::ptrdiff_t>(at + L),
                                                  p_->dat.begin() + static_cast<std::ptrdiff_t>(at)))
        intact[datum] = bytes;
    }
    std::set<std::int32_t> gone;  // deleted, with the delete mark still there
    for (std::int32_t datum : p_->deleted) {
      const std::size_t at = static_cast<std::size_t>(p_->slot.at(datum)) * L;
      if (at + 4 <= dmg.dat.size() && Get32(dmg.dat, at) != 0) gone.insert(datum);
    }

    std::map<std::int32_t, FileBytes> written;  // successful inserts and updates
    std::set<std::int32_t> removed;             // successful deletes
    std::set<std::int32_t> unsure;              // writes that failed
    bool damageSeen = false;
    std::vector<std::uint8_t> buf(L + 4);

    // A record handed out as success must be the right one.
    auto checkRecord = [&](std::int32_t datum, const char* how) {
      if (gone.count(datum) && !written.count(datum)) ADD_FAILURE() << how << ": deleted record " << datum;
      const FileBytes* want = nullptr;
      if (written.count(datum)) {
        want = &written[datum];
      } else if (intact.count(datum) && !unsure.count(datum)) {
        want = &intact[datum];
      }
      if (want && !std::equal(want->begin() + 4, want->end(), buf.begin() + 4))
        ADD_FAILURE() << how << ": wrong bytes for " << datum;
    };
    auto note = [&](std::int32_t rc) {
      if (rc == kBtCoreIndexCorrupt) damageSeen = true;
    };

    const ino_t before = Inode(Name());
    bool ok = false;
    auto e = OpenEngine(ok, round % 2 == 1);
    ASSERT_TRUE(ok) << e->LastError();
    const bool rebuiltAtOpen = Inode(Name()) != before;
    // A repair writes new files: so a rebuild or reindex shows.
    const ino_t datOpened = Inode(Name()), ixOpened = Inode(Ix());

    // Every key of every index looked up, every index scanned.
    const auto keys = testsupport::DailyIndexes();
    for (int k = 1; k <= kDayKeys; ++k) {
      for (const auto* set : {&p_->live, &p_->dead}) {
        for (const auto& [datum, bytes] : *set) {
          std::string raw;
          keys->BuildKeyByKeyNr(k, bytes.data(), raw);
          const std::int32_t rc = Call([&] { return e->FindEqual(buf.data(), raw, k); });
          note(rc);
          if (rc != 0) continue;
          if (keys->BuildKeyTextByKeyNr(k, buf.data()) != keys->BuildKeyTextByKeyNr(k, bytes.data()))
            ADD_FAILURE() << "lookup of " << datum << " by index " << k << " gave " << DatumOf(buf.data());
          checkRecord(DatumOf(buf.data()), "lookup");
        }
      }
      std::string prevKey;
      std::int32_t prevRef = 0;
      std::int32_t rc = Call([&] { return e->GetFirst(buf.data(), k); });
      for (; rc == 0; rc = Call([&] { return e->GetNext(buf.data()); })) {
        const std::string key = keys->BuildKeyTextByKeyNr(k, buf.data());
        if (prevRef != 0) {
          const int c = CompareKeys(prevKey, key);
          if (c > 0 || (c == 0 && (keys->KeyIsUnique(k) || prevRef >= e->CurrentRef())))
            ADD_FAILURE() << "scan of index " << k << " out of order at " << DatumOf(buf.data());
        }
        prevKey = key;
        prevRef = e->CurrentRef();
        checkRecord(DatumOf(buf.data()), "scan");
      }
      note(rc);
    }

    // Record-number order: never a record deleted before the damage.
    {
      std::int32_t rc = Call([&] { return e->GetFirstPhysical(buf.data()); });
      for (; rc == 0; rc = Call([&] { return e->GetNextPhysical(buf.data()); })) {
        if (p_->deleted.count(DatumOf(buf.data()))) ADD_FAILURE() << "deleted record " << DatumOf(buf.data());
        checkRecord(DatumOf(buf.data()), "record-number order");
      }
      note(rc);
    }

    // A few writes: fresh days, and changes of intact ones.
    std::vector<std::int32_t> targets;
    for (const auto& kv : intact) targets.push_back(kv.first);
    std::shuffle(targets.begin(), targets.end(), rng);
    for (int i = 0; i < 4; ++i) {
      Day d;
      d.datum = 300000 + round * 10 + i;
      d.energy[0] = 1.5 * i;
      d.note = "novy";
      auto r = DayRecord(d);
      const std::int32_t rc = Call([&] { return e->InsertRecord(r.data()); });
      note(rc);
      if (rc == 0) written[d.datum] = FileBytes(r.begin(), r.begin() + static_cast<std::ptrdiff_t>(L));
      else unsure.insert(d.datum);
    }
    for (std::size_t i = 0; i < 6 && i < targets.size(); ++i) {
      const std::int32_t datum = targets[i];
      std::int32_t rc = Call([&] { return e->FindEqual(buf.data(), RawDate(datum), 1); });
      note(rc);
      if (rc != 0) continue;
      if (i % 2 == 0) {
        const double v = 99.0 + static_cast<double>(i);
        std::memcpy(buf.data() + 16, &v, 8);
        rc = Call([&] { return e->UpdateCurrent(buf.data()); });
        if (rc == 0) written[datum] = FileBytes(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(L));
      } else {
        rc = Call([&] { return e->DeleteCurrent(); });
        if (rc == 0) removed.insert(datum);
      }
      note(rc);
      if (rc != 0) unsure.insert(datum);
    }
    const bool repairedInSession = Inode(Name()) != datOpened || Inode(Ix()) != ixOpened;
    e.reset();

    const FileBytes after = ReadFileBytes(Name());
    if (damageSeen && !repairedInSession) {
      EXPECT_EQ(after.size() > 20 ? after[20] : 0, 1) << "damage found but neither repaired nor marked";
    }
    if (!damageSeen && !rebuiltAtOpen && !repairedInSession && after[20] == 0) {
      // Same numbering as the damaged file: no untouched intact record changed.
      for (const auto& [datum, bytes] : intact) {
        if (written.count(datum) || removed.count(datum) || unsure.count(datum)) continue;
        const std::size_t at = static_cast<std::size_t>(p_->slot.at(datum)) * L;
        if (at + L > after.size() || !std::equal(after.begin() + static_cast<std::ptrdiff_t>(at),
                                                 after.begin() + static_cast<std::ptrdiff_t>(at + L),
                                                 dmg.dat.begin() + static_cast<std::ptrdiff_t>(at)))
          ADD_FAILURE() << "intact record " << datum << " overwritten";
      }
    }
    const bool mustBeWhole = damageSeen || rebuiltAtOpen || repairedInSession || after[20] != 0;

    // Reopen: what the writes said is there, and a repair kept every intact record.
    e = OpenEngine(ok, round % 2 == 1);
    ASSERT_TRUE(ok) << e->LastError();
    // The keys are named outside the lambdas, which may not capture a structured binding in clang 14.
    for (const auto& [datum, bytes] : written) {
      const auto key = RawDate(datum);
      ASSERT_EQ(Call([&] { return e->FindEqual(buf.data(), key, 1); }), 0) << "written " << datum;
      EXPECT_TRUE(std::equal(bytes.begin() + 4, bytes.end(), buf.begin() + 4)) << "written " << datum;
    }
    for (std::int32_t datum : removed)
      EXPECT_NE(Call([&] { return e->FindEqual(buf.data(), RawDate(datum), 1); }), 0) << "deleted " << datum;
    for (const auto& [datum, bytes] : intact) {
      if (written.count(datum) || removed.count(datum) || unsure.count(datum)) continue;
      const auto key = RawDate(datum);
      const std::int32_t rc = Call([&] { return e->FindEqual(buf.data(), key, 1); });
      if (rc == 0) {
        EXPECT_TRUE(std::equal(bytes.begin() + 4, bytes.end(), buf.begin() + 4)) << "intact " << datum;
      } else {
        // Lost by a repair, or hidden by damage nobody found: either way gone.
        ADD_FAILURE() << "intact record " << datum << " not found after the reopen (" << rc << ")";
      }
    }
    if (mustBeWhole) {
      // Every index holds each record once.
      std::set<std::int32_t> first;
      for (int k = 1; k <= kDayKeys; ++k) {
        std::set<std::int32_t> refs;
        std::int32_t rc = Call([&] { return e->GetFirst(buf.data(), k); });
        for (; rc == 0; rc = Call([&] { return e->GetNext(buf.data()); })) refs.insert(e->CurrentRef());
        EXPECT_EQ(rc, kBtCoreNoNextKey) << "index " << k;
        if (k == 1) first = refs;
        EXPECT_EQ(refs, first) << "index " << k;
      }
      EXPECT_EQ(static_cast<std::int32_t>(first.size()), e->UsedRecCount());
    }
    e.reset();
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace kv
