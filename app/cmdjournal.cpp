// The command note: its bytes, its durable write and removal, and the lock.
#include "app/cmdjournal.h"

#include <cstring>

#include "foundation/bin2txt.h"
#include "foundation/cp1250.h"
#include "foundation/fileroot.h"
#include "foundation/filefunc.h"
#include "platform/fsys.h"
#include "platform/posixfile.h"

namespace kv {

namespace {

// Every note begins with these four bytes; DecodeJournal refuses bytes that begin otherwise.
constexpr char kMagic[4] = {'K', 'V', 'C', 'J'};
constexpr std::uint16_t kVersion = 4;
constexpr std::uint16_t kFirstVersion = 1;
// Names the tables it expects, but lacks the mode's bytes past the layout.
constexpr std::uint16_t kSecondVersion = 2;
// As the present one, but its days' CRC-32s cover their dates only.
constexpr std::uint16_t kThirdVersion = 3;
// A mode slot always takes this many bytes, zero-filled when its mode is absent, so every field
// after the slots sits at the same place whatever the flags say.
constexpr std::size_t kModeSize = SettlementModeRecord::kSize;
// The largest note a month of days or a long file name can give, with room.
constexpr std::size_t kMaxNote = 1 << 20;

// Appends the low `bytes` bytes of v, least significant first; higher bits are dropped, e.g.
// Put(out, 0x12345, 2) appends 0x45 then 0x23.
void Put(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// Reads little-endian values off the front of a note.
struct Reader {
  std::string_view in;
  // Goes false at the first read past the end and stays false; later reads then give 0 or an empty
  // view, so a decoder can read on and check ok once.
  bool ok = true;
  std::uint64_t Get(int bytes) {
    if (in.size() < static_cast<std::size_t>(bytes)) {
      ok = false;
      return 0;
    }
    std::uint64_t v = 0;
    // Each char goes through uint8_t first, so a byte of 0x80 or more is not sign-extended into
    // the higher bits.
    for (int i = 0; i < bytes; ++i) v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(in[i])) << (8 * i);
    in.remove_prefix(static_cast<std::size_t>(bytes));
    return v;
  }
  std::string_view Take(std::size_t n) {
    if (in.size() < n) {
      ok = false;
      return {};
    }
    std::string_view s = in.substr(0, n);
    in.remove_prefix(n);
    return s;
  }
};

void PutMode(std::string& out, const std::optional<SettlementModeRecord>& m) {
  if (!m) {
    out.append(kModeSize, '\0');
    return;
  }
  const auto bytes = m->Encode();
  out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The slot is taken even when its flag bit is clear, keeping the reader aligned; it is decoded
// only when the flag is set and the bytes were there.
std::optional<SettlementModeRecord> GetMode(Reader& r, bool present) {
  const std::string_view b = r.Take(kModeSize);
  if (!present || !r.ok) return std::nullopt;
  return SettlementModeRecord::Decode(std::span(reinterpret_cast<const std::uint8_t*>(b.data()), b.size()));
}

std::string LockPath(const std::string& dataDir) { return dataDir + "kalvento.lck"; }

// "/a/b" gives "/a", "/x" gives "/", and a bare name gives ".".
std::string FolderOf(const std::string& osPath) {
  const auto slash = osPath.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : osPath.substr(0, slash);
}

}  // namespace

std::string EncodeJournal(const CommandJournal& j) {
  std::string out(kMagic, sizeof kMagic);
  // A fingerprint whose day CRCs cover dates only is written as version 3, so a note read as
  // version 2 or 3 keeps the meaning of its sums.
  Put(out, j.expected && j.expected->dayDatesOnly ? kThirdVersion : kVersion, 2);
  Put(out, static_cast<std::uint8_t>(j.command), 1);
  Put(out, j.phase, 1);
  Put(out, static_cast<std::uint32_t>(j.fromDay), 4);
  // The count goes out as 4 bytes; Put keeps only its low 32 bits.
  Put(out, j.days.size(), 4);
  for (std::int32_t d : j.days) Put(out, static_cast<std::uint32_t>(d), 4);
  Put(out, (j.modeBefore ? 1u : 0u) | (j.modeAfter ? 2u : 0u), 1);
  PutMode(out, j.modeBefore);
  PutMode(out, j.modeAfter);
  // The name's length must fit 2 bytes: at most 0xFFFF of its bytes are written, and the length
  // field says how many.
  const std::size_t nameLength = std::min<std::size_t>(j.fileName.size(), 0xFFFF);
  Put(out, nameLength, 2);
  out.append(j.fileName, 0, nameLength);
  // An absent fingerprint still writes its 24 zero bytes behind a presence byte of 0, so every
  // note of a version has the same layout.
  const SourceFingerprint f = j.expected.value_or(SourceFingerprint{});
  Put(out, j.expected ? 1u : 0u, 1);
  for (std::uint32_t v : {f.rawCount, f.rawCrc, f.pndCount, f.pndCrc, f.modeCount, f.modeCrc}) Put(out, v, 4);
  const std::size_t tailLength = std::min<std::size_t>(j.modeBeforeTail.size(), 0xFFFF);
  Put(out, tailLength, 2);
  out.append(j.modeBeforeTail, 0, tailLength);
  // The checksum covers every byte appended so far, magic included, and is the note's last 4
  // bytes.
  Put(out, Crc32(out), 4);
  return out;
}

bool DecodeJournal(std::string_view bytes, CommandJournal& j) {
  // 8 bytes is the least that can hold magic and checksum; a note past kMaxNote is refused before
  // any CRC is computed.
  if (bytes.size() < 8 || bytes.size() > kMaxNote) return false;
  const std::string_view body = bytes.substr(0, bytes.size() - 4);
  Reader crc{bytes.substr(bytes.size() - 4)};
  if (crc.Get(4) != Crc32(body)) return false;
  Reader r{body};
  if (r.Take(4) != std::string_view(kMagic, sizeof kMagic)) return false;
  const auto version = r.Get(2);
  if (version < kFirstVersion || version > kVersion) return false;
  CommandJournal out;
  const auto command = r.Get(1);
  // Only the five JournalCommand values are accepted.
  if (command < 1 || command > 5) return false;
  out.command = static_cast<JournalCommand>(command);
  out.phase = static_cast<std::uint8_t>(r.Get(1));
  if (out.phase > kPhaseWhole) return false;
  out.fromDay = static_cast<std::int32_t>(static_cast<std::uint32_t>(r.Get(4)));
  const std::uint64_t n = r.Get(4);
  // A count larger than the bytes left could hold is refused before any day is read; e.g. with 100
  // bytes left at most 25 days pass, so the vector never grows past what the note carries.
  if (!r.ok || n > r.in.size() / 4) return false;
  for (std::uint64_t i = 0; i < n; ++i) out.days.push_back(static_cast<std::int32_t>(static_cast<std::uint32_t>(r.Get(4))));
  const auto flags = r.Get(1);
  out.modeBefore = GetMode(r, flags & 1);
  out.modeAfter = GetMode(r, flags & 2);
  const auto nameLength = r.Get(2);
  out.fileName = std::string(r.Take(static_cast<std::size_t>(nameLength)));
  // A version 1 note ends after the file name, with no presence byte and no fingerprint.
  if (version != kFirstVersion) {
    const auto present = r.Get(1);
    SourceFingerprint f;
    for (std::uint32_t* v : {&f.rawCount, &f.rawCrc, &f.pndCount, &f.pndCrc, &f.modeCount, &f.modeCrc})
      *v = static_cast<std::uint32_t>(r.Get(4));
    // The 24 bytes are read before this check so that a short note still fails through r.ok; a
    // presence byte other than 0 or 1 makes the note damaged.
    if (present > 1) return false;
    f.dayDatesOnly = version < kVersion;
    if (present) out.expected = f;
  }
  if (version >= kThirdVersion) {
    const auto tailLength = r.Get(2);
    out.modeBeforeTail = std::string(r.Take(static_cast<std::size_t>(tailLength)));
    // A tail belongs to the mode before; a tail with no such mode makes the note damaged.
    if (!out.modeBefore && !out.modeBeforeTail.empty()) return false;
  }
  // Every byte must have been read and none left over; j is assigned only here, so a failed decode
  // leaves the caller's note untouched.
  if (!r.ok || !r.in.empty()) return false;
  j = std::move(out);
  return true;
}

std::string JournalPath(const std::string& dataDir) { return dataDir + "kalvento.jnl"; }

// The steps of ReplaceFileContents, each failure kept for the user; one
// writer at a time (the command lock's holder) needs one temporary name.
std::uint32_t WriteFileWhole(const std::string& osPath, std::string_view bytes) {
  FileApi& api = Files();
  // The temporary name is fixed, so two writers of one file at a time would share it.
  const std::string temp = osPath + ".kvtmp";
  int handle = -1;
  FileOpenFlags flags;
  flags.write = flags.create = true;
  if (const std::uint32_t rc = api.Open(temp, flags, handle); rc != 0) return rc;
  std::size_t done = 0;
  std::uint32_t rc = api.WriteAt(handle, 0, bytes.data(), bytes.size(), done);
  // A write that reports success but wrote fewer bytes is taken as a full disk.
  if (rc == 0 && done != bytes.size()) rc = winerr::kDiskFull;
  if (rc == 0) rc = api.Sync(handle);
  // The handle is closed whatever failed before; the close's error counts only when every earlier
  // step succeeded.
  const std::uint32_t closed = api.Close(handle);
  if (rc == 0) rc = closed;
  if (rc == 0) rc = api.Rename(temp, osPath, true);
  if (rc != 0) {
    // On any failure the temporary file goes, and the target keeps its old contents.
    api.Remove(temp);
    return rc;
  }
  // The folder sync's result is not checked: the rename has already put the new file in place.
  api.SyncFolder(FolderOf(osPath));
  return 0;
}

namespace {

// A null pointer means the caller wants no error number.
void SetError(std::uint32_t* out, std::uint32_t error) {
  if (out) *out = error;
}

}  // namespace

bool WriteJournal(const std::string& dataDir, const CommandJournal& j, std::uint32_t* error) {
  const std::uint32_t rc = WriteFileWhole(ToOsPath(JournalPath(dataDir)), EncodeJournal(j));
  SetError(error, rc);
  return rc == 0;
}

bool OverwriteJournal(const std::string& dataDir, const CommandJournal& j, std::uint32_t* error) {
  const std::string bytes = EncodeJournal(j);
  FileApi& api = Files();
  int handle = -1;
  FileOpenFlags flags;
  // Without create, a note not on disk makes Open fail, so this can only replace a note already
  // there.
  flags.write = true;
  std::uint32_t rc = api.Open(ToOsPath(JournalPath(dataDir)), flags, handle);
  if (rc == 0) {
    std::int64_t size = 0;
    rc = api.Size(handle, size);
    // Another length would leave a note that is neither the old nor the new.
    if (rc == 0 && size != static_cast<std::int64_t>(bytes.size())) rc = winerr::kGeneric;
    std::size_t done = 0;
    if (rc == 0) rc = api.WriteAt(handle, 0, bytes.data(), bytes.size(), done);
    if (rc == 0 && done != bytes.size()) rc = winerr::kDiskFull;
    if (rc == 0) rc = api.Sync(handle);
    const std::uint32_t closed = api.Close(handle);
    if (rc == 0) rc = closed;
  }
  SetError(error, rc);
  return rc == 0;
}

bool RemoveJournal(const std::string& dataDir, std::uint32_t* error) {
  const std::string path = ToOsPath(JournalPath(dataDir));
  FileApi& api = Files();
  const std::uint32_t rc = api.Remove(path);
  SetError(error, rc);
  // A failed removal counts as the note still there unless Exists answers that it is gone; if
  // Exists fails too, it is taken as there. Removing a note already missing thus gives true with
  // *error reset to 0.
  bool exists = rc != 0;
  if (rc != 0 && api.Exists(path, exists) != 0) exists = true;
  if (exists) return false;
  // Until the removal is durable a crash could bring the note back; that
  // would only run the finished command's recovery once more.
  api.SyncFolder(FolderOf(path));
  SetError(error, 0);
  return true;
}

std::string UnusedJournalPath(const std::string& dataDir) { return JournalPath(dataDir) + ".unused"; }

bool SetJournalAside(const std::string& dataDir, std::uint32_t* error) {
  const std::string path = ToOsPath(JournalPath(dataDir));
  // The rename replaces an older aside note of that name, and the folder is synced only after it
  // succeeded.
  const std::uint32_t rc = Files().Rename(path, ToOsPath(UnusedJournalPath(dataDir)), true);
  SetError(error, rc);
  if (rc == 0) Files().SyncFolder(FolderOf(path));
  return rc == 0;
}

JournalState ReadJournal(const std::string& dataDir, CommandJournal& j, std::uint32_t* error) {
  SetError(error, 0);
  FileApi& api = Files();
  const std::string path = ToOsPath(JournalPath(dataDir));
  // A temporary note is one whose write never finished: it never counted.
  bool tempThere = false;
  // A leftover temporary note is removed before the note is looked at; the removal's result is not
  // checked.
  if (api.Exists(path + ".kvtmp", tempThere) == 0 && tempThere) api.Remove(path + ".kvtmp");
  // The file layer answers "not there" for a folder: what stands under the
  // name is looked at first.
  fsys::EntryInfo info;
  // This Stat follows links; the one below does not, so a link whose target is gone is found
  // there, and with statRc still failing it comes out as unreadable, never as no note.
  const std::uint32_t statRc = fsys::Stat(path, info, true);
  if (statRc == winerr::kFileNotFound || statRc == winerr::kPathNotFound) {
    // A dangling link still names something.
    fsys::EntryInfo link;
    if (fsys::Stat(path, link, false) != 0) return JournalState::kNone;
  }
  if (statRc != 0 || info.is_dir || info.is_device) {
    SetError(error, statRc != 0 ? statRc : winerr::kAccessDenied);
    return JournalState::kUnreadable;
  }
  int handle = -1;
  if (const std::uint32_t rc = api.Open(path, FileOpenFlags{}, handle); rc != 0) {
    if (rc == winerr::kFileNotFound) return JournalState::kNone;  // removed meanwhile
    SetError(error, rc);
    return JournalState::kUnreadable;
  }
  std::int64_t size = 0;
  std::string bytes;
  std::uint32_t rc = api.Size(handle, size);
  // A note larger than kMaxNote, or of a size that could not be read, is not read at all and ends
  // up damaged below.
  const bool fits = rc == 0 && size >= 0 && static_cast<std::uint64_t>(size) <= kMaxNote;
  if (fits) {
    bytes.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    rc = api.ReadAt(handle, 0, bytes.data(), bytes.size(), done);
    // A short read shrinks the buffer to what was read; the checksum then decides whether that is
    // a note.
    if (rc == 0 && done != bytes.size()) bytes.resize(done);
  }
  // The close's result is not checked: the bytes are already read.
  api.Close(handle);
  if (rc != 0) {
    SetError(error, rc);
    return JournalState::kUnreadable;
  }
  if (!fits || !DecodeJournal(bytes, j)) return JournalState::kDamaged;
  return JournalState::kFound;
}

// Known error numbers get a fixed Czech text; any other gets its number and the system's text for
// it.
std::string FileErrorReason(std::uint32_t error) {
  switch (error) {
    case winerr::kDiskFull: return "disk je plný"_cp;
    case winerr::kWriteProtect: return "systém souborů je připojen jen pro čtení"_cp;
    case winerr::kAccessDenied: return "chybí oprávnění (přístup odepřen)"_cp;
    case winerr::kFileNotFound:
    case winerr::kPathNotFound: return "soubor nebo adresář neexistuje"_cp;
    case winerr::kIoDevice:
    case winerr::kGeneric: return "chyba zařízení při čtení nebo zápisu"_cp;
    default: break;
  }
  return "chyba systému "_cp + std::to_string(error) + " (" + ErrorText(error) + ")";
}

bool CommandLock::Acquire(const std::string& dataDir, int waitMs) {
  // Releasing first leaves the object at most one lock handle, even when Acquire is called twice.
  Release();
  openError_ = 0;
  FileApi& api = Files();
  const std::string path = ToOsPath(LockPath(dataDir));
  int handle = -1;
  FileOpenFlags flags;
  flags.write = true;
  bool exists = false;
  // The file is created only when it is not known to exist.
  if (api.Exists(path, exists) != 0 || !exists) flags.create = true;
  if (const std::uint32_t rc = api.Open(path, flags, handle); rc != 0) {
    openError_ = rc;
    return false;
  }
  // Byte 1 is a turnstile: a waiter holds it while it waits for byte 0, so
  // that windows coming meanwhile queue behind it instead of taking byte 0
  // each time it falls free, which could keep a command out for good.
  constexpr int kStepMs = 25;
  bool queued = false;
  // Each try is 25 ms after the last: waitMs 100 gives tries at 0, 25, 50, 75 and 100, and waitMs
  // 0 a single try. Once byte 1 is held, later tries go for byte 0 only.
  for (int waited = 0;; waited += kStepMs) {
    if (!queued) queued = api.Lock(handle, 1, 1) == 0;
    if (queued && api.Lock(handle, 0, 1) == 0) {
      // Byte 1 is let go as soon as byte 0 is held, so the next waiter can queue.
      api.Unlock(handle, 1, 1);
      handle_ = handle;
      return true;
    }
    if (waited >= waitMs) break;
    SleepMs(kStepMs);
  }
  // Closing on timeout also drops byte 1 if it was held, so a waiter that gives up does not block
  // the queue.
  api.Close(handle);
  return false;
}

void CommandLock::Release() {
  if (handle_ < 0) return;
  Files().Close(handle_);  // closing the open drops its lock
  handle_ = -1;
}

}  // namespace kv
