/*
 * Tests the import of a monthly report, read from CSV or from a spreadsheet hook, into the raw,
 * daily and monthly tables through ImportRavoReportFile and ImportRavoReport. Row and Month build
 * report lines under the fixed header, and Write puts them into the test directory as CRLF text.
 * RavoImportTest::Run clears the captured messages, runs one import and checks that no table is
 * left open. Each test then checks the result, the only message shown, the stored dates and
 * fields, and whether the file was renamed to its "~" extension. Fault tests swap the file layer
 * through SetFiles and put the previous layer back after the run.
 */
#include "app/ravoimport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "app/cmdjournal.h"
#include "app/support/importfixture.h"
#include "app/tablerecord.h"
#include "foundation/vtmsg.h"
#include "support/faultyfile.h"
#include "support/passthroughfiles.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using testsupport::CrLfText;
using testsupport::Day;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

// The six column titles of a full report; tests that build other headers show which of these the
// import needs.
const std::string kHeader =
    "Datum;PV (kWh);Prodej (kWh);Koupit (kWh);Spotřeba (kWh);Vlastní spotř. fotovoltaiky (kWh)"_cp;

// One report row: overflow d, purchase 2, consumption 10 + d, own use 1,5.
std::string Row(int d, int m, int y, const std::string& consumption = "") {
  // Sixteen bytes hold "dd.mm.yyyy" and its terminator for every day, month and four-digit year
  // used here.
  char date[16];
  std::snprintf(date, sizeof date, "%02d.%02d.%04d", d, m, y);
  // Columns run date, 99, d, 2, consumption, 1,5; Row(2, 3, 2024) gives
  // "02.03.2024;99;2;2;12;1,5".
  return std::string(date) + ";99;" + std::to_string(d) + ";2;" +
         (consumption.empty() ? std::to_string(10 + d) : consumption) + ";1,5";
}

// Index 0 is the header, so with from = 1 the line at index i is day i; tests replace or erase
// rows by that index.
std::vector<std::string> Month(int from, int to, int m, int y) {
  std::vector<std::string> lines{kHeader};
  for (int d = from; d <= to; ++d) lines.push_back(Row(d, m, y));
  return lines;
}

class RavoImportTest : public testsupport::ImportTest {
 protected:
  void SetUp() override {
    ImportTest::SetUp();
    // Counts each arming, so a test can check both how often and when the mode dialog was armed.
    hooks.armModeDialog = [this] { ++modeDialogArmed; };
  }

  ImportResult Run(const std::string& file) {
    // Messages from earlier runs are dropped, so OnlyMessage sees this run alone.
    ui.Messages.clear();
    const ImportResult r = ImportRavoReportFile(file, hooks);
    // Every exit, whether refused, failed or imported, must close the daily table again.
    EXPECT_EQ(Store().DailyTable, nullptr) << "tables left open";
    return r;
  }
  static std::vector<std::int32_t> DailyDates() {
    std::vector<std::int32_t> v;
    for (const auto& d : Daily()) v.push_back(d.Datum);
    return v;
  }
  // Inclusive: Range(Day(1, 3, 2024), Day(31, 3, 2024)) gives 31 numbers, matching stored dates
  // only if Day gives consecutive numbers for consecutive days.
  static std::vector<std::int32_t> Range(std::int32_t from, std::int32_t to) {
    std::vector<std::int32_t> v;
    for (std::int32_t d = from; d <= to; ++d) v.push_back(d);
    return v;
  }

  int modeDialogArmed = 0;
};

TEST_F(RavoImportTest, FullMonthIsStoredAndTheFileRenamedUnchanged) {
  const std::string bytes = CrLfText(Month(1, 31, 3, 2024));
  const std::string file = Write("brezen.csv", bytes);
  EXPECT_EQ(Run(file), ImportResult::Imported);
  EXPECT_EQ(OnlyMessage(), Done(file, 31));
  EXPECT_EQ(ui.Messages[0].iconCode, kMiDefault);

  // Day 2 traced through Row: column C gives 2, D gives 2, consumption 10 + 2 = 12, own use 1,5,
  // and 2 + 1,5 = 3.5 for VyrobaCelk.
  EXPECT_EQ(DailyDates(), Range(Day(1, 3, 2024), Day(31, 3, 2024)));
  const DayRecord d2 = Daily()[1];
  EXPECT_EQ(d2.Pretoky, 2);
  EXPECT_EQ(d2.Koupit, 2);
  EXPECT_EQ(d2.Spotreba, 12);
  EXPECT_EQ(d2.OdberFVE, 1.5);
  EXPECT_EQ(d2.VyrobaCelk, 3.5);
  // 2 kWh at 2000 per MWh is 2 * 2000 / 1000 = 4.
  EXPECT_DOUBLE_EQ(d2.ProdejKc, 4);  // 2000 per MWh
  ASSERT_EQ(RawDays().size(), 31u);
  EXPECT_EQ(RawDays()[30].Spotreba, 41);
  ASSERT_EQ(Monthly().size(), 1u);
  // The month's Pretoky is 1 + 2 + ... + 31 = 496.
  EXPECT_DOUBLE_EQ(Monthly()[0].Pretoky, 31 * 32 / 2);

  // A stored report is renamed from .csv to .~csv with its bytes untouched.
  EXPECT_FALSE(fs::exists(dir / "brezen.csv"));
  EXPECT_EQ(ReadBytes(dir / "brezen.~csv"), bytes);
}

