// vtmsg: the program's message box from compact button and icon codes.
//
// Codes (the first set bit in this order decides the buttons):
//   buttons  bit 0 (1): OK; with bit 1 (2) also: OK, Cancel
//            else bit 4 (16): Abort, Retry, Ignore
//            else bit 5 (32): Retry, Cancel
//            else bit 2 (4): Yes, No; with bit 1 (2) also: Yes, No, Cancel
//            none of these: OK
//   icon     1 warning, 2 error, else question unless the buttons are OK
//            alone, then information
//   result   0 OK, 1 Cancel, 2 Yes, 3 No, 4 Abort, 5 Retry, 6 Ignore
// A box that could not be shown answers 1 (Cancel): a caller that asks for
// consent must never read a failure as OK. Callers test for Yes (2) only.
#pragma once

#include <cstdint>
#include <string_view>

#include "foundation/uiservices.h"

namespace kv {

inline constexpr int kMsgResultOk = 0;
inline constexpr int kMsgResultCancel = 1;
inline constexpr int kMsgResultYes = 2;
inline constexpr int kMsgResultNo = 3;
inline constexpr int kMsgResultAbort = 4;
inline constexpr int kMsgResultRetry = 5;
inline constexpr int kMsgResultIgnore = 6;

// Common codes of the application's calls.
inline constexpr std::uint8_t kMbOk = 1;
inline constexpr std::uint8_t kMbOkCancel = 3;
inline constexpr std::uint8_t kMbYesNo = 4;
inline constexpr std::uint8_t kMbYesNoCancel = 6;
inline constexpr std::uint8_t kMiDefault = 0;
inline constexpr std::uint8_t kMiWarning = 1;
inline constexpr std::uint8_t kMiError = 2;

MsgButtons MessageBoxButtonsOf(std::uint8_t buttons);
MsgIcon MessageBoxIconOf(std::uint8_t buttons, std::uint8_t icon);
int MessageBoxResultOf(MsgPressed pressed);

// Shows the box through the current services and returns the result code.
// The last two arguments are accepted and ignored.
int ShowMessageBox(std::string_view text, std::string_view caption, std::uint8_t buttons, std::uint8_t icon,
                   int unused1 = 0, int unused2 = 0);

// The notice for a missing Czech names library (error icon, OK).
void ShowMissingNamesDll();

}  // namespace kv
