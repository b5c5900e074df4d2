/*
 * Opens spreadsheet documents through TSheetCalcCore, works on private copies of user files, and
 * finds out once per process which office suite is installed. TOfficeForm::Open makes a folder
 * with mkdtemp, MakeOfficeTempCopy copies the file into it under a time-stamped name, and
 * TOffice::Open then opens that copy; the destructor releases the core before it deletes the copy
 * and the folder. For detection, DetectOffice calls DetectOfficeSuite, which first takes records
 * saved in the INI cache file, otherwise runs the quick test and FillOfficeRecord, and writes
 * found records back. All detection state lives in globals guarded by g_detect_mutex, and the slow
 * tests run with the lock released.
 */
#include "foundation/officeform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "foundation/appcore.h"
#include "foundation/cp1250.h"
#include "foundation/filefunc.h"
#include "foundation/simplestrfunc.h"
#include "platform/osenv.h"
#include "platform/posixfile.h"

namespace kv {
namespace ssf = simplestrfunc;

// ---- TOffice ----

TOffice::TOffice(std::int32_t visibility) : visibility_(visibility) {}

TOffice::~TOffice() = default;  // the core closes the document and quits unless left open

// The previous document is released first; if CreateOpen or ActivateSheet throws, core_ stays
// empty and IsOpen reports false. The new core is stored only once its first sheet is active.
bool TOffice::Open(std::string_view file_name, int kind) {
  core_.reset();
  auto core = TSheetCalcCore::CreateOpen(file_name, false, kind, visibility_);
  core->ActivateSheet(1);
  core_ = std::move(core);
  return true;
}

bool TOffice::New(std::string_view file_name, int kind) {
  core_.reset();
  auto core = TSheetCalcCore::CreateNew(kind, false, visibility_);
  core->SetFileName(file_name);
  core->ActivateSheet(1);
  core_ = std::move(core);
  return true;
}

bool TOffice::GetCellText(std::int32_t row, std::int32_t col, std::string& text) {
  // The text is cleared before the check, so a false answer never leaves stale text with the
  // caller.
  text.clear();
  if (!core_) return false;
  core_->GetCellText(row, col, text);
  return true;
}

bool TOffice::SetCellText(std::int32_t row, std::int32_t col, const std::string& text) {
  if (!core_) return false;
  core_->SetCellText(row, col, text);
  return true;
}

bool TOffice::SetColumnWidth(std::int32_t col, std::int32_t width) {
  if (!core_) return false;
  core_->SetColumnWidth(col, width);
  return true;
}

std::int32_t TOffice::LastRow() { return core_ ? core_->LastRow() : 0; }
std::int32_t TOffice::LastCol() { return core_ ? core_->LastCol() : 0; }

void TOffice::SetLeaveOpen(bool leave) {
  if (core_) core_->SetLeaveOpen(leave);
}

// ---- Temporary copies ----

std::string OfficeTempName(std::string_view ext, std::int32_t date_yymmdd, std::int32_t time_hhmmss,
                           std::int32_t ms_of_day) {
  char buf[64];
  // Date and time are zero-padded to six digits, the millisecond part is not, and ext follows the
  // dot directly; an empty ext leaves a name that ends in ".". The longest result fits well within
  // 64 bytes.
  std::snprintf(buf, sizeof buf, "~tmp~%06d~%06d~%d.", static_cast<int>(date_yymmdd), static_cast<int>(time_hhmmss),
                static_cast<int>(ms_of_day));
  return buf + std::string(ext);
}

namespace {

// Loops over short writes and retries after EINTR; any other error stops with false.
bool WriteAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Copies the bytes of in into out; false on any read or write error.
bool CopyFd(int in, int out) {
  // read returning 0 means end of file; EINTR retries the same read.
  char buf[65536];
  for (;;) {
    const ssize_t r = ::read(in, buf, sizeof buf);
    if (r == 0) return true;
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (!WriteAll(out, buf, static_cast<std::size_t>(r))) return false;
  }
}

}  // namespace

std::string MakeOfficeTempCopy(std::string_view src, std::string_view dir) {
  // O_NONBLOCK: a pipe named like a report must not wait for a writer; it is
  // refused below like anything that is no regular file.
  const int in = ::open(ToOsPath(src).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return "";
  struct stat st {};
  // The check runs on the open descriptor, so the file found to be regular is the one that gets
  // copied.
  if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(in);
    return "";
  }
  std::int64_t local_seconds = 0;
  int millis = 0;
  osenv::LocalWallClock(local_seconds, millis);
  // The double modulo keeps the value in 0..86399 even before 1970: for -1, (-1 % 86400 + 86400) %
  // 86400 = 86399, and days = (-1 - 86399) / 86400 = -1.
  const std::int64_t day_seconds = ((local_seconds % 86400) + 86400) % 86400;
  // Example: 3661 seconds into the day plus 250 ms gives 3661250.
  std::int32_t ms = static_cast<std::int32_t>(day_seconds * 1000 + millis);
  const std::int64_t days = (local_seconds - day_seconds) / 86400;
  // Days since 1970 are added to the day number of 1 January 1970 to get a serial that
  // DayNumberToDMY can split.
  const std::int32_t serial = static_cast<std::int32_t>(days) + ssf::DMYToDayNumber(1, 1, 1970);
  std::int32_t d = 0, m = 0, y = 0;
  ssf::DayNumberToDMY(serial, d, m, y);
  const std::int32_t yymmdd = (y % 100) * 10000 + m * 100 + d;
  // Example: 3661 seconds gives 1 * 10000 + 1 * 100 + 1 = 10101, printed as "010101".
  const std::int32_t hhmmss = static_cast<std::int32_t>(day_seconds / 3600 * 10000 + day_seconds / 60 % 60 * 100 +
                                                       day_seconds % 60);
  const std::string ext = ssf::ExtractExtNoDot(src);
  std::string dir_s(dir);
  if (!dir_s.empty() && dir_s.back() != '/') dir_s += '/';
  // Up to 1000 names are tried; each taken name moves the millisecond part up by one, which may
  // run past the day's last millisecond.
  for (int attempt = 0; attempt < 1000; ++attempt, ++ms) {
    const std::string name = dir_s + OfficeTempName(ext, yymmdd, hhmmss, ms);
    const std::string os = ToOsPath(name);
    // O_EXCL makes the open fail on any existing name, a symbolic link included, and the copy is
    // readable by the owner only.
    const int out = ::open(os.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
      if (errno == EEXIST) continue;  // taken: the millisecond part moves on
      break;
    }
    // Only one copy is attempted, so the source offset starts at 0; on a failed copy or close, the
    // partial file is unlinked and the loop ends.
    const bool ok = CopyFd(in, out);
    const bool closed = ::close(out) == 0;
    if (ok && closed) {
      ::close(in);
      return name;
    }
    ::unlink(os.c_str());
    break;
  }
  ::close(in);
  return "";
}

// ---- TOfficeForm ----

TOfficeForm::TOfficeForm(bool visible) : TOffice(visible ? 1 : -1) {}

TOfficeForm::~TOfficeForm() {
  // The core goes first so that the office has let go of the copy before the file and folder are
  // deleted.
  core_.reset();  // the office lets go of the copy before it goes
  RemoveCopy();
}

void TOfficeForm::RemoveCopy() {
  // Either part may be empty, for example after a failed Open; both names are cleared afterwards,
  // so a second call does nothing.
  if (!temp_file_.empty()) ::unlink(ToOsPath(temp_file_).c_str());
  // The folder is the form's own: what the office left beside the copy (the
  // document's lock file when it died) goes with it.
  if (!temp_dir_.empty()) DeleteFileOrTree(temp_dir_);
  temp_file_.clear();
  temp_dir_.clear();
}

bool TOfficeForm::Open(std::string_view file_name, int kind) {
  core_.reset();
  // The old document and copy are dropped first, so a failed Open leaves the form with nothing
  // open.
  RemoveCopy();
  std::string pattern = ToOsPath(ssf::GetTempDir()) + "crmdoc.XXXXXX";
  // mkdtemp fills in the XXXXXX inside pattern's own buffer, which is why pattern.data() is
  // passed.
  if (::mkdtemp(pattern.data()) == nullptr) return false;
  temp_dir_ = Cp1250FromOsName(pattern);
  temp_file_ = MakeOfficeTempCopy(file_name, temp_dir_);
  if (temp_file_.empty()) {
    RemoveCopy();
    return false;
  }
  // If the office cannot open the copy, the copy and folder stay until the next Open or the
  // destructor removes them.
  return TOffice::Open(temp_file_, kind);
}

// ---- Detection ----

namespace {

// Guards every g_ variable below; functions named with Locked expect the caller to hold it.
std::mutex g_detect_mutex;
std::vector<std::string> g_search_folders = {"/usr/lib/libreoffice/program", "/usr/local/lib/libreoffice/program",
                                             "/opt/libreoffice/program"};
// Both cached quick-test results use -1 for not yet tested.
std::int32_t g_openoffice_registry = -1;
std::int32_t g_msoffice_version = -1;
// Indexed by kSuiteOpenOffice and kSuiteMsOffice; an entry with g_state_known set is final until
// ResetOfficeDetection, even when it says not found.
bool g_state_known[2] = {false, false};
OfficeRecord g_state[2];
std::string g_cache_file_override;

// stat follows symbolic links, so a link counts when its target is a regular file that this
// process may execute.
bool IsExecutableFile(const std::string& os_path) {
  struct stat st {};
  return ::stat(os_path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(os_path.c_str(), X_OK) == 0;
}

// The cache file: a plain INI text of a few sections. Lines are kept as they
// are; a write changes or appends the key's line in its section.
struct IniText {
  std::vector<std::string> lines;

  static std::string Trim(std::string_view s) { return std::string(ssf::datepicture::TrimBlanks(s)); }

  // Lines split at LF with a trailing CR removed; a final newline adds no empty line, and an empty
  // file loads as no lines and still returns true.
  bool Load(const std::string& os_path) {
    std::string bytes;
    if (!ReadWholeFile(Cp1250FromOsName(os_path), bytes)) return false;
    lines.clear();
    std::size_t start = 0;
    while (start < bytes.size()) {
      std::size_t end = bytes.find('\n', start);
      if (end == std::string::npos) end = bytes.size();
      std::string line = bytes.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(line);
      start = end + 1;
    }
    return true;
  }

  // The name inside the brackets is trimmed and upper-cased, so "[ OpenOffice ]" matches
  // "openoffice".
  static bool IsSection(const std::string& line, std::string* name) {
    const std::string t = Trim(line);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') return false;
    if (name) *name = ssf::UpperCaseCz(Trim(std::string_view(t).substr(1, t.size() - 2)));
    return true;
  }

  // Index of the key's line, or -1; section_end receives where a new key goes.
  int Find(std::string_view section, std::string_view key, int* section_end) const {
    const std::string sec = ssf::UpperCaseCz(section), k = ssf::UpperCaseCz(key);
    bool inside = false;
    if (section_end) *section_end = -1;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string name;
      if (IsSection(lines[i], &name)) {
        inside = name == sec;
        if (inside && section_end) *section_end = static_cast<int>(i) + 1;
        continue;
      }
      if (!inside) continue;
      const std::string t = Trim(lines[i]);
      if (t.empty() || t[0] == ';' || t[0] == '#') continue;
      if (section_end) *section_end = static_cast<int>(i) + 1;
      const std::size_t eq = t.find('=');
      if (eq != std::string::npos && ssf::UpperCaseCz(Trim(std::string_view(t).substr(0, eq))) == k)
        return static_cast<int>(i);
    }
    return -1;
  }

  bool Has(std::string_view section, std::string_view key) const { return Find(section, key, nullptr) >= 0; }

  std::string Read(std::string_view section, std::string_view key) const {
    const int i = Find(section, key, nullptr);
    if (i < 0) return "";
    const std::string& line = lines[static_cast<std::size_t>(i)];
    // The value is everything after the first "=", trimmed.
    return Trim(std::string_view(line).substr(line.find('=') + 1));
  }

  // A number counts as true when it is non-zero; otherwise only the listed words count, so a
  // missing key reads as false.
  bool ReadBool(std::string_view section, std::string_view key) const {
    const std::string v = ssf::UpperCaseCz(Read(section, key));
    std::int64_t n = 0;
    if (ssf::TryParseInt64(v, n)) return n != 0;
    return v == "ON" || v == "TRUE" || v == "ANO" || v == "YES";
  }

  std::int32_t ReadInt(std::string_view section, std::string_view key) const {
    std::int32_t n = 0;
    return ssf::TryParseInt(Read(section, key), n) ? n : 0;
  }

  double ReadFloat(std::string_view section, std::string_view key) const {
    long double x = 0;
    // A value that is unreadable or not finite reads as 0.
    return ssf::TryParseFloat(Read(section, key), x) && std::isfinite(static_cast<double>(x)) ? static_cast<double>(x)
                                                                                               : 0;
  }

  void Write(std::string_view section, std::string_view key, std::string_view value) {
    int end = -1;
    const int i = Find(section, key, &end);
    const std::string line = std::string(key) + "=" + std::string(value);
    if (i >= 0) {
      lines[static_cast<std::size_t>(i)] = line;
    } else if (end >= 0) {
      lines.insert(lines.begin() + end, line);
    } else {
      // A new section at the end is separated from existing text by one blank line; the key and
      // section are written in the case passed.
      if (!lines.empty() && !Trim(lines.back()).empty()) lines.push_back("");
      std::string head(1, '[');
      head.append(section);
      head += ']';
      lines.push_back(head);
      lines.push_back(line);
    }
  }

  bool Save(const std::string& os_path) const {
    std::string bytes;
    for (const auto& l : lines) bytes += l + "\r\n";
    return ReplaceFileContents(Files(), os_path, bytes);
  }
};

// Caller holds g_detect_mutex.
std::string CacheFileLocked() {
  if (!g_cache_file_override.empty()) return g_cache_file_override;
  const std::string config = osenv::XdgConfigHome();
  if (config.empty()) return "";
  // A program name that cannot be got falls back to "kalvento" for the folder name.
  std::string base = ssf::ExtractNameNoExt(ProgramPathResolved());
  if (base.empty()) base = "kalvento";
  // Only a file the user keeps is read or written, so the folder is never
  // made here: looking for the file leaves no empty folder behind.
  return Cp1250FromOsName(config) + "/." + base + "/office_detect.ini";
}

// Any suite other than kSuiteMsOffice uses the openoffice section.
const char* SectionOf(int suite) { return suite == kSuiteMsOffice ? "msoffice" : "openoffice"; }

std::string FormatFloat(double v) {
  char buf[64];
  // to_chars writes the shortest text that reads back to the same double; on failure "0" is
  // stored.
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  return ec == std::errc() ? std::string(buf, p) : std::string("0");
}

// Reads the saved records from the cache file when it says to use them. A
// suite without a saved record stays unknown: it is detected and its record
// saved, rather than taken for absent.
void ReadSavedRecords() {
  const std::string file = CacheFileLocked();
  IniText ini;
  if (file.empty() || !ini.Load(ToOsPath(file))) return;
  if (!ini.ReadBool("settings", "use_saved")) return;
  for (int suite : {kSuiteOpenOffice, kSuiteMsOffice}) {
    OfficeRecord r;
    const char* sec = SectionOf(suite);
    if (!ini.ReadBool(sec, "saved")) continue;
    r.version = ini.ReadFloat(sec, "version");
    r.generation = ini.ReadInt(sec, "generation");
    r.engine = ini.ReadInt(sec, "engine");
    // Stored descriptions are cut to 50 bytes, as fresh ones are in FillOfficeRecord.
    r.description = ini.Read(sec, "desc").substr(0, 50);
    // A suite that was already known is overwritten by its saved record.
    g_state[suite] = r;
    g_state_known[suite] = true;
  }
}

void WriteSavedRecord(int suite, const OfficeRecord& r) {
  const std::string file = CacheFileLocked();
  if (file.empty()) return;
  const std::string os = ToOsPath(file);
  IniText ini;
  // Writing "True" makes the next ReadSavedRecords take the record, since ReadBool upper-cases the
  // value before comparing.
  if (!ini.Load(os)) return;  // only a cache the user keeps is written
  const char* sec = SectionOf(suite);
  ini.Write(sec, "saved", "True");
  ini.Write(sec, "version", FormatFloat(r.version));
  ini.Write(sec, "generation", std::to_string(r.generation));
  ini.Write(sec, "engine", std::to_string(r.engine));
  ini.Write(sec, "desc", r.description);
  ini.Save(os);
}

}  // namespace

void SetOfficeSearchFolders(std::vector<std::string> folders) {
  std::lock_guard<std::mutex> lock(g_detect_mutex);
  g_search_folders = std::move(folders);
}

std::string FindSofficeProgram() {
  std::vector<std::string> dirs;
  if (auto path = osenv::GetEnv("PATH")) {
    std::size_t start = 0;
    // Using <= lets a trailing ":" be processed; empty entries are skipped, so the current folder
    // is never searched.
    while (start <= path->size()) {
      std::size_t end = path->find(':', start);
      if (end == std::string::npos) end = path->size();
      if (end > start) dirs.push_back(path->substr(start, end - start));
      start = end + 1;
    }
  }
  {
    // The folders are copied under the lock and searched without it, so the file checks never hold
    // the mutex.
    std::lock_guard<std::mutex> lock(g_detect_mutex);
    dirs.insert(dirs.end(), g_search_folders.begin(), g_search_folders.end());
  }
  // PATH entries come before the search folders, and the first executable found wins.
  for (const auto& d : dirs) {
    const std::string p = d + (d.back() == '/' ? "" : "/") + "soffice";
    if (IsExecutableFile(p)) return Cp1250FromOsName(p);
  }
  return "";
}

std::int32_t DetectOpenOffice() {
  {
    std::lock_guard<std::mutex> lock(g_detect_mutex);
    if (g_openoffice_registry >= 0) return g_openoffice_registry;
  }
  const std::string found = FindSofficeProgram();
  std::int32_t result = 0;
  if (!found.empty()) {
    std::string real = ToOsPath(found);
    // realpath resolves symbolic links, so a link such as one in a bin folder is judged by its
    // target; on failure the found path itself is judged.
    if (char* r = ::realpath(real.c_str(), nullptr)) {
      real = r;
      std::free(r);
    }
    const std::string up = ssf::UpperCaseCz(real);
    // An soffice of no known install is taken for LibreOffice, the suite that
    // Linux distributions ship.
    result = up.find("OPENOFFICE") != std::string::npos && up.find("LIBREOFFICE") == std::string::npos ? 1 : 2;
  }
  // The search ran without the lock, so two threads may both search, and the later result is the
  // one kept.
  std::lock_guard<std::mutex> lock(g_detect_mutex);
  g_openoffice_registry = result;
  return result;
}

std::int32_t DetectMsOffice() {
  std::lock_guard<std::mutex> lock(g_detect_mutex);
  if (g_msoffice_version < 0) g_msoffice_version = 0;  // Excel does not exist on Linux
  return g_msoffice_version;
}

OfficeRecord FillOfficeRecord(int suite) {
  OfficeRecord r;
  const bool ok = suite == kSuiteMsOffice
                      ? TSheetCalcCore::GetExcelInfo(r.version, r.generation, r.engine, r.description)
                      : TSheetCalcCore::GetOpenOfficeInfo(r.version, r.generation, r.engine, r.description);
  // On failure the record is all zeros, and Found() reports that as not found.
  if (!ok) return OfficeRecord{};
  if (r.description.size() > 50) r.description.resize(50);
  return r;
}

bool DetectOfficeSuite(OfficeRecord& record, int suite, bool use_saved) {
  bool from_file = false;
  {
    std::lock_guard<std::mutex> lock(g_detect_mutex);
    // The file is read only while some suite is still unknown; from_file marks a record of this
    // suite that came from the file, so it is not written back.
    if (use_saved && (!g_state_known[0] || !g_state_known[1])) {
      const bool before = g_state_known[suite];
      ReadSavedRecords();
      from_file = !before && g_state_known[suite];
    }
    if (g_state_known[suite]) {
      record = g_state[suite];
      return record.Found();
    }
  }
  // The slow part runs without the lock; with no suite found quickly, the empty record is stored
  // without starting the office.
  const bool quick = suite == kSuiteMsOffice ? DetectMsOffice() > 0 : DetectOpenOffice() > 0;
  record = quick ? FillOfficeRecord(suite) : OfficeRecord{};
  std::lock_guard<std::mutex> lock(g_detect_mutex);
  g_state[suite] = record;
  g_state_known[suite] = true;
  // Records that are not found are kept in memory only, never written to the cache file.
  if (!from_file && record.Found()) WriteSavedRecord(suite, record);
  return record.Found();
}

std::int32_t DetectOffice() {
  OfficeRecord r;
  // OpenOffice or LibreOffice is checked first; Microsoft Office is tried only when that finds
  // nothing.
  if (DetectOfficeSuite(r, kSuiteOpenOffice, true)) return r.engine;
  if (DetectOfficeSuite(r, kSuiteMsOffice, true)) return r.engine;
  return 0;
}

std::string OfficeDetectCacheFile() {
  std::lock_guard<std::mutex> lock(g_detect_mutex);
  return CacheFileLocked();
}

void SetOfficeDetectCacheFile(std::string file_name) {
  std::lock_guard<std::mutex> lock(g_detect_mutex);
  g_cache_file_override = std::move(file_name);
}

void ResetOfficeDetection() {
  std::lock_guard<std::mutex> lock(g_detect_mutex);
  // The search folders and the cache file override are left as they are.
  g_openoffice_registry = -1;
  g_msoffice_version = -1;
  g_state_known[0] = g_state_known[1] = false;
  g_state[0] = g_state[1] = OfficeRecord{};
}

}  // namespace kv
