/*
 * Wraps POSIX file calls so each answers 0 or the Windows number WinErrorFromErrno makes of errno,
 * after refusing any path that holds a NUL. ClearTree walks a folder by descriptor through
 * ClearAt, which gathers each level's names with TakeNames before removing any of them. The handle
 * calls share the descriptor that OpenFile returns: reads and writes move it, SeekFile sets it,
 * TruncateFile cuts the file there, and CloseFile releases it.
 */
#include "platform/fsys.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdio.h>

#include <cerrno>
#include <cstring>

namespace kv::fsys {

// Several errno values share one number (EACCES, EPERM and EROFS all give 5), and any errno not
// listed gives 1117, so a nonzero errno never maps to 0.
std::uint32_t WinErrorFromErrno(int err) {
  switch (err) {
    case 0: return 0;
    case ENOENT: return 2;
    case ENOTDIR: return 3;
    case EACCES: case EPERM: case EROFS: return 5;
    case EBADF: return 6;
    case ENOMEM: return 8;
    case EXDEV: return 17;
    case EBUSY: case ETXTBSY: return 32;
    case EEXIST: return 80;
    case EINVAL: case EISDIR: return 87;
    case ENOSPC: case EDQUOT: case EFBIG: return 112;
    case ENOTEMPTY: return 145;
    case ENAMETOOLONG: return 206;
    case ELOOP: return 1921;
    default: return 1117;
  }
}

namespace {
std::uint32_t LastError() { return WinErrorFromErrno(errno); }

constexpr std::uint32_t kBadName = 123;
// A std::string may hold a NUL that c_str() would cut the path at, so every path call checks this
// first.
bool HasNul(const std::string& path) { return path.find('\0') != std::string::npos; }

// Sets every field but is_link. A folder reports size 0 whatever st_size says, and read_only looks
// only at the owner's write bit: 0444 gives true, 0644 false.
void Fill(const struct stat& st, EntryInfo& info) {
  info.is_dir = S_ISDIR(st.st_mode);
  info.is_device = S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode);
  info.read_only = (st.st_mode & S_IWUSR) == 0;
  info.size = info.is_dir ? 0 : static_cast<std::int64_t>(st.st_size);
  info.mtime_sec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  info.dev = static_cast<std::int64_t>(st.st_dev);
  info.ino = static_cast<std::int64_t>(st.st_ino);
}

// Every name of the open folder but "." and ".."; closes d.
std::uint32_t TakeNames(DIR* d, std::vector<std::string>& names) {
  // readdir answers null both at the end and on an error, so errno is zeroed first and read after
  // the loop to tell the two apart.
  errno = 0;
  while (dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    names.emplace_back(e->d_name);
  }
  const std::uint32_t result = errno != 0 ? LastError() : 0;
  ::closedir(d);
  return result;
}
}  // namespace

std::uint32_t Stat(const std::string& path, EntryInfo& info, bool follow_link) {
  info = EntryInfo{};
  if (HasNul(path)) return kBadName;
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return LastError();
  Fill(st, info);
  if (S_ISLNK(st.st_mode)) {
    info.is_link = true;
    // A link itself reports writable.
    info.read_only = false;
    struct stat target{};
    // A dangling link makes stat fail, so the link's own fields stay; otherwise Fill overwrites
    // every field it sets, which is why is_link is set again.
    if (follow_link && ::stat(path.c_str(), &target) == 0) {
      Fill(target, info);
      info.is_link = true;
    }
  }
  return 0;
}

std::uint32_t ListNames(const std::string& dir, std::vector<std::string>& names) {
  names.clear();
  if (HasNul(dir)) return kBadName;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return LastError();
  return TakeNames(d, names);
}

std::uint32_t MakeDir(const std::string& path) {
  if (HasNul(path)) return kBadName;
  // Folders the program makes hold the owner's data: private whatever the umask.
  return ::mkdir(path.c_str(), 0700) == 0 ? 0 : LastError();
}
std::uint32_t RemoveDir(const std::string& path) {
  if (HasNul(path)) return kBadName;
  return ::rmdir(path.c_str()) == 0 ? 0 : LastError();
}
std::uint32_t Unlink(const std::string& path) {
  if (HasNul(path)) return kBadName;
  return ::unlink(path.c_str()) == 0 ? 0 : LastError();
}

