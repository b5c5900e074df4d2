// Whole commands: the lock, the note, and settling a command left half-done.
#include "app/recovery.h"

#include <exception>
#include <string>

#include "app/datastore.h"
#include "app/tablerecord.h"
#include "app/daystore.h"
#include "app/storecheck.h"
#include "dbengine/btbase.h"
#include "foundation/DateFunc.h"
#include "foundation/cp1250.h"
#include "foundation/filefunc.h"
#include "foundation/vtmsg.h"

namespace kv {

namespace {

StoreCommand* gRunning = nullptr;

std::string DateText(std::int32_t day) { return DateFunc::SerialDateToString("dd.mm.yyyy", day, ' '); }

// The command as the menu names it, with its file or day.
std::string CommandName(const CommandJournal& j) {
  switch (j.command) {
    case JournalCommand::kPortalImport: return "\"Import měsíční sestavy RAVO\" (soubor "_cp + j.fileName + ")";
    case JournalCommand::kPndImport: return "\"Import dat ČEZu\" (soubor "_cp + j.fileName + ")";
    case JournalCommand::kRecompute: return "\"Přepočet po změně účtování\""_cp;
    case JournalCommand::kDelete:
      return j.fromDay == 0 ? std::string("\"Výmaz dat\" (všech dat)"_cp)
                            : "\"Výmaz dat\" (od "_cp + DateText(j.fromDay) + ")";
    case JournalCommand::kModeChange: return "\"Změna režimu účtování\""_cp;
  }
  return {};
}

// What the user is told once a note is settled.
std::string SettledText(const CommandJournal* j) {
  if (!j)
    return "Záznam o nedokončeném příkazu je poškozený, nelze z něj zjistit, co příkaz měnil. "_cp
           "Výsledky byly přepočítány ze zdrojových dat; zkontrolujte prosím poslední import."_cp;
  const std::string head = "Příkaz "_cp + CommandName(*j) + " nebyl dokončen."_cp + "\r\n";
  switch (j->command) {
    case JournalCommand::kPortalImport:
    case JournalCommand::kPndImport:
      if (j->phase == 0)
        return head + "Dny, které stačil uložit, byly odebrány a výsledky přepočítány; databáze je ve stavu "_cp
                      "před importem. Importujte prosím soubor znovu."_cp;
      return head + "Jeho dny byly uloženy celé; přepočet výsledků byl nyní dokončen."_cp;
    case JournalCommand::kRecompute: return head + "Přepočet byl nyní proveden znovu a dokončen."_cp;
    case JournalCommand::kDelete: return head + "Výmaz byl nyní dokončen a výsledky přepočítány."_cp;
    case JournalCommand::kModeChange: return head + "Režimy účtování byly vráceny do stavu před změnou."_cp;
  }
  return head;
}

// The failure of a step in the user's words.
std::string FailureText(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return kv::FailureText(e);
  } catch (...) {
  }
  return "neočekávaná chyba"_cp;
}

[[noreturn]] void ModeFailure(std::int32_t status) {
  Store().LastStatus = status;
  throw EDayStoreError("Režim účtování nelze vrátit (tabulka ravocfg.dat, stav "_cp + std::to_string(status) + ").");
}

// Puts the mode table back as it was before the change, and commits it.
void RestoreModes(const CommandJournal& j) {
  DataStore& st = Store();
  const bool opened = !st.SettlementTable;
  OpenSettlementTable();
  TBtTable& t = *st.SettlementTable;
  // The change was checked not to meet another mode's day: a record on the
  // changed mode's day is the change's.
  const bool changed = j.modeAfter && t.FindEqual(ModeKeyOfDay(t, j.modeAfter->OdData), 0) == 0;
  if (changed && j.modeBefore) {
    // The changed record itself goes back, with the fields past our layout.
    PutUpdate(t, *j.modeBefore);
    if (const std::int32_t s = t.Update(); s != 0) ModeFailure(s);
  } else if (changed) {
    if (const std::int32_t s = t.Delete(); s != 0) ModeFailure(s);
  } else if (j.modeBefore) {
    if (t.FindEqual(ModeKeyOfDay(t, j.modeBefore->OdData), 0) == 0) {
      PutUpdate(t, *j.modeBefore);
      if (const std::int32_t s = t.Update(); s != 0) ModeFailure(s);
    } else {
      t.ClearRecord(false);
      PutRecord(t, *j.modeBefore);
      if (const std::int32_t s = t.Insert(); s != 0) ModeFailure(s);
    }
  }
  st.LastStatus = 0;
  if (opened) {
    CloseSettlementTable();
  } else if (!t.ReleaseFileBlock() || !t.HoldFileBlock()) {
    st.LastStatus = kBtIoError;
  }
  if (st.LastStatus != 0) ModeFailure(st.LastStatus);
}

// Puts the source tables of the note's command into the state before or
// after it (the tables are open).
void SettleSources(const CommandJournal& j) {
  switch (j.command) {
    case JournalCommand::kPortalImport:
      if (j.phase == 0) DeleteRawDays(j.days);
      break;
    case JournalCommand::kPndImport:
      if (j.phase == 0) DeletePndDays(j.days);
      break;
    case JournalCommand::kDelete:
      if (j.fromDay == 0) {
        for (TBtTable* t : {Store().RawTable.get(), Store().PndTable.get()})
          if (const std::int32_t s = t->DeleteAllRecords(); s != 0)
            throw EDayStoreError("Vyprázdnění zdrojových dat se nezdařilo (stav "_cp + std::to_string(s) + ").");
      } else {
        DeleteSourcesFrom(j.fromDay);
      }
      break;
    case JournalCommand::kRecompute:
    case JournalCommand::kModeChange: break;
  }
}

// Settles a note (null: a damaged one); false with the reason in `failure`.
bool Settle(const CommandJournal* j, std::string& failure) {
  try {
    LoadSettlementModes();
    if (j && j->command == JournalCommand::kModeChange) {
      RestoreModes(*j);
      LoadSettlementModes();
    } else {
      CommandTables tables;
      if (j) SettleSources(*j);
      std::int32_t noMode = 0;
      if (!RebuildComputedTables(noMode)) {
        failure = NoModeText(noMode);
        return false;
      }
      if (!tables.Commit()) {
        failure = "Změny v tabulkách se nepodařilo uložit na disk."_cp;
        return false;
      }
    }
  } catch (...) {
    failure = FailureText(std::current_exception());
    return false;
  }
  if (!RemoveJournal(Store().DataDir)) {
    failure = "Záznam o příkazu nelze odstranit: "_cp + JournalPath(Store().DataDir);
    return false;
  }
  return true;
}

void TellUnsettled(const CommandJournal* j, const std::string& failure) {
  const std::string what = j ? "Příkaz "_cp + CommandName(*j) : std::string("Poslední příkaz"_cp);
  ShowMessageBox(what + " nebyl dokončen a nepodařilo se jej dokončit ani vrátit:"_cp + "\r\n" + failure + "\r\n" +
                     "Pokus se zopakuje před dalším příkazem nebo při příštím spuštění programu."_cp,
                 "Chyba"_cp, kMbOk, kMiError);
}

}  // namespace