TEST_F(RavoImportTest, SameReportAgainIsRefusedAndKeepsItsName) {
  const std::string file = Write("m.csv", CrLfText(Month(1, 31, 3, 2024)));
  ASSERT_EQ(Run(file), ImportResult::Imported);
  // Renaming back offers the very same report a second time.
  fs::rename(dir / "m.~csv", dir / "m.csv");
  EXPECT_EQ(Run(file), ImportResult::Refused);
  EXPECT_EQ(OnlyMessage(), "Chybné datum: Tento soubor již byl kompletně naimportován. Nelze importovat znovu."_cp);
  EXPECT_EQ(ui.Messages[0].iconCode, kMiError);
  EXPECT_TRUE(fs::exists(dir / "m.csv"));
  EXPECT_EQ(Daily().size(), 31u);
  EXPECT_EQ(RawDays().size(), 31u);
}

TEST_F(RavoImportTest, LaterReportCompletesAPartialMonth) {
  const std::string half = Write("a.csv", CrLfText(Month(1, 15, 3, 2024)));
  ASSERT_EQ(Run(half), ImportResult::Imported);
  EXPECT_EQ(DailyDates(), Range(Day(1, 3, 2024), Day(15, 3, 2024)));

  const std::string full = Write("b.csv", CrLfText(Month(1, 31, 3, 2024)));
  EXPECT_EQ(Run(full), ImportResult::Imported);
  // Days 1 to 15 are stored already, so only 16 to 31 are new: 16 days.
  EXPECT_EQ(OnlyMessage(), Done(full, 16));
  EXPECT_EQ(DailyDates(), Range(Day(1, 3, 2024), Day(31, 3, 2024)));
  EXPECT_EQ(RawDays().size(), 31u);
  ASSERT_EQ(Monthly().size(), 1u);
  EXPECT_DOUBLE_EQ(Monthly()[0].Pretoky, 31 * 32 / 2);
}

TEST_F(RavoImportTest, TrailingZeroDaysWaitButAZeroDayInsideIsStored) {
  ASSERT_EQ(Run(Write("feb.csv", CrLfText(Month(1, 29, 2, 2024)))), ImportResult::Imported);

  std::vector<std::string> march{kHeader};
  for (int d = 1; d <= 31; ++d)
    march.push_back(Row(d, 3, 2024, d == 5 || d > 15 ? "0" : ""));
  const std::string first = Write("mar1.csv", CrLfText(march));
  EXPECT_EQ(Run(first), ImportResult::Imported);
  // The zero days at the end wait for a later report, while day 5 lies between stored days and is
  // kept.
  EXPECT_EQ(OnlyMessage(), Done(first, 15));
  EXPECT_EQ(DailyDates(), Range(Day(1, 2, 2024), Day(15, 3, 2024)));
  // 29 February days come first, so 5 March sits at index 29 + 4.
  EXPECT_EQ(Daily()[29 + 4].Spotreba, 0);  // 5 March

  const std::string second = Write("mar2.csv", CrLfText(Month(1, 31, 3, 2024)));
  EXPECT_EQ(Run(second), ImportResult::Imported);
  // The full report then adds the 16 held-back days.
  EXPECT_EQ(OnlyMessage(), Done(second, 16));
  EXPECT_EQ(DailyDates(), Range(Day(1, 2, 2024), Day(31, 3, 2024)));
}

TEST_F(RavoImportTest, EmptyDatabaseSkipsZeroConsumptionRows) {
  std::vector<std::string> lines{kHeader};
  for (int d = 1; d <= 31; ++d) lines.push_back(Row(d, 3, 2024, d < 4 || d == 10 ? "0" : ""));
  const std::string file = Write("z.csv", CrLfText(lines));
  EXPECT_EQ(Run(file), ImportResult::Imported);
  // With nothing stored yet, the rows for days 1 to 3 and day 10 are all left out: 31 - 4 = 27
  // days.
  EXPECT_EQ(OnlyMessage(), Done(file, 27));
  EXPECT_EQ(Daily().front().Datum, Day(4, 3, 2024));
  EXPECT_EQ(Daily().back().Datum, Day(31, 3, 2024));
}

