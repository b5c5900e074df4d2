/*
 * Turns the monthly table into the overview window's text grid and into a spreadsheet copy of it.
 * ReadMonthlyTable takes a snapshot, LoadYearData groups it into per-year slots, and
 * FillOverviewGrid lays those slots out by months or by years for the quantities an OverviewChoice
 * marks, each cell formatted through FormatGridValue and GridCell. The chosen quantities and the
 * window placement are kept per layout as masks and numbers in registry values; LimitChoice trims
 * a stored choice to the layout's limit and PlacementOnScreen checks a stored rectangle.
 * ExportOverview writes a finished grid into a new Calc workbook.
 */
#include "app/overview.h"

#include <algorithm>
#include <stdexcept>

#include "app/datastore.h"
#include "app/recovery.h"
#include "app/settlement.h"
#include "app/tablerecord.h"
#include "app/tablewalk.h"
#include "dbengine/bttable.h"
#include "foundation/DateFunc.h"
#include "foundation/StrFunc.h"
#include "foundation/cp1250.h"
#include "foundation/officeform.h"
#include "settings/appcfg.h"

namespace kv {

namespace {

// Position here is the quantity index: QuantityCaption and QuantityValue switch on the same
// positions and bit i of a choice mask means entry i, so an entry moved here must move in both
// switches too.
constexpr std::array<Quantity, kQuantityCount> kQuantities{{
    {"Vyroba", "vyroba", QuantityKind::Kwh},
    {"SpotFVE", "spotfve", QuantityKind::Kwh},
    {"pretoky", "pretoky", QuantityKind::Kwh},
    {"koupit", "koupit", QuantityKind::Kwh},
    {"spotreba", "spotreba", QuantityKind::Kwh},
    {"prodejkc", "prodejkc", QuantityKind::Money},
    {"uhradakc", "uhradakc", QuantityKind::Money},
    {"cerpvb", "cerpvb", QuantityKind::Kwh},
    {"ulozkyvb", "ulozkyvb", QuantityKind::Kwh},
    {"stavprubvb", "stavprubvb", QuantityKind::Kwh},
    {"stavrocnivb", "stavrocnivb", QuantityKind::Kwh},
}};

constexpr std::string_view kCelkem = "CELKEM";
constexpr int kRowHeight = 18;
constexpr int kSpacerWidth = 18;

// Day and year are fixed because only the month is wanted; the result is trimmed so the name
// carries no blanks.
std::string MonthName(int month) {
  // The Czech month names of the date pictures.
  return StrFunc::TrimStr(DateFunc::DMYToDateString("nnnnnnnnnn", 1, month, 2023));
}

// Indices in the fixed quantity order, so grid rows follow that order whatever order the boxes
// were ticked in.
std::vector<int> Chosen(const OverviewChoice& c) {
  std::vector<int> out;
  for (int i = 0; i < kQuantityCount; ++i)
    if (c.quantities[static_cast<std::size_t>(i)]) out.push_back(i);
  return out;
}

// Longest caption in characters times the font width plus 6 pixels: with charWidth 8 and only
// "Přetoky" (7 characters) chosen the column is 62; with nothing chosen it is 6.
int CaptionWidth(const std::vector<int>& chosen, const OverviewChoice& c) {
  std::size_t longest = 0;
  for (int q : chosen) longest = std::max(longest, QuantityCaption(q, c.euro).size());
  return static_cast<int>(longest) * c.charWidth + 6;
}

// Widths stay 0 until a Fill routine sets them, heights start at 18, and every cell exists as an
// empty string, which At relies on.
OverviewGrid EmptyGrid(int cols, int rows) {
  OverviewGrid g;
  g.colCount = cols;
  g.rowCount = rows;
  g.colWidths.assign(static_cast<std::size_t>(cols), 0);
  g.rowHeights.assign(static_cast<std::size_t>(rows), kRowHeight);
  g.cells.assign(static_cast<std::size_t>(rows), std::vector<std::string>(static_cast<std::size_t>(cols)));
  return g;
}

// Unchecked indexing: callers keep row below rowCount and col below colCount.
std::string& At(OverviewGrid& g, int row, int col) {
  return g.cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)];
}

// The cell of quantity q in slot `slot` (0 total, 1..12 month) of a year.
std::string ValueCell(const TRokData& y, int slot, int q, bool euro) {
  // A slot without data gives an empty cell rather than a zero, so a missing month is told apart
  // from a month of zero.
  if (!y.present[static_cast<std::size_t>(slot)]) return {};
  return GridCell(FormatGridValue(kQuantities[static_cast<std::size_t>(q)].name,
                                  y.data[static_cast<std::size_t>(slot)], euro));
}

