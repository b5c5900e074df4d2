#include "app/datastore.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "app/daystore.h"
#include "app/support/namedfault.h"
#include "app/support/storefixture.h"
#include "app/support/userfolders.h"
#include "dbengine/btbase.h"
#include "dbengine/btf_engine.h"
#include "dbengine/fileblock.h"
#include "foundation/StrFunc.h"
#include "foundation/bin2txt.h"
#include "foundation/appcore.h"
#include "platform/posixfile.h"
#include "support/faultyfile.h"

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
  // A readable descriptor of another layout.
  TbtTableStruct other;
  other.AddLongintField("Datum");
  other.AddUniqueIndex("Datum", 0);
  ASSERT_TRUE(other.SaveDefinition(Utf8ToCp1250((data / "ravox.def").string())));
  const std::string oddDef = ReadBytes(data / "ravox.def");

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
  EXPECT_EQ(ui.Messages[0].text, "Změny v tabulce se nepodařilo uložit na disk.\r\nSoubor "_cp + Store().DailyPath +
                                     ": chyba databáze 77."_cp);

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
  // What stands in the way is named, so that the owner knows which file to
  // put right (a restore that missed one, a folder made under its name).
  InitDataStore();
  std::uint16_t mask = 0;
  OpenTables(mask);
  CloseTables(mask);
  const std::string monthly = Store().MonthlyPath;
  const std::string index = StrFunc::ForceExtension(monthly, "ix");
  const std::string dialog = StrFunc::ForceExtension(monthly, "dia");
  const struct {
    const char* what;
    std::function<void()> make;
    std::string why;  // the message's line between the path and the end
  } cases[] = {
      {"a folder for the data file",
       [&] {
         fs::remove(Cp1250ToUtf8(monthly));
         fs::create_directory(Cp1250ToUtf8(monthly));
       },
       "Na místě souboru je adresář."_cp},
      {"a folder for the index", [&] {
         fs::remove(Cp1250ToUtf8(index));
         fs::create_directory(Cp1250ToUtf8(index));
       },
       "Soubor "_cp + index + " je adresář, ne soubor."_cp},
      {"a folder for the dialog file", [&] {
         fs::remove(Cp1250ToUtf8(dialog));
         fs::create_directory(Cp1250ToUtf8(dialog));
       },
       "Soubor "_cp + dialog + " je adresář, ne soubor."_cp},
      {"the data file missing beside its index", [&] { fs::remove(Cp1250ToUtf8(monthly)); },
       "Soubor tabulky chybí, i když její index "_cp + index +
           " existuje (např. po neúplné obnově ze zálohy). Obnovte jej prosím ze zálohy."_cp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ResetDataStore();
    fs::remove_all(DataDir());
    InitDataStore();
    OpenTables(mask);
    CloseTables(mask);
    c.make();
    ui.Messages.clear();
    ui.EndCalls = 0;
    OpenDailyTable();
    try {
      OpenTables(mask);
      ADD_FAILURE() << "the program went on";
    } catch (const ProgramEnded&) {
    }
    EXPECT_EQ(ui.EndCalls, 1);
    ASSERT_EQ(ui.Messages.size(), 1u);
    EXPECT_EQ(ui.Messages[0].caption, "Fatální chyba"_cp);
    EXPECT_EQ(ui.Messages[0].text,
              "Nelze otevřít soubor\r\n"_cp + monthly + "\r\n" + c.why + "\r\n\r\nProgram bude ukončen"_cp);
    EXPECT_EQ(ui.Messages[0].buttons, MsgButtons::Ok);
    EXPECT_EQ(ui.Messages[0].icon, MsgIcon::Error);
    EXPECT_FALSE(Store().DailyTable);
    EXPECT_FALSE(Store().MonthlyTable);
  }
}

