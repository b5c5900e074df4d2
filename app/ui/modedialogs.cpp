/*
 * Provides the two dialogs for the settlement modes. The list dialog shows one line per mode,
 * where row i is index i of ModeSalePrices and ModeTariffs; a popup adds or deletes a mode and a
 * double click edits one. Both adding and editing open the edit dialog, whose Execute loops until
 * the entries validate or the user cancels. Each change goes through ChangeMode, its status is
 * stored in Store().LastStatus, and the modes are then reloaded and the list refilled, so rows
 * stay matched to the table indices.
 */
#include "app/ui/modedialogs.h"

#include <QAction>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDate>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>

#include "app/datastore.h"
#include "app/modeeditor.h"
#include "app/ui/uilook.h"
#include "foundation/DateFunc.h"
#include "foundation/cp1250.h"
#include "foundation/vtmsg.h"

namespace kv::ui {

namespace {

// Converts a serial day to a QDate through its day, month and year; SerialOf is the inverse.
QDate QDateOf(std::int32_t day) {
  std::int32_t d, m, y;
  DateFunc::SerialDateToDMY(day, d, m, y);
  return QDate(y, m, d);
}

std::int32_t SerialOf(const QDate& q) { return DateFunc::DMYToSerialDate(q.day(), q.month(), q.year()); }

// The day of the mode behind list line `row`.
std::int32_t ModeDayAt(int row) { return static_cast<std::int32_t>(ModeSalePrices.GetInt64(row)); }

}  // namespace

// ---- TForm2 ----

ModeEditDialog::ModeEditDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("Form2");
  setWindowTitle(Q("Nastavení účtování"_cp));
  // A fixed client area of 536 × 265.
  SetFixedClient(this, 536, 265);
  SetDesignFont(this);

  auto* l2 = MakeLabel(this, "Label2", "Změna platná od data"_cp, 40, 16);
  QFont bold = l2->font();
  bold.setBold(true);
  bold.setPixelSize(16);
  l2->setFont(bold);
  l2->adjustSize();

  calendar_ = new QCalendarWidget(this);
  calendar_->setObjectName("MonthCalendar1");
  calendar_->setGeometry(24, 40, 191, 161);
  calendar_->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
  calendar_->setFirstDayOfWeek(Qt::Monday);
  // Czech month and day names, with the weeks starting on Monday.
  calendar_->setLocale(QLocale(QLocale::Czech, QLocale::CzechRepublic));
  // Only days a record can hold; day 0 stands for "no day".
  calendar_->setDateRange(QDateOf(1), QDateOf(DateFunc::kMaxDayNumber));
  // The day stored is the day shown: a year typed into the calendar's year
  // field, or another month picked, takes the chosen day along.
  connect(calendar_, &QCalendarWidget::currentPageChanged, this, [this](int year, int month) {
    // For example, with 31.1.2025 selected and February 2025 picked, the day becomes min(31, 28) =
    // 28, giving 28.2.2025. Once the selection is on the shown page, the early return stops the
    // setSelectedDate below from looping back here.
    const QDate chosen = calendar_->selectedDate();
    if (chosen.year() == year && chosen.month() == month) return;
    const QDate first(year, month, 1);
    calendar_->setSelectedDate(QDate(year, month, std::min(chosen.day(), first.daysInMonth())));
  });

  sale_ = new QRadioButton(Q("Výkup"_cp), this);
  sale_->setObjectName("RadioButton1");
  sale_->move(256, 40);
  sale_->adjustSize();
  sale_->setChecked(true);
  battery_ = new QRadioButton(Q("Virtuální baterie"_cp), this);
  battery_->setObjectName("RadioButton2");
  battery_->move(256, 80);
  battery_->adjustSize();

  label1_ = MakeLabel(this, "Label1", "Cena na 1 MWh"_cp, 392, 20);
  edit1_ = MakeEdit(this, "Edit1", 392, 36, 121, false);
  edit1_->setText("0");
  label5_ = MakeLabel(this, "Label5", "Nulovat na konci měsíce"_cp, 392, 64);
  combo_ = new QComboBox(this);
  combo_->setObjectName("ComboBox1");
  combo_->setGeometry(392, 80, 49, 21);
  // The zero-month choices come from ZeroMonthItems; Controls reports only their index.
  for (const auto& item : ZeroMonthItems()) combo_->addItem(Q(item));

  auto* box = new QGroupBox(Q(" Nákup včetně DPH "_cp), this);
  box->setObjectName("GroupBox1");
  box->setGeometry(224, 120, 289, 81);
  MakeLabel(box, "Label3", "Silová el. / 1 MWh"_cp, 32, 28);
  esilovka_ = MakeEdit(box, "esilovka", 32, 44, 97, false);
  MakeLabel(box, "Label4", "Distr.+popl. / 1 MWh"_cp, 144, 28);
  edistr_ = MakeEdit(box, "edistr", 144, 44, 105, false);

