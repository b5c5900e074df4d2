#include "dbengine/pagepool.h"

#include <algorithm>
#include <memory>
#include <new>
#include <vector>

#include "dbengine/btbase.h"
#include "dbengine/btree.h"

namespace kv {

namespace {

// Not destroyed at exit: the core may be shut down from another unit's
// destructor, after this unit's statics would be gone.
PagePool* gPool = nullptr;

// The map's slots per owned buffer (two, at most half full), counted against
// the budget too.
constexpr std::size_t kMapEntryCost = 2 * 24;

}  // namespace

int CheckPage(const std::uint8_t* area, std::size_t size, int keyLength, std::int32_t pageLimit) {
  if (keyLength < 1 || keyLength > MaxKeyLen || size < 6) return kBtCoreIndexCorrupt;
  const int count = area[0] | area[1] << 8;
  const std::size_t itemSize = static_cast<std::size_t>(keyLength) + 9;
  if (count > PageSize || 6 + count * itemSize > size) return kBtCoreIndexCorrupt;
  auto childOk = [&](std::int32_t c) { return c >= 0 && c <= pageLimit; };
  const std::int32_t left = LoadI32(area + 2);
  if (!childOk(left)) return kBtCoreIndexCorrupt;
  const bool leaf = left == 0;
  // An inner page without items has no separator: a parent step would index
  // before its first item.
  if (!leaf && count == 0) return kBtCoreIndexCorrupt;
  const std::uint8_t* p = area + 6;
  const std::uint8_t* prev = nullptr;
  for (int i = 0; i < count; ++i, p += itemSize) {
    const std::int32_t right = ItemBytes::Right(p);
    if (ItemBytes::Ref(p) < 1 || !childOk(right) || (right == 0) != leaf || p[8] > keyLength)
      return kBtCoreIndexCorrupt;
    // Items ascend by key, equal keys by record number: a flipped key byte
    // would otherwise send searches the wrong way without a trace.
    if (prev) {
      const int c = CompareKeys(ItemBytes::Key(prev), ItemBytes::Key(p));
      if (c > 0 || (c == 0 && ItemBytes::Ref(prev) >= ItemBytes::Ref(p))) return kBtCoreIndexCorrupt;
    }
    prev = p;
  }
  return kBtOk;
}


std::size_t PagePool::Home(const PageStore* store, int index, std::int32_t page) const {
  std::uint64_t h = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(store));
  h ^= (static_cast<std::uint64_t>(static_cast<std::uint32_t>(page)) << 8) + static_cast<std::uint64_t>(index & 0xFF);
  h *= 0x9E3779B97F4A7C15ull;
  h ^= h >> 29;
  return static_cast<std::size_t>(h) & (slots_.size() - 1);
}

PagePool::Buffer* PagePool::Find(const PageStore* store, int index, std::int32_t page) const {
  for (std::size_t i = Home(store, index, page);; i = (i + 1) & (slots_.size() - 1)) {
    const Slot& s = slots_[i];
    if (!s.buf) return nullptr;
    if (s.page == page && s.store == store && s.index == index) return s.buf;
  }
}

void PagePool::MapInsert(Buffer* b) {
  if ((mapCount_ + 1) * 2 > slots_.size()) {
    // At most half full keeps the probe runs short.
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    mapCount_ = 0;
    for (const Slot& s : old)
      if (s.buf) MapInsert(s.buf);
  }
  std::size_t i = Home(b->owner, b->index, b->page);
  while (slots_[i].buf) i = (i + 1) & (slots_.size() - 1);
  slots_[i] = Slot{b->owner, b->index, b->page, b};
  ++mapCount_;
}

void PagePool::MapErase(const Buffer* b) {
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = Home(b->owner, b->index, b->page);
  while (slots_[i].buf != b) {
    if (!slots_[i].buf) return;
    i = (i + 1) & mask;
  }
  // Close the gap: later entries of the run move back unless that would put
  // them before their home slot.
  for (std::size_t j = i;;) {
    slots_[i].buf = nullptr;
    for (;;) {
      j = (j + 1) & mask;
      if (!slots_[j].buf) {
        --mapCount_;
        return;
      }
      const std::size_t home = Home(slots_[j].store, slots_[j].index, slots_[j].page);
      const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
      if (!stays) break;
    }
    slots_[i] = slots_[j];
    i = j;
  }
}

std::size_t PagePool::BufferCost(std::size_t area) { return sizeof(Buffer) + area + kMapEntryCost; }

PagePool::PagePool(std::size_t pages) : budget_(BudgetFor(pages)), slots_(64) {}

PagePool::~PagePool() {
  while (tail_) Destroy(tail_);
}

