/*
 * Tests TNumberList, a list of integer or extended items, each with a tag, kept in blocks whose
 * size is fixed at construction. Removal pulls later items forward so that every block but the
 * last stays full, and the Sorted and KeepSorted marks track whether the items are in order. A
 * random run checks every operation against a std::vector model.
 */
#include "foundation/numlist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

using kv::TNumberList;
using kv::TNumItem;

namespace {

// Items are read through GetInt64, so extended items show up truncated.
std::vector<std::int64_t> Values(const TNumberList& l) {
  std::vector<std::int64_t> v;
  for (int i = 0; i < l.Count(); ++i) v.push_back(l.GetInt64(i));
  return v;
}

// Every block but the last must hold exactly BlockSize items, and the block counts must add up to
// Count.
void ExpectBlocksFull(const TNumberList& l) {
  int total = 0;
  for (int b = 0; b < l.BlockCount(); ++b) {
    if (b + 1 < l.BlockCount()) {
      EXPECT_EQ(l.Block(b).Count(), l.BlockSize()) << "block " << b;
    }
    total += l.Block(b).Count();
  }
  EXPECT_EQ(total, l.Count());
}

}  // namespace

TEST(NumList, BlockSizeRule) {
  struct Case { int n; int items; };
  // Sizes from 50 to 27595 are used as given; larger sizes and -1000 give 27595, 0 gives 50, -1
  // gives 53 and -2 gives 107.
  const Case cases[] = {{10, 50}, {-1, 53}, {-2, 107}, {50, 50}, {1000, 1000}, {27595, 27595},
                        {27596, 27595}, {65535, 27595}, {100000, 27595}, {0, 50}, {-1000, 27595}};
  for (const auto& c : cases) EXPECT_EQ(TNumberList::BlockSizeFor(c.n), c.items) << c.n;
  EXPECT_EQ(TNumberList().BlockSize(), 53);
  EXPECT_EQ(TNumberList::CreateSized(-2).BlockSize(), 107);
}

TEST(NumList, RemovePullsItemsBackAndDropsEmptyBlock) {
  TNumberList l;
  for (int i = 0; i < 54; ++i) l.AddInt64(i);
  // With 53 items to a block, 54 items fill block 0 and put one item in block 1.
  ASSERT_EQ(l.BlockCount(), 2);
  EXPECT_EQ(l.Block(0).Count(), 53);
  EXPECT_EQ(l.Block(1).Count(), 1);
  // The gap at 0 is filled by pulling the next item back from block 1, which is then empty and
  // dropped.
  l.RemoveItem(0);
  EXPECT_EQ(l.BlockCount(), 1);
  EXPECT_EQ(l.Count(), 53);
  EXPECT_EQ(l.GetInt64(0), 1);
  EXPECT_EQ(l.GetInt64(52), 53);
  for (int i = 0; i < 53; ++i) l.RemoveItem(0);
  EXPECT_EQ(l.Count(), 0);
  EXPECT_EQ(l.BlockCount(), 1);
  EXPECT_THROW(l.RemoveItem(0), kv::ENumlistError);
}

TEST(NumList, KeepSortedOrderedAdds) {
  TNumberList l;
  l.SetKeepSorted(true);
  l.Clear();
  EXPECT_TRUE(l.Sorted());
  for (int v : {5, 3, 5, 1}) l.AddInt64Ordered(v);
  EXPECT_EQ(Values(l), (std::vector<std::int64_t>{1, 3, 5, 5}));
  // Tags show where an equal value lands: after the existing run.
  l.PutTag(2, 100);
  l.PutTag(3, 101);
  // Index 4, with the old tags left in place, shows that the new 5 went after both old ones; it
  // starts with tag 0.
  const int at = l.AddInt64Ordered(5);
  EXPECT_EQ(at, 4);
  EXPECT_EQ(l.GetTag(2), 100);
  EXPECT_EQ(l.GetTag(3), 101);
  EXPECT_EQ(l.GetTag(4), 0);
  EXPECT_TRUE(l.KeepSorted());
}

