/*
 * Writes the batch scripts that make volume shadow copies, reads what those scripts leave behind,
 * and links each snapshot into a folder at its drive root. With a prepare or snapshot switch, the
 * program only writes scripts and ends. The mkvss script runs vssadmin or wmic, with output
 * captured in per-drive "vss-X.inf" files listed in "vss-list.inf". On the next start in
 * shadow-copy mode, those files are parsed into a TShadowCopy of per-letter ids and device paths.
 * That state is saved as a small binary "vss-stream.inf", so later starts reload it instead. The
 * module-wide g_shadow holds the state from InitializeShadowCopyUnit to FinalizeShadowCopyUnit,
 * and MapSnapshotEntryName uses it to strip link folders from entry names.
 */
#include "export/vss.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "foundation/StrFunc.h"
#include "foundation/appcore.h"
#include "foundation/cp1250.h"
#include "foundation/filefunc.h"
#include "foundation/logger.h"
#include "foundation/simplestrfunc.h"
#include "platform/fsys.h"
#include "platform/osenv.h"
#include "platform/posixfile.h"

namespace kv {

namespace {

namespace ssf = simplestrfunc;

// The tools' output files are small; anything far larger is not theirs.
constexpr std::int64_t kMaxToolOutput = 16 << 20;

// Created by InitializeShadowCopyUnit and reset by FinalizeShadowCopyUnit, which first removes the
// links it made; ShadowCopy and MapSnapshotEntryName read it.
std::unique_ptr<TShadowCopy> g_shadow;

using simplestrfunc::datepicture::TrimBlanks;

std::string UpperAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ssf::UpperCharAscii(c);
  return out;
}

// Only A to Z are shifted by 32, so CP1250 letters above 127 pass unchanged.
std::string LowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool IsSep(char c) { return c == '\\' || c == '/'; }

// The program's folder with a trailing delimiter.
std::string ProgramFolder(const TShadowEnv& env) { return StrFunc::AddBackslash(StrFunc::JustPath(env.program_path)); }

// True for a letter of either case followed by a colon, as in "c:" or "D:\x".
bool HasDriveForm(std::string_view path) {
  return path.size() >= 2 && path[1] == ':' && ssf::UpperCharAscii(path[0]) >= 'A' && ssf::UpperCharAscii(path[0]) <= 'Z';
}

// Each line gets CR LF after it, so an empty list gives an empty file. The parent folders are
// created first, and a failure there returns false before anything is written.
bool SaveLines(const std::vector<std::string>& lines, const std::string& file_name) {
  std::string text;
  for (const auto& l : lines) text.append(l).append("\r\n");
  const std::string dir = StrFunc::JustPath(file_name);
  if (!dir.empty() && !ForceDirectoriesEx(dir)) return false;
  return ReplaceFileContents(Files(), ToOsPath(file_name), text);
}

// A file that is too large or cannot be read gives no lines, which the parsers treat as nothing
// found.
std::vector<std::string> LoadLines(const std::string& file_name) {
  std::string bytes;
  if (GetFileSize64(file_name) > kMaxToolOutput || !ReadWholeFile(file_name, bytes)) return {};
  return ShadowToolLines(bytes);
}

// A link (or nothing) at os_path is removed; anything else stays.
void RemoveLinkOnly(const std::string& os_path) {
  // Stat with false reports the entry itself, so is_link tells a link from a real folder, and a
  // real folder is never unlinked.
  fsys::EntryInfo info;
  if (fsys::Stat(os_path, info, false) == 0 && info.is_link) fsys::Unlink(os_path);
}

bool FolderCanBeEntered(const std::string& os_path) {
  // Opening with O_DIRECTORY fails for anything that is not a folder, or whose target cannot be
  // reached, so a link leading nowhere gives false.
  const int fd = open(os_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// "Shadow Copy ID: {...}": the text after the colon.
std::optional<std::string> IdOfLine(std::string_view line) {
  // The braces stay in the result: "  Shadow Copy ID: {x-y}  " gives "{x-y}", since the cut starts
  // at the space after the colon and is then trimmed.
  const std::string_view t = TrimBlanks(line);
  const std::size_t p = t.find(": {");
  if (p == std::string_view::npos || !t.ends_with("}")) return std::nullopt;
  return std::string(TrimBlanks(t.substr(p + 1)));
}

// "...: \\?\GLOBALROOT\Device\HarddiskVolumeShadowCopy3": the text after the colon.
std::optional<std::string> DeviceOfLine(std::string_view line) {
  // The search runs on an upper-cased copy so the prefix matches in any case, but the text is cut
  // from the original line; p + 1 skips the colon.
  const std::size_t p = UpperAscii(line).find(": \\\\?\\GLOBALROOT\\DEVICE\\");
  if (p == std::string::npos) return std::nullopt;
  std::string d(TrimBlanks(line.substr(p + 1)));
  // A trailing backslash is added so the device path names the snapshot volume's root.
  if (!d.ends_with("\\")) d += '\\';
  return d;
}

// "Original Volume: (C:)\\?\Volume{...}\": the drive letter.
char DriveOfLine(std::string_view line) {
  // Each ": (" is tried in turn. A match needs a letter, then ":)", two backslashes and "?", then
  // one more backslash at p + 9, so "(C:)\\?\Volume" gives 'C'. Zero means the line names no
  // drive.
  const std::string u = UpperAscii(line);
  for (std::size_t p = u.find(": ("); p != std::string::npos; p = u.find(": (", p + 1)) {
    if (p + 9 <= u.size() && u[p + 3] >= 'A' && u[p + 3] <= 'Z' && u.compare(p + 4, 5, ":)\\\\?") == 0 && p + 9 < u.size() &&
        u[p + 9] == '\\')
      return u[p + 3];
  }
  return 0;
}

// The last two blank-separated words as a date and a time, in either order.
double TimeOfLine(std::string_view line) {
  // A trailing full stop is dropped, then the last word and the one before it are taken. They are
  // read as date then time, and failing that as time then date; 0 means no timestamp.
  std::string_view t = TrimBlanks(line);
  if (t.ends_with(".")) t.remove_suffix(1);
  t = TrimBlanks(t);
  const std::size_t b2 = t.find_last_of(" \t");
  if (b2 == std::string_view::npos) return 0;
  const std::string_view w2 = t.substr(b2 + 1);
  const std::string_view rest = TrimBlanks(t.substr(0, b2));
  const std::size_t b1 = rest.find_last_of(" \t");
  const std::string_view w1 = b1 == std::string_view::npos ? rest : rest.substr(b1 + 1);
  if (w1.empty() || w2.empty()) return 0;
  auto compose = [](std::string_view date, std::string_view time) -> double {
    const std::int32_t d = ssf::ParseDateText(date);
    const std::int32_t s = ssf::ParseTimeText(time);
    // A negative result from either parser marks bad text, and the whole pair then gives 0.
    if (d < 0 || s < 0) return 0;
    return ssf::DayNumberSecondsToDateTime(d, s);
  };
  const double a = compose(w1, w2);
  return a != 0 ? a : compose(w2, w1);
}

// One snapshot from a listing: the id with braces, the device path ending in a backslash, the
// creation time (0 if none was seen) and the drive letter (0 if none was seen).
struct ListBlock {
  std::string id;
  std::string device;
  double created = 0;
  char drive = 0;
};

// Blocks of a "vssadmin list shadows" listing: separated by blank lines, and a
// new one begins when an id follows a complete id and device (several
// snapshots of one set share its creation time).
std::vector<ListBlock> ListBlocks(const std::vector<std::string>& lines) {
  std::vector<ListBlock> blocks;
  ListBlock cur;
  // A block is kept only with an id or a device, so runs of header lines with neither are dropped.
  auto flush = [&] {
    if (!cur.id.empty() || !cur.device.empty()) blocks.push_back(cur);
    cur = ListBlock{};
  };
  for (const std::string& line : lines) {
    if (TrimBlanks(line).empty()) {
      flush();
      continue;
    }
    if (auto id = IdOfLine(line)) {
      // A second id after a complete id and device starts the next snapshot of the same set. The
      // set's creation time is carried over to it.
      if (!cur.id.empty() && !cur.device.empty()) {
        const double created = cur.created;
        flush();
        cur.created = created;
      }
      cur.id = *id;
    } else if (auto dev = DeviceOfLine(line)) {
      cur.device = *dev;
    }
    // Drive and time are checked on every line, id and device lines included, and the last value
    // seen in the block wins.
    if (const char d = DriveOfLine(line)) cur.drive = d;
    if (const double t = TimeOfLine(line); t != 0) cur.created = t;
  }
  flush();
  return blocks;
}

// Little-endian: 0x1234 is written as 0x34 then 0x12. Callers keep v at or below 0xFFFF.
void PutU16(std::string& out, std::size_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8 & 0xFF);
}

void PutText(std::string& out, std::string_view s) {
  // Longer text is cut to 65535 bytes so its length fits the 16-bit prefix.
  s = s.substr(0, 0xFFFF);
  PutU16(out, s.size());
  out.append(s);
}

// Reads the SaveToBytes layout. Once ok is false, every later read returns 0 or empty, so callers
// can check ok once after a group of reads.
struct Reader {
  std::string_view bytes;
  std::size_t pos = 0;
  bool ok = true;
  std::uint16_t U16() {
    // pos only advances after a check, so it never passes bytes.size() and this subtraction cannot
    // wrap.
    if (bytes.size() - pos < 2) {
      ok = false;
      return 0;
    }
    const auto v = static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[pos]) |
                                              static_cast<unsigned char>(bytes[pos + 1]) << 8);
    pos += 2;
    return v;
  }
  char Byte() {
    if (bytes.size() - pos < 1) {
      ok = false;
      return 0;
    }
    return bytes[pos++];
  }
  std::string Text() {
    // The length comes first. A length larger than what remains fails the read rather than
    // returning a short string.
    const std::size_t n = U16();
    if (!ok || bytes.size() - pos < n) {
      ok = false;
      return {};
    }
    std::string s(bytes.substr(pos, n));
    pos += n;
    return s;
  }
};

}  // namespace

