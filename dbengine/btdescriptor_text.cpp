// The Recbase-style text description of a table definition, with a
// "[BtTable]" section that lists the fields for this engine.
#include <algorithm>
#include <charconv>

#include "dbengine/btdescriptor.h"
#include "dbengine/bttablestruct.h"
#include "foundation/simplestrfunc.h"

namespace kv {
namespace {

namespace ssf = simplestrfunc;

constexpr std::size_t kWarningWidth = 72;

// A 24-byte buffer holds any int64 in decimal, which is at most 19 digits plus a sign.
std::string Num(std::int64_t v) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

// Zero-padded to 2 digits for more than 9 items, 3 for more than 99.
std::string Numbered(int n, int count) {
  // The width comes from the item count, not from n. For example, count 12 and n 3 give width 2.
  const std::size_t width = count > 99 ? 3 : count > 9 ? 2 : 1;
  return ssf::PadLeftWith(Num(n), '0', width);
}

// A string already at or beyond the width is returned unchanged, not cut.
std::string PadRight(std::string s, std::size_t width) {
  if (s.size() < width) s.append(width - s.size(), ' ');
  return s;
}

std::string PadLeft(std::string s, std::size_t width) {
  if (s.size() < width) s.insert(0, width - s.size(), ' ');
  return s;
}

// The stored size includes the length prefix: one byte for an LString, a word for a WString. So an
// LString of size 21 shows as "LString[20]", and a byte array of size 16 as "Array[0..15] of
// Byte".
std::string FieldTypeText(const TbtRecField& f) {
  switch (f.type) {
    case kFtLString: return "LString[" + Num(f.size - 1) + "]";
    case kFtWString: return "WString[" + Num(f.size - 2) + "]";
    case kFtByteArray: return "Array[0.." + Num(f.size - 1) + "] of Byte";
    default: return FieldTypeName(f.type);
  }
}

// Same sizes as FieldTypeText, but for the layout table, where a WString is written out as its
// stored length word plus characters.
std::string LayoutTypeText(const TbtRecField& f) {
  switch (f.type) {
    case kFtLString: return FieldTypeName(f.type) + "[" + Num(f.size - 1) + "]";
    case kFtWString: return "Word (length) + Array[1.." + Num(f.size - 2) + "] of Char";
    case kFtByteArray: return "Array[0.." + Num(f.size - 1) + "] of Byte";
    default: return FieldTypeName(f.type);
  }
}

// Control characters of a default are shown as {#n}.
std::string DefaultForText(const std::string& text) {
  // Only bytes below 32 are replaced, so a tab becomes "{#9}"; bytes of 128 and above are kept as
  // they are.
  std::string out;
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 32)
      out += "{#" + Num(static_cast<unsigned char>(c)) + "}";
    else
      out += c;
  }
  return out;
}

// Control characters become spaces so that a comment cannot break its "CommentN=" line.
std::string CommentForText(std::string text) {
  for (char& c : text)
    if (static_cast<unsigned char>(c) < 32) c = ' ';
  return text;
}

std::string Boxed(std::string_view text) { return PadRight("/* " + std::string(text), kWarningWidth) + " */"; }

}  // namespace

// The record length, with a negative one taken as 0, is rounded up to a multiple of 512 and then
// adjusted by the total segment count. Below 9 segments the rounded length is kept. 23 segments
// give at least 1024, 24 at least 1536, and 55 or more always 4096. Any other count gives at least
// 2048. Example: a length of 700 rounds to 1024, and with 30 segments the result is max(1024,
// 2048) = 2048.
int RecbasePageSize(std::int32_t recordLength, int totalSegments) {
  int page = (std::max(recordLength, 0) + 511) / 512 * 512;
  const int s = totalSegments;
  if (s < 9) return page;
  if (s == 23) return std::max(page, 1024);
  if (s == 24) return std::max(page, 1536);
  if (s >= 55) return 4096;
  return std::max(page, 2048);
}

