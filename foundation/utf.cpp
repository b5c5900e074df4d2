/*
 * Loads a text file as CP1250 lines. The bytes are split into lines, a leading UTF-8 mark is
 * dropped, and the lines are joined again with CR LF so the whole text can be checked as UTF-8 at
 * once. Only when every sequence decodes is the converted text split again; otherwise the lines
 * stay as read.
 */
#include "foundation/utf.h"

#include "foundation/cp1250.h"
#include "foundation/filefunc.h"

namespace kv {

namespace {
bool IsBlankOnly(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) > 32) return false;
  return true;
}
}  // namespace

bool StripUtf8Bom(std::vector<std::string>& lines, bool remove) {
  if (lines.empty() || !lines.front().starts_with(kUtf8Bom)) return false;
  if (remove) lines.front().erase(0, kUtf8Bom.size());
  return true;
}

std::vector<std::string> SplitTextLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.emplace_back(text.substr(start, i - start));
    // A CR directly followed by LF is one break, so "a\r\nb" gives two lines rather than three
    // with an empty one between them.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

bool DecodeUtf8Strict(std::string_view utf8, std::string& out) {
  for (std::size_t pos = 0; pos < utf8.size();)
    if (DecodeUtf8At(utf8, pos) < 0) return false;
  out = Utf8ToCp1250(utf8, '?');
  return true;
}

bool LoadStringsStripBom(std::string_view file_name, std::vector<std::string>& lines) {
  lines.clear();
  std::string bytes;
  if (!ReadWholeFile(file_name, bytes)) return false;
  lines = SplitTextLines(bytes);
  StripUtf8Bom(lines, true);
  std::string text;
  for (const std::string& line : lines) text.append(line).append("\r\n");
  // A text made only of bytes 32 or below is left unconverted, and so is one whose conversion
  // comes out blank.
  if (IsBlankOnly(text)) return true;
  std::string decoded;
  if (DecodeUtf8Strict(text, decoded) && !IsBlankOnly(decoded)) lines = SplitTextLines(decoded);
  return true;
}

}  // namespace kv