// ---- Drive types ----

TDriveTypeTable ReadDriveTypeTable() {
  TDriveTypeTable t{};
  // A substituted letter is marked kDriveSubst before its type is asked, so SnapshotDriveLetters,
  // which keeps only kDriveFixed, never snapshots it.
  for (int i = 0; i < 26; ++i) {
    const char letter = static_cast<char>('A' + i);
    bool subst = false;
    std::string target;
    if (QuerySubstDrive(letter, subst, target) && subst) {
      t[i] = kDriveSubst;
      continue;
    }
    // GetDriveType numbering: 2 removable, 3 fixed, 4 remote, 5 CD-ROM, 6 RAM disk.
    switch (GetDriveTypeEx(letter)) {
      case 2: t[i] = kDriveRemovable; break;
      case 3: t[i] = kDriveFixed; break;
      case 4: t[i] = kDriveRemote; break;
      case 5: t[i] = kDriveCdRom; break;
      case 6: t[i] = kDriveRamDisk; break;
      default: t[i] = kDriveNone; break;
    }
  }
  return t;
}

// ---- TShadowCopy ----

TShadowCopyDisk* TShadowCopy::FindDisk(char letter) {
  for (auto& d : Disks)
    if (d->Letter == letter) return d.get();
  return nullptr;
}

