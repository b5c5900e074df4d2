#include "dbengine/btree.h"

#include <bit>
#include <cstring>
#include <utility>

#include "dbengine/btbase.h"

namespace kv {

namespace {

bool IsNotFoundClass(int rc) { return rc >= 10200 && rc <= 10299; }

constexpr std::size_t kMaxItemSize = MaxKeyLen + 9;

// How many keys ahead of a forward step its record is asked for: far enough
// that the fetch overlaps the work on the records between.
constexpr int kReadAhead = 2;

void MakeItem(std::uint8_t* it, std::size_t itemSize, std::int32_t ref, std::string_view key) {
  StoreI32(it, ref);
  StoreI32(it + 4, 0);
  it[8] = static_cast<std::uint8_t>(key.size());
  std::memcpy(it + 9, key.data(), key.size());
  // Unused key bytes go to disk as zeros, not as leftovers.
  std::memset(it + 9 + key.size(), 0, itemSize - 9 - key.size());
}

// One ordered run of items in their disk form: a left page, the separator
// between it and its right sibling, the right page. Big enough for two full
// pages, one new item and the separator.
class Run {
 public:
  explicit Run(std::size_t itemSize) : s_(itemSize) {}
  void Append(const std::uint8_t* items, int count) {
    std::memcpy(Buf() + static_cast<std::size_t>(n_) * s_, items, static_cast<std::size_t>(count) * s_);
    n_ += count;
  }
  std::uint8_t* At(int i) const { return Buf() + static_cast<std::size_t>(i) * s_; }
  int size() const { return n_; }

 private:
  static std::uint8_t* Buf() {
    static thread_local std::uint8_t buf[(2 * PageSize + 2) * kMaxItemSize];
    return buf;
  }
  std::size_t s_;
  int n_ = 0;
};

void Assemble(Run& run, const std::uint8_t* a, int na, const std::uint8_t* sep, std::int32_t rightLeftmost,
              const std::uint8_t* b, int nb) {
  run.Append(a, na);
  run.Append(sep, 1);
  ItemBytes::SetRight(run.At(na), rightLeftmost);
  run.Append(b, nb);
}

// Splits the run again: the left page takes `leftCount` items, the next item
// becomes the parent's separator and the rest goes to the right page.
void Distribute(const Run& run, IsamPage& left, IsamPage& right, std::int32_t rightNumber, int leftCount,
                std::uint8_t* parentSep) {
  const std::size_t s = left.ItemSize();
  const int rightCount = run.size() - leftCount - 1;
  std::memcpy(left.Item(1), run.At(0), static_cast<std::size_t>(leftCount) * s);
  left.SetCount(leftCount);
  const std::uint8_t* mid = run.At(leftCount);
  right.SetChild(0, ItemBytes::Right(mid));
  std::memcpy(right.Item(1), run.At(leftCount + 1), static_cast<std::size_t>(rightCount) * s);
  right.SetCount(rightCount);
  std::memcpy(parentSep, mid, s);
  ItemBytes::SetRight(parentSep, rightNumber);
}

// A separator key on the way down; it points into its page, which the
// descent keeps pinned.
class KeyBound {
 public:
  void Set(std::string_view k) {
    key_ = k;
    set_ = true;
  }
  // True when k may lie at or above this lower bound (or there is none).
  bool Below(std::string_view k) const { return !set_ || CompareKeys(key_, k) <= 0; }
  // True when k may lie at or below this upper bound (or there is none).
  bool Above(std::string_view k) const { return !set_ || CompareKeys(k, key_) <= 0; }

