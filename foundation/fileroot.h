// fileroot: the file object of the library.
//
// TFileRoot declares position, size, read, write and truncate and builds on
// them, once, the block checks and the copy engine; TFile implements it on the
// file layer of platform/posixfile.h (so a test can put a failing layer under
// it) and adds the file-system operations as virtual methods, so that a
// descendant can put another storage in their place. TUnicodeFileStream is a
// byte stream over the handle layer of filefunc that also finds names the OS
// holds in a form CP1250 lacks.
//
// Copy engine: blocks of 10 MiB. Without a byte limit and without appending,
// the blocks the target already holds are first compared by CRC-32 and only
// the blocks that differ are written again, so an interrupted copy, or a copy
// onto an older version of the same file, rewrites what changed. Progress
// phases: 0 start, 1 after a block, 2 end, 3 resumption.
//
// Invariants:
// - Nothing here raises except TUnicodeFileStream's constructor (EFOpenError,
//   EFCreateError). Failures answer false, -1 or nullopt, and LastError keeps
//   the Windows error number of the failing call (kFileNotOpen for a closed
//   file); ErrorText names its Linux cause.
// - A write that writes less than asked is logged (level 3, code 40).
// - Names are CP1250 and become OS paths only at the file layer.
// - Serial is unique among live objects: 1, 2, ... 0x7FFFFFFE, then 1 again.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/filefunc.h"
#include "foundation/streams.h"

namespace kv {

class FileApi;

inline constexpr std::uint32_t kCopyBlockSize = 0xA00000;  // 10 MiB
inline constexpr std::uint8_t kProgressStart = 0;
inline constexpr std::uint8_t kProgressBlock = 1;
inline constexpr std::uint8_t kProgressEnd = 2;
inline constexpr std::uint8_t kProgressResume = 3;
// LastError after an operation that needs an open file.
inline constexpr std::uint32_t kFileNotOpen = 103;


// The Linux cause of a Windows error number of the file layer ("No space left
// on device" for 112); "" for 0.
std::string ErrorText(std::uint32_t win_error);

// The serial after previous: previous + 1, and 1 after 0x7FFFFFFE.
std::uint32_t NextFileSerial(std::uint32_t previous);

class TFileRoot {
 public:
  TFileRoot() = default;
  virtual ~TFileRoot() = default;
  TFileRoot(const TFileRoot&) = delete;
  TFileRoot& operator=(const TFileRoot&) = delete;

  bool Opened = false;
  std::string FileName;            // of the last successful Open or Rewrite
  std::int32_t ProgressScale = 10000;  // the copy engine's "complete"
  std::uint32_t Mode = 0;          // 2 after Rewrite, the caller's mode after Open
  std::uint32_t LastError = 0;
  bool ProgressOverWholeFile = false;  // progress as the source position in the whole file

  // Copies source into target and, when given, target2 (not both null).
  // max_bytes 0: to the end of the source. True when everything asked for was
  // copied (and, without append and limit, the target has the source's size).
  virtual bool CopyEngine(TFileRoot* source, TFileRoot* target, TFileRoot* target2, bool append,
                          bool keep_source_pos, std::uint32_t max_bytes, const TCopyProgress& on_progress);
  virtual std::string GetFileName() const { return FileName; }
  virtual std::int64_t GetPosition() = 0;
  virtual std::int64_t GetSize() = 0;
  // Absolute and relative moves; the position afterwards, -1 on failure.
  virtual std::int64_t Seek(std::int64_t position) = 0;
  virtual std::int64_t SeekRelative(std::int64_t distance) = 0;
  // Ends the file at the current position.
  virtual bool Truncate() = 0;
  // Every progress report of the copy engine; false stops a copy at a block.
  virtual bool Progress(TFileRoot* source, TFileRoot* target, std::uint8_t phase, std::int64_t total,
                        std::int64_t done, std::int32_t scaled, std::int64_t delta);
  // done: bytes moved. Read: a short read at the end of the file is no error.
  virtual bool Read(void* buf, std::uint32_t count, std::uint32_t& done) = 0;
  virtual bool Write(const void* buf, std::uint32_t count, std::uint32_t& done) = 0;
  virtual bool CopyWithDefaults(TFileRoot* source, TFileRoot* target, TFileRoot* target2, bool append,
                                const TCopyProgress& on_progress);
  // Reads size bytes here; the CRC-32 of the bytes read, nullopt when none
  // were. The position stays behind the block only when expected is given
  // and matches; otherwise it is put back.
  virtual std::optional<std::uint32_t> ReadBlockCrc(std::uint32_t size, std::uint32_t& done,
                                                    std::optional<std::uint32_t> expected);
  // Reads size bytes at position and seeks back to position.
  virtual std::optional<std::uint32_t> ReadBlockCrcAt(std::uint32_t size, std::uint32_t& done,
                                                      std::int64_t position);

  bool CopyData(TFileRoot* source, TFileRoot* target, bool append, const TCopyProgress& on_progress);
  // The target becomes a copy of this file / gets this file appended.
  bool CopyTo(TFileRoot* target, const TCopyProgress& on_progress = {});
  bool AppendTo(TFileRoot* target, const TCopyProgress& on_progress = {});

 private:
  struct CopyRun;
  bool Report(CopyRun& run, std::uint8_t phase);
};

class TFile : public TFileRoot {
 public:
  TFile();
  ~TFile() override;

  const std::uint32_t Serial;

  std::int64_t GetPosition() override;
  std::int64_t GetSize() override;
  std::int64_t Seek(std::int64_t position) override;
  std::int64_t SeekRelative(std::int64_t distance) override;
  bool Truncate() override;
  bool Read(void* buf, std::uint32_t count, std::uint32_t& done) override;
  bool Write(const void* buf, std::uint32_t count, std::uint32_t& done) override;

