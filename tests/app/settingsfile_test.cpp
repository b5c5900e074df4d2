// The settings file when several programs start at once on a new folder:
// each writes the file on its first start, and none may be told it failed.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/datastore.h"
#include "app/support/storefixture.h"
#include "foundation/cp1250.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

class SettingsFileTest : public testsupport::StoreTest {};

TEST_F(SettingsFileTest, ProgramsStartingAtOnceOnANewFolderAreNotToldTheSettingsFailed) {
  constexpr int kPrograms = 4;
  const fs::path ini = dir.path() / "kalvento.ini";
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    fs::remove(ini);
    int gate[2], said[2];
    ASSERT_EQ(::pipe(gate), 0);
    ASSERT_EQ(::pipe(said), 0);
    std::vector<pid_t> programs;
    for (int p = 0; p < kPrograms; ++p) {
      const pid_t pid = ::fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        ::close(gate[1]);
        ::close(said[0]);
        char c;
        while (::read(gate[0], &c, 1) < 0 && errno == EINTR) {
        }  // the end of the pipe: all programs start together
        ResetDataStore();
        ui.Messages.clear();
        InitDataStore();
        // What the start told, one message a line, for the test to read.
        std::string told;
        for (const auto& m : ui.Messages) told += Cp1250ToUtf8(m.caption + ": " + m.text) + "\n";
        (void)!::write(said[1], told.data(), told.size());
        ::_exit(0);
      }
      programs.push_back(pid);
    }
    ::close(gate[0]);
    ::close(said[1]);
    ::close(gate[1]);
    std::string told;
    char buf[4096];
    for (ssize_t n; (n = ::read(said[0], buf, sizeof buf)) != 0;)
      if (n > 0) told.append(buf, static_cast<std::size_t>(n));
    ::close(said[0]);
    for (pid_t pid : programs) ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
    EXPECT_EQ(told.find("Nelze zapsat soubor nastavení"), std::string::npos) << told;
    EXPECT_EQ(testsupport::ReadBytes(ini), DefaultIniText());
    for (const auto& e : fs::directory_iterator(dir.path()))
      EXPECT_EQ(e.path().filename().string().find(".kvtmp"), std::string::npos) << e.path();
  }
}

// A settings file's temporary file that a killed program left goes at the
// next start once it is a minute old. A younger one stays even when no
// process of its pid runs here: its writer may be a program on another
// machine that shares the folder, about to rename it. One of a program still
// at work stays however old it is.
TEST_F(SettingsFileTest, TheStartRemovesOnlyTheOldLeftoversOfEndedWriters) {
  InitDataStore();
  ResetDataStore();
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const std::string dead = std::to_string(ended), alive = std::to_string(::getpid());
  const fs::path leftover = dir.path() / ("kalvento.ini.kvtmp" + dead + "_3");
  const fs::path elsewhere = dir.path() / ("kalvento.ini.kvtmp" + dead + "_4");
  const fs::path working = dir.path() / ("kalvento.ini.kvtmp" + alive + "_99");
  const auto hoursAgo = fs::file_time_type::clock::now() - std::chrono::hours(2);
  testsupport::WriteBytes(leftover, "half written");
  fs::last_write_time(leftover, hoursAgo);
  testsupport::WriteBytes(elsewhere, "being written elsewhere");
  testsupport::WriteBytes(working, "being written");
  fs::last_write_time(working, hoursAgo);
  InitDataStore();
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(elsewhere));
  EXPECT_TRUE(fs::exists(working));
}

}  // namespace
}  // namespace kv
