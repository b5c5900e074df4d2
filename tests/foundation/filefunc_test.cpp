/*
 * Runs the kv file functions against a real folder tree that each test builds fresh under /tmp.
 * The FileTree fixture makes folders, files and symlinks with POSIX calls and sets write times to
 * local noon, so listings and day limits are predictable. The tests cover listings, mask searches
 * with day limits, recursive delete and clear, path creation, file metadata, CP1250 name fallback
 * and the record-based handle layer. Serial turns a civil date into the day number that
 * FindFilesByMask takes as its limits. Every path goes through P, so each helper depends on SetUp
 * having set root_.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "foundation/StrFunc.h"
#include "foundation/cp1250.h"
#include "foundation/filefunc.h"
#include "support/scratch.h"

using namespace kv::literals;
using Lines = std::vector<std::string>;

namespace {
class FileTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array rather than a
    // string literal; root_ then takes the name it created.
    char tmpl[] = "/tmp/kv-files-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    kv::testsupport::RemoveTree(root_);
  }
  std::string P(const std::string& rel) const { return root_ + "/" + rel; }
  // An ASSERT inside a void helper only returns from the helper, so the calling test goes on after
  // a failed mkdir and fails at its later checks. The 0777 mode is still reduced by the umask.
  void Dir(const std::string& rel) const { ASSERT_EQ(::mkdir(P(rel).c_str(), 0777), 0) << rel; }
  void File(const std::string& rel, const std::string& bytes = "x") const {
    // The temporary stream is destroyed at the end of the statement, so the bytes are on disk
    // before the next step runs. The default "x" makes a one-byte file, and an empty string makes
    // an empty one.
    std::ofstream(P(rel), std::ios::binary) << bytes;
  }
  // Local noon of the given day as the file's last write.
  void SetDay(const std::string& rel, int year, int month, int day) const {
    tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = 12;
    // A tm_isdst of -1 lets mktime choose summer or winter time, so the result stays at 12:00
    // local; the listing check expects "12:00:00" for 2024-03-05.
    t.tm_isdst = -1;
    const time_t when = ::mktime(&t);
    // Access and modification times are set to the same instant; AT_SYMLINK_NOFOLLOW would stamp a
    // link itself rather than its target.
    timespec times[2] = {{when, 0}, {when, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, P(rel).c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
  }
  void Link(const std::string& target, const std::string& rel) const {
    // The target is passed as given (tests pass absolute paths) and need not exist; only the
    // link's own location is under root_.
    ASSERT_EQ(::symlink(target.c_str(), P(rel).c_str()), 0);
  }
  bool Exists(const std::string& path) const {
    struct stat st{};
    // lstat does not follow links, so a link counts as existing even when its target is gone, and
    // a removed link reads as gone even when its target remains.
    return ::lstat(path.c_str(), &st) == 0;
  }
  std::string root_;
};

// Serial day (days since 1600-01-01) of a civil date.
std::int32_t Serial(int y, int m, int d) {
  // This is the days-from-civil count, with years starting in March so that a leap day falls at
  // the end of a year. Example: Serial(1600, 3, 1) gives 584388 - 584328 = 60, which is 31 January
  // days plus 29 February days.
  auto days = [](long long yy, unsigned mm, unsigned dd) {
    // January and February count as months 11 and 12 of the previous year.
    yy -= mm <= 2;
    // Subtracting 399 makes the division round down for negative years, so era is a floor.
    const long long era = (yy >= 0 ? yy : yy - 399) / 400;
    const auto yoe = static_cast<unsigned>(yy - era * 400);
    // Months are counted from March as 0. For example, April gives (153 * 1 + 2) / 5 = 31 days
    // before it.
    const unsigned doy = (153 * (mm + (mm > 2 ? -3 : 9)) + 2) / 5 + dd - 1;
    return era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy;
  };
  return static_cast<std::int32_t>(days(y, m, d) - days(1600, 1, 1));
}
}  // namespace

TEST_F(FileTree, ListingFlags) {
  Dir("a");
  Dir("a/sub");
  File("a/one.csv", "12345");
  File("a/two.txt", "1");
  File("a/noext", "");
  File("a/sub/three.csv", "123");
  SetDay("a/one.csv", 2024, 3, 5);
  const std::string a = P("a");
  // Without recursion, entries are names relative to the folder. "*.csv" does not match the
  // sub-folder's file.
  EXPECT_EQ(kv::ListDirectoryEx(a, "*.csv", false, false, false, false, false, false), Lines{"one.csv"});
  // "*.*" also matches "noext", which has no dot.
  EXPECT_EQ(kv::ListDirectoryEx(a, "*.*", false, false, false, false, false, false),
            (Lines{"noext", "one.csv", "two.txt"}));
  // With the second flag set, folders appear as "*name" entries and sort by their name as if there
  // were no star, which puts "*sub" between "one.csv" and "two.txt".
  EXPECT_EQ(kv::ListDirectoryEx(a, "*.*", false, true, false, false, false, false),
            (Lines{"noext", "one.csv", "*sub", "two.txt"}));
  // With recursion, deeper entries carry their path relative to the folder, and the sixth flag
  // appends "|size".
  EXPECT_EQ(kv::ListDirectoryEx(a, "*.csv", true, false, false, false, false, true),
            (Lines{"one.csv|5", "sub/three.csv|3"}));
  EXPECT_EQ(kv::ListDirectoryEx(a, "*.csv", true, true, false, false, false, false),
            (Lines{"one.csv", "*sub", "sub/three.csv"}));
  // The third flag gives full paths.
  EXPECT_EQ(kv::ListDirectoryEx(a, "*.csv", false, false, true, false, false, false), Lines{a + "/one.csv"});
  // With the fifth flag, only the folder comes back, even under mask "*".
  EXPECT_EQ(kv::ListDirectoryEx(a, "*", false, false, false, false, true, false), Lines{"sub"});
  // The mask "ONE.csv" still finds "one.csv". With these flags the entry also carries the write
  // day and time that SetDay stamped.
  EXPECT_EQ(kv::ListDirectoryEx(a, "ONE.csv", false, false, false, true, false, true),
            Lines{"one.csv|5|05.03.2024|12:00:00"});
  // A missing folder gives an empty list, not an error.
  EXPECT_TRUE(kv::ListDirectoryEx(P("missing"), "*.*", true, true, false, false, false, false).empty());
}

// t/in/back points back to t, so the walk would loop if it kept entering linked folders it has
// already seen.
TEST_F(FileTree, ListingThroughLinkCycleEnds) {
  Dir("t");
  Dir("t/in");
  File("t/in/f.txt");
  Link(P("t"), "t/in/back");  // t/in/back -> t
  const Lines lines = kv::ListDirectoryEx(P("t"), "*.txt", true, false, false, false, false, false);
  EXPECT_EQ(lines, Lines{"in/f.txt"});
  std::string found;
  EXPECT_FALSE(kv::FindFileInTree(P("t"), "nothing.txt", found));
  EXPECT_TRUE(kv::FindFileInTree(P("t"), "f.txt", found));
  EXPECT_EQ(found, P("t") + "/in/f.txt");
  // The third argument enters linked folders, yet f.txt comes back once, so the cycle through back
  // is not walked again.
  EXPECT_EQ(kv::FindFilesByMask(P("t"), true, true, "*.*", -1, -1, false), Lines{P("t") + "/in/f.txt"});
}

TEST_F(FileTree, MasksWithDayLimits) {
  Dir("m");
  Dir("m/deep");
  File("m/pnd2024.csv");
  File("m/pnd2025.xls");
  File("m/ravo.CSV");
  File("m/deep/pnd_old.csv");
  File("m/xpnd.csv");
  SetDay("m/pnd2024.csv", 2024, 6, 10);
  SetDay("m/pnd2025.xls", 2025, 1, 1);
  SetDay("m/ravo.CSV", 2024, 6, 9);
  SetDay("m/deep/pnd_old.csv", 2023, 12, 31);
  SetDay("m/xpnd.csv", 2024, 6, 10);
  const std::string m = P("m");
  // Several masks join with ';'. A mask is anchored at the start of the name, so xpnd.csv does not
  // match "pnd*.csv", and results come back sorted by full path.
  EXPECT_EQ(kv::FindFilesByMask(m, false, false, "pnd*.csv;pnd*.xls", -1, -1, false),
            (Lines{m + "/pnd2024.csv", m + "/pnd2025.xls"}));
  // Sorting by full path puts "deep/..." ahead of "pnd2024.csv".
  EXPECT_EQ(kv::FindFilesByMask(m, true, false, "pnd*.csv", -1, -1, false),
            (Lines{m + "/deep/pnd_old.csv", m + "/pnd2024.csv"}));
  // The fifth argument is a lower day limit and includes its own day. ravo.CSV matches "*.csv"
  // despite its upper-case extension, and -1 leaves a side unlimited.
  EXPECT_EQ(kv::FindFilesByMask(m, true, false, "*.csv", Serial(2024, 6, 10), -1, false),
            (Lines{m + "/pnd2024.csv", m + "/xpnd.csv"}));
  // The upper limit also includes its own day: ravo.CSV from 2024-06-09 is kept.
  EXPECT_EQ(kv::FindFilesByMask(m, true, false, "*.csv", -1, Serial(2024, 6, 9), false),
            (Lines{m + "/deep/pnd_old.csv", m + "/ravo.CSV"}));
  // Both limits are inclusive. The 2023 file and the 2025 file fall outside the range.
  EXPECT_EQ(kv::FindFilesByMask(m, true, false, "", Serial(2024, 6, 9), Serial(2024, 12, 31), true),
            (Lines{m + "/pnd2024.csv", m + "/ravo.CSV", m + "/xpnd.csv"}));
}

TEST_F(FileTree, LinkedFoldersEnteredOnlyWhenAsked) {
  Dir("outside");
  File("outside/o.csv");
  Dir("scan");
  File("scan/s.csv");
  Link(P("outside"), "scan/link");
  // With the third argument false, scan/link is not entered even though it points at a folder.
  EXPECT_EQ(kv::FindFilesByMask(P("scan"), true, false, "*.csv", -1, -1, false), Lines{P("scan") + "/s.csv"});
  EXPECT_EQ(kv::FindFilesByMask(P("scan"), true, true, "*.csv", -1, -1, false),
            (Lines{P("scan") + "/link/o.csv", P("scan") + "/s.csv"}));
  EXPECT_TRUE(kv::IsReparsePoint(P("scan/link")));
  EXPECT_FALSE(kv::IsReparsePoint(P("scan")));
}

// del and clr get identical trees: a read-only file, plus links to a folder and to a file outside
// the tree. The work must remove the links themselves and never reach outside.
TEST_F(FileTree, NestedLinkToOutsideSurvivesDeleteAndClear) {
  Dir("outside");
  Dir("outside/keep");
  File("outside/precious.dat", "data");
  File("outside/keep/also.dat", "data");
  for (const char* top : {"del", "clr"}) {
    const std::string t = top;
    Dir(t);
    Dir(t + "/x");
    Dir(t + "/x/y");
    File(t + "/x/y/f.txt");
    File(t + "/ro.txt");
    // On POSIX, removing a 0444 file depends on its folder's permissions, so the read-only file is
    // still removable.
    ASSERT_EQ(::chmod(P(t + "/ro.txt").c_str(), 0444), 0);
    Link(P("outside"), t + "/x/y/dirlink");
    Link(P("outside/precious.dat"), t + "/x/filelink");
  }
  EXPECT_TRUE(kv::DeleteFileOrTree(P("del")));
  EXPECT_FALSE(Exists(P("del")));
  // Clearing with true empties clr of everything, including sub-folders, but keeps clr itself.
  EXPECT_TRUE(kv::ClearDirectory(P("clr"), true));
  EXPECT_TRUE(Exists(P("clr")));
  EXPECT_TRUE(kv::IsTreeEmpty(P("clr"), false));
  EXPECT_TRUE(Exists(P("outside/precious.dat")));
  EXPECT_TRUE(Exists(P("outside/keep/also.dat")));

  // A link named directly is removed as a link; clearing through one is refused.
  Link(P("outside"), "toplink");
  // A link given as the folder to clear is refused, so nothing behind it is emptied.
  EXPECT_FALSE(kv::ClearDirectory(P("toplink"), true));
  EXPECT_TRUE(kv::DeleteFileOrTree(P("toplink")));
  EXPECT_FALSE(Exists(P("toplink")));
  EXPECT_TRUE(Exists(P("outside/keep/also.dat")));
}

TEST_F(FileTree, ClearDirectoryWithoutSubfoldersAndMissingFolder) {
  Dir("c");
  Dir("c/sub");
  File("c/sub/f");
  File("c/g");
  Link(P("c/sub"), "c/dirlink");
  Link(P("c/g"), "c/filelink");
  // With false, files and links to files go, while sub-folders and links to folders stay along
  // with their contents.
  EXPECT_TRUE(kv::ClearDirectory(P("c"), false));
  EXPECT_FALSE(Exists(P("c/g")));
  EXPECT_FALSE(Exists(P("c/filelink")));
  EXPECT_TRUE(Exists(P("c/dirlink"))) << "a link to a folder counts as a sub-folder";
  EXPECT_TRUE(Exists(P("c/sub/f")));
  ASSERT_EQ(::unlink(P("c/dirlink").c_str()), 0);
  // c still holds sub/f, so the tree is not empty under either flag.
  EXPECT_FALSE(kv::IsTreeEmpty(P("c"), true));
  ASSERT_EQ(::unlink(P("c/sub/f").c_str()), 0);
  // Only the empty folder sub is left. With false it makes c non-empty, and with true empty
  // sub-folders do not count.
  EXPECT_FALSE(kv::IsTreeEmpty(P("c"), false));
  EXPECT_TRUE(kv::IsTreeEmpty(P("c"), true));
  // A missing folder is created, including its missing parent "new", and clearing it then
  // succeeds.
  EXPECT_TRUE(kv::ClearDirectory(P("new/folder"), true));
  EXPECT_TRUE(kv::DirectoryExistsEx(P("new/folder")));
  // An empty path is treated as success.
  EXPECT_TRUE(kv::ClearDirectory("", true));
}

TEST_F(FileTree, DeepForceDirectories) {
  std::string deep = root_;
  // Each step adds "\level<i>" until the path passes 300 characters, beyond the 260-character
  // MAX_PATH of Windows.
  for (int i = 0; deep.size() < 300; ++i) deep += "\\level" + std::to_string(i);
  ASSERT_GT(deep.size(), 260u);
  EXPECT_TRUE(kv::ForceDirectoriesEx(deep));
  EXPECT_TRUE(kv::DirectoryExistsEx(deep + "\\"));
  std::string os = deep;
  for (char& c : os)
    if (c == '\\') c = '/';
  struct stat st{};
  // The folders exist under '/' names, so backslashes were taken as delimiters.
  EXPECT_EQ(::stat(os.c_str(), &st), 0);
  // A path with the long-path prefix applied is accepted as well.
  EXPECT_TRUE(kv::ForceDirectoriesEx(kv::StrFunc::ApplyLongPathPrefix(deep + "\\more")));
  EXPECT_TRUE(kv::DirectoryExistsEx(deep + "/more"));
  File("plain");
  // A folder cannot be made below a plain file, and that file is not reported as a folder.
  EXPECT_FALSE(kv::ForceDirectoriesEx(P("plain/below")));
  EXPECT_FALSE(kv::DirectoryExistsEx(P("plain")));
}

TEST_F(FileTree, DeleteWithEmptyParentsStopsAtStopFolder) {
  Dir("s");
  Dir("s/a");
  Dir("s/a/b");
  File("s/a/b/f.txt");
  File("s/keep.txt");
  // Without a stop folder, or with one that does not hold the name, nothing happens.
  EXPECT_FALSE(kv::DeleteWithEmptyParents(P("s/a/b/f.txt"), ""));
  EXPECT_FALSE(kv::DeleteWithEmptyParents(P("s/a/b/f.txt"), P("elsewhere")));
  EXPECT_TRUE(Exists(P("s/a/b/f.txt")));
  // A trailing delimiter on the stop folder is accepted. f.txt, b and a go, and s keeps keep.txt.
  EXPECT_TRUE(kv::DeleteWithEmptyParents(P("s/a/b/f.txt"), P("s") + "/"));
  EXPECT_FALSE(Exists(P("s/a")));
  EXPECT_TRUE(Exists(P("s/keep.txt")));

  Dir("s/c");
  Dir("s/c/d");
  File("s/c/other");
  File("s/c/d/f");
  // Removal stops at c because c still holds other, so only d and its file go.
  EXPECT_TRUE(kv::DeleteWithEmptyParents(P("s/c/d/f"), P("s")));
  EXPECT_FALSE(Exists(P("s/c/d")));
  EXPECT_TRUE(Exists(P("s/c/other")));

  // ".." below the stop folder would walk out of it: refused, nothing deleted.
  Dir("out");
  File("out/f");
  EXPECT_FALSE(kv::DeleteWithEmptyParents(P("s/../out/f"), P("s")));
  // A "." segment is refused too, even though this path would stay inside s.
  EXPECT_FALSE(kv::DeleteWithEmptyParents(P("s/c/./other"), P("s")));
  EXPECT_TRUE(Exists(P("out/f")));
  EXPECT_TRUE(Exists(P("s/c/other")));
}

TEST_F(FileTree, WholeFileReadsPlainFilesOnly) {
  File("plain.txt", "abc");
  ASSERT_EQ(::mkfifo(P("pipe").c_str(), 0600), 0);
  std::string bytes = "stale";
  // The previous contents of bytes are replaced, not appended to.
  EXPECT_TRUE(kv::ReadWholeFile(P("plain.txt"), bytes));
  EXPECT_EQ(bytes, "abc");
  // Opening the fifo would wait for a writer for ever.
  EXPECT_FALSE(kv::ReadWholeFile(P("pipe"), bytes));
  // A failed read leaves bytes empty rather than stale.
  EXPECT_TRUE(bytes.empty());
  // A character device and a folder are both refused, since neither is a plain file.
  EXPECT_FALSE(kv::ReadWholeFile("/dev/zero", bytes));
  EXPECT_FALSE(kv::ReadWholeFile(root_, bytes));
}

TEST_F(FileTree, NameWithNulIsRefused) {
  // The OS would see only the text before the NUL and act on another file.
  File("victim", "keep");
  Dir("vdir");
  File("vdir/f");
  const std::string nul(1, '\0');
  EXPECT_FALSE(kv::DeleteFileOrTree(P("victim") + nul + ".bak"));
  EXPECT_FALSE(kv::DeleteFileLong(P("victim") + nul + ".bak"));
  EXPECT_FALSE(kv::ClearDirectory(P("vdir") + nul + "x", true));
  kv::TFileRec f;
  // The create fails with a nonzero result and leaves no file behind.
  EXPECT_NE(kv::FileRecCreate(f, P("victim") + nul + ".tmp"), 0u);
  EXPECT_FALSE(kv::PathExists(P("victim") + nul + ".tmp"));
  EXPECT_EQ(kv::GetFileSize64(P("victim")), 4) << "not emptied by the create";
  EXPECT_TRUE(Exists(P("vdir/f")));
}

TEST_F(FileTree, FileInformation) {
  // 70000 bytes is more than 16 bits can hold, so the size must come through at full width.
  File("info.bin", std::string(70000, 'z'));
  SetDay("info.bin", 2024, 2, 29);
  std::uint32_t dos = 0;
  std::int64_t size = 0;
  std::int32_t attr = 0;
  ASSERT_TRUE(kv::GetFileInfo(P("info.bin"), dos, size, true, attr));
  EXPECT_EQ(size, 70000);
  // The DOS stamp keeps year - 1980 from bit 25, the month from bit 21, the day from bit 16 and
  // the hour from bit 11. Here that is 44, 2, 29 and 12, and minutes and seconds are zero at noon.
  EXPECT_EQ(dos, (44u << 25) | (2u << 21) | (29u << 16) | (12u << 11));
  // A plain file reports only the archive attribute.
  EXPECT_EQ(attr, kv::faArchive);
  // 2024-02-29 12:00 is day 45351.5 of the 1899-12-30 calendar.
  EXPECT_DOUBLE_EQ(kv::FileAgeLong(P("info.bin")), 45351.5);
  EXPECT_EQ(kv::GetFileSize64(P("info.bin")), 70000);
  EXPECT_FALSE(kv::GetFileInfo(P("missing"), dos, size, true, attr));
  // A missing file sets size to -1 and dos to 0. GetFileSize64 also gives -1, and FileAgeLong
  // gives 0.
  EXPECT_EQ(size, -1);
  EXPECT_EQ(dos, 0u);
  EXPECT_EQ(kv::GetFileSize64(P("missing")), -1);
  EXPECT_EQ(kv::FileAgeLong(P("missing")), 0);

  // The fraction .25 sets a time of 06:00 on the given day.
  ASSERT_TRUE(kv::SetFileAgeLong(P("info.bin"), 45000.25));
  EXPECT_DOUBLE_EQ(kv::FileAgeLong(P("info.bin")), 45000.25);
  EXPECT_EQ(kv::SetFileAttributesLong(P("info.bin"), kv::faReadOnly), 0u);
  EXPECT_EQ(kv::GetFileAttributesLong(P("info.bin")), kv::faArchive | kv::faReadOnly);
  // Setting the age again keeps the read-only attribute, as the next check confirms.
  ASSERT_TRUE(kv::SetFileAgeLong(P("info.bin"), 45001.5));
  EXPECT_DOUBLE_EQ(kv::FileAgeLong(P("info.bin")), 45001.5);
  EXPECT_EQ(kv::GetFileAttributesLong(P("info.bin")), kv::faArchive | kv::faReadOnly);
  EXPECT_EQ(kv::GetFileAttributesLong(P("missing")), -1);
  // A folder named with a trailing delimiter.
  EXPECT_EQ(kv::GetFileAttributesLong(P("")), kv::faDirectory);
  EXPECT_EQ(kv::GetFileAttributesLong(P("missing/")), -1);
}

TEST_F(FileTree, NameThatCp1250CannotHold) {
  // U+263A has no CP1250 form: the listing shows "?" and flags the entry.
  File("smile\u263A.txt", "wide!");
  // The Czech name has a CP1250 form, unlike the smile name.
  File("\xC5\x99\xC3\xADjen.csv", "cz");  // "říjen" in UTF-8
  kv::TSearchRec64x rec;
  ASSERT_EQ(kv::FindFirstLong(P("*.txt"), kv::faAnyFile, rec), 0u);
  EXPECT_EQ(rec.Name, "smile?.txt");
  EXPECT_TRUE(rec.NoAnsiName);
  EXPECT_EQ(rec.WideName, "smile\u263A.txt");
  // Only one .txt file exists, so the next search finds nothing and returns 18.
  EXPECT_EQ(kv::FindNextLong(rec), 18u);
  kv::FindCloseLong(rec);

  const std::string shown = root_ + "/SMILE?.TXT";
  // The '?' form is matched case-insensitively.
  ASSERT_EQ(kv::FindFirstUnicode(shown, kv::faAnyFile, rec), 0u) << "found by its CP1250 form in any case";
  EXPECT_EQ(rec.Size64, 5);
  EXPECT_EQ(kv::GetFileSize64(root_ + "/smile?.txt"), 5);
  kv::TFileRec f;
  // With true, the open resolves the '?' name to the real file and flags the fallback in rec.
  ASSERT_EQ(kv::FileRecOpenEx(f, root_ + "/smile?.txt", true, rec), 0u);
  EXPECT_TRUE(rec.NoAnsiName);
  char buf[8] = {};
  std::uint32_t done = 0;
  EXPECT_EQ(kv::FileRecRead(f, buf, sizeof buf, done), 0u);
  EXPECT_EQ(std::string(buf, done), "wide!");
  EXPECT_EQ(kv::FileRecClose(f), 0u);
  // The plain open does not resolve the '?' form, so it fails.
  EXPECT_NE(kv::FileRecOpen(f, root_ + "/smile?.txt", false), 0u);

  // A Czech name converts both ways and needs no fallback.
  ASSERT_EQ(kv::FindFirstLong(P("*.csv"), kv::faAnyFile, rec), 0u);
  // The listing name equals the test's "_cp" form of the same text, and PathExists accepts that
  // form.
  EXPECT_EQ(rec.Name, "říjen.csv"_cp.str());
  EXPECT_FALSE(rec.NoAnsiName);
  EXPECT_TRUE(kv::PathExists(root_ + "/" + "říjen.csv"_cp.str()));
}

TEST_F(FileTree, SearchAttributesAndHandleLayer) {
  Dir("h");
  File("h/.hidden");
  File("h/v.dat");
  kv::TSearchRec64x rec;
  // With attribute mask 0, the dot-file .hidden is skipped and only v.dat is listed.
  ASSERT_EQ(kv::FindFirstLong(P("h/*"), 0, rec), 0u);
  EXPECT_EQ(rec.Name, "v.dat");
  EXPECT_EQ(kv::FindNextLong(rec), 18u);
  ASSERT_EQ(kv::FindFirstLong(P("h/*"), kv::faAnyFile, rec), 0u);
  EXPECT_EQ(rec.Name, ".hidden");
  EXPECT_EQ(rec.Attr & kv::faHidden, kv::faHidden);
  // No match at all gives 2, which differs from the 18 for an exhausted listing.
  EXPECT_EQ(kv::FindFirstLong(P("h/none*"), kv::faAnyFile, rec), 2u);

  kv::TFileRec f;
  // The record has not been opened, so the seek fails with -1 and leaves 103 for FileIoResult.
  EXPECT_EQ(kv::FileRecSeekEx(f, 0, 0), -1);
  EXPECT_EQ(kv::FileIoResult(), 103u);
  ASSERT_EQ(kv::FileRecCreate(f, P("h/new.bin")), 0u);
  EXPECT_EQ(f.Mode, kv::fmInOut);
  std::uint32_t done = 0;
  EXPECT_EQ(kv::FileRecWrite(f, "0123456789", 10, done), 0u);
  EXPECT_EQ(done, 10u);
  // 7 is not a seek method, so the call fails and leaves 87 for FileIoResult.
  EXPECT_EQ(kv::FileRecSeekEx(f, 7, 0), -1) << "no such method";
  EXPECT_EQ(kv::FileIoResult(), 87u);
  EXPECT_EQ(kv::FileRecSeek(f, 4), 4);
  EXPECT_EQ(kv::FileRecSize(f), 10);
  EXPECT_EQ(kv::FileRecPosition(f), 4);
  // Truncation cuts at the current position, 4, so the size drops from 10 to 4.
  EXPECT_EQ(kv::FileRecTruncate(f), 0u);
  EXPECT_EQ(kv::FileRecSize(f), 4);
  EXPECT_EQ(kv::FileRecClose(f), 0u);
  EXPECT_EQ(f.Mode, kv::fmClosed);
  // Closing an already closed record reports 103.
  EXPECT_EQ(kv::FileRecClose(f), 103u);
  EXPECT_EQ(kv::GetFileSize64(P("h/new.bin")), 4);

  // Read-only mode refuses writes.
  const std::uint8_t saved = kv::FileMode;
  // FileMode is global state read by the open, so it is restored right after the call to keep
  // later opens unaffected.
  kv::FileMode = 0x40;
  ASSERT_EQ(kv::FileRecOpen(f, P("h/new.bin"), false), 0u);
  kv::FileMode = saved;
  EXPECT_EQ(f.Mode, kv::fmInput);
  EXPECT_NE(kv::FileRecWrite(f, "x", 1, done), 0u);
  kv::FileRecClose(f);
}

TEST_F(FileTree, RenameAndDrives) {
  File("r1", "1");
  File("r2", "2");
  // The failed rename leaves both r1 and r2 in place.
  EXPECT_FALSE(kv::RenameFileLong(P("r1"), P("r2"))) << "an existing target is never replaced";
  EXPECT_TRUE(kv::RenameFileLong(P("r1"), P("r3")));
  EXPECT_TRUE(kv::DeleteFileLong(P("r3")));
  // Deleting a file that is already gone returns false.
  EXPECT_FALSE(kv::DeleteFileLong(P("r3")));

  std::vector<std::string> drives{"stale"};
  std::string letters = "X";
  // On this platform no drive letters exist, so both outputs are cleared of their earlier values.
  kv::GetDriveList(&drives, letters);
  EXPECT_TRUE(drives.empty());
  EXPECT_TRUE(letters.empty());
  EXPECT_EQ(kv::GetDriveTypeEx('C'), 0);
  EXPECT_EQ(kv::GetSubstTarget('S'), "");
}
