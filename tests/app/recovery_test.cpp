// Settling at start-up: a note left by a command, the consistency check, and
// the imports' endings that must be told rather than hidden.
#include "app/recovery.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "app/cmdjournal.h"
#include "app/maincommands.h"
#include "app/pndimport.h"
#include "app/ravoimport.h"
#include "app/statistics.h"
#include "app/storecheck.h"
#include "app/support/importfixture.h"
#include "app/support/namedfault.h"
#include "foundation/StrFunc.h"
#include "foundation/bin2txt.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using testsupport::CrLfText;
using testsupport::Day;
using testsupport::NamedFaultFileApi;
using testsupport::WriteBytes;

class RecoveryTest : public testsupport::ImportTest {
 protected:
  // January and February 2024; a battery from 10 February on.
  void SetUp() override {
    ImportTest::SetUp();
    SetModes({Mode(Day(1, 1, 2024), 2000, 3000, 1500), Mode(Day(10, 2, 2024), -13, 3000, 1500)});
    std::vector<DayRecord> days;
    for (std::int32_t d = Day(1, 1, 2024); d <= Day(29, 2, 2024); ++d) {
      const double over = 4 + d % 6, buy = 2 + d % 3;
      days.push_back(PortalDay(d, over, buy, 1.5, buy + 1.5, over + 1.5));
    }
    Import(days);
    source = days;
    good = Daily();
    goodMonths = Monthly();
    ASSERT_EQ(Periods().size(), 1u);
  }

  StoreCheckResult Check() {
    TableScope tables;
    return CheckStoreConsistency();
  }

  // Runs the delete from February on in a child program whose data lie in
  // `program`'s folder (ours when empty), after `prepare`; the child is killed
  // the moment its note is on disk. `note` is the note it left.
  void DeleteKilledAfterItsNote(const fs::path& program, const std::function<void()>& prepare,
                                CommandJournal& note) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ResetDataStore();
      if (!program.empty()) ui.ProgramFile = Utf8ToCp1250((program / "kalvento").string());
      ui.DefaultAnswer = MsgPressed::Yes;
      InitDataStore();
      prepare();
      NamedFaultFileApi dies(Files());
      dies.DieAfterRenameOnto("/kalvento.jnl");
      SetFiles(&dies);
      RunDeleteCommand([](const std::vector<std::string>&) { return 0; });  // the newest month on
      ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << "the delete wrote no note";
    const fs::path folder = program.empty() ? DataDir() : program / "Kalvento";
    ASSERT_EQ(ReadJournal(Utf8ToCp1250(folder.string()) + "/", note), JournalState::kFound);
    ASSERT_EQ(note.fromDay, Day(1, 2, 2024));
  }

  template <class Rec>
  static void Remove(std::unique_ptr<TBtTable>& t, std::int32_t datum) {
    TableScope tables;
    Rec probe;
    probe.Datum = datum;
    const auto b = probe.Encode();
    std::string key;
    t->BuildKey(b.data(), 0, key);
    ASSERT_EQ(t->FindEqual(key, 0), 0);
    ASSERT_EQ(t->Delete(), 0);
  }

  // Changes a table's first record by `key` (its last when `last`) in place.
  template <class Rec, class Change>
  static void ChangeEnd(std::unique_ptr<TBtTable>& t, int key, bool last, Change change) {
    TableScope tables;
    ASSERT_EQ(last ? t->GetLast(key) : t->GetFirst(key), 0);
    typename Rec::Bytes b{};
    t->GetRecord(b.data());
    Rec r = Rec::Decode(b);
    change(r);
    const auto e = r.Encode();
    t->SetRecord(e.data());
    ASSERT_EQ(t->Update(), 0);
  }

  // Adds a battery period beside the one the days name.
  static void AddPeriod(std::int32_t from, std::int32_t to) {
    TableScope tables;
    VbPeriodRecord p;
    p.OdData = from;
    p.DoData = to;
    const auto e = p.Encode();
    Store().VbPeriodTable->ClearRecord(false);
    Store().VbPeriodTable->SetRecord(e.data());
    ASSERT_EQ(Store().VbPeriodTable->Insert(), 0);
  }

  std::vector<DayRecord> source, good, goodMonths;
};

