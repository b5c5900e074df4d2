/*
 * Reads the layout of a finished single-file ZIP archive and rewrites it, either spread over
 * volumes (.z01, .z02, ... then the archive's own name) or as one complete archive holding a
 * chosen set of its entries. ReadZipLayout is the first step for both: it finds the end records
 * and the central directory, and the byte span of each entry. SpanZipArchive and WriteZipVolume
 * copy entry bytes by those spans and patch copies of the central records at the disk and offset
 * positions found by LocateFields. VolumeWriter owns the volume files of a spanned run and lets
 * only file data cross from one volume to the next. ZipVolumeSize gives WriteZipVolume's output
 * size in advance by building the same end records.
 */
#include "export/zipspan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "foundation/filefunc.h"
#include "foundation/fileroot.h"
#include "foundation/simplestrfunc.h"
#include "platform/posixfile.h"

namespace kv {
namespace {

// The split signature is written once, as the first four bytes of the first volume of a spanned
// archive.
constexpr std::uint32_t kSplitSig = 0x08074b50;
constexpr std::uint32_t kLocalSig = 0x04034b50;
constexpr std::uint32_t kCentralSig = 0x02014b50;
constexpr std::uint32_t kEndSig = 0x06054b50;
constexpr std::uint32_t kEnd64Sig = 0x06064b50;
constexpr std::uint32_t kLocator64Sig = 0x07064b50;
// Volume names carry two digits, so .z01 up to .z99; the last volume is renamed to the archive's
// own name but still counts.
constexpr int kMaxVolumes = 99;

// Little-endian read of n bytes: {0x34, 0x12} with n = 2 gives 0x1234.
std::uint64_t Get(const unsigned char* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Little-endian write of the low n bytes of v; higher bits are dropped, which is why the end
// record fields are clamped with std::min before they are appended.
void Put(unsigned char* p, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i, v >>= 8) p[i] = static_cast<unsigned char>(v & 0xFF);
}

void Append(std::string& s, std::uint64_t v, int n) {
  unsigned char b[8];
  Put(b, v, n);
  s.append(reinterpret_cast<const char*>(b), static_cast<std::size_t>(n));
}

// A short read counts as a failure, as does a seek that lands anywhere but pos.
bool ReadAt(TFile& f, std::int64_t pos, void* buf, std::uint32_t n) {
  std::uint32_t done = 0;
  return f.Seek(pos) == pos && f.Read(buf, n, done) && done == n;
}

// With archive arch.zip, n = 3 gives arch.z03 and n = 12 gives arch.z12.
std::string VolumeName(const std::string& archive, int n) {
  return simplestrfunc::ChangeExt(archive, std::string(n < 10 ? "z0" : "z") + std::to_string(n));
}

using Entry = TZipEntrySpan;

// Finds the Zip64 field of a central record and, in it, the offset and disk
// fields that the record moved there (0xFFFFFFFF / 0xFFFF in the fixed ones).
bool LocateFields(Entry& e, std::string& error) {
  // Fixed central record offsets: 20 compressed size, 24 uncompressed size, 28 name length, 30
  // extra length, 34 starting disk, 42 local header offset; a saturated field means the value sits
  // in the Zip64 extra field.
  const auto* r = reinterpret_cast<const unsigned char*>(e.record.data());
  const bool sizes64 = Get(r + 24, 4) == 0xFFFFFFFF;
  const bool compressed64 = Get(r + 20, 4) == 0xFFFFFFFF;
  const bool offset64 = Get(r + 42, 4) == 0xFFFFFFFF;
  const bool disk64 = Get(r + 34, 2) == 0xFFFF;
  e.compressed = Get(r + 20, 4);
  e.offset = Get(r + 42, 4);
  // With no saturated field, the new disk and offset are later patched straight into the fixed
  // record at these positions.
  e.offsetField = 42;
  e.diskField = 34;
  if (!sizes64 && !compressed64 && !offset64 && !disk64) return true;
  const std::size_t nameLen = Get(r + 28, 2), extraLen = Get(r + 30, 2);
  std::size_t at = 46 + nameLen;
  const std::size_t end = at + extraLen;
  // Walks the extra blocks (2-byte id, 2-byte length, data); a block whose length runs past the
  // extra area stops the walk and leads to the error below.
  while (at + 4 <= end) {
    const std::uint64_t id = Get(r + at, 2), len = Get(r + at + 2, 2);
    if (at + 4 + len > end) break;
    if (id == 0x0001) {
      std::size_t f = at + 4;
      // Reads the next width bytes only when the value is present and fits the block, and records
      // its position, so the later patch writes into the Zip64 field rather than into the
      // saturated fixed field.
      auto take = [&](bool present, int width, std::size_t* where) -> std::uint64_t {
        if (!present || f + static_cast<std::size_t>(width) > at + 4 + len) return 0;
        if (where) *where = f;
        const std::uint64_t v = Get(r + f, width);
        f += static_cast<std::size_t>(width);
        return v;
      };
      // Zip64 values come in a fixed order (uncompressed size, compressed size, offset, disk),
      // each only when its fixed field is saturated, so the size must be stepped over even though
      // it is not kept.
      take(sizes64, 8, nullptr);
      if (compressed64) e.compressed = take(true, 8, nullptr);
      if (offset64) {
        e.offset = take(true, 8, &e.offsetField);
        e.offsetWidth = 8;
      }
      if (disk64) {
        take(true, 4, &e.diskField);
        e.diskWidth = 4;
      }
      return true;
    }
    at += 4 + len;
  }
  // Reached when a fixed field is saturated but no 0x0001 block follows the name.
  error = "Zipper: a Zip64 field is missing in the central directory";
  return false;
}

// Writes volumes one after the other; file data may run on, the rest not.
class VolumeWriter {
 public:
  // size is each volume's capacity; before the first volume is opened Disk() is -1, afterwards it
  // is the zero-based index of the open volume.
  VolumeWriter(std::string archive, std::int64_t size) : archive_(std::move(archive)), size_(size) {}

