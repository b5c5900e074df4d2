// The very first start as the program runs it: the real message boxes, the
// application's own event loop and the start timer. Every refusal inside the
// forced mode list must lead back to the list; only closing the list with a
// mode in it lets the main window appear, and the program goes on running.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QDate>
#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "adapters/qt/qtuiservices.h"
#include "app/datastore.h"
#include "app/ui/desktop.h"
#include "app/ui/mainwindow.h"
#include "foundation/DateFunc.h"
#include "foundation/cp1250.h"
#include "settings/support/tempregistry.h"
#include "support/modalwait.h"

namespace kv {
namespace {

// The program's Qt services with its files in a test folder and a fixed day.
class FolderServices : public QtUiServices {
 public:
  explicit FolderServices(std::string program) : program_(std::move(program)) {}
  std::int32_t Today() override { return DateFunc::DMYToSerialDate(15, 6, 2024); }
  std::string ProgramPath() override { return program_; }

 private:
  std::string program_;
};

constexpr int kGiveUp = 99;

// A window that never comes fails the test and ends the event loop.
void When(const char* what, std::function<bool(QWidget*)> match, std::function<void(QWidget*)> act) {
  xtest::When(what, std::move(match), std::move(act), [](QWidget*) { QCoreApplication::exit(kGiveUp); });
}

std::function<bool(QWidget*)> Named(const char* name) {
  return [name](QWidget* w) { return w->objectName() == name; };
}

std::function<bool(QWidget*)> Box(const char* utf8Text) {
  return [utf8Text](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    return box && box->text() == QString::fromUtf8(utf8Text);
  };
}

void PressBoxOk(QWidget* w) { static_cast<QMessageBox*>(w)->button(QMessageBox::Ok)->click(); }

void FillEditor(QWidget* e, const QDate& day) {
  e->findChild<QCalendarWidget*>("MonthCalendar1")->setSelectedDate(day);
  e->findChild<QRadioButton*>("RadioButton1")->click();
  e->findChild<QLineEdit*>("Edit1")->setText("2000");
  e->findChild<QLineEdit*>("esilovka")->setText("3000");
  e->findChild<QLineEdit*>("edistr")->setText("1500");
  QTest::mouseClick(e->findChild<QPushButton*>("BitBtn1"), Qt::LeftButton);
}

TEST(FirstStart, ATakenDateLeadsBackToTheListAndTheProgramGoesOn) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  testsupport::TempRegistry reg;
  FolderServices services(Utf8ToCp1250((dir.path() + "/kalvento").toStdString()));
  UiServices* previous = SetUiServices(&services);
  ui::PrepareDesktop(*qApp);
  ResetDataStore();

  bool listBack = false;
  int linesAfterRefusal = -1;
  bool mainShown = false;
  When("the first-start notice", Box("Nejprve je nutné nastavit režim účtování"), [&](QWidget* notice) {
    When("the editor", Named("Form2"), [&](QWidget* editor) {
      When("the mode list", Named("Form3"), [&](QWidget* list) {
        When("the editor again", Named("Form2"), [&](QWidget* again) {
          When("the refusal", Box("Toto datum je již nastaveno."), [&](QWidget* refusal) {
            When("the mode list after the refusal", Named("Form3"), [&](QWidget* back) {
              listBack = true;
              linesAfterRefusal = back->findChild<QListWidget*>("LB")->count();
              static_cast<QDialog*>(back)->reject();
              QTimer::singleShot(300, [&] {
                for (QWidget* w : QApplication::topLevelWidgets())
                  if (w->objectName() == "Form1") mainShown = w->isVisible();
                QCoreApplication::exit(0);
              });
            });
            PressBoxOk(refusal);
          });
          FillEditor(again, QDate(2024, 1, 1));
        });
        // The list's context menu: "Přidat".
        list->findChild<QAction*>("Pidat1")->trigger();
      });
      // A price that is not a whole number is refused, and the editor comes back.
      When("the editor after its refusal", Named("Form2"), [&](QWidget* again) { FillEditor(again, QDate(2024, 1, 1)); });
      When("the editor's refusal", Box("Částka za 1 MWh silové elektřiny není celé číslo"), PressBoxOk);
      editor->findChild<QLineEdit*>("esilovka")->setText("2900,5");
      QTest::mouseClick(editor->findChild<QPushButton*>("BitBtn1"), Qt::LeftButton);
    });
    PressBoxOk(notice);
  });

  int rc;
  {
    ui::MainWindow w;
    w.SetOfficeDetector([] { return 1; });
    w.show();
    // An event loop that ends without a word (the fault) ends with 0 before the
    // list came back; a stuck road ends after the give-up time.
    QTimer::singleShot(60000, [] { QCoreApplication::exit(kGiveUp); });
    rc = QApplication::exec();
  }
  ResetDataStore();
  SetUiServices(previous);
  EXPECT_NE(rc, kGiveUp);
  EXPECT_TRUE(listBack);
  EXPECT_EQ(linesAfterRefusal, 1);
  EXPECT_TRUE(mainShown);
}

}  // namespace
}  // namespace kv