bool TShadowCopy::AddDisk(const TShadowCopyDisk& disk) {
  // One disk per letter: a later disk for a letter already present is refused, and the first one
  // stays.
  if (FindDisk(disk.Letter)) return false;
  Disks.push_back(std::make_unique<TShadowCopyDisk>(disk));
  return true;
}

// Layout: a 16-bit count, then per disk one letter byte and three length-prefixed texts (device
// path, snapshot id, link folder). Created, Flags and LinkedHere are not written.
std::string TShadowCopy::SaveToBytes() const {
  std::string out;
  const std::size_t n = std::min<std::size_t>(Disks.size(), 0xFFFF);
  PutU16(out, n);
  for (std::size_t i = 0; i < n; ++i) {
    const TShadowCopyDisk& d = *Disks[i];
    out += d.Letter;
    PutText(out, d.DevicePath);
    PutText(out, d.SnapshotId);
    PutText(out, d.LinkDir);
  }
  return out;
}

bool TShadowCopy::LoadFromBytes(std::string_view bytes) {
  // The read disks are added only if every entry parsed and every letter is A to Z, so bad input
  // leaves the copy empty rather than half filled.
  Disks.clear();
  Reader r{bytes};
  const std::size_t n = r.U16();
  std::vector<TShadowCopyDisk> read;
  for (std::size_t i = 0; i < n && r.ok; ++i) {
    TShadowCopyDisk d;
    d.Letter = r.Byte();
    d.DevicePath = r.Text();
    d.SnapshotId = r.Text();
    d.LinkDir = r.Text();
    if (d.Letter < 'A' || d.Letter > 'Z') r.ok = false;
    if (r.ok) read.push_back(std::move(d));
  }
  if (!r.ok) return false;
  // AddDisk drops a repeated letter here, keeping its first entry.
  for (const auto& d : read) AddDisk(d);
  return true;
}

bool TShadowCopy::SaveToFile(std::string_view file_name) const {
  return ReplaceFileContents(Files(), ToOsPath(file_name), SaveToBytes());
}

bool TShadowCopy::LoadFromFile(std::string_view file_name) {
  std::string bytes;
  Disks.clear();
  // Disks are cleared before the size check, so a missing, oversized or unreadable file also
  // leaves the copy empty.
  if (GetFileSize64(file_name) > kMaxToolOutput || !ReadWholeFile(file_name, bytes)) return false;
  return LoadFromBytes(bytes);
}

void TShadowCopy::RemoveLinks() {
  for (auto& d : Disks) {
    // Only links made by LinkShadowDisk (LinkedHere) are removed, and RemoveLinkOnly leaves
    // anything that is not a link alone.
    if (d->LinkDir.empty() || !d->LinkedHere) continue;
    RemoveLinkOnly(ToOsPath(d->LinkDir));
    d->LinkDir.clear();
    d->LinkedHere = false;
  }
}

// ---- Environment and names ----

TShadowEnv CurrentShadowEnv() {
  TShadowEnv env;
  env.program_path = ProgramPathResolved();
  // Both are set by the generated scripts: vtShadowName gives the base of generated names, and
  // vtUseShadowCopy=CREATED asks for shadow-copy mode.
  env.shadow_name = Utf8ToCp1250(osenv::GetEnv("vtShadowName").value_or(""));
  env.use_shadow = Utf8ToCp1250(osenv::GetEnv("vtUseShadowCopy").value_or(""));
  env.drive_types = ReadDriveTypeTable();
  env.has_rights = IsAdministratorElevated() && IsAdministrator();
  env.server = IsServerProductType();
  env.service_available = false;  // the Volume Shadow Copy Service is Windows'
  env.now = ssf::NowDateTime();
  return env;
}

// An empty or blank name falls back to the program's name without extension. Blanks become
// underscores, so "my app" gives "my_app".
std::string ShadowBaseName(const TShadowEnv& env) {
  std::string base(TrimBlanks(env.shadow_name));
  if (base.empty()) base = ssf::ExtractNameNoExt(env.program_path);
  std::replace(base.begin(), base.end(), ' ', '_');
  return base;
}

// Example: program Tool in "C:\P\", no vtShadowName, kind "mkvss", extension "cmd" gives
// "C:\P\Tool-mkvss.cmd".
std::string BuildShadowFileName(const TShadowEnv& env, std::string_view kind, std::string_view ext) {
  return ProgramFolder(env) + ShadowBaseName(env) + "-" + std::string(kind) + "." + std::string(ext);
}

// Only a space triggers quoting; a name with other special characters comes back as it is.
std::string QuoteIfBlank(std::string_view name) {
  if (name.find(' ') == std::string_view::npos) return std::string(name);
  return "\"" + std::string(name) + "\"";
}

// ---- Switches ----

