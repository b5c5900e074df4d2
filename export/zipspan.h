// zipspan: spreading a finished ZIP archive over volumes of a given size, as
// a split archive of the ZIP format.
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

// Writes the archive at source (a complete, single-file ZIP archive) as the
// split archive archive (CP1250 names) with volumes of volumeSize bytes. volumes
// receives the .zNN names written, in order (archive itself not included).
// False with error set when the source is no readable archive, a header does
// not fit into a volume, more than 99 volumes would be needed, or writing
// failed.
bool SpanZipArchive(const std::string& source, const std::string& archive, std::int64_t volumeSize,
                    std::vector<std::string>& volumes, std::string& error);

}  // namespace kv
