// btverify: a whole open fileblock checked against itself, the records of the
// data file against every index.
//
// An index can lose keys without any page looking wrong on its own: a lowered
// item count, or an older copy of a page whose newer write never landed,
// leaves a tree that searches happily and simply never finds the records whose
// items fell out of it. Only comparing the index with the records shows that.
//
// What a check with nothing to report establishes:
// - Data file: highest - free count records carry the delete mark 0; every
//   other mark is a valid free-chain link, and the chain from the header's
//   head runs through exactly the deleted records, each once, ending at -1.
// - Each index is a whole tree: every page reached once and not on the
//   index's free chain, reached + free = highest page; the root holds 1..62
//   items, every other page 31..62; all leaves at one depth (at most
//   MaxHeight); the items in key order ascend strictly (equal keys by record
//   number where duplicates are allowed); the header's key count is the
//   number of items.
// - Each index holds exactly the items (key built from the record, record
//   number) of the records in use: none missing, none extra. Records whose
//   key is empty count only while AddNullKeys is on, as the reindex does.
//
// Pages are read through the page pool (so pages changed but not yet written
// count as they stand); nothing is written. The routine runs as a reader of
// the core (a temporary read lock in network mode). Its status says whether
// the check could run; what it found is in the result.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dbengine/fileblock.h"
#include "dbengine/rebuild.h"

namespace kv {

// One index item: its key (as the core stores it) and record number.
using IndexItem = std::pair<std::string, std::int32_t>;

struct IndexCheck {
  // The first fault of the tree's shape or bookkeeping; empty when whole.
  std::string treeFault;
  // Records in use whose item the index lacks, and items no record in use
  // accounts for; both in key order.
  std::vector<IndexItem> missing, extra;
  bool Whole() const { return treeFault.empty() && missing.empty() && extra.empty(); }
};

struct FileBlockCheck {
  // The first fault of the data file's counts or free chain; empty when whole.
  std::string dataFault;
  std::int32_t recordsInUse = 0;
  // Records marked in use that the free chain runs through and that no
  // index holds: deleted records whose delete mark was lost. A repair that
  // trusted the marks would bring them back.
  std::vector<std::int32_t> lostDeleteMarks;
  std::vector<IndexCheck> indexes;  // index k at [k - 1]
  bool DataWhole() const { return dataFault.empty(); }
  bool IndexesWhole() const {
    for (const IndexCheck& c : indexes)
      if (!c.Whole()) return false;
    return true;
  }
  bool Whole() const { return DataWhole() && IndexesWhole(); }
};

// Checks the fileblock; records are deciphered with `key` when enciphered and
// handed to keyBuilder (as the reindex does). IsamOK false when the check
// could not run (a read error, no page pool, a builder that gave up).
void BTVerifyFileBlock(FileBlock* fb, std::string_view key, bool enciphered, const ReorgKeyBuilder& keyBuilder,
                       FileBlockCheck& out);

// The shape of every index alone (the second group above, the header's key
// count against the items included); no record is read, so it costs the
// reading of the index pages only. With the key counts compared to the
// records in use (which the open does) it finds what hides or adds items (a
// lowered count, a stale page with fewer items), not items that name the
// wrong record; `missing` and `extra` stay empty.
void BTCheckIndexPages(FileBlock* fb, FileBlockCheck& out);

}  // namespace kv
