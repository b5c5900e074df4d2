#include "dbengine/btree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dbengine/btbase.h"
#include "dbengine/btree_memstore.h"
#include "dbengine/btree_verify.h"

namespace {

using kv::Btree;
using kv::BtreeIndexState;
using kv::PagePool;
using kvtest::MemPageStore;

using kvtest::Entry;

std::string Be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}

// One index of a store with its pool; Reopen drops every buffer after a flush
// and starts a fresh pool, as closing and opening the fileblock does.
struct Fixture {
  Fixture(int keyLength, bool dup, std::size_t buffers = 64)
      : store({keyLength}), pool(std::make_unique<PagePool>(buffers)), buffers(buffers) {
    st.keyLength = keyLength;
    st.duplicates = dup;
  }
  Btree tree() { return Btree(*pool, store, 1, st); }
  void Reopen() {
    ASSERT_EQ(pool->FlushOwner(&store, true), 0);
    ASSERT_EQ(pool->OwnedBuffers(&store), 0u);
    pool = std::make_unique<PagePool>(buffers);
    BtreeIndexState fresh;
    fresh.root = st.root;
    fresh.keyCount = st.keyCount;
    fresh.keyLength = st.keyLength;
    fresh.duplicates = st.duplicates;
    st = fresh;
  }
  MemPageStore store;
  std::unique_ptr<PagePool> pool;
  std::size_t buffers;
  BtreeIndexState st;
};

// The tree is a root of one item over two leaves of the given sizes, and the
// root's item is the model's entry right after the left leaf.
void ExpectRootOverTwoLeaves(Fixture& f, const std::vector<Entry>& model, int leftCount,
                             int rightCount, const char* what) {
  kv::PageRef root, l, r;
  ASSERT_EQ(f.pool->GetPage(&f.store, 1, f.st.root, root), 0);
  ASSERT_EQ(root->Count(), 1) << what;
  ASSERT_EQ(f.pool->GetPage(&f.store, 1, root->Child(0), l), 0);
  ASSERT_EQ(f.pool->GetPage(&f.store, 1, root->Child(1), r), 0);
  EXPECT_EQ(l->Count(), leftCount) << what;
  EXPECT_EQ(r->Count(), rightCount) << what;
  EXPECT_EQ(root->Ref(1), model[static_cast<std::size_t>(leftCount)].second) << what;
}

testing::AssertionResult Verify(Fixture& f, const std::vector<Entry>& model) {
  const auto& d = f.store.index(1);
  kvtest::TreeFacts facts;
  facts.root = f.st.root;
  facts.keyCount = f.st.keyCount;
  facts.highest = d.highest;
  facts.firstFree = d.firstFree;
  facts.freeCount = d.freeCount;
  facts.keyLength = f.st.keyLength;
  facts.readPage = [&](std::int32_t page, std::vector<std::uint8_t>& area) {
    kv::PageRef ref;
    const int rc = f.pool->GetPage(&f.store, 1, page, ref);
    if (rc == 0) area.assign(ref->bytes(), ref->bytes() + kv::PageAreaSize(f.st.keyLength));
    return rc;
  };
  facts.freeLink = [&](std::int32_t page) {
    std::int32_t link;
    std::memcpy(&link, f.store.Area(1, page).data(), 4);
    return link;
  };
  return kvtest::VerifyTree(facts, model);
}

std::vector<Entry> Forward(Fixture& f) {
  std::vector<Entry> out;
  Btree t = f.tree();
  t.ClearKey();
  std::int32_t ref = 0;
  std::string key;
  while (t.NextKey(ref, key) == 0) out.emplace_back(key, ref);
  return out;
}

std::vector<Entry> Backward(Fixture& f) {
  std::vector<Entry> out;
  Btree t = f.tree();
  t.ClearKey();
  std::int32_t ref = 0;
  std::string key;
  while (t.PrevKey(ref, key) == 0) out.emplace_back(key, ref);
  std::reverse(out.begin(), out.end());
  return out;
}

// Unsigned bytes, the shorter key first on a common prefix, and a
// difference found wherever it lies within or after an eight- or four-byte block.
TEST(Btree, CompareKeysOrdersBytesUnsignedAndPrefixesFirst) {
  const std::string longA = "0123456789abcdef0123";
  struct Case {
    std::string a, b;
    int expected;
  };
  std::string hi = longA, lo = longA;
  hi[9] = static_cast<char>(0x80);
  lo[9] = static_cast<char>(0x7F);
  std::string first = longA, last = longA;
  first[0] = 'Z';
  last[19] = 'Z';
  const Case cases[] = {
      {"", "", 0},
      {"", "a", -1},
      {longA, longA, 0},
      {longA.substr(0, 16), longA, -1},
      {longA.substr(0, 8), longA.substr(0, 7), 1},
      {lo, hi, -1},
      {std::string(1, static_cast<char>(0xFF)), "\x01", 1},
      {first, longA, 1},
      {longA, last, -1},
      {"0123456Z", "01234567", 1},
      // Within a four-byte block after an eight-byte one, and as a key of its own.
      {"0123456789a\x80", "0123456789a\x7F", 1},
      {"01234567ab", "01234567abc", -1},
      {std::string("\x00\x00\x01\x00", 4), std::string("\x00\x00\x00\xFF", 4), 1},
      {std::string("\x80\x00\x00\x00", 4), "\x7F\xFF\xFF\xFF", 1},
      {"abcd", "abcde", -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kv::CompareKeys(c.a, c.b), c.expected) << c.a << " / " << c.b;
    EXPECT_EQ(kv::CompareKeys(c.b, c.a), -c.expected) << c.b << " / " << c.a;
  }
}

// Every pair of lengths up to 20 with the first difference at every place
// (or none) and any bytes after it, the bytes around the sign bit, the keys at odd places in a
// buffer as page items lie: the order is the unsigned byte order of
// string_view's compare.
TEST(Btree, CompareKeysAgreesWithUnsignedByteOrderForEveryLengthAndPlace) {
  const unsigned char bytes[] = {0x00, 0x01, 0x7F, 0x80, 0xFE, 0xFF};
  std::mt19937 rng(99);
  std::vector<char> area(64);
  auto sign = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
  for (std::size_t la = 0; la <= 20; ++la)
    for (std::size_t lb = 0; lb <= 20; ++lb)
      for (std::size_t at = 0; at <= std::min(la, lb); ++at)
        for (int round = 0; round < 3; ++round) {
          for (char& c : area) c = static_cast<char>(bytes[rng() % sizeof bytes]);
          const std::size_t offA = 1 + rng() % 7, offB = 33 + rng() % 7;
          // b shares a's first `at` bytes; the rest of both stays random.
          std::copy_n(area.begin() + static_cast<std::ptrdiff_t>(offA), at, area.begin() + static_cast<std::ptrdiff_t>(offB));
          const std::string_view a(area.data() + offA, la), b(area.data() + offB, lb);
          ASSERT_EQ(kv::CompareKeys(a, b), sign(a.compare(b))) << la << " " << lb << " at " << at;
        }
}

