// The plant's statistics and the portal/ČEZ differences on small hand-made
// tables, with figures worked out by hand.
#include "app/statistics.h"

#include <gtest/gtest.h>

#include <cmath>

#include "app/datastore.h"
#include "foundation/DateFunc.h"
#include "foundation/cp1250.h"
#include "support/storefixture.h"

namespace kv {
namespace {

using testsupport::Day;
using testsupport::PndDay;

// Only the date, production and consumption are set; the other fields keep their defaults.
DayRecord DayOf(std::int32_t day, double production, double consumption) {
  DayRecord r;
  r.Datum = day;
  r.VyrobaCelk = production;
  r.Spotreba = consumption;
  return r;
}

// A row of the monthly table, keyed by year and month instead of a day.
DayRecord Monthly(int year, int month, double production, double overflow, double own, double consumption) {
  DayRecord r;
  r.SetRokMesic(static_cast<std::uint16_t>(year), static_cast<std::uint16_t>(month));
  r.VyrobaCelk = production;
  r.Pretoky = overflow;
  r.OdberFVE = own;
  r.Spotreba = consumption;
  return r;
}

TEST(StatisticsExtremes, WholeHistoryRoundsBeforeComparing) {
  // Rounding decides which days count: production 0.4 and 0.5 make zero days, and consumption 0.4
  // drops out. Among the rest the stored values are compared, so 30.2 on 4 May wins over 30.0
  // although both show 30.
  const std::vector<DayRecord> days{
      DayOf(Day(1, 5, 2024), 0.4, 10.2), DayOf(Day(2, 5, 2024), 0.5, 0.4),  // 0.5 rounds to 0
      DayOf(Day(3, 5, 2024), 2.5, 25.6), DayOf(Day(4, 5, 2024), 30.2, 3.5),
      DayOf(Day(5, 5, 2024), 30.0, 26.0), DayOf(Day(6, 5, 2024), 1.6, 7),
  };
  const Extremes e = ComputeExtremes(days, false);
  // Zero days are listed newest first.
  EXPECT_EQ(ZeroDayLines(e), (std::vector<std::string>{"02.05.2024", "01.05.2024"}));
  EXPECT_EQ(ExtremeLines(e, true), (std::vector<std::string>{"Výroba    30 kWh   04.05.2024"_cp,
                                                             "Spotřeba  26 kWh   05.05.2024"_cp}));
  // 1.6 lies below 2.5 although both show 2 kWh.
  EXPECT_EQ(ExtremeLines(e, false), (std::vector<std::string>{"Výroba     2 kWh   06.05.2024"_cp,
                                                              "Spotřeba   4 kWh   04.05.2024"_cp}));
}

TEST(StatisticsExtremes, NothingToShowWithoutProductionOrData) {
  // With no days there are no lines. Below, every production and consumption rounds to 0, so only
  // zero days are left to show, in either range.
  EXPECT_TRUE(ExtremeLines(ComputeExtremes({}, false), true).empty());
  const std::vector<DayRecord> dark{DayOf(Day(1, 12, 2024), 0.2, 0), DayOf(Day(2, 12, 2024), 0, 0.3)};
  for (bool last12 : {false, true}) {
    const Extremes e = ComputeExtremes(dark, last12);
    EXPECT_TRUE(ExtremeLines(e, true).empty()) << last12;
    EXPECT_TRUE(ExtremeLines(e, false).empty()) << last12;
    EXPECT_EQ(ZeroDayLines(e), (std::vector<std::string>{"02.12.2024", "01.12.2024"})) << last12;
  }
}

TEST(StatisticsExtremes, LastTwelveMonthsTakeTheLast365StoredDays) {
  const std::int32_t first = Day(1, 1, 2023);
  std::vector<DayRecord> days;
  // 400 days from 1.1.2023, so the last 365 are indexes 35 to 399. Indexes 0 and 10 fall outside
  // them, 36 to 39 inside.
  for (int i = 0; i < 400; ++i) days.push_back(DayOf(first + i, 10, 5));
  days[0].VyrobaCelk = 100;  // outside the last 365 days
  days[10].VyrobaCelk = 0;   // outside too
  days[50].VyrobaCelk = 0.3;
  days[100].VyrobaCelk = 50;
  days[200].VyrobaCelk = 50;  // equal: the later day stays
  days[300].VyrobaCelk = 1.2;
  days[36].Spotreba = 0.2;  // rounds to 0: not a consumption
  days[37].Spotreba = 1;
  days[38].Spotreba = 9;
  days[39].Spotreba = 9;

  const Extremes e = ComputeExtremes(days, true);
  ASSERT_TRUE(e.maxProduction && e.minProduction && e.maxConsumption && e.minConsumption);
  EXPECT_EQ(e.maxProduction->day, first + 200);
  EXPECT_EQ(e.maxProduction->kwh, 50);
  EXPECT_EQ(e.minProduction->day, first + 300);
  EXPECT_EQ(e.minProduction->kwh, 1);
  EXPECT_EQ(e.zeroDays, std::vector<std::int32_t>{first + 50});
  EXPECT_EQ(e.maxConsumption->day, first + 39);
  // Consumption 9 on indexes 38 and 39 ties, and the later day is kept. The 0.2 on index 36 is
  // skipped, leaving 1 on index 37 as the minimum.
  EXPECT_EQ(e.minConsumption->day, first + 37);

  const Extremes all = ComputeExtremes(days, false);
  // Over all 400 days the 100 on index 0 is the maximum, and index 10 joins the zero days, newest
  // first.
  EXPECT_EQ(all.maxProduction->day, first);
  EXPECT_EQ(all.zeroDays, (std::vector<std::int32_t>{first + 50, first + 10}));
}

TEST(StatisticsAverages, WholeHistoryCountsTheNewestMonthUpToItsLastDay) {
  const std::vector<DayRecord> monthly{
      Monthly(2023, 3, 300, 150, 150, 600),
      Monthly(2024, 3, 500, 250, 250, 400),
      Monthly(2024, 4, 100, 100, 0, 20),  // ten days of April only
  };
  const std::vector<DayRecord> daily{DayOf(Day(10, 4, 2024), 10, 2)};
  const MonthAverages a = ComputeMonthAverages(monthly, daily, false, Day(1, 1, 2030));
  // Months are indexed by number. March has 31 days in each of two years, 62 in all. April is
  // counted to 10 April, the last stored day.
  EXPECT_EQ(a.months[3].days, 62);
  EXPECT_EQ(a.months[4].days, 10);
  // March in two years: 300 and 500 give 400; April has no whole month.
  EXPECT_EQ(FillMonthList(a.production, false), std::vector<std::string>{"Březen      400 kWh"_cp});
  EXPECT_EQ(FillMonthList(a.overflow, false), std::vector<std::string>{"Březen      200 kWh"_cp});
  EXPECT_EQ(FillMonthList(a.own, false), std::vector<std::string>{"Březen      200 kWh"_cp});
  EXPECT_EQ(FillMonthList(a.ownOfProduction, true), std::vector<std::string>{"Březen      50.0 %"_cp});
  EXPECT_EQ(FillMonthList(a.ownOfConsumption, true), std::vector<std::string>{"Březen      40.0 %"_cp});
  // 72 days: 900 / 72 = 12.5 (to even: 12), 400 / 72, 500 / 72, 1020 / 72.
  EXPECT_EQ(DailyAverageLines(a), (std::vector<std::string>{"Výroba        12 kWh"_cp, "Spotřeba FVE   6 kWh"_cp,
                                                            "Přetoky        7 kWh"_cp, "Spotřeba      14 kWh"_cp}));
}

TEST(StatisticsAverages, FebruaryCountsAgainst28Days) {
  const std::vector<DayRecord> monthly{Monthly(2024, 2, 58, 0, 0, 0)};
  const std::vector<DayRecord> daily{DayOf(Day(29, 2, 2024), 1, 1)};
  // The newest month ends on 29 February, its last stored day, yet it is listed as a whole month.
  const MonthAverages a = ComputeMonthAverages(monthly, daily, false, 0);
  EXPECT_EQ(FillMonthList(a.production, false), std::vector<std::string>{"Únor         58 kWh"_cp});
  // No production: no share; no consumption: no share.
  EXPECT_TRUE(a.ownOfConsumption.empty());
  // 58 over 28 days rounds to 2.
  EXPECT_EQ(a.daily[0], 2);
}

TEST(StatisticsAverages, WithoutDaysTheDailyAveragesAreMinusOne) {
  // With no days at all there is no divisor. The daily averages show -1 and no month is listed.
  const MonthAverages a = ComputeMonthAverages({}, {}, false, 0);
  EXPECT_EQ(DailyAverageLines(a)[0], "Výroba        -1 kWh"_cp);
  EXPECT_TRUE(a.production.empty());
}

TEST(StatisticsAverages, LastTwelveMonthsStartOneYearBeforeToday) {
  std::vector<DayRecord> daily;
  for (std::int32_t d = Day(10, 6, 2023); d <= Day(15, 6, 2024); ++d) {
    DayRecord r = DayOf(d, d < Day(15, 6, 2023) ? 1000 : 10, 4);
    r.OdberFVE = 2;
    daily.push_back(r);
  }
  // The monthly table is not read for this range.
  const std::vector<DayRecord> monthly{Monthly(2023, 6, 1e6, 0, 0, 0)};
  const MonthAverages a = ComputeMonthAverages(monthly, daily, true, Day(15, 6, 2024));
  // June spans 15 to 30 June 2023 (16 days) and 1 to 15 June 2024 (15 days). February 2024 gives
  // 29.
  EXPECT_EQ(a.months[6].days, 16 + 15);
  EXPECT_EQ(a.months[2].days, 29);
  const auto lines = FillMonthList(a.production, false);
  ASSERT_EQ(lines.size(), 12u);
  EXPECT_EQ(lines[0], "Leden       310 kWh");  // 31-day months first, January leads the tie
  // February's 29 days at 10 kWh give 290, the smallest figure, so it comes last.
  EXPECT_EQ(lines[11], "Únor        290 kWh"_cp);
  EXPECT_EQ(a.daily[0], 10);
  EXPECT_EQ(FillMonthList(a.ownOfProduction, true)[0], "Leden       20.0 %");
  EXPECT_EQ(FillMonthList(a.ownOfConsumption, true)[0], "Leden       50.0 %");
}

TEST(StatisticsAverages, MonthListsRunFromTheLargestDown) {
  const std::vector<MonthFigure> kwh{{1, 100}, {2, 300}, {12, 200}};
  EXPECT_EQ(FillMonthList(kwh, false), (std::vector<std::string>{"Únor        300 kWh"_cp, "Prosinec    200 kWh",
                                                                 "Leden       100 kWh"}));
  // Share figures are in tenths of a percent: 1000 shows as 100.0 %, 333 as 33.3 %, 5 as 0.5 %.
  const std::vector<MonthFigure> permille{{5, 5}, {7, 1000}, {8, 333}};
  EXPECT_EQ(FillMonthList(permille, true), (std::vector<std::string>{"Červenec   100.0 %"_cp, "Srpen       33.3 %",
                                                                     "Květen       0.5 %"_cp}));
}

TEST(StatisticsBuild, ListsGoToTheirBoxes) {
  StatisticsSnapshot s;
  s.daily = {DayOf(Day(30, 6, 2024), 0, 5), DayOf(Day(1, 7, 2024), 20, 6)};
  s.monthly = {Monthly(2024, 6, 0, 0, 0, 5), Monthly(2024, 7, 20, 10, 10, 6)};
  // lb[0] holds the maxima, lb[6] the zero days and lb[7] the four daily averages.
  const StatisticsLists l = BuildStatistics(s, false, Day(2, 7, 2024));
  EXPECT_EQ(l.lb[0].size(), 2u);
  EXPECT_EQ(l.lb[6], std::vector<std::string>{"30.06.2024"});
  EXPECT_EQ(l.lb[7].size(), 4u);
  EXPECT_EQ(l.lb[2], std::vector<std::string>{"Červen        0 kWh"_cp});  // July has one day
  EXPECT_TRUE(l.lb[5].empty());                                        // June produced nothing
  // June's own use of 0 against consumption 5 gives 0.0 %.
  EXPECT_EQ(l.lb[8], std::vector<std::string>{"Červen       0.0 %"_cp});
}

// ---- Differences ----
TEST(Differences, PercentDifferenceIsSymmetric) {
  // The difference is taken against each value and the two are averaged: 100 against 110 gives
  // (10/100 + 10/110) / 2 = 9.55 %. 4 against 5 gives (1/4 + 1/5) / 2 = 22.5 %.
  EXPECT_NEAR(PercentDifference(100, 110), (0.1 + 10.0 / 110) / 2 * 100, 1e-12);
  EXPECT_DOUBLE_EQ(PercentDifference(110, 100), PercentDifference(100, 110));
  EXPECT_EQ(PercentDifference(7.5, 7.5), 0);
  EXPECT_DOUBLE_EQ(PercentDifference(4, 5), 22.5);
}

TEST(Differences, TheMinimumOfLargeDifferencesIsTheSmallestOfThem) {
  DifferenceRange r;
  // 2 against 8 gives (6/2 + 6/8) / 2 = 187.5 %; 2 against 6 gives (2 + 2/3) / 2 = 133.3 %.
  AddDifference(r, 2, 8);  // 187.5 %
  AddDifference(r, 2, 6);  // 133.3 %
  AddDifference(r, 8, 2);  // 187.5 %
  EXPECT_NEAR(r.min, (2.0 + 2.0 / 3) / 2 * 100, 1e-9);
  EXPECT_DOUBLE_EQ(r.max, 187.5);
  // The first argument adds to sumRaw (2 + 2 + 8) and the second to sumCez (8 + 6 + 2).
  EXPECT_EQ(r.sumRaw, 12);
  EXPECT_EQ(r.sumCez, 16);
}

RawDayRecord Raw(std::int32_t day, double over, double buy) {
  RawDayRecord r;
  r.Datum = day;
  r.Pretoky = over;
  r.Koupit = buy;
  return r;
}

TEST(Differences, OnlyMatchingDaysWithAllFourValuesAbove1kWhCount) {
  const std::int32_t d = Day(1, 4, 2024);
  // d + 1, d + 2, d + 5 and d + 6 each have one of the four values at or
  // below 1 kWh; d + 3 has no ČEZ day.
  const std::vector<RawDayRecord> raw{Raw(d, 10, 4),     Raw(d + 1, 1.0, 4), Raw(d + 2, 10, 4),
                                      Raw(d + 3, 10, 4), Raw(d + 4, 20, 5),  Raw(d + 5, 10, 1.0),
                                      Raw(d + 6, 10, 4)};
  const std::vector<PndDayRecord> pnd{PndDay(d, 10, 5),     PndDay(d + 1, 10, 5), PndDay(d + 2, 10, 0.9), PndDay(d + 4, 25, 5),
                                      PndDay(d + 5, 10, 5), PndDay(d + 6, 1.0, 5)};
  int steps = 0;
  // The callback runs once for each portal day, 7 here, whether the day is used or not.
  const DifferenceStatistics s = CompareSources(raw, pnd, [&steps] { ++steps; });
  EXPECT_EQ(steps, 7);
  EXPECT_EQ(s.count, 2);  // d and d + 4
  EXPECT_EQ(s.overflow.sumRaw, 30);
  EXPECT_EQ(s.overflow.sumCez, 35);
  EXPECT_EQ(s.purchase.sumRaw, 9);
  EXPECT_EQ(s.purchase.sumCez, 10);
  // On d purchase 4 against 5 gives 22.5 % and overflow 0. On d + 4 overflow 20 against 25 gives
  // 22.5 % and purchase 0. So each minimum is 0 and each maximum 22.5.
  EXPECT_EQ(s.overflow.min, 0);
  EXPECT_DOUBLE_EQ(s.overflow.max, 22.5);
  EXPECT_EQ(s.purchase.min, 0);
  EXPECT_DOUBLE_EQ(s.purchase.max, 22.5);
}

std::vector<RawDayRecord> RawWeek(std::int32_t d) {
  // Day d differs in purchase (4 against 5) and d + 1 in overflow (20 against 25); the other five
  // days agree.
  std::vector<RawDayRecord> raw{Raw(d, 10, 4), Raw(d + 1, 20, 5)};
  for (int i = 2; i < 7; ++i) raw.push_back(Raw(d + i, 10, 5));
  return raw;
}
std::vector<PndDayRecord> PndWeek(std::int32_t d) {
  std::vector<PndDayRecord> pnd{PndDay(d, 10, 5), PndDay(d + 1, 25, 5)};
  for (int i = 2; i < 7; ++i) pnd.push_back(PndDay(d + i, 10, 5));
  return pnd;
}

TEST(Differences, MemoOfAWeek) {
  const std::int32_t d = Day(1, 4, 2024);
  // The averages come from the sums, not from the daily percents: overflow (5/80 + 5/85) / 2 = 6.1
  // %, purchase (1/34 + 1/35) / 2 = 2.9 %, together (6/114 + 6/120) / 2 = 5.1 %.
  const auto lines = DifferenceMemoLines(CompareSources(RawWeek(d), PndWeek(d)));
  // Sums: overflow 80 / 85, purchase 34 / 35, together 114 / 120.
  const std::vector<std::string> expected{
      "   Statistika ochylek měření RAVO a ČEZu"_cp,
      "          zpracováno 7 záznamů          "_cp,
      "",
      "        Přetoky            Spotřeba"_cp,
      "      Min     Max        Min      Max",
      "     0.0%    22.5%      0.0%     22.5%",
      "",
      "",
      "        Průměr               Průměr"_cp,
      "         6.1%                 2.9% ",
      "",
      "",
      "                 Průměr"_cp,
      "                  5.1% ",
      "",
      "  Velká procentuelní maxima jsou obvykle"_cp,
      "  z malých hodnot (pod 5 kW), kde i malý"_cp,
      "  faktický rozdíl udělá velké procento."_cp,
  };
  EXPECT_EQ(lines, expected);
}

TEST(Differences, EqualSourcesGiveZeroEverywhere) {
  const std::int32_t d = Day(1, 4, 2024);
  std::vector<RawDayRecord> raw;
  std::vector<PndDayRecord> pnd;
  for (int i = 0; i < 30; ++i) {
    raw.push_back(Raw(d + i, 3 + i, 2 + i));
    pnd.push_back(PndDay(d + i, 3 + i, 2 + i));
  }
  const auto lines = DifferenceMemoLines(CompareSources(raw, pnd));
  // A two-digit count takes the line's fixed width one character further left.
  EXPECT_EQ(lines[1], "         zpracováno 30 záznamů          "_cp);
  EXPECT_EQ(lines[5], "     0.0%    0.0%       0.0%     0.0% ");
  EXPECT_EQ(lines[9], "         0.0%                 0.0% ");
  EXPECT_EQ(lines[13], "                  0.0% ");
}

TEST(Differences, PercentCells) {
  // The first argument is the cell width. "0.0%" gets one trailing space in width 5 and a space on
  // each side in width 6.
  EXPECT_EQ(FormatPercentCell(5, 0), "0.0% ");
  EXPECT_EQ(FormatPercentCell(6, 133.333), "133.3%");
  EXPECT_EQ(FormatPercentCell(5, 187.5), "187.5%");  // wider than the cell: unchanged
  EXPECT_EQ(FormatPercentCell(6, 0.04), " 0.0% ");
  // A day of 1.2 against 30 kWh differs by more than 1000 %: the figure shows whole.
  EXPECT_EQ(FormatPercentCell(5, PercentDifference(1.2, 30)), "1248.0%");
  // 999.96 rounds up to 1000.0, which is wider than the cell and shows unchanged.
  EXPECT_EQ(FormatPercentCell(6, 999.96), "1000.0%");
}

// ---- The command on a store ----
class DifferencesStore : public testsupport::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    InitDataStore();
  }
  static void PutDays(const std::vector<RawDayRecord>& raw, const std::vector<PndDayRecord>& pnd) {
    // One scope keeps both tables open for all inserts. Insert returning 0 is the success every
    // record must reach.
    TableScope tables;
    for (const auto& r : raw) {
      const auto b = r.Encode();
      Store().RawTable->SetRecord(b.data());
      ASSERT_EQ(Store().RawTable->Insert(), 0);
    }
    for (const auto& p : pnd) {
      const auto b = p.Encode();
      Store().PndTable->SetRecord(b.data());
      ASSERT_EQ(Store().PndTable->Insert(), 0);
    }
  }
  // n matching days; the portal has one day more that ČEZ lacks.
  static void PutMatching(int n) {
    const std::int32_t d = Day(1, 1, 2024);
    std::vector<RawDayRecord> raw;
    std::vector<PndDayRecord> pnd;
    for (int i = 0; i < n; ++i) {
      raw.push_back(Raw(d + i, 10, 5));
      // The portal's overflow of 10 against ČEZ's 11 differs on every day, while purchase agrees.
      pnd.push_back(PndDay(d + i, 11, 5));
    }
    // The extra portal day has no ČEZ pair, so it is read but never compared.
    raw.push_back(Raw(d + n, 10, 5));
    PutDays(raw, pnd);
  }
};

