/*
 * Tests the import of semicolon-separated meter files: each case writes a file into the fixture's
 * folder, runs it through Run or ImportPndDataFile, and compares the result, the message shown and
 * the days read back from the store. An accepted file is renamed to .~csv with its bytes
 * unchanged, while a refused or failed one keeps its name, and a refused one stores nothing.
 * Settings in the ini file decide which status texts admit a row and how columns are found. The
 * fixture's full-disk helpers make writes fail, to check what the user is then told.
 */
#include "app/pndimport.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/support/importfixture.h"
#include "foundation/vtmsg.h"
#include "support/faultyfile.h"
#include "settings/cfgtools.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using testsupport::CrLfText;
using testsupport::Day;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

// Columns A to E: date, VYROBA, its status, SPOTREBA, its status; error messages name columns by
// these letters.
const std::string kHeader = "Datum;VYROBA [kWh];Status;SPOTREBA [kWh];Status";
const std::string kOk = "naměřená data OK"_cp;

// Builds one row in the kHeader order; an empty status2 repeats status, so Line("05.01.2024", "6",
// "7") gives "05.01.2024;6;<kOk>;7;<kOk>" with both status columns passing.
std::string Line(const std::string& stamp, const std::string& over, const std::string& buy,
                 const std::string& status = kOk, const std::string& status2 = "") {
  return stamp + ";" + over + ";" + status + ";" + buy + ";" + (status2.empty() ? status : status2);
}

class PndImportTest : public testsupport::ImportTest {
 protected:
  // Clears earlier messages so OnlyMessage sees only this run's, and checks after every run,
  // whatever its result, that the PND table was closed.
  ImportResult Run(const std::string& file) {
    ui.Messages.clear();
    const ImportResult r = ImportPndDataFile(file, hooks);
    EXPECT_EQ(Store().PndTable, nullptr) << "tables left open";
    return r;
  }
  // Defaulted equality lets whole vectors of stored days be compared in one EXPECT_EQ.
  struct Stored { std::int32_t day; double over, buy; bool operator==(const Stored&) const = default; };
  static std::vector<Stored> Pnd() {
    std::vector<Stored> v;
    for (const auto& p : PndDays()) v.push_back({p.Datum, p.Pretoky, p.Koupit});
    return v;
  }
};

TEST_F(PndImportTest, StampsCloseTheDayBeforeAndTheFileIsRenamed) {
  // The junk lines before kHeader show the header need not be the first line; decimal commas such
  // as "1,5" are read as 1.5.
  const std::string bytes = CrLfText({";;;\r\n;;;;", kHeader,
                                  Line("02.01.2024 00:00:00", "1,5", "2,5"),
                                  Line("03.01.2024 00:00", "2", "3"),
                                  Line("03.01.2024 23:59", "4", "5"),
                                  Line("05.01.2024", "6", "7"),
                                  Line("07.01.2024 23:58:58", "8", "9")});
  const std::string file = Write("pnd_2024.csv", bytes);
  EXPECT_EQ(Run(file), ImportResult::Imported);
  EXPECT_EQ(OnlyMessage(), Done(file, 5));
  // As expected here: midnight stamps, with or without seconds, go to the day before, "03.01.2024
  // 23:59" stays on the 3rd, a bare date stays on its date, and "07.01.2024 23:58:58" lands on the
  // 6th.
  EXPECT_EQ(Pnd(), (std::vector<Stored>{{Day(1, 1, 2024), 1.5, 2.5},
                                        {Day(2, 1, 2024), 2, 3},
                                        {Day(3, 1, 2024), 4, 5},
                                        {Day(5, 1, 2024), 6, 7},
                                        {Day(6, 1, 2024), 8, 9}}));
  // The file is renamed, not copied, and keeps its exact bytes under the .~csv extension.
  EXPECT_FALSE(fs::exists(dir / "pnd_2024.csv"));
  EXPECT_EQ(ReadBytes(dir / "pnd_2024.~csv"), bytes);
}

