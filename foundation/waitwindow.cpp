/*
 * TfrmWait builds a WaitWindowState and pushes it to a view from Ui() on each Present, creating
 * the view lazily on the first call. Prepare sizes and stacks the window and sets up the bars,
 * then calls Step, which shows it; after that, Step and SetPosition update it. A file-scope
 * counter, raised in the constructor and lowered in the destructor, counts the live windows for
 * stacking.
 */
#include "foundation/waitwindow.h"

#include <algorithm>

#include "foundation/cp1250.h"
#include "foundation/simplestrfunc.h"

namespace kv {

namespace {

int aliveCount = 0;

// A text made only of filler characters ("xxxx", "....") stands for no text.
bool IsFillerText(std::string_view s) {
  if (s.empty()) return false;
  const char c = s.front();
  if (c != 'x' && c != 'X' && c != 'w' && c != 'W' && c != '.') return false;
  return s.find_first_not_of(c) == std::string_view::npos;
}

}  // namespace

std::unique_ptr<TfrmWait> TfrmWait::CreateWait(std::string_view text, int max, int max2) {
  auto w = std::make_unique<TfrmWait>();
  w->Prepare(text, {}, max, max2);
  return w;
}

TfrmWait::TfrmWait() {
  state_.caption = "Čekejte, prosím"_cp;
  state_.info = "Čekejte, prosím, generuji............"_cp;
  ++aliveCount;
}

TfrmWait::~TfrmWait() {
  view_.reset();
  --aliveCount;
}

int TfrmWait::Count() { return aliveCount; }

void TfrmWait::Prepare(std::string_view text, std::string_view text2, int max, int max2) {
  text2 = simplestrfunc::datepicture::TrimBlanks(text2);
  preparedHeight_ = state_.clientHeight;

  // The single bar is always the first: max 0 with max2 5 becomes max 5 and max2 0. A second text
  // takes the first bar's place, so in that case the first bar is dropped.
  if (max == 0 && max2 > 0) {
    max = max2;
    max2 = 0;
  }
  if (!text2.empty()) max = 0;

  // Stack a second window below and right of the first.
  if (aliveCount > 1) {
    state_.offsetX = 10 * aliveCount;
    state_.offsetY = (10 + state_.clientHeight) * aliveCount;
  }

  // Text width is estimated as (font size - 2) pixels per character, capped at 1024. For example,
  // 60 characters at 12 pt need 600 pixels, so the client area, the info line, the text line and
  // the first bar each grow by 159 from 441.
  const int need1 = std::min(static_cast<int>(text.size()) * (state_.infoFontSize - 2), 1024);
  const int need2 = std::min(static_cast<int>(text2.size()) * (state_.ptLineFontSize - 2), 1024);
  const int need = std::max(need1, need2);
  if (need > state_.infoWidth) {
    const int grow = need - state_.infoWidth;
    state_.clientWidth += grow;
    state_.pbWidth += grow;
    state_.infoWidth += grow;
    state_.ptLineWidth += grow;
  }

  state_.info = IsFillerText(text) ? std::string() : std::string(text);

  if (max > 0) {
    state_.pbMax = max;
    state_.pbPos = 0;
    state_.pbVisible = true;
  }
  if (max2 > 0) {
    state_.pb2Max = max2;
    state_.pb2Pos = 0;
    state_.pb2Visible = true;
    // The height is computed from the height saved at the start of Prepare, plus the second bar's
    // height and 32: 69 + 18 + 32 = 119.
    state_.clientHeight = preparedHeight_ + state_.pb2Height + 32;
  }
  if (!text2.empty()) {
    state_.ptLineTop = state_.pbTop;
    state_.ptLineVisible = true;
  }
  // The first step shows the window; it carries the second text so that the
  // line is not blanked the moment it appears.
  Step(text2);
}

void TfrmWait::Step(std::string_view text) {
  if (state_.pbVisible && state_.pbPos < state_.pbMax) ++state_.pbPos;
  if (state_.ptLineVisible) state_.ptLine = std::string(text);
  if (state_.pb2Visible) state_.pb2Pos = 0;
  Present();
}

void TfrmWait::SetPosition(int n) {
  if (state_.pbVisible) state_.pbPos = std::clamp(n, 0, state_.pbMax);
  Present();
}

void TfrmWait::Present() {
  state_.visible = true;
  if (!view_) view_ = Ui().CreateWaitView();
  view_->Show(state_);
  view_->ProcessEvents();
}

void ReplicateChar(char c, int n, std::string& s) { s.assign(n > 0 ? static_cast<std::size_t>(n) : 0, c); }

}  // namespace kv
