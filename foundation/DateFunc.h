// DateFunc: day numbers, date arithmetic, today's date and the Czech picture
// engine with picture parsing and fixed-format recognisers. The calendar
// arithmetic is simplestrfunc's, named here by using-declarations.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/simplestrfunc.h"

namespace kv::DateFunc {

}  // namespace kv::DateFunc
