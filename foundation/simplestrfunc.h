// simplestrfunc: unbounded CP1250 string, number-text, date and file-name routines.
//
// Twin of StrFunc (strings capped at 255 bytes) and DateFunc (Czech pictures):
// a routine that behaves the same in both is written once here and the twin
// names it with a using-declaration; only the stated differences are coded twice.
// Parsing routines return a success flag or -1; they never throw.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/cp1250.h"

namespace kv::simplestrfunc {

// ==== Serial dates and time stamps ====
// ==== end serial dates ====

// ==== Date and time texts and pictures ====
// ==== end date texts ====

// ==== Strings, case maps and number texts ====
// ==== end strings ====

// ==== Stored-text escaping and hex text ====
// ==== end escaping ====

// ==== File names, paths and wildcards ====
// ==== end file names ====

}  // namespace kv::simplestrfunc
