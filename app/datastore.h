// datastore: everything the application keeps on disk - the settings file, the
// data folder, the six enciphered tables and the settlement-mode lists.
//
// Placement: the settings file is the program file's path with the extension
// "ini" and the default data folder "Kalvento" sits beside the program, when
// the program's folder is writable and is neither a bin folder nor inside a
// build folder (CMakeCache.txt in it or above it). Otherwise (an installed
// program, a program run from its build) the settings file goes to the user's config folder ($XDG_CONFIG_HOME/kalvento/)
// and the default data folder to the user's data folder
// ($XDG_DATA_HOME/kalvento/Kalvento). The program path comes from the UI
// services, so tests run the whole store in a temporary folder.
//
// Invariants:
// - A table object exists exactly while its table is open; every Open* call
//   leaves it open or ends the program (after closing every table and telling
//   the user).
// - OpenTables(mask) sets exactly the bits of the tables that call opened, and
//   CloseTables(mask) closes exactly those, so a command never closes a table
//   a caller further up still uses.
// - A table is locked from its open to its close, and its records are
//   committed (made durable) when it is closed; a command keeps its tables
//   open for its whole run, so it commits once. A failed commit is reported
//   to the user and kept in LastStatus / StatusText.
// - An existing descriptor file is never rewritten, unless it cannot be read
//   at all: then it is written anew from the layout and the user told.
// - A table that an open had to repair and that lost records (cut short,
//   damaged) is told to the user with what the repair kept, before any figure
//   of it is used; one merely left open by a killed command is not (its
//   command's note tells what became of the command). A repair that the
//   session's check of a larger table makes after the open (before the
//   table's first read or write) is told alike when the table closes.
// - A file that an open's repair moved out of the way beside a table (a
//   backup that is not the table, or a data file that gave way to its
//   backup) is told with its new name and the file that is the table now,
//   also when the open fails; it is held with the repair notes at the start.
// - A data folder that takes no file ends the start with the reason.
// - A table that cannot be opened ends the program with what is in the way
//   named when a file says so: a folder under one of its files' names, a file
//   the user may not read or write, an index without its data file, a folder
//   that takes no new file while the table needs its repair.
// - The data folder is an absolute path ('/' separated) that the engine can
//   use for every table's name; a relative one is taken from the program's
//   folder.
// - Temporary files a killed run left are removed at the start: the settings
//   file's "<ini>.kvtmp<pid>_<n>" once its writer has ended and it is a
//   minute old (a writer elsewhere, on a machine sharing the folder, may be at
//   work on a younger one), an emptying's "<table>.new" once it is a minute
//   old (another window may be at work on a younger one).
// - LastStatus holds the status of the last table call the application made;
//   StatusText names the table and the day when a store step failed.
//
// The settings file written on first start (CP1250, every line ended CR LF):
// see WriteDefaultIni in datastore.cpp for its 36 lines.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/ravorec.h"
#include "dbengine/bttable.h"

namespace kv {

// Bits of the open mask.
inline constexpr std::uint16_t kMaskDaily = 1;
inline constexpr std::uint16_t kMaskMonthly = 2;
inline constexpr std::uint16_t kMaskVbPeriods = 4;
inline constexpr std::uint16_t kMaskRaw = 8;
inline constexpr std::uint16_t kMaskPnd = 16;

// The password every table is defined and opened with (crypt mode 2).
inline constexpr std::string_view kTablePassword = "lumo.brix";

struct DataStore {
  // Null while closed.
  std::unique_ptr<TBtTable> DailyTable;       // "ravod.dat"
  std::unique_ptr<TBtTable> MonthlyTable;     // "ravom.dat"
  std::unique_ptr<TBtTable> SettlementTable;  // "ravocfg.dat"
  std::unique_ptr<TBtTable> VbPeriodTable;    // "ravob.dat"
  std::unique_ptr<TBtTable> RawTable;         // "ravox.dat"
  std::unique_ptr<TBtTable> PndTable;         // "ravoz.dat"

  // Bare file names until InitDataStore makes them full paths.
  std::string DailyPath = "ravod.dat";
  std::string MonthlyPath = "ravom.dat";
  std::string SettlementPath = "ravocfg.dat";
  std::string VbPeriodPath = "ravob.dat";
  std::string RawPath = "ravox.dat";
  std::string PndPath = "ravoz.dat";

  std::string DataDir;   // with a trailing delimiter
  std::string IniPath;   // the settings file
  bool Euro = false;     // currency: false Kč, true euro

