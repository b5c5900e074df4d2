// Feeds arbitrary bytes as an existing dBASE file to the writer that appends
// to it. A file it accepts must come out with one more record, a consistent
// header and a single end mark; one it refuses must be left as it was.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "export/dbf32.h"

namespace {
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
std::uint32_t U32(const std::string& b, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + static_cast<std::size_t>(i)]);
  return v;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string path = "/tmp/kv_dbf32_fuzz_" + std::to_string(getpid()) + ".dbf";
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << input;
  {
    kv::TDbfFieldTable table;
    std::uint32_t count = 0;
    std::uint16_t length = 0;
    kv::DbfReadStructure(table, count, path, length);
    if (table.size() > static_cast<std::size_t>(kv::kDbfMaxFields)) std::abort();
  }
  std::uint32_t before = 0;
  bool ok = false;
  std::uint32_t finished = 1;
  {
    kv::TDbfWriter w(path);
    ok = w.Ok();
    if (ok) {
      before = w.RecordCount();
      for (const auto& f : w.Fields()) {
        w.SetString(f.name, "some text that is long enough to be cut somewhere");
        w.SetFloat(f.name, -12345.678);
      }
      if (w.Post() != 0) std::abort();
      finished = w.Finish();
    }
  }
  const std::string out = Slurp(path);
  if (!ok) {
    if (out != input) std::abort();
  } else if (finished == 0) {
    if (out.size() < 12 || out.back() != 0x1A || U32(out, 4) != before + 1) std::abort();
  }
  unlink(path.c_str());
  return 0;
}