TEST(Btree, EmptyIndexStatuses) {
  Fixture f(4, false);
  Btree t = f.tree();
  std::int32_t ref = 0;
  std::string key = "abc";
  t.ClearKey();
  EXPECT_EQ(t.NextKey(ref, key), kv::kBtCoreNoNextKey);
  t.ClearKey();
  EXPECT_EQ(t.PrevKey(ref, key), kv::kBtCoreNoPrevKey);
  EXPECT_EQ(t.SearchKey(ref, key), kv::kBtCoreSearchNoKey);
  EXPECT_EQ(t.FindKey(ref, "abc"), kv::kBtCoreKeyNotFound);
  EXPECT_EQ(t.FindKeyAndRef(ref, key, 0), kv::kBtCoreKeyAndRefNotFound);
  EXPECT_EQ(t.NextDiffKey(ref, key), kv::kBtCoreNoNextDiffKey);
  EXPECT_EQ(t.PrevDiffKey(ref, key), kv::kBtCoreNoPrevDiffKey);
  EXPECT_EQ(t.DeleteKey(1, "abc"), kv::kBtCoreDeleteKeyNotFound);
  EXPECT_EQ(key, "abc");
  EXPECT_EQ(f.store.index(1).highest, 0);
}

TEST(Btree, AddKeyErrorsLeaveIndexUnchanged) {
  Fixture f(4, false);
  Btree t = f.tree();
  ASSERT_EQ(t.AddKey(7, "abcd"), 0);
  EXPECT_EQ(t.AddKey(8, "abcde"), kv::kBtCoreKeyTooLong);
  EXPECT_EQ(t.AddKey(7, "abcd"), kv::kBtCoreDuplicateKey);
  EXPECT_EQ(t.AddKey(9, "abcd"), kv::kBtCoreDuplicateKey);  // unique index: the key alone counts
  EXPECT_EQ(t.DeleteKey(9, "abcd"), kv::kBtCoreDeleteKeyNotFound);  // another record's key stays
  EXPECT_TRUE(Verify(f, {{"abcd", 7}}));

  Fixture d(4, true);
  Btree td = d.tree();
  ASSERT_EQ(td.AddKey(7, "K"), 0);
  ASSERT_EQ(td.AddKey(3, "K"), 0);
  EXPECT_EQ(td.AddKey(7, "K"), kv::kBtCoreDuplicateKey);
  EXPECT_EQ(td.DeleteKey(5, "K"), kv::kBtCoreDeleteKeyNotFound);
  EXPECT_TRUE(Verify(d, {{"K", 3}, {"K", 7}}));
}

TEST(Btree, SixtyThreeAscendingKeysSplitTheRoot) {
  Fixture f(4, false);
  Btree t = f.tree();
  std::vector<Entry> model;
  for (std::uint32_t i = 1; i <= 62; ++i) {
    ASSERT_EQ(t.AddKey(static_cast<std::int32_t>(i), Be32(i)), 0);
    model.emplace_back(Be32(i), i);
  }
  kv::PageRef root;
  ASSERT_EQ(f.pool->GetPage(&f.store, 1, f.st.root, root), 0);
  EXPECT_EQ(root->Count(), 62);
  EXPECT_EQ(root->Child(0), 0);
  root.Reset();

  ASSERT_EQ(t.AddKey(63, Be32(63)), 0);
  model.emplace_back(Be32(63), 63);
  ASSERT_EQ(f.pool->GetPage(&f.store, 1, f.st.root, root), 0);
  ASSERT_EQ(root->Count(), 1);
  EXPECT_EQ(std::string(root->Key(1)), Be32(32));
  const std::int32_t left = root->Child(0), right = root->Child(1);
  root.Reset();
  kv::PageRef l, r;
  ASSERT_EQ(f.pool->GetPage(&f.store, 1, left, l), 0);
  ASSERT_EQ(f.pool->GetPage(&f.store, 1, right, r), 0);
  EXPECT_EQ(l->Count(), 31);
  EXPECT_EQ(r->Count(), 31);
  EXPECT_EQ(r->Ref(1), 33);
  l.Reset();
  r.Reset();
  EXPECT_EQ(f.store.index(1).highest, 3);
  EXPECT_TRUE(Verify(f, model));
}

TEST(Btree, FullPageOverflowsIntoNeighbourBeforeSplitting) {
  Fixture f(4, false);
  Btree t = f.tree();
  std::vector<Entry> model;
  auto add = [&](std::uint32_t v) {
    ASSERT_EQ(t.AddKey(static_cast<std::int32_t>(v), Be32(v)), 0);
    model.emplace_back(Be32(v), v);
  };
  for (std::uint32_t i = 1; i <= 63; ++i) add(i * 1000);  // 31 | 32000 | 31
  for (std::uint32_t i = 1; i <= 31; ++i) add(i * 1000 + 1);  // fills the left page to 62
  add(500);  // 63 + 31 + separator: the left keeps 47, the right gets 47
  std::sort(model.begin(), model.end());
  kv::PageRef root, l, r;
  ASSERT_EQ(f.pool->GetPage(&f.store, 1, f.st.root, root), 0);
  ASSERT_EQ(root->Count(), 1);
  ASSERT_EQ(f.pool->GetPage(&f.store, 1, root->Child(0), l), 0);
  ASSERT_EQ(f.pool->GetPage(&f.store, 1, root->Child(1), r), 0);
  EXPECT_EQ(l->Count(), 47);
  EXPECT_EQ(r->Count(), 47);
  EXPECT_EQ(root->Ref(1), model[47].second);
  root.Reset();
  l.Reset();
  r.Reset();
  EXPECT_EQ(f.store.index(1).highest, 3);  // no new page
  EXPECT_TRUE(Verify(f, model));
}

// With an odd number to share the full page keeps the larger half, whichever
// side the neighbour is on (the last child overflows into its left sibling).
TEST(Btree, OverflowKeepsTheLargerHalfInTheFullPage) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> fill;  // after 63 keys i * 1000: 31 | 32000 | 31
    std::uint32_t last;
    int leftCount, rightCount;
  };
  std::vector<std::uint32_t> leftFull{63001}, rightFull{1};
  for (std::uint32_t i = 1; i <= 31; ++i) leftFull.push_back(i * 1000 + 1);
  for (std::uint32_t i = 33; i <= 63; ++i) rightFull.push_back(i * 1000 + 1);
  const Case cases[] = {
      {"left page full, right neighbour of 32", leftFull, 500, 48, 47},
      {"last child full, left neighbour of 32", rightFull, 64000, 47, 48},
  };
  for (const auto& c : cases) {
    Fixture f(4, false);
    Btree t = f.tree();
    std::vector<Entry> model;
    auto add = [&](std::uint32_t v) {
      ASSERT_EQ(t.AddKey(static_cast<std::int32_t>(v), Be32(v)), 0) << c.what;
      model.emplace_back(Be32(v), v);
    };
    for (std::uint32_t i = 1; i <= 63; ++i) add(i * 1000);
    for (std::uint32_t v : c.fill) add(v);
    add(c.last);
    std::sort(model.begin(), model.end());
    ExpectRootOverTwoLeaves(f, model, c.leftCount, c.rightCount, c.what);
    EXPECT_EQ(f.store.index(1).highest, 3) << c.what;
    EXPECT_TRUE(Verify(f, model)) << c.what;
  }
}