  std::int32_t LastStatus = 0;
  std::string StatusText;  // CP1250; which table and day a failed step concerned
  // Tables an open had to repair since the start; figures computed from them
  // are to be checked. A repair that lost records is told to the user - at
  // once, or, while HoldRepairNotes is set (the start's recovery), kept in
  // RepairNotes for the one message the recovery shows.
  std::vector<std::string> RepairedTables;
  bool HoldRepairNotes = false;
  struct RepairNote {
    std::string text;  // CP1250
    // Fewer records than the header claimed, file whole: what a command
    // killed amid its deletes leaves too, so no damage when a note of that
    // command is settled.
    bool fewerOnly = false;
  };
  std::vector<RepairNote> RepairNotes;
  // The start could not yet settle and check the tables: another window's
  // command held them longer than a command waits (recovery.h).
  bool StartPending = false;
};

// The module's state.
DataStore& Store();

// A failed table call told in Czech with the file's name: a full disk as
// "disk je plný", other write failures as "zápis se nezdařil", never as a
// lock. status: an engine status (core or recoded).
std::string TableFailureText(const std::string& path, std::int32_t status);
// The status is another program's lock that the engine gave up waiting for.
bool LockStatus(std::int32_t status);

// Why a data folder cannot hold the tables (CP1250), or "" when it can: the
// engine reads ";" in a table's name as the split between its data and index
// names, and keeps names of at most kMaxEngineFileName characters.
std::string DataFolderProblem(const std::string& folder);

// Start-up: settings file, data folder, paths, descriptors; then a command
// left half-done is settled and the tables checked (recovery.h), which is the
// only use of the tables here.
void InitDataStore();
// Closes every table and brings the state back to that of a fresh module
// (bare names, empty lists); lets tests start the store again.
void ResetDataStore();
// Writes the default settings text; false when the file could not be written.
bool WriteDefaultIni(const std::string& fileName);
// The default settings text (36 lines, CR LF each).
std::string DefaultIniText();

void OpenDailyTable();
void OpenMonthlyTable();
void OpenSettlementTable();
void OpenVbPeriodTable();
void OpenRawTable();
void OpenPndTable();
void CloseDailyTable();
void CloseMonthlyTable();
void CloseSettlementTable();
void CloseVbPeriodTable();
void CloseRawTable();
void ClosePndTable();
// A close that fails or raises is the failed commit of that table: the user is
// told, LastStatus / StatusText keep it, and the other tables still close.
void CloseAllTables();

void OpenTables(std::uint16_t& mask);
void CloseTables(std::uint16_t mask);

// Opens with OpenTables and closes with CloseTables on every path. Its end
// never throws: a table that cannot be closed is told to the user and kept in
// LastStatus / StatusText like a failed commit.
class TableScope {
 public:
  TableScope() { OpenTables(mask_); }
  ~TableScope();
  TableScope(const TableScope&) = delete;
  TableScope& operator=(const TableScope&) = delete;
  std::uint16_t Mask() const { return mask_; }

 private:
  std::uint16_t mask_ = 0;
};

// Opens the mode table when it is closed and closes it on leaving when it
// opened it; a table a caller keeps open stays open. Its end never throws.
class SettlementTableScope {
 public:
  SettlementTableScope();
  ~SettlementTableScope();
  SettlementTableScope(const SettlementTableScope&) = delete;
  SettlementTableScope& operator=(const SettlementTableScope&) = delete;
  // Whether the table was closed before; the scope then closes it.
  bool Opened() const { return opened_; }
  // The caller closes the table itself (one that must see the close succeed).
  void Release() { closes_ = false; }

 private:
  bool opened_ = false;
  bool closes_ = false;
};

// Refills ModeSalePrices, ModeValidity and ModeTariffs from the mode table.
// True when the whole table was read. False when a read failed part-way (the
// lists keep the modes read so far, enough for a window's lists but never for
// settling a day; LastStatus / StatusText say which table and status) or the
// data stay taken by another window (told to the user here, the lists as they
// were).
bool LoadSettlementModes();

// Each writes the table's descriptor (data path with extension "def") when
// missing; true when the descriptor exists afterwards.
bool DefineSettlementTable(const std::string& path);
bool DefineDayMonthTable(const std::string& path, bool daily);
bool DefineVbPeriodTable(const std::string& path);
bool DefineRawTable(const std::string& path);
bool DefinePndTable(const std::string& path);

}  // namespace kv
