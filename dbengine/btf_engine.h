// btf_engine: the engine objects over the ISAM core.
//
// TBTreeEngineCore wraps one core fileblock: one method per core routine,
// each repeated while a lock or busy failure (error class 2) lasts, for at
// most 2500 ms with an idle step between tries. TBTreeEngine adds the table's
// descriptor (its TbtIndexes), the current position, the record cipher and the
// rules that keep every index in step with the records.
//
// Units: btf_engine_core.cpp (the core wrapper and the repair report),
// btf_engine.cpp (opening with its repair, writing), btf_engine_steps.cpp
// (steps, searches and reads, with the checks every record reached passes),
// btf_engine_verify.cpp (the check of the indexes against the records, at
// the open and within the session).
//
// Invariants of an open TBTreeEngine:
// - The data file's key count and record length equal the descriptor's; an
//   open that finds otherwise fails (26, 28) and never reads records.
// - After any write returns, every index holds exactly one key per record in
//   use: a write that fails part-way undoes its key and record changes before
//   it reports the failure.
// - An insert adds its keys (unique indexes first) under the number the
//   core's record add hands out next, then the record: a duplicate is refused
//   by the tree before anything is written, and the held fileblock lock keeps
//   that number fixed; should the record land elsewhere, its keys move there.
// - Every write holds the fileblock lock (and the record's lock when it names
//   a record) from its first check to its last change; every lock taken is
//   released on every path, exceptions included.
// - Records pass the cipher (crypt mode 2) on their way to and from the core;
//   the first four bytes (the delete mark) stay plain.
// - The current position (key number, reference, key, record-valid flag) is
//   cleared by a failed search, read or insert; a step past either end and a
//   refused update leave it. After an update the core's search path of the
//   current index stands on the current key again, and after an insert or a
//   delete the next step finds its place from the new or deleted key, so
//   stepping goes on from the record written. The engine's record buffer holds the
//   current record (deciphered) while the marker is set.
// - A record reached through an index is handed out only when it is in use,
//   its key is the index item's and a step went strictly forward or back; a
//   search by key lands at or after the key. Anything else is damage: 10010,
//   never the record, and the fileblock stays marked until the next open
//   rebuilds it (unless another station's change came in between the index
//   call and the read: then the call is made again, the last of 21 tries with
//   the fileblock locked, so that a writer that never pauses cannot make a
//   reader see damage). A plain step forward reads its record under the
//   step's own core entry (one read lock for both); the checks are the same.
// - A record reached in record-number order has its key in the first index,
//   or it is damage as above (a deleted record that lost its delete mark).
// - An open repairs at most once: a damaged or unclean fileblock (10010) gets
//   one full rebuild (so does a data file cut inside its header, which
//   holds no record), indexes that the check of a writing open finds out of
//   step with the records one reindex (a full rebuild when the data file's
//   own counts are off), a missing data file is created empty only when none
//   of its sibling files exists. A repair is never silent: LastRepair tells
//   the records the header claimed, those the rebuild kept and the files it
//   set aside (a backup beside the table is judged by the rebuild, rebuild.h).
// - A lock that is busy is retried; a write, sync or read that failed is not
//   (its status is no lock status), so a full disk ends the call at once.
//   Exclusive use for a rebuild or an emptying is
//   proven by holding the dialog file's exclusivity lock for the whole job.
//
// Key numbers are 1-based (0 = record-number order). Keys handed in and out
// are raw keys (the fields' bytes, TbtIndexes::BuildKey); the core stores the
// encoded form (BuildKeyText).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <array>

#include "dbengine/btbase.h"

