/*
 * Checks the fileblock layer of the ISAM engine: it creates, opens, changes and closes a data file
 * (".dat") and an index file (".ix"), and compares the bytes on disk against the expected headers,
 * slot layouts, free chain and in-use mark. The fixture installs a fault-injecting file API over a
 * real POSIX one before the engine starts, so tests can fail the nth write, sync, rename or folder
 * sync and count calls. The engine's error state lives in the globals IsamOK and IsamError, and
 * tests read it after every call. Other tests damage headers with PatchFileBytes to check refusals
 * on open, record the order of data-file writes and syncs through DataFileLog, or fork children
 * that are killed in the middle of a write cycle.
 */
#include "dbengine/isam.h"
#include "dbengine/netlock.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "dbengine/btbase.h"
#include "dbengine/support/filebytes.h"
#include "dbengine/support/passthroughfiles.h"
#include "support/faultyfile.h"
#include "support/ownprocess.h"
#include "platform/posixfile.h"

namespace kv {
namespace {

using testsupport::PatchFileBytes;
using testsupport::ReadFileBytes;

// Record length for every fileblock these helpers make; slot 0 of the data file is a header of
// this same length, so record n starts at byte n * kLen.
constexpr int32_t kLen = 30;

// Encodes a value with PutInt32, the same encoder the engine uses for its header words, so the
// result can be patched over a header field or a free-chain link.
std::vector<uint8_t> Le32(int32_t v) {
  std::vector<uint8_t> b(4);
  PutInt32(b.data(), v);
  return b;
}

class IsamTest : public ::testing::Test {
 protected:
  // Each test gets a fresh mkdtemp directory. faulty_ is installed with SetFiles before BTInitIsam
  // so that every file call the engine makes passes through it. The first argument 0 starts
  // one-user mode, and a failed init returns 0 (see InitAndCreateArgumentErrors), so at least 8
  // means success.
  void SetUp() override {
    char tmpl[] = "/tmp/kv_isam_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    SetFiles(&faulty_);
    ASSERT_GE(BTInitIsam(0, 16), 8);
    ASSERT_TRUE(IsamOK);
  }
  // BTExitIsam runs while faulty_ is still installed, so whatever it does to files still goes
  // through the same API. Only after that is the API removed and the directory deleted.
  void TearDown() override {
    BTExitIsam();
    SetFiles(nullptr);
    std::filesystem::remove_all(dir_);
  }
  std::string Name(const std::string& n = "t") const { return dir_ + "/" + n; }
  std::string Dat(const std::string& n = "t") const { return Name(n) + ".dat"; }
  std::string Ix(const std::string& n = "t") const { return Name(n) + ".ix"; }

  // Creates the table with kLen and the given index definitions, then opens it for writing; the
  // result is nullptr if the open is refused.
  FileBlock* CreateOpen(int indexes = 0, const IndexDef* defs = nullptr) {
    BTCreateFileBlock(Name(), kLen, indexes, defs);
    EXPECT_TRUE(IsamOK) << IsamError;
    return Open();
  }
  FileBlock* Open(bool readOnly = false) {
    FileBlock* fb = nullptr;
    // The pointer is passed by reference and stays nullptr on a refused open; the fourth argument
    // asks for a networked open (true in the station and dialog tests).
    BTOpenFileBlock(fb, Name(), readOnly, false, false, false);
    return fb;
  }
  // A live record keeps zero in its first four bytes; the tests show that a deleted slot holds its
  // free-chain link there instead, so the fill starts at byte 4.
  std::vector<uint8_t> Rec(uint8_t fill) {
    std::vector<uint8_t> r(kLen, fill);
    std::memset(r.data(), 0, 4);
    return r;
  }
  // Returns the record number the engine assigned, or 0 when the add failed, because nr starts at
  // 0 and a failed add leaves it there (see FailedAppendGivesTheNumberAndTheBytesBack).
  int32_t Add(FileBlock* fb, uint8_t fill) {
    auto r = Rec(fill);
    int32_t nr = 0;
    BTAddRec(fb, nr, r.data());
    EXPECT_TRUE(IsamOK) << IsamError;
    return nr;
  }
  // Decodes the header from the bytes now in the file, not from the open fileblock's memory, so it
  // shows only what has been written.
  DataHeader DiskHeader() {
    auto bytes = ReadFileBytes(Dat());
    return DecodeDataHeader(bytes.data());
  }

  std::string dir_;
  PosixFileApi real_;
  // Declared after real_ so that real_ is already constructed when faulty_ binds to it.
  FaultyFileApi faulty_{real_};
};

// With no indexes, a create makes one header slot and nothing else: firstFree -1 at byte 0, the
// record length at byte 12, and zeros everywhere else, with no index or dialog file.
TEST_F(IsamTest, NewFileblockWithoutIndexIsOneHeaderSlot) {
  FileBlock* fb = CreateOpen();
  ASSERT_NE(fb, nullptr);
  EXPECT_FALSE(std::filesystem::exists(Ix()));
  EXPECT_FALSE(std::filesystem::exists(Name() + ".dia"));
  BTCloseFileBlock(fb);
  const auto bytes = ReadFileBytes(Dat());
  std::vector<uint8_t> want(kLen, 0);
  PutInt32(want.data(), -1);
  PutInt32(want.data() + 12, kLen);
  EXPECT_EQ(bytes, want);
}

// The first record goes in slot 1, so the file grows from 30 to 60 bytes. Its link word at byte 30
// is zero, and its fill starts at byte 34.
TEST_F(IsamTest, FirstRecordDoublesTheFileAndCountsInTheHeader) {
  FileBlock* fb = CreateOpen();
  EXPECT_EQ(Add(fb, 0xAB), 1);
  BTCloseFileBlock(fb);
  ASSERT_TRUE(IsamOK);
  const auto bytes = ReadFileBytes(Dat());
  ASSERT_EQ(bytes.size(), 2u * kLen);
  const DataHeader h = DecodeDataHeader(bytes.data());
  EXPECT_EQ(h.highest, 1);
  EXPECT_EQ(h.freeCount, 0);
  EXPECT_EQ(h.firstFree, -1);
  EXPECT_EQ(h.inUse, 0);
  EXPECT_EQ(bytes[kLen + 4], 0xAB);
  EXPECT_EQ(GetInt32(bytes.data() + kLen), 0);
}

// Slot 0 past the header is zero in a cleanly closed data file: the stamp
// that goes with the in-use mark while changes are under way is cleared with
// it, by one user's commit and by a station's publishing alike.
TEST_F(IsamTest, ACleanlyClosedDataFileHasSlotZeroZeroPastItsHeader) {
  // Runs once in one-user mode and once in station mode (net mode 2, networked open). Station
  // changes must happen between a lock and an unlock, while one-user changes are committed by a
  // flush.
  for (const bool stations : {false, true}) {
    SCOPED_TRACE(stations ? "a station" : "one user");
    // A second init without an exit is refused with kBtCoreInitTwice, so the engine is restarted
    // before it is given the other net mode.
    BTExitIsam();
    ASSERT_GE(BTInitIsam(stations ? 2 : 0, 16), 8);
    BTCreateFileBlock(Name(), kLen, 0, nullptr);
    FileBlock* fb = nullptr;
    BTOpenFileBlock(fb, Name(), false, stations, false, false);
    ASSERT_NE(fb, nullptr) << IsamError;
    for (int round = 0; round < 2; ++round) {
      if (stations) BTLockFileBlock(fb);
      Add(fb, static_cast<uint8_t>(0x40 + round));
      const auto marked = ReadFileBytes(Dat());
      // While the mark is set, the bytes of slot 0 after the decoded header are expected to carry
      // a non-zero stamp.
      EXPECT_NE(std::vector<uint8_t>(marked.begin() + kDataHeaderSize, marked.begin() + kLen),
                std::vector<uint8_t>(kLen - kDataHeaderSize, 0))
          << "no stamp went with the mark";
      if (stations) BTUnlockFileBlock(fb);
      else BTFlushFileBlock(fb);
      ASSERT_TRUE(IsamOK) << IsamError;
    }
    BTCloseFileBlock(fb);
    ASSERT_TRUE(IsamOK) << IsamError;
    const auto bytes = ReadFileBytes(Dat());
    // Two rounds added one record each, so the file holds the header plus records 1 and 2: 3 * 30
    // bytes.
    ASSERT_EQ(bytes.size(), 3u * kLen);
    EXPECT_EQ(DecodeDataHeader(bytes.data()).inUse, 0);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + kDataHeaderSize, bytes.begin() + kLen),
              std::vector<uint8_t>(kLen - kDataHeaderSize, 0));
    // Deleting the table lets the second pass start from files created in its own mode.
    BTDeleteFileBlock(Name());
  }
}

