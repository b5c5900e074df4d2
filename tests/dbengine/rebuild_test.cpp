#include "dbengine/rebuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "dbengine/btbase.h"
#include "dbengine/btreekeys.h"
#include "dbengine/bufrec.h"
#include "dbengine/isam.h"
#include "dbengine/netlock.h"
#include "dbengine/reccipher.h"
#include "dbengine/support/filebytes.h"
#include "dbengine/support/passthroughfiles.h"
#include "platform/posixfile.h"

namespace kv {
namespace {

using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// Record layout of the fixture: 0-3 delete mark, 4-7 id (index 1, unique),
// 8-11 group (index 2, duplicates), 12-15 code (index 3, unique), rest filler.
constexpr std::int32_t kLen = 40;
const IndexDef kDefs[3] = {{4, 0}, {4, 1}, {4, 0}};

struct Row {
  std::uint32_t id, group, code;
};

std::vector<std::uint8_t> MakeRec(const Row& r) {
  std::vector<std::uint8_t> rec(kLen, 0);
  auto put = [&](int at, std::uint32_t v) {
    for (int i = 3; i >= 0; --i, v >>= 8) rec[static_cast<std::size_t>(at + i)] = static_cast<std::uint8_t>(v);
  };
  put(4, r.id);
  put(8, r.group);
  put(12, r.code);
  for (int p = 16; p < kLen; ++p) rec[static_cast<std::size_t>(p)] = static_cast<std::uint8_t>(r.id * 3 + p);
  return rec;
}

void BuildKey(const std::uint8_t* rec, int index, std::string& key) {
  key.assign(reinterpret_cast<const char*>(rec) + 4 * index, 4);
}

// Converter into a longer layout: live records keep their bytes and get a
// filler of 0xEE; deleted ones are dropped.
bool WidenRecord(const std::uint8_t* oldRec, std::uint8_t* newRec, std::int32_t& len) {
  if (GetInt32(oldRec) != 0) return false;
  std::memcpy(newRec, oldRec, kLen);
  std::memset(newRec + kLen, 0xEE, static_cast<std::size_t>(len - kLen));
  return true;
}

// A crash after the nth change reaching the disk: from then on nothing that
// changes a file gets through (writes, truncations, renames, removals,
// creations, syncs); reads still work. Or, with FailWrite, only the nth write
// fails and the run goes on to its own clean-up.
class CrashApi final : public testsupport::PassThroughFileApi {
 public:
  using PassThroughFileApi::PassThroughFileApi;
  void CrashAt(int n) {
    at_ = n;
    count_ = 0;
    writeAt_ = writes_ = 0;
  }
  void FailWrite(int n) {
    CrashAt(0);
    writeAt_ = n;
  }
  bool Crashed() const { return (at_ > 0 && count_ >= at_) || (writeAt_ > 0 && writes_ >= writeAt_); }

  uint32_t Open(const std::string& p, const FileOpenFlags& f, int& h) override {
    if ((f.create || f.createNew) && Tick()) return winerr::kIoDevice;
    return inner_.Open(p, f, h);
  }
  uint32_t WriteAt(int h, int64_t pos, const void* b, std::size_t c, std::size_t& d) override {
    d = 0;
    if (writeAt_ > 0 && ++writes_ == writeAt_) return winerr::kDiskFull;
    return Tick() ? winerr::kIoDevice : inner_.WriteAt(h, pos, b, c, d);
  }
  uint32_t Truncate(int h, int64_t s) override { return Tick() ? winerr::kIoDevice : inner_.Truncate(h, s); }
  uint32_t Sync(int h) override { return Tick() ? winerr::kIoDevice : inner_.Sync(h); }
  uint32_t Remove(const std::string& p) override { return Tick() ? winerr::kIoDevice : inner_.Remove(p); }
  uint32_t Rename(const std::string& a, const std::string& b, bool r) override {
    return Tick() ? winerr::kIoDevice : inner_.Rename(a, b, r);
  }
  uint32_t SyncFolder(const std::string& f) override { return Tick() ? winerr::kIoDevice : inner_.SyncFolder(f); }

 private:
  bool Tick() { return at_ > 0 && ++count_ >= at_; }
  int at_ = 0;
  int count_ = 0;
  int writeAt_ = 0;
  int writes_ = 0;
};

// Notes the calls that make something durable or change a file, by the
// file's name: "sync t.msg", "syncdir", "write t.dat@120", "create t.msg".
class RecordingApi final : public testsupport::PassThroughFileApi {
 public:
  using PassThroughFileApi::PassThroughFileApi;
  std::vector<std::string> events;

  uint32_t Open(const std::string& p, const FileOpenFlags& f, int& h) override {
    const uint32_t e = inner_.Open(p, f, h);
    if (e == 0) {
      names_[h] = std::filesystem::path(p).filename().string();
      if (f.create || f.createNew) events.push_back("create " + names_[h]);
    }
    return e;
  }
  uint32_t WriteAt(int h, int64_t pos, const void* b, std::size_t c, std::size_t& d) override {
    events.push_back("write " + names_[h] + "@" + std::to_string(pos));
    return inner_.WriteAt(h, pos, b, c, d);
  }
  uint32_t Sync(int h) override {
    events.push_back("sync " + names_[h]);
    return inner_.Sync(h);
  }
  uint32_t SyncFolder(const std::string& f) override {
    events.push_back("syncdir");
    return inner_.SyncFolder(f);
  }

 private:
  std::map<int, std::string> names_;
};

class RebuildTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv_rebuild_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    InstallBtreePageCache();
    Init();
  }
  void TearDown() override {
    BTExitIsam();
    SetFiles(nullptr);
    AddNullKeys = true;
    std::filesystem::remove_all(dir_);
  }
  void Init() { ASSERT_GE(BTInitIsam(2, 64), 8); }
  std::string Name() const { return dir_ + "/t"; }
  std::string File(const char* ext) const { return Name() + "." + ext; }

  FileBlock* Open(bool net = false) {
    FileBlock* fb = nullptr;
    BTOpenFileBlock(fb, Name(), false, net, false, false);
    return fb;
  }