  int Disk() const { return static_cast<int>(names_.size()) - 1; }
  std::int64_t Offset() const { return used_; }
  const std::vector<std::string>& Names() const { return names_; }

  // Room for n bytes that must stay together.
  bool Reserve(std::int64_t n, std::string& error) {
    // A block larger than a whole volume can never fit, so it fails at once instead of opening
    // volumes in a loop.
    if (n > size_) {
      error = "Zipper: the volume size is too small for the archive's headers";
      return false;
    }
    // Stays in the current volume when the block fits, otherwise starts the next one, so a header
    // or record never straddles two volumes.
    if (file_ && used_ + n <= size_) return true;
    return Next(error);
  }
  bool Whole(const std::string& bytes, std::string& error) {
    return Reserve(static_cast<std::int64_t>(bytes.size()), error) && Write(bytes.data(), bytes.size(), error);
  }
  // Fills each volume to exactly size_ before opening the next: with size 65536, used 60000 and n
  // 10000, 5536 bytes go to this volume and 4464 to the next.
  bool Data(TFile& source, std::uint64_t pos, std::uint64_t n, std::string& error) {
    std::vector<char> buf(1 << 20);
    while (n > 0) {
      if (!file_ || used_ == size_) {
        if (!Next(error)) return false;
      }
      const std::uint64_t room = static_cast<std::uint64_t>(size_ - used_);
      const auto chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>({n, room, buf.size()}));
      if (!ReadAt(source, static_cast<std::int64_t>(pos), buf.data(), chunk)) {
        error = "Zipper: the archive cannot be read back";
        return false;
      }
      if (!Write(buf.data(), chunk, error)) return false;
      pos += chunk;
      n -= chunk;
    }
    return true;
  }
  // Ends the last volume under the archive's own name.
  bool Finish(std::string& error) {
    if (!Close(error)) return false;
    // Renamed over an old archive in one step: a failure or a crash leaves
    // the old one whole.
    if (Files().Rename(ToOsPath(names_.back()), ToOsPath(archive_), true) != 0) {
      error = "Zipper: the last volume cannot be named as the archive";
      return false;
    }
    // The renamed volume leaves names_, so Names() lists only the .zNN files and Discard never
    // deletes the finished archive.
    names_.pop_back();
    return true;
  }
  // Deletes every volume created so far; each failure path of SpanZipArchive ends here.
  void Discard() {
    if (file_) file_->Close();
    file_.reset();
    for (const std::string& n : names_) DeleteFileLong(n);
    names_.clear();
  }

