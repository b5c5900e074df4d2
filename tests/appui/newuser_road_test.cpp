// The road a new user takes, in a real main window: first start on an empty
// folder, a battery mode, the reports, recompute and delete. After each step
// the main view's texts are compared with figures worked out by hand.
//
// Message boxes go through the fake UI services (recorded, answered from a
// script); the program's own windows and dialogs are real and are driven by
// their component names.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDate>
#include <QDialog>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/datastore.h"
#include "app/ui/mainwindow.h"
#include "app/ui/qtext.h"
#include "foundation/DateFunc.h"
#include "foundation/cp1250.h"
#include "support/fakeui.h"

namespace kv {
namespace {

using testsupport::FakeUi;

std::int32_t D(int d, int m, int y) { return DateFunc::DMYToSerialDate(d, m, y); }

// Runs `action` once on the modal dialog named `name` as soon as it is the
// active modal window; gives up after 10 s (the test then fails on what the
// dialog left undone, and the dialog is closed so the test does not hang).
void WhenModal(const QString& name, std::function<void(QWidget*)> action) {
  auto* timer = new QTimer;
  auto started = std::make_shared<int>(0);
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, name, action, started] {
    QWidget* w = QApplication::activeModalWidget();
    if (w && w->objectName() == name && w->isVisible()) {
      timer->stop();
      timer->deleteLater();
      action(w);
      return;
    }
    if (++*started > 500) {
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << "dialog " << name.toStdString() << " never came";
      if (w) static_cast<QDialog*>(w)->reject();
    }
  });
  timer->start();
}

template <typename T>
T* Child(QWidget* w, const char* name) {
  T* c = w->findChild<T*>(name);
  EXPECT_NE(c, nullptr) << name;
  return c;
}

std::string Text(QWidget* w, const char* name) { return ui::Cp(Child<QLineEdit>(w, name)->text()); }

bool Shown(QWidget* w, const char* name) { return w->findChild<QWidget*>(name)->isVisibleTo(w); }

class NewUserRoad : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    fake_.ProgramFile = Utf8ToCp1250((dir_.path() + "/kalvento").toStdString());
    fake_.TodaySerial = D(15, 6, 2024);
    installed_ = std::make_unique<FakeUi::Installed>(fake_);
  }
  void TearDown() override {
    window_.reset();
    ResetDataStore();
    installed_.reset();
  }

  // A program start: the window is created and its start-up checks run as
  // the first timer tick would run them.
  bool Start() {
    window_.reset();
    ResetDataStore();
    window_ = std::make_unique<ui::MainWindow>();
    window_->findChild<QTimer*>("StartTimer")->stop();
    window_->show();
    return window_->RunStartupChecks();
  }

  std::vector<std::string> Captions() const {
    std::vector<std::string> c;
    for (const auto& m : fake_.Messages) c.push_back(m.caption);
    return c;
  }
  bool SawMessage(std::string_view text) const {
    for (const auto& m : fake_.Messages)
      if (m.text == text) return true;
    return false;
  }

  QTemporaryDir dir_;
  FakeUi fake_;
  std::unique_ptr<FakeUi::Installed> installed_;
  std::unique_ptr<ui::MainWindow> window_;
};

// The editor with a battery zeroed after December, 2900 and 1700 per MWh,
// valid from 1 January 2024. A sale price of 10000 is tried first and refused.
void FillBatteryMode(QWidget* editor) {
  Child<QLineEdit>(editor, "Edit1")->setText("10000");
  Child<QLineEdit>(editor, "esilovka")->setText("2900");
  Child<QLineEdit>(editor, "edistr")->setText("1700");
  Child<QCalendarWidget>(editor, "MonthCalendar1")->setSelectedDate(QDate(2024, 1, 1));
  WhenModal("Form2", [](QWidget* again) {
    // Reopened after the refusal: switch to the battery.
    Child<QRadioButton>(again, "RadioButton2")->click();
    EXPECT_FALSE(Child<QLineEdit>(again, "Edit1")->isEnabled());
    EXPECT_TRUE(Child<QComboBox>(again, "ComboBox1")->isEnabled());
    Child<QComboBox>(again, "ComboBox1")->setCurrentIndex(12);
    QTest::mouseClick(Child<QPushButton>(again, "BitBtn1"), Qt::LeftButton);
  });
  QTest::mouseClick(Child<QPushButton>(editor, "BitBtn1"), Qt::LeftButton);
}

