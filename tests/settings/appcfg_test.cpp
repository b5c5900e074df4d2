/*
 * Tests the settings layer that maps an application key name onto a registry path under a fixed
 * vendor key and reads and writes values there, over a temporary registry owned by the fixture.
 * The key name is global state: SetAppKeyName moves every later read and write to another key, so
 * TearDown sets it back to the empty name, which the first test shows stands for "miscapp". Writes
 * are checked through raw registry reads to show they reach the store at once, and one test forks
 * a second process to show that concurrent saves into one key keep every value.
 */
#include "settings/appcfg.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "foundation/cp1250.h"
#include "settings/support/tempregistry.h"

namespace kv {
namespace {

class AppCfg : public ::testing::Test {
 protected:
  // Without this reset a test that switched to "Kalvento" would send the next test's values to
  // that key.
  void TearDown() override { SetAppKeyName(""); }
  // Each test gets fresh registry contents; MakeUnwritable on it drives the no-rights case.
  testsupport::TempRegistry reg_;
};

TEST_F(AppCfg, KeyPathAndRoot) {
  std::string key, path;
  HKEY root = 0;
  GetAppRegistryPath(true, key, path, root);
  EXPECT_EQ(key, "miscapp");
  EXPECT_EQ(path, "Software\\Tessaro\\miscapp");
  EXPECT_EQ(root, HKEY_CURRENT_USER);
  SetAppKeyName("  Kalvento ");
  // A key of only a space counts as no key, so the path falls back to the name set just before,
  // trimmed of its blanks.
  key = std::string(" ");
  GetAppRegistryPath(false, key, path, root);
  EXPECT_EQ(path, "Software\\Tessaro\\Kalvento");
  EXPECT_EQ(root, HKEY_LOCAL_MACHINE);
  key = "Other";
  GetAppRegistryPath(true, key, path, root);
  EXPECT_EQ(path, "Software\\Tessaro\\Other");
}

TEST_F(AppCfg, ValuesGoToTheApplicationKeyAtOnce) {
  ASSERT_TRUE(WriteAppRegInt("Left", -40));
  std::uint64_t q = 0;
  ASSERT_TRUE(ReadRegQWord(HKEY_CURRENT_USER, "Software\\Tessaro\\miscapp\\Left", q));
  EXPECT_EQ(static_cast<std::int64_t>(q), -40);
  EXPECT_EQ(ReadAppRegInt("Left"), -40);
  SetAppKeyName("Kalvento");
  EXPECT_EQ(ReadAppRegInt("Left"), 0);  // another key now
  const std::string caption("Přehled"_cp);
  ASSERT_TRUE(WriteAppRegValue(true, "", "Caption", true, caption));
  std::string s;
  ASSERT_TRUE(ReadRegString(HKEY_CURRENT_USER, "Software\\Tessaro\\Kalvento\\Caption", s));
  EXPECT_EQ(s, caption);
  EXPECT_EQ(std::get<std::string>(ReadAppRegValue(true, "", "Caption", true)), caption);
  EXPECT_EQ(std::get<std::string>(ReadAppRegValue(true, "", "Never", true)), "");
  EXPECT_EQ(std::get<std::int64_t>(ReadAppRegValue(true, "", "Never", false)), 0);
  // Naming "miscapp" explicitly reads the old key even though the current name is now Kalvento.
  EXPECT_EQ(ReadAppRegInt("Left", "miscapp"), -40);
}

TEST_F(AppCfg, IntegerReadsTakeDwordsAndDecimalText) {
  ASSERT_TRUE(WriteRegDWord(HKEY_CURRENT_USER, "Software\\Tessaro\\miscapp\\Top", 120));
  ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, "Software\\Tessaro\\miscapp\\Width", " 800 "));
  ASSERT_TRUE(WriteRegString(HKEY_CURRENT_USER, "Software\\Tessaro\\miscapp\\Bad", "wide"));
  EXPECT_EQ(ReadAppRegInt("Top"), 120);
  EXPECT_EQ(ReadAppRegInt("Width"), 800);
  // Text that is not a number reads as 0 rather than failing.
  EXPECT_EQ(ReadAppRegInt("Bad"), 0);
}

// Two instances of the program save their values into one key at once.
TEST_F(AppCfg, TwoProcessesSavingAtOnceLoseNothing) {
  constexpr int kEach = 25;
  auto work = [](const char* prefix) {
    regstore::ForgetLoadedRoots();
    for (int i = 0; i < kEach; ++i)
      if (!WriteAppRegInt(prefix + std::to_string(i), i)) return 1;
    return 0;
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves with the lambda's result through _exit, so no atexit handlers or test
  // framework teardown run in it.
  if (child == 0) ::_exit(work("child"));
  EXPECT_EQ(work("parent"), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  regstore::ForgetLoadedRoots();
  std::vector<std::string> names;
  ASSERT_TRUE(ListRegValueNames(HKEY_CURRENT_USER, "Software\\Tessaro\\miscapp", names));
  // 25 names from each process: a write lost by either side would bring the count below 50.
  EXPECT_EQ(names.size(), 2u * kEach);
  for (const char* p : {"child", "parent"})
    for (int i = 0; i < kEach; ++i) EXPECT_EQ(ReadAppRegInt(p + std::to_string(i)), i) << p << i;
}

TEST_F(AppCfg, MachineValuesWithoutRightsFailQuietly) {
  reg_.MakeUnwritable();
  EXPECT_FALSE(WriteAppRegValue(false, "", "v", false, std::int64_t{5}));
  EXPECT_EQ(std::get<std::int64_t>(ReadAppRegValue(false, "", "v", false)), 0);
}

}  // namespace
}  // namespace kv
