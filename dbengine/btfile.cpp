#include "dbengine/btfile.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/mman.h>

#include "dbengine/btbase.h"
#include "foundation/bin2txt.h"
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

// Records a failed call; the first failure is kept until cleared.
bool Failed(std::uint16_t func, std::uint32_t os) {
  gErr.lastFunc = func;
  gErr.lastOsError = os;
  if (!gErr.haveFirst) {
    gErr.haveFirst = true;
    gErr.firstFunc = func;
    gErr.firstOsError = os;
  }
  return false;
}

std::string OsPath(const std::string& name) { return Cp1250ToUtf8(name); }

// The core status for the layer's last failure: `table` maps OS errors, the
// rest is 10140. The OS detail goes to IsamDOSError / IsamDOSFunc.
struct OsMap {
  std::uint32_t os;
  std::int32_t code;
};
template <std::size_t N>
bool FailWith(const OsMap (&table)[N]) {
  IsamDOSError = static_cast<std::int32_t>(gErr.lastOsError);
  IsamDOSFunc = gErr.lastFunc;
  std::int32_t code = kBtCoreUnexpectedOsError;
  for (const auto& m : table)
    if (m.os == gErr.lastOsError) code = m.code;
  IsamSetError(code);
  return false;
}

constexpr OsMap kHandleMap[] = {{winerr::kInvalidHandle, kBtInvalidFileDescriptor}};
// Writes, cuts and syncs: a full disk is told as such (it recodes to "disk
// full"), never as an unknown error that the lock layer would take for a
// lock and wait on.
constexpr OsMap kWriteMap[] = {{winerr::kInvalidHandle, kBtInvalidFileDescriptor},
                               {winerr::kDiskFull, kBtDirectoryFull}};
constexpr OsMap kCreateMap[] = {{winerr::kPathNotFound, kBtInvalidPath},
                                {winerr::kBadNetPath, kBtInvalidPath},
                                {winerr::kTooManyOpenFiles, kBtTooManyOpenFiles}};
constexpr OsMap kOpenMap[] = {{winerr::kFileNotFound, kBtFileNotFoundGeneral},
                              {winerr::kPathNotFound, kBtInvalidPath},
                              {winerr::kBadNetPath, kBtInvalidPath},
                              {winerr::kTooManyOpenFiles, kBtTooManyOpenFiles},
                              {winerr::kInvalidAccess, kBtInvalidAccessMode}};
constexpr OsMap kNameMap[] = {{winerr::kFileNotFound, kBtFileNotFoundGeneral},
                              {winerr::kPathNotFound, kBtInvalidPath},
                              {winerr::kBadNetPath, kBtInvalidPath}};

}  // namespace

FileErrorState& FileErrors() { return gErr; }

