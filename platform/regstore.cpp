// The registry store's roots, handles, locking and durable writes.
#include "platform/regstore.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <mutex>
#include <unordered_map>

#include "platform/osenv.h"
#include "platform/posixfile.h"

namespace kv::regstore {
namespace {

// One slot per predefined root handle, kClassesRoot through kDynData in that order; RootIndex maps
// a handle to its slot, so the file names here must keep the same order.
constexpr int kRoots = 7;
constexpr const char* kRootFileNames[kRoots] = {"classesroot", "currentuser", "localmachine", "users",
                                                 "performancedata", "currentconfig", "dyndata"};
// Folder for the roots that are not per user, used when the folder variable is unset or empty.
constexpr const char* kMachineFolder = "/etc/kalvento/registry";
// A store file larger than this is not read (a settings store never grows so).
constexpr off_t kMaxFileSize = 64 << 20;
// SetValue refuses a value name longer than this many bytes with kBadParameter; the other value
// calls do not check it.
constexpr std::size_t kMaxValueName = 16383;

// What identifies one version of a store file; every write renames a new file
// over the old one, so the inode alone already changes.
struct FileId {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  // Seconds times 1000000000 plus the nanosecond part, so two writes within one second still give
  // different ids.
  std::int64_t mtimeNs = 0;
  // Defaulted equality compares every field; Refresh treats any difference as a replaced file, and
  // two absent files (all fields default) compare equal.
  bool operator==(const FileId&) const = default;
};

// Cache of one root's parsed tree plus its lock and batch bookkeeping; the public calls reach it
// while holding gMutex.
struct RootState {
  // Once set, folder and file stay fixed until ForgetLoadedRoots resets the slot.
  bool resolved = false;
  std::string folder, file;
  // True while tree mirrors the file version in id; false makes the next Refresh read the file
  // again.
  bool loaded = false;
  bool unreadable = false;  // the file exists but cannot be read: never replace it
  FileId id;
  Key tree;
  int lockFd = -1;  // held while locked
  // lockDepth counts nested Lock calls so only the outermost Unlock releases the flock; batchDepth
  // counts open batches, and dirty marks a change held back for the batch's commit.
  int lockDepth = 0;
  int batchDepth = 0;
  bool dirty = false;
};

// What an opened handle stands for: its root slot, the path levels as they were passed (folded at
// each walk), and the access mask it was opened with.
struct OpenKeyInfo {
  int root = 0;
  std::vector<std::string> path;
  std::uint32_t access = 0;
};

// Recursive so that a thread inside a Batch, which keeps an extra hold on it, can still enter the
// public calls.
std::recursive_mutex gMutex;
RootState gRoots[kRoots];
std::unordered_map<Handle, OpenKeyInfo> gHandles;
// Opened handles are numbered upward from here; a number is never handed out twice in one run, not
// even after ForgetLoadedRoots.
Handle gNextHandle = 0x1000;

// Maps the seven predefined handles to slots 0..6, e.g. kCurrentConfig (0x80000005) gives 5; any
// other value, opened handles included, gives -1.
int RootIndex(Handle h) {
  if (h >= kClassesRoot && h <= kDynData) return static_cast<int>(h - kClassesRoot);
  return -1;
}

// Slots 1 and 5 are kCurrentUser and kCurrentConfig, the roots kept in the user's config folder.
bool IsUserRootIndex(int r) { return r == 1 || r == 5; }

RootState& Root(int r) {
  RootState& s = gRoots[r];
  // Resolved on first use, so the environment is read at that moment; ForgetLoadedRoots makes the
  // next use read it again.
  if (!s.resolved) {
    s.resolved = true;
    const auto dir = osenv::GetEnv(kDirVariable);
    if (dir && !dir->empty()) {
      s.folder = *dir;
    } else if (IsUserRootIndex(r)) {
      const std::string base = osenv::XdgConfigHome();
      // With no config home the folder stays empty, which later makes the root unreadable and
      // unwritable instead of falling back to another place.
      s.folder = base.empty() ? std::string() : base + "/kalvento/registry";
    } else {
      s.folder = kMachineFolder;
    }
    while (s.folder.size() > 1 && s.folder.back() == '/') s.folder.pop_back();
    s.file = s.folder.empty() ? std::string() : s.folder + "/" + kRootFileNames[r] + ".kvreg";
  }
  return s;
}

// An absent or unstatable file gives the default id with exists false.
FileId StatId(const std::string& file) {
  FileId id;
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return id;
  id.exists = true;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  id.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  return id;
}

// Reads the whole file into bytes, retrying reads that a signal interrupted; err gets errno on
// failure, or EFBIG when the file exceeds kMaxFileSize (64 << 20 = 67108864 bytes) before or
// during the read.
bool ReadWhole(const std::string& file, std::string& bytes, int& err) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err = errno;
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || st.st_size > kMaxFileSize) {
    err = EFBIG;
    ::close(fd);
    return false;
  }
  bytes.clear();
  char buf[65536];
  while (true) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      err = errno;
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    // Checked again while reading because the file can grow after the fstat.
    if (bytes.size() > static_cast<std::size_t>(kMaxFileSize)) {
      err = EFBIG;
      ::close(fd);
      return false;
    }
  }
  ::close(fd);
  return true;
}