ShadowCommandLine ParseShadowCommandLine(const std::vector<std::string>& params) {
  // Parameters without a "--", "-" or "/" prefix are skipped. The first prepare or snapshot switch
  // returns at once, ignoring later parameters; shadowcopy only sets a flag, and the scan goes on.
  ShadowCommandLine cl;
  for (const std::string& p : params) {
    std::string_view s = p;
    if (s.starts_with("--")) s.remove_prefix(2);
    else if (s.starts_with("-") || s.starts_with("/")) s.remove_prefix(1);
    else continue;
    const std::string sw = LowerAscii(TrimBlanks(s));
    if (sw == "prepare-vss" || sw == "preparevss" || sw == "prepare-vsscmd" || sw == "preparevsscmd") {
      cl.action = ShadowAction::kPrepare;
      return cl;
    }
    if (sw.starts_with("snapshot")) {
      // "snapshot=CD", "snapshot-CD" and "snapshotCD" all give letters "cd". The switch was
      // lower-cased, which SnapshotDriveLetters undoes.
      std::string_view rest = std::string_view(sw).substr(8);
      if (rest.starts_with("=") || rest.starts_with("-")) rest.remove_prefix(1);
      cl.action = ShadowAction::kSnapshot;
      cl.letters = std::string(rest);
      return cl;
    }
    if (sw.starts_with("shadowcopy")) cl.shadow_copy = true;
  }
  return cl;
}

std::string SnapshotDriveLetters(std::string_view letters, const TDriveTypeTable& types) {
  // No letters means every drive from C on. A, B, non-letters, repeats and drives not typed as
  // fixed are dropped, so "dcxd" with only C and D fixed gives "DC".
  const std::string given = letters.empty() ? std::string("CDEFGHIJKLMNOPQRSTUVWXYZ") : UpperAscii(letters);
  std::string kept;
  for (char c : given) {
    if (c < 'C' || c > 'Z' || kept.find(c) != std::string::npos) continue;
    if (types[static_cast<std::size_t>(c - 'A')] == kDriveFixed) kept += c;
  }
  return kept;
}

// ---- Scripts ----

std::vector<std::string> StartBackupScriptLines(const TShadowEnv& env, bool gui) {
  // The whole program path is quoted when the folder holds a space.
  return {"@echo off", QuoteIfBlank(ProgramFolder(env) + (gui ? "vtStowmark.exe" : "vtStowmarkCmd.exe")) + " /backup"};
}

std::vector<std::string> ShadowSequenceScriptLines(const TShadowEnv& env, ShadowSequence kind) {
  // The wrapper sets the name variables, changes to the program folder, runs the snapshot switch,
  // sets CREATED and calls then deletes mkvss. It then runs the program or a start_backup script,
  // calls delvss, deletes it and the stream file, and clears the variables.
  const bool self = kind == ShadowSequence::kProgram;
  const std::string program = self ? ssf::ExtractNamePart(env.program_path)
                                   : (kind == ShadowSequence::kBackupGui ? "vtStowmark.exe" : "vtStowmarkCmd.exe");
  const std::string called = self ? "" : (kind == ShadowSequence::kBackupGui ? "start_backupGUI.cmd" : "start_backup.cmd");
  const std::string mkvss = QuoteIfBlank(BuildShadowFileName(env, "mkvss", "cmd"));
  const std::string delvss = QuoteIfBlank(BuildShadowFileName(env, "delvss", "cmd"));
  const std::string stream = QuoteIfBlank(BuildShadowFileName(env, "vss-stream", "inf"));

  std::vector<std::string> l = {
      "@echo off",
      "SET vtShadowName=" + ShadowBaseName(env),
      "SET vtUseShadowCopy=",
      "rem -- ShadowName je dulezite pro jmena generovanych souboru s",
      "rem -- pridavkem mkvss a delvss. Pokud promenna neni nastavena,",
      "rem -- vychazi se ze jmena prave bezici aplikace.",
      "",
  };
  const std::string folder = ProgramFolder(env);
  std::string dir = folder;
  // The drive is emitted as its own line because cd without /d does not switch drives: "C:\P\"
  // gives "C:" then "cd \P".
  if (HasDriveForm(folder)) {
    l.push_back(folder.substr(0, 2));
    dir = folder.substr(2);
  }
  // The trailing separator is dropped except at a root, and an empty remainder becomes the root
  // itself.
  if (dir.size() > 1 && IsSep(dir.back())) dir.pop_back();
  if (dir.empty()) dir = "\\";
  l.push_back("cd " + QuoteIfBlank(dir));
  l.push_back("");

  // Both backup kinds run vtStowmarkCmd.exe for the snapshot step, the GUI sequence included.
  l.push_back(self ? QuoteIfBlank(program) + " /snapshot" : std::string("vtStowmarkCmd.exe /snapshot"));
  l.push_back("");

  l.insert(l.end(), {
                        "SET vtUseShadowCopy=CREATED",
                        "rem -- nastavena promenna zajisti, ze je program spousten v rezimu",
                        "rem -- ShadowCopy a neni potreba nic dalsiho nastavovat",
                        "rem -- Take je mozne program s parametrem /shadowcopy, pak promenna",
                        "rem -- nemusi byt nastavena:",
                        "rem --   " + program + " /shadowcopy",
                        "",
                        "call " + mkvss,
                        "del " + mkvss + "  >nul 2>&1",
                        "rem -- Pri nedostatecnych pravech se misto vytvoreni snapshotu",
                        "rem -- zrusi obsah promenne, tudiz beh programu bude jako bez ShadowCopy",
                        "",
                    });
  if (self) {
    l.push_back(QuoteIfBlank(program));
    l.push_back("rem -- alternativne zde muzete volat start_backup.cmd");
    l.push_back("rem --     call " + called);
  } else {
    l.push_back("call " + QuoteIfBlank(called));
    l.push_back("rem -- alternativne zde muzete volat primo aplikaci");
    l.push_back("rem --     " + QuoteIfBlank(program) + " /backup");
  }
  l.insert(l.end(), {
                        "rem --",
                        "rem -- Dokud nebude smazano " + stream + ", ",
                        "rem -- muzete spoustet program opakovane (napr. s ruznymi parametry)",
                        "rem -- Az na konci skriptu se snapshot maze a uvolni se info o snimcich",
                        "",
                        "call " + delvss,
                        "del " + delvss + "  >nul 2>&1",
                        "del " + stream + "  >nul 2>&1",
                        "",
                        "SET vtShadowName=",
                        "SET vtUseShadowCopy=",
                        "",
                    });
  return l;
}

