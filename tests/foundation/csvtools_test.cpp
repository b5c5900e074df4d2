/*
 * Checks the semicolon-separated reader: splitting lines into fields, writing rows and headers
 * back, parsing column type declarations, and spotting a types line after the header. It also
 * covers loading files while skipping empty lines, converting UTF-8 files that carry a byte order
 * mark, and a lazy mode for files over 1 MiB that must give the same cells as loading into memory.
 * Data rows and columns count from 0, and cells out of range read as empty.
 */
#include "foundation/csvtools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/cp1250.h"
#include "support/scratch.h"

using kv::TCsvReader;
using kv::TCsvRow;
using namespace kv::literals;
using Fields = std::vector<std::string>;

namespace {

// A row bound to a reader takes that reader's escape setting, so one reader per call keeps each
// split independent.
Fields Split(const std::string& line, bool noEscape = false) {
  TCsvReader reader;
  reader.SetNoEscape(noEscape);
  TCsvRow row(&reader);
  row.SetText(line);
  return row.Fields();
}

}  // namespace

TEST(CsvLine, SplitsFields) {
  struct Case { std::string line; Fields want; };
  // Expected rules: fields are trimmed, and a quote opens a field only at its very start, so a
  // quote after a space stays as text. Text after a closing quote is dropped up to the next
  // separator, but if no separator follows, that tail becomes a field of its own. A trailing
  // separator adds no empty field, except that a lone ";" gives one. An unclosed quote runs to the
  // end of the line.
  const Case cases[] = {
      {"a;\"b;c\";d", {"a", "b;c", "d"}},
      {"\"x\\\"y\";z", {"x\"y", "z"}},
      {"\"abc\"xyz;q", {"abc", "q"}},
      {"\"abc\"xyz", {"abc", "xyz"}},
      {"a;;b", {"a", "", "b"}},
      {"a;b;", {"a", "b"}},
      {" a ; b ", {"a", "b"}},
      {"a; \"b\"", {"a", "\"b\""}},
      {"\"\";x", {"", "x"}},
      {"\"\"x;y", {"", "y"}},
      {"\"open;ended", {"open;ended"}},
      {"\" padded \";\t", {"padded"}},
      {";", {""}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(Split(c.line), c.want) << c.line;
}

TEST(CsvLine, NoEscapeEndsQuotedFieldAtBackslashQuote) {
  // With NoEscape set, a backslash is data, so backslash-quote closes the field.
  EXPECT_EQ(Split("\"x\\\"y\";z", true), (Fields{"x\\", "z"}));
}

TEST(CsvLine, LineTextOfRowAndHeader) {
  TCsvReader reader;
  TCsvRow row(&reader);
  row.AddField("a\"b");
  row.AddField("c");
  // A row quotes every field and escapes inner quotes with a backslash, so splitting its text
  // gives back the fields. A header writes fields raw, and a field past the end reads as empty.
  EXPECT_EQ(row.LineText(), "\"a\\\"b\";\"c\"");
  EXPECT_EQ(Split(row.LineText()), (Fields{"a\"b", "c"}));
  kv::TCsvHeader header(&reader);
  header.AddField("a\"b");
  header.AddField("c");
  EXPECT_EQ(header.LineText(), "a\"b;c");
  EXPECT_EQ(header.Field(2), "");
}

TEST(CsvColumns, ParsesDeclarations) {
  struct Case { std::string text; bool ok; std::string type; int length; };
  // Type names are uppercased and aliases mapped, including the misspelt tynyint. A missing
  // length, or a length of 0, takes the type's default. A non-numeric or unclosed length fails but
  // still reports the type. Mixed brackets are accepted, and an unknown name fails and is returned
  // as written. len starts at -5, so every case must write it.
  const Case cases[] = {
      {"varchar[ 40 ]", true, "VARCHAR", 40}, {"VARCHAR(abc)", false, "VARCHAR", 250},
      {"STRING", true, "VARCHAR", 250},       {"int", true, "INT", 11},
      {"BIGINT(0)", true, "BIGINT", 20},      {"tynyint", true, "TINYINT", 1},
      {"Real", true, "DOUBLE", 0},            {"TIMESTAMP", true, "DATETIME", 0},
      {"DATE(8", false, "DATE", 0},           {"NUMBER X", false, "NUMBER X", 0},
      {"VARCHAR(30]", true, "VARCHAR", 30},
  };
  for (const auto& c : cases) {
    std::string type;
    std::int32_t len = -5;
    EXPECT_EQ(kv::ParseColumnDeclaration(c.text, type, len), c.ok) << c.text;
    EXPECT_EQ(type, c.type) << c.text;
    EXPECT_EQ(len, c.length) << c.text;
  }
}

TEST(CsvReader, TypesLineIsNotADataRow) {
  TCsvReader r;
  const std::vector<std::string> typed = {"name;count;day", "VARCHAR(30);INT;DATE", "x;1;2024-01-01"};
  // Loads from lines with no file name. The second line counts as a types line only if every
  // declaration parses. NUMBER does not, so that line becomes data row 0.
  ASSERT_TRUE(r.Load("", &typed));
  ASSERT_NE(r.TypesLine(), nullptr);
  EXPECT_EQ(r.RowCount(), 1);
  EXPECT_EQ(r.Cell(0, 0), "x");

  const std::vector<std::string> untyped = {"name;count", "NUMBER;INT", "x;1"};
  ASSERT_TRUE(r.Load("", &untyped));
  EXPECT_EQ(r.TypesLine(), nullptr);
  EXPECT_EQ(r.RowCount(), 2);
  EXPECT_EQ(r.Cell(0, 0), "NUMBER");
}

TEST(CsvReader, LoadsFileSkippingEmptyLines) {
  kv::testsupport::ScratchDir dir;
  TCsvReader r;
  // A failed load leaves the reader with no rows and no columns.
  EXPECT_FALSE(r.LoadFromFile(dir.Path("missing.csv")));
  EXPECT_EQ(r.RowCount(), 0);
  EXPECT_EQ(r.ColumnCount(), 0);

  // Blank and whitespace-only lines are skipped, both before the header and between rows. The
  // non-UTF-8 header is kept as code page bytes.
  const std::string f = dir.File("r.csv", "\r\n  \r\nDatum;Spot\xF8" "eba\r\n\r\n01.03.2024;1,5\r\n02.03.2024;2\r\n");
  ASSERT_TRUE(r.LoadFromFile(f));
  EXPECT_EQ(r.ColumnCount(), 2);
  EXPECT_EQ(r.HeaderName(1), "Spotřeba"_cp);
  EXPECT_EQ(r.HeaderName(2), "");
  ASSERT_EQ(r.RowCount(), 2);
  EXPECT_EQ(r.Cell(1, 1), "2");
  EXPECT_EQ(r.Cell(2, 0), "");
  EXPECT_EQ(r.Cell(0, 5), "");
  EXPECT_EQ(r.GetRow(2), nullptr);
  EXPECT_EQ(r.GetRow(-1), nullptr);

  // A file of blank lines only fails to load, and it also clears the rows from the previous load.
  EXPECT_FALSE(r.LoadFromFile(dir.File("blank.csv", "\r\n \r\n")));
  EXPECT_EQ(r.RowCount(), 0);
}

TEST(CsvReader, Utf8FileWithMarkIsConverted) {
  kv::testsupport::ScratchDir dir;
  TCsvReader r;
  ASSERT_TRUE(r.LoadFromFile(dir.File("u.csv", "\xEF\xBB\xBF" "Datum;Spot\xC5\x99" "eba\r\n1;2\r\n")));
  EXPECT_EQ(r.HeaderName(0), "Datum");
  EXPECT_EQ(r.HeaderName(1), "Spotřeba"_cp);
}

// Builds a file of exactly `size` bytes: header, types line, then rows padded
// by the last row's text.
static std::string SizedCsv(std::size_t size) {
  std::string text = "\r\nname;value\r\nVARCHAR(20);INT\r\n\r\n";
  int i = 0;
  // Stops while more than 40 bytes remain, so the final "last;" row padded with 'z' fills the file
  // exactly. Every thousandth row is followed by a blank line, which both modes must skip.
  while (text.size() + 40 < size) {
    text += "\"r" + std::to_string(i) + ";x\";" + std::to_string(i * 7) + "\r\n";
    if (i % 1000 == 0) text += "   \r\n";
    ++i;
  }
  text += "last;";
  text += std::string(size - text.size(), 'z');
  return text;
}

TEST(CsvReader, LazyModeAboveOneMebibyteGivesTheSameCells) {
  kv::testsupport::ScratchDir dir;
  TCsvReader inMemory, lazy;
  // 1048576 bytes still load into memory. One byte more switches to lazy mode, so the threshold is
  // strictly above 1 MiB.
  ASSERT_TRUE(inMemory.LoadFromFile(dir.File("m.csv", SizedCsv(1048576))));
  EXPECT_FALSE(inMemory.Lazy());
  ASSERT_TRUE(lazy.LoadFromFile(dir.File("l.csv", SizedCsv(1048577))));
  EXPECT_TRUE(lazy.Lazy());

  ASSERT_NE(lazy.TypesLine(), nullptr);
  EXPECT_EQ(lazy.ColumnCount(), 2);
  EXPECT_EQ(lazy.HeaderName(1), "value");
  ASSERT_EQ(lazy.RowCount(), inMemory.RowCount());
  // Compares rows around the blank-line insertions and near the end, in all columns including one
  // past the last.
  for (int row : {0, 1, 999, 1000, 1001, lazy.RowCount() - 2}) {
    for (int col : {0, 1, 2}) EXPECT_EQ(lazy.Cell(row, col), inMemory.Cell(row, col)) << row << "," << col;
  }
  EXPECT_EQ(lazy.Cell(0, 0), "r0;x");
  EXPECT_EQ(lazy.Cell(lazy.RowCount() - 1, 0), "last");
  // The last row's second field is the 'z' padding: the file size, less the offset of "last;",
  // less its 5 characters.
  EXPECT_EQ(lazy.Cell(lazy.RowCount() - 1, 1), std::string(1048577 - SizedCsv(1048577).find("last;") - 5, 'z'));
  EXPECT_EQ(lazy.Cell(lazy.RowCount(), 0), "");
  // One parsed row at a time: the same row object while the same row is asked for.
  const TCsvRow* r5 = lazy.GetRow(5);
  EXPECT_EQ(lazy.GetRow(5), r5);
  EXPECT_EQ(lazy.GetRow(6)->Field(0), "r6;x");

  // Loading a small file after a large one leaves lazy mode.
  ASSERT_TRUE(lazy.LoadFromFile(dir.File("s.csv", "a;b\r\n1;2\r\n")));
  EXPECT_FALSE(lazy.Lazy());
  EXPECT_EQ(lazy.RowCount(), 1);
  EXPECT_EQ(lazy.Cell(0, 1), "2");
}
