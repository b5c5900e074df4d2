// Tree verifier shared by the B-tree tests: page fill (31..62 items except
// the root), equal leaf depth, the in-order contents against a sorted model,
// the key count, and page accounting (reachable + free chain = highest).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dbengine/pagepool.h"

namespace kvtest {

using Entry = std::pair<std::string, std::int32_t>;

// Facts about one index that `VerifyTree` checks the walked tree against. `readPage` returns 0 for
// a good page and any other value as an error code that ends the walk. `freeLink` gives the page
// after the given one on the free chain, and -1 ends the chain. `keyLength` sizes both the page
// area and the page decoder.
struct TreeFacts {
  std::int32_t root = 0;
  std::int32_t keyCount = 0;
  std::int32_t highest = 0;
  std::int32_t firstFree = -1;
  std::int32_t freeCount = 0;
  int keyLength = 4;
  // Fills `area` with the page's bytes, checked as the pool checks them.
  std::function<int(std::int32_t page, std::vector<std::uint8_t>& area)> readPage;
  std::function<std::int32_t(std::int32_t page)> freeLink;
};

namespace detail {
// State shared by every level of the recursion. `pages` keeps repeats so that a page reachable
// twice can be seen later. `leafDepth` stays -1 until the first leaf is met. The first `error` set
// stops all further work.
struct Walk {
  std::vector<Entry> items;
  std::vector<std::int32_t> pages;
  int leafDepth = -1;
  std::string error;
};

// Walks the tree in order, with the root at depth 1. Each page is read, checked for length and
// item count, and recorded. Then child 0, key 1, child 1, … key n, child n are visited, so a valid
// tree yields its items in ascending order. For example, a page with 2 items gives child0, item1,
// child1, item2, child2. A child number of 0 means that no child is there.
inline void WalkPage(const TreeFacts& f, std::int32_t page, int depth, Walk& w) {
  // Every call returns at once after the first error, so the message kept is always the first one
  // found.
  if (!w.error.empty()) return;
  // The depth bound ends a walk through a child link that leads back to an ancestor, which would
  // otherwise recurse without end.
  if (depth > kv::MaxHeight) {
    w.error = "deeper than the height limit";
    return;
  }
  std::vector<std::uint8_t> area;
  if (int rc = f.readPage(page, area)) {
    w.error = "page " + std::to_string(page) + " unreadable: " + std::to_string(rc);
    return;
  }
  // `IsamPage` decodes straight from `area.data()`, so a shorter buffer is refused before it is
  // decoded.
  if (area.size() < kv::PageAreaSize(f.keyLength)) {
    w.error = "page " + std::to_string(page) + " short";
    return;
  }
  const kv::IsamPage copy(area.data(), f.keyLength);
  w.pages.push_back(page);
  // Only the root may hold fewer than `MinPageItems`. Every page, the root included, must hold 1
  // to `PageSize` items.
  const int minItems = depth == 1 ? 1 : kv::MinPageItems;
  if (copy.Count() < minItems || copy.Count() > kv::PageSize) {
    w.error = "page " + std::to_string(page) + " holds " + std::to_string(copy.Count()) + " items";
    return;
  }
  if (copy.IsLeaf()) {
    // The first leaf fixes the depth that every later leaf must match.
    if (w.leafDepth == -1) w.leafDepth = depth;
    if (w.leafDepth != depth)
      w.error = "leaves at depths " + std::to_string(w.leafDepth) + " and " + std::to_string(depth);
  }
  for (int i = 0; i <= copy.Count(); ++i) {
    if (copy.Child(i) != 0) WalkPage(f, copy.Child(i), depth + 1, w);
    if (i < copy.Count()) w.items.emplace_back(std::string(copy.Key(i + 1)), copy.Ref(i + 1));
  }
}
}  // namespace detail

// The checks run in a fixed order: walk errors, then key count, root against emptiness, contents,
// duplicate pages, the free chain, and finally page accounting. An empty index has root 0 and is
// never walked.
inline testing::AssertionResult VerifyTree(const TreeFacts& f, const std::vector<Entry>& model) {
  detail::Walk w;
  if (f.root != 0) detail::WalkPage(f, f.root, 1, w);
  if (!w.error.empty()) return testing::AssertionFailure() << w.error;
  if (f.keyCount != static_cast<std::int32_t>(model.size()))
    return testing::AssertionFailure() << "key count " << f.keyCount << " vs " << model.size();
  if ((f.root == 0) != model.empty()) return testing::AssertionFailure() << "root " << f.root;
  if (w.items != model) return testing::AssertionFailure() << "contents differ from the model";
  // The set drops repeats, so a size smaller than `pages` means that some page was visited twice.
  std::set<std::int32_t> used(w.pages.begin(), w.pages.end());
  if (used.size() != w.pages.size()) return testing::AssertionFailure() << "a page is reachable twice";
  std::int32_t link = f.firstFree;
  int freeSeen = 0;
  // Reading at most highest+1 links ends a looping free chain. The count then differs from
  // `freeCount` and the check fails. For example, with highest 3, at most 4 links are read.
  while (link != -1 && freeSeen <= f.highest) {
    if (used.count(link)) return testing::AssertionFailure() << "free page " << link << " is in use";
    link = f.freeLink(link);
    ++freeSeen;
  }
  if (freeSeen != f.freeCount) return testing::AssertionFailure() << "free chain length " << freeSeen;
  // For example, a root split of 63 keys gives 3 reachable pages, no free pages and highest 3, so
  // 3 + 0 = 3.
  if (static_cast<std::int32_t>(used.size()) + f.freeCount != f.highest)
    return testing::AssertionFailure() << used.size() << " used + " << f.freeCount << " free != " << f.highest;
  return testing::AssertionSuccess();
}

}  // namespace kvtest
