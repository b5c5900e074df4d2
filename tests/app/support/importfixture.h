// What the tests of the file imports share: a data store with one settlement
// mode from 2020 on, reports written as CR LF text into the temporary folder,
// and the message an import ends with.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/reportimport.h"
#include "app/support/storefixture.h"
#include "support/faultyfile.h"
#include "platform/posixfile.h"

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

  // Runs an import with every write failing as on a full disk once the
  // command's note is written. The tables are opened before the fault, so that
  // it hits the import's own writes only.
  template <class Import>
  ImportResult OnFullDisk(Import import) {
    return OnFullDiskFrom(2, import);
  }

  // Runs an import with every write failing as on a full disk from the nth
  // on (the first is the command's note), with the tables opened before the
  // fault and closed after it.
  template <class Import>
  ImportResult OnFullDiskFrom(int nth, Import import) {
    std::uint16_t mask = 0;
    OpenTables(mask);
    OpenSettlementTable();
    FaultyFileApi faulty(Files());
    FileApi* previous = SetFiles(&faulty);
    const SleepFn sleep = SetSleep([](int) {});  // lock retries need not wait
    faulty.FailFrom(FileOp::kWrite, nth, winerr::kDiskFull);
    ui.Messages.clear();
    const ImportResult r = import();
    SetFiles(previous);
    SetSleep(sleep);
    CloseSettlementTable();
    CloseTables(mask);
    return r;
  }

  // Brings the store back to that of SetUp in an empty data folder.
  void FreshStore() {
    ResetDataStore();
    std::filesystem::remove_all(DataDir());
    InitDataStore();
    SetModes({Mode(Day(1, 1, 2020), 2000, 3000, 1500)});
  }

  // Runs an import in a fresh store (prepared by `prepare`) with every write
  // failing as on a full disk from the import's nth write on, for n = 2, 3 ...
  // (the first write is the command's note) until the import gets through;
  // `check` sees the result and the messages of each failed run. Gives the
  // number of failed runs.
  template <class Prepare, class Import, class Check>
  int OnFullDiskFromEachWrite(Prepare prepare, Import import, Check check) {
    for (int nth = 2; nth < 1000; ++nth) {
      FreshStore();
      prepare();
      const ImportResult r = OnFullDiskFrom(nth, import);
      if (r == ImportResult::Imported) return nth - 2;
      SCOPED_TRACE("full from write " + std::to_string(nth));
      check(r, ui.Messages);
    }
    ADD_FAILURE() << "the import never got through";
    return 0;
  }

  // Runs a command twice, without and with an office suite, answering its
  // file dialog with a cancel; gives what the two dialogs offered.
  template <class Command>
  std::vector<FileChoice> ChoicesOffered(Command command) {
    std::vector<FileChoice> asked;
    auto previous = hooks.chooseFile;
    hooks.chooseFile = [&asked](const FileChoice& f) {
      asked.push_back(f);
      return std::string();
    };
    EXPECT_EQ(command(hooks), ImportResult::Cancelled);
    hooks.officeFound = true;
    EXPECT_EQ(command(hooks), ImportResult::Cancelled);
    hooks.chooseFile = previous;  // the dialog above points at a local
    return asked;
  }

  // The message that follows a failed command when the disk refuses its
  // take-back too: the note stays for the next start.
  static bool ToldUnsettled(const MessageBoxRequest& m) {
    return m.caption == "Chyba" && m.text.find("nepodařilo se jej dokončit ani vrátit"_cp) != std::string::npos;
  }

  ImportHooks hooks;
};

}  // namespace kv::testsupport
