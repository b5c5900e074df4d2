// The overview, statistics and differences windows on a small database, in
// real Qt windows: the grid and the lists are read back by their component
// names, the check boxes are clicked, and the remembered choice and place
// come back on the next opening.
//
// With KV_SHOTS_DIR set, each window is saved there as a picture
// (scripts/screenshots does this).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

#include "app/datastore.h"
#include "app/ui/mainwindow.h"
#include "app/ui/overviewwindow.h"
#include "app/ui/qtext.h"
#include "app/ui/statisticswindow.h"
#include "adapters/qt/qtfontpass.h"
#include "foundation/appcore.h"
#include "foundation/DateFunc.h"
#include "foundation/cp1250.h"
#include "settings/appcfg.h"
#include "settings/support/tempregistry.h"
#include "support/fakeui.h"

namespace kv {
namespace {

using testsupport::FakeUi;

std::int32_t D(int d, int m, int y) { return DateFunc::DMYToSerialDate(d, m, y); }

template <typename T>
T* Child(QWidget* w, const char* name) {
  T* c = w->findChild<T*>(name);
  EXPECT_NE(c, nullptr) << name;
  return c;
}

std::string Cell(QWidget* w, int r, int c) {
  QTableWidgetItem* item = Child<QTableWidget>(w, "SG")->item(r, c);
  return item ? ui::Cp(item->text()) : std::string("<none>");
}

std::vector<std::string> Lines(QWidget* w, const char* name) {
  std::vector<std::string> out;
  auto* lb = Child<QListWidget>(w, name);
  for (int i = 0; i < lb->count(); ++i) out.push_back(ui::Cp(lb->item(i)->text()));
  return out;
}

void Shot(QWidget* w, const char* file) {
  const char* dir = std::getenv("KV_SHOTS_DIR");
  if (!dir) return;
  QDir().mkpath(dir);
  QApplication::processEvents();
  EXPECT_TRUE(w->grab().save(QString(dir) + "/" + file)) << file;
}

// Runs `action` on the modal dialog named `name` once it is up; gives up
// after 10 s and closes whatever is modal so the test does not hang.
void WhenModal(const QString& name, std::function<void(QDialog*)> action) {
  auto* timer = new QTimer;
  auto ticks = std::make_shared<int>(0);
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer, name, action, ticks] {
    QWidget* w = QApplication::activeModalWidget();
    if (w && w->objectName() == name && w->isVisible()) {
      timer->stop();
      timer->deleteLater();
      action(static_cast<QDialog*>(w));
      return;
    }
    if (++*ticks > 500) {
      timer->stop();
      timer->deleteLater();
      ADD_FAILURE() << "window " << name.toStdString() << " never came";
      if (w) static_cast<QDialog*>(w)->reject();
    }
  });
  timer->start();
}

template <typename Rec>
void Put(TBtTable& t, const Rec& r) {
  const auto b = r.Encode();
  t.SetRecord(b.data());
  ASSERT_EQ(t.Insert(), 0);
}

DayRecord Month(int y, int m, double production, double sale) {
  DayRecord r;
  r.SetRokMesic(static_cast<std::uint16_t>(y), static_cast<std::uint16_t>(m));
  r.VyrobaCelk = production;
  r.ProdejKc = sale;
  r.Pretoky = production / 2;
  r.OdberFVE = production / 4;
  r.Spotreba = production / 2;
  return r;
}

class OverviewWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    fake_.ProgramFile = Utf8ToCp1250((dir_.path() + "/kalvento").toStdString());
    fake_.TodaySerial = D(15, 3, 2024);
    installed_ = std::make_unique<FakeUi::Installed>(fake_);
    SetAppKeyName("Kalvento");
    ResetDataStore();
    InitDataStore();
    Seed();
  }
  void TearDown() override {
    ResetDataStore();
    SetAppKeyName("");
    installed_.reset();
  }

  // 2023: March; 2024: January and February with its days; ten days of
  // both sources in April 2024.
  static void Seed() {
    TableScope tables;
    Put(*Store().MonthlyTable, Month(2023, 3, 300.4, 1234.5));
    Put(*Store().MonthlyTable, Month(2024, 1, 100, -50.6));
    Put(*Store().MonthlyTable, Month(2024, 2, 200.5, 10));
    DayRecord far;
    far.Datum = D(14, 3, 2023);
    far.VyrobaCelk = 31;
    far.Spotreba = 9;
    Put(*Store().DailyTable, far);
    for (int d = 1; d <= 29; ++d) {
      DayRecord r;
      r.Datum = D(d, 2, 2024);
      r.VyrobaCelk = d % 7 == 0 ? 0 : 3 + d % 5;
      r.Spotreba = 10 + d % 3;
      r.OdberFVE = 2;
      Put(*Store().DailyTable, r);
    }
    for (int i = 0; i < 10; ++i) {
      RawDayRecord r;
      r.Datum = D(1 + i, 4, 2024);
      r.Pretoky = 10;
      r.Koupit = 4;
      Put(*Store().RawTable, r);
      PndDayRecord p;
      p.Datum = r.Datum;
      p.Pretoky = i == 3 ? 12.5 : 10;
      p.Koupit = 4;
      Put(*Store().PndTable, p);
    }
  }

  QTemporaryDir dir_;
  FakeUi fake_;
  std::unique_ptr<FakeUi::Installed> installed_;
  testsupport::TempRegistry reg_;
};

TEST_F(OverviewWindows, ByMonthsLimitsTheChoiceAndRemembersIt) {
  {
    ui::OverviewWindow w(nullptr);
    w.Prepare(1, 0);
    w.show();
    EXPECT_EQ(ui::Cp(w.windowTitle()), "Přehled"_cp);
    EXPECT_FALSE(Child<QPushButton>(&w, "Button1")->isEnabled());  // no office
    // First opening: the first three quantities.
    for (const char* name : {"Vyroba", "SpotFVE", "pretoky"}) EXPECT_TRUE(Child<QCheckBox>(&w, name)->isChecked());
    EXPECT_FALSE(Child<QCheckBox>(&w, "celkem")->isChecked());
    auto* sg = Child<QTableWidget>(&w, "SG");
    EXPECT_EQ(sg->columnCount(), 6);
    EXPECT_EQ(sg->rowCount(), 1 + 12 * 4);
    EXPECT_EQ(Cell(&w, 0, 2), "    2023     ");
    EXPECT_EQ(Cell(&w, 1, 0), "Leden");
    EXPECT_EQ(Cell(&w, 1, 1), "Výroba"_cp);
    EXPECT_EQ(Cell(&w, 1, 4), "     100 kWh ");
    EXPECT_EQ(Cell(&w, 3, 4), "      50 kWh ");  // Přetoky
    EXPECT_EQ(sg->rowHeight(4), 6);

    QTest::mouseClick(Child<QCheckBox>(&w, "prodejkc"), Qt::LeftButton);
    QTest::mouseClick(Child<QCheckBox>(&w, "celkem"), Qt::LeftButton);
    EXPECT_EQ(Cell(&w, 1, 0), "CELKEM");
    EXPECT_EQ(Cell(&w, 4, 2), "    1234  Kč "_cp);
    EXPECT_EQ(Cell(&w, 4, 4), "     -41  Kč "_cp);
    // The fifth choice closes the others.
    EXPECT_TRUE(Child<QCheckBox>(&w, "koupit")->isEnabled());
    QTest::mouseClick(Child<QCheckBox>(&w, "koupit"), Qt::LeftButton);
    for (const char* name : {"spotreba", "uhradakc", "cerpvb", "ulozkyvb", "stavprubvb", "stavrocnivb"})
      EXPECT_FALSE(Child<QCheckBox>(&w, name)->isEnabled()) << name;
    EXPECT_TRUE(Child<QCheckBox>(&w, "koupit")->isEnabled());
    EXPECT_EQ(sg->rowCount(), 1 + 13 * 6);
    Shot(&w, "overview-months.png");
    w.move(60, 40);
    w.resize(1000, 700);
    QApplication::processEvents();
    w.reject();
  }
  EXPECT_EQ(ReadAppRegInt("vmc1"), 1);
  EXPECT_EQ(ReadAppRegInt("vmm1"), 1);
  EXPECT_EQ(ReadAppRegInt("vmpw1"), 1000);

  ui::OverviewWindow again(nullptr);
  again.Prepare(1, 1);
  again.show();
  QApplication::processEvents();
  EXPECT_TRUE(Child<QPushButton>(&again, "Button1")->isEnabled());
  EXPECT_TRUE(Child<QCheckBox>(&again, "koupit")->isChecked());
  EXPECT_TRUE(Child<QCheckBox>(&again, "celkem")->isChecked());
  EXPECT_FALSE(Child<QCheckBox>(&again, "cerpvb")->isEnabled());
  EXPECT_EQ(again.width(), 1000);
  EXPECT_EQ(again.height(), 700);
  EXPECT_EQ(again.x(), 60);
  EXPECT_EQ(again.y(), 40);
  // Unchecking down to one: the last box cannot be unchecked.
  for (const char* name : {"SpotFVE", "pretoky", "koupit", "prodejkc"})
    QTest::mouseClick(Child<QCheckBox>(&again, name), Qt::LeftButton);
  EXPECT_FALSE(Child<QCheckBox>(&again, "Vyroba")->isEnabled());
  EXPECT_TRUE(Child<QCheckBox>(&again, "cerpvb")->isEnabled());
  again.reject();
}

