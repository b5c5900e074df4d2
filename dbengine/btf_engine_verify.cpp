// The engine's check of its indexes against its records: on demand, and as
// part of every writing open, where it decides whether the open repairs.
#include "dbengine/btf_engine.h"
#include "dbengine/btindex.h"
#include "dbengine/btverify.h"
#include "dbengine/fileblock.h"
#include "dbengine/isam.h"

namespace kv {

std::int32_t TBTreeEngine::VerifyIndexes(FileBlockCheck& out) {
  out = FileBlockCheck{};
  if (!IsOpen() || !indexes_) return SetError(kBtCoreNotOpen), kBtCoreNotOpen;
  // The check builds keys from the descriptor: it must describe these files.
  if (KeyCount() != indexes_->Count()) return SetError(kBtEngKeyCountMismatch), kBtEngKeyCountMismatch;
  const ReorgKeyBuilder builder = [this](const std::uint8_t* record, int keyNo, std::string& key) {
    key = BuildCoreKey(record, keyNo);
  };
  do {
    BTVerifyFileBlock(fileBlock_, cipherKey_, IsEncrypted(), builder, out);
  } while (RetryOnLock());
  return IsamOK ? 0 : IsamError;
}

std::int32_t TBTreeEngine::CheckIndexPages(FileBlockCheck& out) {
  out = FileBlockCheck{};
  if (!IsOpen()) return SetError(kBtCoreNotOpen), kBtCoreNotOpen;
  do {
    BTCheckIndexPages(fileBlock_, out);
  } while (RetryOnLock());
  return IsamOK ? 0 : IsamError;
}

int TBTreeEngine::DamageAtOpen() {
  verifyPending_ = false;
  if (!indexes_ || KeyCount() != indexes_->Count() || RecordLength() != indexes_->RecordLength()) {
    // The open refuses such files anyway; nothing to judge here.
    IsamResetStatus();
    return 0;
  }
  const KeyDescriptor& data = fileBlock_->desc[0];
  const std::int32_t records = data.highest - data.freeCount;
  // Every record in use has one item in every index (an empty key only
  // while AddNullKeys is on): a key count off that shows a lost or damaged
  // index header, or keys lost with it, at no cost at all.
  for (int k = 1; k <= fileBlock_->indexCount; ++k) {
    const std::int32_t keys = fileBlock_->desc[static_cast<std::size_t>(k)].keyCount;
    if (AddNullKeys ? keys != records : keys > records) return 1;
  }
  const bool whole = records <= VerifyAtOpenRecords;
  // What the open does not read whole, the session does before it matters.
  if (!whole) verifyPending_ = VerifyInSession && fileBlock_->indexCount > 0;
  if (!whole && records > CheckPagesAtOpenRecords) return 0;
  FileBlockCheck check;
  if ((whole ? VerifyIndexes(check) : CheckIndexPages(check)) != 0) {
    // The check could not run (a read error, another station's lock): the
    // table opens as it is, and the session checks it whole before it is
    // written or a key is reported absent.
    IsamResetStatus();
    verifyPending_ = VerifyInSession && fileBlock_->indexCount > 0;
    return 0;
  }
  IsamResetStatus();
  return DamageIn(check);
}

int TBTreeEngine::DamageIn(const FileBlockCheck& check) {
  if (check.DataWhole()) return check.IndexesWhole() ? 0 : 1;
  if (!check.lostDeleteMarks.empty() && !readOnly_) {
    // The rebuild keeps every record marked in use: these are deleted
    // (again) first, or they would come back. A held lock is used as it is.
    if (BeginWrite(0)) {
      for (std::int32_t r : check.lostDeleteMarks) DeleteRec(r);
      EndWrite(0);
    }
    IsamResetStatus();
  }
  return 2;
}

std::int32_t TBTreeEngine::VerifyPendingNow(int& repaired, bool closing) {
  repaired = 0;
  // The repair's own reopen reads by record number: no second check then.
  if (!verifyPending_ || !IsOpen() || inVerify_) return 0;
  struct Running {
    bool& on;
    explicit Running(bool& b) : on(b) { on = true; }
    ~Running() { on = false; }
  } running(inVerify_);
  if (pendingDamage_ == 0) {
    // What the header claims before the check (which may delete again
    // records that lost their delete mark), for the report of a repair.
    const std::int32_t claimed = UsedRecCount();
    IsamResetStatus();
    FileBlockCheck check;
    // Could not run (another station's lock held too long, a read error):
    // still due, and the caller's answer waits for it.
    if (const std::int32_t rc = VerifyIndexes(check)) return rc;
    const int damage = DamageIn(check);
    IsamResetStatus();
    if (damage == 0) {
      verifyPending_ = false;
      return 0;
    }
    pendingDamage_ = damage;
    pendingClaimed_ = claimed;
  }
  // Damage found and not yet repaired stays due: every later write and
  // read through an index of the session is refused with it as well, not
  // only the first. A repair that failed (another station has the table
  // open) is tried again at the close only: the damage mark it leaves keeps
  // the table from being opened again beside that station.
  if (readOnly_ || (repairFailed_ && !closing)) return DamageFound();
  // Nothing of this session is written yet (the check runs before the first
  // write), so the repair loses nothing of it.
  const std::int32_t rc = ReopenAndRebuild(pendingDamage_ == 1);
  if (rc == 0) {
    repaired = pendingDamage_;
    verifyPending_ = false;
    pendingDamage_ = 0;
    // Told as a repair at the open is: the records kept against those the
    // header claimed.
    sessionRepair_ = TbtRepairReport{true, false, pendingClaimed_, UsedRecCount(), TakeFilesSetAsideByRebuild()};
    AppendJournalsSetAside(sessionRepair_.setAside);
    IsamResetStatus();
    return 0;
  }
  repairFailed_ = true;
  if (!IsOpen()) return SetError(rc > 0 ? rc : kBtCoreIndexCorrupt), rc > 0 ? rc : kBtCoreIndexCorrupt;
  // Another station has the table open (no exclusive use) or the rebuild
  // failed: the damage is said, and marked so that the next open repairs it.
  return DamageFound();
}

}  // namespace kv
