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

// ==== Czech file names ====
// Merges separate accent characters in the name part of a path (split at the
// last "/", else the last "\"); the folder part is left as it is.
std::string MergeDeadKeysInFileName(std::string_view path);
// ==== end Czech file names ====

}  // namespace kv::StrFunc
