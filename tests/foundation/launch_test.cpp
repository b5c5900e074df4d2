#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "foundation/appcore.h"
#include "foundation/cp1250.h"
#include "foundation/filefunc.h"
#include "support/faultyfile.h"
#include "support/ospath.h"
#include "platform/posixfile.h"
#include "platform/syslogout.h"
#include "support/scratch.h"

using namespace kv::literals;
using kv::testsupport::ReadBytes;
using kv::testsupport::ScratchDir;
using kv::testsupport::WriteBytes;
using Args = std::vector<std::string>;

namespace {

// Started as a copy of this test program with KV_INSTALLER_CHILD naming a
// file, the program runs the start-up's update check before any test and,
// when it is still running afterwards, appends its own path to that file.
class InstallerChild : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* went_on = std::getenv("KV_INSTALLER_CHILD");
    if (went_on == nullptr) return;
    kv::CompleteLiveUpdate(true);
    const std::string line = std::filesystem::read_symlink("/proc/self/exe").string() + "\n";
    if (std::FILE* f = std::fopen(went_on, "ab")) {
      std::fwrite(line.data(), 1, line.size(), f);
      std::fclose(f);
    }
    std::_Exit(0);
  }
};
const auto* const g_installer_child = ::testing::AddGlobalTestEnvironment(new InstallerChild);

// What the helper program recorded: its folder, then its arguments.
struct Record {
  std::string cwd;
  Args args;
};