TEST(Btree, DuplicatesFindKeyAndRefModes) {
  Fixture f(4, true);
  Btree t = f.tree();
  ASSERT_EQ(t.AddKey(7, "K"), 0);
  ASSERT_EQ(t.AddKey(3, "K"), 0);
  ASSERT_EQ(t.AddKey(1, "A"), 0);
  ASSERT_EQ(t.AddKey(9, "Z"), 0);
  std::int32_t ref = 0;
  ASSERT_EQ(t.FindKey(ref, "K"), 0);
  EXPECT_EQ(ref, 3);
  EXPECT_EQ(t.FindKey(ref, "KK"), kv::kBtCoreKeyNotFound);

  struct Case {
    std::int32_t ref;
    std::string key;
    int mode;
    int rc;
    std::int32_t outRef;
    std::string outKey;
  };
  const Case cases[] = {
      {7, "K", 0, 0, 7, "K"},
      {5, "K", 1, 0, 7, "K"},
      {5, "K", 0, kv::kBtCoreKeyAndRefNotFound, 5, "K"},
      {5, "K", -1, 0, 3, "K"},
      {8, "K", 1, 0, 9, "Z"},
      {2, "K", -1, 0, 1, "A"},
      {1, "A", -1, 0, 1, "A"},
      {0, "A", -1, kv::kBtCoreNoPrevKey, 0, "A"},
      {10, "Z", 1, kv::kBtCoreNoNextKey, 10, "Z"},
  };
  for (const auto& c : cases) {
    std::int32_t r = c.ref;
    std::string k = c.key;
    EXPECT_EQ(t.FindKeyAndRef(r, k, c.mode), c.rc) << c.key << "/" << c.ref << " mode " << c.mode;
    EXPECT_EQ(r, c.outRef) << c.key << "/" << c.ref << " mode " << c.mode;
    EXPECT_EQ(k, c.outKey) << c.key << "/" << c.ref << " mode " << c.mode;
  }
}

TEST(Btree, UniqueIndexFindKeyAndRefChecksTheRecord) {
  Fixture f(4, false);
  Btree t = f.tree();
  for (const auto& [key, ref] : std::vector<Entry>{{"A", 1}, {"K", 5}, {"Z", 9}}) ASSERT_EQ(t.AddKey(ref, key), 0);
  struct Case { std::int32_t ref; int mode; int rc; std::int32_t outRef; };
  const Case cases[] = {{5, 0, 0, 5}, {4, 0, kv::kBtCoreKeyAndRefNotFound, 4}, {4, 1, 0, 5},
                        {6, 1, 0, 9}, {6, -1, 0, 5}, {4, -1, 0, 1}};
  for (const auto& c : cases) {
    std::int32_t r = c.ref;
    std::string k = "K";
    EXPECT_EQ(t.FindKeyAndRef(r, k, c.mode), c.rc) << c.ref << " mode " << c.mode;
    EXPECT_EQ(r, c.outRef) << c.ref << " mode " << c.mode;
  }
}

TEST(Btree, DiffKeySteps) {
  Fixture f(2, true);
  Btree t = f.tree();
  // "a" and "a\xFF" sort below "b"; a stored short key must not be skipped.
  const std::vector<Entry> all = {{"a", 1}, {"a", 2}, {"a\xFF", 3}, {"b", 4}, {"b\x01", 5}, {"\xFF\xFF", 6}};
  for (const auto& [k, r] : all) ASSERT_EQ(t.AddKey(r, k), 0);
  struct Case { std::string from; bool next; int rc; std::string key; std::int32_t ref; };
  const Case cases[] = {
      {"a", true, 0, "a\xFF", 3},
      {"a\xFF", true, 0, "b", 4},
      {"b", true, 0, "b\x01", 5},
      {"\xFF\xFF", true, kv::kBtCoreNoNextDiffKey, "\xFF\xFF", 0},
      {"b\x01", false, 0, "b", 4},
      {"b", false, 0, "a\xFF", 3},
      {"a\xFF", false, 0, "a", 2},
      {"a", false, kv::kBtCoreNoPrevDiffKey, "a", 0},
      {"c", false, 0, "b\x01", 5},
      {"\xFF\xFF\xFF", false, 0, "\xFF\xFF", 6},
  };
  for (const auto& c : cases) {
    std::int32_t ref = 0;
    std::string key = c.from;
    EXPECT_EQ(c.next ? t.NextDiffKey(ref, key) : t.PrevDiffKey(ref, key), c.rc) << c.from;
    EXPECT_EQ(key, c.key) << c.from;
    EXPECT_EQ(ref, c.ref) << c.from;
  }
}

TEST(Btree, StepsAfterTheCurrentKeyWasDeleted) {
  Fixture f(4, false);
  Btree t = f.tree();
  for (std::uint32_t i = 1; i <= 200; ++i) ASSERT_EQ(t.AddKey(static_cast<std::int32_t>(i), Be32(i * 2)), 0);
  std::int32_t ref = 50;
  std::string key = Be32(100);
  ASSERT_EQ(t.FindKey(ref, key), 0);
  ASSERT_EQ(t.DeleteKey(50, Be32(100)), 0);
  std::int32_t r = ref;
  std::string k = key;
  ASSERT_EQ(t.NextKey(r, k), 0);
  EXPECT_EQ(r, 51);
  r = ref;
  k = key;
  ASSERT_EQ(t.DeleteKey(51, Be32(102)), 0);
  ASSERT_EQ(t.PrevKey(r, k), 0);
  EXPECT_EQ(r, 49);
  // With re-finding switched off the steps refuse instead.
  f.st.sequentialAllowed = false;
  ASSERT_EQ(t.DeleteKey(49, Be32(98)), 0);
  EXPECT_EQ(t.NextKey(r, k), kv::kBtCoreNextNotAllowed);
  EXPECT_EQ(t.PrevKey(r, k), kv::kBtCorePrevNotAllowed);
}

