// The results always match the modes stored: a mode table changed behind the
// program's back is found at the start, told and settled with; a computed
// table holding another table's records is set aside and rebuilt.
#include "app/settledmodes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include <sys/wait.h>
#include <unistd.h>

#include "app/maincommands.h"
#include "app/modeeditor.h"
#include "app/recovery.h"
#include "app/support/namedfault.h"
#include "app/support/storefixture.h"
#include "dbengine/fileblock.h"
#include "foundation/bin2txt.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using testsupport::Day;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class SettledModesTest : public testsupport::StoreTest {
 protected:
  // Three modes, the third a battery zeroed after December; January to
  // September 2024, so that the battery holds July to September.
  void SetUp() override {
    StoreTest::SetUp();
    InitDataStore();
    SetModes({kJanuary, kApril});
    // Yesterday's mode table, before the battery was added.
    ResetDataStore();
    twoModes = dir.path() / "two-modes";
    fs::create_directory(twoModes);
    for (const char* f : {"ravocfg.dat", "ravocfg.ix"}) fs::copy_file(DataDir() / f, twoModes / f);
    InitDataStore();
    ASSERT_EQ(ChangeMode(0, ModeValues{kJuly.OdData, kJuly.VykupMW, kJuly.DistrMW, kJuly.NakupMW}), 0);
    Import(VariedDays(Day(1, 1, 2024), 274));
    ASSERT_FALSE(Periods().empty());
    ASSERT_TRUE(Restart().empty()) << Cp1250ToUtf8(OnlyMessage());
    threeModes = ReadBytes(DataDir() / "ravocfg.dat");
  }

  // Every computed table is what a recompute with the modes stored makes.
  void ExpectSettledWithTheModesStored() {
    const auto daily = Daily(), monthly = Monthly();
    const auto periods = Periods();
    ui.Messages.clear();
    ASSERT_TRUE(RecomputeAll(false));
    EXPECT_EQ(Daily(), daily);
    EXPECT_EQ(Monthly(), monthly);
    EXPECT_EQ(Periods(), periods);
  }

  static inline const SettlementModeRecord kJanuary = Mode(Day(1, 1, 2024), 2000, 3000, 1500);
  static inline const SettlementModeRecord kApril = Mode(Day(1, 4, 2024), 1800, 3100, 1550);
  static inline const SettlementModeRecord kJuly = Mode(Day(1, 7, 2024), -12, 3200, 1600);
  fs::path twoModes;
  std::string threeModes;  // the mode table's data file with all three
};

const char kBatteryGone[] =
    "- chybí režim od 01.07.2024: virtuální baterie s nulováním na konci měsíce 12, silová el. 3200/MWh, "
    "distr.+popl. 1600/MWh";

// The owner restores yesterday's mode table alone: two modes, the battery
// gone. The start tells which mode went and settles July to September
// without it.
TEST_F(SettledModesTest, AModeTableRestoredAloneIsToldAndTheResultsSettledWithIt) {
  ResetDataStore();
  for (const char* f : {"ravocfg.dat", "ravocfg.ix"})
    fs::copy_file(twoModes / f, DataDir() / f, fs::copy_options::overwrite_existing);
  const auto told = Restart();
  ASSERT_EQ(told.size(), 1u);
  const std::string text = Cp1250ToUtf8(told[0].text);
  EXPECT_EQ(told[0].caption, "Upozornění"_cp);
  EXPECT_TRUE(Contains(text, "Režimy zúčtování výroby jsou jiné než ty, se kterými byly výsledky vypočteny")) << text;
  EXPECT_TRUE(Contains(text, kBatteryGone)) << text;
  EXPECT_TRUE(Periods().empty());
  EXPECT_TRUE(std::all_of(Daily().begin(), Daily().end(), [](const DayRecord& d) { return d.RezimVB == 0; }));
  ExpectSettledWithTheModesStored();
  EXPECT_TRUE(Restart().empty()) << Cp1250ToUtf8(OnlyMessage());
}