namespace kv {

struct FileBlock;
struct FileBlockCheck;
class TbtIndexes;
class ExclusiveUse;

// The 470-byte key description block of the index definitions.
using TbtKeyBlock = std::array<std::uint8_t, 470>;

// The files of one fileblock name.
struct TbtFileNames {
  std::string data, index, dialog, backup, dump, descriptor;
};
TbtFileNames FileNamesOf(const std::string& fileBlockName);

// Exclusive use of a fileblock, proven by holding the exclusivity lock of its
// dialog file (which covers every station number) until destruction.
class TbtExclusiveUse {
 public:
  explicit TbtExclusiveUse(const std::string& fileBlockName);
  ~TbtExclusiveUse();
  TbtExclusiveUse(const TbtExclusiveUse&) = delete;
  TbtExclusiveUse& operator=(const TbtExclusiveUse&) = delete;
  bool Held() const { return held_; }

 private:
  ExclusiveUse* use_;
  bool held_ = false;
};

// Engine status codes (the Recbase numbering where one fits).
inline constexpr std::int32_t kBtEngKeyNumberChanged = 7;   // physical step while a key is current
inline constexpr std::int32_t kBtEngNoPosition = 8;         // no current record
inline constexpr std::int32_t kBtEngBufferTooShort = 22;    // record length 0 in crypt mode
inline constexpr std::int32_t kBtEngKeyCountMismatch = 26;  // files and descriptor disagree
inline constexpr std::int32_t kBtEngRecordLengthMismatch = 28;
inline constexpr std::int32_t kBtEngPasswordMismatch = 51;
inline constexpr std::int32_t kBtEngAutoIncZero = 55;       // update sets an auto-increment key to 0

// How long a failed lock call is retried.
inline constexpr int kEngineRetryMs = 2500;
inline constexpr int kMaxEngineFileName = 192;

// Extension of the descriptor file beside the data file.
const std::string& DescriptorExtension();
// The descriptor file that belongs to a fileblock name.
std::string DescriptorFileName(const std::string& fileBlockName);

// The core's net mode as the engines see it: -1 before the first engine,
// 1 when the core locks, 0 when it does not.
int EngineNetMode();

// Starts the core with locking (net mode 2, 1024 page buffers) unless it runs.
bool InitBtCore(bool withLocking);

class TBTreeEngine;

// A file the repair found beside the table and moved out of the way under a
// new name (nothing is removed): a backup that is not the table, or the data
// file that a backup holding all its records and more replaced.
struct TbtFileSetAside {
  enum Why {
    kNotThisTable,  // the backup's header does not fit the table
    kSameRecords,   // the backup holds what the table holds
    kFewerOrOther,  // the table holds records the backup lacks
    kBackupTaken,   // the data file gave way to the backup
    kJournalRefused,  // a torn-write journal of another moment or table
    kJournalDamaged,  // a torn-write journal damaged on the medium: replayed as
                      // far as it was whole; a record it guarded may be torn
    kDataOfAnotherLayout,   // the data file holds another record length or index
                            // count: set aside, the table started empty
    kIndexOfAnotherLayout,  // the index file beside such a data file
  };
  Why why = kNotThisTable;
  std::string backup;    // the backup's name where it was found
  std::string from, to;  // the file moved: its name before and now
};

// What the last open had to repair: nothing, or a full rebuild of a damaged
// or uncleanly closed table, with the records in use its data header claimed
// before (-1 when the header could not be read) and those the rebuild kept.
// `cut` marks a data file shorter than its header says (a copy or a write
// cut short): records at its end are lost. `setAside` names the files the
// repair moved out of the way (backups that are not the table, torn-write
// journals of another moment or another table kept unreplayed, or damaged);
// `unreadable` a journal the repair could not read (the system's error in
// `unreadableError`), which failed it. Both are kept also when the open fails.
struct TbtRepairReport {
  bool repaired = false;
  bool cut = false;
  std::int32_t claimed = -1;
  std::int32_t kept = 0;
  std::vector<TbtFileSetAside> setAside = {};
  std::string unreadable = {};
  std::uint32_t unreadableError = 0;
};

// The files the last rebuild set aside (taken once).
std::vector<TbtFileSetAside> TakeFilesSetAsideByRebuild();
// Adds the torn-write journals the last repair refused to replay or found
// damaged (taken once).
void AppendJournalsSetAside(std::vector<TbtFileSetAside>& out);
// Notes the journal the last repair could not read, if any (taken once).
void NoteUnreadableJournal(TbtRepairReport& report);

// The records in use a data file's header claims and whether the file is
// shorter than that header says; claimed -1 when the header is unreadable.
TbtRepairReport ReadDataFileClaim(const std::string& fileBlockName);

// What a loader hands over: the indexes, and their ownership when the engine
// is to free them (a table keeps its own and lends them).
struct TbtLoadedIndexes {
  TbtLoadedIndexes();
  ~TbtLoadedIndexes();
  TbtIndexes* indexes = nullptr;
  std::unique_ptr<TbtIndexes> owned;
};

class TbtIndexLoader {
 public:
  virtual ~TbtIndexLoader() = default;
  // 0 with `out` filled, else the descriptor reader's code (1 missing,
  // 2 bad header, 3 newer version, 4 name mismatch, or another failure).
  virtual int LoadIndexes(TBTreeEngine& engine, const std::string& fileName, TbtLoadedIndexes& out) = 0;
  // A second hook that supplies nothing; kept for loaders that watch opens.
  virtual void LoadIndexesAlt(TBTreeEngine&, const std::string&) {}
};

// ---- One core fileblock ---------------------------------------------------

class TBTreeEngineCore : public TbtEngineRoot {
 public:
  // netMode: 1 with locking, 0 without, -1 the engines' default.
  explicit TBTreeEngineCore(int netMode = -1);
  ~TBTreeEngineCore() override;
  TBTreeEngineCore(const TBTreeEngineCore&) = delete;
  TBTreeEngineCore& operator=(const TBTreeEngineCore&) = delete;

