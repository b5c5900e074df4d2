#include "dbengine/netlock.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <new>
#include <random>
#include <thread>
#include <vector>

#include "dbengine/btbase.h"
#include "dbengine/isam.h"
#include "foundation/cp1250.h"
#include "platform/posixfile.h"

namespace kv {

namespace {

using Bits = std::vector<std::uint8_t>;

std::int64_t SlotPos(const NetLockInfo& li, int u) {
  return 3 + static_cast<std::int64_t>(u) * li.stationSlotSize;
}

bool HasBit(const Bits& b, int k) {
  return static_cast<std::size_t>(k / 8) < b.size() && (b[static_cast<std::size_t>(k / 8)] >> (k % 8)) & 1;
}
void SetBit(Bits& b, int k) {
  if (static_cast<std::size_t>(k / 8) < b.size())
    b[static_cast<std::size_t>(k / 8)] = static_cast<std::uint8_t>(b[static_cast<std::size_t>(k / 8)] | (1 << (k % 8)));
}
Bits AllBits(const FileBlock& fb) {
  Bits b(fb.lockInfo->stationSlotSize, 0);
  for (int k = 0; k <= fb.indexCount + 1; ++k) SetBit(b, k);
  return b;
}

bool Sync(FileRec& rec) {
  bool flushed = false;
  return FlushBlockFile(rec, flushed, true);
}

// Rereads the data header another station changed; counts that do not fit
// the file are refused rather than trusted.
bool RereadDataHeader(FileBlock& fb) {
  std::uint8_t raw[kDataHeaderSize];
  if (!ReadAt(fb.dataFile, 0, sizeof raw, raw)) return false;
  const DataHeader h = DecodeDataHeader(raw);
  const std::int64_t size = BlockFileSize(fb.dataFile);
  if (size < 0) return false;
  const bool fits = h.recordLength == fb.desc[0].sectionLength && h.highest >= 0 &&
                    h.freeCount >= 0 && h.freeCount <= h.highest &&
                    (h.firstFree == -1 || (h.firstFree >= 1 && h.firstFree <= h.highest)) &&
                    (static_cast<std::int64_t>(h.highest) + 1) * h.recordLength == size;
  if (!fits) return IsamFail(kBtCoreIndexCorrupt);
  KeyDescriptor& d = fb.desc[0];
  d.firstFree = h.firstFree;
  d.freeCount = h.freeCount;
  d.highest = h.highest;
  return true;
}

// Takes in the news of `bits` (ApplyChanges).
bool ApplyChanges(FileBlock& fb, const Bits& bits) {
  NetLockInfo& li = *fb.lockInfo;
  const int n = fb.indexCount;
  if (!HasBit(bits, n + 1)) return true;
  ++fb.newsTaken;
  bool ok = true;
  if (!fb.readOnly) {
    const Bits zero(li.stationSlotSize, 0);
    ok = WriteAt(fb.dialogFile, SlotPos(li, li.stationNumber), zero.size(), zero.data());
  }
  if (ok && HasBit(bits, 0)) ok = RereadDataHeader(fb);
  for (int k = 1; ok && k <= n; ++k) {
    if (!HasBit(bits, k)) continue;
    KeyDescriptor& d = fb.desc[static_cast<std::size_t>(k)];
    ok = ReadIndexHeader(fb, k);
    d.pathValid = false;
    if (ok) fb.slotCount = std::max(fb.slotCount, d.highest);
    if (IsamPageCache* cache = GetIsamPageCache()) cache->DropPages(fb, k);
  }
  if (!ok) li.rereadAll = true;
  return ok;
}

// ORs `bits` into every other station's slot and clears this station's own
// (BroadcastChanges). Marks the file initialised first.
bool Broadcast(FileBlock& fb, const Bits& bits) {
  NetLockInfo& li = *fb.lockInfo;
  const int d = li.stationSlotSize;
  std::uint8_t word[2];
  PutWord(word, kDialogReadyWord);
  if (!WriteAt(fb.dialogFile, 1, 2, word)) return false;
  const bool all = bits == AllBits(fb);
  const int portion = std::max(1, 513 / d);
  const int slots = li.highestStation + 1;
  std::vector<std::uint8_t> buf;
  for (int s = 0; s < slots; s += portion) {
    const int count = std::min(portion, slots - s);
    buf.assign(static_cast<std::size_t>(count) * static_cast<std::size_t>(d), 0);
    if (!all) {
      // A file not yet at its full length reads as zero bits beyond its end.
      std::size_t got = 0;
      if (!BlockSeek(fb.dialogFile, SlotPos(li, s)) || !ReadBlock(fb.dialogFile, buf.data(), buf.size(), got))
        return false;
    }
    for (int i = 0; i < count; ++i) {
      std::uint8_t* slot = buf.data() + static_cast<std::size_t>(i) * static_cast<std::size_t>(d);
      for (int b = 0; b < d; ++b)
        slot[b] = (s + i == li.stationNumber) ? 0 : static_cast<std::uint8_t>(slot[b] | bits[static_cast<std::size_t>(b)]);
    }
    if (!WriteAt(fb.dialogFile, SlotPos(li, s), buf.size(), buf.data())) return false;
  }
  return true;
}

// Writes this station's changes durably, tells the others, and only then
// clears the in-use mark: a station that dies or fails on the way leaves the
// mark, and the others' next fileblock lock stops at it rather than building
// on counts they were never told of. Until it succeeds `modified` stays set
// and the change bits are kept for the next try.
bool PublishChanges(FileBlock& fb) {
  if (!fb.modified) return true;
  const int n = fb.indexCount;
  Bits bits(fb.lockInfo->stationSlotSize, 0);
  SetBit(bits, n + 1);
  for (int k = 0; k <= n; ++k) {
    const KeyDescriptor& d = fb.desc[static_cast<std::size_t>(k)];
    if (d.headerDirty || d.changed) SetBit(bits, k);
  }
  if (!IsamFlushHeaders(fb, false)) return false;
  if (n > 0 && !Sync(fb.indexFile)) return false;
  KeyDescriptor& d0 = fb.desc[0];
  if (d0.headerDirty) {
    // Records before the counts that take them in (see CommitFileBlock).
    if (!Sync(fb.dataFile) || !WriteDataHeader(fb, 1)) return false;
    d0.headerDirty = false;
    d0.changed = true;
  }
  if (!Sync(fb.dataFile)) return false;
  if (!Broadcast(fb, bits)) return false;
  // Damage found here stays marked for the next open's repair. The cleared
  // mark is not synced: everything it vouches for is durable already, and a
  // crash that loses the clearing only costs a rebuild at the next open,
  // while the sync would cost every change of every station a wait for the
  // disk. The next change sets the mark durably before it writes.
  if (!fb.damaged && !WriteMarkCleared(fb)) return false;
  fb.modified = false;
  return true;
}

// Reads the dialog file's news under a read lock (reading) or under the held
// fileblock lock (writing) and takes it in (LockFileBlockNet).
bool LockNet(FileBlock& fb, bool reading) {
  NetLockInfo& li = *fb.lockInfo;
  const int h = fb.dialogFile.handle;
  const std::int64_t ownPos = SlotPos(li, li.stationNumber);
  const int d = li.stationSlotSize;
  // Reads are many: one try first, the turnstile only when a writer is in.
  if (reading && !AddRegionLock(h, ownPos, d, 0, 0) && !LockInTurn(h, ownPos, d, kLockRetryTotal))
    return IsamFail(kBtCoreUnexpectedOsError);
  auto releaseRead = [&] {
    if (!reading) return;
    IsamErrorKeeper keep;
    RemoveRegionLock(h, ownPos, d);
    keep.Restore();
  };

  // The marker word and this station's slot in one read: this runs around
  // every read call of the core.
  std::vector<std::uint8_t> head(static_cast<std::size_t>(ownPos + d), 0);
  std::size_t got = 0;
  if (!BlockSeek(fb.dialogFile, 0) || !ReadBlock(fb.dialogFile, head.data(), head.size(), got)) {
    releaseRead();
    return false;
  }
  const bool ready = got >= 3 && GetWord(head.data() + 1) == kDialogReadyWord;
  if (ready) {
    if (got < head.size()) {
      releaseRead();
      return IsamFail(kBtCoreReadError);
    }
    Bits own(head.end() - d, head.end());
    if (li.rereadAll) {
      own = AllBits(fb);
      li.rereadAll = false;
    }
    if (!ApplyChanges(fb, own)) {
      releaseRead();
      return false;
    }
    return true;
  }

  // Not initialised: everything is news, and this station initialises it.
  std::vector<ByteRange> others;
  if (reading) {
    const ByteRange before{3, static_cast<std::int64_t>(li.stationNumber) * d};
    const ByteRange after{SlotPos(li, li.stationNumber + 1),
                          static_cast<std::int64_t>(li.highestStation - li.stationNumber) * d};
    for (const ByteRange& r : {before, after}) {
      if (r.length <= 0) continue;
      if (!AddRegionLock(h, r.offset, r.length, 0, 0)) {
        for (const ByteRange& t : others) RemoveRegionLock(h, t.offset, t.length);
        releaseRead();
        return IsamFail(kBtCoreLockFailed);
      }
      others.push_back(r);
    }
  }
  const Bits all = AllBits(fb);
  bool ok = ApplyChanges(fb, all);
  if (ok && !fb.readOnly && !(fb.saveMode && !reading)) ok = Broadcast(fb, all);
  {
    IsamErrorKeeper keep;
    for (const ByteRange& t : others) RemoveRegionLock(h, t.offset, t.length);
    keep.Restore();
  }
  if (!ok) releaseRead();
  return ok;
}

// With the fileblock lock held nobody else can be in the middle of a change,
// so an in-use mark that is not this station's own was left by a station that
// died in one: its half-written change was never announced, and going on
// would build on it and then clear the mark. 10010, as an open would say.
bool NoDeadStationsMark(FileBlock& fb) {
  if (fb.modified || fb.readOnly || fb.damaged) return true;
  std::uint8_t inUse = 0;
  if (!ReadAt(fb.dataFile, kInUseOffset, 1, &inUse)) return false;
  return inUse == 0 ? true : IsamFail(kBtCoreIndexCorrupt);
}

std::mt19937& Random() {
  static std::mt19937 gen{std::random_device{}()};
  return gen;
}

// The exclusivity test: taken and released at once, no retry.
bool NobodyHoldsANumber(FileBlock& fb) {
  const int h = fb.dialogFile.handle;
  if (!AddRegionLock(h, kExclusiveOffset, kExclusiveLength, 0, 0)) return false;
  return RemoveRegionLock(h, kExclusiveOffset, kExclusiveLength);
}

bool ClaimStation(FileBlock& fb) {
  NetLockInfo& li = *fb.lockInfo;
  const int start = std::uniform_int_distribution<int>(1, kStationCount)(Random());
  for (int i = 0; i < kStationCount; ++i) {
    const int u = ((start - 1 - i) % kStationCount + kStationCount) % kStationCount + 1;
    if (AddRegionLock(fb.dialogFile.handle, kStationLockBase - u, 1, 0, 0)) {
      li.stationNumber = static_cast<std::uint16_t>(u);
      return true;
    }
  }
  return IsamFail(kBtCoreTooManyUsers);
}

// Process-wide holders of exclusive use, by dialog file name.
struct ExclusiveEntry {
  FileRec rec;
  int count = 0;
};
std::map<std::string, ExclusiveEntry>& ExclusiveHolders() {
  static std::map<std::string, ExclusiveEntry> holders;
  return holders;
}

}  // namespace

// ---- Dialog file ------------------------------------------------------------------

namespace {

// Waits for a region: first in naps of kQuickNapUs for up to kQuickWaitMs,
// since a holder in the middle of one change lets go within that time and a
// waiter that slept a whole step would leave the region idle meanwhile; then
// in steps of kLockWaitStep for up to `total`, as every lock waits.
bool LockSoon(int h, std::int64_t offset, std::int64_t length, int total) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kQuickWaitMs);
  for (;;) {
    if (AddRegionLock(h, offset, length, 0, 0)) return true;
    // Only another holder goes away by waiting.
    const FileErrorState& e = FileErrors();
    if (e.lockStatus != kLockListOsLock ||
        (e.lastOsError != winerr::kLockViolation && e.lastOsError != winerr::kSharingViolation))
      return false;
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::microseconds(kQuickNapUs));
  }
  return AddRegionLock(h, offset, length, kLockWaitStep, total);
}

}  // namespace

