// overview: the monthly table laid out as a text grid, by months or by years,
// with the quantities the user picks, and its copy into a spreadsheet.
//
// Everything here works on a snapshot of the monthly table (its records in
// key-0 order, "Rok, Mesic"); the overview window only shows the grid built
// here, so every cell text, column width and row height is checked without a
// window. The window's placement and choices go through the per-application
// registry values, one set per layout (value names suffixed by the layout).
//
// Invariants:
// - Years keep the order in which they first appear in the snapshot; slot 0
//   of a year is its total, slots 1..12 its months; a slot's flag is set
//   exactly when the slot holds data.
// - The total sums the energies and the money of its months and takes the
//   battery states (RezimVB, NovyStavVB, RocniVBp, RocniVBs) of the last
//   month in the snapshot's order.
// - Every grid row has exactly colCount cells; colWidths has colCount
//   entries and rowHeights rowCount entries.
// - Choice masks: bit i (0..10) is quantity i+1 in the fixed order, bit 11
//   the year totals (`celkem`); the stored value keeps the Enabled mask in
//   the high 16 bits and the Checked mask in the low 16 bits.
// - Texts are CP1250; number texts never depend on the locale.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/ravorec.h"
#include "foundation/OpenOfficeSheet.h"

namespace kv {

class TOffice;

// ---- Quantities ----
inline constexpr int kQuantityCount = 11;
inline constexpr int kCelkemBit = 11;              // bit of `celkem` in the masks
inline constexpr std::uint32_t kAllChoiceBits = 0x0FFF;
// First opening: Výroba, Spotřeba výroby and Přetoky chosen, everything enabled.
inline constexpr std::uint32_t kDefaultChoiceMask = 0x0FFF0007;

enum class QuantityKind : std::uint8_t { Kwh, Money };

struct Quantity {
  const char* component;  // the check box's component name
  const char* name;       // the internal name FormatGridValue takes
  QuantityKind kind;
};
// The eleven quantities in their fixed order.
const std::array<Quantity, kQuantityCount>& Quantities();
// The check box caption of quantity i (0-based); money captions follow the currency.
std::string QuantityCaption(int index, bool euro);
// The caption of the money group box.
std::string MoneyGroupCaption(bool euro);
// Index (0-based) of the quantity with that internal name, -1 when none.
int QuantityIndex(std::string_view name);

// The value of a quantity in a record (kWh or money).
double QuantityValue(int index, const DayRecord& r);

// ---- Year data ----
struct TRokData {
  std::uint16_t year = 0;
  std::array<bool, 13> present{};    // 0: the year's total, 1..12 months
  std::array<DayRecord, 13> data{};  // 0: the total, 1..12 the month records
};

// Builds the years from the monthly records in key-0 order. A record whose
// month lies outside 1..12 is skipped.
std::vector<TRokData> LoadYearData(std::span<const DayRecord> monthly);
// Every record of the monthly table in key-0 order; opens the table when it
// is closed and closes it again in that case only. Waits for another
// window's command like a command; EStoreBusy (recovery.h) when it stays.
std::vector<DayRecord> ReadMonthlyTable();

// ---- Cell texts ----
// Kč: whole number, no separator, "  Kč"; euro: two decimals with thousands
// split by a blank, " €"; kWh: whole number, " kWh" (two blanks in front with
// euro). An unknown name gives "".
std::string FormatGridValue(std::string_view name, const DayRecord& r, bool euro);
// A filled cell: the text padded on the left to 12 characters plus one blank.
std::string GridCell(std::string_view text);

// ---- Grid ----
struct OverviewGrid {
  int colCount = 0;
  int rowCount = 0;
  int fixedCols = 2;
  int fixedRows = 1;
  std::vector<int> colWidths;
  std::vector<int> rowHeights;
  std::vector<std::vector<std::string>> cells;  // [row][col]

