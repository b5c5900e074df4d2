// Key encodings. Every encoder's output compares with memcmp exactly as the
// values compare; the tests check that property on random pairs.
#include "dbengine/btkey.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>

#include "foundation/simplestrfunc.h"

namespace kv {
namespace {

namespace ssf = kv::simplestrfunc;

// Folding of CP1250 letters to plain upper case when no sequence is given.
constexpr std::array<std::uint8_t, 256> kFold = [] {
  std::array<std::uint8_t, 256> t{};
  for (int i = 0; i < 256; ++i) t[i] = static_cast<std::uint8_t>(i);
  for (int c = 'a'; c <= 'z'; ++c) t[c] = static_cast<std::uint8_t>(c - 'a' + 'A');
  struct Row {
    char to;
    std::array<std::uint8_t, 10> from;
    int n;
  };
  constexpr Row rows[] = {
      {'A', {0xA5, 0xB9, 0xC1, 0xC2, 0xC3, 0xC4, 0xE1, 0xE2, 0xE3, 0xE4}, 10},
      {'C', {0xC8, 0xE8}, 2},
      {'D', {0xCF, 0xD0, 0xEF, 0xF0}, 4},
      {'E', {0xC9, 0xCA, 0xCC, 0xE9, 0xEA, 0xEC}, 6},
      {'I', {0xCD, 0xED}, 2},
      {'L', {0xA3, 0xB3, 0xBC, 0xBE, 0xC5, 0xE5}, 6},
      {'N', {0xD1, 0xD2, 0xF1, 0xF2}, 4},
      {'O', {0xD3, 0xD4, 0xD6, 0xF3, 0xF4, 0xF6}, 6},
      {'R', {0xC0, 0xD8, 0xE0, 0xF8}, 4},
      {'S', {0x8A, 0x9A, 0xAA, 0xBA}, 4},
      {'T', {0x8D, 0x9D, 0xDE, 0xFE}, 4},
      {'U', {0xD9, 0xDA, 0xDB, 0xDC, 0xF9, 0xFA, 0xFB, 0xFC}, 8},
      {'Y', {0xDD, 0xFD}, 2},
      {'Z', {0x8E, 0x9E, 0xAF, 0xBF}, 4},
  };
  for (const Row& r : rows)
    for (int i = 0; i < r.n; ++i) t[r.from[static_cast<std::size_t>(i)]] = static_cast<std::uint8_t>(r.to);
  return t;
}();

TbtKey Cap(TbtKey k) {
  if (k.size() > kMaxKeyLength) k.resize(kMaxKeyLength);
  return k;
}

}  // namespace

// Returns nine zero bytes when the value has no calendar form; that is the DateTime segment width,
// and KeyToDateTime reads year 0 back as 0.0.
TbtKey DateTimeToKey(TbtDateTime dt) {
  std::int32_t day = 0, ms = 0, d = 0, m = 0, y = 0;
  if (!ssf::SplitDateTime(dt, day, ms)) return TbtKey(9, '\0');  // no calendar form
  ssf::DayNumberToDMY(day, d, m, y);
  // ms counts milliseconds within the day. For example, ms = 45,296,789 gives secs 45296, so the
  // key gets hour 12, minute 34, second 56 and a millisecond word of 789.
  const int secs = ms / 1000;
  // Fields go in from year down to millisecond, and each is big-endian. A byte compare therefore
  // reads as a chronological compare.
  TbtKey k = WordToKey(static_cast<std::uint16_t>(y));
  k += static_cast<char>(m);
  k += static_cast<char>(d);
  k += static_cast<char>(secs / 3600);
  k += static_cast<char>(secs / 60 % 60);
  k += static_cast<char>(secs % 60);
  k += WordToKey(static_cast<std::uint16_t>(ms % 1000));
  return k;
}

TbtDateTime KeyToDateTime(std::string_view k) {
  const std::int32_t y = KeyToWord(k);
  // Bytes past the end of a short key read as zero, as the header's decoder rule says.
  auto at = [&](std::size_t i) { return i < k.size() ? static_cast<std::uint8_t>(k[i]) : 0; };
  if (y < 1600) return 0.0;  // also keeps years 0..99 from the two-digit rule
  // The arguments are in day, month, year order, from bytes 3, 2 and the leading word. A negative
  // day number marks an impossible date.
  const std::int32_t day = ssf::DMYToDayNumber(at(3), at(2), y);
  if (day < 0) return 0.0;
  const std::int64_t ms = (at(4) * 3600 + at(5) * 60 + at(6)) * 1000LL + KeyToWord(k.size() > 7 ? k.substr(7) : std::string_view());
  // Damaged time bytes are clamped to the last millisecond of the day so they cannot spill into
  // the next day. For example, an hour byte of 25 gives 90,000,000 ms, which becomes 86,399,999.
  return ssf::ComposeDateTime(day, static_cast<std::int32_t>(std::min<std::int64_t>(ms, 86'399'999)));
}

TbtKey ExtendedToKey(Extended v) {
  if (v == 0) v = 0;  // folds -0.0 into 0.0
  std::uint8_t x[10];
  ExtendedToBytes(v, x);
  std::uint8_t k[10];
  for (int i = 0; i < 10; ++i) k[i] = x[9 - i];  // sign and exponent first
  // Flipping the sign bit puts positive values above negative ones. For example, 1.0 has exponent
  // 0x3FFF, so its first byte 0x3F becomes 0xBF.
  k[0] ^= 0x80;
  if ((k[0] & 0x80) == 0) {  // negative: larger magnitudes must sort lower
    // Inverting puts larger magnitudes lower, and the top bit is cleared again so every negative
    // stays below every positive. For -1.0, 0xBF becomes 0x3F, then 0xC0, then 0x40. For -2.0 it
    // becomes 0x3F, which sorts below -1.0.
    for (std::uint8_t& b : k) b = static_cast<std::uint8_t>(~b);
    k[0] &= 0x7F;
  }
  return TbtKey(reinterpret_cast<const char*>(k), 10);
}

Extended KeyToExtended(std::string_view key) {
  std::uint8_t k[10] = {};
  // A short key is completed with zeros by the zero-initialised buffer.
  std::memcpy(k, key.data(), std::min<std::size_t>(key.size(), 10));
  k[0] ^= 0x80;
  // A top bit set after the flip means a negative key. Inverting and then setting the bit again
  // undoes the encoder exactly: for -1.0, 0x40 becomes 0xC0, then 0x3F, then 0xBF.
  if (k[0] & 0x80) {
    for (std::uint8_t& b : k) b = static_cast<std::uint8_t>(~b);
    k[0] |= 0x80;
  }
  std::uint8_t x[10];
  for (int i = 0; i < 10; ++i) x[i] = k[9 - i];
  return BytesToExtended(x);
}

TbtKey StringKey(std::string_view text, int size, const TAcsBlock* acs) {
  if (size <= 0) return {};
  // Only n text bytes are copied; the rest of the size bytes stay zero padding.
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size));
  TbtKey k(static_cast<std::size_t>(size), '\0');
  std::memcpy(k.data(), text.data(), n);
  // Table weights start at index 9, so byte c takes weight acs[9 + c]. The loop covers the whole
  // key, so padding bytes take weight acs[9].
  if (acs && (*acs)[0] == kAcsMarker) {
    for (char& c : k) c = static_cast<char>((*acs)[9 + static_cast<std::uint8_t>(c)]);
  } else {
    // Only the copied characters are folded, so the padding stays zero.
    for (std::size_t i = 0; i < n; ++i) k[i] = static_cast<char>(kFold[static_cast<std::uint8_t>(k[i])]);
  }
  return k;
}

