// zipper: the program's ZIP archiving wrapper over libzip.
//
// A caller gives TZip file names (or folders, whose files are listed), sets a
// few options, and asks for one archive (ZipTo). The wrapper decides between
// storing and deflating, leaves out files that never belong in a backup,
// attaches an optional password (traditional PKWARE encryption) and an archive
// comment, and keeps lists of what was written and what failed.
//
// Invariants:
// - The archive appears complete or not at all: it is built under a work
//   name (beside the target, or in the temporary folder) and renamed into
//   place when everything is in. A failed run leaves no archive behind (an
//   archive that was only being added to stays as it was).
// - An archive with no entries is never written: that run fails.
// - Files are deflated at the highest level unless more than three quarters
//   of them (rounded half to even) already are compressed data, or storing is
//   forced.
// - Without a volume size, an archive larger than the spanning threshold is
//   spread over volumes name.z01, name.z02, ... and name.zip
//   (export/zipspan.h); otherwise it is one file.
// - With a volume size, an archive larger than that is written in passes:
//   each pass writes the entries that still fit into the next volume (the
//   archive itself, then ZipPartName 02, 03, ...), carrying the others to the
//   next pass; each volume is a complete archive of its own, no larger than
//   the volume size, and every file is in exactly one volume. An entry larger
//   than a volume has a volume of its own, spread over .zNN volumes of that
//   size. The archive's own volume is put in place last; a failed run removes
//   the volumes it wrote.
// - A file larger than the split threshold is cut into numbered parts beside
//   it (SplitFileIntoParts of foundation/filefunc.h); the parts are archived
//   in its place and deleted after the run. Joined in number order they give
//   the file back. The file itself is never changed.
// - With a temporary folder the archive is built there and moved into place
//   when it is complete; nothing is left in the temporary folder.
// - Work files are named "<archive name>.~kvzip<pid>_<n>"; those of a killed
//   run are removed by a later run into the same folder.
// - Every entry is stored as a Unix file of mode kZipEntryMode (0600): the
//   files are the owner's data, whatever their mode on the disk.
// - Names inside the system are CP1250; paths become UTF-8 for the OS only at
//   the edge, entry names stay CP1250 unless the entry-name mode asks for
//   UTF-8.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// ZipTo results.
inline constexpr int kZipAllArchived = 1;
inline constexpr int kZipSomeFailed = 0;
inline constexpr int kZipFailed = -1;

// The Unix mode every entry is stored with.
inline constexpr unsigned kZipEntryMode = 0600;

inline constexpr std::int64_t kZipDefaultSplitThreshold = 4294967294LL;
// An archive above this size is spread over volumes of this size.
inline constexpr std::int64_t kZipSpanningThreshold = 2147000000LL;
// A volume size given by the caller is raised to this (room for the largest
// headers) and capped at kZipMaxVolumeSize.
inline constexpr std::int64_t kZipMinVolumeSize = 65536;
inline constexpr std::int64_t kZipMaxVolumeSize = 2140000000LL;
// Volumes are numbered with two digits.
inline constexpr int kZipMaxVolumes = 99;

// The name of volume n (2 .. 99) of a run with a volume size: in the
// archive's folder, the archive's name, "_part", n in two digits, "." and the
// archive's extension (arch.zip: arch_part02.zip).
std::string ZipPartName(std::string_view archive, int n);

// The split threshold of a caller's code: 1, 2, 3 give that many GiB, 4 up to
// 1073741823 give 4 GiB, 1073741824 and above the value itself up to
// 4294967294; 0, negative or larger values give 4294967294.
std::int64_t ZipSplitThresholdOfCode(std::int64_t code);

// Told about a run as it goes; every notification has a default that does
// nothing.
class TZipObserver {
 public:
  virtual ~TZipObserver() = default;
  // Before anything is archived: the archive and the number of listed files.
  virtual void RunStarted(std::string_view /*archive*/, int /*files*/) {}
  // An item (a file or a part of one) begins and ends being written.
  virtual void ItemStarted(std::string_view /*item*/) {}
  virtual void ItemEnded(std::string_view /*item*/) {}
  // The item's share written, 0..100, only when it changes.
  virtual void ArchiveItemProgress(std::string_view /*item*/, int /*percent*/) {}
  // The whole run's share written, 0..100, only when it changes.
  virtual void ArchiveProgress(int /*percent*/) {}
  // A file above the split threshold and the parts archived in its place.
  virtual void FileSplit(std::string_view /*file*/, const std::vector<std::string>& /*parts*/) {}
};

// True when a file never belongs in a backup (swap, lock, temporary and dump
// files, system files at a drive's root, recycle bins, caches, crash reports,
// trash and snapshot folders). `baseFolder` is removed from the front of the
// path first when the path starts with it. Compared upper-case, "\" and "/"
// alike.
bool IsExcludedFromBackup(std::string_view path, std::string_view baseFolder);

