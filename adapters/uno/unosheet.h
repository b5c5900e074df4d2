// unosheet: the LibreOffice Calc sheet server over UNO.
//
// Each server starts its own office process: "soffice" of LibreOffice's program
// folder, headless unless a visible window is asked for, with a private user
// profile (and its scratch files) in a fresh mkdtemp folder, listening on a
// pipe of its own. The connection is tried in short steps up to a bounded
// start time; an office that exits or never answers in that time is a failed
// start.
// Quitting closes the document, asks the office to terminate, waits a bounded
// time for its process group, then ends the group (SIGTERM, SIGKILL) and
// removes the profile. A server freed without Quit (a document left open for
// the user) leaves the office running and only drops its connection.
//
// The program gets the server by calling RegisterUnoSheetServer() once in its
// main; from then on TSheetCalcCore, TOffice and TOfficeForm (foundation) reach
// Calc without linking UNO themselves.
#pragma once

#include <string>
#include <vector>

namespace kv {

// Registers the Calc server for kSheetKindCalc.
void RegisterUnoSheetServer();

struct UnoOfficeSettings {
  std::string program_dir;     // the folder of the soffice program to start
  int start_timeout_ms = 60000;
  int quit_timeout_ms = 10000;
};
UnoOfficeSettings GetUnoOfficeSettings();
void SetUnoOfficeSettings(const UnoOfficeSettings& settings);

// Process ids (and process groups) of the offices this process started and
// has not ended.
std::vector<int> RunningUnoOffices();

}  // namespace kv
