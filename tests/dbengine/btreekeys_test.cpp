/*
 * Tests for the key routines of the B-tree core on one fileblock with two indexes, created in a
 * fresh temporary directory by `SetUp` and removed in `TearDown`. Each test drives adds, deletes,
 * finds and steps, and reads each result from the globals `kv::IsamOK` and `kv::IsamError`.
 * `VerifyOnDisk` flushes the fileblock and hands the header values and page readers of one index
 * to the shared tree verifier. `Walk` lists an index by stepping. Other tests patch the `.ix` file
 * bytes directly to check the page layout and the handling of damaged pages.
 */
#include "dbengine/btreekeys.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "dbengine/btbase.h"
#include "dbengine/btree_verify.h"
#include "dbengine/isam.h"

namespace {

using kvtest::Entry;

// The record length given at creation. The record test fills records of this length from byte 4
// on, leaving the first four bytes zero.
constexpr std::int32_t kRecLen = 30;

class BtreeKeys : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv_btkeys_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    kv::InstallBtreePageCache();
    // The pool is set up before any fileblock is created. These arguments are expected to yield
    // `kMinPoolPages`.
    ASSERT_EQ(kv::BTInitIsam(0, 8), kv::kMinPoolPages);
    // Index 1 takes keys of up to 4 bytes and index 2 up to 255. By the duplicate rules the random
    // test expects, index 1 refuses an equal key, while index 2 refuses only an equal key with an
    // equal record number.
    const kv::IndexDef defs[] = {{4, 0}, {255, 1}};
    kv::BTCreateFileBlock(Name(), kRecLen, 2, defs);
    ASSERT_TRUE(kv::IsamOK) << kv::IsamError;
    Open();
  }
  void TearDown() override {
    // `fb_` is still null when `SetUp` stopped before `Open`.
    if (fb_) kv::BTCloseFileBlock(fb_);
    kv::BTExitIsam();
    std::filesystem::remove_all(dir_);
  }
  std::string Name() const { return dir_ + "/keys"; }
  void Open(bool readOnly = false) {
    kv::BTOpenFileBlock(fb_, Name(), readOnly, false, false, false);
    ASSERT_TRUE(kv::IsamOK) << kv::IsamError;
  }
  void Reopen(bool readOnly = false) {
    // The close status is asserted before reopening, so an open cannot hide a failed close.
    kv::BTCloseFileBlock(fb_);
    ASSERT_TRUE(kv::IsamOK) << kv::IsamError;
    Open(readOnly);
  }
  // Writes raw bytes into the index file at a byte offset. Every caller closes the fileblock
  // first.
  void Patch(std::int64_t at, const std::vector<std::uint8_t>& bytes) {
    std::fstream f(Name() + ".ix", std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(at);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // Reads the tree straight from the index file, after a flush.
  testing::AssertionResult VerifyOnDisk(int k, const std::vector<Entry>& model) {
    kv::BTFlushFileBlock(fb_);
    if (!kv::IsamOK) return testing::AssertionFailure() << "flush " << kv::IsamError;
    const kv::KeyDescriptor& d = fb_->desc[static_cast<std::size_t>(k)];
    kvtest::TreeFacts facts;
    facts.root = d.root;
    facts.keyCount = d.keyCount;
    facts.highest = d.highest;
    facts.firstFree = d.firstFree;
    facts.freeCount = d.freeCount;
    // One buffer of the index's section length serves both callbacks. `readPage` sizes its output
    // to match.
    std::vector<std::uint8_t> area(static_cast<std::size_t>(d.sectionLength));
    facts.keyLength = d.keyLength;
    facts.readPage = [&](std::int32_t page, std::vector<std::uint8_t>& out) {
      out.assign(area.size(), 0);
      // A failed read reports `IsamError` as the code. Otherwise `CheckPage` decides, and the
      // verifier takes any nonzero result as a failure.
      if (!kv::IndexPageRead(*fb_, k, page, out.data())) return static_cast<int>(kv::IsamError);
      return kv::CheckPage(out.data(), out.size(), d.keyLength, d.highest);
    };
    facts.freeLink = [&](std::int32_t page) {
      // A free page holds the next free page number in its first four bytes.
      kv::IndexPageRead(*fb_, k, page, area.data());
      return kv::GetInt32(area.data());
    };
    return kvtest::VerifyTree(facts, model);
  }

  std::vector<Entry> Walk(int k, bool forward) {
    std::vector<Entry> out;
    // Clearing the key makes the first step start at an end of the index: the first key going
    // forward, the last going back.
    kv::BTClearKey(fb_, k);
    std::int32_t ref = 0;
    std::string key;
    for (;;) {
      if (forward) kv::BTNextKey(fb_, k, ref, key); else kv::BTPrevKey(fb_, k, ref, key);
      if (!kv::IsamOK) break;
      out.emplace_back(key, ref);
    }
    // The loop must end on the end-of-index status for its direction. Any other error fails the
    // test even though the loop stops the same way.
    EXPECT_EQ(kv::IsamError, forward ? kv::kBtCoreNoNextKey : kv::kBtCoreNoPrevKey);
    // A backward walk is reversed so that both directions compare against the same ascending
    // model.
    if (!forward) std::reverse(out.begin(), out.end());
    return out;
  }

  std::string dir_;
  kv::FileBlock* fb_ = nullptr;
};

TEST_F(BtreeKeys, AnAddWithoutARecordNumberIsRefusedAndLeavesTheIndexReadable) {
  kv::BTAddKey(fb_, 1, 7, "abc");
  ASSERT_TRUE(kv::IsamOK) << kv::IsamError;
  // Zero, negative and the most negative record numbers are all refused with the same status.
  for (std::int32_t bad : {0, -1, INT32_MIN}) {
    kv::BTAddKey(fb_, 1, bad, "abd");
    EXPECT_EQ(kv::IsamError, kv::kBtCoreWriteRecordZero) << bad;
  }
  Reopen();
  EXPECT_EQ(Walk(1, true), (std::vector<Entry>{{"abc", 7}}));
}

// Two indexes of one fileblock share the eight-buffer pool; both are checked
// against their models on disk and after the fileblock was closed and opened.
TEST_F(BtreeKeys, RandomChangesSurviveFlushAndReopen) {
  // The fixed seed makes every run repeat the same sequence of operations.
  std::mt19937 rng(4242);
  // Slot 0 is unused so that index numbers 1 and 2 select their models directly. A multiset of
  // (key, ref) pairs iterates in the same order as the tree's in-order walk.
  std::multiset<Entry> model[3];
  auto randomKey = [&](int k) {
    // Index 1 gets keys of 1 to 4 bytes. Index 2 gets 252 to 255 bytes, of which only the last
    // four vary. For length 253, bytes 0 to 248 stay 'q' and bytes 249 to 252 are random, so long
    // keys differ only near their end.
    const int len = k == 1 ? 1 + static_cast<int>(rng() % 4) : 252 + static_cast<int>(rng() % 4);
    std::string s(static_cast<std::size_t>(len), 'q');
    for (int i = len > 4 ? len - 4 : 0; i < len; ++i)
      s[static_cast<std::size_t>(i)] = static_cast<char>(rng() % 2 ? "\x00\x01\x7F\x80\xFF"[rng() % 5] : rng());
    return s;
  };
  const int ops = 24000;
  for (int op = 1; op <= ops; ++op) {
    const int k = 1 + static_cast<int>(rng() % 2);
    auto& m = model[k];
    // Adds are chosen 70% of the time for the first 16000 operations and 40% after that, so the
    // trees grow and then shrink. An empty model always adds, so a delete always has an entry to
    // take.
    const bool grow = m.empty() || rng() % 100 < (op < ops * 2 / 3 ? 70 : 40);
    if (grow) {
      const std::string key = randomKey(k);
      const auto ref = static_cast<std::int32_t>(1 + rng() % 50000);
      // Refs start at 1, so `lower_bound` with ref 0 lands on the first entry with this key, if
      // one exists.
      auto it = m.lower_bound({key, 0});
      // Index 1 counts any equal key as a duplicate, while index 2 counts only the same key with
      // the same ref.
      const bool exists = k == 1 ? it != m.end() && it->first == key : m.count({key, ref}) > 0;
      kv::BTAddKey(fb_, k, ref, key);
      ASSERT_EQ(kv::IsamError, exists ? kv::kBtCoreDuplicateKey : 0) << "op " << op;
      if (!exists) m.insert({key, ref});
    } else {
      auto it = m.begin();
      std::advance(it, static_cast<long>(rng() % m.size()));
      kv::BTDeleteKey(fb_, k, it->second, it->first);
      ASSERT_TRUE(kv::IsamOK) << "op " << op << " error " << kv::IsamError;
      m.erase(it);
    }
    // Every 6000 operations, four times in all, both indexes are verified on disk, the fileblock
    // is reopened, and both are verified again and walked in both directions.
    if (op % 6000 == 0) {
      for (int i = 1; i <= 2; ++i) {
        const std::vector<Entry> v(model[i].begin(), model[i].end());
        ASSERT_TRUE(VerifyOnDisk(i, v)) << "index " << i << " op " << op;
      }
      Reopen();
      for (int i = 1; i <= 2; ++i) {
        const std::vector<Entry> v(model[i].begin(), model[i].end());
        ASSERT_TRUE(VerifyOnDisk(i, v)) << "reopened, index " << i << " op " << op;
        ASSERT_EQ(Walk(i, true), v);
        ASSERT_EQ(Walk(i, false), v);
      }
    }
  }
}

// A step that reads its record too gives what the step and a separate record
// read give: the record only when it reads cleanly; an item naming a record
// beyond the file is the step's success alone, the read's failure being the
// caller's own read's to report.
TEST_F(BtreeKeys, AStepWithItsRecordGivesTheStepAndTheRecordRead) {
  // Slot 0 is unused. `BTAddRec` returns the new record number in `nr`, expected to be 1 and then
  // 2.
  std::vector<std::uint8_t> rec[3];
  for (std::int32_t i = 1; i <= 2; ++i) {
    rec[i].assign(kRecLen, 0);
    for (std::size_t b = 4; b < rec[i].size(); ++b) rec[i][b] = static_cast<std::uint8_t>(b * 7 + i);
    std::int32_t nr = 0;
    kv::BTAddRec(fb_, nr, rec[i].data());
    ASSERT_TRUE(kv::IsamOK) << kv::IsamError;
    ASSERT_EQ(nr, i);
  }
  kv::BTAddKey(fb_, 1, 1, "a");
  // Key "b" names record 99, which does not exist because only records 1 and 2 were added.
  kv::BTAddKey(fb_, 1, 99, "b");
  kv::BTAddKey(fb_, 1, 2, "c");
  ASSERT_TRUE(kv::IsamOK) << kv::IsamError;

  struct Step {
    std::int32_t ref;
    const char* key;
    bool recordRead;
    std::int32_t status;
  };
  // The fourth step runs past the end. It keeps "c" and 2 from the step before and reads no
  // record.
  const Step steps[] = {{1, "a", true, 0}, {99, "b", false, 0}, {2, "c", true, 0}, {2, "c", false, kv::kBtCoreNoNextKey}};
  kv::BTClearKey(fb_, 1);
  std::int32_t ref = 0;
  std::string key;
  for (const Step& want : steps) {
    SCOPED_TRACE(want.key);
    // The `0xEE` fill shows whether the step wrote into the buffer.
    std::vector<std::uint8_t> got(kRecLen, 0xEE);
    // `read` starts opposite to the expected outcome, so a match proves that the routine set it.
    bool read = !want.recordRead;
    kv::BTNextKeyRec(fb_, 1, ref, key, got.data(), read);
    EXPECT_EQ(kv::IsamError, want.status);
    EXPECT_EQ(kv::IsamOK, want.status == 0);
    EXPECT_EQ(read, want.recordRead);
    EXPECT_EQ(ref, want.ref);
    EXPECT_EQ(key, want.key);
    if (want.recordRead) {
      EXPECT_EQ(got, rec[ref]);
    } else {
      EXPECT_EQ(got, std::vector<std::uint8_t>(kRecLen, 0xEE)) << "a record not read is not written";
    }
  }
  std::vector<std::uint8_t> got(kRecLen);
  // A plain read of record 99 fails with the read error that the step left unreported.
  kv::BTGetRec(fb_, 99, got.data(), false);
  EXPECT_EQ(kv::IsamError, kv::kBtCoreReadError);
}

TEST_F(BtreeKeys, RoutineStatuses) {
  std::int32_t ref = 0;
  std::string key;
  // The fileblock has indexes 1 and 2, so 0, 3 and 257 are out of range.
  for (int bad : {0, 3, 256 + 1}) {
    kv::BTClearKey(fb_, bad);
    EXPECT_EQ(kv::IsamError, kv::kBtCoreInvalidKeyNumber) << bad;
    kv::BTAddKey(fb_, bad, 1, "k");
    EXPECT_EQ(kv::IsamError, kv::kBtCoreInvalidKeyNumber) << bad;
  }
  // Five bytes exceed index 1's key length of 4.
  kv::BTAddKey(fb_, 1, 1, "abcde");
  EXPECT_EQ(kv::IsamError, kv::kBtCoreKeyTooLong);
  kv::BTAddKey(fb_, 1, 1, "abcd");
  ASSERT_TRUE(kv::IsamOK);
  // The ref does not matter in index 1: an equal key with ref 2 is a duplicate.
  kv::BTAddKey(fb_, 1, 2, "abcd");
  EXPECT_EQ(kv::IsamError, kv::kBtCoreDuplicateKey);
  // A delete must match both key and ref, so ("abcd", 2) is not found even though "abcd" exists
  // with ref 1.
  kv::BTDeleteKey(fb_, 1, 2, "abcd");
  EXPECT_EQ(kv::IsamError, kv::kBtCoreDeleteKeyNotFound);
  kv::BTFindKey(fb_, 1, ref, "abcd");
  EXPECT_TRUE(kv::IsamOK);
  EXPECT_EQ(ref, 1);
  key = "zz";
  // "zz" lies above every key. That status falls in error class 1.
  kv::BTSearchKey(fb_, 1, ref, key);
  EXPECT_EQ(kv::IsamError, kv::kBtCoreSearchNoKey);
  EXPECT_EQ(kv::IsamErrorClass(), 1);

  // A read-only fileblock refuses changes but still answers finds.
  Reopen(true);
  kv::BTAddKey(fb_, 1, 3, "b");
  EXPECT_EQ(kv::IsamError, kv::kBtCoreReadOnly);
  kv::BTFindKey(fb_, 1, ref, "abcd");
  EXPECT_TRUE(kv::IsamOK);
}

TEST_F(BtreeKeys, ChangingKeysMarksTheDataFileInUse) {
  kv::BTAddKey(fb_, 1, 1, "abcd");
  ASSERT_TRUE(kv::IsamOK);
  std::ifstream dat(Name() + ".dat", std::ios::binary);
  char header[21];
  dat.read(header, 21);
  // Byte 20 of the data file's header is set to 1 once a key has changed while the fileblock is
  // open.
  EXPECT_EQ(header[20], 1);
}

// The bytes of the index file after a root split, read without the page
// decoder: slot S = 812 + 16374, page p of index k at p * S + B(k), a page as
// item count, leftmost child and items of record number, right child, key
// length and key bytes.
TEST_F(BtreeKeys, PagesLieInTheIndexFileAsLaidOut) {
  // The value is written most significant byte first, so byte order equals numeric order and key i
  // sorts at place i.
  auto be32 = [](std::uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  // The 63rd key overfills a page of 62 items. The root splits into leaves 1 and 2 of 31 keys each
  // under a new root, page 3, which holds key 32.
  for (std::uint32_t i = 1; i <= 63; ++i) {
    kv::BTAddKey(fb_, 1, static_cast<std::int32_t>(i + 100), be32(i));
    ASSERT_TRUE(kv::IsamOK) << kv::IsamError;
  }
  kv::BTAddKey(fb_, 2, 5, "hello");
  ASSERT_TRUE(kv::IsamOK) << kv::IsamError;
  kv::BTCloseFileBlock(fb_);
  ASSERT_TRUE(kv::IsamOK) << kv::IsamError;

  std::ifstream in(Name() + ".ix", std::ios::binary);
  const std::vector<std::uint8_t> ix((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A page of index 1 is (4+9)*62+6 = 812 bytes, and one of index 2 is (255+9)*62+6 = 16374 bytes.
  // Each slot holds one page of each, with index 2's page at offset 812.
  constexpr std::size_t S = 17186, B2 = 812;
  ASSERT_EQ(ix.size(), 4 * S);  // header slot and pages 1-3 of index 1
  // `word` reads a 16-bit count with its low byte first.
  auto i32 = [&](std::size_t at) { return kv::GetInt32(ix.data() + at); };
  auto word = [&](std::size_t at) { return ix[at] | ix[at + 1] << 8; };
  auto bytes = [&](std::size_t at, std::size_t n) { return std::string(ix.begin() + at, ix.begin() + at + n); };
  EXPECT_EQ(i32(16), 3);   // root of index 1: the page made last
  EXPECT_EQ(i32(8), 3);
  EXPECT_EQ(i32(22), 63);
  EXPECT_EQ(i32(B2 + 16), 1);

  // The root holds one item: leftmost child 1, ref 32+100 = 132, right child 2, key length 4, then
  // key 32.
  const std::size_t root = 3 * S;
  EXPECT_EQ(word(root), 1);
  EXPECT_EQ(i32(root + 2), 1);
  EXPECT_EQ(i32(root + 6), 132);
  EXPECT_EQ(i32(root + 10), 2);
  EXPECT_EQ(ix[root + 14], 4);
  EXPECT_EQ(bytes(root + 15, 4), be32(32));

  const std::size_t right = 2 * S;
  EXPECT_EQ(word(right), 31);
  EXPECT_EQ(i32(right + 2), 0);
  // The right leaf's 31st item follows the 6-byte header and 30 items of 13 bytes. It has ref
  // 63+100 = 163, right child 0 and its key after ref, child and length (4+4+1 = 9 bytes).
  const std::size_t last = right + 6 + 30 * 13;
  EXPECT_EQ(i32(last), 163);
  EXPECT_EQ(i32(last + 4), 0);
  EXPECT_EQ(bytes(last + 9, 4), be32(63));

  // Index 2's page 1 shares slot 1 with index 1's page 1 and holds its one item, "hello" with ref
  // 5.
  const std::size_t other = S + B2;
  EXPECT_EQ(word(other), 1);
  EXPECT_EQ(i32(other + 6), 5);
  EXPECT_EQ(ix[other + 14], 5);
  EXPECT_EQ(bytes(other + 15, 5), "hello");
}

// An index whose header says 31 items per page has pages half the size the
// tree fills: its routines refuse it (a rebuild makes it whole) instead of
// filling pages that cannot be written back, and the other index works on.
TEST_F(BtreeKeys, IndexOfFewerItemsPerPageIsRefused) {
  kv::BTCloseFileBlock(fb_);
  // Index 2's fields in the header slot begin at 812, the length of an index 1 page. The patched
  // page length is (255+9)*31+6 = 8190.
  const std::int64_t base2 = (4 + 9) * 62 + 6;
  const std::int32_t smallPage = (255 + 9) * 31 + 6;
  Patch(base2 + 12, {static_cast<std::uint8_t>(smallPage), static_cast<std::uint8_t>(smallPage >> 8), 0, 0});
  Patch(base2 + 26, {31, 0});
  // A file laid out for such pages: its one slot is as long as the pages.
  std::filesystem::resize_file(Name() + ".ix", static_cast<std::uintmax_t>(base2 + smallPage));
  Open();
  ASSERT_EQ(fb_->desc[2].keyLength, 255);
  // Each add to index 2 is refused as corrupt, and so is a search, while index 1 still adds and
  // flushes.
  for (std::int32_t i = 1; i <= 40; ++i) {
    kv::BTAddKey(fb_, 2, i, std::string(250, 'k') + std::to_string(100 + i));
    EXPECT_EQ(kv::IsamError, kv::kBtCoreIndexCorrupt) << i;
  }
  std::int32_t ref = 0;
  std::string key = "k";
  kv::BTSearchKey(fb_, 2, ref, key);
  EXPECT_EQ(kv::IsamError, kv::kBtCoreIndexCorrupt);
  kv::BTAddKey(fb_, 1, 1, "abcd");
  EXPECT_TRUE(kv::IsamOK) << kv::IsamError;
  kv::BTFlushFileBlock(fb_);
  EXPECT_TRUE(kv::IsamOK) << kv::IsamError;
}

// Damaged pages on disk report an index error, whatever the routine.
TEST_F(BtreeKeys, DamagedIndexReportsIndexError) {
  // The keys are the big-endian bytes of 1 to 100. That is more than one page holds, so the root
  // is an inner page.
  for (std::uint32_t i = 1; i <= 100; ++i) {
    const std::string key{static_cast<char>(0), static_cast<char>(0), static_cast<char>(i >> 8),
                          static_cast<char>(i)};
    kv::BTAddKey(fb_, 1, static_cast<std::int32_t>(i), key);
    ASSERT_TRUE(kv::IsamOK);
  }
  // The root and its file position are taken before the reopen, while the tree is known to be
  // good.
  const std::int32_t root = fb_->desc[1].root;
  const std::int64_t rootPos = kv::IndexPagePos(*fb_, 1, root);
  Reopen();
  struct Case {
    const char* what;
    std::int64_t at;
    std::vector<std::uint8_t> bytes;
  };
  // Each case damages the root: a count above any page, an inner page with no items, a child
  // number past the file, a child pointing back at the root, and the first item's key length byte
  // (header 6 plus ref 4 and child 4) set above the index's 4.
  const Case cases[] = {
      {"item count 200", rootPos, {200, 0}},
      {"inner root without items", rootPos, {0, 0}},
      {"leftmost child far beyond the file", rootPos + 2, {0xFF, 0xFF, 0, 0}},
      {"leftmost child is the root itself", rootPos + 2,
       {static_cast<std::uint8_t>(root), 0, 0, 0}},
      {"key length 9 in an index of 4", rootPos + 6 + 8, {9}},
  };
  // Each case works on a backup made while the fileblock is closed and restores it afterwards, so
  // the cases do not affect one another. Find, step and add must each report the index as corrupt.
  for (const auto& c : cases) {
    kv::BTCloseFileBlock(fb_);
    std::filesystem::copy_file(Name() + ".ix", Name() + ".ix.good",
                               std::filesystem::copy_options::overwrite_existing);
    Patch(c.at, c.bytes);
    Open();
    std::int32_t ref = 0;
    std::string key;
    kv::BTFindKey(fb_, 1, ref, std::string("\0\0\0\x01", 4));
    EXPECT_EQ(kv::IsamError, kv::kBtCoreIndexCorrupt) << c.what;
    kv::BTClearKey(fb_, 1);
    kv::BTNextKey(fb_, 1, ref, key);
    EXPECT_EQ(kv::IsamError, kv::kBtCoreIndexCorrupt) << c.what;
    kv::BTAddKey(fb_, 1, 500, std::string("\0\0\0\0", 4));
    EXPECT_EQ(kv::IsamError, kv::kBtCoreIndexCorrupt) << c.what;
    kv::BTCloseFileBlock(fb_);
    std::filesystem::copy_file(Name() + ".ix.good", Name() + ".ix",
                               std::filesystem::copy_options::overwrite_existing);
    Open();
  }
}

}  // namespace
