/*
 * Turns snapshots of the daily, monthly, portal and ČEZ tables into the text lines the statistics
 * windows show. ComputeStatistics reads the daily and monthly tables, and BuildStatistics passes
 * them through ComputeExtremes and ComputeMonthAverages, then formats the results into nine lists.
 * ComputeDifferenceStatistics reads the portal and ČEZ days and pairs them by date in
 * CompareSources, which accumulates ranges through AddDifference. It then renders the memo, or
 * shows a message when too few days match. Table reads happen only inside StoreRead and TableScope
 * blocks; everything else works on the spans it is given.
 */
#include "app/statistics.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "app/datastore.h"
#include "app/recovery.h"
#include "app/tablerecord.h"
#include "app/tablewalk.h"
#include "dbengine/bttable.h"
#include "foundation/DateFunc.h"
#include "foundation/StrFunc.h"
#include "foundation/cp1250.h"
#include "foundation/uiservices.h"
#include "foundation/vtmsg.h"
#include "foundation/waitwindow.h"

namespace kv {

namespace {

std::int64_t RoundKwh(double x) { return StrFunc::RoundToInt64Ext(static_cast<long double>(x)); }

std::string DateText(std::int32_t day) { return DateFunc::SerialDateToString("dd.mm.yyyy", day, ' '); }

// The day and year only make a valid date for the picture. The result is trimmed so that
// FillMonthList's PadRight alone sets the width.
std::string MonthName(int month) {
  return StrFunc::TrimStr(DateFunc::DMYToDateString("nnnnnnnnnn", 1, month, 2023));
}

// Same day one year earlier; 29 February falls back to the 28th.
std::int32_t OneYearBefore(std::int32_t day) {
  std::int32_t d, m, y;
  DateFunc::SerialDateToDMY(day, d, m, y);
  // For example, 29.02.2024 clamps to DaysInMonth(2, 2023) = 28 and gives 28.02.2023.
  return DateFunc::DMYToSerialDate(std::min(d, DateFunc::DaysInMonth(m, y - 1)), m, y - 1);
}

// Days of `daily` in ascending order of a value; equal values keep day order.
std::vector<DayFigure> ByValue(std::span<const DayRecord> daily, double DayRecord::*field) {
  std::vector<std::pair<double, std::int32_t>> v;
  v.reserve(daily.size());
  for (const DayRecord& r : daily) v.emplace_back(r.*field, r.Datum);
  // The sort is stable and daily is in day order, so the front holds the earliest of the smallest
  // values and the back the latest of the largest.
  std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<DayFigure> out;
  out.reserve(v.size());
  // Rounding comes after sorting by the raw value, so days of 3.6 and 4.4 both show 4, and the 3.6
  // day still comes first.
  for (const auto& [x, day] : v) out.push_back({day, RoundKwh(x)});
  return out;
}

std::string ExtremeLine(std::string_view head, const DayFigure& f) {
  return std::string(head) + StrFunc::PadLeft(std::to_string(f.kwh), 3) + " kWh   " + DateText(f.day);
}

}  // namespace

Extremes ComputeExtremes(std::span<const DayRecord> daily, bool last12) {
  Extremes e;
  if (!last12) {
    // The walk goes from the smallest value up: every day rounding to 0 is collected, and the
    // first non-zero one is the minimum.
    for (const DayFigure& f : ByValue(daily, &DayRecord::VyrobaCelk)) {
      if (f.kwh == 0)
        e.zeroDays.push_back(f.day);
      else if (!e.minProduction)
        e.minProduction = f;
    }
    const auto prod = ByValue(daily, &DayRecord::VyrobaCelk);
    // When even the largest value rounds to 0, every day produced nothing and there is no maximum.
    if (!prod.empty() && prod.back().kwh != 0) e.maxProduction = prod.back();
    const auto cons = ByValue(daily, &DayRecord::Spotreba);
    for (const DayFigure& f : cons)
      if (f.kwh > 0) {
        e.minConsumption = f;
        break;
      }
    if (!cons.empty() && cons.back().kwh != 0) e.maxConsumption = cons.back();
  } else {
    // The last 365 records are taken from the end, by count rather than by date. Walking newest
    // first with strict comparisons keeps the newest of equal values.
    const std::size_t take = std::min<std::size_t>(daily.size(), 365);
    for (std::size_t i = 0; i < take; ++i) {
      const DayRecord& r = daily[daily.size() - 1 - i];
      const DayFigure p{r.Datum, RoundKwh(r.VyrobaCelk)};
      if (p.kwh == 0) {
        e.zeroDays.push_back(p.day);
      } else {
        if (!e.maxProduction || p.kwh > e.maxProduction->kwh) e.maxProduction = p;
        if (!e.minProduction || p.kwh < e.minProduction->kwh) e.minProduction = p;
      }
      const DayFigure c{r.Datum, RoundKwh(r.Spotreba)};
      if (c.kwh > 0) {
        if (!e.maxConsumption || c.kwh > e.maxConsumption->kwh) e.maxConsumption = c;
        if (!e.minConsumption || c.kwh < e.minConsumption->kwh) e.minConsumption = c;
      }
    }
  }
  // The whole-history branch gathers zero days in value order, not day order, so both branches are
  // sorted here, newest first.
  std::sort(e.zeroDays.begin(), e.zeroDays.end(), std::greater<>());
  return e;
}

std::vector<std::string> ExtremeLines(const Extremes& e, bool largest) {
  std::vector<std::string> out;
  const auto& p = largest ? e.maxProduction : e.minProduction;
  const auto& c = largest ? e.maxConsumption : e.minConsumption;
  // A figure at or below 0 gives no line, so an empty history yields an empty list.
  if (p && p->kwh > 0) out.push_back(ExtremeLine("Výroba   "_cp, *p));
  if (c && c->kwh > 0) out.push_back(ExtremeLine("Spotřeba "_cp, *c));
  return out;
}

std::vector<std::string> ZeroDayLines(const Extremes& e) {
  std::vector<std::string> out;
  for (std::int32_t d : e.zeroDays) out.push_back(DateText(d));
  return out;
}

MonthAverages ComputeMonthAverages(std::span<const DayRecord> monthly, std::span<const DayRecord> daily, bool last12,
                                   std::int32_t today) {
  MonthAverages a;
  auto add = [&a](int month, const DayRecord& r, int days) {
    // Months outside 1..12 are dropped; months[0] stays unused.
    if (month < 1 || month > 12) return;
    MonthSums& s = a.months[static_cast<std::size_t>(month)];
    s.production += r.VyrobaCelk;
    s.overflow += r.Pretoky;
    s.own += r.OdberFVE;
    s.consumption += r.Spotreba;
    s.days += days;
  };
  if (!last12) {
    for (std::size_t i = monthly.size(); i-- > 0;) {
      const DayRecord& m = monthly[i];
      int days = DateFunc::DaysInMonth(m.Mesic(), m.Rok());
      // For example, if the newest month is March 2024 and the newest stored day is 10.03.2024,
      // the count is 31 - (31 - 10) = 10. If the newest day falls in another month, the month is
      // counted in full.
      if (i + 1 == monthly.size() && !daily.empty()) {
        // The newest month only up to the newest stored day.
        std::int32_t d, mo, y;
        DateFunc::SerialDateToDMY(daily.back().Datum, d, mo, y);
        if (mo == m.Mesic() && y == m.Rok()) days -= DateFunc::DaysInMonth(mo, y) - d;
      }
      add(m.Mesic(), m, days);
    }
  } else {
    const std::int32_t from = OneYearBefore(today);
    // The walk runs back from the newest day and stops at the first day before `from`, each day
    // counting as 1.
    for (std::size_t i = daily.size(); i-- > 0 && daily[i].Datum >= from;)
      add(DateFunc::MonthOfSerialDate(daily[i].Datum), daily[i], 1);
  }

  double sums[4] = {0, 0, 0, 0};
  int days = 0;
  for (int m = 1; m <= 12; ++m) {
    const MonthSums& s = a.months[static_cast<std::size_t>(m)];
    sums[0] += s.production;
    sums[1] += s.own;
    sums[2] += s.overflow;
    sums[3] += s.consumption;
    days += s.days;
  }
  // The averages are taken over every counted day of every month: for example, 3000 kWh over 100
  // days gives 30, and no days gives -1.
  for (int k = 0; k < 4; ++k) a.daily[static_cast<std::size_t>(k)] = days > 0 ? RoundKwh(sums[k] / days) : -1;

  for (int m = 1; m <= 12; ++m) {
    const MonthSums& s = a.months[static_cast<std::size_t>(m)];
    // n counts whole months of days only: 59 January days give 1, 56 February days give 2, and 10
    // days give 0, so the month is left out.
    const int n = s.days / DateFunc::DaysInMonth(m, 2023);
    if (n == 0) continue;
    a.production.push_back({m, RoundKwh(s.production / n)});
    a.overflow.push_back({m, RoundKwh(s.overflow / n)});
    a.own.push_back({m, RoundKwh(s.own / n)});
    // Shares are kept per mille: own 300 of production 1200 gives 250, shown as 25.0 %.
    if (s.production > 0) a.ownOfProduction.push_back({m, RoundKwh(s.own / s.production * 1000)});
    if (s.consumption > 0) a.ownOfConsumption.push_back({m, RoundKwh(s.own / s.consumption * 1000)});
  }
  return a;
}

std::vector<std::string> DailyAverageLines(const MonthAverages& a) {
  const std::string_view kHeads[4] = {"Výroba"_cp, "Spotřeba FVE"_cp, "Přetoky"_cp, "Spotřeba"_cp};
  std::vector<std::string> out;
  for (std::size_t k = 0; k < 4; ++k)
    out.push_back(StrFunc::PadRight(kHeads[k], 13) + StrFunc::PadLeft(std::to_string(a.daily[k]), 3) +
                  " kWh");
  return out;
}

std::vector<std::string> FillMonthList(std::vector<MonthFigure> list, bool percent) {
  // Read from the end: the largest first, equal values in calendar order.
  std::sort(list.begin(), list.end(), [](const MonthFigure& a, const MonthFigure& b) {
    // Ascending by value with ties in descending month order; reading the list backwards then
    // gives the largest first and equal values in calendar order.
    return a.value != b.value ? a.value < b.value : a.month > b.month;
  });
  std::vector<std::string> out;
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    std::string line = StrFunc::PadRight(MonthName(it->month), 10) + " ";
    if (percent)
      line += StrFunc::PadLeft(StrFunc::FormatPicture("###.#", static_cast<long double>(it->value) / 10), 5) + " %";
    else
      line += StrFunc::PadLeft(std::to_string(it->value), 4) + " kWh";
    out.push_back(std::move(line));
  }
  return out;
}

