#include "dbengine/reccipher.h"

#include <cstring>
#include <stdexcept>
#include <vector>

namespace kv {

namespace {
constexpr char kBaseKey[] = "Tq8/&%mwRzPy^d)sgLn\r\n\tvBf=\x12#!kWpz";
static_assert(sizeof(kBaseKey) - 1 == RecordKeyLength);
}  // namespace

std::string_view RecordBaseKey() { return {kBaseKey, RecordKeyLength}; }

std::uint8_t RotateLeft(std::uint8_t b, unsigned count) {
  count &= 7;
  if (count == 0) return b;
  return static_cast<std::uint8_t>((b << count) | (b >> (8 - count)));
}

std::uint8_t RotateRight(std::uint8_t b, unsigned count) {
  count &= 7;
  if (count == 0) return b;
  return static_cast<std::uint8_t>((b >> count) | (b << (8 - count)));
}

void DeriveRecordKey(std::string_view password, std::string& key) {
  key.assign(RecordBaseKey());
  if (password.empty()) return;
  std::size_t q = 0;
  for (std::size_t j = 0; j < RecordKeyLength; ++j) {
    key[j] = static_cast<char>(key[j] ^ password[q]);
    if (++q == password.size()) q = 0;
  }
}

std::string DeriveRecordKey(std::string_view password) {
  std::string key;
  DeriveRecordKey(password, key);
  return key;
}

void ScrambleRecord(const void* source, void* destination, std::size_t length, bool encipher,
                    std::string_view key) {
  if (key.empty()) throw std::invalid_argument("ScrambleRecord: empty key");
  const auto* src = static_cast<const std::uint8_t*>(source);
  auto* dst = static_cast<std::uint8_t*>(destination);
  if (length == 0) return;
  if (src != dst) std::memmove(dst, src, length < 4 ? length : 4);
  if (length < 5) return;

  const std::size_t n = key.size();
  auto K = [&](std::size_t idx) { return static_cast<std::uint8_t>(key[idx - 1]); };
  std::size_t i = 1;
  for (std::size_t p = 5; p <= length; ++p) {
    // Neighbours wrap around the key; a one-byte key is its own neighbour.
    const std::size_t a = i == n ? 1 : i + 1;
    const std::size_t b = i == 1 ? n : i - 1;
    const std::uint8_t ki = K(i);
    std::uint8_t m;
    unsigned r;
    if (p % 2 == 1) {
      m = static_cast<std::uint8_t>((K(b) & 0xF0) | (K(a) >> 4));
      r = ki & 0x0F;
      if (r == 0) r = ki >> 4;
    } else {
      m = static_cast<std::uint8_t>(((K(a) << 4) & 0xFF) | K(b));
      r = ki >> 4;
      if (r == 0) r = ki & 0x0F;
    }
    const unsigned r1 = static_cast<unsigned>(p % 7) + 1;
    const unsigned r2 = r % 7 + 1;
    std::uint8_t c;
    if (encipher) {
      c = static_cast<std::uint8_t>(src[p - 1] ^ RotateRight(ki, r1));
      c ^= m;
      c = RotateRight(c, r2);
      dst[p - 1] = static_cast<std::uint8_t>(c ^ ki);
    } else {
      c = static_cast<std::uint8_t>(src[p - 1] ^ ki);
      c = RotateLeft(c, r2);
      c ^= m;
      dst[p - 1] = static_cast<std::uint8_t>(c ^ RotateRight(ki, r1));
    }
    if (++i > n) i = 1;
  }
}

void ScrambleRecordInPlace(void* record, std::size_t length, std::string_view key, bool encipher) {
  std::vector<std::uint8_t> copy(static_cast<const std::uint8_t*>(record),
                                 static_cast<const std::uint8_t*>(record) + length);
  ScrambleRecord(copy.data(), record, length, encipher, key);
}

}  // namespace kv
