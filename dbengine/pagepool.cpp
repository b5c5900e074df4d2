#include "dbengine/pagepool.h"

#include <cstring>
#include <new>

#include "dbengine/btbase.h"

namespace kv {

namespace {

std::int32_t GetI32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                   static_cast<std::uint32_t>(p[2]) << 16 |
                                   static_cast<std::uint32_t>(p[3]) << 24);
}
void PutI32(std::uint8_t* p, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  p[0] = static_cast<std::uint8_t>(u);
  p[1] = static_cast<std::uint8_t>(u >> 8);
  p[2] = static_cast<std::uint8_t>(u >> 16);
  p[3] = static_cast<std::uint8_t>(u >> 24);
}

// Not destroyed at exit: the core may be shut down from another unit's
// destructor, after this unit's statics would be gone.
PagePool* gPool = nullptr;

}  // namespace

int DecodePage(const std::uint8_t* area, std::size_t size, int keyLength, std::int32_t pageLimit,
               IsamPage& page) {
  if (keyLength < 1 || keyLength > MaxKeyLen || size < 6) return kBtCoreIndexCorrupt;
  const int count = area[0] | area[1] << 8;
  const std::size_t itemSize = static_cast<std::size_t>(keyLength) + 9;
  if (count > PageSize || 6 + count * itemSize > size) return kBtCoreIndexCorrupt;
  auto childOk = [&](std::int32_t c) { return c >= 0 && c <= pageLimit; };
  page.count = static_cast<std::uint16_t>(count);
  page.left = GetI32(area + 2);
  if (!childOk(page.left)) return kBtCoreIndexCorrupt;
  const bool leaf = page.left == 0;
  // An inner page without items has no separator: a parent step would index
  // before its first item.
  if (!leaf && count == 0) return kBtCoreIndexCorrupt;
  const std::uint8_t* p = area + 6;
  for (int i = 0; i < count; ++i, p += itemSize) {
    PageItem& it = page.items[i];
    it.ref = GetI32(p);
    it.right = GetI32(p + 4);
    it.keyLen = p[8];
    if (it.ref < 1 || !childOk(it.right) || (it.right == 0) != leaf || it.keyLen > keyLength)
      return kBtCoreIndexCorrupt;
    std::memcpy(it.key, p + 9, it.keyLen);
    std::memset(it.key + it.keyLen, 0, MaxKeyLen - it.keyLen);
  }
  return kBtOk;
}

std::size_t EncodePage(const IsamPage& page, int keyLength, std::uint8_t* area) {
  const std::size_t itemSize = static_cast<std::size_t>(keyLength) + 9;
  area[0] = static_cast<std::uint8_t>(page.count);
  area[1] = static_cast<std::uint8_t>(page.count >> 8);
  PutI32(area + 2, page.left);
  std::uint8_t* p = area + 6;
  for (int i = 0; i < page.count; ++i, p += itemSize) {
    const PageItem& it = page.items[i];
    PutI32(p, it.ref);
    PutI32(p + 4, it.right);
    const int len = it.keyLen <= keyLength ? it.keyLen : keyLength;
    p[8] = static_cast<std::uint8_t>(len);
    std::memcpy(p + 9, it.key, static_cast<std::size_t>(len));
    std::memset(p + 9 + len, 0, static_cast<std::size_t>(keyLength - len));
  }
  return 6 + page.count * itemSize;
}

PageRef& PageRef::operator=(PageRef&& o) noexcept {
  if (this != &o) {
    Reset();
    buf_ = o.buf_;
    o.buf_ = nullptr;
  }
  return *this;
}

void PageRef::Reset() {
  if (buf_) --buf_->pins;
  buf_ = nullptr;
}

std::size_t PagePool::KeyHash::operator()(const Key& k) const {
  std::size_t h = std::hash<const void*>()(k.store);
  h ^= (static_cast<std::size_t>(static_cast<std::uint32_t>(k.page)) * 0x9E3779B97F4A7C15ull) +
       static_cast<std::size_t>(k.index) * 0x100000001B3ull + (h << 6) + (h >> 2);
  return h;
}

PagePool::PagePool(std::size_t buffers) : scratch_(PageAreaSize(MaxKeyLen)) {
  buffers_.reserve(buffers);
  for (std::size_t i = 0; i < buffers; ++i) {
    std::unique_ptr<Buffer> b(new (std::nothrow) Buffer());
    if (!b) break;
    PushBack(b.get());
    buffers_.push_back(std::move(b));
  }
  map_.reserve(buffers_.size());
}

PagePool::~PagePool() = default;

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

