// storecheck: whether the computed tables agree with the source days.
//
// What must hold between the tables (the recompute always makes it hold):
// - the daily table holds exactly the days of the raw table, each with the
//   raw day's own consumption;
// - every month record is the fold of its stored days (AddDayToMonth in day
//   order), and there is a record for exactly the months that have days;
// - battery periods are well formed: each starts on a day, ends on or after
//   it or is open, only the latest may be open, they do not overlap, each
//   holds at least one day, and every battery day lies in the period it names.
// The check only reads; the tables are open (OpenTables) while it runs.
#pragma once

#include <cstdint>
#include <string>

namespace kv {

struct StoreCheckResult {
  bool ok = true;
  std::string problem;  // CP1250: the first disagreement found, for the user
  // Computed days whose source day is missing (older source tables brought
  // back by a restore, a repair that lost records): the recompute drops
  // them from the results, so the user is told how many (and when) first.
  std::int32_t onlyComputed = 0, firstOnlyComputed = 0, lastOnlyComputed = 0;
};

StoreCheckResult CheckStoreConsistency();

// A computed table whose file holds records that are no days, months or
// battery periods of the plant (dates before 1990 or after 2100): another
// table's file put in its place, such as the monthly table copied over the
// daily one. Telling it as days missing from the sources would ask for
// centuries of imports; the file is set aside instead and the results are
// rebuilt.
//
// Sets every such table's data file and index aside beside it
// ("<file>.unused", "<file>.unused2", ...), with the tables closed and the
// command lock held, and keeps the text for the user with the repair notes
// (datastore.h). kStuck: a file could not be renamed; nothing may rebuild the
// results while it is there, for the rebuild would empty it.
enum class ForeignTables { kNone, kSetAside, kStuck };
ForeignTables SetForeignComputedTablesAside();

}  // namespace kv
