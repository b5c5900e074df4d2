// btfile: the record engine's lowest floor — file records, block transfers at
// a position, and byte-range locks with per-handle bookkeeping.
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
// ClearFirstFileError; the core's error report reads it.
struct FileErrorState {
  std::uint16_t lastFunc = 0;
  std::uint32_t lastOsError = 0;
  bool haveFirst = false;
  std::uint16_t firstFunc = 0;
  std::uint32_t firstOsError = 0;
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

// Copies of file blocks kept for a file record whose file nobody else writes
// while it is open (opened unshared, by its only writer): every write and cut
// through the record updates or drops them, so a read served from them gives
// what the disk holds.
struct BlockCache;

// Keeps the records of a file of fixed-length slots whole across a killed
// process or a power cut (EnableTornWriteGuard). A write call can stop at any
// 4 KiB boundary of the file (the system copies a call page by page and a
// kill lands between two pages), a write-out of held-back blocks takes
// several calls, and a power cut can leave one 512-byte sector of a write on
// the disk and not the next: a slot that crosses a sector boundary could come
// out half new, half old. Before a write that changes such a slot across the
// boundary, below the file's end, its new bytes go to a journal beside the
// file, synced. A write-out of held-back blocks looks at the bytes the
// writes since the last write-out changed, and at those written to the file
// since its last sync (a power cut may lose those as well): a slot it
// changes whose changes lie in two sectors or more goes to the journal
// whole, one changed within a sector does not. A write made at once journals
// whole a slot at its ends that an earlier unsynced write changed in
// another sector. The journal stays valid until the
// file is synced (later entries are appended to it meanwhile), and is then
// cleared. A repair replays a journal it finds valid (RecoverTornWrites),
// which makes every such slot whole again. The clear is synced before a
// later write into the cleared batch's slots (or at the close), and at once
// on a file shared by stations (each has its own journal, and the repair
// replays them one after another): a power cut could otherwise bring the
// batch back valid and the repair replay it over a later commit. A write
// that stopped part-way in such a slot leaves the batch valid and the file
// failed (FileRec::failed), so no later sync clears the batch.
//
// Journal file (little-endian), one batch from offset 0:
//   0 u32 magic 0x3352544B ("KTR3"; 0 = cleared)   4 u64 batch id
//   12 u32 CRC-32 (bin2txt's) of the data file's header and the mark's
//      stamp (its first 29 bytes; 21 where the record length is below 29,
//      fileblock.h) as the disk held them when the batch began, 16 u32 the
//      same as the batch's writes (and a header write held back with them)
//      leave them
//   20 u32 CRC-32 of bytes 0..19
//   24 entries, each: u64 batch id, i64 file offset, u32 length, the new
//      bytes, u32 CRC-32 of the entry's bytes before it.
// A batch is replayed only into a data file whose header and stamp are one
// of the two. Every change after a commit sets the mark with a period of
// its own, durably, before it writes, so a batch of another stretch of the
// same table, or of another table however alike, names another file; it is
// set aside (RecoverTornWrites tells, the repair renames it), never
// replayed. Heads of earlier formats name too little to prove a batch the
// file's: "KTR2" (0x3252544B, laid out as above but over the 21 header
// bytes, which updates leave alone) and "KTRN" (0x4E52544B, a 16-byte head:
// magic, batch id, CRC-32 of both; names no file); their batches are set
// aside too.
// Entries are appended while the batch lasts, each synced before its write.
// The batch runs up to the first entry that is cut short, fails its CRC or
// carries another id (left from a longer batch before); an entry cut short
// was never followed by its write.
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
// Keeps copies of the blocks read through `rec` (updated by its writes) from
// now until it is closed; only for a file opened unshared (does nothing
// otherwise) whose opener is the only one to write it.
void EnableBlockCache(FileRec& rec);
// With on, writes through `rec` that fit kept blocks change only those blocks
// (marked dirty); they reach the file in block order, one call per run of
// adjacent blocks, before the next flush, truncation, close or read that the
// kept blocks cannot serve, and before SetDeferredWrites(rec, false) returns.
// Only for a record with kept blocks (does nothing otherwise). False with the
// status set when writing the dirty blocks out failed.
bool SetDeferredWrites(FileRec& rec, bool on);
// Writes out what deferred writes hold back, without a sync; false with the
// status set when that failed.
bool WriteHeldBack(FileRec& rec);
// Bytes written through `rec` and still held back (0 without deferred writes).
std::int64_t DeferredBytes(const FileRec& rec);
// False with the record's failure status set (see FileRec::failed),
// true when it has none.
bool CheckNotFailed(const FileRec& rec);
// Guards the slots of `slotLength` bytes (slot N at N * slotLength) of an
// open file against torn writes, with the journal file `journalName`
// (created at its first use). Writes through other records of the file are
// not guarded.
void EnableTornWriteGuard(FileRec& rec, const std::string& journalName, std::int32_t slotLength);
// The journal of the data file `dataName` for station `station` (0 for one
// user): every station that shares the file has its own.
std::string TornWriteJournalName(const std::string& dataName, int station);
// What the repair found on a journal.
enum class TornBatch {
  kNone,      // no journal, a cleared one, or a batch whose head never got whole
  kReplayed,  // a batch of the file as it is now, written into it
  kForeign,   // a whole batch that the file does not bear out: nothing written
};
// Replays a valid batch of the journal into `rec` (open for writing) when it
// was written for the file as it is now: entries that do not lie wholly
// inside the file are left out (a cut-short append is not made longer). The
// caller syncs, and sets aside a journal found kForeign. False with the
// status set on a failed read or write.
bool RecoverTornWrites(FileRec& rec, const std::string& journalName, TornBatch& found);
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
// Asks the CPU to fetch the kept copy of [pos, pos + count) into its caches
// when that block is kept; no read, no error.
void PrefetchAt(const FileRec& rec, std::int64_t pos, std::size_t count);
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
