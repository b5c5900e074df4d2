/*
 * Provides a file-system layer over fsys and osenv for names kept in CP1250. ToOsPath turns a name
 * into a UTF-8 OS path with forward slashes, and Cp1250FromOsName turns an OS name back. Searches,
 * file information, folder operations, listings and a record-style handle layer are built on those
 * two conversions. A search holds a shared FindState with one folder's sorted names: FindFirstLong
 * must come first, FindNextLong continues through NextMatch, and FindCloseLong releases the state.
 * Tree walks record (device, inode) pairs so that links cannot make them loop. Handle calls store
 * each outcome for FileIoResult, and FileMode decides whether opens allow writing.
 */
#include "foundation/filefunc.h"

#include <algorithm>
#include <set>
#include <utility>

#include "foundation/StrFunc.h"
#include "foundation/simplestrfunc.h"
#include "foundation/cp1250.h"
#include "platform/osenv.h"

namespace kv {

namespace detail {
// Holds one search's snapshot of a folder, read once and sorted. next is the index of the next
// name NextMatch will try, so entries created after FindFirstLong are not seen.
struct FindState {
  std::string os_folder;  // "" for the current folder
  std::vector<std::string> names;
  std::size_t next = 0;
};
}  // namespace detail

namespace {
using StrFunc::AddBackslash;
using StrFunc::JustFileName;
using StrFunc::JustPath;

constexpr std::uint32_t kNoMoreFiles = 18;
constexpr std::uint32_t kFileNotFound = 2;
constexpr std::uint32_t kNotOpen = 103;

std::string Upper(std::string_view s) { return StrFunc::UpperCaseCP1250(s); }
using simplestrfunc::datepicture::TrimBlanks;

// Both delimiters are accepted because callers write paths with either one.
bool IsSep(char c) { return c == '\\' || c == '/'; }

// Drops trailing delimiters, but keeps a root ("/", "C:\").
std::string_view StripTrailingSep(std::string_view s) {
  while (s.size() > 1 && IsSep(s.back()) && !(s.size() == 3 && s[1] == ':')) s.remove_suffix(1);
  return s;
}

// An empty folder means the current folder. For example ("/tmp", "a") gives "/tmp/a" and ("/",
// "a") gives "/a".
std::string OsJoin(const std::string& os_folder, const std::string& os_name) {
  if (os_folder.empty()) return os_name;
  if (os_folder.back() == '/') return os_folder + os_name;
  return os_folder + "/" + os_name;
}

// ---- calendar ----
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counts days from 1970-01-01 in the proleptic Gregorian calendar. The year is shifted to start
  // in March so that the leap day falls last. For example 1899-12-30 gives -25569 and 1600-01-01
  // gives -135140.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}
// The inverse of DaysFromCivil: it splits a day count into year, month and day using the same
// March-based year.
void CivilFromDays(std::int64_t days, int& year, int& month, int& day) {
  const std::int64_t z = days + 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}
// Day 0 of the double date-time values used here. A value of 25569.0 is therefore 1970-01-01.
const std::int64_t kDay1899 = DaysFromCivil(1899, 12, 30);
// The origin of the serial days that FindFilesByMask's day_from and day_to are compared against.
const std::int64_t kDay1600 = DaysFromCivil(1600, 1, 1);

bool LocalOf(std::int64_t utc, osenv::LocalTime& lt) { return osenv::ToLocalTime(utc, lt); }

// Packs local time as bits 25-31 year - 1980, 21-24 month, 16-20 day, 11-15 hour, 5-10 minute and
// 0-4 seconds / 2. A failed local conversion gives 0. The clamp for late years gives 127 << 25
// with month 12, day 31 and 23:59:58.
std::uint32_t DosDateTimeOf(std::int64_t utc) {
  osenv::LocalTime lt;
  if (!LocalOf(utc, lt)) return 0;
  // DOS dates hold 1980..2107; repair what lies outside to the nearest end.
  if (lt.year < 1980) return (1u << 16) | (1u << 21);
  if (lt.year > 2107) return (127u << 25) | (12u << 21) | (31u << 16) | (23u << 11) | (59u << 5) | 29u;
  return (static_cast<std::uint32_t>(lt.year - 1980) << 25) | (static_cast<std::uint32_t>(lt.month) << 21) |
         (static_cast<std::uint32_t>(lt.day) << 16) | (static_cast<std::uint32_t>(lt.hour) << 11) |
         (static_cast<std::uint32_t>(lt.minute) << 5) | static_cast<std::uint32_t>(lt.second / 2);
}

// Unpacks the DOS fields and returns days since kDay1899 plus the fraction of the day, so 12:00:00
// adds 0.5. A month, hour, minute or second out of range gives 0.
double DateTimeOfDos(std::uint32_t dos) {
  const unsigned year = 1980 + (dos >> 25), month = (dos >> 21) & 15, day = (dos >> 16) & 31;
  const unsigned hour = (dos >> 11) & 31, minute = (dos >> 5) & 63, second = (dos & 31) * 2;
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59) return 0;
  return static_cast<double>(DaysFromCivil(year, month, day) - kDay1899) + (hour * 3600.0 + minute * 60 + second) / 86400.0;
}

// Every entry that is not a directory gets faArchive. A name that starts with '.' is hidden, and
// read-only is not reported for links.
std::int32_t AttrOf(const fsys::EntryInfo& info, std::string_view os_name) {
  std::int32_t attr = 0;
  if (info.is_dir) attr |= faDirectory;
  else attr |= faArchive;
  if (info.is_link) attr |= faReparsePoint;
  if (info.is_device) attr |= faDevice;
  if (info.read_only && !info.is_link) attr |= faReadOnly;
  if (!os_name.empty() && os_name.front() == '.') attr |= faHidden;
  return attr;
}

// Trailing slashes are dropped before the last component is taken. So "/a/b/" gives "b", and "/"
// stays "/".
std::string OsLastName(const std::string& os_path) {
  std::string_view p = os_path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  const std::size_t i = p.rfind('/');
  return std::string(i == std::string_view::npos ? p : p.substr(i + 1));
}

// Name is the CP1250 form with '?' for characters CP1250 lacks, and NoAnsiName records that loss.
// Size keeps only the low 32 bits of the size, Size64 keeps all of it, and Time is DOS-packed
// local time.
void FillEntry(TSearchRec64x& rec, const std::string& os_name, const fsys::EntryInfo& info) {
  bool lossless = true;
  rec.WideName = os_name;
  rec.Name = Cp1250FromOsName(os_name, &lossless);
  rec.NoAnsiName = !lossless;
  rec.FindData = info;
  rec.Attr = AttrOf(info, os_name);
  rec.Size64 = info.size;
  rec.Size = static_cast<std::int32_t>(static_cast<std::uint32_t>(info.size & 0xFFFFFFFF));
  rec.Time = static_cast<std::int32_t>(DosDateTimeOf(info.mtime_sec));
}

bool HasWildcard(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

// The search pattern rule: "*" and "*.*" take every name; a pattern ending in
// ".*" also takes a name without a dot.
bool PatternMatch(std::string_view name, std::string_view pattern) {
  // The two catch-all patterns skip the matcher. The ".*" rule retries with a dot appended, so
  // "abc" matches "a*.*" through "abc.".
  if (pattern == "*" || pattern == "*.*") return true;
  if (StrFunc::WildcardMatch(name, pattern, false)) return true;
  return pattern.ends_with(".*") && name.find('.') == std::string_view::npos &&
         StrFunc::WildcardMatch(std::string(name) + ".", pattern, false);
}

// A record without search state gives 6. Names are tried from next onward, and those that fail the
// pattern or carry an excluded attribute are skipped. The first match fills rec, and next already
// points past it for the following call.
std::uint32_t NextMatch(TSearchRec64x& rec) {
  detail::FindState* st = rec.FindHandle.get();
  if (st == nullptr) return 6;
  while (st->next < st->names.size()) {
    const std::string& os_name = st->names[st->next++];
    bool lossless = true;
    const std::string cp_name = Cp1250FromOsName(os_name, &lossless);
    if (!PatternMatch(cp_name, rec.Pattern)) continue;
    fsys::EntryInfo info;
    if (fsys::Stat(OsJoin(st->os_folder, os_name), info, true) != 0) continue;  // vanished meanwhile
    if (AttrOf(info, os_name) & rec.ExcludeAttr) continue;
    FillEntry(rec, os_name, info);
    return 0;
  }
  return kNoMoreFiles;
}

// Gives an empty string when the path has no folder part, which callers treat as the current
// folder.
std::string OsFolderOf(std::string_view path) {
  const std::string folder = JustPath(path);
  return folder.empty() ? std::string() : ToOsPath(folder);
}

// Looks an entry up by its OS path, following a link for the details.
bool StatEntry(const std::string& os_path, TSearchRec64x& rec) {
  fsys::EntryInfo info;
  if (fsys::Stat(os_path, info, true) != 0) return false;
  FillEntry(rec, OsLastName(os_path), info);
  return true;
}

// Holds the last handle-layer result. It is a single shared value, not kept per handle.
std::uint32_t g_io_result = 0;

std::uint32_t SetIo(std::uint32_t r) {
  g_io_result = r;
  return r;
}
}  // namespace

// Bit value 2 selects write access in FileRecOpenEx. The default 2 opens for reading and writing,
// and 0 opens read-only.
std::uint8_t FileMode = 2;

// Strips the long-path prefix, turns backslashes into slashes and converts CP1250 to UTF-8. For
// example "C:\a\b" becomes "C:/a/b".
std::string ToOsPath(std::string_view name) {
  if (name.starts_with(StrFunc::kLongPathPrefix)) name.remove_prefix(StrFunc::kLongPathPrefix.size());
  std::string s(name);
  std::replace(s.begin(), s.end(), '\\', '/');
  return Cp1250ToUtf8(s);
}

// Because of the '?' replacement, different OS names can give the same CP1250 name.
std::string Cp1250FromOsName(std::string_view os_name, bool* lossless) { return Utf8ToCp1250(os_name, '?', lossless); }

// ---- Searches ----

std::uint32_t FindFirstLong(std::string_view path, std::int32_t attr, TSearchRec64x& rec) {
  // Resetting rec also drops the FindHandle of any earlier search, so nothing from that search
  // survives.
  rec = TSearchRec64x{};
  // The bits of mask 0x1E that attr does not ask for become exclusions. faAnyFile excludes
  // nothing.
  rec.ExcludeAttr = attr == faAnyFile ? 0 : (~attr & 0x1E);
  const std::string folder = JustPath(path);
  rec.Folder = folder.empty() ? std::string() : AddBackslash(folder);
  rec.Pattern = JustFileName(path);
  const std::string os_folder = OsFolderOf(path);
  fsys::EntryInfo folder_info;
  rec.FolderIsReparse = !os_folder.empty() && fsys::Stat(os_folder, folder_info, false) == 0 && folder_info.is_link;
  // A name without wildcards is looked up with one stat and no FindHandle is made. FindNextLong on
  // that record then returns 6.
  if (!HasWildcard(rec.Pattern)) {
    if (rec.Pattern.empty() || !StatEntry(ToOsPath(path), rec)) return kFileNotFound;
    if (rec.Attr & rec.ExcludeAttr) return kFileNotFound;
    return 0;
  }
  auto st = std::make_shared<detail::FindState>();
  st->os_folder = os_folder;
  const std::uint32_t err = fsys::ListNames(os_folder.empty() ? std::string(".") : os_folder, st->names);
  // A listing error of 2 is passed on as 3, which keeps it apart from kFileNotFound, the code for
  // a name that matched nothing.
  if (err != 0) return err == 2 ? 3 : err;
  std::sort(st->names.begin(), st->names.end());
  rec.FindHandle = std::move(st);
  const std::uint32_t r = NextMatch(rec);
  if (r != 0) {
    // When nothing matches, the state is released here, so the caller has nothing to close.
    FindCloseLong(rec);
    return r == kNoMoreFiles ? kFileNotFound : r;
  }
  return 0;
}

std::uint32_t FindNextLong(TSearchRec64x& rec) { return NextMatch(rec); }

void FindCloseLong(TSearchRec64x& rec) { rec.FindHandle.reset(); }

// Only a failed look-up of a plain name is retried. The retry goes through LookupWideFileName,
// which can find an entry whose OS name has no exact CP1250 form. The record it gives has no
// FindHandle.
std::uint32_t FindFirstUnicode(std::string_view path, std::int32_t attr, TSearchRec64x& rec) {
  const std::uint32_t r = FindFirstLong(path, attr, rec);
  if (r == 0 || HasWildcard(JustFileName(path))) return r;
  TSearchRec64x found;
  std::string os_path;
  if (!LookupWideFileName(path, found, os_path)) return r;
  const std::int32_t exclude = attr == faAnyFile ? 0 : (~attr & 0x1E);
  if (found.Attr & exclude) return r;
  rec = std::move(found);
  rec.ExcludeAttr = exclude;
  return 0;
}

std::uint32_t FindFirstSafe(std::string_view path, std::int32_t attr, TSearchRec64x& rec) {
  return FindFirstLong(path, attr, rec);
}
std::uint32_t FindNextSafe(TSearchRec64x& rec) { return FindNextLong(rec); }
void FindCloseSafe(TSearchRec64x& rec) { FindCloseLong(rec); }

bool LookupWideFileName(std::string_view path_in, TSearchRec64x& rec, std::string& os_path) {
  rec = TSearchRec64x{};
  // A folder may be named with a trailing delimiter.
  const std::string_view path = StripTrailingSep(path_in);
  const std::string direct = ToOsPath(path);
  os_path = direct;
  const std::string folder = JustPath(path);
  rec.Folder = folder.empty() ? std::string() : AddBackslash(folder);
  rec.Pattern = JustFileName(path);
  if (rec.Pattern.empty()) return false;
  // The direct stat handles every name that converts exactly. The folder scan below runs only when
  // it fails.
  if (StatEntry(direct, rec)) return true;
  // The OS may hold the name in a form CP1250 lacks: find the entry whose
  // CP1250 form is the name asked for.
  const std::string os_folder = OsFolderOf(path);
  std::vector<std::string> names;
  if (fsys::ListNames(os_folder.empty() ? std::string(".") : os_folder, names) != 0) return false;
  std::sort(names.begin(), names.end());
  const std::string wanted = Upper(rec.Pattern);
  for (const std::string& os_name : names) {
    bool lossless = true;
    const std::string cp = Cp1250FromOsName(os_name, &lossless);
    // Only OS names that lose characters in CP1250 are compared, ignoring case and with '?'
    // included. The first such name in sorted order wins.
    if (lossless || Upper(cp) != wanted) continue;
    const std::string full = OsJoin(os_folder, os_name);
    if (!StatEntry(full, rec)) continue;
    os_path = full;
    return true;
  }
  return false;
}

bool FindEntryByAnsiName(std::string_view path, TSearchRec64x& rec) {
  std::string os_path;
  return LookupWideFileName(path, rec, os_path);
}

// ---- File information ----

bool GetFileInfo(std::string_view file_name, std::uint32_t& dos_date, std::int64_t& size64, bool want_attr,
                 std::int32_t& attr) {
  (void)want_attr;  // the attributes come with the look-up at no cost
  TSearchRec64x rec;
  // A missing entry gives size -1, so callers can tell it from an empty file.
  if (!FindEntryByAnsiName(file_name, rec)) {
    dos_date = 0;
    size64 = -1;
    attr = 0;
    return false;
  }
  dos_date = static_cast<std::uint32_t>(rec.Time);
  size64 = rec.Size64;
  // The faNormal bit is cleared from the reported attributes.
  attr = rec.Attr & ~faNormal;
  return true;
}

bool GetFileDateTime(std::string_view file_name, double& date_time, std::int64_t& size64, bool want_attr,
                     std::int32_t& attr) {
  std::uint32_t dos = 0;
  const bool ok = GetFileInfo(file_name, dos, size64, want_attr, attr);
  // A date of 0 means either failure or DOS fields that DateTimeOfDos rejected.
  date_time = ok ? DateTimeOfDos(dos) : 0;
  return ok;
}

double FileAgeLong(std::string_view file_name) {
  double dt = 0;
  std::int64_t size = 0;
  std::int32_t attr = 0;
  return GetFileDateTime(file_name, dt, size, false, attr) ? dt : 0;
}

std::int64_t GetFileDateAttrSize(std::string_view file_name, double& date_time, std::int32_t& attr) {
  std::int64_t size = -1;
  if (!GetFileDateTime(file_name, date_time, size, true, attr)) return -1;
  return size;
}

std::int64_t GetFileSizeByName(std::string_view file_name) {
  double dt = 0;
  std::int32_t attr = 0;
  return GetFileDateAttrSize(file_name, dt, attr);
}

// Gives -1 when the entry is missing. TCsvReader compares this value with its lazy threshold.
std::int64_t GetFileSize64(std::string_view file_name) {
  TSearchRec64x rec;
  return FindEntryByAnsiName(file_name, rec) ? rec.Size64 : -1;
}

// The search is closed at once; rec keeps the details of the first match. A name with wildcards
// gives true when any entry matches.
bool GetSearchRec(std::string_view name, TSearchRec64x& rec) {
  const bool found = FindFirstLong(name, faAnyFile, rec) == 0;
  FindCloseLong(rec);
  return found;
}

bool PathExists(std::string_view name) {
  // Blank names give false without touching the file system.
  if (TrimBlanks(name).empty()) return false;
  TSearchRec64x rec;
  return GetSearchRec(name, rec);
}

void DecodeToday(std::uint16_t& year, std::uint16_t& month, std::uint16_t& day, std::uint16_t& day_of_week) {
  std::int64_t local = 0;
  int ms = 0;
  osenv::LocalWallClock(local, ms);
  // Floor division, so a negative local second count falls on the previous day.
  const std::int64_t days = (local >= 0 ? local : local - 86399) / 86400;
  int y = 0, m = 0, d = 0;
  CivilFromDays(days, y, m, d);
  year = static_cast<std::uint16_t>(y);
  month = static_cast<std::uint16_t>(m);
  day = static_cast<std::uint16_t>(d);
  // 1970-01-01 was a Thursday (5 when Sunday is 1).
  day_of_week = static_cast<std::uint16_t>(((days % 7 + 7 + 4) % 7) + 1);
}

bool ReadWholeFile(std::string_view file_name, std::string& bytes) {
  bytes.clear();
  // A fifo would block the open and a device may never end: plain files only.
  {
    TSearchRec64x probe;
    std::string os_path;
    if (LookupWideFileName(file_name, probe, os_path) && (probe.FindData.is_device || probe.FindData.is_dir))
      return false;
  }
  TFileRec rec;
  // FileMode is set to 0 so the open is read-only, and it is restored right after.
  const std::uint8_t saved = FileMode;
  FileMode = 0;
  // Fallback is on, so a file whose OS name has no exact CP1250 form can still be read.
  const std::uint32_t r = FileRecOpen(rec, file_name, true);
  FileMode = saved;
  if (r != 0) return false;
  char buf[65536];
  bool ok = true;
  for (;;) {
    std::uint32_t done = 0;
    if (FileRecRead(rec, buf, sizeof buf, done) != 0) {
      ok = false;
      break;
    }
    if (done == 0) break;
    bytes.append(buf, done);
  }
  FileRecClose(rec);
  // A read error discards what was read, so the caller never gets a partial file.
  if (!ok) bytes.clear();
  return ok;
}

// ---- Attributes and dates ----

std::int32_t GetFileAttributesLong(std::string_view name) {
  TSearchRec64x rec;
  if (!FindEntryByAnsiName(name, rec)) return -1;
  return rec.Attr;
}

std::uint32_t SetFileAttributesLong(std::string_view name, std::int32_t attr) {
  TSearchRec64x rec;
  std::string os_path;
  if (!LookupWideFileName(name, rec, os_path)) return kFileNotFound;
  // Only faReadOnly is applied, as the owner's write permission. The result is the fsys code, or
  // kFileNotFound for a missing entry.
  return fsys::SetOwnerWritable(os_path, (attr & faReadOnly) == 0);
}

bool SetFileAgeLong(std::string_view file_name, double date_time) {
  if (!(date_time > -693594.0 && date_time < 2958466.0)) return false;  // 0001-01-01 .. 9999-12-31
  const auto whole = static_cast<std::int64_t>(date_time);
  // Rounds down for negative values with a fraction. For example -1.25 gives day -2 and a fraction
  // of 0.75, that is 64800 seconds or 18:00.
  const std::int64_t day = whole - (date_time < 0 && static_cast<double>(whole) != date_time ? 1 : 0);
  // Adding 0.5 rounds the time of day to the nearest second.
  const auto secs = static_cast<std::int64_t>((date_time - static_cast<double>(day)) * 86400.0 + 0.5);
  osenv::LocalTime lt;
  // Adding kDay1899 turns a serial day into days since 1970 for CivilFromDays.
  CivilFromDays(day + kDay1899, lt.year, lt.month, lt.day);
  lt.hour = static_cast<int>(secs / 3600);
  lt.minute = static_cast<int>(secs / 60 % 60);
  lt.second = static_cast<int>(secs % 60);
  std::int64_t utc = 0;
  if (!osenv::FromLocalTime(lt, utc)) return false;
  TSearchRec64x rec;
  std::string os_path;
  if (!LookupWideFileName(file_name, rec, os_path)) return false;
  if (fsys::SetModTime(os_path, utc) == 0) return true;
  // A read-only file: lift the bit for the change and put it back.
  if (!(rec.Attr & faReadOnly) || fsys::SetOwnerWritable(os_path, true) != 0) return false;
  const bool ok = fsys::SetModTime(os_path, utc) == 0;
  // Write permission is withdrawn again whether or not the second attempt worked.
  fsys::SetOwnerWritable(os_path, false);
  return ok;
}

bool SetArchiveAttribute(std::string_view file_name, bool on) {
  TSearchRec64x rec;
  if (!FindEntryByAnsiName(file_name, rec)) return false;
  // Changes nothing. The result is true only when on is set and the entry carries faArchive.
  return on && (rec.Attr & faArchive) != 0;
}

// Does not follow a final link, so the entry itself is judged. Devices count as well as links.
bool IsReparsePoint(std::string_view path) {
  fsys::EntryInfo info;
  if (fsys::Stat(ToOsPath(StripTrailingSep(path)), info, false) != 0) return false;
  return info.is_link || info.is_device;
}

// Takes the first component below the root. "/mnt/data/x" tests "/mnt" and "C:\a\b" tests "C:\a".
// A path with a single component such as "/mnt" gives false, and so does an empty first component
// such as "//x".
bool FindRootFolderJunction(std::string_view path, std::string& folder) {
  folder.clear();
  const std::string full = StrFunc::ExpandPath(path);
  std::size_t root_len = 0;
  if (!full.empty() && IsSep(full[0])) root_len = 1;
  else if (full.size() >= 3 && full[1] == ':' && IsSep(full[2])) root_len = 3;
  else return false;
  const std::size_t sep = full.find_first_of("\\/", root_len);
  if (sep == std::string::npos || sep == root_len) return false;
  const std::string first = full.substr(0, sep);
  if (!IsReparsePoint(first)) return false;
  folder = first;
  return true;
}

bool IsOnRootJunction(std::string_view path) {
  std::string folder;
  return FindRootFolderJunction(path, folder);
}

bool CreateDirectorySymlink(std::string_view target, std::string_view link) {
  // The link's trailing delimiter is stripped so that the link is created under its own name.
  return fsys::MakeSymlink(ToOsPath(target), ToOsPath(StripTrailingSep(link))) == 0;
}

// ---- Folders ----

bool DirectoryExistsEx(std::string_view path) {
  // Links are followed, so a link to a folder counts as a folder.
  const std::string_view p = StripTrailingSep(TrimBlanks(path));
  if (p.empty()) return false;
  fsys::EntryInfo info;
  return fsys::Stat(ToOsPath(p), info, true) == 0 && info.is_dir;
}

bool ForceDirectoriesEx(std::string_view path_in) {
  std::string_view path = path_in;
  if (path.starts_with(StrFunc::kLongPathPrefix)) path.remove_prefix(StrFunc::kLongPathPrefix.size());
  path = StripTrailingSep(path);
  if (path.empty()) return false;
  if (path.size() == 1 && IsSep(path[0])) return true;                              // "/"
  if (path.size() == 3 && path[1] == ':' && IsSep(path[2])) return true;             // "C:\"
  // A server root such as "\\server" with nothing after it is taken as existing.
  if (path.starts_with("\\\\") && path.find_first_of("\\/", 2) == std::string_view::npos) return true;
  fsys::EntryInfo info;
  const std::string os = ToOsPath(path);
  // An existing entry counts only if it is a folder once links are followed. A file in the way
  // gives false.
  if (fsys::Stat(os, info, true) == 0) return info.is_dir;
  const std::string parent = JustPath(path);
  // Parents are created first through recursion. The parent != path test stops endless recursion
  // when JustPath returns the same path.
  if (!parent.empty() && parent != path && !ForceDirectoriesEx(parent)) return false;
  const std::uint32_t r = fsys::MakeDir(os);
  if (r == 0) return true;
  // Another process may have made it meanwhile.
  return fsys::Stat(os, info, true) == 0 && info.is_dir;
}

bool CreateDirLong(std::string_view name) { return fsys::MakeDir(ToOsPath(StripTrailingSep(name))) == 0; }
bool RemoveDirLong(std::string_view name) { return fsys::RemoveDir(ToOsPath(StripTrailingSep(name))) == 0; }
bool RemoveDirOnly(std::string_view dir) { return RemoveDirLong(dir); }

bool DeleteFileLong(std::string_view name) {
  const std::string os = ToOsPath(name);
  fsys::EntryInfo info;
  // The final link is not followed, so a link to a folder is removed itself while a real folder is
  // refused.
  if (fsys::Stat(os, info, false) != 0 || (info.is_dir && !info.is_link)) return false;
  return fsys::Unlink(os) == 0;
}

bool RenameFileLong(std::string_view old_name, std::string_view new_name) {
  // RenameNoReplace does not overwrite, so the rename fails when the new name already exists.
  return fsys::RenameNoReplace(ToOsPath(StripTrailingSep(old_name)), ToOsPath(StripTrailingSep(new_name))) == 0;
}

bool RenameFileOrDir(std::string_view old_name, std::string_view new_name) {
  return RenameFileLong(old_name, new_name);
}

namespace {
// A folder that cannot be listed counts as not empty. Without allow_empty_subfolders any entry
// makes the folder non-empty. With it, only real subfolders (not links) that are themselves empty
// are allowed.
bool IsTreeEmptyOs(const std::string& os_dir, bool allow_empty_subfolders) {
  std::vector<std::string> names;
  if (fsys::ListNames(os_dir, names) != 0) return false;
  for (const std::string& n : names) {
    if (!allow_empty_subfolders) return false;
    fsys::EntryInfo info;
    const std::string child = OsJoin(os_dir, n);
    if (fsys::Stat(child, info, false) != 0 || !info.is_dir || info.is_link) return false;
    // Nested levels always allow empty subfolders, whatever the top-level flag says.
    if (!IsTreeEmptyOs(child, true)) return false;
  }
  return true;
}
}  // namespace

bool IsTreeEmpty(std::string_view dir, bool allow_empty_subfolders) {
  return IsTreeEmptyOs(ToOsPath(StripTrailingSep(dir)), allow_empty_subfolders);
}

bool ClearDirectory(std::string_view dir_in, bool with_subfolders) {
  const std::string_view dir = StripTrailingSep(TrimBlanks(dir_in));
  if (dir.empty()) return true;
  const std::string os = ToOsPath(dir);
  fsys::EntryInfo info;
  // A missing folder is created instead, and the result is whether that worked.
  if (fsys::Stat(os, info, false) != 0) return ForceDirectoriesEx(dir);
  if (info.is_link || !info.is_dir) return false;  // never clear through a link
  return fsys::ClearTree(os, with_subfolders) == 0;
}

bool DeleteFileOrTree(std::string_view name_in) {
  const std::string_view name = StripTrailingSep(TrimBlanks(name_in));
  if (name.empty()) return false;
  const std::string os = ToOsPath(name);
  fsys::EntryInfo info;
  if (fsys::Stat(os, info, false) != 0) return false;
  if (info.is_link) return fsys::Unlink(os) == 0;  // the link goes, its target stays
  if (info.is_dir) {
    // Errors from ClearTree and RemoveDir are ignored. Success means the entry is gone afterwards.
    fsys::ClearTree(os, true);
    fsys::RemoveDir(os);
    return fsys::Stat(os, info, false) != 0;
  }
  // Write permission is granted before unlinking, and the unlink decides the result.
  fsys::SetOwnerWritable(os, true);
  return fsys::Unlink(os) == 0;
}

// Deletes name, then removes each parent folder that became empty, walking up until just below
// stop_dir. Paths are expanded and compared upper-cased, so case does not matter.
bool DeleteWithEmptyParents(std::string_view name_in, std::string_view stop_dir_in) {
  std::string_view name = name_in;
  if (name.starts_with(StrFunc::kLongPathPrefix)) name.remove_prefix(StrFunc::kLongPathPrefix.size());
  const std::string stop_full = StrFunc::ExpandPath(StripTrailingSep(TrimBlanks(stop_dir_in)));
  const std::string stop = Upper(StripTrailingSep(stop_full));
  if (TrimBlanks(stop_dir_in).empty() || stop.empty()) return false;
  std::string current = StrFunc::ExpandPath(StripTrailingSep(TrimBlanks(name)));
  // The walk must meet stop_dir: name has to lie below it.
  const std::string up = Upper(current);
  const bool root_stop = stop.size() == 1 || (stop.size() == 3 && stop[1] == ':');
  // For stop "C:\DATA", the name "C:\DATA\A\F.TXT" passes, while "C:\DATAX\F" fails the delimiter
  // test. Root stops already end in a delimiter, so that test is skipped for them.
  if (up.size() <= stop.size() || !up.starts_with(stop) || (!root_stop && !IsSep(up[stop.size()]))) return false;
  // "." or ".." below stop_dir would lead the walk out of it.
  for (std::size_t i = stop.size(); i < current.size();) {
    const std::size_t end = std::min(current.find_first_of("\\/", i), current.size());
    const std::string_view part = std::string_view(current).substr(i, end - i);
    if (part == "." || part == "..") return false;
    i = end + 1;
  }
  // The result reports only whether name itself was deleted. A parent that cannot be removed just
  // ends the walk.
  const bool deleted = DeleteFileOrTree(current);
  for (;;) {
    const std::string parent = JustPath(current);
    if (parent.empty() || parent == current) break;
    if (Upper(StripTrailingSep(parent)) == stop) break;
    // The walk stops at the first parent that is missing, is a link or device, or still holds
    // entries.
    if (!DirectoryExistsEx(parent) || IsReparsePoint(parent) || !IsTreeEmpty(parent, false)) break;
    if (!RemoveDirLong(parent)) break;
    current = parent;
  }
  return deleted;
}

namespace {
using Visited = std::set<std::pair<std::int64_t, std::int64_t>>;

// Searches depth first: it checks for the file in this folder before entering any subfolder, and
// visits subfolders in sorted order. Links to folders are followed. The found path is built from
// the CP1250 forms of the names.
bool FindInTreeOs(const std::string& cp_dir, const std::string& os_dir, std::string_view file_name,
                  Visited& visited, std::string& found) {
  const std::string candidate = AddBackslash(cp_dir) + std::string(file_name);
  if (PathExists(candidate)) {
    found = candidate;
    return true;
  }
  std::vector<std::string> names;
  if (fsys::ListNames(os_dir, names) != 0) return false;
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    const std::string child = OsJoin(os_dir, n);
    fsys::EntryInfo info;
    if (fsys::Stat(child, info, true) != 0 || !info.is_dir) continue;
    // An insert that fails means this folder was reached before, for example through a link loop,
    // so it is skipped.
    if (!visited.insert({info.dev, info.ino}).second) continue;
    if (FindInTreeOs(AddBackslash(cp_dir) + Cp1250FromOsName(n), child, file_name, visited, found)) return true;
  }
  return false;
}
}  // namespace

