// cfgtoolsreg: TRegIniFile, the section/identifier model of an INI file on
// one registry key, and TRegisterIniFile, the back-end TConfig opens with
// OpenRegistry.
//
// Registry layout of a store:
// - The store's key is root\key path; the empty section is that key itself.
// - A section is a subkey named by its path below the store's key ("A\B" is
//   subkey B of subkey A); an identifier is a value in its section's key,
//   typed by the kind of its last write (rifString REG_SZ, rifMultiString
//   REG_MULTI_SZ, rifExpandString REG_EXPAND_SZ, rifDWord and
//   rifDWordBigEndian REG_DWORD, rifQWord REG_QWORD, rifBinary REG_BINARY).
// - Comments are REG_MULTI_SZ values, one line per string:
//   "_comment_$_global" in the store's key for the whole store;
//   "_comment_$_" + last level of a section's name in its parent's key for a
//   section; ident + "_$_comment" in the section's key for an identifier.
//   Listings never show comment values.
// Behaviour:
// - Writes, deletions and erasures collect in memory and reach the registry
//   in UpdateFile (also on destruction), in one batch: one lock and one file
//   write however many values changed.
// - Reads look at the collected changes first, then at the registry, and are
//   type-tolerant (a DWORD read as a string gives its decimal text, decimal
//   text read as a number gives the number).
// Invariants:
// - An erased section shows none of its old values again, also when it is
//   written anew before UpdateFile: the write-back clears its key first.
//   Erasing a section that has subkeys deletes its values and keeps the key
//   with the comments of the sections below it. Clear erases the sections;
//   the values of the store's own key stay.
// - A read-only store never writes; a store that could not get write access
//   (the machine root without rights) opens read-only and logs it.
// - A multi-line value reads back exactly as written (lines joined by CR LF).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "settings/cfgtools.h"
#include "settings/winregcore.h"

namespace kv {

class TStream;

enum TRegIniKind : std::uint8_t {
  rifString = 0,
  rifMultiString = 1,
  rifExpandString = 2,
  rifDWord = 3,
  rifQWord = 4,
  rifDWordBigEndian = 5,
  rifBinary = 6,
};
// "rifString", "rifMultiString", ...
std::string_view RegIniKindName(TRegIniKind kind);
// By the upper-cased name; an unknown name gives rifString.
TRegIniKind RegIniKindFromName(std::string_view name);

// The registry could not take the collected changes.
class ERegistryWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TRegIniFile {
 public:
  using Lines = std::vector<std::string>;

  TRegIniFile(HKEY root, std::string_view keyPath);
  virtual ~TRegIniFile();  // UpdateFile, failures logged
  TRegIniFile(const TRegIniFile&) = delete;
  TRegIniFile& operator=(const TRegIniFile&) = delete;

  virtual std::string ReadString(std::string_view section, std::string_view ident, std::string_view def);
  virtual void WriteString(std::string_view section, std::string_view ident, std::string_view value);
  virtual std::string ReadExpandString(std::string_view section, std::string_view ident, std::string_view def);
  virtual void WriteExpandString(std::string_view section, std::string_view ident, std::string_view value);
  // Lines joined by CR LF.
  virtual std::string ReadMultiString(std::string_view section, std::string_view ident, std::string_view def);
  virtual void WriteMultiString(std::string_view section, std::string_view ident, std::string_view value);
  virtual std::int32_t ReadInteger(std::string_view section, std::string_view ident, std::int32_t def);
  virtual void WriteInteger(std::string_view section, std::string_view ident, std::int32_t value);
  virtual std::uint32_t ReadDWord(std::string_view section, std::string_view ident, std::uint32_t def);
  virtual void WriteDWord(std::string_view section, std::string_view ident, std::uint32_t value);
  virtual std::uint32_t ReadDWordValue(std::string_view section, std::string_view ident, std::uint32_t def);
  virtual void WriteDWordValue(std::string_view section, std::string_view ident, std::uint32_t value);
  virtual std::int64_t ReadInt64(std::string_view section, std::string_view ident, std::int64_t def);
  virtual void WriteInt64(std::string_view section, std::string_view ident, std::int64_t value);
  // String values; "." or "," read as the decimal mark.
  virtual double ReadFloat(std::string_view section, std::string_view ident, double def);
  virtual void WriteFloat(std::string_view section, std::string_view ident, double value);
  // True for a non-zero number or ON, TRUE, ANO, YES; a write keeps the
  // stored spelling (On/Off, Yes/No, Ano/Ne, 1/0, else True/False).
  virtual bool ReadBool(std::string_view section, std::string_view ident, bool def);
  virtual void WriteBool(std::string_view section, std::string_view ident, bool value);
  // Bytes written at the stream's position, or -1 when there is no value.
  virtual std::int64_t ReadBinaryStream(std::string_view section, std::string_view ident, TStream& stream);
  // The bytes from the stream's position to its end.
  virtual void WriteBinaryStream(std::string_view section, std::string_view ident, TStream& stream);
  // String values in the native forms "d.m.yyyy", "h:mm:ss" and both.
  virtual double ReadDate(std::string_view section, std::string_view ident, double def);
  virtual void WriteDate(std::string_view section, std::string_view ident, double value);
  virtual double ReadTime(std::string_view section, std::string_view ident, double def);
  virtual void WriteTime(std::string_view section, std::string_view ident, double value);
  virtual double ReadDateTime(std::string_view section, std::string_view ident, double def);
  virtual void WriteDateTime(std::string_view section, std::string_view ident, double value);

