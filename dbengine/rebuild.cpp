#include "dbengine/rebuild.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "dbengine/btbase.h"
#include "dbengine/btreekeys.h"
#include "dbengine/bufrec.h"
#include "dbengine/netlock.h"
#include "dbengine/reccipher.h"
#include "platform/posixfile.h"

namespace kv {

namespace {

constexpr std::int32_t kMaxFixedRecord = 65535;
constexpr std::int32_t kMaxVarRecord = 65520;
constexpr std::size_t kVarRecordBytes = 65535;

bool Sync(FileRec& rec) {
  bool flushed = false;
  return FlushBlockFile(rec, flushed, false);
}

// "dir/t.dat" -> "dir/t": the name without the extension of its last element.
std::string StripExtension(const std::string& fileName) {
  const std::size_t sep = fileName.find_last_of("\\/");
  const std::size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return fileName;
  return fileName.substr(0, dot);
}

// The folder entry must be durable before the next step relies on it.
bool SyncFolderOf(const std::string& name) {
  return FileFlushFolderOf(name) ? true : IsamFail(kBtCoreUnexpectedOsError);
}

// Erases a file when it is there; a file that stays is an error.
bool RemoveIfPresent(const std::string& name) {
  if (!FileExists(name)) return true;
  FileRec rec;
  InitFileRecord(rec, name);
  return DeleteBlockFile(rec) && SyncFolderOf(name);
}

bool Rename(const std::string& from, const std::string& to) {
  FileRec rec;
  InitFileRecord(rec, from);
  return RenameBlockFile(rec, to) && SyncFolderOf(to);
}

// Renames without replacing; `taken` tells a rename refused because the new
// name is held already, also by what FileExists does not count as a file (a
// folder, a link to nothing). On success the folder entry is not yet durable.
bool RenameUnsynced(const std::string& from, const std::string& to, bool& taken) {
  FileRec rec;
  InitFileRecord(rec, from);
  taken = false;
  if (RenameBlockFile(rec, to)) return true;
  taken = IsamDOSError == static_cast<std::int32_t>(winerr::kAlreadyExists) ||
          IsamDOSError == static_cast<std::int32_t>(winerr::kFileExists);
  return false;
}

// A file's bytes, or false when it cannot be read whole (also when it does
// not fit in memory).
bool ReadWholeFile(const std::string& name, std::vector<std::uint8_t>& bytes) {
  FileRec rec;
  InitFileRecord(rec, name);
  if (!OpenBlockFile(rec, false, true)) return false;
  const std::int64_t size = BlockFileSize(rec);
  bool ok = size >= 0;
  if (ok) {
    try {
      bytes.assign(static_cast<std::size_t>(size), 0);
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    ok = ok && (size == 0 || ReadAt(rec, 0, bytes.size(), bytes.data()));
  }
  CloseBlockFile(rec);
  return ok;
}

// A file's data header, or false when it cannot be read or is shorter.
bool ReadHeader(const std::string& name, std::vector<std::uint8_t>& bytes) {
  FileRec rec;
  InitFileRecord(rec, name);
  if (!OpenBlockFile(rec, false, true)) return false;
  bytes.assign(static_cast<std::size_t>(kDataHeaderSize), 0);
  const bool ok = BlockFileSize(rec) >= kDataHeaderSize && ReadAt(rec, 0, bytes.size(), bytes.data());
  CloseBlockFile(rec);
  return ok;
}

std::int32_t CommittedSlots(FileRec& bak, std::int32_t len);

std::vector<FileSetAside> gFilesSetAside;

// The record length a data file's header gives; 0 when it has none to read.
std::int32_t DataFileRecordLength(const std::string& name) {
  IsamStatusKeeper keep;
  std::vector<std::uint8_t> head;
  const std::int32_t len = ReadHeader(name, head) ? std::max(DecodeDataHeader(head.data()).recordLength, 0) : 0;
  keep.Restore();
  return len;
}

// Whether a backup's header fits the table: readable, of the table's record
// length and, when indexCount is not negative, of its index count. Records
// read with another length than they were written with are other records.
bool BackupFitsTable(const std::vector<std::uint8_t>& sav, std::int32_t len, int indexCount) {
  if (sav.size() < static_cast<std::size_t>(kDataHeaderSize)) return false;
  const DataHeader h = DecodeDataHeader(sav.data());
  return h.recordLength == len && (indexCount < 0 || h.indexCount == indexCount);
}

// Which of the data file and the backup beside it is the table (see the
// header). The backup's records are those the restructure would take from
// it: its slots in use, up to the header's count when committedOnly. The data
// file is a copy made from the backup only when its slots are, in order, the
// first of those records, every one in use (a copy writes no deleted slot);
// anything it holds besides makes it the table. A file that cannot be read is
// never taken for a copy: the data file stays.
BackupFinding JudgeBackup(const FileBlockNames& names, bool datExists, std::int32_t len, int indexCount,
                          bool committedOnly) {
  IsamStatusKeeper keep;
  std::vector<std::uint8_t> dat, sav;
  const auto judged = [&](BackupFinding f) {
    keep.Restore();
    return f;
  };
  // The header first: a file that is no backup of the table, however large,
  // is not read whole.
  if (!ReadHeader(names.backup, sav) || !BackupFitsTable(sav, len, indexCount) || !ReadWholeFile(names.backup, sav))
    return judged(BackupFinding::kNotThisTable);
  const std::size_t l = static_cast<std::size_t>(len);
  // Alone, a backup that fits is the table (a restructure was cut short).
  if (!datExists) return judged(BackupFinding::kBackupTaken);
  std::size_t slots = sav.size() >= l ? sav.size() / l - 1 : 0;
  if (committedOnly) {
    FileRec bak;
    InitFileRecord(bak, names.backup);
    if (!OpenBlockFile(bak, false, true)) return judged(BackupFinding::kNotThisTable);
    const std::int32_t committed = CommittedSlots(bak, len);
    CloseBlockFile(bak);
    if (committed < 0) return judged(BackupFinding::kNotThisTable);
    slots = std::min(slots, static_cast<std::size_t>(committed));
  }
  std::vector<const std::uint8_t*> taken;  // the backup's records, in order
  for (std::size_t n = 1; n <= slots; ++n)
    if (GetInt32(sav.data() + n * l) == 0) taken.push_back(sav.data() + n * l);

  if (!ReadWholeFile(names.data, dat)) return judged(BackupFinding::kFewerOrOther);
  std::size_t held = 0;  // the data file's slots, each one of the backup's records
  if (dat.size() >= static_cast<std::size_t>(kDataHeaderSize)) {
    const std::int32_t datLen = DecodeDataHeader(dat.data()).recordLength;
    if (datLen < kMinRecordLength) return judged(BackupFinding::kFewerOrOther);
    const std::size_t dl = static_cast<std::size_t>(datLen);
    if (dat.size() >= 2 * dl) {
      if (dl != l) return judged(BackupFinding::kFewerOrOther);
      for (std::size_t at = l; at + l <= dat.size(); at += l, ++held) {
        if (held >= taken.size() || GetInt32(dat.data() + at) != 0 ||
            std::memcmp(dat.data() + at, taken[held], l) != 0)
          return judged(BackupFinding::kFewerOrOther);
      }
    }
  }
  return judged(held == taken.size() ? BackupFinding::kSameRecords : BackupFinding::kBackupTaken);
}

// Renames `file` to the first free "<file>.unused", "<file>.unused2" ...
// (nothing is replaced: a name held by anything, a folder too, is passed
// over) and notes it for TakeFilesSetAside as soon as it is moved, so that
// a failure after the move still tells where it lies.
bool SetAside(BackupFinding finding, const std::string& backup, const std::string& file) {
  const std::string aside = RenameToFreeName(file, ".unused");
  if (aside.empty()) return false;
  gFilesSetAside.push_back({finding, backup, file, aside});
  return SyncFolderOf(aside);
}

// A buffer of `size` bytes; allocation failures give buffered memory back
// and try again.
std::unique_ptr<std::uint8_t[]> AllocRecord(std::size_t size) {
  for (;;) {
    std::unique_ptr<std::uint8_t[]> p(new (std::nothrow) std::uint8_t[size]());
    if (p) return p;
    if (!ShrinkBuffers()) return nullptr;
  }
}

bool Scramble(std::uint8_t* record, std::size_t length, std::string_view key, bool encipher) {
  try {
    ScrambleRecordInPlace(record, length, key, encipher);
    return true;
  } catch (const std::exception&) {
    return false;  // no key: a record must never pass in clear for enciphered
  }
}

bool CallProgress(int index, std::int32_t read, std::int32_t processed) {
  if (!ReorgProgressProc) return true;
  IsamOK = true;
  IsamError = 0;
  ReorgProgressProc(index, read, processed);
  if (IsamOK) return true;
  return IsamFail(kBtCoreReorgAborted);
}

std::string Number(std::int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

// ---- Dump file --------------------------------------------------------------------

class Dump {
 public:
  explicit Dump(std::string name) { InitFileRecord(rec_, std::move(name)); }
  ~Dump() { Close(); }

  // Appends and makes the text durable: it may be the only copy of a record.
  bool Append(const std::string& text, bool& created) {
    if (!rec_.IsOpen()) {
      if (!OpenBlockFile(rec_, false, false)) {
        if (IsamError != kBtFileNotFoundGeneral) return false;
        IsamResetStatus();
        // A new dump's name must be durable too, or a power cut could keep
        // the deletion and lose the only copy of the record.
        if (!CreateBlockFile(rec_) || !SyncFolderOf(rec_.name)) return false;
      }
      created = true;
      end_ = BlockFileSize(rec_);
      if (end_ < 0) return false;
    }
    if (!WriteAt(rec_, end_, text.size(), text.data()) || !Sync(rec_)) return false;
    end_ += static_cast<std::int64_t>(text.size());
    return true;
  }
  void Close() {
    if (!rec_.IsOpen()) return;
    IsamErrorKeeper keep;
    CloseBlockFile(rec_);
    keep.Restore();
  }

 private:
  FileRec rec_;
  std::int64_t end_ = 0;
};

// ---- Reindex steps ------------------------------------------------------------------

// Checks the data file's header against its size (CheckDataFile); 10215 when
// they disagree. Leaves the file open in `dat`.
bool CheckDataFile(FileRec& dat, DataHeader& h) {
  if (!OpenBlockFile(dat, false, false)) return false;
  const std::int64_t size = BlockFileSize(dat);
  if (size < 0) return false;
  std::uint8_t raw[kDataHeaderSize];
  if (size < kDataHeaderSize) return IsamFail(kBtCoreDataFileDefective);
  if (!ReadAt(dat, 0, sizeof raw, raw)) return false;
  h = DecodeDataHeader(raw);
  const std::int64_t l = h.recordLength;
  if (l < kMinRecordLength || size % l != 0 || size / l - 1 != h.highest)
    return IsamFail(kBtCoreDataFileDefective);
  if (h.firstFree != -1) {
    if (h.firstFree < 1 || h.firstFree > h.highest) return IsamFail(kBtCoreDataFileDefective);
    std::uint8_t mark[4];
    if (!ReadAt(dat, h.firstFree * l, 4, mark)) return false;
    if (GetInt32(mark) == 0) return IsamFail(kBtCoreDataFileDefective);
  }
  // The open checks these too; a reindex that cannot open afterwards must not start.
  if (h.freeCount < 0 || h.freeCount > h.highest || (h.firstFree == -1) != (h.freeCount == 0))
    return IsamFail(kBtCoreDataFileDefective);
  return true;
}

// Writes a fresh, empty index file (CreateIndexFileOnly) and makes it durable.
bool CreateIndexFileOnly(const std::string& fileName, int n, const IndexDef* defs) {
  std::int32_t slot = 0;
  for (int k = 0; k < n; ++k) slot += PageBytes(defs[k].keyLength);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(slot), 0);
  std::int32_t base = 0;
  for (int k = 0; k < n; ++k) {
    IndexHeader h;
    h.pageSize = PageBytes(defs[k].keyLength);
    h.duplicates = defs[k].duplicates;
    EncodeIndexHeader(h, bytes.data() + base);
    base += h.pageSize;
  }
  FileRec rec;
  InitFileRecord(rec, fileName);
  if (!CreateBlockFile(rec)) return false;
  const bool ok = WriteAt(rec, 0, bytes.size(), bytes.data()) && Sync(rec) && SyncFolderOf(fileName);
  IsamErrorKeeper keep;
  const bool closed = CloseBlockFile(rec);
  if (!ok) {
    keep.Restore();
    FileDelete(fileName);
    return false;
  }
  return closed;
}

// The key of index k for a deciphered record; false when the builder gave up.
bool BuildKey(const ReorgKeyBuilder& builder, const std::uint8_t* record, int k, std::string& key) {
  key.clear();
  IsamOK = true;
  IsamError = 0;
  builder(record, k, key);
  return IsamOK ? true : IsamFail(kBtCoreReindexAborted);
}

bool Indexed(const std::string& key) { return AddNullKeys || !key.empty(); }

struct ReindexRun {
  FileBlock* fb = nullptr;
  int n = 0;
  std::int32_t l = 0;
  std::string_view key;
  bool enciphered = false;
  void* context = nullptr;
  const ReorgRecordProc* recordProc = nullptr;
  const ReorgKeyBuilder* keyBuilder = nullptr;
  bool deleteDuplicates = false;
  bool varRecords = false;
  Dump* dump = nullptr;
  bool* dumpCreated = nullptr;
  std::int32_t removed = 0;

  // Dumps the record that could not be added to index k and, when asked,
  // removes it with its keys of the indexes before k.
  bool Duplicate(int k, std::int32_t recNr, const std::string& keyText, const std::uint8_t* plain,
                 const std::uint8_t* stored, std::size_t len) {
    std::string text = "Key:<" + keyText + "> KeyNr: " + Number(k) + " Ref: " + Number(recNr) + " not added\r\n";
    if (deleteDuplicates) {
      text += "Data record deleted - Dump follows\r\n";
      text.append(reinterpret_cast<const char*>(stored), len);
      text += "\r\n\r\n";
    }
    if (!dump->Append(text, *dumpCreated)) return false;
    if (!deleteDuplicates) return true;
    std::string earlier;
    for (int j = 1; j < k; ++j) {
      if (!BuildKey(*keyBuilder, plain, j, earlier)) return false;
      if (!Indexed(earlier)) continue;
      BTDeleteKey(fb, j, recNr, earlier);
      if (!IsamOK) return false;
    }
    if (varRecords)
      DeleteChainedRecord(fb, recNr);
    else
      BTDeleteRec(fb, recNr);
    if (!IsamOK) return false;
    MarkBufferedDeleted(recNr);
    ++removed;
    return true;
  }

  bool Pass(int k, std::uint8_t* plain, std::uint8_t* stored, std::size_t bufSize) {
    RewindReadBuffer();
    std::int32_t recNr = 0, read = 0, processed = 0;
    const std::int32_t highest = fb->desc[0].highest;
    std::string keyText;
    for (;;) {
      std::size_t len = static_cast<std::size_t>(l);
      if (varRecords) {
        bool fits = true;
        const VarRead got = ReadVarRec(fb->dataFile, l, highest, recNr, fits, stored, bufSize, len);
        if (got == VarRead::kEnd) break;
        if (got == VarRead::kError) return false;
        if (!fits) return IsamFail(kBtCoreTooManySections);
      } else {
        ++recNr;
        if (!BufferedRead(fb->dataFile, static_cast<std::int64_t>(recNr) * l, len, stored)) {
          if (IsamError != kBtCoreReadError) return false;
          IsamResetStatus();
          break;
        }
      }
      ++read;
      if (!varRecords && GetInt32(stored) != 0) {
        if (!CallProgress(k, read, processed)) return false;
        continue;
      }
      std::memcpy(plain, stored, len);
      if (enciphered && !Scramble(plain, len, key, false)) return IsamFail(kBtCoreReindexAborted);
      IsamOK = true;
      IsamError = 0;
      if (*recordProc) (*recordProc)(context);
      if (!IsamOK) return IsamFail(kBtCoreReindexAborted);
      if (!BuildKey(*keyBuilder, plain, k, keyText)) return false;
      if (Indexed(keyText)) {
        BTAddKey(fb, k, recNr, keyText);
        if (!IsamOK) {
          if (IsamError != kBtCoreDuplicateKey) return false;
          if (!Duplicate(k, recNr, keyText, plain, stored, len)) return false;
        }
      }
      ++processed;
      if (!CallProgress(k, read, processed)) return false;
    }
    return true;
  }
};

}  // namespace

bool CopyRecordUnchanged(const std::uint8_t* oldRecord, std::uint8_t* newRecord, std::int32_t& length) {
  if (GetInt32(oldRecord) != 0) return false;
  std::memcpy(newRecord, oldRecord, static_cast<std::size_t>(length));
  return true;
}

std::int32_t ReIndexFileBlock(const std::string& name, int indexCount, const IndexDef* defs,
                              std::string_view key, bool enciphered, void* context,
                              const ReorgRecordProc& recordProc, bool& dumpCreated,
                              bool deleteDuplicates, const ReorgKeyBuilder& keyBuilder,
                              bool varRecords) {
  IsamResetStatus();
  ClearFirstFileError();
  if (!BTIsamInitialized()) return IsamFail(kBtCoreNotInitialised), 0;
  if (indexCount < 0 || indexCount > kMaxIndexes) return IsamFail(kBtCoreInvalidIndexCount), 0;
  for (int k = 0; k < indexCount; ++k)
    if (!defs || defs[k].keyLength == 0) return IsamFail(kBtCoreKeyTooLongCreate), 0;
  if (indexCount > 0 && !keyBuilder) return IsamFail(kBtCoreReindexAborted), 0;

  ExclusiveUse exclusive;
  if (!exclusive.Acquire(name)) return 0;
  const FileBlockNames names = MakeFileBlockNames(name);
  // Which of the two is the table only a restructure settles; the journal
  // recovery would take the data file for an unfinished copy and drop its
  // journals unreplayed.
  if (FileExists(names.data) && FileExists(names.backup)) return IsamFail(kBtCoreDatAndSavExist), 0;
  if (!IsamRecoverTornRecords(name)) return 0;
  const std::string tmpIndexPart = StripExtension(names.index) + "~ri";
  const std::string tmpIndex = ForceFileExtension(tmpIndexPart, CoreExtensions().index);

  FileRec dat;
  InitFileRecord(dat, names.data);
  DataHeader h;
  auto closeDat = [&] {
    IsamErrorKeeper keep;
    if (dat.IsOpen()) CloseBlockFile(dat);
    keep.Restore();
  };
  if (!CheckDataFile(dat, h)) return closeDat(), 0;
  const std::int32_t l = h.recordLength;
  if (l > (varRecords ? kMaxVarRecord : kMaxFixedRecord)) return IsamFail(kBtCoreSectionTooLong), closeDat(), 0;
  if (varRecords && !EnsureVarRecBuffer(static_cast<std::size_t>(l))) return IsamFail(kBtCoreReorgNoMemory), closeDat(), 0;

  // The new index is built under its own name; the old one goes before the
  // header says the data file is clean, so the fileblock cannot open with a
  // stale or half-built index at any moment.
  if (indexCount > 0 && !CreateIndexFileOnly(tmpIndex, indexCount, defs)) return closeDat(), 0;
  auto dropTmp = [&] {
    IsamErrorKeeper keep;
    if (indexCount > 0) FileDelete(tmpIndex);
    keep.Restore();
  };
  if (!RemoveIfPresent(names.index)) return closeDat(), dropTmp(), 0;
  h.indexCount = indexCount;
  h.inUse = 0;
  std::uint8_t raw[kDataHeaderSize];
  EncodeDataHeader(h, raw);
  if (!WriteAt(dat, 0, sizeof raw, raw) || !Sync(dat)) return closeDat(), dropTmp(), 0;
  closeDat();
  if (!IsamOK) return dropTmp(), 0;

  FileBlock* fb = nullptr;
  BTOpenFileBlock(fb, names.data + ";" + tmpIndexPart, false, false, false, false);
  if (!fb) return dropTmp(), 0;

  Dump dump(names.dump);
  ReindexRun run;
  run.fb = fb;
  run.n = indexCount;
  run.l = l;
  run.key = key;
  run.enciphered = enciphered;
  run.context = context;
  run.recordProc = &recordProc;
  run.keyBuilder = &keyBuilder;
  run.deleteDuplicates = deleteDuplicates;
  run.varRecords = varRecords;
  run.dump = &dump;
  run.dumpCreated = &dumpCreated;

  SetupBufferedIO(varRecords ? 0 : l, nullptr);
  const std::size_t bufSize = varRecords ? kVarRecordBytes : static_cast<std::size_t>(l);
  auto plain = AllocRecord(bufSize);
  auto stored = AllocRecord(bufSize);
  bool ok = plain && stored;
  if (!ok) IsamFail(kBtCoreReorgNoMemory);
  for (int k = 1; ok && k <= indexCount; ++k) ok = run.Pass(k, plain.get(), stored.get(), bufSize);

  IsamErrorKeeper keep;
  FreeBufferedIO();
  dump.Close();
  if (ok) IsamResetStatus();
  BTCloseFileBlock(fb);
  if (ok && !IsamOK) ok = false;
  if (!ok) {
    if (!keep.ok) keep.Restore();
    dropTmp();
    return run.removed;
  }
  if (indexCount > 0 && !Rename(tmpIndex, names.index)) {
    dropTmp();
    return run.removed;
  }
  return run.removed;
}

namespace {

// The slots a rebuild may keep. A data file left with its in-use mark set
// (a change was under way) after a power cut keeps the slots up to the
// highest record number of its header: the header's counts change only at a
// commit, written once the records they count are durable and made durable
// by the commit's sync, and the mark is durable before the first change
// after it. So every record a commit acknowledged lies within the counts,
// and a slot beyond them was added after the last commit. After a power cut
// such a slot can hold zeros (a later page reached the disk and made the file
// longer, this one was lost) or part of its write; taken for a record in use
// it would bring back a record no write made.
// A mark set by one user in the boot the repair runs in (its stamp,
// fileblock.h) was left by a killed process: the system kept every byte
// written, so every whole slot to the file's end holds what a write made
// (an append cut short leaves the file's last slot part-way, and it is left
// out). A table of one user publishes its counts only at a commit, so its
// records added since, each acknowledged as its call returned, are kept.
// A clean mark with counts that fall short of the file is damage of another
// kind: every slot to the end of the file is read, as when the header does
// not describe the file at all.
std::int32_t CommittedSlots(FileRec& bak, std::int32_t len) {
  const std::int64_t size = BlockFileSize(bak);
  if (size < 0) return -1;
  if (size < kDataHeaderSize) return 0;  // cut inside its header: no record to keep
  const std::int64_t inFile = std::max<std::int64_t>(size / len - 1, 0);
  std::uint8_t raw[kStampedHeaderSize] = {};
  const std::size_t stamped = static_cast<std::size_t>(std::min<std::int64_t>(StampedHeaderBytes(len), size));
  if (!ReadAt(bak, 0, stamped, raw)) return -1;
  const DataHeader h = DecodeDataHeader(raw);
  if (h.inUse == 0 || h.recordLength != len || h.highest < 0) return static_cast<std::int32_t>(inFile);
  const auto boot = static_cast<std::uint32_t>(GetInt32(raw + kStampBootOffset));
  if (stamped == static_cast<std::size_t>(kStampedHeaderSize) && boot != 0 && boot == IsamBootTag()) return static_cast<std::int32_t>(inFile);
  return static_cast<std::int32_t>(std::min<std::int64_t>(h.highest, inFile));
}

// The restructure; with installIndex false the new, empty index file is not
// put in place (the rebuild reindexes next, and until then the fileblock must
// not open). With committedOnly the slots a crash may have left unwritten
// are left out (CommittedSlots).
void Restructure(const std::string& name, std::int32_t newLen, std::int32_t oldLen,
                 std::string_view newKey, bool newEnciphered, std::string_view oldKey,
                 bool oldEnciphered, void* context, const ReorgRecordProc& recordProc,
                 const ReorgConverter& converter, bool varRecords, int indexCount,
                 const IndexDef* defs, bool installIndex, bool committedOnly) {
  IsamResetStatus();
  ClearFirstFileError();
  if (!BTIsamInitialized()) return (void)IsamFail(kBtCoreNotInitialised);
  const std::int32_t limit = varRecords ? kMaxVarRecord : kMaxFixedRecord;
  if (newLen > limit || oldLen > limit) return (void)IsamFail(kBtCoreSectionTooLong);
  if (oldLen < kMinRecordLength) return (void)IsamFail(kBtCoreRecordLengthRange);
  if (!converter) return (void)IsamFail(kBtCoreRestructAborted);

  ExclusiveUse exclusive;
  if (!exclusive.Acquire(name)) return;
  const FileBlockNames names = MakeFileBlockNames(name);
  const std::string tmpName = StripExtension(names.data) + "~rs;" + StripExtension(names.index) + "~rs";
  const FileBlockNames tmp = MakeFileBlockNames(tmpName);

  bool datExists = FileExists(names.data);
  bool savExists = FileExists(names.backup);
  if (savExists) {
    // A rebuild keeps the layout: a backup of the table has its index count.
    const BackupFinding found =
        JudgeBackup(names, datExists, oldLen, committedOnly ? indexCount : -1, committedOnly);
    if (found == BackupFinding::kBackupTaken) {
      // The data file is a copy made from the backup and cut short: the
      // backup is the table and is restructured again; the copy is kept.
      if (datExists && !SetAside(found, names.backup, names.data)) return;
      datExists = false;
    } else {
      // A data file of another record length than this restructure reads
      // (its own finished work beside the backup it did not erase yet, or
      // another table's file) would be read as other records: both stay.
      if (datExists && DataFileRecordLength(names.data) > 0 && DataFileRecordLength(names.data) != oldLen)
        return (void)IsamFail(kBtCoreDatAndSavExist);
      // The data file is the table (or there is none): the backup is a
      // leftover or a file someone put there, kept and never taken up.
      if (!SetAside(found, names.backup, names.backup)) return;
      savExists = false;
    }
  }
  // After the backup question: a journal belongs to the data file that stays.
  if (!IsamRecoverTornRecords(name)) return;
  if (varRecords && !EnsureVarRecBuffer(static_cast<std::size_t>(std::max(oldLen, newLen))))
    return (void)IsamFail(kBtCoreReorgNoMemory);

  // MakeBackup.
  const bool backupPreExisted = !datExists;
  if (datExists) {
    bool taken = false;
    bool moved = RenameUnsynced(names.data, names.backup, taken);
    // The backup's name held by no file to judge (a folder, a link to
    // nothing): set aside as a backup that is not the table, and again.
    if (!moved && taken && SetAside(BackupFinding::kNotThisTable, names.backup, names.backup))
      moved = RenameUnsynced(names.data, names.backup, taken);
    if (!moved || !SyncFolderOf(names.backup)) {
      if (IsamError == kBtCoreUnexpectedOsError) IsamError = kBtCoreLockedOrReadOnly;
      return;
    }
  } else if (!savExists) {
    return (void)IsamFail(kBtCoreDataFileNotFound);
  }

  FileBlock* fb = nullptr;
  FileRec bak;
  InitFileRecord(bak, names.backup);
  bool installed = false;
  auto failed = [&] {
    IsamErrorKeeper keep;
    FreeBufferedIO();
    if (fb) BTCloseFileBlock(fb);
    if (bak.IsOpen()) CloseBlockFile(bak);
    if (!installed) {
      FileDelete(tmp.index);
      FileDelete(tmp.dialog);
      FileDelete(tmp.data);
    }
    // RestoreBackup: only a backup this call made goes back; a backup found
    // already stays the table until a restructure finishes.
    if (!backupPreExisted && !FileExists(names.data)) Rename(names.backup, names.data);
    keep.Restore();
  };

  BTCreateFileBlock(tmpName, newLen, indexCount, defs);
  if (!IsamOK) return failed();
  BTOpenFileBlock(fb, tmpName, false, false, false, false);
  if (!fb) return failed();
  SetupBufferedIO(varRecords ? 0 : oldLen, fb);
  const std::size_t oldSize = varRecords ? kVarRecordBytes : static_cast<std::size_t>(oldLen);
  const std::size_t newSize = varRecords ? kVarRecordBytes : static_cast<std::size_t>(newLen);
  auto oldRec = AllocRecord(oldSize);
  auto newRec = AllocRecord(newSize);
  if (!oldRec || !newRec) return IsamFail(kBtCoreReorgNoMemory), failed();
  if (!OpenBlockFile(bak, false, true)) return failed();
  std::int32_t highestOld = 0;
  if (varRecords) {
    const std::int64_t size = BlockFileSize(bak);
    if (size < 0) return failed();
    highestOld = static_cast<std::int32_t>(size / oldLen - 1);
  }
  std::int32_t lastSlot = -1;  // none: to the end of the file
  if (committedOnly && !varRecords) {
    IsamResetStatus();
    lastSlot = CommittedSlots(bak, oldLen);
    if (lastSlot < 0) {
      if (IsamOK) IsamFail(kBtCoreReadError);
      return failed();
    }
    RewindReadBuffer();
  }

  std::int32_t recNr = 0, read = 0, processed = 0;
  for (;;) {
    std::size_t len = static_cast<std::size_t>(oldLen);
    if (varRecords) {
      bool fits = true;
      const VarRead got = ReadVarRec(bak, oldLen, highestOld, recNr, fits, oldRec.get(), oldSize, len);
      if (got == VarRead::kEnd) break;
      if (got == VarRead::kError) return failed();
      if (!fits) return IsamFail(kBtCoreTooManySections), failed();
    } else {
      ++recNr;
      if (lastSlot >= 0 && recNr > lastSlot) break;
      if (!BufferedRead(bak, static_cast<std::int64_t>(recNr) * oldLen, len, oldRec.get())) {
        if (IsamError != kBtCoreReadError) return failed();
        IsamResetStatus();
        break;
      }
    }
    ++read;
    if (oldEnciphered && !Scramble(oldRec.get(), len, oldKey, false)) return IsamFail(kBtCoreRestructAborted), failed();
    IsamOK = true;
    IsamError = 0;
    if (recordProc) recordProc(context);
    std::int32_t outLen = varRecords ? static_cast<std::int32_t>(len) : newLen;
    std::memset(newRec.get(), 0, newSize);
    const bool keepIt = converter(oldRec.get(), newRec.get(), outLen);
    if (!IsamOK) return IsamFail(kBtCoreRestructAborted), failed();
    if (keepIt) {
      if (outLen < 0 || static_cast<std::size_t>(outLen) > newSize) return IsamFail(kBtCoreRestructAborted), failed();
      if (!varRecords) outLen = newLen;
      if (recordProc) recordProc(context);
      if (!IsamOK) return IsamFail(kBtCoreRestructAborted), failed();
      if (newEnciphered && !Scramble(newRec.get(), static_cast<std::size_t>(outLen), newKey, true))
        return IsamFail(kBtCoreRestructAborted), failed();
      const bool added = varRecords ? AddVarRec(fb, newRec.get(), static_cast<std::size_t>(outLen))
                                    : BufferedAdd(fb, newRec.get());
      if (!added) return failed();
      ++processed;
    }
    if (!CallProgress(0, read, processed)) return failed();
  }

  if (!FreeBufferedIO()) return failed();
  BTCloseFileBlock(fb);  // commits: records, headers, durable
  if (!IsamOK) return failed();
  {
    IsamErrorKeeper keep;
    CloseBlockFile(bak);
    keep.Restore();
  }

  // Into place: the index first, the data file next, the backup last. Until
  // the data file arrives the backup is the table.
  if (!RemoveIfPresent(names.index)) return failed();
  if (indexCount > 0) {
    if (installIndex) {
      if (!Rename(tmp.index, names.index)) return failed();
    } else if (!RemoveIfPresent(tmp.index)) {
      return failed();
    }
  }
  FileDelete(tmp.dialog);
  IsamResetStatus();
  if (!Rename(tmp.data, names.data)) return failed();
  installed = true;
  if (!RemoveIfPresent(names.backup)) return failed();
}

}  // namespace

std::vector<FileSetAside> TakeFilesSetAside() { return std::exchange(gFilesSetAside, {}); }

void RestructFileBlock(const std::string& name, std::int32_t newRecordLength,
                       std::int32_t oldRecordLength, std::string_view newKey, bool newEnciphered,
                       std::string_view oldKey, bool oldEnciphered, void* context,
                       const ReorgRecordProc& recordProc, const ReorgConverter& converter,
                       bool varRecords, int indexCount, const IndexDef* defs) {
  Restructure(name, newRecordLength, oldRecordLength, newKey, newEnciphered, oldKey, oldEnciphered,
              context, recordProc, converter, varRecords, indexCount, defs, true, false);
}

std::int32_t RebuildFileBlock(const std::string& name, std::int32_t recordLength, int indexCount,
                              std::string_view newKey, bool newEnciphered, std::string_view oldKey,
                              bool oldEnciphered, const ReorgKeyBuilder& keyBuilder,
                              const IndexDef* defs, bool& dumpCreated) {
  IsamResetStatus();
  // One hold over both steps: nobody slips in between them.
  ExclusiveUse exclusive;
  if (!exclusive.Acquire(name)) return 0;
  const ReorgRecordProc nothing = [](void*) {};
  Restructure(name, recordLength, recordLength, newKey, newEnciphered, oldKey, oldEnciphered, nullptr,
              nothing, &CopyRecordUnchanged, false, indexCount, defs, false, true);
  if (!IsamOK || indexCount == 0) return 0;
  return ReIndexFileBlock(name, indexCount, defs, newKey, newEnciphered, nullptr, nothing, dumpCreated,
                          true, keyBuilder, false);
}

}  // namespace kv
