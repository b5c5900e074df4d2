/*
 * Tests how networked opens of one table share it through a dialog file beside the table: each
 * open takes a station number and a slot there, a station that changes the table under the
 * fileblock lock sets news bits in the other stations' slots, and those stations drop cached pages
 * and reread headers at their next lock. The fixture replaces sleeping with FakeSleep, so lock
 * retries add up milliseconds in gSlept instead of waiting, and sets up the ISAM layer with a
 * shared page cache. Tests that need a second station in another process fork and step through
 * pipe_ (child to parent) and a second pipe (parent to child), so each side acts only once the
 * other has reached a known point. Failing reads and writes come from a file API swapped in with
 * SetFiles and put back with SetFiles(nullptr) before the next call that must succeed.
 */
#include "dbengine/netlock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "dbengine/btbase.h"
#include "dbengine/btreekeys.h"
#include "dbengine/isam.h"
#include "dbengine/pagepool.h"
#include "dbengine/support/filebytes.h"
#include "dbengine/support/passthroughfiles.h"
#include "support/faultyfile.h"
#include "platform/posixfile.h"

namespace kv {
namespace {

using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

constexpr std::int32_t kLen = 30;

// Total milliseconds asked of FakeSleep; tests zero it just before the call whose retry span they
// check.
int gSlept = 0;
int gSleeps = 0;
void FakeSleep(int ms) {
  gSlept += ms;
  ++gSleeps;
}

class NetLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv_netlock_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The previous sleep function is kept so TearDown can restore it, and so one test can go back
    // to real waits.
    oldSleep_ = SetSleep(&FakeSleep);
    gSlept = gSleeps = 0;
    InstallBtreePageCache();
    ASSERT_GE(BTInitIsam(2, 64), 8);
    // pipe_ carries one-byte progress reports from forked children to the parent.
    ASSERT_EQ(pipe(pipe_), 0);
  }
  void TearDown() override {
    BTExitIsam();
    SetSleep(oldSleep_);
    close(pipe_[0]);
    // The parent sets pipe_[1] to -1 once it has closed it after a fork, so it is not closed twice
    // here.
    if (pipe_[1] >= 0) close(pipe_[1]);
    std::filesystem::remove_all(dir_);
  }
  std::string Name() const { return dir_ + "/t"; }
  std::string Dia() const { return Name() + ".dia"; }

  // Every index gets a 4-byte key; the call lays out the table's files (.dat, .ix, and the dialog
  // file on the first networked open).
  void Create(int indexes) {
    std::vector<IndexDef> defs(static_cast<std::size_t>(indexes), IndexDef{4, 0});
    BTCreateFileBlock(Name(), kLen, indexes, defs.data());
    ASSERT_TRUE(IsamOK) << IsamError;
  }
  // The argument after the name is read-only, the next one networked, as the read-only and
  // non-network opens further down show; a failed open leaves fb null with IsamError set.
  FileBlock* OpenNet() {
    FileBlock* fb = nullptr;
    BTOpenFileBlock(fb, Name(), false, true, false, false);
    return fb;
  }
  // The first four bytes are zero (the delete mark, per a message below) and the other 26 hold the
  // fill, so Rec(0x41) is four zeros then 26 bytes of 0x41.
  std::vector<std::uint8_t> Rec(std::uint8_t fill) {
    std::vector<std::uint8_t> r(kLen, fill);
    std::memset(r.data(), 0, 4);
    return r;
  }
  // BTAddRec hands back the new record number through nr; EXPECT rather than ASSERT lets the test
  // carry on after a failed add.
  std::int32_t AddRec(FileBlock* fb, std::uint8_t fill) {
    auto r = Rec(fill);
    std::int32_t nr = 0;
    BTAddRec(fb, nr, r.data());
    EXPECT_TRUE(IsamOK) << IsamError;
    return nr;
  }
  // Writes the value most significant byte first: i runs from 3 down while v shifts right, so
  // Key(0x0102) is 00 00 01 02.
  static std::string Key(std::uint32_t v) {
    std::string k(4, '\0');
    for (int i = 3; i >= 0; --i, v >>= 8) k[static_cast<std::size_t>(i)] = static_cast<char>(v & 0xFF);
    return k;
  }

  std::string dir_;
  SleepFn oldSleep_ = nullptr;
  int pipe_[2] = {-1, -1};
};

