// bttable: the table interface the application and the export use.
//
// A TBtTable opens a data file with its descriptor (the table structure of
// the descriptor supplies the record buffer and the field names), moves
// through the records by an index, inserts, updates and deletes the current
// record, and reads and writes fields of its record buffer by name.
//
// Invariants:
// - Every status the engine reports passes RecodeStatus: 0 stays 0, core
//   numbers become Recbase numbers (4 not found, 5 duplicate, 9 end of file,
//   3 not open, 6 bad key number, 8 no current record), and a code the
//   recoding leaves above 200 is raised as EbtEngineError carrying that code.
// - Key numbers are the caller's: with zero-based keys (the default) 0 is the
//   descriptor's first index and -1 record-number order.
// - Structure, row and field list exist exactly while the table is open;
//   every open loads the descriptor again.
// - Every table object is in the unit's table list from construction to
//   destruction.
//
// Exchange form (the export's self-describing fixed-width records):
//   header: "BtXCH:", word field count, per field: kind byte ('I', 'E' or
//   'A') + word width, then a length byte and the name padded with blanks to
//   50 characters; then word total width and two words 0xAAAA.
//   record: per field 'I' int64, 'E' 80-bit extended, 'A' word length (texts
//   and dates) or word width (raw fields) followed by the bytes padded with
//   zeros to the width. Little-endian throughout.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dbengine/btbase.h"
#include "dbengine/btengine.h"
#include "dbengine/bttablestruct.h"
#include "foundation/streams.h"

namespace kv {

class TBtTableRoot;
class TBtTable;

// Zero-based key numbers for tables created from now on (on by default).
bool& DefaultZeroBasedKeys();

class TbtMasterEngine : public TBtEngine {
 public:
  TbtMasterEngine(TBtTableRoot* owner, bool recbase, int netMode);
  int LoadIndexes(TBTreeEngine& engine, const std::string& fileName, TbtLoadedIndexes& out) override;
  void LoadIndexesAlt(TBTreeEngine&, const std::string&) override {}
  void DoEvent(int event) override;
  void DoProgress(int keyNo, std::int32_t read, std::int32_t processed) override;
  // Forgets the descriptor before the owner frees the structure that holds it.
  void DetachDescriptor() { engine_->DetachDescriptor(); }
  TBtTableRoot* Owner() const { return owner_; }

 private:
  TBtTableRoot* owner_;
};

// Hooks a table hands to an outside object, which then takes precedence
// over the table's own event and progress hooks.
class TbtTableHandler {
 public:
  virtual ~TbtTableHandler() = default;
  virtual void DoEvent(TBtTable&, int) {}
  virtual void CountProgress(TBtTable&, int, std::int32_t, std::int32_t) {}
  virtual void DoProgress(TBtTable&, std::int32_t, std::int32_t, int, std::int32_t, std::int32_t) {}
  virtual bool RecordCheck(const std::string&, const std::uint8_t*) { return true; }
  virtual bool RowCheck(const std::string&, TbtTableRow&) { return true; }
};

// (counter, expected total, key number, records read, records processed, base)
using TbtProgressEvent =
    std::function<void(std::int32_t, std::int32_t, int, std::int32_t, std::int32_t, std::int32_t)>;
using TbtValidateEvent = std::function<bool(const std::uint8_t*)>;
using TbtRowCheck = std::function<bool(TbtTableRow&)>;

class TBtTableRoot {
 public:
  TBtTableRoot(int netMode = -1, bool recbase = false);
  virtual ~TBtTableRoot();
  TBtTableRoot(const TBtTableRoot&) = delete;
  TBtTableRoot& operator=(const TBtTableRoot&) = delete;

