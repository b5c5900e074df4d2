// cfgtools: TConfig, the one settings object of the program.
//
// TConfig owns at most one back-end (the commented INI file, or the registry
// store once it exists), keeps the current section itself and reads and
// writes typed values of that section. It fixes the stored text forms, so
// that every back-end stores them alike:
//   - strings: control characters escaped inside "\?<" ... ">?/";
//   - dates "yyyy-mm-dd", times "hh:mm:ss", date-times "yyyy-mm-dd hh:mm:ss";
//   - binary data "HEX:" + two hex digits per byte (INI back-end);
//   - host and port "host:port";
//   - protected values "$@!" + enciphered text + "!#$". The enciphered text
//     carries 2 salt letters, a digit n (5..9), n more salt letters, the
//     CRC-32 of the value as 8 upper-case hex digits, and the value.
// Lifecycle: create, open, SetSection, reads and writes, UpdateFile (the
// explicit save, which raises on failure), destroy. A modified object saves
// once more when destroyed; that save never throws, a failure is logged.
// Invariants: a read-only store is never written (ReadScrambled included);
// writes without an open store or section raise with the messages below.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/simplestrfunc.h"
#include "settings/cfgtoolsini.h"

namespace kv {

class TStream;

// "Zadny config neni otevren", "No section specified...", untranslatable names.
class EInvalidSection : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EReadOnlyWriting : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
class EInvalidData : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using TDateTime = simplestrfunc::TDateTime;

// What TConfig needs of a store. The INI back-end implements it over
// TStreamIniFile; the registry store plugs in through the same interface
// (SetRegistryBackendFactory).
class TConfigBackend {
 public:
  using Lines = std::vector<std::string>;
  virtual ~TConfigBackend() = default;

  virtual int StorageKind() const = 0;  // 1 INI, 2 registry
  // The registry store keeps values directly under its key (empty section).
  virtual bool AcceptsEmptySection() const = 0;
  virtual bool GetReadOnly() const = 0;
  virtual void SetReadOnly(bool value) = 0;

  virtual std::string ReadString(const std::string& sec, std::string_view ident, std::string_view def) = 0;
  virtual void WriteString(const std::string& sec, std::string_view ident, std::string_view value) = 0;
  virtual std::string ReadExpandString(const std::string& sec, std::string_view ident, std::string_view def) = 0;
  virtual void WriteExpandString(const std::string& sec, std::string_view ident, std::string_view value) = 0;
  virtual std::string ReadMultiString(const std::string& sec, std::string_view ident, std::string_view def) = 0;
  virtual void WriteMultiString(const std::string& sec, std::string_view ident, std::string_view value) = 0;
  virtual std::int32_t ReadInteger(const std::string& sec, std::string_view ident, std::int32_t def) = 0;
  virtual void WriteInteger(const std::string& sec, std::string_view ident, std::int32_t value) = 0;
  virtual std::uint32_t ReadDWord(const std::string& sec, std::string_view ident, std::uint32_t def) = 0;
  virtual void WriteDWord(const std::string& sec, std::string_view ident, std::uint32_t value) = 0;
  virtual std::uint32_t ReadDWordValue(const std::string& sec, std::string_view ident, std::uint32_t def) = 0;
  virtual void WriteDWordValue(const std::string& sec, std::string_view ident, std::uint32_t value) = 0;
  virtual std::int64_t ReadInt64(const std::string& sec, std::string_view ident, std::int64_t def) = 0;
  virtual void WriteInt64(const std::string& sec, std::string_view ident, std::int64_t value) = 0;
  virtual void WriteFloat(const std::string& sec, std::string_view ident, double value) = 0;
  virtual bool ReadBool(const std::string& sec, std::string_view ident, bool def) = 0;
  virtual void WriteBool(const std::string& sec, std::string_view ident, bool value) = 0;
  // Bytes written at the stream's position, or -1 when there is no value.
  virtual std::int64_t ReadBinaryStream(const std::string& sec, std::string_view ident, TStream& stream) = 0;
  // The bytes from the stream's position to its end.
  virtual void WriteBinaryStream(const std::string& sec, std::string_view ident, TStream& stream) = 0;
  // The store's own date and date-time forms.
  virtual TDateTime ReadDate(const std::string& sec, std::string_view ident, TDateTime def) = 0;
  virtual TDateTime ReadDateTime(const std::string& sec, std::string_view ident, TDateTime def) = 0;
  virtual void WriteDateTime(const std::string& sec, std::string_view ident, TDateTime value) = 0;