bool FindFileInTree(std::string_view dir, std::string_view file_name, std::string& found) {
  found.clear();
  if (!DirectoryExistsEx(dir)) return false;
  const std::string os = ToOsPath(StripTrailingSep(dir));
  fsys::EntryInfo info;
  // DirectoryExistsEx has just passed. The start folder is seeded into visited so that a link back
  // to it is skipped.
  fsys::Stat(os, info, true);
  Visited visited{{info.dev, info.ino}};
  return FindInTreeOs(std::string(StripTrailingSep(dir)), os, file_name, visited, found);
}

// ---- Listings ----

namespace {
struct ListOptions {
  std::string mask;
  bool recursive, include_folders, full_names, with_date, folders_only, with_size;
  // Taken from the delimiter AddBackslash ends the expanded folder with, so relative names use the
  // same delimiter.
  char sep = '\\';  // the delimiter the folder is written with
};

// Keeps only the last two digits, so 5 gives "05".
std::string TwoDigits(int v) {
  std::string s(2, '0');
  s[0] = static_cast<char>('0' + v / 10 % 10);
  s[1] = static_cast<char>('0' + v % 10);
  return s;
}

// Writes name, then "|size" and then "|dd.mm.yyyy|hh:mm:ss" as the options ask. Folder lines start
// with '*' and show size 0.
std::string LineOf(const ListOptions& o, const std::string& shown, bool folder_line, const fsys::EntryInfo& info) {
  std::string line = folder_line ? "*" + shown : shown;
  if (o.with_size) line += "|" + std::to_string(folder_line || info.is_dir ? 0 : info.size);
  if (o.with_date) {
    osenv::LocalTime lt;
    LocalOf(info.mtime_sec, lt);
    line += "|" + TwoDigits(lt.day) + "." + TwoDigits(lt.month) + "." + std::to_string(lt.year) + "|" +
            TwoDigits(lt.hour) + ":" + TwoDigits(lt.minute) + ":" + TwoDigits(lt.second);
  }
  return line;
}

// Writes each level's matching entries in sorted name order, then each subfolder's '*' line
// followed by its contents. In recursive mode the mask filters only file lines: every subfolder is
// entered, and its '*' line is written whenever include_folders is set.
void ListLevel(const ListOptions& o, const std::string& os_dir, const std::string& cp_full, const std::string& rel,
               Visited& visited, std::vector<std::string>& out) {
  std::vector<std::string> names;
  if (fsys::ListNames(os_dir, names) != 0) return;
  std::sort(names.begin(), names.end());
  struct Sub {
    std::string os, full, rel;
    fsys::EntryInfo info;
  };
  std::vector<Sub> subs;
  for (const std::string& n : names) {
    const std::string os_child = OsJoin(os_dir, n);
    fsys::EntryInfo info;
    if (fsys::Stat(os_child, info, true) != 0) continue;
    const std::string cp_name = Cp1250FromOsName(n);
    const std::string full = AddBackslash(cp_full) + cp_name;
    const std::string relative = rel.empty() ? cp_name : rel + o.sep + cp_name;
    const std::string& shown = o.full_names ? full : relative;
    const bool matches = PatternMatch(cp_name, o.mask);
    if (info.is_dir) {
      if (o.folders_only && matches) out.push_back(LineOf(o, shown, false, info));
      else if (!o.recursive && o.include_folders && matches) out.push_back(LineOf(o, shown, true, info));
      // Subfolders are descended only after the whole level is written, so each level's entries
      // stay together.
      if (o.recursive) subs.push_back({os_child, full, relative, info});
    } else if (!o.folders_only && matches) {
      out.push_back(LineOf(o, shown, false, info));
    }
  }
  for (const Sub& s : subs) {
    if (!visited.insert({s.info.dev, s.info.ino}).second) continue;  // a link back into the tree
    if (o.include_folders && !o.folders_only) out.push_back(LineOf(o, o.full_names ? s.full : s.rel, true, s.info));
    ListLevel(o, s.os, s.full, s.rel, visited, out);
  }
}

struct MaskOptions {
  // Negative day_from or day_to means no bound on that side.
  std::vector<std::string> masks;  // empty: every file
  bool with_subfolders, into_reparse, archive_only;
  std::int32_t day_from, day_to;
};

// Gives the local date of a modification time as days since 1600-01-01, or -1 when the conversion
// fails.
std::int32_t SerialDayOf(std::int64_t utc) {
  osenv::LocalTime lt;
  if (!LocalOf(utc, lt)) return -1;
  return static_cast<std::int32_t>(DaysFromCivil(lt.year, static_cast<unsigned>(lt.month), static_cast<unsigned>(lt.day)) -
                                   kDay1600);
}

void CollectLevel(const MaskOptions& o, const std::string& os_dir, const std::string& cp_dir, Visited& visited,
                  std::vector<std::string>& out) {
  std::vector<std::string> names;
  if (fsys::ListNames(os_dir, names) != 0) return;
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    const std::string os_child = OsJoin(os_dir, n);
    fsys::EntryInfo info;
    if (fsys::Stat(os_child, info, true) != 0) continue;
    const std::string cp_name = Cp1250FromOsName(n);
    const std::string full = AddBackslash(cp_dir) + cp_name;
    if (info.is_dir) {
      // Links to folders are entered only when into_reparse is set.
      if (!o.with_subfolders || (info.is_link && !o.into_reparse)) continue;
      if (!visited.insert({info.dev, info.ino}).second) continue;
      CollectLevel(o, os_child, full, visited, out);
      continue;
    }
    if (o.archive_only && !(AttrOf(info, n) & faArchive)) continue;
    if (!o.masks.empty()) {
      // FindFilesByMask upper-cased the masks and the name is upper-cased here, so the match
      // ignores case.
      const std::string up = Upper(cp_name);
      bool hit = false;
      for (const std::string& m : o.masks)
        if (PatternMatch(up, m)) {
          hit = true;
          break;
        }
      if (!hit) continue;
    }
    // Both day bounds are inclusive, and each one applies only when it is not negative.
    if (o.day_from >= 0 || o.day_to >= 0) {
      const std::int32_t day = SerialDayOf(info.mtime_sec);
      if (o.day_from >= 0 && day < o.day_from) continue;
      if (o.day_to >= 0 && day > o.day_to) continue;
    }
    out.push_back(full);
  }
}
}  // namespace