  // Creates the table with the rows; rows with keyed == false get no keys.
  void Create(const std::vector<Row>& rows, bool keyed = true, std::string_view cipher = {}) {
    BTCreateFileBlock(Name(), kLen, 3, kDefs);
    ASSERT_TRUE(IsamOK) << IsamError;
    FileBlock* fb = Open();
    ASSERT_NE(fb, nullptr) << IsamError;
    for (const Row& r : rows) {
      auto rec = MakeRec(r);
      auto stored = rec;
      if (!cipher.empty()) ScrambleRecordInPlace(stored.data(), stored.size(), cipher, true);
      std::int32_t nr = 0;
      BTAddRec(fb, nr, stored.data());
      ASSERT_TRUE(IsamOK) << IsamError;
      for (int k = 1; keyed && k <= 3; ++k) {
        std::string key;
        BuildKey(rec.data(), k, key);
        BTAddKey(fb, k, nr, key);
        ASSERT_TRUE(IsamOK) << IsamError;
      }
    }
    BTCloseFileBlock(fb);
    ASSERT_TRUE(IsamOK) << IsamError;
  }
  void Delete(std::int32_t nr) {
    FileBlock* fb = Open();
    ASSERT_NE(fb, nullptr);
    std::vector<std::uint8_t> rec(kLen);
    BTGetRec(fb, nr, rec.data(), false);
    for (int k = 1; k <= 3; ++k) {
      std::string key;
      BuildKey(rec.data(), k, key);
      BTDeleteKey(fb, k, nr, key);
    }
    BTDeleteRec(fb, nr);
    ASSERT_TRUE(IsamOK) << IsamError;
    BTCloseFileBlock(fb);
  }

  // Every row is found by every key, and nothing else is in the table.
  testing::AssertionResult AllReachable(const std::vector<Row>& rows, std::string_view cipher = {}) {
    FileBlock* fb = Open();
    if (!fb) return testing::AssertionFailure() << "open: " << IsamError;
    std::string why;
    if (BTUsedRecCount(fb) != static_cast<std::int32_t>(rows.size()))
      why = "used records " + std::to_string(BTUsedRecCount(fb));
    for (int k = 1; k <= 3 && why.empty(); ++k)
      if (fb->desc[static_cast<std::size_t>(k)].keyCount != static_cast<std::int32_t>(rows.size()))
        why = "index " + std::to_string(k) + " holds " + std::to_string(fb->desc[static_cast<std::size_t>(k)].keyCount);
    for (const Row& r : rows) {
      if (!why.empty()) break;
      const auto want = MakeRec(r);
      for (int k = 1; k <= 3 && why.empty(); ++k) {
        std::string key;
        BuildKey(want.data(), k, key);
        std::int32_t ref = 0;
        std::string found = key;
        BTSearchKey(fb, k, ref, found);
        // Duplicates of index 2: walk the equal keys for this row's record.
        std::vector<std::uint8_t> got(kLen);
        bool hit = false;
        while (IsamOK && found == key) {
          BTGetRec(fb, ref, got.data(), false);
          if (!cipher.empty()) ScrambleRecordInPlace(got.data(), got.size(), cipher, false);
          if (got == want) {
            hit = true;
            break;
          }
          BTNextKey(fb, k, ref, found);
        }
        if (!hit) why = "id " + std::to_string(r.id) + " not reachable by index " + std::to_string(k);
      }
    }
    BTCloseFileBlock(fb);
    if (!why.empty()) return testing::AssertionFailure() << why;
    return testing::AssertionSuccess();
  }

  std::int32_t Rebuild(bool& dump, std::string_view oldKey = {}, std::string_view newKey = {}) {
    return RebuildFileBlock(Name(), kLen, 3, newKey, !newKey.empty(), oldKey, !oldKey.empty(), &BuildKey,
                            kDefs, dump);
  }
  std::int32_t Reindex(bool& dump, bool deleteDups) {
    return ReIndexFileBlock(Name(), 3, kDefs, {}, false, nullptr, nullptr, dump, deleteDups, &BuildKey, false);
  }
  void Restruct() {
    RestructFileBlock(Name(), kLen, kLen, {}, false, {}, false, nullptr, nullptr, &CopyRecordUnchanged, false, 3,
                      kDefs);
  }
  // Into 60-byte records through WidenRecord.
  void RestructWidened() {
    RestructFileBlock(Name(), 60, kLen, {}, false, {}, false, nullptr, nullptr, &WidenRecord, false, 3, kDefs);
  }

  static std::vector<Row> Rows(int n) {
    std::vector<Row> rows;
    for (int i = 1; i <= n; ++i)
      rows.push_back({static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i % 3), static_cast<std::uint32_t>(1000 + i)});
    return rows;
  }

  std::string dir_;
};

TEST_F(RebuildTest, DefectiveDataFileIsRefusedAndLeftAlone) {
  const struct {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
  } cases[] = {
      {"length not a multiple of the record length", [](auto& b) { b.insert(b.end(), {1, 2, 3}); }},
      {"highest record disagrees with the length", [](auto& b) { PutInt32(b.data() + 8, 7); }},
      {"free head is a record in use",
       [](auto& b) {
         PutInt32(b.data() + 0, 2);
         PutInt32(b.data() + 4, 1);
       }},
  };
  for (const auto& c : cases) {
    Create(Rows(4));
    auto bytes = ReadFileBytes(File("dat"));
    c.damage(bytes);
    WriteFileBytes(File("dat"), bytes);
    bool dump = false;
    Reindex(dump, true);
    EXPECT_EQ(IsamError, kBtCoreDataFileDefective) << c.what;
    EXPECT_EQ(ReadFileBytes(File("dat")), bytes) << c.what;
    EXPECT_TRUE(std::filesystem::exists(File("ix"))) << c.what;
  }
}

TEST_F(RebuildTest, RebuildRenumbersLiveRecordsAndIndexesThemAll) {
  const auto rows = Rows(5);
  Create(rows);
  Delete(2);
  Delete(4);
  bool dump = false;
  EXPECT_EQ(Rebuild(dump), 0);
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_FALSE(dump);
  EXPECT_FALSE(std::filesystem::exists(File("msg")));
  EXPECT_FALSE(std::filesystem::exists(File("sav")));

  const auto dat = ReadFileBytes(File("dat"));
  ASSERT_EQ(dat.size(), 4u * kLen);
  const DataHeader h = DecodeDataHeader(dat.data());
  EXPECT_EQ(h.highest, 3);
  EXPECT_EQ(h.firstFree, -1);
  EXPECT_EQ(h.freeCount, 0);
  EXPECT_EQ(h.inUse, 0);
  const std::vector<Row> kept = {rows[0], rows[2], rows[4]};
  for (std::size_t i = 0; i < kept.size(); ++i)
    EXPECT_EQ(std::vector<std::uint8_t>(dat.begin() + static_cast<long>((i + 1) * kLen),
                                        dat.begin() + static_cast<long>((i + 2) * kLen)),
              MakeRec(kept[i]))
        << "record " << i + 1;
  EXPECT_TRUE(AllReachable(kept));
}