TEST_F(DifferencesStore, NoCezDataEndsWithAnError) {
  PutDays({Raw(Day(1, 1, 2024), 10, 5)}, {});
  EXPECT_FALSE(ComputeDifferenceStatistics());
  ASSERT_EQ(ui.Messages.size(), 1u);
  EXPECT_EQ(ui.Messages[0].text, NoCezDataText());
  EXPECT_EQ(ui.Messages[0].caption, "Chyba");
  EXPECT_EQ(ui.Messages[0].icon, MsgIcon::Error);
  // Both tables are closed again after the refusal.
  EXPECT_FALSE(Store().RawTable || Store().PndTable);
}

TEST_F(DifferencesStore, SixDaysAreNotAWeek) {
  PutMatching(6);
  EXPECT_FALSE(ComputeDifferenceStatistics());
  ASSERT_EQ(ui.Messages.size(), 1u);
  // Six matching days are refused with an error and no result.
  EXPECT_EQ(ui.Messages[0].text, UnderWeekText());
  EXPECT_EQ(ui.Messages[0].caption, "Chyba");
  EXPECT_EQ(ui.Messages[0].icon, MsgIcon::Error);
}

TEST_F(DifferencesStore, SevenDaysAreAWeekButNotAMonth) {
  PutMatching(7);
  const auto lines = ComputeDifferenceStatistics();
  ASSERT_TRUE(lines);
  ASSERT_EQ(ui.Messages.size(), 1u);
  // Seven days give a result, yet still draw the under-a-month message.
  EXPECT_EQ(ui.Messages[0].text, UnderMonthText());
}

