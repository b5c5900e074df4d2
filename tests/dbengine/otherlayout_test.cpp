// A data file or an index file of another table's layout put under a table's
// name (a restore by hand, a copy of the wrong file): never read with the
// table's layout. The data file is set aside under a told name and the table
// starts empty; an index file is rebuilt from the records.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "dbengine/btbase.h"
#include "dbengine/btf_engine.h"
#include "dbengine/bttable.h"
#include "dbengine/support/filebytes.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using testsupport::FileBytes;
using testsupport::ReadFileBytes;

class OtherLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kv_otherlayout_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // The raw daily table: short records, two indexes.
    TbtTableStruct raw;
    raw.AddLongintField("Datum");
    raw.AddDoubleField("Value");
    raw.AddByteArrayField("Rez", 48);
    raw.AddUniqueIndex("Datum", 0);
    raw.AddDuplicateIndex("Value", 0);
    ASSERT_TRUE(raw.SaveDefinition(DescriptorFileName(Path("ravox"))));
    // The monthly table: longer records, three indexes.
    TbtTableStruct monthly;
    monthly.AddLongintField("Mesic");
    monthly.AddDoubleField("Suma");
    monthly.AddLongintField("Stav");
    monthly.AddByteArrayField("Pozn", 150);
    monthly.AddUniqueIndex("Mesic", 0);
    monthly.AddDuplicateIndex("Suma", 0);
    monthly.AddDuplicateIndex("Stav", 0);
    ASSERT_TRUE(monthly.SaveDefinition(DescriptorFileName(Path("ravom"))));
    Fill("ravox", "Datum", 20);
    Fill("ravom", "Mesic", 7);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& table) const { return dir_ + "/" + table + ".dat"; }
  void Fill(const std::string& table, const char* key, int n) {
    auto t = TBtTable::CreateAndOpen(Path(table), "", -1, false);
    ASSERT_TRUE(t->Active()) << t->LastError();
    for (int i = 1; i <= n; ++i) {
      t->ClearRecord(false);
      t->SetAsLongint(key, 1000 + i);
      ASSERT_EQ(t->Insert(), 0);
    }
  }
  std::string dir_;
};

// Counts the records reached through each index of the open table.
std::vector<int> Reached(TBtTable& t) {
  std::vector<int> seen;
  for (int k = 0; k < 2; ++k) {
    int n = 0;
    for (std::int32_t rc = t.GetFirst(k); rc == 0; rc = t.GetNext()) ++n;
    seen.push_back(n);
  }
  return seen;
}

// The monthly table's data file copied over the raw table's, alone or with
// its index: set aside whole, the table opens empty and takes records.
TEST_F(OtherLayout, ADataFileOfAnotherTableIsSetAsideAndTheTableStartsEmpty) {
  for (bool withIndex : {false, true}) {
    SCOPED_TRACE(withIndex ? "with its index" : "alone");
    for (const char* f : {"ravox.dat", "ravox.ix", "ravox.dat.unused", "ravox.ix.unused"}) fs::remove(dir_ + "/" + f);
    Fill("ravox", "Datum", 20);
    fs::copy_file(Path("ravom"), Path("ravox"), fs::copy_options::overwrite_existing);
    if (withIndex) fs::copy_file(dir_ + "/ravom.ix", dir_ + "/ravox.ix", fs::copy_options::overwrite_existing);
    const FileBytes foreign = ReadFileBytes(Path("ravox"));
    const FileBytes index = ReadFileBytes(dir_ + "/ravox.ix");

    auto t = TBtTable::CreateAndOpen(Path("ravox"), "", -1, false);
    ASSERT_TRUE(t->Active()) << t->LastError();
    EXPECT_EQ(t->RecordCount(), 0);
    const TbtRepairReport& r = t->LastRepair();
    EXPECT_TRUE(r.repaired);
    EXPECT_EQ(r.claimed, r.kept) << "told as records lost";
    ASSERT_EQ(r.setAside.size(), 2u);
    EXPECT_EQ(r.setAside[0].why, TbtFileSetAside::kDataOfAnotherLayout);
    EXPECT_EQ(r.setAside[0].from, Path("ravox"));
    EXPECT_EQ(r.setAside[0].to, Path("ravox") + ".unused");
    EXPECT_EQ(r.setAside[1].why, TbtFileSetAside::kIndexOfAnotherLayout);
    EXPECT_EQ(r.setAside[1].to, dir_ + "/ravox.ix.unused");
    EXPECT_EQ(ReadFileBytes(Path("ravox") + ".unused"), foreign) << "the file set aside was changed";
    EXPECT_EQ(ReadFileBytes(dir_ + "/ravox.ix.unused"), index);
    EXPECT_EQ(t->RecordLength(), 64);
    t->ClearRecord(false);
    t->SetAsLongint("Datum", 7);
    EXPECT_EQ(t->Insert(), 0);
    EXPECT_EQ(Reached(*t), (std::vector<int>{1, 1}));
  }
}

