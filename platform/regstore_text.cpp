// The text form of a registry store file (see regstore.h for the format).
#include <array>
#include <charconv>
#include <string>

#include "platform/regstore.h"

namespace kv::regstore {
namespace {

// The same CP1250 case map as the foundation's (Czech and Slovak letters).
constexpr std::array<unsigned char, 256> kFold = [] {
  // Starts as the identity map, then maps a..z to A..Z, the listed byte pairs, and 0xE0..0xFE down
  // by 0x20 except 0xF7; each byte maps to one byte, so a folded name keeps its length.
  std::array<unsigned char, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<unsigned char>(i);
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<unsigned char>(c - 32);
  constexpr unsigned char pairs[][2] = {{0x9A, 0x8A}, {0x9D, 0x8D}, {0x9E, 0x8E}, {0xB3, 0xA3},
                                        {0xB9, 0xA5}, {0xBA, 0xAA}, {0xBE, 0xBC}, {0xBF, 0xAF}};
  for (const auto& p : pairs) t[p[0]] = p[1];
  for (int c = 0xE0; c <= 0xFE; ++c)
    if (c != 0xF7) t[c] = static_cast<unsigned char>(c - 0x20);
  return t;
}();

constexpr char kHex[] = "0123456789ABCDEF";
// First line of every store text; the parser compares the whole line with it, so any other header
// is refused.
constexpr std::string_view kMagic = "KVREG 1";

// Printable ASCII other than quote and percent stays; every other byte becomes percent and two
// upper-case hex digits, e.g. NUL gives %00, a quote %22 and a percent %25.
void Quote(std::string& out, std::string_view bytes) {
  out += '"';
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c <= 0x7E && c != '"' && c != '%') {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  out += '"';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower case is not written, so it is not read either
}

// Reads a quoted text at pos; pos moves past the closing quote.
bool Unquote(std::string_view line, std::size_t& pos, std::string& out) {
  out.clear();
  if (pos >= line.size() || line[pos] != '"') return false;
  ++pos;
  while (pos < line.size()) {
    const char c = line[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    const auto u = static_cast<unsigned char>(c);
    if (c == '%') {
      // Two characters must follow the percent inside the line, e.g. a line ending in "%4" fails.
      if (pos + 2 >= line.size()) return false;
      const int hi = HexDigit(line[pos + 1]), lo = HexDigit(line[pos + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      pos += 3;
    } else if (u < 0x20 || u > 0x7E) {
      return false;
    } else {
      out += c;
      ++pos;
    }
  }
  // The line ended before the closing quote.
  return false;
}

// Requires a leading digit, which rules out signs and spaces; from_chars fails beyond 64 bits,
// e.g. twenty nines.
bool Number(std::string_view line, std::size_t& pos, std::uint64_t& value) {
  const char* first = line.data() + pos;
  const char* last = line.data() + line.size();
  if (first == last || *first < '0' || *first > '9') return false;
  const auto r = std::from_chars(first, last, value);
  if (r.ec != std::errc()) return false;
  pos = static_cast<std::size_t>(r.ptr - line.data());
  return true;
}

bool Blank(std::string_view line, std::size_t& pos) {
  if (pos >= line.size() || line[pos] != ' ') return false;
  ++pos;
  return true;
}

// Writes the key line, its values in stored order, then each subkey recursively in folded-name
// order, building paths from the case-kept names; every line adds one to records.
void FormatKey(std::string& out, const Key& key, const std::string& path, std::size_t& records) {
  out += "key ";
  Quote(out, path);
  out += '\n';
  ++records;
  for (const Value& v : key.values) {
    out += "val ";
    Quote(out, v.name);
    out += ' ';
    out += std::to_string(v.type);
    out += ' ';
    Quote(out, v.data);
    out += '\n';
    ++records;
  }
  for (const auto& [folded, sub] : key.subkeys)
    FormatKey(out, sub, path.empty() ? sub.name : path + "\\" + sub.name, records);
}

bool Fail(std::string* error, const char* why) {
  if (error) *error = why;
  return false;
}

}  // namespace

// Byte by byte through kFold, so any text is folded as if it were CP1250.
std::string FoldName(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = static_cast<char>(kFold[static_cast<unsigned char>(c)]);
  return out;
}

std::string FormatStoreText(const Key& root) {
  std::string out(kMagic);
  out += '\n';
  std::size_t records = 0;
  FormatKey(out, root, "", records);
  // E.g. a root with no values and one empty subkey A gives the lines key "", key "A" and end 2.
  out += "end " + std::to_string(records) + "\n";
  return out;
}

bool ParseStoreText(std::string_view text, Key& root, std::string* error) {
  // Cleared first and filled as lines arrive, so after a failure it holds whatever was read so
  // far.
  root = Key{};
  std::size_t pos = 0;
  auto nextLine = [&](std::string_view& line) {
    if (pos >= text.size()) return false;
    const std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) return false;  // every line ends in LF; a cut one does not
    line = text.substr(pos, nl - pos);
    pos = nl + 1;
    return true;
  };
  std::string_view line;
  if (!nextLine(line) || line != kMagic) return Fail(error, "no store header");
  Key* current = nullptr;
  std::size_t records = 0;
  std::string a, b;
  while (nextLine(line)) {
    // All three tags are four characters including the space, so the fields start at offset 4.
    std::size_t p = 4;
    // The end line must be last, with a count equal to the key and val lines seen, so lost lines
    // are caught as well as text after it.
    if (line.starts_with("end ")) {
      std::uint64_t n = 0;
      if (!Number(line, p, n) || p != line.size()) return Fail(error, "bad end line");
      if (n != records) return Fail(error, "record count does not match");
      if (pos != text.size()) return Fail(error, "text after the end line");
      return true;
    }
    if (line.starts_with("key ")) {
      if (!Unquote(line, p, a) || p != line.size()) return Fail(error, "bad key line");
      Key* k = &root;
      std::size_t depth = 0, start = 0;
      // The empty path is the root; otherwise missing levels are created, so a key line may name a
      // deep key before its parents, and repeating an exact path reuses the key.
      if (!a.empty()) {
        while (true) {
          const std::size_t bs = a.find('\\', start);
          const std::string level = a.substr(start, bs == std::string::npos ? std::string::npos : bs - start);
          if (level.empty() || level.size() > kMaxKeyName) return Fail(error, "bad key name");
          if (++depth > kMaxDepth) return Fail(error, "keys nested too deep");
          const std::string folded = FoldName(level);
          auto it = k->subkeys.find(folded);
          if (it == k->subkeys.end()) {
            it = k->subkeys.emplace(folded, Key{}).first;
            it->second.name = level;
          } else if (it->second.name != level) {
            return Fail(error, "two keys differ only in case");
          }
          k = &it->second;
          if (bs == std::string::npos) break;
          start = bs + 1;
        }
      }
      // Following val lines attach to this key until the next key line.
      current = k;
    } else if (line.starts_with("val ")) {
      if (!current) return Fail(error, "value before any key");
      std::uint64_t type = 0;
      // Strict layout: quoted name, one space, decimal type up to 0xFFFFFFFF, one space, quoted
      // data, nothing after.
      if (!Unquote(line, p, a) || !Blank(line, p) || !Number(line, p, type) || type > 0xFFFFFFFFu ||
          !Blank(line, p) || !Unquote(line, p, b) || p != line.size())
        return Fail(error, "bad value line");
      const std::string folded = FoldName(a);
      for (const Value& v : current->values)
        if (FoldName(v.name) == folded) return Fail(error, "two values differ only in case");
      current->values.push_back(Value{a, static_cast<std::uint32_t>(type), b});
    } else {
      return Fail(error, "unknown record");
    }
    ++records;
  }
  // The text ran out of LF-terminated lines before an end line.
  return Fail(error, "no end line");
}

}  // namespace kv::regstore