 private:
  // Expects an open volume: callers reach it only after Reserve or Next.
  bool Write(const void* p, std::size_t n, std::string& error) {
    std::uint32_t done = 0;
    if (!file_->Write(p, static_cast<std::uint32_t>(n), done) || done != n) {
      error = "Zipper: a volume cannot be written";
      return false;
    }
    used_ += static_cast<std::int64_t>(n);
    return true;
  }
  bool Close(std::string& error) {
    if (!file_) return true;
    const bool ok = file_->Flush();
    file_->Close();
    file_.reset();
    if (!ok) error = "Zipper: a volume cannot be written";
    return ok;
  }
  bool Next(std::string& error) {
    if (!Close(error)) return false;
    if (static_cast<int>(names_.size()) >= kMaxVolumes) {
      error = "Zipper: more than 99 volumes would be needed";
      return false;
    }
    // The first call creates .z01; used_ is reset so the room checks start over for the new
    // volume.
    const std::string name = VolumeName(archive_, static_cast<int>(names_.size()) + 1);
    file_ = std::make_unique<TFile>();
    if (!file_->Rewrite(name)) {
      file_.reset();
      error = "Zipper: a volume cannot be created";
      return false;
    }
    names_.push_back(name);
    used_ = 0;
    return true;
  }

  std::string archive_;
  std::int64_t size_;
  std::unique_ptr<TFile> file_;
  std::vector<std::string> names_;
  std::int64_t used_ = 0;
};

}  // namespace

bool ReadZipLayout(const std::string& source, TZipLayout& layout, std::string& error) {
  // Reset first; the result fields are filled only at the end, so a failure returns an empty
  // layout.
  layout = TZipLayout{};
  TFile in;
  if (!in.Open(source, 0)) {
    error = "Zipper: the archive cannot be read back";
    return false;
  }
  const std::int64_t size = in.GetSize();
  // The end record: its signature, with a comment that reaches the file's end.
  const std::int64_t tailLen = std::min<std::int64_t>(size, 22 + 65535);
  std::string tail(static_cast<std::size_t>(tailLen), '\0');
  if (tailLen < 22 || !ReadAt(in, size - tailLen, tail.data(), static_cast<std::uint32_t>(tailLen))) {
    error = "Zipper: no archive to spread over volumes";
    return false;
  }
  const auto* t = reinterpret_cast<const unsigned char*>(tail.data());
  std::int64_t endAt = -1;
  // Scans backwards and takes only a signature whose comment length makes the record end exactly
  // at the file's end, which passes over signature bytes lying inside a comment.
  for (std::int64_t i = tailLen - 22; i >= 0; --i) {
    if (Get(t + i, 4) == kEndSig && i + 22 + static_cast<std::int64_t>(Get(t + i + 20, 2)) == tailLen) {
      endAt = i;
      break;
    }
  }
  if (endAt < 0) {
    error = "Zipper: no archive to spread over volumes";
    return false;
  }
  const unsigned char* end = t + endAt;
  std::string comment = tail.substr(static_cast<std::size_t>(endAt) + 22);
  // End record offsets 10, 12 and 16: total entries, directory size, directory offset.
  std::uint64_t count = Get(end + 10, 2), cdSize = Get(end + 12, 4), cdOffset = Get(end + 16, 4);
  bool zip64 = false;
  const std::int64_t endPos = size - tailLen + endAt;
  // The Zip64 locator is the 20 bytes right before the end record; its offset 8 points at the
  // Zip64 end record, whose offsets 32, 40 and 48 replace the count, size and offset.
  if (endPos >= 20) {
    unsigned char loc[20];
    if (ReadAt(in, endPos - 20, loc, 20) && Get(loc, 4) == kLocator64Sig) {
      unsigned char rec[56];
      if (!ReadAt(in, static_cast<std::int64_t>(Get(loc + 8, 8)), rec, 56) || Get(rec, 4) != kEnd64Sig) {
        error = "Zipper: the archive's Zip64 end record cannot be read";
        return false;
      }
      zip64 = true;
      count = Get(rec + 32, 8);
      cdSize = Get(rec + 40, 8);
      cdOffset = Get(rec + 48, 8);
    }
  }
  std::string cd(static_cast<std::size_t>(cdSize), '\0');
  // The directory must lie wholly within the file before it is read.
  if (cdOffset + cdSize > static_cast<std::uint64_t>(size) ||
      (cdSize > 0 && !ReadAt(in, static_cast<std::int64_t>(cdOffset), cd.data(), static_cast<std::uint32_t>(cdSize)))) {
    error = "Zipper: the archive's central directory cannot be read";
    return false;
  }
  std::vector<Entry> entries;
  // Exactly count records are parsed; each is 46 bytes plus its name, extra and comment lengths.
  for (std::size_t at = 0; entries.size() < count;) {
    const auto* r = reinterpret_cast<const unsigned char*>(cd.data()) + at;
    if (at + 46 > cd.size() || Get(r, 4) != kCentralSig) {
      error = "Zipper: the archive's central directory is damaged";
      return false;
    }
    const std::size_t len = 46 + Get(r + 28, 2) + Get(r + 30, 2) + Get(r + 32, 2);
    if (at + len > cd.size()) {
      error = "Zipper: the archive's central directory is damaged";
      return false;
    }
    Entry e;
    e.record = cd.substr(at, len);
    if (!LocateFields(e, error)) return false;
    entries.push_back(std::move(e));
    at += len;
  }
  // The bytes of an entry run up to the next entry's header, or to the
  // central directory: header, data and any data descriptor.
  std::vector<std::size_t> order(entries.size());
  // The directory order need not be the file order; the sorted indices become fileOrder, the order
  // in which the bytes are copied when spanning.
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return entries[a].offset < entries[b].offset; });
  for (std::size_t k = 0; k < order.size(); ++k) {
    Entry& e = entries[order[k]];
    const std::uint64_t next = k + 1 < order.size() ? entries[order[k + 1]].offset : cdOffset;
    unsigned char lh[30];
    if (!ReadAt(in, static_cast<std::int64_t>(e.offset), lh, 30) || Get(lh, 4) != kLocalSig) {
      error = "Zipper: a local header of the archive is damaged";
      return false;
    }
    // The local header has its own name and extra lengths, which may differ from the central
    // record's.
    e.headerLength = 30 + Get(lh + 26, 2) + Get(lh + 28, 2);
    // What follows the data is at most a data descriptor.
    if (e.offset + e.headerLength + e.compressed > next || next - (e.offset + e.headerLength + e.compressed) > 64) {
      error = "Zipper: an entry of the archive is damaged";
      return false;
    }
    // Example: offset 0, header 40, compressed 1000 and the next entry at 1056 give length 1056,
    // the last 16 bytes being a descriptor; a gap above 64 bytes was rejected above.
    e.length = next - e.offset;
  }
  layout.entries = std::move(entries);
  layout.fileOrder = std::move(order);
  layout.comment = comment;
  layout.zip64 = zip64;
  return true;
}


