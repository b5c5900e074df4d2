// The shadow-copy unit: file names, switches, scripts, the tools' output, the
// list and stream files, link folders and entry names. The service itself is
// Windows'; these tests give the unit its environment through TShadowEnv.
#include "export/vss.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "export/support/exporttables.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

using exporttest::ReadFile;
using exporttest::TempDir;

// Writing in binary keeps the CRLFs exactly as given.
void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  // Gives script text as it lies on disk: every line, the last and empty ones included, ends in
  // CRLF.
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

// The drive table is indexed from A, so index 2 is C. C and D are fixed, E is a CD-ROM and F is
// remote, and the program sits in the temporary folder.
TShadowEnv EnvIn(const TempDir& dir) {
  TShadowEnv env;
  env.program_path = dir / "kalvento";
  env.drive_types[2] = kDriveFixed;   // C
  env.drive_types[3] = kDriveFixed;   // D
  env.drive_types[4] = kDriveCdRom;   // E
  env.drive_types[5] = kDriveRemote;  // F
  env.now = 46000.5;
  return env;
}

// vssadmin create shadow on a server edition.
const char* const kServerCreate =
    "vssadmin 1.1 - Volume Shadow Copy Service administrative command-line tool\r\n"
    "(C) Copyright 2001-2013 Microsoft Corp.\r\n"
    "\r\n"
    "Successfully created shadow copy for 'C:\\'\r\n"
    "    Shadow Copy ID: {5e0c6b5a-1111-4d2e-9c3b-000000000001}\r\n"
    "    Shadow Copy Volume Name: \\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy7\r\n";

// A listing with two snapshots of C (the later one wins) and one of D.
const char* const kListing =
    "vssadmin 1.1 - Volume Shadow Copy Service administrative command-line tool\r\n"
    "\r\n"
    "Obsah ID sady stinovych kopii: {aaaaaaaa-0000-0000-0000-000000000001}\r\n"
    "   Obsahuje 1 stinovych kopii v case vytvoreni: 10.12.2026 08:00:00\r\n"
    "      ID stinove kopie: {c0000000-0000-0000-0000-00000000000a}\r\n"
    "         Puvodni svazek: (C:)\\\\?\\Volume{11111111-2222-3333-4444-555555555555}\\\r\n"
    "         Svazek stinove kopie: \\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy1\r\n"
    "\r\n"
    "Obsah ID sady stinovych kopii: {aaaaaaaa-0000-0000-0000-000000000002}\r\n"
    "   Obsahuje 2 stinovych kopii v case vytvoreni: 12.12.2026 07:30:00.\r\n"
    "      ID stinove kopie: {d0000000-0000-0000-0000-00000000000b}\r\n"
    "         Puvodni svazek: (D:)\\\\?\\Volume{66666666-2222-3333-4444-555555555555}\\\r\n"
    "         Svazek stinove kopie: \\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy2\r\n"
    "      ID stinove kopie: {c0000000-0000-0000-0000-00000000000c}\r\n"
    "         Puvodni svazek: (C:)\\\\?\\Volume{11111111-2222-3333-4444-555555555555}\\\r\n"
    "         Svazek stinove kopie: \\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3\r\n"
    "\r\n"
    "Obsah ID sady stinovych kopii: {aaaaaaaa-0000-0000-0000-000000000003}\r\n"
    "   Obsahuje 1 stinovych kopii v case vytvoreni: 11.12.2026 09:00:00\r\n"
    "      ID stinove kopie: {c0000000-0000-0000-0000-00000000000d}\r\n"
    "         Puvodni svazek: (C:)\\\\?\\Volume{11111111-2222-3333-4444-555555555555}\\\r\n"
    "         Svazek stinove kopie: \\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy4\r\n";

// wmic writes UTF-16; the listing appended to the same file is 8-bit.
std::string WmicOutput(const std::string& id) {
  const std::string ascii =
      "Executing (Win32_ShadowCopy)->create()\r\n"
      "Method execution successful.\r\n"
      "Out Parameters:\r\n"
      "instance of __PARAMETERS\r\n"
      "{\r\n"
      "\tReturnValue = 0;\r\n"
      "\tShadowID = \"" + id + "\";\r\n"
      "};\r\n";
  std::string utf16 = "\xFF\xFE";
  // Each ASCII character becomes one UTF-16LE unit, the character followed by a zero byte, after
  // the FF FE byte-order mark. The listing added after it stays 8-bit, so the parser must handle a
  // file that changes encoding partway.
  for (char c : ascii) {
    utf16 += c;
    utf16 += '\0';
  }
  return utf16 + kListing;
}

