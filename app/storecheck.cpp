// The consistency check of the daily, monthly and period tables against the
// raw days.
#include "app/storecheck.h"

#include <cmath>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "app/datastore.h"
#include "app/tablerecord.h"
#include "app/tablewalk.h"
#include "app/settlement.h"
#include "dbengine/btfile.h"
#include "foundation/DateFunc.h"
#include "foundation/StrFunc.h"
#include "foundation/cp1250.h"
#include "foundation/uiservices.h"
#include "foundation/vtmsg.h"

namespace kv {

namespace {

// Reads every record in key-0 order through WalkTable, so a failed read raises ETableReadError
// rather than returning part of the table; the file name is asked of the table only for that
// error's text.
template <class Rec>
std::vector<Rec> ReadAll(TBtTable& t) {
  std::vector<Rec> out;
  std::string path;
  t.GetFileName(path);
  WalkTable(t, path, [&](TBtTable& table) {
    out.push_back(ReadCurrent<Rec>(table));
    return true;
  });
  return out;
}

std::string DateText(std::int32_t day) { return DateFunc::SerialDateToString("dd.mm.yyyy", day, ' '); }

// Sums folded in the same order are equal to the bit; the margin only keeps
// the check from crying over a value stored through another path.
bool Near(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::max(1.0, std::max(std::fabs(a), std::fabs(b))); }

// The two arrays must list the same 17 amounts in the same order, since index i pairs them;
// amounts are compared with Near, the three mode and tariff fields exactly.
bool SameMonth(const DayRecord& a, const DayRecord& b) {
  const double av[] = {a.Pretoky, a.Koupit, a.OdberFVE, a.Spotreba, a.VyrobaCelk, a.ProdejKc, a.NakupKc,
                       a.DistrKc, a.UhradaKc, a.NakupPlny, a.CerpaniVB, a.PridanoVB, a.NovyStavVB, a.UhradaVB,
                       a.RocniVBp, a.RocniVBs, a.RocniVBc};
  const double bv[] = {b.Pretoky, b.Koupit, b.OdberFVE, b.Spotreba, b.VyrobaCelk, b.ProdejKc, b.NakupKc,
                       b.DistrKc, b.UhradaKc, b.NakupPlny, b.CerpaniVB, b.PridanoVB, b.NovyStavVB, b.UhradaVB,
                       b.RocniVBp, b.RocniVBs, b.RocniVBc};
  for (std::size_t i = 0; i < std::size(av); ++i)
    if (!Near(av[i], bv[i])) return false;
  return a.RezimVB == b.RezimVB && a.SazSilEl == b.SazSilEl && a.SazDistr == b.SazDistr;
}

// Pads the month to two digits: month 3 gives "03/" and month 11 gives "11/", each followed by the
// year.
std::string MonthText(std::uint16_t year, std::uint16_t month) {
  std::string text = month < 10 ? "0" : "";
  text += std::to_string(month);
  return text + "/" + std::to_string(year);
}

StoreCheckResult Fail(std::string problem) { return {false, std::move(problem)}; }

// Merge-walks both lists, which must be in day order, and stops at the first disagreement.
// Example: raw days 5, 6, 8 against computed 5, 6, 7: the pairs 5 and 6 match, then 7 < 8, so day
// 7 is reported as computed without a source.
StoreCheckResult CheckDays(const std::vector<RawDayRecord>& raw, const std::vector<DayRecord>& days) {
  std::size_t i = 0, k = 0;
  while (i < raw.size() || k < days.size()) {
    // When k has reached the end, the loop condition guarantees i < raw.size(), so raw[i] is valid
    // here.
    if (k == days.size() || (i < raw.size() && raw[i].Datum < days[k].Datum))
      return Fail("den "_cp + DateText(raw[i].Datum) + " je mezi zdrojovými daty, ale chybí ve vypočtených dnech"_cp);
    if (i == raw.size() || days[k].Datum < raw[i].Datum)
      return Fail("den "_cp + DateText(days[k].Datum) + " je ve vypočtených dnech, ale chybí ve zdrojových datech"_cp);
    // Only the consumption field is compared with the source; the other computed amounts are
    // checked through the month sums.
    if (!Near(raw[i].OdberFVE, days[k].OdberFVE))
      return Fail("den "_cp + DateText(days[k].Datum) + " nesouhlasí se zdrojovými daty"_cp);
    ++i;
    ++k;
  }
  // A default result is ok with no problem text.
  return {};
}

// Folds the days into one record per (year, month) in the order the days come, then checks both
// ways: every folded month must be stored and equal, and every stored month must have days. Two
// stored records with the same year and month leave only the later one in the map.
StoreCheckResult CheckMonths(const std::vector<DayRecord>& days, const std::vector<DayRecord>& months) {
  std::map<std::pair<int, int>, DayRecord> folded;
  for (const DayRecord& d : days) {
    std::int32_t dd = 0, m = 0, y = 0;
    DateFunc::SerialDateToDMY(d.Datum, dd, m, y);
    // try_emplace builds the month record only for its first day, so the year and month are set
    // once, before anything is added.
    auto [it, fresh] = folded.try_emplace({y, m});
    if (fresh) it->second.SetRokMesic(static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(m));
    AddDayToMonth(it->second, d);
  }
  std::map<std::pair<int, int>, DayRecord> stored;
  for (const DayRecord& m : months) stored[{m.Rok(), m.Mesic()}] = m;
  // The map runs in (year, month) order, so the earliest bad month is the one reported.
  for (const auto& [key, month] : folded) {
    const auto it = stored.find(key);
    const std::string name = MonthText(static_cast<std::uint16_t>(key.first), static_cast<std::uint16_t>(key.second));
    if (it == stored.end()) return Fail("chybí souhrn měsíce "_cp + name);
    if (!SameMonth(it->second, month)) return Fail("souhrn měsíce "_cp + name + " nesouhlasí se součtem jeho dnů"_cp);
  }
  for (const auto& [key, month] : stored)
    if (!folded.count(key))
      return Fail("souhrn měsíce "_cp +
                  MonthText(static_cast<std::uint16_t>(key.first), static_cast<std::uint16_t>(key.second)) +
                  " nemá žádné dny"_cp);
  return {};
}

// Periods come by value so they can be sorted by start. DoData 0 means open; every period but the
// last must be closed and end before the next starts. Example: one period ending on day 20 and the
// next starting on day 20 fails as overlapping.
StoreCheckResult CheckPeriods(std::vector<VbPeriodRecord> periods, const std::vector<DayRecord>& days) {
  std::sort(periods.begin(), periods.end(), [](const auto& a, const auto& b) { return a.OdData < b.OdData; });
  // Pointers into the sorted vector stay valid because it is not changed after the sort; a
  // repeated Id keeps the later period.
  std::map<std::int32_t, const VbPeriodRecord*> byId;
  for (std::size_t i = 0; i < periods.size(); ++i) {
    const VbPeriodRecord& p = periods[i];
    const std::string name = "období virtuální baterie od "_cp + DateText(p.OdData);
    if (p.OdData <= 0 || (p.DoData != 0 && p.DoData < p.OdData)) return Fail(name + " má chybné meze"_cp);
    if (i + 1 < periods.size() && (p.DoData == 0 || p.DoData >= periods[i + 1].OdData))
      return Fail(name + " se překrývá s následujícím"_cp);
    byId[p.Id] = &p;
  }
  std::map<std::int32_t, int> dayCount;
  for (const DayRecord& d : days) {
    // Days with RezimVB 0 belong to no period and are not checked against any.
    if (d.RezimVB == 0) continue;
    const auto it = byId.find(d.RezimVB);
    if (it == byId.end()) return Fail("den "_cp + DateText(d.Datum) + " patří k neexistujícímu období virtuální baterie"_cp);
    const VbPeriodRecord& p = *it->second;
    if (d.Datum < p.OdData || (p.DoData != 0 && d.Datum > p.DoData))
      return Fail("den "_cp + DateText(d.Datum) + " leží mimo své období virtuální baterie"_cp);
    ++dayCount[p.Id];
  }
  // operator[] yields 0 for a period no day named, which fails it.
  for (const VbPeriodRecord& p : periods)
    if (dayCount[p.Id] == 0) return Fail("období virtuální baterie od "_cp + DateText(p.OdData) + " nemá žádný den"_cp);
  return {};
}

// The plant's days lie within these years; a date outside them is no day of
// the plant but another table's field read as a date.
constexpr int kFirstPlantYear = 1990, kLastPlantYear = 2100;

// Both bounds are inclusive serial days: the first of January of the first year to the last of
// December of the last.
bool PlantDay(std::int32_t day) {
  return day >= DateFunc::DMYToSerialDate(1, 1, kFirstPlantYear) &&
         day <= DateFunc::DMYToSerialDate(31, 12, kLastPlantYear);
}
bool PlantMonth(std::uint16_t year, std::uint16_t month) {
  return year >= kFirstPlantYear && year <= kLastPlantYear && month >= 1 && month <= 12;
}

// The dates the records carry, when they can be written as dates at all.
std::string DatesText(std::int32_t first, std::int32_t last) {
  // Dates below zero or past the year 3999 get no text at all, rather than being handed to
  // DateText.
  if (first < 0 || last > DateFunc::DMYToSerialDate(31, 12, 3999)) return {};
  return " (data záznamů sahají od "_cp + DateText(first) + " do " + DateText(last) + ")";
}

// Each says what the records are when they are not the table's own, or
// nothing. A day record's first field read as year and month, and a month
// record's read as a day, tell which table's copy it is.
std::optional<std::string> ForeignDays(const std::vector<DayRecord>& days) {
  // allMonths starts false for an empty table so it is never called a copy of the monthly table;
  // allDays starts true, so an empty table is never foreign.
  bool allDays = true, allMonths = !days.empty();
  std::int32_t first = 0, last = 0;
  for (const DayRecord& d : days) {
    allDays = allDays && PlantDay(d.Datum);
    allMonths = allMonths && PlantMonth(d.Rok(), d.Mesic());
    // The first record seeds both bounds, found by address since the loop has no index.
    first = &d == &days.front() ? d.Datum : std::min(first, d.Datum);
    last = &d == &days.front() ? d.Datum : std::max(last, d.Datum);
  }
  if (allDays) return std::nullopt;
  return "nejsou to dny elektrárny"_cp + DatesText(first, last) +
         (allMonths ? ", jsou to zřejmě měsíční souhrny (kopie tabulky ravom.dat)"_cp : std::string());
}

// The mirror of ForeignDays; an empty table is likewise not foreign.
std::optional<std::string> ForeignMonths(const std::vector<DayRecord>& months) {
  bool allMonths = true, allDays = !months.empty();
  for (const DayRecord& m : months) {
    allMonths = allMonths && PlantMonth(m.Rok(), m.Mesic());
    allDays = allDays && PlantDay(m.Datum);
  }
  if (allMonths) return std::nullopt;
  return "nejsou to měsíce provozu elektrárny"_cp +
         (allDays ? ", jsou to zřejmě denní výsledky (kopie tabulky ravod.dat)"_cp : std::string());
}

// An open end (DoData 0) is not tested; any one bad start or end makes the whole table foreign.
std::optional<std::string> ForeignPeriods(const std::vector<VbPeriodRecord>& periods) {
  for (const VbPeriodRecord& p : periods)
    if (!PlantDay(p.OdData) || (p.DoData != 0 && !PlantDay(p.DoData)))
      return std::string("nejsou to období virtuální baterie elektrárny"_cp);
  return std::nullopt;
}

// While the store holds repair notes the text is queued for later; otherwise it is shown at once
// as a warning.
void TellWithRepairNotes(std::string text) {
  DataStore& st = Store();
  if (st.HoldRepairNotes) {
    st.RepairNotes.push_back({std::move(text), false});
    return;
  }
  ShowMessageBox(text, "Upozornění"_cp, kMbOk, kMiWarning);
}

}  // namespace

// All three tables are read inside the TableScope block, which ends before any file is renamed.
// Each foreign table's data file and index are then moved aside and the user told once per table;
// kStuck wins over kSetAside.
ForeignTables SetForeignComputedTablesAside() {
  DataStore& st = Store();
  struct Found {
    const std::string* path;
    std::string what;
  };
  std::vector<Found> found;
  {
    TableScope tables;
    if (auto what = ForeignDays(ReadAll<DayRecord>(*st.DailyTable))) found.push_back({&st.DailyPath, *what});
    if (auto what = ForeignMonths(ReadAll<DayRecord>(*st.MonthlyTable))) found.push_back({&st.MonthlyPath, *what});
    if (auto what = ForeignPeriods(ReadAll<VbPeriodRecord>(*st.VbPeriodTable)))
      found.push_back({&st.VbPeriodPath, *what});
  }
  ForeignTables result = found.empty() ? ForeignTables::kNone : ForeignTables::kSetAside;
  for (const Found& f : found) {
    std::string text = "Soubor tabulky "_cp + *f.path + " obsahuje záznamy jiné tabulky: "_cp + f.what + ".";
    const std::string aside = RenameToFreeName(*f.path, ".unused");
    // The index goes with its data file: one left alone would stand for a
    // table whose data file is missing.
    const std::string index = StrFunc::ForceExtension(*f.path, "ix");
    std::string indexAside;
    // The index is moved only once its data file is; if it cannot be renamed it is deleted.
    if (!aside.empty() && FileExists(index)) {
      indexAside = RenameToFreeName(index, ".unused");
      if (indexAside.empty()) FileDelete(index);
    }
    // The table counts as stuck when its data file stayed put or an index is still there, even if
    // the data file itself was moved.
    if (aside.empty() || FileExists(index)) {
      result = ForeignTables::kStuck;
      text += "\r\n" + "Soubor nelze odložit; přesuňte jej prosím jinam. Dokud zůstane na svém místě, výsledky "_cp
              "nelze vypočítat znovu."_cp;
    } else {
      FileFlushFolderOf(aside);
      text += "\r\n" + "Byl odložen jako "_cp + aside +
              (indexAside.empty() ? std::string() : " (jeho index jako "_cp + indexAside + ")") +
              "; výsledky budou vypočteny znovu ze zdrojových dat."_cp;
    }
    TellWithRepairNotes(std::move(text));
  }
  return result;
}

// Runs the day, month and period checks in that order, stopping at the first failure.
StoreCheckResult CheckStoreConsistency() {
  DataStore& st = Store();
  const auto raw = ReadAll<RawDayRecord>(*st.RawTable);
  const auto days = ReadAll<DayRecord>(*st.DailyTable);
  StoreCheckResult r = CheckDays(raw, days);
  if (r.ok) r = CheckMonths(days, ReadAll<DayRecord>(*st.MonthlyTable));
  if (r.ok) r = CheckPeriods(ReadAll<VbPeriodRecord>(*st.VbPeriodTable), days);
  // After a passing check the days match the sources one to one, so there is nothing to count.
  if (r.ok) return r;
  // Both lists are in day order.
  std::size_t i = 0;
  // Example: sources 5 and 7, computed days 5, 6, 7 and 9 give onlyComputed 2, firstOnlyComputed
  // 6, lastOnlyComputed 9.
  for (const DayRecord& d : days) {
    while (i < raw.size() && raw[i].Datum < d.Datum) ++i;
    if (i < raw.size() && raw[i].Datum == d.Datum) continue;
    // The post-increment sees 0 only for the first such day, which sets the first date.
    if (r.onlyComputed++ == 0) r.firstOnlyComputed = d.Datum;
    r.lastOnlyComputed = d.Datum;
  }
  return r;
}

}  // namespace kv
