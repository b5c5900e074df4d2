#include "app/datastore.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "app/support/storefixture.h"
#include "app/support/userfolders.h"
#include "dbengine/btbase.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
using testsupport::Day;
using testsupport::ProgramEnded;
using testsupport::ReadBytes;
using testsupport::WriteBytes;

class DataStoreTest : public testsupport::StoreTest {};

const char* const kDefaultIni =
    "[db]\r\n"
    "; adresar pro databazi nemusi byt uveden - pak se vytvori u EXE podslozka\r\n"
    "; Kalvento, do ktere se data umisti\r\n"
    "dir=\r\n"
    "\r\n"
    "[currency]\r\n"
    "; polozka Euro muze nabyvat hodnot 0, False, 1, True\r\n"
    "; Krome zmeny v popiscich jsou u eura nektere hodnoty\r\n"
    "; na desetiny, zatimco Kc je ma na cele koruny.\r\n"
    "euro=0\r\n"
    "\r\n"
    "[ravo_columns]\r\n"
    "; hodnota polozky je bud text po zavorku a s odstranenou diakritikou,\r\n"
    "; nebo pismeno sloupce. To nedoporucuji, RAVO to obcas meni (prida nebo\r\n"
    "; ubere sloupec)\r\n"
    "Datum=Datum\r\n"
    "PV=PV\r\n"
    "Prodej=Prodej\r\n"
    "Koupit=Koupit\r\n"
    "Spotreba=Spotreba\r\n"
    "SpotrebaFVE=Vlastni spotr. fotovoltaiky\r\n"
    "\r\n"
    "[pnd_columns]\r\n"
    "Datum=Datum\r\n"
    "Vyroba=VYROBA\r\n"
    "Spotreba=SPOTREBA\r\n"
    "\r\n"
    "[pnd_ok_line]\r\n"
    "; data nacitana z portalu namerenych dat CEZu\r\n"
    "; polozky line1, line2 az line9 urcuji text sloupce \"status\",\r\n"
    "; ktery ma byt nacten. Vlastni text je bez diakritiky a na\r\n"
    "; velikosti pismen nezalezi\r\n"
    "; Pokud nechcete zpracovavat radky s vypadkem napeti, radek bud smazte, \r\n"
    "; nebo na prvni misto dejte strednik, cimz s toho udelate poznamku.\r\n"
    "line1=namerena data OK\r\n"
    "line2=namerena data, vypadek napeti\r\n";

const char* const kTableFiles[] = {"ravod", "ravom", "ravocfg", "ravob", "ravox", "ravoz"};

TEST_F(DataStoreTest, FirstStartWritesTheSettingsFileAndSixDescriptors) {
  InitDataStore();
  EXPECT_EQ(ReadBytes(dir / "kalvento.ini"), kDefaultIni);
  for (const char* name : kTableFiles) {
    EXPECT_TRUE(fs::exists(DataDir() / (std::string(name) + ".def"))) << name;
    EXPECT_FALSE(fs::exists(DataDir() / (std::string(name) + ".dat"))) << name;  // not before the first open
  }
  EXPECT_EQ(Store().DataDir, Utf8ToCp1250(DataDir().string()) + "/");
  EXPECT_EQ(Store().DailyPath, Utf8ToCp1250((DataDir() / "ravod.dat").string()));
  EXPECT_FALSE(Store().Euro);
  EXPECT_TRUE(ui.Messages.empty());

  // Every table opens from its descriptor, enciphered, and takes records.
  std::uint16_t mask = 0;
  OpenTables(mask);
  EXPECT_EQ(mask, kMaskDaily | kMaskMonthly | kMaskVbPeriods | kMaskRaw | kMaskPnd);
  OpenSettlementTable();
  EXPECT_EQ(Store().DailyTable->RecordLength(), 218);
  EXPECT_EQ(Store().MonthlyTable->RecordLength(), 218);
  EXPECT_EQ(Store().SettlementTable->RecordLength(), 31);
  EXPECT_EQ(Store().VbPeriodTable->RecordLength(), 32);
  EXPECT_EQ(Store().RawTable->RecordLength(), 64);
  EXPECT_EQ(Store().PndTable->RecordLength(), 40);
  EXPECT_EQ(Store().DailyTable->Indexes()->Count(), 7);
  EXPECT_EQ(Store().MonthlyTable->Indexes()->Count(), 7);
  EXPECT_EQ(Store().VbPeriodTable->Indexes()->Count(), 2);
  EXPECT_EQ(Store().DailyTable->Indexes()->Password(), "lumo.brix");
  EXPECT_EQ(Store().DailyTable->Indexes()->CryptMode(), 2);
  CloseSettlementTable();
  CloseTables(mask);
  for (const char* name : kTableFiles)
    EXPECT_TRUE(fs::exists(DataDir() / (std::string(name) + ".dat"))) << name;
}