  int LoadDescriptor(const std::string&) override { return 0; }

  virtual void Reset();
  virtual bool Close();
  // After a failed call: true (after one idle step) while the failure is a
  // lock or busy one and the series of failures is younger than 2500 ms.
  virtual bool RetryOnLock();
  virtual void IdleWait();
  virtual bool Open(const std::string& name, bool readOnly, int tag, bool net);
  virtual void PutRec(std::int32_t ref, std::uint8_t* buffer, bool recordLocked);
  virtual void GetRec(std::int32_t ref, std::uint8_t* buffer, bool locked);
  virtual void GetRecReadOnly(std::int32_t ref, std::uint8_t* buffer);
  virtual void AddRec(std::int32_t& ref, std::uint8_t* buffer);

  void LockFileBlock();
  void UnlockFileBlock();
  void LockRec(std::int32_t ref);
  void UnlockRec(std::int32_t ref);
  void ReadRawRec(std::int32_t ref, std::int32_t& mark);
  void DeleteRec(std::int32_t ref);
  std::int32_t UsedRecCount();
  std::int32_t FileLenInRecs();
  std::int32_t KeyCount();
  std::int32_t RecordLength();
  void NextRecNr(std::int32_t& ref);
  void PrevRecNr(std::int32_t& ref);
  void ClearKey(int keyNo);
  void NextKey(int keyNo, std::int32_t& ref, std::string& key);
  // NextKey, and the record it names read into buffer as GetRec's core read
  // does, when that read succeeds (recordRead); else only the step.
  void NextKeyRec(int keyNo, std::int32_t& ref, std::string& key, std::uint8_t* buffer, bool& recordRead);
  void PrevKey(int keyNo, std::int32_t& ref, std::string& key);
  void FindKey(int keyNo, std::int32_t& ref, const std::string& key);
  void SearchKey(int keyNo, std::int32_t& ref, std::string& key);
  void FindKeyAndRef(int keyNo, std::int32_t& ref, std::string& key, std::int32_t mode);
  void NextDiffKey(int keyNo, std::int32_t& ref, std::string& key);
  void PrevDiffKey(int keyNo, std::int32_t& ref, std::string& key);
  void AddKey(int keyNo, std::int32_t ref, const std::string& key);
  void DeleteKey(int keyNo, std::int32_t ref, const std::string& key);
  void Flush();
  // Holds record writes back until the next commit (Flush, close) when on:
  // a killed process then loses the writes since the last commit, which the
  // in-use mark makes the next open repair. Off writes them out first.
  void SetDeferredWrites(bool on);
  // Creates empty data and index files from a key description block.
  void CreateFileBlock(const std::string& name, std::int32_t recordLength, const TbtKeyBlock& block,
                       int keyCount);
  std::string GetFileBlockName();

