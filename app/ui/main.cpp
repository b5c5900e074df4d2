// kalvento: the program. Without a display it says how to start it headless.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app/ui/mainwindow.h"
#include "platform/qt/qtuiservices.h"
#include "platform/uno/unosheet.h"

int main(int argc, char** argv) {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY") && !(platform && *platform)) {
    std::fputs("Kalvento needs a graphical display. Without one, start it headless: xvfb-run scripts/kv run\n",
               stderr);
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("Kalvento");
  kv::RegisterUnoSheetServer();
  kv::QtUiServices services;
  kv::SetUiServices(&services);
  int rc;
  {
    kv::ui::MainWindow w;
    w.show();
    rc = app.exec();
  }
  kv::SetUiServices(nullptr);
  return rc;
}
