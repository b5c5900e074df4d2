// isam: the core that stores fixed-length records in fileblocks.
//
// Every public routine runs between IsamEnter and IsamLeave and reports in
// IsamOK / IsamError (dbengine/btfile.h); nothing here throws.
//
// Durability: the first change of a write cycle writes the in-use byte as 1,
// with the stamp beside it (fileblock.h: a period of its own, and the boot
// for one user), and makes it durable before anything else is written. A commit (flush, close) writes the dirty pages and index headers,
// makes the index file durable, writes the data header still marked, makes the
// data file durable, and only then clears the mark (made durable at a close;
// at a flush the next sync or the system takes it there). A crash
// at any point leaves a clean file or a marked one (10010 on open, which the
// engine answers with a rebuild) — never a clean-looking file with broken
// contents. Damage found while the fileblock is open (IsamMarkDamaged) sets
// the mark durably and keeps it through every later commit, so the next open
// repairs it. The repair keeps each record whole: a record that a write could
// cut at a sector boundary is journalled first (tornjournal.h) and
// the repair replays the journal (IsamRecoverTornRecords). A repair in the
// boot the mark was set in (a killed process) keeps every whole record slot;
// after a power cut only those the last commit counted. After a failed sync
// the fileblock takes no change and makes no commit until it is closed, and
// its mark stays (FileRec::failed).
//
// Invariants:
// - Record numbers run 1..highest; get, put and delete refuse others. Delete
//   refuses a record that is already free (it would loop the free chain).
// - A failed append gives its number back and cuts the file back to its size.
// - Header counts are checked against the files' sizes before they are used;
//   the data file must hold exactly the records its header counts.
// - Creating or deleting a fileblock that this process holds open is refused.
// - The program's end runs BTExitIsam: what is still open is committed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dbengine/btfile.h"
#include "dbengine/fileblock.h"

