// cfgtoolsini: the commented INI file, TStreamIniFile.
//
// An in-memory section/key store loaded from INI text plus a separate comment
// cache built from the same text, so that a save writes back the user's
// comments around the current values.
//
// Text format (read and written):
//   - CP1250 bytes; lines end in CR LF when written (no byte-order mark);
//     loading accepts CR LF, LF or CR.
//   - "[name]" opens a section; "name=value" is an entry (name and value
//     trimmed); a line without "=" inside a section is kept as a bare line;
//     lines before the first header are no part of any section (no read
//     finds them) but are kept and written back first, with their comments.
//   - ";" or "#" starts a comment. ";" directly followed by name=value (no
//     blank in the name) is a commented-out field; "; " followed by text is a
//     comment and is written back unchanged.
//   - A comment block touching an item from above belongs to that item; a
//     block separated from it by a blank line belongs to the item above.
//     Commented-out fields are kept by name and written after their key (or
//     at the end of the section); they do not decide where blocks belong.
//   - A repeated section or key gets the comments that stood at its own
//     occurrence, so saving a saved text changes nothing.
//   - Names compare without regard to letter case, unless the loaded text had
//     two sections (or two keys of one section) differing only in case; then
//     the store is case-sensitive.
// Invariants:
//   - UpdateFile on a read-only store writes nothing.
//   - A file target is replaced atomically: the text goes to a temporary file
//     in the same folder, is flushed, and is renamed over the old file, so a
//     crash leaves either the old or the new file, never a truncated one.
//   - A file that may not be written (no write permission) is never
//     replaced; the save raises instead.
//   - Only a file that does not exist counts as missing; a file that cannot be
//     read raises, so the next save can never overwrite it with an empty store.
//   - A section, name or value containing CR or LF is refused: it would
//     change the structure of the file on the next load.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

class TStream;
class TStreamIniFile;

// A settings text file that cannot be read or written.
class EIniFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace cfgtoolsini {
// A typed read or write without a section.
class EInvalidSection : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A section, name or value that the text form cannot hold.
class EInvalidValue : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
}  // namespace cfgtoolsini

// Comments of one key. Lists hold texts without their marker; "" is a blank
// line inside a block.
struct TCommentedField {
  std::vector<std::string> before;  // above the key
  std::vector<std::string> after;   // below the key, before the next item
  std::string name;
};

struct TCommentedSection {
  std::string name;
  std::vector<TCommentedField> fields;
  std::vector<std::string> beforeHeader;
  std::vector<std::string> afterHeader;  // between the header and the first key
  std::vector<std::string> atEnd;
  std::vector<std::string> outNames;   // commented-out fields, index-aligned
  std::vector<std::string> outValues;

  TCommentedField* FindField(std::string_view name, bool caseSensitive);
  const TCommentedField* FindField(std::string_view name, bool caseSensitive) const;
};

class TCommentedCache {
 public:
  explicit TCommentedCache(std::uint8_t option) : option_(option) {}

  // Name of the internal section that holds keys standing before any header.
  static const std::string& NoSectionName();

  void Parse(const std::vector<std::string>& lines);
  // Two section names, or two key names of one section, equal but for case.
  bool HasCaseVariants() const;
  TCommentedSection* FindSection(std::string_view name, bool caseSensitive);
  const TCommentedSection* FindSection(std::string_view name, bool caseSensitive) const;
  // Replaces `lines` (the store's plain text) by the commented text.
  void WriteWithComments(const TStreamIniFile& store, std::vector<std::string>& lines,
                         bool caseSensitive) const;
  void Merge(const TCommentedCache& other, bool caseSensitive, bool replace);

  std::vector<TCommentedSection>& Sections() { return sections_; }
  const std::vector<TCommentedSection>& Sections() const { return sections_; }
  std::vector<std::string>& FileHead() { return fileHead_; }
  const std::vector<std::string>& FileHead() const { return fileHead_; }
  std::uint8_t Option() const { return option_; }

 private:
  std::vector<TCommentedSection> sections_;
  std::vector<std::string> fileHead_;
  std::uint8_t option_;
};

class TStreamIniFile {
 public:
  using Lines = std::vector<std::string>;

