// The road a new user takes, in a real main window: first start on an empty
// folder, a battery mode, the reports, recompute and delete. After each step
// the main view's texts are compared with figures worked out by hand.
//
// Message boxes go through the fake UI services (recorded, answered from a
// script); the program's own windows and dialogs are real and are driven by
// their component names.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDate>
#include <QDialog>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTableWidget>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/datastore.h"
#include "app/reportimport.h"
#include "app/ui/mainwindow.h"
#include "app/ui/qtext.h"
#include "foundation/DateFunc.h"
#include "foundation/cp1250.h"
#include "settings/support/tempregistry.h"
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
    // No office suite: the reports come as CSV.
    window_->SetOfficeDetector([] { return 0; });
    window_->show();
    if (!window_->RunStartupChecks()) return false;
    window_->OfficeValue();  // the detection's result, as the first import would ask for it
    return true;
  }

  std::vector<std::string> Captions() const {
    std::vector<std::string> c;
    for (const auto& m : fake_.Messages) c.push_back(m.caption);
    return c;
  }
  bool LastMessageStarts(const std::string& prefix) const {
    return !fake_.Messages.empty() && fake_.Messages.back().text.rfind(prefix, 0) == 0;
  }
  bool SawMessage(std::string_view text) const {
    for (const auto& m : fake_.Messages)
      if (m.text == text) return true;
    return false;
  }

  QTemporaryDir dir_;
  // The windows remember their places in the registry.
  testsupport::TempRegistry reg_;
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
  ResetDataStore();
  window_ = std::make_unique<ui::MainWindow>();
  window_->SetOfficeDetector([] { return 0; });
  window_->show();
  // The first tick of the start timer, run here so that the end of the
  // program reaches the test as the fake's exception.
  window_->findChild<QTimer*>("StartTimer")->stop();
  EXPECT_THROW(window_->StartTimerTimer(), testsupport::ProgramEnded);
  EXPECT_EQ(fake_.EndCalls, 1);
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

// A file of CP1250 lines ended CR LF in the test folder; its CP1250 path.
std::string WriteReport(const QTemporaryDir& dir, const char* name, std::initializer_list<std::string> lines) {
  const QString path = dir.path() + "/" + name;
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly));
  for (const auto& l : lines) {
    f.write(l.data(), static_cast<qint64>(l.size()));
    f.write("\r\n");
  }
  return ui::Cp(path);
}

// What the battery box and the database box show.
struct Figures {
  const char* pretoky;
  const char* spotreba;
  const char* stav;
  FigureColour stavColour;
  const char* cena;
  bool help;
};

void ExpectBattery(QWidget* w, const Figures& f) {
  SCOPED_TRACE(std::string("battery ") + f.pretoky + "/" + f.spotreba + "/" + f.stav);
  EXPECT_EQ(Text(w, "pretokyvb"), f.pretoky);
  EXPECT_EQ(Text(w, "spotrebavb"), f.spotreba);
  EXPECT_EQ(Text(w, "stavvb"), f.stav);
  EXPECT_EQ(Text(w, "cenavb"), f.cena);
  EXPECT_EQ(Shown(w, "btnVBHelp"), f.help);
  const QColor base = Child<QLineEdit>(w, "stavvb")->palette().color(QPalette::Base);
  const QColor text = Child<QLineEdit>(w, "stavvb")->palette().color(QPalette::Text);
  if (f.stavColour == FigureColour::Green) {
    EXPECT_EQ(base, QColor(0, 128, 0));
    EXPECT_EQ(text, QColor(Qt::white));
  } else if (f.stavColour == FigureColour::Red) {
    EXPECT_EQ(base, QColor(255, 0, 0));
    EXPECT_EQ(text, QColor(Qt::white));
  }
}

void ExpectDatabase(QWidget* w, const char* days, const char* months, const char* ravo, const char* cez) {
  EXPECT_EQ(Text(w, "daycount"), days);
  EXPECT_EQ(Text(w, "monthcount"), months);
  EXPECT_EQ(Text(w, "posldatumravo"), ravo);
  EXPECT_EQ(Text(w, "posldatumcez"), cez);
}

