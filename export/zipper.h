// zipper: the program's ZIP archiving wrapper over libzip.
//
// A caller gives TZip file names (or folders, whose files are listed), sets a
// few options, and asks for one archive (ZipTo). The wrapper decides between
// storing and deflating, leaves out files that never belong in a backup,
// attaches an optional password (traditional PKWARE encryption) and an archive
// comment, and keeps lists of what was written and what failed.
//
// Invariants:
// - The archive appears complete or not at all: libzip writes it under a
//   temporary name beside the target and renames it when everything is in.
//   A failed run leaves no archive behind.
// - An archive with no entries is never written: that run fails.
// - Files are deflated at the highest level unless more than three quarters
//   of them (rounded half to even) already are compressed data, or storing is
//   forced.
// - Archives spread over volumes are not available: asking for a volume size
//   fails the run with an error text and writes nothing.
// - Names inside the system are CP1250; paths become UTF-8 for the OS only at
//   the edge, entry names stay CP1250 unless the entry-name mode asks for
//   UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// ZipTo results.
inline constexpr int kZipAllArchived = 1;
inline constexpr int kZipSomeFailed = 0;
inline constexpr int kZipFailed = -1;

inline constexpr std::int64_t kZipDefaultSplitThreshold = 4294967294LL;

// True when a file never belongs in a backup (swap, lock, temporary and dump
// files, system files at a drive's root, recycle bins, caches, crash reports,
// trash and snapshot folders). `baseFolder` is removed from the front of the
// path first when the path starts with it. Compared upper-case, "\" and "/"
// alike.
bool IsExcludedFromBackup(std::string_view path, std::string_view baseFolder);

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
  // empty. WrittenFiles() is cleared first and receives the archive's name.
  int ZipTo(std::string_view archive, std::string_view password, std::string_view comment);
  // The same with a volume size; any size above 0 asks for a spanned archive,
  // which is not available.
  int ZipTo(std::string_view archive, std::string_view password, std::string_view comment,
            std::int64_t volumeSize);

  // True when the file is to be left out.
  virtual bool AcceptFile(std::string_view name) const;

  // Options (defaults in brackets).
  bool storeWithoutFolders = false;   // entries carry only the file names [off]
  bool stripDrive = true;             // a drive letter never reaches an entry name [on]
  std::string baseFolder;             // removed from the entry names; empty: the common folder
  bool deleteBeforeWriting = true;    // remove an old archive and its volumes first [on]
  bool forceStore = false;            // never deflate [off]
  int entryNameMode = 0;              // 1: entry names in UTF-8 [0: CP1250 bytes]
  bool exclusionTest = true;          // apply IsExcludedFromBackup [on]
  std::vector<std::string> exclusions;  // path prefixes to leave out (any case)
  bool ignoreFailedLogFiles = false;  // a failed *.LOG file is not recorded [off]
  std::int32_t dayFrom = -1;          // folder listings: files written from this day [-1: any]
  std::int32_t dayTo = -1;            // ... up to this day [-1: any]
  std::int64_t splitThreshold = kZipDefaultSplitThreshold;

  const std::vector<std::string>& Files() const { return files_; }
  const std::vector<std::string>& Failures() const { return failures_; }
  const std::vector<std::string>& WrittenFiles() const { return written_; }
  const std::vector<std::string>& Items() const { return items_; }
  int ItemCount() const { return static_cast<int>(items_.size()); }
  bool Stored() const { return stored_; }
  const std::string& LastErrorText() const { return lastError_; }

 private:
  std::string CommonBaseFolder() const;
  std::string EntryName(const std::string& file, const std::string& base) const;

  std::vector<std::string> files_;
  std::vector<std::string> failures_;
  std::vector<std::string> folderKeys_;
  std::vector<std::string> written_;
  std::vector<std::string> items_;
  bool singleFileAdded_ = false;
  bool stored_ = false;
  std::string lastError_;
};

}  // namespace kv
