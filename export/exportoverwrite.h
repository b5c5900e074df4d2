// exportoverwrite: the question before an export replaces files that exist.
// The name chosen in the save dialog is never written itself (the main
// window's export writes "<name>-days" and "<name>-months" in the form the
// extension picks, "data.txt" giving "data-days.sql"), so the dialog's own
// question about it asks about the wrong file; this one names the files the
// export puts in place.
//
// Invariants:
// - A name that exists in any form counts, a dangling link too: the export
//   renames its result over the name.
// - Nothing is asked, and the answer is yes, when none of the files exists.
#pragma once

#include <string>
#include <vector>

namespace kv {

// The files that exports to `targets` would put in place and that exist now,
// in the targets' order.
std::vector<std::string> ExistingExportFiles(const std::vector<std::string>& targets);

// The question naming those files (CP1250, CR LF breaks).
std::string ExportOverwriteQuestion(const std::vector<std::string>& existing);

// True when the exports to `targets` replace nothing, or the user answers
// "Ano" to the question (caption "Potvrzení").
bool ConfirmExportOverwrite(const std::vector<std::string>& targets);

}  // namespace kv