bool LockInTurn(int h, std::int64_t offset, std::int64_t length, int total) {
  if (!LockSoon(h, kTurnstileOffset, 1, total)) return false;
  const bool got = LockSoon(h, offset, length, total);
  IsamErrorKeeper keep;
  RemoveRegionLock(h, kTurnstileOffset, 1);
  keep.Restore();
  return got;
}

namespace {

// Makes the dialog file anew; when another station was first, opens its
// file instead. With `layOut` its first byte is written, so that the file
// has the size a station joining it expects.
bool CreateNewDialogFile(FileRec& rec, bool layOut) {
  FileOpenFlags flags;
  flags.write = true;
  flags.createNew = true;
  int handle = -1;
  const std::uint32_t e = Files().Open(Cp1250ToUtf8(rec.name), flags, handle);
  if (e == winerr::kAlreadyExists || e == winerr::kFileExists) return OpenBlockFile(rec, true, false);
  if (e != 0) {
    IsamDOSError = static_cast<std::int32_t>(e);
    IsamDOSFunc = kFnOpen;
    if (e == winerr::kPathNotFound || e == winerr::kBadNetPath) return IsamFail(kBtInvalidPath);
    if (e == winerr::kTooManyOpenFiles) return IsamFail(kBtTooManyOpenFiles);
    return IsamFail(kBtCoreUnexpectedOsError);
  }
  rec.handle = handle;
  rec.exclusive = false;
  rec.pos = 0;
  const std::uint8_t zero = 0;
  if (layOut && !WriteAt(rec, 0, 1, &zero)) {
    IsamErrorKeeper keep;
    CloseBlockFile(rec);
    keep.Restore();
    return false;
  }
  return true;
}

// Opens the dialog file, creating it when missing, with no bytes: enough to
// hold its locks, and a station that opens it meanwhile lays it out.
bool OpenDialogForLocks(FileRec& rec) {
  if (OpenBlockFile(rec, true, false)) return true;
  if (IsamError != kBtFileNotFoundGeneral) return false;
  IsamResetStatus();
  return CreateNewDialogFile(rec, false);
}

}  // namespace

