/*
 * Tests file copying, date and attribute setting, and splitting a file into parts, each inside a
 * ScratchDir. Faults swaps the global file layer for a FaultyFileApi wrapped around the current
 * layer and silences the log, then restores both when it goes out of scope. Fault tests use it to
 * fail the nth write and check that targets and directory listings are unchanged. Each fault loop
 * raises nth until the operation succeeds, so the final nth also counts the writes the operation
 * makes. Times are compared to within two seconds.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "foundation/filefunc.h"
#include "foundation/fileroot.h"
#include "support/faultyfile.h"
#include "platform/posixfile.h"
#include "platform/syslogout.h"
#include "support/scratch.h"

using kv::testsupport::Pattern;
using kv::testsupport::ReadBytes;
using kv::testsupport::ScratchDir;
using kv::testsupport::WriteBytes;
using Names = std::vector<std::string>;

namespace {

// Log sink that drops every message, installed by Faults.
void Quiet(const std::string&, int, const std::string&) {}

// Installs a failing file layer (and a silent log) for the test's life.
class Faults {
 public:
  // Declaration order matters here. faulty is built first, around the layer still current, before
  // SetFiles installs it. The previous layer and sink are kept for the destructor.
  Faults() : faulty(kv::Files()), old_files_(kv::SetFiles(&faulty)), old_sink_(kv::syslogout::SetSink(&Quiet)) {}
  ~Faults() {
    kv::SetFiles(old_files_);
    kv::syslogout::SetSink(old_sink_);
  }
  // Fails the nth write from now on (and only that one).
  void FailWrite(int nth) {
    // Earlier faults and counts are cleared, so nth counts from this call.
    faulty.ClearFaults();
    faulty.ResetCounts();
    faulty.FailNth(kv::FileOp::kWrite, nth, kv::winerr::kDiskFull, 10);
  }
  kv::FaultyFileApi faulty;

 private:
  kv::FileApi* old_files_;
  kv::syslogout::Sink old_sink_;
};

// 2020-05-17 10:20:30 as a TDateTime.
constexpr double kDate = 43968.0 + (10 * 3600 + 20 * 60 + 30) / 86400.0;

// The difference in days times 86400 gives seconds, and under 2 counts as the same time.
bool SameDate(double a, double b) { return std::fabs(a - b) * 86400.0 < 2.0; }

class FileCopy : public ::testing::Test {
 protected:
  ScratchDir dir;
};

// A plain copy wholly replaces a longer target. kCopyAppend adds to the end, or creates the target
// and its missing directory. kCopyDateAttr also carries the modification time and the read-only
// flag. A plain copy drops read-only but keeps the execute permission.
TEST_F(FileCopy, ReplacesOrAppendsAndCarriesDateAndReadOnlyWhenAsked) {
  WriteBytes(dir / "src", "source");
  WriteBytes(dir / "dst", "previous and longer");
  ASSERT_TRUE(kv::CopyFileSimple(dir / "src", dir / "dst"));
  EXPECT_EQ(ReadBytes(dir / "dst"), "source");
  ASSERT_TRUE(kv::CopyFileWithOptions(dir / "src", dir / "dst", kv::kCopyAppend, 0, {}));
  EXPECT_EQ(ReadBytes(dir / "dst"), "sourcesource");
  ASSERT_TRUE(kv::CopyFileWithOptions(dir / "src", dir / "new/app", kv::kCopyAppend, 0, {}));
  EXPECT_EQ(ReadBytes(dir / "new/app"), "source");

  ASSERT_TRUE(kv::SetFileAgeLong(dir / "src", kDate));
  ASSERT_EQ(::chmod((dir / "src").c_str(), 0555), 0);  // read-only and runnable
  ASSERT_TRUE(kv::CopyFileWithOptions(dir / "src", dir / "dated", kv::kCopyDateAttr, 0, {}));
  EXPECT_TRUE(SameDate(kv::FileAgeLong(dir / "dated"), kDate));
  EXPECT_EQ(kv::GetFileAttributesLong(dir / "dated") & kv::faReadOnly, kv::faReadOnly);
  ASSERT_TRUE(kv::CopyFileSimple(dir / "src", dir / "plain"));
  EXPECT_EQ(kv::GetFileAttributesLong(dir / "plain") & kv::faReadOnly, 0);
  EXPECT_EQ(::access((dir / "plain").c_str(), X_OK), 0);
}

// With three block writes, failing write 1, 2 or 3 must leave the old target and no extra file. In
// round 4 the fault falls after the copy's last write, so the copy succeeds. With kCopyAppend,
// success appends the source to the old text.
TEST_F(FileCopy, EveryFailedWriteLeavesTheOldTargetAsItWas) {
  const std::string source = Pattern(21 * (1 << 20), 3);  // three block writes
  WriteBytes(dir / "src", source);
  for (const std::uint8_t flags : {std::uint8_t{0}, kv::kCopyAppend}) {
    WriteBytes(dir / "dst", "old target");
    Faults faults;
    int nth = 1;
    for (;; ++nth) {
      faults.FailWrite(nth);
      if (kv::CopyFileWithOptions(dir / "src", dir / "dst", flags, 0, {})) break;
      ASSERT_EQ(ReadBytes(dir / "dst"), "old target") << "flags " << int(flags) << ", write " << nth;
      ASSERT_EQ(dir.Names(), (Names{"dst", "src"})) << "write " << nth;
      ASSERT_LT(nth, 10);
    }
    EXPECT_EQ(nth, 4) << "flags " << int(flags);
    EXPECT_TRUE(ReadBytes(dir / "dst") == (flags ? "old target" + source : source));
  }
}

// On a .bak file, SetFileDateAttr also walks its -p#NNN part files from 000. It returns false when
// the main file already has the date, and then leaves the parts alone. It also returns false for a
// missing file.
TEST_F(FileCopy, SetFileDateAttrSetsOnlyWhatDiffersAndWalksThePartFiles) {
  const std::string bak = dir / "db.bak";
  for (const std::string& f : {bak, bak + "-p#000", bak + "-p#001", bak + "-p#003", bak + "-p#007"}) {
    WriteBytes(f, "x");
  }
  ASSERT_TRUE(kv::SetFileDateAttr(kv::faArchive, bak, kDate));
  EXPECT_TRUE(SameDate(kv::FileAgeLong(bak), kDate));
  EXPECT_TRUE(SameDate(kv::FileAgeLong(bak + "-p#000"), kDate));
  EXPECT_TRUE(SameDate(kv::FileAgeLong(bak + "-p#003"), kDate));
  // Three missing in a row (4, 5, 6) end the walk.
  EXPECT_FALSE(SameDate(kv::FileAgeLong(bak + "-p#007"), kDate));

  // Nothing to set: false, and the part files are not touched.
  ASSERT_TRUE(kv::SetFileAgeLong(bak + "-p#000", kDate + 1));
  EXPECT_FALSE(kv::SetFileDateAttr(kv::faArchive, bak, kDate));
  EXPECT_TRUE(SameDate(kv::FileAgeLong(bak + "-p#000"), kDate + 1));
  EXPECT_FALSE(kv::SetFileDateAttr(kv::faArchive, dir / "missing", kDate));

  // A file that is not incompressible has no part files.
  WriteBytes(dir / "a.txt", "x");
  WriteBytes(dir / "a.txt-p#000", "x");
  ASSERT_TRUE(kv::SetFileDateAttr(kv::faArchive | kv::faReadOnly, dir / "a.txt", kDate));
  EXPECT_EQ(kv::GetFileAttributesLong(dir / "a.txt") & kv::faReadOnly, kv::faReadOnly);
  EXPECT_FALSE(SameDate(kv::FileAgeLong(dir / "a.txt-p#000"), kDate));
}

// _splitID_ is inserted before the last extension, or at the end when there is none. The part
// number takes three digits and the count at least three. The script name replaces the extension
// with _rebuild.cmd.
TEST(SplitNames, PartAndScriptNames) {
  EXPECT_EQ(kv::SplitPartName("C:\\data\\big.zip", 2, 13), "C:\\data\\big_splitID_002@013.zip");
  EXPECT_EQ(kv::SplitPartName("/data/big.tar.gz", 1, 1000), "/data/big.tar_splitID_001@1000.gz");
  EXPECT_EQ(kv::SplitPartName("big", 1, 2), "big_splitID_001@002");
  EXPECT_EQ(kv::SplitScriptName("/data/big.zip"), "/data/big_rebuild.cmd");
}

// 1000-byte parts give full parts and a shorter last one, numbered from 001 together with the
// total count. Joined in list order they restore the source. With false as the third argument only
// the parts are written.
TEST_F(FileCopy, SplitMakesNumberedPartsThatJoinToTheSource) {
  const struct {
    std::size_t size;
    Names parts;
    std::vector<std::size_t> sizes;
  } cases[] = {
      {2500, {"f_splitID_001@003.bin", "f_splitID_002@003.bin", "f_splitID_003@003.bin"}, {1000, 1000, 500}},
      {2000, {"f_splitID_001@002.bin", "f_splitID_002@002.bin"}, {1000, 1000}},
  };
  for (const auto& c : cases) {
    ScratchDir d;
    const std::string source = Pattern(c.size);
    WriteBytes(d / "f.bin", source);
    const Names list = kv::SplitFileIntoParts(d / "f.bin", 1000, false, 0, {});
    ASSERT_EQ(list.size(), c.parts.size());
    std::string joined;
    for (std::size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(list[i], d / c.parts[i]);
      const std::string part = ReadBytes(list[i]);
      EXPECT_EQ(part.size(), c.sizes[i]);
      joined += part;
    }
    EXPECT_TRUE(joined == source);
    Names expected = c.parts;
    expected.insert(expected.begin(), "f.bin");
    EXPECT_EQ(d.Names(), expected);  // nothing else: no temporary file left
  }
}

// A file no larger than the part size, or one whose name already holds the split marker in any
// letter case, comes back unsplit as the only list entry. A part size of zero gives an empty list.
// In all three cases nothing is written.
TEST_F(FileCopy, SplitLeavesSmallAndAlreadySplitFilesAndRefusesPartSizeZero) {
  WriteBytes(dir / "whole.bin", Pattern(1000));
  WriteBytes(dir / "x_SPLITid_001@002.bin", Pattern(5000));
  EXPECT_EQ(kv::SplitFileIntoParts(dir / "whole.bin", 1000, true, 0, {}), Names{dir / "whole.bin"});
  EXPECT_EQ(kv::SplitFileIntoParts(dir / "x_SPLITid_001@002.bin", 1000, true, 0, {}),
            Names{dir / "x_SPLITid_001@002.bin"});
  EXPECT_TRUE(kv::SplitFileIntoParts(dir / "whole.bin", 0, true, 0, {}).empty());
  EXPECT_EQ(dir.Names(), (Names{"whole.bin", "x_SPLITid_001@002.bin"}));
}

// With the third argument true, the list ends with the rebuild script, and the parts and the
// script get the source's modification time. The script joins the parts with copy /b, then
// compares the result's size with 1500. On a match it deletes the parts and itself.
TEST_F(FileCopy, SplitWritesTheRebuildScriptLastAndGivesEveryFileTheSourceDate) {
  WriteBytes(dir / "big.dat", Pattern(1500));
  ASSERT_TRUE(kv::SetFileAgeLong(dir / "big.dat", kDate));
  const Names list = kv::SplitFileIntoParts(dir / "big.dat", 1000, true, 0, {});
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2], dir / "big_rebuild.cmd");
  for (const std::string& f : list) EXPECT_TRUE(SameDate(kv::FileAgeLong(f), kDate)) << f;
  const std::string expected =
      "@echo off\r\n"
      "echo Spojuji jednotlive casti do \"big.dat\"\r\n"
      "echo.\r\n"
      "copy /b \"big_splitID_001@002.dat\" + \"big_splitID_002@002.dat\" \"big.dat\"\r\n"
      "echo.\r\n"
      "\r\n"
      "if exist \"big.dat\" (\r\n"
      "  CALL :FileSize \"big.dat\" FileSize\r\n"
      ") else (\r\n"
      "  SET %FileSize=0\r\n"
      ")\r\n"
      "\r\n"
      "if %FileSize%==0 (\r\n"
      "  echo Vysledny soubor \"big.dat\" neexistuje\r\n"
      "  pause\r\n"
      "  goto :EOF\r\n"
      ")\r\n"
      "\r\n"
      "if %FileSize%==1500 (\r\n"
      "  echo Vysledny soubor \"big.dat\" je OK, mazu jeho zdrojove casti i sam sebe...\r\n"
      "  if exist \"big_splitID_001@002.dat\" del \"big_splitID_001@002.dat\"\r\n"
      "  if exist \"big_splitID_002@002.dat\" del \"big_splitID_002@002.dat\"\r\n"
      "  del \"big_rebuild.cmd\"\r\n"
      ") else (\r\n"
      "  if exist \"big.dat\" del \"big.dat\"\r\n"
      "  echo Vysledny soubor \"big.dat\" nema ocekavanou velikost\r\n"
      "  echo   - skutecna velikost: %FileSize%\r\n"
      "  echo   - ocekavana velikost 1500\r\n"
      "  pause\r\n"
      ")\r\n"
      "\r\n"
      "GOTO :EOF\r\n"
      "\r\n"
      ":FileSize\r\n"
      "SET %~2=%~z1\r\n"
      "\r\n"
      "GOTO :EOF\r\n"
      "\r\n";
  EXPECT_EQ(ReadBytes(dir / "big_rebuild.cmd"), expected);
}

// Files from an earlier split under the same names must stay untouched through each failed part
// write, and the list must be empty. Writes 1 to 3 are the parts, so in round 4 the fault falls on
// the script.
TEST_F(FileCopy, EveryFailedWriteOfASplitLeavesNoPartAndTheOldFilesAsTheyWere) {
  const std::string source = Pattern(2500, 9);
  WriteBytes(dir / "f.bin", source);
  // Files of an earlier split under the same names.
  const Names old_names{"f_rebuild.cmd", "f_splitID_001@003.bin", "f_splitID_002@003.bin"};
  for (const std::string& n : old_names) WriteBytes(dir / n, "old " + n);
  Names before = old_names;
  before.push_back("f.bin");
  // The expected listing is sorted to match the name order that dir.Names() gives in the other
  // checks.
  std::sort(before.begin(), before.end());

  Faults faults;
  int nth = 1;
  for (;; ++nth) {
    faults.FailWrite(nth);
    const Names list = kv::SplitFileIntoParts(dir / "f.bin", 1000, true, 0, {});
    // The script is the last write; a failed script only drops the script.
    if (list.size() >= 3) break;
    ASSERT_TRUE(list.empty()) << "write " << nth;
    ASSERT_EQ(dir.Names(), before) << "write " << nth;
    for (const std::string& n : old_names) ASSERT_EQ(ReadBytes(dir / n), "old " + n) << "write " << nth;
    ASSERT_LT(nth, 10);
  }
  EXPECT_EQ(nth, 4);  // three parts failed in turn, then the script
  EXPECT_TRUE(ReadBytes(dir / "f.bin") == source);
  EXPECT_FALSE(kv::PathExists(dir / "f_rebuild.cmd"));  // the old script named other parts
  // The third part is new in this split and holds the last 500 bytes.
  EXPECT_EQ(ReadBytes(dir / "f_splitID_003@003.bin"), source.substr(2000));
}

}  // namespace
