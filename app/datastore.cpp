// The data store: placement of the settings file and the data folder, the
// table definitions written from the record layouts, and opening and closing
// the tables around each command.
#include "app/datastore.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <array>
#include <ctime>
#include <span>

#include "app/cmdjournal.h"
#include "app/privatefolders.h"
#include "app/recovery.h"
#include "app/tablerecord.h"
#include "dbengine/btbase.h"
#include "dbengine/btdescriptor.h"
#include "dbengine/btf_engine.h"
#include "dbengine/btfile.h"
#include "foundation/StrFunc.h"
#include "foundation/cp1250.h"
#include "foundation/filefunc.h"
#include "foundation/uiservices.h"
#include "foundation/vtmsg.h"
#include "platform/fsys.h"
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

// A folder with its trailing '/': the engine hands names to the OS as they
// are, so a '\\' would become part of a file name.
std::string FolderPath(const std::string& folder) {
  if (folder.empty() || folder.back() == '/') return folder;
  return folder + "/";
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

// Removes a file left by an earlier run; one that was written in the last
// minute may still be another window's work in progress and stays.
void RemoveLeftover(const std::string& name) {
  fsys::EntryInfo info;
  if (fsys::Stat(ToOsPath(name), info, false) != 0 || info.is_dir) return;
  if (info.mtime_sec > static_cast<std::int64_t>(std::time(nullptr)) - 60) return;
  DeleteFileLong(name);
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

// A descriptor that is there but cannot be read as a table definition: cut,
// overwritten, or another table's. One of a newer program version is not
// damaged and is left alone.
bool DescriptorDamaged(const std::string& def) {
  std::unique_ptr<TbtTableStruct> st;
  int rc = kDescriptorDamaged;
  try {
    rc = LoadTableDefinition(def, st);
  } catch (const std::exception&) {
    rc = kDescriptorDamaged;
  }
  if (rc == kDescriptorMissing || rc == kDescriptorNewerVersion) return false;
  return rc != 0 || !st || st->FieldCount() == 0;
}

// Builds and saves one definition unless a readable descriptor exists
// already; a damaged one is written anew from the layout and the user told.
// Outside the template: clang 14 leaves a literal of ours inside a template
// unevaluated.
void TellDescriptorRewritten(const std::string& def, bool saved) {
  ShowMessageBox("Soubor s definicí tabulky byl poškozen:"_cp + "\r\n" + def + "\r\n" +
                     (saved ? std::string("Byl zapsán znovu podle definice programu, data tabulky zůstala beze změny."_cp)
                            : std::string("Nepodařilo se jej zapsat znovu."_cp)),
                 "Upozornění"_cp, kMbOk, kMiWarning);
}

template <std::size_t N, class Keys>
bool Define(const std::string& path, const std::array<RecField, N>& fields, Keys addKeys) {
  const std::string def = DescriptorOf(path);
  const bool damaged = PathExists(def) && DescriptorDamaged(def);
  if (PathExists(def) && !damaged) return true;
  TbtTableStruct s;
  AddFields(s, fields);
  addKeys(s);
  s.SetPassword(std::string(kTablePassword));
  s.SetCryptMode(2);
  const bool saved = s.SaveDefinition(def);
  if (damaged) TellDescriptorRewritten(def, saved);
  return saved;
}

// The table's own definer, for a descriptor found damaged at an open.
bool Redefine(const std::string& path) {
  const DataStore& st = Store();
  if (path == st.SettlementPath) return DefineSettlementTable(path);
  if (path == st.DailyPath) return DefineDayMonthTable(path, true);
  if (path == st.MonthlyPath) return DefineDayMonthTable(path, false);
  if (path == st.VbPeriodPath) return DefineVbPeriodTable(path);
  if (path == st.RawPath) return DefineRawTable(path);
  if (path == st.PndPath) return DefinePndTable(path);
  return false;
}

// Tells the user what an open had to repair, so that no table is shortened
// without a word. A table only left open by a killed command (every record the
// header claimed is there, the file whole) is routine: the command's note says
// what happened to the command, and the repair stays silent. Records beyond the
// header's count are those the killed command wrote since its last commit;
// fewer may be those it deleted, which the recovery judges (recovery.cpp).
// What a repair moved out of the way beside the table: which file is the
// table now (when it opened) and where the other one lies; "" when nothing
// was moved.
std::string SetAsideText(const std::string& path, const TbtRepairReport& r, bool opened) {
  std::string text;
  for (const TbtFileSetAside& f : r.setAside) {
    if (!text.empty()) text += "\r\n\r\n";
    switch (f.why) {
      case TbtFileSetAside::kNotThisTable:
        text += "Soubor "_cp + f.backup + " nepatří k tabulce "_cp + path +
                " (jiná délka záznamu nebo jiné rozvržení, nebo to není soubor tabulky) a nebyl použit."_cp;
        break;
      case TbtFileSetAside::kSameRecords:
        text += "Záložní soubor "_cp + f.backup + " obsahuje tytéž záznamy jako tabulka "_cp + path +
                " a nebyl použit."_cp;
        break;
      case TbtFileSetAside::kFewerOrOther:
        text += "Záložní soubor "_cp + f.backup + " neobsahuje všechny záznamy tabulky "_cp + path +
                " a nebyl použit."_cp;
        break;
      case TbtFileSetAside::kJournalRefused:
        text += "Pomocný soubor "_cp + f.backup + " s rozepsanými zápisy tabulky "_cp + path +
                " patří k jinému stavu této tabulky nebo k jiné tabulce, a proto nebyl použit."_cp;
        break;
      case TbtFileSetAside::kJournalDamaged:
        text += "Pomocný soubor "_cp + f.backup + " s rozepsanými zápisy tabulky "_cp + path +
                " je poškozený (nesouhlasí jeho kontrolní součet) a byl použit jen v nepoškozené části. "_cp +
                "Záznam, který chránil, může být poškozený: zkontrolujte prosím údaje tabulky, "_cp +
                "případně je naimportujte znovu."_cp;
        break;
      case TbtFileSetAside::kDataOfAnotherLayout:
        text += "Soubor tabulky "_cp + f.from + " má jiné rozvržení (jinou délku záznamu nebo jiný počet indexů), "_cp +
                "patrně patří k jiné tabulce, a nebyl použit."_cp + "\r\n" + "Byl odložen jako "_cp + f.to + ".";
        if (opened) text += " Tabulka začíná prázdná."_cp;
        continue;
      case TbtFileSetAside::kIndexOfAnotherLayout:
        text += "Index "_cp + f.from + " k odloženému souboru tabulky byl odložen jako "_cp + f.to + "."_cp;
        continue;
      case TbtFileSetAside::kBackupTaken: {
        const std::string head = "Soubor tabulky "_cp + path +
                                 " neobsahoval žádný záznam, který by chyběl v záložním souboru "_cp + f.backup +
                                 " (nedokončená kopie)"_cp;
        if (opened) {
          text += head + ". Tabulka byla obnovena ze záložního souboru (počet záznamů: "_cp +
                  std::to_string(r.kept) + ")." + "\r\n" + "Dosavadní soubor tabulky byl odložen jako "_cp + f.to +
                  ".";
        } else {
          // The open failed: the records are still in the backup, unless
          // the restore got as far as the table's own name.
          text += head + ", a byl odložen jako "_cp + f.to + ".";
          if (!PathExists(f.backup)) text += " Tabulka byla obnovena ze záložního souboru."_cp;
        }
        continue;
      }
    }
    text += "\r\n" + "Byl odložen jako "_cp + f.to + ".";
    if (opened) text += " Tabulkou zůstává soubor "_cp + path + ".";
  }
  return text;
}

void ReportRepair(const std::string& path, const TbtRepairReport& r) {
  DataStore& st = Store();
  st.RepairedTables.push_back(path);
  // A file set aside is told always, on its own: no settled command takes it
  // for its own doing.
  if (std::string aside = SetAsideText(path, r, true); !aside.empty()) {
    if (st.HoldRepairNotes)
      st.RepairNotes.push_back({std::move(aside), false});
    else
      ShowMessageBox(aside, "Upozornění"_cp, kMbOk, kMiWarning);
  }
  const bool lost = r.cut || r.claimed < 0 || r.kept < r.claimed;
  if (!lost) return;
  std::string text =
      r.cut ? std::string("Soubor tabulky je zkrácený (neúplná kopie nebo přerušený zápis) a byl opraven:"_cp)
            : std::string("Tabulka byla poškozena a byla opravena:"_cp);
  text += "\r\n" + path + "\r\n";
  if (r.claimed >= 0 && r.kept <= r.claimed)
    text += "Oprava zachovala "_cp + std::to_string(r.kept) + " z " + std::to_string(r.claimed) + " záznamů."_cp;
  else
    text += "Oprava zachovala "_cp + std::to_string(r.kept) + " záznamů."_cp;
  // Modes are not imported: the user checks them in their dialog (the
  // start settles the results with what the repair kept).
  text += "\r\n" + (path == st.SettlementPath
                         ? std::string("Zkontrolujte prosím režimy (Vstupní data, Režimy zúčtování výroby)."_cp)
                         : std::string("Chybějící data je třeba znovu naimportovat."_cp));
  if (st.HoldRepairNotes) {
    st.RepairNotes.push_back({text, !r.cut && r.claimed >= 0});
    return;
  }
  ShowMessageBox(text, "Upozornění"_cp, kMbOk, kMiWarning);
}

// Why nothing can be written in the data folder, or "" when it can: a
// read-only mount or a missing permission. The probe is the command lock's
// own file (cmdjournal.h), opened for writing as every command does, so it
// leaves nothing behind. (A full disk still lets the tables open and show
// their figures; the writes that fail say so themselves.)
std::string FolderWriteProblem(const std::string& folder) {
  FileApi& api = Files();
  const std::string probe = ToOsPath(folder + "kalvento.lck");
  FileOpenFlags flags;
  flags.write = true;
  bool exists = false;
  if (api.Exists(probe, exists) != 0 || !exists) flags.create = true;
  int handle = -1;
  const std::uint32_t rc = api.Open(probe, flags, handle);
  if (rc == 0) {
    api.Close(handle);
    return {};
  }
  if (rc != winerr::kWriteProtect && rc != winerr::kAccessDenied) return {};
  // The folder may take files while the lock's own name is taken by a
  // folder, by a file of another user or one its owner may not write: that
  // one is named.
  struct stat st {};
  if (rc == winerr::kAccessDenied && ::stat(probe.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return "na místě souboru "_cp + folder + "kalvento.lck je adresář"_cp;
    if (st.st_uid != ::geteuid() || (st.st_mode & S_IWUSR) == 0)
      return "soubor "_cp + folder + "kalvento.lck nelze otevřít pro zápis: "_cp + FileErrorReason(rc);
  }
  return FileErrorReason(rc);
}

void AddEnergyKeys(TbtTableStruct& s) {
  for (const char* name : {"Pretoky", "Koupit", "OdberFVE", "Spotreba", "VyrobaCelk"}) s.AddDuplicateIndex(name, 0);
}

// An open; one that raises leaves its status in `raised` (kBtIoError when the
// error carries none).
std::unique_ptr<TBtTable> TryOpen(const std::string& path, std::int32_t& raised) {
  raised = 0;
  try {
    return TBtTable::CreateAndOpen(path, std::string(kTablePassword), -1, false);
  } catch (const EbtEngineError& e) {
    raised = e.Code() != 0 ? e.Code() : kBtIoError;
  } catch (const std::exception&) {
    raised = kBtIoError;
  }
  return nullptr;
}

// Why an open failed in the system's words (CP1250), or "": the system error
// of the last file call that failed since the open began.
std::string SystemReasonOfOpen() {
  const FileErrorState& e = FileErrors();
  if (!e.haveFirst || e.lastOsError == 0) return {};
  return FileErrorReason(e.lastOsError);
}

// What stands under the name of one of a table's files instead of a file the
// program can use (CP1250), or "" when nothing does.
std::string FileInTheWay(const std::string& path) {
  fsys::EntryInfo info;
  if (fsys::Stat(ToOsPath(path), info, true) != 0) return {};
  if (info.is_dir) return "Soubor "_cp + path + " je adresář, ne soubor."_cp;
  if (::access(ToOsPath(path).c_str(), R_OK | W_OK) != 0)
    return "Soubor "_cp + path + " nelze číst nebo zapsat: "_cp + FileErrorReason(WinErrorFromErrno(errno)) + ".";
  return {};
}

// Why a table's files cannot be opened, when one of them says so: a folder or
// a file of another user under the name of its index, its descriptor or its
// dialog file, a backup in the data file's place that could not be taken up,
// or an index without its data file (a restore that missed it).
std::string TableFilesProblem(const std::string& path) {
  const std::string index = StrFunc::ForceExtension(path, "ix");
  for (const std::string& file : {index, StrFunc::ForceExtension(path, "dia"), DescriptorOf(path)})
    if (std::string problem = FileInTheWay(file); !problem.empty()) return problem;
  fsys::EntryInfo info;
  if (fsys::Stat(ToOsPath(path), info, false) == 0) return {};
  // A repair cut short left the records in the backup, taken up at the
  // next open: nothing to restore from elsewhere.
  const std::string backup = StrFunc::ForceExtension(path, "sav");
  if (fsys::Stat(ToOsPath(backup), info, true) == 0 && !info.is_dir)
    return "Soubor tabulky chybí a na jeho místě je záložní soubor "_cp + backup +
           ", který se nepodařilo převzít."_cp;
  if (fsys::Stat(ToOsPath(index), info, false) == 0)
    return "Soubor tabulky chybí, i když její index "_cp + index +
           " existuje (např. po neúplné obnově ze zálohy). Obnovte jej prosím ze zálohy."_cp;
  return {};
}

void OpenOne(std::unique_ptr<TBtTable>& table, const std::string& path) {
  if (table) return;
  std::int32_t raised = 0;
  ClearFirstFileError();
  std::unique_ptr<TBtTable> t = TryOpen(path, raised);
  // A descriptor damaged since the start is written anew, and the open tried
  // once more.
  if (!(t && t->Active()) && DescriptorDamaged(DescriptorOf(path)) && Redefine(path)) {
    ClearFirstFileError();
    t = TryOpen(path, raised);
  }
  if (t && t->Active() && t->LastRepair().repaired) ReportRepair(path, t->LastRepair());
  if (t && t->Active()) {
    // The table stays locked while it is open (one command): its writes are
    // committed once, when it closes. Should another program hold it too
    // long, each write commits on its own instead.
    t->HoldFileBlock();
    table = std::move(t);
    return;
  }
  // A full disk or a failing device is said as such, never as a lock; a
  // folder or file that cannot be written, with the reason.
  const std::int32_t status = t ? t->LastError() : raised;
  const std::string system = SystemReasonOfOpen();
  const bool writeFailed = status == kBtDirectoryFull || status == kBtCoreWriteError;
  // A file the failed repair moved is named, so that it is found again.
  const std::string aside = t ? SetAsideText(path, t->LastRepair(), false) : std::string();
  // A journal the repair could not read is named, so that it can be mended.
  const std::pair<std::string, std::uint32_t> unreadable =
      t ? std::make_pair(t->LastRepair().unreadable, t->LastRepair().unreadableError)
        : std::pair<std::string, std::uint32_t>();
  t.reset();
  CloseAllTables();
  std::string why = writeFailed ? TableFailureText(path, status) + "\r\n" : std::string();
  fsys::EntryInfo info;
  if (const std::string folder = FolderWriteProblem(Store().DataDir); !folder.empty())
    why = "Do adresáře pro data nelze zapisovat: "_cp + folder + ".\r\n";
  // A repair makes its files beside the table's: a folder that takes no new
  // file (its lock file there already) keeps a table left in use closed.
  else if (::access(ToOsPath(Store().DataDir).c_str(), W_OK | X_OK) != 0)
    why = "Do adresáře pro data nelze zapisovat: "_cp + FileErrorReason(WinErrorFromErrno(errno)) + ".\r\n";
  else if (fsys::Stat(ToOsPath(path), info, true) == 0 && info.is_dir)
    why = "Na místě souboru je adresář."_cp + "\r\n";
  else if (::access(ToOsPath(path).c_str(), W_OK) != 0 && errno != ENOENT)
    why = "Soubor nelze zapsat: "_cp + FileErrorReason(WinErrorFromErrno(errno)) + ".\r\n";
  else if (const std::string files = TableFilesProblem(path); !files.empty())
    why = files + "\r\n";
  // A journal the repair could not read is named, so that it can be mended;
  // its reason is the failed open's, said once.
  if (!unreadable.first.empty())
    why += "Pomocný soubor "_cp + unreadable.first + " s rozepsanými zápisy tabulky nelze přečíst: "_cp +
           FileErrorReason(unreadable.second) + ".\r\n";
  // Otherwise the system's reason (a device that fails a read, ...), or at
  // least the engine's status.
  if (why.empty() && !system.empty())
    why = "Důvod: "_cp + system + (status != 0 ? " (chyba "_cp + std::to_string(status) + ")" : std::string()) +
          ".\r\n";
  else if (why.empty() && status != 0)
    why = "Důvod: chyba databáze "_cp + std::to_string(status) + ".\r\n";
  if (!aside.empty()) why += aside + "\r\n";
  ShowMessageBox("Nelze otevřít soubor"_cp + "\r\n" + path + "\r\n" + why + "\r\n" + "Program bude ukončen"_cp,
                 "Fatální chyba"_cp, kMbOk, kMiError);
  Ui().EndProgram(1);
}

void ReportUnsavedTable(const std::string& path, std::int32_t status) {
  DataStore& st = Store();
  st.LastStatus = status;
  st.StatusText = "tabulka "_cp + path + ", stav " + std::to_string(st.LastStatus);
  ShowMessageBox("Změny v tabulce se nepodařilo uložit na disk."_cp + "\r\n" + TableFailureText(path, status),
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
  // A repair the session's check made (at the latest at this close) is told
  // as one at the open is.
  if (t->SessionRepair().repaired) ReportRepair(path, t->SessionRepair());
  if (published && closed) return;
  ReportUnsavedTable(path, error != 0 ? error : kBtIoError);
}

}  // namespace

std::string TableFailureText(const std::string& path, std::int32_t status) {
  const std::string file = "Soubor "_cp + path + ": ";
  switch (status) {
    case kBtDirectoryFull:
    case kBtDiskFull:
      return file + "zápis se nezdařil, disk je plný."_cp;
    case kBtCoreWriteError:
    case kBtCoreFlushOutOfHandles:
    case kBtCoreNotClosedCorrectly:
      return file + "zápis se nezdařil (chyba "_cp + std::to_string(status) + ").";
    // The table's I/O status stands for a failed read as well as a failed
    // write, and so does a system error the engine did not sort out.
    case kBtCoreUnexpectedOsError:
    case kBtInvalidFileDescriptor:
    case kBtIoError:
      return file + "čtení nebo zápis se nezdařil (chyba "_cp + std::to_string(status) + ").";
    case kBtCoreReadError:
      return file + "čtení se nezdařilo (chyba "_cp + std::to_string(status) + ").";
    default:
      if (LockStatus(status))
        return file + "tabulku právě používá jiné okno programu (chyba "_cp + std::to_string(status) + ").";
      return file + "chyba databáze "_cp + std::to_string(status) + ".";
  }
}

bool LockStatus(std::int32_t status) {
  switch (status) {
    case kBtCoreLockFailed:
    case kBtCoreReadLockFailed:
    case kBtCoreRecLockFailed:
    case kBtCoreLockReadOnlyFile:
    case kBtCoreLockPrevents:
    case kBtCoreLockedOrReadOnly:
    case kBtCoreLockPreventsOpen:
    case kBtCoreTooManyUsers:
    case kBtRecordLocked:
    case kBtFileLockedOrReadOnly: return true;
    default: return false;
  }
}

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

std::string DataFolderProblem(const std::string& folder) {
  if (folder.find(';') != std::string::npos)
    return "Cesta obsahuje znak \";\", který databáze neumí použít v názvu souboru."_cp;
  // The longest table name is that of the settlement modes.
  const std::size_t longest = FolderPath(folder).size() + std::string_view("ravocfg.dat").size();
  if (longest > static_cast<std::size_t>(kMaxEngineFileName))
    return "Cesta je příliš dlouhá: názvy souborů databáze smějí mít nejvýše "_cp +
           std::to_string(kMaxEngineFileName) + " znaků, zde by měly "_cp + std::to_string(longest) + ".";
  return {};
}

namespace {

// The settings file is CP1250, but an editor on Linux saves a folder typed
// into it in UTF-8, whose bytes read as CP1250 name another folder
// ("VĂ˝roba" for "Výroba"). A value that reads as UTF-8 with
// letters beyond ASCII is taken as UTF-8; a character CP1250 lacks cannot be
// carried: `problem` names it, and the result marks it as "<U+03A9>".
std::string FolderTypedInUtf8(const std::string& value, std::string& problem) {
  bool beyondAscii = false;
  for (std::size_t pos = 0; pos < value.size();) {
    const long cp = DecodeUtf8At(value, pos);
    if (cp < 0) return value;  // not UTF-8: CP1250, as the file is
    beyondAscii |= cp >= 0x80;
  }
  if (!beyondAscii) return value;
  std::string text;
  for (std::size_t pos = 0; pos < value.size();) {
    const auto cp = static_cast<char32_t>(DecodeUtf8At(value, pos));
    if (const int b = UnicodeToCp1250(cp); b >= 0) {
      text += static_cast<char>(b);
      continue;
    }
    text += '<';
    text += CodePointName(cp);
    text += '>';
    if (problem.empty())
      problem = "Cesta obsahuje znak "_cp + CodePointName(cp) + ", se kterým program neumí pracovat."_cp;
  }
  return text;
}

}  // namespace

void InitDataStore() {
  DataStore& st = Store();
  const std::string program = Ui().ProgramPath();
  const std::string programDir = StrFunc::JustPath(program);
  const bool besideProgram = ProgramFolderKeepsData(programDir);

  // 1. The settings file: beside the program when that folder keeps the data.
  st.IniPath = StrFunc::ForceExtension(program, "ini");
  if (!besideProgram)
    st.IniPath = StrFunc::AddBackslash(UserFolder(osenv::XdgConfigHome())) + StrFunc::JustFileName(st.IniPath);
  // A run killed while it wrote the settings leaves its temporary file;
  // a program starting beside this one may be writing its own just now.
  RemoveLeftoverTemps(ToOsPath(st.IniPath));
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
  if (!dir.empty()) {
    // A settings file written on another system may separate with "\"; a
    // relative folder belongs beside the program, not in whatever folder
    // the program was started from.
    auto resolve = [&programDir](std::string d) {
      std::replace(d.begin(), d.end(), '\\', '/');
      if (d.front() != '/') d = FolderPath(programDir.empty() ? std::string(".") : programDir) + d;
      return d;
    };
    // A folder that its bytes name already is the one meant, whatever they
    // would read as.
    std::string problem;
    if (!DirectoryExistsEx(resolve(dir))) dir = FolderTypedInUtf8(dir, problem);
    dir = resolve(dir);
    if (problem.empty()) problem = DataFolderProblem(dir);
    if (!problem.empty()) {
      ShowMessageBox("Adresář pro data nelze použít:"_cp + "\r\n" + dir + "\r\n" + problem + "\r\n" +
                         "Data budou uložena ve výchozím adresáři."_cp,
                     "Upozornění"_cp, kMbOk, kMiWarning);
      dir.clear();
    }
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
  const bool defaultDataDir = dir.empty();
  if (dir.empty()) {
    dir = FolderPath(besideProgram ? programDir : UserFolder(osenv::XdgDataHome())) + "Kalvento";
    if (const std::string problem = DataFolderProblem(dir); !problem.empty()) {
      // Nowhere to keep the tables: the program cannot work.
      ShowMessageBox("Adresář pro data nelze použít:"_cp + "\r\n" + dir + "\r\n" + problem + "\r\n\r\n" +
                         "Program bude ukončen"_cp,
                     "Fatální chyba"_cp, kMbOk, kMiError);
      Ui().EndProgram(1);
      return;
    }
  }
  st.DataDir = FolderPath(dir);

  // 6. The folder.
  if (!DirectoryExistsEx(st.DataDir)) ForceDirectoriesEx(st.DataDir);
  // What an earlier version made readable to every local user.
  NarrowStartFolders(st.IniPath, st.DataDir, defaultDataDir, besideProgram);
  // A folder that takes no file (a read-only mount, no permission) cannot
  // hold the tables: said with the reason, before a table fails to open.
  if (const std::string problem = FolderWriteProblem(st.DataDir); !problem.empty()) {
    ShowMessageBox("Do adresáře pro data nelze zapisovat:"_cp + "\r\n" + st.DataDir + "\r\n" + problem + ".\r\n\r\n" +
                       "Program bude ukončen"_cp,
                   "Fatální chyba"_cp, kMbOk, kMiError);
    Ui().EndProgram(1);
    return;
  }

  // 7. Full paths.
  st.DailyPath = st.DataDir + "ravod.dat";
  st.MonthlyPath = st.DataDir + "ravom.dat";
  st.SettlementPath = st.DataDir + "ravocfg.dat";
  st.VbPeriodPath = st.DataDir + "ravob.dat";
  st.RawPath = st.DataDir + "ravox.dat";
  st.PndPath = st.DataDir + "ravoz.dat";

  // The new files of an emptying that a killed run left before it renamed
  // them into place.
  for (const std::string* path : {&st.DailyPath, &st.MonthlyPath, &st.SettlementPath, &st.VbPeriodPath,
                                  &st.RawPath, &st.PndPath}) {
    RemoveLeftover(*path + ".new");
    RemoveLeftover(StrFunc::ForceExtension(*path, "ix") + ".new");
  }

  // 8. Descriptors.
  DefineSettlementTable(st.SettlementPath);
  DefineDayMonthTable(st.DailyPath, true);
  DefineDayMonthTable(st.MonthlyPath, false);
  DefineVbPeriodTable(st.VbPeriodPath);
  DefineRawTable(st.RawPath);
  DefinePndTable(st.PndPath);

  // 9. A command left half-done is settled and the tables checked before
  // anything shows their figures; while another window's command holds the
  // data for longer than a command would wait, that is left for later.
  st.StartPending = !RecoverAtStart();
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

SettlementTableScope::SettlementTableScope() : opened_(!Store().SettlementTable) {
  OpenSettlementTable();
  closes_ = opened_;
}

SettlementTableScope::~SettlementTableScope() {
  if (!closes_) return;
  try {
    CloseSettlementTable();
  } catch (...) {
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

bool LoadSettlementModes() {
  DataStore& st = Store();
  // Outside a command (the mode dialog) the read waits for another window's
  // command like any read; the lists stay as they were while it runs.
  StoreAccess access;
  if (!access.Acquire(kCommandWaitMs)) {
    st.LastStatus = kBtFileLockedOrReadOnly;
    const std::uint32_t error = access.OpenError();
    ShowMessageBox(error != 0 ? StoreBusyText(error)
                              : StoreBusyText(0) + " " + "Režimy účtování nelze nyní načíst; zopakujte to prosím, až skončí."_cp,
                   "Upozornění"_cp, kMbOk, kMiWarning);
    return false;
  }
  ClearModeLists();
  SettlementTableScope modeTable;

  TBtTable& t = *st.SettlementTable;
  // A failed read keeps the modes read so far: the walk ends whole only at
  // the end of the table.
  std::int32_t status = kBtIoError;
  try {
    status = t.GetFirst(0);
    while (status == 0) {
      AddModeToLists(ReadCurrent<SettlementModeRecord>(t));
      status = t.GetNext();
    }
  } catch (const EbtEngineError& e) {
    if (e.Code() != 0) status = e.Code();
  } catch (const std::exception&) {
  }
  st.LastStatus = status;
  if (status == kBtEndOfFile) return true;
  st.StatusText = "tabulka "_cp + StrFunc::JustFileName(st.SettlementPath) + ", stav " + std::to_string(status);
  return false;
}

}  // namespace kv
