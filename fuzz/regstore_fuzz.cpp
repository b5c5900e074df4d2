// Parses arbitrary bytes as a registry store file. A text that parses must
// write back to a text that parses to the same tree, and writing that again
// must give the very same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/regstore.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  kv::regstore::Key root;
  std::string why;
  if (!kv::regstore::ParseStoreText(text, root, &why)) {
    if (why.empty()) std::abort();  // every refusal says why
    return 0;
  }
  const std::string once = kv::regstore::FormatStoreText(root);
  kv::regstore::Key again;
  if (!kv::regstore::ParseStoreText(once, again, &why)) std::abort();
  if (kv::regstore::FormatStoreText(again) != once) std::abort();
  return 0;
}
