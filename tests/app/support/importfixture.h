// What the tests of the file imports share: a data store with one settlement
// mode from 2020 on, reports written as CR LF text into the temporary folder,
// and the message an import ends with.
#pragma once

#include <string>
#include <vector>

#include "app/reportimport.h"
#include "app/support/storefixture.h"

namespace kv::testsupport {

// The lines, each ended CR LF.
inline std::string CrLfText(const std::vector<std::string>& lines) {
  std::string t;
  for (const auto& l : lines) t += l + "\r\n";
  return t;
}

class ImportTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    InitDataStore();
    SetModes({Mode(Day(1, 1, 2020), 2000, 3000, 1500)});
  }
  // The message of a successful import, as OnlyMessage gives it.
  static std::string Done(const std::string& file, int days) {
    return "Info: Hotovo, byl úspěšně naimportován soubor "_cp + file + "\r\nPočet uložených dnů: "_cp +
           std::to_string(days);
  }

  ImportHooks hooks;
};

}  // namespace kv::testsupport
