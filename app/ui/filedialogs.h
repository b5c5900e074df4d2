// filedialogs: the program's file dialogs - the imports' open dialog and the
// export's save dialog - and the paths they hand over.
//
// The dialogs are Qt's own (not the desktop's), in Czech whatever the system
// locale: Qt's texts come from its Czech catalogue, and the columns that Qt's
// file model formats by the system locale (size, type, date) are formatted
// here; the columns are as wide as their texts.
//
// Enter in the list of completions that the name field offers while the
// user types takes the completion into the field; only Enter in the field
// itself (or the dialog's button) chooses the file.
//
// A path from a dialog reaches the program whole or not at all: the program
// keeps paths in code page 1250, so a character that the code page lacks is
// refused, never replaced; so is a backslash, which on Linux belongs to a
// name but is a folder separator to the program's path routines (and a ":"
// in an export target, which the export's routines split at). A refused
// path is told to the user (the message names the character) and the dialog
// opens again; nothing has been created or written by then.
//
// Qt keeps the folders its dialogs visited in a settings file of its own;
// the dialogs leave it readable by the owner alone.
#pragma once

#include <QIdentityProxyModel>
#include <QString>
#include <string>

class QFileDialog;
class QWidget;

namespace kv::ui {

// The dialog's columns as a Czech desktop shows them: sizes "341 bajtů" or
// "1,5 kB", types "Složka" or the file type's Czech name, dates
// "13.12.2026 9:58". Over the dialog's own file model.
class CzechFileColumns : public QIdentityProxyModel {
 public:
  using QIdentityProxyModel::QIdentityProxyModel;
  QVariant data(const QModelIndex& index, int role) const override;
};

QString CzechFileSize(qint64 bytes);

// Puts the Czech columns under the dialog and sizes them to their texts.
void MakeFileDialogCzech(QFileDialog& dialog);

// A path from a dialog in the program's code page, or, when it cannot be
// carried, an empty path and the refusal (CP1250) that names the character.
// An export target is refused a ":" too: the export's path routines split a
// drive off at it, and would make a folder of what stands before it.
struct CarriedPath {
  std::string path;
  std::string refusal;
};
CarriedPath CarryDialogPath(const QString& path, bool exportTarget);

// The open dialog of an import: the chosen file (CP1250), "" when cancelled.
// `filter` is "description|mask|description|mask" (CP1250).
std::string ChooseFileToOpen(QWidget* parent, const std::string& title, const std::string& filter);
// The export's save dialog ("Exportovat do souboru"): the target (CP1250),
// "" when cancelled.
std::string ChooseExportTarget(QWidget* parent);

}  // namespace kv::ui
