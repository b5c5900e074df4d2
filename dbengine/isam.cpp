#include "dbengine/isam.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <utility>
#include <vector>

#include "dbengine/btbase.h"
#include "dbengine/netlock.h"
#include "foundation/bin2txt.h"
#include "platform/posixfile.h"

namespace kv {

namespace {

constexpr std::int32_t kTooFewBuffersAsked = 10451;

bool gInitialized = false;
std::uint8_t gNetMode = 0;
bool gNoNetwork = true;
FileBlock* gOpenList = nullptr;
IsamPageCache* gPageCache = nullptr;

void NoHook(std::uint8_t*, std::int32_t, int, void*) {}

bool InOpenList(const FileBlock* fb) {
  for (const FileBlock* p = gOpenList; p; p = p->next)
    if (p == fb) return true;
  return false;
}

void AppendOpenList(FileBlock* fb) {
  fb->next = nullptr;
  FileBlock** tail = &gOpenList;
  while (*tail) tail = &(*tail)->next;
  *tail = fb;
}

void RemoveOpenList(FileBlock* fb) {
  for (FileBlock** p = &gOpenList; *p; p = &(*p)->next)
    if (*p == fb) {
      *p = fb->next;
      fb->next = nullptr;
      return;
    }
}

std::int64_t RecordPos(const FileBlock& fb, std::int32_t nr) {
  return static_cast<std::int64_t>(nr) * fb.desc[0].sectionLength;
}

std::int64_t SectionPos(const FileBlock& fb, int k, std::int32_t nr) {
  return k == 0 ? RecordPos(fb, nr) : IndexPagePos(fb, k, nr);
}

FileRec& SectionFile(FileBlock& fb, int k) { return k == 0 ? fb.dataFile : fb.indexFile; }

bool ValidRecNr(const FileBlock& fb, std::int32_t nr) {
  return nr >= 1 && nr <= fb.desc[0].highest;
}

void CallHook(FileBlock& fb, std::uint8_t* record, int direction) {
  if (fb.hook) fb.hook(record, fb.desc[0].sectionLength, direction, fb.hookContext);
}

bool SyncFile(FileRec& rec, const FileBlock& fb) {
  bool flushed = false;
  return FlushBlockFile(rec, flushed, fb.lockInfo != nullptr);
}

// Commit point: pages and index headers, index file durable, data file
// durable, then the mark cleared (durably at a close). Until then a crash leaves
// the mark set, so a half-written change is never taken for a clean file.
bool CommitFileBlock(FileBlock& fb, bool release) {
  if (!fb.modified) {
    if (!release) return true;
    if (gPageCache && !gPageCache->WriteDirtyPages(fb, true)) return false;
    // A flush before this close left its cleared mark unsynced (a no-op
    // when nothing is pending).
    return SyncFile(fb.dataFile, fb);
  }
  if (!IsamFlushHeaders(fb, release)) return false;
  KeyDescriptor& d0 = fb.desc[0];
  // The new counts go out still marked; the mark is cleared on its own once
  // they are durable, so no single write has to land whole. The records go
  // first: a header durable before the slots it counts could, after a power
  // cut, count a slot of zeros or half a write, and the repair keeps exactly
  // the slots the header counts.
  if (d0.headerDirty && !(SyncFile(fb.dataFile, fb) && WriteDataHeader(fb, 1))) return false;
  if (fb.indexCount > 0 && !SyncFile(fb.indexFile, fb)) return false;
  if (!SyncFile(fb.dataFile, fb)) return false;
  if (d0.headerDirty) {
    d0.headerDirty = false;
    d0.changed = true;  // the other stations must reread it
  }
  if (!fb.damaged) {
    if (!WriteMarkCleared(fb)) return false;
    // Everything the mark guards is durable already: a cleared mark lost to
    // a power cut only costs the next open a needless repair. A table that
    // stays open usually sets it again with its next change, so only the
    // close waits for it; held back, a killed process would lose it too.
    if (!WriteHeldBack(fb.dataFile)) return false;
    if (release && !SyncFile(fb.dataFile, fb)) return false;
  }
  fb.modified = false;
  return true;
}

void CloseFiles(FileBlock& fb) {
  IsamErrorKeeper keep;
  if (fb.dialogFile.IsOpen()) CloseBlockFile(fb.dialogFile);
  if (fb.indexFile.IsOpen()) CloseBlockFile(fb.indexFile);
  if (fb.dataFile.IsOpen()) CloseBlockFile(fb.dataFile);
  keep.Restore();
}

void DestroyFileBlock(FileBlock* fb) {
  delete fb->lockInfo;
  fb->lockInfo = nullptr;
  fb->magic = 0;
  delete fb;
}

// Header sanity against the file's size: counts outside what the file holds
// would drive reads past the end or loop the free chain.
bool DataHeaderFits(const DataHeader& h, std::int64_t size) {
  if (h.recordLength < kMinRecordLength) return false;
  if (h.highest < 0 || h.freeCount < 0 || h.freeCount > h.highest) return false;
  if (h.firstFree != -1 && (h.firstFree < 1 || h.firstFree > h.highest)) return false;
  if ((h.firstFree == -1) != (h.freeCount == 0)) return false;
  // Exactly: a file longer than the header says holds records the header
  // does not count, and the next add would overwrite one of them.
  return (static_cast<std::int64_t>(h.highest) + 1) * h.recordLength == size;
}

bool IndexHeaderFits(const IndexHeader& h) {
  if (h.highest < 0 || h.freeCount < 0 || h.freeCount > h.highest) return false;
  if (h.firstFree != -1 && (h.firstFree < 1 || h.firstFree > h.highest)) return false;
  if ((h.firstFree == -1) != (h.freeCount == 0)) return false;
  if (h.root < 0 || h.root > h.highest || h.keyCount < 0) return false;
  return true;
}

// The descriptor's copy of a header. One place, so open and re-read agree.
void TakeDataHeader(KeyDescriptor& d, const DataHeader& h) {
  d.firstFree = h.firstFree;
  d.freeCount = h.freeCount;
  d.highest = h.highest;
  d.sectionLength = h.recordLength;
}

void TakeIndexHeader(KeyDescriptor& d, const IndexHeader& h, int keyLen) {
  d.firstFree = h.firstFree;
  d.freeCount = h.freeCount;
  d.highest = h.highest;
  d.root = h.root;
  d.duplicates = h.duplicates != 0;
  d.keyCount = h.keyCount;
  d.itemsPerPage = h.itemsPerPage;
  d.keyLength = static_cast<std::uint8_t>(keyLen);
}

// Writes `bytes` as "<name>.new" and makes it durable; the caller renames it
// into place. False with the status set (nothing left behind).
bool WritePendingFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
  FileRec tmp;
  InitFileRecord(tmp, name + ".new");
  if (!CreateBlockFile(tmp)) return false;
  bool flushed = false;
  if (!WriteAt(tmp, 0, bytes.size(), bytes.data()) || !FlushBlockFile(tmp, flushed, false)) {
    IsamErrorKeeper keep;
    CloseBlockFile(tmp);
    FileDelete(tmp.name);
    keep.Restore();
    return false;
  }
  if (!CloseBlockFile(tmp)) {
    IsamErrorKeeper keep;
    FileDelete(tmp.name);
    keep.Restore();
    return false;
  }
  return true;
}

// Sets the in-use byte of a closed data file and makes it durable.
bool MarkDataFileInUse(const std::string& name) {
  FileRec rec;
  InitFileRecord(rec, name);
  if (!OpenBlockFile(rec, false, false)) return false;
  const std::uint8_t one = 1;
  bool flushed = false;
  const bool ok = WriteAt(rec, kInUseOffset, 1, &one) && FlushBlockFile(rec, flushed, false);
  IsamErrorKeeper keep;
  const bool closed = CloseBlockFile(rec);
  if (!ok) keep.Restore();
  return ok && closed;
}

// Erases the torn-write journals of every station of the data file.
void EraseTornWriteJournals(const std::string& dataName) {
  IsamErrorKeeper keep;
  for (int station = 0; station < kDialogStations; ++station) {
    const std::string journal = TornWriteJournalName(dataName, station);
    if (FileExists(journal)) FileDelete(journal);
  }
  keep.Restore();
}

bool FailFolderSync() {
  IsamDOSError = static_cast<std::int32_t>(FileErrors().lastOsError);
  IsamDOSFunc = FileErrors().lastFunc;
  return IsamFail(kBtCoreUnexpectedOsError);
}

std::vector<IsamJournalAside> gSetAside;
IsamJournalAside gUnreadable;

// A journal whose batch the data file does not bear out is kept under the
// first free name "<journal>.refused", ".refused2" ... (nothing replaced),
// one damaged on the medium under "<journal>.damaged" ..., durably, and
// told (IsamTakeJournalsAside): it may be the only trace of what a crash
// cut, and whoever finds it decides.
bool SetJournalAside(const std::string& journal, bool damaged) {
  const std::string aside = RenameToFreeName(journal, damaged ? ".damaged" : ".refused");
  if (aside.empty()) return FailFolderSync();
  if (!FileFlushFolderOf(aside)) return FailFolderSync();
  gSetAside.push_back({journal, aside, damaged, 0});
  return true;
}

// At a writing open that found the data file clean: a journal is valid
// only while the mark is set, so the journals of stations that are gone
// guard nothing. Left behind, one the disk still holds valid (its clear lost
// to a power cut) would be replayed by a later repair over records that other
// stations changed since. A station that holds its number is alive and keeps
// its own; one opened for one user has no stations beside it. The erasing is
// made durable, so that a power cut cannot bring such a journal back.
bool EraseStaleJournals(const FileBlock& fb, const std::string& dataName) {
  const bool stations = fb.lockInfo && fb.lockInfo->stationNumber != 0;
  if (fb.lockInfo && !stations) return true;  // no locks: the others cannot be known
  bool erased = false;
  for (int station = stations ? 1 : 0; station < kDialogStations; ++station) {
    const std::string journal = TornWriteJournalName(dataName, station);
    if (!FileExists(journal)) continue;
    if (stations && station != fb.lockInfo->stationNumber &&
        RegionLockedElsewhere(fb.dialogFile.handle, kStationLockBase - station, 1))
      continue;
    if (!FileDelete(journal) && FileExists(journal)) return FailFolderSync();
    erased = true;
  }
  return !erased || FileFlushFolderOf(dataName) || FailFolderSync();
}

bool FailRename(const std::string& pending) {
  IsamDOSError = static_cast<std::int32_t>(FileErrors().lastOsError);
  IsamDOSFunc = FileErrors().lastFunc;
  IsamFail(kBtCoreUnexpectedOsError);
  IsamErrorKeeper keep;
  FileDelete(pending);
  keep.Restore();
  return false;
}

// Refuses to erase files that an open fileblock of this process still uses:
// Linux would unlink them under it and its later writes would be lost. The
// answer is the one a system that locks open files gives.
bool RefuseIfOpen(const FileBlockNames& n) {
  for (const FileBlock* p = gOpenList; p; p = p->next) {
    for (const std::string* f : {&p->dataFile.name, &p->indexFile.name}) {
      if (*f == n.data || *f == n.index) {
        IsamDOSError = static_cast<std::int32_t>(winerr::kSharingViolation);
        IsamDOSFunc = kFnDelete;
        return IsamFail(kBtCoreUnexpectedOsError);
      }
    }
  }
  return true;
}

std::int32_t CloseAllFileBlocks() {
  std::int32_t first = 0;
  while (gOpenList) {
    FileBlock* fb = gOpenList;
    BTCloseFileBlock(fb);
    if (!IsamOK && first == 0) first = IsamError;
    if (fb) {
      // Close could not even start: take it off the list so this ends.
      RemoveOpenList(fb);
    }
    IsamResetStatus();
  }
  return first;
}

// Whether this call failed on nothing but locks the system refused (another
// process holds the region): the only failure that waiting can end. Any other
// failure of a file call (a damaged disk, a pulled cable) stays as it is
// however long one waits, and decides the call even when lock waits came
// before it.
bool FailedOnLock() { return !FileErrors().haveIo; }

// The core's error for a file call that failed other than on a lock, on a
// shared or read-only fileblock: a failed read is a read error, a failed
// write or sync a write error. The system's error number stays in the error
// pairs for the report.
std::int32_t FileFailureError(const FileErrorState& fe) {
  if (fe.ioFunc == kFnRead) return kBtCoreReadError;
  if (fe.ioFunc == kFnWrite || fe.ioFunc == kFnFlush) return kBtCoreWriteError;
  return kBtCoreUnexpectedOsError;
}

}  // namespace

