// Main view figures worked out by hand from small table snapshots.
#include "app/mainview.h"

#include <gtest/gtest.h>

#include "app/datastore.h"
#include "foundation/DateFunc.h"
#include "support/storefixture.h"
#include "foundation/cp1250.h"

namespace kv {
namespace {

using testsupport::PndDay;

// Every date in these tests goes through DateFunc's serial form, so the dates compare and sort the
// way the view code compares its stored days.
std::int32_t D(int d, int m, int y) { return DateFunc::DMYToSerialDate(d, m, y); }

// The mode lists are global, so they are cleared before the new modes are added. Otherwise modes
// from an earlier test would still decide which mode is in effect on a day.
void SetModes(std::initializer_list<SettlementModeRecord> modes) {
  ClearModeLists();
  for (const auto& m : modes) AddModeToLists(m);
}

// A negative sale code marks a virtual battery through AktVB and is kept as it stands in VykupMW.
// The tests below read -12 as zeroing after month 12 and -13 as the continuous model with
// zeroMonth 0.
SettlementModeRecord Mode(std::int32_t from, std::int16_t sale, std::uint16_t energy, std::uint16_t distr) {
  SettlementModeRecord r;
  r.OdData = from;
  r.AktVB = sale < 0;
  r.VykupMW = sale;
  r.NakupMW = energy;
  r.DistrMW = distr;
  return r;
}

class MainViewTest : public ::testing::Test {
 protected:
  // The mode lists outlive each test, so every test that sets modes leaves them empty for the next
  // one.
  void TearDown() override { ClearModeLists(); }
};

// Whole amounts are rounded and right-aligned to seven characters, with a space between thousands,
// so 1520.40 becomes "  1 520" and -309.80 becomes "   -310". With decimals a comma and two places
// are used, and 1234567.891 is longer than the width and is not cut. FormatVbCost and FormatKwh
// pad to nine characters.
TEST(MainViewFormat, MoneyAndKwhTexts) {
  EXPECT_EQ(FormatMoney(1520.40, false), "  1 520");
  EXPECT_EQ(FormatMoney(-309.80, false), "   -310");
  EXPECT_EQ(FormatMoney(-309.80, true), "-309,80");
  EXPECT_EQ(FormatMoney(1234567.891, true), "1 234 567,89");
  EXPECT_EQ(FormatMoney(0, false), "      0");
  EXPECT_EQ(FormatVbCost(1087.15, false), "    1 087");
  EXPECT_EQ(FormatVbCost(1087.15, true), " 1 087,15");
  EXPECT_EQ(FormatKwh(-70), "      -70");
  EXPECT_EQ(NoDataText(), "(no data)");
}

// Bit 0 of the mode shows box 1 and bit 1 shows box 2. Box 1 adds 104 pixels to the window (229 to
// 333) and box 2 adds 184 (229 to 413). Box 3 goes below whatever is visible: 72, 176, 256 or 176
// + 184 = 360. Mode 3 is 333 + 184 = 517 high.
TEST(MainViewLayout, EveryModePlacesTheBoxes) {
  struct Row {
    int mode;
    bool v1, v2;
    int top1, top2, top3, height;
  } rows[] = {
      {0, false, false, 72, 176, 72, 229},
      {1, true, false, 72, 176, 176, 333},
      {2, false, true, 72, 72, 256, 413},
      {3, true, true, 72, 176, 360, 517},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.mode);
    const MainLayout l = SetLayoutMode(r.mode);
    EXPECT_EQ(l.box1Visible, r.v1);
    EXPECT_EQ(l.box2Visible, r.v2);
    // A hidden box's top is not part of what the layout promises, so it is checked only for a
    // visible box.
    if (r.v1) {
      EXPECT_EQ(l.box1Top, r.top1);
    }
    if (r.v2) {
      EXPECT_EQ(l.box2Top, r.top2);
    }
    EXPECT_EQ(l.box3Top, r.top3);
    EXPECT_EQ(l.windowHeight, r.height);
  }
  // Only modes 0 to 3 exist, and any other value is refused by throwing.
  EXPECT_THROW(SetLayoutMode(4), std::invalid_argument);
}

// The arguments are whether the cost is computed, the last portal day, the ČEZ days after it, the
// zeroing month, yearly or continuous, and the energy and distribution prices per MWh. The table
// expects help in the continuous model whenever ČEZ days are added. In the yearly model help is
// expected only when a zeroing day falls on or among those days, and never when nothing is added.
TEST(MainViewTail, OutcomesOfTheCezDaysBeyondThePortal) {
  const PndDayRecord endOfYear[] = {PndDay(D(30, 12, 2024), 1.4, 0.5), PndDay(D(31, 12, 2024), 1.4, 2.0),
                                    PndDay(D(1, 1, 2025), 0, 0)};
  const PndDayRecord june[] = {PndDay(D(29, 6, 2024), 1.4, 0.5), PndDay(D(30, 6, 2024), 1.4, 2.0)};
  struct Row {
    const char* what;
    std::int32_t lastRaw;
    std::span<const PndDayRecord> after;
    int zeroMonth;
    bool yearly;
    bool help;
  } rows[] = {
      {"no CEZ days after the portal", D(29, 12, 2024), {}, 12, false, false},
      {"zeroing day among the CEZ days, yearly", D(29, 12, 2024), endOfYear, 12, true, true},
      {"zeroing day on the last portal day", D(31, 12, 2024), std::span(endOfYear).subspan(2), 12, true, true},
      {"zeroing day after the CEZ days, yearly", D(28, 6, 2024), june, 12, true, false},
      {"zeroing day after the CEZ days, continuous", D(28, 6, 2024), june, 12, false, true},
      {"never zeroed, yearly", D(28, 6, 2024), june, 0, true, false},
      {"never zeroed, continuous", D(28, 6, 2024), june, 0, false, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const PndTail t = AddPndTail(true, r.lastRaw, r.after, r.zeroMonth, r.yearly, 2500, 1800);
    EXPECT_EQ(t.helpShown, r.help);
  }
  // Sums 2.8 and 2.5 kWh: whole kWh 3 and 2 (half to even); the cost prices
  // the unrounded sums: all 2.5 kWh covered, 1800 * 2.5 / 1000.
  const PndTail t = AddPndTail(true, D(28, 6, 2024), june, 12, true, 2500, 1800);
  EXPECT_EQ(t.addOverflow, 3);
  EXPECT_EQ(t.addPurchase, 2);
  EXPECT_DOUBLE_EQ(t.addCost, 4.5);
  // With false as the first argument no cost is computed, even though the same days are summed.
  EXPECT_EQ(AddPndTail(false, D(28, 6, 2024), june, 12, true, 2500, 1800).addCost, 0);
  // An empty span adds nothing: zero kWh and zero cost.
  const PndTail none = AddPndTail(true, D(28, 6, 2024), {}, 12, false, 2500, 1800);
  EXPECT_EQ(none.addOverflow, 0);
  EXPECT_EQ(none.addCost, 0);
}

// With no days stored only today's mode is filled in, and layout 0 shows no box. The day count
// pads to eight characters and the month count to five. Dates with no day stored stay empty
// strings rather than a formatted zero.
TEST_F(MainViewTest, EmptyDatabaseShowsTodaysModeOnly) {
  SetModes({Mode(D(1, 1, 2024), 1200, 2500, 1800)});
  MainViewData data;
  data.today = D(15, 6, 2024);
  const MainView v = BuildMainView(data, true);
  EXPECT_EQ(v.layout, 0);
  EXPECT_EQ(v.rezim, "Výkup"_cp);
  EXPECT_TRUE(v.saleShown);
  EXPECT_EQ(v.vykup, "   1200");
  EXPECT_EQ(v.silovael, "   2500");
  EXPECT_EQ(v.distrpopl, "   1800");
  EXPECT_EQ(v.daycount, "       0");
  EXPECT_EQ(v.monthcount, "    0");
  EXPECT_EQ(v.posldatumravo, "");
  EXPECT_EQ(v.posldatumcez, "");
  EXPECT_FALSE(v.lastMonth);
  EXPECT_FALSE(v.battery);
  EXPECT_FALSE(v.label17);
}

// With no mode at all, today's mode reads as a sale price of 0. The view therefore takes the
// battery layout, and its box shows the no-data text because there is no month record.
TEST_F(MainViewTest, NoModeAtAllReadsAsZeroSale) {
  ClearModeLists();
  MainViewData data;
  data.today = D(15, 6, 2024);
  data.lastDay = D(31, 5, 2024);
  const MainView v = BuildMainView(data, true);
  EXPECT_EQ(v.rezim, "Výkup"_cp);
  EXPECT_EQ(v.vykup, "      0");
  EXPECT_EQ(v.layout, 2);  // sale price 0 goes with the battery
  ASSERT_TRUE(v.battery);
  EXPECT_EQ(v.battery->stavvb, "(no data)");
}

// The balance is ProdejKc - UhradaKc = 1520.40 - 1830.20 = -309.80, shown rounded as -310 in red.
// A debt switches label11 to the purchase wording. Dates are shown as dd.mm.yyyy.
TEST_F(MainViewTest, SaleMonthWithNegativeBalance) {
  SetModes({Mode(D(1, 1, 2024), 1200, 2500, 1800)});
  DayRecord m;
  m.SetRokMesic(2024, 5);
  m.ProdejKc = 1520.40;
  m.UhradaKc = 1830.20;
  MainViewData data;
  data.today = D(15, 6, 2024);
  data.dailyCount = 151;
  data.monthlyCount = 5;
  data.lastDay = D(31, 5, 2024);
  data.lastPndDay = D(2, 6, 2024);
  data.lastMonth = m;
  const MainView v = BuildMainView(data, true);
  EXPECT_EQ(v.layout, 1);
  EXPECT_EQ(v.daycount, "     151");
  EXPECT_EQ(v.monthcount, "    5");
  EXPECT_EQ(v.posldatumravo, "31.05.2024");
  EXPECT_EQ(v.posldatumcez, "02.06.2024");
  ASSERT_TRUE(v.lastMonth);
  EXPECT_FALSE(v.battery);
  EXPECT_EQ(v.lastMonth->label7, "Prodej Kč"_cp);
  EXPECT_EQ(v.lastMonth->prodejkc, "  1 520");
  EXPECT_EQ(v.lastMonth->nakupkc, "  1 830");
  EXPECT_EQ(v.lastMonth->platit, "   -310");
  EXPECT_EQ(v.lastMonth->label11, "Nákup Kč"_cp);
  EXPECT_TRUE(v.lastMonth->label11Visible);
  EXPECT_EQ(v.lastMonth->platitColour, FigureColour::Red);

  // In euro every amount keeps two decimals and the purchase label carries the euro sign.
  data.euro = true;
  const MainView e = BuildMainView(data, true);
  EXPECT_EQ(e.lastMonth->platit, "-309,80");
  EXPECT_EQ(e.lastMonth->prodejkc, "1 520,40");
  EXPECT_EQ(e.lastMonth->label11, "Nákup €"_cp);

  data.euro = false;
  data.lastMonth->ProdejKc = 1830.20;  // a balance of exactly 0 is no debt
  const MainView z = BuildMainView(data, true);
  // At a zero balance the label goes back to the sale wording and the figure is green.
  EXPECT_EQ(z.lastMonth->label11, "Prodej Kč"_cp);
  EXPECT_EQ(z.lastMonth->platitColour, FigureColour::Green);
}

// The sale layout keeps its box even without a month record. The box stays empty, label11 is
// hidden and the figure takes the window colour.
TEST_F(MainViewTest, SaleLayoutWithoutMonthRecordLeavesTheBoxEmpty) {
  SetModes({Mode(D(1, 1, 2024), 1200, 2500, 1800)});
  MainViewData data;
  data.today = D(15, 6, 2024);
  data.lastDay = D(31, 5, 2024);
  const MainView v = BuildMainView(data, true);
  ASSERT_TRUE(v.lastMonth);
  EXPECT_EQ(v.lastMonth->platit, "");
  EXPECT_FALSE(v.lastMonth->label11Visible);
  EXPECT_EQ(v.lastMonth->platitColour, FigureColour::Window);
}

// A yearly battery zeroed after December, with three ČEZ days beyond the
// portal's last day.
class BatteryViewTest : public MainViewTest {
 protected:
  // The May record's yearly sums, the continuous fields (PridanoVB, CerpaniVB, NovyStavVB,
  // UhradaVB) and a last portal day equal to the last day mean no ČEZ days are added unless a test
  // puts them in pndAfterRaw.
  void SetUp() override {
    SetModes({Mode(D(1, 1, 2024), -12, 2500, 1800)});
    DayRecord m;
    m.SetRokMesic(2024, 5);
    m.RezimVB = 1;
    m.SazSilEl = 2500;
    m.SazDistr = 1800;
    m.RocniVBp = 4100.4;
    m.RocniVBs = 3900.6;
    m.RocniVBc = 1000.0;
    m.PridanoVB = 120.0;
    m.CerpaniVB = 150.0;
    m.NovyStavVB = 0.0;
    m.UhradaVB = 500.0;
    data.today = D(15, 6, 2024);
    data.lastDay = D(31, 5, 2024);
    data.lastRawDay = D(31, 5, 2024);
    data.lastMonth = m;
  }
  MainViewData data;
};

// The figures are rounded before they are subtracted: 4100.4 shows as 4100 and 3900.6 as 3901, so
// the balance is 4100 - 3901 = 199, not 199.8 rounded to 200. It is green because it is not
// negative. The cost comes from RocniVBc.
TEST_F(BatteryViewTest, YearlyModelWithoutCezDays) {
  const MainView v = BuildMainView(data, true);
  EXPECT_EQ(v.layout, 2);
  EXPECT_EQ(v.rezim, "Virtuální baterie"_cp);
  EXPECT_FALSE(v.saleShown);
  EXPECT_EQ(v.zeroMonth, 12);
  EXPECT_EQ(v.label17, "Nulování k poslednímu dni 12. měsíce"_cp);
  ASSERT_TRUE(v.battery);
  EXPECT_FALSE(v.lastMonth);
  const BatteryBox& b = *v.battery;
  EXPECT_EQ(b.label12, "Přetoky (kWh)"_cp);
  EXPECT_EQ(b.label13, "Spotřeba  (kWh)"_cp);
  EXPECT_EQ(b.label18, "Cena Kč"_cp);
  EXPECT_EQ(b.pretokyvb, "     4100");
  EXPECT_EQ(b.spotrebavb, "     3901");
  EXPECT_EQ(b.stavvb, "      199");
  EXPECT_EQ(b.stavvbColour, FigureColour::Green);
  EXPECT_EQ(b.cenavb, "    1 000");
  EXPECT_FALSE(b.helpVisible);
}

TEST_F(BatteryViewTest, CezDaysAddToBothModels) {
  data.pndAfterRaw = {PndDay(D(1, 6, 2024), 10.0, 5.0), PndDay(D(2, 6, 2024), 12.5, 3.0),
                      PndDay(D(3, 6, 2024), 8.0, 30.0)};
  // Sums 30.5 (-> 30, half to even) and 38 kWh; cost of the tail: 7.5 kWh
  // beyond the overflow at 4300/MWh plus 30.5 kWh at 1800/MWh = 87.15.
  const MainView y = BuildMainView(data, true);
  ASSERT_TRUE(y.battery);
  // The rounded tail is added to the rounded yearly sums: 4100 + 30 = 4130, 3901 + 38 = 3939, and
  // the balance is 4130 - 3939 = 191. The cost is 1000 + 87.15 = 1087.15.
  EXPECT_EQ(y.battery->pretokyvb, "     4130");
  EXPECT_EQ(y.battery->spotrebavb, "     3939");
  EXPECT_EQ(y.battery->stavvb, "      191");
  EXPECT_EQ(y.battery->cenavb, "    1 087");
  EXPECT_FALSE(y.battery->helpVisible);  // the zeroing day lies beyond the ČEZ days

  // The continuous model adds the same tail to its own fields: 120 + 30 = 150 added, 150 + 38 =
  // 188 drawn. The cost is UhradaVB 500 + 87.15 = 587.15, shown as 587.
  const MainView c = BuildMainView(data, false);
  ASSERT_TRUE(c.battery);
  EXPECT_EQ(c.battery->label12, "Přidáno (kWh)"_cp);
  EXPECT_EQ(c.battery->label13, "Čerpáno (kWh)"_cp);
  EXPECT_EQ(c.battery->pretokyvb, "      150");
  EXPECT_EQ(c.battery->spotrebavb, "      188");
  EXPECT_EQ(c.battery->stavvb, "        0");  // 0 + 30 - 38 is never shown below 0
  EXPECT_EQ(c.battery->stavvbColour, FigureColour::Green);
  EXPECT_EQ(c.battery->cenavb, "      587");
  EXPECT_TRUE(c.battery->helpVisible);

  data.euro = true;
  // In euro the battery cost keeps its two decimals within the nine-character width.
  EXPECT_EQ(BuildMainView(data, true).battery->cenavb, " 1 087,15");
  EXPECT_EQ(BuildMainView(data, true).battery->label18, "Cena €"_cp);
}

TEST_F(BatteryViewTest, YearlyDeficitIsRed) {
  // 3900 - 4100 = -200, and a negative yearly balance turns red.
  data.lastMonth->RocniVBp = 3900;
  data.lastMonth->RocniVBs = 4100;
  const MainView v = BuildMainView(data, true);
  EXPECT_EQ(v.battery->stavvb, "     -200");
  EXPECT_EQ(v.battery->stavvbColour, FigureColour::Red);
}

// The last month was settled as a sale, but today's mode is the continuous battery, so layout 3
// shows both boxes. The battery box has no figures to show, only the no-data text in the window
// colour with no label12. The energy price 2600 and zeroMonth 0 come from today's mode.
TEST_F(BatteryViewTest, LastMonthOnSaleWhileTodayIsBattery) {
  SetModes({Mode(D(1, 1, 2023), 900, 2500, 1800), Mode(D(1, 6, 2024), -13, 2600, 1900)});
  data.lastMonth->RezimVB = 0;
  const MainView v = BuildMainView(data, true);
  EXPECT_EQ(v.layout, 3);
  EXPECT_EQ(v.label17, "Kontinuální režim bez nulování VB"_cp);
  EXPECT_EQ(v.zeroMonth, 0);
  EXPECT_EQ(v.silovael, "   2600");
  ASSERT_TRUE(v.battery);
  ASSERT_TRUE(v.lastMonth);
  EXPECT_EQ(v.battery->pretokyvb, "(no data)");
  EXPECT_EQ(v.battery->cenavb, "(no data)");
  EXPECT_EQ(v.battery->stavvbColour, FigureColour::Window);
  EXPECT_FALSE(v.battery->label12);
  EXPECT_FALSE(v.battery->helpVisible);
}

TEST_F(BatteryViewTest, TodaysModeTextWinsOverTheLastDays) {
  // May falls under the -3 mode and today under the -9 mode. The zeroing month and its label
  // follow today's mode.
  SetModes({Mode(D(1, 1, 2024), -3, 2500, 1800), Mode(D(1, 6, 2024), -9, 2500, 1800)});
  const MainView v = BuildMainView(data, true);
  EXPECT_EQ(v.layout, 2);
  EXPECT_EQ(v.zeroMonth, 9);
  EXPECT_EQ(v.label17, "Nulování k poslednímu dni 9. měsíce"_cp);
}

TEST_F(BatteryViewTest, SaleTodayAfterBatteryDays) {
  // Today's sale mode shows its price of 1000, and the last day's battery mode still adds the
  // battery box, which gives layout 3.
  SetModes({Mode(D(1, 1, 2024), -12, 2500, 1800), Mode(D(1, 6, 2024), 1000, 2500, 1800)});
  const MainView v = BuildMainView(data, true);
  EXPECT_EQ(v.layout, 3);
  EXPECT_TRUE(v.saleShown);
  EXPECT_EQ(v.vykup, "   1000");
  EXPECT_EQ(v.zeroMonth, 12);  // from the last day's mode
}

// The opening line is compared with its CRLF in CP1250, where each Czech letter is one byte. Each
// model's text names what the ČEZ days leave out, and both are followed by a blank line before the
// cost paragraph.
TEST(MainViewHelp, TextFollowsTheModel) {
  const std::string y = VbHelpText(true);
  const std::string c = VbHelpText(false);
  EXPECT_EQ(y.substr(0, 53), "Je načteno více dat z ČEZu (portál naměřených dat),\r\n"_cp);
  EXPECT_NE(y.find("není zohledněno nulování na zlomu účtovacího období.\r\n\r\nCena"_cp), std::string::npos);
  EXPECT_NE(c.find("není zohledněna časová linka ukládání a čerpání.\r\n\r\nCena"_cp), std::string::npos);
  EXPECT_EQ(y.substr(y.size() - 13), "RAVO-portálu."_cp);
}

// The snapshot read from stored tables.
class MainViewTablesTest : public testsupport::StoreTest {};

// The first snapshot is read in its own scope, before any data is imported, and must come out
// empty. The euro flag is passed through as given.
TEST_F(MainViewTablesTest, SnapshotOfTheTables) {
  InitDataStore();
  SetModes({Mode(D(1, 1, 2024), -12, 2900, 1700)});
  {
    TableScope t;
    const MainViewData empty = ReadMainViewData(*Store().DailyTable, *Store().MonthlyTable, *Store().RawTable,
                                                *Store().PndTable, D(15, 6, 2024), true);
    EXPECT_EQ(empty.dailyCount, 0);
    EXPECT_EQ(empty.lastDay, 0);
    EXPECT_EQ(empty.lastRawDay, 0);
    EXPECT_FALSE(empty.lastMonth);
    EXPECT_TRUE(empty.pndAfterRaw.empty());
    EXPECT_TRUE(empty.euro);
  }
  Import({PortalDay(D(30, 4, 2024), 6, 6, 4, 10, 10), PortalDay(D(1, 5, 2024), 3, 5, 3, 8, 6),
          PortalDay(D(2, 5, 2024), 7, 1, 3, 4, 10)});
  // ČEZ days before, on and after the last portal day: only those after count.
  PutPnd(D(30, 4, 2024), 4, 5);
  PutPnd(D(2, 5, 2024), 1, 1);
  PutPnd(D(4, 5, 2024), 1, 3);
  PutPnd(D(3, 5, 2024), 9, 2);
  TableScope t;
  const MainViewData d = ReadMainViewData(*Store().DailyTable, *Store().MonthlyTable, *Store().RawTable,
                                          *Store().PndTable, D(15, 6, 2024), false);
  EXPECT_EQ(d.today, D(15, 6, 2024));
  EXPECT_EQ(d.dailyCount, 3);
  EXPECT_EQ(d.monthlyCount, 2);
  EXPECT_EQ(d.lastDay, D(2, 5, 2024));
  EXPECT_EQ(d.lastRawDay, D(2, 5, 2024));
  EXPECT_EQ(d.lastPndDay, D(4, 5, 2024));
  ASSERT_TRUE(d.lastMonth);
  EXPECT_EQ(d.lastMonth->Rok(), 2024);
  EXPECT_EQ(d.lastMonth->Mesic(), 5);
  EXPECT_DOUBLE_EQ(d.lastMonth->Pretoky, 10);
  ASSERT_EQ(d.pndAfterRaw.size(), 2u);
  EXPECT_EQ(d.pndAfterRaw[0].Datum, D(3, 5, 2024));
  EXPECT_EQ(d.pndAfterRaw[1].Datum, D(4, 5, 2024));
  EXPECT_DOUBLE_EQ(d.pndAfterRaw[0].Pretoky, 9);
}

}  // namespace
}  // namespace kv
