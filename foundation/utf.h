// utf: the UTF-8 byte-order mark and UTF-8 text files read into CP1250 lines.
//
// A file is loaded as lines split at CR LF, LF or CR. A text that is valid
// UTF-8 is converted to CP1250 (characters CP1250 lacks become "?"); a text
// that is not valid UTF-8 is taken as CP1250 already and kept byte for byte.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kv {

inline constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// True when the first line of a non-empty list begins with the byte-order
// mark; with remove set, the mark is taken off that line.
bool StripUtf8Bom(std::vector<std::string>& lines, bool remove);
// Clears `lines` and, when the file can be read, loads it without the mark,
// converted from UTF-8 when it is valid UTF-8. False when it could not be read.
bool LoadStringsStripBom(std::string_view file_name, std::vector<std::string>& lines);

// Splits a text into lines at CR LF, LF or CR; a final line break adds no line.
std::vector<std::string> SplitTextLines(std::string_view text);
// Strict UTF-8 -> CP1250: false (and out untouched) for malformed UTF-8.
bool DecodeUtf8Strict(std::string_view utf8, std::string& out);

}  // namespace kv
