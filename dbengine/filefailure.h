// filefailure: how a failed file call becomes the core's status, for the
// file layer's own units (btfile, blockcache, tornjournal); nothing above
// them includes it.
//
// Invariants:
// - The first failure since ClearFirstFileError is kept (FileErrorState);
//   each failure also sets IsamDOSError / IsamDOSFunc when it becomes a
//   status (FailWith).
// - A file record that failed (FileRec::failed) stays failed until it is
//   closed: every later write, write-out and sync answers with its status.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "dbengine/btbase.h"
#include "dbengine/btfile.h"
#include "platform/posixfile.h"

namespace kv::filelayer {

// Records a failed call (the first is kept until cleared); false.
bool Failed(std::uint16_t func, std::uint32_t os);

// The core status for the layer's last failure: `table` maps OS errors, the
// rest is 10140. The OS detail goes to IsamDOSError / IsamDOSFunc.
struct OsMap {
  std::uint32_t os;
  std::int32_t code;
};
bool FailWithTable(const OsMap* table, std::size_t count);
template <std::size_t N>
bool FailWith(const OsMap (&table)[N]) {
  return FailWithTable(table, N);
}

inline constexpr OsMap kHandleMap[] = {{winerr::kInvalidHandle, kBtInvalidFileDescriptor}};
// Writes, cuts and syncs: a full disk is told as such (it recodes to "disk
// full"), never as an unknown error that the lock layer would take for a
// lock and wait on.
inline constexpr OsMap kWriteMap[] = {{winerr::kInvalidHandle, kBtInvalidFileDescriptor},
                                      {winerr::kDiskFull, kBtDirectoryFull}};
inline constexpr OsMap kCreateMap[] = {{winerr::kPathNotFound, kBtInvalidPath},
                                       {winerr::kBadNetPath, kBtInvalidPath},
                                       {winerr::kTooManyOpenFiles, kBtTooManyOpenFiles}};
inline constexpr OsMap kOpenMap[] = {{winerr::kFileNotFound, kBtFileNotFoundGeneral},
                                     {winerr::kPathNotFound, kBtInvalidPath},
                                     {winerr::kBadNetPath, kBtInvalidPath},
                                     {winerr::kTooManyOpenFiles, kBtTooManyOpenFiles},
                                     {winerr::kInvalidAccess, kBtInvalidAccessMode}};
inline constexpr OsMap kNameMap[] = {{winerr::kFileNotFound, kBtFileNotFoundGeneral},
                                     {winerr::kPathNotFound, kBtInvalidPath},
                                     {winerr::kBadNetPath, kBtInvalidPath}};

// Status of a failed record (FileRec::failed); the failure is told as a failed
// flush, so that no layer above takes it for a lock to wait on.
bool FailFailedRecord(const FileRec& rec);

// A sync of the file failed (FileRec::bootStampAt); nothing to report when
// even this write fails.
void WithdrawBootStamp(FileRec& rec);

// Records a failure that leaves what the file holds unsure (FileRec::failed).
bool MarkFailed(FileRec& rec);

// Bytes the file holds on the disk now (-1 when that cannot be told).
std::int64_t OsFileSize(const FileRec& rec);

}  // namespace kv::filelayer
