// What the sweeps over the commands that change tables share: a base program
// folder with January and February 2024 imported and the reports of March and
// of ČEZ beside the program, a work copy of it that every run starts from,
// the commands themselves, the store's whole content as a value, and the
// checks a run ends with - the store is the one before the command or the one
// after it, the next start never ends the program, and an undone import
// imports again to the store after it.
//
// Invariants:
// - References() sets `before` (the base folder's store) and `after` (the
//   store once the command ran without a fault in a fresh work copy), and
//   fails the test unless the two differ: a command that changes nothing
//   would let every check pass.
// - A snapshot holds periods by their first days, not by their Ids: a rebuilt
//   period table numbers its periods anew.
// - The store works through FastFiles() from SetUp to TearDown, but where a
//   sweep puts a faulty layer in for a run.
// - Every run starts from a fresh copy of the base folder (CopyBaseToWork);
//   nothing a run leaves in the work folder reaches the next.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/cmdjournal.h"
#include "app/datastore.h"
#include "app/daystore.h"
#include "app/maincommands.h"
#include "app/modeeditor.h"
#include "app/pndimport.h"
#include "app/ravoimport.h"
#include "app/recovery.h"
#include "app/support/importfixture.h"
#include "platform/posixfile.h"
#include "support/passthroughfiles.h"

namespace kv::testsupport {

// A command run against the program folder given.
using SweepCommand = std::function<void(const std::filesystem::path& folder)>;

// Everything the store holds, with period Ids replaced by the periods' first
// days.
struct StoreSnapshot {
  std::vector<RawDayRecord> raw;
  std::vector<PndDayRecord> pnd;
  std::vector<SettlementModeRecord> modes;
  std::vector<DayRecord> daily, monthly;
  std::vector<std::pair<std::int32_t, std::int32_t>> periods;
  bool operator==(const StoreSnapshot&) const = default;
};

inline std::string Describe(const StoreSnapshot& s) {
  return std::to_string(s.raw.size()) + " raw, " + std::to_string(s.pnd.size()) + " pnd, " +
         std::to_string(s.daily.size()) + " daily, " + std::to_string(s.monthly.size()) + " monthly, " +
         std::to_string(s.periods.size()) + " periods, " + std::to_string(s.modes.size()) + " modes";
}

// A path as the program names it (CP1250).
inline std::string Cp(const std::filesystem::path& p) { return Utf8ToCp1250(p.string()); }

// A report row of the portal: overflow 5 + d % 7, purchase 2 + d % 3,
// own use 1,5, consumption purchase + own use.
inline std::string PortalRow(int d, int m, int y) {
  char line[128];
  const int over = 5 + d % 7, buy = 2 + d % 3;
  std::snprintf(line, sizeof line, "%02d.%02d.%04d;99;%d;%d;%d,5;1,5", d, m, y, over, buy, buy + 1);
  return line;
}

inline std::string PortalMonth(int m, int y, int days) {
  std::vector<std::string> lines{
      "Datum;PV (kWh);Prodej (kWh);Koupit (kWh);Spotřeba (kWh);Vlastní spotř. fotovoltaiky (kWh)"_cp};
  for (int d = 1; d <= days; ++d) lines.push_back(PortalRow(d, m, y));
  return CrLfText(lines);
}

// ČEZ figures for 20 January to 10 March 2024.
inline std::string PndReport() {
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

// The commands the sweeps run, on the base folder's store.
inline const SweepCommand kPortalImport = [](const std::filesystem::path& folder) {
  ImportHooks hooks;
  ImportRavoReportFile(Cp(folder / "mar.csv"), hooks);
};
inline const SweepCommand kPndImport = [](const std::filesystem::path& folder) {
  ImportHooks hooks;
  ImportPndDataFile(Cp(folder / "pnd.csv"), hooks);
};
inline const SweepCommand kRecompute = [](const std::filesystem::path&) { RecomputeAll(false); };
// From February on: the newest month is the first line.
inline const SweepCommand kDeleteFromFebruary = [](const std::filesystem::path&) {
  RunDeleteCommand([](const std::vector<std::string>&) { return 0; });
};
inline const SweepCommand kModeChange = [](const std::filesystem::path&) {
  ChangeMode(Day(10, 2, 2024), ModeValues{Day(12, 2, 2024), -3, 1700, 3300});
};

// The real files without their syncs: a fault layer above keeps what a sync
// makes durable, so the disk's own wait only costs sweep time.
class NoSyncFiles final : public PassThroughFileApi {
 public:
  explicit NoSyncFiles(FileApi& inner) : PassThroughFileApi(inner) {}
  uint32_t Sync(int) override { return 0; }
  uint32_t SyncFolder(const std::string&) override { return 0; }
};

class CommandSweepTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    previousFiles_ = SetFiles(&FastFiles());
  }
  void TearDown() override {
    StoreTest::TearDown();
    SetFiles(previousFiles_);
  }

  // The file layer the store works through between the faults: the real
  // files without the disk's waits.
  virtual FileApi& FastFiles() = 0;