StatisticsSnapshot ReadStatisticsSnapshot() {
  // Both guards live until return, so both tables are read under the same access.
  StoreRead access;
  TableScope tables;
  StatisticsSnapshot s;
  s.daily = ReadAllRecords<DayRecord>(*Store().DailyTable, Store().DailyPath);
  s.monthly = ReadAllRecords<DayRecord>(*Store().MonthlyTable, Store().MonthlyPath);
  return s;
}

StatisticsLists BuildStatistics(const StatisticsSnapshot& s, bool last12, std::int32_t today) {
  StatisticsLists l;
  const Extremes e = ComputeExtremes(s.daily, last12);
  l.lb[0] = ExtremeLines(e, true);
  l.lb[1] = ExtremeLines(e, false);
  l.lb[6] = ZeroDayLines(e);
  const MonthAverages a = ComputeMonthAverages(s.monthly, s.daily, last12, today);
  l.lb[2] = FillMonthList(a.production, false);
  l.lb[3] = FillMonthList(a.overflow, false);
  l.lb[4] = FillMonthList(a.own, false);
  l.lb[5] = FillMonthList(a.ownOfProduction, true);
  l.lb[7] = DailyAverageLines(a);
  l.lb[8] = FillMonthList(a.ownOfConsumption, true);
  return l;
}