// Index 1 has key length 4 and unique keys; index 2 has key length 10 with duplicates. A page
// holds 62 items of key length + 9 bytes plus 6 more: (4+9)*62+6 = 812 and (10+9)*62+6 = 1184. One
// slot holds one page of each index, so a slot is 812 + 1184 = 1996 bytes, and page 1 of index 2
// sits at 1996 + 812 = 2808.
TEST_F(IsamTest, IndexFileLayoutOfTwoIndexes) {
  const IndexDef defs[2] = {{4, 0}, {10, 1}};
  FileBlock* fb = CreateOpen(2, defs);
  ASSERT_NE(fb, nullptr);
  EXPECT_EQ(fb->slotSize, 1996);
  EXPECT_EQ(IndexPagePos(*fb, 2, 1), 2808);
  // desc[0] describes the data file, and desc[1] onward describe the indexes in the order they
  // were defined.
  EXPECT_EQ(fb->desc[1].keyLength, 4);
  EXPECT_EQ(fb->desc[2].keyLength, 10);
  EXPECT_TRUE(fb->desc[2].duplicates);
  EXPECT_EQ(BTKeyCount(fb), 2);
  BTCloseFileBlock(fb);
  const auto ix = ReadFileBytes(Ix());
  // A new index file is only its header slot, and index 2's header starts at byte 812 within it,
  // matching the section offsets of a page slot.
  ASSERT_EQ(ix.size(), 1996u);
  const IndexHeader h2 = DecodeIndexHeader(ix.data() + 812);
  EXPECT_EQ(h2.firstFree, -1);
  EXPECT_EQ(h2.pageSize, 19 * 62 + 6);
  EXPECT_EQ(h2.duplicates, 1);
  EXPECT_EQ(h2.itemsPerPage, 62);
  EXPECT_EQ(DiskHeader().indexCount, 2);
}

TEST_F(IsamTest, PageSlotsGrowOneAtATimeAndFreePagesChain) {
  const IndexDef defs[2] = {{4, 0}, {10, 0}};
  FileBlock* fb = CreateOpen(2, defs);
  // The fileblock is marked as modified before any page is allocated, as the engine does before
  // its own changes.
  ASSERT_TRUE(MarkModified(*fb));
  int32_t p = 0;
  ASSERT_TRUE(AllocSection(*fb, 2, p));
  EXPECT_EQ(p, 1);
  EXPECT_EQ(fb->slotCount, 1);
  int32_t q = 0;
  ASSERT_TRUE(AllocSection(*fb, 1, q));
  // Allocating a page for index 2 appended slot 1, which also holds page 1 of index 1, so index 1
  // gets 1 without the file growing any further.
  EXPECT_EQ(q, 1) << "index 1 uses the slot index 2 made";
  EXPECT_EQ(std::filesystem::file_size(Ix()), 2u * 1996);
  std::vector<uint8_t> page(812, 0x11);
  // Writes only the first 100 bytes of index 1's page; the rest of the freshly appended slot stays
  // zero, as the read back below shows.
  ASSERT_TRUE(IndexPageWrite(*fb, 1, 1, page.data(), 100));
  ASSERT_TRUE(FreeSection(*fb, 2, 1));
  int32_t again = 0;
  ASSERT_TRUE(AllocSection(*fb, 2, again));
  EXPECT_EQ(again, 1);
  // A page taken back from the free chain is flagged as reused, unlike one from a new slot.
  EXPECT_TRUE(fb->desc[2].reused);
  std::vector<uint8_t> back(812);
  ASSERT_TRUE(IndexPageRead(*fb, 1, 1, back.data()));
  EXPECT_EQ(back[99], 0x11);
  EXPECT_EQ(back[100], 0);
  // Page 2 would lie in slot 2, which the two-slot file does not have.
  EXPECT_FALSE(IndexPageRead(*fb, 1, 2, back.data()));
  EXPECT_EQ(IsamError, kBtCoreIndexCorrupt) << "a page beyond the file is never read";
  // Clears the expected error, so that the close's IsamOK is about the close alone.
  IsamResetStatus();
  BTCloseFileBlock(fb);
  ASSERT_TRUE(IsamOK);
  fb = Open();
  ASSERT_NE(fb, nullptr);
  EXPECT_EQ(fb->desc[2].highest, 1);
  EXPECT_EQ(fb->desc[1].highest, 1);
  EXPECT_EQ(fb->slotCount, 1);
  BTCloseFileBlock(fb);
}

// Records 1 to 5 are added, then 3 and 5 are deleted. Each delete pushes its slot, so firstFree is
// 5, slot 5's link points to 3, and slot 3 ends the chain with -1. Adds then pop 5 and 3 before
// appending 6.
TEST_F(IsamTest, FreeChainIsAStack) {
  FileBlock* fb = CreateOpen();
  for (int i = 1; i <= 5; ++i) ASSERT_EQ(Add(fb, static_cast<uint8_t>(i)), i);
  BTDeleteRec(fb, 3);
  ASSERT_TRUE(IsamOK);
  BTDeleteRec(fb, 5);
  ASSERT_TRUE(IsamOK);
  BTFlushFileBlock(fb);
  ASSERT_TRUE(IsamOK);
  const auto bytes = ReadFileBytes(Dat());
  const DataHeader h = DecodeDataHeader(bytes.data());
  EXPECT_EQ(h.firstFree, 5);
  EXPECT_EQ(h.freeCount, 2);
  EXPECT_EQ(h.inUse, 0);
  EXPECT_EQ(GetInt32(bytes.data() + 5 * kLen), 3);
  EXPECT_EQ(GetInt32(bytes.data() + 3 * kLen), -1);
  EXPECT_EQ(BTUsedRecCount(fb), 3);
  // The count includes the header slot: records 1 to 5 plus slot 0 make 6.
  EXPECT_EQ(BTFileLenInRecs(fb), 6);
  EXPECT_EQ(Add(fb, 0x55), 5);
  EXPECT_EQ(Add(fb, 0x33), 3);
  EXPECT_EQ(Add(fb, 0x66), 6);
  std::vector<uint8_t> r(kLen);
  BTGetRec(fb, 3, r.data(), false);
  ASSERT_TRUE(IsamOK);
  EXPECT_EQ(r, Rec(0x33));
  BTCloseFileBlock(fb);
}

