// One word of a shell command line, whatever it holds: a test that builds a
// command line for popen or system quotes every path and argument with this,
// so a checkout under "Jan Novák home" or a quote in a name stays one word.
#pragma once

#include <string>
#include <string_view>

namespace kv::testsupport {

// In single quotes; a quote inside as '\''.
inline std::string ShellWord(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

}  // namespace kv::testsupport
