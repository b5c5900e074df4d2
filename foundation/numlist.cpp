/*
 * Implements item comparison, a generic binary search, fixed-capacity blocks and TNumberList built
 * from them. Blocks shift items only inside themselves; the list maps an index to a block and
 * offset, carries one overflow item into each later block on insertion and pulls one item back
 * from each later block on removal, so every block but the last stays full. Each mutating call
 * keeps the sorted mark on the list and on every block: appends and edits clear it when they break
 * neighbour order, while Sort, Clear and FieldCounter set it. keepSorted_ decides whether
 * AddInt64Ordered inserts at the sorted place.
 */
#include "foundation/numlist.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace kv {

namespace {

// Int64 and Other items both carry their value in i.
long double AsExtended(const TNumItem& it) {
  return it.type == TNumType::Extended ? it.x : static_cast<long double>(it.i);
}

// Float -> Int64 toward zero; out-of-range values saturate, NaN gives 0.
std::int64_t TruncToInt64(long double x) {
  // NaN is tested first because it fails both range tests and cannot be cast.
  if (std::isnan(x)) return 0;
  constexpr long double kMax = 9223372036854775807.0L;  // 2^63 - 1 is exact in 64-bit mantissa
  // Values at or beyond the int64 range saturate, since casting them would be undefined.
  if (x >= kMax) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9223372036854775808.0L) return std::numeric_limits<std::int64_t>::min();
  // The cast truncates toward zero: -2.7 gives -2 and 2.9 gives 2.
  return static_cast<std::int64_t>(x);
}

}  // namespace

