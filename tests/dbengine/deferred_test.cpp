// Deferred record writes on a table opened for one user: the files a commit
// leaves are the ones writing at once leaves, with far fewer calls, and a
// process killed between commits leaves a table whose next open repairs it
// to every committed record, each uncommitted one whole or absent.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "dbengine/btf_engine.h"
#include "dbengine/fileblock.h"
#include "dbengine/isam.h"
#include "dbengine/rebuild.h"
#include "dbengine/support/dailytable.h"
#include "dbengine/support/filebytes.h"
#include "dbengine/support/passthroughfiles.h"
#include "platform/posixfile.h"

namespace kv {
namespace {

using testsupport::DailyLoader;
using testsupport::Day;
using testsupport::DayRecord;
using testsupport::DatumOf;
using testsupport::FileBytes;
using testsupport::kDayLen;
using testsupport::kDayPassword;
using testsupport::RawDate;
using testsupport::ReadFileBytes;
using testsupport::WriteFileBytes;

// Counts the writes that reach the OS.
class CountingFiles : public testsupport::PassThroughFileApi {
 public:
  using PassThroughFileApi::PassThroughFileApi;
  uint32_t WriteAt(int h, int64_t pos, const void* b, std::size_t n, std::size_t& d) override {
    ++writes;
    return inner_.WriteAt(h, pos, b, n, d);
  }
  int writes = 0;
};

// Refuses writes to one file (a full disk under the data file), `left` more
// of them or, with -1, all.
class FullDataDisk : public testsupport::PassThroughFileApi {
 public:
  using PassThroughFileApi::PassThroughFileApi;
  uint32_t WriteAt(int h, int64_t pos, const void* b, std::size_t n, std::size_t& d) override {
    d = 0;
    if (h == handle && left != 0) {
      if (left > 0) --left;
      return winerr::kDiskFull;
    }
    return inner_.WriteAt(h, pos, b, n, d);
  }
  int handle = -1;
  int left = 0;
};

class DeferredWrites : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv_deferred_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    SetFiles(&files_);
  }
  void TearDown() override {
    SetFiles(nullptr);
    std::filesystem::remove_all(dir_);
  }
  std::string Name(const std::string& table) const { return dir_ + "/" + table + ".dat"; }

  std::unique_ptr<TBTreeEngine> Open(const std::string& table) {
    auto e = std::make_unique<TBTreeEngine>();
    e->SetLoader(&loader_);
    EXPECT_TRUE(e->Open(Name(table), false, kDayPassword, false)) << e->LastError();
    return e;
  }

  // Inserts, updates and deletes in a seeded order, with a commit half way.
  void Work(TBTreeEngine& e, std::map<std::int32_t, FileBytes>& live) {
    std::mt19937 rng(77);
    std::uniform_real_distribution<double> kwh(0, 40);
    std::vector<std::uint8_t> buf(kDayLen + 4);
    for (int n = 0; n < 1200; ++n) {
      Day d;
      d.datum = 150000 + static_cast<std::int32_t>(rng() % 5000);
      for (double& x : d.energy) x = kwh(rng);
      d.note = "den " + std::to_string(n);
      auto r = DayRecord(d);
      const int op = static_cast<int>(rng() % 10);
      if (e.FindEqual(buf.data(), RawDate(d.datum), 1) == 0) {
        if (op < 3) {
          ASSERT_EQ(e.DeleteCurrent(), 0);
          live.erase(d.datum);
        } else {
          ASSERT_EQ(e.UpdateCurrent(r.data()), 0);
          live[d.datum] = FileBytes(r.begin(), r.begin() + kDayLen);
        }
      } else {
        ASSERT_EQ(e.InsertRecord(r.data()), 0);
        live[d.datum] = FileBytes(r.begin(), r.begin() + kDayLen);
      }
      if (n == 600) {
        e.Flush();
        ASSERT_TRUE(e.LastCallOK());
      }
    }
  }

  // Every record the table holds, by its date, as read through index 1.
  std::map<std::int32_t, FileBytes> Contents(TBTreeEngine& e) {
    std::map<std::int32_t, FileBytes> out;
    std::vector<std::uint8_t> buf(kDayLen + 4);
    for (std::int32_t s = e.GetFirst(buf.data(), 1); s == 0; s = e.GetNext(buf.data()))
      out[DatumOf(buf.data())] = FileBytes(buf.begin(), buf.begin() + kDayLen);
    return out;
  }

  std::string dir_;
  PosixFileApi real_;
  CountingFiles files_{real_};
  DailyLoader loader_;
};

