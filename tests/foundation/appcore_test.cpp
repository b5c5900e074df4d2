/*
 * Checks the application-core helpers: mapping Windows version records to family numbers and flag
 * sets, the program path, per-user folders taken from environment variables, the idle hook, the
 * local wall clock in milliseconds, font renaming across a tree of forms and controls, and finding
 * and loading optional libraries. Several tests change process-wide state: environment variables,
 * the idle hook and the list of application forms. Each test that changes one of these sets it
 * back before it returns, so later tests see the defaults. On this platform the real version
 * queries report zero, and the library loaders fail.
 */
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <fstream>
#include <string>

#include "foundation/StrFunc.h"
#include "foundation/appcore.h"
#include "support/scratch.h"

TEST(WindowsFamily, Table) {
  // One row of the table: a version record and the family number expected for it.
  struct Case {
    kv::WindowsVersion v;
    int family;
  };
  // Builds a platform-2 record from major, minor, build and server flag; the service text and the
  // 4.90 kernel flag keep their default values.
  auto nt = [](int major, int minor, int build, bool server) {
    kv::WindowsVersion v;
    v.platform = 2;
    v.major = major;
    v.minor = minor;
    v.build = build;
    v.server = server;
    return v;
  };
  // Builds a platform-1, major-4 record. The minor number, service text and kernel flag pick
  // families 1 to 5: minor 10 with "A" gives 4, the same with the kernel flag set gives 5, and so
  // does minor 90.
  auto w4 = [](int minor, const char* service, bool k490) {
    kv::WindowsVersion v;
    v.platform = 1;
    v.major = 4;
    v.minor = minor;
    v.service_text = service;
    v.kernel_version_4_90 = k490;
    return v;
  };
  // For major 10 with minor 0 or 2, the build decides: a workstation at 22000 or above gives 24,
  // and 21999 gives 21. The listed server builds give 22 at 14393, 23 at 17763, and 25 at 17764 or
  // 20348. Minor 1, major 7 and a default record all give 0.
  const Case cases[] = {
      {w4(0, "", false), 1},          {w4(0, "B", false), 2},        {w4(10, "", false), 3},
      {w4(10, "A", false), 4},        {w4(10, "A", true), 5},        {w4(90, "", false), 5},
      {nt(3, 10, 0, false), 6},       {nt(3, 50, 0, false), 7},      {nt(3, 51, 0, false), 8},
      {nt(4, 0, 1381, false), 9},     {nt(5, 0, 2195, false), 10},   {nt(5, 1, 2600, false), 11},
      {nt(5, 2, 3790, true), 12},     {nt(6, 0, 6002, false), 13},   {nt(6, 0, 6002, true), 14},
      {nt(6, 1, 7601, false), 15},    {nt(6, 1, 7601, true), 16},    {nt(6, 2, 9200, false), 17},
      {nt(6, 2, 9200, true), 18},     {nt(6, 3, 9600, false), 19},   {nt(6, 3, 9600, true), 20},
      {nt(10, 0, 19045, false), 21},  {nt(10, 0, 22000, false), 24}, {nt(10, 0, 21999, false), 21},
      {nt(10, 0, 14393, true), 22},   {nt(10, 0, 17763, true), 23},  {nt(10, 0, 20348, true), 25},
      {nt(10, 2, 21999, false), 21},  {nt(10, 2, 22000, false), 24}, {nt(10, 2, 17763, true), 23},
      {nt(10, 2, 17764, true), 25},   {nt(10, 1, 22000, false), 0},  {nt(7, 0, 0, false), 0},
      {kv::WindowsVersion{}, 0},
  };
  for (const Case& c : cases) {
    // The trace label, such as "2:10.0.22000 server", names the failing row, since one EXPECT_EQ
    // serves every case.
    SCOPED_TRACE(std::to_string(c.v.platform) + ":" + std::to_string(c.v.major) + "." + std::to_string(c.v.minor) +
                 "." + std::to_string(c.v.build) + (c.v.server ? " server" : ""));
    EXPECT_EQ(kv::WindowsFamilyOf(c.v), c.family);
  }
}

