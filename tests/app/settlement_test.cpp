// Daily settlement and the virtual battery, checked against figures worked out by hand.
#include "app/settlement.h"

#include <gtest/gtest.h>

#include <chrono>

namespace kv {
namespace {

// Serial day from the standard calendar, independent of the code under test.
std::int32_t Day(int y, unsigned m, unsigned d) {
  using namespace std::chrono;
  return (sys_days{year{y} / month{m} / day{d}} - sys_days{year{1600} / January / 1}).count();
}

DayRecord NewDay(std::int32_t datum, double pretoky, double koupit) {
  DayRecord d;
  d.Datum = datum;
  d.Pretoky = pretoky;
  d.Koupit = koupit;
  d.OdberFVE = 1;
  d.Spotreba = koupit + 1;
  d.VyrobaCelk = pretoky + 1;
  return d;
}

// What the storing side does around SettleDay: the period decision (period
// Ids handed out 1, 2, ...), the settlement and the carry into the buffer.
struct Chain {
  DayRecord prev;
  std::uint16_t nextId = 1;

  DayRecord Step(DayRecord d, std::int32_t sale, std::int32_t distr, std::int32_t energy, bool lastDay) {
    std::uint16_t id = 0;
    switch (DecideVbPeriod(d, prev, sale)) {
      case VbPeriodAction::vbOpen:
      case VbPeriodAction::vbEnter: id = nextId++; break;
      case VbPeriodAction::vbKeep: id = prev.RezimVB; break;
      case VbPeriodAction::vbNone:
      case VbPeriodAction::vbClose: id = 0; break;
    }
    SettleDay(d, prev, sale, distr, energy, lastDay, id);
    prev = d;
    return d;
  }
};

TEST(SettleDay, SaleDaySellsOverflowAndBuysPurchase) {
  DayRecord prev;
  DayRecord d = NewDay(Day(2025, 6, 10), 10, 4);
  SettleDay(d, prev, 2000, 1500, 3000, false, 0);
  EXPECT_DOUBLE_EQ(d.ProdejKc, 20);
  EXPECT_DOUBLE_EQ(d.NakupKc, 12);
  EXPECT_DOUBLE_EQ(d.DistrKc, 6);
  EXPECT_DOUBLE_EQ(d.UhradaKc, 18);
  EXPECT_EQ(d.UhradaVB, 0);
  EXPECT_EQ(d.RezimVB, 0);
  EXPECT_EQ(d.SazSilEl, 3000);
  EXPECT_EQ(d.SazDistr, 1500);
  EXPECT_EQ(d.NovyStavVB + d.RocniVBp + d.RocniVBs + d.RocniVBc + d.CerpaniVB + d.PridanoVB + d.NakupPlny, 0);
}

TEST(DecideVbPeriod, EveryOutcome) {
  struct Case {
    const char* what;
    std::int32_t prevDatum;
    std::uint16_t prevRezim;
    std::int32_t sale;
    VbPeriodAction expected;
  };
  const std::int32_t d = Day(2025, 3, 1);
  const Case cases[] = {
      {"first day, sale", 0, 0, 2000, VbPeriodAction::vbNone},
      {"first day, free sale", 0, 0, 0, VbPeriodAction::vbNone},
      {"first day, yearly battery", 0, 0, -12, VbPeriodAction::vbOpen},
      {"first day, continuous battery", 0, 0, -13, VbPeriodAction::vbOpen},
      {"sale to battery", d, 0, -1, VbPeriodAction::vbEnter},
      {"battery to sale", d, 4, 1800, VbPeriodAction::vbClose},
      {"battery to zero price sale", d, 4, 0, VbPeriodAction::vbClose},
      {"battery to battery", d, 4, -13, VbPeriodAction::vbKeep},
      {"zeroing month changes 3 -> 12", d, 4, -12, VbPeriodAction::vbKeep},
      {"sale to sale", d, 0, 1500, VbPeriodAction::vbKeep},
      {"period Id above 32767 is still a battery", d, 40000, 100, VbPeriodAction::vbClose},
  };
  for (const auto& c : cases) {
    DayRecord prev;
    prev.Datum = c.prevDatum;
    prev.RezimVB = c.prevRezim;
    EXPECT_EQ(DecideVbPeriod(NewDay(d + 1, 1, 1), prev, c.sale), c.expected) << c.what;
  }
}

// A zeroing-month change between two battery modes keeps the accumulations.
TEST(SettleDay, ZeroingMonthChangeCarriesTheBatteryOn) {
  Chain ch;
  ch.Step(NewDay(Day(2025, 3, 30), 10, 2), -3, 1000, 2000, false);
  const DayRecord d = ch.Step(NewDay(Day(2025, 3, 31), 0, 1), -12, 1000, 2000, true);
  EXPECT_EQ(d.RezimVB, 1);
  EXPECT_DOUBLE_EQ(d.NovyStavVB, 7);  // March is no longer the zeroing month
  EXPECT_DOUBLE_EQ(d.RocniVBp, 10);
  EXPECT_DOUBLE_EQ(d.RocniVBs, 3);
  EXPECT_DOUBLE_EQ(d.UhradaVB, 3);
}

// Yearly battery zeroed after December; energy 3000, distribution 1500 per MWh.
TEST(SettleDay, YearlyBatteryAcrossItsZeroingMonth) {
  Chain ch;
  struct Expect {
    double pridano, cerpani, stav, plny, nakupKc, distrKc, uhradaVB, p, s, c;
  };
  struct Row {
    DayRecord day;
    bool lastDay;
    Expect e;
  };
  const Row rows[] = {
      // opens the period; battery 6
      {NewDay(Day(2025, 12, 29), 10, 4), false, {6, 0, 6, 0, 0, 6, 6, 10, 4, 6}},
      // draws 8 from 6: 2 bought at full price; yearly 11 vs 13 -> 2 * 4.5 + 11 * 1.5
      {NewDay(Day(2025, 12, 30), 1, 9), false, {0, 8, 0, 2, 6, 13.5, 25.5, 11, 13, 25.5}},
      // last day of December: both models restart, the period payment does not
      {NewDay(Day(2025, 12, 31), 5, 2), true, {3, 0, 0, 0, 0, 3, 28.5, 0, 0, 0}},
      // the new year starts empty: all 4 kWh at full price
      {NewDay(Day(2026, 1, 1), 0, 4), false, {0, 4, 0, 4, 12, 6, 46.5, 0, 4, 18}},
      {NewDay(Day(2026, 1, 2), 8, 3), false, {5, 0, 5, 0, 0, 4.5, 51, 8, 7, 10.5}},
  };
  for (const auto& r : rows) {
    const DayRecord d = ch.Step(r.day, -12, 1500, 3000, r.lastDay);
    SCOPED_TRACE(d.Datum);
    EXPECT_EQ(d.RezimVB, 1);
    EXPECT_EQ(d.ProdejKc, 0);
    EXPECT_DOUBLE_EQ(d.PridanoVB, r.e.pridano);
    EXPECT_DOUBLE_EQ(d.CerpaniVB, r.e.cerpani);
    EXPECT_DOUBLE_EQ(d.NovyStavVB, r.e.stav);
    EXPECT_DOUBLE_EQ(d.NakupPlny, r.e.plny);
    EXPECT_DOUBLE_EQ(d.NakupKc, r.e.nakupKc);
    EXPECT_DOUBLE_EQ(d.DistrKc, r.e.distrKc);
    EXPECT_DOUBLE_EQ(d.UhradaKc, r.e.nakupKc + r.e.distrKc);
    EXPECT_DOUBLE_EQ(d.UhradaVB, r.e.uhradaVB);
    EXPECT_DOUBLE_EQ(d.RocniVBp, r.e.p);
    EXPECT_DOUBLE_EQ(d.RocniVBs, r.e.s);
    EXPECT_DOUBLE_EQ(d.RocniVBc, r.e.c);
  }
}

// Continuous battery (never zeroed); energy 2000, distribution 1000 per MWh.
// It runs over a year end, runs dry and then gives way to a sale mode.
TEST(SettleDay, ContinuousBatteryRunsDryAndCloses) {
  Chain ch;
  DayRecord d = ch.Step(NewDay(Day(2025, 12, 30), 6, 1), -13, 1000, 2000, false);
  EXPECT_DOUBLE_EQ(d.NovyStavVB, 5);

  d = ch.Step(NewDay(Day(2025, 12, 31), 0, 2), -13, 1000, 2000, true);
  EXPECT_DOUBLE_EQ(d.NovyStavVB, 3);  // a month end zeroes nothing
  EXPECT_DOUBLE_EQ(d.RocniVBp, 6);
  EXPECT_DOUBLE_EQ(d.RocniVBs, 3);
  EXPECT_DOUBLE_EQ(d.RocniVBc, 3);

  // 3 - 2.999995 leaves 5e-6: rounding noise, the battery counts as empty.
  d = ch.Step(NewDay(Day(2026, 1, 1), 1, 3.999995), -13, 1000, 2000, false);
  EXPECT_DOUBLE_EQ(d.CerpaniVB, 2.999995);
  EXPECT_EQ(d.NovyStavVB, 0);
  EXPECT_NEAR(d.NakupPlny, 5e-6, 1e-12);
  EXPECT_NEAR(d.NakupKc, 1e-5, 1e-12);
  EXPECT_NEAR(d.UhradaVB, 1 + 2 + 3.999995 + 1e-5, 1e-9);

  d = ch.Step(NewDay(Day(2026, 1, 2), 0, 4), -13, 1000, 2000, false);
  EXPECT_DOUBLE_EQ(d.NakupPlny, 4);
  EXPECT_DOUBLE_EQ(d.NakupKc, 8);
  EXPECT_EQ(d.NovyStavVB, 0);
  EXPECT_NEAR(d.RocniVBc, 3000 * 3.999995 / 1000 + 7, 1e-9);

  // Exactly empty: nothing bought at full price.
  d = ch.Step(NewDay(Day(2026, 1, 3), 3, 3), -13, 1000, 2000, false);
  EXPECT_EQ(d.PridanoVB, 0);
  EXPECT_EQ(d.CerpaniVB, 0);
  EXPECT_EQ(d.NakupPlny, 0);
  EXPECT_EQ(d.NovyStavVB, 0);

  // Sale mode from 4 January closes the period; no battery field survives.
  d = ch.Step(NewDay(Day(2026, 1, 4), 7, 2), 1500, 1000, 2000, false);
  EXPECT_EQ(d.RezimVB, 0);
  EXPECT_DOUBLE_EQ(d.ProdejKc, 10.5);
  EXPECT_DOUBLE_EQ(d.NakupKc, 4);
  EXPECT_DOUBLE_EQ(d.UhradaKc, 6);
  EXPECT_EQ(d.UhradaVB + d.NovyStavVB + d.RocniVBp + d.RocniVBs + d.RocniVBc + d.NakupPlny, 0);
}

// Entering a battery after sale days starts from an empty battery, even if
// the caller's buffer still holds an old state.
TEST(SettleDay, EnteringBatteryStartsEmpty) {
  DayRecord prev = NewDay(Day(2025, 5, 1), 1, 1);
  prev.NovyStavVB = 7;
  prev.RocniVBp = 9;
  prev.UhradaVB = 4;
  DayRecord d = NewDay(Day(2025, 5, 2), 0, 2);
  ASSERT_EQ(DecideVbPeriod(d, prev, -6), VbPeriodAction::vbEnter);
  SettleDay(d, prev, -6, 1000, 2000, false, 3);
  EXPECT_EQ(prev.NovyStavVB, 0);
  EXPECT_EQ(d.RezimVB, 3);
  EXPECT_DOUBLE_EQ(d.NakupPlny, 2);
  EXPECT_DOUBLE_EQ(d.RocniVBp, 0);
  EXPECT_DOUBLE_EQ(d.UhradaVB, d.UhradaKc);
}

// A sale day computed into a reused buffer carries no stale battery figures.
TEST(SettleDay, SaleDayClearsAReusedBuffer) {
  DayRecord prev;
  DayRecord d = NewDay(Day(2025, 5, 2), 3, 1);
  d.NovyStavVB = 5;
  d.RocniVBc = 8;
  d.NakupPlny = 1;
  SettleDay(d, prev, 1000, 1000, 1000, false, 0);
  EXPECT_EQ(d.NovyStavVB + d.RocniVBc + d.NakupPlny, 0);
}

// January switches from the battery to sale on the 3rd: sums run over all
// days, states come from the last (sale) day.
TEST(AddDayToMonth, MonthSwitchingFromBatteryToSale) {
  Chain ch;
  DayRecord month;
  month.SetRokMesic(2026, 1);
  const DayRecord days[] = {
      ch.Step(NewDay(Day(2026, 1, 1), 5, 1), -13, 1000, 2000, false),  // +4
      ch.Step(NewDay(Day(2026, 1, 2), 0, 6), -13, 1000, 2000, false),  // -6: 2 at full price
      ch.Step(NewDay(Day(2026, 1, 3), 2, 1), 1500, 1200, 2500, false),
  };
  ASSERT_EQ(days[1].RezimVB, 1);
  ASSERT_EQ(days[2].RezimVB, 0);
  for (const auto& d : days) AddDayToMonth(month, d);

  EXPECT_EQ(month.Rok(), 2026);
  EXPECT_EQ(month.Mesic(), 1);
  EXPECT_EQ(month.RezimVB, 0);
  EXPECT_EQ(month.SazSilEl, 2500);
  EXPECT_EQ(month.SazDistr, 1200);
  EXPECT_DOUBLE_EQ(month.Pretoky, 7);
  EXPECT_DOUBLE_EQ(month.Koupit, 8);
  EXPECT_DOUBLE_EQ(month.OdberFVE, 3);
  EXPECT_DOUBLE_EQ(month.Spotreba, 11);
  EXPECT_DOUBLE_EQ(month.VyrobaCelk, 10);
  EXPECT_DOUBLE_EQ(month.PridanoVB, 4);
  EXPECT_DOUBLE_EQ(month.CerpaniVB, 6);
  EXPECT_DOUBLE_EQ(month.NakupPlny, 2);
  EXPECT_DOUBLE_EQ(month.ProdejKc, 3);
  EXPECT_DOUBLE_EQ(month.NakupKc, 4 + 2.5);
  EXPECT_DOUBLE_EQ(month.DistrKc, 1 + 6 + 1.2);
  EXPECT_DOUBLE_EQ(month.UhradaKc, 4 + 2.5 + 1 + 6 + 1.2);
  EXPECT_EQ(month.NovyStavVB, 0);
  EXPECT_EQ(month.UhradaVB, 0);
  EXPECT_EQ(month.RocniVBp + month.RocniVBs + month.RocniVBc, 0);

  // Folding only the battery days leaves the battery's state in the month.
  DayRecord half;
  half.SetRokMesic(2026, 1);
  AddDayToMonth(half, days[0]);
  AddDayToMonth(half, days[1]);
  EXPECT_EQ(half.RezimVB, 1);
  EXPECT_DOUBLE_EQ(half.RocniVBp, 5);
  EXPECT_DOUBLE_EQ(half.RocniVBs, 7);
  EXPECT_DOUBLE_EQ(half.RocniVBc, 3000 * 2 / 1000.0 + 5);
  EXPECT_DOUBLE_EQ(half.UhradaVB, days[1].UhradaVB);
}

// A worked chain over a leap-year February: sale days, a battery zeroed after
// February (so after the 29th), a switch to the never-zeroed battery that runs
// dry and ends exactly empty, a sale mode that closes the period and a new
// battery that starts a second period from empty. Every figure below was
// worked out by hand; the month records are folded as the storing side does.
TEST(SettleDay, HandWorkedChainWithMonths) {
  struct Row {
    DayRecord day;
    std::int32_t sale, distr, energy;
    bool lastDay;
    VbPeriodAction action;
    std::uint16_t id;
    // prodej, nakupKc, distrKc, pridano, cerpani, stav, plny, uhradaVB, p, s, c
    double e[11];
  };
  const Row rows[] = {
      {NewDay(Day(2028, 2, 27), 5, 2), 1800, 1600, 2400, false, VbPeriodAction::vbNone, 0,
       {9, 4.8, 3.2, 0, 0, 0, 0, 0, 0, 0, 0}},
      // enters the battery: covered purchase 1.5 pays 1.6 per kWh
      {NewDay(Day(2028, 2, 28), 6, 1.5), -2, 1600, 2400, false, VbPeriodAction::vbEnter, 1,
       {0, 0, 2.4, 4.5, 0, 4.5, 0, 2.4, 6, 1.5, 2.4}},
      // 4.5 - 6.5 runs 2 short; then the zeroing month ends: both models restart
      {NewDay(Day(2028, 2, 29), 0.5, 7), -2, 1600, 2400, true, VbPeriodAction::vbKeep, 1,
       {0, 4.8, 11.2, 0, 6.5, 0, 2, 18.4, 0, 0, 0}},
      // continuous from March: the period goes on, sums restart from the zeroed day
      {NewDay(Day(2028, 3, 1), 3, 1), -13, 1600, 2400, false, VbPeriodAction::vbKeep, 1,
       {0, 0, 1.6, 2, 0, 2, 0, 20, 3, 1, 1.6}},
      // 2 - 2.25: 0.25 bought at full price; yearly 3 vs 3.25 -> 0.25 * 4 + 3 * 1.6
      {NewDay(Day(2028, 3, 2), 0, 2.25), -13, 1600, 2400, false, VbPeriodAction::vbKeep, 1,
       {0, 0.6, 3.6, 0, 2.25, 0, 0.25, 24.2, 3, 3.25, 5.8}},
      // a gap of days; purchase equals overflow, the battery stays exactly empty
      {NewDay(Day(2028, 3, 31), 4, 4), -13, 1600, 2400, true, VbPeriodAction::vbKeep, 1,
       {0, 0, 6.4, 0, 0, 0, 0, 30.6, 7, 7.25, 12.2}},
      {NewDay(Day(2028, 4, 1), 2.5, 1), 2000, 1400, 2600, false, VbPeriodAction::vbClose, 0,
       {5, 2.6, 1.4, 0, 0, 0, 0, 0, 0, 0, 0}},
      {NewDay(Day(2028, 4, 2), 1, 0.5), -12, 1400, 2600, false, VbPeriodAction::vbEnter, 2,
       {0, 0, 0.7, 0.5, 0, 0.5, 0, 0.7, 1, 0.5, 0.7}},
  };

  DayRecord prev;
  DayRecord feb, mar;
  feb.SetRokMesic(2028, 2);
  mar.SetRokMesic(2028, 3);
  for (const auto& r : rows) {
    DayRecord d = r.day;
    SCOPED_TRACE(d.Datum);
    ASSERT_EQ(DecideVbPeriod(d, prev, r.sale), r.action);
    SettleDay(d, prev, r.sale, r.distr, r.energy, r.lastDay, r.id);
    EXPECT_EQ(d.RezimVB, r.id);
    EXPECT_EQ(d.SazSilEl, r.energy);
    EXPECT_EQ(d.SazDistr, r.distr);
    EXPECT_DOUBLE_EQ(d.ProdejKc, r.e[0]);
    EXPECT_DOUBLE_EQ(d.NakupKc, r.e[1]);
    EXPECT_DOUBLE_EQ(d.DistrKc, r.e[2]);
    EXPECT_DOUBLE_EQ(d.UhradaKc, r.e[1] + r.e[2]);
    EXPECT_DOUBLE_EQ(d.PridanoVB, r.e[3]);
    EXPECT_DOUBLE_EQ(d.CerpaniVB, r.e[4]);
    EXPECT_DOUBLE_EQ(d.NovyStavVB, r.e[5]);
    EXPECT_DOUBLE_EQ(d.NakupPlny, r.e[6]);
    EXPECT_DOUBLE_EQ(d.UhradaVB, r.e[7]);
    EXPECT_DOUBLE_EQ(d.RocniVBp, r.e[8]);
    EXPECT_DOUBLE_EQ(d.RocniVBs, r.e[9]);
    EXPECT_DOUBLE_EQ(d.RocniVBc, r.e[10]);
    prev = d;
    if (d.Datum < Day(2028, 3, 1)) AddDayToMonth(feb, d);
    else if (d.Datum < Day(2028, 4, 1)) AddDayToMonth(mar, d);
  }

  struct MonthExpect {
    const DayRecord* m;
    std::uint16_t rezim;
    double pretoky, koupit, prodej, nakupKc, distrKc, uhradaKc, plny, cerpani, pridano, stav, uhradaVB, p, s, c;
  };
  const MonthExpect months[] = {
      {&feb, 1, 11.5, 10.5, 9, 9.6, 16.8, 26.4, 2, 6.5, 4.5, 0, 18.4, 0, 0, 0},
      {&mar, 1, 7, 7.25, 0, 0.6, 11.6, 12.2, 0.25, 2.25, 2, 0, 30.6, 7, 7.25, 12.2},
  };
  for (const auto& x : months) {
    const DayRecord& m = *x.m;
    SCOPED_TRACE(m.Mesic());
    EXPECT_EQ(m.Rok(), 2028);
    EXPECT_EQ(m.RezimVB, x.rezim);
    EXPECT_EQ(m.SazSilEl, 2400);
    EXPECT_EQ(m.SazDistr, 1600);
    EXPECT_DOUBLE_EQ(m.Pretoky, x.pretoky);
    EXPECT_DOUBLE_EQ(m.Koupit, x.koupit);
    EXPECT_DOUBLE_EQ(m.OdberFVE, 3);
    EXPECT_DOUBLE_EQ(m.Spotreba, x.koupit + 3);
    EXPECT_DOUBLE_EQ(m.VyrobaCelk, x.pretoky + 3);
    EXPECT_DOUBLE_EQ(m.ProdejKc, x.prodej);
    EXPECT_DOUBLE_EQ(m.NakupKc, x.nakupKc);
    EXPECT_DOUBLE_EQ(m.DistrKc, x.distrKc);
    EXPECT_DOUBLE_EQ(m.UhradaKc, x.uhradaKc);
    EXPECT_DOUBLE_EQ(m.NakupPlny, x.plny);
    EXPECT_DOUBLE_EQ(m.CerpaniVB, x.cerpani);
    EXPECT_DOUBLE_EQ(m.PridanoVB, x.pridano);
    EXPECT_DOUBLE_EQ(m.NovyStavVB, x.stav);
    EXPECT_DOUBLE_EQ(m.UhradaVB, x.uhradaVB);
    EXPECT_DOUBLE_EQ(m.RocniVBp, x.p);
    EXPECT_DOUBLE_EQ(m.RocniVBs, x.s);
    EXPECT_DOUBLE_EQ(m.RocniVBc, x.c);
  }
}

}  // namespace
}  // namespace kv