// Without shadow_name, the base comes from the program's file name and the file lands in the
// program's folder, with Windows paths too. With shadow_name, the name is trimmed and its inner
// blanks become "_": "  My Backup " gives "My_Backup".
TEST(VssNames, BaseNameComesFromTheVariableOrTheProgram) {
  TempDir dir;
  TShadowEnv env = EnvIn(dir);
  EXPECT_EQ(BuildShadowFileName(env, "mkvss", "cmd"), dir / "kalvento-mkvss.cmd");
  env.shadow_name = "  My Backup ";
  EXPECT_EQ(BuildShadowFileName(env, "mkvss", "cmd"), dir / "My_Backup-mkvss.cmd");
  EXPECT_EQ(BuildShadowFileName(env, "vss-C", "inf"), dir / "My_Backup-vss-C.inf");
  env.program_path = "C:\\Program Files\\Kalvento\\kalvento.exe";
  env.shadow_name = "";
  EXPECT_EQ(BuildShadowFileName(env, "vss-stream", "inf"), "C:\\Program Files\\Kalvento\\kalvento-vss-stream.inf");
}

// Switches take a "-", "--" or "/" prefix and ignore case. A word without a prefix is no switch,
// and blanks around a switch are allowed. "snapshot" may carry "=letters" or "-letter", kept in
// lowercase. Separate "/prepare" and "/vss" are not the prepare switch.
TEST(VssSwitches, ParametersInOrder) {
  struct Case {
    std::vector<std::string> params;
    ShadowAction action;
    std::string letters;
    bool shadow_copy;
  } cases[] = {
      {{"-SNAPSHOT=cd"}, ShadowAction::kSnapshot, "cd", false},
      {{"/snapshot"}, ShadowAction::kSnapshot, "", false},
      {{"--snapshot-E"}, ShadowAction::kSnapshot, "e", false},
      {{"snapshot"}, ShadowAction::kNone, "", false},
      {{"--shadowcopy"}, ShadowAction::kNone, "", true},
      {{"/ShadowCopy"}, ShadowAction::kNone, "", true},
      {{"shadowcopy"}, ShadowAction::kNone, "", false},
      {{"/ shadowcopy "}, ShadowAction::kNone, "", true},
      {{"/prepare-vss"}, ShadowAction::kPrepare, "", false},
      {{"-PrepareVssCmd"}, ShadowAction::kPrepare, "", false},
      {{"/preparevss", "/snapshot"}, ShadowAction::kPrepare, "", false},
      {{"/shadowcopy", "/snapshot=c"}, ShadowAction::kSnapshot, "c", true},
      {{"/prepare", "/vss", "x"}, ShadowAction::kNone, "", false},
  };
  for (const auto& c : cases) {
    const ShadowCommandLine cl = ParseShadowCommandLine(c.params);
    EXPECT_EQ(cl.action, c.action) << c.params[0];
    EXPECT_EQ(cl.letters, c.letters) << c.params[0];
    EXPECT_EQ(cl.shadow_copy, c.shadow_copy) << c.params[0];
  }
}

// Letters are uppercased and kept in the order given, each only once, and only for fixed drives
// from C on. An empty request means every fixed drive. E and F drop out for their drive types, and
// A is refused even when fixed.
TEST(VssSwitches, OnlyFixedDrivesFromCToZOnce) {
  TempDir dir;
  const TShadowEnv env = EnvIn(dir);
  EXPECT_EQ(SnapshotDriveLetters("cd", env.drive_types), "CD");
  EXPECT_EQ(SnapshotDriveLetters("", env.drive_types), "CD");
  EXPECT_EQ(SnapshotDriveLetters("dDcEF", env.drive_types), "DC");
  TDriveTypeTable with_a = env.drive_types;
  with_a[0] = kDriveFixed;
  EXPECT_EQ(SnapshotDriveLetters("a", with_a), "");
  EXPECT_EQ(SnapshotDriveLetters("ef", env.drive_types), "");
}

// Without the service, stale list and stream files are removed and the make script only clears the
// variable. The delete script is created empty, so calling it does nothing.
TEST(VssSnapshots, NotAvailableOnThisSystem) {
  TempDir dir;
  TShadowEnv env = EnvIn(dir);
  env.has_rights = true;
  WriteFile(dir / "kalvento-vss-list.inf", "C|x\r\n");
  WriteFile(dir / "kalvento-vss-stream.inf", "old");
  EXPECT_EQ(CreateSnapshots(env, "cd"), kShadowNotAvailable);
  EXPECT_FALSE(fs::exists(dir / "kalvento-vss-list.inf"));
  EXPECT_FALSE(fs::exists(dir / "kalvento-vss-stream.inf"));
  const std::string mkvss = ReadFile(dir / "kalvento-mkvss.cmd");
  EXPECT_EQ(mkvss, Joined(NotAvailableSnapshotScriptLines()));
  EXPECT_NE(mkvss.find("SET vtUseShadowCopy=\r\n"), std::string::npos);
  EXPECT_EQ(mkvss.find("vssadmin"), std::string::npos);
  ASSERT_TRUE(fs::exists(dir / "kalvento-delvss.cmd"));
  EXPECT_EQ(fs::file_size(dir / "kalvento-delvss.cmd"), 0u);

  // The program's own environment: the service does not exist here.
  EXPECT_FALSE(CurrentShadowEnv().service_available);
  TShadowCopy shadow;
  ShadowResult r = kShadowDone;
  // On this system the snapshot switch ends the program and reports kShadowNotAvailable through
  // the out pointer.
  EXPECT_EQ(RunShadowCopyStartup(shadow, env, {"-snapshot"}, &r), ShadowStartup::kEndProgram);
  EXPECT_EQ(r, kShadowNotAvailable);
}

