// Every command that changes tables, cut off by a power cut before each of
// its writes, truncations, syncs, removals and renames - and once after it
// returned - leaves a store that the next start finds as it was before the
// command or as it is after it, with every record whole: the command's note
// is there whole or not at all, a finished command stays finished, and an
// undone import imports again.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include "app/cmdjournal.h"
#include "app/datastore.h"
#include "app/daystore.h"
#include "app/modeeditor.h"
#include "app/pndimport.h"
#include "app/ravoimport.h"
#include "app/recovery.h"
#include "app/support/importfixture.h"
#include "platform/posixfile.h"
#include "support/powercut.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using testsupport::CrLfText;
using testsupport::Day;
using testsupport::WriteBytes;
using Command = std::function<void(const std::filesystem::path& folder)>;

// The real files without their syncs: the power-cut layer above keeps what
// a sync makes durable, so the disk's own wait only costs sweep time.
class NoSyncFiles final : public FileApi {
 public:
  explicit NoSyncFiles(FileApi& inner) : inner_(inner) {}
  uint32_t Open(const std::string& p, const FileOpenFlags& f, int& h) override { return inner_.Open(p, f, h); }
  uint32_t Close(int h) override { return inner_.Close(h); }
  uint32_t ReadAt(int h, int64_t pos, void* b, std::size_t n, std::size_t& d) override {
    return inner_.ReadAt(h, pos, b, n, d);
  }
  uint32_t WriteAt(int h, int64_t pos, const void* b, std::size_t n, std::size_t& d) override {
    return inner_.WriteAt(h, pos, b, n, d);
  }
  uint32_t Size(int h, int64_t& s) override { return inner_.Size(h, s); }
  uint32_t Truncate(int h, int64_t s) override { return inner_.Truncate(h, s); }
  uint32_t Sync(int) override { return 0; }
  uint32_t SyncFolder(const std::string&) override { return 0; }
  uint32_t Remove(const std::string& p) override { return inner_.Remove(p); }
  uint32_t Rename(const std::string& a, const std::string& b, bool r) override { return inner_.Rename(a, b, r); }
  uint32_t Exists(const std::string& p, bool& e) override { return inner_.Exists(p, e); }
  uint32_t Lock(int h, int64_t o, int64_t l) override { return inner_.Lock(h, o, l); }
  uint32_t Unlock(int h, int64_t o, int64_t l) override { return inner_.Unlock(h, o, l); }
  uint32_t LockedElsewhere(int h, int64_t o, int64_t l, bool& held) override {
    return inner_.LockedElsewhere(h, o, l, held);
  }

 private:
  FileApi& inner_;
};

// Everything the store holds, with period Ids replaced by the periods' first
// days (a rebuilt period table numbers its periods anew).
struct Snapshot {
  std::vector<RawDayRecord> raw;
  std::vector<PndDayRecord> pnd;
  std::vector<SettlementModeRecord> modes;
  std::vector<DayRecord> daily, monthly;
  std::vector<std::pair<std::int32_t, std::int32_t>> periods;
  bool operator==(const Snapshot&) const = default;
};

std::string Describe(const Snapshot& s) {
  return std::to_string(s.raw.size()) + " raw, " + std::to_string(s.pnd.size()) + " pnd, " +
         std::to_string(s.daily.size()) + " daily, " + std::to_string(s.monthly.size()) + " monthly, " +
         std::to_string(s.periods.size()) + " periods, " + std::to_string(s.modes.size()) + " modes";
}

std::string Cp(const fs::path& p) { return Utf8ToCp1250(p.string()); }

// A report row of the portal: overflow 5 + d % 7, purchase 2 + d % 3,
// own use 1,5, consumption purchase + own use.
std::string PortalRow(int d, int m, int y) {
  char line[128];
  const int over = 5 + d % 7, buy = 2 + d % 3;
  std::snprintf(line, sizeof line, "%02d.%02d.%04d;99;%d;%d;%d,5;1,5", d, m, y, over, buy, buy + 1);
  return line;
}

std::string PortalMonth(int m, int y, int days) {
  std::vector<std::string> lines{
      "Datum;PV (kWh);Prodej (kWh);Koupit (kWh);Spotřeba (kWh);Vlastní spotř. fotovoltaiky (kWh)"_cp};
  for (int d = 1; d <= days; ++d) lines.push_back(PortalRow(d, m, y));
  return CrLfText(lines);
}

// ČEZ figures for 20 January to 10 March 2024.
std::string PndReport() {
  std::vector<std::string> lines{"Datum;VYROBA [kWh];Status;SPOTREBA [kWh];Status"};
  const std::string ok = "naměřená data OK"_cp;
  for (std::int32_t day = Day(20, 1, 2024); day <= Day(10, 3, 2024); ++day) {
    std::int32_t d, m, y;
    DateFunc::SerialDateToDMY(day, d, m, y);
    char stamp[16];
    std::snprintf(stamp, sizeof stamp, "%02d.%02d.%04d", d, m, y);
    lines.push_back(std::string(stamp) + ";" + std::to_string(4 + d % 5) + ",25;" + ok + ";" +
                    std::to_string(3 + d % 4) + ",75;" + ok);
  }
  return CrLfText(lines);
}