// Slots past the header's count were added after the last commit. With the
// in-use mark set in another boot than the repair's (a power cut) they may
// hold zeros or part of a write: the rebuild leaves them out, as it does
// when the mark names no boot (set by an earlier version, or by stations).
// Set in the repair's own boot (a killed process: the system kept every byte
// written) every whole slot is kept, and only an append cut short is left
// out. With a clean mark the short count is damage of the header: every
// slot is kept.
TEST_F(RebuildTest, SlotsPastTheCountOfACrashedFileAreLeftOutAfterAPowerCut) {
  const auto rows = Rows(5);
  const std::vector<Row> committed(rows.begin(), rows.begin() + 4);
  const std::vector<std::uint8_t> zeros(kLen, 0);
  std::vector<std::uint8_t> half = MakeRec(rows[4]);
  std::fill(half.begin() + kLen / 2, half.end(), 0);
  const std::vector<std::uint8_t> cutShort(half.begin(), half.begin() + kLen / 2);
  const std::uint32_t thisBoot = IsamBootTag();
  ASSERT_NE(thisBoot, 0u) << "the boot cannot be told here";
  const std::uint32_t otherBoot = thisBoot ^ 0x5A5A5A5Au;
  const struct {
    const char* what;
    bool marked;
    std::uint32_t boot;  // the mark's boot stamp
    std::vector<std::vector<std::uint8_t>> past;  // bytes appended past the count
    std::vector<Row> kept;
  } cases[] = {
      {"zeros, then a whole record, another boot", true, otherBoot, {zeros, MakeRec(rows[4])}, committed},
      {"half a record, another boot", true, otherBoot, {half}, committed},
      {"a whole record, no boot named", true, 0, {MakeRec(rows[4])}, committed},
      {"a whole record, this boot", true, thisBoot, {MakeRec(rows[4])}, rows},
      {"a whole record and an append cut short, this boot", true, thisBoot, {MakeRec(rows[4]), cutShort}, rows},
      {"a whole record, mark clear", false, 0, {MakeRec(rows[4])}, rows},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    Create(committed);
    auto bytes = ReadFileBytes(File("dat"));
    bytes[kInUseOffset] = c.marked ? 1 : 0;
    PutInt32(bytes.data() + kStampBootOffset, static_cast<std::int32_t>(c.boot));
    for (const auto& slot : c.past) bytes.insert(bytes.end(), slot.begin(), slot.end());
    WriteFileBytes(File("dat"), bytes);
    bool dump = false;
    EXPECT_EQ(Rebuild(dump), 0) << c.what;
    ASSERT_TRUE(IsamOK) << c.what << ": " << IsamError;
    EXPECT_TRUE(AllReachable(c.kept)) << c.what;
  }
}

TEST_F(RebuildTest, DuplicatesOfAUniqueKeyAreDumpedCountedAndRemoved) {
  // Records 1 and 3 share the code of unique index 3.
  const std::vector<Row> rows = {{1, 0, 500}, {2, 0, 600}, {3, 0, 500}};
  Create(rows, false);
  WriteFileBytes(File("msg"), {'o', 'l', 'd', '\r', '\n'});
  bool dump = false;
  EXPECT_EQ(Reindex(dump, true), 1);
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_TRUE(dump);

  std::string key;
  const auto rec3 = MakeRec(rows[2]);
  BuildKey(rec3.data(), 3, key);
  std::string expect = "old\r\nKey:<" + key + "> KeyNr: 3 Ref: 3 not added\r\nData record deleted - Dump follows\r\n";
  expect.append(reinterpret_cast<const char*>(rec3.data()), rec3.size());
  expect += "\r\n\r\n";
  const auto msg = ReadFileBytes(File("msg"));
  EXPECT_EQ(std::string(msg.begin(), msg.end()), expect) << "appended, never replaced";
  EXPECT_TRUE(AllReachable({rows[0], rows[1]})) << "gone from the data file and indexes 1 and 2";

  // Without deleting, the record stays and only the note is written.
  Create(rows, false);
  std::filesystem::remove(File("msg"));
  EXPECT_EQ(Reindex(dump, false), 0);
  ASSERT_TRUE(IsamOK) << IsamError;
  FileBlock* fb = Open();
  ASSERT_NE(fb, nullptr);
  EXPECT_EQ(BTUsedRecCount(fb), 3);
  EXPECT_EQ(fb->desc[1].keyCount, 3);
  EXPECT_EQ(fb->desc[3].keyCount, 2);
  BTCloseFileBlock(fb);
  const auto note = ReadFileBytes(File("msg"));
  EXPECT_EQ(std::string(note.begin(), note.end()), "Key:<" + key + "> KeyNr: 3 Ref: 3 not added\r\n");
}

TEST_F(RebuildTest, TheDumpIsDurableBeforeTheRecordLeavesTheTable) {
  // Record 3 repeats record 1's code in unique index 3.
  Create({{1, 0, 500}, {2, 0, 600}, {3, 0, 500}}, false);
  PosixFileApi posix;
  RecordingApi rec(posix);
  SetFiles(&rec);
  bool dump = false;
  EXPECT_EQ(Reindex(dump, true), 1);
  SetFiles(nullptr);
  ASSERT_TRUE(IsamOK) << IsamError;
  const auto& ev = rec.events;
  const auto at = [&](const std::string& e) { return std::find(ev.begin(), ev.end(), e) - ev.begin(); };
  const auto created = at("create t.msg");
  const auto freed = at("write t.dat@" + std::to_string(3 * kLen));  // record 3 joins the free chain
  ASSERT_LT(freed, static_cast<long>(ev.size()));
  ASSERT_LT(created, freed);
  const auto between = [&](const std::string& e) {
    return std::find(ev.begin() + created, ev.begin() + freed, e) != ev.begin() + freed;
  };
  EXPECT_TRUE(between("sync t.msg")) << "the dump's bytes";
  EXPECT_TRUE(between("syncdir")) << "the dump's name in its folder";
}

std::vector<std::string> gProgress;
int gStopAt = 0;
void NoteProgress(int index, std::int32_t read, std::int32_t processed) {
  gProgress.push_back(std::to_string(index) + ":" + std::to_string(read) + "/" + std::to_string(processed));
  if (static_cast<int>(gProgress.size()) == gStopAt) IsamOK = false;
}

