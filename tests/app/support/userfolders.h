// The user's settings and data folders (XDG_CONFIG_HOME, XDG_DATA_HOME)
// moved into a test folder for the life of this object.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kv::testsupport {

class UserFolders {
 public:
  explicit UserFolders(const std::filesystem::path& home)
      : config((home / "cfg").string()), data((home / "share").string()) {
    Save("XDG_CONFIG_HOME", config);
    Save("XDG_DATA_HOME", data);
  }
  ~UserFolders() {
    for (const auto& [name, value] : saved_) value ? setenv(name, value->c_str(), 1) : unsetenv(name);
  }
  UserFolders(const UserFolders&) = delete;
  UserFolders& operator=(const UserFolders&) = delete;

  const std::string config, data;

 private:
  void Save(const char* name, const std::string& value) {
    const char* old = getenv(name);
    saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    setenv(name, value.c_str(), 1);
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

}  // namespace kv::testsupport
