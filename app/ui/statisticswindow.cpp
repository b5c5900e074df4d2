/*
 * Builds two fixed-size modal dialogs that only display text lines computed elsewhere.
 * StatisticsWindow lays out a two-button range choice and nine bold-labelled list boxes from
 * kLists. Switching the range recomputes the statistics and refills all nine lists through
 * ShowLists. DifferencesWindow shows its lines in one read-only, unwrapped monospace box.
 * ShowStatistics and ShowDifferences compute first and build the dialog only after that succeeds.
 */
#include "app/ui/statisticswindow.h"

#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QTextDocument>

#include "app/recovery.h"
#include "app/ui/uilook.h"
#include "foundation/cp1250.h"
#include "foundation/vtmsg.h"

namespace kv::ui {

namespace {

// Pixel geometry of one list box; its label is put 17 px above top, so LB1 at top 64 gets its
// label at y 47.
struct ListPlace {
  const char* name;
  int left, top, width, height;
  const char* label;  // UTF-8 source text
};

// Places of the nine lists; each list's bold label sits above it.
constexpr ListPlace kLists[9] = {
    {"LB1", 8, 64, 320, 57, "Největší denní hodnoty"},
    {"LB2", 336, 64, 320, 57, "Nejmenší denní hodnoty"},
    {"LB3", 8, 152, 208, 236, "Průměr výroby v měsících"},
    {"LB4", 224, 152, 208, 236, "Průměr přetoků po měsících"},
    {"LB5", 8, 416, 208, 233, "Vlastní spotřeba FVE absolutně"},
    {"LB6", 224, 416, 208, 233, "Procento hned spotřebované výroby"},
    {"LB7", 664, 64, 137, 585, "Nulová výroba"},
    {"LB8", 440, 152, 216, 236, "Celkový průměr na den"},
    {"LB9", 440, 416, 216, 233, "Procento spotřeby hned dodané FVE"},
};

}  // namespace

StatisticsWindow::StatisticsWindow(QWidget* parent) : QDialog(parent) {
  setObjectName("Form6");
  setWindowTitle(Q("Statistika FVE"_cp));
  SetFixedClient(this, 808, 654);
  SetDesignFont(this);

  auto* range = new QGroupBox(Q("  Rozsah zpracovaných dat  "_cp), this);
  range->setObjectName("GroupBox1");
  range->setGeometry(8, 0, 793, 41);
  whole_ = new QRadioButton(Q("Celá historie"_cp), range);
  whole_->setObjectName("celahistorie");
  whole_->move(16, 18);
  whole_->adjustSize();
  // Checked before the toggled handlers are connected below, so construction triggers no
  // recompute; ShowStatistics fills the first lists itself for the whole history.
  whole_->setChecked(true);
  last12_ = new QRadioButton(Q("Posledních 12 měsíců"_cp), range);
  last12_->setObjectName("RadioButton2");
  last12_->move(200, 18);
  last12_->adjustSize();
  for (QRadioButton* r : {whole_, last12_})
    connect(r, &QRadioButton::toggled, this, [this](bool on) {
      // A switch fires toggled on both buttons, one off and one on; reacting only to the one
      // turned on gives a single recompute per switch.
      if (on) ChangeViewRange();
    });

  for (int i = 0; i < 9; ++i) {
    const ListPlace& p = kLists[i];
    auto* label = new QLabel(QString::fromUtf8(p.label), this);
    label->setObjectName(QString("Label%1").arg(i + 1));
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    label->move(p.left, p.top - 17);
    label->adjustSize();
    auto* lb = new QListWidget(this);
    lb->setObjectName(p.name);
    lb->setGeometry(p.left, p.top, p.width, p.height);
    lb->setFont(CourierFont(16));
    lb->setSelectionMode(QAbstractItemView::SingleSelection);
    // Slot i is paired with lists.lb[i] in ShowLists, so the order of kLists fixes which data each
    // box shows.
    lb_[static_cast<std::size_t>(i)] = lb;
  }
}

void StatisticsWindow::ChangeViewRange() {
  // A switch of the range reads the tables again; beside another window's
  // long command the lists stay and the user is told.
  try {
    // On either exception below, ShowLists is not reached: the lists keep the previous range's
    // lines while the radio buttons already show the new range.
    ShowLists(ComputeStatistics(last12_->isChecked()));
  } catch (const EStoreBusy& e) {
    ShowMessageBox(e.what(), "Upozornění"_cp, kMbOk, kMiWarning);
  } catch (const std::exception& e) {
    ShowMessageBox(FailureText(e), "Chyba", kMbOk, kMiError);
  }
}

void StatisticsWindow::ShowLists(const StatisticsLists& lists) {
  // Runs over all nine boxes, so lists.lb must hold at least nine line sets; each box is cleared
  // first, so an empty set leaves it empty.
  for (std::size_t i = 0; i < lb_.size(); ++i) {
    lb_[i]->clear();
    for (const std::string& line : lists.lb[i]) lb_[i]->addItem(Q(line));
  }
}

DifferencesWindow::DifferencesWindow(QWidget* parent) : QDialog(parent) {
  setObjectName("Form8");
  setWindowTitle(Q("RAVO vs ČEZ"_cp));
  SetFixedClient(this, 443, 347);
  memo_ = new QPlainTextEdit(this);
  memo_->setObjectName("Memo1");
  memo_->setGeometry(0, 0, 443, 347);
  memo_->setReadOnly(true);
  memo_->setFont(CourierFont(16));
  memo_->setLineWrapMode(QPlainTextEdit::NoWrap);
  memo_->document()->setDocumentMargin(1);
}

void DifferencesWindow::SetLines(const std::vector<std::string>& lines) {
  QStringList l;
  for (const std::string& s : lines) l << Q(s);
  // One setPlainText call with newline-joined lines replaces any earlier text.
  memo_->setPlainText(l.join('\n'));
}

int ShowStatistics(QWidget* parent) {
  // Read before the window opens: data that cannot be read open no window.
  const StatisticsLists lists = ComputeStatistics(false);
  StatisticsWindow w(parent);
  w.ShowLists(lists);
  return w.exec();
}

int ShowDifferences(QWidget* parent) {
  const auto lines = ComputeDifferenceStatistics();
  // An empty result opens no window and returns 0.
  if (!lines) return 0;
  DifferencesWindow w(parent);
  w.SetLines(*lines);
  return w.exec();
}

}  // namespace kv::ui