// A file of another user in the data folder (a restore run as root, a copy
// from another account), or a folder that takes no new file while a table
// needs its repair: the start names what is in the way, ends, and changes
// nothing. Run as an ordinary user; as root, in a child that gives up root
// (root would open any file).
TEST_F(DataStoreTest, AFileOrFolderTheUserMayNotWriteIsNamedAndNothingChanges) {
  InitDataStore();
  std::uint16_t mask = 0;
  OpenTables(mask);
  CloseTables(mask);
  const std::string folder = Store().DataDir;
  const std::string monthly = Store().MonthlyPath;
  const std::string dialog = StrFunc::ForceExtension(monthly, "dia");
  ResetDataStore();
  const bool root = ::geteuid() == 0;
  // Takes the file from the user running the test: another user's, or one
  // without any right of its owner.
  auto takeAway = [root](const std::string& name) {
    const fs::path file = Cp1250ToUtf8(name);
    if (root)
      ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
    else
      fs::permissions(file, fs::perms::none);
  };
  auto giveBack = [root](const std::string& name) {
    const fs::path file = Cp1250ToUtf8(name);
    if (root)
      ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
    else
      fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  };
  const fs::path data = Cp1250ToUtf8(folder);
  const fs::path monthlyFile = Cp1250ToUtf8(monthly);
  const struct {
    const char* what;
    std::function<void()> make, undo;
    std::string says;  // the message (CP1250)
  } cases[] = {
      {"another user's dialog file", [&] { takeAway(dialog); }, [&] { giveBack(dialog); },
       "Nelze otevřít soubor\r\n"_cp + monthly + "\r\nSoubor "_cp + dialog +
           " nelze číst nebo zapsat: chybí oprávnění (přístup odepřen).\r\n\r\nProgram bude ukončen"_cp},
      {"another user's lock file", [&] { takeAway(folder + "kalvento.lck"); },
       [&] { giveBack(folder + "kalvento.lck"); },
       "Do adresáře pro data nelze zapisovat:\r\n"_cp + folder + "\r\nsoubor "_cp + folder +
           "kalvento.lck nelze otevřít pro zápis: chybí oprávnění (přístup odepřen).\r\n\r\n"_cp +
           "Program bude ukončen"_cp},
      {"a folder without write permission and a table to repair",
       [&] {
         auto bytes = ReadBytes(monthlyFile);
         bytes[20] = 1;  // left in use by a crash
         WriteBytes(monthlyFile, bytes);
         fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec);
       },
       [&] {
         fs::permissions(data, fs::perms::owner_all);
         auto bytes = ReadBytes(monthlyFile);
         bytes[20] = 0;
         WriteBytes(monthlyFile, bytes);
       },
       "Nelze otevřít soubor\r\n"_cp + monthly + "\r\nDo adresáře pro data nelze zapisovat: "_cp +
           "chybí oprávnění (přístup odepřen).\r\n\r\nProgram bude ukončen"_cp},
      {"an unreadable journal beside a table to repair",
       [&] {
         auto bytes = ReadBytes(monthlyFile);
         bytes[20] = 1;  // left in use by a crash
         WriteBytes(monthlyFile, bytes);
         WriteBytes(Cp1250ToUtf8(monthly + ".j0"), std::string(64, 'j'));
         takeAway(monthly + ".j0");
         fs::permissions(Cp1250ToUtf8(monthly + ".j0"), fs::perms::none);
       },
       [&] {
         fs::remove(Cp1250ToUtf8(monthly + ".j0"));
         auto bytes = ReadBytes(monthlyFile);
         bytes[20] = 0;
         WriteBytes(monthlyFile, bytes);
       },
       "Nelze otevřít soubor\r\n"_cp + monthly + "\r\nPomocný soubor "_cp + monthly +
           ".j0 s rozepsanými zápisy tabulky nelze přečíst: chybí oprávnění (přístup odepřen).\r\n\r\n"_cp +
           "Program bude ukončen"_cp},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (root) {
      for (const auto& e : fs::recursive_directory_iterator(dir.path())) ASSERT_EQ(::lchown(e.path().c_str(), 65534, 65534), 0);
      ASSERT_EQ(::chown(dir.path().c_str(), 65534, 65534), 0);
    }
    c.make();
    const auto before = ReadBytes(monthlyFile);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
      ui.Messages.clear();
      try {
        InitDataStore();
      } catch (const ProgramEnded&) {
      }
      const bool told = ui.EndCalls == 1 && ui.Messages.size() == 1 && ui.Messages[0].text == c.says;
      if (!told)
        for (const auto& m : ui.Messages) std::fprintf(stderr, "%s\n", Cp1250ToUtf8(m.text).c_str());
      ::_exit(told ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(WEXITSTATUS(status), 3) << "cannot give up root here";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "not told as expected (the messages shown are above)";
    EXPECT_EQ(ReadBytes(monthlyFile), before);
    c.undo();
  }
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

// Days with some energy in each, as an import stores them.
std::vector<DayRecord> Days(std::int32_t from, int n) {
  std::vector<DayRecord> out;
  for (int i = 0; i < n; ++i) {
    DayRecord d;
    d.Datum = from + i;
    d.Pretoky = 8.0 + i % 7;
    d.Koupit = 3.0 + i % 4;
    d.OdberFVE = 4.0;
    d.Spotreba = d.Koupit + d.OdberFVE;
    d.VyrobaCelk = d.Pretoky + d.OdberFVE;
    out.push_back(d);
  }
  return out;
}

bool Contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST_F(DataStoreTest, ADamagedDescriptorIsWrittenAnewAndTheRecordsStay) {
  InitDataStore();
  SetModes({Mode(Day(1, 1, 2021), 2000, 3000, 1500)});
  const fs::path def = DataDir() / "ravocfg.def";
  const std::string good = ReadBytes(def);
  const std::pair<const char*, std::string> damages[] = {
      {"overwritten", "not a descriptor at all"},
      {"cut short", good.substr(0, good.size() / 2)},
      {"empty", ""},
  };
  for (const auto& [what, bytes] : damages) {
    // Found at the start ...
    ResetDataStore();
    ui.Messages.clear();
    WriteBytes(def, bytes);
    InitDataStore();
    ASSERT_EQ(ui.Messages.size(), 1u) << what;
    EXPECT_EQ(ui.Messages[0].caption, "Upozornění"_cp) << what;
    EXPECT_TRUE(Contains(ui.Messages[0].text, Utf8ToCp1250(def.string()))) << what;
    std::unique_ptr<TbtTableStruct> written;
    EXPECT_EQ(LoadTableDefinition(Utf8ToCp1250(def.string()), written), 0) << what;
    LoadSettlementModes();
    EXPECT_EQ(ModeSalePrices.Count(), 1) << what;

    // ... and after it, at the table's open.
    ui.Messages.clear();
    WriteBytes(def, bytes);
    OpenSettlementTable();
    ASSERT_TRUE(Store().SettlementTable) << what;
    EXPECT_EQ(Store().SettlementTable->RecordCount(), 1) << what;
    CloseSettlementTable();
    EXPECT_EQ(ui.Messages.size(), 1u) << what;
    EXPECT_EQ(ui.EndCalls, 0) << what;
  }
}

// A data file cut short (an interrupted copy) or left in use by a crash is
// repaired at its open. A repair that lost records is told with what it kept,
// counts that add up, before any figure of it is shown; a table a crash only
// left in use, every record still there, is routine and said nothing of.
TEST_F(DataStoreTest, ARepairedTableIsToldWithWhatTheRepairKept) {
  InitDataStore();
  SetModes({Mode(Day(1, 1, 2021), 2000, 3000, 1500)});
  Import(Days(Day(1, 1, 2021), 91));
  const fs::path saved = dir.path() / "saved";
  fs::copy(DataDir(), saved);
  const fs::path daily = DataDir() / "ravod.dat";
  constexpr std::uintmax_t kSlot = 218;  // the daily record; slot 0 is the header
  struct Case {
    const char* what;
    std::function<void()> damage;
    std::size_t kept;
    std::string_view said;  // empty: nothing is said
  };
  const Case cases[] = {
      {"cut inside record 43", [&] { fs::resize_file(daily, 43 * kSlot + 100); }, 42,
       "zkrácený"_cp},
      {"left in use", [&] {
         std::string bytes = ReadBytes(daily);
         bytes[20] = 1;
         WriteBytes(daily, bytes);
       }, 91, ""},
  };
  for (const Case& c : cases) {
    ResetDataStore();
    fs::copy(saved, DataDir(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    c.damage();
    ui.Messages.clear();
    // The start's check opens the tables: the repair is told, in one
    // message, before any figure is shown.
    InitDataStore();
    if (c.said.empty()) {
      EXPECT_TRUE(ui.Messages.empty()) << c.what << ": " << ui.Messages[0].text;
    } else {
      ASSERT_EQ(ui.Messages.size(), 1u) << c.what;
      const std::string& text = ui.Messages[0].text;
      EXPECT_EQ(ui.Messages[0].caption, "Upozornění"_cp) << c.what;
      EXPECT_TRUE(Contains(text, Store().DailyPath)) << c.what << ": " << text;
      EXPECT_TRUE(Contains(text, c.said)) << c.what << ": " << text;
      EXPECT_TRUE(Contains(text, std::to_string(c.kept) + " z 91")) << c.what << ": " << text;
    }
    EXPECT_EQ(Store().RepairedTables, std::vector<std::string>{Store().DailyPath}) << c.what;
    // The computed days the repair could not keep come back from the raw days.
    OpenDailyTable();
    EXPECT_EQ(Store().DailyTable->RecordCount(), 91) << c.what;
    CloseDailyTable();
    // Repaired once: the next open has nothing to tell.
    ui.Messages.clear();
    OpenDailyTable();
    CloseDailyTable();
    EXPECT_TRUE(ui.Messages.empty()) << c.what;
  }
}

// A table too large for the whole check at the open is checked within the
// command that opened it; what that repair could not keep is told as a
// repair at the open is, and the table is counted among the repaired ones.
TEST_F(DataStoreTest, ARepairWithinTheSessionIsToldWithWhatItKept) {
  InitDataStore();
  SetModes({Mode(Day(1, 1, 2021), 2000, 3000, 1500)});
  Import(Days(Day(1, 1, 2021), 91));
  const std::int32_t whole = TBTreeEngine::VerifyAtOpenRecords, pages = TBTreeEngine::CheckPagesAtOpenRecords;
  // 91 days above both lines at the open: only the session's check sees it.
  TBTreeEngine::VerifyAtOpenRecords = 10;
  TBTreeEngine::CheckPagesAtOpenRecords = 0;
  // Record 43 marked deleted behind the header's back: the data file's own
  // counts are off, which a full rebuild repairs without that record.
  const fs::path daily = DataDir() / "ravod.dat";
  std::string bytes = ReadBytes(daily);
  for (int i = 0; i < 4; ++i) bytes[43 * 218 + i] = '\xFF';
  WriteBytes(daily, bytes);
  ui.Messages.clear();
  Store().RepairedTables.clear();
  OpenDailyTable();
  EXPECT_FALSE(Store().DailyTable->LastRepair().repaired);
  std::int32_t days = 0;
  for (std::int32_t st = Store().DailyTable->GetFirst(0); st == 0; st = Store().DailyTable->GetNext()) ++days;
  EXPECT_EQ(days, 90);
  EXPECT_TRUE(ui.Messages.empty());
  CloseDailyTable();
  TBTreeEngine::VerifyAtOpenRecords = whole;
  TBTreeEngine::CheckPagesAtOpenRecords = pages;
  ASSERT_EQ(ui.Messages.size(), 1u);
  EXPECT_EQ(ui.Messages[0].caption, "Upozornění"_cp);
  EXPECT_TRUE(Contains(ui.Messages[0].text, Store().DailyPath)) << ui.Messages[0].text;
  EXPECT_TRUE(Contains(ui.Messages[0].text, "90 z 91")) << ui.Messages[0].text;
  EXPECT_EQ(Store().RepairedTables, std::vector<std::string>{Store().DailyPath});
}

// A file named as a table's backup is never taken for the table unless the
// data file is a copy of it cut short: another table's file, garbage, a copy
// taken while the table was open or an exact one is set aside whole, every
// record of every table stays, and the start says which file is the table
// and where the other one lies.
TEST_F(DataStoreTest, ABackupFileBesideATableIsSetAsideAndToldNeverTakenForTheTable) {
  InitDataStore();
  SetModes({Mode(Day(1, 1, 2021), 2000, 3000, 1500)});
  Import(Days(Day(1, 1, 2021), 40));
  OpenPndTable();  // the ČEZ table, without records
  ClosePndTable();
  const fs::path saved = dir.path() / "saved";
  fs::copy(DataDir(), saved);
  const auto raw = RawDays();
  const auto daily = Daily();
  const auto periods = Periods();
  ASSERT_EQ(raw.size(), 40u);
  const std::string rawBytes = ReadBytes(DataDir() / "ravox.dat");
  struct Case {
    const char* what;
    const char* table;  // the table's file name without extension
    std::string backup;
    std::string_view said;
  };
  std::string garbage(100, '\0');
  for (std::size_t i = 0; i < garbage.size(); ++i) garbage[i] = static_cast<char>(i * 37 + 11);
  std::string whileOpen = rawBytes;
  PutInt32(reinterpret_cast<std::uint8_t*>(whileOpen.data()) + 8, 12);
  whileOpen[kInUseOffset] = 1;
  const Case cases[] = {
      {"the raw days copied as the ČEZ table's backup", "ravoz", rawBytes, "nepatří k tabulce"_cp},
      {"the raw days copied as the battery periods' backup", "ravob", rawBytes, "nepatří k tabulce"_cp},
      {"garbage beside the ČEZ table", "ravoz", garbage, "nepatří k tabulce"_cp},
      {"a copy of the raw days taken while the table was open", "ravox", whileOpen, "neobsahuje všechny záznamy tabulky"_cp},
      {"an exact copy of the raw days", "ravox", rawBytes, "tytéž záznamy"_cp},
  };
  for (const Case& c : cases) {
    ResetDataStore();
    fs::remove_all(DataDir());
    fs::copy(saved, DataDir(), fs::copy_options::recursive);
    const fs::path backup = DataDir() / (std::string(c.table) + ".sav");
    WriteBytes(backup, c.backup);
    ui.Messages.clear();
    InitDataStore();
    EXPECT_EQ(ui.Messages.size(), 1u) << c.what;
    const std::string text = ui.Messages.empty() ? std::string() : ui.Messages[0].text;
    const std::string dataDir = Store().DataDir;
    if (!ui.Messages.empty()) {
      EXPECT_EQ(ui.Messages[0].caption, "Upozornění"_cp) << c.what;
    }
    EXPECT_TRUE(Contains(text, c.said)) << c.what << ": " << text;
    EXPECT_TRUE(Contains(text, dataDir + c.table + ".sav ")) << c.what << ": " << text;
    EXPECT_TRUE(Contains(text, "Byl odložen jako "_cp + dataDir + c.table + ".sav.unused.")) << c.what << ": " << text;
    EXPECT_TRUE(Contains(text, "Tabulkou zůstává soubor "_cp + dataDir + c.table + ".dat.")) << c.what << ": " << text;
    EXPECT_FALSE(fs::exists(backup)) << c.what;
    EXPECT_EQ(ReadBytes(DataDir() / (std::string(c.table) + ".sav.unused")), c.backup) << c.what;
    EXPECT_EQ(RawDays(), raw) << c.what;
    EXPECT_TRUE(PndDays().empty()) << c.what;
    EXPECT_EQ(Periods(), periods) << c.what;
    EXPECT_EQ(Daily(), daily) << c.what;
    // Told once: the file set aside is not the table's any more.
    ResetDataStore();
    ui.Messages.clear();
    InitDataStore();
    EXPECT_TRUE(ui.Messages.empty()) << c.what << ": " << OnlyMessage();
  }
}

// A data file that holds none of the records its backup holds (a copy cut
// short) gives way to the backup: it is kept under another name and the start
// says so, with what the table holds now.
TEST_F(DataStoreTest, ADataFileCopiedShortOfItsBackupGivesWayAndIsKeptAndTold) {
  InitDataStore();
  SetModes({Mode(Day(1, 1, 2021), 2000, 3000, 1500)});
  Import(Days(Day(1, 1, 2021), 40));
  const auto raw = RawDays();
  const fs::path data = DataDir() / "ravox.dat";
  const std::string whole = ReadBytes(data);
  std::string cut = whole.substr(0, RawDayRecord::kSize);
  auto* header = reinterpret_cast<std::uint8_t*>(cut.data());
  PutInt32(header + 0, -1);  // no free record
  PutInt32(header + 4, 0);
  PutInt32(header + 8, 0);  // no record
  ResetDataStore();
  WriteBytes(DataDir() / "ravox.sav", whole);
  WriteBytes(data, cut);
  ui.Messages.clear();
  InitDataStore();
  ASSERT_EQ(ui.Messages.size(), 1u);
  const std::string& text = ui.Messages[0].text;
  const std::string dataDir = Store().DataDir;
  EXPECT_EQ(ui.Messages[0].caption, "Upozornění"_cp);
  EXPECT_TRUE(Contains(text, "Tabulka byla obnovena ze záložního souboru (počet záznamů: 40)."_cp)) << text;
  EXPECT_TRUE(Contains(text, "Dosavadní soubor tabulky byl odložen jako "_cp + dataDir + "ravox.dat.unused."))
      << text;
  EXPECT_EQ(ReadBytes(DataDir() / "ravox.dat.unused"), cut);
  EXPECT_FALSE(fs::exists(DataDir() / "ravox.sav"));
  EXPECT_EQ(RawDays(), raw);
}

// Without its data file, a backup of another table is not made the table
// either: the start ends, and its message says where the backup lies now.
TEST_F(DataStoreTest, AForeignBackupWithoutItsDataFileIsSetAsideAndNamedWhenTheStartEnds) {
  InitDataStore();
  SetModes({Mode(Day(1, 1, 2021), 2000, 3000, 1500)});
  Import(Days(Day(1, 1, 2021), 5));
  OpenPndTable();
  ClosePndTable();
  ResetDataStore();
  const std::string rawBytes = ReadBytes(DataDir() / "ravox.dat");
  fs::remove(DataDir() / "ravoz.dat");
  WriteBytes(DataDir() / "ravoz.sav", rawBytes);
  ui.Messages.clear();
  EXPECT_THROW(InitDataStore(), ProgramEnded);
  ASSERT_EQ(ui.Messages.size(), 1u);
  const std::string& text = ui.Messages[0].text;
  EXPECT_EQ(ui.Messages[0].caption, "Fatální chyba"_cp);
  EXPECT_TRUE(Contains(text, "Byl odložen jako "_cp + Store().DataDir + "ravoz.sav.unused.")) << text;
  EXPECT_FALSE(Contains(text, "Tabulkou zůstává"_cp)) << text;
  EXPECT_FALSE(fs::exists(DataDir() / "ravoz.dat"));
  EXPECT_EQ(ReadBytes(DataDir() / "ravoz.sav.unused"), rawBytes);
}

// Refuses to open one file, whatever its name: as the system does a file its
// owner may not read (the tests run with every permission).
class UnreadableFile final : public testsupport::PassThroughFileApi {
 public:
  UnreadableFile(FileApi& inner, const fs::path& file) : PassThroughFileApi(inner) {
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0) ino_ = st.st_ino;
  }
  uint32_t Open(const std::string& p, const FileOpenFlags& f, int& h) override {
    struct stat st {};
    if (ino_ != 0 && ::stat(p.c_str(), &st) == 0 && st.st_ino == ino_) return winerr::kAccessDenied;
    return inner_.Open(p, f, h);
  }

 private:
  ino_t ino_ = 0;
};

// What lies under a backup's name without being a file the program can read
// (a file it may not read, a folder, a link to nothing, an empty file) is
// set aside and told once, and the table keeps every record, also when the
// table needs its repair (left in use) and the repair needs the name.
TEST_F(DataStoreTest, ABackupNameHeldByNoReadableTableFileIsSetAsideAndTold) {
  InitDataStore();
  SetModes({Mode(Day(1, 1, 2021), 2000, 3000, 1500)});
  Import(Days(Day(1, 1, 2021), 30));
  const auto raw = RawDays();
  const auto daily = Daily();
  const fs::path data = DataDir() / "ravox.dat";
  const fs::path backup = DataDir() / "ravox.sav";
  const std::string whole = ReadBytes(data);
  struct Case {
    const char* what;
    std::function<void()> put;
    bool unreadable;  // the file layer refuses to open it
  };
  const Case cases[] = {
      {"a copy the program may not read", [&] { WriteBytes(backup, whole); }, true},
      {"an empty file", [&] { WriteBytes(backup, ""); }, false},
      {"a folder", [&] {
         fs::create_directory(backup);
         WriteBytes(backup / "mine", "m");
       }, false},
      {"a link to nothing", [&] { fs::create_symlink(DataDir() / "nowhere", backup); }, false},
  };
  for (const Case& c : cases) {
    for (const bool leftInUse : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (leftInUse ? ", the table left in use" : ""));
      ResetDataStore();
      fs::remove_all(backup);
      fs::remove_all(DataDir() / "ravox.sav.unused");
      std::string bytes = whole;
      if (leftInUse) bytes[kInUseOffset] = 1;
      WriteBytes(data, bytes);
      c.put();
      UnreadableFile faulty(Files(), c.unreadable ? backup : fs::path());
      FileApi* previous = SetFiles(&faulty);
      ui.Messages.clear();
      try {
        InitDataStore();
      } catch (const ProgramEnded&) {
        ADD_FAILURE() << "the start ended";
      }
      SetFiles(previous);
      // A folder or a dead link is no file to the table until its repair
      // needs the name.
      const bool told = leftInUse || c.unreadable || std::string_view(c.what) == "an empty file";
      if (told) {
        ASSERT_EQ(ui.Messages.size(), 1u) << OnlyMessage();
        const std::string& text = ui.Messages[0].text;
        const std::string dataDir = Store().DataDir;
        EXPECT_TRUE(Contains(text, "Soubor "_cp + dataDir + "ravox.sav nepatří k tabulce "_cp + dataDir + "ravox.dat"))
            << text;
        EXPECT_TRUE(Contains(text, "Byl odložen jako "_cp + dataDir + "ravox.sav.unused. Tabulkou zůstává soubor "_cp +
                                       dataDir + "ravox.dat."))
            << text;
        EXPECT_FALSE(fs::exists(fs::symlink_status(backup)));
        EXPECT_TRUE(fs::exists(fs::symlink_status(DataDir() / "ravox.sav.unused")));
        if (c.unreadable) {
          EXPECT_EQ(ReadBytes(DataDir() / "ravox.sav.unused"), whole);
        }
      } else {
        EXPECT_TRUE(ui.Messages.empty()) << OnlyMessage();
      }
      if (const fs::path kept = DataDir() / (told ? "ravox.sav.unused" : "ravox.sav"); fs::is_directory(kept)) {
        EXPECT_EQ(ReadBytes(kept / "mine"), "m");
      }
      EXPECT_EQ(RawDays(), raw);
      EXPECT_EQ(Daily(), daily);
      // Told once.
      ResetDataStore();
      ui.Messages.clear();
      InitDataStore();
      EXPECT_TRUE(ui.Messages.empty()) << OnlyMessage();
    }
  }
}

// A restore from the backup that fails once the data file was set aside ends
// the start saying where each file lies and that the records are in the
// backup; the next start takes the backup up.
TEST_F(DataStoreTest, ARestoreFromTheBackupThatFailsSaysWhereTheRecordsLie) {
  InitDataStore();
  SetModes({Mode(Day(1, 1, 2021), 2000, 3000, 1500)});
  Import(Days(Day(1, 1, 2021), 12));
  const auto raw = RawDays();
  ResetDataStore();
  const fs::path data = DataDir() / "ravox.dat";
  const std::string whole = ReadBytes(data);
  std::string empty = whole.substr(0, RawDayRecord::kSize);
  PutInt32(reinterpret_cast<std::uint8_t*>(empty.data()) + 0, -1);
  PutInt32(reinterpret_cast<std::uint8_t*>(empty.data()) + 4, 0);
  PutInt32(reinterpret_cast<std::uint8_t*>(empty.data()) + 8, 0);
  WriteBytes(DataDir() / "ravox.sav", whole);
  WriteBytes(data, empty);
  // The restore's new file cannot be made.
  testsupport::NamedFaultFileApi faulty(Files());
  faulty.Fail(FileOp::kOpen, "ravox~rs.dat", winerr::kAccessDenied);
  FileApi* previous = SetFiles(&faulty);
  ui.Messages.clear();
  EXPECT_THROW(InitDataStore(), ProgramEnded);
  SetFiles(previous);
  ASSERT_EQ(ui.Messages.size(), 1u);
  const std::string& text = ui.Messages[0].text;
  const std::string dataDir = Store().DataDir;
  EXPECT_EQ(ui.Messages[0].caption, "Fatální chyba"_cp);
  EXPECT_TRUE(Contains(text, "Soubor tabulky chybí a na jeho místě je záložní soubor "_cp + dataDir +
                                 "ravox.sav, který se nepodařilo převzít."_cp))
      << text;
  EXPECT_TRUE(Contains(text, "(nedokončená kopie), a byl odložen jako "_cp + dataDir + "ravox.dat.unused.")) << text;
  EXPECT_FALSE(Contains(text, "obnovena"_cp)) << text;
  EXPECT_FALSE(Contains(text, "Obnovte"_cp)) << text;
  EXPECT_EQ(ReadBytes(DataDir() / "ravox.sav"), whole);
  EXPECT_EQ(ReadBytes(DataDir() / "ravox.dat.unused"), empty);
}

void Put32(std::string& s, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}

// The head of a torn-write journal's batch, naming the table's header and
// stamp by `namedCrc` both before and after its writes.
std::string TornJournalHead(std::uint32_t batch, std::uint32_t namedCrc) {
  std::string head(24, '\0');
  Put32(head, 0, 0x3352544B);
  Put32(head, 4, batch);
  Put32(head, 12, namedCrc);
  Put32(head, 16, namedCrc);
  Put32(head, 20, Crc32(std::string_view(head).substr(0, 20)));
  return head;
}

// An entry of the batch that writes `recordBytes` over the daily table's
// record `record`.
std::string TornJournalEntry(std::uint32_t batch, std::size_t record, const std::string& recordBytes) {
  std::string e(20, '\0');
  Put32(e, 0, batch);
  Put32(e, 8, static_cast<std::uint32_t>(record * DayRecord::kSize));
  Put32(e, 16, DayRecord::kSize);
  e += recordBytes;
  e.resize(e.size() + 4);
  Put32(e, e.size() - 4, Crc32(std::string_view(e).substr(0, e.size() - 4)));
  return e;
}

// A torn-write journal beside a table a crash left in use that was written
// at another moment of the table (here before a later change set the mark
// anew) is never replayed: its record would undo what was committed since.
// The start says where it was put, and it is kept byte for byte.
TEST_F(DataStoreTest, ATornWriteJournalOfAnotherMomentIsSetAsideAndTold) {
  InitDataStore();
  SetModes({Mode(Day(1, 1, 2021), 2000, 3000, 1500)});
  Import(Days(Day(1, 1, 2021), 30));
  const auto daily = Daily();
  const auto raw = RawDays();
  ResetDataStore();
  const fs::path data = DataDir() / "ravod.dat";
  std::string bytes = ReadBytes(data);
  ASSERT_GT(bytes.size(), 3u * DayRecord::kSize);
  bytes[kInUseOffset] = 1;  // a crash under way
  WriteBytes(data, bytes);
  // The table's header under another stamp: the moment the batch was written for.
  std::string named = bytes.substr(0, kStampedHeaderSize);
  named[kStampPeriodOffset] = static_cast<char>(named[kStampPeriodOffset] ^ 0x5A);
  const std::uint32_t namedCrc = Crc32(named);
  // Record 2 lies across a sector's end.
  const std::string journal =
      TornJournalHead(77, namedCrc) + TornJournalEntry(77, 2, std::string(DayRecord::kSize, '\xEE'));
  const fs::path journalFile = DataDir() / "ravod.dat.j1";
  WriteBytes(journalFile, journal);

  ui.Messages.clear();
  InitDataStore();
  ASSERT_EQ(ui.Messages.size(), 1u) << OnlyMessage();
  const std::string& text = ui.Messages[0].text;
  const std::string dataDir = Store().DataDir;
  EXPECT_EQ(ui.Messages[0].caption, "Upozornění"_cp);
  EXPECT_TRUE(Contains(text, "Pomocný soubor "_cp + dataDir + "ravod.dat.j1 s rozepsanými zápisy tabulky "_cp +
                                 dataDir + "ravod.dat patří k jinému stavu této tabulky nebo k jiné tabulce, a proto nebyl použit."_cp))
      << text;
  EXPECT_TRUE(Contains(text, "Byl odložen jako "_cp + dataDir + "ravod.dat.j1.refused.")) << text;
  EXPECT_FALSE(fs::exists(journalFile));
  EXPECT_EQ(ReadBytes(DataDir() / "ravod.dat.j1.refused"), journal);
  EXPECT_EQ(Daily(), daily) << "the journal's record was written into the table";
  EXPECT_EQ(RawDays(), raw);
  // Told once.
  ResetDataStore();
  ui.Messages.clear();
  InitDataStore();
  EXPECT_TRUE(ui.Messages.empty()) << OnlyMessage();
  EXPECT_EQ(RawDays(), raw);
  EXPECT_FALSE(fs::exists(DataDir() / "ravox.sav"));
}

// A journal of the table damaged on the medium after its batch was synced
// (a bit of its first entry flipped; the second entry's write is in the
// file): what is whole in it is replayed, and the start tells that it was
// damaged and a record it guarded may be, and where it was put.
TEST_F(DataStoreTest, ATornWriteJournalDamagedOnTheMediumIsSetAsideAndTold) {
  InitDataStore();
  SetModes({Mode(Day(1, 1, 2021), 2000, 3000, 1500)});
  Import(Days(Day(1, 1, 2021), 30));
  const auto daily = Daily();
  const auto raw = RawDays();
  ResetDataStore();
  const fs::path data = DataDir() / "ravod.dat";
  std::string bytes = ReadBytes(data);
  ASSERT_GT(bytes.size(), 4u * DayRecord::kSize);
  bytes[kInUseOffset] = 1;  // a crash under way
  WriteBytes(data, bytes);
  const std::uint32_t namedCrc = Crc32(std::string_view(bytes).substr(0, 25));
  std::string first = TornJournalEntry(78, 2, bytes.substr(2 * DayRecord::kSize, DayRecord::kSize));
  first[20 + 40] = static_cast<char>(first[20 + 40] ^ 0x04);  // the medium's damage
  const std::string journal =
      TornJournalHead(78, namedCrc) + first +
      TornJournalEntry(78, 3, bytes.substr(3 * DayRecord::kSize, DayRecord::kSize));
  const fs::path journalFile = DataDir() / "ravod.dat.j0";
  WriteBytes(journalFile, journal);

  ui.Messages.clear();
  InitDataStore();
  ASSERT_EQ(ui.Messages.size(), 1u) << OnlyMessage();
  const std::string& text = ui.Messages[0].text;
  const std::string dataDir = Store().DataDir;
  EXPECT_EQ(ui.Messages[0].caption, "Upozornění"_cp);
  EXPECT_TRUE(Contains(text, "Pomocný soubor "_cp + dataDir + "ravod.dat.j0 s rozepsanými zápisy tabulky "_cp +
                                 dataDir + "ravod.dat je poškozený"_cp))
      << text;
  EXPECT_TRUE(Contains(text, "Záznam, který chránil, může být poškozený"_cp)) << text;
  EXPECT_TRUE(Contains(text, "Byl odložen jako "_cp + dataDir + "ravod.dat.j0.damaged.")) << text;
  EXPECT_FALSE(fs::exists(journalFile));
  EXPECT_EQ(ReadBytes(DataDir() / "ravod.dat.j0.damaged"), journal);
  EXPECT_EQ(Daily(), daily) << "the damaged entry was written into the table";
  EXPECT_EQ(RawDays(), raw);
}

// The monthly table's data file copied over the raw daily table's (a restore
// by hand): never read with the raw table's layout. It is set aside under a
// told name, the raw table starts empty, and the start names what to import
// again.
TEST_F(DataStoreTest, ADataFileOfAnotherTableIsSetAsideAndTheTableStartsEmpty) {
  InitDataStore();
  SetModes({Mode(Day(1, 1, 2021), 2000, 3000, 1500)});
  Import(Days(Day(1, 1, 2021), 30));
  ResetDataStore();
  const fs::path raw = DataDir() / "ravox.dat";
  const std::string monthly = ReadBytes(DataDir() / "ravom.dat");
  WriteBytes(raw, monthly);

  ui.Messages.clear();
  InitDataStore();
  std::string all;
  for (const auto& m : ui.Messages) all += m.text + "\r\n";
  const std::string dataDir = Store().DataDir;
  EXPECT_TRUE(Contains(all, "Soubor tabulky "_cp + dataDir + "ravox.dat má jiné rozvržení"_cp)) << Cp1250ToUtf8(all);
  EXPECT_TRUE(Contains(all, "Byl odložen jako "_cp + dataDir + "ravox.dat.unused. Tabulka začíná prázdná."_cp))
      << Cp1250ToUtf8(all);
  EXPECT_EQ(ReadBytes(DataDir() / "ravox.dat.unused"), monthly);
  EXPECT_TRUE(RawDays().empty());
  EXPECT_TRUE(Contains(all, "importujte je prosím znovu"_cp)) << Cp1250ToUtf8(all);
}

// A computed table's data file replaced by the raw table's (another layout):
// set aside and told, and the start computes the table again from the raw
// days, asking for no import.
TEST_F(DataStoreTest, AComputedTableOfAnotherLayoutIsComputedAgainFromTheRawDays) {
  InitDataStore();
  SetModes({Mode(Day(1, 1, 2021), 2000, 3000, 1500), Mode(Day(15, 1, 2021), -13, 3000, 1500)});
  Import(Days(Day(1, 1, 2021), 70));
  const auto daily = Daily();
  const auto monthly = Monthly();
  const auto raw = RawDays();
  const auto periods = Periods();
  ASSERT_FALSE(periods.empty());
  for (const char* table : {"ravod", "ravom", "ravob"}) {
    SCOPED_TRACE(table);
    ResetDataStore();
    const fs::path file = DataDir() / (std::string(table) + ".dat");
    const std::string rawBytes = ReadBytes(DataDir() / "ravox.dat");
    WriteBytes(file, rawBytes);
    ui.Messages.clear();
    InitDataStore();
    std::string all;
    for (const auto& m : ui.Messages) all += m.text + "\r\n";
    const std::string name = Store().DataDir + table + ".dat";
    EXPECT_TRUE(Contains(all, "Soubor tabulky "_cp + name + " má jiné rozvržení"_cp)) << Cp1250ToUtf8(all);
    EXPECT_EQ(ReadBytes(fs::path(Cp1250ToUtf8(name + ".unused"))), rawBytes);
    EXPECT_FALSE(Contains(all, "import"_cp)) << Cp1250ToUtf8(all);
    EXPECT_EQ(Daily(), daily);
    EXPECT_EQ(Monthly(), monthly);
    EXPECT_EQ(RawDays(), raw);
    EXPECT_EQ(Periods(), periods);
    fs::remove(Cp1250ToUtf8(name + ".unused"));
    fs::remove(Cp1250ToUtf8(Store().DataDir + table + ".ix.unused"));
  }
}

// The daily and the monthly table share their record length and index count:
// a copy of the daily table as the monthly table's backup beside an empty
// monthly table is taken up; the start finds that it holds days, not months,
// sets it aside and computes the months again from the days.
TEST_F(DataStoreTest, TheDailyTableAsTheMonthlyTablesBackupIsPutRightByTheStartsCheck) {
  InitDataStore();
  SetModes({Mode(Day(1, 1, 2021), 2000, 3000, 1500)});
  Import(Days(Day(1, 1, 2021), 70));
  const auto monthly = Monthly();
  const auto daily = Daily();
  ASSERT_EQ(monthly.size(), 3u);
  ResetDataStore();
  const fs::path months = DataDir() / "ravom.dat";
  std::string empty = ReadBytes(months).substr(0, DayRecord::kSize);
  PutInt32(reinterpret_cast<std::uint8_t*>(empty.data()) + 0, -1);
  PutInt32(reinterpret_cast<std::uint8_t*>(empty.data()) + 4, 0);
  PutInt32(reinterpret_cast<std::uint8_t*>(empty.data()) + 8, 0);
  WriteBytes(DataDir() / "ravom.sav", ReadBytes(DataDir() / "ravod.dat"));
  WriteBytes(months, empty);
  ui.Messages.clear();
  InitDataStore();
  ASSERT_EQ(ui.Messages.size(), 1u);
  const std::string& text = ui.Messages[0].text;
  EXPECT_TRUE(Contains(text, "Dosavadní soubor tabulky byl odložen jako "_cp + Store().DataDir + "ravom.dat.unused."))
      << text;
  EXPECT_TRUE(Contains(text, "ravom.dat obsahuje záznamy jiné tabulky: nejsou to měsíce provozu elektrárny, jsou to "
                             "zřejmě denní výsledky (kopie tabulky ravod.dat)."_cp))
      << text;
  EXPECT_TRUE(Contains(text, "Byl odložen jako "_cp + Store().DataDir + "ravom.dat.unused2"))
      << text;
  EXPECT_EQ(Monthly(), monthly);
  EXPECT_EQ(Daily(), daily);
}

// A data folder that takes no file ends the start with the folder and the
// reason, not with a table that "cannot be opened".
TEST_F(DataStoreTest, ADataFolderThatCannotBeWrittenEndsTheStartWithTheReason) {
  InitDataStore();
  SetModes({Mode(Day(1, 1, 2021), 2000, 3000, 1500)});
  const std::pair<std::uint32_t, std::string> cases[] = {
      {winerr::kWriteProtect, "systém souborů je připojen jen pro čtení"_cp},
      {winerr::kAccessDenied, "chybí oprávnění"_cp},
  };
  for (const auto& [error, reason] : cases) {
    ResetDataStore();
    testsupport::NamedFaultFileApi faulty(Files());
    faulty.Fail(FileOp::kOpen, "/kalvento.lck", error);
    FileApi* previous = SetFiles(&faulty);
    ui.Messages.clear();
    EXPECT_THROW(InitDataStore(), ProgramEnded);
    SetFiles(previous);
    ASSERT_EQ(ui.Messages.size(), 1u) << reason;
    const std::string& text = ui.Messages[0].text;
    EXPECT_EQ(ui.Messages[0].caption, "Fatální chyba"_cp);
    EXPECT_TRUE(Contains(text, "Do adresáře pro data nelze zapisovat:"_cp + "\r\n" + Store().DataDir + "\r\n" + reason))
        << text;
  }
  // A full disk still lets the tables open.
  ResetDataStore();
  testsupport::NamedFaultFileApi full(Files());
  full.Fail(FileOp::kOpen, "/kalvento.lck", winerr::kDiskFull);
  FileApi* previous = SetFiles(&full);
  ui.Messages.clear();
  InitDataStore();
  SetFiles(previous);
  EXPECT_TRUE(ui.Messages.empty());
}

TEST_F(DataStoreTest, ADataFileCutInsideItsHeaderIsToldAndMadeAnew) {
  InitDataStore();
  SetModes({Mode(Day(1, 1, 2021), 2000, 3000, 1500)});
  Import(Days(Day(1, 1, 2021), 10));
  const fs::path daily = DataDir() / "ravod.dat";
  const std::string good = ReadBytes(daily);
  for (const std::uintmax_t size : {0u, 10u}) {
    ResetDataStore();
    WriteBytes(daily, good);
    fs::resize_file(daily, size);
    ui.Messages.clear();
    try {
      InitDataStore();
    } catch (const ProgramEnded&) {
      ADD_FAILURE() << size << ": " << OnlyMessage();
      continue;
    }
    ASSERT_EQ(ui.Messages.size(), 1u) << size;
    const std::string& text = ui.Messages[0].text;
    EXPECT_EQ(ui.Messages[0].caption, "Upozornění"_cp) << size;
    EXPECT_TRUE(Contains(text, Store().DailyPath)) << text;
    EXPECT_TRUE(Contains(text, "zkrácený"_cp)) << text;
    EXPECT_TRUE(Contains(text, "znovu naimportovat"_cp)) << text;
    // The start's check rebuilds the computed days from the raw days.
    OpenDailyTable();
    EXPECT_EQ(Store().DailyTable->RecordCount(), 10) << size;
    CloseDailyTable();
    ui.Messages.clear();
    OpenDailyTable();
    CloseDailyTable();
    EXPECT_TRUE(ui.Messages.empty()) << size;
  }
}

TEST_F(DataStoreTest, ARelativeDataFolderLiesBesideTheProgram) {
  const fs::path elsewhere = dir.path() / "started-here";
  fs::create_directory(elsewhere);
  const fs::path before = fs::current_path();
  fs::current_path(elsewhere);
  const std::pair<const char*, const char*> cases[] = {
      {"mydata", "mydata"}, {"mydata\\fve", "mydata/fve"}, {"./rel/x", "rel/x"}};
  for (const auto& [configured, folder] : cases) {
    ResetDataStore();
    WriteBytes(dir / "kalvento.ini", std::string("[db]\r\ndir=") + configured + "\r\n");
    InitDataStore();
    std::uint16_t mask = 0;
    OpenTables(mask);
    OpenSettlementTable();
    CloseSettlementTable();
    CloseTables(mask);
    for (const char* name : kTableFiles) {
      EXPECT_TRUE(fs::exists(dir / folder / (std::string(name) + ".dat"))) << configured << " " << name;
      EXPECT_TRUE(fs::exists(dir / folder / (std::string(name) + ".def"))) << configured << " " << name;
    }
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
      EXPECT_EQ(e.path().filename().string().find('\\'), std::string::npos) << e.path();
  }
  fs::current_path(before);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  EXPECT_TRUE(ui.Messages.empty());
}

TEST_F(DataStoreTest, AFolderTheEngineCannotUseIsRefusedWithTheReason) {
  const std::pair<fs::path, std::string> cases[] = {
      {dir / "a;b", "\";\""},
      {dir / std::string(200, 'x'), "příliš dlouhá"_cp},
  };
  for (const auto& [folder, reason] : cases) {
    ResetDataStore();
    ui.Messages.clear();
    WriteBytes(dir / "kalvento.ini", "[db]\r\ndir=" + folder.string() + "\r\n");
    InitDataStore();
    ASSERT_EQ(ui.Messages.size(), 1u) << folder;
    EXPECT_EQ(ui.Messages[0].caption, "Upozornění"_cp);
    EXPECT_TRUE(Contains(ui.Messages[0].text, reason)) << ui.Messages[0].text;
    EXPECT_TRUE(Contains(ui.Messages[0].text, Utf8ToCp1250(folder.string()))) << ui.Messages[0].text;
    EXPECT_FALSE(fs::exists(folder));
    EXPECT_EQ(Store().DailyPath, Utf8ToCp1250((DataDir() / "ravod.dat").string()));
  }
}

// A folder typed into the settings file by an editor that saves UTF-8 is the
// folder the user named, not the one its bytes read as CP1250 would name; a
// character CP1250 lacks is refused by name, with nothing made anywhere.
TEST_F(DataStoreTest, AFolderTypedInUtf8IsTheOneNamedOrRefused) {
  struct Case {
    const char* what;
    std::string bytes;   // the value after "dir=" below the test folder
    const char* folder;  // the OS name of the folder that gets the tables, "" for the default
    const char* reason;  // in the message, "" for none
    bool exists;         // the folder is there before the start
  } const cases[] = {
      {"UTF-8 with Czech letters", "V\xC3\xBDroba \xC5\x98\xC3\x81\xC5\xBD", "Výroba ŘÁŽ", "", false},
      {"CP1250 with Czech letters", "V\xFDroba", "Výroba", "", false},
      {"UTF-8 with a letter CP1250 lacks", "\xCE\xA9mega", "", "znak U+03A9,", false},
      {"CP1250 bytes that also read as UTF-8, of a folder that is there", "\xC8\x8A", "ČŠ", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path root = dir / ("u" + std::to_string(&c - cases));
    fs::create_directories(root);
    if (c.exists) fs::create_directory(root / fs::u8path(c.folder));
    ResetDataStore();
    ui.Messages.clear();
    WriteBytes(dir / "kalvento.ini", "[db]\r\ndir=" + root.string() + "/" + c.bytes + "\r\n");
    InitDataStore();
    if (*c.reason) {
      ASSERT_EQ(ui.Messages.size(), 1u);
      EXPECT_EQ(ui.Messages[0].caption, "Upozornění"_cp);
      EXPECT_TRUE(Contains(ui.Messages[0].text, c.reason)) << Cp1250ToUtf8(ui.Messages[0].text);
      EXPECT_TRUE(Contains(ui.Messages[0].text, "<U+03A9>mega")) << Cp1250ToUtf8(ui.Messages[0].text);
      EXPECT_TRUE(fs::is_empty(root));
      EXPECT_TRUE(fs::exists(DataDir() / "ravod.def"));
    } else {
      EXPECT_TRUE(ui.Messages.empty()) << Cp1250ToUtf8(ui.Messages[0].text);
      EXPECT_TRUE(fs::exists(root / fs::u8path(c.folder) / "ravod.def"));
      EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 1);
    }
  }
}

TEST_F(DataStoreTest, TemporaryFilesLeftByAKilledRunAreRemovedAtTheStart) {
  InitDataStore();
  ResetDataStore();
  const fs::path temps[] = {dir / "kalvento.ini.kvtmp", DataDir() / "ravod.dat.new", DataDir() / "ravoz.ix.new"};
  for (const fs::path& temp : temps) {
    WriteBytes(temp, "half written");
    fs::last_write_time(temp, fs::file_time_type::clock::now() - std::chrono::hours(2));
  }
  InitDataStore();
  for (const fs::path& temp : temps) EXPECT_FALSE(fs::exists(temp)) << temp;
  // One written just now may be another window's work in progress.
  ResetDataStore();
  for (const fs::path& temp : temps) WriteBytes(temp, "being written");
  InitDataStore();
  for (const fs::path& temp : temps) EXPECT_TRUE(fs::exists(temp)) << temp;
}

// A full disk or a failing device ends the command at once (the window never
// stands waiting on locks that nobody holds) and is told in Czech with the
// file's name, never as a lock.
TEST_F(DataStoreTest, AFailedWriteEndsPromptlyAndIsToldWithTheFileName) {
  static int idleSteps = 0;
  const std::pair<std::uint32_t, std::string> cases[] = {
      {winerr::kDiskFull, "zápis se nezdařil, disk je plný"_cp},
      {winerr::kIoDevice, "zápis se nezdařil (chyba"_cp},
  };
  InitDataStore();
  SetModes({Mode(Day(1, 1, 2021), 2000, 3000, 1500)});
  std::int32_t from = Day(1, 1, 2021);
  for (const auto& [error, said] : cases) {
    from += 100;  // days the earlier case may have left stored
    // At the commit: the writes were held back until the tables closed.
    ui.Messages.clear();
    idleSteps = 0;
    SetIdleHook([] { ++idleSteps; });
    FaultyFileApi failing(Files());
    FileApi* previous = SetFiles(&failing);
    {
      TableScope tables;
      DayRecord before;
      for (DayRecord d : Days(from, 5)) ComputeDayRecord(d, before, false, true);
      failing.FailFrom(FileOp::kWrite, 1, error);
    }
    SetFiles(previous);
    SetIdleHook(nullptr);
    EXPECT_EQ(idleSteps, 0) << said;
    ASSERT_FALSE(ui.Messages.empty()) << said;
    EXPECT_EQ(ui.Messages[0].caption, "Chyba");
    EXPECT_TRUE(Contains(ui.Messages[0].text, said)) << ui.Messages[0].text;
    EXPECT_TRUE(Contains(ui.Messages[0].text, Store().DailyPath)) << ui.Messages[0].text;

    // In the middle of a command: every write from the first on fails.
    ResetDataStore();
    InitDataStore();
    LoadSettlementModes();
    ui.Messages.clear();
    idleSteps = 0;
    SetIdleHook([] { ++idleSteps; });
    FaultyFileApi full(Files());
    previous = SetFiles(&full);
    try {
      TableScope tables;
      full.FailFrom(FileOp::kWrite, 1, error);
      DayRecord before;
      for (DayRecord d : Days(from + 50, 28)) ComputeDayRecord(d, before, false, true);
    } catch (const std::exception&) {
      // The day store tells its own failure; the engine's part is to end.
    } catch (const ProgramEnded&) {
      ADD_FAILURE() << said << ": " << OnlyMessage();
    }
    SetFiles(previous);
    SetIdleHook(nullptr);
    EXPECT_EQ(idleSteps, 0) << said;
    for (const MessageBoxRequest& m : ui.Messages) EXPECT_FALSE(Contains(m.text, "lock")) << m.text;
    ResetDataStore();
    InitDataStore();
    LoadSettlementModes();
  }
}

// A disk that refuses reads in the middle of a command ends it at once, and
// the user is told a read failed on that file, never that another window
// uses the table.
TEST_F(DataStoreTest, AFailedReadEndsPromptlyAndIsNeverToldAsAnotherWindow) {
  static int waits = 0;
  InitDataStore();
  SetModes({Mode(Day(1, 1, 2021), 2000, 3000, 1500)});
  std::int32_t from = Day(1, 1, 2021);
  {
    TableScope tables;
    DayRecord before;
    for (DayRecord d : Days(from, 5)) ComputeDayRecord(d, before, false, true);
  }
  // The disk fails from the first read of the command on, or from a later one
  // (the station's news is read first, then index and record pages).
  for (const int nth : {1, 2, 3, 6}) {
    SCOPED_TRACE("reads failing from the " + std::to_string(nth) + ". on");
    from += 5;
    ResetDataStore();
    InitDataStore();
    LoadSettlementModes();
    ui.Messages.clear();
    waits = 0;
    SetIdleHook([] { ++waits; });
    const SleepFn sleep = SetSleep([](int) { ++waits; });
    FaultyFileApi disk(Files());
    FileApi* previous = SetFiles(&disk);
    std::string told;
    try {
      TableScope tables;
      disk.FailFrom(FileOp::kRead, nth, winerr::kIoDevice);
      DayRecord before;
      for (DayRecord d : Days(from, 5)) ComputeDayRecord(d, before, false, true);
    } catch (const std::exception& e) {
      told = FailureText(e);
    } catch (const ProgramEnded&) {
      told = OnlyMessage();
    }
    const int reads = disk.Calls(FileOp::kRead);
    SetFiles(previous);
    SetSleep(sleep);
    SetIdleHook(nullptr);
    ASSERT_GE(reads, nth);
    EXPECT_EQ(waits, 0) << "waited as on another window's lock";
    for (const MessageBoxRequest& m : ui.Messages) told += "\r\n" + m.text;
    ASSERT_FALSE(told.empty()) << "a failed read went unnoticed";
    EXPECT_TRUE(Contains(told, ": čtení"_cp)) << Cp1250ToUtf8(told);
    EXPECT_FALSE(Contains(told, ": zápis se nezdařil"_cp)) << Cp1250ToUtf8(told);
    EXPECT_FALSE(Contains(told, "jiné okno"_cp)) << Cp1250ToUtf8(told);
  }

  // A plain read of the daily table as the data store opened it.
  ResetDataStore();
  InitDataStore();
  OpenDailyTable();
  waits = 0;
  SetIdleHook([] { ++waits; });
  const SleepFn sleep = SetSleep([](int) { ++waits; });
  FaultyFileApi disk(Files());
  FileApi* previous = SetFiles(&disk);
  disk.FailFrom(FileOp::kRead, 1, winerr::kIoDevice);
  std::int32_t status = 0;
  try {
    status = Store().DailyTable->GetFirst(0);
  } catch (const EbtEngineError& e) {
    status = e.Code();
  }
  SetFiles(previous);
  SetSleep(sleep);
  SetIdleHook(nullptr);
  CloseDailyTable();
  EXPECT_EQ(waits, 0) << "waited as on another window's lock";
  const std::string told = TableFailureText(Store().DailyPath, status);
  EXPECT_TRUE(Contains(told, ": čtení se nezdařilo"_cp)) << Cp1250ToUtf8(told);
  EXPECT_FALSE(Contains(told, "jiné okno"_cp)) << Cp1250ToUtf8(told);
  ResetDataStore();
}

// A lock the engine gave up waiting for is another window's work, whichever
// layer reported it; a failed read or write is never told as a lock.
TEST_F(DataStoreTest, FailuresAreToldAsTheyAreWithTheFileName) {
  const std::string path = "/data/ravod.dat";
  const std::int32_t locks[] = {kBtCoreLockFailed,       kBtCoreReadLockFailed, kBtCoreRecLockFailed,
                                kBtCoreLockPreventsOpen, kBtCoreTooManyUsers,   kBtCoreLockReadOnlyFile,
                                kBtCoreLockPrevents,     kBtCoreLockedOrReadOnly, kBtFileLockedOrReadOnly};
  for (const std::int32_t status : locks) {
    const std::string text = TableFailureText(path, status);
    EXPECT_TRUE(Contains(text, path)) << text;
    EXPECT_TRUE(Contains(text, "jiné okno"_cp)) << status << ": " << text;
  }
  const std::pair<std::int32_t, std::string> writes[] = {{kBtDirectoryFull, "disk je plný"_cp},
                                                         {kBtDiskFull, "disk je plný"_cp},
                                                         {kBtCoreWriteError, "zápis se nezdařil"_cp},
                                                         {kBtIoError, "zápis se nezdařil"_cp},
                                                         {kBtIoError, "čtení"_cp},
                                                         {kBtCoreReadError, "čtení se nezdařilo"_cp},
                                                         {kBtCoreUnexpectedOsError, "čtení nebo zápis"_cp}};
  for (const auto& [status, said] : writes) {
    const std::string text = TableFailureText(path, status);
    EXPECT_TRUE(Contains(text, path)) << text;
    EXPECT_TRUE(Contains(text, said)) << status << ": " << text;
    EXPECT_FALSE(Contains(text, "jiné okno"_cp)) << status << ": " << text;
  }
}

// A second program on the same data folder opens the daily table again and
// again while the first one empties and refills it: the files are never
// missing for it, so it never ends with "Fatální chyba".
TEST_F(DataStoreTest, AnOpenerNeverFindsAnEmptiedTableMissing) {
  InitDataStore();
  OpenDailyTable();
  CloseDailyTable();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int status = 0;
    try {
      std::vector<std::uint8_t> b(DayRecord::kSize);
      for (int round = 0; round < 20 && status == 0; ++round) {
        OpenDailyTable();
        TBtTable& t = *Store().DailyTable;
        if (t.DeleteAllRecords() != 0) status = 1;
        for (DayRecord d : Days(Day(1, 1, 2021) + round, 3)) {
          const auto bytes = d.Encode();
          t.SetRecord(bytes.data());
          if (t.Insert() != 0) status = 1;
        }
        CloseDailyTable();
      }
    } catch (...) {
      status = 2;
    }
    _exit(status);
  }
  int opens = 0, ended = 0;
  int childStatus = 0;
  for (;;) {
    try {
      OpenDailyTable();
      CloseDailyTable();
      ++opens;
    } catch (const ProgramEnded&) {
      ++ended;
      ResetDataStore();
      InitDataStore();
    }
    if (waitpid(child, &childStatus, WNOHANG) == child) break;
    // Room for the other to take the table for itself and empty it.
    usleep(2000);
  }
  EXPECT_EQ(ended, 0) << (ui.Messages.empty() ? "" : ui.Messages[0].text);
  EXPECT_TRUE(WIFEXITED(childStatus) && WEXITSTATUS(childStatus) == 0) << childStatus;
  EXPECT_GT(opens, 0);
  EXPECT_EQ(ui.EndCalls, 0);
}

}  // namespace
}  // namespace kv
