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

namespace {

// The per-position constants of one key: byte p (from 5 on) enciphers as
// rotr(x ^ a, r) ^ k and deciphers as rotl(x ^ k, r) ^ a. They depend only on
// the key and the position, so a table of them turns the inner loop into a
// few operations per byte; the last key's table is kept, since a table's
// records all use one key.
struct Schedule {
  std::string key;
  std::vector<std::uint8_t> a, r, k;  // index p - 5

  void Extend(std::size_t length) {
    const std::size_t n = key.size();
    auto K = [&](std::size_t idx) { return static_cast<std::uint8_t>(key[idx - 1]); };
    std::size_t i = a.size() % n + 1;
    for (std::size_t p = a.size() + 5; p <= length; ++p) {
      // Neighbours wrap around the key; a one-byte key is its own neighbour.
      const std::size_t an = i == n ? 1 : i + 1;
      const std::size_t bn = i == 1 ? n : i - 1;
      const std::uint8_t ki = K(i);
      std::uint8_t m;
      unsigned rot;
      if (p % 2 == 1) {
        m = static_cast<std::uint8_t>((K(bn) & 0xF0) | (K(an) >> 4));
        rot = ki & 0x0F;
        if (rot == 0) rot = ki >> 4;
      } else {
        m = static_cast<std::uint8_t>(((K(an) << 4) & 0xFF) | K(bn));
        rot = ki >> 4;
        if (rot == 0) rot = ki & 0x0F;
      }
      a.push_back(static_cast<std::uint8_t>(RotateRight(ki, static_cast<unsigned>(p % 7) + 1) ^ m));
      r.push_back(static_cast<std::uint8_t>(rot % 7 + 1));
      k.push_back(ki);
      if (++i > n) i = 1;
    }
  }
};

const Schedule& ScheduleFor(std::string_view key, std::size_t length) {
  static thread_local Schedule s;
  if (s.key != key) {
    s.key.assign(key);
    s.a.clear();
    s.r.clear();
    s.k.clear();
  }
  if (s.a.size() + 4 < length) s.Extend(length);
  return s;
}

}  // namespace

void ScrambleRecord(const void* source, void* destination, std::size_t length, bool encipher,
                    std::string_view key) {
  if (key.empty()) throw std::invalid_argument("ScrambleRecord: empty key");
  const auto* src = static_cast<const std::uint8_t*>(source);
  auto* dst = static_cast<std::uint8_t*>(destination);
  if (length == 0) return;
  if (src != dst) std::memmove(dst, src, length < 4 ? length : 4);
  if (length < 5) return;

  const Schedule& s = ScheduleFor(key, length);
  const std::uint8_t* a = s.a.data();
  const std::uint8_t* r = s.r.data();
  const std::uint8_t* k = s.k.data();
  const std::size_t n = length - 4;
  if (encipher) {
    for (std::size_t j = 0; j < n; ++j)
      dst[j + 4] = static_cast<std::uint8_t>(RotateRight(static_cast<std::uint8_t>(src[j + 4] ^ a[j]), r[j]) ^ k[j]);
  } else {
    for (std::size_t j = 0; j < n; ++j)
      dst[j + 4] = static_cast<std::uint8_t>(RotateLeft(static_cast<std::uint8_t>(src[j + 4] ^ k[j]), r[j]) ^ a[j]);
  }
}

void ScrambleRecordInPlace(void* record, std::size_t length, std::string_view key, bool encipher) {
  std::vector<std::uint8_t> copy(static_cast<const std::uint8_t*>(record),
                                 static_cast<const std::uint8_t*>(record) + length);
  ScrambleRecord(copy.data(), record, length, encipher, key);
}

}  // namespace kv