// Bit 7 of the type is ignored. Only an integer type of width 2, 4 or 8 inside an auto-increment
// index is named as autoinc. Any other segment is named by its type number alone, and unlisted
// numbers give "d7_unknown".
std::string RecbaseTypeName(std::uint8_t type, int dataSize, std::uint8_t kind) {
  const std::uint8_t t = type & 0x7F;
  // An auto-increment segment is stored as LongWord, so 7 counts here too.
  const bool intOfWidth = (t == kFtLongint3 || t == kFtLongint || t == kFtLongWord || t == kFtInt64) &&
                          (dataSize == 2 || dataSize == 4 || dataSize == 8);
  if (intOfWidth && kind == kIndexAutoInc32) return "autoinc";
  if (intOfWidth && kind == kIndexAutoInc64) return "d7_autoinc64";
  switch (t) {
    case 0: case 3: case 4: case 6: return "integer";
    case 1: return "string";
    case 2: return "logical";
    case 5: case 7: case 8: return "unsigned";
    case 9: case 11: case 12: case 14: return "float";
    case 10: return "lstring";
    case 13: return "d7_real48";
    case 15: return "d7_extended";
    case 16: return "d7_datablock";
    case 17: return "d7_juliandate";
    case 18: return "time";
    case 19: return "wstring";
    default: return "d7_unknown";
  }
}