bool SpanZipArchive(const std::string& source, const std::string& archive, std::int64_t volumeSize,
                    std::vector<std::string>& volumes, std::string& error) {
  // Cleared first, so a failed run reports no volumes.
  volumes.clear();
  TZipLayout layout;
  if (!ReadZipLayout(source, layout, error)) return false;
  TFile in;
  if (!in.Open(source, 0)) {
    error = "Zipper: the archive cannot be read back";
    return false;
  }
  std::vector<Entry>& entries = layout.entries;
  const std::vector<std::size_t>& order = layout.fileOrder;
  const std::string& comment = layout.comment;
  const bool zip64 = layout.zip64;
  // Every failure after this point deletes the volumes already written.
  VolumeWriter out(archive, volumeSize);
  auto fail = [&]() {
    out.Discard();
    return false;
  };
  std::string sig;
  Append(sig, kSplitSig, 4);
  if (!out.Whole(sig, error)) return fail();
  for (const std::size_t k : order) {
    Entry& e = entries[k];
    std::string header(static_cast<std::size_t>(e.headerLength), '\0');
    if (!ReadAt(in, static_cast<std::int64_t>(e.offset), header.data(), static_cast<std::uint32_t>(e.headerLength))) {
      error = "Zipper: the archive cannot be read back";
      return fail();
    }
    // Reserved before the record is patched, because Reserve may open a new volume and Disk/Offset
    // must be where the header actually starts.
    if (!out.Reserve(static_cast<std::int64_t>(e.headerLength), error)) return fail();
    auto* rec = reinterpret_cast<unsigned char*>(e.record.data());
    // The patch lands in entries' own record copy, which is written out unchanged in the directory
    // below.
    Put(rec + e.diskField, static_cast<std::uint64_t>(out.Disk()), e.diskWidth);
    Put(rec + e.offsetField, static_cast<std::uint64_t>(out.Offset()), e.offsetWidth);
    if (!out.Whole(header, error)) return fail();
    // Only the compressed data may run on across volumes; the descriptor that follows is kept
    // whole.
    if (!out.Data(in, e.offset + e.headerLength, e.compressed, error)) return fail();
    const std::uint64_t descriptorLen = e.length - e.headerLength - e.compressed;
    if (descriptorLen > 0) {
      std::string descriptor(static_cast<std::size_t>(descriptorLen), '\0');
      if (!ReadAt(in, static_cast<std::int64_t>(e.offset + e.headerLength + e.compressed), descriptor.data(),
                  static_cast<std::uint32_t>(descriptorLen))) {
        error = "Zipper: the archive cannot be read back";
        return fail();
      }
      if (!out.Whole(descriptor, error)) return fail();
    }
  }
  // The central directory, record by record, then the end records together.
  int cdDisk = -1;
  std::int64_t cdStart = 0;
  std::uint64_t newCdSize = 0;
  std::vector<int> recordDisk;
  // Records go out in directory order, each kept within one volume; the directory's disk and start
  // are those of its first record.
  for (const Entry& e : entries) {
    if (!out.Reserve(static_cast<std::int64_t>(e.record.size()), error)) return fail();
    if (cdDisk < 0) {
      cdDisk = out.Disk();
      cdStart = out.Offset();
    }
    recordDisk.push_back(out.Disk());
    if (!out.Whole(e.record, error)) return fail();
    newCdSize += e.record.size();
  }
  // Zip64 end records are written when the source had them or when the count overflows 16 bits;
  // all end records are reserved as one block so they share the last disk.
  const bool end64 = zip64 || entries.size() > 0xFFFF;
  const std::uint64_t endLen = (end64 ? 56 + 20 : 0) + 22 + comment.size();
  if (!out.Reserve(static_cast<std::int64_t>(endLen), error)) return fail();
  const int lastDisk = out.Disk();
  // An archive with no entries has its empty directory start where the end records begin.
  if (cdDisk < 0) {
    cdDisk = lastDisk;
    cdStart = out.Offset();
  }
  // The end records need the number of directory records lying on the last disk, counted from each
  // record's disk.
  const auto onLastDisk = static_cast<std::uint64_t>(std::count(recordDisk.begin(), recordDisk.end(), lastDisk));
  std::string ends;
  if (end64) {
    // Zip64 end record: remaining length 44, versions 45, this disk, directory disk, records on
    // this disk, total, directory size and start; the locator then gives the disk and offset of
    // that record and the disk count, lastDisk + 1.
    const std::int64_t end64At = out.Offset();
    Append(ends, kEnd64Sig, 4);
    Append(ends, 44, 8);
    Append(ends, 45, 2);
    Append(ends, 45, 2);
    Append(ends, static_cast<std::uint64_t>(lastDisk), 4);
    Append(ends, static_cast<std::uint64_t>(cdDisk), 4);
    Append(ends, onLastDisk, 8);
    Append(ends, entries.size(), 8);
    Append(ends, newCdSize, 8);
    Append(ends, static_cast<std::uint64_t>(cdStart), 8);
    Append(ends, kLocator64Sig, 4);
    Append(ends, static_cast<std::uint64_t>(lastDisk), 4);
    Append(ends, static_cast<std::uint64_t>(end64At), 8);
    Append(ends, static_cast<std::uint64_t>(lastDisk) + 1, 4);
  }
  Append(ends, kEndSig, 4);
  // Values too wide for the classic end record are saturated here; the real values are in the
  // Zip64 record.
  Append(ends, static_cast<std::uint64_t>(std::min(lastDisk, 0xFFFF)), 2);
  Append(ends, static_cast<std::uint64_t>(std::min(cdDisk, 0xFFFF)), 2);
  Append(ends, std::min<std::uint64_t>(onLastDisk, 0xFFFF), 2);
  Append(ends, std::min<std::uint64_t>(entries.size(), 0xFFFF), 2);
  Append(ends, std::min<std::uint64_t>(newCdSize, 0xFFFFFFFF), 4);
  Append(ends, std::min<std::uint64_t>(static_cast<std::uint64_t>(cdStart), 0xFFFFFFFF), 4);
  Append(ends, comment.size(), 2);
  ends += comment;
  // Finish renames the last volume to the archive's name, so volumes receives only the .zNN files.
  if (!out.Whole(ends, error) || !out.Finish(error)) return fail();
  volumes = out.Names();
  return true;
}