  bool LastCallOK() const;
  std::int32_t LastError() const;
  int ErrorClass() const;

  bool IsOpen() const { return fileBlock_ != nullptr; }
  FileBlock* FileBlockHandle() const { return fileBlock_; }
  const std::string& FileName() const { return fileName_; }
  int NetFlag() const { return netFlag_; }
  bool ReadOnlyFlag() const { return readOnly_ != 0; }

 protected:
  // Sets the core status as a failure with code (engine codes included).
  static void SetError(std::int32_t code);
  // Makes the index's next step find its place again from the engine's
  // current key and reference instead of the core's search path.
  void InvalidateKeyPath(int keyNo);
  // As InvalidateKeyPath, and sure to search from the current key on the
  // next step even where the path was empty; false (nothing done) where the
  // fileblock refuses steps from an unset path.
  bool DeferKeyPath(int keyNo);
  // The core's maintenance run for this fileblock (closed, used exclusively)
  // with the engine registered as the one rebuilding; -1 while another runs.
  std::int32_t RunCoreRebuild(TBTreeEngine* engine, bool indexOnly, const TbtKeyBlock& block,
                              std::int32_t recordLength, int indexCount, const std::string& oldKey,
                              const std::string& newKey, bool oldEnciphered, bool newEnciphered,
                              std::int32_t& removed);
  static bool IsFatalError(std::int32_t code);
  // How often the fileblock took in other stations' news (0 when closed).
  std::uint32_t NewsTaken() const;
  // Whether records with an empty key get an index item.
  static bool NullKeysIndexed();
  // Keeps the fileblock's in-use mark on the disk until a repair; the
  // status stays as it was.
  void MarkFileBlockDamaged();
  // Milliseconds of a steady clock: the measure of the lock-retry windows.
  static std::int64_t SteadyMs();

  FileBlock* fileBlock_ = nullptr;
  std::string fileName_;
  std::uint8_t netFlag_ = 0;
  std::uint8_t readOnly_ = 0;
  bool netOpen_ = false;
  std::int64_t retryStart_ = 0;  // steady-clock ms of the first failure; 0 = none
};

// ---- A data file with its descriptor --------------------------------------

class TBTreeEngine : public TBTreeEngineCore {
 public:
  explicit TBTreeEngine(int netMode = -1);
  ~TBTreeEngine() override;

  void SetPassword(const std::string& password) override;
  int LoadDescriptor(const std::string& fileName) override;
  void Reset() override;
  bool Close() override;
  bool Open(const std::string& name, bool readOnly, int tag, bool net) override;
  void PutRec(std::int32_t ref, std::uint8_t* buffer, bool recordLocked) override;
  void GetRec(std::int32_t ref, std::uint8_t* buffer, bool locked) override;
  void GetRecReadOnly(std::int32_t ref, std::uint8_t* buffer) override;
  void AddRec(std::int32_t& ref, std::uint8_t* buffer) override;

  // Keeps the fileblock locked from HoldFileBlock until ReleaseFileBlock (or
  // the close): the writes in between publish their changes, and make them
  // durable, once at the release instead of once per write. Other stations
  // wait for the release. Without network locking both do nothing.
  bool HoldFileBlock();
  // False when publishing the changes failed (they are retried at the close).
  bool ReleaseFileBlock();
  bool FileBlockHeld() const { return held_; }

