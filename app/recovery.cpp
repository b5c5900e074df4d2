// Whole commands: the lock, the note, and settling a command left half-done.
#include "app/recovery.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/datastore.h"
#include "app/tablerecord.h"
#include "app/daystore.h"
#include "app/settledmodes.h"
#include "app/storecheck.h"
#include "app/tablewalk.h"
#include "dbengine/btbase.h"
#include "foundation/bin2txt.h"
#include "foundation/DateFunc.h"
#include "foundation/StrFunc.h"
#include "foundation/cp1250.h"
#include "foundation/filefunc.h"
#include "foundation/uiservices.h"
#include "foundation/vtmsg.h"
#include "platform/fsys.h"
#include "platform/posixfile.h"

namespace kv {

namespace {

StoreCommand* gRunning = nullptr;

void LetGoBeforeEnd();

// The boxes shown while this process holds the command lock. One that only
// waits for a click is kept and shown once the lock is let go, so that no
// other window's start or command waits for the user; a question the holder
// needs answered is asked at once, after the boxes kept before it, and so is
// anything shown before the program ends. Installed over the UI services for
// as long as the lock is held.
class KeptBoxes final : public UiServices {
 public:
  KeptBoxes() : inner_(Ui()), previous_(SetUiServices(this)) {}
  ~KeptBoxes() override {
    if (&Ui() == this) SetUiServices(previous_);
  }
  KeptBoxes(const KeptBoxes&) = delete;
  KeptBoxes& operator=(const KeptBoxes&) = delete;

  // The boxes kept so far, in the order they were shown; none kept after.
  std::vector<MessageBoxRequest> Take() { return std::exchange(kept_, {}); }

  MsgPressed ShowMessage(const MessageBoxRequest& request) override {
    if (request.buttons == MsgButtons::Ok) {
      kept_.push_back(request);
      return MsgPressed::Ok;
    }
    ShowNow();
    return inner_.ShowMessage(request);
  }
  std::unique_ptr<WaitWindowView> CreateWaitView() override { return inner_.CreateWaitView(); }
  std::int32_t Today() override { return inner_.Today(); }
  [[noreturn]] void EndProgram(int exitCode) override {
    // Whatever ends the program has closed the tables: the lock goes first,
    // so that no other window waits while the user reads why.
    LetGoBeforeEnd();
    ShowNow();
    inner_.EndProgram(exitCode);
    std::abort();  // never reached: the services' end does not return
  }
  std::string ProgramPath() override { return inner_.ProgramPath(); }

 private:
  void ShowNow() {
    for (const MessageBoxRequest& r : Take()) inner_.ShowMessage(r);
  }

  UiServices& inner_;
  UiServices* previous_;
  std::vector<MessageBoxRequest> kept_;
};

std::unique_ptr<KeptBoxes> gKept;

// The process's one hold of the command lock, shared by its holders.
CommandLock gLock;
int gHolders = 0;
// The program ends: the lock was let go before the last box, and nothing
// more may change the tables; a note left stays for the next start. Cleared
// once the last holder is gone (a test's services return from the end).
bool gEnding = false;

void LetGoBeforeEnd() {
  if (gHolders == 0) return;
  gEnding = true;
  gLock.Release();
}

void Tell(const std::string& text, const std::string& caption, std::uint8_t icon) {
  ShowMessageBox(text, caption, kMbOk, icon);
}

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
      if (j->phase != kPhaseSourcesComplete)
        return head + "Dny, které stačil uložit, byly odebrány a výsledky přepočítány; databáze je ve stavu "_cp
                      "před importem. Importujte prosím soubor znovu."_cp;
      return head + "Jeho dny byly uloženy celé; přepočet výsledků byl nyní dokončen."_cp;
    case JournalCommand::kRecompute: return head + "Přepočet byl nyní proveden znovu a dokončen."_cp;
    case JournalCommand::kDelete: return head + "Výmaz byl nyní dokončen a výsledky přepočítány."_cp;
    case JournalCommand::kModeChange:
      if (j->phase == kPhaseSourcesComplete) return head + "Změna režimu byla uložena; výsledky byly přepočítány."_cp;
      return head + "Režimy účtování byly vráceny do stavu před změnou."_cp;
  }
  return head;
}

