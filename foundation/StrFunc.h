// StrFunc: the CP1250 string routines of the application, with texts of at
// most 255 bytes where the routine says so. Routines that behave exactly as in
// simplestrfunc are that routine, named here by a using-declaration.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/simplestrfunc.h"

namespace kv::StrFunc {

// ==== Strings, case maps and number texts ====
// The "short" forms (PadLeft, CharStr, CenterStr, StrToIntOK, StrToFloatOK)
// take at most 255 bytes of input and give at most 255 bytes, like the
// length-byte strings they stand for.
inline constexpr std::size_t kShortStrMax = 255;

using simplestrfunc::kLowerCaseMap;
using simplestrfunc::kUpperCaseMap;
using simplestrfunc::LowerCharCz;
using simplestrfunc::UpperCharAscii;
using simplestrfunc::UpperCharCz;
inline std::string UpperCaseCP1250(std::string_view s) { return simplestrfunc::UpperCaseCz(s); }
inline std::string LowerCaseCP1250(std::string_view s) { return simplestrfunc::LowerCaseCz(s); }

// Removes leading and trailing bytes 0..32.
std::string TrimStr(std::string_view s);
std::string PadLeft(std::string_view s, std::size_t n);
std::string PadLeftCh(std::string_view s, char c, std::size_t n);
std::string PadRight(std::string_view s, std::size_t n);
std::string PadRightCh(std::string_view s, char c, std::size_t n);
std::string CharStr(char c, std::size_t n);
std::string CenterStrCh(std::string_view s, char c, std::size_t w);
std::string CenterStr(std::string_view s, std::size_t w);

using simplestrfunc::LastPos;
using simplestrfunc::LastPosFrom;
using simplestrfunc::MatchAt;
using simplestrfunc::MinInt;
constexpr std::uint16_t MinWord(std::uint16_t a, std::uint16_t b) { return simplestrfunc::MinOfWords(a, b); }
constexpr std::uint16_t MaxWord(std::uint16_t a, std::uint16_t b) { return simplestrfunc::MaxOfWords(a, b); }

using simplestrfunc::TCharSet;
inline int WordCount(std::string_view s, const TCharSet& delims) { return simplestrfunc::CountWordsBySet(s, delims); }
inline std::size_t WordPosition(int n, std::string_view s, const TCharSet& delims) {
  return simplestrfunc::WordStartBySet(n, s, delims);
}
inline std::string ExtractWord(int n, std::string_view s, const TCharSet& delims) {
  return simplestrfunc::ExtractWordBySet(n, s, delims);
}

// Each byte of s found in from becomes the byte at the same place in to (the
// first occurrence in from counts; places beyond to's length are left alone).
std::string TranslateChars(std::string_view s, std::string_view from, std::string_view to);
// Every byte equal to c, comparing with a..z upper-cased, becomes d.
void ReplaceCharCI(std::string& s, char c, char d);

using simplestrfunc::IntToShortStr;
std::string HexByte(std::uint8_t b);
std::string HexWord(std::uint16_t w);
std::string HexLong(std::uint32_t l);
using simplestrfunc::RoundToInt64;
using simplestrfunc::RoundToInt64Ext;
using simplestrfunc::TruncToInt64;

bool StrToIntOK(std::string_view s, std::int32_t& n);
// Float value of the text with "." as mark; 0 when it is not a number.
double StrToFloatOK(std::string_view s);
// Loose float texts: blanks are dropped and "," reads as the decimal mark.
// The Try forms tell a failed parse from a real zero; the others give 0.
bool TryStrToFloatLoose(std::string_view s, double& x);
bool TryStrToExtLoose(std::string_view s, long double& x);
double StrToFloatLoose(std::string_view s);
long double StrToExtLoose(std::string_view s);

// When set, "," is the decimal point of pictures and "." the thousands separator.
inline bool PictureDecimalComma = false;
// Picture characters: "#" "@" "*" "$" digit positions (blank, "0", "*" fill,
// floating "$"), "-" "+" sign positions, "," thousands, "." decimal point,
// "E" exponent form; any other byte is copied. A value that does not fit gives
// the picture with every digit position as "*".
std::string FormatPicture(std::string_view picture, long double value);
// Grouped number: "-1 234 567,89" for (2, ' ', -1234567.891); the decimal mark
// is "," unless the separator itself is ",".
std::string FormatThousands(int decimals, char separator, long double value);

using simplestrfunc::GetTempDir;
using simplestrfunc::ReadStrFromStream;
using simplestrfunc::WriteStrToStream;
// ==== end strings ====

// ==== File names, paths and wildcards ====
// Paths are CP1250 text and split at "\" as well as "/"; they become UTF-8
// only where they are handed to the OS. Texts are not cut to 255 bytes here:
// a cut path would name another file. Positions are 0-based indexes.

// Appends a folder delimiter unless s is empty or already ends with one. The
// delimiter is "/" for a path written with "/" only, else "\".
std::string AddBackslash(std::string_view s);
// Removes one trailing "\" or "/" (a lone "/" root stays).
std::string RemoveBackslash(std::string_view s);
// Folder part; a root keeps its delimiter ("C:\", "/"); "" without delimiter.
std::string JustPath(std::string_view path);
std::string JustFileName(std::string_view path);
// File name without folder and extension.
std::string JustName(std::string_view path);
// True when the last "." is not followed by "\" or "/"; dot_pos gets its index.
bool HasExtension(std::string_view name, std::size_t* dot_pos = nullptr);
// Replaces the extension after the last dot or appends "." + ext; "" stays "".
std::string ForceExtension(std::string_view name, std::string_view ext);
std::string JustExtension(std::string_view name);
// Absolute form against the current folder. Absolute paths ("/...", "\\...",
// "X:\...") are returned unchanged; Linux has one current folder, which also
// stands for the current folder of any drive letter.
std::string ExpandPath(std::string_view path);
// The file beside the program file, else the first PATH entry holding it
// (PATH splits at ":" and ";"), else "".
std::string FindInExeDirOrPath(std::string_view file_name);

inline constexpr std::string_view kLongPathPrefix = "\\\\?\\";
inline constexpr std::size_t kLongPathThreshold = 200;
// A path longer than 200 characters not beginning with two backslashes gains
// "\\?\"; a prefixed path shorter than 200 loses it; others stay.
std::string ApplyLongPathPrefix(std::string_view path);
std::u16string ApplyLongPathPrefixW(std::u16string_view path);

// Mask pieces without "*"; "?" in the piece matches any one character.
bool WildEqual(std::string_view text, std::string_view piece);
bool WildStartsWith(std::string_view text, std::string_view piece);
bool WildEndsWith(std::string_view text, std::string_view piece);
// 1-based position of the first match of piece in text, 0 when absent.
std::size_t WildPos(std::string_view text, std::string_view piece);
// "*" and "?" mask. The first piece is tied to the start unless the mask
// begins with "*", the last to the end unless it ends with "*".
bool WildcardMatch(std::string_view text, std::string_view mask, bool case_sensitive);

// Extension (without the dot) classes; compared trimmed and upper-cased.
bool IsDiskImageExt(std::string_view ext);
bool IsArchiveExt(std::string_view ext);
bool IsVideoExt(std::string_view ext);
bool IsAudioExt(std::string_view ext);
bool IsIncompressibleFile(std::string_view ext);
// ==== end file names ====

// ==== DOS file dates ====
using simplestrfunc::DosDateTimeToDateTime;
using simplestrfunc::FileDateToDateTimeSafe;
using simplestrfunc::ValidFileDate;
// ==== end DOS file dates ====

// ==== Czech file names ====
// Merges separate accent characters in the name part of a path (split at the
// last "/", else the last "\"); the folder part is left as it is.
std::string MergeDeadKeysInFileName(std::string_view path);
// ==== end Czech file names ====

}  // namespace kv::StrFunc
