// Paths of the test's own (its build folder, the current folder, a helper
// program beside it) handed to routines that take the program's CP1250 names.
// They are converted as the program converts a path the user gives it, so a
// checkout under "Jan Novák home" works; one whose path holds a character
// code page 1250 lacks cannot be carried by the program at all, and the test
// says so and skips.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "foundation/filefunc.h"

namespace kv::testsupport {

// The CP1250 name of os_path; false when a character of it has none.
inline bool Cp1250Path(std::string_view os_path, std::string& name) {
  bool lossless = false;
  name = Cp1250FromOsName(os_path, &lossless);
  return lossless;
}

}  // namespace kv::testsupport

// Sets name (a std::string) to the CP1250 name of os_path, or skips the test.
#define KV_CP1250_PATH_OR_SKIP(name, os_path)                                                         \
  if (const std::string kv_os_path_(os_path); !::kv::testsupport::Cp1250Path(kv_os_path_, name))     \
  GTEST_SKIP() << "the path \"" << kv_os_path_                                                        \
               << "\" holds a character that code page 1250 lacks; the program cannot carry it"