TEST(VssSnapshots, WhereTheServiceExistsTheScriptAndListNameEachFixedDrive) {
  TempDir dir;
  TShadowEnv env = EnvIn(dir);
  env.service_available = true;
  env.has_rights = true;
  WriteFile(dir / "kalvento-vss-C.inf", "stale output");
  // Old outputs are deleted first, so a stale result is never read as a new snapshot.
  EXPECT_EQ(CreateSnapshots(env, ""), kShadowDone);
  EXPECT_FALSE(fs::exists(dir / "kalvento-vss-C.inf"));
  const std::string outC = dir / "kalvento-vss-C.inf";
  const std::string outD = dir / "kalvento-vss-D.inf";
  // The list file has one "letter|output path" line per drive, each ending in CRLF.
  EXPECT_EQ(ReadFile(dir / "kalvento-vss-list.inf"), "C|" + outC + "\r\nD|" + outD + "\r\n");
  // For each drive, the create command writes its output and the listing is appended to the same
  // file. A full listing goes to a separate ".all" file, and a blank line separates drives.
  EXPECT_EQ(ReadFile(dir / "kalvento-mkvss.cmd"),
            Joined({"wmic shadowcopy call create Volume=C:\\ > " + outC, "vssadmin.exe list shadows >> " + outC,
                    "vssadmin.exe list shadows > " + outC + ".all", "",
                    "wmic shadowcopy call create Volume=D:\\ > " + outD, "vssadmin.exe list shadows >> " + outD,
                    "vssadmin.exe list shadows > " + outD + ".all", ""}));

  // On a server edition, vssadmin creates the snapshot and nothing is appended to its output; only
  // the ".all" listing is written.
  env.server = true;
  EXPECT_EQ(SnapshotCommandLines(env, "D"),
            (std::vector<std::string>{"vssadmin create shadow /for=D: > " + outD,
                                      "vssadmin.exe list shadows > " + outD + ".all", ""}));

  // Without rights, no list file is written. The script explains the problem and clears the
  // variable, so the program runs without shadow copies.
  env.has_rights = false;
  EXPECT_EQ(CreateSnapshots(env, "C"), kShadowNoRights);
  EXPECT_FALSE(fs::exists(dir / "kalvento-vss-list.inf"));
  EXPECT_EQ(ReadFile(dir / "kalvento-mkvss.cmd"),
            "@echo off\r\n\r\nrem Nejsou dostatecna prava pro vytvoreni a pripojeni ShadowCopy\r\n"
            "rem Musite mit nejvyssi systemova prava = spustte program \"Jako administrator\"\r\n\r\n"
            "SET vtUseShadowCopy=\r\n\r\n");
}

TEST(VssScripts, SequenceScriptOfTheProgram) {
  TShadowEnv env;
  env.program_path = "C:\\Program Files\\Kalvento\\kalvento.exe";
  // The sequence sets the name, changes to the program's drive and folder, and runs the program
  // with /snapshot. It then calls and deletes the make script and runs the program in shadow mode.
  // Last it calls and deletes the delete script and the stream file, then clears both variables.
  // Paths with blanks are quoted.
  const auto l = ShadowSequenceScriptLines(env, ShadowSequence::kProgram);
  const std::string mk = "\"C:\\Program Files\\Kalvento\\kalvento-mkvss.cmd\"";
  const std::string del = "\"C:\\Program Files\\Kalvento\\kalvento-delvss.cmd\"";
  const std::string stream = "\"C:\\Program Files\\Kalvento\\kalvento-vss-stream.inf\"";
  const std::vector<std::string> expected = {
      "@echo off",
      "SET vtShadowName=kalvento",
      "SET vtUseShadowCopy=",
      "rem -- ShadowName je dulezite pro jmena generovanych souboru s",
      "rem -- pridavkem mkvss a delvss. Pokud promenna neni nastavena,",
      "rem -- vychazi se ze jmena prave bezici aplikace.",
      "",
      "C:",
      "cd \"\\Program Files\\Kalvento\"",
      "",
      "kalvento.exe /snapshot",
      "",
      "SET vtUseShadowCopy=CREATED",
      "rem -- nastavena promenna zajisti, ze je program spousten v rezimu",
      "rem -- ShadowCopy a neni potreba nic dalsiho nastavovat",
      "rem -- Take je mozne program s parametrem /shadowcopy, pak promenna",
      "rem -- nemusi byt nastavena:",
      "rem --   kalvento.exe /shadowcopy",
      "",
      "call " + mk,
      "del " + mk + "  >nul 2>&1",
      "rem -- Pri nedostatecnych pravech se misto vytvoreni snapshotu",
      "rem -- zrusi obsah promenne, tudiz beh programu bude jako bez ShadowCopy",
      "",
      "kalvento.exe",
      "rem -- alternativne zde muzete volat start_backup.cmd",
      "rem --     call ",
      "rem --",
      "rem -- Dokud nebude smazano " + stream + ", ",
      "rem -- muzete spoustet program opakovane (napr. s ruznymi parametry)",
      "rem -- Az na konci skriptu se snapshot maze a uvolni se info o snimcich",
      "",
      "call " + del,
      "del " + del + "  >nul 2>&1",
      "del " + stream + "  >nul 2>&1",
      "",
      "SET vtShadowName=",
      "SET vtUseShadowCopy=",
      "",
  };
  EXPECT_EQ(l, expected);
}

