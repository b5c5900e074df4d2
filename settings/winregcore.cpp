/*
 * Reads and writes typed registry values through regstore. Each routine splits a value address
 * into an optional subkey and a value name, opens or creates that subkey just for the call, and
 * closes it before returning. Writes encode data into the store's byte layout and all go through
 * SetRegValue. Reads go through QueryRegValue, which rejects a value of another stored type, and
 * then decode it with RegBytesNumber or the string helpers. The rest maps root handles to names
 * and switches, builds mirror INI file names, and relates full key names to a store's base path.
 */
#include "settings/winregcore.h"

#include <cstring>

#include "foundation/streams.h"
#include "platform/regstore.h"
#include "settings/cfgtoolsini.h"

namespace kv {
namespace {

using inidetail::Trim;
using inidetail::Upper;

// The subkey and value name of an address.
void SplitAddress(std::string_view address, std::string_view& subkey, std::string_view& name) {
  // LastCharPos is 1-based, so pos - 1 is the backslash's index. For Software\App\Color, pos is
  // 13, the subkey is Software\App (12 chars) and the name is Color. A leading backslash gives pos
  // 1 and an empty subkey too.
  const int pos = LastCharPos('\\', address);
  if (pos == 0) {
    subkey = {};
    name = address;
  } else {
    subkey = address.substr(0, static_cast<std::size_t>(pos - 1));
    name = address.substr(static_cast<std::size_t>(pos));
  }
}

// The stored type and bytes of a value, read with KEY_READ.
bool QueryAny(HKEY key, std::string_view address, std::uint32_t* type, std::string* data) {
  std::string_view subkey, name;
  SplitAddress(address, subkey, name);
  if (subkey.empty()) return regstore::QueryValue(key, name, type, data) == regstore::kOk;
  regstore::Handle h = regstore::kInvalidHandle;
  // The subkey is opened read-only just for this query and closed whether or not the query
  // succeeds.
  if (regstore::OpenKey(key, subkey, KEY_READ, h) != regstore::kOk) return false;
  const bool ok = regstore::QueryValue(h, name, type, data) == regstore::kOk;
  regstore::CloseKey(h);
  return ok;
}

// Both tables are indexed by RootIndex, so their entries must follow the root handles' order from
// HKEY_CLASSES_ROOT to HKEY_DYN_DATA.
constexpr const char* kRootNames[] = {"CLASSES_ROOT", "CURRENT_USER", "LOCAL_MACHINE", "USERS",
                                      "PERFORMANCE_DATA", "CURRENT_CONFIG", "HKEY_DYN_DATA"};
constexpr const char* kSwitches[] = {"-classesroot", "-currentuser", "-localmachine", "-users",
                                     "-performancedata", "-currentconfig", "-dyndata"};

int RootIndex(HKEY root) {
  // Relies on the root handles being consecutive values. A handle outside that range yields -1,
  // which the name and switch lookups turn into an empty text.
  return root >= HKEY_CLASSES_ROOT && root <= HKEY_DYN_DATA ? static_cast<int>(root - HKEY_CLASSES_ROOT) : -1;
}

std::string StripOuterDelimiters(std::string_view text) {
  std::string s = Trim(text);
  while (!s.empty() && s.front() == '\\') s.erase(0, 1);
  while (!s.empty() && s.back() == '\\') s.pop_back();
  return Trim(s);
}

}  // namespace

std::string RegNumberBytes(std::uint64_t value, int bytes) {
  std::string out(static_cast<std::size_t>(bytes), '\0');
  // Little-endian: byte i holds bits 8i to 8i+7. For example, 258 written with 4 bytes gives 02 01
  // 00 00.
  for (int i = 0; i < bytes; ++i) out[static_cast<std::size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

std::uint64_t RegBytesNumber(const std::string& data, int bytes, bool bigEndian) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    // Accumulates from the most significant byte: little-endian walks index bytes-1 down to 0,
    // big-endian walks 0 up. So 02 01 00 00 read little-endian is 0x0102 = 258. data is indexed
    // unchecked, so callers must supply at least bytes bytes.
    const int at = bigEndian ? i : bytes - 1 - i;
    v = (v << 8) | static_cast<unsigned char>(data[static_cast<std::size_t>(at)]);
  }
  return v;
}

std::string RegStringText(std::string data) {
  if (!data.empty() && data.back() == '\0') data.pop_back();
  return data;
}

std::string RegMultiStringText(std::string data) {
  // Two trailing NULs are the list terminator as WriteRegMultiString stores it. a, NUL, b, NUL,
  // NUL gives a, NUL, b, while a value ending in a single NUL loses just that one.
  if (data.size() >= 2 && data.ends_with(std::string_view("\0\0", 2))) data.resize(data.size() - 2);
  else if (!data.empty() && data.back() == '\0') data.pop_back();
  return data;
}

int LastCharPos(char c, std::string_view text) {
  const auto pos = text.rfind(c);
  return pos == std::string_view::npos ? 0 : static_cast<int>(pos) + 1;
}

HKEY OpenRegKey(HKEY key, std::string_view path, std::uint32_t access) {
  regstore::Handle h = regstore::kInvalidHandle;
  // The handle is returned only when the status is kOk, otherwise kInvalidRegKey, so callers
  // compare against that.
  return regstore::OpenKey(key, path, access, h) == regstore::kOk ? h : kInvalidRegKey;
}

HKEY CreateRegKey(HKEY key, std::string_view path) {
  regstore::Handle h = regstore::kInvalidHandle;
  return regstore::CreateKey(key, path, KEY_WRITE, h) == regstore::kOk ? h : kInvalidRegKey;
}

bool SetRegValue(HKEY key, std::string_view address, std::uint32_t type, const void* data, std::uint32_t size) {
  std::string_view subkey, name;
  SplitAddress(address, subkey, name);
  // A null data pointer writes an empty value whatever size says.
  const std::string_view bytes(static_cast<const char*>(data), data ? size : 0);
  if (subkey.empty()) return regstore::SetValue(key, name, type, bytes) == regstore::kOk;
  // The subkey is created, missing levels included, so a write can add keys. DeleteRegValue only
  // opens them.
  const HKEY h = CreateRegKey(key, subkey);
  if (h == kInvalidRegKey) return false;
  const bool ok = regstore::SetValue(h, name, type, bytes) == regstore::kOk;
  regstore::CloseKey(h);
  return ok;
}

bool QueryRegValue(HKEY key, std::string_view address, std::uint32_t type, std::string& data) {
  std::uint32_t stored = 0;
  std::string bytes;
  // Fails both for a missing value and for one stored with another type, e.g. REG_SZ asked for as
  // REG_DWORD. data is left untouched on failure.
  if (!QueryAny(key, address, &stored, &bytes) || stored != type) return false;
  data = std::move(bytes);
  return true;
}

bool WriteRegString(HKEY key, std::string_view address, std::string_view text) {
  // The stored size counts the terminating NUL: "abc" is written as 4 bytes.
  const std::string data = std::string(text) + '\0';
  return SetRegValue(key, address, REG_SZ, data.data(), static_cast<std::uint32_t>(data.size()));
}

bool WriteRegMultiString(HKEY key, std::string_view address, std::string_view text) {
  // Text a, NUL, b becomes 5 bytes a, NUL, b, NUL, NUL, which RegMultiStringText turns back into
  // the original 3.
  const std::string data = std::string(text) + std::string(2, '\0');
  return SetRegValue(key, address, REG_MULTI_SZ, data.data(), static_cast<std::uint32_t>(data.size()));
}

bool WriteRegExpandString(HKEY key, std::string_view address, std::string_view text) {
  const std::string data = std::string(text) + '\0';
  return SetRegValue(key, address, REG_EXPAND_SZ, data.data(), static_cast<std::uint32_t>(data.size()));
}

bool WriteRegDWord(HKEY key, std::string_view address, std::uint32_t value) {
  const std::string data = RegNumberBytes(value, 4);
  return SetRegValue(key, address, REG_DWORD, data.data(), 4);
}

bool WriteRegQWord(HKEY key, std::string_view address, std::uint64_t value) {
  const std::string data = RegNumberBytes(value, 8);
  return SetRegValue(key, address, REG_QWORD, data.data(), 8);
}

bool WriteRegBinary(HKEY key, std::string_view address, TStream* stream) {
  if (!stream) return false;
  // Sized from the bytes left in the stream: Size 100 at Position 30 gives 70, and a position past
  // the end gives 0. The buffer is then shrunk to the count Read returned.
  std::string data(static_cast<std::size_t>(std::max<std::int64_t>(stream->Size() - stream->Position(), 0)), '\0');
  data.resize(static_cast<std::size_t>(stream->Read(data.data(), static_cast<std::int64_t>(data.size()))));
  return SetRegValue(key, address, REG_BINARY, data.data(), static_cast<std::uint32_t>(data.size()));
}

bool ReadRegString(HKEY key, std::string_view address, std::string& text) {
  std::string data;
  if (!QueryRegValue(key, address, REG_SZ, data)) return false;
  text = RegStringText(std::move(data));
  return true;
}

bool ReadRegMultiString(HKEY key, std::string_view address, std::string& text) {
  std::string data;
  if (!QueryRegValue(key, address, REG_MULTI_SZ, data)) return false;
  text = RegMultiStringText(std::move(data));
  return true;
}

bool ReadRegExpandString(HKEY key, std::string_view address, std::string& text) {
  std::string data;
  if (!QueryRegValue(key, address, REG_EXPAND_SZ, data)) return false;
  text = RegStringText(std::move(data));
  return true;
}

bool ReadRegDWord(HKEY key, std::string_view address, std::uint32_t& value) {
  std::string data;
  // Shorter data is rejected before RegBytesNumber reads it; longer data contributes only its
  // first 4 bytes.
  if (!QueryRegValue(key, address, REG_DWORD, data) || data.size() < 4) return false;
  value = static_cast<std::uint32_t>(RegBytesNumber(data, 4, false));
  return true;
}

bool ReadRegDWordBigEndian(HKEY key, std::string_view address, std::uint32_t& value) {
  std::string data;
  if (!QueryRegValue(key, address, REG_DWORD_BIG_ENDIAN, data) || data.size() < 4) return false;
  value = static_cast<std::uint32_t>(RegBytesNumber(data, 4, true));
  return true;
}

bool ReadRegQWord(HKEY key, std::string_view address, std::uint64_t& value) {
  std::string data;
  if (!QueryRegValue(key, address, REG_QWORD, data) || data.size() < 8) return false;
  value = RegBytesNumber(data, 8, false);
  return true;
}

std::int64_t ReadRegBinary(HKEY key, std::string_view address, TStream& stream) {
  std::string data;
  // -1 tells a missing or differently typed value apart from an empty binary value, which writes 0
  // bytes.
  if (!QueryRegValue(key, address, REG_BINARY, data)) return -1;
  return stream.Write(data.data(), static_cast<std::int64_t>(data.size()));
}

// No buffers are passed, so a value of any stored type counts as existing.
bool RegValueExists(HKEY key, std::string_view address) { return QueryAny(key, address, nullptr, nullptr); }

bool DeleteRegValue(HKEY key, std::string_view address) {
  std::string_view subkey, name;
  SplitAddress(address, subkey, name);
  if (subkey.empty()) return regstore::DeleteValue(key, name) == regstore::kOk;
  // Opened with KEY_WRITE but never created: a missing subkey makes the delete fail.
  const HKEY h = OpenRegKey(key, subkey, KEY_WRITE);
  if (h == kInvalidRegKey) return false;
  const bool ok = regstore::DeleteValue(h, name) == regstore::kOk;
  regstore::CloseKey(h);
  return ok;
}

bool DeleteRegKey(HKEY key, std::string_view path) {
  std::string_view parent, last;
  // The same split as a value address: the last level is deleted inside its parent, which is
  // opened and not created.
  SplitAddress(path, parent, last);
  if (parent.empty()) return regstore::DeleteKey(key, last) == regstore::kOk;
  const HKEY h = OpenRegKey(key, parent, KEY_WRITE);
  if (h == kInvalidRegKey) return false;
  const bool ok = regstore::DeleteKey(h, last) == regstore::kOk;
  regstore::CloseKey(h);
  return ok;
}

bool EnumRegNames(HKEY key, std::string_view subkey, std::vector<std::string>& strings, bool keys) {
  strings.clear();
  // An empty subkey uses the caller's key directly and leaves it open. A named one is opened here
  // and closed at the end.
  const HKEY h = subkey.empty() ? key : OpenRegKey(key, subkey, KEY_READ);
  if (h == kInvalidRegKey) return false;
  if (subkey.empty()) {
    // The key itself must be readable too.
    std::string probe;
    // The probe at index 0 catches an unreadable key, which would otherwise end the loop at once
    // and pass as an empty list. kNoMoreItems just means the key has no entries.
    const std::uint32_t rc = keys ? regstore::EnumKey(h, 0, probe) : regstore::EnumValue(h, 0, probe);
    if (rc != regstore::kOk && rc != regstore::kNoMoreItems) return false;
  }
  std::string name;
  for (std::uint32_t i = 0;; ++i) {
    const std::uint32_t rc = keys ? regstore::EnumKey(h, i, name) : regstore::EnumValue(h, i, name);
    // Any result other than kOk ends the list, kNoMoreItems included, and the names gathered so
    // far are kept.
    if (rc != regstore::kOk) break;
    strings.push_back(name);
  }
  if (!subkey.empty()) regstore::CloseKey(h);
  return true;
}

bool ListRegValueNames(HKEY key, std::string_view subkey, std::vector<std::string>& strings) {
  return EnumRegNames(key, subkey, strings, false);
}

bool ListRegSubkeys(HKEY key, std::string_view subkey, std::vector<std::string>& strings) {
  return EnumRegNames(key, subkey, strings, true);
}

// These roots get their mirror INI in the local application-data folder in SplitKeyPathText.
bool IsUserRoot(HKEY root) { return root == HKEY_CURRENT_USER || root == HKEY_CURRENT_CONFIG; }

std::string RootKeyToSwitch(HKEY root) {
  const int i = RootIndex(root);
  return i < 0 ? std::string() : kSwitches[i];
}

std::string RootKeyName(HKEY root) {
  const int i = RootIndex(root);
  return i < 0 ? std::string() : kRootNames[i];
}

std::string MirrorIniNameCommon(HKEY root) {
  // HKEY_LOCAL_MACHINE gives the folder plus .vemtor-localmachine.ini; a root without a switch
  // gives .vemtor.ini.
  return EnsureTrailingBackslash(GetCommonAppDataFolder()) + ".vemtor" + RootKeyToSwitch(root) + ".ini";
}

std::string MirrorIniNameLocal(HKEY root) {
  return EnsureTrailingBackslash(GetLocalAppDataFolder()) + ".vemtor" + RootKeyToSwitch(root) + ".ini";
}

std::string RootNameOfPath(std::string_view path) {
  // The first level runs to the first backslash, or is the whole path when there is none.
  // PERFORMANCE_DATA and HKEY_DYN_DATA are not in the list, so such a first level gives an empty
  // result.
  const std::string first = Upper(Trim(path.substr(0, std::min(path.find('\\'), path.size()))));
  for (const char* n : {"CLASSES_ROOT", "CURRENT_USER", "LOCAL_MACHINE", "USERS", "CURRENT_CONFIG"})
    if (first == n) return first;
  return {};
}

void SplitKeyPathText(std::string_view text, HKEY root, std::string& iniName, std::string& sectionPrefix,
                      std::string& keyPath) {
  iniName = IsUserRoot(root) ? MirrorIniNameLocal(root) : MirrorIniNameCommon(root);
  // For example, text "\Current_User\Software\App\" with HKEY_CURRENT_USER gives keyPath
  // "Software\App", the prefix "CURRENT_USER\Software\App" and the local .vemtor-currentuser.ini.
  keyPath = StripOuterDelimiters(text);
  const std::string rootName = RootKeyName(root);
  // Only this root's own name is removed; another root's name stays as the first level of the key
  // path.
  if (!rootName.empty() && RootNameOfPath(keyPath) == rootName) {
    const auto bs = keyPath.find('\\');
    keyPath = bs == std::string::npos ? std::string() : StripOuterDelimiters(keyPath.substr(bs + 1));
  }
  // A root without a name leaves the prefix starting with a bare backslash.
  sectionPrefix = rootName + "\\" + keyPath;
}

void ParseRegistryPath(std::string_view fullName, HKEY root, std::string_view base, std::string& rootName,
                       std::string& subkey) {
  std::string name(fullName);
  // Only one trailing backslash goes here; StripOuterDelimiters below removes any others.
  if (!name.empty() && name.back() == '\\') name.pop_back();
  const std::string ownRoot = RootKeyName(root);
  const std::string found = RootNameOfPath(name);
  std::string rest = name;
  if (!found.empty()) {
    // A root name other than this store's own raises. With a root that has no name, any recognised
    // root name raises.
    if (found != ownRoot) throw EInvalidRegisterKey("Cannot parse HKey " + name + " as HKey " + ownRoot);
    const auto bs = rest.find('\\');
    rest = bs == std::string::npos ? std::string() : rest.substr(bs + 1);
  }
  rootName = ownRoot;
  const std::string cleanBase = StripOuterDelimiters(base);
  const std::string cleanRest = StripOuterDelimiters(rest);
  // The store's own key, compared without letter case, maps to the empty subkey.
  if (Upper(cleanRest) == Upper(cleanBase)) {
    subkey.clear();
    return;
  }
  // E.g. CURRENT_USER\Software\App\Colors with base Software\App gives rest Software\App\Colors
  // and subkey Colors.
  const std::string rel = RelativeKeyPath(cleanBase, cleanRest);
  if (rel == std::string(1, '\0')) throw EInvalidRegisterKey("Cannot parse name " + name);
  subkey = rel;
}

std::string RelativeKeyPath(std::string_view base, std::string_view full) {
  if (base.empty()) return std::string(full);
  // The appended backslash keeps siblings apart: base Software\App does not match Software\Apple,
  // which yields the NUL marker.
  const std::string b = Upper(base) + "\\";
  if (Upper(full).starts_with(b)) return std::string(full.substr(b.size()));
  return std::string(1, '\0');
}

}  // namespace kv
