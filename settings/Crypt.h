// Crypt: the program's own symmetric cipher for byte buffers and strings.
//
// A key of at most 255 bytes drives a per-byte mix followed by a chaining
// pass; the cipher keeps the length of the data, and the text forms wrap the
// enciphered bytes in the bin2txt codec. Texts already stored in settings
// files depend on every detail below, so none of it may change:
//   - keys are trimmed (bytes <= 0x20 at both ends); an empty key becomes the
//     built-in default key; a key shorter than 16 bytes is padded with the
//     default key's bytes 37, 36, 35, ... (1-based);
//   - one core call handles at most kCryptMaxChunk bytes; longer buffers are
//     handled in consecutive pieces of that size;
//   - a long string is cut into pieces of 65000 bytes, each enciphered to
//     text, joined by "^" (which the codec never writes).
// Invariants: decrypting with the same key gives back the input exactly; a
// text form that is damaged or forged is refused (empty result / false),
// never deciphered into bytes of an unchecked length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kv {

// Raised for data that a text form cannot hold.
class ECryptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::size_t kCryptMaxChunk = 65520;
inline constexpr std::size_t kCryptLongPiece = 65000;

// Built-in default key (38 bytes).
std::string_view CryptDefaultKey();

std::uint8_t RotateLeft8(std::uint8_t x, int n);
std::uint8_t RotateRight8(std::uint8_t x, int n);

std::string CryptPrepareKey(std::string_view key);
// 1..250, from a prepared key.
int CryptKeyNumber(std::string_view preparedKey);

// direction 1 enciphers, 0 deciphers; only the first min(length, 65520)
// bytes are changed.
void CryptBuffer(void* buffer, std::size_t length, std::string_view key, int direction);
// The whole buffer, in pieces of kCryptMaxChunk bytes.
void CryptBufferChunked(void* buffer, std::size_t length, std::string_view key, int direction);
void EncryptBuffer(void* buffer, std::size_t length, std::string_view key);
void DecryptBuffer(void* buffer, std::size_t length, std::string_view key);

// Enciphers the buffer in place and returns its text form; raises
// ECryptError for more than kCryptMaxChunk bytes.
std::string EncryptBufferToText(void* buffer, std::size_t length, std::string_view key);
// The decoded length of a text form (0 when it is no valid text).
std::int32_t CryptTextLength(std::string_view text, std::string_view key);
// Decodes and deciphers into `buffer` (at least CryptTextLength bytes);
// returns the byte count, or -1 for a damaged or over-long text (nothing
// written then).
std::int32_t DecryptTextToBuffer(std::string_view text, std::string_view key, void* buffer);

std::string EncryptString(std::string_view text, std::string_view key);
// False for a damaged or forged text; `out` is then empty.
bool TryDecryptString(std::string_view text, std::string_view key, std::string& out);
// Empty for a damaged or forged text.
std::string DecryptString(std::string_view text, std::string_view key);

std::string EncryptLongString(std::string_view text, std::string_view key);
bool TryDecryptLongString(std::string_view text, std::string_view key, std::string& out);
// Empty when any piece is damaged.
std::string DecryptLongString(std::string_view text, std::string_view key);

}  // namespace kv
