// TNumStringList: lines with a number each, sorting under the Czech compare
// modes and the numbered stored form.
#include <algorithm>
#include <cstdio>

#include "foundation/numlist.h"
#include "foundation/simplestrfunc.h"
#include "foundation/streams.h"
#include "foundation/utf.h"

namespace kv {

namespace {

// Lower-case accented CP1250 letters and their plain capitals.
constexpr std::array<unsigned char, 256> kBaseLetterMap = [] {
  // The table starts as the identity, so every byte not changed below compares by its own value,
  // and ASCII capitals already map to themselves.
  std::array<unsigned char, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<unsigned char>(i);
  // Subtracting 32 turns 'a'..'z' into 'A'..'Z', so the base mode also ignores case for plain
  // letters.
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<unsigned char>(c - 32);
  constexpr struct { unsigned char from; char to; } folds[] = {
      {0xE1, 'A'}, {0xE4, 'A'}, {0xE8, 'C'}, {0xEF, 'D'}, {0xE9, 'E'}, {0xEC, 'E'}, {0xED, 'I'},
      {0xE5, 'L'}, {0xBE, 'L'}, {0xF2, 'N'}, {0xF3, 'O'}, {0xF4, 'O'}, {0xF6, 'O'}, {0xE0, 'R'},
      {0xF8, 'R'}, {0x9A, 'S'}, {0x9D, 'T'}, {0xFA, 'U'}, {0xF9, 'U'}, {0xFC, 'U'}, {0xFD, 'Y'},
      {0x9E, 'Z'}};
  // The accented entries are applied after the ASCII pass and always map to a plain capital.
  for (const auto& f : folds) t[f.from] = static_cast<unsigned char>(f.to);
  return t;
}();

// The same text serves as the number part of the packed sort key and of the stored "number|text"
// lines, which LoadFromText reads back with TryParseInt64.
std::string NumberText(std::int64_t n) { return simplestrfunc::IntToShortStr(n); }

// Accepts "$" followed by 1 to 16 hex digits in either case, or a signed decimal integer; v is
// written only on success, so on failure the caller keeps its own default.
bool ParseFlagLine(std::string_view s, std::uint64_t& v) {
  s = simplestrfunc::datepicture::TrimBlanks(s);
  if (!s.empty() && s.front() == '$') {
    s.remove_prefix(1);
    // Seventeen or more digits would shift bits out of the 64-bit value, so they are refused, and
    // so is a bare "$".
    if (s.empty() || s.size() > 16) return false;
    std::uint64_t r = 0;
    for (char c : s) {
      int d;
      if (c >= '0' && c <= '9') d = c - '0';
      else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      else return false;
      r = (r << 4) | static_cast<std::uint64_t>(d);
    }
    v = r;
    return true;
  }
  std::int64_t n = 0;
  if (!simplestrfunc::TryParseInt64(s, n)) return false;
  // A negative decimal keeps its two's-complement bit pattern, so every flag byte reads as set.
  v = static_cast<std::uint64_t>(n);
  return true;
}

}  // namespace

char UpCaseCzChar(char c) { return simplestrfunc::UpperCharCz(c); }
// The char is indexed as unsigned, so bytes above 127 reach the upper half of the table and never
// a negative index.
char BaseLetterCzChar(char c) { return static_cast<char>(kBaseLetterMap[static_cast<unsigned char>(c)]); }

void TNumStringList::CheckIndex(int index, const char* what) const {
  if (index < 0 || index >= Count())
    throw ENumlistError(std::string("StrNumList ") + what + ": list index out of bounds (" +
                        std::to_string(index) + ")");
}

const std::string& TNumStringList::operator[](int index) const {
  CheckIndex(index, "Get");
  return lines_[static_cast<std::size_t>(index)];
}

// With addMode_ below 1, the line goes through AddWithNumberKeepOrder with number 0, which
// respects keepSorted_; otherwise it is always appended at the end and the order is marked
// unknown, even when keepSorted_ is set.
int TNumStringList::Add(const std::string& s) {
  if (addMode_ < 1) return AddWithNumberKeepOrder(s, 0);
  lines_.push_back(s);
  numbers_.AddInt64(0);
  sorted_ = false;
  lastInserted_ = Count() - 1;
  return lastInserted_;
}

// With keepSorted_ set, the line goes to its sorted place through InsertWithNumber(-1); otherwise
// it is appended and sorted_ is cleared without comparing.
int TNumStringList::AddWithNumberKeepOrder(const std::string& s, std::int64_t n) {
  if (keepSorted_) return InsertWithNumber(-1, s, n);
  lines_.push_back(s);
  numbers_.AddInt64(n);
  if (n != 0) hasNumbers_ = true;
  sorted_ = false;
  lastInserted_ = Count() - 1;
  return lastInserted_;
}

int TNumStringList::AddWithNumber(const std::string& s, std::int64_t n) {
  // Appending a line that is not smaller than the last one keeps a sorted list marked sorted; an
  // unsorted list stays unsorted.
  if (!lines_.empty() && CompareStrings(s, lines_.back()) < 0) sorted_ = false;
  lines_.push_back(s);
  numbers_.AddInt64(n);
  if (n != 0) hasNumbers_ = true;
  lastInserted_ = Count() - 1;
  return lastInserted_;
}

// Upper-bound binary search: it returns the first index whose line compares greater than s, so a
// new line goes after its equals. Example: for "A","B","B","C" and s "B", lo becomes 3 at mid 2
// and hi becomes 3 at mid 3, giving 3.
int TNumStringList::SortedInsertPlace(std::string_view s) const {
  int lo = 0, hi = Count();
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (CompareStrings(lines_[static_cast<std::size_t>(mid)], s) <= 0) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

int TNumStringList::InsertWithNumber(int index, const std::string& s, std::int64_t n) {
  if (index < -1) throw ENumlistError("StrNumList InsertWithNumber: invalid position");
  if (index == -1) {
    // The binary search below is only valid on a sorted list, so an unsorted one is sorted first,
    // which can move every existing line.
    if (!sorted_) Sort();
    index = SortedInsertPlace(s);
  } else {
    // A position past the end is clamped to an append; only values below -1 are refused.
    if (index > Count()) index = Count();
    // An explicit place keeps the order only when it falls between its neighbours.
    if (sorted_ && ((index > 0 && CompareStrings(lines_[static_cast<std::size_t>(index - 1)], s) > 0) ||
                    (index < Count() && CompareStrings(s, lines_[static_cast<std::size_t>(index)]) > 0)))
      sorted_ = false;
  }
  // Lines and numbers are inserted at the same index, so position i of both always describes the
  // same entry.
  lines_.insert(lines_.begin() + index, s);
  numbers_.InsertItem(index, TNumItem::Int(n));
  if (n != 0) hasNumbers_ = true;
  lastInserted_ = index;
  return index;
}

// Only the text changes and the number at that position stays; sorted_ is cleared only when the
// new text is out of order with a neighbour.
void TNumStringList::Put(int index, const std::string& s) {
  CheckIndex(index, "Put");
  lines_[static_cast<std::size_t>(index)] = s;
  if (sorted_ && ((index > 0 && CompareStrings(lines_[static_cast<std::size_t>(index - 1)], s) > 0) ||
                  (index + 1 < Count() && CompareStrings(s, lines_[static_cast<std::size_t>(index + 1)]) > 0)))
    sorted_ = false;
}

void TNumStringList::Delete(int index) {
  CheckIndex(index, "Delete");
  // Removing an entry cannot break the order, so sorted_ is kept, and hasNumbers_ is not
  // recomputed.
  lines_.erase(lines_.begin() + index);
  numbers_.RemoveItem(index);
}

// Clear also resets the compare mode and keepSorted_, but leaves caseSensitive_, addMode_ and
// hasNumbers_ as they are.
void TNumStringList::Clear() {
  lines_.clear();
  numbers_.Clear();
  sorted_ = false;
  sortingGuard_ = false;
  compareMode_ = 0;
  keepSorted_ = false;
  lastInserted_ = -1;
}

void TNumStringList::PutNumber(int index, std::int64_t n) {
  CheckIndex(index, "PutNumber");
  numbers_.PutInt64(index, n);
  // The flag is set even when n is 0, so the stored form will carry numbers.
  hasNumbers_ = true;
}

std::int64_t TNumStringList::GetNumber(int index) const {
  CheckIndex(index, "GetNumber");
  return numbers_.GetInt64(index);
}

void TNumStringList::SetText(std::string_view text) {
  std::vector<std::string> lines = SplitTextLines(text);
  // Numbers stay tied to their positions only when the line count is unchanged; otherwise every
  // number resets to 0. hasNumbers_ is never touched here.
  const bool sameCount = lines.size() == lines_.size();
  lines_ = std::move(lines);
  if (!sameCount) {
    numbers_.Clear();
    for (std::size_t i = 0; i < lines_.size(); ++i) numbers_.AddInt64(0);
  }
  sorted_ = false;
  if (keepSorted_) Sort();
}

std::string TNumStringList::Text() const {
  std::string out;
  // Every line, the last one included, ends with CRLF; an empty list gives "".
  for (const auto& l : lines_) out.append(l).append("\r\n");
  return out;
}

// Mode 0 follows caseSensitive_, mode 1 folds case, mode 2 folds to base letters, and any other
// mode compares raw bytes. Bytes compare as unsigned, so bytes above 127 sort after ASCII; when
// one string is a prefix of the other, the shorter one comes first ("AB" before "ABC").
int TNumStringList::CompareStrings(std::string_view a, std::string_view b) const {
  enum { kRaw, kUpper, kBase } map;
  switch (compareMode_) {
    case 0: map = caseSensitive_ ? kRaw : kUpper; break;
    case 1: map = kUpper; break;
    case 2: map = kBase; break;
    default: map = kRaw; break;
  }
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (map == kUpper) { x = UpCaseCzChar(x); y = UpCaseCzChar(y); }
    else if (map == kBase) { x = BaseLetterCzChar(x); y = BaseLetterCzChar(y); }
    const auto ux = static_cast<unsigned char>(x), uy = static_cast<unsigned char>(y);
    if (ux != uy) return ux < uy ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

void TNumStringList::Sort() {
  sortingGuard_ = true;
  const bool keep = keepSorted_;
  // keepSorted_ is switched off for the duration of the sort and restored on both the success path
  // and the failure path.
  keepSorted_ = false;
  // Lines and numbers travel together; the order is that of "text|number",
  // so lines that differ only after a "|" or in their numbers keep one order.
  struct Item { std::string packed; std::string line; std::int64_t n; };
  std::vector<Item> items;
  items.reserve(lines_.size());
  for (int i = 0; i < Count(); ++i) {
    const std::int64_t n = numbers_.GetInt64(i);
    // The numbers in the packed key compare as text, character by character, not by value, so two
    // equal lines are ordered by the text of their numbers.
    items.push_back({lines_[static_cast<std::size_t>(i)] + "|" + NumberText(n), lines_[static_cast<std::size_t>(i)], n});
  }
  // stable_sort keeps entries with equal packed keys in the order they had before.
  std::stable_sort(items.begin(), items.end(),
                   [this](const Item& a, const Item& b) { return CompareStrings(a.packed, b.packed) < 0; });
  // The result is checked pair by pair under the same comparison; on failure the exception leaves
  // lines_ and numbers_ unchanged, because they are only rewritten after this check.
  for (std::size_t i = 1; i < items.size(); ++i)
    if (CompareStrings(items[i - 1].packed, items[i].packed) > 0) {
      sortingGuard_ = false;
      keepSorted_ = keep;
      throw ENumlistError("StrNumList Sort Failed");
    }
  // The numbers are rebuilt from scratch in the sorted order, while the lines are moved into their
  // existing slots.
  numbers_.Clear();
  for (std::size_t i = 0; i < items.size(); ++i) {
    lines_[i] = std::move(items[i].line);
    numbers_.AddInt64(items[i].n);
  }
  sortingGuard_ = false;
  sorted_ = true;
  keepSorted_ = keep;
}

std::uint64_t TNumStringList::FlagBlock() const {
  // Byte 0 holds sorted_, byte 1 sortingGuard_, byte 2 the low byte of compareMode_, byte 3
  // keepSorted_, and bit 32 hasNumbers_. Example: sorted, mode 2, keepSorted_ and numbers give 1 +
  // 0x20000 + 0x1000000 + 0x100000000 = 0x101020001.
  return static_cast<std::uint64_t>(sorted_ ? 1 : 0) | static_cast<std::uint64_t>(sortingGuard_ ? 1 : 0) << 8 |
         static_cast<std::uint64_t>(static_cast<std::uint8_t>(compareMode_)) << 16 |
         static_cast<std::uint64_t>(keepSorted_ ? 1 : 0) << 24 | static_cast<std::uint64_t>(hasNumbers_ ? 1 : 0) << 32;
}

std::string TNumStringList::SaveToText() const {
  // Plain text is written only for a non-empty list with no keepSorted_, no numbers and mode 0; an
  // empty list always gets the header form.
  if (!(lines_.empty() || keepSorted_ || hasNumbers_ || compareMode_ != 0)) return Text();
  char flags[24];
  // %04llX pads to at least four hex digits and widens for larger values; at most 16 digits plus
  // "$" and the terminator fit in 24 bytes.
  std::snprintf(flags, sizeof flags, "$%04llX", static_cast<unsigned long long>(FlagBlock()));
  std::string out;
  out.append(kNumStringListHeader).append("\r\n").append(flags).append("\r\n");
  for (int i = 0; i < Count(); ++i)
    out.append(NumberText(numbers_.GetInt64(i))).append("|").append(lines_[static_cast<std::size_t>(i)]).append("\r\n");
  return out;
}

void TNumStringList::LoadFromText(std::string_view text) {
  Clear();
  hasNumbers_ = false;
  lines_ = SplitTextLines(text);
  bool numbered = false;
  std::uint64_t flags = 0;
  // The header counts only as the exact first line. Without it, the whole text loads as plain
  // lines with every number 0 and the flags as Clear left them.
  if (!lines_.empty() && lines_.front() == kNumStringListHeader) {
    numbered = true;
    // A missing or unreadable flag line gives all flags 0, but two lines are still dropped, so the
    // second line is lost either way.
    if (lines_.size() < 2 || !ParseFlagLine(lines_[1], flags)) flags = 0;
    lines_.erase(lines_.begin(), lines_.begin() + std::min<std::size_t>(2, lines_.size()));
  }
  for (std::size_t i = 0; i < lines_.size(); ++i) numbers_.AddInt64(0);
  if (numbered) {
    for (int i = 0; i < Count(); ++i) {
      std::string& line = lines_[static_cast<std::size_t>(i)];
      const auto bar = line.find('|');
      // A line with no "|" keeps its full text and the number 0; an unreadable number part also
      // leaves 0, but is still cut off.
      if (bar == std::string::npos) continue;
      std::int64_t n = 0;
      if (simplestrfunc::TryParseInt64(line.substr(0, bar), n)) numbers_.PutInt64(i, n);
      line.erase(0, bar + 1);
    }
    sorted_ = (flags & 0xFF) != 0;
    sortingGuard_ = ((flags >> 8) & 0xFF) != 0;
    compareMode_ = static_cast<std::int32_t>((flags >> 16) & 0xFF);
    // keepSorted_ and hasNumbers_ need their byte to be exactly 1, while sorted_ and sortingGuard_
    // accept any non-zero byte.
    keepSorted_ = ((flags >> 24) & 0xFF) == 1;
    hasNumbers_ = ((flags >> 32) & 0xFF) == 1;
  }
}

void TNumStringList::SaveToStream(TStream& stream) const {
  const std::string text = SaveToText();
  stream.Write(text.data(), static_cast<std::int64_t>(text.size()));
}

void TNumStringList::LoadFromStream(TStream& stream) {
  std::string text;
  char buf[4096];
  for (;;) {
    const std::int64_t n = stream.Read(buf, sizeof buf);
    // Reading stops at the first zero or negative count, and the whole stream is buffered before
    // it is parsed.
    if (n <= 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  LoadFromText(text);
}

}  // namespace kv
