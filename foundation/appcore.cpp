/*
 * Startup services on Linux: program and folder paths, mapping of Windows version fields to family
 * codes with stubs that read no Windows data, administrator tests through the OS, registry readers
 * over regstore, a replaceable idle step, a millisecond clock and a font switch over registered
 * forms. Several results are cached in function statics or file globals on first use.
 * InitializeStartupEnvironment primes the OS flags and start time, then runs the live update last.
 */
#include "foundation/appcore.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "foundation/StrFunc.h"
#include "foundation/simplestrfunc.h"
#include "foundation/cp1250.h"
#include "foundation/filefunc.h"
#include "platform/osenv.h"
#include "platform/regstore.h"

namespace kv {

namespace {
std::string Lower(std::string_view s) { return StrFunc::LowerCaseCP1250(s); }
using simplestrfunc::datepicture::TrimBlanks;
}  // namespace

// ---- Program path and paths ----

const std::string& ProgramPathResolved() {
  // Resolved once on first call and kept for the life of the process.
  static const std::string path = ExpandDriveRelativePath(Cp1250FromOsName(osenv::ExecutablePath()));
  return path;
}

std::string ExpandDriveRelativePath(std::string_view path) {
  // Empty stays empty here, where ExpandPath would give the current folder.
  if (path.empty()) return {};
  return StrFunc::ExpandPath(path);
}

std::string EnsureTrailingBackslash(std::string_view path) { return StrFunc::AddBackslash(path); }

bool ReadSubstDrive(char letter, bool& is_subst, std::string& target) {
  return QuerySubstDrive(letter, is_subst, target);
}

// ---- Windows version ----

int WindowsFamilyOf(const WindowsVersion& v) {
  // Maps platform, major, minor and build to a family code, giving 0 for any combination not
  // listed. Example: platform 2, major 6, minor 1, not server gives 13 + 2 + 0 = 15; as a server,
  // 16.
  if (v.platform == 1) {
    if (v.minor < 10) return v.service_text == "B" ? 2 : 1;
    if (v.minor < 90) {
      if (v.kernel_version_4_90) return 5;
      return v.service_text == "A" ? 4 : 3;
    }
    return v.minor == 90 ? 5 : 0;
  }
  if (v.platform != 2) return 0;
  switch (v.major) {
    case 3:
      return v.minor == 10 ? 6 : v.minor == 50 ? 7 : v.minor == 51 ? 8 : 0;
    case 4:
      return 9;
    case 5:
      return v.minor >= 0 && v.minor <= 2 ? 10 + v.minor : 0;
    case 6:
      if (v.minor < 0 || v.minor > 3) return 0;
      return 13 + 2 * v.minor + (v.server ? 1 : 0);
    case 10:
      if (v.minor == 0) {
        // On 10.0 the build decides: clients at 22000 or above give 24, else 21; servers give 25
        // from 20348, 23 from 17763, else 22.
        if (!v.server) return v.build >= 22000 ? 24 : 21;
        return v.build >= 20348 ? 25 : v.build >= 17763 ? 23 : 22;
      }
      // For minor 2 and above, server builds below 17764 give 23 and all others 25.
      if (v.minor >= 2) {
        if (!v.server) return v.build < 22000 ? 21 : 24;
        return v.build < 17764 ? 23 : 25;
      }
      return 0;
    default:
      return 0;
  }
}

bool IsServerProductTypeText(std::string_view product_type) {
  // Compared lower-cased, so "ServerNT" and "LanmanNT" count.
  const std::string t = Lower(product_type);
  return t == "servernt" || t == "lanmannt";
}

int ServicePackFromCsdVersion(std::uint32_t csd_version) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  char digits[4];
  // The low 16 bits are written as four hex digits, high nibble first, and read back as decimal:
  // 0x0300 gives "0300", then 300, then 3. A nibble above 9 becomes a letter where from_chars
  // stops, so the result is 0; higher bits are ignored.
  for (int i = 0; i < 4; ++i) digits[i] = kHex[(csd_version >> (12 - 4 * i)) & 0xF];
  int value = 0;
  const auto [end, ec] = std::from_chars(digits, digits + 4, value);
  if (ec != std::errc() || end != digits + 4) return 0;  // hex letters are no decimal text
  return value / 100;
}

