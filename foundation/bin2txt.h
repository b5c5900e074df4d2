// bin2txt: CRC-32 and the binary-to-text codec.
//
// CRC-32 here is the reflected polynomial 0xEDB88320 started at 0xFFFFFFFF
// with NO final inversion, so Crc32("123456789") == 0x340BC6D9 (the
// complement of the usual check value). Stored check values depend on that.
//
// Text form (stored in settings files and registry strings, so it must never
// change):
//   - alphabet: only the 64 "safe" characters "-", "0".."9", "A".."Z", "_",
//     "a".."z";
//   - groups of 11 characters encode 8 bytes: character 1 is "A".."P" (high
//     nibble of the flag byte F3), characters 2 and 3 are the flag bytes F1 and
//     F2, characters 4..11 the data bytes. Each byte carries two flag bits:
//     0x80 = "add 128", 0x40 = "this is the substitute of an unsafe 7-bit
//     character" (the k-th unsafe code is written as the k-th safe one);
//   - the first group is a header: data length (int32 LE) and the CRC-32 of
//     all characters after the header; then one group per 8 data bytes, the
//     last one zero-filled.
// Invariants: an encoded text is always (len/8 + (len%8 != 0) + 1) * 11
// characters; the decoder accepts a text only when its length agrees with the
// header's length and its CRC matches, so it never reads or writes past
// either buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kv {

// Raised by the encoder for data it cannot encode.
class EBin2TxtError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::int32_t kBin2TxtMaxLength = 7625984;

// crc = table[(crc ^ byte) & 255] ^ (crc >> 8) over the bytes.
void Crc32Update(std::uint32_t& crc, const void* buffer, std::size_t length);
// Crc32Update from 0xFFFFFFFF; the result is not inverted.
std::uint32_t Crc32(const void* buffer, std::size_t length);
std::uint32_t Crc32(std::string_view bytes);

// Total text length for `length` data bytes.
std::int32_t Bin2TxtEncodedLength(std::int32_t length);

// Encodes `length` bytes; raises EBin2TxtError above kBin2TxtMaxLength.
void Bin2TxtEncode(const void* buffer, std::size_t length, std::string& text);
std::string Bin2TxtEncode(std::string_view bytes);

// The data length stored in the header; 0 when the text is shorter than 12
// characters or when its length does not agree with the header.
std::int32_t Bin2TxtDecodedLength(std::string_view text);

// Decodes into `buffer`, which holds at least Bin2TxtDecodedLength(text)
// bytes. False (and nothing written) for a short, inconsistent, foreign or
// corrupted text.
bool Bin2TxtDecode(std::string_view text, void* buffer);
// Convenience form: false leaves `bytes` empty.
bool Bin2TxtDecode(std::string_view text, std::string& bytes);

}  // namespace kv
