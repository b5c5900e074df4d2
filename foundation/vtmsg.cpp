/*
 * Turns the compact button and icon codes into a MessageBoxRequest, shows it through Ui() and maps
 * the pressed button back to an integer result. Bits are tested in a fixed order and the first one
 * found wins, so code 5 (1|4) gives OK, not Yes/No.
 */
#include "foundation/vtmsg.h"

#include <string>

#include "foundation/cp1250.h"

namespace kv {

MsgButtons MessageBoxButtonsOf(std::uint8_t buttons) {
  const bool withCancel = (buttons & 2) != 0;
  // Bit 1 only adds Cancel to OK or Yes/No; on its own, as in code 2, it falls through to plain
  // OK.
  if (buttons & 1) return withCancel ? MsgButtons::OkCancel : MsgButtons::Ok;
  if (buttons & 16) return MsgButtons::AbortRetryIgnore;
  if (buttons & 32) return MsgButtons::RetryCancel;
  if (buttons & 4) return withCancel ? MsgButtons::YesNoCancel : MsgButtons::YesNo;
  return MsgButtons::Ok;
}

MsgIcon MessageBoxIconOf(std::uint8_t buttons, std::uint8_t icon) {
  if (icon == 1) return MsgIcon::Warning;
  if (icon == 2) return MsgIcon::Error;
  // With no explicit icon, the question mark is shown unless the buttons decode to plain OK, so
  // icon 0 with buttons 0 gives information.
  return MessageBoxButtonsOf(buttons) == MsgButtons::Ok ? MsgIcon::Information : MsgIcon::Question;
}

int MessageBoxResultOf(MsgPressed pressed) {
  switch (pressed) {
    case MsgPressed::Ok: return kMsgResultOk;
    case MsgPressed::Cancel: return kMsgResultCancel;
    case MsgPressed::Yes: return kMsgResultYes;
    case MsgPressed::No: return kMsgResultNo;
    case MsgPressed::Abort: return kMsgResultAbort;
    case MsgPressed::Retry: return kMsgResultRetry;
    case MsgPressed::Ignore: return kMsgResultIgnore;
    case MsgPressed::NotShown: break;
  }
  // Never OK: a failed box must not pass for consent.
  return kMsgResultCancel;
}

int ShowMessageBox(std::string_view text, std::string_view caption, std::uint8_t buttons, std::uint8_t icon, int,
                   int) {
  MessageBoxRequest request;
  request.text = std::string(text);
  request.caption = std::string(caption);
  request.buttonsCode = buttons;
  request.iconCode = icon;
  request.buttons = MessageBoxButtonsOf(buttons);
  request.icon = MessageBoxIconOf(buttons, icon);
  MsgPressed pressed = MsgPressed::NotShown;
  try {
    pressed = Ui().ShowMessage(request);
  } catch (const std::bad_alloc&) {
    pressed = MsgPressed::NotShown;
  }
  return MessageBoxResultOf(pressed);
}

void ShowMissingNamesDll() {
  ShowMessageBox("Chybi knihovna jmena.dll, program nemuze pracovat spravne!", "Chybejici DLL", kMbOk, kMiError);
}

}  // namespace kv