StatisticsLists ComputeStatistics(bool last12) {
  return BuildStatistics(ReadStatisticsSnapshot(), last12, Ui().Today());
}

// Symmetric in its arguments: a = 100 and b = 80 give (0.2 + 0.25) / 2 × 100 = 22.5.
double PercentDifference(double a, double b) { return (std::fabs(b / a - 1) + std::fabs(a / b - 1)) / 2 * 100; }

void AddDifference(DifferenceRange& r, double raw, double cez) {
  r.sumRaw += raw;
  r.sumCez += cez;
  const double d = PercentDifference(raw, cez);
  // With min starting at infinity, the first day always sets it.
  if (d <= r.min) r.min = d;
  if (d > r.max) r.max = d;
  ++r.added;
}

DifferenceStatistics CompareSources(std::span<const RawDayRecord> raw, std::span<const PndDayRecord> pnd,
                                    const std::function<void()>& step) {
  DifferenceStatistics d;
  for (const RawDayRecord& r : raw) {
    if (step) step();
    // The binary search relies on pnd being ordered by Datum. A portal day without a ČEZ day of
    // the same date is skipped.
    const auto it = std::lower_bound(pnd.begin(), pnd.end(), r.Datum,
                                     [](const PndDayRecord& p, std::int32_t day) { return p.Datum < day; });
    if (it == pnd.end() || it->Datum != r.Datum) continue;
    // All four values must exceed 1.0, which keeps both ratios away from a zero or tiny divisor.
    if (!(r.Pretoky > 1.0 && it->Pretoky > 1.0 && r.Koupit > 1.0 && it->Koupit > 1.0)) continue;
    AddDifference(d.overflow, r.Pretoky, it->Pretoky);
    AddDifference(d.purchase, r.Koupit, it->Koupit);
    ++d.count;
  }
  return d;
}

