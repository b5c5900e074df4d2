// Every command that changes tables, run with the reads of one table failing
// from its 1st, 2nd, ... read on (a device gone bad part-way), leaves a store
// that the next start, on a disk that works again, brings to results equal to
// a recompute: a failed read never passes for the end of a table, so no note
// names tables it did not see whole and no result is settled from part of a
// table.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/cmdjournal.h"
#include "app/datastore.h"
#include "app/daystore.h"
#include "app/modeeditor.h"
#include "app/recovery.h"
#include "app/support/commandsweep.h"
#include "platform/posixfile.h"
#include "support/passthroughfiles.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using Command = testsupport::SweepCommand;
using testsupport::Day;
using testsupport::kDeleteFromFebruary;
using testsupport::kPndImport;
using testsupport::kPortalImport;
using testsupport::kRecompute;

// Fails the reads of one table's files (data and index: "/<name>.") with a
// device error from the nth read on, or the nth read alone when `once`; the
// syncs return at once.
class FailingReads final : public testsupport::PassThroughFileApi {
 public:
  FailingReads(FileApi& inner, std::string table, int from, bool once = false)
      : PassThroughFileApi(inner), stem_("/" + std::move(table) + "."), from_(from), once_(once) {}
  int Reads() const { return reads_; }

  uint32_t Open(const std::string& p, const FileOpenFlags& f, int& h) override {
    const uint32_t rc = inner_.Open(p, f, h);
    if (rc == 0) ours_[h] = p.find(stem_) != std::string::npos;
    return rc;
  }
  uint32_t Close(int h) override {
    ours_.erase(h);
    return inner_.Close(h);
  }
  uint32_t ReadAt(int h, int64_t pos, void* b, std::size_t n, std::size_t& d) override {
    if (ours_[h] && ++reads_ >= from_ && (!once_ || reads_ == from_)) {
      d = 0;
      return winerr::kIoDevice;
    }
    return inner_.ReadAt(h, pos, b, n, d);
  }
  uint32_t Sync(int) override { return 0; }
  uint32_t SyncFolder(const std::string&) override { return 0; }

 private:
  std::string stem_;
  int from_;
  bool once_;
  int reads_ = 0;
  std::map<int, bool> ours_;
};

class FailedReadTest : public testsupport::CommandSweepTest {
 protected:
  FileApi& FastFiles() override { return fast; }
  bool OpenStore(const fs::path& folder) override { return OpenAsProgramStarts(folder); }

  // The computed tables equal what a recompute of the sources makes of them.
  void ExpectAsRecomputed(const std::string& where) {
    const testsupport::StoreSnapshot now = Take();
    ASSERT_TRUE(RecomputeAll(false)) << where;
    const testsupport::StoreSnapshot recomputed = Take();
    EXPECT_TRUE(now.daily == recomputed.daily) << where << ": the daily table differs from a recompute";
    EXPECT_TRUE(now.monthly == recomputed.monthly) << where << ": the monthly table differs from a recompute";
    EXPECT_TRUE(now.periods == recomputed.periods) << where << ": the periods differ from a recompute";
  }

