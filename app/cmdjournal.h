// cmdjournal: the durable note of the one command that is changing the tables,
// and the lock that lets only one command of one program run on a data folder.
//
// A command that writes to several tables leaves this note in the data folder
// before its first table write and removes it after its last commit. A note
// found when no command runs means the command ended half-way (the program was
// killed, a write failed); what it holds is enough to put the source tables
// (raw days, ČEZ days, modes) into their state before or after the command, and
// the computed tables are then rebuilt from them.
//
// File "kalvento.jnl" in the data folder, little-endian:
//   0   4  magic "KVCJ"
//   4   2  format version, 4 (1 to 3 are still read: 1 lacks the expected
//          tables, 1 and 2 lack the mode's bytes past the layout; up to 3
//          the days' CRC-32s cover their dates only; a note read as 2 or 3
//          is written back as 3, its check sums keeping their meaning)
//   6   1  command: 1 portal import, 2 ČEZ import, 3 recompute, 4 delete,
//          5 mode change
//   7   1  phase: 0 the sources are being changed, 1 the sources are complete
//          (only the computed tables remain to be rebuilt), 2 the command is
//          whole (only the note itself could not be removed)
//   8   4  int32 first day deleted (delete; 0 = everything)
//  12   4  uint32 n, the number of days that follow
//  16  4n  int32 days the command adds to its source table (imports)
//   .   1  bit 0: a mode before the change follows, bit 1: a mode after it
//   .  31  the mode before (its record bytes; zero when absent)
//   .  31  the mode after
//   .   2  uint16 length of the imported file's name, then its CP1250 bytes
//   .   1  (version 2) bit 0: the expected tables follow
//   .  24  (version 2) the tables the note was written for: for the raw days,
//          the ČEZ days and the modes in turn, uint32 count and uint32 CRC-32
//          of the records the command leaves alone (SourceFingerprint), in
//          key order, each record's bytes in its layout (ravorec.h's Encode;
//          up to version 3 a day's int32 date only, little-endian); the CRC
//          starts at 0xFFFFFFFF and is not inverted
//   .   2  (version 3 on) uint16 m, then m bytes: the mode before's record past
//          the layout (a table with longer records keeps fields of a newer
//          layout there; 0 for a record of the layout's length)
//   .   4  CRC-32 (foundation/bin2txt.h) of every byte before it
// A note that is short, too long or fails its checksum is damaged: its command
// is unknown. A note whose expected tables differ from those in the folder
// (restored from another backup) was written for other data and is not acted
// on; a note of version 1 names no tables and is taken as it stands.
//
// Invariants:
// - The note is written as a whole (temporary file, sync, rename, folder
//   sync) and removed with a folder sync; a crash leaves the old note, the new
//   one or none, never part of one.
// - The lock is an open-file-description lock on "kalvento.lck" beside the
//   note (its byte 0): held by at most one open in the whole system, gone
//   when its holder closes it or dies. A waiter holds byte 1 while it waits,
//   so the lock goes to those who wait in turn.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ravorec.h"

