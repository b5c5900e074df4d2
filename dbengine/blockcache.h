// blockcache: copies of a file's blocks kept in memory for a file record
// whose file nobody else writes while it is open (opened unshared, by its
// only writer), and the writes it holds back (deferred writes).
//
// Invariants:
// - Every write and cut through the record updates or drops the kept blocks,
//   so a read served from them gives what the disk holds (or, for a dirty
//   block, what the file will hold once it is written out).
// - Direct-mapped: block b lives in slot b mod kCacheSlots when that slot
//   was free as b was read; otherwise b is read from the file. A slot holds
//   the first `valid` bytes of its block (fewer only at the file's end).
// - A dirty block is never dropped or reloaded until it is written out:
//   before the next flush, truncation, close or uncached read, in block
//   order, one call per run of adjacent blocks, and after the torn-write
//   journal took the slots whose changes could tear (tornjournal.h).
// - The file never has a gap below held-back writes: a write the kept
//   blocks cannot take goes to the file at once, and when it lands past the
//   file's end the dirty blocks are written out first (btfile.cpp). A killed
//   process thus leaves no slot of zeros that no write made, which a repair
//   in the same boot would keep (rebuild.cpp, CommittedSlots).
// - Per dirty block, the first and last byte changed in each 512-byte
//   sector since the last write-out (WrittenSectors): what the journal
//   needs to tell a slot changed within one sector from one changed in two.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "dbengine/btfile.h"

namespace kv {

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
// Asks the CPU to fetch the kept copy of [pos, pos + count) into its caches
// when that block is kept; no read, no error.
void PrefetchAt(const FileRec& rec, std::int64_t pos, std::size_t count);

// ---- For the file layer's own units --------------------------------------------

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

namespace filelayer {

CacheSlot& SlotOf(BlockCache& c, std::int64_t block);
const CacheSlot& SlotOf(const BlockCache& c, std::int64_t block);

enum class CacheRead { kDone, kPastEnd, kUncached };
// Copies [pos, pos + count) out of the cache, loading missing blocks.
// kPastEnd: the file ends at `fileEnd`, before the range does. kUncached:
// the caller reads the file itself (a slot taken, or a failed load).
CacheRead CachedRead(FileRec& rec, std::int64_t pos, std::size_t count, std::uint8_t* dest,
                     std::int64_t& fileEnd);
// Brings the kept blocks in line with a write made to the file (ok: it
// succeeded whole).
void CachedWrite(FileRec& rec, std::int64_t pos, std::size_t count, const std::uint8_t* src, bool ok);
// Forgets every kept block, dirty ones included (a cut).
void DropCache(FileRec& rec);
bool HasDirty(const FileRec& rec);
// Takes a write into the kept blocks; false (nothing changed) when one of
// its blocks cannot be kept, and the caller writes the file.
bool DeferredWrite(FileRec& rec, std::int64_t pos, std::size_t count, const std::uint8_t* src);
// [pos, pos + length) as the file will hold it once the dirty blocks are
// written; false with the status set on a failed read.
bool CopyWrittenOut(const FileRec& rec, std::int64_t pos, std::size_t length, std::uint8_t* dest);
// Adds [from, upto) of its block to `w`.
void NoteWritten(WrittenSectors& w, std::size_t from, std::size_t upto);
// Whether the sector [at, end) of the block beginning at `start` has a change in `w`.
bool MeetsChange(const WrittenSectors& w, std::size_t sector, std::int64_t start, std::int64_t at, std::int64_t end);
// Writes every dirty block out (after the journal took what it must); on
// failure the blocks not known to be written stay dirty.
bool WriteDirtyBlocks(FileRec& rec);

}  // namespace filelayer
}  // namespace kv