// Opens kStationCount stations, checks each number lies in 1..kStationCount and is new, then that
// one more open is refused and that a closed station's number comes back.
TEST_F(NetLockTest, StationNumbersAreDistinctAndFiftyAtMost) {
  Create(7);
  std::vector<FileBlock*> open;
  std::vector<int> seen;
  for (int i = 0; i < kStationCount; ++i) {
    FileBlock* fb = OpenNet();
    ASSERT_NE(fb, nullptr) << i << " " << IsamError;
    const int u = fb->lockInfo->stationNumber;
    EXPECT_GE(u, 1);
    EXPECT_LE(u, kStationCount);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), u), 0) << "station " << u << " given twice";
    seen.push_back(u);
    open.push_back(fb);
  }
  // Seven indexes: slots of two bytes for stations 0..50, initialised once.
  const auto dia = ReadFileBytes(Dia());
  // Three header bytes, then 51 slots of two bytes each; the word at offset 1 is the marker that
  // the layout is complete.
  ASSERT_EQ(dia.size(), 3u + 51u * 2u);
  EXPECT_EQ(GetWord(dia.data() + 1), kDialogReadyWord);

  FileBlock* extra = OpenNet();
  EXPECT_EQ(extra, nullptr);
  EXPECT_EQ(IsamError, kBtCoreTooManyUsers);

  // A number given back at close can be taken again.
  const int freed = open.back()->lockInfo->stationNumber;
  BTCloseFileBlock(open.back());
  open.pop_back();
  extra = OpenNet();
  ASSERT_NE(extra, nullptr) << IsamError;
  EXPECT_EQ(extra->lockInfo->stationNumber, freed);
  open.push_back(extra);
  for (FileBlock*& fb : open) {
    BTCloseFileBlock(fb);
    EXPECT_TRUE(IsamOK) << IsamError;
  }
  EXPECT_EQ(ReadFileBytes(Dia()).size(), 3u + 51u * 2u) << "reopening never truncates the dialog file";
}

// a changes the table while b has pages cached; b's slot records which parts changed and b's next
// lock drops only the pages of those parts.
TEST_F(NetLockTest, AnotherStationsChangesAreTakenInAtItsNextLock) {
  Create(2);
  FileBlock* a = OpenNet();
  FileBlock* b = OpenNet();
  ASSERT_TRUE(a && b) << IsamError;

  BTLockFileBlock(a);
  ASSERT_TRUE(IsamOK) << IsamError;
  const std::int32_t r1 = AddRec(a, 1);
  BTAddKey(a, 1, r1, Key(1));
  BTAddKey(a, 2, r1, Key(1));
  BTUnlockFileBlock(a);
  ASSERT_TRUE(IsamOK) << IsamError;

  // b reads both indexes, so one page of each is cached.
  std::int32_t ref = 0;
  BTFindKey(b, 1, ref, Key(1));
  ASSERT_TRUE(IsamOK) << IsamError;
  BTFindKey(b, 2, ref, Key(1));
  ASSERT_TRUE(IsamOK) << IsamError;
  // b's page store identifies which buffers in the shared pool are b's: one page per index after
  // the two finds.
  PageStore& bStore = FileBlockPageStore(*b);
  ASSERT_EQ(IsamPagePool()->OwnedBuffers(&bStore), 2u);

  // a adds a record and a key of index 2 only.
  BTLockFileBlock(a);
  const std::int32_t r2 = AddRec(a, 2);
  BTAddKey(a, 2, r2, Key(2));
  BTUnlockFileBlock(a);
  ASSERT_TRUE(IsamOK) << IsamError;

  // A station numbered n has its slot at byte 3 + n*d, right after the header.
  const int d = DialogSlotSize(2);
  auto dia = ReadFileBytes(Dia());
  const std::uint8_t bSlot = dia[3 + static_cast<std::size_t>(b->lockInfo->stationNumber) * static_cast<std::size_t>(d)];
  // Per the message, bit 0 is the data header, bit 2 index 2 and bit 3 the news; the bit between
  // them stays clear because a added no key to index 1.
  EXPECT_EQ(bSlot, 0b1101) << "data header, index 2 and the news bit";
  EXPECT_EQ(dia[3 + static_cast<std::size_t>(a->lockInfo->stationNumber) * static_cast<std::size_t>(d)], 0)
      << "a publishes no news to itself";

  BTLockFileBlock(b);
  ASSERT_TRUE(IsamOK) << IsamError;
  // desc[0] holds the data file's header (highest record now 2) and desc[2] index 2's, both reread
  // at this lock.
  EXPECT_EQ(b->desc[0].highest, 2);
  EXPECT_EQ(b->desc[2].keyCount, 2);
  // Index 1's page stays cached because its bit was clear; index 2's page is the one dropped.
  EXPECT_EQ(IsamPagePool()->OwnedBuffers(&bStore), 1u) << "only index 2's page is dropped";
  BTFindKey(b, 2, ref, Key(2));
  EXPECT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(ref, r2);
  BTUnlockFileBlock(b);
  dia = ReadFileBytes(Dia());
  EXPECT_EQ(dia[3 + static_cast<std::size_t>(b->lockInfo->stationNumber) * static_cast<std::size_t>(d)], 0)
      << "b cleared its slot after taking the news in";

  // a alone: its own changes are no news to it, so its pages stay.
  BTLockFileBlock(a);
  BTAddKey(a, 1, r2, Key(2));
  BTUnlockFileBlock(a);
  PageStore& aStore = FileBlockPageStore(*a);
  const std::size_t aPages = IsamPagePool()->OwnedBuffers(&aStore);
  BTLockFileBlock(a);
  EXPECT_EQ(IsamPagePool()->OwnedBuffers(&aStore), aPages);
  BTUnlockFileBlock(a);

  BTCloseFileBlock(a);
  BTCloseFileBlock(b);
  EXPECT_TRUE(IsamOK) << IsamError;
}