class PowerCutCommandTest : public testsupport::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    previousFiles = SetFiles(&fast);
  }
  void TearDown() override {
    StoreTest::TearDown();
    SetFiles(previousFiles);
  }

  fs::path Base() const { return dir.path() / "base"; }
  fs::path Work() const { return dir.path() / "work"; }
  fs::path Note() const { return Work() / "Kalvento" / "kalvento.jnl"; }

  void OpenStore(const fs::path& folder) {
    ResetDataStore();
    ui.ProgramFile = Cp(folder / "kalvento");
    InitDataStore();
    LoadSettlementModes();
  }

  // January and February of 2024 imported, a battery from 10 February on;
  // the reports of March and of ČEZ lie beside the program.
  void BuildBase() {
    fs::create_directories(Base());
    OpenStore(Base());
    SetModes({Mode(Day(1, 1, 2024), 2000, 3000, 1500), Mode(Day(10, 2, 2024), -13, 3200, 1600)});
    ImportHooks hooks;
    WriteBytes(Base() / "jan.csv", PortalMonth(1, 2024, 31));
    WriteBytes(Base() / "feb.csv", PortalMonth(2, 2024, 29));
    ASSERT_EQ(ImportRavoReportFile(Cp(Base() / "jan.csv"), hooks), ImportResult::Imported);
    ASSERT_EQ(ImportRavoReportFile(Cp(Base() / "feb.csv"), hooks), ImportResult::Imported);
    WriteBytes(Base() / "mar.csv", PortalMonth(3, 2024, 31));
    WriteBytes(Base() / "pnd.csv", PndReport());
    ResetDataStore();
  }

  void CopyBaseToWork() {
    fs::remove_all(Work());
    fs::copy(Base(), Work(), fs::copy_options::recursive);
  }

  Snapshot Take() {
    TableScope open;
    OpenSettlementTable();
    Snapshot s;
    s.raw = RawDays();
    s.pnd = PndDays();
    s.daily = Daily();
    s.monthly = Monthly();
    std::map<std::int32_t, std::int32_t> firstDay;
    for (const VbPeriodRecord& p : Periods()) {
      s.periods.push_back({p.OdData, p.DoData});
      firstDay[p.Id] = p.OdData;
    }
    for (auto* table : {&s.daily, &s.monthly})
      for (DayRecord& d : *table) d.RezimVB = d.RezimVB ? static_cast<std::uint16_t>(firstDay[d.RezimVB] % 65536) : 0;
    s.modes = ReadModes(*Store().SettlementTable);
    CloseSettlementTable();
    return s;
  }

  void References(const Command& command) {
    OpenStore(Base());
    before = Take();
    CopyBaseToWork();
    OpenStore(Work());
    command(Work());
    after = Take();
    ResetDataStore();
    ASSERT_NE(before, after);
  }

  // Runs the command with a power cut before its 1st, 2nd, ... point, until
  // it gets through; then once more cut after it returned.
  void Sweep(const Command& command, PowerLoss loss, bool reimport) {
    for (int n = 1;; ++n) {
      CopyBaseToWork();
      PowerCutFileApi cut(fast);
      // How often the engine writes its station files varies from run to run.
      cut.UncountedFiles(".dia");
      cut.CutBefore(n, loss, static_cast<std::uint32_t>(n));
      SetFiles(&cut);
      try {
        OpenStore(Work());
        command(Work());
      } catch (const testsupport::ProgramEnded&) {
        ADD_FAILURE() << "the program ended";
      }
      ResetDataStore();
      SetFiles(&fast);
      const bool reached = cut.CutReached();
      PowerCutFileApi::WriteFolders(cut.TakenCut());
      const std::string where =
          std::string(PowerLossName(loss)) + (reached ? ", cut before point " + std::to_string(n) : ", cut at the end");
      if (!CheckReopened(where, reached, reimport, command) || !reached) {
        if (!reached) {
          EXPECT_GT(n, 5) << "the command wrote almost nothing";
        }
        return;
      }
    }
  }

  bool CheckReopened(const std::string& where, bool cutShort, bool reimport, const Command& again) {
    // The note is written whole: the old one, the new one or none.
    CommandJournal note;
    const JournalState state = ReadJournal(Cp(Work() / "Kalvento") + "/", note);
    EXPECT_NE(state, JournalState::kDamaged) << where << ": the note is not whole";
    const bool noted = state == JournalState::kFound;
    ui.Messages.clear();
    try {
      OpenStore(Work());
    } catch (const testsupport::ProgramEnded&) {
      ADD_FAILURE() << where << ": the next start ended the program";
      return false;
    }
    const Snapshot s = Take();
    const bool isBefore = s == before, isAfter = s == after;
    if (cutShort) {
      EXPECT_TRUE(isBefore || isAfter) << where << ": " << Describe(s);
    } else {
      // The command returned: what it did must survive the cut, and the
      // next start has nothing to settle or repair.
      EXPECT_TRUE(isAfter) << where << ": " << Describe(s);
      EXPECT_FALSE(noted) << where;
      EXPECT_TRUE(ui.Messages.empty()) << where << ": " << Cp1250ToUtf8(ui.Messages[0].text);
    }
    EXPECT_FALSE(fs::exists(Note())) << where;
    bool told = false;
    for (const auto& m : ui.Messages) {
      told = told || m.text.find("nebyl dokončen"_cp) != std::string::npos;
      EXPECT_NE(m.caption, "Fatální chyba"_cp) << where << ": " << Cp1250ToUtf8(m.text);
    }
    if (noted) {
      EXPECT_TRUE(told) << where << ": a note was left, nothing was said";
    }
    if (reimport && isBefore && noted) {
      // The import marks its file imported around the file layer, after its
      // last commit: an import undone after a cut never got that far.
      for (const auto& e : fs::directory_iterator(Work()))
        if (e.path().extension() == ".~csv") fs::rename(e.path(), fs::path(e.path()).replace_extension(".csv"));
      ui.Messages.clear();
      again(Work());
      const Snapshot again = Take();
      EXPECT_EQ(again, after) << where << ": importing the same file again: " << Describe(again) << " against "
                              << Describe(after) << (ui.Messages.empty() ? "" : ": " + Cp1250ToUtf8(ui.Messages[0].text));
    }
    return !HasFailure();
  }

  NoSyncFiles fast{Files()};
  FileApi* previousFiles = nullptr;
  Snapshot before, after;
};

