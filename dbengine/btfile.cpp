#include "dbengine/btfile.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "dbengine/btbase.h"
#include "dbengine/filefailure.h"
#include "foundation/cp1250.h"
#include "platform/posixfile.h"

namespace kv {

void IsamResetStatus() {
  IsamOK = true;
  IsamError = 0;
  IsamDOSError = 0;
  IsamDOSFunc = 0;
}

void IsamSetError(std::int32_t code) {
  IsamOK = false;
  IsamError = code;
}

bool IsamFail(std::int32_t code) {
  IsamSetError(code);
  return false;
}

namespace {

FileErrorState gErr;

// Drops the handle's lock bookkeeping without calling the OS.
void ForgetRegionLocks(int handle);

std::string OsPath(const std::string& name) { return Cp1250ToUtf8(name); }

}  // namespace

namespace filelayer {

bool Failed(std::uint16_t func, std::uint32_t os) {
  gErr.lastFunc = func;
  gErr.lastOsError = os;
  if (!gErr.haveFirst) {
    gErr.haveFirst = true;
    gErr.firstFunc = func;
    gErr.firstOsError = os;
  }
  const bool lock = func == kFnLock || func == kFnUnlock || os == winerr::kLockViolation ||
                    os == winerr::kSharingViolation;
  if (!lock && !gErr.haveIo) {
    gErr.haveIo = true;
    gErr.ioFunc = func;
    gErr.ioOsError = os;
  }
  return false;
}

bool FailWithTable(const OsMap* table, std::size_t count) {
  IsamDOSError = static_cast<std::int32_t>(gErr.lastOsError);
  IsamDOSFunc = gErr.lastFunc;
  std::int32_t code = kBtCoreUnexpectedOsError;
  for (std::size_t i = 0; i < count; ++i)
    if (table[i].os == gErr.lastOsError) code = table[i].code;
  IsamSetError(code);
  return false;
}

// Status of a failed record (FileRec::failed); the failure is told as a failed
// flush, so that no layer above takes it for a lock to wait on.
bool FailFailedRecord(const FileRec& rec) {
  Failed(kFnFlush, static_cast<std::uint32_t>(rec.failedOs));
  IsamDOSError = rec.failedOs;
  IsamDOSFunc = kFnFlush;
  IsamSetError(rec.failed);
  return false;
}

// A sync of the file failed (FileRec::bootStampAt); nothing to report when
// even this write fails.
void WithdrawBootStamp(FileRec& rec) {
  if (rec.handle < 0 || rec.bootStampAt < 0) return;
  const std::uint8_t zero[4] = {};
  std::size_t written = 0;
  Files().WriteAt(rec.handle, rec.bootStampAt, zero, sizeof zero, written);
  rec.bootStampAt = -1;
}

// Records a failure that leaves what the file holds unsure (FileRec::failed).
bool MarkFailed(FileRec& rec) {
  if (rec.handle >= 0 && rec.failed == 0) {
    rec.failed = IsamError;
    rec.failedOs = IsamDOSError;
  }
  return false;
}

// Bytes the file holds on the disk now (-1 when that cannot be told).
std::int64_t OsFileSize(const FileRec& rec) {
  std::int64_t size = -1;
  return Files().Size(rec.handle, size) == 0 ? size : -1;
}

}  // namespace filelayer

using namespace filelayer;

FileErrorState& FileErrors() { return gErr; }

void ClearFirstFileError() {
  gErr.haveFirst = false;
  gErr.firstFunc = 0;
  gErr.firstOsError = 0;
  gErr.haveIo = false;
  gErr.ioFunc = 0;
  gErr.ioOsError = 0;
}

// ---- Thin calls ----------------------------------------------------------------------

bool FileOpen(const std::string& name, bool write, bool /*shared*/, int& handle, bool create,
              bool writeThrough) {
  // Sharing is the lock protocol's business on this system; the OS has no
  // deny modes to honour.
  FileOpenFlags f;
  f.write = write || create;
  f.create = create;
  f.writeThrough = writeThrough;
  if (std::uint32_t e = Files().Open(OsPath(name), f, handle)) return Failed(kFnOpen, e);
  return true;
}

bool FileClose(int handle) {
  if (handle < 0) return Failed(kFnClose, winerr::kInvalidHandle);
  if (std::uint32_t e = Files().Close(handle)) return Failed(kFnClose, e);
  return true;
}

bool FileDelete(const std::string& name) {
  if (std::uint32_t e = Files().Remove(OsPath(name))) return Failed(kFnDelete, e);
  return true;
}

bool FileRename(const std::string& oldName, const std::string& newName) {
  if (std::uint32_t e = Files().Rename(OsPath(oldName), OsPath(newName), false))
    return Failed(kFnRename, e);
  return true;
}

std::string RenameToFreeName(const std::string& file, std::string_view suffix) {
  // No limit of names: a repair that sets a file aside must never be stopped
  // by how many earlier ones lie there.
  for (std::int64_t n = 1;; ++n) {
    std::string aside = file + std::string(suffix) + (n == 1 ? std::string() : std::to_string(n));
    if (FileExists(aside)) continue;
    const std::uint32_t e = Files().Rename(OsPath(file), OsPath(aside), false);
    if (e == 0) return aside;
    if (e == winerr::kAlreadyExists || e == winerr::kFileExists) continue;  // not a file, yet held
    Failed(kFnRename, e);
    FailWith(kNameMap);
    return {};
  }
}

bool FileReplace(const std::string& oldName, const std::string& newName) {
  if (std::uint32_t e = Files().Rename(OsPath(oldName), OsPath(newName), true))
    return Failed(kFnRename, e);
  return true;
}

bool FileExists(const std::string& name) {
  bool exists = false;
  return Files().Exists(OsPath(name), exists) == 0 && exists;
}

bool FileStillNamed(int handle, const std::string& name) {
  bool same = false;
  return Files().NamesFile(handle, OsPath(name), same) == 0 && same;
}

bool FileFlush(int handle) {
  if (handle < 0) return Failed(kFnFlush, winerr::kInvalidHandle);
  if (std::uint32_t e = Files().Sync(handle)) return Failed(kFnFlush, e);
  return true;
}

bool FileFlushFolderOf(const std::string& name) {
  const std::string path = OsPath(name);
  const auto slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  if (std::uint32_t e = Files().SyncFolder(folder)) return Failed(kFnFlush, e);
  return true;
}

bool FileGetSize(int handle, std::int64_t& size) {
  size = -1;
  if (handle < 0) return Failed(kFnGetSize, winerr::kInvalidHandle);
  if (std::uint32_t e = Files().Size(handle, size)) return Failed(kFnGetSize, e);
  return true;
}

bool FileRead(int handle, std::int64_t pos, std::size_t count, void* buffer, std::size_t& read) {
  read = 0;
  if (handle < 0) return Failed(kFnRead, winerr::kInvalidHandle);
  if (std::uint32_t e = Files().ReadAt(handle, pos, buffer, count, read)) return Failed(kFnRead, e);
  return true;
}

bool FileWrite(int handle, std::int64_t pos, std::size_t count, const void* buffer,
               std::size_t& written) {
  written = 0;
  if (handle < 0) return Failed(kFnWrite, winerr::kInvalidHandle);
  if (count == 0) return true;
  if (std::uint32_t e = Files().WriteAt(handle, pos, buffer, count, written))
    return Failed(kFnWrite, e);
  return true;
}

bool FileTruncate(int handle, std::int64_t size) {
  if (handle < 0) return Failed(kFnTruncate, winerr::kInvalidHandle);
  if (std::uint32_t e = Files().Truncate(handle, size)) return Failed(kFnTruncate, e);
  return true;
}

bool FileLock(int handle, std::int64_t offset, std::int64_t length) {
  if (handle < 0) return Failed(kFnLock, winerr::kInvalidHandle);
  if (std::uint32_t e = Files().Lock(handle, offset, length)) return Failed(kFnLock, e);
  return true;
}

bool FileUnlock(int handle, std::int64_t offset, std::int64_t length) {
  if (handle < 0) return Failed(kFnUnlock, winerr::kInvalidHandle);
  if (std::uint32_t e = Files().Unlock(handle, offset, length)) return Failed(kFnUnlock, e);
  return true;
}

bool CheckNotFailed(const FileRec& rec) { return rec.failed == 0 || FailFailedRecord(rec); }

// ---- File record -----------------------------------------------------------------------

void InitFileRecord(FileRec& rec, const std::string& name) {
  rec.handle = -1;
  rec.name = name;
  rec.exclusive = false;
  rec.pos = 0;
  rec.unsynced = false;
  rec.deferWrites = false;
}

bool CreateBlockFile(FileRec& rec) {
  if (!FileOpen(rec.name, true, false, rec.handle, true, false)) return FailWith(kCreateMap);
  rec.exclusive = true;
  rec.pos = 0;
  rec.unsynced = true;
  return true;
}

bool OpenBlockFile(FileRec& rec, bool shared, bool readOnly) {
  if (!FileOpen(rec.name, !readOnly, shared, rec.handle, false, false)) return FailWith(kOpenMap);
  rec.exclusive = !shared;
  rec.pos = 0;
  rec.unsynced = false;
  return true;
}

bool CloseBlockFile(FileRec& rec) {
  // Closing releases the OS locks anyway; entries left behind after a failed
  // unlock would make the next file that gets this descriptor number believe
  // it holds them.
  if (rec.handle >= 0 && !RemoveAllRegionLocks(rec.handle)) ForgetRegionLocks(rec.handle);
  // Held-back writes go out as a killed process would not have them: late,
  // but a close that drops them would lose acknowledged changes.
  const bool spilled = rec.handle < 0 || WriteDirtyBlocks(rec);
  IsamErrorKeeper keep;
  CloseTornWriteJournal(rec);
  rec.failed = 0;
  rec.failedOs = 0;
  rec.bootStampAt = -1;
  rec.cache.reset();
  rec.deferWrites = false;
  const bool ok = FileClose(rec.handle);
  // The descriptor is gone either way: a retry could close somebody else's.
  rec.handle = -1;
  if (!spilled) {
    keep.Restore();
    return false;
  }
  return ok ? true : FailWith(kHandleMap);
}

bool DeleteBlockFile(FileRec& rec) {
  return FileDelete(rec.name) ? true : FailWith(kNameMap);
}

bool RenameBlockFile(FileRec& rec, const std::string& newName) {
  if (!FileRename(rec.name, newName)) return FailWith(kNameMap);
  rec.name = newName;
  return true;
}

std::int64_t BlockFilePos(FileRec& rec) {
  if (rec.handle < 0) {
    Failed(kFnGetPos, winerr::kInvalidHandle);
    FailWith(kHandleMap);
    return -1;
  }
  return rec.pos;
}

bool BlockSeek(FileRec& rec, std::int64_t pos) {
  if (rec.handle < 0) {
    Failed(kFnSeek, winerr::kInvalidHandle);
    return FailWith(kHandleMap);
  }
  if (pos < 0) {
    Failed(kFnSeek, winerr::kInvalidParameter);
    return FailWith(kHandleMap);
  }
  rec.pos = pos;
  return true;
}

std::int64_t BlockFileSize(FileRec& rec) {
  std::int64_t size = -1;
  if (!FileGetSize(rec.handle, size)) {
    FailWith(kHandleMap);
    return -1;
  }
  return HasDirty(rec) ? std::max(size, rec.cache->dirtyEnd) : size;
}

bool TruncateHere(FileRec& rec) { return TruncateAt(rec, rec.pos); }

bool TruncateAt(FileRec& rec, std::int64_t size) {
  if (!WriteDirtyBlocks(rec)) return false;  // fails too once a sync failed
  // The slots a valid batch guards may be cut off and written anew past the
  // end, where no batch guards them: the batch is settled first.
  if (!SettleBatchBeforeCut(rec)) return false;
  rec.unsynced = true;  // before the call: a failed one may have cut it anyway
  DropCache(rec);
  if (!FileTruncate(rec.handle, size)) return FailWith(kWriteMap);
  rec.pos = size;
  return true;
}

bool ReadBlock(FileRec& rec, void* buffer, std::size_t count, std::size_t& read) {
  // The file must hold what the kept blocks still hold back.
  if (!WriteDirtyBlocks(rec)) {
    read = 0;
    return false;
  }
  if (!FileRead(rec.handle, rec.pos, count, buffer, read)) {
    read = 0;
    return FailWith(kHandleMap);
  }
  rec.pos += static_cast<std::int64_t>(read);
  return true;
}

bool ReadExact(FileRec& rec, void* buffer, std::size_t count) {
  std::size_t read = 0;
  if (!ReadBlock(rec, buffer, count, read)) return false;
  if (read != count) {
    IsamSetError(kBtCoreReadError);
    return false;
  }
  return true;
}

bool ReadAt(FileRec& rec, std::int64_t pos, std::size_t count, void* buffer) {
  if (rec.cache && rec.handle >= 0 && pos >= 0 && count > 0) {
    // A record within one kept block whose bytes are all there: what
    // CachedRead does for it, without its walk over blocks.
    const std::int64_t block = pos / kCacheBlock;
    const std::size_t from = static_cast<std::size_t>(pos - block * kCacheBlock);
    const CacheSlot& s = SlotOf(*rec.cache, block);
    if (s.block == block && from + count <= s.valid) {
      std::memcpy(buffer, s.bytes + from, count);
      rec.pos = pos + static_cast<std::int64_t>(count);
      return true;
    }
    std::int64_t fileEnd = 0;
    switch (CachedRead(rec, pos, count, static_cast<std::uint8_t*>(buffer), fileEnd)) {
      case CacheRead::kDone:
        rec.pos = pos + static_cast<std::int64_t>(count);
        return true;
      case CacheRead::kPastEnd:  // as the short read of ReadExact
        rec.pos = std::max(pos, fileEnd);
        IsamSetError(kBtCoreReadError);
        return false;
      case CacheRead::kUncached:
        break;
    }
  }
  return BlockSeek(rec, pos) && ReadExact(rec, buffer, count);
}

bool WriteBlock(FileRec& rec, const void* buffer, std::size_t count) {
  std::size_t written = 0;
  if (rec.failed) return FailFailedRecord(rec);
  if (count > 0) rec.unsynced = true;  // a failed write may have landed in part
  if (rec.deferWrites && rec.cache && count > 0 && rec.handle >= 0) {
    if (DeferredWrite(rec, rec.pos, count, static_cast<const std::uint8_t*>(buffer))) {
      rec.pos += static_cast<std::int64_t>(count);
      return true;
    }
    // It goes to the file at once. Past the file's end it would leave a gap
    // of zeros where held-back appends belong, and a process killed then
    // would leave whole slots of zeros that a repair in the same boot keeps
    // (it trusts every whole slot): what is held back goes out first.
    if (HasDirty(rec)) {
      const std::int64_t size = OsFileSize(rec);
      if ((size < 0 || rec.pos > size) && !WriteDirtyBlocks(rec)) return false;
    }
  }
  const std::int64_t end = rec.pos + static_cast<std::int64_t>(count);
  bool guarded = false;
  if (!JournalWriteAtOnce(rec, rec.pos, count, buffer, guarded)) return false;
  const bool wrote = FileWrite(rec.handle, rec.pos, count, buffer, written);
  if (rec.cache && count > 0)
    CachedWrite(rec, rec.pos, count, static_cast<const std::uint8_t*>(buffer), wrote && written == count);
  if (wrote && written == count) {
    rec.pos += static_cast<std::int64_t>(written);
    return true;
  }
  if (!wrote && !(written > 0 && written < count)) {
    FailWith(kWriteMap);
  } else {
    // A device that takes some bytes and then stops is a short write, not an
    // unknown failure.
    IsamDOSError = static_cast<std::int32_t>(gErr.lastOsError);
    IsamDOSFunc = gErr.lastFunc;
    IsamSetError(!wrote && gErr.lastOsError == winerr::kDiskFull ? kBtDirectoryFull : kBtCoreWriteError);
    if (wrote) rec.pos += static_cast<std::int64_t>(written);
  }
  AfterFailedWriteAtOnce(rec, guarded, written, rec.pos, end);
  return false;
}

bool WriteAt(FileRec& rec, std::int64_t pos, std::size_t count, const void* buffer) {
  return BlockSeek(rec, pos) && WriteBlock(rec, buffer, count);
}

bool FlushBlockFile(FileRec& rec, bool& flushed, bool network) {
  flushed = false;
  if (rec.failed) return FailFailedRecord(rec);
  if (!WriteDirtyBlocks(rec)) return false;
  if (!rec.unsynced && rec.handle >= 0) {
    flushed = true;
    ForgetUnsynced(rec);
    return ClearJournalAfterSync(rec, network);
  }
  if (FileFlush(rec.handle)) {
    rec.unsynced = false;
    ForgetUnsynced(rec);
    flushed = true;
    return ClearJournalAfterSync(rec, network);
  }
  if (network && gErr.lastOsError == winerr::kTooManyOpenFiles) {
    IsamDOSError = static_cast<std::int32_t>(gErr.lastOsError);
    IsamDOSFunc = gErr.lastFunc;
    IsamSetError(kBtCoreFlushOutOfHandles);
  } else {
    FailWith(kWriteMap);
  }
  // Only a closed file is trusted again (see FileRec::failed).
  WithdrawBootStamp(rec);
  return MarkFailed(rec);
}

bool ReadHere(FileRec& rec, void* buffer, std::size_t count, std::size_t& read) {
  return ReadBlock(rec, buffer, count, read);
}
bool ReadAtPos(FileRec& rec, std::int64_t pos, std::size_t count, void* buffer) {
  return ReadAt(rec, pos, count, buffer);
}
bool WriteAtPos(FileRec& rec, std::int64_t pos, std::size_t count, const void* buffer) {
  return WriteAt(rec, pos, count, buffer);
}
bool ReadAtCurrent(FileRec& rec, std::size_t count, void* buffer) {
  return ReadExact(rec, buffer, count);
}
bool WriteAtCurrent(FileRec& rec, std::size_t count, const void* buffer) {
  return WriteBlock(rec, buffer, count);
}

// ---- Lock bookkeeping ---------------------------------------------------------------------

namespace {

struct Region {
  std::int64_t offset;
  std::int64_t length;
  int count;
};
struct HandleEntry {
  int handle;
  std::vector<Region> regions;  // sorted by offset, never overlapping
};

std::vector<HandleEntry> gHandles;  // sorted by handle
int gNetMode = 0;

using LockFn = bool (*)(int, std::int64_t, std::int64_t, int, int);
using UnlockFn = bool (*)(int, std::int64_t, std::int64_t);

bool NoLock(int, std::int64_t, std::int64_t, int, int) { return true; }
bool NoUnlock(int, std::int64_t, std::int64_t) { return true; }
bool OsUnlock(int handle, std::int64_t offset, std::int64_t length) {
  return FileUnlock(handle, offset, length);
}

LockFn gLock = &NoLock;
UnlockFn gUnlock = &NoUnlock;

bool SetLockStatus(int status) {
  gErr.lockStatus = status;
  return status == kLockListOk;
}

std::size_t FindHandle(int handle) {
  return static_cast<std::size_t>(
      std::lower_bound(gHandles.begin(), gHandles.end(), handle,
                       [](const HandleEntry& e, int h) { return e.handle < h; }) -
      gHandles.begin());
}

std::size_t FindRegion(const std::vector<Region>& regions, std::int64_t offset) {
  return static_cast<std::size_t>(
      std::lower_bound(regions.begin(), regions.end(), offset,
                       [](const Region& r, std::int64_t o) { return r.offset < o; }) -
      regions.begin());
}

void ForgetRegionLocks(int handle) {
  const std::size_t hi = FindHandle(handle);
  if (hi < gHandles.size() && gHandles[hi].handle == handle)
    gHandles.erase(gHandles.begin() + static_cast<std::ptrdiff_t>(hi));
}

}  // namespace

bool LockWithRetry(int handle, std::int64_t offset, std::int64_t length, int step, int total) {
  int elapsed = 0;
  for (;;) {
    elapsed += step;
    if (FileLock(handle, offset, length)) return true;
    // Only a conflict can go away by waiting.
    const std::uint32_t e = gErr.lastOsError;
    if (e != winerr::kLockViolation && e != winerr::kSharingViolation) return false;
    if (elapsed >= total || step <= 0) return false;
    SleepMs(step);
  }
}

bool AddRegionLock(int handle, std::int64_t offset, std::int64_t length, int retryStep,
                   int retryTotal) {
  if (offset < 0 || length <= 0) return SetLockStatus(kLockListOtherLength);
  std::size_t hi = FindHandle(handle);
  const bool known = hi < gHandles.size() && gHandles[hi].handle == handle;
  if (known) {
    auto& regs = gHandles[hi].regions;
    const std::size_t ri = FindRegion(regs, offset);
    if (ri < regs.size() && regs[ri].offset == offset) {
      if (regs[ri].length != length) return SetLockStatus(kLockListOtherLength);
      ++regs[ri].count;
      return SetLockStatus(kLockListOk);
    }
    // Overlap with a neighbour of the same handle: refused, as the locks the
    // engine was made for would refuse it.
    if (ri < regs.size() && regs[ri].offset < offset + length)
      return SetLockStatus(kLockListOtherLength);
    if (ri > 0 && regs[ri - 1].offset + regs[ri - 1].length > offset)
      return SetLockStatus(kLockListOtherLength);
    if (regs.size() >= static_cast<std::size_t>(kLockListMax)) return SetLockStatus(kLockListNoMemory);
  } else if (gHandles.size() >= static_cast<std::size_t>(kLockListMax)) {
    return SetLockStatus(kLockListNoMemory);
  }
  if (!gLock(handle, offset, length, retryStep, retryTotal)) return SetLockStatus(kLockListOsLock);
  if (!known) {
    gHandles.insert(gHandles.begin() + static_cast<std::ptrdiff_t>(hi), HandleEntry{handle, {}});
  }
  auto& regs = gHandles[hi].regions;
  regs.insert(regs.begin() + static_cast<std::ptrdiff_t>(FindRegion(regs, offset)),
              Region{offset, length, 1});
  return SetLockStatus(kLockListOk);
}

bool RemoveRegionLock(int handle, std::int64_t offset, std::int64_t length) {
  const std::size_t hi = FindHandle(handle);
  if (hi >= gHandles.size() || gHandles[hi].handle != handle) return SetLockStatus(kLockListNotFound);
  auto& regs = gHandles[hi].regions;
  const std::size_t ri = FindRegion(regs, offset);
  if (ri >= regs.size() || regs[ri].offset != offset) return SetLockStatus(kLockListNotFound);
  if (regs[ri].length != length) return SetLockStatus(kLockListOtherLength);
  if (regs[ri].count > 1) {
    --regs[ri].count;
    return SetLockStatus(kLockListOk);
  }
  if (!gUnlock(handle, offset, length)) return SetLockStatus(kLockListOsUnlock);
  regs.erase(regs.begin() + static_cast<std::ptrdiff_t>(ri));
  if (regs.empty()) gHandles.erase(gHandles.begin() + static_cast<std::ptrdiff_t>(hi));
  return SetLockStatus(kLockListOk);
}

bool RemoveAllRegionLocks(int handle) {
  const std::size_t hi = FindHandle(handle);
  if (hi >= gHandles.size() || gHandles[hi].handle != handle) return SetLockStatus(kLockListOk);
  auto& regs = gHandles[hi].regions;
  while (!regs.empty()) {
    const Region& r = regs.back();
    if (!gUnlock(handle, r.offset, r.length)) return SetLockStatus(kLockListOsUnlock);
    regs.pop_back();
  }
  gHandles.erase(gHandles.begin() + static_cast<std::ptrdiff_t>(hi));
  return SetLockStatus(kLockListOk);
}

bool UncoveredParts(int handle, std::int64_t offset, std::int64_t length, ByteRange& first,
                    ByteRange& second) {
  first = ByteRange{};
  second = ByteRange{};
  if (length <= 0) return false;
  const std::size_t hi = FindHandle(handle);
  if (hi >= gHandles.size() || gHandles[hi].handle != handle) {
    first = ByteRange{offset, length};
    return true;
  }
  const std::int64_t end = offset + length;
  std::vector<ByteRange> gaps;
  std::int64_t cursor = offset;
  for (const Region& r : gHandles[hi].regions) {
    const std::int64_t rEnd = r.offset + r.length;
    if (rEnd <= cursor) continue;
    if (r.offset >= end) break;
    if (r.offset > cursor) gaps.push_back(ByteRange{cursor, r.offset - cursor});
    cursor = std::max(cursor, rEnd);
    if (cursor >= end) break;
  }
  if (cursor < end) gaps.push_back(ByteRange{cursor, end - cursor});
  if (gaps.empty()) return false;
  first = gaps.front();
  if (gaps.size() > 1) {
    // Two parts at most: the rest of the range after the first gap is one part
    // (it may span regions already held; the OS lock of a held byte by the
    // same handle then fails, which is what transfer locking wants to know).
    second = ByteRange{gaps[1].offset, gaps.back().offset + gaps.back().length - gaps[1].offset};
  }
  return true;
}

int RegionLockCount(int handle, std::int64_t offset) {
  const std::size_t hi = FindHandle(handle);
  if (hi >= gHandles.size() || gHandles[hi].handle != handle) return 0;
  const auto& regs = gHandles[hi].regions;
  const std::size_t ri = FindRegion(regs, offset);
  return (ri < regs.size() && regs[ri].offset == offset) ? regs[ri].count : 0;
}

void FreeLockLists() {
  gHandles.clear();
  gHandles.shrink_to_fit();
}

void InitLockLists() {
  gHandles.clear();
  gErr.lockStatus = kLockListOk;
}

bool SelectNetMode(int mode) {
  if (mode == 0) {
    gLock = &NoLock;
    gUnlock = &NoUnlock;
  } else if (mode == 2) {
    gLock = &LockWithRetry;
    gUnlock = &OsUnlock;
  } else {
    return false;
  }
  gNetMode = mode;
  return true;
}

int CurrentNetMode() { return gNetMode; }

bool RegionLockedElsewhere(int handle, std::int64_t offset, std::int64_t length) {
  if (gNetMode != 2 || handle < 0) return false;
  bool held = false;
  return Files().LockedElsewhere(handle, offset, length, held) == 0 && held;
}

}  // namespace kv
