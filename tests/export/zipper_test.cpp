// The ZIP wrapper: what it leaves out, when it stores, entry names, password
// and comment, and the runs it must report as failed. unzip and zipinfo judge
// the archives.
#include "export/zipper.h"
#include "export/zipspan.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "export/support/exporttables.h"
#include "foundation/bin2txt.h"
#include "foundation/cp1250.h"
#include "foundation/filefunc.h"
#include "foundation/simplestrfunc.h"
#include "support/faultyfile.h"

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

// Each path is judged with an empty base folder, so every part of it counts: a folder named Trash
// is left out while trashy and recycled.txt are kept, and big.dump is left out while data.dat is
// kept.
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
  // The empty second argument means no base folder. The path goes into the failure message so that
  // a wrong case names itself.
  for (const Case& c : cases) EXPECT_EQ(IsExcludedFromBackup(c.path, ""), c.excluded) << c.path;
  // The base folder is not judged, only what lies below it.
  EXPECT_FALSE(IsExcludedFromBackup("/home/u/.cache/work/data.btb", "/home/u/.cache/work/"));
  // With no base folder the same path is excluded, so what excludes it lies in the part the base
  // folder covered.
  EXPECT_TRUE(IsExcludedFromBackup("/home/u/.cache/work/data.btb", ""));
}

// Every file holds 5000 copies of one letter, which would deflate well, so only the extensions
// decide between storing and deflating.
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
  // run numbers both the case's own subfolder and its archive (a0.zip, a1.zip and so on), so one
  // TZip never picks up another case's files.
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
    // zipinfo prints "stor" for a stored entry and "defX" for a deflated one. Requiring one label
    // and forbidding the other shows that no entry of the archive used the other method.
    EXPECT_EQ(info.find(c.stored ? "defX" : "stor"), std::string::npos) << info;
    EXPECT_NE(info.find(c.stored ? "stor" : "defX"), std::string::npos) << info;
  }
}

TEST(ZipArchive, EntryNamesWithAndWithoutFolders) {
  TempDir dir;
  WriteText(dir / "data/a/x.txt", "one");
  WriteText(dir / "data/b/y.txt", "two");
  TZip zip;
  // AddFile on a folder takes the files below it. Entry names are relative to that folder, so
  // "data/" itself never appears in the listing.
  ASSERT_TRUE(zip.AddFile(dir / "data"));
  ASSERT_EQ(zip.ZipTo(dir / "folders.zip", "", ""), kZipAllArchived);
  EXPECT_EQ(Zipinfo(dir / "folders.zip", "-1"), "a/x.txt\nb/y.txt\n");
  // The same TZip zips a second time with only this flag changed, and the files added earlier are
  // used again.
  zip.storeWithoutFolders = true;
  ASSERT_EQ(zip.ZipTo(dir / "flat.zip", "", ""), kZipAllArchived);
  EXPECT_EQ(Zipinfo(dir / "flat.zip", "-1"), "x.txt\ny.txt\n");
  // WrittenFiles names only what the latest ZipTo wrote, not folders.zip from the run before.
  EXPECT_EQ(zip.WrittenFiles(), std::vector<std::string>{dir / "flat.zip"});
}

// The raw bytes of the first entry's name.
std::string FirstEntryName(const std::string& archive) {
  int err = 0;
  // The archive is opened read-only. err is filled by libzip but not reported, since the marker
  // string is enough to fail the comparison.
  zip_t* za = zip_open(archive.c_str(), ZIP_RDONLY, &err);
  if (!za) return "<cannot open>";
  // ZIP_FL_ENC_RAW returns the name bytes as stored, without conversion, so a code-page name and a
  // UTF-8 name of the same file compare as different strings.
  const char* n = zip_get_name(za, 0, ZIP_FL_ENC_RAW);
  std::string out = n ? n : "<none>";
  // out already holds its own copy of the name, which would not outlive the handle. zip_discard
  // closes the archive without writing anything back.
  zip_discard(za);
  return out;
}

TEST(ZipArchive, CzechEntryNamesInCodePageOrUtf8) {
  TempDir dir;
  // The file on disk is named in the code-page form given by the _cp literal, so the default entry
  // name mode is expected to keep exactly those bytes.
  const std::string name = dir.Path() + "/" + "kůň.txt"_cp.str();
  std::ofstream(ToOsPath(name), std::ios::binary) << "horse";
  TZip zip;
  ASSERT_TRUE(zip.AddFile(name));
  zip.storeWithoutFolders = true;
  ASSERT_EQ(zip.ZipTo(dir / "cp.zip", "", ""), kZipAllArchived) << zip.LastErrorText();
  EXPECT_EQ(FirstEntryName(dir / "cp.zip"), "kůň.txt"_cp.str());
  // Mode 1 stores the same file's name in UTF-8, so the expected value is the plain string
  // literal.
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
  // The password holds $ and : and is single-quoted for the shell, so unzip gets it unchanged.
  // Standard input comes from /dev/null, so unzip cannot wait at a password prompt.
  CommandResult r = RunCommand("unzip -t -P 'p4$$:word' " + ShellQuote(dir / "locked.zip") + " </dev/null");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // A wrong password must fail the test, which shows the entries are really encrypted and not just
  // marked as such.
  r = RunCommand("unzip -t -P other " + ShellQuote(dir / "locked.zip") + " </dev/null");
  EXPECT_NE(r.exitCode, 0) << r.output;
  EXPECT_NE(Zipinfo(dir / "locked.zip", "-z").find("the comment"), std::string::npos);
  // The -v listing prints a security status line for each entry, with zipinfo's own spacing.
  EXPECT_NE(Zipinfo(dir / "locked.zip", "-v").find("file security status:                           encrypted"),
            std::string::npos);

  // The same TZip, now with an empty password and comment, must give an archive with neither:
  // nothing carries over from the locked run.
  ASSERT_EQ(zip.ZipTo(dir / "open.zip", "", ""), kZipAllArchived);
  r = RunCommand("unzip -t " + ShellQuote(dir / "open.zip") + " </dev/null");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  const std::string info = Zipinfo(dir / "open.zip", "-v");
  EXPECT_EQ(info.find("file security status:                           encrypted"), std::string::npos);
  EXPECT_NE(info.find("There is no zipfile comment."), std::string::npos) << info;
}

TEST(ZipArchive, RunsThatCannotArchiveAnythingFail) {
  TempDir dir;
  // .tmp files are left out of backups, so the only added file is dropped and the run has nothing
  // to archive. It fails with an error text and leaves no archive and no written files.
  WriteText(dir / "only.tmp", "scratch");
  TZip nothingAccepted;
  nothingAccepted.AddFile(dir / "only.tmp");
  EXPECT_EQ(nothingAccepted.ZipTo(dir / "none.zip", "", ""), kZipFailed);
  EXPECT_FALSE(nothingAccepted.LastErrorText().empty());
  EXPECT_FALSE(fs::exists(dir / "none.zip"));
  EXPECT_TRUE(nothingAccepted.WrittenFiles().empty());

  TZip empty;
  // A missing path is refused by AddFile itself, so ZipTo starts with no files at all and fails
  // the same way.
  EXPECT_FALSE(empty.AddFile(dir / "missing.txt"));
  EXPECT_EQ(empty.ZipTo(dir / "empty.zip", "", ""), kZipFailed);
  EXPECT_FALSE(fs::exists(dir / "empty.zip"));
}

