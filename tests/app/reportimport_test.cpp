/*
 * Tests the report-import helpers: name and text normalisation, file-name handling, and
 * CellReader's parsing of date and number cells from a ReportRowSource. Cells supplies a
 * one-column source of fixed strings. CellReader reads through it, sends the first failed cell as
 * a message to the installed FakeUi, and Ok() turns false from then on.
 */
#include "app/reportimport.h"

#include <gtest/gtest.h>

#include "app/support/storefixture.h"

namespace kv {
namespace {

using testsupport::Day;

TEST(ReportImport, NamesAndDiacritics) {
  EXPECT_EQ(StripDiacritics("ńŃÔżŻęĘşŞâÂăĂđĐłŁţŢąĄáäčďéěíľĺňóôöřŕšťůúüýžÁÄČĎÉĚÍĽĹŇÓÖŘŔŠŤŮÚÜÝŽ§"_cp),
            "nNOzZeEsSaAaAdDlLtTaAaacdeeillnooorrstuuuyzAACDEEILLNOORRSTUUUYZ ");
  EXPECT_EQ(NormalizeName("  Vlastní spotř. fotovoltaiky "_cp), "VLASTNI SPOTR. FOTOVOLTAIKY");
  EXPECT_EQ(ColumnLetter(1), 'A');
  EXPECT_EQ(ColumnLetter(26), 'Z');

  struct Case { std::string name, imported; bool csv; };
  const Case cases[] = {{"/data/b/x.csv", "/data/b/x.~csv", true},
                        {"/data/report.v2.XLS", "/data/report.v2.~XLS", false},
                        {"x.Csv", "x.~Csv", true},
                        {"reports/x.csv", "reports/x.~csv", true},
                        {"/d.csv/x", "/d.csv/x.~", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(ImportedFileName(c.name), c.imported) << c.name;
    EXPECT_EQ(IsCsvFileName(c.name), c.csv) << c.name;
  }
}

// One column with rows numbered from 1; any cell outside column 1 or rows 1..RowCount reads as an
// empty string.
class Cells : public ReportRowSource {
 public:
  explicit Cells(std::vector<std::string> col) : col_(std::move(col)) {}
  bool HeaderLineSeparate() const override { return true; }
  int RowCount() const override { return static_cast<int>(col_.size()); }
  int ColumnCount() const override { return 1; }
  std::string Cell(int r, int c) const override {
    // Row r maps to index r-1, so row 4 returns " 1 234,5 ".
    return c == 1 && r >= 1 && r <= RowCount() ? col_[static_cast<std::size_t>(r - 1)] : std::string();
  }

 private:
  std::vector<std::string> col_;
};

TEST(ReportImport, CellReading) {
  testsupport::FakeUi ui;
  // While installed is alive, ui collects the messages, so the checks below can count them.
  testsupport::FakeUi::Installed installed(ui);
  const Cells cells({"05.03.2024", "2024-03-06", "7.3.24", " 1 234,5 ", "0", "", "-2.25", "02.01.2024 23:58:59",
                     "02.01.2024 23:58:58", "02.01.2024 12:00", "02.01.2024 nonsense"});
  CellReader r(cells);
  EXPECT_EQ(r.ParseDateCell(1, 1), Day(5, 3, 2024));
  EXPECT_EQ(r.ParseDateCell(2, 1), Day(6, 3, 2024));
  EXPECT_EQ(r.ParseDateCell(3, 1), Day(7, 3, 2024));
  EXPECT_EQ(r.ParseNumberCell(4, 1), 1234.5);
  EXPECT_EQ(r.ParseNumberCell(5, 1), 0);
  // The empty row 6 reads as 0 without an error, as the Ok() check below confirms.
  EXPECT_EQ(r.ParseNumberCell(6, 1), 0);
  EXPECT_EQ(r.ParseNumberCell(7, 1), -2.25);
  // Here only 23:58:59 keeps the date; 23:58:58 and 12:00 give the day before.
  EXPECT_EQ(r.ParsePndDateCell(8, 1), Day(2, 1, 2024));
  EXPECT_EQ(r.ParsePndDateCell(9, 1), Day(1, 1, 2024));
  EXPECT_EQ(r.ParsePndDateCell(10, 1), Day(1, 1, 2024));
  EXPECT_EQ(r.ParsePndDateCell(11, 1), Day(1, 1, 2024));  // an unreadable time counts as midnight
  EXPECT_TRUE(r.Ok());
  EXPECT_TRUE(ui.Messages.empty());

  // The first bad cell speaks, the next ones stay silent.
  EXPECT_EQ(r.ParseNumberCell(1, 1), 0);
  // Row 4 is no date either, yet it adds no second message.
  EXPECT_EQ(r.ParseDateCell(4, 1), 0);
  EXPECT_FALSE(r.Ok());
  ASSERT_EQ(ui.Messages.size(), 1u);
  EXPECT_EQ(ui.Messages[0].text, "Hodnotu \"05.03.2024\" nelze převést na číslo (ř.1,sl.A). Import je přerušen"_cp);
}

}  // namespace
}  // namespace kv
