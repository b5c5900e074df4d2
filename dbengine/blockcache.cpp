#include "dbengine/blockcache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

#include "dbengine/filefailure.h"
#include "dbengine/tornjournal.h"
#include "platform/posixfile.h"

namespace kv::filelayer {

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

// Whether the sector [at, end) of `block` (which begins at `start`) has a
// change in `w`. The slot meets the sector in a prefix, a suffix or all of
// it: the sector's first and last changed bytes tell whether any lies inside.
bool MeetsChange(const WrittenSectors& w, std::size_t sector, std::int64_t start, std::int64_t at, std::int64_t end) {
  return w.from[sector] < w.upto[sector] && start + w.from[sector] < end && start + w.upto[sector] > at;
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
      IsamDOSError = static_cast<std::int32_t>(FileErrors().lastOsError);
      IsamDOSFunc = FileErrors().lastFunc;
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

}  // namespace kv::filelayer

namespace kv {

using namespace filelayer;

void EnableBlockCache(FileRec& rec) {
  if (rec.IsOpen() && rec.exclusive && !rec.cache) rec.cache = std::make_shared<BlockCache>();
}

bool SetDeferredWrites(FileRec& rec, bool on) {
  if (!rec.cache) return true;
  rec.deferWrites = on;
  return on || WriteDirtyBlocks(rec);
}

bool WriteHeldBack(FileRec& rec) { return WriteDirtyBlocks(rec); }

std::int64_t DeferredBytes(const FileRec& rec) { return rec.cache ? rec.cache->dirtyBytes : 0; }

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

}  // namespace kv
