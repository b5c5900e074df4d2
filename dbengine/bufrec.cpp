/*
 * Buffers record I/O in memory for bulk passes over a file: one process-wide read buffer slides
 * forward over a file in record-sized steps, and one add buffer collects new records for a single
 * fileblock and writes them in one go. SetupBufferedIO creates both and FreeBufferedIO flushes the
 * add buffer and drops them, while ShrinkBuffers gives memory back one step at a time.
 * Variable-length records are chains of fixed sections, each ending with a byte-count word and an
 * int32 link. They are read through the read buffer and added through the add buffer, so
 * consecutive sections get consecutive numbers.
 */
#include "dbengine/bufrec.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <unordered_set>
#include <vector>

#include "dbengine/btbase.h"
#include "dbengine/isam.h"

namespace kv {

namespace {

struct Block {
  std::unique_ptr<std::uint8_t[]> bytes;
  int recLen = 0;
  std::uint16_t capacity = 0;

  // Largest block of at most kIoBufferBytes that memory allows, down to two records.
  bool Allocate(int len, int startCapacity) {
    recLen = len;
    for (int cap = startCapacity; cap >= 2; --cap) {
      bytes.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(cap) * static_cast<std::size_t>(len)]);
      if (bytes) {
        capacity = static_cast<std::uint16_t>(cap);
        return true;
      }
    }
    capacity = 0;
    return false;
  }
  // Lowers the capacity by about a kilobyte; false when the block is given up.
  bool Shrink() {
    // Lowers the capacity by the records that cover 1024 bytes, rounded up; for a record length of
    // 100 this is 1023 / 100 + 1 = 11 records.
    const int cap = capacity - (1023 / recLen + 1);
    // The old block is released before the smaller one is allocated, so its memory is available
    // again.
    bytes.reset();
    if (cap < 2 || static_cast<std::int64_t>(cap) * recLen < 1024) return false;
    bytes.reset(new (std::nothrow) std::uint8_t[static_cast<std::size_t>(cap) * static_cast<std::size_t>(recLen)]);
    if (!bytes) return false;
    capacity = static_cast<std::uint16_t>(cap);
    return true;
  }
  std::uint8_t* Slot(int i) { return bytes.get() + static_cast<std::size_t>(i) * static_cast<std::size_t>(recLen); }
};

struct ReadBuffer {
  Block block;
  int handle = -1;          // the file it serves; -1 until the first read
  std::int32_t first = 1;   // record number of slot 0
  std::uint16_t loaded = 0;
};

struct AddBuffer {
  Block block;
  FileBlock* target = nullptr;
  std::int32_t next = 1;  // number slot 0 becomes
  std::uint16_t held = 0;
};

// A single read buffer and a single add buffer exist at a time, shared by all callers.
std::unique_ptr<ReadBuffer> gRead;
std::unique_ptr<AddBuffer> gAdd;
std::unique_ptr<std::uint8_t[]> gVar;
std::size_t gVarSize = 0;

bool ReadDirect(FileRec& file, std::int64_t pos, std::size_t len, void* dest) {
  return ReadAt(file, pos, len, dest);
}

}  // namespace

// Zero means unbuffered: a length out of range, or one where kIoBufferBytes holds fewer than two
// records.
std::uint16_t BufferCapacityFor(int recordLength) {
  if (recordLength < 1 || recordLength > kMaxBufferedRecordLength) return 0;
  const std::size_t cap = kIoBufferBytes / static_cast<std::size_t>(recordLength);
  return cap < 2 ? 0 : static_cast<std::uint16_t>(cap);
}

std::uint16_t SetupBufferedIO(int readRecordLength, FileBlock* target) {
  // Any earlier buffers go first, and pending adds are written out.
  FreeBufferedIO();
  if (const std::uint16_t cap = BufferCapacityFor(readRecordLength)) {
    auto rb = std::make_unique<ReadBuffer>();
    if (rb->block.Allocate(readRecordLength, cap)) gRead = std::move(rb);
  }
  if (target) {
    // The status is saved and restored, so probing the target does not change what the caller
    // sees.
    const bool ok = IsamOK;
    const std::int32_t err = IsamError;
    const std::int32_t len = BTRecordLength(target);
    const std::int32_t recs = BTFileLenInRecs(target);
    // Adds are buffered only when BTFileLenInRecs gives 1, the number next starts at, so buffered
    // numbering begins where the file does.
    if (const std::uint16_t cap = IsamOK && recs == 1 ? BufferCapacityFor(len) : 0) {
      auto ab = std::make_unique<AddBuffer>();
      ab->target = target;
      if (ab->block.Allocate(len, cap)) gAdd = std::move(ab);
    }
    IsamOK = ok;
    IsamError = err;
  }
  return gRead ? gRead->block.capacity : 0;
}

