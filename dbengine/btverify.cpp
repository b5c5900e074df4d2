#include "dbengine/btverify.h"

#include <algorithm>
#include <cstring>
#include <exception>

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

bool ItemLess(const IndexItem& a, const IndexItem& b) {
  const int c = CompareKeys(a.first, b.first);
  return c != 0 ? c < 0 : a.second < b.second;
}

void Note(std::string& fault, std::string text) {
  if (fault.empty()) fault = std::move(text);
}

// Reads every record once: the delete marks for the free chain, and the
// items every index should hold.
bool ScanRecords(FileBlock& fb, std::string_view key, bool enciphered, const ReorgKeyBuilder& keyBuilder,
                 std::vector<std::vector<IndexItem>>& expected, std::vector<std::int32_t>& chainInUse,
                 FileBlockCheck& out) {
  const KeyDescriptor& d = fb.desc[0];
  const std::size_t len = static_cast<std::size_t>(d.sectionLength);
  const std::int32_t highest = d.highest;
  std::vector<std::int32_t> marks(static_cast<std::size_t>(highest) + 1, 0);
  const std::int32_t perRun = static_cast<std::int32_t>(std::max<std::size_t>(1, kReadRun / len));
  std::vector<std::uint8_t> run, plain(len);
  std::string k;
  std::int32_t inUse = 0;
  for (std::int32_t first = 1; first <= highest; first += perRun) {
    const std::int32_t n = std::min(perRun, highest - first + 1);
    run.resize(static_cast<std::size_t>(n) * len);
    if (!ReadAt(fb.dataFile, static_cast<std::int64_t>(first) * d.sectionLength, run.size(), run.data()))
      return false;
    for (std::int32_t i = 0; i < n; ++i) {
      const std::uint8_t* rec = run.data() + static_cast<std::size_t>(i) * len;
      const std::int32_t r = first + i;
      const std::int32_t mark = GetInt32(rec);
      marks[static_cast<std::size_t>(r)] = mark;
      if (mark != 0) {
        if (mark < -1 || mark > highest)
          Note(out.dataFault, "record " + Num(r) + ": delete mark " + Num(mark) + " is no free-chain link");
        continue;
      }
      ++inUse;
      std::memcpy(plain.data(), rec, len);
      try {
        if (enciphered) ScrambleRecordInPlace(plain.data(), len, key, false);
      } catch (const std::exception&) {
        return IsamFail(kBtCoreReindexAborted);
      }
      for (int idx = 1; idx <= fb.indexCount; ++idx) {
        k.clear();
        IsamOK = true;
        IsamError = 0;
        keyBuilder(plain.data(), idx, k);
        if (!IsamOK) return IsamFail(kBtCoreReindexAborted);
        if (AddNullKeys || !k.empty()) expected[static_cast<std::size_t>(idx - 1)].emplace_back(k, r);
      }
    }
  }
  out.recordsInUse = inUse;
  if (inUse != highest - d.freeCount)
    Note(out.dataFault, Num(inUse) + " records in use, the header counts " + Num(highest - d.freeCount));
  // The free chain: deleted records only, each once, as many as counted.
  std::vector<bool> seen(static_cast<std::size_t>(highest) + 1, false);
  std::int32_t steps = 0;
  for (std::int32_t link = d.firstFree; link != -1; link = marks[static_cast<std::size_t>(link)]) {
    if (link < 1 || link > highest) {
      Note(out.dataFault, "free chain link " + Num(link) + " outside the file");
      break;
    }
    if (marks[static_cast<std::size_t>(link)] == 0) {
      Note(out.dataFault, "free chain reaches record " + Num(link) + ", which is in use");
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

// Walks one index page by page, every item in key order.
class TreeWalk {
 public:
  TreeWalk(FileBlock& fb, int index, PagePool& pool, IndexCheck& out)
      : fb_(fb), d_(fb.desc[static_cast<std::size_t>(index)]), index_(index), pool_(pool),
        store_(FileBlockPageStore(fb)), out_(out),
        reached_(static_cast<std::size_t>(std::max(d_.highest, 0)) + 1, false) {}

  // False only when a page could not be read at all.
  bool Run(std::vector<IndexItem>& items) {
    if (d_.itemsPerPage != PageSize) {
      Note(out_.treeFault, "items per page " + Num(d_.itemsPerPage));
      return true;
    }
    if (d_.root != 0 && !Walk(d_.root, 1, items)) return false;
    if (static_cast<std::int64_t>(items.size()) != d_.keyCount)
      Note(out_.treeFault, Num(static_cast<std::int64_t>(items.size())) + " items, the header counts " +
                               Num(d_.keyCount));
    for (std::size_t i = 1; i < items.size(); ++i) {
      const int c = CompareKeys(items[i - 1].first, items[i].first);
      if (c > 0 || (c == 0 && (!d_.duplicates || items[i - 1].second >= items[i].second))) {
        Note(out_.treeFault, "items out of order at record " + Num(items[i].second));
        break;
      }
    }
    return FreeChain();
  }

 private:
  bool Walk(std::int32_t page, int depth, std::vector<IndexItem>& items) {
    if (depth > MaxHeight) {
      Note(out_.treeFault, "deeper than " + Num(MaxHeight) + " levels");
      return true;
    }
    if (page < 1 || page > d_.highest) {
      Note(out_.treeFault, "a child names page " + Num(page) + " beyond the index");
      return true;
    }
    if (reached_[static_cast<std::size_t>(page)]) {
      Note(out_.treeFault, "page " + Num(page) + " reached twice");
      return true;
    }
    reached_[static_cast<std::size_t>(page)] = true;
    ++reachedCount_;
    PageRef p;
    if (const int rc = pool_.GetPage(&store_, index_, page, p)) {
      if (rc != kBtCoreIndexCorrupt) return IsamFail(rc);
      Note(out_.treeFault, "page " + Num(page) + " unreadable as a page");
      return true;
    }
    const int count = p->Count();
    const int least = depth == 1 ? 1 : MinPageItems;
    if (count < least)
      Note(out_.treeFault, "page " + Num(page) + " holds " + Num(count) + " items, at least " + Num(least) +
                               " belong there");
    if (p->IsLeaf()) {
      if (leafDepth_ == 0) leafDepth_ = depth;
      if (leafDepth_ != depth) Note(out_.treeFault, "leaves at depths " + Num(leafDepth_) + " and " + Num(depth));
    }
    for (int i = 0; i <= count; ++i) {
      if (const std::int32_t child = p->Child(i); child != 0)
        if (!Walk(child, depth + 1, items)) return false;
      if (i < count) items.emplace_back(std::string(p->Key(i + 1)), p->Ref(i + 1));
    }
    return true;
  }

  // Free pages: each once, none in the tree, and with the tree every page.
  bool FreeChain() {
    std::vector<bool> seen(reached_.size(), false);
    std::int32_t steps = 0;
    for (std::int32_t link = d_.firstFree; link != -1;) {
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
      std::uint8_t raw[4];
      if (!ReadAt(fb_.indexFile, IndexPagePos(fb_, index_, link), sizeof raw, raw)) return false;
      link = GetInt32(raw);
    }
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
};

// Both lists in key order; what only one of them holds is missing or extra.
void Compare(std::vector<IndexItem>& expected, std::vector<IndexItem>& found, IndexCheck& out) {
  std::sort(expected.begin(), expected.end(), ItemLess);
  std::sort(found.begin(), found.end(), ItemLess);
  std::size_t i = 0, j = 0;
  while (i < expected.size() || j < found.size()) {
    if (j == found.size() || (i < expected.size() && ItemLess(expected[i], found[j]))) {
      out.missing.push_back(std::move(expected[i++]));
    } else if (i == expected.size() || ItemLess(found[j], expected[i])) {
      out.extra.push_back(std::move(found[j++]));
    } else {
      ++i;
      ++j;
    }
  }
}

}  // namespace

void BTVerifyFileBlock(FileBlock* fb, std::string_view key, bool enciphered, const ReorgKeyBuilder& keyBuilder,
                       FileBlockCheck& out) {
  out = FileBlockCheck{};
  if (!IsamEnter(fb, kIsamReadLock)) return;
  FileBlock& b = *fb;
  PagePool* pool = IsamPagePool();
  if (b.indexCount > 0 && (!pool || !keyBuilder)) {
    IsamFail(pool ? kBtCoreReindexAborted : kBtCoreTooFewPageBuffers);
    return IsamLeave(fb);
  }
  std::vector<std::vector<IndexItem>> expected(static_cast<std::size_t>(b.indexCount));
  std::vector<std::int32_t> chainInUse;
  out.indexes.resize(static_cast<std::size_t>(b.indexCount));
  if (!ScanRecords(b, key, enciphered, keyBuilder, expected, chainInUse, out)) return IsamLeave(fb);
  // A record in use that some index holds is alive whatever the chain says.
  std::vector<bool> held(static_cast<std::size_t>(b.desc[0].highest) + 1, false);
  for (int k = 1; k <= b.indexCount; ++k) {
    IndexCheck& c = out.indexes[static_cast<std::size_t>(k - 1)];
    std::vector<IndexItem> found;
    // The header's count may be damaged: no more than the records can fill.
    found.reserve(static_cast<std::size_t>(
        std::clamp(b.desc[static_cast<std::size_t>(k)].keyCount, 0, out.recordsInUse + 1)));
    if (!TreeWalk(b, k, *pool, c).Run(found)) return IsamLeave(fb);
    for (const IndexItem& item : found)
      if (item.second >= 1 && item.second < static_cast<std::int32_t>(held.size()))
        held[static_cast<std::size_t>(item.second)] = true;
    Compare(expected[static_cast<std::size_t>(k - 1)], found, c);
  }
  if (b.indexCount > 0)
    for (std::int32_t r : chainInUse)
      if (!held[static_cast<std::size_t>(r)]) out.lostDeleteMarks.push_back(r);
  IsamResetStatus();
  IsamLeave(fb);
}

}  // namespace kv