// Creates each prefix that ends before a slash, then the whole path, with mode 0700; e.g. "/a/b"
// tries "/a" then "/a/b". It stops silently at the first failure other than EEXIST, leaving Lock's
// open to fail.
void MakeFolders(const std::string& folder) {
  for (std::size_t i = 1; i <= folder.size(); ++i) {
    if (i == folder.size() || folder[i] == '/') {
      const std::string part = folder.substr(0, i);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return;
    }
  }
}

// Takes the root's exclusive flock, creating the folders and the lock file as needed; nested calls
// only raise lockDepth. Fails with no folder, when the lock file cannot be opened, or on a flock
// error other than EINTR, which is retried.
bool Lock(int r) {
  RootState& s = Root(r);
  if (s.lockDepth > 0) {
    ++s.lockDepth;
    return true;
  }
  if (s.folder.empty()) return false;
  MakeFolders(s.folder);
  // A fresh open per lock: a forked child must never share our lock.
  const int fd = ::open((s.file + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return false;
    }
  }
  s.lockFd = fd;
  s.lockDepth = 1;
  return true;
}

// Calls at depth 0 do nothing; only the call that brings the depth to zero releases and closes the
// lock file.
void Unlock(int r) {
  RootState& s = Root(r);
  if (s.lockDepth <= 0 || --s.lockDepth > 0) return;
  ::flock(s.lockFd, LOCK_UN);
  ::close(s.lockFd);
  s.lockFd = -1;
}

std::string CorruptName(const std::string& file) {
  const std::time_t now = std::time(nullptr);
  std::tm tm {};
  ::gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%S", &tm);
  std::string name = file + ".corrupt-" + stamp;
  for (int n = 1; StatId(name).exists; ++n) name = file + ".corrupt-" + stamp + "-" + std::to_string(n);
  return name;
}

void Refresh(int r);

// Called with a text that did not parse; re-checks under the lock so that a
// file another process just replaced is never moved aside by mistake.
void HandleCorrupt(int r) {
  RootState& s = Root(r);
  if (!Lock(r)) {
    // Cannot lock (no rights): read nothing from it, and never write it.
    s.tree = Key{};
    s.loaded = true;
    s.unreadable = true;
    s.id = StatId(s.file);
    return;
  }
  std::string bytes, why;
  int err = 0;
  // Stat and read again under the lock: only a file that still exists, reads fully and still fails
  // to parse is moved aside.
  const FileId id = StatId(s.file);
  Key tree;
  if (id.exists && ReadWhole(s.file, bytes, err) && !ParseStoreText(bytes, tree, &why)) {
    const std::string aside = CorruptName(s.file);
    // Renaming keeps the damaged bytes for inspection; the root then starts empty and the next
    // save writes a new file in its place.
    if (::rename(s.file.c_str(), aside.c_str()) == 0) {
      ::syslog(LOG_ERR, "registry store %s cannot be read (%s); moved aside to %s, starting empty",
               s.file.c_str(), why.c_str(), aside.c_str());
      s.tree = Key{};
      // Taken after the rename, so normally an id with exists false, which Refresh reads as an
      // absent file matching the empty tree.
      s.id = StatId(s.file);
      s.loaded = true;
      s.unreadable = false;
    } else {
      ::syslog(LOG_ERR, "registry store %s cannot be read (%s) nor moved aside", s.file.c_str(), why.c_str());
      s.tree = Key{};
      s.id = id;
      s.loaded = true;
      s.unreadable = true;
    }
    Unlock(r);
    return;
  }
  s.loaded = false;  // it changed meanwhile: load again
  Unlock(r);
  // Covers every other outcome of the second look: no file, a read error, or text that now parses.
  Refresh(r);
}