  virtual int LoadDescriptor(const std::string& fileName, TbtLoadedIndexes& out);
  virtual void FreeStructure(bool keepEngineLink);
  virtual void AfterOpen(std::int32_t) {}
  virtual void AfterClose(std::int32_t) {}
  virtual void Init();
  virtual bool DoValidate(const std::uint8_t* buffer);
  virtual bool Open(const std::string& name, bool readOnly, const std::string& password, bool net);
  virtual void DoProgress(int keyNo, std::int32_t read, std::int32_t processed);
  virtual void DoEvent(int event);
  virtual void CountProgress(int keyNo, std::int32_t read, std::int32_t processed);
  virtual bool Close();

  bool OpenFile(const std::string& name, const std::string& password, bool readOnly);
  bool Active() const { return engine_ && engine_->Active(); }
  int Kind() const { return kind_; }
  std::int32_t TableId() const { return tableId_; }
  std::int32_t LastError() const { return engine_->LastError(); }
  // What the last open had to repair.
  const TbtRepairReport& LastRepair() const { return engine_->Engine().LastRepair(); }
  // What the session's check repaired after the open, the close included.
  const TbtRepairReport& SessionRepair() const { return engine_->Engine().SessionRepair(); }
  // Raises EbtEngineError for a code the recoding leaves above 200.
  std::int32_t RecodeStatus(std::int32_t code) const {
    return !recodeErrors_ || code == 0 ? code : RecodeFailure(code);
  }
  int FirstKeyNo() const { return zeroBased_ ? 0 : 1; }
  bool ZeroBasedKeys() const { return zeroBased_; }
  TbtMasterEngine& Engine() { return *engine_; }
  TbtTableStruct* Structure() const { return structure_.get(); }
  TbtTableRow* Row() const { return row_.get(); }

  void SetValidateEvent(TbtValidateEvent event) { validateEvent_ = std::move(event); }
  void SetProgressEvent(TbtProgressEvent event) { progressEvent_ = std::move(event); }
  std::int32_t ProgressCounter() const { return progressCounter_; }

 protected:
  std::int32_t RecodeFailure(std::int32_t code) const;
  int EngineKeyNo(int keyNo) const { return zeroBased_ ? keyNo + 1 : keyNo; }
  int CallerKeyNo(int engineKeyNo) const { return zeroBased_ ? engineKeyNo - 1 : engineKeyNo; }
  // Field access goes through the row; a table without one (not opened)
  // reads every field as zero or empty and ignores writes.
  template <class R>
  R FromRow(R (TbtTableRow::*get)(std::string_view) const, std::string_view name) const {
    return row_ ? (row_.get()->*get)(name) : R{};
  }
  template <class V, class A>
  void ToRow(void (TbtTableRow::*set)(std::string_view, V), std::string_view name, const A& value) {
    if (row_) (row_.get()->*set)(name, value);
  }

  std::unique_ptr<TbtMasterEngine> engine_;
  std::int32_t tableId_ = 0;
  bool recodeErrors_ = true;
  bool zeroBased_ = true;
  std::unique_ptr<TbtTableStruct> structure_;
  std::unique_ptr<TbtTableRow> row_;
  std::uint8_t kind_ = 0;
  TbtValidateEvent validateEvent_;
  TbtProgressEvent progressEvent_;
  std::int32_t progressCounter_ = 0;
  bool progressRestartPending_ = false;
};

// Navigation on a record buffer the caller gives.
class TBtTableBase : public TBtTableRoot {
 public:
  TBtTableBase(int netMode = -1, bool recbase = false);
  ~TBtTableBase() override;