// "Export do XLS" is a button among check boxes, not the window's answer:
// Enter pressed on a check box or in the grid starts no export (and no
// office).
TEST_F(OverviewWindows, EnterInTheWindowStartsNoExport) {
  ui::OverviewWindow w(nullptr);
  w.Prepare(1, 1);
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  auto* button = Child<QPushButton>(&w, "Button1");
  ASSERT_TRUE(button->isEnabled());
  // Whether Enter reaches the button is what counts, not the office it starts.
  QObject::disconnect(button, &QPushButton::clicked, nullptr, nullptr);
  QSignalSpy pressed(button, &QPushButton::clicked);
  for (const char* name : {"celkem", "Vyroba", "SG"})
    for (Qt::Key enter : {Qt::Key_Return, Qt::Key_Enter}) {
      QWidget* where = Child<QWidget>(&w, name);
      where->setFocus();
      QTest::keyClick(where, enter);
    }
  EXPECT_EQ(pressed.count(), 0);
  w.reject();
}

TEST_F(OverviewWindows, ByYearsInEuro) {
  const std::string iniPath = Store().IniPath;
  ResetDataStore();
  {
    // The settings file switched to euro.
    QFile ini(QString::fromStdString(Cp1250ToUtf8(iniPath)));
    ASSERT_TRUE(ini.open(QIODevice::ReadWrite));
    QByteArray text = ini.readAll();
    text.replace("euro=0", "euro=1");
    ini.resize(0);
    ini.write(text);
  }
  InitDataStore();
  ASSERT_TRUE(Store().Euro);
  // The hand-made months do not sum their days: the start-up check's notice
  // (and its recompute, refused without a mode) is not what is shown here.
  fake_.Messages.clear();
  ui::OverviewWindow w(nullptr);
  w.Prepare(2, 2);
  w.show();
  EXPECT_EQ(ui::Cp(Child<QGroupBox>(&w, "GroupBox2")->title()), " Nákup / prodej v € "_cp);
  EXPECT_EQ(ui::Cp(Child<QCheckBox>(&w, "prodejkc")->text()), "Prodej €"_cp);
  QTest::mouseClick(Child<QCheckBox>(&w, "celkem"), Qt::LeftButton);
  QTest::mouseClick(Child<QCheckBox>(&w, "prodejkc"), Qt::LeftButton);
  auto* sg = Child<QTableWidget>(&w, "SG");
  EXPECT_EQ(sg->columnCount(), 15);
  EXPECT_EQ(sg->rowCount(), 1 + 4 * 3);
  EXPECT_EQ(Cell(&w, 0, 2), "   CELKEM    ");
  EXPECT_EQ(Cell(&w, 1, 0), "Výroba"_cp);
  EXPECT_EQ(Cell(&w, 1, 1), "2023");
  EXPECT_EQ(Cell(&w, 2, 2), "    300  kWh ");
  EXPECT_EQ(Cell(&w, 11, 3), "    -50,60 € "_cp);
  EXPECT_EQ(Cell(&w, 11, 2), "    -40,60 € "_cp);
  Shot(&w, "overview-years.png");
  // An office that does not start: the user is told, the window stays.
  QTest::mouseClick(Child<QPushButton>(&w, "Button1"), Qt::LeftButton);
  ASSERT_EQ(fake_.Messages.size(), 1u);
  EXPECT_EQ(fake_.Messages[0].caption, "Chyba");
  EXPECT_EQ(fake_.Messages[0].text, "Nelze spustit ani OpenOffice, ani Excel. Mate najaky Office nainstalovany ???");
  EXPECT_TRUE(w.isVisible());
  w.reject();
}

