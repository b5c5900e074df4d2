// Every window in Czech and in one font: Qt's own dialogs and context menus
// through Qt's Czech catalogue, menus and popups in the windows' font family,
// and message boxes wide enough for their whole caption.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QAbstractItemView>
#include <QFontInfo>
#include <functional>
#include <memory>

#include "adapters/qt/qtuiservices.h"
#include "app/datastore.h"
#include "app/ui/desktop.h"
#include "app/ui/mainwindow.h"
#include "foundation/cp1250.h"
#include "foundation/vtmsg.h"
#include "settings/support/tempregistry.h"
#include "support/fakeui.h"
#include "app/support/userfolders.h"

namespace kv {
namespace {

// Runs `act` on the active modal window once `match` accepts it; after 10 s
// the test fails and the window is rejected so that nothing hangs.
void When(std::function<bool(QWidget*)> match, std::function<void(QWidget*)> act) {
  auto* timer = new QTimer;
  auto ticks = std::make_shared<int>(0);
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [=] {
    QWidget* w = QApplication::activeModalWidget();
    if (w && w->isVisible() && match(w)) {
      timer->stop();
      timer->deleteLater();
      act(w);
    } else if (++*ticks > 500) {
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << "the window never came";
      if (auto* d = qobject_cast<QDialog*>(w)) d->reject();
    }
  });
  timer->start();
}

QStringList Texts(QWidget* w) {
  QStringList t;
  for (auto* l : w->findChildren<QLabel*>()) t << l->text();
  for (auto* b : w->findChildren<QAbstractButton*>()) t << b->text();
  return t;
}

class CzechDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    fake_.ProgramFile = Utf8ToCp1250((dir_.path() + "/kalvento").toStdString());
    ASSERT_TRUE(ui::PrepareDesktop(*qApp)) << "Qt's Czech catalogue is not installed";
  }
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
  When([](QWidget* d) { return qobject_cast<QFileDialog*>(d) != nullptr; },
       [&](QWidget* d) {
         texts = Texts(d);
         static_cast<QFileDialog*>(d)->reject();
       });
  w.ImportPortal();
  for (const char* czech : {"Hledat v:", "Název &souboru:", "Soubory typu:", "&Otevřít", "Zrušit"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(czech))) << czech << " in " << texts.join("|").toStdString();
  for (const char* english : {"Look in:", "&Open", "Cancel"}) EXPECT_FALSE(texts.contains(english)) << english;
}

TEST_F(CzechDesktop, AnEditsContextMenuSpeaksCzech) {
  QLineEdit e;
  std::unique_ptr<QMenu> m(e.createStandardContextMenu());
  QStringList t;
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
  const QString family = w.findChild<QWidget*>("ClientArea")->fontInfo().family();
  EXPECT_EQ(family.toStdString(), "Liberation Sans");
  QMenu* input = w.findChild<QMenu*>("Vstupndata1");
  ASSERT_NE(input, nullptr);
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
  EXPECT_EQ(combo.view()->window()->fontInfo().family().toStdString(), family.toStdString());
  combo.hidePopup();
}

// The window frame puts its icon and buttons beside the caption; a box as
// narrow as its short text cut "Info" down to "…".
TEST_F(CzechDesktop, AMessageBoxShowsItsWholeCaption) {
  QtUiServices real;
  UiServices* previous = SetUiServices(&real);
  struct Case {
    const char* text;
    const char* caption;
  } cases[] = {{"Hotovo...", "Info"}, {"Chyba", "Fatální chyba databáze"}, {"OK", "Potvrzení"}};
  for (const auto& c : cases) {
    int width = 0;
    When([](QWidget* d) { return qobject_cast<QMessageBox*>(d) != nullptr; },
         [&](QWidget* d) {
           width = d->width();
           static_cast<QMessageBox*>(d)->button(QMessageBox::Ok)->click();
         });
    ShowMessageBox(Utf8ToCp1250(c.text), Utf8ToCp1250(c.caption), kMbOk, kMiDefault);
    // The caption in a bold title font a size above the text's, beside room
    // for a frame's icon and three buttons.
    QFont title = QApplication::font();
    title.setBold(true);
    title.setPointSizeF(QFontInfo(title).pointSizeF() + 2);
    const int needed = QFontMetrics(title).horizontalAdvance(QString::fromUtf8(c.caption)) + 4 * 24 + 24;
    EXPECT_GE(width, needed) << c.caption;
  }
  SetUiServices(previous);
}

}  // namespace
}  // namespace kv
