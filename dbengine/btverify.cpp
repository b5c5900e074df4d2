/*
 * Checks an open fileblock against itself without writing anything: one pass over the data file
 * collects delete marks and the key every index should hold for each record in use, then each
 * index tree is walked in key order. Items the walk meets are matched against those expected keys,
 * so each index gets a missing list, an extra list and the first fault of its shape. Faults go
 * into FileBlockCheck text and lists, while the Isam status only tells whether the check could
 * run. The whole check runs between IsamEnter with a read lock and IsamLeave.
 */
#include "dbengine/btverify.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <functional>

#include "dbengine/btbase.h"
#include "dbengine/btree.h"
#include "dbengine/btreekeys.h"
#include "dbengine/isam.h"
#include "dbengine/pagepool.h"
#include "dbengine/reccipher.h"

namespace kv {

namespace {

// Records are read in runs of about this many bytes.
constexpr std::size_t kReadRun = 64 * 1024;

std::string Num(std::int64_t v) { return std::to_string(v); }

// Orders items by key, then by record number, so equal keys sort by record.
bool ItemLess(const IndexItem& a, const IndexItem& b) {
  const int c = CompareKeys(a.first, b.first);
  return c != 0 ? c < 0 : a.second < b.second;
}

// Keeps only the first fault; later calls with a fault already set change nothing.
void Note(std::string& fault, std::string text) {
  if (fault.empty()) fault = std::move(text);
}

// The key each record in use should have in one index, by record number:
// one buffer for all of them, so that a check of a few thousand records
// allocates a few times, not once per key.
class KeysByRecord {
 public:
  // Slots 0..highest, each starting with end kNone, so Has is false until Set.
  explicit KeysByRecord(std::int32_t highest)
      : start_(static_cast<std::size_t>(highest) + 1, 0), end_(start_.size(), kNone) {}
  // Appends the key to the shared buffer; offsets are 32-bit, so the total key bytes must stay
  // below kNone. Calling it twice for one record leaves the earlier bytes unused.
  void Set(std::int32_t r, std::string_view key) {
    start_[static_cast<std::size_t>(r)] = static_cast<std::uint32_t>(bytes_.size());
    bytes_.append(key);
    end_[static_cast<std::size_t>(r)] = static_cast<std::uint32_t>(bytes_.size());
  }
  // False for a record that should have no item (deleted, or an empty key
  // while empty keys are not indexed).
  bool Has(std::int32_t r) const {
    return r >= 1 && static_cast<std::size_t>(r) < end_.size() && end_[static_cast<std::size_t>(r)] != kNone;
  }
  // Valid only where Has(r) is true; otherwise start and end are not a pair Set wrote.
  std::string_view Key(std::int32_t r) const {
    const std::size_t i = static_cast<std::size_t>(r);
    return std::string_view(bytes_).substr(start_[i], end_[i] - start_[i]);
  }

