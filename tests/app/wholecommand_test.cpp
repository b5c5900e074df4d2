// Every command that changes tables, ended at each of its writes, syncs and
// renames (the process killed) or with every write failing from one on (a full
// disk), leaves the store as it was before the command or as it is after it;
// the next open tells the user what it finished or undid, and an undone import
// completes the month when the same file is imported again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include "app/cmdjournal.h"
#include "app/datastore.h"
#include "app/daystore.h"
#include "app/maincommands.h"
#include "app/modeeditor.h"
#include "app/overview.h"
#include "app/pndimport.h"
#include "app/ravoimport.h"
#include "app/statistics.h"
#include "app/recovery.h"
#include "app/storecheck.h"
#include "app/support/commandsweep.h"
#include "export/btexport.h"
#include "platform/posixfile.h"
#include "support/passthroughfiles.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using testsupport::Cp;
using testsupport::Day;
using testsupport::PortalMonth;
using testsupport::WriteBytes;
using Command = testsupport::SweepCommand;
using testsupport::kDeleteFromFebruary;
using testsupport::kModeChange;
using testsupport::kPndImport;
using testsupport::kPortalImport;
using testsupport::kRecompute;

// Passes every call to the real file layer, except that syncs return at once:
// a killed process loses nothing the system has taken, so making it durable
// only costs the sweep time. With kill set it kills the process just before
// its nth write, sync, folder sync or rename; with full set every write from
// the nth on fails as on a full disk - but for the engine's station files
// (".dia"), whose bookkeeping a full disk would turn into minutes of lock
// retries: the point here is what the tables and the note hold.
class SweepFileApi final : public testsupport::PassThroughFileApi {
 public:
  enum class Mode { kNone, kKill, kFull };
  explicit SweepFileApi(FileApi& inner, Mode mode = Mode::kNone, int at = 0)
      : PassThroughFileApi(inner), mode_(mode), at_(at) {}
  int Count() const { return count_; }

  uint32_t Open(const std::string& p, const FileOpenFlags& f, int& h) override {
    FileOpenFlags flags = f;
    flags.writeThrough = false;
    const uint32_t rc = inner_.Open(p, flags, h);
    if (rc == 0) station_[h] = p.size() > 4 && p.compare(p.size() - 4, 4, ".dia") == 0;
    return rc;
  }
  uint32_t WriteAt(int h, int64_t pos, const void* b, std::size_t n, std::size_t& d) override {
    if (mode_ == Mode::kFull) {
      if (station_[h]) return inner_.WriteAt(h, pos, b, n, d);
      if (++count_ >= at_) {
        d = 0;
        return winerr::kDiskFull;
      }
      return inner_.WriteAt(h, pos, b, n, d);
    }
    Tick();
    return inner_.WriteAt(h, pos, b, n, d);
  }
  uint32_t Sync(int) override {
    Tick();
    return 0;
  }
  uint32_t SyncFolder(const std::string&) override {
    Tick();
    return 0;
  }
  uint32_t Rename(const std::string& a, const std::string& b, bool r) override {
    Tick();
    return inner_.Rename(a, b, r);
  }

 private:
  void Tick() {
    if (mode_ == Mode::kKill && ++count_ == at_) ::kill(::getpid(), SIGKILL);
  }
  Mode mode_;
  int at_;
  int count_ = 0;
  std::map<int, bool> station_;
};

class WholeCommandTest : public testsupport::CommandSweepTest {
 protected:
  FileApi& FastFiles() override { return fast; }

  // Opens the store as the program does; false when another program's
  // command kept the data all the while.
  bool OpenStore(const fs::path& folder) override {
    return OpenAsProgramStarts(folder);
  }

