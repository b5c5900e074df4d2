// A table opened for one user, written at once (no deferred writes, no
// hold), by a process killed with SIGKILL at a random moment of a loop of
// inserts, updates and deletes: the system keeps every byte the process
// wrote, so after the repair every call that returned success is there, in
// every index, and the call under way when the kill came is there whole or
// not at all. The table publishes its record count only at a flush or close,
// so the repair must keep the records past that count (a power cut, which
// the same repair must not trust, is the power-cut sweeps' business).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "dbengine/btf_engine.h"
#include "dbengine/btindex.h"
#include "foundation/bin2txt.h"
#include "support/ownprocess.h"

namespace kv {
namespace {

// Records of 300 bytes (most cross a 512-byte sector, many a 4 KiB page):
// the id (unique index 1), the version (index 2, duplicates), and a fill
// that both decide.
constexpr int kLen = 300;

class Loader : public TbtIndexLoader {
 public:
  int LoadIndexes(TBTreeEngine&, const std::string&, TbtLoadedIndexes& out) override {
    out.owned = std::make_unique<TbtIndexes>(kLen);
    out.owned->NewIndex(kIndexUnique)->AddSegment(kFtLongint, 4, 4);
    out.owned->NewIndex(kIndexDuplicates)->AddSegment(kFtLongint, 8, 4);
    out.indexes = out.owned.get();
    return 0;
  }
};

std::vector<std::uint8_t> Record(std::int32_t id, std::int32_t version) {
  std::vector<std::uint8_t> r(kLen + 4, 0);
  std::memcpy(&r[4], &id, 4);
  std::memcpy(&r[8], &version, 4);
  for (int i = 12; i < kLen; ++i) r[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(id * 31 + version * 7 + i);
  return r;
}

std::string Key(std::int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// What the child tells the parent: a call it is about to make, then the
// same call once it returned success. version 0: a delete.
struct Message {
  std::int32_t acked = 0;  // 0: about to call, 1: returned success
  std::int32_t id = 0;
  std::int32_t version = 0;
};

using Table = std::map<std::int32_t, std::int32_t>;  // id -> version

// The child: opens the table (repairing it), and changes it until killed.
[[noreturn]] void RunWriter(const std::string& name, int out, std::uint32_t seed) {
  if (!InitBtCore(false)) _exit(2);
  Loader loader;
  TBTreeEngine e(0);
  e.SetLoader(&loader);
  if (!e.Open(name, false, "", false)) _exit(3);
  Table have;
  std::vector<std::uint8_t> buf(kLen + 4);
  for (std::int32_t s = e.GetFirst(buf.data(), 1); s == 0; s = e.GetNext(buf.data())) {
    std::int32_t id = 0, version = 0;
    std::memcpy(&id, &buf[4], 4);
    std::memcpy(&version, &buf[8], 4);
    have[id] = version;
  }
  std::mt19937 random(seed);
  std::int32_t nextId = have.empty() ? 1 : have.rbegin()->first + 1;
  auto tell = [&](const Message& m) {
    if (write(out, &m, sizeof m) != static_cast<ssize_t>(sizeof m)) _exit(4);
  };
  for (;;) {
    const unsigned pick = random() % 10;
    if (have.size() < 20 || pick < 5) {
      const std::int32_t id = nextId++;
      tell({0, id, 1});
      if (e.InsertRecord(Record(id, 1).data()) != 0) _exit(5);
      have[id] = 1;
      tell({1, id, 1});
      continue;
    }
    auto it = have.begin();
    std::advance(it, static_cast<long>(random() % have.size()));
    const std::int32_t id = it->first;
    if (e.FindEqual(buf.data(), Key(id), 1) != 0) _exit(6);
    if (pick < 8) {
      const std::int32_t version = it->second + 1;
      tell({0, id, version});
      if (e.UpdateCurrent(Record(id, version).data()) != 0) _exit(7);
      it->second = version;
      tell({1, id, version});
    } else {
      tell({0, id, 0});
      if (e.DeleteCurrent() != 0) _exit(8);
      have.erase(it);
      tell({1, id, 0});
    }
  }
}

class KilledWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kv_killedwriter_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    ASSERT_TRUE(InitBtCore(false));
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Runs the writer until it has acknowledged `acks` calls, kills it, and
  // collects what it told: the calls acknowledged, and the one under way.
  void KillAfter(const std::string& name, int acks, std::uint32_t seed, std::vector<Message>& acked,
                 std::optional<Message>& underWay) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(fds[0]);
      RunWriter(name, fds[1], seed);
    }
    close(fds[1]);
    Message m;
    bool killed = false;
    while (read(fds[0], &m, sizeof m) == static_cast<ssize_t>(sizeof m)) {
      if (m.acked) {
        acked.push_back(m);
        underWay.reset();
      } else {
        underWay = m;
      }
      if (!killed && static_cast<int>(acked.size()) >= acks) {
        ASSERT_EQ(testsupport::SignalChild(pid, SIGKILL), "");
        killed = true;  // what it told before it died is still read
      }
    }
    close(fds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
        << "the writer ended by itself (" << (WIFEXITED(status) ? WEXITSTATUS(status) : -1) << ")";
  }

  std::string dir_;
  Loader loader_;
};

TEST_F(KilledWriter, EveryAcknowledgedCallSurvivesAKill) {
  const std::uint32_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  const std::string name = dir_ + "/t.dat";
  Table table;  // as the last reopen found it
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // The first kill comes early (a fresh table, nothing committed yet),
    // the later ones anywhere in a few hundred calls.
    const int acks = round == 0 ? 1 + static_cast<int>(random() % 40) : 1 + static_cast<int>(random() % 400);
    std::vector<Message> acked;
    std::optional<Message> underWay;
    KillAfter(name, acks, static_cast<std::uint32_t>(random()), acked, underWay);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GE(static_cast<int>(acked.size()), acks);

    Table expected = table;
    for (const Message& m : acked) {
      if (m.version == 0) expected.erase(m.id);
      else expected[m.id] = m.version;
    }

    TBTreeEngine e(0);
    e.SetLoader(&loader_);
    ASSERT_TRUE(e.Open(name, false, "", false)) << e.LastError();
    EXPECT_TRUE(e.LastRepair().repaired) << "a killed writer's table opened without a repair";
    EXPECT_TRUE(e.LastRepair().setAside.empty()) << "the crash's own journal was refused: " << e.LastRepair().setAside.front().to;
    std::vector<std::uint8_t> buf(kLen + 4);
    Table byId, byVersion;
    for (std::int32_t s = e.GetFirst(buf.data(), 1); s == 0; s = e.GetNext(buf.data())) {
      std::int32_t id = 0, version = 0;
      std::memcpy(&id, &buf[4], 4);
      std::memcpy(&version, &buf[8], 4);
      EXPECT_EQ(buf, Record(id, version)) << "record " << id << " is torn";
      byId[id] = version;
    }
    for (std::int32_t s = e.GetFirst(buf.data(), 2); s == 0; s = e.GetNext(buf.data())) {
      std::int32_t id = 0, version = 0;
      std::memcpy(&id, &buf[4], 4);
      std::memcpy(&version, &buf[8], 4);
      byVersion[id] = version;
    }
    EXPECT_EQ(byId, byVersion) << "the indexes disagree";
    EXPECT_EQ(e.UsedRecCount(), static_cast<std::int32_t>(byId.size()));

    // Every acknowledged call as it left its record; the call under way
    // may have been made or not.
    Table withUnderWay = expected;
    if (underWay) {
      if (underWay->version == 0) withUnderWay.erase(underWay->id);
      else withUnderWay[underWay->id] = underWay->version;
    }
    EXPECT_TRUE(byId == expected || byId == withUnderWay)
        << acked.size() << " calls acknowledged; " << expected.size() << " records expected, " << byId.size()
        << " found";
    for (const auto& [id, version] : expected) {
      if (underWay && underWay->id == id) continue;
      const auto it = byId.find(id);
      EXPECT_TRUE(it != byId.end() && it->second == version)
          << "record " << id << " (version " << version << ") is "
          << (it == byId.end() ? "missing" : "at version " + std::to_string(it->second));
      EXPECT_EQ(e.FindEqual(buf.data(), Key(id), 1), 0) << id;
    }
    table = byId;
    ASSERT_TRUE(e.Close());
    ASSERT_FALSE(HasFailure());
  }
}

// A journal the repair cannot prove the table's (here one of an earlier
// version's format, which names no data file) is never replayed nor erased:
// the open that repairs the table keeps it aside and tells its name.
TEST_F(KilledWriter, TheOpenTellsAJournalItSetAside) {
  const std::string name = dir_ + "/t.dat";
  std::vector<Message> acked;
  std::optional<Message> underWay;
  KillAfter(name, 30, 7, acked, underWay);
  ASSERT_FALSE(HasFatalFailure());
  std::vector<std::uint8_t> journal(16 + 20 + kLen + 4, 0);
  const std::uint32_t magic = 0x4E52544B, crcAt = 12;
  std::memcpy(journal.data(), &magic, 4);
  journal[4] = 9;  // batch id
  const std::uint32_t crc = Crc32(journal.data(), crcAt);
  std::memcpy(journal.data() + crcAt, &crc, 4);
  std::ofstream(name + ".j0", std::ios::binary)
      .write(reinterpret_cast<const char*>(journal.data()), static_cast<std::streamsize>(journal.size()));

  TBTreeEngine e(0);
  e.SetLoader(&loader_);
  ASSERT_TRUE(e.Open(name, false, "", false)) << e.LastError();
  EXPECT_TRUE(e.LastRepair().repaired);
  ASSERT_EQ(e.LastRepair().setAside.size(), 1u);
  EXPECT_EQ(e.LastRepair().setAside[0].why, TbtFileSetAside::kJournalRefused);
  EXPECT_EQ(e.LastRepair().setAside[0].from, name + ".j0");
  EXPECT_EQ(e.LastRepair().setAside[0].to, name + ".j0.refused");
  EXPECT_TRUE(std::filesystem::exists(name + ".j0.refused"));
  EXPECT_FALSE(std::filesystem::exists(name + ".j0"));
  EXPECT_TRUE(e.Close());
}

}  // namespace
}  // namespace kv