std::vector<std::string> ListDirectoryEx(std::string_view dir_in, std::string_view mask, bool recursive,
                                         bool include_folders, bool full_names, bool with_date, bool folders_only,
                                         bool with_size) {
  std::vector<std::string> out;
  const std::string_view dir = StripTrailingSep(TrimBlanks(dir_in));
  if (!DirectoryExistsEx(dir)) return out;
  ListOptions o{std::string(TrimBlanks(mask)), recursive, include_folders, full_names, with_date, folders_only, with_size};
  if (o.mask.empty()) o.mask = "*";
  const std::string full = StrFunc::ExpandPath(dir);
  // Example: an expanded folder of "C:\x" gives sep '\\'.
  o.sep = AddBackslash(full).back();
  const std::string os = ToOsPath(dir);
  fsys::EntryInfo info;
  fsys::Stat(os, info, true);
  Visited visited{{info.dev, info.ino}};
  ListLevel(o, os, full, std::string(), visited, out);
  return out;
}

std::vector<std::string> FindFilesByMask(std::string_view dir_in, bool with_subfolders, bool into_reparse_folders,
                                         std::string_view masks, std::int32_t day_from, std::int32_t day_to,
                                         bool archive_only) {
  std::vector<std::string> out;
  const std::string_view dir = StripTrailingSep(TrimBlanks(dir_in));
  if (!DirectoryExistsEx(dir)) return out;
  MaskOptions o{{}, with_subfolders, into_reparse_folders, archive_only, day_from, day_to};
  const std::string up = Upper(TrimBlanks(masks));
  // An empty mask string or "*.*" leaves the list empty, which takes every file. Otherwise the
  // string is split at ';' and blank pieces are dropped, so " *.TXT ; ;*.DOC" gives *.TXT and
  // *.DOC.
  if (!up.empty() && up != "*.*") {
    std::size_t start = 0;
    while (start <= up.size()) {
      std::size_t end = up.find(';', start);
      if (end == std::string::npos) end = up.size();
      const std::string_view m = TrimBlanks(std::string_view(up).substr(start, end - start));
      if (!m.empty()) o.masks.emplace_back(m);
      start = end + 1;
    }
  }
  const std::string os = ToOsPath(dir);
  fsys::EntryInfo info;
  fsys::Stat(os, info, true);
  Visited visited{{info.dev, info.ino}};
  // The caller's spelling of dir, not the expanded one, starts every returned path.
  CollectLevel(o, os, std::string(dir), visited, out);
  return out;
}

