/*
 * Tests the POSIX file layer, which reports failures as Windows error numbers, and the two test
 * layers that wrap it. One wrapper fails chosen calls and counts every call; the other records
 * calls and builds the folder contents a power cut would leave. Each fixture test gets a fresh
 * folder under /tmp that is removed afterwards. The later tests drive ReplaceFileContents through
 * both wrappers and check its order of steps: a uniquely named temporary is written and synced,
 * renamed over the target, and then the folder is synced. They also cover concurrent writers and
 * the clean-up of leftover temporaries.
 */
#include "platform/posixfile.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "support/faultyfile.h"
#include "support/powercut.h"

namespace kv {
namespace {

// Every test gets its own mkdtemp folder, so runs never share files. api_ is the unwrapped layer
// that the wrappers below are built on.
class PosixFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv_posixfile_XXXXXX";
    // mkdtemp rewrites the XXXXXX in tmpl in place, so tmpl holds the created path only once the
    // call succeeds.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& n) const { return dir_ + "/" + n; }
  // The writers' temporary files of file n in the folder.
  std::vector<std::string> TempsOf(const std::string& n) const {
    // The prefix n + ".kvtmp" catches the bare ".kvtmp" name as well as every pid and counter
    // suffix, but not files of another base name.
    std::vector<std::string> temps;
    for (const auto& e : std::filesystem::directory_iterator(dir_))
      if (e.path().filename().string().starts_with(n + ".kvtmp")) temps.push_back(e.path().filename().string());
    return temps;
  }
  std::string ReadAll(const std::string& n) const {
    std::ifstream in(Path(n), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The open is checked with EXPECT, not ASSERT, because this helper returns a value. A failure is
  // therefore reported but the caller goes on with fd -1.
  int OpenRw(const std::string& n, bool create = false) {
    int fd = -1;
    FileOpenFlags f;
    f.write = true;
    f.create = create;
    EXPECT_EQ(api_.Open(Path(n), f, fd), 0u);
    return fd;
  }

  std::string dir_;
  PosixFileApi api_;
};

TEST(WinErrorTest, ErrnoMapsToTheWindowsNumbers) {
  const struct {
    int err;
    uint32_t win;
  } cases[] = {{ENOENT, 2}, {ENOTDIR, 3}, {EMFILE, 4},   {EACCES, 5},  {EBADF, 6},
               {EAGAIN, 33}, {ENOSPC, 112}, {EEXIST, 183}, {EINVAL, 87}, {EROFS, 19},
               {EIO, 1117}, {12345, winerr::kGeneric}};
  // 12345 is not a known errno, so it falls back to the generic code.
  for (const auto& c : cases) EXPECT_EQ(WinErrorFromErrno(c.err), c.win) << "errno " << c.err;
}

TEST_F(PosixFileTest, OpenMissingAndFolderReportWindowsErrors) {
  int fd = -1;
  // A missing file and a missing parent folder give different codes, and a failed open leaves fd
  // at -1.
  EXPECT_EQ(api_.Open(Path("missing"), {}, fd), winerr::kFileNotFound);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(api_.Open(Path("no/such/file"), {}, fd), winerr::kPathNotFound);
  EXPECT_EQ(api_.Remove(Path("no/such/file")), winerr::kPathNotFound);
  EXPECT_EQ(api_.Remove(Path("missing")), winerr::kFileNotFound);
  // Opening the folder itself is refused as access denied, and closing -1 reports an invalid
  // handle.
  EXPECT_EQ(api_.Open(dir_, {}, fd), winerr::kAccessDenied);
  EXPECT_EQ(api_.Close(-1), winerr::kInvalidHandle);
}

TEST_F(PosixFileTest, PositionalTransfersBeyondFourGigabytes) {
  const int fd = OpenRw("big", true);
  // The offset 2^32 + 17 only lands in the right place if offsets above 32 bits are carried
  // through the layer.
  const int64_t far = (int64_t{1} << 32) + 17;  // sparse: costs no disk
  std::size_t done = 0;
  ASSERT_EQ(api_.WriteAt(fd, far, "abc", 3, done), 0u);
  EXPECT_EQ(done, 3u);
  int64_t size = 0;
  ASSERT_EQ(api_.Size(fd, size), 0u);
  EXPECT_EQ(size, far + 3);
  char buf[8] = {};
  // An 8-byte read from far - 1 returns 4 bytes: one zero from the hole before the write, then the
  // three written bytes, then end of file.
  ASSERT_EQ(api_.ReadAt(fd, far - 1, buf, sizeof buf, done), 0u);
  EXPECT_EQ(done, 4u) << "a read stops short only at the end of the file";
  EXPECT_EQ(std::string(buf, 4), std::string("\0abc", 4));
  EXPECT_EQ(api_.Close(fd), 0u);
}

TEST_F(PosixFileTest, ZeroByteWriteNeverTruncates) {
  const int fd = OpenRw("f", true);
  std::size_t done = 0;
  ASSERT_EQ(api_.WriteAt(fd, 0, "0123456789", 10, done), 0u);
  // A zero-length write at offset 4 must leave the 10-byte size alone; only Truncate shrinks the
  // file.
  ASSERT_EQ(api_.WriteAt(fd, 4, "", 0, done), 0u);
  int64_t size = 0;
  ASSERT_EQ(api_.Size(fd, size), 0u);
  EXPECT_EQ(size, 10);
  ASSERT_EQ(api_.Truncate(fd, 4), 0u);
  ASSERT_EQ(api_.Size(fd, size), 0u);
  EXPECT_EQ(size, 4);
  EXPECT_EQ(api_.Sync(fd), 0u);
  api_.Close(fd);
}

TEST_F(PosixFileTest, RenameWithoutReplaceKeepsAnExistingTarget) {
  api_.Close(OpenRw("a", true));
  const int fd = OpenRw("b", true);
  std::size_t done = 0;
  api_.WriteAt(fd, 0, "keep", 4, done);
  api_.Close(fd);
  // Without replace, an existing target is an error and both files stay as they were. With
  // replace, c's empty contents take b's place and c is gone.
  EXPECT_EQ(api_.Rename(Path("a"), Path("b"), false), winerr::kAlreadyExists);
  EXPECT_EQ(std::filesystem::file_size(Path("b")), 4u);
  EXPECT_TRUE(std::filesystem::exists(Path("a")));
  EXPECT_EQ(api_.Rename(Path("a"), Path("c"), false), 0u);
  EXPECT_FALSE(std::filesystem::exists(Path("a")));
  EXPECT_EQ(api_.Rename(Path("c"), Path("b"), true), 0u);
  EXPECT_EQ(std::filesystem::file_size(Path("b")), 0u);
  bool exists = true;
  EXPECT_EQ(api_.Exists(Path("c"), exists), 0u);
  EXPECT_FALSE(exists);
}

TEST_F(PosixFileTest, FolderSyncNeedsAFolder) {
  EXPECT_EQ(api_.SyncFolder(dir_), 0u);
  // A missing path reports path-not-found, and a regular file must give some error.
  EXPECT_EQ(api_.SyncFolder(Path("none")), winerr::kPathNotFound);
  api_.Close(OpenRw("f", true));
  EXPECT_NE(api_.SyncFolder(Path("f")), 0u) << "a file is no folder";
}

TEST_F(PosixFileTest, LocksOfTwoOpensConflictInOneProcess) {
  api_.Close(OpenRw("l", true));
  const int a = OpenRw("l");
  const int b = OpenRw("l");
  // a holds bytes 100 to 109, so b is refused at 105 but may take 110 to 114.
  ASSERT_EQ(api_.Lock(a, 100, 10), 0u);
  EXPECT_EQ(api_.Lock(b, 105, 1), winerr::kLockViolation);
  EXPECT_EQ(api_.Lock(b, 110, 5), 0u) << "bytes past the region are free";
  // Another descriptor of the same file closing must not drop a's lock.
  const int other = ::open(Path("l").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ::close(other);
  // b is still refused after another descriptor of the file was closed. Plain fcntl record locks
  // would not survive that close.
  EXPECT_EQ(api_.Lock(b, 100, 1), winerr::kLockViolation);
  ASSERT_EQ(api_.Unlock(a, 100, 10), 0u);
  EXPECT_EQ(api_.Lock(b, 100, 1), 0u);
  // Locks far beyond the end of the file (station numbers live there).
  EXPECT_EQ(api_.Lock(a, 0x7FFFFFFF - 3, 1), 0u);
  EXPECT_EQ(api_.Lock(b, 0x7FFFFFFF - 3, 1), winerr::kLockViolation);
  // A length of 0 is refused as an invalid parameter instead of being taken to mean "to the end of
  // the file".
  EXPECT_EQ(api_.Lock(a, 5, 0), winerr::kInvalidParameter) << "length 0 would lock to the end";
  api_.Close(a);
  EXPECT_EQ(api_.Lock(b, 0x7FFFFFFF - 3, 1), 0u) << "closing an open releases its locks";
  api_.Close(b);
}

TEST_F(PosixFileTest, LockOfAReadOnlyOpenStillExcludesAWriter) {
  api_.Close(OpenRw("r", true));
  int a = -1, b = -1;
  ASSERT_EQ(api_.Open(Path("r"), {}, a), 0u);
  ASSERT_EQ(api_.Open(Path("r"), {}, b), 0u);
  const int w = OpenRw("r");
  // A lock taken through a read-only open still keeps a write open of the same file from locking
  // those bytes.
  ASSERT_EQ(api_.Lock(a, 0, 4), 0u);
  EXPECT_EQ(api_.Lock(w, 0, 4), winerr::kLockViolation);
  api_.Close(a);
  api_.Close(b);
  api_.Close(w);
}

TEST_F(PosixFileTest, FaultyLayerFailsTheNthCallAndCountsEveryCall) {
  FaultyFileApi faulty(api_);
  int fd = -1;
  FileOpenFlags f;
  f.write = f.create = true;
  ASSERT_EQ(faulty.Open(Path("x"), f, fd), 0u);
  // FailNth(kWrite, 2, disk full, 3) fails only the second write, after 3 of its 6 bytes are
  // written. The file then holds 6 + 3 bytes, and "c" at offset 9 brings it to 10.
  faulty.FailNth(FileOp::kWrite, 2, winerr::kDiskFull, 3);
  std::size_t done = 0;
  EXPECT_EQ(faulty.WriteAt(fd, 0, "aaaaaa", 6, done), 0u);
  EXPECT_EQ(faulty.WriteAt(fd, 6, "bbbbbb", 6, done), winerr::kDiskFull);
  EXPECT_EQ(done, 3u) << "a torn write leaves its prefix";
  EXPECT_EQ(faulty.WriteAt(fd, 9, "c", 1, done), 0u) << "only the nth call fails";
  EXPECT_EQ(faulty.Calls(FileOp::kWrite), 3);
  EXPECT_EQ(std::filesystem::file_size(Path("x")), 10u);
  // FailFrom makes every sync from the first onward fail until ClearFaults. The counter still
  // counts failed calls, which gives 3 in all.
  faulty.FailFrom(FileOp::kSync, 1, winerr::kIoDevice);
  EXPECT_EQ(faulty.Sync(fd), winerr::kIoDevice);
  EXPECT_EQ(faulty.Sync(fd), winerr::kIoDevice);
  faulty.ClearFaults();
  EXPECT_EQ(faulty.Sync(fd), 0u);
  EXPECT_EQ(faulty.Calls(FileOp::kSync), 3);
  faulty.Close(fd);
}

// The new name must reach the disk too, or a crash after the call can bring
// the old contents back although the caller was told they were replaced.
TEST_F(PosixFileTest, ReplacedContentsSyncTheFileAndItsFolder) {
  FaultyFileApi faulty(api_);
  ASSERT_TRUE(ReplaceFileContents(faulty, Path("f"), "old"));
  ASSERT_TRUE(ReplaceFileContents(faulty, Path("f"), "new"));
  // Each of the two replacements makes exactly one file sync and one folder sync.
  EXPECT_EQ(faulty.Calls(FileOp::kSync), 2);
  EXPECT_EQ(faulty.Calls(FileOp::kSyncFolder), 2);
  int fd = -1;
  ASSERT_EQ(api_.Open(Path("f"), {}, fd), 0u);
  char buf[8] = {};
  std::size_t done = 0;
  EXPECT_EQ(api_.ReadAt(fd, 0, buf, sizeof buf, done), 0u);
  EXPECT_EQ(std::string(buf, done), "new");
  api_.Close(fd);
  EXPECT_EQ(TempsOf("f"), std::vector<std::string>{});
}

// What a power cut leaves, call by call: data as far as its file's sync,
// entries as far as their folder's sync, or entries ahead of the data when
// the file system's journal got there first.
TEST_F(PosixFileTest, PowerCutKeepsWhatWasSyncedAndNoMore) {
  using Want = std::map<std::string, std::string>;
  using Act = std::function<void(FileApi&, const std::string&)>;
  // An ASSERT inside this lambda only returns from the lambda, which is why the loop below checks
  // HasFatalFailure after each action.
  auto write = [](FileApi& api, const std::string& path, const std::string& bytes, bool create, bool sync) {
    int fd = -1;
    FileOpenFlags f;
    f.write = true;
    f.create = create;
    ASSERT_EQ(api.Open(path, f, fd), 0u) << path;
    std::size_t done = 0;
    ASSERT_EQ(api.WriteAt(fd, 0, bytes.data(), bytes.size(), done), 0u);
    if (sync) {
      ASSERT_EQ(api.Sync(fd), 0u);
    }
    api.Close(fd);
  };
  // lost is the folder that a kUnsyncedLost cut leaves, and entriesKept the one a kEntriesKept cut
  // leaves, each given as name to contents.
  const struct {
    const char* what;
    Act act;
    Want lost, entriesKept;
  } cases[] = {
      {"unsynced write", [&](FileApi& a, const std::string& d) { write(a, d + "/a", "new", false, false); },
       {{"a", "old"}}, {{"a", "old"}}},
      {"synced write", [&](FileApi& a, const std::string& d) { write(a, d + "/a", "new", false, true); },
       {{"a", "new"}}, {{"a", "new"}}},
      {"created, synced, folder not",
       [&](FileApi& a, const std::string& d) { write(a, d + "/b", "bb", true, true); },
       {{"a", "old"}}, {{"a", "old"}, {"b", "bb"}}},
      {"created, folder synced, data not",
       [&](FileApi& a, const std::string& d) {
         // The folder sync makes b's entry survive but not its data, so b is empty under both
         // losses.
         write(a, d + "/b", "bb", true, false);
         ASSERT_EQ(a.SyncFolder(d), 0u);
       },
       {{"a", "old"}, {"b", ""}}, {{"a", "old"}, {"b", ""}}},
      {"emptied by a create, unsynced",
       [&](FileApi& a, const std::string& d) { write(a, d + "/a", "", true, false); },
       {{"a", "old"}}, {{"a", "old"}}},
      {"renamed, folder not synced",
       [&](FileApi& a, const std::string& d) { ASSERT_EQ(a.Rename(d + "/a", d + "/c", false), 0u); },
       {{"a", "old"}}, {{"c", "old"}}},
      {"synced file renamed over, folder synced",
       [&](FileApi& a, const std::string& d) {
         // The data was synced before the rename and the folder after it, so both losses show bb
         // under the name a.
         write(a, d + "/b", "bb", true, true);
         ASSERT_EQ(a.Rename(d + "/b", d + "/a", true), 0u);
         ASSERT_EQ(a.SyncFolder(d), 0u);
       },
       {{"a", "bb"}}, {{"a", "bb"}}},
      {"removed, folder not synced",
       [&](FileApi& a, const std::string& d) { ASSERT_EQ(a.Remove(d + "/a"), 0u); }, {{"a", "old"}}, {}},
      {"removed, folder synced",
       [&](FileApi& a, const std::string& d) {
         // Once the folder is synced, the removal survives under both losses.
         ASSERT_EQ(a.Remove(d + "/a"), 0u);
         ASSERT_EQ(a.SyncFolder(d), 0u);
       },
       {}, {}},
      {"truncated, unsynced",
       [&](FileApi& a, const std::string& d) {
         int fd = -1;
         FileOpenFlags f;
         f.write = true;
         ASSERT_EQ(a.Open(d + "/a", f, fd), 0u);
         // An unsynced truncate is lost under both kinds of cut, and a keeps "old".
         ASSERT_EQ(a.Truncate(fd, 1), 0u);
         a.Close(fd);
       },
       {{"a", "old"}}, {{"a", "old"}}},
  };
  // Turns each file's byte vector into a string so that whole folders compare with the expected
  // maps.
  auto asText = [](const PowerCutFileApi::FileMap& files) {
    Want out;
    for (const auto& [name, bytes] : files) out[name] = std::string(bytes.begin(), bytes.end());
    return out;
  };
  for (const auto& c : cases) {
    // Each case rebuilds the same folder with a holding "old" on disk before the recording layer
    // exists, so no case sees another's state.
    const std::string d = Path("case");
    std::filesystem::remove_all(d);
    std::filesystem::create_directory(d);
    std::ofstream(d + "/a", std::ios::binary) << "old";
    // A new PowerCutFileApi per case means no recorded call carries over into the next case.
    PowerCutFileApi cut(api_);
    // The folder is taken in by the first call that names it.
    bool exists = false;
    cut.Exists(d + "/a", exists);
    c.act(cut, d);
    if (HasFatalFailure()) return;
    // Cut returns every folder the layer took in, keyed by path; only this case's folder is
    // checked.
    const auto lost = cut.Cut(PowerLoss::kUnsyncedLost);
    EXPECT_EQ(asText(lost.at(d)), c.lost) << c.what;
    EXPECT_EQ(asText(cut.Cut(PowerLoss::kEntriesKept).at(d)), c.entriesKept) << c.what;
    // Written back over the folder, the cut is what the disk holds.
    PowerCutFileApi::WriteFolders(lost);
    Want disk;
    for (const auto& e : std::filesystem::directory_iterator(d)) {
      std::ifstream in(e.path(), std::ios::binary);
      disk[e.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Comparing the real folder with the expected map checks that WriteFolders removes extra files
    // as well as writing contents back.
    EXPECT_EQ(disk, c.lost) << c.what << ": written back";
  }
}

// A scattered cut keeps or loses each unsynced sector whole, and the draw
// really scatters: some cuts keep a sector that others lose.
TEST_F(PosixFileTest, ScatteredPowerCutKeepsWholeSectorsOfUnsyncedWrites) {
  // 4096 zero bytes make eight 512-byte sectors, which is the sector size the checks below use.
  const std::string zeros(4096, '\0');
  std::ofstream(Path("z"), std::ios::binary) << zeros;
  PowerCutFileApi cut(api_);
  int fd = -1;
  FileOpenFlags f;
  f.write = true;
  ASSERT_EQ(cut.Open(Path("z"), f, fd), 0u);
  const std::string x(2048, 'x');
  std::size_t done = 0;
  // 2048 bytes at offset 100 cover bytes 100 to 2147. Sector 0 is touched from 100 to 511, sectors
  // 1 to 3 wholly, and sector 4 from 2048 to 2147.
  ASSERT_EQ(cut.WriteAt(fd, 100, x.data(), x.size(), done), 0u);
  cut.Close(fd);
  std::map<int, int> keptPerSector;
  for (std::uint32_t seed = 0; seed < 64; ++seed) {
    const PowerCutFileApi::Folders taken = cut.Cut(PowerLoss::kSectors, seed);
    const auto& bytes = taken.at(dir_).at("z");
    ASSERT_EQ(bytes.size(), 4096u);
    // Within each touched sector, the written part must be all x or all zero; a mix inside one
    // sector fails. For sector 4, from is 2048 and to is 2148.
    for (int sector = 0; sector * 512 < 2148; ++sector) {
      const int from = std::max(100, sector * 512), to = std::min(2148, (sector + 1) * 512);
      const bool kept = bytes[static_cast<std::size_t>(from)] == 'x';
      for (int i = from; i < to; ++i) ASSERT_EQ(bytes[static_cast<std::size_t>(i)], kept ? 'x' : 0) << seed << " " << i;
      keptPerSector[sector] += kept;
    }
    // The bytes just before and just after the written range must stay zero under every seed.
    EXPECT_EQ(bytes[99], 0);
    EXPECT_EQ(bytes[2148], 0);
  }
  // Across the 64 seeds every touched sector must be kept at least once and lost at least once.
  for (const auto& [sector, kept] : keptPerSector) {
    EXPECT_GT(kept, 0) << sector;
    EXPECT_LT(kept, 64) << sector;
  }
}

// Replacing a file's contents, cut at any point with any loss, leaves the old
// contents or the new ones whole: the data is synced before the rename, and
// the rename's folder after it.
TEST_F(PosixFileTest, ReplacedContentsAreOldOrNewAfterAPowerCutAnywhere) {
  const std::string target = Path("f");
  const std::string oldBytes(700, 'o'), newBytes(1500, 'n');
  for (PowerLoss loss : {PowerLoss::kUnsyncedLost, PowerLoss::kEntriesKept, PowerLoss::kPages, PowerLoss::kSectors}) {
    // n is both the call the cut falls before and the seed. It grows until a run ends without
    // reaching its cut point, so every point of the replacement is tried under every loss.
    for (int n = 1;; ++n) {
      for (const std::string& temp : TempsOf("f")) std::filesystem::remove(Path(temp));
      std::ofstream(target, std::ios::binary | std::ios::trunc) << oldBytes;
      PowerCutFileApi cut(api_);
      cut.CutBefore(n, loss, static_cast<std::uint32_t>(n));
      // The replacement runs to its end and reports success even when a cut point lies inside it.
      // Which image counts is decided by CutReached.
      ASSERT_TRUE(ReplaceFileContents(cut, target, newBytes));
      const bool reached = cut.CutReached();
      const PowerCutFileApi::Folders image = cut.TakenCut();
      const auto& files = image.at(dir_);
      ASSERT_TRUE(files.count("f")) << PowerLossName(loss) << ", point " << n;
      const std::string got(files.at("f").begin(), files.at("f").end());
      // When the cut point was never reached, the image is the state after the whole call
      // returned, so it must hold the new contents.
      if (!reached) {
        EXPECT_EQ(got, newBytes) << PowerLossName(loss) << ": the call returned, the new contents must stay";
        break;
      }
      // A cut anywhere inside the call must leave either the whole old text or the whole new text,
      // never a mix or a shortened file.
      EXPECT_TRUE(got == oldBytes || got == newBytes)
          << PowerLossName(loss) << ", cut before point " << n << ": " << got.size() << " bytes";
    }
  }
}

TEST_F(PosixFileTest, ReplacedContentsAreSyncedBeforeTheirRenameAndTheFolderAfterIt) {
  PowerCutFileApi cut(api_);
  ASSERT_TRUE(ReplaceFileContents(cut, Path("f"), "new"));
  std::vector<std::string> order;
  for (const PowerCutEvent& e : cut.Events()) {
    // what is indexed by e.kind, so its order must follow the order of the event kinds.
    const char* what[] = {"write", "truncate", "sync", "folder sync", "remove", "rename"};
    // The temporary file by its kind: its name is the writer's own.
    const std::string name = std::regex_replace(std::filesystem::path(e.path).filename().string(),
                                                std::regex("\\.kvtmp[0-9]+_[0-9]+$"), ".kvtmp");
    order.push_back(std::string(what[e.kind]) + " " + name);
  }
  const std::string dirName = std::filesystem::path(dir_).filename().string();
  // The order checked is: the temporary is written and synced before it is renamed over f, and the
  // folder sync comes last.
  EXPECT_EQ(order, (std::vector<std::string>{"write f.kvtmp", "sync f.kvtmp", "rename f", "folder sync " + dirName}));
}

// Programs started together on a new folder each write the settings file:
// every one of them must be told its write got there, and the file must be
// one writer's whole text.
TEST_F(PosixFileTest, WritersReplacingOneFileAtOnceAllSucceedAndOneWholeTextRemains) {
  constexpr int kWriters = 4, kRounds = 150;
  const std::string target = Path("kalvento.ini");
  int gate[2];
  // Every child blocks reading the gate until the parent closes its write end, so all writers
  // start at the same moment.
  ASSERT_EQ(::pipe(gate), 0);
  std::vector<pid_t> writers;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(gate[1]);
      char c;
      // Each child closes its own copy of the write end first. Without that, the read would never
      // see end of file.
      while (::read(gate[0], &c, 1) < 0 && errno == EINTR) {
      }  // the end of the pipe: every writer is there
      PosixFileApi api;
      // Writer w writes 3000 + 100w copies of the letter 'A' + w, so both the first byte and the
      // length identify whose text it is.
      const std::string mine(3000 + 100 * w, static_cast<char>('A' + w));
      int failed = 0;
      // Each round's failure is counted, and the exit status is 1 if any replacement reported
      // failure.
      for (int r = 0; r < kRounds; ++r) failed += !ReplaceFileContents(api, target, mine);
      ::_exit(failed == 0 ? 0 : 1);
    }
    writers.push_back(pid);
  }
  ::close(gate[0]);
  ::close(gate[1]);
  for (pid_t pid : writers) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "writer " << pid << " was told its write failed";
  }
  const std::string got = ReadAll("kalvento.ini");
  ASSERT_FALSE(got.empty());
  // The first byte picks the writer, and the whole file must then equal exactly that writer's
  // text. A mixed or shortened file fails here.
  const int w = got[0] - 'A';
  ASSERT_TRUE(w >= 0 && w < kWriters) << got.substr(0, 20);
  EXPECT_EQ(got, std::string(3000 + 100 * w, got[0]));
  EXPECT_EQ(TempsOf("kalvento.ini"), std::vector<std::string>{});
}

// A temporary name that a dead program with our pid left is passed over,
// never written into or removed.
TEST_F(PosixFileTest, ATemporaryNameTakenAlreadyIsPassedOver) {
  // Occupies the three temporary names following the one WriterTempName returned here, which are
  // the names ReplaceFileContents is expected to try next.
  const std::string first = WriterTempName(Path("f"));
  const std::string stem = first.substr(0, first.rfind('_') + 1);
  const unsigned next = static_cast<unsigned>(std::stoul(first.substr(first.rfind('_') + 1))) + 1;
  for (unsigned n = next; n < next + 3; ++n) std::ofstream(stem + std::to_string(n)) << "left";
  ASSERT_TRUE(ReplaceFileContents(api_, Path("f"), "new"));
  EXPECT_EQ(ReadAll("f"), "new");
  // The three occupied names are still there, each still holding "left".
  EXPECT_EQ(TempsOf("f").size(), 3u);
  // stem carries the fixture folder's path, so the folder and its slash are cut off before ReadAll
  // adds them back.
  for (unsigned n = next; n < next + 3; ++n) EXPECT_EQ(ReadAll(stem.substr(dir_.size() + 1) + std::to_string(n)), "left");
}

// The start removes what a killed writer left, but never the file a program
// running beside it is writing just now, nor a fresh one whose writer this
// process cannot see (another machine sharing the folder).
TEST_F(PosixFileTest, LeftoverTemporaryFilesGoOnceTheirWriterEndedAndAMinutePassed) {
  // A child that has already been waited for leaves a pid with no running process behind it.
  const pid_t ended = ::fork();
  ASSERT_GE(ended, 0);
  if (ended == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
  const std::string dead = std::to_string(ended), alive = std::to_string(::getpid());
  const struct {
    std::string name;
    bool old;   // written two hours ago
    bool goes;
  } cases[] = {
      {"f.kvtmp" + dead + "_0", true, true},     // its writer was killed
      {"f.kvtmp" + dead + "_1", false, false},   // a writer not running here, at work elsewhere
      {"f.kvtmp" + alive + "_7", false, false},  // its writer is at work
      {"f.kvtmp" + alive + "_8", true, false},   // a slow writer, or a pid taken again
      {"f.kvtmp", true, true},                   // an earlier version's name
      {"g.kvtmp", false, false},                 // ... written just now
      {"f.kvtmp" + dead, true, false},           // not a writer's name
      {"f.kvtmpx_1", true, false},
      {"ff.kvtmp" + dead + "_0", true, false},   // another file's
      {"f", true, false},
  };
  // All cases are created first. The old ones are then backdated by two hours, well past the
  // one-minute age the removal needs.
  for (const auto& c : cases) {
    std::ofstream(Path(c.name)) << "half";
    if (c.old)
      std::filesystem::last_write_time(Path(c.name),
                                       std::filesystem::file_time_type::clock::now() - std::chrono::hours(2));
  }
  // Each call looks only at the temporary names of its own file, so the "ff" and "f" entries stay.
  RemoveLeftoverTemps(Path("f"));
  RemoveLeftoverTemps(Path("g"));
  for (const auto& c : cases) EXPECT_EQ(std::filesystem::exists(Path(c.name)), !c.goes) << c.name;
}

TEST(FilesTest, InstalledLayerIsUsedAndRestored) {
  PosixFileApi real;
  FaultyFileApi faulty(real);
  // SetFiles returns the layer it replaces, and Files() routes calls through whichever layer is
  // installed.
  FileApi* before = SetFiles(&faulty);
  bool exists = true;
  Files().Exists("/nonexistent-kv", exists);
  EXPECT_EQ(faulty.Calls(FileOp::kExists), 1);
  SetFiles(before);
  Files().Exists("/nonexistent-kv", exists);
  // The count stays at 1 after the restore, which shows that calls no longer reach the wrapper.
  EXPECT_EQ(faulty.Calls(FileOp::kExists), 1);
}

}  // namespace
}  // namespace kv