TEST_F(DifferencesStore, TwentyDaysWarnAndStillGiveTheResult) {
  PutMatching(20);
  const auto lines = ComputeDifferenceStatistics();
  ASSERT_TRUE(lines);
  ASSERT_EQ(ui.Messages.size(), 1u);
  EXPECT_EQ(ui.Messages[0].text, UnderMonthText());
  EXPECT_EQ(ui.Messages[0].caption, "Upozornění"_cp);
  EXPECT_EQ(ui.Messages[0].icon, MsgIcon::Warning);
  EXPECT_EQ((*lines)[1], "         zpracováno 20 záznamů          "_cp);
  // 10 against 11: (0.1 + 1/11) / 2 = 9.5 %.
  EXPECT_EQ((*lines)[5], "     9.5%    9.5%       0.0%     0.0% ");
  // One wait window over the 21 portal days.
  ASSERT_FALSE(ui.WaitShows.empty());
  // The bar runs over the 21 portal days: 20 matched plus the one ČEZ lacks.
  EXPECT_EQ(ui.WaitShows.back().state.pbMax, 21);
  EXPECT_EQ(ui.WaitShows.back().state.info, "Načítám data..."_cp);
  // No wait view is left open once the result is back.
  EXPECT_EQ(ui.WaitViewsAlive, 0);
  EXPECT_FALSE(Store().RawTable || Store().PndTable);
}

