// btdescriptor: the descriptor file ("<table>.def") that holds a table's whole
// definition, and its Recbase-style text description.
//
// Binary layout (little-endian; word = 16 bit, dword = 32 bit):
//   0    37  "vtBtreeTable Index Descriptor v1.02  " (no length byte)
//   37    2  version 0x0102          39  2  magic 0xDCAC      41  2  0
//   43    1  n                       44  n  own name, lower case, no folder/extension
//   44+n  2  0x2233                  46+n 64 zero bytes      110+n 2 0x4455
//   112+n    indexes block:
//     word 0xAA01, word 0x0102, dword record length,
//     [word 0xBBDD, 9 filler, byte password length (0..30), 5 filler,
//      30 masked password, 3 filler, byte crypt mode (0 or 2), 3 filler]
//     [word 0xFCFC, 265 collating sequence, 128 filler]
//     word index count (0..100), index blocks,
//     byte 1 when a structure block follows (a missing byte reads as 0)
//   index block: word 0xAA02, byte kind, [word 0xEBEC, 128 filler],
//     word segment count, segment blocks
//   segment block: word 0xAA03, byte type, [dword 0xCBEFAEBC, byte flag,
//     byte collating flag, byte declared size, byte 255, byte 1, 10 filler],
//     dword record offset, byte data size
//   structure block: [word 0xBBDD, 52 filler], word 0xCDCA, word field count,
//     field blocks: [dword 0x24268486, byte k, k default bytes, byte c, c
//     comment bytes, dword 0], byte type, dword offset, dword size, byte m,
//     m name bytes
// Bracketed parts are optional when reading (older, shorter forms) and
// recognised by their marker. Filler bytes are random and meaningless. The
// password area is the password followed by random characters that each differ
// from the mask character at their position, XOR-ed with a fixed 30-byte mask.
//
// Invariants:
// - A descriptor is written to a temporary file, every write checked, flushed
//   and renamed over the old one: a crash or a full disk never leaves a
//   truncated descriptor reported as saved.
// - A loader changes the caller's objects only when the whole descriptor is
//   sound; it never frees an object it was given. Every count, offset, size
//   and length read is checked before use: a damaged or hostile file gives a
//   failure code, never a read outside a buffer.
// - The fields of a structure block add up to the indexes' record length; an
//   empty block, like a missing one, leaves a definition without fields.
#pragma once

#include <cstdint>
#include "foundation/streams.h"
#include <memory>
#include <string>
#include <string_view>

#include "dbengine/btindex.h"

namespace kv {

inline constexpr std::uint16_t kDescriptorVersion = 0x0102;
inline constexpr std::size_t kDescriptorHeaderTextSize = 37;
inline constexpr int kMaxPasswordLength = 30;
// The fixed mask of the password area.
inline constexpr std::string_view kPasswordMask = "k3^Tq9!Mv@7Zr&2Lw*8Xp+5Hc#6Nj%";

// Results of LoadIndexDescriptor and LoadTableDefinition.
inline constexpr int kDescriptorLoaded = 0;
inline constexpr int kDescriptorMissing = 1;       // no such file (or it cannot be read)
inline constexpr int kDescriptorBadHeader = 2;     // header text, magic or a header marker wrong
inline constexpr int kDescriptorNewerVersion = 3;  // version word above 0x0102
inline constexpr int kDescriptorRenamed = 4;       // the stored own name is not the file's name
inline constexpr int kDescriptorDamaged = 5;       // the indexes block cannot be read

// The 37-byte header text for a version word ("... v1.02  " for 0x0102).
std::string DescriptorHeaderText(std::uint16_t version);

// Writes the descriptor of `indexes` (with the owner structure's block when
// there is one). The folder is created when missing. True only when the whole
// file reached the disk under its name; on false an old file is left as it was.
bool SaveIndexDescriptor(const std::string& fileName, const TbtIndexes& indexes);

// Loads the descriptor into `into` (the caller's object, never freed). On any
// non-zero code `into` is unchanged.
int LoadIndexDescriptor(const std::string& fileName, TbtIndexes& into);
// Loads the descriptor into a new plain TbtIndexes (a structure block is
// skipped); `out` is empty on any non-zero code.
int LoadIndexDescriptor(const std::string& fileName, std::unique_ptr<TbtIndexes>& out);
// The same from the bytes of a descriptor; `presentName` is the file name the
// stored own name must match (folder and extension are ignored).
int LoadIndexDescriptorBytes(std::string_view bytes, std::string_view presentName, TbtIndexes& into);

// The indexes block. Loading raises EbtEngineError for a damaged block and
// then leaves `indexes` (and its owner structure) unchanged.
void SaveIndexesToStream(TStream& out, const TbtIndexes& indexes);
void LoadIndexesFromStream(TStream& in, TbtIndexes& indexes);

// Writes the Recbase-style text description of the indexes (and of the owner
// structure's fields) to fileName, and the collating sequence beside it as
// "<name>.alt" when a text segment is described. True when written.
bool WriteRecbaseDescription(const TbtIndexes& indexes, const std::string& fileName);
// The page size the description announces.
int RecbasePageSize(std::int32_t recordLength, int totalSegments);
// "integer", "float", ... for a segment of an index of `kind`.
std::string RecbaseTypeName(std::uint8_t type, int dataSize, std::uint8_t kind);

// Writes `bytes` to fileName through a temporary file in the same folder,
// flushed and renamed over the old file. True only when all of it got there.
bool WriteFileAtomically(const std::string& fileName, std::string_view bytes);

}  // namespace kv
