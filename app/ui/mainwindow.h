// mainwindow: the main window (TForm1) - the command menu, the three boxes of
// the main view, the menu lock and the start-up checks.
//
// The figures never wait for the office: the start-up checks fill the view
// first and then look for the office on another thread; the imports and the
// overview ask for its result when they need it.
//
// The window computes nothing itself: the view's texts and colours come from
// mainview, the layout from SetLayoutMode, the commands from the application
// routines. Every widget's objectName is its component name.
#pragma once

#include <QMainWindow>
#include <array>
#include <functional>
#include <future>
#include <memory>
#include <string>

#include "app/mainview.h"
#include "app/menulock.h"

class QAction;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTimer;

namespace kv {
class TfrmWait;
struct FileChoice;
struct ImportHooks;
}

namespace kv::ui {

class DeleteDialog;
class ImportHelpWindow;
class ModeEditDialog;
class ModeListDialog;

class MainWindow : public QMainWindow {
 public:
  // The window's creation: data store, mode lists, widgets, layout 0.
  MainWindow();
  ~MainWindow() override;

  void SetLayoutMode(int mode);
  int LayoutMode() const { return layout_.mode; }
  void LockMenus();
  void UnlockMenus();
  // The first tick: the start-up checks, and the program's end when no mode
  // was set.
  void StartTimerTimer();
  // False when the program has to end (no mode). While another window's
  // command keeps the data longer than a command waits, the user is told, the
  // menu stays locked and the checks go on once that command is done.
  bool RunStartupChecks();
  // The figures; while another window's command keeps the data longer than a
  // command waits, the user is told and they come once it is done.
  void RefreshMainView();
  void ChangeVBViewMode();
  // What the office detection found (0: no office). The detection runs in the
  // background from the start-up checks on; asked before it has ended, this
  // waits for it (windows stay painted) and tells the user when none was found.
  int OfficeValue();

  // The commands of the menu.
  void ImportPortal();
  void ImportCez();
  void EditModes();
  void Recompute();
  void DeleteData();
  void ExportData();
  void OpenHelp();
  // The two handlers no menu item has: F1 opens the help like "Nápověda"; a
  // right click on the window's face does nothing (the window has no menu of
  // its own there).
  void HelpKeyPressed();
  void ClientAreaMenuRequested();
  // Exports one table; the export's result (kExportOk when done).
  int ExportTable(const std::string& source, const std::string& target);
  // A failed export of the target told to the user.
  void TellExportFailure(const std::string& target, int rc);
  void ShowExportProgress(std::int32_t position, std::int32_t maximum);
  // The export's save dialog; a set chooser stands in for it (tests).
  void SetSaveFileChooser(std::function<std::string()> chooser) { saveChooser_ = std::move(chooser); }
  // The office detection; a set detector stands in for it (tests).
  void SetOfficeDetector(std::function<int()> detector) { officeDetector_ = std::move(detector); }
  // The imports' open dialog; a set chooser stands in for it (tests).
  void SetFileChooser(std::function<std::string(const FileChoice&)> chooser) { fileChooser_ = std::move(chooser); }

  ModeListDialog* ModeList() const { return form3_; }
  DeleteDialog* DeleteForm() const { return form5_; }

 private:
  void BuildMenu();
  void BuildView();
  void ApplyBatteryBox(const BatteryBox& b);
  ImportHooks Hooks();
  std::string ChooseFile(const FileChoice& choice);
  std::string ChooseExportFile();
  void ShowBatteryBox();
  // The start-up checks after the modes are read: false when no mode was set.
  bool FinishStartupChecks();
  // Reads and shows the figures, waiting up to waitMs; false when another
  // window's command still keeps the data.
  bool TryRefreshMainView(int waitMs);
  // Tells the user once, locks the menu and retries until the data are free.
  void WaitForStore();
  void RetryStore();
  void StartOfficeDetection();
  // Takes the detection's result once it is there: the office value, and the
  // notice when there is no office.
  void OfficeDetected();
  // Runs a command under the menu lock; a failure reaches the user as a message.
  void Guarded(bool lock, const std::function<void()>& command);

  std::array<QAction*, MenuLock::kItems> items_{};
  MenuLock lock_;
  MainLayoutDesign design_;
  MainLayout layout_;
  int office_ = 0;
  bool officeKnown_ = false;
  std::future<int> officeDetection_;
  QTimer* officePoll_;
  int zeroMonth_ = 0;
  int menuHeight_ = 0;

  QLineEdit *rezim_, *vykup_, *silovael_, *distrpopl_;
  QLabel* label4_;
  QGroupBox *box1_, *box2_, *box3_;
  QLabel *label7_, *label8_, *label11_;
  QLineEdit *prodejkc_, *nakupkc_, *platit_;
  QLabel *label12_, *label13_, *label17_, *label18_;
  QLineEdit *pretokyvb_, *spotrebavb_, *stavvb_, *cenavb_;
  QPushButton* help_;
  QRadioButton *yearly_, *continuous_;
  QLineEdit *daycount_, *monthcount_, *posldatumravo_, *posldatumcez_;
  QTimer* startTimer_;
  QTimer* showUctovani_;
  QTimer* storeRetry_;
  bool modesRead_ = false;   // the start read the modes (and settled the store)
  bool waitingForStore_ = false;

  ModeEditDialog* form2_;
  ModeListDialog* form3_;
  DeleteDialog* form5_;
  ImportHelpWindow* form7_;
  std::unique_ptr<TfrmWait> exportWait_;
  std::function<std::string(const FileChoice&)> fileChooser_;
  std::function<int()> officeDetector_;
  std::function<std::string()> saveChooser_;
};

}  // namespace kv::ui