// Brings the root's tree up to the file on disk.
void Refresh(int r) {
  RootState& s = Root(r);
  if (s.batchDepth > 0 && s.loaded) return;  // the batch holds the lock: nobody else changed it
  // No folder could be found: an empty tree marked unreadable, so Mutate refuses every change.
  if (s.file.empty()) {
    s.tree = Key{};
    s.loaded = true;
    s.unreadable = true;
    return;
  }
  const FileId id = StatId(s.file);
  // Same identity as the cached version means the tree is current; the usual path for repeated
  // reads.
  if (s.loaded && id == s.id) return;
  // A missing file is an empty root that may be written.
  if (!id.exists) {
    s.tree = Key{};
    s.id = id;
    s.loaded = true;
    s.unreadable = false;
    return;
  }
  std::string bytes;
  int err = 0;
  // A file that exists but cannot be read is kept as is; unreadable stops any change from writing
  // over it.
  if (!ReadWhole(s.file, bytes, err)) {
    s.tree = Key{};
    s.id = id;
    s.loaded = true;
    s.unreadable = true;
    return;
  }
  Key tree;
  // Parse errors go through HandleCorrupt, which takes the lock before deciding anything.
  if (!ParseStoreText(bytes, tree, nullptr)) {
    HandleCorrupt(r);
    return;
  }
  s.tree = std::move(tree);
  s.id = StatId(s.file) == id ? id : FileId{};  // replaced while read: read again next time
  s.loaded = true;
  s.unreadable = false;
}

// Writes the root's whole tree through ReplaceFileContents and records the new identity so the
// next Refresh does not reread its own write; callers hold the root's lock.
bool Save(int r) {
  RootState& s = Root(r);
  PosixFileApi api;
  if (!ReplaceFileContents(api, s.file, FormatStoreText(s.tree))) {
    s.loaded = false;  // drop the change that did not get there
    return false;
  }
  s.id = StatId(s.file);
  return true;
}

// Walks up until some level exists; e.g. for "/home/u/.config/x/registry" with only
// "/home/u/.config" present, that folder must be a directory with write and search rights. A stat
// error other than ENOENT, or a relative path with no existing level, gives false.
bool FolderWritable(const std::string& folder) {
  // The nearest level that exists decides; it must be a folder we may write.
  std::string f = folder;
  while (!f.empty()) {
    struct stat st {};
    if (::stat(f.c_str(), &st) == 0) return S_ISDIR(st.st_mode) && ::access(f.c_str(), W_OK | X_OK) == 0;
    if (errno != ENOENT) return false;
    const auto slash = f.rfind('/');
    if (slash == std::string::npos) return false;
    // Cutting at a leading slash keeps "/", so the filesystem root is the last level checked.
    f.resize(slash == 0 ? 1 : slash);
  }
  return false;
}

// Writable when the folder allows creating files and the store file is either absent or itself
// writable.
bool RootWritable(int r) {
  RootState& s = Root(r);
  if (s.file.empty()) return false;
  if (!FolderWritable(s.folder)) return false;
  return ::access(s.file.c_str(), F_OK) != 0 || ::access(s.file.c_str(), W_OK) == 0;
}

std::vector<std::string> SplitPath(std::string_view path) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t bs = path.find('\\', start);
    if (bs == std::string_view::npos) bs = path.size();
    if (bs > start) out.emplace_back(path.substr(start, bs - start));
    start = bs + 1;
  }
  return out;
}

// Follows the levels from a key, folding each name for the lookup; null when any level is missing.
// The pointer is valid only until the tree is replaced or that key erased.
Key* Walk(Key& from, const std::vector<std::string>& path) {
  Key* k = &from;
  for (const auto& level : path) {
    auto it = k->subkeys.find(FoldName(level));
    if (it == k->subkeys.end()) return nullptr;
    k = &it->second;
  }
  return k;
}

// Root index and path of a handle; false for an unknown handle.
bool Resolve(Handle h, int& root, std::vector<std::string>& path, std::uint32_t& access) {
  const int r = RootIndex(h);
  if (r >= 0) {
    root = r;
    path.clear();
    access = kKeyAllAccess;
    return true;
  }
  auto it = gHandles.find(h);
  if (it == gHandles.end()) return false;
  root = it->second.root;
  path = it->second.path;
  access = it->second.access;
  return true;
}

