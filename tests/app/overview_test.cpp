// The overview's years, cell texts and grids on small hand-made monthly
// tables, the choice limit, the placement through the registry store, and
// the copy into a (scripted) spreadsheet.
#include "app/overview.h"

#include <gtest/gtest.h>

#include <map>

#include "app/datastore.h"
#include "foundation/DateFunc.h"
#include "foundation/OpenOfficeSheet.h"
#include "foundation/cp1250.h"
#include "settings/appcfg.h"
#include "settings/support/tempregistry.h"
#include "support/storefixture.h"

namespace kv {
namespace {

// Builds a record that carries only its year and month (set through SetRokMesic). Every other
// field keeps whatever a default DayRecord holds.
DayRecord Month(int year, int month) {
  DayRecord r;
  r.SetRokMesic(static_cast<std::uint16_t>(year), static_cast<std::uint16_t>(month));
  return r;
}

// Adds the two quantities the grid tests show: production (VyrobaCelk) and sale (ProdejKc).
DayRecord MonthWith(int year, int month, double production, double sale) {
  DayRecord r = Month(year, month);
  r.VyrobaCelk = production;
  r.ProdejKc = sale;
  return r;
}

// 2023: March only; 2024: January and February (negative sale in January).
std::vector<DayRecord> SmallTable() {
  // Worked totals for 2024: production 100 + 200.5 = 300.5, shown as 300 (half to even), and sale
  // −50.6 + 10 = −40.6, shown as −41. 2023's single month gives 300 kWh and 1234.5 Kč, shown as
  // 1234.
  return {MonthWith(2023, 3, 300.4, 1234.5), MonthWith(2024, 1, 100, -50.6), MonthWith(2024, 2, 200.5, 10)};
}

// Each number is an index into the quantities array: 0 is Výroba, 2 is Přetoky and 5 is Prodej, as
// the captions below show. charWidth 8 makes a caption column 8 pixels per character plus 6. For
// example "Prodej Kč" has 9 characters, so its column is 9 * 8 + 6 = 78.
OverviewChoice Choose(std::initializer_list<int> quantities, bool celkem, bool euro = false) {
  OverviewChoice c;
  for (int q : quantities) c.quantities[static_cast<std::size_t>(q)] = true;
  c.celkem = celkem;
  c.euro = euro;
  c.charWidth = 8;
  return c;
}

TEST(OverviewYears, TotalsSumTheMonthsAndTakeTheLatestBatteryStates) {
  DayRecord jan = Month(2024, 1), feb = Month(2024, 2);
  double v = 1;
  // The loop fills January's seventeen fields with 1..17 and February's with 18..34. So each
  // summed total is n + (n + 17), and February alone holds 18..34.
  for (DayRecord* r : {&jan, &feb}) {
    for (double* f : {&r->Pretoky, &r->Koupit, &r->OdberFVE, &r->Spotreba, &r->VyrobaCelk, &r->ProdejKc,
                      &r->NakupKc, &r->DistrKc, &r->UhradaKc, &r->NakupPlny, &r->CerpaniVB, &r->PridanoVB,
                      &r->NovyStavVB, &r->RocniVBp, &r->RocniVBs, &r->UhradaVB, &r->RocniVBc})
      *f = v++;
  }
  jan.RezimVB = 1;
  feb.RezimVB = 2;
  DayRecord march23 = Month(2023, 3);
  march23.VyrobaCelk = 300;
  // Month 13 is no real month. The two years found and the 2024 production total of 5 + 22 show
  // that this record and its 1e6 are left out.
  DayRecord bad = Month(2024, 13);
  bad.VyrobaCelk = 1e6;
  const std::vector<DayRecord> table{march23, jan, feb, bad};

  // Years come out in ascending order. data[0] is the year's total and data[1..12] are the months,
  // and present[] follows the same indexes.
  const auto years = LoadYearData(table);
  ASSERT_EQ(years.size(), 2u);
  EXPECT_EQ(years[0].year, 2023);
  EXPECT_EQ(years[1].year, 2024);
  // A year with March only: March present, its total equal to March.
  for (int s = 0; s <= 12; ++s) EXPECT_EQ(years[0].present[s], s == 0 || s == 3) << s;
  EXPECT_EQ(years[0].data[0].VyrobaCelk, 300);
  EXPECT_EQ(years[0].data[3].VyrobaCelk, 300);

  // 2024's total. The first twelve fields are sums, while the battery states below come from
  // February, the latest month.
  const DayRecord& t = years[1].data[0];
  EXPECT_EQ(t.Pretoky, 1 + 18);
  EXPECT_EQ(t.Koupit, 2 + 19);
  EXPECT_EQ(t.OdberFVE, 3 + 20);
  EXPECT_EQ(t.Spotreba, 4 + 21);
  EXPECT_EQ(t.VyrobaCelk, 5 + 22);
  EXPECT_EQ(t.ProdejKc, 6 + 23);
  EXPECT_EQ(t.NakupKc, 7 + 24);
  EXPECT_EQ(t.DistrKc, 8 + 25);
  EXPECT_EQ(t.UhradaKc, 9 + 26);
  EXPECT_EQ(t.NakupPlny, 10 + 27);
  EXPECT_EQ(t.CerpaniVB, 11 + 28);
  EXPECT_EQ(t.PridanoVB, 12 + 29);
  // States of the last month, not sums.
  EXPECT_EQ(t.NovyStavVB, 30);
  EXPECT_EQ(t.RocniVBp, 31);
  EXPECT_EQ(t.RocniVBs, 32);
  EXPECT_EQ(t.RezimVB, 2);
  // UhradaVB totals 0, even though January holds 16 and February 33.
  EXPECT_EQ(t.UhradaVB, 0);
  EXPECT_TRUE(years[1].present[1] && years[1].present[2] && !years[1].present[3]);
  // A month slot keeps its own values: February's Pretoky is its first field, 18.
  EXPECT_EQ(years[1].data[2].Pretoky, 18);
}

// Every field gets a distinct value, so a quantity that read a neighbour's field would show the
// wrong number.
TEST(OverviewCells, EveryQuantityReadsItsOwnField) {
  DayRecord r;
  r.Pretoky = 1;
  r.Koupit = 2;
  r.OdberFVE = 3;
  r.Spotreba = 4;
  r.VyrobaCelk = 5;
  r.ProdejKc = 6;
  r.UhradaKc = 7;
  r.CerpaniVB = 8;
  r.PridanoVB = 9;
  r.NovyStavVB = 10;
  r.RocniVBp = 20;
  r.RocniVBs = 9;
  r.NakupKc = 100;
  // stavrocnivb shows 11, which is RocniVBp 20 minus RocniVBs 9.
  const std::map<std::string, std::string> expected{
      {"vyroba", "5 kWh"},          {"spotfve", "3 kWh"},  {"pretoky", "1 kWh"},
      {"koupit", "2 kWh"},          {"spotreba", "4 kWh"}, {"prodejkc", "6  Kč"_cp},
      {"uhradakc", "7  Kč"_cp},     {"cerpvb", "8 kWh"},   {"ulozkyvb", "9 kWh"},
      {"stavprubvb", "10 kWh"},     {"stavrocnivb", "11 kWh"},
  };
  // The map holds eleven names. Tying its size to kQuantityCount makes sure every quantity is
  // checked.
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(kQuantityCount));
  for (const auto& [name, text] : expected) EXPECT_EQ(FormatGridValue(name, r, false), text) << name;
  // NakupKc is not one of the quantities, so its name gives an empty text.
  EXPECT_EQ(FormatGridValue("nakupkc", r, false), "");
}

TEST(OverviewCells, MoneyAndEnergyTextsInBothCurrencies) {
  struct Case {
    const char* name;
    double value;
    bool euro;
    std::string text;
  };
  // In euro, money gets a space thousands separator, a decimal comma and two places. Kč gets no
  // separator and no decimals. Energy in euro mode has two spaces before kWh. Rounding is half to
  // even: 12.5 becomes 12, 13.5 becomes 14, and −2.5 becomes −2.
  const Case cases[] = {
      {"prodejkc", 1234567.891, true, "1 234 567,89 €"_cp},
      {"prodejkc", -1234.5, true, "-1 234,50 €"_cp},  // the sign stays
      {"prodejkc", 0.004, true, "0,00 €"_cp},
      {"uhradakc", 1234567.4, false, "1234567  Kč"_cp},  // no separator in Kč
      {"uhradakc", -2.5, false, "-2  Kč"_cp},           // half to even, sign kept
      {"uhradakc", -3.5, false, "-4  Kč"_cp},
      {"vyroba", 12.5, false, "12 kWh"},
      {"vyroba", 12.5, true, "12  kWh"},
      {"vyroba", 13.5, true, "14  kWh"},
      {"stavrocnivb", -151.2, false, "-151 kWh"},
  };
  for (const Case& c : cases) {
    DayRecord r;
    // All three fields take the value, so whichever name the case uses reads it. RocniVBs 0 makes
    // stavrocnivb show RocniVBp alone, so −151.2 becomes −151.
    r.ProdejKc = r.UhradaKc = r.VyrobaCelk = c.value;
    r.RocniVBp = c.value;
    r.RocniVBs = 0;
    EXPECT_EQ(FormatGridValue(c.name, r, c.euro), c.text) << c.name << " " << c.value << " " << c.euro;
  }
  // A cell is 13 characters: the text right-aligned before one trailing space. A text of 14
  // characters or more only gets the trailing space.
  EXPECT_EQ(GridCell("12  kWh"), "     12  kWh ");
  EXPECT_EQ(GridCell("1 234 567,89 €"_cp), "1 234 567,89 € "_cp);
}

TEST(OverviewCells, CaptionsFollowTheCurrency) {
  EXPECT_EQ(QuantityCaption(5, false), "Prodej Kč"_cp);
  EXPECT_EQ(QuantityCaption(6, true), "Úhrada €"_cp);
  EXPECT_EQ(QuantityCaption(10, true), "Stav roční VB"_cp);
  EXPECT_EQ(MoneyGroupCaption(false), " Nákup / prodej v Kč "_cp);
  EXPECT_EQ(MoneyGroupCaption(true), " Nákup / prodej v € "_cp);
}

// Columns are label, caption, then a value column and a spacer column per year: 2 + 2 * 2 = 6.
// Rows are the header plus 13 blocks (CELKEM and twelve months), each with 2 quantities and one
// separator row: 1 + 13 * 3 = 40. Separator rows are 6 high and the others 18.
TEST(OverviewGridTest, ByMonthsWithTotals) {
  const auto g = FillMonthGrid(LoadYearData(SmallTable()), Choose({0, 5}, true));
  ASSERT_EQ(g.colCount, 6);
  ASSERT_EQ(g.rowCount, 1 + 13 * 3);
  EXPECT_EQ(g.colWidths, (std::vector<int>{80, 9 * 8 + 6, 104, 18, 104, 18}));
  for (int r = 0; r < g.rowCount; ++r) EXPECT_EQ(g.rowHeights[r], r > 0 && r % 3 == 0 ? 6 : 18) << r;

  EXPECT_EQ(g.Cell(0, 2), "    2023     ");
  EXPECT_EQ(g.Cell(0, 4), "    2024     ");
  EXPECT_EQ(g.Cell(0, 0), "");
  // CELKEM block.
  EXPECT_EQ(g.Cell(1, 0), "CELKEM");
  EXPECT_EQ(g.Cell(1, 1), "Výroba"_cp);
  EXPECT_EQ(g.Cell(2, 0), "");
  EXPECT_EQ(g.Cell(2, 1), "Prodej Kč"_cp);
  EXPECT_EQ(g.Cell(1, 2), "     300 kWh ");
  // 2024 production 300.5 rounds to even, giving 300.
  EXPECT_EQ(g.Cell(1, 4), "     300 kWh ");  // 300.5 to even
  EXPECT_EQ(g.Cell(2, 2), "    1234  Kč "_cp);
  EXPECT_EQ(g.Cell(2, 4), "     -41  Kč "_cp);
  // January: nothing in 2023.
  EXPECT_EQ(g.Cell(4, 0), "Leden");
  EXPECT_EQ(g.Cell(4, 2), "");
  EXPECT_EQ(g.Cell(4, 4), "     100 kWh ");
  EXPECT_EQ(g.Cell(5, 4), "     -51  Kč "_cp);
  // March: 2023 only.
  EXPECT_EQ(g.Cell(10, 0), "Březen"_cp);
  EXPECT_EQ(g.Cell(10, 2), "     300 kWh ");
  EXPECT_EQ(g.Cell(10, 4), "");
  EXPECT_EQ(g.Cell(37, 0), "Prosinec");
  // Spacer columns 3 and 5 hold no text in any row.
  for (int r = 0; r < g.rowCount; ++r) EXPECT_EQ(g.Cell(r, 3) + g.Cell(r, 5), "") << r;
}

// Without totals there are 12 blocks of 1 quantity and a separator: 1 + 12 * 2 = 25. With no years
// only the label and caption columns remain.
TEST(OverviewGridTest, ByMonthsWithoutTotalsAndWithoutYears) {
  const auto g = FillMonthGrid(LoadYearData(SmallTable()), Choose({2}, false));
  ASSERT_EQ(g.rowCount, 1 + 12 * 2);
  EXPECT_EQ(g.Cell(1, 0), "Leden");
  EXPECT_EQ(g.Cell(1, 1), "Přetoky"_cp);
  EXPECT_EQ(g.colWidths[1], 7 * 8 + 6);

  const auto empty = FillMonthGrid({}, Choose({0, 1, 2}, true));
  EXPECT_EQ(empty.colCount, 2);
  ASSERT_EQ(empty.rowCount, 1 + 13 * 4);
  EXPECT_EQ(empty.Cell(1, 0), "CELKEM");
  EXPECT_EQ(empty.Cell(3, 1), "Přetoky"_cp);
  // Choosing quantities 0, 1 and 2 makes the widest caption, "Spotřeba výroby" (15 characters),
  // set the caption column's width.
  EXPECT_EQ(empty.colWidths[1], 15 * 8 + 6);  // "Spotřeba výroby"
}

// Columns are caption, year and twelve months (14 in all); CELKEM adds one more. Rows are the
// header plus, for each quantity, one row per year and a separator 12 high: 1 + 2 * 3 = 7.
TEST(OverviewGridTest, ByYears) {
  const auto years = LoadYearData(SmallTable());
  const auto g = FillYearGrid(years, Choose({0, 5}, false));
  ASSERT_EQ(g.colCount, 14);
  ASSERT_EQ(g.rowCount, 1 + 2 * 3);
  EXPECT_EQ(g.colWidths[0], 9 * 8 + 6);
  EXPECT_EQ(g.colWidths[1], 40);
  EXPECT_EQ(g.colWidths[13], 104);
  EXPECT_EQ(g.rowHeights, (std::vector<int>{18, 18, 18, 12, 18, 18, 12}));
  EXPECT_EQ(g.Cell(0, 2), "    Leden    ");
  EXPECT_EQ(g.Cell(0, 13), "  Prosinec   ");
  EXPECT_EQ(g.Cell(1, 0), "Výroba"_cp);
  EXPECT_EQ(g.Cell(1, 1), "2023");
  EXPECT_EQ(g.Cell(1, 2), "");
  EXPECT_EQ(g.Cell(1, 4), "     300 kWh ");
  EXPECT_EQ(g.Cell(2, 0), "");
  EXPECT_EQ(g.Cell(2, 1), "2024");
  EXPECT_EQ(g.Cell(2, 2), "     100 kWh ");
  EXPECT_EQ(g.Cell(2, 3), "     200 kWh ");
  EXPECT_EQ(g.Cell(3, 1), "");
  EXPECT_EQ(g.Cell(4, 0), "Prodej Kč"_cp);
  EXPECT_EQ(g.Cell(5, 2), "     -51  Kč "_cp);

  // The third argument turns on euro, so energy cells use two spaces before kWh.
  const auto t = FillYearGrid(years, Choose({0}, true, true));
  ASSERT_EQ(t.colCount, 15);
  EXPECT_EQ(t.Cell(0, 2), "   CELKEM    ");
  EXPECT_EQ(t.Cell(0, 3), "    Leden    ");
  EXPECT_EQ(t.Cell(1, 2), "    300  kWh ");
  EXPECT_EQ(t.Cell(2, 2), "    300  kWh ");
  EXPECT_EQ(t.Cell(2, 5), "");  // no March in 2024
}

// Bit i of a mask stands for quantity i, and 0x7FF covers all eleven.
TEST(OverviewChoiceTest, LimitOfChosenQuantities) {
  using A = std::array<bool, kQuantityCount>;
  auto mask = [](std::uint32_t m) {
    A a{};
    for (int i = 0; i < kQuantityCount; ++i) a[static_cast<std::size_t>(i)] = (m >> i) & 1u;
    return a;
  };
  struct Case {
    std::uint32_t checked;
    int limit;
    std::uint32_t enabled;
  };
  // Below the limit every box is enabled except a sole checked one, so at least one quantity
  // always stays chosen. At or above the limit only the checked boxes stay enabled, so they can
  // only be unchecked.
  const Case cases[] = {
      {0b11111, 5, 0b11111},            // five by months: nothing more
      {0b1100000111, 5, 0b1100000111},  // five spread out
      {0b1111, 5, 0x7FF},               // four: everything
      {0b100, 5, 0x7FF & ~0b100u},      // the last one cannot be taken away
      {0b100, 12, 0x7FF & ~0b100u},
      {0x7FF, 12, 0x7FF},               // all eleven by years
      {0b1111111, 5, 0b1111111},        // above the limit: only unchecking
      {0, 5, 0x7FF},
  };
  // Layout 1 (by months) allows 5 quantities and layout 2 (by years) allows 12.
  EXPECT_EQ(ChoiceLimit(1), 5);
  EXPECT_EQ(ChoiceLimit(2), 12);
  for (const Case& c : cases) EXPECT_EQ(ChoiceEnabled(mask(c.checked), c.limit), mask(c.enabled)) << c.checked;
}

// With limit 5, the seven chosen bits are cut to the lowest five, the CELKEM bit is kept, and the
// enabled mask becomes the same as the checked one. With limit 12 the placement comes back
// unchanged.
TEST(OverviewChoiceTest, StoredChoiceAboveTheLimitIsCut) {
  OverviewPlacement p;
  p.checkedMask = 0b1111111 | (1u << kCelkemBit);  // seven chosen
  p.enabledMask = 0x0FFF;
  const auto cut = LimitChoice(p, 5);
  EXPECT_EQ(cut.checkedMask, 0b11111u | (1u << kCelkemBit));
  EXPECT_EQ(cut.enabledMask, 0b11111u | (1u << kCelkemBit));
  const auto kept = LimitChoice(p, 12);
  EXPECT_EQ(kept.checkedMask, p.checkedMask);
  EXPECT_EQ(kept.enabledMask, p.enabledMask);
}

class OverviewPlacementTest : public ::testing::Test {
 protected:
  // The placement is read and written under this application key. TearDown clears it again so
  // later tests do not find it set.
  void SetUp() override { SetAppKeyName("Kalvento"); }
  void TearDown() override { SetAppKeyName(""); }
  testsupport::TempRegistry reg_;
};

// With nothing stored, quantities 0 to 2 are checked and all twelve bits are enabled.
TEST_F(OverviewPlacementTest, FirstOpeningChoosesTheFirstThree) {
  const auto p = LoadWindowPlacement(1);
  EXPECT_EQ(p.checkedMask, 0x0007u);
  EXPECT_EQ(p.enabledMask, 0x0FFFu);
  EXPECT_EQ(p.state, 0);
}

TEST_F(OverviewPlacementTest, RoundTripPerLayout) {
  OverviewPlacement a;
  a.checkedMask = 0x0813;
  a.enabledMask = 0x0813;
  a.state = 1;
  a.rect = {-20, 30, 900, 700};
  // Layouts 1 and 2 are saved with different values, to show that each is stored under its own
  // suffixed names.
  ASSERT_TRUE(SaveWindowPlacement(1, a));
  OverviewPlacement b;
  b.checkedMask = 0x0001;
  b.enabledMask = 0x0FFE;
  b.state = 2;
  b.rect = {5, 6, 7, 8};
  ASSERT_TRUE(SaveWindowPlacement(2, b));

  const auto a2 = LoadWindowPlacement(1);
  EXPECT_EQ(a2.checkedMask, 0x0813u);
  EXPECT_EQ(a2.enabledMask, 0x0813u);
  EXPECT_EQ(a2.state, 1);
  EXPECT_EQ(a2.rect.left, -20);
  EXPECT_EQ(a2.rect.top, 30);
  EXPECT_EQ(a2.rect.width, 900);
  EXPECT_EQ(a2.rect.height, 700);
  const auto b2 = LoadWindowPlacement(2);
  EXPECT_EQ(b2.checkedMask, 0x0001u);
  EXPECT_EQ(b2.enabledMask, 0x0FFEu);
  EXPECT_EQ(b2.state, 2);
  // Under the application's key, suffixed by the layout.
  EXPECT_EQ(ReadAppRegInt("vmd1", "Kalvento"), 0x08130813);
  EXPECT_EQ(ReadAppRegInt("vmpw1", "Kalvento"), 900);
  EXPECT_EQ(ReadAppRegInt("vmm2", "Kalvento"), 2);
  // State 2 writes no rectangle, so the width reads back as 0.
  EXPECT_EQ(ReadAppRegInt("vmpw2", "Kalvento"), 0);  // maximised: no rectangle written
}

// The stored choice is taken only when vmc is set and vmd is non-zero. Otherwise the first three
// quantities are chosen.
TEST_F(OverviewPlacementTest, ChoiceIsTakenOnlyWhenMarkedAndNotZero) {
  ASSERT_TRUE(WriteAppRegInt("vmd1", 0x00030003));
  EXPECT_EQ(LoadWindowPlacement(1).checkedMask, 0x0007u);  // vmc missing
  ASSERT_TRUE(WriteAppRegInt("vmc1", 1));
  EXPECT_EQ(LoadWindowPlacement(1).checkedMask, 0x0003u);
  ASSERT_TRUE(WriteAppRegInt("vmd1", 0));
  EXPECT_EQ(LoadWindowPlacement(1).checkedMask, 0x0007u);
}

// A rectangle is left, top, width, height. The screens span x 0..1280 and 1280..3200. A window at
// left 3000 with width 900 keeps 200 pixels on the second screen. At left −880 only 20 pixels stay
// visible, which is too few, while 40 pixels are enough. A top of 1010 leaves 14 pixels above the
// bottom at 1024, which also fails.
TEST(OverviewScreens, PlacementMustShowItsTopEdgeOnAScreen) {
  const std::vector<WindowRect> screens{{0, 0, 1280, 1024}, {1280, 0, 1920, 1080}};
  struct Case {
    WindowRect r;
    bool shown;
  };
  const Case cases[] = {
      {{100, 100, 900, 700}, true},
      {{3000, 100, 900, 700}, true},     // on the second screen
      {{3300, 100, 900, 700}, false},    // beyond both
      {{-880, 100, 900, 700}, false},    // only 20 pixels left on the screen
      {{-860, 100, 900, 700}, true},     // 40 pixels
      {{100, -690, 900, 700}, false},    // caption above the screen
      {{100, 1010, 900, 700}, false},    // caption below it (14 pixels)
      {{100, 100, 0, 700}, false},
      {{100, 100, 900, -5}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(PlacementOnScreen(c.r, screens), c.shown) << c.r.left << "," << c.r.top;
  // With no screens at all, no placement counts as shown.
  EXPECT_FALSE(PlacementOnScreen({0, 0, 100, 100}, {}));
}

// ---- Spreadsheet export over a scripted sheet server ----
struct SheetLog {
  // calls records document, quit and column-width calls in order. cells keeps the last text
  // written at each (row, column).
  std::vector<std::string> calls;
  std::map<std::pair<int, int>, std::string> cells;
  bool quit = false;
  bool failWrites = false;
};

// Logs only what the export tests check. Every other sheet call answers a fixed value, and Alive
// turns false once Quit is called.
class RecordingServer : public TSheetServer {
 public:
  explicit RecordingServer(SheetLog& log) : log_(log) {}
  bool Alive() override { return !log_.quit; }
  std::string ProductName() override { return "LibreOffice"; }
  std::string ProductVersion() override { return "7.4"; }
  void NewDocument(bool visible) override {
    log_.calls.push_back(visible ? "new visible" : "new hidden");
    doc_ = true;
  }
  void OpenDocument(const std::string&, bool) override { doc_ = true; }
  bool HasDocument() override { return doc_; }
  void CloseDocument() override {
    log_.calls.push_back("close");
    doc_ = false;
  }
  void StoreDocument(const std::string& url) override { log_.calls.push_back("store " + url); }
  void Quit() override {
    log_.calls.push_back("quit");
    log_.quit = true;
  }
  int SheetCount() override { return 1; }
  std::string SheetName(int) override { return "List1"; }
  int SheetIndex(const std::string&) override { return 0; }
  void AppendSheet(const std::string&) override {}
  void RemoveSheet(int) override {}
  void SetSheetName(int, const std::string&) override {}
  void SelectSheet(int) override {}
  SheetCell ReadCell(int, int) override { return {}; }
  void WriteText(int r, int c, const std::string& text) override {
    // A failing write throws before anything is stored, so cells never holds a failed text.
    if (log_.failWrites) throw ESheetCalc("office gone");
    log_.cells[{r, c}] = text;
  }
  void WriteNumber(int, int, double) override {}
  void WriteDate(int, int, double, bool) override {}
  void SetColumnWidth(int c, std::int32_t w) override {
    log_.calls.push_back("width " + std::to_string(c) + " " + std::to_string(w));
  }
  std::int32_t ColumnWidth(int) override { return 0; }
  void UsedEnd(int& r, int& c) override { r = c = 0; }

 private:
  SheetLog& log_;
  bool doc_ = false;
};

class OverviewExport : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each server the factory makes writes into this fixture's one log.
    SetSheetServerFactory(kSheetKindCalc, [this](const SheetServerOptions&) -> std::unique_ptr<TSheetServer> {
      return std::make_unique<RecordingServer>(log_);
    });
  }
  // Clearing the factory keeps later tests from reaching this fixture's server; the test at 891
  // clears it to make the export find no office.
  void TearDown() override { SetSheetServerFactory(kSheetKindCalc, nullptr); }
  SheetLog log_;
};

TEST_F(OverviewExport, WorkbookName) {
  // The name is layout, date as yyyymmdd and time of day from seconds: 7 * 3600 + 8 * 60 + 9 =
  // 25689 gives 070809.
  EXPECT_EQ(OverviewWorkbookName(2, DateFunc::DMYToSerialDate(5, 3, 2024), 7 * 3600 + 8 * 60 + 9),
            "Kalvento_2_20240305070809.xls");
}

TEST_F(OverviewExport, GridGoesIntoANewVisibleWorkbookLeftOpen) {
  const auto g = FillMonthGrid(LoadYearData(SmallTable()), Choose({0, 5}, true));
  // Widths are set for the spacer columns first, then columns 0 and 1. Value columns get no width
  // call.
  ExportOverview(1, g, DateFunc::DMYToSerialDate(5, 3, 2024), 0);
  // Spacer columns (18 wide) narrow, then the first two columns.
  const std::vector<std::string> expected{"new visible", "width 3 360", "width 5 360", "width 0 1790",
                                          "width 1 3000"};
  EXPECT_EQ(log_.calls, expected);  // neither closed nor quit
  EXPECT_FALSE(log_.quit);
  EXPECT_EQ(log_.cells.at({0, 2}), "    2023     ");
  EXPECT_EQ(log_.cells.at({1, 0}), "CELKEM");
  EXPECT_EQ(log_.cells.at({2, 4}), "     -41  Kč "_cp);
  // Each non-empty grid cell is written once and empty ones are skipped, so the written count
  // equals the filled count.
  int filled = 0;
  for (int r = 0; r < g.rowCount; ++r)
    for (int c = 0; c < g.colCount; ++c) filled += !g.Cell(r, c).empty();
  EXPECT_EQ(static_cast<int>(log_.cells.size()), filled);

  // The log is emptied so that the second export's calls are compared alone.
  log_ = {};
  ExportOverview(2, FillYearGrid(LoadYearData(SmallTable()), Choose({0}, false)), 1, 0);
  EXPECT_EQ(log_.calls, (std::vector<std::string>{"new visible", "width 0 3000", "width 1 1370"}));
  EXPECT_EQ(log_.cells.at({2, 3}), "     200 kWh ");
}

// A throwing write ends the export with ESheetCalc and quits the office it started.
TEST_F(OverviewExport, AFailedWriteClosesTheOffice) {
  log_.failWrites = true;
  const auto g = FillYearGrid(LoadYearData(SmallTable()), Choose({0}, false));
  EXPECT_THROW(ExportOverview(2, g, 1, 0), ESheetCalc);
  EXPECT_TRUE(log_.quit);
}

TEST_F(OverviewExport, WithoutAnOfficeTheExportFails) {
  SetSheetServerFactory(kSheetKindCalc, nullptr);
  EXPECT_THROW(ExportOverview(1, FillMonthGrid({}, Choose({0}, false)), 1, 0), ESheetCalc);
}

// ---- Reading the monthly table ----
class OverviewStore : public testsupport::StoreTest {};

// Months are inserted out of order and read back in key order: 2023-12, 2024-01, 2024-02.
TEST_F(OverviewStore, MonthlyTableIsReadInKeyOrderAndLeftAsFound) {
  InitDataStore();
  OpenMonthlyTable();
  for (const DayRecord& m : {MonthWith(2024, 2, 2, 0), MonthWith(2023, 12, 1, 0), MonthWith(2024, 1, 3, 0)}) {
    const auto b = m.Encode();
    Store().MonthlyTable->SetRecord(b.data());
    ASSERT_EQ(Store().MonthlyTable->Insert(), 0);
  }
  const auto open = ReadMonthlyTable();
  // ReadMonthlyTable leaves the table as it found it: open stays open and closed is closed again.
  // Both reads return the same records.
  EXPECT_TRUE(Store().MonthlyTable);  // was open: stays open
  CloseMonthlyTable();
  const auto closed = ReadMonthlyTable();
  EXPECT_FALSE(Store().MonthlyTable);  // was closed: closed again
  ASSERT_EQ(closed.size(), 3u);
  EXPECT_EQ(closed[0].Rok(), 2023);
  EXPECT_EQ(closed[1].Mesic(), 1);
  EXPECT_EQ(closed[2].VyrobaCelk, 2);
  EXPECT_EQ(open, closed);
  const auto years = LoadYearData(closed);
  ASSERT_EQ(years.size(), 2u);
  // 2024's total production is January 3 plus February 2, which gives 5.
  EXPECT_EQ(years[1].data[0].VyrobaCelk, 5);
}

}  // namespace
}  // namespace kv