TEST_F(RebuildTest, ProgressIsReportedPerRecordAndAnAbortLeavesNoShortTable) {
  const auto rows = Rows(4);
  std::vector<Row> kept = rows;
  kept.erase(kept.begin() + 1);
  Create(rows);
  Delete(2);
  gProgress.clear();
  gStopAt = 0;
  ReorgProgressProc = &NoteProgress;
  bool dump = false;
  Rebuild(dump);
  ReorgProgressProc = nullptr;
  ASSERT_TRUE(IsamOK) << IsamError;
  // The copy offers every slot (the deleted one too), then one pass per index.
  const std::vector<std::string> want = {"0:1/1", "0:2/1", "0:3/2", "0:4/3", "1:1/1", "1:2/2", "1:3/3",
                                         "2:1/1", "2:2/2", "2:3/3", "3:1/1", "3:2/2", "3:3/3"};
  EXPECT_EQ(gProgress, want);

  const auto stopKey = [](const std::uint8_t* rec, int index, std::string& key) {
    BuildKey(rec, index, key);
    if (index == 2 && rec[7] == 3) IsamOK = false;
  };
  const struct {
    const char* what;
    int stopAt;
    bool stopKeys;
    std::int32_t code;
  } cases[] = {
      {"progress stops the copy", 2, false, kBtCoreReorgAborted},
      {"progress stops a pass", 6, false, kBtCoreReorgAborted},
      {"the key builder gives up", 0, true, kBtCoreReindexAborted},
  };
  for (const auto& c : cases) {
    gProgress.clear();
    gStopAt = c.stopAt;
    ReorgProgressProc = &NoteProgress;
    RebuildFileBlock(Name(), kLen, 3, {}, false, {}, false,
                     c.stopKeys ? ReorgKeyBuilder(stopKey) : ReorgKeyBuilder(&BuildKey), kDefs, dump);
    ReorgProgressProc = nullptr;
    EXPECT_EQ(IsamError, c.code) << c.what;
    if (FileBlock* fb = Open()) {
      BTCloseFileBlock(fb);
      EXPECT_TRUE(AllReachable(kept)) << c.what << ": opened, so whole";
    }
    Rebuild(dump);
    ASSERT_TRUE(IsamOK) << c.what << " " << IsamError;
    EXPECT_TRUE(AllReachable(kept)) << c.what;
  }
}

TEST_F(RebuildTest, EmptyKeysAreIndexedOnlyWithAddNullKeys) {
  Create(Rows(3), false);
  const auto emptyForOdd = [](const std::uint8_t* rec, int index, std::string& key) {
    if (index == 2 && rec[7] % 2 == 1) return;  // odd ids have no key in index 2
    BuildKey(rec, index, key);
  };
  for (bool on : {true, false}) {
    AddNullKeys = on;
    bool dump = false;
    ReIndexFileBlock(Name(), 3, kDefs, {}, false, nullptr, nullptr, dump, true, emptyForOdd, false);
    ASSERT_TRUE(IsamOK) << IsamError;
    FileBlock* fb = Open();
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(fb->desc[2].keyCount, on ? 3 : 1) << on;
    EXPECT_EQ(BTUsedRecCount(fb), 3) << "an empty key is no duplicate";
    BTCloseFileBlock(fb);
  }
}

TEST_F(RebuildTest, RebuildChangesTheCipherKey) {
  const auto rows = Rows(6);
  const std::string oldKey = DeriveRecordKey("stare");
  const std::string newKey = DeriveRecordKey("nove");
  Create(rows, false, oldKey);
  bool dump = false;
  Rebuild(dump, oldKey, newKey);
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_TRUE(AllReachable(rows, newKey));
}

TEST_F(RebuildTest, RestructureConvertsIntoANewLayout) {
  const auto rows = Rows(4);
  Create(rows);
  Delete(3);
  RestructWidened();
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_FALSE(std::filesystem::exists(File("sav")));
  const auto dat = ReadFileBytes(File("dat"));
  ASSERT_EQ(dat.size(), 4u * 60);
  EXPECT_EQ(DecodeDataHeader(dat.data()).recordLength, 60);
  EXPECT_EQ(dat[2 * 60 + 4 + 3], 2) << "record 2 is still record 2";
  EXPECT_EQ(dat[3 * 60 + 4 + 3], 4) << "record 4 became record 3";
  EXPECT_EQ(dat[3 * 60 + 59], 0xEE);
  FileBlock* fb = Open();
  ASSERT_NE(fb, nullptr) << IsamError;
  EXPECT_EQ(fb->desc[1].keyCount, 0) << "a restructure adds no key";
  BTCloseFileBlock(fb);

  // A converter that gives up ends the restructure; the table is as it was.
  const auto before = ReadFileBytes(File("dat"));
  const auto giveUp = [](const std::uint8_t*, std::uint8_t*, std::int32_t&) {
    IsamOK = false;
    return false;
  };
  RestructFileBlock(Name(), 60, 60, {}, false, {}, false, nullptr, nullptr, giveUp, false, 3, kDefs);
  EXPECT_EQ(IsamError, kBtCoreRestructAborted);
  EXPECT_EQ(ReadFileBytes(File("dat")), before);
  EXPECT_FALSE(std::filesystem::exists(File("sav")));
}

// A restructure into another record length that stopped after its new data
// file was in place but before its backup went: run again, it must not read
// its own result as records of the old length (nor erase it as a backup);
// both files stay as they are.
TEST_F(RebuildTest, ARestructureIntoAnotherLengthRunAgainBesideItsBackupLeavesBothAlone) {
  Create(Rows(4));
  const auto old = ReadFileBytes(File("dat"));
  RestructWidened();
  ASSERT_TRUE(IsamOK) << IsamError;
  const auto widened = ReadFileBytes(File("dat"));
  WriteFileBytes(File("sav"), old);  // the backup the crash left
  TakeFilesSetAside();

  RestructWidened();
  EXPECT_EQ(IsamError, kBtCoreDatAndSavExist);
  EXPECT_EQ(ReadFileBytes(File("dat")), widened);
  EXPECT_EQ(ReadFileBytes(File("sav")), old);
  EXPECT_TRUE(TakeFilesSetAside().empty());
}

