// TFileLines: the line-start index of a file and lines read on demand.
#include "foundation/filefunc.h"
#include "foundation/numlist.h"
#include "foundation/simplestrfunc.h"
#include "foundation/utf.h"
#include "platform/posixfile.h"

namespace kv {

TFileLines::~TFileLines() { Close(); }

// shrink_to_fit releases the index memory, and size_ -1 makes IsOpen false.
void TFileLines::Close() {
  starts_.clear();
  starts_.shrink_to_fit();
  if (fd_ >= 0) Files().Close(fd_);
  fd_ = -1;
  size_ = -1;
  hasCR_ = false;
}

// Closes first, so a failed open leaves the object closed. "a\nb" gives starts {0, 2}; "a\n" gives
// {0, 2} with the last entry at the end of the file; an empty file gives no entries yet counts as
// open.
bool TFileLines::Open(std::string_view fileName) {
  Close();
  FileOpenFlags flags;
  int fd = -1;
  if (Files().Open(ToOsPath(fileName), flags, fd) != 0) return false;
  std::int64_t size = 0;
  if (Files().Size(fd, size) != 0) {
    Files().Close(fd);
    return false;
  }
  if (size > 0) starts_.push_back(0);
  char block[1024];
  std::int64_t pos = 0;
  while (pos < size) {
    std::size_t done = 0;
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(sizeof block, size - pos));
    // An error, or a read of zero bytes before the end, drops the index and fails the open.
    if (Files().ReadAt(fd, pos, block, want, done) != 0 || done == 0) {
      starts_.clear();
      Files().Close(fd);
      return false;
    }
    for (std::size_t i = 0; i < done; ++i) {
      if (block[i] == '\n') starts_.push_back(pos + static_cast<std::int64_t>(i) + 1);
      else if (block[i] == '\r') hasCR_ = true;
    }
    pos += static_cast<std::int64_t>(done);
  }
  fd_ = fd;
  size_ = size;
  return true;
}

// Reads from the line's start to the next entry's start, or to the end of the file.
std::string TFileLines::RawLine(int index) const {
  if (index < 0 || index >= Count() || fd_ < 0) return {};
  const std::int64_t from = starts_[static_cast<std::size_t>(index)];
  const std::int64_t to = index + 1 < Count() ? starts_[static_cast<std::size_t>(index) + 1] : size_;
  if (to <= from) return {};
  std::string bytes(static_cast<std::size_t>(to - from), '\0');
  std::size_t done = 0;
  if (Files().ReadAt(fd_, from, bytes.data(), bytes.size(), done) != 0) return {};
  bytes.resize(done);
  // A line ends at its first LF even when the entries after it were deleted.
  const auto lf = bytes.find('\n');
  if (lf != std::string::npos) bytes.resize(lf + 1);
  return bytes;
}

// The mark is removed before trimming, which would not see it as a blank. When strict UTF-8
// decoding fails or gives nothing, the trimmed bytes are returned as they are.
std::string TFileLines::GetLine(int index) const {
  std::string raw = RawLine(index);
  if (raw.starts_with(kUtf8Bom)) raw.erase(0, kUtf8Bom.size());
  std::string text(simplestrfunc::datepicture::TrimBlanks(raw));
  std::string decoded;
  if (DecodeUtf8Strict(text, decoded) && !decoded.empty()) return decoded;
  return text;
}

void TFileLines::Delete(int index) {
  if (index < 0 || index >= Count()) return;
  starts_.erase(starts_.begin() + index);
}

void TFileLines::RemoveEmptyLines(bool quickOnly) {
  // A bare break is "\n", or "\r\n" when the file has any CR.
  const std::int64_t bare = hasCR_ ? 2 : 1;
  std::vector<std::int64_t> kept;
  kept.reserve(starts_.size());
  for (int i = 0; i < Count(); ++i) {
    const std::int64_t from = starts_[static_cast<std::size_t>(i)];
    const std::int64_t to = i + 1 < Count() ? starts_[static_cast<std::size_t>(i) + 1] : size_;
    // An entry at the end of the file, left after a final LF, holds no line.
    if (from >= size_) continue;
    // In a file of mixed line ends a one-character line plus LF is as long as
    // CR LF; only a real bare break is dropped.
    if (to - from <= bare) {
      const std::string raw = RawLine(i);
      if (raw == "\n" || raw == "\r\n") continue;
    }
    kept.push_back(from);
  }
  starts_ = std::move(kept);
  if (quickOnly) return;
  std::vector<std::int64_t> full;
  full.reserve(starts_.size());
  for (int i = 0; i < Count(); ++i)
    if (!GetLine(i).empty()) full.push_back(starts_[static_cast<std::size_t>(i)]);
  starts_ = std::move(full);
}

}  // namespace kv
