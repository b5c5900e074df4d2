// Field-type table, the built-in collating sequence and the data-file test.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "dbengine/btbase.h"
#include "foundation/cp1250.h"
#include "foundation/filefunc.h"
#include "platform/fsys.h"
#include "platform/posixfile.h"

namespace kv {
namespace {

struct TypeInfo {
  const char* name;
  // The byte size of a fixed-size type; 0 marks a type whose length comes from the size declared
  // for the field, not from this table.
  int size;
};

// Indexed by type code after its high bit is masked off, so codes 0 to 19 are valid and every
// lookup below checks for 20 or more first.
constexpr TypeInfo kTypes[20] = {
    {"ShortInt", 1}, {"Byte", 1},      {"Boolean", 1},  {"Longint", 4},   {"SmallInt", 2},
    {"Word", 2},     {"Longint", 4},   {"LongWord", 4}, {"Int64", 8},     {"DateTime", 8},
    {"LString", 0},  {"Single", 4},    {"Single", 8},   {"Real48", 6},    {"Double", 8},
    {"Extended", 10}, {"ByteArray", 0}, {"Date", 4},    {"Time", 4},      {"WString", 0},
};

// For these three codes the size declared for the field is the size; for any other code the size
// comes from the table.
bool IsVariable(std::uint8_t c) { return c == kFtLString || c == kFtByteArray || c == kFtWString; }

// Fills the block in this layout: byte 0 is the marker, bytes 1 to 8 hold the name, and bytes 9
// onward hold one weight for each character code. The weights start equal to the code, so a
// character not listed keeps its own position, e.g. '5' keeps 0x35.
TAcsBlock BuildDefaultAcs() {
  using namespace kv::literals;
  TAcsBlock b{};
  b[0] = kAcsMarker;
  constexpr std::string_view name = "vt_w1250";
  for (std::size_t i = 0; i < name.size(); ++i) b[1 + i] = static_cast<std::uint8_t>(name[i]);
  for (int c = 0; c < 256; ++c) b[9 + c] = static_cast<std::uint8_t>(c);
  // Every character in the group gets the same weight and so compares equal to the others; a later
  // call would overwrite an earlier weight for the same character.
  auto weigh = [&b](std::uint8_t weight, std::string_view chars) {
    for (char ch : chars) b[9 + static_cast<std::uint8_t>(ch)] = weight;
  };
  // Lower case with upper case, accented vowels with their base letter, the
  // caron letters directly after theirs; the letters push [\]^_` up past Ž.
  weigh(0x41, "AaÁáÂâĂăÄäĄą"_cp);
  weigh(0x42, "Bb");
  weigh(0x43, "Cc");
  weigh(0x44, "Čč"_cp);
  weigh(0x45, "DdĐđ"_cp);
  weigh(0x46, "Ďď"_cp);
  weigh(0x47, "EeÉéĘęĚě"_cp);
  weigh(0x48, "Ff");
  weigh(0x49, "Gg");
  weigh(0x4A, "Hh");
  weigh(0x4B, "IiÍí"_cp);
  weigh(0x4C, "Jj");
  weigh(0x4D, "Kk");
  weigh(0x4E, "LlŁłĽľĹĺ"_cp);
  weigh(0x4F, "Mm");
  weigh(0x50, "NnŃń"_cp);
  weigh(0x51, "Ňň"_cp);
  weigh(0x52, "OoÓóÔôÖö"_cp);
  weigh(0x53, "Pp");
  weigh(0x54, "Qq");
  weigh(0x55, "RrŔŕ"_cp);
  weigh(0x56, "Řř"_cp);
  weigh(0x57, "SsŞş"_cp);
  weigh(0x58, "Šš"_cp);
  weigh(0x59, "TtŢţ"_cp);
  weigh(0x5A, "Ťť"_cp);
  weigh(0x5B, "UuÚúŮůÜü"_cp);
  weigh(0x5C, "Vv");
  weigh(0x5D, "Ww");
  weigh(0x5E, "Xx");
  weigh(0x5F, "YyÝý"_cp);
  weigh(0x60, "ZzŻż"_cp);
  weigh(0x61, "Žž"_cp);
  weigh(0x62, "[");
  weigh(0x63, "\\");
  weigh(0x64, "]");
  weigh(0x65, "^");
  weigh(0x66, "_");
  weigh(0x67, "`");
  // '§' moves to 0x6E, clear of the range the letter groups and the six shifted signs now use.
  weigh(0x6E, "§"_cp);
  return b;
}

}  // namespace

// Masking the high bit makes 0x83 look up the same entry as 3. An unknown code returns 0, the same
// as a variable type, so callers that need to tell the two apart use KeySegmentSize.
int FieldTypeSize(std::uint8_t code) {
  code &= 0x7F;
  return code < 20 ? kTypes[code].size : 0;
}

std::string FieldTypeName(std::uint8_t code) {
  code &= 0x7F;
  return code < 20 ? kTypes[code].name : "Unknown";
}

// For a fixed type the declared size is ignored: a Longint declared as 7 still gives 4.
int DataSize(std::uint8_t code, int declared) {
  code &= 0x7F;
  return IsVariable(code) ? declared : FieldTypeSize(code);
}

// Returns -1 for an unknown code, and LoadSegment rejects a segment on that value. A DateTime key
// takes 9 bytes rather than its stored 8, and every type IsFloatType accepts takes 10, whatever
// its stored size.
int KeySegmentSize(std::uint8_t code, int declared) {
  code &= 0x7F;
  if (code >= 20) return -1;
  if (IsVariable(code)) return declared;
  if (code == kFtDateTime) return 9;
  if (IsFloatType(code)) return 10;
  return kTypes[code].size;
}

// A function-local static, so the block is built once on first use and every caller shares it.
const TAcsBlock& DefaultAcs() {
  static const TAcsBlock block = BuildDefaultAcs();
  return block;
}

void GetDefaultAcs(TAcsBlock& block) { block = DefaultAcs(); }

// Writes the block's raw bytes, with nothing added before or after them.
bool SaveAcsFile(const std::string& fileName, const TAcsBlock& block) {
  // Replaced whole, so a crash never leaves a short sequence behind.
  return ReplaceFileContents(Files(), ToOsPath(fileName),
                             std::string_view(reinterpret_cast<const char*>(block.data()), block.size()));
}

bool SaveDefaultAcsFile(const std::string& fileName) { return SaveAcsFile(fileName, DefaultAcs()); }

// Returns 1 when the file starts with two 0xFF bytes and 2 when it starts with "FC". It returns 0
// when the file cannot be opened, holds fewer than two bytes or starts with anything else.
int DetectDataFileKind(const std::string& fileName) {
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  unsigned char head[2];
  std::size_t got = 0;
  fsys::ReadFile(fd, head, sizeof head, got);  // a failed read leaves got short
  ::close(fd);
  if (got < 2) return 0;
  if (head[0] == 0xFF && head[1] == 0xFF) return 1;
  if (head[0] == 'F' && head[1] == 'C') return 2;
  return 0;
}

}  // namespace kv