TEST_F(RebuildTest, AStationUsingTheTableKeepsMaintenanceOut) {
  const auto rows = Rows(3);
  Create(rows);
  FileBlock* station = Open(true);
  ASSERT_NE(station, nullptr) << IsamError;
  const auto before = ReadFileBytes(File("dat"));
  bool dump = false;
  Rebuild(dump);
  EXPECT_EQ(IsamError, kBtCoreLockPreventsOpen);
  Restruct();
  EXPECT_EQ(IsamError, kBtCoreLockPreventsOpen);
  EXPECT_EQ(ReadFileBytes(File("dat")), before);
  EXPECT_TRUE(std::filesystem::exists(File("dia")));
  BTCloseFileBlock(station);
  Rebuild(dump);
  EXPECT_TRUE(IsamOK) << IsamError;
  EXPECT_TRUE(AllReachable(rows));
}

TEST_F(RebuildTest, AReindexBesideABackupChangesNothing) {
  const auto rows = Rows(3);
  Create(rows);
  WriteFileBytes(File("sav"), ReadFileBytes(File("dat")));
  // A journal left by a crash: the table's own, for the repair to replay.
  WriteFileBytes(File("dat") + ".j0", {1, 2, 3, 4});
  const auto dat = ReadFileBytes(File("dat"));
  const auto ix = ReadFileBytes(File("ix"));
  bool dump = false;
  Reindex(dump, true);
  EXPECT_EQ(IsamError, kBtCoreDatAndSavExist);
  EXPECT_EQ(ReadFileBytes(File("dat")), dat);
  EXPECT_EQ(ReadFileBytes(File("ix")), ix);
  EXPECT_TRUE(std::filesystem::exists(File("sav")));
  EXPECT_TRUE(std::filesystem::exists(File("dat") + ".j0")) << "the journal stays for the repair";
}

TEST_F(RebuildTest, ABackupBesideTheDataFileIsTakenBackOnlyWhenTheDataFileIsACopyOfIt) {
  // A data file beside the backup is either a copy made from it (none of its
  // records, or its first records in use, in order: cut short or whole, the
  // backup is the table) or the table itself, with a backup left over or put
  // there by someone (a copy the owner named ".sav"): that one must never
  // replace it.
  struct Case {
    const char* what;
    // Changes the table's own data file; `backup` is the backup's bytes.
    std::function<void(std::vector<std::uint8_t>& dat, const std::vector<std::uint8_t>& backup)> dataFile;
    bool backupIsTable;
  };
  // The backup's header slot and its first record, counted: a copy that
  // stopped after one record (a program that builds its copy under the
  // table's own name, killed or cut off by a power cut).
  const auto firstOfBackup = [](std::vector<std::uint8_t>& d, const std::vector<std::uint8_t>& backup) {
    d.assign(backup.begin(), backup.begin() + 2 * kLen);
    PutInt32(d.data() + 8, 1);
  };
  const Case cases[] = {
      {"a data file of its header only", [](std::vector<std::uint8_t>& d, const std::vector<std::uint8_t>&) {
         d.resize(kLen);
         PutInt32(d.data() + 0, -1);
         PutInt32(d.data() + 4, 0);
         PutInt32(d.data() + 8, 0);
       }, true},
      {"a data file cut inside its header", [](std::vector<std::uint8_t>& d, const std::vector<std::uint8_t>&) {
         d.resize(7);
       }, true},
      {"a copy of the backup's first record", firstOfBackup, true},
      {"a copy of the backup's first record, left in use", [&](std::vector<std::uint8_t>& d,
                                                               const std::vector<std::uint8_t>& backup) {
         firstOfBackup(d, backup);
         d[kInUseOffset] = 1;
       }, true},
      {"a whole copy of the backup", [](std::vector<std::uint8_t>& d, const std::vector<std::uint8_t>& backup) {
         d = backup;
       }, true},
      {"the whole table, closed cleanly", [](std::vector<std::uint8_t>&, const std::vector<std::uint8_t>&) {}, false},
      {"the whole table, left in use by a crash", [](std::vector<std::uint8_t>& d, const std::vector<std::uint8_t>&) {
         d[kInUseOffset] = 1;
       }, false},
  };
  const auto tableRows = Rows(5);
  const std::vector<Row> otherRows = {{11, 2, 2011}, {12, 0, 2012}};
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    Create(otherRows);
    const auto other = ReadFileBytes(File("dat"));
    std::filesystem::remove(File("dat"));
    std::filesystem::remove(File("ix"));
    Create(tableRows);
    auto dat = ReadFileBytes(File("dat"));
    c.dataFile(dat, other);
    WriteFileBytes(File("dat"), dat);
    WriteFileBytes(File("sav"), other);
    // A second leftover beside an earlier one set aside: neither is lost.
    WriteFileBytes(File("sav.unused"), {'o', 'l', 'd'});

    EXPECT_EQ(Open(), nullptr) << c.what << ": never opened beside a backup";
    bool dump = false;
    Rebuild(dump);
    ASSERT_TRUE(IsamOK) << c.what << ": " << IsamError;
    EXPECT_FALSE(std::filesystem::exists(File("sav"))) << c.what;
    EXPECT_TRUE(AllReachable(c.backupIsTable ? otherRows : tableRows)) << c.what;
    EXPECT_EQ(ReadFileBytes(File("sav.unused")), (std::vector<std::uint8_t>{'o', 'l', 'd'})) << c.what;
    if (!c.backupIsTable) {
      EXPECT_EQ(ReadFileBytes(File("sav.unused2")), other) << c.what << ": backup kept aside";
    }
  }
}

// A backup beside a data file that holds as many or fewer records, with
// other content (record 1 changed since the backup was made): the data file
// is the table, never a copy of the backup cut short, and the backup is set
// aside whole.
TEST_F(RebuildTest, ADataFileOfAsManyOrFewerRecordsOfOtherContentStaysTheTable) {
  const std::vector<Row> backupRows = {{1, 1, 1001}, {2, 2, 1002}, {3, 0, 1003}};
  const struct {
    const char* what;
    std::vector<Row> table;
  } cases[] = {
      {"fewer records", {{1, 1, 5001}, {2, 2, 1002}}},
      {"as many records", {{1, 1, 5001}, {2, 2, 1002}, {3, 0, 1003}}},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    Create(backupRows);
    const auto backup = ReadFileBytes(File("dat"));
    std::filesystem::remove(File("dat"));
    std::filesystem::remove(File("ix"));
    Create(c.table);
    const auto table = ReadFileBytes(File("dat"));
    WriteFileBytes(File("sav"), backup);
    bool dump = false;
    Rebuild(dump);
    ASSERT_TRUE(IsamOK) << c.what << ": " << IsamError;
    EXPECT_FALSE(std::filesystem::exists(File("sav"))) << c.what;
    EXPECT_TRUE(AllReachable(c.table)) << c.what << ": the data file gave way";
    EXPECT_EQ(ReadFileBytes(File("sav.unused")), backup) << c.what << ": backup kept aside";
    const auto after = ReadFileBytes(File("dat"));
    ASSERT_EQ(after.size(), table.size()) << c.what;
    EXPECT_TRUE(std::equal(after.begin() + kLen, after.end(), table.begin() + kLen)) << c.what;
  }
}