TEST(NumList, OutOfOrderAppendClearsBothMarksForGood) {
  TNumberList l;
  l.SetKeepSorted(true);
  l.Clear();
  l.AddInt64(5);
  EXPECT_TRUE(l.Sorted());
  l.AddInt64(3);
  EXPECT_FALSE(l.KeepSorted());
  EXPECT_FALSE(l.Sorted());
  // A later in-order append must not declare the list sorted again.
  l.SetKeepSorted(true);
  l.AddInt64(10);
  EXPECT_FALSE(l.Sorted());
  EXPECT_EQ(l.IndexOf(3), 1);  // linear scan still finds it
}

TEST(NumList, ReplacementBreakingOrderClearsMark) {
  TNumberList l;
  for (int v : {1, 2, 3, 4}) l.AddInt64(v);
  l.Sort();
  ASSERT_TRUE(l.Sorted());
  l.PutInt64(1, 2);  // same value: order kept
  EXPECT_TRUE(l.Sorted());
  // 9 between 1 and 3 breaks the order, so IndexOf cannot rely on it and still finds 9 at 1 and 3
  // at 2.
  l.PutInt64(1, 9);
  EXPECT_FALSE(l.Sorted());
  EXPECT_EQ(l.IndexOf(9), 1);
  EXPECT_EQ(l.IndexOf(3), 2);
}

TEST(NumList, ExtendedAndIntegerItems) {
  TNumberList l;
  l.AddInt64(3);
  l.AddItem(TNumItem::Ext(2.5L));
  l.AddInt64(2);
  l.AddItem(TNumItem::Ext(-2.5L));
  // The sorted order is -2.5, 2, 2.5, 3; GetInt64 truncates toward zero, so the reads give -2, 2,
  // 2, 3.
  l.Sort();
  EXPECT_EQ(Values(l), (std::vector<std::int64_t>{-2, 2, 2, 3}));
  TNumItem it;
  ASSERT_TRUE(l.GetItem(2, it));
  EXPECT_EQ(it.type, kv::TNumType::Extended);
  EXPECT_EQ(it.x, 2.5L);
  EXPECT_EQ(l.IndexOfItem(TNumItem::Ext(2.0L)), 1);  // integer 2 equals 2.0
  // Truncation saturates instead of overflowing.
  l.AddItem(TNumItem::Ext(1e30L));
  l.AddItem(TNumItem::Ext(-1e30L));
  // Items 4 and 5 were appended after the sort; index 6 is past the end and -1 is before the
  // start, so both read as 0.
  EXPECT_EQ(l.GetInt64(4), INT64_MAX);
  EXPECT_EQ(l.GetInt64(5), INT64_MIN);
  EXPECT_EQ(l.GetInt64(6), 0);
  EXPECT_EQ(l.GetInt64(-1), 0);
  EXPECT_FALSE(l.GetItem(6, it));
}

TEST(NumList, IndexOfGivesFirstEqual) {
  TNumberList unsorted;
  for (int v : {4, 7, 1, 7, 7}) unsorted.AddInt64(v);
  EXPECT_EQ(unsorted.IndexOf(7), 1);
  EXPECT_EQ(unsorted.IndexOf(8), -1);

  // With blocks of 50, the run of 120 ones ends inside block 2, so the first 2 sits at 120 and
  // IndexOf must return the start of the run, not just any equal item.
  TNumberList sorted(50);
  for (int i = 0; i < 200; ++i) sorted.AddInt64(i < 120 ? 1 : 2);  // long run across blocks
  sorted.Sort();
  EXPECT_EQ(sorted.IndexOf(1), 0);
  EXPECT_EQ(sorted.IndexOf(2), 120);
  int idx = -5;
  EXPECT_TRUE(sorted.FindInt64(idx, 2));
  EXPECT_EQ(idx, 120);
  EXPECT_FALSE(sorted.FindInt64(idx, 3));
  // FindInsertIndex points past the run of equal items: 120 for 1, 0 for a value below all, 200
  // for a value above all.
  EXPECT_EQ(sorted.FindInsertIndex(TNumItem::Int(1)), 120);
  EXPECT_EQ(sorted.FindInsertIndex(TNumItem::Int(0)), 0);
  EXPECT_EQ(sorted.FindInsertIndex(TNumItem::Int(5)), 200);
}