int EncodedSegmentLength(std::uint8_t type, int declared, int keySize) {
  switch (type & 0x7F) {
    // The declared LString size includes its length byte. For example, declared 21 with key size
    // 30 gives 20.
    case kFtLString: return std::max(0, std::min(declared - 1, keySize));
    // The length word is always kept in full. For example, declared 10 with key size 6 gives 2 +
    // min(8, 4) = 6.
    case kFtWString: return declared < 2 ? 0 : 2 + std::max(0, std::min(declared - 2, keySize - 2));
    case kFtByteArray: return std::max(0, std::min(declared, keySize));
    default: return std::max(0, KeySegmentSize(type, declared));
  }
}

TbtKey SegmentValueKey(const void* value, std::uint8_t type, int dataSize, int keySize, const TAcsBlock* acs) {
  const auto* b = static_cast<const std::uint8_t*>(value);
  switch (type & 0x7F) {
    case kFtShortInt: return ShortIntToKey(static_cast<std::int8_t>(b[0]));
    case kFtByte: return ByteToKey(b[0]);
    case kFtBoolean: return ByteToKey(b[0] != 0 ? 1 : 0);
    // Record fields are stored little-endian and re-encoded big-endian here.
    case kFtSmallInt: return SmallIntToKey(static_cast<std::int16_t>(LoadLittleEndian(b, 2)));
    case kFtWord: return WordToKey(static_cast<std::uint16_t>(LoadLittleEndian(b, 2)));
    case kFtLongint3: case kFtLongint: case kFtDate: case kFtTime:
      return LongintToKey(static_cast<std::int32_t>(LoadLittleEndian(b, 4)));
    case kFtLongWord: return LongWordToKey(static_cast<std::uint32_t>(LoadLittleEndian(b, 4)));
    case kFtInt64: return Int64ToKey(static_cast<std::int64_t>(LoadLittleEndian(b, 8)));
    case kFtDateTime: return DateTimeToKey(std::bit_cast<double>(LoadLittleEndian(b, 8)));
    case kFtSingle: case kFtSingle8: case kFtReal48: case kFtDouble: case kFtExtended:
      return ExtendedToKey(ReadFloatValue(type, b));
    case kFtLString: {
      if (dataSize < 1) return {};
      const int len = std::min<int>(b[0], dataSize - 1);  // a damaged length stays inside the field
      return Cap(StringKey(std::string_view(reinterpret_cast<const char*>(b + 1), static_cast<std::size_t>(len)),
                           std::min(dataSize - 1, keySize), acs));
    }
    case kFtWString: {
      if (dataSize < 2) return {};
      std::string chars = WStringToShortString(b, dataSize);
      // The stored length word is clamped to the field's character room and to kMaxWStringChars,
      // so a damaged word cannot claim more characters.
      const auto len = static_cast<std::uint16_t>(
          std::min<std::uint64_t>(LoadLittleEndian(b, 2), static_cast<std::uint64_t>(std::min(dataSize - 2, kMaxWStringChars))));
      // The length word comes first, so WString keys order by that word before their characters.
      return Cap(WordToKey(len) + StringKey(chars, std::min(dataSize - 2, keySize - 2), acs));
    }
    case kFtByteArray:
      return Cap(TbtKey(reinterpret_cast<const char*>(b), static_cast<std::size_t>(std::max(0, std::min(dataSize, keySize)))));
    default: return {};
  }
}

