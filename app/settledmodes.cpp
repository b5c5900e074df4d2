// The record of the modes the results were settled with: its bytes, its
// durable write, and what the start makes of it.
#include "app/settledmodes.h"

#include <algorithm>
#include <cstring>

#include "app/cmdjournal.h"
#include "app/datastore.h"
#include "foundation/DateFunc.h"
#include "foundation/bin2txt.h"
#include "foundation/cp1250.h"
#include "foundation/filefunc.h"
#include "platform/fsys.h"
#include "platform/posixfile.h"

namespace kv {

namespace {

// Header layout, little-endian: 4 magic bytes, a 2-byte version and a 4-byte count, so kHead is 10
// and a file has at least 14 bytes with the trailing CRC.
constexpr char kMagic[4] = {'K', 'V', 'R', 'Z'};
constexpr std::uint16_t kVersion = 1;
constexpr std::size_t kModeSize = SettlementModeRecord::kSize;
// Far more modes than anyone keeps: a longer file is not a record.
constexpr std::size_t kMaxModes = 100000;

// Writes the low `bytes` bytes of v least significant first. For example, v = 0x0102 with bytes =
// 2 appends 0x02 then 0x01. Higher bytes are dropped.
void Put(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The inverse of Put. The caller must make sure that at + bytes lies within `in`, because nothing
// is checked here.
std::uint64_t Get(std::string_view in, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(in[at + i])) << (8 * i);
  return v;
}

// AktVB is not compared; ModesInLists derives it from the sign of VykupMW.
bool SameMode(const SettlementModeRecord& a, const SettlementModeRecord& b) {
  return a.OdData == b.OdData && a.VykupMW == b.VykupMW && a.NakupMW == b.NakupMW && a.DistrMW == b.DistrMW;
}

std::string DateText(std::int32_t day) { return DateFunc::SerialDateToString("dd.mm.yyyy", day, ' '); }

// One mode in the user's words, without its day.
std::string ModeText(const SettlementModeRecord& m) {
  std::string text;
  if (m.VykupMW >= 0)
    text = "výkup "_cp + std::to_string(m.VykupMW) + "/MWh";
  else if (m.VykupMW == -13)
    text = "virtuální baterie bez nulování"_cp;
  else
    text = "virtuální baterie s nulováním na konci měsíce "_cp + std::to_string(-m.VykupMW);
  return text + ", silová el. "_cp + std::to_string(m.NakupMW) + "/MWh, distr.+popl. " +
         std::to_string(m.DistrMW) + "/MWh";
}

// A folder under the record's name is neither read nor replaced: the user
// is told to remove it, as a damaged record would never say.
bool RecordIsFolder(const std::string& dataDir) {
  fsys::EntryInfo info;
  return fsys::Stat(ToOsPath(SettledModesPath(dataDir)), info, true) == 0 && info.is_dir;
}

void SortByDay(ModeList& modes) {
  std::sort(modes.begin(), modes.end(), [](const auto& a, const auto& b) { return a.OdData < b.OdData; });
}

}  // namespace

std::string SettledModesPath(const std::string& dataDir) { return dataDir + "kalvento.rzm"; }

std::string EncodeSettledModes(const ModeList& modes) {
  std::string out(kMagic, sizeof kMagic);
  Put(out, kVersion, 2);
  Put(out, modes.size(), 4);
  for (const SettlementModeRecord& m : modes) {
    const auto bytes = m.Encode();
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  Put(out, Crc32(out), 4);
  return out;
}

// The CRC is checked before anything else, then the magic and version, then the count against the
// exact size. For example, n = 2 needs a body of 10 + 2 × 31 = 72 bytes, 76 with the CRC. `modes`
// is replaced only on success.
bool DecodeSettledModes(std::string_view bytes, ModeList& modes) {
  constexpr std::size_t kHead = 10;
  if (bytes.size() < kHead + 4) return false;
  const std::string_view body = bytes.substr(0, bytes.size() - 4);
  if (Get(bytes, body.size(), 4) != Crc32(body)) return false;
  if (body.substr(0, 4) != std::string_view(kMagic, sizeof kMagic) || Get(body, 4, 2) != kVersion) return false;
  const std::uint64_t n = Get(body, 6, 4);
  if (n > kMaxModes || body.size() != kHead + n * kModeSize) return false;
  ModeList out;
  for (std::size_t i = 0; i < n; ++i) {
    const auto* at = reinterpret_cast<const std::uint8_t*>(body.data() + kHead + i * kModeSize);
    out.push_back(SettlementModeRecord::Decode(std::span(at, kModeSize)));
  }
  modes = std::move(out);
  return true;
}

// A leftover temporary file is deleted before the record is read. When Exists says the record is
// absent, Stat decides: nothing there gives kNone, while anything Stat can still see (such as a
// folder) gives kDamaged. A size above the largest valid record or a short read counts as a read
// error, and the handle is closed before decoding.
SettledModesState ReadSettledModes(const std::string& dataDir, ModeList& modes) {
  FileApi& api = Files();
  const std::string path = ToOsPath(SettledModesPath(dataDir));
  // A temporary record is one whose write never finished: it never counted.
  bool tempThere = false;
  if (api.Exists(path + ".kvtmp", tempThere) == 0 && tempThere) api.Remove(path + ".kvtmp");
  bool exists = false;
  if (api.Exists(path, exists) == 0 && !exists) {
    // The file layer answers "not there" for a folder too.
    fsys::EntryInfo info;
    if (fsys::Stat(path, info, false) != 0) return SettledModesState::kNone;
    return SettledModesState::kDamaged;
  }
  int handle = -1;
  if (api.Open(path, FileOpenFlags{}, handle) != 0) return SettledModesState::kDamaged;
  std::int64_t size = 0;
  std::string bytes;
  std::uint32_t rc = api.Size(handle, size);
  constexpr std::int64_t kMaxFile = 14 + static_cast<std::int64_t>(kMaxModes * kModeSize);
  if (rc == 0 && size >= 0 && size <= kMaxFile) {
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    rc = api.ReadAt(handle, 0, bytes.data(), bytes.size(), done);
    if (rc == 0 && done != bytes.size()) rc = winerr::kGeneric;
  } else if (rc == 0) {
    rc = winerr::kGeneric;
  }
  api.Close(handle);
  if (rc != 0 || !DecodeSettledModes(bytes, modes)) return SettledModesState::kDamaged;
  return SettledModesState::kFound;
}

std::uint32_t WriteSettledModes(const std::string& dataDir, const ModeList& modes) {
  return WriteFileWhole(ToOsPath(SettledModesPath(dataDir)), EncodeSettledModes(modes));
}

// A folder in the record's place gets its own request to remove it; any other error is shown with
// its file-layer reason.
std::string SettledModesWriteFailure(std::uint32_t error) {
  const std::string& dir = Store().DataDir;
  return "Záznam o režimech, se kterými byly vypočteny výsledky, nelze zapsat:"_cp + "\r\n" + SettledModesPath(dir) +
         "\r\n" +
         (RecordIsFolder(dir) ? std::string("Je to adresář, ne soubor; odstraňte jej prosím."_cp)
                              : "Důvod: "_cp + FileErrorReason(error) + ".");
}

// Pairs entry i of ModeSalePrices with entry i of ModeTariffs, up to the shorter list. The 64-bit
// values and tags are narrowed by casts to the record's field types.
ModeList ModesInLists() {
  ModeList out;
  const int n = std::min(ModeSalePrices.Count(), ModeTariffs.Count());
  for (int i = 0; i < n; ++i) {
    SettlementModeRecord m;
    m.OdData = static_cast<std::int32_t>(ModeSalePrices.GetInt64(i));
    m.VykupMW = static_cast<std::int16_t>(ModeSalePrices.GetTag(i));
    m.AktVB = m.VykupMW < 0;
    m.NakupMW = static_cast<std::uint16_t>(ModeTariffs.GetInt64(i));
    m.DistrMW = static_cast<std::uint16_t>(ModeTariffs.GetTag(i));
    out.push_back(m);
  }
  return out;
}

// Order-sensitive, and false when the lengths differ, since the four-iterator std::equal compares
// sizes too.
bool SameModes(const ModeList& a, const ModeList& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), SameMode);
}