bool OpenOrCreateDialogFile(FileRec& rec, bool create, bool readOnly) {
  if (OpenBlockFile(rec, true, readOnly)) return true;
  if (IsamError != kBtFileNotFoundGeneral || !create || readOnly) return false;
  IsamResetStatus();
  return CreateNewDialogFile(rec, true);
}

bool NetOpenSteps(FileBlock& fb, bool useNet, bool useLocks, bool readOnlyUnlocked) {
  auto* li = new (std::nothrow) NetLockInfo;
  if (!li) return IsamFail(kBtCoreNoMemoryOpen2);
  fb.lockInfo = li;
  li->readOnlyUnlocked = readOnlyUnlocked;
  if (readOnlyUnlocked || !fb.dialogFile.IsOpen()) return true;

  const int d = DialogSlotSize(fb.indexCount);
  li->stationSlotSize = static_cast<std::uint16_t>(d);
  const std::int64_t size = BlockFileSize(fb.dialogFile);
  if (size < 0) return false;
  // A file of one byte was just created; an empty one lost that byte in a crash.
  bool fresh = size <= 1;
  std::int64_t area = 0;
  if (!fresh) {
    std::uint8_t head[3] = {};
    if (size >= 3 && !ReadAt(fb.dialogFile, 0, 3, head)) return false;
    area = size - 3;
    const std::int64_t slots = area / d;
    // Every station number must have its slot inside the fileblock lock.
    const bool slotsFit = useNet ? slots >= kDialogStations : slots == 1;
    if (size < 3 || GetWord(head + 1) != kDialogReadyWord || area % d != 0 || !slotsFit) {
      // A crash while the file was laid out leaves it like this, and it would
      // keep the fileblock shut for good. Nobody can be using a file in which
      // nobody holds a number, so it is laid out anew; it carries only news.
      // Without locks that cannot be known, so such an open is refused.
      if (fb.readOnly || !useLocks || !NobodyHoldsANumber(fb)) return IsamFail(kBtCoreNoDialogReadOnly);
      if (!TruncateAt(fb.dialogFile, 1)) return false;
      fresh = true;
    }
  }
  if (fresh) {
    if (fb.readOnly) return IsamFail(kBtCoreNoDialogReadOnly);
    area = static_cast<std::int64_t>(useNet ? kDialogStations : 1) * d;
  }
  // Initialising is only safe while nobody else holds a station number.
  if (fresh && useLocks && !NobodyHoldsANumber(fb)) return IsamFail(kBtCoreLockPreventsOpen);
  li->stationAreaSize = static_cast<std::int32_t>(area);
  li->highestStation = static_cast<std::uint16_t>(area / d - 1);
  if (useLocks && !ClaimStation(fb)) return false;
  if (fresh && !Broadcast(fb, AllBits(fb))) return false;
  // A dialog file erased (and perhaps made anew) between our open and our
  // claim is no longer the one the other stations meet in.
  if (useLocks && !FileStillNamed(fb.dialogFile.handle, fb.dialogFile.name)) return IsamFail(kBtCoreLockPreventsOpen);
  return true;
}