// Removes the work files of runs killed before they ended (a copy of an
// archive being added to, an archive being built), found in osFolder (a path
// as the system names it). A file whose process still runs, or younger than a
// minute, stays. Every ZipTo does this in the archive's folder and in its
// temporary folder.
void RemoveLeftZipWorkFiles(const std::string& osFolder);

// True for an extension (without its dot) of data that is compressed already.
bool IsCompressedExtension(std::string_view extension);

class TZip {
 public:
  TZip();
  virtual ~TZip() = default;

  // A folder adds its files (all of them, with sub-folders); an existing file
  // is added itself. False when nothing was added.
  bool AddFile(std::string_view name);

  // Writes one archive of the listed files. kZipAllArchived, kZipSomeFailed
  // (written, but the files in Failures() could not be read) or kZipFailed
  // (nothing written; LastErrorText() says why). Password and comment may be
  // empty; the comment is written in UTF-8. WrittenFiles() is cleared first
  // and receives the archive's name.
  int ZipTo(std::string_view archive, std::string_view password, std::string_view comment);
  // The same with a volume size: above 0 (capped at kZipMaxVolumeSize, at
  // least kZipMinVolumeSize) an archive larger than that is written in volume
  // passes (see the top); 0 uses spanningThreshold. WrittenFiles() then also
  // holds the volumes, Volumes() the complete archives.
  int ZipTo(std::string_view archive, std::string_view password, std::string_view comment,
            std::int64_t volumeSize);

  // True when the file is to be left out.
  virtual bool AcceptFile(std::string_view name) const;
  // Whether an accepted file may be archived; every file may here.
  virtual bool MayProcess(std::string_view /*name*/) const { return true; }

  // Asked for each file that AcceptFile and MayProcess let through; setting
  // confirm to false leaves the file out (it is no failure).
  std::function<void(std::string_view item, bool& confirm)> OnConfirmProcessItem;
  // Told of each file that could not be archived, after it was recorded in
  // Failures() (a *.LOG file is not recorded with ignoreFailedLogFiles).
  std::function<void(std::string_view item, std::string_view reason)> OnProcessItemFailure;
  TZipObserver* observer = nullptr;   // not owned [none]

  // Options (defaults in brackets).
  bool storeWithoutFolders = false;   // entries carry only the file names [off]
  bool stripDrive = true;             // a drive letter never reaches an entry name [on]
  std::string baseFolder;             // removed from the entry names; empty: the common folder
  bool deleteBeforeWriting = true;    // remove an old archive and its volumes first [on];
                                      // off: an existing archive is added to
  bool forceStore = false;            // never deflate [off]
  int entryNameMode = 0;              // 1: entry names in UTF-8 [0: CP1250 bytes]
  bool exclusionTest = true;          // apply IsExcludedFromBackup [on]
  std::vector<std::string> exclusions;  // path prefixes to leave out (any case)
  bool ignoreFailedLogFiles = false;  // a failed *.LOG file is not recorded [off]
  std::int32_t dayFrom = -1;          // folder listings: files written from this day [-1: any]
  std::int32_t dayTo = -1;            // ... up to this day [-1: any]
  std::int64_t splitThreshold = kZipDefaultSplitThreshold;  // bytes; below 1: the default
  std::int64_t spanningThreshold = kZipSpanningThreshold;  // for runs without a volume size
  std::string tempFolder;             // where the archive is built [empty: beside it]

  const std::vector<std::string>& Files() const { return files_; }
  const std::vector<std::string>& Failures() const { return failures_; }
  const std::vector<std::string>& WrittenFiles() const { return written_; }
  const std::vector<std::string>& Items() const { return items_; }
  int ItemCount() const { return static_cast<int>(items_.size()); }
  bool Stored() const { return stored_; }
  // The complete archives of the last run: the archive, then its
  // ZipPartName volumes when it was written in passes.
  const std::vector<std::string>& Volumes() const { return volumes_; }
  // The last archive was spread over volumes; the .zNN files it has (the
  // archive itself, the last volume, not counted).
  bool Spanned() const { return spanned_; }
  int VolumeCount() const { return volumeCount_; }
  const std::string& LastErrorText() const { return lastError_; }

 private:
  std::string CommonBaseFolder() const;
  std::string EntryName(const std::string& file, const std::string& base) const;
  void Fail(const std::string& file, std::string_view reason);
  // Writes the complete archive at build as the volumes of archive, each at
  // most volume bytes; false with lastError_ set.
  bool VolumePasses(const std::string& build, const std::string& archive, std::int64_t volume);

  std::vector<std::string> files_;
  std::vector<std::string> failures_;
  std::vector<std::string> folderKeys_;
  std::vector<std::string> written_;
  std::vector<std::string> volumes_;
  std::vector<std::string> items_;
  bool singleFileAdded_ = false;
  bool stored_ = false;
  bool spanned_ = false;
  int volumeCount_ = 0;
  std::string lastError_;
};

}  // namespace kv
