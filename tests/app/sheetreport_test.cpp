// Reports read through the office form over a scripted sheet server: the
// cells an import gets from a spreadsheet, and both imports fed from one.
#include "app/sheetreport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "app/pndimport.h"
#include "app/ravoimport.h"
#include "app/support/storefixture.h"
#include "foundation/OpenOfficeSheet.h"
#include "foundation/simplestrfunc.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using testsupport::Day;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

// What the scripted office holds and went through; outlives its servers.
struct Office {
  // Keys are (row, column) pairs. Put() stores 1-based cells one lower, so Put(3, 2, …) lands at
  // {2, 1}. UsedEnd() takes its maximum over the keys.
  std::map<std::pair<int, int>, SheetCell> cells;  // 0-based
  // Every URL handed to OpenDocument, in call order, so a test can see which file the office was
  // actually given.
  std::vector<std::string> opened;                 // URLs
  // Counted by the factory before it checks failStart, so a refused start still counts as one.
  int starts = 0;
  // Goes up when a server is built and down once when it quits. Zero after a read means each
  // server built was quit or destroyed.
  int running = 0;
  // Makes the factory throw ESheetCalc before any server is built, so running does not move.
  bool failStart = false;
  // Makes every ReadCell throw once a server and its document are up, which exercises the failure
  // after the office started.
  bool failRead = false;
};

// One sheet whose cells come from the shared Office. Writes, widths and sheet edits are accepted
// and dropped.
class ScriptedServer : public TSheetServer {
 public:
  explicit ScriptedServer(Office& o) : o_(o) { ++o_.running; }
  // A server dropped without an explicit Quit still takes itself off the running count.
  ~ScriptedServer() override { Quit(); }
  bool Alive() override { return !quit_; }
  std::string ProductName() override { return "LibreOffice"; }
  std::string ProductVersion() override { return "7.4"; }
  void NewDocument(bool) override { doc_ = true; }
  void OpenDocument(const std::string& url, bool) override {
    o_.opened.push_back(url);
    doc_ = true;
  }
  bool HasDocument() override { return doc_; }
  void CloseDocument() override { doc_ = false; }
  void StoreDocument(const std::string&) override {}
  void Quit() override {
    // The guard makes Quit followed by destruction count once, not twice.
    if (!quit_) --o_.running;
    quit_ = true;
  }
  int SheetCount() override { return 1; }
  std::string SheetName(int) override { return "List1"; }
  int SheetIndex(const std::string&) override { return 0; }
  void AppendSheet(const std::string&) override {}
  void RemoveSheet(int) override {}
  void SetSheetName(int, const std::string&) override {}
  void SelectSheet(int i) override {
    // Only index 0 exists, matching SheetCount() of 1.
    if (i != 0) throw ESheetCalc("no such sheet");
  }
  SheetCell ReadCell(int r, int c) override {
    // Throwing here, after OpenDocument has succeeded, is what the "read" failure case relies on.
    if (o_.failRead) throw ESheetCalc("the office went away");
    const auto it = o_.cells.find({r, c});
    // A cell never Put reads as a default SheetCell, which the report shows as "".
    return it == o_.cells.end() ? SheetCell{} : it->second;
  }
  void WriteText(int, int, const std::string&) override {}
  void WriteNumber(int, int, double) override {}
  void WriteDate(int, int, double, bool) override {}
  void SetColumnWidth(int, std::int32_t) override {}
  std::int32_t ColumnWidth(int) override { return 0; }
  // Gives the 0-based row and column of the farthest cell, taken separately. Cells at {4, 0} and
  // {4, 2} give r = 4 and c = 2, which the report turns into 5 rows and 3 columns. An empty map
  // gives 0, 0.
  void UsedEnd(int& r, int& c) override {
    r = 0;
    c = 0;
    for (const auto& [pos, cell] : o_.cells) {
      r = std::max(r, pos.first);
      c = std::max(c, pos.second);
    }
  }

 private:
  Office& o_;
  bool doc_ = false;
  bool quit_ = false;
};

SheetCell Text(const std::string& s) { return {SheetCell::Text, s, 0}; }
SheetCell Number(double v) { return {SheetCell::Number, "", v}; }
// A sheet date of the system's serial day, with seconds of the day.
SheetCell Date(std::int32_t day, int seconds = -1) {
  // Days are counted from 30.12.1899, and a time is a fraction of a day: 43200 seconds adds 0.5.
  const double serial = day - Day(30, 12, 1899) + (seconds < 0 ? 0 : seconds / 86400.0);
  // Any seconds of zero or more make a DateTime, so Date(day, 0) shows with "00:00:00". The
  // default -1 makes a plain Date.
  return {seconds < 0 ? SheetCell::Date : SheetCell::DateTime, "", serial};
}