std::string RoundedDigits(double v) {
  // Ten optional digit places: a whole number without separators.
  return StrFunc::TrimStr(StrFunc::FormatPicture("##########", StrFunc::RoundToInt64Ext(v)));
}

}  // namespace

const std::array<Quantity, kQuantityCount>& Quantities() { return kQuantities; }

std::string QuantityCaption(int index, bool euro) {
  switch (index) {
    case 0: return "Výroba"_cp;
    case 1: return "Spotřeba výroby"_cp;
    case 2: return "Přetoky"_cp;
    case 3: return "Koupit"_cp;
    case 4: return "Spotřeba celkem"_cp;
    case 5: return euro ? std::string("Prodej €"_cp) : std::string("Prodej Kč"_cp);
    case 6: return euro ? std::string("Úhrada €"_cp) : std::string("Úhrada Kč"_cp);
    case 7: return "Čerpání VB"_cp;
    case 8: return "Uložení do VB"_cp;
    case 9: return "Stav průběžné VB"_cp;
    case 10: return "Stav roční VB"_cp;
    default: throw std::out_of_range("QuantityCaption: no quantity " + std::to_string(index));
  }
}

std::string MoneyGroupCaption(bool euro) {
  return euro ? std::string(" Nákup / prodej v € "_cp) : std::string(" Nákup / prodej v Kč "_cp);
}

int QuantityIndex(std::string_view name) {
  for (int i = 0; i < kQuantityCount; ++i)
    if (kQuantities[static_cast<std::size_t>(i)].name == name) return i;
  return -1;
}

double QuantityValue(int index, const DayRecord& r) {
  switch (index) {
    case 0: return r.VyrobaCelk;
    case 1: return r.OdberFVE;
    case 2: return r.Pretoky;
    case 3: return r.Koupit;
    case 4: return r.Spotreba;
    case 5: return r.ProdejKc;
    case 6: return r.UhradaKc;
    case 7: return r.CerpaniVB;
    case 8: return r.PridanoVB;
    case 9: return r.NovyStavVB;
    // The annual battery state is not stored; it is the difference of the two annual counters.
    case 10: return r.RocniVBp - r.RocniVBs;
    default: throw std::out_of_range("QuantityValue: no quantity " + std::to_string(index));
  }
}

// Years are found by a linear search and appended on first sight: records 2022/11, 2022/12, 2023/1
// give two years, 2022 with slots 0, 11 and 12 present and 2023 with slots 0 and 1.
std::vector<TRokData> LoadYearData(std::span<const DayRecord> monthly) {
  std::vector<TRokData> years;
  for (const DayRecord& m : monthly) {
    const int month = m.Mesic();
    if (month < 1 || month > 12) continue;
    auto it = std::find_if(years.begin(), years.end(), [&](const TRokData& y) { return y.year == m.Rok(); });
    if (it == years.end()) {
      years.emplace_back();
      it = years.end() - 1;
      it->year = m.Rok();
    }
    TRokData& y = *it;
    y.present[0] = true;
    y.present[static_cast<std::size_t>(month)] = true;
    y.data[static_cast<std::size_t>(month)] = m;
    AddToPeriodTotal(y.data[0], m);
  }
  return years;
}

std::vector<DayRecord> ReadMonthlyTable() {
  StoreRead access;
  // Taken before OpenMonthlyTable, so it records whether this call is the one that opens the table
  // and must close it.
  const bool opened = !Store().MonthlyTable;
  OpenMonthlyTable();
  std::vector<DayRecord> out;
  try {
    out = ReadAllRecords<DayRecord>(*Store().MonthlyTable, Store().MonthlyPath);
  } catch (...) {
    // Closing before the rethrow keeps a failed read from leaving open a table this call opened.
    if (opened) CloseMonthlyTable();
    throw;
  }
  if (opened) CloseMonthlyTable();
  return out;
}

// A name QuantityIndex does not know yields an empty text instead of an exception from
// QuantityValue.
std::string FormatGridValue(std::string_view name, const DayRecord& r, bool euro) {
  const int q = QuantityIndex(name);
  if (q < 0) return {};
  const double v = QuantityValue(q, r);
  if (kQuantities[static_cast<std::size_t>(q)].kind == QuantityKind::Money) {
    if (euro) return StrFunc::FormatThousands(2, ' ', v) + " €"_cp;
    return RoundedDigits(v) + "  Kč"_cp;
  }
  return RoundedDigits(v) + (euro ? "  kWh" : " kWh");
}