TEST_F(RecoveryTest, EachDisagreementIsFoundToldAndPutRightAtStart) {
  struct Case {
    const char* what;
    std::function<void()> damage;
    const char* says;  // part of the problem's text (UTF-8)
  };
  DayRecord feb;
  feb.SetRokMesic(2024, 2);
  const Case cases[] = {
      {"a daily day missing", [] { Remove<DayRecord>(Store().DailyTable, Day(15, 1, 2024)); }, "chybí ve vypočtených"},
      {"a raw day missing", [] { Remove<RawDayRecord>(Store().RawTable, Day(15, 1, 2024)); }, "chybí ve zdrojových"},
      {"a month off its days",
       [] { ChangeEnd<DayRecord>(Store().MonthlyTable, 0, false, [](DayRecord& m) { m.Pretoky += 1; }); },
       "nesouhlasí se součtem"},
      {"a month without its record",
       [] {
         TableScope tables;
         ASSERT_EQ(Store().MonthlyTable->GetLast(0), 0);
         ASSERT_EQ(Store().MonthlyTable->Delete(), 0);
       },
       "chybí souhrn měsíce"},
      {"a period without a day",
       [] {
         TableScope tables;
         VbPeriodRecord p;
         p.OdData = Day(1, 3, 2024);
         const auto e = p.Encode();
         ASSERT_EQ(Store().VbPeriodTable->GetLast(1), 0);
         VbPeriodRecord::Bytes b{};
         Store().VbPeriodTable->GetRecord(b.data());
         VbPeriodRecord open = VbPeriodRecord::Decode(b);
         open.DoData = Day(29, 2, 2024);
         const auto o = open.Encode();
         Store().VbPeriodTable->SetRecord(o.data());
         ASSERT_EQ(Store().VbPeriodTable->Update(), 0);
         Store().VbPeriodTable->SetRecord(e.data());
         ASSERT_EQ(Store().VbPeriodTable->Insert(), 0);
       },
       "nemá žádný den"},
      {"a day's own consumption off its raw day",
       [] { ChangeEnd<DayRecord>(Store().DailyTable, 0, false, [](DayRecord& d) { d.OdberFVE += 0.25; }); },
       "nesouhlasí se zdrojovými daty"},
      {"a second open period", [] { AddPeriod(Day(20, 2, 2024), 0); }, "se překrývá s následujícím"},
      {"a closed period reaching into the next", [] { AddPeriod(Day(1, 2, 2024), Day(12, 2, 2024)); },
       "se překrývá s následujícím"},
      {"a day before its period's start",
       [] {
         ChangeEnd<VbPeriodRecord>(Store().VbPeriodTable, 1, true,
                                   [](VbPeriodRecord& p) { p.OdData = Day(15, 2, 2024); });
       },
       "leží mimo své období"},
      {"a period ending before it starts",
       [] {
         ChangeEnd<VbPeriodRecord>(Store().VbPeriodTable, 1, true, [](VbPeriodRecord& p) { p.DoData = p.OdData - 3; });
       },
       "chybné meze"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(Check().ok);
    c.damage();
    const StoreCheckResult found = Check();
    EXPECT_FALSE(found.ok);
    EXPECT_NE(found.problem.find(Utf8ToCp1250(c.says)), std::string::npos) << Cp1250ToUtf8(found.problem);

    const auto told = Restart();
    ASSERT_FALSE(told.empty());
    EXPECT_NE(told[0].text.find("Kontrola databáze zjistila nesoulad: "_cp + found.problem), std::string::npos)
        << Cp1250ToUtf8(told[0].text);
    EXPECT_TRUE(Check().ok) << Cp1250ToUtf8(Check().problem);
    if (std::string(c.what) != "a raw day missing") {
      EXPECT_EQ(Daily().size(), good.size());
      EXPECT_EQ(Monthly(), goodMonths);
    }
    // Put the raw day back for the next case.
    if (std::string(c.what) == "a raw day missing") {
      {
        TableScope tables;
        const auto raw = RawDayOf(source[14]).Encode();
        Store().RawTable->SetRecord(raw.data());
        ASSERT_EQ(Store().RawTable->Insert(), 0);
      }
      ASSERT_TRUE(RecomputeAll(false));
    }
  }
}

// Source days missing beside their computed days (a restore of an older raw
// table, a repair that lost records): the recompute drops those days from
// the results, so the start says how many and which, whatever disagreement
// it found first.
TEST_F(RecoveryTest, ComputedDaysWithoutTheirSourceAreCountedBeforeTheyAreDropped) {
  const struct {
    const char* what;
    bool dailyDayMissingToo;  // the first disagreement is of another kind
  } cases[] = {{"only source days missing", false}, {"a daily day missing before them", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(RecomputeAll(false));
    if (c.dailyDayMissingToo) Remove<DayRecord>(Store().DailyTable, Day(15, 1, 2024));
    for (std::int32_t d = Day(10, 2, 2024); d <= Day(29, 2, 2024); ++d) Remove<RawDayRecord>(Store().RawTable, d);
    const auto told = Restart();
    ASSERT_FALSE(told.empty());
    EXPECT_NE(told[0].text.find("Dny, které ve zdrojových datech chybí, budou z výsledků odebrány (počet dnů: 20, "
                                "od 10.02.2024 do 29.02.2024); pokud je máte, importujte je prosím znovu."_cp),
              std::string::npos)
        << Cp1250ToUtf8(told[0].text);
    EXPECT_EQ(Daily().size(), good.size() - 20);
    // The raw days back for the next case.
    {
      TableScope tables;
      for (const DayRecord& d : source) {
        if (d.Datum < Day(10, 2, 2024)) continue;
        const auto raw = RawDayOf(d).Encode();
        Store().RawTable->SetRecord(raw.data());
        ASSERT_EQ(Store().RawTable->Insert(), 0);
      }
    }
  }
}

TEST_F(RecoveryTest, AConsistentStoreStartsWithoutAWord) { EXPECT_TRUE(Restart().empty()); }

TEST_F(RecoveryTest, ADamagedNoteRebuildsTheResultsAndSaysSo) {
  WriteBytes(DataDir() / "kalvento.jnl", "KVCJ garbage");
  const auto told = Restart();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].text.find("poškozený"_cp), std::string::npos);
  EXPECT_FALSE(fs::exists(DataDir() / "kalvento.jnl"));
  EXPECT_EQ(Daily(), good);
}

