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
// ==== end file names ====

// ==== Czech file names ====
// ==== end Czech file names ====

}  // namespace kv::StrFunc