bool BufferedRead(FileRec& file, std::int64_t pos, std::size_t len, void* dest) {
  if (!gRead) return ReadDirect(file, pos, len, dest);
  ReadBuffer& rb = *gRead;
  // The buffer binds to the first file it reads, and other files are read directly.
  if (rb.handle == -1) rb.handle = file.handle;
  if (rb.handle != file.handle) return ReadDirect(file, pos, len, dest);
  const std::int64_t l = rb.block.recLen;
  const std::int64_t end = pos + static_cast<std::int64_t>(len);
  auto inside = [&] { return pos >= rb.first * l && end <= (rb.first + static_cast<std::int64_t>(rb.loaded)) * l; };
  auto copy = [&] {
    std::memcpy(dest, rb.block.bytes.get() + (pos - rb.first * l), len);
    return true;
  };
  // The window only moves forward, so an earlier position is read directly.
  if (pos < rb.first * l) return ReadDirect(file, pos, len, dest);
  if (inside()) return copy();
  const std::int64_t loadedEnd = (rb.first + static_cast<std::int64_t>(rb.loaded)) * l;
  // A read starting within one capacity past the loaded end moves the window there; with length
  // 100, first 1 and 600 loaded, a read at byte 60100 reloads from record 601.
  if (pos >= loadedEnd && pos < loadedEnd + static_cast<std::int64_t>(rb.block.capacity) * l) {
    rb.first += rb.loaded;
    rb.loaded = 0;
    std::size_t got = 0;
    if (!BlockSeek(file, rb.first * l) ||
        !ReadBlock(file, rb.block.bytes.get(), static_cast<std::size_t>(rb.block.capacity) * static_cast<std::size_t>(l), got))
      return false;
    // A short read near the file's end loads only whole records.
    rb.loaded = static_cast<std::uint16_t>(got / static_cast<std::size_t>(l));
    if (inside()) return copy();
  }
  // A read that is far ahead, or that spans past the loaded records, is read directly and leaves
  // the window as it is.
  return ReadDirect(file, pos, len, dest);
}

void RewindReadBuffer() {
  if (!gRead || gRead->first == 1) return;
  gRead->first = 1;
  gRead->loaded = 0;
}

void MarkBufferedDeleted(std::int32_t recNr) {
  if (!gRead || recNr < gRead->first || recNr >= gRead->first + gRead->loaded) return;
  // A nonzero first byte makes the buffered copy's delete mark nonzero, so later buffered reads
  // skip the record.
  gRead->block.Slot(recNr - gRead->first)[0] = 1;
}

bool WriteOutAddBuffer() {
  if (!gAdd || gAdd->held == 0) return true;
  AddBuffer& ab = *gAdd;
  // The highest-record pointer marks the fileblock modified: the in-use byte
  // is on the disk before the records are.
  std::int32_t* highest = BTHighestRecPtr(ab.target);
  if (!highest) return false;
  // The file's highest record must still be just below the buffer's first number, or the numbers
  // already handed out would be wrong.
  if (*highest != ab.next - 1) return IsamFail(kBtCoreWriteError);  // someone else appended
  const std::int64_t l = ab.block.recLen;
  // All held records go out in one write at their final positions.
  if (!WriteAt(ab.target->dataFile, ab.next * l, static_cast<std::size_t>(ab.held) * static_cast<std::size_t>(l),
               ab.block.bytes.get()))
    return false;
  *highest += ab.held;
  ab.next += ab.held;
  ab.held = 0;
  return true;
}

