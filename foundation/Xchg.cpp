/*
 * Merges separate accent bytes into CP1250 letters and maps high bytes through tables the caller
 * supplies. MergeDeadKeys first makes one pass over the whole text for each merge-table row. A
 * cleanup pass then drops or blanks leftover accents, and a last optional pass replaces bytes
 * unfit for file names. HasDeadKeyChars is the quick test callers run before merging.
 */
#include "foundation/Xchg.h"

#include <algorithm>
#include <array>

#include "foundation/cp1250.h"

namespace kv {

using namespace kv::literals;

namespace {
constexpr char kRing = static_cast<char>(0xB0);
constexpr char kCaron = static_cast<char>(0xA1);
constexpr char kAcute = static_cast<char>(0xB4);

// One merge pass: an accent byte right after a byte found in letters turns that byte into the byte
// at the same index of results.
struct MergeRow {
  char accent;
  std::string_view letters;
  std::string_view results;
};

// Order matters: "u" with a caron becomes "ů", not "ǔ".
const std::array<MergeRow, 5>& MergeTable() {
  static const std::array<MergeRow, 5> table = {{
      {kRing, "uU", "ůŮ"_cp},
      {kCaron, "uU", "ůŮ"_cp},
      {kAcute, "uU", "úÚ"_cp},
      {kCaron, "cdelnrstzCDELNRSTZ", "čďěľňřšťžČĎĚĽŇŘŠŤŽ"_cp},
      {kAcute, "aeiloryAEILORY", "áéíĺóŕýÁÉÍĹÓŔÝ"_cp},
  }};
  return table;
}

constexpr std::string_view kAccentedLetters = "čďěľňřšťžČĎĚĽŇŘŠŤŽáéíĺóŕýÁÉÍĹÓŔÝ"_cp;
constexpr std::string_view kAllowedLetters =
    "ńŃÔżŻęĘşŞâÂăĂâÂđĐłŁţŢąĄáäčďéěíľĺňóôöřŕšťůúüýžÁÄČĎÉĚÍĽĹŇÓÖŘŔŠŤŮÚÜÝŽ§"_cp;

bool OutsideFileNames(unsigned char b) {
  if (b < 32 || b == 0x7F) return true;
  switch (b) {
    case 0x81: case 0x83: case 0x85: case 0x86: case 0x87: case 0x88: case 0x89:
    case 0x8B: case 0x8C: case 0x8F: case 0x90: case 0x95: case 0x98: case 0x99:
    case 0x9B: case 0x9C: case 0x9F: case 0xBF: case 0xD0: case 0xD7: case 0xE7:
    case 0xF7: case 0xFC: case 0xFF:
      return true;
    default:
      return (b >= 0xA0 && b <= 0xA5) || (b >= 0xA8 && b <= 0xBC);
  }
}
}  // namespace

bool HasDeadKeyChars(std::string_view text) {
  return text.find_first_of(std::string_view("\xA1\xB0\xB4", 3)) != std::string_view::npos;
}

std::string MergeDeadKeys(std::string_view text, bool keep_all_chars) {
  std::string s(text);
  for (const MergeRow& row : MergeTable()) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
      // The accent overwrites the previous output byte; a second accent after an already merged
      // letter finds no row letter and is kept for the cleanup pass.
      if (c == row.accent && !out.empty()) {
        const std::size_t i = row.letters.find(out.back());
        if (i != std::string_view::npos) {
          out.back() = row.results[i];
          continue;
        }
      }
      out += c;
    }
    s.swap(out);
  }
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == kRing || c == kCaron) continue;
    // A leftover acute is dropped after an accented letter, so "a" plus two acutes gives "á";
    // after any other byte a blank is inserted instead, and at the very start it is kept.
    if (c == kAcute && !out.empty()) {
      if (kAccentedLetters.find(out.back()) == std::string_view::npos) out += ' ';
      continue;
    }
    out += c;
  }
  // Bytes flagged by OutsideFileNames become "_" unless kAllowedLetters lists them.
  if (!keep_all_chars) {
    for (char& c : out)
      if (OutsideFileNames(static_cast<unsigned char>(c)) && kAllowedLetters.find(c) == std::string_view::npos) c = '_';
  }
  return out;
}

std::string TranslateHighChars(std::string_view text, std::string_view from, std::string_view to) {
  const std::string_view table = from.substr(0, std::min(from.size(), to.size()));
  std::string out(text);
  for (char& c : out) {
    // Bytes up to "Z" (0x5A), digits and capitals included, are never looked up.
    if (static_cast<unsigned char>(c) <= 'Z') continue;
    const std::size_t i = table.find(c);
    if (i != std::string_view::npos) c = to[i];
  }
  return out;
}

}  // namespace kv
