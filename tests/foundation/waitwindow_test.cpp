/*
 * Checks the wait window TfrmWait through its State snapshot while a FakeUi, installed per test by
 * the fixture, records what would be shown. The tests cover which info text is kept, which
 * progress bars appear, how the window size follows the text length and the number of bars, how
 * stacked windows are offset, and that windows unregister when destroyed, including when an
 * exception unwinds them.
 */
#include "foundation/waitwindow.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "foundation/cp1250.h"
#include "support/fakeui.h"

namespace kv {
namespace {

using testsupport::FakeUi;

class WaitWindow : public testing::Test {
 protected:
  FakeUi ui;
  // Members are built in declaration order, so ui exists before installed refers to it.
  FakeUi::Installed installed{ui};
};

TEST_F(WaitWindow, FillerTextIsBlankedAndTheFirstStepIsTakenAtOnce) {
  // A text of repeated 'x' is filler and shown blank. With a maximum of 10 the bar already stands
  // at 1, because creation takes the first step.
  auto w = TfrmWait::CreateWait("xxxx", 10, 0);
  const WaitWindowState& s = w->State();
  EXPECT_EQ(s.caption, "Čekejte, prosím"_cp);
  EXPECT_EQ(s.info, "");
  EXPECT_TRUE(s.visible);
  EXPECT_TRUE(s.pbVisible);
  EXPECT_EQ(s.pbMax, 10);
  EXPECT_EQ(s.pbPos, 1);
  EXPECT_FALSE(s.pb2Visible);
  EXPECT_EQ(s.clientWidth, 457);
  EXPECT_EQ(s.clientHeight, 69);
  // Shown through the services, and events were let run.
  ASSERT_EQ(ui.WaitShows.size(), 1u);
  EXPECT_TRUE(ui.WaitShows[0].state.visible);
  EXPECT_GE(ui.EventPumps, 1);
}

TEST_F(WaitWindow, TextsThatAreNotFillerStay) {
  // A blank, a dash run or a second character keeps the text.
  for (const char* text : {"xxxy", "Moment, mažu data...", "-----", "ww w"}) {
    auto w = TfrmWait::CreateWait(text, 0);
    EXPECT_EQ(w->State().info, std::string(text));
    EXPECT_FALSE(w->State().pbVisible);
  }
  // A text made of one of the characters tried here, repeated any number of times, is blanked.
  for (const char* text : {"....", "XX", "W", "wwwwwwww"}) {
    auto w = TfrmWait::CreateWait(text, 0);
    EXPECT_EQ(w->State().info, "") << text;
  }
}

TEST_F(WaitWindow, SecondMaximumAloneMovesToTheFirstBar) {
  // A second maximum given alone drives the first bar, and the window keeps its one-bar height.
  auto w = TfrmWait::CreateWait("Export", 0, 5);
  EXPECT_TRUE(w->State().pbVisible);
  EXPECT_EQ(w->State().pbMax, 5);
  EXPECT_FALSE(w->State().pb2Visible);
  EXPECT_EQ(w->State().clientHeight, 69);
}

TEST_F(WaitWindow, BothMaximaShowTheSecondBarAndGrowTheWindow) {
  auto w = TfrmWait::CreateWait("Export", 7, 3);
  EXPECT_EQ(w->State().pbMax, 7);
  EXPECT_TRUE(w->State().pb2Visible);
  EXPECT_EQ(w->State().pb2Max, 3);
  // The second bar adds 18 and 32 pixels to the base height of 69.
  EXPECT_EQ(w->State().clientHeight, 69 + 18 + 32);
}

TEST_F(WaitWindow, ProgressStopsAtTheMaximum) {
  auto w = TfrmWait::CreateWait("Počítám", 10);
  // Eleven steps on a maximum of 10 stop at 10. SetProgress beyond the maximum clamps as well, and
  // the last view shown carries the clamped value.
  for (int i = 0; i < 11; ++i) w->Step();
  EXPECT_EQ(w->State().pbPos, 10);
  w->SetPosition(4);
  EXPECT_EQ(w->State().pbPos, 4);
  w->SetProgress(25);
  EXPECT_EQ(w->State().pbPos, 10);
  EXPECT_EQ(ui.WaitShows.back().state.pbPos, 10);
}

TEST_F(WaitWindow, LongTextWidensTheWindowUpToTheCap) {
  // The label, line and bar stop at 1024 pixels however long the text is.
  auto w = TfrmWait::CreateWait(std::string(150, 'a'), 1);
  const WaitWindowState& s = w->State();
  EXPECT_EQ(s.infoWidth, 1024);
  EXPECT_EQ(s.ptLineWidth, 1024);
  EXPECT_EQ(s.pbWidth, 1024);
  EXPECT_EQ(s.clientWidth, 457 + 583);

  // 44 characters still fit the base width of 457, while 45 widen the window by 9.
  auto narrow = TfrmWait::CreateWait(std::string(44, 'a'), 1);  // 440 pixels fit
  EXPECT_EQ(narrow->State().clientWidth, 457);
  auto wider = TfrmWait::CreateWait(std::string(45, 'a'), 1);
  EXPECT_EQ(wider->State().clientWidth, 457 + 9);
}

TEST_F(WaitWindow, SecondTextShowsItsLineInsteadOfTheBar) {
  TfrmWait w;
  // The second text is trimmed and shown on its own line at the bar's height, hiding the bar even
  // though a maximum is given. Step with a text replaces that line.
  w.Prepare("Export", "  soubor.dbf  ", 10, 0);
  const WaitWindowState& s = w.State();
  EXPECT_FALSE(s.pbVisible);  // a second text takes the bar's place
  EXPECT_TRUE(s.ptLineVisible);
  EXPECT_EQ(s.ptLineTop, s.pbTop);
  EXPECT_EQ(s.ptLine, "soubor.dbf");
  w.Step("další.dbf");
  EXPECT_EQ(w.State().ptLine, "další.dbf");
}

TEST_F(WaitWindow, StackedWindowsMoveAndTheCountFollowsTheirLives) {
  // The count is shared by all windows, so the test works relative to the value it finds.
  const int before = TfrmWait::Count();
  {
    auto first = TfrmWait::CreateWait("a", 0);
    auto second = TfrmWait::CreateWait("b", 0);
    EXPECT_EQ(TfrmWait::Count(), before + 2);
    EXPECT_EQ(first->State().offsetX, 0);
    const int n = before + 2;
    // The second window's offset is 10 pixels across and 79 down for each window counted, itself
    // included.
    EXPECT_EQ(second->State().offsetX, 10 * n);
    EXPECT_EQ(second->State().offsetY, (10 + 69) * n);
    EXPECT_EQ(ui.WaitViewsAlive, 2);
  }
  // Leaving the scope destroys both windows, so the count and the fake's live views drop back.
  EXPECT_EQ(TfrmWait::Count(), before);
  EXPECT_EQ(ui.WaitViewsAlive, 0);
}

TEST_F(WaitWindow, CloseRequestIsRefusedAndAnExceptionStillFreesTheWindow) {
  try {
    auto w = TfrmWait::CreateWait("Počítám", 3);
    // The close request is refused. The exception then leaves the scope, and the owning pointer
    // still frees the window.
    EXPECT_FALSE(w->FormCloseQuery());
    throw std::runtime_error("fails half-way");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(ui.WaitViewsAlive, 0);
}

TEST(ReplicateChar, MakesNCopies) {
  std::string s = "old";
  // ReplicateChar overwrites the output. A count of zero or below leaves it empty.
  ReplicateChar('-', 3, s);
  EXPECT_EQ(s, "---");
  ReplicateChar('x', 0, s);
  EXPECT_EQ(s, "");
  ReplicateChar('x', -2, s);
  EXPECT_EQ(s, "");
}

}  // namespace
}  // namespace kv