CommandTables::CommandTables() { OpenTables(mask_); }

CommandTables::~CommandTables() {
  try {
    CloseTables(mask_);
  } catch (...) {
    // Reached only on a path that already failed; the first failure stands.
  }
}

bool CommandTables::Commit() {
  const std::uint16_t mask = mask_;
  mask_ = 0;
  Store().LastStatus = 0;
  try {
    CloseTables(mask);
  } catch (...) {
    return false;
  }
  return Store().LastStatus == 0;
}

bool StoreCommand::Running() { return gRunning != nullptr; }

bool StoreCommand::Begin(bool modeChange) {
  if (gRunning) {
    nested_ = begun_ = true;
    return true;
  }
  if (!lock_.Acquire(Store().DataDir, kCommandWaitMs)) {
    ShowMessageBox("S daty právě pracuje jiné okno programu. Příkaz nelze provést; zopakujte jej, až skončí."_cp,
                   "Upozornění"_cp, kMbOk, kMiWarning);
    return false;
  }
  begun_ = true;
  gRunning = this;
  if (RecoverUnfinishedCommand()) return true;
  if (modeChange) {
    // The change may be the very mode the unsettled note needs; its own note
    // must not replace that one.
    keepPending_ = true;
    return true;
  }
  gRunning = nullptr;
  begun_ = false;
  lock_.Release();
  return false;
}

