// The program as a user has it: installed from this build into a prefix of
// its own (as scripts/kv run installs it into ~/.local). It must find its
// help page with everything the page links to, start from there, and keep the
// user's data when the build folder is removed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>

#include "app/datastore.h"
#include "app/maincommands.h"
#include "app/modeeditor.h"
#include "app/support/storefixture.h"
#include "app/support/userfolders.h"
#include "dbengine/bttable.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class InstalledProgram : public testsupport::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    prefix = dir.path() / "prefix";
    const std::string command = "'" KV_CMAKE "' --install '" KV_BUILD_DIR "' --component kalvento --prefix '" +
                                prefix.string() + "' > '" + (dir.path() / "install.log").string() + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << Read(dir.path() / "install.log");
    program = prefix / "bin" / "kalvento";
  }

  fs::path prefix, program;
};

TEST_F(InstalledProgram, FindsItsHelpPageWithEverythingItLinks) {
  const fs::path page = HelpPagePath(Utf8ToCp1250(program.string()));
  ASSERT_TRUE(fs::exists(page)) << page;
  const std::string html = Read(page);
  EXPECT_NE(html.find("lang=\"cs\""), std::string::npos);
  // Every picture and document the page names lies beside it.
  std::set<std::string> links;
  const std::regex link(R"re((?:src|href)="([^"#:]+)")re");
  for (std::sregex_iterator it(html.begin(), html.end(), link), end; it != end; ++it) links.insert((*it)[1]);
  EXPECT_TRUE(links.count("README.md"));
  EXPECT_TRUE(links.count("main-window.png"));
  for (const std::string& l : links) EXPECT_TRUE(fs::is_regular_file(page.parent_path() / l)) << l;
  EXPECT_NE(Read(page.parent_path() / "README.md").find("# Kalvento"), std::string::npos);
}

TEST_F(InstalledProgram, AppearsInTheDesktopsMenuWithItsIcon) {
  const std::string entry = Read(prefix / "share" / "applications" / "kalvento.desktop");
  EXPECT_NE(entry.find("\nExec=" + program.string() + "\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nIcon=kalvento\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("\nName=Kalvento\n"), std::string::npos) << entry;
  EXPECT_TRUE(fs::exists(prefix / "share" / "icons" / "hicolor" / "256x256" / "apps" / "kalvento.png"));
}

// Its libraries (the office's among them, outside the linker's folders) must
// load from the installed place: without a display it then ends with its notice.
TEST_F(InstalledProgram, StartsFromItsPrefix) {
  const fs::path out = dir.path() / "start.log";
  const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" + program.string() +
                              "' > '" + out.string() + "' 2>&1";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1) << Read(out);
  EXPECT_NE(Read(out).find("graphical display"), std::string::npos) << Read(out);
}

// A mode stored by the program in a build folder is still there for the
// installed program after that build folder is gone.
TEST_F(InstalledProgram, KeepsTheDataWhenTheBuildFolderIsRemoved) {
  const testsupport::UserFolders user(dir.path() / "home");
  const fs::path build = dir.path() / "checkout" / "build";
  fs::create_directories(build / "app" / "ui");
  testsupport::WriteBytes(build / "CMakeCache.txt", "# CMake\n");
  ui.ProgramFile = Utf8ToCp1250((build / "app" / "ui" / "kalvento").string());
  InitDataStore();
  OpenSettlementTable();
  ASSERT_EQ(InsertMode(*Store().SettlementTable, {testsupport::Day(1, 1, 2024), 2000, 1500, 3000}), 0);
  CloseSettlementTable();
  ResetDataStore();

  fs::remove_all(dir.path() / "checkout");
  ui.ProgramFile = Utf8ToCp1250(program.string());
  InitDataStore();
  OpenSettlementTable();
  LoadSettlementModes();
  CloseSettlementTable();
  ASSERT_EQ(ModeSalePrices.Count(), 1);
  EXPECT_EQ(ModeSalePrices.GetInt64(0), testsupport::Day(1, 1, 2024));
  EXPECT_EQ(ModeSalePrices.GetTag(0), 2000);
  EXPECT_TRUE(fs::exists(fs::path(user.data) / "kalvento" / "Kalvento" / "ravocfg.dat"));
  EXPECT_FALSE(fs::exists(prefix / "bin" / "Kalvento"));
  EXPECT_FALSE(fs::exists(prefix / "bin" / "kalvento.ini"));
}

}  // namespace
}  // namespace kv