  virtual void ReadSection(const std::string& sec, Lines& names) = 0;
  virtual void ReadSections(Lines& names) = 0;
  virtual void ReadSectionValues(const std::string& sec, Lines& lines) = 0;
  virtual void EraseSection(const std::string& sec) = 0;
  virtual void DeleteKey(const std::string& sec, std::string_view ident) = 0;
  virtual bool ValueExists(const std::string& sec, std::string_view ident) = 0;
  virtual bool SectionExists(const std::string& sec) = 0;
  virtual void WriteSectionValues(const std::string& sec, const Lines& lines) = 0;
  virtual void Clear() = 0;
  // Whole store as commented INI text, and back.
  virtual void GetStrings(Lines& lines) = 0;
  virtual void SetStrings(const Lines& lines) = 0;
  // Writes the store through; raises on failure.
  virtual void UpdateFile() = 0;
};

// The back-end calls that both stores (the INI text and the registry model)
// answer under the same names, forwarded to the store once for both. A
// back-end adds what its store does its own way.
template <class Store>
class TStoreBackend : public TConfigBackend {
 public:
  using Str = const std::string&;
  using Id = std::string_view;
  explicit TStoreBackend(std::unique_ptr<Store> store) : store_(std::move(store)) {}

  bool GetReadOnly() const override { return store_->ReadOnly(); }
  void SetReadOnly(bool value) override { store_->SetReadOnly(value); }
  std::string ReadString(Str s, Id i, std::string_view d) override { return store_->ReadString(s, i, d); }
  void WriteString(Str s, Id i, std::string_view v) override { store_->WriteString(s, i, v); }
  std::string ReadExpandString(Str s, Id i, std::string_view d) override { return store_->ReadExpandString(s, i, d); }
  void WriteExpandString(Str s, Id i, std::string_view v) override { store_->WriteExpandString(s, i, v); }
  std::string ReadMultiString(Str s, Id i, std::string_view d) override { return store_->ReadMultiString(s, i, d); }
  void WriteMultiString(Str s, Id i, std::string_view v) override { store_->WriteMultiString(s, i, v); }
  std::int32_t ReadInteger(Str s, Id i, std::int32_t d) override { return store_->ReadInteger(s, i, d); }
  void WriteInteger(Str s, Id i, std::int32_t v) override { store_->WriteInteger(s, i, v); }
  std::uint32_t ReadDWord(Str s, Id i, std::uint32_t d) override { return store_->ReadDWord(s, i, d); }
  void WriteDWord(Str s, Id i, std::uint32_t v) override { store_->WriteDWord(s, i, v); }
  std::uint32_t ReadDWordValue(Str s, Id i, std::uint32_t d) override { return store_->ReadDWordValue(s, i, d); }
  void WriteDWordValue(Str s, Id i, std::uint32_t v) override { store_->WriteDWordValue(s, i, v); }
  std::int64_t ReadInt64(Str s, Id i, std::int64_t d) override { return store_->ReadInt64(s, i, d); }
  void WriteInt64(Str s, Id i, std::int64_t v) override { store_->WriteInt64(s, i, v); }
  void WriteFloat(Str s, Id i, double v) override { store_->WriteFloat(s, i, v); }
  bool ReadBool(Str s, Id i, bool d) override { return store_->ReadBool(s, i, d); }
  void WriteBool(Str s, Id i, bool v) override { store_->WriteBool(s, i, v); }
  TDateTime ReadDate(Str s, Id i, TDateTime d) override { return store_->ReadDate(s, i, d); }
  TDateTime ReadDateTime(Str s, Id i, TDateTime d) override { return store_->ReadDateTime(s, i, d); }
  void WriteDateTime(Str s, Id i, TDateTime v) override { store_->WriteDateTime(s, i, v); }
  void ReadSection(Str s, Lines& names) override { store_->ReadSection(s, names); }
  void ReadSections(Lines& names) override { store_->ReadSections(names); }
  void ReadSectionValues(Str s, Lines& lines) override { store_->ReadSectionValues(s, lines); }
  void EraseSection(Str s) override { store_->EraseSection(s); }
  void DeleteKey(Str s, Id i) override { store_->DeleteKey(s, i); }
  bool ValueExists(Str s, Id i) override { return store_->ValueExists(s, i); }
  bool SectionExists(Str s) override { return store_->SectionExists(s); }
  void Clear() override { store_->Clear(); }

