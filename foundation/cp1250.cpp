/*
 * Converts text between CP1250 bytes and UTF-8 at the edges of the system. Cp1250ToUtf8 maps each
 * byte through kCp1250ToUnicode and writes the result with AppendUtf8. Utf8ToCp1250 walks the
 * input with DecodeUtf8At and maps each code point back through LookUp, which searches a
 * compile-time copy of the table's upper half. CodePointName formats a code point for messages.
 */
#include "foundation/cp1250.h"

namespace kv {

// Picks one to four bytes by the code point's range. For example U+0160 (below 0x800) gives 0xC0|5
// = 0xC5, then 0x80|0x20 = 0xA0.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string CodePointName(char32_t cp) {
  static const char* const kHex = "0123456789ABCDEF";
  std::string digits;
  // Prepends the low nibble until the value is used up and at least four digits exist. So 0x3A9
  // gives "03A9", 0x1F600 gives "1F600" and 0 gives "0000".
  for (char32_t v = cp; v != 0 || digits.size() < 4; v >>= 4) digits.insert(digits.begin(), kHex[v & 0xF]);
  return "U+" + digits;
}

std::string Cp1250ToUtf8(std::string_view cp1250) {
  std::string out;
  // The extra quarter is room for growth, since every byte from 0x80 up becomes two or three UTF-8
  // bytes.
  out.reserve(cp1250.size() + cp1250.size() / 4);
  for (char c : cp1250) AppendUtf8(out, kCp1250ToUnicode[static_cast<unsigned char>(c)]);
  return out;
}

namespace {
// Reverse table for the upper half, built once: code point -> byte.
struct Reverse {
  char32_t cp[128];
  unsigned char byte[128];
  constexpr Reverse() : cp{}, byte{} {
    for (int i = 0; i < 128; ++i) {
      cp[i] = kCp1250ToUnicode[128 + i];
      byte[i] = static_cast<unsigned char>(128 + i);
    }
  }
};
constexpr Reverse kReverse{};

// ASCII maps to itself. Otherwise a linear scan of the 128 upper entries runs. Because the table
// is total, the five undefined bytes come back from U+0081 and the like.
int LookUp(char32_t c) {
  if (c < 0x80) return static_cast<int>(c);
  for (int i = 0; i < 128; ++i)
    if (kReverse.cp[i] == c) return kReverse.byte[i];
  return -1;
}
}  // namespace

std::string Utf8ToCp1250(std::string_view utf8, char replacement, bool* lossless) {
  std::string out;
  out.reserve(utf8.size());
  bool exact = true;
  for (std::size_t pos = 0; pos < utf8.size();) {
    // DecodeUtf8At always advances pos by at least one byte, so the loop ends. A malformed
    // sequence yields one replacement per skipped byte.
    const long cp = DecodeUtf8At(utf8, pos);
    const int b = cp < 0 ? -1 : LookUp(static_cast<char32_t>(cp));
    if (b < 0) {
      exact = false;
      out += replacement;
    } else {
      out += static_cast<char>(b);
    }
  }
  if (lossless) *lossless = exact;
  return out;
}

}  // namespace kv