bool StoreCommand::Record(const CommandJournal& j) {
  if (nested_ || keepPending_) return true;
  if (!WriteJournal(Store().DataDir, j)) {
    ShowMessageBox("Nelze zapsat záznam o příkazu, příkaz nebyl proveden:"_cp + "\r\n" + JournalPath(Store().DataDir),
                   "Chyba"_cp, kMbOk, kMiError);
    // A note written in part is no note; one that got there is settled below.
    recorded_ = ReadJournal(Store().DataDir, journal_) != JournalState::kNone;
    return false;
  }
  recorded_ = true;
  journal_ = j;
  return true;
}

void StoreCommand::Finish() {
  if (nested_ || !begun_) return;
  if (recorded_ && !keepPending_ && !RemoveJournal(Store().DataDir)) return;  // settled as unfinished below
  recorded_ = false;
}

StoreCommand::~StoreCommand() {
  if (nested_ || !begun_) return;
  if (recorded_) {
    // Ended without its commit: settled now, or by the next command or start.
    // The status that ended the command stays what the store reports.
    const std::int32_t status = Store().LastStatus;
    const std::string statusText = Store().StatusText;
    struct KeepStatus {
      std::int32_t status;
      const std::string& text;
      ~KeepStatus() {
        Store().LastStatus = status;
        Store().StatusText = text;
      }
    } keep{status, statusText};
    std::string failure;
    // Writing the note once more tells whether the disk takes writes again;
    // while it refuses them, opening the tables would only fail as well.
    if (!WriteJournal(Store().DataDir, journal_))
      TellUnsettled(&journal_, "Zápis na disk se nezdařil (disk je možná plný): "_cp + JournalPath(Store().DataDir));
    else if (!Settle(&journal_, failure))
      TellUnsettled(&journal_, failure);
    else
      ShowMessageBox(SettledText(&journal_), "Upozornění"_cp, kMbOk, kMiWarning);
  }
  gRunning = nullptr;
  lock_.Release();
}

bool RecoverUnfinishedCommand() {
  std::string failure;
  bool damaged = false;
  CommandJournal j;
  const JournalState state = ReadJournal(Store().DataDir, j);
  if (state == JournalState::kNone) return true;
  damaged = state == JournalState::kDamaged;
  if (!Settle(damaged ? nullptr : &j, failure)) {
    TellUnsettled(damaged ? nullptr : &j, failure);
    return false;
  }
  ShowMessageBox(SettledText(damaged ? nullptr : &j), "Upozornění"_cp, kMbOk, kMiWarning);
  return true;
}

void RecoverAtStart() {
  DataStore& st = Store();
  bool any = false;
  for (const std::string* p : {&st.DailyPath, &st.MonthlyPath, &st.VbPeriodPath, &st.RawPath, &st.PndPath,
                               &st.SettlementPath})
    any = any || PathExists(*p);
  if (!any && !PathExists(JournalPath(st.DataDir))) return;

  // Another program's command is running: what it leaves is its own to settle.
  CommandLock lock;
  if (!lock.Acquire(st.DataDir, 0)) return;
  if (!RecoverUnfinishedCommand()) return;

  StoreCheckResult check;
  try {
    TableScope tables;
    check = CheckStoreConsistency();
  } catch (const std::exception&) {
    check = {false, "tabulky nelze přečíst"_cp};
  }
  if (check.ok) return;
  lock.Release();
  LoadSettlementModes();
  ShowMessageBox("Kontrola databáze zjistila nesoulad: "_cp + check.problem + "." + "\r\n" +
                     "Výsledky budou přepočítány ze zdrojových dat."_cp,
                 "Upozornění"_cp, kMbOk, kMiWarning);
  RecomputeAll(false);
}

}  // namespace kv
