// FakeUi: UI services for tests. It records every message box and wait-window
// state it was shown, answers message boxes from a script (then a default),
// reports a fixed "today", names a program file inside a test folder, and
// turns "the program ends" into a ProgramEnded exception.
//
// Install it for a scope with FakeUi::Installed (restores the previous
// services when it goes).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/uiservices.h"

namespace kv::testsupport {

// Deliberately not a std::exception: code that reports and swallows failures
// must not swallow the end of the program.
struct ProgramEnded {
  int exitCode;
};

class FakeUi : public UiServices {
 public:
  FakeUi();
  ~FakeUi() override;

  // ---- Script ----
  // The next message boxes answer these, in order; then DefaultAnswer.
  void Answer(MsgPressed pressed) { answers_.push_back(pressed); }
  MsgPressed DefaultAnswer = MsgPressed::Ok;
  std::int32_t TodaySerial = 153000;
  std::string ProgramFile;  // CP1250 path; set by the test
  // Called with each message box as it is shown (a test looks at what is
  // held while the user reads it).
  std::function<void(const MessageBoxRequest&)> OnMessage;

  // ---- Record ----
  std::vector<MessageBoxRequest> Messages;
  // Every state a wait window was shown in, in order, tagged with the window.
  struct WaitShow {
    int window;  // 1 for the first view created, 2 for the next ...
    WaitWindowState state;
  };
  std::vector<WaitShow> WaitShows;
  int WaitViewsCreated = 0;
  int WaitViewsAlive = 0;
  int EventPumps = 0;
  int EndCalls = 0;

  // ---- UiServices ----
  MsgPressed ShowMessage(const MessageBoxRequest& request) override;
  std::unique_ptr<WaitWindowView> CreateWaitView() override;
  std::int32_t Today() override { return TodaySerial; }
  [[noreturn]] void EndProgram(int exitCode) override;
  std::string ProgramPath() override { return ProgramFile; }

  // Installs the fake for the life of this object.
  class Installed {
   public:
    explicit Installed(FakeUi& ui) : previous_(SetUiServices(&ui)) {}
    ~Installed() { SetUiServices(previous_); }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;

   private:
    UiServices* previous_;
  };

 private:
  std::deque<MsgPressed> answers_;
};

}  // namespace kv::testsupport
