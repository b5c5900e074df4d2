/*
 * These tests cover two classes. TNumStringList keeps a parallel int64 number for each text entry,
 * along with sort, keep-sorted and compare-mode flags, and it saves to text or a stream.
 * TFileLines indexes the lines of a file and reads each one only when asked. Flagged lists save a
 * header, a "$" flag line and "number|text" lines, while plain lists save bare lines. The two
 * helpers flatten a list so that a whole list can be checked with one comparison.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/cp1250.h"
#include "foundation/numlist.h"
#include "foundation/streams.h"
#include "support/scratch.h"

using kv::TFileLines;
using kv::TNumStringList;
using namespace kv::literals;

namespace {

// Copies the entries in index order, so order and count are both compared at once.
std::vector<std::string> Lines(const TNumStringList& l) {
  std::vector<std::string> v;
  for (int i = 0; i < l.Count(); ++i) v.push_back(l[i]);
  return v;
}
// Reads the numbers through GetNumber, so the vector has one element per entry and lines up with
// Lines.
std::vector<std::int64_t> Numbers(const TNumStringList& l) {
  std::vector<std::int64_t> v;
  for (int i = 0; i < l.Count(); ++i) v.push_back(l.GetNumber(i));
  return v;
}

}  // namespace

// An empty list still writes the header and a "$0000" flag line. Loading that text must also drop
// what the target held before, which is why "stale" is added first.
TEST(NumStringList, EmptyListSavesHeaderAndFlagsOnly) {
  TNumStringList l;
  EXPECT_EQ(l.SaveToText(), "@@##--STRDATALIST--##@@\r\n$0000\r\n");
  TNumStringList back;
  back.Add("stale");
  back.LoadFromText(l.SaveToText());
  EXPECT_EQ(back.Count(), 0);
}

TEST(NumStringList, KeepSortedListRoundTripsNumbersAndFlags) {
  TNumStringList l;
  l.SetKeepSorted(true);
  l.AddWithNumberKeepOrder("b", 7);
  l.AddWithNumberKeepOrder("a", 3);
  const std::string text = l.SaveToText();
  // sorted (byte 0), keep-sorted (byte 3), has-numbers (byte 4)
  EXPECT_EQ(text, "@@##--STRDATALIST--##@@\r\n$101000001\r\n3|a\r\n7|b\r\n");

  // Loading restores the entries, their numbers and all three flags, and saving again reproduces
  // the text byte for byte.
  TNumStringList back;
  back.LoadFromText(text);
  EXPECT_EQ(Lines(back), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(Numbers(back), (std::vector<std::int64_t>{3, 7}));
  EXPECT_TRUE(back.KeepSorted());
  EXPECT_TRUE(back.Sorted());
  EXPECT_TRUE(back.HasNumbers());
  EXPECT_EQ(back.SaveToText(), text);
  // The restored list goes on inserting at the sorted place.
  back.AddWithNumberKeepOrder("ab", 9);
  // "ab" lands at index 1 and its number 9 with it, so the numbers move along with their texts.
  EXPECT_EQ(Lines(back), (std::vector<std::string>{"a", "ab", "b"}));
  EXPECT_EQ(Numbers(back), (std::vector<std::int64_t>{3, 9, 7}));
}

// The number goes before the first bar and only that bar splits on load, so a bar inside the text
// survives: "5|x|y" gives 5 and "x|y".
TEST(NumStringList, BarInTextSplitsAtFirstBarOnLoad) {
  TNumStringList l;
  l.AddWithNumber("x|y", 5);
  const std::string text = l.SaveToText();
  EXPECT_NE(text.find("\r\n5|x|y\r\n"), std::string::npos);
  TNumStringList back;
  back.LoadFromText(text);
  ASSERT_EQ(back.Count(), 1);
  EXPECT_EQ(back[0], "x|y");
  EXPECT_EQ(back.GetNumber(0), 5);
}

// With no numbers and no flags there is no header, so loading takes "5|two" as plain text and
// every number is 0.
TEST(NumStringList, PlainListSavesPlainLinesAndLoadsWithZeroNumbers) {
  TNumStringList l;
  l.Add("one");
  l.Add("5|two");
  EXPECT_EQ(l.SaveToText(), "one\r\n5|two\r\n");
  TNumStringList back;
  back.LoadFromText(l.SaveToText());
  EXPECT_EQ(Lines(back), (std::vector<std::string>{"one", "5|two"}));
  EXPECT_EQ(Numbers(back), (std::vector<std::int64_t>{0, 0}));
}

// A bad flag line still lets the entries load. "4|a" gives 4, a line with no bar keeps its whole
// text with 0, and "q|b" keeps the text after the bar with 0.
TEST(NumStringList, UnreadableFlagLineGivesNoFlags) {
  TNumStringList l;
  l.LoadFromText("@@##--STRDATALIST--##@@\r\n$zz\r\n4|a\r\nnobar\r\nq|b\r\n");
  EXPECT_EQ(Lines(l), (std::vector<std::string>{"a", "nobar", "b"}));
  EXPECT_EQ(Numbers(l), (std::vector<std::int64_t>{4, 0, 0}));
  EXPECT_FALSE(l.KeepSorted());
  EXPECT_EQ(l.CompareMode(), 0);
}

// Rewinding to position 0 lets the load read what was just written; compare mode 2 has to survive
// the round trip.
TEST(NumStringList, StreamFormsMatchTextForms) {
  TNumStringList l;
  l.SetCompareMode(2);
  l.Add("c");
  kv::TMemoryStream s;
  l.SaveToStream(s);
  s.SetPosition(0);
  TNumStringList back;
  back.LoadFromStream(s);
  EXPECT_EQ(back.CompareMode(), 2);
  EXPECT_EQ(Lines(back), (std::vector<std::string>{"c"}));
}

TEST(NumStringList, CompareModes) {
  const std::string cas = "čas"_cp, CAS = "CAS", Cas = "Čas"_cp;
  TNumStringList l;
  l.SetCompareMode(2);
  EXPECT_EQ(l.CompareStrings(cas, CAS), 0);
  // In mode 2 "čas" equals "CAS", yet "Čas" sorts after both of them.
  EXPECT_EQ(l.CompareStrings(Cas, cas), 1);
  EXPECT_EQ(l.CompareStrings(Cas, CAS), 1);

  struct Case { int mode; bool caseSensitive; std::string a, b; int want; };
  const Case cases[] = {
      {0, false, "abc", "ABC", 0},  {0, true, "abc", "ABC", 1},   {1, true, "abc", "ABC", 0},
      {1, false, "čas"_cp, "ČAS"_cp, 0}, {2, false, "ab", "abc", -1}, {7, false, "a", "B", 1},
      {0, false, "\xFF", "a", 1},  // bytes compare unsigned
  };
  // Each case is checked in both argument orders, so a compare that isn't antisymmetric fails.
  // Mode 1 reports "abc" and "ABC" equal even with case sensitivity on, and bytes above 0x7F sort
  // after ASCII.
  for (const auto& c : cases) {
    TNumStringList m;
    m.SetCompareMode(c.mode);
    m.SetCaseSensitive(c.caseSensitive);
    EXPECT_EQ(m.CompareStrings(c.a, c.b), c.want) << c.mode << " " << c.a << " " << c.b;
    EXPECT_EQ(m.CompareStrings(c.b, c.a), -c.want) << c.mode << " " << c.b << " " << c.a;
  }
}

TEST(NumStringList, SortCarriesNumbersAndOrdersEqualTextsByNumberText) {
  TNumStringList l;
  l.AddWithNumber("pear", 1);
  l.AddWithNumber("Apple", 2);
  l.AddWithNumber("pear", 10);
  l.AddWithNumber("apple", 3);
  l.AddWithNumber("pear", 0);
  // Appending out of order leaves the list unsorted until Sort runs.
  EXPECT_FALSE(l.Sorted());
  l.Sort();
  EXPECT_TRUE(l.Sorted());
  // "pear|0" < "pear|1" < "pear|10"; "Apple|2" < "apple|3" case-insensitively
  EXPECT_EQ(Lines(l), (std::vector<std::string>{"Apple", "apple", "pear", "pear", "pear"}));
  // Each number stays with its entry through the sort.
  EXPECT_EQ(Numbers(l), (std::vector<std::int64_t>{2, 3, 0, 1, 10}));
}

TEST(NumStringList, InsertAtSortedPlaceSortsFirstAndGoesAfterEquals) {
  TNumStringList l;
  l.AddWithNumber("c", 1);
  l.AddWithNumber("a", 2);
  // Index -1 sorts the list first (a, c), then places the new "a" after the equal one, so it
  // returns 1.
  const int at = l.InsertWithNumber(-1, "a", 3);
  EXPECT_EQ(at, 1);
  EXPECT_EQ(Lines(l), (std::vector<std::string>{"a", "a", "c"}));
  EXPECT_EQ(Numbers(l), (std::vector<std::int64_t>{2, 3, 1}));
  // An index past the end appends. Appending "z" keeps the order intact, so the list stays sorted.
  l.InsertWithNumber(99, "z", 0);
  EXPECT_EQ(l[l.Count() - 1], "z");
  EXPECT_TRUE(l.Sorted());
  l.InsertWithNumber(0, "zz", 0);  // breaks the order
  EXPECT_FALSE(l.Sorted());
}

TEST(NumStringList, PutKeepsSortedStateOnlyWhenOrderHolds) {
  TNumStringList l;
  l.SetKeepSorted(true);
  for (const char* s : {"a", "c", "e"}) l.Add(s);
  ASSERT_TRUE(l.Sorted());
  // Put replaces an entry in place. "d" fits between "a" and "e", but "f" before "e" clears
  // Sorted.
  l.Put(1, "d");
  EXPECT_TRUE(l.Sorted());
  l.Put(1, "f");
  EXPECT_FALSE(l.Sorted());
  // The next sorted insert sorts first instead of searching a list out of order.
  l.Add("b");
  // The list a, f, e is sorted to a, e, f before "b" is placed.
  EXPECT_EQ(Lines(l), (std::vector<std::string>{"a", "b", "e", "f"}));
}

TEST(NumStringList, DeleteAndSetTextKeepNumbersParallel) {
  TNumStringList l;
  l.AddWithNumber("a", 1);
  l.AddWithNumber("b", 2);
  l.AddWithNumber("c", 3);
  l.Delete(1);
  // Delete removes the number together with its entry.
  EXPECT_EQ(Numbers(l), (std::vector<std::int64_t>{1, 3}));
  l.SetText("x\r\ny\r\n");
  EXPECT_EQ(Lines(l), (std::vector<std::string>{"x", "y"}));
  // SetText with the same number of lines keeps the old numbers.
  EXPECT_EQ(Numbers(l), (std::vector<std::int64_t>{1, 3}));
  l.SetText("p\nq\nr");
  // Three lines, the last one with no break, change the count, so every number is reset to 0.
  EXPECT_EQ(Numbers(l), (std::vector<std::int64_t>{0, 0, 0}));
  // An out-of-range index throws ENumlistError instead of reading past the end.
  EXPECT_THROW(l.GetNumber(3), kv::ENumlistError);
  EXPECT_THROW(l.Delete(-1), kv::ENumlistError);
}

TEST(FileLines, IndexesLinesAndReadsThemOnDemand) {
  kv::testsupport::ScratchDir dir;
  TFileLines f;
  // Opening a missing file fails and leaves the object closed.
  EXPECT_FALSE(f.Open(dir.Path("missing.txt")));
  EXPECT_FALSE(f.IsOpen());

  ASSERT_TRUE(f.Open(dir.File("a.txt", "first\r\n  second  \r\nlast")));
  EXPECT_EQ(f.Count(), 3);
  EXPECT_EQ(f.GetLine(0), "first");
  // Lines come back trimmed of surrounding spaces.
  EXPECT_EQ(f.GetLine(1), "second");
  EXPECT_EQ(f.GetLine(2), "last");  // no final line break: read in full
  // Indexes outside the file give an empty string rather than an error.
  EXPECT_EQ(f.GetLine(3), "");
  EXPECT_EQ(f.GetLine(-1), "");
  f.Close();
  EXPECT_FALSE(f.IsOpen());
  // Close also clears the line index.
  EXPECT_EQ(f.Count(), 0);

  // An empty file opens successfully with no lines.
  ASSERT_TRUE(f.Open(dir.File("empty.txt", "")));
  EXPECT_TRUE(f.IsOpen());
  EXPECT_EQ(f.Count(), 0);
}

TEST(FileLines, RemoveEmptyLines) {
  kv::testsupport::ScratchDir dir;
  TFileLines f;
  ASSERT_TRUE(f.Open(dir.File("b.txt", "a\r\n\r\nb")));
  EXPECT_EQ(f.Count(), 3);
  EXPECT_EQ(f.GetLine(1), "");
  // The quick pass drops the bare CR LF between "a" and "b".
  f.RemoveEmptyLines(true);
  EXPECT_EQ(f.Count(), 2);
  EXPECT_EQ(f.GetLine(0), "a");
  EXPECT_EQ(f.GetLine(1), "b");

  // Quick pass: bare breaks and the entry at the end of the file go, a blank
  // line stays; the full pass drops it too.
  ASSERT_TRUE(f.Open(dir.File("c.txt", "a\n\n   \nb\n")));
  // The five entries are "a", "", "   ", "b" and the entry after the final break.
  EXPECT_EQ(f.Count(), 5);
  f.RemoveEmptyLines(true);
  EXPECT_EQ(f.Count(), 3);
  f.RemoveEmptyLines(false);
  ASSERT_EQ(f.Count(), 2);
  EXPECT_EQ(f.GetLine(1), "b");

  // Mixed line ends: a one-character line ended by LF alone is as long as a
  // bare CR LF and must not be taken for one.
  ASSERT_TRUE(f.Open(dir.File("d.txt", "head\r\nx\n\r\ny")));
  // Only the bare CR LF goes, and "x" keeps its own entry.
  f.RemoveEmptyLines(true);
  ASSERT_EQ(f.Count(), 3);
  EXPECT_EQ(f.GetLine(1), "x");
  EXPECT_EQ(f.GetLine(2), "y");
}

TEST(FileLines, DeletedEntryDoesNotJoinTheLineBefore) {
  kv::testsupport::ScratchDir dir;
  TFileLines f;
  ASSERT_TRUE(f.Open(dir.File("e.txt", "one\r\ntwo\r\nthree\r\n")));
  // Deleting "two" shifts "three" to index 1, and the line before keeps its own text.
  f.Delete(1);
  EXPECT_EQ(f.GetLine(0), "one");
  EXPECT_EQ(f.GetLine(1), "three");
  f.Delete(7);  // outside: nothing happens
  EXPECT_EQ(f.Count(), 3);
}

TEST(FileLines, Utf8LinesComeBackInCp1250) {
  kv::testsupport::ScratchDir dir;
  TFileLines f;
  ASSERT_TRUE(f.Open(dir.File("u.txt", "\xEF\xBB\xBFSpot\xC5\x99" "eba\r\n\xE8" "as\r\n")));
  // A leading UTF-8 byte order mark makes the lines read as UTF-8 and come back converted.
  EXPECT_EQ(f.GetLine(0), "Spotřeba"_cp);
  EXPECT_EQ(f.GetLine(1), "čas"_cp);  // not UTF-8: kept as CP1250
}
