/*
 * Keeps settings in a registry key as an INI-like store: sections are subkey paths joined by
 * backslashes, and entries are values. Reads look first at the values collected in memory and then
 * at the registry. Writes, deletions, erased sections and comments are only collected, and
 * UpdateFile applies them to the registry in one batch; the destructor also calls it. Comments are
 * kept as REG_MULTI_SZ values under marked names. Export and import convert the store to INI text
 * and back through TStreamIniFile. TRegisterIniFile adds the mapping between section headers
 * written as full key paths and subkey names.
 */
#include "settings/cfgtoolsreg.h"

#include <algorithm>
#include <limits>

#include "foundation/streams.h"
#include "platform/regstore.h"
#include "settings/cfgtoolsini.h"

namespace kv {
namespace {

using inidetail::Trim;
using inidetail::Upper;

// Comment values live beside the values they describe. The store comment is in the store key, a
// section's comment is in its parent key under the prefix plus the section's last level, and a
// key's comment is in its section under the key name plus the suffix.
constexpr std::string_view kGlobalComment = "_comment_$_global";
constexpr std::string_view kSectionCommentPrefix = "_comment_$_";
constexpr std::string_view kIdentCommentSuffix = "_$_comment";

// The order must match the TRegIniKind values, because RegIniKindName indexes this table by kind
// and RegIniKindFromName casts an index back to a kind.
constexpr std::string_view kKindNames[] = {"rifString", "rifMultiString", "rifExpandString", "rifDWord",
                                           "rifQWord", "rifDWordBigEndian", "rifBinary"};

// Names matching either pattern, the global comment name included, are comment values and are
// hidden from listings.
bool IsCommentValue(std::string_view name) {
  return name.starts_with(kSectionCommentPrefix) || name.ends_with(kIdentCommentSuffix);
}

// Both dword kinds are written as REG_DWORD; any kind not listed is written as REG_SZ.
std::uint32_t RegTypeOf(TRegIniKind kind) {
  switch (kind) {
    case rifMultiString: return REG_MULTI_SZ;
    case rifExpandString: return REG_EXPAND_SZ;
    case rifDWord:
    case rifDWordBigEndian: return REG_DWORD;
    case rifQWord: return REG_QWORD;
    case rifBinary: return REG_BINARY;
    default: return REG_SZ;
  }
}

// A multi-string value's lines joined by CR LF; the list's NUL terminators
// are no line of it, so writing and reading back gives the same text.
std::string MultiData(std::string data) {
  std::string out;
  for (const char c : RegMultiStringText(std::move(data))) {
    if (c == '\0') out += "\r\n";
    else out += c;
  }
  return out;
}

// CR deleted, each LF a string boundary, then the list terminator.
std::string MultiBytes(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\r') continue;
    out += c == '\n' ? '\0' : c;
  }
  // One NUL ends the last string and one ends the list: "a\r\nb" becomes "a\0b\0\0", and the empty
  // text becomes "\0\0".
  out.append(2, '\0');
  return out;
}

// Integer text for a 32-bit read: decimal in the signed or unsigned range,
// or "0x" hexadecimal; its low 32 bits.
bool Parse32(std::string_view text, std::uint32_t& v) {
  const std::string t = Trim(text);
  std::int64_t n = 0;
  if (inidetail::ParseDecimal64(t, n)) {
    // The range covers both the signed and the unsigned 32-bit forms: "-1" and "4294967295" both
    // give 0xFFFFFFFF.
    if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::uint32_t>::max()) return false;
    v = static_cast<std::uint32_t>(n);
    return true;
  }
  std::int32_t i = 0;
  // Text that is not decimal is tried as "0x" hexadecimal: "0xFFFFFFFF" parses to -1, and the cast
  // gives 0xFFFFFFFF.
  if (!inidetail::ParseIniInteger(t, i)) return false;
  v = static_cast<std::uint32_t>(i);
  return true;
}

// Only decimal text is accepted, after trimming; hexadecimal is refused here.
bool Parse64(std::string_view text, std::int64_t& v) { return inidetail::ParseDecimal64(Trim(text), v); }

// "A\\B\\C" gives "C"; a name without a backslash is returned whole.
std::string LastLevel(const std::string& section) {
  const auto bs = section.rfind('\\');
  return bs == std::string::npos ? section : section.substr(bs + 1);
}

// "A\\B\\C" gives "A\\B"; a top-level section gives "", which stands for the store key itself.
std::string ParentOf(const std::string& section) {
  const auto bs = section.rfind('\\');
  return bs == std::string::npos ? std::string() : section.substr(0, bs);
}

// Each line gets the "; " marker that the INI format reads as a comment; an empty comment adds no
// line at all.
void AppendCommentBlock(std::vector<std::string>& lines, const std::string& comment) {
  if (comment.empty()) return;
  for (const auto& line : inidetail::SplitIniLines(comment)) lines.push_back("; " + line);
}