std::vector<IsamJournalAside> IsamTakeJournalsAside() { return std::exchange(gSetAside, {}); }

std::vector<std::string> IsamTakeSetAsideJournals() {
  std::vector<std::string> names;
  for (IsamJournalAside& j : IsamTakeJournalsAside()) names.push_back(std::move(j.to));
  return names;
}

IsamJournalAside IsamTakeUnreadableJournal() { return std::exchange(gUnreadable, {}); }

void SetIsamPageCache(IsamPageCache* cache) { gPageCache = cache; }
IsamPageCache* GetIsamPageCache() { return gPageCache; }

// ---- Status protocol ---------------------------------------------------------------

bool IsamEnter(FileBlock* fb, int flags) {
  IsamResetStatus();
  ClearFirstFileError();
  if (!gInitialized) return IsamFail(kBtCoreNotInitialised);
  if (fb == nullptr) return IsamFail(kBtCoreDescriptorCorrupt);
  if (fb == kNoFileBlock) return true;
  // Only a listed pointer is dereferenced: a stale one must not be read.
  if (!InOpenList(fb) || fb->magic != kFileBlockMagic) return IsamFail(kBtCoreDescriptorCorrupt);
  if ((flags & kIsamWrites) && fb->readOnly) return IsamFail(kBtCoreReadOnly);
  // After a failed sync nothing more may be built on what it left unsure.
  if (flags & kIsamWrites) {
    for (FileRec* f : {&fb->dataFile, &fb->indexFile})
      if (!CheckNotFailed(*f)) return false;
  }
  if ((flags & kIsamNeedsLock) && fb->lockInfo && !fb->lockInfo->readOnlyUnlocked &&
      !fb->lockInfo->locked)
    return IsamFail(kBtCoreMustBeLocked);
  if (flags & kIsamIndexArg) {
    const int index = flags & 0xFF;
    if (index < 1 || index > fb->indexCount) return IsamFail(kBtCoreInvalidKeyNumber);
  }
  if (fb->lockInfo) {
    NetLockInfo& li = *fb->lockInfo;
    li.temporary = false;
    if ((flags & kIsamReadLock) && !li.locked && !li.readOnlyUnlocked && !NetTakeReadLock(*fb)) {
      // Taking the read lock also reads the station's news: a disk that
      // refused that read is no other station's lock.
      if (IsamError == kBtCoreUnexpectedOsError)
        IsamError = FailedOnLock() ? kBtCoreLockedOrReadOnly : FileFailureError(FileErrors());
      return false;
    }
  }
  return true;
}

