#include "dbengine/btreekeys.h"

#include <memory>
#include <unordered_map>
#include <utility>

#include "dbengine/btbase.h"
#include "dbengine/btree.h"
#include "dbengine/isam.h"

namespace kv {

namespace {

int FailureCode() { return IsamError != 0 ? IsamError : kBtCoreIndexCorrupt; }

class FileBlockStore final : public PageStore {
 public:
  explicit FileBlockStore(FileBlock& fb) : fb_(fb) {}
  int KeyLength(int k) const override { return fb_.desc[static_cast<std::size_t>(k)].keyLength; }
  std::int32_t PageLimit(int k) const override {
    const std::int32_t h = fb_.desc[static_cast<std::size_t>(k)].highest;
    return h < fb_.slotCount ? h : fb_.slotCount;
  }
  int ReadPageArea(int k, std::int32_t page, std::uint8_t* buf, std::size_t size) override {
    if (size != static_cast<std::size_t>(fb_.desc[static_cast<std::size_t>(k)].sectionLength))
      return kBtCoreIndexCorrupt;
    return IndexPageRead(fb_, k, page, buf) ? kBtOk : FailureCode();
  }
  int WritePageArea(int k, std::int32_t page, const std::uint8_t* buf, std::size_t size) override {
    return IndexPageWrite(fb_, k, page, buf, size) ? kBtOk : FailureCode();
  }
  int AllocPage(int k, std::int32_t& page) override {
    return AllocSection(fb_, k, page) ? kBtOk : FailureCode();
  }
  int FreePage(int k, std::int32_t page) override {
    return FreeSection(fb_, k, page) ? kBtOk : FailureCode();
  }
  int BeforeChange() override { return MarkModified(fb_) ? kBtOk : FailureCode(); }