// Writes or (text empty) deletes a comment value in section of the store.
bool WriteCommentValue(HKEY storeKey, const std::string& section, std::string_view name, const std::string& text) {
  if (text.empty()) {
    // Deleting never creates a key: a missing section key, or a missing value, counts as success.
    const HKEY h = section.empty() ? storeKey : OpenRegKey(storeKey, section, KEY_ALL_ACCESS);
    if (h == kInvalidRegKey) return true;  // no key, no comment
    const std::uint32_t rc = regstore::DeleteValue(h, name);
    if (!section.empty()) regstore::CloseKey(h);
    return rc == regstore::kOk || rc == regstore::kNotFound;
  }
  // Writing creates the section key when it does not exist, so a comment can come before any value
  // of the section.
  const HKEY h = section.empty() ? storeKey : CreateRegKey(storeKey, section);
  if (h == kInvalidRegKey) return false;
  const std::uint32_t rc = regstore::SetValue(h, name, REG_MULTI_SZ, MultiBytes(text));
  if (!section.empty()) regstore::CloseKey(h);
  return rc == regstore::kOk;
}

}  // namespace

// A kind outside the table gets the first name, "rifString".
std::string_view RegIniKindName(TRegIniKind kind) {
  return static_cast<std::size_t>(kind) < std::size(kKindNames) ? kKindNames[kind] : kKindNames[0];
}

// The name compares without regard to case; an unknown name gives rifString.
TRegIniKind RegIniKindFromName(std::string_view name) {
  const std::string up = Upper(name);
  for (std::size_t i = 0; i < std::size(kKindNames); ++i)
    if (Upper(kKindNames[i]) == up) return static_cast<TRegIniKind>(i);
  return rifString;
}

// ---- Opening ----

TRegIniFile::TRegIniFile(HKEY root, std::string_view keyPath) : root_(root), keyPath_(Trim(keyPath)) {
  // Full access is tried first. When that fails the key is created and then reopened with full
  // access. Only when both fail is it opened for reading alone.
  key_ = OpenRegKey(root, keyPath_, KEY_ALL_ACCESS);
  if (key_ == kInvalidRegKey) {
    const HKEY created = CreateRegKey(root, keyPath_);
    if (created != kInvalidRegKey) {
      CloseRegKey(created);
      key_ = OpenRegKey(root, keyPath_, KEY_ALL_ACCESS);
    }
  }
  if (key_ == kInvalidRegKey) {
    // No write access (the machine root without rights): read what is there.
    key_ = OpenRegKey(root, keyPath_, KEY_READ);
    readOnly_ = true;
    ConfigLog(4, "Registry store " + RootKeyName(root) + "\\" + keyPath_ +
                     " cannot be written; opened read-only");
  }
  // Sections are collected once, from the subtree present at opening; later sections become known
  // only through writes made here.
  if (key_ != kInvalidRegKey) CollectSections("", key_, 0);
}

// Pending changes are written back. A failure is only logged, so the destructor never throws, and
// a read-only store reports success.
TRegIniFile::~TRegIniFile() {
  if (!UpdateFile())
    ConfigLog(3, "Registry store " + RootKeyName(root_) + "\\" + keyPath_ + ": settings not saved");
  if (key_ != kInvalidRegKey) CloseRegKey(key_);
}

// The recursion stops at regstore::kMaxDepth. A subkey "B" under "A" becomes the section "A\\B". A
// subkey that cannot be opened is still known, but the sections below it are not collected.
void TRegIniFile::CollectSections(const std::string& prefix, HKEY key, std::size_t depth) {
  if (depth >= regstore::kMaxDepth) return;
  std::vector<std::string> subs;
  ListRegSubkeys(key, "", subs);
  for (const auto& sub : subs) {
    const std::string name = prefix.empty() ? sub : prefix + "\\" + sub;
    AddKnownSection(name);
    const HKEY h = OpenRegKey(key, sub, KEY_READ);
    if (h == kInvalidRegKey) continue;
    CollectSections(name, h, depth + 1);
    CloseRegKey(h);
  }
}

// Duplicates are found without regard to case and the first spelling is kept. known_ and
// knownUpper_ stay index-aligned.
void TRegIniFile::AddKnownSection(const std::string& name) {
  const std::string up = Upper(name);
  if (std::find(knownUpper_.begin(), knownUpper_.end(), up) != knownUpper_.end()) return;
  known_.push_back(name);
  knownUpper_.push_back(up);
}

// ---- Reading ----

bool TRegIniFile::Usable(const std::string& section) const {
  const std::string up = Upper(section);
  if (erased_.count(up)) return false;
  return section.empty() || std::find(knownUpper_.begin(), knownUpper_.end(), up) != knownUpper_.end();
}

// A linear search without regard to case; nullptr when nothing was collected for the pair.
TRegIniFile::Cached* TRegIniFile::FindCached(const std::string& section, const std::string& ident) {
  const std::string us = Upper(section), ui = Upper(ident);
  for (auto& cs : valueCache_) {
    if (Upper(cs.name) != us) continue;
    for (auto& c : cs.idents)
      if (Upper(c.ident) == ui) return &c;
  }
  return nullptr;
}

// Creates the section group and the entry when they are missing; a new entry is an undeleted
// rifString. As a pointer into a vector, the result stays valid only until the cache grows again.
TRegIniFile::Cached* TRegIniFile::CachedEntry(const std::string& section, const std::string& ident) {
  if (Cached* c = FindCached(section, ident)) return c;
  const std::string us = Upper(section);
  auto it = std::find_if(valueCache_.begin(), valueCache_.end(),
                         [&](const CachedSection& cs) { return Upper(cs.name) == us; });
  if (it == valueCache_.end()) {
    valueCache_.push_back(CachedSection{section, {}});
    it = valueCache_.end() - 1;
  }
  it->idents.push_back(Cached{ident, {}, rifString, false});
  return &it->idents.back();
}

