// appcfg: single named values of the running application in the registry,
// under "Software\Tessaro\" + the application key name ("miscapp" until the
// application names itself).
//
// Each call opens a TConfig on the key, reads or writes one value directly
// in the key (the empty section) and frees the object, so a write reaches
// the store at once. Texts are REG_SZ values, integers REG_QWORD; the reads
// are type-tolerant (an integer read of a DWORD or of decimal text gives the
// number). Failures are logged by the settings layer, never raised here.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "settings/winregcore.h"

namespace kv {

// A value read or written by the routines below: text or a 64-bit integer.
using TAppRegValue = std::variant<std::string, std::int64_t>;

// The trimmed name becomes the application key name.
void SetAppKeyName(std::string_view name);
const std::string& GetAppKeyName();
// An empty key becomes the application key name, and "miscapp" when that is
// empty too; path = "Software\Tessaro\" + key; root HKEY_CURRENT_USER for the
// current user, else HKEY_LOCAL_MACHINE.
void GetAppRegistryPath(bool currentUser, std::string& key, std::string& path, HKEY& root);

// asText: a string value (an integer is written as its decimal text);
// otherwise a QWORD (a text is written as its number, 0 when it is none).
// False when the value could not be stored.
bool WriteAppRegValue(bool currentUser, std::string_view key, std::string_view valueName, bool asText,
                      const TAppRegValue& value);
// The text (default "") or the integer (default 0).
TAppRegValue ReadAppRegValue(bool currentUser, std::string_view key, std::string_view valueName, bool asText);

// For the current user, as integers; key "" is the application's own.
bool WriteAppRegInt(std::string_view valueName, std::int64_t value, std::string_view key = {});
std::int32_t ReadAppRegInt(std::string_view valueName, std::string_view key = {});

}  // namespace kv