// ---- Drives ----

int GetDriveTypeEx(char) { return 0; }

bool QuerySubstDrive(char, bool& is_subst, std::string& target) {
  is_subst = false;
  target.clear();
  return false;
}

std::string GetSubstTarget(char) { return {}; }

void GetDriveList(std::vector<std::string>* list, std::string& letters) {
  // Both outputs are cleared and stay empty.
  if (list) list->clear();
  letters.clear();
}

// ---- Handle layer ----

std::uint32_t FileIoResult() { return g_io_result; }

namespace {
// Fills rec from the outcome of an open: a failed open leaves it closed.
std::uint32_t TakeOpened(TFileRec& rec, std::uint32_t r, int fd, std::uint16_t mode) {
  // RecordSize is set to 1, so positions count bytes. A failed open leaves the handle at -1 and
  // the mode at fmClosed, so later calls return kNotOpen.
  rec.RecordSize = 1;
  rec.Handle = r == 0 ? fd : -1;
  rec.Mode = r == 0 ? mode : fmClosed;
  return SetIo(r);
}
}  // namespace

std::uint32_t FileRecCreate(TFileRec& rec, std::string_view file_name) {
  int fd = -1;
  const std::uint32_t r = fsys::OpenFile(ToOsPath(file_name), true, true, fd);
  return TakeOpened(rec, r, fd, fmInOut);
}