// The bytes of a data file of `len`-byte records with `indexCount` indexes
// holding the rows (no keys: only the data file is wanted), made under a
// name of its own.
std::vector<std::uint8_t> ForeignTableBytes(const std::string& dir, std::int32_t len, int indexCount,
                                            const std::vector<Row>& rows) {
  const std::string name = dir + "/foreign";
  BTCreateFileBlock(name, len, indexCount, kDefs);
  FileBlock* fb = nullptr;
  BTOpenFileBlock(fb, name, false, false, false, false);
  EXPECT_NE(fb, nullptr) << IsamError;
  if (!fb) return {};
  for (const Row& r : rows) {
    std::vector<std::uint8_t> rec = MakeRec(r);
    rec.resize(static_cast<std::size_t>(len), 0x5A);
    std::int32_t nr = 0;
    BTAddRec(fb, nr, rec.data());
  }
  BTCloseFileBlock(fb);
  auto bytes = ReadFileBytes(name + ".dat");
  std::filesystem::remove(name + ".dat");
  std::filesystem::remove(name + ".ix");
  return bytes;
}

// A backup beside the table becomes the table only when the data file is a
// copy of it cut short; whichever file gives way keeps its bytes under a new
// name and is reported, and no file is removed.
TEST_F(RebuildTest, TheFileThatGivesWayToTheOtherIsSetAsideWholeAndReported) {
  struct Case {
    const char* what;
    std::vector<Row> table;  // the data file's rows
    std::function<std::vector<std::uint8_t>(const std::vector<std::uint8_t>& dat)> backup;
    BackupFinding finding;
    std::vector<Row> after;  // the table's rows after the rebuild
  };
  const auto rows = Rows(6);
  const std::vector<Row> none;
  const Case cases[] = {
      {"another table's file (other record length) beside a table without records", none,
       [&](const auto&) { return ForeignTableBytes(dir_, 56, 3, Rows(5)); }, BackupFinding::kNotThisTable, none},
      {"another table's file (same record length, other indexes) beside a table without records", none,
       [&](const auto&) { return ForeignTableBytes(dir_, kLen, 1, Rows(2)); }, BackupFinding::kNotThisTable, none},
      {"100 bytes of garbage beside a table without records", none,
       [](const auto&) {
         std::vector<std::uint8_t> g(100);
         for (std::size_t i = 0; i < g.size(); ++i) g[i] = static_cast<std::uint8_t>(i * 37 + 11);
         return g;
       },
       BackupFinding::kNotThisTable, none},
      {"a copy cut inside its header beside a table without records", none,
       [&](const auto&) {
         auto c = ForeignTableBytes(dir_, kLen, 3, Rows(3));
         c.resize(12);
         return c;
       },
       BackupFinding::kNotThisTable, none},
      {"a copy taken while the table was open, before a restart (its header counts two records, in use)", rows,
       [](const auto& dat) {
         auto c = dat;
         PutInt32(c.data() + 8, 2);
         c[kInUseOffset] = 1;
         // Of an earlier boot: only the records its header counts are its own.
         PutInt32(c.data() + kStampBootOffset, static_cast<std::int32_t>(IsamBootTag() ^ 0x5A5A5A5Au));
         return c;
       },
       BackupFinding::kFewerOrOther, rows},
      {"a copy taken while the table was open, in this boot (its header counts two records, in use)", rows,
       [](const auto& dat) {
         auto c = dat;
         PutInt32(c.data() + 8, 2);
         c[kInUseOffset] = 1;
         // The system kept every byte written since: each whole slot is a record.
         PutInt32(c.data() + kStampBootOffset, static_cast<std::int32_t>(IsamBootTag()));
         return c;
       },
       BackupFinding::kSameRecords, rows},
      {"an exact copy", rows, [](const auto& dat) { return dat; }, BackupFinding::kSameRecords, rows},
      {"an older copy", rows, [&](const auto&) { return ForeignTableBytes(dir_, kLen, 3, Rows(3)); },
       BackupFinding::kFewerOrOther, rows},
      {"a copy cut in the middle of a record", rows,
       [](const auto& dat) {
         auto c = dat;
         c.resize(3 * kLen + kLen / 2);
         return c;
       },
       BackupFinding::kFewerOrOther, rows},
      {"a data file holding the first two records of the backup (a copy cut short)", Rows(2),
       [&](const auto&) { return ForeignTableBytes(dir_, kLen, 3, rows); }, BackupFinding::kBackupTaken, rows},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    TakeFilesSetAside();
    Create(c.table);
    const auto dat = ReadFileBytes(File("dat"));
    const auto sav = c.backup(dat);
    WriteFileBytes(File("sav"), sav);
    const bool backupTaken = c.finding == BackupFinding::kBackupTaken;
    const std::string moved = backupTaken ? File("dat") : File("sav");

    bool dump = false;
    Rebuild(dump);
    ASSERT_TRUE(IsamOK) << c.what << ": " << IsamError;
    const auto aside = TakeFilesSetAside();
    EXPECT_EQ(aside.size(), 1u) << c.what;
    if (aside.size() == 1) {
      EXPECT_EQ(aside[0].finding, c.finding) << c.what;
      EXPECT_EQ(aside[0].backup, File("sav")) << c.what;
      EXPECT_EQ(aside[0].from, moved) << c.what;
      EXPECT_EQ(aside[0].to, moved + ".unused") << c.what;
    }
    EXPECT_EQ(ReadFileBytes(moved + ".unused"), backupTaken ? dat : sav) << c.what << ": kept byte for byte";
    EXPECT_FALSE(std::filesystem::exists(File("sav"))) << c.what;
    EXPECT_TRUE(AllReachable(c.after)) << c.what;
  }
}

