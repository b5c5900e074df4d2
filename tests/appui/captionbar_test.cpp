// Message boxes on a desktop with a window manager show their whole caption
// in the title bar. The title bars are read back from the screen as another
// X client would: the caption as the manager draws it in a wide window is
// looked for, pixel by pixel, in the title bar of the box. A caption the
// manager had to cut ("Fatální chyba da…") is not found there.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "adapters/qt/qtuiservices.h"
#include "foundation/cp1250.h"
#include "foundation/vtmsg.h"
#include "support/desktopenv.h"
#include "support/modalwait.h"
#include "support/xdisplay.h"

namespace kv {
namespace {

using xtest::When;

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new xtest::Desktop);

// Pixels of a rectangle, row by row.
struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned long> px;
  unsigned long At(int x, int y) const { return px[static_cast<std::size_t>(y * width + x)]; }
};

// The title bar of a shown window as the manager draws it: the top of its
// frame, read once the window is framed and active and the bar is drawn the
// same twice in a row. Empty when that never happens.
Picture TitleBar(const xtest::XDisplay& x, QWidget* w) {
  const Window client = static_cast<Window>(w->winId());
  Picture last;
  for (int tries = 0; tries < 150; ++tries) {
    QTest::qWait(30);
    long extents[4];
    const Window frame = x.Frame(client);
    if (frame == client || !x.FrameExtents(client, extents) || extents[2] <= 0) continue;
    if (x.ActiveWindow() != client) {
      w->activateWindow();
      continue;
    }
    XWindowAttributes a{};
    XGetWindowAttributes(x.get(), frame, &a);
    int fx = 0, fy = 0;
    x.Origin(frame, fx, fy);
    Picture bar{a.width, static_cast<int>(extents[2]), x.Pixels(fx, fy, a.width, static_cast<int>(extents[2]))};
    if (!bar.px.empty() && bar.width == last.width && bar.px == last.px) return bar;
    last = std::move(bar);
  }
  ADD_FAILURE() << "the title bar of \"" << w->windowTitle().toStdString() << "\" was never drawn";
  return {};
}

Picture TitleBarOfWindow(const xtest::XDisplay& x, const QString& caption, int width) {
  QWidget w;
  w.setWindowTitle(caption);
  w.setFixedSize(width, 60);
  w.show();
  Picture bar = TitleBar(x, &w);
  w.hide();
  return bar;
}

// The caption as the manager draws it where it has room: the pixels in which
// a wide window's title bar differs from the same bar with a blank caption.
struct Glyphs {
  Picture pic;
  std::vector<bool> ink;
};

Glyphs CaptionGlyphs(const xtest::XDisplay& x, const QString& caption) {
  const Picture with = TitleBarOfWindow(x, caption, 900);
  const Picture without = TitleBarOfWindow(x, " ", 900);
  Glyphs g;
  if (with.px.empty() || with.width != without.width || with.height != without.height) return g;
  int left = with.width, right = -1, top = with.height, bottom = -1;
  for (int j = 0; j < with.height; ++j)
    for (int i = 0; i < with.width; ++i)
      if (with.At(i, j) != without.At(i, j)) {
        left = std::min(left, i), right = std::max(right, i);
        top = std::min(top, j), bottom = std::max(bottom, j);
      }
  if (right < 0) return g;
  g.pic = {right - left + 1, bottom - top + 1, {}};
  for (int j = top; j <= bottom; ++j)
    for (int i = left; i <= right; ++i) {
      g.pic.px.push_back(with.At(i, j));
      g.ink.push_back(with.At(i, j) != without.At(i, j));
    }
  return g;
}

// Whether every drawn pixel of the caption stands somewhere in the bar.
bool Shows(const Picture& bar, const Glyphs& g) {
  for (int dy = 0; dy + g.pic.height <= bar.height; ++dy)
    for (int dx = 0; dx + g.pic.width <= bar.width; ++dx) {
      bool all = true;
      for (int j = 0; j < g.pic.height && all; ++j)
        for (int i = 0; i < g.pic.width && all; ++i)
          if (g.ink[static_cast<std::size_t>(j * g.pic.width + i)] && bar.At(dx + i, dy + j) != g.pic.At(i, j))
            all = false;
      if (all) return true;
    }
  return false;
}

TEST(CaptionBar, AMessageBoxShowsItsWholeCaption) {
  xtest::XDisplay x;
  ASSERT_TRUE(x);
  QtUiServices real;
  UiServices* previous = SetUiServices(&real);
  struct Case {
    const char* text;
    const char* caption;
    int narrowWindow;  // a plain window this wide instead of a box; 0 for a box
    bool whole;
  } cases[] = {
      {"Hotovo...", "Info", 0, true},
      {"Chyba", "Fatální chyba databáze", 0, true},
      {"OK", "Potvrzení", 0, true},
      // The check itself sees a caption cut short.
      {"", "Fatální chyba databáze", 140, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caption);
    const QString caption = QString::fromUtf8(c.caption);
    const Glyphs glyphs = CaptionGlyphs(x, caption);
    ASSERT_FALSE(glyphs.ink.empty()) << "the caption was not found in a wide window";
    Picture bar;
    if (c.narrowWindow) {
      bar = TitleBarOfWindow(x, caption, c.narrowWindow);
    } else {
      When("the box", [](QWidget* d) { return qobject_cast<QMessageBox*>(d) != nullptr; },
           [&](QWidget* d) {
             bar = TitleBar(x, d);
             static_cast<QMessageBox*>(d)->button(QMessageBox::Ok)->click();
           });
      ShowMessageBox(Utf8ToCp1250(c.text), Utf8ToCp1250(c.caption), kMbOk, kMiDefault);
    }
    ASSERT_FALSE(bar.px.empty());
    EXPECT_EQ(Shows(bar, glyphs), c.whole) << "title bar " << bar.width << " wide";
  }
  SetUiServices(previous);
}

}  // namespace
}  // namespace kv