// The repairs that lost records, held back while the recovery ran, follow
// its own text: the user reads one message.
std::string WithRepairNotes(std::string text) {
  DataStore& st = Store();
  for (const auto& note : st.RepairNotes) text += (text.empty() ? "" : "\r\n\r\n") + note.text;
  st.RepairNotes.clear();
  return text;
}

// Holds back the repairs' messages while it lives (nested ones share it).
class HoldRepairs {
 public:
  HoldRepairs() : outer_(Store().HoldRepairNotes) { Store().HoldRepairNotes = true; }
  ~HoldRepairs() {
    Store().HoldRepairNotes = outer_;
    if (outer_ || Store().RepairNotes.empty()) return;
    // Whatever no message took up is told on its own.
    try {
      Tell(WithRepairNotes({}), "Upozornění"_cp, kMiWarning);
    } catch (...) {
    }
  }
  HoldRepairs(const HoldRepairs&) = delete;
  HoldRepairs& operator=(const HoldRepairs&) = delete;

 private:
  bool outer_;
};

// ---- The tables a note was written for ----

bool Noted(const CommandJournal& j, std::int32_t day) {
  return std::find(j.days.begin(), j.days.end(), day) != j.days.end();
}

// Whether the note's command may change a raw (pnd false) or ČEZ day.
bool Touches(const CommandJournal& j, bool pnd, std::int32_t day) {
  switch (j.command) {
    case JournalCommand::kPortalImport: return !pnd && Noted(j, day);
    case JournalCommand::kPndImport: return pnd && Noted(j, day);
    case JournalCommand::kDelete: return j.fromDay != 0 && day >= j.fromDay;
    case JournalCommand::kRecompute:
    case JournalCommand::kModeChange: return false;
  }
  return false;
}

bool TouchesMode(const CommandJournal& j, std::int32_t day) {
  if (j.command != JournalCommand::kModeChange) return false;
  return (j.modeBefore && j.modeBefore->OdData == day) || (j.modeAfter && j.modeAfter->OdData == day);
}

// The days' whole records go into the CRC: a backup with the same days but
// other figures is other data. datesOnly reads a note of an earlier format.
template <class Rec>
void FoldDays(TBtTable& t, const std::string& path, const CommandJournal& j, bool pnd, bool datesOnly,
              std::uint32_t& count, std::uint32_t& crc) {
  crc = 0xFFFFFFFFu;
  count = 0;
  // A read that fails part-way raises: a fold of part of the table would
  // name other tables than these.
  WalkTable(t, path, [&](TBtTable& table) {
    const Rec r = ReadCurrent<Rec>(table);
    if (Touches(j, pnd, r.Datum)) return true;
    if (datesOnly) {
      Crc32Update(crc, &r.Datum, sizeof r.Datum);
    } else {
      const auto bytes = r.Encode();
      Crc32Update(crc, bytes.data(), bytes.size());
    }
    ++count;
    return true;
  });
}

// The source tables as the note sees them (they are open). A delete of
// everything empties each source table at once: its tables are looked at
// whole, and an emptied one fits too (FitsNote).
SourceFingerprint TakeFingerprint(const CommandJournal& j, bool datesOnly = false) {
  DataStore& st = Store();
  SourceFingerprint f;
  f.dayDatesOnly = datesOnly;
  FoldDays<RawDayRecord>(*st.RawTable, st.RawPath, j, false, datesOnly, f.rawCount, f.rawCrc);
  FoldDays<PndDayRecord>(*st.PndTable, st.PndPath, j, true, datesOnly, f.pndCount, f.pndCrc);
  SettlementTableScope modeTable;
  f.modeCrc = 0xFFFFFFFFu;
  WalkTable(*st.SettlementTable, st.SettlementPath, [&](TBtTable& modes) {
    const SettlementModeRecord m = ReadCurrent<SettlementModeRecord>(modes);
    if (TouchesMode(j, m.OdData)) return true;
    const auto bytes = m.Encode();
    Crc32Update(f.modeCrc, bytes.data(), bytes.size());
    ++f.modeCount;
    return true;
  });
  return f;
}

