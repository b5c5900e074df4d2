// Loads arbitrary bytes as a settings file, saves it with comments and checks
// that the saved text keeps every value and saves again unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "settings/cfgtoolsini.h"

namespace {

using Lines = std::vector<std::string>;

Lines Save(const Lines& text) {
  Lines target = text;
  auto ini = kv::TStreamIniFile::CreateFromStrings(target, 1);
  ini->UpdateFile();
  return target;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 16384) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const Lines lines = kv::inidetail::SplitIniLines(bytes);

  Lines target = lines;
  auto ini = kv::TStreamIniFile::CreateFromStrings(target, 1);
  Lines sections, keys;
  ini->ReadSections(sections);
  for (const auto& s : sections) {
    ini->ReadSection(s, keys);
    for (const auto& k : keys) {
      (void)ini->GetComment(s, k);
      (void)ini->ReadInteger(s, k, 0);
      (void)ini->ReadFloat(s, k, 0);
      (void)ini->ReadDateTime(s, k, 0);
      if (!kv::inidetail::Trim(s).empty()) (void)ini->ReadBool(s, k, false);
    }
    (void)ini->GetComment(s, "");
  }
  Lines before;
  ini->GetStrings(before);
  ini->UpdateFile();

  // The saved text holds the same store.
  auto reloaded = kv::TStreamIniFile::CreateFromStrings(target, 1);
  Lines after;
  reloaded->GetStrings(after);
  if (after != before) std::abort();
  // Saving the saved text again changes nothing.
  if (Save(target) != target) std::abort();
  return 0;
}
