#include "platform/posixfile.h"

#include <cerrno>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/fsys.h"

namespace kv {

uint32_t WinErrorFromErrno(int err) {
  static constexpr std::pair<int, uint32_t> kMap[] = {
      {ENOENT, winerr::kFileNotFound},      {ENOTDIR, winerr::kPathNotFound},
      {ELOOP, winerr::kPathNotFound},       {EMFILE, winerr::kTooManyOpenFiles},
      {ENFILE, winerr::kTooManyOpenFiles},  {EACCES, winerr::kAccessDenied},
      {EPERM, winerr::kAccessDenied},       {EISDIR, winerr::kAccessDenied},
      {EBADF, winerr::kInvalidHandle},      {ENOMEM, winerr::kNotEnoughMemory},
      {EXDEV, winerr::kNotSameDevice},      {EROFS, winerr::kWriteProtect},
      {ENODEV, winerr::kNotReady},          {ENXIO, winerr::kNotReady},
      {ENOMEDIUM, winerr::kNotReady},       {ETXTBSY, winerr::kSharingViolation},
      {EBUSY, winerr::kSharingViolation},   {EAGAIN, winerr::kLockViolation},
      {EHOSTDOWN, winerr::kBadNetPath},     {EHOSTUNREACH, winerr::kBadNetPath},
      {ENETUNREACH, winerr::kBadNetPath},   {ESTALE, winerr::kBadNetPath},
      {EEXIST, winerr::kAlreadyExists},     {EINVAL, winerr::kInvalidParameter},
      {EFBIG, winerr::kDiskFull},           {ENOSPC, winerr::kDiskFull},
      {EDQUOT, winerr::kDiskFull},          {ENOTEMPTY, winerr::kDirNotEmpty},
      {ENOLCK, winerr::kLockViolation},     {ENAMETOOLONG, winerr::kFilenameTooLong},
      {EIO, winerr::kIoDevice},
  };
  for (const auto& [e, w] : kMap)
    if (e == err) return w;
  return winerr::kGeneric;
}

namespace {

uint32_t LastError() { return WinErrorFromErrno(errno); }

// Linux says ENOENT for a missing file and for a missing folder on its way;
// the callers tell the two apart (file not found / path not found).
uint32_t MissingError(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return winerr::kFileNotFound;
  struct stat st {};
  const std::string parent = path.substr(0, slash);
  if (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return winerr::kFileNotFound;
  return winerr::kPathNotFound;
}

// F_OFD_SETLK only; a write lock on a descriptor opened read-only is EBADF, so
// such an open takes a read lock (it conflicts with every writer's lock).
uint32_t SetLock(int fd, int64_t offset, int64_t length, short type) {
  if (offset < 0 || length <= 0) return winerr::kInvalidParameter;
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  fl.l_pid = 0;
  for (;;) {
    if (fcntl(fd, F_OFD_SETLK, &fl) == 0) return 0;
    if (errno == EINTR) continue;
    if (errno == EBADF && type == F_WRLCK) {
      const int mode = fcntl(fd, F_GETFL);
      if (mode >= 0 && (mode & O_ACCMODE) == O_RDONLY) {
        fl.l_type = type = F_RDLCK;
        continue;
      }
      errno = EBADF;
    }
    if (errno == EACCES) return winerr::kLockViolation;  // some systems say EACCES for a conflict
    return LastError();
  }
}

void RealSleep(int ms) {
  if (ms <= 0) return;
  timespec ts{ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

PosixFileApi gPosix;
FileApi* gFiles = &gPosix;
SleepFn gSleep = &RealSleep;

}  // namespace

uint32_t PosixFileApi::Open(const std::string& path, const FileOpenFlags& flags, int& handle) {
  handle = -1;
  int mode = O_CLOEXEC | (flags.write ? O_RDWR : O_RDONLY);
  if (flags.create) mode |= O_CREAT | O_TRUNC;
  if (flags.createNew) mode |= O_CREAT | O_EXCL;
  if (flags.writeThrough) mode |= O_DSYNC;
  for (;;) {
    // Files the program makes hold the owner's data: readable by the owner alone.
    const int fd = ::open(path.c_str(), mode, 0600);
    if (fd >= 0) {
      struct stat st {};
      if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return winerr::kAccessDenied;  // a folder is no data file
      }
      handle = fd;
      return 0;
    }
    if (errno == ENOENT) return MissingError(path);
    if (errno != EINTR) return LastError();
  }
}

uint32_t PosixFileApi::Close(int handle) {
  // Linux releases the descriptor even when close reports EINTR: never retry.
  if (::close(handle) == 0) return 0;
  return errno == EINTR ? 0 : LastError();
}

uint32_t PosixFileApi::ReadAt(int handle, int64_t pos, void* buf, std::size_t count, std::size_t& done) {
  done = 0;
  if (pos < 0) return winerr::kInvalidParameter;
  auto* p = static_cast<char*>(buf);
  while (done < count) {
    const ssize_t n = ::pread(handle, p + done, count - done, static_cast<off_t>(pos + static_cast<int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (n == 0) break;  // end of file
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

uint32_t PosixFileApi::WriteAt(int handle, int64_t pos, const void* buf, std::size_t count, std::size_t& done) {
  done = 0;
  if (pos < 0) return winerr::kInvalidParameter;
  const auto* p = static_cast<const char*>(buf);
  while (done < count) {
    const ssize_t n = ::pwrite(handle, p + done, count - done, static_cast<off_t>(pos + static_cast<int64_t>(done)));
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (n == 0) return winerr::kDiskFull;  // no progress: never spin
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

uint32_t PosixFileApi::Size(int handle, int64_t& size) {
  struct stat st {};
  if (fstat(handle, &st) != 0) {
    size = -1;
    return LastError();
  }
  size = st.st_size;
  return 0;
}

uint32_t PosixFileApi::Truncate(int handle, int64_t size) {
  if (size < 0) return winerr::kInvalidParameter;
  for (;;) {
    if (::ftruncate(handle, static_cast<off_t>(size)) == 0) return 0;
    if (errno != EINTR) return LastError();
  }
}

uint32_t PosixFileApi::Sync(int handle) {
  for (;;) {
    if (::fdatasync(handle) == 0) return 0;
    if (errno != EINTR) return LastError();
  }
}

uint32_t PosixFileApi::SyncFolder(const std::string& folder) {
  int fd = -1;
  for (;;) {
    fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) break;
    if (errno != EINTR) return errno == ENOENT ? winerr::kPathNotFound : LastError();
  }
  uint32_t rc = 0;
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    // Some file systems cannot sync a folder; their entries are as durable as they get.
    if (errno != EINVAL && errno != EROFS) rc = LastError();
    break;
  }
  ::close(fd);
  return rc;
}

uint32_t PosixFileApi::Remove(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return winerr::kAccessDenied;
  if (::unlink(path.c_str()) == 0) return 0;
  return errno == ENOENT ? MissingError(path) : LastError();
}

uint32_t PosixFileApi::Rename(const std::string& from, const std::string& to, bool replace) {
  if (replace) return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : LastError();
#ifdef SYS_renameat2
  constexpr unsigned kNoReplace = 1;  // RENAME_NOREPLACE
  if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), kNoReplace) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return LastError();
#endif
  // A file system without renameat2: link + unlink never replaces either.
  if (::link(from.c_str(), to.c_str()) != 0) return LastError();
  if (::unlink(from.c_str()) != 0) {
    const uint32_t e = LastError();
    ::unlink(to.c_str());
    return e;
  }
  return 0;
}

uint32_t PosixFileApi::Exists(const std::string& path, bool& exists) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    exists = !S_ISDIR(st.st_mode);
    return 0;
  }
  exists = false;
  return (errno == ENOENT || errno == ENOTDIR) ? 0 : LastError();
}

uint32_t FileApi::NamesFile(int handle, const std::string& path, bool& same) {
  same = false;
  struct stat open {}, named {};
  if (::fstat(handle, &open) != 0) return LastError();
  if (::stat(path.c_str(), &named) != 0) return (errno == ENOENT || errno == ENOTDIR) ? 0 : LastError();
  same = open.st_dev == named.st_dev && open.st_ino == named.st_ino;
  return 0;
}

uint32_t PosixFileApi::Lock(int handle, int64_t offset, int64_t length) {
  return SetLock(handle, offset, length, F_WRLCK);
}

uint32_t PosixFileApi::Unlock(int handle, int64_t offset, int64_t length) {
  return SetLock(handle, offset, length, F_UNLCK);
}

uint32_t PosixFileApi::LockedElsewhere(int handle, int64_t offset, int64_t length, bool& held) {
  held = false;
  if (offset < 0 || length <= 0) return winerr::kInvalidParameter;
  struct flock fl {};
  fl.l_type = F_WRLCK;  // conflicts with any lock of another open
  fl.l_whence = SEEK_SET;
  fl.l_start = offset;
  fl.l_len = length;
  fl.l_pid = 0;
  if (fcntl(handle, F_OFD_GETLK, &fl) != 0) return LastError();
  held = fl.l_type != F_UNLCK;
  return 0;
}

FileApi& Files() { return *gFiles; }

namespace {

constexpr std::string_view kTempMark = ".kvtmp";
std::atomic<unsigned> gTempSerial{0};

// "<pid>_<n>" after the mark; 0 when the rest is no such pair.
pid_t WriterOf(std::string_view rest) {
  const auto sep = rest.find('_');
  if (sep == 0 || sep == std::string_view::npos || sep + 1 == rest.size()) return 0;
  auto digits = [](std::string_view d) {
    return !d.empty() && d.find_first_not_of("0123456789") == std::string_view::npos;
  };
  if (!digits(rest.substr(0, sep)) || !digits(rest.substr(sep + 1)) || sep > 9) return 0;
  return static_cast<pid_t>(std::stol(std::string(rest.substr(0, sep))));
}

// Anything but "no such process" counts as running: a file is kept rather
// than pulled from under a writer.
bool ProcessRuns(pid_t pid) { return pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH; }

}  // namespace

std::string WriterTempName(const std::string& osPath) {
  return osPath + std::string(kTempMark) + std::to_string(::getpid()) + "_" +
         std::to_string(gTempSerial.fetch_add(1, std::memory_order_relaxed));
}

void RemoveLeftoverTemps(const std::string& osPath) {
  const auto slash = osPath.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : osPath.substr(0, slash);
  const std::string prefix = (slash == std::string::npos ? osPath : osPath.substr(slash + 1)) + std::string(kTempMark);
  std::vector<std::string> names;
  if (fsys::ListNames(dir, names) != 0) return;
  const std::int64_t minuteAgo = static_cast<std::int64_t>(::time(nullptr)) - 60;
  for (const std::string& name : names) {
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string_view rest = std::string_view(name).substr(prefix.size());
    const pid_t writer = WriterOf(rest);
    if (!rest.empty() && writer == 0) continue;  // another file's name
    const std::string path = (dir == "/" ? "" : dir) + "/" + name;
    fsys::EntryInfo info;
    if (fsys::Stat(path, info, false) != 0 || info.is_dir) continue;
    // Both must hold: a pid not running here may be a writer on another
    // machine sharing the folder, or in another container, at work just now;
    // a pid running here may be a writer that is slow, or another program
    // that took a dead writer's pid (its leftover goes once that one ends).
    const bool old = info.mtime_sec <= minuteAgo;
    const bool ended = writer == 0 || !ProcessRuns(writer);
    if (old && ended) fsys::Unlink(path);
  }
}

bool ReplaceFileContents(FileApi& api, const std::string& osPath, std::string_view bytes) {
  std::string temp;
  int handle = -1;
  FileOpenFlags flags;
  flags.write = true;
  flags.createNew = true;
  // A name taken already is a dead writer's with our pid: the next one serves.
  for (int attempt = 0;; ++attempt) {
    temp = WriterTempName(osPath);
    const uint32_t rc = api.Open(temp, flags, handle);
    if (rc == 0) break;
    if (rc != winerr::kAlreadyExists || attempt == 16) return false;
  }
  std::size_t done = 0;
  bool ok = bytes.empty() || api.WriteAt(handle, 0, bytes.data(), bytes.size(), done) == 0;
  ok = ok && api.Sync(handle) == 0;
  ok = api.Close(handle) == 0 && ok;
  ok = ok && api.Rename(temp, osPath, true) == 0;
  if (!ok) {
    api.Remove(temp);
    return false;
  }
  // Make the rename itself durable; the file is complete either way.
  const auto slash = osPath.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : osPath.substr(0, slash);
  api.SyncFolder(dir);
  return true;
}

FileApi* SetFiles(FileApi* api) {
  FileApi* old = gFiles;
  gFiles = api ? api : &gPosix;
  return old;
}

namespace {
int gReboots = 0;
}  // namespace

std::string BootId() {
  static const std::string real = [] {
    std::ifstream in("/proc/sys/kernel/random/boot_id");
    std::string id;
    std::getline(in, id);
    return id;
  }();
  if (real.empty() || gReboots == 0) return real;
  return real + "/" + std::to_string(gReboots);
}

void SimulateReboot() { ++gReboots; }

void SleepMs(int ms) { gSleep(ms); }

SleepFn SetSleep(SleepFn fn) {
  SleepFn old = gSleep;
  gSleep = fn ? fn : &RealSleep;
  return old;
}

}  // namespace kv
