#include "export/zipper.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <cstdio>

#include "foundation/StrFunc.h"
#include "foundation/cp1250.h"
#include "foundation/filefunc.h"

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
  char ext[8];
  std::snprintf(ext, sizeof ext, "z%02d", n);
  return simplestrfunc::ChangeExt(archive, ext);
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
  name = StrFunc::MergeDeadKeysInFileName(name);
  return entryNameMode == 1 ? Cp1250ToUtf8(name) : name;
}

int TZip::ZipTo(std::string_view archive, std::string_view password, std::string_view comment) {
  return ZipTo(archive, password, comment, 0);
}

int TZip::ZipTo(std::string_view archiveIn, std::string_view password, std::string_view comment,
                std::int64_t volumeSize) {
  written_.clear();
  failures_.clear();
  items_.clear();
  lastError_.clear();
  stored_ = false;
  const std::string archive(archiveIn);
  if (volumeSize > 0) {
    lastError_ = "Zipper: archives spread over volumes are not available";
    return kZipFailed;
  }
  if (archive.empty()) {
    lastError_ = "Zipper: no archive name";
    return kZipFailed;
  }
  const std::string folder = simplestrfunc::ExtractDirPart(archive);
  if (!folder.empty()) ForceDirectoriesEx(folder);
  if (deleteBeforeWriting) {
    DeleteFileLong(archive);
    for (int n = 1; n <= 99 && PathExists(VolumeName(archive, n)); ++n) DeleteFileLong(VolumeName(archive, n));
  }

  const std::string base = storeWithoutFolders ? std::string() : baseFolder.empty() ? CommonBaseFolder() : baseFolder;
  std::size_t compressed = 0;
  for (const std::string& f : files_)
    if (IsCompressedExtension(simplestrfunc::ExtractExtNoDot(f))) ++compressed;
  stored_ = forceStore || compressed > ThreeQuarters(files_.size());

  int err = 0;
  zip_t* za = zip_open(ToOsPath(archive).c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, err);
    lastError_ = std::string("Zipper: cannot create the archive: ") + zip_error_strerror(&ze);
    zip_error_fini(&ze);
    return kZipFailed;
  }
  const std::string pass(password);
  auto fail = [&](const std::string& file) {
    const bool isLog = StrFunc::UpperCaseCP1250(simplestrfunc::ExtractExtNoDot(file)) == "LOG";
    if (!(ignoreFailedLogFiles && isLog)) failures_.push_back(file);
  };
  for (const std::string& file : files_) {
    if (AcceptFile(file)) continue;
    // A file that cannot be read now would fail the whole archive when it is
    // written; it is recorded as failed instead.
    if (!Readable(file)) {
      fail(file);
      continue;
    }
    const std::string entry = EntryName(file, base);
    zip_source_t* src = zip_source_file(za, ToOsPath(file).c_str(), 0, -1);
    if (!src) {
      fail(file);
      continue;
    }
    const zip_flags_t enc = entryNameMode == 1 ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_RAW;
    const zip_int64_t idx = zip_file_add(za, entry.c_str(), src, ZIP_FL_OVERWRITE | enc);
    if (idx < 0) {
      zip_source_free(src);
      fail(file);
      continue;
    }
    const auto i = static_cast<zip_uint64_t>(idx);
    bool ok = zip_set_file_compression(za, i, stored_ ? ZIP_CM_STORE : ZIP_CM_DEFLATE, stored_ ? 0 : 9) == 0;
    if (ok && !pass.empty()) ok = zip_file_set_encryption(za, i, ZIP_EM_TRAD_PKWARE, pass.c_str()) == 0;
    if (!ok) {
      lastError_ = std::string("Zipper: ") + zip_strerror(za);
      zip_discard(za);
      items_.clear();
      return kZipFailed;
    }
    if (std::find(items_.begin(), items_.end(), entry) == items_.end()) items_.push_back(entry);
  }
  if (items_.empty()) {
    zip_discard(za);
    lastError_ = "Zipper: no file could be archived";
    return kZipFailed;
  }
  if (!comment.empty() &&
      zip_set_archive_comment(za, comment.data(), static_cast<zip_uint16_t>(std::min<std::size_t>(comment.size(), 65535))) != 0) {
    lastError_ = std::string("Zipper: ") + zip_strerror(za);
    zip_discard(za);
    items_.clear();
    return kZipFailed;
  }
  if (zip_close(za) != 0) {
    lastError_ = std::string("Zipper: cannot write the archive: ") + zip_strerror(za);
    zip_discard(za);
    DeleteFileLong(archive);
    items_.clear();
    return kZipFailed;
  }
  written_.push_back(archive);
  return failures_.empty() ? kZipAllArchived : kZipSomeFailed;
}

}  // namespace kv
