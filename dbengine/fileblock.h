// fileblock: the on-disk layout of a table (data, index and dialog files) and
// the in-memory record of one open fileblock.
//
// On disk (little-endian; int32 signed, word unsigned 16-bit):
//
// Data file "<name>.dat": slots of the record length L (>= 21); slot N at N*L.
//   Slot 0 = header (21 bytes, rest zero):
//     0 int32 first free record (-1 none)   4 int32 free count
//     8 int32 highest record number         12 int32 L
//     16 int32 index count 0..100 (low byte read)
//     20 byte in-use: 1 from the first change after a flush until the next
//        flush or close; a file that shows 1 is refused on open (10010).
//   Slot 0 past the header, in a file whose L is 29 or more: the mark's stamp,
//   written in one write with the in-use byte each time the mark is set (a
//   change after a commit) and cleared to zeros with it, so that only a file
//   left in use carries one (readers of the bare format read 21 bytes):
//     21 u32 period: drawn anew (never 0) at every mark of one user and at
//        every mark a station sets on a clear file, so that every stretch
//        between two commits has its own; a torn-write batch
//        names the header and period it was written under (tornjournal.h) and is
//        replayed into no other
//     25 u32 boot: CRC-32 of the system's boot id (platform/posixfile.h) as
//        the mark was set by one user, 0 when unknown or shared by stations
//        (and set to 0 once a sync of the file failed). A repair in the same
//        boot (a killed process: the system kept everything written) keeps
//        every whole slot to the file's end; in another boot (a power cut)
//        only the slots the header counts (rebuild.cpp, CommittedSlots).
//   A file with L below 29 has no stamp: its repair always takes the header's
//   count, and its batches name the 21 header bytes alone.
//   Record slot: bytes 0..3 the delete mark: 0 = in use; otherwise the next
//   free record (-1 = end of the chain); a valid link lies in -1..highest, != 0.
//   The free chain is a stack: delete pushes, add pops.
//
// Index file "<name>.ix": slots of S = sum of all page sizes. Index k owns
//   [B(k), B(k) + P(k)) of each slot, B(k) = P(1) + .. + P(k-1).
//   Slot 0 holds the 28-byte index headers at B(k):
//     0 int32 first free page   4 int32 free count   8 int32 highest page
//     12 int32 page size P      16 int32 root (0 empty)
//     20 byte duplicates        21 byte reserved (written 0)
//     22 int32 key count        26 word items per page (0 reads as 62)
//   Page p of index k at p*S + B(k); P = (keyLen + 9) * 62 + 6, keyLen 1..255.
//   Page: 0 word item count, 2 int32 leftmost child, 6 items of keyLen + 9:
//     0 int32 record, 4 int32 right child, 8 byte key length, 9 key bytes.
//   The file grows by exactly one slot of S zero bytes at a time.
//
// Dialog file "<name>.dia": 0 byte 0, 1 word 2000 when initialised, 3 station
//   slots of D = ((n + 1) div 8) + 1 bytes for stations 0..50.
//
// Torn-write journals "<name>.dat.j<station>" (station 0 for one user): the
//   new bytes of records that cross a 512-byte sector boundary, kept while a write that
//   could cut them is under way; format in tornjournal.h. Only a
//   repair of a data file left marked in use reads them; a clean close erases
//   its own, and a writing open that finds the data file clean erases those
//   of the stations that hold no number. Readers that do not know them lose
//   nothing but that repair.
//
// Invariants of FileBlock: descriptor 0 is the data file, 1..n the indexes;
// slotCount >= every index's highest page; the in-memory headers are the truth
// while the fileblock is open and reach the disk at flush and close.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dbengine/btfile.h"
#include "dbengine/btindex.h"  // kMaxIndexes: one limit for definitions and files

