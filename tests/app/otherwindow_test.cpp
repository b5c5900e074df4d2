// Two programs on one data folder. A command settles with the settlement modes
// stored when it runs, not with those its window read before another window
// changed them; and a box that ends a command or a start waits for the user
// with the data let go, so that another program starts and runs a command
// meanwhile without waiting for it.
//
// The other program is a real one: this test program started again with
// kOtherProgramVar set, which plays a window's start and recompute and ends
// with a ChildCode before any test runs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/cmdjournal.h"
#include "app/datastore.h"
#include "app/daystore.h"
#include "app/maincommands.h"
#include "app/modeeditor.h"
#include "app/recovery.h"
#include "app/support/commandsweep.h"
#include "foundation/uiservices.h"
#include "foundation/vtmsg.h"
#include "platform/posixfile.h"
#include "support/faultyfile.h"
#include "support/passthroughfiles.h"

extern char** environ;

namespace kv {
namespace {

namespace fs = std::filesystem;
using testsupport::Cp;
using testsupport::Day;
using testsupport::FakeUi;
using testsupport::WriteBytes;
using Command = testsupport::SweepCommand;

// The other program's program file and data folder (CP1250).
constexpr const char* kOtherProgramVar = "KV_OTHER_PROGRAM";
constexpr const char* kOtherDataVar = "KV_OTHER_PROGRAM_DATA";

// How the other program ended.
enum ChildCode {
  kOk,
  kLockHeld,
  kStartWaited,
  kCommandFailed,
  kToldBusy,
  kMetDisagreement,
  kEnded,
  kThrew,
  kNotStarted = 100
};

const char* CodeName(int code) {
  switch (code) {
    case kOk: return "ok";
    case kLockHeld: return "the command lock was held";
    case kStartWaited: return "its start could not read the data";
    case kCommandFailed: return "its recompute failed";
    case kToldBusy: return "it was told that another window works with the data";
    case kMetDisagreement: return "its start found the tables disagreeing";
    case kEnded: return "it ended the program";
    case kThrew: return "it threw";
    default: return "it did not run";
  }
}

// The other program: the lock must be free at once (the first program holds
// nothing while its box waits), its start reads the data without waiting and
// finds them agreeing (the first program put them right before it let them
// go), and its recompute runs.
int RunOtherProgram(const char* programFile, const char* dataDir) {
  FakeUi ui;
  FakeUi::Installed installed(ui);
  ui.DefaultAnswer = MsgPressed::Yes;
  ui.ProgramFile = programFile;
  try {
    {
      CommandLock probe;
      if (!probe.Acquire(dataDir, 0)) return kLockHeld;
    }
    InitDataStore();
    if (!ReadStoreAtStart(0)) return kStartWaited;
    for (const MessageBoxRequest& m : ui.Messages)
      if (m.text.starts_with("Kontrola databáze zjistila nesoulad"_cp)) return kMetDisagreement;
    if (!RecomputeAll(false)) return kCommandFailed;
    for (const MessageBoxRequest& m : ui.Messages)
      if (m.text.starts_with(StoreBusyText(0))) return kToldBusy;
  } catch (const testsupport::ProgramEnded&) {
    return kEnded;
  } catch (...) {
    return kThrew;
  }
  return kOk;
}

// Set up before any test: in the other program it plays its part and ends.
class OtherProgramRole : public testing::Environment {
 public:
  void SetUp() override {
    const char* program = std::getenv(kOtherProgramVar);
    const char* data = std::getenv(kOtherDataVar);
    if (program && data) std::_Exit(RunOtherProgram(program, data));
  }
};
[[maybe_unused]] testing::Environment* const kOtherProgramRole =
    testing::AddGlobalTestEnvironment(new OtherProgramRole);

// Starts the other program with the program file given, on this store's data
// folder, and waits for its end.
int RunOtherProgramBeside(const std::string& programFile) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back(std::string(kOtherProgramVar) + "=" + programFile);
  env.push_back(std::string(kOtherDataVar) + "=" + Store().DataDir);
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = "/proc/self/exe", filter = "--gtest_filter=OtherWindowTest.*";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  const pid_t child = ::fork();
  if (child < 0) return kNotStarted;
  if (child == 0) {
    // Its test runner's banner is no news.
    if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) ::dup2(null, STDOUT_FILENO);
    ::execve(exe.c_str(), argv, envp.data());
    ::_exit(kNotStarted);
  }
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return kNotStarted;
  return WEXITSTATUS(status);
}

