// The string cipher; the stored forms are described in Crypt.h.
#include "settings/Crypt.h"

#include <algorithm>

#include "foundation/bin2txt.h"
#include "foundation/simplestrfunc.h"

namespace kv {
namespace {

// Its bytes enter every text made with an empty or short key, and the static_assert pins its
// length at 38.
constexpr char kDefaultKey[] = "Pw3&hK8!zQ5m#Rt2+Lv7*Yc4^Nb9/\xE4\xB6\x9A%6]x1?";
static_assert(sizeof(kDefaultKey) - 1 == 38);

constexpr std::size_t kMinKeyLength = 16;

}  // namespace

std::string_view CryptDefaultKey() { return {kDefaultKey, sizeof(kDefaultKey) - 1}; }

// n is taken mod 8, so a rotation by 9 equals a rotation by 1.
std::uint8_t RotateLeft8(std::uint8_t x, int n) {
  n &= 7;
  return static_cast<std::uint8_t>((x << n) | (x >> ((8 - n) & 7)));
}

std::uint8_t RotateRight8(std::uint8_t x, int n) {
  n &= 7;
  return static_cast<std::uint8_t>((x >> n) | (x << ((8 - n) & 7)));
}

std::string CryptPrepareKey(std::string_view key) {
  // The key is cut to 255 bytes before trimming, so blanks past byte 255 never count.
  key = key.substr(0, 255);  // a key is a short string
  key = simplestrfunc::datepicture::TrimBlanks(key);
  std::string k(key.empty() ? CryptDefaultKey() : key);
  const std::string_view def = CryptDefaultKey();
  // A 3-byte key gets 13 bytes appended, the default key's bytes 37 down to 25, which brings it to
  // the 16-byte minimum.
  for (std::size_t from = 37; k.size() < kMinKeyLength; --from) k.push_back(def[from - 1]);
  return k;
}

int CryptKeyNumber(std::string_view preparedKey) {
  const std::size_t len = std::min<std::size_t>(preparedKey.size(), 255);
  std::uint32_t s = static_cast<std::uint32_t>(len);
  for (std::size_t i = 0; i < len; ++i) s += static_cast<unsigned char>(preparedKey[i]);
  // Sums the four bytes of s and maps the total into 1..250. For example, sixteen bytes of 0x41
  // give s = 16 + 1040 = 1056 = 0x420, then t = 0x20 + 0x04 = 36, and the result is 37.
  const std::uint32_t t = (s & 0xFF) + ((s >> 8) & 0xFF) + ((s >> 16) & 0xFF) + (s >> 24);
  return static_cast<int>(t % 250) + 1;
}

void CryptBuffer(void* buffer, std::size_t length, std::string_view key, int direction) {
  const std::size_t n = std::min(length, kCryptMaxChunk);
  if (n == 0) return;
  auto* x = static_cast<std::uint8_t*>(buffer);
  const std::string prepared = CryptPrepareKey(key);
  const std::size_t L = prepared.size();
  auto K = [&](std::size_t j) { return static_cast<std::uint8_t>(prepared[j - 1]); };  // 1-based
  const int k = CryptKeyNumber(prepared);
  // t lies in 1..7; for k = 37 it is 3.
  const int t = k % 7 + 1;

  // Chaining works on positions 2..n with the byte before still enciphered.
  auto chainKey = [](std::size_t i, std::uint8_t q) {
    return static_cast<std::uint8_t>(((i % 250) + 1) ^ q);
  };
  // Deciphering undoes the chaining pass first and the mix second, the reverse of the enciphering
  // order.
  if (direction == 0 && n >= 2) {
    for (std::size_t i = n; i >= 2; --i) {
      const int r = static_cast<int>(i % 7) + 1;
      std::uint8_t v = x[i - 1];
      v = RotateLeft8(v, t);
      v = RotateRight8(static_cast<std::uint8_t>(v ^ k), r);
      v ^= RotateLeft8(chainKey(i, x[i - 2]), r);
      x[i - 1] = v;
    }
  }

  // j walks the prepared key cyclically, and a and b are its neighbours, wrapping at both ends.
  // The wrap needs L >= 2, which the 16-byte minimum provides.
  std::size_t j = 1;
  for (std::size_t p = 1; p <= n; ++p) {
    std::size_t a = j + 1, b = j - 1;
    if (j == 1) { a = 2; b = L; }
    if (j == L) { a = 1; b = L - 1; }
    std::uint8_t m, s;
    if (p % 2 == 1) {
      m = static_cast<std::uint8_t>((K(a) >> 4) | (K(b) & 0xF0));
      s = K(j) & 0x0F;
      // r comes from one nibble of K(j), or from the other when that one is zero. For K(j) = 0x4A,
      // an odd position gets s = 10 and r = 4, and an even one gets s = 4 and r = 5.
      if (s == 0) s = K(j) >> 4;
    } else {
      m = static_cast<std::uint8_t>(((K(a) << 4) & 0xFF) | K(b));
      s = K(j) >> 4;
      if (s == 0) s = K(j) & 0x0F;
    }
    const int r = s % 7 + 1;
    std::uint8_t v = x[p - 1];
    // The deciphering branch applies the same three steps, inverted and in reverse order.
    if (direction != 0) {
      v ^= m;
      v = RotateRight8(v, r);
      v ^= K(j);
    } else {
      v ^= K(j);
      v = RotateLeft8(v, r);
      v ^= m;
    }
    x[p - 1] = v;
    j = j == L ? 1 : j + 1;
  }

  if (direction != 0 && n >= 2) {
    for (std::size_t i = 2; i <= n; ++i) {
      const int r = static_cast<int>(i % 7) + 1;
      std::uint8_t v = x[i - 1];
      v ^= RotateLeft8(chainKey(i, x[i - 2]), r);
      v = static_cast<std::uint8_t>(RotateLeft8(v, r) ^ k);
      v = RotateRight8(v, t);
      x[i - 1] = v;
    }
  }
}

void CryptBufferChunked(void* buffer, std::size_t length, std::string_view key, int direction) {
  // Pieces no larger than one core call, so that no byte is left in clear.
  auto* p = static_cast<std::uint8_t*>(buffer);
  // For example, 70000 bytes are handled as pieces of 65520 and 4480 bytes. Each piece is keyed
  // and chained on its own, so chaining never crosses a piece boundary.
  for (std::size_t done = 0; done < length; done += kCryptMaxChunk)
    CryptBuffer(p + done, std::min(kCryptMaxChunk, length - done), key, direction);
}

void EncryptBuffer(void* buffer, std::size_t length, std::string_view key) {
  CryptBufferChunked(buffer, length, key, 1);
}

void DecryptBuffer(void* buffer, std::size_t length, std::string_view key) {
  CryptBufferChunked(buffer, length, key, 0);
}

std::string EncryptBufferToText(void* buffer, std::size_t length, std::string_view key) {
  // The check runs before the buffer is enciphered, so a refused call leaves the buffer unchanged.
  if (length > kCryptMaxChunk)
    throw ECryptError("EncryptBufferToText: data too long (" + std::to_string(length) +
                      " bytes, max " + std::to_string(kCryptMaxChunk) + ")");
  CryptBuffer(buffer, length, key, 1);
  std::string text;
  Bin2TxtEncode(buffer, length, text);
  return text;
}

std::int32_t CryptTextLength(std::string_view text, std::string_view /*key*/) {
  return Bin2TxtDecodedLength(text);
}

std::int32_t DecryptTextToBuffer(std::string_view text, std::string_view key, void* buffer) {
  // The text of no bytes is the bare header, which the codec's decoder refuses.
  static const std::string kEmptyText = Bin2TxtEncode("");
  if (text.empty() || text == kEmptyText) return 0;
  const std::int32_t n = Bin2TxtDecodedLength(text);
  if (n <= 0) return -1;
  // The length is checked before decoding, so at most kCryptMaxChunk bytes are ever written to
  // buffer.
  if (static_cast<std::size_t>(n) > kCryptMaxChunk) return -1;
  if (!Bin2TxtDecode(text, buffer)) return -1;
  CryptBuffer(buffer, static_cast<std::size_t>(n), key, 0);
  return n;
}

std::string EncryptString(std::string_view text, std::string_view key) {
  std::string bytes(text);
  return EncryptBufferToText(bytes.data(), bytes.size(), key);
}

bool TryDecryptString(std::string_view text, std::string_view key, std::string& out) {
  out.clear();
  // Sized from the same decoded length that DecryptTextToBuffer checks, clamped at 0 for an
  // invalid text.
  std::string bytes(static_cast<std::size_t>(std::max(CryptTextLength(text, key), 0)), '\0');
  const std::int32_t n = DecryptTextToBuffer(text, key, bytes.data());
  if (n < 0) return false;
  bytes.resize(static_cast<std::size_t>(n));
  out = std::move(bytes);
  return true;
}

std::string DecryptString(std::string_view text, std::string_view key) {
  std::string out;
  TryDecryptString(text, key, out);
  return out;
}

std::string EncryptLongString(std::string_view text, std::string_view key) {
  std::string out;
  // Pieces of 65000 bytes stay under kCryptMaxChunk, so EncryptString never throws here. An empty
  // text gives an empty result.
  for (std::size_t pos = 0; pos < text.size(); pos += kCryptLongPiece) {
    if (pos > 0) out.push_back('^');
    out += EncryptString(text.substr(pos, kCryptLongPiece), key);
  }
  return out;
}

bool TryDecryptLongString(std::string_view text, std::string_view key, std::string& out) {
  out.clear();
  if (text.empty()) return true;
  std::string result, piece;
  std::size_t start = 0;
  while (true) {
    const std::size_t caret = text.find('^', start);
    const std::string_view part =
        text.substr(start, caret == std::string_view::npos ? std::string_view::npos : caret - start);
    // An empty part, as after a trailing caret, deciphers to nothing and is accepted.
    if (!TryDecryptString(part, key, piece)) return false;
    result += piece;
    if (caret == std::string_view::npos) break;
    start = caret + 1;
  }
  // out is set only after every piece has deciphered, so it stays empty on failure.
  out = std::move(result);
  return true;
}

std::string DecryptLongString(std::string_view text, std::string_view key) {
  std::string out;
  TryDecryptLongString(text, key, out);
  return out;
}

}  // namespace kv
