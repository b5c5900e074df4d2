// kalvento-shots: saves pictures of the main window and the mode dialogs with
// a small demonstration database, for the documentation.
//   kalvento-shots <output folder>
// Needs a display (xvfb-run). The data live in a temporary folder; the
// program's own settings and data are not touched.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QListWidget>
#include <QPixmap>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "app/datastore.h"
#include "app/daystore.h"
#include "app/modeeditor.h"
#include "app/tablerecord.h"
#include "app/ui/desktop.h"
#include "app/ui/mainwindow.h"
#include "app/ui/modedialogs.h"
#include "app/ui/otherforms.h"
#include "foundation/DateFunc.h"
#include "foundation/uiservices.h"

namespace {

std::int32_t D(int d, int m, int y) { return kv::DateFunc::DMYToSerialDate(d, m, y); }

// Fixed day, program file in the temporary folder, messages answered OK.
class ShotUi : public kv::HeadlessUiServices {
 public:
  explicit ShotUi(std::string program) : program_(std::move(program)) {}
  kv::MsgPressed ShowMessage(const kv::MessageBoxRequest&) override { return kv::MsgPressed::Ok; }
  std::int32_t Today() override { return D(15, 6, 2024); }
  std::string ProgramPath() override { return program_; }

 private:
  std::string program_;
};

void Seed() {
  using namespace kv;
  InitDataStore();
  OpenSettlementTable();
  InsertMode(*Store().SettlementTable, {D(1, 1, 2023), 1100, 1700, 2900});
  InsertMode(*Store().SettlementTable, {D(1, 1, 2024), -12, 1700, 2900});
  // Back to sale from June: the window shows the last month and the battery.
  InsertMode(*Store().SettlementTable, {D(1, 6, 2024), 1100, 1700, 2900});
  CloseSettlementTable();
  LoadSettlementModes();
  {
    TableScope tables;
    for (std::int32_t day = D(1, 1, 2024); day <= D(31, 5, 2024); ++day) {
      const int m = DateFunc::MonthOfSerialDate(day);
      RawDayRecord r;
      r.Datum = day;
      r.Pretoky = 2.0 + 3.0 * m + (day % 7) * 0.4;
      r.Koupit = 14.0 - 2.0 * m + (day % 5) * 0.3;
      r.OdberFVE = 3.0 + m;
      r.Spotreba = r.Koupit + r.OdberFVE;
      r.VyrobaCelk = r.Pretoky + r.OdberFVE;
      PutRecord(*Store().RawTable, r);
      Store().RawTable->Insert();
    }
    for (int d = 1; d <= 3; ++d) {
      PndDayRecord p;
      p.Datum = D(d, 6, 2024);
      p.Pretoky = 18.5 + d;
      p.Koupit = 4.0 + d;
      PutRecord(*Store().PndTable, p);
      Store().PndTable->Insert();
    }
  }
  RecomputeAll(false);
}

bool Save(QWidget* w, const QString& file) {
  w->show();
  QApplication::processEvents();
  const bool ok = w->grab().save(file);
  std::fprintf(stderr, "%s %s\n", ok ? "saved" : "FAILED", file.toLocal8Bit().constData());
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: kalvento-shots <output folder>\n", stderr);
    return 2;
  }
  QApplication app(argc, argv);
  kv::ui::PrepareDesktop(app);
  const QString out = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
  QDir().mkpath(out);
  QTemporaryDir tmp;
  // Qt's file dialog keeps its history in the user's settings folder.
  qputenv("XDG_CONFIG_HOME", (tmp.path() + "/config").toLocal8Bit());
  ShotUi ui((tmp.path() + "/kalvento").toStdString());
  kv::SetUiServices(&ui);
  Seed();

  bool ok = true;
  {
    kv::ui::MainWindow w;
    w.findChild<QTimer*>("StartTimer")->stop();
    w.RefreshMainView();
    ok &= Save(&w, out + "/main-window.png");

    kv::ui::ModeListDialog* list = w.ModeList();
    kv::LoadSettlementModes();
    list->FillList();
    list->findChild<QListWidget*>("LB")->setCurrentRow(1);
    ok &= Save(list, out + "/mode-list.png");
    list->hide();

    auto* editor = w.findChild<kv::ui::ModeEditDialog*>("Form2");
    editor->SetControls(kv::ModeEditorStart(D(1, 1, 2024), -12, 1700, 2900, D(15, 6, 2024)));
    ok &= Save(editor, out + "/mode-editor.png");
    editor->hide();

    // The delete dialog with the stored months, and the import help.
    auto* del = w.DeleteForm();
    QTimer::singleShot(0, del, [del, &ok, out] {
      del->findChild<QListWidget*>("LB")->setCurrentRow(1);
      ok &= Save(del, out + "/delete-dialog.png");
      del->reject();
    });
    {
      kv::TableScope tables;
      del->Choose(kv::ListMonthsForDelete().lines);
    }
    auto* help = w.findChild<QDialog*>("Form7");
    ok &= Save(help, out + "/import-help.png");
    help->hide();

    // The portal import's file dialog (Qt's own, in Czech) in a folder with a
    // saved report.
    QDir().mkpath(tmp.path() + "/Sestavy");
    QFile(tmp.path() + "/Sestavy/ravo-2024-06.csv").open(QIODevice::WriteOnly);
    QDir::setCurrent(tmp.path() + "/Sestavy");
    auto* poll = new QTimer(&w);
    poll->setInterval(50);
    QObject::connect(poll, &QTimer::timeout, [poll, &ok, out] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!dialog || !dialog->isVisible()) return;
      poll->stop();
      ok &= Save(dialog, out + "/file-dialog.png");
      dialog->reject();
    });
    poll->start();
    w.ImportPortal();
  }
  kv::ResetDataStore();
  kv::SetUiServices(nullptr);
  return ok ? 0 : 1;
}