void IsamLeave(FileBlock* fb) {
  if (!gInitialized || IsamError == kBtCoreDescriptorCorrupt) return;
  if (fb == nullptr || fb == kNoFileBlock || !InOpenList(fb)) return;
  if (IsamError == kBtCoreUnexpectedOsError) {
    // Only a lock that the OS refused is a lock status (which the engine
    // waits on); a read, write or sync that failed is a read or write error
    // and ends the call at once.
    if (!FailedOnLock()) {
      if (fb->readOnly || fb->lockInfo) IsamError = FileFailureError(FileErrors());
    } else if (fb->readOnly)
      IsamError = kBtCoreLockReadOnlyFile;
    else if (fb->lockInfo)
      IsamError = kBtCoreLockPrevents;
  }
  if (fb->lockInfo && fb->lockInfo->temporary) {
    const bool ok = IsamOK;
    const std::int32_t code = IsamError;
    if (NetReleaseReadLock(*fb)) {
      IsamOK = ok;
      IsamError = code;
    }
  }
}

bool IsamReadRefusedByDisk() {
  const FileErrorState& fe = FileErrors();
  return !IsamOK && IsamError == kBtCoreReadError && fe.haveIo && fe.ioFunc == kFnRead;
}

int IsamErrorClass() {
  const std::int32_t e = IsamError;
  if (e == 0) return 0;
  if ((e >= 10200 && e <= 10299) || e == 9903 || e == 10410) return 1;
  static constexpr std::int32_t kBusy[] = {9900,  10065, 10110, 10306, 10330, 10332, 10335,
                                           10355, 10360, 10390, 10396, 10397, 10399};
  if (std::find(std::begin(kBusy), std::end(kBusy), e) != std::end(kBusy)) return 2;
  if (e >= 10001 && e <= 10009) return 3;
  return 4;
}

// ---- Headers and sections -----------------------------------------------------------

bool ReadDataHeader(FileBlock& fb) {
  std::uint8_t raw[kDataHeaderSize];
  if (!ReadAt(fb.dataFile, 0, sizeof raw, raw)) return false;
  TakeDataHeader(fb.desc[0], DecodeDataHeader(raw));
  return true;
}

bool WriteDataHeader(FileBlock& fb, std::uint8_t inUse) {
  const KeyDescriptor& d = fb.desc[0];
  DataHeader h;
  h.firstFree = d.firstFree;
  h.freeCount = d.freeCount;
  h.highest = d.highest;
  h.recordLength = d.sectionLength;
  h.indexCount = fb.indexCount;
  h.inUse = inUse;
  std::uint8_t raw[kDataHeaderSize];
  EncodeDataHeader(h, raw);
  return WriteAt(fb.dataFile, 0, sizeof raw, raw);
}

bool ReadIndexHeader(FileBlock& fb, int k) {
  KeyDescriptor& d = fb.desc[k];
  std::uint8_t raw[kIndexHeaderSize];
  if (!ReadAt(fb.indexFile, d.baseOffset, sizeof raw, raw)) return false;
  const IndexHeader h = DecodeIndexHeader(raw);
  int keyLen = 0;
  if (std::int32_t e = KeyLengthFromHeader(h, keyLen)) return IsamFail(e);
  if (!IndexHeaderFits(h) || PageBytes(keyLen) != d.sectionLength) return IsamFail(kBtCoreIndexCorrupt);
  TakeIndexHeader(d, h, keyLen);
  return true;
}

bool WriteIndexHeader(FileBlock& fb, int k) {
  const KeyDescriptor& d = fb.desc[k];
  IndexHeader h;
  h.firstFree = d.firstFree;
  h.freeCount = d.freeCount;
  h.highest = d.highest;
  h.pageSize = d.sectionLength;
  h.root = d.root;
  h.duplicates = d.duplicates ? 1 : 0;
  h.keyCount = d.keyCount;
  h.itemsPerPage = d.itemsPerPage;
  std::uint8_t raw[kIndexHeaderSize];
  EncodeIndexHeader(h, raw);
  return WriteAt(fb.indexFile, d.baseOffset, sizeof raw, raw);
}

bool IsamFlushHeaders(FileBlock& fb, bool release) {
  if (gPageCache && !gPageCache->WriteDirtyPages(fb, release)) return false;
  for (int k = 1; k <= fb.indexCount; ++k) {
    KeyDescriptor& d = fb.desc[k];
    if (!d.headerDirty) continue;
    if (!WriteIndexHeader(fb, k)) return false;
    d.headerDirty = false;
    d.changed = true;
  }
  return true;
}

