// numlist: TNumberList, a growable list of numbers kept in fixed-size blocks.
//
// Each item is a value (a signed 64-bit integer or an extended float) with a
// 64-bit tag that rides along and never takes part in comparisons. Blocks keep
// every memory move short: an insertion shifts within one block and carries
// one item into each later block, so a list of hundreds of thousands of items
// never needs one large buffer.
//
// Invariants:
// - There is always at least one block; every block except the last is full.
//   Count() = (blocks - 1) * BlockSize() + items in the last block, so item i
//   lives in block i / BlockSize() at offset i % BlockSize().
// - Sorted() is true only when the items are in CompareNumItems order. Once an
//   append, insertion or replacement breaks the order the mark stays false
//   until Sort(), Clear() (with KeepSorted()) or FieldCounter() sets it.
// - Block size is 50..27595 items (a block of 19-byte items stays below 512 KiB).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

class ENumlistError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class TNumType : std::uint8_t { Int64 = 0, Extended = 1, Other = 2 };

struct TNumItem {
  TNumType type = TNumType::Int64;
  std::int64_t tag = 0;
  std::int64_t i = 0;     // types Int64 and Other
  long double x = 0;      // type Extended

  static TNumItem Int(std::int64_t v, std::int64_t tag = 0) {
    TNumItem it;
    it.i = v;
    it.tag = tag;
    return it;
  }
  static TNumItem Ext(long double v, std::int64_t tag = 0) {
    TNumItem it;
    it.type = TNumType::Extended;
    it.x = v;
    it.tag = tag;
    return it;
  }
};

// Size of one item in the packed form the block-size rule is counted in.
inline constexpr int kNumItemSize = 19;

// -1, 0 or 1. Integers compare as integers; as soon as one side is an extended
// both compare as extended. The tag is ignored.
int CompareNumItems(const TNumItem& a, const TNumItem& b);

// Search modes of SearchSorted.
enum TSearchMode : int {
  kSearchFind = 0,     // first equal item, or -1
  kSearchBelow = 1,    // first equal item, else the last smaller one, else -1
  kSearchAbove = 2,    // first equal item, else the first greater one, else -1
  kSearchInsert = 5,   // index just after the last equal item (insert place)
};

// Binary search over any list in ascending order. compareAt(i) compares the
// item at i with the sought value (-1: item smaller, 0 equal, 1 greater).
int SearchSorted(int count, const std::function<int(int)>& compareAt, int mode);

class TNumlistBlock {
 public:
  explicit TNumlistBlock(int capacity);

  int Count() const { return count_; }
  int Capacity() const { return capacity_; }
  int BufferSize() const { return capacity_ * kNumItemSize; }
  bool Full() const { return count_ == capacity_; }
  bool sorted = false;

  TNumItem& At(int pos) { return items_[static_cast<std::size_t>(pos)]; }
  const TNumItem& At(int pos) const { return items_[static_cast<std::size_t>(pos)]; }

  void Insert(int pos, const TNumItem& item);  // shifts right within the block
  TNumItem Delete(int pos);                     // shifts left, returns the removed item
  void Append(const TNumItem& item) { Insert(count_, item); }
  void CopyFrom(const TNumlistBlock& other);

 private:
  int capacity_;
  int count_ = 0;
  std::unique_ptr<TNumItem[]> items_;
};

class TNumberList {
 public:
  TNumberList();                       // block size rule -1: 53 items
  explicit TNumberList(int blockSizeRule);
  TNumberList(const TNumberList& other);  // same block size, then CloneFrom
  TNumberList& operator=(const TNumberList& other);
  virtual ~TNumberList() = default;

  static TNumberList CreateSized(int n) { return TNumberList(n); }
  static TNumberList CreateCopy(const TNumberList& other) { return TNumberList(other); }

  // n > 0: items; n < 0: |n| KiB of 19-byte items; clamped to 50..27595.
  static int BlockSizeFor(int n);

