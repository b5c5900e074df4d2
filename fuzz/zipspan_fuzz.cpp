// Feeds arbitrary bytes as an archive to the ZIP layout reader, which trusts
// nothing in it. An archive it reads must come out of WriteZipVolume (every
// entry, in file order) as exactly the size ZipVolumeSize predicts, and that
// volume must read back with the same entries, byte counts and comment.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "export/zipspan.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/kv_zipspan_fuzz_" + std::to_string(getpid()) + ".zip";
  static const std::string volume = "/tmp/kv_zipspan_fuzz_" + std::to_string(getpid()) + "_v.zip";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  kv::TZipLayout layout;
  std::string error;
  if (!kv::ReadZipLayout(path, layout, error)) {
    if (error.empty()) std::abort();
    unlink(path.c_str());
    return 0;
  }
  if (layout.fileOrder.size() != layout.entries.size()) std::abort();
  std::uint64_t entryBytes = 0, recordBytes = 0;
  for (const kv::TZipEntrySpan& e : layout.entries) {
    if (e.headerLength + e.compressed > e.length || e.length > size) std::abort();
    entryBytes += e.length;
    recordBytes += e.record.size();
  }
  if (!kv::WriteZipVolume(path, layout, layout.fileOrder, volume, error)) std::abort();
  const std::uint64_t expected = kv::ZipVolumeSize(layout, layout.entries.size(), entryBytes, recordBytes);
  if (std::filesystem::file_size(volume) != expected) std::abort();
  kv::TZipLayout again;
  if (!kv::ReadZipLayout(volume, again, error) || again.entries.size() != layout.entries.size() ||
      again.comment != layout.comment)
    std::abort();
  for (std::size_t k = 0; k < again.entries.size(); ++k) {
    const kv::TZipEntrySpan& was = layout.entries[layout.fileOrder[k]];
    const kv::TZipEntrySpan& now = again.entries[k];
    if (now.length != was.length || now.compressed != was.compressed || now.headerLength != was.headerLength)
      std::abort();
  }
  unlink(volume.c_str());
  unlink(path.c_str());
  return 0;
}