  // Runs the command with the table's reads failing from the 1st, 2nd, ...
  // on (every one at first, then more sparsely), until the command gets
  // through without meeting the fault; after each run the next start, with
  // the disk working, must leave the store as before or after the command,
  // with results equal to a recompute and no note left.
  void Sweep(const Command& command, const std::string& table) {
    for (int n = 1;; n += n < 40 ? 1 : n / 6) {
      CopyBaseToWork();
      OpenStore(Work());
      ui.Messages.clear();
      FailingReads failing(fast, table, n);
      SetFiles(&failing);
      try {
        command(Work());
      } catch (const testsupport::ProgramEnded&) {
        // A table that cannot be opened ends the program, as it must.
      }
      SetFiles(&fast);
      ResetDataStore();
      const int reads = failing.Reads();
      const std::string where = table + ", reads failing from " + std::to_string(n);
      if (reads >= n) {
        // The user was told; a failed read is never told as a failed write.
        EXPECT_FALSE(ui.Messages.empty()) << where << ": a failed read went unnoticed";
        for (const auto& m : ui.Messages)
          EXPECT_EQ(m.text.find("zapsat"_cp), std::string::npos) << where << ": " << Cp1250ToUtf8(m.text);
      }
      ui.Messages.clear();
      ASSERT_TRUE(OpenStore(Work())) << where;
      ExpectNothingFatal(where);
      const bool isBefore = ExpectBeforeOrAfter(where, reads < n);
      EXPECT_FALSE(fs::exists(Note())) << where;
      if (!isBefore || !staleBase) ExpectAsRecomputed(where);
      ResetDataStore();
      if (HasFailure()) return;
      if (reads < n) {
        EXPECT_GT(n, 3) << table << ": the command read almost nothing of it";
        return;
      }
    }
  }

  testsupport::NoSyncFiles fast{Files()};
  // The base's results were settled before its modes changed (the
  // recompute's work): only the store after the command equals a recompute.
  bool staleBase = false;
};

// A mode added or moved onto the day of another mode is refused whichever
// read of the mode table fails once: a failed lookup must not pass for "no
// mode there", or the change's take-back would remove or overwrite the other
// mode. After a clean start the mode table is the one before.
TEST_F(FailedReadTest, AModeChangeOntoAnotherModesDayLosesNoModeWhicheverReadFails) {
  BuildBase(true);
  OpenStore(Base());
  const std::vector<SettlementModeRecord> modes = Take().modes;
  ResetDataStore();
  const struct {
    const char* what;
    std::int32_t oldDay;
  } cases[] = {{"added", 0}, {"moved", Day(10, 2, 2024)}};
  for (const auto& c : cases) {
    for (int n = 1;; ++n) {
      const std::string where = std::string(c.what) + ", read " + std::to_string(n) + " failing";
      CopyBaseToWork();
      OpenStore(Work());
      FailingReads failing(fast, "ravocfg", n, true);
      SetFiles(&failing);
      std::int32_t status = 0;
      try {
        status = ChangeMode(c.oldDay, ModeValues{Day(1, 1, 2024), 1900, 3100, 1400});
      } catch (const testsupport::ProgramEnded&) {
        status = -1;
      }
      SetFiles(&fast);
      ResetDataStore();
      EXPECT_NE(status, 0) << where;
      ASSERT_TRUE(OpenStore(Work())) << where;
      EXPECT_EQ(Take().modes, modes) << where;
      EXPECT_FALSE(fs::exists(Note())) << where;
      ResetDataStore();
      if (HasFailure() || failing.Reads() < n) break;
    }
  }
}

// The mode table restored alone from a backup (the battery mode back, the
// results settled without it), started with the reads of one table failing
// from the 1st, 2nd, ... read on: whatever the start could not read, the
// start after it on a working disk leaves results equal to a recompute with
// the modes stored, and the start after that finds nothing to tell.
TEST_F(FailedReadTest, AStartWithARestoredModeTableAndFailingReadsLeavesNoResultSettledWithOtherModes) {
  BuildBase(true);
  ASSERT_NO_FATAL_FAILURE(RestoreModeTableAlone());
  for (const std::string table : {"ravocfg", "ravox", "ravod"}) {
    for (int n = 1;; n += n < 40 ? 1 : n / 6) {
      const std::string where = table + ", reads failing from " + std::to_string(n);
      CopyBaseToWork();
      FailingReads failing(fast, table, n);
      SetFiles(&failing);
      try {
        OpenStore(Work());
      } catch (const testsupport::ProgramEnded&) {
      }
      SetFiles(&fast);
      ResetDataStore();
      ui.Messages.clear();
      ASSERT_TRUE(OpenStore(Work())) << where;
      ExpectNothingFatal(where);
      ExpectAsRecomputed(where);
      ResetDataStore();
      ui.Messages.clear();
      ASSERT_TRUE(OpenStore(Work())) << where;
      EXPECT_TRUE(ui.Messages.empty()) << where << ": " << Cp1250ToUtf8(ui.Messages[0].text);
      ResetDataStore();
      if (HasFailure() || failing.Reads() < n) break;
    }
  }
}