bool IsamMarkDamaged(FileBlock& fb) {
  fb.damaged = true;
  if (fb.readOnly) return false;
  const std::uint8_t one = 1;
  bool flushed = false;
  return WriteAt(fb.dataFile, kInUseOffset, 1, &one) &&
         FlushBlockFile(fb.dataFile, flushed, fb.lockInfo != nullptr);
}

bool WriteMarkCleared(FileBlock& fb) {
  const std::uint8_t zeros[kStampedHeaderSize - kInUseOffset] = {};
  const std::size_t count = fb.desc[0].sectionLength >= kStampedHeaderSize ? sizeof zeros : 1;
  return WriteAt(fb.dataFile, kInUseOffset, count, zeros);
}

std::uint32_t IsamBootTag() {
  const std::string id = BootId();
  if (id.empty()) return 0;
  const std::uint32_t tag = Crc32(id);
  return tag == 0 ? 1 : tag;
}

namespace {

std::uint32_t NewPeriod() {
  static std::mt19937 gen{std::random_device{}()};
  for (;;)
    if (const std::uint32_t v = static_cast<std::uint32_t>(gen())) return v;
}

// The in-use byte and, where slot 0 has room, the stamp that goes with it
// (fileblock.h): a period of its own, and the boot for one user. A station
// that finds the mark of another's change under way keeps its stamp, so
// that the other's torn-write batch still names the file.
bool WriteInUseMark(FileBlock& fb) {
  std::uint8_t mark[kStampedHeaderSize - kInUseOffset] = {1};
  std::size_t count = 1;
  if (fb.desc[0].sectionLength >= kStampedHeaderSize) {
    count = sizeof mark;
    if (fb.lockInfo) {
      if (!ReadAt(fb.dataFile, kInUseOffset, count, mark)) return false;
      if (mark[0] != 0) return true;
      mark[0] = 1;
    }
    PutInt32(mark + (kStampPeriodOffset - kInUseOffset), static_cast<std::int32_t>(NewPeriod()));
    PutInt32(mark + (kStampBootOffset - kInUseOffset), static_cast<std::int32_t>(fb.lockInfo ? 0 : IsamBootTag()));
  }
  return WriteAt(fb.dataFile, kInUseOffset, count, mark);
}

}  // namespace

bool MarkModified(FileBlock& fb) {
  if (fb.modified) return true;
  if (!fb.saveMode) {
    // The mark must be on the disk before the change it guards.
    if (!WriteInUseMark(fb)) return false;
    if (!SyncFile(fb.dataFile, fb)) return false;
  }
  fb.modified = true;
  return true;
}

std::int64_t IndexPagePos(const FileBlock& fb, int k, std::int32_t page) {
  return static_cast<std::int64_t>(page) * fb.slotSize + fb.desc[k].baseOffset;
}

bool IndexPageRead(FileBlock& fb, int k, std::int32_t page, std::uint8_t* area) {
  if (k < 1 || k > fb.indexCount) return IsamFail(kBtCoreInvalidKeyNumber);
  if (page < 1 || page > fb.slotCount) return IsamFail(kBtCoreIndexCorrupt);
  return ReadAt(fb.indexFile, IndexPagePos(fb, k, page),
                static_cast<std::size_t>(fb.desc[k].sectionLength), area);
}

bool IndexPageWrite(FileBlock& fb, int k, std::int32_t page, const std::uint8_t* data,
                    std::size_t used) {
  if (k < 1 || k > fb.indexCount) return IsamFail(kBtCoreInvalidKeyNumber);
  if (page < 1 || page > fb.slotCount) return IsamFail(kBtCoreIndexCorrupt);
  if (used > static_cast<std::size_t>(fb.desc[k].sectionLength)) return IsamFail(kBtCoreWriteError);
  return WriteAt(fb.indexFile, IndexPagePos(fb, k, page), used, data);
}

bool AllocSection(FileBlock& fb, int k, std::int32_t& number) {
  KeyDescriptor& d = fb.desc[k];
  d.headerDirty = true;
  if (d.firstFree == -1) {
    if (d.highest == std::numeric_limits<std::int32_t>::max()) return IsamFail(kBtCoreWriteError);
    const std::int32_t n = d.highest + 1;
    if (k > 0 && n > fb.slotCount) {
      // One new slot of S zero bytes for every index.
      const std::int64_t at = (static_cast<std::int64_t>(fb.slotCount) + 1) * fb.slotSize;
      std::vector<std::uint8_t> zeros(static_cast<std::size_t>(fb.slotSize), 0);
      if (!WriteAt(fb.indexFile, at, zeros.size(), zeros.data())) {
        IsamErrorKeeper keep;
        TruncateAt(fb.indexFile, at);
        keep.Restore();
        return false;
      }
      ++fb.slotCount;
    }
    d.highest = n;
    d.reused = false;
    number = n;
    return true;
  }
  const std::int32_t head = d.firstFree;
  if (head < 1 || head > d.highest || d.freeCount < 1) return IsamFail(kBtCoreFreeListCorrupt);
  std::uint8_t raw[4];
  if (!ReadAt(SectionFile(fb, k), SectionPos(fb, k, head), 4, raw)) return false;
  const std::int32_t link = GetInt32(raw);
  if (link == 0 || link < -1 || link > d.highest) return IsamFail(kBtCoreFreeListCorrupt);
  d.firstFree = link;
  --d.freeCount;
  d.reused = true;
  number = head;
  return true;
}

bool FreeSection(FileBlock& fb, int k, std::int32_t number) {
  KeyDescriptor& d = fb.desc[k];
  d.headerDirty = true;
  std::uint8_t raw[4];
  PutInt32(raw, d.firstFree);
  if (!WriteAt(SectionFile(fb, k), SectionPos(fb, k, number), 4, raw)) return false;
  d.firstFree = number;
  ++d.freeCount;
  return true;
}

bool IsamFlushFileBlock(FileBlock& fb) {
  if (fb.saveMode || fb.readOnly) return true;
  // A commit asked of a fileblock whose sync failed is never done, even
  // where there is nothing left to write.
  for (const FileRec* f : {&fb.dataFile, &fb.indexFile})
    if (!CheckNotFailed(*f)) return false;
  if (fb.lockInfo) {
    if (!fb.lockInfo->locked || fb.lockInfo->readOnlyUnlocked) return true;
    return NetFlushLocked(fb);
  }
  return CommitFileBlock(fb, false);
}

// ---- Start and end ----------------------------------------------------------------------

