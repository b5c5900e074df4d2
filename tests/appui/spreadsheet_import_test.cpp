// The portal import's spreadsheet road with a real LibreOffice: the main
// window offers the .xls form when an office was found and reads the report
// through it.
#include <gtest/gtest.h>

#include <QAction>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdlib>
#include <future>

#include "app/datastore.h"
#include "app/maincommands.h"
#include "app/modeeditor.h"
#include "app/reportimport.h"
#include "app/ui/mainwindow.h"
#include "app/ui/qtext.h"
#include "foundation/DateFunc.h"
#include "foundation/OpenOfficeSheet.h"
#include "foundation/cp1250.h"
#include "adapters/uno/unosheet.h"
#include "support/fakeui.h"
#include "support/programfolder.h"

namespace kv {
namespace {

std::int32_t D(int d, int m, int y) { return DateFunc::DMYToSerialDate(d, m, y); }

std::string Text(QWidget* w, const char* name) { return ui::Cp(w->findChild<QLineEdit*>(name)->text()); }

class SpreadsheetImport : public xtest::MainWindowTest {
 protected:
  static void SetUpTestSuite() { RegisterUnoSheetServer(); }
};

// Sale at 1000 per MWh, energy 2900, distribution 1700. March: overflow
// 10 + 5 kWh sold for 15 Kč; purchase 4 + 6 kWh for 29 + 17 Kč; balance -31.
TEST_F(SpreadsheetImport, PortalReportAsXls) {
  const std::string report = Utf8ToCp1250((dir_.path() + "/brezen.xls").toStdString());
  {
    auto core = TSheetCalcCore::CreateNew(kSheetKindCalc, false, -1);
    core->ActivateSheet(1);
    const char* heads[] = {"Datum", "PV", "Prodej", "Koupit", "Spotreba"};
    for (int c = 1; c <= 5; ++c) core->SetCellText(1, c, heads[c - 1]);
    core->SetCellText(1, 6, "Vlastní spotř. fotovoltaiky (kWh)"_cp);
    const double rows[2][5] = {{14, 10, 4, 8, 4}, {9, 5, 6, 10, 4}};
    for (int r = 0; r < 2; ++r) {
      core->SetCellDate(r + 2, 1, D(r + 1, 3, 2024));
      for (int c = 0; c < 5; ++c) core->SetCellNumber(r + 2, c + 2, rows[r][c]);
    }
    core->SaveAs(report);
  }

  InitDataStore();
  OpenSettlementTable();
  ASSERT_EQ(InsertMode(*Store().SettlementTable, {D(1, 1, 2024), 1000, 1700, 2900}), 0);
  CloseSettlementTable();

  window_ = std::make_unique<ui::MainWindow>();
  window_->findChild<QTimer*>("StartTimer")->stop();
  window_->SetOfficeDetector([] { return 2; });
  ASSERT_TRUE(window_->RunStartupChecks());
  EXPECT_TRUE(fake_.Messages.empty());  // an office was found: no notice

  std::string offered;
  window_->SetFileChooser([&](const FileChoice& c) {
    offered = c.filter;
    return report;
  });
  window_->findChild<QAction*>("Importmsnsestavy1")->trigger();
  EXPECT_NE(offered.find("*.xls"), std::string::npos);
  ASSERT_FALSE(fake_.Messages.empty());
  EXPECT_EQ(fake_.Messages.back().text.rfind("Hotovo, byl úspěšně naimportován soubor "_cp, 0), 0u)
      << fake_.Messages.back().text;
  EXPECT_TRUE(QFile::exists(dir_.path() + "/brezen.~xls"));

  QWidget* w = window_.get();
  EXPECT_EQ(window_->LayoutMode(), 1);
  EXPECT_EQ(Text(w, "daycount"), "       2");
  EXPECT_EQ(Text(w, "posldatumravo"), "02.03.2024");
  EXPECT_EQ(Text(w, "prodejkc"), "     15");
  EXPECT_EQ(Text(w, "nakupkc"), "     46");
  EXPECT_EQ(Text(w, "platit"), "    -31");
}

// The figures do not wait for the office: the start-up checks fill the view
// while the detection still runs; its answer (and the notice that no office
// was found) comes when the program asks for it.
TEST_F(SpreadsheetImport, FiguresComeBeforeTheOfficeIsKnown) {
  InitDataStore();
  OpenSettlementTable();
  ASSERT_EQ(InsertMode(*Store().SettlementTable, {D(1, 1, 2024), 1000, 1700, 2900}), 0);
  CloseSettlementTable();

  std::promise<void> officeFound;
  std::shared_future<void> answer = officeFound.get_future().share();
  window_ = std::make_unique<ui::MainWindow>();
  window_->findChild<QTimer*>("StartTimer")->stop();
  window_->SetOfficeDetector([answer] {
    answer.wait();  // an office that takes its time to start
    return 0;
  });
  ASSERT_TRUE(window_->RunStartupChecks());
  EXPECT_EQ(Text(window_.get(), "daycount"), "       0");
  EXPECT_EQ(Text(window_.get(), "rezim"), "Výkup"_cp);
  EXPECT_TRUE(fake_.Messages.empty());

  officeFound.set_value();
  EXPECT_EQ(window_->OfficeValue(), 0);
  ASSERT_EQ(fake_.Messages.size(), 1u);
  EXPECT_EQ(fake_.Messages[0].text, NoOfficeText());
  EXPECT_EQ(window_->OfficeValue(), 0);
  EXPECT_EQ(fake_.Messages.size(), 1u);  // told once
}

}  // namespace
}  // namespace kv
