/*
 * Tests the buffered record layer: an append buffer that collects new records and writes them in
 * one block, a read-ahead buffer with rewind, shrinking of both buffers, and variable-length
 * records chained across fixed-length sections. Each test makes a file block in a fresh temporary
 * directory, with file calls going through a FaultyFileApi wrapped around the POSIX API, so the
 * tests can count reads and writes. SetupBufferedIO comes before buffered adds or reads, and
 * FreeBufferedIO writes out records still held before a reopen; TearDown frees the buffers, closes
 * the block and exits the ISAM layer in that order.
 */
#include "dbengine/bufrec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "dbengine/btbase.h"
#include "dbengine/isam.h"
#include "support/faultyfile.h"
#include "platform/posixfile.h"

namespace kv {
namespace {

class BufRecTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv_bufrec_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The counting file API is installed before BTInitIsam, so every file operation during the
    // test goes through it.
    SetFiles(&faulty_);
    ASSERT_GE(BTInitIsam(0, 16), 8);
  }
  void TearDown() override {
    FreeBufferedIO();
    FreeVarRecBuffer();
    if (fb_) BTCloseFileBlock(fb_);
    BTExitIsam();
    SetFiles(nullptr);
    std::filesystem::remove_all(dir_);
  }
  std::string Name() const { return dir_ + "/t"; }
  void CreateOpen(std::int32_t len) {
    BTCreateFileBlock(Name(), len, 0, nullptr);
    ASSERT_TRUE(IsamOK) << IsamError;
    Open();
  }
  void Open() {
    BTOpenFileBlock(fb_, Name(), false, false, false, false);
    ASSERT_NE(fb_, nullptr) << IsamError;
  }
  void Reopen() {
    BTCloseFileBlock(fb_);
    ASSERT_TRUE(IsamOK) << IsamError;
    Open();
  }
  // Record i: delete mark 0, then bytes that tell records and positions apart.
  static std::vector<std::uint8_t> Rec(std::int32_t len, int i) {
    // Position p of record i holds i * 7 + p, truncated to a byte; bytes 0 to 3 stay zero, so the
    // delete mark stays clear.
    std::vector<std::uint8_t> r(static_cast<std::size_t>(len));
    for (std::size_t p = 4; p < r.size(); ++p) r[p] = static_cast<std::uint8_t>(i * 7 + p);
    return r;
  }
  // Size of the .dat data file, which holds the fixed-length records.
  std::int64_t DatSize() const { return static_cast<std::int64_t>(std::filesystem::file_size(Name() + ".dat")); }

  PosixFileApi posix_;
  FaultyFileApi faulty_{posix_};
  std::string dir_;
  FileBlock* fb_ = nullptr;
};

