// Field splitting, column declarations and the two loading modes of TCsvReader.
#include "foundation/csvtools.h"

#include <array>

#include "foundation/filefunc.h"
#include "foundation/simplestrfunc.h"
#include "foundation/utf.h"

namespace kv {

namespace {

std::string_view Trim(std::string_view s) { return simplestrfunc::datepicture::TrimBlanks(s); }

// Takes one field off the front of rest (see the header for the rules).
std::string TakeField(std::string_view& rest, char separator, char quote, bool escaping, char escape) {
  if (rest.empty()) return {};
  auto dropThroughSeparator = [&] {
    const auto sep = rest.find(separator);
    if (sep != std::string_view::npos) rest.remove_prefix(sep + 1);
  };
  if (rest.front() != quote) {
    const auto sep = rest.find(separator);
    std::string field(rest.substr(0, sep));
    // When no separator is left, rest becomes empty, which ends SetText's loop. A trailing
    // separator leaves rest empty, so no empty field follows it.
    rest = sep == std::string_view::npos ? std::string_view() : rest.substr(sep + 1);
    return field;
  }
  rest.remove_prefix(1);
  std::string field;
  for (;;) {
    const auto q = rest.find(quote);
    if (q == std::string_view::npos) {
      field.append(rest);
      rest = {};
      return field;
    }
    // A quote directly at the front closes the field, which gives "" for an empty quoted field. It
    // is checked first because rest[q - 1] would read before the start.
    if (q == 0) {
      rest.remove_prefix(1);
      dropThroughSeparator();
      return field;
    }
    if (!escaping || rest[q - 1] != escape) {
      field.append(rest.substr(0, q));
      rest.remove_prefix(q + 1);
      dropThroughSeparator();
      return field;
    }
    // The escape character itself is dropped and the quote kept. The loop then searches again
    // after that quote.
    field.append(rest.substr(0, q - 1));
    field.push_back(quote);
    rest.remove_prefix(q + 1);
  }
}

// The only type names IsTypesLine accepts, matched after ParseColumnDeclaration has upper-cased
// the name and replaced its aliases.
constexpr std::array<std::string_view, 8> kColumnTypes = {"VARCHAR", "INT",      "BIGINT", "TINYINT",
                                                          "DATE",    "TIME",     "DATETIME", "DOUBLE"};

}  // namespace

TCsvLine::TCsvLine(TCsvRoot* owner) : owner_(owner) {
  // The separator is copied once, so later changes to the owner's separator do not reach existing
  // lines. Reset reapplies it to the header.
  if (owner) separator_ = owner->Separator();
}

void TCsvLine::SetText(std::string_view text) {
  fields_.clear();
  raw_.assign(text);
  // The escape and quote characters are read from the owner on every call. Without an owner they
  // default to backslash and double quote. An escape of '\0', as TCsvReader gives with no-escape
  // on, turns escaping off.
  const char escape = owner_ ? owner_->EscapeChar() : '\\';
  const bool escaping = escape != '\0';
  const char quote = owner_ ? owner_->Quote() : '"';
  // The whole line is trimmed first, then each field again after unquoting. Blanks at the ends of
  // a quoted value are therefore lost as well.
  std::string_view rest = Trim(text);
  while (!rest.empty()) fields_.emplace_back(Trim(TakeField(rest, separator_, quote, escaping, escape)));
}

std::string TCsvLine::Field(int index) const {
  if (index < 0 || index >= FieldCount()) return {};
  return fields_[static_cast<std::size_t>(index)];
}

std::string TCsvHeader::LineText() const {
  std::string out;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (i) out.push_back(separator_);
    out.append(fields_[i]);
  }
  return out;
}

// The fields are always quoted with '"' and escaped with a backslash, whatever the owner's quote
// or escape settings are. Only the separator comes from the line.
std::string TCsvRow::LineText() const {
  std::string out;
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (i) out.push_back(separator_);
    out.push_back('"');
    for (char c : fields_[i]) {
      if (c == '"') out.push_back('\\');
      out.push_back(c);
    }
    out.push_back('"');
  }
  return out;
}

TCsvRoot::TCsvRoot() : header_(this) {}

// Examples: "varchar(40)" gives VARCHAR, 40 and true. "int" gives INT, 11 and true. "timestamp[0]"
// gives DATETIME, 0 and true, since DATETIME has no default length. "double precision" gives false
// because of the space.
bool ParseColumnDeclaration(std::string_view text, std::string& typeName, std::int32_t& length) {
  const std::string upper = simplestrfunc::UpperCaseCz(text);
  const std::string_view t = Trim(upper);
  bool ok;
  length = 0;
  auto open = t.find('(');
  if (open == std::string_view::npos) open = t.find('[');
  if (open != std::string_view::npos) {
    typeName.assign(Trim(t.substr(0, open)));
    const std::string_view rest = Trim(t.substr(open + 1));
    // Either closing bracket ends the length, whichever one opened it.
    auto end = rest.find(')');
    if (end == std::string_view::npos) end = rest.find(']');
    // A missing closing bracket gives false, but typeName is still set and its aliases and default
    // length are still applied.
    if (end == std::string_view::npos) {
      ok = false;
    } else {
      std::int32_t n = 0;
      ok = simplestrfunc::TryParseInt(Trim(rest.substr(0, end)), n);
      if (ok) length = n;
    }
  } else {
    typeName.assign(t);
    ok = t.find(' ') == std::string_view::npos;
  }
  if (typeName == "STRING") typeName = "VARCHAR";
  else if (typeName == "FLOAT" || typeName == "REAL") typeName = "DOUBLE";
  else if (typeName == "TIMESTAMP") typeName = "DATETIME";
  else if (typeName == "TYNYINT") typeName = "TINYINT";
  if (length <= 0) {
    if (typeName == "VARCHAR") length = 250;
    else if (typeName == "INT") length = 11;
    else if (typeName == "BIGINT") length = 20;
    else if (typeName == "TINYINT") length = 1;
    else length = 0;
  }
  return ok;
}