  // Reopens the work folder after an interrupted run and checks it whole.
  // The user reads one message: the command was not finished, and what the
  // start did with it - the undone text where the store is as before, the
  // finished one where it is as after - and nothing else (a table a killed
  // command left open is no news of its own). Returns false when a check
  // failed (the sweep stops there).
  bool CheckReopened(const std::string& where, bool reimport, const Command& again) {
    const bool noted = fs::exists(Note());
    ui.Messages.clear();
    OpenStore(Work());
    const bool isBefore = ExpectBeforeOrAfter(where);
    EXPECT_FALSE(fs::exists(Note())) << where;
    if (noted) {
      EXPECT_EQ(ui.Messages.size(), 1u) << where;
      for (const auto& m : ui.Messages) {
        const std::string text = Cp1250ToUtf8(m.text);
        EXPECT_EQ(m.caption, "Upozornění"_cp) << where << ": " << text;
        const std::size_t br = text.find("\r\n");
        if (br == std::string::npos) {
          ADD_FAILURE() << where << ": " << text;
          continue;
        }
        const std::string head = text.substr(0, br), outcome = text.substr(br + 2);
        EXPECT_EQ(head, "Příkaz " + said.name + " nebyl dokončen.") << where;
        EXPECT_EQ(outcome, isBefore ? said.undone : said.finished) << where;
      }
    } else {
      EXPECT_TRUE(ui.Messages.empty()) << where << ": " << Cp1250ToUtf8(ui.Messages[0].text);
    }
    // Where the command was undone, its file must import as if never tried.
    if (reimport && isBefore && noted) {
      ExpectImportsAgain(where, again);
    }
    return !HasFailure();
  }

  // Kills a child running the command before its 1st, 2nd, ... write, sync
  // or rename, until the command gets through.
  void KillSweep(const Command& command, bool reimport) {
    for (int n = 1;; ++n) {
      CopyBaseToWork();
      ResetDataStore();
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        int code = 0;
        try {
          OpenStore(Work());
          SweepFileApi killer(Files(), SweepFileApi::Mode::kKill, n);
          SetFiles(&killer);
          command(Work());
        } catch (...) {
          code = 3;
        }
        ::_exit(code);
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      if (!WIFSIGNALED(status)) {
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the command failed on its own";
        EXPECT_GT(n, 5) << "the command wrote almost nothing";
        RecordProperty("operations", n - 1);
        return;
      }
      ASSERT_EQ(WTERMSIG(status), SIGKILL);
      if (!CheckReopened("killed before operation " + std::to_string(n), reimport, command)) return;
    }
  }

  // Runs the command in this process with every write failing from the 1st,
  // 2nd, ... on, until the command gets through.
  void FullDiskSweep(const Command& command, bool reimport) {
    for (int n = 1;; ++n) {
      CopyBaseToWork();
      OpenStore(Work());
      ui.Messages.clear();
      SweepFileApi full(Files(), SweepFileApi::Mode::kFull, n);
      FileApi* previous = SetFiles(&full);
      const SleepFn sleep = SetSleep([](int) {});
      try {
        command(Work());
      } catch (const testsupport::ProgramEnded&) {
        ADD_FAILURE() << "the program ended with a full disk from write " << n;
      }
      const int writes = full.Count();
      ResetDataStore();
      SetFiles(previous);
      SetSleep(sleep);
      // A full disk is told, and never ends the program.
      ExpectNothingFatal(std::to_string(n));
      EXPECT_TRUE(n > writes || !ui.Messages.empty()) << n << ": a failed command said nothing";
      if (writes < n) {
        RecordProperty("writes", n - 1);
        return;
      }
      if (!CheckReopened("writes failing from " + std::to_string(n), reimport, command)) return;
    }
  }

  SweepFileApi fast{Files()};
  // What the start says of the interrupted command (UTF-8): its name as the
  // menu gives it, and the outcome when it was undone or finished.
  struct Said {
    std::string name, undone, finished;
  } said;
};

const char kImportUndone[] =
    "Dny, které stačil uložit, byly odebrány a výsledky přepočítány; databáze je ve stavu před importem. "
    "Importujte prosím soubor znovu.";
const char kImportFinished[] = "Jeho dny byly uloženy celé; přepočet výsledků byl nyní dokončen.";

TEST_F(WholeCommandTest, PortalImportKilledAtAnyPointIsUndoneAndImportsAgain) {
  BuildBase(true);
  said = {"\"Import měsíční sestavy RAVO\" (soubor " + (Work() / "mar.csv").string() + ")", kImportUndone,
          kImportFinished};
  References(kPortalImport);
  KillSweep(kPortalImport, true);
}

TEST_F(WholeCommandTest, PortalImportOnAFullDiskIsUndoneAndImportsAgain) {
  BuildBase(true);
  said = {"\"Import měsíční sestavy RAVO\" (soubor " + (Work() / "mar.csv").string() + ")", kImportUndone,
          kImportFinished};
  References(kPortalImport);
  FullDiskSweep(kPortalImport, true);
}