  const std::string& Cell(int row, int col) const { return cells.at(row).at(col); }
};

struct OverviewChoice {
  std::array<bool, kQuantityCount> quantities{};
  bool celkem = false;
  bool euro = false;
  int charWidth = 8;  // width of one character of the grid's font, pixels
};

// Layout 1: a block of rows per month (after CELKEM with totals), a value and
// a spacer column per year.
OverviewGrid FillMonthGrid(const std::vector<TRokData>& years, const OverviewChoice& choice);
// Layout 2: a block of rows (one per year) per chosen quantity, a column per
// month (after CELKEM with totals).
OverviewGrid FillYearGrid(const std::vector<TRokData>& years, const OverviewChoice& choice);
OverviewGrid FillOverviewGrid(int layout, const std::vector<TRokData>& years, const OverviewChoice& choice);

// ---- Choice limit ----
// How many quantities the layout lets the user choose: 5 by months, 12 by years.
int ChoiceLimit(int layout);
// The Enabled state of every quantity box after a change: at the limit only
// the chosen boxes stay enabled (no further choice), with a single choice
// that one box is disabled (it cannot be taken away), otherwise all are
// enabled. A choice above the limit counts as at the limit.
std::array<bool, kQuantityCount> ChoiceEnabled(const std::array<bool, kQuantityCount>& checked, int limit);

// ---- Placement ----
struct WindowRect {
  int left = 0, top = 0, width = 0, height = 0;
};

// The window's remembered state of one layout.
struct OverviewPlacement {
  std::uint32_t checkedMask = kDefaultChoiceMask & 0xFFFF;
  std::uint32_t enabledMask = kDefaultChoiceMask >> 16;
  int state = 0;  // 2 maximised, 1 normal at `rect`, anything else: as it is
  WindowRect rect;
};

// Reads the values "vmc", "vmd", "vmm", "vmpt", "vmpl", "vmph", "vmpw" (each
// suffixed by the layout) of the application's registry key. Without a
// stored choice ("vmc" not 1 or "vmd" 0) the default masks apply.
OverviewPlacement LoadWindowPlacement(int layout);
// Writes them: "vmc" 1, "vmd" the masks, "vmm" 2 when maximised, otherwise 1
// with the rectangle. False when a value could not be stored.
bool SaveWindowPlacement(int layout, const OverviewPlacement& placement);
// Checked and Enabled masks from a choice of quantity boxes and `celkem`.
std::uint32_t ChoiceMask(const std::array<bool, kQuantityCount>& quantities, bool celkem);
// A stored choice brought within the layout's limit: the chosen quantities
// beyond the limit are dropped (the first ones stay) and the Enabled states
// of the quantity boxes then follow ChoiceEnabled. A choice within the limit
// comes back as it was stored.
OverviewPlacement LimitChoice(const OverviewPlacement& p, int limit);
// A remembered rectangle is used only when at least a 40 by 20 pixel part of
// its top edge (where the caption is) lies on one of the screens, and its
// size is positive; a screen that has gone would otherwise hide the window.
bool PlacementOnScreen(const WindowRect& r, std::span<const WindowRect> screens);

// ---- Spreadsheet export ----
// "Kalvento_" + layout + "_" + yyyymmdd + hhmmss + ".xls".
std::string OverviewWorkbookName(int layout, std::int32_t today, std::int32_t secondsOfDay);
// Sheet column widths (1-based column, width in 1/100 mm): 360 for every grid
// column narrower than 24 pixels, then the first two columns' fixed widths.
std::vector<std::pair<int, int>> OverviewSheetWidths(int layout, const OverviewGrid& grid);
// Writes the grid into the sheet: the widths, then every non-empty cell
// (r, c) into the sheet cell (r + 1, c + 1). The sheet is a new workbook, so
// an empty cell needs no write.
void WriteOverviewSheet(TOffice& sheet, int layout, const OverviewGrid& grid);
// The export: a new Calc workbook of that name, written and left open for the
// user. Failures of the office raise ESheetCalc; a failed write closes the
// office rather than leave half a sheet.
void ExportOverview(int layout, const OverviewGrid& grid, std::int32_t today, std::int32_t secondsOfDay);
// What the user is told when the export failed: the core's own words when no
// office started, else a Czech account (the office's own words are English
// and technical, so they are not shown).
std::string OverviewExportFailureText(SheetFailure failure);

}  // namespace kv