TEST_F(RecoveryTest, AnotherProgramsCommandIsLeftAloneAndRefusesOurs) {
  // Another program holds the lock with its note on disk: a start leaves the
  // note alone, and a command is refused in Czech.
  CommandJournal note;
  note.command = JournalCommand::kPortalImport;
  note.days = {Day(29, 2, 2024)};
  ASSERT_TRUE(WriteJournal(Store().DataDir, note));
  CommandLock other;
  ASSERT_TRUE(other.Acquire(Store().DataDir, 0));
  EXPECT_TRUE(Restart().empty());
  const SleepFn sleep = SetSleep([](int) {});
  ui.Messages.clear();
  EXPECT_FALSE(RecomputeAll(false));
  SetSleep(sleep);
  ASSERT_EQ(ui.Messages.size(), 1u);
  EXPECT_NE(ui.Messages[0].text.find("jiné okno programu"_cp), std::string::npos);
  EXPECT_TRUE(fs::exists(DataDir() / "kalvento.jnl"));
  EXPECT_EQ(RawDays().size(), 60u);

  // Once it is gone without finishing, the next start takes the day out.
  other.Release();
  const auto told = Restart();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].text.find("Importujte prosím soubor znovu"_cp), std::string::npos);
  EXPECT_EQ(RawDays().size(), 59u);
  EXPECT_TRUE(Check().ok);
}