TEST(VssScripts, BackupToolSequenceAtADriveRoot) {
  TShadowEnv env;
  env.program_path = "D:\\kv.exe";
  env.shadow_name = "Zaloha";
  // This variant starts a different tool and points to the GUI start script. At a drive root the
  // cd goes to "\", and a path without blanks stays unquoted.
  const auto l = ShadowSequenceScriptLines(env, ShadowSequence::kBackupGui);
  ASSERT_GT(l.size(), 30u);
  EXPECT_EQ(l[1], "SET vtShadowName=Zaloha");
  EXPECT_EQ(l[7], "D:");
  EXPECT_EQ(l[8], "cd \\");
  EXPECT_EQ(l[10], "vtStowmarkCmd.exe /snapshot");
  EXPECT_EQ(l[19], "call D:\\Zaloha-mkvss.cmd");
  EXPECT_EQ(l[24], "call start_backupGUI.cmd");
  EXPECT_EQ(l[25], "rem -- alternativne zde muzete volat primo aplikaci");
  EXPECT_EQ(l[26], "rem --     vtStowmark.exe /backup");
}

TEST(VssScripts, PrepareKeepsThePreviousScriptsAndTheUsersStartScripts) {
  TempDir dir;
  const TShadowEnv env = EnvIn(dir);
  WriteFile(dir / "start_backup.cmd", "mine\r\n");
  // Start scripts are written only when missing, so the user's start_backup.cmd keeps its content.
  ASSERT_EQ(PrepareShadowScripts(env), kShadowDone);
  EXPECT_EQ(ReadFile(dir / "start_backup.cmd"), "mine\r\n");
  EXPECT_EQ(ReadFile(dir / "start_backupGUI.cmd"), "@echo off\r\n" + (dir / "vtStowmark.exe") + " /backup\r\n");
  const std::string first = ReadFile(dir / "kalvento-vss.cmd");
  EXPECT_EQ(first, Joined(ShadowSequenceScriptLines(env, ShadowSequence::kProgram)));
  EXPECT_TRUE(fs::exists(dir / "start_backupvss.cmd"));
  EXPECT_TRUE(fs::exists(dir / "start_backupGUIvss.cmd"));
  // The first run finds no earlier sequence script, so there is no "-prev" copy.
  EXPECT_FALSE(fs::exists(dir / "kalvento-vss-prev.cmd"));

  WriteFile(dir / "kalvento-vss.cmd", "edited by hand\r\n");
  WriteFile(dir / "kalvento-vss-prev.cmd", "older\r\n");
  // The second run keeps the script found beforehand as "-prev", replacing an older "-prev", and
  // rewrites the sequence script.
  ASSERT_EQ(PrepareShadowScripts(env), kShadowDone);
  EXPECT_EQ(ReadFile(dir / "kalvento-vss-prev.cmd"), "edited by hand\r\n");
  EXPECT_EQ(ReadFile(dir / "kalvento-vss.cmd"), first);
  EXPECT_TRUE(fs::exists(dir / "start_backupvss-prev.cmd"));
}

TEST(VssOutput, ServerCreateOutput) {
  // The server output gives both id and device; the parser adds a trailing backslash to the device
  // path.
  const auto f = ParseShadowCreateOutput(ShadowToolLines(kServerCreate), true);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->id, "{5e0c6b5a-1111-4d2e-9c3b-000000000001}");
  EXPECT_EQ(f->device, "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy7\\");
}

TEST(VssOutput, WmicIdWithTheDeviceOfItsListingBlock) {
  // wmic gives only the id. The device comes from the listing block that holds that id, matched
  // regardless of case (upper-case C against lower-case c).
  const auto f = ParseShadowCreateOutput(ShadowToolLines(WmicOutput("{c0000000-0000-0000-0000-00000000000C}")), false);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->id, "{c0000000-0000-0000-0000-00000000000C}");
  EXPECT_EQ(f->device, "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3\\");
  // An id the listing does not hold gives no snapshot.
  EXPECT_FALSE(ParseShadowCreateOutput(ShadowToolLines(WmicOutput("{ffffffff-0000-0000-0000-000000000000}")), false));
}

TEST(VssOutput, ListingTakesTheLatestSnapshotOfTheDrive) {
  const auto lines = ShadowToolLines(kListing);
  // The drive letter matches in either case. Among C's blocks, the one whose set was created last
  // wins, and a "." after the time is accepted.
  const auto c = ParseShadowListing(lines, 'c');
  ASSERT_TRUE(c);
  EXPECT_EQ(c->id, "{c0000000-0000-0000-0000-00000000000c}");  // 12.12. beats 11.12. and 10.12.
  EXPECT_EQ(c->device, "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3\\");
  const auto d = ParseShadowListing(lines, 'D');
  ASSERT_TRUE(d);
  EXPECT_EQ(d->id, "{d0000000-0000-0000-0000-00000000000b}");
  EXPECT_GT(c->created, 0);
  // C's and D's winning snapshots belong to the same set, so they share its creation time.
  EXPECT_DOUBLE_EQ(c->created, d->created);
  EXPECT_FALSE(ParseShadowListing(lines, 'E'));
}

