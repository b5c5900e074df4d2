// Making a shown window the active one, so that Qt's keys and focus go to it.
#pragma once

#include <QApplication>
#include <QTest>
#include <QWidget>

namespace kv::xtest {

// Window tests running beside this one on the same display may hold the
// display's focus; Qt is then told directly which window is active.
inline bool MakeActive(QWidget* window) {
  window->activateWindow();
  if (!QTest::qWaitForWindowActive(window, 1000)) QApplication::setActiveWindow(window);
  return window->isActiveWindow();
}

}  // namespace kv::xtest