TEST_F(RecoveryTest, AnImportedFileThatCannotBeRenamedIsTold) {
  std::vector<std::string> lines{
      "Datum;PV (kWh);Prodej (kWh);Koupit (kWh);Spotřeba (kWh);Vlastní spotř. fotovoltaiky (kWh)"_cp};
  for (int d = 1; d <= 31; ++d) {
    std::string line = d < 10 ? "0" : "";
    line += std::to_string(d);
    lines.push_back(line + ".03.2024;99;5;2;3,5;1,5");
  }
  const std::string file = Write("mar.csv", CrLfText(lines));
  Write("mar.~csv", "an earlier copy");
  ui.Messages.clear();
  EXPECT_EQ(ImportRavoReportFile(file, hooks), ImportResult::Imported);
  ASSERT_EQ(ui.Messages.size(), 1u);
  const std::string& text = ui.Messages[0].text;
  EXPECT_NE(text.find("Dny jsou uloženy"_cp), std::string::npos) << Cp1250ToUtf8(text);
  EXPECT_NE(text.find("soubor tohoto jména již existuje"_cp), std::string::npos) << Cp1250ToUtf8(text);
  EXPECT_TRUE(fs::exists(dir / "mar.csv"));
  EXPECT_EQ(RawDays().size(), 91u);
}

TEST_F(RecoveryTest, CezDaysStoredButNotRecomputedAreToldInOneMessage) {
  // The January mode goes: the recompute after the import has no mode for
  // the stored January days.
  SetModes({Mode(Day(10, 2, 2024), -13, 3000, 1500)});
  const std::string file =
      Write("pnd.csv", CrLfText({"Datum;VYROBA [kWh];Status;SPOTREBA [kWh];Status",
                                 "20.02.2024;7,5;naměřená data OK;3,5;naměřená data OK"_cp}));
  ui.Messages.clear();
  EXPECT_EQ(ImportPndDataFile(file, hooks), ImportResult::Imported);
  ASSERT_EQ(ui.Messages.size(), 1u) << Cp1250ToUtf8(ui.Messages[0].text);
  const std::string& text = ui.Messages[0].text;
  EXPECT_NE(text.find("Počet uložených dnů: 1"_cp), std::string::npos) << Cp1250ToUtf8(text);
  EXPECT_NE(text.find("nebyly přepočítány"_cp), std::string::npos) << Cp1250ToUtf8(text);
  EXPECT_NE(text.find("01.01.2024"), std::string::npos) << Cp1250ToUtf8(text);
  EXPECT_EQ(PndDays().size(), 1u);
  EXPECT_FALSE(fs::exists(DataDir() / "kalvento.jnl"));
}

// A note restored from another backup: "delete from 01.02.2024" written in
// a data folder with December and February, its program killed the moment
// the note was on disk, is found beside our January and February. It is not
// acted on: the user is told, the note set aside, and commands run again.
TEST_F(RecoveryTest, ANoteWrittenForOtherTablesIsSetAsideNotActedOn) {
  const fs::path other = dir.path() / "other";
  fs::create_directory(other);
  CommandJournal foreign;
  ASSERT_NO_FATAL_FAILURE(DeleteKilledAfterItsNote(
      other,
      [this] {
        SetModes({Mode(Day(1, 12, 2023), 2000, 3000, 1500), Mode(Day(10, 2, 2024), -13, 3000, 1500)});
        std::vector<DayRecord> days;
        for (std::int32_t d = Day(1, 12, 2023); d <= Day(29, 2, 2024); ++d)
          if (d < Day(1, 1, 2024) || d >= Day(1, 2, 2024)) days.push_back(PortalDay(d, 6, 2, 1.5, 3.5, 7.5));
        Import(days);
      },
      foreign));
  fs::copy_file(other / "Kalvento" / "kalvento.jnl", DataDir() / "kalvento.jnl");

  const auto told = Restart();
  ASSERT_EQ(told.size(), 1u);
  const std::string text = Cp1250ToUtf8(told[0].text);
  EXPECT_NE(text.find("\"Výmaz dat\" (od 01.02.2024) nepatří k datům"), std::string::npos) << text;
  EXPECT_NE(text.find((DataDir() / "kalvento.jnl.unused").string()), std::string::npos) << text;
  EXPECT_EQ(RawDays().size(), 60u);
  EXPECT_EQ(Daily(), good);
  EXPECT_FALSE(fs::exists(DataDir() / "kalvento.jnl"));
  EXPECT_TRUE(fs::exists(DataDir() / "kalvento.jnl.unused"));
  ui.Messages.clear();
  EXPECT_TRUE(RecomputeAll(false));
  EXPECT_TRUE(ui.Messages.empty());
}