TEST(Btree, DeletesBorrowMergeAndShrinkTheRoot) {
  Fixture f(4, false);
  Btree t = f.tree();
  std::vector<Entry> model;
  for (std::uint32_t i = 1; i <= 63; ++i) {
    ASSERT_EQ(t.AddKey(static_cast<std::int32_t>(i), Be32(i)), 0);
    model.emplace_back(Be32(i), i);
  }
  ASSERT_EQ(f.store.index(1).highest, 3);
  // The left page underflows; its right neighbour has exactly 31: merge, and
  // the root, left without items, gives way to the merged page.
  ASSERT_EQ(t.DeleteKey(1, Be32(1)), 0);
  model.erase(model.begin());
  EXPECT_TRUE(Verify(f, model));
  kv::PageRef root;
  ASSERT_EQ(f.pool->GetPage(&f.store, 1, f.st.root, root), 0);
  EXPECT_EQ(root->Count(), 62);
  EXPECT_EQ(root->Child(0), 0);
  root.Reset();
  EXPECT_EQ(f.store.index(1).freeCount, 2);
  // Deleting everything empties the index and frees every page.
  while (!model.empty()) {
    ASSERT_EQ(t.DeleteKey(model.back().second, model.back().first), 0);
    model.pop_back();
  }
  EXPECT_EQ(f.st.root, 0);
  EXPECT_TRUE(Verify(f, model));
  EXPECT_EQ(f.store.index(1).freeCount, 3);
  // Freed pages are reused before the index grows.
  ASSERT_EQ(t.AddKey(1, Be32(1)), 0);
  EXPECT_EQ(f.store.index(1).highest, 3);
  EXPECT_EQ(f.store.index(1).freeCount, 2);
}

// An underflowed page takes k = (m - 30) div 2 items through the parent from
// its right sibling, or from its left one when it is the last child.
TEST(Btree, UnderflowBorrowsFromTheNeighbour) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> fill;  // after 63 keys i * 1000: 31 | 32000 | 31
    std::uint32_t gone;
    int leftCount, rightCount;
  };
  std::vector<std::uint32_t> right41, left41, left42;
  for (std::uint32_t i = 33; i <= 42; ++i) right41.push_back(i * 1000 + 1);
  for (std::uint32_t i = 1; i <= 10; ++i) left41.push_back(i * 1000 + 1);
  left42 = left41;
  left42.push_back(11001);
  const Case cases[] = {
      {"first child, right neighbour of 41 gives 5", right41, 1000, 35, 36},
      {"last child, left neighbour of 41 gives 5", left41, 63000, 36, 35},
      {"last child, left neighbour of 42 gives 6", left42, 63000, 36, 36},
  };
  for (const auto& c : cases) {
    Fixture f(4, false);
    Btree t = f.tree();
    std::vector<Entry> model;
    auto add = [&](std::uint32_t v) {
      ASSERT_EQ(t.AddKey(static_cast<std::int32_t>(v), Be32(v)), 0) << c.what;
      model.emplace_back(Be32(v), v);
    };
    for (std::uint32_t i = 1; i <= 63; ++i) add(i * 1000);
    for (std::uint32_t v : c.fill) add(v);
    ASSERT_EQ(t.DeleteKey(static_cast<std::int32_t>(c.gone), Be32(c.gone)), 0) << c.what;
    std::sort(model.begin(), model.end());
    model.erase(std::find(model.begin(), model.end(), Entry(Be32(c.gone), c.gone)));
    ExpectRootOverTwoLeaves(f, model, c.leftCount, c.rightCount, c.what);
    EXPECT_EQ(f.store.index(1).freeCount, 0) << c.what;
    EXPECT_TRUE(Verify(f, model)) << c.what;
  }
}

// A middle child overflows into and borrows from its right sibling; here the
// left one is full, so taking it would split or borrow instead.
TEST(Btree, MiddleChildWorksWithItsRightSibling) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> add, gone;
    std::vector<int> counts;  // root's children, left to right
    std::int32_t freePages;
  };
  std::vector<std::uint32_t> intoMiddle;
  for (std::uint32_t v = 33002; v <= 33033; ++v) intoMiddle.push_back(v);
  const Case cases[] = {
      {"overflow", intoMiddle, {}, {62, 47, 47}, 0},
      {"underflow", {}, {33000}, {62, 62}, 1},
  };
  for (const auto& c : cases) {
    Fixture f(4, false);
    Btree t = f.tree();
    std::vector<Entry> model;
    auto add = [&](std::uint32_t v) {
      ASSERT_EQ(t.AddKey(static_cast<std::int32_t>(v), Be32(v)), 0) << c.what;
      model.emplace_back(Be32(v), v);
    };
    // 31 | 31 under one root item, both filled to 62, then the last child
    // splits: 62 | 31 | 31.
    for (std::uint32_t i = 1; i <= 63; ++i) add(i * 1000);
    for (std::uint32_t i = 1; i <= 63; ++i)
      if (i != 32) add(i * 1000 + 1);
    add(64000);
    for (std::uint32_t v : c.add) add(v);
    for (std::uint32_t v : c.gone) {
      ASSERT_EQ(t.DeleteKey(static_cast<std::int32_t>(v), Be32(v)), 0) << c.what;
      model.erase(std::find(model.begin(), model.end(), Entry(Be32(v), v)));
    }
    std::sort(model.begin(), model.end());
    kv::PageRef root;
    ASSERT_EQ(f.pool->GetPage(&f.store, 1, f.st.root, root), 0);
    std::vector<int> counts;
    for (int i = 0; i <= root->Count(); ++i) {
      kv::PageRef child;
      ASSERT_EQ(f.pool->GetPage(&f.store, 1, root->Child(i), child), 0);
      counts.push_back(child->Count());
    }
    root.Reset();
    EXPECT_EQ(counts, c.counts) << c.what;
    EXPECT_EQ(f.store.index(1).freeCount, c.freePages) << c.what;
    EXPECT_TRUE(Verify(f, model)) << c.what;
  }
}

// A change that cannot read, write or allocate a page it needs reports the
// failure and leaves the tree as it was, splits and merges included.
TEST(Btree, AFailedChangeLeavesTheTreeAsItWas) {
  struct Case {
    const char* what;
    int keyLength;
    int ops;
    std::function<void(MemPageStore&)> arm;
  };
  const Case cases[] = {
      {"a new page fails", 4, 6000, [](MemPageStore& s) { s.allocsLeft = 0; }},
      {"writing an evicted page fails", kv::MaxKeyLen, 1500, [](MemPageStore& s) { s.failWrites = true; }},
      {"reading a page fails", kv::MaxKeyLen, 1500, [](MemPageStore& s) { s.failReads = true; }},
  };
  for (const auto& c : cases) {
    Fixture f(c.keyLength, false, 8);
    std::mt19937 rng(515);
    std::set<Entry> model;
    int failed = 0;
    for (int op = 1; op <= c.ops; ++op) {
      const bool armed = rng() % 3 == 0;
      if (armed) c.arm(f.store);
      Btree t = f.tree();
      int rc;
      Entry e;
      const bool add = model.empty() || rng() % 100 < (op < c.ops * 2 / 3 ? 75 : 20);
      if (add) {
        const std::uint32_t v = static_cast<std::uint32_t>(rng() % 100000);
        e = {Be32(v), static_cast<std::int32_t>(v + 1)};
        if (model.count(e)) continue;
        rc = t.AddKey(e.second, e.first);
      } else {
        auto it = model.begin();
        std::advance(it, static_cast<long>(rng() % model.size()));
        e = *it;
        rc = t.DeleteKey(e.second, e.first);
      }
      f.store.failWrites = f.store.failReads = false;
      f.store.allocsLeft = -1;
      if (rc == 0) {
        if (add) model.insert(e); else model.erase(e);
      } else {
        ASSERT_TRUE(armed) << c.what << ", op " << op << ": " << rc;
        ++failed;
        ASSERT_TRUE(Verify(f, {model.begin(), model.end()})) << c.what << ", op " << op;
      }
    }
    EXPECT_GT(failed, 10) << c.what;
    EXPECT_TRUE(Verify(f, {model.begin(), model.end()})) << c.what;
    f.Reopen();
    EXPECT_TRUE(Verify(f, {model.begin(), model.end()})) << c.what;
  }
}

