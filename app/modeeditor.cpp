#include "app/modeeditor.h"

#include <cstdlib>
#include <vector>

#include "app/datastore.h"
#include "app/tablerecord.h"
#include "app/tablewalk.h"
#include "app/recovery.h"
#include "app/settledmodes.h"
#include "dbengine/btbase.h"
#include "dbengine/bttable.h"
#include "foundation/DateFunc.h"
#include "foundation/StrFunc.h"
#include "foundation/cp1250.h"
#include "foundation/vtmsg.h"
#include "platform/posixfile.h"

namespace kv {

namespace {

std::string PerMwh(std::int32_t price) { return StrFunc::PadLeft(StrFunc::IntToShortStr(price), 4) + "/MWh"; }

// A whole number from a trimmed control text.
bool WholeNumber(const std::string& text, std::int32_t& n) {
  const std::string t = StrFunc::TrimStr(text);
  return !t.empty() && StrFunc::StrToIntOK(t, n);
}

// Positions the mode table on the mode of `day`: 0 when there is one,
// kBtKeyNotFound when there is none, else the status of the read that failed
// (an engine error included): never "none" for a read that failed, which
// would let a change take another mode's day, and its take-back that mode.
std::int32_t FindMode(TBtTable& modes, std::int32_t day) {
  try {
    return FindEqualRecord(modes, Store().SettlementPath, ModeKeyOfDay(modes, day), 0) ? 0 : kBtKeyNotFound;
  } catch (const ETableReadError& e) {
    return e.Status();
  }
}

}  // namespace

std::string ModeListHeading() { return "Od data      Režim          Výkup       Silová el.  Distr+popl"_cp; }

std::string ModeListLine(std::int32_t day, std::int32_t salePrice, std::int32_t energyPrice,
                         std::int32_t distrPrice) {
  std::string s = DateFunc::SerialDateToString("dd.mm.yyyy", day, ' ') + "   ";
  if (salePrice >= 0)
    s += StrFunc::PadRight("Výkup"_cp, 15) + PerMwh(salePrice);
  else
    s += StrFunc::PadRight("Virt.baterie", 15) + std::string(8, ' ');
  s += "    " + PerMwh(energyPrice) + "    " + PerMwh(distrPrice);
  return s;
}

std::vector<std::string> ZeroMonthItems() {
  std::vector<std::string> items{"NE"};
  for (int m = 1; m <= 12; ++m) items.push_back(StrFunc::PadLeftCh(std::to_string(m), '0', 2));
  return items;
}

std::int32_t BatteryCodeOfIndex(int index) { return index > 0 ? -index : -13; }

int IndexOfBatteryCode(std::int32_t code) { return code == -13 || code >= 0 ? 0 : std::abs(code); }

ModeEditorState ModeEditorStart(std::int32_t day, std::int32_t code, std::int32_t distrPrice,
                                std::int32_t energyPrice, std::int32_t today) {
  ModeEditorState s;
  if (day == 0) {
    // A new mode without a predecessor: today and zero prices.
    s.day = today;
    code = 0;
    distrPrice = energyPrice = 0;
  } else {
    s.day = day;
  }
  if (code < 0) {
    s.sale = false;
    s.salePrice = "0";
    s.zeroIndex = IndexOfBatteryCode(code);
  } else {
    s.sale = true;
    s.salePrice = std::to_string(code);
    s.zeroIndex = 0;
  }
  s.energyPrice = std::to_string(energyPrice);
  s.distrPrice = std::to_string(distrPrice);
  return s;
}

bool ValidateModeEditor(const ModeEditorState& c, ModeValues& out, std::string& message) {
  ModeValues v;
  v.day = c.day;
  if (!WholeNumber(c.energyPrice, v.energyPrice)) {
    message = "Částka za 1 MWh silové elektřiny není celé číslo"_cp;
    return false;
  }
  if (v.energyPrice < 0 || v.energyPrice > 65535) {
    message = "Částka za 1 MWh silové elektřiny musí být v rozsahu 0 až 65535"_cp;
    return false;
  }
  if (!WholeNumber(c.distrPrice, v.distrPrice)) {
    message = "Částka za 1 MWh distribuce není celé číslo"_cp;
    return false;
  }
  if (v.distrPrice < 0 || v.distrPrice > 65535) {
    message = "Částka za 1 MWh distribuce musí být v rozsahu 0 až 65535"_cp;
    return false;
  }
  if (c.sale) {
    if (!WholeNumber(c.salePrice, v.code)) {
      message = "Částka za 1 MWh není celé číslo"_cp;
      return false;
    }
    if (v.code > 9999) {
      message = "Částka za 1 MWh je nereálně vysoká, zřejmě překlep..."_cp;
      return false;
    }
    // A negative price would be stored as a battery code.
    if (v.code < 0) {
      message = "Částka za 1 MWh nesmí být záporná"_cp;
      return false;
    }
  } else {
    v.code = BatteryCodeOfIndex(c.zeroIndex);
  }
  out = v;
  return true;
}

ModeEditorEnabled ModeEditorControls(bool batteryChecked) {
  ModeEditorEnabled e;
  e.edit1 = !batteryChecked;
  e.label1 = e.edit1;
  e.comboBox1 = !e.edit1;
  e.label5 = e.comboBox1;
  return e;
}

std::vector<SettlementModeRecord> ReadModes(TBtTable& modes) {
  return ReadAllRecords<SettlementModeRecord>(modes, Store().SettlementPath);
}

SettlementModeRecord ModeRecordOf(const ModeValues& v) {
  SettlementModeRecord r;
  r.OdData = v.day;
  r.AktVB = v.code < 0;
  r.VykupMW = static_cast<std::int16_t>(v.code);
  r.NakupMW = static_cast<std::uint16_t>(v.energyPrice);
  r.DistrMW = static_cast<std::uint16_t>(v.distrPrice);
  return r;
}

std::int32_t InsertMode(TBtTable& modes, const ModeValues& v) {
  modes.ClearRecord(false);
  PutRecord(modes, ModeRecordOf(v));
  return modes.Insert();
}

std::int32_t UpdateMode(TBtTable& modes, std::int32_t oldDay, const ModeValues& v) {
  const std::int32_t st = FindMode(modes, oldDay);
  if (st != 0) return st;
  SettlementModeRecord r = ReadCurrent<SettlementModeRecord>(modes);
  const SettlementModeRecord n = ModeRecordOf(v);
  r.OdData = n.OdData;
  r.AktVB = n.AktVB;
  r.VykupMW = n.VykupMW;
  r.NakupMW = n.NakupMW;
  r.DistrMW = n.DistrMW;
  PutUpdate(modes, r);
  return modes.Update();
}

std::int32_t DeleteMode(TBtTable& modes, std::int32_t day) {
  const std::int32_t st = FindMode(modes, day);
  if (st != 0) return st;
  return modes.Delete();
}

std::int32_t ChangeMode(std::int32_t oldDay, const std::optional<ModeValues>& values) {
  StoreCommand command;
  if (!command.Begin(true)) return kModeChangeRefused;
  SettlementTableScope scope;
  TBtTable& modes = *Store().SettlementTable;

  CommandJournal note;
  note.command = JournalCommand::kModeChange;
  if (oldDay != 0) {
    if (const std::int32_t st = FindMode(modes, oldDay); st != 0) return st;
    note.modeBefore = ReadCurrent<SettlementModeRecord>(modes);
    note.modeBeforeTail = TailOfCurrent<SettlementModeRecord>(modes);
  }
  if (values) {
    SettlementModeRecord after = note.modeBefore.value_or(SettlementModeRecord{});
    const SettlementModeRecord n = ModeRecordOf(*values);
    after.OdData = n.OdData;
    after.AktVB = n.AktVB;
    after.VykupMW = n.VykupMW;
    after.NakupMW = n.NakupMW;
    after.DistrMW = n.DistrMW;
    note.modeAfter = after;
    // Refused before the note: taking the change back must never remove
    // another mode's record.
    if (values->day != oldDay) {
      const std::int32_t st = FindMode(modes, values->day);
      if (st == 0) return 5;
      if (st != kBtKeyNotFound) return st;
    }
  }
  if (!command.Record(note)) return kBtIoError;
  const ModeList before = ReadModes(modes);

  std::int32_t st = 0;
  try {
    st = oldDay == 0 ? InsertMode(modes, *values)
         : values    ? UpdateMode(modes, oldDay, *values)
                     : DeleteMode(modes, oldDay);
  } catch (const EbtEngineError& e) {
    // A failed write the engine could not undo (a full disk): the command's
    // note takes the change back; the caller tells the status.
    st = e.Code() != 0 ? e.Code() : kBtIoError;
  }
  if (st != 0) return st;
  const ModeList after = ReadModes(modes);
  // The change is made durable now, also while the dialog keeps the table.
  if (scope.Opened()) {
    scope.Release();
    Store().LastStatus = 0;
    CloseSettlementTable();
    if (Store().LastStatus != 0) return Store().LastStatus;
  } else if (!modes.ReleaseFileBlock() || !modes.HoldFileBlock()) {
    return kBtIoError;
  }
  // The user is told to recompute: a change of ours is no surprise for the
  // next start.
  if (const std::uint32_t error = RecordModeChange(before, after); error != 0) {
    ShowMessageBox(SettledModesWriteFailure(error), "Chyba"_cp, kMbOk, kMiError);
    return error == winerr::kDiskFull ? kBtDiskFull : kBtIoError;
  }
  command.Finish();
  // This window's lists as stored now, the other windows' changes with it.
  LoadSettlementModes();
  return 0;
}

}  // namespace kv