// On a server, "vssadmin create" writes id and device to the drive's file. Otherwise wmic writes
// the id and a listing is appended, where ParseShadowCreateOutput finds the device. A full listing
// also goes to a ".all" file used as a fallback.
std::vector<std::string> SnapshotCommandLines(const TShadowEnv& env, std::string_view letters) {
  std::vector<std::string> l;
  for (char x : letters) {
    const std::string out = BuildShadowFileName(env, std::string("vss-") + x, "inf");
    if (env.server) {
      l.push_back("vssadmin create shadow /for=" + std::string(1, x) + ": > " + out);
    } else {
      l.push_back("wmic shadowcopy call create Volume=" + std::string(1, x) + ":\\ > " + out);
      l.push_back("vssadmin.exe list shadows >> " + out);
    }
    l.push_back("vssadmin.exe list shadows > " + out + ".all");
    l.push_back("");
  }
  return l;
}

std::vector<std::string> NoRightsSnapshotScriptLines() {
  return {"@echo off",
          "",
          "rem Nejsou dostatecna prava pro vytvoreni a pripojeni ShadowCopy",
          "rem Musite mit nejvyssi systemova prava = spustte program \"Jako administrator\"",
          "",
          "SET vtUseShadowCopy=",
          ""};
}

std::vector<std::string> NotAvailableSnapshotScriptLines() {
  return {"@echo off", "", "rem Stinove kopie nejsou v tomto systemu k dispozici", "", "SET vtUseShadowCopy=", ""};
}

std::vector<std::string> DeleteShadowScriptLines(const TShadowCopy& shadow) {
  std::vector<std::string> l;
  // Ids keep the braces IdOfLine returns.
  for (const auto& d : shadow.Disks) l.push_back("vssadmin delete shadows /shadow=" + d->SnapshotId + " /quiet");
  return l;
}

// ---- The tools' output ----

