// File names and notices of the main window's commands.
#include "app/maincommands.h"

#include <gtest/gtest.h>

#include "foundation/cp1250.h"
#include "settings/support/tempfiles.h"
#include "support/fakeui.h"

namespace kv {
namespace {

TEST(ExportTargets, TwoFilesBesideTheChosenOne) {
  struct Row {
    const char* chosen;
    const char* days;
    const char* months;
  } rows[] = {
      {"/home/u/data.sql", "/home/u/data-days.sql", "/home/u/data-months.sql"},
      {"/home/u/export.dbf", "/home/u/export-days.dbf", "/home/u/export-months.dbf"},
      {"/home/u.v/data", "/home/u.v/data-days", "/home/u.v/data-months"},  // a dot in a folder is no extension
      {"a.b.zip", "a.b-days.zip", "a.b-months.zip"},
  };
  for (const auto& r : rows) {
    const auto [days, months] = ExportTargetNames(r.chosen);
    EXPECT_EQ(days, r.days);
    EXPECT_EQ(months, r.months);
  }
}

TEST(MainNotices, NoOfficeTextHasItsTwoParagraphs) {
  const std::string t = NoOfficeText();
  const auto br = t.find("\r\n\r\n");
  ASSERT_NE(br, std::string::npos);
  EXPECT_EQ(t.substr(0, br), "Nebyl nalezen žádný Office. Je potřeba mít buď MS-Office, nebo LibreOffice (OpenOffice) s povolenými ActiveX."_cp);
  EXPECT_EQ(t.substr(br + 4), "Bez nainstalovaných Office nelze importovat XLS sestavu, je nutné ji přeuložit do CSV s položkami oddělenými středníkem."_cp);
}

// A program copied alone into a folder has no README beside it; the
// desktop's handler would fail out of sight, so the user must be told.
TEST(ProgramHelp, MissingReadmeIsReported) {
  testsupport::TempDir dir;
  testsupport::FakeUi ui;
  testsupport::FakeUi::Installed installed{ui};
  const std::string folder = Utf8ToCp1250(dir.path().string());
  ui.ProgramFile = folder + "/kalvento";
  OpenProgramHelp();
  ASSERT_EQ(ui.Messages.size(), 1u);
  EXPECT_EQ(ui.Messages[0].text, "Nápovědu nelze otevřít: "_cp + folder + "/README.md");
  EXPECT_EQ(ui.Messages[0].caption, "Chyba");
  EXPECT_EQ(ui.Messages[0].icon, MsgIcon::Error);
}

}  // namespace
}  // namespace kv
