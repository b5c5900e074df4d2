// A command never settles days with a list of modes read only in part: when
// the mode table fails part-way through its read, every command that settles
// refuses, changes no file and says why.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

#include "app/cmdjournal.h"
#include "app/daystore.h"
#include "app/pndimport.h"
#include "app/ravoimport.h"
#include "app/ravorec.h"
#include "app/recovery.h"
#include "app/support/importfixture.h"
#include "support/passthroughfiles.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using testsupport::CrLfText;
using testsupport::Day;
using testsupport::ProgramEnded;
using testsupport::ReadBytes;

// Fails every read of the mode table that starts at or past an offset, as a
// damaged stretch of the disk would, while the table is open for the first
// time; the header and what lies before stay readable, and the next open
// reads the table whole (a passing fault: what the command does after its
// first read of the modes works).
class ModesReadUpTo final : public testsupport::PassThroughFileApi {
 public:
  ModesReadUpTo(FileApi& inner, std::int64_t from) : PassThroughFileApi(inner), from_(from) {}
  // Up to the slot of the (kept + 1)-th record: the records lie one slot of
  // the record's length each after the header's slot, in the order they were
  // stored.
  static std::int64_t Records(int kept) {
    return static_cast<std::int64_t>(kept + 1) * SettlementModeRecord::kSize;
  }
  uint32_t Open(const std::string& p, const FileOpenFlags& f, int& h) override {
    const uint32_t rc = inner_.Open(p, f, h);
    if (rc == 0 && p.ends_with("ravocfg.dat")) modes_[h] = ++opens_ == 1;
    return rc;
  }
  uint32_t Close(int h) override {
    modes_.erase(h);
    return inner_.Close(h);
  }
  uint32_t ReadAt(int h, int64_t pos, void* b, std::size_t n, std::size_t& d) override {
    if (modes_[h] && pos >= from_) {
      d = 0;
      return winerr::kIoDevice;
    }
    return inner_.ReadAt(h, pos, b, n, d);
  }

 private:
  std::int64_t from_;
  int opens_ = 0;
  std::map<int, bool> modes_;
};

class PartModesTest : public testsupport::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    // Lock retries need not wait.
    sleep_ = SetSleep([](int) {});
    InitDataStore();
    // Three modes whose prices differ, the second a yearly battery: a day of
    // March settled with the first two modes only gets other figures.
    SetModes({Mode(Day(1, 1, 2021), 2000, 3000, 1500), Mode(Day(1, 2, 2021), -12, 3200, 1400),
              Mode(Day(1, 3, 2021), 1500, 3500, 1300)});
    Import(VariedDays(Day(1, 1, 2021), 31 + 28 + 31 + 30));
    PutPnd(Day(5, 2, 2021), 9, 9);
  }

  void TearDown() override {
    SetSleep(sleep_);
    StoreTest::TearDown();
  }

  // Every file of the data folder with its bytes, but the files through
  // which the open tables' users meet (they change with every open).
  std::map<std::string, std::string> DataFiles() const {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::directory_iterator(DataDir()))
      if (e.is_regular_file() && e.path().extension() != ".dia")
        out[e.path().filename().string()] = ReadBytes(e.path());
    return out;
  }

  SleepFn sleep_ = nullptr;
};

TEST_F(PartModesTest, TheLoaderSaysWhetherItReadTheWholeTable) {
  EXPECT_TRUE(LoadSettlementModes());
  EXPECT_EQ(ModeValidity.Count(), 3);
  ModesReadUpTo faulty(Files(), ModesReadUpTo::Records(2));
  FileApi* previous = SetFiles(&faulty);
  const bool whole = LoadSettlementModes();
  SetFiles(previous);
  EXPECT_FALSE(whole);
  // What was read stays for a window's lists.
  EXPECT_EQ(ModeValidity.Count(), 2);
  EXPECT_NE(Store().LastStatus, 0);
  EXPECT_NE(Store().LastStatus, kBtEndOfFile);
  EXPECT_EQ(Store().StatusText, "tabulka ravocfg.dat, stav " + std::to_string(Store().LastStatus));
  EXPECT_TRUE(ui.Messages.empty());

  // An empty table is read whole.
  OpenSettlementTable();
  ASSERT_EQ(Store().SettlementTable->DeleteAllRecords(), 0);
  CloseSettlementTable();
  EXPECT_TRUE(LoadSettlementModes());
  EXPECT_EQ(ModeValidity.Count(), 0);
}