bool TRegIniFile::RegistryRead(const std::string& section, const std::string& ident, std::uint32_t& type,
                               std::string& data) {
  // Without an open key there is nothing to read, and every read falls back to its default.
  if (key_ == kInvalidRegKey) return false;
  // Values of a section erased since the last write-back are gone already.
  if (clearFirst_.count(Upper(section))) return false;
  // The store key is queried directly, so no handle has to be opened and closed for it.
  if (section.empty()) return regstore::QueryValue(key_, ident, &type, &data) == regstore::kOk;
  const HKEY h = OpenRegKey(key_, section, KEY_READ);
  if (h == kInvalidRegKey) return false;
  const bool ok = regstore::QueryValue(h, ident, &type, &data) == regstore::kOk;
  CloseRegKey(h);
  return ok;
}

// The registry bytes of a collected value: numbers from their decimal text
// (0 when it is none), binary from hex pairs, strings with their NULs.
std::string TRegIniFile::StoredBytes(const Cached& c) {
  std::string data;
  switch (c.kind) {
    case rifDWord:
    case rifDWordBigEndian: {
      std::uint32_t v = 0;
      // A value whose text is no number is stored as 0.
      if (!Parse32(c.value, v)) v = 0;
      return RegNumberBytes(v, 4);
    }
    case rifQWord: {
      std::int64_t v = 0;
      if (!Parse64(c.value, v)) v = 0;
      return RegNumberBytes(static_cast<std::uint64_t>(v), 8);
    }
    case rifBinary:
      // A value that is not valid hex pairs gives no bytes, because HexPairsToBytes clears its
      // output on failure.
      inidetail::HexPairsToBytes(c.value, data);
      return data;
    case rifMultiString:
      return MultiBytes(c.value);
    default:
      // String and expand-string data keeps its terminating NUL, as the registry holds it.
      return c.value + '\0';
  }
}

// The value as the kind wants it: text for the string kinds, decimal text for
// the numbers, raw bytes for binary. False: use the default.
bool TRegIniFile::Lookup(const std::string& section, const std::string& ident, TRegIniKind kind, std::string& out) {
  // An empty ident, or a section that is erased or unknown, means no value, and the caller uses
  // its default.
  if (ident.empty() || !Usable(section)) return false;
  std::uint32_t type = 0;
  std::string data;
  if (const Cached* c = FindCached(section, ident)) {
    // Read as the registry will hold it, so that a value reads the same
    // before and after the write-back.
    if (c->deleted) return false;
    type = RegTypeOf(c->kind);
    data = StoredBytes(*c);
  } else if (!RegistryRead(section, ident, type, data)) {
    return false;
  }
  // Data shorter than four bytes is no value. The number comes back as unsigned decimal text, in
  // the byte order the registry type names.
  auto dword = [&](bool bigEndian) {
    if (data.size() < 4) return false;
    out = std::to_string(static_cast<std::uint32_t>(RegBytesNumber(data, 4, bigEndian)));
    return true;
  };
  // A string read takes strings, multi-strings joined by CR LF, and numbers as decimal text.
  // Multi-string, expand-string and binary reads need their exact type. The number kinds also take
  // a REG_SZ holding numeric text.
  switch (kind) {
    case rifString:
      switch (type) {
        case REG_SZ:
        case REG_EXPAND_SZ: out = RegStringText(std::move(data)); return true;
        case REG_MULTI_SZ: out = MultiData(std::move(data)); return true;
        case REG_DWORD: return dword(false);
        case REG_DWORD_BIG_ENDIAN: return dword(true);
        case REG_QWORD:
          if (data.size() < 8) return false;
          out = std::to_string(static_cast<std::int64_t>(RegBytesNumber(data, 8, false)));
          return true;
        default: return false;
      }
    case rifMultiString:
      if (type != REG_MULTI_SZ) return false;
      out = MultiData(std::move(data));
      return true;
    case rifExpandString:
      if (type != REG_EXPAND_SZ) return false;
      out = RegStringText(std::move(data));
      return true;
    case rifDWord:
    case rifDWordBigEndian:
      switch (type) {
        case REG_DWORD: return dword(false);
        case REG_DWORD_BIG_ENDIAN: return dword(true);
        case REG_QWORD:
          if (data.size() < 8) return false;
          // A qword read as a dword keeps its low 32 bits: 0x100000005 reads as "5".
          out = std::to_string(static_cast<std::uint32_t>(RegBytesNumber(data, 8, false)));
          return true;
        case REG_SZ: {
          std::uint32_t v = 0;
          if (!Parse32(RegStringText(std::move(data)), v)) return false;
          out = std::to_string(v);
          return true;
        }
        default: return false;
      }
    case rifQWord:
      switch (type) {
        case REG_QWORD:
          if (data.size() < 8) return false;
          out = std::to_string(static_cast<std::int64_t>(RegBytesNumber(data, 8, false)));
          return true;
        case REG_DWORD: return dword(false);
        case REG_DWORD_BIG_ENDIAN: return dword(true);
        case REG_SZ: {
          std::int64_t v = 0;
          if (!Parse64(RegStringText(std::move(data)), v)) return false;
          out = std::to_string(v);
          return true;
        }
        default: return false;
      }
    case rifBinary:
      if (type != REG_BINARY) return false;
      out = std::move(data);
      return true;
  }
  return false;
}

