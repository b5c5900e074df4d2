// The engine's way through a table: steps and searches through an index,
// record-number order, and reads by reference, with the checks every record
// reached passes before it is handed out.
//
// Invariants:
// - A record reached through an index is handed out only when it is in use,
//   carries the index item's key and the step went strictly forward or back
//   (a search lands at or after its key); anything else is damage (10010),
//   marked for the next open's repair, unless another station's change came
//   in between the index call and the read: then the call is made again, the
//   last try with the fileblock locked (LastTryLock).
// - A record reached in record-number order has its key in the first index.
// - A failed search, read or step clears the position; a step past either
//   end leaves it. An exception out of a step leaves the position as it was
//   and has the core's path found again from it.
#include <cstring>
#include <string>
#include <vector>

#include "dbengine/btf_engine.h"
#include "dbengine/btindex.h"
#include "dbengine/btree.h"
#include "dbengine/fileblock.h"
#include "dbengine/isam.h"
#include "dbengine/reccipher.h"

namespace kv {

// A read whose index step and record keep being parted by other stations'
// changes makes its last try with the fileblock locked: no change can come
// in between then, so a disagreement that remains is damage. Without this a
// writer that never pauses could make a reader report damage that is none.
struct LastTryLock {
  TBTreeEngine& engine;
  bool ok = true;
  bool locked = false;
  LastTryLock(TBTreeEngine& e, bool last) : engine(e) {
    if (last) ok = e.LockForRead(locked);
  }
  ~LastTryLock() {
    if (!locked) return;
    IsamStatusKeeper keep;
    engine.UnlockFileBlock();
    keep.Restore();
  }
  LastTryLock(const LastTryLock&) = delete;
  LastTryLock& operator=(const LastTryLock&) = delete;
};

// ---- Positioning ----

std::int32_t TBTreeEngine::CheckPosition(bool withKey) const {
  if (ref_ == 0 || marker_ == 0 || !recordValid_) return kBtEngNoPosition;
  if (withKey && key_.empty()) return kBtEngNoPosition;
  return 0;
}

std::int32_t TBTreeEngine::CheckKeyNumber(int keyNo, int lowest) {
  if (!IsOpen() || !indexes_) return SetError(kBtCoreNotOpen), kBtCoreNotOpen;
  if (keyNo < lowest || keyNo > indexes_->Count()) {
    ClearPosition();
    return SetError(kBtCoreInvalidKeyNumber), kBtCoreInvalidKeyNumber;
  }
  return 0;
}

std::int32_t TBTreeEngine::ClearPositionAfterFailure() {
  const std::int32_t err = IsamError;
  ClearPosition();
  CheckFatalError();
  return err;
}

void TBTreeEngine::TakePosition(const std::uint8_t* buffer, int keyNo, std::int32_t ref, const std::string& key) {
  SetCurrentRecord(buffer, 1);
  keyNo_ = keyNo;
  ref_ = ref;
  key_ = key;
  recordValid_ = true;
}

std::int32_t TBTreeEngine::ReadAtKey(std::uint8_t* buffer, int keyNo, std::int32_t ref, const std::string& key) {
  const std::uint32_t news = NewsTaken();
  GetRec(ref, buffer, false);
  if (!IsamOK) {
    // An index item naming a record beyond the file; a read the disk
    // refused is no damage of the table and is told as it is.
    if (IsamError == kBtCoreReadError && !IsamReadRefusedByDisk())
      return NewsTaken() != news ? kReadRaced : DamageFound();
    return ClearPositionAfterFailure();
  }
  return AcceptAtKey(buffer, keyNo, ref, key, news);
}

std::int32_t TBTreeEngine::AcceptAtKey(std::uint8_t* buffer, int keyNo, std::int32_t ref, const std::string& key,
                                       std::uint32_t news) {
  if (GetInt32(buffer) != 0 || !CoreKeyMatches(buffer, keyNo, key))
    return NewsTaken() != news ? kReadRaced : DamageFound();
  TakePosition(buffer, keyNo, ref, key);
  return 0;
}

void TBTreeEngine::NextKeyWithRecord(int keyNo, std::int32_t& ref, std::string& key, std::uint8_t* buffer,
                                     bool& recordRead) {
  recordRead = false;
  if (!IsEncrypted()) return NextKeyRec(keyNo, ref, key, buffer, recordRead);
  // As GetRec: the enciphered record into the own buffer, deciphered into the caller's.
  const std::int32_t len = DataRecordLength();
  if (len <= 0) return NextKey(keyNo, ref, key);
  cipherBuffer_.resize(static_cast<std::size_t>(len));
  NextKeyRec(keyNo, ref, key, cipherBuffer_.data(), recordRead);
  if (IsamOK && recordRead)
    ScrambleRecord(cipherBuffer_.data(), buffer, static_cast<std::size_t>(len), false, cipherKey_);
}

std::int32_t TBTreeEngine::DamageFound() {
  ClearPosition();
  MarkFileBlockDamaged();
  SetError(kBtCoreIndexCorrupt);
  return kBtCoreIndexCorrupt;
}

std::int32_t TBTreeEngine::ReadStoredRecord(std::int32_t ref, std::vector<std::uint8_t>& old) {
  old.assign(static_cast<std::size_t>(DataRecordLength()) + 4, 0);
  GetRec(ref, old.data(), true);
  if (IsamOK && GetInt32(old.data()) == 0) return 0;
  const std::int32_t err = IsamOK ? kBtCorePositionInvalid : IsamError;
  ClearPosition();
  SetError(err);
  return err;
}
std::int32_t TBTreeEngine::StepKey(bool forward, bool wrap, std::string& key, std::int32_t& ref,
                                   std::uint8_t* buffer, int keyNo, bool diffKey) {
  const std::int32_t rc = StepFrom(forward, wrap, key, ref, buffer, keyNo, diffKey);
  if (rc == 0) {
    ref = ref_;
    key = key_;
  }
  return rc;
}

std::int32_t TBTreeEngine::StepFrom(bool forward, bool wrap, const std::string& key, std::int32_t ref,
                                    std::uint8_t* buffer, int keyNo, bool diffKey) {
  if (std::int32_t rc = CheckKeyNumber(keyNo, 1)) return rc;
  if (wrap && diffKey) throw EbtEngineError("Cannot use AllowFirstLast and DiffKey together.");
  if (verifyPending_) return StepFromVerifying(forward, wrap, key, ref, buffer, keyNo, diffKey);
  return StepKeyTries(forward, wrap, key, ref, buffer, keyNo, diffKey);
}

std::int32_t TBTreeEngine::StepFromVerifying(bool forward, bool wrap, const std::string& key, std::int32_t ref,
                                             std::uint8_t* buffer, int keyNo, bool diffKey) {
  // The check may clear the position, which `key` may be: the step starts
  // from a copy.
  const std::string start = key;
  // A walk through an index answers for every record it passes: the
  // session's check comes before its first step, or a walk begun on a
  // damaged index would pass the records it hides without a word.
  int repaired = 0;
  if (std::int32_t v = VerifyPendingNow(repaired)) return ClearPosition(), v;
  // After a full rebuild, which may number the records anew, a record
  // stepped from is no longer known.
  if (ref > 0 && repaired == 2) return ClearPosition(), SetError(kBtEngNoPosition), kBtEngNoPosition;
  if (repaired != 0) {
    if (ref > 0 && !start.empty()) InvalidateKeyPath(keyNo); else ClearKey(keyNo);
  }
  return StepKeyTries(forward, wrap, start, ref, buffer, keyNo, diffKey);
}

std::int32_t TBTreeEngine::StepKeyTries(bool forward, bool wrap, const std::string& key, std::int32_t ref,
                                        std::uint8_t* buffer, int keyNo, bool diffKey) {
  // The first try takes no lock and has nothing to undo: a direct call, and
  // the loop only when another station's change came in between.
  const std::int32_t rc = StepKeyOnce(forward, wrap, key, ref, buffer, keyNo, diffKey);
  if (rc != kReadRaced) return rc;
  return StepKeyRetries(forward, wrap, key, ref, buffer, keyNo, diffKey);
}

std::int32_t TBTreeEngine::StepKeyRetries(bool forward, bool wrap, const std::string& key, std::int32_t ref,
                                          std::uint8_t* buffer, int keyNo, bool diffKey) {
  for (int attempt = 1;; ++attempt) {
    // Another station changed the index between the step and the read:
    // the step is taken again from where it started.
    if (ref > 0 && !key.empty()) InvalidateKeyPath(keyNo); else ClearKey(keyNo);
    LastTryLock last(*this, attempt == kRaceRetries);
    if (!last.ok) return ClearPositionAfterFailure();
    const std::int32_t rc = StepKeyOnce(forward, wrap, key, ref, buffer, keyNo, diffKey);
    if (rc != kReadRaced) return rc;
    if (attempt == kRaceRetries) return DamageFound();
  }
}

std::int32_t TBTreeEngine::StepKeyOnce(bool forward, bool wrap, const std::string& key, std::int32_t ref,
                                       std::uint8_t* buffer, int keyNo, bool diffKey) {
  std::int32_t r = ref;
  std::string k = key;
  // A plain step forward (a scan) reads its record under the step's entry;
  // the checks below are the same for a record read either way.
  bool haveRecord = false;
  const std::uint32_t news = NewsTaken();
  try {
    if (forward) {
      if (diffKey)
        NextDiffKey(keyNo, r, k);
      else if (!IsEncrypted())
        NextKeyRec(keyNo, r, k, buffer, haveRecord);  // the record as stored is the caller's
      else
        NextKeyWithRecord(keyNo, r, k, buffer, haveRecord);
      if (!IsamOK && IsamError == kBtCoreNoNextKey && wrap) NextKey(keyNo, r, k);
    } else {
      if (diffKey) PrevDiffKey(keyNo, r, k); else PrevKey(keyNo, r, k);
      if (!IsamOK && IsamError == kBtCoreNoPrevKey && wrap) PrevKey(keyNo, r, k);
    }
    if (!IsamOK) return StepEnded(keyNo);
    if (ref > 0 && !key.empty()) {
      // A step goes strictly forward or back in (key, record) order; anything
      // else comes from a damaged index.
      int c = CompareKeys(k, key);
      if (c == 0 && !diffKey && !KeyIsUnique(keyNo)) c = r > ref ? 1 : r < ref ? -1 : 0;
      if (forward ? c <= 0 : c >= 0) return DamageFound();
    }
    // The record found is the position now (key_ and ref_); `key` may have been it.
    return haveRecord ? AcceptAtKey(buffer, keyNo, r, k, news) : ReadAtKey(buffer, keyNo, r, k);
  } catch (...) {
    // Thrown after the core's step (a wait, a read): the core's path is on
    // the item stepped to while the position is not, and the next step
    // must find its place from the position again.
    InvalidateKeyPath(keyNo);
    throw;
  }
}

std::int32_t TBTreeEngine::StepEnded(int keyNo) {
  // Past either end the position stays; the next step starts from it again.
  const std::int32_t err = IsamError;
  CheckFatalError();
  // The core's path now points before the first or after the last key,
  // from where its next step would wrap: set it back on the current key.
  if (keyNo == keyNo_) SeatKeyPath();
  return err;
}

std::int32_t TBTreeEngine::StepOnFromPosition(std::int32_t ref, std::uint8_t* buffer, int keyNo) {
  // The core steps the position's own key, which spares a copy of it into
  // the position; the key stepped from is kept aside for the checks and for
  // every way out that leaves the position where it was.
  char from[kMaxKeyLength];
  const std::size_t n = key_.size();
  std::memcpy(from, key_.data(), n);
  const std::string_view start(from, n);
  std::int32_t r = ref;
  bool haveRecord = false;
  const std::uint32_t news = NewsTaken();
  try {
    NextKeyRec(keyNo, r, key_, buffer, haveRecord);
    if (!IsamOK) {
      key_.assign(start);
      return StepEnded(keyNo);
    }
    if (ref > 0 && n != 0) {
      // Strictly forward in (key, record) order, as every step.
      int c = CompareKeys(key_, start);
      if (c == 0 && !KeyIsUnique(keyNo)) c = r > ref ? 1 : r < ref ? -1 : 0;
      if (c <= 0) return DamageFound();
    }
    const std::int32_t rc =
        haveRecord ? AcceptAtKey(buffer, keyNo, r, key_, news) : ReadAtKey(buffer, keyNo, r, key_);
    // The next try starts from where this one did.
    if (rc == kReadRaced) key_.assign(start);
    return rc;
  } catch (...) {
    // A position neither cleared nor taken is still the one stepped from;
    // the core's path may be past it (as in StepKeyOnce).
    if (ref_ == ref) key_.assign(start);
    InvalidateKeyPath(keyNo);
    throw;
  }
}

std::int32_t TBTreeEngine::GetFirst(std::uint8_t* buffer, int keyNo) {
  if (IsOpen() && indexes_ && keyNo >= 1 && keyNo <= indexes_->Count()) ClearKey(keyNo);
  return StepFrom(true, true, {}, 0, buffer, keyNo, false);
}

std::int32_t TBTreeEngine::GetLast(std::uint8_t* buffer, int keyNo) {
  if (IsOpen() && indexes_ && keyNo >= 1 && keyNo <= indexes_->Count()) ClearKey(keyNo);
  return StepFrom(false, true, {}, 0, buffer, keyNo, false);
}

std::int32_t TBTreeEngine::GetNext(std::uint8_t* buffer) {
  if (!IsOpen()) return SetError(kBtCoreNotOpen), kBtCoreNotOpen;
  if (std::int32_t rc = CheckPosition(true)) return SetError(rc), rc;
  // From the position itself: the step reads it before it makes a new one.
  if (verifyPending_ || key_.size() > kMaxKeyLength || IsEncrypted())
    return StepFrom(true, false, key_, ref_, buffer, keyNo_, false);
  // A scan's usual step, the short way; the tries only after another
  // station's change came in between.
  if (std::int32_t rc = CheckKeyNumber(keyNo_, 1)) return rc;
  const std::int32_t rc = StepOnFromPosition(ref_, buffer, keyNo_);
  if (rc != kReadRaced) return rc;
  return StepKeyRetries(true, false, key_, ref_, buffer, keyNo_, false);
}

std::int32_t TBTreeEngine::GetPrev(std::uint8_t* buffer) {
  if (!IsOpen()) return SetError(kBtCoreNotOpen), kBtCoreNotOpen;
  if (std::int32_t rc = CheckPosition(true)) return SetError(rc), rc;
  // From the position itself: the step reads it before it makes a new one.
  return StepFrom(false, false, key_, ref_, buffer, keyNo_, false);
}

std::int32_t TBTreeEngine::SearchByKey(std::uint8_t* buffer, const std::string& rawKey, int keyNo,
                                       std::int32_t& ref, std::string& key, int mode) {
  if (std::int32_t rc = CheckKeyNumber(keyNo, 1)) return rc;
  // "Not found", or the record a walk starts from, only once the index is
  // known to hold every record.
  int repaired = 0;
  if (std::int32_t v = VerifyPendingNow(repaired)) return ClearPosition(), v;
  const std::string given = indexes_->KeyToTextByKeyNr(keyNo, rawKey);
  return SearchByKeyTries(buffer, given, keyNo, ref, key, mode);
}

std::int32_t TBTreeEngine::SearchByKeyTries(std::uint8_t* buffer, const std::string& given, int keyNo,
                                            std::int32_t& ref, std::string& key, int mode) {
  // A search whose record changed under it (another station) looks again.
  for (int attempt = 0;; ++attempt) {
    LastTryLock last(*this, attempt == kRaceRetries);
    if (!last.ok) return ClearPositionAfterFailure();
    const std::int32_t rc = SearchByKeyOnce(buffer, given, keyNo, ref, key, mode);
    if (rc != kReadRaced) return rc;
    if (attempt == kRaceRetries) return DamageFound();
  }
}

std::int32_t TBTreeEngine::SearchByKeyOnce(std::uint8_t* buffer, const std::string& given, int keyNo,
                                           std::int32_t& ref, std::string& key, int mode) {
  std::int32_t r = 0;
  std::string k = given;
  switch (mode) {
    case 0:
      FindKey(keyNo, r, given);
      break;
    case 1:
      SearchKey(keyNo, r, k);
      break;
    case 2:
      SearchKey(keyNo, r, k);
      if (IsamOK && k == given) NextDiffKey(keyNo, r, k);
      break;
    case -1:
    case -2:
      SearchKey(keyNo, r, k);
      if (IsamOK && !(mode == -1 && k == given)) {
        PrevKey(keyNo, r, k);
      } else if (!IsamOK && ErrorClass() == 1) {
        ClearKey(keyNo);
        if (IsamOK) PrevKey(keyNo, r, k);
      }
      break;
    default:
      return SetError(kBtInvalidOperation), kBtInvalidOperation;
  }
  if (!IsamOK) return ClearPositionAfterFailure();
  if (mode == 0) {
    // FindKey reports the reference only; the path is there, the key is the given one.
    k = given;
  } else if ((mode == 1 && CompareKeys(k, given) < 0) || (mode == 2 && CompareKeys(k, given) <= 0)) {
    return DamageFound();
  }
  if (std::int32_t rc = ReadAtKey(buffer, keyNo, r, k)) return rc;
  ref = r;
  key = k;
  return 0;
}

std::int32_t TBTreeEngine::FindEqual(std::uint8_t* buffer, const std::string& key, int keyNo) {
  std::int32_t r = 0;
  std::string k;
  return SearchByKey(buffer, key, keyNo, r, k, 0);
}

std::int32_t TBTreeEngine::FindGreaterOrEqual(std::uint8_t* buffer, std::string& key, int keyNo) {
  std::int32_t r = 0;
  std::string k;
  const std::int32_t rc = SearchByKey(buffer, key, keyNo, r, k, 1);
  if (rc == 0) indexes_->BuildKeyByKeyNr(keyNo, buffer, key);
  return rc;
}

std::int32_t TBTreeEngine::FindGreater(std::uint8_t* buffer, std::string& key, int keyNo) {
  std::int32_t r = 0;
  std::string k;
  const std::int32_t rc = SearchByKey(buffer, key, keyNo, r, k, 2);
  if (rc == 0) indexes_->BuildKeyByKeyNr(keyNo, buffer, key);
  return rc;
}

std::int32_t TBTreeEngine::StepPhysical(bool forward, bool skipDeleted, std::int32_t& ref, std::uint8_t* buffer) {
  if (!IsOpen() || !indexes_) return SetError(kBtCoreNotOpen), kBtCoreNotOpen;
  std::int32_t r = ref;
  for (;;) {
    if (forward) NextRecNr(r); else PrevRecNr(r);
    if (!IsamOK) {
      const std::int32_t err = IsamError;
      CheckFatalError();
      return err;
    }
    for (int attempt = 0;; ++attempt) {
      LastTryLock last(*this, attempt == kRaceRetries);
      if (!last.ok) return ClearPositionAfterFailure();
      const std::uint32_t news = NewsTaken();
      GetRec(r, buffer, false);
      if (!IsamOK) return ClearPositionAfterFailure();
      if (GetInt32(buffer) != 0 || indexes_->Count() == 0) break;
      // A record in use has its key in the first index; one without was
      // deleted and lost its delete mark, or its bytes changed.
      std::string k = BuildCoreKey(buffer, 1);
      if (k.empty() && !NullKeysIndexed()) break;
      std::int32_t found = r;
      FindKeyAndRef(1, found, k, 0);
      if (IsamOK) break;
      if (ErrorClass() != 1) return ClearPositionAfterFailure();
      // Unless another station changed it meanwhile: then it is read again.
      if (NewsTaken() == news || attempt == kRaceRetries) return DamageFound();
    }
    // Another station may have deleted it since the step looked.
    if (GetInt32(buffer) == 0 || !skipDeleted) break;
  }
  TakePosition(buffer, 0, r, {});
  ref = r;
  return 0;
}

std::int32_t TBTreeEngine::GetFirstPhysical(std::uint8_t* buffer) {
  std::int32_t r = 0;
  return StepPhysical(true, true, r, buffer);
}

std::int32_t TBTreeEngine::GetNextPhysical(std::uint8_t* buffer) {
  if (!IsOpen()) return SetError(kBtCoreNotOpen), kBtCoreNotOpen;
  if (keyNo_ != 0) return SetError(kBtEngKeyNumberChanged), kBtEngKeyNumberChanged;
  if (std::int32_t rc = CheckPosition(false)) return SetError(rc), rc;
  std::int32_t r = ref_;
  return StepPhysical(true, true, r, buffer);
}

std::int32_t TBTreeEngine::GetPrevPhysical(std::uint8_t* buffer) {
  if (!IsOpen()) return SetError(kBtCoreNotOpen), kBtCoreNotOpen;
  if (keyNo_ != 0) return SetError(kBtEngKeyNumberChanged), kBtEngKeyNumberChanged;
  if (std::int32_t rc = CheckPosition(false)) return SetError(rc), rc;
  std::int32_t r = ref_;
  return StepPhysical(false, true, r, buffer);
}

std::int32_t TBTreeEngine::GetByRef(std::int32_t ref, std::uint8_t* buffer, int step, int keyNo) {
  if (std::int32_t rc = CheckKeyNumber(keyNo, 0)) return rc;
  if (keyNo >= 1) {
    // A position on an index starts a walk: as a search does.
    if (std::int32_t rc = VerifyBeforeWriteAt()) return rc;
  }
  std::int32_t r = ref;
  GetRec(r, buffer, false);
  if (!IsamOK) {
    ClearPosition();
    if (IsamError == kBtCoreReadError && !IsamReadRefusedByDisk()) SetError(kBtCorePositionInvalid);
    return IsamError;
  }
  if (GetInt32(buffer) != 0) {
    if (step == 0) {
      ClearPosition();
      return SetError(kBtCorePositionInvalid), kBtCorePositionInvalid;
    }
    if (std::int32_t rc = StepPhysical(step > 0, true, r, buffer)) {
      ClearPosition();
      return rc;
    }
  }
  std::string k;
  if (keyNo >= 1) {
    k = BuildCoreKey(buffer, keyNo);
    std::int32_t found = r;
    FindKeyAndRef(keyNo, found, k, 0);
    if (!IsamOK) return ClearPositionAfterFailure();
  }
  TakePosition(buffer, keyNo, r, k);
  return 0;
}

}  // namespace kv