TEST_F(DataStoreTest, AnExistingSettingsFileAndDescriptorAreLeftAsTheyAre) {
  const fs::path data = dir / "data" / "fve";
  const std::string ini = "[db]\r\ndir=" + data.string() + "\r\n[currency]\r\neuro=True\r\n";
  WriteBytes(dir / "kalvento.ini", ini);
  fs::create_directories(data);
  const std::string oddDef = "not a descriptor at all";
  WriteBytes(data / "ravox.def", oddDef);

  InitDataStore();
  EXPECT_EQ(ReadBytes(dir / "kalvento.ini"), ini);
  EXPECT_EQ(ReadBytes(data / "ravox.def"), oddDef);
  EXPECT_TRUE(fs::exists(data / "ravod.def"));
  EXPECT_FALSE(fs::exists(DataDir()));
  EXPECT_TRUE(Store().Euro);
}

TEST_F(DataStoreTest, ConfiguredFolderIsCreated) {
  const fs::path data = dir / "a" / "b" / "c";
  WriteBytes(dir / "kalvento.ini", "[db]\r\ndir=" + data.string() + "\r\n");
  InitDataStore();
  EXPECT_TRUE(fs::exists(data / "ravocfg.def"));
  EXPECT_TRUE(ui.Messages.empty());
}

TEST_F(DataStoreTest, AFolderThatCannotBeCreatedIsReportedAndTheDefaultUsed) {
  WriteBytes(dir / "plainfile", "x");
  const fs::path bad = dir / "plainfile" / "data";
  WriteBytes(dir / "kalvento.ini", "[db]\r\ndir=" + bad.string() + "\r\n");
  InitDataStore();
  ASSERT_EQ(ui.Messages.size(), 1u);
  EXPECT_EQ(ui.Messages[0].caption, "Upozornění"_cp);
  EXPECT_NE(ui.Messages[0].text.find(bad.string()), std::string::npos);
  EXPECT_TRUE(fs::exists(DataDir() / "ravod.def"));
}

TEST_F(DataStoreTest, CurrencyFlag) {
  const std::pair<const char*, bool> cases[] = {
      {"[currency]\r\neuro=1\r\n", true},   {"[currency]\r\neuro=True\r\n", true},
      {"[currency]\r\neuro=0\r\n", false},  {"[currency]\r\neuro=False\r\n", false},
      {"[currency]\r\n", false},            {"", false},
  };
  for (const auto& [text, euro] : cases) {
    ResetDataStore();
    WriteBytes(dir / "kalvento.ini", text);
    InitDataStore();
    EXPECT_EQ(Store().Euro, euro) << text;
  }
}

