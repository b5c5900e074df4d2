// Acting on a modal window that a call about to be made will open: the
// action is set up first and runs from the event loop the window starts.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

namespace kv::xtest {

// What happens to the active modal window (perhaps none) when the awaited
// one never came: a dialog is rejected so that its event loop ends.
inline void RejectDialog(QWidget* w) {
  if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
}

// Runs `act` once on the active modal window as soon as `match` accepts it.
// After 10 s the test fails ("<what> never came") and `giveUp` runs on the
// active modal window then, so that nothing hangs.
inline void When(std::string what, std::function<bool(QWidget*)> match, std::function<void(QWidget*)> act,
                 std::function<void(QWidget*)> giveUp = RejectDialog) {
  auto* timer = new QTimer;
  auto ticks = std::make_shared<int>(0);
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [=] {
    QWidget* w = QApplication::activeModalWidget();
    if (w && w->isVisible() && match(w)) {
      timer->stop();
      timer->deleteLater();
      act(w);
    } else if (++*ticks > 500) {
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << what << " never came";
      giveUp(w);
    }
  });
  timer->start();
}

}  // namespace kv::xtest