// A lock that fails while taking news in must not lose it: rereadAll makes the next lock reread
// every part, whatever the slot said.
TEST_F(NetLockTest, NewsThatCannotBeTakenInIsTakenInWholeNextTime) {
  Create(2);
  FileBlock* a = OpenNet();
  FileBlock* b = OpenNet();
  ASSERT_TRUE(a && b) << IsamError;
  BTLockFileBlock(a);
  const std::int32_t r1 = AddRec(a, 1);
  BTAddKey(a, 1, r1, Key(1));
  BTAddKey(a, 2, r1, Key(1));
  BTUnlockFileBlock(a);
  std::int32_t ref = 0;
  BTFindKey(b, 1, ref, Key(1));
  BTFindKey(b, 2, ref, Key(1));
  PageStore& bStore = FileBlockPageStore(*b);
  ASSERT_EQ(IsamPagePool()->OwnedBuffers(&bStore), 2u);

  BTLockFileBlock(a);
  BTAddKey(a, 2, r1 + 100, Key(2));
  BTUnlockFileBlock(a);
  ASSERT_TRUE(IsamOK) << IsamError;

  // The second read of b's lock is the header named by the news.
  PosixFileApi posix;
  FaultyFileApi faulty(posix);
  SetFiles(&faulty);
  faulty.FailNth(FileOp::kRead, 2, winerr::kIoDevice);
  BTLockFileBlock(b);
  EXPECT_FALSE(IsamOK);
  // The failed lock leaves the fileblock unlocked and sets rereadAll.
  EXPECT_FALSE(b->lockInfo->locked);
  EXPECT_TRUE(b->lockInfo->rereadAll);
  // Restored before the retry; with the faulty API still in place its failure would apply to the
  // next lock too.
  SetFiles(nullptr);

  BTLockFileBlock(b);
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_FALSE(b->lockInfo->rereadAll);
  // rereadAll drops the pages of every index, not only index 2's that the news named.
  EXPECT_EQ(IsamPagePool()->OwnedBuffers(&bStore), 0u) << "every index's pages dropped";
  EXPECT_EQ(b->desc[2].keyCount, 2);
  BTUnlockFileBlock(b);
  BTCloseFileBlock(a);
  BTCloseFileBlock(b);
  EXPECT_TRUE(IsamOK) << IsamError;
}

