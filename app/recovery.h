// recovery: every command that changes the tables runs whole or not at all.
//
// A command takes the data folder's command lock, settles whatever an earlier
// command left half-done, writes its note (cmdjournal.h) before its first
// table write, commits its tables and only then removes the note. A command
// that ends without removing its note - a failed write, a full disk, an
// exception - is settled at once by its StoreCommand; when that fails too the
// note stays for the next command or start, and the user is told.
//
// Settling a note: the source tables (raw days, ČEZ days, modes) are put into
// their state before the command (an import is undone: the user imports the
// file again) or after it (a recompute, a delete, a ČEZ import whose days were
// all stored), and the daily, monthly and period tables are rebuilt from them.
// The user is told in Czech which command was finished or undone.
//
// Invariants:
// - At most one command of any process runs on a data folder; a second one
//   waits up to kCommandWaitMs for the lock and is then refused with a message.
// - A command nested in another (the recompute inside a delete or a ČEZ
//   import) writes no note and takes no lock: the outer command covers it.
// - A note is removed only after every table of its command was committed.
#pragma once

#include <cstdint>

#include "app/cmdjournal.h"

namespace kv {

inline constexpr int kCommandWaitMs = 3000;

// The tables of one command: opened at construction (OpenTables), committed
// by Commit, closed on every other path when the object goes.
class CommandTables {
 public:
  CommandTables();
  ~CommandTables();
  CommandTables(const CommandTables&) = delete;
  CommandTables& operator=(const CommandTables&) = delete;
  // Closes the tables this object opened; false when their changes could not
  // be made durable (the data store has told the user).
  bool Commit();

 private:
  std::uint16_t mask_ = 0;
};

class StoreCommand {
 public:
  StoreCommand() = default;
  // A command with a note still on disk is settled here.
  ~StoreCommand();
  StoreCommand(const StoreCommand&) = delete;
  StoreCommand& operator=(const StoreCommand&) = delete;

  // Takes the command lock and settles an earlier command's note. False: the
  // command must not run (the user was told). A mode change may run after a
  // note that cannot be settled yet (it may be what settles it).
  bool Begin(bool modeChange = false);
  // Makes the note durable before the first table write; false: nothing may
  // be written (the user was told). Called again, it replaces the note.
  bool Record(const CommandJournal& j);
  // Every table is committed: the command is whole and its note goes.
  void Finish();

  bool Nested() const { return nested_; }
  // A command of this process holds the lock.
  static bool Running();

 private:
  CommandLock lock_;
  bool begun_ = false, nested_ = false, recorded_ = false, keepPending_ = false;
  CommandJournal journal_;
};

// Settles a note left in the data folder; the caller holds the lock. True when
// no note is left.
bool RecoverUnfinishedCommand();

// The open-time step, before any window shows figures: an unfinished command
// is settled, then the tables are checked (storecheck.h) and, when they
// disagree, the user is told and the recompute puts them right. Nothing is
// done in a data folder without data files, or while another program's
// command holds the lock.
void RecoverAtStart();

}  // namespace kv
