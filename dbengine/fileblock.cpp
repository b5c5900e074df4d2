/*
 * Converts the data and index headers to and from their little-endian slot-0 bytes, checks an
 * index header's page size against a key length, and builds a fileblock's five file names.
 * MakeFileBlockNames splits the name at ';', then gives each part its extension from the shared
 * CoreExtensions set.
 */
#include "dbengine/fileblock.h"

#include "dbengine/btbase.h"

namespace kv {

// The four loaded bytes are read as a signed value, so a stored 0xFFFFFFFF comes back as -1, the
// free-chain end.
std::int32_t GetInt32(const std::uint8_t* p) { return static_cast<std::int32_t>(LoadLittleEndian(p, 4)); }

void PutInt32(std::uint8_t* p, std::int32_t v) { StoreLittleEndian(p, static_cast<std::uint32_t>(v), 4); }

std::uint16_t GetWord(const std::uint8_t* p) { return static_cast<std::uint16_t>(LoadLittleEndian(p, 2)); }

void PutWord(std::uint8_t* p, std::uint16_t v) { StoreLittleEndian(p, v, 2); }

void EncodeDataHeader(const DataHeader& h, std::uint8_t out[kDataHeaderSize]) {
  PutInt32(out + 0, h.firstFree);
  PutInt32(out + 4, h.freeCount);
  PutInt32(out + 8, h.highest);
  PutInt32(out + 12, h.recordLength);
  PutInt32(out + 16, h.indexCount);
  out[20] = h.inUse;
}

DataHeader DecodeDataHeader(const std::uint8_t in[kDataHeaderSize]) {
  DataHeader h;
  h.firstFree = GetInt32(in + 0);
  h.freeCount = GetInt32(in + 4);
  h.highest = GetInt32(in + 8);
  h.recordLength = GetInt32(in + 12);
  h.indexCount = in[16];  // readers take the low byte only
  h.inUse = in[20];
  return h;
}

void EncodeIndexHeader(const IndexHeader& h, std::uint8_t out[kIndexHeaderSize]) {
  PutInt32(out + 0, h.firstFree);
  PutInt32(out + 4, h.freeCount);
  PutInt32(out + 8, h.highest);
  PutInt32(out + 12, h.pageSize);
  PutInt32(out + 16, h.root);
  out[20] = h.duplicates;
  out[21] = 0;
  PutInt32(out + 22, h.keyCount);
  PutWord(out + 26, h.itemsPerPage);
}

IndexHeader DecodeIndexHeader(const std::uint8_t in[kIndexHeaderSize]) {
  IndexHeader h;
  h.firstFree = GetInt32(in + 0);
  h.freeCount = GetInt32(in + 4);
  h.highest = GetInt32(in + 8);
  h.pageSize = GetInt32(in + 12);
  h.root = GetInt32(in + 16);
  h.duplicates = in[20];
  h.reserved = in[21];
  h.keyCount = GetInt32(in + 22);
  h.itemsPerPage = GetWord(in + 26);
  if (h.itemsPerPage == 0) h.itemsPerPage = kPageItems;
  return h;
}

// The page body after the 6-byte prefix must split evenly into items of keyLen + 9 bytes. For
// example, pageSize 2486 with 62 items gives a body of 2480, 40 bytes per item and keyLen 31.
std::int32_t KeyLengthFromHeader(const IndexHeader& h, int& keyLen) {
  keyLen = 0;
  const int items = h.itemsPerPage == 0 ? kPageItems : h.itemsPerPage;
  if (items > kMaxPageItems) return kBtCorePageSizeTooLarge;
  const std::int64_t body = static_cast<std::int64_t>(h.pageSize) - 6;
  if (body <= 0 || body % items != 0) return kBtCoreIndexHeaderCorrupt;
  const std::int64_t len = body / items - 9;
  if (len < 1 || len > kMaxKeyLen) return kBtCoreMaxKeyLenMismatch;
  keyLen = static_cast<int>(len);
  return 0;
}

FileExtensions& CoreExtensions() {
  // One process-wide instance, so that a change made through the returned reference alters every
  // name built afterwards.
  static FileExtensions ext;
  return ext;
}

void SplitFileBlockName(const std::string& name, std::string& dataPart, std::string& indexPart) {
  const auto semi = name.find(';');
  if (semi == std::string::npos) {
    dataPart = name;
    indexPart = name;
  } else {
    dataPart = name.substr(0, semi);
    indexPart = name.substr(semi + 1);
  }
}

std::string ForceFileExtension(const std::string& name, const std::string& ext) {
  const auto sep = name.find_last_of("\\/");
  const auto dot = name.rfind('.');
  // A dot counts only when it lies after the last separator. "tab.old" becomes "tab.dat", while
  // "dir.v/tab" becomes "dir.v/tab.dat" and keeps its folder name whole.
  if (dot != std::string::npos && (sep == std::string::npos || dot > sep))
    return name.substr(0, dot + 1) + ext;
  return name + "." + ext;
}

FileBlockNames MakeFileBlockNames(const std::string& fileBlockName) {
  std::string dataPart, indexPart;
  SplitFileBlockName(fileBlockName, dataPart, indexPart);
  const FileExtensions& e = CoreExtensions();
  FileBlockNames n;
  n.data = ForceFileExtension(dataPart, e.data);
  n.index = ForceFileExtension(indexPart, e.index);
  n.dialog = ForceFileExtension(indexPart, e.dialog);
  n.backup = ForceFileExtension(indexPart, e.backup);
  // The dump name comes from the whole name, ';' included, so "a;b" gives "a;b.msg", beside
  // "a.dat" and "b.ix".
  n.dump = ForceFileExtension(fileBlockName, e.dump);
  return n;
}

}  // namespace kv
