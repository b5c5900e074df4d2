// fsys: the POSIX file-system calls under the foundation's file routines.
//
// Paths are the OS's own bytes. Every call answers 0 or a Windows error number
// (2 file not found, 3 path not found, 5 access denied, 6 invalid handle,
// 17 other device, 32 in use, 80 exists, 87 bad parameter, 112 disk full,
// 123 bad name, 145 folder not empty, 206 name too long, 1117 I/O error,
// 1921 link loop): the foundation's file routines hand these numbers on as
// their own results and name them in their messages, so they are made here once.
//
// Invariants:
// - Nothing here follows a symbolic link unless the call says so; removal
//   calls act on the link itself.
// - A path holding a NUL byte is refused (123): the OS would see only the text
//   before it and act on another file.
// - ClearTree walks by descriptor (openat with O_NOFOLLOW): a folder swapped
//   for a link while the walk runs is removed as a name, never entered.
// - Reads and writes loop over short counts and EINTR.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kv::fsys {

// Windows error number for an errno value.
std::uint32_t WinErrorFromErrno(int err);

struct EntryInfo {
  bool is_dir = false;      // a folder (the link's target for a followed link)
  bool is_link = false;     // the name itself is a symbolic link
  bool is_device = false;   // character or block device, fifo or socket
  bool read_only = false;   // the owner may not write
  std::int64_t size = 0;    // bytes; 0 for a folder
  std::int64_t mtime_sec = 0;  // last write, seconds since the epoch (UTC)
  std::int64_t dev = 0, ino = 0;  // identity of the folder or file reached
};

// Information about path. The link itself is described; when it is a link and
// follow_link is set, is_dir, size, mtime and identity come from its target
// (a dangling link keeps the link's own).
std::uint32_t Stat(const std::string& path, EntryInfo& info, bool follow_link);
// Names in a folder, without "." and "..", in the order the OS gives them.
std::uint32_t ListNames(const std::string& dir, std::vector<std::string>& names);

std::uint32_t MakeDir(const std::string& path);
std::uint32_t RemoveDir(const std::string& path);
// Removes a file or a symbolic link (never a link's target).
std::uint32_t Unlink(const std::string& path);
// Renames, replacing an existing target file.
std::uint32_t Rename(const std::string& from, const std::string& to);
// Renames; an existing target is refused with 80 and left as it is.
std::uint32_t RenameNoReplace(const std::string& from, const std::string& to);
std::uint32_t SetModTime(const std::string& path, std::int64_t mtime_sec);
// Sets or clears the owner's write permission.
std::uint32_t SetOwnerWritable(const std::string& path, bool writable);
std::uint32_t MakeSymlink(const std::string& target, const std::string& link);
// Empties the folder path, which must be a real folder (a link there is
// refused with 1921). Files and links inside are removed as names; with
// with_subfolders, sub-folders are emptied and removed, else they stay, and so
// does a link that points to a folder. A folder the owner may not write is made
// writable first. Goes on past failures; answers 0 or the first error.
std::uint32_t ClearTree(const std::string& path, bool with_subfolders);

// Handle calls. OpenFile: write adds write access, create makes or empties.
std::uint32_t OpenFile(const std::string& path, bool write, bool create, int& fd);
std::uint32_t CloseFile(int fd);
// done receives the bytes moved; a short read at the end of the file is no error.
std::uint32_t ReadFile(int fd, void* buf, std::size_t count, std::size_t& done);
std::uint32_t WriteFile(int fd, const void* buf, std::size_t count, std::size_t& done);
// whence: 0 from the start, 1 from the current position, 2 from the end;
// any other value is refused with 87.
std::uint32_t SeekFile(int fd, std::int64_t offset, int whence, std::int64_t& pos);
std::uint32_t TruncateFile(int fd);  // ends the file at the current position
std::uint32_t FlushFile(int fd);
std::uint32_t HandleInfo(int fd, EntryInfo& info);

}  // namespace kv::fsys
