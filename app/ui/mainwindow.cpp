/*
 * Builds the main window and drives the program's start. The menu bar and three boxes are placed
 * at fixed coordinates. A 10 ms single-shot timer then reads the modes, runs the start-up checks,
 * fills the figures and starts the office detection. Every menu command runs through Guarded,
 * which can lock the menu items and turns an exception into a message box. When another window's
 * command holds the data store, WaitForStore locks the menu and a 250 ms timer retries until the
 * store is free, then resumes whatever was stopped. The office detection runs on a std::async
 * thread, and its result is taken once, either by a 20 ms poll timer or by OfficeValue.
 */
#include "app/ui/mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QGroupBox>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <chrono>
#include <exception>
#include <tuple>

#include "app/datastore.h"
#include "app/daystore.h"
#include "app/maincommands.h"
#include "app/pndimport.h"
#include "app/recovery.h"
#include "app/ravoimport.h"
#include "app/sheetreport.h"
#include "app/ui/filedialogs.h"
#include "app/ui/modedialogs.h"
#include "app/ui/otherforms.h"
#include "app/ui/overviewwindow.h"
#include "app/ui/statisticswindow.h"
#include "app/ui/uilook.h"
#include "export/btexport.h"
#include "export/exportoverwrite.h"
#include "foundation/appcore.h"
#include "foundation/cp1250.h"
#include "foundation/filefunc.h"
#include "foundation/officeform.h"
#include "foundation/waitwindow.h"
#include "settings/appcfg.h"
#include "foundation/vtmsg.h"