TEST_F(RavoImportTest, ChronologyRefusalsStoreNothing) {
  ASSERT_EQ(Run(Write("f.csv", CrLfText(Month(1, 29, 2, 2024)))), ImportResult::Imported);
  ASSERT_EQ(Run(Write("m.csv", CrLfText(Month(1, 31, 3, 2024)))), ImportResult::Imported);
  // February's 29 days and March's 31 days.
  ASSERT_EQ(Daily().size(), 60u);

  struct Case { std::string name; std::vector<std::string> lines; std::string message; };
  // In turn: a month before the stored data, a month whose next month is stored, a month stored
  // whole, and part of a stored month.
  const Case cases[] = {
      {"jan.csv", Month(1, 31, 1, 2024),
       "Chybné datum: Nelze importovat před již naimportovaná data. Import musí probíhat chronologicky."_cp},
      {"feb.csv", Month(1, 29, 2, 2024),
       "Chybné datum: Nelze importovat, je již naimportován následující měsíc. Import musí probíhat chronologicky."_cp},
      {"again.csv", Month(1, 31, 3, 2024),
       "Chybné datum: Tento soubor již byl kompletně naimportován. Nelze importovat znovu."_cp},
      {"half.csv", Month(1, 12, 3, 2024),
       "Chybné datum: Tento soubor již byl kompletně naimportován. Nelze importovat znovu."_cp},
  };
  for (const auto& c : cases) {
    const std::string bytes = CrLfText(c.lines);
    const std::string file = Write(c.name, bytes);
    EXPECT_EQ(Run(file), ImportResult::Refused) << c.name;
    EXPECT_EQ(OnlyMessage(), c.message) << c.name;
    // A refused report keeps its name and its bytes.
    EXPECT_EQ(ReadBytes(dir / c.name), bytes) << c.name;
    EXPECT_EQ(Daily().size(), 60u) << c.name;
    EXPECT_EQ(RawDays().size(), 60u) << c.name;
    EXPECT_EQ(Monthly().size(), 2u) << c.name;
  }

  // A database that starts in the middle of a month (its first days had no
  // data yet) refuses that month's full report as lying before it.
  ResetDataStore();
  // A fresh store with a single mode, so May's dates have a mode.
  fs::remove_all(DataDir());
  InitDataStore();
  SetModes({Mode(Day(1, 1, 2020), 2000, 3000, 1500)});
  std::vector<std::string> late{kHeader};
  // Days 1 to 14 report zero consumption, so the store starts on 15 May: 17 days.
  for (int d = 1; d <= 31; ++d) late.push_back(Row(d, 5, 2024, d < 15 ? "0" : ""));
  ASSERT_EQ(Run(Write("late.csv", CrLfText(late))), ImportResult::Imported);
  // May's full report reaches back before 15 May and is refused with the January case's message.
  EXPECT_EQ(Run(Write("may.csv", CrLfText(Month(1, 31, 5, 2024)))), ImportResult::Refused);
  EXPECT_EQ(OnlyMessage(), cases[0].message);
  EXPECT_EQ(Daily().size(), 17u);
}

TEST_F(RavoImportTest, UnreadableCellGivesOneMessageAndStoresNothing) {
  struct Case { int row; std::string line; std::string message; };
  // Row numbers count data rows after the header, and the value is shown upper-cased with spaces
  // removed, so "12 kWh" becomes "12KWH".
  const Case cases[] = {
      {3, "03.03.2024;99;3;12 kWh;13;1,5",
       "Chybný formát dat: Hodnotu \"12KWH\" nelze převést na číslo (ř.3,sl.D). Import je přerušen"_cp},
      {2, "32.03.2024;99;x;2;12;1,5",
       "Chybný formát dat: Hodnotu \"32.03.2024\" nelze převést na datum (ř.2,sl.A). Import je přerušen"_cp},
      {31, "2024-03-31;99;31;2;41;1 ,5 l",
       "Chybný formát dat: Hodnotu \"1,5L\" nelze převést na číslo (ř.31,sl.F). Import je přerušen"_cp},
      // Numbers whose settlement would not stay finite: a day priced at
      // 3000 per MWh, summed over the month, would overflow to infinity.
      {4, "04.03.2024;99;4;1,5e308;14;1,5",
       "Chybný formát dat: Hodnotu \"1,5E308\" nelze převést na číslo (ř.4,sl.D). Import je přerušen"_cp},
      {7, "07.03.2024;99;1e300;2;17;1,5",
       "Chybný formát dat: Hodnotu \"1E300\" nelze převést na číslo (ř.7,sl.C). Import je přerušen"_cp},
      {9, "09.03.2024;99;9;2;19;inf",
       "Chybný formát dat: Hodnotu \"INF\" nelze převést na číslo (ř.9,sl.F). Import je přerušen"_cp},
  };
  for (const auto& c : cases) {
    auto lines = Month(1, 31, 3, 2024);
    // The header sits at index 0, so c.row is also the row number the message names.
    lines[static_cast<std::size_t>(c.row)] = c.line;
    const std::string file = Write("bad.csv", CrLfText(lines));
    EXPECT_EQ(Run(file), ImportResult::Refused) << c.line;
    EXPECT_EQ(OnlyMessage(), c.message);
    EXPECT_TRUE(Daily().empty());
    EXPECT_TRUE(RawDays().empty());
    // Nothing is stored and the file keeps its name, so the user can correct it and import it
    // again.
    EXPECT_TRUE(fs::exists(dir / "bad.csv"));
  }
}

TEST_F(RavoImportTest, DatesMustRiseWithinTheMonth) {
  for (int dup : {0, 1}) {
    auto lines = Month(1, 31, 3, 2024);
    // With dup set, the sixth data row repeats day 5; without it, the row goes back to day 2.
    lines[6] = dup ? Row(5, 3, 2024) : Row(2, 3, 2024);  // row 6 repeats day 5 / goes back to day 2
    const std::string file = Write("order.csv", CrLfText(lines));
    EXPECT_EQ(Run(file), ImportResult::Refused);
    EXPECT_EQ(OnlyMessage(), "Chybné datum: Datum \""_cp + (dup ? "05" : "02") +
                                 ".03.2024\" (ř.6) nenásleduje po předchozím dni sestavy. Import je přerušen"_cp);
    EXPECT_TRUE(Daily().empty());
  }
}