bool FitsNote(const CommandJournal& j, const SourceFingerprint& now) {
  const SourceFingerprint& want = *j.expected;
  const bool everything = j.command == JournalCommand::kDelete && j.fromDay == 0;
  auto same = [everything](std::uint32_t count, std::uint32_t crc, std::uint32_t wantCount, std::uint32_t wantCrc) {
    return (count == wantCount && crc == wantCrc) || (everything && count == 0);
  };
  return same(now.rawCount, now.rawCrc, want.rawCount, want.rawCrc) &&
         same(now.pndCount, now.pndCrc, want.pndCount, want.pndCrc) && now.modeCount == want.modeCount &&
         now.modeCrc == want.modeCrc;
}

// Whether the tables in the folder are those the note was written for. A
// note of the first format names none and is taken as it stands.
bool NoteFitsTables(const CommandJournal& j) {
  if (!j.expected) return true;
  TableScope tables;
  return FitsNote(j, TakeFingerprint(j, j.expected->dayDatesOnly));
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
  // A take-back that fails closes the table it opened, as a command does.
  SettlementTableScope scope;
  TBtTable& t = *st.SettlementTable;
  // The change was checked not to meet another mode's day: a record on the
  // changed mode's day is the change's. A failed read raises: the note stays.
  const std::string& path = st.SettlementPath;
  const bool changed = j.modeAfter && FindEqualRecord(t, path, ModeKeyOfDay(t, j.modeAfter->OdData), 0);
  // The mode before goes back whole, with the fields past our layout: from
  // the note, or - a note without them - from the changed record itself.
  auto putBefore = [&](bool update) {
    if (!j.modeBeforeTail.empty())
      PutRecordWithTail(t, *j.modeBefore, j.modeBeforeTail);
    else if (update)
      PutUpdate(t, *j.modeBefore);
    else
      PutRecord(t, *j.modeBefore);
  };
  if (changed && j.modeBefore) {
    putBefore(true);
    if (const std::int32_t s = t.Update(); s != 0) ModeFailure(s);
  } else if (changed) {
    if (const std::int32_t s = t.Delete(); s != 0) ModeFailure(s);
  } else if (j.modeBefore) {
    if (FindEqualRecord(t, path, ModeKeyOfDay(t, j.modeBefore->OdData), 0)) {
      putBefore(true);
      if (const std::int32_t s = t.Update(); s != 0) ModeFailure(s);
    } else {
      t.ClearRecord(false);
      putBefore(false);
      if (const std::int32_t s = t.Insert(); s != 0) ModeFailure(s);
    }
  }
  st.LastStatus = 0;
  if (scope.Opened()) {
    scope.Release();
    CloseSettlementTable();
  } else if (!t.ReleaseFileBlock() || !t.HoldFileBlock()) {
    st.LastStatus = kBtIoError;
  }
  if (st.LastStatus != 0) ModeFailure(st.LastStatus);
}