// "1234  Kč" (8 characters) becomes four blanks, the text and one blank, 13 characters, the width
// the Fill routines give a value column.
std::string GridCell(std::string_view text) { return StrFunc::PadLeft(text, 12) + " "; }

// Two years, three quantities and totals give 2 + 2*2 = 6 columns and 1 + 13*(3+1) = 53 rows;
// block b starts at row 1 + b*(n+1), its n quantity rows followed by a separator row 6 pixels
// high.
OverviewGrid FillMonthGrid(const std::vector<TRokData>& years, const OverviewChoice& choice) {
  const std::vector<int> chosen = Chosen(choice);
  const int n = static_cast<int>(chosen.size());
  const int y = static_cast<int>(years.size());
  const int blocks = choice.celkem ? 13 : 12;
  OverviewGrid g = EmptyGrid(2 + 2 * y, 1 + blocks * (n + 1));
  g.colWidths[0] = choice.charWidth * 10;
  g.colWidths[1] = CaptionWidth(chosen, choice);
  for (int i = 0; i < y; ++i) {
    const int col = 2 + 2 * i;
    g.colWidths[static_cast<std::size_t>(col)] = choice.charWidth * 13;
    g.colWidths[static_cast<std::size_t>(col + 1)] = kSpacerWidth;
    At(g, 0, col) = StrFunc::CenterStr(std::to_string(years[static_cast<std::size_t>(i)].year), 13);
  }
  for (int b = 0; b < blocks; ++b) {
    // With totals the block index equals the slot; without them block 0 maps to January, slot 1.
    const int slot = choice.celkem ? b : b + 1;  // 0 is the total
    const int first = 1 + b * (n + 1);
    g.rowHeights[static_cast<std::size_t>(first + n)] = 6;  // separator
    // With no quantity chosen a block is just its separator row, so no label is written there.
    if (n > 0) At(g, first, 0) = slot == 0 ? std::string(kCelkem) : MonthName(slot);
    for (int k = 0; k < n; ++k) {
      const int row = first + k;
      At(g, row, 1) = QuantityCaption(chosen[static_cast<std::size_t>(k)], choice.euro);
      for (int i = 0; i < y; ++i)
        At(g, row, 2 + 2 * i) =
            ValueCell(years[static_cast<std::size_t>(i)], slot, chosen[static_cast<std::size_t>(k)], choice.euro);
    }
  }
  return g;
}

// Three quantities and two years without totals give 2 + 12 = 14 columns and 1 + 3*(2+1) = 10
// rows; each quantity's caption sits on its first year row and a 12-pixel separator row follows
// the years.
OverviewGrid FillYearGrid(const std::vector<TRokData>& years, const OverviewChoice& choice) {
  const std::vector<int> chosen = Chosen(choice);
  const int n = static_cast<int>(chosen.size());
  const int y = static_cast<int>(years.size());
  const int slots = choice.celkem ? 13 : 12;
  OverviewGrid g = EmptyGrid(2 + slots, 1 + n * (y + 1));
  g.colWidths[0] = CaptionWidth(chosen, choice);
  g.colWidths[1] = choice.charWidth * 5;
  for (int s = 0; s < slots; ++s) {
    const int slot = choice.celkem ? s : s + 1;
    g.colWidths[static_cast<std::size_t>(2 + s)] = choice.charWidth * 13;
    At(g, 0, 2 + s) = StrFunc::CenterStr(slot == 0 ? std::string(kCelkem) : MonthName(slot), 13);
  }
  for (int k = 0; k < n; ++k) {
    const int q = chosen[static_cast<std::size_t>(k)];
    const int first = 1 + k * (y + 1);
    g.rowHeights[static_cast<std::size_t>(first + y)] = 12;  // separator
    At(g, first, 0) = QuantityCaption(q, choice.euro);
    for (int i = 0; i < y; ++i) {
      const TRokData& yd = years[static_cast<std::size_t>(i)];
      At(g, first + i, 1) = std::to_string(yd.year);
      for (int s = 0; s < slots; ++s) At(g, first + i, 2 + s) = ValueCell(yd, choice.celkem ? s : s + 1, q, choice.euro);
    }
  }
  return g;
}