// A report that skips days inside its month is refused naming them, with
// nothing stored: a day left out could never be added once the days after
// it are stored. The whole report then imports every day.
TEST_F(RavoImportTest, AReportThatSkipsADayIsRefusedNamingIt) {
  struct Case {
    // Inclusive range of the June days erased from the report.
    int first, last;  // the days left out
    std::string said;
  };
  const Case cases[] = {
      {10, 10, "Chybné datum: Datum \"11.06.2024\" (ř.10) nenásleduje po předchozím dni sestavy. "
               "V sestavě chybí den 10.06.2024. Import je přerušen"_cp},
      {2, 4, "Chybné datum: Datum \"05.06.2024\" (ř.2) nenásleduje po předchozím dni sestavy. "
             "V sestavě chybí dny 02.06.2024 až 04.06.2024. Import je přerušen"_cp},
      {29, 29, "Chybné datum: Datum \"30.06.2024\" (ř.29) nenásleduje po předchozím dni sestavy. "
               "V sestavě chybí den 29.06.2024. Import je přerušen"_cp},
  };
  for (const Case& c : cases) {
    auto lines = Month(1, 30, 6, 2024);
    // Erasing indices 10 to 10 removes day 10, so row 10 then holds day 11, the date and row the
    // first message names.
    lines.erase(lines.begin() + c.first, lines.begin() + c.last + 1);
    const std::string file = Write("gap.csv", CrLfText(lines));
    EXPECT_EQ(Run(file), ImportResult::Refused) << c.first;
    EXPECT_EQ(OnlyMessage(), c.said);
    EXPECT_TRUE(Daily().empty());
    EXPECT_TRUE(RawDays().empty());
    EXPECT_TRUE(fs::exists(dir / "gap.csv"));
  }
  const std::string full = Write("june.csv", CrLfText(Month(1, 30, 6, 2024)));
  EXPECT_EQ(Run(full), ImportResult::Imported);
  EXPECT_EQ(DailyDates(), Range(Day(1, 6, 2024), Day(30, 6, 2024)));
}

// Days of a report's month missing between the stored days and the report
// are refused the same way; a whole month skipped is not.
TEST_F(RavoImportTest, AReportThatLeavesAGapAfterTheStoredDaysIsRefusedNamingIt) {
  // June 1 to 15 are stored before the cases run.
  ASSERT_EQ(Run(Write("a.csv", CrLfText(Month(1, 15, 6, 2024)))), ImportResult::Imported);
  struct Case {
    std::vector<std::string> lines;
    std::string said;
  };
  // July starting on the 3rd is refused naming only 1 and 2 July, not June's missing second half.
  const Case cases[] = {
      {Month(17, 30, 6, 2024),
       "Chybné datum: Datum \"17.06.2024\" (ř.1) nenavazuje na naimportovaná data. "
       "V sestavě chybí den 16.06.2024. Import je přerušen"_cp},
      {Month(3, 31, 7, 2024),
       "Chybné datum: Datum \"03.07.2024\" (ř.1) nenavazuje na naimportovaná data. "
       "V sestavě chybí dny 01.07.2024 až 02.07.2024. Import je přerušen"_cp},
  };
  for (const Case& c : cases) {
    const std::string file = Write("gap.csv", CrLfText(c.lines));
    EXPECT_EQ(Run(file), ImportResult::Refused);
    EXPECT_EQ(OnlyMessage(), c.said);
    // The stored days stay exactly June 1 to 15 after each refusal.
    EXPECT_EQ(DailyDates(), Range(Day(1, 6, 2024), Day(15, 6, 2024)));
    EXPECT_TRUE(fs::exists(dir / "gap.csv"));
  }
  // June completed, so July is the next month missing as a whole.
  ASSERT_EQ(Run(Write("june.csv", CrLfText(Month(1, 30, 6, 2024)))), ImportResult::Imported);
  // July is skipped whole: August's report starting on its 3rd misses the
  // 1st and 2nd only.
  EXPECT_EQ(Run(Write("aug3.csv", CrLfText(Month(3, 31, 8, 2024)))), ImportResult::Refused);
  EXPECT_EQ(OnlyMessage(), "Chybné datum: Datum \"03.08.2024\" (ř.1) nenavazuje na naimportovaná data. "
                           "V sestavě chybí dny 01.08.2024 až 02.08.2024. Import je přerušen"_cp);
  EXPECT_EQ(Run(Write("aug.csv", CrLfText(Month(1, 31, 8, 2024)))), ImportResult::Imported);
  // June's 30 days and August's 31; July stays empty.
  EXPECT_EQ(Daily().size(), 30u + 31u);
}