TEST_F(DataStoreTest, ProgramFolderWithoutWriteAccessUsesTheUserFolders) {
  // A program folder that does not exist stands for one the user cannot write.
  ui.ProgramFile = Utf8ToCp1250((dir.path() / "missing" / "kalvento").string());
  const std::string config = (dir.path() / "cfg").string();
  const std::string data = (dir.path() / "share").string();
  const char* oldConfig = getenv("XDG_CONFIG_HOME");
  const char* oldData = getenv("XDG_DATA_HOME");
  const std::string savedConfig = oldConfig ? oldConfig : "", savedData = oldData ? oldData : "";
  setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  setenv("XDG_DATA_HOME", data.c_str(), 1);
  InitDataStore();
  oldConfig ? setenv("XDG_CONFIG_HOME", savedConfig.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
  oldData ? setenv("XDG_DATA_HOME", savedData.c_str(), 1) : unsetenv("XDG_DATA_HOME");

  EXPECT_EQ(ReadBytes(fs::path(config) / "kalvento" / "kalvento.ini"), kDefaultIni);
  EXPECT_TRUE(fs::exists(fs::path(data) / "kalvento" / "Kalvento" / "ravod.def"));
  EXPECT_FALSE(fs::exists(dir / "missing"));
}

// An installed program shares its bin folder with other programs, and a
// build folder goes with the next clean build: neither keeps the user's data,
// not even when an earlier start left a settings file there.
TEST_F(DataStoreTest, OnlyAFolderOfItsOwnKeepsTheDataBesideTheProgram) {
  struct Case {
    const char* program;  // below the test folder
    bool besideProgram;
  } cases[] = {
      {"prefix/bin/kalvento", false},
      {"checkout/build/app/ui/kalvento", false},
      {"checkout/build/kalvento", false},
      {"Kalvento-portable/kalvento", true},
  };
  fs::create_directories(dir / "checkout" / "build" / "app" / "ui");
  WriteBytes(dir / "checkout" / "build" / "CMakeCache.txt", "# CMake\n");
  WriteBytes(dir / "checkout" / "build" / "app" / "ui" / "kalvento.ini", "[db]\r\ndir=\r\n");
  fs::create_directories(dir / "prefix" / "bin");
  fs::create_directories(dir / "Kalvento-portable");
  for (const auto& c : cases) {
    ResetDataStore();
    const fs::path program = dir / c.program;
    ui.ProgramFile = Utf8ToCp1250(program.string());
    const testsupport::UserFolders user(dir / ("home-" + std::to_string(&c - cases)));
    InitDataStore();
    const fs::path ini = c.besideProgram ? program.parent_path() / "kalvento.ini"
                                         : fs::path(user.config) / "kalvento" / "kalvento.ini";
    const fs::path data = c.besideProgram ? program.parent_path() / "Kalvento"
                                          : fs::path(user.data) / "kalvento" / "Kalvento";
    EXPECT_EQ(Store().IniPath, Utf8ToCp1250(ini.string())) << c.program;
    EXPECT_EQ(Store().DataDir, Utf8ToCp1250(data.string()) + "/") << c.program;
    EXPECT_EQ(ReadBytes(ini), kDefaultIni) << c.program;
    EXPECT_TRUE(fs::exists(data / "ravod.def")) << c.program;
    EXPECT_FALSE(fs::exists(program.parent_path() / "Kalvento") && !c.besideProgram) << c.program;
  }
}

TEST_F(DataStoreTest, OpenTablesNamesOnlyWhatItOpened) {
  InitDataStore();
  OpenDailyTable();
  OpenPndTable();
  std::uint16_t mask = 0xFFFF;
  OpenTables(mask);
  EXPECT_EQ(mask, kMaskMonthly | kMaskVbPeriods | kMaskRaw);
  EXPECT_TRUE(Store().MonthlyTable && Store().VbPeriodTable && Store().RawTable);
  CloseTables(mask);
  EXPECT_TRUE(Store().DailyTable);
  EXPECT_TRUE(Store().PndTable);
  EXPECT_FALSE(Store().MonthlyTable || Store().VbPeriodTable || Store().RawTable);
  // The settlement table has no bit: OpenTables leaves it alone.
  EXPECT_FALSE(Store().SettlementTable);
  CloseAllTables();
  EXPECT_FALSE(Store().DailyTable || Store().PndTable);
}

// A table whose close raises, as the table interface does for a core error it
// cannot recode.
class RaisingTable : public TBtTable {
 public:
  bool Close() override { throw EbtEngineError("BtTable: Unhandled recode B-tree core ErrorCode 77", 77); }
};

TEST_F(DataStoreTest, AScopeWhoseCloseRaisesReportsTheFailureAndClosesTheRest) {
  InitDataStore();
  ui.Messages.clear();
  {
    TableScope tables;
    CloseDailyTable();
    Store().DailyTable = std::make_unique<RaisingTable>();
  }  // an exception leaving here would end the test program
  EXPECT_FALSE(Store().DailyTable || Store().MonthlyTable || Store().VbPeriodTable || Store().RawTable ||
               Store().PndTable);
  EXPECT_EQ(Store().LastStatus, 77);
  EXPECT_NE(Store().StatusText.find("ravod.dat"), std::string::npos) << Store().StatusText;
  ASSERT_EQ(ui.Messages.size(), 1u);
  EXPECT_EQ(ui.Messages[0].caption, "Chyba");
  EXPECT_EQ(ui.Messages[0].text,
            "Změny v tabulce se nepodařilo uložit na disk:\r\n"_cp + Store().DailyPath + "\r\nStav 77");

  // The tables open again afterwards, and a close that raises is no commit.
  std::uint16_t mask = 0;
  OpenTables(mask);
  EXPECT_EQ(mask, kMaskDaily | kMaskMonthly | kMaskVbPeriods | kMaskRaw | kMaskPnd);
  CloseRawTable();
  Store().RawTable = std::make_unique<RaisingTable>();
  Store().LastStatus = 0;
  EXPECT_NO_THROW(CloseTables(mask));
  EXPECT_EQ(Store().LastStatus, 77);
  EXPECT_FALSE(Store().RawTable || Store().PndTable);
}

TEST_F(DataStoreTest, ATableThatCannotBeOpenedEndsTheProgramAfterClosingEverything) {
  InitDataStore();
  WriteBytes(DataDir() / "ravom.def", "damaged");
  OpenDailyTable();
  std::uint16_t mask = 0;
  try {
    OpenTables(mask);
    FAIL() << "the program went on";
  } catch (const ProgramEnded&) {
  }
  EXPECT_EQ(ui.EndCalls, 1);
  ASSERT_EQ(ui.Messages.size(), 1u);
  EXPECT_EQ(ui.Messages[0].caption, "Fatální chyba"_cp);
  EXPECT_EQ(ui.Messages[0].text, "Nelze otevřít soubor\r\n"_cp + Store().MonthlyPath + "\r\n\r\nProgram bude ukončen"_cp);
  EXPECT_EQ(ui.Messages[0].buttons, MsgButtons::Ok);
  EXPECT_EQ(ui.Messages[0].icon, MsgIcon::Error);
  EXPECT_FALSE(Store().DailyTable);
  EXPECT_FALSE(Store().MonthlyTable);
}

TEST_F(DataStoreTest, ModeListsComeFromTheModeTableInDateOrder) {
  InitDataStore();
  SetModes({Mode(Day(1, 1, 2022), -12, 3000, 1500), Mode(Day(1, 1, 2020), 2000, 2500, 1200),
            Mode(Day(15, 6, 2021), -13, 2800, 1400)});
  ASSERT_EQ(ModeSalePrices.Count(), 3);
  EXPECT_EQ(ModeSalePrices.GetInt64(0), Day(1, 1, 2020));
  EXPECT_EQ(ModeSalePrices.GetTag(0), 2000);
  EXPECT_EQ(ModeSalePrices.GetTag(1), -13);
  EXPECT_EQ(ModeSalePrices.GetTag(2), -12);
  EXPECT_EQ(ModeValidity.GetTag(0), Day(14, 6, 2021));
  EXPECT_EQ(ModeValidity.GetTag(1), Day(31, 12, 2021));
  EXPECT_EQ(ModeValidity.GetTag(2), 0);
  EXPECT_EQ(ModeTariffs.GetInt64(1), 2800);
  EXPECT_EQ(ModeTariffs.GetTag(1), 1400);
  EXPECT_FALSE(Store().SettlementTable);  // closed again: the loader opened it

  // Open before: stays open.
  OpenSettlementTable();
  LoadSettlementModes();
  EXPECT_TRUE(Store().SettlementTable);
  EXPECT_EQ(ModeSalePrices.Count(), 3);
  CloseSettlementTable();

  SetModes({});
  EXPECT_EQ(ModeSalePrices.Count(), 0);
  EXPECT_EQ(ModeValidity.Count(), 0);
  EXPECT_EQ(ModeTariffs.Count(), 0);
}

}  // namespace
}  // namespace kv
