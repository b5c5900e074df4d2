/*
 * Lists the files that exports to the given targets would put in place and that already exist. It
 * builds a CP1250 question naming them, with CR LF breaks, and shows it as a yes/no warning box
 * only when that list is not empty.
 */
#include "export/exportoverwrite.h"

#include "export/btexport.h"
#include "foundation/cp1250.h"
#include "foundation/filefunc.h"
#include "foundation/vtmsg.h"
#include "platform/fsys.h"

namespace kv {

std::vector<std::string> ExistingExportFiles(const std::vector<std::string>& targets) {
  std::vector<std::string> existing;
  for (const std::string& target : targets)
    for (const std::string& file : ExportFilesPlaced(target)) {
      fsys::EntryInfo info;
      // A zero result counts the file. The third argument is false, as where other code reads
      // is_link from the same call, so the entry itself is tested and a dangling link counts too.
      if (fsys::Stat(ToOsPath(file), info, false) == 0) existing.push_back(file);
    }
  return existing;
}

std::string ExportOverwriteQuestion(const std::vector<std::string>& existing) {
  // A single file switches both the opening line and the closing question to singular forms,
  // "soubor" and "ho".
  const bool one = existing.size() == 1;
  std::string text = one ? std::string("Export přepíše soubor, který už existuje:"_cp)
                         : std::string("Export přepíše soubory, které už existují:"_cp);
  for (const std::string& file : existing) text += "\r\n" + file;
  text += "\r\n\r\n";
  text += one ? std::string("Chcete ho přepsat?"_cp) : std::string("Chcete je přepsat?"_cp);
  return text;
}

bool ConfirmExportOverwrite(const std::vector<std::string>& targets) {
  const std::vector<std::string> existing = ExistingExportFiles(targets);
  if (existing.empty()) return true;
  return ShowMessageBox(ExportOverwriteQuestion(existing), "Potvrzení"_cp, kMbYesNo, kMiWarning) == kMsgResultYes;
}

}  // namespace kv
