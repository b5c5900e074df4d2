/*
 * Reads and writes one value at a time in the application's registry key, each through a
 * short-lived TConfig. GetAppRegistryPath turns a key name into the key path and root, and
 * OpenAppKey installs the registry backend and opens the config there. The value routines convert
 * between text and 64-bit integers. Every routine catches std::exception, logs it at level 3 and
 * returns false or a default value instead.
 */
#include "settings/appcfg.h"

#include <exception>

#include "settings/cfgtools.h"
#include "settings/cfgtoolsini.h"
#include "settings/cfgtoolsreg.h"

namespace kv {
namespace {

// Being a function-local static, the name exists before any other unit's static initialiser calls
// SetAppKeyName.
std::string& AppKeyName() {
  static std::string name;
  return name;
}

}  // namespace

void SetAppKeyName(std::string_view name) { AppKeyName() = inidetail::Trim(name); }

const std::string& GetAppKeyName() { return AppKeyName(); }

void GetAppRegistryPath(bool currentUser, std::string& key, std::string& path, HKEY& root) {
  // Only the emptiness test trims. A blank key takes the application name, while a non-blank key
  // is used as given.
  if (inidetail::Trim(key).empty()) key = AppKeyName();
  if (key.empty()) key = "miscapp";
  path = "Software\\Tessaro\\" + key;
  root = currentUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
}

namespace {

// Opens cfg on the application's key of the registry; throws as opening the
// registry does.
void OpenAppKey(TConfig& cfg, bool currentUser, std::string_view key) {
  std::string k(key), path;
  HKEY root = 0;
  GetAppRegistryPath(currentUser, k, path, root);
  InstallRegistryBackend();
  // The HKEY root is passed on as a 32-bit number.
  cfg.OpenRegistry(path, static_cast<std::uint32_t>(root));
}

}  // namespace

bool WriteAppRegValue(bool currentUser, std::string_view key, std::string_view valueName, bool asText,
                      const TAppRegValue& value) {
  try {
    TConfig cfg;
    OpenAppKey(cfg, currentUser, key);
    if (asText) {
      cfg.WriteString(valueName, std::holds_alternative<std::string>(value)
                                     ? std::get<std::string>(value)
                                     : std::to_string(std::get<std::int64_t>(value)));
    } else {
      std::int64_t n = 0;
      if (std::holds_alternative<std::int64_t>(value)) n = std::get<std::int64_t>(value);
      else if (!inidetail::ParseDecimal64(inidetail::Trim(std::get<std::string>(value)), n)) n = 0;
      cfg.WriteInt64(valueName, n);
    }
    // Saved here rather than by the destructor, so that a failure is seen.
    cfg.UpdateFile();
    return true;
  } catch (const std::exception& e) {
    ConfigLog(3, std::string("WriteAppRegValue: ") + e.what());
    return false;
  }
}

TAppRegValue ReadAppRegValue(bool currentUser, std::string_view key, std::string_view valueName, bool asText) {
  try {
    TConfig cfg;
    OpenAppKey(cfg, currentUser, key);
    if (asText) return cfg.ReadString(valueName, "");
    return cfg.ReadInt64(valueName, 0);
  } catch (const std::exception& e) {
    ConfigLog(3, std::string("ReadAppRegValue: ") + e.what());
    if (asText) return std::string();
    return std::int64_t{0};
  }
}

bool WriteAppRegInt(std::string_view valueName, std::int64_t value, std::string_view key) {
  return WriteAppRegValue(true, key, valueName, false, value);
}

std::int32_t ReadAppRegInt(std::string_view valueName, std::string_view key) {
  const TAppRegValue v = ReadAppRegValue(true, key, valueName, false);
  // With asText false, ReadAppRegValue returns the integer alternative on every path, so std::get
  // finds it.
  return static_cast<std::int32_t>(std::get<std::int64_t>(v));
}

}  // namespace kv
