// What a power cut leaves of a table whose records cross page boundaries:
// the torn-write journal holds on the disk only what was synced, while the
// data file may hold anything written to it, a record's first page without
// its second included. Whatever the cut leaves, the repair's replay makes
// every record whole and never brings back an older version of a record
// over a change that was committed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dbengine/btbase.h"
#include "dbengine/btfile.h"
#include "dbengine/isam.h"
#include "dbengine/netlock.h"
#include "dbengine/support/filebytes.h"
#include "dbengine/support/passthroughfiles.h"
#include "foundation/bin2txt.h"
#include "platform/posixfile.h"

namespace kv {
namespace {

using testsupport::FileBytes;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

constexpr std::int32_t kLen = 120;
constexpr std::int32_t kCrossing = 34;  // bytes 4080..4199: across 4096
constexpr std::int64_t kPage = 4096;

bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Keeps what each journal holds at its syncs, and can cut the power in the
// middle of a write to the data file at a given offset: the part of it below the next page
// boundary lands, and the process ends with the journals as last synced.
class PowerCut : public testsupport::PassThroughFileApi {
 public:
  using PassThroughFileApi::PassThroughFileApi;
  uint32_t Open(const std::string& p, const FileOpenFlags& f, int& h) override {
    const uint32_t e = inner_.Open(p, f, h);
    if (e == 0) paths_[h] = p;
    if (e == 0 && p.find(".dat.j") != std::string::npos && !journals_.count(p)) journals_[p] = std::nullopt;
    return e;
  }
  uint32_t Close(int h) override {
    paths_.erase(h);
    return inner_.Close(h);
  }
  uint32_t Sync(int h) override {
    const uint32_t e = inner_.Sync(h);
    if (e == 0 && paths_.count(h) && EndsWith(paths_[h], ".dat")) earlierPos_ = -1;
    if (e == 0 && IsJournal(h)) journals_[paths_[h]] = ReadFileBytes(paths_[h]);
    return e;
  }
  uint32_t WriteAt(int h, int64_t pos, const void* b, std::size_t n, std::size_t& d) override {
    const auto it = paths_.find(h);
    if (pos == tearLaterAt && it != paths_.end() && EndsWith(it->second, ".dat")) {
      earlierPos_ = pos;
      earlierOld_.assign(n, 0);
      std::size_t got = 0;
      inner_.ReadAt(h, pos, earlierOld_.data(), n, got);
      earlierFile_ = it->second;
    }
    if (pos == tearAt && it != paths_.end() && EndsWith(it->second, ".dat") && n > 0) {
      const std::size_t part = static_cast<std::size_t>(std::min<int64_t>((pos / kPage + 1) * kPage - pos, n));
      inner_.WriteAt(h, pos, b, part, d);
      Cut();
    }
    return inner_.WriteAt(h, pos, b, n, d);
  }
  // The power fails: every journal goes back to what its last sync made
  // durable, and nothing more happens.
  [[noreturn]] void Cut() {
    if (powerFails && earlierPos_ >= 0) {
      // The earlier write's page past the boundary never reached the disk.
      const int64_t page = (earlierPos_ / kPage + 1) * kPage;
      const auto skip = static_cast<std::size_t>(page - earlierPos_);
      if (skip < earlierOld_.size())
        testsupport::PatchFileBytes(earlierFile_, page, FileBytes(earlierOld_.begin() + static_cast<std::ptrdiff_t>(skip), earlierOld_.end()));
    }
    for (const auto& [path, bytes] : journals_) {
      if (!powerFails) break;  // killed: what was written stays
      if (bytes)
        WriteFileBytes(path, *bytes);
      else
        std::filesystem::remove(path);
    }
    _exit(0);
  }
  int64_t tearAt = -1;  // a data write starting here is cut
  // A data write starting here keeps only its first page at the cut, unless
  // the data file is synced after it.
  int64_t tearLaterAt = -1;
  bool powerFails = true;  // else the process is killed and the journal stays as written

 private:
  bool IsJournal(int h) const {
    const auto it = paths_.find(h);
    return it != paths_.end() && it->second.find(".dat.j") != std::string::npos;
  }
  std::map<int, std::string> paths_;
  std::map<std::string, std::optional<FileBytes>> journals_;  // as last synced
  int64_t earlierPos_ = -1;
  FileBytes earlierOld_;
  std::string earlierFile_;
};

class TornJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kv_tornjournal_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Name() const { return dir_ + "/t"; }
  std::string Dat() const { return Name() + ".dat"; }

