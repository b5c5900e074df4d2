/*
 * Sets the Czech locale as the default and the design font on the application, then installs Qt's
 * Czech catalogue from Qt's translation folder; the translator is a named child of the
 * application, which is how a second call finds it and returns at once.
 */
#include "app/ui/desktop.h"

#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "app/ui/uilook.h"

namespace kv::ui {

QString QtCzechCatalogue() {
  const QString file = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_cs.qm";
  return QFileInfo::exists(file) ? file : QString();
}

bool PrepareDesktop(QApplication& app) {
  const QLocale czech(QLocale::Czech, QLocale::CzechRepublic);
  QLocale::setDefault(czech);
  app.setFont(DesignFont());

  // Installed once per application object, however often this runs.
  if (app.findChild<QTranslator*>(QStringLiteral("qtCzech"), Qt::FindDirectChildrenOnly)) return true;
  const QString catalogue = QtCzechCatalogue();
  auto* translator = new QTranslator(&app);
  translator->setObjectName(QStringLiteral("qtCzech"));
  // A failed load deletes the translator, so no unnamed-catalogue child is left behind and a later
  // call can try again.
  if (catalogue.isEmpty() || !translator->load(catalogue)) {
    delete translator;
    return false;
  }
  app.installTranslator(translator);
  return true;
}

}  // namespace kv::ui