  std::int32_t FindEqual(std::uint8_t* buffer, const std::string& key, int keyNo);
  std::int32_t FindGreaterOrEqual(std::uint8_t* buffer, std::string& key, int keyNo);
  std::int32_t FindGreater(std::uint8_t* buffer, std::string& key, int keyNo);
  std::int32_t GetFirst(std::uint8_t* buffer, int keyNo);
  std::int32_t GetLast(std::uint8_t* buffer, int keyNo);
  std::int32_t GetNext(std::uint8_t* buffer);
  std::int32_t GetPrev(std::uint8_t* buffer);
  std::int32_t Insert(std::uint8_t* buffer);
  std::int32_t Update(std::uint8_t* buffer);
  std::int32_t Delete();
  std::int32_t DeleteAllRecords();
  // One commit for many writes: see TBTreeEngine::HoldFileBlock.
  bool HoldFileBlock() { return Active() && engine_->HoldFileBlock(); }
  bool ReleaseFileBlock() { return !engine_ || engine_->ReleaseFileBlock(); }
  // Record writes reach the data file at the next commit instead of one by
  // one (a table opened for one user to write; see
  // TBTreeEngineCore::SetDeferredWrites). False when writing them out failed.
  bool SetDeferredWrites(bool on) {
    if (!Active()) return false;
    engine_->Engine().SetDeferredWrites(on);
    return engine_->Engine().LastCallOK();
  }

  std::int32_t RecordCount();
  std::int32_t RecordLength() const;
  void GetFileName(std::string& name) const { name = engine_->GetFileName(); }
  std::string TableName();
  int CurrentKeyNo() const { return CallerKeyNo(engine_->CurrentKeyNo()); }
  bool KeyIsUnique(int keyNo) const { return engine_->KeyIsUnique(EngineKeyNo(keyNo)); }
  // The raw key (the fields' bytes) of a record for an index.
  void BuildKey(const std::uint8_t* record, int keyNo, std::string& key) const;
  TbtIndexes* Indexes() const { return engine_->Descriptor(); }
  void SetRecodeErrors(bool on) { recodeErrors_ = on; }
  void SetZeroBasedKeys(bool on) { zeroBased_ = on; }
  void SetPassword(const std::string& password) { engine_->SetPassword(password); }
  void SetCryptMode(int mode) { engine_->SetCryptMode(mode); }

 protected:
  // Runs the validation after a successful move and steps on until a record
  // is accepted (direction 0: only records with an equal key).
  std::int32_t SeekAccepted(std::uint8_t* buffer, std::string* key, bool copyKey, int direction) {
    return DoValidate(buffer) ? 0 : SeekPastRejected(buffer, key, copyKey, direction);
  }
  // SeekAccepted once the record at hand was rejected.
  std::int32_t SeekPastRejected(std::uint8_t* buffer, std::string* key, bool copyKey, int direction);

  std::string tableName_;
};

class TBtTable : public TBtTableBase {
 public:
  TBtTable(int netMode = -1, bool recbase = false);
  ~TBtTable() override;

  // Creates a table and opens it; the caller tests Active().
  static std::unique_ptr<TBtTable> CreateAndOpen(const std::string& fileName, const std::string& password,
                                                 int netMode = -1, bool recbase = false);

  int LoadDescriptor(const std::string& fileName, TbtLoadedIndexes& out) override;
  void FreeStructure(bool keepEngineLink) override;
  void Init() override;
  bool DoValidate(const std::uint8_t* buffer) override;
  bool ValidateThroughRow(const std::uint8_t* buffer);
  void DoProgress(int keyNo, std::int32_t read, std::int32_t processed) override;
  void DoEvent(int event) override;
  void CountProgress(int keyNo, std::int32_t read, std::int32_t processed) override;
  virtual bool ValidateRow(TbtTableRow* row);

  // ---- On the table's own record buffer ----
  std::int32_t FindEqual(const std::string& key, int keyNo);
  std::int32_t FindGreaterOrEqual(std::string& key, int keyNo);
  std::int32_t FindGreater(std::string& key, int keyNo);
  std::int32_t GetFirst(int keyNo);
  std::int32_t GetLast(int keyNo);
  std::int32_t GetNext();
  std::int32_t GetPrev();
  std::int32_t Insert();
  std::int32_t Update();
  std::int32_t Delete() { return TBtTableBase::Delete(); }

  std::uint8_t* RecordBuffer();
  void GetRecord(void* buffer) const;
  void SetRecord(const void* buffer);
  void ClearRecord(bool withDefaults);
  void SetDateFormat(const std::string& picture);