 private:
  // End marker for a record with no expected item.
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;
  std::string bytes_;
  std::vector<std::uint32_t> start_, end_;
};

// Reads every record once: the delete marks for the free chain, and the
// items every index should hold.
bool ScanRecords(FileBlock& fb, std::string_view key, bool enciphered, const ReorgKeyBuilder& keyBuilder,
                 std::vector<KeysByRecord>& expected, std::vector<std::int32_t>& chainInUse,
                 FileBlockCheck& out) {
  // desc[0] describes the data file: its section length, highest record and free chain.
  const KeyDescriptor& d = fb.desc[0];
  const std::size_t len = static_cast<std::size_t>(d.sectionLength);
  const std::int32_t highest = d.highest;
  std::vector<std::int32_t> marks(static_cast<std::size_t>(highest) + 1, 0);
  // Records per read, at least one; with a section length of 100 this is 65536 / 100 = 655 records
  // per ReadAt.
  const std::int32_t perRun = static_cast<std::int32_t>(std::max<std::size_t>(1, kReadRun / len));
  std::vector<std::uint8_t> run, plain(len);
  std::string k;
  std::int32_t inUse = 0;
  for (std::int32_t first = 1; first <= highest; first += perRun) {
    const std::int32_t n = std::min(perRun, highest - first + 1);
    run.resize(static_cast<std::size_t>(n) * len);
    // Record r starts at r times the section length.
    if (!ReadAt(fb.dataFile, static_cast<std::int64_t>(first) * d.sectionLength, run.size(), run.data()))
      return false;
    for (std::int32_t i = 0; i < n; ++i) {
      const std::uint8_t* rec = run.data() + static_cast<std::size_t>(i) * len;
      const std::int32_t r = first + i;
      // The leading int32 is the delete mark: 0 for a record in use, otherwise the next free-chain
      // link.
      const std::int32_t mark = GetInt32(rec);
      marks[static_cast<std::size_t>(r)] = mark;
      if (mark != 0) {
        // A link is either -1, the chain's end, or a record number from 1 to highest.
        if (mark < -1 || mark > highest)
          Note(out.dataFault, "record " + Num(r) + ": delete mark " + Num(mark) + " is no free-chain link");
        continue;
      }
      ++inUse;
      // The record is deciphered in a copy of its own length, so the run buffer stays as read.
      std::memcpy(plain.data(), rec, len);
      try {
        if (enciphered) ScrambleRecordInPlace(plain.data(), len, key, false);
      } catch (const std::exception&) {
        return IsamFail(kBtCoreReindexAborted);
      }
      for (int idx = 1; idx <= fb.indexCount; ++idx) {
        k.clear();
        // The status is cleared before each call, so IsamOK false can only come from this builder
        // call.
        IsamOK = true;
        IsamError = 0;
        keyBuilder(plain.data(), idx, k);
        if (!IsamOK) return IsamFail(kBtCoreReindexAborted);
        // An empty key is expected only while AddNullKeys is on, matching the reindex.
        if (AddNullKeys || !k.empty()) expected[static_cast<std::size_t>(idx - 1)].Set(r, k);
      }
    }
  }
  out.recordsInUse = inUse;
  if (inUse != highest - d.freeCount)
    Note(out.dataFault, Num(inUse) + " records in use, the header counts " + Num(highest - d.freeCount));
  // The free chain: deleted records only, each once, as many as counted.
  std::vector<bool> seen(static_cast<std::size_t>(highest) + 1, false);
  std::int32_t steps = 0;
  // Follows the marks read above, so the chain needs no second read of the file.
  for (std::int32_t link = d.firstFree; link != -1; link = marks[static_cast<std::size_t>(link)]) {
    if (link < 1 || link > highest) {
      Note(out.dataFault, "free chain link " + Num(link) + " outside the file");
      break;
    }
    if (marks[static_cast<std::size_t>(link)] == 0) {
      Note(out.dataFault, "free chain reaches record " + Num(link) + ", which is in use");
      // Kept for the caller, which reports it as a lost delete mark if no index names the record.
      chainInUse.push_back(link);
      break;
    }
    if (seen[static_cast<std::size_t>(link)]) {
      Note(out.dataFault, "free chain loops at record " + Num(link));
      break;
    }
    seen[static_cast<std::size_t>(link)] = true;
    ++steps;
  }
  if (out.dataFault.empty() && steps != d.freeCount)
    Note(out.dataFault, "free chain of " + Num(steps) + " records, the header counts " + Num(d.freeCount));
  return true;
}

// Walks one index page by page and hands every item, in key order, to the
// item check; notes what is wrong with the tree itself.
class TreeWalk {
 public:
  using Visit = std::function<void(std::string_view key, std::int32_t ref)>;
  // reached_ has one flag per page 1..highest; a negative highest still gives one slot.
  TreeWalk(FileBlock& fb, int index, PagePool& pool, IndexCheck& out)
      : fb_(fb), d_(fb.desc[static_cast<std::size_t>(index)]), index_(index), pool_(pool),
        store_(FileBlockPageStore(fb)), out_(out),
        reached_(static_cast<std::size_t>(std::max(d_.highest, 0)) + 1, false) {}

  // False only when a page could not be read at all.
  bool Run(const Visit& visit) {
    // With a page size other than the core's, nothing is walked and the item count goes unchecked.
    if (d_.itemsPerPage != PageSize) {
      Note(out_.treeFault, "items per page " + Num(d_.itemsPerPage));
      return true;
    }
    // Root 0 is an empty tree; then the item count must be 0.
    if (d_.root != 0 && !Walk(d_.root, 1, visit)) return false;
    if (items_ != d_.keyCount)
      Note(out_.treeFault, Num(items_) + " items, the header counts " + Num(d_.keyCount));
    return FreeChain();
  }