TEST(ZipArchive, AFileThatVanishedIsReportedAndTheRestArchived) {
  TempDir dir;
  WriteText(dir / "keep.txt", "kept");
  WriteText(dir / "gone.txt", "gone");
  TZip zip;
  zip.AddFile(dir / "keep.txt");
  zip.AddFile(dir / "gone.txt");
  // The file is deleted after AddFile accepted it, so the loss only shows while zipping. That one
  // file becomes a failure, and the run reports kZipSomeFailed instead of failing as a whole.
  fs::remove(dir / "gone.txt");
  EXPECT_EQ(zip.ZipTo(dir / "part.zip", "", ""), kZipSomeFailed);
  EXPECT_EQ(zip.Failures(), std::vector<std::string>{dir / "gone.txt"});
  // Only the surviving file is in the archive, under its bare name.
  EXPECT_EQ(Zipinfo(dir / "part.zip", "-1"), "keep.txt\n");
}

TEST(ZipArchive, OldArchiveAndItsVolumesGoFirst) {
  TempDir dir;
  WriteText(dir / "a.txt", "a");
  // arch.z01 and arch.z02 follow on from the archive without a gap and are removed. arch.z03 is
  // missing, so arch.z04 lies outside that run. The old arch.zip holds plain text, not archive
  // data.
  for (const char* old : {"arch.zip", "arch.z01", "arch.z02", "arch.z04"}) WriteText(dir / old, "old");
  TZip zip;
  zip.AddFile(dir / "a.txt");
  ASSERT_EQ(zip.ZipTo(dir / "arch.zip", "", ""), kZipAllArchived);
  EXPECT_FALSE(fs::exists(dir / "arch.z01"));
  EXPECT_FALSE(fs::exists(dir / "arch.z02"));
  EXPECT_TRUE(fs::exists(dir / "arch.z04"));  // not part of an unbroken run
  // unzip -t passes only if the new archive replaced the old text file, rather than being added to
  // it.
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
  // With deleteBeforeWriting off, the second run adds b.txt to the archive the first run wrote
  // instead of replacing it.
  second.deleteBeforeWriting = false;
  second.storeWithoutFolders = true;
  second.AddFile(dir / "b.txt");
  ASSERT_EQ(second.ZipTo(dir / "arch.zip", "", ""), kZipAllArchived);
  // The listing must hold the first run's entry followed by the added one.
  EXPECT_EQ(Zipinfo(dir / "arch.zip", "-1"), "a.txt\nb.txt\n");
  EXPECT_EQ(RunCommand("unzip -t " + ShellQuote(dir / "arch.zip") + " </dev/null").exitCode, 0);
}

// Bytes that do not deflate, so sizes on disk are known in advance.
std::string Noise(std::size_t n, unsigned seed) {
  // A fixed seed gives the same bytes on every run, so equal seeds give equal contents. Byte
  // values spread over 0 to 255 leave deflate nothing to gain, so archive sizes follow input
  // sizes.
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  // Only the low 8 bits of each 32-bit draw are kept.
  for (char& c : s) c = static_cast<char>(gen() & 0xFF);
  return s;
}

TEST(ZipVolumes, ALargeArchiveIsSpreadOverVolumesThatToolsRead) {
  TempDir dir;
  // One file runs over three volumes; the small ones fill in around it.
  WriteText(dir / "in/big.bin", Noise(250000, 1));
  // Five 30000-byte files plus the 250000-byte one make 400000 bytes that will not shrink, which
  // is why the volumes together must come to more than 400000 below.
  for (int i = 0; i < 5; ++i) WriteText(dir / ("in/s" + std::to_string(i) + ".txt"), Noise(30000, 10 + i));
  TZip zip;
  ASSERT_TRUE(zip.AddFile(dir / "in"));
  // With spanningThreshold set, the archive is split into files of at most this many bytes: the
  // .zNN volumes and arch.zip, which is last and holds the end.
  const std::int64_t volume = 100000;
  zip.spanningThreshold = volume;
  ASSERT_EQ(zip.ZipTo(dir / "out/arch.zip", "heslo 123", "komentář"_cp.str()), kZipAllArchived)
      << zip.LastErrorText();
  // More than 400000 bytes in pieces of at most 100000 bytes need at least five files, so at least
  // three .zNN volumes besides arch.zip is a loose lower bound.
  EXPECT_TRUE(zip.Spanned());
  ASSERT_GE(zip.VolumeCount(), 3);
  std::vector<std::string> expected{dir / "out/arch.zip"};
  // Volume numbers have two digits, arch.z01 to arch.z09 and then arch.z10. WrittenFiles lists the
  // .zip first, then the .zNN volumes in number order.
  for (int n = 1; n <= zip.VolumeCount(); ++n) {
    expected.push_back(dir / ("out/arch.z" + std::string(n < 10 ? "0" : "") + std::to_string(n)));
  }
  EXPECT_EQ(zip.WrittenFiles(), expected);
  std::int64_t total = 0;
  for (const std::string& f : expected) {
    ASSERT_TRUE(fs::exists(f)) << f;
    EXPECT_LE(static_cast<std::int64_t>(fs::file_size(f)), volume) << f;
    total += static_cast<std::int64_t>(fs::file_size(f));
  }
  // Each file's size is checked against the volume size as it is summed, so no volume may run
  // over.
  EXPECT_GT(total, 400000);
  const std::string pass = ShellQuote("heslo 123");

  // 7z reads the split set through its .zip directly. "Files: 6" counts big.bin and the five small
  // files.
  CommandResult r = RunCommand("7z t -p" + pass + " " + ShellQuote(dir / "out/arch.zip") + " </dev/null");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("Files: 6"), std::string::npos) << r.output;
  // unzip cannot read a split set, so zip -s 0 first joins the volumes into joined.zip. The
  // password and the comment must survive the joining.
  r = RunCommand("cd " + ShellQuote(dir / "out") + " && zip -s 0 arch.zip --out joined.zip </dev/null");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  r = RunCommand("unzip -t -P " + pass + " " + ShellQuote(dir / "out/joined.zip") + " </dev/null");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // unzip -p writes the entry to standard output, which RunCommand captures, so the entry that ran
  // over volumes is compared byte for byte with its source.
  r = RunCommand("unzip -p -P " + pass + " " + ShellQuote(dir / "out/joined.zip") + " big.bin </dev/null");
  EXPECT_TRUE(r.output == ReadFile(dir / "in/big.bin")) << "the file that ran over volumes came back changed";
  EXPECT_NE(Zipinfo(dir / "out/joined.zip", "-z").find("komentář"), std::string::npos);  // in UTF-8
}