int PagePool::WriteBuffer(Buffer* b) {
  const int kl = b->owner->KeyLength(b->index);
  const std::size_t used = EncodePage(b->data, kl, scratch_.data());
  const int rc = b->owner->WritePageArea(b->index, b->page, scratch_.data(), used);
  if (rc == kBtOk) b->dirty = false;
  return rc;
}

void PagePool::Forget(Buffer* b) {
  if (b->owner) map_.erase(Key{b->owner, b->index, b->page});
  b->owner = nullptr;
  b->dirty = false;
  Unlink(b);
  PushBack(b);
}

int PagePool::TakeVictim(Buffer*& victim) {
  // Pins are few (a tree step holds at most four pages), so this walk is short.
  Buffer* b = tail_;
  while (b && b->pins > 0) b = b->prev;
  if (!b) return kBtCoreTooFewPageBuffers;
  if (b->owner && b->dirty) {
    const int rc = WriteBuffer(b);
    if (rc != kBtOk) return rc;
  }
  Forget(b);
  victim = b;
  return kBtOk;
}

int PagePool::GetPage(PageStore* store, int index, std::int32_t page, PageRef& out) {
  out.Reset();
  if (auto it = map_.find(Key{store, index, page}); it != map_.end()) {
    Buffer* b = it->second;
    Unlink(b);
    PushFront(b);
    out = PageRef(b);
    return kBtOk;
  }
  const std::int32_t limit = store->PageLimit(index);
  if (page < 1 || page > limit) return kBtCoreIndexCorrupt;
  Buffer* b = nullptr;
  int rc = TakeVictim(b);
  if (rc != kBtOk) return rc;
  const int kl = store->KeyLength(index);
  const std::size_t size = PageAreaSize(kl);
  rc = store->ReadPageArea(index, page, scratch_.data(), size);
  if (rc == kBtOk) rc = DecodePage(scratch_.data(), size, kl, limit, b->data);
  if (rc != kBtOk) return rc;  // the victim stays free at the old end
  b->owner = store;
  b->index = index;
  b->page = page;
  b->dirty = false;
  map_.emplace(Key{store, index, page}, b);
  Unlink(b);
  PushFront(b);
  out = PageRef(b);
  return kBtOk;
}

int PagePool::NewPage(PageStore* store, int index, std::int32_t& page, PageRef& out) {
  out.Reset();
  Buffer* b = nullptr;
  int rc = TakeVictim(b);
  if (rc != kBtOk) return rc;
  std::int32_t number = 0;
  rc = store->AllocPage(index, number);
  if (rc != kBtOk) return rc;
  // A stale buffer of a page number that was freed and is now reused.
  if (auto it = map_.find(Key{store, index, number}); it != map_.end()) {
    if (it->second->pins > 0) return kBtCoreIndexCorrupt;
    Forget(it->second);
  }
  b->owner = store;
  b->index = index;
  b->page = number;
  b->dirty = true;
  b->data.count = 0;
  b->data.left = 0;
  map_.emplace(Key{store, index, number}, b);
  Unlink(b);
  PushFront(b);
  page = number;
  out = PageRef(b);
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
  for (auto& up : buffers_) {
    Buffer* b = up.get();
    if (b->owner != store) continue;
    if (b->dirty) {
      const int rc = WriteBuffer(b);
      if (rc != kBtOk) {
        if (first == kBtOk) first = rc;
        continue;  // keep the page: it is not on disk
      }
    }
    if (release && b->pins == 0) Forget(b);
  }
  return first;
}

void PagePool::DropOwner(PageStore* store) {
  for (auto& up : buffers_)
    if (up->owner == store) Forget(up.get());
}

void PagePool::DropIndex(PageStore* store, int index) {
  for (auto& up : buffers_)
    if (up->owner == store && up->index == index) Forget(up.get());
}

std::size_t PagePool::OwnedBuffers(const PageStore* store) const {
  std::size_t n = 0;
  for (auto& up : buffers_) n += up->owner == store;
  return n;
}

std::int32_t CreateIsamPagePool(std::int32_t buffers) {
  FreeIsamPagePool();
  if (buffers < MaxHeight) return 0;
  auto pool = std::make_unique<PagePool>(static_cast<std::size_t>(buffers));
  if (pool->BufferCount() < static_cast<std::size_t>(MaxHeight)) return 0;
  gPool = pool.release();
  return static_cast<std::int32_t>(gPool->BufferCount());
}

void FreeIsamPagePool() {
  delete gPool;
  gPool = nullptr;
}

PagePool* IsamPagePool() { return gPool; }

}  // namespace kv
