// mainview: what the main window shows between commands, worked out without a
// window.
//
// The main window draws a MainView: the mode that applies today with its
// prices, the last month's money balance, the virtual battery (yearly or
// continuous model) and the database counters. ReadMainViewData takes a
// snapshot of the tables; BuildMainView turns the snapshot, the mode lists of
// ravorec and the clock's day into texts, colours, visibilities and the layout
// mode, so every figure of the view can be checked without tables or widgets.
//
// Invariants:
// - Every text is CP1250; number texts never depend on the locale.
// - Layout mode 0 hides both figure boxes; an empty daily table always gives 0.
// - A box that its layout hides is not computed (its optional stays empty) and
//   the window leaves the widgets as they were.
// - The zeroing month is 0 unless a battery mode was shown; AddPndTail reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/ravorec.h"

namespace kv {

class TBtTable;

// How a figure is coloured: the window's own colours, or white text on green
// (a balance or a state >= 0) or on red (below 0).
enum class FigureColour : std::uint8_t { Window, Green, Red };

// Colour values of the system (BGR, as the original palette states them).
inline constexpr std::uint32_t kGreenBgr = 0x008000;
inline constexpr std::uint32_t kRedBgr = 0x0000FF;

// ---- Number texts ----
// Money: Kč as a whole number, euro with two decimals; thousands split by a
// blank; padded on the left to 7.
std::string FormatMoney(double value, bool euro);
// The battery cost: as FormatMoney, padded to 9.
std::string FormatVbCost(double value, bool euro);
// kWh: rounded half to even, padded to 9.
std::string FormatKwh(std::int64_t kwh);
// "(no data)" centred in 9.
std::string NoDataText();

// ---- Layout of the main window ----
// Design places of the three boxes; the window height is the outer height.
struct MainLayoutDesign {
  int top1 = 72, top2 = 176, top3 = 360;  // GroupBox1..3 tops
  int height1 = 89, height2 = 169, height3 = 81;
};
struct MainLayout {
  int mode = 0;
  bool box1Visible = false, box2Visible = false;
  int box1Top = 0, box2Top = 0, box3Top = 0;
  int windowHeight = 0;
};
// Layout mode 0..3: which figure boxes show and where the database box goes.
// A mode outside 0..3 throws std::invalid_argument.
MainLayout SetLayoutMode(int mode, const MainLayoutDesign& design = {});

// ---- The ČEZ days beyond the portal's last day ----
struct PndTail {
  double addOverflow = 0;  // whole kWh
  double addPurchase = 0;  // whole kWh
  double addCost = 0;
  bool helpShown = false;  // the figures rest partly on ČEZ-only days
};
// lastRaw: the last raw day (0 for none); after: the ČEZ days after it in day
// order; zeroMonth: the battery's zeroing month (0 none, else 1..12).
PndTail AddPndTail(bool withCost, std::int32_t lastRaw, std::span<const PndDayRecord> after, int zeroMonth,
                   bool yearlyModel, std::int32_t energyPrice, std::int32_t distrPrice);

// ---- Snapshot of the tables ----
struct MainViewData {
  std::int32_t today = 0;
  bool euro = false;
  std::int32_t dailyCount = 0;
  std::int32_t monthlyCount = 0;
  std::int32_t lastDay = 0;     // last daily record's Datum, 0 for none
  std::int32_t lastPndDay = 0;  // last ČEZ day, 0 for none
  std::optional<DayRecord> lastMonth;
  std::int32_t lastRawDay = 0;           // last raw portal day, 0 for none
  std::vector<PndDayRecord> pndAfterRaw;  // ČEZ days after lastRawDay
};

// Reads the snapshot from open tables (daily, monthly, raw, ČEZ).
MainViewData ReadMainViewData(TBtTable& daily, TBtTable& monthly, TBtTable& raw, TBtTable& pnd,
                              std::int32_t today, bool euro);

// ---- The view ----
struct LastMonthBox {
  std::string label7, label8;  // "Prodej Kč"/"Nákup Kč" or with €
  std::string label11;
  bool label11Visible = false;
  std::string prodejkc, nakupkc, platit;
  FigureColour platitColour = FigureColour::Window;
};

struct BatteryBox {
  std::string label18;               // "Cena Kč" or "Cena €"
  std::optional<std::string> label12, label13;  // unset: left as they were
  std::string pretokyvb, spotrebavb, stavvb, cenavb;
  FigureColour stavvbColour = FigureColour::Window;
  bool helpVisible = false;
};

struct MainView {
  std::string rezim, vykup, silovael, distrpopl;
  bool saleShown = false;  // Label4 and vykup
  std::string daycount, monthcount, posldatumravo, posldatumcez;
  int layout = 0;
  int zeroMonth = 0;
  std::optional<std::string> label17;  // unset: the design text stays
  std::optional<LastMonthBox> lastMonth;
  std::optional<BatteryBox> battery;
};

std::string LastMonthCaption(bool sale, bool euro);
LastMonthBox ShowLastMonth(const MainViewData& data);
BatteryBox ShowVirtualBattery(const MainViewData& data, bool yearlyModel, int zeroMonth);
// Label17's text for a battery code; sets zeroMonth unless the code is -13.
std::string ShowModeText(std::int32_t salePrice, int& zeroMonth);

// The whole view from the snapshot and the loaded mode lists.
MainView BuildMainView(const MainViewData& data, bool yearlyModel);

// The explanation behind the help button of the battery box.
std::string VbHelpText(bool yearlyModel);

}  // namespace kv