TEST(ZipVolumes, AnArchiveThatFitsStaysOneFileAndOldVolumesGo) {
  TempDir dir;
  WriteText(dir / "a.txt", Noise(20000, 3));
  for (const char* old : {"arch.z01", "arch.z02"}) WriteText(dir / old, "old");
  TZip zip;
  zip.AddFile(dir / "a.txt");
  // The fourth argument is a volume size. The 20000-byte file fits one 100000-byte archive, so no
  // volumes are made, yet the stale arch.z01 and arch.z02 are still removed.
  ASSERT_EQ(zip.ZipTo(dir / "arch.zip", "", "", 100000), kZipAllArchived) << zip.LastErrorText();
  EXPECT_FALSE(zip.Spanned());
  EXPECT_EQ(zip.VolumeCount(), 0);
  EXPECT_EQ(zip.WrittenFiles(), std::vector<std::string>{dir / "arch.zip"});
  EXPECT_FALSE(fs::exists(dir / "arch.z01"));
  EXPECT_EQ(RunCommand("unzip -t " + ShellQuote(dir / "arch.zip") + " </dev/null").exitCode, 0);

  // Without a volume size the spanning threshold decides.
  TZip small;
  small.AddFile(dir / "a.txt");
  // Without a volume size passed to ZipTo, the spanning threshold alone decides whether the
  // archive is split into .zNN volumes.
  small.spanningThreshold = kZipMinVolumeSize;
  // a.txt's 20000 and b.bin's 150000 bytes of noise exceed the threshold, and the test expects
  // exactly two .zNN volumes besides t.zip.
  WriteText(dir / "b.bin", Noise(150000, 4));
  small.AddFile(dir / "b.bin");
  ASSERT_EQ(small.ZipTo(dir / "t.zip", "", ""), kZipAllArchived) << small.LastErrorText();
  EXPECT_TRUE(small.Spanned());
  EXPECT_EQ(small.VolumeCount(), 2);
  // 7z reads the spread set without joining it first.
  EXPECT_EQ(RunCommand("7z t " + ShellQuote(dir / "t.zip") + " </dev/null").exitCode, 0);
}

