// Every command that changes tables, cut off by a power cut before each of
// its writes, truncations, syncs, removals and renames - and once after it
// returned - leaves a store that the next start finds as it was before the
// command or as it is after it, with every record whole: the command's note
// is there whole or not at all, a finished command stays finished, and an
// undone import imports again.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "app/cmdjournal.h"
#include "app/datastore.h"
#include "app/daystore.h"
#include "app/modeeditor.h"
#include "app/pndimport.h"
#include "app/ravoimport.h"
#include "app/recovery.h"
#include "app/support/commandsweep.h"
#include "platform/posixfile.h"
#include "support/passthroughfiles.h"
#include "support/powercut.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using testsupport::Cp;
using testsupport::Day;
using Command = testsupport::SweepCommand;
using testsupport::kDeleteFromFebruary;
using testsupport::kModeChange;
using testsupport::kPndImport;
using testsupport::kPortalImport;
using testsupport::kRecompute;
using testsupport::StoreSnapshot;

class PowerCutCommandTest : public testsupport::CommandSweepTest {
 protected:
  FileApi& FastFiles() override { return fast; }

  bool OpenStore(const fs::path& folder) override {
    InitStoreAt(folder);
    LoadSettlementModes();
    return true;
  }

  // Runs `run` in a fresh work copy with the power cut before its point n,
  // and leaves the folders as the cut left them. True when the cut came
  // before `run` was through.
  bool RunCut(int n, PowerLoss loss, const std::function<void()>& run) {
    CopyBaseToWork();
    PowerCutFileApi cut(fast);
    // How often the engine writes its station files varies from run to run.
    cut.UncountedFiles(".dia");
    cut.CutBefore(n, loss, static_cast<std::uint32_t>(n));
    SetFiles(&cut);
    try {
      run();
    } catch (const testsupport::ProgramEnded&) {
      ADD_FAILURE() << "the program ended";
    }
    ResetDataStore();
    SetFiles(&fast);
    const bool reached = cut.CutReached();
    PowerCutFileApi::WriteFolders(cut.TakenCut());
    return reached;
  }

  // Runs the command with a power cut before its 1st, 2nd, ... point, until
  // it gets through; then once more cut after it returned.
  void Sweep(const Command& command, PowerLoss loss, bool reimport) {
    for (int n = 1;; ++n) {
      const bool reached = RunCut(n, loss, [&] {
        OpenStore(Work());
        command(Work());
      });
      const std::string where =
          std::string(PowerLossName(loss)) + (reached ? ", cut before point " + std::to_string(n) : ", cut at the end");
      if (!CheckReopened(where, reached, reimport, command) || !reached) {
        if (!reached) {
          EXPECT_GT(n, 5) << "the command wrote almost nothing";
        }
        return;
      }
    }
  }

  bool CheckReopened(const std::string& where, bool cutShort, bool reimport, const Command& again) {
    // The note is written whole: the old one, the new one or none.
    CommandJournal note;
    const JournalState state = ReadJournal(Cp(Work() / "Kalvento") + "/", note);
    EXPECT_NE(state, JournalState::kDamaged) << where << ": the note is not whole";
    const bool noted = state == JournalState::kFound;
    ui.Messages.clear();
    try {
      OpenStore(Work());
    } catch (const testsupport::ProgramEnded&) {
      ADD_FAILURE() << where << ": the next start ended the program";
      return false;
    }
    const bool isBefore = ExpectBeforeOrAfter(where, !cutShort);
    if (!cutShort) {
      // The command returned: what it did must survive the cut, and the
      // next start has nothing to settle or repair.
      EXPECT_FALSE(noted) << where;
      EXPECT_TRUE(ui.Messages.empty()) << where << ": " << Cp1250ToUtf8(ui.Messages[0].text);
    }
    EXPECT_FALSE(fs::exists(Note())) << where;
    ExpectNothingFatal(where);
    bool told = false;
    for (const auto& m : ui.Messages) told = told || m.text.find("nebyl dokončen"_cp) != std::string::npos;
    if (noted) {
      EXPECT_TRUE(told) << where << ": a note was left, nothing was said";
    }
    if (reimport && isBefore && noted) {
      // The import marks its file imported around the file layer, after its
      // last commit: an import undone after a cut never got that far.
      for (const auto& e : fs::directory_iterator(Work()))
        if (e.path().extension() == ".~csv") fs::rename(e.path(), fs::path(e.path()).replace_extension(".csv"));
      ExpectImportsAgain(where, again);
    }
    return !HasFailure();
  }

