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
// Invariants:
// - Every page handed out has passed validation: item count <= 62, each key
//   length <= KL, record numbers >= 1, children 0 or within the index's pages,
//   and either all children 0 (leaf) or none, an inner page holding at least
//   one item. Damaged bytes give
//   kBtCoreIndexCorrupt and never reach the tree code.
// - Every buffer is on the LRU list; the hash map holds exactly the buffers
//   that have an owner, keyed by (store, index, page). Page bytes never hold
//   pointers.
// - A pinned buffer (a live PageRef) is never evicted; free buffers gather at
//   the least recently used end.
// - Dirty pages are written only when their buffer is reused or the owner is
//   flushed; a page whose write failed stays dirty in the pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace kv {

inline constexpr int PageSize = 62;      // items per page
inline constexpr int MaxPageSize = 62;
inline constexpr int MinPageItems = 31;  // every page but the root holds at least this many
inline constexpr int MaxKeyLen = 255;
inline constexpr int MaxHeight = 8;

struct PageItem {
  std::int32_t ref = 0;    // record number that owns the key
  std::int32_t right = 0;  // child with the keys between this item and the next
  std::uint8_t keyLen = 0;
  std::uint8_t key[MaxKeyLen] = {};
};

struct IsamPage {
  std::uint16_t count = 0;
  std::int32_t left = 0;  // child with the keys below the first item
  PageItem items[PageSize];

  // 1-based as the tree code counts; 0 is the leftmost child.
  PageItem& Item(int i) { return items[i - 1]; }
  const PageItem& Item(int i) const { return items[i - 1]; }
  std::int32_t Child(int i) const { return i == 0 ? left : items[i - 1].right; }
  void SetChild(int i, std::int32_t c) { (i == 0 ? left : items[i - 1].right) = c; }
};

constexpr std::size_t PageAreaSize(int keyLength) {
  return static_cast<std::size_t>(keyLength + 9) * PageSize + 6;
}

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

// Disk form <-> memory form. Decoding validates (see the invariants above).
int DecodePage(const std::uint8_t* area, std::size_t size, int keyLength, std::int32_t pageLimit,
               IsamPage& page);
std::size_t EncodePage(const IsamPage& page, int keyLength, std::uint8_t* area);

class PageRef;

class PagePool {
 public:
  // Allocates up to `buffers` buffers while memory lasts; see BufferCount().
  explicit PagePool(std::size_t buffers);
  ~PagePool();
  PagePool(const PagePool&) = delete;
  PagePool& operator=(const PagePool&) = delete;

  std::size_t BufferCount() const { return buffers_.size(); }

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
    PageStore* owner = nullptr;
    int index = 0;
    std::int32_t page = 0;
    bool dirty = false;
    int pins = 0;
    IsamPage data;
  };
  struct Key {
    const PageStore* store;
    int index;
    std::int32_t page;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const;
  };

  void Unlink(Buffer* b);
  void PushFront(Buffer* b);  // most recently used
  void PushBack(Buffer* b);   // least recently used
  int TakeVictim(Buffer*& victim);
  int WriteBuffer(Buffer* b);
  void Forget(Buffer* b);

  std::vector<std::unique_ptr<Buffer>> buffers_;
  Buffer* head_ = nullptr;  // most recently used
  Buffer* tail_ = nullptr;  // least recently used
  std::unordered_map<Key, Buffer*, KeyHash> map_;
  std::vector<std::uint8_t> scratch_;
};

// A pinned page; the pool keeps it in memory while the reference lives.
class PageRef {
 public:
  PageRef() = default;
  PageRef(const PageRef&) = delete;
  PageRef& operator=(const PageRef&) = delete;
  PageRef(PageRef&& o) noexcept : buf_(o.buf_) { o.buf_ = nullptr; }
  PageRef& operator=(PageRef&& o) noexcept;
  ~PageRef() { Reset(); }

  explicit operator bool() const { return buf_ != nullptr; }
  IsamPage& operator*() const { return buf_->data; }
  IsamPage* operator->() const { return &buf_->data; }
  std::int32_t number() const { return buf_->page; }
  void MarkDirty() { buf_->dirty = true; }
  void Reset();

 private:
  friend class PagePool;
  explicit PageRef(PagePool::Buffer* b) : buf_(b) { ++b->pins; }
  PagePool::Buffer* buf_ = nullptr;
};

// The core's one pool. Created by the core's start and freed by its exit.
// Returns the number of buffers obtained, 0 when fewer than MaxHeight could be had.
std::int32_t CreateIsamPagePool(std::int32_t buffers);
void FreeIsamPagePool();
PagePool* IsamPagePool();

}  // namespace kv
