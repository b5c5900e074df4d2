// btree: the B-tree algorithms of one index over the page pool.
//
// Invariants of a tree (checked by the tests' verifier after every change):
// - Items within a page and along an in-order walk ascend by key (bytes as
//   unsigned, a prefix before the longer key) and, in an index with
//   duplicates, by record number among equal keys.
// - Every page but the root holds 31..62 items; the root holds 1..62, and an
//   empty index has root 0.
// - All leaves lie at the same depth, at most MaxHeight.
// - keyCount equals the number of items in the tree.
// A page met that breaks these (fewer items than its place needs, a root
// leaf whose count is not the key count, keys outside the separators that
// led to it: a lowered count, a stale or misplaced copy) is damage,
// kBtCoreIndexCorrupt; searches and insertions never act on it.
// Search paths hold (page, item index) per level from the root; index 0 at an
// inner level means the leftmost child was followed. Depth 0 is before the
// first and after the last key.
//
// Results are 0 or a core status code (btbase.h). The caller marks the
// fileblock modified through PageStore::BeforeChange and writes the header
// when root or keyCount changed.
//
// AddKey and DeleteKey first pin every page the change will touch and take
// the new pages it needs; only then is a page changed, so a failed read,
// write or allocation leaves the tree as it was. (A page that a deletion
// frees is given back last; should that fail, the tree is whole and only
// the page is lost to the index.)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dbengine/btbase.h"
#include "dbengine/pagepool.h"

namespace kv {

struct BtreePathLevel {
  std::int32_t page = 0;
  int item = 0;
};

struct BtreeIndexState {
  std::int32_t root = 0;
  std::int32_t keyCount = 0;
  int keyLength = 0;
  bool duplicates = false;
  bool sequentialAllowed = true;  // next/previous may re-find their place after a change
  bool pathValid = false;
  int depth = 0;
  BtreePathLevel path[MaxHeight];
};

int CompareKeys(std::string_view a, std::string_view b);

class Btree {
 public:
  Btree(PagePool& pool, PageStore& store, int index, BtreeIndexState& state)
      : pool_(pool), store_(store), index_(index), s_(state) {}

  void ClearKey();
  int NextKey(std::int32_t& ref, std::string& key);
  int PrevKey(std::int32_t& ref, std::string& key);
  int FindKey(std::int32_t& ref, std::string_view key);
  int SearchKey(std::int32_t& ref, std::string& key);
  int FindKeyAndRef(std::int32_t& ref, std::string& key, std::int32_t mode);
  int NextDiffKey(std::int32_t& ref, std::string& key);
  int PrevDiffKey(std::int32_t& ref, std::string& key);
  int AddKey(std::int32_t ref, std::string_view key);
  int DeleteKey(std::int32_t ref, std::string_view key);
  // After a step forward: the record of a key a few steps further on when it
  // sits in the same leaf, else 0. Only a hint for reading ahead; nothing
  // relies on it.
  std::int32_t AheadRefInLeaf() const { return aheadInLeaf_; }

 private:
  enum class Found { yes, no };
  int SearchPath(std::int32_t& ref, std::string_view key, Found& found);
  int Step(bool forward, std::int32_t& ref, std::string& key);
  // The item the search path ends at: the greatest key below a search that
  // found nothing.
  int ItemAtPathEnd(std::int32_t& ref, std::string& key);
  // A page holding fewer items than its place allows is damage: a zeroed or
  // lowered item count, or a stale copy, whose missing items would otherwise
  // vanish from every search (and let a unique index take a second copy of
  // a hidden key). An emptied root leaves the tree, every other page keeps
  // MinPageItems, and a root that is a leaf holds every key of the index.
  int Get(std::int32_t page, PageRef& out) {
    if (const int rc = pool_.GetPage(&store_, index_, page, out)) return rc;
    const int count = out->Count();
    if (page != s_.root) return count >= MinPageItems ? kBtOk : kBtCoreIndexCorrupt;
    if (count == 0 || (out->IsLeaf() && count != s_.keyCount)) return kBtCoreIndexCorrupt;
    return kBtOk;
  }
  int Compare(std::string_view key, std::int32_t ref, const std::uint8_t* item) const;
  // Pins the current path when it leads from the root to the item (ref,
  // key); false (pins left to the caller to drop) otherwise.
  bool PathEndsAt(std::int32_t ref, std::string_view key, PageRef* path, int* pos, int& depth);

  PagePool& pool_;
  PageStore& store_;
  int index_;
  BtreeIndexState& s_;
  std::int32_t aheadInLeaf_ = 0;
};

}  // namespace kv