// Bits 2 and 4, KEY_SET_VALUE and KEY_CREATE_SUB_KEY: kKeyRead (0x20019) has neither, kKeyWrite
// (0x20006) has both.
bool HasWriteAccess(std::uint32_t access) { return (access & 0x6) != 0; }

// Reads the key of a handle (plus subkey levels); a result code when absent.
std::uint32_t ReadNode(Handle h, std::string_view subkey, Key*& node, int& root) {
  std::vector<std::string> path;
  std::uint32_t access = 0;
  if (!Resolve(h, root, path, access)) return kBadHandle;
  Refresh(root);
  Key* base = Walk(Root(root).tree, path);
  // The handle's own key is gone (kKeyDeleted), as opposed to a missing subkey below it
  // (kNotFound).
  if (!base) return kKeyDeleted;
  node = Walk(*base, SplitPath(subkey));
  return node ? kOk : kNotFound;
}

// Runs one change under the root's lock and writes it through, unless a batch
// collects it.
template <class Change>
std::uint32_t Mutate(Handle h, Change change) {
  int r = 0;
  std::vector<std::string> path;
  std::uint32_t access = 0;
  if (!Resolve(h, r, path, access)) return kBadHandle;
  // Rights are checked before locking: first the handle's mask, then folder and file permissions.
  if (!HasWriteAccess(access) || !RootWritable(r)) return kAccessDenied;
  if (!Lock(r)) return kAccessDenied;
  RootState& s = Root(r);
  // Reload under the lock so the change applies to the latest file and another process's changes
  // are kept.
  Refresh(r);
  if (s.unreadable) {
    Unlock(r);
    return kAccessDenied;
  }
  // Stays kKeyDeleted when the handle's key no longer exists; the change is then not run.
  std::uint32_t result = kKeyDeleted;
  bool changed = false;
  // The change sets changed only when it altered the tree, so a call that alters nothing writes no
  // file.
  if (Key* base = Walk(s.tree, path)) result = change(*base, changed);
  if (changed) {
    // Inside a batch the save waits for Commit; otherwise a failed save leaves loaded false, so
    // the next Refresh drops the change, and kWriteFault is returned.
    if (s.batchDepth > 0) s.dirty = true;
    else if (!Save(r)) result = kWriteFault;
  }
  Unlock(r);
  return result;
}

// Depth counts the handle's own levels too: a handle 510 deep plus a\b\c gives 513, over
// kMaxDepth, and is refused; each level may have at most kMaxKeyName bytes.
bool ValidLevels(const std::vector<std::string>& levels, std::size_t depthBefore) {
  if (levels.size() + depthBefore > kMaxDepth) return false;
  for (const auto& l : levels)
    if (l.size() > kMaxKeyName) return false;
  return true;
}

// The entry lives until CloseKey or ForgetLoadedRoots.
Handle NewHandle(int root, std::vector<std::string> path, std::uint32_t access) {
  const Handle h = gNextHandle++;
  gHandles[h] = OpenKeyInfo{root, std::move(path), access};
  return h;
}

}  // namespace

// Returns the ReadNode result when the handle is bad, its key is gone or the subkey is missing;
// write access is refused up front when the root cannot be written.
std::uint32_t OpenKey(Handle key, std::string_view subkey, std::uint32_t access, Handle& result) {
  std::lock_guard<std::recursive_mutex> g(gMutex);
  result = kInvalidHandle;
  int r = 0;
  Key* node = nullptr;
  const std::uint32_t rc = ReadNode(key, subkey, node, r);
  if (rc != kOk) return rc;
  if (HasWriteAccess(access) && !RootWritable(r)) return kAccessDenied;
  std::vector<std::string> path;
  std::uint32_t baseAccess = 0;
  // ReadNode already accepted the handle, so this succeeds; the new path is the base path plus the
  // subkey levels as passed.
  Resolve(key, r, path, baseAccess);
  for (auto& level : SplitPath(subkey)) path.push_back(std::move(level));
  result = NewHandle(r, std::move(path), access);
  return kOk;
}