// Waits (up to 10 s) for the helper's record; a detached start writes it later.
bool ReadRecord(const std::string& file, Record& out) {
  for (int i = 0; i < 1000 && !std::filesystem::exists(file); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string bytes = ReadBytes(file);
  if (bytes.empty()) return false;
  std::vector<std::string> items;
  std::size_t from = 0;
  for (std::size_t at; (at = bytes.find('\0', from)) != std::string::npos; from = at + 1) {
    items.push_back(bytes.substr(from, at - from));
  }
  out.cwd = items.front();
  out.args.assign(items.begin() + 1, items.end());
  return true;
}

void NoSleep(int) {}

class Launch : public ::testing::Test {
 protected:
  void SetUp() override {
    record_ = dir / "record";
    ASSERT_EQ(::setenv("KV_ARGECHO_OUT", record_.c_str(), 1), 0);
    old_sleep_ = kv::SetSleep(&NoSleep);
  }
  void TearDown() override {
    ::unsetenv("KV_ARGECHO_OUT");
    kv::SetSleep(old_sleep_);
  }
  // A runnable copy of the helper at path.
  void PlaceHelper(const std::string& path) const {
    std::filesystem::copy_file(KV_ARGECHO, path, std::filesystem::copy_options::overwrite_existing);
  }
  Record Recorded() const {
    Record r;
    EXPECT_TRUE(ReadRecord(record_, r)) << "the helper did not run";
    return r;
  }

  ScratchDir dir;
  std::string argecho_;  // the helper's CP1250 name, set by the tests that start it
  std::string record_;
  kv::SleepFn old_sleep_ = nullptr;
};

TEST_F(Launch, ArgumentsArriveUnchangedAndTheExitCodeIsKept) {
  KV_CP1250_PATH_OR_SKIP(argecho_, KV_ARGECHO);
  // Named first: clang 14 crashes on a CP1250 literal among the list's other items.
  const std::string czech = "Žluťoučký kůň"_cp;
  const Args params{"a b", "\"quoted\" 'single'", czech, "", "--flag", "$HOME;`ls` | *", "back\\slash"};
  ASSERT_TRUE(kv::RunProgram(argecho_, params, std::string_view("\0", 1), 0, 1, ""));
  const Record r = Recorded();
  const Args utf8{"a b", "\"quoted\" 'single'", "Žluťoučký kůň", "", "--flag", "$HOME;`ls` | *", "back\\slash"};
  EXPECT_EQ(r.args, utf8);
  EXPECT_EQ(r.cwd, std::filesystem::path(KV_ARGECHO).parent_path().string());  // "\0": the program's folder
  EXPECT_EQ(kv::LastExitCode(), 7u);
}

TEST_F(Launch, WorkFolderAndOutputFile) {
  KV_CP1250_PATH_OR_SKIP(argecho_, KV_ARGECHO);
  ASSERT_TRUE(kv::RunProgram(argecho_, {"x"}, dir.path().string(), 0, 1, dir / "out.txt"));
  EXPECT_EQ(Recorded().cwd, dir.path().string());
  EXPECT_EQ(ReadBytes(dir / "out.txt"), "argecho\nargecho-err\n");
  EXPECT_EQ(kv::LastExitCode(), 1u);

  // A relative program path is taken from the caller's folder, not the work folder.
  std::filesystem::create_directories(dir / "tools");
  std::filesystem::create_directories(dir / "work");
  PlaceHelper(dir / "tools/prog");
  std::filesystem::remove(record_);
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const bool started = kv::RunProgram("tools\\prog", {"r"}, "work", 0, 1, "");
  std::filesystem::current_path(here);
  ASSERT_TRUE(started);
  const Record r = Recorded();
  EXPECT_EQ(r.cwd, dir / "work");
  EXPECT_EQ(r.args, Args{"r"});
}

TEST_F(Launch, AProgramThatCannotStartAnswersFalseAndKeepsTheLastExitCode) {
  KV_CP1250_PATH_OR_SKIP(argecho_, KV_ARGECHO);
  ASSERT_TRUE(kv::RunProgram(argecho_, {"1", "2"}, "", 0, 1, ""));
  ASSERT_EQ(kv::LastExitCode(), 2u);
  EXPECT_FALSE(kv::RunProgram(dir / "missing", {}, "", 0, 1, ""));
  WriteBytes(dir / "text", "not a program");
  ::chmod((dir / "text").c_str(), 0755);
  EXPECT_FALSE(kv::RunProgram(dir / "text", {}, "", 0, 1, ""));
  EXPECT_FALSE(kv::RunProgram(argecho_, {}, dir / "no-such-folder", 0, 1, ""));
  EXPECT_EQ(kv::LastExitCode(), 2u);
}

TEST_F(Launch, WithoutWaitingTheProgramRunsOn) {
  KV_CP1250_PATH_OR_SKIP(argecho_, KV_ARGECHO);
  ASSERT_TRUE(kv::RunProgram(argecho_, {"later"}, "", 0, 0, ""));
  EXPECT_EQ(Recorded().args, Args{"later"});
}

// ---- The self-removing script ----

class CleanupScript : public Launch {
 protected:
  void SetUp() override {
    Launch::SetUp();
    const char* tmp = std::getenv("TMPDIR");
    old_tmp_ = tmp ? tmp : "";
    ::setenv("TMPDIR", (dir / "tmp").c_str(), 1);
  }
  void TearDown() override {
    if (old_tmp_.empty()) ::unsetenv("TMPDIR");
    else ::setenv("TMPDIR", old_tmp_.c_str(), 1);
    Launch::TearDown();
  }
  bool NoScriptLeft(int ms) const {
    for (int i = 0;; i += 10) {
      std::error_code ec;
      bool any = false;
      for (const auto& e : std::filesystem::directory_iterator(dir / "tmp", ec))
        any = any || e.path().extension() == ".sh";
      if (!any) return true;
      if (i >= ms) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::string old_tmp_;
};

TEST_F(CleanupScript, RunsTheProgramWithItsParametersWaitsAndRemovesItself) {
  KV_CP1250_PATH_OR_SKIP(argecho_, KV_ARGECHO);
  const std::string czech = "Žluťoučký kůň"_cp;
  const Args params{"a b", "it's \"quoted\"", czech, "$HOME;`ls` | *", ""};
  ASSERT_TRUE(kv::WriteCleanupBatch(argecho_, params, true, 0));
  // Waited for: the program's own exit code (its argument count) is known.
  EXPECT_EQ(kv::LastExitCode(), 5u);
  const Record r = Recorded();
  EXPECT_EQ(r.args, (Args{"a b", "it's \"quoted\"", "Žluťoučký kůň", "$HOME;`ls` | *", ""}));
  EXPECT_EQ(r.cwd, dir / "tmp");  // the script's folder, made for it
  EXPECT_TRUE(NoScriptLeft(0));
}

TEST_F(CleanupScript, WithoutWaitingTheProgramRunsOnAndTheScriptGoesAllTheSame) {
  KV_CP1250_PATH_OR_SKIP(argecho_, KV_ARGECHO);
  ASSERT_TRUE(kv::WriteCleanupBatch(argecho_, {"later"}, false, 0));
  EXPECT_EQ(Recorded().args, Args{"later"});
  EXPECT_TRUE(NoScriptLeft(5000));
}

TEST_F(CleanupScript, AProgramThatCannotBeFoundLeavesNoScript) {
  ASSERT_TRUE(kv::WriteCleanupBatch(dir / "missing", {}, true, 0));
  EXPECT_EQ(kv::LastExitCode(), 127u);  // the shell's "not found"
  EXPECT_TRUE(NoScriptLeft(0));
  EXPECT_FALSE(kv::WriteCleanupBatch("  ", {}, true, 0));
  EXPECT_TRUE(NoScriptLeft(0));
}

// Files that already stand under the names the script would take (another
// user's in a shared temporary folder, or another start's) are neither used
// nor touched: the script takes a free name.
TEST_F(CleanupScript, NeverUsesAFileThatAlreadyStandsUnderItsName) {
  KV_CP1250_PATH_OR_SKIP(argecho_, KV_ARGECHO);
  std::filesystem::create_directories(dir / "tmp");
  const std::string first = kv::CleanupScriptName();
  const std::string stem = first.substr(0, first.size() - 12);  // before "-"
  const long from = std::stol(first.substr(first.size() - 11, 8), nullptr, 16);
  constexpr long kPlanted = 600;
  const std::string marker = dir / "ran-the-planted-script";
  const std::string planted_text = "touch '" + marker + "'\n";
  std::vector<std::string> planted;
  for (long ms = from + 1; ms <= from + kPlanted; ++ms) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08lX", ms % 86400000);
    planted.push_back(stem + "-" + hex + ".sh");
    WriteBytes(planted.back(), planted_text);
  }
  const std::string now = kv::CleanupScriptName();
  ASSERT_LT(std::stol(now.substr(now.size() - 11, 8), nullptr, 16), from + kPlanted) << "planted too slowly";

  ASSERT_TRUE(kv::WriteCleanupBatch(argecho_, {"safe"}, true, 0));
  EXPECT_EQ(Recorded().args, Args{"safe"});
  EXPECT_FALSE(std::filesystem::exists(marker));
  for (const std::string& p : planted) ASSERT_EQ(ReadBytes(p), planted_text) << p;
  std::size_t left = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir / "tmp")) left += e.path().extension() == ".sh";
  EXPECT_EQ(left, planted.size());  // the script itself is gone
}

