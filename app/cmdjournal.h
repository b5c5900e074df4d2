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
//   4   2  format version, 1
//   6   1  command: 1 portal import, 2 ČEZ import, 3 recompute, 4 delete,
//          5 mode change
//   7   1  phase: 0 the sources are being changed, 1 the sources are complete
//          (only the computed tables remain to be rebuilt)
//   8   4  int32 first day deleted (delete; 0 = everything)
//  12   4  uint32 n, the number of days that follow
//  16  4n  int32 days the command adds to its source table (imports)
//   .   1  bit 0: a mode before the change follows, bit 1: a mode after it
//   .  31  the mode before (its record bytes; zero when absent)
//   .  31  the mode after
//   .   2  uint16 length of the imported file's name, then its CP1250 bytes
//   .   4  CRC-32 (foundation/bin2txt.h) of every byte before it
// A note that is short, too long or fails its checksum is damaged: its command
// is unknown.
//
// Invariants:
// - The note is written as a whole (temporary file, sync, rename, folder
//   sync) and removed with a folder sync; a crash leaves the old note, the new
//   one or none, never part of one.
// - The lock is an open-file-description lock on "kalvento.lck" beside the
//   note: held by at most one open in the whole system, gone when its holder
//   closes it or dies.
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

struct CommandJournal {
  JournalCommand command = JournalCommand::kRecompute;
  std::uint8_t phase = 0;  // 1: the sources are complete
  std::int32_t fromDay = 0;
  std::vector<std::int32_t> days;
  std::optional<SettlementModeRecord> modeBefore, modeAfter;
  std::string fileName;  // CP1250
  bool operator==(const CommandJournal&) const = default;
};

std::string EncodeJournal(const CommandJournal& j);
// False when the bytes are not a whole note.
bool DecodeJournal(std::string_view bytes, CommandJournal& j);

// The note's path in a data folder (CP1250, with its trailing delimiter).
std::string JournalPath(const std::string& dataDir);

// False when the note could not be made durable (nothing may be written then).
bool WriteJournal(const std::string& dataDir, const CommandJournal& j);
// False when the note is still there.
bool RemoveJournal(const std::string& dataDir);

enum class JournalState { kNone, kFound, kDamaged };
JournalState ReadJournal(const std::string& dataDir, CommandJournal& j);

// The command lock of a data folder.
class CommandLock {
 public:
  CommandLock() = default;
  ~CommandLock() { Release(); }
  CommandLock(const CommandLock&) = delete;
  CommandLock& operator=(const CommandLock&) = delete;
  // Tries for up to waitMs milliseconds; false when another command holds it
  // all that time or the lock file cannot be opened.
  bool Acquire(const std::string& dataDir, int waitMs);
  void Release();
  bool Held() const { return handle_ >= 0; }

 private:
  int handle_ = -1;
};

}  // namespace kv
