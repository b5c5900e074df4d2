// modeeditor: the settlement-mode list and editor without their windows.
//
// The list dialog shows one fixed-width line per mode; the editor turns the
// texts of its controls into a mode or refuses them with a Czech message. The
// table side (add, change, delete a mode on "ravocfg.dat") is here too, so the
// dialogs only move values between widgets and these routines.
//
// Invariants:
// - A mode the editor accepts fits its record: prices 0..65535 (Word), a sale
//   price 0..9999, a battery code -1..-13; nothing else reaches the table.
// - The list line of a mode is 60 bytes in CP1250 for prices below 10000.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/ravorec.h"

namespace kv {

class TBtTable;

// Column heading above the list.
std::string ModeListHeading();
// "dd.mm.yyyy   Výkup          1200/MWh    2500/MWh    1800/MWh" and the like.
std::string ModeListLine(std::int32_t day, std::int32_t salePrice, std::int32_t energyPrice,
                         std::int32_t distrPrice);

// Items of the zeroing-month combo box: "NE", "01" .. "12".
std::vector<std::string> ZeroMonthItems();
// The battery code of a combo index (0 -> -13 never zeroed, 1..12 -> -1..-12),
// and back.
std::int32_t BatteryCodeOfIndex(int index);
int IndexOfBatteryCode(std::int32_t code);

// What the editor's controls show when it opens.
struct ModeEditorState {
  std::int32_t day = 0;  // the calendar's day
  bool sale = true;      // RadioButton1 (sale) or RadioButton2 (battery)
  std::string salePrice = "0", energyPrice = "0", distrPrice = "0";
  int zeroIndex = 0;
};
// Fills the controls from the mode passed in; a day of 0 becomes today and
// shows every price as "0".
ModeEditorState ModeEditorStart(std::int32_t day, std::int32_t code, std::int32_t distrPrice,
                                std::int32_t energyPrice, std::int32_t today);

struct ModeValues {
  std::int32_t day = 0;
  std::int32_t code = 0;  // sale price, or battery code
  std::int32_t distrPrice = 0;
  std::int32_t energyPrice = 0;
};
// Checks the controls in the dialog's order: energy price, distribution price,
// then the sale price (sale radio) or the zeroing month (battery radio). On
// failure `message` holds the text of the first fault (caption "Chyba vstupu").
bool ValidateModeEditor(const ModeEditorState& controls, ModeValues& out, std::string& message);

// Enabled states the editor's radio buttons dictate.
struct ModeEditorEnabled {
  bool edit1 = true, label1 = true, comboBox1 = false, label5 = false;
};
ModeEditorEnabled ModeEditorControls(bool batteryChecked);

// ---- The mode table ----
// All modes in OdData order (a failed walk keeps what was read).
std::vector<SettlementModeRecord> ReadModes(TBtTable& modes);
// The record a new or changed mode is stored as.
SettlementModeRecord ModeRecordOf(const ModeValues& v);
// Inserts a mode; the table's status (5: a mode with that day exists).
std::int32_t InsertMode(TBtTable& modes, const ModeValues& v);
// Replaces the mode that starts on `oldDay`; 4 when there is none, 5 when the
// new day belongs to another mode.
std::int32_t UpdateMode(TBtTable& modes, std::int32_t oldDay, const ModeValues& v);
// Deletes the mode that starts on `day`; the table's status.
std::int32_t DeleteMode(TBtTable& modes, std::int32_t day);

// Another window's command holds the data folder (the user was told).
inline constexpr std::int32_t kModeChangeRefused = -1;
// One change of the data store's mode table as a whole command (recovery.h),
// committed before it returns: an add (oldDay 0), a change of the mode that
// starts on oldDay, or its delete (no values). The table's status: 4 no mode
// on oldDay, 5 the new day belongs to another mode (both change nothing),
// kModeChangeRefused, or an engine status when the change could not be made
// durable (it is then taken back, and the user told).
std::int32_t ChangeMode(std::int32_t oldDay, const std::optional<ModeValues>& values);

}  // namespace kv