  virtual void ClearPosition();
  virtual void SetCurrentRecord(const std::uint8_t* buffer, std::int32_t marker);
  // Keys of indexes 1..n of a record; a failing core call raises.
  virtual void DeleteRecordKeys(const std::uint8_t* buffer, std::int32_t ref, int n);
  virtual void AddRecordKeys(const std::uint8_t* buffer, std::int32_t ref, int n);
  virtual bool RecordsDiffer(const std::uint8_t* a, const std::uint8_t* b);
  // 0, 55 (auto-increment 0 on update) or 10230; leaves the core status as it was.
  virtual std::int32_t CheckUniqueKeys(const std::uint8_t* buffer, bool isUpdate, const std::uint8_t* oldBuffer);
  virtual std::int32_t CreateDataFile(const std::string& name, const TbtIndexes& indexes);
  // The status text and code of the core's last error, raised.
  [[noreturn]] void RaiseLastError();
  virtual void CheckFatalError();
  virtual void DoEvent(int event);
  virtual void DoProgress(int keyNo, std::int32_t read, std::int32_t processed);

  // Opens data file and descriptor; password "*" counts as empty.
  bool Open(const std::string& name, bool readOnly, const std::string& password, bool net);

  std::int32_t GetFirst(std::uint8_t* buffer, int keyNo);
  std::int32_t GetLast(std::uint8_t* buffer, int keyNo);
  std::int32_t GetNext(std::uint8_t* buffer);
  std::int32_t GetPrev(std::uint8_t* buffer);
  std::int32_t GetFirstPhysical(std::uint8_t* buffer);
  std::int32_t GetNextPhysical(std::uint8_t* buffer);
  std::int32_t GetPrevPhysical(std::uint8_t* buffer);
  std::int32_t FindEqual(std::uint8_t* buffer, const std::string& key, int keyNo);
  std::int32_t FindGreaterOrEqual(std::uint8_t* buffer, std::string& key, int keyNo);
  std::int32_t FindGreater(std::uint8_t* buffer, std::string& key, int keyNo);
  std::int32_t InsertRecord(std::uint8_t* buffer);
  std::int32_t UpdateCurrent(std::uint8_t* buffer);
  std::int32_t DeleteCurrent();
  std::int32_t DeleteAllRecords();
  std::int32_t GetByRef(std::int32_t ref, std::uint8_t* buffer, int step, int keyNo);

  // The lower-level forms with explicit reference and key.
  std::int32_t StepKey(bool forward, bool wrap, std::string& key, std::int32_t& ref, std::uint8_t* buffer,
                       int keyNo, bool diffKey);
  std::int32_t SearchByKey(std::uint8_t* buffer, const std::string& rawKey, int keyNo, std::int32_t& ref,
                           std::string& key, int mode);
  std::int32_t StepPhysical(bool forward, bool skipDeleted, std::int32_t& ref, std::uint8_t* buffer);
  std::int32_t Insert(std::uint8_t* buffer, std::int32_t& ref, std::string& key, int keyNo);
  std::int32_t Update(std::uint8_t* buffer, std::string& key, int keyNo, std::int32_t ref);
  std::int32_t Delete(std::int32_t ref);

  bool KeyIsUnique(int keyNo) const;
  int KeyLength(int keyNo) const;
  std::int32_t DataRecordLength() const;
  void InitProgress(std::int32_t step);
  void SetNoExtraProgressStep(bool on) { noExtraStep_ = on; }
  std::int32_t ProgressBase() const { return progressBase_; }
  std::int32_t ProgressTotal() const { return progressTotal_; }