TEST(WindowsFamily, FlagsAndSmallTables) {
  // Family 16 sets its own bit and 14 but not 15. Among the families checked, classic_nt holds
  // only for 9 and 10. Family 12 does not count as above_12, so that threshold is strict.
  const kv::OsFlags f16 = kv::OsFlagsOf(16);
  EXPECT_TRUE(f16.Flag(16));
  EXPECT_TRUE(f16.Flag(14));
  EXPECT_FALSE(f16.Flag(15));
  EXPECT_TRUE(f16.above_10);
  EXPECT_TRUE(f16.above_12);
  EXPECT_FALSE(f16.classic_nt);
  const kv::OsFlags f9 = kv::OsFlagsOf(9);
  EXPECT_TRUE(f9.classic_nt);
  EXPECT_FALSE(f9.above_10);
  EXPECT_TRUE(kv::OsFlagsOf(10).classic_nt);
  EXPECT_FALSE(kv::OsFlagsOf(11).classic_nt);
  EXPECT_FALSE(kv::OsFlagsOf(12).above_12);

  EXPECT_TRUE(kv::IsServerProductTypeText("ServerNT"));
  EXPECT_TRUE(kv::IsServerProductTypeText("LANMANNT"));
  EXPECT_FALSE(kv::IsServerProductTypeText("WinNT"));
  // The service pack comes from the high byte: 0x0600 gives 6, but 0x0A00, with a high byte of 10,
  // is expected to give 0.
  EXPECT_EQ(kv::ServicePackFromCsdVersion(0x0600), 6);
  EXPECT_EQ(kv::ServicePackFromCsdVersion(0x0300), 3);
  EXPECT_EQ(kv::ServicePackFromCsdVersion(0x0A00), 0);
}

TEST(WindowsFamily, LinuxHasNoWindowsVersion) {
  EXPECT_EQ(kv::GetWindowsMajor(), 0);
  EXPECT_EQ(kv::GetWindowsMinor(), 0);
  EXPECT_EQ(kv::GetWindowsFamily(), 0);
  EXPECT_FALSE(kv::IsWow64());
  // Codes 0 to 25 cover every family number the table above uses, so no flag at all may be set
  // here.
  for (int code = 0; code <= 25; ++code) EXPECT_FALSE(kv::GetOsFlags().Flag(code)) << code;
  EXPECT_FALSE(kv::GetOsFlags().above_10);
  EXPECT_FALSE(kv::GetOsFlags().classic_nt);
}

TEST(StartupEnvironment, ProgramPathAndFolders) {
  const std::string& path = kv::ProgramPathResolved();
  EXPECT_EQ(path.front(), '/');
  EXPECT_EQ(kv::StrFunc::JustFileName(path), "foundation_appcore_test");
  EXPECT_EQ(kv::EnsureTrailingBackslash("/opt/kv"), "/opt/kv/");
  EXPECT_EQ(kv::EnsureTrailingBackslash(""), "");

  // HOME is saved for restoring at the end. XDG_DATA_HOME is cleared so that the local data folder
  // falls back to HOME plus .local/share.
  const char* old_home = ::getenv("HOME");
  const std::string saved = old_home ? old_home : "";
  ::setenv("HOME", "/home/solar", 1);
  ::unsetenv("XDG_DATA_HOME");
  std::string profile;
  EXPECT_TRUE(kv::GetUserProfileFolder(profile));
  EXPECT_EQ(profile, "/home/solar");
  EXPECT_EQ(kv::GetLocalAppDataFolder(), "/home/solar/.local/share");
  ::setenv("XDG_DATA_HOME", "/data/xdg", 1);
  EXPECT_EQ(kv::GetLocalAppDataFolder(), "/data/xdg");
  ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
  EXPECT_EQ(kv::GetLocalAppDataFolder(), "/home/solar/.local/share");
  ::unsetenv("XDG_DATA_HOME");
  if (old_home) ::setenv("HOME", saved.c_str(), 1);
}

TEST(StartupEnvironment, AdministratorFollowsRootAndSudo) {
  // Elevation must match an effective uid of 0. IsAdministrator is checked only when running as
  // root.
  EXPECT_EQ(kv::IsAdministratorElevated(), ::geteuid() == 0);
  if (::geteuid() == 0) {
    EXPECT_TRUE(kv::IsAdministrator());
  }
}

namespace {
// Counts calls to CountingHook. It is never reset, so the exact count of 2 below needs this test
// to be the only caller.
int g_hook_calls = 0;
void CountingHook() { ++g_hook_calls; }
}  // namespace

TEST(StartupEnvironment, IdleStepRunsHookElseSleeps) {
  // With no hook, IdleStep must sleep for at least 10 ms. With a hook it calls the hook instead,
  // so two steps together must finish in under 10 ms. The hook is cleared at the end so later code
  // does not call it.
  kv::SetIdleHook(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  kv::IdleStep();
  const auto slept = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(slept, std::chrono::milliseconds(10));
  kv::SetIdleHook(&CountingHook);
  const auto t1 = std::chrono::steady_clock::now();
  kv::IdleStep();
  kv::IdleStep();
  EXPECT_EQ(g_hook_calls, 2);
  EXPECT_LT(std::chrono::steady_clock::now() - t1, std::chrono::milliseconds(10));
  kv::SetIdleHook(nullptr);
}

TEST(StartupEnvironment, MillisecondsSince2000IsLocalWallClock) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // Expected local wall clock: UTC seconds plus the zone's tm_gmtoff, shifted by the fixed
  // constant, times 1000. The 2 s tolerance covers a second boundary between the two clock reads.
  const std::int64_t expected = (static_cast<std::int64_t>(now) + local.tm_gmtoff - 946684800) * 1000;
  const std::int64_t got = kv::MillisecondsSince2000();
  EXPECT_NEAR(static_cast<double>(got), static_cast<double>(expected), 2000.0);
  // After initialization, the recorded start time must not be later than now, and the
  // missing-names handler must default to ShowMissingNamesLibrary.
  kv::InitializeStartupEnvironment();
  EXPECT_LE(kv::StartMilliseconds(), kv::MillisecondsSince2000());
  EXPECT_EQ(kv::GetMissingNamesLibraryHandler(), &kv::ShowMissingNamesLibrary);
}

