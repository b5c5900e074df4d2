/*
 * Tests of the day store: how imported days become raw, daily and monthly records and battery
 * periods, how a recompute and a delete rebuild the computed tables from the raw and ČEZ days, and
 * what a failed insert, commit or single write leaves behind. Each test sets modes with SetModes,
 * feeds days through Import or PutPnd, and reads the tables back with Daily, Monthly, Periods,
 * RawDays and PndDays. Fault tests put a FaultyFileApi in front of the file layer with SetFiles
 * and hand the previous layer back before reading the results. Messages, answers and wait windows
 * go through the fixture's ui recorder.
 */
#include "app/daystore.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "support/faultyfile.h"

#include "app/settlement.h"
#include "app/support/storefixture.h"

namespace kv {
namespace {

using testsupport::Day;
using testsupport::ProgramEnded;

class DayStoreTest : public testsupport::StoreTest {
 protected:
  // The store is opened after the base fixture's setup, so every test starts with an initialised,
  // empty store.
  void SetUp() override {
    StoreTest::SetUp();
    InitDataStore();
  }
};

// 2024 is a leap year, so 28 February is only the last day in 2021; April's last day is the 30th.
TEST_F(DayStoreTest, IsLastDayOfMonth) {
  EXPECT_TRUE(IsLastDayOfMonth(Day(31, 1, 2021)));
  EXPECT_FALSE(IsLastDayOfMonth(Day(30, 1, 2021)));
  EXPECT_TRUE(IsLastDayOfMonth(Day(28, 2, 2021)));
  EXPECT_FALSE(IsLastDayOfMonth(Day(28, 2, 2024)));
  EXPECT_TRUE(IsLastDayOfMonth(Day(29, 2, 2024)));
  EXPECT_TRUE(IsLastDayOfMonth(Day(30, 4, 2024)));
}

TEST_F(DayStoreTest, BatteryStateCarriesAcrossMonthsAndSeparateImports) {
  // Continuous battery from 30 January; the second import starts with an
  // empty buffer and must continue from the last stored day.
  SetModes({Mode(Day(1, 1, 2021), 2000, 3000, 1500), Mode(Day(30, 1, 2021), -13, 3000, 1500)});
  // PortalDay's first number after the day is Pretoky, the second Koupit and the fourth Spotreba.
  // The first import ends on 31 January, so the month boundary falls between the two imports.
  Import({PortalDay(Day(29, 1, 2021), 10, 4, 1, 5, 11), PortalDay(Day(30, 1, 2021), 10, 4, 1, 5, 11),
          PortalDay(Day(31, 1, 2021), 3, 1, 1, 2, 4)});
  // This second import starts with no previous day in memory, so the 1 February state must come
  // from the stored 31 January record.
  Import({PortalDay(Day(1, 2, 2021), 0, 10, 1, 11, 1), PortalDay(Day(2, 2, 2021), 1, 2, 1, 3, 2)});

  const auto days = Daily();
  ASSERT_EQ(days.size(), 5u);
  // 29 January is still under the 2000 mode, so it is outside any period and sells 10 kWh at 2000
  // per 1000: 10 * 2000 / 1000 = 20.
  EXPECT_EQ(days[0].RezimVB, 0);
  EXPECT_DOUBLE_EQ(days[0].ProdejKc, 20.0);
  EXPECT_EQ(days[1].RezimVB, 1);
  // From 30 January the battery starts empty: 0 + 10 - 4 = 6. The next day gives 6 + 3 - 1 = 8.
  EXPECT_DOUBLE_EQ(days[1].NovyStavVB, 6.0);
  EXPECT_DOUBLE_EQ(days[2].NovyStavVB, 8.0);
  // 8 + 0 - 10 = -2: two kWh bought at the energy price, battery empty.
  EXPECT_EQ(days[3].RezimVB, 1);
  EXPECT_DOUBLE_EQ(days[3].NakupPlny, 2.0);
  // The shortfall is bought at the mode's 3000 per 1000: 2 * 3000 / 1000 = 6.
  EXPECT_DOUBLE_EQ(days[3].NakupKc, 6.0);
  EXPECT_DOUBLE_EQ(days[3].NovyStavVB, 0.0);
  // RocniVBp sums Pretoky from the period's start: 10 + 3 + 0 = 13. RocniVBs sums Koupit: 4 + 1 +
  // 10 = 15.
  EXPECT_DOUBLE_EQ(days[3].RocniVBp, 13.0 + 0.0);
  EXPECT_DOUBLE_EQ(days[3].RocniVBs, 5.0 + 10.0);
  // On 2 February the battery is still empty: 0 + 1 - 2 = -1, so 1 kWh is bought.
  EXPECT_DOUBLE_EQ(days[4].NakupPlny, 1.0);
  EXPECT_DOUBLE_EQ(days[4].UhradaVB, days[3].UhradaVB + days[4].UhradaKc);

  const auto periods = Periods();
  ASSERT_EQ(periods.size(), 1u);
  EXPECT_EQ(periods[0].Id, 1);
  EXPECT_EQ(periods[0].OdData, Day(30, 1, 2021));
  // A DoData of 0 marks a period that is still open.
  EXPECT_EQ(periods[0].DoData, 0);

  // The raw table keeps the values as given.
  const auto raw = RawDays();
  ASSERT_EQ(raw.size(), 5u);
  EXPECT_EQ(raw[3].Datum, Day(1, 2, 2021));
  EXPECT_DOUBLE_EQ(raw[3].Koupit, 10.0);
  EXPECT_DOUBLE_EQ(raw[3].Spotreba, 11.0);

  // Each month record is the fold of its days.
  const auto months = Monthly();
  ASSERT_EQ(months.size(), 2u);
  EXPECT_EQ(months[0].Rok(), 2021);
  EXPECT_EQ(months[0].Mesic(), 1);
  EXPECT_EQ(months[1].Mesic(), 2);
  // The expected months are rebuilt with AddDayToMonth from the stored days, so the check holds
  // whatever the fold computes.
  DayRecord jan, feb;
  jan.SetRokMesic(2021, 1);
  feb.SetRokMesic(2021, 2);
  for (int i = 0; i < 3; ++i) AddDayToMonth(jan, days[i]);
  for (int i = 3; i < 5; ++i) AddDayToMonth(feb, days[i]);
  EXPECT_EQ(months[0], jan);
  EXPECT_EQ(months[1], feb);
}

TEST_F(DayStoreTest, ASaleModeClosesThePeriodAndALaterBatteryOpensANewOne) {
  // Battery from 1 March, sale from 3 March, battery again from 5 March.
  SetModes({Mode(Day(1, 3, 2021), -12, 3000, 1500), Mode(Day(3, 3, 2021), 2000, 3000, 1500),
            Mode(Day(5, 3, 2021), -12, 3000, 1500)});
  Import(VariedDays(Day(1, 3, 2021), 6));
  const auto periods = Periods();
  ASSERT_EQ(periods.size(), 2u);
  EXPECT_EQ(periods[0].OdData, Day(1, 3, 2021));
  // The sale mode closes the first period on the day before the sale mode starts.
  EXPECT_EQ(periods[0].DoData, Day(2, 3, 2021));
  EXPECT_EQ(periods[1].OdData, Day(5, 3, 2021));
  EXPECT_EQ(periods[1].DoData, 0);
  const auto days = Daily();
  // Sale days carry RezimVB 0; battery days carry their period's Id.
  const std::uint16_t expected[] = {1, 1, 0, 0, static_cast<std::uint16_t>(periods[1].Id),
                                    static_cast<std::uint16_t>(periods[1].Id)};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(days[i].RezimVB, expected[i]) << i;
  EXPECT_NE(periods[1].Id, periods[0].Id);
  // Entering the battery again starts from an empty state.
  EXPECT_DOUBLE_EQ(days[4].RocniVBp, days[4].Pretoky);
}

TEST_F(DayStoreTest, FindVbPeriod) {
  // TableScope keeps the tables open for the direct period calls below.
  TableScope tables;
  const std::int32_t a = OpenVbPeriod(Day(1, 1, 2021));
  const std::int32_t b = OpenVbPeriod(Day(1, 6, 2021));
  ASSERT_GT(a, 0);
  ASSERT_GT(b, a);
  // A period starting on or after the day, still open, is the day's.
  EXPECT_EQ(FindVbPeriod(Day(1, 3, 2021)), b);
  CloseVbPeriod(Day(1, 7, 2021));  // the latest period ends on 30 June
  // Closing the latest period does not change which period 1 May resolves to.
  EXPECT_EQ(FindVbPeriod(Day(1, 5, 2021)), b);
  // After every start: a new period begins on the day.
  const std::int32_t c = FindVbPeriod(Day(1, 9, 2021));
  EXPECT_GT(c, b);
  TBtTable& t = *Store().VbPeriodTable;
  // GetLast on key 1 must land on the newest period, which FindVbPeriod created with OdData equal
  // to the asked day, so three periods exist.
  ASSERT_EQ(t.GetLast(1), 0);
  EXPECT_EQ(t.GetAsLongint("Id"), c);
  EXPECT_EQ(t.GetAsDate("OdData"), Day(1, 9, 2021));
  EXPECT_EQ(t.RecordCount(), 3);
}

TEST_F(DayStoreTest, ADuplicateDayEndsTheProgramThroughTheServices) {
  SetModes({Mode(Day(1, 1, 2021), 2000, 3000, 1500)});
  Import(VariedDays(Day(1, 1, 2021), 3));
  try {
    // 2 January is already stored, so this import hits a duplicate. The fatal path ends the
    // program through the services instead of returning.
    Import({PortalDay(Day(2, 1, 2021), 1, 1, 1, 1, 1)});
    FAIL() << "the program went on";
  } catch (const ProgramEnded&) {
  }
  ASSERT_EQ(ui.Messages.size(), 1u);
  EXPECT_EQ(ui.Messages[0].caption, "Fatální chyba importu"_cp);
  EXPECT_EQ(ui.Messages[0].text,
            "Fatální chyba duplicity záznamu, sem by to nemělo nikdy dojít přes nadřazené kontroly! Program musí být "
            "ukončen"_cp);
  EXPECT_EQ(ui.Messages[0].icon, MsgIcon::Error);
  // Even when the program ends, the three tables the import opened are closed.
  EXPECT_FALSE(Store().DailyTable || Store().MonthlyTable || Store().RawTable);
}

TEST_F(DayStoreTest, AFailedRawInsertIsReportedWithTableAndDay) {
  SetModes({Mode(Day(1, 1, 2021), 2000, 3000, 1500)});
  {
    TableScope tables;
    // An encoded raw record for 5 January is put in beforehand, so the import's own raw insert for
    // that day fails.
    RawDayRecord r;
    r.Datum = Day(5, 1, 2021);
    const auto b = r.Encode();
    Store().RawTable->SetRecord(b.data());
    ASSERT_EQ(Store().RawTable->Insert(), 0);
  }
  Import({PortalDay(Day(4, 1, 2021), 2, 1, 1, 2, 3)});
  const auto daily = Daily();
  const auto monthly = Monthly();
  try {
    Import({PortalDay(Day(5, 1, 2021), 1, 1, 1, 1, 1)});
    FAIL() << "the failed insert went unnoticed";
  } catch (const EDayStoreError& e) {
    // The exception text names the raw table's file, and StatusText also names the day in
    // dd.mm.yyyy form.
    EXPECT_NE(std::string(e.what()).find("ravox.dat"), std::string::npos);
  }
  EXPECT_EQ(Store().LastStatus, 5);
  EXPECT_NE(Store().StatusText.find("ravox.dat"), std::string::npos);
  EXPECT_NE(Store().StatusText.find("05.01.2021"), std::string::npos);
  // Nothing of the failed day stays: the daily and monthly tables agree with
  // the raw days as before.
  EXPECT_EQ(Daily(), daily);
  EXPECT_EQ(Monthly(), monthly);
  // The two raw records are 4 January and the stray 5 January record; the failed day added nothing
  // to any table.
  EXPECT_EQ(RawDays().size(), 2u);
}

TEST_F(DayStoreTest, AFailedBatteryDayLeavesNoPeriodAndCanBeImportedAgain) {
  SetModes({Mode(Day(1, 1, 2021), -12, 3000, 1500)});
  RawDayRecord stray;
  stray.Datum = Day(5, 1, 2021);
  const auto bytes = stray.Encode();
  {
    TableScope tables;
    Store().RawTable->SetRecord(bytes.data());
    ASSERT_EQ(Store().RawTable->Insert(), 0);
  }
  // The first day ever opens a period; its raw insert then fails.
  EXPECT_THROW(Import({PortalDay(Day(5, 1, 2021), 5, 1, 1, 2, 6)}), EDayStoreError);
  EXPECT_TRUE(Daily().empty());
  EXPECT_TRUE(Periods().empty());

  {
    TableScope tables;
    std::string key;
    // The stray record is found again through key 0, built from its own bytes, and deleted so the
    // same day can be imported cleanly.
    Store().RawTable->BuildKey(bytes.data(), 0, key);
    ASSERT_EQ(Store().RawTable->FindEqual(key, 0), 0);
    ASSERT_EQ(Store().RawTable->Delete(), 0);
  }
  Import({PortalDay(Day(5, 1, 2021), 5, 1, 1, 2, 6)});
  ASSERT_EQ(Daily().size(), 1u);
  ASSERT_EQ(Periods().size(), 1u);
  EXPECT_EQ(Daily()[0].RezimVB, Periods()[0].Id);

  // A sale day that fails leaves the period it would have closed open.
  SetModes({Mode(Day(1, 1, 2021), -12, 3000, 1500), Mode(Day(6, 1, 2021), 2000, 3000, 1500)});
  stray.Datum = Day(6, 1, 2021);
  const auto bytes6 = stray.Encode();
  {
    TableScope tables;
    Store().RawTable->SetRecord(bytes6.data());
    ASSERT_EQ(Store().RawTable->Insert(), 0);
  }
  EXPECT_THROW(Import({PortalDay(Day(6, 1, 2021), 5, 1, 1, 2, 6)}), EDayStoreError);
  ASSERT_EQ(Periods().size(), 1u);
  EXPECT_EQ(Periods()[0].DoData, 0);
  EXPECT_EQ(Daily().size(), 1u);
}

TEST_F(DayStoreTest, RecomputeTakesCezFiguresAndLeavesTheRawTable) {
  SetModes({Mode(Day(1, 1, 2021), 2000, 3000, 1500)});
  Import(VariedDays(Day(1, 1, 2021), 10));
  // PutPnd stores Pretoky then Koupit for a day: 3 January is index 2 and 8 January is index 7 of
  // the imported days.
  PutPnd(Day(3, 1, 2021), 20.5, 7.25);
  PutPnd(Day(8, 1, 2021), 0, 30);
  const auto rawBefore = RawDays();

  // false asks no question first; recompute never rewrites the raw table.
  ASSERT_TRUE(RecomputeAll(false));
  EXPECT_EQ(RawDays(), rawBefore);
  const auto days = Daily();
  ASSERT_EQ(days.size(), 10u);
  for (int i : {2, 7}) {
    const auto& r = rawBefore[static_cast<std::size_t>(i)];
    const auto cez = PndDays()[i == 2 ? 0 : 1];
    EXPECT_DOUBLE_EQ(days[i].Pretoky, cez.Pretoky);
    EXPECT_DOUBLE_EQ(days[i].Koupit, cez.Koupit);
    // Recompute takes ČEZ Pretoky and Koupit, then derives VyrobaCelk = Pretoky + OdberFVE and
    // Spotreba = Koupit + OdberFVE, keeping OdberFVE from the raw day.
    EXPECT_DOUBLE_EQ(days[i].VyrobaCelk, cez.Pretoky + r.OdberFVE);
    EXPECT_DOUBLE_EQ(days[i].Spotreba, cez.Koupit + r.OdberFVE);
    EXPECT_DOUBLE_EQ(days[i].OdberFVE, r.OdberFVE);
    EXPECT_DOUBLE_EQ(days[i].ProdejKc, 2000 * cez.Pretoky / 1000);
  }
  // Days without ČEZ figures keep their raw values.
  EXPECT_DOUBLE_EQ(days[0].Pretoky, rawBefore[0].Pretoky);
  EXPECT_DOUBLE_EQ(days[0].Spotreba, rawBefore[0].Spotreba);
  const auto month = Monthly();
  ASSERT_EQ(month.size(), 1u);
  double sum = 0;
  for (const auto& d : days) sum += d.Koupit;
  // The month's Koupit is the sum of its days, ČEZ-replaced days included; EXPECT_NEAR allows for
  // rounding in the sum.
  EXPECT_NEAR(month[0].Koupit, sum, 1e-9);
}

TEST_F(DayStoreTest, RecomputeAfterAModeChangeEqualsAFreshImport) {
  // Raw days over three months, imported month by month under a sale mode.
  const auto all = VariedDays(Day(15, 11, 2021), 100);
  SetModes({Mode(Day(1, 1, 2021), 2000, 3000, 1500)});
  // 100 days from 15 November are imported in chunks of 31, 31, 31 and 7 days. Each chunk is a
  // separate import with no previous day in memory.
  for (std::size_t from = 0; from < all.size(); from += 31)
    Import(std::vector<DayRecord>(all.begin() + from, all.begin() + std::min(all.size(), from + 31)));
  PutPnd(Day(20, 12, 2021), 11, 2);

  const std::vector<SettlementModeRecord> modes = {
      Mode(Day(1, 1, 2021), 2000, 3000, 1500), Mode(Day(1, 12, 2021), -12, 3100, 1600),
      Mode(Day(10, 1, 2022), 1800, 3200, 1700), Mode(Day(1, 2, 2022), -13, 3300, 1800)};
  SetModes(modes);
  ASSERT_TRUE(RecomputeAll(false));
  const auto daily = Daily();
  const auto monthly = Monthly();
  const auto periods = Periods();
  ASSERT_EQ(daily.size(), all.size());
  EXPECT_EQ(periods.size(), 2u);

  // The same days imported afresh under the new modes, in a second store.
  testsupport::TempDir other;
  // A second store in another folder: the program file path decides where InitDataStore opens the
  // data.
  ResetDataStore();
  ui.ProgramFile = Utf8ToCp1250((other.path() / "kalvento").string());
  InitDataStore();
  SetModes(modes);
  auto fresh = all;
  // The fresh days get the ČEZ figures for 20 December by hand, with the same derivation recompute
  // uses, so both paths should give equal tables.
  for (auto& d : fresh)
    if (d.Datum == Day(20, 12, 2021)) {
      d.Pretoky = 11;
      d.Koupit = 2;
      d.VyrobaCelk = 11 + d.OdberFVE;
      d.Spotreba = 2 + d.OdberFVE;
    }
  Import(fresh);
  EXPECT_EQ(Daily(), daily);
  EXPECT_EQ(Monthly(), monthly);
  EXPECT_EQ(Periods(), periods);
}

TEST_F(DayStoreTest, RecomputeAsksFirstAndShowsProgressFromFiftyDays) {
  SetModes({Mode(Day(1, 1, 2021), -12, 3000, 1500)});
  Import(VariedDays(Day(1, 1, 2021), 60));
  const auto before = Daily();
  int refreshes = 0;
  // SetRefreshMainView returns the previous hook, which the test puts back at the end.
  auto old = SetRefreshMainView([&] { ++refreshes; });

  // Answering No leaves no wait window and no refresh; RecomputeAll reports false.
  ui.Answer(MsgPressed::No);
  EXPECT_FALSE(RecomputeAll(true));
  ASSERT_EQ(ui.Messages.size(), 1u);
  EXPECT_EQ(ui.Messages[0].caption, "Potvrzení"_cp);
  EXPECT_EQ(ui.Messages[0].text, "Chcete provést přepočet dat? Má smysl jen v po předchozí změně v účtování."_cp);
  EXPECT_EQ(ui.Messages[0].buttons, MsgButtons::YesNo);
  EXPECT_EQ(ui.Messages[0].icon, MsgIcon::Warning);
  EXPECT_EQ(ui.WaitViewsCreated, 0);
  EXPECT_EQ(refreshes, 0);

  ui.Answer(MsgPressed::Yes);
  EXPECT_TRUE(RecomputeAll(true));
  EXPECT_EQ(refreshes, 1);
  // Under unchanged modes a recompute reproduces the stored days exactly.
  EXPECT_EQ(Daily(), before);
  ASSERT_EQ(ui.WaitViewsCreated, 1);
  EXPECT_EQ(ui.WaitViewsAlive, 0);
  EXPECT_EQ(ui.WaitShows.front().state.info, "Přepočítávám data FVE..."_cp);
  // The progress bar counts raw days: 60 days give a maximum of 60, and the last shown state
  // reaches it.
  EXPECT_EQ(ui.WaitShows.back().state.pbMax, 60);
  EXPECT_EQ(ui.WaitShows.back().state.pbPos, 60);
  // Every table the command opened is closed again.
  EXPECT_FALSE(Store().DailyTable || Store().RawTable || Store().PndTable);
  SetRefreshMainView(old);
}

TEST_F(DayStoreTest, RecomputeBelowFiftyDaysShowsNoWaitWindow) {
  SetModes({Mode(Day(1, 1, 2021), 2000, 3000, 1500)});
  // 49 days stay under the threshold that 60 days cross in the previous test.
  Import(VariedDays(Day(1, 1, 2021), 49));
  EXPECT_TRUE(RecomputeAll(false));
  EXPECT_EQ(ui.WaitViewsCreated, 0);
  EXPECT_EQ(Daily().size(), 49u);
}

TEST_F(DayStoreTest, RecomputeOfAnEmptyRawTableEmptiesTheComputedTables) {
  SetModes({Mode(Day(1, 1, 2021), -12, 3000, 1500)});
  Import(VariedDays(Day(1, 1, 2021), 5));
  {
    TableScope tables;
    // Only the raw table is emptied; recompute must then clear the daily, monthly and period
    // tables derived from it.
    ASSERT_EQ(Store().RawTable->DeleteAllRecords(), 0);
  }
  EXPECT_TRUE(RecomputeAll(false));
  EXPECT_TRUE(Daily().empty());
  EXPECT_TRUE(Monthly().empty());
  EXPECT_TRUE(Periods().empty());
}

TEST_F(DayStoreTest, RecomputeRefusesWhenARawDayHasNoModeAndDeletesNothing) {
  SetModes({Mode(Day(1, 1, 2021), 2000, 3000, 1500)});
  Import(VariedDays(Day(1, 1, 2021), 10));
  const auto daily = Daily();
  const auto monthly = Monthly();
  // The mode list now starts on 5 January, so days 1 to 4 have no mode. The message names the
  // first such day.
  SetModes({Mode(Day(5, 1, 2021), -12, 3000, 1500)});  // days 1-4 lose their mode

  EXPECT_FALSE(RecomputeAll(false));
  ASSERT_EQ(ui.Messages.size(), 1u);
  EXPECT_EQ(ui.Messages[0].caption, "Chyba");
  EXPECT_EQ(ui.Messages[0].text,
            "Přepočet nelze provést: pro den 01.01.2021 není nastaven žádný režim účtování.\r\n"
            "Doplňte režim účtování platný pro tento den a přepočet opakujte."_cp);
  EXPECT_EQ(Daily(), daily);
  EXPECT_EQ(Monthly(), monthly);
  // The refusal comes before anything is deleted, and the daily table is left closed.
  EXPECT_FALSE(Store().DailyTable);
}

TEST_F(DayStoreTest, ACommandCommitsOnceWhateverItsLength) {
  SetModes({Mode(Day(1, 1, 2021), 2000, 3000, 1500)});
  // The first import creates the files, so their creation's syncs fall outside the counted
  // imports.
  Import(VariedDays(Day(1, 1, 2021), 1));  // creates the data files
  FaultyFileApi counting(Files());
  FileApi* previous = SetFiles(&counting);
  Import(VariedDays(Day(2, 1, 2021), 1));
  const int oneDay = counting.Calls(FileOp::kSync);
  counting.ResetCounts();
  Import(VariedDays(Day(3, 1, 2021), 28));
  const int manyDays = counting.Calls(FileOp::kSync);
  SetFiles(previous);
  EXPECT_GT(oneDay, 0);
  // Equal sync counts for 1 and 28 days mean one commit per command, not one per day.
  EXPECT_EQ(manyDays, oneDay);
  EXPECT_EQ(Daily().size(), 30u);
}

TEST_F(DayStoreTest, AFailedPeriodInsertStoresNothingOfTheDay) {
  SetModes({Mode(Day(1, 1, 2021), -12, 3000, 1500)});
  {
    TableScope tables;
    // A period already open on 1 January makes the import's own period insert for that day fail.
    ASSERT_GT(OpenVbPeriod(Day(1, 1, 2021)), 0);  // a stale period on the same day
  }
  try {
    Import({PortalDay(Day(1, 1, 2021), 5, 1, 1, 2, 6)});
    FAIL() << "the failed period step went unnoticed";
  } catch (const EDayStoreError& e) {
    EXPECT_NE(std::string(e.what()).find("ravob.dat"), std::string::npos);
  }
  EXPECT_EQ(Store().LastStatus, 5);
  EXPECT_NE(Store().StatusText.find("01.01.2021"), std::string::npos);
  EXPECT_TRUE(Daily().empty());
  // A failed period step stores neither the raw, daily nor monthly record of the day.
  EXPECT_TRUE(RawDays().empty());
  EXPECT_TRUE(Monthly().empty());
}

TEST_F(DayStoreTest, AFailedCommitIsReported) {
  SetModes({Mode(Day(1, 1, 2021), 2000, 3000, 1500)});
  Import(VariedDays(Day(1, 1, 2021), 1));
  FaultyFileApi failing(Files());
  FileApi* previous = SetFiles(&failing);
  ui.Messages.clear();
  {
    TableScope tables;
    DayRecord previousDay;
    // ComputeDayRecord runs inside the scope, so the commit happens when the scope ends.
    for (DayRecord d : VariedDays(Day(2, 1, 2021), 5)) ComputeDayRecord(d, previousDay, false, true);
    // Syncs from the first on fail with status 5, so it is the closing commit of the scope that
    // fails.
    failing.FailFrom(FileOp::kSync, 1, 5);  // the disk fails at the commit
  }
  SetFiles(previous);
  ASSERT_FALSE(ui.Messages.empty());
  EXPECT_EQ(ui.Messages[0].caption, "Chyba");
  // The failed commit is shown as an error naming the daily table's file, and leaves that table
  // closed.
  EXPECT_NE(ui.Messages[0].text.find("ravod.dat"), std::string::npos);
  EXPECT_NE(Store().LastStatus, 0);
  EXPECT_FALSE(Store().DailyTable);
}

// A device that refuses any one write while a day is stored (the lock
// protocol's, a record's, an index page's, a header's): the day ends up
// either stored whole (its daily and raw record and its month) or not at
// all and the failure reported, whichever write it was.
TEST_F(DayStoreTest, AnyOneFailedWriteLeavesTheDayWholeOrAbsent) {
  namespace fs = std::filesystem;
  SetModes({Mode(Day(1, 1, 2021), 2000, 3000, 1500)});
  Import(VariedDays(Day(1, 1, 2021), 3));
  // A copy of the store after three days is what each round starts from.
  const fs::path saved = dir.path() / "saved";
  fs::copy(DataDir(), saved, fs::copy_options::recursive);
  // The files put back in place: the data folder itself stays (the store
  // works inside it).
  auto restore = [&] {
    ResetDataStore();
    for (const auto& e : fs::directory_iterator(DataDir()))
      if (!fs::exists(saved / e.path().filename())) fs::remove_all(e.path());
    fs::copy(saved, DataDir(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    InitDataStore();
    // The modes are loaded again after reopening, since the store was reset.
    LoadSettlementModes();
  };
  const auto dailyBefore = Daily();
  const auto rawBefore = RawDays();
  const auto monthlyBefore = Monthly();
  // A clean run of the same import gives the 'whole' reference the failed rounds are compared
  // with.
  Import(VariedDays(Day(4, 1, 2021), 1));
  const auto dailyWhole = Daily();
  const auto rawWhole = RawDays();
  const auto monthlyWhole = Monthly();
  ASSERT_EQ(dailyWhole.size(), dailyBefore.size() + 1);

  int failedWrites = 0;
  for (int n = 1;; ++n) {
    restore();
    ui.Messages.clear();
    FaultyFileApi failing(Files());
    FileApi* previous = SetFiles(&failing);
    // Write number n of the import fails with a device error; each round moves the fault one write
    // later.
    failing.FailNth(FileOp::kWrite, n, winerr::kIoDevice);
    bool threw = false;
    try {
      Import(VariedDays(Day(4, 1, 2021), 1));
    } catch (const EDayStoreError&) {
      threw = true;
    } catch (const EbtEngineError&) {
      threw = true;  // a write error the engine raises ends the command at once
    } catch (const ProgramEnded&) {
      ADD_FAILURE() << "write " << n << " ended the program: " << OnlyMessage();
      threw = true;
    }
    const bool fired = failing.Calls(FileOp::kWrite) >= n;
    SetFiles(previous);
    // When the import makes fewer than n writes the fault never fired, so the sweep has covered
    // every write.
    if (!fired) break;  // past the command's last write
    ++failedWrites;
    // The next reads open the tables afresh, as a new start would.
    ResetDataStore();
    InitDataStore();
    const auto daily = Daily();
    // A round counts as whole only if the daily size grew by one; then every table must equal the
    // clean run's.
    if (daily.size() == dailyWhole.size()) {
      EXPECT_EQ(daily, dailyWhole) << "write " << n;
      EXPECT_EQ(RawDays(), rawWhole) << "write " << n;
      EXPECT_EQ(Monthly(), monthlyWhole) << "write " << n;
    } else {
      // A write the engine could not work around: the day is gone whole,
      // and the user was told.
      EXPECT_TRUE(threw || !ui.Messages.empty()) << "write " << n << " lost the day unreported";
      EXPECT_EQ(daily, dailyBefore) << "write " << n;
      EXPECT_EQ(RawDays(), rawBefore) << "write " << n;
      EXPECT_EQ(Monthly(), monthlyBefore) << "write " << n;
    }
  }
  // More than three writes were tried, so the sweep reached beyond the first writes of the import.
  EXPECT_GT(failedWrites, 3);
}

class DeleteTest : public DayStoreTest {
 protected:
  // Three months of days, with ČEZ figures in each month.
  void Fill(const std::vector<SettlementModeRecord>& modes) {
    // 31 January days, 28 February days and 10 March days, each month imported separately, with
    // ČEZ figures on the 5th of each month.
    SetModes(modes);
    Import(VariedDays(Day(1, 1, 2021), 31));
    Import(VariedDays(Day(1, 2, 2021), 28));
    Import(VariedDays(Day(1, 3, 2021), 10));
    for (int m = 1; m <= 3; ++m) PutPnd(Day(5, m, 2021), 9, 9);
  }
  std::function<int(const std::vector<std::string>&)> Pick(std::string line) {
    // The picker records the lines it was shown and chooses the index of the given line, or -1
    // when it is absent.
    return [this, line](const std::vector<std::string>& lines) {
      shown = lines;
      for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == line) return static_cast<int>(i);
      return -1;
    };
  }
  std::vector<std::string> shown;
};

TEST_F(DeleteTest, WithoutABatteryTheLaterMonthsGoAndTheEarlierStayAsTheyWere) {
  Fill({Mode(Day(1, 1, 2021), 2000, 3000, 1500)});
  const auto daily = Daily();
  const auto monthly = Monthly();
  // The main view shows the shortened data before the user is told it is done.
  std::vector<std::size_t> boxesAtRefresh;
  // Each refresh records how many boxes had been shown so far.
  auto old = SetRefreshMainView([&] { boxesAtRefresh.push_back(ui.Messages.size()); });
  ui.Answer(MsgPressed::Yes);
  RunDeleteCommand(Pick("Od  01.02.2021"));
  SetRefreshMainView(old);
  ASSERT_FALSE(boxesAtRefresh.empty());
  // The first refresh came after the question and before "Hotovo...".
  EXPECT_EQ(boxesAtRefresh.front(), 1u);  // only the question was shown

  // The months are offered newest first.
  EXPECT_EQ(shown, (std::vector<std::string>{"Od  01.03.2021", "Od  01.02.2021", "Od  01.01.2021"}));
  ASSERT_EQ(ui.Messages.size(), 2u);
  EXPECT_EQ(ui.Messages[0].text, "Opravdu chcete smazat vše od data 01.02.2021 (včetně) ?"_cp);
  EXPECT_EQ(ui.Messages[0].caption, "Potvrzení"_cp);
  EXPECT_EQ(ui.Messages[0].buttons, MsgButtons::YesNo);
  EXPECT_EQ(ui.Messages[1].text, "Hotovo...");
  EXPECT_EQ(ui.Messages[1].caption, "Info");
  EXPECT_EQ(ui.Messages[1].icon, MsgIcon::Information);
  EXPECT_EQ(ui.WaitShows.front().state.info, "Moment, mažu data..."_cp);
  EXPECT_EQ(ui.WaitViewsAlive, 0);

  // A delete from 1 February keeps the first 31 days and the first month unchanged, and drops the
  // February and March ČEZ days.
  EXPECT_EQ(Daily(), std::vector<DayRecord>(daily.begin(), daily.begin() + 31));
  EXPECT_EQ(Monthly(), std::vector<DayRecord>(monthly.begin(), monthly.begin() + 1));
  EXPECT_EQ(RawDays().size(), 31u);
  ASSERT_EQ(PndDays().size(), 1u);
  EXPECT_EQ(PndDays()[0].Datum, Day(5, 1, 2021));
  EXPECT_FALSE(Store().DailyTable || Store().MonthlyTable);
}

TEST_F(DeleteTest, WithABatteryTheRestIsRecomputed) {
  const std::vector<SettlementModeRecord> modes = {Mode(Day(1, 1, 2021), 2000, 3000, 1500),
                                                   Mode(Day(20, 1, 2021), -12, 3000, 1500)};
  Fill(modes);
  ui.Answer(MsgPressed::Yes);
  RunDeleteCommand(Pick("Od  01.03.2021"));
  const auto daily = Daily();
  const auto monthly = Monthly();
  const auto periods = Periods();
  // 31 + 28 = 59 raw days remain, with the ČEZ days of January and February.
  EXPECT_EQ(RawDays().size(), 59u);
  EXPECT_EQ(PndDays().size(), 2u);
  ASSERT_EQ(daily.size(), 59u);
  EXPECT_EQ(ui.Messages.back().text, "Hotovo...");

  // Equal to the remaining raw days imported afresh, ČEZ figures included.
  testsupport::TempDir other;
  ResetDataStore();
  ui.ProgramFile = Utf8ToCp1250((other.path() / "kalvento").string());
  InitDataStore();
  SetModes(modes);
  PutPnd(Day(5, 1, 2021), 9, 9);
  PutPnd(Day(5, 2, 2021), 9, 9);
  Import(VariedDays(Day(1, 1, 2021), 31));
  Import(VariedDays(Day(1, 2, 2021), 28));
  // The fresh store imports the days first and then recomputes, so the January and February ČEZ
  // figures are applied as in the delete.
  ASSERT_TRUE(RecomputeAll(false));
  EXPECT_EQ(Daily(), daily);
  EXPECT_EQ(Monthly(), monthly);
  EXPECT_EQ(Periods(), periods);
}

TEST_F(DeleteTest, TheOldestMonthDeletesEverything) {
  Fill({Mode(Day(1, 1, 2021), -12, 3000, 1500)});
  ui.Answer(MsgPressed::Yes);
  RunDeleteCommand(Pick("Od  01.01.2021"));
  // Choosing the oldest month asks about all data, and deleting it empties all five tables.
  EXPECT_EQ(ui.Messages[0].text, "Opravdu chcete smazat veškerá data ?"_cp);
  EXPECT_TRUE(Daily().empty());
  EXPECT_TRUE(Monthly().empty());
  EXPECT_TRUE(Periods().empty());
  EXPECT_TRUE(RawDays().empty());
  EXPECT_TRUE(PndDays().empty());
}

TEST_F(DeleteTest, DecliningOrAnEmptyDatabaseChangesNothing) {
  bool asked = false;
  // On an empty database the picker is never called and only the warning is shown.
  RunDeleteCommand([&](const std::vector<std::string>&) {
    asked = true;
    return 0;
  });
  EXPECT_FALSE(asked);
  ASSERT_EQ(ui.Messages.size(), 1u);
  EXPECT_EQ(ui.Messages[0].text, "Databáze je prázdná, není co mazat."_cp);
  EXPECT_EQ(ui.Messages[0].icon, MsgIcon::Warning);

  Fill({Mode(Day(1, 1, 2021), 2000, 3000, 1500)});
  const auto daily = Daily();
  ui.Messages.clear();
  ui.Answer(MsgPressed::No);
  RunDeleteCommand(Pick("Od  01.02.2021"));
  // A box that could not be shown counts as no consent, like answering No.
  ui.Answer(MsgPressed::NotShown);  // a box that failed is no consent
  RunDeleteCommand(Pick("Od  01.02.2021"));
  // A picker returning -1 asks nothing: the two messages are the questions of the No and NotShown
  // runs.
  RunDeleteCommand([](const std::vector<std::string>&) { return -1; });
  EXPECT_EQ(Daily(), daily);
  EXPECT_EQ(ui.Messages.size(), 2u);
}

}  // namespace
}  // namespace kv