std::vector<std::string> ShadowToolLines(std::string_view bytes) {
  // A leading UTF-16 or UTF-8 byte order mark is dropped.
  if (bytes.starts_with("\xFF\xFE")) bytes.remove_prefix(2);
  else if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  std::vector<std::string> lines;
  std::string cur;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    // Dropping NUL bytes turns UTF-16 text of ASCII characters into single-byte text. Other
    // characters are not converted.
    if (c == '\0') continue;
    // A UTF-16 BOM may stand again where a second tool appended its output.
    if (c == '\xFF' && i + 1 < bytes.size() && bytes[i + 1] == '\xFE') {
      ++i;
      continue;
    }
    // LF ends a line and CR is dropped, so CR LF and bare LF both work. A last line without LF is
    // kept only if not empty.
    if (c == '\n') {
      lines.push_back(std::move(cur));
      cur.clear();
    } else if (c != '\r') {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(std::move(cur));
  return lines;
}

std::optional<ShadowFound> ParseShadowCreateOutput(const std::vector<std::string>& lines, bool server) {
  ShadowFound f;
  // Server output is read from the first id line and first device line, and both must be present.
  if (server) {
    for (const std::string& line : lines) {
      if (f.id.empty())
        if (auto id = IdOfLine(line)) f.id = *id;
      if (f.device.empty())
        if (auto dev = DeviceOfLine(line)) f.device = *dev;
    }
    if (f.id.empty() || f.device.empty()) return std::nullopt;
    return f;
  }
  for (const std::string& line : lines) {
    // The id comes from the first line naming ShadowID that holds a quoted brace pair. Cutting
    // from a + 1 for b - a bytes keeps the braces and drops the quotes.
    if (UpperAscii(line).find("SHADOWID") == std::string::npos) continue;
    const std::size_t a = line.find("\"{");
    if (a == std::string::npos) continue;
    const std::size_t b = line.find("}\"", a + 2);
    if (b == std::string::npos) continue;
    f.id = line.substr(a + 1, b - a);
    break;
  }
  if (f.id.empty()) return std::nullopt;
  // wmic names the id; the listing appended after it names the device.
  for (const ListBlock& blk : ListBlocks(lines)) {
    // Ids are compared in upper case, and the matching block must also have a device.
    if (UpperAscii(blk.id) == UpperAscii(f.id) && !blk.device.empty()) {
      f.device = blk.device;
      return f;
    }
  }
  return std::nullopt;
}

// Of the blocks for this drive with id, device and time, the newest wins; on equal times the first
// one stays.
std::optional<ShadowFound> ParseShadowListing(const std::vector<std::string>& lines, char drive) {
  std::optional<ShadowFound> best;
  const char x = ssf::UpperCharAscii(drive);
  for (const ListBlock& blk : ListBlocks(lines)) {
    if (blk.drive != x || blk.id.empty() || blk.device.empty() || blk.created == 0) continue;
    if (!best || blk.created > best->created) best = ShadowFound{blk.id, blk.device, blk.created};
  }
  return best;
}

// A new snapshot gets env.now and kShadowCreatedHere; one found only in a listing keeps its listed
// time and no flags. False when nothing is found or the letter already has a disk.
bool ParseShadowOutput(TShadowCopy& shadow, const TShadowEnv& env, char drive, std::string_view file_name,
                       bool new_snapshot) {
  const std::vector<std::string> lines = LoadLines(std::string(file_name));
  const auto found = new_snapshot ? ParseShadowCreateOutput(lines, env.server) : ParseShadowListing(lines, drive);
  if (!found) return false;
  TShadowCopyDisk d;
  d.Letter = ssf::UpperCharAscii(drive);
  d.DevicePath = found->device;
  d.SnapshotId = found->id;
  d.Created = new_snapshot ? env.now : found->created;
  d.Flags = new_snapshot ? kShadowCreatedHere : 0;
  return shadow.AddDisk(d);
}

std::vector<std::pair<char, std::string>> ParseShadowListFile(const TShadowEnv& env,
                                                              const std::vector<std::string>& lines) {
  std::vector<std::pair<char, std::string>> out;
  for (const std::string& line : lines) {
    // Lines read "X|file". A line counts only when the file is exactly the name this process
    // builds for that letter, so a list naming any other file is ignored.
    if (line.size() < 3 || line[1] != '|') continue;
    const char x = ssf::UpperCharAscii(line[0]);
    if (x < 'A' || x > 'Z') continue;
    const std::string file(TrimBlanks(std::string_view(line).substr(2)));
    // Names differing in case are different files here.
    if (file != BuildShadowFileName(env, std::string("vss-") + x, "inf")) continue;
    out.emplace_back(x, file);
  }
  return out;
}

// ---- Link folders ----

std::vector<std::string> SnapshotLinkDirCandidates(char drive) {
  // Order: mark plus letter, forms with "_", pairs of marks, then letter, mark and one hex digit,
  // and last letter, mark and two hex digits. For 'c' the first is "$C". With three marks this
  // gives 18 + 27 + 48 + 768 = 861 names.
  const std::string x(1, ssf::UpperCharAscii(drive));
  const char marks[] = {'$', '#', '@'};
  std::vector<std::string> c;
  for (char m : marks) c.push_back(m + x);
  for (char m : marks) c.push_back(m + ("_" + x));
  for (char m : marks) c.push_back(m + x + "_");
  for (char m : marks) c.push_back(x + m);
  for (char m : marks) c.push_back("_" + x + m);
  for (char m : marks) c.push_back(x + "_" + m);
  for (char a : marks)
    for (char b : marks) c.push_back(a + x + b);
  for (char a : marks)
    for (char b : marks) c.push_back(std::string{a, b} + x);
  for (char a : marks)
    for (char b : marks) c.push_back(x + a + b);
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int d = 0; d < 16; ++d)
    for (char m : marks) c.push_back(x + m + kHex[d]);
  for (char m : marks)
    for (int n = 0; n < 256; ++n) c.push_back(x + m + kHex[n >> 4] + kHex[n & 15]);
  return c;
}

std::string ChooseSnapshotLinkDirIn(std::string_view root, char drive) {
  // An empty root, or one that is not a folder, gives no name.
  if (root.empty() || !DirectoryExistsEx(root)) return {};
  const std::string base = StrFunc::AddBackslash(root);
  for (const std::string& name : SnapshotLinkDirCandidates(drive)) {
    const std::string path = base + name;
    const std::string os = ToOsPath(path);
    fsys::EntryInfo info;
    const std::uint32_t err = fsys::Stat(os, info, false);
    // Errors 2 and 3 make the name usable at once. Any other error, or an existing entry that is
    // not a link, skips the name.
    if (err == 2 || err == 3) return path;
    if (err != 0 || !info.is_link) continue;
    // Only a folder link can be a dead one; a link to a file is the user's.
    struct stat target {};
    // A link to something other than a folder is kept. A folder link whose listing has more than
    // one name is kept too. Otherwise the link is unlinked, and its name is used only if Stat then
    // gives 2.
    if (::stat(os.c_str(), &target) == 0 && !S_ISDIR(target.st_mode)) continue;
    std::vector<std::string> names;
    if (fsys::ListNames(os, names) == 0 && names.size() + 2 > 3) continue;  // a live link
    fsys::Unlink(os);
    if (fsys::Stat(os, info, false) == 2) return path;
  }
  return {};
}

// The root is the upper-cased letter with ":\"; a root not reported as accessible gives no name.
std::string ChooseSnapshotLinkDir(char drive) {
  const std::string root = std::string(1, ssf::UpperCharAscii(drive)) + ":\\";
  if (DriveRootAccessible(root) != 1) return {};
  return ChooseSnapshotLinkDirIn(root, drive);
}

int DriveRootAccessible(std::string_view path) {
  // Anything not shaped like "X:\..." gives -1.
  if (!(path.size() >= 3 && HasDriveForm(path) && path[2] == '\\')) return -1;
  return 0;  // Linux has no drive roots to enter
}

