// The core side of the engine objects: the one part of the unit that calls
// the ISAM core's routines, its lock layer and its maintenance runs.
#include <algorithm>
#include <chrono>
#include <cstring>

#include "dbengine/btf_engine.h"
#include "dbengine/btfile.h"
#include "dbengine/btreekeys.h"
#include "dbengine/fileblock.h"
#include "dbengine/isam.h"
#include "dbengine/netlock.h"
#include "dbengine/rebuild.h"
#include "foundation/appcore.h"
#include "foundation/simplestrfunc.h"

namespace kv {

namespace {

// Stays -1 until InitBtCore succeeds or a TBTreeEngineCore is built over a core that is already
// running; after that it is 1 when the core runs with locking and 0 when it runs without.
// EngineNetMode reports this value.
int gEngineNetMode = -1;
// Non-null only while a RebuildScope lives. RunCoreRebuild uses it to refuse a second rebuild, and
// the progress and key callbacks below route through it.
TBTreeEngine* gRebuildingEngine = nullptr;

// The body runs on the first call only, because of the static flag. It rewrites the five extension
// strings of CoreExtensions in lower case, in place, so every later name built from them uses that
// case.
void LowerCaseExtensions() {
  static bool done = false;
  if (done) return;
  done = true;
  FileExtensions& e = CoreExtensions();
  for (std::string* s : {&e.data, &e.index, &e.dialog, &e.backup, &e.dump})
    *s = simplestrfunc::LowerCaseCz(*s);
}

// ---- Links to the core's lock, maintenance and descriptor routines ----

struct CoreRebuildArgs {
  std::string name;
  std::int32_t recordLength = 0;
  int indexCount = 0;
  // Only the first indexCount entries are filled; the rest keep their default values.
  IndexDef defs[kMaxIndexes];
  std::string oldKey, newKey;
  bool oldEnciphered = false, newEnciphered = false;
  // The core calls this to build the key of a record for a given index number. RunCoreRebuild
  // always sets it to RebuildKey.
  void (*keyBuilder)(const std::uint8_t* record, int keyNo, std::string& key) = nullptr;
};

// These four wrappers pass straight through, with no retry and no status saving. Callers see the
// core's status directly.
void CoreLockFileBlock(FileBlock* fb) { BTLockFileBlock(fb); }
void CoreUnlockFileBlock(FileBlock* fb) { BTUnlockFileBlock(fb); }
void CoreLockRec(FileBlock* fb, std::int32_t ref) { BTLockRec(fb, ref); }
void CoreUnlockRec(FileBlock* fb, std::int32_t ref) { BTUnlockRec(fb, ref); }

// Reindexing hands over only the new key and its enciphered flag; oldKey and oldEnciphered are not
// used on this path. `removed` takes the core routine's count, and the return is 0 when IsamOK
// holds and IsamError otherwise.
std::int32_t CoreReindex(const CoreRebuildArgs& a, std::int32_t& removed) {
  bool dumpCreated = false;
  removed = ReIndexFileBlock(a.name, a.indexCount, a.defs, a.newKey, a.newEnciphered, nullptr,
                             [](void*) {}, dumpCreated, true, a.keyBuilder, false);
  return IsamOK ? 0 : IsamError;
}

// A full rebuild gets both the old and the new key settings, together with the record length,
// which reindexing does not use.
std::int32_t CoreRebuild(const CoreRebuildArgs& a, std::int32_t& removed) {
  bool dumpCreated = false;
  removed = RebuildFileBlock(a.name, a.recordLength, a.indexCount, a.newKey, a.newEnciphered, a.oldKey,
                             a.oldEnciphered, a.keyBuilder, a.defs, dumpCreated);
  return IsamOK ? 0 : IsamError;
}


// The status keeper saves the core's status around the engine's handler, so any core call the
// handler makes does not overwrite the status of the running rebuild.
void RebuildProgress(int index, std::int32_t read, std::int32_t processed) {
  if (!gRebuildingEngine) return;
  IsamStatusKeeper keep;
  gRebuildingEngine->DoProgress(index, read, processed);
  keep.Restore();
}

// The core asks for keys only during a rebuild. Without a registered engine there is no key layout
// to use, so the call throws instead of returning an empty key.
void RebuildKey(const std::uint8_t* record, int keyNo, std::string& key) {
  if (!gRebuildingEngine) throw EbtEngineError("Call RebuildKeyFunc without Engine specified");
  key = gRebuildingEngine->BuildCoreKey(record, keyNo);
}

}  // namespace

// One rebuild at a time: registers the engine and its progress callback with
// the core and puts the previous ones back when it ends.
class RebuildScope {
 public:
  // The progress routine in place is saved before RebuildProgress replaces it, so that the
  // destructor can put it back.
  explicit RebuildScope(TBTreeEngine* engine) : previous_(ReorgProgressProc) {
    gRebuildingEngine = engine;
    ReorgProgressProc = &RebuildProgress;
  }
  // The progress routine is restored, but the engine is reset to nullptr rather than to an earlier
  // value. This matches RunCoreRebuild, which never nests rebuilds.
  ~RebuildScope() {
    ReorgProgressProc = previous_;
    gRebuildingEngine = nullptr;
  }
  // Copying is deleted so that the restore in the destructor can happen only once.
  RebuildScope(const RebuildScope&) = delete;
  RebuildScope& operator=(const RebuildScope&) = delete;

