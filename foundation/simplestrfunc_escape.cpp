// Stored-text escaping, the line-break marker and hex text.
#include <vector>

#include "foundation/simplestrfunc.h"
#include "foundation/streams.h"

namespace kv::simplestrfunc {

namespace {

// Indexed by control code 0 to 31, so byte 10 is written as "\a" and byte 31 as "\v".
// UnescapeControlChars maps a digit back through its position here.
constexpr std::string_view kEscapeDigits = "0123456789abcdefghijklmnopqrstuv";
constexpr char kHexDigits[] = "0123456789ABCDEF";

// Both markers must fit without overlapping, so a text that is only part of one marker is not
// taken as escaped.
bool LooksEscaped(std::string_view t) {
  return t.size() >= kEscapeOpen.size() + kEscapeClose.size() && t.starts_with(kEscapeOpen) &&
         t.ends_with(kEscapeClose);
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Hits that do not overlap are replaced left to right, and the inserted text is not searched
// again.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size())
    out.append(text, pos, hit - pos).append(to);
  out.append(text, pos, std::string::npos);
  text.swap(out);
}

// Decodes hex pairs into dst; returns the number of bytes before the first bad pair.
std::size_t DecodeHex(std::string_view digits, std::uint8_t* dst, std::size_t n) {
  // digits must hold at least 2*n characters. For "41G0" with n=2, byte 0x41 is stored and 1 is
  // returned.
  for (std::size_t k = 0; k < n; ++k) {
    const int hi = HexValue(digits[2 * k]), lo = HexValue(digits[2 * k + 1]);
    if (hi < 0 || lo < 0) return k;
    dst[k] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return n;
}

using datepicture::TrimBlanks;

}  // namespace

void TrimTrailingLineBreaks(std::string& text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
}

void EscapeControlChars(std::string& text) {
  // Trailing line breaks are escaped like any control character, and a text
  // that merely looks like an escaped block is escaped too: decoding then
  // gives back exactly what was stored.
  bool needed = LooksEscaped(text);
  // Any byte below 32 forces escaping. A text with only printable bytes and no surrounding markers
  // is left untouched.
  for (char c : text) needed = needed || static_cast<unsigned char>(c) < 32;
  if (!needed) return;
  std::string out(kEscapeOpen);
  out.reserve(text.size() + 8);
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // Example: "a\tb" becomes the open marker, "a\9b", then the close marker.
    if (b < 32) {
      out += '\\';
      out += kEscapeDigits[b];
    } else if (c == '\\') {
      // A literal backslash becomes "\x", so every backslash in the body starts a two-character
      // pair.
      out += "\\x";
    } else {
      out += c;
    }
  }
  out += kEscapeClose;
  text.swap(out);
}

std::string EscapeText(std::string_view text) {
  std::string t(text);
  EscapeControlChars(t);
  return t;
}

void UnescapeControlChars(std::string& text) {
  // Raw line breaks at the end come from the line the value was read from.
  TrimTrailingLineBreaks(text);
  // A text without both markers is kept as read, minus its trailing line breaks.
  if (!LooksEscaped(text)) return;
  const std::string_view body =
      std::string_view(text).substr(kEscapeOpen.size(), text.size() - kEscapeOpen.size() - kEscapeClose.size());
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\') {
      out += body[i];
      continue;
    }
    // A backslash that ends the body has no partner and is dropped.
    if (++i >= body.size()) break;
    const char d = body[i];
    if (d == 'x') out += '\\';
    else if (const auto k = kEscapeDigits.find(d); k != std::string_view::npos) out += static_cast<char>(k);
    // any other pair stands for nothing
  }
  text.swap(out);
}

std::string UnescapeText(std::string_view text) {
  std::string t(text);
  UnescapeControlChars(t);
  return t;
}

// Every CR is removed, not only those before LF, so "a\r\nb" and "a\nb" both give "a", the marker,
// then "b".
void LineBreaksToMarker(std::string& text) {
  std::erase(text, '\r');
  ReplaceAll(text, "\n", kLineBreakMarker);
}

// Each marker becomes CRLF, so a text that had bare LF before LineBreaksToMarker comes back with
// CRLF.
void MarkerToLineBreaks(std::string& text) { ReplaceAll(text, kLineBreakMarker, "\r\n"); }

void StreamToHexText(TStream& stream, std::string& out) {
  const std::uint8_t* bytes = nullptr;
  std::size_t n = 0;
  std::vector<std::uint8_t> scratch;
  // A memory stream is read straight from its buffer at the current position, and its position is
  // not moved. Any other stream is read in 4096-byte blocks to its end, which advances its
  // position.
  if (auto* mem = dynamic_cast<TMemoryStream*>(&stream)) {
    const std::int64_t pos = mem->Position();
    if (pos < mem->Size()) {
      bytes = mem->Memory() + pos;
      n = static_cast<std::size_t>(mem->Size() - pos);
    }
  } else {
    std::uint8_t buf[4096];
    for (std::int64_t got; (got = stream.Read(buf, sizeof buf)) > 0;) scratch.insert(scratch.end(), buf, buf + got);
    bytes = scratch.data();
    n = scratch.size();
  }
  out.assign(kHexPrefix);
  out.reserve(kHexPrefix.size() + 2 * n);
  for (std::size_t k = 0; k < n; ++k) {
    // The high nibble comes first, in upper-case digits: byte 0x3C gives "3C".
    out += kHexDigits[bytes[k] >> 4];
    out += kHexDigits[bytes[k] & 15];
  }
}

std::int32_t HexTextToStream(std::string_view text, TStream& stream) {
  // Blanks are trimmed only after the prefix. A text without the prefix is decoded as it stands.
  const std::string_view digits =
      text.starts_with(kHexPrefix) ? TrimBlanks(text.substr(kHexPrefix.size())) : text;
  const std::size_t n = digits.size() / 2;  // an odd last digit is ignored
  if (n == 0) return 0;
  std::vector<std::uint8_t> bytes(n);
  const std::size_t good = DecodeHex(digits, bytes.data(), n);
  // "0A0BZZ" decodes 2 of its 3 pairs and writes 2 bytes. "ZZ00" writes nothing and returns 0.
  if (good == 0) return 0;
  // Only the bytes decoded before a bad pair are written.
  const std::int64_t start = stream.Position();
  const std::int64_t written = stream.Write(bytes.data(), static_cast<std::int64_t>(good));
  // Rewinding a memory stream to where the bytes start lets the caller read them back at once.
  // Other streams stay after the written bytes.
  if (dynamic_cast<TMemoryStream*>(&stream) != nullptr) stream.SetPosition(start);
  return static_cast<std::int32_t>(written);
}

std::string ByteToHex(std::uint8_t b) { return {kHexDigits[b >> 4], kHexDigits[b & 15]}; }

std::string DwordToHex(std::uint32_t v) {
  std::string s(8, '0');
  // Fills from the last digit leftwards, 4 bits at a time, so 0x1F gives "0000001F".
  for (int k = 7; k >= 0; --k, v >>= 4) s[static_cast<std::size_t>(k)] = kHexDigits[v & 15];
  return s;
}

}  // namespace kv::simplestrfunc