std::int32_t BTInitIsam(std::uint8_t netMode, std::int32_t pageBuffers) {
  IsamResetStatus();
  ClearFirstFileError();
  if (gInitialized) {
    IsamFail(kBtCoreInitTwice);
    return 0;
  }
  if (pageBuffers < kMaxHeight) {
    IsamFail(kTooFewBuffersAsked);
    return 0;
  }
  gOpenList = nullptr;
  ReorgProgressProc = nullptr;
  InitLockLists();
  if (!SelectNetMode(netMode)) {
    if (IsamOK) IsamFail(kBtCoreNetInitError);
    return 0;
  }
  gNetMode = netMode;
  gNoNetwork = netMode == 0;
  std::int32_t got = pageBuffers;
  if (gPageCache) {
    got = gPageCache->Allocate(pageBuffers);
    if (got < kMaxHeight) {
      gPageCache->Free();
      SelectNetMode(0);
      IsamFail(kBtCoreTooFewPageBuffers);
      return 0;
    }
  }
  gInitialized = true;
  // At program end whatever is still open is committed and closed, so that a
  // program ending with a table open does not leave it marked. Registered
  // after the lock lists exist, it runs before they are destroyed.
  static const bool registered = std::atexit([] { BTExitIsam(); }) == 0;
  (void)registered;
  return got;
}

void BTExitIsam() {
  if (!gInitialized) return;
  const std::int32_t first = CloseAllFileBlocks();
  if (gPageCache) gPageCache->Free();
  FreeLockLists();
  SelectNetMode(0);
  gInitialized = false;
  IsamResetStatus();
  if (first != 0) IsamSetError(first);
}

bool BTIsamInitialized() { return gInitialized; }

std::uint8_t BTGetNetMode() {
  if (!IsamEnter(kNoFileBlock, 0)) return 0;
  return gNetMode;
}

// ---- Create, open, close --------------------------------------------------------------

void BTCreateFileBlock(const std::string& name, std::int32_t recordLength, int indexCount,
                       const IndexDef* defs) {
  if (!IsamEnter(kNoFileBlock, 0)) return;
  if (recordLength < kMinRecordLength) IsamSetError(kBtCoreRecordLengthRange);
  if (indexCount < 0 || indexCount > kMaxIndexes) IsamSetError(kBtCoreInvalidIndexCount);
  if (!IsamOK) return;
  // Checked before any file exists, so a bad definition leaves nothing behind.
  for (int k = 0; k < indexCount; ++k)
    if (defs == nullptr || defs[k].keyLength == 0) {
      IsamFail(kBtCoreKeyTooLongCreate);
      return;
    }

  const FileBlockNames names = MakeFileBlockNames(name);
  if (!RefuseIfOpen(names)) return;
  // Another station that has the fileblock open holds a station number,
  // which the exclusivity region covers: it must not lose its files. The
  // dialog file goes when the region is given up, not before, or a station
  // could meet in a fresh one meanwhile.
  ExclusiveUse exclusive;
  if (!exclusive.Acquire(name)) return;

  // Both new files are written aside first and then renamed over the old
  // ones: an opener never finds the table without its files (an emptied
  // table is replaced, not deleted and made again), and a failure before the
  // renames leaves the old table as it was.
  std::vector<std::uint8_t> data(static_cast<std::size_t>(recordLength), 0);
  {
    DataHeader h;
    h.recordLength = recordLength;
    h.indexCount = indexCount;
    EncodeDataHeader(h, data.data());
  }
  std::vector<std::uint8_t> index;
  if (indexCount > 0) {
    std::int32_t slotSize = 0;
    std::vector<std::int32_t> bases;
    for (int k = 0; k < indexCount; ++k) {
      bases.push_back(slotSize);
      slotSize += PageBytes(defs[k].keyLength);
    }
    index.assign(static_cast<std::size_t>(slotSize), 0);
    for (int k = 0; k < indexCount; ++k) {
      IndexHeader h;
      h.pageSize = PageBytes(defs[k].keyLength);
      h.duplicates = defs[k].duplicates;
      EncodeIndexHeader(h, index.data() + bases[static_cast<std::size_t>(k)]);
    }
  }
  const std::string dataNew = names.data + ".new", indexNew = names.index + ".new";
  // A table made for the first time leaves nothing behind when this fails.
  const bool fresh = !FileExists(names.data) && !FileExists(names.index);
  auto dropFresh = [&] {
    if (!fresh) return;
    IsamErrorKeeper keep;
    FileDelete(names.index);
    FileDelete(names.data);
    keep.Restore();
  };
  if (!WritePendingFile(names.data, data)) return;
  auto dropPending = [&] {
    IsamErrorKeeper keep;
    FileDelete(dataNew);
    if (indexCount > 0) FileDelete(indexNew);
    keep.Restore();
  };
  if (indexCount > 0 && !WritePendingFile(names.index, index)) return dropPending();
  // The old data file is marked in use (durably) before the index goes in:
  // a crash between the two renames leaves the old records under a new
  // index, and the mark makes the next open rebuild the table from those
  // records, so the table comes back as it was before.
  if (FileExists(names.data) && !MarkDataFileInUse(names.data)) return dropPending();
  if (indexCount > 0) {
    if (!FileReplace(indexNew, names.index)) {
      FailRename(indexNew);
      return dropPending();
    }
  } else if (FileExists(names.index)) {
    FileDelete(names.index);
  }
  if (!FileReplace(dataNew, names.data)) {
    FailRename(dataNew);
    return dropFresh();
  }
  // Without this a crash could forget the renames while later changes to the
  // files were already durable: the table would come back missing.
  if (!FileFlushFolderOf(names.data)) {
    FailFolderSync();
    dropFresh();
    return;
  }
  // A journal of the old records would write them into the new file.
  EraseTornWriteJournals(names.data);
}

bool IsamRecoverTornRecords(const std::string& name) {
  const FileBlockNames names = MakeFileBlockNames(name);
  // With a backup beside it, the data file is a restructure's unfinished copy.
  if (FileExists(names.data) && !FileExists(names.backup)) {
    FileRec dat;
    InitFileRecord(dat, names.data);
    if (!OpenBlockFile(dat, false, false)) return false;
    // A file too short for its header has nothing a journal could mend;
    // the repair itself deals with it.
    std::uint8_t inUse = 0;
    if (!ReadAt(dat, kInUseOffset, 1, &inUse)) {
      inUse = 0;
      IsamResetStatus();
    }
    bool ok = true;
    bool any = false;
    for (int station = 0; ok && inUse != 0 && station < kDialogStations; ++station) {
      const std::string journal = TornWriteJournalName(names.data, station);
      if (!FileExists(journal)) continue;
      TornBatch found = TornBatch::kNone;
      ok = RecoverTornWrites(dat, journal, found);
      if (!ok && found == TornBatch::kUnreadable)
        gUnreadable = {journal, {}, false, static_cast<std::uint32_t>(IsamDOSError)};
      any = any || found == TornBatch::kReplayed || found == TornBatch::kDamaged;
      if (ok && (found == TornBatch::kForeign || found == TornBatch::kDamaged))
        ok = SetJournalAside(journal, found == TornBatch::kDamaged);
    }
    bool flushed = false;
    if (ok && any) ok = FlushBlockFile(dat, flushed, false);
    IsamErrorKeeper keep;
    const bool closed = CloseBlockFile(dat);
    if (!ok) {
      keep.Restore();
      return false;
    }
    if (!closed) return false;
  }
  EraseTornWriteJournals(names.data);
  return true;
}