namespace kv {

enum class JournalCommand : std::uint8_t {
  kPortalImport = 1,
  kPndImport = 2,
  kRecompute = 3,
  kDelete = 4,
  kModeChange = 5,
};

// What a note expects of the source tables: per table the records the command
// leaves alone, counted, and a CRC-32 of their whole records, so that a
// backup with the same days and modes but other figures is told apart. Which
// records those are follows from the note (recovery.cpp), so the tables fit
// it at any point of the command.
struct SourceFingerprint {
  std::uint32_t rawCount = 0, rawCrc = 0;
  std::uint32_t pndCount = 0, pndCrc = 0;
  std::uint32_t modeCount = 0, modeCrc = 0;
  // A note of version 2 or 3: its day CRCs cover the days' dates only (the
  // modes' always their whole records). Such a note is written back as
  // version 3.
  bool dayDatesOnly = false;
  bool operator==(const SourceFingerprint&) const = default;
};

inline constexpr std::uint8_t kPhaseSourcesComplete = 1;
inline constexpr std::uint8_t kPhaseWhole = 2;

struct CommandJournal {
  JournalCommand command = JournalCommand::kRecompute;
  std::uint8_t phase = 0;  // kPhaseSourcesComplete, kPhaseWhole
  std::int32_t fromDay = 0;
  std::vector<std::int32_t> days;
  std::optional<SettlementModeRecord> modeBefore, modeAfter;
  // The mode before's record past the layout, so that taking the change back
  // gives the record whole; empty in a note of version 1 or 2.
  std::string modeBeforeTail;
  std::string fileName;  // CP1250
  std::optional<SourceFingerprint> expected;  // absent in a note of version 1
  bool operator==(const CommandJournal&) const = default;
};

std::string EncodeJournal(const CommandJournal& j);
// False when the bytes are not a whole note.
bool DecodeJournal(std::string_view bytes, CommandJournal& j);

// The note's path in a data folder (CP1250, with its trailing delimiter).
std::string JournalPath(const std::string& dataDir);

// Writes a file of the data folder as a whole: temporary file
// "<osPath>.kvtmp", sync, rename over osPath, folder sync; a crash leaves the
// old file or the new one. 0, or the file layer's error number (winerr) of
// the step that failed. The caller holds the command lock.
std::uint32_t WriteFileWhole(const std::string& osPath, std::string_view bytes);

// False when the note could not be made durable (nothing may be written then);
// *error gets the file layer's error number (winerr) of the step that failed.
bool WriteJournal(const std::string& dataDir, const CommandJournal& j, std::uint32_t* error = nullptr);
// Writes the note over the one on disk in place, for a folder that takes no
// new file and lets none go (no permission to it, a full disk): a note of the
// same command is as long, so only its phase and checksum bytes change. A
// crash amid it leaves a damaged note, which is settled from the source
// tables as they stand - right for a command whose tables were committed.
// False when the note could not be so written (*error as above).
bool OverwriteJournal(const std::string& dataDir, const CommandJournal& j, std::uint32_t* error = nullptr);
// False when the note is still there (*error as above).
bool RemoveJournal(const std::string& dataDir, std::uint32_t* error = nullptr);
// Renames a note that must not be acted on to "<note>.unused" (replacing an
// older one), so that it stays for a look but no longer stops commands.
bool SetJournalAside(const std::string& dataDir, std::uint32_t* error = nullptr);
std::string UnusedJournalPath(const std::string& dataDir);

// kUnreadable: something is there under the note's name that is not a
// readable regular file (a folder, a device, a file without read permission,
// a read error); *error tells why (winerr). It may hide a command's note, so
// it is never taken for no note.
enum class JournalState { kNone, kFound, kDamaged, kUnreadable };
JournalState ReadJournal(const std::string& dataDir, CommandJournal& j, std::uint32_t* error = nullptr);

// Why a file step failed, in Czech (CP1250), for a file layer's error number:
// "disk je plný", "systém souborů je připojen jen pro čtení", ...
std::string FileErrorReason(std::uint32_t error);

// The command lock of a data folder.
class CommandLock {
 public:
  CommandLock() = default;
  ~CommandLock() { Release(); }
  CommandLock(const CommandLock&) = delete;
  CommandLock& operator=(const CommandLock&) = delete;
  // Tries for up to waitMs milliseconds; false when another command holds it
  // all that time or the lock file cannot be opened (OpenError() then says
  // why, winerr; 0 when the lock was only held elsewhere).
  bool Acquire(const std::string& dataDir, int waitMs);
  std::uint32_t OpenError() const { return openError_; }
  void Release();
  bool Held() const { return handle_ >= 0; }

 private:
  int handle_ = -1;
  std::uint32_t openError_ = 0;
};

}  // namespace kv
