// File names, paths and wildcard masks of StrFunc. Paths split at "\" and "/".
#include <array>

#include "foundation/StrFunc.h"
#include "foundation/simplestrfunc.h"
#include "foundation/Xchg.h"
#include "foundation/filefunc.h"
#include "platform/osenv.h"

namespace kv::StrFunc {

namespace {
// Upper-cases through the CP1250 map, so accented letters fold too, for case-free mask and
// extension compares.
std::string Upper(std::string_view s) { return StrFunc::UpperCaseCP1250(s); }
using simplestrfunc::datepicture::TrimBlanks;

bool IsSep(char c) { return c == '\\' || c == '/'; }

// Index of the last "\" or "/", or npos when neither occurs; JustPath and JustFileName split
// there.
std::size_t LastSep(std::string_view path) {
  const std::size_t i = path.find_last_of("\\/");
  return i;
}

// Compares piece with text starting at index at, with "?" matching any byte; false when fewer than
// piece.size() bytes remain. Example: ("abcd", 1, "b?d") is true, ("abc", 2, "cd") is false.
bool MatchesAt(std::string_view text, std::size_t at, std::string_view piece) {
  if (text.size() < at || text.size() - at < piece.size()) return false;
  for (std::size_t i = 0; i < piece.size(); ++i)
    if (piece[i] != '?' && piece[i] != text[at + i]) return false;
  return true;
}
}  // namespace

std::string AddBackslash(std::string_view s) {
  if (s.empty() || IsSep(s.back())) return std::string(s);
  // The delimiter follows the path's own style: "/home/u" gains "/", while "C:\x" or a mixed
  // "a/b\c" gains "\".
  const bool slash_only = s.find('/') != std::string_view::npos && s.find('\\') == std::string_view::npos;
  std::string out(s);
  out += slash_only ? '/' : '\\';
  return out;
}

std::string RemoveBackslash(std::string_view s) {
  // The size check keeps a lone "/" or "\" root; only one delimiter goes, so "a//" becomes "a/".
  if (s.size() > 1 && IsSep(s.back())) s.remove_suffix(1);
  return std::string(s);
}

std::string JustPath(std::string_view path) {
  const std::size_t i = LastSep(path);
  if (i == std::string_view::npos) return {};
  // A root keeps its delimiter: "/x" -> "/", "C:\x" -> "C:\".
  if (i == 0 || path[i - 1] == ':') return std::string(path.substr(0, i + 1));
  return std::string(path.substr(0, i));
}

std::string JustFileName(std::string_view path) {
  const std::size_t i = LastSep(path);
  return std::string(i == std::string_view::npos ? path : path.substr(i + 1));
}

bool HasExtension(std::string_view name, std::size_t* dot_pos) { return simplestrfunc::HasFileExt(name, dot_pos); }

std::string JustName(std::string_view path) {
  std::string name = JustFileName(path);
  std::size_t dot = 0;
  // Only the last extension goes: "a\b.tar.gz" gives "b.tar".
  if (HasExtension(name, &dot)) name.erase(dot);
  return name;
}

std::string ForceExtension(std::string_view name, std::string_view ext) { return simplestrfunc::ChangeExt(name, ext); }

std::string JustExtension(std::string_view name) { return simplestrfunc::ExtractExtNoDot(name); }

std::string ExpandPath(std::string_view path) {
  // Any path starting with a delimiter counts as absolute; relative ones are joined to the current
  // folder, turned from the OS name form into CP1250.
  if (path.starts_with("\\\\") || path.starts_with("/") || path.starts_with("\\")) return std::string(path);
  const std::string cwd = Cp1250FromOsName(osenv::CurrentDir());
  if (path.empty()) return cwd;
  // "C:\x" keeps its drive and returns as is; "C:docs" drops "C:", and with current folder
  // "/home/u" it becomes "/home/u/docs".
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    if (path.size() >= 3 && IsSep(path[2])) return std::string(path);
    // No drives here: the one current folder stands for that of every drive.
    return AddBackslash(cwd) + std::string(path.substr(2));
  }
  return AddBackslash(cwd) + std::string(path);
}

