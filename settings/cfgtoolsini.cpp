// The commented INI file: store, comment cache and write-back.
#include "settings/cfgtoolsini.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include "foundation/streams.h"

namespace kv {
namespace {

using Lines = std::vector<std::string>;
using inidetail::Trim;
using inidetail::Upper;

// A header is any trimmed line of at least two characters that starts with '[' and ends with ']',
// so "[]" counts and gives an empty section name.
bool IsHeader(std::string_view t) { return t.size() >= 2 && t.front() == '[' && t.back() == ']'; }

bool IsCommentLine(std::string_view t) { return !t.empty() && (t.front() == ';' || t.front() == '#'); }

// Lengths are compared first, so case folding through Upper only runs for names of equal length.
bool SameText(std::string_view a, std::string_view b, bool caseSensitive) {
  if (a.size() != b.size()) return false;
  return caseSensitive ? a == b : Upper(a) == Upper(b);
}

// An empty block counts as blank, as does a block made only of empty strings.
bool IsBlank(const Lines& block) {
  return std::all_of(block.begin(), block.end(), [](const std::string& s) { return s.empty(); });
}

// Blank lines removed from both ends.
Lines TrimBlock(Lines block) {
  auto first = std::find_if(block.begin(), block.end(), [](const std::string& s) { return !s.empty(); });
  block.erase(block.begin(), first);
  while (!block.empty() && block.back().empty()) block.pop_back();
  return block;
}

// Splits a pending comment block between the item above (earlier) and the
// item it stands above (later).
void SplitBlock(const Lines& pending, bool blankAbove, Lines& earlier, Lines& later) {
  earlier.clear();
  later.clear();
  if (blankAbove) {
    earlier = TrimBlock(pending);
    return;
  }
  const Lines block = TrimBlock(pending);
  const auto lastBlank = std::find_if(block.rbegin(), block.rend(), [](const std::string& s) { return s.empty(); });
  if (lastBlank == block.rend()) {
    later = block;
    return;
  }
  // The reverse iterator is turned into a forward index. For ["a", "", "b"], lastBlank sits on
  // element 1, rend - lastBlank is 2, and idx is 1.
  const auto idx = static_cast<std::size_t>(block.rend() - lastBlank) - 1;
  earlier = TrimBlock(Lines(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(idx)));
  later = TrimBlock(Lines(block.begin() + static_cast<std::ptrdiff_t>(idx) + 1, block.end()));
}

// kBefore puts a blank line ahead of the block, kAfter puts one behind it, and kPlain adds none.
// Nothing at all is written for an empty or blank block.
enum class BlockMode { kBefore, kAfter, kPlain };

// Each line is written as "; " plus its text. Parse drops one space after the marker when the
// option is on, so with the option on the text survives a load and save unchanged.
void EmitBlock(const Lines& block, BlockMode mode, Lines& out) {
  const Lines b = TrimBlock(block);
  if (b.empty()) return;
  if (mode == BlockMode::kBefore) out.emplace_back();
  for (const auto& s : b) out.push_back("; " + s);
  if (mode == BlockMode::kAfter) out.emplace_back();
}

// Lines are joined with CRLF and blank edges are trimmed first, so an all-blank block yields "".
std::string JoinBlock(const Lines& block) {
  const Lines b = TrimBlock(block);
  std::string out;
  for (std::size_t i = 0; i < b.size(); ++i) {
    if (i > 0) out += "\r\n";
    out += b[i];
  }
  return out;
}

// name=value split of a key line; a line without "=" is all name.
void SplitKeyLine(std::string_view t, std::string& name, std::string& value, bool& hasValue) {
  const auto eq = t.find('=');
  hasValue = eq != std::string_view::npos;
  name = Trim(hasValue ? t.substr(0, eq) : t);
  value = hasValue ? Trim(t.substr(eq + 1)) : std::string();
}

// The error text quotes at most the first 40 characters of the rejected text.
void RefuseLineBreaks(std::string_view what, std::string_view text) {
  if (text.find_first_of("\r\n") != std::string_view::npos)
    throw cfgtoolsini::EInvalidValue("IniFile: line break in " + std::string(what) + " '" +
                                     std::string(text.substr(0, 40)) + "'");
}

}  // namespace

// ---- comment cache ----

TCommentedField* TCommentedSection::FindField(std::string_view name, bool caseSensitive) {
  for (auto& f : fields)
    if (SameText(f.name, name, caseSensitive)) return &f;
  return nullptr;
}

const TCommentedField* TCommentedSection::FindField(std::string_view name, bool caseSensitive) const {
  return const_cast<TCommentedSection*>(this)->FindField(name, caseSensitive);
}

// Fixed name of the section that holds key lines found before any header. It is built once, on the
// first call.
const std::string& TCommentedCache::NoSectionName() {
  static const std::string name = std::string("$$$NO_SEC_SPECIFY") + "\x01\x02\x03\x04\x05" + "$$$";
  return name;
}

TCommentedSection* TCommentedCache::FindSection(std::string_view name, bool caseSensitive) {
  for (auto& s : sections_)
    if (SameText(s.name, name, caseSensitive)) return &s;
  return nullptr;
}

const TCommentedSection* TCommentedCache::FindSection(std::string_view name, bool caseSensitive) const {
  return const_cast<TCommentedCache*>(this)->FindSection(name, caseSensitive);
}

// Comment and blank lines build up in pending until a header or key line arrives. SplitBlock then
// gives the earlier part to the item before and the later part to the new item. Parse appends to
// sections_ and does not reset it.
void TCommentedCache::Parse(const Lines& lines) {
  // A nonzero option turns on two things: recognizing commented-out fields, and dropping one space
  // after the comment marker.
  const bool optionOn = option_ != 0;
  Lines pending;
  bool blankAbove = false;
  std::ptrdiff_t sec = -1;    // index into sections_
  std::ptrdiff_t field = -1;  // index into sections_[sec].fields
  Lines earlier, later;

  for (const auto& raw : lines) {
    const std::string t = Trim(raw);
    if (t.empty()) {
      blankAbove = true;
      pending.emplace_back();
      continue;
    }
    if (IsCommentLine(t)) {
      std::string text = t.substr(1);
      // When the option is on, a space after the marker keeps a "name=value" comment as plain
      // text. "; Port=80" stays a comment, while ";Port=80" inside a section becomes a
      // commented-out field.
      const bool blankAfterMarker = optionOn && !text.empty() && text.front() == ' ';
      const auto eq = text.find('=');
      // Commented-out fields are only recognized after a header has been seen, and only when the
      // name part has no space.
      if (!blankAfterMarker && optionOn && sec >= 0 && eq != std::string::npos) {
        const std::string name = Trim(std::string_view(text).substr(0, eq));
        if (name.find(' ') == std::string::npos) {
          // A commented-out field is kept by name, not by place: it is
          // written after its key or at the end of the section, so it does
          // not take part in placing the comment blocks around it.
          sections_[static_cast<std::size_t>(sec)].outNames.push_back(name);
          sections_[static_cast<std::size_t>(sec)].outValues.push_back(
              Trim(std::string_view(text).substr(eq + 1)));
          continue;
        }
      }
      // A comment is a non-blank line: the item below no longer has a blank
      // line directly above it.
      blankAbove = false;
      if (blankAfterMarker) text.erase(0, 1);
      pending.push_back(std::move(text));
      continue;
    }
    // The earlier part closes the previous item: the previous section's atEnd, the previous
    // field's after, the section's afterHeader, or fileHead_. The later part opens the new header
    // or field.
    SplitBlock(pending, blankAbove, earlier, later);
    if (IsHeader(t)) {
      if (sec >= 0) sections_[static_cast<std::size_t>(sec)].atEnd = earlier;
      else fileHead_ = earlier;
      TCommentedSection s;
      s.name = Trim(std::string_view(t).substr(1, t.size() - 2));
      s.beforeHeader = later;
      sections_.push_back(std::move(s));
      sec = static_cast<std::ptrdiff_t>(sections_.size()) - 1;
      field = -1;
    } else {
      if (sec >= 0 && field >= 0) {
        sections_[static_cast<std::size_t>(sec)].fields[static_cast<std::size_t>(field)].after = earlier;
      } else if (sec >= 0) {
        // No field yet in this section, so the block above the first key counts as following the
        // header.
        sections_[static_cast<std::size_t>(sec)].afterHeader = earlier;
      } else {
        // A key before any header creates the no-section entry. Because sec is then set, this
        // happens at most once per Parse.
        fileHead_ = earlier;
        TCommentedSection s;
        s.name = NoSectionName();
        sections_.push_back(std::move(s));
        sec = static_cast<std::ptrdiff_t>(sections_.size()) - 1;
      }
      std::string name, value;
      bool hasValue = false;
      SplitKeyLine(t, name, value, hasValue);
      TCommentedField f;
      f.name = std::move(name);
      f.before = later;
      auto& fields = sections_[static_cast<std::size_t>(sec)].fields;
      fields.push_back(std::move(f));
      field = static_cast<std::ptrdiff_t>(fields.size()) - 1;
    }
    blankAbove = false;
    pending.clear();
  }
  // Comments after the last item belong to the last section, or to the file head if there were no
  // sections.
  if (sec >= 0) sections_[static_cast<std::size_t>(sec)].atEnd = TrimBlock(pending);
  else fileHead_ = TrimBlock(pending);
}

// Returns true when two sections, or two fields in one section, differ in spelling but match once
// A-Z are uppercased. LoadFromStrings uses the result to make the store case-sensitive; "Main"
// next to "MAIN" is one example. The pairwise check is quadratic in the number of names.
bool TCommentedCache::HasCaseVariants() const {
  // Only A-Z count here: names that differ in the case of accented letters
  // alone leave the store case-insensitive.
  auto asciiUpper = [](std::string s) {
    for (auto& c : s)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
  };
  auto variants = [&asciiUpper](auto begin, auto end, auto nameOf) {
    for (auto i = begin; i != end; ++i)
      for (auto j = std::next(i); j != end; ++j)
        if (nameOf(*i) != nameOf(*j) && asciiUpper(nameOf(*i)) == asciiUpper(nameOf(*j))) return true;
    return false;
  };
  auto secName = [](const TCommentedSection& s) -> const std::string& { return s.name; };
  auto fieldName = [](const TCommentedField& f) -> const std::string& { return f.name; };
  if (variants(sections_.begin(), sections_.end(), secName)) return true;
  for (const auto& s : sections_)
    if (variants(s.fields.begin(), s.fields.end(), fieldName)) return true;
  return false;
}

// Rebuilds the plain text from GetStrings, adding the cached comments around headers and keys.
// Blank spacing is regenerated here. Commented-out fields go back after the key of that name, or
// at the end of the section.
void TCommentedCache::WriteWithComments(const TStreamIniFile& store, Lines& lines,
                                        bool caseSensitive) const {
  Lines out;
  EmitBlock(fileHead_, BlockMode::kAfter, out);

  const TCommentedSection* sec = nullptr;
  std::string secName;
  bool inSection = false;
  bool firstKey = false;
  Lines pendingNames, pendingValues;
  // The n-th header of a name gets the n-th cached section of that name, so
  // repeated sections keep their own comments.
  std::vector<std::pair<std::string, int>> seen;
  std::vector<std::pair<std::string, int>> seenKeys;

  // Leftover commented-out fields whose key never appeared are written at the end of the section.
  // A leftover is dropped only when the store holds that key with the same trimmed value.
  auto finishSection = [&] {
    if (!inSection) return;
    for (std::size_t i = 0; i < pendingNames.size(); ++i) {
      if (store.ValueExists(secName, pendingNames[i]) &&
          Trim(store.ReadString(secName, pendingNames[i], "")) == pendingValues[i])
        continue;
      out.push_back(";" + pendingNames[i] + "=" + pendingValues[i]);
    }
    pendingNames.clear();
    pendingValues.clear();
    if (sec) EmitBlock(sec->atEnd, BlockMode::kBefore, out);
    sec = nullptr;
    inSection = false;
  };

  bool headerSeen = false;
  for (const auto& raw : lines) {
    const std::string t = Trim(raw);
    // Input blank lines are dropped. Spacing comes from EmitBlock and from the blank line pushed
    // before each header.
    if (t.empty()) continue;
    // The first non-header line before any header opens the no-section area, which picks up the
    // comments Parse gave that area.
    if (!headerSeen && !inSection && !IsHeader(t)) {
      // Lines before the first header keep the comments parsed around them.
      sec = FindSection(NoSectionName(), true);
      secName = NoSectionName();
      inSection = true;
      if (sec) {
        pendingNames = sec->outNames;
        pendingValues = sec->outValues;
        firstKey = true;
      }
    }
    if (IsHeader(t)) {
      headerSeen = true;
      finishSection();
      out.emplace_back();
      secName = Trim(std::string_view(t).substr(1, t.size() - 2));
      // The headers of each name are counted. For example, the third "[A]" takes the third cached
      // section named A. If the cache holds only two, sec stays null and the header is written
      // without comments.
      int nth = 0;
      for (auto& [name, count] : seen)
        if (SameText(name, secName, caseSensitive)) nth = ++count;
      if (nth == 0) seen.emplace_back(secName, nth = 1);
      sec = nullptr;
      for (const auto& s : sections_)
        if (SameText(s.name, secName, caseSensitive) && --nth == 0) {
          sec = &s;
          break;
        }
      inSection = true;
      // Key occurrence counts restart for each section, so a repeated key is matched only within
      // its own section.
      seenKeys.clear();
      if (sec) {
        EmitBlock(sec->beforeHeader, BlockMode::kBefore, out);
        out.push_back(t);
        EmitBlock(sec->afterHeader, BlockMode::kAfter, out);
        pendingNames = sec->outNames;
        pendingValues = sec->outValues;
        firstKey = true;
      } else {
        out.push_back(t);
        firstKey = false;
      }
      continue;
    }
    std::string name, value;
    bool hasValue = false;
    SplitKeyLine(t, name, value, hasValue);
    // Key lines are rewritten as trimmed "name=value". Bare lines pass through unchanged.
    const std::string line = hasValue ? name + "=" + value : t;
    // As with sections, a repeated key gets the comments of its own entry.
    const TCommentedField* f = nullptr;
    // Keys outside any cached section get no comments and are not counted.
    if (sec) {
      int nth = 0;
      for (auto& [seenName, count] : seenKeys)
        if (SameText(seenName, name, caseSensitive)) nth = ++count;
      if (nth == 0) seenKeys.emplace_back(name, nth = 1);
      for (const auto& field : sec->fields)
        if (SameText(field.name, name, caseSensitive) && --nth == 0) {
          f = &field;
          break;
        }
    }
    if (f) {
      // The first key after a header gets no extra blank line before its comment. The header's own
      // afterHeader block already ends with one.
      EmitBlock(f->before, firstKey ? BlockMode::kPlain : BlockMode::kBefore, out);
      firstKey = false;
      out.push_back(line);
      EmitBlock(f->after, BlockMode::kAfter, out);
    } else {
      out.push_back(line);
    }
    // After a key line, its commented-out twins are written unless they hold the live value. For
    // example, live "Port=8080" with cached ";Port=80" writes both lines, while a cached 80
    // against a live 80 is dropped. On an erase, i is not advanced.
    for (std::size_t i = 0; i < pendingNames.size();) {
      if (!SameText(pendingNames[i], name, caseSensitive)) {
        ++i;
        continue;
      }
      if (Trim(pendingValues[i]) != value) out.push_back(";" + pendingNames[i] + "=" + pendingValues[i]);
      pendingNames.erase(pendingNames.begin() + static_cast<std::ptrdiff_t>(i));
      pendingValues.erase(pendingValues.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  finishSection();
  lines = std::move(out);
}

// Copies another cache's comments into this one, matching the first section and field of each
// name. New sections always take every block. Existing ones take a block only when replace is set
// or the incoming block has text, so blank input keeps the current comments.
void TCommentedCache::Merge(const TCommentedCache& other, bool caseSensitive, bool replace) {
  auto take = [](Lines& mine, const Lines& theirs, bool rep) {
    if (rep || !IsBlank(theirs)) mine = TrimBlock(theirs);
  };
  take(fileHead_, other.fileHead_, replace);
  for (const auto& os : other.sections_) {
    TCommentedSection* s = FindSection(os.name, caseSensitive);
    bool rep = replace;
    if (!s) {
      TCommentedSection fresh;
      fresh.name = os.name;
      sections_.push_back(std::move(fresh));
      s = &sections_.back();
      rep = true;
    }
    take(s->beforeHeader, os.beforeHeader, rep);
    take(s->afterHeader, os.afterHeader, rep);
    take(s->atEnd, os.atEnd, rep);
    for (const auto& of : os.fields) {
      TCommentedField* f = s->FindField(of.name, caseSensitive);
      if (!f) {
        TCommentedField fresh;
        fresh.name = of.name;
        s->fields.push_back(std::move(fresh));
        f = &s->fields.back();
      }
      take(f->before, of.before, rep);
      take(f->after, of.after, rep);
    }
    // A commented-out field is added only when no entry of the same name and trimmed value is
    // already present, so repeated merges do not duplicate it.
    for (std::size_t i = 0; i < os.outNames.size(); ++i) {
      bool present = false;
      for (std::size_t j = 0; j < s->outNames.size() && !present; ++j)
        present = SameText(s->outNames[j], os.outNames[i], caseSensitive) &&
                  Trim(s->outValues[j]) == Trim(os.outValues[i]);
      if (!present) {
        s->outNames.push_back(os.outNames[i]);
        s->outValues.push_back(os.outValues[i]);
      }
    }
  }
}

// ---- the store ----

std::unique_ptr<TStreamIniFile> TStreamIniFile::CreateFromStrings(Lines& strings, std::uint8_t option) {
  std::unique_ptr<TStreamIniFile> ini(new TStreamIniFile(option));
  ini->LoadFromStrings(strings);
  ini->targetStrings_ = &strings;
  return ini;
}

std::unique_ptr<TStreamIniFile> TStreamIniFile::CreateFromFile(const std::string& fileName,
                                                               std::uint8_t option) {
  std::unique_ptr<TStreamIniFile> ini(new TStreamIniFile(option));
  std::string bytes;
  // When LoadFileIfExists returns false, nothing is loaded and the store starts empty. The name is
  // still kept for UpdateFile.
  if (LoadFileIfExists(fileName, bytes)) ini->LoadFromStrings(inidetail::SplitIniLines(bytes));
  ini->fileName_ = fileName;
  return ini;
}

std::unique_ptr<TStreamIniFile> TStreamIniFile::CreateFromStream(TStream& stream, std::uint8_t option) {
  std::unique_ptr<TStreamIniFile> ini(new TStreamIniFile(option));
  // The whole stream is read from the start and the buffer is cut to the count Read returns. The
  // position is reset to 0 before the stream is kept for UpdateFile. A negative size is clamped to
  // an empty read.
  stream.SetPosition(0);
  std::string bytes(static_cast<std::size_t>(std::max<std::int64_t>(stream.Size(), 0)), '\0');
  bytes.resize(static_cast<std::size_t>(stream.Read(bytes.data(), static_cast<std::int64_t>(bytes.size()))));
  stream.SetPosition(0);
  ini->LoadFromStrings(inidetail::SplitIniLines(bytes));
  ini->targetStream_ = &stream;
  return ini;
}

TStreamIniFile::~TStreamIniFile() = default;

bool TStreamIniFile::SameName(std::string_view a, std::string_view b) const {
  return SameText(a, b, caseSensitive_);
}

TStreamIniFile::Section* TStreamIniFile::FindSection(std::string_view name) {
  for (auto& s : sections_)
    if (SameName(s.name, name)) return &s;
  return nullptr;
}

const TStreamIniFile::Section* TStreamIniFile::FindSection(std::string_view name) const {
  return const_cast<TStreamIniFile*>(this)->FindSection(name);
}

// Bare lines, which have no '=', never match a key lookup.
const TStreamIniFile::Entry* TStreamIniFile::FindEntry(std::string_view section,
                                                       std::string_view ident) const {
  const Section* s = FindSection(section);
  if (!s) return nullptr;
  for (const auto& e : s->entries)
    if (!e.bare && SameName(e.name, ident)) return &e;
  return nullptr;
}

std::string TStreamIniFile::ReadString(std::string_view section, std::string_view ident,
                                       std::string_view def) const {
  const Entry* e = FindEntry(section, ident);
  return e ? e->value : std::string(def);
}

// All three texts are checked before anything changes, so a rejected call leaves the store as it
// was. A missing section is appended at the end, and the first matching key is updated or a new
// one appended.
void TStreamIniFile::WriteString(std::string_view section, std::string_view ident,
                                 std::string_view value) {
  RefuseLineBreaks("section", section);
  RefuseLineBreaks("name", ident);
  RefuseLineBreaks("value", value);
  Section* s = FindSection(section);
  if (!s) {
    sections_.push_back(Section{std::string(section), {}});
    s = &sections_.back();
  }
  for (auto& e : s->entries)
    if (!e.bare && SameName(e.name, ident)) {
      e.value = std::string(value);
      return;
    }
  s->entries.push_back(Entry{std::string(ident), std::string(value), false});
}

// A missing key is parsed as "". def is returned whenever ParseIniInteger reports failure.
std::int32_t TStreamIniFile::ReadInteger(std::string_view section, std::string_view ident,
                                         std::int32_t def) const {
  std::int32_t v = 0;
  return inidetail::ParseIniInteger(ReadString(section, ident, ""), v) ? v : def;
}

void TStreamIniFile::WriteInteger(std::string_view section, std::string_view ident, std::int32_t value) {
  WriteString(section, ident, std::to_string(value));
}

// Only the Bool accessors call this. A section that is empty or whitespace-only throws, and the
// message names the source the store saves to.
void TStreamIniFile::CheckSection(std::string_view section, std::string_view ident) const {
  if (!Trim(section).empty()) return;
  std::string msg = "No section specified; ident=" + std::string(ident);
  if (targetStrings_) msg += ", src=StringList";
  else if (targetStream_) msg += ", src=Stream";
  else msg += ", fname=" + fileName_;
  throw cfgtoolsini::EInvalidSection(msg);
}

bool TStreamIniFile::ReadBool(std::string_view section, std::string_view ident, bool def) const {
  CheckSection(section, ident);
  // The default goes in as "True" or "False", so a missing key is converted by the same
  // BoolFromText as a stored one.
  return inidetail::BoolFromText(ReadString(section, ident, def ? "True" : "False"));
}

void TStreamIniFile::WriteBool(std::string_view section, std::string_view ident, bool value) {
  CheckSection(section, ident);
  // The text already stored is passed to BoolWordLike together with the new value to choose the
  // text written.
  WriteString(section, ident, inidetail::BoolWordLike(ReadString(section, ident, ""), value));
}

// Returns 0 and writes nothing when the stored text fails hex conversion. Otherwise it returns
// what stream.Write reports.
std::int64_t TStreamIniFile::ReadBinaryStream(std::string_view section, std::string_view ident,
                                              TStream& stream) const {
  std::string bytes;
  if (!inidetail::HexPairsToBytes(ReadString(section, ident, ""), bytes)) return 0;
  return stream.Write(bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

void TStreamIniFile::WriteBinaryStream(std::string_view section, std::string_view ident, TStream& stream) {
  // Only the bytes from the current position to the end are taken, and the stream is left at the
  // end of what was read.
  std::string bytes(static_cast<std::size_t>(std::max<std::int64_t>(stream.Size() - stream.Position(), 0)), '\0');
  bytes.resize(static_cast<std::size_t>(stream.Read(bytes.data(), static_cast<std::int64_t>(bytes.size()))));
  WriteString(section, ident, inidetail::BytesToHexPairs(bytes));
}

// Floats, dates and times are strings in the forms the registry store uses too.
using inidetail::TextForm;
// A missing key reaches the parser as "". The parser decides when def is returned.
double TStreamIniFile::ReadFloat(std::string_view s, std::string_view i, double def) const {
  return inidetail::ParseTextForm(ReadString(s, i, ""), TextForm::Float, def);
}
double TStreamIniFile::ReadDate(std::string_view s, std::string_view i, double def) const {
  return inidetail::ParseTextForm(ReadString(s, i, ""), TextForm::Date, def);
}
double TStreamIniFile::ReadTime(std::string_view s, std::string_view i, double def) const {
  return inidetail::ParseTextForm(ReadString(s, i, ""), TextForm::Time, def);
}
double TStreamIniFile::ReadDateTime(std::string_view s, std::string_view i, double def) const {
  return inidetail::ParseTextForm(ReadString(s, i, ""), TextForm::DateTime, def);
}
void TStreamIniFile::WriteFloat(std::string_view s, std::string_view i, double v) {
  WriteString(s, i, inidetail::FormatTextForm(v, TextForm::Float));
}
void TStreamIniFile::WriteDate(std::string_view s, std::string_view i, double v) {
  WriteString(s, i, inidetail::FormatTextForm(v, TextForm::Date));
}
void TStreamIniFile::WriteTime(std::string_view s, std::string_view i, double v) {
  WriteString(s, i, inidetail::FormatTextForm(v, TextForm::Time));
}
void TStreamIniFile::WriteDateTime(std::string_view s, std::string_view i, double v) {
  WriteString(s, i, inidetail::FormatTextForm(v, TextForm::DateTime));
}

// Lists the keyed entries of the first matching section only, and leaves out bare lines.
void TStreamIniFile::ReadSection(std::string_view section, Lines& names) const {
  names.clear();
  if (const Section* s = FindSection(section))
    for (const auto& e : s->entries)
      if (!e.bare) names.push_back(e.name);
}

// Every section is listed in order, including repeated names.
void TStreamIniFile::ReadSections(Lines& names) const {
  names.clear();
  for (const auto& s : sections_) names.push_back(s.name);
}

// Unlike ReadSection, bare lines are included as they stand.
void TStreamIniFile::ReadSectionValues(std::string_view section, Lines& lines) const {
  lines.clear();
  if (const Section* s = FindSection(section))
    for (const auto& e : s->entries) lines.push_back(e.bare ? e.name : e.name + "=" + e.value);
}

// Only the first matching section is removed. The comment cache is left untouched.
void TStreamIniFile::EraseSection(std::string_view section) {
  for (auto it = sections_.begin(); it != sections_.end(); ++it)
    if (SameName(it->name, section)) {
      sections_.erase(it);
      return;
    }
}

void TStreamIniFile::DeleteKey(std::string_view section, std::string_view ident) {
  Section* s = FindSection(section);
  if (!s) return;
  for (auto it = s->entries.begin(); it != s->entries.end(); ++it)
    if (!it->bare && SameName(it->name, ident)) {
      s->entries.erase(it);
      return;
    }
}

// Appends to lines, which it does not clear: stray head lines, then each section followed by an
// empty line. With any section present, the text therefore ends in an empty line.
void TStreamIniFile::GetStrings(Lines& lines) const {
  if (!head_.empty()) {
    lines.insert(lines.end(), head_.begin(), head_.end());
    lines.emplace_back();
  }
  for (const auto& s : sections_) {
    lines.push_back("[" + s.name + "]");
    for (const auto& e : s.entries) lines.push_back(e.bare ? e.name : e.name + "=" + e.value);
    lines.emplace_back();
  }
}

// Comments and blank lines are dropped here; they live only in the comment cache. Duplicate
// headers become separate sections, and lookups reach the first of them.
void TStreamIniFile::SetStrings(const Lines& lines) {
  sections_.clear();
  head_.clear();
  Section* cur = nullptr;
  for (const auto& raw : lines) {
    const std::string t = Trim(raw);
    if (t.empty() || IsCommentLine(t)) continue;
    if (IsHeader(t)) {
      sections_.push_back(Section{Trim(std::string_view(t).substr(1, t.size() - 2)), {}});
      cur = &sections_.back();
      continue;
    }
    if (!cur) {
      // Not part of any section, but the user's text: kept for the save, in
      // the form a key line is written in.
      std::string name, value;
      bool hasValue = false;
      SplitKeyLine(t, name, value, hasValue);
      head_.push_back(hasValue ? name + "=" + value : t);
      continue;
    }
    const auto eq = t.find('=');
    if (eq == std::string::npos) {
      // A line with no '=' is kept as a bare entry. It is written back, but it is never a key.
      cur->entries.push_back(Entry{t, {}, true});
    } else {
      cur->entries.push_back(
          Entry{Trim(std::string_view(t).substr(0, eq)), Trim(std::string_view(t).substr(eq + 1)), false});
    }
  }
}

// With empty input, cache_ stays null. GetComment then returns "" and saving adds no comments.
void TStreamIniFile::LoadComments(const Lines& lines) {
  cache_.reset();
  if (lines.empty()) return;
  cache_ = std::make_unique<TCommentedCache>(option_);
  cache_->Parse(lines);
}

void TStreamIniFile::MergeComments(Lines& lines) const {
  if (cache_) cache_->WriteWithComments(*this, lines, caseSensitive_);
}

// The value goes through int32 both ways. With the modular conversion of C++20, 4294967295 is
// written as "-1", and "-1" reads back as 4294967295.
std::uint32_t TStreamIniFile::ReadDWord(std::string_view section, std::string_view ident,
                                        std::uint32_t def) const {
  return static_cast<std::uint32_t>(ReadInteger(section, ident, static_cast<std::int32_t>(def)));
}

void TStreamIniFile::WriteDWord(std::string_view section, std::string_view ident, std::uint32_t value) {
  WriteInteger(section, ident, static_cast<std::int32_t>(value));
}

std::uint32_t TStreamIniFile::ReadDWordValue(std::string_view section, std::string_view ident,
                                             std::uint32_t def) const {
  return ReadDWord(section, ident, def);
}

void TStreamIniFile::WriteDWordValue(std::string_view section, std::string_view ident, std::uint32_t value) {
  WriteDWord(section, ident, value);
}

std::int64_t TStreamIniFile::ReadInt64(std::string_view section, std::string_view ident,
                                       std::int64_t def) const {
  std::int64_t v = 0;
  // The text is trimmed before ParseDecimal64, and any failure returns def.
  return inidetail::ParseDecimal64(Trim(ReadString(section, ident, "")), v) ? v : def;
}

void TStreamIniFile::WriteInt64(std::string_view section, std::string_view ident, std::int64_t value) {
  WriteString(section, ident, std::to_string(value));
}

std::string TStreamIniFile::ReadExpandString(std::string_view section, std::string_view ident,
                                             std::string_view def) const {
  // No expansion is done; this reads exactly what ReadString returns.
  return ReadString(section, ident, def);
}

void TStreamIniFile::WriteExpandString(std::string_view section, std::string_view ident,
                                       std::string_view value) {
  WriteString(section, ident, value);
}

std::string TStreamIniFile::ReadMultiString(std::string_view section, std::string_view ident,
                                            std::string_view def) const {
  return inidetail::MarkerToBreaks(ReadString(section, ident, def));
}

void TStreamIniFile::WriteMultiString(std::string_view section, std::string_view ident,
                                      std::string_view value) {
  // Line breaks become a marker first, since WriteString refuses them. The value therefore stays
  // on one line.
  WriteString(section, ident, inidetail::BreaksToMarker(value));
}

// lines should be empty. GetStrings appends, and WriteWithComments reads everything in lines.
void TStreamIniFile::SaveToStrings(Lines& lines) const {
  GetStrings(lines);
  MergeComments(lines);
}

void TStreamIniFile::LoadFromStrings(const Lines& lines) {
  LoadComments(lines);
  // Comments are parsed first because the case rule comes from the names found in the cache. No
  // cache means case-insensitive.
  caseSensitive_ = cache_ ? cache_->HasCaseVariants() : false;
  SetStrings(lines);
}

// Works through the text form. The store is rendered, the first matching section's lines are cut
// out, and a fresh block is inserted in their place. Comment lines among the given lines are
// merged into the cache, and the text is re-parsed into the store. Null lines does nothing.
void TStreamIniFile::WriteSectionValues(std::string_view section, const Lines* lines) {
  if (!lines) return;
  const std::string name = Trim(section);
  RefuseLineBreaks("section", name);
  Lines text;
  GetStrings(text);
  // By default the section goes before the final empty line, which amounts to appending it; empty
  // text inserts at 0.
  std::size_t insertAt = text.empty() ? 0 : text.size() - 1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::string t = Trim(text[i]);
    if (!IsHeader(t) || !SameName(Trim(std::string_view(t).substr(1, t.size() - 2)), name)) continue;
    std::size_t end = i + 1;
    while (end < text.size() && !IsHeader(Trim(text[end]))) ++end;
    // For a last section, the trailing empty line is kept. For example, with ["[A]", "k=1", "",
    // "[B]", "x=2", ""], writing B erases elements 3 and 4 only.
    if (end == text.size()) end = text.size() - 1;  // keep the text's last (empty) line
    text.erase(text.begin() + static_cast<std::ptrdiff_t>(i), text.begin() + static_cast<std::ptrdiff_t>(end));
    insertAt = i;
    break;
  }
  Lines block{"", "[" + name + "]"};
  for (const auto& l : *lines) {
    std::string t = Trim(l);
    if (t.empty()) continue;
    RefuseLineBreaks("value", t);
    block.push_back(std::move(t));
  }
  block.emplace_back();
  // Comment lines copied into the text are dropped again by SetStrings, so they live only in the
  // cache.
  text.insert(text.begin() + static_cast<std::ptrdiff_t>(insertAt), block.begin(), block.end());

  Lines parsed{"[" + name + "]"};
  parsed.insert(parsed.end(), lines->begin(), lines->end());
  TCommentedCache temp(option_);
  temp.Parse(parsed);
  const bool created = !cache_;
  if (created) cache_ = std::make_unique<TCommentedCache>(option_);
  // A cache created here takes every block. An existing cache keeps its comments wherever the new
  // lines bring none.
  cache_->Merge(temp, caseSensitive_, created);
  SetStrings(text);
}

// Does nothing when read-only. Otherwise each distinct section is rewritten through
// WriteSectionValues and then the commented text is saved. It goes to the strings vector, to the
// stream, or to the file, in that order of preference.
void TStreamIniFile::UpdateFile() {
  if (readOnly_) return;
  Lines names;
  ReadSections(names);
  Lines values;
  Lines done;
  for (const auto& n : names) {
    // A later section whose name equals an earlier one under the case rule
    // is reached through the earlier one; rewriting it by its own name would
    // put that name over the earlier header.
    if (std::any_of(done.begin(), done.end(),
                    [&](const std::string& d) { return SameText(d, n, caseSensitive_); }))
      continue;
    done.push_back(n);
    ReadSectionValues(n, values);
    WriteSectionValues(n, &values);
  }
  Lines out;
  SaveToStrings(out);
  if (targetStrings_) {
    *targetStrings_ = std::move(out);
  } else if (targetStream_) {
    const std::string bytes = inidetail::JoinIniLines(out);
    // The stream is emptied before writing and rewound after. A short write throws, and the stream
    // may then hold partial text.
    targetStream_->SetPosition(0);
    targetStream_->SetSize(0);
    const auto n = static_cast<std::int64_t>(bytes.size());
    if (targetStream_->Write(bytes.data(), n) != n) throw EIniFileError("IniFile: stream write failed");
    targetStream_->SetPosition(0);
  } else {
    SaveFileAtomically(fileName_, inidetail::JoinIniLines(out));
  }
}

bool TStreamIniFile::ValueExists(std::string_view section, std::string_view ident) const {
  return FindEntry(section, ident) != nullptr;
}

// A section that has no entries, or only bare lines, reports false even though it exists.
bool TStreamIniFile::SectionExists(std::string_view section) const {
  const Section* s = FindSection(section);
  return s && std::any_of(s->entries.begin(), s->entries.end(), [](const Entry& e) { return !e.bare; });
}

// The comment cache is kept, so a later save can still add the old comments around names that
// match.
void TStreamIniFile::Clear() {
  sections_.clear();
  head_.clear();
}

// An empty section gives the file head. An empty ident gives the block after the header, or the
// one before it when that is blank. A key gives its block above, or the one below when that is
// blank. The first match by name is used.
std::string TStreamIniFile::GetComment(std::string_view section, std::string_view ident) const {
  if (!cache_) return {};
  if (section.empty()) return JoinBlock(cache_->FileHead());
  const TCommentedSection* s = cache_->FindSection(section, caseSensitive_);
  if (!s) return {};
  if (ident.empty()) return JoinBlock(IsBlank(s->afterHeader) ? s->beforeHeader : s->afterHeader);
  const TCommentedField* f = s->FindField(ident, caseSensitive_);
  if (!f) return {};
  return JoinBlock(IsBlank(f->before) ? f->after : f->before);
}

}  // namespace kv
