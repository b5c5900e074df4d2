/*
 * Builds two fixed-size dialogs: a month picker for deleting data and a read-only help window.
 * DeleteDialog::Choose fills its list with the given lines and keeps OK disabled until a row is
 * selected. It returns the chosen row, or -1 when the dialog ends without OK. ImportHelpWindow
 * shows the text of ImportHelpText, which is kept in CP1250 with CRLF line ends and converted for
 * display.
 */
#include "app/ui/otherforms.h"

#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include "app/ui/uilook.h"
#include "foundation/cp1250.h"

namespace kv::ui {

DeleteDialog::DeleteDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("Form5");
  setWindowTitle(Q("Výmaz dat"_cp));
  SetFixedClient(this, 287, 462);
  SetDesignFont(this);
  MakeLabel(this, "Label1", "Vyberte měsíc, od kterého (včetně) se vše vymaže"_cp, 16, 12);
  auto* warn = MakeLabel(this, "Label2", "Bude nutný opětovný import zdrojových dat"_cp, 16, 32);
  QFont f = warn->font();
  f.setBold(true);
  warn->setFont(f);
  warn->setStyleSheet("color: #ff0000;");
  warn->adjustSize();
  lb_ = new QListWidget(this);
  lb_->setObjectName("LB");
  lb_->setGeometry(16, 56, 255, 353);
  lb_->setFont(CourierFont(19));
  ok_ = new QPushButton("OK", this);
  ok_->setObjectName("BitBtn1");
  ok_->setGeometry(106, 422, 75, 25);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  // OK follows the selection, so accept can only be reached with a row chosen; Choose disables OK
  // again before each run because the refilled list starts with nothing selected.
  connect(lb_, &QListWidget::itemSelectionChanged, this,
          [this] { ok_->setEnabled(!lb_->selectedItems().isEmpty()); });
}

int DeleteDialog::Choose(const std::vector<std::string>& lines) {
  lb_->clear();
  for (const auto& l : lines) {
    auto* item = new QListWidgetItem(Q(l), lb_);
    item->setSizeHint(QSize(0, 21));
  }
  // Without this a second call would start with OK still enabled from the previous selection.
  ok_->setEnabled(false);
  // Escape or the window's close button rejects and gives -1; with OK the current row is an index
  // into `lines`, e.g. the second line gives 1.
  if (exec() != QDialog::Accepted) return -1;
  return lb_->currentRow();
}

// The literal is CP1250 (the _cp suffix), so callers pass it through Q() before showing it.
std::string ImportHelpText() {
  return "Import dat do programu\r\n"
         "======================\r\n\r\n"
         "Hlavním zdrojem dat je měsíční sestava RAVO-portálu. Data z portálu naměřených\r\n"
         "dat ČEZu (PND) pouze nahrazují spotřebu a přetoky načtené z RAVO-portálu.\r\n\r\n"
         "Obojí lze importovat v libovolném pořadí: data ČEZu se projeví, jakmile jsou\r\n"
         "načteny odpovídající dny z RAVO-portálu. Sestava ČEZu může pokrývat libovolné\r\n"
         "období.\r\n\r\n"
         "Import ČEZu hledá řady, jejichž název začíná \"SPOTREBA\" a \"VYROBA\" (jinak se\r\n"
         "první hodnota zleva bere jako spotřeba a druhá jako výroba). První sloupec je\r\n"
         "datum a čas, za každou hodnotou následuje její status. Zpracují se jen řádky,\r\n"
         "jejichž status končí na \"OK\" nebo odpovídá textu nastavenému v INI souboru\r\n"
         "(sekce [pnd_ok_line]).\r\n\r\n"
         "Jak sestavu na portálu ČEZu nadefinovat:\r\n"
         "  - vzorkování: denní\r\n"
         "  - typ dat: profil\r\n"
         "  - EAN: všechny\r\n"
         "  - registr \"+A15 energie den\" pro SPOTREBA\r\n"
         "  - registr \"-A15 energie den\" pro VYROBA\r\n"
         "  - export jako \"Zjednodušené XLS\" (nebo uložit jako CSV oddělené středníkem)\r\n"_cp;
}

ImportHelpWindow::ImportHelpWindow(QWidget* parent) : QDialog(parent) {
  setObjectName("Form7");
  setWindowTitle(Q("Nápověda k importům"_cp));
  SetFixedClient(this, 707, 587);
  auto* memo = new QPlainTextEdit(this);
  memo->setObjectName("Memo1");
  memo->setGeometry(0, 0, 707, 587);
  memo->setReadOnly(true);
  memo->setFont(CourierFont(13));
  QString text = Q(ImportHelpText());
  // The text uses CRLF, but the editor needs plain newlines; this turns each CRLF into one line
  // break.
  text.replace("\r\n", "\n");
  memo->setPlainText(text);
}

}  // namespace kv::ui
