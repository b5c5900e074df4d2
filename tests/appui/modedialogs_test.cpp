// The settlement-mode dialogs on a real mode table: add, the refusals of a
// day that is taken, edit by double click, delete after a question.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDate>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/datastore.h"
#include "app/modeeditor.h"
#include "app/ui/modedialogs.h"
#include "app/ui/qtext.h"
#include "foundation/DateFunc.h"
#include "foundation/cp1250.h"
#include "support/activewindow.h"
#include "support/fakeui.h"
#include "support/programfolder.h"

namespace kv {
namespace {

std::int32_t D(int d, int m, int y) { return DateFunc::DMYToSerialDate(d, m, y); }

// Runs `action` on the editor as soon as it is the active modal window.
void WhenEditorOpens(std::function<void(QWidget*)> action) {
  auto* timer = new QTimer;
  auto ticks = std::make_shared<int>(0);
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, action, ticks] {
    QWidget* w = QApplication::activeModalWidget();
    const bool found = w && w->objectName() == "Form2" && w->isVisible();
    if (found || ++*ticks > 500) {
      timer->stop();
      timer->deleteLater();
      if (found) {
        action(w);
      } else {
        ADD_FAILURE() << "the editor never opened";
        if (w) qobject_cast<QDialog*>(w)->reject();
      }
    }
  });
  timer->start();
}

void SetEditor(QWidget* e, const QDate& day, bool sale, const char* price, int zeroIndex, const char* energy,
               const char* distr) {
  e->findChild<QCalendarWidget*>("MonthCalendar1")->setSelectedDate(day);
  e->findChild<QRadioButton*>(sale ? "RadioButton1" : "RadioButton2")->click();
  e->findChild<QLineEdit*>("Edit1")->setText(price);
  e->findChild<QComboBox*>("ComboBox1")->setCurrentIndex(zeroIndex);
  e->findChild<QLineEdit*>("esilovka")->setText(energy);
  e->findChild<QLineEdit*>("edistr")->setText(distr);
}

void PressOk(QWidget* e) {
  auto* ok = e->findChild<QPushButton*>("BitBtn1");
  if (!ok) {
    ADD_FAILURE() << "no OK button";
    qobject_cast<QDialog*>(e)->reject();
    return;
  }
  QTest::mouseClick(ok, Qt::LeftButton);
}

class ModeDialogs : public xtest::ProgramFolderTest {
 protected:
  void SetUp() override {
    ProgramFolderTest::SetUp();
    if (HasFatalFailure()) return;
    InitDataStore();
    OpenSettlementTable();
    LoadSettlementModes();
    editor_ = std::make_unique<ui::ModeEditDialog>(nullptr);
    list_ = std::make_unique<ui::ModeListDialog>(nullptr, editor_.get());
    list_->show();
  }
  void TearDown() override {
    list_.reset();
    editor_.reset();
    ProgramFolderTest::TearDown();
  }
  QListWidget* LB() { return list_->findChild<QListWidget*>("LB"); }
  std::vector<std::string> Lines() {
    std::vector<std::string> l;
    for (int i = 0; i < LB()->count(); ++i) l.push_back(ui::Cp(LB()->item(i)->text()));
    return l;
  }

  std::unique_ptr<ui::ModeEditDialog> editor_;
  std::unique_ptr<ui::ModeListDialog> list_;
};

