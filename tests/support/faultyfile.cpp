/*
 * Every wrapper resets its outputs and then asks Tick whether this call is the one to fail; Tick
 * counts the call either way and returns the scheduled error or 0. On an error the call returns
 * before reaching the inner layer, except that a failing write may first pass on a torn prefix.
 * Scheduling turns a relative call number into an absolute one by adding the current count.
 */
#include "support/faultyfile.h"

#include <algorithm>

namespace kv {

void FaultyFileApi::FailNth(FileOp op, int nth, uint32_t error, std::size_t tornBytes) {
  auto& f = faults_[static_cast<int>(op)];
  // With 3 calls already made, nth 2 sets at to 5, the second call from now; a new fault replaces
  // the old one for that op.
  f = Fault{calls_[static_cast<int>(op)] + nth, false, error, tornBytes};
}

void FaultyFileApi::FailFrom(FileOp op, int nth, uint32_t error) {
  auto& f = faults_[static_cast<int>(op)];
  f = Fault{calls_[static_cast<int>(op)] + nth, true, error, 0};
}

void FaultyFileApi::ClearFaults() { faults_.fill(Fault{}); }

uint32_t FaultyFileApi::Tick(FileOp op, std::size_t* torn) {
  const int i = static_cast<int>(op);
  const int n = ++calls_[i];
  const Fault& f = faults_[i];
  // At 0 there is no fault and every call passes, as does every call before at; a one-shot fault
  // fails only call at, while a sticky one fails that call and every later one.
  if (f.at == 0 || n < f.at || (!f.sticky && n != f.at)) return 0;
  if (torn) *torn = f.torn;
  return f.error;
}

uint32_t FaultyFileApi::Open(const std::string& path, const FileOpenFlags& flags, int& handle) {
  // The output is set first, so a failed call leaves the handle at -1.
  handle = -1;
  if (uint32_t e = Tick(FileOp::kOpen)) return e;
  return inner_.Open(path, flags, handle);
}

uint32_t FaultyFileApi::Close(int handle) {
  if (uint32_t e = Tick(FileOp::kClose)) return e;
  return inner_.Close(handle);
}

uint32_t FaultyFileApi::ReadAt(int handle, int64_t pos, void* buf, std::size_t count, std::size_t& done) {
  done = 0;
  if (uint32_t e = Tick(FileOp::kRead)) return e;
  return inner_.ReadAt(handle, pos, buf, count, done);
}

uint32_t FaultyFileApi::WriteAt(int handle, int64_t pos, const void* buf, std::size_t count, std::size_t& done) {
  done = 0;
  std::size_t torn = 0;
  if (uint32_t e = Tick(FileOp::kWrite, &torn)) {
    // The torn prefix is capped at count; the inner result is dropped and done tells how many
    // bytes were written, while the fault's error is reported.
    torn = std::min(torn, count);
    if (torn > 0) inner_.WriteAt(handle, pos, buf, torn, done);
    return e;
  }
  return inner_.WriteAt(handle, pos, buf, count, done);
}

uint32_t FaultyFileApi::Size(int handle, int64_t& size) {
  size = -1;
  if (uint32_t e = Tick(FileOp::kSize)) return e;
  return inner_.Size(handle, size);
}

uint32_t FaultyFileApi::Truncate(int handle, int64_t size) {
  if (uint32_t e = Tick(FileOp::kTruncate)) return e;
  return inner_.Truncate(handle, size);
}

uint32_t FaultyFileApi::Sync(int handle) {
  if (uint32_t e = Tick(FileOp::kSync)) return e;
  return inner_.Sync(handle);
}

uint32_t FaultyFileApi::SyncFolder(const std::string& folder) {
  if (uint32_t e = Tick(FileOp::kSyncFolder)) return e;
  return inner_.SyncFolder(folder);
}

uint32_t FaultyFileApi::Remove(const std::string& path) {
  if (uint32_t e = Tick(FileOp::kRemove)) return e;
  return inner_.Remove(path);
}

uint32_t FaultyFileApi::Rename(const std::string& from, const std::string& to, bool replace) {
  if (uint32_t e = Tick(FileOp::kRename)) return e;
  return inner_.Rename(from, to, replace);
}

uint32_t FaultyFileApi::Exists(const std::string& path, bool& exists) {
  exists = false;
  if (uint32_t e = Tick(FileOp::kExists)) return e;
  return inner_.Exists(path, exists);
}

uint32_t FaultyFileApi::Lock(int handle, int64_t offset, int64_t length) {
  if (uint32_t e = Tick(FileOp::kLock)) return e;
  return inner_.Lock(handle, offset, length);
}

uint32_t FaultyFileApi::Unlock(int handle, int64_t offset, int64_t length) {
  if (uint32_t e = Tick(FileOp::kUnlock)) return e;
  return inner_.Unlock(handle, offset, length);
}

}  // namespace kv
