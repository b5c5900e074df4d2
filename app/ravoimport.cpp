// The portal report import: header, validation, chronology, storing, rename.
#include "app/ravoimport.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "app/datastore.h"
#include "app/daystore.h"
#include "app/recovery.h"
#include "app/settledmodes.h"
#include "app/tablerecord.h"
#include "app/tablewalk.h"
#include "dbengine/btbase.h"
#include "foundation/simplestrfunc.h"
#include "foundation/vtmsg.h"
#include "foundation/waitwindow.h"
#include "settings/cfgtools.h"

namespace kv {

using namespace kv::literals;

namespace {

struct ReportDay {
  int row;
  DayRecord day;
};

std::int32_t MonthEnd(std::int32_t day) {
  std::int32_t d, m, y;
  simplestrfunc::DayNumberToDMY(day, d, m, y);
  return simplestrfunc::DMYToDayNumber(simplestrfunc::DaysInMonthOfYear(m, y), m, y);
}

// The days a report skips, from `first` to `last`.
std::string MissingDaysText(std::int32_t first, std::int32_t last) {
  if (first == last) return "V sestavě chybí den "_cp + DayText(first) + ".";
  return "V sestavě chybí dny "_cp + DayText(first) + " až "_cp + DayText(last) + ".";
}

void RefuseDate(const std::string& text) { ShowMessageBox(text, "Chybné datum"_cp, kMbOk, kMiError); }

// First and last stored day; false when the daily table is empty. A failed
// read raises: it must not pass for an empty table.
bool StoredRange(std::int32_t& first, std::int32_t& last) {
  TBtTable& t = *Store().DailyTable;
  const std::string& path = Store().DailyPath;
  if (!FirstRecord(t, path, 0)) return false;
  first = ReadCurrent<DayRecord>(t).Datum;
  if (!LastRecord(t, path, 0)) return false;
  last = ReadCurrent<DayRecord>(t).Datum;
  return true;
}

// The ČEZ record of a day, when one is stored.
bool FindPndDay(std::int32_t day, PndDayRecord& out) {
  TBtTable& t = *Store().PndTable;
  PndDayRecord probe;
  probe.Datum = day;
  if (!FindEqualRecord(t, Store().PndPath, KeyOf(t, probe, 0), 0)) return false;
  out = ReadCurrent<PndDayRecord>(t);
  return true;
}

void StoreRawDay(const DayRecord& d) {
  TBtTable& t = *Store().RawTable;
  PutRecord(t, RawDayOf(d));
  const std::int32_t status = t.Insert();
  Store().LastStatus = status;
  if (status != 0) {
    Store().StatusText = "tabulka ravox.dat, den "_cp + DayText(d.Datum) + ", stav " + std::to_string(status);
    throw EDayStoreError("Nelze uložit den do tabulky zdrojových dat ("_cp + Store().StatusText + ")." + "\r\n" +
                         "Příkaz byl ukončen."_cp);
  }
}

// One day into the tables; ČEZ figures, when stored, replace the portal's
// in the computed day as in the recompute.
void StoreDay(DayRecord day, DayRecord& previous, bool lastDayOfMonth) {
  PndDayRecord pnd;
  if (!OnTable(Store().PndPath, [&] { return FindPndDay(day.Datum, pnd); })) {
    ComputeDayRecord(day, previous, lastDayOfMonth, true);
    return;
  }
  OnTable(Store().RawPath, [&] { StoreRawDay(day); });
  ApplyPndFigures(day, pnd);
  ComputeDayRecord(day, previous, lastDayOfMonth, false);
}

}  // namespace

FileChoice RavoFileChoice(bool officeFound) {
  FileChoice f;
  f.title = "Vyber měsíční zprávu RAVO protálu"_cp;
  f.filter = officeFound ? std::string("RAVO - měsíční zpráva|*.xls|RAVO - přeuloženo do CSV cp1250|*.csv"_cp)
                         : std::string("RAVO - měsíční zpráva CSV cp1250|*.csv"_cp);
  return f;
}

void FindHeaderColumn(const std::string& cell, std::string_view key, int c, TConfig& config, int& column) {
  if (cell == key) {
    column = c;
    return;
  }
  const std::string text = NormalizeName(config.ReadString(key, ""));
  if (text.empty()) return;
  if (cell == text || (text.size() == 1 && text[0] == ColumnLetter(c)) || RemoveBlanks(cell) == RemoveBlanks(text))
    column = c;
}

std::unique_ptr<ReportRowSource> OpenReportReader(const std::string& fileName, const ImportHooks& hooks) {
  return OpenReportSource(fileName, ";;;;", hooks);
}

bool FindRavoColumns(const ReportRowSource& source, RavoColumns& col) {
  TConfig config;
  config.OpenStorage(Store().IniPath);
  config.SetSection("ravo_columns");
  const int cols = std::min(26, source.ColumnCount());
  col.headerRow = FindHeaderRow(source, [&](int r) {
    for (int c = 1; c <= cols; ++c) FindHeaderColumn(UpperText(source.Cell(r, c)), "DATUM", c, config, col.datum);
    return col.datum != 0;
  });
  if (!AllColumnsFound({{"DATUM", col.datum}})) return false;
  for (int c = 1; c <= cols; ++c) {
    std::string h = UpperText(source.Cell(col.headerRow, c));
    h = h.substr(0, h.find('('));
    h = UpperText(StripDiacritics(TrimText(h)));
    FindHeaderColumn(h, "PRODEJ", c, config, col.prodej);
    FindHeaderColumn(h, "KOUPIT", c, config, col.koupit);
    FindHeaderColumn(h, "SPOTREBA", c, config, col.spotreba);
    FindHeaderColumn(h, "SPOTREBAFVE", c, config, col.fve);
    if (h.find("VLASTNI") != std::string::npos && h.find("SPOT") != std::string::npos &&
        h.find("FOTOVOL") != std::string::npos)
      col.fve = c;
  }
  return AllColumnsFound(
      {{"PRODEJ", col.prodej}, {"KOUPIT", col.koupit}, {"SPOTREBA", col.spotreba}, {"SPOTREBAFVE", col.fve}});
}

ImportResult ImportRavoReport(const ImportHooks& hooks) {
  const std::string fileName = hooks.chooseFile ? hooks.chooseFile(RavoFileChoice(hooks.officeFound)) : std::string();
  if (fileName.empty()) return ImportResult::Cancelled;
  return ImportRavoReportFile(fileName, hooks);
}

namespace {
ImportResult RunRavoImport(const std::string& fileName, const ImportHooks& hooks);
}  // namespace

ImportResult ImportRavoReportFile(const std::string& fileName, const ImportHooks& hooks) {
  // The mode dialog opens once the refusal that calls for it was read: the
  // command's boxes wait until it lets the data go, and a dialog armed before
  // would open over them.
  bool armDialog = false;
  ImportHooks inner = hooks;
  inner.armModeDialog = [&armDialog] { armDialog = true; };
  const ImportResult result = RunRavoImport(fileName, inner);
  if (armDialog && hooks.armModeDialog) hooks.armModeDialog();
  return result;
}

namespace {

ImportResult RunRavoImport(const std::string& fileName, const ImportHooks& hooks) {
  RefreshAtEnd refresh;
  StoreCommand command;
  if (!command.Begin()) return ImportResult::Refused;
  ImportTables tables;
  // Every day of the report is settled with these modes.
  if (std::string failure; !LoadModesToSettle(failure)) {
    ShowMessageBox(failure, "Chyba"_cp, kMbOk, kMiError);
    return ImportResult::Failed;
  }

  std::unique_ptr<ReportRowSource> source = OpenReportReader(fileName, hooks);
  if (!source) return ImportResult::Refused;

  // ---- Columns ----
  RavoColumns col;
  if (!FindRavoColumns(*source, col)) return ImportResult::Refused;
  const int headerRow = col.headerRow;
  const int colDatum = col.datum, colProdej = col.prodej, colKoupit = col.koupit, colSpotreba = col.spotreba,
            colFve = col.fve;

  // ---- Validation: every row of the month is read and checked first ----
  CellReader cells(*source);
  std::vector<ReportDay> days;
  std::int32_t firstDay = 0, monthEnd = 0;
  for (int r = headerRow + 1; r <= source->RowCount(); ++r) {
    DayRecord d;
    d.Datum = cells.ParseDateCell(r, colDatum);
    d.Pretoky = cells.ParseNumberCell(r, colProdej);
    d.Koupit = cells.ParseNumberCell(r, colKoupit);
    d.Spotreba = cells.ParseNumberCell(r, colSpotreba);
    d.OdberFVE = cells.ParseNumberCell(r, colFve);
    d.VyrobaCelk = d.Pretoky + d.OdberFVE;
    if (!cells.Ok()) return ImportResult::Refused;
    if (days.empty()) {
      firstDay = d.Datum;
      monthEnd = MonthEnd(firstDay);
    } else if (d.Datum > monthEnd) {
      break;  // the next month's days belong to the next report
    } else if (d.Datum <= days.back().day.Datum) {
      RefuseDate("Datum \""_cp + DayText(d.Datum) + "\" (ř."_cp + std::to_string(r) +
                 ") nenásleduje po předchozím dni sestavy. Import je přerušen"_cp);
      return ImportResult::Refused;
    } else if (d.Datum != days.back().day.Datum + 1) {
      // A day skipped inside the month could never be added later: the
      // days after it would be stored already.
      RefuseDate("Datum \""_cp + DayText(d.Datum) + "\" (ř."_cp + std::to_string(r) +
                 ") nenásleduje po předchozím dni sestavy. "_cp + MissingDaysText(days.back().day.Datum + 1, d.Datum - 1) +
                 " Import je přerušen"_cp);
      return ImportResult::Refused;
    }
    std::int32_t sale, distr, energy;
    if (!SettlementForDate(d.Datum, sale, distr, energy)) {
      RefuseDate("Datum \""_cp + DayText(d.Datum) + "\" nemá nastavený režim účtování. "_cp +
                 "Asi je v definici přetržka v datumech. Import je přerušen"_cp);
      if (hooks.armModeDialog) hooks.armModeDialog();
      return ImportResult::Refused;
    }
    days.push_back({r, d});
    if (d.Datum >= monthEnd) break;
  }

  if (days.empty()) {
    ShowMessageBox(kNoReportRows, "Chyba", kMbOk, kMiError);
    return ImportResult::Refused;
  }

  // ---- Chronology against the stored days ----
  std::int32_t storedFirst = 0, storedLast = 0;
  bool emptyBefore = true;
  try {
    emptyBefore = !StoredRange(storedFirst, storedLast);
  } catch (const EDayStoreError& e) {
    ShowMessageBox(e.what(), "Chyba"_cp, kMbOk, kMiError);
    return ImportResult::Failed;
  }
  if (!emptyBefore) {
    if (storedFirst > firstDay) {
      RefuseDate("Nelze importovat před již naimportovaná data. Import musí probíhat chronologicky."_cp);
      return ImportResult::Refused;
    }
    if (monthEnd < storedLast) {
      RefuseDate("Nelze importovat, je již naimportován následující měsíc. Import musí probíhat chronologicky."_cp);
      return ImportResult::Refused;
    }
    if (monthEnd == storedLast) {
      RefuseDate("Tento soubor již byl kompletně naimportován. Nelze importovat znovu."_cp);
      return ImportResult::Refused;
    }
    // Days of the report's month between the stored ones and its first row
    // could never be added afterwards, as the days after them would be
    // stored. A whole month skipped is allowed: it is deleted and imported
    // again in order.
    std::int32_t fd, fm, fy;
    simplestrfunc::DayNumberToDMY(firstDay, fd, fm, fy);
    const std::int32_t gapFrom = std::max(storedLast + 1, firstDay - (fd - 1));
    if (gapFrom < firstDay) {
      RefuseDate("Datum \""_cp + DayText(firstDay) + "\" (ř."_cp + std::to_string(days.front().row) +
                 ") nenavazuje na naimportovaná data. "_cp + MissingDaysText(gapFrom, firstDay - 1) +
                 " Import je přerušen"_cp);
      return ImportResult::Refused;
    }
  }

  // ---- Import pass ----
  // Rows after the last stored day; on a non-empty database the trailing
  // zero-consumption rows are days the portal has no data for yet.
  std::size_t from = 0;
  if (!emptyBefore)
    while (from < days.size() && days[from].day.Datum <= storedLast) ++from;
  std::size_t end = days.size();
  if (!emptyBefore)
    while (end > from && days[end - 1].day.Spotreba == 0.0) --end;

  // The note lists the raw days this import adds, so that a run that ends
  // half-way can take them out again. It is written whenever a day is to be
  // stored, also when every raw day is there already (a store left
  // inconsistent): the computed tables are written all the same.
  CommandJournal note;
  note.command = JournalCommand::kPortalImport;
  note.fileName = fileName;
  bool anyDay = false;
  try {
    for (std::size_t i = from; i < end; ++i) {
      const DayRecord& d = days[i].day;
      if (emptyBefore && d.Spotreba == 0.0) continue;
      anyDay = true;
      RawDayRecord probe;
      probe.Datum = d.Datum;
      // A raw day stored already is not this import's to take out; one that
      // could not be looked up refuses the import.
      TBtTable& raw = *Store().RawTable;
      if (!FindEqualRecord(raw, Store().RawPath, KeyOf(raw, probe, 0), 0)) note.days.push_back(d.Datum);
    }
  } catch (const EDayStoreError& e) {
    ShowMessageBox(e.what(), "Chyba"_cp, kMbOk, kMiError);
    return ImportResult::Failed;
  }
  if (anyDay && !command.Record(note)) return ImportResult::Failed;

  int stored = 0;
  try {
    auto wait = TfrmWait::CreateWait("Importuji data..."_cp, static_cast<int>(days.size()));
    DayRecord previous;
    for (std::size_t i = 0; i < days.size(); ++i) {
      wait->Step();
      if (i < from) continue;
      if (i >= end) break;
      const DayRecord& d = days[i].day;
      if (emptyBefore && d.Spotreba == 0.0) continue;
      StoreDay(d, previous, d.Datum == monthEnd);
      ++stored;
    }
  } catch (const EDayStoreError& e) {
    ShowMessageBox(e.what(), "Chyba", kMbOk, kMiError);
    return ImportResult::Failed;
  } catch (const EbtEngineError& e) {
    Store().LastStatus = e.Code();
    const auto* onTable = dynamic_cast<const EDayTableError*>(&e);
    ShowInsertFailure(e.Code(), onTable ? onTable->Path() : std::string());
    return ImportResult::Failed;
  }

  source.reset();
  // The file is marked imported only once the days are on disk.
  if (!tables.Commit()) return ImportResult::Failed;
  RecordModesIfNone();
  command.Finish();
  // A note that stays unmarked would take the import back at the next start:
  // the file keeps its name for importing it again, and the command's end
  // tells that alone.
  if (!command.Whole()) return ImportResult::Imported;
  TellImported(fileName, MarkFileImported(fileName), stored);
  return ImportResult::Imported;
}

}  // namespace

}  // namespace kv
