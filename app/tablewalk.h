// tablewalk: steps through a table that tell a failed read from the table's
// end. Every walk and every lookup of the application goes through here, so
// that no figure, fingerprint or list is ever taken from part of a table: a
// disk that fails in the middle of a walk would otherwise end it as quietly as
// the last record does.
//
// Invariants:
// - A walk ends normally only at the table's end (status 9) or where its
//   visitor stops it; a lookup answers "not there" only for status 4 or 9.
// - Any other status of a positioning call, or an engine error raised by one,
//   raises ETableReadError naming the table's file and the status. It is told
//   as a failed read (or as another window's lock, which it may be), never as
//   a failed write.
// - Errors the visitor raises pass unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "app/daystore.h"
#include "app/tablerecord.h"
#include "dbengine/bttable.h"

namespace kv {

// A table that could not be read whole; what() is the user's text (CP1250).
class ETableReadError : public EDayStoreError {
 public:
  ETableReadError(const std::string& path, std::int32_t status);
  std::int32_t Status() const { return status_; }

 private:
  std::int32_t status_;
};

// The user's words for a read of `path` that ended with `status` (CP1250):
// a lock as another window's, anything else as a failed read.
std::string ReadFailureText(const std::string& path, std::int32_t status);

// Raises ETableReadError unless status is 0 or one of the two that mean
// "no record there" (4 not found, 9 end of file). Returns status == 0.
bool RecordFound(const std::string& path, std::int32_t status);

// Runs one positioning call; its engine error comes out as ETableReadError.
template <class Call>
std::int32_t ReadCall(const std::string& path, Call&& call) {
  try {
    return call();
  } catch (const EbtEngineError& e) {
    throw ETableReadError(path, e.Code() != 0 ? e.Code() : kBtIoError);
  }
}

// Positions t by `position` and then steps by `step` while the visitor
// returns true; the table's end ends the walk, a failed read raises.
template <class Position, class Step, class Visit>
void WalkRecords(TBtTable& t, const std::string& path, Position&& position, Step&& step, Visit&& visit) {
  std::int32_t status = ReadCall(path, position);
  while (RecordFound(path, status)) {
    if (!visit(t)) return;
    status = ReadCall(path, step);
  }
}

// Every record of t in the order of index keyNo, first to last.
template <class Visit>
void WalkTable(TBtTable& t, const std::string& path, Visit&& visit, int keyNo = 0) {
  WalkRecords(
      t, path, [&] { return t.GetFirst(keyNo); }, [&] { return t.GetNext(); }, std::forward<Visit>(visit));
}

// Every record of t in the order of index keyNo, last to first.
template <class Visit>
void WalkTableBack(TBtTable& t, const std::string& path, Visit&& visit, int keyNo = 0) {
  WalkRecords(
      t, path, [&] { return t.GetLast(keyNo); }, [&] { return t.GetPrev(); }, std::forward<Visit>(visit));
}

// The records of t from the first whose key keyNo is >= key on.
template <class Visit>
void WalkFrom(TBtTable& t, const std::string& path, std::string key, int keyNo, Visit&& visit) {
  WalkRecords(
      t, path, [&] { return t.FindGreaterOrEqual(key, keyNo); }, [&] { return t.GetNext(); },
      std::forward<Visit>(visit));
}

// Every record of t in key-0 order, read whole or not at all.
template <class Rec>
std::vector<Rec> ReadAllRecords(TBtTable& t, const std::string& path) {
  std::vector<Rec> out;
  WalkTable(t, path, [&](TBtTable& table) {
    out.push_back(ReadCurrent<Rec>(table));
    return true;
  });
  return out;
}

// Lookups: true when a record is current; false when there is none.
inline bool FindEqualRecord(TBtTable& t, const std::string& path, const std::string& key, int keyNo) {
  return RecordFound(path, ReadCall(path, [&] { return t.FindEqual(key, keyNo); }));
}
inline bool FirstRecord(TBtTable& t, const std::string& path, int keyNo) {
  return RecordFound(path, ReadCall(path, [&] { return t.GetFirst(keyNo); }));
}
inline bool LastRecord(TBtTable& t, const std::string& path, int keyNo) {
  return RecordFound(path, ReadCall(path, [&] { return t.GetLast(keyNo); }));
}

}  // namespace kv