// An archive with Zip64 records (entries whose sizes sit in Zip64 fields, the
// Zip64 end record and its locator) is spread with its end records intact.
TEST(ZipVolumes, Zip64RecordsSurviveTheSpreading) {
  TempDir dir;
  WriteText(dir / "a.bin", Noise(200000, 12));
  WriteText(dir / "b.txt", "small");
  // zip -fz forces Zip64 records although the files are small, so the spreading meets Zip64 extra
  // fields, the Zip64 end record and its locator.
  ASSERT_EQ(RunCommand("cd " + ShellQuote(dir.Path()) + " && zip -q -fz z64.zip a.bin b.txt").exitCode, 0);
  std::vector<std::string> volumes;
  std::string error;
  // SpanZipArchive writes the source archive out again as out.zip plus .zNN volumes of at most the
  // given size. volumes receives only the .zNN names, and error receives the reason when it fails.
  ASSERT_TRUE(SpanZipArchive(dir / "z64.zip", dir / "out.zip", kZipMinVolumeSize, volumes, error)) << error;
  // The volumes are listed in number order, and out.zip is not among them.
  EXPECT_EQ(volumes, (std::vector<std::string>{dir / "out.z01", dir / "out.z02", dir / "out.z03"}));
  EXPECT_TRUE(fs::exists(dir / "z64.zip"));  // the source stays
  // (zip -s 0 mis-joins split archives with Zip64 local headers, its own
  // splits of them too; 7z reads them.)
  CommandResult r = RunCommand("7z t " + ShellQuote(dir / "out.zip") + " </dev/null");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  r = RunCommand("7z e -so " + ShellQuote(dir / "out.zip") + " a.bin 2>/dev/null </dev/null");
  EXPECT_TRUE(r.output == ReadFile(dir / "a.bin")) << "the entry came back changed";

  // A volume too small for a header fails and leaves no volume behind.
  EXPECT_FALSE(SpanZipArchive(dir / "z64.zip", dir / "tiny.zip", 40, volumes, error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(fs::exists(dir / "tiny.z01"));
  EXPECT_FALSE(fs::exists(dir / "tiny.zip"));
  // Something that is no archive is refused.
  EXPECT_FALSE(SpanZipArchive(dir / "b.txt", dir / "no.zip", kZipMinVolumeSize, volumes, error));
  // A refused source leaves no volume behind either.
  EXPECT_FALSE(fs::exists(dir / "no.z01"));
}

// A run that adds to an archive and then cannot spread it over volumes (more
// than 99 would be needed) fails and leaves the archive as it was.
TEST(ZipVolumes, AFailedSpreadKeepsTheArchiveThatWasAddedTo) {
  TempDir dir;
  WriteText(dir / "a.txt", "first");
  TZip first;
  first.AddFile(dir / "a.txt");
  ASSERT_EQ(first.ZipTo(dir / "arch.zip", "", ""), kZipAllArchived);
  // before keeps the archive's bytes, so the test can show the failed run left them exactly as
  // they were.
  const std::string before = ReadFile(dir / "arch.zip");
  // With forceStore the noise keeps its size of 100 minimum volumes, more than the 99 volumes a
  // run may make.
  WriteText(dir / "big.bin", Noise(100 * kZipMinVolumeSize, 13));
  TZip second;
  second.deleteBeforeWriting = false;
  second.forceStore = true;
  second.AddFile(dir / "big.bin");
  EXPECT_EQ(second.ZipTo(dir / "arch.zip", "", "", kZipMinVolumeSize), kZipFailed);
  // The error text must name the limit of 99.
  EXPECT_NE(second.LastErrorText().find("99"), std::string::npos) << second.LastErrorText();
  ASSERT_TRUE(fs::exists(dir / "arch.zip"));
  EXPECT_TRUE(ReadFile(dir / "arch.zip") == before) << "the archive that was added to changed";
  EXPECT_FALSE(fs::exists(dir / "arch.z01"));
  // The listing also shows that no working copy, .zNN volume or other temporary file was left
  // behind.
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.txt", "arch.zip", "big.bin"}));
}

// The last volume takes the archive's name in one step: when that step
// fails, the archive that was added to is there as it was, and no volume stays.
TEST(ZipVolumes, ARefusedLastRenameKeepsTheOldArchive) {
  TempDir dir;
  WriteText(dir / "a.txt", "first");
  TZip first;
  first.AddFile(dir / "a.txt");
  ASSERT_EQ(first.ZipTo(dir / "arch.zip", "", ""), kZipAllArchived);
  const std::string before = ReadFile(dir / "arch.zip");
  WriteText(dir / "big.bin", Noise(3 * kZipMinVolumeSize, 15));
  TZip second;
  second.deleteBeforeWriting = false;
  second.forceStore = true;
  second.AddFile(dir / "big.bin");
  second.spanningThreshold = kZipMinVolumeSize;
  // FaultyFileApi wraps the current file layer. SetFiles installs it and returns the layer it
  // replaces, which is put back right after ZipTo and before any assertion could return early.
  FaultyFileApi faulty(Files());
  FileApi* previous = SetFiles(&faulty);
  faulty.FailNth(FileOp::kRename, 2, 5);  // the first puts the working copy in place
  const int result = second.ZipTo(dir / "arch.zip", "", "");
  SetFiles(previous);
  EXPECT_EQ(result, kZipFailed);
  EXPECT_TRUE(ReadFile(dir / "arch.zip") == before) << "the archive that was added to changed";
  // No volume, working copy or other file is left in the folder.
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.txt", "arch.zip", "big.bin"}));
}

// Writes v low byte first into exactly the given number of bytes, the order ZIP fields use. Higher
// bytes are dropped, so Le(0x12345, 2) gives 0x45 then 0x23.
std::string Le(std::uint64_t v, int bytes) {
  std::string s;
  for (int i = 0; i < bytes; ++i, v >>= 8) s += static_cast<char>(v & 0xFF);
  return s;
}

// An archive above 4 GiB keeps its headers' offsets in Zip64 fields; spread
// over volumes, those fields (not the fixed ones) must get the new offsets.
// A small stored archive written that way stands in for a large one.
TEST(ZipVolumes, HeaderOffsetsInZip64FieldsAreMoved) {
  TempDir dir;
  // a.bin is 150000 bytes of noise, enough to run over volumes, and b.txt is tiny.
  const std::pair<std::string, std::string> files[] = {{"a.bin", Noise(150000, 14)}, {"b.txt", "small"}};
  std::string body, cd;
  for (const auto& [name, data] : files) {
    // Each local header's offset is the number of bytes written before it. Entries are stored, so
    // size is both the compressed and the uncompressed size.
    const std::uint64_t offset = body.size(), size = data.size();
    const std::uint32_t crc = ~Crc32(data);
    // These fields are shared by the local and the central headers. Both 32-bit size fields hold
    // 0xFFFFFFFF, so readers must take the sizes from the Zip64 extra field.
    const std::string head = Le(0, 2) + Le(0, 2) + Le(0x210000, 4) + Le(crc, 4) + Le(0xFFFFFFFF, 4) +
                             Le(0xFFFFFFFF, 4) + Le(name.size(), 2);  // flags .. name length, stored, 1980
    // The local header is: signature, version 45, the shared fields and extra length 20. Then
    // comes the name, then the extra field (id 1, data length 16, two 8-byte sizes, 2+2+8+8 = 20
    // bytes), then the stored data.
    body += Le(0x04034b50, 4) + Le(45, 2) + head + Le(20, 2) + name + Le(1, 2) + Le(16, 2) + Le(size, 8) +
            Le(size, 8) + data;
    // The central record is: signature, two versions, the shared fields, extra length 28, comment,
    // disk and attribute fields, and a local header offset of 0xFFFFFFFF. The extra field then
    // carries both sizes and the real offset (2+2+8+8+8 = 28), which the spreading must rewrite.
    cd += Le(0x02014b50, 4) + Le(45, 2) + Le(45, 2) + head + Le(28, 2) + Le(0, 2) + Le(0, 2) + Le(0, 2) +
          Le(0, 4) + Le(0xFFFFFFFF, 4) + name + Le(1, 2) + Le(24, 2) + Le(size, 8) + Le(size, 8) + Le(offset, 8);
  }
  // The Zip64 end record starts right after the central directory, and its locator points here.
  const std::uint64_t end64 = body.size() + cd.size();
  // The Zip64 end record has 44 bytes after its size field (2+2+4+4+8+8+8+8), with two entries and
  // the directory's size and offset. Then comes the locator (disk 0, end64, one disk), then the
  // classic end record, whose offset 0xFFFFFFFF sends readers to the Zip64 values.
  WriteText(dir / "big64.zip", body + cd + Le(0x06064b50, 4) + Le(44, 8) + Le(45, 2) + Le(45, 2) + Le(0, 4) +
                                   Le(0, 4) + Le(2, 8) + Le(2, 8) + Le(cd.size(), 8) + Le(body.size(), 8) +
                                   Le(0x07064b50, 4) + Le(0, 4) + Le(end64, 8) + Le(1, 4) + Le(0x06054b50, 4) +
                                   Le(0, 2) + Le(0, 2) + Le(2, 2) + Le(2, 2) + Le(cd.size(), 4) +
                                   Le(0xFFFFFFFF, 4) + Le(0, 2));
  // A failure here means the hand-built archive is wrong, not the spreading.
  ASSERT_EQ(RunCommand("7z t " + ShellQuote(dir / "big64.zip") + " </dev/null").exitCode, 0) << "bad fixture";
  std::vector<std::string> volumes;
  std::string error;
  ASSERT_TRUE(SpanZipArchive(dir / "big64.zip", dir / "out.zip", kZipMinVolumeSize, volumes, error)) << error;
  // volumes holds only .zNN names, so two of them means the archive came out as three files.
  ASSERT_EQ(volumes.size(), 2u);
  for (const auto& [name, data] : files) {
    // The order of the redirections matters: 2>&1 first sends messages to the captured output,
    // then > sends the extracted bytes to x_<name>, so binary data and messages stay apart.
    const CommandResult r = RunCommand("7z e -so " + ShellQuote(dir / "out.zip") + " " + name + " 2>&1 >" +
                                       ShellQuote(dir / ("x_" + name)) + " </dev/null");
    EXPECT_EQ(r.exitCode, 0) << name << "\n" << r.output;
    EXPECT_TRUE(ReadFile(dir / ("x_" + name)) == data) << name << " came back changed";
  }
}

TEST(ZipSplitThreshold, CallersCodes) {
  constexpr std::int64_t kGiB = 1073741824LL;
  // Codes 1, 3 and 4 count GiB, and kGiB − 1 gives 4 GiB. From kGiB on, a code is a byte count
  // capped at 4294967294, which is also what zero and negative codes give.
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {1, kGiB},          {3, 3 * kGiB},   {4, 4 * kGiB},  {kGiB - 1, 4 * kGiB}, {kGiB, kGiB},
      {4294967294LL, 4294967294LL}, {4294967295LL, 4294967294LL}, {0, 4294967294LL}, {-5, 4294967294LL},
  };
  for (const auto& [code, bytes] : cases) EXPECT_EQ(ZipSplitThresholdOfCode(code), bytes) << code;
}

// Records what the observer is told, in order.
struct Recorder : TZipObserver {
  // Run, start, end and split notices in the order they came, with the archive and split file
  // reduced to their file names.
  std::vector<std::string> events;
  std::vector<int> percents;
  std::vector<std::string> splitParts;
  // When set, onItem runs inside ItemStarted, so a test can act at the moment an item is begun.
  std::function<void()> onItem;
  void RunStarted(std::string_view archive, int files) override {
    events.push_back("run " + std::string(fs::path(std::string(archive)).filename()) + " " + std::to_string(files));
  }
  void ItemStarted(std::string_view item) override {
    events.push_back("start " + std::string(item));
    if (onItem) onItem();
  }
  void ItemEnded(std::string_view item) override { events.push_back("end " + std::string(item)); }
  void ArchiveProgress(int percent) override { percents.push_back(percent); }
  // Each item's own percentages, kept apart by item name.
  std::map<std::string, std::vector<int>> itemPercents;
  void ArchiveItemProgress(std::string_view item, int percent) override {
    itemPercents[std::string(item)].push_back(percent);
  }
  void FileSplit(std::string_view file, const std::vector<std::string>& parts) override {
    events.push_back("split " + std::string(fs::path(std::string(file)).filename()));
    // Only the last split's list of parts is kept.
    splitParts = parts;
  }
};

TEST(ZipObserver, ItemsProgressConfirmationAndFailures) {
  TempDir dir;
  WriteText(dir / "in/a.txt", Noise(40000, 5));
  WriteText(dir / "in/b.txt", Noise(40000, 6));
  // c.txt is refused through the confirmation hook and gone.log is deleted after it is added, so
  // only a.txt and b.txt reach the archive.
  WriteText(dir / "in/c.txt", "refused");
  WriteText(dir / "in/gone.log", "vanishes");
  TZip zip;
  Recorder rec;
  zip.observer = &rec;
  ASSERT_TRUE(zip.AddFile(dir / "in/a.txt"));
  ASSERT_TRUE(zip.AddFile(dir / "in/c.txt"));
  ASSERT_TRUE(zip.AddFile(dir / "in/gone.log"));
  ASSERT_TRUE(zip.AddFile(dir / "in/b.txt"));
  fs::remove(dir / "in/gone.log");
  std::vector<std::string> asked, failed;
  // The hook is asked about every added file in the order they were added, gone.log included,
  // before its loss is found. Setting confirm to false drops c.txt without counting it as a
  // failure.
  zip.OnConfirmProcessItem = [&](std::string_view item, bool& confirm) {
    asked.emplace_back(item);
    if (item.find("c.txt") != std::string_view::npos) confirm = false;
  };
  zip.OnProcessItemFailure = [&](std::string_view item, std::string_view) { failed.emplace_back(item); };
  zip.storeWithoutFolders = true;
  // One failure among the accepted files gives kZipSomeFailed, not kZipFailed.
  EXPECT_EQ(zip.ZipTo(dir / "o.zip", "", ""), kZipSomeFailed);
  EXPECT_EQ(asked, (std::vector<std::string>{dir / "in/a.txt", dir / "in/c.txt", dir / "in/gone.log", dir / "in/b.txt"}));
  EXPECT_EQ(failed, std::vector<std::string>{dir / "in/gone.log"});
  EXPECT_EQ(zip.Failures(), std::vector<std::string>{dir / "in/gone.log"});
  // RunStarted counts all four added files, but only the two written items get start and end
  // notices.
  EXPECT_EQ(rec.events, (std::vector<std::string>{"run o.zip 4", "start a.txt", "end a.txt", "start b.txt", "end b.txt"}));
  ASSERT_FALSE(rec.percents.empty());
  EXPECT_EQ(rec.percents.back(), 100);
  // Sorted with no equal neighbours means the overall percentage strictly rises, and it must end
  // at 100.
  EXPECT_TRUE(std::is_sorted(rec.percents.begin(), rec.percents.end()));
  EXPECT_EQ(std::adjacent_find(rec.percents.begin(), rec.percents.end()), rec.percents.end()) << "a percentage repeated";
  ASSERT_EQ(rec.itemPercents.size(), 2u);
  for (const auto& [item, p] : rec.itemPercents) {
    ASSERT_FALSE(p.empty()) << item;
    EXPECT_EQ(p.back(), 100) << item;
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end())) << item;
    EXPECT_EQ(std::adjacent_find(p.begin(), p.end()), p.end()) << item;
  }
  EXPECT_EQ(Zipinfo(dir / "o.zip", "-1"), "a.txt\nb.txt\n");

  // A failed LOG file may be left out of the failures; the hook still hears of it.
  fs::remove(dir / "o.zip");
  // With ignoreFailedLogFiles, a failed .log file still reaches OnProcessItemFailure but not
  // Failures, so the run counts as fully archived.
  zip.ignoreFailedLogFiles = true;
  failed.clear();
  // gone.log is written again, and the new hook deletes it just after it is asked about, so it is
  // accepted and then vanishes. This hook no longer refuses c.txt.
  WriteText(dir / "in/gone.log", "again");
  zip.OnConfirmProcessItem = [&](std::string_view item, bool&) {
    if (item.find("gone.log") != std::string_view::npos) fs::remove(dir / "in/gone.log");
  };
  EXPECT_EQ(zip.ZipTo(dir / "o.zip", "", ""), kZipAllArchived);
  EXPECT_EQ(failed, std::vector<std::string>{dir / "in/gone.log"});
  EXPECT_TRUE(zip.Failures().empty());
}