namespace kv::ui {

namespace {

// The layout's window heights count the whole window (517 with all three
// boxes) while the client area is 458 then: the difference is caption, menu
// bar and borders, which Qt adds itself (the menu bar) or leaves to the
// window manager.
constexpr int kFrameExtra = 59;

// Only the initial place: SetLayoutMode moves every box and hides or shows the first two, so `top`
// counts only until the first layout.
QGroupBox* MakeBox(QWidget* parent, const char* name, std::string_view title, int top, int height) {
  auto* b = new QGroupBox(Q(title), parent);
  b->setObjectName(name);
  b->setGeometry(16, top, 369, height);
  return b;
}

// Draws the "-" and "=" between the figure fields in bold Courier 19, sized to the single sign.
QLabel* MakeBoldSign(QWidget* parent, const char* name, const char* sign, int left, int top) {
  auto* l = new QLabel(sign, parent);
  l->setObjectName(name);
  l->setFont(CourierFont(19, true));
  l->move(left, top);
  l->adjustSize();
  return l;
}

// adjustSize after every text change, because a label outside a layout keeps the size of its first
// text and would clip a longer caption.
void SetText(QLabel* l, std::string_view cp) {
  l->setText(Q(cp));
  l->adjustSize();
}

}  // namespace

// Order matters here. The data store starts before the modes are read, widgets exist before the
// timers whose handlers use them, form2_ exists before form3_ takes it as its editor, and the menu
// and boxes exist before SetLayoutMode(0) sizes the window.
MainWindow::MainWindow() : QMainWindow(nullptr) {
  setObjectName("Form1");
  setWindowTitle(Q("Kalvento v1.0"));
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  SetDesignFont(this);

  SetAppKeyName("Kalvento");
  InitDataStore();
  // Beside another window's command the start waits as a command does (the
  // data store's start has waited already when it had to).
  modesRead_ = ReadStoreAtStart(Store().StartPending ? 0 : kCommandWaitMs);

  BuildMenu();
  BuildView();

  startTimer_ = new QTimer(this);
  startTimer_->setObjectName("StartTimer");
  startTimer_->setSingleShot(true);
  startTimer_->setInterval(10);
  // The checks run from the event loop, after main has shown the window, because they may hide it
  // again and open modal dialogs.
  connect(startTimer_, &QTimer::timeout, this, [this] { StartTimerTimer(); });
  showUctovani_ = new QTimer(this);
  showUctovani_->setObjectName("ShowUctovani");
  showUctovani_->setSingleShot(true);
  showUctovani_->setInterval(50);
  // Imports arm this through ImportHooks::armModeDialog. The mode list then opens on a later turn
  // of the event loop, 50 ms after the arming.
  connect(showUctovani_, &QTimer::timeout, this, [this] {
    showUctovani_->stop();
    Guarded(false, [this] { form3_->ShowAccountingModes(); });
  });

  // Not single-shot: it keeps firing until RetryStore stops it.
  storeRetry_ = new QTimer(this);
  storeRetry_->setObjectName("StoreRetry");
  storeRetry_->setInterval(250);
  connect(storeRetry_, &QTimer::timeout, this, [this] { RetryStore(); });

  officePoll_ = new QTimer(this);
  officePoll_->setInterval(20);
  // wait_for(0) never blocks the GUI thread. valid() turns false once OfficeDetected has taken the
  // result with get(), so later ticks do nothing.
  connect(officePoll_, &QTimer::timeout, this, [this] {
    if (officeDetection_.valid() &&
        officeDetection_.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
      OfficeDetected();
  });

  // Both mode dialogs are made once and reused; the list edits each mode through form2_.
  form2_ = new ModeEditDialog(this);
  form3_ = new ModeListDialog(this, form2_);
  form5_ = new DeleteDialog(this);
  form7_ = new ImportHelpWindow(this);

  // Registers this window's refresh for the rest of the program. The destructor clears it, so the
  // callback never reaches a destroyed window.
  SetRefreshMainView([this] { RefreshMainView(); });
  // Layout 0 gives the window a size before it is first shown; the real layout arrives with the
  // first refresh (TryRefreshMainView).
  SetLayoutMode(0);
  startTimer_->start();
}

MainWindow::~MainWindow() {
  // The callback is cleared before the detection wait, so nothing can refresh this window while it
  // is being torn down.
  SetRefreshMainView({});
  // An office that the detection started ends before the window does.
  if (officeDetection_.valid()) officeDetection_.wait();
}

void MainWindow::BuildMenu() {
  QMenuBar* bar = menuBar();
  bar->setObjectName("MainMenu1");
  // `index` is the item's 1-based number for the menu lock, not its menu position; a null handler
  // leaves the connection to the caller.
  auto item = [this](QMenu* menu, int index, const char* name, std::string_view caption,
                     void (MainWindow::*handler)()) {
    QAction* a = menu->addAction(Q(caption));
    a->setObjectName(name);
    if (handler) connect(a, &QAction::triggered, this, [this, handler] { (this->*handler)(); });
    // For example, "Import dat ČEZu" is passed 3 and lands in items_[2], although it is the second
    // entry of its menu.
    items_[static_cast<std::size_t>(index - 1)] = a;
    return a;
  };
  QMenu* input = bar->addMenu(Q("Vstupní data"_cp));
  input->setObjectName("Vstupndata1");
  item(input, 1, "Importmsnsestavy1", "Import měsíční sestavy RAVO"_cp, &MainWindow::ImportPortal);
  item(input, 3, "ImportPNDEZ1", "Import dat ČEZu"_cp, &MainWindow::ImportCez);
  input->addSeparator();
  item(input, 2, "Reimyztovnvroby1", "Režimy zúčtování výroby"_cp, &MainWindow::EditModes);
  input->addSeparator();
  item(input, 4, "Pepoetpozmntovn1", "Přepočet po změně účtování"_cp, &MainWindow::Recompute);
  input->addSeparator();
  item(input, 5, "Vmaznaimportovanchdat1", "Výmaz dat"_cp, &MainWindow::DeleteData);

  QMenu* views = bar->addMenu(Q("Přehledy"_cp));
  views->setObjectName("Pehledy1");
  // Statistics, the overviews and the differences take arguments, so they get a null handler and
  // are connected here, each inside Guarded.
  QAction* stats = item(views, 6, "Statistika1", "Statistika FVE"_cp, nullptr);
  connect(stats, &QAction::triggered, this, [this] { Guarded(false, [this] { ShowStatistics(this); }); });
  views->addSeparator();
  QAction* months = item(views, 8, "mnupomesicich", "Po měsících"_cp, nullptr);
  // 1 asks for months, 2 for years; OfficeValue may wait here for the background detection.
  connect(months, &QAction::triggered, this,
          [this] { Guarded(false, [this] { ShowOverview(this, 1, OfficeValue()); }); });
  QAction* years = item(views, 9, "mnuporocich", "Po rocích"_cp, nullptr);
  connect(years, &QAction::triggered, this,
          [this] { Guarded(false, [this] { ShowOverview(this, 2, OfficeValue()); }); });
  views->addSeparator();
  item(views, 7, "ExportdoDBF1", "Export"_cp, &MainWindow::ExportData);
  views->addSeparator();
  QAction* diffs = item(views, 11, "RozdlyRavovsEZ1", "Rozdíly Ravo vs ČEZ"_cp, nullptr);
  // The only command of this menu that runs under the menu lock (Guarded with true).
  connect(diffs, &QAction::triggered, this, [this] { Guarded(true, [this] { ShowDifferences(this); }); });

  // An action on the bar itself, with no drop-down: one click opens the help.
  QAction* help = bar->addAction(Q("Nápověda"_cp));
  help->setObjectName("Npovda1");
  connect(help, &QAction::triggered, this, [this] { OpenHelp(); });
  // The help item is number 10 (slot 9) of the lock's states; HelpKeyPressed reads this slot.
  items_[9] = help;

  // A window-wide F1 shortcut. It has no lock slot of its own, so HelpKeyPressed makes it follow
  // the enabled state of "Nápověda".
  auto* helpKey = new QAction(this);
  helpKey->setObjectName("HelpKey");
  helpKey->setShortcut(QKeySequence(Qt::Key_F1));
  helpKey->setShortcutContext(Qt::WindowShortcut);
  addAction(helpKey);
  connect(helpKey, &QAction::triggered, this, [this] { HelpKeyPressed(); });
}

void MainWindow::BuildView() {
  auto* c = new QWidget(this);
  c->setObjectName("ClientArea");
  setCentralWidget(c);
  // A right click on the window goes to ClientAreaMenuRequested, which does nothing, so no menu of
  // any kind appears.
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this, [this] { ClientAreaMenuRequested(); });

  MakeLabel(c, "Label3", "Aktuální režim"_cp, 16, 16);
  rezim_ = MakeEdit(c, "rezim", 16, 32, 153);
  label4_ = MakeLabel(c, "Label4", "Výkup"_cp, 176, 16);
  vykup_ = MakeEdit(c, "vykup", 176, 32, 65);
  // "Výkup" appears only when a refresh reports saleShown.
  label4_->hide();
  vykup_->hide();
  MakeLabel(c, "Label5", "Silová el."_cp, 248, 16);
  silovael_ = MakeEdit(c, "silovael", 248, 32, 65);
  MakeLabel(c, "Label6", "Distr+popl."_cp, 320, 16);
  distrpopl_ = MakeEdit(c, "distrpopl", 320, 32, 65);

  box1_ = MakeBox(c, "GroupBox1", "  Poslední měsíc  "_cp, design_.top1, design_.height1);
  label7_ = MakeLabel(box1_, "Label7", "Prodej Kč"_cp, 16, 24);
  prodejkc_ = MakeEdit(box1_, "prodejkc", 16, 40, 65);
  MakeBoldSign(box1_, "Label9", "-", 88, 40);
  label8_ = MakeLabel(box1_, "Label8", "Nákup Kč"_cp, 112, 24);
  nakupkc_ = MakeEdit(box1_, "nakupkc", 112, 40, 65);
  MakeBoldSign(box1_, "Label10", "=", 184, 40);
  label11_ = MakeLabel(box1_, "Label11", "Prodej Kč"_cp, 208, 24);
  platit_ = MakeEdit(box1_, "platit", 208, 40, 65);

  box2_ = MakeBox(c, "GroupBox2", "  Virtuální baterie  "_cp, design_.top2, design_.height2);
  label12_ = MakeLabel(box2_, "Label12", "Přetoky (kWh)"_cp, 16, 24);
  pretokyvb_ = MakeEdit(box2_, "pretokyvb", 16, 40, 81);
  MakeBoldSign(box2_, "Label14", "-", 104, 40);
  label13_ = MakeLabel(box2_, "Label13", "Spotřeba  (kWh)"_cp, 128, 24);
  spotrebavb_ = MakeEdit(box2_, "spotrebavb", 128, 40, 81);
  MakeBoldSign(box2_, "Label15", "=", 216, 40);
  MakeLabel(box2_, "Label16", "Stav VB (kWh)"_cp, 232, 24);
  stavvb_ = MakeEdit(box2_, "stavvb", 232, 40, 81);
  // Hidden until a battery box reports helpVisible. The help text is chosen by the model radio at
  // click time.
  help_ = new QPushButton(".", box2_);
  help_->setObjectName("btnVBHelp");
  help_->setGeometry(320, 40, 25, 25);
  help_->hide();
  connect(help_, &QPushButton::clicked, this, [this] {
    ShowMessageBox(VbHelpText(yearly_->isChecked()), "Info", kMbOk, kMiDefault);
  });
  label18_ = MakeLabel(box2_, "Label18", "Cena Kč"_cp, 232, 72);
  cenavb_ = MakeEdit(box2_, "cenavb", 232, 88, 81);
  label17_ = MakeLabel(box2_, "Label17", "Nulování k poslednímu dni 12. měsíce"_cp, 16, 96);
  yearly_ = new QRadioButton(Q("Roční model VB"_cp), box2_);
  yearly_->setObjectName("RadioButton1");
  yearly_->move(16, 124);
  yearly_->adjustSize();
  // The two radios share box2_, so Qt keeps them mutually exclusive; the yearly model is the
  // default.
  yearly_->setChecked(true);
  MakeLabel(box2_, "Label19", "= roční zúčtování, lze čerpat do mínusu"_cp, 152, 124);
  continuous_ = new QRadioButton(Q("Průběžný model VB"_cp), box2_);
  continuous_->setObjectName("RadioButton2");
  continuous_->move(16, 144);
  continuous_->adjustSize();
  MakeLabel(box2_, "Label20", "= co není ve VB, nelze čerpat"_cp, 152, 144);
  // clicked, not toggled: only a user's click re-reads the battery figures, since setChecked from
  // code emits no clicked.
  connect(yearly_, &QRadioButton::clicked, this, [this] { ChangeVBViewMode(); });
  connect(continuous_, &QRadioButton::clicked, this, [this] { ChangeVBViewMode(); });

  box3_ = MakeBox(c, "GroupBox3", "  Databáze  "_cp, design_.top3, design_.height3);
  MakeLabel(box3_, "Label1", "Počet dnů"_cp, 16, 32);
  MakeLabel(box3_, "Label2", "Měsíců"_cp, 104, 32);
  MakeLabel(box3_, "Label21", "Posl.datum RAVO"_cp, 168, 32);
  MakeLabel(box3_, "Label22", "Posl.datum ČEZ"_cp, 264, 32);
  daycount_ = MakeEdit(box3_, "daycount", 16, 48, 73);
  monthcount_ = MakeEdit(box3_, "monthcount", 104, 48, 49);
  posldatumravo_ = MakeEdit(box3_, "posldatumravo", 168, 48, 89);
  posldatumcez_ = MakeEdit(box3_, "posldatumcez", 264, 48, 89);
}

// The heights come from kv::SetLayoutMode. The fixed height is the layout's whole-window height
// minus the frame, plus the menu bar as Qt sizes it now. For example, 517 − 59 = 458, and with a
// 22-pixel bar the window is fixed at 404 × 480.
void MainWindow::SetLayoutMode(int mode) {
  layout_ = kv::SetLayoutMode(mode, design_);
  box1_->setVisible(layout_.box1Visible);
  box2_->setVisible(layout_.box2Visible);
  box1_->move(16, layout_.box1Top);
  box2_->move(16, layout_.box2Top);
  box3_->move(16, layout_.box3Top);
  const int client = layout_.windowHeight - kFrameExtra;
  menuHeight_ = menuBar()->sizeHint().height();
  setFixedSize(404, client + menuHeight_);
}

// MenuLock sees the current enabled state of every item and the window applies whatever states it
// returns. Every slot up to MenuLock::kItems must hold an action by the first lock.
void MainWindow::LockMenus() {
  MenuLock::States s;
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = items_[i]->isEnabled();
  lock_.Lock(s);
  for (std::size_t i = 0; i < s.size(); ++i) items_[i]->setEnabled(s[i]);
}

// The counterpart of LockMenus, reading and writing back the same slots through MenuLock::Unlock.
void MainWindow::UnlockMenus() {
  MenuLock::States s;
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = items_[i]->isEnabled();
  lock_.Unlock(s);
  for (std::size_t i = 0; i < s.size(); ++i) items_[i]->setEnabled(s[i]);
}

void MainWindow::Guarded(bool lock, const std::function<void()>& command) {
  auto doLock = [this, lock] {
    if (lock) LockMenus();
  };
  auto doUnlock = [this, lock] {
    if (lock) UnlockMenus();
  };
  // The guard lives only inside the try block, so the menu is unlocked again before either message
  // box opens. EStoreBusy is handled first and reported as a warning with its own text.
  try {
    MenuLockGuard guard(doLock, doUnlock);
    command();
  } catch (const EStoreBusy& e) {
    // Another window's command: nothing was read, the user may try again.
    ShowMessageBox(e.what(), "Upozornění"_cp, kMbOk, kMiWarning);
  } catch (const std::exception& e) {
    // The engine's own texts are English; the user gets the Czech one.
    ShowMessageBox(FailureText(e), "Chyba", kMbOk, kMiError);
  }
}

// A false result means no mode was set, and the program ends with code 0.
void MainWindow::StartTimerTimer() {
  startTimer_->stop();
  if (!RunStartupChecks()) Ui().EndProgram(0);
}

// If the constructor's read failed, it is tried once more without waiting. If it fails again, the
// store wait takes over, and true keeps the program running until RetryStore finishes the checks.
bool MainWindow::RunStartupChecks() {
  // The creation waited for another window's command already.
  if (!modesRead_ && !(modesRead_ = ReadStoreAtStart(0))) {
    WaitForStore();
    return true;
  }
  return FinishStartupChecks();
}

bool MainWindow::FinishStartupChecks() {
  // With no mode the window hides and the mode list is offered. If the list is still empty
  // afterwards, false makes the caller end the program.
  if (ModeSalePrices.Count() == 0) {
    // While the main window is hidden, closing a message box closes the last
    // window on screen, which would end the application's event loop: the
    // road through the mode list ends only here.
    struct KeepRunning {
      // Restores the previous setting on every way out of this block, including the early return.
      bool before = QApplication::quitOnLastWindowClosed();
      KeepRunning() { QApplication::setQuitOnLastWindowClosed(false); }
      ~KeepRunning() { QApplication::setQuitOnLastWindowClosed(before); }
    } keepRunning;
    hide();
    ShowMessageBox("Nejprve je nutné nastavit režim účtování"_cp, "Info", kMbOk, kMiDefault);
    Guarded(false, [this] { form3_->ShowAccountingModes(); });
    if (ModeSalePrices.Count() == 0) return false;
    show();
  }
  // The figures are filled first, and the office detection starts only afterwards, so the view
  // never waits for it.
  Guarded(false, [this] { RefreshMainView(); });
  StartOfficeDetection();
  return true;
}

void MainWindow::WaitForStore() {
  // Repeated failed refreshes during a wait neither repeat the message nor lock the menu a second
  // time.
  if (waitingForStore_) return;
  waitingForStore_ = true;
  LockMenus();
  ShowMessageBox(StartWaitText(), "Upozornění"_cp, kMbOk, kMiWarning);
  // Started after the modal message box is closed, so retries begin once the user has read the
  // notice.
  storeRetry_->start();
}

// Retries only the step that failed: the start's mode read if the modes are still unread,
// otherwise a refresh without waiting. An exception in the refresh leaves `free` false, so the
// retries go on.
void MainWindow::RetryStore() {
  if (!waitingForStore_) {
    storeRetry_->stop();
    return;
  }
  // Taken before the read can set modesRead_, so that a success still knows the start-up checks
  // must be finished.
  const bool checks = !modesRead_;
  bool free = false;
  if (checks)
    free = modesRead_ = ReadStoreAtStart(0);
  else
    Guarded(false, [this, &free] { free = TryRefreshMainView(0); });
  if (!free) return;
  storeRetry_->stop();
  waitingForStore_ = false;
  UnlockMenus();
  // The start's checks go on where the wait stopped them.
  if (checks && !FinishStartupChecks()) Ui().EndProgram(0);
}

// At most one detection per window: none starts while one runs or once the result is known.
void MainWindow::StartOfficeDetection() {
  if (officeDetection_.valid() || officeKnown_) return;
  std::function<int()> detect = officeDetector_ ? officeDetector_ : [] { return static_cast<int>(DetectOffice()); };
  // The thread captures its own copy of the detector, and any exception from it becomes 0 (no
  // office).
  officeDetection_ = std::async(std::launch::async, [detect] {
    try {
      return detect();
    } catch (...) {
      return 0;  // detection never fails: no office found
    }
  });
  officePoll_->start();
}

// Runs its body once. officeKnown_ is set before get(), and get() leaves the future invalid, so
// the destructor's wait is skipped afterwards.
void MainWindow::OfficeDetected() {
  if (officeKnown_ || !officeDetection_.valid()) return;
  officeKnown_ = true;
  officePoll_->stop();
  office_ = officeDetection_.get();
  // Without an office suite the imports offer their CSV forms; the portal
  // item stays enabled for them.
  if (office_ == 0) ShowMessageBox(NoOfficeText(), "Info", kMbOk, kMiDefault);
}

// Loops on IdleStep until the detection is ready; the poll timer may take the result inside
// IdleStep, which ends the loop through officeKnown_. If no detection was started, the loop does
// not run and the value is 0.
int MainWindow::OfficeValue() {
  // The idle steps let the poll timer run, which may take the answer first.
  while (!officeKnown_ && officeDetection_.valid() &&
         officeDetection_.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
    IdleStep();
  OfficeDetected();
  return office_;
}

// Waits up to kCommandWaitMs for the store; past that, the store wait retries in the background.
void MainWindow::RefreshMainView() {
  if (!TryRefreshMainView(kCommandWaitMs)) WaitForStore();
}

// An empty optional means the store is still busy; nothing on screen changes then.
bool MainWindow::TryRefreshMainView(int waitMs) {
  const std::optional<MainViewData> data = ReadMainViewFigures(waitMs);
  if (!data) return false;
  const MainView v = BuildMainView(*data, yearly_->isChecked());
  // Kept for ShowBatteryBox, which recomputes only the battery box without a full view build.
  zeroMonth_ = v.zeroMonth;

  SetFigureText(daycount_, v.daycount);
  SetFigureText(monthcount_, v.monthcount);
  SetFigureText(posldatumravo_, v.posldatumravo);
  SetFigureText(posldatumcez_, v.posldatumcez);
  rezim_->setText(Q(v.rezim));
  label4_->setVisible(v.saleShown);
  vykup_->setVisible(v.saleShown);
  if (v.saleShown) SetFigureText(vykup_, v.vykup);
  SetFigureText(silovael_, v.silovael);
  SetFigureText(distrpopl_, v.distrpopl);
  // The layout may change the window height; boxes that the view data leaves out (lastMonth,
  // battery) keep their older texts.
  SetLayoutMode(v.layout);
  if (v.label17) SetText(label17_, *v.label17);
  if (v.lastMonth) {
    const LastMonthBox& m = *v.lastMonth;
    SetText(label7_, m.label7);
    SetText(label8_, m.label8);
    SetText(label11_, m.label11);
    label11_->setVisible(m.label11Visible);
    SetFigureText(prodejkc_, m.prodejkc);
    SetFigureText(nakupkc_, m.nakupkc);
    SetFigureText(platit_, m.platit);
    SetFigureColour(platit_, m.platitColour);
  }
  if (v.battery) ApplyBatteryBox(*v.battery);
  return true;
}

void MainWindow::ApplyBatteryBox(const BatteryBox& b) {
  SetText(label18_, b.label18);
  if (b.label12) SetText(label12_, *b.label12);
  if (b.label13) SetText(label13_, *b.label13);
  SetFigureText(pretokyvb_, b.pretokyvb);
  SetFigureText(spotrebavb_, b.spotrebavb);
  SetFigureText(stavvb_, b.stavvb);
  SetFigureText(cenavb_, b.cenavb);
  SetFigureColour(stavvb_, b.stavvbColour);
  help_->setVisible(b.helpVisible);
}

// Re-reads the figures, because the battery box needs current data for the newly chosen model.
void MainWindow::ShowBatteryBox() {
  const std::optional<MainViewData> data = ReadMainViewFigures(kCommandWaitMs);
  if (!data) {
    WaitForStore();
    return;
  }
  ApplyBatteryBox(ShowVirtualBattery(*data, yearly_->isChecked(), zeroMonth_));
}

void MainWindow::ChangeVBViewMode() {
  Guarded(false, [this] { ShowBatteryBox(); });
}

// officeFound calls OfficeValue, so every import waits for the detection to finish before it
// starts.
ImportHooks MainWindow::Hooks() {
  ImportHooks h;
  h.chooseFile = [this](const FileChoice& c) { return fileChooser_ ? fileChooser_(c) : ChooseFile(c); };
  h.officeFound = OfficeValue() != 0;
  h.armModeDialog = [this] { showUctovani_->start(); };
  h.openSpreadsheet = OpenSpreadsheetReport;
  return h;
}

std::string MainWindow::ChooseFile(const FileChoice& choice) {
  return ChooseFileToOpen(this, choice.title, choice.filter);
}

// Imports run under the menu lock, so no other command can start from this window meanwhile.
void MainWindow::ImportPortal() {
  Guarded(true, [this] { ImportRavoReport(Hooks()); });
}

void MainWindow::ImportCez() {
  Guarded(true, [this] { ImportPndData(Hooks()); });
}

// The figures are refreshed after the mode list closes, in the same Guarded call.
void MainWindow::EditModes() {
  Guarded(false, [this] {
    form3_->ShowAccountingModes();
    RefreshMainView();
  });
}

void MainWindow::Recompute() {
  Guarded(false, [] { RecomputeAll(true); });
}

// The delete routine asks form5_ to choose among the lines it offers.
void MainWindow::DeleteData() {
  Guarded(false, [this] {
    RunDeleteCommand([this](const std::vector<std::string>& lines) { return form5_->Choose(lines); });
  });
}

void MainWindow::ExportData() {
  Guarded(false, [this] {
    // The files written are not the one chosen: a "no" to replacing them
    // opens the dialog again, as the dialog's own question would.
    std::string days, months;
    // A cancelled dialog ends the export with nothing written. A refused overwrite of either
    // derived file reopens the dialog.
    for (;;) {
      const std::string chosen = saveChooser_ ? saveChooser_() : ChooseExportFile();
      if (chosen.empty()) return;
      std::tie(days, months) = ExportTargetNames(chosen);
      if (ConfirmExportOverwrite({days, months})) break;
    }
    // `target` names the table being written, days first and then months (set inside the call), so
    // a failure message names the right file.
    std::string target = days;
    int rc = kExportOk;
    {
      // Read as a window reads beside another window's command; a failure
      // is told once the data are free again.
      StoreRead access;
      rc = ExportTable(Store().DailyPath, days);
      // The months table is exported only after the days table succeeded; the first failure stops
      // the export.
      if (rc == kExportOk) rc = ExportTable(Store().MonthlyPath, target = months);
    }
    if (rc != kExportOk) TellExportFailure(target, rc);
  });
}

std::string MainWindow::ChooseExportFile() { return ChooseExportTarget(this); }

int MainWindow::ExportTable(const std::string& source, const std::string& target) {
  // Each table gets its own progress window, made at its first progress report with that table's
  // total and closed by the reset after the export.
  exportWait_.reset();
  const int rc = ExportTableFile(
      source, target, std::string(kTablePassword),
      [this](const std::string&, const std::string&, std::int32_t done, std::int32_t total, const std::string&,
             std::intptr_t) { ShowExportProgress(done, total); },
      0);
  exportWait_.reset();
  return rc;
}

// Codes without a case get only the number in the message, with no second line.
void MainWindow::TellExportFailure(const std::string& target, int rc) {
  // The export itself reports nothing; a failed one must not pass for done.
  std::string why;
  switch (rc) {
    case kExportDbfCreateFailed: why = "Tabulku DBF nelze založit."_cp; break;
    case kExportWriteFailed: why = "Soubor nelze zapsat (plný disk nebo chybějící právo zápisu)."_cp; break;
    case kExportZipFailed: why = "Archiv ZIP nelze zapsat."_cp; break;
    case kExportBadTarget: why = "Cílovou složku nelze vytvořit."_cp; break;
    case kExportValueUnwritable:
      why = "Tabulka obsahuje hodnotu, kterou tento formát neumí zapsat (nekonečno nebo příliš velké číslo)."_cp;
      break;
    default: break;
  }
  ShowMessageBox("Export do souboru "_cp + target + " se nezdařil (chyba "_cp + std::to_string(rc) + ")." +
                     (why.empty() ? std::string() : "\r\n" + why),
                 "Chyba", kMbOk, kMiError);
}

// The maximum counts only at creation; later calls move the position of the same window until
// ExportTable resets it.
void MainWindow::ShowExportProgress(std::int32_t position, std::int32_t maximum) {
  if (!exportWait_) exportWait_ = TfrmWait::CreateWait("Exportuji data...", maximum);
  exportWait_->SetPosition(position);
}

void MainWindow::OpenHelp() {
  Guarded(false, [] { OpenProgramHelp(); });
}

// F1 follows "Nápověda", which the menu lock disables while a long command runs.
void MainWindow::HelpKeyPressed() {
  // Slot 9 is "Nápověda", so F1 does nothing while the lock keeps that item disabled.
  if (items_[9]->isEnabled()) OpenHelp();
}

void MainWindow::ClientAreaMenuRequested() {}

}  // namespace kv::ui
