// pagepool: B-tree pages in memory and the pool of page buffers shared by all
// open fileblocks.
//
// Page on disk (all numbers little-endian; key length KL of the index, 1..255):
//   0  word   item count, 0..62
//   2  int32  leftmost child page, 0 in a leaf
//   6  items  count x (KL + 9) bytes:
//        0 int32 record number, 4 int32 right child (0 in a leaf),
//        8 byte key length in use (0..KL), 9 KL key bytes (only the used ones count)
// A page area is (KL + 9) x 62 + 6 bytes; it is read whole and written up to
// its last used item.
//
// A buffer holds a page in exactly that form, so a page is never converted on
// its way in or out, and a buffer is only as large as its index's page area:
// the pool's memory is a byte budget (so many pages of the largest size), and
// an index of short keys keeps many more pages than that in memory.
//
// Invariants:
// - Every page handed out has passed CheckPage: item count <= 62, each key
//   length <= KL, record numbers >= 1, children 0 or within the index's pages,
//   and either all children 0 (leaf) or none, an inner page holding at least
//   one item, keys ascending (equal keys by ascending record number). Damaged bytes give kBtCoreIndexCorrupt and never reach the tree
//   code.
// - Every buffer is on the LRU list; the hash map holds exactly the buffers
//   that have an owner, keyed by (store, index, page); the dirty list holds
//   exactly the owned buffers whose page differs from the disk. Page bytes
//   never hold pointers.
// - The bytes of all buffers (with their bookkeeping) stay within the budget.
// - A pinned buffer (a live PageRef) is never evicted nor freed; free buffers
//   gather at the least recently used end.
// - Dirty pages are written only when their buffer is reused or the owner is
//   flushed; a page whose write failed stays dirty in the pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kv {

inline constexpr int PageSize = 62;      // items per page
inline constexpr int MaxPageSize = 62;
inline constexpr int MinPageItems = 31;  // every page but the root holds at least this many
inline constexpr int MaxKeyLen = 255;
inline constexpr int MaxHeight = 8;
// The fewest pages of the largest size a pool holds: an insertion that splits
// every page from a leaf at the greatest depth up to the root pins the path,
// a new page per level, a new root and the neighbour it looked at.
inline constexpr int kMinPoolPages = 2 * MaxHeight + 2;

constexpr std::size_t PageAreaSize(int keyLength) {
  return static_cast<std::size_t>(keyLength + 9) * PageSize + 6;
}
inline constexpr std::size_t kMaxPageArea = PageAreaSize(MaxKeyLen);

inline std::int32_t LoadI32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                   static_cast<std::uint32_t>(p[2]) << 16 |
                                   static_cast<std::uint32_t>(p[3]) << 24);
}
inline void StoreI32(std::uint8_t* p, std::int32_t v) {
  const auto u = static_cast<std::uint32_t>(v);
  p[0] = static_cast<std::uint8_t>(u);
  p[1] = static_cast<std::uint8_t>(u >> 8);
  p[2] = static_cast<std::uint8_t>(u >> 16);
  p[3] = static_cast<std::uint8_t>(u >> 24);
}

// One item in its disk form.
struct ItemBytes {
  static std::int32_t Ref(const std::uint8_t* it) { return LoadI32(it); }
  static std::int32_t Right(const std::uint8_t* it) { return LoadI32(it + 4); }
  static void SetRight(std::uint8_t* it, std::int32_t c) { StoreI32(it + 4, c); }
  static std::string_view Key(const std::uint8_t* it) {
    return {reinterpret_cast<const char*>(it + 9), it[8]};
  }
};

// A page worked on in place, in its disk form. Items count from 1 as the tree
// code counts; child 0 is the leftmost child.
class IsamPage {
 public:
  IsamPage() = default;
  IsamPage(std::uint8_t* bytes, int keyLength)
      : p_(bytes), itemSize_(static_cast<std::size_t>(keyLength) + 9) {}

  std::uint8_t* bytes() const { return p_; }
  std::size_t ItemSize() const { return itemSize_; }
  int KeyLength() const { return static_cast<int>(itemSize_) - 9; }
  std::size_t UsedSize() const { return 6 + static_cast<std::size_t>(Count()) * itemSize_; }

