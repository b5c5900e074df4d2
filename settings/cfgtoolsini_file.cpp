// Settings text files: line splitting, whole-file reads that tell "missing"
// from "unreadable", and atomic replacement (temporary file, flush, rename,
// flush of the folder).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "foundation/cp1250.h"
#include "foundation/filefunc.h"
#include "foundation/utf.h"
#include "platform/fsys.h"
#include "platform/posixfile.h"
#include "settings/cfgtoolsini.h"

namespace kv {
namespace {

std::string OsPath(const std::string& name) { return Cp1250ToUtf8(name); }

[[noreturn]] void Fail(const std::string& what, const std::string& name, int err) {
  throw EIniFileError("IniFile: " + what + " '" + name + "': " + std::strerror(err));
}

std::string FolderOf(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

}  // namespace

std::vector<std::string> inidetail::SplitIniLines(std::string_view text) { return SplitTextLines(text); }

std::string inidetail::JoinIniLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out.append(l).append("\r\n");
  return out;
}

bool LoadFileIfExists(const std::string& fileName, std::string& bytes) {
  bytes.clear();
  const std::string path = OsPath(fileName);
  int fd;
  do fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;  // nothing there
    Fail("cannot open", fileName, errno);
  }
  char buf[65536];
  while (true) {
    const ssize_t r = ::read(fd, buf, sizeof buf);
    if (r < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      bytes.clear();
      Fail("cannot read", fileName, err);
    }
    if (r == 0) break;
    bytes.append(buf, static_cast<std::size_t>(r));
  }
  ::close(fd);
  return true;
}

void SaveFileAtomically(const std::string& fileName, std::string_view bytes) {
  std::string path = OsPath(fileName);
  if (path.empty()) throw EIniFileError("IniFile: no file name");
  // Keep a symbolic link and replace the file it points to.
  struct stat st{};
  bool existed = false;
  mode_t mode = 0666;
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      char* real = ::realpath(path.c_str(), nullptr);
      if (real) {
        path = real;
        std::free(real);
      }
    }
    if (::stat(path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) throw EIniFileError("IniFile: '" + fileName + "' is a folder");
      // The rename below would replace even a file nobody may write; a
      // settings file made read-only by its owner stays as it is.
      if ((st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0)
        Fail("cannot write", fileName, EACCES);
      existed = true;
      mode = st.st_mode & 07777;
    }
  }
  const std::string folder = FolderOf(path);
  const auto cpSlash = fileName.find_last_of('/');
  if (cpSlash != std::string::npos && cpSlash > 0 && !ForceDirectoriesEx(fileName.substr(0, cpSlash)))
    Fail("cannot create the folder of", fileName, errno ? errno : ENOTDIR);

  // A temporary name of this writer's own, which the start's clean-up knows
  // (RemoveLeftoverTemps): a crash's leftover goes, another program's stays.
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; fd < 0; ++attempt) {
    tmp = WriterTempName(path);
    do fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0 && (errno != EEXIST || attempt == 16)) Fail("cannot create a temporary file for", fileName, errno);
  }
  auto abandon = [&](const char* what, int err) {
    ::close(fd);
    ::unlink(tmp.c_str());
    Fail(what, fileName, err);
  };
  if (existed) {
    if (::fchmod(fd, mode) != 0) abandon("cannot set the mode of", errno);
  } else if (::fchmod(fd, 0600) != 0) {  // a new settings file is the owner's alone
    abandon("cannot set the mode of", errno);
  }
  errno = 0;
  std::size_t written = 0;
  if (fsys::WriteFile(fd, bytes.data(), bytes.size(), written) != 0) abandon("cannot write", errno ? errno : ENOSPC);
  if (::fsync(fd) != 0) abandon("cannot flush", errno);
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    Fail("cannot close", fileName, err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    Fail("cannot replace", fileName, err);
  }
  // The rename itself becomes durable with the folder.
  const int dfd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

}  // namespace kv