// Any mode already on after's day is removed before after is appended, so a day never appears
// twice. For example, with modes on days 10 and 20, before = day 10 and after = day 15, the result
// is 15, 20.
ModeList WithModeChange(ModeList modes, const SettlementModeRecord* before, const SettlementModeRecord* after) {
  if (before) std::erase_if(modes, [&](const auto& m) { return m.OdData == before->OdData; });
  if (after) {
    std::erase_if(modes, [&](const auto& m) { return m.OdData == after->OdData; });
    modes.push_back(*after);
  }
  SortByDay(modes);
  return modes;
}

// A merge of the two lists sorted by day: a day only in was is reported missing, a day only in now
// is reported added, and a day in both is reported only when SameMode fails. This assumes each
// list holds each day at most once.
std::string ModeChangesText(const ModeList& was, const ModeList& now) {
  ModeList a = was, b = now;
  SortByDay(a);
  SortByDay(b);
  std::string text;
  auto line = [&text](const std::string& l) { text += (text.empty() ? "" : "\r\n") + l; };
  std::size_t i = 0, k = 0;
  while (i < a.size() || k < b.size()) {
    if (k == b.size() || (i < a.size() && a[i].OdData < b[k].OdData)) {
      line("- chybí režim od "_cp + DateText(a[i].OdData) + ": " + ModeText(a[i]));
      ++i;
    } else if (i == a.size() || b[k].OdData < a[i].OdData) {
      line("- přibyl režim od "_cp + DateText(b[k].OdData) + ": " + ModeText(b[k]));
      ++k;
    } else {
      if (!SameMode(a[i], b[k]))
        line("- režim od "_cp + DateText(a[i].OdData) + " byl změněn: dříve "_cp + ModeText(a[i]) + ", nyní "_cp +
             ModeText(b[k]));
      ++i;
      ++k;
    }
  }
  return text;
}