  static FileBytes Rec(char fill) {
    FileBytes r(kLen, static_cast<std::uint8_t>(fill));
    std::memset(r.data(), 0, 4);
    return r;
  }
  FileBytes SlotOnDisk(std::int32_t nr) const {
    const FileBytes all = ReadFileBytes(Dat());
    if (all.size() < static_cast<std::size_t>(nr + 1) * kLen) return {};
    return FileBytes(all.begin() + nr * kLen, all.begin() + (nr + 1) * kLen);
  }

  // Runs `work` in a child over a table of 80 committed records 'A', with
  // the power-cut layer; the child ends at the cut (or fails the test with
  // exit code 1 when its work does not go as expected).
  void RunUntilCut(bool deferred, const std::function<void(FileBlock*, PowerCut&)>& work) {
    RunUntilCut(Name(), deferred, work);
  }
  void RunUntilCut(const std::string& name, bool deferred, const std::function<void(FileBlock*, PowerCut&)>& work) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      PosixFileApi real;
      PowerCut cut(real);
      SetFiles(&cut);
      if (BTInitIsam(0, 16) < 8) _exit(1);
      BTCreateFileBlock(name, kLen, 0, nullptr);
      FileBlock* fb = nullptr;
      BTOpenFileBlock(fb, name, false, false, false, false);
      if (!fb) _exit(1);
      for (int i = 1; i <= 80; ++i) {
        FileBytes r = Rec('A');
        std::int32_t nr = 0;
        BTAddRec(fb, nr, r.data());
        if (!IsamOK) _exit(1);
      }
      BTFlushFileBlock(fb);
      if (!IsamOK) _exit(1);
      BTSetDeferredWrites(fb, deferred);
      work(fb, cut);
      cut.Cut();
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's work failed";
  }

  std::string dir_;
};

// A record written at once (one write per record, as tables shared by
// stations write) is cut at its page boundary by a power cut: the journal
// entry for it reached the disk before the record's write, so the repair
// makes it whole.
TEST_F(TornJournal, ARecordCutByAPowerCutComesBackWhole) {
  RunUntilCut(false, [](FileBlock* fb, PowerCut& cut) {
    FileBytes r = Rec('B');
    cut.tearAt = kCrossing * kLen;
    BTPutRec(fb, kCrossing, r.data(), false);
    _exit(1);  // the cut ends the child inside the write
  });
  const FileBytes before = SlotOnDisk(kCrossing);
  ASSERT_NE(before, Rec('A')) << "the write was not cut";
  ASSERT_NE(before, Rec('B')) << "the write was not cut";
  ASSERT_TRUE(IsamRecoverTornRecords(Name())) << IsamError;
  EXPECT_EQ(SlotOnDisk(kCrossing), Rec('B'));
}

// Two records written at once in one commit, both across a page boundary:
// the power fails in the second's write, and the first's second page never
// reached the disk either. Both journal entries are still there.
TEST_F(TornJournal, EveryRecordOfACommitCutByAPowerCutComesBackWhole) {
  constexpr std::int32_t kSecond = 68;  // bytes 8160..8279: across 8192
  RunUntilCut(false, [](FileBlock* fb, PowerCut& cut) {
    FileBytes r = Rec('B');
    cut.tearLaterAt = kCrossing * kLen;
    BTPutRec(fb, kCrossing, r.data(), false);
    if (!IsamOK) _exit(1);
    cut.tearAt = kSecond * kLen;
    BTPutRec(fb, kSecond, r.data(), false);
    _exit(1);
  });
  for (std::int32_t nr : {kCrossing, kSecond}) ASSERT_NE(SlotOnDisk(nr), Rec('B')) << nr << " was not cut";
  ASSERT_TRUE(IsamRecoverTornRecords(Name())) << IsamError;
  for (std::int32_t nr : {kCrossing, kSecond}) EXPECT_EQ(SlotOnDisk(nr), Rec('B')) << nr;
}