// A mode change taken back is taken back in the record of the settled modes
// too, where the record had followed it (the lists hold the modes restored).
void UndoRecordedModeChange(const CommandJournal& j) {
  ModeList kept;
  if (ReadSettledModes(Store().DataDir, kept) != SettledModesState::kFound) return;
  const ModeList now = ModesInLists();
  const ModeList changed =
      WithModeChange(now, j.modeBefore ? &*j.modeBefore : nullptr, j.modeAfter ? &*j.modeAfter : nullptr);
  if (!SameModes(kept, changed)) return;
  if (const std::uint32_t error = WriteSettledModes(Store().DataDir, now); error != 0)
    throw EDayStoreError(SettledModesWriteFailure(error));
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
  std::uint32_t error = 0;
  // A whole command whose note could not be removed leaves nothing to do.
  if (j && j->phase == kPhaseWhole) {
    if (RemoveJournal(Store().DataDir, &error)) return true;
    failure =
        "Záznam o příkazu nelze odstranit: "_cp + JournalPath(Store().DataDir) + " (" + FileErrorReason(error) + ").";
    return false;
  }
  try {
    std::string modesFailure;
    const bool modesWhole = LoadModesToSettle(modesFailure);
    if (j && j->command == JournalCommand::kModeChange && j->phase != kPhaseSourcesComplete) {
      RestoreModes(*j);
      if (LoadSettlementModes()) UndoRecordedModeChange(*j);
    } else {
      // The rebuild settles every day with the modes: never with part of them.
      if (!modesWhole) {
        failure = modesFailure;
        return false;
      }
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
      if (const std::uint32_t error = RecordModesSettled(); error != 0) {
        failure = SettledModesWriteFailure(error);
        return false;
      }
    }
  } catch (...) {
    failure = FailureText(std::current_exception());
    return false;
  }
  if (!RemoveJournal(Store().DataDir, &error)) {
    failure =
        "Záznam o příkazu nelze odstranit: "_cp + JournalPath(Store().DataDir) + " (" + FileErrorReason(error) + ").";
    return false;
  }
  return true;
}

void TellUnsettled(const CommandJournal* j, const std::string& failure) {
  const std::string what = j ? "Příkaz "_cp + CommandName(*j) : std::string("Poslední příkaz"_cp);
  Tell(WithRepairNotes(what + " nebyl dokončen a nepodařilo se jej dokončit ani vrátit:"_cp + "\r\n" + failure +
                       "\r\n" + "Pokus se zopakuje před dalším příkazem nebo při příštím spuštění programu."_cp),
       "Chyba"_cp, kMiError);
}

// Something stands under the note's name that cannot be read: a command may
// have been left half-done, and no command may run until it is dealt with.
void TellUnreadableNote(std::uint32_t error) {
  const std::string path = JournalPath(Store().DataDir);
  fsys::EntryInfo info;
  const bool folder = fsys::Stat(ToOsPath(path), info, true) == 0 && info.is_dir;
  const std::string what = folder ? std::string("je adresář, ne soubor"_cp)
                                  : "nelze přečíst: "_cp + FileErrorReason(error);
  Tell(WithRepairNotes("Záznam o posledním příkazu "_cp + path + " " + what + "." + "\r\n" +
                                 "Nelze zjistit, zda některý příkaz nezůstal nedokončený, a dokud záznam nebude "
                                 "čitelný nebo odstraněný, nelze měnit data."_cp +
                                 "\r\n" +
                                 "Opravte jeho oprávnění, nebo jej odstraňte a pak zkontrolujte poslední import "
                                 "(případně jej zopakujte)."_cp),
       "Chyba"_cp, kMiError);
}

