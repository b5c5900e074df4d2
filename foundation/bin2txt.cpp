// CRC-32 and the binary-to-text codec; the format is described in bin2txt.h.
#include "foundation/bin2txt.h"

#include <array>
#include <cstring>
#include <utility>

namespace kv {
namespace {

// Reflected CRC-32 lookup table built at compile time: entry i is i put through eight
// shift-and-xor steps with the polynomial 0xEDB88320.
constexpr std::array<std::uint32_t, 256> kCrcTable = [] {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[i] = c;
  }
  return t;
}();

// Exactly 64 characters pass: '-', ten digits, 26 capitals, '_' and 26 small letters. The other 64
// codes below 128 are unsafe.
constexpr bool IsSafe(unsigned c) {
  return c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || c == '_' ||
         (c >= 'a' && c <= 'z');
}

struct Tables {
  std::array<std::uint8_t, 128> substitute{};  // 7-bit code -> written character
  std::array<std::int16_t, 256> unsafeOf{};    // safe character -> unsafe code, -1 otherwise
};

// Pairs the k-th unsafe code with the k-th safe character, both taken in ascending order, so
// substitute and unsafeOf undo each other. Safe codes map to themselves in substitute, and
// unsafeOf stays -1 for every character that is not safe.
constexpr Tables kTables = [] {
  Tables t{};
  std::uint8_t safe[64]{};
  std::uint8_t unsafe[64]{};
  int ns = 0, nu = 0;
  for (unsigned c = 0; c < 128; ++c) {
    if (IsSafe(c)) safe[ns++] = static_cast<std::uint8_t>(c);
    else unsafe[nu++] = static_cast<std::uint8_t>(c);
  }
  for (unsigned c = 0; c < 128; ++c) t.substitute[c] = static_cast<std::uint8_t>(c);
  for (auto& v : t.unsafeOf) v = -1;
  for (int k = 0; k < 64; ++k) {
    t.substitute[unsafe[k]] = safe[k];
    t.unsafeOf[safe[k]] = unsafe[k];
  }
  return t;
}();
static_assert(kTables.substitute[0] == '-' && kTables.substitute[1] == '0' &&
              kTables.substitute[10] == '9' && kTables.substitute[11] == 'A' &&
              kTables.substitute[' '] == 'V' && kTables.substitute['$'] == 'Z' &&
              kTables.substitute['%'] == '_' && kTables.substitute['&'] == 'a' &&
              kTables.substitute[127] == 'z');

// Encodes one byte; its two flag bits go into `flags` at `shift` (0..3).
char EncodeByte(std::uint8_t b, std::uint8_t& flags, int shift) {
  // Each byte gets two flag bits: 0x80 means 128 was taken off, 0x40 means the 7-bit value was
  // substituted. Shifting right by 2*shift puts byte 0 in bits 7-6 of flags and byte 3 in bits
  // 1-0. Example: 0xA0 becomes 32, which is unsafe and is written as 'V' with bits 0xC0; at shift
  // 1 that adds 0x30 to flags.
  std::uint8_t bits = 0;
  if (b > 127) {
    b = static_cast<std::uint8_t>(b - 128);
    bits |= 0x80;
  }
  if (!IsSafe(b)) {
    b = kTables.substitute[b];
    bits |= 0x40;
  }
  flags = static_cast<std::uint8_t>(flags | (bits >> (2 * shift)));
  return static_cast<char>(b);
}

// Inverse of EncodeByte; false for a character the encoder never writes.
bool DecodeByte(char c, std::uint8_t flags, int shift, std::uint8_t& out) {
  const auto uc = static_cast<std::uint8_t>(c);
  // Any character from 128 up also fails IsSafe, so only the 64 characters the encoder writes can
  // decode.
  if (!IsSafe(uc)) return false;
  // Moves this byte's two flag bits back up to bits 7-6. Substitution is undone before 128 is
  // added back, the reverse of the encoder's order.
  const auto bits = static_cast<std::uint8_t>((flags << (2 * shift)) & 0xC0);
  std::uint8_t b = uc;
  if (bits & 0x40) b = static_cast<std::uint8_t>(kTables.unsafeOf[uc]);
  if (bits & 0x80) b = static_cast<std::uint8_t>(b + 128);
  out = b;
  return true;
}

// Eight bytes become eleven characters. Position 0 holds the flags of the flag bytes, positions 1
// and 2 hold the flag bytes f1 and f2 (themselves encoded like data), and positions 3-6 and 7-10
// hold the eight data bytes.
void EncodeGroup(const std::uint8_t* in, char* out) {
  std::uint8_t f1 = 0, f2 = 0, f3 = 0;
  for (int i = 0; i < 4; ++i) out[3 + i] = EncodeByte(in[i], f1, i);
  for (int i = 0; i < 4; ++i) out[7 + i] = EncodeByte(in[4 + i], f2, i);
  out[1] = EncodeByte(f1, f3, 0);
  out[2] = EncodeByte(f2, f3, 1);
  // f3 only ever receives bits 7-4 (shifts 0 and 1), so f3 >> 4 is 0..15 and the letter is
  // 'A'..'P'.
  out[0] = static_cast<char>('A' + (f3 >> 4));
}

bool DecodeGroup(const char* in, std::uint8_t* out) {
  if (in[0] < 'A' || in[0] > 'P') return false;
  // The first letter has no flag bits of its own: it is the plain value 0..15, put back into bits
  // 7-4.
  const auto f3 = static_cast<std::uint8_t>((in[0] - 'A') * 16);
  std::uint8_t f1 = 0, f2 = 0;
  if (!DecodeByte(in[1], f3, 0, f1) || !DecodeByte(in[2], f3, 1, f2)) return false;
  for (int i = 0; i < 4; ++i)
    if (!DecodeByte(in[3 + i], f1, i, out[i])) return false;
  for (int i = 0; i < 4; ++i)
    if (!DecodeByte(in[7 + i], f2, i, out[4 + i])) return false;
  return true;
}

void PutLe32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t GetLe32(const std::uint8_t* p) {
  // p[3] is widened first so that shifting a byte of 128 or more by 24 stays in unsigned range.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Header fields of a text whose length agrees with its header; false otherwise.
bool ReadHeader(std::string_view text, std::int32_t& length, std::uint32_t& crc) {
  if (text.size() < 12) return false;
  std::uint8_t head[8];
  if (!DecodeGroup(text.data(), head)) return false;
  // A count with the top bit set turns negative here and fails the range check below.
  length = static_cast<std::int32_t>(GetLe32(head));
  crc = GetLe32(head + 4);
  if (length < 0 || length > kBin2TxtMaxLength) return false;
  // The text size must match the count exactly; a 9-byte payload, for example, needs 33
  // characters.
  return text.size() == static_cast<std::size_t>(Bin2TxtEncodedLength(length));
}

}  // namespace

void Crc32Update(std::uint32_t& crc, const void* buffer, std::size_t length) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  std::uint32_t c = crc;
  for (std::size_t i = 0; i < length; ++i) c = kCrcTable[(c ^ p[i]) & 255] ^ (c >> 8);
  crc = c;
}