bool BufferedAdd(FileBlock* fb, const std::uint8_t* record, std::int32_t* recNr) {
  if (gAdd && gAdd->target == fb) {
    AddBuffer& ab = *gAdd;
    // A full buffer is written out before the new record takes slot 0.
    if (ab.held == ab.block.capacity && !WriteOutAddBuffer()) return false;
    std::memcpy(ab.block.Slot(ab.held), record, static_cast<std::size_t>(ab.block.recLen));
    // The record number is reserved now; with next 1 and held 3 the record gets 4.
    if (recNr) *recNr = ab.next + ab.held;
    ++ab.held;
    IsamResetStatus();
    return true;
  }
  const std::int32_t len = BTRecordLength(fb);
  if (len <= 0) return false;
  // BTAddRec is handed a private copy of the record's length.
  std::vector<std::uint8_t> copy(record, record + len);
  std::int32_t nr = 0;
  BTAddRec(fb, nr, copy.data());
  if (!IsamOK) return false;
  if (recNr) *recNr = nr;
  return true;
}

std::int32_t BufferedLenInRecs(FileBlock* fb) {
  if (gAdd && gAdd->target == fb) return gAdd->next + gAdd->held;
  return BTFileLenInRecs(fb);
}

std::int32_t BufferedRecordLength(FileBlock* fb) {
  if (gAdd && gAdd->target == fb) return gAdd->block.recLen;
  return BTRecordLength(fb);
}

bool FreeBufferedIO() {
  gRead.reset();
  if (!gAdd) return true;
  // The add buffer is released even when its write fails; the result reports that write.
  const bool ok = WriteOutAddBuffer();
  gAdd.reset();
  return ok;
}

// Shrinks only one buffer per call, the read buffer first; false means nothing was shrunk or
// pending adds could not be written.
bool ShrinkBuffers() {
  if (gRead) {
    gRead->loaded = 0;
    if (!gRead->block.Shrink()) gRead.reset();
    return true;
  }
  if (gAdd) {
    // A buffer that cannot write its records out keeps them: nothing is freed.
    if (!WriteOutAddBuffer()) return false;
    if (!gAdd->block.Shrink()) gAdd.reset();
    return true;
  }
  return false;
}

std::uint16_t ReadBufferCapacity() { return gRead ? gRead->block.capacity : 0; }
std::uint16_t AddBufferCapacity() { return gAdd ? gAdd->block.capacity : 0; }
std::uint16_t AddBufferHeld() { return gAdd ? gAdd->held : 0; }

// ---- Variable-length records ------------------------------------------------------------

bool EnsureVarRecBuffer(std::size_t size) {
  if (gVar && gVarSize >= size) return true;
  gVar.reset(new (std::nothrow) std::uint8_t[size]);
  gVarSize = gVar ? size : 0;
  return gVar != nullptr;
}

void FreeVarRecBuffer() {
  gVar.reset();
  gVarSize = 0;
}

// For a section length of 100 this is 65425 / 94 + 2 = 698 sections.
int MaxVarSections(int sectionLength) {
  if (sectionLength <= 7) return 0;
  return (65525 - sectionLength) / (sectionLength - 6) + 2;
}

VarRead ReadVarRec(FileRec& file, int sectionLength, std::int32_t highest, std::int32_t& recNr,
                   bool& fits, std::uint8_t* dest, std::size_t maxLen, std::size_t& len) {
  const int l = sectionLength;
  fits = true;
  len = 0;
  // A section needs room for data besides the 6-byte tail, so lengths of 7 or less are refused.
  if (l <= 7 || !EnsureVarRecBuffer(static_cast<std::size_t>(l))) {
    IsamSetError(kBtCoreReorgNoMemory);
    return VarRead::kError;
  }
  std::uint8_t* sec = gVar.get();
  // The next first section: a slot whose delete mark is 0.
  std::int32_t nr = recNr;
  // Continuation sections carry 1 in byte 0, so scanning for a zero leading int32 skips them.
  for (;;) {
    ++nr;
    if (!BufferedRead(file, static_cast<std::int64_t>(nr) * l, static_cast<std::size_t>(l), sec)) {
      // A read error while scanning for the next record is taken as the end of the file, and the
      // status is cleared.
      if (IsamError == kBtCoreReadError) {
        IsamResetStatus();
        return VarRead::kEnd;
      }
      return VarRead::kError;
    }
    // recNr is updated to this first section, so the next call resumes after it.
    if (GetInt32(sec) == 0) break;
  }
  recNr = nr;
  const int maxSections = MaxVarSections(l);
  std::unordered_set<std::int32_t> visited;
  std::int32_t at = nr;
  bool firstSection = true;
  for (int count = 0;; ++count) {
    // The visited set and the section limit stop looping or endless chains.
    if (count >= maxSections || !visited.insert(at).second) break;
    if (!firstSection &&
        !BufferedRead(file, static_cast<std::int64_t>(at) * l, static_cast<std::size_t>(l), sec))
      return VarRead::kError;
    // The first section uses bytes 0..l-7 for data, and later sections lose byte 0 to their mark.
    const std::size_t room = static_cast<std::size_t>(firstSection ? l - 6 : l - 7);
    const std::size_t bytes = GetWord(sec + l - 6);
    if (bytes > room || (!firstSection && sec[0] != 1)) break;
    const std::uint8_t* data = sec + (firstSection ? 0 : 1);
    // A record longer than maxLen fills dest up to maxLen and sets fits false, while len keeps
    // counting its full length.
    if (len + bytes <= maxLen && fits) {
      std::memcpy(dest + len, data, bytes);
    } else {
      if (fits && len < maxLen) std::memcpy(dest + len, data, maxLen - len);
      fits = false;
    }
    len += bytes;
    const std::int32_t next = GetInt32(sec + l - 4);
    if (next == 0) {
      // A chain whose sections hold no bytes at all is reported as an error.
      if (len == 0) break;
      return VarRead::kRecord;
    }
    // A link outside 1..highest ends the read as an error.
    if (next < 1 || next > highest) break;
    at = next;
    firstSection = false;
  }
  IsamSetError(kBtCoreTooManySections);
  return VarRead::kError;
}