// A journal damaged on the medium after its batch was synced whole: one bit
// of an entry or of the head flipped. It is the only trace of the records
// it guarded, so it is never erased: the repair replays what is whole in it,
// sets it aside under a name of its own and tells that it was damaged.
TEST_F(TornJournal, AJournalDamagedOnTheMediumIsSetAsideAndTold) {
  constexpr std::int32_t kSecond = 8;  // bytes 960..1079: across a sector's end
  constexpr std::int32_t kThird = 68;  // bytes 8160..8279: across 8192
  RunUntilCut(false, [](FileBlock* fb, PowerCut& cut) {
    FileBytes r = Rec('B');
    cut.tearLaterAt = kCrossing * kLen;
    BTPutRec(fb, kCrossing, r.data(), false);
    if (!IsamOK) _exit(1);
    BTPutRec(fb, kSecond, r.data(), false);
    if (!IsamOK) _exit(1);
    cut.tearAt = kThird * kLen;
    BTPutRec(fb, kThird, r.data(), false);
    _exit(1);
  });
  const FileBytes crashed = ReadFileBytes(Dat());
  const FileBytes journal = ReadFileBytes(Dat() + ".j0");
  ASSERT_NE(SlotOnDisk(kThird), Rec('B')) << "the write was not cut";
  ASSERT_EQ(SlotOnDisk(kSecond), Rec('B'));
  const struct {
    const char* what;
    std::size_t flipAt;
    bool thirdMended;
  } cases[] = {
      {"a bit of the first entry's record", 24 + 20 + 50, true},
      {"a bit of the head's batch id", 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFileBytes(Dat(), crashed);
    FileBytes damaged = journal;
    damaged[c.flipAt] ^= 0x10;
    WriteFileBytes(Dat() + ".j0", damaged);
    std::filesystem::remove(Dat() + ".j0.damaged");
    IsamTakeJournalsAside();
    ASSERT_TRUE(IsamRecoverTornRecords(Name())) << IsamError;
    const std::vector<IsamJournalAside> aside = IsamTakeJournalsAside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_TRUE(aside[0].damaged);
    EXPECT_EQ(aside[0].from, Dat() + ".j0");
    EXPECT_EQ(aside[0].to, Dat() + ".j0.damaged");
    EXPECT_EQ(ReadFileBytes(Dat() + ".j0.damaged"), damaged) << "the journal set aside is not the one found";
    EXPECT_FALSE(std::filesystem::exists(Dat() + ".j0"));
    EXPECT_EQ(SlotOnDisk(kThird) == Rec('B'), c.thirdMended);
    EXPECT_EQ(SlotOnDisk(kSecond), Rec('B'));
  }
}

// A crash's journal beside a data file of another moment: a restore brings
// back tables of one moment while the crash's journal stays, or the journal
// and its data file come back together. A batch is replayed only over the
// data file it was written for; any other is set aside under a name of its
// own and told, never replayed and never erased. So is a journal of an
// earlier format, whose head names too little to prove it the file's.
TEST_F(TornJournal, ABatchIsReplayedOnlyOverTheDataFileItWasWrittenFor) {
  RunUntilCut(false, [](FileBlock* fb, PowerCut& cut) {
    FileBytes r = Rec('B');
    cut.tearAt = kCrossing * kLen;
    BTPutRec(fb, kCrossing, r.data(), false);
    _exit(1);
  });
  const FileBytes crashed = ReadFileBytes(Dat());
  const FileBytes journal = ReadFileBytes(Dat() + ".j0");
  ASSERT_NE(crashed[kInUseOffset], 0);
  ASSERT_GT(journal.size(), 24u);
  ASSERT_EQ(GetInt32(journal.data()), 0x3352544B);
  // The data file with `records` slots (the crash's own slots kept), slot
  // kCrossing holding `fill`, left in use.
  auto dataFile = [&](std::int32_t records, char fill) {
    FileBytes d = crashed;
    d.resize(static_cast<std::size_t>(records + 1) * kLen);
    for (std::int32_t nr = 81; nr <= records; ++nr) {
      const FileBytes r = Rec('E');
      std::copy(r.begin(), r.end(), d.begin() + nr * kLen);
    }
    const FileBytes r = Rec(fill);
    std::copy(r.begin(), r.end(), d.begin() + kCrossing * kLen);
    PutInt32(d.data() + 8, records);
    d[kInUseOffset] = 1;
    return d;
  };
  // The same batch under an earlier head: "KTRN" (magic, id, CRC of both),
  // or "KTR2" (as now, over the 21 header bytes alone).
  auto untied = [&] {
    FileBytes head(16);
    PutInt32(head.data(), 0x4E52544B);
    std::copy(journal.begin() + 4, journal.begin() + 12, head.begin() + 4);
    PutInt32(head.data() + 12, static_cast<std::int32_t>(Crc32(head.data(), 12)));
    FileBytes j = head;
    j.insert(j.end(), journal.begin() + 24, journal.end());
    return j;
  };
  auto headerTied = [&] {
    FileBytes j = journal;
    PutInt32(j.data(), 0x3252544B);
    PutInt32(j.data() + 12, static_cast<std::int32_t>(Crc32(crashed.data(), 21)));
    PutInt32(j.data() + 16, static_cast<std::int32_t>(Crc32(crashed.data(), 21)));
    PutInt32(j.data() + 20, static_cast<std::int32_t>(Crc32(j.data(), 20)));
    return j;
  };
  // The crash's data file with the mark set anew (another stretch between
  // commits): the stamp alone differs.
  auto anotherStretch = [&] {
    FileBytes d = crashed;
    PutInt32(d.data() + kStampPeriodOffset, GetInt32(d.data() + kStampPeriodOffset) + 1);
    return d;
  };
  const struct {
    const char* what;
    FileBytes data, journal;
    char slotAfter;  // what slot kCrossing holds after the repair's replay
  } cases[] = {
      {"its own data file, both restored", crashed, journal, 'B'},
      {"an older data file (60 records), left in use", dataFile(60, 'A'), journal, 'A'},
      {"a newer data file (81 records), left in use", dataFile(81, 'C'), journal, 'C'},
      {"the same header under another stamp", anotherStretch(), journal, 0},
      {"a journal of the KTRN format beside its data file", crashed, untied(), 0},
      {"a journal of the KTR2 format beside its data file", crashed, headerTied(), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    WriteFileBytes(Dat(), c.data);
    WriteFileBytes(Dat() + ".j0", c.journal);
    const FileBytes torn = SlotOnDisk(kCrossing);
    IsamTakeSetAsideJournals();
    ASSERT_TRUE(IsamRecoverTornRecords(Name())) << IsamError;
    EXPECT_EQ(SlotOnDisk(kCrossing), c.slotAfter == 'B' ? Rec('B') : torn);
    EXPECT_FALSE(std::filesystem::exists(Dat() + ".j0"));
    const std::vector<std::string> setAside = IsamTakeSetAsideJournals();
    if (c.slotAfter == 'B') {
      EXPECT_TRUE(setAside.empty());
    } else {
      ASSERT_EQ(setAside, std::vector<std::string>{Dat() + ".j0.refused"});
      EXPECT_EQ(ReadFileBytes(setAside[0]), c.journal) << "the journal set aside is not the one found";
    }
  }

  // Names a restore or a user left held by what is no file (a folder, a link
  // to nothing) are passed over, never replaced, and the repair goes on.
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directory(dir_);
  WriteFileBytes(Dat(), anotherStretch());
  WriteFileBytes(Dat() + ".j0", journal);
  std::filesystem::create_directory(Dat() + ".j0.refused");
  std::filesystem::create_symlink(dir_ + "/nowhere", Dat() + ".j0.refused2");
  IsamTakeSetAsideJournals();
  ASSERT_TRUE(IsamRecoverTornRecords(Name())) << IsamError;
  EXPECT_EQ(IsamTakeSetAsideJournals(), std::vector<std::string>{Dat() + ".j0.refused3"});
  EXPECT_EQ(ReadFileBytes(Dat() + ".j0.refused3"), journal);
  EXPECT_TRUE(std::filesystem::is_directory(Dat() + ".j0.refused"));
  EXPECT_TRUE(std::filesystem::is_symlink(Dat() + ".j0.refused2"));

  // However many journals were set aside before, the repair sets this one
  // aside too: no count of names stops it.
  std::filesystem::remove_all(dir_);
  std::filesystem::create_directory(dir_);
  WriteFileBytes(Dat(), anotherStretch());
  WriteFileBytes(Dat() + ".j0", journal);
  for (int n = 1; n <= 150; ++n)
    WriteFileBytes(Dat() + ".j0.refused" + (n == 1 ? std::string() : std::to_string(n)), FileBytes{'x'});
  IsamTakeSetAsideJournals();
  ASSERT_TRUE(IsamRecoverTornRecords(Name())) << IsamError;
  EXPECT_EQ(IsamTakeSetAsideJournals(), std::vector<std::string>{Dat() + ".j0.refused151"});
  EXPECT_EQ(ReadFileBytes(Dat() + ".j0.refused151"), journal);
}

// The journal a crash left, kept and put back after the table was repaired,
// changed, committed and cut off again (the same table at a later moment),
// or put beside another table of the same layout and counts that a crash
// left in use: neither replays its records' first versions over what is
// there. Each is set aside, next to one set aside before, and the open that
// repairs the table tells which.
TEST_F(TornJournal, AJournalOfAnEarlierMomentOrAnotherTableIsSetAsideAndTold) {
  RunUntilCut(false, [](FileBlock* fb, PowerCut& cut) {
    FileBytes r = Rec('B');
    cut.tearAt = kCrossing * kLen;
    BTPutRec(fb, kCrossing, r.data(), false);
    _exit(1);
  });
  const FileBytes kept = ReadFileBytes(Dat() + ".j0");
  ASSERT_TRUE(IsamRecoverTornRecords(Name())) << IsamError;
  ASSERT_EQ(SlotOnDisk(kCrossing), Rec('B'));
  // What the repair's rebuild leaves: the records, the mark clear.
  FileBytes repaired = ReadFileBytes(Dat());
  repaired[kInUseOffset] = 0;
  WriteFileBytes(Dat(), repaired);

  // The same table later: the record changed again and committed, then
  // another change cut off by a kill.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (BTInitIsam(0, 16) < 8) _exit(1);
    FileBlock* fb = nullptr;
    BTOpenFileBlock(fb, Name(), false, false, false, false);
    if (!fb) _exit(1);
    FileBytes r = Rec('C');
    BTPutRec(fb, kCrossing, r.data(), false);
    BTFlushFileBlock(fb);
    if (!IsamOK) _exit(1);
    FileBytes other = Rec('D');
    BTPutRec(fb, 5, other.data(), false);
    _exit(IsamOK ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_NE(ReadFileBytes(Dat())[kInUseOffset], 0);
  WriteFileBytes(Dat() + ".j0.refused", FileBytes{'x'});  // one set aside before
  WriteFileBytes(Dat() + ".j0", kept);
  IsamTakeSetAsideJournals();
  ASSERT_TRUE(IsamRecoverTornRecords(Name())) << IsamError;
  EXPECT_EQ(SlotOnDisk(kCrossing), Rec('C')) << "a journal of an earlier moment was replayed";
  EXPECT_EQ(IsamTakeSetAsideJournals(), std::vector<std::string>{Dat() + ".j0.refused2"});
  EXPECT_EQ(ReadFileBytes(Dat() + ".j0.refused2"), kept);
  EXPECT_EQ(ReadFileBytes(Dat() + ".j0.refused"), FileBytes{'x'}) << "an earlier journal set aside was replaced";

  // Another table of the same layout and counts, left in use by a kill in a
  // change that needed no journal.
  const std::string other = dir_ + "/u";
  RunUntilCut(other, false, [](FileBlock* fb, PowerCut& cut) {
    cut.powerFails = false;
    FileBytes r = Rec('F');
    BTPutRec(fb, 5, r.data(), false);
    if (!IsamOK) _exit(1);
  });
  ASSERT_NE(ReadFileBytes(other + ".dat")[kInUseOffset], 0);
  ASSERT_FALSE(std::filesystem::exists(other + ".dat.j0"));
  WriteFileBytes(other + ".dat.j0", kept);
  const FileBytes before = ReadFileBytes(other + ".dat");
  ASSERT_TRUE(IsamRecoverTornRecords(other)) << IsamError;
  EXPECT_EQ(ReadFileBytes(other + ".dat"), before) << "another table's journal was replayed";
  EXPECT_EQ(IsamTakeSetAsideJournals(), std::vector<std::string>{other + ".dat.j0.refused"});
}

// A committed change to a slot whose earlier batch was cleared but not yet
// synced: the power fails while a later change is under way, the journal
// comes back holding that earlier batch, and the repair must not replay it
// over the committed change (a delete). Held back, the delete writes the
// slot's first page only and has no batch of its own; at once, every write
// of the slot has its own.
TEST_F(TornJournal, AClearedBatchIsNeverReplayedOverALaterCommit) {
  const struct {
    const char* what;
    bool deferred;
  } cases[] = {
      {"held back", true},
      {"at once", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    RunUntilCut(c.deferred, [&](FileBlock* fb, PowerCut&) {
      FileBytes r = Rec('B');
      BTPutRec(fb, kCrossing, r.data(), false);
      BTFlushFileBlock(fb);
      if (!IsamOK) _exit(1);
      BTDeleteRec(fb, kCrossing);  // its mark lies in the first page only
      BTFlushFileBlock(fb);
      if (!IsamOK) _exit(1);
      // The next change marks the file in use; the power fails after it.
      FileBytes other = Rec('D');
      BTPutRec(fb, 5, other.data(), false);
      if (!IsamOK) _exit(1);
    });
    ASSERT_NE(ReadFileBytes(Dat())[kInUseOffset], 0) << "the cut came after a clean commit";
    const FileBytes committed = SlotOnDisk(kCrossing);
    ASSERT_TRUE(IsamRecoverTornRecords(Name())) << IsamError;
    EXPECT_EQ(SlotOnDisk(kCrossing), committed) << "an older batch was replayed";
  }
}

// A write of a crossing record that stops part-way leaves the slot half new,
// half old: no later commit may vouch for it. The file stays failed, its
// mark stays, and the repair makes the slot whole from the journal.
TEST_F(TornJournal, AWriteThatStoppedPartWayIsNeverCommitted) {
  class StopsPartWay : public testsupport::PassThroughFileApi {
   public:
    using PassThroughFileApi::PassThroughFileApi;
    uint32_t WriteAt(int h, int64_t pos, const void* b, std::size_t n, std::size_t& d) override {
      if (armed && pos == kCrossing * kLen && n == static_cast<std::size_t>(kLen)) {
        armed = false;
        inner_.WriteAt(h, pos, b, 16, d);  // up to the page boundary
        return winerr::kIoDevice;
      }
      return inner_.WriteAt(h, pos, b, n, d);
    }
    bool armed = false;
  };
  PosixFileApi real;
  StopsPartWay files(real);
  SetFiles(&files);
  ASSERT_GE(BTInitIsam(0, 16), 8);
  BTCreateFileBlock(Name(), kLen, 0, nullptr);
  FileBlock* fb = nullptr;
  BTOpenFileBlock(fb, Name(), false, false, false, false);
  ASSERT_NE(fb, nullptr);
  for (int i = 1; i <= 40; ++i) {
    FileBytes r = Rec('A');
    std::int32_t nr = 0;
    BTAddRec(fb, nr, r.data());
  }
  BTFlushFileBlock(fb);
  ASSERT_TRUE(IsamOK) << IsamError;
  files.armed = true;
  FileBytes r = Rec('B');
  BTPutRec(fb, kCrossing, r.data(), false);
  EXPECT_FALSE(IsamOK);
  BTFlushFileBlock(fb);
  EXPECT_FALSE(IsamOK) << "a commit vouched for a half-written record";
  BTCloseFileBlock(fb);
  EXPECT_FALSE(IsamOK);
  BTExitIsam();
  SetFiles(nullptr);
  EXPECT_NE(ReadFileBytes(Dat())[kInUseOffset], 0) << "the close cleared the mark";
  ASSERT_TRUE(IsamRecoverTornRecords(Name())) << IsamError;
  EXPECT_EQ(SlotOnDisk(kCrossing), Rec('B'));
}

// A station that is gone leaves its journal behind, and a power cut may have
// kept it valid on the disk while its record was committed and the mark
// cleared. The next writing open erases it, so that a later repair cannot
// replay it over what other stations committed since; the journal of a
// station that still holds its number stays.
TEST_F(TornJournal, AGoneStationsJournalIsErasedBeforeItCanBeReplayed) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    PosixFileApi real;
    PowerCut cut(real);
    SetFiles(&cut);
    if (BTInitIsam(2, 16) < 8) _exit(1);
    BTCreateFileBlock(Name(), kLen, 0, nullptr);
    FileBlock* fb = nullptr;
    BTOpenFileBlock(fb, Name(), false, true, false, false);
    if (!fb) _exit(1);
    BTLockFileBlock(fb);
    for (int i = 1; i <= 40; ++i) {
      FileBytes r = Rec('A');
      std::int32_t nr = 0;
      BTAddRec(fb, nr, r.data());
    }
    BTUnlockFileBlock(fb);
    if (!IsamOK) _exit(1);
    BTLockFileBlock(fb);
    FileBytes r = Rec('B');
    cut.powerFails = false;
    cut.tearAt = kCrossing * kLen;
    BTPutRec(fb, kCrossing, r.data(), false);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<std::string> journals;
  for (const auto& e : std::filesystem::directory_iterator(dir_))
    if (e.path().filename().string().rfind("t.dat.j", 0) == 0) journals.push_back(e.path().string());
  ASSERT_EQ(journals.size(), 1u) << "the torn write left no journal";
  // As a power cut may leave it: the record committed since in another
  // version, the mark cleared, the journal still valid.
  {
    FileBytes all = ReadFileBytes(Dat());
    const FileBytes later = Rec('C');
    std::copy(later.begin(), later.end(), all.begin() + kCrossing * kLen);
    all[kInUseOffset] = 0;
    WriteFileBytes(Dat(), all);
  }

  ASSERT_GE(BTInitIsam(2, 16), 8);
  FileBlock* alive = nullptr;
  BTOpenFileBlock(alive, Name(), false, true, false, false);
  ASSERT_NE(alive, nullptr) << IsamError;
  const std::string aliveJournal = TornWriteJournalName(Dat(), alive->lockInfo->stationNumber);
  WriteFileBytes(aliveJournal, FileBytes(16, 0));
  const pid_t next = fork();
  ASSERT_GE(next, 0);
  if (next == 0) {
    FileBlock* fb = nullptr;
    BTOpenFileBlock(fb, Name(), false, true, false, false);
    if (!fb) _exit(1);
    BTLockFileBlock(fb);
    FileBytes other = Rec('D');
    BTPutRec(fb, 5, other.data(), false);
    _exit(IsamOK ? 0 : 1);  // dies in the middle of its change
  }
  ASSERT_EQ(waitpid(next, &status, 0), next);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_TRUE(std::filesystem::exists(aliveJournal)) << "a living station's journal was erased";
  BTCloseFileBlock(alive);
  BTExitIsam();
  ASSERT_NE(ReadFileBytes(Dat())[kInUseOffset], 0);
  ASSERT_TRUE(IsamRecoverTornRecords(Name())) << IsamError;
  EXPECT_EQ(SlotOnDisk(kCrossing), Rec('C')) << "a gone station's journal was replayed over a later commit";
}

// Two stations change the same record one after the other, each committing
// through a journal of its own; the power fails while a later change is under
// way. The first station's batch must not come back valid: the repair replays
// the journals in the order of the station numbers, not of the changes.
TEST_F(TornJournal, AnotherStationsOlderBatchIsNeverReplayedOverALaterCommit) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    PosixFileApi real;
    PowerCut cut(real);
    SetFiles(&cut);
    if (BTInitIsam(2, 16) < 8) _exit(1);
    BTCreateFileBlock(Name(), kLen, 0, nullptr);
    FileBlock* one = nullptr;
    FileBlock* two = nullptr;
    BTOpenFileBlock(one, Name(), false, true, false, false);
    BTOpenFileBlock(two, Name(), false, true, false, false);
    if (!one || !two) _exit(1);
    // The station replayed last changes the record first.
    if (one->lockInfo->stationNumber < two->lockInfo->stationNumber) std::swap(one, two);
    auto change = [](FileBlock* fb, std::int32_t nr, char fill) {
      BTLockFileBlock(fb);
      FileBytes r = Rec(fill);
      if (nr == 0)
        BTAddRec(fb, nr, r.data());
      else
        BTPutRec(fb, nr, r.data(), false);
      if (!IsamOK) _exit(1);
      BTUnlockFileBlock(fb);
      if (!IsamOK) _exit(1);
    };
    for (int i = 1; i <= 40; ++i) change(one, 0, 'A');
    change(one, kCrossing, 'B');
    change(two, kCrossing, 'C');
    BTLockFileBlock(two);
    FileBytes other = Rec('D');
    BTPutRec(two, 5, other.data(), false);
    if (!IsamOK) _exit(1);
    cut.Cut();
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child's work failed";
  ASSERT_NE(ReadFileBytes(Dat())[kInUseOffset], 0);
  ASSERT_EQ(SlotOnDisk(kCrossing), Rec('C'));
  ASSERT_TRUE(IsamRecoverTornRecords(Name())) << IsamError;
  EXPECT_EQ(SlotOnDisk(kCrossing), Rec('C')) << "the older batch was replayed";
}

}  // namespace
}  // namespace kv