// A station in another process is kept out while the parent holds the fileblock lock; its first
// attempt fails, later ones succeed once the parent unlocks.
TEST_F(NetLockTest, AStationInAnotherProcess) {
  Create(1);
  FileBlock* a = OpenNet();
  ASSERT_NE(a, nullptr) << IsamError;
  int back[2];
  ASSERT_EQ(pipe(back), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another station: kept out while the parent holds the fileblock, then
    // its change goes through.
    close(pipe_[0]);
    close(back[1]);
    SetSleep(nullptr);
    char go = 0;
    FileBlock* b = OpenNet();
    if (!b) _exit(10);
    // Reports the open, then waits until the parent writes to back, which it does only once it
    // holds the lock.
    if (write(pipe_[1], "o", 1) != 1 || read(back[0], &go, 1) != 1) _exit(11);
    BTLockFileBlock(b);
    // The parent holds the fileblock lock now, so this first attempt must report
    // kBtCoreLockFailed.
    if (IsamError != kBtCoreLockFailed) _exit(12);
    if (write(pipe_[1], "x", 1) != 1) _exit(13);
    // Up to 100 more attempts while the parent unlocks; each distinct _exit code names the step
    // that went wrong.
    for (int i = 0; i < 100 && !(b->lockInfo->locked); ++i) BTLockFileBlock(b);
    if (!b->lockInfo->locked) _exit(14);
    const std::int32_t nr = AddRec(b, 5);
    BTAddKey(b, 1, nr, Key(5));
    BTUnlockFileBlock(b);
    BTCloseFileBlock(b);
    _exit(IsamOK ? 0 : 15);
  }
  // Closing the parent's copy of the write end means a child that dies makes read return 0,
  // failing the assertion instead of hanging.
  close(pipe_[1]);
  pipe_[1] = -1;
  close(back[0]);
  char c = 0;
  ASSERT_EQ(read(pipe_[0], &c, 1), 1) << "the child opened";
  BTLockFileBlock(a);
  ASSERT_TRUE(IsamOK);
  ASSERT_EQ(write(back[1], "l", 1), 1);
  close(back[1]);
  EXPECT_EQ(read(pipe_[0], &c, 1), 1) << "the child met the lock";
  BTUnlockFileBlock(a);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::int32_t ref = 0;
  BTFindKey(a, 1, ref, Key(5));
  EXPECT_TRUE(IsamOK) << IsamError;
  // The child's record is the table's first, so its number is 1.
  EXPECT_EQ(ref, 1);
  BTCloseFileBlock(a);
}

