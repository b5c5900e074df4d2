// Every window in Czech and in one font: Qt's own dialogs and context menus
// through Qt's Czech catalogue, menus and popups in the windows' font family.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QAbstractItemView>
#include <functional>
#include <memory>

#include "app/datastore.h"
#include "app/ui/desktop.h"
#include "app/ui/mainwindow.h"
#include "foundation/cp1250.h"
#include "foundation/vtmsg.h"
#include "settings/support/tempregistry.h"
#include "support/fakeui.h"
#include "support/modalwait.h"
#include "app/support/userfolders.h"

namespace kv {
namespace {

using xtest::When;

// Collects the text of every label and then every button anywhere below the widget; a caption held
// in any other kind of widget is not in the list, so the import test cannot see it.
QStringList Texts(QWidget* w) {
  QStringList t;
  for (auto* l : w->findChildren<QLabel*>()) t << l->text();
  for (auto* b : w->findChildren<QAbstractButton*>()) t << b->text();
  return t;
}

// Each test runs with a temporary folder as the program's home and as the user's folders, a
// temporary registry and a fake UI installed; members are built in declaration order, so dir_
// exists before user_ reads its path.
class CzechDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    fake_.ProgramFile = Utf8ToCp1250((dir_.path() + "/kalvento").toStdString());
    // Without the Czech catalogue the checks below would compare English texts, so the test stops
    // here.
    ASSERT_TRUE(ui::PrepareDesktop(*qApp)) << "Qt's Czech catalogue is not installed";
  }
  // Clears the data store so the next test starts without one left over.
  void TearDown() override { ResetDataStore(); }

  QTemporaryDir dir_;
  // The file dialog keeps its history in the user's settings folder.
  testsupport::UserFolders user_{dir_.path().toStdString()};
  testsupport::TempRegistry reg_;
  testsupport::FakeUi fake_;
  testsupport::FakeUi::Installed installed_{fake_};
};

TEST_F(CzechDesktop, TheImportsFileDialogSpeaksCzech) {
  ResetDataStore();
  ui::MainWindow w;
  w.findChild<QTimer*>("StartTimer")->stop();
  QStringList texts;
  // The handler is registered before ImportPortal opens the modal dialog; it reads the texts and
  // rejects the dialog so that ImportPortal returns.
  When("the window", [](QWidget* d) { return qobject_cast<QFileDialog*>(d) != nullptr; },
       [&](QWidget* d) {
         texts = Texts(d);
         static_cast<QFileDialog*>(d)->reject();
       });
  w.ImportPortal();
  // The "&" marks a mnemonic letter as Qt keeps it in the text.
  for (const char* czech : {"Hledat v:", "Název &souboru:", "Soubory typu:", "&Otevřít", "Zrušit"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(czech))) << czech << " in " << texts.join("|").toStdString();
  for (const char* english : {"Look in:", "&Open", "Cancel"}) EXPECT_FALSE(texts.contains(english)) << english;
}

TEST_F(CzechDesktop, AnEditsContextMenuSpeaksCzech) {
  QLineEdit e;
  std::unique_ptr<QMenu> m(e.createStandardContextMenu());
  QStringList t;
  // Keeps only the part before a tab, so "&Kopírovat\tCtrl+C" becomes "&Kopírovat".
  for (auto* a : m->actions()) t << a->text().section('\t', 0, 0);
  for (const char* czech : {"&Kopírovat", "&Vložit", "Vybrat vše"})
    EXPECT_TRUE(t.contains(QString::fromUtf8(czech))) << czech << " in " << t.join("|").toStdString();
}

// Menus and popups are windows of their own that inherit no font from the
// window they belong to; they must still show the windows' family.
TEST_F(CzechDesktop, MenusAndPopupsUseTheWindowsFont) {
  ResetDataStore();
  ui::MainWindow w;
  w.findChild<QTimer*>("StartTimer")->stop();
  w.show();
  // The client area's family is the reference every menu and popup below is compared with.
  const QString family = w.findChild<QWidget*>("ClientArea")->fontInfo().family();
  EXPECT_EQ(family.toStdString(), "Liberation Sans");
  QMenu* input = w.findChild<QMenu*>("Vstupndata1");
  ASSERT_NE(input, nullptr);
  // The menu is opened as a popup at a point inside the shown window before its font is read.
  input->popup(w.mapToGlobal(QPoint(10, 10)));
  EXPECT_EQ(input->fontInfo().family().toStdString(), family.toStdString());
  input->hide();
  QLineEdit edit;
  std::unique_ptr<QMenu> context(edit.createStandardContextMenu());
  EXPECT_EQ(context->fontInfo().family().toStdString(), family.toStdString());
  QComboBox combo;
  combo.addItem("NE");
  combo.show();
  combo.showPopup();
  // The combo's list shows in a window of its own, so that window's font is checked.
  EXPECT_EQ(combo.view()->window()->fontInfo().family().toStdString(), family.toStdString());
  combo.hidePopup();
}

}  // namespace
}  // namespace kv
