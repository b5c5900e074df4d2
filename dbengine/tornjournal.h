// tornjournal: keeps the records of a file of fixed-length slots whole across
// a killed process or a power cut (EnableTornWriteGuard). A write call can
// stop at any 4 KiB boundary of the file (the system copies a call page by page and a
// kill lands between two pages), a write-out of held-back blocks takes
// several calls, and a power cut can leave one 512-byte sector of a write on
// the disk and not the next: a slot that crosses a sector boundary could come
// out half new, half old. Before a write that changes such a slot across the
// boundary, below the file's end, its new bytes go to a journal beside the
// file, synced. A write-out of held-back blocks looks at the bytes the
// writes since the last write-out changed, and at those written to the file
// since its last sync (a power cut may lose those as well): a slot it
// changes whose changes lie in two sectors or more goes to the journal
// whole, one changed within a sector does not. A write made at once journals
// whole a slot at its ends that an earlier unsynced write changed in
// another sector. The journal stays valid until the
// file is synced (later entries are appended to it meanwhile), and is then
// cleared. A repair replays a journal it finds valid (RecoverTornWrites),
// which makes every such slot whole again. The clear is synced before a
// later write into the cleared batch's slots or into the header and stamp
// it names (new counts, a new period: a batch a power cut brought back would
// then name neither state and look like another table's), or at the close,
// and at once on a file shared by stations (each has its own journal, and the repair
// replays them one after another): a power cut could otherwise bring the
// batch back valid and the repair replay it over a later commit. A write
// that stopped part-way in such a slot leaves the batch valid and the file
// failed (FileRec::failed), so no later sync clears the batch.
//
// Journal file (little-endian), one batch from offset 0:
//   0 u32 magic 0x3352544B ("KTR3"; 0 = cleared)   4 u64 batch id
//   12 u32 CRC-32 (bin2txt's) of the data file's header and the period of
//      the mark's stamp (its first 25 bytes; 21 where the record length is
//      below 29 and the file has no stamp, fileblock.h) as the disk held them
//      when the batch began, 16 u32 the same as the batch's writes (and a
//      header write held back with them) leave them. The stamp's boot is
//      left out: a failed sync of the data file withdraws it, and the batch
//      of the writes that sync was for must still name the file.
//   20 u32 CRC-32 of bytes 0..19
//   24 entries, each: u64 batch id, i64 file offset, u32 length, the new
//      bytes, u32 CRC-32 of the entry's bytes before it.
// A batch is replayed only into a data file whose header and stamp are one
// of the two. Every change after a commit sets the mark with a period of
// its own, durably, before it writes, so a batch of another stretch of the
// same table, or of another table however alike, names another file; it is
// set aside (RecoverTornWrites tells, the repair renames it), never
// replayed. Heads of earlier formats name too little to prove a batch the
// file's: "KTR2" (0x3252544B, laid out as above but over the 21 header
// bytes, which updates leave alone) and "KTRN" (0x4E52544B, a 16-byte head:
// magic, batch id, CRC-32 of both; names no file); their batches are set
// aside too.
// Entries are appended while the batch lasts, each synced before its write.
// The batch runs up to the first entry that is cut short, fails its CRC or
// carries another id (left from a longer batch before); an entry cut short
// was never followed by its write. Damage on the medium is told apart from
// a power cut: the head lies in the first 512-byte sector, which a cut keeps
// or loses whole, so a "KTR3" head whose CRC fails is damage; an entry that
// fails its CRC is damage when the write of a later whole entry of the
// batch is in the file (the batch was synced whole before its writes).
// Such a journal is replayed as far as its entries are whole and set aside.
//
// Invariants:
// - An entry is on the journal, synced, before the write it guards; a batch
//   is valid from its head's sync until the data file's next sync, and only
//   then cleared.
// - A write or sync of the journal that failed is never appended to: the
//   next batch begins anew at the journal's start, after a sync of the data
//   file when the failed part was appended to a batch that guards earlier
//   writes, so no entry lies behind one the system may have lost.
// - A batch is replayed only into the file its head names as it is now.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dbengine/btfile.h"

namespace kv {

// Guards the slots of `slotLength` bytes (slot N at N * slotLength) of an
// open file against torn writes, with the journal file `journalName`
// (created at its first use). Writes through other records of the file are
// not guarded.
void EnableTornWriteGuard(FileRec& rec, const std::string& journalName, std::int32_t slotLength);
// The journal of the data file `dataName` for station `station` (0 for one
// user): every station that shares the file has its own.
std::string TornWriteJournalName(const std::string& dataName, int station);
// What the repair found on a journal.
enum class TornBatch {
  kNone,      // no journal, a cleared one, or a batch whose head never got whole
  kReplayed,  // a batch of the file as it is now, written into it
  kForeign,   // a whole batch that the file does not bear out: nothing written
  kDamaged,   // a head or an entry damaged on the medium (its CRC fails, and
              // no power cut can leave it so): its whole entries written
  kUnreadable,  // the journal could not be opened or read (with false)
};
// Replays a valid batch of the journal into `rec` (open for writing) when it
// was written for the file as it is now: entries that do not lie wholly
// inside the file are left out (a cut-short append is not made longer). The
// caller syncs, and sets aside a journal found kForeign or kDamaged. False
// with the status set on a failed read or write.
bool RecoverTornWrites(FileRec& rec, const std::string& journalName, TornBatch& found);

// ---- For the file layer's own units --------------------------------------------

struct WrittenSectors;  // blockcache.h

namespace filelayer {

// Adds a write of [pos, end) made at once, or the write-out of a dirty block
// with the changes `w` made to it, to what the file was written since its
// last sync.
void NoteUnsynced(FileRec& rec, std::int64_t pos, std::int64_t end);
void NoteUnsynced(FileRec& rec, std::int64_t block, const WrittenSectors& w);
// The file is synced: nothing written so far can be lost any more.
void ForgetUnsynced(FileRec& rec);
// The journal batch of a write-out (dirty blocks sorted), synced before the
// write-out; false with the status set.
bool JournalWriteOut(FileRec& rec);
// Before a write of [pos, pos + count) made at once: journals the slots it
// could tear (guarded tells whether it did) or settles a cleared batch whose
// slots it writes, and notes the write as unsynced. False with the status
// set: the write must not be made.
bool JournalWriteAtOnce(FileRec& rec, std::int64_t pos, std::size_t count, const void* buffer, bool& guarded);
// A write made at once failed after JournalWriteAtOnce; `written` bytes of
// it landed. Keeps the status.
void AfterFailedWriteAtOnce(FileRec& rec, bool guarded, std::size_t written, std::int64_t pos, std::int64_t end);
// The file is synced: its batch guards nothing any more (network: the clear
// is synced at once).
bool ClearJournalAfterSync(FileRec& rec, bool network);
// Before the file is cut: a valid batch is settled (the file synced, the
// batch cleared), since the slots it guards may be written anew past the end.
bool SettleBatchBeforeCut(FileRec& rec);
// At the close: a cleared journal is erased (its clear made durable first),
// one still valid is left for the repair; the guard is dropped.
void CloseTornWriteJournal(FileRec& rec);

}  // namespace filelayer
}  // namespace kv