std::uint32_t CreateKey(Handle key, std::string_view subkey, std::uint32_t access, Handle& result) {
  std::lock_guard<std::recursive_mutex> g(gMutex);
  result = kInvalidHandle;
  int r = 0;
  std::vector<std::string> path;
  std::uint32_t baseAccess = 0;
  if (!Resolve(key, r, path, baseAccess)) return kBadHandle;
  const std::vector<std::string> levels = SplitPath(subkey);
  // Checked before any change, so a path that is too deep or has a too long level creates nothing.
  if (!ValidLevels(levels, path.size())) return kBadParameter;
  // Creating needs rights on the root, whatever the base handle allows.
  {
    Key* node = nullptr;
    int r2 = 0;
    // An existing key opened without write access needs neither the lock nor a writable root.
    if (ReadNode(key, subkey, node, r2) == kOk && !HasWriteAccess(access)) {
      for (const auto& l : levels) path.push_back(l);
      result = NewHandle(r, std::move(path), access);
      return kOk;
    }
  }
  // The change walks the base path in the locked, refreshed tree and adds only missing levels with
  // the case as passed; existing levels are reused whatever their case, and changed stays false
  // when all exist.
  const std::uint32_t rc = Mutate(static_cast<Handle>(kClassesRoot + r),
                                  [&](Key& rootKey, bool& changed) -> std::uint32_t {
                                    Key* k = Walk(rootKey, path);
                                    if (!k) return kKeyDeleted;
                                    for (const auto& level : levels) {
                                      const std::string folded = FoldName(level);
                                      auto it = k->subkeys.find(folded);
                                      if (it == k->subkeys.end()) {
                                        it = k->subkeys.emplace(folded, Key{}).first;
                                        it->second.name = level;
                                        changed = true;
                                      }
                                      k = &it->second;
                                    }
                                    return kOk;
                                  });
  if (rc != kOk) return rc;
  for (const auto& l : levels) path.push_back(l);
  result = NewHandle(r, std::move(path), access);
  return kOk;
}

std::uint32_t CloseKey(Handle key) {
  std::lock_guard<std::recursive_mutex> g(gMutex);
  if (RootIndex(key) >= 0) return kOk;
  return gHandles.erase(key) ? kOk : kBadHandle;
}

// Matches by folded name; an existing value keeps its name's case and its position and is
// rewritten only when type or bytes differ, so setting the same DWORD again writes no file.
std::uint32_t SetValue(Handle key, std::string_view name, std::uint32_t type, std::string_view data) {
  std::lock_guard<std::recursive_mutex> g(gMutex);
  if (name.size() > kMaxValueName) return kBadParameter;
  return Mutate(key, [&](Key& k, bool& changed) -> std::uint32_t {
    const std::string folded = FoldName(name);
    for (Value& v : k.values) {
      if (FoldName(v.name) == folded) {
        if (v.type != type || v.data != data) {
          v.type = type;
          v.data = std::string(data);
          changed = true;
        }
        return kOk;
      }
    }
    k.values.push_back(Value{std::string(name), type, std::string(data)});
    changed = true;
    return kOk;
  });
}

// Reads the refreshed cache without taking the file lock; the first value whose folded name
// matches wins.
std::uint32_t QueryValue(Handle key, std::string_view name, std::uint32_t* type, std::string* data) {
  std::lock_guard<std::recursive_mutex> g(gMutex);
  Key* node = nullptr;
  int r = 0;
  const std::uint32_t rc = ReadNode(key, {}, node, r);
  if (rc != kOk) return rc;
  const std::string folded = FoldName(name);
  for (const Value& v : node->values) {
    if (FoldName(v.name) == folded) {
      if (type) *type = v.type;
      if (data) *data = v.data;
      return kOk;
    }
  }
  return kNotFound;
}

// Erasing keeps the other values' order, so EnumValue indexes after the removed one shift down by
// one.
std::uint32_t DeleteValue(Handle key, std::string_view name) {
  std::lock_guard<std::recursive_mutex> g(gMutex);
  return Mutate(key, [&](Key& k, bool& changed) -> std::uint32_t {
    const std::string folded = FoldName(name);
    for (auto it = k.values.begin(); it != k.values.end(); ++it) {
      if (FoldName(it->name) == folded) {
        k.values.erase(it);
        changed = true;
        return kOk;
      }
    }
    return kNotFound;
  });
}