  // Full rebuild (restructure + reindex) or index only; -1 when another
  // engine is rebuilding or exclusive use cannot be had.
  std::int32_t Rebuild(bool indexOnly, const std::string& oldPassword, const std::string& newPassword);
  std::int32_t Rebuild(bool indexOnly = true) { return Rebuild(indexOnly, Password(), Password()); }
  std::int32_t ReopenAndRebuild(bool indexOnly = true);
  // Every index checked against the records (dbengine/btverify.h): 0 with
  // `out` filled, else the core's code. Finds, never repairs.
  std::int32_t VerifyIndexes(FileBlockCheck& out);
  // Every index's pages and item count against the records in use, no
  // record read (BTCheckIndexPages); as VerifyIndexes.
  std::int32_t CheckIndexPages(FileBlockCheck& out);
  // A writing open checks the whole table (VerifyIndexes) when it holds at
  // most VerifyAtOpenRecords records, else the index pages
  // (CheckIndexPages) when it holds at most CheckPagesAtOpenRecords, and
  // repairs what the check finds; every writing open compares each index
  // header's key count with the records. 0 turns a check off. At its line
  // each check costs a few milliseconds on the daily layout (seven indexes,
  // enciphered; bench/verify_bench).
  static inline std::int32_t VerifyAtOpenRecords = 2000;
  static inline std::int32_t CheckPagesAtOpenRecords = 8000;
  // A writing open of a larger table leaves its whole check for the session
  // instead (VerifyPendingNow): it runs before the first write, before the
  // first search or step through an index (so no walk runs short and no
  // "not found" reaches the caller unchecked), and at the latest at the
  // close, and repairs what it finds. Off, such a table is checked only as
  // far as the open looks (above). A read-only open, which checks nothing
  // and repairs nothing, leaves the whole check of a table of any size to
  // its first read through an index, which then reports damage (10010).
  static inline bool VerifyInSession = true;
  // The key of index keyNo built from a record (the encoded form the core keeps).
  std::string BuildCoreKey(const std::uint8_t* record, int keyNo) const;
  // BuildCoreKey(record, keyNo) == key, cheaper.
  bool CoreKeyMatches(const std::uint8_t* record, int keyNo, std::string_view key) const;

  void SetLoader(TbtIndexLoader* loader) { loader_ = loader; }
  TbtIndexLoader* Loader() const { return loader_; }
  TbtIndexes* Indexes() const { return indexes_; }
  // Forgets a lent descriptor before its owner frees it.
  void DetachDescriptor();

  int CurrentKeyNo() const { return keyNo_; }
  std::int32_t CurrentRef() const { return ref_; }
  bool HasCurrentRecord() const { return marker_ != 0 && recordValid_; }
  const std::uint8_t* RecordBuffer() const { return record_.empty() ? nullptr : record_.data(); }
  const std::string& CipherKey() const { return cipherKey_; }
  // The number of duplicate records the last rebuild removed.
  std::int32_t RemovedByRebuild() const { return removedByRebuild_; }
  // What the last Open repaired (see TbtRepairReport).
  const TbtRepairReport& LastRepair() const { return repair_; }
  // What the session's check repaired after that open (VerifyPendingNow),
  // kept after the close, which may have run it.
  const TbtRepairReport& SessionRepair() const { return sessionRepair_; }

