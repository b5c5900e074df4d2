// Xchg: separate Czech accent characters merged into CP1250 letters, and
// accented letters mapped onto plain ones through caller-given tables.
//
// Accent characters (CP1250): 0xB0 ring, 0xA1 caron, 0xB4 acute. A letter
// followed by its accent becomes the accented letter; accents that merge with
// nothing are dropped (ring, caron) or turned into a blank (acute).
#pragma once

#include <string>
#include <string_view>

namespace kv {

// True when the text holds a ring, caron or acute accent character.
bool HasDeadKeyChars(std::string_view text);
// Merges accents into the letters before them. Unless keep_all_chars, every
// character that a file name should not hold becomes "_". An accent with
// nothing before it stays where it is and merging goes on after it.
std::string MergeDeadKeys(std::string_view text, bool keep_all_chars);
// Each character above "Z" found in `from` becomes the character at the same
// place in `to`; places beyond the shorter table and characters up to "Z" are
// never changed.
std::string TranslateHighChars(std::string_view text, std::string_view from, std::string_view to);

}  // namespace kv