  void Clear();
  void SetBlockSize(int n);  // applies the rule and clears the list
  int BlockSize() const { return blockSize_; }
  int BlockCount() const { return static_cast<int>(blocks_.size()); }
  const TNumlistBlock& Block(int b) const { return *blocks_[static_cast<std::size_t>(b)]; }
  int Count() const;

  bool Sorted() const { return sorted_; }
  bool KeepSorted() const { return keepSorted_; }
  void SetKeepSorted(bool on) { keepSorted_ = on; }

  int AddItem(const TNumItem& item);
  int AddInt64(std::int64_t v);
  int AddInt64Ordered(std::int64_t v);
  int InsertItem(int index, const TNumItem& item);  // index -1: at its sorted place
  int InsertInt64(int index, std::int64_t v);

  bool GetItem(int index, TNumItem& out) const;
  bool SetItem(int index, const TNumItem& item, bool keepTag = true);
  bool ReplaceItem(int index, const TNumItem& item) { return SetItem(index, item, false); }
  bool PutInt64(int index, std::int64_t v);  // at index == Count() it appends
  std::int64_t GetInt64(int index) const;
  void PutTag(int index, std::int64_t tag);
  std::int64_t GetTag(int index) const;
  void RemoveItem(int index);

  int IndexOfItem(const TNumItem& item) const;
  bool FindInt64(int& index, std::int64_t v) const;
  int IndexOf(std::int64_t v) const;
  int FindInsertIndex(const TNumItem& item) const;
  int SearchSorted(const TNumItem& item, int mode) const;

  virtual void Exchange(int i, int j);
  virtual void Sort();

  void CloneFrom(const TNumberList& other);
  // Recounts the items. Mode 1 / 0 marks every block and the list sorted /
  // unsorted, 254 takes the mark from KeepSorted(), 255 only counts.
  int FieldCounter(int mode);

 private:
  const TNumItem& ItemRef(int index) const;
  TNumItem& ItemRef(int index);
  void SetAllSorted(bool on);
  void NewBlocks();
  void QuickSort(int lo, int hi);

  int blockSize_ = 53;
  std::vector<std::unique_ptr<TNumlistBlock>> blocks_;
  bool sorted_ = false;
  bool keepSorted_ = false;
};


// ==== Numbered string list and file lines ====
//
// TNumStringList: a list of CP1250 lines, each with a 64-bit number kept in a
// parallel TNumberList (numbers_.Count() == Count() at every public boundary).
// Stored form (SaveToText / SaveToStream), lines ended by CR LF:
//   "@@##--STRDATALIST--##@@"
//   "$" + the flag block as upper-case hex, at least 4 digits
//   one line per item: number in decimal, "|", text
// Flag block, little-endian 64-bit: byte 0 sorted state, 1 sorting guard,
// 2 compare mode (low byte), 3 keep-sorted (1/0), 4 has-numbers (1/0), 5-7 zero.
// The numbered form is written when the list is empty, keeps itself sorted,
// carries numbers or compares by a mode other than 0; otherwise the plain
// lines are written, and such a text loads back with every number 0.
//
// Compare modes: 0 raw bytes when case-sensitive, else the CP1250 upper-case
// map; 1 the upper-case map; 2 base letters (lower-case accented letters fold
// to their plain capital, accented capitals stay as they are); other: raw bytes.
class TStream;

inline constexpr std::string_view kNumStringListHeader = "@@##--STRDATALIST--##@@";

class TNumStringList {
 public:
  TNumStringList() = default;
  virtual ~TNumStringList() = default;

  int Count() const { return static_cast<int>(lines_.size()); }
  const std::string& operator[](int index) const;
  const std::string& Get(int index) const { return (*this)[index]; }