// Something under the note's name that cannot be read may hide a command
// left half-done: the start says what is wrong and what to do, changes
// nothing, and every command is refused with the same words until it is
// dealt with.
TEST_F(RecoveryTest, ANoteThatCannotBeReadIsToldAndStopsCommands) {
  struct Case {
    const char* what;
    std::function<void(NamedFaultFileApi&)> make;
    const char* says;  // UTF-8
  };
  const fs::path note = DataDir() / "kalvento.jnl";
  const Case cases[] = {
      {"a folder", [&](NamedFaultFileApi&) { fs::create_directory(note); }, "je adresář, ne soubor"},
      {"no permission",
       [&](NamedFaultFileApi& f) {
         WriteBytes(note, EncodeJournal(CommandJournal{}));
         f.Fail(FileOp::kOpen, "/kalvento.jnl", winerr::kAccessDenied);
       },
       "nelze přečíst: chybí oprávnění"},
      {"a read error",
       [&](NamedFaultFileApi& f) {
         WriteBytes(note, EncodeJournal(CommandJournal{}));
         f.Fail(FileOp::kRead, "/kalvento.jnl", winerr::kIoDevice);
       },
       "nelze přečíst: chyba zařízení"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    NamedFaultFileApi faulty(Files());
    c.make(faulty);
    // Back to the real layer however this case ends: a failed assertion
    // returns at once, and the next test must not find a layer that is gone.
    struct FilesGuard {
      FileApi* previous;
      ~FilesGuard() { SetFiles(previous); }
    } guard{SetFiles(&faulty)};
    const auto told = Restart();
    ASSERT_EQ(told.size(), 1u);
    const std::string text = Cp1250ToUtf8(told[0].text);
    EXPECT_EQ(told[0].caption, "Chyba");
    EXPECT_NE(text.find(note.string() + " " + c.says), std::string::npos) << text;
    EXPECT_NE(text.find("nelze měnit data"), std::string::npos) << text;
    EXPECT_EQ(RawDays().size(), 60u);
    ui.Messages.clear();
    EXPECT_FALSE(RecomputeAll(false));
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_EQ(ui.Messages[0].text, told[0].text);
    SetFiles(guard.previous);
    fs::remove_all(note);
    EXPECT_TRUE(Restart().empty());
  }
}

// An import whose tables were all committed is whole, though its note cannot
// be removed: the user reads "imported" only, the days stay, and the next
// start removes the note without a word - also when the folder takes no new
// note and the old one is marked whole in place. When the note can be neither
// removed nor marked whole, the user is told once what to remove, and the
// file keeps its name: should the next start take the import back, it asks
// for that file, which imports again.
TEST_F(RecoveryTest, AWholeImportWhoseNoteStaysIsToldOnceAsImported) {
  std::vector<std::string> lines{
      "Datum;PV (kWh);Prodej (kWh);Koupit (kWh);Spotřeba (kWh);Vlastní spotř. fotovoltaiky (kWh)"_cp};
  for (int d = 1; d <= 31; ++d) lines.push_back((d < 10 ? "0" : "") + std::to_string(d) + ".03.2024;99;5;2;3,5;1,5");
  const std::string report = CrLfText(lines);
  const fs::path saved = dir.path() / "saved";
  fs::copy(DataDir(), saved);
  struct Case {
    const char* what;
    bool rewritable, inPlace;
  };
  const Case cases[] = {{"marked whole", true, true},
                        {"marked whole in place", false, true},
                        {"neither removed nor marked", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ResetDataStore();
    fs::remove_all(DataDir());
    fs::copy(saved, DataDir());
    InitDataStore();
    fs::remove(dir / "mar.~csv");
    const std::string file = Write("mar.csv", report);
    NamedFaultFileApi faulty(Files());
    faulty.Fail(FileOp::kRemove, "/kalvento.jnl", winerr::kAccessDenied);
    // The note's own write is the first rename onto its name.
    if (!c.rewritable) faulty.Fail(FileOp::kRename, "/kalvento.jnl", winerr::kAccessDenied, 2);
    if (!c.inPlace) faulty.Fail(FileOp::kWrite, "/kalvento.jnl", winerr::kAccessDenied);
    FileApi* previous = SetFiles(&faulty);
    ui.Messages.clear();
    EXPECT_EQ(ImportRavoReportFile(file, hooks), ImportResult::Imported);
    SetFiles(previous);
    for (const auto& m : ui.Messages) {
      const std::string text = Cp1250ToUtf8(m.text);
      EXPECT_EQ(text.find("Importujte prosím soubor znovu"), std::string::npos) << text;
      EXPECT_EQ(text.find("nebyl dokončen"), std::string::npos) << text;
    }
    EXPECT_EQ(RawDays().size(), 91u);
    if (c.inPlace) {
      ASSERT_EQ(ui.Messages.size(), 1u);
      EXPECT_EQ(OnlyMessage(), Done(file, 31));
      EXPECT_TRUE(Restart().empty());
      EXPECT_FALSE(fs::exists(DataDir() / "kalvento.jnl"));
      EXPECT_EQ(RawDays().size(), 91u);
      EXPECT_TRUE(Check().ok);
    } else {
      ASSERT_EQ(ui.Messages.size(), 1u);
      const std::string text = Cp1250ToUtf8(ui.Messages[0].text);
      EXPECT_NE(text.find("Příkaz byl proveden, ale záznam o něm nelze odstranit ani přepsat"), std::string::npos)
          << text;
      EXPECT_NE(text.find((DataDir() / "kalvento.jnl").string() + " (chybí oprávnění"), std::string::npos) << text;
      EXPECT_NE(text.find("Importovaný soubor " + Cp1250ToUtf8(file) + " proto nebyl přejmenován"), std::string::npos)
          << text;
      EXPECT_TRUE(fs::exists(dir / "mar.csv"));
      // The note left as it was: the next start takes the import back and
      // asks for the file, which is there to import again.
      const auto told = Restart();
      ASSERT_EQ(told.size(), 1u);
      EXPECT_NE(Cp1250ToUtf8(told[0].text).find("Importujte prosím soubor znovu"), std::string::npos);
      EXPECT_EQ(RawDays().size(), 60u);
      ui.Messages.clear();
      EXPECT_EQ(ImportRavoReportFile(file, hooks), ImportResult::Imported);
      EXPECT_EQ(RawDays().size(), 91u);
      EXPECT_TRUE(Check().ok);
    }
  }
}

// The user reads a command's last word and a window's refusal with the data
// let go: another program's command runs meanwhile instead of waiting for
// the user's click and being refused.
TEST_F(RecoveryTest, MessagesAfterACommandAreShownWithTheDataLetGo) {
  struct Case {
    const char* what;
    std::function<void()> run;
    const char* says;  // UTF-8
  };
  const Case cases[] = {
      {"a delete refused for a day without a mode",
       [&] {
         SetModes({Mode(Day(10, 2, 2024), -13, 3000, 1500)});
         RunDeleteCommand([](const std::vector<std::string>&) { return 0; });
         SetModes({Mode(Day(1, 1, 2024), 2000, 3000, 1500), Mode(Day(10, 2, 2024), -13, 3000, 1500)});
       },
       "není nastaven žádný režim"},
      {"a delete done", [] { RunDeleteCommand([](const std::vector<std::string>&) { return 0; }); }, "Hotovo..."},
      {"the differences without ČEZ days", [] { EXPECT_FALSE(ComputeDifferenceStatistics()); },
       "Nejsou načtena žádná data ČEZu"},
      {"a start after a command left half-done",
       [&] {
         WriteBytes(DataDir() / "kalvento.jnl", "KVCJ garbage");
         Restart();
       },
       "Záznam o nedokončeném příkazu je poškozený"},
  };
  const std::string dataDir = Store().DataDir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ui.DefaultAnswer = MsgPressed::Yes;
    ui.Messages.clear();
    std::vector<std::string> held;
    ui.OnMessage = [&](const MessageBoxRequest& m) {
      // Neither the command lock nor a table (its engine locks) is held.
      CommandLock other;
      const DataStore& st = Store();
      const bool tableOpen = st.DailyTable || st.MonthlyTable || st.SettlementTable || st.VbPeriodTable ||
                             st.RawTable || st.PndTable;
      if (!other.Acquire(dataDir, 0) || tableOpen) held.push_back(Cp1250ToUtf8(m.text));
    };
    c.run();
    ui.OnMessage = nullptr;
    EXPECT_TRUE(held.empty()) << held.front();
    ASSERT_FALSE(ui.Messages.empty());
    EXPECT_NE(Cp1250ToUtf8(ui.Messages.back().text).find(c.says), std::string::npos)
        << Cp1250ToUtf8(ui.Messages.back().text);
  }
}

// A table whose open fails with a read error ends the program with the fatal
// text and the system's reason, shown once the command lock is let go (no
// other window waits for the user's click); nothing was changed, and the next
// start finds the store whole.
TEST_F(RecoveryTest, ATableThatCannotBeOpenedIsToldWithTheReasonAfterTheLockGoes) {
  DataStore& st = Store();
  for (const std::string* path : {&st.SettlementPath, &st.DailyPath, &st.RawPath, &st.PndPath}) {
    const std::string name = StrFunc::JustFileName(*path);
    SCOPED_TRACE(name);
    NamedFaultFileApi faulty(Files());
    faulty.Fail(FileOp::kRead, "/" + name, winerr::kIoDevice);
    struct FilesGuard {
      FileApi* previous;
      ~FilesGuard() { SetFiles(previous); }
    } guard{SetFiles(&faulty)};
    ui.Messages.clear();
    int shownUnderLock = 0;
    ui.OnMessage = [&](const MessageBoxRequest&) {
      CommandLock probe;
      if (!probe.Acquire(st.DataDir, 0)) ++shownUnderLock;
    };
    bool ended = false;
    try {
      RecomputeAll(false);
    } catch (const testsupport::ProgramEnded&) {
      ended = true;
    }
    ui.OnMessage = nullptr;
    SetFiles(guard.previous);
    EXPECT_TRUE(ended);
    ASSERT_EQ(ui.Messages.size(), 1u);
    const std::string text = ui.Messages[0].text;
    EXPECT_EQ(ui.Messages[0].caption, "Fatální chyba"_cp);
    EXPECT_EQ(text.rfind("Nelze otevřít soubor\r\n"_cp + *path + "\r\n", 0), 0u) << Cp1250ToUtf8(text);
    EXPECT_NE(text.find("chyba zařízení při čtení nebo zápisu"_cp), std::string::npos) << Cp1250ToUtf8(text);
    EXPECT_TRUE(text.ends_with("\r\n\r\nProgram bude ukončen"_cp)) << Cp1250ToUtf8(text);
    EXPECT_EQ(shownUnderLock, 0) << "the fatal box was shown while the command lock was held";
    EXPECT_TRUE(Restart().empty());
    EXPECT_EQ(Daily(), good);
    EXPECT_EQ(Monthly(), goodMonths);
  }
}

// A note that cannot be written stops the command before any table write,
// and the user reads why.
TEST_F(RecoveryTest, ANoteThatCannotBeWrittenIsToldWithTheReason) {
  const std::pair<std::uint32_t, const char*> cases[] = {
      {winerr::kDiskFull, "Důvod: disk je plný."},
      {winerr::kWriteProtect, "Důvod: systém souborů je připojen jen pro čtení."},
      {winerr::kAccessDenied, "Důvod: chybí oprávnění (přístup odepřen)."},
  };
  for (const auto& [error, reason] : cases) {
    SCOPED_TRACE(reason);
    NamedFaultFileApi faulty(Files());
    faulty.Fail(FileOp::kOpen, "/kalvento.jnl.kvtmp", error);
    FileApi* previous = SetFiles(&faulty);
    ui.Messages.clear();
    EXPECT_FALSE(RecomputeAll(false));
    SetFiles(previous);
    ASSERT_EQ(ui.Messages.size(), 1u);
    const std::string text = Cp1250ToUtf8(ui.Messages[0].text);
    EXPECT_NE(text.find("Nelze zapsat záznam o příkazu"), std::string::npos) << text;
    EXPECT_NE(text.find(reason), std::string::npos) << text;
    EXPECT_EQ(Daily(), good);
    EXPECT_FALSE(fs::exists(DataDir() / "kalvento.jnl"));
  }
}

// A note from a backup of this very plant: the same days and the same modes,
// but one day's figures differ (imported again from a corrected report). The
// days' check sum tells the tables apart: the note is set aside and told, and
// our days stay as they are.
TEST_F(RecoveryTest, ANoteOfTablesWhoseDaysDifferOnlyInTheirFiguresIsSetAside) {
  const fs::path other = dir.path() / "other";
  fs::create_directories(other);
  ResetDataStore();
  fs::copy(DataDir(), other / "Kalvento");
  InitDataStore();
  CommandJournal foreign;
  ASSERT_NO_FATAL_FAILURE(DeleteKilledAfterItsNote(
      other,
      [] {
        LoadSettlementModes();  // the very records of ours
        // A January day the delete leaves alone, with other figures.
        ChangeEnd<RawDayRecord>(Store().RawTable, 0, false, [](RawDayRecord& r) { r.Pretoky += 0.5; });
      },
      foreign));
  ASSERT_TRUE(foreign.expected);
  fs::copy_file(other / "Kalvento" / "kalvento.jnl", DataDir() / "kalvento.jnl");
  const auto raw = RawDays();

  const auto told = Restart();
  ASSERT_EQ(told.size(), 1u);
  const std::string text = Cp1250ToUtf8(told[0].text);
  EXPECT_NE(text.find("\"Výmaz dat\" (od 01.02.2024) nepatří k datům"), std::string::npos) << text;
  EXPECT_NE(text.find((DataDir() / "kalvento.jnl.unused").string()), std::string::npos) << text;
  EXPECT_TRUE(RawDays() == raw) << RawDays().size() << " raw days of " << raw.size();
  EXPECT_TRUE(Daily() == good) << Daily().size() << " computed days of " << good.size();
  EXPECT_FALSE(fs::exists(DataDir() / "kalvento.jnl"));
  EXPECT_TRUE(fs::exists(DataDir() / "kalvento.jnl.unused"));
}

// A note an earlier version left, whose days' check sums cover their dates
// only: it is still taken for these tables and its command settled, not set
// aside as another backup's.
TEST_F(RecoveryTest, ANoteOfTheEarlierFormatIsSettledByTheDatesOfItsDays) {
  CommandJournal note;
  ASSERT_NO_FATAL_FAILURE(DeleteKilledAfterItsNote({}, [] {}, note));
  const std::string folder = Utf8ToCp1250(DataDir().string()) + "/";
  ASSERT_TRUE(note.expected);
  // The note as the earlier version wrote it: the January days by date.
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::int32_t d = Day(1, 1, 2024); d < Day(1, 2, 2024); ++d) Crc32Update(crc, &d, sizeof d);
  ASSERT_EQ(note.expected->rawCount, 31u);
  note.expected->rawCrc = crc;
  note.expected->dayDatesOnly = true;
  ASSERT_TRUE(WriteJournal(folder, note));
  ASSERT_EQ(testsupport::ReadBytes(DataDir() / "kalvento.jnl").substr(4, 2), std::string("\x03\0", 2));

  const auto told = Restart();
  ASSERT_EQ(told.size(), 1u);
  const std::string text = Cp1250ToUtf8(told[0].text);
  EXPECT_NE(text.find("Výmaz byl nyní dokončen"), std::string::npos) << text;
  EXPECT_EQ(RawDays().size(), 31u);
  EXPECT_EQ(Daily(), std::vector<DayRecord>(good.begin(), good.begin() + 31));
  EXPECT_FALSE(fs::exists(DataDir() / "kalvento.jnl"));
  EXPECT_FALSE(fs::exists(DataDir() / "kalvento.jnl.unused"));
}

}  // namespace
}  // namespace kv
