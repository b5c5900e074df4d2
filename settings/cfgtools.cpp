// TConfig and its INI back-end; the stored forms are described in cfgtools.h.
#include "settings/cfgtools.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <random>

#include "foundation/DateFunc.h"
#include "foundation/bin2txt.h"
#include "foundation/cp1250.h"
#include "foundation/logger.h"
#include "foundation/streams.h"
#include "settings/Crypt.h"
#include "settings/cfgtoolsini.h"

namespace kv {
namespace {

using inidetail::Trim;
using inidetail::Upper;

// Fixed key that every protected value is enciphered and deciphered with; ScrambleKey hands it out
// with its length taken from the array, so the embedded control bytes are kept and the terminating
// NUL is left out.
constexpr char kScrambleKey[] = "Hr5*Kt8&wQ2/m9Lp4+Zx7^Bn3@Vc6Yj\x02\x05Ts418263/5*72-pRk\x0B\x0D";
// Pins the key at 52 bytes. Changing it would make every stored protected value undecipherable,
// and UnscrambleValue would then return empty for them.
static_assert(sizeof(kScrambleKey) - 1 == 52);

// Markers that ReadScrambled looks for around a protected value; text without both of them is
// treated as typed in by hand.
constexpr std::string_view kScrambleOpen = "$@!";
constexpr std::string_view kScrambleClose = "!#$";
// Shared message for folder and "SQL:" names, a missing registry factory and a storage kind
// outside 0..2.
constexpr const char* kUnsupportedStorage = "Unsupported INI storage: check compilation directives (+ cfgtools.ini)";

// The function-local static is built on first use, so SetRegistryBackendFactory works whenever it
// is called.
RegistryBackendFactory& RegistryFactory() {
  static RegistryBackendFactory factory;
  return factory;
}

// True when every character of s is in allowed, and also for an empty s.
bool OnlyChars(std::string_view s, std::string_view allowed) {
  return s.find_first_not_of(allowed) == std::string_view::npos;
}

// Short-string check value: CRC-32 over the length byte and at most 255 bytes.
std::string CheckValue(std::string_view value) {
  // Only the first 255 bytes count. A 300-byte value gives n = 255, so the length byte is 255 and
  // bytes 256..300 do not affect the check.
  const std::size_t n = std::min<std::size_t>(value.size(), 255);
  std::uint32_t crc = 0xFFFFFFFFu;
  const auto len = static_cast<std::uint8_t>(n);
  Crc32Update(crc, &len, 1);
  Crc32Update(crc, value.data(), n);
  // Gives the 8 hex digits that UnscrambleValue compares character by character.
  return simplestrfunc::DwordToHex(crc);
}

std::mt19937& SaltSource() {
  // Seeded once per thread from random_device, so threads never share generator state and need no
  // lock.
  thread_local std::mt19937 rng{std::random_device{}()};
  return rng;
}

}  // namespace

// ---- INI back-end ----

TIniConfigBackend::TIniConfigBackend(std::unique_ptr<TStreamIniFile> ini) : TStoreBackend(std::move(ini)) {}
TIniConfigBackend::~TIniConfigBackend() = default;

// Kind 1 marks the INI store; TConfig::GetStorageKind accepts only 0..2.
int TIniConfigBackend::StorageKind() const { return 1; }
// INI values must sit under a named section, so TConfig::CheckSection refuses an empty current
// section for this back-end.
bool TIniConfigBackend::AcceptsEmptySection() const { return false; }
// Returns -1 when the key is missing. Otherwise it returns what HexTextToStream reports for the
// stored "HEX:" text; TConfig::ReadBuffer treats anything up to 0 as no value.
std::int64_t TIniConfigBackend::ReadBinaryStream(const std::string& s, std::string_view i, TStream& stream) {
  if (!store_->ValueExists(s, i)) return -1;
  return simplestrfunc::HexTextToStream(store_->ReadString(s, i, ""), stream);
}
// The stream's bytes become one hex text value written under the key.
void TIniConfigBackend::WriteBinaryStream(const std::string& s, std::string_view i, TStream& stream) {
  std::string text;
  simplestrfunc::StreamToHexText(stream, text);
  store_->WriteString(s, i, text);
}
void TIniConfigBackend::WriteSectionValues(const std::string& s, const Lines& lines) {
  store_->WriteSectionValues(s, &lines);
}
void TIniConfigBackend::GetStrings(Lines& lines) { store_->SaveToStrings(lines); }
void TIniConfigBackend::SetStrings(const Lines& lines) { store_->LoadFromStrings(lines); }
void TIniConfigBackend::UpdateFile() { store_->UpdateFile(); }

void SetRegistryBackendFactory(RegistryBackendFactory factory) { RegistryFactory() = std::move(factory); }

void ConfigLog(int level, std::string_view text) {
  // Clamps the level into the logger's 16-bit range, so a level of -1 becomes 0 and 70000 becomes
  // 65535.
  Log(static_cast<std::uint16_t>(std::clamp(level, 0, 0xFFFF)), 0, text);
}

std::string_view ScrambleKey() { return {kScrambleKey, sizeof(kScrambleKey) - 1}; }

std::string ScrambleValue(std::string_view value) {
  auto& rng = SaltSource();
  auto letter = [&rng] {
    // Salt letters come from 'A'..'V' in either case and are never digits.
    char c = static_cast<char>('A' + std::uniform_int_distribution<int>(0, 21)(rng));
    if (std::uniform_int_distribution<int>(0, 1)(rng)) c = static_cast<char>(c + ('a' - 'A'));
    return c;
  };
  // n is 5..9, so one digit holds it. With n = 7 the salted text is 2 letters, '7' and 7 letters
  // (10 characters), then 8 check characters, then the value.
  const int n = 5 + std::uniform_int_distribution<int>(0, 4)(rng);
  std::string salted;
  salted += letter();
  salted += letter();
  salted += static_cast<char>('0' + n);
  for (int i = 0; i < n; ++i) salted += letter();
  // The check covers the value alone, not the salt.
  salted += CheckValue(value);
  salted += value;
  return EncryptLongString(salted, ScrambleKey());
}

// Returns empty on every failure, so callers cannot tell a damaged text from a protected empty
// value.
std::string UnscrambleValue(std::string_view text) {
  std::string plain;
  if (!TryDecryptLongString(text, ScrambleKey(), plain)) return {};
  std::string_view rest(plain);
  if (rest.size() < 2) return {};
  // Skips the two leading salt letters.
  rest.remove_prefix(2);
  // The digit is optional. Without one, the check is taken straight after the two letters.
  if (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
    const auto n = static_cast<std::size_t>(rest.front() - '0');
    // A digit that promises more salt than the text holds rejects it. For example, "ab9" followed
    // by 4 characters is refused.
    if (rest.size() < 1 + n) return {};
    rest.remove_prefix(1 + n);
  }
  if (rest.size() < 8) return {};
  const std::string_view check = rest.substr(0, 8);
  const std::string_view value = rest.substr(8);
  // Any change to the value or its check makes them disagree, and an empty result is returned.
  if (CheckValue(value) != check) return {};
  return std::string(value);
}

// ---- TConfig ----

TConfig::TConfig() { Reset(); }

// A modified object saves once more here. Every exception is caught and logged at level 3, because
// a destructor must not throw.
TConfig::~TConfig() {
  if (modified_ && backend_) {
    try {
      UpdateFile();
    } catch (const std::exception& e) {
      ConfigLog(3, std::string("TConfig: settings not saved: ") + e.what());
    } catch (...) {
      ConfigLog(3, "TConfig: settings not saved");
    }
  }
  // The back-end owns the INI file object, so the raw pointer is cleared together with it.
  backend_.reset();
  iniFile_ = nullptr;
}

// Closes the current store first, so a refused name still leaves the object with no store open.
void TConfig::OpenStorage(const std::string& fileName) {
  CloseStorage();
  struct stat st{};
  const std::string os = Cp1250ToUtf8(fileName);
  // Only an existing directory counts as a folder; a name that stat cannot find is opened as a
  // new, empty INI file.
  const bool isFolder = !os.empty() && ::stat(os.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  const std::string up = Upper(fileName);
  // Rejects "SQL:" at the start or after any two characters. For example, "xySQL:db" is refused;
  // matching ignores case because of Upper.
  const bool sql = up.compare(0, 4, "SQL:") == 0 || (up.size() >= 6 && up.compare(2, 4, "SQL:") == 0);
  if (isFolder || sql) throw EInvalidData(kUnsupportedStorage);
  auto backend = std::make_unique<TIniConfigBackend>(TStreamIniFile::CreateFromFile(fileName, 1));
  // Kept so that IniFile can return the file object without a cast; it is valid only while
  // backend_ holds it.
  iniFile_ = backend->File();
  backend_ = std::move(backend);
  // Reset runs after the back-end is set, so GetStorageKind stores this back-end's kind (1).
  Reset();
}

void TConfig::OpenRegistry(const std::string& keyPath, std::uint32_t root) {
  CloseStorage();
  // Without an installed factory there is no registry store, and the call raises instead of
  // opening nothing.
  if (!RegistryFactory()) throw EInvalidData(kUnsupportedStorage);
  OpenBackend(RegistryFactory()(keyPath, root, *this));
}

void TConfig::OpenBackend(std::unique_ptr<TConfigBackend> backend) {
  CloseStorage();
  backend_ = std::move(backend);
  Reset();
}

// Frees the store without saving, and clears modified_ through Reset, so the destructor will not
// save the discarded changes either.
void TConfig::CloseStorage() {
  backend_.reset();
  iniFile_ = nullptr;
  storageKind_ = 0;
  Reset();
}

TStreamIniFile* TConfig::IniFile() const { return iniFile_; }

// Clears the section, so after any open the caller must call SetSection before reading or writing
// an INI store.
void TConfig::Reset() {
  modified_ = false;
  storageKind_ = 0;
  section_.clear();
  GetStorageKind();
}

int TConfig::GetStorageKind() {
  // Caches the kind once it is positive. A kind of 0 is queried again on each call until a
  // back-end is present.
  if (storageKind_ <= 0) storageKind_ = backend_ ? backend_->StorageKind() : 0;
  // A back-end reporting a kind outside 0..2 is refused here and again in CheckOpen.
  if (storageKind_ < 0 || storageKind_ > 2) throw EInvalidData(kUnsupportedStorage);
  return storageKind_;
}

void TConfig::CheckOpen(bool forWrite) const {
  if (!backend_) throw EInvalidSection("Zadny config neni otevren");
  if (storageKind_ < 0 || storageKind_ > 2) throw EInvalidData(kUnsupportedStorage);
  // A read-only store refuses writes with EReadOnlyWriting before any value is changed.
  if (forWrite && backend_->GetReadOnly()) throw EReadOnlyWriting("Writing field to ReadOnly TConfig object");
}

void TConfig::CheckSection(std::string_view ident) const {
  // A back-end that keeps values directly under its key accepts any section, including an empty
  // one.
  if (backend_ && backend_->AcceptsEmptySection()) return;
  if (!Trim(section_).empty()) return;
  if (ident.empty()) throw EInvalidSection("No section specified");
  // The ident is added to the message only when one was given.
  throw EInvalidSection("No section specified; ident=" + std::string(ident));
}

TConfigBackend& TConfig::ForRead(std::string_view ident) {
  CheckOpen(false);
  CheckSection(ident);
  return *backend_;
}

TConfigBackend& TConfig::ForWrite(std::string_view ident) {
  CheckOpen(true);
  CheckSection(ident);
  // Set only after both checks pass, so a refused write leaves modified_ as it was.
  modified_ = true;
  return *backend_;
}

void TConfig::SetReadOnly(bool value) {
  CheckOpen(false);
  backend_->SetReadOnly(value);
}

bool TConfig::GetReadOnly() const {
  CheckOpen(false);
  return backend_->GetReadOnly();
}

void TConfig::SetSection(std::string_view name) {
  // Normalises the name. "  [ Net ] " trims to "[ Net ]", loses its brackets to " Net ", and trims
  // again to "Net"; "GLOBAL" in any case becomes "Global".
  std::string s = Trim(name);
  if (Upper(s) == "GLOBAL") s = "Global";
  if (!s.empty() && s.front() == '[') s.erase(0, 1);
  if (!s.empty() && s.back() == ']') s.pop_back();
  s = EncodeSectionName(Trim(s));
  // The encoded name is cut to 255 characters.
  if (s.size() > 255) s.resize(255);
  section_ = std::move(s);
}

std::string TConfig::GetSection() const { return backend_ ? DecodeSectionName(section_) : std::string(); }

std::string TConfig::EncodeSectionName(std::string_view name) const { return std::string(name); }
std::string TConfig::DecodeSectionName(std::string_view name) const { return std::string(name); }

std::string TConfig::ReadString(std::string_view ident, std::string_view def) {
  // Undoes the escaping that WriteString applies, so control characters survive a round trip.
  // Multi-strings below are stored unescaped.
  return simplestrfunc::UnescapeText(ForRead(ident).ReadString(Sec(), ident, def));
}

void TConfig::WriteString(std::string_view ident, std::string_view value) {
  ForWrite(ident).WriteString(Sec(), ident, simplestrfunc::EscapeText(value));
}

std::string TConfig::ReadExpandString(std::string_view ident, std::string_view def) {
  return simplestrfunc::UnescapeText(ForRead(ident).ReadExpandString(Sec(), ident, def));
}

void TConfig::WriteExpandString(std::string_view ident, std::string_view value) {
  ForWrite(ident).WriteExpandString(Sec(), ident, simplestrfunc::EscapeText(value));
}

std::string TConfig::ReadMultiString(std::string_view ident, std::string_view def) {
  return ForRead(ident).ReadMultiString(Sec(), ident, def);
}

void TConfig::WriteMultiString(std::string_view ident, std::string_view value) {
  ForWrite(ident).WriteMultiString(Sec(), ident, value);
}

std::int32_t TConfig::ReadInteger(std::string_view ident, std::int32_t def) {
  return ForRead(ident).ReadInteger(Sec(), ident, def);
}

void TConfig::WriteInteger(std::string_view ident, std::int32_t value) {
  ForWrite(ident).WriteInteger(Sec(), ident, value);
}

std::uint32_t TConfig::ReadDWord(std::string_view ident, std::uint32_t def) {
  return ForRead(ident).ReadDWord(Sec(), ident, def);
}

void TConfig::WriteDWord(std::string_view ident, std::uint32_t value) {
  ForWrite(ident).WriteDWord(Sec(), ident, value);
}

std::uint32_t TConfig::ReadDWordValue(std::string_view ident, std::uint32_t def) {
  return ForRead(ident).ReadDWordValue(Sec(), ident, def);
}

void TConfig::WriteDWordValue(std::string_view ident, std::uint32_t value) {
  ForWrite(ident).WriteDWordValue(Sec(), ident, value);
}

std::int64_t TConfig::ReadInt64(std::string_view ident, std::int64_t def) {
  return ForRead(ident).ReadInt64(Sec(), ident, def);
}

void TConfig::WriteInt64(std::string_view ident, std::int64_t value) {
  ForWrite(ident).WriteInt64(Sec(), ident, value);
}

double TConfig::ReadFloat(std::string_view ident, double def) {
  // Reads the raw text and parses it here, so integer and fractional forms are both accepted.
  const std::string text = Trim(ForRead(ident).ReadString(Sec(), ident, ""));
  std::int64_t i = 0;
  long double x = 0;
  simplestrfunc::ParseInt64OrFloat(text, i, x);
  // When the parser leaves both outputs at zero, the default is returned; a stored 0 therefore
  // yields def.
  if (i == 0 && x == 0) return def;
  return static_cast<double>(x);
}

void TConfig::WriteFloat(std::string_view ident, double value) {
  ForWrite(ident).WriteFloat(Sec(), ident, value);
}

bool TConfig::ReadBool(std::string_view ident, bool def) { return ForRead(ident).ReadBool(Sec(), ident, def); }
bool TConfig::ReadBoolean(std::string_view ident, bool def) { return ReadBool(ident, def); }
void TConfig::WriteBool(std::string_view ident, bool value) { ForWrite(ident).WriteBool(Sec(), ident, value); }
void TConfig::WriteBoolean(std::string_view ident, bool value) { WriteBool(ident, value); }

std::int64_t TConfig::ReadBinaryStream(std::string_view ident, TStream& stream) {
  return ForRead(ident).ReadBinaryStream(Sec(), ident, stream);
}

void TConfig::WriteBinaryStream(std::string_view ident, TStream& stream) {
  ForWrite(ident).WriteBinaryStream(Sec(), ident, stream);
}

TDateTime TConfig::ReadDate(std::string_view ident, TDateTime def) {
  std::string text = Trim(ReadString(ident, ""));
  // Keeps only the part before the first blank, so a "yyyy-mm-dd hh:mm:ss" text is read as its
  // date.
  if (const auto blank = text.find(' '); blank != std::string::npos) text = Trim(text.substr(0, blank));
  if (text.empty()) return def;
  // The ISO picture is tried first; the first one giving a positive serial day wins and is
  // returned at midnight.
  for (const std::string_view picture : {"yyyy-mm-dd", "mm/dd/yyyy"}) {
    const std::int32_t day = DateFunc::DateStringToSerialChecked(picture, text);
    if (day > 0) return DateFunc::SerialDateTimeToDateTime(day, 0);
  }
  // Otherwise the store's own date form is asked. Its time of day is dropped when it has a
  // positive serial day, and its value is kept whole when it has none.
  const TDateTime dt = ForRead(ident).ReadDate(Sec(), ident, def);
  const std::int32_t day = DateFunc::DateTimeToSerialDate(dt);
  return day > 0 ? DateFunc::SerialDateTimeToDateTime(day, 0) : dt;
}

void TConfig::WriteDate(std::string_view ident, TDateTime value) {
  std::string text = DateFunc::DateTimeToDateString("yyyy-mm-dd", value);
  // A formatted text made only of spaces and dashes is stored empty, so no blank date stays in the
  // store.
  if (OnlyChars(text, " -")) text.clear();
  WriteString(ident, text);
}

void TConfig::WriteTime(std::string_view ident, TDateTime value) {
  WriteString(ident, DateFunc::DateTimeToTimeString("hh:mm:ss", value));
}

std::int32_t TConfig::ReadSerialDate(std::string_view ident) {
  return DateFunc::DateTimeToSerialDate(ReadDate(ident, 0.0));
}

void TConfig::WriteSerialDate(std::string_view ident, std::int32_t day) {
  // A day of 0 or less is written as the empty date through WriteDate.
  WriteDate(ident, day <= 0 ? 0.0 : DateFunc::SerialDateTimeToDateTime(day, 0));
}

std::int32_t TConfig::ReadSerialTime(std::string_view ident) {
  const std::string text = ReadString(ident, "");
  // An empty value reads as 0 without being parsed.
  if (text.empty()) return 0;
  return DateFunc::TimeStringToSerialTimeChecked("hh:mm:ss", text);
}

void TConfig::WriteSerialTime(std::string_view ident, std::int32_t seconds) {
  std::string text = DateFunc::SerialTimeToString("hh:mm:ss", seconds);
  // As in WriteDate, a text of only blanks and colons is stored empty.
  if (OnlyChars(text, " :")) text.clear();
  WriteString(ident, text);
}

TDateTime TConfig::ReadDateTime(std::string_view ident, TDateTime def) {
  // The default is passed in ISO text, so a missing value parses back to def.
  return DateFunc::StringToDateTime(ForRead(ident).ReadString(Sec(), ident, DateFunc::DateTimeToIsoString(def)));
}

TDateTime TConfig::ReadDateTimeNative(std::string_view ident, TDateTime def) {
  return ForRead(ident).ReadDateTime(Sec(), ident, def);
}

void TConfig::WriteDateTime(std::string_view ident, TDateTime value) {
  ForWrite(ident).WriteString(Sec(), ident, DateFunc::DateTimeToIsoString(value));
}

void TConfig::WriteDateTimeNative(std::string_view ident, TDateTime value) {
  ForWrite(ident).WriteDateTime(Sec(), ident, value);
}

bool TConfig::ReadBuffer(std::string_view ident, void* buffer, std::size_t size) {
  TMemoryStream stream;
  const std::int64_t n = ReadBinaryStream(ident, stream);
  // No value and a zero-length value both report false, and the buffer is left untouched.
  if (n <= 0 || stream.Size() <= 0) return false;
  // Copies at most size bytes from the start of the stream. A 6-byte value read into a 4-byte
  // buffer fills the 4 bytes and drops the rest.
  const auto count = std::min<std::size_t>(size, static_cast<std::size_t>(stream.Size()));
  if (count > 0) std::memcpy(buffer, stream.Memory(), count);
  return count > 0;
}

// The uint16_t size limits one call to 65535 bytes.
void TConfig::WriteBuffer(std::string_view ident, const void* buffer, std::uint16_t size) {
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  TMemoryStream stream(std::vector<std::uint8_t>(p, p + size));
  WriteBinaryStream(ident, stream);
}

void TConfig::ReadHostPort(std::string_view ident, std::string_view def, std::int32_t& port, std::string& host) {
  const std::string text = ReadString(ident, def);
  port = 0;
  host.clear();
  // Port and host are reset first, so an empty value always yields port 0 and an empty host.
  if (text.empty()) return;
  const auto colon = text.find(':');
  if (colon == std::string::npos) {
    host = Trim(text);
  } else {
    host = Trim(text.substr(0, colon));
    // The text is split at the first colon. " srv : 80" gives host "srv" and port 80; a port that
    // does not parse becomes 0.
    if (!simplestrfunc::TryParseInt(Trim(text.substr(colon + 1)), port)) port = 0;
  }
  if (host.empty() || host == "0" || host == "0.0.0.0") {
    host.clear();
    port = 0;
  }
}

void TConfig::WriteHostPort(std::string_view ident, std::string_view host, std::int32_t port) {
  // Writes an empty value unless both a usable host and a non-zero port are given, mirroring the
  // rules of ReadHostPort.
  if (!host.empty() && host != "0" && host != "0.0.0.0" && port != 0)
    WriteString(ident, std::string(host) + ":" + std::to_string(port));
  else
    WriteString(ident, "");
}

std::string TConfig::ReadScrambledRaw(std::string_view ident) {
  const std::string stored = ReadString(ident, "");
  std::string value = UnscrambleValue(stored);
  // Text that does not decipher is returned as stored, so plain values still read back.
  return value.empty() ? stored : value;
}

void TConfig::WriteScrambledRaw(std::string_view ident, std::string_view value) {
  WriteString(ident, value.empty() ? std::string() : ScrambleValue(value));
}

std::string TConfig::ReadScrambled(std::string_view ident) {
  // The value is trimmed first, so blanks around the markers do not stop them from being found.
  const std::string text = Trim(ReadString(ident, ""));
  // The length test lets "$@!!#$" count as an empty protected value rather than as plain text.
  if (text.size() >= kScrambleOpen.size() + kScrambleClose.size() && text.starts_with(kScrambleOpen) &&
      text.ends_with(kScrambleClose)) {
    const std::string inner =
        Trim(std::string_view(text).substr(kScrambleOpen.size(), text.size() - kScrambleOpen.size() - kScrambleClose.size()));
    return inner.empty() ? std::string() : UnscrambleValue(inner);
  }
  // A value typed in by hand is protected on first use, unless the store may
  // not be written.
  if (!text.empty() && !backend_->GetReadOnly()) WriteScrambled(ident, text);
  return text;
}

void TConfig::WriteScrambled(std::string_view ident, std::string_view value) {
  if (value.empty()) {
    WriteString(ident, "");
    return;
  }
  // Each write draws new salt, so one value gives different stored text each time.
  WriteString(ident, std::string(kScrambleOpen) + ScrambleValue(value) + std::string(kScrambleClose));
}

void TConfig::ReadSections(Lines& names) { ReadSectionsWithPrefix(names, ""); }

void TConfig::ReadSectionsWithPrefix(Lines& names, std::string_view prefix) {
  CheckOpen(false);
  backend_->ReadSections(names);
  const std::string p = Upper(Trim(prefix));
  // With an empty prefix, every section name is kept.
  if (p.empty()) return;
  // The comparison ignores case and surrounding blanks, so the prefix "net" keeps " NetMain".
  std::erase_if(names, [&p](const std::string& n) { return !Upper(Trim(n)).starts_with(p); });
}

void TConfig::ReadSection(std::string_view section, Lines& names) {
  CheckOpen(false);
  backend_->ReadSection(EncodeSectionName(section), names);
}

void TConfig::ReadSectionValues(std::string_view section, Lines& lines) {
  CheckOpen(false);
  backend_->ReadSectionValues(EncodeSectionName(section), lines);
}

void TConfig::ReadSectionKeys(std::string_view section, Lines& names) {
  // Unlike ReadSection, this returns silently and leaves names untouched when no store is open.
  if (!backend_) return;
  backend_->ReadSection(EncodeSectionName(section), names);
}

void TConfig::EraseSection(std::string_view section) {
  // An empty name is ignored before any check, so it cannot wipe values kept under an empty
  // section.
  if (section.empty()) return;
  CheckOpen(true);
  modified_ = true;
  backend_->EraseSection(EncodeSectionName(section));
}

void TConfig::DeleteKey(std::string_view section, std::string_view ident) {
  CheckOpen(true);
  modified_ = true;
  backend_->DeleteKey(EncodeSectionName(section), ident);
}

bool TConfig::SectionExists(std::string_view section) {
  CheckOpen(false);
  return backend_->SectionExists(EncodeSectionName(section));
}

bool TConfig::IdentExists(std::string_view section, std::string_view ident) {
  // The value lookup runs only when the section exists.
  return SectionExists(section) && ValueExists(section, ident);
}

bool TConfig::EraseCurrentSectionIfEmpty() { return EraseSectionIfEmpty(section_); }

bool TConfig::EraseSectionIfEmpty(std::string_view section) {
  if (!SectionExists(section)) return false;
  const std::string saved = section_;
  Lines values;
  ReadSectionValues(section, values);
  section_ = saved;
  // Lines without '=' are ignored. One line with a non-blank value keeps the section; otherwise it
  // is erased and true is returned.
  for (const auto& line : values) {
    const auto eq = line.find('=');
    if (eq != std::string::npos && !Trim(std::string_view(line).substr(eq + 1)).empty()) return false;
  }
  EraseSection(section);
  return true;
}

bool TConfig::DeleteKeyIfEmpty(std::string_view section, std::string_view ident) {
  if (!IdentExists(section, ident)) return false;
  const std::string saved = section_;
  bool deleted = false;
  // The current section is switched so that ReadString reads the named one, and it is restored on
  // both the normal and the exception path.
  try {
    SetSection(section);
    if (Trim(ReadString(ident, "")).empty()) {
      DeleteKey(section, ident);
      deleted = true;
    }
  } catch (...) {
    section_ = saved;
    throw;
  }
  section_ = saved;
  return deleted;
}

bool TConfig::DeleteCurrentKeyIfEmpty(std::string_view ident) { return DeleteKeyIfEmpty(section_, ident); }

void TConfig::ClearSection(std::string_view section) {
  // A missing section is left alone, so clearing never creates one.
  if (!SectionExists(section)) return;
  WriteSectionValues(section, Lines{});
}

void TConfig::WriteSectionValues(std::string_view section, const Lines& lines) {
  CheckOpen(true);
  modified_ = true;
  backend_->WriteSectionValues(EncodeSectionName(section), lines);
}

void TConfig::UpdateFile() {
  // Only an open store is required, so saving is also allowed when the store is read-only.
  CheckOpen(false);
  backend_->UpdateFile();
}

bool TConfig::ValueExists(std::string_view section, std::string_view ident) {
  CheckOpen(false);
  return backend_->ValueExists(EncodeSectionName(section), ident);
}

void TConfig::Clear() {
  CheckOpen(true);
  modified_ = true;
  backend_->Clear();
}

void TConfig::GetStrings(Lines& lines) {
  CheckOpen(false);
  backend_->GetStrings(lines);
}

void TConfig::SetStrings(const Lines& lines) {
  CheckOpen(true);
  modified_ = true;
  // Replaces the whole store from INI text and marks it modified, so the destructor saves it.
  backend_->SetStrings(lines);
}

}  // namespace kv