 private:
  FileBlock& fb_;
};

// Never destroyed, like the pool: the core may shut down during exit.
std::unordered_map<const FileBlock*, std::unique_ptr<FileBlockStore>>& Stores() {
  static auto* stores = new std::unordered_map<const FileBlock*, std::unique_ptr<FileBlockStore>>;
  return *stores;
}

// The store of the fileblock used last: a run of key routines on one
// fileblock then skips the map. Cleared whenever a store goes.
const FileBlock* gLastBlock = nullptr;
FileBlockStore* gLastStore = nullptr;

void ForgetStore(const FileBlock* fb) {
  gLastBlock = nullptr;
  gLastStore = nullptr;
  if (fb)
    Stores().erase(fb);
  else
    Stores().clear();
}

FileBlockStore* FindStore(const FileBlock& fb) {
  auto it = Stores().find(&fb);
  return it == Stores().end() ? nullptr : it->second.get();
}

class PoolCache final : public IsamPageCache {
 public:
  std::int32_t Allocate(std::int32_t wanted) override { return CreateIsamPagePool(wanted); }
  void Free() override {
    FreeIsamPagePool();
    ForgetStore(nullptr);
  }
  bool WriteDirtyPages(FileBlock& fb, bool release) override {
    PagePool* pool = IsamPagePool();
    FileBlockStore* store = FindStore(fb);
    if (!pool || !store) return true;
    if (const int rc = pool->FlushOwner(store, release)) {
      IsamSetError(rc);
      return false;
    }
    return true;
  }
  void DropPages(FileBlock& fb, int index) override {
    PagePool* pool = IsamPagePool();
    FileBlockStore* store = FindStore(fb);
    if (!store) return;
    if (index == 0) {
      if (pool) pool->DropOwner(store);
      ForgetStore(&fb);
    } else if (pool) {
      pool->DropIndex(store, index);
    }
  }
};

PoolCache gCache;
const bool gInstalled = (InstallBtreePageCache(), true);

static_assert(kMaxHeight == MaxHeight, "the descriptor keeps the tree's whole path");

BtreeIndexState LoadState(const KeyDescriptor& d) {
  BtreeIndexState s;
  s.root = d.root;
  s.keyCount = d.keyCount;
  s.keyLength = d.keyLength;
  s.duplicates = d.duplicates;
  s.sequentialAllowed = d.sequentialAllowed;
  s.pathValid = d.pathValid;
  s.depth = d.pathDepth <= MaxHeight ? d.pathDepth : 0;
  // Levels below the depth are never read before the tree writes them; all
  // are copied, which a fixed count makes a few moves.
  for (int i = 0; i < MaxHeight; ++i) s.path[i] = {d.path[static_cast<std::size_t>(i)].page,
                                                   d.path[static_cast<std::size_t>(i)].item};
  return s;
}

void StoreState(const BtreeIndexState& s, KeyDescriptor& d) {
  if (s.root != d.root || s.keyCount != d.keyCount) d.headerDirty = true;
  d.root = s.root;
  d.keyCount = s.keyCount;
  d.pathValid = s.pathValid;
  d.pathDepth = static_cast<std::uint8_t>(s.depth);
  for (int i = 0; i < MaxHeight; ++i) d.path[static_cast<std::size_t>(i)] = {s.path[i].page, s.path[i].item};
}

constexpr int kReadFlags = kIsamIndexArg | kIsamReadLock;
constexpr int kWriteFlags = kIsamWrites | kIsamIndexArg | kIsamNeedsLock;

// `then` runs after a routine that succeeded, still inside its entry.
template <class Fn, class Then>
void RunKeyRoutine(FileBlock* fb, int index, int flags, Fn&& fn, Then&& then) {
  // An index number that does not fit the low byte must not pass as another one.
  const int low = index >= 1 && index <= 0xFF ? index : 0;
  if (!IsamEnter(fb, flags | low)) return;
  int rc = kBtCoreTooFewPageBuffers;
  KeyDescriptor& d = fb->desc[static_cast<std::size_t>(index)];
  if (d.itemsPerPage != PageSize) {
    // The tree fills pages to 62 items; a smaller page area could not hold
    // them. Reported as a damaged index, which a rebuild recreates whole.
    rc = kBtCoreIndexCorrupt;
  } else if (PagePool* pool = IsamPagePool()) {
    BtreeIndexState st = LoadState(d);
    Btree tree(*pool, FileBlockPageStore(*fb), index, st);
    rc = fn(tree);
    StoreState(st, d);
  }
  if (rc != kBtOk) {
    IsamSetError(rc);
  } else {
    IsamOK = true;
    IsamError = 0;
    then();
  }
  IsamLeave(fb);
}

template <class Fn>
void RunKeyRoutine(FileBlock* fb, int index, int flags, Fn&& fn) {
  RunKeyRoutine(fb, index, flags, std::forward<Fn>(fn), [] {});
}

int StepNext(Btree& t, FileBlock& fb, std::int32_t& recNr, std::string& key) {
  const int rc = t.NextKey(recNr, key);
  // A scan reads records in key order, scattered over the data file: a
  // record a little further on is asked for while this one is read and
  // checked. Here, inside the routine, the fileblock is known listed.
  if (rc == kBtOk && t.AheadRefInLeaf() > 0) BTPrefetchRec(fb, t.AheadRefInLeaf());
  return rc;
}

}  // namespace

void InstallBtreePageCache() { SetIsamPageCache(&gCache); }

PageStore& FileBlockPageStore(FileBlock& fb) {
  if (gLastBlock == &fb) return *gLastStore;
  auto& slot = Stores()[&fb];
  if (!slot) slot = std::make_unique<FileBlockStore>(fb);
  gLastBlock = &fb;
  gLastStore = slot.get();
  return *slot;
}

void BTClearKey(FileBlock* fb, int index) {
  RunKeyRoutine(fb, index, kReadFlags, [](Btree& t) {
    t.ClearKey();
    return kBtOk;
  });
}

void BTNextKey(FileBlock* fb, int index, std::int32_t& recNr, std::string& key) {
  RunKeyRoutine(fb, index, kReadFlags, [&](Btree& t) { return StepNext(t, *fb, recNr, key); });
}

void BTNextKeyRec(FileBlock* fb, int index, std::int32_t& recNr, std::string& key, std::uint8_t* record,
                  bool& recordRead) {
  recordRead = false;
  RunKeyRoutine(
      fb, index, kReadFlags, [&](Btree& t) { return StepNext(t, *fb, recNr, key); },
      [&] {
        if (BTReadRecEntered(*fb, recNr, record)) {
          recordRead = true;
        } else {
          // The step stands; the caller's own read reports the failure.
          IsamResetStatus();
          ClearFirstFileError();
        }
      });
}

void BTPrevKey(FileBlock* fb, int index, std::int32_t& recNr, std::string& key) {
  RunKeyRoutine(fb, index, kReadFlags, [&](Btree& t) { return t.PrevKey(recNr, key); });
}

void BTFindKey(FileBlock* fb, int index, std::int32_t& recNr, std::string_view key) {
  RunKeyRoutine(fb, index, kReadFlags, [&](Btree& t) { return t.FindKey(recNr, key); });
}

void BTSearchKey(FileBlock* fb, int index, std::int32_t& recNr, std::string& key) {
  RunKeyRoutine(fb, index, kReadFlags, [&](Btree& t) { return t.SearchKey(recNr, key); });
}

void BTFindKeyAndRef(FileBlock* fb, int index, std::int32_t& recNr, std::string& key,
                     std::int32_t mode) {
  RunKeyRoutine(fb, index, kReadFlags, [&](Btree& t) { return t.FindKeyAndRef(recNr, key, mode); });
}

void BTNextDiffKey(FileBlock* fb, int index, std::int32_t& recNr, std::string& key) {
  RunKeyRoutine(fb, index, kReadFlags, [&](Btree& t) { return t.NextDiffKey(recNr, key); });
}

void BTPrevDiffKey(FileBlock* fb, int index, std::int32_t& recNr, std::string& key) {
  RunKeyRoutine(fb, index, kReadFlags, [&](Btree& t) { return t.PrevDiffKey(recNr, key); });
}

void BTAddKey(FileBlock* fb, int index, std::int32_t recNr, std::string_view key) {
  // An item naming no record would make its page read as damaged later.
  RunKeyRoutine(fb, index, kWriteFlags,
                [&](Btree& t) { return recNr < 1 ? kBtCoreWriteRecordZero : t.AddKey(recNr, key); });
}

void BTDeleteKey(FileBlock* fb, int index, std::int32_t recNr, std::string_view key) {
  RunKeyRoutine(fb, index, kWriteFlags, [&](Btree& t) { return t.DeleteKey(recNr, key); });
}

}  // namespace kv