std::uint32_t DeleteKey(Handle key, std::string_view subkey) {
  std::lock_guard<std::recursive_mutex> g(gMutex);
  const std::vector<std::string> levels = SplitPath(subkey);
  // A subkey made only of backslashes, or empty, names no key to delete.
  if (levels.empty()) return kBadParameter;
  return Mutate(key, [&](Key& k, bool& changed) -> std::uint32_t {
    // The parent is the walk over all levels but the last; a key with subkeys is refused, one with
    // only values is removed together with them.
    Key* parent = Walk(k, std::vector<std::string>(levels.begin(), levels.end() - 1));
    if (!parent) return kNotFound;
    auto it = parent->subkeys.find(FoldName(levels.back()));
    if (it == parent->subkeys.end()) return kNotFound;
    if (!it->second.subkeys.empty()) return kAccessDenied;
    parent->subkeys.erase(it);
    changed = true;
    return kOk;
  });
}

// Indexes the subkeys map, ordered by folded name, stepping linearly to index; indexes shift when
// keys are added or removed between calls.
std::uint32_t EnumKey(Handle key, std::uint32_t index, std::string& name) {
  std::lock_guard<std::recursive_mutex> g(gMutex);
  Key* node = nullptr;
  int r = 0;
  const std::uint32_t rc = ReadNode(key, {}, node, r);
  if (rc != kOk) return rc;
  if (index >= node->subkeys.size()) return kNoMoreItems;
  auto it = node->subkeys.begin();
  std::advance(it, index);
  // The case-kept name, not the folded map key.
  name = it->second.name;
  return kOk;
}

std::uint32_t EnumValue(Handle key, std::uint32_t index, std::string& name) {
  std::lock_guard<std::recursive_mutex> g(gMutex);
  Key* node = nullptr;
  int r = 0;
  const std::uint32_t rc = ReadNode(key, {}, node, r);
  if (rc != kOk) return rc;
  if (index >= node->values.size()) return kNoMoreItems;
  name = node->values[index].name;
  return kOk;
}

// The same checks Mutate makes before locking; whether the key still exists is not looked at.
bool CanWrite(Handle key) {
  std::lock_guard<std::recursive_mutex> g(gMutex);
  int r = 0;
  std::vector<std::string> path;
  std::uint32_t access = 0;
  if (!Resolve(key, r, path, access)) return false;
  return HasWriteAccess(access) && RootWritable(r);
}

// Unknown handle, unwritable root or a failed lock give an idle batch: done_ is set and its Commit
// returns true.
Batch::Batch(Handle key) {
  std::lock_guard<std::recursive_mutex> g(gMutex);
  int r = 0;
  std::vector<std::string> path;
  std::uint32_t access = 0;
  if (!Resolve(key, r, path, access) || !RootWritable(r) || !Lock(r)) {
    done_ = true;
    return;
  }
  gMutex.lock();  // held for the batch's life: other threads wait for its end
  RootState& s = Root(r);
  // Only the outermost batch reloads and clears dirty; while batchDepth is positive Refresh skips
  // reloading, since the lock keeps other writers out.
  if (s.batchDepth == 0) {
    Refresh(r);
    s.dirty = false;
  }
  ++s.batchDepth;
  root_ = r;
}

Batch::~Batch() { Commit(); }

// Runs once; later calls and the destructor return true. Only the outermost batch saves, and only
// when a change was held back; each batch releases one lock level and the extra mutex hold from
// its constructor.
bool Batch::Commit() {
  if (done_) return true;
  done_ = true;
  std::lock_guard<std::recursive_mutex> g(gMutex);
  RootState& s = Root(root_);
  bool ok = true;
  if (--s.batchDepth == 0 && s.dirty) {
    s.dirty = false;
    ok = Save(root_);
  }
  Unlock(root_);
  gMutex.unlock();
  return ok;
}

// Resolves the root on first call, so the folder variable is read then.
std::string RootFolder(Handle root) {
  std::lock_guard<std::recursive_mutex> g(gMutex);
  const int r = RootIndex(root);
  return r < 0 ? std::string() : Root(r).folder;
}

std::string RootFile(Handle root) {
  std::lock_guard<std::recursive_mutex> g(gMutex);
  const int r = RootIndex(root);
  return r < 0 ? std::string() : Root(r).file;
}

// Closing a lock descriptor drops the flock held through it; the handle counter is not reset, so
// old handle numbers stay unknown rather than reused.
void ForgetLoadedRoots() {
  std::lock_guard<std::recursive_mutex> g(gMutex);
  for (int r = 0; r < kRoots; ++r) {
    RootState& s = gRoots[r];
    if (s.lockFd >= 0) ::close(s.lockFd);
    s = RootState{};
  }
  gHandles.clear();
}

}  // namespace kv::regstore