 private:
  ReorgProgressFn previous_;
};

// A code is fatal when it falls in the inclusive range 9012 to 9032 or appears in the table below.
// The table is searched linearly, so any order of its entries works.
bool TBTreeEngineCore::IsFatalError(std::int32_t e) {
  static constexpr std::int32_t kSet[] = {
      9500,  9899,  9901,  9902,  9904,  9905,  9906,  9907,  9908,  10000, 10010, 10020, 10030,
      10040, 10050, 10055, 10060, 10070, 10075, 10090, 10100, 10110, 10120, 10121, 10122, 10125,
      10130, 10135, 10140, 10150, 10170, 10180, 10190, 10191, 10192, 10310, 10315, 10322, 10323,
      10337, 10340, 10341, 10342, 10345, 10356, 10411, 10412, 10415, 10420, 10425, 10430, 10435,
      10440, 10445, 10446, 10450, 10455, 10460, 10465, 10470, 10475, 10480};
  if (e >= 9012 && e <= 9032) return true;
  return std::find(std::begin(kSet), std::end(kSet), e) != std::end(kSet);
}

// held_ records whether Acquire succeeded. The status keeper leaves the caller's last core error
// as it was after the attempt.
TbtExclusiveUse::TbtExclusiveUse(const std::string& fileBlockName) : use_(new ExclusiveUse) {
  IsamStatusKeeper keep;
  held_ = use_->Acquire(fileBlockName);
  keep.Restore();
}

// Release is called whether or not Acquire succeeded. The helper object is freed here, and the
// caller's core status is restored afterwards.
TbtExclusiveUse::~TbtExclusiveUse() {
  IsamStatusKeeper keep;
  use_->Release();
  delete use_;
  keep.Restore();
}

// The descriptor name comes from DescriptorFileName; the other five names come from the core's
// name builder.
TbtFileNames FileNamesOf(const std::string& fileBlockName) {
  const FileBlockNames n = MakeFileBlockNames(fileBlockName);
  return {n.data, n.index, n.dialog, n.backup, n.dump, DescriptorFileName(fileBlockName)};
}

// The data file's own header is read to get the number of records it claims to hold and to tell
// whether the file is shorter than that header implies. If the file cannot be opened, the report
// keeps its default values.
TbtRepairReport ReadDataFileClaim(const std::string& fileBlockName) {
  IsamStatusKeeper keep;
  TbtRepairReport claim;
  const FileBlockNames names = MakeFileBlockNames(fileBlockName);
  // An interrupted restructure left the table in its backup.
  FileRec dat;
  // When the data file is missing, the backup is read instead.
  InitFileRecord(dat, FileExists(names.data) ? names.data : names.backup);
  if (OpenBlockFile(dat, false, true)) {
    std::uint8_t raw[kDataHeaderSize];
    const std::int64_t size = BlockFileSize(dat);
    // An unknown size (negative) is not counted as cut; a file smaller than one header is.
    claim.cut = size >= 0 && size < kDataHeaderSize;
    if (size >= kDataHeaderSize && ReadAt(dat, 0, sizeof raw, raw)) {
      const DataHeader h = DecodeDataHeader(raw);
      // The header is trusted only when its fields agree with each other: a long enough record,
      // counts that are not negative, and no more free records than the highest number.
      if (h.recordLength >= kMinRecordLength && h.highest >= 0 && h.freeCount >= 0 && h.freeCount <= h.highest) {
        // Records in use are the highest number minus the free ones. For example, highest 100 and
        // freeCount 10 give a claim of 90.
        claim.claimed = h.highest - h.freeCount;
        // The file must reach past record number `highest`. With highest 9 and recordLength 64, it
        // needs at least 640 bytes. The product is formed in 64 bits so that large files do not
        // overflow it.
        claim.cut = size < (static_cast<std::int64_t>(h.highest) + 1) * h.recordLength;
      }
    }
    CloseBlockFile(dat);
  }
  keep.Restore();
  return claim;
}

// The core's list of files set aside is taken, which leaves it empty, and each finding is
// translated into the engine's own reason enum, keeping the paths.
std::vector<TbtFileSetAside> TakeFilesSetAsideByRebuild() {
  std::vector<TbtFileSetAside> out;
  for (FileSetAside& f : TakeFilesSetAside()) {
    // A finding that matches no case keeps this default value.
    TbtFileSetAside::Why why = TbtFileSetAside::kNotThisTable;
    switch (f.finding) {
      case BackupFinding::kNotThisTable: why = TbtFileSetAside::kNotThisTable; break;
      case BackupFinding::kSameRecords: why = TbtFileSetAside::kSameRecords; break;
      case BackupFinding::kFewerOrOther: why = TbtFileSetAside::kFewerOrOther; break;
      case BackupFinding::kBackupTaken: why = TbtFileSetAside::kBackupTaken; break;
    }
    // The path strings are moved out of the core's entries and not copied.
    out.push_back({why, std::move(f.backup), std::move(f.from), std::move(f.to)});
  }
  return out;
}

// Each journal the core set aside is reported as damaged or as refused. Its original path fills
// both the backup and the from fields.
void AppendJournalsSetAside(std::vector<TbtFileSetAside>& out) {
  for (IsamJournalAside& j : IsamTakeJournalsAside())
    out.push_back({j.damaged ? TbtFileSetAside::kJournalDamaged : TbtFileSetAside::kJournalRefused, j.from, j.from,
                   std::move(j.to)});
}

// An empty from path means the core has no unreadable journal to report, and the report is left
// unchanged.
void NoteUnreadableJournal(TbtRepairReport& report) {
  const IsamJournalAside j = IsamTakeUnreadableJournal();
  if (j.from.empty()) return;
  report.unreadable = j.from;
  report.unreadableError = j.osError;
}

// A function-local static: it is built once on first use and returned by reference.
const std::string& DescriptorExtension() {
  static const std::string ext = "def";
  return ext;
}

// The descriptor file sits beside the data file. Only the data part of the fileblock name is used,
// with its extension replaced.
std::string DescriptorFileName(const std::string& fileBlockName) {
  std::string dataPart, indexPart;
  SplitFileBlockName(fileBlockName, dataPart, indexPart);
  return ForceFileExtension(dataPart, DescriptorExtension());
}

int EngineNetMode() { return gEngineNetMode; }

// Extensions are lowercased even when the core is already running. In that case the call returns
// true without touching gEngineNetMode.
bool InitBtCore(bool withLocking) {
  LowerCaseExtensions();
  if (BTIsamInitialized()) return true;
  InstallBtreePageCache();
  BTInitIsam(withLocking ? 2 : 0, 1024);
  if (!IsamOK) return false;
  // The mode is recorded only after the core reports that it started without error.
  gEngineNetMode = withLocking ? 1 : 0;
  return true;
}

// ---- TBTreeEngineCore ---------------------------------------------------------------

TBTreeEngineCore::TBTreeEngineCore(int netMode) {
  // If the core is not running, it is started with locking and the result is not checked.
  // Otherwise the core's current mode is read, under a status keeper.
  LowerCaseExtensions();
  if (!BTIsamInitialized()) {
    InitBtCore(true);
  } else {
    IsamStatusKeeper keep;
    gEngineNetMode = BTGetNetMode() != 0 ? 1 : 0;
    keep.Restore();
  }
  // A negative netMode means following the core's mode. netFlag_ is 1 only when the caller asks
  // for mode 1 and the core also runs in mode 1.
  if (netMode < 0) netMode = gEngineNetMode;
  netFlag_ = (netMode == 1 && gEngineNetMode == 1) ? 1 : 0;
}

// The destructor closes under a status keeper so that the close cannot change the status a caller
// is about to read.
TBTreeEngineCore::~TBTreeEngineCore() {
  if (fileBlock_) {
    IsamStatusKeeper keep;
    BTCloseFileBlock(fileBlock_);
    fileBlock_ = nullptr;
    keep.Restore();
  }
}

void TBTreeEngineCore::SetError(std::int32_t code) { IsamSetError(code); }

void TBTreeEngineCore::Reset() { retryStart_ = 0; }

// The return value reports how the close went, while fileBlock_ is cleared in every case.
bool TBTreeEngineCore::Close() {
  if (!fileBlock_) return true;
  BTCloseFileBlock(fileBlock_);
  // The core frees the fileblock even when its last writes failed.
  fileBlock_ = nullptr;
  return IsamOK;
}

// Only failures of error class 2 are retried. The first such failure starts the clock, and later
// failures wait one idle step each until more than kEngineRetryMs has passed. Any other result
// resets the clock and returns false.
bool TBTreeEngineCore::RetryOnLock() {
  if (IsamOK || IsamErrorClass() != 2) {
    retryStart_ = 0;
    return false;
  }
  const std::int64_t now = SteadyMs();
  if (retryStart_ == 0) retryStart_ = now;
  // The test uses >= kEngineRetryMs + 1, so retrying ends only once strictly more than
  // kEngineRetryMs milliseconds have passed.
  if (now - retryStart_ >= kEngineRetryMs + 1) {
    retryStart_ = 0;
    return false;
  }
  // The idle step may itself call into the core, so the failing call's status is kept for the
  // caller's loop test.
  IsamStatusKeeper keep;
  IdleWait();
  keep.Restore();
  return true;
}

void TBTreeEngineCore::IdleWait() { IdleStep(); }

// A monotonic clock is used, so the retry window is not affected by changes to the wall clock.
std::int64_t TBTreeEngineCore::SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

namespace {
// Repeats a core call while it fails on a lock, then ends the retry series.
template <class Fn>
void Retried(TBTreeEngineCore& e, Fn&& fn) {
  // The call always runs at least once. On a successful call Reset clears the retry clock; when
  // RetryOnLock gives up, it has already cleared the clock itself.
  do {
    fn();
  } while (!IsamOK && e.RetryOnLock());
  if (IsamOK) e.Reset();
}
}  // namespace

// Any fileblock already open is closed first. A network open needs both the caller's request and
// netFlag_.
bool TBTreeEngineCore::Open(const std::string& name, bool readOnly, int /*tag*/, bool net) {
  if (fileBlock_) Close();
  const bool network = net && netFlag_ != 0;
  FileBlock* fb = nullptr;
  Retried(*this, [&] { BTOpenFileBlock(fb, name, readOnly, network, false, readOnly && !network); });
  if (!IsamOK) return false;
  // The member state changes only after a successful open, so a failed open leaves the engine with
  // no fileblock.
  fileBlock_ = fb;
  // The stored name is cut to kMaxEngineFileName characters.
  fileName_ = name.substr(0, kMaxEngineFileName);
  readOnly_ = readOnly ? 1 : 0;
  netOpen_ = network;
  return true;
}

void TBTreeEngineCore::PutRec(std::int32_t ref, std::uint8_t* buffer, bool recordLocked) {
  Retried(*this, [&] { BTPutRec(fileBlock_, ref, buffer, recordLocked); });
}
void TBTreeEngineCore::GetRec(std::int32_t ref, std::uint8_t* buffer, bool locked) {
  Retried(*this, [&] { BTGetRec(fileBlock_, ref, buffer, locked); });
}
// Unlike GetRec, this read is not retried.
void TBTreeEngineCore::GetRecReadOnly(std::int32_t ref, std::uint8_t* buffer) {
  BTGetRecReadOnly(fileBlock_, ref, buffer);
}
void TBTreeEngineCore::AddRec(std::int32_t& ref, std::uint8_t* buffer) {
  Retried(*this, [&] { BTAddRec(fileBlock_, ref, buffer); });
}

// The lock and unlock calls are not retried either; their failures are left in the core's status.
void TBTreeEngineCore::LockFileBlock() { CoreLockFileBlock(fileBlock_); }
void TBTreeEngineCore::UnlockFileBlock() { CoreUnlockFileBlock(fileBlock_); }
void TBTreeEngineCore::LockRec(std::int32_t ref) { CoreLockRec(fileBlock_, ref); }
void TBTreeEngineCore::UnlockRec(std::int32_t ref) { CoreUnlockRec(fileBlock_, ref); }
void TBTreeEngineCore::ReadRawRec(std::int32_t ref, std::int32_t& mark) {
  Retried(*this, [&] { BTReadRawRec(fileBlock_, ref, mark); });
}
void TBTreeEngineCore::DeleteRec(std::int32_t ref) {
  Retried(*this, [&] { BTDeleteRec(fileBlock_, ref); });
}
std::int32_t TBTreeEngineCore::UsedRecCount() {
  std::int32_t n = 0;
  Retried(*this, [&] { n = BTUsedRecCount(fileBlock_); });
  return n;
}
std::int32_t TBTreeEngineCore::FileLenInRecs() {
  std::int32_t n = 0;
  Retried(*this, [&] { n = BTFileLenInRecs(fileBlock_); });
  return n;
}
// The count and the length are read once, without retrying.
std::int32_t TBTreeEngineCore::KeyCount() { return BTKeyCount(fileBlock_); }
std::int32_t TBTreeEngineCore::RecordLength() { return BTRecordLength(fileBlock_); }
void TBTreeEngineCore::NextRecNr(std::int32_t& ref) {
  Retried(*this, [&] { BTNextRecNr(fileBlock_, ref); });
}
void TBTreeEngineCore::PrevRecNr(std::int32_t& ref) {
  Retried(*this, [&] { BTPrevRecNr(fileBlock_, ref); });
}
void TBTreeEngineCore::ClearKey(int keyNo) {
  Retried(*this, [&] { BTClearKey(fileBlock_, keyNo); });
}
void TBTreeEngineCore::NextKey(int keyNo, std::int32_t& ref, std::string& key) {
  Retried(*this, [&] { BTNextKey(fileBlock_, keyNo, ref, key); });
}
void TBTreeEngineCore::NextKeyRec(int keyNo, std::int32_t& ref, std::string& key, std::uint8_t* buffer,
                                  bool& recordRead) {
  Retried(*this, [&] { BTNextKeyRec(fileBlock_, keyNo, ref, key, buffer, recordRead); });
}
void TBTreeEngineCore::PrevKey(int keyNo, std::int32_t& ref, std::string& key) {
  Retried(*this, [&] { BTPrevKey(fileBlock_, keyNo, ref, key); });
}
void TBTreeEngineCore::FindKey(int keyNo, std::int32_t& ref, const std::string& key) {
  Retried(*this, [&] { BTFindKey(fileBlock_, keyNo, ref, key); });
}
void TBTreeEngineCore::SearchKey(int keyNo, std::int32_t& ref, std::string& key) {
  Retried(*this, [&] { BTSearchKey(fileBlock_, keyNo, ref, key); });
}
void TBTreeEngineCore::FindKeyAndRef(int keyNo, std::int32_t& ref, std::string& key, std::int32_t mode) {
  Retried(*this, [&] { BTFindKeyAndRef(fileBlock_, keyNo, ref, key, mode); });
}
void TBTreeEngineCore::NextDiffKey(int keyNo, std::int32_t& ref, std::string& key) {
  Retried(*this, [&] { BTNextDiffKey(fileBlock_, keyNo, ref, key); });
}
void TBTreeEngineCore::PrevDiffKey(int keyNo, std::int32_t& ref, std::string& key) {
  Retried(*this, [&] { BTPrevDiffKey(fileBlock_, keyNo, ref, key); });
}
void TBTreeEngineCore::AddKey(int keyNo, std::int32_t ref, const std::string& key) {
  Retried(*this, [&] { BTAddKey(fileBlock_, keyNo, ref, key); });
}
void TBTreeEngineCore::DeleteKey(int keyNo, std::int32_t ref, const std::string& key) {
  Retried(*this, [&] { BTDeleteKey(fileBlock_, keyNo, ref, key); });
}
void TBTreeEngineCore::Flush() {
  Retried(*this, [&] { BTFlushFileBlock(fileBlock_); });
}

void TBTreeEngineCore::SetDeferredWrites(bool on) { BTSetDeferredWrites(fileBlock_, on); }

// A key count outside the range 0 to kMaxIndexes sets an error, and nothing is created.
void TBTreeEngineCore::CreateFileBlock(const std::string& name, std::int32_t recordLength,
                                       const TbtKeyBlock& block, int keyCount) {
  if (keyCount < 0 || keyCount > kMaxIndexes) {
    SetError(kBtCoreInvalidIndexCount);
    return;
  }
  IndexDef defs[kMaxIndexes];
  for (int i = 0; i < keyCount; ++i) {
    // Each index reads a pair of entries from the block starting at 270. Index i uses 270+2i and
    // 271+2i, so index 2 reads entries 274 and 275.
    defs[i].keyLength = block[static_cast<std::size_t>(270 + 2 * i)];
    defs[i].duplicates = block[static_cast<std::size_t>(271 + 2 * i)];
  }
  BTCreateFileBlock(name, recordLength, keyCount, defs);
}

bool TBTreeEngineCore::NullKeysIndexed() { return AddNullKeys; }

// Returns 0 when no fileblock is open. The steps compare this value before and after a read to
// tell whether another change came in between.
std::uint32_t TBTreeEngineCore::NewsTaken() const { return fileBlock_ ? fileBlock_->newsTaken : 0; }

// With no fileblock open, the call does nothing.
void TBTreeEngineCore::MarkFileBlockDamaged() {
  if (fileBlock_) BTMarkFileBlockDamaged(fileBlock_);
}

std::string TBTreeEngineCore::GetFileBlockName() { return BTGetFileBlockName(fileBlock_); }

bool TBTreeEngineCore::LastCallOK() const { return IsamOK; }
std::int32_t TBTreeEngineCore::LastError() const { return IsamError; }
int TBTreeEngineCore::ErrorClass() const { return IsamErrorClass(); }

// Only index numbers from 1 to desc.size()-1 are accepted. Entry 0 of desc is never touched here.
void TBTreeEngineCore::InvalidateKeyPath(int keyNo) {
  if (fileBlock_ && keyNo >= 1 && keyNo < static_cast<int>(fileBlock_->desc.size()))
    fileBlock_->desc[static_cast<std::size_t>(keyNo)].pathValid = false;
}

// Returns false, without changing the path, when nothing is open, the number is out of range, or
// the descriptor refuses sequential steps.
bool TBTreeEngineCore::DeferKeyPath(int keyNo) {
  if (!fileBlock_ || keyNo < 1 || keyNo >= static_cast<int>(fileBlock_->desc.size())) return false;
  KeyDescriptor& d = fileBlock_->desc[static_cast<std::size_t>(keyNo)];
  // Without sequential steps an unset path is refused rather than searched.
  if (!d.sequentialAllowed) return false;
  d.pathValid = false;
  // An empty path would mean "from the first or last key".
  if (d.pathDepth == 0) d.pathDepth = 1;
  return true;
}

// Returns -1 when a rebuild is already registered. Otherwise the scope registers this engine until
// the call returns, including when the call throws.
std::int32_t TBTreeEngineCore::RunCoreRebuild(TBTreeEngine* engine, bool indexOnly, const TbtKeyBlock& block,
                                              std::int32_t recordLength, int indexCount,
                                              const std::string& oldKey, const std::string& newKey,
                                              bool oldEnciphered, bool newEnciphered, std::int32_t& removed) {
  if (gRebuildingEngine) return -1;
  RebuildScope scope(engine);
  CoreRebuildArgs args;
  args.name = fileName_;
  args.recordLength = recordLength;
  // An index count outside 0 to kMaxIndexes is clamped into that range. A negative count, for
  // instance, builds no index definitions.
  args.indexCount = std::clamp(indexCount, 0, kMaxIndexes);
  for (int i = 0; i < args.indexCount; ++i) {
    args.defs[i].keyLength = block[static_cast<std::size_t>(270 + 2 * i)];
    args.defs[i].duplicates = block[static_cast<std::size_t>(271 + 2 * i)];
  }
  args.oldKey = oldKey;
  args.newKey = newKey;
  args.oldEnciphered = oldEnciphered;
  args.newEnciphered = newEnciphered;
  // The core builds every key through RebuildKey, which forwards to the registered engine's
  // BuildCoreKey.
  args.keyBuilder = &RebuildKey;
  // removed is zeroed first, so the caller still reads a defined value if a core routine throws.
  removed = 0;
  // What an earlier run set aside belongs to that run's caller.
  TakeFilesSetAside();
  // The core's routines report through IsamOK; a key builder that raises
  // must not leave the rebuild registered.
  return indexOnly ? CoreReindex(args, removed) : CoreRebuild(args, removed);
}

}  // namespace kv