void BTOpenFileBlock(FileBlock*& out, const std::string& name, bool readOnly, bool networkPermitted,
                     bool saveMode, bool readOnlyUnlocked) {
  if (!IsamEnter(kNoFileBlock, 0)) return;
  if (readOnlyUnlocked) readOnly = true;
  // Save mode needs a journal to be worth anything; without one its skipped
  // writes would only lose data, so the fileblock is opened normally.
  (void)saveMode;
  const bool useNet = gNetMode != 0 && networkPermitted;
  const bool useLocks = useNet && !readOnlyUnlocked;
  const bool needDialog = networkPermitted && !readOnlyUnlocked;

  const FileBlockNames names = MakeFileBlockNames(name);
  auto fbOwner = std::unique_ptr<FileBlock>(new (std::nothrow) FileBlock);
  if (!fbOwner) {
    IsamFail(kBtCoreNoMemoryOpen);
    return;
  }
  FileBlock& fb = *fbOwner;
  InitFileRecord(fb.dataFile, names.data);
  InitFileRecord(fb.indexFile, names.index);
  InitFileRecord(fb.dialogFile, names.dialog);
  fb.readOnly = readOnly;
  bool guardHeld = false;

  auto fail = [&](std::int32_t code) {
    if (code) IsamSetError(code);
    IsamErrorKeeper keep;
    if (guardHeld) RemoveRegionLock(fb.dialogFile.handle, 3, 1);
    CloseFiles(fb);
    keep.Restore();
    delete fb.lockInfo;
    fb.lockInfo = nullptr;
  };

  // Dialog file: open it when it exists, create it when it is needed. A
  // station that finds it present opens it; nobody truncates it.
  if (!OpenOrCreateDialogFile(fb.dialogFile, needDialog, readOnly)) {
    if (IsamError != kBtFileNotFoundGeneral) return fail(0);
    IsamResetStatus();
    if (needDialog) return fail(kBtCoreNoDialogReadOnly);
  }
  if (useLocks && fb.dialogFile.IsOpen()) {
    if (!LockInTurn(fb.dialogFile.handle, 3, 1, kLockRetryLong))
      return fail(kBtCoreLockPreventsOpen);
    guardHeld = true;
    // Maintenance or an emptying replaces the files under the exclusivity
    // region (whose holder passes this guard once before it starts): what
    // could be read now is no table.
    // Turned away as a busy fileblock, the opener tries again. The region's
    // first byte is no station's, so only an exclusive holder has it.
    if (RegionLockedElsewhere(fb.dialogFile.handle, kExclusiveOffset, 1)) return fail(kBtCoreTooManyUsers);
  }

  if (!OpenBlockFile(fb.dataFile, useNet, readOnly)) return fail(0);
  // A table opened for one user to write is this process's alone: its
  // records can be kept. A reader without the lock protocol cannot know who
  // writes beside it, so it reads the disk.
  if (!useNet && !readOnly) EnableBlockCache(fb.dataFile);
  std::uint8_t raw[kDataHeaderSize];
  if (!ReadAt(fb.dataFile, 0, sizeof raw, raw)) return fail(0);
  const DataHeader dh = DecodeDataHeader(raw);
  if (dh.indexCount > kMaxIndexes) return fail(kBtCoreTooManyIndexes);
  const std::int64_t dataSize = BlockFileSize(fb.dataFile);
  if (dataSize < 0) return fail(0);
  if (!DataHeaderFits(dh, dataSize)) return fail(kBtCoreIndexCorrupt);

  fb.indexCount = dh.indexCount;
  fb.desc.assign(static_cast<std::size_t>(fb.indexCount) + 1, KeyDescriptor{});
  for (auto& d : fb.desc) d.sequentialAllowed = SequentialAfterChange;
  TakeDataHeader(fb.desc[0], dh);

  if (fb.indexCount > 0) {
    if (!OpenBlockFile(fb.indexFile, useNet, readOnly)) {
      if (IsamError != kBtTooManyOpenFiles && IsamError != kBtCoreDriveNotReady)
        IsamError = kBtCoreIndexCorrupt;
      return fail(0);
    }
    const std::int64_t indexSize = BlockFileSize(fb.indexFile);
    if (indexSize < 0) return fail(0);
    std::int64_t base = 0;
    for (int k = 1; k <= fb.indexCount; ++k) {
      KeyDescriptor& d = fb.desc[static_cast<std::size_t>(k)];
      if (base + kIndexHeaderSize > indexSize) return fail(kBtCoreIndexCorrupt);
      std::uint8_t ih[kIndexHeaderSize];
      if (!ReadAt(fb.indexFile, base, sizeof ih, ih)) return fail(kBtCoreIndexCorrupt);
      const IndexHeader h = DecodeIndexHeader(ih);
      int keyLen = 0;
      if (std::int32_t e = KeyLengthFromHeader(h, keyLen)) return fail(e);
      if (!IndexHeaderFits(h)) return fail(kBtCoreIndexCorrupt);
      d.baseOffset = static_cast<std::int32_t>(base);
      d.sectionLength = h.pageSize;
      TakeIndexHeader(d, h, keyLen);
      base += h.pageSize;
      fb.slotCount = std::max(fb.slotCount, h.highest);
    }
    fb.slotSize = static_cast<std::int32_t>(base);
    // The file grows by whole slots up to the highest page in use: any other
    // size means slots or headers (the index count among them) are wrong.
    if ((static_cast<std::int64_t>(fb.slotCount) + 1) * fb.slotSize != indexSize)
      return fail(kBtCoreIndexCorrupt);
  }

  if (dh.inUse != 0) return fail(kBtCoreIndexCorrupt);
  // A backup beside the data file is a restructure that did not finish: the
  // backup holds the table, so it must be rebuilt from there first.
  if (FileExists(names.backup)) return fail(kBtCoreIndexCorrupt);
  fb.modified = false;
  fb.hook = &NoHook;
  fb.hookContext = nullptr;
  fb.hookKeep = true;

  if (networkPermitted && !NetOpenSteps(fb, useNet, useLocks, readOnlyUnlocked)) {
    if (IsamError == kBtCoreUnexpectedOsError) IsamError = kBtCoreLockPreventsOpen;
    return fail(0);
  }

  if (guardHeld) {
    guardHeld = false;
    if (!RemoveRegionLock(fb.dialogFile.handle, 3, 1)) return fail(kBtCoreOpenUnlockFailed);
  }
  if (fb.dialogFile.IsOpen() && !needDialog) {
    if (readOnly) {
      IsamErrorKeeper keep;
      CloseBlockFile(fb.dialogFile);
      keep.Restore();
    } else if (!EraseIdleDialogFile(fb)) {
      // Other stations share this fileblock: it is not ours alone.
      return fail(0);
    }
  }

  if (!readOnly) {
    if (!EraseStaleJournals(fb, names.data)) return fail(0);
    EnableTornWriteGuard(fb.dataFile, TornWriteJournalName(names.data, fb.lockInfo ? fb.lockInfo->stationNumber : 0),
                         fb.desc[0].sectionLength);
    if (!fb.lockInfo && fb.desc[0].sectionLength >= kStampedHeaderSize) fb.dataFile.bootStampAt = kStampBootOffset;
  }
  fb.magic = kFileBlockMagic;
  FileBlock* p = fbOwner.release();
  AppendOpenList(p);
  out = p;
}

