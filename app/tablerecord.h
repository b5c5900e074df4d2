// tablerecord: a record of the layouts in ravorec.h in and out of a table's
// record buffer, and its key for one of the table's indexes. Every read and
// write of a layout record goes through here.
//
// Invariants:
// - Every buffer handed to the table is at least the table's record length,
//   so a table whose records are longer than the layout (a descriptor of a
//   newer or edited layout, with fields after ours) never reads or writes past
//   it.
// - A new record (PutRecord) is zero past the layout; an updated one
//   (PutUpdate) keeps the bytes past the layout that the current record has,
//   so fields this program does not know survive its updates; a record put
//   back as it was (PutRecordWithTail) gets its own bytes past the layout.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/ravorec.h"
#include "dbengine/bttable.h"

namespace kv {

// A zeroed buffer for one record of t that also holds a layout of `layout` bytes.
inline std::vector<std::uint8_t> RecordBufferFor(TBtTable& t, std::size_t layout) {
  const auto length = static_cast<std::size_t>(std::max<std::int32_t>(t.RecordLength(), 0));
  return std::vector<std::uint8_t>(std::max(length, layout), 0);
}

// The table's current record.
template <class Rec>
Rec ReadCurrent(TBtTable& t) {
  std::vector<std::uint8_t> b = RecordBufferFor(t, Rec::kSize);
  t.GetRecord(b.data());
  return Rec::Decode(b);
}

// Makes r the table's record buffer for an Insert: zero past the layout.
template <class Rec>
void PutRecord(TBtTable& t, const Rec& r) {
  const auto bytes = r.Encode();
  std::vector<std::uint8_t> b = RecordBufferFor(t, bytes.size());
  std::copy(bytes.begin(), bytes.end(), b.begin());
  t.SetRecord(b.data());
}

// Makes r the table's record buffer for an Update of the current record (the
// one the last successful positioning read): the layout's bytes are r's, the
// bytes past them stay the current record's.
template <class Rec>
void PutUpdate(TBtTable& t, const Rec& r) {
  const auto bytes = r.Encode();
  std::vector<std::uint8_t> b = RecordBufferFor(t, bytes.size());
  t.GetRecord(b.data());
  std::copy(bytes.begin(), bytes.end(), b.begin());
  t.SetRecord(b.data());
}

// The current record's bytes past the layout of Rec (empty when the table's
// records are no longer than the layout).
template <class Rec>
std::string TailOfCurrent(TBtTable& t) {
  std::vector<std::uint8_t> b = RecordBufferFor(t, Rec::kSize);
  t.GetRecord(b.data());
  return std::string(b.begin() + static_cast<std::ptrdiff_t>(Rec::kSize), b.end());
}

// Makes r, followed by `tail` (an earlier TailOfCurrent), the table's record
// buffer: the record as it was, whole. A tail longer than the table's record
// is cut, a shorter one followed by zeros.
template <class Rec>
void PutRecordWithTail(TBtTable& t, const Rec& r, std::string_view tail) {
  const auto bytes = r.Encode();
  std::vector<std::uint8_t> b = RecordBufferFor(t, bytes.size());
  std::copy(bytes.begin(), bytes.end(), b.begin());
  tail = tail.substr(0, b.size() - bytes.size());
  std::copy(tail.begin(), tail.end(), b.begin() + static_cast<std::ptrdiff_t>(bytes.size()));
  t.SetRecord(b.data());
}

// The raw key of a record for one index of its table.
template <class Rec>
std::string KeyOf(TBtTable& t, const Rec& r, int keyNo) {
  const auto bytes = r.Encode();
  std::vector<std::uint8_t> b = RecordBufferFor(t, bytes.size());
  std::copy(bytes.begin(), bytes.end(), b.begin());
  std::string key;
  t.BuildKey(b.data(), keyNo, key);
  return key;
}

// The mode table's key (OdData) of a day.
inline std::string ModeKeyOfDay(TBtTable& modes, std::int32_t day) {
  SettlementModeRecord r;
  r.OdData = day;
  return KeyOf(modes, r, 0);
}

}  // namespace kv