bool OsFlags::Flag(int code) const {
  if (family == 0) return false;
  // Codes 14/16, 17/19 and 18/20 are paired, so Flag(14) is also true for family 16 and the
  // reverse.
  auto partner = [](int c) {
    switch (c) {
      case 14: return 16;
      case 16: return 14;
      case 17: return 19;
      case 19: return 17;
      case 18: return 20;
      case 20: return 18;
      default: return c;
    }
  };
  return family == code || family == partner(code);
}

OsFlags OsFlagsOf(int family) {
  OsFlags f;
  f.family = family;
  f.above_10 = family > 10;
  f.above_12 = family > 12;
  f.classic_nt = family >= 6 && family <= 10;
  return f;
}

bool IsWow64() { return false; }
int GetWindowsMajor() { return 0; }
int GetWindowsMinor() { return 0; }
bool IsServerProductType() { return false; }
// Built from a default WindowsVersion, so no real version data is read.
int GetWindowsFamily() { return WindowsFamilyOf(WindowsVersion{}); }

const OsFlags& GetOsFlags() {
  static const OsFlags flags = OsFlagsOf(GetWindowsFamily());
  return flags;
}

std::string GetProductTypeText() { return {}; }
int GetServicePackMajor() { return 0; }
std::string GetKernelPath() { return {}; }

// ---- Administrator tests ----

bool TokenHasAdministratorsGroup() { return osenv::IsEffectiveRoot() || osenv::IsMemberOfGroup("sudo"); }
// Effective root or membership in "sudo" counts; IsAdministratorElevated requires effective root
// alone.
bool IsAdministrator() { return TokenHasAdministratorsGroup(); }
bool IsAdministratorElevated() { return osenv::IsEffectiveRoot(); }

// ---- Readers of Windows registry values ----

namespace {
regstore::Handle RootHandle(RegRoot root) {
  return root == RegRoot::CurrentUser ? regstore::kCurrentUser : regstore::kLocalMachine;
}
// The bytes up to the first NUL.
std::string UpToNul(const std::string& data) { return data.substr(0, data.find('\0')); }
}  // namespace

std::string ReadRegStringDefault(RegRoot root, std::string_view key, std::string_view value_name,
                                 std::string_view default_value) {
  regstore::Handle h = regstore::kInvalidHandle;
  // Any open, query or type failure gives default_value; the key is closed whenever it was opened.
  if (regstore::OpenKey(RootHandle(root), key, regstore::kKeyRead, h) != regstore::kOk) return std::string(default_value);
  std::uint32_t type = 0;
  std::string data;
  const bool ok = regstore::QueryValue(h, value_name, &type, &data) == regstore::kOk &&
                  (type == regstore::kRegSz || type == regstore::kRegExpandSz);
  regstore::CloseKey(h);
  return ok ? UpToNul(data) : std::string(default_value);
}