  std::filesystem::path Base() const { return dir.path() / "base"; }
  std::filesystem::path Work() const { return dir.path() / "work"; }
  std::filesystem::path Note() const { return Work() / "Kalvento" / "kalvento.jnl"; }

  // Points the store at a program folder and opens it as the sweep's start
  // does; false when the store could not be read.
  virtual bool OpenStore(const std::filesystem::path& folder) = 0;

  // Points the store at a program folder and opens it as the program's start
  // does; false when another program's command kept the data all the while.
  bool OpenAsProgramStarts(const std::filesystem::path& folder) {
    InitStoreAt(folder);
    return ReadStoreAtStart(Store().StartPending ? 0 : kCommandWaitMs);
  }

  // Points the store at a program folder, freshly initialised.
  void InitStoreAt(const std::filesystem::path& folder) {
    ResetDataStore();
    ui.ProgramFile = Cp(folder / "kalvento");
    InitDataStore();
  }

  // January and February of 2024 imported; a battery from 10 February on
  // when asked for. The reports of March and of ČEZ lie beside the program.
  void BuildBase(bool battery = true) {
    std::filesystem::create_directories(Base());
    OpenStore(Base());
    std::vector<SettlementModeRecord> modes{Mode(Day(1, 1, 2024), 2000, 3000, 1500)};
    if (battery) modes.push_back(Mode(Day(10, 2, 2024), -13, 3200, 1600));
    SetModes(modes);
    ImportHooks hooks;
    WriteBytes(Base() / "jan.csv", PortalMonth(1, 2024, 31));
    WriteBytes(Base() / "feb.csv", PortalMonth(2, 2024, 29));
    ASSERT_EQ(ImportRavoReportFile(Cp(Base() / "jan.csv"), hooks), ImportResult::Imported);
    ASSERT_EQ(ImportRavoReportFile(Cp(Base() / "feb.csv"), hooks), ImportResult::Imported);
    WriteBytes(Base() / "mar.csv", PortalMonth(3, 2024, 31));
    WriteBytes(Base() / "pnd.csv", PndReport());
    ResetDataStore();
  }

  // The base folder's mode table restored alone from a backup: the battery
  // mode of BuildBase() is back, while the results were settled without it.
  // `settledWithout`, when given, gets the store as settled without it.
  void RestoreModeTableAlone(StoreSnapshot* settledWithout = nullptr) {
    const std::filesystem::path data = Base() / "Kalvento";
    const std::filesystem::path saved = dir.path() / "saved-modes";
    std::filesystem::create_directories(saved);
    for (const char* f : {"ravocfg.dat", "ravocfg.ix"}) std::filesystem::copy_file(data / f, saved / f);
    OpenStore(Base());
    ASSERT_EQ(ChangeMode(Day(10, 2, 2024), std::nullopt), 0);
    ASSERT_TRUE(RecomputeAll(false));
    if (settledWithout) *settledWithout = Take();
    ResetDataStore();
    for (const char* f : {"ravocfg.dat", "ravocfg.ix"})
      std::filesystem::copy_file(saved / f, data / f, std::filesystem::copy_options::overwrite_existing);
  }

  void CopyBaseToWork() {
    std::filesystem::remove_all(Work());
    std::filesystem::copy(Base(), Work(), std::filesystem::copy_options::recursive);
  }

  StoreSnapshot Take() {
    TableScope open;  // one open for all the reads
    OpenSettlementTable();
    StoreSnapshot s;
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

  // The store before and after a command that ran without a fault.
  void References(const SweepCommand& command) {
    OpenStore(Base());
    before = Take();
    CopyBaseToWork();
    OpenStore(Work());
    command(Work());
    after = Take();
    ResetDataStore();
    ASSERT_NE(before, after);
  }

  // Takes the open store and checks that it is the one before the command or
  // the one after it - only the one after when the command returned. True
  // when it is the one before.
  bool ExpectBeforeOrAfter(const std::string& where, bool returned = false) {
    const StoreSnapshot s = Take();
    const bool isBefore = s == before, isAfter = s == after;
    if (returned) {
      EXPECT_TRUE(isAfter) << where << ": " << Describe(s);
    } else {
      EXPECT_TRUE(isBefore || isAfter) << where << ": " << Describe(s);
    }
    return isBefore;
  }

  // No message shown so far is the one that ends the program.
  void ExpectNothingFatal(const std::string& where) {
    for (const auto& m : ui.Messages)
      EXPECT_NE(m.caption, "Fatální chyba"_cp) << where << ": " << Cp1250ToUtf8(m.text);
  }

  // An import undone at the start imports again as if never tried: the
  // store ends as the one after it.
  void ExpectImportsAgain(const std::string& where, const SweepCommand& again) {
    ui.Messages.clear();
    again(Work());
    const StoreSnapshot s = Take();
    EXPECT_EQ(s, after) << where << ": importing the same file again: " << Describe(s) << " against "
                        << Describe(after) << (ui.Messages.empty() ? "" : ": " + Cp1250ToUtf8(ui.Messages[0].text));
  }

  StoreSnapshot before, after;

 private:
  FileApi* previousFiles_ = nullptr;
};

}  // namespace kv::testsupport