TEST(VssOutput, DamagedOutputFindsNothingOrOnlyWhatIsWhole) {
  // Every case is empty, only a byte-order mark, zero bytes, or text cut off mid-field. Neither
  // parser may build a result from any of them.
  const std::string cases[] = {
      "",
      "\xFF\xFE",
      std::string("\0\0\0\0", 4),
      "Shadow Copy ID: {5e0c6b5a\r\nShadow Copy Volume Name: \\\\?\\GLOBALROOT\\Device\\X\r\n",  // id cut off
      "Shadow Copy ID: {5e0c6b5a}\r\nShadow Copy Volume Name: \\\\?\\GLOBALROOT\\Dev",            // device cut off
      "ShadowID = \"{abc\r\n",
      "ShadowID = \"{abc}\";\r\n",  // wmic without its listing
      std::string(kServerCreate).substr(0, 200),
  };
  for (const auto& text : cases) {
    // A wmic id without its listing has no device, so it gives no result.
    for (const bool server : {false, true}) EXPECT_FALSE(ParseShadowCreateOutput(ShadowToolLines(text), server)) << text;
    EXPECT_FALSE(ParseShadowListing(ShadowToolLines(text), 'C')) << text;
  }
  // A block whose time cannot be read is not taken; the others still are.
  std::string listing = kListing;
  const std::size_t at = listing.find("12.12.2026 07:30:00.");
  // Changing the time format of the set that holds C's latest snapshot makes that block
  // unreadable. The parser then takes the latest of C's readable blocks rather than failing.
  listing.replace(at, 20, "12/12/2026 7:30:00 AM");
  const auto c = ParseShadowListing(ShadowToolLines(listing), 'C');
  ASSERT_TRUE(c);
  EXPECT_EQ(c->id, "{c0000000-0000-0000-0000-00000000000d}");
}

TEST(VssStream, RoundTripAndDamage) {
  TShadowCopy shadow;
  // AddDisk accepts each letter once, so a second C is refused.
  shadow.AddDisk({'C', "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3\\", "{id-c}", "C:\\$C", 0, 0});
  shadow.AddDisk({'D', "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy2\\", "{id-d}", "", 0, 0});
  EXPECT_FALSE(shadow.AddDisk({'C', "other", "{other}", "", 0, 0}));
  const std::string bytes = shadow.SaveToBytes();
  // The stream starts with the bytes 02 00, matching the two disks, and then the first disk's
  // letter.
  ASSERT_EQ(bytes.substr(0, 3), std::string("\x02\x00" "C", 3));
  TShadowCopy back;
  ASSERT_TRUE(back.LoadFromBytes(bytes));
  ASSERT_EQ(back.Disks.size(), 2u);
  EXPECT_EQ(back.Disks[0]->DevicePath, shadow.Disks[0]->DevicePath);
  EXPECT_EQ(back.Disks[0]->SnapshotId, "{id-c}");
  EXPECT_EQ(back.Disks[0]->LinkDir, "C:\\$C");
  EXPECT_EQ(back.Disks[1]->Letter, 'D');
  // Every truncation of the stream must be refused and leave no disks, so a partial load never
  // leaves half a list.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    TShadowCopy cut;
    EXPECT_FALSE(cut.LoadFromBytes(std::string_view(bytes).substr(0, n))) << n;
    EXPECT_TRUE(cut.Disks.empty()) << n;
  }
  std::string bad_letter = bytes;
  // A non-letter where the first letter stands is refused, and the disks back loaded earlier are
  // cleared.
  bad_letter[2] = '1';
  EXPECT_FALSE(back.LoadFromBytes(bad_letter));
  EXPECT_TRUE(back.Disks.empty());
}