TEST_F(WholeCommandTest, CezImportKilledAtAnyPointIsWholeOrUndone) {
  BuildBase(true);
  said = {"\"Import dat ČEZu\" (soubor " + (Work() / "pnd.csv").string() + ")", kImportUndone, kImportFinished};
  References(kPndImport);
  KillSweep(kPndImport, true);
}

TEST_F(WholeCommandTest, CezImportOnAFullDiskIsWholeOrUndone) {
  BuildBase(true);
  said = {"\"Import dat ČEZu\" (soubor " + (Work() / "pnd.csv").string() + ")", kImportUndone, kImportFinished};
  References(kPndImport);
  FullDiskSweep(kPndImport, true);
}

// The recompute has work to do: the battery's prices changed since the days
// were stored.
class RecomputeSweep : public WholeCommandTest {
 protected:
  void SetUp() override {
    WholeCommandTest::SetUp();
    BuildBase(true);
    OpenStore(Base());
    ASSERT_EQ(ChangeMode(Day(10, 2, 2024), ModeValues{Day(10, 2, 2024), -13, 1400, 4100}), 0);
    ResetDataStore();
    References(kRecompute);
    // Finished whatever the point: as before only when the kill came ahead
    // of any change.
    said = {"\"Přepočet po změně účtování\"", "Přepočet byl nyní proveden znovu a dokončen.",
            "Přepočet byl nyní proveden znovu a dokončen."};
  }
};

TEST_F(RecomputeSweep, KilledAtAnyPointIsFinished) { KillSweep(kRecompute, false); }
TEST_F(RecomputeSweep, OnAFullDiskIsFinishedAtTheNextOpen) { FullDiskSweep(kRecompute, false); }

class DeleteSweep : public WholeCommandTest, public testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    WholeCommandTest::SetUp();
    ui.DefaultAnswer = MsgPressed::Yes;
    BuildBase(GetParam());
    References(kDeleteFromFebruary);
    said = {"\"Výmaz dat\" (od 01.02.2024)", "Výmaz byl nyní dokončen a výsledky přepočítány.",
            "Výmaz byl nyní dokončen a výsledky přepočítány."};
  }
};

TEST_P(DeleteSweep, KilledAtAnyPointIsFinished) { KillSweep(kDeleteFromFebruary, false); }
TEST_P(DeleteSweep, OnAFullDiskIsFinishedAtTheNextOpen) { FullDiskSweep(kDeleteFromFebruary, false); }
INSTANTIATE_TEST_SUITE_P(WithAndWithoutBattery, DeleteSweep, testing::Bool());

TEST_F(WholeCommandTest, ModeChangeKilledAtAnyPointIsWholeOrTakenBack) {
  BuildBase(true);
  said = {"\"Změna režimu účtování\"", "Režimy účtování byly vráceny do stavu před změnou.",
          "Změna režimu byla uložena; výsledky byly přepočítány."};
  References(kModeChange);
  KillSweep(kModeChange, false);
}

TEST_F(WholeCommandTest, ModeChangeOnAFullDiskIsTakenBack) {
  BuildBase(true);
  said = {"\"Změna režimu účtování\"", "Režimy účtování byly vráceny do stavu před změnou.",
          "Změna režimu byla uložena; výsledky byly přepočítány."};
  References(kModeChange);
  FullDiskSweep(kModeChange, false);
}