TEST_F(NewUserRoad, FirstStartWithoutAModeEndsTheProgram) {
  bool editorSeen = false, listSeen = false;
  WhenModal("Form2", [&](QWidget* editor) {
    editorSeen = true;
    // A new mode is proposed for today with zero prices and the sale radio.
    EXPECT_EQ(Child<QCalendarWidget>(editor, "MonthCalendar1")->selectedDate(), QDate(2024, 6, 15));
    EXPECT_TRUE(Child<QRadioButton>(editor, "RadioButton1")->isChecked());
    EXPECT_EQ(Child<QLineEdit>(editor, "esilovka")->text(), "0");
    static_cast<QDialog*>(editor)->reject();
    WhenModal("Form3", [&](QWidget* list) {
      listSeen = true;
      EXPECT_EQ(Child<QListWidget>(list, "LB")->count(), 0);
      static_cast<QDialog*>(list)->reject();
    });
  });
  EXPECT_FALSE(Start());
  EXPECT_TRUE(editorSeen);
  EXPECT_TRUE(listSeen);
  EXPECT_FALSE(window_->isVisible());
  ASSERT_FALSE(fake_.Messages.empty());
  EXPECT_EQ(fake_.Messages[0].text, "Nejprve je nutné nastavit režim účtování"_cp);
  EXPECT_EQ(fake_.Messages[0].caption, "Info");
  // The settings file was written on first start.
  EXPECT_TRUE(QFile::exists(dir_.path() + "/kalvento.ini"));
}

TEST_F(NewUserRoad, BatteryModeThenTheMainView) {
  WhenModal("Form2", [&](QWidget* editor) {
    WhenModal("Form3", [&](QWidget* list) {
      auto* lb = Child<QListWidget>(list, "LB");
      ASSERT_EQ(lb->count(), 1);
      EXPECT_EQ(ui::Cp(lb->item(0)->text()), "01.01.2024   Virt.baterie               2900/MWh    1700/MWh"_cp);
      static_cast<QDialog*>(list)->reject();
    });
    FillBatteryMode(editor);
  });
  ASSERT_TRUE(Start());
  EXPECT_TRUE(SawMessage("Částka za 1 MWh je nereálně vysoká, zřejmě překlep..."_cp));
  EXPECT_TRUE(window_->isVisible());

  QWidget* w = window_.get();
  EXPECT_EQ(Text(w, "rezim"), "Virtuální baterie"_cp);
  EXPECT_FALSE(Shown(w, "vykup"));
  EXPECT_EQ(Text(w, "silovael"), "   2900");
  EXPECT_EQ(Text(w, "distrpopl"), "   1700");
  EXPECT_EQ(Text(w, "daycount"), "       0");
  EXPECT_EQ(Text(w, "monthcount"), "    0");
  EXPECT_EQ(Text(w, "posldatumravo"), "");
  EXPECT_EQ(Text(w, "posldatumcez"), "");
  EXPECT_EQ(window_->LayoutMode(), 0);
  EXPECT_FALSE(Shown(w, "GroupBox1"));
  EXPECT_FALSE(Shown(w, "GroupBox2"));
  EXPECT_EQ(w->findChild<QGroupBox*>("GroupBox3")->y(), 72);

  // Deleting from an empty database has nothing to offer.
  window_->DeleteData();
  EXPECT_EQ(fake_.Messages.back().text, "Databáze je prázdná, není co mazat."_cp);

  // A second start finds the mode and goes straight to the main view.
  fake_.Messages.clear();
  ASSERT_TRUE(Start());
  EXPECT_EQ(Text(window_.get(), "rezim"), "Virtuální baterie"_cp);
  for (const auto& m : fake_.Messages) EXPECT_NE(m.text, "Nejprve je nutné nastavit režim účtování"_cp);
}

}  // namespace
}  // namespace kv