const Command kPortalImport = [](const fs::path& folder) {
  ImportHooks hooks;
  ImportRavoReportFile(Cp(folder / "mar.csv"), hooks);
};
const Command kPndImport = [](const fs::path& folder) {
  ImportHooks hooks;
  ImportPndDataFile(Cp(folder / "pnd.csv"), hooks);
};
const Command kRecompute = [](const fs::path&) { RecomputeAll(false); };
// From February on: the newest month is the first line.
const Command kDeleteFromFebruary = [](const fs::path&) {
  RunDeleteCommand([](const std::vector<std::string>&) { return 0; });
};
const Command kModeChange = [](const fs::path&) {
  ChangeMode(Day(10, 2, 2024), ModeValues{Day(12, 2, 2024), -3, 1700, 3300});
};

struct Case {
  const char* name;
  const Command* command;
  bool reimport;
  bool recomputeFirst;  // the battery's prices changed since the days were stored
};

const Case kCases[] = {
    {"PortalImport", &kPortalImport, true, false},  {"CezImport", &kPndImport, true, false},
    {"Recompute", &kRecompute, false, true},        {"DeleteFromFebruary", &kDeleteFromFebruary, false, false},
    {"ModeChange", &kModeChange, false, false},
};

class PowerCutSweep : public PowerCutCommandTest,
                      public testing::WithParamInterface<std::tuple<Case, PowerLoss>> {
 protected:
  void SetUp() override {
    PowerCutCommandTest::SetUp();
    ui.DefaultAnswer = MsgPressed::Yes;
    BuildBase();
    const Case& c = std::get<0>(GetParam());
    if (c.recomputeFirst) {
      OpenStore(Base());
      ASSERT_EQ(ChangeMode(Day(10, 2, 2024), ModeValues{Day(10, 2, 2024), -13, 1400, 4100}), 0);
      ResetDataStore();
    }
    References(*c.command);
  }
};

std::string LossTag(PowerLoss loss) {
  switch (loss) {
    case PowerLoss::kUnsyncedLost: return "_UnsyncedLost";
    case PowerLoss::kEntriesKept: return "_EntriesKept";
    case PowerLoss::kPages: return "_Pages";
    case PowerLoss::kSectors: return "_Sectors";
  }
  return "_Unknown";
}

TEST_P(PowerCutSweep, StoreIsBeforeOrAfterTheCommand) {
  const Case& c = std::get<0>(GetParam());
  Sweep(*c.command, std::get<1>(GetParam()), c.reimport);
}

std::string SweepName(const testing::TestParamInfo<std::tuple<Case, PowerLoss>>& info) {
  return std::string(std::get<0>(info.param).name) + LossTag(std::get<1>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Commands, PowerCutSweep,
                         testing::Combine(testing::ValuesIn(kCases),
                                          testing::Values(PowerLoss::kUnsyncedLost, PowerLoss::kEntriesKept)),
                         SweepName);

INSTANTIATE_TEST_SUITE_P(PartlyWrittenBack, PowerCutSweep,
                         testing::Combine(testing::ValuesIn(kCases),
                                          testing::Values(PowerLoss::kPages, PowerLoss::kSectors)),
                         SweepName);

}  // namespace
}  // namespace kv