TEST(VssShadowMode, ListFileOutputsBecomeRecordedSnapshotsAndTheStreamCarriesThem) {
  TempDir dir;
  TShadowEnv env = EnvIn(dir);
  const std::string outC = dir / "kalvento-vss-C.inf";
  const std::string outD = dir / "kalvento-vss-D.inf";
  const std::string foreign = dir / "precious.txt";
  env.server = true;  // C's output comes from vssadmin create shadow
  WriteFile(outC, kServerCreate);
  WriteFile(outD, "nothing useful\r\n");
  WriteFile(outD + ".all", kListing);
  WriteFile(foreign, "keep me");
  // C's line is valid and D's path has blanks around it, which are trimmed. E names a file that is
  // not one of the unit's outputs. A malformed line and one without a letter follow. Only C and D
  // are taken, and precious.txt stays untouched.
  WriteFile(dir / "kalvento-vss-list.inf", "C|" + outC + "\r\nD| " + outD + " \r\nE|" + foreign +
                                               "\r\ngarbage\r\n|C|x\r\n");
  TShadowCopy shadow;
  ShadowResult r = kShadowWriteFailed;
  // The variable's value is accepted with a leading blank and in lowercase.
  env.use_shadow = " created";
  EXPECT_EQ(RunShadowCopyStartup(shadow, env, {}, &r), ShadowStartup::kGoOn);
  ASSERT_EQ(shadow.Disks.size(), 2u);
  EXPECT_EQ(shadow.Disks[0]->Letter, 'C');
  EXPECT_EQ(shadow.Disks[0]->SnapshotId, "{5e0c6b5a-1111-4d2e-9c3b-000000000001}");
  // C was parsed from its own create output, so it is flagged as created here and stamped with
  // env.now. D came only from its ".all" listing and has no flags.
  EXPECT_EQ(shadow.Disks[0]->Flags, kShadowCreatedHere);
  EXPECT_DOUBLE_EQ(shadow.Disks[0]->Created, env.now);
  EXPECT_EQ(shadow.Disks[1]->Letter, 'D');
  EXPECT_EQ(shadow.Disks[1]->SnapshotId, "{d0000000-0000-0000-0000-00000000000b}");
  EXPECT_EQ(shadow.Disks[1]->Flags, 0);
  EXPECT_TRUE(shadow.Disks[0]->LinkDir.empty());  // no drive root to link at here

  // Outputs, ".all" files and the list file are removed once they have been read.
  EXPECT_FALSE(fs::exists(outC));
  EXPECT_FALSE(fs::exists(outD));
  EXPECT_FALSE(fs::exists(outD + ".all"));
  EXPECT_FALSE(fs::exists(dir / "kalvento-vss-list.inf"));
  EXPECT_EQ(ReadFile(foreign), "keep me");
  // The delete script has one vssadmin delete per snapshot, including D's, which was found only in
  // the listing.
  EXPECT_EQ(ReadFile(dir / "kalvento-delvss.cmd"),
            "vssadmin delete shadows /shadow={5e0c6b5a-1111-4d2e-9c3b-000000000001} /quiet\r\n"
            "vssadmin delete shadows /shadow={d0000000-0000-0000-0000-00000000000b} /quiet\r\n");

  // A later start of the same sequence reads the stream file.
  TShadowCopy later;
  env.use_shadow.clear();
  // A later start with /shadowcopy and no variable reads the stream file saved by the first start.
  EXPECT_EQ(RunShadowCopyStartup(later, env, {"/shadowcopy"}), ShadowStartup::kGoOn);
  ASSERT_EQ(later.Disks.size(), 2u);
  EXPECT_EQ(later.Disks[1]->DevicePath, "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy2\\");

  // Without the switch or the variable, nothing is read.
  TShadowCopy plain;
  // The bare word is no switch, so nothing is loaded.
  EXPECT_EQ(RunShadowCopyStartup(plain, env, {"shadowcopy"}), ShadowStartup::kGoOn);
  EXPECT_TRUE(plain.Disks.empty());
}

TEST(VssShadowMode, FailedWmicOutputFallsBackToTheListingNotToAnotherSnapshot) {
  TempDir dir;
  TShadowEnv env = EnvIn(dir);
  const std::string outC = dir / "kalvento-vss-C.inf";
  // wmic refused (no ShadowID); the listing appended after it names other
  // snapshots, the first of them D's.
  std::string failed = "\xFF\xFE";
  for (char c : std::string("Executing (Win32_ShadowCopy)->create()\r\nMethod execution successful.\r\n"
                            "instance of __PARAMETERS\r\n{\r\n\tReturnValue = 2147754774;\r\n};\r\n")) {
    failed += c;
    failed += '\0';
  }
  std::string listing = kListing;
  const std::size_t c_first = listing.find("Obsah ID sady stinovych kopii: {aaaaaaaa-0000-0000-0000-000000000002}");
  // Removes the listing's first set, so the text after the failed wmic output starts with the set
  // whose first snapshot is D's. The parser must still pick C's latest.
  listing.erase(listing.find("Obsah ID sady"), c_first - listing.find("Obsah ID sady"));
  WriteFile(outC, failed + listing);
  WriteFile(outC + ".all", kListing);
  WriteFile(dir / "kalvento-vss-list.inf", "C|" + outC + "\r\n");
  TShadowCopy shadow;
  EnterShadowCopyMode(shadow, env);
  ASSERT_EQ(shadow.Disks.size(), 1u);
  EXPECT_EQ(shadow.Disks[0]->SnapshotId, "{c0000000-0000-0000-0000-00000000000c}");  // C's latest, from the listing
  EXPECT_EQ(shadow.Disks[0]->DevicePath, "\\\\?\\GLOBALROOT\\Device\\HarddiskVolumeShadowCopy3\\");
  // The snapshot was found, not created by this run, so it carries no flags.
  EXPECT_EQ(shadow.Disks[0]->Flags, 0);
  EXPECT_EQ(ReadFile(dir / "kalvento-delvss.cmd"),
            "vssadmin delete shadows /shadow={c0000000-0000-0000-0000-00000000000c} /quiet\r\n");
}