// With two records, highest is 2, so 3 is highest+1. Each operation reports its own range code,
// and none of them may grow the file.
TEST_F(IsamTest, RecordNumbersOutsideTheFileAreRefused) {
  FileBlock* fb = CreateOpen();
  Add(fb, 1);
  Add(fb, 2);
  std::vector<uint8_t> r = Rec(9);
  int32_t mark = 0;
  const struct {
    const char* what;
    std::function<void()> call;
    int32_t code;
  } cases[] = {
      {"delete 0", [&] { BTDeleteRec(fb, 0); }, kBtCoreDeleteRecordRange},
      {"delete highest+1", [&] { BTDeleteRec(fb, 3); }, kBtCoreDeleteRecordRange},
      {"put 0", [&] { BTPutRec(fb, 0, r.data(), false); }, kBtCoreWriteRecordZero},
      {"put highest+1", [&] { BTPutRec(fb, 3, r.data(), false); }, kBtCoreWriteRecordZero},
      {"get 0", [&] { BTGetRec(fb, 0, r.data(), false); }, kBtCoreReadError},
      {"get -1", [&] { BTGetRec(fb, -1, r.data(), false); }, kBtCoreReadError},
      {"get highest+1", [&] { BTGetRec(fb, 3, r.data(), false); }, kBtCoreReadError},
      {"raw highest+1", [&] { BTReadRawRec(fb, 3, mark); }, kBtCoreReadError},
  };
  for (const auto& c : cases) {
    c.call();
    EXPECT_FALSE(IsamOK) << c.what;
    EXPECT_EQ(IsamError, c.code) << c.what;
  }
  EXPECT_EQ(std::filesystem::file_size(Dat()), 3u * kLen) << "nothing was written past the end";
  BTCloseFileBlock(fb);
}

// The second delete of record 1 finds it already free and is refused with the range code. The free
// count stays 1, and the chain still ends at -1.
TEST_F(IsamTest, DeletingAFreeRecordTwiceIsRefused) {
  FileBlock* fb = CreateOpen();
  Add(fb, 1);
  Add(fb, 2);
  BTDeleteRec(fb, 1);
  ASSERT_TRUE(IsamOK);
  BTDeleteRec(fb, 1);
  EXPECT_EQ(IsamError, kBtCoreDeleteRecordRange);
  EXPECT_EQ(fb->desc[0].freeCount, 1);
  // The chain still ends: two adds take 1 and then a fresh 3.
  EXPECT_EQ(Add(fb, 7), 1);
  EXPECT_EQ(Add(fb, 8), 3);
  BTCloseFileBlock(fb);
}

// Records 1 and 2 are deleted. Next from 0 skips to 3. Next from highest (4) finds none and leaves
// nr as it was. Prev from 100 comes down to the highest live record, 4. Prev from 3 finds only
// deleted records and fails.
TEST_F(IsamTest, NextAndPreviousRecordNumbers) {
  FileBlock* fb = CreateOpen();
  for (int i = 1; i <= 4; ++i) Add(fb, static_cast<uint8_t>(i));
  BTDeleteRec(fb, 1);
  BTDeleteRec(fb, 2);
  int32_t nr = 0;
  BTNextRecNr(fb, nr);
  ASSERT_TRUE(IsamOK);
  EXPECT_EQ(nr, 3);
  nr = 4;
  BTNextRecNr(fb, nr);
  EXPECT_EQ(IsamError, kBtCoreNoNextPrevRecNr);
  EXPECT_EQ(nr, 4);
  nr = 100;
  BTPrevRecNr(fb, nr);
  ASSERT_TRUE(IsamOK);
  EXPECT_EQ(nr, 4);
  nr = 3;
  BTPrevRecNr(fb, nr);
  EXPECT_EQ(IsamError, kBtCoreNoNextPrevRecNr);
  BTCloseFileBlock(fb);
}

// Asking for the record length must not reset the status left by the failed delete before it.
TEST_F(IsamTest, RecordLengthKeepsTheEarlierStatus) {
  FileBlock* fb = CreateOpen();
  BTDeleteRec(fb, 7);
  ASSERT_EQ(IsamError, kBtCoreDeleteRecordRange);
  EXPECT_EQ(BTRecordLength(fb), kLen);
  EXPECT_FALSE(IsamOK);
  EXPECT_EQ(IsamError, kBtCoreDeleteRecordRange);
  BTCloseFileBlock(fb);
}

// Init is refused when already running, when its second argument is 7 (code 10451, and the engine
// counts as not initialised), and when the net mode is 3. An open before a good init reports
// kBtCoreNotInitialised.
TEST_F(IsamTest, InitAndCreateArgumentErrors) {
  EXPECT_EQ(BTInitIsam(0, 16), 0);
  EXPECT_EQ(IsamError, kBtCoreInitTwice);
  BTExitIsam();
  EXPECT_EQ(BTInitIsam(2, 7), 0);
  EXPECT_EQ(IsamError, 10451);
  EXPECT_FALSE(BTIsamInitialized());
  FileBlock* fb = nullptr;
  BTOpenFileBlock(fb, Name(), false, false, false, false);
  EXPECT_EQ(IsamError, kBtCoreNotInitialised);
  EXPECT_EQ(BTInitIsam(3, 16), 0);
  EXPECT_EQ(IsamError, kBtCoreNetInitError);
  ASSERT_GE(BTInitIsam(2, 16), 8);
  EXPECT_EQ(BTGetNetMode(), 2);

  // The argument errors of create are: a record length of 20 (below the 21 minimum), 101 indexes,
  // and a key length of 0. The directory must stay empty after each.
  const IndexDef zero[2] = {{4, 0}, {0, 0}};
  std::vector<IndexDef> many(101, IndexDef{4, 0});
  const struct {
    int32_t len;
    int n;
    const IndexDef* defs;
    int32_t code;
  } cases[] = {{20, 0, nullptr, kBtCoreRecordLengthRange},
               {30, 101, many.data(), kBtCoreInvalidIndexCount},
               {30, 2, zero, kBtCoreKeyTooLongCreate}};
  for (const auto& c : cases) {
    BTCreateFileBlock(Name(), c.len, c.n, c.defs);
    EXPECT_EQ(IsamError, c.code);
    EXPECT_TRUE(std::filesystem::is_empty(dir_)) << "no files left behind";
  }
}

// Each case fails one file operation of a create with one index, via FailNth(op, nth, code) on the
// nth call of that op; none may leave a file behind. ClearFaults then drops the fault before the
// next case.
TEST_F(IsamTest, FailedCreateLeavesNoFiles) {
  const IndexDef defs[1] = {{8, 0}};
  const struct {
    FileOp op;
    int nth;
  } cases[] = {
      {FileOp::kWrite, 1},   // the data file's slot
      {FileOp::kSync, 1},    // the data file reaching the disk
      {FileOp::kWrite, 2},   // the index file's slot
      {FileOp::kRename, 1},  // the index file into place
      {FileOp::kRename, 2},  // the data file into place
      {FileOp::kSyncFolder, 1},  // the names reaching the disk
  };
  for (const auto& c : cases) {
    faulty_.FailNth(c.op, c.nth, winerr::kDiskFull);
    BTCreateFileBlock(Name(), kLen, 1, defs);
    EXPECT_FALSE(IsamOK) << static_cast<int>(c.op) << "/" << c.nth;
    EXPECT_TRUE(std::filesystem::is_empty(dir_)) << static_cast<int>(c.op) << "/" << c.nth;
    faulty_.ClearFaults();
  }
}

