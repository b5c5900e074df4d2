// A table's commits under a power cut at every write, truncation, sync,
// removal and rename, with unsynced changes lost, with entry changes ahead of
// the data, or kept in part: the next open brings every record back as the
// last acknowledged commit left it or as a later write made it, whole, and
// the indexes agree with the records.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dbengine/btf_engine.h"
#include "dbengine/btverify.h"
#include "dbengine/support/dailytable.h"
#include "dbengine/support/filebytes.h"
#include "platform/posixfile.h"
#include "support/powercut.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using testsupport::DailyLoader;
using testsupport::Day;
using testsupport::DayRecord;
using testsupport::DatumOf;
using testsupport::FileBytes;
using testsupport::kDayLen;
using testsupport::kDayPassword;
using testsupport::RawDate;

using Contents = std::map<std::int32_t, FileBytes>;

enum class Mode { kDeferred, kAtOnce, kNetworked };

FileBytes Bytes(const Day& d) {
  const auto r = DayRecord(d);
  return FileBytes(r.begin(), r.begin() + kDayLen);
}

Day DayOf(std::int32_t datum, double energy, const std::string& note) {
  Day d;
  d.datum = datum;
  d.energy[0] = energy;
  d.energy[2] = datum % 13;
  d.note = note;
  return d;
}

// What the work wrote to each key, in order (nullopt: deleted), and where
// each commit stood in that story.
struct Story {
  std::vector<std::pair<std::int32_t, std::optional<FileBytes>>> writes;
  std::vector<std::size_t> commits;  // writes.size() at each acknowledged commit
  Contents base;

  // The table as commit c left it (c = 0: before the work).
  Contents At(int c) const {
    Contents out = base;
    const std::size_t end = c == 0 ? 0 : commits[static_cast<std::size_t>(c - 1)];
    for (std::size_t i = 0; i < end; ++i) {
      if (writes[i].second) out[writes[i].first] = *writes[i].second;
      else out.erase(writes[i].first);
    }
    return out;
  }
};