  // Clears names, then the section's identifiers.
  virtual void ReadSection(std::string_view section, Lines& names);
  // Known sections that are not erased ("\" between levels).
  virtual void ReadSections(Lines& names);
  // ident=value lines.
  virtual void ReadSectionValues(std::string_view section, Lines& lines);
  virtual void EraseSection(std::string_view section);
  virtual void DeleteKey(std::string_view section, std::string_view ident);
  // Writes the collected changes; false when some could not be written (they
  // stay collected and modified stays set, so the next call tries again).
  virtual bool UpdateFile();

  // The typed read and write under every operation above. Numbers travel as
  // decimal text, binary data as upper-case hex pairs.
  std::string ReadTyped(std::string_view section, std::string_view ident, TRegIniKind kind, std::string_view def,
                        TStream* stream, std::int64_t* count);
  void WriteTyped(std::string_view section, std::string_view ident, std::string_view value, TRegIniKind kind,
                  TStream* stream);
  // Any stored value as text (binary as hex pairs); false when there is none.
  bool ReadValueAsText(std::string_view section, std::string_view ident, std::string& text);
  // Integer text as a DWORD or QWORD by its range, hex pairs with a decimal
  // digit as binary, anything else as a string.
  void WriteGuessedValue(std::string_view section, std::string_view ident, std::string_view text);
  // Identifiers of the registry key, then collected ones not among them;
  // with values, the ident=value lines instead.
  void ListSectionValues(std::string_view section, Lines& names, bool withValues);

  bool ValueExists(std::string_view section, std::string_view ident);
  // Among the known sections, erased ones included.
  bool SectionExists(std::string_view section) const;
  // Empty section: the store's comment; empty ident: the section's. Lines
  // joined by CR LF.
  std::string GetComment(std::string_view section, std::string_view ident);
  void SetComment(std::string_view section, std::string_view ident, std::string_view text);
  // Erases every known section.
  void Clear();

  bool ReadOnly() const { return readOnly_; }
  void SetReadOnly(bool value) { readOnly_ = value; }
  bool Modified() const { return modified_; }
  HKEY Root() const { return root_; }
  HKEY KeyHandle() const { return key_; }
  const std::string& KeyPath() const { return keyPath_; }

 // Drops every collected change without writing it (a TConfig closing its
  // store without saving).
  void DiscardChanges();

 private:
  struct Cached {
    std::string ident;
    std::string value;  // text, decimal number, or hex pairs for binary
    TRegIniKind kind = rifString;
    bool deleted = false;
  };
  struct CachedSection {
    std::string name;
    std::vector<Cached> idents;
  };
  struct CommentEntry {
    std::string name;
    std::string text;
  };
  struct CommentSection {
    std::string name;
    std::optional<std::string> section;       // set since the last write-back
    std::map<std::string, CommentEntry> idents;  // by upper-cased ident
  };

  static std::string StoredBytes(const Cached& c);
  bool Usable(const std::string& section) const;
  Cached* FindCached(const std::string& section, const std::string& ident);
  // The cached entry of section/ident, added (empty) when there is none yet.
  Cached* CachedEntry(const std::string& section, const std::string& ident);
  bool Lookup(const std::string& section, const std::string& ident, TRegIniKind kind, std::string& out);
  bool RegistryRead(const std::string& section, const std::string& ident, std::uint32_t& type, std::string& data);
  void AddKnownSection(const std::string& name);
  void CollectSections(const std::string& prefix, HKEY key, std::size_t depth);
  CommentSection& Comments(const std::string& section);

  HKEY root_;
  std::string keyPath_;
  HKEY key_ = kInvalidRegKey;
  std::vector<CachedSection> valueCache_;
  std::set<std::string> erased_;                  // upper-cased sections with status "deleted"
  std::map<std::string, std::string> clearFirst_;  // upper -> name: erased since the last write-back
  std::map<std::string, CommentSection> comments_;  // by upper-cased section
  std::optional<std::string> storeComment_;        // set since the last write-back
  Lines known_;
  Lines knownUpper_;
  bool readOnly_ = false;
  bool modified_ = false;
};

// The whole store as commented INI text, and back (see the settings object's
// GetStrings / SetStrings and WriteSectionValues).
void RegIniExportToIni(TRegIniFile& store, std::vector<std::string>& lines);
void RegIniImportAll(TRegIniFile& store, const std::vector<std::string>& lines);
void RegIniImportFromIni(TRegIniFile& store, std::string_view section, const std::vector<std::string>& lines);

class TRegisterIniFile : public TRegIniFile {
 public:
  // keyPathText may begin with the root's name ("CURRENT_USER\...").
  TRegisterIniFile(std::string_view keyPathText, TConfig* owner, HKEY root);

  // Section header lines of lines between full key names (root name + "\" +
  // key path + "\" + section) and section names. Raises EInvalidSection
  // "Cannot parse name " + name for a name outside the store.
  virtual void SectionsToNames(Lines& lines);
  virtual void NamesToSections(Lines& lines);

  const std::string& MirrorIniName() const { return mirrorIni_; }
  const std::string& SectionPrefix() const { return sectionPrefix_; }
  TConfig* Owner() const { return owner_; }

 private:
  std::string mirrorIni_;
  std::string sectionPrefix_;
  TConfig* owner_;
};

// TConfig's registry back-end over a TRegisterIniFile.
std::unique_ptr<TConfigBackend> MakeRegistryBackend(std::unique_ptr<TRegisterIniFile> store);
// Makes the registry store TConfig::OpenRegistry's back-end (again, when
// something else was installed); appcfg calls it itself.
void InstallRegistryBackend();

}  // namespace kv
