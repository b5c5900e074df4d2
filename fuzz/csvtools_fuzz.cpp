// Parses arbitrary bytes as a separated-value text and checks what the reader
// promises: every row and cell is reachable without fault, out-of-range reads
// are empty, and a data row written back by LineText reads back to the same
// fields (when no field holds the escape character, which LineText does not
// escape).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "foundation/csvtools.h"
#include "foundation/utf.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 65536) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = kv::SplitTextLines(bytes);

  for (bool noEscape : {false, true}) {
    kv::TCsvReader reader;
    reader.SetNoEscape(noEscape);
    const bool loaded = reader.Load("", &lines);
    if (!loaded && (reader.RowCount() != 0 || reader.ColumnCount() != 0)) std::abort();
    if (!reader.HeaderName(reader.ColumnCount()).empty()) std::abort();
    if (reader.GetRow(reader.RowCount()) != nullptr || reader.GetRow(-1) != nullptr) std::abort();
    if (reader.TypesLine() && !kv::IsTypesLine(*reader.TypesLine())) std::abort();

    for (int r = 0; r < reader.RowCount(); ++r) {
      const kv::TCsvRow* row = reader.GetRow(r);
      if (!row || row->FieldCount() == 0) std::abort();
      if (!reader.Cell(r, row->FieldCount()).empty()) std::abort();
      if (reader.Cell(r, 0) != row->Field(0)) std::abort();
      bool hasEscape = false;
      for (const auto& f : row->Fields()) hasEscape = hasEscape || f.find('\\') != std::string::npos;
      if (noEscape || hasEscape) continue;
      kv::TCsvRow again(&reader);
      again.SetText(row->LineText());
      if (again.Fields() != row->Fields()) std::abort();
    }
    std::string type;
    std::int32_t length = 0;
    if (!lines.empty()) (void)kv::ParseColumnDeclaration(lines.front(), type, length);
  }
  return 0;
}