// While another process has the table open, neither create nor delete may touch its files; once
// nobody has it open, delete removes the data and dialog files.
TEST_F(NetLockTest, FilesOfAFileblockAnotherProcessHasOpenAreNeverReplacedNorErased) {
  Create(1);
  {
    FileBlock* a = OpenNet();
    ASSERT_NE(a, nullptr) << IsamError;
    BTLockFileBlock(a);
    AddRec(a, 7);
    BTUnlockFileBlock(a);
    BTCloseFileBlock(a);
    ASSERT_TRUE(IsamOK) << IsamError;
  }
  const auto dat = ReadFileBytes(Name() + ".dat");
  const auto ix = ReadFileBytes(Name() + ".ix");
  int back[2];
  ASSERT_EQ(pipe(back), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_[0]);
    close(back[1]);
    FileBlock* b = OpenNet();
    if (!b) _exit(10);
    char go = 0;
    if (write(pipe_[1], "o", 1) != 1 || read(back[0], &go, 1) != 1) _exit(11);
    BTCloseFileBlock(b);
    _exit(IsamOK ? 0 : 12);
  }
  close(pipe_[1]);
  pipe_[1] = -1;
  close(back[0]);
  char c = 0;
  ASSERT_EQ(read(pipe_[0], &c, 1), 1) << "the child opened";

  std::vector<IndexDef> defs(1, IndexDef{4, 0});
  BTCreateFileBlock(Name(), kLen, 1, defs.data());
  // The refused create leaves the .dat and .ix bytes exactly as read before the fork, as the next
  // checks show.
  EXPECT_EQ(IsamError, kBtCoreLockPreventsOpen);
  BTDeleteFileBlock(Name());
  EXPECT_EQ(IsamError, kBtCoreLockPreventsOpen);
  EXPECT_EQ(ReadFileBytes(Name() + ".dat"), dat);
  EXPECT_EQ(ReadFileBytes(Name() + ".ix"), ix);
  EXPECT_TRUE(std::filesystem::exists(Dia())) << "the station's dialog file stays";

  ASSERT_EQ(write(back[1], "c", 1), 1);
  close(back[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // Nobody has it open now.
  BTDeleteFileBlock(Name());
  EXPECT_TRUE(IsamOK) << IsamError;
  EXPECT_FALSE(std::filesystem::exists(Name() + ".dat"));
  EXPECT_FALSE(std::filesystem::exists(Dia()));
}

// A station that dies in the middle of a change leaves the data file's in-use mark set, and the
// other stations refuse to change the table.
TEST_F(NetLockTest, AStationThatDiedInAChangeStopsTheOthers) {
  Create(1);
  FileBlock* a = OpenNet();
  ASSERT_NE(a, nullptr) << IsamError;
  BTLockFileBlock(a);
  const std::int32_t r1 = AddRec(a, 1);
  BTUnlockFileBlock(a);
  ASSERT_TRUE(IsamOK) << IsamError;

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Another station adds a record and dies before it unlocks.
    FileBlock* b = OpenNet();
    if (!b) _exit(10);
    BTLockFileBlock(b);
    if (!IsamOK) _exit(11);
    auto r = Rec(2);
    std::int32_t nr = 0;
    BTAddRec(b, nr, r.data());
    // _exit leaves without unlocking or closing, so the change is never announced and the in-use
    // mark stays set.
    _exit(IsamOK ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  // a never heard of that record: a change now would take its slot and then
  // clear the mark that calls for a repair.
  BTLockFileBlock(a);
  // The lock is refused with kBtCoreIndexCorrupt and not held, while reads still work.
  EXPECT_EQ(IsamError, kBtCoreIndexCorrupt);
  EXPECT_FALSE(a->lockInfo->locked);
  std::vector<std::uint8_t> got(kLen);
  BTGetRec(a, r1, got.data(), false);
  EXPECT_TRUE(IsamOK) << "reading goes on: " << IsamError;
  BTCloseFileBlock(a);
  EXPECT_EQ(ReadFileBytes(Name() + ".dat")[kInUseOffset], 1) << "the mark stays for the repair";
  // A new open is refused too, so only a repair clears the state.
  EXPECT_EQ(OpenNet(), nullptr);
  EXPECT_EQ(IsamError, kBtCoreIndexCorrupt);
}

// Fails every write to one file (by handle); everything else goes through.
class OneFileWontWrite final : public testsupport::PassThroughFileApi {
 public:
  // Every write to the chosen handle fails with an I/O device error and reports zero bytes done;
  // any other handle goes through to the inner API.
  OneFileWontWrite(FileApi& inner, int handle) : PassThroughFileApi(inner), handle_(handle) {}
  uint32_t WriteAt(int h, int64_t pos, const void* b, std::size_t c, std::size_t& d) override {
    d = 0;
    return h == handle_ ? winerr::kIoDevice : inner_.WriteAt(h, pos, b, c, d);
  }

 private:
  int handle_;
};

TEST_F(NetLockTest, ChangesThatCouldNotBeAnnouncedStopTheOthers) {
  Create(1);
  FileBlock* a = OpenNet();
  FileBlock* b = OpenNet();
  ASSERT_TRUE(a && b) << IsamError;
  BTLockFileBlock(b);  // b knows the empty table
  BTUnlockFileBlock(b);
  BTLockFileBlock(a);
  const std::int32_t r1 = AddRec(a, 1);
  BTAddKey(a, 1, r1, Key(1));
  PosixFileApi posix;
  // The dialog file's handle: a's unlock can write the table but not the news.
  OneFileWontWrite noDialog(posix, a->dialogFile.handle);
  SetFiles(&noDialog);
  BTUnlockFileBlock(a);
  SetFiles(nullptr);
  // The unlock reports the failure yet releases the lock, so other stations can still try theirs.
  EXPECT_FALSE(IsamOK) << "the news could not be written";
  EXPECT_FALSE(a->lockInfo->locked) << "the others are not kept waiting";

  // b was never told of record 1: with its old counts it would add over it.
  BTLockFileBlock(b);
  // b cannot know what it missed, so it refuses the lock rather than working from stale counts.
  EXPECT_EQ(IsamError, kBtCoreIndexCorrupt);
  EXPECT_FALSE(b->lockInfo->locked);

  // a's close gets the news out after all; then b takes it in.
  BTCloseFileBlock(a);
  ASSERT_TRUE(IsamOK) << IsamError;
  BTLockFileBlock(b);
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(b->desc[0].highest, r1);
  std::int32_t ref = 0;
  BTFindKey(b, 1, ref, Key(1));
  EXPECT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(ref, r1);
  BTUnlockFileBlock(b);
  BTCloseFileBlock(b);
  EXPECT_TRUE(IsamOK) << IsamError;
}

// A read-only read of a record another station has locked reports kBtCoreRecordLocked but still
// fills the buffer; the holder's own reads are not affected.
TEST_F(NetLockTest, ReadingARecordAnotherStationHoldsLockedReportsIt) {
  Create(1);
  FileBlock* a = OpenNet();
  FileBlock* b = OpenNet();
  ASSERT_TRUE(a && b) << IsamError;
  BTLockFileBlock(a);
  const std::int32_t r1 = AddRec(a, 0x41);
  const std::int32_t r2 = AddRec(a, 0x42);
  BTUnlockFileBlock(a);
  BTLockRec(a, r1);
  ASSERT_TRUE(IsamOK) << IsamError;
  // Counting the records takes a's news in without b taking the fileblock lock.
  EXPECT_EQ(BTUsedRecCount(b), 2) << "b takes the news in";

  std::vector<std::uint8_t> rec(kLen, 0xEE);
  BTGetRecReadOnly(b, r1, rec.data());
  EXPECT_EQ(IsamError, kBtCoreRecordLocked);
  // Bytes 4 to 29 must hold 0x41 even though the call reported an error.
  EXPECT_EQ(std::vector<std::uint8_t>(rec.begin() + 4, rec.end()), std::vector<std::uint8_t>(kLen - 4, 0x41))
      << "the data after the delete mark is delivered";
  BTGetRecReadOnly(b, r2, rec.data());
  EXPECT_TRUE(IsamOK) << "another record is not locked";
  BTGetRecReadOnly(a, r1, rec.data());
  EXPECT_TRUE(IsamOK) << "the station's own lock does not count";
  BTUnlockRec(a, r1);
  BTGetRecReadOnly(b, r1, rec.data());
  EXPECT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(rec, Rec(0x41));
  BTCloseFileBlock(b);
  BTCloseFileBlock(a);
}

// Each kind of lock gives up after its own retry span; with FakeSleep, gSlept must equal that span
// less one step.
TEST_F(NetLockTest, LocksHeldByAnotherStationTimeOut) {
  Create(1);
  FileBlock* a = OpenNet();
  FileBlock* b = OpenNet();
  ASSERT_TRUE(a && b) << IsamError;
  BTLockFileBlock(a);
  const std::int32_t r1 = AddRec(a, 1);
  BTUnlockFileBlock(a);

  BTLockFileBlock(a);
  ASSERT_TRUE(IsamOK);
  gSlept = 0;
  BTLockFileBlock(b);
  EXPECT_EQ(IsamError, kBtCoreLockFailed);
  EXPECT_EQ(gSlept, kLockRetryLong - kLockWaitStep) << "the long retry";
  EXPECT_FALSE(b->lockInfo->locked);

  // A reader waits for the short retry only.
  std::vector<std::uint8_t> rec(kLen);
  gSlept = 0;
  BTGetRec(b, r1, rec.data(), false);
  EXPECT_EQ(IsamError, kBtCoreLockedOrReadOnly);
  EXPECT_EQ(gSlept, kLockRetryTotal - kLockWaitStep);
  BTUnlockFileBlock(a);
  BTGetRec(b, r1, rec.data(), false);
  EXPECT_TRUE(IsamOK) << IsamError;

  // Record locks: a second lock by the same station is no new lock.
  BTLockRec(a, r1);
  BTLockRec(a, r1);
  ASSERT_TRUE(IsamOK) << IsamError;
  gSlept = 0;
  BTLockRec(b, r1);
  EXPECT_EQ(IsamError, kBtCoreRecLockFailed);
  EXPECT_EQ(gSlept, kLockRetryTotal - kLockRetryStep);
  // A failed record lock leaves nothing in b's list of locked records.
  EXPECT_TRUE(b->lockInfo->lockedRecords.empty());
  BTUnlockRec(a, r1);
  ASSERT_TRUE(IsamOK) << IsamError;
  BTLockRec(b, r1);
  EXPECT_TRUE(IsamOK) << "one unlock releases the record";
  BTUnlockRec(a, r1);
  EXPECT_EQ(IsamError, kBtCoreRecUnlockFailed) << "nothing left to unlock";

  // A write without the fileblock lock is refused.
  std::int32_t nr = 0;
  auto r = Rec(3);
  // Adding a record requires the fileblock lock, which b does not hold.
  BTAddRec(b, nr, r.data());
  EXPECT_EQ(IsamError, kBtCoreMustBeLocked);

  BTCloseFileBlock(a);
  BTCloseFileBlock(b);
  EXPECT_TRUE(IsamOK) << IsamError;
}

// Closing while locked publishes the changes and drops the fileblock and record locks; a record
// rewritten under its record lock alone still leaves the in-use mark clear after close.
TEST_F(NetLockTest, CloseReleasesLocksAndPublishes) {
  Create(1);
  FileBlock* a = OpenNet();
  FileBlock* b = OpenNet();
  ASSERT_TRUE(a && b) << IsamError;
  BTLockFileBlock(a);
  const std::int32_t r1 = AddRec(a, 7);
  BTAddKey(a, 1, r1, Key(7));
  BTLockRec(a, r1);
  BTCloseFileBlock(a);  // still locked: the close publishes and unlocks
  ASSERT_TRUE(IsamOK) << IsamError;

  BTLockFileBlock(b);
  ASSERT_TRUE(IsamOK) << IsamError;
  std::int32_t ref = 0;
  BTFindKey(b, 1, ref, Key(7));
  EXPECT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(ref, r1);
  BTLockRec(b, r1);
  EXPECT_TRUE(IsamOK) << "the closed station's record lock is gone";
  BTUnlockRec(b, r1);
  BTUnlockFileBlock(b);

  // A record rewritten under its record lock alone still leaves a clean file.
  auto r = Rec(8);
  BTLockRec(b, r1);
  // b holds only the record lock here; the fileblock lock was released just above.
  BTPutRec(b, r1, r.data(), true);
  ASSERT_TRUE(IsamOK) << IsamError;
  BTCloseFileBlock(b);
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(ReadFileBytes(Name() + ".dat")[kInUseOffset], 0);
  FileBlock* c = OpenNet();
  ASSERT_NE(c, nullptr) << IsamError;
  std::vector<std::uint8_t> got(kLen);
  BTGetRec(c, r1, got.data(), false);
  EXPECT_EQ(got, r);
  BTCloseFileBlock(c);
}

// The dialog file may go only when nobody uses the table: non-network opens and exclusive use are
// refused while a station is open, and the file goes at the outermost release.
TEST_F(NetLockTest, DialogFileIsErasedOnlyWhenNobodyUsesIt) {
  Create(1);
  FileBlock* a = OpenNet();
  ASSERT_NE(a, nullptr) << IsamError;

  // Opening without the network would erase the dialog file under a.
  FileBlock* solo = nullptr;
  BTOpenFileBlock(solo, Name(), false, false, false, false);
  EXPECT_EQ(solo, nullptr);
  EXPECT_EQ(IsamError, kBtCoreLockPreventsOpen);
  EXPECT_TRUE(std::filesystem::exists(Dia()));

  ExclusiveUse ex;
  // ExclusiveUse is refused while a holds a station number and reports kBtCoreLockPreventsOpen.
  EXPECT_FALSE(ex.Acquire(Name()));
  EXPECT_EQ(IsamError, kBtCoreLockPreventsOpen);
  BTCloseFileBlock(a);

  ASSERT_TRUE(ex.Acquire(Name())) << IsamError;
  ExclusiveUse nested;
  // A second ExclusiveUse in the same process succeeds; the dialog file then stays until the outer
  // one is released.
  ASSERT_TRUE(nested.Acquire(Name())) << "one process nests";
  FileBlock* blocked = OpenNet();
  EXPECT_EQ(blocked, nullptr);
  // While exclusive use is held a networked open finds every station number taken.
  EXPECT_EQ(IsamError, kBtCoreTooManyUsers) << "every station number is covered";
  nested.Release();
  EXPECT_TRUE(std::filesystem::exists(Dia()));
  ex.Release();
  EXPECT_FALSE(std::filesystem::exists(Dia()));

  a = OpenNet();
  ASSERT_NE(a, nullptr) << IsamError;
  BTCloseFileBlock(a);
}

// The holder of exclusive use erases the dialog file as it lets go, and the
// next one makes it anew. A process that was waiting for the region in the
// erased file must not take that for exclusive use: the two would replace
// the table's files at once (one renames the data file aside while the
// other opens it).
TEST_F(NetLockTest, ExclusiveUseWaitedForInAnErasedDialogFileIsNotHeld) {
  Create(1);
  int back[2];
  ASSERT_EQ(pipe(back), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(pipe_[0]);
    close(back[1]);
    // Kept in a unique_ptr so reset() lets go of exclusive use, erasing the dialog file, at a
    // chosen moment while the parent waits.
    auto first = std::make_unique<ExclusiveUse>();
    if (!first->Acquire(Name()) || write(pipe_[1], "h", 1) != 1) _exit(10);
    usleep(200 * 1000);  // the parent waits for the region meanwhile
    first.reset();       // erases the dialog file
    ExclusiveUse again;
    const char got = again.Acquire(Name()) ? '1' : '0';
    char done = 0;
    if (write(pipe_[1], &got, 1) != 1 || read(back[0], &done, 1) != 1) _exit(11);
    _exit(0);
  }
  close(pipe_[1]);
  pipe_[1] = -1;
  close(back[0]);
  char c = 0;
  ASSERT_EQ(read(pipe_[0], &c, 1), 1);
  // The wait has to span the child's real usleep, so the fake sleep would not do here.
  SetSleep(oldSleep_);  // real waits: the child lets go while we wait
  ExclusiveUse ex;
  const bool parentHolds = ex.Acquire(Name());
  char childHolds = 0;
  ASSERT_EQ(read(pipe_[0], &childHolds, 1), 1);
  // At most one of the two may hold exclusive use at this point.
  EXPECT_FALSE(parentHolds && childHolds == '1') << "both hold exclusive use";
  ex.Release();
  ASSERT_EQ(write(back[1], "d", 1), 1);
  close(back[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Three kinds of damaged dialog file: each is refused while a station uses it and laid out anew
// once nobody does.
TEST_F(NetLockTest, DamagedDialogFileIsLaidOutAnewOnlyWhenNobodyUsesIt) {
  Create(1);
  // A complete file: the three header bytes plus 51 slots of one-index size.
  const std::size_t full = 3u + 51u * static_cast<std::size_t>(DialogSlotSize(1));
  const struct {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
  } cases[] = {
      // A crash while a fresh file was laid out: the marker is there, the slots not yet.
      {"marker without slots", [](auto& b) { b.resize(3); }},
      // Too few slots for fifty stations: a station's read lock would fall
      // outside the fileblock lock.
      {"ten slots", [](auto& b) { b.resize(3 + 10); }},
      {"no marker", [](auto& b) { PutWord(b.data() + 1, 1999); }},
  };
  for (const auto& c : cases) {
    FileBlock* a = OpenNet();
    ASSERT_NE(a, nullptr) << c.what << " " << IsamError;
    auto bytes = ReadFileBytes(Dia());
    ASSERT_EQ(bytes.size(), full);
    c.damage(bytes);
    WriteFileBytes(Dia(), bytes);
    // While a holds a station number the file is in use: refused, untouched.
    FileBlock* b = OpenNet();
    EXPECT_EQ(b, nullptr) << c.what;
    EXPECT_EQ(IsamError, kBtCoreNoDialogReadOnly) << c.what;
    EXPECT_EQ(ReadFileBytes(Dia()), bytes) << c.what;
    BTCloseFileBlock(a);

    // Nobody uses it: the next open lays it out anew and stations meet in it.
    a = OpenNet();
    ASSERT_NE(a, nullptr) << c.what << " " << IsamError;
    const auto fresh = ReadFileBytes(Dia());
    ASSERT_EQ(fresh.size(), full) << c.what;
    EXPECT_EQ(GetWord(fresh.data() + 1), kDialogReadyWord) << c.what;
    b = OpenNet();
    ASSERT_NE(b, nullptr) << c.what << " " << IsamError;
    BTLockFileBlock(a);
    const std::int32_t nr = AddRec(a, 4);
    BTUnlockFileBlock(a);
    ASSERT_TRUE(IsamOK) << c.what << " " << IsamError;
    BTLockFileBlock(b);
    // After the new layout a's add still reaches b as news at b's next lock.
    EXPECT_EQ(b->desc[0].highest, nr) << c.what << ": b took a's news in";
    BTUnlockFileBlock(b);
    BTCloseFileBlock(a);
    BTCloseFileBlock(b);
    ASSERT_TRUE(IsamOK) << c.what << " " << IsamError;
  }

  // A read-only station never lays a file out.
  std::filesystem::resize_file(Dia(), 3);
  FileBlock* ro = nullptr;
  BTOpenFileBlock(ro, Name(), true, true, false, false);
  EXPECT_EQ(ro, nullptr);
  EXPECT_EQ(IsamError, kBtCoreNoDialogReadOnly);
  // The refused read-only open has not laid the file out again.
  EXPECT_EQ(std::filesystem::file_size(Dia()), 3u);
}

}  // namespace
}  // namespace kv
