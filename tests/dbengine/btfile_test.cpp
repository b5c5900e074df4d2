#include "dbengine/btfile.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "dbengine/btbase.h"
#include "dbengine/support/filebytes.h"
#include "dbengine/support/passthroughfiles.h"
#include "support/faultyfile.h"
#include "support/powercut.h"
#include "platform/posixfile.h"

namespace kv {
namespace {

int gSleptMs = 0;
int gSleeps = 0;
void FakeSleep(int ms) {
  gSleptMs += ms;
  ++gSleeps;
}

class BtFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv_btfile_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    SetFiles(&faulty_);
    oldSleep_ = SetSleep(&FakeSleep);
    gSleptMs = gSleeps = 0;
    InitLockLists();
    IsamResetStatus();
  }
  void TearDown() override {
    FreeLockLists();
    SelectNetMode(0);
    SetSleep(oldSleep_);
    SetFiles(nullptr);
    std::filesystem::remove_all(dir_);
  }
  std::string Path(const std::string& n) const { return dir_ + "/" + n; }
  void MakeFile(const std::string& n, const std::string& content) {
    std::ofstream(Path(n), std::ios::binary) << content;
  }
  FileRec OpenRec(const std::string& n) {
    FileRec r;
    InitFileRecord(r, Path(n));
    EXPECT_TRUE(OpenBlockFile(r, true, false));
    return r;
  }

  std::string dir_;
  PosixFileApi real_;
  FaultyFileApi faulty_{real_};
  SleepFn oldSleep_ = nullptr;
};

TEST_F(BtFileTest, NestedLocksCallTheOsOnceEachWay) {
  ASSERT_TRUE(SelectNetMode(2));
  MakeFile("l", "x");
  FileRec r = OpenRec("l");
  faulty_.ResetCounts();
  EXPECT_TRUE(AddRegionLock(r.handle, 100, 10, kLockRetryStep, kLockRetryTotal));
  EXPECT_TRUE(AddRegionLock(r.handle, 100, 10, kLockRetryStep, kLockRetryTotal));
  EXPECT_EQ(faulty_.Calls(FileOp::kLock), 1);
  EXPECT_EQ(RegionLockCount(r.handle, 100), 2);
  EXPECT_TRUE(RemoveRegionLock(r.handle, 100, 10));
  EXPECT_EQ(faulty_.Calls(FileOp::kUnlock), 0);
  EXPECT_TRUE(RemoveRegionLock(r.handle, 100, 10));
  EXPECT_EQ(faulty_.Calls(FileOp::kUnlock), 1);
  EXPECT_EQ(RegionLockCount(r.handle, 100), 0);
  CloseBlockFile(r);
}

TEST_F(BtFileTest, BookkeepingRefusesWhatTheOsWouldMergeOrNotKnow) {
  ASSERT_TRUE(SelectNetMode(2));
  MakeFile("l", "x");
  FileRec r = OpenRec("l");
  ASSERT_TRUE(AddRegionLock(r.handle, 100, 10, kLockRetryStep, kLockRetryTotal));
  faulty_.ResetCounts();
  const struct {
    int64_t offset, length;
    int status;
  } refused[] = {
      {100, 20, kLockListOtherLength},  // same offset, other length
      {95, 10, kLockListOtherLength},   // overlaps from below
      {109, 1, kLockListOtherLength},   // inside
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(AddRegionLock(r.handle, c.offset, c.length, kLockRetryStep, kLockRetryTotal))
        << c.offset << "+" << c.length;
    EXPECT_EQ(FileErrors().lockStatus, c.status);
  }
  EXPECT_EQ(faulty_.Calls(FileOp::kLock), 0);
  EXPECT_TRUE(AddRegionLock(r.handle, 110, 5, kLockRetryStep, kLockRetryTotal)) << "touching is fine";

  EXPECT_FALSE(RemoveRegionLock(r.handle, 100, 20));
  EXPECT_EQ(FileErrors().lockStatus, kLockListOtherLength);
  EXPECT_FALSE(RemoveRegionLock(r.handle, 50, 10));
  EXPECT_EQ(FileErrors().lockStatus, kLockListNotFound);
  EXPECT_FALSE(RemoveRegionLock(r.handle + 1000, 100, 10));
  EXPECT_EQ(FileErrors().lockStatus, kLockListNotFound);

  faulty_.ResetCounts();
  EXPECT_TRUE(RemoveAllRegionLocks(r.handle));
  EXPECT_EQ(faulty_.Calls(FileOp::kUnlock), 2);
  EXPECT_TRUE(RemoveAllRegionLocks(r.handle)) << "no entry is no failure";
  CloseBlockFile(r);
}

TEST_F(BtFileTest, FailedOsUnlockKeepsTheRegion) {
  ASSERT_TRUE(SelectNetMode(2));
  MakeFile("l", "x");
  FileRec r = OpenRec("l");
  ASSERT_TRUE(AddRegionLock(r.handle, 0, 4, kLockRetryStep, kLockRetryTotal));
  faulty_.FailNth(FileOp::kUnlock, 1, winerr::kNotLocked);
  EXPECT_FALSE(RemoveRegionLock(r.handle, 0, 4));
  EXPECT_EQ(FileErrors().lockStatus, kLockListOsUnlock);
  EXPECT_EQ(RegionLockCount(r.handle, 0), 1);
  EXPECT_TRUE(RemoveRegionLock(r.handle, 0, 4));
  CloseBlockFile(r);
}

TEST_F(BtFileTest, ClosingForgetsLocksEvenWhenTheOsUnlockFails) {
  ASSERT_TRUE(SelectNetMode(2));
  MakeFile("l", "x");
  FileRec r = OpenRec("l");
  const int handle = r.handle;
  ASSERT_TRUE(AddRegionLock(handle, 0, 4, kLockRetryStep, kLockRetryTotal));
  faulty_.FailNth(FileOp::kUnlock, 1, winerr::kNotLocked);
  CloseBlockFile(r);
  EXPECT_EQ(RegionLockCount(handle, 0), 0);
  // The next open may get the same descriptor: its first lock must reach the OS.
  FileRec again = OpenRec("l");
  faulty_.ResetCounts();
  ASSERT_TRUE(AddRegionLock(again.handle, 0, 4, kLockRetryStep, kLockRetryTotal));
  EXPECT_EQ(faulty_.Calls(FileOp::kLock), 1);
  EXPECT_EQ(RegionLockCount(again.handle, 0), 1);
  CloseBlockFile(again);
}

TEST_F(BtFileTest, NoLockingModeNeverCallsTheOs) {
  ASSERT_TRUE(SelectNetMode(0));
  EXPECT_FALSE(SelectNetMode(1));
  EXPECT_EQ(CurrentNetMode(), 0);
  EXPECT_TRUE(AddRegionLock(7, 0, 10, kLockRetryStep, kLockRetryTotal));
  EXPECT_TRUE(RemoveRegionLock(7, 0, 10));
  EXPECT_EQ(faulty_.Calls(FileOp::kLock) + faulty_.Calls(FileOp::kUnlock), 0);
}