  // Loads `strings`, which also become the write-back target (not owned).
  static std::unique_ptr<TStreamIniFile> CreateFromStrings(Lines& strings, std::uint8_t option);
  // Loads the file when it exists; a missing file gives an empty store that
  // UpdateFile creates. Raises EIniFileError when the file cannot be read.
  static std::unique_ptr<TStreamIniFile> CreateFromFile(const std::string& fileName,
                                                        std::uint8_t option);
  // Loads the stream from position 0; the stream becomes the target (not owned).
  static std::unique_ptr<TStreamIniFile> CreateFromStream(TStream& stream, std::uint8_t option);

  virtual ~TStreamIniFile();
  TStreamIniFile(const TStreamIniFile&) = delete;
  TStreamIniFile& operator=(const TStreamIniFile&) = delete;

  virtual std::string ReadString(std::string_view section, std::string_view ident,
                                 std::string_view def) const;
  virtual void WriteString(std::string_view section, std::string_view ident, std::string_view value);
  // Decimal, or hexadecimal after "0x"; anything else gives the default.
  virtual std::int32_t ReadInteger(std::string_view section, std::string_view ident,
                                   std::int32_t def) const;
  virtual void WriteInteger(std::string_view section, std::string_view ident, std::int32_t value);
  // True for a non-zero integer or ON, TRUE, ANO, YES (any case).
  virtual bool ReadBool(std::string_view section, std::string_view ident, bool def) const;
  // Keeps the spelling style of the stored value (On/Off, Yes/No, Ano/Ne, 1/0).
  virtual void WriteBool(std::string_view section, std::string_view ident, bool value);
  // Hexadecimal pairs; returns the number of bytes written to the stream.
  virtual std::int64_t ReadBinaryStream(std::string_view section, std::string_view ident,
                                        TStream& stream) const;
  virtual void WriteBinaryStream(std::string_view section, std::string_view ident, TStream& stream);
  // Native date-time forms: "d.m.yyyy", "h:mm:ss" and both with a blank
  // between; reads also take the free-form date and time texts.
  virtual double ReadDate(std::string_view section, std::string_view ident, double def) const;
  virtual double ReadDateTime(std::string_view section, std::string_view ident, double def) const;
  virtual double ReadFloat(std::string_view section, std::string_view ident, double def) const;
  virtual double ReadTime(std::string_view section, std::string_view ident, double def) const;
  virtual void WriteDate(std::string_view section, std::string_view ident, double value);
  virtual void WriteDateTime(std::string_view section, std::string_view ident, double value);
  virtual void WriteFloat(std::string_view section, std::string_view ident, double value);
  virtual void WriteTime(std::string_view section, std::string_view ident, double value);
  virtual void ReadSection(std::string_view section, Lines& names) const;
  virtual void ReadSections(Lines& names) const;
  virtual void ReadSectionValues(std::string_view section, Lines& lines) const;
  virtual void EraseSection(std::string_view section);
  virtual void DeleteKey(std::string_view section, std::string_view ident);
  // Writes the commented text to the target; raises EIniFileError when a file
  // cannot be written (the store in memory is unchanged then).
  virtual void UpdateFile();

  virtual void GetStrings(Lines& lines) const;
  virtual void SetStrings(const Lines& lines);
  virtual void LoadComments(const Lines& lines);
  virtual void MergeComments(Lines& lines) const;
  virtual std::uint32_t ReadDWord(std::string_view section, std::string_view ident,
                                  std::uint32_t def) const;
  virtual void WriteDWord(std::string_view section, std::string_view ident, std::uint32_t value);
  virtual std::uint32_t ReadDWordValue(std::string_view section, std::string_view ident,
                                       std::uint32_t def) const;
  virtual void WriteDWordValue(std::string_view section, std::string_view ident, std::uint32_t value);
  virtual std::int64_t ReadInt64(std::string_view section, std::string_view ident,
                                 std::int64_t def) const;
  virtual void WriteInt64(std::string_view section, std::string_view ident, std::int64_t value);
  virtual std::string ReadExpandString(std::string_view section, std::string_view ident,
                                       std::string_view def) const;
  virtual void WriteExpandString(std::string_view section, std::string_view ident,
                                 std::string_view value);
  // Line breaks travel as the "_:<br>:_" marker; reads give CR LF.
  virtual std::string ReadMultiString(std::string_view section, std::string_view ident,
                                      std::string_view def) const;
  virtual void WriteMultiString(std::string_view section, std::string_view ident,
                                std::string_view value);
  // Appends the commented text to `lines`.
  virtual void SaveToStrings(Lines& lines) const;
  // Replaces store and comments from `lines` and sets the case rule.
  virtual void LoadFromStrings(const Lines& lines);
  // Replaces one section's lines (keeps its comments).
  virtual void WriteSectionValues(std::string_view section, const Lines* lines);

