// TConfig's registry back-end: TConfigBackend over a TRegisterIniFile.
#include "settings/cfgtoolsreg.h"

namespace kv {
namespace {

// Forwards TConfig's back-end calls to the owned TRegisterIniFile. Whole INI-style line lists
// cross to and from the registry only through the RegIni import and export helpers.
class TRegConfigBackend final : public TStoreBackend<TRegisterIniFile> {
 public:
  explicit TRegConfigBackend(std::unique_ptr<TRegisterIniFile> store) : TStoreBackend(std::move(store)) {}
  // TConfig frees a store without saving it; it saved first when it meant to.
  ~TRegConfigBackend() override { store_->DiscardChanges(); }

  int StorageKind() const override { return 2; }
  bool AcceptsEmptySection() const override { return true; }
  std::int64_t ReadBinaryStream(const std::string& sec, std::string_view i, TStream& stream) override {
    return store_->ReadBinaryStream(sec, i, stream);
  }
  void WriteBinaryStream(const std::string& sec, std::string_view i, TStream& stream) override {
    store_->WriteBinaryStream(sec, i, stream);
  }
  // Imports only the given section's lines. SetStrings below imports the whole list through
  // RegIniImportAll.
  void WriteSectionValues(const std::string& sec, const Lines& lines) override {
    RegIniImportFromIni(*store_, sec, lines);
  }
  void GetStrings(Lines& lines) override { RegIniExportToIni(*store_, lines); }
  void SetStrings(const Lines& lines) override { RegIniImportAll(*store_, lines); }
  // A failed save raises ERegistryWriteError naming the root and key path, e.g.
  // CURRENT_USER\Software\App. A successful save returns without effect.
  void UpdateFile() override {
    if (!store_->UpdateFile())
      throw ERegistryWriteError("Registry store " + RootKeyName(store_->Root()) + "\\" + store_->KeyPath() +
                                " cannot be written");
  }
};

}  // namespace

std::unique_ptr<TConfigBackend> MakeRegistryBackend(std::unique_ptr<TRegisterIniFile> store) {
  return std::make_unique<TRegConfigBackend>(std::move(store));
}

void InstallRegistryBackend() {
  // Each registry-backed TConfig gets a fresh store for its key path and root, with itself passed
  // as the store's owner. The root travels as a uint32 and is cast back to a handle here.
  SetRegistryBackendFactory([](const std::string& keyPath, std::uint32_t root, TConfig& owner) {
    return MakeRegistryBackend(std::make_unique<TRegisterIniFile>(keyPath, &owner, static_cast<HKEY>(root)));
  });
}

}  // namespace kv
