/*
 * Routes every service request through Ui(), which returns the installed object or, when the
 * pointer is null, a function-local static HeadlessUiServices built on first use. SetUiServices
 * only swaps the pointer and hands back the old one, so installs can be undone in reverse order.
 */
#include "foundation/uiservices.h"

#include <cstdio>
#include <cstdlib>

#include "foundation/DateFunc.h"
#include "foundation/appcore.h"
#include "foundation/cp1250.h"

namespace kv {

namespace {

class HeadlessWaitView : public WaitWindowView {
 public:
  void Show(const WaitWindowState&) override {}
  void ProcessEvents() override {}
};

HeadlessUiServices& Headless() {
  static HeadlessUiServices services;
  return services;
}

UiServices* current = nullptr;

}  // namespace

MsgPressed HeadlessUiServices::ShowMessage(const MessageBoxRequest& request) {
  std::fprintf(stderr, "%s: %s\n", Cp1250ToUtf8(request.caption).c_str(), Cp1250ToUtf8(request.text).c_str());
  return MsgPressed::NotShown;
}

std::unique_ptr<WaitWindowView> HeadlessUiServices::CreateWaitView() { return std::make_unique<HeadlessWaitView>(); }

std::int32_t HeadlessUiServices::Today() { return DateFunc::TodaySerial(); }

void HeadlessUiServices::EndProgram(int exitCode) {
  // _Exit skips atexit handlers and the usual flushing of streams, so all C output streams are
  // flushed first to keep messages already written to stderr.
  std::fflush(nullptr);
  std::_Exit(exitCode);
}

std::string HeadlessUiServices::ProgramPath() { return ProgramPathResolved(); }

UiServices& Ui() { return current ? *current : Headless(); }

UiServices* SetUiServices(UiServices* services) {
  UiServices* previous = current;
  current = services;
  return previous;
}

}  // namespace kv
