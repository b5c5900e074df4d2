// Whole-file bytes for the engine tests: read a file, write it anew, or
// overwrite a few bytes in place. They go around the engine's file layer on
// purpose, so that a test sees and damages the disk as it is.
//
// Reading a missing file gives no bytes. Writing or patching a file that
// cannot be opened or written throws, so that a test never goes on believing
// it laid out damage that is not there.
#pragma once

#include <cstdint>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace kv::testsupport {

using FileBytes = std::vector<std::uint8_t>;

inline FileBytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return FileBytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFileBytes(const std::string& path, const FileBytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

// Overwrites bytes.size() bytes at `at`; the file must exist.
inline void PatchFileBytes(const std::string& path, std::int64_t at, const FileBytes& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(at));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f.flush()) throw std::runtime_error("cannot patch " + path);
}

}  // namespace kv::testsupport