 protected:
  std::unique_ptr<Store> store_;
};

// The INI back-end over TStreamIniFile (binary values as "HEX:" text).
class TIniConfigBackend : public TStoreBackend<TStreamIniFile> {
 public:
  explicit TIniConfigBackend(std::unique_ptr<TStreamIniFile> ini);
  ~TIniConfigBackend() override;
  TStreamIniFile* File() const { return store_.get(); }

  int StorageKind() const override;
  bool AcceptsEmptySection() const override;
  std::int64_t ReadBinaryStream(const std::string& sec, std::string_view ident, TStream& stream) override;
  void WriteBinaryStream(const std::string& sec, std::string_view ident, TStream& stream) override;
  void WriteSectionValues(const std::string& sec, const Lines& lines) override;
  void GetStrings(Lines& lines) override;
  void SetStrings(const Lines& lines) override;
  void UpdateFile() override;
};

// Registry roots as the registry API numbers them.
inline constexpr std::uint32_t kHkeyCurrentUser = 0x80000001u;
inline constexpr std::uint32_t kHkeyLocalMachine = 0x80000002u;

class TConfig;
using RegistryBackendFactory =
    std::function<std::unique_ptr<TConfigBackend>(const std::string& keyPath, std::uint32_t root, TConfig& owner)>;
// Installed by the registry store; without one OpenRegistry raises EInvalidData.
void SetRegistryBackendFactory(RegistryBackendFactory factory);

// Where failures that cannot be raised (a save in a destructor) are reported:
// the event log (foundation/logger.h), level 0..7.
void ConfigLog(int level, std::string_view text);

// Protected values.
std::string ScrambleValue(std::string_view value);
// Empty when the text is damaged, forged or too short.
std::string UnscrambleValue(std::string_view text);
// The fixed key of protected values.
std::string_view ScrambleKey();

class TConfig {
 public:
  using Lines = std::vector<std::string>;

  TConfig();
  virtual ~TConfig();
  TConfig(const TConfig&) = delete;
  TConfig& operator=(const TConfig&) = delete;

  // Opens the INI back-end on a file (missing: empty store). Raises
  // EInvalidData for a folder name or an "SQL:" name.
  void OpenStorage(const std::string& fileName);
  void OpenRegistry(const std::string& keyPath, std::uint32_t root);
  // Takes an already built back-end (the registry store, a test double).
  void OpenBackend(std::unique_ptr<TConfigBackend> backend);
  // Frees the back-end without writing.
  void CloseStorage();
  // The INI back-end's file object, or null.
  TStreamIniFile* IniFile() const;

  virtual void Reset();
  virtual void SetReadOnly(bool value);
  bool GetReadOnly() const;
  virtual void SetSection(std::string_view name);
  virtual std::string GetSection() const;
  virtual std::string EncodeSectionName(std::string_view name) const;
  virtual std::string DecodeSectionName(std::string_view name) const;
  virtual int Capabilities() const { return 1; }
  virtual int GetStorageKind();
  bool Modified() const { return modified_; }