class OtherWindowTest : public testsupport::CommandSweepTest {
 protected:
  FileApi& FastFiles() override { return fast; }

  // Opens the store as the program's start does.
  bool OpenStore(const fs::path& folder) override {
    return OpenAsProgramStarts(folder);
  }

  // The modes another window adds: a sale tariff from 20 January (the days
  // a recompute settles) and one from 1 March (the days the portal import
  // adds). Zero when both were stored.
  static std::int32_t AddModes() {
    const std::int32_t a = ChangeMode(0, ModeValues{Day(20, 1, 2024), 2600, 1450, 3100});
    const std::int32_t b = ChangeMode(0, ModeValues{Day(1, 3, 2024), 2300, 1550, 3400});
    return a != 0 ? a : b;
  }

  // Removes a computed day behind the store's back: the start's check finds it.
  static void DropComputedDay(std::int32_t day) {
    TableScope tables;
    DayRecord probe;
    probe.Datum = day;
    TBtTable& t = *Store().DailyTable;
    ASSERT_EQ(t.FindEqual(KeyOf(t, probe, 0), 0), 0);
    ASSERT_EQ(t.Delete(), 0);
  }

  testsupport::NoSyncFiles fast{Files()};
};

// Window A read two modes; window B, another program, then adds two. Each of
// A's commands that settles days uses all four, exactly as the same command in
// a freshly started program does.
TEST_F(OtherWindowTest, ACommandSettlesWithTheModesAnotherWindowStoredMeanwhile) {
  BuildBase(true);
  ui.DefaultAnswer = MsgPressed::Yes;  // the delete's question
  const struct {
    const char* what;
    const Command* command;
  } cases[] = {
      {"the recompute", &testsupport::kRecompute},
      {"the delete with its rebuild of the battery periods", &testsupport::kDeleteFromFebruary},
      {"the ČEZ import with its recompute", &testsupport::kPndImport},
      {"the portal import", &testsupport::kPortalImport},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Without the added modes the command gives another store: they matter.
    CopyBaseToWork();
    ASSERT_TRUE(OpenStore(Work()));
    (*c.command)(Work());
    const testsupport::StoreSnapshot withTwo = Take();

    // A freshly started program after the modes were added.
    CopyBaseToWork();
    ASSERT_TRUE(OpenStore(Work()));
    ASSERT_EQ(AddModes(), 0);
    ASSERT_TRUE(OpenStore(Work()));
    (*c.command)(Work());
    const testsupport::StoreSnapshot fresh = Take();
    ASSERT_FALSE(fresh.daily == withTwo.daily) << testsupport::Describe(fresh);
    ASSERT_EQ(fresh.modes.size(), 4u);

    // Window A open since before the other program added them.
    CopyBaseToWork();
    ASSERT_TRUE(OpenStore(Work()));
    ASSERT_EQ(ModeSalePrices.Count(), 2);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
      int code = kThrew;
      try {
        code = OpenStore(Work()) && AddModes() == 0 ? kOk : kCommandFailed;
      } catch (...) {
      }
      ::_exit(code);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kOk) << "status " << status;
    (*c.command)(Work());
    const testsupport::StoreSnapshot inA = Take();
    EXPECT_TRUE(inA.daily == fresh.daily) << testsupport::Describe(inA);
    EXPECT_TRUE(inA == fresh) << testsupport::Describe(inA) << " against " << testsupport::Describe(fresh);
  }
}