// Any layout other than 1 gets the by-years grid.
OverviewGrid FillOverviewGrid(int layout, const std::vector<TRokData>& years, const OverviewChoice& choice) {
  return layout == 1 ? FillMonthGrid(years, choice) : FillYearGrid(years, choice);
}

// The by-years limit of 12 is above the 11 quantities, so in that layout the limit rule of
// ChoiceEnabled never applies.
int ChoiceLimit(int layout) { return layout == 1 ? 5 : 12; }

// The limit test comes first: with a limit of 1 and one box checked that box stays enabled. With
// nothing checked every box is enabled.
std::array<bool, kQuantityCount> ChoiceEnabled(const std::array<bool, kQuantityCount>& checked, int limit) {
  const int c = static_cast<int>(std::count(checked.begin(), checked.end(), true));
  std::array<bool, kQuantityCount> enabled{};
  for (std::size_t i = 0; i < enabled.size(); ++i) {
    if (c >= limit)
      enabled[i] = checked[i];
    else if (c == 1)
      enabled[i] = !checked[i];
    else
      enabled[i] = true;
  }
  return enabled;
}

namespace {

// "vmd" with layout 1 gives "vmd1".
std::string ValueName(std::string_view base, int layout) { return std::string(base) + std::to_string(layout); }

}  // namespace

// The stored int32 is read back as unsigned so the Enabled mask in the high 16 bits keeps its
// bits; the rectangle is read only for state 1 and stays zero otherwise.
OverviewPlacement LoadWindowPlacement(int layout) {
  OverviewPlacement p;
  const std::int32_t vmd = ReadAppRegInt(ValueName("vmd", layout));
  if (ReadAppRegInt(ValueName("vmc", layout)) == 1 && vmd != 0) {
    const auto bits = static_cast<std::uint32_t>(vmd);
    p.checkedMask = bits & 0xFFFF;
    p.enabledMask = bits >> 16;
  }
  p.state = ReadAppRegInt(ValueName("vmm", layout));
  if (p.state == 1) {
    p.rect.top = ReadAppRegInt(ValueName("vmpt", layout));
    p.rect.left = ReadAppRegInt(ValueName("vmpl", layout));
    p.rect.height = ReadAppRegInt(ValueName("vmph", layout));
    p.rect.width = ReadAppRegInt(ValueName("vmpw", layout));
  }
  return p;
}

bool SaveWindowPlacement(int layout, const OverviewPlacement& p) {
  // Results are combined with &= so every value is still written after one write fails.
  bool ok = WriteAppRegInt(ValueName("vmc", layout), 1);
  // Each mask is cut to 16 bits: Enabled 0x0FFF and Checked 0x0007 give 0x0FFF0007, the default.
  const std::uint32_t vmd = ((p.enabledMask & 0xFFFF) << 16) | (p.checkedMask & 0xFFFF);
  ok &= WriteAppRegInt(ValueName("vmd", layout), vmd);
  // The write comes first in the expression, so it happens even when ok is already false; the
  // stored rectangle is left as it was.
  if (p.state == 2) return WriteAppRegInt(ValueName("vmm", layout), 2) && ok;
  ok &= WriteAppRegInt(ValueName("vmm", layout), 1);
  ok &= WriteAppRegInt(ValueName("vmpt", layout), p.rect.top);
  ok &= WriteAppRegInt(ValueName("vmpl", layout), p.rect.left);
  ok &= WriteAppRegInt(ValueName("vmph", layout), p.rect.height);
  ok &= WriteAppRegInt(ValueName("vmpw", layout), p.rect.width);
  return ok;
}

// Quantities 0, 1 and 2 with totals give 0x7 | 0x800 = 0x807.
std::uint32_t ChoiceMask(const std::array<bool, kQuantityCount>& quantities, bool celkem) {
  std::uint32_t m = 0;
  for (int i = 0; i < kQuantityCount; ++i)
    if (quantities[static_cast<std::size_t>(i)]) m |= 1u << i;
  if (celkem) m |= 1u << kCelkemBit;
  return m;
}

