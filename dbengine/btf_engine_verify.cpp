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
  if (!whole && records > CheckPagesAtOpenRecords) return 0;
  FileBlockCheck check;
  if ((whole ? VerifyIndexes(check) : CheckIndexPages(check)) != 0) {
    // The check could not run (a read error, another station's lock): the
    // table opens as it is, and what is damaged shows when it is used.
    IsamResetStatus();
    return 0;
  }
  IsamResetStatus();
  if (check.DataWhole()) return check.IndexesWhole() ? 0 : 1;
  if (!check.lostDeleteMarks.empty()) {
    // The rebuild keeps every record marked in use: these are deleted
    // (again) first, or they would come back.
    LockFileBlock();
    for (std::int32_t r : check.lostDeleteMarks) DeleteRec(r);
    UnlockFileBlock();
    IsamResetStatus();
  }
  return 2;
}

}  // namespace kv