  // The copy routines make their file objects through this.
  virtual std::unique_ptr<TFile> NewFileObject() const;
  // Creates the folder and creates or empties the file for reading and writing.
  virtual bool Rewrite(std::string_view name);
  // Opens an existing file; mode bit 2 adds write access (filefunc's
  // FileMode). A name the OS holds in a form CP1250 lacks is still found.
  virtual bool Open(std::string_view name, std::uint8_t mode);
  bool OpenOrRewrite(std::string_view name);
  virtual bool DeleteFileOrDir(std::string_view name);
  virtual bool ClearDirectory(std::string_view dir, bool with_subfolders);
  // Closing a closed file sets LastError to kFileNotOpen.
  virtual bool Close();
  virtual bool CloseAndDelete();
  // Makes the written data durable (fdatasync).
  virtual bool Flush();
  virtual double GetFileDate();
  virtual std::int32_t GetFileAttr();
  virtual bool DirExists(std::string_view name);
  virtual bool ForceDirs(std::string_view dir);
  virtual bool Exists(std::string_view name);
  virtual double FileAge(std::string_view name);
  virtual bool SetFileAge(std::string_view name, double date_time);
  virtual std::int32_t GetAttributes(std::string_view name);
  virtual std::uint32_t SetAttributes(std::string_view name, std::int32_t attr);
  // Renames old_name over new_name in one step (the old new_name goes only
  // when the move succeeds). Refused: a missing old_name, two names of one
  // file, and a move to another file system.
  virtual bool MoveFile(std::string_view old_name, std::string_view new_name);
  virtual std::string ExpandPath(std::string_view name);
  virtual bool IsDirEmpty(std::string_view dir);
  virtual bool DeleteWithEmptyParents(std::string_view name, std::string_view stop_dir);
  // Writes to this file and, when that took everything, to other.
  virtual bool WriteToBoth(const void* buf, std::uint32_t count, std::uint32_t& other_done,
                           std::uint32_t& self_done, TFileRoot* other);
  // Reads count bytes at position and writes them to target; -1 (position
  // put back) when fewer were read or their CRC-32 is not expected.
  virtual std::int64_t CopyBlockTo(std::uint32_t count, TFileRoot* target, std::optional<std::uint32_t> expected,
                                   std::int64_t position);
  // As CopyBlockTo; target2 is written only when target took the whole block.
  virtual std::int64_t CopyBlockToBoth(std::uint32_t count, TFileRoot* target, std::optional<std::uint32_t> expected,
                                       TFileRoot* target2, std::int64_t position);
  virtual std::vector<std::string> ListDirectory(std::string_view dir, std::string_view mask, bool with_date,
                                                 bool folders_only, bool with_size, bool recursive);
  virtual std::vector<std::string> ListDirectoryPreset(std::string_view dir, std::string_view mask, bool with_date,
                                                       bool folders_only);
  virtual void GetDriveList(std::vector<std::string>& list);
  // Copies source to dest through a temporary file renamed over dest, so a
  // failed copy leaves the old dest as it was. Refused: a missing source and
  // a dest that is the source under any name.
  virtual bool CopyFile(std::string_view source, std::string_view dest);
  // The file's lines (split at CR LF, LF or CR); empty when it cannot be read.
  virtual std::vector<std::string> LoadStrings(std::string_view file_name);
  // Writes the lines, each ended by CR LF, durably; false when not written.
  virtual bool SaveStrings(const std::vector<std::string>& strings, std::string_view file_name);
  virtual double Now();
  virtual bool SetNow(double date_time);

 private:
  bool NeedOpen();
  bool Keep(std::uint32_t err);

  FileApi* api_ = nullptr;  // the layer the file was opened on
  int handle_ = -1;
  std::int64_t pos_ = 0;
  TSearchRec64x found_;     // filled when Open went through the folder scan
};

// Raised by TUnicodeFileStream.
class EFOpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EFCreateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace detail {
// CopyFileWithOptions with the file objects made by maker.NewFileObject.
bool CopyFileVia(const TFile& maker, std::string_view source, std::string_view dest, std::uint8_t flags,
                 std::int32_t scale, const TCopyProgress& on_progress);
}  // namespace detail

inline constexpr std::uint16_t fmCreate = 0xFFFF;

// A byte stream over an open file that it owns.
class TUnicodeFileStream : public TStream {
 public:
  // mode fmCreate creates (or empties) the file; any other mode opens an
  // existing one with that FileMode. Failure raises with the expanded name and
  // the Linux cause.
  TUnicodeFileStream(std::string_view file_name, std::uint16_t mode);
  // rights is accepted for the callers' sake and not used.
  TUnicodeFileStream(std::string_view file_name, std::uint16_t mode, std::uint32_t rights);
  ~TUnicodeFileStream() override;
  TUnicodeFileStream(const TUnicodeFileStream&) = delete;
  TUnicodeFileStream& operator=(const TUnicodeFileStream&) = delete;

  // Read and Write answer the bytes moved; a failing call moves none.
  std::int64_t Read(void* buf, std::int64_t count) override;
  std::int64_t Write(const void* buf, std::int64_t count) override;
  std::int64_t Size() const override;
  void SetSize(std::int64_t size) override;
  std::int64_t Position() const override;
  void SetPosition(std::int64_t pos) override;
  // 0 or the Windows error number of the last failing call.
  std::uint32_t LastError() const { return last_error_; }

 private:
  mutable TFileRec rec_;
  mutable std::uint32_t last_error_ = 0;
};

}  // namespace kv