TEST_F(ModeDialogs, AddEditAndDelete) {
  // The first mode: sale at 1100 from 1 January 2024.
  WhenEditorOpens([](QWidget* e) {
    SetEditor(e, QDate(2024, 1, 1), true, "1100", 0, "2800", "1600");
    PressOk(e);
  });
  list_->AddSetting();
  ASSERT_EQ(Lines(), (std::vector<std::string>{"01.01.2024   Výkup          1100/MWh    2800/MWh    1600/MWh"_cp}));

  // "Přidat" proposes today with the last mode's values; the day is taken
  // from the calendar, here one that exists: refused, nothing added.
  WhenEditorOpens([](QWidget* e) {
    EXPECT_EQ(e->findChild<QCalendarWidget*>("MonthCalendar1")->selectedDate(), QDate(2024, 6, 15));
    EXPECT_EQ(e->findChild<QLineEdit*>("Edit1")->text(), "1100");
    EXPECT_EQ(e->findChild<QLineEdit*>("esilovka")->text(), "2800");
    e->findChild<QCalendarWidget*>("MonthCalendar1")->setSelectedDate(QDate(2024, 1, 1));
    PressOk(e);
  });
  list_->findChild<QAction*>("Pidat1")->trigger();
  EXPECT_EQ(fake_.Messages.back().text, "Toto datum je již nastaveno."_cp);
  EXPECT_EQ(fake_.Messages.back().caption, "Chyba");
  EXPECT_EQ(Lines().size(), 1u);

  // A battery from 1 June, never zeroed.
  WhenEditorOpens([](QWidget* e) {
    SetEditor(e, QDate(2024, 6, 1), false, "0", 0, "2900", "1700");
    PressOk(e);
  });
  list_->AddSetting();
  ASSERT_EQ(Lines().size(), 2u);
  EXPECT_EQ(Lines()[1], "01.06.2024   Virt.baterie               2900/MWh    1700/MWh"_cp);
  EXPECT_EQ(ModeSalePrices.GetTag(1), -13);

  // Double click on the first line: moving it onto 1 June is refused.
  WhenEditorOpens([](QWidget* e) {
    EXPECT_EQ(e->findChild<QCalendarWidget*>("MonthCalendar1")->selectedDate(), QDate(2024, 1, 1));
    e->findChild<QCalendarWidget*>("MonthCalendar1")->setSelectedDate(QDate(2024, 6, 1));
    PressOk(e);
  });
  LB()->setCurrentRow(0);
  emit LB()->itemDoubleClicked(LB()->item(0));
  EXPECT_EQ(fake_.Messages.back().text, "Není povolena změna na již existující datum."_cp);
  EXPECT_EQ(Lines()[0].substr(0, 10), "01.01.2024");

  // An edit that is cancelled changes nothing; one that is confirmed does.
  WhenEditorOpens([](QWidget* e) { qobject_cast<QDialog*>(e)->reject(); });
  LB()->setCurrentRow(0);
  emit LB()->itemDoubleClicked(LB()->item(0));
  EXPECT_EQ(Lines()[0], "01.01.2024   Výkup          1100/MWh    2800/MWh    1600/MWh"_cp);
  WhenEditorOpens([](QWidget* e) {
    e->findChild<QLineEdit*>("Edit1")->setText("1250");
    PressOk(e);
  });
  LB()->setCurrentRow(0);
  emit LB()->itemDoubleClicked(LB()->item(0));
  EXPECT_EQ(Lines()[0], "01.01.2024   Výkup          1250/MWh    2800/MWh    1600/MWh"_cp);

  // Delete asks first: "No" keeps the mode, "Yes" removes it.
  LB()->setCurrentRow(1);
  fake_.Answer(MsgPressed::No);
  list_->findChild<QAction*>("Smazat1")->trigger();
  EXPECT_EQ(fake_.Messages.back().caption, "Potvrzení"_cp);
  EXPECT_EQ(Lines().size(), 2u);
  LB()->setCurrentRow(1);
  fake_.Answer(MsgPressed::Yes);
  list_->findChild<QAction*>("Smazat1")->trigger();
  EXPECT_EQ(Lines().size(), 1u);
  EXPECT_EQ(ModeSalePrices.Count(), 1);

  // Without a selection "Smazat" does nothing.
  LB()->clearSelection();
  LB()->setCurrentRow(-1);
  const std::size_t asked = fake_.Messages.size();
  list_->findChild<QAction*>("Smazat1")->trigger();
  EXPECT_EQ(fake_.Messages.size(), asked);
  EXPECT_EQ(Lines().size(), 1u);
}

TEST_F(ModeDialogs, EditorRefusalsReopenIt) {
  int opened = 0;
  std::function<void(QWidget*)> step = [&](QWidget* e) {
    ++opened;
    if (opened == 1) {
      SetEditor(e, QDate(2024, 2, 1), true, "12.5", 0, "2900", "1700");
    } else if (opened == 2) {
      SetEditor(e, QDate(2024, 2, 1), true, "-4", 0, "2900", "1700");
    } else if (opened == 3) {
      SetEditor(e, QDate(2024, 2, 1), true, "900", 0, "70000", "1700");
    } else {
      qobject_cast<QDialog*>(e)->reject();
      return;
    }
    WhenEditorOpens(step);
    PressOk(e);
  };
  WhenEditorOpens(step);
  std::int32_t day = D(1, 2, 2024), code = 700, distr = 1, energy = 2;
  EXPECT_EQ(editor_->Execute(day, code, distr, energy), 2);
  EXPECT_EQ(opened, 4);
  ASSERT_EQ(fake_.Messages.size(), 3u);
  EXPECT_EQ(fake_.Messages[0].text, "Částka za 1 MWh není celé číslo"_cp);
  EXPECT_EQ(fake_.Messages[1].text, "Částka za 1 MWh nesmí být záporná"_cp);
  EXPECT_EQ(fake_.Messages[2].text, "Částka za 1 MWh silové elektřiny musí být v rozsahu 0 až 65535"_cp);
  EXPECT_EQ(fake_.Messages[0].caption, "Chyba vstupu");
  // Cancelled: the values stay as they came.
  EXPECT_EQ(code, 700);
  EXPECT_EQ(energy, 2);
}

