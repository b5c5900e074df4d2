/*
 * Checks the process-environment helpers against the running process: the executable path, the
 * working directory, the XDG folder rules, root and group membership, and the local-time round
 * trip. One test also covers the file-system layer's errno-to-error-number mapping.
 */
#include <gtest/gtest.h>

#include <grp.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "platform/fsys.h"
#include "platform/osenv.h"

TEST(OsEnv, ExecutableAndCurrentFolder) {
  const std::string exe = kv::osenv::ExecutablePath();
  // The expected suffix is the test binary's own name, so this test fails if the target is
  // renamed.
  EXPECT_TRUE(exe.ends_with("/platform_osenv_test")) << exe;
  char buf[4096];
  ASSERT_NE(::getcwd(buf, sizeof buf), nullptr);
  EXPECT_EQ(kv::osenv::CurrentDir(), buf);
}

TEST(OsEnv, XdgFoldersFollowTheRules) {
  const char* old_home = ::getenv("HOME");
  // HOME is copied before it is overwritten, because the pointer getenv returned may not survive
  // setenv.
  const std::string saved = old_home ? old_home : "";
  ::setenv("HOME", "/home/u/", 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::setenv("XDG_CACHE_HOME", "/fast/cache", 1);
  EXPECT_EQ(kv::osenv::HomeDir(), "/home/u/");
  // With XDG_CONFIG_HOME unset, the config folder is built from HOME without doubling its trailing
  // slash. A set XDG_CACHE_HOME is used exactly as given.
  EXPECT_EQ(kv::osenv::XdgConfigHome(), "/home/u/.config");
  EXPECT_EQ(kv::osenv::XdgCacheHome(), "/fast/cache");
  ::unsetenv("XDG_CACHE_HOME");
  if (old_home) ::setenv("HOME", saved.c_str(), 1);
}

TEST(OsEnv, GroupsAndRoot) {
  EXPECT_EQ(kv::osenv::IsEffectiveRoot(), ::geteuid() == 0);
  // The process always belongs to its own primary group.
  const group* g = ::getgrgid(::getegid());
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(kv::osenv::IsMemberOfGroup(g->gr_name));
  EXPECT_FALSE(kv::osenv::IsMemberOfGroup("no-such-group-kv-7c1"));
}

TEST(OsEnv, LocalTimeRoundTrip) {
  kv::osenv::LocalTime lt;
  ASSERT_TRUE(kv::osenv::ToLocalTime(1718020800, lt));  // 2024-06-10 12:00 UTC
  std::int64_t back = 0;
  ASSERT_TRUE(kv::osenv::FromLocalTime(lt, back));
  EXPECT_EQ(back, 1718020800);
}

TEST(FsysErrors, WindowsNumbers) {
  struct Case {
    int err;
    std::uint32_t win;
  };
  const Case cases[] = {{0, 0},        {ENOENT, 2},   {ENOTDIR, 3},        {EACCES, 5},  {EBADF, 6},
                        {EEXIST, 80},  {ENOSPC, 112}, {ENOTEMPTY, 145},    {ELOOP, 1921}, {ENAMETOOLONG, 206}};
  for (const Case& c : cases) EXPECT_EQ(kv::fsys::WinErrorFromErrno(c.err), c.win) << c.err;
  kv::fsys::EntryInfo info;
  // A missing path stats as 2, the same number the ENOENT case above expects.
  EXPECT_EQ(kv::fsys::Stat("/no/such/kv/path", info, true), 2u);
  int fd = -1;
  // Opening a folder as a plain file gives 5, the number expected for EACCES above.
  EXPECT_EQ(kv::fsys::OpenFile("/", false, false, fd), 5u) << "a folder is no file";
}
