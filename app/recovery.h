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
// A note is acted on only when the source tables are those it was written for
// (cmdjournal.h); one written for other tables is set aside and the user told.
// A command whose tables were all committed is whole: when its note cannot be
// removed it is marked whole, and never taken back.
//
// Reads outside commands - the start's recovery and check, the modes, the
// main window's figures, statistics, differences, overviews, the export and
// the delete's month list - take the same lock (StoreAccess, StoreRead), so
// that they never meet a command's held tables: the engine would give up on
// one side after its lock retries. A window's read keeps neither the lock nor
// a table while a dialog waits for the user.
//
// The user's boxes: one that only waits for a click (a command's result, a
// failure told after its undo, a refusal, what the start found) and is shown
// while this process holds the lock is kept and shown once the lock is let
// go, in the order shown; only a question the holder needs answered is asked
// under the lock (after the boxes kept before it), and what is shown before
// the program ends is shown at once. Another window's command never waits
// for the user's click.
//
// Every command settles with the settlement modes it reads under its own hold
// of the lock: a change another window made is always used.
//
// Invariants:
// - At most one command of any process runs on a data folder; a second one
//   waits up to kCommandWaitMs for the lock and is then refused with a message.
// - A process holds the lock at most once: its commands and reads share it.
// - A command nested in another (the recompute inside a delete or a ČEZ
//   import) writes no note and takes no lock: the outer command covers it.
// - A note is removed only after every table of its command was committed.
#pragma once

#include <cstdint>
#include <string>

#include "app/cmdjournal.h"
#include "app/daystore.h"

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

// The process's share of the data folder's command lock for reading the
// tables outside a command. Holders in one process share one hold; the lock
// goes when the last of them does.
class StoreAccess {
 public:
  StoreAccess() = default;
  ~StoreAccess() { Release(); }
  StoreAccess(const StoreAccess&) = delete;
  StoreAccess& operator=(const StoreAccess&) = delete;
  // Waits up to waitMs for another program's command; false when it still
  // runs, or when the lock file cannot be made (OpenError() says why).
  bool Acquire(int waitMs);
  void Release();
  bool Held() const { return held_; }
  std::uint32_t OpenError() const { return lastOpenError_; }
  // Some holder of this process has the lock.
  static bool HeldHere();

 private:
  bool held_ = false;
  std::uint32_t lastOpenError_ = 0;
};

// Why the data cannot be taken now (CP1250): another window works with them,
// or the lock file cannot be made in the data folder (openError, winerr).
std::string StoreBusyText(std::uint32_t openError);

// Another window's command kept the data longer than a command waits; the
// text (CP1250) says so, for a warning rather than an error.
class EStoreBusy : public EDayStoreError {
 public:
  using EDayStoreError::EDayStoreError;
};

// A read of the tables outside a command (a window's figures, lists, an
// export): held for the read only, never while a dialog waits for the user.
// Waits as a command does; throws EStoreBusy when the data stay taken.
class StoreRead {
 public:
  StoreRead();
  StoreRead(const StoreRead&) = delete;
  StoreRead& operator=(const StoreRead&) = delete;

 private:
  StoreAccess access_;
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
  // Every table is committed: the command is whole and its note goes (or is
  // marked whole, when it cannot go).
  void Finish();
  // After Finish: no note of this command is left that a start would take
  // back. False: its note stays unmarked, and the user is told so when the
  // command ends.
  bool Whole() const;

  bool Nested() const { return nested_; }
  // A command of this process holds the lock.
  static bool Running();

 private:
  StoreAccess access_;
  bool begun_ = false, nested_ = false, recorded_ = false, keepPending_ = false, whole_ = false;
  std::uint32_t stuckNoteError_ = 0;
  CommandJournal journal_;
};

// Settles a note left in the data folder; the caller holds the lock. True when
// no note is left.
bool RecoverUnfinishedCommand();

// The open-time step, before any window shows figures: a computed table
// holding another table's records is set aside (storecheck.h), an unfinished
// command is settled, then the tables are checked (storecheck.h) and the
// modes stored compared with those the results were settled with
// (settledmodes.h); when either disagrees, the user is told and the
// recompute puts them right. The user
// reads one message: what became of the command, or the disagreement, with
// any table whose repair lost records, once the start has let the data go.
// The recompute runs as a command of its own under the start's hold: no
// other window's command meets the tables the check found wrong. Nothing is
// done in a data folder without data files. False: another program's command
// held the lock for waitMs, and nothing was read.
bool RecoverAtStart(int waitMs = kCommandWaitMs);

}  // namespace kv