std::uint32_t Crc32(const void* buffer, std::size_t length) {
  std::uint32_t crc = 0xFFFFFFFFu;
  Crc32Update(crc, buffer, length);
  return crc;
}

std::uint32_t Crc32(std::string_view bytes) { return Crc32(bytes.data(), bytes.size()); }

std::int32_t Bin2TxtEncodedLength(std::int32_t length) {
  // One group for each started 8 bytes, plus the header group. For 9 bytes that is (1 + 1 + 1) *
  // 11 = 33; for 0 bytes it is only the 11-character header.
  if (length < 0) length = 0;
  return (length / 8 + (length % 8 > 0 ? 1 : 0) + 1) * 11;
}

void Bin2TxtEncode(const void* buffer, std::size_t length, std::string& text) {
  if (length > static_cast<std::size_t>(kBin2TxtMaxLength))
    throw EBin2TxtError("Bin2Txt Exception; Unprintable data too large, max=" +
                        std::to_string(kBin2TxtMaxLength) + " bytes");
  const auto n = static_cast<std::int32_t>(length);
  text.assign(static_cast<std::size_t>(Bin2TxtEncodedLength(n)), '\0');
  const auto* in = static_cast<const std::uint8_t*>(buffer);
  std::size_t pos = 11;
  std::size_t done = 0;
  for (; done + 8 <= length; done += 8, pos += 11) EncodeGroup(in + done, &text[pos]);
  if (done < length) {
    // A partial last group is padded with zero bytes; the decoder drops them using the count in
    // the header.
    std::uint8_t last[8]{};
    std::memcpy(last, in + done, length - done);
    EncodeGroup(last, &text[pos]);
  }
  // The CRC covers only the encoded body, so the header group is encoded last, at position 0, once
  // the body is in place.
  const std::uint32_t crc = Crc32(text.data() + 11, text.size() - 11);
  std::uint8_t head[8];
  PutLe32(head, static_cast<std::uint32_t>(n));
  PutLe32(head + 4, crc);
  EncodeGroup(head, &text[0]);
}

std::string Bin2TxtEncode(std::string_view bytes) {
  std::string text;
  Bin2TxtEncode(bytes.data(), bytes.size(), text);
  return text;
}

std::int32_t Bin2TxtDecodedLength(std::string_view text) {
  std::int32_t length = 0;
  std::uint32_t crc = 0;
  return ReadHeader(text, length, crc) ? length : 0;
}

bool Bin2TxtDecode(std::string_view text, void* buffer) {
  std::int32_t length = 0;
  std::uint32_t crc = 0;
  if (!ReadHeader(text, length, crc)) return false;
  // The CRC is checked before any group is decoded, so a damaged body is turned away before
  // scratch is even made.
  if (Crc32(text.data() + 11, text.size() - 11) != crc) return false;
  // Decode fully into scratch first so that a bad character writes nothing.
  std::string scratch(static_cast<std::size_t>(length), '\0');
  auto* out = reinterpret_cast<std::uint8_t*>(scratch.data());
  std::size_t pos = 11;
  std::size_t done = 0;
  const auto n = static_cast<std::size_t>(length);
  for (; done + 8 <= n; done += 8, pos += 11)
    if (!DecodeGroup(text.data() + pos, out + done)) return false;
  if (done < n) {
    std::uint8_t last[8];
    if (!DecodeGroup(text.data() + pos, last)) return false;
    std::memcpy(out + done, last, n - done);
  }
  // An empty payload never touches buffer.
  if (n > 0) std::memcpy(buffer, scratch.data(), n);
  return true;
}

bool Bin2TxtDecode(std::string_view text, std::string& bytes) {
  bytes.clear();
  const std::int32_t n = Bin2TxtDecodedLength(text);
  // When the header is bad, n is 0, the decode below fails and bytes stays empty.
  std::string out(static_cast<std::size_t>(n), '\0');
  if (!Bin2TxtDecode(text, out.data())) return false;
  bytes = std::move(out);
  return true;
}

}  // namespace kv
