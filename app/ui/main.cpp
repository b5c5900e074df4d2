// kalvento: the program. The modules start before any window exists (the
// shadow-copy switches work without a display); without a display it then
// says how to start it headless.
#include <QApplication>
#include <QIcon>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/ui/desktop.h"
#include "app/ui/mainwindow.h"
#include "export/vss.h"
#include "foundation/appcore.h"
#include "foundation/lanadapter.h"
#include "adapters/qt/qtfontpass.h"
#include "adapters/qt/qtuiservices.h"
#include "adapters/uno/unosheet.h"

namespace {

// The modules' end, in the reverse order of their start, on every way out of main.
struct ModulesEnd {
  ~ModulesEnd() {
    kv::FinalizeShadowCopyUnit();
    kv::FinalizeNetworkTables();
  }
};

bool HasDisplay() {
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  return std::getenv("DISPLAY") || std::getenv("WAYLAND_DISPLAY") || (platform && *platform);
}

}  // namespace

int main(int argc, char** argv) {
  // The office bridge writes to a pipe; an office that died must show as a
  // failed write, not end the program.
  std::signal(SIGPIPE, SIG_IGN);

  const std::vector<std::string> params(argv + (argc > 0 ? 1 : 0), argv + argc);
  kv::SetProgramParams(params);
  kv::InitializeStartupEnvironment();
  kv::InitializeNetworkTables();
  ModulesEnd modulesEnd;
  kv::InitializeShadowCopyUnit(params);

  if (!HasDisplay()) {
    std::fputs("Kalvento needs a graphical display. Without one, start it on a virtual display: xvfb-run kalvento\n",
               stderr);
    return 1;
  }
  QApplication app(argc, argv);
  kv::InstallQtFontPass();
  kv::InitializeFormApplication(false);
  QApplication::setApplicationName("Kalvento");
  // The desktop entry's name, so the window is matched to its menu entry and icon.
  QGuiApplication::setDesktopFileName("kalvento");
  kv::ui::PrepareDesktop(app);
  // The icon the desktop entry installs; the build tree's program has none.
  QApplication::setWindowIcon(QIcon::fromTheme("kalvento"));
  kv::RegisterUnoSheetServer();
  kv::QtUiServices services;
  kv::SetUiServices(&services);
  // The engine's lock waits and rebuilds and an office that starts let the
  // windows paint.
  kv::SetIdleHook(&kv::QtIdleStep);
  int rc;
  {
    kv::ui::MainWindow w;
    kv::AutoChangeAppFont(nullptr);  // the windows are made
    w.show();
    rc = app.exec();
  }
  // A workbook left open in the office keeps its bridge to this process: it
  // ends here, while the UNO runtime is whole, not during the exit.
  kv::EndUnoSheetServer();
  kv::SetIdleHook(nullptr);
  kv::SetUiServices(nullptr);
  return rc;
}