class PowerCutCommitTest : public ::testing::TestWithParam<Mode> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv_powercut_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directory(dir_ + "/base");
    story_.base = Build(dir_ + "/base/t.dat");
  }
  void TearDown() override {
    SetFiles(nullptr);
    fs::remove_all(dir_);
  }
  std::string Work() const { return dir_ + "/work/t.dat"; }
  bool Net() const { return GetParam() == Mode::kNetworked; }

  std::unique_ptr<TBTreeEngine> Open(const std::string& name) {
    auto e = std::make_unique<TBTreeEngine>();
    e->SetLoader(&loader_);
    if (!e->Open(name, false, kDayPassword, Net())) {
      ADD_FAILURE() << "open " << name << ": " << e->LastError();
      return nullptr;
    }
    return e;
  }

  // 60 committed days to start from.
  Contents Build(const std::string& name) {
    Contents out;
    auto e = Open(name);
    for (int n = 0; n < 60; ++n) {
      const Day d = DayOf(150000 + 2 * n, n, "zaklad " + std::to_string(n));
      auto r = DayRecord(d);
      EXPECT_EQ(e->InsertRecord(r.data()), 0);
      out[d.datum] = Bytes(d);
    }
    EXPECT_TRUE(e->Close());
    return out;
  }

  // Two commits: inserts, updates and deletes, a flush; more of them, the
  // close. Every write and commit is told to `story`; `ack` is called as
  // each commit returns success.
  void RunWork(Story& story, const std::function<void()>& ack) {
    auto e = Open(Work());
    if (!e) return;
    if (GetParam() == Mode::kDeferred) e->SetDeferredWrites(true);
    if (Net()) e->HoldFileBlock();
    std::vector<std::uint8_t> buf(kDayLen + 4);
    auto insert = [&](std::int32_t datum, const std::string& note) {
      const Day d = DayOf(datum, datum % 17, note);
      auto r = DayRecord(d);
      story.writes.push_back({datum, Bytes(d)});
      ASSERT_EQ(e->InsertRecord(r.data()), 0) << datum;
    };
    auto update = [&](std::int32_t datum, const std::string& note) {
      ASSERT_EQ(e->FindEqual(buf.data(), RawDate(datum), 1), 0) << datum;
      const Day d = DayOf(datum, 1000 + datum % 7, note);
      auto r = DayRecord(d);
      story.writes.push_back({datum, Bytes(d)});
      ASSERT_EQ(e->UpdateCurrent(r.data()), 0) << datum;
    };
    auto remove = [&](std::int32_t datum) {
      ASSERT_EQ(e->FindEqual(buf.data(), RawDate(datum), 1), 0) << datum;
      story.writes.push_back({datum, std::nullopt});
      ASSERT_EQ(e->DeleteCurrent(), 0) << datum;
    };
    for (int n = 0; n < 40; ++n) insert(150001 + 2 * n, "prvni " + std::to_string(n));
    for (int n = 0; n < 10; ++n) update(150000 + 6 * n, "zmena " + std::to_string(n));
    for (int n = 0; n < 8; ++n) remove(150100 + 2 * n);
    if (Net()) {
      ASSERT_TRUE(e->ReleaseFileBlock());
      e->HoldFileBlock();
    } else {
      e->Flush();
      ASSERT_TRUE(e->LastCallOK()) << e->LastError();
    }
    story.commits.push_back(story.writes.size());
    ack();
    for (int n = 0; n < 20; ++n) insert(151001 + n, "druhy " + std::to_string(n));
    for (int n = 0; n < 5; ++n) update(150003 + 4 * n, "zase " + std::to_string(n));
    remove(150002);
    ASSERT_TRUE(e->Close());
    story.commits.push_back(story.writes.size());
    ack();
  }

  // Opens the table a cut left and checks it against the story.
  void CheckCut(const Story& story, int acked, const std::string& where) {
    auto e = Open(Work());
    ASSERT_TRUE(e) << where;
    // An ordinary cut leaves nothing to tell: the table's own spent journal
    // is never taken for another table's, nor one the cut tore for one
    // damaged on the medium, and set aside.
    for (const auto& f : fs::directory_iterator(dir_ + "/work"))
      for (const char* aside : {".refused", ".damaged"})
        EXPECT_EQ(f.path().filename().string().find(aside), std::string::npos) << where << ": " << f.path();
    Contents got;
    std::vector<std::uint8_t> buf(kDayLen + 4);
    for (std::int32_t s = e->GetFirst(buf.data(), 1); s == 0; s = e->GetNext(buf.data()))
      got[DatumOf(buf.data())] = FileBytes(buf.begin(), buf.begin() + kDayLen);
    EXPECT_EQ(e->UsedRecCount(), static_cast<std::int32_t>(got.size())) << where;
    FileBlockCheck check;
    ASSERT_EQ(e->VerifyIndexes(check), 0) << where;
    EXPECT_TRUE(check.DataWhole() && check.IndexesWhole()) << where << ": " << check.dataFault;
    EXPECT_TRUE(e->Close()) << where;

    // Each key: as the last acknowledged commit left it, or as a later write
    // made it - never older, never torn.
    const Contents committed = story.At(acked);
    std::map<std::int32_t, std::vector<std::optional<FileBytes>>> allowed;
    for (const auto& [datum, bytes] : committed) allowed[datum] = {bytes};
    for (const auto& [datum, bytes] : story.writes)
      if (!allowed.count(datum)) allowed[datum] = {std::nullopt};
    const std::size_t from = acked == 0 ? 0 : story.commits[static_cast<std::size_t>(acked - 1)];
    for (std::size_t i = from; i < story.writes.size(); ++i)
      allowed[story.writes[i].first].push_back(story.writes[i].second);
    for (const auto& [datum, options] : allowed) {
      const auto it = got.find(datum);
      const std::optional<FileBytes> have = it == got.end() ? std::nullopt : std::optional<FileBytes>(it->second);
      EXPECT_NE(std::find(options.begin(), options.end(), have), options.end())
          << where << ": day " << datum << (have ? " holds bytes older than its last acknowledged commit, or torn" : " is missing")
          << " (" << acked << " commits acknowledged)";
    }
    for (const auto& [datum, bytes] : got) EXPECT_TRUE(allowed.count(datum)) << where << ": day " << datum;
  }

  void Sweep(PowerLoss loss) {
    PosixFileApi real;
    for (int n = 1;; ++n) {
      fs::remove_all(dir_ + "/work");
      fs::copy(dir_ + "/base", dir_ + "/work");
      Story story;
      story.base = story_.base;
      PowerCutFileApi cut(real);
      // How often the engine writes its station files may vary from run to run.
      cut.UncountedFiles(".dia");
      cut.CutBefore(n, loss, static_cast<std::uint32_t>(n));
      // A commit is acknowledged before the cut when it returned before point n.
      int acked = 0, ackedAtCut = 0;
      SetFiles(&cut);
      RunWork(story, [&] {
        ++acked;
        if (cut.Points() < n) ++ackedAtCut;
      });
      SetFiles(nullptr);
      ASSERT_FALSE(HasFailure()) << "the work failed without a cut";
      ASSERT_EQ(acked, 2);
      const bool reached = cut.CutReached();
      PowerCutFileApi::WriteFolders(cut.TakenCut());
      const std::string where =
          std::string(PowerLossName(loss)) + (reached ? ", cut before point " + std::to_string(n) : ", cut at the end");
      CheckCut(story, ackedAtCut, where);
      if (!reached || HasFailure()) {
        if (!reached) {
          EXPECT_GT(n, 10) << "the work wrote almost nothing";
        }
        return;
      }
    }
  }

  std::string dir_;
  DailyLoader loader_;
  Story story_;
};

TEST_P(PowerCutCommitTest, UnsyncedChangesLost) { Sweep(PowerLoss::kUnsyncedLost); }
TEST_P(PowerCutCommitTest, EntryChangesAheadOfTheData) { Sweep(PowerLoss::kEntriesKept); }
TEST_P(PowerCutCommitTest, UnsyncedPagesWrittenBackInAnyOrder) { Sweep(PowerLoss::kPages); }
TEST_P(PowerCutCommitTest, UnsyncedSectorsKeptOrLostOneByOne) { Sweep(PowerLoss::kSectors); }

INSTANTIATE_TEST_SUITE_P(Modes, PowerCutCommitTest,
                         ::testing::Values(Mode::kDeferred, Mode::kAtOnce, Mode::kNetworked),
                         [](const auto& info) {
                           switch (info.param) {
                             case Mode::kDeferred: return std::string("Deferred");
                             case Mode::kAtOnce: return std::string("AtOnce");
                             case Mode::kNetworked: return std::string("Networked");
                           }
                           return std::string("Unknown");
                         });

}  // namespace
}  // namespace kv