void PagePool::Unlink(Buffer* b) {
  (b->prev ? b->prev->next : head_) = b->next;
  (b->next ? b->next->prev : tail_) = b->prev;
  b->prev = b->next = nullptr;
}

void PagePool::PushFront(Buffer* b) {
  b->prev = nullptr;
  b->next = head_;
  (head_ ? head_->prev : tail_) = b;
  head_ = b;
}

void PagePool::PushBack(Buffer* b) {
  b->next = nullptr;
  b->prev = tail_;
  (tail_ ? tail_->next : head_) = b;
  tail_ = b;
}

void PagePool::SetDirty(Buffer* b) {
  if (b->dirty) return;
  b->dirty = true;
  b->dprev = nullptr;
  b->dnext = dirtyHead_;
  if (dirtyHead_) dirtyHead_->dprev = b;
  dirtyHead_ = b;
}

void PagePool::SetClean(Buffer* b) {
  if (!b->dirty) return;
  b->dirty = false;
  (b->dprev ? b->dprev->dnext : dirtyHead_) = b->dnext;
  if (b->dnext) b->dnext->dprev = b->dprev;
  b->dprev = b->dnext = nullptr;
}

PagePool::Buffer* PagePool::Allocate(std::size_t size) {
  void* raw = ::operator new(sizeof(Buffer) + size, std::nothrow);
  if (!raw) return nullptr;
  Buffer* b = new (raw) Buffer();
  b->size = size;
  used_ += BufferCost(size);
  PushBack(b);
  return b;
}

void PagePool::Destroy(Buffer* b) {
  Forget(b);
  Unlink(b);
  used_ -= BufferCost(b->size);
  b->~Buffer();
  ::operator delete(static_cast<void*>(b));
}

int PagePool::WriteBuffer(Buffer* b) {
  const int rc = b->owner->WritePageArea(b->index, b->page, b->bytes(), b->view.UsedSize());
  if (rc == kBtOk) SetClean(b);
  return rc;
}

PagePool::Buffer** PagePool::OwnedHead(const PageStore* store, int index, bool create) {
  for (OwnedList& l : owned_)
    if (l.store == store && l.index == index) return &l.head;
  if (!create) return nullptr;
  for (OwnedList& l : owned_)
    if (!l.head) {
      l.store = store;
      l.index = index;
      return &l.head;
    }
  owned_.push_back(OwnedList{store, index, nullptr});
  return &owned_.back().head;
}

void PagePool::OwnedLink(Buffer* b) {
  Buffer** head = OwnedHead(b->owner, b->index, true);
  b->oprev = nullptr;
  b->onext = *head;
  if (*head) (*head)->oprev = b;
  *head = b;
}

void PagePool::OwnedUnlink(Buffer* b) {
  if (b->oprev) {
    b->oprev->onext = b->onext;
  } else if (Buffer** head = OwnedHead(b->owner, b->index, false)) {
    *head = b->onext;
  }
  if (b->onext) b->onext->oprev = b->oprev;
  b->oprev = b->onext = nullptr;
}

void PagePool::Forget(Buffer* b) {
  if (b->owner) {
    MapErase(b);
    OwnedUnlink(b);
  }
  b->owner = nullptr;
  SetClean(b);
  Unlink(b);
  PushBack(b);
}

void PagePool::Adopt(Buffer* b, PageStore* store, int index, std::int32_t page) {
  b->owner = store;
  b->index = index;
  b->page = page;
  b->view = IsamPage(b->bytes(), static_cast<int>((b->size - 6) / PageSize) - 9);
  MapInsert(b);
  OwnedLink(b);
  Unlink(b);
  PushFront(b);
}

int PagePool::TakeBuffer(std::size_t size, Buffer*& out) {
  const std::size_t cost = BufferCost(size);
  // Pins are few (an insert holds its path and the pages it creates), so the
  // walks past pinned buffers are short.
  for (;;) {
    Buffer* b = tail_;
    while (b && b->pins > 0) b = b->prev;
    // A buffer of the right size is taken over whole; others are given back
    // until the new one fits.
    if (b && (b->size == size && (!b->owner || used_ + cost > budget_))) {
      if (b->owner && b->dirty) {
        if (const int rc = WriteBuffer(b)) return rc;
      }
      Forget(b);
      out = b;
      return kBtOk;
    }
    // A free buffer of another size makes room rather than staying idle:
    // free buffers would otherwise pile up to the budget, and every walk of
    // the list (a close drops its owner's pages) would pass them all.
    if (b && !b->owner) {
      Destroy(b);
      continue;
    }
    if (used_ + cost <= budget_) {
      if (Buffer* n = Allocate(size)) {
        out = n;
        return kBtOk;
      }
      // Out of memory: live within what is already held.
      budget_ = used_;
    }
    if (!b) return kBtCoreTooFewPageBuffers;
    if (b->owner && b->dirty) {
      if (const int rc = WriteBuffer(b)) return rc;
    }
    Destroy(b);
  }
}

