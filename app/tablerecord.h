// tablerecord: a record of the layouts in ravorec.h in and out of a table's
// record buffer, and its key for one of the table's indexes.
//
// Invariant: every buffer handed to the table is at least the table's record
// length (zero past the layout), so a table whose records are longer than the
// layout never reads or writes past it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "app/ravorec.h"
#include "dbengine/bttable.h"

namespace kv {

// The table's current record.
template <class Rec>
Rec ReadCurrent(TBtTable& t) {
  std::vector<std::uint8_t> b(static_cast<std::size_t>(std::max<std::int32_t>(t.RecordLength(), Rec::kSize)));
  t.GetRecord(b.data());
  return Rec::Decode(b);
}

// Makes r the table's record buffer (for an Insert or Update).
template <class Rec>
void PutRecord(TBtTable& t, const Rec& r) {
  const auto bytes = r.Encode();
  std::vector<std::uint8_t> b(std::max<std::size_t>(static_cast<std::size_t>(std::max<std::int32_t>(t.RecordLength(), 0)),
                                                    bytes.size()),
                              0);
  std::copy(bytes.begin(), bytes.end(), b.begin());
  t.SetRecord(b.data());
}

// The raw key of a record for one index of its table.
template <class Rec>
std::string KeyOf(TBtTable& t, const Rec& r, int keyNo) {
  const auto bytes = r.Encode();
  std::string key;
  t.BuildKey(bytes.data(), keyNo, key);
  return key;
}

// The mode table's key (OdData) of a day.
inline std::string ModeKeyOfDay(TBtTable& modes, std::int32_t day) {
  SettlementModeRecord r;
  r.OdData = day;
  return KeyOf(modes, r, 0);
}

}  // namespace kv
