// netlock: stations sharing a fileblock through the dialog file and
// byte-range locks.
//
// Dialog file "<index part>.dia" (little-endian):
//   0 byte 0; 1 word 2000 once initialised; 3.. station slots of D bytes,
//   D = ((n + 1) div 8) + 1, for the stations 0..50 (slot u at 3 + u * D).
//   A slot is a bit set: bit 0 = data header changed, bit k = index k
//   changed, bit n + 1 = the slot holds news at all.
//
// Lock regions (OFD locks, so two opens in one process are two stations):
//   dialog 3, 1                      open guard (long retry) during an open
//   dialog 0x7FFFFFFF - u, 1         station number u (1..50), open to close
//   dialog 0x7FFF0001, 65535         exclusivity: covers every station byte
//   dialog 3 + u * D, D              read lock of station u, one core call
//   dialog 3, station area           fileblock lock (long retry) while locked
//   dialog 0x7FFE0000, 1             turnstile: held while waiting for the
//                                    fileblock lock (or a read lock), so a
//                                    station that just unlocked queues behind
//                                    the one already waiting
//   data   r * L, 4                  record lock of record r
//
// Invariants:
// - A station publishes at unlock: pages and headers are written and made
//   durable (the data header still marked in use), then the change bits are
//   ORed into the other stations' slots, and only then is the in-use byte
//   cleared (not synced: a crash that loses the clearing costs a rebuild,
//   never a clean-looking file with missing changes). A station that takes
//   the news in reads finished headers; one that dies or fails on the way
//   leaves the mark, and keeps its bits.
// - Taking the fileblock lock refuses (10010) when the data file is marked in
//   use by nobody alive: a station died in the middle of a change.
// - Taking in news rereads the headers of the files named by the bits and
//   drops the cached pages of exactly those indexes. A failure leaves the
//   reread-all mark, so the next lock rereads everything.
// - A dialog file is created with O_EXCL semantics: a station that finds one
//   opens it, never truncates it. A dialog file is erased only while the
//   eraser holds the exclusivity region, i.e. when no station holds a number.
// - A dialog file of the wrong shape (no marker, too few slots) is laid out
//   anew by a writing open that finds no station holding a number; otherwise
//   the open is refused (10440).
// - Two stations that both write without pause both get the fileblock: a
//   station takes the fileblock lock only through the turnstile, and one that
//   waits holds the turnstile, so the other, having unlocked, waits its turn.
//   The waiter tries in naps of microseconds at first, so the lock passes
//   within moments of its release rather than a sleeping step later.
// - Taking in news costs the pages of the changed indexes that this station
//   holds (the pool keeps a list per index), whatever the pool's size.
//   A reader goes through the turnstile only when its first try fails.
// - Maintenance (rebuild, reindex, restructure, an emptying) holds the
//   exclusivity region for its whole run through `ExclusiveUse`, and passes
//   the open guard once after taking it; a networked open meanwhile finds
//   the region's first byte (no station's) held under the guard, before it
//   reads a file, and is turned away (10306) to be retried by the engine.
#pragma once

#include <cstdint>
#include <string>

#include "dbengine/fileblock.h"

namespace kv {

inline constexpr int kStationCount = 50;
inline constexpr std::int64_t kStationLockBase = 0x7FFFFFFF;  // station u at base - u
inline constexpr std::int64_t kExclusiveOffset = 0x7FFF0001;
inline constexpr std::int64_t kExclusiveLength = 65535;
inline constexpr std::int64_t kOpenGuardOffset = 3;
inline constexpr std::int64_t kTurnstileOffset = 0x7FFE0000;
// Waits for the fileblock and read locks poll in short steps (within the
// usual totals): a writer that unlocks and locks again at once leaves the
// lock free only for a moment, which a waiter must not sleep through.
inline constexpr int kLockWaitStep = 1;  // ms
// Before those steps a waiter tries again in short naps for a while: one
// change of a station holding the lock takes about a millisecond plus the
// disk's syncs, and the lock passes to the waiter when it ends, not up to a
// step later.
inline constexpr int kQuickWaitMs = 10;
inline constexpr int kQuickNapUs = 50;

// ---- Public routines -------------------------------------------------------

// Takes the fileblock lock and takes in the other stations' news (10330).
void BTLockFileBlock(FileBlock* fb);
// Publishes this station's changes and releases the fileblock lock (10340).
void BTUnlockFileBlock(FileBlock* fb);
// Locks the four delete-mark bytes of one record (10335; 10337 no memory).
// Locking a record already held by this fileblock does nothing.
void BTLockRec(FileBlock* fb, std::int32_t recNr);
void BTUnlockRec(FileBlock* fb, std::int32_t recNr);

// ---- Hooks of the core (inside an IsamEnter/IsamLeave bracket) --------------

// Takes a region of the dialog file in turn (the fileblock lock, the open
// guard): the turnstile is held for the wait, so whoever comes later (the
// station that just released the region, above all) waits behind. False
// with the lock status set.
bool LockInTurn(int handle, std::int64_t offset, std::int64_t length, int total);

// Opens the dialog file of `rec.name`, creating it with one zero byte when it
// is missing and `create` is set. A file found present is opened as it is.
bool OpenOrCreateDialogFile(FileRec& rec, bool create, bool readOnly);
// Network steps of an open, with the open guard held: dialog check and
// initialisation, lock information, station number.
bool NetOpenSteps(FileBlock& fb, bool useNet, bool useLocks, bool readOnlyUnlocked);
// Erases the fileblock's open dialog file when no station uses it; true when
// it was erased or there was none. False (10355) when another station holds
// it: the caller must not take the fileblock for its own.
bool EraseIdleDialogFile(FileBlock& fb);
// The temporary read lock of IsamEnter (flag 0x200); failure 10140.
bool NetTakeReadLock(FileBlock& fb);
// Releases a temporary read lock; failure 10341.
bool NetReleaseReadLock(FileBlock& fb);
// Close steps: record locks (10323), a held fileblock lock published and
// released (10322), changes made under record locks alone published, the
// station number given back (10341). Returns the first error, 0 if none.
std::int32_t NetCloseSteps(FileBlock& fb);
// Flush of a fileblock that holds its lock: write, make durable, publish.
bool NetFlushLocked(FileBlock& fb);

// ---- Exclusive use for maintenance -------------------------------------------

// Holds the exclusivity region of a fileblock's dialog file (creating the file
// when missing). Nested holders in one process share one lock. The last
// release erases the dialog file while still holding the lock, so the next
// networked open starts a fresh one (the index count, and with it D, may have
// changed). Release before opening the fileblock with the network again.
class ExclusiveUse {
 public:
  ExclusiveUse() = default;
  ~ExclusiveUse() { Release(); }
  ExclusiveUse(const ExclusiveUse&) = delete;
  ExclusiveUse& operator=(const ExclusiveUse&) = delete;

  // False with 10355 when a station holds the fileblock, or the file error.
  bool Acquire(const std::string& fileBlockName);
  void Release();
  bool Held() const { return !dialog_.empty(); }

 private:
  std::string dialog_;
};

// True while this process holds exclusive use of the dialog file `dialogName`.
bool ExclusiveUseHeld(const std::string& dialogName);

}  // namespace kv