bool IsTypesLine(const TCsvLine& line) {
  if (line.FieldCount() == 0) return false;
  for (const auto& f : line.Fields()) {
    std::string type;
    std::int32_t len = 0;
    // One field that fails to parse or names an unknown type makes the whole line ordinary data.
    // An empty line was already rejected above.
    if (!ParseColumnDeclaration(Trim(f), type, len)) return false;
    const std::string name(Trim(simplestrfunc::UpperCaseCz(type)));
    bool known = false;
    for (auto k : kColumnTypes) known = known || name == k;
    if (!known) return false;
  }
  return true;
}

// The cached row goes together with the line index, because it was parsed from the previous file.
void TCsvReader::Reset() {
  rows_.clear();
  types_.reset();
  header_.Clear();
  header_.SetSeparator(separator_);
  lines_.Close();
  cached_.reset();
  cachedIndex_ = -1;
}

// The first non-blank line is the header. Only the second non-blank line can be taken as the types
// line, which the flag second enforces. Every later line is a data row, even when it looks like
// types.
void TCsvReader::LoadLines(const std::vector<std::string>& lines) {
  bool haveHeader = false, second = false;
  for (const auto& raw : lines) {
    const std::string_view line = Trim(raw);
    if (line.empty()) continue;
    if (!haveHeader) {
      header_.SetText(line);
      haveHeader = true;
      continue;
    }
    auto row = std::make_unique<TCsvRow>(this);
    row->SetText(line);
    if (!second && IsTypesLine(*row)) types_ = std::move(row);
    else rows_.push_back(std::move(row));
    second = true;
  }
}

bool TCsvReader::Load(std::string_view fileName, const std::vector<std::string>* lines) {
  Reset();
  if (lines) {
    LoadLines(*lines);
    return header_.FieldCount() > 0;
  }
  if (!PathExists(fileName)) return false;
  // Only files of kLazySize bytes or more are indexed lazily. If that open fails, the reader falls
  // back to loading the whole file.
  if (GetFileSize64(fileName) >= kLazySize && !lines_.Open(fileName)) lines_.Close();
  if (lines_.IsOpen()) {
    // Empty lines are removed from the index so that index 0 is the header and data row n sits at
    // n + 1.
    lines_.RemoveEmptyLines(false);
    if (lines_.Count() == 0) {
      Reset();
      return false;
    }
    header_.SetText(lines_.GetLine(0));
    if (lines_.Count() >= 2) {
      auto row = std::make_unique<TCsvRow>(this);
      row->SetText(lines_.GetLine(1));
      if (IsTypesLine(*row)) {
        types_ = std::move(row);
        // Deleting the types line from the index keeps GetRow's row + 1 mapping valid.
        lines_.Delete(1);
      }
    }
    // In lazy mode the result is true even when the header line splits into no fields, unlike the
    // two whole-file paths.
    return true;
  }
  std::vector<std::string> fileLines;
  if (!LoadStringsStripBom(fileName, fileLines)) return false;
  LoadLines(fileLines);
  return header_.FieldCount() > 0;
}

int TCsvReader::RowCount() const {
  // Subtracts the header line, so an index holding only the header gives 0.
  if (lines_.IsOpen()) return lines_.Count() > 0 ? lines_.Count() - 1 : 0;
  return static_cast<int>(rows_.size());
}

const TCsvRow* TCsvReader::GetRow(int row) const {
  if (row < 0 || row >= RowCount()) return nullptr;
  if (!lines_.IsOpen()) return rows_[static_cast<std::size_t>(row)].get();
  // Only one parsed row is kept. Asking for another row replaces it and invalidates the pointer
  // returned before. The const_cast is there because a row needs a non-const owner to read the
  // separator and escape settings.
  if (cachedIndex_ != row || !cached_) {
    cached_.reset();
    auto r = std::make_unique<TCsvRow>(const_cast<TCsvReader*>(this));
    r->SetText(lines_.GetLine(row + 1));
    cached_ = std::move(r);
    cachedIndex_ = row;
  }
  return cached_.get();
}

std::string TCsvReader::Cell(int row, int column) const {
  const TCsvRow* r = GetRow(row);
  return r ? r->Field(column) : std::string();
}

}  // namespace kv