// A root split needs two new pages; when only the first can be had it goes
// back to the free chain, the root stays as it was and the next try uses it.
TEST(Btree, ARootSplitWithoutItsSecondPageChangesNothing) {
  Fixture f(4, false);
  std::vector<Entry> model;
  Btree t = f.tree();
  for (std::uint32_t i = 1; i <= 62; ++i) {
    ASSERT_EQ(t.AddKey(static_cast<std::int32_t>(i), Be32(i)), 0);
    model.emplace_back(Be32(i), i);
  }
  f.store.allocsLeft = 1;
  EXPECT_EQ(t.AddKey(63, Be32(63)), kv::kBtCoreWriteError);
  EXPECT_EQ(f.st.root, 1);
  EXPECT_EQ(f.st.keyCount, 62);
  EXPECT_EQ(f.store.index(1).freeCount, 1);
  EXPECT_TRUE(Verify(f, model));
  f.store.allocsLeft = -1;
  ASSERT_EQ(t.AddKey(63, Be32(63)), 0);
  model.emplace_back(Be32(63), 63);
  EXPECT_EQ(f.store.index(1).highest, 3);
  EXPECT_EQ(f.store.index(1).freeCount, 0);
  EXPECT_TRUE(Verify(f, model));
}

// A delete may take the path a search left only when it leads from the root,
// level by level, to this very item: a path to another key of the same
// record, one that starts below the root or one whose upper level names
// another child must not steer it. Every third key goes while its leaf runs
// short, so borrows and merges act on whatever path was taken.
TEST(Btree, ADeleteTakesNoPathThatMissesItsItem) {
  struct Case {
    const char* what;
    std::function<void(Btree&, BtreeIndexState&, std::uint32_t)> path;
  };
  constexpr std::uint32_t kOther = 0x01000000;  // every record's second key
  const Case cases[] = {
      {"the same record under another key",
       [&](Btree& t, BtreeIndexState&, std::uint32_t i) {
         std::int32_t r = static_cast<std::int32_t>(i);
         std::string k = Be32(kOther + i);
         ASSERT_EQ(t.FindKeyAndRef(r, k, 0), 0);
       }},
      {"a path that starts below the root",
       [&](Btree& t, BtreeIndexState& st, std::uint32_t i) {
         std::int32_t r = static_cast<std::int32_t>(i);
         std::string k = Be32(i);
         ASSERT_EQ(t.FindKeyAndRef(r, k, 0), 0);
         if (st.depth < 2) return;
         for (int l = 1; l < st.depth; ++l) st.path[l - 1] = st.path[l];
         --st.depth;
       }},
      {"an upper level naming another child",
       [&](Btree& t, BtreeIndexState& st, std::uint32_t i) {
         std::int32_t r = static_cast<std::int32_t>(i);
         std::string k = Be32(i);
         ASSERT_EQ(t.FindKeyAndRef(r, k, 0), 0);
         if (st.depth >= 2) st.path[0].item = st.path[0].item == 0 ? 1 : st.path[0].item - 1;
       }},
  };
  for (const Case& c : cases) {
    Fixture f(4, false);
    Btree t = f.tree();
    std::set<Entry> model;
    for (std::uint32_t i = 1; i <= 3000; ++i) {
      for (std::uint32_t v : {i, kOther + i}) {
        ASSERT_EQ(t.AddKey(static_cast<std::int32_t>(i), Be32(v)), 0) << c.what;
        model.insert({Be32(v), static_cast<std::int32_t>(i)});
      }
    }
    for (std::uint32_t i = 1; i <= 3000; i += 3) {
      c.path(t, f.st, i);
      ASSERT_EQ(t.DeleteKey(static_cast<std::int32_t>(i), Be32(i)), 0) << c.what << " " << i;
      model.erase({Be32(i), static_cast<std::int32_t>(i)});
    }
    EXPECT_TRUE(Verify(f, std::vector<Entry>(model.begin(), model.end()))) << c.what;
  }
}

struct ModelCase {
  int keyLength;
  bool duplicates;
  std::size_t buffers;
  int operations;
};

void PrintTo(const ModelCase& c, std::ostream* os) {
  *os << "key length " << c.keyLength << (c.duplicates ? " dup" : " unique") << " pool " << c.buffers;
}

class BtreeModel : public testing::TestWithParam<ModelCase> {};