TEST_F(BtFileTest, UncoveredPartsOfARange) {
  ASSERT_TRUE(SelectNetMode(0));
  ByteRange a, b;
  EXPECT_TRUE(UncoveredParts(3, 0, 100, a, b));
  EXPECT_EQ(a.offset, 0);
  EXPECT_EQ(a.length, 100) << "no regions: the whole range";
  ASSERT_TRUE(AddRegionLock(3, 20, 10, 0, 0));
  EXPECT_TRUE(UncoveredParts(3, 0, 100, a, b));
  EXPECT_EQ(a.offset, 0);
  EXPECT_EQ(a.length, 20);
  EXPECT_EQ(b.offset, 30);
  EXPECT_EQ(b.length, 70);
  EXPECT_FALSE(UncoveredParts(3, 22, 5, a, b)) << "fully covered";
  EXPECT_TRUE(UncoveredParts(3, 25, 10, a, b));
  EXPECT_EQ(a.offset, 30);
  EXPECT_EQ(a.length, 5);
  EXPECT_EQ(b.length, 0);
}

TEST_F(BtFileTest, LockHeldByAnotherOpenFailsAfterTheRetryTime) {
  ASSERT_TRUE(SelectNetMode(2));
  MakeFile("l", "x");
  FileRec mine = OpenRec("l");
  FileRec theirs = OpenRec("l");
  ASSERT_TRUE(AddRegionLock(theirs.handle, 100, 10, kLockRetryStep, kLockRetryTotal));
  faulty_.ResetCounts();
  EXPECT_FALSE(AddRegionLock(mine.handle, 100, 10, kLockRetryStep, kLockRetryTotal));
  EXPECT_EQ(FileErrors().lockStatus, kLockListOsLock);
  EXPECT_EQ(faulty_.Calls(FileOp::kLock), 12);
  EXPECT_EQ(gSleeps, 11);
  EXPECT_EQ(gSleptMs, 11 * 64);
  EXPECT_EQ(FileErrors().lastOsError, winerr::kLockViolation);
  EXPECT_EQ(RegionLockCount(mine.handle, 100), 0);

  // With the real clock the refusal takes about the retry time.
  SetSleep(nullptr);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(AddRegionLock(mine.handle, 105, 1, kLockRetryStep, kLockRetryTotal));
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 11 * 64);
  EXPECT_LT(ms, 5000);

  // Released by its owner, the region can be had at once.
  ASSERT_TRUE(RemoveRegionLock(theirs.handle, 100, 10));
  EXPECT_TRUE(AddRegionLock(mine.handle, 100, 10, kLockRetryStep, kLockRetryTotal));
  CloseBlockFile(mine);
  CloseBlockFile(theirs);
}

TEST_F(BtFileTest, LockSucceedsWhenTheOtherLetsGoDuringTheRetries) {
  ASSERT_TRUE(SelectNetMode(2));
  MakeFile("l", "x");
  FileRec r = OpenRec("l");
  faulty_.FailNth(FileOp::kLock, 1, winerr::kLockViolation);
  EXPECT_TRUE(AddRegionLock(r.handle, 0, 1, kLockRetryStep, kLockRetryTotal));
  EXPECT_EQ(gSleeps, 1);
  // An error that waiting cannot cure is not retried.
  faulty_.FailNth(FileOp::kLock, 1, winerr::kInvalidHandle);
  gSleeps = 0;
  EXPECT_FALSE(AddRegionLock(r.handle, 10, 1, kLockRetryStep, kLockRetryTotal));
  EXPECT_EQ(gSleeps, 0);
  CloseBlockFile(r);
}

TEST_F(BtFileTest, OpenErrorsMapToCoreCodes) {
  std::filesystem::create_directory(Path("folder"));
  const struct {
    std::string name;
    int32_t code;
    uint32_t os;
  } cases[] = {
      {"missing.dat", kBtFileNotFoundGeneral, winerr::kFileNotFound},
      {"no-folder/x.dat", kBtInvalidPath, winerr::kPathNotFound},
      {"folder", kBtCoreUnexpectedOsError, winerr::kAccessDenied},
  };
  for (const auto& c : cases) {
    FileRec r;
    InitFileRecord(r, Path(c.name));
    IsamResetStatus();
    EXPECT_FALSE(OpenBlockFile(r, false, false)) << c.name;
    EXPECT_EQ(IsamError, c.code) << c.name;
    EXPECT_EQ(IsamDOSError, static_cast<int32_t>(c.os)) << c.name;
    EXPECT_EQ(IsamDOSFunc, kFnOpen);
    EXPECT_EQ(r.handle, -1);
  }
  faulty_.FailNth(FileOp::kOpen, 1, winerr::kTooManyOpenFiles);
  FileRec r;
  InitFileRecord(r, Path("new.dat"));
  EXPECT_FALSE(CreateBlockFile(r));
  EXPECT_EQ(IsamError, kBtTooManyOpenFiles);
}

TEST_F(BtFileTest, FirstErrorIsKeptUntilCleared) {
  ClearFirstFileError();
  FileRec r;
  InitFileRecord(r, Path("a"));
  OpenBlockFile(r, false, false);
  FileClose(-1);
  EXPECT_EQ(FileErrors().firstFunc, kFnOpen);
  EXPECT_EQ(FileErrors().firstOsError, winerr::kFileNotFound);
  EXPECT_EQ(FileErrors().lastFunc, kFnClose);
  ClearFirstFileError();
  EXPECT_FALSE(FileErrors().haveFirst);
}

TEST_F(BtFileTest, ShortTransfersAndBadHandles) {
  MakeFile("s", "0123456789");
  FileRec r = OpenRec("s");
  char buf[16];
  EXPECT_TRUE(ReadAt(r, 2, 4, buf));
  EXPECT_EQ(std::string(buf, 4), "2345");
  EXPECT_EQ(BlockFilePos(r), 6);
  EXPECT_FALSE(ReadAt(r, 8, 4, buf));
  EXPECT_EQ(IsamError, kBtCoreReadError);

  // A full disk is named as such, torn or not; another device error is a
  // short write when some bytes got there, else an unexpected OS error.
  const struct {
    std::uint32_t os;
    std::size_t torn;
    std::int32_t code;
  } writes[] = {
      {winerr::kDiskFull, 2, kBtDirectoryFull},
      {winerr::kDiskFull, 0, kBtDirectoryFull},
      {winerr::kIoDevice, 2, kBtCoreWriteError},
      {winerr::kIoDevice, 0, kBtCoreUnexpectedOsError},
  };
  for (const auto& w : writes) {
    IsamResetStatus();
    faulty_.FailNth(FileOp::kWrite, 1, w.os, w.torn);
    EXPECT_FALSE(WriteAt(r, 0, 4, "abcd"));
    EXPECT_EQ(IsamError, w.code) << w.os << " torn " << w.torn;
    EXPECT_EQ(IsamDOSError, static_cast<int32_t>(w.os));
  }

  FileRec closed;
  InitFileRecord(closed, Path("s"));
  const struct {
    const char* what;
    bool ok;
  } bad[] = {
      {"read", ReadAt(closed, 0, 1, buf)},
      {"write", WriteAt(closed, 0, 1, "x")},
      {"size", BlockFileSize(closed) >= 0},
      {"truncate", TruncateAt(closed, 0)},
      {"close", CloseBlockFile(closed)},
  };
  for (const auto& c : bad) {
    EXPECT_FALSE(c.ok) << c.what;
  }
  EXPECT_EQ(IsamError, kBtInvalidFileDescriptor);
  CloseBlockFile(r);
}

TEST_F(BtFileTest, WritingNothingLeavesTheFileAlone) {
  MakeFile("z", "0123456789");
  FileRec r = OpenRec("z");
  EXPECT_TRUE(WriteAt(r, 3, 0, ""));
  EXPECT_EQ(BlockFileSize(r), 10);
  EXPECT_TRUE(TruncateAt(r, 3));
  EXPECT_EQ(BlockFileSize(r), 3);
  CloseBlockFile(r);
}