void ClearFirstFileError() {
  gErr.haveFirst = false;
  gErr.firstFunc = 0;
  gErr.firstOsError = 0;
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

// ---- Block cache --------------------------------------------------------------------------

// Direct-mapped: block b lives in slot b mod kCacheSlots, when that slot is
// free at the time b is read; otherwise b is read from the file. A slot holds the
// first `valid` bytes of its block as the file has them (fewer than a block
// only at the end of the file); a read that needs more loads the block again.
// A write updates the slots it touches after it succeeded and drops them when
// it failed (it may have landed in part); a cut drops everything.
constexpr std::int64_t kCacheBlock = 4096;
constexpr std::size_t kCacheSlots = 8192;  // 32 MB at most, taken as blocks are read

// Slots take their memory from 2 MB chunks, each made when its first slot is
// used: blocks stay page-aligned and a scan jumping between records does not
// pay a translation miss per block where the system backs a chunk with one
// large page.
constexpr std::size_t kChunkBytes = std::size_t{2} << 20;
constexpr std::size_t kSlotsPerChunk = kChunkBytes / kCacheBlock;

struct CacheSlot {
  std::int64_t block = -1;
  std::size_t valid = 0;
  std::uint8_t* bytes = nullptr;
  // Holds a deferred write the file does not have yet: never dropped or
  // reloaded until it is written out.
  bool dirty = false;
  // While dirty: its entry in BlockCache::written.
  std::uint32_t written = 0;
};

// The bytes that deferred writes changed in a dirty block, per 512-byte
// sector (the unit a power cut keeps or loses whole, see the torn-write
// guard): the first changed byte and one past the last, as offsets in the
// block; from == upto when the sector has none. A slot meets a sector in a
// prefix or a suffix of it, or in all of it, whenever it crosses a
// boundary, so these two bounds tell exactly whether the slot's changes
// reach into that sector.
constexpr std::int64_t kTearUnit = 512;
constexpr std::size_t kSectorsPerBlock = static_cast<std::size_t>(kCacheBlock / kTearUnit);
struct WrittenSectors {
  std::uint16_t from[kSectorsPerBlock] = {};
  std::uint16_t upto[kSectorsPerBlock] = {};
};

struct ChunkFree {
  void operator()(std::uint8_t* p) const { std::free(p); }
};

struct BlockCache {
  std::vector<CacheSlot> slots = std::vector<CacheSlot>(kCacheSlots);
  std::vector<std::unique_ptr<std::uint8_t, ChunkFree>> chunks =
      std::vector<std::unique_ptr<std::uint8_t, ChunkFree>>(kCacheSlots / kSlotsPerChunk);
  // Per chunk: whether it was offered for a large page, and how many of its
  // slots have memory (the file's size is looked at again every so often).
  std::vector<bool> large = std::vector<bool>(kCacheSlots / kSlotsPerChunk);
  std::vector<int> taken = std::vector<int>(kCacheSlots / kSlotsPerChunk);
  // Deferred writes: the blocks of dirty slots, and the end of the file as
  // those writes leave it (0 when nothing is held back).
  std::vector<std::int64_t> dirtyBlocks;
  std::int64_t dirtyEnd = 0;
  std::int64_t dirtyBytes = 0;
  // What those writes changed, an entry per block made dirty (CacheSlot::written).
  std::vector<WrittenSectors> written;
};

namespace {

// A large page is taken whole at the first touch: only worth it when the
// file fills the chunk, else a small table pays 2 MB for a block.
bool FileFillsChunk(FileRec& rec, std::size_t index) {
  std::int64_t size = 0;
  return Files().Size(rec.handle, size) == 0 && size >= static_cast<std::int64_t>((index + 1) * kChunkBytes);
}

std::uint8_t* NewChunk(bool large) {
  auto* p = static_cast<std::uint8_t*>(std::aligned_alloc(kChunkBytes, kChunkBytes));
  if (p && large) madvise(p, kChunkBytes, MADV_HUGEPAGE);  // a hint; refused is fine
  return p;
}

// The slot's memory; nullptr when it cannot be had (the caller reads the file).
std::uint8_t* SlotBytes(FileRec& rec, std::size_t slot) {
  BlockCache& c = *rec.cache;
  CacheSlot& s = c.slots[slot];
  if (s.bytes) return s.bytes;
  const std::size_t index = slot / kSlotsPerChunk;
  auto& chunk = c.chunks[index];
  if (!chunk) {
    c.large[index] = FileFillsChunk(rec, index);
    chunk.reset(NewChunk(c.large[index]));
    if (!chunk) return nullptr;
  } else if (!c.large[index] && c.taken[index] % 32 == 31 && FileFillsChunk(rec, index)) {
    // The file grew over the chunk since it was made (a table filled while
    // open): its blocks move to a chunk offered for a large page.
    if (std::uint8_t* moved = NewChunk(true)) {
      for (std::size_t i = index * kSlotsPerChunk; i < (index + 1) * kSlotsPerChunk; ++i) {
        CacheSlot& other = c.slots[i];
        if (!other.bytes) continue;
        std::uint8_t* to = moved + (other.bytes - chunk.get());
        std::memcpy(to, other.bytes, kCacheBlock);
        other.bytes = to;
      }
      chunk.reset(moved);
      c.large[index] = true;
    }
  }
  ++c.taken[index];
  s.bytes = chunk.get() + (slot % kSlotsPerChunk) * kCacheBlock;
  return s.bytes;
}

CacheSlot& SlotOf(BlockCache& c, std::int64_t block) {
  return c.slots[static_cast<std::size_t>(block) % kCacheSlots];
}
const CacheSlot& SlotOf(const BlockCache& c, std::int64_t block) {
  return c.slots[static_cast<std::size_t>(block) % kCacheSlots];
}

enum class CacheRead { kDone, kPastEnd, kUncached };

// Copies [pos, pos + count) out of the cache, loading missing blocks.
// kPastEnd: the file ends at `fileEnd`, before the range does. kUncached:
// the caller reads the file itself (a slot taken, or a failed load).
CacheRead CachedRead(FileRec& rec, std::int64_t pos, std::size_t count, std::uint8_t* dest,
                     std::int64_t& fileEnd) {
  BlockCache& c = *rec.cache;
  const std::int64_t end = pos + static_cast<std::int64_t>(count);
  for (std::int64_t at = pos; at < end;) {
    const std::int64_t block = at / kCacheBlock;
    const std::int64_t start = block * kCacheBlock;
    const std::size_t from = static_cast<std::size_t>(at - start);
    const std::size_t upto = static_cast<std::size_t>(std::min(end, start + kCacheBlock) - start);
    CacheSlot& s = SlotOf(c, block);
    // A slot taken by another block is kept: replacing it on every miss would
    // read a whole block per record once the file outgrows the cache.
    if (s.block != block && s.block != -1) return CacheRead::kUncached;
    if (s.dirty && s.valid < upto) {
      // A dirty block is never reloaded: past its bytes the file either ends
      // or, below the end the held-back writes give it, reads zeros.
      // A write that did not fit the kept blocks may have made the file
      // longer than the held-back ones.
      std::int64_t size = 0;
      if (Files().Size(rec.handle, size) != 0) return CacheRead::kUncached;
      const std::int64_t held = std::max(c.dirtyEnd, size) - start;
      if (held < static_cast<std::int64_t>(upto)) {
        fileEnd = start + std::max<std::int64_t>(held, static_cast<std::int64_t>(s.valid));
        return CacheRead::kPastEnd;
      }
      const std::size_t upTo = static_cast<std::size_t>(std::min<std::int64_t>(held, kCacheBlock));
      std::memset(s.bytes + s.valid, 0, upTo - s.valid);
      s.valid = upTo;
    }
    if (s.block != block || s.valid < upto) {
      if (!SlotBytes(rec, static_cast<std::size_t>(block) % kCacheSlots)) return CacheRead::kUncached;
      s.block = -1;
      std::size_t got = 0;
      // Straight to the OS: a failure here is reported by the caller's own read.
      if (Files().ReadAt(rec.handle, start, s.bytes, kCacheBlock, got) != 0) return CacheRead::kUncached;
      // Below the end that held-back writes give the file, what the file
      // lacks yet is a gap of zeros.
      const std::int64_t held = rec.cache->dirtyBlocks.empty() ? 0 : rec.cache->dirtyEnd - start;
      if (held > static_cast<std::int64_t>(got)) {
        const std::size_t upTo = static_cast<std::size_t>(std::min<std::int64_t>(held, kCacheBlock));
        std::memset(s.bytes + got, 0, upTo - got);
        got = upTo;
      }
      s.block = block;
      s.valid = got;
      if (got < upto) {
        fileEnd = start + static_cast<std::int64_t>(got);
        return CacheRead::kPastEnd;
      }
    }
    std::memcpy(dest, s.bytes + from, upto - from);
    dest += upto - from;
    at = start + static_cast<std::int64_t>(upto);
  }
  return CacheRead::kDone;
}

void CachedWrite(FileRec& rec, std::int64_t pos, std::size_t count, const std::uint8_t* src, bool ok) {
  BlockCache& c = *rec.cache;
  const std::int64_t end = pos + static_cast<std::int64_t>(count);
  for (std::int64_t block = pos / kCacheBlock; block * kCacheBlock < end; ++block) {
    CacheSlot& s = SlotOf(c, block);
    if (s.block != block) continue;
    const std::int64_t start = block * kCacheBlock;
    const std::size_t from = static_cast<std::size_t>(std::max(pos, start) - start);
    const std::size_t upto = static_cast<std::size_t>(std::min(end, start + kCacheBlock) - start);
    // A failed write changes nothing the caller may rely on: a dirty slot
    // keeps the bytes it is still to write.
    if (!ok && s.dirty) continue;
    if (from > s.valid) {
      if (s.dirty) {
        // The file ends where the held-back writes end: the gap reads zeros.
        std::memset(s.bytes + s.valid, 0, from - s.valid);
      } else {
        // A write past the held bytes leaves a gap the copy does not know.
        s.block = -1;
        continue;
      }
    }
    if (!ok) {
      s.block = -1;
      continue;
    }
    std::memcpy(s.bytes + from, src + (std::max(pos, start) - pos), upto - from);
    s.valid = std::max(s.valid, upto);
  }
}

// ---- Torn-write guard ------------------------------------------------------------------

// The unit a write can tear at (kTearUnit): a disk sector. A kill stops a
// call only at a 4 KiB page, but a device that loses power writes back and
// keeps whole sectors only, in any order; a slot whose change reaches into
// two sectors could come out half new, half old. Only such changes are
// journalled (TearsASlot for a write made at once, SlotChangeTears for the
// changes a write-out carries), so records that change whole are guarded
// and the small writes of deletes and free links are not.
// "KTR3": a batch that names its data file by the file's header and the
// mark's stamp. The heads of earlier formats name it by too little to prove
// that a batch is the file's: "KTRN" (16 bytes: magic, batch id, CRC) names
// no file, "KTR2" (as KTR3) the 21 header bytes alone, the same over every
// update. Their batches are set aside, never replayed.
constexpr std::uint32_t kStampedJournalMagic = 0x3352544B;
constexpr std::uint32_t kUntiedJournalMagic = 0x4E52544B;
constexpr std::uint32_t kHeaderTiedJournalMagic = 0x3252544B;
constexpr std::size_t kUntiedJournalHead = 16;
constexpr std::size_t kJournalHead = 24;  // magic, batch id, two header CRCs, CRC of them all
constexpr std::size_t kDataHeaderBytes = 21;     // the data file's header (fileblock.h)
constexpr std::size_t kStampedHeaderBytes = 29;  // with the mark's stamp, where L >= 29
constexpr std::size_t kEntryHead = 20;    // batch id, offset, length
constexpr std::size_t kEntryTail = 4;     // CRC of the entry
// A batch is written to the journal in pieces of about this size, all
// synced at once: a write-out that changes most records of a large file
// never holds their copies in memory together.
constexpr std::size_t kJournalPiece = std::size_t{256} << 10;

}  // namespace

struct TornWriteGuard {
  std::string journalName;
  std::int64_t slotLength = 0;
  int handle = -1;       // the journal, open from its first use to the close
  // A valid batch is on the journal: it guards writes the data file may not
  // hold durably yet, and stays until the data file is synced.
  bool pending = false;
  bool entryDurable = false;  // the journal's folder entry was synced
  // The byte ranges of the last batch (sorted and merged once it is
  // cleared). After the batch is cleared and until the clear is synced (or
  // a new batch replaces it durably), the disk may still hold it valid: a
  // later write into one of these ranges must not become durable before
  // that, or a repair after a power cut would replay the old bytes over it.
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
  bool clearUnsynced = false;
  std::uint64_t batchId = 0;  // of the batch on the journal
  std::int64_t tail = 0;      // where its next entry goes
  // The batch last begun or appended to could not be written or synced
  // whole: the next one begins anew at the journal's start (nothing was
  // written under the failed part), after a sync of the data file when the
  // failed part was appended to a batch that guards earlier writes
  // (settleFirst).
  bool restart = false;
  bool settleFirst = false;
  // What was written to the file since its last sync, per block. A power
  // cut may keep any sector of it and lose any other, so a slot changed in
  // one sector now and in another one before is as much at risk as one
  // changed in two at once.
  std::unordered_map<std::int64_t, WrittenSectors> unsynced;
};

namespace {

// A write can tear a slot only at a unit boundary that lies inside both the
// write and the slot: a slot's bytes that a write changes within one unit
// land whole or not at all (a delete mark or a free link on its own needs no
// journal).
// Slots that a sector holds whole (a length dividing it, as the file's slots
// begin at 0) can never be torn: nothing of them needs tracking.
bool SlotsNeverTear(const TornWriteGuard& g) { return kTearUnit % g.slotLength == 0; }

bool TearsASlot(const TornWriteGuard& g, std::int64_t pos, std::size_t count) {
  const std::int64_t end = pos + static_cast<std::int64_t>(count);
  for (std::int64_t b = (pos / kTearUnit + 1) * kTearUnit; b < end; b += kTearUnit)
    if (b % g.slotLength != 0) return true;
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

void PutU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t GetU32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// How many of a data file's first bytes name it in a batch's head: the
// header, and the mark's stamp where the record length (header bytes 12..15)
// leaves room for it.
std::size_t NamedHeaderBytes(const std::uint8_t* header) {
  return GetU32(header + 12) >= kStampedHeaderBytes ? kStampedHeaderBytes : kDataHeaderBytes;
}

void PutU64(std::uint8_t* p, std::uint64_t v) {
  PutU32(p, static_cast<std::uint32_t>(v));
  PutU32(p + 4, static_cast<std::uint32_t>(v >> 32));
}
std::uint64_t GetU64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(GetU32(p)) | (static_cast<std::uint64_t>(GetU32(p + 4)) << 32);
}

// Ids that no earlier batch in a journal had: a process's random start and
// a count.
std::uint64_t NewBatchId() {
  static std::uint64_t next = (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();
  return ++next;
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

// Adds [from, upto) of its block to what deferred writes changed there.
void NoteWritten(WrittenSectors& w, std::size_t from, std::size_t upto) {
  constexpr auto kUnit = static_cast<std::size_t>(kTearUnit);
  for (std::size_t at = from; at < upto;) {
    const std::size_t sector = at / kUnit;
    const std::size_t end = std::min(upto, (sector + 1) * kUnit);
    if (w.from[sector] == w.upto[sector]) {
      w.from[sector] = static_cast<std::uint16_t>(at);
      w.upto[sector] = static_cast<std::uint16_t>(end);
    } else {
      w.from[sector] = std::min(w.from[sector], static_cast<std::uint16_t>(at));
      w.upto[sector] = std::max(w.upto[sector], static_cast<std::uint16_t>(end));
    }
    at = end;
  }
}

// Adds a write of [pos, end) to what the guarded file was written since its
// last sync.
void NoteUnsynced(FileRec& rec, std::int64_t pos, std::int64_t end) {
  if (!rec.guard || SlotsNeverTear(*rec.guard)) return;
  for (std::int64_t block = pos / kCacheBlock; block * kCacheBlock < end; ++block) {
    const std::int64_t start = block * kCacheBlock;
    NoteWritten(rec.guard->unsynced[block], static_cast<std::size_t>(std::max(pos, start) - start),
                static_cast<std::size_t>(std::min(end, start + kCacheBlock) - start));
  }
}

// Adds a write-out of a dirty block, with the changes `w` made to it.
void NoteUnsynced(FileRec& rec, std::int64_t block, const WrittenSectors& w) {
  if (!rec.guard || SlotsNeverTear(*rec.guard)) return;
  WrittenSectors& into = rec.guard->unsynced[block];
  for (std::size_t sector = 0; sector < kSectorsPerBlock; ++sector)
    if (w.from[sector] < w.upto[sector]) NoteWritten(into, w.from[sector], w.upto[sector]);
}

// The file is synced: nothing written so far can be lost any more.
void ForgetUnsynced(FileRec& rec) {
  if (rec.guard) rec.guard->unsynced.clear();
}

// Makes the writes so far durable, so that the batch guarding them is no
// longer needed; a failure keeps the file failed (FileRec::failed).
bool SyncGuardedFile(FileRec& rec) {
  if (FileFlush(rec.handle)) {
    rec.unsynced = false;
    ForgetUnsynced(rec);
    return true;
  }
  FailWith(kWriteMap);
  WithdrawBootStamp(rec);
  return MarkFailed(rec);
}

// Sorted and merged, so that a range within another one cannot hide it from
// OverlapsBatch.
void SortAndMerge(std::vector<std::pair<std::int64_t, std::int64_t>>& r) {
  std::sort(r.begin(), r.end());
  std::size_t kept = 0;
  for (std::size_t i = 0; i < r.size(); ++i) {
    if (kept > 0 && r[i].first <= r[kept - 1].second)
      r[kept - 1].second = std::max(r[kept - 1].second, r[i].second);
    else
      r[kept++] = r[i];
  }
  r.resize(kept);
}

bool ClearJournal(FileRec& rec);

// Writes a batch's entries to the journal and syncs them, before the data
// writes they guard: a power cut then never finds those on the disk without
// them. While a batch is valid (the data file not synced since it began) its
// entries are appended to it, so that every write it guards stays guarded;
// otherwise a new batch begins at the journal's start with an id of its
// own. The entries go out in pieces as they come (kJournalPiece) and are
// synced together by Finish; none of them is relied on before that.
//
// A new batch's head names the data file it guards by the file's header and
// the mark's stamp as the disk holds them now and as it holds them once the
// batch's writes (and a header held back among the kept blocks) are there.
// No header write falls inside a batch's life but those (a commit writes
// the counts only after the sync that ends a batch, and the mark with a new
// stamp is durable before a change's first write), so after a crash the
// file it was written for holds one of the two; a data file of another
// moment (another stretch between commits, a restore of the tables beside a
// crash's journal) or another table holds neither. The head is written
// last, once every entry is known, and synced with them.
class JournalWriter {
 public:
  explicit JournalWriter(FileRec& rec) : rec_(rec), g_(*rec.guard) {}

  // Room for the new bytes of [pos, pos + length), valid until the next
  // call; nullptr with the status set when the journal could not be opened
  // or written.
  std::uint8_t* Add(std::int64_t pos, std::size_t length) {
    if (!begun_ && !Begin()) return nullptr;
    Seal();
    if (!piece_.empty() && piece_.size() + kEntryHead + length + kEntryTail > kJournalPiece && !WritePiece()) {
      JournalFailed();
      return nullptr;
    }
    open_ = piece_.size();
    piece_.resize(open_ + kEntryHead + length + kEntryTail);
    PutU64(piece_.data() + open_, g_.batchId);
    PutU64(piece_.data() + open_ + 8, static_cast<std::uint64_t>(pos));
    PutU32(piece_.data() + open_ + 16, static_cast<std::uint32_t>(length));
    ranges_.emplace_back(pos, pos + static_cast<std::int64_t>(length));
    return piece_.data() + open_ + kEntryHead;
  }

  // Writes what is left of the batch and syncs the journal (and, the first
  // time, its folder entry).
  bool Finish() {
    Seal();
    // A batch of one piece carries its head in that piece's one write.
    if (newBatch_ && g_.tail == 0 && piece_.size() >= kJournalHead) {
      EncodeHead(piece_.data());
      newBatch_ = false;
    }
    if (!piece_.empty() && !WritePiece()) return JournalFailed();
    if (newBatch_ && !WriteHead()) return JournalFailed();
    if (!FileFlush(g_.handle)) return JournalFailed(FailWith(kWriteMap));
    // A synced batch in a file whose name a power cut could lose guards nothing.
    if (!g_.entryDurable) {
      if (!FileFlushFolderOf(g_.journalName)) return JournalFailed(FailWith(kWriteMap));
      g_.entryDurable = true;
    }
    // A new batch replaced the old one durably, with its slots.
    if (fresh_) g_.ranges.clear();
    g_.ranges.insert(g_.ranges.end(), ranges_.begin(), ranges_.end());
    g_.clearUnsynced = false;
    return true;
  }

  // A write or sync of the journal failed (status set): the system may have
  // dropped what it held of the batch and tells that only once, so an entry
  // appended behind it could lie past one a power cut lost (the replay stops
  // at the first entry that is not whole), and a sync that works next
  // proves nothing of it. No data write follows, and the batch is never
  // appended to again: the next one is begun anew (Abandon).
  bool JournalFailed(bool status = false) { return Abandon(status); }

  // The batch failed (status set) and no data write follows it. Its entries
  // may be on the journal and come back valid, so its slots join the ones a
  // cleared batch's slots guard (kept sorted: a clear may be unsynced). The
  // next batch is begun anew, every entry written and synced before the
  // write it guards; when this one was appended to a batch that guards
  // earlier writes, the data file is synced first (Begin), so that those
  // need no entry any more.
  bool Abandon(bool status = false) {
    g_.restart = true;
    if (fresh_) {
      g_.ranges.insert(g_.ranges.end(), ranges_.begin(), ranges_.end());
      SortAndMerge(g_.ranges);
    } else {
      g_.settleFirst = true;
      g_.ranges.insert(g_.ranges.end(), ranges_.begin(), ranges_.end());
    }
    ranges_.clear();
    return status;
  }

 private:
  bool Begin() {
    if (g_.handle < 0 && !FileOpen(g_.journalName, true, false, g_.handle, true, false)) return FailWith(kCreateMap);
    // The batch that failed guards writes made before it: made durable, they
    // need it no more, and the new batch may take its place at the start.
    if (g_.settleFirst) {
      if (g_.pending && !(SyncGuardedFile(rec_) && ClearJournal(rec_))) return false;
      g_.settleFirst = false;
    }
    begun_ = true;
    if (!g_.pending || g_.restart) {
      fresh_ = true;
      g_.batchId = NewBatchId();
      g_.tail = 0;
      // Zeros until WriteHead: no valid head before every entry is in.
      piece_.assign(kJournalHead, 0);
      newBatch_ = true;
      std::size_t got = 0;
      if (!FileRead(rec_.handle, 0, sizeof now_, now_, got)) return FailWith(kHandleMap);
      named_ = NamedHeaderBytes(now_);
      std::memcpy(after_, now_, sizeof after_);
      if (rec_.cache) {
        const CacheSlot& s = SlotOf(*rec_.cache, 0);
        if (s.block == 0 && s.dirty) std::memcpy(after_, s.bytes, std::min(named_, s.valid));
      }
      g_.restart = false;
    }
    g_.pending = true;
    return true;
  }

  void EncodeHead(std::uint8_t* head) const {
    PutU32(head, kStampedJournalMagic);
    PutU64(head + 4, g_.batchId);
    PutU32(head + 12, Crc32(now_, named_));
    PutU32(head + 16, Crc32(after_, named_));
    PutU32(head + 20, Crc32(head, 20));
  }

  bool WriteHead() {
    std::uint8_t head[kJournalHead];
    EncodeHead(head);
    std::size_t written = 0;
    if (!FileWrite(g_.handle, 0, sizeof head, head, written)) return FailWith(kWriteMap);
    if (written != sizeof head) return IsamFail(kBtCoreWriteError);
    newBatch_ = false;
    return true;
  }

  // The CRC of the last entry added, once its bytes are in.
  void Seal() {
    if (open_ == kNone) return;
    const std::size_t length = GetU32(piece_.data() + open_ + 16);
    PutU32(piece_.data() + open_ + kEntryHead + length, Crc32(piece_.data() + open_, kEntryHead + length));
    if (newBatch_) {
      // An entry over the header's bytes changes what the file holds after the batch.
      const auto pos = static_cast<std::int64_t>(GetU64(piece_.data() + open_ + 8));
      const std::int64_t to = std::min(pos + static_cast<std::int64_t>(length), static_cast<std::int64_t>(named_));
      for (std::int64_t b = std::max<std::int64_t>(pos, 0); b < to; ++b)
        after_[b] = piece_[open_ + kEntryHead + static_cast<std::size_t>(b - pos)];
    }
    open_ = kNone;
  }

  bool WritePiece() {
    std::size_t written = 0;
    if (!FileWrite(g_.handle, g_.tail, piece_.size(), piece_.data(), written)) return FailWith(kWriteMap);
    if (written != piece_.size()) return IsamFail(kBtCoreWriteError);
    g_.tail += static_cast<std::int64_t>(written);
    piece_.clear();
    return true;
  }

  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  FileRec& rec_;
  TornWriteGuard& g_;
  // The data file's header and stamp (as many bytes as it has, named_) as
  // the disk holds them at the batch's start and as its writes leave them.
  std::size_t named_ = 0;
  std::uint8_t now_[kStampedHeaderBytes] = {};
  std::uint8_t after_[kStampedHeaderBytes] = {};
  bool newBatch_ = false;  // its head is still to be written
  std::vector<std::uint8_t> piece_;
  std::vector<std::pair<std::int64_t, std::int64_t>> ranges_;  // of the entries added
  std::size_t open_ = kNone;  // where the entry not yet sealed begins
  bool begun_ = false;
  bool fresh_ = false;  // a new batch, not one appended to
};

// The writes the batch guarded are durable (or never happened): the batch
// must never be replayed over later writes. The clear itself is synced only
// when a later write needs it (SettleClearedBatch).
bool ClearJournal(FileRec& rec) {
  TornWriteGuard* g = rec.guard.get();
  if (!g || !g->pending) return true;
  const std::uint8_t zero[4] = {};
  std::size_t written = 0;
  if (!FileWrite(g->handle, 0, sizeof zero, zero, written)) {
    FailWith(kWriteMap);
    // A batch left valid could be replayed over later writes: nothing
    // written through this record may count as done any more.
    return MarkFailed(rec);
  }
  g->pending = false;
  g->clearUnsynced = true;
  SortAndMerge(g->ranges);
  return true;
}

bool OverlapsBatch(const TornWriteGuard& g, std::int64_t pos, std::int64_t end) {
  auto it = std::upper_bound(g.ranges.begin(), g.ranges.end(), std::make_pair(pos, std::numeric_limits<std::int64_t>::max()));
  if (it != g.ranges.begin() && std::prev(it)->second > pos) return true;
  return it != g.ranges.end() && it->first < end;
}

// Before a write of [pos, end) that has no batch of its own: when it lands in
// a slot of a cleared batch whose clear may not be on the disk yet, the
// clear is synced first.
bool SettleClearedBatch(FileRec& rec, std::int64_t pos, std::int64_t end) {
  TornWriteGuard* g = rec.guard.get();
  if (!g || !g->clearUnsynced || !OverlapsBatch(*g, pos, end)) return true;
  if (!FileFlush(g->handle)) {
    FailWith(kWriteMap);
    return MarkFailed(rec);
  }
  g->clearUnsynced = false;
  return true;
}

// Bytes the file holds on the disk now (-1 when that cannot be told).
std::int64_t OsFileSize(const FileRec& rec) {
  std::int64_t size = -1;
  return Files().Size(rec.handle, size) == 0 ? size : -1;
}

void DropCache(FileRec& rec) {
  if (!rec.cache) return;
  for (CacheSlot& s : rec.cache->slots) {
    s.block = -1;
    s.dirty = false;
  }
  rec.cache->dirtyBlocks.clear();
  rec.cache->written.clear();
  rec.cache->dirtyEnd = 0;
  rec.cache->dirtyBytes = 0;
}

bool HasDirty(const FileRec& rec) { return rec.cache && !rec.cache->dirtyBlocks.empty(); }

// Takes a write into the kept blocks when every block it touches is kept or
// can be; false (nothing changed) when one cannot, and the caller writes the
// file. A block is loaded whole before its first deferred change, so the
// slot holds the block as the file will.
bool DeferredWrite(FileRec& rec, std::int64_t pos, std::size_t count, const std::uint8_t* src) {
  BlockCache& c = *rec.cache;
  const std::int64_t end = pos + static_cast<std::int64_t>(count);
  const std::int64_t first = pos / kCacheBlock;
  const std::int64_t last = (end - 1) / kCacheBlock;
  if (last - first >= static_cast<std::int64_t>(kCacheSlots)) return false;
  for (std::int64_t block = first; block <= last; ++block) {
    CacheSlot& s = SlotOf(c, block);
    if (s.block == block) continue;
    if (s.block != -1) return false;
    if (!SlotBytes(rec, static_cast<std::size_t>(block) % kCacheSlots)) return false;
    std::memset(s.bytes, 0, kCacheBlock);
    std::size_t got = 0;
    if (Files().ReadAt(rec.handle, block * kCacheBlock, s.bytes, kCacheBlock, got) != 0) return false;
    s.block = block;
    s.valid = got;
  }
  for (std::int64_t block = first; block <= last; ++block) {
    CacheSlot& s = SlotOf(c, block);
    const std::int64_t start = block * kCacheBlock;
    const std::size_t from = static_cast<std::size_t>(std::max(pos, start) - start);
    const std::size_t upto = static_cast<std::size_t>(std::min(end, start + kCacheBlock) - start);
    if (!s.dirty) {
      s.dirty = true;
      c.dirtyBlocks.push_back(block);
      s.written = static_cast<std::uint32_t>(c.written.size());
      c.written.emplace_back();
    }
    // Bytes between the file's end and a write past it read as zeros; they
    // count as changed with the write.
    const std::size_t changed = std::min(from, s.valid);
    if (from > s.valid) std::memset(s.bytes + s.valid, 0, from - s.valid);
    std::memcpy(s.bytes + from, src + (std::max(pos, start) - pos), upto - from);
    s.valid = std::max(s.valid, upto);
    NoteWritten(c.written[s.written], changed, upto);
  }
  c.dirtyEnd = std::max(c.dirtyEnd, end);
  c.dirtyBytes += static_cast<std::int64_t>(count);
  return true;
}

// Copies [pos, pos + length) as the file will hold it once the dirty blocks
// are written: from them, and from the file elsewhere.
bool CopyWrittenOut(const FileRec& rec, std::int64_t pos, std::size_t length, std::uint8_t* dest) {
  const BlockCache& c = *rec.cache;
  const std::int64_t end = pos + static_cast<std::int64_t>(length);
  std::memset(dest, 0, length);  // a gap below the held-back end reads as zeros
  for (std::int64_t at = pos; at < end;) {
    const std::int64_t block = at / kCacheBlock;
    const std::int64_t start = block * kCacheBlock;
    const std::int64_t upto = std::min(end, start + kCacheBlock);
    const CacheSlot& s = SlotOf(c, block);
    const auto count = static_cast<std::size_t>(upto - at);
    if (s.block == block && s.dirty) {
      const auto from = static_cast<std::size_t>(at - start);
      if (from < s.valid) std::memcpy(dest, s.bytes + from, std::min(count, s.valid - from));
    } else {
      std::size_t got = 0;
      if (const std::uint32_t e = Files().ReadAt(rec.handle, at, dest, count, got)) {
        Failed(kFnRead, e);
        return FailWith(kHandleMap);
      }
    }
    dest += count;
    at = upto;
  }
  return true;
}

// Whether the sector [at, end) of `block` (which begins at `start`) has a
// change in `w`. The slot meets the sector in a prefix, a suffix or all of
// it: the sector's first and last changed bytes tell whether any lies inside.
bool MeetsChange(const WrittenSectors& w, std::size_t sector, std::int64_t start, std::int64_t at, std::int64_t end) {
  return w.from[sector] < w.upto[sector] && start + w.from[sector] < end && start + w.upto[sector] > at;
}

// Whether the slot's bytes [from, to) hold back a change, and the changes
// held back or written since the file's last sync lie in two sectors or
// more: only then can a power cut keep part of them and lose the rest. A
// slot the write-out does not change is rewritten as the file has it
// already.
bool SlotChangeTears(const BlockCache& c, const TornWriteGuard& g, std::int64_t from, std::int64_t to) {
  int sectors = 0;
  bool held = false;
  std::int64_t looked = -1;  // the block whose unsynced changes `before` holds
  const WrittenSectors* before = nullptr;
  for (std::int64_t at = from; at < to;) {
    const std::int64_t block = at / kCacheBlock;
    const std::int64_t start = block * kCacheBlock;
    const auto sector = static_cast<std::size_t>((at - start) / kTearUnit);
    const std::int64_t end = std::min(to, start + static_cast<std::int64_t>(sector + 1) * kTearUnit);
    if (block != looked) {
      const auto it = g.unsynced.find(block);
      before = it == g.unsynced.end() ? nullptr : &it->second;
      looked = block;
    }
    const CacheSlot& s = SlotOf(c, block);
    const bool now = s.block == block && s.dirty && MeetsChange(c.written[s.written], sector, start, at, end);
    held = held || now;
    if ((now || (before && MeetsChange(*before, sector, start, at, end))) && ++sectors >= 2 && held) return true;
    at = end;
  }
  return false;
}

// The journal batch of a write-out (dirty blocks sorted): for every slot
// that crosses a sector boundary inside a run of adjacent dirty blocks,
// begins below the file's end on the disk and has held-back changes in two
// sectors or more of the run, its bytes within the run. A slot changed
// within one sector lands whole or not at all; a slot wholly past that end
// has no old bytes to be torn against: cut short, it is the file's end and
// not a record. A write-out with no batch of its own settles a cleared
// batch whose slots it writes.
bool JournalWriteOut(FileRec& rec) {
  const TornWriteGuard& g = *rec.guard;
  const BlockCache& c = *rec.cache;
  const std::int64_t onDisk = OsFileSize(rec);
  if (onDisk < 0) return FailWith(kHandleMap);
  const std::int64_t fileEnd = std::max(onDisk, c.dirtyEnd);
  JournalWriter journal(rec);
  std::vector<std::pair<std::int64_t, std::int64_t>> runs;
  bool entries = false;
  std::size_t i = 0;
  while (i < c.dirtyBlocks.size()) {
    std::size_t j = i + 1;
    while (j < c.dirtyBlocks.size() && c.dirtyBlocks[j] == c.dirtyBlocks[j - 1] + 1 &&
           SlotOf(c, c.dirtyBlocks[j - 1]).valid == static_cast<std::size_t>(kCacheBlock))
      ++j;
    const std::int64_t runStart = c.dirtyBlocks[i] * kCacheBlock;
    const std::int64_t runEnd =
        c.dirtyBlocks[j - 1] * kCacheBlock +
        static_cast<std::int64_t>(SlotOf(c, c.dirtyBlocks[j - 1]).valid);
    runs.emplace_back(runStart, runEnd);
    std::int64_t lastSlot = -1;
    // The run's edges count: a slot across one may have changed on the
    // other side since the last sync.
    for (std::int64_t b = runStart; b <= runEnd; b += kTearUnit) {
      const std::int64_t slot = b / g.slotLength;
      const std::int64_t slotStart = slot * g.slotLength;
      if (slotStart == b || slot == lastSlot || slotStart >= onDisk) continue;
      lastSlot = slot;
      const std::int64_t to = std::min(slotStart + g.slotLength, fileEnd);
      if (!SlotChangeTears(c, g, slotStart, to)) continue;
      std::uint8_t* entry = journal.Add(slotStart, static_cast<std::size_t>(to - slotStart));
      if (!entry) return false;
      if (!CopyWrittenOut(rec, slotStart, static_cast<std::size_t>(to - slotStart), entry)) return journal.Abandon();
      entries = true;
    }
    i = j;
  }
  if (entries) return journal.Finish();
  for (const auto& [from, to] : runs)
    if (!SettleClearedBatch(rec, from, to)) return false;
  return true;
}

// Writes every dirty block out, in file order, one call per run of adjacent
// blocks that lie side by side in memory. On failure the blocks not known to
// be written stay dirty. A guarded file's batch stays valid until the file is
// synced (FlushBlockFile).
bool WriteDirtyBlocks(FileRec& rec) {
  if (rec.failed) return FailFailedRecord(rec);
  if (!HasDirty(rec)) return true;
  BlockCache& c = *rec.cache;
  std::sort(c.dirtyBlocks.begin(), c.dirtyBlocks.end());
  if (rec.guard && !JournalWriteOut(rec)) return false;
  std::size_t i = 0;
  while (i < c.dirtyBlocks.size()) {
    CacheSlot& head = SlotOf(c, c.dirtyBlocks[i]);
    std::size_t j = i + 1;
    std::size_t length = head.valid;
    const CacheSlot* tail = &head;
    while (j < c.dirtyBlocks.size() && c.dirtyBlocks[j] == c.dirtyBlocks[j - 1] + 1 &&
           tail->valid == static_cast<std::size_t>(kCacheBlock)) {
      const CacheSlot& next = SlotOf(c, c.dirtyBlocks[j]);
      if (next.bytes != tail->bytes + kCacheBlock) break;
      length += next.valid;
      tail = &next;
      ++j;
    }
    // Before the call: a failed one may have landed in part.
    for (std::size_t k = i; k < j; ++k) NoteUnsynced(rec, c.dirtyBlocks[k], c.written[SlotOf(c, c.dirtyBlocks[k]).written]);
    std::size_t written = 0;
    const bool wrote = FileWrite(rec.handle, c.dirtyBlocks[i] * kCacheBlock, length, head.bytes, written);
    if (!wrote || written != length) {
      c.dirtyBlocks.erase(c.dirtyBlocks.begin(), c.dirtyBlocks.begin() + static_cast<std::ptrdiff_t>(i));
      if (!wrote && !(written > 0 && written < length)) return FailWith(kHandleMap);
      IsamDOSError = static_cast<std::int32_t>(gErr.lastOsError);
      IsamDOSFunc = gErr.lastFunc;
      IsamSetError(kBtCoreWriteError);
      return false;
    }
    for (std::size_t k = i; k < j; ++k) SlotOf(c, c.dirtyBlocks[k]).dirty = false;
    i = j;
  }
  c.dirtyBlocks.clear();
  c.written.clear();
  c.dirtyEnd = 0;
  c.dirtyBytes = 0;
  return true;
}

}  // namespace

void EnableBlockCache(FileRec& rec) {
  if (rec.IsOpen() && rec.exclusive && !rec.cache) rec.cache = std::make_shared<BlockCache>();
}

bool SetDeferredWrites(FileRec& rec, bool on) {
  if (!rec.cache) return true;
  rec.deferWrites = on;
  return on || WriteDirtyBlocks(rec);
}

bool WriteHeldBack(FileRec& rec) { return WriteDirtyBlocks(rec); }

bool CheckNotFailed(const FileRec& rec) { return rec.failed == 0 || FailFailedRecord(rec); }

void EnableTornWriteGuard(FileRec& rec, const std::string& journalName, std::int32_t slotLength) {
  if (!rec.IsOpen() || slotLength <= 0) return;
  rec.guard = std::make_shared<TornWriteGuard>();
  rec.guard->journalName = journalName;
  rec.guard->slotLength = slotLength;
}

std::string TornWriteJournalName(const std::string& dataName, int station) {
  return dataName + ".j" + std::to_string(station);
}

bool RecoverTornWrites(FileRec& rec, const std::string& journalName, TornBatch& found) {
  found = TornBatch::kNone;
  int h = -1;
  if (!FileOpen(journalName, false, false, h, false, false)) {
    if (FileErrors().lastOsError == winerr::kFileNotFound) return true;
    return FailWith(kOpenMap);
  }
  std::vector<std::uint8_t> bytes;
  std::int64_t size = 0;
  bool ok = FileGetSize(h, size);
  if (ok && size >= static_cast<std::int64_t>(kUntiedJournalHead)) {
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t got = 0;
    ok = FileRead(h, 0, bytes.size(), bytes.data(), got);
    bytes.resize(got);
  }
  FileClose(h);
  if (!ok) return FailWith(kHandleMap);
  const std::uint32_t magic = bytes.size() >= kUntiedJournalHead ? GetU32(bytes.data()) : 0;
  const bool headWhole = bytes.size() >= kJournalHead && Crc32(bytes.data(), 20) == GetU32(bytes.data() + 20);
  if ((magic == kUntiedJournalMagic && Crc32(bytes.data(), 12) == GetU32(bytes.data() + 12)) ||
      (magic == kHeaderTiedJournalMagic && headWhole)) {
    found = TornBatch::kForeign;  // an earlier format: nothing proves it the file's
    return true;
  }
  // Cleared, or a head never written whole: the batch's writes never began.
  if (magic != kStampedJournalMagic || !headWhole) return true;
  // The file's header and stamp must be as the batch began or as its
  // writes leave them: a data file of another moment (another stretch
  // between commits, brought back by a restore, or the journal copied) or
  // another table holds neither.
  std::uint8_t named[kStampedHeaderBytes] = {};
  std::size_t got = 0;
  if (!FileRead(rec.handle, 0, sizeof named, named, got)) return FailWith(kHandleMap);
  const std::size_t count = NamedHeaderBytes(named);
  const std::uint32_t crc = Crc32(named, count);
  if (got < count || (crc != GetU32(bytes.data() + 12) && crc != GetU32(bytes.data() + 16))) {
    found = TornBatch::kForeign;
    return true;
  }
  const std::uint64_t id = GetU64(bytes.data() + 4);
  const std::int64_t fileSize = BlockFileSize(rec);
  if (fileSize < 0) return false;
  // The batch's entries run up to the first that is cut short, fails its
  // CRC or belongs to another batch (one that was there before).
  for (std::size_t at = kJournalHead; bytes.size() - at >= kEntryHead + kEntryTail;) {
    const std::uint8_t* e = bytes.data() + at;
    const std::size_t length = GetU32(e + 16);
    if (GetU64(e) != id || length > bytes.size() - at - kEntryHead - kEntryTail ||
        Crc32(e, kEntryHead + length) != GetU32(e + kEntryHead + length))
      break;
    const auto pos = static_cast<std::int64_t>(GetU64(e + 8));
    if (pos >= 0 && pos <= fileSize && static_cast<std::int64_t>(length) <= fileSize - pos) {
      if (!WriteAt(rec, pos, length, e + kEntryHead)) return false;
      found = TornBatch::kReplayed;
    }
    at += kEntryHead + length + kEntryTail;
  }
  return true;
}

std::int64_t DeferredBytes(const FileRec& rec) { return rec.cache ? rec.cache->dirtyBytes : 0; }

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
  if (rec.guard && rec.guard->handle >= 0) {
    TornWriteGuard& g = *rec.guard;
    // A cleared journal guards nothing; one still valid is left for the
    // repair. The clear is made durable first: erased, a power cut could
    // bring the journal back as the disk last held it.
    if (!g.pending && !rec.failed && (!g.clearUnsynced || FileFlush(g.handle))) {
      FileClose(g.handle);
      FileDelete(g.journalName);
    } else {
      FileClose(g.handle);
    }
  }
  rec.guard.reset();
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
  if (rec.guard && rec.guard->pending && !(SyncGuardedFile(rec) && ClearJournal(rec))) return false;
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

void PrefetchAt(const FileRec& rec, std::int64_t pos, std::size_t count) {
  if (!rec.cache || pos < 0 || count == 0) return;
  constexpr std::int64_t kLine = 64;
  const std::int64_t last = pos + static_cast<std::int64_t>(count) - 1;
  for (std::int64_t at = pos & ~(kLine - 1); at <= last; at += kLine) {
    const std::int64_t block = at / kCacheBlock;
    const CacheSlot& s = SlotOf(*rec.cache, block);
    const std::size_t from = static_cast<std::size_t>(at - block * kCacheBlock);
    if (s.block == block && from < s.valid) __builtin_prefetch(s.bytes + from);
  }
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

namespace {

// Whether the slot [slotStart, slotEnd) has changes in two sectors or more
// once the write [pos, end) is added to those written since the last sync.
bool UnsyncedChangeTears(const TornWriteGuard& g, std::int64_t slotStart, std::int64_t slotEnd, std::int64_t pos,
                         std::int64_t end) {
  int sectors = 0;
  for (std::int64_t at = slotStart; at < slotEnd;) {
    const std::int64_t block = at / kCacheBlock;
    const std::int64_t start = block * kCacheBlock;
    const auto sector = static_cast<std::size_t>((at - start) / kTearUnit);
    const std::int64_t upto = std::min(slotEnd, start + static_cast<std::int64_t>(sector + 1) * kTearUnit);
    const auto it = g.unsynced.find(block);
    if (((pos < upto && end > at) || (it != g.unsynced.end() && MeetsChange(it->second, sector, start, at, upto))) &&
        ++sectors == 2)
      return true;
    at = upto;
  }
  return false;
}

// Widens [lo, hi), the bytes a write at once of [pos, end) journals, to the
// slots it changes in part at either end, below the file's end on the disk
// (`diskSize()`, asked for only when a slot needs it: a shared file's writes
// are many and mostly small), that the write and earlier unsynced ones change
// in two sectors or more: the file's bytes of such a slot may be lost to a
// power cut as well as the write's. Past the file's end on the disk the range
// ends at the write's end.
template <typename DiskSize>
bool WidenToTornSlots(const FileRec& rec, std::int64_t pos, std::int64_t end, DiskSize&& diskSize, std::int64_t& lo,
                      std::int64_t& hi) {
  const TornWriteGuard& g = *rec.guard;
  bool widened = false;
  for (const std::int64_t slot : {pos / g.slotLength, (end - 1) / g.slotLength}) {
    const std::int64_t slotStart = slot * g.slotLength, slotEnd = slotStart + g.slotLength;
    if (pos <= slotStart && end >= slotEnd) continue;
    if (!UnsyncedChangeTears(g, slotStart, slotEnd, pos, end)) continue;
    const std::int64_t onDisk = diskSize();
    if (onDisk < 0 || slotStart >= onDisk) continue;
    lo = std::min(lo, slotStart);
    hi = std::max(hi, std::min(slotEnd, std::max(onDisk, end)));
    widened = true;
  }
  return widened;
}

}  // namespace

bool WriteBlock(FileRec& rec, const void* buffer, std::size_t count) {
  std::size_t written = 0;
  if (rec.failed) return FailFailedRecord(rec);
  if (count > 0) rec.unsynced = true;  // a failed write may have landed in part
  if (rec.deferWrites && rec.cache && count > 0 && rec.handle >= 0 &&
      DeferredWrite(rec, rec.pos, count, static_cast<const std::uint8_t*>(buffer))) {
    rec.pos += static_cast<std::int64_t>(count);
    return true;
  }
  // A slot crossing a sector boundary could be cut in two by a kill within
  // this call, or by a power cut before the file is synced: its new bytes go
  // to the journal first.
  // A slot at either end that the write changes in part joins it whole when
  // an earlier unsynced write changed it in another sector.
  const std::int64_t end = rec.pos + static_cast<std::int64_t>(count);
  bool guarded = false;
  std::int64_t lo = rec.pos, hi = end;
  if (rec.guard && count > 0 && rec.handle >= 0 && !SlotsNeverTear(*rec.guard)) {
    std::int64_t onDisk = 0;
    bool asked = false;
    auto diskSize = [&] {
      if (!asked) onDisk = OsFileSize(rec), asked = true;
      return onDisk;
    };
    if (TearsASlot(*rec.guard, rec.pos, count)) guarded = diskSize() < 0 || rec.pos < onDisk;
    if (WidenToTornSlots(rec, rec.pos, end, diskSize, lo, hi)) guarded = true;
  }
  if (guarded) {
    // The slots' bytes as the file will have them after the write.
    std::vector<std::uint8_t> bytes;
    if (lo < rec.pos || hi > end) {
      bytes.resize(static_cast<std::size_t>(hi - lo));
      std::size_t got = 0;
      if (const std::uint32_t e = Files().ReadAt(rec.handle, lo, bytes.data(), bytes.size(), got)) {
        Failed(kFnRead, e);
        return FailWith(kHandleMap);
      }
      std::memcpy(bytes.data() + (rec.pos - lo), buffer, count);
    }
    JournalWriter journal(rec);
    std::uint8_t* entry = journal.Add(lo, static_cast<std::size_t>(hi - lo));
    if (!entry) return false;
    std::memcpy(entry, bytes.empty() ? buffer : bytes.data(), static_cast<std::size_t>(hi - lo));
    if (!journal.Finish()) return false;
  } else if (count > 0 && !SettleClearedBatch(rec, rec.pos, end)) {
    return false;
  }
  NoteUnsynced(rec, rec.pos, end);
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
  if (guarded && written == 0) {
    // Nothing landed: the batch must not be replayed over later writes, nor
    // make a write that failed look done after a power cut.
    // The batch's earlier entries are made needless first.
    IsamStatusKeeper keep;
    if (SyncGuardedFile(rec) && ClearJournal(rec)) SettleClearedBatch(rec, rec.pos, end);
    keep.Restore();
  } else if (guarded) {
    // Part of the slot landed: the batch stays valid and the file failed
    // until it is closed, so that no later sync clears the batch and vouches
    // for a slot half new and half old; the repair makes it whole.
    MarkFailed(rec);
  }
  return false;
}

bool WriteAt(FileRec& rec, std::int64_t pos, std::size_t count, const void* buffer) {
  return BlockSeek(rec, pos) && WriteBlock(rec, buffer, count);
}

namespace {

// The file is synced: its batch guards nothing any more. Shared by stations,
// the clear is synced at once: the next station to write the same slots
// journals them in a journal of its own, and a repair replays the stations'
// journals one after another, so an old batch brought back valid by a power
// cut could be replayed after the newer one.
bool ClearJournalAfterSync(FileRec& rec, bool network) {
  if (!ClearJournal(rec)) return false;
  TornWriteGuard* g = rec.guard.get();
  if (!network || !g || !g->clearUnsynced) return true;
  if (!FileFlush(g->handle)) {
    FailWith(kWriteMap);
    return MarkFailed(rec);
  }
  g->clearUnsynced = false;
  return true;
}

}  // namespace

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