 protected:
  std::int32_t CheckPosition(bool withKey) const;
  // 0 when the engine is open and keyNo in lowest..Count(); else the code,
  // set as the status (an invalid key number also clears the position).
  std::int32_t CheckKeyNumber(int keyNo, int lowest);
  // After a failed core call: clears the position, raises a fatal failure,
  // and returns the core's code.
  std::int32_t ClearPositionAfterFailure();
  // Makes the record in buffer current at keyNo, ref and key.
  void TakePosition(const std::uint8_t* buffer, int keyNo, std::int32_t ref, const std::string& key);
  // Reads record ref into buffer and makes it current; on failure as
  // ClearPositionAfterFailure. The record must be in use and its key for
  // keyNo must be the index item's key; otherwise the index is damaged:
  // DamageFound, and the record is not handed out. When another station's
  // change came in between the index call and the read, such a disagreement
  // is no damage: kReadRaced, and the caller looks again.
  std::int32_t ReadAtKey(std::uint8_t* buffer, int keyNo, std::int32_t ref, const std::string& key);
  // ReadAtKey's checks of a record already read into buffer (news: NewsTaken
  // before the index call that gave ref and key).
  std::int32_t AcceptAtKey(std::uint8_t* buffer, int keyNo, std::int32_t ref, const std::string& key,
                           std::uint32_t news);
  // NextKey with the record read under the same core entry, deciphered as
  // GetRec deciphers it; recordRead false: only the step, the read is the caller's.
  void NextKeyWithRecord(int keyNo, std::int32_t& ref, std::string& key, std::uint8_t* buffer, bool& recordRead);
  static constexpr std::int32_t kReadRaced = -2;
  static constexpr int kRaceRetries = 20;
  // One try of StepKey / SearchByKey (given: the encoded key); kReadRaced
  // when it must be tried again.
  std::int32_t StepKeyOnce(bool forward, bool wrap, const std::string& key, std::int32_t ref, std::uint8_t* buffer,
                           int keyNo, bool diffKey);
  std::int32_t SearchByKeyOnce(std::uint8_t* buffer, const std::string& given, int keyNo, std::int32_t& ref,
                               std::string& key, int mode);
  // StepKey and SearchByKey without the session's check: the tries against
  // other stations' changes.
  std::int32_t StepKeyTries(bool forward, bool wrap, const std::string& key, std::int32_t ref, std::uint8_t* buffer,
                            int keyNo, bool diffKey);
  // StepKeyOnce's plain step forward from the position itself (key_, ref_).
  std::int32_t StepOnFromPosition(std::int32_t ref, std::uint8_t* buffer, int keyNo);
  // StepKeyOnce after the core found no key or failed: its status, the
  // position kept and the core's path set back on it.
  std::int32_t StepEnded(int keyNo);
  // StepKeyTries after a first try that met another station's change.
  std::int32_t StepKeyRetries(bool forward, bool wrap, const std::string& key, std::int32_t ref,
                              std::uint8_t* buffer, int keyNo, bool diffKey);
  // StepKey from (key, ref), which may be the position itself (key_, ref_):
  // the result is the position only.
  std::int32_t StepFrom(bool forward, bool wrap, const std::string& key, std::int32_t ref, std::uint8_t* buffer,
                        int keyNo, bool diffKey);
  // StepFrom while the session's check is still to come.
  std::int32_t StepFromVerifying(bool forward, bool wrap, const std::string& key, std::int32_t ref,
                                 std::uint8_t* buffer, int keyNo, bool diffKey);
  std::int32_t SearchByKeyTries(std::uint8_t* buffer, const std::string& given, int keyNo, std::int32_t& ref,
                                std::string& key, int mode);
  // The session's check before an update or delete of a positioned record,
  // or a read by record number: 0, or the code the call returns instead.
  std::int32_t VerifyBeforeWriteAt();
  // Damage found in the files: the fileblock is marked for repair (durably,
  // so the next open rebuilds it), the position cleared and 10010 set and
  // returned.
  std::int32_t DamageFound();
  // The record as stored now (read under the record's lock) into old; a
  // deleted one gives kBtCorePositionInvalid. Any failure clears the position
  // and is set as the status.
  std::int32_t ReadStoredRecord(std::int32_t ref, std::vector<std::uint8_t>& old);
  // Takes the fileblock lock, plus the record's lock when ref > 0, retrying
  // for up to 2500 ms; false with the core status set.
  bool BeginWrite(std::int32_t ref);
  // Takes the fileblock lock, retrying a busy one (the idle hook runs between
  // tries) until the engine's retry time since start has passed.
  bool LockFileBlockSince(std::int64_t start);
  void EndWrite(std::int32_t ref);
  // Takes the fileblock lock for a read, retrying for up to 2500 ms, unless
  // nothing can change under the engine anyway; `locked` says whether the
  // caller must unlock. False with the core status set.
  bool LockForRead(bool& locked);
  bool LoadIndexesFor(const std::string& fileName, std::int32_t& code);
  void FreeDescriptor();
  std::int64_t NextAutoIncValue(int keyNo);
  // After a key routine failed: reindexes unless the failure was a clean
  // refusal or a read the disk refused; raises when the indexes cannot be
  // made whole again.
  void RepairIndexesAfter(std::int32_t err);
  // A read error left the indexes possibly half changed: marks the table for
  // its check and raises, saying so (the table stays open).
  [[noreturn]] void RaiseHalfChanged(std::int32_t err);
  // An undo step of a failed change (`original`) that failed: the indexes
  // are out of step with the records; raises.
  void UndoStep(bool ok, std::int32_t original);
  // Puts the core's search path of the current index back on the current
  // key and reference; a write or a uniqueness check leaves it moved or
  // cleared, and a step from a cleared path starts at the first or last key.
  void SeatKeyPath();
  // The record number the next record add takes (the fileblock lock held).
  std::int32_t NextFreeRecordNumber() const;
  std::int32_t OpenFileBlockRepairing(bool net);
  // A data file whose whole header gives another record length or index
  // count than the descriptor is set aside with its index file (noted in
  // `out`); 0, or the error that kept them in place.
  std::int32_t SetAsideFilesOfAnotherLayout(const std::string& name, std::vector<TbtFileSetAside>& out);
  // After an open: 0 when the indexes agree with the records as far as the
  // open looks (above), 1 when an index does not (a reindex repairs it), 2
  // when the data file's own counts do not (a full rebuild).
  int DamageAtOpen();
  // What a whole check found: 0 nothing, 1 an index that a reindex repairs,
  // 2 the data file's own counts (a full rebuild; records whose delete mark
  // was lost are deleted again first, or the rebuild would bring them back).
  int DamageIn(const FileBlockCheck& check);
  // Runs the whole check an open left for the session, once, and repairs
  // what it finds (damage it could not repair stays due: each later call
  // is refused with it, and the close tries the repair once more). 0 when the indexes hold every record (`repaired` says
  // which repair made them so: 0 none, 1 a reindex, which keeps record
  // numbers, 2 a full rebuild, which may not); otherwise the code to give
  // the caller instead of its answer (the check stays due when it could not
  // run; damage it could not repair is 10010, marked for the next open).
  std::int32_t VerifyPendingNow(int& repaired, bool closing = false);
  friend struct EngineWriteGuard;
  friend struct LastTryLock;