TEST_F(DeferredWrites, LeaveTheFilesWritingAtOnceLeaves) {
  std::map<std::int32_t, FileBytes> liveNow, liveLater;
  int writesNow = 0, writesLater = 0;
  {
    auto e = Open("now");
    files_.writes = 0;
    Work(*e, liveNow);
    e->Flush();
    writesNow = files_.writes;
  }
  {
    auto e = Open("later");
    e->SetDeferredWrites(true);
    ASSERT_TRUE(e->LastCallOK());
    files_.writes = 0;
    Work(*e, liveLater);
    // Reads see the writes held back.
    EXPECT_EQ(Contents(*e), liveLater);
    e->Flush();
    ASSERT_TRUE(e->LastCallOK());
    writesLater = files_.writes;
  }
  ASSERT_EQ(liveNow, liveLater);
  // Byte for byte, but for the stamp of the last mark, drawn anew each time.
  auto unstamped = [](FileBytes bytes) {
    std::fill(bytes.begin() + kStampPeriodOffset, bytes.begin() + kStampedHeaderSize, 0);
    return bytes;
  };
  EXPECT_EQ(unstamped(ReadFileBytes(Name("now"))), unstamped(ReadFileBytes(Name("later"))));
  EXPECT_EQ(ReadFileBytes(dir_ + "/now.ix"), ReadFileBytes(dir_ + "/later.ix"));
  EXPECT_LT(writesLater * 5, writesNow) << writesLater << " against " << writesNow;
  auto e = Open("later");
  EXPECT_EQ(Contents(*e), liveLater);
}

TEST_F(DeferredWrites, AKilledProcessKeepsEveryCommittedRecord) {
  std::map<std::int32_t, FileBytes> committed, all;
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto e = Open("k");
    e->SetDeferredWrites(true);
    std::vector<std::uint8_t> buf(kDayLen + 4);
    for (int n = 0; n < 900; ++n) {
      Day d;
      d.datum = 160000 + n;
      d.energy[0] = n;
      auto r = DayRecord(d);
      if (e->InsertRecord(r.data()) != 0) _exit(3);
      if (n == 499) {
        e->Flush();
        if (!e->LastCallOK()) _exit(4);
      }
    }
    raise(SIGKILL);
    _exit(5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);

  auto e = Open("k");  // the mark set by the first change makes this open repair
  const auto got = Contents(*e);
  for (int n = 0; n < 500; ++n) EXPECT_EQ(got.count(160000 + n), 1u) << n;
  for (const auto& [datum, bytes] : got) {
    Day d;
    d.datum = datum;
    d.energy[0] = datum - 160000;
    auto r = DayRecord(d);
    EXPECT_EQ(bytes, FileBytes(r.begin(), r.begin() + kDayLen)) << datum;
  }
  // The indexes agree with the records the repair kept.
  EXPECT_EQ(e->UsedRecCount(), static_cast<std::int32_t>(got.size()));
  std::vector<std::uint8_t> buf(kDayLen + 4);
  for (const auto& [datum, bytes] : got) EXPECT_EQ(e->FindEqual(buf.data(), RawDate(datum), 1), 0) << datum;
}

// A commit whose held-back writes cannot reach the file fails, and so does
// the close after it while the disk stays full; a one-off failure is made
// good by the next commit. Either way the next open has every record the
// last good commit had, and the table answers for each one it holds.
TEST_F(DeferredWrites, AFailedWriteOutIsNeverASuccess) {
  struct Case {
    bool diskStaysFull;
  };
  for (const Case c : {Case{false}, Case{true}}) {
    SCOPED_TRACE(c.diskStaysFull ? "disk stays full" : "one failed call");
    const std::string table = c.diskStaysFull ? "full" : "once";
    FullDataDisk full(files_);
    SetFiles(&full);
    std::map<std::int32_t, FileBytes> committed, written;
    {
      auto e = Open(table);
      e->SetDeferredWrites(true);
      ASSERT_TRUE(e->LastCallOK());
      for (int n = 0; n < 600; ++n) {
        Day d;
        d.datum = 170000 + n;
        d.energy[1] = n;
        auto r = DayRecord(d);
        ASSERT_EQ(e->InsertRecord(r.data()), 0) << n;
        written[d.datum] = FileBytes(r.begin(), r.begin() + kDayLen);
        if (n == 299) {
          e->Flush();
          ASSERT_TRUE(e->LastCallOK());
          committed = written;
        }
      }
      full.handle = e->FileBlockHandle()->dataFile.handle;
      full.left = c.diskStaysFull ? -1 : 1;
      e->Flush();
      EXPECT_FALSE(e->LastCallOK());
      EXPECT_EQ(full.left, c.diskStaysFull ? -1 : 0) << "the data file was not written";
      if (!c.diskStaysFull) {
        e->Flush();
        ASSERT_TRUE(e->LastCallOK()) << e->LastError();
        committed = written;
      }
      EXPECT_EQ(e->Close(), !c.diskStaysFull);
    }
    SetFiles(&files_);
    auto e = Open(table);
    const auto got = Contents(*e);
    for (const auto& [datum, bytes] : committed) {
      const auto it = got.find(datum);
      ASSERT_NE(it, got.end()) << datum;
      EXPECT_EQ(it->second, bytes) << datum;
    }
    for (const auto& [datum, bytes] : got) EXPECT_EQ(bytes, written.at(datum)) << datum;
    EXPECT_EQ(e->UsedRecCount(), static_cast<std::int32_t>(got.size()));
  }
}