namespace {

// The end records of an archive on one disk holding count records.
std::string EndRecords(std::uint64_t count, std::uint64_t cdSize, std::uint64_t cdStart, const std::string& comment) {
  std::string ends;
  if (count > 0xFFFF || cdStart > 0xFFFFFFFF || cdSize > 0xFFFFFFFF) {
    Append(ends, kEnd64Sig, 4);
    Append(ends, 44, 8);
    Append(ends, 45, 2);
    Append(ends, 45, 2);
    Append(ends, 0, 4);
    Append(ends, 0, 4);
    Append(ends, count, 8);
    Append(ends, count, 8);
    Append(ends, cdSize, 8);
    Append(ends, cdStart, 8);
    Append(ends, kLocator64Sig, 4);
    Append(ends, 0, 4);
    Append(ends, cdStart + cdSize, 8);
    Append(ends, 1, 4);
  }
  Append(ends, kEndSig, 4);
  Append(ends, 0, 2);
  Append(ends, 0, 2);
  Append(ends, std::min<std::uint64_t>(count, 0xFFFF), 2);
  Append(ends, std::min<std::uint64_t>(count, 0xFFFF), 2);
  Append(ends, std::min<std::uint64_t>(cdSize, 0xFFFFFFFF), 4);
  Append(ends, std::min<std::uint64_t>(cdStart, 0xFFFFFFFF), 4);
  Append(ends, comment.size(), 2);
  ends += comment;
  return ends;
}

}  // namespace