// Two programs on one data folder: while one runs a command the other's
// commands wait or are refused with a message; neither ends, and the folder
// ends consistent with no command left half-done.
TEST_F(WholeCommandTest, TwoProgramsRunningCommandsAgainstEachOtherEndConsistent) {
  ui.DefaultAnswer = MsgPressed::Yes;
  BuildBase(true);
  const std::string march = PortalMonth(3, 2024, 31);
  auto run = [&](bool importer) -> int {
    int code = 0;
    try {
      for (int round = 0; round < 15; ++round) {
        // Each round starts the store anew, as a window opened meanwhile.
        OpenStore(Base());
        if (!importer) {
          RecomputeAll(false);
          RecomputeAll(false);
          continue;
        }
        WriteBytes(Base() / "mar.csv", march);
        ImportHooks hooks;
        ImportRavoReportFile(Cp(Base() / "mar.csv"), hooks);
        ImportPndDataFile(Cp(Base() / "pnd.csv"), hooks);
        RunDeleteCommand([](const std::vector<std::string>&) { return 0; });  // the newest month
      }
      for (const auto& m : ui.Messages) {
        if (m.caption == "Fatální chyba"_cp || m.caption == "Fatální chyba importu"_cp) code = 2;
        // Nothing was interrupted: a command "finished" here was the other
        // program's running one.
        if (m.text.find("nebyl dokončen"_cp) != std::string::npos) code = 4;
      }
    } catch (...) {
      code = 3;
    }
    return code;
  };
  pid_t children[2];
  for (int i = 0; i < 2; ++i) {
    children[i] = ::fork();
    ASSERT_GE(children[i], 0);
    if (children[i] == 0) ::_exit(run(i == 0));
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  }
  ui.Messages.clear();
  OpenStore(Base());
  EXPECT_TRUE(ui.Messages.empty()) << Cp1250ToUtf8(ui.Messages[0].text);
  EXPECT_FALSE(fs::exists(Base() / "Kalvento" / "kalvento.jnl"));
  TableScope tables;
  const StoreCheckResult check = CheckStoreConsistency();
  EXPECT_TRUE(check.ok) << Cp1250ToUtf8(check.problem);
}

// A command that keeps its tables for seconds, as one on years of data does:
// every write takes a while.
class SlowFileApi final : public testsupport::PassThroughFileApi {
 public:
  SlowFileApi(FileApi& inner, int writeMicros) : PassThroughFileApi(inner), micros_(writeMicros) {}
  uint32_t WriteAt(int h, int64_t pos, const void* b, std::size_t n, std::size_t& d) override {
    ::usleep(static_cast<useconds_t>(micros_));
    return inner_.WriteAt(h, pos, b, n, d);
  }

 private:
  int micros_;
};

// How a child beside another program's commands ended.
enum ChildCode { kOk, kFatal, kThrew, kCommandFailed, kSaidSomething, kWrongFigures, kExportFailed };

class BesideCommandsTest : public WholeCommandTest {
 protected:
  // Run in a child: recomputes on the base folder, `rounds` times, with every
  // write slow, a pause between them for the others to come in. Writes the
  // file `done` when it ends, whichever way; `judge` gives the code for what
  // the user was told.
  int SlowRecomputes(const fs::path& done, int rounds, const std::function<int(const char*)>& judge) {
    ui.Messages.clear();
    // The others go on until the commands end, whichever way.
    struct Done {
      fs::path file;
      ~Done() { WriteBytes(file, ""); }
    } endsOthers{done};
    try {
      // This program's own start may meet the others' reads and wait, as a
      // start does; what counts is that no command fails.
      bool ready = OpenStore(Base());
      while (!ready) {
        SleepMs(50);
        ready = ReadStoreAtStart(0);
      }
      ui.Messages.clear();
      SlowFileApi slow(Files(), 8000);
      SetFiles(&slow);
      for (int round = 0; round < rounds; ++round) {
        if (!RecomputeAll(false)) return kCommandFailed;
        SleepMs(20);  // another may come in between
      }
    } catch (const testsupport::ProgramEnded&) {
      return kFatal;
    } catch (...) {
      return kThrew;
    }
    return judge("command");
  }

  // Forks a child for the commands and two beside it (given their number, 1
  // or 2); every child must end with kOk.
  void ExpectChildrenEndWell(const std::function<int()>& commands, const std::function<int(int)>& beside,
                             const char* besideName) {
    std::vector<pid_t> children;
    for (int i = 0; i < 3; ++i) {
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) ::_exit(i == 0 ? commands() : beside(i));
      children.push_back(child);
    }
    for (std::size_t i = 0; i < children.size(); ++i) {
      int status = 0;
      ASSERT_EQ(::waitpid(children[i], &status, 0), children[i]);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kOk)
          << (i == 0 ? "commands" : besideName) << ": status " << status;
    }
  }
};