namespace {
struct FakeControl : kv::TFontTarget {
  FakeControl(std::string cls, std::string font) : cls_(std::move(cls)), font_(std::move(font)) {}
  std::string ClassName() const override { return cls_; }
  std::string FontName() const override { return font_; }
  void SetFontName(const std::string& name) override { font_ = name; }
  std::vector<kv::TFontTarget*> Components() override { return children; }
  std::vector<kv::TFontTarget*> children;
  std::string cls_, font_;
};
}  // namespace

TEST(Fonts, ChangeFontName) {
  // Matching ignores case and a trailing space, and a matched name is replaced by the new name as
  // given. Any other name is left as it was.
  std::string name = "ms sans serif ";
  kv::ChangeFontName(name, "MS Sans Serif", "MS Shell Dlg");
  EXPECT_EQ(name, "MS Shell Dlg");
  name = "Arial";
  kv::ChangeFontName(name, "MS Sans Serif", "MS Shell Dlg");
  EXPECT_EQ(name, "Arial");
}

TEST(Fonts, FormsAndListedControlsAreSwitched) {
  // Expected rule: forms and listed control classes with the old font are switched, and a panel is
  // not. A nested form with another font keeps it, but its children are still visited, so its edit
  // is switched even though its font is written in capitals.
  FakeControl main_form("TForm", "MS Sans Serif");
  FakeControl label("TLabel", "MS Sans Serif");
  FakeControl panel("TPanel", "MS Sans Serif");  // not a listed control
  FakeControl nested("TForm", "Arial");
  FakeControl nested_edit("TEdit", "MS SANS SERIF");
  nested.children = {&nested_edit};
  main_form.children = {&label, &panel, &nested};
  FakeControl other_form("TForm", "MS Sans Serif");
  FakeControl button("TButton", "Tahoma");
  other_form.children = {&button};

  // The form list is global. InitializeFormApplication marks the application as initialized, and
  // the list is emptied at the end so no other test sees these stack objects.
  kv::SetApplicationForms({&main_form, &other_form});
  EXPECT_FALSE(kv::FormApplicationInitialized());
  kv::InitializeFormApplication(false);
  EXPECT_TRUE(kv::FormApplicationInitialized());
  EXPECT_EQ(main_form.font_, "MS Shell Dlg");
  EXPECT_EQ(label.font_, "MS Shell Dlg");
  EXPECT_EQ(panel.font_, "MS Sans Serif");
  EXPECT_EQ(nested.font_, "Arial");
  EXPECT_EQ(nested_edit.font_, "MS Shell Dlg");
  EXPECT_EQ(other_form.font_, "MS Shell Dlg");
  EXPECT_EQ(button.font_, "Tahoma");
  kv::SetApplicationForms({});
}

TEST(OptionalLibraries, NamesLibraryFailsOnceAndFilesAreFound) {
  char tmpl[] = "/tmp/kv-lib-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string root = tmpl;
  // The folder itself wins over SYSTEM/DLL. A file found in the subfolder comes back with
  // backslashes after the folder, as asserted.
  EXPECT_EQ(kv::FindLibraryInFolder(root, "jmena.dll"), "");
  ASSERT_EQ(::mkdir((root + "/SYSTEM").c_str(), 0777), 0);
  ASSERT_EQ(::mkdir((root + "/SYSTEM/DLL").c_str(), 0777), 0);
  std::ofstream(root + "/SYSTEM/DLL/jmena.dll") << "MZ";
  EXPECT_EQ(kv::FindLibraryInFolder(root, "jmena.dll"), root + "/SYSTEM\\DLL\\jmena.dll");
  std::ofstream(root + "/jmena.dll") << "MZ";
  EXPECT_EQ(kv::FindLibraryInFolder(root, "jmena.dll"), root + "/jmena.dll");

  // Loading fails here, and the failure is remembered: the flag stays set and a second attempt
  // fails again.
  EXPECT_FALSE(kv::NamesLibraryFailed());
  EXPECT_FALSE(kv::LoadNamesLibrary());
  EXPECT_TRUE(kv::NamesLibraryFailed());
  EXPECT_FALSE(kv::LoadNamesLibrary());
  EXPECT_FALSE(kv::LoadDos32Utf8());
  kv::testsupport::RemoveTree(root);
}
