#include "dbengine/btf_engine.h"

#include <algorithm>
#include <cstring>

#include "dbengine/btfile.h"
#include "dbengine/btdescriptor.h"
#include "dbengine/btindex.h"
#include "dbengine/btree.h"
#include "dbengine/fileblock.h"
#include "dbengine/isam.h"
#include "dbengine/reccipher.h"

namespace kv {

namespace {

std::int32_t GetMark(const std::uint8_t* record) {
  std::int32_t m;
  std::memcpy(&m, record, 4);
  return m;
}

}  // namespace


// Holds the write locks of one change; releases them on every path.
struct EngineWriteGuard {
  TBTreeEngine& engine;
  std::int32_t ref;
  bool ok;
  EngineWriteGuard(TBTreeEngine& e, std::int32_t r) : engine(e), ref(r), ok(e.BeginWrite(r)) {}
  ~EngineWriteGuard() {
    if (ok) engine.EndWrite(ref);
  }
  // Releases the locks now; a change that succeeded but could not be
  // published reports the unlock's failure instead of success.
  std::int32_t Finish(std::int32_t rc) {
    if (!ok) return rc;
    ok = false;
    const bool wasOk = rc == 0;
    engine.EndWrite(ref);
    if (wasOk && !IsamOK) return IsamError;
    return rc;
  }
  EngineWriteGuard(const EngineWriteGuard&) = delete;
  EngineWriteGuard& operator=(const EngineWriteGuard&) = delete;
};

TbtLoadedIndexes::TbtLoadedIndexes() = default;
TbtLoadedIndexes::~TbtLoadedIndexes() = default;

int LoadDescriptorFile(const std::string& fileName, std::unique_ptr<TbtIndexes>& out) {
  return LoadIndexDescriptor(fileName, out);
}

// ---- TBTreeEngine ------------------------------------------------------------------------

TBTreeEngine::TBTreeEngine(int netMode) : TBTreeEngineCore(netMode) {
  cipherKey_ = std::string(RecordBaseKey());
}

TBTreeEngine::~TBTreeEngine() {
  IsamStatusKeeper keep;
  TBTreeEngine::Close();
  keep.Restore();
}

void TBTreeEngine::SetPassword(const std::string& password) {
  TBTreeEngineCore::SetPassword(password);
  cipherKey_ = DeriveRecordKey(password_);
}

void TBTreeEngine::FreeDescriptor() {
  indexes_ = nullptr;
  ownedIndexes_.reset();
}

void TBTreeEngine::DetachDescriptor() {
  if (!ownedIndexes_) indexes_ = nullptr;
}

bool TBTreeEngine::LoadIndexesFor(const std::string& fileName, std::int32_t& code) {
  TbtLoadedIndexes loaded;
  int rc = 0;
  if (loader_) {
    rc = loader_->LoadIndexes(*this, fileName, loaded);
  } else {
    rc = LoadDescriptorFile(DescriptorFileName(fileName), loaded.owned);
    loaded.indexes = loaded.owned.get();
  }
  if (rc == 0 && loaded.indexes == nullptr) rc = 2;
  if (rc != 0) {
    code = -rc;
    return false;
  }
  FreeDescriptor();
  ownedIndexes_ = std::move(loaded.owned);
  indexes_ = loaded.indexes;
  return true;
}

int TBTreeEngine::LoadDescriptor(const std::string& fileName) {
  std::int32_t code = 0;
  return LoadIndexesFor(fileName, code) ? 0 : -code;
}

void TBTreeEngine::Reset() { TBTreeEngineCore::Reset(); }

bool TBTreeEngine::Close() {
  // A read-only session that read nothing through an index has nothing to
  // repair and nobody to tell.
  if (readOnly_) verifyPending_ = false;
  if (verifyPending_) {
    // A session that neither wrote nor met an absent key still has its
    // table checked before it ends: damage it hid is repaired now, or
    // marked for the next open.
    IsamStatusKeeper keep;
    int repaired = 0;
    try {
      VerifyPendingNow(repaired, true);
    } catch (const std::exception&) {
      // The repair's own failure leaves the damage marked; the close goes on.
    }
    verifyPending_ = false;
    keep.Restore();
  }
  ReleaseFileBlock();
  record_.clear();
  cipherBuffer_.clear();
  marker_ = 0;
  ClearPosition();
  FreeDescriptor();
  return TBTreeEngineCore::Close();
}

bool TBTreeEngine::Open(const std::string& name, bool readOnly, int tag, bool net) {
  return TBTreeEngineCore::Open(name, readOnly, tag, net);
}

void TBTreeEngine::ClearPosition() {
  keyNo_ = 0;
  ref_ = 0;
  key_.clear();
  recordValid_ = false;
  marker_ = 0;
}

void TBTreeEngine::SetCurrentRecord(const std::uint8_t* buffer, std::int32_t marker) {
  const std::size_t len = static_cast<std::size_t>(DataRecordLength());
  if (record_.size() < len) record_.resize(len + 4);
  std::memcpy(record_.data(), buffer, len);
  marker_ = marker;
}

std::int32_t TBTreeEngine::DataRecordLength() const { return indexes_ ? indexes_->RecordLength() : 0; }

std::string TBTreeEngine::BuildCoreKey(const std::uint8_t* record, int keyNo) const {
  return indexes_ ? indexes_->BuildKeyTextByKeyNr(keyNo, record) : std::string{};
}

bool TBTreeEngine::CoreKeyMatches(const std::uint8_t* record, int keyNo, std::string_view key) const {
  return indexes_ ? indexes_->KeyMatchesByKeyNr(keyNo, record, key) : key.empty();
}

bool TBTreeEngine::KeyIsUnique(int keyNo) const { return keyNo > 0 && indexes_ && indexes_->KeyIsUnique(keyNo); }

int TBTreeEngine::KeyLength(int keyNo) const { return indexes_ ? indexes_->KeyLengthByKeyNr(keyNo) : 0; }

void TBTreeEngine::InitProgress(std::int32_t step) {
  progressBase_ = step;
  if (step == -1) return;
  const std::int32_t n = indexes_ ? indexes_->Count() : 0;
  progressTotal_ = n * step + (noExtraStep_ ? 0 : step);
}

// ---- Cipher around the core ----

void TBTreeEngine::AddRec(std::int32_t& ref, std::uint8_t* buffer) {
  if (!IsEncrypted()) return TBTreeEngineCore::AddRec(ref, buffer);
  const std::int32_t len = DataRecordLength();
  if (len <= 0) return SetError(kBtEngBufferTooShort);
  cipherBuffer_.resize(static_cast<std::size_t>(len));
  ScrambleRecord(buffer, cipherBuffer_.data(), static_cast<std::size_t>(len), true, cipherKey_);
  TBTreeEngineCore::AddRec(ref, cipherBuffer_.data());
}

void TBTreeEngine::PutRec(std::int32_t ref, std::uint8_t* buffer, bool recordLocked) {
  if (!IsEncrypted()) return TBTreeEngineCore::PutRec(ref, buffer, recordLocked);
  const std::int32_t len = DataRecordLength();
  if (len <= 0) return SetError(kBtEngBufferTooShort);
  cipherBuffer_.resize(static_cast<std::size_t>(len));
  ScrambleRecord(buffer, cipherBuffer_.data(), static_cast<std::size_t>(len), true, cipherKey_);
  TBTreeEngineCore::PutRec(ref, cipherBuffer_.data(), recordLocked);
}

void TBTreeEngine::GetRec(std::int32_t ref, std::uint8_t* buffer, bool locked) {
  if (!IsEncrypted()) return TBTreeEngineCore::GetRec(ref, buffer, locked);
  const std::int32_t len = DataRecordLength();
  if (len <= 0) return SetError(kBtEngBufferTooShort);
  cipherBuffer_.resize(static_cast<std::size_t>(len));
  TBTreeEngineCore::GetRec(ref, cipherBuffer_.data(), locked);
  if (IsamOK) ScrambleRecord(cipherBuffer_.data(), buffer, static_cast<std::size_t>(len), false, cipherKey_);
}

void TBTreeEngine::GetRecReadOnly(std::int32_t ref, std::uint8_t* buffer) {
  if (!IsEncrypted()) return TBTreeEngineCore::GetRecReadOnly(ref, buffer);
  const std::int32_t len = DataRecordLength();
  if (len <= 0) return SetError(kBtEngBufferTooShort);
  cipherBuffer_.resize(static_cast<std::size_t>(len));
  TBTreeEngineCore::GetRecReadOnly(ref, cipherBuffer_.data());
  if (IsamOK || IsamError == kBtCoreRecordLocked)
    ScrambleRecord(cipherBuffer_.data(), buffer, static_cast<std::size_t>(len), false, cipherKey_);
}

// ---- Opening ----

bool TBTreeEngine::Open(const std::string& name, bool readOnly, const std::string& password, bool net) {
  TBTreeEngine::Close();
  IsamResetStatus();
  repair_ = {};
  sessionRepair_ = {};
  fileName_ = name.substr(0, kMaxEngineFileName);
  std::int32_t code = 0;
  if (!LoadIndexesFor(fileName_, code)) {
    SetError(code);
    return false;
  }
  auto fail = [&](std::int32_t err) {
    IsamStatusKeeper keep;
    if (fileBlock_) TBTreeEngineCore::Close();
    FreeDescriptor();
    keep.Restore();
    if (err) SetError(err);
    return false;
  };
  // The descriptor decides the cipher, whatever the engine held before.
  if (indexes_->Password() != Password()) SetPassword(indexes_->Password());
  SetEncrypted(indexes_->CryptMode() == 2);
  const std::string given = password == "*" ? std::string{} : password;
  if (Password() != given) return fail(kBtEngPasswordMismatch);

  readOnly_ = readOnly ? 1 : 0;
  if (std::int32_t rc = OpenFileBlockRepairing(net)) return fail(rc);
  if (KeyCount() != indexes_->Count()) return fail(kBtEngKeyCountMismatch);
  if (RecordLength() != indexes_->RecordLength()) return fail(kBtEngRecordLengthMismatch);

  indexes_->UpdateChildren();
  record_.assign(static_cast<std::size_t>(indexes_->RecordLength()) + 4, 0);
  marker_ = 0;
  ClearPosition();
  IsamResetStatus();
  return true;
}

namespace {

// Whether a data file's header is whole and agrees with the file's size (a
// copy of a table's file, not a damaged header): then its record length and
// index count are the file's own layout.
bool DataHeaderOfItsOwn(const std::string& data, DataHeader& h) {
  IsamStatusKeeper keep;
  FileRec dat;
  InitFileRecord(dat, data);
  bool own = false;
  if (OpenBlockFile(dat, false, true)) {
    std::uint8_t raw[kDataHeaderSize];
    const std::int64_t size = BlockFileSize(dat);
    if (size >= kDataHeaderSize && ReadAt(dat, 0, sizeof raw, raw)) {
      h = DecodeDataHeader(raw);
      const std::int64_t slots = static_cast<std::int64_t>(h.highest) + 1;
      own = h.recordLength >= kMinRecordLength && h.highest >= 0 && h.freeCount >= 0 &&
            h.freeCount <= h.highest && h.indexCount >= 0 && h.indexCount <= kMaxIndexes &&
            size >= slots * h.recordLength && size < (slots + 1) * h.recordLength;
    }
    CloseBlockFile(dat);
  }
  keep.Restore();
  return own;
}

}  // namespace

std::int32_t TBTreeEngine::SetAsideFilesOfAnotherLayout(const std::string& name,
                                                        std::vector<TbtFileSetAside>& out) {
  const TbtFileNames names = FileNamesOf(name);
  const auto ofAnotherLayout = [&] {
    DataHeader h;
    return DataHeaderOfItsOwn(names.data, h) &&
           (h.recordLength != indexes_->RecordLength() || (h.indexCount & 0xFF) != indexes_->Count());
  };
  if (!ofAnotherLayout()) return 0;
  TbtExclusiveUse exclusive(name);
  // Looked at again under the lock: another window starting at the same time
  // may have set the file aside and made the table anew since.
  if (!ofAnotherLayout()) return 0;
  if (!exclusive.Held()) return kBtCoreLockPreventsOpen;
  // The index beside it is of that layout too, or of no use without the
  // records it indexed: it goes with it, so that the table starts anew.
  for (const std::string* file : {&names.data, &names.index}) {
    if (!FileExists(*file)) continue;
    const std::string aside = RenameToFreeName(*file, ".unused");
    if (aside.empty()) return IsamError ? IsamError : kBtCoreUnexpectedOsError;
    out.push_back({file == &names.data ? TbtFileSetAside::kDataOfAnotherLayout : TbtFileSetAside::kIndexOfAnotherLayout,
                   *file, *file, aside});
    if (!FileFlushFolderOf(aside)) return kBtCoreUnexpectedOsError;
  }
  return 0;
}

std::int32_t TBTreeEngine::OpenFileBlockRepairing(bool net) {
  const bool readOnly = readOnly_ != 0;
  const std::string name = fileName_;
  bool repaired = false;
  bool created = false;
  verifyPending_ = false;
  pendingDamage_ = 0;
  repairFailed_ = false;
  // Files of another table's layout under this table's names (a restore by
  // hand) are never read with this table's layout: set aside and told, and
  // the table starts empty. Looked at once, when the open finds the data
  // file's layout other than the descriptor's or fails.
  std::vector<TbtFileSetAside> otherLayout;
  bool layoutLooked = false;
  // 0 and `moved` when files were set aside; else the error that kept them.
  auto lookAtLayout = [&](bool& moved) -> std::int32_t {
    layoutLooked = true;
    const std::int32_t rc = SetAsideFilesOfAnotherLayout(name, otherLayout);
    moved = !otherLayout.empty();
    if (rc != 0) {
      repair_ = {};
      repair_.setAside = otherLayout;
    } else if (moved) {
      repair_ = TbtRepairReport{true, false, 0, 0, {}};
    }
    return rc;
  };
  // A repair is told to the caller with what the header claimed before it.
  auto rebuild = [&]() -> std::int32_t {
    repaired = true;
    repair_ = ReadDataFileClaim(name);
    IsamTakeSetAsideJournals();  // those of earlier repairs are told already
    IsamTakeUnreadableJournal();
    const std::int32_t rc = ReopenAndRebuild(false);
    repair_.setAside = TakeFilesSetAsideByRebuild();
    NoteUnreadableJournal(repair_);
    if (rc != 0) AppendJournalsSetAside(repair_.setAside);
    return rc;
  };
  for (;;) {
    if (TBTreeEngineCore::Open(name, readOnly, 0, net)) {
      if (!readOnly && !layoutLooked &&
          (KeyCount() != indexes_->Count() || RecordLength() != indexes_->RecordLength())) {
        TBTreeEngineCore::Close();
        bool moved = false;
        if (std::int32_t rc = lookAtLayout(moved)) return rc;
        // Not moved: a header of its own that is damaged; the open refuses it.
        continue;
      }
      if (repaired || !otherLayout.empty()) {
        IsamStatusKeeper keep;
        repair_.repaired = true;
        repair_.kept = UsedRecCount();
        repair_.setAside.insert(repair_.setAside.begin(), otherLayout.begin(), otherLayout.end());
        AppendJournalsSetAside(repair_.setAside);
        keep.Restore();
        return 0;
      }
      if (readOnly) {
        // Nothing can be repaired here, and the open looks at nothing: the
        // first read through an index checks the table whole, so that damage
        // comes out as damage (10010), never as a record not there or a
        // walk that ends early (an export missing records).
        verifyPending_ = VerifyInSession && fileBlock_->indexCount > 0;
        return 0;
      }
      const int damage = DamageAtOpen();
      if (damage == 0) return 0;
      verifyPending_ = false;
      // Indexes that disagree with the records hide records from every
      // search: a reindex (a full rebuild when the data file's own counts
      // are off) repairs them before anyone uses the table.
      repaired = true;
      TBTreeEngineCore::Close();
      repair_ = ReadDataFileClaim(name);
      IsamTakeSetAsideJournals();
      IsamTakeUnreadableJournal();
      const std::int32_t rc = ReopenAndRebuild(damage == 1);
      repair_.setAside = TakeFilesSetAsideByRebuild();
      NoteUnreadableJournal(repair_);
      if (rc > 0) return rc;
      if (rc < 0) {
        // Another station has it open: marked, so the next open without
        // others repairs it.
        if (!TBTreeEngineCore::Open(name, readOnly, 0, net)) return LastError();
        MarkFileBlockDamaged();
        repair_ = {};
        return 0;
      }
      continue;
    }
    const std::int32_t err = LastError();
    if (readOnly || repaired) return err;
    if (!layoutLooked && err != kBtFileNotFoundGeneral) {
      bool moved = false;
      if (std::int32_t rc = lookAtLayout(moved)) return rc;
      if (moved) continue;
    }
    // Headers that do not decode (an index count above the limit, index
    // headers) are damage too.
    if (err == kBtCoreIndexCorrupt || err == kBtCoreIndexHeaderCorrupt || err == kBtCoreMaxKeyLenMismatch ||
        err == kBtCorePageSizeTooLarge || err == kBtCoreTooManyIndexes) {
      // Damaged or left in use by a crash: one full rebuild, then one more try.
      if (std::int32_t rc = rebuild()) return rc;
      continue;
    }
    // A data file cut inside its header (a copy that stopped at once) holds
    // no record to keep; made anew it lets the table open again.
    if (err == kBtCoreReadError && ReadDataFileClaim(name).cut) {
      if (std::int32_t rc = rebuild()) return rc;
      continue;
    }
    if (err != kBtFileNotFoundGeneral || created) return err;
    const TbtFileNames names = FileNamesOf(name);
    if (FileExists(names.data)) return err;
    if (FileExists(names.backup)) {
      // A restructure was cut short: its backup holds the records.
      if (std::int32_t rc = rebuild()) return rc;
      continue;
    }
    // Without the data file, an index or a renamed data file means the
    // records are somewhere: creating an empty table would hide them.
    if (FileExists(names.index) || FileExists(names.data + ".tmp")) return kBtCoreDataFileNotFound;
    created = true;
    // Looked at again under the exclusivity lock: another station may have
    // created the table since.
    TbtExclusiveUse exclusive(name);
    if (!exclusive.Held()) return kBtCoreLockPreventsOpen;
    if (FileExists(names.data)) continue;
    if (std::int32_t rc = CreateDataFile(name, *indexes_)) return rc;
  }
}

std::int32_t TBTreeEngine::CreateDataFile(const std::string& name, const TbtIndexes& indexes) {
  TbtKeyDescriptor block{};
  try {
    indexes.BuildKeyDescriptor(block);
  } catch (const std::out_of_range& e) {
    throw EbtEngineError(std::string("TBTreeEngine.CreateDataFile: ") + e.what());
  }
  CreateFileBlock(name, indexes.RecordLength(), block, indexes.Count());
  return IsamOK ? 0 : IsamError;
}

// ---- Errors ----

void TBTreeEngine::RaiseLastError() {
  const std::int32_t e = IsamError;
  throw EbtEngineError(StatusText(e), e);
}

void TBTreeEngine::CheckFatalError() {
  if (IsamOK) return;
  // Damage met by any call stays marked until a repair.
  if (IsamError == kBtCoreIndexCorrupt || IsamError == kBtCoreFreeListCorrupt) MarkFileBlockDamaged();
  if (IsamError != 0 && ErrorClass() == 4 && IsFatalError(IsamError)) RaiseLastError();
}

void TBTreeEngine::DoEvent(int) {}
void TBTreeEngine::DoProgress(int, std::int32_t, std::int32_t) {}

// ---- Writing ----

bool TBTreeEngine::LockFileBlockSince(std::int64_t start) {
  for (;;) {
    LockFileBlock();
    if (IsamOK) return true;
    if (ErrorClass() != 2 || SteadyMs() - start >= kEngineRetryMs + 1) return false;
    IsamStatusKeeper keep;
    IdleWait();
    keep.Restore();
  }
}

bool TBTreeEngine::HoldFileBlock() {
  if (held_) return true;
  if (!IsOpen()) return false;
  if (!LockFileBlockSince(SteadyMs())) return false;
  held_ = true;
  return true;
}

bool TBTreeEngine::ReleaseFileBlock() {
  if (!held_) return true;
  held_ = false;
  if (!IsOpen()) return true;
  UnlockFileBlock();
  return IsamOK;
}

bool TBTreeEngine::BeginWrite(std::int32_t ref) {
  const std::int64_t start = SteadyMs();
  auto expired = [&] { return SteadyMs() - start >= kEngineRetryMs + 1; };
  // Under a held lock the write neither takes nor releases the fileblock lock.
  if (!held_) {
    if (!LockFileBlockSince(start)) return false;
    fileBlockLocked_ = true;
  }
  if (ref > 0) {
    for (;;) {
      LockRec(ref);
      if (IsamOK) break;
      if (ErrorClass() != 2 || expired()) {
        // A held lock stays: the holder releases it.
        if (fileBlockLocked_) {
          IsamStatusKeeper keep;
          UnlockFileBlock();
          fileBlockLocked_ = false;
          keep.Restore();
        }
        return false;
      }
      IsamStatusKeeper keep;
      IdleWait();
      keep.Restore();
    }
  }
  IsamResetStatus();
  return true;
}

bool TBTreeEngine::LockForRead(bool& locked) {
  locked = false;
  // A held lock already keeps every change out; so does having no stations.
  if (held_ || fileBlockLocked_ || !fileBlock_ || !fileBlock_->lockInfo) return true;
  if (!LockFileBlockSince(SteadyMs())) return false;
  locked = true;
  return true;
}

void TBTreeEngine::EndWrite(std::int32_t ref) {
  IsamStatusKeeper keep;
  bool failed = false;
  std::int32_t error = 0;
  if (ref > 0) {
    UnlockRec(ref);
    if (!IsamOK) failed = true, error = IsamError;
  }
  if (fileBlockLocked_) {
    UnlockFileBlock();
    fileBlockLocked_ = false;
    if (!IsamOK && !failed) failed = true, error = IsamError;
  }
  keep.Restore();
  if (failed && keep.ok) SetError(error);
}

void TBTreeEngine::SeatKeyPath() {
  if (!IsOpen() || keyNo_ < 1 || ref_ <= 0 || key_.empty()) return;
  IsamStatusKeeper keep;
  std::int32_t r = ref_;
  std::string k = key_;
  FindKeyAndRef(keyNo_, r, k, 0);
  if (!IsamOK) InvalidateKeyPath(keyNo_);
  keep.Restore();
}

std::int64_t TBTreeEngine::NextAutoIncValue(int keyNo) {
  ClearKey(keyNo);
  if (!IsamOK) return -1;
  std::int32_t r = 0;
  std::string k;
  PrevKey(keyNo, r, k);
  InvalidateKeyPath(keyNo);
  if (!IsamOK) {
    if (ErrorClass() == 1) {
      IsamResetStatus();
      return 0;
    }
    return -1;
  }
  std::string raw;
  indexes_->TextToKeyByKeyNr(keyNo, k, raw);
  if (indexes_->GetIndex(keyNo - 1)->IsAutoInc64()) {
    std::int64_t v = 0;
    std::memcpy(&v, raw.data(), std::min<std::size_t>(8, raw.size()));
    return v;
  }
  std::uint32_t v = 0;
  std::memcpy(&v, raw.data(), std::min<std::size_t>(4, raw.size()));
  return v;
}

std::int32_t TBTreeEngine::CheckUniqueKeys(const std::uint8_t* buffer, bool isUpdate, const std::uint8_t* oldBuffer) {
  IsamStatusKeeper keep;
  const int n = indexes_->Count();
  for (int k = 1; k <= n; ++k) {
    const TbtIndex* idx = indexes_->GetIndex(k - 1);
    const bool autoZero = idx->IsAutoInc() && idx->GetAutoIncValue(buffer) == 0;
    if (isUpdate && autoZero) {
      keep.Restore();
      return kBtEngAutoIncZero;
    }
    if (!idx->IsUnique() || (!isUpdate && autoZero)) continue;
    const std::string key = idx->BuildKeyText(buffer);
    if (isUpdate && oldBuffer && key == idx->BuildKeyText(oldBuffer)) continue;
    std::int32_t r = 0;
    FindKey(k, r, key);
    InvalidateKeyPath(k);
    if (IsamOK) {
      keep.Restore();
      return kBtCoreDuplicateKey;
    }
    if (ErrorClass() != 1) {
      // A real failure, not an absent key; damage stays marked for repair.
      if (IsamError == kBtCoreIndexCorrupt) MarkFileBlockDamaged();
      return IsamError;
    }
  }
  keep.Restore();
  return 0;
}

bool TBTreeEngine::RecordsDiffer(const std::uint8_t* a, const std::uint8_t* b) {
  const std::size_t len = static_cast<std::size_t>(DataRecordLength());
  return len > 4 && std::memcmp(a + 4, b + 4, len - 4) != 0;
}

void TBTreeEngine::DeleteRecordKeys(const std::uint8_t* buffer, std::int32_t ref, int n) {
  for (int k = 1; k <= n; ++k) {
    DeleteKey(k, ref, BuildCoreKey(buffer, k));
    if (!IsamOK && IsamError != kBtCoreDeleteKeyNotFound) RaiseLastError();
  }
  IsamResetStatus();
}

void TBTreeEngine::AddRecordKeys(const std::uint8_t* buffer, std::int32_t ref, int n) {
  for (int k = 1; k <= n; ++k) {
    AddKey(k, ref, BuildCoreKey(buffer, k));
    if (!IsamOK) RaiseLastError();
  }
}

// An undo step that fails leaves the indexes out of step with the records:
// nothing may go on as if the write had been taken back.
void TBTreeEngine::UndoStep(bool ok, std::int32_t original) {
  if (ok) return;
  const std::int32_t e = IsamError;
  if (original == kBtCoreReadError || e == kBtCoreReadError) RaiseHalfChanged(kBtCoreReadError);
  throw EbtEngineError("Cannot undo a failed change (" + StatusText(original) + "): " + StatusText(e), e);
}

void TBTreeEngine::RaiseHalfChanged(std::int32_t err) {
  // The disk refused a read in the middle of a tree change or its undo: the
  // records are as they were, but an index may hold part of the change. The
  // mark keeps every later index read of the session from trusting it and
  // has the indexes checked and rebuilt from the records at the close, or at
  // the next open when other stations keep the table open till then.
  MarkFileBlockDamaged();
  SetError(err);
  throw EbtEngineError("Read error in a change (" + StatusText(err) +
                           "): the indexes may be half changed; the table is marked and its indexes "
                           "are checked and rebuilt from the records when it is closed, or at its "
                           "next open if other stations still use it",
                       err);
}

void TBTreeEngine::RepairIndexesAfter(std::int32_t err) {
  // A key routine that failed for another reason than a refused key may
  // have left its tree half changed; only a reindex from the records makes
  // the indexes trustworthy again.
  if (err == kBtCoreDuplicateKey || err == kBtCoreDeleteKeyNotFound) return;
  // After a failed sync the files stay failed until closed, and their mark
  // makes the next open rebuild the table whole: a reindex now would build
  // on records the disk may not hold and clear the mark.
  if (IsOpen() && (fileBlock_->dataFile.failed || fileBlock_->indexFile.failed)) return SetError(err);
  // A read the disk refused is no damage of the files, and a reindex would
  // read the same disk (and need the table for itself). The tree routines
  // read every page they need before they change one, so the one that met
  // the read changed nothing, and the caller has undone the steps before it
  // (an undo that failed raised RaiseHalfChanged).
  if (err == kBtCoreReadError) return SetError(err);
  // Should the reindex fail too, the mark makes the next open rebuild it all.
  if (err == kBtCoreIndexCorrupt || err == kBtCoreFreeListCorrupt) MarkFileBlockDamaged();
  const std::int32_t rc = ReopenAndRebuild(true);
  if (rc != 0)
    throw EbtEngineError("Indexes damaged by a failed change (" + StatusText(err) + "), reindex failed: " +
                             (rc < 0 ? std::string("no exclusive use") : StatusText(rc)),
                         err);
  SetError(err);
}

std::int32_t TBTreeEngine::NextFreeRecordNumber() const {
  // The number the core's record add hands out next: the head of the free
  // chain, else one past the highest record.
  const KeyDescriptor& d = fileBlock_->desc[0];
  return d.firstFree == -1 ? d.highest + 1 : d.firstFree;
}

std::int32_t TBTreeEngine::Insert(std::uint8_t* buffer, std::int32_t& ref, std::string& key, int keyNo) {
  if (std::int32_t rc = CheckKeyNumber(keyNo, 1)) return rc;
  // The session's check before the first write: a key a damaged index hid
  // is then refused as the duplicate it is.
  int repaired = 0;
  if (std::int32_t rc = VerifyPendingNow(repaired)) return ClearPosition(), rc;
  const int n = indexes_->Count();
  EngineWriteGuard guard(*this, 0);
  if (!guard.ok) return IsamError;
  // A record is stored in use; a stray mark would hide it in the free chain.
  std::memset(buffer, 0, 4);
  std::vector<int> numbered;  // auto-increment keys given a value here
  for (int k = 1; k <= n; ++k) {
    const TbtIndex* idx = indexes_->GetIndex(k - 1);
    if (!idx->IsAutoInc() || idx->GetAutoIncValue(buffer) != 0) continue;
    const std::int64_t last = NextAutoIncValue(k);
    if (last < 0) {
      ClearPosition();
      return guard.Finish(IsamError);
    }
    idx->SetAutoIncValue(buffer, last + 1);
    numbered.push_back(k);
  }
  std::vector<std::string> keys(static_cast<std::size_t>(n));
  for (int k = 1; k <= n; ++k) keys[static_cast<std::size_t>(k - 1)] = BuildCoreKey(buffer, k);
  // Unique indexes first: the tree refuses a duplicate before it changes
  // anything, so a refused insert has written neither a key nor the record.
  std::vector<int> order;
  order.reserve(static_cast<std::size_t>(n));
  for (int k = 1; k <= n; ++k)
    if (KeyIsUnique(k)) order.push_back(k);
  for (int k = 1; k <= n; ++k)
    if (!KeyIsUnique(k)) order.push_back(k);

  // Adds the keys under ref; on a failure takes back those it added and
  // returns the core's code.
  auto addKeys = [&](std::int32_t r) -> std::int32_t {
    for (std::size_t i = 0; i < order.size(); ++i) {
      AddKey(order[i], r, keys[static_cast<std::size_t>(order[i] - 1)]);
      if (IsamOK) continue;
      const std::int32_t err = IsamError;
      for (std::size_t j = i; j-- > 0;) {
        DeleteKey(order[j], r, keys[static_cast<std::size_t>(order[j] - 1)]);
        UndoStep(IsamOK, err);
      }
      SetError(err);
      return err;
    }
    return 0;
  };
  auto removeKeys = [&](std::int32_t r, std::int32_t err) {
    for (std::size_t j = order.size(); j-- > 0;) {
      DeleteKey(order[j], r, keys[static_cast<std::size_t>(order[j] - 1)]);
      UndoStep(IsamOK, err);
    }
  };
  auto keyFailure = [&](std::int32_t err) {
    // A refused insert hands the record back as it came.
    if (err == kBtCoreDuplicateKey)
      for (int k : numbered) indexes_->GetIndex(k - 1)->SetAutoIncValue(buffer, 0);
    // Every tree change comes after the in-use mark: a fileblock still
    // unmarked (a read-only one, a failed mark write) has no tree to repair.
    const bool untouched = !fileBlock_->modified;
    ClearPosition();
    SetError(err);
    const std::int32_t rc = guard.Finish(err);
    if (!untouched) RepairIndexesAfter(err);
    return rc;
  };

  // The keys go in under the number the record will get; the fileblock
  // lock keeps that number from changing before the record is added.
  const std::int32_t expected = NextFreeRecordNumber();
  if (expected != fileBlock_->desc[0].highest + 1) {
    // A free-chain head must be a deleted record: one in use would be
    // overwritten, and its keys would clash with the new ones.
    std::int32_t mark = 0;
    ReadRawRec(expected, mark);
    if (!IsamOK || mark == 0 || mark < -1 || mark > fileBlock_->desc[0].highest) {
      const std::int32_t rc = DamageFound();
      return guard.Finish(rc);
    }
  }
  if (std::int32_t err = addKeys(expected)) return keyFailure(err);
  std::int32_t newRef = 0;
  AddRec(newRef, buffer);
  if (!IsamOK) {
    const std::int32_t err = IsamError;
    removeKeys(expected, err);
    SetError(err);
    return guard.Finish(ClearPositionAfterFailure());
  }
  if (newRef != expected) {
    // The record landed elsewhere: move its keys there.
    removeKeys(expected, kBtCoreIndexCorrupt);
    if (std::int32_t err = addKeys(newRef)) {
      DeleteRec(newRef);
      UndoStep(IsamOK, err);
      return keyFailure(err);
    }
  }
  TakePosition(buffer, keyNo, newRef, keys[static_cast<std::size_t>(keyNo - 1)]);
  ref = newRef;
  key = key_;
  // The next step searches from the new key itself; seating the path now
  // would cost a descent that a run of inserts never uses.
  if (!DeferKeyPath(keyNo)) SeatKeyPath();
  IsamResetStatus();
  const std::int32_t rc = guard.Finish(0);
  if (rc) ClearPosition();
  return rc;
}

std::int32_t TBTreeEngine::InsertRecord(std::uint8_t* buffer) {
  std::int32_t r = 0;
  std::string k;
  const int keyNo = keyNo_ >= 1 ? keyNo_ : 1;
  // The record as given: the insert numbers auto-increment keys in it.
  const std::size_t len = static_cast<std::size_t>(std::max<std::int32_t>(DataRecordLength(), 0));
  insertGiven_.assign(buffer, buffer + len);
  const std::int32_t rc = Insert(buffer, r, k, keyNo);
  if (rc != kBtCoreIndexCorrupt || !IsOpen() || fileBlock_->damaged) return rc;
  // The damage the insert met has been reindexed from the records; against
  // the whole index the insert is decided anew, so a key that a damaged page
  // hid is refused as the duplicate it is.
  std::copy(insertGiven_.begin(), insertGiven_.end(), buffer);
  return Insert(buffer, r, k, keyNo);
}

std::int32_t TBTreeEngine::Update(std::uint8_t* buffer, std::string& key, int keyNo, std::int32_t ref) {
  if (std::int32_t rc = CheckKeyNumber(keyNo, 0)) return rc;
  const int n = indexes_->Count();
  if (ref <= 0) return SetError(kBtEngNoPosition), kBtEngNoPosition;
  if (std::int32_t rc = VerifyBeforeWriteAt()) return rc;
  EngineWriteGuard guard(*this, ref);
  if (!guard.ok) return IsamError;
  // The keys to replace are those of the record as stored now, under the
  // lock: another station may have changed it since it was read here.
  std::vector<std::uint8_t> old;
  if (std::int32_t rc = ReadStoredRecord(ref, old)) return guard.Finish(rc);
  std::memset(buffer, 0, 4);
  if (!RecordsDiffer(buffer, old.data())) {
    SetCurrentRecord(buffer, 1);
    IsamResetStatus();
    return guard.Finish(0);
  }
  if (std::int32_t rc = CheckUniqueKeys(buffer, true, old.data())) {
    SeatKeyPath();
    SetError(rc);
    return guard.Finish(rc);
  }
  std::vector<std::string> newKeys(static_cast<std::size_t>(n)), oldKeys(static_cast<std::size_t>(n));
  for (int k = 1; k <= n; ++k) {
    newKeys[static_cast<std::size_t>(k - 1)] = BuildCoreKey(buffer, k);
    oldKeys[static_cast<std::size_t>(k - 1)] = BuildCoreKey(old.data(), k);
  }
  auto differs = [&](int k) { return newKeys[static_cast<std::size_t>(k - 1)] != oldKeys[static_cast<std::size_t>(k - 1)]; };
  // Puts back the old keys of indexes 1..upto (new ones of 1..upto-1 removed
  // first); upto = n + 1 undoes every index.
  auto restore = [&](int upto, bool currentOldDeleted, std::int32_t err) {
    for (int j = std::min(upto, n); j >= 1; --j) {
      if (!differs(j)) continue;
      if (j < upto || !currentOldDeleted) {
        if (j < upto) {
          DeleteKey(j, ref, newKeys[static_cast<std::size_t>(j - 1)]);
          UndoStep(IsamOK, err);
        }
      }
      if (j < upto || currentOldDeleted) {
        AddKey(j, ref, oldKeys[static_cast<std::size_t>(j - 1)]);
        UndoStep(IsamOK, err);
      }
    }
  };
  for (int k = 1; k <= n; ++k) {
    if (!differs(k)) continue;
    DeleteKey(k, ref, oldKeys[static_cast<std::size_t>(k - 1)]);
    if (!IsamOK && IsamError != kBtCoreDeleteKeyNotFound) {
      const std::int32_t err = IsamError;
      restore(k, false, err);
      ClearPosition();
      const std::int32_t rc = guard.Finish(err);
      RepairIndexesAfter(err);
      SetError(err);
      if (err == kBtCoreReadError) return rc;
      RaiseLastError();
    }
    AddKey(k, ref, newKeys[static_cast<std::size_t>(k - 1)]);
    if (!IsamOK) {
      const std::int32_t err = IsamError;
      restore(k, true, err);
      ClearPosition();
      SetError(err);
      const std::int32_t rc = guard.Finish(err);
      RepairIndexesAfter(err);
      return rc;
    }
  }
  PutRec(ref, buffer, false);
  if (!IsamOK) {
    const std::int32_t err = IsamError;
    restore(n + 1, false, err);
    ClearPosition();
    SetError(err);
    CheckFatalError();
    return guard.Finish(err);
  }
  SetCurrentRecord(buffer, 1);
  if (keyNo >= 1) {
    key = newKeys[static_cast<std::size_t>(keyNo - 1)];
    key_ = key;
  }
  SeatKeyPath();
  IsamResetStatus();
  return guard.Finish(0);
}

std::int32_t TBTreeEngine::VerifyBeforeWriteAt() {
  int repaired = 0;
  if (std::int32_t rc = VerifyPendingNow(repaired)) return ClearPosition(), rc;
  // A full rebuild may have given the records new numbers: the record the
  // caller positioned on is no longer known by its number.
  if (repaired == 2) return ClearPosition(), SetError(kBtEngNoPosition), kBtEngNoPosition;
  return 0;
}

std::int32_t TBTreeEngine::UpdateCurrent(std::uint8_t* buffer) {
  if (!IsOpen()) return SetError(kBtCoreNotOpen), kBtCoreNotOpen;
  if (std::int32_t rc = CheckPosition(false)) return SetError(rc), rc;
  std::string k = key_;
  return Update(buffer, k, keyNo_, ref_);
}

std::int32_t TBTreeEngine::Delete(std::int32_t ref) {
  if (!IsOpen() || !indexes_) return SetError(kBtCoreNotOpen), kBtCoreNotOpen;
  if (ref <= 0) return SetError(kBtEngNoPosition), kBtEngNoPosition;
  if (std::int32_t rc = VerifyBeforeWriteAt()) return rc;
  const int n = indexes_->Count();
  EngineWriteGuard guard(*this, ref);
  if (!guard.ok) return IsamError;
  std::vector<std::uint8_t> old;
  if (std::int32_t rc = ReadStoredRecord(ref, old)) return guard.Finish(rc);
  std::vector<std::string> keys(static_cast<std::size_t>(n));
  std::vector<bool> removed(static_cast<std::size_t>(n), false);
  for (int k = 1; k <= n; ++k) keys[static_cast<std::size_t>(k - 1)] = BuildCoreKey(old.data(), k);
  auto putBack = [&](std::int32_t err) {
    for (int j = n; j >= 1; --j) {
      if (!removed[static_cast<std::size_t>(j - 1)]) continue;
      AddKey(j, ref, keys[static_cast<std::size_t>(j - 1)]);
      UndoStep(IsamOK, err);
    }
  };
  for (int k = 1; k <= n; ++k) {
    DeleteKey(k, ref, keys[static_cast<std::size_t>(k - 1)]);
    if (IsamOK) {
      removed[static_cast<std::size_t>(k - 1)] = true;
    } else if (IsamError != kBtCoreDeleteKeyNotFound) {
      const std::int32_t err = IsamError;
      putBack(err);
      SetError(err);
      const std::int32_t rc = guard.Finish(err);
      RepairIndexesAfter(err);
      return rc;
    }
  }
  DeleteRec(ref);
  if (!IsamOK) {
    const std::int32_t err = IsamError;
    putBack(err);
    ClearPosition();
    SetError(err);
    CheckFatalError();
    return guard.Finish(err);
  }
  // The position stays on the deleted record's key, so stepping goes on
  // from where it was; the record itself is no longer current.
  marker_ = 0;
  recordValid_ = keyNo_ >= 1;
  if (recordValid_) marker_ = 1;
  IsamResetStatus();
  return guard.Finish(0);
}

std::int32_t TBTreeEngine::DeleteCurrent() {
  if (!IsOpen()) return SetError(kBtCoreNotOpen), kBtCoreNotOpen;
  if (std::int32_t rc = CheckPosition(false)) return SetError(rc), rc;
  if (GetMark(record_.data()) != 0) return SetError(kBtEngNoPosition), kBtEngNoPosition;
  const std::int32_t rc = Delete(ref_);
  if (rc == 0) {
    // Marks the buffered copy deleted: a second delete of it is refused.
    std::int32_t gone = -1;
    std::memcpy(record_.data(), &gone, 4);
  }
  return rc;
}

std::int32_t TBTreeEngine::DeleteAllRecords() {
  if (!IsOpen() || !indexes_) return SetError(kBtCoreNotOpen), kBtCoreNotOpen;
  if (readOnly_) return SetError(kBtCoreReadOnly), kBtCoreReadOnly;
  ClearPosition();
  const bool net = netOpen_;
  std::int32_t rc = -1;
  const bool hold = held_;
  ReleaseFileBlock();
  TBTreeEngineCore::Close();
  {
    TbtExclusiveUse exclusive(fileName_);
    if (exclusive.Held()) rc = CreateDataFile(fileName_, *indexes_);
  }
  if (std::int32_t open = OpenFileBlockRepairing(net)) return SetError(open), open;
  if (hold) HoldFileBlock();
  if (rc == 0) return 0;
  // Shared with other stations (or the fast way failed): record by record.
  std::int32_t r = 0;
  std::int32_t done = 0;
  for (;;) {
    NextRecNr(r);
    if (!IsamOK) {
      if (IsamError == kBtCoreNoNextPrevRecNr) break;
      return IsamError;
    }
    ++done;
    DoProgress(0, done, done);
    if (std::int32_t d = Delete(r)) return d;
  }
  ClearPosition();
  IsamResetStatus();
  return 0;
}

// ---- Rebuilding ----

std::int32_t TBTreeEngine::Rebuild(bool indexOnly, const std::string& oldPassword, const std::string& newPassword) {
  if (!indexes_) return -1;
  TbtKeyBlock block{};
  indexes_->BuildKeyDescriptor(block);
  const bool wasOpen = IsOpen();
  const bool net = netOpen_;
  const int keyNo = keyNo_;
  const std::int32_t ref = ref_;
  const bool hold = held_;
  if (wasOpen) {
    InitProgress(UsedRecCount());
    ReleaseFileBlock();
    TBTreeEngineCore::Close();
  } else {
    InitProgress(-1);
  }
  std::int32_t rc = -1;
  {
    TbtExclusiveUse exclusive(fileName_);
    if (exclusive.Held()) {
      // A repair keeps the crypt mode: a table with a password but plain
      // records must not come out enciphered behind the engine's back.
      const bool oldEnc = IsEncrypted();
      const bool newEnc = newPassword == oldPassword ? oldEnc : (oldEnc || !newPassword.empty());
      rc = RunCoreRebuild(this, indexOnly, block, indexes_->RecordLength(), indexes_->Count(),
                          DeriveRecordKey(oldPassword), DeriveRecordKey(newPassword), oldEnc, newEnc,
                          removedByRebuild_);
      if (rc == 0 && newPassword != oldPassword) {
        SetPassword(newPassword);
        SetEncrypted(newEnc);
      }
    }
  }
  if (wasOpen) {
    IsamStatusKeeper keep;
    if (TBTreeEngineCore::Open(fileName_, readOnly_ != 0, 0, net)) {
      keep.Restore();
      if (hold) {
        IsamStatusKeeper k1;
        HoldFileBlock();
        k1.Restore();
      }
      if (ref > 0) {
        std::vector<std::uint8_t> buf(static_cast<std::size_t>(DataRecordLength()) + 4, 0);
        IsamStatusKeeper k2;
        GetByRef(ref, buf.data(), 0, keyNo);
        k2.Restore();
      }
    }
  }
  if (rc > 0) SetError(rc);
  return rc;
}

std::int32_t TBTreeEngine::ReopenAndRebuild(bool indexOnly) {
  // Rebuild closes the fileblock, proves exclusive use and reopens it.
  return Rebuild(indexOnly, Password(), Password());
}

}  // namespace kv