// Shows the continuous model, checks it, and goes back to the yearly one.
void ExpectContinuous(QWidget* w, const Figures& f) {
  QTest::mouseClick(Child<QRadioButton>(w, "RadioButton2"), Qt::LeftButton);
  EXPECT_EQ(ui::Cp(Child<QLabel>(w, "Label12")->text()), "Přidáno (kWh)"_cp);
  EXPECT_EQ(ui::Cp(Child<QLabel>(w, "Label13")->text()), "Čerpáno (kWh)"_cp);
  ExpectBattery(w, f);
  QTest::mouseClick(Child<QRadioButton>(w, "RadioButton1"), Qt::LeftButton);
  EXPECT_EQ(ui::Cp(Child<QLabel>(w, "Label12")->text()), "Přetoky (kWh)"_cp);
}

// A report day before the first mode stops the import and opens the mode
// list right after the command.
TEST_F(NewUserRoad, DayWithoutAModeOpensTheModeList) {
  WhenModal("Form2", [&](QWidget* editor) {
    WhenModal("Form3", [](QWidget* list) { static_cast<QDialog*>(list)->reject(); });
    FillBatteryMode(editor);
  });
  ASSERT_TRUE(Start());
  const std::string december = WriteReport(dir_, "prosinec.csv",
                                           {"Datum;PV;Prodej;Koupit;Spotreba;Vlastní spotř. fotovoltaiky (kWh)"_cp,
                                            "31.12.2023;15;10;4;9;5"});
  window_->SetFileChooser([&](const FileChoice&) { return december; });
  bool listSeen = false;
  WhenModal("Form3", [&](QWidget* list) {
    listSeen = true;
    EXPECT_EQ(Child<QListWidget>(list, "LB")->count(), 1);
    static_cast<QDialog*>(list)->reject();
  });
  window_->findChild<QAction*>("Importmsnsestavy1")->trigger();
  EXPECT_EQ(fake_.Messages.back().caption, "Chybné datum"_cp);
  EXPECT_FALSE(listSeen);  // not while the import runs
  EXPECT_TRUE(QTest::qWaitFor([&] { return listSeen; }, 5000));
  EXPECT_EQ(Text(window_.get(), "daycount"), "       0");
  EXPECT_TRUE(QFile::exists(dir_.path() + "/prosinec.csv"));
}