 private:
  bool Walk(std::int32_t page, int depth, const Visit& visit) {
    if (depth > MaxHeight) {
      Note(out_.treeFault, "deeper than " + Num(MaxHeight) + " levels");
      return true;
    }
    if (page < 1 || page > d_.highest) {
      Note(out_.treeFault, "a child names page " + Num(page) + " beyond the index");
      return true;
    }
    // The reached flags also stop cycles, since a page is never entered twice.
    if (reached_[static_cast<std::size_t>(page)]) {
      Note(out_.treeFault, "page " + Num(page) + " reached twice");
      return true;
    }
    reached_[static_cast<std::size_t>(page)] = true;
    ++reachedCount_;
    PageRef p;
    // A page the pool rejects as corrupt is only noted, and the walk goes on; any other error ends
    // the whole check.
    if (const int rc = pool_.GetPage(&store_, index_, page, p)) {
      if (rc != kBtCoreIndexCorrupt) return IsamFail(rc);
      Note(out_.treeFault, "page " + Num(page) + " unreadable as a page");
      return true;
    }
    const int count = p->Count();
    // Only the root may hold fewer than MinPageItems items.
    const int least = depth == 1 ? 1 : MinPageItems;
    if (count < least)
      Note(out_.treeFault, "page " + Num(page) + " holds " + Num(count) + " items, at least " + Num(least) +
                               " belong there");
    if (p->IsLeaf()) {
      // The first leaf sets the depth that every later leaf must match.
      if (leafDepth_ == 0) leafDepth_ = depth;
      if (leafDepth_ != depth) Note(out_.treeFault, "leaves at depths " + Num(leafDepth_) + " and " + Num(depth));
    }
    // Keys and refs are numbered from 1, and child i lies between keys i and i+1; with count 2 the
    // order is child 0, key 1, child 1, key 2, child 2.
    for (int i = 0; i <= count; ++i) {
      if (const std::int32_t child = p->Child(i); child != 0)
        if (!Walk(child, depth + 1, visit)) return false;
      if (i < count) Item(p->Key(i + 1), p->Ref(i + 1), visit);
    }
    return true;
  }

  void Item(std::string_view key, std::int32_t ref, const Visit& visit) {
    if (items_ > 0) {
      const int c = CompareKeys(last_, key);
      // Equal keys pass only in an index with duplicates and only with a strictly larger record
      // number.
      if (c > 0 || (c == 0 && (!d_.duplicates || lastRef_ >= ref)))
        Note(out_.treeFault, "items out of order at record " + Num(ref));
    }
    last_.assign(key);
    lastRef_ = ref;
    ++items_;
    visit(key, ref);
  }

  // Free pages: each once, none in the tree, and with the tree every page.
  bool FreeChain() {
    std::vector<bool> seen(reached_.size(), false);
    std::int32_t steps = 0;
    for (std::int32_t link = d_.firstFree; link != -1;) {
      // A link must name a page of the index that is also within the fileblock's slotCount.
      if (link < 1 || link > d_.highest || link > fb_.slotCount) {
        Note(out_.treeFault, "free page link " + Num(link) + " outside the index");
        return true;
      }
      if (reached_[static_cast<std::size_t>(link)]) {
        Note(out_.treeFault, "free page " + Num(link) + " is in the tree");
        return true;
      }
      if (seen[static_cast<std::size_t>(link)]) {
        Note(out_.treeFault, "free page chain loops at " + Num(link));
        return true;
      }
      seen[static_cast<std::size_t>(link)] = true;
      ++steps;
      // The next free page's number is read from the first four bytes of the free page.
      std::uint8_t raw[4];
      if (!ReadAt(fb_.indexFile, IndexPagePos(fb_, index_, link), sizeof raw, raw)) return false;
      link = GetInt32(raw);
    }
    // Pages are reconciled only when the free count agrees; for example, 7 pages reached and 3
    // free must equal highest 10.
    if (steps != d_.freeCount)
      Note(out_.treeFault, "free page chain of " + Num(steps) + " pages, the header counts " + Num(d_.freeCount));
    else if (reachedCount_ + steps != d_.highest)
      Note(out_.treeFault, Num(reachedCount_) + " pages in the tree and " + Num(steps) + " free, of " +
                               Num(d_.highest));
    return true;
  }