// A start whose mode table's reads fail from the 1st, 2nd, ... read on
// either has every mode in its lists or ends telling why: it never takes a
// part of the modes, or none, for all there is (none would ask for the first
// mode as on a first start).
TEST_F(FailedReadTest, AStartThatCannotReadTheModesEndsTellingWhy) {
  BuildBase(true);
  ASSERT_TRUE(OpenStore(Base()));
  const std::size_t modes = ModeSalePrices.Count();
  ASSERT_GT(modes, 1u);
  ResetDataStore();
  for (int n = 1;; ++n) {
    const std::string where = "reads failing from " + std::to_string(n);
    CopyBaseToWork();
    FailingReads failing(fast, "ravocfg", n);
    SetFiles(&failing);
    ui.Messages.clear();
    bool ended = false, read = false;
    try {
      read = OpenStore(Work());
    } catch (const testsupport::ProgramEnded&) {
      ended = true;
    }
    SetFiles(&fast);
    const std::size_t listed = ModeSalePrices.Count();
    ResetDataStore();
    if (ended) {
      ASSERT_FALSE(ui.Messages.empty()) << where;
      EXPECT_EQ(ui.Messages.back().caption, "Fatální chyba"_cp) << where;
      EXPECT_NE(ui.Messages.back().text.find("ravocfg"), std::string::npos)
          << where << ": " << Cp1250ToUtf8(ui.Messages.back().text);
    } else {
      EXPECT_TRUE(read) << where;
      EXPECT_EQ(listed, modes) << where;
    }
    if (HasFailure() || failing.Reads() < n) break;
  }
}

// The ČEZ figures are in the store before the recompute and the delete, so
// that a result settled without them would differ from a recompute; the
// recompute has the battery's new prices to settle.
class FailedReadSweep : public FailedReadTest, public testing::WithParamInterface<std::string> {
 protected:
  void SetUp() override {
    FailedReadTest::SetUp();
    ui.DefaultAnswer = MsgPressed::Yes;
    BuildBase(true);
  }
  void WithCezData(bool changeModes) {
    OpenStore(Base());
    ASSERT_EQ(ImportPndDataFile(testsupport::Cp(Base() / "pnd.csv"), ImportHooks{}), ImportResult::Imported);
    if (changeModes) {
      ASSERT_EQ(ChangeMode(Day(10, 2, 2024), ModeValues{Day(10, 2, 2024), -13, 1400, 4100}), 0);
    }
    staleBase = changeModes;
    ResetDataStore();
  }
};

TEST_P(FailedReadSweep, CezImport) {
  References(kPndImport);
  Sweep(kPndImport, GetParam());
}

TEST_P(FailedReadSweep, PortalImport) {
  References(kPortalImport);
  Sweep(kPortalImport, GetParam());
}

TEST_P(FailedReadSweep, Recompute) {
  WithCezData(true);
  References(kRecompute);
  Sweep(kRecompute, GetParam());
}

TEST_P(FailedReadSweep, Delete) {
  WithCezData(false);
  References(kDeleteFromFebruary);
  Sweep(kDeleteFromFebruary, GetParam());
}

// The mode table, the raw days, the ČEZ days and the daily results.
INSTANTIATE_TEST_SUITE_P(Tables, FailedReadSweep, testing::Values("ravocfg", "ravox", "ravoz", "ravod"),
                         [](const testing::TestParamInfo<std::string>& i) { return i.param; });

}  // namespace
}  // namespace kv