// Random adds and deletes against a sorted model, verifying the tree's shape
// as it goes, iterating both ways and reopening with a fresh pool.
TEST_P(BtreeModel, RandomChangesMatchTheModel) {
  const ModelCase mc = GetParam();
  Fixture f(mc.keyLength, mc.duplicates, mc.buffers);
  std::mt19937 rng(static_cast<unsigned>(mc.keyLength * 31 + mc.duplicates + mc.buffers));
  std::multiset<Entry> model;
  // Half the bytes from a few values so that keys repeat, share prefixes and
  // hit 0xFF; long keys differ only in their last four bytes.
  const unsigned char alphabet[] = {0x00, 0x01, 0x41, 0x7F, 0x80, 0xFE, 0xFF};
  auto randomKey = [&] {
    const int minLen = mc.keyLength > 8 ? mc.keyLength - 3 : 1;
    const int len = minLen + static_cast<int>(rng() % static_cast<unsigned>(mc.keyLength - minLen + 1));
    std::string k(static_cast<std::size_t>(len), '\0');
    for (int i = 0; i < len; ++i)
      k[static_cast<std::size_t>(i)] = static_cast<char>(
          i < len - 4 ? 'p' : rng() % 2 ? alphabet[rng() % sizeof alphabet] : rng());
    return k;
  };
  auto modelVector = [&] { return std::vector<Entry>(model.begin(), model.end()); };
  auto hasKey = [&](const std::string& k) {
    auto it = model.lower_bound({k, 0});
    return it != model.end() && it->first == k;
  };

  for (int op = 1; op <= mc.operations; ++op) {
    Btree t = f.tree();
    const bool grow = op < mc.operations * 2 / 3 ? rng() % 100 < 70 : rng() % 100 < 40;
    if (grow || model.empty()) {
      const std::string k = randomKey();
      const auto ref = static_cast<std::int32_t>(1 + rng() % 100000);
      const bool exists = mc.duplicates ? model.count({k, ref}) > 0 : hasKey(k);
      ASSERT_EQ(t.AddKey(ref, k), exists ? kv::kBtCoreDuplicateKey : 0) << "op " << op;
      if (!exists) model.insert({k, ref});
    } else {
      auto it = model.begin();
      std::advance(it, static_cast<long>(rng() % model.size()));
      const Entry e = *it;
      if (rng() % 10 == 0) {
        const std::int32_t wrong = e.second + 1;
        if (!model.count({e.first, wrong})) {
          ASSERT_EQ(t.DeleteKey(wrong, e.first), kv::kBtCoreDeleteKeyNotFound) << "op " << op;
        }
      }
      // Most deletes follow a search: for this entry (its path is taken as
      // it stands), for another one, or a step past it.
      const unsigned before = rng() % 4;
      if (before != 0) {
        Entry target = e;
        if (before == 2) {
          auto other = model.begin();
          std::advance(other, static_cast<long>(rng() % model.size()));
          target = *other;
        }
        std::int32_t r = target.second;
        std::string k = target.first;
        ASSERT_EQ(t.FindKeyAndRef(r, k, 0), 0) << "op " << op;
        if (before == 3) {
          t.NextKey(r, k);
          t.PrevKey(r, k);
        }
      }
      ASSERT_EQ(t.DeleteKey(e.second, e.first), 0) << "op " << op;
      model.erase(it);
    }
    if (op % 97 == 0) {
      // Lookups of a random key against the model.
      const std::string k = randomKey();
      std::int32_t ref = 0;
      const int rc = t.FindKey(ref, k);
      if (hasKey(k)) {
        ASSERT_EQ(rc, 0);
        ASSERT_EQ(ref, model.lower_bound({k, 0})->second);
      } else {
        ASSERT_EQ(rc, kv::kBtCoreKeyNotFound);
      }
      std::string sk = k;
      const auto ge = model.lower_bound({k, 0});
      ASSERT_EQ(t.SearchKey(ref, sk), ge == model.end() ? kv::kBtCoreSearchNoKey : 0);
      if (ge != model.end()) {
        ASSERT_EQ(Entry(sk, ref), *ge);
      }
      std::string nk = k;
      const auto gt = model.lower_bound({k + std::string(1, '\0'), 0});
      ASSERT_EQ(t.NextDiffKey(ref, nk), gt == model.end() ? kv::kBtCoreNoNextDiffKey : 0) << op;
      if (gt != model.end()) {
        ASSERT_EQ(Entry(nk, ref), *gt);
      }
      std::string pk = k;
      const int prc = t.PrevDiffKey(ref, pk);
      if (ge == model.begin()) {
        ASSERT_EQ(prc, kv::kBtCoreNoPrevDiffKey);
      } else {
        ASSERT_EQ(prc, 0);
        ASSERT_EQ(Entry(pk, ref), *std::prev(ge));
      }
    }
    if (op % 1000 == 0) {
      ASSERT_TRUE(Verify(f, modelVector())) << "op " << op;
    }
    if (op % 5000 == 0) {
      ASSERT_EQ(Forward(f), modelVector());
      ASSERT_EQ(Backward(f), modelVector());
      f.Reopen();
      ASSERT_TRUE(Verify(f, modelVector())) << "after reopen, op " << op;
    }
  }
  ASSERT_TRUE(Verify(f, modelVector()));
  ASSERT_EQ(Forward(f), modelVector());
  ASSERT_EQ(Backward(f), modelVector());
  // Drain: every key goes, and so does every page.
  while (!model.empty()) {
    Btree t = f.tree();
    ASSERT_EQ(t.DeleteKey(model.begin()->second, model.begin()->first), 0);
    model.erase(model.begin());
  }
  ASSERT_TRUE(Verify(f, {}));
  EXPECT_EQ(f.store.index(1).freeCount, f.store.index(1).highest);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, BtreeModel,
    testing::Values(ModelCase{4, false, 8, 30000}, ModelCase{4, true, 8, 30000},
                    ModelCase{255, false, 8, 12000}, ModelCase{255, true, 64, 12000}),
    [](const testing::TestParamInfo<ModelCase>& i) {
      return "Key" + std::to_string(i.param.keyLength) + (i.param.duplicates ? "Dup" : "Unique") +
             "Pool" + std::to_string(i.param.buffers);
    });

}  // namespace

