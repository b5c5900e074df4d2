#include "dbengine/btree.h"

#include <cstring>
#include <vector>

#include "dbengine/btbase.h"

namespace kv {

namespace {

std::string_view KeyOf(const PageItem& it) {
  return {reinterpret_cast<const char*>(it.key), it.keyLen};
}

PageItem MakeItem(std::int32_t ref, std::string_view key) {
  PageItem it;
  it.ref = ref;
  it.right = 0;
  it.keyLen = static_cast<std::uint8_t>(key.size());
  std::memcpy(it.key, key.data(), key.size());
  return it;
}

bool IsNotFoundClass(int rc) { return rc >= 10200 && rc <= 10299; }

// One ordered run of items: a left page, the separator between it and its
// right sibling, the right page. Big enough for two full pages, one new item
// and the separator.
std::vector<PageItem>& Run() {
  static thread_local std::vector<PageItem> run;
  run.reserve(2 * PageSize + 2);
  run.clear();
  return run;
}

void Assemble(std::vector<PageItem>& run, const PageItem* a, int na, PageItem sep,
              std::int32_t rightLeftmost, const PageItem* b, int nb) {
  run.insert(run.end(), a, a + na);
  sep.right = rightLeftmost;
  run.push_back(sep);
  run.insert(run.end(), b, b + nb);
}

// Splits the run again: the left page takes `leftCount` items, the next item
// becomes the parent's separator and the rest goes to the right page.
void Distribute(const std::vector<PageItem>& run, IsamPage& left, IsamPage& right,
                std::int32_t rightNumber, int leftCount, PageItem& parentSep) {
  const int total = static_cast<int>(run.size());
  for (int i = 0; i < leftCount; ++i) left.items[i] = run[i];
  left.count = static_cast<std::uint16_t>(leftCount);
  PageItem mid = run[leftCount];
  right.left = mid.right;
  for (int i = leftCount + 1; i < total; ++i) right.items[i - leftCount - 1] = run[i];
  right.count = static_cast<std::uint16_t>(total - leftCount - 1);
  mid.right = rightNumber;
  parentSep = mid;
}

}  // namespace

int CompareKeys(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  if (n > 0) {
    const int c = std::memcmp(a.data(), b.data(), n);
    if (c != 0) return c < 0 ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
}

int Btree::Compare(std::string_view key, std::int32_t ref, const PageItem& item) const {
  const int c = CompareKeys(key, KeyOf(item));
  if (c != 0 || !s_.duplicates) return c;
  return ref < item.ref ? -1 : ref > item.ref ? 1 : 0;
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
  while (page != 0) {
    if (s_.depth == MaxHeight) return kBtCoreIndexCorrupt;
    PageRef p;
    if (int rc = Get(page, p)) return rc;
    BtreePathLevel& lv = s_.path[s_.depth++];
    lv.page = page;
    int l = 1, r = p->count, m = 0;
    while (r >= l) {
      m = (l + r) / 2;
      const int c = Compare(key, ref, p->Item(m));
      if (c <= 0) r = m - 1;
      if (c >= 0) l = m + 1;
    }
    if (l - r > 1) {
      ref = p->Item(m).ref;
      lv.item = m;
      s_.pathValid = true;
      found = Found::yes;
      return kBtOk;
    }
    lv.item = r;
    page = p->Child(r);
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
      if (s_.depth == 0) return kBtCoreNoPrevKey;
      const BtreePathLevel& lv = s_.path[s_.depth - 1];
      PageRef p;
      if (int rc = Get(lv.page, p)) return rc;
      ref = p->Item(lv.item).ref;
      key.assign(KeyOf(p->Item(lv.item)));
      return kBtOk;
    }
    if (f == Found::no && s_.depth == 0) {
      // Nothing is smaller: the first key is the next one.
      s_.pathValid = true;
    }
  }

  std::int32_t child = s_.root;
  if (s_.depth > 0) {
    BtreePathLevel& lv = s_.path[s_.depth - 1];
    PageRef p;
    if (int rc = Get(lv.page, p)) return rc;
    if (forward) {
      child = p->Child(lv.item);
    } else if (lv.item > 0) {
      --lv.item;
      child = p->Child(lv.item);
    } else {
      child = 0;
    }
  }
  while (child != 0) {
    if (s_.depth == MaxHeight) return kBtCoreIndexCorrupt;
    PageRef p;
    if (int rc = Get(child, p)) return rc;
    s_.path[s_.depth++] = {child, forward ? 0 : p->count};
    child = p->Child(forward ? 0 : p->count);
  }
  while (s_.depth > 0) {
    BtreePathLevel& lv = s_.path[s_.depth - 1];
    PageRef p;
    if (int rc = Get(lv.page, p)) return rc;
    if (forward ? lv.item < p->count : lv.item > 0) {
      if (forward) ++lv.item;
      ref = p->Item(lv.item).ref;
      key.assign(KeyOf(p->Item(lv.item)));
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
  if (s_.depth == 0) return kBtCoreNoPrevKey;
  const BtreePathLevel& lv = s_.path[s_.depth - 1];
  PageRef p;
  if (int rc = Get(lv.page, p)) return rc;
  ref = p->Item(lv.item).ref;
  key.assign(KeyOf(p->Item(lv.item)));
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
  if (s_.root == 0) {
    std::int32_t number = 0;
    PageRef p;
    if (int rc = pool_.NewPage(&store_, index_, number, p)) return rc;
    p->count = 1;
    p->left = 0;
    p->Item(1) = MakeItem(ref, key);
    p.MarkDirty();
    s_.root = number;
    ++s_.keyCount;
    return kBtOk;
  }
  BtreePathLevel path[MaxHeight];
  int depth = 0;
  std::int32_t page = s_.root;
  while (page != 0) {
    if (depth == MaxHeight) return kBtCoreIndexCorrupt;
    PageRef p;
    if (int rc = Get(page, p)) return rc;
    int l = 1, r = p->count;
    while (r >= l) {
      const int m = (l + r) / 2;
      const int c = Compare(key, ref, p->Item(m));
      if (c == 0) return kBtCoreDuplicateKey;
      if (c < 0) r = m - 1; else l = m + 1;
    }
    path[depth++] = {page, r};
    page = p->Child(r);
  }
  if (int rc = InsertUp(depth - 1, path, MakeItem(ref, key))) return rc;
  ++s_.keyCount;
  return kBtOk;
}

int Btree::InsertUp(int level, const BtreePathLevel* path, PageItem item) {
  for (;;) {
    PageRef p;
    if (int rc = Get(path[level].page, p)) return rc;
    const int pos = path[level].item;  // the item goes after this one
    if (p->count < PageSize) {
      std::memmove(&p->items[pos + 1], &p->items[pos], sizeof(PageItem) * (p->count - pos));
      p->items[pos] = item;
      ++p->count;
      p.MarkDirty();
      return kBtOk;
    }
    // The page is full: line up its 62 items with the new one.
    static thread_local PageItem full[PageSize + 1];
    std::memcpy(full, p->items, sizeof(PageItem) * pos);
    full[pos] = item;
    std::memcpy(full + pos + 1, p->items + pos, sizeof(PageItem) * (PageSize - pos));

    if (level > 0) {
      PageRef q;
      if (int rc = Get(path[level - 1].page, q)) return rc;
      const int pi = path[level - 1].item;
      const bool pIsLeft = pi < q->count;  // the right sibling unless p is the last child
      const int sepIdx = pIsLeft ? pi + 1 : pi;
      PageRef n;
      if (int rc = Get(q->Child(pIsLeft ? pi + 1 : pi - 1), n)) return rc;
      const int m = n->count;
      if (m < PageSize) {
        auto& run = Run();
        const int fullKeeps = (PageSize + 1 + m + 1) / 2;
        const int neighbourGets = (PageSize + 1 + m) / 2;
        if (pIsLeft) {
          Assemble(run, full, PageSize + 1, q->Item(sepIdx), n->left, n->items, m);
          Distribute(run, *p, *n, n.number(), fullKeeps, q->Item(sepIdx));
        } else {
          Assemble(run, n->items, m, q->Item(sepIdx), p->left, full, PageSize + 1);
          Distribute(run, *n, *p, p.number(), neighbourGets, q->Item(sepIdx));
        }
        p.MarkDirty();
        n.MarkDirty();
        q.MarkDirty();
        return kBtOk;
      }
    }

    // Split: 31 stay, the 32nd goes up, 31 go to a new right page.
    std::int32_t rightNo = 0;
    PageRef r;
    if (int rc = pool_.NewPage(&store_, index_, rightNo, r)) return rc;
    std::memcpy(p->items, full, sizeof(PageItem) * MinPageItems);
    p->count = MinPageItems;
    PageItem up = full[MinPageItems];
    r->left = up.right;
    std::memcpy(r->items, full + MinPageItems + 1, sizeof(PageItem) * MinPageItems);
    r->count = MinPageItems;
    up.right = rightNo;
    p.MarkDirty();
    r.MarkDirty();
    if (level == 0) {
      std::int32_t rootNo = 0;
      PageRef t;
      if (int rc = pool_.NewPage(&store_, index_, rootNo, t)) return rc;
      t->count = 1;
      t->left = p.number();
      t->Item(1) = up;
      t.MarkDirty();
      s_.root = rootNo;
      return kBtOk;
    }
    item = up;
    --level;
  }
}

int Btree::DeleteKey(std::int32_t ref, std::string_view key) {
  if (int rc = store_.BeforeChange()) return rc;
  s_.pathValid = false;
  BtreePathLevel path[MaxHeight];
  int depth = 0;
  int foundLevel = -1, foundItem = 0;
  std::int32_t page = s_.root;
  while (page != 0) {
    if (depth == MaxHeight) return kBtCoreIndexCorrupt;
    PageRef p;
    if (int rc = Get(page, p)) return rc;
    int l = 1, r = p->count, m = 0;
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
      if (p->Item(m).ref != ref) return kBtCoreDeleteKeyNotFound;
      foundLevel = depth;
      foundItem = m;
      path[depth++] = {page, m - 1};
      break;
    }
    path[depth++] = {page, r};
    page = p->Child(r);
  }
  if (foundLevel < 0) return kBtCoreDeleteKeyNotFound;

  {
    PageRef f;
    if (int rc = Get(path[foundLevel].page, f)) return rc;
    if (f->left == 0) {
      std::memmove(&f->items[foundItem - 1], &f->items[foundItem],
                   sizeof(PageItem) * (f->count - foundItem));
      --f->count;
      f.MarkDirty();
    } else {
      // Take the predecessor from the rightmost leaf of the left subtree.
      std::int32_t child = f->Child(foundItem - 1);
      PageRef leaf;
      while (child != 0) {
        if (depth == MaxHeight) return kBtCoreIndexCorrupt;
        if (int rc = Get(child, leaf)) return rc;
        path[depth++] = {child, leaf->count};
        child = leaf->Child(leaf->count);
      }
      if (leaf->count == 0) return kBtCoreIndexCorrupt;
      const PageItem& pred = leaf->Item(leaf->count);
      PageItem& target = f->Item(foundItem);
      const std::int32_t keepRight = target.right;
      target = pred;
      target.right = keepRight;
      --leaf->count;
      f.MarkDirty();
      leaf.MarkDirty();
    }
  }
  if (int rc = FixUnderflow(depth - 1, path)) return rc;

  PageRef root;
  if (int rc = Get(s_.root, root)) return rc;
  if (root->count == 0) {
    const std::int32_t newRoot = root->left;
    if (int rc = pool_.ReleasePage(root)) return rc;
    s_.root = newRoot;
  }
  --s_.keyCount;
  return kBtOk;
}

int Btree::FixUnderflow(int level, const BtreePathLevel* path) {
  while (level > 0) {
    PageRef u;
    if (int rc = Get(path[level].page, u)) return rc;
    if (u->count >= MinPageItems) return kBtOk;
    PageRef q;
    if (int rc = Get(path[level - 1].page, q)) return rc;
    const int pi = path[level - 1].item;
    const bool uIsLeft = pi < q->count;  // the left sibling only for the last child
    const int sepIdx = uIsLeft ? pi + 1 : pi;
    PageRef n;
    if (int rc = Get(q->Child(uIsLeft ? pi + 1 : pi - 1), n)) return rc;
    const int m = n->count;
    const int k = (m - MinPageItems + 1) / 2;
    PageRef& leftRef = uIsLeft ? u : n;
    PageRef& rightRef = uIsLeft ? n : u;
    IsamPage& left = *leftRef;
    IsamPage& right = *rightRef;
    auto& run = Run();
    Assemble(run, left.items, left.count, q->Item(sepIdx), right.left, right.items, right.count);
    if (k >= 1) {
      // Borrow k items through the parent.
      const int leftCount = uIsLeft ? u->count + k : m - k;
      Distribute(run, left, right, rightRef.number(), leftCount, q->Item(sepIdx));
      u.MarkDirty();
      n.MarkDirty();
      q.MarkDirty();
      return kBtOk;
    }
    // Merge both pages and the separator into the left one.
    if (run.size() > static_cast<std::size_t>(PageSize)) return kBtCoreIndexCorrupt;
    std::memcpy(left.items, run.data(), sizeof(PageItem) * run.size());
    left.count = static_cast<std::uint16_t>(run.size());
    leftRef.MarkDirty();
    std::memmove(&q->items[sepIdx - 1], &q->items[sepIdx], sizeof(PageItem) * (q->count - sepIdx));
    --q->count;
    q.MarkDirty();
    if (int rc = pool_.ReleasePage(rightRef)) return rc;
    --level;
  }
  return kBtOk;
}

}  // namespace kv