  auto* ok = new QPushButton("OK", this);
  ok->setObjectName("BitBtn1");
  ok->setGeometry(440, 224, 75, 25);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  KeepEnterInOpenFields(this);
  connect(sale_, &QRadioButton::clicked, this, [this] { UpdateControls(); });
  connect(battery_, &QRadioButton::clicked, this, [this] { UpdateControls(); });
  // Sets the enabled states once for the default sale mode.
  UpdateControls();
}

// ModeEditorControls decides, from the battery choice alone, whether the sale price, the zero
// month and their labels are enabled.
void ModeEditDialog::UpdateControls() {
  const ModeEditorEnabled e = ModeEditorControls(battery_->isChecked());
  edit1_->setEnabled(e.edit1);
  label1_->setEnabled(e.label1);
  combo_->setEnabled(e.comboBox1);
  label5_->setEnabled(e.label5);
}

// The texts go out raw in CP1250; their checking is left to ValidateModeEditor.
ModeEditorState ModeEditDialog::Controls() const {
  ModeEditorState s;
  s.day = SerialOf(calendar_->selectedDate());
  s.sale = !battery_->isChecked();
  s.salePrice = Cp(edit1_->text());
  s.energyPrice = Cp(esilovka_->text());
  s.distrPrice = Cp(edistr_->text());
  s.zeroIndex = combo_->currentIndex();
  return s;
}

// Both radios are set explicitly. setChecked emits no clicked, so the enabled states are updated
// here directly.
void ModeEditDialog::SetControls(const ModeEditorState& s) {
  calendar_->setSelectedDate(QDateOf(s.day));
  sale_->setChecked(s.sale);
  battery_->setChecked(!s.sale);
  edit1_->setText(Q(s.salePrice));
  esilovka_->setText(Q(s.energyPrice));
  edistr_->setText(Q(s.distrPrice));
  combo_->setCurrentIndex(s.zeroIndex);
  UpdateControls();
}

// Returns 1 and writes the validated values back into the arguments, or returns 2 on cancel with
// the arguments untouched. Invalid entries show the message and reopen the dialog with the user's
// entries still in place.
int ModeEditDialog::Execute(std::int32_t& day, std::int32_t& salePrice, std::int32_t& distrPrice,
                            std::int32_t& energyPrice) {
  // ModeEditorStart turns the caller's values and today's day into the first state of the
  // controls.
  SetControls(ModeEditorStart(day, salePrice, distrPrice, energyPrice, Ui().Today()));
  for (;;) {
    if (exec() != QDialog::Accepted) return 2;
    ModeValues v;
    std::string message;
    if (ValidateModeEditor(Controls(), v, message)) {
      day = v.day;
      salePrice = v.code;
      distrPrice = v.distrPrice;
      energyPrice = v.energyPrice;
      return 1;
    }
    ShowMessageBox(message, "Chyba vstupu", kMbOk, kMiError);
  }
}

// ---- TForm3 ----

ModeListDialog::ModeListDialog(QWidget* parent, ModeEditDialog* editor) : QDialog(parent), editor_(editor) {
  setObjectName("Form3");
  setWindowTitle(Q("Režim zúčtování výroby"_cp));
  SetFixedClient(this, 660, 458);
  SetDesignFont(this);

  // Courier 16, like the list below it, with the width fixed at 620.
  auto* heading = MakeLabel(this, "Label1", ModeListHeading(), 18, 20);
  heading->setFont(CourierFont(16));
  heading->adjustSize();  // the height of the larger font
  heading->setFixedWidth(620);
  lb_ = new QListWidget(this);
  lb_->setObjectName("LB");
  lb_->setGeometry(16, 40, 625, 385);
  lb_->setFont(CourierFont(16));
  lb_->setContextMenuPolicy(Qt::NoContextMenu);  // the window's menu serves the list too
  MakeLabel(this, "Label2",
            "Pokud měníte nastavení ke dnům, která jsou již načtena z XLS, musíte spustit přepočet !"_cp, 16, 432);

  popup_ = new QMenu(this);
  popup_->setObjectName("PopupMenu1");
  QAction* add = popup_->addAction(Q("Přidat"_cp));
  add->setObjectName("Pidat1");
  QAction* del = popup_->addAction(Q("Smazat"_cp));
  del->setObjectName("Smazat1");
  addAction(add);
  addAction(del);
  setContextMenuPolicy(Qt::CustomContextMenu);
  // The list's signal reports viewport coordinates, so it maps from the viewport; the dialog maps
  // from itself.
  connect(this, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { popup_->popup(mapToGlobal(p)); });
  lb_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(lb_, &QWidget::customContextMenuRequested, this,
          [this](const QPoint& p) { popup_->popup(lb_->viewport()->mapToGlobal(p)); });
  connect(add, &QAction::triggered, this, [this] { AddSetting(); });
  connect(del, &QAction::triggered, this, [this] { DeleteSetting(); });
  connect(lb_, &QListWidget::itemDoubleClicked, this, [this] { EditSetting(); });
}