bool LinkShadowDisk(TShadowCopyDisk& disk, std::string_view link_dir) {
  // A disk that already has a link folder, or an empty name, is refused. A new link that cannot be
  // entered is removed again, and LinkDir stays empty.
  if (!disk.LinkDir.empty() || link_dir.empty()) return false;
  if (!CreateDirectorySymlink(disk.DevicePath, link_dir)) return false;
  const std::string os = ToOsPath(link_dir);
  const bool entered = HasDriveForm(link_dir) ? DriveRootAccessible(link_dir) == 1 : FolderCanBeEntered(os);
  if (!entered) {
    RemoveLinkOnly(os);
    return false;
  }
  disk.LinkDir = std::string(link_dir);
  disk.LinkedHere = true;
  return true;
}

// ---- Entry names ----

std::string MapEntryThroughLink(std::string_view link_folder, std::string_view entry) {
  // Example: folder "C:\$C" and entry "C/$C/docs/a" give the pattern "/C/$C/" and the entry
  // "/C/$C/docs/a". The last folder component is cut after the separator before it, leaving
  // "/C/docs/a", and the added separator goes, giving "C/docs/a".
  std::string result(entry);
  const std::size_t first_sep = entry.find_first_of("\\/");
  // Folders shorter than three characters and entries without a separator pass unchanged.
  if (link_folder.size() < 3 || first_sep == std::string_view::npos) return result;
  const char sep = entry[first_sep];
  std::string pattern;
  for (char c : link_folder)
    if (c != ':') pattern += IsSep(c) ? sep : c;
  if (pattern.empty() || pattern.back() != sep) pattern += sep;
  if (pattern.front() != sep) pattern.insert(pattern.begin(), sep);
  const bool added = result.empty() || result.front() != sep;
  if (added) result.insert(result.begin(), sep);
  const std::size_t at = ssf::UpperCaseCz(result).find(ssf::UpperCaseCz(pattern));
  if (at != std::string::npos) {
    // "/C/$C/" gives way to "/C/": the link folder leaves the name.
    const std::size_t keep = pattern.find_last_of(sep, pattern.size() - 2);
    result.erase(at + keep + 1, pattern.size() - keep - 1);
  }
  if (added && !result.empty() && result.front() == sep) result.erase(result.begin());
  return result;
}

std::string MapSnapshotEntryName(std::string_view file_name, std::string_view entry) {
  // Without unit state, or for a file under no root-folder link, the entry comes back as it is.
  if (!g_shadow) return std::string(entry);
  std::string folder;
  if (!FindRootFolderJunction(file_name, folder)) return std::string(entry);
  // Only this unit's own links are taken out: any other link at a root
  // (/bin -> usr/bin) is part of the file's name.
  auto same = [](std::string_view a, std::string_view b) {
    // Both sides are upper-cased, with "/" made "\" and trailing separators stripped, so "c:/$C/"
    // matches "C:\$C".
    std::string ua = UpperAscii(a), ub = UpperAscii(b);
    std::replace(ua.begin(), ua.end(), '/', '\\');
    std::replace(ub.begin(), ub.end(), '/', '\\');
    while (ua.size() > 1 && ua.back() == '\\') ua.pop_back();
    while (ub.size() > 1 && ub.back() == '\\') ub.pop_back();
    return ua == ub;
  };
  for (const auto& d : g_shadow->Disks)
    if (d->LinkedHere && !d->LinkDir.empty() && same(d->LinkDir, folder)) return MapEntryThroughLink(folder, entry);
  return std::string(entry);
}

// ---- Steps ----

ShadowResult PrepareShadowScripts(const TShadowEnv& env) {
  // The start_backup scripts are written only when missing. The three sequence scripts are always
  // rewritten, each older one first renamed with "-prev" in the program folder. Every write is
  // tried even after a failure, and any failure gives kShadowWriteFailed.
  const std::string folder = ProgramFolder(env);
  bool ok = true;
  for (const bool gui : {false, true}) {
    const std::string name = folder + (gui ? "start_backupGUI.cmd" : "start_backup.cmd");
    if (!PathExists(name)) ok = SaveLines(StartBackupScriptLines(env, gui), name) && ok;
  }
  const std::pair<std::string, ShadowSequence> scripts[] = {
      {folder + "start_backupGUIvss.cmd", ShadowSequence::kBackupGui},
      {folder + "start_backupvss.cmd", ShadowSequence::kBackupCmd},
      {BuildShadowFileName(env, "vss", "cmd"), ShadowSequence::kProgram},
  };
  for (const auto& [name, kind] : scripts) {
    if (PathExists(name)) {
      const std::string prev_name = folder + StrFunc::JustName(name) + "-prev." + StrFunc::JustExtension(name);
      DeleteFileLong(prev_name);
      RenameFileLong(name, prev_name);
    }
    ok = SaveLines(ShadowSequenceScriptLines(env, kind), name) && ok;
  }
  return ok ? kShadowDone : kShadowWriteFailed;
}