// BTCloseFileBlock sets the caller's pointer to nullptr. A copy kept from before the close is
// recognised as a corrupt descriptor, a second close of it reports kBtCoreNotOpen, and a null
// pointer is also reported as a corrupt descriptor.
TEST_F(IsamTest, StalePointersAndWrongCalls) {
  FileBlock* fb = CreateOpen();
  FileBlock* stale = fb;
  BTCloseFileBlock(fb);
  EXPECT_EQ(fb, nullptr);
  EXPECT_EQ(BTUsedRecCount(stale), 0);
  EXPECT_EQ(IsamError, kBtCoreDescriptorCorrupt);
  BTCloseFileBlock(stale);
  EXPECT_EQ(IsamError, kBtCoreNotOpen);
  EXPECT_FALSE(BTFileBlockIsOpen(stale));
  FileBlock* none = nullptr;
  BTFlushFileBlock(none);
  EXPECT_EQ(IsamError, kBtCoreDescriptorCorrupt);

  // A read-only open reports the data file's path as its name and refuses an add with
  // kBtCoreReadOnly, so the file stays one slot long.
  FileBlock* ro = Open(true);
  ASSERT_NE(ro, nullptr);
  EXPECT_TRUE(BTFileBlockIsOpen(ro));
  EXPECT_EQ(BTGetFileBlockName(ro), Dat());
  int32_t nr = 0;
  auto r = Rec(1);
  BTAddRec(ro, nr, r.data());
  EXPECT_EQ(IsamError, kBtCoreReadOnly);
  EXPECT_EQ(std::filesystem::file_size(Dat()), static_cast<uintmax_t>(kLen));
  BTCloseFileBlock(ro);
  EXPECT_TRUE(IsamOK);
}

// The in-use byte is set on disk by the first change of a write cycle, cleared by a flush, set
// again by the next add, and cleared by the close. A file found marked is refused on open with
// kBtCoreIndexCorrupt.
TEST_F(IsamTest, InUseMarkRefusesTheOpen) {
  FileBlock* fb = CreateOpen();
  Add(fb, 1);
  EXPECT_EQ(DiskHeader().inUse, 1) << "the mark is on the disk during the write cycle";
  BTFlushFileBlock(fb);
  EXPECT_EQ(DiskHeader().inUse, 0);
  EXPECT_EQ(DiskHeader().highest, 1);
  Add(fb, 2);
  EXPECT_EQ(DiskHeader().inUse, 1);
  BTCloseFileBlock(fb);
  EXPECT_EQ(DiskHeader().inUse, 0);
  PatchFileBytes(Dat(), kInUseOffset, {1});
  EXPECT_EQ(Open(), nullptr);
  EXPECT_EQ(IsamError, kBtCoreIndexCorrupt);
}

// Byte 26 of an index header holds the items per page. A stored 0 is read as 62, and the key
// length is still derived correctly from the page size.
TEST_F(IsamTest, ItemsPerPageZeroReadsAs62) {
  const IndexDef defs[1] = {{4, 0}};
  BTCreateFileBlock(Name(), kLen, 1, defs);
  PatchFileBytes(Ix(), 26, {0, 0});
  FileBlock* fb = Open();
  ASSERT_NE(fb, nullptr) << IsamError;
  EXPECT_EQ(fb->desc[1].itemsPerPage, 62);
  EXPECT_EQ(fb->desc[1].keyLength, 4);
  BTCloseFileBlock(fb);
}

// Each case recreates a good one-index table, patches one field, and expects the open to be
// refused. The data header holds first free at 0, free count at 4, highest at 8, record length at
// 12 and index count at 16. The index header holds highest page at 8, page size at 12, root at 16
// and items per page at 26. Examples: highest 5 with only the header slot present, and page size
// 813, which is not (k+9)*62+6 for any key length k.
TEST_F(IsamTest, DamagedHeadersAreRefusedOnOpen) {
  const IndexDef defs[1] = {{4, 0}};
  const struct {
    const char* what;
    bool index;
    std::streamoff at;
    std::vector<uint8_t> bytes;
    int32_t code;
  } cases[] = {
      {"highest beyond the data file", false, 8, Le32(5), kBtCoreIndexCorrupt},
      {"free count above highest", false, 4, Le32(1), kBtCoreIndexCorrupt},
      {"first free outside the records", false, 0, Le32(0), kBtCoreIndexCorrupt},
      {"record length below 21", false, 12, Le32(10), kBtCoreIndexCorrupt},
      {"more than 100 indexes", false, 16, {101}, kBtCoreTooManyIndexes},
      {"items per page above 62", true, 26, {63, 0}, kBtCorePageSizeTooLarge},
      {"page size without a key length", true, 12, Le32(813), kBtCoreIndexHeaderCorrupt},
      {"key length 256", true, 12, Le32(265 * 62 + 6), kBtCoreMaxKeyLenMismatch},
      {"highest page beyond the index file", true, 8, Le32(1), kBtCoreIndexCorrupt},
      {"root beyond the highest page", true, 16, Le32(3), kBtCoreIndexCorrupt},
  };
  for (const auto& c : cases) {
    BTCreateFileBlock(Name(), kLen, 1, defs);
    ASSERT_TRUE(IsamOK);
    PatchFileBytes(c.index ? Ix() : Dat(), c.at, c.bytes);
    FileBlock* fb = Open();
    EXPECT_EQ(fb, nullptr) << c.what;
    EXPECT_EQ(IsamError, c.code) << c.what;
    if (fb) BTCloseFileBlock(fb);
  }
  // A missing index file is refused with the same code as a marked file. A data file cut to 10
  // bytes, shorter than its header, is refused with a read error.
  BTCreateFileBlock(Name(), kLen, 1, defs);
  std::filesystem::remove(Ix());
  EXPECT_EQ(Open(), nullptr);
  EXPECT_EQ(IsamError, kBtCoreIndexCorrupt) << "a missing index file asks for a rebuild";
  std::filesystem::resize_file(Dat(), 10);
  EXPECT_EQ(Open(), nullptr);
  EXPECT_EQ(IsamError, kBtCoreReadError);
}

// Records 1 to 3 are added, then 2 is deleted, so firstFree is 2 and slot 2's link at byte 60 is
// -1. Each case replaces that link with the header slot (0), a negative value other than -1 (-2),
// or a number past highest (4). The add must then refuse with kBtCoreFreeListCorrupt and leave
// firstFree and freeCount untouched.
TEST_F(IsamTest, CorruptFreeChainIsReportedAndLeftAlone) {
  FileBlock* fb = CreateOpen();
  for (int i = 0; i < 3; ++i) Add(fb, 1);
  BTDeleteRec(fb, 2);
  BTCloseFileBlock(fb);
  const struct {
    int32_t link;
  } cases[] = {{0}, {-2}, {4}};
  for (const auto& c : cases) {
    PatchFileBytes(Dat(), 2 * kLen, Le32(c.link));
    fb = Open();
    ASSERT_NE(fb, nullptr);
    int32_t nr = 0;
    auto r = Rec(1);
    BTAddRec(fb, nr, r.data());
    EXPECT_EQ(IsamError, kBtCoreFreeListCorrupt) << c.link;
    EXPECT_EQ(fb->desc[0].firstFree, 2);
    EXPECT_EQ(fb->desc[0].freeCount, 1);
    BTCloseFileBlock(fb);
    // Putting back the end-of-chain link lets the next case start from a valid chain.
    PatchFileBytes(Dat(), 2 * kLen, Le32(-1));
  }
}