long ResidentKb() {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// Many small tables are open at once: the kept blocks of each must cost
// about what it reads, not a large page's worth.
TEST_F(BtFileTest, KeptBlocksOfSmallFilesStaySmallInMemory) {
  constexpr int kFiles = 24;
  std::vector<FileRec> recs;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "small" + std::to_string(i);
    MakeFile(name, std::string(6000, static_cast<char>('a' + i % 26)));
    FileRec r;
    InitFileRecord(r, Path(name));
    ASSERT_TRUE(OpenBlockFile(r, false, false));
    EnableBlockCache(r);
    recs.push_back(r);
  }
  const long before = ResidentKb();
  ASSERT_GT(before, 0);
  for (int i = 0; i < kFiles; ++i) {
    char got[3] = {};
    ASSERT_TRUE(ReadAt(recs[static_cast<std::size_t>(i)], 4095, 2, got));
    EXPECT_EQ(got[0], static_cast<char>('a' + i % 26));
    EXPECT_EQ(got[1], got[0]);
  }
  // Two blocks a file; a large page per file would be 48 MB.
  EXPECT_LT(ResidentKb() - before, kFiles * 512L);
  for (FileRec& r : recs) CloseBlockFile(r);
}

// A table filled while open: its kept blocks move to larger memory once the
// file has outgrown their chunk, and every read still gives the file's bytes.
TEST_F(BtFileTest, KeptBlocksStayTrueWhenTheFileGrowsPastTheirChunk) {
  constexpr std::size_t kBlock = 4096, kBlocks = 700;  // more than one 2 MB chunk
  auto byteOf = [](std::size_t block, int generation) { return static_cast<char>('A' + (block * 7 + generation) % 26); };
  MakeFile("grow", std::string(kBlock, byteOf(0, 0)));
  FileRec r;
  InitFileRecord(r, Path("grow"));
  ASSERT_TRUE(OpenBlockFile(r, false, false));  // unshared: the blocks are kept
  EnableBlockCache(r);
  ASSERT_TRUE(r.cache);
  char got = 0;
  ASSERT_TRUE(ReadAt(r, 10, 1, &got));  // the first chunk is made while the file is small
  EXPECT_EQ(got, byteOf(0, 0));
  for (std::size_t b = 1; b < kBlocks; ++b)
    ASSERT_TRUE(WriteAt(r, static_cast<std::int64_t>(b * kBlock), kBlock, std::string(kBlock, byteOf(b, 0)).data()));
  // Reading every block brings the first chunk past its checks; a rewrite of
  // some blocks after the move must reach the moved copies.
  for (std::size_t b = 0; b < kBlocks; ++b) {
    ASSERT_TRUE(ReadAt(r, static_cast<std::int64_t>(b * kBlock + 100), 1, &got));
    EXPECT_EQ(got, byteOf(b, 0)) << b;
  }
  for (std::size_t b = 0; b < kBlocks; b += 3)
    ASSERT_TRUE(WriteAt(r, static_cast<std::int64_t>(b * kBlock + 100), 1, std::string(1, byteOf(b, 1)).data()));
  for (std::size_t b = 0; b < kBlocks; ++b) {
    ASSERT_TRUE(ReadAt(r, static_cast<std::int64_t>(b * kBlock + 100), 1, &got));
    EXPECT_EQ(got, byteOf(b, b % 3 == 0 ? 1 : 0)) << b;
    ASSERT_TRUE(ReadAt(r, static_cast<std::int64_t>(b * kBlock + 4000), 1, &got));
    EXPECT_EQ(got, byteOf(b, 0)) << b;
  }
  CloseBlockFile(r);
}

// Deferred writes against a model of the file: reads, sizes, cuts and the
// file after the last write-out agree with what writing at once would give,
// including blocks whose kept slot another block holds (32 MB apart) and
// writes past the end that leave a gap of zeros.
TEST_F(BtFileTest, DeferredWritesGiveTheFileWritingAtOnceWould) {
  constexpr std::int64_t kBlock = 4096, kSlotSpan = kBlock * 8192;
  MakeFile("d", std::string(3 * kBlock + 100, 'a'));
  FileRec r;
  InitFileRecord(r, Path("d"));
  ASSERT_TRUE(OpenBlockFile(r, false, false));
  EnableBlockCache(r);
  ASSERT_TRUE(SetDeferredWrites(r, true));
  std::string model(3 * kBlock + 100, 'a');
  std::uint32_t seed = 12345;
  auto next = [&](std::uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 8) % n;
  };
  auto at = [&]() -> std::int64_t {
    // Mostly near the start; now and then one slot span further on, where
    // the kept slot belongs to another block.
    const std::int64_t base = next(8) == 0 ? kSlotSpan : 0;
    return base + static_cast<std::int64_t>(next(6 * kBlock));
  };
  for (int step = 0; step < 3000; ++step) {
    const std::uint32_t op = next(100);
    if (op < 55) {
      const std::int64_t pos = at();
      const std::size_t len = 1 + next(op < 5 ? 9000 : 300);
      const std::string bytes(len, static_cast<char>('b' + next(20)));
      ASSERT_TRUE(WriteAt(r, pos, len, bytes.data())) << step;
      if (model.size() < pos + len) model.resize(static_cast<std::size_t>(pos) + len, '\0');
      model.replace(static_cast<std::size_t>(pos), len, bytes);
    } else if (op < 90) {
      const std::int64_t pos = at();
      const std::size_t len = 1 + next(500);
      std::string got(len, '?');
      IsamResetStatus();
      const bool ok = ReadAt(r, pos, len, got.data());
      if (pos + static_cast<std::int64_t>(len) <= static_cast<std::int64_t>(model.size())) {
        ASSERT_TRUE(ok) << step;
        ASSERT_EQ(got, model.substr(static_cast<std::size_t>(pos), len)) << step;
      } else {
        ASSERT_FALSE(ok) << step;
      }
    } else if (op < 95) {
      ASSERT_EQ(BlockFileSize(r), static_cast<std::int64_t>(model.size())) << step;
    } else if (op < 97) {
      const std::int64_t size = at();
      ASSERT_TRUE(TruncateAt(r, size)) << step;
      model.resize(static_cast<std::size_t>(size), '\0');
    } else {
      bool flushed = false;
      ASSERT_TRUE(FlushBlockFile(r, flushed, false)) << step;
      EXPECT_EQ(DeferredBytes(r), 0);
    }
  }
  ASSERT_TRUE(SetDeferredWrites(r, false));
  CloseBlockFile(r);
  std::ifstream in(Path("d"), std::ios::binary);
  const std::string disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(disk == model) << "file " << disk.size() << " bytes, model " << model.size();
}