// A commit's cleared mark is not held back: a process killed right after
// its commit leaves a clean file, which the next open need not repair.
TEST_F(DeferredWrites, AProcessKilledAfterItsCommitLeavesACleanFile) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto e = Open("c");
    e->SetDeferredWrites(true);
    for (int n = 0; n < 100; ++n) {
      Day d;
      d.datum = 170000 + n;
      auto r = DayRecord(d);
      if (e->InsertRecord(r.data()) != 0) _exit(3);
    }
    e->Flush();
    if (!e->LastCallOK()) _exit(4);
    raise(SIGKILL);
    _exit(5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
  const FileBytes bytes = ReadFileBytes(Name("c"));
  ASSERT_GT(bytes.size(), 20u);
  EXPECT_EQ(bytes[20], 0) << "the in-use mark is still set";
}

// A held-back write that does not fit the kept blocks (its block's place is
// taken by another block of a file past 32 MB) goes to the file at once. When
// it lands past the file's end, the appends held back below it must reach the
// file first: else the file has a gap of zeros where they belong, a process
// killed then leaves whole slots of zeros, and a repair in the same boot,
// which keeps every whole slot, would take each for a record in use.
TEST_F(DeferredWrites, AKillLeavesNoGapBelowAnAppendThatWentOutAtOnce) {
  constexpr std::int32_t kBlockLen = 4096;  // a record per kept block
  constexpr std::int32_t kOnDisk = 8200;    // past the 8192 places of the kept blocks
  auto record = [](std::int32_t id) {
    FileBytes r(kBlockLen, static_cast<std::uint8_t>(0x40 + id % 50));
    std::fill(r.begin(), r.begin() + 4, 0);
    std::memcpy(r.data() + 4, &id, 4);
    return r;
  };
  const std::string name = dir_ + "/g";
  {
    FileBytes bytes(static_cast<std::size_t>(kOnDisk + 1) * kBlockLen, 0);
    PutInt32(bytes.data(), -1);  // no free record
    PutInt32(bytes.data() + 8, kOnDisk);
    PutInt32(bytes.data() + 12, kBlockLen);
    for (std::int32_t id = 1; id <= kOnDisk; ++id) {
      const FileBytes r = record(id);
      std::copy(r.begin(), r.end(), bytes.begin() + static_cast<std::ptrdiff_t>(id) * kBlockLen);
    }
    WriteFileBytes(name + ".dat", bytes);
  }
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (!InitBtCore(false)) _exit(2);
    FileBlock* fb = nullptr;
    BTOpenFileBlock(fb, name, false, false, false, false);
    if (!fb) _exit(3);
    BTSetDeferredWrites(fb, true);
    // Record 10's block takes the place that record 8202's block needs;
    // record 8201's place (that of block 9) stays free.
    FileBytes buf(kBlockLen);
    BTGetRec(fb, 10, buf.data(), false);
    for (std::int32_t id = kOnDisk + 1; id <= kOnDisk + 2; ++id) {
      FileBytes r = record(id);
      std::int32_t nr = 0;
      BTAddRec(fb, nr, r.data());
      if (!IsamOK || nr != id) _exit(4);
    }
    raise(SIGKILL);
    _exit(5);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
  ASSERT_EQ(ReadFileBytes(name + ".dat").size(), static_cast<std::size_t>(kOnDisk + 3) * kBlockLen)
      << "the second append was held back too: nothing is tried here";

  ASSERT_TRUE(InitBtCore(false));
  bool dump = false;
  RebuildFileBlock(name, kBlockLen, 0, {}, false, {}, false, nullptr, nullptr, dump);
  ASSERT_TRUE(IsamOK) << IsamError;
  FileBlock* fb = nullptr;
  BTOpenFileBlock(fb, name, false, false, false, false);
  ASSERT_NE(fb, nullptr) << IsamError;
  std::vector<std::int32_t> ids;
  FileBytes buf(kBlockLen);
  for (std::int32_t nr = 1; nr <= BTFileLenInRecs(fb) - 1; ++nr) {
    BTGetRec(fb, nr, buf.data(), false);
    ASSERT_TRUE(IsamOK) << IsamError;
    std::int32_t id = 0;
    std::memcpy(&id, buf.data() + 4, 4);
    ASSERT_TRUE(buf == record(id)) << "slot " << nr << " holds no record that was written";
    ids.push_back(id);
  }
  BTCloseFileBlock(fb);
  ASSERT_GE(ids.size(), static_cast<std::size_t>(kOnDisk));
  for (std::int32_t id = 1; id <= kOnDisk; ++id) EXPECT_EQ(ids[static_cast<std::size_t>(id - 1)], id);
}

}  // namespace
}  // namespace kv
