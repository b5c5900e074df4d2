// regstore: the program's own registry on Linux, a tree of keys and typed
// values kept in one text file per root.
//
// Roots and files:
// - HKEY_CURRENT_USER and HKEY_CURRENT_CONFIG live under the user's config
//   folder ($XDG_CONFIG_HOME, default ~/.config) in "kalvento/registry/";
//   the other roots under the machine folder "/etc/kalvento/registry/", where
//   writes without rights fail with access denied (5), never by an exception.
// - The variable KALVENTO_REGISTRY_DIR, when set, moves every root into that
//   one folder (tests, portable use).
// - Each root has its own file "<root>.kvreg" and lock file "<root>.kvreg.lock".
//
// Values are lossless: a value keeps its type number and its raw bytes, so a
// REG_SZ keeps its NUL and a DWORD its four bytes exactly as written. Key and
// value names compare without regard to letter case (the CP1250 case map)
// and keep the case they were created with; subkeys list sorted by the
// upper-cased name, values in the order they were created.
//
// Concurrency: every change runs under an exclusive flock of the lock file,
// reloads the file when another process replaced it, applies only this
// call's change, writes a temporary file, fsyncs it, renames it over the
// store and fsyncs the folder. A Batch does this once for a series of
// changes. Reads reload when the file was replaced (rename makes a reader see
// the old or the new file, never half of one).
//
// A store file that cannot be parsed is renamed aside to
// "<file>.corrupt-<yyyymmddThhmmss>", the event goes to syslog, and the root
// starts empty; a damaged file is never overwritten.
//
// Results are Windows error numbers: 0 success, 2 not found, 5 access
// denied, 6 invalid handle, 29 write fault, 87 bad parameter, 259 no more
// items, 1018 key deleted (the key of an open handle is gone).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace kv::regstore {

using Handle = std::intptr_t;
inline constexpr Handle kInvalidHandle = -1;

inline constexpr Handle kClassesRoot = 0x80000000;
inline constexpr Handle kCurrentUser = 0x80000001;
inline constexpr Handle kLocalMachine = 0x80000002;
inline constexpr Handle kUsers = 0x80000003;
inline constexpr Handle kPerformanceData = 0x80000004;
inline constexpr Handle kCurrentConfig = 0x80000005;
inline constexpr Handle kDynData = 0x80000006;

// Value types.
inline constexpr std::uint32_t kRegNone = 0;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegExpandSz = 2;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::uint32_t kRegDword = 4;
inline constexpr std::uint32_t kRegDwordBigEndian = 5;
inline constexpr std::uint32_t kRegLink = 6;
inline constexpr std::uint32_t kRegMultiSz = 7;
inline constexpr std::uint32_t kRegQword = 11;

// Access masks; a handle without KEY_SET_VALUE (2) or KEY_CREATE_SUB_KEY (4)
// refuses changes with 5.
inline constexpr std::uint32_t kKeyRead = 0x20019;
inline constexpr std::uint32_t kKeyWrite = 0x20006;
inline constexpr std::uint32_t kKeyAllAccess = 0xF003F;

inline constexpr std::uint32_t kOk = 0;
inline constexpr std::uint32_t kNotFound = 2;
inline constexpr std::uint32_t kAccessDenied = 5;
inline constexpr std::uint32_t kBadHandle = 6;
inline constexpr std::uint32_t kWriteFault = 29;
inline constexpr std::uint32_t kBadParameter = 87;
inline constexpr std::uint32_t kNoMoreItems = 259;
inline constexpr std::uint32_t kKeyDeleted = 1018;

// Name of the variable that moves all roots into one folder.
inline constexpr const char* kDirVariable = "KALVENTO_REGISTRY_DIR";

// Longest key name (one level) and the deepest nesting a store file may hold.
inline constexpr std::size_t kMaxKeyName = 255;
inline constexpr std::size_t kMaxDepth = 512;

// ---- Keys and values ----
// Subkey paths use "\" between levels; empty levels ("a\\b", a leading "\")
// are skipped as the registry does. A key with write access is refused (5)
// when the root's file or folder may not be written.
std::uint32_t OpenKey(Handle key, std::string_view subkey, std::uint32_t access, Handle& result);
// Creates every missing level.
std::uint32_t CreateKey(Handle key, std::string_view subkey, std::uint32_t access, Handle& result);
// Root handles need no closing (closing one is a no-op).
std::uint32_t CloseKey(Handle key);
std::uint32_t SetValue(Handle key, std::string_view name, std::uint32_t type, std::string_view data);
// Either output may be null (an existence test).
std::uint32_t QueryValue(Handle key, std::string_view name, std::uint32_t* type, std::string* data);
std::uint32_t DeleteValue(Handle key, std::string_view name);
// Deletes the subkey (the last level of the path) with its values; a key that
// still has subkeys is refused with 5, as the registry does.
std::uint32_t DeleteKey(Handle key, std::string_view subkey);
// Names by index; 259 past the end.
std::uint32_t EnumKey(Handle key, std::uint32_t index, std::string& name);
std::uint32_t EnumValue(Handle key, std::uint32_t index, std::string& name);
// The key of the handle may be changed (write access and a writable file).
bool CanWrite(Handle key);

// Holds the root's lock for a series of changes and writes the file once.
// Nested batches of one root share the outermost one.
class Batch {
 public:
  // key: any open key or root handle; an invalid one gives an idle batch.
  explicit Batch(Handle key);
  ~Batch();  // Commit() unless already done
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;
  // Writes the changes made since the batch began; false when they could
  // not be written (they are then dropped, the file stays as it was).
  bool Commit();

 private:
  int root_ = -1;
  bool done_ = false;
};

// ---- Locations ----
// The folder and file of a root; "" when unknown (no home, unknown root).
std::string RootFolder(Handle root);
std::string RootFile(Handle root);
// Drops every loaded root and open handle, so the next call looks at the
// folders afresh (after the folder variable changed).
void ForgetLoadedRoots();

// ---- The file format ----
// Text, one record per line, LF-terminated:
//   KVREG 1                           first line, the format and its version
//   key "<path>"                      a key; the path from the root, "\" between
//                                     levels; "" is the root itself
//   val "<name>" <type> "<data>"      a value of the key named last
//   end <n>                           last line; n = number of key and val lines
// Texts in quotes are raw bytes: 0x20..0x7E stand for themselves except '"'
// and '%', every other byte is "%" + two upper-case hex digits. Types are
// decimal. A file without its end line (truncated), with a count that does
// not match, an unknown record, a value before any key, a bad escape, a key
// level that is empty or longer than 255 bytes, nesting deeper than 512
// levels, or two keys or two values of one key that differ only in case, is
// corrupt. The writer lists keys depth-first in subkey order, each key before
// its subkeys, and writes every key (empty ones too).
struct Value {
  std::string name;
  std::uint32_t type = kRegNone;
  std::string data;
};

struct Key {
  std::string name;                 // case as created
  std::map<std::string, Key> subkeys;  // by upper-cased name
  std::vector<Value> values;        // in order of creation
};

// Upper case of CP1250 text (the registry's name comparison).
std::string FoldName(std::string_view name);
// False with a short reason for a corrupt text; root is then unspecified.
bool ParseStoreText(std::string_view text, Key& root, std::string* error);
std::string FormatStoreText(const Key& root);

}  // namespace kv::regstore
