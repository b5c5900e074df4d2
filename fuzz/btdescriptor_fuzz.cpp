// Feeds arbitrary bytes to the descriptor loader, both into a table structure
// and into a plain index set. A load either succeeds with a consistent
// definition or fails with a code; it must never read outside a buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "dbengine/btdescriptor.h"
#include "dbengine/bttablestruct.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  kv::TbtTableStruct structure;
  const int code = kv::LoadIndexDescriptorBytes(bytes, "seed.def", *structure.EnsureIndexes());
  if (code == kv::kDescriptorLoaded) {
    // Whatever loaded must be usable: every field inside the record, keys buildable.
    for (int i = 0; i < structure.FieldCount(); ++i) {
      const kv::TbtRecField* f = structure.FieldByIndex(i);
      if (f->offset < 4 || f->offset + f->size > structure.RecordLength()) std::abort();
      (void)f->DefaultText();
      (void)f->DefaultAsString();
    }
    kv::TbtTableRow row(&structure);
    row.ApplyDefaults();
    const kv::TbtIndexes& ix = *structure.Indexes();
    if (structure.FieldCount() > 0 && ix.RecordLength() != structure.RecordLength()) std::abort();
    if (structure.FieldCount() > 0)
      for (int i = 0; i < ix.Count(); ++i) (void)ix.BuildKeyText(i, structure.RecordBuffer());
  } else if (code != kv::kDescriptorBadHeader && code != kv::kDescriptorNewerVersion &&
             code != kv::kDescriptorRenamed && code != kv::kDescriptorDamaged) {
    std::abort();
  }
  kv::TbtIndexes plain(4);
  (void)kv::LoadIndexDescriptorBytes(bytes, "seed.def", plain);
  return 0;
}
