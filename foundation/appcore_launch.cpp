// Self-update and the starting of other programs.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "foundation/StrFunc.h"
#include "foundation/appcore.h"
#include "foundation/cp1250.h"
#include "foundation/filefunc.h"
#include "foundation/fileroot.h"
#include "foundation/logger.h"
#include "platform/posixfile.h"
#include "platform/procspawn.h"
#include "platform/x11win.h"
#include "platform/xdgopen.h"

namespace kv {
namespace {

std::uint32_t gLastExitCode = 0;
EndProcessHook gEndHook = nullptr;
WindowSearchTiming gTiming;
std::string gLaunchNotice;

std::vector<std::string>& Params() {
  static std::vector<std::string> params;
  return params;
}

std::string OsFolderOf(std::string_view name) {
  const std::string dir = StrFunc::JustPath(name);
  return dir.empty() ? std::string() : ToOsPath(dir);
}

// Deletes name, retrying 20 times 1 s apart; true when it is gone.
bool DeleteRetrying(const std::string& name) {
  for (int i = 0; i < 20; ++i) {
    if (!PathExists(name)) return true;
    DeleteFileOrTree(name);
    if (!PathExists(name)) return true;
    SleepMs(1000);
  }
  return !PathExists(name);
}

// Byte for byte the same contents.
bool SameContents(std::string_view a, std::string_view b) {
  TFile fa, fb;
  if (!fa.Open(a, 0) || !fb.Open(b, 0) || fa.GetSize() != fb.GetSize() || fa.GetSize() < 0) return false;
  std::vector<char> ba(1 << 20), bb(1 << 20);
  for (;;) {
    std::uint32_t na = 0, nb = 0;
    if (!fa.Read(ba.data(), static_cast<std::uint32_t>(ba.size()), na) ||
        !fb.Read(bb.data(), static_cast<std::uint32_t>(bb.size()), nb) || na != nb) {
      return false;
    }
    if (na == 0) return true;
    if (std::memcmp(ba.data(), bb.data(), na) != 0) return false;
  }
}

// Puts a verified copy of installer in place of program. The old program
// file is replaced in one rename, and only by a copy that compared equal.
bool InstallOver(const std::string& installer, const std::string& program) {
  const std::string temp = program + ".~kvnew" + std::to_string(::getpid());
  bool ok = CopyFileSimple(installer, temp) && SameContents(installer, temp);
  if (ok) {
    const std::string os_program = ToOsPath(program);
    ok = Files().Rename(ToOsPath(temp), os_program, true) == 0;
    if (ok) Files().SyncFolder(OsFolderOf(program).empty() ? "." : OsFolderOf(program));
  }
  if (!ok) DeleteFileLong(temp);
  return ok;
}

bool LooksLikeUrl(std::string_view s) {
  // "scheme:" of two characters or more; "C:\..." is a path.
  const std::size_t colon = s.find(':');
  if (colon == std::string_view::npos || colon < 2) return false;
  if (!std::isalpha(static_cast<unsigned char>(s[0]))) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

}  // namespace

bool IsLiveUpdateSwitch(std::string_view arg) {
  const std::string a = simplestrfunc::LowerCaseCz(arg);
  return a == "/afterliveupdate" || a == "-afterliveupdate" || a == "--afterliveupdate";
}

void SetProgramParams(std::vector<std::string> params) { Params() = std::move(params); }
const std::vector<std::string>& ProgramParams() { return Params(); }

LiveUpdateStep RunLiveUpdateCheck(std::string_view program_path, const std::vector<std::string>& params,
                                  bool at_startup) {
  std::vector<std::string> pass;
  for (const std::string& p : params) {
    if (!IsLiveUpdateSwitch(p)) pass.push_back(p);
  }
  const std::string path(program_path);
  const std::string dir = StrFunc::JustPath(path);
  std::size_t dot = 0;
  const std::string base = StrFunc::HasExtension(path, &dot) ? path.substr(0, dot) : path;
  const std::string ext = simplestrfunc::UpperCaseCz(StrFunc::JustExtension(path));

  if (ext == "UPD_DOIT") {
    // This is the installer copy: it becomes the program file, and the
    // program is started in its place. On failure the old program stays.
    if (!InstallOver(path, base)) return LiveUpdateStep::kFailed;
    std::vector<std::string> args{"/afterliveupdate"};
    args.insert(args.end(), pass.begin(), pass.end());
    return RunProgram(base, args, dir, 0, 0, "") ? LiveUpdateStep::kEndForUpdate : LiveUpdateStep::kFailed;
  }

  std::vector<std::string> waiting{base + ".~~UPD~~"};
  if (!at_startup) waiting.push_back(base + ".BIN");
  for (const std::string& download : waiting) {
    if (!PathExists(download)) continue;
    const std::string doit = base + ".UPD_DOIT";
    // A download may come without the execute right; give it the program's.
    procspawn::CopyModeBits(ToOsPath(path), ToOsPath(download));
    if (Files().Rename(ToOsPath(download), ToOsPath(doit), true) != 0) return LiveUpdateStep::kFailed;
    if (RunProgram(doit, pass, dir, 0, 0, "")) return LiveUpdateStep::kEndForUpdate;
    // Keep the download for the next start.
    Files().Rename(ToOsPath(doit), ToOsPath(download), true);
    return LiveUpdateStep::kFailed;
  }
  DeleteRetrying(base + ".UPD_DOIT");
  return LiveUpdateStep::kNone;
}

void CompleteLiveUpdate(bool at_startup) {
  const std::string& program = ProgramPathResolved();
  const LiveUpdateStep step = RunLiveUpdateCheck(program, ProgramParams(), at_startup);
  if (step == LiveUpdateStep::kEndForUpdate) EndProcessNow();
  // An installer copy that could not install itself must not go on as the
  // program: the old program file is still in place for the next start.
  if (simplestrfunc::UpperCaseCz(StrFunc::JustExtension(program)) == "UPD_DOIT") EndProcessNow(1);
}

void SetEndProcessHook(EndProcessHook hook) { gEndHook = hook; }

void EndProcessNow(int exit_code) {
  if (gEndHook != nullptr) {
    try {
      gEndHook();
    } catch (...) {
    }
  }
  std::exit(exit_code);
}

std::uint32_t LastExitCode() { return gLastExitCode; }

WindowSearchTiming SetWindowSearchTiming(const WindowSearchTiming& timing) {
  const WindowSearchTiming previous = gTiming;
  gTiming = timing;
  return previous;
}

const std::string& LastLaunchNotice() { return gLaunchNotice; }

namespace {

// The program's main window: the first of its top-level windows whose title
// does not begin with "DDE" or "OLE" (helper windows of some programs).
x11win::WindowId MainWindowOf(x11win::Connection& x, pid_t pid, std::string& title) {
  for (x11win::WindowId w : x.WindowsOfProcess(pid)) {
    const std::string upper = simplestrfunc::UpperCaseCz(Utf8ToCp1250(x.Title(w)));
    if (upper.compare(0, 3, "DDE") == 0 || upper.compare(0, 3, "OLE") == 0) continue;
    title = upper.substr(0, 15);
    return w;
  }
  return 0;
}

void Notice(std::string text) {
  Log(kLogWarning, 0, text);
  gLaunchNotice = std::move(text);
}

bool Ended(pid_t pid, bool& ended, int& code) {
  procspawn::WaitProcess(pid, false, ended, code);
  return ended;
}

}  // namespace

bool RunProgram(std::string_view file_name, const std::vector<std::string>& params, std::string_view work_dir,
                int show, int wait, std::string_view output_file) {
  std::string name(file_name);
  for (std::size_t at; (at = name.find("\\\\")) != std::string::npos;) name.erase(at, 1);
  if (StrFunc::TrimStr(name).empty()) return false;

  procspawn::SpawnOptions options;
  options.search_path = true;  // a bare name is looked up in PATH, a path is taken as it is
  if (work_dir == std::string_view("\0", 1)) {
    options.work_dir = OsFolderOf(name);
  } else if (!work_dir.empty()) {
    options.work_dir = ToOsPath(work_dir);
  }
  if (!output_file.empty()) options.output_file = ToOsPath(output_file);
  std::vector<std::string> args;
  args.reserve(params.size());
  for (const std::string& p : params) args.push_back(Cp1250ToUtf8(p));

  pid_t pid = -1;
  // A path is made absolute here: the child changes to its work folder first.
  const bool has_folder = name.find_first_of("\\/") != std::string::npos;
  if (procspawn::Spawn(ToOsPath(has_folder ? StrFunc::ExpandPath(name) : name), args, options, pid) != 0) {
    return false;
  }
  gLaunchNotice.clear();
  bool ended = false;
  int code = 0;

  // The window is looked for only when something is to be done with it.
  const x11win::ShowMode mode = show <= -2  ? x11win::ShowMode::kHide
                                : show == -1 ? x11win::ShowMode::kMinimize
                                : show >= 1  ? x11win::ShowMode::kMaximize
                                             : x11win::ShowMode::kNormal;
  x11win::WindowId window = 0;
  std::string title;
  std::unique_ptr<x11win::Connection> x;
  if (mode != x11win::ShowMode::kNormal || wait == 2) {
    x = std::make_unique<x11win::Connection>();
    const x11win::DisplayState state = x->State();
    if (state == x11win::DisplayState::kNoDisplay) {
      Notice("RunProgram: no X11 display; the window of " + name + " was neither looked for nor shown as asked");
    } else if (state == x11win::DisplayState::kNoWindowManager) {
      Notice("RunProgram: no window manager on the display; the window of " + name +
             " was neither looked for nor shown as asked");
    } else if (!Ended(pid, ended, code)) {
      SleepMs(gTiming.first_ms);
      for (int i = 0; i < gTiming.tries && !Ended(pid, ended, code); ++i) {
        window = MainWindowOf(*x, pid, title);
        if (window != 0) {
          if (!x->Show(window, mode)) Notice("RunProgram: the window of " + name + " could not be shown as asked");
          break;
        }
        SleepMs(gTiming.step_ms);
      }
      if (window == 0 && !ended) Notice("RunProgram: no window of " + name + " was found");
    }
  }

  if (wait != 0 && !ended) {
    if (wait == 2 && window != 0) {
      // Until it ends, or its title turns to one that begins with "DOKON"
      // (the work is done), changed in its first three characters.
      while (!Ended(pid, ended, code)) {
        const std::string now = simplestrfunc::UpperCaseCz(Utf8ToCp1250(x->Title(window)));
        if (now.compare(0, 3, title, 0, 3) != 0 && now.compare(0, 5, "DOKON") == 0) {
          procspawn::EndProcess(pid);
          ended = true;
          code = 0;
          break;
        }
        SleepMs(gTiming.wait_step_ms);
      }
    } else {
      procspawn::WaitProcess(pid, true, ended, code);
    }
  }
  if (!ended) procspawn::WaitProcess(pid, false, ended, code);
  if (ended) {
    gLastExitCode = static_cast<std::uint32_t>(code);
  } else {
    gLastExitCode = kStillActive;
    procspawn::ReapInBackground(pid);
  }
  return true;
}

namespace {

// A word of a shell command line: in single quotes, a quote inside as '\''.
std::string ShellWord(std::string_view utf8) {
  std::string out = "'";
  for (char c : utf8) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  out += '\'';
  return out;
}

std::int64_t MillisecondsOfDay() { return MillisecondsSince2000() % 86400000; }

// Names tried for one script before giving up (each a millisecond later).
constexpr int kCleanupScriptTries = 2000;

}  // namespace

std::string CleanupScriptName() {
  const std::int64_t first = MillisecondsOfDay();
  std::int64_t ms = first;
  while (ms == first) ms = MillisecondsOfDay();
  char hex[16];
  std::snprintf(hex, sizeof hex, "%08X", static_cast<unsigned>(ms));
  return StrFunc::AddBackslash(simplestrfunc::GetTempDir()) + StrFunc::JustName(ProgramPathResolved()) + "-" + hex +
         ".sh";
}

bool WriteCleanupBatch(std::string_view file_name, const std::vector<std::string>& params, bool wait, int show) {
  std::string name(file_name);
  for (std::size_t at; (at = name.find("\\\\")) != std::string::npos;) name.erase(at, 1);
  if (StrFunc::TrimStr(name).empty()) return false;
  const bool has_folder = name.find_first_of("\\/") != std::string::npos;

  // The script is always a new file: in a shared temporary folder a file of
  // the same name may be another user's (who could change what runs here) or
  // another start's. A name that is taken gives way to the next one.
  ForceDirectoriesEx(simplestrfunc::GetTempDir());
  std::string script;
  int handle = -1;
  for (int tries = 0; handle < 0; ++tries) {
    if (tries == kCleanupScriptTries) return false;
    script = CleanupScriptName();
    const std::uint32_t err = Files().Open(ToOsPath(script), FileOpenFlags{true, false, false, true}, handle);
    if (err != 0 && err != winerr::kAlreadyExists) return false;
  }
  const std::string os_script = ToOsPath(script);

  // The script removes itself before it becomes the program: a script that
  // execs never reaches a later line, and sh reads on from the open file.
  std::string text = "#!/bin/sh\n";
  text += "rm -f -- " + ShellWord(os_script) + "\n";
  text += "exec " + ShellWord(ToOsPath(has_folder ? StrFunc::ExpandPath(name) : name));
  for (const std::string& p : params) {
    text += ' ';
    text += ShellWord(Cp1250ToUtf8(p));
  }
  text += "\n\n";

  std::size_t done = 0;
  const bool written = Files().WriteAt(handle, 0, text.data(), text.size(), done) == 0 && done == text.size();
  const bool closed = Files().Close(handle) == 0;
  if (!written || !closed) {
    DeleteFileLong(script);
    return false;
  }
  const int window = show == 1 ? 1 : (show == -1 || show == -2) ? -1 : 0;
  const bool started = RunProgram("/bin/sh", {script}, StrFunc::JustPath(script), window, wait ? 1 : 0, "");
  // Without waiting the script may not have been read yet: it removes itself.
  if (!started || wait) DeleteFileLong(script);
  return started;
}

bool ShellOpen(std::string_view file_or_url) {
  const std::string text = StrFunc::TrimStr(file_or_url);
  if (text.empty()) return false;
  const std::string target = LooksLikeUrl(text) ? Cp1250ToUtf8(text) : ToOsPath(StrFunc::ExpandPath(text));
  return xdgopen::Open(target) == 0;
}

}  // namespace kv
