// Loads arbitrary bytes as a settings file, saves it with comments and checks
// that the saved text keeps every value and every line that is no comment,
// and saves again unchanged.
#include <cstdint>
#include <cstdlib>
#include <set>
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
  // No line of the user's text other than comments and blanks is lost, in
  // whatever section or before any header it stood (headers come back with
  // the name trimmed, key lines with name and value trimmed around the "=").
  auto normal = [](const std::string& raw) {
    const std::string t = kv::inidetail::Trim(raw);
    if (t.size() >= 2 && t.front() == '[' && t.back() == ']')
      return "[" + kv::inidetail::Trim(t.substr(1, t.size() - 2)) + "]";
    const auto eq = t.find('=');
    if (eq == std::string::npos) return t;
    return kv::inidetail::Trim(t.substr(0, eq)) + "=" + kv::inidetail::Trim(t.substr(eq + 1));
  };
  std::multiset<std::string> saved;
  for (const auto& l : target) saved.insert(normal(l));
  for (const auto& l : lines) {
    const std::string t = kv::inidetail::Trim(l);
    if (t.empty() || t.front() == ';' || t.front() == '#') continue;
    const auto it = saved.find(normal(l));
    if (it == saved.end()) std::abort();
    saved.erase(it);
  }
  // Saving the saved text again changes nothing.
  if (Save(target) != target) std::abort();
  return 0;
}