// Two non-extended items compare their integers directly and keep full 64-bit precision. A mixed
// pair compares as long double: Int 3 against Ext 2.5 gives 1. An extended NaN is neither smaller
// nor greater, so it compares as 0.
int CompareNumItems(const TNumItem& a, const TNumItem& b) {
  if (a.type != TNumType::Extended && b.type != TNumType::Extended)
    return a.i < b.i ? -1 : (a.i > b.i ? 1 : 0);
  const long double x = AsExtended(a), y = AsExtended(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

int SearchSorted(int count, const std::function<int(int)>& compareAt, int mode) {
  // With no items, only the insert mode has an answer: position 0.
  if (count <= 0) return mode == kSearchInsert ? 0 : -1;
  // First index whose item is not smaller than the value.
  int lo = 0, hi = count;
  // Lower bound: every index below lo holds a smaller item. Seeking 3 in 1,3,3,5 ends with lo = 1.
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (compareAt(mid) < 0) lo = mid + 1; else hi = mid;
  }
  const bool hit = lo < count && compareAt(lo) == 0;
  switch (mode) {
    case kSearchFind:
      return hit ? lo : -1;
    case kSearchBelow:
      // lo - 1 is the last smaller item. Seeking 4 in 1,3,3,5 gives lo 3 and returns 2; seeking 0
      // gives lo 0 and returns -1.
      return hit ? lo : lo - 1;
    case kSearchAbove:
      // Seeking 6 in 1,3,3,5 leaves lo at count, so the answer is -1.
      return hit ? lo : (lo < count ? lo : -1);
    case kSearchInsert: {
      // Continues from the lower bound to the upper bound, so equal items keep their arrival
      // order: 3 in 1,3,3,5 gives 3.
      int hi2 = count;
      while (lo < hi2) {
        const int mid = lo + (hi2 - lo) / 2;
        if (compareAt(mid) <= 0) lo = mid + 1; else hi2 = mid;
      }
      if (lo < 0) throw ENumlistError("NumList SearchSortedAddIndex: invalid position/A");
      if (lo > count) throw ENumlistError("NumList SearchSortedAddIndex: invalid position/B");
      return lo;
    }
    default:
      // An unknown mode acts as find.
      return hit ? lo : -1;
  }
}

// ---- TNumlistBlock ----

TNumlistBlock::TNumlistBlock(int capacity)
    : capacity_(capacity), items_(new TNumItem[static_cast<std::size_t>(capacity)]()) {}

// Accepts pos from 0 to count_ inclusive. move_backward copies from the end because source and
// target overlap.
void TNumlistBlock::Insert(int pos, const TNumItem& item) {
  if (pos < 0 || pos > count_) throw ENumlistError("NumList Insert invalid position");
  if (count_ >= capacity_) throw ENumlistError("NumList Insert to full array");
  std::move_backward(&items_[pos], &items_[count_], &items_[count_ + 1]);
  items_[pos] = item;
  ++count_;
}

// Returns the removed item, and resets the freed last slot to a default item so no old value stays
// behind it.
TNumItem TNumlistBlock::Delete(int pos) {
  if (count_ == 0) throw ENumlistError("NumList Delete non-exist field");
  if (pos < 0 || pos >= count_) throw ENumlistError("NumList Delete invalid position");
  TNumItem out = items_[pos];
  std::move(&items_[pos + 1], &items_[count_], &items_[pos]);
  --count_;
  items_[count_] = TNumItem{};
  return out;
}

// Copies the whole capacity, unused slots included, so both capacities must match.
void TNumlistBlock::CopyFrom(const TNumlistBlock& other) {
  if (other.capacity_ != capacity_) throw ENumlistError("NumList CloneFrom different allocate size");
  std::copy(&other.items_[0], &other.items_[capacity_], &items_[0]);
  count_ = other.count_;
  sorted = other.sorted;
}

// ---- TNumberList ----

int TNumberList::BlockSizeFor(int n) {
  // Works in 64 bits so that -n * 1024 cannot overflow. Rule -1 gives 1024 / 19 = 53 items; 0 and
  // 30 both give 50; 100000 gives 27595.
  std::int64_t items = n;
  if (n < 0) items = (-static_cast<std::int64_t>(n) * 1024) / kNumItemSize;
  if (items < 50) items = 50;
  if (items >= 27596 || items == 65535) items = 27595;
  return static_cast<int>(items);
}

TNumberList::TNumberList() : TNumberList(-1) {}

TNumberList::TNumberList(int blockSizeRule) : blockSize_(BlockSizeFor(blockSizeRule)) { NewBlocks(); }

// Copying the block size lets CloneFrom take its block-by-block path.
TNumberList::TNumberList(const TNumberList& other) : blockSize_(other.blockSize_) {
  NewBlocks();
  CloneFrom(other);
}

// Assignment keeps this list's block size; CloneFrom repacks the items when the two sizes differ.
TNumberList& TNumberList::operator=(const TNumberList& other) {
  if (this != &other) CloneFrom(other);
  return *this;
}

// One empty block restores the rule that at least one block exists.
void TNumberList::NewBlocks() {
  blocks_.clear();
  blocks_.push_back(std::make_unique<TNumlistBlock>(blockSize_));
}

void TNumberList::Clear() {
  NewBlocks();
  SetAllSorted(keepSorted_);
}

void TNumberList::SetBlockSize(int n) {
  blockSize_ = BlockSizeFor(n);
  Clear();
}

// With block size 53 and three blocks whose last holds 10 items: 2 * 53 + 10 = 116.
int TNumberList::Count() const {
  return static_cast<int>(blocks_.size() - 1) * blockSize_ + blocks_.back()->Count();
}

void TNumberList::SetAllSorted(bool on) {
  sorted_ = on;
  for (auto& b : blocks_) b->sorted = on;
}

// No bounds check; callers validate index first. Index 116 at block size 53 gives block 2, offset
// 10.
const TNumItem& TNumberList::ItemRef(int index) const {
  return blocks_[static_cast<std::size_t>(index / blockSize_)]->At(index % blockSize_);
}

TNumItem& TNumberList::ItemRef(int index) {
  return blocks_[static_cast<std::size_t>(index / blockSize_)]->At(index % blockSize_);
}

// Appending an item smaller than the current last one breaks the order and also turns off
// keepSorted_. An equal item keeps the order. Returns the new item's index.
int TNumberList::AddItem(const TNumItem& item) {
  const int n = Count();
  const bool breaks = n > 0 && CompareNumItems(item, ItemRef(n - 1)) < 0;
  if (breaks) keepSorted_ = false;
  if (blocks_.back()->Full()) blocks_.push_back(std::make_unique<TNumlistBlock>(blockSize_));
  blocks_.back()->Append(item);
  // An in-order append keeps a sorted list sorted; it never re-marks an unsorted one.
  SetAllSorted(sorted_ && !breaks);
  return n;
}

int TNumberList::AddInt64(std::int64_t v) { return AddItem(TNumItem::Int(v)); }

int TNumberList::AddInt64Ordered(std::int64_t v) {
  // Insertion at -1 sorts an unsorted list first, then places v after its equal items.
  return keepSorted_ ? InsertInt64(-1, v) : AddInt64(v);
}

int TNumberList::InsertItem(int index, const TNumItem& item) {
  const int n = Count();
  // Index -1 needs a sorted list; it sorts first and throws if the mark still does not come on.
  if (index == -1) {
    if (!sorted_) Sort();
    if (!sorted_) throw ENumlistError("NumList Sort Failed");
    index = FindInsertIndex(item);
  } else if (index < 0 || index > n) {
    throw ENumlistError("NumList Insert invalid position");
  } else if (sorted_) {
    const bool breaks = (index > 0 && CompareNumItems(ItemRef(index - 1), item) > 0) ||
                        (index < n && CompareNumItems(item, ItemRef(index)) > 0);
    if (breaks) SetAllSorted(false);
  }
  // Ripple insert: a full block gives up its last item, takes the new one at off, and carries the
  // old last item to offset 0 of the next block. With two full blocks of 50, inserting at 10 moves
  // block 0's last item into block 1 and block 1's last item into a new block 2. The last item is
  // removed before inserting because Insert throws on a full block.
  std::size_t b = static_cast<std::size_t>(index / blockSize_);
  int off = index % blockSize_;
  TNumItem carry = item;
  for (;; ++b, off = 0) {
    if (b == blocks_.size()) {
      blocks_.push_back(std::make_unique<TNumlistBlock>(blockSize_));
      blocks_.back()->sorted = sorted_;
    }
    TNumlistBlock& blk = *blocks_[b];
    if (!blk.Full()) {
      blk.Insert(off, carry);
      break;
    }
    TNumItem last = blk.Delete(blk.Count() - 1);
    blk.Insert(off, carry);
    carry = last;
  }
  return index;
}

int TNumberList::InsertInt64(int index, std::int64_t v) { return InsertItem(index, TNumItem::Int(v)); }

bool TNumberList::GetItem(int index, TNumItem& out) const {
  if (index < 0 || index >= Count()) return false;
  out = ItemRef(index);
  return true;
}

// With keepTag the old tag is written back over the new item's tag. Order against the neighbours
// is checked only while the list is marked sorted.
bool TNumberList::SetItem(int index, const TNumItem& item, bool keepTag) {
  const int n = Count();
  if (index < 0 || index >= n) return false;
  TNumItem& slot = ItemRef(index);
  const std::int64_t tag = slot.tag;
  slot = item;
  if (keepTag) slot.tag = tag;
  if (sorted_) {
    const bool breaks = (index > 0 && CompareNumItems(ItemRef(index - 1), slot) > 0) ||
                        (index + 1 < n && CompareNumItems(slot, ItemRef(index + 1)) > 0);
    if (breaks) SetAllSorted(false);
  }
  return true;
}

// An index equal to Count appends, which can clear keepSorted_ through AddItem; any other index
// goes to SetItem with the tag kept, and out of range returns false.
bool TNumberList::PutInt64(int index, std::int64_t v) {
  if (index == Count()) {
    AddInt64(v);
    return true;
  }
  return SetItem(index, TNumItem::Int(v), true);
}

// Out of range returns 0, the same as a stored 0. An extended value is truncated: 2.9 gives 2,
// 1e30 gives the int64 maximum.
std::int64_t TNumberList::GetInt64(int index) const {
  if (index < 0 || index >= Count()) return 0;
  const TNumItem& it = ItemRef(index);
  return it.type == TNumType::Extended ? TruncToInt64(it.x) : it.i;
}

void TNumberList::PutTag(int index, std::int64_t tag) {
  if (index >= 0 && index < Count()) ItemRef(index).tag = tag;
}

std::int64_t TNumberList::GetTag(int index) const {
  return index >= 0 && index < Count() ? ItemRef(index).tag : 0;
}

// Removal never breaks the order, so the sorted mark is left as it is.
void TNumberList::RemoveItem(int index) {
  if (index < 0 || index >= Count()) throw ENumlistError("NumList Delete invalid position");
  std::size_t b = static_cast<std::size_t>(index / blockSize_);
  blocks_[b]->Delete(index % blockSize_);
  // Pull the first item of every later block back, so all blocks but the last stay full.
  for (++b; b < blocks_.size(); ++b) {
    if (blocks_[b - 1]->Full() || blocks_[b]->Count() == 0)
      throw ENumlistError("NumList RemoveItem index fail");
    blocks_[b - 1]->Append(blocks_[b]->Delete(0));
  }
  // An emptied last block is dropped, but never the only block.
  if (blocks_.size() > 1 && blocks_.back()->Count() == 0) blocks_.pop_back();
}

// Valid only on an ascending list; compareAt compares the item at i with the sought item.
int TNumberList::SearchSorted(const TNumItem& item, int mode) const {
  return kv::SearchSorted(Count(), [&](int i) { return CompareNumItems(ItemRef(i), item); }, mode);
}

int TNumberList::IndexOfItem(const TNumItem& item) const {
  // On a sorted list the find mode returns the first equal item, the same one the linear scan
  // finds.
  if (sorted_) return SearchSorted(item, kSearchFind);
  const int n = Count();
  for (int i = 0; i < n; ++i)
    if (CompareNumItems(ItemRef(i), item) == 0) return i;
  return -1;
}

bool TNumberList::FindInt64(int& index, std::int64_t v) const {
  index = IndexOf(v);
  return index >= 0;
}

int TNumberList::IndexOf(std::int64_t v) const { return IndexOfItem(TNumItem::Int(v)); }

int TNumberList::FindInsertIndex(const TNumItem& item) const { return SearchSorted(item, kSearchInsert); }

// Virtual, and QuickSort swaps only through it, so an override sees every move. Tags move with
// their values.
void TNumberList::Exchange(int i, int j) {
  if (i == j) return;
  const int n = Count();
  if (i < 0 || j < 0 || i >= n || j >= n) throw ENumlistError("NumList Exchange invalid position");
  std::swap(ItemRef(i), ItemRef(j));
}

// Hoare-style partition around the middle item. The pivot is copied because Exchange moves the
// slot it came from.
void TNumberList::QuickSort(int lo, int hi) {
  while (lo < hi) {
    const TNumItem pivot = ItemRef(lo + (hi - lo) / 2);
    int i = lo, j = hi;
    while (i <= j) {
      while (CompareNumItems(ItemRef(i), pivot) < 0) ++i;
      while (CompareNumItems(ItemRef(j), pivot) > 0) --j;
      if (i <= j) {
        Exchange(i, j);
        ++i;
        --j;
      }
    }
    // Recurse into the smaller part so the stack stays logarithmic.
    if (j - lo < hi - i) {
      QuickSort(lo, j);
      lo = i;
    } else {
      QuickSort(i, hi);
      hi = j;
    }
  }
}

// An empty list gives QuickSort(0, -1), which does nothing; the list is still marked sorted.
void TNumberList::Sort() {
  QuickSort(0, Count() - 1);
  SetAllSorted(true);
}

// The same block size copies block by block, as CopyFrom needs equal capacities; a different size
// repacks the items one by one into this list's blocks.
void TNumberList::CloneFrom(const TNumberList& other) {
  if (this == &other) return;
  blocks_.clear();
  if (other.blockSize_ == blockSize_) {
    for (const auto& ob : other.blocks_) {
      blocks_.push_back(std::make_unique<TNumlistBlock>(blockSize_));
      blocks_.back()->CopyFrom(*ob);
    }
  } else {
    NewBlocks();
    const int n = other.Count();
    for (int i = 0; i < n; ++i) {
      if (blocks_.back()->Full()) blocks_.push_back(std::make_unique<TNumlistBlock>(blockSize_));
      blocks_.back()->Append(other.ItemRef(i));
    }
  }
  keepSorted_ = other.keepSorted_;
  SetAllSorted(other.sorted_);
}

// Throws when a block other than the last is not full. Mode 1 marks the list sorted without
// checking the order; modes other than 0, 1 and 254 only count.
int TNumberList::FieldCounter(int mode) {
  int n = 0;
  for (std::size_t b = 0; b < blocks_.size(); ++b) {
    if (b + 1 < blocks_.size() && !blocks_[b]->Full()) throw ENumlistError("NumList FieldCounter fail");
    n += blocks_[b]->Count();
  }
  if (mode == 0 || mode == 1) SetAllSorted(mode == 1);
  else if (mode == 254) SetAllSorted(keepSorted_);
  return n;
}

}  // namespace kv