bool EraseIdleDialogFile(FileBlock& fb) {
  if (!fb.dialogFile.IsOpen()) return true;
  const std::string name = fb.dialogFile.name;
  if (ExclusiveUseHeld(name)) {
    // Our own maintenance holds it and erases it when done.
    IsamErrorKeeper keep;
    CloseBlockFile(fb.dialogFile);
    keep.Restore();
    return true;
  }
  if (!AddRegionLock(fb.dialogFile.handle, kExclusiveOffset, kExclusiveLength, 0, 0)) {
    IsamErrorKeeper keep;
    CloseBlockFile(fb.dialogFile);
    keep.Restore();
    return IsamFail(kBtCoreLockPreventsOpen);
  }
  IsamErrorKeeper keep;
  FileDelete(name);
  CloseBlockFile(fb.dialogFile);  // releases the exclusivity region
  keep.Restore();
  return true;
}

// ---- Read lock ------------------------------------------------------------------------

bool NetTakeReadLock(FileBlock& fb) {
  NetLockInfo& li = *fb.lockInfo;
  if (!fb.dialogFile.IsOpen() || li.stationSlotSize == 0) return true;
  if (!LockNet(fb, true)) return false;
  li.temporary = true;
  return true;
}

bool NetReleaseReadLock(FileBlock& fb) {
  NetLockInfo& li = *fb.lockInfo;
  if (!li.temporary) return true;
  li.temporary = false;
  if (!RemoveRegionLock(fb.dialogFile.handle, SlotPos(li, li.stationNumber), li.stationSlotSize))
    return IsamFail(kBtCoreReadUnlockFailed);
  return true;
}