std::string TRegIniFile::ReadTyped(std::string_view section, std::string_view ident, TRegIniKind kind,
                                   std::string_view def, TStream* stream, std::int64_t* count) {
  std::string out;
  const bool found = Lookup(Trim(section), Trim(ident), kind, out);
  // A binary value goes to the stream as raw bytes and comes back as hex pairs: bytes 0x01 and
  // 0xAB give "01AB". The count stays -1 when nothing was found or no stream was given.
  if (kind == rifBinary) {
    std::int64_t n = -1;
    if (found && stream) n = stream->Write(out.data(), static_cast<std::int64_t>(out.size()));
    if (count) *count = n;
    return found ? inidetail::BytesToHexPairs(out) : std::string(def);
  }
  return found ? out : std::string(def);
}

// The string read already covers strings and numbers; only binary data needs the second try, which
// turns it into hex pairs.
bool TRegIniFile::ReadValueAsText(std::string_view section, std::string_view ident, std::string& text) {
  const std::string sec = Trim(section), id = Trim(ident);
  if (Lookup(sec, id, rifString, text)) return true;
  std::string bytes;
  if (!Lookup(sec, id, rifBinary, bytes)) return false;
  text = inidetail::BytesToHexPairs(bytes);
  return true;
}

std::string TRegIniFile::ReadString(std::string_view section, std::string_view ident, std::string_view def) {
  return ReadTyped(section, ident, rifString, def, nullptr, nullptr);
}

std::string TRegIniFile::ReadExpandString(std::string_view section, std::string_view ident, std::string_view def) {
  return ReadTyped(section, ident, rifExpandString, def, nullptr, nullptr);
}

std::string TRegIniFile::ReadMultiString(std::string_view section, std::string_view ident, std::string_view def) {
  return ReadTyped(section, ident, rifMultiString, def, nullptr, nullptr);
}

std::uint32_t TRegIniFile::ReadDWord(std::string_view section, std::string_view ident, std::uint32_t def) {
  std::string out;
  std::uint32_t v = 0;
  // Lookup returns decimal text, which is parsed back to the number; text that does not parse
  // gives def.
  if (!Lookup(Trim(section), Trim(ident), rifDWord, out) || !Parse32(out, v)) return def;
  return v;
}

std::int32_t TRegIniFile::ReadInteger(std::string_view section, std::string_view ident, std::int32_t def) {
  // The unsigned value is reinterpreted, so a stored 4294967295 reads as -1; def goes through the
  // same casts and comes back unchanged.
  return static_cast<std::int32_t>(ReadDWord(section, ident, static_cast<std::uint32_t>(def)));
}

std::uint32_t TRegIniFile::ReadDWordValue(std::string_view section, std::string_view ident, std::uint32_t def) {
  return ReadDWord(section, ident, def);
}

std::int64_t TRegIniFile::ReadInt64(std::string_view section, std::string_view ident, std::int64_t def) {
  std::string out;
  std::int64_t v = 0;
  if (!Lookup(Trim(section), Trim(ident), rifQWord, out) || !Parse64(out, v)) return def;
  return v;
}

bool TRegIniFile::ReadBool(std::string_view section, std::string_view ident, bool def) {
  // The default goes in as a word, so a missing value reads as def through BoolFromText.
  return inidetail::BoolFromText(ReadString(section, ident, def ? "True" : "False"));
}

std::int64_t TRegIniFile::ReadBinaryStream(std::string_view section, std::string_view ident, TStream& stream) {
  // -1 when no binary value was found.
  std::int64_t n = -1;
  ReadTyped(section, ident, rifBinary, "", &stream, &n);
  return n;
}

// Floats, dates and times as strings in the forms the INI store uses too.
double TRegIniFile::ReadFloat(std::string_view s, std::string_view i, double def) {
  // The empty default does not parse in any form, so a missing value gives def.
  return inidetail::ParseTextForm(ReadString(s, i, ""), inidetail::TextForm::Float, def);
}
double TRegIniFile::ReadDate(std::string_view s, std::string_view i, double def) {
  return inidetail::ParseTextForm(ReadString(s, i, ""), inidetail::TextForm::Date, def);
}
double TRegIniFile::ReadTime(std::string_view s, std::string_view i, double def) {
  return inidetail::ParseTextForm(ReadString(s, i, ""), inidetail::TextForm::Time, def);
}
double TRegIniFile::ReadDateTime(std::string_view s, std::string_view i, double def) {
  return inidetail::ParseTextForm(ReadString(s, i, ""), inidetail::TextForm::DateTime, def);
}
void TRegIniFile::WriteFloat(std::string_view s, std::string_view i, double v) {
  WriteString(s, i, inidetail::FormatTextForm(v, inidetail::TextForm::Float));
}
void TRegIniFile::WriteDate(std::string_view s, std::string_view i, double v) {
  WriteString(s, i, inidetail::FormatTextForm(v, inidetail::TextForm::Date));
}
void TRegIniFile::WriteTime(std::string_view s, std::string_view i, double v) {
  WriteString(s, i, inidetail::FormatTextForm(v, inidetail::TextForm::Time));
}
void TRegIniFile::WriteDateTime(std::string_view s, std::string_view i, double v) {
  WriteString(s, i, inidetail::FormatTextForm(v, inidetail::TextForm::DateTime));
}