  testsupport::NoSyncFiles fast{Files()};
};

struct Case {
  const char* name;
  const Command* command;
  bool reimport;
  bool recomputeFirst;  // the battery's prices changed since the days were stored
};

const Case kCases[] = {
    {"PortalImport", &kPortalImport, true, false},  {"CezImport", &kPndImport, true, false},
    {"Recompute", &kRecompute, false, true},        {"DeleteFromFebruary", &kDeleteFromFebruary, false, false},
    {"ModeChange", &kModeChange, false, false},
};

class PowerCutSweep : public PowerCutCommandTest,
                      public testing::WithParamInterface<std::tuple<Case, PowerLoss>> {
 protected:
  void SetUp() override {
    PowerCutCommandTest::SetUp();
    ui.DefaultAnswer = MsgPressed::Yes;
    BuildBase();
    const Case& c = std::get<0>(GetParam());
    if (c.recomputeFirst) {
      OpenStore(Base());
      ASSERT_EQ(ChangeMode(Day(10, 2, 2024), ModeValues{Day(10, 2, 2024), -13, 1400, 4100}), 0);
      ResetDataStore();
    }
    References(*c.command);
  }
};

std::string LossTag(PowerLoss loss) {
  switch (loss) {
    case PowerLoss::kUnsyncedLost: return "_UnsyncedLost";
    case PowerLoss::kEntriesKept: return "_EntriesKept";
    case PowerLoss::kPages: return "_Pages";
    case PowerLoss::kSectors: return "_Sectors";
  }
  return "_Unknown";
}

TEST_P(PowerCutSweep, StoreIsBeforeOrAfterTheCommand) {
  const Case& c = std::get<0>(GetParam());
  Sweep(*c.command, std::get<1>(GetParam()), c.reimport);
}

std::string SweepName(const testing::TestParamInfo<std::tuple<Case, PowerLoss>>& info) {
  return std::string(std::get<0>(info.param).name) + LossTag(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Commands, PowerCutSweep,
                         testing::Combine(testing::ValuesIn(kCases),
                                          testing::Values(PowerLoss::kUnsyncedLost, PowerLoss::kEntriesKept)),
                         SweepName);

INSTANTIATE_TEST_SUITE_P(PartlyWrittenBack, PowerCutSweep,
                         testing::Combine(testing::ValuesIn(kCases),
                                          testing::Values(PowerLoss::kPages, PowerLoss::kSectors)),
                         SweepName);

// The mode table restored alone from a backup: the battery mode is back,
// while the results were settled without it. The start settles them again;
// cut at each of its points, the start after the cut leaves results equal to
// a recompute with the modes stored, and the start after that finds nothing.
TEST_F(PowerCutCommandTest, AStartSettlingWithARestoredModeTableCutShortIsFinishedByTheNext) {
  BuildBase();
  StoreSnapshot without;
  ASSERT_NO_FATAL_FAILURE(RestoreModeTableAlone(&without));

  // The reference: a start without a fault.
  CopyBaseToWork();
  ui.Messages.clear();
  OpenStore(Work());
  ASSERT_EQ(ui.Messages.size(), 1u);
  const StoreSnapshot settled = Take();
  ASSERT_NE(settled, without);
  ASSERT_TRUE(RecomputeAll(false));
  ASSERT_EQ(Take(), settled);
  ResetDataStore();

  for (int n = 1;; ++n) {
    const bool reached = RunCut(n, PowerLoss::kUnsyncedLost, [&] { OpenStore(Work()); });
    const std::string where = reached ? "cut before point " + std::to_string(n) : "cut at the end";
    ui.Messages.clear();
    OpenStore(Work());
    ExpectNothingFatal(where);
    EXPECT_EQ(Take(), settled) << where;
    ui.Messages.clear();
    OpenStore(Work());
    EXPECT_TRUE(ui.Messages.empty()) << where << ": " << Cp1250ToUtf8(ui.Messages[0].text);
    EXPECT_EQ(Take(), settled) << where;
    ResetDataStore();
    if (!reached || HasFailure()) break;
  }
}

}  // namespace
}  // namespace kv
