// statistics: the plant's statistics (extremes, days without production,
// monthly averages and own-consumption shares) and the comparison of the
// portal's days with ČEZ's measured days.
//
// The computations take snapshots of the tables (records in key-0 order, that
// is by day or by year and month) and give back the lines the windows show;
// the windows add nothing but the widgets. ComputeStatistics and
// ComputeDifferenceStatistics are the two commands that read the tables; they
// read as any window does beside another window's command (StoreRead,
// recovery.h), and throw EStoreBusy when it keeps the data too long.
//
// Invariants:
// - A day's figures are rounded to whole kWh (ties to even) before any
//   comparison in the extremes.
// - Month lists hold one entry per calendar month with at least one whole
//   month of days (month m counts its days against m's length in 2023, so
//   February always against 28); a percentage is kept times 10.
// - The difference minimum starts above every possible value, so the
//   smallest difference of the days taken is the minimum whatever its size.
// - Texts are CP1250; number texts never depend on the locale.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/ravorec.h"

namespace kv {

// ---- Extremes ----
struct DayFigure {
  std::int32_t day = 0;
  std::int64_t kwh = 0;
};

struct Extremes {
  std::optional<DayFigure> maxProduction, minProduction;    // min: smallest non-zero
  std::optional<DayFigure> maxConsumption, minConsumption;  // min: smallest above 0
  std::vector<std::int32_t> zeroDays;                       // no production; newest first
};

// daily: the daily table in day order. Whole history: every day; the
// smallest values go to the earliest of equal days, the largest to the
// latest. last12: the last 365 stored days only.
Extremes ComputeExtremes(std::span<const DayRecord> daily, bool last12);
// LB1 (largest = true) or LB2: a "Výroba" and a "Spotřeba" line for each
// figure above 0.
std::vector<std::string> ExtremeLines(const Extremes& e, bool largest);
// LB7: the zero days as "dd.mm.yyyy", newest first.
std::vector<std::string> ZeroDayLines(const Extremes& e);

// ---- Monthly averages ----
struct MonthFigure {
  int month = 0;  // 1..12
  std::int64_t value = 0;
};

struct MonthSums {
  double production = 0, overflow = 0, own = 0, consumption = 0;
  int days = 0;
};

struct MonthAverages {
  std::array<MonthSums, 13> months{};  // 1..12 used
  // Daily averages of production, own consumption, overflow, consumption;
  // -1 without days.
  std::array<std::int64_t, 4> daily{-1, -1, -1, -1};
  std::vector<MonthFigure> production;    // LB3, kWh
  std::vector<MonthFigure> overflow;      // LB4, kWh
  std::vector<MonthFigure> own;           // LB5, kWh
  std::vector<MonthFigure> ownOfProduction;   // LB6, per mille
  std::vector<MonthFigure> ownOfConsumption;  // LB9, per mille
};

// Whole history: the monthly records, each month counted with all its days
// except the newest month, counted up to the newest stored day (the last of
// `daily`). last12: the daily records from one year before `today` on.
MonthAverages ComputeMonthAverages(std::span<const DayRecord> monthly, std::span<const DayRecord> daily, bool last12,
                                   std::int32_t today);
// LB8: "Výroba", "Spotřeba FVE", "Přetoky", "Spotřeba" with their daily averages.
std::vector<std::string> DailyAverageLines(const MonthAverages& a);
// A month list from the largest value down (equal values in calendar order):
// the month's name, then the value
// as kWh or, for a percentage, the value / 10 with one decimal and " %".
std::vector<std::string> FillMonthList(std::vector<MonthFigure> list, bool percent);

// ---- The statistics window's lists ----
struct StatisticsSnapshot {
  std::vector<DayRecord> daily;    // by day
  std::vector<DayRecord> monthly;  // by year and month
};
// Reads both tables (opened for the call when closed).
StatisticsSnapshot ReadStatisticsSnapshot();

struct StatisticsLists {
  std::array<std::vector<std::string>, 9> lb;  // lb[0] is LB1 ... lb[8] LB9
};
StatisticsLists BuildStatistics(const StatisticsSnapshot& s, bool last12, std::int32_t today);
// The command: reads the tables and builds the lists for today.
StatisticsLists ComputeStatistics(bool last12);

// ---- Differences between the portal and ČEZ ----
// (|b / a - 1| + |a / b - 1|) / 2 * 100; a and b above 0.
double PercentDifference(double a, double b);

struct DifferenceRange {
  double min = std::numeric_limits<double>::infinity();
  double max = 0;
  double sumRaw = 0, sumCez = 0;
  int added = 0;
};
// Adds one day's pair to the sums and widens the range by its difference.
void AddDifference(DifferenceRange& r, double raw, double cez);

struct DifferenceStatistics {
  int count = 0;  // days taken
  DifferenceRange overflow;  // portal Pretoky against ČEZ Pretoky
  DifferenceRange purchase;  // portal Koupit against ČEZ Koupit
};
// Days of both sources whose four values all lie above 1.0 kWh. `step` runs
// once per portal day.
DifferenceStatistics CompareSources(std::span<const RawDayRecord> raw, std::span<const PndDayRecord> pnd,
                                    const std::function<void()>& step = {});

// x in the picture "###.#" (more integer places when x needs them), trimmed,
// "%" appended, centred in `width`.
std::string FormatPercentCell(int width, double value);
// The memo's lines.
std::vector<std::string> DifferenceMemoLines(const DifferenceStatistics& d);

// The messages of the command.
std::string NoCezDataText();
std::string UnderWeekText();
std::string UnderMonthText();

// The command: reads the portal's and ČEZ's days under a wait window, tells
// the user when there is too little to compare, and gives the memo's lines,
// or nothing when a message ended it.
std::optional<std::vector<std::string>> ComputeDifferenceStatistics();

}  // namespace kv