TEST(VssShadowMode, AListLineNamingAnotherCaseOfTheOutputLeavesThatFileAlone) {
  TempDir dir;
  TShadowEnv env = EnvIn(dir);
  env.server = true;
  // On a case-sensitive file system the upper-case name is a different file from the unit's
  // output. It is neither parsed nor removed.
  const std::string other = dir / "KALVENTO-VSS-C.INF";  // a different file here
  WriteFile(other, kServerCreate);
  WriteFile(dir / "kalvento-vss-list.inf", "C|" + other + "\r\n");
  TShadowCopy shadow;
  EnterShadowCopyMode(shadow, env);
  EXPECT_TRUE(shadow.Disks.empty());
  EXPECT_EQ(ReadFile(other), kServerCreate);
}

TEST(VssLinks, CandidateOrder) {
  const auto c = SnapshotLinkDirCandidates('c');
  // The four counts are groups of 3 markers: 18 names of one marker, 27 of two, 48 with one hex
  // digit and 768 with two. With one digit the marker varies fastest (C$0, C#0, C@0, C$1); with
  // two digits it varies slowest (C$00 to C$FF, then C#00).
  ASSERT_EQ(c.size(), 18u + 27u + 48u + 768u);
  EXPECT_EQ((std::vector<std::string>(c.begin(), c.begin() + 6)),
            (std::vector<std::string>{"$C", "#C", "@C", "$_C", "#_C", "@_C"}));
  EXPECT_EQ(c[9], "C$");
  EXPECT_EQ(c[12], "_C$");
  EXPECT_EQ(c[15], "C_$");
  EXPECT_EQ(c[18], "$C$");
  EXPECT_EQ(c[27], "$$C");
  EXPECT_EQ(c[36], "C$$");
  EXPECT_EQ(c[45], "C$0");
  EXPECT_EQ(c[47], "C@0");
  EXPECT_EQ(c[92], "C@F");
  EXPECT_EQ(c[93], "C$00");
  EXPECT_EQ(c[93 + 255], "C$FF");
  EXPECT_EQ(c[93 + 256], "C#00");
  EXPECT_EQ(c.back(), "C@FF");
}

TEST(VssLinks, FoldersStayDeadLinksGoLiveLinksStay) {
  TempDir dir;
  const std::string root = dir / "root";
  fs::create_directories(root);
  fs::create_directories(root + "/$C");  // an ordinary empty folder
  // An ordinary folder under the first candidate name is skipped and kept, so the second name is
  // chosen.
  EXPECT_EQ(ChooseSnapshotLinkDirIn(root, 'C'), root + "/#C");
  EXPECT_TRUE(fs::is_directory(root + "/$C"));

  fs::create_directory_symlink(dir / "gone", root + "/#C");  // dead: its target is missing
  // A link whose target is missing is removed, and its name is reused.
  EXPECT_EQ(ChooseSnapshotLinkDirIn(root, 'C'), root + "/#C");
  EXPECT_FALSE(fs::is_symlink(root + "/#C"));

  const std::string live = dir / "live";
  fs::create_directories(live + "/a");
  WriteFile(live + "/b", "x");
  fs::create_directory_symlink(live, root + "/#C");
  const std::string sparse = dir / "sparse";  // one entry: as good as dead
  fs::create_directories(sparse);
  WriteFile(sparse + "/only", "x");
  fs::create_directory_symlink(sparse, root + "/@C");
  // A live link with two entries stays and is skipped. A link to a folder with only one entry is
  // treated as dead and removed, but only the link itself, not its content.
  EXPECT_EQ(ChooseSnapshotLinkDirIn(root, 'C'), root + "/@C");
  EXPECT_TRUE(fs::is_symlink(root + "/#C"));
  EXPECT_FALSE(fs::exists(root + "/@C"));
  EXPECT_EQ(ReadFile(sparse + "/only"), "x");  // the link went, never its content

  // A missing root gives "", and so does this system, which has no drive root to choose from.
  EXPECT_EQ(ChooseSnapshotLinkDirIn(dir / "missing-root", 'C'), "");
  EXPECT_EQ(ChooseSnapshotLinkDir('C'), "");
}

TEST(VssLinks, ALinkToAFileIsNoDeadFolderLink) {
  TempDir dir;
  const std::string root = dir / "root";
  fs::create_directories(root);
  WriteFile(dir / "notes.txt", "mine");
  fs::create_symlink(dir / "notes.txt", root + "/$C");
  // A symlink to a file is skipped and kept; it is not taken for a dead folder link.
  EXPECT_EQ(ChooseSnapshotLinkDirIn(root, 'C'), root + "/#C");
  EXPECT_TRUE(fs::is_symlink(root + "/$C"));
  EXPECT_EQ(ReadFile(root + "/$C"), "mine");
}