// Old list and stream files are deleted first, so a later start cannot pick up an earlier run's
// results. With rights, each kept drive gets a fresh output file, a list entry and its commands in
// mkvss. Otherwise mkvss only clears vtUseShadowCopy.
ShadowResult CreateSnapshots(const TShadowEnv& env, std::string_view letters) {
  const std::string kept = SnapshotDriveLetters(letters, env.drive_types);
  const std::string list_file = BuildShadowFileName(env, "vss-list", "inf");
  DeleteFileLong(list_file);
  DeleteFileLong(BuildShadowFileName(env, "vss-stream", "inf"));
  std::vector<std::string> mkvss;
  ShadowResult result = kShadowDone;
  bool ok = true;
  if (!env.service_available) {
    mkvss = NotAvailableSnapshotScriptLines();
    result = kShadowNotAvailable;
  } else if (env.has_rights) {
    std::vector<std::string> list;
    for (char x : kept) {
      const std::string out = BuildShadowFileName(env, std::string("vss-") + x, "inf");
      DeleteFileLong(out);
      list.push_back(std::string(1, x) + "|" + out);
    }
    mkvss = SnapshotCommandLines(env, kept);
    ok = SaveLines(list, list_file);
  } else {
    mkvss = NoRightsSnapshotScriptLines();
    result = kShadowNoRights;
  }
  ok = SaveLines(mkvss, BuildShadowFileName(env, "mkvss", "cmd")) && ok;
  // delvss starts empty; EnterShadowCopyMode fills it with delete commands once ids are known.
  ok = SaveLines({}, BuildShadowFileName(env, "delvss", "cmd")) && ok;
  return ok ? result : kShadowWriteFailed;
}

// The list file marks the first start after snapshots. Each drive's create output is parsed,
// falling back to its ".all" listing, and both files are deleted. The disks are saved to the
// stream file alongside a matching delvss script. Later starts just load the stream file, and any
// disk without a link folder then gets one.
void EnterShadowCopyMode(TShadowCopy& shadow, const TShadowEnv& env) {
  const std::string list_file = BuildShadowFileName(env, "vss-list", "inf");
  const std::string stream_file = BuildShadowFileName(env, "vss-stream", "inf");
  if (PathExists(list_file)) {
    for (const auto& [x, out] : ParseShadowListFile(env, LoadLines(list_file))) {
      const std::string all = out + ".all";
      if (!ParseShadowOutput(shadow, env, x, out, true) && PathExists(all)) ParseShadowOutput(shadow, env, x, all, false);
      DeleteFileLong(out);
      DeleteFileLong(all);
    }
    DeleteFileLong(list_file);
    shadow.SaveToFile(stream_file);
    SaveLines(DeleteShadowScriptLines(shadow), BuildShadowFileName(env, "delvss", "cmd"));
  } else if (PathExists(stream_file)) {
    shadow.LoadFromFile(stream_file);
  }
  for (auto& d : shadow.Disks)
    if (d->LinkDir.empty()) LinkShadowDisk(*d, ChooseSnapshotLinkDir(d->Letter));
}

// ---- The unit ----

ShadowStartup RunShadowCopyStartup(TShadowCopy& shadow, const TShadowEnv& env,
                                   const std::vector<std::string>& params, ShadowResult* last_result) {
  // Each subst drive with a known target is recorded before the switches are read.
  for (int i = 0; i < 26; ++i) {
    if (env.drive_types[static_cast<std::size_t>(i)] != kDriveSubst) continue;
    const std::string target = GetSubstTarget(static_cast<char>('A' + i));
    if (target.empty()) continue;
    shadow.SubstLetters += static_cast<char>('A' + i);
    shadow.SubstTargets.push_back(target);
  }
  const ShadowCommandLine cl = ParseShadowCommandLine(params);
  // Prepare and snapshot runs end the program after writing their scripts, with their result
  // passed out through last_result.
  if (cl.action == ShadowAction::kPrepare || cl.action == ShadowAction::kSnapshot) {
    const ShadowResult r =
        cl.action == ShadowAction::kPrepare ? PrepareShadowScripts(env) : CreateSnapshots(env, cl.letters);
    if (last_result) *last_result = r;
    return ShadowStartup::kEndProgram;
  }
  // Shadow-copy mode follows the shadowcopy switch, or vtUseShadowCopy set to CREATED in any case
  // with surrounding blanks.
  if (cl.shadow_copy || UpperAscii(TrimBlanks(env.use_shadow)) == "CREATED") EnterShadowCopyMode(shadow, env);
  if (last_result) *last_result = kShadowDone;
  return ShadowStartup::kGoOn;
}

void InitializeShadowCopyUnit(const std::vector<std::string>& params) {
  g_shadow = std::make_unique<TShadowCopy>();
  ShadowResult r = kShadowDone;
  // A normal run returns here, keeping g_shadow for the rest of the program.
  if (RunShadowCopyStartup(*g_shadow, CurrentShadowEnv(), params, &r) != ShadowStartup::kEndProgram) return;
  std::string text;
  // A done or no-rights result ends quietly with code 0. Only an unavailable service or a failed
  // write is logged, printed to stderr and ends with code 1.
  if (r == kShadowNotAvailable) text = std::string(kShadowNotAvailableText);
  if (r == kShadowWriteFailed) text = "Shadow copies: a script could not be written";
  if (!text.empty()) {
    Log(kLogWarning, 0, text);
    std::fprintf(stderr, "%s\n", text.c_str());
  }
  FinalizeShadowCopyUnit();
  // A script run that asked for snapshots must see that none were made.
  EndProcessNow(text.empty() ? 0 : 1);
}

void FinalizeShadowCopyUnit() {
  // Links go before the state, since only the state records which links this process made.
  if (g_shadow) g_shadow->RemoveLinks();
  g_shadow.reset();
}

// Null before InitializeShadowCopyUnit and after FinalizeShadowCopyUnit.
TShadowCopy* ShadowCopy() { return g_shadow.get(); }

}  // namespace kv
