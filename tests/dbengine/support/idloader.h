// The index set of the engine tests' plain tables: records of a given length
// with one unique Longint key, the record's first four bytes.
#pragma once

#include <memory>
#include <string>

#include "dbengine/btf_engine.h"
#include "dbengine/btindex.h"

namespace kv::testsupport {

class IdLoader : public TbtIndexLoader {
 public:
  explicit IdLoader(int recordLength) : length_(recordLength) {}
  int LoadIndexes(TBTreeEngine&, const std::string&, TbtLoadedIndexes& out) override {
    out.owned = std::make_unique<TbtIndexes>(length_);
    out.owned->NewIndex(kIndexUnique)->AddSegment(kFtLongint, 4, 4);
    out.indexes = out.owned.get();
    return 0;
  }

 private:
  int length_;
};

}  // namespace kv::testsupport
