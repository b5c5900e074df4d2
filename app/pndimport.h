// pndimport: the menu command that imports ČEZ measured data ("portál
// naměřených dat") into the ČEZ table.
//
// A report holds a date-time column and the daily series VYROBA (overflow into
// the grid) and SPOTREBA (purchase from it), each optionally followed by a
// column "STATUS"; the columns are found among the first ten by the names in
// the settings section [pnd_columns]. Only rows whose both statuses are
// accepted are read: a status ending " OK", the status "OK", or one of the
// texts of [pnd_ok_line] line0 .. line10 (compared without diacritics, in
// upper case).
//
// Invariants:
// - Every accepted row is read and checked before anything is stored; a bad
//   cell stores nothing and leaves the file as it was.
// - A day already stored keeps its first values (the duplicate is skipped
//   without a word); a row with both values zero is skipped.
// - New ČEZ days take effect through the recompute, which runs after the
//   pass; an insert failure stops the pass, keeps the file's name and runs no
//   recompute.
// - The tables the command opened are closed on every path.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/reportimport.h"

namespace kv {

class TConfig;

// The open dialog's title and filter.
FileChoice PndFileChoice(bool officeFound);
// True when the dialog may offer the file: "pnd*.csv" (and, with an office
// suite, "pnd*.xls"), letters in any case.
bool IsPndFileName(std::string_view fileName, bool officeFound);

ImportResult ImportPndData(const ImportHooks& hooks);
ImportResult ImportPndDataFile(const std::string& fileName, const ImportHooks& hooks);

// Header matching in the current section of config ([pnd_columns]); the
// result is c on a match, else 0.
int FindPndHeaderColumn(const std::string& cell, std::string_view key, int c, TConfig& config);

// The ČEZ report's reader (";;;" filler lines skipped); null after the
// "cannot open" message.
std::unique_ptr<ReportRowSource> OpenPndReader(const std::string& fileName, const ImportHooks& hooks);

// The report's header row, its three value columns and the status columns
// beside VYROBA and SPOTREBA (0 = none).
struct PndColumns {
  int headerRow = -1;
  int datum = 0, vyroba = 0, spotreba = 0, statVyroba = 0, statSpotreba = 0;
};
// One header cell (upper-cased) tried for DATUM, VYROBA and SPOTREBA; a
// value column followed by a cell "STATUS" gets that status column. True
// when the cell is the DATUM column.
bool MatchPndHeader(const std::string& cell, int c, const std::string& nextCell, TConfig& config,
                    PndColumns& columns);
// Reads the accepted statuses, then finds the header row (the first with
// DATUM; matches in earlier rows stay) among the first ten columns; false
// after the missing-columns message.
bool FindPndColumns(const ReportRowSource& source, PndColumns& columns, std::vector<std::string>& accepted);
// A row counts when the status in statusColumn is accepted; without a
// status column every row does.
bool IsPndRowAccepted(const ReportRowSource& source, int r, int statusColumn,
                      const std::vector<std::string>& accepted);

// The accepted status texts of the settings (normalized).
std::vector<std::string> ReadAcceptedStatuses(TConfig& config);
bool IsPndStatusAccepted(std::string_view status, const std::vector<std::string>& accepted);

}  // namespace kv