// The whole road with a battery zeroed after December at 2900 (energy) and
// 1700 (distribution) per MWh. Worked out by hand, per day (P overflow, K
// purchase, kWh; the yearly sums Rp/Rs and their cost Rc = 1.7 * covered
// purchase + 4.6 * purchase beyond the overflow; the continuous state S):
//   28.4. P10 K4: Rp10 Rs4, S 6, pays 6.8 (distribution on 4 kWh)
//   29.4. P2  K8: Rp12 Rs12, S 0, pays 13.6
//   30.4. P6  K6: Rp18 Rs18, S 0, pays 10.2           April: Rc 30.6, paid 30.6
//    1.5. P3  K5: Rp21 Rs23, S -2 -> 2 kWh bought at 2900: pays 5.8 + 8.5
//    2.5. P7  K1: Rp28 Rs24, S 6, pays 1.7             May: Rc 40.8, paid 46.6
TEST_F(NewUserRoad, ReportsRecomputeAndDelete) {
  WhenModal("Form2", [&](QWidget* editor) {
    WhenModal("Form3", [](QWidget* list) { static_cast<QDialog*>(list)->reject(); });
    FillBatteryMode(editor);
  });
  ASSERT_TRUE(Start());
  ASSERT_TRUE(SawMessage(ui::Cp(QString::fromUtf8("Nebyl nalezen žádný Office. Je potřeba mít buď MS-Office, nebo "
                                                  "LibreOffice (OpenOffice) s povolenými ActiveX.\r\n\r\nBez "
                                                  "nainstalovaných Office nelze importovat XLS sestavu, je nutné ji "
                                                  "přeuložit do CSV s položkami oddělenými středníkem."))));
  QWidget* w = window_.get();
  auto* importItem = w->findChild<QAction*>("Importmsnsestavy1");
  ASSERT_NE(importItem, nullptr);
  EXPECT_TRUE(importItem->isEnabled());

  const std::string april =
      WriteReport(dir_, "duben.csv",
                  {";;;;;", "Datum;PV;Prodej;Koupit;Spotreba;Vlastní spotř. fotovoltaiky (kWh)"_cp,
                   "28.04.2024;15;10;4;9;5", "29.04.2024;6;2;8;12;4", "30.04.2024;10;6;6;10;4"});
  const std::string may = WriteReport(dir_, "kveten.csv",
                                      {"Datum;PV;Prodej;Koupit;Spotreba;Vlastní spotř. fotovoltaiky (kWh)"_cp,
                                       "01.05.2024;6;3;5;8;3", "02.05.2024;10;7;1;4;3"});
  // ČEZ stamps at midnight close the day before: 30.4., 3.5., 4.5.; the last
  // row's status is not accepted.
  const std::string cez = WriteReport(
      dir_, "pnd_2024.csv",
      {"Datum;SPOTREBA [kWh];Status;VYROBA [kWh];Status",
       "01.05.2024 00:00;5;naměřená data OK;4;naměřená data OK"_cp,
       "04.05.2024 00:00;2;naměřená data OK;9;naměřená data OK"_cp,
       "05.05.2024 00:00;3;naměřená data OK;1;naměřená data OK"_cp, "06.05.2024 00:00;7;chybí data;7;chybí data"_cp});

  std::string next;
  bool lockedWhileChoosing = true;
  window_->SetFileChooser([&](const FileChoice&) {
    lockedWhileChoosing = lockedWhileChoosing && !importItem->isEnabled();
    return next;
  });

  // ---- April ----
  next = april;
  w->findChild<QAction*>("Importmsnsestavy1")->trigger();
  EXPECT_TRUE(LastMessageStarts("Hotovo, byl úspěšně naimportován soubor "_cp + april));
  EXPECT_TRUE(QFile::exists(dir_.path() + "/duben.~csv"));
  EXPECT_EQ(window_->LayoutMode(), 2);
  EXPECT_FALSE(Shown(w, "GroupBox1"));
  EXPECT_TRUE(Shown(w, "GroupBox2"));
  EXPECT_EQ(w->findChild<QGroupBox*>("GroupBox3")->y(), 256);
  EXPECT_EQ(ui::Cp(Child<QLabel>(w, "Label17")->text()), "Nulování k poslednímu dni 12. měsíce"_cp);
  ExpectDatabase(w, "       3", "    1", "30.04.2024", "");
  ExpectBattery(w, {"       18", "       18", "        0", FigureColour::Green, "       31", false});
  ExpectContinuous(w, {"        6", "        6", "        0", FigureColour::Green, "       31", false});

  // ---- May ----
  next = may;
  w->findChild<QAction*>("Importmsnsestavy1")->trigger();
  EXPECT_TRUE(LastMessageStarts("Hotovo, byl úspěšně naimportován soubor "_cp + may));
  ExpectDatabase(w, "       5", "    2", "02.05.2024", "");
  ExpectBattery(w, {"       28", "       24", "        4", FigureColour::Green, "       41", false});
  ExpectContinuous(w, {"        6", "        2", "        6", FigureColour::Green, "       47", false});

  // ---- ČEZ ----
  // 30.4. becomes P4 K5: Rp16 Rs17, S -1 -> 1 kWh bought: April Rc 31.8, paid
  // 31.8; May then Rp26 Rs23, Rc 39.1, paid 47.8, S 6. The ČEZ days 3.-4.5.
  // beyond the portal add P10 K5 and 1.7 * 5 = 8.5 to the cost.
  next = cez;
  w->findChild<QAction*>("ImportPNDEZ1")->trigger();
  EXPECT_TRUE(LastMessageStarts("Hotovo, byl úspěšně naimportován soubor "_cp + cez));
  ExpectDatabase(w, "       5", "    2", "02.05.2024", "04.05.2024");
  ExpectBattery(w, {"       36", "       28", "        8", FigureColour::Green, "       48", false});
  // The continuous model rests partly on ČEZ-only days: the help button shows.
  ExpectContinuous(w, {"       16", "        7", "       11", FigureColour::Green, "       56", true});
  EXPECT_TRUE(lockedWhileChoosing);
  EXPECT_TRUE(importItem->isEnabled());

  // ---- The overview by months, from the menu ----
  // April: own consumption 5 + 4 + 4, overflow 10 + 2 + 4 (ČEZ's 30.4.);
  // production 15 + 6 + 8, as ČEZ's overflow plus own consumption on 30.4.
  // The first opening shows these three quantities.
  bool overviewSeen = false;
  WhenModal("Form4", [&](QWidget* o) {
    overviewSeen = true;
    auto* sg = Child<QTableWidget>(o, "SG");
    auto cell = [sg](int r, int c) { return sg->item(r, c) ? ui::Cp(sg->item(r, c)->text()) : std::string(); };
    EXPECT_EQ(cell(0, 2), "    2024     ");
    EXPECT_EQ(cell(13, 0), "Duben");
    EXPECT_EQ(cell(13, 1), "Výroba"_cp);
    EXPECT_EQ(cell(13, 2), "      29 kWh ");
    EXPECT_EQ(cell(14, 2), "      13 kWh ");
    EXPECT_EQ(cell(15, 1), "Přetoky"_cp);
    EXPECT_EQ(cell(15, 2), "      16 kWh ");
    static_cast<QDialog*>(o)->reject();
  });
  w->findChild<QAction*>("mnupomesicich")->trigger();
  EXPECT_TRUE(overviewSeen);

  // ---- Statistics and the differences, from the menu ----
  bool statisticsSeen = false;
  WhenModal("Form6", [&](QWidget* st) {
    statisticsSeen = true;
    EXPECT_EQ(ui::Cp(st->windowTitle()), "Statistika FVE"_cp);
    static_cast<QDialog*>(st)->reject();
  });
  w->findChild<QAction*>("Statistika1")->trigger();
  EXPECT_TRUE(statisticsSeen);
  // One day of both sources is too little to compare; the menu is unlocked after.
  const std::size_t beforeDiffs = fake_.Messages.size();
  w->findChild<QAction*>("RozdlyRavovsEZ1")->trigger();
  ASSERT_EQ(fake_.Messages.size(), beforeDiffs + 1);
  EXPECT_EQ(fake_.Messages.back().text,
            "Nejsou načtena data ČEZu (portál naměřených dat) ani za jeden týden. Výsledek nemá žádnou vypovídací hodnotu."_cp);
  EXPECT_TRUE(importItem->isEnabled());
  EXPECT_TRUE(w->findChild<QAction*>("RozdlyRavovsEZ1")->isEnabled());

  // ---- Recompute: declined, then done; the figures stay ----
  fake_.Answer(MsgPressed::No);
  w->findChild<QAction*>("Pepoetpozmntovn1")->trigger();
  EXPECT_EQ(fake_.Messages.back().caption, "Potvrzení"_cp);
  fake_.Answer(MsgPressed::Yes);
  w->findChild<QAction*>("Pepoetpozmntovn1")->trigger();
  ExpectDatabase(w, "       5", "    2", "02.05.2024", "04.05.2024");
  ExpectBattery(w, {"       36", "       28", "        8", FigureColour::Green, "       48", false});

  // ---- Delete from May ----
  // Closing the dialog with a line selected is no choice: nothing is asked, nothing goes.
  WhenModal("Form5", [](QWidget* dlg) {
    Child<QListWidget>(dlg, "LB")->setCurrentRow(1);
    static_cast<QDialog*>(dlg)->reject();
  });
  const std::size_t beforeCancel = fake_.Messages.size();
  w->findChild<QAction*>("Vmaznaimportovanchdat1")->trigger();
  EXPECT_EQ(fake_.Messages.size(), beforeCancel);
  ExpectDatabase(w, "       5", "    2", "02.05.2024", "04.05.2024");

  // April alone is left, with the ČEZ day 30.4.: Rp16 Rs17, a deficit of 1.
  bool dialogSeen = false;
  WhenModal("Form5", [&](QWidget* dlg) {
    dialogSeen = true;
    auto* lb = Child<QListWidget>(dlg, "LB");
    auto* ok = Child<QPushButton>(dlg, "BitBtn1");
    ASSERT_EQ(lb->count(), 2);
    EXPECT_EQ(ui::Cp(lb->item(0)->text()), "Od  01.05.2024");
    EXPECT_EQ(ui::Cp(lb->item(1)->text()), "Od  01.04.2024");
    EXPECT_FALSE(ok->isEnabled());
    lb->setCurrentRow(0);
    EXPECT_TRUE(ok->isEnabled());
    QTest::mouseClick(ok, Qt::LeftButton);
  });
  fake_.Answer(MsgPressed::Yes);
  const std::size_t before = fake_.Messages.size();
  w->findChild<QAction*>("Vmaznaimportovanchdat1")->trigger();
  EXPECT_TRUE(dialogSeen);
  ASSERT_GT(fake_.Messages.size(), before + 1);
  EXPECT_EQ(fake_.Messages[before].text, "Opravdu chcete smazat vše od data 01.05.2024 (včetně) ?"_cp);
  EXPECT_EQ(fake_.Messages.back().text, "Hotovo...");
  ExpectDatabase(w, "       3", "    1", "30.04.2024", "30.04.2024");
  ExpectBattery(w, {"       16", "       17", "       -1", FigureColour::Red, "       32", false});
  ExpectContinuous(w, {"        6", "        7", "        0", FigureColour::Green, "       32", false});

  // ---- Back to sale from June through the menu: both boxes show ----
  // April paid 6.8 + 13.6 + 11.4 = 31.8 and sold nothing.
  WhenModal("Form3", [&](QWidget* list) {
    WhenModal("Form2", [](QWidget* editor) {
      Child<QCalendarWidget>(editor, "MonthCalendar1")->setSelectedDate(QDate(2024, 6, 1));
      Child<QRadioButton>(editor, "RadioButton1")->click();
      Child<QLineEdit>(editor, "Edit1")->setText("1100");
      QTest::mouseClick(Child<QPushButton>(editor, "BitBtn1"), Qt::LeftButton);
    });
    list->findChild<QAction*>("Pidat1")->trigger();
    EXPECT_EQ(Child<QListWidget>(list, "LB")->count(), 2);
    static_cast<QDialog*>(list)->reject();
  });
  w->findChild<QAction*>("Reimyztovnvroby1")->trigger();
  EXPECT_EQ(window_->LayoutMode(), 3);
  EXPECT_EQ(w->findChild<QGroupBox*>("GroupBox3")->y(), 360);
  EXPECT_EQ(Text(w, "rezim"), "Výkup"_cp);
  EXPECT_TRUE(Shown(w, "vykup"));
  EXPECT_EQ(Text(w, "vykup"), "   1100");
  EXPECT_EQ(Text(w, "prodejkc"), "      0");
  EXPECT_EQ(Text(w, "nakupkc"), "     32");
  EXPECT_EQ(Text(w, "platit"), "    -32");
  EXPECT_EQ(ui::Cp(Child<QLabel>(w, "Label11")->text()), "Nákup Kč"_cp);
  EXPECT_EQ(Child<QLineEdit>(w, "platit")->palette().color(QPalette::Base), QColor(255, 0, 0));
  ExpectBattery(w, {"       16", "       17", "       -1", FigureColour::Red, "       32", false});

  // ---- Export as SQL: one file per table beside the chosen name ----
  window_->SetSaveFileChooser([&] { return ui::Cp(dir_.path() + "/data.sql"); });
  const std::size_t beforeExport = fake_.Messages.size();
  w->findChild<QAction*>("ExportdoDBF1")->trigger();
  EXPECT_EQ(fake_.Messages.size(), beforeExport);  // no failure reported
  QFile days(dir_.path() + "/data-days.sql"), months(dir_.path() + "/data-months.sql");
  ASSERT_TRUE(days.open(QIODevice::ReadOnly));
  ASSERT_TRUE(months.open(QIODevice::ReadOnly));
  // One value row per record, each on its own line.
  auto rows = [](QFile& f) { return QString::fromUtf8(f.readAll()).count(QRegularExpression("(^|\\n)\\(")); };
  EXPECT_EQ(rows(days), 3);
  EXPECT_EQ(rows(months), 1);
}

}  // namespace
}  // namespace kv