TEST(BufferCapacity, FollowsTheRecordLength) {
  const struct {
    int len;
    int cap;
  } cases[] = {{100, 327}, {1, 32768}, {16384, 2}, {16385, 0}, {20000, 0}, {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(BufferCapacityFor(c.len), c.cap) << c.len;
}

// The 327 adds fill the buffer without writing. The .dat file stays 100 bytes, the size of record
// 0, and record numbers start at 1.
TEST_F(BufRecTest, AddsGoOutOneBlockAtATime) {
  CreateOpen(100);
  EXPECT_EQ(SetupBufferedIO(0, fb_), 0);
  ASSERT_EQ(AddBufferCapacity(), 327);
  faulty_.ResetCounts();
  for (int i = 1; i <= 327; ++i) {
    std::int32_t nr = 0;
    ASSERT_TRUE(BufferedAdd(fb_, Rec(100, i).data(), &nr)) << IsamError;
    EXPECT_EQ(nr, i);
  }
  EXPECT_EQ(faulty_.Calls(FileOp::kWrite), 0) << "nothing written while the buffer fills";
  EXPECT_EQ(DatSize(), 100);
  ASSERT_TRUE(BufferedAdd(fb_, Rec(100, 328).data()));
  // The in-use mark, then all 327 records in one write.
  EXPECT_EQ(faulty_.Calls(FileOp::kWrite), 2);
  EXPECT_EQ(DatSize(), 328 * 100);
  // 329 also counts record 0 and the 328th record, which is still held in the buffer.
  EXPECT_EQ(BufferedLenInRecs(fb_), 329);
  ASSERT_TRUE(FreeBufferedIO());
  Reopen();
  EXPECT_EQ(BTUsedRecCount(fb_), 328);
  std::vector<std::uint8_t> got(100);
  for (int i : {1, 327, 328}) {
    BTGetRec(fb_, i, got.data(), false);
    EXPECT_EQ(got, Rec(100, i)) << i;
  }
}

// The target already holds records (one of them freed), so no append buffer is set up and the add
// reuses the freed record 1. With 20000-byte records the capacity is also 0.
TEST_F(BufRecTest, NoAppendBufferForATargetWithRecordsOrLongRecords) {
  CreateOpen(100);
  std::int32_t nr = 0;
  auto r = Rec(100, 1);
  BTAddRec(fb_, nr, r.data());
  BTAddRec(fb_, nr, r.data());
  BTDeleteRec(fb_, 1);
  SetupBufferedIO(0, fb_);
  EXPECT_EQ(AddBufferCapacity(), 0);
  ASSERT_TRUE(BufferedAdd(fb_, Rec(100, 9).data(), &nr)) << IsamError;
  EXPECT_EQ(nr, 1) << "an ordinary add takes the free record";
  FreeBufferedIO();
  BTCloseFileBlock(fb_);

  BTCreateFileBlock(Name(), 20000, 0, nullptr);
  Open();
  EXPECT_EQ(SetupBufferedIO(20000, fb_), 0);
  EXPECT_EQ(AddBufferCapacity(), 0);
  faulty_.ResetCounts();
  ASSERT_TRUE(BufferedAdd(fb_, Rec(20000, 1).data(), &nr));
  EXPECT_EQ(nr, 1);
  EXPECT_GE(faulty_.Calls(FileOp::kWrite), 1) << "straight to the file";
}

// SetupBufferedIO with a null target sets up only a 327-record read buffer. Record r starts at r *
// 100 because record 0 fills bytes 0 to 99, and 1000 records take four refills (3 * 327 = 981,
// plus 19).
TEST_F(BufRecTest, ReadsAheadAndRewinds) {
  CreateOpen(100);
  SetupBufferedIO(0, fb_);
  for (int i = 1; i <= 1000; ++i) ASSERT_TRUE(BufferedAdd(fb_, Rec(100, i).data()));
  ASSERT_TRUE(FreeBufferedIO());
  Reopen();

  ASSERT_EQ(SetupBufferedIO(100, nullptr), 327);
  faulty_.ResetCounts();
  std::vector<std::uint8_t> got(100);
  int n = 0;
  for (std::int32_t r = 1;; ++r) {
    if (!BufferedRead(fb_->dataFile, r * 100, 100, got.data())) {
      EXPECT_EQ(IsamError, kBtCoreReadError);
      break;
    }
    ASSERT_EQ(got, Rec(100, r)) << r;
    ++n;
  }
  EXPECT_EQ(n, 1000);
  // Four blocks of records, an empty refill at the end and the failing read.
  EXPECT_LE(faulty_.Calls(FileOp::kRead), 6);

  // Record 2 is in the buffer after the rewind's refill; a mark shows there.
  RewindReadBuffer();
  faulty_.ResetCounts();
  ASSERT_TRUE(BufferedRead(fb_->dataFile, 100, 100, got.data()));
  EXPECT_EQ(got, Rec(100, 1));
  EXPECT_EQ(faulty_.Calls(FileOp::kRead), 1);
  MarkBufferedDeleted(2);
  ASSERT_TRUE(BufferedRead(fb_->dataFile, 200, 100, got.data()));
  // MarkBufferedDeleted writes the delete mark into the buffered copy, so the read shows it
  // without another file read.
  EXPECT_EQ(got[0], 1);
  EXPECT_EQ(faulty_.Calls(FileOp::kRead), 1);
}

// The read buffer gives back two records per step, from 32 down to 2 and then none, taking 16
// steps. After that the append buffer shrinks, writing its held record out first. Once nothing is
// left, ShrinkBuffers returns false and adds go straight to the file.
TEST_F(BufRecTest, ShrinkingGivesMemoryBackUntilNothingIsLeft) {
  CreateOpen(1000);
  ASSERT_EQ(SetupBufferedIO(1000, fb_), 32);
  ASSERT_EQ(AddBufferCapacity(), 32);
  ASSERT_TRUE(BufferedAdd(fb_, Rec(1000, 1).data()));
  ASSERT_TRUE(ShrinkBuffers());
  EXPECT_EQ(ReadBufferCapacity(), 30);
  int steps = 1;
  while (ReadBufferCapacity() != 0) {
    ASSERT_TRUE(ShrinkBuffers());
    ++steps;
  }
  EXPECT_EQ(steps, 16) << "32, 30, ... 2 records, then given up";
  // Then the append buffer, which writes its record out first.
  ASSERT_TRUE(ShrinkBuffers());
  EXPECT_EQ(AddBufferCapacity(), 30);
  EXPECT_EQ(AddBufferHeld(), 0);
  EXPECT_EQ(BufferedLenInRecs(fb_), 2);
  while (AddBufferCapacity() != 0) ASSERT_TRUE(ShrinkBuffers());
  EXPECT_FALSE(ShrinkBuffers());
  std::int32_t nr = 0;
  ASSERT_TRUE(BufferedAdd(fb_, Rec(1000, 2).data(), &nr));
  EXPECT_EQ(nr, 2);
}

// Each 100-byte section has its byte count at offset 94 and the number of the next section at 96.
// A first section holds 94 bytes, including the record's 4-byte mark; later sections carry 1 in
// byte 0 and hold 93. So 250 = 94 + 93 + 63, and the 40-byte record fits alone in record 4.
TEST_F(BufRecTest, VariableRecordsSpanSectionsAndBrokenChainsEnd) {
  CreateOpen(100);
  SetupBufferedIO(0, fb_);
  std::vector<std::uint8_t> big(250), small(40);
  for (std::size_t i = 4; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i);
  for (std::size_t i = 4; i < small.size(); ++i) small[i] = static_cast<std::uint8_t>(200 + i);
  ASSERT_TRUE(AddVarRec(fb_, big.data(), big.size())) << IsamError;
  ASSERT_TRUE(AddVarRec(fb_, small.data(), small.size())) << IsamError;
  ASSERT_TRUE(FreeBufferedIO());
  Reopen();
  EXPECT_EQ(BTFileLenInRecs(fb_), 5);

  // Three sections of 94, 93 and 63 bytes, linked 1 -> 2 -> 3.
  std::vector<std::uint8_t> sec(100);
  const struct {
    std::int32_t nr;
    int bytes;
    std::int32_t next;
    std::uint8_t lead;
  } layout[] = {{1, 94, 2, 0}, {2, 93, 3, 1}, {3, 63, 0, 1}, {4, 40, 0, 0}};
  for (const auto& s : layout) {
    BTGetRec(fb_, s.nr, sec.data(), false);
    EXPECT_EQ(GetWord(sec.data() + 94), s.bytes) << s.nr;
    EXPECT_EQ(GetInt32(sec.data() + 96), s.next) << s.nr;
    EXPECT_EQ(sec[0], s.lead) << s.nr;
  }

  std::vector<std::uint8_t> out(300);
  std::int32_t at = 0;
  bool fits = false;
  std::size_t len = 0;
  // ReadVarRec sets at to the record where the record it read begins, sets fits to false when the
  // output is too small, and returns kEnd after the last record.
  ASSERT_EQ(ReadVarRec(fb_->dataFile, 100, 4, at, fits, out.data(), out.size(), len), VarRead::kRecord);
  EXPECT_EQ(at, 1);
  EXPECT_TRUE(fits);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + static_cast<long>(len)), big);
  ASSERT_EQ(ReadVarRec(fb_->dataFile, 100, 4, at, fits, out.data(), 10, len), VarRead::kRecord);
  EXPECT_EQ(at, 4);
  EXPECT_FALSE(fits) << "40 bytes do not fit in 10";
  EXPECT_EQ(ReadVarRec(fb_->dataFile, 100, 4, at, fits, out.data(), out.size(), len), VarRead::kEnd);
  EXPECT_TRUE(IsamOK);

  // Links that loop back or leave the file end the read with 10415.
  BTGetRec(fb_, 3, sec.data(), false);
  for (std::int32_t bad : {2, 1, 5, -1}) {
    PutInt32(sec.data() + 96, bad);
    BTPutRec(fb_, 3, sec.data(), false);
    ASSERT_TRUE(IsamOK) << IsamError;
    at = 0;
    EXPECT_EQ(ReadVarRec(fb_->dataFile, 100, 4, at, fits, out.data(), out.size(), len), VarRead::kError) << bad;
    EXPECT_EQ(IsamError, kBtCoreTooManySections) << bad;
  }
  PutInt32(sec.data() + 96, 2);
  BTPutRec(fb_, 3, sec.data(), false);
  DeleteChainedRecord(fb_, 1);
  EXPECT_EQ(IsamError, kBtCoreTooManySections) << "a loop ends instead of freeing a section twice";
}

// Deleting the chain that starts at record 1 frees sections 1, 2 and 3, leaving only record 4 in
// use.
TEST_F(BufRecTest, DeletingAChainFreesEverySection) {
  CreateOpen(100);
  std::vector<std::uint8_t> big(250, 0x5A);
  std::memset(big.data(), 0, 4);
  std::vector<std::uint8_t> small(30, 0x33);
  std::memset(small.data(), 0, 4);
  SetupBufferedIO(0, fb_);
  ASSERT_TRUE(AddVarRec(fb_, big.data(), big.size()));
  ASSERT_TRUE(AddVarRec(fb_, small.data(), small.size()));
  FreeBufferedIO();
  DeleteChainedRecord(fb_, 1);
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(BTUsedRecCount(fb_), 1);
  std::int32_t nr = 0;
  BTNextRecNr(fb_, nr);
  EXPECT_EQ(nr, 4) << "only the small record is left";
}

}  // namespace
}  // namespace kv
