// settledmodes: the settlement modes the computed tables were settled with,
// kept beside the tables, so that a mode table changed behind the program's
// back - restored alone from a backup, taken up from its ".sav", cut by a
// repair - is found at the start and the results are settled again.
//
// File "kalvento.rzm" in the data folder, little-endian:
//   0   4  magic "KVRZ"
//   4   2  format version, 1
//   6   4  uint32 n, the number of modes
//  10 31n  the modes' records in their layout (ravorec.h's Encode), by OdData
//   .   4  CRC-32 (foundation/bin2txt.h) of every byte before it
// A file that is short, too long or fails its check sum is damaged: which
// modes the results were settled with is then unknown.
//
// Invariants:
// - The file is written whole (temporary file, sync, rename, folder sync),
//   under the command lock; a crash leaves the old one or the new one.
// - A command that rebuilds every computed table (the recompute, the ČEZ
//   import's rebuild, the delete's rebuild, a note settled at the start)
//   records the modes that rebuild settled with, after its tables were
//   committed and before its note goes: a crash between leaves the note,
//   whose settling records them again.
// - A command that settles some days only (the portal import) leaves a
//   record it finds as it is: days settled with other modes than the
//   record's are settled again when the start finds the difference. It
//   records the modes when there is no record yet, as the start does.
// - A mode change made through the dialogs is the user's, who is told to
//   recompute: the record follows it when it held the modes before the
//   change, so that the start does not take the change for one made behind
//   the program's back. A change taken back from its note is undone in the
//   record alike.
// - Compared are the fields the settlement reads: the first day, the sale
//   price or battery code, the energy and distribution prices.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/ravorec.h"

namespace kv {

using ModeList = std::vector<SettlementModeRecord>;

std::string SettledModesPath(const std::string& dataDir);

std::string EncodeSettledModes(const ModeList& modes);
// False when the bytes are not a whole record.
bool DecodeSettledModes(std::string_view bytes, ModeList& modes);

// kDamaged: the file is there but cannot be read or is not whole.
enum class SettledModesState { kNone, kFound, kDamaged };
SettledModesState ReadSettledModes(const std::string& dataDir, ModeList& modes);
// 0, or the file layer's error number (winerr) of the step that failed.
std::uint32_t WriteSettledModes(const std::string& dataDir, const ModeList& modes);
// A record that could not be written, in the user's words (CP1250).
std::string SettledModesWriteFailure(std::uint32_t error);

// The modes the three lists hold now, in their order.
ModeList ModesInLists();
bool SameModes(const ModeList& a, const ModeList& b);
// `modes` with the change of one mode applied: the mode on before's day goes,
// `after` comes in (either may be absent).
ModeList WithModeChange(ModeList modes, const SettlementModeRecord* before, const SettlementModeRecord* after);

// The changes from `was` to `now`, one line each (CP1250, CR LF between):
// "- chybí režim od 01.07.2024: ...", "- přibyl režim od ...", "- režim od
// ... byl změněn: dříve ..., nyní ...".
std::string ModeChangesText(const ModeList& was, const ModeList& now);

// In the data store's folder; the caller holds the command lock. A command
// whose record cannot be written is not whole: it fails, its note stays and
// is settled as any command's (0, or the error as above).
// After a rebuild of every computed table with the lists as they are.
std::uint32_t RecordModesSettled();
// After a command that settled some days with the lists: only when there is
// no record (one missing costs nothing, so a failure is passed over).
void RecordModesIfNone();
// After a mode change from `before` to `after` (the table's modes).
std::uint32_t RecordModeChange(const ModeList& before, const ModeList& after);

// What the start makes of the modes stored now (the lists, read whole) and
// the record, under its hold of the command lock. `repaired`: an open had to
// repair the mode table or take it up from its backup. `anyDays`: there are
// source days to settle; without them a changed record is only written anew.
struct ModesFinding {
  bool resettle = false;  // the results are to be settled again
  std::string text;       // CP1250: what changed, for the user
};
ModesFinding FindModesChanged(bool repaired, bool anyDays);

}  // namespace kv