TEST_F(IsamTest, FailedAppendGivesTheNumberAndTheBytesBack) {
  FileBlock* fb = CreateOpen();
  Add(fb, 1);
  // The fifth argument lets 7 bytes of the failing write land before the error. The torn record 2
  // is cut off again, nr stays 0, and the next add gets 2 once more.
  faulty_.FailNth(FileOp::kWrite, 1, winerr::kDiskFull, 7);
  int32_t nr = 0;
  auto r = Rec(2);
  BTAddRec(fb, nr, r.data());
  EXPECT_FALSE(IsamOK);
  EXPECT_EQ(nr, 0);
  EXPECT_EQ(std::filesystem::file_size(Dat()), 2u * kLen) << "the torn slot is cut off";
  EXPECT_EQ(fb->desc[0].highest, 1);
  EXPECT_EQ(Add(fb, 3), 2);

  // From the free chain: the link must survive a torn write.
  BTDeleteRec(fb, 1);
  // Record 1 is on the free chain now, and a failing write lands 4 bytes, enough to cover its link
  // word. firstFree and freeCount must stay as they were, and after reopening, adds take 1 and
  // then 3.
  faulty_.FailNth(FileOp::kWrite, 1, winerr::kDiskFull, 4);
  BTAddRec(fb, nr, r.data());
  EXPECT_FALSE(IsamOK);
  EXPECT_EQ(fb->desc[0].firstFree, 1);
  EXPECT_EQ(fb->desc[0].freeCount, 1);
  BTCloseFileBlock(fb);
  ASSERT_TRUE(IsamOK);
  fb = Open();
  ASSERT_NE(fb, nullptr);
  EXPECT_EQ(Add(fb, 4), 1);
  EXPECT_EQ(Add(fb, 5), 3);
  BTCloseFileBlock(fb);
}

// Making an existing table anew (emptying it) replaces its files: whichever
// step fails, the data and index files are there for any opener, and the
// table is either as it was or empty (an old data file marked in use, which
// an open rebuilds from its records).
TEST_F(IsamTest, RemakingATableNeverLeavesItWithoutItsFiles) {
  const IndexDef defs[1] = {{4, 0}};
  BTCreateFileBlock(Name(), kLen, 1, defs);
  ASSERT_TRUE(IsamOK);
  FileBlock* fb = Open();
  ASSERT_NE(fb, nullptr);
  for (int i = 1; i <= 3; ++i) Add(fb, i);
  BTCloseFileBlock(fb);
  ASSERT_TRUE(IsamOK);
  // The three-record table's files are saved, and one clean remake counts how many calls of each
  // file operation a remake makes.
  const testsupport::FileBytes data = ReadFileBytes(Dat()), index = ReadFileBytes(Ix());
  faulty_.ResetCounts();
  BTCreateFileBlock(Name(), kLen, 1, defs);
  ASSERT_TRUE(IsamOK);
  const int calls[] = {faulty_.Calls(FileOp::kWrite), faulty_.Calls(FileOp::kSync), faulty_.Calls(FileOp::kRename),
                       faulty_.Calls(FileOp::kSyncFolder)};
  const FileOp ops[] = {FileOp::kWrite, FileOp::kSync, FileOp::kRename, FileOp::kSyncFolder};
  // For every operation and every call number counted above, the old files are restored and that
  // one call is failed. The data file must then equal the old one, or be the old length with the
  // in-use byte set, or be a single empty slot. When the data file is unchanged, the index file
  // must be unchanged too.
  for (int o = 0; o < 4; ++o) {
    ASSERT_GT(calls[o], 0);
    for (int n = 1; n <= calls[o]; ++n) {
      testsupport::WriteFileBytes(Dat(), data);
      testsupport::WriteFileBytes(Ix(), index);
      faulty_.FailNth(ops[o], n, winerr::kDiskFull);
      BTCreateFileBlock(Name(), kLen, 1, defs);
      faulty_.ClearFaults();
      EXPECT_FALSE(IsamOK) << static_cast<int>(ops[o]) << "/" << n;
      EXPECT_TRUE(std::filesystem::exists(Dat())) << static_cast<int>(ops[o]) << "/" << n;
      EXPECT_TRUE(std::filesystem::exists(Ix())) << static_cast<int>(ops[o]) << "/" << n;
      const testsupport::FileBytes now = ReadFileBytes(Dat());
      const bool asBefore = now == data;
      const bool markedOld = now.size() == data.size() && now[kInUseOffset] == 1;
      const bool empty = now.size() == static_cast<std::size_t>(kLen);
      EXPECT_TRUE(asBefore || markedOld || empty) << static_cast<int>(ops[o]) << "/" << n;
      if (asBefore) {
        EXPECT_TRUE(ReadFileBytes(Ix()) == index) << static_cast<int>(ops[o]) << "/" << n;
      }
    }
  }
}

// A change whose mark cannot be made durable is not made; after that failed
// sync nothing more of the fileblock counts as done (the sync that would work
// next could vouch for dropped pages): every later change and the close fail
// too, the mark stays, and the next open repairs.
TEST_F(IsamTest, TheMarkIsDurableBeforeTheFirstChange) {
  FileBlock* fb = CreateOpen();
  faulty_.ResetCounts();
  // The first sync is the one that would make the mark durable. Failing it must stop the add
  // before any record is written, so the file stays one slot long.
  faulty_.FailNth(FileOp::kSync, 1, winerr::kIoDevice);
  int32_t nr = 0;
  auto r = Rec(1);
  BTAddRec(fb, nr, r.data());
  EXPECT_EQ(IsamError, kBtCoreUnexpectedOsError);
  // The mark, and its boot stamp taken back after the failed sync.
  EXPECT_EQ(faulty_.Calls(FileOp::kWrite), 2) << "only the mark was written";
  EXPECT_EQ(std::filesystem::file_size(Dat()), static_cast<uintmax_t>(kLen));
  // After the failed sync, the fileblock refuses further changes without trying to sync again: the
  // sync count stays 1.
  BTAddRec(fb, nr, r.data());
  EXPECT_EQ(IsamError, kBtCoreUnexpectedOsError);
  EXPECT_EQ(faulty_.Calls(FileOp::kSync), 1);
  EXPECT_EQ(std::filesystem::file_size(Dat()), static_cast<uintmax_t>(kLen));
  // The close fails too and leaves the mark on disk, so the next open is refused and the table is
  // rebuilt.
  BTCloseFileBlock(fb);
  EXPECT_FALSE(IsamOK);
  EXPECT_EQ(DiskHeader().inUse, 1);
  EXPECT_EQ(Open(), nullptr);
  EXPECT_EQ(IsamError, kBtCoreIndexCorrupt);
}