  bool CaseSensitive() const { return caseSensitive_; }
  void SetCaseSensitive(bool on) { caseSensitive_ = on; }
  bool Sorted() const { return sorted_; }
  bool KeepSorted() const { return keepSorted_; }
  void SetKeepSorted(bool on) { keepSorted_ = on; }
  bool HasNumbers() const { return hasNumbers_; }
  std::int32_t CompareMode() const { return compareMode_; }
  void SetCompareMode(std::int32_t mode) { compareMode_ = mode; }
  std::int32_t AddMode() const { return addMode_; }
  void SetAddMode(std::int32_t mode) { addMode_ = mode; }
  int LastInserted() const { return lastInserted_; }

  // Add mode below 1: AddWithNumberKeepOrder(s, 0); else a plain append.
  virtual int Add(const std::string& s);
  int AddWithNumberKeepOrder(const std::string& s, std::int64_t n);
  int AddWithNumber(const std::string& s, std::int64_t n);
  virtual void Insert(int index, const std::string& s) { InsertWithNumber(index, s, 0); }
  // index -1: the sorted place (sorting first when the list is not known to
  // be sorted), after equal lines; an index past the end appends.
  int InsertWithNumber(int index, const std::string& s, std::int64_t n);
  virtual void Put(int index, const std::string& s);
  virtual void Delete(int index);
  virtual void Clear();
  void PutNumber(int index, std::int64_t n);
  std::int64_t GetNumber(int index) const;
  // Replaces the lines with those of text; numbers survive an unchanged count.
  virtual void SetText(std::string_view text);
  std::string Text() const;  // every line followed by CR LF

  virtual int CompareStrings(std::string_view a, std::string_view b) const;
  // Sorts lines with their numbers by "text|number" under CompareStrings.
  virtual void Sort();
  // Position after the last line equal to s (the list must be sorted).
  int SortedInsertPlace(std::string_view s) const;

  std::string SaveToText() const;
  void LoadFromText(std::string_view text);
  virtual void SaveToStream(TStream& stream) const;
  virtual void LoadFromStream(TStream& stream);  // reads to the end of the stream

  std::uint64_t FlagBlock() const;

 private:
  void CheckIndex(int index, const char* what) const;

  std::vector<std::string> lines_;
  TNumberList numbers_;
  bool hasNumbers_ = false;
  bool sorted_ = false;
  bool sortingGuard_ = false;
  bool keepSorted_ = false;
  bool caseSensitive_ = false;
  std::int32_t compareMode_ = 0;
  std::int32_t addMode_ = 0;
  int lastInserted_ = -1;
};

// CP1250 character maps used by the compare modes.
char UpCaseCzChar(char c);
char BaseLetterCzChar(char c);

// TFileLines: read-only random access to the lines of a file of any size.
// Only the start offset of each line is kept (8 bytes per line); a line is
// read from the file when asked for. Offsets: 0 for a non-empty file, then
// the offset after every LF; the last line runs to the end of the file.
class TFileLines {
 public:
  TFileLines() = default;
  ~TFileLines();
  TFileLines(const TFileLines&) = delete;
  TFileLines& operator=(const TFileLines&) = delete;

  bool Open(std::string_view fileName);
  void Close();
  bool IsOpen() const { return size_ >= 0; }
  int Count() const { return static_cast<int>(starts_.size()); }
  std::int64_t FileSize() const { return size_; }
  bool HasCR() const { return hasCR_; }
  // Trimmed line without a leading UTF-8 mark, converted from UTF-8 when the
  // line is valid UTF-8 and not empty then; "" outside 0..Count()-1.
  std::string GetLine(int index) const;
  void GetLine(int index, std::string& text) const { text = GetLine(index); }
  void Delete(int index);  // drops one index entry; the file is untouched
  // Drops bare line breaks and an entry at the end of the file; unless
  // quickOnly, also every line that is empty once trimmed.
  void RemoveEmptyLines(bool quickOnly);

 private:
  std::string RawLine(int index) const;

  int fd_ = -1;
  std::vector<std::int64_t> starts_;
  std::int64_t size_ = -1;
  bool hasCR_ = false;
};

// ==== end numbered string list ====

}  // namespace kv