// Held back, small writes into kept blocks cost no call until the flush,
// which writes each run of adjacent blocks with one call; a failing call
// there is the flush's failure, and the blocks stay to be written.
TEST_F(BtFileTest, DeferredWritesReachTheFileAtTheFlushInRuns) {
  constexpr std::size_t kBlock = 4096;
  MakeFile("r", std::string(8 * kBlock, 'a'));
  FileRec r;
  InitFileRecord(r, Path("r"));
  ASSERT_TRUE(OpenBlockFile(r, false, false));
  EnableBlockCache(r);
  ASSERT_TRUE(SetDeferredWrites(r, true));
  faulty_.ResetCounts();
  // Blocks 0-2 and 5-7 (two runs), then records appended past the end.
  for (std::size_t b : {0u, 1u, 2u, 5u, 6u, 7u})
    for (std::size_t off = 0; off < kBlock; off += 512) ASSERT_TRUE(WriteAt(r, b * kBlock + off, 64, std::string(64, 'x').data()));
  for (int i = 0; i < 100; ++i) ASSERT_TRUE(WriteAt(r, 8 * kBlock + i * 64, 64, std::string(64, 'y').data()));
  EXPECT_EQ(faulty_.Calls(FileOp::kWrite), 0);
  EXPECT_EQ(BlockFileSize(r), static_cast<std::int64_t>(8 * kBlock + 6400));

  faulty_.FailNth(FileOp::kWrite, 2, winerr::kDiskFull);
  bool flushed = true;
  IsamResetStatus();
  EXPECT_FALSE(FlushBlockFile(r, flushed, false));
  EXPECT_FALSE(flushed);
  EXPECT_NE(IsamError, 0);
  EXPECT_GT(DeferredBytes(r), 0);

  faulty_.ResetCounts();
  EXPECT_TRUE(FlushBlockFile(r, flushed, false));
  EXPECT_TRUE(flushed);
  // The second run (blocks 5-7) and the appended blocks 8-9 lie side by side.
  EXPECT_EQ(faulty_.Calls(FileOp::kWrite), 1);
  EXPECT_EQ(DeferredBytes(r), 0);
  CloseBlockFile(r);
  std::ifstream in(Path("r"), std::ios::binary);
  const std::string disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(disk.size(), 8 * kBlock + 6400);
  EXPECT_EQ(disk.substr(0, 64), std::string(64, 'x'));
  EXPECT_EQ(disk.substr(3 * kBlock, 64), std::string(64, 'a'));
  EXPECT_EQ(disk.substr(7 * kBlock + 3584, 64), std::string(64, 'x'));
  EXPECT_EQ(disk.substr(8 * kBlock + 6336), std::string(64, 'y'));
}

// A failed sync is an error, the file is never closed and reopened behind the
// caller's back, and the failure stays: the system may have dropped what was
// written and says so only once, so a later sync that succeeds would vouch
// for bytes that are not on the disk. Only a closed and reopened file is
// trusted again.
TEST_F(BtFileTest, FailedFlushIsAnErrorAndNothingIsReopened) {
  MakeFile("f", "x");
  const struct {
    uint32_t os;
    bool network;
    int32_t code;
  } cases[] = {
      {winerr::kTooManyOpenFiles, true, kBtCoreFlushOutOfHandles},
      {winerr::kTooManyOpenFiles, false, kBtCoreUnexpectedOsError},
      {winerr::kIoDevice, false, kBtCoreUnexpectedOsError},
      {winerr::kInvalidHandle, false, kBtInvalidFileDescriptor},
  };
  for (const auto& c : cases) {
    FileRec r = OpenRec("f");
    const int handle = r.handle;
    faulty_.ResetCounts();
    IsamResetStatus();
    ASSERT_TRUE(WriteAt(r, 0, 1, "y"));  // something to make durable
    faulty_.FailNth(FileOp::kSync, 1, c.os);
    bool flushed = true;
    EXPECT_FALSE(FlushBlockFile(r, flushed, c.network));
    EXPECT_FALSE(flushed);
    EXPECT_EQ(IsamError, c.code) << c.os;
    EXPECT_EQ(faulty_.Calls(FileOp::kOpen), 0);
    EXPECT_EQ(faulty_.Calls(FileOp::kClose), 0);
    EXPECT_EQ(r.handle, handle);
    // The sync would work now; the file still answers with the first failure.
    IsamResetStatus();
    EXPECT_FALSE(FlushBlockFile(r, flushed, false));
    EXPECT_FALSE(flushed);
    EXPECT_EQ(IsamError, c.code) << c.os;
    IsamResetStatus();
    EXPECT_FALSE(WriteAt(r, 0, 1, "z"));
    EXPECT_EQ(IsamError, c.code) << c.os;
    EXPECT_EQ(faulty_.Calls(FileOp::kSync), 1) << "no sync after the failed one";
    EXPECT_FALSE(CloseBlockFile(r));
    r = OpenRec("f");
    ASSERT_TRUE(WriteAt(r, 0, 1, "y"));
    EXPECT_TRUE(FlushBlockFile(r, flushed, false)) << c.os;
    EXPECT_TRUE(flushed);
    EXPECT_TRUE(CloseBlockFile(r));
  }
}

TEST_F(BtFileTest, FlushSyncsOnlyWhatWasWrittenSinceTheLastOne) {
  MakeFile("s", "0123456789");
  FileRec r = OpenRec("s");
  faulty_.ResetCounts();
  bool flushed = false;
  EXPECT_TRUE(FlushBlockFile(r, flushed, false));  // opened, nothing written
  EXPECT_TRUE(flushed);
  EXPECT_EQ(faulty_.Calls(FileOp::kSync), 0);
  const std::function<bool()> changes[] = {
      [&] { return WriteAt(r, 2, 1, "x"); },
      [&] { return TruncateAt(r, 5); },
  };
  for (const auto& change : changes) {
    ASSERT_TRUE(change());
    faulty_.ResetCounts();
    EXPECT_TRUE(FlushBlockFile(r, flushed, false));
    EXPECT_TRUE(FlushBlockFile(r, flushed, false));
    EXPECT_EQ(faulty_.Calls(FileOp::kSync), 1);
  }
  // A write that failed may have reached the file in part: still synced.
  faulty_.FailNth(FileOp::kWrite, 1, winerr::kIoDevice);
  EXPECT_FALSE(WriteAt(r, 0, 1, "z"));
  IsamResetStatus();
  faulty_.ResetCounts();
  EXPECT_TRUE(FlushBlockFile(r, flushed, false));
  EXPECT_EQ(faulty_.Calls(FileOp::kSync), 1);
  CloseBlockFile(r);
}

TEST_F(BtFileTest, LongCp1250PathOpensTheRightFile) {
  // A folder name of 100 bytes plus a Czech file name: nothing may be cut.
  const std::string folder(100, 'd');
  std::filesystem::create_directory(Path(folder));
  const std::string utf8 = Path(folder + "/\xC5\xBE" "lu\xC5\xA5ou\xC4\x8Dk\xC3\xBD.dat");  // žluťoučký
  std::ofstream(utf8, std::ios::binary) << "right";
  const std::string cp = Path(folder + "/\x9Elu\x9Dou\xE8k\xFD.dat");
  FileRec r;
  InitFileRecord(r, cp);
  EXPECT_EQ(r.name, cp);
  ASSERT_TRUE(OpenBlockFile(r, false, true));
  char buf[5];
  ASSERT_TRUE(ReadAt(r, 0, 5, buf));
  EXPECT_EQ(std::string(buf, 5), "right");
  CloseBlockFile(r);
  FileRec n;
  InitFileRecord(n, cp);
  ASSERT_TRUE(RenameBlockFile(n, Path(folder + "/b.dat")));
  EXPECT_TRUE(std::filesystem::exists(Path(folder + "/b.dat")));
}