// The folder, the program's name, "-", the milliseconds of the local day in
// eight hexadecimal digits and ".sh"; two names one after the other differ.
TEST_F(CleanupScript, NameCarriesTheProgramAndTheMillisecondsOfTheDay) {
  const std::string first = kv::CleanupScriptName();
  const std::string second = kv::CleanupScriptName();
  EXPECT_NE(first, second);
  const std::regex form(std::regex_replace(dir / "tmp", std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") +
                        "/foundation_launch_test-([0-9A-F]{8})\\.sh");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(second, m, form)) << second;
  const long ms = std::stol(m[1].str(), nullptr, 16);
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  ::localtime_r(&t, &local);
  const long expected = ((local.tm_hour * 60L + local.tm_min) * 60 + local.tm_sec) * 1000 +
                        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              now.time_since_epoch()).count() % 1000);
  const long diff = std::labs(expected - ms);
  EXPECT_TRUE(diff < 5000 || diff > 86400000 - 5000) << ms << " vs " << expected;
}

// ShellOpen starts "xdg-open" from PATH; a PATH holding only the helper under
// that name shows what it was given.
class ShellOpenTest : public Launch {
 protected:
  void SetUp() override {
    Launch::SetUp();
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    std::filesystem::create_directory(dir / "bin");
    ::setenv("PATH", (dir / "bin").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    Launch::TearDown();
  }
  std::string old_path_;
};

TEST_F(ShellOpenTest, MissingXdgOpenIsAFailedResult) {
  EXPECT_FALSE(kv::ShellOpen("https://example.org/"));
  PlaceHelper(dir / "bin/xdg-open");
  EXPECT_FALSE(kv::ShellOpen("   "));
}

TEST_F(ShellOpenTest, AddressesPassUnchangedAndDocumentsAsAbsolutePaths) {
  PlaceHelper(dir / "bin/xdg-open");
  ASSERT_TRUE(kv::ShellOpen("https://example.org/a b?q=\"x\"&r=ř"_cp));
  EXPECT_EQ(Recorded().args, Args{"https://example.org/a b?q=\"x\"&r=ř"});
  std::filesystem::remove(record_);

  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const bool opened = kv::ShellOpen("-Nápověda.txt"_cp);  // relative, and it looks like an option
  std::filesystem::current_path(here);
  ASSERT_TRUE(opened);
  EXPECT_EQ(Recorded().args, Args{dir / "-Nápověda.txt"});
}

// ---- Self-update ----

class LiveUpdate : public Launch {
 protected:
  void SetUp() override {
    Launch::SetUp();
    base = dir / "kalvento";
    WriteBytes(base, "old program");
    ::chmod(base.c_str(), 0755);
  }
  std::string base;
  const Args params{"/afterliveupdate", "a", "b c", "--AfterLiveUpdate"};
};

TEST(LiveUpdateSwitch, ThreeFormsInAnyCase) {
  for (const char* s : {"/afterliveupdate", "-afterliveupdate", "--afterliveupdate", "/AfterLiveUpdate"}) {
    EXPECT_TRUE(kv::IsLiveUpdateSwitch(s)) << s;
  }
  for (const char* s : {"afterliveupdate", "/afterliveupdate2", "---afterliveupdate", ""}) {
    EXPECT_FALSE(kv::IsLiveUpdateSwitch(s)) << s;
  }
}

TEST_F(LiveUpdate, AWaitingDownloadIsStartedAsTheInstallerWithTheParameters) {
  PlaceHelper(base + ".~~UPD~~");
  ::chmod((base + ".~~UPD~~").c_str(), 0644);  // downloads come without the execute right
  EXPECT_EQ(kv::RunLiveUpdateCheck(base, params, true), kv::LiveUpdateStep::kEndForUpdate);
  EXPECT_EQ(Recorded().args, (Args{"a", "b c"}));
  EXPECT_FALSE(kv::PathExists(base + ".~~UPD~~"));
  EXPECT_TRUE(ReadBytes(base + ".UPD_DOIT") == ReadBytes(KV_ARGECHO));
  EXPECT_EQ(ReadBytes(base), "old program");
}

TEST_F(LiveUpdate, TheInstallerReplacesTheProgramByAVerifiedCopyAndStartsIt) {
  PlaceHelper(base + ".UPD_DOIT");
  EXPECT_EQ(kv::RunLiveUpdateCheck(base + ".UPD_DOIT", params, true), kv::LiveUpdateStep::kEndForUpdate);
  const Record r = Recorded();
  EXPECT_EQ(r.args, (Args{"/afterliveupdate", "a", "b c"}));
  EXPECT_EQ(r.cwd, dir.path().string());
  EXPECT_TRUE(ReadBytes(base) == ReadBytes(KV_ARGECHO));
  EXPECT_EQ(dir.Names(), (Args{"kalvento", "kalvento.UPD_DOIT", "record"}));

  // The started program removes the installer copy and goes on.
  EXPECT_EQ(kv::RunLiveUpdateCheck(base, {"/afterliveupdate", "a"}, true), kv::LiveUpdateStep::kNone);
  EXPECT_EQ(dir.Names(), (Args{"kalvento", "record"}));
}

TEST_F(LiveUpdate, AFailedCopyOfTheInstallerLeavesTheOldProgram) {
  PlaceHelper(base + ".UPD_DOIT");
  kv::FaultyFileApi faulty(kv::Files());
  const auto old_files = kv::SetFiles(&faulty);
  const auto old_sink = kv::syslogout::SetSink([](const std::string&, int, const std::string&) {});
  faulty.FailFrom(kv::FileOp::kWrite, 1, kv::winerr::kDiskFull);
  const kv::LiveUpdateStep step = kv::RunLiveUpdateCheck(base + ".UPD_DOIT", params, true);
  kv::SetFiles(old_files);
  kv::syslogout::SetSink(old_sink);
  EXPECT_EQ(step, kv::LiveUpdateStep::kFailed);
  EXPECT_EQ(ReadBytes(base), "old program");
  EXPECT_EQ(dir.Names(), (Args{"kalvento", "kalvento.UPD_DOIT"}));  // nothing started, no copy left
}

// The installer copy ends whether or not it could install itself; only the
// program it started goes on. Run as real processes: a copy of this test
// program is the installer (see g_installer_child).
TEST_F(LiveUpdate, TheInstallerCopyEndsInEveryCase) {
  struct Case {
    const char* what;
    bool installable;
    std::uint32_t installer_exit;
  };
  const Case cases[] = {
      {"installed", true, 0},
      {"not installable", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(base);
    if (c.installable) {
      WriteBytes(base, "old program");
    } else {
      // A folder in the program's place cannot be replaced by the copy.
      std::filesystem::create_directories(base + "/in-use");
    }
    const std::string went_on = dir / "went-on";
    std::filesystem::remove(went_on);
    std::filesystem::copy_file("/proc/self/exe", base + ".UPD_DOIT",
                               std::filesystem::copy_options::overwrite_existing);
    ::chmod((base + ".UPD_DOIT").c_str(), 0755);
    ::setenv("KV_INSTALLER_CHILD", went_on.c_str(), 1);
    const bool started = kv::RunProgram(base + ".UPD_DOIT", {}, dir.path().string(), 0, 1, "");
    ::unsetenv("KV_INSTALLER_CHILD");
    ASSERT_TRUE(started);
    EXPECT_EQ(kv::LastExitCode(), c.installer_exit);
    if (c.installable) {
      // The installed program was started without waiting: it reports later.
      for (int i = 0; i < 1000 && ReadBytes(went_on).empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_EQ(ReadBytes(went_on), base + "\n");
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      EXPECT_EQ(ReadBytes(went_on), "");
      EXPECT_TRUE(std::filesystem::is_directory(base + "/in-use"));
    }
  }
}

TEST_F(LiveUpdate, ADownloadThatCannotStartIsKeptForTheNextStart) {
  WriteBytes(base + ".~~UPD~~", "damaged download");
  EXPECT_EQ(kv::RunLiveUpdateCheck(base, params, true), kv::LiveUpdateStep::kFailed);
  EXPECT_EQ(ReadBytes(base + ".~~UPD~~"), "damaged download");
  EXPECT_EQ(ReadBytes(base), "old program");
  EXPECT_FALSE(kv::PathExists(base + ".UPD_DOIT"));
}

TEST_F(LiveUpdate, TheSecondDownloadFormCountsOnlyAfterStartUp) {
  PlaceHelper(base + ".BIN");
  EXPECT_EQ(kv::RunLiveUpdateCheck(base, {"z"}, true), kv::LiveUpdateStep::kNone);
  EXPECT_TRUE(kv::PathExists(base + ".BIN"));
  EXPECT_EQ(kv::RunLiveUpdateCheck(base, {"z"}, false), kv::LiveUpdateStep::kEndForUpdate);
  EXPECT_EQ(Recorded().args, Args{"z"});
  EXPECT_TRUE(kv::PathExists(base + ".UPD_DOIT"));
}

}  // namespace