// With no mode yet, the editor opens at once, before the list appears. The result is exec()'s.
int ModeListDialog::ShowAccountingModes() {
  // Each read and change opens the mode table for itself: kept open while the
  // dialog waits for the user, it would hold up every other window's command.
  LoadSettlementModes();
  FillList();
  if (ModeSalePrices.Count() == 0) AddSetting();
  return exec();
}

// In each row, the sale list holds the day with the code as its tag, and the tariff list holds the
// energy price with the distribution price as its tag.
void ModeListDialog::FillList() {
  lb_->clear();
  for (int i = 0; i < ModeSalePrices.Count(); ++i)
    lb_->addItem(Q(ModeListLine(ModeDayAt(i), static_cast<std::int32_t>(ModeSalePrices.GetTag(i)),
                                static_cast<std::int32_t>(ModeTariffs.GetInt64(i)),
                                static_cast<std::int32_t>(ModeTariffs.GetTag(i)))));
}

// With no mode, everything starts at 0. Otherwise the last mode's prices and code carry over, and
// the day becomes today.
void ModeListDialog::AddSetting() {
  std::int32_t day = 0, code = 0, distr = 0, energy = 0;
  const int n = ModeSalePrices.Count();
  if (n > 0) {
    code = static_cast<std::int32_t>(ModeSalePrices.GetTag(n - 1));
    energy = static_cast<std::int32_t>(ModeTariffs.GetInt64(n - 1));
    distr = static_cast<std::int32_t>(ModeTariffs.GetTag(n - 1));
    day = Ui().Today();
  }
  if (editor_->Execute(day, code, distr, energy) == 1) {
    // An old day of 0 asks ChangeMode to add the mode. Status 5 means the date is taken, and the
    // mode is not added.
    const std::int32_t st = ChangeMode(0, ModeValues{day, code, distr, energy});
    Store().LastStatus = st;
    if (st == 5) ShowMessageBox("Toto datum je již nastaveno."_cp, "Chyba", kMbOk, kMiError);
  }
  // The list is reloaded even on a cancel or a refusal, keeping rows matched to the tables.
  LoadSettlementModes();
  FillList();
}

void ModeListDialog::DeleteSetting() {
  const int row = lb_->currentRow();
  // Nothing happens without a selected row inside the mode list.
  if (row < 0 || row >= ModeSalePrices.Count()) return;
  const std::int32_t day = ModeDayAt(row);
  // A mode is gone for good once deleted; ask first.
  const std::string question = "Opravdu chcete smazat režim účtování platný od "_cp +
                               DateFunc::SerialDateToString("dd.mm.yyyy", day, ' ') + " ?";
  if (ShowMessageBox(question, "Potvrzení"_cp, kMbYesNo, kMiWarning) != kMsgResultYes) return;
  // A missing value (nullopt) makes ChangeMode delete the mode of that day.
  Store().LastStatus = ChangeMode(day, std::nullopt);
  LoadSettlementModes();
  FillList();
}

void ModeListDialog::EditSetting() {
  const int row = lb_->currentRow();
  if (row < 0 || row >= ModeSalePrices.Count()) return;
  const std::int32_t oldDay = ModeDayAt(row);
  std::int32_t day = oldDay;
  std::int32_t code = static_cast<std::int32_t>(ModeSalePrices.GetTag(row));
  std::int32_t energy = static_cast<std::int32_t>(ModeTariffs.GetInt64(row));
  std::int32_t distr = static_cast<std::int32_t>(ModeTariffs.GetTag(row));
  if (editor_->Execute(day, code, distr, energy) != 1) return;
  // The mode of oldDay is replaced. Status 5 means the new day already has a mode of its own.
  const std::int32_t st = ChangeMode(oldDay, ModeValues{day, code, distr, energy});
  Store().LastStatus = st;
  if (st == 5) ShowMessageBox("Není povolena změna na již existující datum."_cp, "Chyba", kMbOk, kMiError);
  LoadSettlementModes();
  FillList();
}

}  // namespace kv::ui