bool AddVarRec(FileBlock* fb, const std::uint8_t* record, std::size_t len) {
  const std::int32_t l = BufferedRecordLength(fb);
  if (l <= 7) return IsamOK ? IsamFail(kBtCoreSectionTooLong) : false;
  const std::size_t firstRoom = static_cast<std::size_t>(l - 6);
  const std::size_t room = static_cast<std::size_t>(l - 7);
  // With a section length of 100, 250 bytes take 94 + 93 + 63 bytes, so 1 + (156 + 92) / 93 = 3
  // sections.
  const std::size_t sections = len <= firstRoom ? 1 : 1 + (len - firstRoom + room - 1) / room;
  if (sections > static_cast<std::size_t>(MaxVarSections(l))) return IsamFail(kBtCoreTooManySections);
  std::vector<std::uint8_t> sec(static_cast<std::size_t>(l));
  std::size_t done = 0;
  for (std::size_t i = 0; i < sections; ++i) {
    std::fill(sec.begin(), sec.end(), 0);
    const bool first = i == 0;
    const std::size_t take = std::min(len - done, first ? firstRoom : room);
    // The 1 in byte 0 marks a continuation, which ReadVarRec both requires and skips when
    // scanning.
    if (!first) sec[0] = 1;
    if (take) std::memcpy(sec.data() + (first ? 0 : 1), record + done, take);
    done += take;
    PutWord(sec.data() + l - 6, static_cast<std::uint16_t>(take));
    const std::int32_t expected = BufferedLenInRecs(fb);
    if (expected <= 0) return false;
    // Links assume the next add gets the following number, which the check after BufferedAdd
    // confirms.
    PutInt32(sec.data() + l - 4, i + 1 < sections ? expected + 1 : 0);
    std::int32_t nr = 0;
    if (!BufferedAdd(fb, sec.data(), &nr)) return false;
    // Sections must land in order, or the links just written are wrong.
    if (nr != expected) return IsamFail(kBtCoreTooManySections);
  }
  return true;
}

void DeleteChainedRecord(FileBlock* fb, std::int32_t first) {
  if (!IsamEnter(fb, kIsamWrites | kIsamNeedsLock)) return;
  FileBlock& b = *fb;
  const std::int64_t l = b.desc[0].sectionLength;
  std::unordered_set<std::int32_t> visited;
  std::int32_t nr = first;
  while (nr != 0) {
    if (nr < 1 || nr > b.desc[0].highest || !visited.insert(nr).second) {
      IsamFail(kBtCoreTooManySections);
      break;
    }
    std::uint8_t raw[4];
    // The link is read before the section goes to FreeSection, so the walk does not depend on what
    // freeing leaves in the slot.
    if (!ReadAt(b.dataFile, nr * l + l - 4, 4, raw)) break;
    // Any failure stops the walk, and the sections already freed stay freed.
    if (!MarkModified(b) || !FreeSection(b, 0, nr)) break;
    nr = GetInt32(raw);
  }
  IsamLeave(fb);
}

}  // namespace kv