void BTCloseFileBlock(FileBlock*& fb) {
  IsamResetStatus();
  ClearFirstFileError();
  if (!gInitialized) {
    IsamFail(kBtCoreNotInitialised);
    return;
  }
  if (fb == nullptr) {
    IsamFail(kBtCoreDescriptorCorrupt);
    return;
  }
  if (!InOpenList(fb)) {
    IsamFail(kBtCoreNotOpen);
    return;
  }
  FileBlock& b = *fb;
  std::int32_t firstError = 0;
  auto note = [&] {
    if (!IsamOK && firstError == 0) firstError = IsamError;
    IsamResetStatus();
  };

  if (b.lockInfo) {
    // Record locks, a held fileblock lock (its changes published first) and
    // the station number.
    firstError = NetCloseSteps(b);
    IsamResetStatus();
  }
  if (!b.readOnly && !(b.lockInfo && gNetMode != 0)) {
    // A failed commit leaves the mark on the disk: the next open sees 10010.
    CommitFileBlock(b, true);
    note();
  }
  if (gPageCache) gPageCache->DropPages(b, 0);
  bool closeFailed = false;
  for (FileRec* r : {&b.dialogFile, &b.indexFile, &b.dataFile}) {
    if (!r->IsOpen()) continue;
    if (!CloseBlockFile(*r)) closeFailed = true;
    IsamResetStatus();
  }
  if (closeFailed && firstError == 0) firstError = kBtCoreNotClosedCorrectly;
  RemoveOpenList(&b);
  DestroyFileBlock(&b);
  fb = nullptr;
  if (firstError) IsamSetError(firstError);
}

void BTDeleteFileBlock(const std::string& name) {
  if (!IsamEnter(kNoFileBlock, 0)) return;
  const FileBlockNames names = MakeFileBlockNames(name);
  if (!RefuseIfOpen(names)) return;
  // As in BTCreateFileBlock: never under a station that has it open.
  ExclusiveUse exclusive;
  if (!exclusive.Acquire(name)) return;
  FileDelete(names.index);
  FileRec dat;
  InitFileRecord(dat, names.data);
  DeleteBlockFile(dat);
}

void BTFlushFileBlock(FileBlock* fb) {
  if (!IsamEnter(fb, 0)) return;
  IsamFlushFileBlock(*fb);
  IsamLeave(fb);
}

void BTSetDeferredWrites(FileBlock* fb, bool on) {
  if (!IsamEnter(fb, 0)) return;
  SetDeferredWrites(fb->dataFile, on);
  IsamLeave(fb);
}

void BTMarkFileBlockDamaged(FileBlock* fb) {
  const IsamStatusKeeper keep;
  if (IsamEnter(fb, 0)) {
    IsamMarkDamaged(*fb);
    IsamLeave(fb);
  }
  keep.Restore();
}

std::string BTGetFileBlockName(FileBlock* fb) {
  if (!IsamEnter(fb, 0)) return {};
  std::string n = fb->dataFile.name;
  IsamLeave(fb);
  return IsamOK ? n : std::string{};
}

bool BTFileBlockIsOpen(const FileBlock* fb) {
  if (!IsamEnter(kNoFileBlock, 0)) return false;
  return fb != nullptr && InOpenList(fb);
}

// ---- Records ---------------------------------------------------------------------------------

void BTAddRec(FileBlock* fb, std::int32_t& recNr, std::uint8_t* record) {
  if (!IsamEnter(fb, kIsamWrites | kIsamNeedsLock)) return;
  FileBlock& b = *fb;
  CallHook(b, record, 0);
  std::int32_t nr = 0;
  if (MarkModified(b) && AllocSection(b, 0, nr)) {
    const std::size_t len = static_cast<std::size_t>(b.desc[0].sectionLength);
    if (!WriteAt(b.dataFile, RecordPos(b, nr), len, record)) {
      // Give the number back; the slot must look as it did before.
      IsamErrorKeeper keep;
      KeyDescriptor& d = b.desc[0];
      if (d.reused) {
        std::uint8_t raw[4];
        PutInt32(raw, d.firstFree);
        WriteAt(b.dataFile, RecordPos(b, nr), 4, raw);
        d.firstFree = nr;
        ++d.freeCount;
      } else {
        --d.highest;
        TruncateAt(b.dataFile, RecordPos(b, d.highest + 1));
      }
      keep.Restore();
    } else {
      recNr = nr;
    }
  }
  if (!b.hookKeep) CallHook(b, record, 1);
  IsamLeave(fb);
}

void BTPutRec(FileBlock* fb, std::int32_t recNr, std::uint8_t* record, bool recordLocked) {
  if (!IsamEnter(fb, recordLocked ? kIsamWrites : kIsamWrites | kIsamNeedsLock)) return;
  FileBlock& b = *fb;
  if (!ValidRecNr(b, recNr)) {
    IsamFail(kBtCoreWriteRecordZero);
    return IsamLeave(fb);
  }
  CallHook(b, record, 0);
  // A rewrite is a change like any other: the mark goes first.
  if (MarkModified(b))
    WriteAt(b.dataFile, RecordPos(b, recNr), static_cast<std::size_t>(b.desc[0].sectionLength), record);
  if (!b.hookKeep) CallHook(b, record, 1);
  IsamLeave(fb);
}

