// filefunc: file-system routines and the file handle layer.
//
// Names inside the system are CP1250 text in which "\" and "/" both separate
// folders. A name becomes an OS path only in ToOsPath: the long-path prefix
// "\\?\" is dropped, every "\" becomes "/" and the text is converted to UTF-8.
// A name read from the OS that CP1250 cannot hold is shown with "?" in its
// place and flagged NoAnsiName; its OS bytes are kept (WideName), and lookups
// that fail by the CP1250 name fall back to a folder scan that finds it.
//
// Invariants:
// - Nothing here raises or prints. Failures answer false, -1, "" or a Windows
//   error number (see platform/fsys.h).
// - No routine that deletes or clears a tree follows a symbolic link: a link
//   is removed as a name, its target is never entered, at any depth.
// - Listings and searches that do pass through linked folders remember the
//   folders they visited (device and inode), so a link cycle ends.
// - Attributes are the Windows bits: 0x01 read-only (owner may not write),
//   0x02 hidden (name begins with "."), 0x10 folder, 0x20 archive (every
//   file: Linux keeps no archive bit), 0x40 device, 0x400 symbolic link.
// - There are no drive letters or SUBST drives on Linux: the drive routines
//   answer 0, false or an empty list.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fsys.h"

namespace kv {

inline constexpr std::int32_t faReadOnly = 0x01;
inline constexpr std::int32_t faHidden = 0x02;
inline constexpr std::int32_t faSysFile = 0x04;
inline constexpr std::int32_t faVolumeID = 0x08;
inline constexpr std::int32_t faDirectory = 0x10;
inline constexpr std::int32_t faArchive = 0x20;
inline constexpr std::int32_t faDevice = 0x40;
inline constexpr std::int32_t faNormal = 0x80;
inline constexpr std::int32_t faReparsePoint = 0x400;
inline constexpr std::int32_t faAnyFile = 63;

// ---- Names at the OS edge ----
std::string ToOsPath(std::string_view name);
// A name from the OS as CP1250; lossless (if given) tells whether it survived.
std::string Cp1250FromOsName(std::string_view os_name, bool* lossless = nullptr);

// ---- Searches ----
namespace detail {
struct FindState;
}

struct TSearchRec64x {
  std::int32_t Time = 0;   // local DOS date and time of the last write
  std::int32_t Size = 0;   // low 32 bits of Size64
  std::int32_t Attr = 0;
  std::string Name;        // CP1250 form of the entry's name
  std::int32_t ExcludeAttr = 0;
  std::shared_ptr<detail::FindState> FindHandle;
  fsys::EntryInfo FindData;
  std::string WideName;    // the entry's name as the OS holds it
  std::int64_t Size64 = 0;
  bool NoAnsiName = false;
  std::string Folder;      // folder of the search, with a trailing delimiter
  std::string Pattern;     // name part of the search pattern
  bool FolderIsReparse = false;
};

// 0 or a Windows error (18: no more entries). Attr 63 excludes nothing; any
// other value excludes the hidden, system, volume and folder entries it lacks.
std::uint32_t FindFirstLong(std::string_view path, std::int32_t attr, TSearchRec64x& rec);
std::uint32_t FindNextLong(TSearchRec64x& rec);
void FindCloseLong(TSearchRec64x& rec);
// FindFirstLong, then for a name without "*" and "?" the wide-name fallback.
std::uint32_t FindFirstUnicode(std::string_view path, std::int32_t attr, TSearchRec64x& rec);
std::uint32_t FindFirstSafe(std::string_view path, std::int32_t attr, TSearchRec64x& rec);
std::uint32_t FindNextSafe(TSearchRec64x& rec);
void FindCloseSafe(TSearchRec64x& rec);
// The entry of path: directly, else the folder's entry whose name the OS holds
// in a form CP1250 lacks and whose CP1250 form equals path's name (any case).
bool FindEntryByAnsiName(std::string_view path, TSearchRec64x& rec);
// As FindEntryByAnsiName; os_path receives the OS path of the entry found, or
// ToOsPath(path) when nothing was found.
bool LookupWideFileName(std::string_view path, TSearchRec64x& rec, std::string& os_path);

// ---- File information ----
// TDateTime: days since 1899-12-30 plus the fraction of the day, local time.
bool GetFileInfo(std::string_view file_name, std::uint32_t& dos_date, std::int64_t& size64, bool want_attr,
                 std::int32_t& attr);
bool GetFileDateTime(std::string_view file_name, double& date_time, std::int64_t& size64, bool want_attr,
                     std::int32_t& attr);
double FileAgeLong(std::string_view file_name);  // 0 when unknown
std::int64_t GetFileDateAttrSize(std::string_view file_name, double& date_time, std::int32_t& attr);
std::int64_t GetFileSizeByName(std::string_view file_name);
std::int64_t GetFileSize64(std::string_view file_name);  // -1 when unknown
bool GetSearchRec(std::string_view name, TSearchRec64x& rec);
bool PathExists(std::string_view name);  // file or folder
// Today's local date; day_of_week 1 = Sunday.
void DecodeToday(std::uint16_t& year, std::uint16_t& month, std::uint16_t& day, std::uint16_t& day_of_week);
// Reads a whole plain file; false when it cannot be opened or read, and for a
// folder, fifo or device.
bool ReadWholeFile(std::string_view file_name, std::string& bytes);

// ---- Attributes and dates ----
std::int32_t GetFileAttributesLong(std::string_view name);  // -1 when missing
// Sets or clears the read-only bit; 0 or a Windows error.
std::uint32_t SetFileAttributesLong(std::string_view name, std::int32_t attr);
bool SetFileAgeLong(std::string_view file_name, double date_time);
// Linux keeps no archive bit: every file has it, and it cannot be cleared.
bool SetArchiveAttribute(std::string_view file_name, bool on);
// A symbolic link (or device) rather than a plain file or folder.
bool IsReparsePoint(std::string_view path);
// The first folder below the root of path, when that folder is a link.
bool FindRootFolderJunction(std::string_view path, std::string& folder);
bool IsOnRootJunction(std::string_view path);
bool CreateDirectorySymlink(std::string_view target, std::string_view link);

// ---- Folders ----
// A folder (a linked one counts); never changes the current folder.
bool DirectoryExistsEx(std::string_view path);
inline bool DirectoryExistsLong(std::string_view path) { return DirectoryExistsEx(path); }
// Creates path and every missing parent.
bool ForceDirectoriesEx(std::string_view path);
inline bool ForceDirectoriesLong(std::string_view path) { return ForceDirectoriesEx(path); }
bool CreateDirLong(std::string_view name);
bool RemoveDirLong(std::string_view name);
bool DeleteFileLong(std::string_view name);
// Moves a file or folder; an existing target is refused.
bool RenameFileLong(std::string_view old_name, std::string_view new_name);
bool RenameFileOrDir(std::string_view old_name, std::string_view new_name);
bool RemoveDirOnly(std::string_view dir);
// No entries at all, or (allow_empty_subfolders) only folders empty in turn.
bool IsTreeEmpty(std::string_view dir, bool allow_empty_subfolders);
// Deletes the files of dir and, with_subfolders, its sub-folders. A missing
// folder is created. A linked folder, at the top or inside, is never entered;
// inside, it is removed as a name with_subfolders and left alone without.
bool ClearDirectory(std::string_view dir, bool with_subfolders);
// Deletes a file, a link (never its target) or a folder with its tree.
bool DeleteFileOrTree(std::string_view name);
// Deletes name, then its parents while they are empty, stopping below
// stop_dir. Refuses (false, nothing deleted) without a stop_dir that holds name,
// and for a name with "." or ".." below stop_dir.
bool DeleteWithEmptyParents(std::string_view name, std::string_view stop_dir);
// dir + file_name when it exists, else the first hit in the sub-folders,
// depth first; false and found "" when none.
bool FindFileInTree(std::string_view dir, std::string_view file_name, std::string& found);

// ---- Listings ----
// One line per entry, entries in name order: the name relative to dir (or the
// full path), "*" in front of a folder line, then "|size" and "|dd.mm.yyyy|hh:mm:ss"
// when asked. Sub-folders follow their parent's entries, depth first.
std::vector<std::string> ListDirectoryEx(std::string_view dir, std::string_view mask, bool recursive,
                                         bool include_folders, bool full_names, bool with_date, bool folders_only,
                                         bool with_size);
// Full names of the files under dir matching one of the ";"-separated masks
// (any case), written between the serial days day_from and day_to (-1: no
// limit). Linked folders are entered only with into_reparse_folders.
std::vector<std::string> FindFilesByMask(std::string_view dir, bool with_subfolders, bool into_reparse_folders,
                                         std::string_view masks, std::int32_t day_from, std::int32_t day_to,
                                         bool archive_only);

// ---- Drives (none on Linux) ----
int GetDriveTypeEx(char letter);
bool QuerySubstDrive(char letter, bool& is_subst, std::string& target);
std::string GetSubstTarget(char letter);
void GetDriveList(std::vector<std::string>* list, std::string& letters);

// ---- Handle layer ----
inline constexpr std::uint16_t fmClosed = 0xD7B0;
inline constexpr std::uint16_t fmInput = 0xD7B1;
inline constexpr std::uint16_t fmOutput = 0xD7B2;
inline constexpr std::uint16_t fmInOut = 0xD7B3;

struct TFileRec {
  int Handle = -1;
  std::uint16_t Mode = fmClosed;
  std::uint32_t RecordSize = 1;
};

// The process-wide open mode: bit 2 asks for write access, bit 0x40 selects
// sharing. Linux does not enforce sharing, so only the write bit acts.
extern std::uint8_t FileMode;
// The result of the last handle-layer call (0 or a Windows error).
std::uint32_t FileIoResult();

std::uint32_t FileRecCreate(TFileRec& rec, std::string_view file_name);
std::uint32_t FileRecOpenEx(TFileRec& rec, std::string_view file_name, bool fallback, TSearchRec64x& rec64);
std::uint32_t FileRecOpen(TFileRec& rec, std::string_view file_name, bool fallback);
std::uint32_t FileRecClose(TFileRec& rec);
std::uint32_t FileRecRead(TFileRec& rec, void* buf, std::uint32_t count, std::uint32_t& done);
std::uint32_t FileRecWrite(TFileRec& rec, const void* buf, std::uint32_t count, std::uint32_t& done);
std::uint32_t FileRecTruncate(TFileRec& rec);
std::uint32_t FileRecFlush(TFileRec& rec);
// method: 0 from the start, 1 from the current position, 2 from the end. The
// new position in records, or -1 (a closed record sets the I/O result to 103).
std::int64_t FileRecSeekEx(TFileRec& rec, int method, std::int64_t offset);
std::int64_t FileRecSeek(TFileRec& rec, std::int64_t position);
std::int64_t FileRecPosition(TFileRec& rec);
std::int64_t FileRecSeekRelative(TFileRec& rec, std::int64_t distance);
std::int64_t FileRecSize(TFileRec& rec);

// ---- Copying and split files ----
// The copy engine's progress routine (see foundation/fileroot.h): source and
// target names, phase, total, done, scaled; true lets the copy go on.
using TCopyProgress = std::function<bool(const std::string&, const std::string&, std::uint8_t, std::int64_t,
                                         std::int64_t, std::int32_t)>;
inline constexpr std::uint8_t kCopyAppend = 0x01;    // append to dest instead of replacing it
inline constexpr std::uint8_t kCopyDateAttr = 0x02;  // give dest the source's date and attributes

// Copies source to dest. A replaced dest is written to a temporary file that
// is made durable and renamed over it; an appended dest that fails is cut back
// to its old size. So a failed copy leaves the old dest as it was. Refused:
// a missing source, a dest that is the source under any name, a dest folder.
// scale above 0 becomes the source's progress scale.
bool CopyFileWithOptions(std::string_view source, std::string_view dest, std::uint8_t flags, std::int32_t scale,
                         const TCopyProgress& on_progress);
bool CopyFileSimple(std::string_view source, std::string_view dest, const TCopyProgress& on_progress = {},
                    std::int32_t scale = 0);
// Gives the file the date and the read-only bit of attr (the only attribute
// Linux keeps). True only when something had to be set and now is; then the
// part files "<name>-p#000", "-p#001", ... of an incompressible file get the
// same (the walk ends after 3 missing in a row or after number 0x400).
bool SetFileDateAttr(std::int32_t attr, std::string_view file_name, double date_time);
bool CopyFileDateAttr(std::string_view source, std::string_view dest);

// "<folder>\<name>_splitID_<number>@<count>.<ext>", both numbers 3 digits.
std::string SplitPartName(std::string_view file_name, int number, int count);
// "<folder>\<name>_rebuild.cmd": the Windows script that joins the parts.
std::string SplitScriptName(std::string_view file_name);
// Splits the file into parts of part_size bytes (the last one shorter) and,
// with write_script, the rebuild script; the list holds the part names and the
// script's last. A file not larger than part_size, or whose name holds
// "_splitid_" in any case, is not split: the list holds its own name. Every
// file is written under a temporary name first and renamed into place when
// all are complete, so a failed split answers an empty list and leaves the
// files that were there before as they were. A part_size of 0 is refused
// (empty list). The source is never changed.
std::vector<std::string> SplitFileIntoParts(std::string_view file_name, std::uint32_t part_size, bool write_script,
                                            std::int32_t scale, const TCopyProgress& on_progress);

}  // namespace kv
