// unosheet: the LibreOffice Calc sheet server over UNO.
//
// Each server starts its own office process: "soffice" of LibreOffice's program
// folder, headless unless a visible window is asked for, with a private user
// profile (and its scratch files) in a fresh mkdtemp folder, listening on a
// pipe of its own. The profile is prepared so that the office starts once (an
// empty one makes it restart). The connection is tried in short steps up to a
// bounded start time, with the idle step between them so that windows stay
// painted; an office that exits or never answers in that time is a failed
// start.
// The office runs under a small shell that removes the private folder and the
// office's OSL_PIPE sockets (which LibreOffice puts into /tmp whatever TMPDIR
// says) once the office has ended, however it ended.
// Quitting closes the document, asks the office to terminate, waits a bounded
// time for its process group, then ends the group (SIGTERM, SIGKILL) and
// removes the folder and the sockets. A server freed without Quit (a document
// left open for the user) leaves the office running; a watcher thread then
// asks it to end once the user has closed that document (and no other is
// open), and removes what it leaves once it has ended.
//
// A visible office also accepts on a pipe named after the program file
// (UnoAttachPipe): the attach mode (SheetServerOptions::attach) joins the
// office found there, starts none, and takes its active document. What a join
// finds is the user's: that document is never closed (a new or opened
// document comes beside it, and closing lets go of it only), and the joined
// office is never asked to end. The joins of a process share one connection
// to that office. Quitting a visible office the program started ends it only
// when no other document is open there: one the user opened keeps it running.
//
// The office's locale and its documents' language are Czech (cs-CZ), like its
// menus, whatever the system's locale. A document stored as .csv is written
// in code page 1250, the program's own, whatever the system's character set.
//
// The bridges to the offices run threads of their own inside the UNO
// runtime; they must end before the runtime's statics go with the process.
// EndUnoSheetServer ends them at an orderly point (the program calls it when
// its windows are gone). In a process that does not call it, the exit only
// stops the watcher and leaves every connection held as it is: released
// then, they would call into a runtime already partly gone.
//
// Invariant: after any office of this process has ended, neither its private
// folder nor a socket of it remains.
//
// The program gets the server by calling RegisterUnoSheetServer() once in its
// main; from then on TSheetCalcCore, TOffice and TOfficeForm (foundation) reach
// Calc without linking UNO themselves.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "foundation/OpenOfficeSheet.h"

namespace kv {

// Registers the Calc server for kSheetKindCalc.
void RegisterUnoSheetServer();
// Ends the watching of left-open offices and every connection to an office
// (those offices keep running); no server can be made afterwards.
void EndUnoSheetServer();
// A Calc server of its own (what the registered factory gives); raises
// ESheetCalc when no office starts.
std::unique_ptr<TSheetServer> MakeUnoSheetServer(const SheetServerOptions& options);

// The pipe a visible office accepts on besides its own: the program file's
// name without folder and extension, characters other than letters, digits,
// "_", "-" and "." as "_".
std::string UnoAttachPipe();

struct UnoOfficeSettings {
  std::string program_dir;     // the folder of the soffice program to start
  int start_timeout_ms = 60000;
  int quit_timeout_ms = 10000;
};
UnoOfficeSettings GetUnoOfficeSettings();
void SetUnoOfficeSettings(const UnoOfficeSettings& settings);

// Process ids (and process groups) of the offices this process started and
// has not ended nor left open for the user.
std::vector<int> RunningUnoOffices();
// Offices left open for the user that have not ended yet.
std::size_t LeftOpenUnoOffices();

}  // namespace kv