// A cut copy of the mode table beside its backup with all three modes: the
// open takes the backup up, so the battery mode is back, and the results -
// settled without it since - are settled with it again.
TEST_F(SettledModesTest, AModeTableTakenUpFromItsBackupIsToldAndTheResultsSettledWithIt) {
  ASSERT_EQ(ChangeMode(kJuly.OdData, std::nullopt), 0);
  ASSERT_TRUE(RecomputeAll(false));
  ASSERT_TRUE(Periods().empty());
  ASSERT_TRUE(Restart().empty()) << Cp1250ToUtf8(OnlyMessage());
  ResetDataStore();
  std::string cut = threeModes.substr(0, SettlementModeRecord::kSize);
  auto* header = reinterpret_cast<std::uint8_t*>(cut.data());
  PutInt32(header + 0, -1);  // no free record
  PutInt32(header + 4, 0);
  PutInt32(header + 8, 0);  // no record
  WriteBytes(DataDir() / "ravocfg.sav", threeModes);
  WriteBytes(DataDir() / "ravocfg.dat", cut);
  const auto told = Restart();
  ASSERT_EQ(told.size(), 1u);
  const std::string text = Cp1250ToUtf8(told[0].text);
  EXPECT_TRUE(Contains(text, "Tabulka byla obnovena ze záložního souboru (počet záznamů: 3).")) << text;
  EXPECT_TRUE(Contains(text, "- přibyl režim od 01.07.2024: virtuální baterie s nulováním na konci měsíce 12")) << text;
  EXPECT_FALSE(Periods().empty());
  ExpectSettledWithTheModesStored();
}

// A mode table cut short loses its last mode to the repair: the repair's
// box sends the owner to the modes, not to an import, and the results are
// settled with the two modes kept.
TEST_F(SettledModesTest, ARepairThatDropsAModeIsToldAndTheResultsSettledWithoutIt) {
  ResetDataStore();
  fs::resize_file(DataDir() / "ravocfg.dat", 3 * SettlementModeRecord::kSize + 10);
  const auto told = Restart();
  ASSERT_EQ(told.size(), 1u);
  const std::string text = Cp1250ToUtf8(told[0].text);
  EXPECT_TRUE(Contains(text, "Oprava zachovala 2 z 3 záznamů.")) << text;
  EXPECT_TRUE(Contains(text, "Zkontrolujte prosím režimy (Vstupní data, Režimy zúčtování výroby).")) << text;
  EXPECT_FALSE(Contains(text, "naimportovat")) << text;
  EXPECT_TRUE(Contains(text, kBatteryGone)) << text;
  EXPECT_TRUE(Periods().empty());
  ExpectSettledWithTheModesStored();
}

// A change made in the mode dialog is the owner's, who is told there to
// recompute: the next start takes it for no change behind its back.
TEST_F(SettledModesTest, AModeChangedInTheDialogIsNoNewsAtTheNextStart) {
  const auto daily = Daily();
  ASSERT_EQ(ChangeMode(kApril.OdData, ModeValues{kApril.OdData, 1700, 1550, 3100}), 0);
  ASSERT_EQ(ChangeMode(kJuly.OdData, std::nullopt), 0);
  EXPECT_TRUE(Restart().empty()) << Cp1250ToUtf8(OnlyMessage());
  EXPECT_EQ(Daily(), daily);
}

