// maincommands: the main window's command texts and file names, kept apart
// from the widgets.
#pragma once

#include <string>
#include <string_view>
#include <utility>

namespace kv {

// The two export targets of a chosen file N: N's folder, N's name without its
// extension, "-days." or "-months.", N's extension ("data.sql" ->
// "data-days.sql", "data-months.sql"). A name without extension keeps none.
std::pair<std::string, std::string> ExportTargetNames(std::string_view fileName);

// The start-up notice when no office suite was found (CP1250, CR LF breaks).
std::string NoOfficeText();

// "Nápověda": opens the README beside the program with the desktop's handler.
// The handler runs detached and cannot report a missing file, so a missing
// README is reported here, as is a handler that cannot be started.
void OpenProgramHelp();

}  // namespace kv
