// btreekeys: the core's public key routines and the page pool plugged into
// the core.
//
// Each routine runs inside IsamEnter/IsamLeave and reports in IsamOK /
// IsamError. Readers take flags 0x600 (index checked, temporary read lock),
// AddKey and DeleteKey 0xD00 (index checked, fileblock lock, write).
// Keys are raw bytes of at most the index's key length.
//
// Invariants:
// - The tree state (root, key count, search path) lives in the fileblock's
//   KeyDescriptor; a routine works on a copy and stores it back, marking the
//   index header dirty when root or key count changed.
// - Pages of a fileblock are cached under one PageStore object per open
//   fileblock; closing the fileblock drops both.
// - A damaged page or a descent deeper than MaxHeight reports
//   kBtCoreIndexCorrupt (the index is then rebuilt), never reads past a page.
// - An item names a record (1 or above): an add with a record number below 1
//   is refused (10130) before the tree is touched.
// - Only indexes of 62 items per page are worked on; an index whose header
//   gives fewer is reported as damaged too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dbengine/fileblock.h"
#include "dbengine/pagepool.h"

namespace kv {

void BTClearKey(FileBlock* fb, int index);
void BTNextKey(FileBlock* fb, int index, std::int32_t& recNr, std::string& key);
// BTNextKey, and when it found a key, the record the item names read into
// `record` as BTGetRec reads it, under the same entry (one read lock for
// both, so no station changes the file between them). `recordRead` tells
// whether it was: a read that fails leaves the status of the step alone, and
// the caller reads the record itself, with that routine's own reports.
void BTNextKeyRec(FileBlock* fb, int index, std::int32_t& recNr, std::string& key, std::uint8_t* record,
                  bool& recordRead);
void BTPrevKey(FileBlock* fb, int index, std::int32_t& recNr, std::string& key);
void BTFindKey(FileBlock* fb, int index, std::int32_t& recNr, std::string_view key);
void BTSearchKey(FileBlock* fb, int index, std::int32_t& recNr, std::string& key);
// mode > 0: when absent, the next item; mode < 0: the previous one; 0: 10270.
void BTFindKeyAndRef(FileBlock* fb, int index, std::int32_t& recNr, std::string& key,
                     std::int32_t mode);
void BTNextDiffKey(FileBlock* fb, int index, std::int32_t& recNr, std::string& key);
void BTPrevDiffKey(FileBlock* fb, int index, std::int32_t& recNr, std::string& key);
void BTAddKey(FileBlock* fb, int index, std::int32_t recNr, std::string_view key);
void BTDeleteKey(FileBlock* fb, int index, std::int32_t recNr, std::string_view key);

// Plugs the page pool into the core. Happens when this unit is linked in;
// callable again (it must precede BTInitIsam).
void InstallBtreePageCache();

// The page store of an open fileblock (for maintenance code and tests).
PageStore& FileBlockPageStore(FileBlock& fb);

}  // namespace kv
