// The data store: placement of the settings file and the data folder, the
// table definitions written from the record layouts, and opening and closing
// the tables around each command.
#include "app/datastore.h"

#include <unistd.h>

#include <array>
#include <span>

#include "dbengine/btbase.h"
#include "foundation/StrFunc.h"
#include "foundation/cp1250.h"
#include "foundation/filefunc.h"
#include "foundation/uiservices.h"
#include "foundation/vtmsg.h"
#include "platform/osenv.h"
#include "platform/posixfile.h"
#include "settings/cfgtools.h"

namespace kv {

namespace {

// The settings file written on first start. The fourth comment of
// [pnd_ok_line] keeps its trailing blank; the text is plain ASCII.
constexpr std::array<std::string_view, 36> kDefaultIniLines{{
    "[db]",
    "; adresar pro databazi nemusi byt uveden - pak se vytvori u EXE podslozka",
    "; Kalvento, do ktere se data umisti",
    "dir=",
    "",
    "[currency]",
    "; polozka Euro muze nabyvat hodnot 0, False, 1, True",
    "; Krome zmeny v popiscich jsou u eura nektere hodnoty",
    "; na desetiny, zatimco Kc je ma na cele koruny.",
    "euro=0",
    "",
    "[ravo_columns]",
    "; hodnota polozky je bud text po zavorku a s odstranenou diakritikou,",
    "; nebo pismeno sloupce. To nedoporucuji, RAVO to obcas meni (prida nebo",
    "; ubere sloupec)",
    "Datum=Datum",
    "PV=PV",
    "Prodej=Prodej",
    "Koupit=Koupit",
    "Spotreba=Spotreba",
    "SpotrebaFVE=Vlastni spotr. fotovoltaiky",
    "",
    "[pnd_columns]",
    "Datum=Datum",
    "Vyroba=VYROBA",
    "Spotreba=SPOTREBA",
    "",
    "[pnd_ok_line]",
    "; data nacitana z portalu namerenych dat CEZu",
    "; polozky line1, line2 az line9 urcuji text sloupce \"status\",",
    "; ktery ma byt nacten. Vlastni text je bez diakritiky a na",
    "; velikosti pismen nezalezi",
    "; Pokud nechcete zpracovavat radky s vypadkem napeti, radek bud smazte, ",
    "; nebo na prvni misto dejte strednik, cimz s toho udelate poznamku.",
    "line1=namerena data OK",
    "line2=namerena data, vypadek napeti",
}};

bool FolderWritable(const std::string& folder) {
  const std::string os = ToOsPath(folder.empty() ? std::string(".") : folder);
  return ::access(os.c_str(), W_OK | X_OK) == 0;
}

// The program's own folder keeps the settings and the data only for a copy
// that lives in a folder of its own and may write there. An installed program
// shares its bin folder with other programs, and a program in a build folder
// would lose the user's data with the build: both use the user's folders.
bool ProgramFolderKeepsData(const std::string& programDir) {
  if (!FolderWritable(programDir)) return false;
  std::string dir = programDir;
  while (!dir.empty() && dir.back() == '/') dir.pop_back();
  if (StrFunc::JustFileName(dir) == "bin") return false;
  for (;;) {
    if (PathExists(dir + "/CMakeCache.txt")) return false;
    const std::size_t slash = dir.find_last_of('/');
    if (slash == std::string::npos || dir.empty()) return true;
    dir.resize(slash);
  }
}

// The per-user folder for files an installed program cannot keep beside itself.
std::string UserFolder(const std::string& xdgBase) {
  return StrFunc::AddBackslash(Utf8ToCp1250(xdgBase)) + "kalvento";
}

template <std::size_t N>
void AddFields(TbtTableStruct& s, const std::array<RecField, N>& fields) {
  for (const RecField& f : fields) {
    switch (f.kind) {
      case RecFieldKind::Prefix: break;
      case RecFieldKind::Date: s.AddDateField(f.name); break;
      case RecFieldKind::Boolean: s.AddBooleanField(f.name); break;
      case RecFieldKind::SmallInt: s.AddSmallIntField(f.name); break;
      case RecFieldKind::Word: s.AddWordField(f.name); break;
      case RecFieldKind::Longint: s.AddLongintField(f.name); break;
      case RecFieldKind::Double: s.AddDoubleField(f.name); break;
      case RecFieldKind::ByteArray: s.AddByteArrayField(f.name, f.width); break;
    }
  }
}

std::string DescriptorOf(const std::string& path) { return StrFunc::ForceExtension(path, "def"); }

// Builds and saves one definition unless its descriptor exists already.
template <std::size_t N, class Keys>
bool Define(const std::string& path, const std::array<RecField, N>& fields, Keys addKeys) {
  const std::string def = DescriptorOf(path);
  if (PathExists(def)) return true;
  TbtTableStruct s;
  AddFields(s, fields);
  addKeys(s);
  s.SetPassword(std::string(kTablePassword));
  s.SetCryptMode(2);
  return s.SaveDefinition(def);
}

void AddEnergyKeys(TbtTableStruct& s) {
  for (const char* name : {"Pretoky", "Koupit", "OdberFVE", "Spotreba", "VyrobaCelk"}) s.AddDuplicateIndex(name, 0);
}

void OpenOne(std::unique_ptr<TBtTable>& table, const std::string& path) {
  if (table) return;
  std::unique_ptr<TBtTable> t;
  try {
    t = TBtTable::CreateAndOpen(path, std::string(kTablePassword), -1, false);
  } catch (const std::exception&) {
    t.reset();
  }
  if (t && t->Active()) {
    // The table stays locked while it is open (one command): its writes are
    // committed once, when it closes. Should another program hold it too
    // long, each write commits on its own instead.
    t->HoldFileBlock();
    table = std::move(t);
    return;
  }
  t.reset();
  CloseAllTables();
  ShowMessageBox("Nelze otevřít soubor"_cp + "\r\n" + path + "\r\n\r\n" + "Program bude ukončen"_cp,
                 "Fatální chyba"_cp, kMbOk, kMiError);
  Ui().EndProgram(1);
}

void ReportUnsavedTable(const std::string& path, std::int32_t status) {
  DataStore& st = Store();
  st.LastStatus = status;
  st.StatusText = "tabulka "_cp + path + ", stav " + std::to_string(st.LastStatus);
  ShowMessageBox("Změny v tabulce se nepodařilo uložit na disk:"_cp + "\r\n" + path + "\r\n" + "Stav " +
                     std::to_string(st.LastStatus),
                 "Chyba"_cp, kMbOk, kMiError);
}

void CloseOne(std::unique_ptr<TBtTable>& table, const std::string& path) {
  if (!table) return;
  // Free the object even when the close raises, so the store never keeps a
  // half-closed table.
  std::unique_ptr<TBtTable> t = std::move(table);
  // The close is the command's commit: a failure means lost changes. One that
  // raises is told like one that returns false, so closing never throws (it
  // runs from destructors).
  bool published = false, closed = false;
  std::int32_t error = 0;
  try {
    published = t->ReleaseFileBlock();
    if (!published) error = t->LastError();
    closed = t->Close();
    if (!closed && error == 0) error = t->LastError();
  } catch (const EbtEngineError& e) {
    if (error == 0) error = e.Code() != 0 ? e.Code() : kBtIoError;
  } catch (const std::exception&) {
    if (error == 0) error = kBtIoError;
  }
  if (published && closed) return;
  ReportUnsavedTable(path, error != 0 ? error : kBtIoError);
}

}  // namespace

DataStore& Store() {
  static DataStore store;
  return store;
}

std::string DefaultIniText() {
  std::string text;
  for (std::string_view line : kDefaultIniLines) text.append(line).append("\r\n");
  return text;
}

bool WriteDefaultIni(const std::string& fileName) {
  const std::string dir = StrFunc::JustPath(fileName);
  if (!dir.empty() && !DirectoryExistsEx(dir) && !ForceDirectoriesEx(dir)) return false;
  return ReplaceFileContents(Files(), ToOsPath(fileName), DefaultIniText());
}

void InitDataStore() {
  DataStore& st = Store();
  const std::string program = Ui().ProgramPath();
  const std::string programDir = StrFunc::JustPath(program);
  const bool besideProgram = ProgramFolderKeepsData(programDir);

  // 1. The settings file: beside the program when that folder keeps the data.
  st.IniPath = StrFunc::ForceExtension(program, "ini");
  if (!besideProgram)
    st.IniPath = StrFunc::AddBackslash(UserFolder(osenv::XdgConfigHome())) + StrFunc::JustFileName(st.IniPath);
  if (!PathExists(st.IniPath) && !WriteDefaultIni(st.IniPath))
    ShowMessageBox("Nelze zapsat soubor nastavení"_cp + "\r\n" + st.IniPath, "Upozornění"_cp, kMbOk, kMiWarning);

  // 2-5. Data folder and currency.
  TConfig cfg;
  std::string dir;
  try {
    cfg.OpenStorage(st.IniPath);
    cfg.SetSection("db");
    dir = cfg.ReadString("dir", "");
    cfg.SetSection("currency");
    st.Euro = cfg.ReadBool("euro", false);
  } catch (const std::exception&) {
    // An unreadable settings file leaves the defaults.
    dir.clear();
    st.Euro = false;
  }
  if (!dir.empty() && !DirectoryExistsEx(dir)) {
    ForceDirectoriesEx(dir);
    if (!DirectoryExistsEx(dir)) {
      ShowMessageBox("Adresář pro data nelze vytvořit:"_cp + "\r\n" + dir + "\r\n" +
                         "Data budou uložena ve výchozím adresáři."_cp,
                     "Upozornění"_cp, kMbOk, kMiWarning);
      dir.clear();
    }
  }
  if (dir.empty())
    dir = StrFunc::AddBackslash(besideProgram ? programDir : UserFolder(osenv::XdgDataHome())) + "Kalvento";
  st.DataDir = StrFunc::AddBackslash(dir);

  // 6. The folder.
  if (!DirectoryExistsEx(st.DataDir)) ForceDirectoriesEx(st.DataDir);

  // 7. Full paths.
  st.DailyPath = st.DataDir + "ravod.dat";
  st.MonthlyPath = st.DataDir + "ravom.dat";
  st.SettlementPath = st.DataDir + "ravocfg.dat";
  st.VbPeriodPath = st.DataDir + "ravob.dat";
  st.RawPath = st.DataDir + "ravox.dat";
  st.PndPath = st.DataDir + "ravoz.dat";

  // 8. Descriptors.
  DefineSettlementTable(st.SettlementPath);
  DefineDayMonthTable(st.DailyPath, true);
  DefineDayMonthTable(st.MonthlyPath, false);
  DefineVbPeriodTable(st.VbPeriodPath);
  DefineRawTable(st.RawPath);
  DefinePndTable(st.PndPath);
}

void ResetDataStore() {
  CloseAllTables();
  Store() = DataStore{};
  ClearModeLists();
}

bool DefineSettlementTable(const std::string& path) {
  return Define(path, kSettlementModeFields, [](TbtTableStruct& s) { s.AddUniqueIndex("OdData", 0); });
}

bool DefineDayMonthTable(const std::string& path, bool daily) {
  if (daily)
    return Define(path, kDailyFields, [](TbtTableStruct& s) {
      s.AddUniqueIndex("Datum", 0);
      s.AddUniqueIndex("RezimVB, Datum", 0);
      AddEnergyKeys(s);
    });
  return Define(path, kMonthlyFields, [](TbtTableStruct& s) {
    s.AddUniqueIndex("Rok, Mesic", 0);
    s.AddUniqueIndex("Mesic, Rok", 0);
    AddEnergyKeys(s);
  });
}

bool DefineVbPeriodTable(const std::string& path) {
  return Define(path, kVbPeriodFields, [](TbtTableStruct& s) {
    s.AddAutoInc32Index("Id");
    s.AddUniqueIndex("OdData", 0);
  });
}

bool DefineRawTable(const std::string& path) {
  return Define(path, kRawDayFields, [](TbtTableStruct& s) { s.AddUniqueIndex("Datum", 0); });
}

bool DefinePndTable(const std::string& path) {
  return Define(path, kPndDayFields, [](TbtTableStruct& s) { s.AddUniqueIndex("Datum", 0); });
}

void OpenDailyTable() { OpenOne(Store().DailyTable, Store().DailyPath); }
void OpenMonthlyTable() { OpenOne(Store().MonthlyTable, Store().MonthlyPath); }
void OpenSettlementTable() { OpenOne(Store().SettlementTable, Store().SettlementPath); }
void OpenVbPeriodTable() { OpenOne(Store().VbPeriodTable, Store().VbPeriodPath); }
void OpenRawTable() { OpenOne(Store().RawTable, Store().RawPath); }
void OpenPndTable() { OpenOne(Store().PndTable, Store().PndPath); }

void CloseDailyTable() { CloseOne(Store().DailyTable, Store().DailyPath); }
void CloseMonthlyTable() { CloseOne(Store().MonthlyTable, Store().MonthlyPath); }
void CloseSettlementTable() { CloseOne(Store().SettlementTable, Store().SettlementPath); }
void CloseVbPeriodTable() { CloseOne(Store().VbPeriodTable, Store().VbPeriodPath); }
void CloseRawTable() { CloseOne(Store().RawTable, Store().RawPath); }
void ClosePndTable() { CloseOne(Store().PndTable, Store().PndPath); }

void CloseAllTables() {
  // Every table gets its close even when an earlier one raises.
  std::exception_ptr first;
  for (void (*close)() : {CloseDailyTable, CloseMonthlyTable, CloseSettlementTable, CloseVbPeriodTable,
                          CloseRawTable, ClosePndTable}) {
    try {
      close();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

void OpenTables(std::uint16_t& mask) {
  DataStore& st = Store();
  mask = 0;
  if (!st.DailyTable) mask |= kMaskDaily;
  if (!st.MonthlyTable) mask |= kMaskMonthly;
  if (!st.VbPeriodTable) mask |= kMaskVbPeriods;
  if (!st.RawTable) mask |= kMaskRaw;
  if (!st.PndTable) mask |= kMaskPnd;
  OpenDailyTable();
  OpenMonthlyTable();
  OpenVbPeriodTable();
  OpenRawTable();
  OpenPndTable();
}

TableScope::~TableScope() {
  try {
    CloseTables(mask_);
  } catch (...) {
    // Table errors are told by the close itself; what still comes here (the
    // message itself failing, memory) must not leave a destructor.
    Store().LastStatus = kBtIoError;
    Store().StatusText = "tabulky se nepodařilo zavřít"_cp;
  }
}

void CloseTables(std::uint16_t mask) {
  std::exception_ptr first;
  const std::pair<std::uint16_t, void (*)()> closers[] = {{kMaskDaily, CloseDailyTable},
                                                          {kMaskMonthly, CloseMonthlyTable},
                                                          {kMaskVbPeriods, CloseVbPeriodTable},
                                                          {kMaskRaw, CloseRawTable},
                                                          {kMaskPnd, ClosePndTable}};
  for (const auto& [bit, close] : closers) {
    if (!(mask & bit)) continue;
    try {
      close();
    } catch (...) {
      if (!first) first = std::current_exception();
    }
  }
  if (first) std::rethrow_exception(first);
}

void LoadSettlementModes() {
  DataStore& st = Store();
  ClearModeLists();
  const bool opened = !st.SettlementTable;
  OpenSettlementTable();
  struct CloseAfter {
    bool on;
    ~CloseAfter() {
      if (!on) return;
      try {
        CloseSettlementTable();
      } catch (...) {
      }
    }
  } closeAfter{opened};

  TBtTable& t = *st.SettlementTable;
  std::vector<std::uint8_t> buf(SettlementModeRecord::kSize);
  try {
    std::int32_t status = t.GetFirst(0);
    while (status == 0) {
      t.GetRecord(buf.data());
      AddModeToLists(SettlementModeRecord::Decode(buf));
      status = t.GetNext();
    }
    st.LastStatus = status;
  } catch (const std::exception&) {
    // A failed read keeps the modes read so far.
  }
}

}  // namespace kv
