// maincommands: the main window's command texts and file names, kept apart
// from the widgets.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "app/mainview.h"

namespace kv {

// The start's reads of the tables beside another window's running command.
// Like a command they take the data folder's command lock (recovery.h),
// waiting up to waitMs for it; they never meet the command's held tables, so
// the start neither ends on a table that would not open nor makes the command
// fail.
//
// ReadStoreAtStart: what the data store's start could not settle yet (the
// recovery and the check, told with the data let go), then the
// settlement-mode lists. False: the command still runs and nothing was read.
bool ReadStoreAtStart(int waitMs);
// The main view's figures read under the lock; none while the command runs.
std::optional<MainViewData> ReadMainViewFigures(int waitMs);
// What the start tells while it waits for another window's command (CP1250).
std::string StartWaitText();

// The two export targets of a chosen file N: N's folder, N's name without its
// extension, "-days." or "-months.", N's extension ("data.sql" ->
// "data-days.sql", "data-months.sql"). A name without extension keeps none.
std::pair<std::string, std::string> ExportTargetNames(std::string_view fileName);

// The start-up notice when no office suite was found (CP1250, CR LF breaks).
std::string NoOfficeText();

// The help: a Czech HTML page with its pictures and the README, installed
// under <prefix>/share/doc/kalvento/ for a program in <prefix>/bin/ (the build
// copies them to the same place relative to the program it builds).
inline constexpr std::string_view kHelpPage = "napoveda.html";
// The help folder of the program file programPath, with a trailing "/".
std::string HelpFolder(std::string_view programPath);
std::string HelpPagePath(std::string_view programPath);

// How long the desktop's handler is watched for a failure, in ms: a handler
// that cannot open the page fails within a fraction of this.
inline constexpr int kHandlerWatchMs = 2500;

// "Nápověda": opens the help page with the desktop's default handler. A
// missing page, a missing xdg-open and a handler that fails are each told to
// the user with the page's file name.
void OpenProgramHelp();

}  // namespace kv