namespace {

// Pages 1..n of index 1, empty leaves, ready to be read. The pool's budget
// counts pages of the largest key length, so with those a pool of 8 holds 8.
MemPageStore StoreWithPages(int n, int keyLength = kv::MaxKeyLen) {
  MemPageStore s({keyLength});
  for (int i = 0; i < n; ++i) {
    std::int32_t p;
    s.AllocPage(1, p);
  }
  return s;
}

TEST(PagePool, EvictsTheLeastRecentlyUsed) {
  MemPageStore s = StoreWithPages(9);
  PagePool pool(8);
  kv::PageRef r;
  for (int p = 1; p <= 8; ++p) ASSERT_EQ(pool.GetPage(&s, 1, p, r), 0);
  ASSERT_EQ(pool.GetPage(&s, 1, 1, r), 0);  // a hit: 1 becomes the most recent
  EXPECT_EQ(s.reads, 8);
  ASSERT_EQ(pool.GetPage(&s, 1, 9, r), 0);  // replaces 2, the oldest
  ASSERT_EQ(pool.GetPage(&s, 1, 1, r), 0);
  ASSERT_EQ(pool.GetPage(&s, 1, 3, r), 0);
  EXPECT_EQ(s.reads, 9);
  ASSERT_EQ(pool.GetPage(&s, 1, 2, r), 0);
  EXPECT_EQ(s.reads, 10);
}

// The memory of one page of 255-byte keys holds about twenty pages of 4-byte
// keys; a large page then makes room by giving back as many small ones as it needs.
TEST(PagePool, SmallPagesShareTheBudgetOfLargeOnes) {
  MemPageStore small = StoreWithPages(100, 4);
  MemPageStore large = StoreWithPages(8);
  PagePool pool(8);
  kv::PageRef r;
  for (int round = 0; round < 2; ++round)
    for (int p = 1; p <= 100; ++p) ASSERT_EQ(pool.GetPage(&small, 1, p, r), 0);
  EXPECT_EQ(small.reads, 100) << "every small page stayed in memory";
  EXPECT_LE(pool.MemoryUsed(), pool.MemoryBudget());

  for (int p = 1; p <= 8; ++p) ASSERT_EQ(pool.GetPage(&large, 1, p, r), 0);
  r.Reset();
  EXPECT_LE(pool.MemoryUsed(), pool.MemoryBudget());
  EXPECT_EQ(pool.OwnedBuffers(&large), 8u);
  EXPECT_EQ(pool.OwnedBuffers(&small), 0u);
  for (int p = 1; p <= 8; ++p) ASSERT_EQ(pool.GetPage(&large, 1, p, r), 0);
  EXPECT_EQ(large.reads, 8);
}

// Tables opened and closed in turn, with pages of other sizes: the buffers a
// close frees are taken over or given back, never left to pile up towards
// the budget (every close walks the buffers).
TEST(PagePool, BuffersFreedByAClosedTableDoNotPileUp) {
  MemPageStore a = StoreWithPages(10, 4);
  MemPageStore b = StoreWithPages(10, 40);
  PagePool pool(64);
  kv::PageRef r;
  std::size_t afterFirst = 0;
  for (int round = 0; round < 50; ++round) {
    for (MemPageStore* s : {&a, &b}) {
      for (int p = 1; p <= 10; ++p) ASSERT_EQ(pool.GetPage(s, 1, p, r), 0);
      r.Reset();
      pool.DropOwner(s);
    }
    if (round == 0) afterFirst = pool.MemoryUsed();
  }
  EXPECT_EQ(pool.MemoryUsed(), afterFirst);
}

TEST(PagePool, PinnedPagesStayAndAFullyPinnedPoolRefuses) {
  MemPageStore s = StoreWithPages(9);
  PagePool pool(8);
  std::vector<kv::PageRef> held(8);
  for (int p = 1; p <= 8; ++p) ASSERT_EQ(pool.GetPage(&s, 1, p, held[static_cast<std::size_t>(p - 1)]), 0);
  held[0]->SetCount(0);  // still addressable
  kv::PageRef extra;
  EXPECT_EQ(pool.GetPage(&s, 1, 9, extra), kv::kBtCoreTooFewPageBuffers);
  held[3].Reset();
  ASSERT_EQ(pool.GetPage(&s, 1, 9, extra), 0);
  EXPECT_EQ(held[0].number(), 1);
}

TEST(PagePool, TheSmallestPoolHoldsASplitFromTheDeepestLeafWithTheLongestKeys) {
  ASSERT_GT(kv::CreateIsamPagePool(kv::MaxHeight), 0);
  PagePool& pool = *kv::IsamPagePool();
  MemPageStore s = StoreWithPages(kv::kMinPoolPages);
  {
    std::vector<kv::PageRef> held(kv::kMinPoolPages);
    for (int p = 1; p <= kv::kMinPoolPages; ++p)
      EXPECT_EQ(pool.GetPage(&s, 1, p, held[static_cast<std::size_t>(p - 1)]), 0) << p;
  }
  kv::FreeIsamPagePool();
}

TEST(PagePool, DirtyPagesAreWrittenOnlyWhenEvictedOrFlushed) {
  Fixture f(4, false, 64);
  Btree t = f.tree();
  for (std::uint32_t i = 1; i <= 500; ++i) ASSERT_EQ(t.AddKey(static_cast<std::int32_t>(i), Be32(i)), 0);
  EXPECT_EQ(f.store.writes, 0);
  ASSERT_EQ(f.pool->FlushOwner(&f.store, false), 0);
  EXPECT_EQ(f.store.writes, f.store.index(1).highest);
  ASSERT_EQ(f.pool->FlushOwner(&f.store, false), 0);
  EXPECT_EQ(f.store.writes, f.store.index(1).highest);
}

// News from another station drops one index of one fileblock: exactly its
// pages are forgotten (dirty ones unwritten), also after buffers have passed
// from one index or store to another by eviction.
TEST(PagePool, DroppingAnIndexForgetsExactlyItsPages) {
  constexpr int kPages = 30;
  MemPageStore a({4, 4, 4});
  MemPageStore b({4, 4, 4});
  for (MemPageStore* s : {&a, &b})
    for (int k = 1; k <= 3; ++k)
      for (int i = 0; i < kPages; ++i) {
        std::int32_t p;
        s->AllocPage(k, p);
      }
  PagePool pool(8);
  kv::PageRef r;
  auto load = [&](MemPageStore& s, int k) {
    for (int p = 1; p <= kPages; ++p) {
      ASSERT_EQ(pool.GetPage(&s, k, p, r), 0);
      if (&s == &a && k == 2) r.MarkDirty();
    }
    r.Reset();
  };
  // Oldest first: a's index 1 is partly evicted for b's index 1 at the end.
  for (auto [s, k] : {std::pair{&a, 1}, {&a, 2}, {&a, 3}, {&b, 2}, {&b, 1}}) load(*s, k);
  ASSERT_LT(pool.OwnedBuffers(&a), 3u * kPages) << "the setup must move buffers between indexes";
  ASSERT_EQ(a.writes, 0);

  pool.DropIndex(&a, 2);
  pool.DropIndex(&a, 1);
  ASSERT_EQ(pool.FlushOwner(&a, false), 0);
  EXPECT_EQ(a.writes, 0) << "a dropped page is never written";
  const int aReads = a.reads, bReads = b.reads;
  for (auto [s, k] : {std::pair{&a, 3}, {&b, 2}, {&b, 1}})
    for (int p = 1; p <= kPages; ++p) ASSERT_EQ(pool.GetPage(s, k, p, r), 0);
  EXPECT_EQ(a.reads, aReads) << "a's index 3 stays";
  EXPECT_EQ(b.reads, bReads) << "b's pages stay, those taken over from a's index 1 too";
  for (int p = 1; p <= kPages; ++p) ASSERT_EQ(pool.GetPage(&a, 2, p, r), 0);
  EXPECT_EQ(a.reads, aReads + kPages) << "a's index 2 is read again";

  pool.DropOwner(&b);
  EXPECT_EQ(pool.OwnedBuffers(&b), 0u);
  EXPECT_GT(pool.OwnedBuffers(&a), 0u);
}

TEST(PagePool, AFailedWriteKeepsTheDirtyPage) {
  Fixture f(4, false, 8);
  Btree t = f.tree();
  std::vector<Entry> model;
  for (std::uint32_t i = 1; i <= 300; ++i) {
    ASSERT_EQ(t.AddKey(static_cast<std::int32_t>(i), Be32(i)), 0);
    model.emplace_back(Be32(i), i);
  }
  f.store.failWrites = true;
  EXPECT_EQ(f.pool->FlushOwner(&f.store, true), kv::kBtCoreWriteError);
  EXPECT_GT(f.pool->OwnedBuffers(&f.store), 0u);
  f.store.failWrites = false;
  f.Reopen();
  EXPECT_TRUE(Verify(f, model));
}

TEST(PagePool, DamagedPagesAreRefused) {
  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
  };
  const Case cases[] = {
      {"63 items", [](auto& a) { a[0] = 63; }},
      {"key longer than the index's", [](auto& a) { a[6 + 8] = 5; }},
      {"child beyond the pages", [](auto& a) { a[2] = 9; a[6 + 4] = 1; }},
      {"record number 0", [](auto& a) { std::memset(&a[6], 0, 4); }},
      {"leaf and inner page mixed", [](auto& a) { a[6 + 4] = 2; }},
      {"inner page without items", [](auto& a) { a[0] = 0; a[2] = 2; }},
  };
  for (const auto& c : cases) {
    MemPageStore s = StoreWithPages(2, 4);
    auto& area = s.Area(1, 1);
    area[0] = 1;             // one item
    area[6] = 7;             // record 7
    area[6 + 8] = 4;         // key length 4
    c.damage(area);
    PagePool pool(8);
    kv::PageRef r;
    EXPECT_EQ(pool.GetPage(&s, 1, 1, r), kv::kBtCoreIndexCorrupt) << c.what;
    EXPECT_EQ(pool.OwnedBuffers(&s), 0u) << c.what;
  }
}

