// The ZIP wrapper: what it leaves out, when it stores, entry names, password
// and comment, and the runs it must report as failed. unzip and zipinfo judge
// the archives.
#include "export/zipper.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>

#include "export/support/exporttables.h"
#include "foundation/cp1250.h"
#include "foundation/filefunc.h"

namespace kv {
namespace {

using namespace exporttest;
namespace fs = std::filesystem;

void WriteText(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string Zipinfo(const std::string& archive, const std::string& options = "") {
  return RunCommand("zipinfo " + options + " " + ShellQuote(archive)).output;
}

TEST(ZipExclusions, FilesThatNeverBelongInABackup) {
  struct Case {
    const char* path;
    bool excluded;
  } cases[] = {
      {"C:\\Data\\Temp Cache\\a.txt", true},
      {"C:\\Data\\notes.tmp", true},
      {"C:\\Data\\notes.txt", false},
      {"C:\\Data\\$RECYCLE.BIN\\x\\a.txt", true},
      {"D:\\deep\\$Recycle.Bin\\a.txt", true},
      {"C:\\pagefile.sys", true},
      {"C:\\Users\\x\\UsrClass.dat", true},
      {"/home/u/.~lock.report.ods#", true},
      {"/home/u/Trash/a.txt", true},
      {"/home/u/trashy/a.txt", false},
      {"/home/u/Crash Reports/a.txt", true},
      {"/home/u/swap/a.txt", true},
      {"/home/u/@Recently-Snapshot", true},
      {"/home/u/recycled.txt", false},
      {"/home/u/big.dump", true},
      {"/home/u/data.dat", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsExcludedFromBackup(c.path, ""), c.excluded) << c.path;
  // The base folder is not judged, only what lies below it.
  EXPECT_FALSE(IsExcludedFromBackup("/home/u/.cache/work/data.btb", "/home/u/.cache/work/"));
  EXPECT_TRUE(IsExcludedFromBackup("/home/u/.cache/work/data.btb", ""));
}

TEST(ZipArchive, MostlyCompressedFilesAreStoredOthersDeflated) {
  TempDir dir;
  struct Case {
    std::vector<std::string> names;
    bool stored;
  } cases[] = {
      {{"a.btb", "a.des", "a.alt"}, false},
      {{"1.jpg", "2.jpg", "3.jpg", "4.jpg"}, true},
      {{"1.jpg", "2.jpg", "3.jpg", "4.txt"}, false},  // three is not more than three quarters of four
      {{"1.zip", "2.mp4", "3.mkv", "4.jpeg", "5.txt"}, false},  // 3.75 rounds to 4
      {{"1.zip", "2.mp4", "3.mkv", "4.jpeg", "5.7z"}, true},
  };
  int run = 0;
  for (const Case& c : cases) {
    TZip zip;
    for (const std::string& n : c.names) {
      WriteText(dir / (std::to_string(run) + "/" + n), std::string(5000, 'x'));
      ASSERT_TRUE(zip.AddFile(dir / (std::to_string(run) + "/" + n)));
    }
    const std::string archive = dir / std::string("a").append(std::to_string(run++)).append(".zip");
    ASSERT_EQ(zip.ZipTo(archive, "", ""), kZipAllArchived) << zip.LastErrorText();
    EXPECT_EQ(zip.Stored(), c.stored) << archive;
    const std::string info = Zipinfo(archive);
    EXPECT_EQ(info.find(c.stored ? "defX" : "stor"), std::string::npos) << info;
    EXPECT_NE(info.find(c.stored ? "stor" : "defX"), std::string::npos) << info;
  }
}

TEST(ZipArchive, EntryNamesWithAndWithoutFolders) {
  TempDir dir;
  WriteText(dir / "data/a/x.txt", "one");
  WriteText(dir / "data/b/y.txt", "two");
  TZip zip;
  ASSERT_TRUE(zip.AddFile(dir / "data"));
  ASSERT_EQ(zip.ZipTo(dir / "folders.zip", "", ""), kZipAllArchived);
  EXPECT_EQ(Zipinfo(dir / "folders.zip", "-1"), "a/x.txt\nb/y.txt\n");
  zip.storeWithoutFolders = true;
  ASSERT_EQ(zip.ZipTo(dir / "flat.zip", "", ""), kZipAllArchived);
  EXPECT_EQ(Zipinfo(dir / "flat.zip", "-1"), "x.txt\ny.txt\n");
  EXPECT_EQ(zip.WrittenFiles(), std::vector<std::string>{dir / "flat.zip"});
}

// The raw bytes of the first entry's name.
std::string FirstEntryName(const std::string& archive) {
  int err = 0;
  zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &err);
  if (!za) return "<cannot open>";
  const char* n = zip_get_name(za, 0, ZIP_FL_ENC_RAW);
  std::string out = n ? n : "<none>";
  zip_discard(za);
  return out;
}

TEST(ZipArchive, CzechEntryNamesInCodePageOrUtf8) {
  TempDir dir;
  const std::string name = dir.Path() + "/" + "kůň.txt"_cp.str();
  std::ofstream(ToOsPath(name), std::ios::binary) << "horse";
  TZip zip;
  ASSERT_TRUE(zip.AddFile(name));
  zip.storeWithoutFolders = true;
  ASSERT_EQ(zip.ZipTo(dir / "cp.zip", "", ""), kZipAllArchived) << zip.LastErrorText();
  EXPECT_EQ(FirstEntryName(dir / "cp.zip"), "kůň.txt"_cp.str());
  zip.entryNameMode = 1;
  ASSERT_EQ(zip.ZipTo(dir / "utf.zip", "", ""), kZipAllArchived) << zip.LastErrorText();
  EXPECT_EQ(FirstEntryName(dir / "utf.zip"), "kůň.txt");
}

TEST(ZipArchive, PasswordAndCommentReachTheArchive) {
  TempDir dir;
  WriteText(dir / "f/a.txt", std::string(3000, 'a'));
  WriteText(dir / "f/b.txt", "bbb");
  TZip zip;
  zip.AddFile(dir / "f/a.txt");
  zip.AddFile(dir / "f/b.txt");
  ASSERT_EQ(zip.ZipTo(dir / "locked.zip", "p4$$:word", "the comment"), kZipAllArchived);
  CommandResult r = RunCommand("unzip -t -P 'p4$$:word' " + ShellQuote(dir / "locked.zip") + " </dev/null");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  r = RunCommand("unzip -t -P other " + ShellQuote(dir / "locked.zip") + " </dev/null");
  EXPECT_NE(r.exitCode, 0) << r.output;
  EXPECT_NE(Zipinfo(dir / "locked.zip", "-z").find("the comment"), std::string::npos);
  EXPECT_NE(Zipinfo(dir / "locked.zip", "-v").find("file security status:                           encrypted"),
            std::string::npos);

  ASSERT_EQ(zip.ZipTo(dir / "open.zip", "", ""), kZipAllArchived);
  r = RunCommand("unzip -t " + ShellQuote(dir / "open.zip") + " </dev/null");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const std::string info = Zipinfo(dir / "open.zip", "-v");
  EXPECT_EQ(info.find("file security status:                           encrypted"), std::string::npos);
  EXPECT_NE(info.find("There is no zipfile comment."), std::string::npos) << info;
}

TEST(ZipArchive, RunsThatCannotArchiveAnythingFail) {
  TempDir dir;
  WriteText(dir / "only.tmp", "scratch");
  TZip nothingAccepted;
  nothingAccepted.AddFile(dir / "only.tmp");
  EXPECT_EQ(nothingAccepted.ZipTo(dir / "none.zip", "", ""), kZipFailed);
  EXPECT_FALSE(nothingAccepted.LastErrorText().empty());
  EXPECT_FALSE(fs::exists(dir / "none.zip"));
  EXPECT_TRUE(nothingAccepted.WrittenFiles().empty());

  TZip empty;
  EXPECT_FALSE(empty.AddFile(dir / "missing.txt"));
  EXPECT_EQ(empty.ZipTo(dir / "empty.zip", "", ""), kZipFailed);
  EXPECT_FALSE(fs::exists(dir / "empty.zip"));

  WriteText(dir / "big.txt", "data");
  TZip spanned;
  spanned.AddFile(dir / "big.txt");
  EXPECT_EQ(spanned.ZipTo(dir / "spanned.zip", "", "", 1000000), kZipFailed);
  EXPECT_NE(spanned.LastErrorText().find("volumes"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "spanned.zip"));
}

TEST(ZipArchive, AFileThatVanishedIsReportedAndTheRestArchived) {
  TempDir dir;
  WriteText(dir / "keep.txt", "kept");
  WriteText(dir / "gone.txt", "gone");
  TZip zip;
  zip.AddFile(dir / "keep.txt");
  zip.AddFile(dir / "gone.txt");
  fs::remove(dir / "gone.txt");
  EXPECT_EQ(zip.ZipTo(dir / "part.zip", "", ""), kZipSomeFailed);
  EXPECT_EQ(zip.Failures(), std::vector<std::string>{dir / "gone.txt"});
  EXPECT_EQ(Zipinfo(dir / "part.zip", "-1"), "keep.txt\n");
}

TEST(ZipArchive, OldArchiveAndItsVolumesGoFirst) {
  TempDir dir;
  WriteText(dir / "a.txt", "a");
  for (const char* old : {"arch.zip", "arch.z01", "arch.z02", "arch.z04"}) WriteText(dir / old, "old");
  TZip zip;
  zip.AddFile(dir / "a.txt");
  ASSERT_EQ(zip.ZipTo(dir / "arch.zip", "", ""), kZipAllArchived);
  EXPECT_FALSE(fs::exists(dir / "arch.z01"));
  EXPECT_FALSE(fs::exists(dir / "arch.z02"));
  EXPECT_TRUE(fs::exists(dir / "arch.z04"));  // not part of an unbroken run
  EXPECT_EQ(RunCommand("unzip -t " + ShellQuote(dir / "arch.zip") + " </dev/null").exitCode, 0);
}

TEST(ZipArchive, WithoutDeleteBeforeWritingTheOldEntriesStay) {
  TempDir dir;
  WriteText(dir / "a.txt", "a");
  WriteText(dir / "b.txt", "b");
  TZip first;
  first.AddFile(dir / "a.txt");
  ASSERT_EQ(first.ZipTo(dir / "arch.zip", "", ""), kZipAllArchived);
  TZip second;
  second.deleteBeforeWriting = false;
  second.storeWithoutFolders = true;
  second.AddFile(dir / "b.txt");
  ASSERT_EQ(second.ZipTo(dir / "arch.zip", "", ""), kZipAllArchived);
  EXPECT_EQ(Zipinfo(dir / "arch.zip", "-1"), "a.txt\nb.txt\n");
  EXPECT_EQ(RunCommand("unzip -t " + ShellQuote(dir / "arch.zip") + " </dev/null").exitCode, 0);
}

}  // namespace
}  // namespace kv