TEST(NumList, SearchModes) {
  TNumberList l;
  for (int v : {10, 20, 20, 30}) l.AddInt64(v);
  l.Sort();
  struct Case { std::int64_t v; int mode; int want; };
  // On 10, 20, 20, 30: Find gives the first equal item, Insert the place after the equals, Below
  // the last index holding at most the value, Above the first index holding at least it, and -1
  // where none exists.
  const Case cases[] = {
      {20, kv::kSearchFind, 1},   {25, kv::kSearchFind, -1},  {20, kv::kSearchInsert, 3},
      {5, kv::kSearchInsert, 0},  {35, kv::kSearchInsert, 4}, {25, kv::kSearchBelow, 2},
      {5, kv::kSearchBelow, -1},  {25, kv::kSearchAbove, 3},  {35, kv::kSearchAbove, -1},
      {30, kv::kSearchBelow, 3},  {10, kv::kSearchAbove, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(l.SearchSorted(TNumItem::Int(c.v), c.mode), c.want) << c.v << " mode " << c.mode;
  EXPECT_EQ(TNumberList().SearchSorted(TNumItem::Int(1), kv::kSearchInsert), 0);
}

TEST(NumList, InsertAtSortedPlaceSortsUnsortedListFirst) {
  TNumberList l;
  for (int v : {9, 2, 7}) l.AddInt64(v);
  EXPECT_FALSE(l.Sorted());
  // Index -1 asks for the sorted place, so the unsorted list is sorted first and 5 goes in at 1;
  // index 6 is past the count of 4 and throws.
  EXPECT_EQ(l.InsertInt64(-1, 5), 1);
  EXPECT_EQ(Values(l), (std::vector<std::int64_t>{2, 5, 7, 9}));
  EXPECT_THROW(l.InsertInt64(6, 1), kv::ENumlistError);
}

TEST(NumList, SortFailureIsReported) {
  struct NoSort : TNumberList {
    // The empty override leaves the list unsorted, so InsertInt64 with -1 must notice this after
    // calling Sort and throw.
    void Sort() override {}
  } l;
  l.AddInt64(2);
  l.AddInt64(1);
  try {
    l.InsertInt64(-1, 3);
    FAIL() << "no exception";
  } catch (const kv::ENumlistError& e) {
    EXPECT_STREQ(e.what(), "NumList Sort Failed");
  }
}

TEST(NumList, CloneKeepsItemsTagsAndMarks) {
  TNumberList src(50);
  src.SetKeepSorted(true);
  src.Clear();
  for (int i = 0; i < 130; ++i) {
    // i*3 % 101 repeats once i reaches 101, so the 130 values hold duplicates; each tag records
    // the step that inserted its item.
    src.AddInt64Ordered(i * 3 % 101);
    src.PutTag(src.Count() - 1, i);
  }
  // CloneFrom keeps the destination's block size, 50 or 60, and repacks the items so that the
  // blocks stay full.
  for (int size : {50, 60}) {
    TNumberList dst(size);
    dst.CloneFrom(src);
    EXPECT_EQ(dst.BlockSize(), size);
    EXPECT_EQ(Values(dst), Values(src));
    for (int i = 0; i < src.Count(); ++i) EXPECT_EQ(dst.GetTag(i), src.GetTag(i));
    EXPECT_EQ(dst.Sorted(), src.Sorted());
    EXPECT_EQ(dst.KeepSorted(), src.KeepSorted());
    ExpectBlocksFull(dst);
  }
  const TNumberList copy(src);
  EXPECT_EQ(copy.BlockSize(), 50);
  EXPECT_EQ(Values(copy), Values(src));
}

TEST(NumList, FieldCounterModes) {
  TNumberList l;
  for (int v : {3, 1, 2}) l.AddInt64(v);
  // Here 255 returns the count and leaves the order mark alone, 1 sorts and marks the block
  // sorted, 0 clears the mark, and 254 with KeepSorted on sets it again.
  EXPECT_EQ(l.FieldCounter(255), 3);
  EXPECT_FALSE(l.Sorted());
  l.FieldCounter(1);
  EXPECT_TRUE(l.Sorted());
  EXPECT_TRUE(l.Block(0).sorted);
  l.FieldCounter(0);
  EXPECT_FALSE(l.Sorted());
  l.SetKeepSorted(true);
  l.FieldCounter(254);
  EXPECT_TRUE(l.Sorted());
}

TEST(NumList, BlockErrors) {
  // On a block of capacity 50, deleting or inserting past its count, appending when it is full,
  // and copying into a block of another capacity all throw.
  kv::TNumlistBlock b(50);
  EXPECT_THROW(b.Delete(0), kv::ENumlistError);
  EXPECT_THROW(b.Insert(1, TNumItem::Int(1)), kv::ENumlistError);
  for (int i = 0; i < 50; ++i) b.Append(TNumItem::Int(i));
  EXPECT_THROW(b.Append(TNumItem::Int(0)), kv::ENumlistError);
  EXPECT_THROW(b.Delete(50), kv::ENumlistError);
  kv::TNumlistBlock other(60);
  EXPECT_THROW(other.CopyFrom(b), kv::ENumlistError);
}

// Random operations against a std::vector model, with small blocks so that
// every operation crosses block boundaries.
TEST(NumList, RandomOperationsMatchModel) {
  for (bool keepSorted : {false, true}) {
    std::mt19937 rng(keepSorted ? 7 : 11);
    TNumberList l(50);
    l.SetKeepSorted(keepSorted);
    l.Clear();
    std::vector<std::pair<std::int64_t, std::int64_t>> model;  // value, tag
    std::int64_t nextTag = 1;
    for (int step = 0; step < 6000; ++step) {
      const int op = static_cast<int>(rng() % 10);
      const std::int64_t v = static_cast<std::int64_t>(rng() % 400) - 200;
      const int n = static_cast<int>(model.size());
      // An empty model forces an insert, since removing and tagging both need an index.
      if (op < 4 || n == 0) {
        if (keepSorted) {
          const int at = l.AddInt64Ordered(v);
          // upper_bound places v after any equal values, as AddInt64Ordered does.
          auto it = std::upper_bound(model.begin(), model.end(), v,
                                     [](std::int64_t x, const auto& p) { return x < p.first; });
          ASSERT_EQ(at, it - model.begin());
          model.insert(it, {v, 0});
        } else {
          const int at = static_cast<int>(rng() % (n + 1));
          l.InsertInt64(at, v);
          model.insert(model.begin() + at, {v, 0});
        }
      } else if (op < 7) {
        const int at = static_cast<int>(rng() % n);
        l.RemoveItem(at);
        model.erase(model.begin() + at);
      } else if (op == 7) {
        const int at = static_cast<int>(rng() % n);
        l.PutTag(at, nextTag);
        model[at].second = nextTag++;
      } else {
        auto it = std::find_if(model.begin(), model.end(), [&](const auto& p) { return p.first == v; });
        ASSERT_EQ(l.IndexOf(v), it == model.end() ? -1 : it - model.begin()) << "step " << step;
      }
      ASSERT_EQ(l.Count(), static_cast<int>(model.size()));
      if (step % 97 == 0) {
        for (int i = 0; i < l.Count(); ++i) {
          ASSERT_EQ(l.GetInt64(i), model[i].first) << "step " << step << " index " << i;
          ASSERT_EQ(l.GetTag(i), model[i].second);
        }
        ExpectBlocksFull(l);
        EXPECT_EQ(l.Sorted(), keepSorted);
      }
    }
    l.Sort();
    std::vector<std::int64_t> want;
    for (const auto& p : model) want.push_back(p.first);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(Values(l), want);
  }
}

TEST(NumList, SortLargeListAcrossBlocks) {
  std::mt19937 rng(3);
  TNumberList l(50);
  std::vector<std::int64_t> want;
  for (int i = 0; i < 5000; ++i) {
    // rng gives 32-bit values, so subtracting 2^31 spreads them over negative and positive
    // numbers.
    const std::int64_t v = static_cast<std::int64_t>(rng()) - (1LL << 31);
    l.AddInt64(v);
    want.push_back(v);
  }
  // The 2000 copies of 42 form a run over many blocks; IndexOf must give its start, the same index
  // that lower_bound finds.
  for (int i = 0; i < 2000; ++i) { l.AddInt64(42); want.push_back(42); }  // many equal keys
  l.Sort();
  std::sort(want.begin(), want.end());
  EXPECT_EQ(Values(l), want);
  EXPECT_TRUE(l.Sorted());
  EXPECT_EQ(l.IndexOf(42), static_cast<int>(std::lower_bound(want.begin(), want.end(), 42) - want.begin()));
}