// Program starts beside another program's long commands on one data folder:
// a start waits for a running command as a command does, and when that takes
// longer it shows the figures once the command is done; no start ends, none
// says anything of a store that is whole, and no command fails because a
// window started.
TEST_F(BesideCommandsTest, StartsBesideRunningCommandsNeitherEndNorMakeThemFail) {
  BuildBase(true);
  const fs::path done = dir.path() / "commands-done";
  auto said = [this](const char* who) -> int {
    for (const auto& m : ui.Messages) std::fprintf(stderr, "%s said: %s\n", who, Cp1250ToUtf8(m.text).c_str());
    return ui.Messages.empty() ? kOk : kSaidSomething;
  };
  auto commands = [&]() { return SlowRecomputes(done, 2, said); };
  // As the main window does: the creation waits as a command would; while the
  // command goes on, the user is told and the start tries again meanwhile.
  auto starts = [&]() -> int {
    ui.Messages.clear();
    try {
      while (!fs::exists(done)) {
        bool ready = OpenStore(Base());
        while (!ready) {
          SleepMs(50);
          ready = ReadStoreAtStart(0);
        }
        std::optional<MainViewData> figures = ReadMainViewFigures(kCommandWaitMs);
        while (!figures) {
          SleepMs(50);
          figures = ReadMainViewFigures(0);
        }
        if (figures->dailyCount != 60 || ModeSalePrices.Count() != 2) return kWrongFigures;
      }
    } catch (const testsupport::ProgramEnded&) {
      return kFatal;
    } catch (...) {
      return kThrew;
    }
    return said("start");
  };
  ExpectChildrenEndWell(commands, [&](int) { return starts(); }, "starts");
  ui.Messages.clear();
  ASSERT_TRUE(OpenStore(Base()));
  EXPECT_TRUE(ui.Messages.empty()) << Cp1250ToUtf8(ui.Messages[0].text);
}

// The other windows' reads - statistics, the differences, the overview, an
// export, the mode list - beside another program's long commands: each waits
// for a running command as a command does, or tells the user that another
// window works with the data; none ends the program or sees a half-done
// table, and no command fails because a window read.
TEST_F(BesideCommandsTest, WindowReadsBesideRunningCommandsNeitherEndNorMakeThemFail) {
  BuildBase(true);
  OpenStore(Base());
  ImportHooks hooks;
  ASSERT_EQ(ImportPndDataFile(Cp(Base() / "pnd.csv"), hooks), ImportResult::Imported);
  ResetDataStore();
  const fs::path done = dir.path() / "commands-done";
  auto said = [this](const char* who) {
    int code = kOk;
    for (const auto& m : ui.Messages) {
      // Told that another window works with the data: a read may say so.
      if (m.text.starts_with(StoreBusyText(0)) && m.caption == "Upozornění"_cp) continue;
      std::fprintf(stderr, "%s said: %s\n", who, Cp1250ToUtf8(m.text).c_str());
      code = kSaidSomething;
    }
    return code;
  };
  auto commands = [&]() { return SlowRecomputes(done, 3, said); };
  auto reads = [&](int reader) -> int {
    ui.Messages.clear();
    const std::string target = Cp(dir.path() / ("export" + std::to_string(reader) + ".sql"));
    try {
      bool ready = OpenStore(Base());
      while (!ready) {
        SleepMs(50);
        ready = ReadStoreAtStart(0);
      }
      while (!fs::exists(done)) {
        try {
          const StatisticsSnapshot s = ReadStatisticsSnapshot();
          if (s.daily.size() != 60 || s.monthly.size() != 2) return kWrongFigures;
          if (ReadMonthlyTable().size() != 2) return kWrongFigures;
          const auto lines = ComputeDifferenceStatistics();
          if (!lines || lines->size() < 2 || lines->at(1).find("41") == std::string::npos) return kWrongFigures;
          LoadSettlementModes();
          if (ModeSalePrices.Count() != 2) return kWrongFigures;
          StoreRead access;
          if (ExportTableFile(Store().DailyPath, target, std::string(kTablePassword), {}, 0) != kExportOk)
            return kExportFailed;
        } catch (const EStoreBusy&) {
          // Told in Czech; the window tries again when the user asks.
        }
      }
    } catch (const testsupport::ProgramEnded&) {
      return kFatal;
    } catch (...) {
      return kThrew;
    }
    return said("reads");
  };
  ExpectChildrenEndWell(commands, reads, "reads");
}

}  // namespace
}  // namespace kv