// ---- Fileblock lock -----------------------------------------------------------------

void BTLockFileBlock(FileBlock* fb) {
  if (!IsamEnter(fb, 0)) return;
  NetLockInfo* li = fb->lockInfo;
  if (!li || li->readOnlyUnlocked || li->locked || !fb->dialogFile.IsOpen()) return IsamLeave(fb);
  const int h = fb->dialogFile.handle;
  if (!LockInTurn(h, 3, li->stationAreaSize, kLockRetryLong)) {
    IsamFail(kBtCoreLockFailed);
    return IsamLeave(fb);
  }
  if (!LockNet(*fb, false) || !NoDeadStationsMark(*fb)) {
    IsamErrorKeeper keep;
    RemoveRegionLock(h, 3, li->stationAreaSize);
    keep.Restore();
    return IsamLeave(fb);
  }
  li->locked = true;
  // Changes whose news could not go out yet keep their bits.
  if (!fb->modified)
    for (KeyDescriptor& d : fb->desc) d.changed = false;
  IsamLeave(fb);
}

void BTUnlockFileBlock(FileBlock* fb) {
  if (!IsamEnter(fb, 0)) return;
  NetLockInfo* li = fb->lockInfo;
  if (!li || li->readOnlyUnlocked || !li->locked) return IsamLeave(fb);
  std::int32_t err = 0;
  // A failed write keeps `modified`, so the in-use mark stays on the disk and
  // the close tries again; the lock is released all the same, or every other
  // station would hang on it.
  if (!fb->readOnly && !PublishChanges(*fb)) err = IsamError;
  IsamResetStatus();
  if (!RemoveRegionLock(fb->dialogFile.handle, 3, li->stationAreaSize) && err == 0)
    err = kBtCoreUnlockFailed;
  li->locked = false;
  if (err) IsamFail(err);
  IsamLeave(fb);
}