// Each command that settles days, with the mode table failing after its
// first mode and after its second: refused, not a byte changed, one message.
TEST_F(PartModesTest, ACommandRefusesToSettleWithPartOfTheModes) {
  const std::string pnd = Write("pnd.csv", CrLfText({"Datum;VYROBA [kWh];Status;SPOTREBA [kWh];Status",
                                                     "06.03.2021 00:00;5;OK;7;OK"}));
  std::vector<std::string> may{
      "Datum;PV (kWh);Prodej (kWh);Koupit (kWh);Spotřeba (kWh);Vlastní spotř. fotovoltaiky (kWh)"_cp};
  for (int d = 1; d <= 31; ++d) {
    char date[16];
    std::snprintf(date, sizeof date, "%02d.05.2021", d);
    may.push_back(std::string(date) + ";99;6;2;12;1,5");
  }
  const std::string ravo = Write("kveten.csv", CrLfText(may));
  struct Case {
    const char* what;
    std::function<bool()> run;  // true: the command says it was done
  };
  const Case cases[] = {
      {"the recompute", [] { return RecomputeAll(false); }},
      {"the delete with its rebuild",
       [&] {
         ui.Answer(MsgPressed::Yes);
         RunDeleteCommand([](const std::vector<std::string>& lines) {
           for (std::size_t i = 0; i < lines.size(); ++i)
             if (lines[i] == "Od  01.04.2021") return static_cast<int>(i);
           return -1;
         });
         return !ui.Messages.empty() && ui.Messages.back().text == "Hotovo...";
       }},
      {"the ČEZ import", [&] { return ImportPndDataFile(pnd, {}) == ImportResult::Imported; }},
      {"the portal import", [&] { return ImportRavoReportFile(ravo, {}) == ImportResult::Imported; }},
  };
  // The files as a start leaves them (it records the modes the results were
  // settled with).
  ResetDataStore();
  InitDataStore();
  const auto before = DataFiles();
  ASSERT_TRUE(before.count("ravod.dat") && before.count("ravom.dat") && before.count("ravob.dat"));
  for (const int kept : {1, 2}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(kept) + " of 3 modes read");
      ResetDataStore();
      InitDataStore();
      ui.Messages.clear();
      ModesReadUpTo faulty(Files(), ModesReadUpTo::Records(kept));
      FileApi* previous = SetFiles(&faulty);
      bool done = true;
      try {
        done = c.run();
      } catch (const ProgramEnded&) {
        ADD_FAILURE() << "the program ended";
      }
      SetFiles(previous);
      // The read did fail part-way inside the command.
      EXPECT_EQ(ModeValidity.Count(), kept);
      EXPECT_FALSE(done);
      const auto after = DataFiles();
      for (const auto& [name, bytes] : before) {
        const auto it = after.find(name);
        EXPECT_TRUE(it != after.end() && it->second == bytes) << name << " changed";
      }
      for (const auto& [name, bytes] : after) EXPECT_TRUE(before.count(name)) << name << " is new";
      // The delete asks before it takes the data; what follows is the refusal.
      std::vector<MessageBoxRequest> told;
      for (const MessageBoxRequest& m : ui.Messages)
        if (m.caption != "Potvrzení"_cp) told.push_back(m);
      if (told.size() != 1) {
        ADD_FAILURE() << OnlyMessage();
        continue;
      }
      const MessageBoxRequest& m = told[0];
      EXPECT_EQ(m.caption, "Chyba");
      const std::string head = "Režimy účtování se nepodařilo načíst celé (tabulka ravocfg.dat, stav "_cp;
      EXPECT_TRUE(m.text.starts_with(head)) << m.text;
      EXPECT_NE(m.text.find(Store().SettlementPath), std::string::npos) << m.text;
      EXPECT_TRUE(m.text.ends_with("\r\nPříkaz byl ukončen."_cp)) << m.text;
    }
  }
  EXPECT_TRUE(fs::exists(dir.path() / "pnd.csv"));
  EXPECT_TRUE(fs::exists(dir.path() / "kveten.csv"));

  // With the table readable again each command goes through.
  ResetDataStore();
  InitDataStore();
  ui.Messages.clear();
  for (const Case& c : cases) EXPECT_TRUE(c.run()) << c.what << ": " << OnlyMessage();
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// A command left half-done is not finished with part of the modes either: its
// note stays for a later try, and the user reads why.
TEST_F(PartModesTest, ANoteIsNotSettledWithPartOfTheModes) {
  ASSERT_TRUE(RecomputeAll(false));
  const auto daily = Daily();
  CommandJournal note;
  note.command = JournalCommand::kRecompute;
  ASSERT_TRUE(WriteJournal(Store().DataDir, note));
  const auto before = DataFiles();
  ASSERT_TRUE(before.count("kalvento.jnl"));
  for (const int kept : {1, 2}) {
    SCOPED_TRACE(std::to_string(kept) + " of 3 modes read");
    // The start settles what a command left.
    ResetDataStore();
    ui.Messages.clear();
    ModesReadUpTo faulty(Files(), ModesReadUpTo::Records(kept));
    FileApi* previous = SetFiles(&faulty);
    try {
      InitDataStore();
    } catch (const ProgramEnded&) {
      ADD_FAILURE() << "the program ended";
    }
    SetFiles(previous);
    EXPECT_EQ(ModeValidity.Count(), kept);
    EXPECT_TRUE(DataFiles() == before) << "a file of the data folder changed";
    ASSERT_EQ(ui.Messages.size(), 1u) << OnlyMessage();
    const std::string& text = ui.Messages[0].text;
    EXPECT_EQ(ui.Messages[0].caption, "Chyba");
    EXPECT_NE(text.find("nepodařilo se jej dokončit ani vrátit:\r\n"_cp
                        "Režimy účtování se nepodařilo načíst celé (tabulka ravocfg.dat, stav "_cp),
              std::string::npos)
        << text;
  }

  // Readable again, the note is settled with every mode.
  ResetDataStore();
  ui.Messages.clear();
  InitDataStore();
  EXPECT_FALSE(fs::exists(DataDir() / "kalvento.jnl"));
  EXPECT_EQ(ui.Messages.size(), 1u) << OnlyMessage();
  EXPECT_TRUE(Daily() == daily);
}

}  // namespace
}  // namespace kv