TEST_F(IsamTest, FailedCommitLeavesTheMark) {
  const IndexDef defs[1] = {{4, 0}};
  FileBlock* fb = CreateOpen(1, defs);
  Add(fb, 1);
  // Only the data file was written (the index file is not synced): its sync,
  // the one before the mark is cleared, fails, at the commit and at the close.
  faulty_.FailNth(FileOp::kSync, 1, winerr::kIoDevice);
  // The failed commit leaves the mark on disk and keeps the fileblock flagged as modified, so its
  // changes still count as uncommitted.
  BTFlushFileBlock(fb);
  EXPECT_FALSE(IsamOK);
  EXPECT_EQ(DiskHeader().inUse, 1);
  EXPECT_TRUE(fb->modified);
  faulty_.FailNth(FileOp::kSync, 1, winerr::kIoDevice);
  BTCloseFileBlock(fb);
  EXPECT_FALSE(IsamOK);
  // A failed close still sets the caller's pointer to nullptr.
  EXPECT_EQ(fb, nullptr);
  EXPECT_EQ(DiskHeader().inUse, 1);
  EXPECT_EQ(Open(), nullptr);
  EXPECT_EQ(IsamError, kBtCoreIndexCorrupt);
}

// A sync of the data file that fails takes the boot out of the mark's stamp
// (the system may have dropped what it held), while the torn-write batch of
// the writes that sync was for stays to be replayed: the power fails next,
// one sector of a record that crosses a sector's end is lost, and the repair
// must still take the batch for the file's own and make the record whole.
TEST_F(IsamTest, ABatchStaysReplayableWhenAFailedSyncWithdrawsTheBoot) {
  // 17 * 30 = 510, so record 17 occupies bytes 510 to 539 and crosses the 512-byte boundary.
  constexpr std::int32_t kCrossing = 17;  // bytes 510..539: across 512
  FileBlock* fb = CreateOpen();
  ASSERT_NE(fb, nullptr);
  // Twenty records and a flush make record 17 exist and committed before the change under test.
  for (int i = 0; i < 20; ++i) Add(fb, 'A');
  BTFlushFileBlock(fb);
  ASSERT_TRUE(IsamOK) << IsamError;
  auto record = Rec('B');
  BTPutRec(fb, kCrossing, record.data(), false);
  ASSERT_TRUE(IsamOK) << IsamError;
  const auto marked = ReadFileBytes(Dat());
  ASSERT_NE(GetInt32(marked.data() + kStampBootOffset), 0) << "a one-user mark names its boot";
  faulty_.FailNth(FileOp::kSync, 1, winerr::kIoDevice);
  BTFlushFileBlock(fb);
  ASSERT_FALSE(IsamOK);
  // After the failed sync, the boot field of the stamp must read 0.
  EXPECT_EQ(GetInt32(ReadFileBytes(Dat()).data() + kStampBootOffset), 0) << "the boot was not withdrawn";
  BTCloseFileBlock(fb);
  // The record's bytes past 512 never reached the disk.
  const auto old = Rec('A');
  // Simulates a lost sector: bytes 512 to 539 get the old record's bytes from offset 2 onward (512
  // - 510), so the record is half new and half old.
  PatchFileBytes(Dat(), 512, std::vector<uint8_t>(old.begin() + (512 - kCrossing * kLen), old.end()));
  // Empties any journals set aside earlier, so the check after recovery sees only what this
  // recovery set aside.
  IsamTakeSetAsideJournals();
  ASSERT_TRUE(IsamRecoverTornRecords(Name())) << IsamError;
  EXPECT_TRUE(IsamTakeSetAsideJournals().empty()) << "the batch of the file's own writes was refused";
  const auto bytes = ReadFileBytes(Dat());
  EXPECT_TRUE(std::vector<uint8_t>(bytes.begin() + kCrossing * kLen, bytes.begin() + (kCrossing + 1) * kLen) == record)
      << "the record stays half new";
}

// Records what reaches the data file: writes (with the in-use byte they leave
// when they cover it) and syncs, in order.
class DataFileLog final : public testsupport::PassThroughFileApi {
 public:
  using PassThroughFileApi::PassThroughFileApi;
  struct Event {
    char what;  // 'W' write, 'S' sync
    int64_t pos = 0;
    std::size_t count = 0;
    int mark = -1;  // byte 20 after the write, -1 when not covered
  };
  int handle = -1;
  std::vector<Event> events;

  // A write covers the in-use byte when it starts at or before kInUseOffset and ends after it; the
  // byte's index within the buffer is then kInUseOffset - pos.
  uint32_t WriteAt(int h, int64_t pos, const void* b, std::size_t n, std::size_t& d) override {
    if (h == handle) {
      Event e{'W', pos, n};
      if (pos <= kInUseOffset && pos + static_cast<int64_t>(n) > kInUseOffset)
        e.mark = static_cast<const uint8_t*>(b)[kInUseOffset - pos];
      events.push_back(e);
    }
    return inner_.WriteAt(h, pos, b, n, d);
  }
  uint32_t Sync(int h) override {
    if (h == handle) events.push_back(Event{'S'});
    return inner_.Sync(h);
  }
};

// The log is installed after the create and open, so it sees only the write cycles of the adds,
// the flush and the close on the data file's handle.
TEST_F(IsamTest, CommitMakesTheHeaderDurableBeforeClearingTheMark) {
  const IndexDef defs[1] = {{4, 0}};
  FileBlock* fb = CreateOpen(1, defs);
  ASSERT_NE(fb, nullptr);
  DataFileLog log(real_);
  log.handle = fb->dataFile.handle;
  SetFiles(&log);
  Add(fb, 1);
  Add(fb, 2);
  BTFlushFileBlock(fb);
  ASSERT_TRUE(IsamOK) << IsamError;
  // A flush leaves the cleared mark to the next sync; a close makes it durable.
  ASSERT_FALSE(log.events.empty());
  // After the flush, the last event is a write that clears the mark, with no sync after it.
  EXPECT_EQ(log.events.back().what, 'W');
  EXPECT_EQ(log.events.back().mark, 0);
  log.events.clear();
  Add(fb, 3);
  BTCloseFileBlock(fb);
  ASSERT_TRUE(IsamOK) << IsamError;
  // The log is a local object, so the fault-injecting API is installed again before the log goes
  // out of scope.
  SetFiles(&faulty_);

  const auto& ev = log.events;
  ASSERT_GE(ev.size(), 4u);
  // The mark goes first and is durable before any record is written.
  EXPECT_EQ(ev[0].what, 'W');
  EXPECT_EQ(ev[0].mark, 1);
  EXPECT_EQ(ev[1].what, 'S');
  // The only write that clears it is the last, alone, and followed by a sync.
  const auto& clear = ev[ev.size() - 2];
  EXPECT_EQ(clear.what, 'W');
  EXPECT_EQ(clear.pos, kInUseOffset);
  // The in-use byte, and the mark's stamp with it.
  EXPECT_EQ(clear.count, static_cast<std::size_t>(StampedHeaderBytes(kLen) - kInUseOffset));
  EXPECT_EQ(clear.mark, 0);
  EXPECT_EQ(ev.back().what, 'S');
  // Events with mark -1 did not touch the in-use byte, so only events that wrote 0 count as an
  // early clear.
  for (std::size_t i = 0; i + 2 < ev.size(); ++i)
    EXPECT_NE(ev[i].mark, 0) << "event " << i << " cleared the mark early";
  // The header with the new counts was written, still marked, before that
  // sync: a crash between the two leaves a marked file.
  const auto& header = ev[ev.size() - 4];
  EXPECT_EQ(header.what, 'W');
  EXPECT_EQ(header.pos, 0);
  EXPECT_EQ(header.mark, 1);
  EXPECT_EQ(ev[ev.size() - 3].what, 'S');
  EXPECT_EQ(DiskHeader().highest, 3);
  EXPECT_EQ(DiskHeader().inUse, 0);
}

