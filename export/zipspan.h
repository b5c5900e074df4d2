// zipspan: spreading a finished ZIP archive over volumes of a given size, as
// a split archive of the ZIP format; and writing some of its entries as an
// archive of their own (a volume of TZip's volume passes, export/zipper.h).
//
// Layout written (all numbers little-endian, as everywhere in ZIP):
// - Volumes are name.z01, name.z02, ... and the last one is name.zip itself;
//   the format counts them as disks 0, 1, ... in that order.
// - The first volume begins with the split signature 0x08074b50, followed by
//   the first local header.
// - Local headers, data descriptors, central-directory records and the end
//   records (Zip64 end record, its locator and the end record with the
//   comment) are never cut between two volumes; only file data runs on from
//   one volume into the next.
// - Every central-directory record names the disk of its local header and
//   the header's offset within that disk (in its Zip64 field when the record
//   keeps its offset there). The end record names the last disk, the disk
//   and offset where the central directory starts, and the records on the
//   last disk.
// Entries themselves (headers, compressed and enciphered data) are copied
// byte for byte, so what the source archive held comes out unchanged.
//
// A volume of the volume passes (WriteZipVolume) is an archive of its own: the
// chosen entries copied byte for byte one after the other from offset 0,
// their central-directory records (disk 0, the new offsets) and an end record
// with the source's comment; Zip64 end records only when the count or a size
// needs them.
//
// Invariants:
// - No volume is larger than the volume size.
// - On failure every volume written by the call is deleted and the source is
//   left as it was; name.zip is written last, so a complete name.zip always
//   has all its volumes beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv {

// One entry of a complete archive: its central-directory record and the
// bytes it takes in the file (local header, data, any data descriptor).
struct TZipEntrySpan {
  std::string record;              // the central-directory record
  std::uint64_t offset = 0;        // of the local header in the file
  std::uint64_t headerLength = 0;  // the local header with name and extra field
  std::uint64_t compressed = 0;    // data bytes
  std::uint64_t length = 0;        // header, data and descriptor
  std::size_t offsetField = 0;     // where the header offset sits in record
  int offsetWidth = 4;             // 8 when it sits in the Zip64 field
  std::size_t diskField = 34;      // where the disk number sits in record
  int diskWidth = 2;
};

// What a complete, single-file archive holds, as it lies in the file.
struct TZipLayout {
  std::vector<TZipEntrySpan> entries;  // in central-directory order
  std::vector<std::size_t> fileOrder;  // entries' indexes by their place in the file
  std::string comment;                 // the archive comment, raw
  bool zip64 = false;                  // the archive has Zip64 end records
};

// Reads the layout of the archive at source. False with error set when it is
// no readable archive or an entry's bytes do not add up.
bool ReadZipLayout(const std::string& source, TZipLayout& layout, std::string& error);

// The size of the archive that WriteZipVolume writes of count entries, from
// their sums of bytes in the file (TZipEntrySpan::length) and of
// central-directory records.
std::uint64_t ZipVolumeSize(const TZipLayout& layout, std::uint64_t count, std::uint64_t entryBytes,
                            std::uint64_t recordBytes);

// Writes the entries (indexes into layout.entries, in the order given) of the
// archive at source as a complete archive of its own at target (CP1250
// name), with the source's comment. Entries are copied byte for byte; only
// their headers' offsets in the central directory change. False with error
// set (and no target left) when reading or writing fails.
bool WriteZipVolume(const std::string& source, const TZipLayout& layout, const std::vector<std::size_t>& entries,
                    const std::string& target, std::string& error);

// Writes the archive at source (a complete, single-file ZIP archive) as the
// split archive archive (CP1250 names) with volumes of volumeSize bytes. volumes
// receives the .zNN names written, in order (archive itself not included).
// False with error set when the source is no readable archive, a header does
// not fit into a volume, more than 99 volumes would be needed, or writing
// failed.
bool SpanZipArchive(const std::string& source, const std::string& archive, std::int64_t volumeSize,
                    std::vector<std::string>& volumes, std::string& error);

}  // namespace kv
