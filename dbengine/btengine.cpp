/*
 * TBtEngine is a thin front over the TbtEngineForTable it creates. The inner engine's progress and
 * event callbacks go back to the owner, and the owner also serves as the inner engine's descriptor
 * loader. Open, close and password changes are passed through, while the owner tracks whether it
 * is active.
 */
#include "dbengine/btengine.h"

#include "dbengine/btdescriptor.h"
#include "dbengine/btfile.h"
#include "dbengine/btindex.h"

namespace kv {

void TbtEngineForTable::DoProgress(int keyNo, std::int32_t read, std::int32_t processed) {
  if (owner_) owner_->DoProgress(keyNo, read, processed);
}

void TbtEngineForTable::DoEvent(int event) {
  if (owner_) owner_->DoEvent(event);
}

TBtEngine::TBtEngine(int netMode, bool recbase) {
  // The engine is never created when Recbase is asked for, so the object never exists half built.
  if (recbase) throw EbtEngineError("BtEngine: Cannot create Recbase engine, support not compiled");
  engine_ = std::make_unique<TbtEngineForTable>(this, netMode);
  engine_->SetLoader(this);
}

TBtEngine::~TBtEngine() {
  if (Active()) {
    // The status is saved around Close, so destroying an active engine leaves IsamOK and IsamError
    // as the caller last saw them.
    const bool ok = IsamOK;
    const std::int32_t err = IsamError;
    engine_->Close();
    IsamOK = ok;
    IsamError = err;
  }
}

int TBtEngine::LoadIndexes(TBTreeEngine& engine, const std::string& fileName, TbtLoadedIndexes& out) {
  // A different loader set through SetLoader takes over; null or this means reading the descriptor
  // file itself.
  if (loader_ && loader_ != this) return loader_->LoadIndexes(engine, fileName, out);
  const int rc = LoadIndexDescriptor(DescriptorFileName(fileName), out.owned);
  // Points into out.owned, which is null when the load failed.
  out.indexes = out.owned.get();
  return rc;
}

int TBtEngine::LoadDescriptor(const std::string& fileName) { return engine_->LoadDescriptor(fileName); }

bool TBtEngine::Active() const {
  return active_ && engine_ && engine_->IsOpen() && engine_->Indexes() != nullptr &&
         engine_->RecordBuffer() != nullptr;
}

bool TBtEngine::Open(const std::string& name, bool readOnly, const std::string& password, bool net) {
  // A failed open leaves active_ false.
  active_ = engine_->Open(name, readOnly, password, net);
  return active_;
}

bool TBtEngine::Close() {
  active_ = false;
  return engine_->Close();
}

void TBtEngine::SetPassword(const std::string& password) {
  TbtEngineRoot::SetPassword(password);
  engine_->SetPassword(password);
}

// The qualified call skips TbtEngineForTable::DoEvent, which would hand the event back to this
// object and recurse.
void TBtEngine::DoEvent(int event) { engine_->TBTreeEngine::DoEvent(event); }

void TBtEngine::DoProgress(int, std::int32_t, std::int32_t) {}

}  // namespace kv