// Only bits 0..10 are counted, so the totals bit never uses up the limit. Limit 5 with Checked
// 0x7F (seven boxes) keeps 0x1F, and since five boxes are then at the limit the new Enabled mask
// is 0x1F too; each totals bit is carried over from its own old mask.
OverviewPlacement LimitChoice(const OverviewPlacement& p, int limit) {
  std::array<bool, kQuantityCount> checked{};
  int c = 0;
  for (int i = 0; i < kQuantityCount; ++i) {
    checked[static_cast<std::size_t>(i)] = (p.checkedMask >> i) & 1u;
    c += checked[static_cast<std::size_t>(i)];
  }
  if (c <= limit) return p;
  int kept = 0;
  for (auto& b : checked)
    if (b && ++kept > limit) b = false;
  OverviewPlacement out = p;
  const std::uint32_t celkem = 1u << kCelkemBit;
  out.checkedMask = ChoiceMask(checked, (p.checkedMask & celkem) != 0);
  out.enabledMask = ChoiceMask(ChoiceEnabled(checked, limit), (p.enabledMask & celkem) != 0);
  return out;
}

// Sums are widened to long so left + width cannot overflow int. Horizontally the window must
// overlap the screen by 40 pixels; vertically only its top min(height, 20) pixels count, so a
// window shorter than 20 must lie there whole.
bool PlacementOnScreen(const WindowRect& r, std::span<const WindowRect> screens) {
  if (r.width <= 0 || r.height <= 0) return false;
  constexpr int kMinWide = 40, kMinHigh = 20;
  for (const WindowRect& s : screens) {
    const long left = std::max<long>(r.left, s.left);
    // A window at left 1900, width 400 on a screen at 0 with width 1920 ends at 1920, an overlap
    // of 20, below 40, so that screen does not count.
    const long right = std::min<long>(static_cast<long>(r.left) + r.width, static_cast<long>(s.left) + s.width);
    const long top = std::max<long>(r.top, s.top);
    const long bottom = std::min<long>(static_cast<long>(r.top) + std::min(r.height, kMinHigh),
                                       static_cast<long>(s.top) + s.height);
    if (right - left >= kMinWide && bottom - top >= std::min(r.height, kMinHigh)) return true;
  }
  return false;
}

// The time is formatted to the second, so two exports of one layout within the same second get the
// same name.
std::string OverviewWorkbookName(int layout, std::int32_t today, std::int32_t secondsOfDay) {
  return "Kalvento_" + std::to_string(layout) + "_" + DateFunc::SerialDateToString("yyyymmdd", today, '0') +
         DateFunc::SerialTimeToString("hhmmss", secondsOfDay) + ".xls";
}

std::vector<std::pair<int, int>> OverviewSheetWidths(int layout, const OverviewGrid& grid) {
  std::vector<std::pair<int, int>> w;
  for (int c = 0; c < grid.colCount; ++c)
    if (grid.colWidths[static_cast<std::size_t>(c)] / 6 < 4) w.emplace_back(c + 1, 360);
  // The fixed widths of columns 1 and 2 are appended last, so when the list is applied in order
  // they override any earlier entry for those columns.
  if (layout == 1) {
    w.emplace_back(1, 1790);
    w.emplace_back(2, 3000);
  } else {
    w.emplace_back(1, 3000);
    w.emplace_back(2, 1370);
  }
  return w;
}

void WriteOverviewSheet(TOffice& sheet, int layout, const OverviewGrid& grid) {
  // Widths are set before any cell text is written.
  for (const auto& [col, width] : OverviewSheetWidths(layout, grid)) sheet.SetColumnWidth(col, width);
  for (int r = 0; r < grid.rowCount; ++r)
    for (int c = 0; c < grid.colCount; ++c)
      if (const std::string& s = grid.Cell(r, c); !s.empty()) sheet.SetCellText(r + 1, c + 1, s);
}

void ExportOverview(int layout, const OverviewGrid& grid, std::int32_t today, std::int32_t secondsOfDay) {
  TOfficeForm form(true);
  form.New(OverviewWorkbookName(layout, today, secondsOfDay), kSheetKindCalc);
  WriteOverviewSheet(form, layout, grid);
  // The unsaved workbook stays open in the office for the user; a failed
  // write above closes the office instead of leaving half a sheet.
  form.SetLeaveOpen(true);
}

std::string OverviewExportFailureText(SheetFailure failure) {
  switch (failure) {
    case SheetFailure::NoOffice: return kNoSuiteStarted;
    case SheetFailure::OfficeGone:
      return "LibreOffice Calc se ukončil dříve, než byl přehled celý zapsán. Export do XLS se nezdařil."_cp;
    // Refused, like any value not listed, ends with the refusal text after the switch.
    case SheetFailure::Refused: break;
  }
  return "LibreOffice Calc odmítl zápis přehledu. Export do XLS se nezdařil."_cp;
}

}  // namespace kv