// ---- Writing ----

void TRegIniFile::WriteTyped(std::string_view section, std::string_view ident, std::string_view value,
                             TRegIniKind kind, TStream* stream) {
  const std::string sec = Trim(section), id = Trim(ident);
  // An empty ident, or a binary write without a stream, is ignored without any error.
  if (id.empty() || (kind == rifBinary && !stream)) return;
  if (!sec.empty()) AddKnownSection(sec);
  erased_.erase(Upper(sec));  // an erased section comes back to life (empty)
  std::string text(value);
  if (kind == rifBinary) {
    // The rest of the stream is read from its current position. A negative remainder counts as 0,
    // and the buffer shrinks to what Read actually returned.
    std::string bytes(static_cast<std::size_t>(std::max<std::int64_t>(stream->Size() - stream->Position(), 0)), '\0');
    bytes.resize(static_cast<std::size_t>(stream->Read(bytes.data(), static_cast<std::int64_t>(bytes.size()))));
    text = inidetail::BytesToHexPairs(bytes);
  }
  Cached* c = CachedEntry(sec, id);
  c->value = std::move(text);
  c->kind = kind;
  c->deleted = false;
  // Nothing reaches the registry until UpdateFile.
  modified_ = true;
}

void TRegIniFile::WriteString(std::string_view section, std::string_view ident, std::string_view value) {
  WriteTyped(section, ident, value, rifString, nullptr);
}

void TRegIniFile::WriteExpandString(std::string_view section, std::string_view ident, std::string_view value) {
  WriteTyped(section, ident, value, rifExpandString, nullptr);
}

void TRegIniFile::WriteMultiString(std::string_view section, std::string_view ident, std::string_view value) {
  WriteTyped(section, ident, value, rifMultiString, nullptr);
}

void TRegIniFile::WriteDWord(std::string_view section, std::string_view ident, std::uint32_t value) {
  // Numbers are collected as decimal text, and StoredBytes turns them into registry bytes at
  // write-back.
  WriteTyped(section, ident, std::to_string(value), rifDWord, nullptr);
}

void TRegIniFile::WriteInteger(std::string_view section, std::string_view ident, std::int32_t value) {
  // A negative integer is stored unsigned: -1 is kept as "4294967295".
  WriteDWord(section, ident, static_cast<std::uint32_t>(value));
}

void TRegIniFile::WriteDWordValue(std::string_view section, std::string_view ident, std::uint32_t value) {
  WriteDWord(section, ident, value);
}

void TRegIniFile::WriteInt64(std::string_view section, std::string_view ident, std::int64_t value) {
  WriteTyped(section, ident, std::to_string(value), rifQWord, nullptr);
}

void TRegIniFile::WriteBool(std::string_view section, std::string_view ident, bool value) {
  // The current value, whether collected or in the registry, is read first so that its spelling
  // style is kept.
  WriteString(section, ident, inidetail::BoolWordLike(ReadString(section, ident, ""), value));
}

void TRegIniFile::WriteBinaryStream(std::string_view section, std::string_view ident, TStream& stream) {
  WriteTyped(section, ident, "", rifBinary, &stream);
}

// Picks a registry type for imported text. Decimal text chooses by range: "5" is an integer,
// "3000000000" a dword and "-3000000000" a 64-bit value. Text that is not decimal but has an even
// length, consists of hex digits and holds at least one decimal digit becomes binary: "0A1B" gives
// two bytes, while "ABCD" stays a string. Anything else is written as trimmed text.
void TRegIniFile::WriteGuessedValue(std::string_view section, std::string_view ident, std::string_view text) {
  const std::string t = Trim(text);
  std::int64_t n = 0;
  if (inidetail::ParseDecimal64(t, n)) {
    if (n >= -2147483647LL && n < 2147483647LL) WriteInteger(section, ident, static_cast<std::int32_t>(n));
    else if (n >= 2147483647LL && n <= 4294967294LL) WriteDWord(section, ident, static_cast<std::uint32_t>(n));
    else WriteInt64(section, ident, n);
    return;
  }
  const bool hex = !t.empty() && t.size() % 2 == 0 &&
                   std::all_of(t.begin(), t.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }) &&
                   std::any_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (hex) {
    std::string bytes;
    // Each pair is taken as one byte in base 16; the check above has already made sure that every
    // character is a hex digit.
    for (std::size_t i = 0; i < t.size(); i += 2) bytes += static_cast<char>(std::stoi(t.substr(i, 2), nullptr, 16));
    TMemoryStream stream(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    WriteBinaryStream(section, ident, stream);
    return;
  }
  WriteString(section, ident, t);
}

// ---- Sections ----