  FileBlock& fb_;
  const KeyDescriptor& d_;
  int index_;
  PagePool& pool_;
  PageStore& store_;
  IndexCheck& out_;
  std::vector<bool> reached_;
  std::int32_t reachedCount_ = 0;
  int leafDepth_ = 0;
  std::int64_t items_ = 0;
  std::string last_;
  std::int32_t lastRef_ = 0;
};

}  // namespace

void BTVerifyFileBlock(FileBlock* fb, std::string_view key, bool enciphered, const ReorgKeyBuilder& keyBuilder,
                       FileBlockCheck& out) {
  // The result is cleared first, so a run that cannot enter reports nothing stale.
  out = FileBlockCheck{};
  if (!IsamEnter(fb, kIsamReadLock)) return;
  FileBlock& b = *fb;
  PagePool* pool = IsamPagePool();
  // Indexes need both the page pool and the key builder; a missing pool reports too few buffers,
  // and a missing builder reports an aborted reindex.
  if (b.indexCount > 0 && (!pool || !keyBuilder)) {
    IsamFail(pool ? kBtCoreReindexAborted : kBtCoreTooFewPageBuffers);
    return IsamLeave(fb);
  }
  const std::int32_t highest = b.desc[0].highest;
  std::vector<KeysByRecord> expected(static_cast<std::size_t>(b.indexCount), KeysByRecord(highest));
  std::vector<std::int32_t> chainInUse;
  out.indexes.resize(static_cast<std::size_t>(b.indexCount));
  if (!ScanRecords(b, key, enciphered, keyBuilder, expected, chainInUse, out)) return IsamLeave(fb);
  // A record in use that some index names is alive whatever the chain says.
  std::vector<bool> named(static_cast<std::size_t>(highest) + 1, false);
  for (int k = 1; k <= b.indexCount; ++k) {
    IndexCheck& c = out.indexes[static_cast<std::size_t>(k - 1)];
    const KeysByRecord& want = expected[static_cast<std::size_t>(k - 1)];
    // Each record's one item, met in the walk; anything else is extra.
    std::vector<bool> met(static_cast<std::size_t>(highest) + 1, false);
    // Each item counts once against its record when the key matches; a second item for the same
    // record, a wrong key, or a number outside 1..highest goes to extra.
    const bool walked = TreeWalk(b, k, *pool, c).Run([&](std::string_view itemKey, std::int32_t ref) {
      const bool inFile = ref >= 1 && ref <= highest;
      if (inFile) named[static_cast<std::size_t>(ref)] = true;
      // Only a record still unmet can match, so duplicate items for one record are caught here.
      if (inFile && want.Has(ref) && !met[static_cast<std::size_t>(ref)] && want.Key(ref) == itemKey) {
        met[static_cast<std::size_t>(ref)] = true;
      } else {
        c.extra.emplace_back(std::string(itemKey), ref);
      }
    });
    if (!walked) return IsamLeave(fb);
    // Every expected key the walk never met is reported as missing, with its record number.
    for (std::int32_t r = 1; r <= highest; ++r)
      if (want.Has(r) && !met[static_cast<std::size_t>(r)]) c.missing.emplace_back(std::string(want.Key(r)), r);
    std::sort(c.missing.begin(), c.missing.end(), ItemLess);
    std::sort(c.extra.begin(), c.extra.end(), ItemLess);
  }
  // With no index, nothing is named, so every in-use chain record would look lost; the list is
  // built only when indexes exist.
  if (b.indexCount > 0)
    for (std::int32_t r : chainInUse)
      if (!named[static_cast<std::size_t>(r)]) out.lostDeleteMarks.push_back(r);
  // The check ran to the end, so the status is reset whatever faults the result holds.
  IsamResetStatus();
  IsamLeave(fb);
}

void BTCheckIndexPages(FileBlock* fb, FileBlockCheck& out) {
  out = FileBlockCheck{};
  if (!IsamEnter(fb, kIsamReadLock)) return;
  FileBlock& b = *fb;
  PagePool* pool = IsamPagePool();
  if (b.indexCount > 0 && !pool) {
    IsamFail(kBtCoreTooFewPageBuffers);
    return IsamLeave(fb);
  }
  const KeyDescriptor& d = b.desc[0];
  // recordsInUse is taken from the header here, since no record is read.
  out.recordsInUse = d.highest - d.freeCount;
  out.indexes.resize(static_cast<std::size_t>(b.indexCount));
  for (int k = 1; k <= b.indexCount; ++k) {
    IndexCheck& c = out.indexes[static_cast<std::size_t>(k - 1)];
    if (!TreeWalk(b, k, *pool, c).Run([](std::string_view, std::int32_t) {})) return IsamLeave(fb);
  }
  IsamResetStatus();
  IsamLeave(fb);
}

}  // namespace kv