// A file that vanishes while the archive is being written (after the files
// before it were begun) is a failed file like any other; the rest is kept.
TEST(ZipObserver, AFileThatVanishesWhileTheArchiveIsWrittenFailsAlone) {
  TempDir dir;
  WriteText(dir / "in/a.txt", Noise(20000, 21));
  WriteText(dir / "in/b.txt", "vanishes");
  WriteText(dir / "in/c.txt", Noise(20000, 22));
  TZip zip;
  Recorder rec;
  zip.observer = &rec;
  zip.storeWithoutFolders = true;
  for (const char* f : {"in/a.txt", "in/b.txt", "in/c.txt"}) ASSERT_TRUE(zip.AddFile(dir / f));
  // onItem fires at every item start. The first, a.txt's, already deletes b.txt, and later calls
  // find nothing to remove, which fs::remove reports by returning false without throwing.
  rec.onItem = [&] { fs::remove(dir / "in/b.txt"); };
  std::vector<std::string> failed;
  zip.OnProcessItemFailure = [&](std::string_view item, std::string_view) { failed.emplace_back(item); };
  ASSERT_EQ(zip.ZipTo(dir / "o.zip", "", ""), kZipSomeFailed) << zip.LastErrorText();
  EXPECT_EQ(zip.Failures(), std::vector<std::string>{dir / "in/b.txt"});
  EXPECT_EQ(failed, std::vector<std::string>{dir / "in/b.txt"});
  EXPECT_EQ(Zipinfo(dir / "o.zip", "-1"), "a.txt\nc.txt\n");
  EXPECT_EQ(RunCommand("unzip -t " + ShellQuote(dir / "o.zip") + " </dev/null").exitCode, 0);
}

TEST(ZipSplitFiles, AFileAboveTheThresholdIsArchivedInParts) {
  TempDir dir;
  // With splitThreshold 1000 the 2500-byte file is archived as three parts, named _splitID_001@003
  // to _splitID_003@003 in front of the extension.
  const std::string data = Noise(2500, 7);
  WriteText(dir / "in/data.bin", data);
  WriteText(dir / "in/small.txt", "small");
  WriteText(dir / "in/old_splitID_001@002.bin", Noise(1500, 8));  // never split again
  TZip zip;
  Recorder rec;
  zip.observer = &rec;
  zip.splitThreshold = 1000;
  ASSERT_TRUE(zip.AddFile(dir / "in"));
  ASSERT_EQ(zip.ZipTo(dir / "parts.zip", "", ""), kZipAllArchived) << zip.LastErrorText();
  EXPECT_EQ(Zipinfo(dir / "parts.zip", "-1"),
            "data_splitID_001@003.bin\ndata_splitID_002@003.bin\ndata_splitID_003@003.bin\n"
            "old_splitID_001@002.bin\nsmall.txt\n");
  // The observer gets the parts' paths in the source folder, where they are made before being
  // archived.
  EXPECT_EQ(rec.splitParts, (std::vector<std::string>{dir / "in/data_splitID_001@003.bin", dir / "in/data_splitID_002@003.bin",
                                                      dir / "in/data_splitID_003@003.bin"}));
  // The parts joined in order are the file; they are gone from its folder.
  std::string joined;
  // unzip -p writes each part's bytes. Joined in number order, they must give the original file.
  for (const char* p : {"data_splitID_001@003.bin", "data_splitID_002@003.bin", "data_splitID_003@003.bin"})
    joined += RunCommand("unzip -p " + ShellQuote(dir / "parts.zip") + " " + ShellQuote(p) + " </dev/null").output;
  EXPECT_TRUE(joined == data);
  EXPECT_FALSE(fs::exists(dir / "in/data_splitID_001@003.bin"));
  // The source file itself is left untouched.
  EXPECT_EQ(ReadFile(dir / "in/data.bin"), data);
}