TEST_F(RavoImportTest, ReportEndsWithItsMonth) {
  auto lines = Month(1, 31, 3, 2024);
  // A row from the next month and a totals row after day 31 are left unread.
  lines.push_back(Row(1, 4, 2024));
  lines.push_back("Celkem;;;;;");
  const std::string file = Write("over.csv", CrLfText(lines));
  EXPECT_EQ(Run(file), ImportResult::Imported);
  EXPECT_EQ(DailyDates(), Range(Day(1, 3, 2024), Day(31, 3, 2024)));

  // A month without its last day ends at the first day of the next month.
  auto gap = Month(1, 30, 4, 2024);
  // Drops 30 April, so the row that follows it is 1 May.
  gap.pop_back();
  gap.push_back(Row(1, 5, 2024));
  const std::string g = Write("gap.csv", CrLfText(gap));
  EXPECT_EQ(Run(g), ImportResult::Imported);
  // The import ends at 1 May, so 29 April is the last day stored.
  EXPECT_EQ(Daily().back().Datum, Day(29, 4, 2024));
}

// The dialog is armed once the refusal was read: the window's timer would
// otherwise open it over the box, which waits until the command lets the
// data go.
TEST_F(RavoImportTest, DayWithoutModeArmsTheModeDialog) {
  // The only mode starts on 10 March, so 1 March has none.
  SetModes({Mode(Day(10, 3, 2024), 2000, 3000, 1500)});
  const std::string file = Write("nomode.csv", CrLfText(Month(1, 31, 3, 2024)));
  int armedWhileShown = -1;
  // Records the arming count while the refusal is shown; it must still be 0 then and 1 afterwards.
  ui.OnMessage = [&](const MessageBoxRequest&) { armedWhileShown = modeDialogArmed; };
  EXPECT_EQ(Run(file), ImportResult::Refused);
  ui.OnMessage = nullptr;
  EXPECT_EQ(armedWhileShown, 0) << "the mode dialog was armed before the refusal was shown";
  EXPECT_EQ(OnlyMessage(),
            "Chybné datum: Datum \"01.03.2024\" nemá nastavený režim účtování. Asi je v definici přetržka v datumech. "
            "Import je přerušen"_cp);
  EXPECT_EQ(modeDialogArmed, 1);
  EXPECT_TRUE(Daily().empty());
}

TEST_F(RavoImportTest, MissingColumnsAreNamed) {
  struct Case { std::string header; std::string message; };
  // Messages name the columns by their keys: "Den" leaves DATUM unfound, and "Datum;X" leaves
  // four.
  const Case cases[] = {
      {"Den;Prodej;Koupit;Spotřeba;Vlastní spotř. fotovoltaiky"_cp,
       "Chyba: Nenalezen sloupec s označením \"DATUM\""_cp},
      {"Datum;Koupit;Spotřeba"_cp, "Chyba: Nenalezeny 2 sloupce: \"PRODEJ, SPOTREBAFVE\""_cp},
      {"Datum;Prodej;Koupit;Spotřeba;Vlastní výroba"_cp, "Chyba: Nenalezen sloupec s označením \"SPOTREBAFVE\""_cp},
      {"Datum;X", "Chyba: Nenalezeny 4 sloupce: \"PRODEJ, KOUPIT, SPOTREBA, SPOTREBAFVE\""},
  };
  for (const auto& c : cases) {
    const std::string file = Write("cols.csv", CrLfText({c.header, "01.03.2024;1;2;3;4"}));
    EXPECT_EQ(Run(file), ImportResult::Refused) << c.header;
    EXPECT_EQ(OnlyMessage(), c.message);
  }
  // Five missing columns use a different wording from two or four.
  EXPECT_EQ(MissingColumnsText({"A", "B", "C", "D", "E"}), "Nenalezeno 5 sloupců: \"A, B, C, D, E\""_cp);
}

TEST_F(RavoImportTest, ColumnsByConfiguredTextLetterOrTheThreeWords) {
  // Koupit configured by its letter, own consumption by a text the header does
  // not carry: the letter wins whatever the header says, and the three words
  // still find own consumption.
  std::string ini = ReadBytes(dir / "kalvento.ini");
  // The length 13 covers exactly "Koupit=Koupit" in the ini text.
  ini.replace(ini.find("Koupit=Koupit"), 13, "Koupit=c");
  // The length 39 covers exactly "SpotrebaFVE=Vlastni spotr. fotovoltaiky".
  ini.replace(ini.find("SpotrebaFVE=Vlastni spotr. fotovoltaiky"), 39, "SpotrebaFVE=Neco jineho");
  WriteBytes(dir / "kalvento.ini", ini);
  const std::string file =
      Write("cfg.csv", CrLfText({"Datum;Prodej;Nákup ze sítě;Spotřeba;Vlastní spotřeba z fotovoltaiky"_cp,
                             "01.03.2024;1;2;3;4"}));
  EXPECT_EQ(Run(file), ImportResult::Imported);
  ASSERT_EQ(Daily().size(), 1u);
  // Letter c takes the third column, whose title differs from the configured text, giving 2.
  EXPECT_EQ(Daily()[0].Koupit, 2);
  EXPECT_EQ(Daily()[0].OdberFVE, 4);
}