  int keyNo_ = 0;
  std::int32_t ref_ = 0;
  std::string key_;  // encoded, as the core keeps it
  bool recordValid_ = false;
  std::int32_t progressBase_ = -1;
  std::int32_t progressTotal_ = 0;
  bool noExtraStep_ = false;
  std::vector<std::uint8_t> record_;
  std::vector<std::uint8_t> cipherBuffer_;
  std::vector<std::uint8_t> insertGiven_;  // InsertRecord's copy for a second try
  std::int32_t marker_ = 0;
  bool fileBlockLocked_ = false;
  bool held_ = false;  // HoldFileBlock's lock is on
  bool verifyPending_ = false;  // the open left the whole check to the session
  int pendingDamage_ = 0;       // what that check found and no repair mended yet
  std::int32_t pendingClaimed_ = 0;  // the records in use the header claimed then
  bool inVerify_ = false;       // VerifyPendingNow is running
  bool repairFailed_ = false;   // its repair of pendingDamage_ failed
  std::string cipherKey_;
  TbtIndexes* indexes_ = nullptr;
  std::unique_ptr<TbtIndexes> ownedIndexes_;
  TbtIndexLoader* loader_ = nullptr;
  std::int32_t removedByRebuild_ = 0;
  TbtRepairReport repair_;
  TbtRepairReport sessionRepair_;
};

}  // namespace kv
