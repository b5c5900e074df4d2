// Day storage: one settled day into the daily, raw, period and monthly
// tables; the rebuild of the computed tables; deletion from a month on.
#include "app/daystore.h"

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/recovery.h"
#include "app/settledmodes.h"
#include "app/tablerecord.h"
#include "app/settlement.h"
#include "app/tablewalk.h"
#include "dbengine/btbase.h"
#include "foundation/DateFunc.h"
#include "foundation/cp1250.h"
#include "foundation/uiservices.h"
#include "foundation/vtmsg.h"
#include "foundation/waitwindow.h"

namespace kv {

namespace {

std::function<void()>& RefreshHook() {
  static std::function<void()> hook;
  return hook;
}

std::string DateText(std::int32_t day) { return DateFunc::SerialDateToString("dd.mm.yyyy", day, ' '); }

// A status that is the disk's or the device's fault rather than the data's.
bool WriteFailure(std::int32_t status) {
  return status == kBtDiskFull || status == kBtDirectoryFull || status == kBtCoreWriteError || status == kBtIoError;
}

// Keeps the status, names the table and the day, and ends the step; a failed
// write says why in the user's words (a full disk as such).
[[noreturn]] void Fail(const std::string& table, std::int32_t day, std::int32_t status, std::string_view action) {
  DataStore& st = Store();
  st.LastStatus = status;
  st.StatusText = "tabulka "_cp + table + ", den " + DateText(day) + ", stav " + std::to_string(status);
  const std::string why = WriteFailure(status) ? TableFailureText(table, status) + "\r\n" : std::string();
  throw EDayStoreError(std::string(action) + " (" + st.StatusText + ")." + "\r\n" + why + "Příkaz byl ukončen."_cp);
}

std::string NameOf(const std::string& path) {
  const auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

TBtTable& Open(std::unique_ptr<TBtTable>& t, const char* what) {
  if (!t) throw std::logic_error(std::string("daystore: the ") + what + " table is not open");
  return *t;
}
TBtTable& Daily() { return Open(Store().DailyTable, "daily"); }
TBtTable& Monthly() { return Open(Store().MonthlyTable, "monthly"); }
TBtTable& Periods() { return Open(Store().VbPeriodTable, "period"); }
TBtTable& Raw() { return Open(Store().RawTable, "raw"); }
TBtTable& Pnd() { return Open(Store().PndTable, "pnd"); }

void ReportError(const std::exception& e) { ShowMessageBox(FailureText(e), "Chyba"_cp, kMbOk, kMiError); }

// The first raw day on or after `from` and before `until` (0: no end) that
// no settlement mode covers; 0 when every day has one.
std::int32_t FirstRawDayWithoutMode(std::int32_t until) {
  std::int32_t missing = 0;
  WalkTable(Raw(), Store().RawPath, [&](TBtTable& raw) {
    const std::int32_t day = ReadCurrent<RawDayRecord>(raw).Datum;
    if (until != 0 && day >= until) return false;
    std::int32_t s = 0, d = 0, e = 0;
    if (!SettlementForDate(day, s, d, e)) missing = day;
    return missing == 0;
  });
  return missing;
}

// Deletes every record of t from `key` on by index 0.
void DeleteFrom(TBtTable& t, std::string key, std::int32_t day, const std::string& path) {
  WalkFrom(t, path, key, 0, [&](TBtTable& table) {
    const std::int32_t del = table.Delete();
    if (del != 0) Fail(NameOf(path), day, del, "Výmaz záznamu se nezdařil"_cp);
    return true;
  });
  Store().LastStatus = kBtEndOfFile;
}

void ClearTable(TBtTable& t, const std::string& path) {
  const std::int32_t status = t.DeleteAllRecords();
  Store().LastStatus = status;
  if (status != 0) Fail(NameOf(path), 0, status, "Vyprázdnění tabulky se nezdařilo"_cp);
}

// Takes a record this step inserted out again (by its key 0); best effort,
// the step's own failure is what gets reported.
template <class Rec>
void RemoveStored(TBtTable& t, const Rec& r) {
  try {
    if (t.FindEqual(KeyOf(t, r, 0), 0) == 0) t.Delete();
  } catch (...) {
  }
}

}  // namespace

std::string FailureText(const std::exception& e) {
  if (dynamic_cast<const EDayStoreError*>(&e)) return e.what();
  if (const auto* engine = dynamic_cast<const EbtEngineError*>(&e)) {
    std::string text = "Operace s databází se nezdařila (stav "_cp + std::to_string(engine->Code()) + ").";
    if (const auto* onTable = dynamic_cast<const EDayTableError*>(&e))
      text += "\r\n" + TableFailureText(onTable->Path(), engine->Code());
    return text + "\r\n" + "Příkaz byl ukončen."_cp;
  }
  return "Příkaz byl ukončen neočekávanou chybou."_cp;
}

std::function<void()> SetRefreshMainView(std::function<void()> refresh) {
  auto previous = std::move(RefreshHook());
  RefreshHook() = std::move(refresh);
  return previous;
}

void RefreshMainView() {
  if (RefreshHook()) RefreshHook()();
}

RefreshAtEnd::~RefreshAtEnd() {
  try {
    RefreshMainView();
  } catch (...) {
  }
}

namespace {
// The date and the five figures a raw day and a daily day share.
template <class From, class To>
void CopySourceFigures(const From& from, To& to) {
  to.Datum = from.Datum;
  to.Pretoky = from.Pretoky;
  to.Koupit = from.Koupit;
  to.OdberFVE = from.OdberFVE;
  to.Spotreba = from.Spotreba;
  to.VyrobaCelk = from.VyrobaCelk;
}
}  // namespace

RawDayRecord RawDayOf(const DayRecord& day) {
  RawDayRecord raw;
  CopySourceFigures(day, raw);
  return raw;
}

DayRecord DayOfRaw(const RawDayRecord& raw) {
  DayRecord day;
  CopySourceFigures(raw, day);
  return day;
}

void ApplyPndFigures(DayRecord& day, const PndDayRecord& pnd) {
  day.Pretoky = pnd.Pretoky;
  day.Koupit = pnd.Koupit;
  day.VyrobaCelk = pnd.Pretoky + day.OdberFVE;
  day.Spotreba = pnd.Koupit + day.OdberFVE;
}

bool IsLastDayOfMonth(std::int32_t day) {
  std::int32_t d = 0, m = 0, y = 0;
  DateFunc::SerialDateToDMY(day, d, m, y);
  return d == DateFunc::DaysInMonth(m, y);
}

std::int32_t OpenVbPeriod(std::int32_t day) {
  TBtTable& t = Periods();
  VbPeriodRecord r;
  r.OdData = day;
  PutRecord(t, r);
  const std::int32_t status = t.Insert();
  Store().LastStatus = status;
  if (status != 0) {
    Store().StatusText = "tabulka "_cp + NameOf(Store().VbPeriodPath) + ", den " + DateText(day) + ", stav " +
                         std::to_string(status);
    return 0;
  }
  return ReadCurrent<VbPeriodRecord>(t).Id;
}

std::int32_t FindVbPeriod(std::int32_t day) {
  TBtTable& t = Periods();
  VbPeriodRecord probe;
  probe.OdData = day;
  std::int32_t id = 0;
  // Only the table's end opens a new period: a failed read raises.
  WalkFrom(t, Store().VbPeriodPath, KeyOf(t, probe, 1), 1, [&](TBtTable& table) {
    const VbPeriodRecord r = ReadCurrent<VbPeriodRecord>(table);
    if (r.DoData == 0 || r.DoData >= day) id = r.Id;
    return id == 0;
  });
  return id != 0 ? id : OpenVbPeriod(day);
}

void CloseVbPeriod(std::int32_t day) {
  TBtTable& t = Periods();
  if (!LastRecord(t, Store().VbPeriodPath, 1)) return;  // no period to close
  VbPeriodRecord r = ReadCurrent<VbPeriodRecord>(t);
  r.DoData = day - 1;
  PutUpdate(t, r);
  const std::int32_t status = t.Update();
  Store().LastStatus = status;
  if (status != 0) Fail(NameOf(Store().VbPeriodPath), day, status, "Uzavření období virtuální baterie se nezdařilo"_cp);
}

void UpdateMonthRecord(const DayRecord& day) {
  TBtTable& t = Monthly();
  std::int32_t d = 0, m = 0, y = 0;
  DateFunc::SerialDateToDMY(day.Datum, d, m, y);
  DayRecord month;
  month.SetRokMesic(static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(m));
  const bool found = FindEqualRecord(t, Store().MonthlyPath, KeyOf(t, month, 0), 0);
  if (found) month = ReadCurrent<DayRecord>(t);
  AddDayToMonth(month, day);
  if (found)
    PutUpdate(t, month);
  else
    PutRecord(t, month);
  const std::int32_t status = found ? t.Update() : t.Insert();
  Store().LastStatus = status;
  if (status != 0) Fail(NameOf(Store().MonthlyPath), day.Datum, status, "Zápis měsíčního souhrnu se nezdařil"_cp);
}

namespace {

// ComputeDayRecord; `table` follows the table the step is at, so that an engine
// error can be told with its file.
void SettleAndStoreDay(DayRecord& newDay, DayRecord& previousDay, bool lastDayOfMonth, bool storeRaw,
                       const std::string*& table) {
  DataStore& st = Store();
  std::int32_t salePrice = 0, distrPrice = 0, energyPrice = 0;
  if (!SettlementForDate(newDay.Datum, salePrice, distrPrice, energyPrice))
    Fail(NameOf(st.DailyPath), newDay.Datum, 0, "Pro den není nastaven žádný režim účtování"_cp);

  TBtTable& daily = Daily();
  table = &st.DailyPath;
  // A failed read must not pass for an empty table: the day would be
  // settled without the battery its previous day left.
  if (previousDay.Datum == 0 && LastRecord(daily, st.DailyPath, 0)) previousDay = ReadCurrent<DayRecord>(daily);

  // What this step changed, so that a day that fails half-way is taken back
  // whole: a half-stored day would be missing from its month and from the raw
  // days, and a period left open for it would refuse the day's next import.
  const DayRecord previousBefore = previousDay;
  std::int32_t openedPeriod = 0;
  std::optional<VbPeriodRecord> closedPeriod;
  bool dailyStored = false, rawStored = false;

  std::uint16_t periodId = 0;
  const VbPeriodAction action = DecideVbPeriod(newDay, previousDay, salePrice);
  table = &st.VbPeriodPath;
  switch (action) {
    case VbPeriodAction::vbOpen:
    case VbPeriodAction::vbEnter: {
      const std::int32_t periodsBefore = Periods().RecordCount();
      const std::int32_t id = action == VbPeriodAction::vbOpen ? OpenVbPeriod(newDay.Datum) : FindVbPeriod(newDay.Datum);
      if (id <= 0)
        Fail(NameOf(st.VbPeriodPath), newDay.Datum, st.LastStatus, "Založení období virtuální baterie se nezdařilo"_cp);
      if (Periods().RecordCount() > periodsBefore) openedPeriod = id;
      periodId = static_cast<std::uint16_t>(id);
      break;
    }
    case VbPeriodAction::vbClose:
      if (LastRecord(Periods(), st.VbPeriodPath, 1)) closedPeriod = ReadCurrent<VbPeriodRecord>(Periods());
      CloseVbPeriod(newDay.Datum);
      break;
    case VbPeriodAction::vbKeep: periodId = previousDay.RezimVB; break;
    case VbPeriodAction::vbNone: break;
  }

  const RawDayRecord raw = RawDayOf(newDay);

  // False when a period this step closed could not be opened again.
  auto takeBack = [&]() -> bool {
    previousDay = previousBefore;
    if (rawStored) RemoveStored(Raw(), raw);
    if (dailyStored) RemoveStored(daily, newDay);
    if (openedPeriod > 0) {
      VbPeriodRecord p;
      p.Id = openedPeriod;
      RemoveStored(Periods(), p);
    }
    if (!closedPeriod) return true;
    try {
      TBtTable& t = Periods();
      if (t.FindEqual(KeyOf(t, *closedPeriod, 0), 0) != 0) return false;
      PutUpdate(t, *closedPeriod);
      return t.Update() == 0;
    } catch (...) {
      return false;
    }
  };
  // Takes the step back and raises its failure, with the period that stayed
  // closed named when the take-back could not reopen it.
  auto failStep = [&](std::exception_ptr failure) {
    if (takeBack()) std::rethrow_exception(failure);
    std::string text;
    try {
      std::rethrow_exception(failure);
    } catch (const EDayStoreError& e) {
      text = e.what();
    } catch (const EbtEngineError& e) {
      // The engine's own text is English: the table and why, in Czech.
      text = "Zápis dne "_cp + DateText(newDay.Datum) + " se nezdařil."_cp + "\r\n" + TableFailureText(*table, e.Code());
    } catch (...) {
      text = "Zápis dne "_cp + DateText(newDay.Datum) + " se nezdařil."_cp;
    }
    throw EDayStoreError(text + "\r\n" + "Období virtuální baterie od "_cp + DateText(closedPeriod->OdData) +
                         " se nepodařilo znovu otevřít; výsledky opraví přepočet."_cp);
  };

  std::int32_t status = 0;
  table = &st.DailyPath;
  try {
    SettleDay(newDay, previousDay, salePrice, distrPrice, energyPrice, lastDayOfMonth, periodId);
    PutRecord(daily, newDay);
    status = daily.Insert();
  } catch (...) {
    failStep(std::current_exception());
  }
  st.LastStatus = status;
  if (status == 5) {
    ShowMessageBox(
        "Fatální chyba duplicity záznamu, sem by to nemělo nikdy dojít přes nadřazené kontroly! Program musí být ukončen"_cp,
        "Fatální chyba importu"_cp, kMbOk, kMiError);
    try {
      CloseAllTables();
    } catch (...) {
    }
    Ui().EndProgram(1);
  }

  try {
    if (status != 0) Fail(NameOf(st.DailyPath), newDay.Datum, status, "Zápis dne se nezdařil"_cp);
    dailyStored = true;

    if (storeRaw) {
      TBtTable& rawTable = Raw();
      table = &st.RawPath;
      PutRecord(rawTable, raw);
      status = rawTable.Insert();
      st.LastStatus = status;
      if (status != 0) Fail(NameOf(st.RawPath), newDay.Datum, status, "Zápis zdrojových dat dne se nezdařil"_cp);
      rawStored = true;
    }

    previousDay = newDay;
    table = &st.MonthlyPath;
    UpdateMonthRecord(newDay);
  } catch (...) {
    failStep(std::current_exception());
  }
}

}  // namespace

void ComputeDayRecord(DayRecord& newDay, DayRecord& previousDay, bool lastDayOfMonth, bool storeRaw) {
  const std::string* table = &Store().DailyPath;
  try {
    SettleAndStoreDay(newDay, previousDay, lastDayOfMonth, storeRaw, table);
  } catch (const EDayTableError&) {
    throw;
  } catch (const EbtEngineError& e) {
    throw EDayTableError(e, *table);
  }
}

std::string NoModeText(std::int32_t day) {
  return "Přepočet nelze provést: pro den "_cp + DateText(day) + " není nastaven žádný režim účtování."_cp + "\r\n" +
         "Doplňte režim účtování platný pro tento den a přepočet opakujte."_cp;
}

bool LoadModesToSettle(std::string& failure) {
  if (LoadSettlementModes()) return true;
  DataStore& st = Store();
  failure = "Režimy účtování se nepodařilo načíst celé ("_cp + st.StatusText +
            "); s neúplným seznamem režimů by výsledky byly chybné, data nebyla změněna."_cp + "\r\n" +
            TableFailureText(st.SettlementPath, st.LastStatus) + "\r\n" + "Příkaz byl ukončen."_cp;
  return false;
}

bool RebuildComputedTables(std::int32_t& dayWithoutMode, const std::function<bool()>& beforeWrite) {
  dayWithoutMode = FirstRawDayWithoutMode(0);
  if (dayWithoutMode != 0) return false;
  if (beforeWrite && !beforeWrite()) return true;
  DataStore& st = Store();
  ClearTable(Daily(), st.DailyPath);
  ClearTable(Monthly(), st.MonthlyPath);
  ClearTable(Periods(), st.VbPeriodPath);

  TBtTable& raw = Raw();
  TBtTable& pnd = Pnd();
  const std::int32_t count = raw.RecordCount();
  if (count <= 0) return true;

  std::unique_ptr<TfrmWait> wait;
  if (count >= 50) wait = TfrmWait::CreateWait("Přepočítávám data FVE..."_cp, count);

  DayRecord previous;
  WalkTable(raw, st.RawPath, [&](TBtTable&) {
    if (wait) wait->Step();
    const RawDayRecord r = ReadCurrent<RawDayRecord>(raw);
    DayRecord day = DayOfRaw(r);
    PndDayRecord probe;
    probe.Datum = r.Datum;
    if (FindEqualRecord(pnd, st.PndPath, KeyOf(pnd, probe, 0), 0)) {
      // Measured figures of the distributor win over the portal's.
      ApplyPndFigures(day, ReadCurrent<PndDayRecord>(pnd));
    }
    const bool lastDay = IsLastDayOfMonth(r.Datum);
    ComputeDayRecord(day, previous, lastDay, false);
    // The next month reads its previous day back from the daily table.
    if (lastDay) previous = DayRecord{};
    return true;
  });
  st.LastStatus = kBtEndOfFile;
  return true;
}

RecomputeOutcome RunRecompute(bool confirm, std::int32_t& dayWithoutMode) {
  dayWithoutMode = 0;
  if (confirm && ShowMessageBox("Chcete provést přepočet dat? Má smysl jen v po předchozí změně v účtování."_cp,
                                "Potvrzení"_cp, kMbYesNo, kMiWarning) != kMsgResultYes)
    return RecomputeOutcome::kDeclined;

  RefreshAtEnd refresh;
  StoreCommand command;
  if (!command.Begin()) return RecomputeOutcome::kFailed;
  // The modes as stored now: another window may have changed them since this
  // one read them.
  if (std::string failure; !LoadModesToSettle(failure)) {
    ShowMessageBox(failure, "Chyba"_cp, kMbOk, kMiError);
    return RecomputeOutcome::kFailed;
  }
  {
    CommandTables tables;
    try {
      CommandJournal note;
      note.command = JournalCommand::kRecompute;
      bool recorded = true;
      if (!RebuildComputedTables(dayWithoutMode, [&] { return recorded = command.Record(note); }))
        return RecomputeOutcome::kNoMode;
      if (!recorded) return RecomputeOutcome::kFailed;
    } catch (const std::exception& e) {
      ReportError(e);
      return RecomputeOutcome::kFailed;
    }
    if (!tables.Commit()) return RecomputeOutcome::kFailed;
  }
  if (const std::uint32_t error = RecordModesSettled(); error != 0) {
    ShowMessageBox(SettledModesWriteFailure(error), "Chyba"_cp, kMbOk, kMiError);
    return RecomputeOutcome::kFailed;
  }
  command.Finish();
  return RecomputeOutcome::kDone;
}

bool RecomputeAll(bool confirm) {
  std::int32_t day = 0;
  const RecomputeOutcome r = RunRecompute(confirm, day);
  if (r == RecomputeOutcome::kNoMode) ShowMessageBox(NoModeText(day), "Chyba"_cp, kMbOk, kMiError);
  return r == RecomputeOutcome::kDone;
}

namespace {
// Outside the template: clang 14 leaves a literal of ours inside a template
// unevaluated.
const std::string kRecordDeleteFailed = "Výmaz záznamu se nezdařil"_cp;

template <class Rec>
void DeleteDays(TBtTable& t, const std::vector<std::int32_t>& days, const std::string& path) {
  for (std::int32_t day : days) {
    Rec probe;
    probe.Datum = day;
    if (!FindEqualRecord(t, path, KeyOf(t, probe, 0), 0)) continue;
    const std::int32_t del = t.Delete();
    Store().LastStatus = del;
    if (del != 0) Fail(NameOf(path), day, del, kRecordDeleteFailed);
  }
}
}  // namespace

void DeleteRawDays(const std::vector<std::int32_t>& days) { DeleteDays<RawDayRecord>(Raw(), days, Store().RawPath); }
void DeletePndDays(const std::vector<std::int32_t>& days) { DeleteDays<PndDayRecord>(Pnd(), days, Store().PndPath); }

void DeleteDailyFrom(std::int32_t day) {
  TBtTable& t = Daily();
  DayRecord probe;
  probe.Datum = day;
  DeleteFrom(t, KeyOf(t, probe, 0), day, Store().DailyPath);
}

void DeleteMonthlyFrom(std::int32_t day) {
  TBtTable& t = Monthly();
  std::int32_t d = 0, m = 0, y = 0;
  DateFunc::SerialDateToDMY(day, d, m, y);
  DayRecord probe;
  probe.SetRokMesic(static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(m));
  DeleteFrom(t, KeyOf(t, probe, 0), day, Store().MonthlyPath);
}

void DeleteSourcesFrom(std::int32_t day) {
  TBtTable& raw = Raw();
  RawDayRecord r;
  r.Datum = day;
  DeleteFrom(raw, KeyOf(raw, r, 0), day, Store().RawPath);
  TBtTable& pnd = Pnd();
  PndDayRecord p;
  p.Datum = day;
  DeleteFrom(pnd, KeyOf(pnd, p, 0), day, Store().PndPath);
}

DeleteMonths ListMonthsForDelete() {
  DeleteMonths out;
  // A list cut short by a failed read would offer a month that is not the
  // oldest as "everything".
  WalkTableBack(Monthly(), Store().MonthlyPath, [&](TBtTable& t) {
    const DayRecord m = ReadCurrent<DayRecord>(t);
    const std::int32_t first = DateFunc::DMYToSerialDate(1, m.Mesic(), m.Rok());
    out.days.AddInt64(first);
    out.lines.push_back("Od  " + DateText(first));
    return true;
  });
  Store().LastStatus = kBtEndOfFile;
  return out;
}

void RunDeleteCommand(const std::function<int(const std::vector<std::string>& lines)>& choose) {
  DeleteMonths months;
  std::exception_ptr readFailure;
  try {
    // Read as any window reads beside another window's command; while that
    // goes on nothing was read and nothing is to refresh.
    StoreRead access;
    TableScope tables;
    months = ListMonthsForDelete();
  } catch (const EStoreBusy& e) {
    ShowMessageBox(e.what(), "Upozornění"_cp, kMbOk, kMiWarning);
    return;
  } catch (...) {
    // Told below, with the refresh a failed command gets.
    readFailure = std::current_exception();
  }
  RefreshAtEnd refresh;
  try {
    if (readFailure) std::rethrow_exception(readFailure);
    if (months.lines.empty()) {
      ShowMessageBox("Databáze je prázdná, není co mazat."_cp, "Info", kMbOk, kMiWarning);
      return;
    }
    const int chosen = choose(months.lines);
    const int count = static_cast<int>(months.lines.size());
    if (chosen < 0 || chosen >= count) return;

    const std::int32_t start = static_cast<std::int32_t>(months.days.GetInt64(chosen));
    const bool everything = chosen == count - 1;
    const std::string question = everything ? std::string("Opravdu chcete smazat veškerá data ?"_cp)
                                            : "Opravdu chcete smazat vše od data "_cp + DateText(start) +
                                                  " (včetně) ?"_cp;
    if (ShowMessageBox(question, "Potvrzení"_cp, kMbYesNo, kMiWarning) != kMsgResultYes) return;

    // A day without a mode, found before anything changed, is told once the
    // command has let the data go.
    std::int32_t noModeDay = 0;
    const bool done = [&] {
      StoreCommand command;
      if (!command.Begin()) return false;
      // The rebuild settles with the modes as stored now, whatever this
      // window read before.
      std::string modesFailure;
      const bool modesWhole = LoadModesToSettle(modesFailure);
      bool rebuilt = false;
      {
        CommandTables tables;
        try {
          auto wait = TfrmWait::CreateWait("Moment, mažu data..."_cp, 0);
          DataStore& st = Store();
          CommandJournal note;
          note.command = JournalCommand::kDelete;
          note.fromDay = everything ? 0 : start;
          if (Periods().RecordCount() == 0 && !everything) {
            // Without a battery no day depends on an earlier one: no recompute.
            if (!command.Record(note)) return false;
            DeleteDailyFrom(start);
            DeleteMonthlyFrom(start);
            DeleteSourcesFrom(start);
          } else {
            // The rebuild must be possible before anything is deleted; after
            // a delete of everything it has no day to settle.
            if (!modesWhole && !everything) throw EDayStoreError(modesFailure);
            const std::int32_t missing = everything ? 0 : FirstRawDayWithoutMode(start);
            if (missing != 0) {
              noModeDay = missing;
              return false;
            }
            if (!command.Record(note)) return false;
            if (everything) {
              ClearTable(Raw(), st.RawPath);
              ClearTable(Pnd(), st.PndPath);
            } else {
              DeleteSourcesFrom(start);
            }
            wait.reset();
            std::int32_t noMode = 0;
            if (!RebuildComputedTables(noMode)) {
              // Told before the command is settled, as a failure is.
              ShowMessageBox(NoModeText(noMode), "Chyba"_cp, kMbOk, kMiError);
              return false;
            }
            rebuilt = true;
          }
          wait.reset();
        } catch (const std::exception& e) {
          // Told before the command is settled (at the end of this scope).
          ReportError(e);
          return false;
        }
        if (!tables.Commit()) return false;
      }
      if (const std::uint32_t error = rebuilt ? RecordModesSettled() : 0; error != 0) {
        ShowMessageBox(SettledModesWriteFailure(error), "Chyba"_cp, kMbOk, kMiError);
        return false;
      }
      command.Finish();
      return true;
    }();
    if (noModeDay != 0) ShowMessageBox(NoModeText(noModeDay), "Chyba"_cp, kMbOk, kMiError);
    if (!done) return;
    // Told once the command has let the data go: no other window waits for
    // the user to read it.
    RefreshMainView();
    ShowMessageBox("Hotovo...", "Info", kMbOk, kMiDefault);
  } catch (const std::exception& e) {
    ReportError(e);
  }
}

}  // namespace kv
