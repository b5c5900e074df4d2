/*
 * Checks how numeric button and icon codes turn into a message box, how ShowMessageBox passes the
 * decoded request to the installed UI services and maps the pressed button to an integer, and what
 * happens with no services at all. A FakeUi installed for the scope of a test records each request
 * and returns a preset answer.
 */
#include "foundation/vtmsg.h"

#include <gtest/gtest.h>

#include "support/fakeui.h"

namespace kv {
namespace {

using testsupport::FakeUi;

struct CodeCase {
  std::uint8_t buttons;
  std::uint8_t icon;
  MsgButtons shown;
  MsgIcon iconShown;
};

TEST(VtMsg, ButtonAndIconCodesDecodeByTheFirstSetBit) {
  // Bit 0 comes first, and bit 1 adds Cancel to Ok or to Yes/No. After bit 0 come bit 4, bit 5 and
  // bit 2, and a code with none of them gives Ok. Icon code 0 gives Information on Ok boxes and
  // Question on the others, 1 gives Warning and 2 gives Error.
  const CodeCase cases[] = {
      {0, 0, MsgButtons::Ok, MsgIcon::Information},
      {1, 0, MsgButtons::Ok, MsgIcon::Information},
      {3, 0, MsgButtons::OkCancel, MsgIcon::Question},
      {2, 0, MsgButtons::Ok, MsgIcon::Information},  // bit 1 alone adds nothing
      {16, 0, MsgButtons::AbortRetryIgnore, MsgIcon::Question},
      {17, 0, MsgButtons::Ok, MsgIcon::Information},  // bit 0 wins over bit 4
      {48, 0, MsgButtons::AbortRetryIgnore, MsgIcon::Question},
      {32, 0, MsgButtons::RetryCancel, MsgIcon::Question},
      {36, 0, MsgButtons::RetryCancel, MsgIcon::Question},  // bit 5 wins over bit 2
      {4, 0, MsgButtons::YesNo, MsgIcon::Question},
      {6, 0, MsgButtons::YesNoCancel, MsgIcon::Question},
      {4, 1, MsgButtons::YesNo, MsgIcon::Warning},
      {4, 2, MsgButtons::YesNo, MsgIcon::Error},
      {1, 2, MsgButtons::Ok, MsgIcon::Error},
      {1, 7, MsgButtons::Ok, MsgIcon::Information},
      {8, 3, MsgButtons::Ok, MsgIcon::Information},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "buttons " << int(c.buttons) << " icon " << int(c.icon));
    EXPECT_EQ(MessageBoxButtonsOf(c.buttons), c.shown);
    EXPECT_EQ(MessageBoxIconOf(c.buttons, c.icon), c.iconShown);
  }
}

TEST(VtMsg, ShowMessageBoxHandsTheDecodedBoxToTheServicesAndMapsTheAnswer) {
  // The pressed buttons map to 0 through 6. NotShown gives 1, the same as Cancel.
  const std::pair<MsgPressed, int> answers[] = {
      {MsgPressed::Ok, 0},    {MsgPressed::Cancel, 1}, {MsgPressed::Yes, 2},    {MsgPressed::No, 3},
      {MsgPressed::Abort, 4}, {MsgPressed::Retry, 5},  {MsgPressed::Ignore, 6},
      // A box that could not be shown must not read as OK.
      {MsgPressed::NotShown, 1},
  };
  FakeUi ui;
  // While installed, each ShowMessageBox call adds one request to ui.Messages and gets the answer
  // set by Answer.
  FakeUi::Installed installed(ui);
  for (const auto& [pressed, result] : answers) {
    ui.Answer(pressed);
    EXPECT_EQ(ShowMessageBox("text", "Chyba", 6, 1, 99, 99), result) << int(pressed);
  }
  ASSERT_EQ(ui.Messages.size(), std::size(answers));
  // Every call used the same arguments, so the first request stands for all of them.
  const MessageBoxRequest& r = ui.Messages.front();
  EXPECT_EQ(r.text, "text");
  EXPECT_EQ(r.caption, "Chyba");
  EXPECT_EQ(r.buttonsCode, 6);
  EXPECT_EQ(r.iconCode, 1);
  EXPECT_EQ(r.buttons, MsgButtons::YesNoCancel);
  EXPECT_EQ(r.icon, MsgIcon::Warning);
}

TEST(VtMsg, WithoutAWindowSystemTheBoxAnswersCancel) {
  // The headless default cannot show anything.
  ASSERT_EQ(SetUiServices(nullptr), nullptr);
  // With no services set, the box is never shown and the call returns kMsgResultCancel.
  EXPECT_EQ(ShowMessageBox("Smazat?", "Potvrzení", 4, 1), kMsgResultCancel);
}

TEST(VtMsg, MissingNamesLibraryNotice) {
  FakeUi ui;
  FakeUi::Installed installed(ui);
  // One fixed notice is shown as an Ok box with the Error icon.
  ShowMissingNamesDll();
  ASSERT_EQ(ui.Messages.size(), 1u);
  EXPECT_EQ(ui.Messages[0].text, "Chybi knihovna jmena.dll, program nemuze pracovat spravne!");
  EXPECT_EQ(ui.Messages[0].caption, "Chybejici DLL");
  EXPECT_EQ(ui.Messages[0].buttons, MsgButtons::Ok);
  EXPECT_EQ(ui.Messages[0].icon, MsgIcon::Error);
}

}  // namespace
}  // namespace kv