// Alone, a backup whose header does not fit the table is not the table
// either: it is set aside and the table is missing, not made of it.
TEST_F(RebuildTest, ABackupAloneThatDoesNotFitTheTableIsSetAsideNotTakenUp) {
  const auto foreign = ForeignTableBytes(dir_, 56, 3, Rows(4));
  WriteFileBytes(File("sav"), foreign);
  TakeFilesSetAside();
  bool dump = false;
  Rebuild(dump);
  EXPECT_EQ(IsamError, kBtCoreDataFileNotFound);
  EXPECT_FALSE(std::filesystem::exists(File("dat")));
  EXPECT_EQ(ReadFileBytes(File("sav.unused")), foreign);
  const auto aside = TakeFilesSetAside();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside[0].finding, BackupFinding::kNotThisTable);

  // One that fits is the table: a restructure cut short left it.
  std::filesystem::remove(File("sav.unused"));
  WriteFileBytes(File("sav"), ForeignTableBytes(dir_, kLen, 3, Rows(4)));
  Rebuild(dump);
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_TRUE(TakeFilesSetAside().empty());
  EXPECT_TRUE(AllReachable(Rows(4)));
}

// What holds a name without being a file the engine reads (a folder, a link
// to nothing) is never replaced and never stops a repair: a set-aside name so
// held is passed over, and such a thing under the backup's own name is set
// aside as no backup of the table, reported, and the rebuild goes on.
TEST_F(RebuildTest, ANameHeldByAFolderOrADeadLinkIsPassedOverOrSetAsideNeverInTheWay) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::function<void()> put;  // what lies beside the table
    std::string movedTo;        // where the backup's name went
    std::function<bool()> kept;  // whatever was moved is whole there
  };
  const std::vector<std::uint8_t> garbage = {1, 2, 3, 4, 5};
  const Case cases[] = {
      {"a folder under the first free name for a backup of garbage",
       [&] {
         fs::create_directory(File("sav.unused"));
         WriteFileBytes(File("sav.unused") + "/mine", {'m'});
         WriteFileBytes(File("sav"), garbage);
       },
       File("sav.unused2"), [&] {
         return ReadFileBytes(File("sav.unused2")) == garbage &&
                ReadFileBytes(File("sav.unused") + "/mine") == std::vector<std::uint8_t>{'m'};
       }},
      {"a folder under the backup's name",
       [&] {
         fs::create_directory(File("sav"));
         WriteFileBytes(File("sav") + "/mine", {'m'});
       },
       File("sav.unused"), [&] { return ReadFileBytes(File("sav.unused") + "/mine") == std::vector<std::uint8_t>{'m'}; }},
      {"a link to nothing under the backup's name",
       [&] { fs::create_symlink(dir_ + "/nowhere", File("sav")); },
       File("sav.unused"), [&] { return fs::is_symlink(File("sav.unused")); }},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    TakeFilesSetAside();
    Create(Rows(4));
    c.put();
    bool dump = false;
    Rebuild(dump);
    EXPECT_TRUE(IsamOK) << c.what << ": " << IsamError;
    EXPECT_TRUE(AllReachable(Rows(4))) << c.what;
    const auto aside = TakeFilesSetAside();
    EXPECT_EQ(aside.size(), 1u) << c.what;
    if (aside.size() != 1) continue;
    EXPECT_EQ(aside[0].finding, BackupFinding::kNotThisTable) << c.what;
    EXPECT_EQ(aside[0].from, File("sav")) << c.what;
    EXPECT_EQ(aside[0].to, c.movedTo) << c.what;
    EXPECT_TRUE(c.kept()) << c.what;
    EXPECT_FALSE(fs::exists(fs::symlink_status(File("sav")))) << c.what;
  }
}

// A file under the backup's name that is no backup of the table is judged
// by its header alone: one far larger than memory is set aside unread.
TEST_F(RebuildTest, AHugeFileUnderTheBackupsNameIsSetAsideUnread) {
  Create(Rows(3));
  constexpr std::uintmax_t kHuge = std::uintmax_t{1} << 40;  // sparse: takes no disk
  WriteFileBytes(File("sav"), {});
  std::filesystem::resize_file(File("sav"), kHuge);
  TakeFilesSetAside();
  bool dump = false;
  Rebuild(dump);
  ASSERT_TRUE(IsamOK) << IsamError;
  EXPECT_TRUE(AllReachable(Rows(3)));
  const auto aside = TakeFilesSetAside();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside[0].finding, BackupFinding::kNotThisTable);
  EXPECT_EQ(std::filesystem::file_size(File("sav.unused")), kHuge);
}

TEST_F(RebuildTest, VariableRecordsAreReindexedAndRestructuredWhole) {
  // Records of 10 to 150 bytes in sections of 30; index 1 over byte 7.
  const IndexDef defs[1] = {{4, 0}};
  BTCreateFileBlock(Name(), 30, 1, defs);
  FileBlock* fb = Open();
  ASSERT_NE(fb, nullptr) << IsamError;
  SetupBufferedIO(0, fb);
  std::vector<std::vector<std::uint8_t>> recs;
  for (int i = 0; i < 8; ++i) {
    std::vector<std::uint8_t> r(static_cast<std::size_t>(10 + i * 20), static_cast<std::uint8_t>(i + 1));
    PutInt32(r.data(), 0);
    r[7] = static_cast<std::uint8_t>(i == 5 ? 2 : i);  // record 5 repeats record 2's key
    recs.push_back(r);
    ASSERT_TRUE(AddVarRec(fb, r.data(), r.size())) << IsamError;
  }
  ASSERT_TRUE(FreeBufferedIO());
  BTCloseFileBlock(fb);
  const auto key = [](const std::uint8_t* rec, int, std::string& k) { k.assign(reinterpret_cast<const char*>(rec) + 7, 1); };

  bool dump = false;
  EXPECT_EQ(ReIndexFileBlock(Name(), 1, defs, {}, false, nullptr, nullptr, dump, true, key, true), 1);
  ASSERT_TRUE(IsamOK) << IsamError;
  recs.erase(recs.begin() + 5);

  const auto copy = [](const std::uint8_t* o, std::uint8_t* n, std::int32_t& len) {
    std::memcpy(n, o, static_cast<std::size_t>(len));
    return true;
  };
  RestructFileBlock(Name(), 30, 30, {}, false, {}, false, nullptr, nullptr, copy, true, 1, defs);
  ASSERT_TRUE(IsamOK) << IsamError;
  fb = Open();
  ASSERT_NE(fb, nullptr) << IsamError;
  std::vector<std::uint8_t> out(400);
  std::int32_t at = 0;
  bool fits = false;
  std::size_t len = 0;
  for (const auto& want : recs) {
    ASSERT_EQ(ReadVarRec(fb->dataFile, 30, fb->desc[0].highest, at, fits, out.data(), out.size(), len), VarRead::kRecord);
    EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + static_cast<long>(len)), want);
  }
  EXPECT_EQ(ReadVarRec(fb->dataFile, 30, fb->desc[0].highest, at, fits, out.data(), out.size(), len), VarRead::kEnd);
  BTCloseFileBlock(fb);
  FreeVarRecBuffer();
}