TEST_F(PndImportTest, StatusDecidesWhichRowsAreReadAndStored) {
  const std::string outage = "naměřená data, výpadek napětí"_cp;
  const std::vector<std::string> lines = {
      kHeader,
      Line("02.01.2024 00:00", "1", "1", kOk),
      Line("03.01.2024 00:00", "2", "2", outage),
      Line("04.01.2024 00:00", "3", "3", "OK"),
      Line("05.01.2024 00:00", "12 kWh", "x", "chyba měření"_cp),  // neither read nor stored
      Line("06.01.2024 00:00", "5", "5", kOk, "náhradní hodnota"_cp),
      Line("07.01.2024 00:00", "6", "6", "data OK", outage),
  };
  EXPECT_EQ(Run(Write("pnd1.csv", CrLfText(lines))), ImportResult::Imported);
  // With the default settings kOk, the outage text and "OK" admit a row, and both status columns
  // must pass: the 6th's row fails on its second status, while the 7th's passes with "data OK" and
  // the outage text.
  EXPECT_EQ(Pnd(), (std::vector<Stored>{{Day(1, 1, 2024), 1, 1},
                                        {Day(2, 1, 2024), 2, 2},
                                        {Day(3, 1, 2024), 3, 3},
                                        {Day(6, 1, 2024), 6, 6}}));

  // Without the outage text in the settings those rows are left out, and the
  // keys line0 and line10 count as well.
  {
    // The braces close config before the store is rebuilt; line2 is emptied and line0 and line10
    // are filled.
    TConfig config;
    config.OpenStorage(Store().IniPath);
    config.SetSection("pnd_ok_line");
    config.WriteString("line2", "");
    config.WriteString("line0", "nahradni hodnota");
    config.WriteString("line10", "  Chyba Měření  "_cp);
  }
  // A fresh, empty store, so the next run's days cannot mix with those from pnd1.
  ResetDataStore();
  fs::remove_all(DataDir());
  InitDataStore();
  // The "chyba měření" row now passes its status, so its values are read: "12 kWh" shows as
  // "12KWH" in data row 4, column B, and the whole file is refused.
  EXPECT_EQ(Run(Write("pnd2.csv", CrLfText(lines))), ImportResult::Refused);
  EXPECT_EQ(OnlyMessage(),
            "Chybný formát dat: Hodnotu \"12KWH\" nelze převést na číslo (ř.4,sl.B). Import je přerušen"_cp);
  EXPECT_TRUE(Pnd().empty());
  EXPECT_TRUE(fs::exists(dir / "pnd2.csv"));

  auto fixed = lines;
  fixed[4] = Line("05.01.2024 00:00", "4", "4", "chyba měření"_cp);
  EXPECT_EQ(Run(Write("pnd3.csv", CrLfText(fixed))), ImportResult::Imported);
  // "nahradni hodnota" admits the 6th's row, so matching ignores accents, and "  Chyba Měření  "
  // admits the 5th's row despite spaces and case; the outage rows (3.1 and 7.1) are now left out.
  EXPECT_EQ(Pnd(), (std::vector<Stored>{{Day(1, 1, 2024), 1, 1},
                                        {Day(3, 1, 2024), 3, 3},
                                        {Day(4, 1, 2024), 4, 4},
                                        {Day(5, 1, 2024), 5, 5}}));
}

TEST_F(PndImportTest, StoredDaysKeepTheirFirstValuesAndZeroRowsAreSkipped) {
  // The 03.01 row with both figures 0 is skipped, so only one day is stored.
  const std::string first = Write("pnd_a.csv", CrLfText({kHeader, Line("02.01.2024 00:00", "1", "2"),
                                                     Line("03.01.2024 00:00", "0", "0")}));
  ASSERT_EQ(Run(first), ImportResult::Imported);
  EXPECT_EQ(Pnd(), (std::vector<Stored>{{Day(1, 1, 2024), 1, 2}}));

  // The 02.01 row clashes with a stored day and is dropped without error; only the 04.01 row
  // counts, so the message says 1.
  const std::string second = Write("pnd_b.csv", CrLfText({kHeader, Line("02.01.2024 00:00", "9", "9"),
                                                      Line("04.01.2024 00:00", "3", "4")}));
  EXPECT_EQ(Run(second), ImportResult::Imported);
  EXPECT_EQ(OnlyMessage(), Done(second, 1));
  EXPECT_EQ(Pnd(), (std::vector<Stored>{{Day(1, 1, 2024), 1, 2}, {Day(3, 1, 2024), 3, 4}}));

  // Renaming the .~csv back lets the same file be imported again; every day is already stored, so
  // the count is 0 and the result is still Imported.
  fs::rename(dir / "pnd_b.~csv", dir / "pnd_b.csv");
  EXPECT_EQ(Run(second), ImportResult::Imported);
  EXPECT_EQ(OnlyMessage(), Done(second, 0));
  EXPECT_EQ(Pnd().size(), 2u);
}

