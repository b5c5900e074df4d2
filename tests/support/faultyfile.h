// A file layer for tests: passes every call to another layer, counts the calls
// per operation and fails the Nth one of an operation on request.
//
// Invariants:
// - A failed call reaches the inner layer only as far as the fault says: a
//   failed write may write a prefix first (a torn write), nothing else.
// - Counts start at 0 and count every call, failed ones included.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/posixfile.h"

namespace kv {

enum class FileOp : int {
  kOpen, kClose, kRead, kWrite, kSize, kTruncate, kSync, kSyncFolder, kRemove, kRename, kExists, kLock,
  kUnlock,
  kCount
};

class FaultyFileApi final : public FileApi {
 public:
  explicit FaultyFileApi(FileApi& inner) : inner_(inner) {}

  // Makes the nth call (1-based, counted from now) of op fail with error.
  // For writes, tornBytes bytes are written before the failure is reported.
  void FailNth(FileOp op, int nth, uint32_t error, std::size_t tornBytes = 0);
  // Makes every call of op from the nth on fail (a full disk, a pulled cable).
  void FailFrom(FileOp op, int nth, uint32_t error);
  void ClearFaults();

  int Calls(FileOp op) const { return calls_[static_cast<int>(op)]; }
  void ResetCounts() { calls_.fill(0); }

  uint32_t Open(const std::string& path, const FileOpenFlags& flags, int& handle) override;
  uint32_t Close(int handle) override;
  uint32_t ReadAt(int handle, int64_t pos, void* buf, std::size_t count, std::size_t& done) override;
  uint32_t WriteAt(int handle, int64_t pos, const void* buf, std::size_t count, std::size_t& done) override;
  uint32_t Size(int handle, int64_t& size) override;
  uint32_t Truncate(int handle, int64_t size) override;
  uint32_t Sync(int handle) override;
  uint32_t SyncFolder(const std::string& folder) override;
  uint32_t Remove(const std::string& path) override;
  uint32_t Rename(const std::string& from, const std::string& to, bool replace) override;
  uint32_t Exists(const std::string& path, bool& exists) override;
  uint32_t Lock(int handle, int64_t offset, int64_t length) override;
  uint32_t Unlock(int handle, int64_t offset, int64_t length) override;
  uint32_t LockedElsewhere(int handle, int64_t offset, int64_t length, bool& held) override {
    return inner_.LockedElsewhere(handle, offset, length, held);
  }

 private:
  struct Fault {
    int at = 0;         // call number that fails; 0 = none
    bool sticky = false;
    uint32_t error = 0;
    std::size_t torn = 0;
  };
  // Counts the call; returns the error to report, 0 to pass through.
  uint32_t Tick(FileOp op, std::size_t* torn = nullptr);

  FileApi& inner_;
  std::array<int, static_cast<int>(FileOp::kCount)> calls_{};
  std::array<Fault, static_cast<int>(FileOp::kCount)> faults_{};
};

}  // namespace kv