  virtual std::string ReadString(std::string_view ident, std::string_view def = {});
  virtual void WriteString(std::string_view ident, std::string_view value);
  virtual std::string ReadExpandString(std::string_view ident, std::string_view def = {});
  virtual void WriteExpandString(std::string_view ident, std::string_view value);
  virtual std::string ReadMultiString(std::string_view ident, std::string_view def = {});
  virtual void WriteMultiString(std::string_view ident, std::string_view value);
  virtual std::int32_t ReadInteger(std::string_view ident, std::int32_t def);
  virtual void WriteInteger(std::string_view ident, std::int32_t value);
  virtual std::uint32_t ReadDWord(std::string_view ident, std::uint32_t def);
  virtual void WriteDWord(std::string_view ident, std::uint32_t value);
  virtual std::uint32_t ReadDWordValue(std::string_view ident, std::uint32_t def);
  virtual void WriteDWordValue(std::string_view ident, std::uint32_t value);
  virtual std::int64_t ReadInt64(std::string_view ident, std::int64_t def);
  virtual void WriteInt64(std::string_view ident, std::int64_t value);
  // A stored zero, an empty or unreadable value give the default.
  virtual double ReadFloat(std::string_view ident, double def);
  virtual void WriteFloat(std::string_view ident, double value);
  virtual bool ReadBool(std::string_view ident, bool def);
  virtual bool ReadBoolean(std::string_view ident, bool def);
  virtual void WriteBool(std::string_view ident, bool value);
  virtual void WriteBoolean(std::string_view ident, bool value);
  // Returns the bytes written to the stream (-1 or 0 when there is no value).
  virtual std::int64_t ReadBinaryStream(std::string_view ident, TStream& stream);
  virtual void WriteBinaryStream(std::string_view ident, TStream& stream);
  virtual TDateTime ReadDate(std::string_view ident, TDateTime def);
  virtual void WriteDate(std::string_view ident, TDateTime value);
  virtual void WriteTime(std::string_view ident, TDateTime value);
  // -1 for a missing or unreadable date.
  virtual std::int32_t ReadSerialDate(std::string_view ident);
  virtual void WriteSerialDate(std::string_view ident, std::int32_t day);
  // 0 for an empty value, -1 for a text not exactly "hh:mm:ss".
  virtual std::int32_t ReadSerialTime(std::string_view ident);
  virtual void WriteSerialTime(std::string_view ident, std::int32_t seconds);
  virtual TDateTime ReadDateTime(std::string_view ident, TDateTime def);
  virtual TDateTime ReadDateTimeNative(std::string_view ident, TDateTime def);
  virtual void WriteDateTime(std::string_view ident, TDateTime value);
  virtual void WriteDateTimeNative(std::string_view ident, TDateTime value);
  // Copies up to `size` bytes of the binary value; false when nothing was read.
  virtual bool ReadBuffer(std::string_view ident, void* buffer, std::size_t size);
  virtual void WriteBuffer(std::string_view ident, const void* buffer, std::uint16_t size);
  virtual void ReadHostPort(std::string_view ident, std::string_view def, std::int32_t& port, std::string& host);
  virtual void WriteHostPort(std::string_view ident, std::string_view host, std::int32_t port);
  virtual std::string ReadScrambledRaw(std::string_view ident);
  virtual void WriteScrambledRaw(std::string_view ident, std::string_view value);
  // A plain stored value is returned and, on a writable store, stored
  // protected at once.
  virtual std::string ReadScrambled(std::string_view ident);
  virtual void WriteScrambled(std::string_view ident, std::string_view value);

  virtual void ReadSections(Lines& names);
  virtual void ReadSectionsWithPrefix(Lines& names, std::string_view prefix);
  virtual void ReadSection(std::string_view section, Lines& names);
  virtual void ReadSectionValues(std::string_view section, Lines& lines);
  virtual void ReadSectionKeys(std::string_view section, Lines& names);
  virtual void EraseSection(std::string_view section);
  virtual void DeleteKey(std::string_view section, std::string_view ident);
  virtual bool SectionExists(std::string_view section);
  virtual bool IdentExists(std::string_view section, std::string_view ident);
  virtual bool EraseCurrentSectionIfEmpty();
  virtual bool EraseSectionIfEmpty(std::string_view section);
  virtual bool DeleteKeyIfEmpty(std::string_view section, std::string_view ident);
  virtual bool DeleteCurrentKeyIfEmpty(std::string_view ident);
  virtual void ClearSection(std::string_view section);
  virtual void WriteSectionValues(std::string_view section, const Lines& lines);
  // The explicit save; raises when the store cannot be written.
  virtual void UpdateFile();
  virtual bool ValueExists(std::string_view section, std::string_view ident);
  virtual void Clear();
  virtual void GetStrings(Lines& lines);
  virtual void SetStrings(const Lines& lines);

 protected:
  void CheckOpen(bool forWrite) const;
  void CheckSection(std::string_view ident) const;
  TConfigBackend& ForRead(std::string_view ident);
  TConfigBackend& ForWrite(std::string_view ident);
  std::string Sec() const { return EncodeSectionName(section_); }

 private:
  std::unique_ptr<TConfigBackend> backend_;
  TStreamIniFile* iniFile_ = nullptr;  // owned by backend_ when the INI back-end is open
  std::string section_;
  bool modified_ = false;
  int storageKind_ = 0;
};

}  // namespace kv