// All lines are collected in memory and written in one atomic write at the end, so a failure
// writes no partial description. The ".alt" file is the only thing written earlier.
bool WriteRecbaseDescription(const TbtIndexes& indexes, const std::string& fileName) {
  std::vector<std::string> lines;
  auto add = [&lines](std::string line) { lines.push_back(std::move(line)); };

  int totalSegments = 0;
  // Segments of indexes skipped below for a WString still count toward the page size.
  for (int i = 0; i < indexes.Count(); ++i) totalSegments += indexes.GetIndex(i)->SegmentCount();

  add("/* non-fields file definition, compatibility: Recbase, DoDirazArezire */");
  add("record=" + Num(indexes.RecordLength()) + " variable=n truncate=n compress=y");
  add("key=" + Num(indexes.Count()) + " page=" + Num(RecbasePageSize(indexes.RecordLength(), totalSegments)) +
      " allocation=100 replace=y");
  add("fthreshold=20");
  add("");

  bool textSegment = false, d7Type = false;
  for (int i = 0; i < indexes.Count(); ++i) {
    const TbtIndex& index = *indexes.GetIndex(i);
    bool hasWString = false;
    // A single WString segment makes the whole index be left out, as a note instead of segment
    // lines.
    for (int k = 0; k < index.SegmentCount(); ++k) hasWString |= (index.GetSegment(k)->type & 0x7F) == kFtWString;
    if (hasWString) {
      add("/* skip index containing segment with WString field       */");
      add("/*   Recbase WString = Unicode                            */");
      add("/*   Table   WString = record Len:Word + Chars[1..size-2] */");
      add("");
      continue;
    }
    for (int k = 0; k < index.SegmentCount(); ++k) {
      const TbtIndexField& s = *index.GetSegment(k);
      const std::uint8_t t = s.type & 0x7F;
      // For an LString, the declared size plus 1 covers the length byte: declared 20 gives length
      // 21.
      const int length = t == kFtLString ? s.declaredSize + 1 : s.dataSize;
      // Recbase positions are 1-based and have no 4-byte delete mark, so position = offset - 4 +
      // 1. Example: the first field after the mark, at offset 4, is position 1.
      add("position=" + Num(s.offset - 3) + " length=" + Num(length) +
          " duplicates=" + (index.DuplicatesAllowed() ? "y" : "n"));
      const std::string typeName = RecbaseTypeName(s.type, s.dataSize, index.Kind());
      // rfind with position 0 only tests whether the name starts with "d7_". One such segment
      // triggers the warning box.
      d7Type |= typeName.rfind("d7_", 0) == 0;
      add("modifiable=y type=" + typeName + (s.flags[0] ? " descending=y" : ""));
      std::string third;
      if (IsTextType(t)) {
        textSegment = true;
        // A text segment with a collating sequence uses the alternate table; without one it is
        // marked case-insensitive.
        third = s.UsesCollatingSequence() ? "alternate=y " : "caseinsensitive=y ";
      }
      // "segment=y" chains a segment to the next one of the same index; the last segment gets "n".
      add(third + "null=n segment=" + (k + 1 < index.SegmentCount() ? "y" : "n"));
      add("");
    }
  }

  if (textSegment) {
    const std::string altName = ssf::ChangeExt(fileName, "alt");
    // The "name=" line is only written when the ".alt" file was saved. It names the file without
    // its folder.
    if (SaveDefaultAcsFile(altName)) {
      add("name=" + ssf::ExtractNameNoExt(fileName) + ".alt");
      add("");
    }
  }

  if (d7Type) {
    add(Boxed("=== IMPORTANT RECBASE WARNING ==="));
    add(Boxed("  The definition as it stands is not applicable to Recbase"));
    add(Boxed("  index types with the prefix \"d7_\" have no Recbase equivalent"));
    add(Boxed("  (types only this engine stores: Real48, Extended, data blocks,"));
    add(Boxed("  Julian dates, 64-bit auto-increment and unknown types)"));
    add("");
  }

  add("/* non-fields basic comments, more at the links below :");
  add("   key data types: integer, unsigned, float, string, lstring, logical,");
  add("     time and autoinc have Recbase equivalents; d7_ types do not");
  add("   position: 1-based byte position in the Recbase record, which lacks");
  add("     the 4-byte delete mark that starts every record of this engine");
  add("   length: key segment length in bytes");
  add("   unsupported settings: variable records, truncation, null keys */");
  add("");

  // The "[BtTable]" section appears only when the owner structure is a TbtTableStruct; otherwise
  // the cast gives null and the section is left out.
  const auto* structure = dynamic_cast<const TbtTableStruct*>(indexes.TableStruct());
  if (structure) {
    add("/* ---------- BtTable definition by fields ---------- */");
    add("/* -------- Must be deleted when used for Recbase  ------- */");
    add("[BtTable]");
    const int count = structure->FieldCount();
    for (int i = 0; i < count; ++i) {
      const TbtRecField& f = *structure->FieldByIndex(i);
      const std::string n = Numbered(i + 1, count);
      add("Field" + n + "=" + f.name + ":" + FieldTypeText(f));
      const std::string def = f.DefaultText();
      if (!def.empty()) add("Default" + n + "=" + DefaultForText(def));
      if (!f.comment.empty()) add("Comment" + n + "=" + CommentForText(f.comment));
    }
    for (int i = 0; i < indexes.Count(); ++i) {
      const TbtIndex& index = *indexes.GetIndex(i);
      std::string line = "Index" + Numbered(i + 1, indexes.Count()) + "=";
      switch (index.Kind()) {
        case kIndexAutoInc32: line += "AutoInc32:"; break;
        case kIndexAutoInc64: line += "AutoInc64:"; break;
        case kIndexDuplicates: line += "Duplicate:"; break;
        default: line += "Unique:"; break;
      }
      for (int k = 0; k < index.SegmentCount(); ++k) {
        const std::string name = structure->FieldNameByOffset(index.GetSegment(k)->offset);
        // Segments are matched to fields by their record offset. A segment whose offset gives no
        // field name is listed as "unknown_field_name".
        line += (k ? ", " : "") + (name.empty() ? std::string("unknown_field_name") : name);
      }
      add(line);
    }
    add("");

    add("/*      Offset                    Field                                        */");
    add("/* Table      Recbase      " + PadRight("Name", 24) + "  DataSize  Type */");
    // The layout starts with the 4-byte delete mark at offset 0, which has no Recbase position.
    add("/* " + PadLeft("0", 5) + "        ---        " + PadRight("DelSign", 24) + "  " + PadLeft("4", 8) +
        "  Longint */");
    for (int i = 0; i < count; ++i) {
      const TbtRecField& f = *structure->FieldByIndex(i);
      add("/* " + PadLeft(Num(f.offset), 5) + "  " + PadLeft(Num(f.offset - 3), 9) + "        " +
          PadRight(f.name, 24) + "  " + PadLeft(Num(f.size), 8) + "  " + LayoutTypeText(f) + " */");
    }
    add("");
  }

  add("/* Related Recbase documentations */");
  add("/*   Recbase description files: see the Recbase programmer's reference */");
  add("/*   Alternate collating sequences: see the Recbase utilities guide    */");

  std::string text;
  // Every line, the last one included, ends in CR LF.
  for (const std::string& l : lines) text += l + "\r\n";
  return WriteFileAtomically(fileName, text);
}

}  // namespace kv
