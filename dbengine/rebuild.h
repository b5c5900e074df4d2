// rebuild: reindex, restructure and rebuild of a fileblock that nobody else
// uses.
//
// Each routine holds the fileblock's exclusivity region (netlock.h) for its
// whole run: a station that holds the fileblock makes it fail with 10355, and
// stations that try to open meanwhile are turned away and retry.
//
// Files beside the fileblock "<base>" (extensions from CoreExtensions()):
//   <base>.sav     the data file moved aside by a restructure; while it exists
//                  the core refuses to open the fileblock (10010) until a
//                  restructure has finished. It holds the table while the
//                  data file beside it is a copy made from it (no record, or
//                  its first records in use, in order: a copy cut short, or a
//                  whole one whose backup was not removed yet); beside a data
//                  file that holds anything else it is a leftover or a file
//                  someone put there and is renamed to the first free
//                  "<base>.sav.unused", ".unused2" ..., never taken up.
//   <base>.msg     dump of records that could not be indexed, in CP1250 text;
//                  always appended to, never replaced:
//                    "Key:<key> KeyNr: k Ref: r not added" CRLF
//                  and, when such a record is deleted,
//                    "Data record deleted - Dump follows" CRLF, the record's L
//                    bytes as stored in the data file, CRLF, CRLF.
//                  The dump is made durable before the record is deleted.
//   <base>~ri.ix   the index a reindex is building.
//   <base>~rs.*    the fileblock a restructure is filling.
//
// Crash safety: a reindex removes the old index file before it resets the
// data header and renames the new one into place only when every key is in
// it; until then the fileblock cannot open (10010) and the reindex can run
// again. A restructure moves the data file to ".sav", fills the "~rs"
// fileblock, and renames it into place only when it is complete and durable;
// the backup goes last. A rebuild leaves no index file between its two steps.
// At no moment can the fileblock open with missing records or keys.
//
// Status through IsamOK / IsamError, as in the core.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "dbengine/isam.h"

namespace kv {

// Called for every record before its key is built or it is converted.
using ReorgRecordProc = std::function<void(void* context)>;
// Builds the key of index `index` (1..n) from a deciphered record.
using ReorgKeyBuilder = std::function<void(const std::uint8_t* record, int index, std::string& key)>;
// Fills newRecord from oldRecord; false drops the record. `length` is the
// new record length (the record's length with variable records).
using ReorgConverter =
    std::function<bool(const std::uint8_t* oldRecord, std::uint8_t* newRecord, std::int32_t& length)>;

// Copies a record in use (delete mark 0); drops a deleted one.
bool CopyRecordUnchanged(const std::uint8_t* oldRecord, std::uint8_t* newRecord, std::int32_t& length);

// Builds a new index file from the data file. Records whose key would
// duplicate one already indexed are dumped and, with deleteDuplicates,
// removed with their earlier keys. Returns the number of records removed.
std::int32_t ReIndexFileBlock(const std::string& name, int indexCount, const IndexDef* defs,
                              std::string_view key, bool enciphered, void* context,
                              const ReorgRecordProc& recordProc, bool& dumpCreated,
                              bool deleteDuplicates, const ReorgKeyBuilder& keyBuilder,
                              bool varRecords);

// Copies every record through the converter into a new fileblock of
// newRecordLength with empty indexes of the given definitions.
void RestructFileBlock(const std::string& name, std::int32_t newRecordLength,
                       std::int32_t oldRecordLength, std::string_view newKey, bool newEnciphered,
                       std::string_view oldKey, bool oldEnciphered, void* context,
                       const ReorgRecordProc& recordProc, const ReorgConverter& converter,
                       bool varRecords, int indexCount, const IndexDef* defs);

// Restructure with an unchanged layout (records in use renumbered from 1),
// then reindex with duplicates removed. Returns the number removed. Of a
// data file left in use, a repair in the boot its mark was set in (a killed
// process) reads every whole slot; after a power cut only the slots the
// data header counts: a slot beyond the count of the last commit may hold
// zeros or part of a write.
std::int32_t RebuildFileBlock(const std::string& name, std::int32_t recordLength, int indexCount,
                              std::string_view newKey, bool newEnciphered, std::string_view oldKey,
                              bool oldEnciphered, const ReorgKeyBuilder& keyBuilder,
                              const IndexDef* defs, bool& dumpCreated);

}  // namespace kv