std::string FindInExeDirOrPath(std::string_view file_name) {
  const std::string exe = Cp1250FromOsName(osenv::ExecutablePath());
  if (!exe.empty()) {
    // The full file_name is tried beside the program; the PATH search below uses only its name
    // part.
    std::string beside = AddBackslash(JustPath(exe)) + std::string(file_name);
    if (PathExists(beside)) return beside;
  }
  const auto path_var = osenv::GetEnv("PATH");
  if (!path_var) return {};
  const std::string path_cp = Cp1250FromOsName(*path_var);
  const std::string name = JustFileName(file_name);
  std::size_t start = 0;
  // Splits at every ":" or ";"; the <= bound lets the text after the last separator be tried, and
  // blank entries are skipped. When no separator remains, end becomes size and start size+1, which
  // ends the loop.
  while (start <= path_cp.size()) {
    std::size_t end = path_cp.find_first_of(":;", start);
    if (end == std::string::npos) end = path_cp.size();
    const std::string_view entry = TrimBlanks(std::string_view(path_cp).substr(start, end - start));
    if (!entry.empty()) {
      std::string candidate = AddBackslash(entry) + name;
      if (PathExists(candidate)) return candidate;
    }
    start = end + 1;
  }
  return {};
}

std::string ApplyLongPathPrefix(std::string_view path) {
  // A path of exactly 200 characters never changes; the prefix is stripped only below 200 and
  // added only above it, and a "\\" start blocks adding.
  if (path.starts_with(kLongPathPrefix) && path.size() < kLongPathThreshold)
    return std::string(path.substr(kLongPathPrefix.size()));
  if (path.size() > kLongPathThreshold && !path.starts_with("\\\\"))
    return std::string(kLongPathPrefix) + std::string(path);
  return std::string(path);
}

std::u16string ApplyLongPathPrefixW(std::u16string_view path) {
  static constexpr std::u16string_view kPrefix = u"\\\\?\\";
  // Same rule as ApplyLongPathPrefix, with the length counted in UTF-16 units.
  if (path.starts_with(kPrefix) && path.size() < kLongPathThreshold) return std::u16string(path.substr(kPrefix.size()));
  if (path.size() > kLongPathThreshold && !path.starts_with(u"\\\\")) return std::u16string(kPrefix) + std::u16string(path);
  return std::u16string(path);
}

bool WildEqual(std::string_view text, std::string_view piece) {
  return text.size() == piece.size() && MatchesAt(text, 0, piece);
}

bool WildStartsWith(std::string_view text, std::string_view piece) { return MatchesAt(text, 0, piece); }

bool WildEndsWith(std::string_view text, std::string_view piece) {
  return text.size() >= piece.size() && MatchesAt(text, text.size() - piece.size(), piece);
}

std::size_t WildPos(std::string_view text, std::string_view piece) {
  if (piece.size() > text.size()) return 0;
  // Tries each start from the left, so the earliest match wins: "ab?" in "xxabcab" gives 3.
  for (std::size_t at = 0; at + piece.size() <= text.size(); ++at)
    if (MatchesAt(text, at, piece)) return at + 1;
  return 0;
}

