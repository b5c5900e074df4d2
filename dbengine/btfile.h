// btfile: the record engine's lowest floor — file records, block transfers at
// a position, and byte-range locks with per-handle bookkeeping. Two units
// work inside the file record and have their own headers, included at the
// end: the block cache with its held-back writes (blockcache.h) and the
// torn-write journal (tornjournal.h).
//
// Every OS call goes through kv::Files() (platform/posixfile.h) and reports a
// failure as a function code (DOS style) plus the Windows error number. The
// record-level operations turn that pair into a core status in IsamOK /
// IsamError and keep the first failure until the core clears it.
//
// Invariants:
// - A file name is kept whole (CP1250); it is converted to UTF-8 only when it
//   is handed to the OS.
// - Positions are 64-bit. Transfers are positional; a file record carries its
//   own current position for the "here" transfers.
// - Writing zero bytes writes nothing; truncation is TruncateAt / TruncateHere.
// - A failed flush is an error; the file is never closed and reopened behind
//   the caller's back.
// - Lock bookkeeping: per handle, regions sorted by offset, each with a nest
//   count; the OS is called on the first lock and the last unlock of a region.
//   A region overlapping another one of the same handle is refused (the OS
//   locks under the engine would merge it instead). Neither list exceeds
//   4000 entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace kv {

// ---- Core status (set here and by the core above) ---------------------------

inline bool IsamOK = true;
inline std::int32_t IsamError = 0;
inline std::int32_t IsamDOSError = 0;     // OS error of the last failed file call
inline std::uint16_t IsamDOSFunc = 0;     // function code of that call

void IsamResetStatus();
// IsamOK false, IsamError code.
void IsamSetError(std::int32_t code);
// IsamSetError(code), then false: the answer of a failing core step.
bool IsamFail(std::int32_t code);

// IsamOK and IsamError as they were when made; Restore puts them back, so that
// clean-up after a failure cannot hide the failure being reported.
struct IsamErrorKeeper {
  bool ok = IsamOK;
  std::int32_t code = IsamError;
  void Restore() const {
    IsamOK = ok;
    IsamError = code;
  }
};

// IsamErrorKeeper that also keeps the OS error and function code of the last
// failed file call, for callers that report those too.
struct IsamStatusKeeper {
  bool ok = IsamOK;
  std::int32_t error = IsamError;
  std::int32_t dosError = IsamDOSError;
  std::uint16_t dosFunc = IsamDOSFunc;
  void Restore() const {
    IsamOK = ok;
    IsamError = error;
    IsamDOSError = dosError;
    IsamDOSFunc = dosFunc;
  }
};

// ---- Function codes of the file calls -----------------------------------------

inline constexpr std::uint16_t kFnClose = 0x3E00;
inline constexpr std::uint16_t kFnDelete = 0x4100;
inline constexpr std::uint16_t kFnFlush = 0x6800;
inline constexpr std::uint16_t kFnGetPos = 0x4201;
inline constexpr std::uint16_t kFnLock = 0x5C00;
inline constexpr std::uint16_t kFnOpen = 0x6C00;
inline constexpr std::uint16_t kFnSeek = 0x4200;
inline constexpr std::uint16_t kFnGetSize = 0x4202;
inline constexpr std::uint16_t kFnRead = 0x3F00;
inline constexpr std::uint16_t kFnRename = 0x5600;
inline constexpr std::uint16_t kFnTruncate = 0x4000;
inline constexpr std::uint16_t kFnUnlock = 0x5C01;
inline constexpr std::uint16_t kFnWrite = 0x4000;

// Error state of this layer. `first*` is a copy of the first failure since
// ClearFirstFileError; the core's error report reads it. `io*` is the first
// failure since then that was not a lock refused by another holder: a call
// that waited for a lock and then met a refused read failed on the read.
struct FileErrorState {
  std::uint16_t lastFunc = 0;
  std::uint32_t lastOsError = 0;
  bool haveFirst = false;
  std::uint16_t firstFunc = 0;
  std::uint32_t firstOsError = 0;
  bool haveIo = false;
  std::uint16_t ioFunc = 0;
  std::uint32_t ioOsError = 0;
  int lockStatus = 0;  // LockListStatus
};
FileErrorState& FileErrors();
void ClearFirstFileError();