std::uint32_t FileRecOpenEx(TFileRec& rec, std::string_view file_name, bool fallback, TSearchRec64x& rec64) {
  rec64 = TSearchRec64x{};
  // Only FileMode's bit value 2 decides whether writing is allowed.
  const bool write = (FileMode & 2) != 0;
  int fd = -1;
  std::uint32_t r = fsys::OpenFile(ToOsPath(file_name), write, false, fd);
  if (r != 0 && fallback) {
    std::string os_path;
    // The retry is made only for an entry whose OS name lost characters in CP1250. rec64 keeps
    // that entry on success and is reset otherwise.
    if (LookupWideFileName(file_name, rec64, os_path) && rec64.NoAnsiName) {
      const std::uint32_t r2 = fsys::OpenFile(os_path, write, false, fd);
      if (r2 == 0) r = 0;
    }
    if (r != 0) rec64 = TSearchRec64x{};
  }
  return TakeOpened(rec, r, fd, write ? fmInOut : fmInput);
}

std::uint32_t FileRecOpen(TFileRec& rec, std::string_view file_name, bool fallback) {
  TSearchRec64x scratch;
  return FileRecOpenEx(rec, file_name, fallback, scratch);
}

namespace {
bool IsOpen(const TFileRec& rec) { return rec.Mode >= fmInput && rec.Mode <= fmInOut && rec.Handle >= 0; }
}  // namespace