TEST(VssLinks, LinkIsKeptOnlyWhenItCanBeEnteredAndRemovedAsALink) {
  TempDir dir;
  const std::string device = dir / "device";
  fs::create_directories(device);
  WriteFile(device + "/data.dbf", "rows");
  TShadowCopy shadow;
  shadow.AddDisk({'C', device, "{id}", "", 0, 0});
  shadow.AddDisk({'D', dir / "no-such-device", "{id2}", "", 0, 0});
  // The link is kept only if the device's files can be read through it.
  EXPECT_TRUE(LinkShadowDisk(*shadow.Disks[0], dir / "$C"));
  EXPECT_EQ(ReadFile(dir / "$C/data.dbf"), "rows");
  // For a missing device no link is left behind, and LinkDir stays empty.
  EXPECT_FALSE(LinkShadowDisk(*shadow.Disks[1], dir / "$D"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "$D")));
  EXPECT_TRUE(shadow.Disks[1]->LinkDir.empty());

  fs::create_directories(dir / "real");
  WriteFile(dir / "real/keep", "k");
  shadow.Disks[1]->LinkDir = dir / "real";  // a recorded folder that is no link
  shadow.Disks[1]->LinkedHere = true;
  // RemoveLinks removes only symlinks and clears their LinkDir. The real folder recorded with
  // LinkedHere stays with its file, and the device's file survives its link's removal.
  shadow.RemoveLinks();
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "$C")));
  EXPECT_EQ(ReadFile(device + "/data.dbf"), "rows");
  EXPECT_EQ(ReadFile(dir / "real/keep"), "k");
  EXPECT_TRUE(shadow.Disks[0]->LinkDir.empty());
}

TEST(VssLinks, DriveRootAccessible) {
  // Bare letters, "C:" and a path that is not on a drive give -1; a folder under a drive root
  // gives 0.
  EXPECT_EQ(DriveRootAccessible("C"), -1);
  EXPECT_EQ(DriveRootAccessible("C:"), -1);
  EXPECT_EQ(DriveRootAccessible("/tmp"), -1);
  EXPECT_EQ(DriveRootAccessible("C:\\$C"), 0);
}

TEST(VssEntryNames, LinkFolderLeavesTheName) {
  struct Case {
    const char* folder;
    const char* entry;
    const char* mapped;
  } cases[] = {
      {"C:\\$C", "C/$C/Users/a.txt", "C/Users/a.txt"},
      {"C:\\$C", "C/$C/Data/x.dbf", "C/Data/x.dbf"},
      {"C:\\$C", "Data/x.dbf", "Data/x.dbf"},
      {"C:\\$C", "C\\$C\\Data\\x.dbf", "C\\Data\\x.dbf"},
      {"C:\\$C", "c/$c/x.dbf", "c/x.dbf"},
      {"C:\\$C", "/C/$C/x.dbf", "/C/x.dbf"},
      {"C:\\$C", "x.dbf", "x.dbf"},
      {"C:\\$C", "D/$C/x.dbf", "D/$C/x.dbf"},
      {"D:\\#D", "D/#D/a/D/#D/b", "D/a/D/#D/b"},
      {"C:", "C/$C/x", "C/$C/x"},
  };
  // The link folder's name is dropped only right after a leading component that matches the
  // folder's drive, with either separator and in either case, and only once. A different drive, or
  // a folder without a link name, leaves the entry as it is.
  for (const auto& c : cases) EXPECT_EQ(MapEntryThroughLink(c.folder, c.entry), c.mapped) << c.entry;
}

TEST(VssEntryNames, OnlyTheUnitsOwnLinksAreTakenOut) {
  // /bin is a link on a merged-/usr system; it is no snapshot's link folder.
  EXPECT_EQ(MapSnapshotEntryName("/bin/ls", "bin/ls"), "bin/ls");
  ::unsetenv("vtUseShadowCopy");
  InitializeShadowCopyUnit({});
  ASSERT_NE(ShadowCopy(), nullptr);
  // A link folder read from a stream file, not made by this process.
  ShadowCopy()->AddDisk({'C', "/usr/bin", "{id}", "/bin", 0, 0});
  EXPECT_EQ(MapSnapshotEntryName("/bin/ls", "bin/ls"), "bin/ls");
  EXPECT_EQ(MapSnapshotEntryName("/usr/bin/ls", "usr/bin/ls"), "usr/bin/ls");
  const bool bin_was_link = fs::is_symlink("/bin");
  // Finalizing destroys the unit's object, so ShadowCopy() is null again.
  FinalizeShadowCopyUnit();
  EXPECT_EQ(ShadowCopy(), nullptr);
  EXPECT_EQ(fs::is_symlink("/bin"), bin_was_link);  // never removed
}

TEST(VssStartup, SnapshotSwitchEndsTheProgramWithAFailureCode) {
  // The snapshot script is written beside the program (here the test program
  // in the build folder) under its own name.
  ::setenv("vtShadowName", "kv_vss_exit_test", 1);
  // EXPECT_EXIT runs the call in a child process. The snapshot switch on a system without the
  // service must print the message and exit with code 1.
  EXPECT_EXIT(InitializeShadowCopyUnit({"/snapshot"}), ::testing::ExitedWithCode(1),
              "Shadow copies are not available on this system");
  ::unsetenv("vtShadowName");
}

}  // namespace
}  // namespace kv
