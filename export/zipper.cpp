#include "export/zipper.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>

#include "export/vss.h"
#include "export/zipspan.h"
#include "foundation/StrFunc.h"
#include "foundation/cp1250.h"
#include "foundation/filefunc.h"
#include "foundation/fileroot.h"
#include "platform/posixfile.h"

namespace kv {
namespace {

constexpr std::array<std::string_view, 40> kCompressedExtensions = {
    "ZIP", "GZ",  "GZIP", "7Z",   "ABF", "RAR", "ARJ", "TAR.GZ", "ARC",  "TGZ", "MSI", "CAB", "ISO", "NGR",
    "IMG", "ASHDISC", "TIB", "VHD", "VHDX", "VMDK", "JPG", "JPEG", "TIF", "TIFF", "AVI", "MP4", "MKV", "MOV",
    "MP3", "WMV", "WMA", "MPG", "MPEG", "VOB", "MPEG4", "TS", "MTS", "M4V", "H264", "H265"};

constexpr std::array<std::string_view, 11> kExcludedExtensions = {
    "SWP", "TMP", "TEMP", "LCK", "DMP", "ODT#", "ODS#", "ODP#", "LOCK", "DUMP", "PART"};
constexpr std::array<std::string_view, 5> kExcludedParts = {"~LOCK", ".LOCK", ".~LOCK", "~.LOCK", "\\USRCLASS.DAT"};
constexpr std::array<std::string_view, 19> kExcludedAtRoot = {
    ":\\HIBERFIL.SYS", ":\\SWAPFILE.SYS", ":\\PAGEFILE.SYS", ":\\SYSTAG.BIN",    ":\\BOOTMGR",
    ":\\BOOTNXT",      ":\\ESD",          ":\\CONFIG.MSI",   ":\\$WINREAGENT",   ":\\$WINDOWS.~WS",
    ":\\$WINDOWS.~BT", ":\\$RECYCLE.BIN", ":\\@RECYCLE.BIN", ":\\RECYCLE.BIN",   ":\\$RECYCLE",
    ":\\@RECYCLE",     ":\\RECYCLE",      ":\\RECOVERY",     ":\\ONEDRIVETEMP"};
constexpr std::array<std::string_view, 6> kExcludedLastElements = {
    "@RECENTLY-SNAPSHOT", "@RECYCLE", "$RECENTLY-SNAPSHOT", "$RECYCLE", "RECENTLY-SNAPSHOT", "RECYCLE"};

// Upper-cased, "/" read as "\".
std::string Canonical(std::string_view path) {
  std::string s = StrFunc::UpperCaseCP1250(path);
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

template <std::size_t N>
bool In(const std::array<std::string_view, N>& list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool IsExcludedFolderElement(std::string_view e) {
  if (e.find("CACHE") != std::string_view::npos || e.find("CRASH REPORT") != std::string_view::npos) return true;
  if (e == "SWAP" || e == "TRASH") return true;
  for (std::size_t skip = 0; skip <= 1 && skip < e.size(); ++skip)
    if (StartsWith(e.substr(skip), "RECYCLE") || StartsWith(e.substr(skip), "RECENTLY-SNAPSHOT")) return true;
  return false;
}

// x * 3 / 4 to the nearest integer, halves to even.
std::size_t ThreeQuarters(std::size_t count) {
  std::size_t q = count * 3 / 4;
  const std::size_t r = count * 3 % 4;
  if (r > 2 || (r == 2 && q % 2 == 1)) ++q;
  return q;
}

std::string VolumeName(std::string_view archive, int n) {
  char ext[16];  // room for any int, though volumes stop at 99
  std::snprintf(ext, sizeof ext, "z%02d", n);
  return simplestrfunc::ChangeExt(archive, ext);
}

// The file and its volumes .z01, .z02, ... (up to the first missing one).
void DeleteWithVolumes(const std::string& file) {
  DeleteFileLong(file);
  for (int n = 1; n <= kZipMaxVolumes && PathExists(VolumeName(file, n)); ++n) DeleteFileLong(VolumeName(file, n));
}

bool Readable(const std::string& name) {
  std::FILE* f = std::fopen(ToOsPath(name).c_str(), "rb");
  if (!f) return false;
  std::fclose(f);
  return !DirectoryExistsEx(name);
}

}  // namespace

bool IsCompressedExtension(std::string_view extension) {
  return In(kCompressedExtensions, StrFunc::UpperCaseCP1250(extension));
}

bool IsExcludedFromBackup(std::string_view pathIn, std::string_view baseFolder) {
  std::string path = Canonical(pathIn);
  const std::string base = Canonical(baseFolder);
  if (!base.empty() && StartsWith(path, base)) path.erase(0, base.size());

  const std::size_t lastSep = path.rfind('\\');
  const std::string last = lastSep == std::string::npos ? path : path.substr(lastSep + 1);
  const std::size_t dot = last.rfind('.');
  if (dot != std::string::npos && In(kExcludedExtensions, std::string_view(last).substr(dot + 1))) return true;
  for (std::string_view part : kExcludedParts)
    if (path.find(part) != std::string::npos) return true;
  const std::size_t root = path.find(":\\");
  if (root != std::string::npos) {
    const std::string_view rest = std::string_view(path).substr(root);
    for (std::string_view p : kExcludedAtRoot)
      if (StartsWith(rest, p)) return true;
  }
  if (In(kExcludedLastElements, last)) return true;
  if (lastSep != std::string::npos) {
    std::size_t start = 0;
    while (start < lastSep) {
      std::size_t end = path.find('\\', start);
      if (end == std::string::npos || end > lastSep) end = lastSep;
      if (IsExcludedFolderElement(std::string_view(path).substr(start, end - start))) return true;
      start = end + 1;
    }
  }
  return false;
}

TZip::TZip() = default;

bool TZip::AcceptFile(std::string_view name) const {
  if (exclusionTest && IsExcludedFromBackup(name, baseFolder)) return true;
  std::string lower = StrFunc::LowerCaseCP1250(name);
  std::replace(lower.begin(), lower.end(), '/', '\\');
  for (const std::string& prefix : exclusions) {
    std::string p = StrFunc::LowerCaseCP1250(prefix);
    std::replace(p.begin(), p.end(), '/', '\\');
    if (!p.empty() && StartsWith(lower, p)) return true;
  }
  return false;
}

bool TZip::AddFile(std::string_view name) {
  if (DirectoryExistsEx(name)) {
    const std::string key = "SD:" + StrFunc::UpperCaseCP1250(name);
    const std::vector<std::string> listing = FindFilesByMask(name, true, false, "*.*", dayFrom, dayTo, false);
    const bool mixed = std::any_of(folderKeys_.begin(), folderKeys_.end(),
                                   [](const std::string& k) { return !StartsWith(k, "SD:"); });
    const bool checkRepeats = std::find(folderKeys_.begin(), folderKeys_.end(), key) != folderKeys_.end() ||
                              singleFileAdded_ || mixed;
    if (files_.empty()) {
      files_ = listing;
    } else {
      for (const std::string& f : listing)
        if (!checkRepeats || std::find(files_.begin(), files_.end(), f) == files_.end()) files_.push_back(f);
    }
    folderKeys_.push_back(key);
    return !listing.empty();
  }
  if (!PathExists(name)) return false;
  files_.emplace_back(name);
  singleFileAdded_ = true;
  return true;
}

std::string TZip::CommonBaseFolder() const {
  if (files_.empty()) return {};
  std::vector<std::string> upper;
  for (const std::string& f : files_) upper.push_back(Canonical(f));
  std::vector<std::string> sorted = files_;
  std::sort(sorted.begin(), sorted.end());
  std::string folder = simplestrfunc::ExtractDirPart(sorted.front());
  while (!folder.empty()) {
    const std::string prefix = Canonical(StrFunc::AddBackslash(folder));
    if (std::all_of(upper.begin(), upper.end(), [&](const std::string& u) { return StartsWith(u, prefix); }))
      return StrFunc::AddBackslash(folder);
    const std::string parent = simplestrfunc::ExtractDirPart(folder);
    if (parent == folder) break;
    folder = parent;
  }
  return {};
}

std::string TZip::EntryName(const std::string& file, const std::string& base) const {
  std::string name;
  if (storeWithoutFolders) {
    name = simplestrfunc::ExtractNamePart(file);
  } else {
    name = file;
    if (!base.empty() && StartsWith(Canonical(name), Canonical(base))) name.erase(0, base.size());
    if (stripDrive && name.size() >= 2 && name[1] == ':') name.erase(0, 2);
    std::replace(name.begin(), name.end(), '\\', '/');
    while (!name.empty() && name.front() == '/') name.erase(0, 1);
  }
  // A file read through a snapshot's link folder is stored under its live name.
  name = MapSnapshotEntryName(file, name);
  name = StrFunc::MergeDeadKeysInFileName(name);
  return entryNameMode == 1 ? Cp1250ToUtf8(name) : name;
}

std::int64_t ZipSplitThresholdOfCode(std::int64_t code) {
  constexpr std::int64_t kGiB = 1073741824LL;
  if (code >= 1 && code <= 3) return code * kGiB;
  if (code >= 4 && code < kGiB) return 4 * kGiB;
  if (code >= kGiB && code <= kZipDefaultSplitThreshold) return code;
  return kZipDefaultSplitThreshold;
}

namespace {

// Bytes written so far over the whole run, for the observer.
// Also collects the files that could not be read while libzip wrote the
// archive: libzip then fails the whole write, which is done again without
// them. Percentages only rise, so a second write repeats none.
struct RunProgress {
  TZipObserver* observer = nullptr;
  std::int64_t total = 0;
  std::int64_t done = 0;
  int percent = -1;
  std::vector<std::pair<zip_uint64_t, std::string>> unreadable;  // entry index, file

  void Add(std::int64_t n) {
    done += n;
    if (observer == nullptr) return;
    const int p = total > 0 ? static_cast<int>(std::min<std::int64_t>(done, total) * 100 / total) : 100;
    if (p > percent) observer->ArchiveProgress(percent = p);
  }
};

// One file as libzip reads it while it writes the archive: read through the
// file object, and told to the observer as one item.
struct ItemSource {
  RunProgress* run = nullptr;
  std::string file, item;
  std::int64_t size = 0;
  std::int64_t done = 0;
  zip_uint64_t index = 0;  // of its entry
  time_t mtime = 0;
  int percent = -1;
  bool started = false, ended = false;
  TFile f;
  zip_error_t error{};
};

zip_int64_t ReadItem(void* state, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* s = static_cast<ItemSource*>(state);
  TZipObserver* obs = s->run->observer;
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      s->done = 0;
      if (!s->f.Open(s->file, 0)) {
        zip_error_set(&s->error, ZIP_ER_OPEN, 0);
        s->run->unreadable.emplace_back(s->index, s->file);
        return -1;
      }
      if (!s->started && obs) obs->ItemStarted(s->item);
      s->started = true;
      return 0;
    case ZIP_SOURCE_READ: {
      std::uint32_t n = 0;
      const auto want = static_cast<std::uint32_t>(std::min<zip_uint64_t>(len, 1u << 30));
      if (!s->f.Read(data, want, n)) {
        zip_error_set(&s->error, ZIP_ER_READ, 0);
        s->run->unreadable.emplace_back(s->index, s->file);
        return -1;
      }
      s->done += n;
      s->run->Add(n);
      if (obs && s->size > 0) {
        const int p = static_cast<int>(std::min<std::int64_t>(s->done, s->size) * 100 / s->size);
        if (p > s->percent) obs->ArchiveItemProgress(s->item, s->percent = p);
      }
      return n;
    }
    case ZIP_SOURCE_CLOSE:
      s->f.Close();
      if (!s->ended && obs) obs->ItemEnded(s->item);
      s->ended = true;
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      st->size = static_cast<zip_uint64_t>(s->size);
      st->mtime = s->mtime;
      st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
      return sizeof(*st);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&s->error, data, len);
    case ZIP_SOURCE_FREE:
      zip_error_fini(&s->error);
      delete s;
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&s->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

constexpr std::string_view kWorkMark = ".~kvzip";

// A name for a file of this run in folder: not taken yet. The name carries
// the process id, so that a later run can tell a leftover from a file in use.
std::string FreeName(const std::string& folder, const std::string& stem) {
  for (int i = 0;; ++i) {
    const std::string name = StrFunc::AddBackslash(folder) + stem + std::string(kWorkMark) +
                             std::to_string(::getpid()) + "_" + std::to_string(i);
    if (!PathExists(name)) return name;
  }
}

// The process id in a work file's name ("<stem>.~kvzip<pid>_<n>", or libzip's
// temporary file of it, with "." and six characters more), 0 when the name
// is not one.
pid_t WorkFileOwner(std::string leaf) {
  constexpr std::size_t kLibzipSuffix = 7;  // ".XXXXXX"
  if (leaf.size() > kLibzipSuffix && leaf[leaf.size() - kLibzipSuffix] == '.' &&
      leaf.find(kWorkMark) < leaf.size() - kLibzipSuffix)
    leaf.resize(leaf.size() - kLibzipSuffix);
  const std::size_t at = leaf.rfind(kWorkMark);
  if (at == std::string::npos || at == 0) return 0;
  const char* p = leaf.c_str() + at + kWorkMark.size();
  const char* end = leaf.c_str() + leaf.size();
  long pid = 0;
  const auto [afterPid, ec] = std::from_chars(p, end, pid);
  if (ec != std::errc() || afterPid == p || afterPid == end || *afterPid != '_' || pid <= 0) return 0;
  long n = 0;
  const auto [afterN, ec2] = std::from_chars(afterPid + 1, end, n);
  if (ec2 != std::errc() || afterN != end) return 0;
  return static_cast<pid_t>(pid);
}

}  // namespace

// Work files ("<name>.~kvzip<pid>_<n>": an archive being added to, copied
// whole, or one being built) that a killed run left in osFolder are removed.
// One whose process still runs may be in use (its run is working on it); a
// younger one than a minute stays as well: a run on another machine that
// shares the folder (whose process this one cannot see) may be at work.
void RemoveLeftZipWorkFiles(const std::string& osFolder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::directory_iterator it(osFolder.empty() ? "." : osFolder, ec), end; !ec && it != end; it.increment(ec)) {
    const pid_t owner = WorkFileOwner(it->path().filename().string());
    std::error_code fec;
    if (owner == 0 || !it->is_regular_file(fec)) continue;
    if (owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
    const auto age = fs::file_time_type::clock::now() - fs::last_write_time(it->path(), fec);
    if (fec || age <= std::chrono::minutes(1)) continue;
    fs::remove(it->path(), fec);
  }
}

namespace {

// Puts a complete file in place of target: a rename, or across file systems a
// synced copy beside the target renamed over it. Any other failure is one.
bool MoveInto(const std::string& from, const std::string& to) {
  const std::uint32_t renamed = Files().Rename(ToOsPath(from), ToOsPath(to), true);
  if (renamed == 0) return true;
  if (renamed != winerr::kNotSameDevice) return false;
  const std::string beside = FreeName(simplestrfunc::ExtractDirPart(to), simplestrfunc::ExtractNamePart(to));
  bool ok = CopyFileSimple(from, beside);
  if (ok) {
    TFile f;
    ok = f.Open(beside, 2) && f.Flush();
    f.Close();
  }
  ok = ok && Files().Rename(ToOsPath(beside), ToOsPath(to), true) == 0;
  if (!ok) DeleteFileLong(beside);
  if (ok) DeleteFileLong(from);
  return ok;
}

}  // namespace

void TZip::Fail(const std::string& file, std::string_view reason) {
  const bool isLog = StrFunc::UpperCaseCP1250(simplestrfunc::ExtractExtNoDot(file)) == "LOG";
  if (!(ignoreFailedLogFiles && isLog)) failures_.push_back(file);
  if (OnProcessItemFailure) OnProcessItemFailure(file, reason);
}

int TZip::ZipTo(std::string_view archive, std::string_view password, std::string_view comment) {
  return ZipTo(archive, password, comment, 0);
}

int TZip::ZipTo(std::string_view archiveIn, std::string_view password, std::string_view comment,
                std::int64_t volumeSize) {
  written_.clear();
  volumes_.clear();
  failures_.clear();
  items_.clear();
  lastError_.clear();
  stored_ = false;
  spanned_ = false;
  volumeCount_ = 0;
  const std::string archive(archiveIn);
  if (archive.empty()) {
    lastError_ = "Zipper: no archive name";
    return kZipFailed;
  }
  const std::string folder = simplestrfunc::ExtractDirPart(archive);
  if (!folder.empty()) ForceDirectoriesEx(folder);
  RemoveLeftZipWorkFiles(folder.empty() ? std::string(".") : ToOsPath(folder));
  if (!tempFolder.empty()) RemoveLeftZipWorkFiles(ToOsPath(tempFolder));
  if (deleteBeforeWriting) {
    DeleteWithVolumes(archive);
    for (int n = 2; n <= kZipMaxVolumes && PathExists(ZipPartName(archive, n)); ++n)
      DeleteWithVolumes(ZipPartName(archive, n));
  }

  // Where libzip builds the archive: a work file in the temporary folder,
  // else beside the archive (libzip writes it under a name of its own, the
  // work file's name and six characters, and renames). The work file's name
  // tells a later run whose it is, so that a killed run leaves nothing for
  // good. An archive that is added to is built from a copy: spreading it
  // over volumes may still fail after libzip has written it.
  const bool addingTo = !deleteBeforeWriting && PathExists(archive);
  if (!tempFolder.empty() && !ForceDirectoriesEx(tempFolder)) {
    lastError_ = "Zipper: the temporary folder cannot be created";
    return kZipFailed;
  }
  std::string build = FreeName(!tempFolder.empty() ? tempFolder : folder.empty() ? std::string(".") : folder,
                               simplestrfunc::ExtractNamePart(archive));
  if (addingTo && !CopyFileSimple(archive, build)) {
    lastError_ = "Zipper: the archive cannot be copied to be added to";
    DeleteFileLong(build);
    return kZipFailed;
  }
  std::vector<std::string> madeParts;  // split parts of this run, deleted at its end
  auto cleanUp = [&](int result) {
    for (const std::string& p : madeParts) DeleteFileLong(p);
    DeleteFileLong(build);
    return result;
  };

  const std::string base = storeWithoutFolders ? std::string() : baseFolder.empty() ? CommonBaseFolder() : baseFolder;
  std::size_t compressed = 0;
  for (const std::string& f : files_)
    if (IsCompressedExtension(simplestrfunc::ExtractExtNoDot(f))) ++compressed;
  stored_ = forceStore || compressed > ThreeQuarters(files_.size());
  if (observer) observer->RunStarted(archive, static_cast<int>(files_.size()));

  int err = 0;
  // Without the delete before writing, an existing archive is added to: its
  // entries stay, and one of the same name is replaced.
  zip_t* za = zip_open(ToOsPath(build).c_str(), deleteBeforeWriting ? ZIP_CREATE | ZIP_TRUNCATE : ZIP_CREATE, &err);
  if (!za) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    lastError_ = std::string("Zipper: cannot create the archive: ") + zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return cleanUp(kZipFailed);
  }
  const std::string pass(password);
  RunProgress progress;
  progress.observer = observer;
  auto abandon = [&](const std::string& why) {
    lastError_ = why;
    zip_discard(za);
    items_.clear();
    return cleanUp(kZipFailed);
  };

  // Adds one file as an entry; false only when the archive itself failed.
  auto add = [&](const std::string& file) {
    struct stat st {};
    if (::stat(ToOsPath(file).c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !Readable(file)) {
      Fail(file, "cannot be read");
      return true;
    }
    const std::string entry = EntryName(file, base);
    auto* item = new ItemSource;
    item->run = &progress;
    item->file = file;
    item->item = entry;
    item->size = st.st_size;
    item->mtime = st.st_mtime;
    zip_error_init(&item->error);
    zip_error_t ze;
    zip_error_init(&ze);
    zip_source_t* src = zip_source_function_create(&ReadItem, item, &ze);
    zip_error_fini(&ze);
    if (!src) {
      zip_error_fini(&item->error);
      delete item;
      Fail(file, "cannot be read");
      return true;
    }
    const zip_flags_t enc = entryNameMode == 1 ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_RAW;
    const zip_int64_t idx = zip_file_add(za, entry.c_str(), src, ZIP_FL_OVERWRITE | enc);
    if (idx < 0) {
      zip_source_free(src);
      Fail(file, zip_strerror(za));
      return true;
    }
    const auto i = static_cast<zip_uint64_t>(idx);
    item->index = i;
    bool ok = zip_set_file_compression(za, i, stored_ ? ZIP_CM_STORE : ZIP_CM_DEFLATE, stored_ ? 0 : 9) == 0;
    // The owner's data: extracted readable and writable by the owner alone.
    ok = ok && zip_file_set_external_attributes(za, i, 0, ZIP_OPSYS_UNIX,
                                                static_cast<zip_uint32_t>(S_IFREG | kZipEntryMode) << 16) == 0;
    if (ok && !pass.empty()) ok = zip_file_set_encryption(za, i, ZIP_EM_TRAD_PKWARE, pass.c_str()) == 0;
    if (!ok) return false;
    progress.total += st.st_size;
    if (std::find(items_.begin(), items_.end(), entry) == items_.end()) items_.push_back(entry);
    return true;
  };

  const std::int64_t threshold = splitThreshold >= 1 ? splitThreshold : kZipDefaultSplitThreshold;
  for (const std::string& file : files_) {
    if (AcceptFile(file) || !MayProcess(file)) continue;
    bool confirm = true;
    if (OnConfirmProcessItem) OnConfirmProcessItem(file, confirm);
    if (!confirm) continue;
    const bool plain = file.find_first_of("*?") == std::string::npos && !DirectoryExistsEx(file) &&
                       StrFunc::LowerCaseCP1250(file).find("_splitid_") == std::string::npos;
    const std::int64_t size = plain ? GetFileSize64(file) : -1;
    if (size > threshold) {
      const auto partSize = static_cast<std::uint32_t>(std::min<std::int64_t>(threshold, 0xFFFFFFFFLL));
      const std::vector<std::string> parts = SplitFileIntoParts(file, partSize, false, 0, {});
      if (observer) observer->FileSplit(file, parts);
      if (parts.empty()) {
        Fail(file, "cannot be split into parts");
        continue;
      }
      for (const std::string& part : parts)
        if (part != file) madeParts.push_back(part);
      for (const std::string& part : parts)
        if (!add(part)) return abandon(std::string("Zipper: ") + zip_strerror(za));
      continue;
    }
    if (!add(file)) return abandon(std::string("Zipper: ") + zip_strerror(za));
  }
  if (items_.empty()) return abandon("Zipper: no file could be archived");
  // libzip takes only ASCII or UTF-8 comments.
  const std::string utf8Comment = Cp1250ToUtf8(comment);
  if (!utf8Comment.empty() &&
      zip_set_archive_comment(za, utf8Comment.data(),
                              static_cast<zip_uint16_t>(std::min<std::size_t>(utf8Comment.size(), 65535))) != 0) {
    return abandon(std::string("Zipper: ") + zip_strerror(za));
  }
  // Files that could not be read while the archive was written are failed
  // files; the archive is written again without them.
  bool written = false;
  while (!(written = zip_close(za) == 0) && !progress.unreadable.empty()) {
    for (const auto& [index, file] : progress.unreadable) {
      Fail(file, "cannot be read");
      if (const char* name = zip_get_name(za, index, ZIP_FL_ENC_RAW); name != nullptr)
        items_.erase(std::remove(items_.begin(), items_.end(), std::string(name)), items_.end());
      zip_delete(za, index);
    }
    progress.unreadable.clear();
    progress.done = 0;
    if (items_.empty()) return abandon("Zipper: no file could be archived");
  }
  if (!written) {
    lastError_ = std::string("Zipper: cannot write the archive: ") + zip_strerror(za);
    zip_discard(za);
    items_.clear();
    return cleanUp(kZipFailed);
  }

  const std::int64_t volume = volumeSize > 0 ? std::clamp(volumeSize, kZipMinVolumeSize, kZipMaxVolumeSize)
                                             : std::max(spanningThreshold, kZipMinVolumeSize);
  if (GetFileSize64(build) > volume) {
    if (volumeSize > 0) {
      if (!VolumePasses(build, archive, volume)) {
        items_.clear();
        return cleanUp(kZipFailed);
      }
    } else {
      std::vector<std::string> volumes;
      if (!SpanZipArchive(build, archive, volume, volumes, lastError_)) {
        items_.clear();
        return cleanUp(kZipFailed);
      }
      spanned_ = true;
      volumeCount_ = static_cast<int>(volumes.size());
      written_.push_back(archive);
      written_.insert(written_.end(), volumes.begin(), volumes.end());
      volumes_.push_back(archive);
    }
  } else {
    if (!MoveInto(build, archive)) {
      lastError_ = "Zipper: the archive cannot be put in place";
      items_.clear();
      return cleanUp(kZipFailed);
    }
    written_.push_back(archive);
    volumes_.push_back(archive);
  }
  if (spanned_ || deleteBeforeWriting) {
    for (int n = 1; n <= 99 && PathExists(VolumeName(archive, n)); ++n)
      if (std::find(written_.begin(), written_.end(), VolumeName(archive, n)) == written_.end())
        written_.push_back(VolumeName(archive, n));
  }
  cleanUp(0);
  if (observer && progress.percent != 100) observer->ArchiveProgress(progress.percent = 100);
  return failures_.empty() ? kZipAllArchived : kZipSomeFailed;
}

std::string ZipPartName(std::string_view archive, int n) {
  char number[16];
  std::snprintf(number, sizeof number, "_part%02d", n);
  const std::string folder = simplestrfunc::ExtractDirPart(archive);
  const std::string ext = simplestrfunc::ExtractExtNoDot(archive);
  std::string name = simplestrfunc::ExtractNameNoExt(archive) + number;
  if (!ext.empty()) name += "." + ext;
  return folder.empty() ? name : StrFunc::AddBackslash(folder) + name;
}

bool TZip::VolumePasses(const std::string& build, const std::string& archive, std::int64_t volume) {
  TZipLayout layout;
  if (!ReadZipLayout(build, layout, lastError_)) return false;
  const auto limit = static_cast<std::uint64_t>(volume);

  // Each pass takes, in the archive's order, the entries that still fit into
  // its volume; those that do not are carried to the next pass. An entry too
  // large for any volume has a pass of its own, spread over .zNN volumes.
  struct Pass {
    std::vector<std::size_t> entries;
    bool spread = false;
  };
  std::vector<Pass> passes;
  std::vector<std::size_t> remaining = layout.fileOrder;
  while (!remaining.empty()) {
    Pass pass;
    std::vector<std::size_t> carried;
    std::uint64_t entryBytes = 0, recordBytes = 0;
    for (const std::size_t i : remaining) {
      const TZipEntrySpan& e = layout.entries[i];
      if (ZipVolumeSize(layout, pass.entries.size() + 1, entryBytes + e.length, recordBytes + e.record.size()) >
          limit) {
        carried.push_back(i);
        continue;
      }
      pass.entries.push_back(i);
      entryBytes += e.length;
      recordBytes += e.record.size();
    }
    if (pass.entries.empty()) {
      pass.entries.push_back(carried.front());
      pass.spread = true;
      carried.erase(carried.begin());
    }
    passes.push_back(std::move(pass));
    remaining = std::move(carried);
  }
  // The volumes after the first are numbered on from the archive's own
  // (number 1); an archive that is added to keeps the volumes it had.
  int firstPart = 2;
  if (!deleteBeforeWriting)
    while (firstPart <= kZipMaxVolumes && PathExists(ZipPartName(archive, firstPart))) ++firstPart;
  if (firstPart + static_cast<int>(passes.size()) - 2 > kZipMaxVolumes) {
    lastError_ = "Zipper: more than 99 volumes would be needed";
    return false;
  }
  std::vector<std::string> names{archive};
  for (std::size_t k = 1; k < passes.size(); ++k) names.push_back(ZipPartName(archive, firstPart + static_cast<int>(k) - 1));

  const std::string folder = simplestrfunc::ExtractDirPart(archive);
  std::vector<std::string> placed;  // by this run, removed again when it fails
  std::vector<std::vector<std::string>> spreadOver(passes.size());
  auto fail = [&]() {
    for (const std::string& f : placed) DeleteFileLong(f);
    return false;
  };
  // The archive's own volume goes last: until then an archive that is added
  // to stays as it was.
  for (std::size_t k = passes.size(); k-- > 0;) {
    const std::string work = FreeName(folder.empty() ? "." : folder, simplestrfunc::ExtractNamePart(names[k]));
    if (!WriteZipVolume(build, layout, passes[k].entries, work, lastError_)) return fail();
    bool ok = true;
    if (passes[k].spread) {
      ok = SpanZipArchive(work, names[k], volume, spreadOver[k], lastError_);
      DeleteFileLong(work);
    } else if (!MoveInto(work, names[k])) {
      DeleteFileLong(work);
      lastError_ = "Zipper: a volume cannot be put in place";
      ok = false;
    }
    if (!ok) return fail();
    if (k > 0) {
      placed.push_back(names[k]);
      placed.insert(placed.end(), spreadOver[k].begin(), spreadOver[k].end());
    }
  }
  for (std::size_t k = 0; k < passes.size(); ++k) {
    volumes_.push_back(names[k]);
    written_.push_back(names[k]);
    written_.insert(written_.end(), spreadOver[k].begin(), spreadOver[k].end());
  }
  spanned_ = passes.front().spread;
  volumeCount_ = static_cast<int>(spreadOver.front().size());
  return true;
}

}  // namespace kv