class SheetReportTest : public testsupport::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // The Excel kind gets no factory and the Calc kind gets the scripted one, so a report can only
    // reach the scripted office.
    SetSheetServerFactory(kSheetKindExcel, nullptr);
    SetSheetServerFactory(kSheetKindCalc, [this](const SheetServerOptions&) -> std::unique_ptr<TSheetServer> {
      ++office.starts;
      if (office.failStart) throw ESheetCalc("no office");
      return std::make_unique<ScriptedServer>(office);
    });
    hooks.openSpreadsheet = OpenSpreadsheetReport;
  }
  void TearDown() override {
    // The factory lambda captures this, so it is removed before the fixture goes away.
    SetSheetServerFactory(kSheetKindCalc, nullptr);
    StoreTest::TearDown();
  }
  void Put(int r, int c, SheetCell cell) { office.cells[{r - 1, c - 1}] = std::move(cell); }
  using StoreTest::Write;
  // The file's content is never parsed by the scripted office. The fixed bytes only let a test
  // check the file is left untouched.
  std::string Write(const std::string& name) { return Write(name, "sheet bytes"); }

  Office office;
  ImportHooks hooks;
};

TEST_F(SheetReportTest, CellsComeInTheOfficeFormsAndTheOfficeIsGoneAfterReading) {
  Put(1, 1, Text("Měsíční zpráva"_cp));
  Put(3, 1, Text("Datum"));
  // The leading '=' is expected to be gone from the text the report gives back.
  Put(3, 2, Text("=Spotřeba (kWh)"_cp));
  Put(4, 1, Date(Day(1, 3, 2024)));
  Put(4, 2, Number(1234.5));
  Put(5, 1, Date(Day(2, 1, 2024), 0));
  Put(5, 3, Number(-0.25));
  const std::string file = Write("zprava.xls");

  const auto source = OpenSpreadsheetReport(file);
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(office.running, 0) << "the office still runs after reading";
  EXPECT_EQ(office.starts, 1);
  ASSERT_EQ(office.opened.size(), 1u);
  EXPECT_NE(office.opened[0], FileNameToUrl(file)) << "the user's own file went to the office";

  EXPECT_FALSE(source->HeaderLineSeparate());
  // Row 5 is the last used row (key 4) and column 3 the last used column (key 2). Rows 0 and 6 and
  // columns 0 and 4 lie outside and read "".
  EXPECT_EQ(source->RowCount(), 5);
  EXPECT_EQ(source->ColumnCount(), 3);
  struct Case { int r, c; std::string want; };
  const Case cases[] = {{1, 1, "Měsíční zpráva"_cp}, {3, 2, "Spotřeba (kWh)"_cp}, {4, 1, "01.03.2024"},
                        {4, 2, "1234.5"},             {5, 1, "02.01.2024 00:00:00"}, {5, 3, "-0.25"},
                        {2, 1, ""},                   {0, 1, ""},                  {6, 1, ""},
                        {4, 0, ""},                   {4, 4, ""}};
  for (const auto& c : cases) EXPECT_EQ(source->Cell(c.r, c.c), c.want) << c.r << "," << c.c;
  EXPECT_EQ(ReadBytes(dir / "zprava.xls"), "sheet bytes");
}

TEST_F(SheetReportTest, ColumnsBeyondTheLimitAreNotRead) {
  Put(1, 1, Text("a"));
  // The last column still read sits at the limit. The cell five beyond it widens UsedEnd but must
  // not widen the report.
  Put(1, kSheetReportColumns, Text("last read"));
  Put(1, kSheetReportColumns + 5, Text("too far"));
  const auto source = OpenSpreadsheetReport(Write("wide.xls"));
  ASSERT_NE(source, nullptr);
  EXPECT_EQ(source->ColumnCount(), kSheetReportColumns);
  EXPECT_EQ(source->Cell(1, kSheetReportColumns), "last read");
  EXPECT_EQ(source->Cell(1, kSheetReportColumns + 5), "");
}

TEST_F(SheetReportTest, AnOfficeThatFailsIsAReportThatCannotBeOpened) {
  InitDataStore();
  SetModes({Mode(Day(1, 1, 2020), 2000, 3000, 1500)});
  Put(1, 1, Text("Datum"));
  struct Case { const char* name; bool failStart, failRead, write; };
  // A failing start, a failing read and a file never written must all end the same way, with no
  // office left running.
  const Case cases[] = {{"start", true, false, true}, {"read", false, true, true}, {"missing", false, false, false}};
  for (const auto& c : cases) {
    office.failStart = c.failStart;
    office.failRead = c.failRead;
    // The missing case names a path in the folder that nothing wrote.
    const std::string file = c.write ? Write("r.xls") : Utf8ToCp1250((dir / "none.xls").string());
    ui.Messages.clear();
    EXPECT_EQ(ImportRavoReportFile(file, hooks), ImportResult::Refused) << c.name;
    EXPECT_EQ(OnlyMessage(), "Chyba: Nelze spustit Excel/Calc, nebo nelze otevřít soubor"_cp) << c.name;
    EXPECT_EQ(office.running, 0) << c.name;
    if (c.write) {
      // A refused import leaves the report under its own name.
      EXPECT_TRUE(fs::exists(dir / "r.xls")) << c.name;
    }
  }
  // None of the three cases may store a day.
  EXPECT_TRUE(Daily().empty());
}