void BTDeleteRec(FileBlock* fb, std::int32_t recNr) {
  if (!IsamEnter(fb, kIsamWrites | kIsamNeedsLock)) return;
  FileBlock& b = *fb;
  std::uint8_t raw[4];
  if (!ValidRecNr(b, recNr)) {
    IsamFail(kBtCoreDeleteRecordRange);
  } else if (ReadAt(b.dataFile, RecordPos(b, recNr), 4, raw)) {
    // A record already in the free chain would close the chain into a loop
    // and later be handed out twice.
    if (GetInt32(raw) != 0)
      IsamFail(kBtCoreDeleteRecordRange);
    else if (MarkModified(b))
      FreeSection(b, 0, recNr);
  }
  IsamLeave(fb);
}

bool BTReadRecEntered(FileBlock& b, std::int32_t recNr, std::uint8_t* record) {
  if (!ValidRecNr(b, recNr)) return IsamFail(kBtCoreReadError);
  if (!ReadAt(b.dataFile, RecordPos(b, recNr), static_cast<std::size_t>(b.desc[0].sectionLength), record))
    return false;
  CallHook(b, record, 1);
  return true;
}

void BTGetRec(FileBlock* fb, std::int32_t recNr, std::uint8_t* record, bool locked) {
  if (!IsamEnter(fb, locked ? 0 : kIsamReadLock)) return;
  BTReadRecEntered(*fb, recNr, record);
  IsamLeave(fb);
}

void BTPrefetchRec(FileBlock& fb, std::int32_t recNr) {
  if (ValidRecNr(fb, recNr))
    PrefetchAt(fb.dataFile, RecordPos(fb, recNr), static_cast<std::size_t>(fb.desc[0].sectionLength));
}

void BTGetRecReadOnly(FileBlock* fb, std::int32_t recNr, std::uint8_t* record) {
  if (!IsamEnter(fb, 0)) return;
  FileBlock& b = *fb;
  const std::size_t len = static_cast<std::size_t>(b.desc[0].sectionLength);
  if (!ValidRecNr(b, recNr)) {
    IsamFail(kBtCoreReadError);
  } else if (b.lockInfo && RegionLockedElsewhere(b.dataFile.handle, RecordPos(b, recNr), 4)) {
    // Reads here do not stop at another station's record lock, so it is
    // looked for: the data after the delete mark is delivered, marked locked.
    if (ReadAt(b.dataFile, RecordPos(b, recNr) + 4, len - 4, record + 4)) {
      CallHook(b, record, 1);
      IsamFail(kBtCoreRecordLocked);
    }
  } else if (ReadAt(b.dataFile, RecordPos(b, recNr), len, record)) {
    CallHook(b, record, 1);
  } else if (IsamError == kBtCoreUnexpectedOsError || IsamError == kBtCoreRecLockFailed) {
    // The delete mark is locked by another station; the data after it is not.
    IsamResetStatus();
    if (ReadAt(b.dataFile, RecordPos(b, recNr) + 4, len - 4, record + 4)) {
      CallHook(b, record, 1);
      IsamFail(kBtCoreRecordLocked);
    }
  }
  IsamLeave(fb);
}

void BTReadRawRec(FileBlock* fb, std::int32_t recNr, std::int32_t& mark) {
  if (!IsamEnter(fb, 0)) return;
  std::uint8_t raw[4];
  if (!ValidRecNr(*fb, recNr))
    IsamFail(kBtCoreReadError);
  else if (ReadAt(fb->dataFile, RecordPos(*fb, recNr), 4, raw))
    mark = GetInt32(raw);
  IsamLeave(fb);
}

std::int32_t BTUsedRecCount(FileBlock* fb) {
  if (!IsamEnter(fb, kIsamReadLock)) return 0;
  const std::int32_t n = fb->desc[0].highest - fb->desc[0].freeCount;
  IsamLeave(fb);
  return IsamOK ? n : 0;
}

std::int32_t BTFileLenInRecs(FileBlock* fb) {
  if (!IsamEnter(fb, kIsamReadLock)) return 0;
  const std::int32_t n = fb->desc[0].highest + 1;
  IsamLeave(fb);
  return IsamOK ? n : 0;
}

std::int32_t BTKeyCount(FileBlock* fb) {
  if (!IsamEnter(fb, 0)) return 0;
  const std::int32_t n = fb->indexCount;
  IsamLeave(fb);
  return IsamOK ? n : 0;
}

std::int32_t BTRecordLength(FileBlock* fb) {
  const IsamStatusKeeper keep;
  if (!IsamEnter(fb, 0)) return 0;
  const std::int32_t len = fb->desc[0].sectionLength;
  IsamLeave(fb);
  if (!IsamOK) return 0;
  keep.Restore();
  return len;
}

namespace {

// Reads the delete mark of candidate c; false with the status set on failure.
bool ReadMark(FileBlock& b, std::int32_t c, std::int32_t& mark) {
  std::uint8_t raw[4];
  if (!ReadAt(b.dataFile, RecordPos(b, c), 4, raw)) return false;
  mark = GetInt32(raw);
  return true;
}

void StepRecNr(FileBlock* fb, std::int32_t& recNr, int dir) {
  if (!IsamEnter(fb, kIsamReadLock)) return;
  FileBlock& b = *fb;
  const std::int32_t highest = b.desc[0].highest;
  std::int64_t c = static_cast<std::int64_t>(recNr) + dir;
  if (dir > 0 && c < 1) c = 1;
  if (dir < 0 && c > highest) c = highest;
  for (; c >= 1 && c <= highest; c += dir) {
    std::int32_t mark = 0;
    if (!ReadMark(b, static_cast<std::int32_t>(c), mark)) {
      if (IsamError == kBtCoreUnexpectedOsError) {
        IsamError = kBtCoreFindRecRefOsError;
        return IsamLeave(fb);
      }
      break;
    }
    if (mark == 0) {
      recNr = static_cast<std::int32_t>(c);
      return IsamLeave(fb);
    }
  }
  IsamResetStatus();
  IsamFail(kBtCoreNoNextPrevRecNr);
  IsamLeave(fb);
}

}  // namespace

void BTNextRecNr(FileBlock* fb, std::int32_t& recNr) { StepRecNr(fb, recNr, 1); }
void BTPrevRecNr(FileBlock* fb, std::int32_t& recNr) { StepRecNr(fb, recNr, -1); }

std::int32_t* BTHighestRecPtr(FileBlock* fb) {
  if (!IsamEnter(fb, 0)) return nullptr;
  // Whoever advances the counter appends records: that is a change.
  if (!fb->readOnly && !MarkModified(*fb)) return nullptr;
  fb->desc[0].headerDirty = true;
  IsamLeave(fb);
  return IsamOK ? &fb->desc[0].highest : nullptr;
}

}  // namespace kv
