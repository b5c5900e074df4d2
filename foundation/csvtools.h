// csvtools: the reader of separated-value text files (";" by default).
//
// A file is a header line, optionally a line of column types, and data rows.
// Lines are trimmed and empty lines skipped. Files of up to 1 MiB are parsed
// whole at load time; a larger file is read lazily: only the line-start index
// (TFileLines) is kept and one data row is parsed at a time, so at most one
// parsed data row exists in that mode.
//
// Splitting a line into fields: a field is the text up to the next separator,
// trimmed. A field that begins with the quote character runs to the next quote
// not preceded by the escape character (a backslash, unless the reader's
// no-escape option is set); an escaped quote joins the field as a quote. Text
// between a closing quote and the next separator is dropped. An unterminated
// quoted field takes the rest of the line. A trailing separator adds no empty
// field. Parsing never fails: odd text gives odd fields, never an error.
//
// Types line: every field a column declaration "TYPE", "TYPE(len)" or
// "TYPE[len]" of VARCHAR, INT, BIGINT, TINYINT, DATE, TIME, DATETIME, DOUBLE
// (aliases STRING, FLOAT, REAL, TIMESTAMP, TYNYINT).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/numlist.h"

namespace kv {

class TCsvRoot;

// One line's fields.
class TCsvLine {
 public:
  explicit TCsvLine(TCsvRoot* owner);
  virtual ~TCsvLine() = default;

  void SetText(std::string_view text);
  void AddField(std::string_view text) { fields_.emplace_back(text); }
  std::string Field(int index) const;  // "" beyond the last field
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  void Clear() { fields_.clear(); }
  const std::vector<std::string>& Fields() const { return fields_; }
  const std::string& RawText() const { return raw_; }
  char Separator() const { return separator_; }
  void SetSeparator(char c) { separator_ = c; }
  virtual std::string LineText() const = 0;

 protected:
  std::vector<std::string> fields_;
  char separator_ = ';';
  TCsvRoot* owner_;
  std::string raw_;
};

// Header: the fields joined by the separator as they are.
class TCsvHeader : public TCsvLine {
 public:
  using TCsvLine::TCsvLine;
  std::string LineText() const override;
};

// Data row: every field quoted, inner quotes escaped with a backslash.
class TCsvRow : public TCsvLine {
 public:
  using TCsvLine::TCsvLine;
  std::string LineText() const override;
};

class TCsvRoot {
 public:
  TCsvRoot();
  virtual ~TCsvRoot() = default;
  TCsvRoot(const TCsvRoot&) = delete;
  TCsvRoot& operator=(const TCsvRoot&) = delete;

  char Separator() const { return separator_; }
  void SetSeparator(char c) { separator_ = c; }
  char Quote() const { return quote_; }
  // The escape character of quoted fields; '\0' for none.
  virtual char EscapeChar() const { return '\\'; }

  const TCsvHeader& Header() const { return header_; }
  const TCsvRow* TypesLine() const { return types_.get(); }

 protected:
  TCsvHeader header_;
  std::unique_ptr<TCsvRow> types_;
  std::vector<std::unique_ptr<TCsvRow>> rows_;
  char separator_ = ';';
  char quote_ = '"';
};

class TCsvReader : public TCsvRoot {
 public:
  // Files of this size or more are read lazily.
  static constexpr std::int64_t kLazySize = 0x100001;

  TCsvReader() = default;

  bool NoEscape() const { return noEscape_; }
  void SetNoEscape(bool on) { noEscape_ = on; }
  char EscapeChar() const override { return noEscape_ ? '\0' : '\\'; }

  bool LoadFromFile(std::string_view fileName) { return Load(fileName, nullptr); }
  // With lines given they are parsed and the file name is not used. True when
  // a header line was found.
  bool Load(std::string_view fileName, const std::vector<std::string>* lines);

  bool Lazy() const { return lines_.IsOpen(); }
  int RowCount() const;
  int ColumnCount() const { return header_.FieldCount(); }
  std::string HeaderName(int column) const { return header_.Field(column); }
  std::string Cell(int row, int column) const;
  // nullptr beyond the last row. In lazy mode the row stays valid until another
  // row is asked for or the reader is loaded again.
  const TCsvRow* GetRow(int row) const;

 private:
  void Reset();
  void LoadLines(const std::vector<std::string>& lines);

  mutable TFileLines lines_;
  mutable int cachedIndex_ = -1;
  mutable std::unique_ptr<TCsvRow> cached_;
  bool noEscape_ = false;
};

// Parses one column declaration; the type name comes back upper-cased with the
// aliases replaced, the length defaulted for VARCHAR, INT, BIGINT, TINYINT.
bool ParseColumnDeclaration(std::string_view text, std::string& typeName, std::int32_t& length);
// True when every field of the line is a declaration of a known column type.
bool IsTypesLine(const TCsvLine& line);

}  // namespace kv