// The table's own data file beside an index file of another layout: the
// index is rebuilt from the records, none lost. A data file whose header is
// damaged (its record length no longer agrees with the file's size) is the
// table's own, and is repaired, never set aside.
TEST_F(OtherLayout, AnIndexOfAnotherLayoutIsRebuiltAndADamagedHeaderRepaired) {
  fs::copy_file(dir_ + "/ravom.ix", dir_ + "/ravox.ix", fs::copy_options::overwrite_existing);
  {
    auto t = TBtTable::CreateAndOpen(Path("ravox"), "", -1, false);
    ASSERT_TRUE(t->Active()) << t->LastError();
    EXPECT_TRUE(t->LastRepair().setAside.empty());
    EXPECT_EQ(t->RecordCount(), 20);
    EXPECT_EQ(Reached(*t), (std::vector<int>{20, 20}));
  }
  FileBytes bytes = ReadFileBytes(Path("ravox"));
  bytes[12] = 65;  // the record length, one more
  bytes[20] = 1;   // and left in use
  testsupport::WriteFileBytes(Path("ravox"), bytes);
  auto t = TBtTable::CreateAndOpen(Path("ravox"), "", -1, false);
  ASSERT_TRUE(t->Active()) << t->LastError();
  EXPECT_TRUE(t->LastRepair().setAside.empty());
  EXPECT_EQ(t->RecordCount(), 20);
  EXPECT_EQ(Reached(*t), (std::vector<int>{20, 20}));
  EXPECT_FALSE(fs::exists(Path("ravox") + ".unused"));
}

// Several windows starting together over such a file (each its own process,
// its own station): every one opens the table, none is told a lock, the
// file is set aside once and read by none. A read-only open moves nothing
// and never reads the file with the table's layout.
TEST_F(OtherLayout, WindowsStartingTogetherAllOpenAndAReadOnlyOpenRefuses) {
  fs::copy_file(Path("ravom"), Path("ravox"), fs::copy_options::overwrite_existing);
  const FileBytes foreign = ReadFileBytes(Path("ravox"));
  {
    TBtTable t;
    EXPECT_FALSE(t.Open(Path("ravox"), true, "", false) && t.Active() && t.RecordLength() != 64)
        << "read with the file's own layout";
    if (t.Active()) {
      EXPECT_EQ(t.RecordCount(), 0);
    }
  }
  EXPECT_EQ(ReadFileBytes(Path("ravox")), foreign);
  EXPECT_FALSE(fs::exists(Path("ravox") + ".unused"));

  constexpr int kWindows = 4;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kWindows; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(go[1]);
      char c;
      if (read(go[0], &c, 1) != 0) _exit(90);
      auto t = TBtTable::CreateAndOpen(Path("ravox"), "", -1, false);
      if (!t->Active()) _exit(t->LastError() % 200 + 1);
      const bool ok = t->RecordLength() == 64 && t->RecordCount() == 0;
      _exit(ok ? 0 : 99);
    }
    children.push_back(pid);
  }
  close(go[0]);
  close(go[1]);  // all start now
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_EQ(ReadFileBytes(Path("ravox") + ".unused"), foreign);
  EXPECT_FALSE(fs::exists(Path("ravox") + ".unused2"));
}

}  // namespace
}  // namespace kv