bool WildcardMatch(std::string_view text_in, std::string_view mask_in, bool case_sensitive) {
  std::string text(text_in), mask(mask_in);
  if (!case_sensitive) {
    text = Upper(text);
    mask = Upper(mask);
  }
  // With no "*", the whole text must match the mask byte for byte apart from "?", length included.
  if (mask.find('*') == std::string::npos) return WildEqual(text, mask);

  // rest shrinks as pieces are found, so each piece must lie after the one before; empty pieces
  // from "**" or a leading or trailing "*" are skipped.
  std::string_view rest = text;
  std::string_view m = mask;
  std::size_t piece_no = 0;
  const std::size_t last_star = m.rfind('*');
  std::size_t start = 0;
  while (start <= m.size()) {
    std::size_t end = m.find('*', start);
    const bool is_last = end == std::string_view::npos;
    if (is_last) end = m.size();
    const std::string_view piece = m.substr(start, end - start);
    if (!piece.empty()) {
      if (piece_no == 0 && start == 0) {
        // The mask does not begin with "*": the piece must open the text.
        if (!WildStartsWith(rest, piece)) return false;
        rest.remove_prefix(piece.size());
      } else if (is_last && start > last_star) {
        if (!WildEndsWith(rest, piece)) return false;
        rest = {};
      } else {
        // A middle piece takes its leftmost match in rest, and rest then starts right after it.
        // For "a*b*c" against "axbyc": "a" opens the text, "b" is found at 2 in "xbyc", rest
        // becomes "yc", and "c" ends it, so the result is true.
        const std::size_t at = WildPos(rest, piece);
        if (at == 0) return false;
        rest.remove_prefix(at - 1 + piece.size());
      }
    }
    ++piece_no;
    if (is_last) break;
    start = end + 1;
  }
  return true;
}

namespace {
template <std::size_t N>
bool InList(std::string_view ext, const std::array<std::string_view, N>& list) {
  // The extension is trimmed and upper-cased, so " zip" and "Zip" both match "ZIP"; a text still
  // holding its dot matches no entry.
  const std::string up = Upper(TrimBlanks(ext));
  for (std::string_view e : list)
    if (up == e) return true;
  return false;
}
constexpr std::array<std::string_view, 16> kDiskImage = {"VHD", "VHDX", "VMX", "VMDK", "ISO", "NRG", "DMG", "BIN",
                                                         "IMG", "TIB", "ADI", "AFI", "ASHDISC", "VMEM", "VMSN", "VMSD"};
constexpr std::array<std::string_view, 10> kArchive = {"7ZIP", "7Z", "ZIP", "ARC", "RAR",
                                                       "ARJ", "LZH", "LZ", "TAR", "GZIP"};
constexpr std::array<std::string_view, 15> kVideo = {"AVI", "MP4", "MKV", "MOV", "MPG", "MPEG", "FLV", "VOB",
                                                     "TS", "MTS", "WMV", "M4V", "M2V", "3G2", "M2TS"};
constexpr std::array<std::string_view, 13> kAudio = {"MP3", "WAV", "3GP", "FLAC", "AIFF", "ALAC", "M4A",
                                                     "M4B", "OGG", "OPUS", "VOC", "WMA", "WEBM"};
constexpr std::array<std::string_view, 8> kIncompressible = {"BAK", "BBF", "BBC", "BMP", "TIFF", "TIF", "RAW", "ESP"};
}  // namespace

bool IsDiskImageExt(std::string_view ext) { return InList(ext, kDiskImage); }
bool IsArchiveExt(std::string_view ext) { return InList(ext, kArchive); }
bool IsVideoExt(std::string_view ext) { return InList(ext, kVideo); }
bool IsAudioExt(std::string_view ext) { return InList(ext, kAudio); }
bool IsIncompressibleFile(std::string_view ext) {
  return InList(ext, kIncompressible) || IsDiskImageExt(ext) || IsArchiveExt(ext) || IsVideoExt(ext) ||
         IsAudioExt(ext);
}

std::string MergeDeadKeysInFileName(std::string_view path) {
  // Splits at the last "/" if any, else at the last "\"; so in "a\b/c\d" the name part is "c\d".
  std::size_t cut = path.rfind('/');
  if (cut == std::string_view::npos) cut = path.rfind('\\');
  const std::size_t name_at = cut == std::string_view::npos ? 0 : cut + 1;
  const std::string_view name = path.substr(name_at);
  // A path whose name holds no accent byte comes back unchanged; otherwise only the name is
  // merged, with keep_all_chars true so no byte becomes "_".
  if (!HasDeadKeyChars(name)) return std::string(path);
  return std::string(path.substr(0, name_at)) + MergeDeadKeys(name, true);
}

}  // namespace kv::StrFunc
