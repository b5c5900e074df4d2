// ravoimport: the menu command that imports a month of the portal's report.
//
// A report holds one row per day (date, overflow sold, purchase, consumption,
// own consumption of the plant's production), its columns found by the names
// in the settings section [ravo_columns]. Every row is read and checked before
// anything is stored; a refusal stores nothing and leaves the file as it was.
//
// Chronology against the daily table (F = the report's first day, E = the end
// of F's month, L = the last stored day): a report before the stored data, or
// a month whose successor is stored, or a month stored to its end is refused;
// a report overlapping the stored days imports only the days after L, so a
// later report completes a partly imported month.
//
// Invariants:
// - Dates must rise strictly from row to row within the month; the first row
//   after the month's end ends the report.
// - On a non-empty database the trailing run of rows with zero consumption
//   (days the portal has no data for yet) is not stored; a zero day inside
//   the month is. On an empty database zero-consumption rows are skipped.
// - A day for which ČEZ data are stored is settled with ČEZ's overflow and
//   purchase, as the recompute does; the raw table keeps the portal's figures.
// - The file is renamed to ".~<ext>" only after the whole pass succeeded and
//   the stored days were committed to disk.
// - The tables the command opened are closed, and the main view refreshed,
//   on every path.
// - A day without a mode arms the mode dialog only once the command has let
//   the data go and its refusal was shown: armed before, the dialog would
//   open over the box.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/reportimport.h"

namespace kv {

class TConfig;

// The open dialog's title and filter.
FileChoice RavoFileChoice(bool officeFound);

// The whole command: asks for the file, then ImportRavoReportFile.
ImportResult ImportRavoReport(const ImportHooks& hooks);
// The command from the chosen file on.
ImportResult ImportRavoReportFile(const std::string& fileName, const ImportHooks& hooks);

// The portal report's reader (";;;;" filler lines skipped); null after the
// "cannot open" message.
std::unique_ptr<ReportRowSource> OpenReportReader(const std::string& fileName, const ImportHooks& hooks);

// The report's header row and the columns of its five keys (0 = none).
struct RavoColumns {
  int headerRow = -1;
  int datum = 0, prodej = 0, koupit = 0, spotreba = 0, fve = 0;
};
// Finds the header (by DATUM) and the other columns through [ravo_columns];
// false after the missing-columns message.
bool FindRavoColumns(const ReportRowSource& source, RavoColumns& columns);

// Sets column := c when the (upper-cased) header cell names `key` in the
// current section of config: the key itself, the configured text, the column
// letter configured alone, or the configured text with blanks removed.
void FindHeaderColumn(const std::string& cell, std::string_view key, int c, TConfig& config, int& column);

}  // namespace kv
