// An index file kept in memory for the B-tree tests: pages per index with the
// same free chain as on disk (the first four bytes of a free page link to the
// next one), counters of reads and writes and switches that fail reads, writes
// and page allocations.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "dbengine/btbase.h"
#include "dbengine/pagepool.h"

namespace kvtest {

class MemPageStore : public kv::PageStore {
 public:
  struct Index {
    int keyLength = 4;
    std::int32_t firstFree = -1;
    std::int32_t freeCount = 0;
    std::int32_t highest = 0;
  };

  explicit MemPageStore(std::vector<int> keyLengths) {
    idx_.resize(keyLengths.size() + 1);
    for (std::size_t i = 0; i < keyLengths.size(); ++i) idx_[i + 1].keyLength = keyLengths[i];
  }

  Index& index(int k) { return idx_[static_cast<std::size_t>(k)]; }
  std::vector<std::uint8_t>& Area(int k, std::int32_t page) {
    auto& a = pages_[{k, page}];
    a.resize(kv::PageAreaSize(index(k).keyLength));
    return a;
  }

  int KeyLength(int k) const override { return idx_[static_cast<std::size_t>(k)].keyLength; }
  std::int32_t PageLimit(int k) const override { return idx_[static_cast<std::size_t>(k)].highest; }
  int ReadPageArea(int k, std::int32_t page, std::uint8_t* buf, std::size_t size) override {
    if (failReads) return kv::kBtCoreReadError;
    ++reads;
    auto& a = Area(k, page);
    if (size != a.size()) return kv::kBtCoreReadError;
    std::memcpy(buf, a.data(), size);
    return kv::kBtOk;
  }
  int WritePageArea(int k, std::int32_t page, const std::uint8_t* buf, std::size_t size) override {
    if (failWrites) return kv::kBtCoreWriteError;
    ++writes;
    auto& a = Area(k, page);
    if (size > a.size()) return kv::kBtCoreWriteError;
    std::memcpy(a.data(), buf, size);
    return kv::kBtOk;
  }
  int AllocPage(int k, std::int32_t& page) override {
    if (allocsLeft == 0) return kv::kBtCoreWriteError;
    if (allocsLeft > 0) --allocsLeft;
    Index& d = index(k);
    if (d.firstFree == -1) {
      page = ++d.highest;
      Area(k, page);
      return kv::kBtOk;
    }
    page = d.firstFree;
    std::int32_t link;
    std::memcpy(&link, Area(k, page).data(), 4);
    d.firstFree = link;
    --d.freeCount;
    return kv::kBtOk;
  }
  int FreePage(int k, std::int32_t page) override {
    Index& d = index(k);
    std::memcpy(Area(k, page).data(), &d.firstFree, 4);
    d.firstFree = page;
    ++d.freeCount;
    return kv::kBtOk;
  }
  int BeforeChange() override {
    ++changes;
    return kv::kBtOk;
  }

  int reads = 0, writes = 0, changes = 0;
  bool failWrites = false;
  bool failReads = false;
  int allocsLeft = -1;  // allocations that still succeed; -1: no limit

 private:
  std::vector<Index> idx_;
  std::map<std::pair<int, std::int32_t>, std::vector<std::uint8_t>> pages_;
};

}  // namespace kvtest