TEST_F(OverviewWindows, APlaceOffEveryScreenIsIgnored) {
  ASSERT_TRUE(WriteAppRegInt("vmm2", 1));
  ASSERT_TRUE(WriteAppRegInt("vmpl2", 9000));
  ASSERT_TRUE(WriteAppRegInt("vmpt2", 9000));
  ASSERT_TRUE(WriteAppRegInt("vmpw2", 800));
  ASSERT_TRUE(WriteAppRegInt("vmph2", 600));
  ui::OverviewWindow w(nullptr);
  w.Prepare(2, 0);
  EXPECT_NE(w.x(), 9000);
  EXPECT_EQ(w.width(), 1142);
  ASSERT_TRUE(WriteAppRegInt("vmpl2", 100));
  ASSERT_TRUE(WriteAppRegInt("vmpt2", 50));
  ui::OverviewWindow on(nullptr);
  on.Prepare(2, 0);
  EXPECT_EQ(on.x(), 100);
  EXPECT_EQ(on.width(), 800);
}

TEST_F(OverviewWindows, StatisticsOfBothRanges) {
  bool seen = false;
  WhenModal("Form6", [&](QDialog* w) {
    seen = true;
    EXPECT_EQ(ui::Cp(w->windowTitle()), "Statistika FVE"_cp);
    EXPECT_TRUE(Child<QRadioButton>(w, "celahistorie")->isChecked());
    EXPECT_EQ(Lines(w, "LB1"), (std::vector<std::string>{"Výroba    31 kWh   14.03.2023"_cp,
                                                          "Spotřeba  12 kWh   29.02.2024"_cp}));
    EXPECT_EQ(Lines(w, "LB2"), (std::vector<std::string>{"Výroba     3 kWh   05.02.2024"_cp,
                                                          "Spotřeba   9 kWh   14.03.2023"_cp}));
    EXPECT_EQ(Lines(w, "LB7"), (std::vector<std::string>{"28.02.2024", "21.02.2024", "14.02.2024", "07.02.2024"}));
    // The monthly table: February counted up to its last stored day, the 29th.
    EXPECT_EQ(Lines(w, "LB3"), (std::vector<std::string>{"Březen      300 kWh"_cp, "Únor        200 kWh"_cp,
                                                          "Leden       100 kWh"}));
    Shot(w, "statistics.png");
    QTest::mouseClick(Child<QRadioButton>(w, "RadioButton2"), Qt::LeftButton);
    // From 15 March 2023 on: the daily table's February 2024 only.
    EXPECT_EQ(Lines(w, "LB3"), (std::vector<std::string>{"Únor        125 kWh"_cp}));
    EXPECT_EQ(Lines(w, "LB5"), (std::vector<std::string>{"Únor         58 kWh"_cp}));
    EXPECT_EQ(Lines(w, "LB8").size(), 4u);
    w->accept();
  });
  ui::ShowStatistics(nullptr);
  EXPECT_TRUE(seen);
}

TEST_F(OverviewWindows, DifferencesOfTenDays) {
  bool seen = false;
  WhenModal("Form8", [&](QDialog* w) {
    seen = true;
    EXPECT_EQ(ui::Cp(w->windowTitle()), "RAVO vs ČEZ"_cp);
    const QStringList lines = Child<QPlainTextEdit>(w, "Memo1")->toPlainText().split('\n');
    ASSERT_EQ(lines.size(), 18);
    EXPECT_EQ(ui::Cp(lines[1]), "         zpracováno 10 záznamů          "_cp);
    // One day of 10 against 12.5: (0.25 + 0.2) / 2 = 22.5 %.
    EXPECT_EQ(ui::Cp(lines[5]), "     0.0%    22.5%      0.0%     0.0% ");
    Shot(w, "differences.png");
    w->accept();
  });
  EXPECT_EQ(ui::ShowDifferences(nullptr), QDialog::Accepted);
  EXPECT_TRUE(seen);
  ASSERT_EQ(fake_.Messages.size(), 1u);  // under a month of days
  EXPECT_EQ(fake_.Messages[0].caption, "Upozornění"_cp);
}