// A flush leaves the cleared mark unsynced; the close that follows it with
// nothing changed in between must still make it durable.
TEST_F(IsamTest, CloseRightAfterAFlushMakesTheClearedMarkDurable) {
  const IndexDef defs[1] = {{4, 0}};
  FileBlock* fb = CreateOpen(1, defs);
  ASSERT_NE(fb, nullptr);
  DataFileLog log(real_);
  log.handle = fb->dataFile.handle;
  SetFiles(&log);
  Add(fb, 1);
  BTFlushFileBlock(fb);
  ASSERT_TRUE(IsamOK) << IsamError;
  BTCloseFileBlock(fb);
  ASSERT_TRUE(IsamOK) << IsamError;
  SetFiles(&faulty_);
  const auto& ev = log.events;
  std::size_t clear = ev.size();
  for (std::size_t i = 0; i < ev.size(); ++i)
    if (ev[i].what == 'W' && ev[i].mark == 0) clear = i;
  ASSERT_LT(clear, ev.size()) << "the mark was never cleared";
  bool synced = false;
  for (std::size_t i = clear + 1; i < ev.size(); ++i) synced = synced || ev[i].what == 'S';
  EXPECT_TRUE(synced) << "the cleared mark was left to the system after the close";
  EXPECT_EQ(DiskHeader().inUse, 0);
}

// The child adds records forever and flushes after every 100th add. After its 51st add it writes
// one byte to the pipe, so the parent's read blocks until the file has changes in it, and then the
// parent kills the child. Exit codes 2, 3 and 4 tell a failed open, add or pipe write apart from
// the kill.
TEST_F(IsamTest, ChildKilledInAWriteCycleLeavesAMarkedFile) {
  BTCreateFileBlock(Name(), kLen, 0, nullptr);
  ASSERT_TRUE(IsamOK);
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    FileBlock* fb = Open();
    if (!fb) _exit(2);
    auto r = Rec(1);
    for (int i = 0;; ++i) {
      int32_t nr = 0;
      BTAddRec(fb, nr, r.data());
      if (!IsamOK) _exit(3);
      if (i == 50) {
        const char c = 'x';
        if (write(pipefd[1], &c, 1) != 1) _exit(4);
      }
      if (i % 100 == 99) BTFlushFileBlock(fb);
    }
  }
  close(pipefd[1]);
  char c = 0;
  ASSERT_EQ(read(pipefd[0], &c, 1), 1);
  close(pipefd[0]);
  ASSERT_EQ(testsupport::SignalChild(pid, SIGKILL), "");
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  FileBlock* fb = Open();
  // If the open succeeds, the kill came when no change was pending, and the file must hold every
  // slot up to highest.
  if (fb) {
    // Killed right after a commit: the file must then be whole.
    const auto size = std::filesystem::file_size(Dat());
    EXPECT_GE(size, static_cast<uintmax_t>(fb->desc[0].highest + 1) * kLen);
    BTCloseFileBlock(fb);
  } else {
    EXPECT_EQ(IsamError, kBtCoreIndexCorrupt);
  }
  // A kill during the first write cycle, before any commit, always leaves the mark.
  BTCreateFileBlock(Name(), kLen, 0, nullptr);
  // This child adds one record and kills itself before any flush or close, so the open below must
  // find the mark.
  const pid_t pid2 = fork();
  ASSERT_GE(pid2, 0);
  if (pid2 == 0) {
    FileBlock* f = Open();
    if (!f) _exit(2);
    auto r = Rec(1);
    int32_t nr = 0;
    BTAddRec(f, nr, r.data());
    raise(SIGKILL);
    _exit(0);
  }
  waitpid(pid2, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(Open(), nullptr);
  EXPECT_EQ(IsamError, kBtCoreIndexCorrupt);
}

TEST_F(IsamTest, ProgramEndClosesWhatIsStillOpen) {
  BTCreateFileBlock(Name(), kLen, 0, nullptr);
  ASSERT_TRUE(IsamOK);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    FileBlock* fb = Open();
    if (!fb) _exit(2);
    auto r = Rec(1);
    int32_t nr = 0;
    BTAddRec(fb, nr, r.data());
    if (!IsamOK) _exit(3);
    // std::exit runs the normal program-end path (unlike _exit). The parent then expects the table
    // to open cleanly with the one record.
    std::exit(0);  // a program that ends with a table open
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  FileBlock* fb = Open();
  ASSERT_NE(fb, nullptr) << IsamError;
  EXPECT_EQ(BTUsedRecCount(fb), 1);
  BTCloseFileBlock(fb);
}

TEST_F(IsamTest, RecordHookSeesWritesAndReads) {
  struct Seen {
    std::vector<int> dirs;
  } seen;
  FileBlock* fb = CreateOpen();
  // The hook gets the record, its length, a direction and the context pointer. XOR with 0x5A over
  // bytes 4 onward undoes itself when applied twice, so reads recover the caller's bytes.
  fb->hook = [](uint8_t* rec, int32_t len, int dir, void* ctx) {
    static_cast<Seen*>(ctx)->dirs.push_back(dir);
    for (int32_t i = 4; i < len; ++i) rec[i] ^= 0x5A;  // a stand-in cipher
  };
  fb->hookContext = &seen;
  // With hookKeep false, the caller's buffer comes back unchanged after the add, while the file
  // holds the transformed bytes.
  fb->hookKeep = false;
  auto r = Rec(0x10);
  int32_t nr = 0;
  BTAddRec(fb, nr, r.data());
  EXPECT_EQ(r, Rec(0x10)) << "the caller gets its buffer back";
  EXPECT_EQ(ReadFileBytes(Dat())[kLen + 4], 0x10 ^ 0x5A);
  std::vector<uint8_t> back(kLen);
  BTGetRec(fb, nr, back.data(), false);
  EXPECT_EQ(back, Rec(0x10));
  // One add and one get produce three hook calls: one with direction 0, then two with direction 1.
  EXPECT_EQ(seen.dirs, (std::vector<int>{0, 1, 1}));
  BTCloseFileBlock(fb);
}

// IsamErrorClass is read from the global IsamError, so each case sets that code directly. Code 0
// is class 0, and the cases map the listed codes to classes 1 to 4.
TEST_F(IsamTest, ErrorClasses) {
  const struct {
    int32_t code;
    int cls;
  } cases[] = {{0, 0},     {10200, 1}, {10299, 1}, {9903, 1},  {10410, 1}, {9900, 2},
               {10065, 2}, {10399, 2}, {10001, 3}, {10009, 3}, {10010, 4}, {10170, 4}};
  for (const auto& c : cases) {
    IsamError = c.code;
    EXPECT_EQ(IsamErrorClass(), c.cls) << c.code;
  }
  IsamResetStatus();
}

