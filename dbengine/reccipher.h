// Record cipher: keyed byte-by-byte scrambling of data-file records.
//
// Invariants:
// - Bytes 1-4 of a record (its delete mark) are never touched, so the core can
//   keep free chains of an enciphered file without the key; a record of 4 bytes
//   or less comes out unchanged.
// - Deciphering with the same key and length inverts enciphering exactly.
// - A record key is always 33 bytes: the built-in base key XOR-ed with the
//   password repeated over it. Files written under another base key are
//   unreadable, so the base key never changes.
// Positions in the comments count from 1, as the record layouts do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kv {

inline constexpr std::size_t RecordKeyLength = 33;

// The built-in base key (33 bytes, control bytes included).
std::string_view RecordBaseKey();

std::uint8_t RotateLeft(std::uint8_t b, unsigned count);
std::uint8_t RotateRight(std::uint8_t b, unsigned count);

// The 33-byte record key of a table password; an empty password gives the base key.
void DeriveRecordKey(std::string_view password, std::string& key);
std::string DeriveRecordKey(std::string_view password);

// Scrambles `length` bytes of `source` into `destination` (which may be the
// same buffer). Throws std::invalid_argument for an empty key: a record left
// in clear must never pass for an enciphered one.
void ScrambleRecord(const void* source, void* destination, std::size_t length, bool encipher,
                    std::string_view key);
void ScrambleRecordInPlace(void* record, std::size_t length, std::string_view key, bool encipher);

}  // namespace kv
