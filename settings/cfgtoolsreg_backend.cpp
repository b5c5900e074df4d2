// TConfig's registry back-end: TConfigBackend over a TRegisterIniFile.
#include "settings/cfgtoolsreg.h"

namespace kv {
namespace {

class TRegConfigBackend final : public TConfigBackend {
 public:
  explicit TRegConfigBackend(std::unique_ptr<TRegisterIniFile> store) : s_(std::move(store)) {}
  // TConfig frees a store without saving it; it saved first when it meant to.
  ~TRegConfigBackend() override { s_->DiscardChanges(); }

  int StorageKind() const override { return 2; }
  bool AcceptsEmptySection() const override { return true; }
  bool GetReadOnly() const override { return s_->ReadOnly(); }
  void SetReadOnly(bool value) override { s_->SetReadOnly(value); }

  std::string ReadString(const std::string& sec, std::string_view i, std::string_view d) override {
    return s_->ReadString(sec, i, d);
  }
  void WriteString(const std::string& sec, std::string_view i, std::string_view v) override { s_->WriteString(sec, i, v); }
  std::string ReadExpandString(const std::string& sec, std::string_view i, std::string_view d) override {
    return s_->ReadExpandString(sec, i, d);
  }
  void WriteExpandString(const std::string& sec, std::string_view i, std::string_view v) override {
    s_->WriteExpandString(sec, i, v);
  }
  std::string ReadMultiString(const std::string& sec, std::string_view i, std::string_view d) override {
    return s_->ReadMultiString(sec, i, d);
  }
  void WriteMultiString(const std::string& sec, std::string_view i, std::string_view v) override {
    s_->WriteMultiString(sec, i, v);
  }
  std::int32_t ReadInteger(const std::string& sec, std::string_view i, std::int32_t d) override {
    return s_->ReadInteger(sec, i, d);
  }
  void WriteInteger(const std::string& sec, std::string_view i, std::int32_t v) override { s_->WriteInteger(sec, i, v); }
  std::uint32_t ReadDWord(const std::string& sec, std::string_view i, std::uint32_t d) override {
    return s_->ReadDWord(sec, i, d);
  }
  void WriteDWord(const std::string& sec, std::string_view i, std::uint32_t v) override { s_->WriteDWord(sec, i, v); }
  std::uint32_t ReadDWordValue(const std::string& sec, std::string_view i, std::uint32_t d) override {
    return s_->ReadDWordValue(sec, i, d);
  }
  void WriteDWordValue(const std::string& sec, std::string_view i, std::uint32_t v) override {
    s_->WriteDWordValue(sec, i, v);
  }
  std::int64_t ReadInt64(const std::string& sec, std::string_view i, std::int64_t d) override {
    return s_->ReadInt64(sec, i, d);
  }
  void WriteInt64(const std::string& sec, std::string_view i, std::int64_t v) override { s_->WriteInt64(sec, i, v); }
  void WriteFloat(const std::string& sec, std::string_view i, double v) override { s_->WriteFloat(sec, i, v); }
  bool ReadBool(const std::string& sec, std::string_view i, bool d) override { return s_->ReadBool(sec, i, d); }
  void WriteBool(const std::string& sec, std::string_view i, bool v) override { s_->WriteBool(sec, i, v); }
  std::int64_t ReadBinaryStream(const std::string& sec, std::string_view i, TStream& stream) override {
    return s_->ReadBinaryStream(sec, i, stream);
  }
  void WriteBinaryStream(const std::string& sec, std::string_view i, TStream& stream) override {
    s_->WriteBinaryStream(sec, i, stream);
  }
  TDateTime ReadDate(const std::string& sec, std::string_view i, TDateTime d) override { return s_->ReadDate(sec, i, d); }
  TDateTime ReadDateTime(const std::string& sec, std::string_view i, TDateTime d) override {
    return s_->ReadDateTime(sec, i, d);
  }
  void WriteDateTime(const std::string& sec, std::string_view i, TDateTime v) override { s_->WriteDateTime(sec, i, v); }

  void ReadSection(const std::string& sec, Lines& names) override { s_->ReadSection(sec, names); }
  void ReadSections(Lines& names) override { s_->ReadSections(names); }
  void ReadSectionValues(const std::string& sec, Lines& lines) override { s_->ReadSectionValues(sec, lines); }
  void EraseSection(const std::string& sec) override { s_->EraseSection(sec); }
  void DeleteKey(const std::string& sec, std::string_view i) override { s_->DeleteKey(sec, i); }
  bool ValueExists(const std::string& sec, std::string_view i) override { return s_->ValueExists(sec, i); }
  bool SectionExists(const std::string& sec) override { return s_->SectionExists(sec); }
  void WriteSectionValues(const std::string& sec, const Lines& lines) override {
    RegIniImportFromIni(*s_, sec, lines);
  }
  void Clear() override { s_->Clear(); }
  void GetStrings(Lines& lines) override { RegIniExportToIni(*s_, lines); }
  void SetStrings(const Lines& lines) override { RegIniImportAll(*s_, lines); }
  void UpdateFile() override {
    if (!s_->UpdateFile())
      throw ERegistryWriteError("Registry store " + RootKeyName(s_->Root()) + "\\" + s_->KeyPath() +
                                " cannot be written");
  }

 private:
  std::unique_ptr<TRegisterIniFile> s_;
};

}  // namespace

std::unique_ptr<TConfigBackend> MakeRegistryBackend(std::unique_ptr<TRegisterIniFile> store) {
  return std::make_unique<TRegConfigBackend>(std::move(store));
}

void InstallRegistryBackend() {
  SetRegistryBackendFactory([](const std::string& keyPath, std::uint32_t root, TConfig& owner) {
    return MakeRegistryBackend(std::make_unique<TRegisterIniFile>(keyPath, &owner, static_cast<HKEY>(root)));
  });
}

}  // namespace kv