// A mode change killed the moment the record followed it: the next start
// takes the change back in the mode table and in the record alike, so that
// it finds no change behind the program's back to settle.
TEST_F(SettledModesTest, AModeChangeKilledAfterTheRecordFollowedItIsTakenBackInTheRecordToo) {
  const auto daily = Daily();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ResetDataStore();
    InitDataStore();
    testsupport::NamedFaultFileApi dies(Files());
    dies.DieAfterRenameOnto("/kalvento.rzm");
    SetFiles(&dies);
    ChangeMode(kApril.OdData, ModeValues{kApril.OdData, 1700, 1550, 3100});
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << "the change wrote no record";
  const auto told = Restart();
  ASSERT_EQ(told.size(), 1u);
  const std::string text = Cp1250ToUtf8(told[0].text);
  EXPECT_TRUE(Contains(text, "vrácen")) << text;
  EXPECT_FALSE(Contains(text, "Režimy zúčtování výroby jsou jiné")) << text;
  EXPECT_EQ(ModeSalePrices.GetTag(1), kApril.VykupMW);
  EXPECT_EQ(Daily(), daily);
  EXPECT_TRUE(Restart().empty()) << Cp1250ToUtf8(OnlyMessage());
}

// The record of the settled modes cannot be read: which modes the results
// were settled with is unknown, so they are settled again and the owner told.
TEST_F(SettledModesTest, ADamagedRecordSettlesTheResultsAgain) {
  const fs::path record = DataDir() / "kalvento.rzm";
  std::string bytes = ReadBytes(record);
  ASSERT_GT(bytes.size(), 20u);
  bytes[12] ^= 0x40;
  ResetDataStore();
  // The battery gone too: the results change with the settling.
  for (const char* f : {"ravocfg.dat", "ravocfg.ix"})
    fs::copy_file(twoModes / f, DataDir() / f, fs::copy_options::overwrite_existing);
  WriteBytes(record, bytes);
  const auto told = Restart();
  ASSERT_EQ(told.size(), 1u);
  const std::string text = Cp1250ToUtf8(told[0].text);
  EXPECT_TRUE(Contains(text, "Nelze ověřit, že výsledky byly vypočteny s režimy zúčtování výroby")) << text;
  EXPECT_TRUE(Contains(text, Cp1250ToUtf8(Store().DataDir) + "kalvento.rzm je poškozený")) << text;
  EXPECT_TRUE(Periods().empty());
  ExpectSettledWithTheModesStored();
}

// The monthly table copied over the daily one: its records read as days
// fall centuries apart. The owner reads that the file held another table's
// records and where it lies now - never a list of days to import - and the
// days are computed again.
TEST_F(SettledModesTest, TheMonthlyTableInPlaceOfTheDailyIsSetAsideAndTheDaysRebuilt) {
  const auto daily = Daily(), monthly = Monthly();
  ResetDataStore();
  const std::string months = ReadBytes(DataDir() / "ravom.dat");
  WriteBytes(DataDir() / "ravod.dat", months);
  const auto told = Restart();
  ASSERT_EQ(told.size(), 1u) << Cp1250ToUtf8(OnlyMessage());
  const std::string text = Cp1250ToUtf8(told[0].text);
  const std::string folder = Cp1250ToUtf8(Store().DataDir);
  EXPECT_TRUE(Contains(text, folder + "ravod.dat obsahuje záznamy jiné tabulky: nejsou to dny elektrárny")) << text;
  EXPECT_TRUE(Contains(text, "jsou to zřejmě měsíční souhrny (kopie tabulky ravom.dat)")) << text;
  EXPECT_TRUE(Contains(text, "Byl odložen jako " + folder + "ravod.dat.unused")) << text;
  EXPECT_FALSE(Contains(text, "import")) << text;
  EXPECT_EQ(ReadBytes(DataDir() / "ravod.dat.unused"), months);
  EXPECT_EQ(Daily(), daily);
  EXPECT_EQ(Monthly(), monthly);
  EXPECT_TRUE(Restart().empty()) << Cp1250ToUtf8(OnlyMessage());
}

