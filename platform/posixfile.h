// Files and byte-range locks on Linux, as the record engine needs them.
//
// Every call is one operating-system operation and reports failure as a
// Windows error number (0 = success), so that the engine's error tables stay
// table-driven whatever system is below.
//
// Invariants:
// - Offsets and sizes are 64-bit everywhere; there is no current position:
//   reads and writes are positional (pread/pwrite in loops that survive short
//   counts and EINTR). A read returns fewer bytes than asked only at the end of
//   the file; a write either writes everything or fails.
// - Writing zero bytes writes nothing. Truncation is only ever `Truncate`.
// - Locks are open-file-description locks (F_OFD_SETLK): they belong to one
//   open of a file, conflict between two opens in the same process too, and
//   are not dropped when some other descriptor of the file is closed. A lock of
//   length 0 is refused (POSIX would read it as "to the end of the file").
// - `Rename` with replace = false never replaces an existing target
//   (renameat2 RENAME_NOREPLACE).
// - Paths are UTF-8 as the OS wants them; callers convert from CP1250.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

// The Windows error numbers the engine's tables use.
namespace winerr {
inline constexpr uint32_t kFileNotFound = 2;
inline constexpr uint32_t kPathNotFound = 3;
inline constexpr uint32_t kTooManyOpenFiles = 4;
inline constexpr uint32_t kAccessDenied = 5;
inline constexpr uint32_t kInvalidHandle = 6;
inline constexpr uint32_t kNotEnoughMemory = 8;
inline constexpr uint32_t kInvalidAccess = 12;
inline constexpr uint32_t kNotSameDevice = 17;
inline constexpr uint32_t kWriteProtect = 19;
inline constexpr uint32_t kNotReady = 21;
inline constexpr uint32_t kSharingViolation = 32;
inline constexpr uint32_t kLockViolation = 33;
inline constexpr uint32_t kBadNetPath = 53;
inline constexpr uint32_t kFileExists = 80;
inline constexpr uint32_t kInvalidParameter = 87;
inline constexpr uint32_t kDiskFull = 112;
inline constexpr uint32_t kDirNotEmpty = 145;
inline constexpr uint32_t kNotLocked = 158;
inline constexpr uint32_t kAlreadyExists = 183;
inline constexpr uint32_t kFilenameTooLong = 206;
inline constexpr uint32_t kIoDevice = 1117;
inline constexpr uint32_t kGeneric = 31;  // ERROR_GEN_FAILURE: errno without a closer match
}  // namespace winerr

// errno -> Windows error number (table-driven; unknown values give kGeneric).
uint32_t WinErrorFromErrno(int err);

struct FileOpenFlags {
  bool write = false;         // open for reading and writing
  bool create = false;        // create, or empty an existing file
  bool writeThrough = false;  // O_DSYNC: every write reaches the disk
  bool createNew = false;     // O_CREAT | O_EXCL: kAlreadyExists when the file is there
};

// One thin call per OS file operation. Virtual so that tests can count calls
// and inject faults (tests/support/faultyfile.h).
class FileApi {
 public:
  virtual ~FileApi() = default;

  virtual uint32_t Open(const std::string& path, const FileOpenFlags& flags, int& handle) = 0;
  virtual uint32_t Close(int handle) = 0;
  // Reads up to count bytes at pos; done < count only at the end of the file.
  virtual uint32_t ReadAt(int handle, int64_t pos, void* buf, std::size_t count, std::size_t& done) = 0;
  // Writes all count bytes at pos; on failure done tells how many got there.
  virtual uint32_t WriteAt(int handle, int64_t pos, const void* buf, std::size_t count, std::size_t& done) = 0;
  virtual uint32_t Size(int handle, int64_t& size) = 0;
  virtual uint32_t Truncate(int handle, int64_t size) = 0;
  virtual uint32_t Sync(int handle) = 0;  // fdatasync
  // Makes the folder's entries durable (a created or renamed file in it).
  virtual uint32_t SyncFolder(const std::string& folder) = 0;
  virtual uint32_t Remove(const std::string& path) = 0;
  virtual uint32_t Rename(const std::string& from, const std::string& to, bool replace) = 0;
  virtual uint32_t Exists(const std::string& path, bool& exists) = 0;
  // Exclusive lock of [offset, offset + length); one attempt, never waits.
  virtual uint32_t Lock(int handle, int64_t offset, int64_t length) = 0;
  virtual uint32_t Unlock(int handle, int64_t offset, int64_t length) = 0;
  // Whether a lock of another open overlaps [offset, offset + length);
  // takes nothing and never waits.
  virtual uint32_t LockedElsewhere(int handle, int64_t offset, int64_t length, bool& held) = 0;
  // Whether path still names the file open as handle (false once that file
  // was erased or another one took its name). Handles are the system's, so
  // a layer over the real one needs nothing of its own here.
  virtual uint32_t NamesFile(int handle, const std::string& path, bool& same);
};

// The real thing.
class PosixFileApi final : public FileApi {
 public:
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
  uint32_t LockedElsewhere(int handle, int64_t offset, int64_t length, bool& held) override;
};

// The file layer the engine uses: the real one unless a test installed another.
FileApi& Files();
// Installs api (not owned) as the file layer; nullptr restores the real one.
// Returns the previous one.
FileApi* SetFiles(FileApi* api);

// Writes bytes to osPath through a temporary file beside it, made durable and
// renamed over the old file, so a crash leaves the old file or the whole new
// one. True only when all of it got there; on failure the old file stays and
// the temporary file is removed. Programs writing one file at once each write
// their own temporary file (WriterTempName); the last rename wins whole.
bool ReplaceFileContents(FileApi& api, const std::string& osPath, std::string_view bytes);

// A temporary name beside osPath that no other writer uses:
// "<osPath>.kvtmp<pid>_<n>", n counting this process's calls. Created with
// createNew, so a name a dead process with the same pid left is skipped.
std::string WriterTempName(const std::string& osPath);

// Removes the temporary files writers left beside osPath: one whose writing
// process has ended and that is older than a minute (also the bare
// "<osPath>.kvtmp" of earlier versions, once a minute old). A file of a
// process running here stays, and so does any younger one, whose writer may
// run where this process cannot see it (another machine sharing the folder,
// another container): no program pulls a file from under another's rename.
// The same rule as the archives' work files (export/zipper.h). Failures are
// ignored: a leftover is only in the way of nobody.
void RemoveLeftoverTemps(const std::string& osPath);

// The identity of the system's present boot (/proc/sys/kernel/random/boot_id):
// what the system holds of a file survives a killed process as long as it
// stays the same, and a power cut changes it. Empty when it cannot be read.
std::string BootId();
// For tests that lay out what a power cut leaves: from now on BootId tells
// of another boot than any it told before.
void SimulateReboot();

// Sleeps ms milliseconds (lock retries); replaceable so tests need not wait.
using SleepFn = void (*)(int ms);
void SleepMs(int ms);
SleepFn SetSleep(SleepFn fn);

}  // namespace kv