// Stops the disk after every possible number of changes in the middle of a
// maintenance run, then looks at what a restart finds.
class CrashTest : public RebuildTest {
 protected:
  template <class Run, class Check>
  void EveryCrashPoint(const std::vector<Row>& rows, Run run, Check afterCrash) {
    PosixFileApi posix;
    CrashApi crash(posix);
    for (bool oneWrite : {false, true})
    for (int n = 1;; ++n) {
      SCOPED_TRACE((oneWrite ? "write fails: " : "crash at change ") + std::to_string(n));
      Create(rows);
      Delete(2);
      if (oneWrite)
        crash.FailWrite(n);
      else
        crash.CrashAt(n);
      SetFiles(&crash);
      run();
      const bool crashed = crash.Crashed();
      BTExitIsam();  // the process ends: nothing more reaches the disk
      crash.CrashAt(0);
      SetFiles(nullptr);
      Init();
      afterCrash();
      if (::testing::Test::HasFailure()) return;
      if (!crashed) break;
      ASSERT_LT(n, 2000) << "no end";
      std::filesystem::remove_all(dir_);
      std::filesystem::create_directory(dir_);
    }
  }

  // A repair rebuild after the crash finds every one of rows by every key.
  // What a crash of the engine's own maintenance leaves beside the table is
  // at most a backup whose records the data file holds: the repair sets
  // only such a one aside, and keeps it.
  void ExpectRepairFindsAll(const std::vector<Row>& rows) {
    TakeFilesSetAside();
    bool dump = false;
    Rebuild(dump);
    ASSERT_TRUE(IsamOK) << IsamError;
    EXPECT_TRUE(AllReachable(rows)) << "after a rebuild";
    for (const FileSetAside& f : TakeFilesSetAside()) {
      EXPECT_EQ(f.finding, BackupFinding::kSameRecords) << f.from;
      EXPECT_EQ(f.from, File("sav"));
      EXPECT_TRUE(std::filesystem::exists(f.to)) << f.to;
    }
  }

  // A table the crash left that still opens holds every one of rows by every
  // key; a repair makes it whole in any case.
  void ExpectNothingLost(const std::vector<Row>& rows) {
    if (FileBlock* fb = Open()) {
      BTCloseFileBlock(fb);
      EXPECT_TRUE(AllReachable(rows)) << "opened: every record by every key";
    }
    ExpectRepairFindsAll(rows);
  }
};

TEST_F(CrashTest, RebuildNeverLeavesAShortTable) {
  auto rows = Rows(12);
  rows.erase(rows.begin() + 1);  // record 2 is deleted by the fixture
  EveryCrashPoint(
      Rows(12),
      [&] {
        bool dump = false;
        Rebuild(dump);
      },
      [&] { ExpectNothingLost(rows); });
}

TEST_F(CrashTest, ReindexNeverLeavesAShortIndex) {
  auto rows = Rows(12);
  rows.erase(rows.begin() + 1);
  EveryCrashPoint(
      Rows(12),
      [&] {
        bool dump = false;
        Reindex(dump, true);
      },
      [&] { ExpectNothingLost(rows); });
}

TEST_F(CrashTest, RestructureNeverLosesARecord) {
  auto rows = Rows(12);
  rows.erase(rows.begin() + 1);
  EveryCrashPoint(
      Rows(12), [&] { Restruct(); },
      [&] {
        if (FileBlock* fb = Open()) {
          // A finished restructure leaves empty indexes: the records must all
          // be in the data file.
          EXPECT_EQ(BTUsedRecCount(fb), static_cast<std::int32_t>(rows.size()));
          BTCloseFileBlock(fb);
        }
        ExpectRepairFindsAll(rows);
      });
}

// A data file that is a copy of its backup cut short (a restructure that
// wrote its copy under the table's own name and stopped): the repair that
// takes the backup up, stopped after any change, leaves what the next repair
// makes whole, and the copy is kept under the one name it was set aside as.
TEST_F(CrashTest, TakingUpABackupNeverLosesARecordNorTheCopy) {
  const auto rows = Rows(8);
  PosixFileApi posix;
  CrashApi crash(posix);
  for (int n = 1;; ++n) {
    SCOPED_TRACE("crash at change " + std::to_string(n));
    Create(rows);
    const auto whole = ReadFileBytes(File("dat"));
    std::vector<std::uint8_t> cut(whole.begin(), whole.begin() + 3 * kLen);
    PutInt32(cut.data() + 8, 2);
    WriteFileBytes(File("sav"), whole);
    WriteFileBytes(File("dat"), cut);
    TakeFilesSetAside();
    crash.CrashAt(n);
    SetFiles(&crash);
    bool dump = false;
    Rebuild(dump);
    const bool crashed = crash.Crashed();
    BTExitIsam();
    crash.CrashAt(0);
    SetFiles(nullptr);
    Init();
    if (!crashed) {
      const auto aside = TakeFilesSetAside();
      ASSERT_EQ(aside.size(), 1u);
      EXPECT_EQ(aside[0].finding, BackupFinding::kBackupTaken);
      EXPECT_EQ(aside[0].to, File("dat.unused"));
    }
    bool again = false;
    Rebuild(again);
    ASSERT_TRUE(IsamOK) << IsamError;
    EXPECT_TRUE(AllReachable(rows));
    EXPECT_EQ(ReadFileBytes(File("dat.unused")), cut);
    EXPECT_FALSE(std::filesystem::exists(File("dat.unused2")));
    EXPECT_FALSE(std::filesystem::exists(File("sav")));
    if (::testing::Test::HasFailure()) return;
    if (!crashed) break;
    ASSERT_LT(n, 2000) << "no end";
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
  }
}

}  // namespace
}  // namespace kv
