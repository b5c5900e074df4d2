/*
 * Carries the main window's commands that touch the store or the desktop: the start's reads, the
 * export file names and the help page. The start's reads are taken under StoreAccess, so they wait
 * for another window's command instead of meeting its tables. ReadStoreAtStart runs before
 * ReadMainViewFigures, since it finishes the start's recovery and loads the mode lists that the
 * view is built from. Message texts are CP1250 with CR LF breaks.
 */
#include "app/maincommands.h"

#include "app/datastore.h"
#include "app/recovery.h"

#include "foundation/appcore.h"
#include "foundation/cp1250.h"
#include "foundation/filefunc.h"
#include "foundation/uiservices.h"
#include "foundation/vtmsg.h"
#include "platform/xdgopen.h"

namespace kv {

bool ReadStoreAtStart(int waitMs) {
  DataStore& st = Store();
  // The start's settling takes the data itself, so that what it tells is read
  // with them let go.
  if (st.StartPending) {
    if (!RecoverAtStart(waitMs)) return false;
    // Cleared only after a recovery that succeeded, so a start that gave up while waiting tries it
    // again next time.
    st.StartPending = false;
  }
  StoreAccess access;
  if (!access.Acquire(waitMs)) return false;
  if (!LoadSettlementModes()) {
    // A status that LockStatus recognises makes the start return false, as a busy store does,
    // instead of ending the program.
    if (LockStatus(st.LastStatus)) return false;
    // A mode table that cannot be read whole must not pass for one without
    // modes: the start would ask for the first mode, and the program ends
    // when the owner declines.
    ShowMessageBox("Režimy účtování se nepodařilo načíst ("_cp + st.StatusText + ")."_cp + "\r\n" +
                       TableFailureText(st.SettlementPath, st.LastStatus) + "\r\n\r\n" + "Program bude ukončen"_cp,
                   "Fatální chyba"_cp, kMbOk, kMiError);
    Ui().EndProgram(1);
  }
  return true;
}

std::optional<MainViewData> ReadMainViewFigures(int waitMs) {
  StoreAccess access;
  if (!access.Acquire(waitMs)) return std::nullopt;
  LoadSettlementModes();
  // Declared after access, so the tables close before the command lock is let go.
  TableScope tables;
  DataStore& s = Store();
  return ReadMainViewData(*s.DailyTable, *s.MonthlyTable, *s.RawTable, *s.PndTable, Ui().Today(), s.Euro);
}

std::string StartWaitText() {
  return StoreBusyText(0) + " " + "Údaje se zobrazí, jakmile skončí."_cp;
}

std::pair<std::string, std::string> ExportTargetNames(std::string_view fileName) {
  const std::size_t slash = fileName.find_last_of("/\\");
  const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t dot = fileName.rfind('.');
  std::string_view base = fileName, ext;
  // A dot before the last slash belongs to a folder, so "a.b/data" keeps its whole name, gets no
  // extension and gives "a.b/data-days". A trailing dot gives an empty extension, so "data." gives
  // "data-days".
  if (dot != std::string_view::npos && dot >= nameStart) {
    base = fileName.substr(0, dot);
    ext = fileName.substr(dot + 1);
  }
  auto target = [&](std::string_view part) {
    std::string s(base);
    s += part;
    if (!ext.empty()) s.append(".").append(ext);
    return s;
  };
  return {target("-days"), target("-months")};
}

std::string NoOfficeText() {
  return "Nebyl nalezen žádný Office. Je potřeba mít buď MS-Office, nebo LibreOffice (OpenOffice) s povolenými ActiveX."
         "\r\n\r\n"
         "Bez nainstalovaných Office nelze importovat XLS sestavu, je nutné ji přeuložit do CSV s položkami oddělenými středníkem."_cp;
}

std::string HelpFolder(std::string_view programPath) {
  // Trace: "/opt/x/bin/prog" keeps "/opt/x/bin/" and drops the slash, and the part before the last
  // slash, "/opt/x", becomes the prefix. A path with no slash gives an empty prefix, so the folder
  // starts at "/share".
  std::string dir(programPath.substr(0, programPath.find_last_of('/') + 1));
  if (!dir.empty()) dir.pop_back();
  const std::size_t up = dir.find_last_of('/');
  const std::string prefix = up == std::string::npos ? std::string() : dir.substr(0, up);
  return prefix + "/share/doc/kalvento/";
}

std::string HelpPagePath(std::string_view programPath) { return HelpFolder(programPath) + std::string(kHelpPage); }

void OpenProgramHelp() {
  const std::string page = HelpPagePath(Ui().ProgramPath());
  std::string openByHand = "\r\n\r\n";
  openByHand += "Otevřete prosím v prohlížeči soubor:"_cp;
  openByHand += "\r\n" + page;
  // A missing page is told before any handler is tried, and only this message leaves out the hint
  // to open the file by hand.
  if (!PathExists(page)) {
    ShowMessageBox("Nápověda nebyla nalezena, chybí soubor:"_cp + "\r\n" + page, "Chyba", kMbOk, kMiError);
    return;
  }
  // Waits up to kHandlerWatchMs while IdleStep runs. A nonzero startError is told as a missing
  // xdg-open; any other failure shows the handler's exit code.
  const xdgopen::WatchResult r = xdgopen::OpenWatched(ToOsPath(page), kHandlerWatchMs, IdleStep);
  if (r.Opened()) return;
  if (r.startError != 0)
    ShowMessageBox("Nápovědu nelze otevřít: v systému chybí program xdg-open, který otevírá dokumenty."_cp +
                       openByHand,
                   "Chyba", kMbOk, kMiError);
  else
    ShowMessageBox("Výchozí prohlížeč nápovědu neotevřel (xdg-open skončil s kódem "_cp +
                       std::to_string(r.exitCode) + ")." + openByHand,
                   "Chyba", kMbOk, kMiError);
}

}  // namespace kv