// Enter pressed inside an open field of the editor - the calendar's year
// field, its month menu, the zero-month list - finishes that field: the
// dialog stays open, and the OK pressed afterwards stores what was picked.
TEST_F(ModeDialogs, EnterInAnOpenFieldKeepsTheEditorOpen) {
  // Keys for the popup that opens once `open` has run (menus open modally).
  auto keysToPopup = [](std::vector<Qt::Key> keys) {
    QTimer::singleShot(50, [keys] {
      QWidget* popup = QApplication::activePopupWidget();
      if (!popup) {
        ADD_FAILURE() << "no popup opened";
        return;
      }
      for (Qt::Key k : keys) QTest::keyClick(popup, k);
    });
  };
  struct Case {
    const char* field;
    std::function<void(QWidget* editor, Qt::Key enter)> typeAndEnter;
    QDate day;
    std::int32_t code;
  } cases[] = {
      {"year field",
       [](QWidget* e, Qt::Key enter) {
         auto* calendar = e->findChild<QCalendarWidget*>("MonthCalendar1");
         QTest::mouseClick(calendar->findChild<QWidget*>("qt_calendar_yearbutton"), Qt::LeftButton);
         QWidget* year = calendar->findChild<QWidget*>("qt_calendar_yearedit");
         ASSERT_TRUE(year && year->isVisible());
         QTest::keyClick(year, Qt::Key_A, Qt::ControlModifier);
         QTest::keyClicks(year, "2021");
         QTest::keyClick(year, enter);
       },
       QDate(2021, 6, 15), 0},
      {"month menu",
       [&](QWidget* e, Qt::Key enter) {
         // The menu opens with no month marked: down twice is February.
         keysToPopup({Qt::Key_Down, Qt::Key_Down, enter});
         QTest::mouseClick(e->findChild<QWidget*>("qt_calendar_monthbutton"), Qt::LeftButton);
       },
       QDate(2024, 2, 15), 0},
      {"zero-month list",
       [](QWidget* e, Qt::Key enter) {
         e->findChild<QRadioButton*>("RadioButton2")->click();
         auto* combo = e->findChild<QComboBox*>("ComboBox1");
         combo->setFocus();
         combo->showPopup();
         QWidget* list = combo->view();
         QTest::keyClick(list, Qt::Key_Down);
         QTest::keyClick(list, Qt::Key_Down);
         QTest::keyClick(list, enter);
       },
       QDate(2024, 6, 15), -2},
  };
  for (const auto& c : cases)
    for (Qt::Key enter : {Qt::Key_Return, Qt::Key_Enter}) {
      SCOPED_TRACE(std::string(c.field) + (enter == Qt::Key_Return ? " / Return" : " / keypad Enter"));
      bool openAfterEnter = false;
      WhenEditorOpens([&](QWidget* e) {
        // Keys and focus go to the active window.
        EXPECT_TRUE(xtest::MakeActive(e));
        c.typeAndEnter(e, enter);
        openAfterEnter = e->isVisible();
        if (openAfterEnter) PressOk(e);
      });
      std::int32_t day = 0, code = 0, distr = 0, energy = 0;
      const int result = editor_->Execute(day, code, distr, energy);
      EXPECT_TRUE(openAfterEnter);
      EXPECT_EQ(result, 1);
      EXPECT_EQ(day, D(c.day.day(), c.day.month(), c.day.year()));
      EXPECT_EQ(code, c.code);
    }
}

// Every label of both dialogs is tall enough for its own font, so accents
// above capitals and descenders below the line are not cut off.
TEST_F(ModeDialogs, LabelsShowWholeLetters) {
  for (QWidget* dialog : {static_cast<QWidget*>(list_.get()), static_cast<QWidget*>(editor_.get())}) {
    for (QLabel* l : dialog->findChildren<QLabel*>()) {
      SCOPED_TRACE(l->objectName().toStdString());
      EXPECT_GE(l->height(), QFontMetrics(l->font()).height());
    }
  }
}

// The calendar offers only days a mode record can hold: a year picked before
// 1600 or after 3999 must not reach the table as "no date".
TEST_F(ModeDialogs, CalendarKeepsToStorableDays) {
  for (const QDate& wanted : {QDate(1599, 12, 31), QDate(4000, 1, 1), QDate(24, 5, 1)}) {
    SCOPED_TRACE(wanted.toString(Qt::ISODate).toStdString());
    WhenEditorOpens([wanted](QWidget* e) {
      e->findChild<QCalendarWidget*>("MonthCalendar1")->setSelectedDate(wanted);
      PressOk(e);
    });
    std::int32_t day = D(1, 2, 2024), code = 700, distr = 1, energy = 2;
    ASSERT_EQ(editor_->Execute(day, code, distr, energy), 1);
    EXPECT_GT(day, 0);
    EXPECT_LE(day, DateFunc::kMaxDayNumber);
    EXPECT_NE(day, D(1, 5, 2024));  // a year 24 is no 2024
  }
}

}  // namespace
}  // namespace kv
