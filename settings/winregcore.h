// winregcore: registry access routines over the program's registry store
// (platform/regstore.h), and the helpers that name roots and relate key paths.
//
// A value address is a text: everything before its last "\" is the subkey
// (relative to the given key), the rest is the value name; without "\" the
// whole text is a value name of the given key itself.
// Invariants:
// - No routine here raises except ParseRegistryPath (EInvalidRegisterKey);
//   registry failures are results (false, -1, empty).
// - Every read checks the stored type, and the numeric reads check the stored
//   size too: a DWORD needs 4 bytes, a QWORD 8, anything shorter fails.
// - A string read drops its last byte only when it is a NUL; a multi-string
//   read drops the list's NUL terminators, so a value written by
//   WriteRegMultiString reads back unchanged.
// Key handles are closed with CloseRegKey (foundation/appcore.h); root
// handles need no closing.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/appcore.h"
#include "platform/regstore.h"

namespace kv {

class TStream;

// The store's own handles, roots, access masks and value types under their
// usual registry names.
using HKEY = regstore::Handle;

inline constexpr HKEY HKEY_CLASSES_ROOT = regstore::kClassesRoot;
inline constexpr HKEY HKEY_CURRENT_USER = regstore::kCurrentUser;
inline constexpr HKEY HKEY_LOCAL_MACHINE = regstore::kLocalMachine;
inline constexpr HKEY HKEY_USERS = regstore::kUsers;
inline constexpr HKEY HKEY_PERFORMANCE_DATA = regstore::kPerformanceData;
inline constexpr HKEY HKEY_CURRENT_CONFIG = regstore::kCurrentConfig;
inline constexpr HKEY HKEY_DYN_DATA = regstore::kDynData;

inline constexpr std::uint32_t KEY_READ = regstore::kKeyRead;
inline constexpr std::uint32_t KEY_WRITE = regstore::kKeyWrite;
inline constexpr std::uint32_t KEY_ALL_ACCESS = regstore::kKeyAllAccess;

inline constexpr std::uint32_t REG_NONE = regstore::kRegNone;
inline constexpr std::uint32_t REG_SZ = regstore::kRegSz;
inline constexpr std::uint32_t REG_EXPAND_SZ = regstore::kRegExpandSz;
inline constexpr std::uint32_t REG_BINARY = regstore::kRegBinary;
inline constexpr std::uint32_t REG_DWORD = regstore::kRegDword;
inline constexpr std::uint32_t REG_DWORD_BIG_ENDIAN = regstore::kRegDwordBigEndian;
inline constexpr std::uint32_t REG_MULTI_SZ = regstore::kRegMultiSz;
inline constexpr std::uint32_t REG_QWORD = regstore::kRegQword;

inline constexpr HKEY kInvalidRegKey = regstore::kInvalidHandle;

class EInvalidRegisterKey : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// 1-based position of the last c in text, 0 when absent.
int LastCharPos(char c, std::string_view text);

// The handle, or -1.
HKEY OpenRegKey(HKEY key, std::string_view path, std::uint32_t access);
// Creates every missing level with KEY_WRITE; the handle, or -1.
HKEY CreateRegKey(HKEY key, std::string_view path);

// Value data as the store keeps it: numbers little-endian (DWORD_BIG_ENDIAN
// the other way), strings with their NUL terminators.
std::string RegNumberBytes(std::uint64_t value, int bytes);
// The number in the first `bytes` bytes of data (the caller checks the size).
std::uint64_t RegBytesNumber(const std::string& data, int bytes, bool bigEndian);
// A string value's text: its terminating NUL dropped (only when present).
std::string RegStringText(std::string data);
// A multi-string value without the list's NUL terminators (two, or one when
// it was stored short); the NULs between its strings stay.
std::string RegMultiStringText(std::string data);

bool SetRegValue(HKEY key, std::string_view address, std::uint32_t type, const void* data, std::uint32_t size);
// The stored bytes; false when missing or stored with another type.
bool QueryRegValue(HKEY key, std::string_view address, std::uint32_t type, std::string& data);

bool WriteRegString(HKEY key, std::string_view address, std::string_view text);
// text: strings already separated by NUL.
bool WriteRegMultiString(HKEY key, std::string_view address, std::string_view text);
bool WriteRegExpandString(HKEY key, std::string_view address, std::string_view text);
bool WriteRegDWord(HKEY key, std::string_view address, std::uint32_t value);
bool WriteRegQWord(HKEY key, std::string_view address, std::uint64_t value);
// The bytes from the stream's position to its end; false without a stream.
bool WriteRegBinary(HKEY key, std::string_view address, TStream* stream);

bool ReadRegString(HKEY key, std::string_view address, std::string& text);
bool ReadRegMultiString(HKEY key, std::string_view address, std::string& text);
// Variables are not expanded.
bool ReadRegExpandString(HKEY key, std::string_view address, std::string& text);
bool ReadRegDWord(HKEY key, std::string_view address, std::uint32_t& value);
bool ReadRegDWordBigEndian(HKEY key, std::string_view address, std::uint32_t& value);
bool ReadRegQWord(HKEY key, std::string_view address, std::uint64_t& value);
// Writes the bytes at the stream's position; their count, or -1.
std::int64_t ReadRegBinary(HKEY key, std::string_view address, TStream& stream);

bool RegValueExists(HKEY key, std::string_view address);
bool DeleteRegValue(HKEY key, std::string_view address);
// The last level of path in its parent; a key with subkeys is not deleted.
bool DeleteRegKey(HKEY key, std::string_view path);
// Clears strings, then lists the subkeys (keys) or values of subkey (the key
// itself when empty); false when it cannot be opened.
bool EnumRegNames(HKEY key, std::string_view subkey, std::vector<std::string>& strings, bool keys);
bool ListRegValueNames(HKEY key, std::string_view subkey, std::vector<std::string>& strings);
bool ListRegSubkeys(HKEY key, std::string_view subkey, std::vector<std::string>& strings);

// ---- Roots and key paths ----
// HKEY_CURRENT_USER and HKEY_CURRENT_CONFIG.
bool IsUserRoot(HKEY root);
// "-currentuser", "-localmachine", ...; "" for anything else.
std::string RootKeyToSwitch(HKEY root);
// "CURRENT_USER", "LOCAL_MACHINE", "CLASSES_ROOT", "USERS", "CURRENT_CONFIG",
// "PERFORMANCE_DATA", "HKEY_DYN_DATA"; "" for anything else.
std::string RootKeyName(HKEY root);
// The common / local application-data folder with its delimiter, then
// "." + "vemtor" + RootKeyToSwitch(root) + ".ini".
std::string MirrorIniNameCommon(HKEY root);
std::string MirrorIniNameLocal(HKEY root);
// The first level of path, trimmed and upper-cased, when it is one of the
// root names CLASSES_ROOT, CURRENT_USER, LOCAL_MACHINE, USERS, CURRENT_CONFIG;
// else "".
std::string RootNameOfPath(std::string_view path);
// Splits a key-path text: the mirror INI file name (local for a user root),
// the section prefix (root name + "\" + key path) and the key path below the
// root (leading root name of this root, outer "\" and blanks removed).
void SplitKeyPathText(std::string_view text, HKEY root, std::string& iniName, std::string& sectionPrefix,
                      std::string& keyPath);
// A full key name into the name of its root and its path relative to base
// (the store's key path). Raises EInvalidRegisterKey for another root's name
// or a name outside base.
void ParseRegistryPath(std::string_view fullName, HKEY root, std::string_view base, std::string& rootName,
                       std::string& subkey);
// The part of full after base + "\" (letter case ignored); else the marker
// text made of one NUL character. An empty base gives full itself.
std::string RelativeKeyPath(std::string_view base, std::string_view full);

}  // namespace kv