std::string FormatPercentCell(int width, double value) {
  // Three integer places fit most days; a larger difference gets the places
  // it needs instead of a row of asterisks.
  std::string picture = "###.#";
  std::string text = StrFunc::FormatPicture(picture, value);
  // Each pass adds one integer place, capped at 24 characters. For example, 1234.5 overflows
  // "###.#" and prints with "####.#".
  while (text.find('*') != std::string::npos && picture.size() < 24) {
    picture.insert(picture.begin(), '#');
    text = StrFunc::FormatPicture(picture, value);
  }
  // A negative width centres in 0.
  return StrFunc::CenterStr(StrFunc::TrimStr(text) + "%", static_cast<std::size_t>(std::max(width, 0)));
}

std::vector<std::string> DifferenceMemoLines(const DifferenceStatistics& d) {
  const auto P = FormatPercentCell;
  const DifferenceRange& o = d.overflow;
  const DifferenceRange& p = d.purchase;
  // The overall figure compares the summed overflow and purchase of each source, not the average
  // of the two percentages.
  const double overall = PercentDifference(o.sumRaw + p.sumRaw, o.sumCez + p.sumCez);
  std::vector<std::string> l;
  l.push_back("   Statistika ochylek měření RAVO a ČEZu"_cp);
  // Centred to the title's width so that the count sits under it.
  l.push_back(StrFunc::CenterStr("zpracováno "_cp + std::to_string(d.count) + " záznamů"_cp, l[0].size()));
  l.emplace_back();
  l.push_back("        Přetoky            Spotřeba"_cp);
  l.push_back("      Min     Max        Min      Max");
  // The caller builds the memo only after at least 7 days were taken, so every min has left
  // infinity.
  l.push_back("     " + P(5, o.min) + "   " + P(5, o.max) + "      " + P(5, p.min) + "    " + P(5, p.max));
  l.emplace_back();
  l.emplace_back();
  l.push_back("        Průměr               Průměr"_cp);
  l.push_back("        " + P(6, PercentDifference(o.sumRaw, o.sumCez)) + "               " +
              P(6, PercentDifference(p.sumRaw, p.sumCez)));
  l.emplace_back();
  l.emplace_back();
  l.push_back("                 Průměr"_cp);
  l.push_back("                 " + P(6, overall));
  l.emplace_back();
  l.push_back("  Velká procentuelní maxima jsou obvykle"_cp);
  l.push_back("  z malých hodnot (pod 5 kW), kde i malý"_cp);
  l.push_back("  faktický rozdíl udělá velké procento."_cp);
  return l;
}

std::string NoCezDataText() {
  return "Nejsou načtena žádná data ČEZu (portál naměřených dat), nejde dělat statistika rozdílu od RAVO"_cp;
}

std::string UnderWeekText() {
  return "Nejsou načtena data ČEZu (portál naměřených dat) ani za jeden týden. Výsledek nemá žádnou vypovídací hodnotu."_cp;
}

std::string UnderMonthText() {
  return "Nejsou načtena data ČEZu (portál naměřených dat) ani za jeden měsíc. Výsledek statistiky nebude příliš validní"_cp;
}

std::optional<std::vector<std::string>> ComputeDifferenceStatistics() {
  // Read under the data's access, told after it: no message holds the data.
  std::vector<PndDayRecord> pnd;
  std::vector<RawDayRecord> raw;
  {
    StoreRead access;
    TableScope tables;
    pnd = ReadAllRecords<PndDayRecord>(*Store().PndTable, Store().PndPath);
    // The raw days are not read when there are no ČEZ days, because the command stops there.
    if (!pnd.empty()) raw = ReadAllRecords<RawDayRecord>(*Store().RawTable, Store().RawPath);
  }
  if (pnd.empty()) {
    ShowMessageBox(NoCezDataText(), "Chyba", kMbOk, kMiError);
    return std::nullopt;
  }
  DifferenceStatistics d;
  {
    // The wait window is sized to the raw days because CompareSources steps once per raw day. The
    // block closes the window before any message.
    const std::unique_ptr<TfrmWait> wait = TfrmWait::CreateWait("Načítám data..."_cp, static_cast<int>(raw.size()));
    d = CompareSources(raw, pnd, [&wait] { wait->Step(); });
  }
  // Fewer than 7 paired days end the command with an error. Fewer than 28 days still give the
  // memo, after a warning.
  if (d.count < 7) {
    ShowMessageBox(UnderWeekText(), "Chyba", kMbOk, kMiError);
    return std::nullopt;
  }
  if (d.count < 28) ShowMessageBox(UnderMonthText(), "Upozornění"_cp, kMbOk, kMiWarning);
  return DifferenceMemoLines(d);
}

}  // namespace kv
