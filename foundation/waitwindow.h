// waitwindow: the window a long command shows, with a text and progress bars,
// which the user cannot close.
//
// TfrmWait keeps the window's look as a WaitWindowState and computes it here
// (sizes, stacking, progress); the visible window comes from the current
// UiServices and only draws that state. Step and SetPosition are where long
// work lets window events run.
//
// Invariants:
// - 0 <= pbPos <= pbMax whenever the bar is shown: progress never passes the
//   maximum.
// - Count() is the number of TfrmWait objects alive; the n-th concurrent one
//   (n > 1) sits 10*n pixels right and (10 + height)*n pixels down.
// - FormCloseQuery always refuses: the window goes only when the object is
//   destroyed, and a command holds it in a std::unique_ptr so that it goes on
//   every path, exceptions included.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "foundation/uiservices.h"

namespace kv {

class TfrmWait {
 public:
  // Creates a window and prepares it (no second text): it is shown at once.
  static std::unique_ptr<TfrmWait> CreateWait(std::string_view text, int max, int max2 = 0);

  TfrmWait();
  ~TfrmWait();
  TfrmWait(const TfrmWait&) = delete;
  TfrmWait& operator=(const TfrmWait&) = delete;

  void Prepare(std::string_view text, std::string_view text2, int max, int max2);
  // One unit of progress; shows the window and lets events run.
  void Step(std::string_view text = {});
  // Sets the bar to min(n, maximum); shows the window and lets events run.
  void SetPosition(int n);
  void SetProgress(int n) { SetPosition(n); }
  // A close request by the user: always refused.
  bool FormCloseQuery() const { return false; }

  const WaitWindowState& State() const { return state_; }
  // Wait windows alive now.
  static int Count();

 private:
  void Present();

  WaitWindowState state_;
  int preparedHeight_ = 69;
  std::unique_ptr<WaitWindowView> view_;
};

// s := n copies of c (empty for n <= 0).
void ReplicateChar(char c, int n, std::string& s);

}  // namespace kv