std::uint64_t ZipVolumeSize(const TZipLayout& layout, std::uint64_t count, std::uint64_t entryBytes,
                            std::uint64_t recordBytes) {
  // Must stay equal to what WriteZipVolume writes: entries of lengths 1000 and 2000 with records
  // of 60 and 70 bytes, no comment and no Zip64, give 3000 + 130 + 22 = 3152.
  return entryBytes + recordBytes + EndRecords(count, recordBytes, entryBytes, layout.comment).size();
}


// The chosen layout indices are packed from offset 0 in the given order; the target is removed on
// any failure after it is created.
bool WriteZipVolume(const std::string& source, const TZipLayout& layout, const std::vector<std::size_t>& entries,
                    const std::string& target, std::string& error) {
  TFile in;
  if (!in.Open(source, 0)) {
    error = "Zipper: the archive cannot be read back";
    return false;
  }
  TFile out;
  if (!out.Rewrite(target)) {
    error = "Zipper: a volume cannot be created";
    return false;
  }
  auto fail = [&](const char* why) {
    error = why;
    out.Close();
    DeleteFileLong(target);
    return false;
  };
  std::string cd;
  std::uint64_t at = 0;
  std::vector<char> buf(1 << 20);
  for (const std::size_t i : entries) {
    const TZipEntrySpan& e = layout.entries[i];
    std::string record = e.record;
    auto* rec = reinterpret_cast<unsigned char*>(record.data());
    // Each copied record is patched to disk 0 and to its entry's new offset; layout itself is left
    // unchanged.
    Put(rec + e.diskField, 0, e.diskWidth);
    Put(rec + e.offsetField, at, e.offsetWidth);
    cd += record;
    // Copies the whole span (header, data, any descriptor) in 1 MiB chunks.
    for (std::uint64_t done = 0; done < e.length;) {
      const auto chunk = static_cast<std::uint32_t>(std::min<std::uint64_t>(e.length - done, buf.size()));
      std::uint32_t written = 0;
      if (!ReadAt(in, static_cast<std::int64_t>(e.offset + done), buf.data(), chunk))
        return fail("Zipper: the archive cannot be read back");
      if (!out.Write(buf.data(), chunk, written) || written != chunk) return fail("Zipper: a volume cannot be written");
      done += chunk;
    }
    at += e.length;
  }
  // The directory starts right after the last entry, so at is its offset.
  const std::string rest = cd + EndRecords(entries.size(), cd.size(), at, layout.comment);
  std::uint32_t written = 0;
  if (!out.Write(rest.data(), static_cast<std::uint32_t>(rest.size()), written) || written != rest.size() ||
      !out.Flush())
    return fail("Zipper: a volume cannot be written");
  out.Close();
  return true;
}

}  // namespace kv