  int Count() const { return p_[0] | p_[1] << 8; }
  void SetCount(int n) {
    p_[0] = static_cast<std::uint8_t>(n);
    p_[1] = static_cast<std::uint8_t>(n >> 8);
  }
  std::uint8_t* Item(int i) const { return p_ + 6 + static_cast<std::size_t>(i - 1) * itemSize_; }
  std::int32_t Ref(int i) const { return ItemBytes::Ref(Item(i)); }
  std::string_view Key(int i) const { return ItemBytes::Key(Item(i)); }
  std::int32_t Child(int i) const { return i == 0 ? LoadI32(p_ + 2) : ItemBytes::Right(Item(i)); }
  void SetChild(int i, std::int32_t c) {
    if (i == 0)
      StoreI32(p_ + 2, c);
    else
      ItemBytes::SetRight(Item(i), c);
  }
  bool IsLeaf() const { return Child(0) == 0; }

 private:
  std::uint8_t* p_ = nullptr;
  std::size_t itemSize_ = 0;
};

// 0 when the page area can be handed to the tree code, else kBtCoreIndexCorrupt.
int CheckPage(const std::uint8_t* area, std::size_t size, int keyLength, std::int32_t pageLimit);

// The disk side of one fileblock's indexes, as the pool and the tree code need it.
class PageStore {
 public:
  virtual ~PageStore() = default;
  virtual int KeyLength(int index) const = 0;
  // Highest page number a child reference may name.
  virtual std::int32_t PageLimit(int index) const = 0;
  // All return 0 or a core status code.
  virtual int ReadPageArea(int index, std::int32_t page, std::uint8_t* buf, std::size_t size) = 0;
  virtual int WritePageArea(int index, std::int32_t page, const std::uint8_t* buf,
                            std::size_t size) = 0;
  virtual int AllocPage(int index, std::int32_t& page) = 0;
  virtual int FreePage(int index, std::int32_t page) = 0;
  // Called once before an index is changed (the fileblock's in-use mark).
  virtual int BeforeChange() { return 0; }
};

class PageRef;

class PagePool {
 public:
  // Memory for `pages` pages of the largest size, bookkeeping included.
  explicit PagePool(std::size_t pages);
  ~PagePool();
  PagePool(const PagePool&) = delete;
  PagePool& operator=(const PagePool&) = delete;

  // What one buffer of a page area costs, and the budget of `pages` largest pages.
  static std::size_t BufferCost(std::size_t area);
  static std::size_t BudgetFor(std::size_t pages) { return pages * BufferCost(kMaxPageArea); }

  std::size_t MemoryBudget() const { return budget_; }
  std::size_t MemoryUsed() const { return used_; }
  // The budget counted in pages of the largest size.
  std::size_t BufferCount() const { return budget_ / BufferCost(kMaxPageArea); }

  int GetPage(PageStore* store, int index, std::int32_t page, PageRef& out);
  // Takes a page number from the index's free chain or end; the page starts
  // empty and dirty.
  int NewPage(PageStore* store, int index, std::int32_t& page, PageRef& out);
  // Gives the page number back to the index and frees its buffer.
  int ReleasePage(PageRef& ref);
  // Writes every dirty page of the store; with `release` the buffers are freed.
  int FlushOwner(PageStore* store, bool release);
  // Forgets pages without writing them (close after failure, news from another station).
  void DropOwner(PageStore* store);
  void DropIndex(PageStore* store, int index);

  // Buffers that hold pages of the store (for tests and diagnostics).
  std::size_t OwnedBuffers(const PageStore* store) const;

 private:
  friend class PageRef;
  struct Buffer {
    Buffer* prev = nullptr;  // towards the most recently used end
    Buffer* next = nullptr;  // towards the least recently used end
    Buffer* dprev = nullptr;  // dirty list
    Buffer* dnext = nullptr;
    Buffer* oprev = nullptr;  // the buffers of the same owner and index
    Buffer* onext = nullptr;
    PageStore* owner = nullptr;
    int index = 0;
    std::int32_t page = 0;
    bool dirty = false;
    int pins = 0;
    std::size_t size = 0;  // page area bytes that follow the buffer
    IsamPage view;
    std::uint8_t* bytes() { return reinterpret_cast<std::uint8_t*>(this + 1); }
  };
  // The map from (store, index, page) to buffer: open addressing with
  // linear probing, so that a hit costs one probe rather than a chain walk.
  struct Slot {
    const PageStore* store = nullptr;
    int index = 0;
    std::int32_t page = 0;
    Buffer* buf = nullptr;  // nullptr: empty
  };
  int GetPageSlow(PageStore* store, int index, std::int32_t page, PageRef& out);
  std::size_t Home(const PageStore* store, int index, std::int32_t page) const;
  Buffer* Find(const PageStore* store, int index, std::int32_t page) const;
  void MapInsert(Buffer* b);
  void MapErase(const Buffer* b);
  // The first buffer of an owner's index (nullptr: none); `create` makes
  // room for one.
  Buffer** OwnedHead(const PageStore* store, int index, bool create);
  void OwnedLink(Buffer* b);
  void OwnedUnlink(Buffer* b);