std::uint32_t ReadRegDword(RegRoot root, std::string_view key, std::string_view value_name,
                           std::uint32_t default_value) {
  // One leading "\" is removed from the key before opening.
  if (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  regstore::Handle h = regstore::kInvalidHandle;
  if (regstore::OpenKey(RootHandle(root), key, regstore::kKeyRead, h) != regstore::kOk) return default_value;
  std::uint32_t type = 0;
  std::string data;
  const bool ok = regstore::QueryValue(h, value_name, &type, &data) == regstore::kOk &&
                  type == regstore::kRegDword && data.size() == 4;
  regstore::CloseKey(h);
  if (!ok) return default_value;
  std::uint32_t v = 0;
  // The four bytes are read little-endian: bytes 01 02 00 00 give 0x201, that is 513.
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(data[static_cast<std::size_t>(i)]);
  return v;
}

std::intptr_t OpenRegistryKey(RegRoot root, std::string_view key, std::uint32_t access) {
  regstore::Handle h = regstore::kInvalidHandle;
  // Gives -1 when the key cannot be opened; otherwise the caller owns the handle and passes it to
  // CloseRegKey.
  return regstore::OpenKey(RootHandle(root), key, access, h) == regstore::kOk ? h : -1;
}

std::string ReadRegShortString(std::intptr_t key, std::string_view value_name) {
  std::uint32_t type = 0;
  std::string data;
  if (regstore::QueryValue(key, value_name, &type, &data) != regstore::kOk) return {};
  if (type != regstore::kRegSz && type != regstore::kRegExpandSz) return {};
  // Cut to 250 bytes before the NUL search, so longer values come back shortened.
  if (data.size() > 250) data.resize(250);
  return UpToNul(data);
}

void CloseRegKey(std::intptr_t key) { regstore::CloseKey(key); }

// ---- Folders ----

bool GetUserProfileFolder(std::string& folder) {
  folder = Cp1250FromOsName(osenv::HomeDir());
  return !folder.empty();
}

std::string GetLocalAppDataFolder() { return Cp1250FromOsName(osenv::XdgDataHome()); }
std::string GetCommonAppDataFolder() { return "/var/lib"; }
std::string GetProgramFilesFolder() { return "/opt"; }

// ---- Idle and time ----

namespace {
IdleHook g_idle_hook = nullptr;
// -1 marks that the start time has not been taken yet.
std::int64_t g_start_ms = -1;
}  // namespace

void SetIdleHook(IdleHook hook) { g_idle_hook = hook; }

void IdleStep() {
  if (g_idle_hook) {
    g_idle_hook();
    return;
  }
  // Without a hook each step sleeps 10 ms.
  osenv::SleepMs(10);
}

std::int64_t MillisecondsSince2000() {
  std::int64_t local = 0;
  int ms = 0;
  osenv::LocalWallClock(local, ms);
  constexpr std::int64_t kEpoch2000 = 946684800;  // 2000-01-01 00:00 in Unix seconds
  return (local - kEpoch2000) * 1000 + ms;
}

std::int64_t StartMilliseconds() {
  // The first call fixes the start; every later call returns that same value.
  if (g_start_ms < 0) g_start_ms = MillisecondsSince2000();
  return g_start_ms;
}

void DebugNotice(int, std::string_view) {}

// ---- Application and fonts ----

namespace {
// Forms registered by SetApplicationForms; ChangeAppFont with no form walks them first, then the
// forms g_forms_source returns.
std::vector<TFontTarget*> g_forms;
ApplicationFormsSource g_forms_source = nullptr;
bool g_app_initialized = false;

void SwitchFont(TFontTarget& t, std::string_view old_name, std::string_view new_name) {
  const std::string was = t.FontName();
  std::string name = was;
  ChangeFontName(name, old_name, new_name);
  // The setter runs only when the name actually changes.
  if (name != was) t.SetFontName(name);
}

bool IsFontControl(const std::string& cls) {
  static const std::array<std::string_view, 10> kClasses = {"TLabel",   "TCheckBox", "TRadioButton", "TListBox",
                                                            "TMemo",    "TComboBox", "TEdit",        "TButton",
                                                            "TBitBtn",  "TMonthCalendar"};
  return std::find(kClasses.begin(), kClasses.end(), cls) != kClasses.end();
}

void WalkForm(TFontTarget& owner, std::string_view old_name, std::string_view new_name, int depth) {
  if (depth > 64) return;  // a form that holds itself would never end
  for (TFontTarget* c : owner.Components()) {
    if (c == nullptr) continue;
    const std::string cls = c->ClassName();
    // Nested forms are walked into and the listed control classes get their font switched; other
    // components are neither changed nor walked.
    if (cls == "TForm") WalkForm(*c, old_name, new_name, depth + 1);
    else if (IsFontControl(cls)) SwitchFont(*c, old_name, new_name);
  }
}
}  // namespace

void ChangeFontName(std::string& font_name, std::string_view old_name, std::string_view new_name) {
  // The trimmed name is matched case-free, so " ms sans serif" is replaced by new_name.
  if (Lower(TrimBlanks(font_name)) == Lower(old_name)) font_name.assign(new_name);
}

void ChangeComponentFonts(TFontTarget& owner, std::string_view old_name, std::string_view new_name) {
  WalkForm(owner, old_name, new_name, 0);
}

void ChangeAppFont(TFontTarget* form, std::string_view old_name, std::string_view new_name) {
  auto one = [&](TFontTarget& f) {
    SwitchFont(f, old_name, new_name);
    ChangeComponentFonts(f, old_name, new_name);
  };
  if (form) {
    one(*form);
    return;
  }
  for (TFontTarget* f : g_forms)
    if (f) one(*f);
  if (g_forms_source != nullptr)
    for (const auto& f : g_forms_source())
      if (f) one(*f);
}

void AutoChangeAppFont(TFontTarget* form) {
  // A notice is raised when the whole application is switched before InitializeFormApplication;
  // that function sets the flag first, so its own call raises none.
  if (form == nullptr && !g_app_initialized)
    DebugNotice(0, "Rerazi AutoChangeAppFont(nil) misto InitializeFormApplication");
  ChangeAppFont(form, "MS Sans Serif", "MS Shell Dlg");
}

void SetApplicationForms(std::vector<TFontTarget*> forms) { g_forms = std::move(forms); }
void SetApplicationFormsSource(ApplicationFormsSource source) { g_forms_source = source; }

void InitializeFormApplication(bool) {
  g_app_initialized = true;
  AutoChangeAppFont(nullptr);
}

bool FormApplicationInitialized() { return g_app_initialized; }

// ---- Optional libraries ----

namespace {
bool g_names_loaded = false;
bool g_names_failed = false;
MissingLibraryHandler g_missing_handler = nullptr;
}  // namespace

std::string FindLibraryInFolder(std::string_view folder, std::string_view name) {
  const std::string base = StrFunc::AddBackslash(folder);
  // Tries the folder itself, then its DLL, SYSTEM and SYSTEM\DLL subfolders in that order, with
  // "\" delimiters; the first existing file wins.
  for (const char* sub : {"", "DLL\\", "SYSTEM\\", "SYSTEM\\DLL\\"}) {
    std::string candidate = base + sub + std::string(name);
    if (PathExists(candidate)) return candidate;
  }
  return {};
}

bool LoadNamesLibrary() {
  if (g_names_loaded) return true;
  if (g_names_failed) return false;
  // A Windows library cannot be loaded here, whether or not a file of that
  // name lies around: the attempt fails once and is not repeated.
  g_names_failed = true;
  return false;
}

// True once LoadNamesLibrary has run, since that call always marks the failure.
bool NamesLibraryFailed() { return g_names_failed; }

void ShowMissingNamesLibrary() {
  std::fputs("Chybejici DLL: Chybi knihovna jmena.dll, program nemuze pracovat spravne!\n", stderr);
}

MissingLibraryHandler GetMissingNamesLibraryHandler() { return g_missing_handler; }

bool LoadDos32Utf8() { return false; }
void FreeDos32Utf8() {}

void InitializeStartupEnvironment() {
  // The message printer is installed only while no handler is set, so a repeated call keeps the
  // handler already there.
  if (g_missing_handler == nullptr) g_missing_handler = &ShowMissingNamesLibrary;
  (void)GetOsFlags();
  (void)StartMilliseconds();
  // Last: a pending self-update may end the process here, before any window.
  static bool update_checked = false;
  // The static flag lets the update run only on the first call of this function.
  if (!update_checked) {
    update_checked = true;
    CompleteLiveUpdate(true);
  }
}

}  // namespace kv
