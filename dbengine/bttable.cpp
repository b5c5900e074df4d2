/*
 * Wraps a table's engine in a chain of classes. TBtTableRoot owns the engine, a TbtMasterEngine
 * that sends descriptor loads, events and progress back to the table. TBtTableBase turns engine
 * results into recoded status codes and passes each record a walk lands on through the table's
 * validation. TBtTable adds the record structure, a row for field access by name, a field list
 * that merges length/chars pairs, and a fixed binary exchange form. Every constructed table joins
 * a process-wide list until destroyed; the structure, row and field list are rebuilt on each
 * descriptor load and dropped on close, and calls guarded by structure_ do nothing without one.
 */
#include "dbengine/bttable.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "dbengine/btdescriptor.h"
#include "dbengine/btfile.h"
#include "dbengine/btindex.h"
#include "foundation/simplestrfunc.h"

namespace kv {

namespace {

// Ids are handed out in construction order from 1 and are not reused after a table is destroyed.
std::int32_t gNextTableId = 1;
// Function-local static list of live tables; RegisterBtTable keeps it free of duplicates,
// UnregisterBtTable removes every copy of the pointer.
std::vector<TBtTableRoot*>& TableList() {
  static std::vector<TBtTableRoot*> list;
  return list;
}

// Decimal text of a code for error messages, e.g. -5 gives "-5"; 16 characters hold any int32 with
// its sign.
std::string CodeText(std::int32_t code) {
  char digits[16];
  const auto res = std::to_chars(digits, digits + sizeof digits, code);
  return std::string(digits, res.ptr);
}

// Bytes kept for a field name in the exchange header after its length byte; longer names are cut.
constexpr int kExchangeNameWidth = 50;

}  // namespace

// Process-wide default copied by Init into each table's zeroBased_; changing it affects only
// tables initialised afterwards.
bool& DefaultZeroBasedKeys() {
  static bool on = true;
  return on;
}

void RegisterBtTable(TBtTableRoot* table) {
  auto& list = TableList();
  if (std::find(list.begin(), list.end(), table) == list.end()) list.push_back(table);
}

void UnregisterBtTable(TBtTableRoot* table) {
  auto& list = TableList();
  list.erase(std::remove(list.begin(), list.end(), table), list.end());
}

const std::vector<TBtTableRoot*>& RegisteredBtTables() { return TableList(); }

// When the definition fails to load, the password stays empty and encrypted keeps the caller's
// value; otherwise encrypted is true only for crypt mode 2.
void ReadTableDefInfo(const std::string& fileName, bool& encrypted, std::string& password) {
  password.clear();
  std::unique_ptr<TbtTableStruct> st;
  if (LoadTableDefinition(DescriptorFileName(fileName), st) != 0 || !st) return;
  password = st->GetPassword();
  encrypted = st->GetCryptMode() == 2;
}

// ---- TbtMasterEngine ------------------------------------------------------------------

TbtMasterEngine::TbtMasterEngine(TBtTableRoot* owner, bool recbase, int netMode)
    : TBtEngine(netMode, recbase), owner_(owner) {}

// With an owner, the owning table loads the descriptor and may keep the structure itself; without
// one the engine's own loading runs.
int TbtMasterEngine::LoadIndexes(TBTreeEngine& engine, const std::string& fileName, TbtLoadedIndexes& out) {
  if (owner_) return owner_->LoadDescriptor(fileName, out);
  return TBtEngine::LoadIndexes(engine, fileName, out);
}

// Event 0 is never passed on.
void TbtMasterEngine::DoEvent(int event) {
  if (event != 0 && owner_) owner_->DoEvent(event);
}

// An owner that counts keys from zero sees engine key numbers shifted down by one, e.g. engine key
// 1 arrives as 0.
void TbtMasterEngine::DoProgress(int keyNo, std::int32_t read, std::int32_t processed) {
  if (!owner_) return;
  owner_->CountProgress(owner_->ZeroBasedKeys() ? keyNo - 1 : keyNo, read, processed);
}

// ---- TBtTableRoot ----------------------------------------------------------------------

TBtTableRoot::TBtTableRoot(int netMode, bool recbase) {
  // The engine exists before Init runs; the qualified call runs this class's Init, and TBtTable's
  // constructor later runs its own Init, which calls this one again.
  engine_ = std::make_unique<TbtMasterEngine>(this, recbase, netMode);
  TBtTableRoot::Init();
  kind_ = 0;
  tableId_ = gNextTableId++;
  RegisterBtTable(this);
}

// TBtTable::LoadDescriptor hands the engine an index list that points into structure_, so the
// engine is closed and detached before structure_ and row_ are released.
TBtTableRoot::~TBtTableRoot() {
  if (engine_) {
    if (engine_->Active()) engine_->Close();
    engine_->DetachDescriptor();
  }
  engine_.reset();
  row_.reset();
  structure_.reset();
  UnregisterBtTable(this);
}

// Resets the per-open state; TBtTable::Init calls it first and then clears its own fields.
void TBtTableRoot::Init() {
  recodeErrors_ = true;
  zeroBased_ = DefaultZeroBasedKeys();
  row_.reset();
  structure_.reset();
  validateEvent_ = nullptr;
  progressEvent_ = nullptr;
  progressCounter_ = 0;
  progressRestartPending_ = false;
}

// The indexes loaded here are owned by out.owned and out.indexes points at them; the load's code
// is returned even when it failed.
int TBtTableRoot::LoadDescriptor(const std::string& fileName, TbtLoadedIndexes& out) {
  const int rc = LoadIndexDescriptor(DescriptorFileName(fileName), out.owned);
  out.indexes = out.owned.get();
  return rc;
}

// The parameter is unused; the engine is detached before row and structure go, as in the
// destructor.
void TBtTableRoot::FreeStructure(bool /*keepEngineLink*/) {
  if (engine_) engine_->DetachDescriptor();
  row_.reset();
  structure_.reset();
}

// With no event installed, every record is accepted.
bool TBtTableRoot::DoValidate(const std::uint8_t* buffer) {
  return !validateEvent_ || validateEvent_(buffer);
}

// An open table is closed first. A failed open drops any structure a load built; AfterOpen gets
// the engine's last error either way, and success also needs the engine to report itself active.
bool TBtTableRoot::Open(const std::string& name, bool readOnly, const std::string& password, bool net) {
  if (Active()) Close();
  const bool ok = engine_->Open(name.substr(0, kMaxEngineFileName), readOnly, password, net);
  if (!ok) FreeStructure(false);
  AfterOpen(engine_->LastError());
  return ok && Active();
}

// Always opens in network mode; the readOnly and password arguments come in a different order than
// in Open.
bool TBtTableRoot::OpenFile(const std::string& name, const std::string& password, bool readOnly) {
  return Open(name.substr(0, kMaxEngineFileName), readOnly, password, true);
}

// The structure is freed even when the engine close fails; AfterClose runs before that, while the
// structure still exists.
bool TBtTableRoot::Close() {
  const bool ok = engine_->Close();
  AfterClose(engine_->LastError());
  FreeStructure(false);
  return ok;
}

// progressEvent_ gets the running counter together with the engine's totals; without one nothing
// happens.
void TBtTableRoot::DoProgress(int keyNo, std::int32_t read, std::int32_t processed) {
  if (progressEvent_)
    progressEvent_(progressCounter_, engine_->ProgressTotal(), keyNo, read, processed, engine_->ProgressCount());
}

void TBtTableRoot::DoEvent(int) {}

// A restart flagged by the engine zeroes the counter at once but re-initialises the engine only
// when the first key reports. Trace: restart seen on key 3 gives counter 0, pending, then 1; the
// next call on the first key calls InitProgress(1) and the counter becomes 2.
void TBtTableRoot::CountProgress(int keyNo, std::int32_t read, std::int32_t processed) {
  if (engine_->ProgressRestart()) {
    progressCounter_ = 0;
    progressRestartPending_ = true;
    engine_->SetProgressRestart(false);
  }
  if (progressRestartPending_ && keyNo == FirstKeyNo()) {
    engine_->InitProgress(progressCounter_);
    progressRestartPending_ = false;
  }
  ++progressCounter_;
  DoProgress(keyNo, read, processed);
}

// Recoded codes up to 200 are returned; anything above has no mapping here and throws with the raw
// code and its status text.
std::int32_t TBtTableRoot::RecodeFailure(std::int32_t code) const {
  const std::int32_t mapped = RecodeCoreError(code);
  if (mapped > 200)
    throw EbtEngineError("BtTable: Unhandled recode B-tree core ErrorCode " + CodeText(code) + " = " +
                             StatusText(code),
                         code);
  return mapped;
}

// ---- TBtTableBase ---------------------------------------------------------------------

TBtTableBase::TBtTableBase(int netMode, bool recbase) : TBtTableRoot(netMode, recbase) { kind_ = 1; }

TBtTableBase::~TBtTableBase() {
  if (Active()) TBtTableRoot::Close();
}

// Steps on from the current record until one passes DoValidate: direction 1 forward, -1 backward,
// 0 over the records sharing the searched key. An engine key below 1 means physical order, which
// has no key to match, so direction 0 is refused there. Returns 0 or a recoded status.
std::int32_t TBtTableBase::SeekPastRejected(std::uint8_t* buffer, std::string* key, bool copyKey, int direction) {
  const int engineKey = engine_->CurrentKeyNo();
  const bool physical = engineKey < 1;
  std::size_t keyLen = 0;
  if (direction == 0) {
    if (physical) return kBtInvalidRecordAddress;
    if (engine_->KeyIsUnique(engineKey)) return kBtKeyNotFound;  // no other record carries the key
    // Only the first keyLen bytes are compared, so a short key matches as a prefix: with key
    // length 10 and key "AB", 2 bytes are compared.
    keyLen = static_cast<std::size_t>(engine_->KeyLength(engineKey));
    if (key) keyLen = std::min(keyLen, key->size());
  }
  std::string built;
  for (;;) {
    // An exact search lands on the first of equal keys: the others follow it.
    const bool forward = direction >= 0;
    std::int32_t rc = forward ? (physical ? engine_->GetNextPhysical(buffer) : engine_->GetNext(buffer))
                              : (physical ? engine_->GetPrevPhysical(buffer) : engine_->GetPrev(buffer));
    rc = RecodeStatus(rc);
    // Past the last equal key the search has simply found nothing.
    if (rc == kBtEndOfFile && direction == 0) return kBtKeyNotFound;
    if (rc != 0) return rc;
    // Once the rebuilt key is shorter or no longer starts with the searched bytes, the run of
    // equal keys has ended; this is reported as not found rather than landing on another key.
    if (direction == 0 && key) {
      Indexes()->BuildKeyByKeyNr(engineKey, buffer, built);
      if (built.size() < keyLen || std::memcmp(built.data(), key->data(), keyLen) != 0) return kBtKeyNotFound;
    }
    if (DoValidate(buffer)) break;
  }
  // The accepted record's key is written back only for a keyed walk whose caller asked for it.
  if (copyKey && !physical && key) Indexes()->BuildKeyByKeyNr(engineKey, buffer, *key);
  return 0;
}

// The const key is copied because SeekAccepted takes a non-const pointer; the caller's key is
// never changed here.
std::int32_t TBtTableBase::FindEqual(std::uint8_t* buffer, const std::string& key, int keyNo) {
  const std::int32_t rc = RecodeStatus(engine_->FindEqual(buffer, key, EngineKeyNo(keyNo)));
  if (rc != 0) return rc;
  std::string k = key;
  return SeekAccepted(buffer, &k, false, 0);
}

std::int32_t TBtTableBase::FindGreaterOrEqual(std::uint8_t* buffer, std::string& key, int keyNo) {
  const std::int32_t rc = RecodeStatus(engine_->FindGreaterOrEqual(buffer, key, EngineKeyNo(keyNo)));
  if (rc != 0) return rc;
  return SeekAccepted(buffer, &key, true, 1);
}

std::int32_t TBtTableBase::FindGreater(std::uint8_t* buffer, std::string& key, int keyNo) {
  const std::int32_t rc = RecodeStatus(engine_->FindGreater(buffer, key, EngineKeyNo(keyNo)));
  if (rc != 0) return rc;
  return SeekAccepted(buffer, &key, true, 1);
}

// First and next pass direction 1 to SeekAccepted, last and previous -1, matching the way the walk
// goes.
std::int32_t TBtTableBase::GetFirst(std::uint8_t* buffer, int keyNo) {
  const std::int32_t rc = RecodeStatus(engine_->GetFirst(buffer, EngineKeyNo(keyNo)));
  return rc != 0 ? rc : SeekAccepted(buffer, nullptr, false, 1);
}

std::int32_t TBtTableBase::GetLast(std::uint8_t* buffer, int keyNo) {
  const std::int32_t rc = RecodeStatus(engine_->GetLast(buffer, EngineKeyNo(keyNo)));
  return rc != 0 ? rc : SeekAccepted(buffer, nullptr, false, -1);
}

std::int32_t TBtTableBase::GetNext(std::uint8_t* buffer) {
  const std::int32_t rc = RecodeStatus(engine_->GetNext(buffer));
  return rc != 0 ? rc : SeekAccepted(buffer, nullptr, false, 1);
}

std::int32_t TBtTableBase::GetPrev(std::uint8_t* buffer) {
  const std::int32_t rc = RecodeStatus(engine_->GetPrev(buffer));
  return rc != 0 ? rc : SeekAccepted(buffer, nullptr, false, -1);
}

// Writes are only recoded; no validation runs on them.
std::int32_t TBtTableBase::Insert(std::uint8_t* buffer) { return RecodeStatus(engine_->Insert(buffer)); }
std::int32_t TBtTableBase::Update(std::uint8_t* buffer) { return RecodeStatus(engine_->Update(buffer)); }
std::int32_t TBtTableBase::Delete() { return RecodeStatus(engine_->Delete()); }

// With no engine assigned there is nothing to delete, and 0 is reported.
std::int32_t TBtTableBase::DeleteAllRecords() {
  if (!engine_->EngineAssigned()) return 0;
  return RecodeStatus(engine_->DeleteAllRecords());
}

std::int32_t TBtTableBase::RecordCount() { return Active() ? engine_->UsedRecCount() : 0; }

std::int32_t TBtTableBase::RecordLength() const { return engine_->RecordLength(); }

// Cached on the first call as the upper-cased file name without extension; only TBtTable::Init
// clears the cache.
std::string TBtTableBase::TableName() {
  if (tableName_.empty()) tableName_ = simplestrfunc::UpperCaseCz(simplestrfunc::ExtractNameNoExt(engine_->GetFileName()));
  return tableName_;
}

// The key stays empty when no indexes are loaded; keyNo is translated by EngineKeyNo as in the
// searches.
void TBtTableBase::BuildKey(const std::uint8_t* record, int keyNo, std::string& key) const {
  key.clear();
  if (TbtIndexes* ix = Indexes()) ix->BuildKeyByKeyNr(EngineKeyNo(keyNo), record, key);
}

// ---- TBtTable --------------------------------------------------------------------------

TBtTable::TBtTable(int netMode, bool recbase) : TBtTableBase(netMode, recbase) {
  kind_ = 3;
  TBtTable::Init();
}

TBtTable::~TBtTable() {
  if (Active()) Close();
}

// For an existing file, the detected file kind overrides the recbase argument. The table is
// returned even when the open failed; Active tells whether it succeeded.
std::unique_ptr<TBtTable> TBtTable::CreateAndOpen(const std::string& fileName, const std::string& password,
                                                  int netMode, bool recbase) {
  if (FileExists(fileName)) recbase = DetectDataFileKind(fileName) == 2;
  auto table = std::make_unique<TBtTable>(netMode, recbase);
  table->OpenFile(fileName, password, false);
  return table;
}

void TBtTable::Init() {
  TBtTableRoot::Init();
  handler_ = nullptr;
  rowCheck_ = nullptr;
  tableName_.clear();
  fieldListBuilt_ = false;
  pseudoFields_ = 0;
  fieldList_.clear();
  upperFieldList_.clear();
}

// The loaded definition becomes the table's structure and out.indexes points into it, leaving
// out.owned empty. A definition without fields throws; a load that reports success but yields
// nothing returns kDescriptorDamaged.
int TBtTable::LoadDescriptor(const std::string& fileName, TbtLoadedIndexes& out) {
  std::unique_ptr<TbtTableStruct> st;
  const std::string def = DescriptorFileName(fileName);
  const int rc = LoadTableDefinition(def, st);
  if (rc != 0 || !st) return rc != 0 ? rc : kDescriptorDamaged;
  if (st->FieldCount() == 0)
    throw EbtEngineError("TBtTable: invalid \"" + simplestrfunc::ExtractNamePart(def) +
                         "\" file content. Missing fields definitions. This def is usable for TDoDirazArezire only");
  // The old structure and row go before the new ones take their place; a format set by
  // SetDateFormat carries over to the new row.
  FreeStructure(false);
  structure_ = std::move(st);
  out.indexes = structure_->Indexes();
  row_ = std::make_unique<TbtTableRow>(structure_.get());
  if (!dateFormat_.empty()) row_->dateFormat = dateFormat_;
  // Clearing the flag forces BuildFieldList to rebuild from the new structure.
  fieldListBuilt_ = false;
  BuildFieldList();
  return 0;
}

void TBtTable::FreeStructure(bool keepEngineLink) {
  fieldListBuilt_ = false;
  fieldList_.clear();
  upperFieldList_.clear();
  pseudoFields_ = 0;
  TBtTableRoot::FreeStructure(keepEngineLink);
}

// Asked with null, it answers whether no checks are installed at all. With a row, rowCheck_
// decides; a handler alone accepts here because its checks run in ValidateThroughRow.
bool TBtTable::ValidateRow(TbtTableRow* row) {
  if (!row) return !handler_ && !rowCheck_;
  return rowCheck_ ? rowCheck_(*row) : true;
}

bool TBtTable::DoValidate(const std::uint8_t* buffer) {
  // Called for every record a walk passes: the usual table without checks
  // answers here, the row is built apart.
  if (validateEvent_ && !validateEvent_(buffer)) return false;
  if (ValidateRow(nullptr)) return true;
  return ValidateThroughRow(buffer);
}

// Without a structure every record passes. A record outside the structure's buffer is copied in,
// and the buffer's earlier content is put back after the checks; a record already there is checked
// in place.
bool TBtTable::ValidateThroughRow(const std::uint8_t* buffer) {
  if (!structure_) return true;
  // The checks see the record through a row over the structure's buffer,
  // which holds a copy of it for the time of the check.
  std::uint8_t* own = structure_->RecordBuffer();
  const std::size_t len = static_cast<std::size_t>(structure_->RecordLength());
  std::vector<std::uint8_t> saved;
  if (buffer != own) {
    saved.assign(own, own + len);
    std::memcpy(own, buffer, len);
  }
  TbtTableRow row(structure_.get());
  row.dateFormat = row_ ? row_->dateFormat : row.dateFormat;
  bool ok = ValidateRow(&row);
  // The handler sees the raw buffer first and then the row, both under the table name; the row
  // check is skipped once the record check fails.
  if (ok && handler_) ok = handler_->RecordCheck(TableName(), buffer) && handler_->RowCheck(TableName(), row);
  if (!saved.empty()) std::memcpy(own, saved.data(), len);
  return ok;
}

void TBtTable::DoProgress(int keyNo, std::int32_t read, std::int32_t processed) {
  // With a handler installed, the handler takes over progress, events and counting entirely, and
  // the root's counter is not advanced.
  if (handler_) return handler_->DoProgress(*this, progressCounter_, engine_->ProgressTotal(), keyNo, read, processed);
  TBtTableRoot::DoProgress(keyNo, read, processed);
}

void TBtTable::DoEvent(int event) {
  if (handler_) handler_->DoEvent(*this, event);
}

void TBtTable::CountProgress(int keyNo, std::int32_t read, std::int32_t processed) {
  if (handler_) return handler_->CountProgress(*this, keyNo, read, processed);
  TBtTableRoot::CountProgress(keyNo, read, processed);
}

// Without a structure, a 512-byte buffer is zeroed again on each call and returned.
std::uint8_t* TBtTable::RecordBuffer() {
  if (structure_) return structure_->RecordBuffer();
  // Not open: the engine refuses before it would touch a record.
  noBuffer_.assign(512, 0);
  return noBuffer_.data();
}

std::int32_t TBtTable::FindEqual(const std::string& key, int keyNo) {
  return TBtTableBase::FindEqual(RecordBuffer(), key, keyNo);
}
std::int32_t TBtTable::FindGreaterOrEqual(std::string& key, int keyNo) {
  return TBtTableBase::FindGreaterOrEqual(RecordBuffer(), key, keyNo);
}
std::int32_t TBtTable::FindGreater(std::string& key, int keyNo) {
  return TBtTableBase::FindGreater(RecordBuffer(), key, keyNo);
}
std::int32_t TBtTable::GetFirst(int keyNo) { return TBtTableBase::GetFirst(RecordBuffer(), keyNo); }
std::int32_t TBtTable::GetLast(int keyNo) { return TBtTableBase::GetLast(RecordBuffer(), keyNo); }
std::int32_t TBtTable::GetNext() { return TBtTableBase::GetNext(RecordBuffer()); }
std::int32_t TBtTable::GetPrev() { return TBtTableBase::GetPrev(RecordBuffer()); }
std::int32_t TBtTable::Insert() { return TBtTableBase::Insert(RecordBuffer()); }
std::int32_t TBtTable::Update() { return TBtTableBase::Update(RecordBuffer()); }

void TBtTable::GetRecord(void* buffer) const {
  if (structure_) structure_->GetRecord(buffer);
}
void TBtTable::SetRecord(const void* buffer) {
  if (structure_) structure_->SetRecord(buffer);
}
// Defaults are applied through the row after the structure clears the record; without a row only
// the clear happens.
void TBtTable::ClearRecord(bool withDefaults) {
  if (!structure_) return;
  structure_->ClearRecord();
  if (withDefaults && row_) row_->ApplyDefaults();
}
// Stored so that a row built by a later LoadDescriptor takes the same format.
void TBtTable::SetDateFormat(const std::string& picture) {
  dateFormat_ = picture;
  if (row_) row_->dateFormat = picture;
}

// ---- Fields by name ----

std::int32_t TBtTable::GetAsInteger(std::string_view n) const { return FromRow(&TbtTableRow::GetAsInteger, n); }
std::int16_t TBtTable::GetAsSmallInt(std::string_view n) const { return FromRow(&TbtTableRow::GetAsSmallInt, n); }
std::uint16_t TBtTable::GetAsWord(std::string_view n) const { return FromRow(&TbtTableRow::GetAsWord, n); }
std::int32_t TBtTable::GetAsLongint(std::string_view n) const { return FromRow(&TbtTableRow::GetAsLongint, n); }
std::int64_t TBtTable::GetAsInt64(std::string_view n) const { return FromRow(&TbtTableRow::GetAsInt64, n); }
TbtDateTime TBtTable::GetAsDateTime(std::string_view n) const { return FromRow(&TbtTableRow::GetAsDateTime, n); }
std::int32_t TBtTable::GetAsDate(std::string_view n) const { return FromRow(&TbtTableRow::GetAsDate, n); }
std::int32_t TBtTable::GetAsTime(std::string_view n) const { return FromRow(&TbtTableRow::GetAsTime, n); }
void TBtTable::GetAsString(std::string_view n, std::string& text) const { text = GetAsString(n); }
std::string TBtTable::GetAsString(std::string_view n) const { return FromRow(&TbtTableRow::GetAsString, n); }
double TBtTable::GetAsDouble(std::string_view n) const { return FromRow(&TbtTableRow::GetAsDouble, n); }
Extended TBtTable::GetAsExtended(std::string_view n) const { return FromRow(&TbtTableRow::GetAsExtended, n); }
// Returns 0 without a row.
int TBtTable::GetAsBytes(std::string_view n, void* buffer, int size) const {
  return row_ ? row_->GetBytes(n, buffer, size) : 0;
}
void TBtTable::SetAsBoolean(std::string_view n, bool v) { ToRow(&TbtTableRow::SetAsBoolean, n, v); }
void TBtTable::SetAsSmallInt(std::string_view n, std::int16_t v) { ToRow(&TbtTableRow::SetAsSmallInt, n, v); }
void TBtTable::SetAsWord(std::string_view n, std::uint16_t v) { ToRow(&TbtTableRow::SetAsWord, n, v); }
void TBtTable::SetAsDate(std::string_view n, std::int32_t day) { ToRow(&TbtTableRow::SetAsDate, n, day); }
void TBtTable::SetAsLongint(std::string_view n, std::int32_t v) { ToRow(&TbtTableRow::SetAsLongint, n, v); }
void TBtTable::SetAsDouble(std::string_view n, double v) { ToRow(&TbtTableRow::SetAsExtended, n, v); }
void TBtTable::SetAsString(std::string_view n, std::string_view text) { ToRow(&TbtTableRow::SetAsString, n, text); }

// ---- Field list ----

void TBtTable::BuildFieldList() {
  // Merges each word field named <stem>_LEN (suffix case-insensitive) that is directly followed by
  // a byte array named <stem>_CHARS into one listed field <stem>, numbered -(i+1) with i the _LEN
  // index. Other fields keep their structure index: ID, NOTE_LEN, NOTE_CHARS list as ID→0 and
  // NOTE→-2.
  if (fieldListBuilt_) return;
  fieldList_.clear();
  upperFieldList_.clear();
  pseudoFields_ = 0;
  if (!structure_) return;
  const int n = structure_->FieldCount();
  for (int i = 0; i < n; ++i) {
    TbtRecField* f = structure_->FieldByIndex(i);
    // The last field cannot start a pair, and a name of exactly "_LEN" has no stem.
    if (i + 1 < n && f->type == kFtWord && f->name.size() > 4 &&
        simplestrfunc::UpperCaseCz(f->name.substr(f->name.size() - 4)) == "_LEN") {
      const std::string stem = f->name.substr(0, f->name.size() - 4);
      TbtRecField* next = structure_->FieldByIndex(i + 1);
      if (next->type == kFtByteArray &&
          simplestrfunc::UpperCaseCz(next->name) == simplestrfunc::UpperCaseCz(stem + "_CHARS")) {
        fieldList_.push_back({stem, -(static_cast<std::int64_t>(i) + 1)});
        upperFieldList_.push_back({simplestrfunc::UpperCaseCz(stem), -(static_cast<std::int64_t>(i) + 1)});
        ++pseudoFields_;
        // Skips the _CHARS field, which the pair already covers.
        ++i;
        continue;
      }
    }
    fieldList_.push_back({f->name, i});
    upperFieldList_.push_back({simplestrfunc::UpperCaseCz(f->name), i});
  }
  fieldListBuilt_ = true;
}

// Counts listed fields, so a pair counts once; the list is built on first use.
int TBtTable::FieldCount() {
  BuildFieldList();
  return static_cast<int>(fieldList_.size());
}

std::string TBtTable::FieldNames(int index) {
  if (index < 0 || index >= FieldCount()) return {};
  return fieldList_[static_cast<std::size_t>(index)].name;
}

// index is a list position. For a pair, -number is the _CHARS field's structure index: NOTE→-2
// gives field 2.
TbtRecField* TBtTable::FieldDef(int index) {
  if (index < 0 || index >= FieldCount()) return nullptr;
  const std::int64_t number = fieldList_[static_cast<std::size_t>(index)].number;
  if (number < 0) return structure_->FieldByIndex(static_cast<int>(-number));  // the _chars field
  return structure_->FieldByIndex(static_cast<int>(number));
}

std::uint8_t TBtTable::FieldType(int index) {
  TbtRecField* f = FieldDef(index);
  if (!f) return 0;
  // A pair reports kFtLString whatever types its two fields have.
  return fieldList_[static_cast<std::size_t>(index)].number < 0 ? kFtLString : f->type;
}

std::int32_t TBtTable::FieldSize(int index) {
  TbtRecField* f = FieldDef(index);
  // For a pair, this is the _CHARS field's size, without the length word.
  return f ? f->size : 0;
}

// For a pair, -number-1 is the _LEN field, so the merged field starts at its length word: NOTE→-2
// gives field 1's offset.
std::int32_t TBtTable::FieldOffset(int index) {
  TbtRecField* f = FieldDef(index);
  if (!f) return 0;
  const std::int64_t number = fieldList_[static_cast<std::size_t>(index)].number;
  if (number < 0) return structure_->FieldByIndex(static_cast<int>(-number - 1))->offset;
  return f->offset;
}

// Linear search over the list; the first match wins, and -1 means none.
int TBtTable::FieldIndexByOffset(std::int32_t offset) {
  const int n = FieldCount();
  for (int i = 0; i < n; ++i)
    if (FieldOffset(i) == offset) return i;
  return -1;
}

void TBtTable::FieldNameByOffset(std::int32_t offset, std::string& name) {
  const int i = FieldIndexByOffset(offset);
  name = i < 0 ? std::string() : FieldNames(i);
}

// index counts raw structure fields, not list positions, so a pair is two entries here; the
// ByIndex getters below use it, except GetAsStringByIndex.
std::string TBtTable::StructFieldName(int index) const {
  if (!structure_) return {};
  TbtRecField* f = structure_->FieldByIndex(index);
  return f ? f->name : std::string();
}

std::int32_t TBtTable::GetAsLongintByIndex(int i) const { return GetAsLongint(StructFieldName(i)); }
TbtDateTime TBtTable::GetAsDateTimeByIndex(int i) const { return GetAsDateTime(StructFieldName(i)); }
double TBtTable::GetAsDoubleByIndex(int i) const { return GetAsDouble(StructFieldName(i)); }
int TBtTable::GetAsBytesByIndex(int i, void* buffer, int size) const {
  return GetAsBytes(StructFieldName(i), buffer, size);
}
std::int32_t TBtTable::GetAsDateByIndex(int i) const { return GetAsDate(StructFieldName(i)); }
std::int32_t TBtTable::GetAsTimeByIndex(int i) const { return GetAsTime(StructFieldName(i)); }
// Takes a list position through FieldDef; for a pair it reads the _CHARS field by that field's own
// name.
std::string TBtTable::GetAsStringByIndex(int index) {
  TbtRecField* f = FieldDef(index);
  return f ? GetAsString(f->name) : std::string();
}

// ---- Exchange form ----

namespace {

struct ExchangeField {
  char kind;
  int width;
  bool text;  // 'A' written as length + text rather than width + raw bytes
};

// The type's top bit is ignored. Dates, times and date-times become text of 10, 8 and 19
// characters; integer types take 8 bytes and floating ones 10. LString width is size minus 1 and
// WString size minus 2 (size 21 gives 20 and 19); any other type is copied raw at full size.
ExchangeField ExchangeOf(const TbtRecField& f) {
  switch (f.type & 0x7F) {
    case kFtDate: return {'A', 10, true};
    case kFtTime: return {'A', 8, true};
    case kFtDateTime: return {'A', 19, true};
    case kFtShortInt: case kFtByte: case kFtBoolean: case kFtSmallInt: case kFtWord:
    case kFtLongint3: case kFtLongint: case kFtLongWord: case kFtInt64:
      return {'I', 8, false};
    case kFtSingle: case kFtSingle8: case kFtReal48: case kFtDouble: case kFtExtended:
      return {'E', 10, false};
    case kFtLString: return {'A', std::max(0, f.size - 1), true};
    case kFtWString: return {'A', std::max(0, f.size - 2), true};
    default: return {'A', f.size, false};
  }
}

// Little-endian 16-bit store; callers cast, so higher bits of a value are lost.
void PutWordLE(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}

}  // namespace

// Layout: 6-byte tag, field-count word, then per field a kind byte, a width word and the name as a
// length byte plus 50 space-padded bytes, then the record-width word and 0xAAAA twice. recordWidth
// adds 8 per 'I', 10 per 'E', width+2 otherwise: a date, a longint and an LString of size 21 give
// 12+8+22 = 42.
std::unique_ptr<TMemoryStream> TBtTable::BuildExchangeHeader(std::int32_t& recordWidth) {
  auto out = std::make_unique<TMemoryStream>();
  recordWidth = 0;
  out->Write("BtXCH:", 6);
  const int n = structure_ ? structure_->FieldCount() : 0;
  std::uint8_t w[2];
  PutWordLE(w, static_cast<std::uint16_t>(n));
  out->Write(w, 2);
  for (int i = 0; i < n; ++i) {
    const TbtRecField& f = *structure_->FieldByIndex(i);
    const ExchangeField x = ExchangeOf(f);
    std::uint8_t head[3] = {static_cast<std::uint8_t>(x.kind), 0, 0};
    PutWordLE(head + 1, static_cast<std::uint16_t>(x.width));
    out->Write(head, 3);
    std::uint8_t name[1 + kExchangeNameWidth];
    std::memset(name, ' ', sizeof name);
    const std::size_t len = std::min<std::size_t>(kExchangeNameWidth, f.name.size());
    name[0] = static_cast<std::uint8_t>(len);
    std::memcpy(name + 1, f.name.data(), len);
    out->Write(name, sizeof name);
    recordWidth += x.kind == 'I' ? 8 : x.kind == 'E' ? 10 : x.width + 2;
  }
  PutWordLE(w, static_cast<std::uint16_t>(recordWidth));
  out->Write(w, 2);
  PutWordLE(w, 0xAAAA);
  out->Write(w, 2);
  out->Write(w, 2);
  return out;
}

// buffer must hold the recordWidth that BuildExchangeHeader computes for the same structure; each
// field takes the same room here, so the returned count equals it. Returns 0 without a structure
// or row.
std::int32_t TBtTable::WriteExchangeRecord(void* buffer) {
  if (!structure_ || !row_) return 0;
  std::uint8_t* out = static_cast<std::uint8_t*>(buffer);
  std::int32_t pos = 0;
  const int n = structure_->FieldCount();
  // Date and time texts in their fixed exchange forms, whatever the row shows.
  const std::string savedDate = row_->dateFormat, savedTime = row_->timeFormat;
  // "yyyy-mm-dd" and "hh:mm:ss" are 10 and 8 characters, the date and time widths; the row's own
  // formats are put back at the end.
  row_->dateFormat = "yyyy-mm-dd";
  row_->timeFormat = "hh:mm:ss";
  for (int i = 0; i < n; ++i) {
    const TbtRecField& f = *structure_->FieldByIndex(i);
    const ExchangeField x = ExchangeOf(f);
    if (x.kind == 'I') {
      const std::int64_t v = row_->GetAsInt64(f.name);
      // Eight bytes, least significant first, in two's complement for negatives.
      for (int b = 0; b < 8; ++b) out[pos + b] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * b));
      pos += 8;
    } else if (x.kind == 'E') {
      ExtendedToBytes(row_->GetAsExtended(f.name), out + pos);
      pos += 10;
    } else if (x.text) {
      // Text longer than the width is cut; the width after the length word is zero-filled before
      // the text is copied in.
      std::string text = row_->GetAsString(f.name);
      if (text.size() > static_cast<std::size_t>(x.width)) text.resize(static_cast<std::size_t>(x.width));
      PutWordLE(out + pos, static_cast<std::uint16_t>(text.size()));
      std::memset(out + pos + 2, 0, static_cast<std::size_t>(x.width));
      std::memcpy(out + pos + 2, text.data(), text.size());
      pos += x.width + 2;
    } else {
      // Raw fields store their full width as the length word whatever their bytes hold; GetBytes
      // writes over a zeroed area.
      PutWordLE(out + pos, static_cast<std::uint16_t>(x.width));
      std::memset(out + pos + 2, 0, static_cast<std::size_t>(x.width));
      row_->GetBytes(f.name, out + pos + 2, x.width);
      pos += x.width + 2;
    }
  }
  row_->dateFormat = savedDate;
  row_->timeFormat = savedTime;
  return pos;
}

}  // namespace kv
