// Feeds arbitrary bytes to the shadow-copy unit's readers: the tools' output
// (creation output and listing), the list file and the stream file. A stream
// that loads must save to the same disks again.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "export/vss.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const auto lines = kv::ShadowToolLines(bytes);
  for (const bool server : {false, true}) {
    if (auto f = kv::ParseShadowCreateOutput(lines, server)) {
      if (f->id.empty() || f->device.empty() || f->device.back() != '\\') std::abort();
    }
  }
  if (auto f = kv::ParseShadowListing(lines, 'C')) {
    if (f->id.empty() || f->device.empty() || f->created == 0) std::abort();
  }
  kv::TShadowEnv env;
  env.program_path = "/opt/kalvento/kalvento";
  for (const auto& [x, file] : kv::ParseShadowListFile(env, lines)) {
    if (x < 'A' || x > 'Z' || file.empty()) std::abort();
  }
  if (lines.size() >= 2) (void)kv::MapEntryThroughLink(lines[0], lines[1]);

  kv::TShadowCopy shadow;
  if (shadow.LoadFromBytes(bytes)) {
    const std::string saved = shadow.SaveToBytes();
    kv::TShadowCopy again;
    if (!again.LoadFromBytes(saved) || again.SaveToBytes() != saved || again.Disks.size() != shadow.Disks.size())
      std::abort();
  } else if (!shadow.Disks.empty()) {
    std::abort();
  }
  return 0;
}
