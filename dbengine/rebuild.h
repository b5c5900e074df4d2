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
//                  restructure has finished. Alone it is the table. Beside a
//                  data file it is the table only when its header fits the
//                  table (the record length, and the index count where the
//                  caller knows it) and the data file holds none of the
//                  records the restructure would take from it, or only the
//                  first of them, in order (a copy cut short): then the data
//                  file is set aside. Otherwise (a file of another table or of
//                  no table, a copy taken while the table was open, an older
//                  or a cut copy, an equal one) the data file stays the table
//                  and the backup is set aside; but a data file of another
//                  record length than the restructure reads is left alone
//                  with its backup (10465), never read as other records.
//                  Setting aside renames to the first free "<file>.unused",
//                  ".unused2" ... (a name held by a folder is passed over):
//                  the backup handling removes no file, it keeps both and
//                  says which it moved (TakeFilesSetAside); only a
//                  restructure that has put every record of its backup into
//                  place erases the backup. A folder
//                  or a link to nothing under the backup's name, which holds
//                  no table, is set aside alike when the restructure needs
//                  the name for its backup.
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
#include <vector>

#include "dbengine/isam.h"

namespace kv {

// What a restructure or rebuild found of a backup beside the data file, and
// which of the two it moved out of the way.
enum class BackupFinding {
  kNotThisTable,  // its header does not fit the table: the backup set aside
  kSameRecords,   // it holds what the data file holds: the backup set aside
  kFewerOrOther,  // the data file holds records it lacks: the backup set aside
  kBackupTaken,   // the data file held only its first records or none: the
                  // data file set aside, the backup is the table
};
struct FileSetAside {
  BackupFinding finding = BackupFinding::kNotThisTable;
  std::string backup;  // the backup's name where it was found
  std::string from;    // the file moved: its name before
  std::string to;      // and now
};
// The files set aside since the last call, in order; clears the list.
std::vector<FileSetAside> TakeFilesSetAside();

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
