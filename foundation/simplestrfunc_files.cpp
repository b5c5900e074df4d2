// File-name splitting of simplestrfunc: delimiters are NUL, "/", ":" and "\".
#include "foundation/simplestrfunc.h"

namespace kv::simplestrfunc {

namespace {
bool IsDelimiter(char c) { return c == '\0' || c == '/' || c == ':' || c == '\\'; }

// Scans from the end, so the result is the index of the last delimiter, or npos if there is none.
std::size_t LastDelimiter(std::string_view path) {
  for (std::size_t i = path.size(); i-- > 0;)
    if (IsDelimiter(path[i])) return i;
  return std::string_view::npos;
}
}  // namespace

// "C:\dir\a.txt" gives "C:\dir", "C:\a.txt" keeps the root as "C:\", "C:a.txt" gives "C:", "\a"
// gives "\" and "a.txt" gives an empty text.
std::string ExtractDirPart(std::string_view path) {
  const std::size_t i = LastDelimiter(path);
  if (i == std::string_view::npos) return {};
  if (i == 0) return std::string(path.substr(0, 1));
  // A drive colon is kept in the result, while a NUL is left out.
  if (path[i] == ':' || path[i] == '\0') return std::string(path.substr(0, i + (path[i] == ':' ? 1 : 0)));
  if (path[i - 1] == ':') return std::string(path.substr(0, i + 1));
  return std::string(path.substr(0, i));
}

std::string ExtractNamePart(std::string_view path) {
  const std::size_t i = LastDelimiter(path);
  return std::string(i == std::string_view::npos ? path : path.substr(i + 1));
}

// Only the last dot is cut: "a.tar.gz" gives "a.tar" and ".profile" gives an empty name.
std::string ExtractNameNoExt(std::string_view path) {
  std::string name = ExtractNamePart(path);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name;
}

bool HasFileExt(std::string_view name, std::size_t* dot_pos) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  // A dot before the last slash or backslash belongs to a directory, so "dir.x/file" has no
  // extension. A colon is not checked here.
  if (name.find_first_of("\\/", dot + 1) != std::string_view::npos) return false;
  if (dot_pos) *dot_pos = dot;
  return true;
}

// ext is given without its dot: ("a.txt", "bak") and ("a", "bak") both give "a.bak".
std::string ChangeExt(std::string_view name, std::string_view ext) {
  if (name.empty()) return {};
  std::size_t dot = 0;
  std::string out;
  if (HasFileExt(name, &dot)) {
    out.assign(name.substr(0, dot + 1));
  } else {
    out.assign(name);
    out += '.';
  }
  out.append(ext);
  return out;
}

std::string ExtractExtNoDot(std::string_view name) {
  std::size_t dot = 0;
  if (!HasFileExt(name, &dot)) return {};
  return std::string(name.substr(dot + 1));
}

}  // namespace kv::simplestrfunc