TEST(ZipTempFolder, TheArchiveIsBuiltThereAndMovedIntoPlace) {
  TempDir dir;
  WriteText(dir / "in/a.txt", Noise(30000, 9));
  WriteText(dir / "in/b.txt", "b");
  TZip zip;
  Recorder rec;
  zip.observer = &rec;
  // tmp/zip does not exist yet. The run creates it, builds the archive there and then moves it to
  // the target.
  zip.tempFolder = dir / "tmp/zip";
  ASSERT_TRUE(zip.AddFile(dir / "in"));
  bool seen = false;
  // The check runs only once, at the first item start, while the archive is being built.
  rec.onItem = [&] {
    if (seen) return;
    seen = true;
    // While entries are written, the unfinished archive lies in the temporary
    // folder and nothing of it beside the target.
    EXPECT_FALSE(fs::is_empty(dir / "tmp/zip"));
    std::size_t beside = 0;
    for (const auto& e : fs::directory_iterator(dir / "out")) beside += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(beside, 0u);
  };
  // out must exist before the run, or the directory_iterator inside the hook would throw.
  fs::create_directories(dir / "out");
  ASSERT_EQ(zip.ZipTo(dir / "out/a.zip", "", ""), kZipAllArchived) << zip.LastErrorText();
  EXPECT_TRUE(seen);
  // Nothing of the build stays in the temporary folder afterwards.
  EXPECT_TRUE(fs::is_empty(dir / "tmp/zip"));
  EXPECT_EQ(RunCommand("unzip -t " + ShellQuote(dir / "out/a.zip") + " </dev/null").exitCode, 0);

  // Spread over volumes from the temporary folder as well.
  WriteText(dir / "in/c.bin", Noise(200000, 11));
  // c.bin's 200000 bytes of noise, added above, push this archive over the spanning threshold.
  TZip spread;
  spread.tempFolder = dir / "tmp/zip";
  spread.spanningThreshold = kZipMinVolumeSize;
  spread.AddFile(dir / "in");
  ASSERT_EQ(spread.ZipTo(dir / "out/v.zip", "", ""), kZipAllArchived) << spread.LastErrorText();
  EXPECT_TRUE(spread.Spanned());
  EXPECT_TRUE(fs::is_empty(dir / "tmp/zip"));
  EXPECT_EQ(RunCommand("7z t " + ShellQuote(dir / "out/v.zip") + " </dev/null").exitCode, 0);

  TZip nowhere;
  nowhere.tempFolder = dir / "in/a.txt/sub";  // below a file: cannot be made
  nowhere.AddFile(dir / "in/b.txt");
  EXPECT_EQ(nowhere.ZipTo(dir / "out/n.zip", "", ""), kZipFailed);
  EXPECT_FALSE(fs::exists(dir / "out/n.zip"));
}

TEST(ZipVolumePasses, PartNames) {
  const struct {
    const char* archive;
    int n;
    const char* part;
  } cases[] = {{"/d/arch.zip", 2, "/d/arch_part02.zip"},
               {"arch.ZIP", 10, "arch_part10.ZIP"},
               {"/d.x/arch", 3, "/d.x/arch_part03"},
               {"/d/a.b.zip", 99, "/d/a.b_part99.zip"}};
  // ZipPartName puts _partNN before the file name's last extension and keeps its case. It ignores
  // dots in folder names and appends the suffix when there is no extension.
  for (const auto& c : cases) EXPECT_EQ(ZipPartName(c.archive, c.n), c.part) << c.archive;
}

// The entry names of a complete archive (a spread one joined first), after
// unzip and 7z have tested it.
std::vector<std::string> TestedEntries(const std::string& volume, const std::string& password, bool spread) {
  // unzip cannot read a split set, so a spread volume is first joined into <volume>.joined.zip. 7z
  // is still given the volume itself.
  std::string whole = volume;
  if (spread) {
    whole = volume + ".joined.zip";
    const CommandResult r = RunCommand("zip -s 0 " + ShellQuote(volume) + " --out " + ShellQuote(whole) + " </dev/null");
    EXPECT_EQ(r.exitCode, 0) << r.output;
  }
  const std::string pass = ShellQuote(password);
  CommandResult r = RunCommand("unzip -t -P " + pass + " " + ShellQuote(whole) + " </dev/null");
  EXPECT_EQ(r.exitCode, 0) << volume << "\n" << r.output;
  r = RunCommand("7z t -p" + pass + " " + ShellQuote(volume) + " </dev/null");
  EXPECT_EQ(r.exitCode, 0) << volume << "\n" << r.output;
  std::vector<std::string> names;
  std::istringstream lines(Zipinfo(whole, "-1"));
  for (std::string l; std::getline(lines, l);) names.push_back(l);
  // The joined copy is removed, so the output folder holds only what the run wrote.
  if (spread) fs::remove(whole);
  return names;
}

// With a volume size, the run writes the files that do not fit into the
// next volume: every volume a complete archive within the size, every file
// in exactly one of them, and one larger than a volume spread over .zNN
// volumes of its own.
TEST(ZipVolumePasses, EveryFileInExactlyOneVolumeThatToolsAccept) {
  TempDir dir;
  std::map<std::string, std::string> contents;
  // Nine noise files from 21000 to 45000 bytes (21000 + 3000 × 8) each fit an 80000-byte volume.
  for (int i = 0; i < 9; ++i) contents["n" + std::to_string(i) + ".bin"] = Noise(21000 + 3000 * i, 20 + i);
  // Three 150000-byte files of one repeated letter deflate to far below a volume.
  for (int i = 0; i < 3; ++i) contents["t" + std::to_string(i) + ".txt"] = std::string(150000, static_cast<char>('a' + i));
  // 230000 bytes of noise cannot fit one volume, so big.bin needs .zNN volumes of its own.
  contents["big.bin"] = Noise(230000, 40);
  for (const auto& [name, data] : contents) WriteText(dir / ("in/" + name), data);
  // These are stale names from earlier runs, and the listing check below shows that every one was
  // removed.
  for (const char* old : {"arch_part02.zip", "arch_part03.zip", "arch_part03.z01", "arch.z01"})
    WriteText(dir / ("out/" + std::string(old)), "old volume");
  TZip zip;
  ASSERT_TRUE(zip.AddFile(dir / "in"));
  zip.storeWithoutFolders = true;
  const std::int64_t volume = 80000;
  ASSERT_EQ(zip.ZipTo(dir / "out/arch.zip", "heslo 1", "komentář"_cp.str(), volume), kZipAllArchived)
      << zip.LastErrorText();

  // Volumes lists arch.zip first, then arch_part02.zip, arch_part03.zip and on, numbered without
  // gaps.
  const std::vector<std::string>& volumes = zip.Volumes();
  ASSERT_GE(volumes.size(), 4u);
  std::vector<std::string> expectedVolumes{dir / "out/arch.zip"};
  for (std::size_t k = 2; k <= volumes.size(); ++k) expectedVolumes.push_back(ZipPartName(dir / "out/arch.zip", static_cast<int>(k)));
  EXPECT_EQ(volumes, expectedVolumes);
  // Nothing else is left beside them, and each file is within the size.
  std::vector<std::string> written = zip.WrittenFiles(), present;
  for (const auto& e : fs::directory_iterator(dir / "out")) present.push_back(e.path().string());
  std::sort(written.begin(), written.end());
  std::sort(present.begin(), present.end());
  EXPECT_EQ(present, written);
  for (const std::string& f : written) EXPECT_LE(static_cast<std::int64_t>(fs::file_size(f)), volume) << f;

  std::map<std::string, int> seen;
  int spreadVolumes = 0;
  for (const std::string& v : volumes) {
    // A volume counts as spread when a .z01 with the same stem lies beside it.
    const bool spread = fs::exists(simplestrfunc::ChangeExt(v, "z01"));
    spreadVolumes += spread ? 1 : 0;
    for (const std::string& name : TestedEntries(v, "heslo 1", spread)) {
      ++seen[name];
      const CommandResult r = RunCommand("7z e -so -p" + ShellQuote("heslo 1") + " " + ShellQuote(v) + " " +
                                         ShellQuote(name) + " 2>/dev/null </dev/null");
      EXPECT_TRUE(r.output == contents[name]) << name << " came back changed from " << v;
    }
    // Every volume carries the archive comment.
    EXPECT_NE(Zipinfo(v, "-z").find("komentář"), std::string::npos) << v;
  }
  EXPECT_EQ(spreadVolumes, 1);  // big.bin's
  std::map<std::string, int> once;
  for (const auto& [name, data] : contents) once[name] = 1;
  // Every file was seen exactly once across all volumes, and no unknown entry appeared.
  EXPECT_EQ(seen, once);
}