bool NetFlushLocked(FileBlock& fb) {
  if (fb.readOnly) return true;
  if (!PublishChanges(fb)) return false;
  return Sync(fb.dialogFile);
}

// ---- Record locks ----------------------------------------------------------------------

void BTLockRec(FileBlock* fb, std::int32_t recNr) {
  if (!IsamEnter(fb, 0)) return;
  NetLockInfo* li = fb->lockInfo;
  if (!li || li->readOnlyUnlocked) return IsamLeave(fb);
  if (recNr < 1) {
    IsamFail(kBtCoreRecLockFailed);
    return IsamLeave(fb);
  }
  auto& list = li->lockedRecords;
  if (std::find(list.begin(), list.end(), recNr) != list.end()) return IsamLeave(fb);
  try {
    list.push_back(recNr);
  } catch (const std::bad_alloc&) {
    IsamFail(kBtCoreLockListNoMemory);
    return IsamLeave(fb);
  }
  const std::int64_t pos = static_cast<std::int64_t>(recNr) * fb->desc[0].sectionLength;
  if (!AddRegionLock(fb->dataFile.handle, pos, 4, kLockRetryStep, kLockRetryTotal)) {
    list.pop_back();
    IsamFail(kBtCoreRecLockFailed);
  }
  IsamLeave(fb);
}

void BTUnlockRec(FileBlock* fb, std::int32_t recNr) {
  if (!IsamEnter(fb, 0)) return;
  NetLockInfo* li = fb->lockInfo;
  if (!li || li->readOnlyUnlocked) return IsamLeave(fb);
  auto& list = li->lockedRecords;
  auto it = std::find(list.begin(), list.end(), recNr);
  if (it == list.end()) {
    IsamFail(kBtCoreRecUnlockFailed);
    return IsamLeave(fb);
  }
  *it = list.back();
  list.pop_back();
  const std::int64_t pos = static_cast<std::int64_t>(recNr) * fb->desc[0].sectionLength;
  if (!RemoveRegionLock(fb->dataFile.handle, pos, 4)) IsamFail(kBtCoreRecUnlockFailed);
  IsamLeave(fb);
}

// ---- Close ---------------------------------------------------------------------------------