std::uint32_t RecordModesSettled() { return WriteSettledModes(Store().DataDir, ModesInLists()); }

// A damaged record is left alone, and a failed write is ignored.
void RecordModesIfNone() {
  ModeList kept;
  if (ReadSettledModes(Store().DataDir, kept) == SettledModesState::kNone)
    WriteSettledModes(Store().DataDir, ModesInLists());
}

// A damaged record, or one that differs from before, is left unchanged and 0 is returned. In that
// case the start reports the difference.
std::uint32_t RecordModeChange(const ModeList& before, const ModeList& after) {
  ModeList kept;
  const SettledModesState state = ReadSettledModes(Store().DataDir, kept);
  if (state == SettledModesState::kNone || (state == SettledModesState::kFound && SameModes(kept, before)))
    return WriteSettledModes(Store().DataDir, after);
  return 0;
}

// Outcomes in order: a matching record returns nothing to do. No record with no repair, or no
// source days in any case, means the current modes are written and nothing else happens. Otherwise
// resettle is set, and the text either lists the changes (record found) or explains why the record
// cannot be trusted (missing after a repair, a folder, or damaged).
ModesFinding FindModesChanged(bool repaired, bool anyDays) {
  const std::string& dir = Store().DataDir;
  const ModeList now = ModesInLists();
  ModeList kept;
  const SettledModesState state = ReadSettledModes(dir, kept);
  ModesFinding f;
  if (state == SettledModesState::kFound && SameModes(kept, now)) return f;
  // No record (a folder of an earlier version): the results are taken as
  // they stand, unless the mode table itself had to be mended.
  if (state == SettledModesState::kNone && !repaired) {
    WriteSettledModes(dir, now);
    return f;
  }
  if (!anyDays) {
    WriteSettledModes(dir, now);
    return f;
  }
  f.resettle = true;
  const std::string check = "Zkontrolujte prosím režimy (Vstupní data, Režimy zúčtování výroby)."_cp;
  if (state == SettledModesState::kFound) {
    f.text = "Režimy zúčtování výroby jsou jiné než ty, se kterými byly výsledky vypočteny (např. po obnově "_cp
             "souboru ravocfg.dat ze zálohy nebo po jeho opravě):"_cp +
             "\r\n" + ModeChangesText(kept, now) + "\r\n" +
             "Výsledky budou přepočítány s režimy, které jsou nyní uloženy. "_cp + check;
  } else {
    const std::string why =
        state == SettledModesState::kNone ? std::string("tabulka režimů byla opravena"_cp)
        : RecordIsFolder(dir) ? "záznam "_cp + SettledModesPath(dir) + " je adresář, ne soubor"_cp
                              : "záznam "_cp + SettledModesPath(dir) + " je poškozený nebo nečitelný"_cp;
    f.text = "Nelze ověřit, že výsledky byly vypočteny s režimy zúčtování výroby, které jsou nyní uloženy ("_cp +
             why + "). Výsledky budou přepočítány s uloženými režimy. "_cp + check;
  }
  return f;
}

}  // namespace kv