TEST_F(SheetReportTest, PortalSheetIsImportedFromCellValues) {
  InitDataStore();
  SetModes({Mode(Day(1, 1, 2020), 2000, 3000, 1500)});
  Put(1, 1, Text("Měsíční zpráva za březen 2024"_cp));
  const char* header[] = {"Datum", "PV (kWh)", "Prodej (kWh)", "Koupit (kWh)", "Spotřeba (kWh)",
                          "Vlastní spotř. fotovoltaiky (kWh)"};
  // Row 2 stays empty between the title and the header in row 3.
  for (int c = 1; c <= 6; ++c) Put(3, c, Text(Utf8ToCp1250(header[c - 1])));
  for (int d = 1; d <= 31; ++d) {
    const int r = 3 + d;
    Put(r, 1, Date(Day(d, 3, 2024)));
    Put(r, 2, Number(99));
    Put(r, 3, Number(d + 0.5));
    Put(r, 4, Number(2));
    Put(r, 5, Number(10 + d));
    Put(r, 6, Number(1.25));
  }
  // A closing total row after the 31 days is not stored as a day, so the count stays 31.
  Put(35, 1, Text("Celkem"));
  Put(35, 3, Number(511.5));
  const std::string file = Write("brezen.xls");

  EXPECT_EQ(ImportRavoReportFile(file, hooks), ImportResult::Imported);
  EXPECT_EQ(OnlyMessage(), "Info: Hotovo, byl úspěšně naimportován soubor "_cp + file + "\r\nPočet uložených dnů: 31"_cp);
  const auto daily = Daily();
  ASSERT_EQ(daily.size(), 31u);
  EXPECT_EQ(daily[0].Datum, Day(1, 3, 2024));
  EXPECT_EQ(daily[30].Datum, Day(31, 3, 2024));
  // daily[4] is 5 March: Prodej 5 + 0.5 = 5.5 and Spotřeba 10 + 5 = 15. VyrobaCelk 6.75 equals
  // Prodej plus own use, 5.5 + 1.25, while the PV column's 99 does not appear in it.
  EXPECT_EQ(daily[4].Pretoky, 5.5);
  EXPECT_EQ(daily[4].Spotreba, 15);
  EXPECT_EQ(daily[4].OdberFVE, 1.25);
  EXPECT_EQ(daily[4].VyrobaCelk, 6.75);
  EXPECT_EQ(office.running, 0);
  // An imported report is renamed with a ~ before its extension.
  EXPECT_FALSE(fs::exists(dir / "brezen.xls"));
  EXPECT_TRUE(fs::exists(dir / "brezen.~xls"));
}

TEST_F(SheetReportTest, CezSheetStampsCloseTheDayBefore) {
  InitDataStore();
  SetModes({Mode(Day(1, 1, 2020), 2000, 3000, 1500)});
  const char* header[] = {"Datum", "VYROBA [kWh]", "Status", "SPOTREBA [kWh]", "Status"};
  for (int c = 1; c <= 5; ++c) Put(1, c, Text(header[c - 1]));
  const std::string ok = "naměřená data OK"_cp;
  // A stamp at midnight of 2 January is expected back as 1 January.
  Put(2, 1, Date(Day(2, 1, 2024), 0));
  Put(2, 2, Number(1.5));
  Put(2, 3, Text(ok));
  Put(2, 4, Number(2.5));
  Put(2, 5, Text(ok));
  Put(3, 1, Date(Day(3, 1, 2024)));  // a date alone stays on its day
  Put(3, 2, Number(3));
  Put(3, 3, Text(ok));
  Put(3, 4, Number(4));
  // A status other than the OK text keeps 3 January out of the stored days.
  Put(3, 5, Text("chyba"));
  Put(4, 1, Date(Day(4, 1, 2024)));
  Put(4, 2, Number(5));
  Put(4, 3, Text(ok));
  Put(4, 4, Number(6));
  // A bare "OK" status is accepted: 4 January is stored.
  Put(4, 5, Text("OK"));
  const std::string file = Write("pnd_leden.xls");

  EXPECT_EQ(ImportPndDataFile(file, hooks), ImportResult::Imported);
  const auto pnd = PndDays();
  ASSERT_EQ(pnd.size(), 2u);
  EXPECT_EQ(pnd[0].Datum, Day(1, 1, 2024));
  EXPECT_EQ(pnd[0].Pretoky, 1.5);
  EXPECT_EQ(pnd[0].Koupit, 2.5);
  EXPECT_EQ(pnd[1].Datum, Day(4, 1, 2024));
  EXPECT_EQ(pnd[1].Koupit, 6);
  EXPECT_TRUE(fs::exists(dir / "pnd_leden.~xls"));
}

}  // namespace
}  // namespace kv