TEST_F(BtFileTest, RenameNeverReplaces) {
  MakeFile("a", "a");
  MakeFile("b", "bb");
  FileRec r;
  InitFileRecord(r, Path("a"));
  EXPECT_FALSE(RenameBlockFile(r, Path("b")));
  EXPECT_EQ(std::filesystem::file_size(Path("b")), 2u);
  EXPECT_EQ(r.name, Path("a"));
  FileRec gone;
  InitFileRecord(gone, Path("none"));
  IsamResetStatus();
  EXPECT_FALSE(DeleteBlockFile(gone));
  EXPECT_EQ(IsamError, kBtFileNotFoundGeneral);
}

// A guarded write of a slot that crosses a page boundary: its journal makes
// the slot whole again when the write stopped part-way, and is never
// replayed when its own write was cut short or past the file's end.
TEST_F(BtFileTest, TheJournalOfAGuardedWriteMakesItsSlotWhole) {
  constexpr std::int32_t kSlot = 120;
  constexpr std::int64_t kAt = 34 * kSlot;  // 4080..4200: across 4096
  const std::string old(40 * kSlot, 'o');
  const std::string fresh(kSlot, 'n');
  const struct {
    const char* what;
    int failingCall;    // 1: the journal's write, 2: the slot's own
    std::size_t landed;
    std::int64_t cutTo;  // the file cut back to this length afterwards, -1 not
    bool replayed;
  } cases[] = {
      {"the slot's write stops at the page", 2, 16, -1, true},
      {"the journal's write stops part-way", 1, 20, -1, false},
      {"the slot lies past the end", 2, 16, kAt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MakeFile("g", old);
    const std::string journal = Path("g.j0");
    std::filesystem::remove(journal);
    {
      FileRec r = OpenRec("g");
      EnableTornWriteGuard(r, journal, kSlot);
      faulty_.FailNth(FileOp::kWrite, c.failingCall, winerr::kIoDevice, c.landed);
      EXPECT_FALSE(WriteAt(r, kAt, fresh.size(), fresh.data()));
      faulty_.ClearFaults();
      CloseBlockFile(r);
    }
    ASSERT_TRUE(std::filesystem::exists(journal)) << "the journal was not kept for the repair";
    if (c.cutTo >= 0) std::filesystem::resize_file(Path("g"), static_cast<std::uintmax_t>(c.cutTo));
    const std::uintmax_t size = std::filesystem::file_size(Path("g"));
    FileRec r = OpenRec("g");
    TornBatch found = TornBatch::kForeign;
    IsamResetStatus();
    EXPECT_TRUE(RecoverTornWrites(r, journal, found)) << IsamError;
    EXPECT_EQ(found == TornBatch::kReplayed, c.replayed);
    EXPECT_NE(found, TornBatch::kForeign);
    CloseBlockFile(r);
    std::ifstream in(Path("g"), std::ios::binary);
    const std::string disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(disk.size(), size) << "the replay changed the file's length";
    if (c.cutTo < 0) {
      EXPECT_EQ(disk.substr(static_cast<std::size_t>(kAt), kSlot), c.replayed ? fresh : old.substr(0, kSlot));
    }
  }
}

// A write-out of held-back writes journals a slot exactly when the slot's
// changes lie in two sectors or more: a power cut keeps or loses each sector
// on its own, so only then can it leave the slot half new. Whatever sectors
// the cut keeps, the repair's replay leaves every slot as it was or as the
// writes made it.
TEST_F(BtFileTest, AWriteOutJournalsTheSlotsWhoseChangesLieInTwoSectors) {
  constexpr std::int32_t kSlot = 218;
  constexpr std::int64_t kSlots = 160;
  using Span = std::pair<std::int64_t, std::int64_t>;  // offset, length
  std::vector<Span> everySecondMark;
  for (std::int64_t n = 1; n < kSlots; n += 2) everySecondMark.push_back({n * kSlot, 4});
  std::vector<Span> appended;
  for (std::int64_t n = kSlots; n < kSlots + 10; ++n) appended.push_back({n * kSlot, kSlot});
  // A batch larger than the pieces the journal is written in.
  constexpr std::int64_t kManySlots = 3000;
  std::vector<Span> everyRecord, everyCrossing;
  for (std::int64_t n = 1; n < kManySlots; ++n) {
    everyRecord.push_back({n * kSlot, kSlot});
    if (n * kSlot / 512 != (n * kSlot + kSlot - 1) / 512) everyCrossing.push_back({n * kSlot, kSlot});
  }
  const struct {
    const char* what;
    std::vector<Span> writes;
    std::vector<Span> journalled;
    std::int64_t slots = kSlots;  // of the file
  } cases[] = {
      // Slot 2 lies at 436..653, across 512.
      {"a record rewritten across a sector boundary", {{436, kSlot}}, {{436, kSlot}}},
      {"two changes of a record, one each side of a boundary", {{436, 4}, {600, 8}}, {{436, kSlot}}},
      {"a delete mark within one sector", {{436, 4}}, {}},
      // Slot 7 (1526..1743) crosses 1536; slot 8's mark lies past it.
      {"delete marks of neighbours in the sectors either side", {{1526, 4}, {1744, 4}}, {}},
      {"a neighbour's change ending where the record begins, the record's own in one sector",
       {{1520, 6}, {1600, 4}},
       {}},
      // Slot 155 begins at 33790, two bytes before 33792.
      {"a delete mark across a sector boundary", {{155 * kSlot, 4}}, {{155 * kSlot, kSlot}}},
      {"every second record's delete mark", everySecondMark, {{155 * kSlot, kSlot}}},
      // Slot 18 (3924..4141) crosses the page at 4096.
      {"a record rewritten across a page boundary", {{3924, kSlot}}, {{3924, kSlot}}},
      {"the header within the first sector", {{0, 21}}, {}},
      {"records appended past the file's end", appended, {}},
      {"every record of a larger file rewritten", everyRecord, everyCrossing, kManySlots},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string old(static_cast<std::size_t>(c.slots * kSlot), '\0');
    for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>('a' + i / kSlot % 26);
    MakeFile("w", old);
    const std::string journal = Path("w.j0");
    std::filesystem::remove(journal);
    std::string fresh = old;
    PowerCutFileApi cut(real_);
    SetFiles(&cut);
    FileRec r;
    InitFileRecord(r, Path("w"));
    ASSERT_TRUE(OpenBlockFile(r, false, false));
    EnableBlockCache(r);
    EnableTornWriteGuard(r, journal, kSlot);
    ASSERT_TRUE(SetDeferredWrites(r, true));
    char fill = 'A';
    for (const auto& [at, length] : c.writes) {
      const std::string bytes(static_cast<std::size_t>(length), fill++);
      ASSERT_TRUE(WriteAt(r, at, bytes.size(), bytes.data()));
      if (fresh.size() < static_cast<std::size_t>(at + length)) fresh.resize(static_cast<std::size_t>(at + length));
      fresh.replace(static_cast<std::size_t>(at), bytes.size(), bytes);
    }
    ASSERT_TRUE(WriteHeldBack(r)) << IsamError;

    // The batch on the journal, entry by entry.
    std::vector<Span> entries;
    const testsupport::FileBytes j = testsupport::ReadFileBytes(journal);
    auto u32 = [&](std::size_t at) {
      std::uint32_t v = 0;
      for (int i = 3; i >= 0; --i) v = (v << 8) | j[at + static_cast<std::size_t>(i)];
      return v;
    };
    // A 24-byte head ("KTR2": it names the data file), then the entries.
    if (!c.journalled.empty()) {
      ASSERT_EQ(u32(0), 0x3352544Bu);
    }
    for (std::size_t at = 24; at + 24 <= j.size();) {
      const std::size_t length = u32(at + 16);
      entries.push_back({static_cast<std::int64_t>(u32(at + 8)), static_cast<std::int64_t>(length)});
      at += 24 + length;
    }
    EXPECT_EQ(entries, c.journalled);

    std::vector<PowerCutFileApi::Folders> cuts;
    for (std::uint32_t seed = 1; seed <= 24; ++seed) cuts.push_back(cut.Cut(PowerLoss::kSectors, seed));
    CloseBlockFile(r);
    SetFiles(&faulty_);
    bool tornBeforeReplay = false;
    for (const auto& taken : cuts) {
      PowerCutFileApi::WriteFolders(taken);
      auto torn = [&](const testsupport::FileBytes& disk) {
        for (std::int64_t n = 0; n < c.slots; ++n) {
          const std::string slot(disk.begin() + n * kSlot, disk.begin() + (n + 1) * kSlot);
          if (slot != old.substr(static_cast<std::size_t>(n * kSlot), kSlot) &&
              slot != fresh.substr(static_cast<std::size_t>(n * kSlot), kSlot))
            return n;
        }
        return std::int64_t{-1};
      };
      tornBeforeReplay = tornBeforeReplay || torn(testsupport::ReadFileBytes(Path("w"))) >= 0;
      FileRec again = OpenRec("w");
      TornBatch replayed = TornBatch::kNone;
      IsamResetStatus();
      EXPECT_TRUE(RecoverTornWrites(again, journal, replayed)) << IsamError;
      CloseBlockFile(again);
      EXPECT_EQ(torn(testsupport::ReadFileBytes(Path("w"))), -1) << "a slot is half old, half new";
    }
    // Else the cuts never tested the journal.
    EXPECT_EQ(tornBeforeReplay, !c.journalled.empty());
  }
}

// A batch may hold a range within another (a write of many slots, then one
// of them again). Once the batch is cleared, a later write into the larger
// range, past the smaller one, must wait for the clear to be durable: else
// a power cut brings the batch back valid and the repair replays its old
// bytes over the later, committed write.
TEST_F(BtFileTest, AClearedBatchIsNeverReplayedOverALaterWriteWithinItsRanges) {
  constexpr std::int32_t kSlot = 120;
  MakeFile("n", std::string(40 * kSlot, 'o'));
  const std::string journal = Path("n.j0");
  std::filesystem::remove(journal);
  PowerCutFileApi cut(real_);
  SetFiles(&cut);
  FileRec r = OpenRec("n");
  EnableTornWriteGuard(r, journal, kSlot);
  const std::string all(40 * kSlot, 'a'), one(kSlot, 'b'), mark(4, 'd');
  ASSERT_TRUE(WriteAt(r, 0, all.size(), all.data()));
  ASSERT_TRUE(WriteAt(r, 34 * kSlot, one.size(), one.data()));  // 4080..4199: across 4096
  bool flushed = false;
  ASSERT_TRUE(FlushBlockFile(r, flushed, false));
  ASSERT_TRUE(WriteAt(r, 36 * kSlot, mark.size(), mark.data()));
  ASSERT_TRUE(FlushBlockFile(r, flushed, false));
  const PowerCutFileApi::Folders taken = cut.Cut(PowerLoss::kUnsyncedLost);
  CloseBlockFile(r);
  SetFiles(&faulty_);
  PowerCutFileApi::WriteFolders(taken);
  FileRec again = OpenRec("n");
  TornBatch replayed = TornBatch::kNone;
  IsamResetStatus();
  EXPECT_TRUE(RecoverTornWrites(again, journal, replayed)) << IsamError;
  CloseBlockFile(again);
  const testsupport::FileBytes disk = testsupport::ReadFileBytes(Path("n"));
  ASSERT_EQ(disk.size(), all.size());
  EXPECT_EQ(std::string(disk.begin() + 36 * kSlot, disk.begin() + 36 * kSlot + 4), mark) << "the cleared batch was replayed";
}

// Writes to the file between two syncs may each change a slot within one
// sector, but different sectors: a write-out forced by a read mid-commit,
// then the commit's own, or a write made at once and then a write-out. A
// power cut keeps or loses every sector of every unsynced write on its own,
// so together they can leave the slot half old, half new unless the later
// write journals it. After the repair every slot must be as one of the
// writes left it.
TEST_F(BtFileTest, ChangesOfASlotInTwoWritesBeforeOneSyncNeverTearIt) {
  constexpr std::int32_t kSlot = 218;
  constexpr std::int64_t kSlots = 40;
  // d: a held-back write, o: a write-out, i: a write made at once.
  struct Step {
    char op;
    std::int64_t at = 0, length = 0;
  };
  const struct {
    const char* what;
    std::vector<Step> steps;
    bool shared = false;  // by stations: no kept blocks, every write at once
  } cases[] = {
      // Slot 2 lies at 436..653, across 512.
      {"two writes at once of a shared file, one in each sector", {{'i', 436, 4}, {'i', 600, 8}}, true},
      {"one sector at each of two write-outs", {{'d', 436, 4}, {'o'}, {'d', 600, 8}, {'o'}}},
      {"a write at once in one sector, then a write-out in the other", {{'i', 436, 4}, {'d', 600, 8}, {'o'}}},
      {"a write-out in one sector, then a write at once in the other", {{'d', 436, 4}, {'o'}, {'i', 600, 8}}},
      // Slot 18 (3924..4141) crosses the page at 4096: each write-out has one side.
      {"each side of a page boundary at two write-outs", {{'d', 3924, 4}, {'o'}, {'d', 4100, 4}, {'o'}}},
      {"a write at once before a page boundary, then a write-out after it", {{'i', 4000, 4}, {'d', 4100, 4}, {'o'}}},
      {"a record journalled whole, then changed within one sector", {{'d', 436, kSlot}, {'o'}, {'d', 600, 8}, {'o'}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string old(kSlots * kSlot, '\0');
    for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>('a' + i / kSlot % 26);
    MakeFile("t", old);
    const std::string journal = Path("t.j0");
    std::filesystem::remove(journal);
    // Every state each slot passed through.
    std::vector<std::vector<std::string>> states(kSlots);
    for (std::int64_t n = 0; n < kSlots; ++n) states[n].push_back(old.substr(n * kSlot, kSlot));
    std::string now = old;
    PowerCutFileApi cut(real_);
    SetFiles(&cut);
    FileRec r;
    InitFileRecord(r, Path("t"));
    ASSERT_TRUE(OpenBlockFile(r, c.shared, false));
    EnableBlockCache(r);
    EnableTornWriteGuard(r, journal, kSlot);
    ASSERT_TRUE(SetDeferredWrites(r, true));
    char fill = 'A';
    for (const Step& s : c.steps) {
      if (s.op == 'o') {
        ASSERT_TRUE(WriteHeldBack(r)) << IsamError;
        continue;
      }
      const std::string bytes(static_cast<std::size_t>(s.length), fill++);
      ASSERT_TRUE(s.op == 'd' || SetDeferredWrites(r, false));
      ASSERT_TRUE(WriteAt(r, s.at, bytes.size(), bytes.data())) << IsamError;
      ASSERT_TRUE(s.op == 'd' || SetDeferredWrites(r, true));
      now.replace(static_cast<std::size_t>(s.at), bytes.size(), bytes);
      for (std::int64_t n = s.at / kSlot; n * kSlot < s.at + s.length; ++n)
        states[n].push_back(now.substr(n * kSlot, kSlot));
    }
    std::vector<PowerCutFileApi::Folders> cuts;
    for (std::uint32_t seed = 1; seed <= 40; ++seed) cuts.push_back(cut.Cut(PowerLoss::kSectors, seed));
    CloseBlockFile(r);
    SetFiles(&faulty_);
    auto torn = [&](const testsupport::FileBytes& disk) {
      for (std::int64_t n = 0; n < kSlots; ++n) {
        const std::string slot(disk.begin() + n * kSlot, disk.begin() + (n + 1) * kSlot);
        if (std::find(states[n].begin(), states[n].end(), slot) == states[n].end()) return n;
      }
      return std::int64_t{-1};
    };
    bool tornBeforeReplay = false;
    for (const auto& taken : cuts) {
      PowerCutFileApi::WriteFolders(taken);
      tornBeforeReplay = tornBeforeReplay || torn(testsupport::ReadFileBytes(Path("t"))) >= 0;
      FileRec again = OpenRec("t");
      TornBatch replayed = TornBatch::kNone;
      IsamResetStatus();
      EXPECT_TRUE(RecoverTornWrites(again, journal, replayed)) << IsamError;
      CloseBlockFile(again);
      EXPECT_EQ(torn(testsupport::ReadFileBytes(Path("t"))), -1) << "a slot is half old, half new";
    }
    EXPECT_TRUE(tornBeforeReplay) << "the cuts never tested the journal";
  }
}

// A batch whose first piece could not be written (a full disk) left the
// journal without a valid head; the retried write must not append to it as
// if it were valid, or its slot goes out unguarded.
TEST_F(BtFileTest, AWriteRetriedAfterItsJournalFailedIsGuarded) {
  constexpr std::int32_t kSlot = 218;
  constexpr std::int64_t kSlots = 40;
  const bool atOnce[] = {false, true};
  for (const bool now : atOnce) {
    SCOPED_TRACE(now ? "a write at once" : "a write-out");
    std::string old(kSlots * kSlot, '\0');
    for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>('a' + i / kSlot % 26);
    MakeFile("f", old);
    const std::string journal = Path("f.j0");
    std::filesystem::remove(journal);
    PowerCutFileApi cut(faulty_);
    SetFiles(&cut);
    FileRec r;
    InitFileRecord(r, Path("f"));
    ASSERT_TRUE(OpenBlockFile(r, false, false));
    EnableBlockCache(r);
    EnableTornWriteGuard(r, journal, kSlot);
    ASSERT_TRUE(SetDeferredWrites(r, !now));
    const std::string record(kSlot, 'N');  // slot 2, across 512
    faulty_.FailNth(FileOp::kWrite, 1, winerr::kDiskFull);
    const bool first = WriteAt(r, 2 * kSlot, record.size(), record.data()) && WriteHeldBack(r);
    ASSERT_FALSE(first);
    faulty_.ClearFaults();
    ASSERT_TRUE(WriteAt(r, 2 * kSlot, record.size(), record.data()) && WriteHeldBack(r)) << IsamError;
    std::vector<PowerCutFileApi::Folders> cuts;
    for (std::uint32_t seed = 1; seed <= 40; ++seed) cuts.push_back(cut.Cut(PowerLoss::kSectors, seed));
    CloseBlockFile(r);
    SetFiles(&faulty_);
    for (const auto& taken : cuts) {
      PowerCutFileApi::WriteFolders(taken);
      FileRec again = OpenRec("f");
      TornBatch replayed = TornBatch::kNone;
      IsamResetStatus();
      EXPECT_TRUE(RecoverTornWrites(again, journal, replayed)) << IsamError;
      CloseBlockFile(again);
      const testsupport::FileBytes disk = testsupport::ReadFileBytes(Path("f"));
      const std::string slot(disk.begin() + 2 * kSlot, disk.begin() + 3 * kSlot);
      EXPECT_TRUE(slot == old.substr(2 * kSlot, kSlot) || slot == record) << "a slot is half old, half new";
    }
  }
}

// The replay runs a batch's entries up to the first whose check sum does not
// match its bytes (a write of the journal cut short, or bytes the disk lost):
// that entry and all after it are left out, those before it replayed.
TEST_F(BtFileTest, AJournalEntryWhoseCheckSumFailsIsNotReplayed) {
  constexpr std::int32_t kSlot = 218;
  const std::string old(40 * kSlot, 'o');
  const std::string first(kSlot, 'F'), second(kSlot, 'S');
  constexpr std::int64_t kFirst = 2 * kSlot, kSecond = 9 * kSlot;  // across 512 and 2048
  const struct {
    const char* what;
    int spoiled;  // the entry with a byte changed: 0 none, 1 or 2
    bool firstBack, secondBack;
  } cases[] = {
      {"both entries whole", 0, true, true},
      {"the second entry spoiled", 2, true, false},
      {"the first entry spoiled", 1, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MakeFile("c", old);
    const std::string journal = Path("c.j0");
    std::filesystem::remove(journal);
    {
      FileRec r = OpenRec("c");
      EnableTornWriteGuard(r, journal, kSlot);
      ASSERT_TRUE(WriteAt(r, kFirst, first.size(), first.data()));
      ASSERT_TRUE(WriteAt(r, kSecond, second.size(), second.data()));  // appended to the same batch
      CloseBlockFile(r);  // no sync: the batch stays valid
    }
    testsupport::FileBytes j = testsupport::ReadFileBytes(journal);
    const std::size_t entry = 20 + kSlot + 4;
    ASSERT_EQ(j.size(), 24 + 2 * entry);
    if (c.spoiled > 0) j[24 + static_cast<std::size_t>(c.spoiled - 1) * entry + 20 + 7] ^= 0x01;
    testsupport::WriteFileBytes(journal, j);
    MakeFile("c", old);  // both writes lost
    FileRec r = OpenRec("c");
    TornBatch found = TornBatch::kNone;
    IsamResetStatus();
    EXPECT_TRUE(RecoverTornWrites(r, journal, found)) << IsamError;
    CloseBlockFile(r);
    const testsupport::FileBytes disk = testsupport::ReadFileBytes(Path("c"));
    EXPECT_EQ(std::string(disk.begin() + kFirst, disk.begin() + kFirst + kSlot), c.firstBack ? first : old.substr(0, kSlot));
    EXPECT_EQ(std::string(disk.begin() + kSecond, disk.begin() + kSecond + kSlot), c.secondBack ? second : old.substr(0, kSlot));
  }
}

// A sync of the journal that fails once, while an entry is appended to a
// batch that guards an earlier write: the system may have dropped the
// entry's bytes (here it does: they read as zeros), and the replay stops at
// the first entry that is not whole. The write it guards is refused; when it
// is made again the batch is begun anew (the data file synced first), so
// that its entry is not appended behind the lost one, where no replay would
// reach it.
TEST_F(BtFileTest, AJournalSyncThatFailsOnceLeavesNoEntryBehindALostOne) {
  class DropsOnFailedSync : public testsupport::PassThroughFileApi {
   public:
    using PassThroughFileApi::PassThroughFileApi;
    uint32_t Open(const std::string& p, const FileOpenFlags& f, int& h) override {
      const uint32_t e = inner_.Open(p, f, h);
      if (e == 0 && p.size() > 3 && p.compare(p.size() - 3, 3, ".j0") == 0) journal = h;
      return e;
    }
    uint32_t WriteAt(int h, int64_t pos, const void* b, std::size_t n, std::size_t& d) override {
      if (h == journal) unsynced.emplace_back(pos, n);
      return inner_.WriteAt(h, pos, b, n, d);
    }
    uint32_t Sync(int h) override {
      if (h == journal && failNext) {
        failNext = false;
        for (const auto& [pos, n] : unsynced) {
          const std::vector<std::uint8_t> zeros(n, 0);
          std::size_t d = 0;
          inner_.WriteAt(h, pos, zeros.data(), n, d);
        }
        unsynced.clear();
        return winerr::kIoDevice;
      }
      if (h == journal) unsynced.clear();
      return inner_.Sync(h);
    }
    int journal = -1;
    bool failNext = false;
    std::vector<std::pair<int64_t, std::size_t>> unsynced;
  };
  constexpr std::int32_t kSlot = 218;
  const std::string old(40 * kSlot, 'o');
  const std::string first(kSlot, 'F'), second(kSlot, 'S');
  constexpr std::int64_t kFirst = 2 * kSlot, kSecond = 9 * kSlot;
  MakeFile("s", old);
  const std::string journal = Path("s.j0");
  DropsOnFailedSync files(real_);
  SetFiles(&files);
  FileRec r = OpenRec("s");
  EnableTornWriteGuard(r, journal, kSlot);
  ASSERT_TRUE(WriteAt(r, kFirst, first.size(), first.data()));
  files.failNext = true;
  EXPECT_FALSE(WriteAt(r, kSecond, second.size(), second.data())) << "a write whose entry was not synced was made";
  EXPECT_FALSE(files.failNext);
  testsupport::FileBytes disk = testsupport::ReadFileBytes(Path("s"));
  EXPECT_EQ(std::string(disk.begin() + kSecond, disk.begin() + kSecond + kSlot), old.substr(0, kSlot));
  IsamResetStatus();
  ASSERT_TRUE(WriteAt(r, kSecond, second.size(), second.data())) << IsamError;
  // The power fails: the second write reached the disk up to 2048 only.
  disk = testsupport::ReadFileBytes(Path("s"));
  std::copy(old.begin(), old.begin() + (kSecond + kSlot - 2048), disk.begin() + 2048);
  const testsupport::FileBytes j = testsupport::ReadFileBytes(journal);
  CloseBlockFile(r);
  SetFiles(&faulty_);
  testsupport::WriteFileBytes(Path("s"), disk);
  testsupport::WriteFileBytes(journal, j);
  FileRec again = OpenRec("s");
  TornBatch found = TornBatch::kNone;
  IsamResetStatus();
  EXPECT_TRUE(RecoverTornWrites(again, journal, found)) << IsamError;
  CloseBlockFile(again);
  disk = testsupport::ReadFileBytes(Path("s"));
  EXPECT_EQ(std::string(disk.begin() + kSecond, disk.begin() + kSecond + kSlot), second) << "the record stays half new";
  EXPECT_EQ(std::string(disk.begin() + kFirst, disk.begin() + kFirst + kSlot), first);
}

// A batch cleared after a sync may come back valid until its clear is
// synced. A new batch that could not be written must not make the guard
// forget the cleared one's slots: a later write into them would go out
// before the clear, and the repair would replay the old bytes over it.
TEST_F(BtFileTest, AFailedNewBatchKeepsTheClearedOnesSlotsGuarded) {
  constexpr std::int32_t kSlot = 218;
  MakeFile("c", std::string(40 * kSlot, 'o'));
  const std::string journal = Path("c.j0");
  std::filesystem::remove(journal);
  PowerCutFileApi cut(faulty_);
  SetFiles(&cut);
  FileRec r = OpenRec("c");
  EnableTornWriteGuard(r, journal, kSlot);
  const std::string record(kSlot, 'x'), other(kSlot, 'y'), mark(4, 'd');
  bool flushed = false;
  ASSERT_TRUE(WriteAt(r, 2 * kSlot, record.size(), record.data()));  // across 512: journalled
  ASSERT_TRUE(FlushBlockFile(r, flushed, false));
  faulty_.FailNth(FileOp::kWrite, 1, winerr::kDiskFull);
  ASSERT_FALSE(WriteAt(r, 18 * kSlot, other.size(), other.data()));  // across 4096: its journal fails
  faulty_.ClearFaults();
  ASSERT_TRUE(WriteAt(r, 2 * kSlot, mark.size(), mark.data())) << IsamError;  // within one sector
  ASSERT_TRUE(FlushBlockFile(r, flushed, false)) << IsamError;
  const PowerCutFileApi::Folders taken = cut.Cut(PowerLoss::kUnsyncedLost);
  CloseBlockFile(r);
  SetFiles(&faulty_);
  PowerCutFileApi::WriteFolders(taken);
  FileRec again = OpenRec("c");
  TornBatch replayed = TornBatch::kNone;
  IsamResetStatus();
  EXPECT_TRUE(RecoverTornWrites(again, journal, replayed)) << IsamError;
  CloseBlockFile(again);
  const testsupport::FileBytes disk = testsupport::ReadFileBytes(Path("c"));
  EXPECT_EQ(std::string(disk.begin() + 2 * kSlot, disk.begin() + 2 * kSlot + 4), mark) << "the cleared batch was replayed";
}

// A journal's batch runs up to the first entry that is not its own: a shorter
// batch written over a longer one leaves the older entries behind it, and
// those must never be replayed (their slots have been written since).
TEST_F(BtFileTest, AJournalReplaysOnlyTheEntriesOfItsLastBatch) {
  constexpr std::int32_t kSlot = 120;
  const std::int64_t first = 34 * kSlot, second = 68 * kSlot;  // across 4096 and 8192
  MakeFile("h", std::string(80 * kSlot, 'o'));
  const std::string journal = Path("h.j0");
  std::filesystem::remove(journal);
  {
    FileRec r = OpenRec("h");
    EnableTornWriteGuard(r, journal, kSlot);
    const std::string a(kSlot, 'a'), b(kSlot, 'b'), c(kSlot, 'c');
    ASSERT_TRUE(WriteAt(r, first, a.size(), a.data()));
    ASSERT_TRUE(WriteAt(r, second, b.size(), b.data()));  // one batch of two entries
    bool flushed = false;
    ASSERT_TRUE(FlushBlockFile(r, flushed, false));  // cleared
    ASSERT_TRUE(WriteAt(r, first, c.size(), c.data()));  // a new batch of one
    CloseBlockFile(r);  // still valid: left for the repair
  }
  testsupport::PatchFileBytes(Path("h"), second, testsupport::FileBytes(kSlot, 'z'));  // written since
  FileRec r = OpenRec("h");
  TornBatch replayed = TornBatch::kNone;
  IsamResetStatus();
  EXPECT_TRUE(RecoverTornWrites(r, journal, replayed)) << IsamError;
  EXPECT_EQ(replayed, TornBatch::kReplayed);
  CloseBlockFile(r);
  std::ifstream in(Path("h"), std::ios::binary);
  const std::string disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(disk.substr(static_cast<std::size_t>(first), kSlot), std::string(kSlot, 'c'));
  EXPECT_EQ(disk.substr(static_cast<std::size_t>(second), kSlot), std::string(kSlot, 'z')) << "an older batch's entry was replayed";
}

}  // namespace
}  // namespace kv
