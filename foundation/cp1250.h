// Code page 1250: the one text encoding inside Kalvento.
//
// Every string the system keeps, compares, pads or stores is CP1250 bytes in a
// std::string; lengths, widths and record fields count bytes. Text changes
// encoding only at the edges (paths handed to the OS, Qt widgets, UTF-8 files),
// through the routines here.
//
// Invariants:
// - The byte <-> Unicode table is total: the five bytes CP1250 leaves undefined
//   (0x81, 0x83, 0x88, 0x90, 0x98) map to U+0081 etc., so decoding never fails
//   and CP1250 -> UTF-8 -> CP1250 gives back every byte string unchanged.
// - "text"_cp turns a UTF-8 source literal into CP1250 bytes at compile time; a
//   character CP1250 cannot hold is a compile error, never a silent '?'.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

// Unicode code point of each CP1250 byte.
inline constexpr std::array<char16_t, 256> kCp1250ToUnicode = [] {
  std::array<char16_t, 256> t{};
  constexpr char16_t high[128] = {
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021,
    0x0088, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9
  };
  for (int i = 0; i < 128; ++i) t[i] = static_cast<char16_t>(i);
  for (int i = 0; i < 128; ++i) t[128 + i] = high[i];
  return t;
}();

// CP1250 byte of a code point, or -1 when CP1250 has none.
constexpr int UnicodeToCp1250(char32_t cp) {
  if (cp < 0x80) return static_cast<int>(cp);
  for (int i = 128; i < 256; ++i)
    if (kCp1250ToUnicode[i] == cp) return i;
  return -1;
}

// Decodes one UTF-8 sequence at s[pos]; returns the code point and advances pos,
// or returns -1 (and advances one byte) for a malformed sequence.
constexpr long DecodeUtf8At(std::string_view s, std::size_t& pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) { ++pos; return b0; }
  const int extra = (b0 & 0xE0) == 0xC0 ? 1 : (b0 & 0xF0) == 0xE0 ? 2 : (b0 & 0xF8) == 0xF0 ? 3 : -1;
  if (extra < 0 || s.size() - pos <= static_cast<std::size_t>(extra)) { ++pos; return -1; }
  long cp = b0 & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    const auto b = static_cast<unsigned char>(s[pos + k]);
    if ((b & 0xC0) != 0x80) { ++pos; return -1; }
    cp = (cp << 6) | (b & 0x3F);
  }
  constexpr long kMin[4] = {0, 0x80, 0x800, 0x10000};
  if (cp < kMin[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) { ++pos; return -1; }
  pos += static_cast<std::size_t>(extra) + 1;
  return cp;
}

// CP1250 bytes -> UTF-8. Total.
std::string Cp1250ToUtf8(std::string_view cp1250);

// UTF-8 -> CP1250. Characters CP1250 lacks and malformed bytes become
// `replacement`; `lossless` (if given) tells whether none was needed.
std::string Utf8ToCp1250(std::string_view utf8, char replacement = '?', bool* lossless = nullptr);

// "U+03A9": how a message names a character that CP1250 cannot show.
std::string CodePointName(char32_t cp);

// Appends the UTF-8 form of one code point.
void AppendUtf8(std::string& out, char32_t cp);

// A compile-time CP1250 literal; converts to std::string_view and std::string.
template <std::size_t N>
struct CpText {
  char bytes[N + 1]{};
  constexpr std::string_view view() const { return {bytes, N}; }
  std::string str() const { return std::string(bytes, N); }
  constexpr operator std::string_view() const { return view(); }
  operator std::string() const { return str(); }
  constexpr const char* c_str() const { return bytes; }
  constexpr std::size_t size() const { return N; }
  friend std::string operator+(const CpText& a, std::string_view b) { return a.str().append(b); }
  friend std::string operator+(std::string_view a, const CpText& b) { return std::string(a).append(b.view()); }
  friend std::string operator+(const std::string& a, const CpText& b) { return std::string(a).append(b.view()); }
  friend std::string operator+(const CpText& a, const std::string& b) { return a.str().append(b); }
  friend std::string operator+(const CpText& a, const char* b) { return a.str().append(b); }
  friend std::string operator+(const char* a, const CpText& b) { return std::string(a).append(b.view()); }
  friend bool operator==(const CpText& a, std::string_view b) { return a.view() == b; }
};

namespace detail {
template <std::size_t N>
struct Utf8Literal {
  char data[N]{};
  consteval Utf8Literal(const char (&s)[N]) {
    for (std::size_t i = 0; i < N; ++i) data[i] = s[i];
  }
  consteval std::string_view view() const { return {data, N - 1}; }
};

consteval std::size_t CpLength(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < s.size(); ++n) {
    const long cp = DecodeUtf8At(s, pos);
    if (cp < 0 || UnicodeToCp1250(static_cast<char32_t>(cp)) < 0)
      throw "character not representable in CP1250";  // compile error in consteval
  }
  return n;
}

template <Utf8Literal S>
struct CpStorage {
  static constexpr CpText<CpLength(S.view())> value = [] {
    CpText<CpLength(S.view())> t{};
    std::size_t n = 0;
    const std::string_view s = S.view();
    for (std::size_t pos = 0; pos < s.size();)
      t.bytes[n++] = static_cast<char>(UnicodeToCp1250(static_cast<char32_t>(DecodeUtf8At(s, pos))));
    return t;
  }();
};
}  // namespace detail

inline namespace literals {
// "Chybné datum"_cp: the CP1250 bytes of a UTF-8 source literal.
template <detail::Utf8Literal S>
consteval const auto& operator""_cp() {
  return detail::CpStorage<S>::value;
}
}  // namespace literals

}  // namespace kv
