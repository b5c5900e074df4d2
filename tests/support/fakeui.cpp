/*
 * Each message box is logged, passed to OnMessage and then answered from the queue or by
 * DefaultAnswer. Each wait view counts itself alive while it exists and logs its Show calls under
 * its number. Ending the program throws instead of returning.
 */
#include "support/fakeui.h"

namespace kv::testsupport {

namespace {

class FakeWaitView : public WaitWindowView {
 public:
  FakeWaitView(FakeUi& ui, int id) : ui_(ui), id_(id) { ++ui_.WaitViewsAlive; }
  ~FakeWaitView() override { --ui_.WaitViewsAlive; }
  void Show(const WaitWindowState& state) override { ui_.WaitShows.push_back({id_, state}); }
  void ProcessEvents() override { ++ui_.EventPumps; }

 private:
  FakeUi& ui_;
  int id_;
};

}  // namespace

FakeUi::FakeUi() = default;
FakeUi::~FakeUi() = default;

MsgPressed FakeUi::ShowMessage(const MessageBoxRequest& request) {
  Messages.push_back(request);
  if (OnMessage) OnMessage(request);
  if (answers_.empty()) return DefaultAnswer;
  const MsgPressed p = answers_.front();
  answers_.pop_front();
  return p;
}

std::unique_ptr<WaitWindowView> FakeUi::CreateWaitView() {
  // The view holds a reference to this FakeUi, which must outlive it; the numbers start at 1.
  return std::make_unique<FakeWaitView>(*this, ++WaitViewsCreated);
}

void FakeUi::EndProgram(int exitCode) {
  ++EndCalls;
  throw ProgramEnded{exitCode};
}

}  // namespace kv::testsupport
