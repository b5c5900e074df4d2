// uiservices: what the program asks of its surroundings that a window system,
// the clock or the process itself answers.
//
// The logic (message box codes, wait-window layout, the data store) never
// touches a widget: it calls the services installed here. The Qt layer installs
// its implementation at start-up; tests install a fake that records and
// answers as scripted. Without any installation a headless default stands in:
// it writes messages to stderr and answers "not shown", takes today from the
// local clock, ends the process for real and names the running program file.
//
// Invariants:
// - Exactly one services object is current; SetUiServices(nullptr) brings back
//   the headless default. The caller keeps ownership of what it installs and
//   must uninstall it before destroying it.
// - EndProgram never returns: an implementation ends the process or throws.
// - Texts are CP1250 bytes like every text inside the system.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kv {

// The button set and icon a message box shows (decoded from the byte codes).
enum class MsgButtons : std::uint8_t { Ok, OkCancel, AbortRetryIgnore, RetryCancel, YesNo, YesNoCancel };
enum class MsgIcon : std::uint8_t { Information, Question, Warning, Error };
// What ended the box; NotShown when it could not be shown at all.
enum class MsgPressed : std::uint8_t { NotShown, Ok, Cancel, Yes, No, Abort, Retry, Ignore };

struct MessageBoxRequest {
  std::string text;     // CP1250
  std::string caption;  // CP1250
  std::uint8_t buttonsCode = 0;
  std::uint8_t iconCode = 0;
  MsgButtons buttons = MsgButtons::Ok;
  MsgIcon icon = MsgIcon::Information;
};

// How a wait window looks; pixel figures of the client area.
struct WaitWindowState {
  std::string caption;
  int clientWidth = 457;
  int clientHeight = 69;
  int offsetX = 0;  // from the centred place, so stacked windows do not cover each other
  int offsetY = 0;
  bool visible = false;

  // `info`: bold 12 pt centred text.
  std::string info;
  int infoLeft = 8, infoTop = 16, infoWidth = 441, infoHeight = 20, infoFontSize = 12;
  // `PTLine`: second text line, 10 pt.
  std::string ptLine;
  bool ptLineVisible = false;
  int ptLineLeft = 8, ptLineTop = 56, ptLineWidth = 441, ptLineHeight = 16, ptLineFontSize = 10;
  // `PB` and `PB2`: progress bars.
  bool pbVisible = false;
  int pbMax = 100, pbPos = 0;
  int pbLeft = 8, pbTop = 40, pbWidth = 441, pbHeight = 18;
  bool pb2Visible = false;
  int pb2Max = 100, pb2Pos = 0;
  int pb2Left = 7, pb2Top = 88, pb2Width = 441, pb2Height = 18;
};

// The visible side of one wait window. The window refuses to be closed by
// the user; it goes when this object is destroyed.
class WaitWindowView {
 public:
  virtual ~WaitWindowView() = default;
  // Shows the window as described (shown when hidden) and repaints it.
  virtual void Show(const WaitWindowState& state) = 0;
  // Lets pending window events (painting, timers) run; user input is held back.
  virtual void ProcessEvents() = 0;
};

class UiServices {
 public:
  virtual ~UiServices() = default;
  // A modal message box; NotShown when it could not be shown.
  virtual MsgPressed ShowMessage(const MessageBoxRequest& request) = 0;
  // The visible side of a new wait window (not yet shown).
  virtual std::unique_ptr<WaitWindowView> CreateWaitView() = 0;
  // Today's local serial day (day 0 = 1 January 1600).
  virtual std::int32_t Today() = 0;
  // Ends the program at once with the exit code; never returns.
  [[noreturn]] virtual void EndProgram(int exitCode) = 0;
  // The running program file's full path (CP1250); the settings file and the
  // default data folder are placed by it.
  virtual std::string ProgramPath() = 0;
};

// The current services (the headless default when none is installed).
UiServices& Ui();
// Installs services (nullptr: the headless default); returns the previous ones
// (nullptr when the default was current).
UiServices* SetUiServices(UiServices* services);

// The headless default, usable as a base by implementations that replace only
// some of the services.
class HeadlessUiServices : public UiServices {
 public:
  MsgPressed ShowMessage(const MessageBoxRequest& request) override;
  std::unique_ptr<WaitWindowView> CreateWaitView() override;
  std::int32_t Today() override;
  [[noreturn]] void EndProgram(int exitCode) override;
  std::string ProgramPath() override;
};

}  // namespace kv