enum LockListStatus : int {
  kLockListOk = 0,
  kLockListNoMemory = 1,     // no memory, or more than 4000 entries
  kLockListOtherLength = 2,  // a region at that offset has another length, or overlaps
  kLockListNotFound = 3,     // handle or region unknown on unlock
  kLockListOsLock = 4,       // the OS refused the lock
  kLockListOsUnlock = 5,     // the OS refused the unlock
};

// ---- Thin file calls: true on success; on failure they record the function
// code and the OS error and return false. --------------------------------------

bool FileOpen(const std::string& name, bool write, bool shared, int& handle, bool create,
              bool writeThrough);
bool FileClose(int handle);
bool FileDelete(const std::string& name);
bool FileRename(const std::string& oldName, const std::string& newName);  // never replaces
// Renames `file` to the first free "<file><suffix>", "<file><suffix>2",
// "<file><suffix>3" ... (no limit), never replacing: a name held by anything
// (a folder, a link to nothing too) is passed over. The name taken, or ""
// when the rename failed (the core's status says why). The new folder entry
// is not yet durable.
std::string RenameToFreeName(const std::string& file, std::string_view suffix);
// Renames over an existing newName in one step: there is no moment in which
// newName is missing.
bool FileReplace(const std::string& oldName, const std::string& newName);
bool FileExists(const std::string& name);
// Whether the name still leads to the file open as the handle: false once the
// file was erased, or erased and made anew, since it was opened (or when that
// cannot be told).
bool FileStillNamed(int handle, const std::string& name);
bool FileFlush(int handle);
// Makes the entry of the named file in its folder durable (after a create or
// rename).
bool FileFlushFolderOf(const std::string& name);
bool FileGetSize(int handle, std::int64_t& size);
bool FileRead(int handle, std::int64_t pos, std::size_t count, void* buffer, std::size_t& read);
bool FileWrite(int handle, std::int64_t pos, std::size_t count, const void* buffer,
               std::size_t& written);
bool FileTruncate(int handle, std::int64_t size);
bool FileLock(int handle, std::int64_t offset, std::int64_t length);
bool FileUnlock(int handle, std::int64_t offset, std::int64_t length);

// ---- File record --------------------------------------------------------------

// Kept copies of the file's blocks, and deferred writes (blockcache.h).
struct BlockCache;
// The torn-write journal that keeps the file's slots whole (tornjournal.h).
struct TornWriteGuard;

struct FileRec {
  int handle = -1;         // -1 while closed
  std::string name;        // CP1250, never cut
  bool exclusive = false;  // created, or opened unshared: region locks are skipped
  std::int64_t pos = 0;    // current position of the "here" transfers
  // Written or cut through this record since its last successful flush. An
  // opened file starts clean: whoever wrote it before made it durable at
  // their own commit (or left the in-use mark set, which was synced first).
  bool unsynced = false;
  std::shared_ptr<BlockCache> cache;  // none unless EnableBlockCache
  // Writes stay in the kept blocks until the next flush, truncation, close or
  // uncached read (SetDeferredWrites); a process killed before then loses them.
  bool deferWrites = false;
  std::shared_ptr<TornWriteGuard> guard;  // none unless EnableTornWriteGuard
  // A sync through this record failed, or a guarded write's journal could
  // not be cleared (its status, 0 = none). The system may have dropped the
  // pages written since the last good sync and reports that only once, so a
  // later sync that succeeds proves nothing: every later write, write-out and
  // sync fails with this status until the file is closed, and whatever the
  // caller would have committed stays uncommitted.
  std::int32_t failed = 0;
  std::int32_t failedOs = 0;
  // Where the file's in-use mark names the boot it was set in (-1: nowhere).
  // A failed sync writes 0 there: the system may have dropped pages it held,
  // and a repair in the same boot must not take what it reads past the
  // committed count for what was written.
  std::int64_t bootStampAt = -1;

  bool IsOpen() const { return handle >= 0; }
};

void InitFileRecord(FileRec& rec, const std::string& name);