TEST(PagePool, DescentStopsAtTheHeightLimit) {
  // An inner page whose leftmost child is itself: a cycle a reader must not follow forever.
  Fixture f(4, false, 8);
  std::int32_t p;
  f.store.AllocPage(1, p);
  auto& area = f.store.Area(1, 1);
  area[0] = 1;
  area[2] = 1;       // leftmost child: page 1
  area[6] = 7;       // record 7
  area[6 + 4] = 1;   // right child: page 1
  area[6 + 8] = 1;
  area[6 + 9] = 'm';
  f.st.root = 1;
  f.st.keyCount = 1;
  Btree t = f.tree();
  std::int32_t ref = 0;
  std::string key;
  EXPECT_EQ(t.FindKey(ref, "a"), kv::kBtCoreIndexCorrupt);
  t.ClearKey();
  EXPECT_EQ(t.NextKey(ref, key), kv::kBtCoreIndexCorrupt);
  EXPECT_EQ(t.AddKey(1, "a"), kv::kBtCoreIndexCorrupt);
  EXPECT_EQ(t.DeleteKey(1, "a"), kv::kBtCoreIndexCorrupt);
}

}  // namespace

namespace {
// Two indexes of very different key lengths share one small pool: large pages
// push out many small ones (dirty ones written first) and the reverse; after
// a flush and a fresh pool both trees hold exactly their models.
TEST(PagePool, MixedKeyLengthsShareOnePoolWithoutLosingPages) {
  MemPageStore store({4, kv::MaxKeyLen});
  auto pool = std::make_unique<PagePool>(8);
  BtreeIndexState st[3];
  st[1].keyLength = 4;
  st[2].keyLength = kv::MaxKeyLen;
  std::set<Entry> model[3];
  std::mt19937 rng(77);
  for (int op = 0; op < 20000; ++op) {
    const int k = rng() % 4 == 0 ? 2 : 1;
    Btree t(*pool, store, k, st[k]);
    const std::uint32_t v = static_cast<std::uint32_t>(rng() % 3000);
    std::string key = Be32(v);
    if (k == 2) key = std::string(200, 'x') + key;
    const Entry e{key, static_cast<std::int32_t>(v + 1)};
    if (model[k].count(e)) {
      ASSERT_EQ(t.DeleteKey(e.second, e.first), 0) << op;
      model[k].erase(e);
    } else {
      ASSERT_EQ(t.AddKey(e.second, e.first), 0) << op;
      model[k].insert(e);
    }
    ASSERT_LE(pool->MemoryUsed(), pool->MemoryBudget()) << op;
  }
  ASSERT_EQ(pool->FlushOwner(&store, true), 0);
  pool = std::make_unique<PagePool>(8);
  for (int k = 1; k <= 2; ++k) {
    st[k].depth = 0;
    st[k].pathValid = true;
    Btree t(*pool, store, k, st[k]);
    std::vector<Entry> got;
    std::int32_t ref = 0;
    std::string key;
    while (t.NextKey(ref, key) == 0) got.emplace_back(key, ref);
    EXPECT_EQ(got, std::vector<Entry>(model[k].begin(), model[k].end())) << "index " << k;
  }
}
}  // namespace

namespace {

// The page asked for last is answered from the front of the pool without the
// map: only while that buffer still holds exactly that page of that store and
// index. Each case asks for page 2 of index 1 of store a, does something,
// and asks again; a buffer that no longer holds the page must be read anew.
TEST(PagePool, PageAskedForLastIsTheMapsAnswer) {
  struct Case {
    const char* name;
    void (*between)(PagePool& pool, MemPageStore& a, MemPageStore& b);
    bool otherStore;
    int index;
    int readsOfAsked;  // reads of the asked store by the second request
  };
  const Case cases[] = {
      {"same page again", [](PagePool&, MemPageStore&, MemPageStore&) {}, false, 1, 0},
      {"same number, other index", [](PagePool&, MemPageStore&, MemPageStore&) {}, false, 2, 1},
      {"same number, other store", [](PagePool&, MemPageStore&, MemPageStore&) {}, true, 1, 1},
      {"index dropped", [](PagePool& p, MemPageStore& a, MemPageStore&) { p.DropIndex(&a, 1); }, false, 1, 1},
      {"store dropped", [](PagePool& p, MemPageStore& a, MemPageStore&) { p.DropOwner(&a); }, false, 1, 1},
      {"other store dropped", [](PagePool& p, MemPageStore&, MemPageStore& b) { p.DropOwner(&b); }, false, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemPageStore a({4, 4}), b({4, 4});
    for (MemPageStore* s : {&a, &b})
      for (int k = 1; k <= 2; ++k)
        for (int i = 0; i < 3; ++i) {
          std::int32_t p;
          s->AllocPage(k, p);
        }
    PagePool pool(8);
    kv::PageRef r;
    ASSERT_EQ(pool.GetPage(&b, 1, 3, r), 0);
    ASSERT_EQ(pool.GetPage(&a, 1, 2, r), 0);
    r.Reset();
    c.between(pool, a, b);
    MemPageStore& asked = c.otherStore ? b : a;
    const int before = asked.reads;
    ASSERT_EQ(pool.GetPage(&asked, c.index, 2, r), 0);
    EXPECT_EQ(r.number(), 2);
    EXPECT_EQ(asked.reads - before, c.readsOfAsked);
    // The answer now in front is the one asked for, and stays it.
    kv::PageRef again;
    ASSERT_EQ(pool.GetPage(&asked, c.index, 2, again), 0);
    EXPECT_EQ(&*again, &*r);
    EXPECT_EQ(asked.reads - before, c.readsOfAsked);
  }
}

}  // namespace
