// File names and notices of the main window's commands.
#include "app/maincommands.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>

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

// The help page lies under <prefix>/share/doc/kalvento for a program in
// <prefix>/bin, and a stand-in xdg-open on PATH records what it was asked to
// open and answers as a real one does.
class ProgramHelp : public ::testing::Test {
 protected:
  void SetUp() override {
    root = dir.path();
    std::filesystem::create_directories(root / "bin");
    std::filesystem::create_directories(root / "share" / "doc" / "kalvento");
    std::filesystem::create_directories(root / "tools");
    ui.ProgramFile = Utf8ToCp1250((root / "bin" / "kalvento").string());
    page = (root / "share" / "doc" / "kalvento" / "napoveda.html").string();
    const char* path = std::getenv("PATH");
    savedPath = path ? path : "";
  }
  void TearDown() override { ::setenv("PATH", savedPath.c_str(), 1); }

  // An xdg-open whose body after recording its argument is `tail`.
  void Handler(const std::string& tail) {
    const auto script = root / "tools" / "xdg-open";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (root / "opened").string() << "'\n" << tail << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    ::setenv("PATH", ((root / "tools").string() + ":/usr/bin:/bin").c_str(), 1);
  }
  std::string Opened() const {
    std::ifstream in(root / "opened");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testsupport::TempDir dir;
  std::filesystem::path root;
  std::string page;
  std::string savedPath;
  testsupport::FakeUi ui;
  testsupport::FakeUi::Installed installed{ui};
};

TEST_F(ProgramHelp, TheInstalledPageIsFoundBesideTheProgramsPrefix) {
  EXPECT_EQ(HelpPagePath("/home/u/.local/bin/kalvento"), "/home/u/.local/share/doc/kalvento/napoveda.html");
  EXPECT_EQ(HelpFolder("/opt/kv/build/app/ui/kalvento"), "/opt/kv/build/app/share/doc/kalvento/");
}

TEST_F(ProgramHelp, TheHandlersAnswerDecidesWhetherTheUserIsTold) {
  std::ofstream(page) << "<html></html>";
  struct Case {
    const char* tail;     // what the handler does after recording
    const char* message;  // the start of the message, "" for none
  } cases[] = {
      {"exit 0", ""},
      // A handler that keeps running shows the page.
      {"exec sleep 4", ""},
      {"exit 4", "Výchozí prohlížeč nápovědu neotevřel (xdg-open skončil s kódem 4)."},
      {"exit 3", "Výchozí prohlížeč nápovědu neotevřel (xdg-open skončil s kódem 3)."},
  };
  for (const auto& c : cases) {
    ui.Messages.clear();
    std::filesystem::remove(root / "opened");
    Handler(c.tail);
    OpenProgramHelp();
    EXPECT_EQ(Opened(), page) << c.tail;
    if (!*c.message) {
      EXPECT_TRUE(ui.Messages.empty()) << c.tail;
      continue;
    }
    ASSERT_EQ(ui.Messages.size(), 1u) << c.tail;
    EXPECT_EQ(ui.Messages[0].text.rfind(Utf8ToCp1250(c.message), 0), 0u) << ui.Messages[0].text;
    // The user can still open the page by hand.
    EXPECT_NE(ui.Messages[0].text.find(Utf8ToCp1250(page)), std::string::npos);
    EXPECT_EQ(ui.Messages[0].caption, "Chyba");
    EXPECT_EQ(ui.Messages[0].icon, MsgIcon::Error);
  }
}

TEST_F(ProgramHelp, WithoutXdgOpenTheUserIsToldWhichFileToOpen) {
  std::ofstream(page) << "<html></html>";
  ::setenv("PATH", (root / "tools").string().c_str(), 1);  // an empty folder
  OpenProgramHelp();
  ASSERT_EQ(ui.Messages.size(), 1u);
  EXPECT_NE(ui.Messages[0].text.find("xdg-open"), std::string::npos);
  EXPECT_NE(ui.Messages[0].text.find(Utf8ToCp1250(page)), std::string::npos);
}

// A program copied alone into a folder has no help beside it; the desktop's
// handler would fail out of sight, so the user must be told.
TEST_F(ProgramHelp, AMissingPageIsReportedAndNothingStarted) {
  Handler("exit 0");
  OpenProgramHelp();
  ASSERT_EQ(ui.Messages.size(), 1u);
  EXPECT_EQ(ui.Messages[0].text, "Nápověda nebyla nalezena, chybí soubor:\r\n"_cp + Utf8ToCp1250(page));
  EXPECT_EQ(ui.Messages[0].caption, "Chyba");
  EXPECT_FALSE(std::filesystem::exists(root / "opened"));
}

}  // namespace
}  // namespace kv
