/*
 * Provides the block copy engine used by file objects and a file class that does its own
 * positioning. TFileRoot::CopyEngine copies from a source to one or two targets in fixed blocks.
 * When a single target already holds data, it compares each block by CRC and rewrites only the
 * blocks that differ. It reports each step to the Progress hook and to an optional callback. TFile
 * keeps its position in pos_ and reads, writes and truncates at that position through a FileApi
 * handle, recording each result in LastError. TUnicodeFileStream wraps a file record, throws when
 * an open or create fails, and splits large reads and writes into chunks.
 */
#include "foundation/fileroot.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>

#include "foundation/DateFunc.h"
#include "foundation/StrFunc.h"
#include "foundation/bin2txt.h"
#include "foundation/logger.h"
#include "foundation/utf.h"
#include "platform/posixfile.h"

namespace kv {

// Maps a Windows error number to a POSIX errno through the table and returns its strerror text; 0
// gives an empty string, and a number not in the table gives "System error" followed by the
// number.
std::string ErrorText(std::uint32_t win_error) {
  if (win_error == 0) return {};
  if (win_error == kFileNotOpen) return "File not open";
  static constexpr struct {
    std::uint32_t win;
    int err;
  } kMap[] = {{2, ENOENT},   {3, ENOENT},   {4, EMFILE},      {5, EACCES},   {6, EBADF},         {8, ENOMEM},
              {12, EINVAL},  {17, EXDEV},   {19, EROFS},      {21, EIO},     {32, EBUSY},        {33, EAGAIN},
              {53, EHOSTUNREACH}, {80, EEXIST}, {87, EINVAL}, {112, ENOSPC}, {123, EINVAL},      {145, ENOTEMPTY},
              {158, ENOLCK}, {183, EEXIST}, {206, ENAMETOOLONG}, {1117, EIO}, {1921, ELOOP},     {31, EIO}};
  for (const auto& m : kMap) {
    if (m.win == win_error) return std::strerror(m.err);
  }
  return "System error " + std::to_string(win_error);
}

// Serials run from 1 to 0x7FFFFFFE and then wrap to 1, so 0 is never handed out.
std::uint32_t NextFileSerial(std::uint32_t previous) { return previous >= 0x7FFFFFFEu ? 1u : previous + 1u; }

// ---------------------------------------------------------------------------
// TFileRoot: block checks and the copy engine

bool TFileRoot::Progress(TFileRoot*, TFileRoot*, std::uint8_t, std::int64_t, std::int64_t, std::int32_t,
                         std::int64_t) {
  return true;
}

// Reads up to size bytes at the current position and returns their CRC. The position moves past
// the block only when that CRC equals expected. Otherwise, and on a failed or empty read (which
// gives nullopt and done 0), it goes back to where it was. CopyEngine relies on this: a matching
// target block is skipped, and a differing one is left to be overwritten in place.
std::optional<std::uint32_t> TFileRoot::ReadBlockCrc(std::uint32_t size, std::uint32_t& done,
                                                     std::optional<std::uint32_t> expected) {
  done = 0;
  const std::int64_t here = GetPosition();
  std::vector<std::uint8_t> buf(size);
  if (!Read(buf.data(), size, done) || done == 0) {
    done = 0;
    Seek(here);
    return std::nullopt;
  }
  const std::uint32_t crc = Crc32(buf.data(), done);
  if (!(expected && *expected == crc)) Seek(here);
  return crc;
}

std::optional<std::uint32_t> TFileRoot::ReadBlockCrcAt(std::uint32_t size, std::uint32_t& done,
                                                       std::int64_t position) {
  done = 0;
  if (Seek(position) != position) return std::nullopt;
  std::vector<std::uint8_t> buf(size);
  std::optional<std::uint32_t> crc;
  if (Read(buf.data(), size, done) && done > 0) crc = Crc32(buf.data(), done);
  else done = 0;
  // Unlike ReadBlockCrc, the position always ends at position, whether the read succeeded or not.
  Seek(position);
  return crc;
}

// State of one CopyEngine call that Report reads. source_pos is the source position when copying
// began, and remaining is what the source held past that point. copied counts the bytes so far,
// and delta the bytes in the last block.
struct TFileRoot::CopyRun {
  TFileRoot* source;
  TFileRoot* target;
  const TCopyProgress* on_progress;
  std::int64_t source_pos = 0;
  std::int64_t source_size = 0;
  std::int64_t remaining = 0;
  std::int64_t copied = 0;
  std::int64_t delta = 0;
};

// With ProgressOverWholeFile the total is the whole source and done includes the bytes before the
// start; without it, both count only this run. Example: a 1000-byte source, started at 600 with
// 200 copied and scale 100, gives done 800 and a scaled value of round(0.8 × 100) = 80. Start
// always scales to 0 and End to the full scale.
bool TFileRoot::Report(CopyRun& run, std::uint8_t phase) {
  const bool whole = run.source->ProgressOverWholeFile;
  const std::int64_t total = whole ? run.source_size : run.remaining;
  const std::int64_t done = whole ? run.source_pos + run.copied : run.copied;
  const std::int32_t scale = run.source->ProgressScale;
  auto scaled_of = [&](std::uint8_t p) -> std::int32_t {
    if (p == kProgressStart) return 0;
    if (p == kProgressEnd) return scale;
    if (total <= 0) return 0;
    return static_cast<std::int32_t>(std::llround(static_cast<double>(done) / static_cast<double>(total) * scale));
  };
  auto one = [&](std::uint8_t p, std::int64_t delta) {
    const std::int32_t s = scaled_of(p);
    bool ok = Progress(run.source, run.target, p, total, done, s, delta);
    // The hook and the callback both run for every event, and either one returning false makes the
    // result false, which stops the copy loops.
    if (*run.on_progress) {
      ok = (*run.on_progress)(run.source->FileName, run.target->FileName, p, total, done, s) && ok;
    }
    return ok;
  };
  // A run that begins partway through a whole-file count, such as a later split part, is reported
  // as a resume followed by a block event, so the scaled value jumps to the current share instead
  // of starting at 0.
  if (phase == kProgressStart && whole && run.source_pos != 0) {
    one(kProgressResume, 0);
    return one(kProgressBlock, 0);
  }
  // While the whole file is not yet done, the end of a run is reported as a block, so a caller
  // does not see the copy as finished.
  if (phase == kProgressEnd && whole && done < total) return one(kProgressBlock, 0);
  return one(phase, phase == kProgressBlock ? run.delta : 0);
}

// Copies from the source's position (or from 0 when keep_source_pos is false) to one or two open
// targets, at their end when appending and at 0 otherwise. A max_bytes of 0 copies everything
// left; a positive one copies at most that many bytes. It fails on a closed or missing file, on a
// target that is the source, and on an append to two targets of different sizes, since both must
// take the data at the same offset.
bool TFileRoot::CopyEngine(TFileRoot* source, TFileRoot* target, TFileRoot* target2, bool append,
                           bool keep_source_pos, std::uint32_t max_bytes, const TCopyProgress& on_progress) {
  if (source == nullptr || !source->Opened) return false;
  if (target == nullptr && target2 == nullptr) return false;
  if ((target != nullptr && !target->Opened) || (target2 != nullptr && !target2->Opened)) return false;
  if (target == source || target2 == source) return false;
  std::vector<TFileRoot*> targets;
  if (target != nullptr) targets.push_back(target);
  if (target2 != nullptr && target2 != target) targets.push_back(target2);
  TFileRoot* first = targets.front();
  if (targets.size() == 2 && append && targets[0]->GetSize() != targets[1]->GetSize()) return false;

  if (!keep_source_pos && source->Seek(0) != 0) return false;
  const std::int64_t start = append ? first->GetSize() : 0;
  if (start < 0) return false;
  for (TFileRoot* t : targets) {
    if (t->Seek(start) != start) return false;
  }

  CopyRun run{source, first, &on_progress};
  run.source_pos = source->GetPosition();
  run.source_size = source->GetSize();
  const std::int64_t target_pos = first->GetPosition();
  const std::int64_t target_size = first->GetSize();
  if (run.source_pos < 0 || run.source_size < 0 || target_pos < 0 || target_size < 0) return false;
  run.remaining = std::max<std::int64_t>(0, run.source_size - run.source_pos);
  const std::int64_t to_copy = max_bytes > 0 ? std::min<std::int64_t>(max_bytes, run.remaining) : run.remaining;

  // Nothing to copy: each target is cut at its start position, so a replacing copy leaves an empty
  // target and an append leaves the target as it was.
  if (run.remaining == 0) {
    bool ok = true;
    for (TFileRoot* t : targets) ok = t->Truncate() && ok;
    return ok;
  }

  Report(run, kProgressStart);
  std::vector<std::uint8_t> buf;
  bool ok = true;
  try {
    buf.resize(kCopyBlockSize);
  } catch (const std::bad_alloc&) {
    ok = false;
  }

  // Blocks the target already holds are only compared; a second target cannot
  // be compared by the first one's bytes, so then every block is written.
  if (ok && max_bytes == 0 && !append && targets.size() == 1) {
    // target_pos is 0 here, so this counts the whole blocks that both files hold: a target of 3.5
    // blocks and a source of 10 gives 3 blocks to compare.
    const std::int64_t blocks = std::min(run.remaining, target_size - target_pos) / kCopyBlockSize;
    for (std::int64_t i = 0; ok && i < blocks; ++i) {
      std::uint32_t got = 0;
      if (!source->Read(buf.data(), kCopyBlockSize, got) || got != kCopyBlockSize) {
        ok = false;
        break;
      }
      const std::uint32_t crc = Crc32(buf.data(), got);
      std::uint32_t there = 0;
      // With crc as the expected value, an equal target block leaves the target position past it,
      // while a differing one leaves it at the block's start for the write below.
      const std::optional<std::uint32_t> target_crc = first->ReadBlockCrc(got, there, crc);
      if (there != got) {
        ok = false;
        break;
      }
      if (target_crc != crc) {
        std::uint32_t written = 0;
        if (!first->Write(buf.data(), got, written) || written != got) {
          ok = false;
          break;
        }
      }
      run.copied += got;
      run.delta = got;
      if (!Report(run, kProgressBlock)) ok = false;
    }
  }

  if (ok) {
    // Cuts each target at its current position. After the compare phase this drops old bytes past
    // the compared blocks; when appending the position is at the end, so nothing is cut.
    for (TFileRoot* t : targets) ok = t->Truncate() && ok;
  }

  const std::int64_t goal = max_bytes > 0 ? to_copy : run.remaining;
  while (ok && run.copied < goal) {
    const auto want = static_cast<std::uint32_t>(std::min<std::int64_t>(kCopyBlockSize, goal - run.copied));
    std::uint32_t got = 0;
    if (!source->Read(buf.data(), want, got)) {
      ok = false;
      break;
    }
    // A source that ends before its reported size stops the loop; the check below then fails,
    // because fewer bytes than goal were copied.
    if (got == 0) break;
    for (TFileRoot* t : targets) {
      std::uint32_t written = 0;
      if (!t->Write(buf.data(), got, written) || written != got) ok = false;
      if (!ok) break;
    }
    if (!ok) break;
    run.copied += got;
    run.delta = got;
    if (!Report(run, kProgressBlock)) ok = false;
  }

  if (ok) {
    ok = run.copied == goal;
    // For a whole replacing copy the target's final size must also equal the bytes copied, so no
    // old tail survives.
    if (ok && max_bytes == 0 && !append) ok = first->GetSize() == target_pos + run.remaining;
  }
  buf.clear();
  buf.shrink_to_fit();
  Report(run, kProgressEnd);
  return ok;
}

bool TFileRoot::CopyWithDefaults(TFileRoot* source, TFileRoot* target, TFileRoot* target2, bool append,
                                 const TCopyProgress& on_progress) {
  return CopyEngine(source, target, target2, append, false, 0, on_progress);
}

bool TFileRoot::CopyData(TFileRoot* source, TFileRoot* target, bool append, const TCopyProgress& on_progress) {
  return CopyWithDefaults(source, target, nullptr, append, on_progress);
}

bool TFileRoot::CopyTo(TFileRoot* target, const TCopyProgress& on_progress) {
  return CopyData(this, target, false, on_progress);
}

bool TFileRoot::AppendTo(TFileRoot* target, const TCopyProgress& on_progress) {
  return CopyData(this, target, true, on_progress);
}

// ---------------------------------------------------------------------------
// TFile

namespace {
std::atomic<std::uint32_t> gLastSerial{0};

// The compare-exchange retries until no other thread has changed the last serial in between, so
// objects built at the same time get distinct values within one wrap.
std::uint32_t TakeSerial() {
  std::uint32_t prev = gLastSerial.load();
  while (!gLastSerial.compare_exchange_weak(prev, NextFileSerial(prev))) {
  }
  return NextFileSerial(prev);
}
}  // namespace

TFile::TFile() : Serial(TakeSerial()) {}

TFile::~TFile() {
  if (Opened) Close();
}

bool TFile::Keep(std::uint32_t err) {
  LastError = err;
  return err == 0;
}

bool TFile::NeedOpen() {
  LastError = 0;
  if (Opened) return true;
  LastError = kFileNotOpen;
  return false;
}

// The position lives in this object, not in the OS handle; -1 means the file is not open.
std::int64_t TFile::GetPosition() { return NeedOpen() ? pos_ : -1; }

std::int64_t TFile::GetSize() {
  if (!NeedOpen()) return -1;
  std::int64_t size = -1;
  return Keep(api_->Size(handle_, size)) ? size : -1;
}

// Only sets the stored position without asking the OS, so a position past the end is accepted.
std::int64_t TFile::Seek(std::int64_t position) {
  if (!NeedOpen()) return -1;
  if (position < 0) {
    LastError = 131;  // negative seek
    return -1;
  }
  pos_ = position;
  return pos_;
}

std::int64_t TFile::SeekRelative(std::int64_t distance) {
  if (!NeedOpen()) return -1;
  return Seek(pos_ + distance);
}

bool TFile::Truncate() { return NeedOpen() && Keep(api_->Truncate(handle_, pos_)); }

bool TFile::Read(void* buf, std::uint32_t count, std::uint32_t& done) {
  done = 0;
  if (!NeedOpen()) return false;
  std::size_t n = 0;
  // Reaching the end of the file still returns true, with done below count; the position moves
  // only by done.
  if (!Keep(api_->ReadAt(handle_, pos_, buf, count, n))) return false;
  done = static_cast<std::uint32_t>(n);
  pos_ += static_cast<std::int64_t>(n);
  return true;
}

bool TFile::Write(const void* buf, std::uint32_t count, std::uint32_t& done) {
  done = 0;
  if (!NeedOpen()) {
    Log(kLogError, 40, "Cannot write to closed file; " + FileName);
    return false;
  }
  std::size_t n = 0;
  const std::uint32_t err = count == 0 ? 0 : api_->WriteAt(handle_, pos_, buf, count, n);
  done = static_cast<std::uint32_t>(n);
  pos_ += static_cast<std::int64_t>(n);
  // A layer that reports success for a short write still failed.
  LastError = err != 0 || done == count ? err : winerr::kDiskFull;
  if (done != count) {
    Log(kLogError, 40,
        "Cannot write to file; request=" + std::to_string(count) + ", written=" + std::to_string(done) +
            ", status=" + std::to_string(LastError) + ", fname=" + FileName);
  }
  return LastError == 0;
}

std::unique_ptr<TFile> TFile::NewFileObject() const { return std::make_unique<TFile>(); }

// Closes any open file, creates the missing folders of the name, and opens it with position 0.
// Mode is set to 2, the value that Open treats as a request for write access.
bool TFile::Rewrite(std::string_view name) {
  if (Opened) Close();
  LastError = 0;
  found_ = TSearchRec64x{};
  const std::string dir = StrFunc::JustPath(name);
  if (!dir.empty() && !ForceDirectoriesEx(dir)) return Keep(winerr::kPathNotFound);
  FileApi& api = Files();
  int handle = -1;
  if (!Keep(api.Open(ToOsPath(name), FileOpenFlags{true, true, false, false}, handle))) return false;
  api_ = &api;
  handle_ = handle;
  pos_ = 0;
  Opened = true;
  FileName = std::string(name);
  Mode = 2;
  return true;
}

bool TFile::Open(std::string_view name, std::uint8_t mode) {
  if (Opened) Close();
  LastError = 0;
  found_ = TSearchRec64x{};
  FileApi& api = Files();
  // Only the bit of value 2 in mode reaches the open flags.
  const FileOpenFlags flags{(mode & 2) != 0, false, false, false};
  int handle = -1;
  std::uint32_t err = api.Open(ToOsPath(name), flags, handle);
  if (err == winerr::kFileNotFound || err == winerr::kPathNotFound) {
    // The OS may hold the name in a form CP1250 lacks.
    TSearchRec64x rec;
    std::string os_path;
    if (LookupWideFileName(name, rec, os_path) && rec.NoAnsiName && api.Open(os_path, flags, handle) == 0) {
      err = 0;
      // found_ is kept so that GetFileDate and GetFileAttr take the date and attributes from the
      // lookup record instead of looking up the name as given.
      found_ = rec;
    }
  }
  if (!Keep(err)) return false;
  api_ = &api;
  handle_ = handle;
  pos_ = 0;
  Opened = true;
  FileName = std::string(name);
  Mode = mode;
  return true;
}

// An existing file is opened with mode 2 and keeps its contents; a missing one is created empty.
bool TFile::OpenOrRewrite(std::string_view name) { return Exists(name) ? Open(name, 2) : Rewrite(name); }

bool TFile::Close() {
  if (!NeedOpen()) return false;
  const std::uint32_t err = api_->Close(handle_);
  handle_ = -1;  // the descriptor is gone even when close reports an error
  Opened = false;
  return Keep(err);
}

bool TFile::CloseAndDelete() {
  if (Opened) Close();
  // FileName is kept after Close, so the file is deleted by name even when closing failed.
  if (FileName.empty()) return false;
  return DeleteFileLong(FileName);
}

bool TFile::Flush() { return NeedOpen() && Keep(api_->Sync(handle_)); }

double TFile::GetFileDate() {
  if (!found_.Name.empty()) return StrFunc::DosDateTimeToDateTime(found_.Time);
  return FileAge(FileName);
}

std::int32_t TFile::GetFileAttr() {
  if (!found_.Name.empty()) return found_.Attr;
  return GetAttributes(FileName);
}

bool TFile::DeleteFileOrDir(std::string_view name) {
  if (StrFunc::TrimStr(name).empty()) return false;
  return DeleteFileOrTree(name);
}

bool TFile::ClearDirectory(std::string_view dir, bool with_subfolders) { return kv::ClearDirectory(dir, with_subfolders); }
bool TFile::DirExists(std::string_view name) { return DirectoryExistsEx(name); }
bool TFile::ForceDirs(std::string_view dir) { return ForceDirectoriesEx(dir); }
bool TFile::Exists(std::string_view name) { return PathExists(name); }
double TFile::FileAge(std::string_view name) { return FileAgeLong(name); }
bool TFile::SetFileAge(std::string_view name, double date_time) { return SetFileAgeLong(name, date_time); }
std::int32_t TFile::GetAttributes(std::string_view name) { return GetFileAttributesLong(name); }
std::uint32_t TFile::SetAttributes(std::string_view name, std::int32_t attr) {
  return SetFileAttributesLong(name, attr);
}
std::string TFile::ExpandPath(std::string_view name) { return StrFunc::ExpandPath(name); }
bool TFile::IsDirEmpty(std::string_view dir) { return IsTreeEmpty(dir, false); }
bool TFile::DeleteWithEmptyParents(std::string_view name, std::string_view stop_dir) {
  return kv::DeleteWithEmptyParents(name, stop_dir);
}

bool TFile::MoveFile(std::string_view old_name, std::string_view new_name) {
  LastError = 0;
  const std::string from = ToOsPath(StrFunc::ExpandPath(StrFunc::TrimStr(old_name)));
  const std::string to = ToOsPath(StrFunc::ExpandPath(StrFunc::TrimStr(new_name)));
  fsys::EntryInfo a, b;
  if (!Keep(fsys::Stat(from, a, false))) return false;
  // Two names for one file, or the same name twice, give kAlreadyExists instead of a rename.
  if (fsys::Stat(to, b, false) == 0 && a.dev == b.dev && a.ino == b.ino) return Keep(winerr::kAlreadyExists);
  // rename replaces the old target in the same step and refuses another file
  // system, where a move would be a copy.
  return Keep(fsys::Rename(from, to));
}

// The other file is written only after this one took the whole count; a null other gives false
// even though this file was already written.
bool TFile::WriteToBoth(const void* buf, std::uint32_t count, std::uint32_t& other_done, std::uint32_t& self_done,
                        TFileRoot* other) {
  other_done = 0;
  self_done = 0;
  if (!Write(buf, count, self_done)) return false;
  return other != nullptr && other->Write(buf, count, other_done);
}

std::int64_t TFile::CopyBlockTo(std::uint32_t count, TFileRoot* target, std::optional<std::uint32_t> expected,
                                std::int64_t position) {
  return CopyBlockToBoth(count, target, expected, nullptr, position);
}

// Reads count bytes at position and writes them to target, and then to target2 only when target
// took all of them; the result is the smaller count written. A short read, or a CRC that differs
// from expected, returns -1 and restores the position; on success the position stays after the
// block. Example: target writing 4096 of 4096 and target2 writing 4000 gives 4000.
std::int64_t TFile::CopyBlockToBoth(std::uint32_t count, TFileRoot* target, std::optional<std::uint32_t> expected,
                                    TFileRoot* target2, std::int64_t position) {
  const std::int64_t here = GetPosition();
  if (here < 0 || target == nullptr) return -1;
  if (Seek(position) != position) return -1;
  std::vector<std::uint8_t> buf(count);
  std::uint32_t got = 0;
  if (!Read(buf.data(), count, got) || got < count || (expected && Crc32(buf.data(), got) != *expected)) {
    Seek(here);
    return -1;
  }
  if (count == 0) return 0;
  std::uint32_t first = 0;
  target->Write(buf.data(), count, first);
  if (target2 == nullptr) return first;
  std::uint32_t second = 0;
  if (first == count) target2->Write(buf.data(), count, second);
  return std::min(first, second);
}

std::vector<std::string> TFile::ListDirectory(std::string_view dir, std::string_view mask, bool with_date,
                                              bool folders_only, bool with_size, bool recursive) {
  return ListDirectoryEx(dir, mask, recursive, false, false, with_date, folders_only, with_size);
}

std::vector<std::string> TFile::ListDirectoryPreset(std::string_view dir, std::string_view mask, bool with_date,
                                                    bool folders_only) {
  return ListDirectoryEx(dir, mask, false, false, true, with_date, folders_only, true);
}

void TFile::GetDriveList(std::vector<std::string>& list) {
  std::string letters;
  kv::GetDriveList(&list, letters);
}

// Uses this object as the maker, so the copy's file objects come from its NewFileObject.
bool TFile::CopyFile(std::string_view source, std::string_view dest) {
  return detail::CopyFileVia(*this, source, dest, 0, 0, {});
}

std::vector<std::string> TFile::LoadStrings(std::string_view file_name) {
  std::string bytes;
  if (!PathExists(file_name) || !ReadWholeFile(file_name, bytes)) return {};
  return SplitTextLines(bytes);
}

// Every line, the last one too, ends in CRLF; the folders of the name are created first.
bool TFile::SaveStrings(const std::vector<std::string>& strings, std::string_view file_name) {
  const std::string dir = StrFunc::JustPath(file_name);
  if (!dir.empty() && !ForceDirectoriesEx(dir)) return false;
  std::string text;
  for (const std::string& s : strings) {
    text += s;
    text += "\r\n";
  }
  return ReplaceFileContents(Files(), ToOsPath(file_name), text);
}

double TFile::Now() { return simplestrfunc::NowDateTime(); }
bool TFile::SetNow(double date_time) { return DateFunc::SetLocalDateTime(date_time); }

// ---------------------------------------------------------------------------
// TUnicodeFileStream

TUnicodeFileStream::TUnicodeFileStream(std::string_view file_name, std::uint16_t mode)
    : TUnicodeFileStream(file_name, mode, 0) {}

// fmCreate creates the file and throws EFCreateError on failure; any other mode opens the file and
// throws EFOpenError on failure; rights is ignored. FileMode is set to the requested mode only
// around FileRecOpen and then restored.
TUnicodeFileStream::TUnicodeFileStream(std::string_view file_name, std::uint16_t mode, std::uint32_t /*rights*/) {
  if (mode == fmCreate) {
    last_error_ = FileRecCreate(rec_, file_name);
    if (last_error_ != 0) {
      throw EFCreateError("Cannot create file \"" + StrFunc::ExpandPath(file_name) + "\". " + ErrorText(last_error_));
    }
    return;
  }
  const std::uint8_t saved = FileMode;
  FileMode = static_cast<std::uint8_t>(mode);
  last_error_ = FileRecOpen(rec_, file_name, true);
  FileMode = saved;
  if (last_error_ != 0) {
    throw EFOpenError("Cannot open file \"" + StrFunc::ExpandPath(file_name) + "\". " + ErrorText(last_error_));
  }
}

TUnicodeFileStream::~TUnicodeFileStream() { FileRecClose(rec_); }

// Reads in chunks of at most 1 << 30 bytes so each count fits 32 bits, and stops at an error or a
// short chunk; the result is the number of bytes read, and last_error_ holds the error.
std::int64_t TUnicodeFileStream::Read(void* buf, std::int64_t count) {
  std::int64_t total = 0;
  auto* p = static_cast<std::uint8_t*>(buf);
  while (total < count) {
    const auto want = static_cast<std::uint32_t>(std::min<std::int64_t>(count - total, 1 << 30));
    std::uint32_t done = 0;
    last_error_ = FileRecRead(rec_, p + total, want, done);
    if (last_error_ != 0) break;
    total += done;
    if (done < want) break;
  }
  return total;
}

std::int64_t TUnicodeFileStream::Write(const void* buf, std::int64_t count) {
  std::int64_t total = 0;
  const auto* p = static_cast<const std::uint8_t*>(buf);
  while (total < count) {
    const auto want = static_cast<std::uint32_t>(std::min<std::int64_t>(count - total, 1 << 30));
    std::uint32_t done = 0;
    last_error_ = FileRecWrite(rec_, p + total, want, done);
    total += done;
    if (last_error_ != 0 || done < want) break;
  }
  return total;
}

std::int64_t TUnicodeFileStream::Size() const {
  const std::int64_t size = FileRecSize(rec_);
  last_error_ = FileIoResult();
  return size;
}

// Negative sizes are treated as 0. The position is put back afterwards but never past the new end:
// at 500, SetSize(200) leaves it at 200.
void TUnicodeFileStream::SetSize(std::int64_t size) {
  const std::int64_t here = FileRecPosition(rec_);
  if (FileRecSeek(rec_, std::max<std::int64_t>(0, size)) < 0 || FileRecTruncate(rec_) != 0) {
    last_error_ = FileIoResult();
  }
  FileRecSeek(rec_, std::min(here, std::max<std::int64_t>(0, size)));
}

std::int64_t TUnicodeFileStream::Position() const { return FileRecPosition(rec_); }

void TUnicodeFileStream::SetPosition(std::int64_t pos) {
  if (FileRecSeek(rec_, std::max<std::int64_t>(0, pos)) < 0) last_error_ = FileIoResult();
}

}  // namespace kv