std::uint32_t FileRecClose(TFileRec& rec) {
  if (!IsOpen(rec)) return SetIo(kNotOpen);
  const std::uint32_t r = fsys::CloseFile(rec.Handle);
  // The descriptor is gone even when close reports an error: never reuse it.
  rec.Handle = -1;
  rec.Mode = fmClosed;
  return SetIo(r);
}

std::uint32_t FileRecRead(TFileRec& rec, void* buf, std::uint32_t count, std::uint32_t& done) {
  if (!IsOpen(rec)) return SetIo(kNotOpen);
  std::size_t n = 0;
  const std::uint32_t r = fsys::ReadFile(rec.Handle, buf, count, n);
  // On an error, done is left as it was.
  if (r == 0) done = static_cast<std::uint32_t>(n);
  return SetIo(r);
}

std::uint32_t FileRecWrite(TFileRec& rec, const void* buf, std::uint32_t count, std::uint32_t& done) {
  if (!IsOpen(rec)) return SetIo(kNotOpen);
  // A handle opened for input only gets 5 back and nothing is written.
  if (rec.Mode == fmInput) return SetIo(5);
  std::size_t n = 0;
  const std::uint32_t r = fsys::WriteFile(rec.Handle, buf, count, n);
  // The bytes that did reach the file are reported even after an error.
  done = static_cast<std::uint32_t>(n);
  return SetIo(r);
}