int PagePool::GetPageSlow(PageStore* store, int index, std::int32_t page, PageRef& out) {
  out.Reset();
  if (Buffer* b = Find(store, index, page)) {
    if (b != head_) {
      Unlink(b);
      PushFront(b);
    }
    out = PageRef(this, b);
    return kBtOk;
  }
  const std::int32_t limit = store->PageLimit(index);
  if (page < 1 || page > limit) return kBtCoreIndexCorrupt;
  const int kl = store->KeyLength(index);
  if (kl < 1 || kl > MaxKeyLen) return kBtCoreIndexCorrupt;
  const std::size_t size = PageAreaSize(kl);
  Buffer* b = nullptr;
  int rc = TakeBuffer(size, b);
  if (rc != kBtOk) return rc;
  rc = store->ReadPageArea(index, page, b->bytes(), size);
  if (rc == kBtOk) rc = CheckPage(b->bytes(), size, kl, limit);
  if (rc != kBtOk) return rc;  // the buffer stays free at the old end
  Adopt(b, store, index, page);
  out = PageRef(this, b);
  return kBtOk;
}

int PagePool::NewPage(PageStore* store, int index, std::int32_t& page, PageRef& out) {
  out.Reset();
  const int kl = store->KeyLength(index);
  if (kl < 1 || kl > MaxKeyLen) return kBtCoreIndexCorrupt;
  Buffer* b = nullptr;
  int rc = TakeBuffer(PageAreaSize(kl), b);
  if (rc != kBtOk) return rc;
  std::int32_t number = 0;
  rc = store->AllocPage(index, number);
  if (rc != kBtOk) return rc;
  // A stale buffer of a page number that was freed and is now reused.
  if (Buffer* stale = Find(store, index, number)) {
    if (stale->pins > 0) return kBtCoreIndexCorrupt;
    Forget(stale);
  }
  Adopt(b, store, index, number);
  b->view.SetCount(0);
  b->view.SetChild(0, 0);
  SetDirty(b);
  page = number;
  out = PageRef(this, b);
  return kBtOk;
}

int PagePool::ReleasePage(PageRef& ref) {
  Buffer* b = ref.buf_;
  const int rc = b->owner->FreePage(b->index, b->page);
  if (rc != kBtOk) return rc;
  ref.Reset();
  Forget(b);
  return kBtOk;
}

int PagePool::FlushOwner(PageStore* store, bool release) {
  int first = kBtOk;
  // In file order: the writes then go out as one sweep.
  std::vector<Buffer*> dirty;
  for (Buffer* b = dirtyHead_; b; b = b->dnext)
    if (b->owner == store) dirty.push_back(b);
  std::sort(dirty.begin(), dirty.end(), [](const Buffer* a, const Buffer* b) {
    return a->page != b->page ? a->page < b->page : a->index < b->index;
  });
  for (Buffer* b : dirty) {
    const int rc = WriteBuffer(b);
    if (rc != kBtOk && first == kBtOk) first = rc;  // the page stays: it is not on disk
  }
  if (release) {
    // Forget moves a buffer to the old end, where the walk meets it again
    // without an owner.
    for (Buffer* b = head_; b;) {
      Buffer* next = b->next;
      if (b->owner == store && !b->dirty && b->pins == 0) Forget(b);
      b = next;
    }
  }
  return first;
}

void PagePool::DropOwner(PageStore* store) {
  for (OwnedList& l : owned_)
    if (l.store == store)
      while (l.head) Forget(l.head);
}

void PagePool::DropIndex(PageStore* store, int index) {
  if (Buffer** head = OwnedHead(store, index, false))
    while (*head) Forget(*head);
}

std::size_t PagePool::OwnedBuffers(const PageStore* store) const {
  std::size_t n = 0;
  for (const Buffer* b = head_; b; b = b->next) n += b->owner == store;
  return n;
}

std::int32_t CreateIsamPagePool(std::int32_t buffers) {
  FreeIsamPagePool();
  if (buffers < MaxHeight) return 0;
  auto pool = std::make_unique<PagePool>(static_cast<std::size_t>(std::max(buffers, kMinPoolPages)));
  gPool = pool.release();
  return static_cast<std::int32_t>(gPool->BufferCount());
}

void FreeIsamPagePool() {
  delete gPool;
  gPool = nullptr;
}

PagePool* IsamPagePool() { return gPool; }

}  // namespace kv
