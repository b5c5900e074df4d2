#include "app/privatefolders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "foundation/StrFunc.h"
#include "foundation/cp1250.h"
#include "foundation/filefunc.h"
#include "platform/osenv.h"

namespace kv {

namespace {

constexpr mode_t kOthers = S_IRWXG | S_IRWXO;

// Narrows one entry of an open folder; a link or a missing entry is skipped.
int NarrowAt(int dirFd, const char* name, bool wantDir) {
  struct stat st{};
  if (::fstatat(dirFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
  if (wantDir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return 0;
  if ((st.st_mode & kOthers) == 0) return 0;
  return ::fchmodat(dirFd, name, st.st_mode & 07777 & ~kOthers, 0) == 0 ? 1 : 0;
}

}  // namespace

bool IsTableFileName(const std::string& name) {
  static constexpr std::array<std::string_view, 6> kTables = {"ravod", "ravom", "ravocfg", "ravob", "ravox", "ravoz"};
  return std::any_of(kTables.begin(), kTables.end(), [&](std::string_view t) {
    // "ravod.dat", "ravod.ix", "ravod.def", "ravod.dat.new", "ravod~ri.ix"...
    return name.size() > t.size() && name.compare(0, t.size(), t) == 0 &&
           (name[t.size()] == '.' || name[t.size()] == '~');
  });
}

int NarrowOwnFolders(const std::vector<OwnFolder>& folders) {
  int changed = 0;
  for (const OwnFolder& f : folders) {
    if (f.path.empty()) continue;
    std::string path = f.path;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // O_NOFOLLOW: a folder replaced by a link is not ours to narrow.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st{};
    if (f.narrowFolder && ::fstat(fd, &st) == 0 && (st.st_mode & kOthers) != 0 &&
        ::fchmod(fd, st.st_mode & 07777 & ~kOthers) == 0)
      ++changed;
    for (const std::string& name : f.files) changed += NarrowAt(fd, name.c_str(), false);
    if (f.tableFiles) {
      if (DIR* d = ::fdopendir(::dup(fd))) {
        while (const dirent* e = ::readdir(d))
          if (IsTableFileName(e->d_name)) changed += NarrowAt(fd, e->d_name, false);
        ::closedir(d);
      }
    }
    ::close(fd);
  }
  return changed;
}

void NarrowStartFolders(const std::string& iniPath, const std::string& dataDir, bool defaultDataDir,
                        bool besideProgram) {
  std::vector<OwnFolder> folders;
  const std::string ini = ToOsPath(iniPath);
  const std::size_t slash = ini.find_last_of('/');
  if (slash != std::string::npos) {
    // Beside the program the folder is the program's, not the settings'.
    folders.push_back({ini.substr(0, slash), {ini.substr(slash + 1)}, false, !besideProgram});
  }
  if (defaultDataDir) {
    std::string data = ToOsPath(dataDir);
    while (data.size() > 1 && data.back() == '/') data.pop_back();
    folders.push_back({data, {"kalvento.jnl", "kalvento.lck"}, true, true});
    // The user folder the program made to hold its data folder.
    if (!besideProgram) folders.push_back({data.substr(0, data.find_last_of('/')), {}, false, true});
  }
  // The office detection's cache, kept in a folder of its own.
  const std::string config = osenv::XdgConfigHome();
  if (!config.empty()) {
    std::string base = StrFunc::JustFileName(iniPath);
    base = base.substr(0, base.find_last_of('.'));
    if (!base.empty()) folders.push_back({ToOsPath(Utf8ToCp1250(config) + "/." + base), {"office_detect.ini"}, false, true});
  }
  NarrowOwnFolders(folders);
}

}  // namespace kv