std::uint32_t FileRecTruncate(TFileRec& rec) {
  if (!IsOpen(rec)) return SetIo(kNotOpen);
  return SetIo(fsys::TruncateFile(rec.Handle));
}

std::uint32_t FileRecFlush(TFileRec& rec) {
  if (!IsOpen(rec)) return SetIo(kNotOpen);
  return SetIo(fsys::FlushFile(rec.Handle));
}

std::int64_t FileRecSeekEx(TFileRec& rec, int method, std::int64_t offset) {
  if (!IsOpen(rec)) {
    SetIo(kNotOpen);
    return -1;
  }
  // A RecordSize of 0 counts as 1. Offsets are multiplied by the record size and positions divided
  // by it, so with RecordSize 4 an offset of 3 seeks byte 12 and returns 3.
  const std::int64_t size = rec.RecordSize == 0 ? 1 : rec.RecordSize;
  std::int64_t pos = -1;
  const std::uint32_t r = fsys::SeekFile(rec.Handle, offset * size, method, pos);
  SetIo(r);
  if (r != 0) return -1;
  return pos / size;
}

std::int64_t FileRecSeek(TFileRec& rec, std::int64_t position) { return FileRecSeekEx(rec, 0, position); }
// Method 1 with a distance of 0 moves nothing and reports where the handle is.
std::int64_t FileRecPosition(TFileRec& rec) { return FileRecSeekEx(rec, 1, 0); }
std::int64_t FileRecSeekRelative(TFileRec& rec, std::int64_t distance) { return FileRecSeekEx(rec, 1, distance); }

// Remembers the position, seeks to the end and seeks back. The size comes in records, and
// FileIoResult then reflects the seek back.
std::int64_t FileRecSize(TFileRec& rec) {
  const std::int64_t here = FileRecPosition(rec);
  if (here < 0) return -1;
  const std::int64_t end = FileRecSeekEx(rec, 2, 0);
  FileRecSeek(rec, here);
  return end;
}

}  // namespace kv
