// A portal report saved as .xls by a real headless LibreOffice and imported
// through the office into a fresh data store.
#include "app/sheetreport.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "app/ravoimport.h"
#include "app/support/storefixture.h"
#include "foundation/OpenOfficeSheet.h"
#include "foundation/filefunc.h"
#include "foundation/simplestrfunc.h"
#include "adapters/uno/unosheet.h"
#include "uno/support/officeenv.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using testsupport::Day;

// Registers the office environment, which puts each office profile under a temporary folder named
// with this prefix.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new unotest::OfficeEnvironment("kv-uno-report"));

class UnoReportImport : public testsupport::StoreTest {};

// Builds the report through the office: a title, a header on row 3, one row per April day on rows
// 4 to 33, and a "Celkem" row on row 34.
TEST_F(UnoReportImport, XlsReportIsImportedThroughTheOffice) {
  const std::string file = Utf8ToCp1250((dir / "duben 2024.xls").string());
  {
    auto core = TSheetCalcCore::CreateNew(kSheetKindCalc, false, -1);
    core->ActivateSheet(1);
    core->SetCellText(1, 1, "Měsíční zpráva"_cp);
    const char* header[] = {"Datum", "PV (kWh)", "Prodej (kWh)", "Koupit (kWh)", "Spotřeba (kWh)",
                            "Vlastní spotř. fotovoltaiky (kWh)"};
    for (int c = 1; c <= 6; ++c) core->SetCellText(3, c, Utf8ToCp1250(header[c - 1]));
    for (int d = 1; d <= 30; ++d) {
      const int r = 3 + d;
      core->SetCellDate(r, 1, Day(d, 4, 2024));
      core->SetCellNumber(r, 2, 99);
      core->SetCellNumber(r, 3, d + 0.5);
      core->SetCellNumber(r, 4, 2);
      core->SetCellNumber(r, 5, 1000 + d);
      core->SetCellNumber(r, 6, 1.25);
    }
    core->SetCellText(34, 1, "Celkem");
    core->SaveAs(file);
  }
  ASSERT_TRUE(fs::exists(dir / "duben 2024.xls"));
  // Saving must leave no office of this process running before the import starts one of its own.
  ASSERT_TRUE(RunningUnoOffices().empty());

  InitDataStore();
  SetModes({Mode(Day(1, 1, 2020), 2000, 3000, 1500)});
  ImportHooks hooks;
  hooks.officeFound = true;
  // The import opens the spreadsheet through the office.
  hooks.openSpreadsheet = OpenSpreadsheetReport;
  ui.Messages.clear();
  EXPECT_EQ(ImportRavoReportFile(file, hooks), ImportResult::Imported);
  ASSERT_EQ(ui.Messages.size(), 1u);
  EXPECT_EQ(ui.Messages[0].caption, "Info");
  EXPECT_EQ(ui.Messages[0].text,
            "Hotovo, byl úspěšně naimportován soubor "_cp + file + "\r\nPočet uložených dnů: 30"_cp);
  EXPECT_TRUE(RunningUnoOffices().empty());

  const auto daily = Daily();
  ASSERT_EQ(daily.size(), 30u);
  EXPECT_EQ(daily.front().Datum, Day(1, 4, 2024));
  EXPECT_EQ(daily.back().Datum, Day(30, 4, 2024));
  // Day 10 sits at index 9. Column 3 holds d + 0.5, so the expected value is 10.5.
  EXPECT_EQ(daily[9].Pretoky, 10.5);
  EXPECT_EQ(daily[9].Koupit, 2);
  EXPECT_EQ(daily[9].Spotreba, 1010);
  EXPECT_EQ(daily[9].OdberFVE, 1.25);
  // The expected total is 10.5 from the Prodej column plus 1.25 from the Vlastní spotř. column.
  // The PV column's 99 is not part of it.
  EXPECT_EQ(daily[9].VyrobaCelk, 11.75);
  // All 30 days fall in April 2024, so exactly one monthly row is expected.
  ASSERT_EQ(Monthly().size(), 1u);
  // After a successful import the report is expected under a ".~xls" name instead of its original
  // one.
  EXPECT_FALSE(fs::exists(dir / "duben 2024.xls"));
  EXPECT_TRUE(fs::exists(dir / "duben 2024.~xls"));
}

}  // namespace
}  // namespace kv
