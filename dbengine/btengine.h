// btengine: the front object of one table's engine.
//
// TBtEngine owns a TbtEngineForTable (a TBTreeEngine that reports its
// progress back to the TBtEngine) and hands every data operation to it. It is
// also that engine's descriptor loader: a subclass decides where the
// descriptor comes from (LoadIndexes); without one the descriptor file beside
// the data file is read.
//
// Invariants: the engine exists from construction to destruction; Active()
// holds exactly while its data file is open with descriptor and record
// buffer; destruction closes an active engine first.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dbengine/btbase.h"
#include "dbengine/btf_engine.h"

namespace kv {

class TBtEngine;

class TbtEngineForTable : public TBTreeEngine {
 public:
  TbtEngineForTable(TBtEngine* owner, int netMode) : TBTreeEngine(netMode), owner_(owner) {}
  void DoProgress(int keyNo, std::int32_t read, std::int32_t processed) override;
  void DoEvent(int event) override;
  TBtEngine* Owner() const { return owner_; }

 private:
  TBtEngine* owner_;
};

class TBtEngine : public TbtEngineRoot, public TbtIndexLoader {
 public:
  // Raises EbtEngineError when a Recbase engine is asked for.
  TBtEngine(int netMode, bool recbase);
  ~TBtEngine() override;
  TBtEngine(const TBtEngine&) = delete;
  TBtEngine& operator=(const TBtEngine&) = delete;

  // ---- Loader side ----
  int LoadDescriptor(const std::string& fileName) override;
  // The descriptor for fileName: the loader object's when one is set, else
  // the descriptor file beside the data file.
  int LoadIndexes(TBTreeEngine& engine, const std::string& fileName, TbtLoadedIndexes& out) override;
  void LoadIndexesAlt(TBTreeEngine&, const std::string&) override {}
  void SetLoader(TbtIndexLoader* loader) { loader_ = loader; }

  // ---- Forwarded to the engine ----
  bool Active() const;
  bool EngineAssigned() const { return engine_ != nullptr; }
  virtual bool Open(const std::string& name, bool readOnly, const std::string& password, bool net);
  virtual bool Close();
  std::int32_t LastError() const { return engine_->LastError(); }
  std::int32_t RecordLength() const { return engine_->DataRecordLength(); }
  void SetCryptMode(int mode) { engine_->SetEncrypted(mode == 2); }
  void SetPassword(const std::string& password) override;
  int KeyLength(int keyNo) const { return engine_->KeyLength(keyNo); }
  bool KeyIsUnique(int keyNo) const { return engine_->KeyIsUnique(keyNo); }
  std::int32_t DeleteAllRecords() { return engine_->DeleteAllRecords(); }
  bool HoldFileBlock() { return engine_->HoldFileBlock(); }
  bool ReleaseFileBlock() { return engine_->ReleaseFileBlock(); }
  std::int32_t FindEqual(std::uint8_t* buffer, const std::string& key, int keyNo) {
    return engine_->FindEqual(buffer, key, keyNo);
  }
  std::int32_t FindGreaterOrEqual(std::uint8_t* buffer, std::string& key, int keyNo) {
    return engine_->FindGreaterOrEqual(buffer, key, keyNo);
  }
  std::int32_t FindGreater(std::uint8_t* buffer, std::string& key, int keyNo) {
    return engine_->FindGreater(buffer, key, keyNo);
  }
  std::int32_t GetFirst(std::uint8_t* buffer, int keyNo) { return engine_->GetFirst(buffer, keyNo); }
  std::int32_t GetLast(std::uint8_t* buffer, int keyNo) { return engine_->GetLast(buffer, keyNo); }
  std::int32_t GetNext(std::uint8_t* buffer) { return engine_->GetNext(buffer); }
  std::int32_t GetPrev(std::uint8_t* buffer) { return engine_->GetPrev(buffer); }
  std::int32_t GetNextPhysical(std::uint8_t* buffer) { return engine_->GetNextPhysical(buffer); }
  std::int32_t GetPrevPhysical(std::uint8_t* buffer) { return engine_->GetPrevPhysical(buffer); }
  std::int32_t Insert(std::uint8_t* buffer) { return engine_->InsertRecord(buffer); }
  std::int32_t Update(std::uint8_t* buffer) { return engine_->UpdateCurrent(buffer); }
  std::int32_t Delete() { return engine_->DeleteCurrent(); }
  int CurrentKeyNo() const { return engine_->CurrentKeyNo(); }
  std::string GetFileName() const { return engine_->FileName(); }
  std::int32_t UsedRecCount() { return engine_->IsOpen() ? engine_->UsedRecCount() : 0; }
  bool ProgressRestart() const { return progressRestart_; }
  void SetProgressRestart(bool on) { progressRestart_ = on; }
  void InitProgress(std::int32_t step) { engine_->InitProgress(step); }
  std::int32_t ProgressCount() const { return engine_ ? engine_->ProgressBase() : -1; }
  std::int32_t ProgressTotal() const { return engine_ ? engine_->ProgressTotal() : -1; }
  virtual void DoEvent(int event);
  virtual void DoProgress(int keyNo, std::int32_t read, std::int32_t processed);

  TbtEngineForTable& Engine() { return *engine_; }
  const TbtEngineForTable& Engine() const { return *engine_; }
  TbtIndexes* Descriptor() const { return engine_->Indexes(); }

 protected:
  std::unique_ptr<TbtEngineForTable> engine_;
  bool active_ = false;
  bool progressRestart_ = false;
  TbtIndexLoader* loader_ = nullptr;
};

}  // namespace kv
