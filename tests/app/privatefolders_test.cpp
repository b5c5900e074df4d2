#include "app/privatefolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "app/datastore.h"
#include "app/support/storefixture.h"
#include "app/support/userfolders.h"
#include "foundation/filefunc.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const fs::path& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

class PrivateFoldersTest : public testsupport::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    oldMask_ = ::umask(022);  // the usual desktop umask: new files 0644 unless the program says otherwise
  }
  void TearDown() override {
    ::umask(oldMask_);
    StoreTest::TearDown();
  }

  // A start that makes every table's files, as the first command does.
  void Start() {
    ResetDataStore();
    InitDataStore();
    std::uint16_t mask = 0xFFFF;
    OpenTables(mask);
    CloseTables(mask);
  }

  // Every folder and file below root that another local user could read or enter.
  static std::vector<std::string> OpenToOthers(const fs::path& root) {
    std::vector<std::string> open;
    if (ModeOf(root) & 077) open.push_back(root.string());
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
      if (!it->is_symlink() && (ModeOf(it->path()) & 077)) open.push_back(it->path().string());
    return open;
  }

  mode_t oldMask_ = 0;
};

TEST_F(PrivateFoldersTest, FirstStartLeavesNothingOfTheOwnersOpenToOthers) {
  struct Case {
    const char* program;  // below the test folder; "missing" stands for a folder the program cannot keep data in
    bool besideProgram;
  } const cases[] = {{"missing/kalvento", false}, {"own/kalvento", true}};
  for (const Case& c : cases) {
    const fs::path home = dir.path() / ("home-" + std::to_string(&c - cases));
    const testsupport::UserFolders user(home);
    const fs::path program = dir.path() / c.program;
    if (c.besideProgram) fs::create_directories(program.parent_path());
    ui.ProgramFile = Utf8ToCp1250(program.string());
    Start();
    ASSERT_TRUE(fs::exists(fs::path(ToOsPath(Store().DataDir)) / "ravod.dat")) << c.program;
    if (c.besideProgram) {
      EXPECT_EQ(ModeOf(program.parent_path() / "kalvento.ini"), 0600u);
      EXPECT_EQ(OpenToOthers(program.parent_path() / "Kalvento"), std::vector<std::string>{});
    } else {
      EXPECT_EQ(OpenToOthers(home), std::vector<std::string>{});
    }
  }
}

TEST_F(PrivateFoldersTest, AnEarlierVersionsFoldersAreNarrowedAndNothingElse) {
  const testsupport::UserFolders user(dir.path() / "home");
  ui.ProgramFile = Utf8ToCp1250((dir.path() / "missing" / "kalvento").string());
  Start();
  const fs::path config = fs::path(user.config) / "kalvento";
  const fs::path share = fs::path(user.data) / "kalvento";
  const fs::path data = share / "Kalvento";
  // What an earlier version left: everything made with the umask's modes,
  // beside things of the user's own that keep theirs.
  for (const fs::path& root : {fs::path(user.config), fs::path(user.data)}) {
    ::chmod(root.c_str(), 0755);
    for (const auto& e : fs::recursive_directory_iterator(root)) ::chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
  }
  std::ofstream(data / "poznamky.txt") << "moje";
  ::chmod((data / "poznamky.txt").c_str(), 0644);
  fs::create_directory(data / "zaloha");
  ::chmod((data / "zaloha").c_str(), 0755);
  std::ofstream(data / "zaloha" / "ravod.dat") << "a copy the user keeps";
  ::chmod((data / "zaloha" / "ravod.dat").c_str(), 0644);
  fs::create_symlink(dir.path() / "elsewhere", data / "ravoz.lnk");

  Start();

  for (const fs::path& p : {config, share, data}) EXPECT_EQ(ModeOf(p), 0700u) << p;
  EXPECT_EQ(ModeOf(config / "kalvento.ini"), 0600u);
  for (const char* name : {"ravod.dat", "ravod.ix", "ravod.def", "ravocfg.def", "ravoz.def"})
    EXPECT_EQ(ModeOf(data / name), 0600u) << name;
  EXPECT_EQ(ModeOf(data / "poznamky.txt"), 0644u);
  EXPECT_EQ(ModeOf(data / "zaloha"), 0755u);
  EXPECT_EQ(ModeOf(data / "zaloha" / "ravod.dat"), 0644u);
  EXPECT_TRUE(fs::is_symlink(data / "ravoz.lnk"));
}

// A link where the program's folders or files stand is the user's doing:
// what it points to keeps its mode, be it a file named like a table, the
// settings folder or the data folder.
TEST_F(PrivateFoldersTest, LinksAreNeverFollowed) {
  struct Case {
    const char* what;
    const char* link;  // relative to the user's data or config folder
    bool folder;
  } const cases[] = {{"a table's name in the data folder", "share/kalvento/Kalvento/ravod.dat.old", false},
                     {"the settings folder", "cfg/kalvento", true},
                     {"the data folder", "share/kalvento/Kalvento", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path home = dir.path() / ("links-" + std::to_string(&c - cases));
    const testsupport::UserFolders user(home);
    ui.ProgramFile = Utf8ToCp1250((dir.path() / "missing" / "kalvento").string());
    Start();
    const fs::path link = home / c.link;
    const fs::path target = home / "mine";
    if (c.folder) {
      fs::rename(link, target);  // the user moved it away and linked it back
      for (const auto& e : fs::recursive_directory_iterator(target)) ::chmod(e.path().c_str(), 0644);
    } else {
      std::ofstream(target) << "the user's own";
    }
    ::chmod(target.c_str(), c.folder ? 0755 : 0644);
    fs::create_symlink(target, link);
    const auto modes = [&] {
      std::map<std::string, mode_t> m{{".", ModeOf(target)}};
      if (c.folder)
        for (const auto& e : fs::recursive_directory_iterator(target)) m[e.path().filename().string()] = ModeOf(e.path());
      return m;
    };
    const auto before = modes();
    Start();
    EXPECT_EQ(modes(), before);
    EXPECT_TRUE(fs::is_symlink(link));
  }
}

TEST_F(PrivateFoldersTest, AFolderTheUserChoseKeepsItsMode) {
  const testsupport::UserFolders user(dir.path() / "home");
  ui.ProgramFile = Utf8ToCp1250((dir.path() / "missing" / "kalvento").string());
  const fs::path chosen = dir.path() / "sdilena";
  fs::create_directory(chosen);
  ::chmod(chosen.c_str(), 0755);
  fs::create_directories(fs::path(user.config) / "kalvento");
  std::ofstream(fs::path(user.config) / "kalvento" / "kalvento.ini") << "[db]\r\ndir=" << chosen.string() << "\r\n";
  Start();
  EXPECT_EQ(ModeOf(chosen), 0755u);
  EXPECT_EQ(ModeOf(chosen / "ravod.dat"), 0600u);  // the tables it makes are still the owner's alone
  EXPECT_TRUE(ui.Messages.empty());
}

}  // namespace
}  // namespace kv