  void SetHandler(TbtTableHandler* handler) { handler_ = handler; }
  void SetRowCheck(TbtRowCheck check) { rowCheck_ = std::move(check); }

  // ---- Fields by name ----
  std::int32_t GetAsInteger(std::string_view name) const;
  std::int16_t GetAsSmallInt(std::string_view name) const;
  std::uint16_t GetAsWord(std::string_view name) const;
  std::int32_t GetAsLongint(std::string_view name) const;
  std::int64_t GetAsInt64(std::string_view name) const;
  TbtDateTime GetAsDateTime(std::string_view name) const;
  std::int32_t GetAsDate(std::string_view name) const;
  std::int32_t GetAsTime(std::string_view name) const;
  void GetAsString(std::string_view name, std::string& text) const;
  std::string GetAsString(std::string_view name) const;
  double GetAsDouble(std::string_view name) const;
  Extended GetAsExtended(std::string_view name) const;
  int GetAsBytes(std::string_view name, void* buffer, int size) const;
  void SetAsBoolean(std::string_view name, bool value);
  void SetAsSmallInt(std::string_view name, std::int16_t value);
  void SetAsWord(std::string_view name, std::uint16_t value);
  void SetAsDate(std::string_view name, std::int32_t dayNumber);
  // The application's record writers also set these.
  void SetAsLongint(std::string_view name, std::int32_t value);
  void SetAsDouble(std::string_view name, double value);
  void SetAsString(std::string_view name, std::string_view text);

  // ---- Fields by position in the field list ----
  int FieldCount();
  std::string FieldNames(int index);
  void GetFieldName(int index, std::string& name) { name = FieldNames(index); }
  TbtRecField* FieldDef(int index);
  std::uint8_t FieldType(int index);
  std::int32_t FieldSize(int index);
  std::int32_t FieldOffset(int index);
  void FieldNameByOffset(std::int32_t offset, std::string& name);
  int FieldIndexByOffset(std::int32_t offset);
  int PseudoFieldCount() { return FieldCount(), pseudoFields_; }
  // By position in the structure's field list.
  std::int32_t GetAsLongintByIndex(int index) const;
  TbtDateTime GetAsDateTimeByIndex(int index) const;
  double GetAsDoubleByIndex(int index) const;
  int GetAsBytesByIndex(int index, void* buffer, int size) const;
  std::int32_t GetAsDateByIndex(int index) const;
  std::int32_t GetAsTimeByIndex(int index) const;
  // By position in the field list.
  std::string GetAsStringByIndex(int index);

  // ---- Exchange form ----
  std::unique_ptr<TMemoryStream> BuildExchangeHeader(std::int32_t& recordWidth);
  // Writes the current record in exchange form; returns the bytes written.
  std::int32_t WriteExchangeRecord(void* buffer);

 private:
  struct ListEntry {
    std::string name;
    std::int64_t number;  // field position, or -(position of the _len field + 1) for a string pair
  };
  void BuildFieldList();
  std::string StructFieldName(int index) const;

  TbtTableHandler* handler_ = nullptr;
  TbtRowCheck rowCheck_;
  bool fieldListBuilt_ = false;
  int pseudoFields_ = 0;
  std::vector<ListEntry> fieldList_;
  std::vector<ListEntry> upperFieldList_;
  std::string dateFormat_;
  std::vector<std::uint8_t> noBuffer_;
};

// The unit's list of table objects.
void RegisterBtTable(TBtTableRoot* table);
void UnregisterBtTable(TBtTableRoot* table);
const std::vector<TBtTableRoot*>& RegisteredBtTables();

// Password and crypt mode of the descriptor beside a data file; both are left
// as they were (the password emptied) when the descriptor cannot be read.
void ReadTableDefInfo(const std::string& fileName, bool& encrypted, std::string& password);

}  // namespace kv
