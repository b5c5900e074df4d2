#include "app/ui/filedialogs.h"

#include <QDateTime>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QSettings>
#include <QStringList>
#include <QTreeView>
#include <algorithm>

#include "app/privatefolders.h"
#include "app/ui/qtext.h"
#include "app/ui/uilook.h"
#include "foundation/cp1250.h"
#include "foundation/vtmsg.h"

namespace kv::ui {

namespace {

// Qt's file model: name, size, type, date modified.
constexpr int kSizeColumn = 1;
constexpr int kTypeColumn = 2;
constexpr int kDateColumn = 3;

// Room for the file names beside the other columns.
constexpr int kDialogWidth = 780;
constexpr int kDialogHeight = 460;

QString Utf8(const char* s) { return QString::fromUtf8(s); }

}  // namespace

QString CzechFileSize(qint64 bytes) {
  if (bytes < 1024) {
    const char* unit = bytes == 1 ? "bajt" : (bytes >= 2 && bytes <= 4) ? "bajty" : "bajtů";
    return QString::number(bytes) + ' ' + Utf8(unit);
  }
  static const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB"};
  double value = static_cast<double>(bytes) / 1024.0;
  int unit = 0;
  while (value >= 1024.0 && unit < 4) {
    value /= 1024.0;
    ++unit;
  }
  // One decimal with a decimal comma, whatever the system locale.
  return QString::number(value, 'f', 1).replace('.', ',') + ' ' + kUnits[unit];
}

QVariant CzechFileColumns::data(const QModelIndex& index, int role) const {
  const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
  if (role != Qt::DisplayRole || !files || !index.isValid()) return QIdentityProxyModel::data(index, role);
  const QModelIndex source = mapToSource(index);
  switch (index.column()) {
    case kSizeColumn:
      if (files->isDir(source)) return QString();
      return CzechFileSize(files->size(source));
    case kTypeColumn: {
      // A file's type is the name that the system's type catalogue gives it
      // in the program's language; Qt's own names for the rest stay English.
      const QFileInfo info = files->fileInfo(source);
      if (info.isRoot()) return Utf8("Disk");
      if (info.isDir()) return Utf8("Složka");
      if (!info.exists()) return Utf8("Zástupce");
      return QIdentityProxyModel::data(index, role);
    }
    case kDateColumn: {
      const QDateTime t = files->lastModified(source);
      return t.isValid() ? t.toString(QStringLiteral("dd.MM.yyyy H:mm")) : QString();
    }
    default: return QIdentityProxyModel::data(index, role);
  }
}

void MakeFileDialogCzech(QFileDialog& dialog) {
  dialog.setProxyModel(new CzechFileColumns(&dialog));
  if (auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
    QHeaderView* h = tree->header();
    h->setStretchLastSection(false);
    h->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int c : {kSizeColumn, kTypeColumn, kDateColumn}) h->setSectionResizeMode(c, QHeaderView::ResizeToContents);
  }
  dialog.resize(std::max(dialog.width(), kDialogWidth), std::max(dialog.height(), kDialogHeight));
}

CarriedPath CarryDialogPath(const QString& path, bool exportTarget) {
  const QList<uint> chars = path.toUcs4();
  for (qsizetype i = 0; i < chars.size(); ++i) {
    const char32_t c = chars[i];
    const bool backslash = c == U'\\';
    const bool colon = exportTarget && c == U':';
    if (!backslash && !colon && UnicodeToCp1250(c) >= 0) continue;
    // The name (folder or file) that holds it, with every character that
    // cannot be shown written as its code.
    qsizetype from = i, to = i;
    while (from > 0 && chars[from - 1] != U'/') --from;
    while (to < chars.size() && chars[to] != U'/') ++to;
    std::string name;
    for (qsizetype k = from; k < to; ++k) {
      const int b = UnicodeToCp1250(chars[k]);
      name += b >= 0 ? std::string(1, static_cast<char>(b)) : "<" + CodePointName(chars[k]) + ">";
    }
    CarriedPath refused;
    if (backslash)
      refused.refusal = "Název „"_cp + name +
                        "“ obsahuje znak \\, který program bere jako oddělovač složek. Zvolte jiný název nebo jiné místo."_cp;
    else if (colon)
      refused.refusal = "Název „"_cp + name +
                        "“ obsahuje znak :, který export bere jako oddělovač v cestě. Zvolte jiný název nebo jiné místo."_cp;
    else
      refused.refusal = "Název „"_cp + name + "“ obsahuje znak "_cp + CodePointName(c) +
                        ", se kterým program neumí pracovat. Zvolte jiný název nebo jiné místo."_cp;
    return refused;
  }
  return {Cp(path), {}};
}

namespace {

// Runs the dialog until it gives a path the program can carry or is
// cancelled ("").
std::string Ask(QFileDialog& dialog, bool exportTarget) {
  KeepEnterInOpenFields(&dialog);
  for (;;) {
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    const CarriedPath chosen = CarryDialogPath(dialog.selectedFiles().front(), exportTarget);
    if (chosen.refusal.empty()) return chosen.path;
    ShowMessageBox(chosen.refusal, "Chyba", kMbOk, kMiError);
  }
}

// Qt writes the folders the dialogs visited into its own settings file as a
// dialog goes, with the umask's modes: where the owner keeps reports and
// exports is the owner's to know. Qt keeps the mode of the file it rewrites.
// The config folder may be a link (dotfile tools make it one); the file
// itself is narrowed only when it is no link.
void NarrowQtDialogSettings() {
  const QFileInfo file(QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName());
  const QString folder = QDir(file.absolutePath()).canonicalPath();
  if (folder.isEmpty()) return;
  NarrowOwnFolders({{folder.toStdString(), {file.fileName().toStdString()}, false, false}});
}

}  // namespace

std::string ChooseFileToOpen(QWidget* parent, const std::string& title, const std::string& filter) {
  // "description|mask|description|mask" becomes Qt's "description (mask);;...".
  const QStringList parts = Q(filter).split('|');
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2) filters << parts[i] + " (" + parts[i + 1] + ")";
  std::string chosen;
  {
    QFileDialog dialog(parent, Q(title));
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setNameFilters(filters);
    MakeFileDialogCzech(dialog);
    chosen = Ask(dialog, false);
  }
  NarrowQtDialogSettings();
  return chosen;
}

std::string ChooseExportTarget(QWidget* parent) {
  std::string chosen;
  {
    QFileDialog dialog(parent, Q("Exportovat do souboru"));
    dialog.setObjectName("SaveDialog1");
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setDefaultSuffix("dbf");
    // The chosen name is never written itself; the export asks about the
    // files it writes.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setNameFilters({Q("DBF soubor (*.dbf)"), Q("MySQL (*.sql)")});
    MakeFileDialogCzech(dialog);
    chosen = Ask(dialog, true);
  }
  NarrowQtDialogSettings();
  return chosen;
}

}  // namespace kv::ui