TEST_F(PndImportTest, NewCezDaysAreRecomputedIntoStoredPortalDays) {
  Import({PortalDay(Day(1, 1, 2024), 2, 3, 1, 4, 3), PortalDay(Day(2, 1, 2024), 2, 3, 1, 4, 3)});
  const std::string file = Write("pnd.csv", CrLfText({kHeader, Line("02.01.2024 00:00", "5", "7")}));
  // Day 1 takes 5 and 7 from the file and the totals derived from them change; day 2 and the raw
  // portal record keep the portal's figure 2.
  EXPECT_EQ(Run(file), ImportResult::Imported);
  const auto daily = Daily();
  ASSERT_EQ(daily.size(), 2u);
  EXPECT_EQ(daily[0].Pretoky, 5);
  EXPECT_EQ(daily[0].Koupit, 7);
  EXPECT_EQ(daily[0].VyrobaCelk, 6);
  EXPECT_EQ(daily[0].Spotreba, 8);
  EXPECT_EQ(daily[1].Pretoky, 2);
  EXPECT_EQ(RawDays()[0].Pretoky, 2);
}

TEST_F(PndImportTest, MissingColumnsAndBadDates) {
  struct Case { std::vector<std::string> lines; std::string message; };
  // Each case reuses pnd_bad.csv: a refused file keeps its name, so the next Write overwrites it.
  const Case cases[] = {
      {{"Čas;Produkce;Odběr"_cp, "1;2;3"}, "Chyba: Nenalezeny 3 sloupce: \"DATUM, VYROBA, SPOTREBA\""},
      {{"Datum;Vyroba;Status", "02.01.2024 00:00;1;OK"}, "Chyba: Nenalezen sloupec s označením \"SPOTREBA\""_cp},
      {{kHeader, Line("31.02.2024 00:00", "1", "1")},
       "Chybný formát dat: Hodnotu \"31.02.2024 00:00\" nelze převést na datum (ř.1,sl.A). Import je přerušen"_cp},
      {{kHeader, Line("02.01.2024 00:00", "1", "1"), Line("", "1", "1")},
       "Chybný formát dat: Hodnotu \"\" nelze převést na datum (ř.2,sl.A). Import je přerušen"_cp},
      // A figure whose settlement would overflow to infinity.
      {{kHeader, Line("02.01.2024 00:00", "1", "1"), Line("03.01.2024 00:00", "2", "9e307")},
       "Chybný formát dat: Hodnotu \"9E307\" nelze převést na číslo (ř.2,sl.D). Import je přerušen"_cp},
  };
  for (const auto& c : cases) {
    const std::string file = Write("pnd_bad.csv", CrLfText(c.lines));
    EXPECT_EQ(Run(file), ImportResult::Refused) << c.message;
    EXPECT_EQ(OnlyMessage(), c.message);
    EXPECT_TRUE(Pnd().empty());
    EXPECT_TRUE(fs::exists(dir / "pnd_bad.csv"));
  }
  // A file that does not exist gets the message for a file that cannot be opened; the name is
  // passed in code page 1250 like every name given to the importer.
  EXPECT_EQ(Run(Utf8ToCp1250((dir / "pnd_none.csv").string())), ImportResult::Refused);
  EXPECT_EQ(OnlyMessage(), "Chyba: Nelze spustit Excel/Calc, nebo nelze otevřít soubor"_cp);
}

TEST_F(PndImportTest, ColumnsWithoutStatusAndByLetter) {
  std::string ini = ReadBytes(dir / "kalvento.ini");
  // The 17 replaced characters are exactly "Spotreba=SPOTREBA"; "D" makes SPOTREBA the fourth
  // column by letter.
  ini.replace(ini.find("Spotreba=SPOTREBA"), 17, "Spotreba=D");
  WriteBytes(dir / "kalvento.ini", ini);
  // No status columns: every row counts; SPOTREBA by its letter.
  const std::string file = Write("pnd.csv", CrLfText({"Datum a čas;Výroba celkem;x;Odběr"_cp, "02.01.2024 00:00;1;z;2"}));
  EXPECT_EQ(Run(file), ImportResult::Imported);
  EXPECT_EQ(Pnd(), (std::vector<Stored>{{Day(1, 1, 2024), 1, 2}}));
}

TEST_F(PndImportTest, StatusColumnBesideTheLastSearchedColumnCounts) {
  // SPOTREBA in the tenth column: its status lies in the eleventh, beyond the
  // columns searched for names, and still filters the rows.
  const std::string file = Write("pnd_wide.csv",
                                 CrLfText({"Datum;a;b;c;d;e;f;g;VYROBA;SPOTREBA;Status",
                                       "02.01.2024 00:00;;;;;;;;1;2;" + kOk,
                                       "03.01.2024 00:00;;;;;;;;3;4;" + std::string("chyba měření"_cp)}));
  EXPECT_EQ(Run(file), ImportResult::Imported);
  EXPECT_EQ(Pnd(), (std::vector<Stored>{{Day(1, 1, 2024), 1, 2}}));
}