TbtKey BuildSegmentKey(const void* record, std::uint8_t type, int offset, int declared, int keySize,
                       const TAcsBlock* acs) {
  // DataSize turns the type and declared size into the stored byte count of the field at offset.
  return SegmentValueKey(static_cast<const std::uint8_t*>(record) + offset, type, DataSize(type, declared), keySize,
                         acs);
}

int KeyToValue(std::string_view seg, std::uint8_t type, void* value) {
  auto* out = static_cast<std::uint8_t*>(value);
  // The high bit of the type is ignored, as it is in the encoders.
  const std::uint8_t t = type & 0x7F;
  switch (t) {
    case kFtShortInt: out[0] = static_cast<std::uint8_t>(KeyToShortInt(seg)); return 1;
    case kFtByte: case kFtBoolean: out[0] = KeyToByte(seg); return 1;
    case kFtSmallInt: StoreLittleEndian(out, static_cast<std::uint16_t>(KeyToSmallInt(seg)), 2); return 2;
    case kFtWord: StoreLittleEndian(out, KeyToWord(seg), 2); return 2;
    case kFtLongint3:
      // Any segment length other than 4 decodes as a SmallInt key into two bytes.
      if (seg.size() != 4) {  // legacy short form of the old Longint code
        StoreLittleEndian(out, static_cast<std::uint16_t>(KeyToSmallInt(seg)), 2);
        return 2;
      }
      [[fallthrough]];
    case kFtLongint: case kFtDate: case kFtTime:
      StoreLittleEndian(out, static_cast<std::uint32_t>(KeyToLongint(seg)), 4);
      return 4;
    case kFtLongWord: StoreLittleEndian(out, KeyToLongWord(seg), 4); return 4;
    case kFtInt64: StoreLittleEndian(out, static_cast<std::uint64_t>(KeyToInt64(seg)), 8); return 8;
    case kFtDateTime: StoreLittleEndian(out, std::bit_cast<std::uint64_t>(KeyToDateTime(seg)), 8); return 8;
    case kFtSingle: case kFtSingle8: case kFtReal48: case kFtDouble: case kFtExtended:
      WriteFloatValue(t, KeyToExtended(seg), out);
      // The byte count is the stored width of the float type, not the 10-byte key width.
      return FieldTypeSize(t);
    case kFtLString: {
      // The whole segment, padding included, becomes the string body, and its length byte is the
      // segment size up to 255.
      const std::size_t n = std::min<std::size_t>(seg.size(), 255);
      out[0] = static_cast<std::uint8_t>(n);
      std::memcpy(out + 1, seg.data(), n);
      return static_cast<int>(n) + 1;
    }
    case kFtWString: {
      const std::size_t avail = seg.size() > 2 ? seg.size() - 2 : 0;
      // The character count comes from the key's length word, limited to the bytes actually
      // present after it.
      const std::size_t n = std::min<std::size_t>(KeyToWord(seg), avail);
      StoreLittleEndian(out, n, 2);
      std::memcpy(out + 2, seg.data() + 2, n);
      return static_cast<int>(n) + 2;
    }
    case kFtByteArray:
      // The whole segment is copied, so its length is the returned byte count.
      std::memcpy(out, seg.data(), seg.size());
      return static_cast<int>(seg.size());
    // Unknown types write nothing and report zero bytes.
    default: return 0;
  }
}

}  // namespace kv