std::uint32_t Rename(const std::string& from, const std::string& to) {
  if (HasNul(from) || HasNul(to)) return kBadName;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : LastError();
}

std::uint32_t RenameNoReplace(const std::string& from, const std::string& to) {
  if (HasNul(from) || HasNul(to)) return kBadName;
  // RENAME_NOREPLACE makes the check and the rename one step; only EINVAL or ENOSYS, meaning the
  // flag is unsupported, fall through.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS) return LastError();
  // A file system without the flag: check, then rename (not atomic).
  struct stat st{};
  // lstat also sees a dangling link at to, so that is refused with 80 too.
  if (::lstat(to.c_str(), &st) == 0) return 80;
  return Rename(from, to);
}

std::uint32_t SetModTime(const std::string& path, std::int64_t mtime_sec) {
  if (HasNul(path)) return kBadName;
  // times[0] is the access time, which UTIME_OMIT leaves alone; the write time is set to whole
  // seconds. Flags 0 means a link at path is followed.
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(mtime_sec);
  times[1].tv_nsec = 0;
  return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0 ? 0 : LastError();
}

std::uint32_t SetOwnerWritable(const std::string& path, bool writable) {
  if (HasNul(path)) return kBadName;
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return LastError();
  if (S_ISLNK(st.st_mode)) return 0;  // a link has no permissions of its own
  // Clearing drops write for owner, group and others, while setting adds only the owner's: 0664
  // cleared is 0444, and 0444 set is 0644.
  mode_t mode = st.st_mode & 07777;
  mode = writable ? (mode | S_IWUSR) : (mode & ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH));
  return ::chmod(path.c_str(), mode) == 0 ? 0 : LastError();
}

std::uint32_t MakeSymlink(const std::string& target, const std::string& link) {
  if (HasNul(target) || HasNul(link)) return kBadName;
  return ::symlink(target.c_str(), link.c_str()) == 0 ? 0 : LastError();
}

