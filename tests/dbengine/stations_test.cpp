// Two stations in two processes sharing the daily table, both writing as fast
// as they can (the second opening it while the first writes): each must get
// its turn within moments, never be refused, and the table must come out
// whole.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "dbengine/btbase.h"
#include "dbengine/btf_engine.h"
#include "dbengine/support/dailytable.h"
#include "dbengine/support/passthroughfiles.h"
#include "platform/posixfile.h"

namespace kv {
namespace {

using testsupport::DailyLoader;
using testsupport::Day;
using testsupport::DayRecord;
using testsupport::kDayKeys;
using testsupport::kDayLen;
using testsupport::kDayPassword;

constexpr int kWriteMs = 1500;
constexpr int kLongestWaitMs = 1000;

std::int64_t NowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct Outcome {
  int written = 0;
  int failed = 0;
  std::int64_t longest = 0;  // ms of the slowest insert
};

// Inserts this station's days one after another for kWriteMs.
Outcome WriteDays(TBTreeEngine& e, int station) {
  Outcome o;
  const std::int64_t start = NowMs();
  for (int i = 0; NowMs() - start < kWriteMs; ++i) {
    Day d;
    d.datum = 160000 + 2 * i + station;
    d.energy[0] = i;
    d.rezim = static_cast<std::uint16_t>(station);
    auto r = DayRecord(d);
    std::int32_t rc = 0;
    const std::int64_t t = NowMs();
    try {
      rc = e.InsertRecord(r.data());
    } catch (const EbtEngineError& x) {
      rc = x.Code();
    }
    o.longest = std::max(o.longest, NowMs() - t);
    if (rc != 0) ++o.failed; else ++o.written;
  }
  return o;
}

TEST(TwoStations, BothWritingWithoutPauseBothFinish) {
  char tmpl[] = "/tmp/kv_stations_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string name = dir + "/ravod.dat";
  DailyLoader loader;
  auto open = [&](TBTreeEngine& e) {
    e.SetLoader(&loader);
    return e.Open(name, false, kDayPassword, true);
  };
  {
    TBTreeEngine e;
    ASSERT_TRUE(open(e)) << e.LastError();
  }
  int ready[2], go[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(go), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // This station comes in while the other is already writing.
    Outcome o{0, 100, 0};
    {
      TBTreeEngine e;
      char c = 0;
      if (write(ready[1], "r", 1) == 1 && read(go[0], &c, 1) == 1) {
        usleep(100 * 1000);
        const std::int64_t t = NowMs();
        if (open(e)) {
          const std::int64_t opening = NowMs() - t;
          o = WriteDays(e, 1);
          o.longest = std::max(o.longest, opening);
        }
      }
    }
    const bool sent = write(ready[1], &o, sizeof o) == static_cast<ssize_t>(sizeof o);
    _exit(sent ? 0 : 1);
  }
  Outcome mine, theirs;
  {
    TBTreeEngine e;
    ASSERT_TRUE(open(e)) << e.LastError();
    char c = 0;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_EQ(write(go[1], "g", 1), 1);
    mine = WriteDays(e, 0);
  }
  ASSERT_EQ(read(ready[0], &theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  for (const Outcome* o : {&mine, &theirs}) {
    EXPECT_EQ(o->failed, 0) << (o == &mine ? "this" : "the other") << " station was refused";
    EXPECT_GT(o->written, 0);
    EXPECT_LT(o->longest, kLongestWaitMs) << (o == &mine ? "this" : "the other") << " station waited, "
                                          << o->written << " written";
  }

  // Every index holds every record once.
  {
    TBTreeEngine e;
    ASSERT_TRUE(open(e)) << e.LastError();
    EXPECT_EQ(e.UsedRecCount(), mine.written + theirs.written);
    std::vector<std::uint8_t> buf(kDayLen + 4);
    std::set<std::int32_t> first;
    for (int k = 1; k <= kDayKeys; ++k) {
      std::set<std::int32_t> refs;
      std::int32_t rc = e.GetFirst(buf.data(), k);
      for (; rc == 0; rc = e.GetNext(buf.data())) refs.insert(e.CurrentRef());
      EXPECT_EQ(rc, kBtCoreNoNextKey) << k;
      if (k == 1) first = refs;
      EXPECT_EQ(refs, first) << k;
    }
    EXPECT_EQ(first.size(), static_cast<std::size_t>(mine.written + theirs.written));
  }
  std::filesystem::remove_all(dir);
}

// A station that reads while another deletes and adds records again (their
// slots taken by records with other keys) meets records that changed between
// its index step and its read: that is no damage, and the table is never
// marked for a repair.
TEST(TwoStations, ReadsBesideAWriterNeverTakeItsChangesForDamage) {
  char tmpl[] = "/tmp/kv_stations_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string name = dir + "/ravod.dat";
  DailyLoader loader;
  auto open = [&](TBTreeEngine& e) {
    e.SetLoader(&loader);
    return e.Open(name, false, kDayPassword, true);
  };
  constexpr int kDays = 6;
  auto day = [](int i, int round) {
    Day d;
    d.datum = 170000 + i;
    d.energy[0] = 1000.0 * round + i;
    return DayRecord(d);
  };
  {
    TBTreeEngine e;
    ASSERT_TRUE(open(e)) << e.LastError();
    for (int i = 0; i < kDays; ++i) {
      auto r = day(i, 0);
      ASSERT_EQ(e.InsertRecord(r.data()), 0);
    }
  }
  // The reader lingers after each lock it gives up, between its index step
  // and its read above all, so the writer's changes fall in between.
  struct LingeringUnlock : testsupport::PassThroughFileApi {
    using PassThroughFileApi::PassThroughFileApi;
    uint32_t Unlock(int h, int64_t o, int64_t n) override {
      const uint32_t e = PassThroughFileApi::Unlock(h, o, n);
      usleep(500);
      return e;
    }
  };
  PosixFileApi real;
  LingeringUnlock lingering(real);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int bad = 0;
    {
      TBTreeEngine e;
      if (!open(e) || write(ready[1], "r", 1) != 1) _exit(100);
      std::vector<std::uint8_t> buf(kDayLen + 4);
      const std::int64_t start = NowMs();
      for (int round = 1; NowMs() - start < kWriteMs; ++round) {
        for (int i = round % 3; i < kDays; i += 3) {
          try {
            if (e.FindEqual(buf.data(), testsupport::RawDate(170000 + i), 1) != 0 || e.DeleteCurrent() != 0) ++bad;
            auto r = day(i, round);
            if (e.InsertRecord(r.data()) != 0) ++bad;
          } catch (const EbtEngineError&) {
            ++bad;
          }
        }
      }
    }
    _exit(bad > 99 ? 99 : bad);
  }
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  int damaged = 0, wrong = 0, reads = 0;
  SetFiles(&lingering);
  {
    TBTreeEngine e;
    ASSERT_TRUE(open(e)) << e.LastError();
    std::vector<std::uint8_t> buf(kDayLen + 4);
    const std::int64_t start = NowMs();
    while (NowMs() - start < kWriteMs) {
      for (int k : {3, 1}) {
        std::int32_t rc = 0;
        try {
          for (rc = e.GetFirst(buf.data(), k); rc == 0; rc = e.GetNext(buf.data())) {
            ++reads;
            const std::int32_t datum = testsupport::DatumOf(buf.data());
            if (datum < 170000 || datum >= 170000 + kDays) ++wrong;
          }
        } catch (const EbtEngineError& x) {
          rc = x.Code();
        }
        if (rc == kBtCoreIndexCorrupt) ++damaged;
      }
    }
  }
  SetFiles(nullptr);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the writer's changes failed";
  EXPECT_GT(reads, 0);
  EXPECT_EQ(damaged, 0) << "a change of the other station taken for damage";
  EXPECT_EQ(wrong, 0);
  TBTreeEngine e;
  ASSERT_TRUE(open(e)) << e.LastError();
  EXPECT_EQ(e.UsedRecCount(), kDays);
  e.Close();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kv
