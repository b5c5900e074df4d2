// vss: reading files from volume snapshots (shadow copies) instead of the live
// drives, driven by command-line switches over several program starts.
//
// The three steps: "prepare-vss" writes the command scripts of the whole
// sequence; "snapshot" writes the script that makes one snapshot per fixed
// drive with the Windows tools and records where their output goes; a later
// start in shadow copy mode ("shadowcopy", or vtUseShadowCopy=CREATED) reads
// that output, records each snapshot, links it at the root of its drive and
// writes the script that deletes the snapshots. While the program runs, ZIP
// entry names of files read through such a link are mapped back to the live
// drive (MapSnapshotEntryName).
//
// Linux has no Volume Shadow Copy Service and no drive letters: creating
// snapshots answers kShadowNotAvailable, its script only clears
// vtUseShadowCopy (so the sequence goes on without snapshots), and no drive
// root exists to link a snapshot at. Everything else (file names, switches,
// scripts, the tools' output, the stream and list files, the choice of a link
// folder, the entry-name mapping) works as on Windows and is what the tests
// drive, through TShadowEnv.
//
// Generated files (in the program's folder; Base is vtShadowName trimmed, or
// the program file's name without folder and extension, blanks turned to "_"):
//   Base-vss.cmd, Base-mkvss.cmd, Base-delvss.cmd   scripts (CR LF lines)
//   Base-vss-list.inf   one line per drive: "X|<output file of drive X>"
//   Base-vss-X.inf      the tools' output for drive X; + ".all" a full listing
//   Base-vss-stream.inf the recorded snapshots:
//       u16 count (little-endian), then per snapshot: the drive letter (1 byte)
//       and three texts, each a u16 length and its bytes: device path,
//       snapshot id, link folder.
//
// Invariants:
// - Parsers of the tools' output, the list file and the stream file never read
//   past their input; a damaged line is skipped and a damaged stream file
//   loads nothing.
// - A drive has at most one recorded snapshot.
// - Only links this process made are removed, and only as links, never what
//   they point to; a recorded link folder that is not a link is left alone.
// - A list-file line is followed only when its output file is one of this
//   unit's output names, so a damaged list file cannot make it delete others.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv {

// Drive-type table: one byte per letter A to Z.
inline constexpr std::uint8_t kDriveNone = 0;
inline constexpr std::uint8_t kDriveFixed = 1;
inline constexpr std::uint8_t kDriveRemovable = 2;
inline constexpr std::uint8_t kDriveRemote = 3;
inline constexpr std::uint8_t kDriveCdRom = 4;
inline constexpr std::uint8_t kDriveRamDisk = 5;
inline constexpr std::uint8_t kDriveSubst = 6;
using TDriveTypeTable = std::array<std::uint8_t, 26>;
// The table of this machine (all kDriveNone on Linux).
TDriveTypeTable ReadDriveTypeTable();

inline constexpr std::uint8_t kShadowCreatedHere = 0x01;  // TShadowCopyDisk::Flags

struct TShadowCopyDisk {
  char Letter = 0;          // upper case
  std::string DevicePath;   // \\?\GLOBALROOT\Device\HarddiskVolumeShadowCopyN\ (ends with "\")
  std::string SnapshotId;   // "{...}" as the tools print it
  std::string LinkDir;      // "" while not linked
  double Created = 0;       // TDateTime
  std::uint8_t Flags = 0;
  // This process made the link. Only such links are removed at the end and
  // taken out of entry names: a link folder read from a stream file may name
  // anything by now.
  bool LinkedHere = false;
};

class TShadowCopy {
 public:
  std::vector<std::unique_ptr<TShadowCopyDisk>> Disks;
  std::string SubstLetters;               // drives of type 6 with a known target
  std::vector<std::string> SubstTargets;  // their targets, in the same order
  std::uint8_t Flags = 0;

  TShadowCopyDisk* FindDisk(char letter);
  // Records the disk unless its drive already has one; true when recorded.
  bool AddDisk(const TShadowCopyDisk& disk);
  std::string SaveToBytes() const;
  // Replaces the disks; a damaged or truncated stream leaves none (false).
  bool LoadFromBytes(std::string_view bytes);
  bool SaveToFile(std::string_view file_name) const;
  bool LoadFromFile(std::string_view file_name);
  // Removes every link folder this process made that still is a link, and
  // forgets it.
  void RemoveLinks();
};

// What the unit learns about the program and the machine.
struct TShadowEnv {
  std::string program_path;   // full name of the program file (CP1250)
  std::string shadow_name;    // value of vtShadowName
  std::string use_shadow;     // value of vtUseShadowCopy
  TDriveTypeTable drive_types{};
  bool has_rights = false;    // elevated and a member of the administrators
  bool server = false;        // a server edition of Windows
  bool service_available = false;  // the Volume Shadow Copy Service exists
  double now = 0;             // TDateTime of the start
};
// The environment of this process.
TShadowEnv CurrentShadowEnv();

// ---- Names ----
// Base as above; the file kind and extension: "vss", "mkvss", "delvss" with
// "cmd"; "vss-list", "vss-stream", "vss-" + letter with "inf".
std::string ShadowBaseName(const TShadowEnv& env);
std::string BuildShadowFileName(const TShadowEnv& env, std::string_view kind, std::string_view ext);
// The name in double quotes when it contains a blank.
std::string QuoteIfBlank(std::string_view name);

