// A file layer for tests that knows what a power cut would leave: it passes
// every call to another layer (the real files change as usual) and keeps,
// beside them, what the disk is sure to hold - each file's bytes as of its
// last sync, each folder's entries as of its last folder sync - with the
// changes made since, in order. At a chosen point it can write the folders
// back as the cut leaves them.
//
// A sweep runs a command once per point with the cut taken there (CutBefore),
// lets the command finish, writes the taken cut over the folders and opens
// them as the next start would.
//
// Invariants:
// - A folder is taken in (its files read as durable) the first time a call
//   names a path in it; files of folders never named are left alone.
// - A file's synced bytes change only at its Sync (or at each write through
//   a write-through open); a folder's synced entries only at its SyncFolder.
// - Entries are tied to files, not names: a name created, renamed or removed
//   since the folder's last sync points at the file it pointed at then.
// - Points are the calls that change the disk: write, truncate, sync, folder
//   sync, remove and rename, counted from 1 in call order (but for the
//   uncounted files). The cut before point n sees every call before it,
//   failed ones as far as they got.
// - What a cut keeps of the unsynced changes depends on the loss chosen:
//     kUnsyncedLost: nothing - data and entries as last synced;
//     kEntriesKept:  every entry change (the file system's journal went to
//                    the disk with some other file's sync), data as synced;
//     kPages:        the system writes a file back page by page (4096
//                    bytes) in any order: each page holds what the unsynced
//                    changes had made of it at a drawn moment; each
//                    truncation is kept or lost by a draw; the entry changes
//                    are kept up to a drawn point (a journal keeps them in
//                    order);
//     kSectors:      as kPages, but every 512-byte sector of every unsynced
//                    write is kept or lost on its own draw: writes land in
//                    any order and tear at any sector.
//   The draws come from the seed alone, so a cut is repeatable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/posixfile.h"

namespace kv {

enum class PowerLoss { kUnsyncedLost, kEntriesKept, kPages, kSectors };
const char* PowerLossName(PowerLoss loss);

// What a call did to the disk, as the layer saw it (successful calls only).
struct PowerCutEvent {
  enum Kind { kWrite, kTruncate, kSync, kSyncFolder, kRemove, kRename } kind;
  std::string path;  // the file (for a rename: its new name), or the folder
  std::int64_t pos = 0, size = 0;  // a write: its place and length; a truncation: pos is the new size
};

class PowerCutFileApi final : public FileApi {
 public:
  using FileMap = std::map<std::string, std::vector<std::uint8_t>>;  // name -> bytes
  using Folders = std::map<std::string, FileMap>;                    // folder -> its files

  explicit PowerCutFileApi(FileApi& inner) : inner_(inner) {}

  // Takes the cut with the given loss just before point n (1-based) is
  // carried out; the calls go on as usual. Folders first named after the
  // point join the cut as they were when named: nothing before the point
  // changed them.
  void CutBefore(int n, PowerLoss loss, std::uint32_t seed = 0);
  bool CutReached() const { return cutReached_; }
  // Calls on files whose names end so are kept as any other but are no
  // points: for files that a run writes a varying number of times, so that
  // point n is the same place of every run.
  void UncountedFiles(std::string suffix) { uncounted_ = std::move(suffix); }
  // The cut taken at the point; until it is reached, the cut of now.
  Folders TakenCut() const { return cutReached_ ? cut_ : Cut(cutLoss_, cutSeed_); }
  // Points so far.
  int Points() const { return points_; }
  const std::vector<PowerCutEvent>& Events() const { return events_; }

  // The folders taken in, as a cut now would leave them.
  Folders Cut(PowerLoss loss, std::uint32_t seed = 0) const;
  // Writes a cut over the real folders: files the cut has not are removed,
  // the others written with the cut's bytes. The process goes on as after a
  // reboot (SimulateReboot): what a kill would leave is not what it sees.
  static void WriteFolders(const Folders& cut);

  uint32_t Open(const std::string& path, const FileOpenFlags& flags, int& handle) override;
  uint32_t Close(int handle) override;
  uint32_t ReadAt(int handle, int64_t pos, void* buf, std::size_t count, std::size_t& done) override {
    return inner_.ReadAt(handle, pos, buf, count, done);
  }
  uint32_t WriteAt(int handle, int64_t pos, const void* buf, std::size_t count, std::size_t& done) override;
  uint32_t Size(int handle, int64_t& size) override { return inner_.Size(handle, size); }
  uint32_t Truncate(int handle, int64_t size) override;
  uint32_t Sync(int handle) override;
  uint32_t SyncFolder(const std::string& folder) override;
  uint32_t Remove(const std::string& path) override;
  uint32_t Rename(const std::string& from, const std::string& to, bool replace) override;
  uint32_t Exists(const std::string& path, bool& exists) override { return inner_.Exists(path, exists); }
  uint32_t Lock(int handle, int64_t offset, int64_t length) override { return inner_.Lock(handle, offset, length); }
  uint32_t Unlock(int handle, int64_t offset, int64_t length) override {
    return inner_.Unlock(handle, offset, length);
  }
  uint32_t LockedElsewhere(int handle, int64_t offset, int64_t length, bool& held) override {
    return inner_.LockedElsewhere(handle, offset, length, held);
  }

 private:
  // A change of a file's bytes since its last sync: a write, or a cut to `size`.
  struct Change {
    bool truncate = false;
    std::int64_t pos = 0;  // write position, or the truncated size
    std::vector<std::uint8_t> bytes;
  };
  struct Node {
    std::vector<std::uint8_t> synced, now;
    std::vector<Change> unsynced;
  };
  using NodePtr = std::shared_ptr<Node>;
  using Entries = std::map<std::string, NodePtr>;
  // A change of entries: `node` appears as `to` and/or leaves `from`.
  struct EntryChange {
    long seq = 0;
    std::string fromFolder, from, toFolder, to;  // empty name: no such side
    NodePtr node;
  };
  struct Folder {
    Entries synced, now;
    long syncedAt = 0;  // seq of the last entry change this folder's sync covered
  };
  struct Handle {
    NodePtr node;
    bool writeThrough = false;
    std::string path;
  };

  // Counts a point (unless path is uncounted) and takes the cut there.
  void Point(const std::string& path);
  std::string PathOf(int handle) const;
  // Takes in the folder of path; returns it with the name split off.
  Folder& Take(const std::string& path, std::string* folderName, std::string* name);
  static void Apply(std::vector<std::uint8_t>& bytes, const Change& c);
  static void ApplyEntry(Entries& entries, const std::string& folder, const EntryChange& e);

  FileApi& inner_;
  std::map<std::string, Folder> folders_;
  std::map<int, Handle> open_;
  std::vector<EntryChange> entryChanges_;
  std::vector<PowerCutEvent> events_;
  long seq_ = 0;
  int points_ = 0;
  int cutAt_ = 0;
  PowerLoss cutLoss_ = PowerLoss::kUnsyncedLost;
  std::uint32_t cutSeed_ = 0;
  bool cutReached_ = false;
  Folders cut_;
  std::string uncounted_;
};

}  // namespace kv