TEST_F(DifferencesStore, AMonthNeedsNoWarning) {
  PutMatching(28);
  ASSERT_TRUE(ComputeDifferenceStatistics());
  // 28 matching days draw no message at all.
  EXPECT_TRUE(ui.Messages.empty());
}

TEST_F(DifferencesStore, StatisticsReadBothTables) {
  TableScope tables;
  for (const DayRecord& r : {DayOf(Day(1, 7, 2024), 0, 3), DayOf(Day(2, 7, 2024), 12, 4)}) {
    const auto b = r.Encode();
    Store().DailyTable->SetRecord(b.data());
    ASSERT_EQ(Store().DailyTable->Insert(), 0);
  }
  // The statistics take today from the UI.
  ui.TodaySerial = Day(3, 7, 2024);
  const StatisticsLists l = ComputeStatistics(false);
  // Whole history: 1 July's production 0 makes it a zero day, and the maxima fall on 2 July.
  EXPECT_EQ(l.lb[0], (std::vector<std::string>{"Výroba    12 kWh   02.07.2024"_cp, "Spotřeba   4 kWh   02.07.2024"_cp}));
  EXPECT_EQ(l.lb[6], std::vector<std::string>{"01.07.2024"});
  // For the last year lb[1] holds the minima. Production 0 on 1 July leaves 12, while consumption
  // 3 on 1 July is the smallest.
  EXPECT_EQ(ComputeStatistics(true).lb[1],
            (std::vector<std::string>{"Výroba    12 kWh   02.07.2024"_cp, "Spotřeba   3 kWh   01.07.2024"_cp}));
}

}  // namespace
}  // namespace kv
