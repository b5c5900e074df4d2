#include "app/maincommands.h"

#include "foundation/appcore.h"
#include "foundation/cp1250.h"
#include "foundation/filefunc.h"
#include "foundation/uiservices.h"
#include "foundation/vtmsg.h"

namespace kv {

std::pair<std::string, std::string> ExportTargetNames(std::string_view fileName) {
  const std::size_t slash = fileName.find_last_of("/\\");
  const std::size_t nameStart = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t dot = fileName.rfind('.');
  std::string_view base = fileName, ext;
  if (dot != std::string_view::npos && dot >= nameStart) {
    base = fileName.substr(0, dot);
    ext = fileName.substr(dot + 1);
  }
  auto target = [&](std::string_view part) {
    std::string s(base);
    s += part;
    if (!ext.empty()) s.append(".").append(ext);
    return s;
  };
  return {target("-days"), target("-months")};
}

std::string NoOfficeText() {
  return "Nebyl nalezen žádný Office. Je potřeba mít buď MS-Office, nebo LibreOffice (OpenOffice) s povolenými ActiveX."
         "\r\n\r\n"
         "Bez nainstalovaných Office nelze importovat XLS sestavu, je nutné ji přeuložit do CSV s položkami oddělenými středníkem."_cp;
}

void OpenProgramHelp() {
  const std::string program = Ui().ProgramPath();
  const std::size_t slash = program.find_last_of('/');
  const std::string readme = (slash == std::string::npos ? std::string() : program.substr(0, slash + 1)) + "README.md";
  if (!PathExists(readme) || !ShellOpen(readme))
    ShowMessageBox("Nápovědu nelze otevřít: "_cp + readme, "Chyba", kMbOk, kMiError);
}

}  // namespace kv
