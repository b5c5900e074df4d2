// bufrec: read-ahead and append buffers for the maintenance routines, and
// variable-length records stored as chains of fixed-length sections.
//
// Buffers: at most one read buffer and one append buffer exist at a time
// (process-wide). Each holds up to 32768 bytes and at least two records;
// below two records there is no buffer and every transfer goes straight to
// the file. The read buffer serves one file (the first it reads from).
// The append buffer exists only for a target fileblock that has no records:
// its records take the numbers 1, 2, 3 ... in order, written in one write per
// block; the data header's highest-record counter advances when a block is
// written, and the header reaches the disk when the fileblock is closed.
//
// Variable-length record in sections of the record length L:
//   first section:        [0, L-6) record bytes 0..L-7 (bytes 0-3 are the
//                         record's delete mark, 0 when in use)
//   continuation section: byte 0 = 1 (looks deleted to a physical scan),
//                         [1, L-6) the next L-7 record bytes
//   every section:        word at L-6 = record bytes held, int32 at L-4 =
//                         next section number, 0 in the last.
// A record spans at most (65525 - L) div (L - 6) + 2 sections. A chain is
// followed only through sections 1..highest and never through one twice.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dbengine/fileblock.h"

namespace kv {

inline constexpr std::size_t kIoBufferBytes = 32768;
inline constexpr int kMaxBufferedRecordLength = 16384;

// Records per buffer for the record length (0 = no buffer).
std::uint16_t BufferCapacityFor(int recordLength);

// Creates the read buffer (readRecordLength 1..16384, 0 = none) and, for a
// target fileblock with no records and a record length 1..16384, the append
// buffer. Buffers set up earlier are freed first. Returns the read buffer's
// capacity in records.
std::uint16_t SetupBufferedIO(int readRecordLength, FileBlock* target);
// Reads [pos, pos + len) of `file` through the read buffer (10070 past the end).
bool BufferedRead(FileRec& file, std::int64_t pos, std::size_t len, void* dest);
// The next pass starts at record 1 again.
void RewindReadBuffer();
// Marks the buffered copy of a record deleted (first byte 1) when loaded.
void MarkBufferedDeleted(std::int32_t recNr);
// Appends one record; recNr (when given) receives its number.
bool BufferedAdd(FileBlock* fb, const std::uint8_t* record, std::int32_t* recNr = nullptr);
// Writes the held records with one write and advances the highest-record counter.
bool WriteOutAddBuffer();
// With the append buffer: its next record number plus the records held.
std::int32_t BufferedLenInRecs(FileBlock* fb);
std::int32_t BufferedRecordLength(FileBlock* fb);
// Frees the read buffer; writes out and frees the append buffer.
bool FreeBufferedIO();
// Gives about a kilobyte back (or a whole small buffer); false when there is
// no buffer left to shrink.
bool ShrinkBuffers();

// For tests and diagnostics.
std::uint16_t ReadBufferCapacity();
std::uint16_t AddBufferCapacity();
std::uint16_t AddBufferHeld();

// ---- Variable-length records ----------------------------------------------------

// Grows the shared work buffer to at least `size` bytes.
bool EnsureVarRecBuffer(std::size_t size);
void FreeVarRecBuffer();
// Most sections one record may span with sections of length L.
int MaxVarSections(int sectionLength);

enum class VarRead { kRecord, kEnd, kError };
// Reads the next variable record after section `recNr` in physical order
// (through the read buffer when it serves `file`). On kRecord recNr is the
// first section's number, len the record's whole length; fits is false when
// that is more than maxLen (then only maxLen bytes were kept). `highest` is the last
// section number of the file. kError: status set (10415 for a broken chain).
VarRead ReadVarRec(FileRec& file, int sectionLength, std::int32_t highest, std::int32_t& recNr,
                   bool& fits, std::uint8_t* dest, std::size_t maxLen, std::size_t& len);
// Appends a record of len bytes as a chain of sections.
bool AddVarRec(FileBlock* fb, const std::uint8_t* record, std::size_t len);
// Deletes every section of the chain that starts at `first`.
void DeleteChainedRecord(FileBlock* fb, std::int32_t first);

}  // namespace kv