void TRegIniFile::ListSectionValues(std::string_view section, Lines& names, bool withValues) {
  // Joins the registry's value names, skipped while a pending erase has cleared the section, with
  // the collected idents. Duplicates are dropped without regard to case, comment values and
  // deleted entries are left out, and registry names come first. With values, each line is
  // "name=text", and a value that cannot be read as text is skipped.
  names.clear();
  const std::string sec = Trim(section);
  if (!Usable(sec)) return;
  Lines idents;
  std::set<std::string> seen;
  auto add = [&](const std::string& name) {
    if (name.empty() || IsCommentValue(name) || !seen.insert(Upper(name)).second) return;
    if (const Cached* c = FindCached(sec, name); c && c->deleted) return;
    idents.push_back(name);
  };
  if (key_ != kInvalidRegKey && !clearFirst_.count(Upper(sec))) {
    Lines reg;
    if (sec.empty()) ListRegValueNames(key_, "", reg);
    else ListRegValueNames(key_, sec, reg);
    for (const auto& n : reg) add(n);
  }
  const std::string us = Upper(sec);
  for (const auto& cs : valueCache_)
    if (Upper(cs.name) == us)
      for (const auto& c : cs.idents) add(c.ident);
  if (!withValues) {
    names = std::move(idents);
    return;
  }
  for (const auto& id : idents) {
    std::string text;
    if (ReadValueAsText(sec, id, text)) names.push_back(id + "=" + text);
  }
}

void TRegIniFile::ReadSection(std::string_view section, Lines& names) { ListSectionValues(section, names, false); }

void TRegIniFile::ReadSections(Lines& names) {
  // Known names in the order they were found, without the erased ones.
  names.clear();
  for (std::size_t i = 0; i < known_.size(); ++i)
    if (!erased_.count(knownUpper_[i])) names.push_back(known_[i]);
}

void TRegIniFile::ReadSectionValues(std::string_view section, Lines& lines) {
  ListSectionValues(section, lines, true);
}

TRegIniFile::CommentSection& TRegIniFile::Comments(const std::string& section) {
  // The map key is upper case, and the first spelling seen becomes the name used at write-back.
  CommentSection& cs = comments_[Upper(section)];
  if (cs.name.empty()) cs.name = section;
  return cs;
}

void TRegIniFile::EraseSection(std::string_view section) {
  const std::string sec = Trim(section);
  const std::string us = Upper(sec);
  // erased_ hides the section from reads, and clearFirst_ makes UpdateFile delete its old registry
  // values before anything new is written.
  erased_.insert(us);
  clearFirst_.emplace(us, sec);
  // Values collected for it go too: a later write must not bring them back.
  valueCache_.erase(std::remove_if(valueCache_.begin(), valueCache_.end(),
                                   [&](const CachedSection& cs) { return Upper(cs.name) == us; }),
                    valueCache_.end());
  CommentSection& cs = Comments(sec);
  cs.idents.clear();
  // The empty text, not a reset, makes the write-back delete the stored section comment. The store
  // key's own comment is kept.
  if (!sec.empty()) cs.section = std::string();
  modified_ = true;
}

void TRegIniFile::DeleteKey(std::string_view section, std::string_view ident) {
  const std::string sec = Trim(section), id = Trim(ident);
  if (id.empty() || !Usable(sec)) return;
  // The deletion is collected and applied at write-back. The key's comment is set empty, so that
  // its comment value is deleted too.
  Cached* c = CachedEntry(sec, id);
  c->deleted = true;
  c->value.clear();
  Comments(sec).idents[Upper(id)] = CommentEntry{id, std::string()};
  modified_ = true;
}

bool TRegIniFile::ValueExists(std::string_view section, std::string_view ident) {
  const std::string sec = Trim(section), id = Trim(ident);
  if (id.empty() || !Usable(sec)) return false;
  // A collected entry decides without touching the registry; a deleted one no longer exists.
  if (const Cached* c = FindCached(sec, id)) return !c->deleted;
  std::uint32_t type = 0;
  std::string data;
  return RegistryRead(sec, id, type, data);
}

bool TRegIniFile::SectionExists(std::string_view section) const {
  const std::string up = Upper(Trim(section));
  // Only the known names are checked, whether they were found at opening or added by a write.
  return std::find(knownUpper_.begin(), knownUpper_.end(), up) != knownUpper_.end();
}

// The store's own key is no section: its values (and the store comment) stay.
void TRegIniFile::Clear() {
  // The loop runs over a copy of the known names; each section is erased one by one.
  for (const auto& name : Lines(known_)) EraseSection(name);
}

// ---- Comments ----

std::string TRegIniFile::GetComment(std::string_view section, std::string_view ident) {
  // A collected comment wins. Otherwise the stored value is read: the store comment from the store
  // key, a section comment from its parent key, and a key comment from its section. Only
  // REG_MULTI_SZ data counts.
  const std::string sec = Trim(section), id = Trim(ident);
  std::string where, name;
  if (sec.empty()) {
    if (storeComment_) return *storeComment_;
    name = std::string(kGlobalComment);
  } else {
    const auto it = comments_.find(Upper(sec));
    if (id.empty()) {
      if (it != comments_.end() && it->second.section) return *it->second.section;
      where = ParentOf(sec);
      name = std::string(kSectionCommentPrefix) + LastLevel(sec);
    } else {
      if (it != comments_.end()) {
        const auto ci = it->second.idents.find(Upper(id));
        if (ci != it->second.idents.end()) return ci->second.text;
      }
      // Comments of an erased section's old values are no longer read; the write-back deletes
      // them.
      if (clearFirst_.count(Upper(sec))) return {};
      where = sec;
      name = id + std::string(kIdentCommentSuffix);
    }
  }
  if (key_ == kInvalidRegKey) return {};
  std::string data;
  std::uint32_t type = 0;
  bool ok;
  if (where.empty()) {
    ok = regstore::QueryValue(key_, name, &type, &data) == regstore::kOk;
  } else {
    const HKEY h = OpenRegKey(key_, where, KEY_READ);
    ok = h != kInvalidRegKey && regstore::QueryValue(h, name, &type, &data) == regstore::kOk;
    if (h != kInvalidRegKey) CloseRegKey(h);
  }
  if (!ok || type != REG_MULTI_SZ) return {};
  std::string text = MultiData(std::move(data));
  return text;
}