// A note written for other tables (restored from another backup): set aside,
// not acted on.
bool SetForeignNoteAside(const CommandJournal& j) {
  std::uint32_t error = 0;
  const bool aside = SetJournalAside(Store().DataDir, &error);
  std::string text = "Záznam o nedokončeném příkazu "_cp + CommandName(j) +
                     " nepatří k datům v adresáři (byl napsán pro jiné tabulky, např. obnovené z jiné zálohy). "
                     "Nebyl proveden a data zůstala beze změny."_cp;
  if (aside)
    text += "\r\n" + "Záznam byl odložen do souboru "_cp + UnusedJournalPath(Store().DataDir) + ".";
  else
    text += "\r\n" + "Záznam nelze odložit ("_cp + FileErrorReason(error) + "); odstraňte prosím soubor "_cp +
            JournalPath(Store().DataDir) + ", dokud v něm zůstane, nelze měnit data."_cp;
  Tell(WithRepairNotes(text), aside ? std::string("Upozornění"_cp) : std::string("Chyba"),
       aside ? kMiWarning : kMiError);
  return aside;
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

bool StoreAccess::Acquire(int waitMs) {
  if (held_) return true;
  lastOpenError_ = 0;
  if (gHolders == 0) {
    if (!gLock.Acquire(Store().DataDir, waitMs)) {
      lastOpenError_ = gLock.OpenError();
      return false;
    }
    gKept = std::make_unique<KeptBoxes>();
  }
  ++gHolders;
  held_ = true;
  return true;
}

void StoreAccess::Release() {
  if (!held_) return;
  held_ = false;
  if (--gHolders != 0) return;
  gLock.Release();
  gEnding = false;
  // Shown with the lock let go. A box's own event loop may let this process
  // take the lock again meanwhile: that hold keeps its boxes anew.
  std::vector<MessageBoxRequest> kept = gKept ? gKept->Take() : std::vector<MessageBoxRequest>{};
  gKept.reset();
  for (const MessageBoxRequest& r : kept) {
    try {
      ShowMessageBox(r.text, r.caption, r.buttonsCode, r.iconCode);
    } catch (...) {
      // Reached from destructors too: a box that cannot be shown ends nothing.
    }
  }
}

bool StoreAccess::HeldHere() { return gHolders > 0; }

std::string StoreBusyText(std::uint32_t openError) {
  if (openError != 0)
    return "Do adresáře pro data nelze zapisovat ("_cp + FileErrorReason(openError) + "): " + Store().DataDir;
  return "S daty právě pracuje jiné okno programu."_cp;
}

StoreRead::StoreRead() {
  if (access_.Acquire(kCommandWaitMs)) return;
  const std::uint32_t error = access_.OpenError();
  throw EStoreBusy(error != 0 ? StoreBusyText(error)
                              : StoreBusyText(0) + " " + "Zopakujte to prosím, až skončí."_cp);
}

bool StoreCommand::Running() { return gRunning != nullptr; }

bool StoreCommand::Begin(bool modeChange) {
  if (gRunning) {
    nested_ = begun_ = true;
    return true;
  }
  if (!access_.Acquire(kCommandWaitMs)) {
    if (access_.OpenError() != 0)
      ShowMessageBox(StoreBusyText(access_.OpenError()) + "\r\n" + "Příkaz nelze provést."_cp, "Chyba", kMbOk,
                     kMiError);
    else
      ShowMessageBox(StoreBusyText(0) + " " + "Příkaz nelze provést; zopakujte jej, až skončí."_cp, "Upozornění"_cp,
                     kMbOk, kMiWarning);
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
  access_.Release();
  return false;
}

bool StoreCommand::Record(const CommandJournal& j) {
  if (nested_ || keepPending_) return true;
  CommandJournal note = j;
  // The tables the note is written for; a second note of the same command
  // (its next phase) names the same ones.
  try {
    if (recorded_ && journal_.expected) {
      note.expected = journal_.expected;
    } else {
      TableScope tables;
      note.expected = TakeFingerprint(note);
    }
  } catch (const std::exception& e) {
    // Nothing was written yet: the tables the note would name could not be
    // read whole, which is a read failure, not the note's.
    ShowMessageBox("Zdrojová data nelze přečíst celá, příkaz nebyl proveden:"_cp + "\r\n" + FailureText(e),
                   "Chyba"_cp, kMbOk, kMiError);
    return false;
  }
  std::uint32_t error = 0;
  if (!WriteJournal(Store().DataDir, note, &error)) {
    ShowMessageBox("Nelze zapsat záznam o příkazu, příkaz nebyl proveden:"_cp + "\r\n" + JournalPath(Store().DataDir) +
                       "\r\n" + "Důvod: "_cp + FileErrorReason(error) + ".",
                   "Chyba"_cp, kMbOk, kMiError);
    // A note written in part is no note; one that got there is settled below.
    recorded_ = ReadJournal(Store().DataDir, journal_) == JournalState::kFound;
    return false;
  }
  recorded_ = true;
  journal_ = note;
  return true;
}

void StoreCommand::Finish() {
  if (nested_ || !begun_) return;
  whole_ = true;
  if (!recorded_ || keepPending_) {
    recorded_ = false;
    return;
  }
  std::uint32_t error = 0;
  if (RemoveJournal(Store().DataDir, &error)) {
    recorded_ = false;
    return;
  }
  // The command is whole: a note that stays must never take it back. Marked
  // whole, it is only removed by the next command or start.
  CommandJournal whole = journal_;
  whole.phase = kPhaseWhole;
  if (WriteJournal(Store().DataDir, whole) || OverwriteJournal(Store().DataDir, whole)) {
    recorded_ = false;
    return;
  }
  stuckNoteError_ = error;
}

bool StoreCommand::Whole() const { return nested_ || !recorded_; }

StoreCommand::~StoreCommand() {
  if (nested_ || !begun_) return;
  if (recorded_ && whole_) {
    // Done, but its note can be neither removed nor marked: said once, with
    // what the user must do before the next start would take it back.
    // An import keeps its file under its name (the caller leaves it), so
    // that an import undone at the next start can be made again.
    const bool import =
        journal_.command == JournalCommand::kPortalImport || journal_.command == JournalCommand::kPndImport;
    ShowMessageBox("Příkaz byl proveden, ale záznam o něm nelze odstranit ani přepsat:"_cp + "\r\n" +
                       JournalPath(Store().DataDir) + " (" + FileErrorReason(stuckNoteError_) + ")." + "\r\n" +
                       "Odstraňte prosím tento soubor, než program spustíte znovu; jinak bude příkaz považován "
                       "za nedokončený."_cp +
                       (import && journal_.phase == 0
                            ? "\r\n" + "Importovaný soubor "_cp + journal_.fileName +
                                  " proto nebyl přejmenován: bude-li import vrácen, importujte jej znovu."_cp
                            : std::string()),
                   "Chyba"_cp, kMbOk, kMiError);
  } else if (recorded_ && !gEnding) {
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
    std::uint32_t error = 0;
    // Writing the note once more tells whether the disk takes writes again;
    // while it refuses them, opening the tables would only fail as well.
    if (!WriteJournal(Store().DataDir, journal_, &error))
      TellUnsettled(&journal_, "Zápis na disk se nezdařil ("_cp + FileErrorReason(error) + "): " +
                                   JournalPath(Store().DataDir));
    else if (!Settle(&journal_, failure))
      TellUnsettled(&journal_, failure);
    else
      ShowMessageBox(SettledText(&journal_), "Upozornění"_cp, kMbOk, kMiWarning);
  }
  gRunning = nullptr;
  access_.Release();
}

bool RecoverUnfinishedCommand() {
  HoldRepairs hold;
  std::string failure;
  CommandJournal j;
  std::uint32_t error = 0;
  const JournalState state = ReadJournal(Store().DataDir, j, &error);
  if (state == JournalState::kNone) return true;
  if (state == JournalState::kUnreadable) {
    TellUnreadableNote(error);
    return false;
  }
  const bool damaged = state == JournalState::kDamaged;
  if (!damaged && j.phase != kPhaseWhole) {
    bool fits = true;
    try {
      fits = NoteFitsTables(j);
    } catch (const std::exception& e) {
      TellUnsettled(&j, FailureText(e));
      return false;
    }
    if (!fits) return SetForeignNoteAside(j);
    // The source records the command leaves alone are all there: a table
    // holding fewer records than its header claimed lost only what the
    // command deleted, and its computed tables are rebuilt below.
    std::erase_if(Store().RepairNotes, [](const DataStore::RepairNote& n) { return n.fewerOnly; });
  }
  if (!Settle(damaged ? nullptr : &j, failure)) {
    TellUnsettled(damaged ? nullptr : &j, failure);
    return false;
  }
  // A whole command's note only had to go.
  if (!damaged && j.phase == kPhaseWhole) return true;
  Tell(WithRepairNotes(SettledText(damaged ? nullptr : &j)), "Upozornění"_cp, kMiWarning);
  return true;
}

namespace {

// The days the recompute is about to drop from the results, or "".
std::string OnlyComputedText(const StoreCheckResult& check) {
  if (check.onlyComputed == 0) return {};
  return "\r\n" + "Dny, které ve zdrojových datech chybí, budou z výsledků odebrány (počet dnů: "_cp +
         std::to_string(check.onlyComputed) + ", od " + DateText(check.firstOnlyComputed) + " do " +
         DateText(check.lastOnlyComputed) + "); pokud je máte, importujte je prosím znovu."_cp;
}

}  // namespace

bool RecoverAtStart(int waitMs) {
  DataStore& st = Store();
  bool any = false;
  for (const std::string* p : {&st.DailyPath, &st.MonthlyPath, &st.VbPeriodPath, &st.RawPath, &st.PndPath,
                               &st.SettlementPath})
    any = any || PathExists(*p);
  fsys::EntryInfo info;
  if (!any && fsys::Stat(ToOsPath(JournalPath(st.DataDir)), info, false) != 0) return true;

  // Another program's command is running: the start waits for it as a
  // command would; what it leaves is its own to settle. The recompute that
  // puts a disagreement right runs under the same hold, so that no other
  // window's command meets the tables the check found wrong; what the start
  // tells is kept and read once the data are let go.
  StoreAccess access;
  if (!access.Acquire(waitMs)) return false;
  bool recompute = false;
  {
    HoldRepairs hold;
    // Another table's file in a computed table's place is no disagreement
    // to tell day by day: it is set aside (and told) before anything else.
    ForeignTables foreign = ForeignTables::kNone;
    try {
      foreign = SetForeignComputedTablesAside();
    } catch (const std::exception&) {
    }
    StoreCheckResult check;
    ModesFinding modes;
    if (foreign != ForeignTables::kStuck && RecoverUnfinishedCommand()) {
      // Days there are until the raw table is read to its end: a table that
      // could not be read must not pass the modes for settled (its count
      // reads 0 on a failed read).
      bool anyDays = true;
      try {
        TableScope tables;
        anyDays = Store().RawTable->GetFirst(0) != kBtEndOfFile;
        check = CheckStoreConsistency();
      } catch (const std::exception&) {
        check = {false, "tabulky nelze přečíst"_cp};
      }
      // The modes as stored now (after a note's mode change was settled);
      // a table mended by an open since the start may have lost a mode.
      // Without a mode table (nor its backup) there is nothing to settle
      // with: the first window asks for a mode.
      const auto& mended = st.RepairedTables;
      const bool modeTable =
          PathExists(st.SettlementPath) || PathExists(StrFunc::ForceExtension(st.SettlementPath, "sav"));
      if (std::string failure; modeTable && LoadModesToSettle(failure))
        modes = FindModesChanged(std::find(mended.begin(), mended.end(), st.SettlementPath) != mended.end(), anyDays);
    }
    std::string findings;
    if (!check.ok && foreign == ForeignTables::kNone)
      findings = "Kontrola databáze zjistila nesoulad: "_cp + check.problem + "." + "\r\n" +
                 "Výsledky budou přepočítány ze zdrojových dat."_cp + OnlyComputedText(check);
    if (modes.resettle) findings += (findings.empty() ? "" : "\r\n\r\n") + modes.text;
    if (!findings.empty()) Tell(WithRepairNotes(findings), "Upozornění"_cp, kMiWarning);
    recompute = !check.ok || modes.resettle;
  }
  // A command of its own (its note, its refusal for a day without a mode),
  // whose boxes follow the findings that called for it.
  if (recompute) RecomputeAll(false);
  return true;
}

}  // namespace kv