// Adding to an archive written in volumes keeps its volumes and numbers the
// new ones on; a run that would need more than 99 volumes fails and leaves
// the set as it was.
TEST(ZipVolumePasses, AddingKeepsTheVolumesAndAFailedRunLeavesThemAsTheyWere) {
  TempDir dir;
  std::map<std::string, std::string> contents;
  for (int i = 0; i < 4; ++i) contents["a" + std::to_string(i) + ".bin"] = Noise(40000, 50 + i);
  for (const auto& [name, data] : contents) WriteText(dir / ("in/" + name), data);
  TZip first;
  first.storeWithoutFolders = true;
  for (const auto& [name, data] : contents) first.AddFile(dir / ("in/" + name));
  // With the minimum volume size, the four 40000-byte files are expected to take four volumes.
  ASSERT_EQ(first.ZipTo(dir / "out/arch.zip", "", "", kZipMinVolumeSize), kZipAllArchived) << first.LastErrorText();
  ASSERT_EQ(first.Volumes().size(), 4u);

  for (int i = 0; i < 2; ++i) contents["b" + std::to_string(i) + ".bin"] = Noise(40000, 60 + i);
  TZip second;
  second.storeWithoutFolders = true;
  second.deleteBeforeWriting = false;
  WriteText(dir / "in/b0.bin", contents["b0.bin"]);
  WriteText(dir / "in/b1.bin", contents["b1.bin"]);
  ASSERT_TRUE(second.AddFile(dir / "in/b0.bin"));
  ASSERT_TRUE(second.AddFile(dir / "in/b1.bin"));
  ASSERT_EQ(second.ZipTo(dir / "out/arch.zip", "", "", kZipMinVolumeSize), kZipAllArchived) << second.LastErrorText();
  const std::string archive = dir / "out/arch.zip";
  // The adding run's volumes are arch.zip itself and new parts 5 and 6, numbered on from the first
  // run's four.
  EXPECT_EQ(second.Volumes(), (std::vector<std::string>{archive, ZipPartName(archive, 5), ZipPartName(archive, 6)}));
  std::map<std::string, int> seen, once;
  // All six volumes together must hold each of the six files exactly once.
  for (int n = 1; n <= 6; ++n)
    for (const std::string& name : TestedEntries(n == 1 ? archive : ZipPartName(archive, n), "", false)) ++seen[name];
  for (const auto& [name, data] : contents) once[name] = 1;
  EXPECT_EQ(seen, once);

  // Every file in out is read in full, so any byte the failing run changes shows up.
  std::map<std::string, std::string> before;
  for (const auto& e : fs::directory_iterator(dir / "out")) before[e.path().string()] = ReadFile(e.path().string());
  std::vector<std::string> many;
  // A hundred 40000-byte files at the minimum size would need more than the 99 volumes a run may
  // make.
  for (int i = 0; i < 100; ++i) {
    many.push_back(dir / ("many/m" + std::to_string(i) + ".bin"));
    WriteText(many.back(), Noise(40000, 100 + i));
  }
  TZip third;
  third.deleteBeforeWriting = false;
  for (const std::string& f : many) third.AddFile(f);
  EXPECT_EQ(third.ZipTo(archive, "", "", kZipMinVolumeSize), kZipFailed);
  // The error text must name the limit of 99.
  EXPECT_NE(third.LastErrorText().find("99"), std::string::npos) << third.LastErrorText();
  std::map<std::string, std::string> after;
  for (const auto& e : fs::directory_iterator(dir / "out")) after[e.path().string()] = ReadFile(e.path().string());
  EXPECT_TRUE(after == before) << "the volumes changed";
}

// The archive's own volume is put in place last: when that fails, the
// volumes the run already placed go again and the archive that was added to
// stays as it was.
TEST(ZipVolumePasses, AFailureAtTheArchivesOwnVolumeRemovesTheRunsVolumes) {
  int renames = 0;
  // The clean pass must run first. It counts the renames of a successful run, and the faulty pass
  // uses that count to place the failure at the same step of an identical run in a fresh folder.
  for (const bool fault : {false, true}) {
    TempDir dir;
    WriteText(dir / "a.txt", "first");
    TZip first;
    first.AddFile(dir / "a.txt");
    ASSERT_EQ(first.ZipTo(dir / "out/arch.zip", "", ""), kZipAllArchived);
    const std::string before = ReadFile(dir / "out/arch.zip");
    TZip second;
    second.deleteBeforeWriting = false;
    second.forceStore = true;
    for (int i = 0; i < 3; ++i) {
      WriteText(dir / ("n" + std::to_string(i) + ".bin"), Noise(40000, 70 + i));
      second.AddFile(dir / ("n" + std::to_string(i) + ".bin"));
    }
    FaultyFileApi faulty(Files());
    FileApi* previous = SetFiles(&faulty);
    if (fault) faulty.FailFrom(FileOp::kRename, renames, 5);  // the last rename of a run, and on
    const int result = second.ZipTo(dir / "out/arch.zip", "", "", kZipMinVolumeSize);
    SetFiles(previous);
    if (!fault) {
      ASSERT_EQ(result, kZipAllArchived) << second.LastErrorText();
      ASSERT_EQ(second.Volumes().size(), 3u);
      // Calls counts the renames that went through the faulty layer during the clean run.
      renames = faulty.Calls(FileOp::kRename);
      continue;
    }
    EXPECT_EQ(result, kZipFailed);
    EXPECT_TRUE(ReadFile(dir / "out/arch.zip") == before) << "the archive that was added to changed";
    std::vector<std::string> left;
    // Only arch.zip may stay in out: none of the _partNN volumes the run placed is left.
    for (const auto& e : fs::directory_iterator(dir / "out")) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"arch.zip"});
  }
}

std::uint64_t LeAt(const std::string& s, std::size_t at, int bytes) {
  std::uint64_t v = 0;
  // Reads the given number of bytes from at as a little-endian number, starting from the last
  // byte, so the bytes 0x50 0x4b read as 0x4b50.
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(s[at + static_cast<std::size_t>(i)]);
  return v;
}