TEST_F(PndImportTest, InsertFailureStopsThePassAndKeepsTheName) {
  const std::string file = Write("pnd.csv", CrLfText({kHeader, Line("02.01.2024 00:00", "1", "2")}));
  // OnFullDisk makes the store's writes fail while this import runs.
  const ImportResult r = OnFullDisk([&] { return ImportPndDataFile(file, hooks); });
  EXPECT_EQ(r, ImportResult::Failed);
  ASSERT_EQ(ui.Messages.size(), 2u);
  EXPECT_TRUE(ToldUnsettled(ui.Messages[1])) << ui.Messages[1].text;
  EXPECT_EQ(ui.Messages[0].caption, "Fatální chyba databáze"_cp);
  const std::string& text = ui.Messages[0].text;
  // The message must start with the insertion error, show the store's status code followed by " =
  // ", and end with the 30 bytes of the "cannot continue" text checked below.
  EXPECT_EQ(text.rfind("Chyba vložení záznamu do databáze: \r\n"_cp, 0), 0u) << text;
  EXPECT_NE(text.find(std::to_string(Store().LastStatus) + " = "), std::string::npos) << text;
  EXPECT_NE(Store().LastStatus, 0);
  EXPECT_NE(Store().LastStatus, 5);
  EXPECT_EQ(text.substr(text.size() - 30), "\r\n\r\nNelze pokračovat v importu"_cp);
  EXPECT_TRUE(fs::exists(dir / "pnd.csv"));
}

// Wherever the disk fills up during the import (its own inserts, or the
// recompute that follows), the user reads that it did.
TEST_F(PndImportTest, FullDiskIsToldAsSuchWhereverItStops) {
  int insertMessages = 0;
  // The setup runs before each attempt, then the import, with a full disk from a later write each
  // time; more than three attempts must fail, and at least one must fail on an insert.
  const int failedRuns = OnFullDiskFromEachWrite(
      [&] {
        Import({PortalDay(Day(1, 1, 2024), 2, 3, 1, 4, 3), PortalDay(Day(2, 1, 2024), 2, 3, 1, 4, 3)});
        Write("pnd.csv", CrLfText({kHeader, Line("02.01.2024 00:00", "5", "7"), Line("03.01.2024 00:00", "1", "2")}));
      },
      [&] { return ImportPndDataFile((dir / "pnd.csv").string(), hooks); },
      [&](ImportResult r, const std::vector<MessageBoxRequest>& messages) {
        EXPECT_EQ(r, ImportResult::Failed);
        ASSERT_FALSE(messages.empty());
        const std::string& text = messages[0].text;
        // The rebuild's note written between the inserts and the recompute
        // is told by the note's own message.
        if (text.rfind("Nelze zapsat záznam o příkazu"_cp, 0) == 0) return;
        EXPECT_NE(text.find("disk je plný."_cp), std::string::npos) << text;
        if (messages[0].caption != "Fatální chyba databáze"_cp) return;
        ++insertMessages;
        EXPECT_NE(text.find(" = "), std::string::npos) << text;
        // An insert message must name the PND table's file and say the disk is full before the
        // closing text.
        const std::string reason = "\r\nSoubor "_cp + Store().PndPath + ": zápis se nezdařil, disk je plný."_cp;
        EXPECT_NE(text.find(reason + "\r\n\r\nNelze pokračovat v importu"_cp), std::string::npos) << text;
      });
  EXPECT_GT(failedRuns, 3);
  EXPECT_GT(insertMessages, 0);
}

TEST_F(PndImportTest, DialogOffersPndFilesInAnyCase) {
  const std::vector<FileChoice> asked = ChoicesOffered(ImportPndData);
  ASSERT_EQ(asked.size(), 2u);
  // The dialog is asked twice, first with only the CSV filter and then with the XLS and CSV
  // filters; offering which depends on whether an office program is found.
  EXPECT_EQ(asked[0].title, "Vyber sestavu protálu naměřených dat ČEZu"_cp);
  EXPECT_EQ(asked[0].filter, "ČEZ - PND přeuložený do CSV cp1250|pnd*.csv"_cp);
  EXPECT_EQ(asked[1].filter, "ČEZ - portál naměřených dat|pnd*.xls|ČEZ - PND přeuložený do CSV cp1250|pnd*.csv"_cp);

  struct Case { std::string name; bool office; bool want; };
  // Only the file name counts, in any case: it must start with "pnd" and end in .csv, or in .xls
  // when office is true; a folder named pnd does not count.
  const Case cases[] = {{"/x/PND_2024.CSV", false, true}, {"/x/pnd.csv", false, true},
                        {"/x/pnd.xls", false, false},     {"/x/Pnd1.XLS", true, true},
                        {"/x/data.csv", true, false},     {"/pnd/x.csv", false, false}};
  for (const auto& c : cases) EXPECT_EQ(IsPndFileName(c.name, c.office), c.want) << c.name;
}

}  // namespace
}  // namespace kv