TEST_F(RavoImportTest, FillerLinesAndUtf8AreReadWithoutTouchingTheFile) {
  // Two lines holding only separators come before the header.
  const std::string bytes = ";;;;;\r\n;;;;\r\n" + CrLfText(Month(1, 31, 3, 2024));
  const std::string file = Write("fill.csv", bytes);
  EXPECT_EQ(Run(file), ImportResult::Imported);
  EXPECT_EQ(Daily().size(), 31u);
  // The renamed file keeps the filler lines, so the import never rewrote it.
  EXPECT_EQ(ReadBytes(dir / "fill.~csv"), bytes);

  // The next month as UTF-8 with a byte-order mark.
  const std::string utf8 = "\xEF\xBB\xBF" + Cp1250ToUtf8(CrLfText(Month(1, 30, 4, 2024)));
  EXPECT_EQ(Run(Write("utf.csv", utf8)), ImportResult::Imported);
  EXPECT_EQ(Daily().size(), 61u);
}

TEST_F(RavoImportTest, PortalDaysWithCezDataAreSettledAsTheRecomputeDoes) {
  // ČEZ figures for 2 and 31 March replace the report's own figures for those days.
  PutPnd(Day(2, 3, 2024), 7, 9);
  PutPnd(Day(31, 3, 2024), 0.5, 20);
  ASSERT_EQ(Run(Write("c.csv", CrLfText(Month(1, 31, 3, 2024)))), ImportResult::Imported);
  const auto daily = Daily();
  EXPECT_EQ(daily[1].Pretoky, 7);
  EXPECT_EQ(daily[1].Koupit, 9);
  // 7 + 1,5 own use gives 8.5, and 9 + 1,5 gives 10.5.
  EXPECT_EQ(daily[1].VyrobaCelk, 8.5);
  EXPECT_EQ(daily[1].Spotreba, 10.5);
  EXPECT_EQ(daily[2].Pretoky, 3);  // no ČEZ day: the portal's figures
  // The raw table keeps the portal's own figures.
  EXPECT_EQ(RawDays()[1].Pretoky, 2);
  EXPECT_EQ(RawDays()[1].Spotreba, 12);
  EXPECT_EQ(RawDays().size(), 31u);

  const auto monthly = Monthly();
  // Recomputing everything from stored data must give the same daily and monthly tables as the
  // import did.
  ASSERT_TRUE(RecomputeAll(false));
  EXPECT_EQ(Daily(), daily);
  EXPECT_EQ(Monthly(), monthly);
}

TEST_F(RavoImportTest, UnopenableReportGivesTheOpenMessage) {
  const std::string cannot = "Chyba: Nelze spustit Excel/Calc, nebo nelze otevřít soubor"_cp;
  // A missing file, a file of separator lines only, a spreadsheet without an office hook and a
  // hook that throws all end in the same open message.
  EXPECT_EQ(Run(Utf8ToCp1250((dir / "missing.csv").string())), ImportResult::Refused);
  EXPECT_EQ(OnlyMessage(), cannot);
  EXPECT_EQ(Run(Write("only.csv", ";;;;\r\n;;;;;\r\n")), ImportResult::Refused);
  EXPECT_EQ(OnlyMessage(), cannot);
  // No office: a spreadsheet cannot be opened.
  EXPECT_EQ(Run(Write("sheet.xls", "x")), ImportResult::Refused);
  EXPECT_EQ(OnlyMessage(), cannot);
  hooks.openSpreadsheet = [](const std::string&) -> std::unique_ptr<ReportRowSource> {
    throw std::runtime_error("no office");
  };
  EXPECT_EQ(Run(Write("sheet.xls", "x")), ImportResult::Refused);
  EXPECT_EQ(OnlyMessage(), cannot);
  EXPECT_TRUE(fs::exists(dir / "sheet.xls"));
  // A header without data rows is not an imported month.
  EXPECT_EQ(Run(Write("head.csv", CrLfText({kHeader}))), ImportResult::Refused);
  EXPECT_EQ(OnlyMessage(), "Chyba: Sestava neobsahuje žádný řádek s daty. Import je přerušen"_cp);
  EXPECT_TRUE(fs::exists(dir / "head.csv"));
}

TEST_F(RavoImportTest, FailedStoreKeepsTheFileName) {
  const std::string file = Write("fail.csv", CrLfText(Month(1, 31, 3, 2024)));
  // OnFullDisk runs the import while writes fail as on a full disk.
  const ImportResult r = OnFullDisk([&] { return ImportRavoReportFile(file, hooks); });
  EXPECT_EQ(r, ImportResult::Failed);
  // A full disk ends the command with its own message naming the table, not
  // as a database fault, and the user learns that the import was undone.
  ASSERT_EQ(ui.Messages.size(), 2u);
  EXPECT_EQ(ui.Messages[0].caption, "Chyba");
  EXPECT_NE(ui.Messages[0].text.find("ravod.dat"), std::string::npos) << ui.Messages[0].text;
  EXPECT_TRUE(ToldUnsettled(ui.Messages[1])) << ui.Messages[1].text;
  EXPECT_TRUE(fs::exists(dir / "fail.csv"));
  // No stored data, so no rename.
  EXPECT_FALSE(fs::exists(dir / "fail.~csv"));
}

