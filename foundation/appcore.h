// appcore: what the program settles about the machine and the process before
// the first window exists, and the small platform services the rest asks for.
//
// On Linux:
// - The program path comes from /proc/self/exe; there are no SUBST drives.
// - There is no Windows version: the version, family and service pack are 0,
//   every version flag is false, and the pure family table stays available
//   as WindowsFamilyOf for data that names a Windows version.
// - Administrator: root, or a member of the "sudo" group; elevated: root.
// - Profile folder: $HOME; application data: the XDG data folder.
// - The names library and "dos32utf8.dll" are Windows libraries: they are never
//   loaded, and a load attempt is remembered as failed.
// Paths are CP1250 text like every name inside the system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// ---- Program path and paths ----
// The running program file, absolute; made once and kept.
const std::string& ProgramPathResolved();
// A relative path made absolute against the current folder.
std::string ExpandDriveRelativePath(std::string_view path);
// Appends a folder delimiter unless the text is empty or ends with one.
std::string EnsureTrailingBackslash(std::string_view path);
bool ReadSubstDrive(char letter, bool& is_subst, std::string& target);

// ---- Windows version ----
struct WindowsVersion {
  int platform = 0;  // 1: the 4.x line, 2: the NT line
  int major = 0;
  int minor = 0;
  int build = 0;
  std::string service_text;        // "A", "B", ... on the 4.x line
  bool server = false;             // product type "SERVERNT" or "LANMANNT"
  bool kernel_version_4_90 = false;  // kernel32 file version 4.90
};
// The family code of a Windows generation (0 for none).
int WindowsFamilyOf(const WindowsVersion& v);
// "SERVERNT" and "LANMANNT" (any case) name a server.
bool IsServerProductTypeText(std::string_view product_type);
// The service-pack major of a CSDVersion value: its four hexadecimal digits
// read as a decimal number, divided by 100 (0x0600 gives 6).
int ServicePackFromCsdVersion(std::uint32_t csd_version);

// The process-wide flags derived from a family code.
struct OsFlags {
  int family = 0;
  bool above_10 = false;
  bool above_12 = false;
  bool classic_nt = false;  // codes 6 to 10
  // The flag of a code; 14 and 16, 17 and 19, 18 and 20 share one.
  bool Flag(int code) const;
};
OsFlags OsFlagsOf(int family);

bool IsWow64();
int GetWindowsMajor();
int GetWindowsMinor();
bool IsServerProductType();
int GetWindowsFamily();
const OsFlags& GetOsFlags();
std::string GetProductTypeText();
int GetServicePackMajor();
std::string GetKernelPath();

// ---- Administrator tests ----
bool TokenHasAdministratorsGroup();
bool IsAdministrator();
bool IsAdministratorElevated();

// ---- Registry readers ----
// They read the program's own registry store (platform/regstore.h). Facts
// about the system (version, product type) never come from there: Linux
// answers them above. Handles are the store's; CloseRegKey closes any of them.
enum class RegRoot { CurrentUser, LocalMachine };
std::string ReadRegStringDefault(RegRoot root, std::string_view key, std::string_view value_name,
                                 std::string_view default_value);
std::uint32_t ReadRegDword(RegRoot root, std::string_view key, std::string_view value_name,
                           std::uint32_t default_value);
// The key handle, or -1.
std::intptr_t OpenRegistryKey(RegRoot root, std::string_view key, std::uint32_t access);
// At most 250 bytes, "" when the value cannot be read.
std::string ReadRegShortString(std::intptr_t key, std::string_view value_name);
void CloseRegKey(std::intptr_t key);

// ---- Folders ----
bool GetUserProfileFolder(std::string& folder);
std::string GetLocalAppDataFolder();
std::string GetCommonAppDataFolder();
std::string GetProgramFilesFolder();

// ---- Idle and time ----
using IdleHook = void (*)();
// Installs the routine that lets pending window messages run.
void SetIdleHook(IdleHook hook);
// Runs the idle hook when one is installed, else sleeps 10 ms.
void IdleStep();
// Local time now as milliseconds since 2000-01-01 00:00.
std::int64_t MillisecondsSince2000();
// MillisecondsSince2000 when the process started using this unit.
std::int64_t StartMilliseconds();
// A debug message hook; it writes nothing in this program.
void DebugNotice(int level, std::string_view text);

// ---- Application and fonts ----
// A window or control whose font may be switched. Forms hold components.
class TFontTarget {
 public:
  virtual ~TFontTarget() = default;
  virtual std::string ClassName() const = 0;
  virtual std::string& FontName() = 0;
  virtual std::vector<TFontTarget*> Components() = 0;
};

// Sets new_name when the name, trimmed and lower-cased, equals old_name lower-cased.
void ChangeFontName(std::string& font_name, std::string_view old_name, std::string_view new_name);
// Walks the owner's components; nested forms are walked in turn.
void ChangeComponentFonts(TFontTarget& owner, std::string_view old_name, std::string_view new_name);
// The given form, or (nullptr) the application's main form and then its other forms.
void ChangeAppFont(TFontTarget* form, std::string_view old_name, std::string_view new_name);
// ChangeAppFont(form, "MS Sans Serif", "MS Shell Dlg").
void AutoChangeAppFont(TFontTarget* form);
// The windowing layer tells which forms the application owns (main form first).
void SetApplicationForms(std::vector<TFontTarget*> forms);
void InitializeFormApplication(bool is_clx);
bool FormApplicationInitialized();

// ---- Optional libraries ----
// folder/name, else folder/DLL/name, /SYSTEM/name, /SYSTEM/DLL/name; "" when none.
std::string FindLibraryInFolder(std::string_view folder, std::string_view name);
// False on Linux; the first attempt is remembered and never repeated.
bool LoadNamesLibrary();
bool NamesLibraryFailed();
// The notice about the missing names library (to the error output; there is no
// window here). Installed as the handler at start-up; nothing calls it.
void ShowMissingNamesLibrary();
using MissingLibraryHandler = void (*)();
MissingLibraryHandler GetMissingNamesLibraryHandler();
bool LoadDos32Utf8();
void FreeDos32Utf8();

// Start-up of this unit: installs the missing-library handler when none is
// set, settles the version flags and takes the start stamp. Idempotent.
void InitializeStartupEnvironment();

}  // namespace kv
