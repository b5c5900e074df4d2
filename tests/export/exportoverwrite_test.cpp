// The question before an export replaces files: it names exactly the files
// the export would put in place and that exist, whatever name was chosen.
#include "export/exportoverwrite.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "export/support/exporttables.h"
#include "foundation/cp1250.h"
#include "foundation/vtmsg.h"
#include "support/fakeui.h"

namespace kv {
namespace {

// Each case names the export targets, the files already in the folder, and the files the question
// must list. An entry starting with "@" is created as a symlink to a missing path.
TEST(ExportOverwrite, NamesTheFilesTheExportWouldReplace) {
  const struct Case {
    const char* name;
    std::vector<std::string> targets;  // what the main window exports to
    std::vector<std::string> files;    // in the folder beforehand ("@" begins a dangling link)
    std::vector<std::string> named;    // in the question, in this order
  } cases[] = {
      {"an SQL dump under another extension", {"data-days.txt", "data-months.txt"},
       {"data.txt", "data-days.sql", "data-months.sql"}, {"data-days.sql", "data-months.sql"}},
      {"only the chosen name exists", {"data-days.txt", "data-months.txt"}, {"data.txt", "data-days.txt"}, {}},
      {"one of two dBASE tables", {"data-days.dbf", "data-months.dbf"}, {"data-months.dbf", "data-days.sql"},
       {"data-months.dbf"}},
      {"an archive and the raw records put in its place", {"data-days.zip", "data-months.zip"},
       {"data-days.btb.zip", "data-months.btb", "data-days.zip"}, {"data-days.btb.zip", "data-months.btb"}},
      {"a dangling link under a result's name", {"x-days.sql", "x-months.sql"}, {"@x-days.sql"}, {"x-days.sql"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exporttest::TempDir dir;
    // The cases show that only the files an export really writes count, such as ".sql" for ".txt"
    // targets or ".btb" and ".btb.zip" for ".zip". A chosen name the export does not write is
    // never listed.
    for (const std::string& f : c.files) {
      if (f[0] == '@')
        ASSERT_EQ(symlink((dir / "gone").c_str(), (dir / f.substr(1)).c_str()), 0);
      else
        std::ofstream(dir / f) << "earlier";
    }
    std::vector<std::string> targets, named;
    for (const std::string& t : c.targets) targets.push_back(dir / t);
    for (const std::string& n : c.named) named.push_back(dir / n);
    // The listed paths must appear in the order of named, not merely as a set.
    EXPECT_EQ(ExistingExportFiles(targets), named);

    for (const MsgPressed answer : {MsgPressed::Yes, MsgPressed::No}) {
      testsupport::FakeUi ui;
      testsupport::FakeUi::Installed installed{ui};
      ui.Answer(answer);
      const bool go = ConfirmExportOverwrite(targets);
      // With nothing to replace, ConfirmExportOverwrite returns true without showing any message.
      if (named.empty()) {
        EXPECT_TRUE(go);
        EXPECT_TRUE(ui.Messages.empty());
        continue;
      }
      // Otherwise exactly one Yes/No box is shown, and the answer alone decides.
      EXPECT_EQ(go, answer == MsgPressed::Yes);
      ASSERT_EQ(ui.Messages.size(), 1u);
      const MessageBoxRequest& m = ui.Messages[0];
      EXPECT_EQ(m.caption, "Potvrzení"_cp);
      EXPECT_EQ(m.buttonsCode, kMbYesNo);
      for (const std::string& f : c.files) {
        const std::string path = dir / (f[0] == '@' ? f.substr(1) : f);
        const bool isNamed = std::find(named.begin(), named.end(), path) != named.end();
        // Each listed path ends with CRLF in the text, and every other pre-existing file must be
        // absent from it.
        EXPECT_EQ(m.text.find(path + "\r\n") != std::string::npos, isNamed) << path << "\n" << m.text;
      }
    }
  }
}

}  // namespace
}  // namespace kv