TEST_F(OverviewWindows, TheMenuOpensTheWindows) {
  ResetDataStore();
  ui::MainWindow main;
  main.findChild<QTimer*>("StartTimer")->stop();
  auto trigger = [&main](const char* item) { Child<QAction>(&main, item)->trigger(); };

  std::vector<std::string> seen;
  WhenModal("Form4", [&](QDialog* w) {
    seen.push_back(Cell(w, 0, 2) + "|" + Cell(w, 1, 0));
    w->reject();
  });
  trigger("mnupomesicich");
  WhenModal("Form4", [&](QDialog* w) {
    seen.push_back(Cell(w, 0, 2) + "|" + Cell(w, 1, 0));
    w->reject();
  });
  trigger("mnuporocich");
  EXPECT_EQ(seen, (std::vector<std::string>{"    2023     |Leden", "    Leden    |" + std::string("Výroba"_cp)}));

  bool stats = false;
  WhenModal("Form6", [&](QDialog* w) {
    stats = true;
    EXPECT_EQ(Lines(w, "LB7").size(), 4u);
    w->accept();
  });
  trigger("Statistika1");
  EXPECT_TRUE(stats);

  // The differences run with the menu locked.
  bool locked = false;
  WhenModal("Form8", [&](QDialog* w) {
    locked = !Child<QAction>(&main, "Statistika1")->isEnabled();
    w->accept();
  });
  trigger("RozdlyRavovsEZ1");
  EXPECT_TRUE(locked);
  EXPECT_TRUE(Child<QAction>(&main, "Statistika1")->isEnabled());
  for (const auto& m : fake_.Messages) EXPECT_NE(m.caption, "Info") << m.text;
}

// The widgets of window w itself (not of its popups or other windows) that
// still name the old dialog face; counts the widgets looked at.
std::vector<std::string> OldFaces(QWidget* w, int& seen) {
  std::vector<std::string> out;
  QList<QWidget*> widgets = w->findChildren<QWidget*>();
  widgets << w;
  for (QWidget* c : widgets) {
    if (c->window() != w) continue;
    ++seen;
    if (c->font().family().trimmed().compare(kOldDialogFace, Qt::CaseInsensitive) == 0)
      out.push_back(std::string(c->metaObject()->className()) + " " + c->objectName().toStdString());
  }
  return out;
}

// The program's font passes, as it starts: the windows that the commands
// make long after the start-up's passes (and the dialogs made at start-up,
// shown later) carry the new face, their controls too.
TEST_F(OverviewWindows, EveryWindowTheMenuOpensCarriesTheNewFace) {
  ResetDataStore();
  InstallQtFontPass();
  InitializeFormApplication(false);
  ui::MainWindow main;
  main.findChild<QTimer*>("StartTimer")->stop();
  AutoChangeAppFont(nullptr);
  int seen = 0;
  EXPECT_EQ(OldFaces(&main, seen), std::vector<std::string>{});
  EXPECT_EQ(main.font().family().toStdString(), kNewDialogFace);

  const struct {
    const char* item;
    const char* window;
  } commands[] = {
      {"mnupomesicich", "Form4"},
      {"Statistika1", "Form6"},
      {"RozdlyRavovsEZ1", "Form8"},
      {"Vmaznaimportovanchdat1", "Form5"},
  };
  for (const auto& c : commands) {
    SCOPED_TRACE(c.window);
    bool came = false;
    WhenModal(c.window, [&](QDialog* w) {
      came = true;
      int looked = 0;
      EXPECT_EQ(OldFaces(w, looked), std::vector<std::string>{});
      EXPECT_GT(looked, 1);
      EXPECT_EQ(w->font().family().toStdString(), kNewDialogFace);
      w->reject();
    });
    Child<QAction>(&main, c.item)->trigger();
    EXPECT_TRUE(came);
  }
  RemoveQtFontPass();
}

}  // namespace
}  // namespace kv
