// btkey: order-preserving key encodings of field values.
//
// The B-tree compares keys as plain byte strings of at most 255 bytes
// (shorter sorts first when one is a prefix of the other). Every encoder here
// turns a typed value into bytes whose memcmp order is the value's order;
// the decoders turn them back.
//
// Segment forms (multi-byte values most significant byte first):
//   ShortInt      1 byte   value ^ 0x80
//   Byte, Boolean 1 byte   value (Boolean as 0/1)
//   SmallInt      2 bytes  value ^ 0x8000
//   Word          2 bytes  value
//   Longint, Date, Time 4 bytes value ^ 0x80000000
//   LongWord      4 bytes  value
//   Int64         8 bytes  value ^ 0x8000000000000000
//   DateTime      9 bytes  year(2) month day hour minute second millisecond(2)
//   every float   10 bytes the 80-bit extended form, reversed, sign-folded
//   LString       min(declared - 1, key size) characters, zero-padded, folded
//                 to upper case or weighted by a collating sequence
//   WString       length word (2 bytes) + LString-style characters
//                 (min(declared - 2, key size - 2) of them)
//   ByteArray     the first declared-size bytes
// A shorter segment given to a decoder is completed with zero bytes.
#pragma once

#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "dbengine/btbase.h"

namespace kv {

// An encoded key or key segment: raw bytes, at most 255 of them.
using TbtKey = std::string;
inline constexpr std::size_t kMaxKeyLength = 255;

// Integers of every width: big-endian, with the sign bit of a signed type
// flipped so that negative values sort first.
template <std::integral T>
TbtKey IntegerToKey(T v) {
  using U = std::make_unsigned_t<T>;
  auto u = static_cast<std::uint64_t>(static_cast<U>(v));
  if constexpr (std::is_signed_v<T>) u ^= std::uint64_t{1} << (8 * sizeof(T) - 1);
  TbtKey k(sizeof(T), '\0');
  for (std::size_t i = sizeof(T); i-- > 0; u >>= 8) k[i] = static_cast<char>(u & 0xFF);
  return k;
}
// Missing trailing bytes of a short key count as zero.
template <std::integral T>
T KeyToInteger(std::string_view key) {
  using U = std::make_unsigned_t<T>;
  std::uint64_t u = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) u = (u << 8) | (i < key.size() ? static_cast<std::uint8_t>(key[i]) : 0u);
  if constexpr (std::is_signed_v<T>) u ^= std::uint64_t{1} << (8 * sizeof(T) - 1);
  return static_cast<T>(static_cast<U>(u));
}

// The integer field types by name.
inline TbtKey ShortIntToKey(std::int8_t v) { return IntegerToKey(v); }
inline std::int8_t KeyToShortInt(std::string_view key) { return KeyToInteger<std::int8_t>(key); }
inline TbtKey ByteToKey(std::uint8_t v) { return IntegerToKey(v); }
inline std::uint8_t KeyToByte(std::string_view key) { return KeyToInteger<std::uint8_t>(key); }
inline TbtKey SmallIntToKey(std::int16_t v) { return IntegerToKey(v); }
inline std::int16_t KeyToSmallInt(std::string_view key) { return KeyToInteger<std::int16_t>(key); }
inline TbtKey WordToKey(std::uint16_t v) { return IntegerToKey(v); }
inline std::uint16_t KeyToWord(std::string_view key) { return KeyToInteger<std::uint16_t>(key); }
inline TbtKey LongintToKey(std::int32_t v) { return IntegerToKey(v); }
inline std::int32_t KeyToLongint(std::string_view key) { return KeyToInteger<std::int32_t>(key); }
inline TbtKey LongWordToKey(std::uint32_t v) { return IntegerToKey(v); }
inline std::uint32_t KeyToLongWord(std::string_view key) { return KeyToInteger<std::uint32_t>(key); }
inline TbtKey Int64ToKey(std::int64_t v) { return IntegerToKey(v); }
inline std::int64_t KeyToInt64(std::string_view key) { return KeyToInteger<std::int64_t>(key); }
TbtKey DateTimeToKey(TbtDateTime dt);
TbtDateTime KeyToDateTime(std::string_view key);
// -0.0 encodes as 0.0: equal values get equal keys.
TbtKey ExtendedToKey(Extended v);
Extended KeyToExtended(std::string_view key);

// Exactly `size` bytes: the text cut or zero-padded, then either weighted by
// `acs` (when given and marked 0xAC, padding included) or folded to plain
// upper case (characters only).
TbtKey StringKey(std::string_view text, int size, const TAcsBlock* acs);

// Length of the segment the encoders produce for a field. It equals
// KeySegmentSize except for strings, whose segment is one (LString) or, when
// the key size is the binding limit, zero bytes shorter than it.
int EncodedSegmentLength(std::uint8_t type, int declared, int keySize);

// The field at `offset` in a record buffer, encoded.
TbtKey BuildSegmentKey(const void* record, std::uint8_t type, int offset, int declared, int keySize,
                       const TAcsBlock* acs);
// A value already apart from its record, encoded.
TbtKey SegmentValueKey(const void* value, std::uint8_t type, int dataSize, int keySize, const TAcsBlock* acs);
// Inverse: writes the field's raw bytes to `value` and returns their count.
// Numbers give their stored width (FieldTypeSize); LString gives a length
// byte + the segment; WString a length word + its characters; ByteArray the
// segment. `value` needs room for 256 bytes (or the segment + 2).
int KeyToValue(std::string_view segment, std::uint8_t type, void* value);

}  // namespace kv