// ---- Switches ----
enum class ShadowAction { kNone, kPrepare, kSnapshot };
struct ShadowCommandLine {
  ShadowAction action = ShadowAction::kNone;  // the first ending switch
  std::string letters;       // given after "snapshot=" or "snapshot-"
  bool shadow_copy = false;  // "shadowcopy" seen before any ending switch
};
// A parameter counts only after "/", "-" or "--"; compared in lower case.
ShadowCommandLine ParseShadowCommandLine(const std::vector<std::string>& params);
// The drives to snapshot: the given letters upper-cased (C to Z when none),
// each from C to Z whose drive is fixed, once, in the given order.
std::string SnapshotDriveLetters(std::string_view letters, const TDriveTypeTable& types);

// ---- Scripts ----
enum class ShadowSequence { kProgram, kBackupCmd, kBackupGui };
std::vector<std::string> StartBackupScriptLines(const TShadowEnv& env, bool gui);
std::vector<std::string> ShadowSequenceScriptLines(const TShadowEnv& env, ShadowSequence kind);
// The snapshot commands for the drives (with the rights, where the service exists).
std::vector<std::string> SnapshotCommandLines(const TShadowEnv& env, std::string_view letters);
std::vector<std::string> NoRightsSnapshotScriptLines();
std::vector<std::string> NotAvailableSnapshotScriptLines();
std::vector<std::string> DeleteShadowScriptLines(const TShadowCopy& shadow);

// ---- The tools' output ----
struct ShadowFound {
  std::string id;
  std::string device;  // ends with "\"
  double created = 0;  // from a listing; 0 when not read
};
// The tools write UTF-16 or 8-bit text; both become 8-bit lines (the markers
// are ASCII), without BOM, NUL bytes and line ends.
std::vector<std::string> ShadowToolLines(std::string_view bytes);
// Output of "vssadmin create shadow" (server) or of "wmic shadowcopy call
// create" followed by "vssadmin list shadows" (the other editions). The form
// goes by the edition: a wmic output without its id must not be read as a
// server output, or the listing after it would give some other snapshot.
std::optional<ShadowFound> ParseShadowCreateOutput(const std::vector<std::string>& lines, bool server);
// A "vssadmin list shadows" listing: the latest snapshot of the drive.
std::optional<ShadowFound> ParseShadowListing(const std::vector<std::string>& lines, char drive);
// Parses the output file of drive X and records the snapshot found (the
// creation time is env.now for a new snapshot). True when one was recorded.
bool ParseShadowOutput(TShadowCopy& shadow, const TShadowEnv& env, char drive, std::string_view file_name,
                       bool new_snapshot);
// Lines of the list file that name drive X's own output file: (X, file).
std::vector<std::pair<char, std::string>> ParseShadowListFile(const TShadowEnv& env,
                                                              const std::vector<std::string>& lines);

// ---- Link folders ----
// The candidate names at a drive root, in the order they are tried.
std::vector<std::string> SnapshotLinkDirCandidates(char drive);
// The first candidate below root (a folder standing for the drive root) at
// which nothing exists; a dead link there (listing of at most three entries,
// "." and ".." counted) is removed first. "" when none is free.
std::string ChooseSnapshotLinkDirIn(std::string_view root, char drive);
// The same at the root of drive X ("" on Linux: there are no drive roots).
std::string ChooseSnapshotLinkDir(char drive);
// -1 when path does not begin with a drive and ":\"; 1 when it can be
// entered, else 0 (always 0 on Linux).
int DriveRootAccessible(std::string_view path);
// Links the disk at link_dir to its device path and keeps the link only when
// it can be entered. True when linked.
bool LinkShadowDisk(TShadowCopyDisk& disk, std::string_view link_dir);

// ---- Entry names ----
// The entry name with the link folder (e.g. C:\$C) taken out when the name
// runs through it: C/$C/Users/a.txt becomes C/Users/a.txt.
std::string MapEntryThroughLink(std::string_view link_folder, std::string_view entry);
// The ZIP hook: maps entry when file lies below a link folder this process
// made for a recorded snapshot; otherwise the entry comes back unchanged.
std::string MapSnapshotEntryName(std::string_view file_name, std::string_view entry);

// ---- Steps ----
enum ShadowResult {
  kShadowDone = 0,
  kShadowNoRights = 1,       // the snapshot script only clears vtUseShadowCopy
  kShadowNotAvailable = 2,   // no shadow copy service on this system
  kShadowWriteFailed = 3,    // a script or file could not be written
};
inline constexpr std::string_view kShadowNotAvailableText = "Shadow copies are not available on this system";

ShadowResult PrepareShadowScripts(const TShadowEnv& env);
ShadowResult CreateSnapshots(const TShadowEnv& env, std::string_view letters);
void EnterShadowCopyMode(TShadowCopy& shadow, const TShadowEnv& env);

// ---- The unit ----
enum class ShadowStartup { kGoOn, kEndProgram };
// Start-up with an environment: fills the object, examines the switches, runs
// the step they ask for. last_result receives a step's result.
ShadowStartup RunShadowCopyStartup(TShadowCopy& shadow, const TShadowEnv& env,
                                   const std::vector<std::string>& params, ShadowResult* last_result = nullptr);
// The program's start-up of this unit: the process-wide object for this
// process; a step that ends the program reports a failure on the error output
// and in the event log and then ends the process.
void InitializeShadowCopyUnit(const std::vector<std::string>& params);
// Program end: the link folders are removed and the object freed.
void FinalizeShadowCopyUnit();
// The process-wide object; nullptr outside the unit's life.
TShadowCopy* ShadowCopy();

}  // namespace kv
