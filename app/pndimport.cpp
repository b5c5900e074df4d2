// The ČEZ measured-data import: header, status filter, validation, insert,
// recompute.
#include "app/pndimport.h"

#include <algorithm>
#include <vector>

#include "app/datastore.h"
#include "app/daystore.h"
#include "app/recovery.h"
#include "app/tablerecord.h"
#include "app/tablewalk.h"
#include "dbengine/btbase.h"
#include "foundation/StrFunc.h"
#include "foundation/simplestrfunc.h"
#include "foundation/vtmsg.h"
#include "foundation/waitwindow.h"
#include "settings/cfgtools.h"

namespace kv {

using namespace kv::literals;

// The filter offers the .xls report only when officeFound is true; otherwise only the CSV form is
// listed.
FileChoice PndFileChoice(bool officeFound) {
  FileChoice f;
  f.title = "Vyber sestavu protálu naměřených dat ČEZu"_cp;
  f.filter = officeFound
                 ? std::string("ČEZ - portál naměřených dat|pnd*.xls|ČEZ - PND přeuložený do CSV cp1250|pnd*.csv"_cp)
                 : std::string("ČEZ - PND přeuložený do CSV cp1250|pnd*.csv"_cp);
  return f;
}

// Only the name part of fileName is matched, with case ignored, so the folder cannot affect the
// result.
bool IsPndFileName(std::string_view fileName, bool officeFound) {
  const std::string name = simplestrfunc::ExtractNamePart(fileName);
  return StrFunc::WildcardMatch(name, "pnd*.csv", false) ||
         (officeFound && StrFunc::WildcardMatch(name, "pnd*.xls", false));
}

// Column numbers start at 1, so 0 means no match. An exact key match wins first. Otherwise, after
// normalizing both sides, the configured name for key matches in one of three ways: the whole cell
// equals it, it is one character equal to ColumnLetter(c), or it equals the cell's first word. A
// last test compares both with blanks removed. For example, a setting "ODBER" matches a cell
// "ODBER KWH" through its first word.
int FindPndHeaderColumn(const std::string& cell, std::string_view key, int c, TConfig& config) {
  if (cell == key) return c;
  const std::string name = NormalizeName(cell);
  const std::string text = NormalizeName(config.ReadString(key, ""));
  // With no name set for key, only the exact key text at the top can match.
  if (text.empty()) return 0;
  if (name == text || (text.size() == 1 && text[0] == ColumnLetter(c))) return c;
  const auto blank = name.find(' ');
  if (blank != std::string::npos && TrimText(name.substr(0, blank)) == text) return c;
  return RemoveBlanks(name) == RemoveBlanks(text) ? c : 0;
}

std::vector<std::string> ReadAcceptedStatuses(TConfig& config) {
  std::vector<std::string> accepted;
  config.SetSection("pnd_ok_line");
  // Eleven keys, line0 through line10, are read; blank values are dropped, so the list may be
  // empty.
  for (int i = 0; i <= 10; ++i) {
    const std::string value = config.ReadString("line" + std::to_string(i), "");
    if (TrimText(value).empty()) continue;
    accepted.push_back(NormalizeName(value));
  }
  return accepted;
}

bool IsPndStatusAccepted(std::string_view status, const std::vector<std::string>& accepted) {
  const std::string s = NormalizeName(status);
  // A status passes when it is "OK" or ends in a space and "OK". A normalized "NOK" fails, because
  // its last three characters are not " OK".
  if (s == "OK" || (s.size() >= 3 && s.compare(s.size() - 3, 3, " OK") == 0)) return true;
  return std::find(accepted.begin(), accepted.end(), s) != accepted.end();
}

bool IsPndRowAccepted(const ReportRowSource& source, int r, int statusColumn,
                      const std::vector<std::string>& accepted) {
  // statusColumn 0 means the series has no status column, so every row passes this test.
  return statusColumn == 0 || IsPndStatusAccepted(source.Cell(r, statusColumn), accepted);
}

std::unique_ptr<ReportRowSource> OpenPndReader(const std::string& fileName, const ImportHooks& hooks) {
  // The ";;;" argument names the filler lines the reader skips.
  return OpenReportSource(fileName, ";;;", hooks);
}

bool MatchPndHeader(const std::string& cell, int c, const std::string& nextCell, TConfig& config,
                    PndColumns& col) {
  bool datum = false;
  if (FindPndHeaderColumn(cell, "DATUM", c, config)) {
    col.datum = c;
    datum = true;
  }
  if (FindPndHeaderColumn(cell, "VYROBA", c, config)) {
    col.vyroba = c;
    // The status column is taken only when the very next cell reads "STATUS" exactly; the caller
    // upper-cases it first.
    if (nextCell == "STATUS") col.statVyroba = c + 1;
  }
  if (FindPndHeaderColumn(cell, "SPOTREBA", c, config)) {
    col.spotreba = c;
    if (nextCell == "STATUS") col.statSpotreba = c + 1;
  }
  // Only a DATUM match makes this the header row; VYROBA and SPOTREBA matches are kept even from
  // rows before it.
  return datum;
}

bool FindPndColumns(const ReportRowSource& source, PndColumns& col, std::vector<std::string>& accepted) {
  TConfig config;
  config.OpenStorage(Store().IniPath);
  accepted = ReadAcceptedStatuses(config);
  config.SetSection("pnd_columns");
  // At most ten columns are searched for names, whatever the file's width.
  const int cols = std::min(10, source.ColumnCount());
  col.headerRow = FindHeaderRow(source, [&](int r) {
    bool datum = false;
    for (int c = 1; c <= cols; ++c) {
      // A status column may lie just beyond the columns searched.
      const std::string next = c < source.ColumnCount() ? UpperText(source.Cell(r, c + 1)) : std::string();
      if (MatchPndHeader(UpperText(source.Cell(r, c)), c, next, config, col)) datum = true;
    }
    return datum;
  });
  // Status columns are optional; only the three value columns must be found.
  return AllColumnsFound({{"DATUM", col.datum}, {"VYROBA", col.vyroba}, {"SPOTREBA", col.spotreba}});
}

ImportResult ImportPndData(const ImportHooks& hooks) {
  // Without a chooser hook the name stays empty and the command counts as cancelled.
  const std::string fileName = hooks.chooseFile ? hooks.chooseFile(PndFileChoice(hooks.officeFound)) : std::string();
  if (fileName.empty()) return ImportResult::Cancelled;
  return ImportPndDataFile(fileName, hooks);
}

ImportResult ImportPndDataFile(const std::string& fileName, const ImportHooks& hooks) {
  bool recompute = false;
  int stored = 0;
  bool renamed = true;
  RefreshAtEnd refresh;
  StoreCommand command;
  // Nothing is opened when the command cannot start, so Refused here leaves the store untouched.
  if (!command.Begin()) return ImportResult::Refused;
  {
    // This block ends before the recompute, so the tables it holds are released first.
    ImportTables tables;
    // The rebuild after the new days settles with these modes: refused
    // before a day is stored.
    if (std::string failure; !LoadModesToSettle(failure)) {
      ShowMessageBox(failure, "Chyba"_cp, kMbOk, kMiError);
      return ImportResult::Failed;
    }

    std::unique_ptr<ReportRowSource> source = OpenPndReader(fileName, hooks);
    if (!source) return ImportResult::Refused;

    // ---- Settings: accepted statuses and the header ----
    PndColumns col;
    std::vector<std::string> accepted;
    if (!FindPndColumns(*source, col, accepted)) return ImportResult::Refused;
    const int headerRow = col.headerRow;
    const int colDatum = col.datum, colVyroba = col.vyroba, colSpotreba = col.spotreba;

    // ---- Validation of every accepted row ----
    auto acceptedRow = [&](int r) {
      return IsPndRowAccepted(*source, r, col.statVyroba, accepted) &&
             IsPndRowAccepted(*source, r, col.statSpotreba, accepted);
    };
    CellReader cells(*source);
    std::vector<PndDayRecord> days;
    // Rows whose status fails are skipped before parsing; any accepted row with a bad cell refuses
    // the whole file before anything is stored.
    for (int r = headerRow + 1; r <= source->RowCount(); ++r) {
      if (!acceptedRow(r)) continue;
      PndDayRecord p;
      p.Datum = cells.ParsePndDateCell(r, colDatum);
      p.Pretoky = cells.ParseNumberCell(r, colVyroba);
      p.Koupit = cells.ParseNumberCell(r, colSpotreba);
      if (!cells.Ok()) return ImportResult::Refused;
      days.push_back(p);
    }

    // ---- Import pass ----
    // The note lists the days this import adds (a day stored already keeps
    // its values), so that a run that ends half-way can take them out again.
    CommandJournal note;
    note.command = JournalCommand::kPndImport;
    note.fileName = fileName;
    TBtTable& table = *Store().PndTable;
    try {
      // A day that could not be looked up is refused rather than noted as
      // new: an undo would take out a day stored before.
      for (const PndDayRecord& p : days) {
        // The same both-zero test appears again in the insert pass, so the note and the pass agree
        // on which days are stored.
        if (p.Pretoky == 0.0 && p.Koupit == 0.0) continue;
        // The find guard keeps a date that the file repeats from being noted twice.
        if (!FindEqualRecord(table, Store().PndPath, KeyOf(table, p, 0), 0) &&
            std::find(note.days.begin(), note.days.end(), p.Datum) == note.days.end())
          note.days.push_back(p.Datum);
      }
    } catch (const EDayStoreError& e) {
      ShowMessageBox(e.what(), "Chyba"_cp, kMbOk, kMiError);
      return ImportResult::Failed;
    }
    // When no day is new, no note is written.
    if (!note.days.empty() && !command.Record(note)) return ImportResult::Failed;

    bool failed = false;
    {
      // Each day read advances the window once.
      auto wait = TfrmWait::CreateWait("Importuji data..."_cp, source->RowCount() + 1);
      for (const PndDayRecord& p : days) {
        wait->Step();
        if (p.Pretoky == 0.0 && p.Koupit == 0.0) continue;
        std::int32_t status;
        try {
          PutRecord(table, p);
          // A status of 0 counts the day and asks for a recompute; 5 neither counts nor stops the
          // pass; any other status stops it.
          status = table.Insert();
        } catch (const EbtEngineError& e) {
          // An engine error with code 0 becomes -1, so it cannot be read as a successful insert.
          status = e.Code() ? e.Code() : -1;
        }
        Store().LastStatus = status;
        if (status == 0) {
          recompute = true;
          ++stored;
        } else if (status != 5) {
          failed = true;
          // The wait window is closed before the failure message is shown.
          wait.reset();
          ShowInsertFailure(status, Store().PndPath);
          break;
        }
      }
    }
    if (failed) return ImportResult::Failed;
    // The report is released before the tables are committed and before the file is marked
    // imported.
    source.reset();
    // The file is marked imported only once the days are on disk.
    if (!tables.Commit()) return ImportResult::Failed;
    if (recompute) {
      // The days are whole; what is left is the rebuild.
      note.phase = 1;
      if (!command.Record(note)) return ImportResult::Failed;
    }
    renamed = MarkFileImported(fileName);
  }
  // The new days count once the computed tables are rebuilt from the raw days.
  std::string notRecomputed;
  if (recompute) {
    std::int32_t noMode = 0;
    // Declining leaves the import counted as done. A missing mode keeps the days and only adds a
    // notice; a failure returns before Finish.
    switch (RunRecompute(false, noMode)) {
      case RecomputeOutcome::kDone:
      case RecomputeOutcome::kDeclined: break;
      case RecomputeOutcome::kNoMode:
        // The days stay stored; the results wait for the recompute.
        notRecomputed = "Výsledky ale nebyly přepočítány, protože pro den "_cp + DayText(noMode) +
                        " není nastaven žádný režim účtování. Doplňte režim a spusťte přepočet."_cp;
        break;
      case RecomputeOutcome::kFailed: return ImportResult::Failed;
    }
  }
  // Finish runs only on paths that reach this point, after the stored days and any recompute.
  command.Finish();
  TellImported(fileName, renamed, stored, notRecomputed);
  return ImportResult::Imported;
}

}  // namespace kv