// Record-level operations: on failure IsamOK false and IsamError set.
bool CreateBlockFile(FileRec& rec);
bool OpenBlockFile(FileRec& rec, bool shared, bool readOnly);
bool CloseBlockFile(FileRec& rec);
// False with the record's failure status set (see FileRec::failed),
// true when it has none.
bool CheckNotFailed(const FileRec& rec);
bool DeleteBlockFile(FileRec& rec);
bool RenameBlockFile(FileRec& rec, const std::string& newName);

std::int64_t BlockFilePos(FileRec& rec);
bool BlockSeek(FileRec& rec, std::int64_t pos);
// -1 on failure; counts bytes still held back by deferred writes.
std::int64_t BlockFileSize(FileRec& rec);
bool TruncateHere(FileRec& rec);
bool TruncateAt(FileRec& rec, std::int64_t size);

// Reads up to count bytes at the current position and advances it.
bool ReadBlock(FileRec& rec, void* buffer, std::size_t count, std::size_t& read);
// Fewer bytes than asked: 10070.
bool ReadExact(FileRec& rec, void* buffer, std::size_t count);
bool ReadAt(FileRec& rec, std::int64_t pos, std::size_t count, void* buffer);
// Fewer bytes written: 10075. A count of 0 writes nothing.
bool WriteBlock(FileRec& rec, const void* buffer, std::size_t count);
bool WriteAt(FileRec& rec, std::int64_t pos, std::size_t count, const void* buffer);
// Makes the file's data durable (fdatasync). OS 6 -> 9904; out of handles on a
// network fileblock -> 10150; others 10140. flushed tells whether it worked.
// A file not written through rec since its last flush is durable already and
// is not synced again.
bool FlushBlockFile(FileRec& rec, bool& flushed, bool network);

// The transfers the core uses (transfer locking is off in this system).
bool ReadHere(FileRec& rec, void* buffer, std::size_t count, std::size_t& read);
bool ReadAtPos(FileRec& rec, std::int64_t pos, std::size_t count, void* buffer);
bool WriteAtPos(FileRec& rec, std::int64_t pos, std::size_t count, const void* buffer);
bool ReadAtCurrent(FileRec& rec, std::size_t count, void* buffer);
bool WriteAtCurrent(FileRec& rec, std::size_t count, const void* buffer);

// ---- Lock bookkeeping ----------------------------------------------------------

inline constexpr int kLockRetryStep = 64;     // ms
inline constexpr int kLockRetryTotal = 768;   // ms
inline constexpr int kLockRetryLong = 3072;   // ms: fileblock lock and open guard
inline constexpr int kLockListMax = 4000;

struct ByteRange {
  std::int64_t offset = 0;
  std::int64_t length = 0;  // 0 = no part
};

bool AddRegionLock(int handle, std::int64_t offset, std::int64_t length, int retryStep,
                   int retryTotal);
bool RemoveRegionLock(int handle, std::int64_t offset, std::int64_t length);
bool RemoveAllRegionLocks(int handle);
// The parts of [offset, offset + length) that the handle's regions do not cover,
// at most two; false when the range is fully covered.
bool UncoveredParts(int handle, std::int64_t offset, std::int64_t length, ByteRange& first,
                    ByteRange& second);
// Nest count of the handle's region at offset, 0 when none (for the tests and
// the network layer's own checks).
int RegionLockCount(int handle, std::int64_t offset);
void FreeLockLists();
void InitLockLists();

// 0: no locking (lock and unlock succeed without the OS); 2: OS byte-range
// locks with retry. Anything else: false, nothing changed.
bool SelectNetMode(int mode);
int CurrentNetMode();

// True when, with OS locks in use (mode 2), a lock of another open overlaps
// the region; false otherwise, also when the OS cannot tell.
bool RegionLockedElsewhere(int handle, std::int64_t offset, std::int64_t length);

// One OS lock attempt every step ms until total ms have passed.
bool LockWithRetry(int handle, std::int64_t offset, std::int64_t length, int step, int total);

}  // namespace kv

// The units that work inside a file record.
#include "dbengine/blockcache.h"
#include "dbengine/tornjournal.h"