namespace {
// Empties the open folder dfd. Every name is looked at without following it;
// a sub-folder is opened with O_NOFOLLOW relative to its parent, so the walk
// never leaves the tree it started in.
std::uint32_t ClearAt(int dfd, bool with_subfolders) {
  std::vector<std::string> names;
  {
    // fdopendir takes the descriptor and closedir closes it, so a duplicate is listed and dfd
    // stays open for fstatat and unlinkat.
    const int list_fd = ::dup(dfd);
    if (list_fd < 0) return LastError();
    DIR* d = ::fdopendir(list_fd);
    if (d == nullptr) {
      const std::uint32_t r = LastError();
      ::close(list_fd);
      return r;
    }
    // Every name is read before any is removed, so the removals cannot disturb the listing.
    if (const std::uint32_t r = TakeNames(d, names); r != 0) return r;
  }
  std::uint32_t first = 0;
  auto note = [&first](std::uint32_t r) {
    if (first == 0) first = r;
  };
  for (const std::string& n : names) {
    struct stat st{};
    if (::fstatat(dfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) note(LastError());  // gone meanwhile is fine
      continue;
    }
    // Without AT_SYMLINK_NOFOLLOW, fstatat looks at the target. A link to a folder is kept like a
    // folder, while any other link falls through and is unlinked.
    if (S_ISLNK(st.st_mode) && !with_subfolders) {
      struct stat target{};
      if (::fstatat(dfd, n.c_str(), &target, 0) == 0 && S_ISDIR(target.st_mode)) continue;  // counts as a folder
    }
    if (S_ISDIR(st.st_mode)) {
      if (!with_subfolders) continue;
      // O_NOFOLLOW fails if the name became a link after fstatat, so the recursion never leaves
      // the tree.
      const int cfd = ::openat(dfd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (cfd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) {  // swapped for a link or file: remove the name
          if (::unlinkat(dfd, n.c_str(), 0) != 0 && errno != ENOENT) note(LastError());
        } else if (errno != ENOENT) {
          note(LastError());
        }
        continue;
      }
      struct stat own{};
      // Made owner-writable so its own entries can be removed; a failed fchmod is not reported.
      if (::fstat(cfd, &own) == 0 && (own.st_mode & S_IWUSR) == 0) ::fchmod(cfd, (own.st_mode & 07777) | S_IWUSR);
      const std::uint32_t r = ClearAt(cfd, true);
      ::close(cfd);
      if (r != 0) note(r);
      if (::unlinkat(dfd, n.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) note(LastError());
      continue;
    }
    if (::unlinkat(dfd, n.c_str(), 0) != 0 && errno != ENOENT) note(LastError());
  }
  return first;
}
}  // namespace

std::uint32_t ClearTree(const std::string& path_in, bool with_subfolders) {
  if (HasNul(path_in)) return kBadName;
  // A trailing "/" would make the OS resolve a link in the last place.
  std::string path = path_in;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // O_NOFOLLOW refuses a link with ELOOP, which gives 1921. Trimming turns "a/b//" into "a/b",
  // while "/" stays as it is.
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return LastError();
  struct stat own{};
  if (::fstat(fd, &own) == 0 && (own.st_mode & S_IWUSR) == 0) ::fchmod(fd, (own.st_mode & 07777) | S_IWUSR);
  const std::uint32_t r = ClearAt(fd, with_subfolders);
  ::close(fd);
  return r;
}

std::uint32_t OpenFile(const std::string& path, bool write, bool create, int& fd) {
  fd = -1;
  if (HasNul(path)) return kBadName;
  // Either flag opens the file read-write, and create also empties an existing file.
  int flags = O_CLOEXEC | (write || create ? O_RDWR : O_RDONLY);
  if (create) flags |= O_CREAT | O_TRUNC;
  do {
    fd = ::open(path.c_str(), flags, 0600);  // the owner's data, not for other users
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return LastError();
  struct stat st{};
  // A folder opens read-only without error, so fstat catches it here (5); asking to write a folder
  // fails in open with EISDIR, which gives 87.
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {  // a folder is no file to read
    ::close(fd);
    fd = -1;
    return 5;
  }
  return 0;
}

std::uint32_t CloseFile(int fd) { return ::close(fd) == 0 ? 0 : LastError(); }

std::uint32_t ReadFile(int fd, void* buf, std::size_t count, std::size_t& done) {
  done = 0;
  auto* p = static_cast<char*>(buf);
  // Loops until count bytes arrive or read reports end of file; after an error, done still holds
  // the bytes read before it.
  while (done < count) {
    const ssize_t n = ::read(fd, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

std::uint32_t WriteFile(int fd, const void* buf, std::size_t count, std::size_t& done) {
  done = 0;
  const auto* p = static_cast<const char*>(buf);
  while (done < count) {
    const ssize_t n = ::write(fd, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return LastError();
    }
    // A write that moves nothing is answered as disk full (112), which also ends the loop.
    if (n == 0) return 112;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

std::uint32_t SeekFile(int fd, std::int64_t offset, int whence, std::int64_t& pos) {
  if (whence < 0 || whence > 2) {
    pos = -1;
    return 87;
  }
  const int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
  const off_t r = ::lseek(fd, static_cast<off_t>(offset), w);
  if (r < 0) {
    pos = -1;
    return LastError();
  }
  pos = static_cast<std::int64_t>(r);
  return 0;
}

std::uint32_t TruncateFile(int fd) {
  // A zero SEEK_CUR seek reads the position, so the file ends where the last read, write or seek
  // left off.
  const off_t here = ::lseek(fd, 0, SEEK_CUR);
  if (here < 0) return LastError();
  return ::ftruncate(fd, here) == 0 ? 0 : LastError();
}

std::uint32_t FlushFile(int fd) { return ::fsync(fd) == 0 ? 0 : LastError(); }

std::uint32_t HandleInfo(int fd, EntryInfo& info) {
  info = EntryInfo{};
  struct stat st{};
  // fstat describes what the descriptor refers to, so is_link stays false.
  if (::fstat(fd, &st) != 0) return LastError();
  Fill(st, info);
  return 0;
}

}  // namespace kv::fsys
