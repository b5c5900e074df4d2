#include "dbengine/tornjournal.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dbengine/blockcache.h"
#include "dbengine/filefailure.h"
#include "foundation/bin2txt.h"
#include "platform/posixfile.h"

namespace kv {

using namespace filelayer;

namespace {

// The unit a write can tear at (kTearUnit): a disk sector. A kill stops a
// call only at a 4 KiB page, but a device that loses power writes back and
// keeps whole sectors only, in any order; a slot whose change reaches into
// two sectors could come out half new, half old. Only such changes are
// journalled (TearsASlot for a write made at once, SlotChangeTears for the
// changes a write-out carries), so records that change whole are guarded
// and the small writes of deletes and free links are not.
//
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
// What names the file: the header and the stamp's period, not its boot, which
// a failed sync of the data file withdraws while the batch of the writes that
// sync was for must stay replayable.
constexpr std::size_t kNamingBytes = 25;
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

void PutU32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint32_t GetU32(const std::uint8_t* p) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// How many of a data file's first bytes name it in a batch's head: the
// header, and the stamp's period where the record length (header bytes
// 12..15) leaves room for the stamp.
std::size_t NamedHeaderBytes(const std::uint8_t* header) {
  return GetU32(header + 12) >= kStampedHeaderBytes ? kNamingBytes : kDataHeaderBytes;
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
  // The header and stamp that a batch names count as its slots: new counts
  // or a new period beside a batch that a power cut brought back valid would
  // make the table's own spent batch look like another table's.
  const bool namedState = pos < static_cast<std::int64_t>(kStampedHeaderBytes);
  if (!g || !g->clearUnsynced || !(namedState || OverlapsBatch(*g, pos, end))) return true;
  if (!FileFlush(g->handle)) {
    FailWith(kWriteMap);
    return MarkFailed(rec);
  }
  g->clearUnsynced = false;
  return true;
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

namespace filelayer {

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

bool JournalWriteAtOnce(FileRec& rec, std::int64_t pos, std::size_t count, const void* buffer, bool& guarded) {
  // A slot crossing a sector boundary could be cut in two by a kill within
  // this call, or by a power cut before the file is synced: its new bytes go
  // to the journal first.
  // A slot at either end that the write changes in part joins it whole when
  // an earlier unsynced write changed it in another sector.
  const std::int64_t end = pos + static_cast<std::int64_t>(count);
  guarded = false;
  std::int64_t lo = pos, hi = end;
  if (rec.guard && count > 0 && rec.handle >= 0 && !SlotsNeverTear(*rec.guard)) {
    std::int64_t onDisk = 0;
    bool asked = false;
    auto diskSize = [&] {
      if (!asked) onDisk = OsFileSize(rec), asked = true;
      return onDisk;
    };
    if (TearsASlot(*rec.guard, pos, count)) guarded = diskSize() < 0 || pos < onDisk;
    if (WidenToTornSlots(rec, pos, end, diskSize, lo, hi)) guarded = true;
  }
  if (guarded) {
    // The slots' bytes as the file will have them after the write.
    std::vector<std::uint8_t> bytes;
    if (lo < pos || hi > end) {
      bytes.resize(static_cast<std::size_t>(hi - lo));
      std::size_t got = 0;
      if (const std::uint32_t e = Files().ReadAt(rec.handle, lo, bytes.data(), bytes.size(), got)) {
        Failed(kFnRead, e);
        return FailWith(kHandleMap);
      }
      std::memcpy(bytes.data() + (pos - lo), buffer, count);
    }
    JournalWriter journal(rec);
    std::uint8_t* entry = journal.Add(lo, static_cast<std::size_t>(hi - lo));
    if (!entry) return false;
    std::memcpy(entry, bytes.empty() ? buffer : bytes.data(), static_cast<std::size_t>(hi - lo));
    if (!journal.Finish()) return false;
  } else if (count > 0 && !SettleClearedBatch(rec, pos, end)) {
    return false;
  }
  NoteUnsynced(rec, pos, end);
  return true;
}

void AfterFailedWriteAtOnce(FileRec& rec, bool guarded, std::size_t written, std::int64_t pos, std::int64_t end) {
  if (guarded && written == 0) {
    // Nothing landed: the batch must not be replayed over later writes, nor
    // make a write that failed look done after a power cut.
    // The batch's earlier entries are made needless first.
    IsamStatusKeeper keep;
    if (SyncGuardedFile(rec) && ClearJournal(rec)) SettleClearedBatch(rec, pos, end);
    keep.Restore();
  } else if (guarded) {
    // Part of the slot landed: the batch stays valid and the file failed
    // until it is closed, so that no later sync clears the batch and vouches
    // for a slot half new and half old; the repair makes it whole.
    MarkFailed(rec);
  }
}

bool SettleBatchBeforeCut(FileRec& rec) {
  return !rec.guard || !rec.guard->pending || (SyncGuardedFile(rec) && ClearJournal(rec));
}

void CloseTornWriteJournal(FileRec& rec) {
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
}

}  // namespace filelayer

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
    found = TornBatch::kUnreadable;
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
  if (!ok) {
    found = TornBatch::kUnreadable;
    return FailWith(kHandleMap);
  }
  const std::uint32_t magic = bytes.size() >= kUntiedJournalHead ? GetU32(bytes.data()) : 0;
  const bool headWhole = bytes.size() >= kJournalHead && Crc32(bytes.data(), 20) == GetU32(bytes.data() + 20);
  if ((magic == kUntiedJournalMagic && Crc32(bytes.data(), 12) == GetU32(bytes.data() + 12)) ||
      (magic == kHeaderTiedJournalMagic && headWhole)) {
    found = TornBatch::kForeign;  // an earlier format: nothing proves it the file's
    return true;
  }
  // A head lies within the journal's first sector, which a power cut keeps
  // or loses whole, and a kill never cuts inside: a head of this format that
  // fails its CRC was damaged on the medium.
  if (magic == kStampedJournalMagic && bytes.size() >= kJournalHead && !headWhole) {
    found = TornBatch::kDamaged;
    return true;
  }
  // Cleared, or a head never written: the batch's writes never began.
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
  // The batch's entries run up to the first that is cut short, belongs to
  // another batch (one that was there before) or fails its CRC.
  struct Entry {
    std::int64_t pos;
    std::size_t length;
    const std::uint8_t* bytes;
    bool whole;
  };
  std::vector<Entry> entries;
  for (std::size_t at = kJournalHead; bytes.size() - at >= kEntryHead + kEntryTail;) {
    const std::uint8_t* e = bytes.data() + at;
    const std::size_t length = GetU32(e + 16);
    if (GetU64(e) != id || length > bytes.size() - at - kEntryHead - kEntryTail) break;
    const bool whole = Crc32(e, kEntryHead + length) == GetU32(e + kEntryHead + length);
    entries.push_back({static_cast<std::int64_t>(GetU64(e + 8)), length, e + kEntryHead, whole});
    at += kEntryHead + length + kEntryTail;
  }
  const auto inFile = [&](const Entry& e) {
    return e.pos >= 0 && e.pos <= fileSize && static_cast<std::int64_t>(e.length) <= fileSize - e.pos;
  };
  // An entry that fails its CRC ends a batch that a power cut caught before
  // its sync, whose writes never began (its later entries, from the same
  // unsynced write, may have come through). When the write of a later whole
  // entry is in the file, the batch was whole on the disk and the medium
  // damaged it: the slot that entry guarded may be torn. Every whole entry
  // is replayed then, and the journal is set aside (kDamaged).
  std::size_t firstBroken = entries.size();
  for (std::size_t i = 0; i < entries.size() && firstBroken == entries.size(); ++i)
    if (!entries[i].whole) firstBroken = i;
  bool damaged = false;
  std::vector<std::uint8_t> there;
  for (std::size_t i = firstBroken + 1; i < entries.size() && !damaged; ++i) {
    const Entry& e = entries[i];
    if (!e.whole || !inFile(e)) continue;
    there.resize(e.length);
    std::size_t read = 0;
    if (!FileRead(rec.handle, e.pos, e.length, there.data(), read)) return FailWith(kHandleMap);
    damaged = read == e.length && std::memcmp(there.data(), e.bytes, e.length) == 0;
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    if (!e.whole || (i > firstBroken && !damaged) || !inFile(e)) continue;
    if (!WriteAt(rec, e.pos, e.length, e.bytes)) return false;
    found = TornBatch::kReplayed;
  }
  if (damaged) found = TornBatch::kDamaged;
  return true;
}

}  // namespace kv