std::int32_t NetCloseSteps(FileBlock& fb) {
  NetLockInfo* li = fb.lockInfo;
  if (!li) return 0;
  std::int32_t first = 0;
  auto note = [&](std::int32_t code) {
    if (first == 0) first = code;
    IsamResetStatus();
  };
  for (std::int32_t r : li->lockedRecords)
    if (!RemoveRegionLock(fb.dataFile.handle, static_cast<std::int64_t>(r) * fb.desc[0].sectionLength, 4))
      note(kBtCoreCloseRecUnlockFailed);
  li->lockedRecords.clear();
  if (li->readOnlyUnlocked || !fb.dialogFile.IsOpen()) return first;

  const int h = fb.dialogFile.handle;
  if (li->locked) {
    if (!fb.readOnly && !PublishChanges(fb)) note(kBtCoreCloseReadUnlockFailed);
    if (!RemoveRegionLock(h, 3, li->stationAreaSize)) note(kBtCoreCloseReadUnlockFailed);
    li->locked = false;
  } else if (fb.modified && !fb.readOnly) {
    // Records rewritten under record locks alone, or news that could not go
    // out at the last unlock: published now, which needs the fileblock for a
    // moment. A failure leaves the in-use mark for a repair.
    if (LockInTurn(h, 3, li->stationAreaSize, kLockRetryLong)) {
      if (!PublishChanges(fb)) note(kBtCoreCloseReadUnlockFailed);
      if (!RemoveRegionLock(h, 3, li->stationAreaSize)) note(kBtCoreCloseReadUnlockFailed);
    } else {
      note(kBtCoreCloseReadUnlockFailed);
    }
  }
  if (li->stationNumber != 0) {
    if (!RemoveRegionLock(h, kStationLockBase - li->stationNumber, 1)) note(kBtCoreReadUnlockFailed);
    li->stationNumber = 0;
  }
  return first;
}

// ---- Exclusive use -----------------------------------------------------------------------

bool ExclusiveUseHeld(const std::string& dialogName) {
  return ExclusiveHolders().count(dialogName) != 0;
}

bool ExclusiveUse::Acquire(const std::string& fileBlockName) {
  if (Held()) return true;
  const std::string dia = MakeFileBlockNames(fileBlockName).dialog;
  auto& holders = ExclusiveHolders();
  if (auto it = holders.find(dia); it != holders.end()) {
    ++it->second.count;
    dialog_ = dia;
    return true;
  }
  ExclusiveEntry e;
  InitFileRecord(e.rec, dia);
  // The holder before us erases the dialog file as it lets go: a region
  // waited for in a file opened before that lies in a file nobody meets in
  // any more (while the next one may already hold a new file's region). The
  // region counts only in the file that still carries the name.
  using Clock = std::chrono::steady_clock;
  const auto until = Clock::now() + std::chrono::milliseconds(kLockRetryTotal);
  for (;;) {
    if (!OpenDialogForLocks(e.rec)) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    bool taken = AddRegionLock(e.rec.handle, kExclusiveOffset, kExclusiveLength, kLockRetryStep,
                               static_cast<int>(std::max<std::int64_t>(left, 0)));
    if (taken && !FileStillNamed(e.rec.handle, dia)) {
      RemoveRegionLock(e.rec.handle, kExclusiveOffset, kExclusiveLength);
      IsamErrorKeeper keep;
      CloseBlockFile(e.rec);
      keep.Restore();
      if (Clock::now() < until) continue;
      return IsamFail(kBtCoreLockPreventsOpen);
    }
    // Once the region is held, the open guard is passed through once: an
    // opener that was already past the guard (reading the files, not yet
    // holding a station number) has then given up, and every later one finds
    // the region held and turns away before it reads anything.
    if (taken) {
      taken = AddRegionLock(e.rec.handle, kOpenGuardOffset, 1, kLockRetryStep, kLockRetryLong);
      if (taken) RemoveRegionLock(e.rec.handle, kOpenGuardOffset, 1);
      if (!taken) RemoveRegionLock(e.rec.handle, kExclusiveOffset, kExclusiveLength);
    }
    if (!taken) {
      IsamErrorKeeper keep;
      CloseBlockFile(e.rec);
      keep.Restore();
      return IsamFail(kBtCoreLockPreventsOpen);
    }
    break;
  }
  e.count = 1;
  holders.emplace(dia, e);
  dialog_ = dia;
  return true;
}

void ExclusiveUse::Release() {
  if (!Held()) return;
  auto& holders = ExclusiveHolders();
  auto it = holders.find(dialog_);
  dialog_.clear();
  if (it == holders.end()) return;
  if (--it->second.count > 0) return;
  IsamErrorKeeper keep;
  // Erased while the region is still held: no station can be using it.
  FileDelete(it->second.rec.name);
  CloseBlockFile(it->second.rec);
  keep.Restore();
  holders.erase(it);
}

}  // namespace kv
