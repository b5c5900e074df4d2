/*
 * Keeps a model of what the disk is sure to hold beside the real calls. Open, WriteAt, Truncate,
 * Remove and Rename pass each call to the inner layer, then record it: file bytes as a Node's now
 * bytes plus its unsynced changes, and entry moves as EntryChanges numbered by a rising seq_. Sync
 * and SyncFolder copy now into synced. Point counts each disk-changing call and, at the chosen
 * count, stores Cut's result before that call runs. Cut rebuilds every taken folder from synced
 * entries and bytes plus the drawn share of later changes, and WriteFolders lays such a cut over
 * the real folders.
 */
#include "support/powercut.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <utility>

namespace kv {

namespace fs = std::filesystem;

namespace {

// Sector and page sizes that Cut uses to split unsynced writes into pieces that are kept or lost.
constexpr std::int64_t kSector = 512;
constexpr std::int64_t kPage = 4096;

// Gives one key per folder however it is spelled. For example, "data/" and "data/./" both become
// "data", an empty folder becomes ".", and "/" stays because the loop stops at one character.
std::string FolderKey(const std::string& folder) {
  std::string key = fs::path(folder.empty() ? "." : folder).lexically_normal().string();
  while (key.size() > 1 && key.back() == '/') key.pop_back();
  return key;
}

void SplitPath(const std::string& path, std::string& folder, std::string& name) {
  const auto slash = path.rfind('/');
  // A path with no slash lives in ".", and one whose only slash is first lives in "/". For
  // example, "a/b/f.db" splits into folder "a/b" and name "f.db".
  folder = FolderKey(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file that cannot be opened reads as empty.
std::vector<std::uint8_t> ReadWhole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

const char* PowerLossName(PowerLoss loss) {
  switch (loss) {
    case PowerLoss::kUnsyncedLost: return "unsynced changes lost";
    case PowerLoss::kEntriesKept: return "entry changes kept, unsynced data lost";
    case PowerLoss::kPages: return "unsynced pages written back in any order";
    case PowerLoss::kSectors: return "unsynced sectors kept or lost one by one";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

// points_ is not reset, so n is compared with the running count of points, not a count from this
// call.
void PowerCutFileApi::CutBefore(int n, PowerLoss loss, std::uint32_t seed) {
  cutAt_ = n;
  cutLoss_ = loss;
  cutSeed_ = seed;
  cutReached_ = false;
  cut_.clear();
}

void PowerCutFileApi::Point(const std::string& path) {
  if (!uncounted_.empty() && path.size() >= uncounted_.size() &&
      path.compare(path.size() - uncounted_.size(), uncounted_.size(), uncounted_) == 0)
    return;
  // A cutAt_ of zero or below never matches, because points_ is at least 1 here. The cut is taken
  // before the caller runs the inner call, so the change at this point is not in it.
  if (++points_ != cutAt_) return;
  cut_ = Cut(cutLoss_, cutSeed_);
  cutReached_ = true;
}

PowerCutFileApi::Folder& PowerCutFileApi::Take(const std::string& path, std::string* folderName,
                                               std::string* name) {
  std::string folder, leaf;
  SplitPath(path, folder, leaf);
  if (folderName) *folderName = folder;
  if (name) *name = leaf;
  // Only the first naming of a folder reads its regular files from disk. Each file gets one Node,
  // shared by the synced and now entries.
  auto [it, fresh] = folders_.try_emplace(folder);
  if (fresh) {
    std::error_code ec;
    // A folder that cannot be listed is taken in as empty.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      if (!entry.is_regular_file()) continue;
      auto node = std::make_shared<Node>();
      node->synced = node->now = ReadWhole(entry.path());
      it->second.synced[entry.path().filename().string()] = node;
      it->second.now[entry.path().filename().string()] = node;
      // Once the cut is taken, a folder named later joins it with the bytes it has now, since
      // nothing before the point changed it.
      if (cutReached_) cut_[folder][entry.path().filename().string()] = node->synced;
    }
    // Even an empty folder gets an entry in the cut, so WriteFolders removes the files created
    // there after the point.
    if (cutReached_) cut_[folder];
  }
  return it->second;
}

void PowerCutFileApi::Apply(std::vector<std::uint8_t>& bytes, const Change& c) {
  if (c.truncate) {
    bytes.resize(static_cast<std::size_t>(c.pos), 0);
    return;
  }
  const std::size_t end = static_cast<std::size_t>(c.pos) + c.bytes.size();
  // Zero-fills any gap. For example, a 4-byte write at 20 into 10 bytes grows them to 24, with
  // bytes 10 to 19 zero.
  if (bytes.size() < end) bytes.resize(end, 0);
  std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<std::ptrdiff_t>(c.pos));
}

void PowerCutFileApi::ApplyEntry(Entries& entries, const std::string& folder, const EntryChange& e) {
  if (e.fromFolder == folder && !e.from.empty()) {
    const auto it = entries.find(e.from);
    // The name is dropped only while it still points at this change's node, so a name that a later
    // change points at another file survives.
    if (it != entries.end() && it->second == e.node) entries.erase(it);
  }
  if (e.toFolder == folder && !e.to.empty()) entries[e.to] = e.node;
}

uint32_t PowerCutFileApi::Open(const std::string& path, const FileOpenFlags& flags, int& handle) {
  std::string folderName, name;
  // Taken before the inner open, so a file this open creates is not read in as durable.
  Folder& folder = Take(path, &folderName, &name);
  bool existed = false;
  inner_.Exists(path, existed);
  const uint32_t rc = inner_.Open(path, flags, handle);
  if (rc != 0) return rc;
  NodePtr node;
  // An open of a known name reuses its Node, so every handle on one file updates the same model.
  if (const auto it = folder.now.find(name); it != folder.now.end()) {
    node = it->second;
  } else if (existed) {
    // Put there around this layer: taken as durable.
    node = std::make_shared<Node>();
    node->synced = node->now = ReadWhole(path);
    folder.synced[name] = folder.now[name] = node;
  } else {
    node = std::make_shared<Node>();
    folder.now[name] = node;
    // An empty "from" side records a plain appearance of the name.
    entryChanges_.push_back(EntryChange{++seq_, "", "", folderName, name, node});
  }
  // An open with create on an existing non-empty file is recorded as an unsynced cut to size 0.
  if (flags.create && existed && !node->now.empty()) {
    Change c{true, 0, {}};
    Apply(node->now, c);
    node->unsynced.push_back(std::move(c));
  }
  open_[handle] = Handle{node, flags.writeThrough, path};
  return 0;
}

std::string PowerCutFileApi::PathOf(int handle) const {
  const auto it = open_.find(handle);
  return it == open_.end() ? std::string() : it->second.path;
}

uint32_t PowerCutFileApi::Close(int handle) {
  open_.erase(handle);
  return inner_.Close(handle);
}

uint32_t PowerCutFileApi::WriteAt(int handle, int64_t pos, const void* buf, std::size_t count, std::size_t& done) {
  Point(PathOf(handle));
  const uint32_t rc = inner_.WriteAt(handle, pos, buf, count, done);
  const auto it = open_.find(handle);
  // A failed write that moved some bytes is still recorded as far as done reached. Only a
  // successful write adds an event.
  if (it == open_.end() || done == 0 || pos < 0) return rc;
  Node& node = *it->second.node;
  const auto* bytes = static_cast<const std::uint8_t*>(buf);
  Change c{false, pos, std::vector<std::uint8_t>(bytes, bytes + done)};
  Apply(node.now, c);
  if (it->second.writeThrough) {
    // A write-through write also makes every earlier unsynced change of the file durable.
    node.synced = node.now;
    node.unsynced.clear();
  } else {
    node.unsynced.push_back(std::move(c));
  }
  if (rc == 0) events_.push_back({PowerCutEvent::kWrite, it->second.path, pos, static_cast<std::int64_t>(done)});
  return rc;
}

uint32_t PowerCutFileApi::Truncate(int handle, int64_t size) {
  Point(PathOf(handle));
  const uint32_t rc = inner_.Truncate(handle, size);
  const auto it = open_.find(handle);
  if (rc != 0 || it == open_.end()) return rc;
  Change c{true, size, {}};
  Apply(it->second.node->now, c);
  it->second.node->unsynced.push_back(std::move(c));
  events_.push_back({PowerCutEvent::kTruncate, it->second.path, size, 0});
  return rc;
}

uint32_t PowerCutFileApi::Sync(int handle) {
  Point(PathOf(handle));
  const uint32_t rc = inner_.Sync(handle);
  const auto it = open_.find(handle);
  if (rc != 0 || it == open_.end()) return rc;
  Node& node = *it->second.node;
  node.synced = node.now;
  node.unsynced.clear();
  events_.push_back({PowerCutEvent::kSync, it->second.path});
  return rc;
}

uint32_t PowerCutFileApi::SyncFolder(const std::string& folder) {
  Point(folder);
  const uint32_t rc = inner_.SyncFolder(folder);
  if (rc != 0) return rc;
  const std::string key = FolderKey(folder);
  // The "/." suffix makes SplitPath return the folder itself as the key.
  Folder& f = Take(key + "/.", nullptr, nullptr);
  f.synced = f.now;
  // syncedAt covers every entry change made so far, in any folder. Cut skips changes with seq at
  // or below it for this folder.
  f.syncedAt = seq_;
  events_.push_back({PowerCutEvent::kSyncFolder, key});
  return rc;
}

uint32_t PowerCutFileApi::Remove(const std::string& path) {
  Point(path);
  std::string folderName, name;
  // Taken before the inner remove, so a file in a newly named folder is read as durable before it
  // goes.
  Folder& folder = Take(path, &folderName, &name);
  const uint32_t rc = inner_.Remove(path);
  if (rc != 0) return rc;
  if (const auto it = folder.now.find(name); it != folder.now.end()) {
    entryChanges_.push_back(EntryChange{++seq_, folderName, name, "", "", it->second});
    folder.now.erase(it);
  }
  events_.push_back({PowerCutEvent::kRemove, path});
  return rc;
}

uint32_t PowerCutFileApi::Rename(const std::string& from, const std::string& to, bool replace) {
  // Only the source path is checked against the uncounted suffix.
  Point(from);
  std::string fromFolder, fromName, toFolder, toName;
  // Both folders are taken in before the inner rename changes the disk.
  Take(from, &fromFolder, &fromName);
  Take(to, &toFolder, &toName);
  const uint32_t rc = inner_.Rename(from, to, replace);
  if (rc != 0) return rc;
  Folder& a = folders_[fromFolder];
  const auto it = a.now.find(fromName);
  if (it != a.now.end()) {
    NodePtr node = it->second;
    a.now.erase(it);
    // A node already under the target name is replaced in now.
    folders_[toFolder].now[toName] = node;
    entryChanges_.push_back(EntryChange{++seq_, fromFolder, fromName, toFolder, toName, node});
  }
  events_.push_back({PowerCutEvent::kRename, to});
  return rc;
}

PowerCutFileApi::Folders PowerCutFileApi::Cut(PowerLoss loss, std::uint32_t seed) const {
  std::mt19937 draw(seed);
  std::size_t keptEntries = 0;
  // entryChanges_[i].seq is i + 1, because seq_ grows only with each push. So keeping a prefix
  // keeps the changes in journal order.
  if (loss == PowerLoss::kEntriesKept) keptEntries = entryChanges_.size();
  const bool drawn = loss == PowerLoss::kPages || loss == PowerLoss::kSectors;
  // Draws from 0 to the change count, both inclusive.
  if (drawn) keptEntries = draw() % (entryChanges_.size() + 1);

  std::map<const Node*, std::vector<std::uint8_t>> bytesOf;
  auto bytes = [&](const NodePtr& node) -> const std::vector<std::uint8_t>& {
    // Cached per node, so a file reachable by two names draws once and both names get the same
    // bytes.
    auto [it, fresh] = bytesOf.try_emplace(node.get(), node->synced);
    // Without draws, a file's bytes in the cut are its synced bytes.
    if (!fresh || !drawn) return it->second;
    const std::int64_t unit = loss == PowerLoss::kPages ? kPage : kSector;
    // kPages: how many of the changes that touch a page reached it.
    std::map<std::int64_t, std::int64_t> touches, reached;
    if (loss == PowerLoss::kPages) {
      for (const Change& c : node->unsynced)
        if (!c.truncate)
          for (std::int64_t p = c.pos / unit; p * unit < c.pos + static_cast<std::int64_t>(c.bytes.size()); ++p)
            ++touches[p];
      // For example, a page touched by 3 writes draws 0 to 3. A draw of 2 keeps the parts of the
      // first two writes on that page and loses the third.
      for (const auto& [page, n] : touches) reached[page] = static_cast<std::int64_t>(draw() % static_cast<std::uint32_t>(n + 1));
    }
    for (const Change& c : node->unsynced) {
      if (c.truncate) {
        // Each truncation is kept or lost on its own random bit.
        if (draw() & 1) Apply(it->second, c);
        continue;
      }
      std::int64_t at = c.pos;
      const std::int64_t end = c.pos + static_cast<std::int64_t>(c.bytes.size());
      while (at < end) {
        // Splits a write at unit boundaries. For example, at=5000 with a 4096-byte page stops at
        // 8192 or at the write's end, whichever is first.
        const std::int64_t stop = std::min(end, (at / unit + 1) * unit);
        // kPages spends the page's drawn count on its earliest pieces in order. kSectors keeps
        // each piece on its own bit.
        const bool keep = loss == PowerLoss::kPages ? reached[at / unit]-- > 0 : (draw() & 1) != 0;
        if (keep) {
          const auto first = c.bytes.begin() + (at - c.pos);
          Apply(it->second, Change{false, at, std::vector<std::uint8_t>(first, first + (stop - at))});
        }
        at = stop;
      }
    }
    return it->second;
  };

  Folders out;
  for (const auto& [name, folder] : folders_) {
    Entries entries = folder.synced;
    for (std::size_t i = 0; i < keptEntries; ++i)
      if (entryChanges_[i].seq > folder.syncedAt) ApplyEntry(entries, name, entryChanges_[i]);
    FileMap& files = out[name];
    for (const auto& [leaf, node] : entries) files[leaf] = bytes(node);
  }
  return out;
}

void PowerCutFileApi::WriteFolders(const Folders& cut) {
  // The machine comes back: whatever opens the folders next runs in a boot
  // of its own, as after a real power cut.
  SimulateReboot();
  for (const auto& [folder, files] : cut) {
    std::error_code ec;
    // A folder removed since it was taken in is not recreated.
    if (!fs::is_directory(folder, ec)) continue;
    std::vector<fs::path> present;
    for (const auto& entry : fs::directory_iterator(folder, ec))
      if (entry.is_regular_file()) present.push_back(entry.path());
    for (const fs::path& p : present)
      if (!files.count(p.filename().string())) fs::remove(p, ec);
    for (const auto& [leaf, bytes] : files) {
      std::ofstream out(fs::path(folder) / leaf, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
  }
}

}  // namespace kv