// A mode change leaves its window's lists as the modes are stored, the other
// windows' changes included.
TEST_F(OtherWindowTest, AModeChangeLeavesItsWindowWithTheModesStored) {
  BuildBase(true);
  CopyBaseToWork();
  ASSERT_TRUE(OpenStore(Work()));
  ASSERT_EQ(ModeSalePrices.Count(), 2);
  const pid_t other = ::fork();
  ASSERT_GE(other, 0);
  if (other == 0) ::_exit(OpenStore(Work()) && ChangeMode(0, ModeValues{Day(20, 1, 2024), 2600, 1450, 3100}) == 0
                              ? kOk
                              : kCommandFailed);
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kOk) << "status " << status;
  ASSERT_EQ(ChangeMode(0, ModeValues{Day(1, 3, 2024), 2300, 1550, 3400}), 0);
  ASSERT_EQ(ModeSalePrices.Count(), 4);
  EXPECT_EQ(ModeSalePrices.GetInt64(1), Day(20, 1, 2024));
  EXPECT_EQ(ModeSalePrices.GetTag(1), 2600);
  EXPECT_EQ(ModeSalePrices.GetInt64(3), Day(1, 3, 2024));
}

// While a box that ends a command or a start waits for the user's click,
// another program starts on the same data and runs its recompute without
// waiting for the lock; the boxes keep their texts and their order.
TEST_F(OtherWindowTest, ABoxAfterACommandLetsAnotherProgramStartAndRunItsCommand) {
  BuildBase(true);
  ui.DefaultAnswer = MsgPressed::Yes;
  struct Case {
    const char* what;
    std::function<void()> run;
    std::vector<const char*> says;  // the boxes' texts in order, in part (UTF-8)
    // A start's findings are read once the recompute has put them right.
    bool putRight = false;
  };
  const Case cases[] = {
      {"a portal import's result",
       [this] { testsupport::kPortalImport(Work()); },
       {"Hotovo, byl úspěšně naimportován soubor"}},
      {"a ČEZ import's result after its recompute",
       [this] { ImportPndDataFile(Cp(Work() / "pnd.csv"), {}); },
       {"Hotovo, byl úspěšně naimportován soubor"}},
      {"a portal import refused",
       [this] {
         WriteBytes(Work() / "bad.csv", "Datum;Prodej (kWh)\r\n01.03.2024;5\r\n");
         ImportRavoReportFile(Cp(Work() / "bad.csv"), {});
       },
       {"Nenalezeny 3 sloupce"}},
      {"a portal import failed and undone",
       [this] {
         FaultyFileApi faulty(Files());
         FileApi* previous = SetFiles(&faulty);
         faulty.FailNth(FileOp::kWrite, 10, winerr::kDiskFull);
         ImportRavoReportFile(Cp(Work() / "mar.csv"), {});
         SetFiles(previous);
       },
       {"disk je plný", "nebyl dokončen"}},
      {"an earlier command's note settled by the next command",
       [this] {
         WriteBytes(Work() / "Kalvento" / "kalvento.jnl", "KVCJ garbage");
         RecomputeAll(false);
       },
       {"Záznam o nedokončeném příkazu je poškozený"}},
      {"the start's check",
       [this] {
         DropComputedDay(Day(15, 1, 2024));
         OpenStore(Work());
       },
       {"Kontrola databáze zjistila nesoulad"},
       true},
      {"the check of a start that waited for another window's command",
       [this] {
         DropComputedDay(Day(15, 1, 2024));
         {
           CommandLock command;
           ASSERT_TRUE(command.Acquire(Store().DataDir, 0));
           const SleepFn sleep = SetSleep([](int) {});  // its wait need not take its time
           ResetDataStore();
           InitDataStore();
           SetSleep(sleep);
           ASSERT_TRUE(Store().StartPending);
           ASSERT_TRUE(ui.Messages.empty()) << Cp1250ToUtf8(ui.Messages[0].text);
         }
         ASSERT_TRUE(ReadStoreAtStart(0));
       },
       {"Kontrola databáze zjistila nesoulad"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CopyBaseToWork();
    ASSERT_TRUE(OpenStore(Work()));
    ui.Messages.clear();
    std::vector<std::pair<std::string, int>> beside;
    ui.OnMessage = [&](const MessageBoxRequest& m) {
      if (c.putRight && beside.empty()) {
        EXPECT_EQ(Daily().size(), 60u) << "the data were let go before the recompute put them right";
      }
      beside.push_back({Cp1250ToUtf8(m.text), RunOtherProgramBeside(ui.ProgramFile)});
    };
    c.run();
    ui.OnMessage = nullptr;
    std::string shown;
    for (const auto& [text, code] : beside) shown += "\n" + text;
    ASSERT_EQ(beside.size(), c.says.size()) << shown;
    for (std::size_t i = 0; i < beside.size(); ++i) {
      EXPECT_NE(beside[i].first.find(c.says[i]), std::string::npos) << beside[i].first;
      EXPECT_EQ(beside[i].second, kOk) << CodeName(beside[i].second) << " while the box said: " << beside[i].first;
    }
  }
}

// The boxes shown while this process holds the command lock: each is shown
// once and in the order shown; one that only waits for a click comes once the
// lock is let go, a question at once but after the boxes before it, and all
// of them before the program ends.
TEST_F(OtherWindowTest, BoxesUnderTheLockAreEachShownOnceInTheirOrder) {
  BuildBase(true);
  CopyBaseToWork();
  ASSERT_TRUE(OpenStore(Work()));
  ui.DefaultAnswer = MsgPressed::Yes;
  struct Shown {
    std::string text;
    bool held;  // this process still held the lock
    int ended;  // the program's end had been reached
  };
  std::vector<Shown> shown;
  ui.OnMessage = [&](const MessageBoxRequest& m) { shown.push_back({m.text, StoreAccess::HeldHere(), ui.EndCalls}); };
  auto ok = [](const char* text) { ShowMessageBox(text, "Info", kMbOk, kMiDefault); };
  struct Case {
    const char* what;
    std::function<void()> run;
    std::vector<std::pair<std::string, bool>> says;  // text, shown under the lock
  };
  const Case cases[] = {
      {"a question under the lock",
       [&] {
         StoreAccess access;
         ASSERT_TRUE(access.Acquire(0));
         ok("A");
         EXPECT_EQ(ShowMessageBox("Q", "Info", kMbYesNo, kMiWarning), kMsgResultYes);
         ok("B");
       },
       {{"A", true}, {"Q", true}, {"B", false}}},
      {"a command inside a read's hold",
       [&] {
         StoreRead read;
         {
           StoreCommand command;
           ASSERT_TRUE(command.Begin());
           ok("A");
           command.Finish();
         }
         ok("B");
       },
       {{"A", false}, {"B", false}}},
      {"a command ended by an exception",
       [&] {
         try {
           StoreCommand command;
           ASSERT_TRUE(command.Begin());
           ok("A");
           throw std::runtime_error("ends the command");
         } catch (const std::runtime_error&) {
         }
         ok("B");
       },
       {{"A", false}, {"B", false}}},
      {"the program ends under the lock",
       [&] {
         try {
           StoreAccess access;
           ASSERT_TRUE(access.Acquire(0));
           ok("A");
           ok("Fatal");
           Ui().EndProgram(1);
         } catch (const testsupport::ProgramEnded&) {
         }
       },
       {{"A", true}, {"Fatal", true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    shown.clear();
    ui.EndCalls = 0;
    c.run();
    EXPECT_FALSE(StoreAccess::HeldHere());
    std::string all;
    for (const Shown& s : shown) all += " " + s.text;
    ASSERT_EQ(shown.size(), c.says.size()) << all;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      EXPECT_EQ(shown[i].text, c.says[i].first) << all;
      EXPECT_EQ(shown[i].held, c.says[i].second) << shown[i].text;
      EXPECT_EQ(shown[i].ended, 0) << shown[i].text << " was shown after the program's end";
    }
  }
  ui.OnMessage = nullptr;
}

}  // namespace
}  // namespace kv