// An empty section sets the store comment and an empty ident sets the section comment. Empty text
// makes the write-back delete the stored comment.
void TRegIniFile::SetComment(std::string_view section, std::string_view ident, std::string_view text) {
  const std::string sec = Trim(section), id = Trim(ident);
  if (sec.empty()) {
    storeComment_ = std::string(text);
  } else if (id.empty()) {
    Comments(sec).section = std::string(text);
  } else {
    Comments(sec).idents[Upper(id)] = CommentEntry{id, std::string(text)};
  }
  modified_ = true;
}

// ---- Write-back ----

void TRegIniFile::DiscardChanges() {
  // Drops every collected change but keeps known_ and erased_, so erased sections stay unreadable
  // after the write-back.
  valueCache_.clear();
  clearFirst_.clear();
  comments_.clear();
  storeComment_.reset();
  modified_ = false;
}

// Steps in order: clear erased sections, write the store comment, write or delete values, then
// write section and key comments; the batch commits at the end. On any failure the collected
// changes stay, so the next call tries again. A read-only store reports success and keeps its
// changes.
bool TRegIniFile::UpdateFile() {
  if (!modified_) return true;
  if (readOnly_) return true;  // the changes stay collected, nothing is written
  if (key_ == kInvalidRegKey) return false;  // made writable by hand, but there is no key
  regstore::Batch batch(key_);
  bool ok = true;
  auto isOk = [](std::uint32_t rc) { return rc == regstore::kOk || rc == regstore::kNotFound; };

  // Sections erased since the last write-back lose every old value first.
  for (const auto& [upper, name] : clearFirst_) {
    // The store key, named "", is cleared in place; any other section is opened.
    const HKEY h = name.empty() ? key_ : OpenRegKey(key_, name, KEY_ALL_ACCESS);
    if (h == kInvalidRegKey) continue;  // nothing there
    Lines values, subkeys;
    ListRegValueNames(h, "", values);
    ListRegSubkeys(h, "", subkeys);
    // The comments of the sections below and the store comment lie in this
    // key but belong to others, which stay.
    std::set<std::string> keep;
    // Comment values of the subkeys and the store comment are collected so that the loop below
    // leaves them in place.
    for (const auto& sub : subkeys) keep.insert(Upper(std::string(kSectionCommentPrefix) + sub));
    if (name.empty()) keep.insert(Upper(kGlobalComment));
    for (const auto& v : values)
      if (!keep.count(Upper(v))) ok = isOk(regstore::DeleteValue(h, v)) && ok;
    if (!name.empty()) CloseRegKey(h);
    // A key with subkeys stays: they are sections of their own.
    if (erased_.count(upper) && !name.empty() && subkeys.empty()) ok = DeleteRegKey(key_, name) && ok;
  }

  if (storeComment_) ok = WriteCommentValue(key_, "", kGlobalComment, *storeComment_) && ok;

  for (const auto& cs : valueCache_) {
    // Missing section keys are created, so writes into new sections succeed.
    const HKEY h = cs.name.empty() ? key_ : CreateRegKey(key_, cs.name);
    if (h == kInvalidRegKey) {
      ok = false;
      continue;
    }
    for (const auto& c : cs.idents) {
      if (c.deleted) {
        // A value that is already missing counts as deleted.
        ok = isOk(regstore::DeleteValue(h, c.ident)) && ok;
        continue;
      }
      ok = regstore::SetValue(h, c.ident, RegTypeOf(c.kind), StoredBytes(c)) == regstore::kOk && ok;
    }
    if (!cs.name.empty()) CloseRegKey(h);
  }

  for (const auto& [upper, cs] : comments_) {
    // A section comment is written to the parent key, even for an erased section; the empty text
    // set by EraseSection then deletes it.
    if (cs.section && !cs.name.empty())
      ok = WriteCommentValue(key_, ParentOf(cs.name), std::string(kSectionCommentPrefix) + LastLevel(cs.name),
                             *cs.section) && ok;
    if (erased_.count(upper)) continue;  // its key is gone
    for (const auto& [ui, entry] : cs.idents)
      ok = WriteCommentValue(key_, cs.name, entry.name + std::string(kIdentCommentSuffix), entry.text) && ok;
  }

  // A commit failure fails the whole write-back, even when every single step succeeded.
  if (!batch.Commit()) ok = false;
  // Collected changes are dropped only after full success.
  if (ok) DiscardChanges();
  return ok;
}

// ---- INI text ----

