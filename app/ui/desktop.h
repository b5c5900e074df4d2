// desktop: what the application object needs before the first window so that
// every window speaks Czech and uses one font.
//
// Qt's own texts (file dialogs, standard buttons, the edit fields' context
// menus) come from Qt's Czech catalogue; the catalogue is looked for in Qt's
// translation folder. One font family serves the windows, the menus and the
// popups: the windows set it themselves, and the application font carries it
// to the top-level popups (menus, combo lists, tool tips) that inherit nothing
// from a window.
#pragma once

#include <QString>

class QApplication;

namespace kv::ui {

// Installs the Czech catalogue and the program's font on the application.
// False when the catalogue was not found (Qt's texts then stay English).
bool PrepareDesktop(QApplication& app);

// The catalogue file PrepareDesktop loads ("" when none is installed).
QString QtCzechCatalogue();

}  // namespace kv::ui