// A folder under the record's name: the start cannot tell which modes the
// results were settled with, nor record them; it says what stands there and
// what to do. Once the folder is gone, the next start finishes the settling
// and the one after finds nothing.
TEST_F(SettledModesTest, AFolderInPlaceOfTheRecordIsToldAndOnceRemovedTheSettlingEnds) {
  const fs::path record = DataDir() / "kalvento.rzm";
  ResetDataStore();
  for (const char* f : {"ravocfg.dat", "ravocfg.ix"})
    fs::copy_file(twoModes / f, DataDir() / f, fs::copy_options::overwrite_existing);
  fs::remove(record);
  fs::create_directories(record / "inside");
  std::string told;
  for (const auto& m : Restart()) told += Cp1250ToUtf8(m.text) + "\n";
  const std::string path = Cp1250ToUtf8(Store().DataDir) + "kalvento.rzm";
  EXPECT_TRUE(Contains(told, "(záznam " + path + " je adresář, ne soubor)")) << told;
  EXPECT_TRUE(Contains(told, path + "\r\nJe to adresář, ne soubor; odstraňte jej prosím.")) << told;
  ResetDataStore();
  fs::remove_all(record);
  Restart();
  EXPECT_TRUE(Periods().empty());
  ExpectSettledWithTheModesStored();
  EXPECT_TRUE(Restart().empty()) << Cp1250ToUtf8(OnlyMessage());
}

// The other table's file cannot be renamed: it stays as it is - a rebuild
// would empty it - and the owner is told to move it; once it can be renamed,
// the next start sets it aside and rebuilds the days.
TEST_F(SettledModesTest, AnotherTablesFileThatCannotBeSetAsideIsLeftWholeUntilItCanBe) {
  const auto daily = Daily();
  ResetDataStore();
  const std::string months = ReadBytes(DataDir() / "ravom.dat");
  WriteBytes(DataDir() / "ravod.dat", months);
  {
    testsupport::NamedFaultFileApi refusing(Files());
    refusing.Fail(FileOp::kRename, ".unused", winerr::kAccessDenied);
    FileApi* previous = SetFiles(&refusing);
    const auto told = Restart();
    SetFiles(previous);
    ASSERT_EQ(told.size(), 1u);
    const std::string text = Cp1250ToUtf8(told[0].text);
    EXPECT_TRUE(Contains(text, "Soubor nelze odložit; přesuňte jej prosím jinam.")) << text;
    ResetDataStore();
    EXPECT_EQ(ReadBytes(DataDir() / "ravod.dat"), months);
    EXPECT_FALSE(fs::exists(DataDir() / "kalvento.jnl"));
  }
  const auto told = Restart();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_TRUE(Contains(told[0].text, "Byl odložen jako "_cp)) << Cp1250ToUtf8(told[0].text);
  EXPECT_EQ(Daily(), daily);
}

TEST(SettledModesRecord, ReadsBackWhatItWroteAndRefusesAnythingElse) {
  ModeList modes(2);
  modes[0].OdData = Day(1, 1, 2024);
  modes[0].VykupMW = 2000;
  modes[0].NakupMW = 3000;
  modes[0].DistrMW = 1500;
  modes[1].OdData = Day(1, 7, 2024);
  modes[1].AktVB = true;
  modes[1].VykupMW = -13;
  modes[1].NakupMW = 3200;
  modes[1].DistrMW = 1600;
  const std::string bytes = EncodeSettledModes(modes);
  ModeList back;
  ASSERT_TRUE(DecodeSettledModes(bytes, back));
  EXPECT_EQ(back, modes);
  for (std::size_t cut : {bytes.size() - 1, std::size_t{13}, std::size_t{0}})
    EXPECT_FALSE(DecodeSettledModes(std::string_view(bytes).substr(0, cut), back)) << cut;
  // A mode more than its count says, under a check sum that fits.
  std::string longer = bytes.substr(0, bytes.size() - 4) + std::string(SettlementModeRecord::kSize, '\0');
  const std::uint32_t crc = Crc32(longer);
  for (int i = 0; i < 4; ++i) longer.push_back(static_cast<char>(crc >> (8 * i)));
  EXPECT_FALSE(DecodeSettledModes(longer, back));
}

}  // namespace
}  // namespace kv