void RegIniExportToIni(TRegIniFile& store, std::vector<std::string>& lines) {
  // The layout is the store comment, a blank line, and then each non-empty section as its header,
  // its comment and a blank line. Its entries follow, each with its comment block directly above
  // it and a blank line before every block except the first entry's, and a blank line ends the
  // section. The blank lines place each block where the INI parser expects it.
  lines.clear();
  AppendCommentBlock(lines, store.GetComment("", ""));
  lines.push_back("");
  std::vector<std::string> sections, names;
  store.ReadSections(sections);
  for (const auto& sec : sections) {
    store.ReadSection(sec, names);
    if (names.empty()) continue;
    lines.push_back("[" + sec + "]");
    AppendCommentBlock(lines, store.GetComment(sec, ""));
    lines.push_back("");
    int index = 0;
    for (const auto& name : names) {
      // Comment value names are skipped, and so is any value whose text cannot be read.
      if (name.empty() || name.starts_with(kSectionCommentPrefix)) continue;
      std::string text;
      if (!store.ReadValueAsText(sec, name, text)) continue;
      ++index;
      const std::string comment = store.GetComment(sec, name);
      if (!comment.empty()) {
        if (index > 1) lines.push_back("");
        AppendCommentBlock(lines, comment);
      }
      lines.push_back(name + "=" + text);
    }
    lines.push_back("");
  }
}

namespace {

void ImportSections(TRegIniFile& store, TStreamIniFile& ini, const std::string* only) {
  std::vector<std::string> sections, keys;
  ini.ReadSections(sections);
  for (const auto& sec : sections) {
    // The section filter compares trimmed names without regard to case.
    if (only && Upper(Trim(sec)) != Upper(Trim(*only))) continue;
    ini.ReadSection(sec, keys);
    if (keys.empty()) continue;
    const std::string sc = ini.GetComment(sec, "");
    if (!sc.empty()) store.SetComment(sec, "", sc);
    for (const auto& k : keys) {
      // Values pass through WriteGuessedValue, so numbers and hex texts get number or binary
      // registry types instead of strings.
      store.WriteGuessedValue(sec, k, ini.ReadString(sec, k, ""));
      const std::string kc = ini.GetComment(sec, k);
      if (!kc.empty()) store.SetComment(sec, k, kc);
    }
  }
}

}  // namespace

void RegIniImportAll(TRegIniFile& store, const std::vector<std::string>& lines) {
  // The store key's own values stay, because Clear erases only sections.
  store.Clear();
  // CreateFromStrings takes a non-const list as its write-back target, so it is given a copy.
  std::vector<std::string> copy = lines;
  auto ini = TStreamIniFile::CreateFromStrings(copy, 1);
  // The store comment is set even when it is empty, which makes the write-back delete the old one.
  store.SetComment("", "", ini->GetComment("", ""));
  ImportSections(store, *ini, nullptr);
}

void RegIniImportFromIni(TRegIniFile& store, std::string_view section, const std::vector<std::string>& lines) {
  const std::string sec = Trim(section);
  store.EraseSection(sec);
  // The given lines are the section's body: a header and a blank line are placed before them so
  // that they parse as that section.
  std::vector<std::string> text{"[" + sec + "]", ""};
  text.insert(text.end(), lines.begin(), lines.end());
  auto ini = TStreamIniFile::CreateFromStrings(text, 1);
  ImportSections(store, *ini, &sec);
}

// ---- TRegisterIniFile ----

namespace {
// Only the key path of the split is needed here, to open the base store.
std::string KeyPathOf(std::string_view text, HKEY root) {
  std::string ini, prefix, keyPath;
  SplitKeyPathText(text, root, ini, prefix, keyPath);
  return keyPath;
}
}  // namespace

TRegisterIniFile::TRegisterIniFile(std::string_view keyPathText, TConfig* owner, HKEY root)
    : TRegIniFile(root, KeyPathOf(keyPathText, root)), owner_(owner) {
  // The text is split a second time to fill mirrorIni_ and sectionPrefix_, which the base
  // constructor cannot set.
  std::string keyPath;
  SplitKeyPathText(keyPathText, root, mirrorIni_, sectionPrefix_, keyPath);
}

void TRegisterIniFile::SectionsToNames(Lines& lines) {
  // Only header lines are rewritten: a full key path in a header becomes the subkey name below the
  // store. Other lines stay as they are, and a path error is raised again as EInvalidSection.
  for (auto& line : lines) {
    const std::string t = Trim(line);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') continue;
    const std::string full = Trim(t.substr(1, t.size() - 2));
    std::string rootName, subkey;
    try {
      ParseRegistryPath(full, Root(), KeyPath(), rootName, subkey);
    } catch (const EInvalidRegisterKey& e) {
      throw EInvalidSection(e.what());
    }
    line = "[" + subkey + "]";
  }
}

void TRegisterIniFile::NamesToSections(Lines& lines) {
  // The inverse of SectionsToNames: each header becomes the section prefix plus "\\" and the name,
  // and an empty name gives the prefix alone.
  for (auto& line : lines) {
    const std::string t = Trim(line);
    if (t.size() < 2 || t.front() != '[' || t.back() != ']') continue;
    const std::string name = Trim(t.substr(1, t.size() - 2));
    line = "[" + sectionPrefix_ + (name.empty() ? "" : "\\" + name) + "]";
  }
}

}  // namespace kv