// Wherever the disk fills up during the import, the user reads that it did,
// and the database message keeps its status line with the reason below it:
// also where the day that failed had closed a battery period that the full
// disk then keeps from being opened again.
TEST_F(RavoImportTest, FullDiskIsToldAsSuchWhereverItStops) {
  const std::vector<SettlementModeRecord> saleOnly{Mode(Day(1, 1, 2020), 2000, 3000, 1500)};
  // The first mode lasts until 2 March, so 1 March is settled under it and 2 March under the next
  // one.
  const std::vector<SettlementModeRecord> batteryThenSale{Mode(Day(1, 1, 2020), -12, 3000, 1500),
                                                          Mode(Day(2, 3, 2024), 2000, 3000, 1500)};
  for (const auto* modes : {&saleOnly, &batteryThenSale}) {
    SCOPED_TRACE(modes == &saleOnly ? "sale only" : "battery, then sale");
    int databaseMessages = 0;
    // The first lambda prepares each run, the second imports, and the third checks each run that
    // failed.
    const int failedRuns = OnFullDiskFromEachWrite(
        [&] {
          SetModes(*modes);
          Write("full.csv", CrLfText(Month(1, 3, 3, 2024)));
          // Only 2 March gets ČEZ figures, so one of the three days takes that path.
          PutPnd(Day(2, 3, 2024), 7, 9);  // one day goes through the ČEZ figures
        },
        [&] { return ImportRavoReportFile((dir / "full.csv").string(), hooks); },
        [&](ImportResult r, const std::vector<MessageBoxRequest>& messages) {
          EXPECT_EQ(r, ImportResult::Failed);
          ASSERT_FALSE(messages.empty());
          const std::string& text = messages[0].text;
          EXPECT_NE(text.find("disk je plný."_cp), std::string::npos) << text;
          // Other captions need only the full-disk text; the database message is also checked for
          // its layout.
          if (messages[0].caption != "Fatální chyba databáze"_cp) return;
          ++databaseMessages;
          // rfind from position 0 succeeds only when the text starts with this line.
          EXPECT_EQ(text.rfind("Chyba vložení záznamu do databáze: \r\n"_cp, 0), 0u) << text;
          const std::size_t reason = text.find("\r\nSoubor "_cp);
          ASSERT_NE(reason, std::string::npos) << text;
          EXPECT_NE(text.find(" = ", 0), std::string::npos) << text;
          EXPECT_LT(text.find(" = "), reason) << text;  // the status line first
          // After the reason's line, the text ends with a blank line and the closing line.
          EXPECT_EQ(text.substr(text.find("\r\n", reason + 2)), "\r\n\r\nNelze pokračovat v importu"_cp) << text;
        });
    // More than ten write points failed, and both kinds of message appeared.
    EXPECT_GT(failedRuns, 10);
    EXPECT_GT(databaseMessages, 0);  // both kinds of message were met
    EXPECT_LT(databaseMessages, failedRuns);
  }
}

TEST_F(RavoImportTest, FailedCommitIsNoSuccess) {
  const std::string file = Write("sync.csv", CrLfText(Month(1, 31, 3, 2024)));
  { TableScope created; }  // the data files exist before the fault
  FaultyFileApi faulty(Files());
  FileApi* previous = SetFiles(&faulty);
  // Every sync fails from the first one on, with an I/O device error.
  faulty.FailFrom(FileOp::kSync, 1, winerr::kIoDevice);
  ui.Messages.clear();
  const ImportResult r = ImportRavoReportFile(file, hooks);
  // The previous layer is restored before any check, so later tests run on sound files.
  SetFiles(previous);
  EXPECT_EQ(r, ImportResult::Failed);
  ASSERT_FALSE(ui.Messages.empty());
  // A failed commit must show no completion text in any message.
  for (const auto& m : ui.Messages) EXPECT_EQ(m.text.find("Hotovo"), std::string::npos) << m.text;
  EXPECT_TRUE(fs::exists(dir / "sync.csv"));
  EXPECT_FALSE(fs::exists(dir / "sync.~csv"));
}

// Passes every call to another file layer and notes each write to a computed
// table's data or index file (daily, monthly, periods) made while the
// command's note is not on disk.
class NoteWatch final : public testsupport::PassThroughFileApi {
 public:
  // note_ is the path of the command's journal file, which must exist while computed tables are
  // written.
  NoteWatch(FileApi& inner, std::string note) : PassThroughFileApi(inner), note_(std::move(note)) {}
  std::vector<std::string> unnoted;

  uint32_t Open(const std::string& p, const FileOpenFlags& f, int& h) override {
    const uint32_t rc = inner_.Open(p, f, h);
    // Only successful opens are mapped; a handle seen here for the first time maps to an empty
    // path.
    if (rc == 0) paths_[h] = p;
    return rc;
  }
  uint32_t WriteAt(int h, int64_t pos, const void* b, std::size_t n, std::size_t& d) override {
    const fs::path path(paths_[h]);
    // Both the data file and its index share the table's stem, so both are watched.
    const std::string name = path.stem().string();
    // The engine's station files (".dia") are bookkeeping of the opens, not data.
    const bool table = (name == "ravod" || name == "ravom" || name == "ravob") && path.extension() != ".dia";
    bool noted = false;
    // A failed Exists call is not counted as a write without the note.
    if (table && inner_.Exists(note_, noted) == 0 && !noted)
      unnoted.push_back(paths_[h]);
    return inner_.WriteAt(h, pos, b, n, d);
  }

 private:
  std::string note_;
  std::map<int, std::string> paths_;
};