// A delete removes both the data and index files; deleting again reports kBtFileNotFoundGeneral.
TEST_F(IsamTest, DeleteFileBlockErasesItsFiles) {
  const IndexDef defs[1] = {{4, 0}};
  BTCreateFileBlock(Name(), kLen, 1, defs);
  BTDeleteFileBlock(Name());
  EXPECT_TRUE(IsamOK);
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
  BTDeleteFileBlock(Name());
  EXPECT_EQ(IsamError, kBtFileNotFoundGeneral);
}

// While the fileblock is open, both a create and a delete of its name are refused with
// kBtCoreUnexpectedOsError. The open fileblock keeps working, and after a close the reopen counts
// both records.
TEST_F(IsamTest, AnOpenFileblockIsNeitherRecreatedNorDeleted) {
  // Linux would let both go ahead and the open fileblock would go on writing
  // into files nobody can find again.
  FileBlock* fb = CreateOpen();
  Add(fb, 1);
  BTFlushFileBlock(fb);
  BTCreateFileBlock(Name(), kLen, 0, nullptr);
  EXPECT_FALSE(IsamOK);
  EXPECT_EQ(IsamError, kBtCoreUnexpectedOsError);
  BTDeleteFileBlock(Name());
  EXPECT_FALSE(IsamOK);
  EXPECT_EQ(IsamError, kBtCoreUnexpectedOsError);
  Add(fb, 2);
  BTCloseFileBlock(fb);
  ASSERT_TRUE(IsamOK);
  fb = Open();
  ASSERT_NE(fb, nullptr) << IsamError;
  EXPECT_EQ(BTUsedRecCount(fb), 2);
  BTCloseFileBlock(fb);
  BTDeleteFileBlock(Name());
  EXPECT_TRUE(IsamOK) << "closed, it can go";
}

// Net mode 2 allows networked opens. A networked read-only open is refused because it cannot have
// a dialog file.
TEST_F(IsamTest, DialogFileOfANetworkOpen) {
  BTExitIsam();
  ASSERT_GE(BTInitIsam(2, 16), 8);
  BTCreateFileBlock(Name(), kLen, 0, nullptr);
  const std::string dia = Name() + ".dia";
  FileBlock* ro = nullptr;
  BTOpenFileBlock(ro, Name(), true, true, false, false);
  EXPECT_EQ(ro, nullptr);
  EXPECT_EQ(IsamError, kBtCoreNoDialogReadOnly);

  FileBlock* a = nullptr;
  FileBlock* b = nullptr;
  BTOpenFileBlock(a, Name(), false, true, false, false);
  ASSERT_NE(a, nullptr) << IsamError;
  // The first networked open initialises it: marker word and 51 slots.
  EXPECT_EQ(std::filesystem::file_size(dia), 3u + 51u * DialogSlotSize(0));
  // The open guard was given back: a second open gets it at once.
  BTOpenFileBlock(b, Name(), false, true, false, false);
  ASSERT_NE(b, nullptr) << IsamError;
  BTCloseFileBlock(b);
  BTCloseFileBlock(a);
  EXPECT_TRUE(IsamOK);
  // Opened for writing without the network, a leftover dialog file goes.
  a = Open();
  ASSERT_NE(a, nullptr);
  EXPECT_FALSE(std::filesystem::exists(dia));
  BTCloseFileBlock(a);
}

// A ';' separates the data base name from the index base name. A dot in a folder name is not an
// extension, an existing extension is replaced, and a 300-character folder name is kept whole.
TEST(FileBlockNameTest, SplitAndExtensions) {
  const struct {
    const char* name;
    const char* data;
    const char* index;
  } cases[] = {
      {"C:\\data\\t1;C:\\data\\t1x", "C:\\data\\t1.dat", "C:\\data\\t1x.ix"},
      {"C:\\data.old\\t1", "C:\\data.old\\t1.dat", "C:\\data.old\\t1.ix"},
      {"t1.bak", "t1.dat", "t1.ix"},
      {"/srv/data.d/ravod", "/srv/data.d/ravod.dat", "/srv/data.d/ravod.ix"},
  };
  for (const auto& c : cases) {
    const FileBlockNames n = MakeFileBlockNames(c.name);
    EXPECT_EQ(n.data, c.data) << c.name;
    EXPECT_EQ(n.index, c.index) << c.name;
  }
  const std::string longName = "/" + std::string(300, 'a') + "/t";
  EXPECT_EQ(MakeFileBlockNames(longName).data, longName + ".dat") << "never cut";
  // DialogSlotSize gives 2 for 7 and 1 for 6.
  EXPECT_EQ(DialogSlotSize(7), 2);
  EXPECT_EQ(DialogSlotSize(6), 1);
}

// Records read once are served again without the file; every change made
// through the fileblock, a torn one included, shows in the next read exactly
// as the disk has it.
TEST_F(IsamTest, RecordReadsAfterChangesShowWhatTheDiskHolds) {
  FileBlock* fb = CreateOpen();
  ASSERT_NE(fb, nullptr);
  // 200 records give the read cache several records to hold; the first pass reads each record once
  // from the file.
  for (uint8_t f = 1; f <= 200; ++f) Add(fb, f);
  std::vector<uint8_t> got(kLen);
  auto read = [&](int32_t nr) {
    BTGetRec(fb, nr, got.data(), false);
    EXPECT_TRUE(IsamOK) << IsamError;
    return got;
  };
  auto onDisk = [&](int32_t nr) {
    auto bytes = ReadFileBytes(Dat());
    return std::vector<uint8_t>(bytes.begin() + nr * kLen, bytes.begin() + (nr + 1) * kLen);
  };
  for (int32_t nr = 1; nr <= 200; ++nr) ASSERT_EQ(read(nr), Rec(static_cast<uint8_t>(nr))) << nr;
  faulty_.ResetCounts();
  // Reading all 200 again in reverse must make no read calls, since every record is served from
  // memory.
  for (int32_t nr = 200; nr >= 1; --nr) ASSERT_EQ(read(nr), Rec(static_cast<uint8_t>(nr))) << nr;
  EXPECT_EQ(faulty_.Calls(FileOp::kRead), 0);

  auto r = Rec(90);
  // A put through the fileblock must show in the next read.
  BTPutRec(fb, 100, r.data(), false);
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_EQ(read(100), r);

  // A second delete sees the first one's mark and is refused.
  BTDeleteRec(fb, 100);
  ASSERT_TRUE(IsamOK) << IsamError;
  // After the delete, the read must return what the disk holds for slot 100: its link word
  // (non-zero here) instead of the zero word of a live record.
  EXPECT_EQ(read(100), onDisk(100));
  EXPECT_NE(GetInt32(got.data()), 0);
  BTDeleteRec(fb, 100);
  EXPECT_EQ(IsamError, kBtCoreDeleteRecordRange);
  IsamResetStatus();

  // Half of a rewrite lands: the read shows those bytes, not the old record
  // nor the new one.
  faulty_.FailNth(FileOp::kWrite, 1, winerr::kDiskFull, kLen / 2);
  auto torn = Rec(77);
  BTPutRec(fb, 150, torn.data(), false);
  EXPECT_FALSE(IsamOK);
  IsamResetStatus();
  const auto disk = onDisk(150);
  ASSERT_NE(disk, Rec(150));
  ASSERT_NE(disk, torn);
  EXPECT_EQ(read(150), disk);

  // A record added after the first read of its block is seen too.
  const int32_t nr = Add(fb, 201);
  EXPECT_EQ(read(nr), Rec(201));
  BTCloseFileBlock(fb);
}

}  // namespace
}  // namespace kv