 private:
  std::string_view key_;
  bool set_ = false;
};

void RemoveItem(IsamPage& p, int i) {
  std::memmove(p.Item(i), p.Item(i + 1), static_cast<std::size_t>(p.Count() - i) * p.ItemSize());
  p.SetCount(p.Count() - 1);
}

}  // namespace

int CompareKeys(std::string_view a, std::string_view b) {
  // Keys are short: eight bytes at a time in big-endian order beat a call
  // to memcmp for every step of a page search.
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  const auto* x = reinterpret_cast<const unsigned char*>(a.data());
  const auto* y = reinterpret_cast<const unsigned char*>(b.data());
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t u, v;
    std::memcpy(&u, x + i, 8);
    std::memcpy(&v, y + i, 8);
    if (u != v) {
      if constexpr (std::endian::native == std::endian::little) {
        u = __builtin_bswap64(u);
        v = __builtin_bswap64(v);
      }
      return u < v ? -1 : 1;
    }
  }
  if (i + 4 <= n) {
    // The usual key of one Longint: four bytes in one compare.
    std::uint32_t u, v;
    std::memcpy(&u, x + i, 4);
    std::memcpy(&v, y + i, 4);
    if (u != v) {
      if constexpr (std::endian::native == std::endian::little) {
        u = __builtin_bswap32(u);
        v = __builtin_bswap32(v);
      }
      return u < v ? -1 : 1;
    }
    i += 4;
  }
  for (; i < n; ++i)
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

int Btree::Compare(std::string_view key, std::int32_t ref, const std::uint8_t* item) const {
  const int c = CompareKeys(key, ItemBytes::Key(item));
  if (c != 0 || !s_.duplicates) return c;
  const std::int32_t r = ItemBytes::Ref(item);
  return ref < r ? -1 : ref > r ? 1 : 0;
}

void Btree::ClearKey() {
  s_.depth = 0;
  s_.pathValid = true;
}

int Btree::SearchPath(std::int32_t& ref, std::string_view key, Found& found) {
  found = Found::no;
  s_.pathValid = false;
  s_.depth = 0;
  std::int32_t page = s_.root;
  // The separators around the child followed: a page whose keys fall
  // outside them (a stale or misplaced copy) is damage, not a place to look.
  KeyBound low, high;
  PageRef pinned[MaxHeight];  // the bounds point into these pages
  while (page != 0) {
    if (s_.depth == MaxHeight) return kBtCoreIndexCorrupt;
    PageRef& p = pinned[s_.depth];
    if (int rc = Get(page, p)) return rc;
    if (p->Count() == 0 || !low.Below(p->Key(1)) || !high.Above(p->Key(p->Count())))
      return kBtCoreIndexCorrupt;
    BtreePathLevel& lv = s_.path[s_.depth++];
    lv.page = page;
    int l = 1, r = p->Count(), m = 0;
    while (r >= l) {
      m = (l + r) / 2;
      const int c = Compare(key, ref, p->Item(m));
      if (c <= 0) r = m - 1;
      if (c >= 0) l = m + 1;
    }
    if (l - r > 1) {
      ref = p->Ref(m);
      lv.item = m;
      s_.pathValid = true;
      found = Found::yes;
      return kBtOk;
    }
    lv.item = r;
    page = p->Child(r);
    if (page != 0) {
      if (r >= 1) low.Set(p->Key(r));
      if (r < p->Count()) high.Set(p->Key(r + 1));
    }
  }
  // End the path at the greatest item below the key (or nowhere).
  while (s_.depth > 0 && s_.path[s_.depth - 1].item == 0) --s_.depth;
  s_.pathValid = true;
  return kBtOk;
}

int Btree::Step(bool forward, std::int32_t& ref, std::string& key) {
  if (s_.depth == 0) s_.pathValid = true;  // from the first or the last key
  if (!s_.pathValid) {
    if (!s_.sequentialAllowed) return forward ? kBtCoreNextNotAllowed : kBtCorePrevNotAllowed;
    std::int32_t r = ref;
    Found f;
    if (int rc = SearchPath(r, key, f)) return rc;
    if (f == Found::no && !forward) {
      // The current key is gone; the path already ends at the greatest
      // smaller one, which is the answer itself.
      return ItemAtPathEnd(ref, key);
    }
    if (f == Found::no && s_.depth == 0) {
      // Nothing is smaller: the first key is the next one.
      s_.pathValid = true;
    }
  }

  std::int32_t child = s_.root;
  // The page at the end of the path, kept so that a step within one leaf
  // looks it up once.
  PageRef last;
  if (s_.depth > 0) {
    BtreePathLevel& lv = s_.path[s_.depth - 1];
    if (int rc = Get(lv.page, last)) return rc;
    if (forward) {
      child = last->Child(lv.item);
    } else if (lv.item > 0) {
      --lv.item;
      child = last->Child(lv.item);
    } else {
      child = 0;
    }
  }
  while (child != 0) {
    if (s_.depth == MaxHeight) return kBtCoreIndexCorrupt;
    if (int rc = Get(child, last)) return rc;
    s_.path[s_.depth++] = {child, forward ? 0 : last->Count()};
    child = last->Child(forward ? 0 : last->Count());
  }
  while (s_.depth > 0) {
    BtreePathLevel& lv = s_.path[s_.depth - 1];
    PageRef p = std::move(last);
    if (!p)
      if (int rc = Get(lv.page, p)) return rc;
    if (forward ? lv.item < p->Count() : lv.item > 0) {
      if (forward) ++lv.item;
      ref = p->Ref(lv.item);
      key.assign(p->Key(lv.item));
      const bool leaf = p->Child(lv.item) == 0;
      aheadInLeaf_ = forward && leaf && lv.item + kReadAhead <= p->Count() ? p->Ref(lv.item + kReadAhead) : 0;
      return kBtOk;
    }
    if (s_.depth < 2) break;
    --s_.depth;
  }
  s_.depth = 0;
  return forward ? kBtCoreNoNextKey : kBtCoreNoPrevKey;
}

int Btree::NextKey(std::int32_t& ref, std::string& key) { return Step(true, ref, key); }
int Btree::PrevKey(std::int32_t& ref, std::string& key) { return Step(false, ref, key); }

int Btree::FindKey(std::int32_t& ref, std::string_view key) {
  std::int32_t r = 0;
  Found f;
  int rc = SearchPath(r, key, f);
  if (rc == kBtOk && f == Found::no && s_.duplicates) {
    std::int32_t nr = 0;
    std::string nk(key);
    rc = Step(true, nr, nk);
    if (rc == kBtOk && nk == key) {
      f = Found::yes;
      r = nr;
    }
  }
  if (f == Found::yes) {
    ref = r;
    return kBtOk;
  }
  return rc == kBtOk || IsNotFoundClass(rc) ? kBtCoreKeyNotFound : rc;
}

int Btree::SearchKey(std::int32_t& ref, std::string& key) {
  std::int32_t r = 0;
  Found f;
  int rc = SearchPath(r, key, f);
  if (rc == kBtOk && f == Found::yes) {
    ref = r;
    return kBtOk;
  }
  if (rc == kBtOk) rc = Step(true, ref, key);
  if (rc == kBtOk) return kBtOk;
  return IsNotFoundClass(rc) ? kBtCoreSearchNoKey : rc;
}

int Btree::FindKeyAndRef(std::int32_t& ref, std::string& key, std::int32_t mode) {
  std::int32_t r = ref;
  Found f;
  if (int rc = SearchPath(r, key, f)) return rc;
  if (f == Found::yes) {
    if (s_.duplicates || r == ref) return kBtOk;
    // A unique index found the key under another record: (key, ref) itself
    // is absent and lies just before or after that item.
    if (mode == 0) return kBtCoreKeyAndRefNotFound;
    if ((mode > 0) == (ref < r)) {
      ref = r;
      return kBtOk;
    }
    return Step(mode > 0, ref, key);
  }
  if (mode > 0) return Step(true, ref, key);
  if (mode == 0) return kBtCoreKeyAndRefNotFound;
  return ItemAtPathEnd(ref, key);
}

int Btree::ItemAtPathEnd(std::int32_t& ref, std::string& key) {
  if (s_.depth == 0) return kBtCoreNoPrevKey;
  const BtreePathLevel& lv = s_.path[s_.depth - 1];
  PageRef p;
  if (int rc = Get(lv.page, p)) return rc;
  ref = p->Ref(lv.item);
  key.assign(p->Key(lv.item));
  return kBtOk;
}

int Btree::NextDiffKey(std::int32_t& ref, std::string& key) {
  std::string k(key);
  if (k.size() >= static_cast<std::size_t>(s_.keyLength)) {
    // The smallest key above every key that starts with k: bytes that would
    // wrap to 0 are dropped rather than kept as 0, which a shorter stored key
    // would otherwise slip past.
    k.resize(static_cast<std::size_t>(s_.keyLength));
    while (!k.empty() && static_cast<unsigned char>(k.back()) == 0xFF) k.pop_back();
    if (k.empty()) {
      ClearKey();
      return kBtCoreNoNextDiffKey;
    }
    k.back() = static_cast<char>(static_cast<unsigned char>(k.back()) + 1);
  } else {
    k.push_back('\0');
  }
  std::int32_t r = 0;
  const int rc = SearchKey(r, k);
  if (rc == kBtOk) {
    ref = r;
    key = std::move(k);
    return kBtOk;
  }
  return IsNotFoundClass(rc) ? kBtCoreNoNextDiffKey : rc;
}

int Btree::PrevDiffKey(std::int32_t& ref, std::string& key) {
  std::int32_t r = 0;
  std::string k(key);
  int rc = SearchKey(r, k);
  if (rc != kBtOk && !IsNotFoundClass(rc)) return rc;
  rc = Step(false, ref, key);
  return rc == kBtCoreNoPrevKey ? kBtCoreNoPrevDiffKey : rc;
}

int Btree::AddKey(std::int32_t ref, std::string_view key) {
  if (key.size() > static_cast<std::size_t>(s_.keyLength)) return kBtCoreKeyTooLong;
  if (int rc = store_.BeforeChange()) return rc;
  s_.pathValid = false;
  const std::size_t itemSize = static_cast<std::size_t>(s_.keyLength) + 9;
  std::uint8_t item[kMaxItemSize];
  MakeItem(item, itemSize, ref, key);
  if (s_.root == 0) {
    std::int32_t number = 0;
    PageRef p;
    if (int rc = pool_.NewPage(&store_, index_, number, p)) return rc;
    p->SetCount(1);
    p->SetChild(0, 0);
    std::memcpy(p->Item(1), item, itemSize);
    p.MarkDirty();
    s_.root = number;
    ++s_.keyCount;
    return kBtOk;
  }

  // The way down stays pinned, with the item after which the new one goes.
  PageRef path[MaxHeight];
  int pos[MaxHeight];
  int depth = 0;
  std::int32_t page = s_.root;
  KeyBound low, high;
  while (page != 0) {
    if (depth == MaxHeight) return kBtCoreIndexCorrupt;
    PageRef& p = path[depth];
    if (int rc = Get(page, p)) return rc;
    if (p->Count() == 0 || !low.Below(p->Key(1)) || !high.Above(p->Key(p->Count())))
      return kBtCoreIndexCorrupt;
    int l = 1, r = p->Count();
    while (r >= l) {
      const int m = (l + r) / 2;
      const int c = Compare(key, ref, p->Item(m));
      if (c == 0) return kBtCoreDuplicateKey;
      if (c < 0) r = m - 1; else l = m + 1;
    }
    pos[depth++] = r;
    page = p->Child(r);
    if (page != 0) {
      if (r >= 1) low.Set(p->Key(r));
      if (r < p->Count()) high.Set(p->Key(r + 1));
    }
  }

  // Everything that can fail comes first: full pages up the path either
  // overflow into a neighbour with room or split into a new page, and a
  // split root needs a new root page.
  PageRef neighbour;
  int overflowLevel = -1;
  PageRef fresh[MaxHeight + 1];
  int freshCount = 0;
  auto giveBack = [&](int rc) {
    // Newest first, so that pages taken from the free chain return to it in order.
    while (freshCount > 0) pool_.ReleasePage(fresh[--freshCount]);
    return rc;
  };
  for (int level = depth - 1; path[level]->Count() == PageSize; --level) {
    if (level > 0) {
      const IsamPage& q = *path[level - 1];
      const int pi = pos[level - 1];
      const bool pIsLeft = pi < q.Count();  // the right sibling unless p is the last child
      PageRef n;
      if (int rc = Get(q.Child(pIsLeft ? pi + 1 : pi - 1), n)) return giveBack(rc);
      if (n->Count() < PageSize) {
        neighbour = std::move(n);
        overflowLevel = level;
        break;
      }
    }
    std::int32_t number = 0;
    if (int rc = pool_.NewPage(&store_, index_, number, fresh[freshCount])) return giveBack(rc);
    ++freshCount;
    if (level == 0) {
      if (int rc = pool_.NewPage(&store_, index_, number, fresh[freshCount])) return giveBack(rc);
      ++freshCount;
      break;
    }
  }

  // From here on nothing fails.
  int used = 0;
  for (int level = depth - 1;; --level) {
    PageRef& pr = path[level];
    IsamPage& p = *pr;
    const int at = pos[level];  // the item goes after this one
    if (p.Count() < PageSize) {
      std::memmove(p.Item(at + 2), p.Item(at + 1), static_cast<std::size_t>(p.Count() - at) * itemSize);
      std::memcpy(p.Item(at + 1), item, itemSize);
      p.SetCount(p.Count() + 1);
      pr.MarkDirty();
      break;
    }
    // The page is full: line up its 62 items with the new one.
    static thread_local std::uint8_t fullBuf[(PageSize + 1) * kMaxItemSize];
    std::uint8_t* full = fullBuf;
    const std::size_t before = static_cast<std::size_t>(at) * itemSize;
    std::memcpy(full, p.Item(1), before);
    std::memcpy(full + before, item, itemSize);
    std::memcpy(full + before + itemSize, p.Item(at + 1), static_cast<std::size_t>(PageSize - at) * itemSize);

    if (level == overflowLevel) {
      PageRef& qr = path[level - 1];
      const int pi = pos[level - 1];
      const bool pIsLeft = pi < qr->Count();
      std::uint8_t* sep = qr->Item(pIsLeft ? pi + 1 : pi);
      IsamPage& n = *neighbour;
      const int m = n.Count();
      const int fullKeeps = (PageSize + 1 + m + 1) / 2;
      const int neighbourGets = (PageSize + 1 + m) / 2;
      Run run(itemSize);
      if (pIsLeft) {
        Assemble(run, full, PageSize + 1, sep, n.Child(0), n.Item(1), m);
        Distribute(run, p, n, neighbour.number(), fullKeeps, sep);
      } else {
        Assemble(run, n.Item(1), m, sep, p.Child(0), full, PageSize + 1);
        Distribute(run, n, p, pr.number(), neighbourGets, sep);
      }
      pr.MarkDirty();
      neighbour.MarkDirty();
      qr.MarkDirty();
      break;
    }

    // Split: 31 stay, the 32nd goes up, 31 go to the new right page.
    PageRef& rr = fresh[used++];
    IsamPage& r = *rr;
    std::memcpy(p.Item(1), full, MinPageItems * itemSize);
    p.SetCount(MinPageItems);
    const std::uint8_t* up = full + MinPageItems * itemSize;
    r.SetChild(0, ItemBytes::Right(up));
    std::memcpy(r.Item(1), up + itemSize, MinPageItems * itemSize);
    r.SetCount(MinPageItems);
    std::memcpy(item, up, itemSize);
    ItemBytes::SetRight(item, rr.number());
    pr.MarkDirty();
    rr.MarkDirty();
    if (level == 0) {
      PageRef& tr = fresh[used++];
      tr->SetCount(1);
      tr->SetChild(0, pr.number());
      std::memcpy(tr->Item(1), item, itemSize);
      tr.MarkDirty();
      s_.root = tr.number();
      break;
    }
  }
  ++s_.keyCount;
  return kBtOk;
}

bool Btree::PathEndsAt(std::int32_t ref, std::string_view key, PageRef* path, int* pos, int& depth) {
  // Only a path that still holds and runs from the root, each page the
  // child its parent followed, down to this very item.
  if (!s_.pathValid || s_.depth < 1 || s_.depth > MaxHeight || s_.path[0].page != s_.root) return false;
  const int last = s_.depth - 1;
  for (int level = 0; level <= last; ++level) {
    const BtreePathLevel& lv = s_.path[level];
    if (Get(lv.page, path[level]) != kBtOk) return false;
    const int count = path[level]->Count();
    if (level < last) {
      if (lv.item < 0 || lv.item > count || path[level]->Child(lv.item) != s_.path[level + 1].page) return false;
      pos[level] = lv.item;
    } else {
      if (lv.item < 1 || lv.item > count || path[level]->Ref(lv.item) != ref ||
          CompareKeys(path[level]->Key(lv.item), key) != 0)
        return false;
      pos[level] = lv.item - 1;
    }
  }
  depth = s_.depth;
  return true;
}

int Btree::DeleteKey(std::int32_t ref, std::string_view key) {
  if (int rc = store_.BeforeChange()) return rc;
  // The way down to the item and on to its predecessor's leaf stays pinned;
  // pos is the child followed at each level.
  PageRef path[MaxHeight];
  int pos[MaxHeight];
  int depth = 0;
  int foundLevel = -1, foundItem = 0;
  // A delete usually follows the search that found its key: that path is
  // taken as it stands instead of searching again.
  if (PathEndsAt(ref, key, path, pos, depth)) {
    foundLevel = depth - 1;
    foundItem = pos[foundLevel] + 1;
  } else {
    for (PageRef& p : path) p.Reset();
    depth = 0;
  }
  s_.pathValid = false;
  std::int32_t page = foundLevel < 0 ? s_.root : 0;
  while (page != 0) {
    if (depth == MaxHeight) return kBtCoreIndexCorrupt;
    PageRef& p = path[depth];
    if (int rc = Get(page, p)) return rc;
    int l = 1, r = p->Count(), m = 0;
    bool hit = false;
    while (r >= l) {
      m = (l + r) / 2;
      const int c = Compare(key, ref, p->Item(m));
      if (c == 0) {
        hit = true;
        break;
      }
      if (c < 0) r = m - 1; else l = m + 1;
    }
    if (hit) {
      // A unique index compares keys only; the item must still be this record's.
      if (p->Ref(m) != ref) return kBtCoreDeleteKeyNotFound;
      foundLevel = depth;
      foundItem = m;
      pos[depth++] = m - 1;
      break;
    }
    pos[depth++] = r;
    page = p->Child(r);
  }
  if (foundLevel < 0) return kBtCoreDeleteKeyNotFound;
  // An inner item is replaced by its predecessor, the last item of the
  // rightmost leaf of the subtree to its left.
  for (std::int32_t child = path[foundLevel]->Child(foundItem - 1); child != 0;) {
    if (depth == MaxHeight) return kBtCoreIndexCorrupt;
    PageRef& p = path[depth];
    if (int rc = Get(child, p)) return rc;
    pos[depth++] = p->Count();
    child = p->Child(p->Count());
  }
  if (path[depth - 1]->Count() == 0) return kBtCoreIndexCorrupt;

  // Neighbours of the pages that will underflow, read before anything changes.
  PageRef neighbours[MaxHeight];
  int count = path[depth - 1]->Count() - 1;
  for (int level = depth - 1; level > 0 && count < MinPageItems; --level) {
    const IsamPage& q = *path[level - 1];
    const int pi = pos[level - 1];
    const bool uIsLeft = pi < q.Count();  // the left sibling only for the last child
    if (int rc = Get(q.Child(uIsLeft ? pi + 1 : pi - 1), neighbours[level])) return rc;
    if ((neighbours[level]->Count() - MinPageItems + 1) / 2 >= 1) break;  // borrows
    count = q.Count() - 1;  // a merge takes the separator from the parent
  }

  // From here on only giving back freed pages can fail.
  const std::size_t itemSize = static_cast<std::size_t>(s_.keyLength) + 9;
  PageRef freed[MaxHeight + 1];
  int freedCount = 0;
  {
    PageRef& fr = path[foundLevel];
    PageRef& leaf = path[depth - 1];
    if (foundLevel != depth - 1) {
      std::uint8_t* target = fr->Item(foundItem);
      const std::int32_t keepRight = ItemBytes::Right(target);
      std::memcpy(target, leaf->Item(leaf->Count()), itemSize);
      ItemBytes::SetRight(target, keepRight);
      leaf->SetCount(leaf->Count() - 1);
      fr.MarkDirty();
    } else {
      RemoveItem(*leaf, foundItem);
    }
    leaf.MarkDirty();
  }
  for (int level = depth - 1; level > 0 && path[level]->Count() < MinPageItems; --level) {
    PageRef& u = path[level];
    PageRef& q = path[level - 1];
    PageRef& n = neighbours[level];
    if (!n) return kBtCoreIndexCorrupt;  // read above for every page that underflows
    const int pi = pos[level - 1];
    const bool uIsLeft = pi < q->Count();
    std::uint8_t* sep = q->Item(uIsLeft ? pi + 1 : pi);
    const int m = n->Count();
    const int k = (m - MinPageItems + 1) / 2;
    PageRef& leftRef = uIsLeft ? u : n;
    PageRef& rightRef = uIsLeft ? n : u;
    IsamPage& left = *leftRef;
    IsamPage& right = *rightRef;
    Run run(itemSize);
    Assemble(run, left.Item(1), left.Count(), sep, right.Child(0), right.Item(1), right.Count());
    u.MarkDirty();
    n.MarkDirty();
    q.MarkDirty();
    if (k >= 1) {
      // Borrow k items through the parent.
      const int leftCount = uIsLeft ? u->Count() + k : m - k;
      Distribute(run, left, right, rightRef.number(), leftCount, sep);
      break;
    }
    // Merge both pages and the separator into the left one.
    std::memcpy(left.Item(1), run.At(0), static_cast<std::size_t>(run.size()) * itemSize);
    left.SetCount(run.size());
    RemoveItem(*q, uIsLeft ? pi + 1 : pi);
    freed[freedCount++] = std::move(rightRef);
  }
  if (path[0]->Count() == 0) {
    s_.root = path[0]->Child(0);
    freed[freedCount++] = std::move(path[0]);
  }
  --s_.keyCount;
  int first = kBtOk;
  for (int i = 0; i < freedCount; ++i) {
    const int rc = pool_.ReleasePage(freed[i]);
    if (rc != kBtOk && first == kBtOk) first = rc;
  }
  return first;
}

}  // namespace kv