// The computed tables are written only under the command's note: on a sound
// store, and on one whose raw table holds the report's days already while
// the daily table does not (left so by a tool or a restore).
TEST_F(RavoImportTest, ComputedTablesAreWrittenOnlyUnderTheNote) {
  // Runs once on a fresh store and once where only the raw table already holds days 1 to 3.
  for (const bool rawStoredAlready : {false, true}) {
    SCOPED_TRACE(rawStoredAlready ? "raw days stored already" : "sound store");
    FreshStore();
    if (rawStoredAlready) {
      TableScope tables;
      for (int d = 1; d <= 3; ++d) {
        // Raw days are written straight into the raw table, leaving the daily table empty.
        PutRecord(*Store().RawTable, RawDayOf(PortalDay(Day(d, 3, 2024), d, 2, 1.5, 10 + d, d + 1.5)));
        ASSERT_EQ(Store().RawTable->Insert(), 0);
      }
    }
    const std::string file = Write("noted.csv", CrLfText(Month(1, 3, 3, 2024)));
    NoteWatch watch(Files(), JournalPath(Store().DataDir));
    FileApi* previous = SetFiles(&watch);
    Run(file);
    SetFiles(previous);
    // gtest builds the streamed text only on failure, so front() is read only when the list is not
    // empty.
    EXPECT_TRUE(watch.unnoted.empty()) << watch.unnoted.size() << " writes, first to " << watch.unnoted.front();
    // Whatever the import made of it, the computed tables agree with the raw days.
    EXPECT_FALSE(fs::exists(JournalPath(Store().DataDir)));
    const auto daily = Daily();
    ASSERT_EQ(daily.size(), RawDays().size());
    for (std::size_t i = 0; i < daily.size(); ++i) EXPECT_EQ(daily[i].Datum, RawDays()[i].Datum);
    ASSERT_EQ(Monthly().size(), 1u);
    // Consumption 10 + d for days 1 to 3 sums to 36.
    EXPECT_EQ(Monthly()[0].Spotreba, 11 + 12 + 13);
  }
}

// A spreadsheet as the office suite would give it: a title row, then the header.
class SheetSource : public ReportRowSource {
 public:
  explicit SheetSource(std::vector<std::vector<std::string>> rows) : rows_(std::move(rows)) {}
  // The header is read from the rows like any other row.
  bool HeaderLineSeparate() const override { return false; }
  int RowCount() const override { return static_cast<int>(rows_.size()); }
  int ColumnCount() const override { return 6; }
  // Rows and columns count from 1; anything outside the sheet or past a short row reads as empty.
  std::string Cell(int r, int c) const override {
    if (r < 1 || r > RowCount() || c < 1) return {};
    const auto& row = rows_[static_cast<std::size_t>(r - 1)];
    return c <= static_cast<int>(row.size()) ? row[static_cast<std::size_t>(c - 1)] : std::string();
  }

 private:
  std::vector<std::vector<std::string>> rows_;
};

TEST_F(RavoImportTest, SpreadsheetRowsComeThroughTheSameChecks) {
  std::string opened;
  hooks.openSpreadsheet = [&opened](const std::string& f) -> std::unique_ptr<ReportRowSource> {
    opened = f;
    // A title row and an empty row come before the header, on row 3.
    std::vector<std::vector<std::string>> rows{{"Měsíční zpráva"_cp}, {},
                                               {"Datum", "PV", "Prodej", "Koupit", "Spotřeba"_cp, "Vlastní spotř. fotovoltaiky"_cp}};
    for (int d = 1; d <= 30; ++d)
      rows.push_back({std::to_string(d) + ".4.2024", "0", std::to_string(d), "2", "12", "1"});
    // A row after the month's last day is never read, so its order does not matter.
    rows.push_back({"01.04.2024", "0", "1", "1", "1", "1"});  // out of order
    return std::make_unique<SheetSource>(rows);
  };
  const std::string file = Write("duben.xls", "sheet bytes");
  EXPECT_EQ(Run(file), ImportResult::Imported);
  // The hook receives the path exactly as it was given to the import.
  EXPECT_EQ(opened, file);
  EXPECT_EQ(DailyDates(), Range(Day(1, 4, 2024), Day(30, 4, 2024)));
  EXPECT_TRUE(fs::exists(dir / "duben.~xls"));
}

TEST_F(RavoImportTest, CommandAsksForTheFileFirst) {
  const std::vector<FileChoice> asked = ChoicesOffered(ImportRavoReport);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].title, "Vyber měsíční zprávu RAVO protálu"_cp);
  EXPECT_EQ(asked[0].filter, "RAVO - měsíční zpráva CSV cp1250|*.csv"_cp);
  EXPECT_EQ(asked[1].filter, "RAVO - měsíční zpráva|*.xls|RAVO - přeuloženo do CSV cp1250|*.csv"_cp);
  // Listing the choices shows no message.
  EXPECT_TRUE(ui.Messages.empty());

  const std::string file = Write("pick.csv", CrLfText(Month(1, 31, 1, 2024)));
  // The command imports whatever file the chooser returns.
  hooks.chooseFile = [&file](const FileChoice&) { return file; };
  EXPECT_EQ(ImportRavoReport(hooks), ImportResult::Imported);
  EXPECT_EQ(Daily().size(), 31u);
}

}  // namespace
}  // namespace kv