  void Unlink(Buffer* b);
  void PushFront(Buffer* b);  // most recently used
  void PushBack(Buffer* b);   // least recently used
  void SetDirty(Buffer* b);
  void SetClean(Buffer* b);
  // A buffer for a page area of `size` bytes, not owned, at the old end.
  int TakeBuffer(std::size_t size, Buffer*& out);
  Buffer* Allocate(std::size_t size);
  void Destroy(Buffer* b);
  int WriteBuffer(Buffer* b);
  void Forget(Buffer* b);
  void Adopt(Buffer* b, PageStore* store, int index, std::int32_t page);

  std::size_t budget_ = 0;
  std::size_t used_ = 0;
  Buffer* head_ = nullptr;  // most recently used
  Buffer* tail_ = nullptr;  // least recently used
  Buffer* dirtyHead_ = nullptr;
  std::vector<Slot> slots_;
  std::size_t mapCount_ = 0;
  // Per owner and index the buffers holding its pages, so that dropping an
  // index (news from another station, at every lock under contention) costs
  // the pages it holds, not a walk of the whole pool.
  struct OwnedList {
    const PageStore* store = nullptr;
    int index = 0;
    Buffer* head = nullptr;
  };
  std::vector<OwnedList> owned_;
};

// A pinned page; the pool keeps it in memory while the reference lives.
class PageRef {
 public:
  PageRef() = default;
  PageRef(const PageRef&) = delete;
  PageRef& operator=(const PageRef&) = delete;
  PageRef(PageRef&& o) noexcept : pool_(o.pool_), buf_(o.buf_) { o.buf_ = nullptr; }
  PageRef& operator=(PageRef&& o) noexcept;
  ~PageRef() { Reset(); }

  explicit operator bool() const { return buf_ != nullptr; }
  IsamPage& operator*() const { return buf_->view; }
  IsamPage* operator->() const { return &buf_->view; }
  std::int32_t number() const { return buf_->page; }
  void MarkDirty() { pool_->SetDirty(buf_); }
  void Reset();

 private:
  friend class PagePool;
  PageRef(PagePool* pool, PagePool::Buffer* b) : pool_(pool), buf_(b) { ++b->pins; }
  PagePool* pool_ = nullptr;
  PagePool::Buffer* buf_ = nullptr;
};

inline PageRef& PageRef::operator=(PageRef&& o) noexcept {
  if (this != &o) {
    Reset();
    pool_ = o.pool_;
    buf_ = o.buf_;
    o.buf_ = nullptr;
  }
  return *this;
}

inline void PageRef::Reset() {
  if (buf_) --buf_->pins;
  buf_ = nullptr;
}

inline int PagePool::GetPage(PageStore* store, int index, std::int32_t page, PageRef& out) {
  // A step through a leaf asks for the page it asked for last: the most
  // recently used buffer. An owned buffer is the map's one for its key, so
  // matching its own key gives the map's answer without the probe, and it
  // is already at the front.
  if (Buffer* h = head_; h && h->owner == store && h->page == page && h->index == index) {
    out.Reset();
    out = PageRef(this, h);
    return 0;
  }
  return GetPageSlow(store, index, page, out);
}

// The core's one pool. Created by the core's start and freed by its exit.
// Returns its size in pages of the largest size, 0 when fewer than MaxHeight
// are asked for; a pool never holds fewer than kMinPoolPages.
std::int32_t CreateIsamPagePool(std::int32_t buffers);
void FreeIsamPagePool();
PagePool* IsamPagePool();

}  // namespace kv
