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
#include <memory>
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
// A window or control whose font may be switched, seen by the name of the
// control class it stands for ("TForm", "TLabel", "TEdit", ...). Forms hold
// components.
class TFontTarget {
 public:
  virtual ~TFontTarget() = default;
  virtual std::string ClassName() const = 0;
  virtual std::string FontName() const = 0;
  virtual void SetFontName(const std::string& name) = 0;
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
// The windowing layer tells which forms the application owns (main form
// first): a fixed list, and a source asked at each pass for the forms that
// exist then (the targets it gives live for that pass).
void SetApplicationForms(std::vector<TFontTarget*> forms);
using ApplicationFormsSource = std::vector<std::unique_ptr<TFontTarget>> (*)();
void SetApplicationFormsSource(ApplicationFormsSource source);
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
// set, settles the version flags, takes the start stamp and, the first time,
// runs the self-update check (CompleteLiveUpdate(true) below, with the
// parameters given to SetProgramParams before), which may end the process.
// Idempotent.
void InitializeStartupEnvironment();

// ---- Self-update and program launching ----
// Update files beside the program file, named from its path without the
// extension (Base): Base + ".~~UPD~~" a downloaded new program waiting,
// Base + ".UPD_DOIT" the new program while it installs itself, Base + ".BIN"
// a second form of a waiting download (looked at only when not at start-up).
// The program file itself is Base: Linux programs carry no extension.
//
// The road of an update: the old program finds Base.~~UPD~~, renames it to
// Base.UPD_DOIT, starts it with its own parameters and ends. The installer
// copy copies itself to a temporary file beside Base, checks the copy byte for
// byte, renames it over Base (Linux lets a running program's file be replaced
// by a rename, so nothing waits for the old process), starts Base with
// "/afterliveupdate" and its parameters and ends. That start deletes
// the leftover Base.UPD_DOIT. A process ends only after its successor has been
// started; an old program file is replaced only by a verified copy, never
// deleted first.

// The update switch in its three forms, compared in lower case.
bool IsLiveUpdateSwitch(std::string_view arg);

enum class LiveUpdateStep {
  kNone,            // nothing to install; the program goes on
  kEndForUpdate,    // the successor was started: the caller ends the process
  kFailed,          // a step failed; nothing was lost and the program goes on
};

// The update check for a program at program_path given params (without
// argv[0]); ends nothing itself. Files that cannot be deleted are retried 20
// times, 1 s apart (SleepMs of platform/posixfile.h).
LiveUpdateStep RunLiveUpdateCheck(std::string_view program_path, const std::vector<std::string>& params,
                                  bool at_startup);
// The parameters the program was started with (argv[1..]), for the check.
void SetProgramParams(std::vector<std::string> params);
const std::vector<std::string>& ProgramParams();
// The check for the running program; ends the process when a successor was
// started. The installer copy (the program running as Base.UPD_DOIT) ends in
// every case, installed or not (exit code 1 when it could not install
// itself): it is never the program the user works with. Start-up calls it
// with true.
void CompleteLiveUpdate(bool at_startup);
// Ends the process now with the exit code (0 when the work is done). The
// windowing layer may install a hook that closes the main form first;
// failures there are ignored.
[[noreturn]] void EndProcessNow(int exit_code = 0);
using EndProcessHook = void (*)();
void SetEndProcessHook(EndProcessHook hook);

// Exit code of the last program RunProgram started (259 while it still ran
// when RunProgram returned); unchanged by a failed start.
inline constexpr std::uint32_t kStillActive = 259;
std::uint32_t LastExitCode();

// Starts file_name with params as its arguments (a list, never a shell text;
// CP1250, handed on as UTF-8). work_dir "" is the current folder, a single
// "\0" character the folder of file_name. output_file, when given, receives
// its standard output and error. True when the program was started.
//
// show: 0 leaves the program's window as it opens; -2 hides (withdraws) it,
// -1 minimises and 1 maximises it. wait: 0 returns once the window is dealt
// with, 1 waits until the program ends, 2 also ends it (exit code 0) when the
// title of its window, changed in its first three characters, begins with
// "DOKON". For show other than 0 and for wait 2 the program's main window is
// looked for on the X11 display: after WindowSearchTiming::first_ms, then up
// to `tries` times step_ms apart, the first top-level window of the process
// whose title does not begin with "DDE" or "OLE". Without a display, without
// a window manager, or when no window turns up, the program runs on
// unchanged (wait 2 then waits for its end) and LastLaunchNotice() says
// what could not be done (also logged as a warning).
bool RunProgram(std::string_view file_name, const std::vector<std::string>& params, std::string_view work_dir,
                int show, int wait, std::string_view output_file);

// Runs file_name with params through a temporary shell script that removes
// itself: the script's name is CleanupScriptName(); it removes its own file
// and then becomes the program (exec), so the program keeps the process that
// RunProgram started and RunProgram's window layer shows it maximised
// (show 1) or minimised (show -1 or -2). With wait the call returns when the
// program has ended. The script is run by /bin/sh (a temporary folder may
// forbid running files), from its own folder. The result is RunProgram's; the
// script is deleted here too when nothing started it. The script is always a
// new file: a name already taken in the temporary folder gives way to the
// next one, and false comes back when none could be made.
bool WriteCleanupBatch(std::string_view file_name, const std::vector<std::string>& params, bool wait, int show);
// The temporary folder, the program's base name, "-", the milliseconds of the
// local day as eight hexadecimal digits and ".sh". The milliseconds are read
// until they change, so two names made one after the other differ.
std::string CleanupScriptName();

struct WindowSearchTiming {
  int first_ms = 2000;
  int step_ms = 1000;
  int tries = 61;
  int wait_step_ms = 250;  // wait 2: how often the title is read
};
// For tests; returns the timing before.
WindowSearchTiming SetWindowSearchTiming(const WindowSearchTiming& timing);
// What the last RunProgram that started a program could not do with its
// window; "" when nothing was left undone.
const std::string& LastLaunchNotice();

// Opens a document (a CP1250 path) or an address ("scheme:...") with the
// desktop's default handler, detached. True when the handler was started;
// false when it could not be (no xdg-open, an empty name).
bool ShellOpen(std::string_view file_or_url);

}  // namespace kv