  bool ValueExists(std::string_view section, std::string_view ident) const;
  // At least one key in the section.
  bool SectionExists(std::string_view section) const;
  void Clear();
  // Empty section: the file-head comments; empty ident: the section's
  // comment; else the key's. Lines joined by CR LF.
  std::string GetComment(std::string_view section, std::string_view ident) const;

  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }
  bool CaseSensitive() const { return caseSensitive_; }
  const std::string& FileName() const { return fileName_; }
  std::uint8_t Option() const { return option_; }
  const TCommentedCache* Comments() const { return cache_.get(); }

 protected:
  explicit TStreamIniFile(std::uint8_t option) : option_(option) {}

 private:
  struct Entry {
    std::string name;  // a bare line keeps its whole text here
    std::string value;
    bool bare = false;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };

  bool SameName(std::string_view a, std::string_view b) const;
  Section* FindSection(std::string_view name);
  const Section* FindSection(std::string_view name) const;
  const Entry* FindEntry(std::string_view section, std::string_view ident) const;
  void CheckSection(std::string_view section, std::string_view ident) const;

  std::vector<Section> sections_;
  Lines head_;  // lines before the first header, trimmed
  Lines* targetStrings_ = nullptr;
  TStream* targetStream_ = nullptr;
  std::string fileName_;
  std::unique_ptr<TCommentedCache> cache_;
  std::uint8_t option_;
  bool readOnly_ = false;
  bool caseSensitive_ = false;
};

// Reads a whole file; false when it does not exist. Raises EIniFileError when
// it exists but cannot be read.
bool LoadFileIfExists(const std::string& fileName, std::string& bytes);
// Creates the folder (all missing levels) and replaces the file atomically.
// Raises EIniFileError on failure; the old file is then unchanged.
void SaveFileAtomically(const std::string& fileName, std::string_view bytes);

// Text helpers shared by the settings units.
namespace inidetail {
// Text of a settings file split into lines (CR LF, LF or CR ends).
std::vector<std::string> SplitIniLines(std::string_view text);
// Lines each followed by CR LF.
std::string JoinIniLines(const std::vector<std::string>& lines);
// Bytes <= 0x20 removed from both ends.
std::string Trim(std::string_view s);
// CP1250 upper case.
std::string Upper(std::string_view s);
// Decimal (optional sign) or "0x" + up to 8 hex digits; 32-bit range.
bool ParseIniInteger(std::string_view s, std::int32_t& v);
// Whole text as a signed 64-bit decimal (optional sign).
bool ParseDecimal64(std::string_view s, std::int64_t& v);
// "." or "," as the decimal mark; no locale.
bool ParseFloatText(std::string_view s, double& v);
// Shortest text that reads back to the same double, "." as the mark.
std::string FormatFloatText(double v);
bool HexPairsToBytes(std::string_view s, std::string& bytes);
std::string BytesToHexPairs(std::string_view bytes);
std::string MarkerToBreaks(std::string_view s);
std::string BreaksToMarker(std::string_view s);
// Native forms "d.m.yyyy", "h:mm:ss", "d.m.yyyy h:mm:ss"; the date part of a
// read also takes yyyy-mm-dd and other free-form day texts.
std::string FormatNativeDateTime(double dt, bool withDate, bool withTime);
bool ParseNativeDateTime(std::string_view s, bool wantDate, bool wantTime, double& dt);

// The number forms both settings stores (the INI text and the registry
// model) keep as strings, so that a value reads the same from either.
enum class TextForm : std::uint8_t { Float, Date, Time, DateTime };
std::string FormatTextForm(double value, TextForm form);
// The stored text (trimmed) read in the form; def when it does not read.
double ParseTextForm(std::string_view stored, TextForm form, double def);
// True for a non-zero number or ON, TRUE, ANO, YES (any case).
bool BoolFromText(std::string_view stored);
// The word for value in the spelling the stored text already uses
// (On/Off, Yes/No, Ano/Ne, 1/0), else True/False.
const char* BoolWordLike(std::string_view stored, bool value);
}  // namespace inidetail

}  // namespace kv