// An archive whose central directory is larger than a volume: the directory
// runs over volumes, and the end record must count only the records on the
// last volume.
TEST(ZipVolumes, ACentralDirectoryOverSeveralVolumes) {
  TempDir dir;
  const int files = 700;
  // Each entry name has 120 + 4 + 4 = 128 characters, so each central record is 46 + 128 = 174
  // bytes and 700 of them make 121800 bytes of directory.
  const std::string stem(120, 'n');
  TZip zip;
  for (int i = 0; i < files; ++i) {
    const std::string name = "in/" + stem + std::to_string(1000 + i) + ".txt";
    WriteText(dir / name, "file " + std::to_string(i));
    zip.AddFile(dir / name);
  }
  zip.storeWithoutFolders = true;
  zip.spanningThreshold = kZipMinVolumeSize;
  ASSERT_EQ(zip.ZipTo(dir / "out/arch.zip", "", ""), kZipAllArchived) << zip.LastErrorText();
  ASSERT_TRUE(zip.Spanned());
  std::vector<std::string> volumes;  // disk 0, 1, ... in order
  for (int n = 1; n <= zip.VolumeCount(); ++n)
    volumes.push_back(ReadFile(dir / ("out/arch.z" + std::string(n < 10 ? "0" : "") + std::to_string(n))));
  // arch.zip holds the last disk, so it goes at the end of the list.
  volumes.push_back(ReadFile(dir / "out/arch.zip"));

  // Walk the directory from where the end record says it starts.
  const std::string& last = volumes.back();
  ASSERT_GE(last.size(), 22u);
  // No comment was given, so the end record is its fixed 22 bytes and sits at the very end of the
  // last volume.
  const std::size_t end = last.size() - 22;
  ASSERT_EQ(LeAt(last, end, 4), 0x06054b50u);
  // Offset 4 holds the number of this disk, and offset 6 the disk where the directory starts.
  const std::uint64_t lastDisk = LeAt(last, end + 4, 2), cdDisk = LeAt(last, end + 6, 2);
  ASSERT_EQ(lastDisk, volumes.size() - 1);
  ASSERT_LT(cdDisk, lastDisk) << "the directory does not span volumes: no case for the count";
  // Offset 10 is the total record count. Offset 8, checked at the end, counts only the records on
  // this disk.
  EXPECT_EQ(LeAt(last, end + 10, 2), static_cast<std::uint64_t>(files));
  std::vector<int> perDisk(volumes.size(), 0);
  // Offset 16 is where the directory starts on its first disk.
  std::size_t disk = cdDisk, at = LeAt(last, end + 16, 4);
  for (int seen = 0; seen < files;) {
    const std::string& v = volumes[disk];
    // Reaching the end of one volume moves the walk to offset 0 of the next disk.
    if (at == v.size() && disk + 1 < volumes.size()) {
      ++disk;
      at = 0;
      continue;
    }
    ASSERT_LE(at + 46, v.size()) << "record " << seen;
    ASSERT_EQ(LeAt(v, at, 4), 0x02014b50u) << "record " << seen << " on disk " << disk;
    ++perDisk[disk];
    ++seen;
    // A central record is 46 fixed bytes plus its name, extra field and comment, whose lengths sit
    // at offsets 28, 30 and 32.
    at += 46 + LeAt(v, at + 28, 2) + LeAt(v, at + 30, 2) + LeAt(v, at + 32, 2);
  }
  // The last record must end exactly where the end record begins.
  EXPECT_EQ(at, end) << "the end record does not follow the directory";
  EXPECT_GT(perDisk[cdDisk], 0);
  // perDisk.back() counts only the records walked on the last volume.
  EXPECT_EQ(LeAt(last, end + 8, 2), static_cast<std::uint64_t>(perDisk.back())) << "entries on the last disk";

  CommandResult r = RunCommand("7z t " + ShellQuote(dir / "out/arch.zip") + " </dev/null");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_NE(r.output.find("Files: " + std::to_string(files)), std::string::npos) << r.output;
  r = RunCommand("cd " + ShellQuote(dir / "out") + " && zip -s 0 arch.zip --out joined.zip </dev/null");
  ASSERT_EQ(r.exitCode, 0) << r.output;
  r = RunCommand("unzip -t " + ShellQuote(dir / "out/joined.zip") + " </dev/null");
  EXPECT_EQ(r.exitCode, 0) << r.output;
  // The last file, i = 699, carries 1699 in its name and holds "file 699".
  r = RunCommand("unzip -p " + ShellQuote(dir / "out/joined.zip") + " " + stem + "1699.txt </dev/null");
  EXPECT_EQ(r.output, "file 699");
}

// The id of a process that has ended.
pid_t EndedProcess() {
  const pid_t pid = ::fork();
  // The child leaves at once through _exit, which skips the test framework's exit handlers. The
  // parent then reaps it with waitpid, so the returned id belongs to no running process.
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

// A copy of an archive that a killed run was adding to (or one it was
// building) is removed by the next run into that folder; one that may still
// be in use stays.
TEST(ZipLeftovers, WorkFilesOfKilledRunsGoOthersStay) {
  TempDir dir;
  WriteText(dir / "a.txt", "a");
  const std::string ended = std::to_string(EndedProcess());
  // The parent of the test process is still running while the test runs.
  const std::string living = std::to_string(::getppid());
  // Five minutes back makes a work file old enough to be judged by its process id. A file with a
  // fresh time counts as too young and stays.
  const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
  struct Case {
    std::string name;
    bool old, removed;
  };
  // Work file names have the form <archive>.~kvzip<pid>_<n>, possibly followed by libzip's
  // temporary suffix. Anything else is not a work file.
  const Case cases[] = {
      {"arch.zip.~kvzip" + ended + "_0", true, true},        // left by a killed run
      {"other.zip.~kvzip" + ended + "_3", true, true},       // of another archive in the folder
      {"arch.zip.~kvzip" + ended + "_2.x7Yz0Q", true, true},  // libzip's temporary file of one
      {"arch.zip.~kvzip" + ended + "_1", false, false},      // too young to tell
      {"arch.zip.~kvzip" + living + "_0", true, false},      // its process still runs
      {"arch.zip.~kvzip" + std::to_string(::getpid()) + "_7", true, false},  // this process's
      {"arch.zip.~kvzipx" + ended + "_0", true, false},      // not a work file's name
      {"arch.zip.~kvzip" + ended + "_0.txt", true, false},
      {"notes.~kvzip" + ended, true, false},
  };
  for (const Case& c : cases) {
    WriteText(dir / c.name, "old archive");
    if (c.old) fs::last_write_time(dir / c.name, old);
  }
  fs::create_directories(dir / "tmp");
  // A killed run's leftover in the temporary folder, from building arch.zip, must go as well.
  WriteText(dir / ("tmp/arch.zip.~kvzip" + ended + "_2"), "being built");
  fs::last_write_time(dir / ("tmp/arch.zip.~kvzip" + ended + "_2"), old);

  TZip zip;
  zip.deleteBeforeWriting = false;
  zip.tempFolder = dir / "tmp";
  ASSERT_TRUE(zip.AddFile(dir / "a.txt"));
  ASSERT_EQ(zip.ZipTo(dir / "arch.zip", "", ""), kZipAllArchived) << zip.LastErrorText();
  // Only the old files of ended processes that carry an exact work file name are removed.
  for (const Case& c : cases) EXPECT_EQ(fs::exists(dir / c.name), !c.removed) << c.name;
  EXPECT_FALSE(fs::exists(dir / ("tmp/arch.zip.~kvzip" + ended + "_2")));
  EXPECT_TRUE(fs::exists(dir / "arch.zip"));
}

}  // namespace
}  // namespace kv