namespace kv {

inline constexpr std::int32_t kFileBlockMagic = 0x11195851;
inline constexpr int kMaxKeyLen = 255;
inline constexpr int kPageItems = 62;     // items per page (PageSize)
inline constexpr int kMaxPageItems = 62;  // MaxPageSize
inline constexpr int kMaxHeight = 8;
inline constexpr int kMinRecordLength = 21;
inline constexpr int kDataHeaderSize = 21;
inline constexpr int kIndexHeaderSize = 28;
inline constexpr int kInUseOffset = 20;
inline constexpr int kStampPeriodOffset = 21;
inline constexpr int kStampBootOffset = 25;
inline constexpr int kStampedHeaderSize = 29;  // header and stamp, when L allows

// Bytes of slot 0 that name a data file's state: the header and, when the
// record length leaves room, the mark's stamp.
constexpr int StampedHeaderBytes(std::int32_t recordLength) {
  return recordLength >= kStampedHeaderSize ? kStampedHeaderSize : kDataHeaderSize;
}
inline constexpr int kMaxFileBlockName = 192;
inline constexpr int kDialogStations = 51;  // station numbers 0..50
inline constexpr std::uint16_t kDialogReadyWord = 2000;

// Page size in bytes of an index with the given key length.
constexpr std::int32_t PageBytes(int keyLen) { return (keyLen + 9) * kPageItems + 6; }
// Bytes of one station slot of the dialog file for n indexes.
constexpr int DialogSlotSize(int indexCount) { return ((indexCount + 1) / 8) + 1; }

struct DataHeader {
  std::int32_t firstFree = -1;
  std::int32_t freeCount = 0;
  std::int32_t highest = 0;
  std::int32_t recordLength = 0;
  std::int32_t indexCount = 0;
  std::uint8_t inUse = 0;
};

struct IndexHeader {
  std::int32_t firstFree = -1;
  std::int32_t freeCount = 0;
  std::int32_t highest = 0;
  std::int32_t pageSize = 0;
  std::int32_t root = 0;
  std::uint8_t duplicates = 0;
  std::uint8_t reserved = 0;
  std::int32_t keyCount = 0;
  std::uint16_t itemsPerPage = kPageItems;
};

void EncodeDataHeader(const DataHeader& h, std::uint8_t out[kDataHeaderSize]);
DataHeader DecodeDataHeader(const std::uint8_t in[kDataHeaderSize]);
void EncodeIndexHeader(const IndexHeader& h, std::uint8_t out[kIndexHeaderSize]);
IndexHeader DecodeIndexHeader(const std::uint8_t in[kIndexHeaderSize]);

// Key length implied by a header, or the open error: 10122 items per page above
// 62, 10120 no whole key length, 10121 key length outside 1..255.
// An items-per-page of 0 counts as 62.
std::int32_t KeyLengthFromHeader(const IndexHeader& h, int& keyLen);

// Little-endian helpers shared by the engine's file code.
std::int32_t GetInt32(const std::uint8_t* p);
void PutInt32(std::uint8_t* p, std::int32_t v);
std::uint16_t GetWord(const std::uint8_t* p);
void PutWord(std::uint8_t* p, std::uint16_t v);

// ---- Names ----------------------------------------------------------------------

// File-name extensions of the core, lower case. The reindex swaps `data`
// for a moment.
struct FileExtensions {
  std::string data = "dat";
  std::string index = "ix";
  std::string dialog = "dia";
  std::string backup = "sav";
  std::string dump = "msg";
};
FileExtensions& CoreExtensions();

// "data;index" -> the two parts; without ";" both are the whole name.
void SplitFileBlockName(const std::string& name, std::string& dataPart, std::string& indexPart);
// Replaces the extension after the last "." of the last path element ("\" or
// "/" separates), or appends "." + ext. Never cuts the name.
std::string ForceFileExtension(const std::string& name, const std::string& ext);

struct FileBlockNames {
  std::string data, index, dialog, backup, dump;
};
FileBlockNames MakeFileBlockNames(const std::string& fileBlockName);

// ---- In memory ------------------------------------------------------------------

// The tree code's own form of a level, so that a key routine takes the
// path over and gives it back as it is.
struct PathLevel {
  std::int32_t page = 0;
  int item = 0;
};

struct KeyDescriptor {
  std::int32_t keyCount = 0;
  std::int32_t firstFree = -1;
  std::int32_t freeCount = 0;
  std::int32_t highest = 0;
  std::int32_t sectionLength = 0;  // record length (entry 0) or page size
  std::int32_t root = 0;
  std::uint16_t itemsPerPage = kPageItems;
  bool duplicates = false;
  bool headerDirty = false;
  bool changed = false;
  bool reused = false;
  bool sequentialAllowed = true;
  bool pathValid = false;
  std::uint8_t keyLength = 0;
  std::int32_t baseOffset = 0;
  std::array<PathLevel, kMaxHeight> path{};
  std::uint8_t pathDepth = 0;
};

// Lock state of a fileblock opened with network permission.
struct NetLockInfo {
  bool locked = false;
  bool temporary = false;
  bool readOnlyUnlocked = false;
  bool rereadAll = false;
  bool savePending = false;
  std::int32_t stationAreaSize = 0;
  std::uint16_t stationSlotSize = 0;
  std::uint16_t stationNumber = 0;
  std::uint16_t highestStation = 0;
  std::vector<std::int32_t> lockedRecords;
};

// Called around record transfers: direction 0 just before a write with the
// caller's record, 1 just after a read (and after a write unless keep is set).
using RecordHook = void (*)(std::uint8_t* record, std::int32_t length, int direction, void* context);

struct FileBlock {
  std::int32_t magic = 0;
  FileRec dataFile;
  FileRec indexFile;
  FileRec dialogFile;
  int indexCount = 0;
  std::int32_t slotSize = 0;
  std::int32_t slotCount = 0;
  std::vector<KeyDescriptor> desc;  // indexCount + 1
  bool modified = false;
  // Damage was found while the fileblock was open: the in-use mark stays on
  // the disk through every flush and close, so the next open rebuilds it.
  bool damaged = false;
  // Counts the times news of other stations was taken in: what was read
  // before and after a change of its value may disagree without damage.
  std::uint32_t newsTaken = 0;
  bool readOnly = false;
  bool saveMode = false;
  NetLockInfo* lockInfo = nullptr;  // owned; none without network permission
  RecordHook hook = nullptr;
  void* hookContext = nullptr;
  bool hookKeep = true;
  FileBlock* next = nullptr;  // OpenFileList

  std::int32_t RecordLength() const { return desc.empty() ? 0 : desc[0].sectionLength; }
};

}  // namespace kv
