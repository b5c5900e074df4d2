// Making a shown window the active one, so that Qt's keys and focus go to it.
#pragma once

#include <QApplication>
#include <QTest>
#include <QWidget>

namespace kv::xtest {

// Window tests running beside this one on the same display may hold the
// display's focus; Qt is then told directly which window is active.
// Another test's window may take the focus back at any moment, so this tries
// again for a while before it gives up.
inline bool MakeActive(QWidget* window) {
  for (int attempt = 0; attempt < 10; ++attempt) {
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window, attempt == 0 ? 1000 : 200)) QApplication::setActiveWindow(window);
    QTest::qWait(10);  // a focus change already on its way arrives before the answer
    if (window->isActiveWindow()) return true;
  }
  return window->isActiveWindow();
}

}  // namespace kv::xtest