namespace kv {

// Entry flags of IsamEnter.
inline constexpr int kIsamNeedsLock = 0x100;   // a networked fileblock must be locked
inline constexpr int kIsamReadLock = 0x200;    // may take a temporary read lock
inline constexpr int kIsamIndexArg = 0x400;    // low byte is an index number 1..n
inline constexpr int kIsamWrites = 0x800;      // refused on a read-only fileblock

// The page-buffer pool plugs in here. Without one the core handles records and
// headers alone (a fileblock then has no cached pages to write or drop).
class IsamPageCache {
 public:
  virtual ~IsamPageCache() = default;
  // Builds up to `wanted` buffers; returns how many there are.
  virtual std::int32_t Allocate(std::int32_t wanted) = 0;
  virtual void Free() = 0;
  // Writes every dirty page of the fileblock (IndexPageWrite); with release the
  // fileblock's buffers are given up too. False with the status set on failure.
  virtual bool WriteDirtyPages(FileBlock& fb, bool release) = 0;
  // Forgets the fileblock's pages without writing them; index 0 = all indexes.
  virtual void DropPages(FileBlock& fb, int index) = 0;
};
// Not owned; nullptr removes it. Set it before BTInitIsam.
void SetIsamPageCache(IsamPageCache* cache);
IsamPageCache* GetIsamPageCache();

// ---- Status protocol ------------------------------------------------------------

// The no-fileblock marker for IsamEnter / IsamLeave.
inline FileBlock* const kNoFileBlock = reinterpret_cast<FileBlock*>(static_cast<std::uintptr_t>(1));

bool IsamEnter(FileBlock* fb, int flags);
void IsamLeave(FileBlock* fb);
int IsamErrorClass();
// After a failed call: its read error is one the disk gave (the system's
// error is in the first file error), not a read past the end of a file. Only
// the latter tells of a record or page the file does not hold.
bool IsamReadRefusedByDisk();

// ---- Switches ---------------------------------------------------------------------

inline bool SequentialAfterChange = true;
inline bool AddNullKeys = true;
using ReorgProgressFn = void (*)(int index, std::int32_t read, std::int32_t processed);
inline ReorgProgressFn ReorgProgressProc = nullptr;

// ---- Public routines --------------------------------------------------------------

struct IndexDef {
  std::uint8_t keyLength = 0;
  std::uint8_t duplicates = 0;
};

std::int32_t BTInitIsam(std::uint8_t netMode, std::int32_t pageBuffers);
void BTExitIsam();
bool BTIsamInitialized();
std::uint8_t BTGetNetMode();

// Creates empty data and index files, or replaces a table's files with
// empty ones: "<file>.new" is written and made durable, the old data file is
// marked in use, then the index and the data file are renamed over the old
// ones. No opener ever finds the files missing; a crash leaves the old table
// (rebuilt from its records at the next open) or the empty one.
void BTCreateFileBlock(const std::string& name, std::int32_t recordLength, int indexCount,
                       const IndexDef* defs);
void BTOpenFileBlock(FileBlock*& fb, const std::string& name, bool readOnly, bool networkPermitted,
                     bool saveMode, bool readOnlyUnlocked);
void BTCloseFileBlock(FileBlock*& fb);
void BTDeleteFileBlock(const std::string& name);
void BTFlushFileBlock(FileBlock* fb);
// Record writes held in the kept data-file blocks until the next commit (on),
// or written out now and from then on at once (off); see SetDeferredWrites in
// blockcache.h. Only a fileblock opened for one user to write keeps blocks; for
// others it does nothing.
void BTSetDeferredWrites(FileBlock* fb, bool on);
// Before a repair reads the records of a fileblock it holds for itself: a
// data file left marked in use gets the journals of its torn-write guards
// replayed (each slot a kill cut in two comes back whole) and synced; a
// journal whose batch the data file as it is now does not bear out (of
// another moment or another table, RecoverTornWrites) is never replayed but
// renamed to "<journal>.refused" (".refused2" ... when taken), one damaged on
// the medium is replayed as far as it is whole and renamed to
// "<journal>.damaged" (...), each noted for IsamTakeJournalsAside. Then every journal left is erased (a clean or
// missing data file's journals guard nothing). False with the status set
// when that fails.
bool IsamRecoverTornRecords(const std::string& name);
// A torn-write journal the repair set aside: the name it had and has now;
// `damaged`: its head or an entry failed its CRC on a batch that was whole
// on the disk (the medium damaged it: a record it guarded may be torn), else
// it was of another moment or table. For an unreadable journal (`to` empty)
// `osError` is the system's error.
struct IsamJournalAside {
  std::string from, to;
  bool damaged = false;
  std::uint32_t osError = 0;
};
// The journals set aside since the last call, in order (taken once).
std::vector<IsamJournalAside> IsamTakeJournalsAside();
// The same, their new names only.
std::vector<std::string> IsamTakeSetAsideJournals();
// The journal whose unreadable bytes (a file that cannot be opened or read)
// made the last repair fail; empty `from` when none (taken once).
IsamJournalAside IsamTakeUnreadableJournal();
// The mark's boot stamp of the system's present boot (fileblock.h); 0 when
// the boot cannot be told.
std::uint32_t IsamBootTag();
// Public form of IsamMarkDamaged; leaves the status as it was.
void BTMarkFileBlockDamaged(FileBlock* fb);
std::string BTGetFileBlockName(FileBlock* fb);
bool BTFileBlockIsOpen(const FileBlock* fb);

void BTAddRec(FileBlock* fb, std::int32_t& recNr, std::uint8_t* record);
void BTPutRec(FileBlock* fb, std::int32_t recNr, std::uint8_t* record, bool recordLocked);
void BTDeleteRec(FileBlock* fb, std::int32_t recNr);
void BTGetRec(FileBlock* fb, std::int32_t recNr, std::uint8_t* record, bool locked);
void BTGetRecReadOnly(FileBlock* fb, std::int32_t recNr, std::uint8_t* record);
// A hint that the record will be read soon; changes nothing, reports nothing.
// Only inside a routine that entered the fileblock (which checked it listed).
void BTPrefetchRec(FileBlock& fb, std::int32_t recNr);
// BTGetRec's read, for a routine that entered the fileblock with a read lock:
// false, with IsamError set, when the record is beyond the file or unread.
bool BTReadRecEntered(FileBlock& fb, std::int32_t recNr, std::uint8_t* record);
void BTReadRawRec(FileBlock* fb, std::int32_t recNr, std::int32_t& mark);
std::int32_t BTUsedRecCount(FileBlock* fb);
std::int32_t BTFileLenInRecs(FileBlock* fb);
std::int32_t BTKeyCount(FileBlock* fb);
std::int32_t BTRecordLength(FileBlock* fb);
void BTNextRecNr(FileBlock* fb, std::int32_t& recNr);
void BTPrevRecNr(FileBlock* fb, std::int32_t& recNr);
std::int32_t* BTHighestRecPtr(FileBlock* fb);

// ---- Internal primitives shared with the B-tree and maintenance units -----------
// (called inside an IsamEnter/IsamLeave bracket; status through IsamOK/IsamError)

bool IsamFlushFileBlock(FileBlock& fb);
// Damage found while reading or writing: the in-use mark goes to the disk
// (durably) and stays there, so the next open repairs the fileblock. False
// when the mark could not be written (a read-only fileblock, a failed write).
bool IsamMarkDamaged(FileBlock& fb);
// Writes the in-use byte as 0 and, in one write with it, the mark's stamp
// as zeros (fileblock.h): a cleanly closed data file has slot 0 zero past
// its header. Not synced.
bool WriteMarkCleared(FileBlock& fb);
// Marks the fileblock modified; the first time, writes the in-use byte as 1
// with a new stamp (fileblock.h) and makes it durable before returning.
bool MarkModified(FileBlock& fb);
// Takes a record (k = 0) or page (k >= 1) number: the free chain's head or
// highest + 1 (an index grows its file by one slot when needed).
bool AllocSection(FileBlock& fb, int k, std::int32_t& number);
// Pushes number onto descriptor k's free chain.
bool FreeSection(FileBlock& fb, int k, std::int32_t number);

// Byte position of page `page` of index k.
std::int64_t IndexPagePos(const FileBlock& fb, int k, std::int32_t page);
// Reads the whole area (P bytes) of a page; page must lie in 1..slotCount.
bool IndexPageRead(FileBlock& fb, int k, std::int32_t page, std::uint8_t* area);
// Writes the used part of a page (at most P bytes).
bool IndexPageWrite(FileBlock& fb, int k, std::int32_t page, const std::uint8_t* data,
                    std::size_t used);
bool ReadIndexHeader(FileBlock& fb, int k);
bool WriteIndexHeader(FileBlock& fb, int k);
bool ReadDataHeader(FileBlock& fb);
// Writes the 21 header bytes with the given in-use byte.
bool WriteDataHeader(FileBlock& fb, std::uint8_t inUse);
// Writes every dirty page (through the page cache) and every dirty index
// header (which then counts as changed). With release, the pages leave the pool.
bool IsamFlushHeaders(FileBlock& fb, bool release);

}  // namespace kv
