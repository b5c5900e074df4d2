// The program's file dialogs as a user meets them on a system whose locale is
// not Czech (Debian's default C.UTF-8): every column in Czech and whole, and
// a path that the program cannot carry refused before anything is created
// or written.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QCompleter>
#include <QLineEdit>
#include <QLocale>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "app/datastore.h"
#include "app/support/userfolders.h"
#include "app/ui/filedialogs.h"
#include "app/ui/mainwindow.h"
#include "foundation/cp1250.h"
#include "settings/support/tempregistry.h"
#include "support/activewindow.h"
#include "support/fakeui.h"
#include "support/modalwait.h"

namespace kv {
namespace {

using xtest::When;

// The system locale is read once, when the application object starts: the
// test program runs under the locale a fresh Debian machine has.
[[maybe_unused]] const bool g_plainLocale = [] {
  setenv("LC_ALL", "C.UTF-8", 1);
  setenv("LANG", "C.UTF-8", 1);
  return true;
}();

namespace fs = std::filesystem;

bool IsFileDialog(QWidget* w) { return qobject_cast<QFileDialog*>(w) != nullptr; }

void Write(const fs::path& file, std::size_t bytes) {
  QFile f(QString::fromStdString(file.string()));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QByteArray(static_cast<int>(bytes), 'x'));
}

// Modified at 2 June 2024 8:15 local time.
void SetTime(const fs::path& p) {
  const QDateTime t(QDate(2024, 6, 2), QTime(8, 15));
  timeval tv[2] = {{static_cast<time_t>(t.toSecsSinceEpoch()), 0}, {static_cast<time_t>(t.toSecsSinceEpoch()), 0}};
  ASSERT_EQ(::utimes(p.c_str(), tv), 0) << p;
}

// Every file and folder below `root` with its size.
std::map<std::string, std::uintmax_t> Tree(const fs::path& root) {
  std::map<std::string, std::uintmax_t> t;
  for (const auto& e : fs::recursive_directory_iterator(root))
    t[e.path().lexically_relative(root).string()] = e.is_regular_file() ? e.file_size() : 0;
  return t;
}

class FileDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ASSERT_NE(QLocale::system().language(), QLocale::Czech) << "the test needs a system locale that is not Czech";
    fake_.ProgramFile = Utf8ToCp1250((dir_.path() + "/kalvento").toStdString());
    fake_.TodaySerial = 155000;
    user_ = fs::path(dir_.path().toStdString()) / "dokumenty";
    fs::create_directories(user_);
    ResetDataStore();
    window_ = std::make_unique<ui::MainWindow>();
    window_->findChild<QTimer*>("StartTimer")->stop();
    { TableScope tables; }  // the tables' files, which the export reads
  }
  void TearDown() override {
    window_.reset();
    ResetDataStore();
  }

  // Runs one of the program's commands that open a file dialog.
  enum class Command { PortalImport, CezImport, Export };
  void Run(Command c) {
    switch (c) {
      case Command::PortalImport: window_->ImportPortal(); break;
      case Command::CezImport: window_->ImportCez(); break;
      case Command::Export: window_->ExportData(); break;
    }
  }

  QTemporaryDir dir_;
  testsupport::UserFolders folders_{dir_.path().toStdString()};
  testsupport::TempRegistry reg_;
  testsupport::FakeUi fake_;
  testsupport::FakeUi::Installed installed_{fake_};
  fs::path user_;
  std::unique_ptr<ui::MainWindow> window_;
};

// What a row of the dialog's list shows, column by column.
struct Row {
  QString size, type, date;
};

TEST_F(FileDialogs, ColumnsAreCzechAndWhole) {
  fs::create_directories(user_ / "Starší sestavy");
  Write(user_ / "ravo-2024-06.csv", 341);
  Write(user_ / "pnd-2024-06.csv", 1536);
  Write(user_ / "vypis.dbf", 1);
  for (const char* name : {"Starší sestavy", "ravo-2024-06.csv", "pnd-2024-06.csv", "vypis.dbf"}) SetTime(user_ / name);

  const QString folder = QString::fromUtf8("Starší sestavy");
  const Row dir{"", QString::fromUtf8("Složka"), "02.06.2024 8:15"};
  const Row ravo{QString::fromUtf8("341 bajtů"), "dokument CSV", "02.06.2024 8:15"};
  const Row pnd{"1,5 kB", "dokument CSV", "02.06.2024 8:15"};
  const Row dbf{"1 bajt", "dokument Xbase", "02.06.2024 8:15"};
  struct Case {
    const char* dialog;
    Command command;
    std::map<QString, Row> rows;
  } cases[] = {
      {"portal import", Command::PortalImport, {{folder, dir}, {"ravo-2024-06.csv", ravo}, {"pnd-2024-06.csv", pnd}}},
      {"ČEZ import", Command::CezImport, {{folder, dir}, {"pnd-2024-06.csv", pnd}}},
      {"export", Command::Export, {{folder, dir}, {"vypis.dbf", dbf}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dialog);
    std::map<QString, Row> shown;
    When("the file dialog", IsFileDialog, [&](QWidget* w) {
      auto* dialog = static_cast<QFileDialog*>(w);
      dialog->setDirectory(QString::fromStdString(user_.string()));
      auto* tree = dialog->findChild<QTreeView*>("treeView");
      ASSERT_NE(tree, nullptr);
      QAbstractItemModel* model = tree->model();
      // The list fills in the background; the details come last.
      auto complete = [&] {
        const QModelIndex root = tree->rootIndex();
        if (model->rowCount(root) != static_cast<int>(c.rows.size())) return false;
        for (int r = 0; r < model->rowCount(root); ++r)
          if (model->index(r, 2, root).data().toString().isEmpty()) return false;
        return true;
      };
      EXPECT_TRUE(QTest::qWaitFor(complete, 5000));
      dialog->show();
      QApplication::processEvents();
      const QModelIndex root = tree->rootIndex();
      QHeaderView* header = tree->header();
      for (int col = 0; col < 4; ++col) {
        SCOPED_TRACE(model->headerData(col, Qt::Horizontal).toString().toStdString());
        EXPECT_LE(header->sectionSizeHint(col), header->sectionSize(col));
        for (int r = 0; r < model->rowCount(root); ++r) {
          const QModelIndex i = model->index(r, col, root);
          EXPECT_LE(tree->sizeHintForIndex(i).width(), header->sectionSize(col)) << i.data().toString().toStdString();
        }
      }
      for (int r = 0; r < model->rowCount(root); ++r)
        shown[model->index(r, 0, root).data().toString()] = {model->index(r, 1, root).data().toString(),
                                                             model->index(r, 2, root).data().toString(),
                                                             model->index(r, 3, root).data().toString()};
      dialog->reject();
    });
    Run(c.command);
    ASSERT_EQ(shown.size(), c.rows.size());
    for (const auto& [name, want] : c.rows) {
      SCOPED_TRACE(name.toStdString());
      ASSERT_TRUE(shown.count(name));
      EXPECT_EQ(shown[name].size.toStdString(), want.size.toStdString());
      EXPECT_EQ(shown[name].type.toStdString(), want.type.toStdString());
      EXPECT_EQ(shown[name].date.toStdString(), want.date.toStdString());
    }
  }
  EXPECT_TRUE(fake_.Messages.empty());
}

// Qt writes the folders its dialogs visited into its own settings file under
// the user's config folder; under the usual umask it would be readable by
// every local user. A config folder that is a link to another place (as
// dotfile tools make it) is where the file is found.
TEST_F(FileDialogs, QtsRecordOfVisitedFoldersIsTheOwnersAlone) {
  const mode_t oldMask = ::umask(022);
  // Where Qt keeps it: under the user's config folder as Qt saw it first in
  // this process.
  const fs::path qtFile = QSettings(QSettings::UserScope, "QtProject").fileName().toStdString();
  const fs::path config = qtFile.parent_path(), moved = config.string() + ".real";
  struct Case {
    Command command;
    bool linkedConfig;
  } const cases[] = {{Command::PortalImport, false}, {Command::Export, false}, {Command::Export, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.linkedConfig ? "config folder linked" : "config folder");
    fs::create_directories(config);
    fs::remove(qtFile);
    if (c.linkedConfig) {
      fs::rename(config, moved);
      fs::create_directory_symlink(moved, config);
    }
    When("the file dialog", IsFileDialog, [&](QWidget* w) {
      auto* dialog = static_cast<QFileDialog*>(w);
      dialog->setDirectory(QString::fromStdString(user_.string()));
      dialog->reject();
    });
    Run(c.command);
    struct stat st{};
    ASSERT_EQ(::stat(qtFile.c_str(), &st), 0) << "Qt wrote no record of the dialog";
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::ifstream in(qtFile);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(user_.filename().string()), std::string::npos) << text;
    if (c.linkedConfig) {
      fs::remove(config);
      fs::rename(moved, config);
    }
  }
  ::umask(oldMask);
}

// The name field offers completions while the user types; Enter in that
// list takes the completion into the field and chooses nothing yet (an
// export would write, an import would read the file at once).
TEST_F(FileDialogs, EnterInTheCompletionsOnlyCompletesTheName) {
  Write(user_ / "vypis.dbf", 10);
  Write(user_ / "ravo-2024-06.csv", 10);
  struct Case {
    const char* dialog;
    Command command;
    const char* typed;
    const char* completed;
  } cases[] = {
      {"export", Command::Export, "vy", "vypis.dbf"},
      {"portal import", Command::PortalImport, "ra", "ravo-2024-06.csv"},
  };
  for (const auto& c : cases)
    for (Qt::Key enter : {Qt::Key_Return, Qt::Key_Enter}) {
      SCOPED_TRACE(std::string(c.dialog) + (enter == Qt::Key_Return ? " / Return" : " / keypad Enter"));
      bool openAfterEnter = false;
      QString name;
      When("the file dialog", IsFileDialog, [&](QWidget* w) {
        auto* dialog = static_cast<QFileDialog*>(w);
        dialog->setDirectory(QString::fromStdString(user_.string()));
        // Keys and focus go to the active window.
        EXPECT_TRUE(xtest::MakeActive(dialog));
        // The completions come from the folder's list, which fills in the background.
        auto* tree = dialog->findChild<QTreeView*>("treeView");
        ASSERT_NE(tree, nullptr);
        EXPECT_TRUE(QTest::qWaitFor([tree] { return tree->model()->rowCount(tree->rootIndex()) == 1; }, 5000));
        auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_TRUE(field && field->completer());
        field->setFocus();
        QTest::keyClicks(field, c.typed);
        QWidget* list = field->completer()->popup();
        EXPECT_TRUE(QTest::qWaitFor([list] { return list->isVisible(); }, 3000)) << "no completions offered";
        // A question over the dialog (replace the file?) would hold the key
        // press until answered: it is told and sent away.
        bool questioned = false;
        QTimer::singleShot(500, dialog, [dialog, &questioned] {
          QWidget* top = QApplication::activeModalWidget();
          if (auto* over = qobject_cast<QDialog*>(top); over && over != dialog) {
            questioned = true;
            over->reject();
          }
        });
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, enter);
        QTest::qWait(600);
        openAfterEnter = !questioned && dialog->isVisible();
        name = field->text();
        if (dialog->isVisible()) dialog->reject();
      });
      Run(c.command);
      EXPECT_TRUE(openAfterEnter);
      EXPECT_EQ(name.toStdString(), c.completed);
      for (const auto& m : fake_.Messages) ADD_FAILURE() << Cp1250ToUtf8(m.text);
      EXPECT_EQ(Tree(user_).size(), 2u);
    }
}

// A path typed into a dialog that the program cannot carry: a character
// outside its code page, or a backslash (a folder separator to the program).
// The user is told which character, the dialog opens again, and nothing is
// created or written. An export target is refused a ":" as well, at which the
// export's path routines split. A Czech path the code page carries goes
// through, making nothing but the files written.
TEST_F(FileDialogs, PathsTheProgramCannotCarryAreRefused) {
  struct Case {
    const char* what;
    Command command;
    const char* folder;    // made beforehand, "" for none
    const char* existing;  // a file made beforehand, "" for none
    const char* typed;     // relative to the user's folder
    const char* message;   // "" when the path is taken
    std::vector<const char*> written;  // by the export, when taken
  } cases[] = {
      {"export into a folder with Ω", Command::Export, "Ωmega", "", "Ωmega/vypis.dbf",
       "Název „<U+03A9>mega“ obsahuje znak U+03A9, se kterým program neumí pracovat. Zvolte jiný název nebo jiné "
       "místo.",
       {}},
      {"export into a folder with a backslash", Command::Export, "back\\slash", "", "back\\slash/ravod-19.sql",
       "Název „back\\slash“ obsahuje znak \\, který program bere jako oddělovač složek. Zvolte jiný název nebo "
       "jiné místo.",
       {}},
      {"export to a name with a backslash", Command::Export, "", "", "a\\b.sql",
       "Název „a\\b.sql“ obsahuje znak \\, který program bere jako oddělovač složek. Zvolte jiný název nebo jiné "
       "místo.",
       {}},
      {"portal import of a file in a folder with Ω", Command::PortalImport, "Ωmega", "Ωmega/ravo-2024-06.csv",
       "Ωmega/ravo-2024-06.csv",
       "Název „<U+03A9>mega“ obsahuje znak U+03A9, se kterým program neumí pracovat. Zvolte jiný název nebo jiné "
       "místo.",
       {}},
      {"ČEZ import of a file named with ∑ and a backslash", Command::CezImport, "", "pnd∑\\2024.csv",
       "pnd∑\\2024.csv",
       "Název „pnd<U+2211>\\2024.csv“ obsahuje znak U+2211, se kterým program neumí pracovat. Zvolte jiný název "
       "nebo jiné místo.",
       {}},
      {"export to a name with a colon", Command::Export, "", "", "zaloha:2024.sql",
       "Název „zaloha:2024.sql“ obsahuje znak :, který export bere jako oddělovač v cestě. Zvolte jiný název "
       "nebo jiné místo.",
       {}},
      {"export into a Czech folder", Command::Export, "Výpisy čtvrtletí", "", "Výpisy čtvrtletí/výpis.sql", "",
       {"Výpisy čtvrtletí/výpis-days.sql", "Výpisy čtvrtletí/výpis-months.sql"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(user_);
    fs::create_directories(user_);
    if (*c.folder) fs::create_directories(user_ / fs::u8path(c.folder));
    if (*c.existing) Write(user_ / fs::u8path(c.existing), 120);
    const auto before = Tree(user_);
    fake_.Messages.clear();

    int opened = 0;
    std::function<void(QWidget*)> answer = [&](QWidget* w) {
      auto* dialog = static_cast<QFileDialog*>(w);
      if (++opened > 1) {  // opened again after the refusal
        dialog->reject();
        return;
      }
      if (*c.message) When("the file dialog", IsFileDialog, answer);
      auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      ASSERT_NE(name, nullptr);
      name->setText(QString::fromStdString((user_ / fs::u8path(c.typed)).string()));
      QTest::keyClick(name, Qt::Key_Return);
    };
    When("the file dialog", IsFileDialog, answer);
    Run(c.command);

    if (*c.message) {
      EXPECT_EQ(opened, 2);
      ASSERT_EQ(fake_.Messages.size(), 1u);
      EXPECT_EQ(Cp1250ToUtf8(fake_.Messages[0].text), c.message);
      EXPECT_EQ(fake_.Messages[0].caption, "Chyba");
      EXPECT_EQ(Tree(user_), before);
      EXPECT_FALSE(fs::exists(user_ / "?mega"));
    } else {
      EXPECT_EQ(opened, 1);
      EXPECT_TRUE(fake_.Messages.empty()) << Cp1250ToUtf8(fake_.Messages[0].text);
      auto after = Tree(user_);
      for (const char* file : c.written) EXPECT_EQ(after.erase(fs::u8path(file).string()), 1u) << file;
      EXPECT_EQ(after, before);
    }
  }
}

// The export chosen as "data.txt" writes data-days.sql and data-months.sql:
// the question before replacing names those two, never the chosen name,
// which the export does not touch. "No" opens the dialog again and leaves
// every file as it was; "Yes" replaces them.
TEST_F(FileDialogs, TheExportAsksAboutTheFilesItWritesNotTheChosenName) {
  const auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (const char* f : {"data.txt", "data-days.sql", "data-months.sql"})
    std::ofstream(user_ / f, std::ios::binary) << "earlier";
  for (const MsgPressed answer : {MsgPressed::No, MsgPressed::Yes}) {
    SCOPED_TRACE(answer == MsgPressed::Yes ? "yes" : "no");
    fake_.Messages.clear();
    fake_.Answer(answer);
    int opened = 0;
    std::function<void(QWidget*)> choose = [&](QWidget* w) {
      auto* dialog = static_cast<QFileDialog*>(w);
      if (++opened > 1) {
        dialog->reject();
        return;
      }
      if (answer == MsgPressed::No) When("the file dialog again", IsFileDialog, choose);
      auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      ASSERT_NE(name, nullptr);
      name->setText(QString::fromStdString((user_ / "data.txt").string()));
      QTest::keyClick(name, Qt::Key_Return);
    };
    When("the file dialog", IsFileDialog, choose);
    Run(Command::Export);

    ASSERT_EQ(fake_.Messages.size(), 1u);
    const std::string asked = Cp1250ToUtf8(fake_.Messages[0].text);
    EXPECT_NE(asked.find((user_ / "data-days.sql").string() + "\r\n"), std::string::npos) << asked;
    EXPECT_NE(asked.find((user_ / "data-months.sql").string() + "\r\n"), std::string::npos) << asked;
    EXPECT_EQ(asked.find("data.txt"), std::string::npos) << asked;
    EXPECT_EQ(opened, answer == MsgPressed::No ? 2 : 1);
    EXPECT_EQ(read(user_ / "data.txt"), "earlier");
    for (const char* f : {"data-days.sql", "data-months.sql"}) {
      if (answer == MsgPressed::No)
        EXPECT_EQ(read(user_ / f), "earlier") << f;
      else
        EXPECT_NE(read(user_ / f).find("CREATE TABLE"), std::string::npos) << f;
    }
  }
}

// Code page 1250 is no Latin-1: ø, ñ, Æ and ¿ have no place in it (their
// Latin-1 bytes stand for ř, ň, Ć and ż there), so a path holding one is
// refused with the character named, while é and ý, which both code pages
// hold, pass as their bytes of code page 1250.
TEST(DialogPaths, Latin1LettersThatCodePage1250LacksAreRefusedByName) {
  const struct {
    const char* path;  // UTF-8
    const char* name;  // the refused name as told, UTF-8
    const char* code;
  } refused[] = {
      {"/home/jan/Søren/vypis.sql", "S<U+00F8>ren", "U+00F8"},
      {"/home/jan/año 2024.csv", "a<U+00F1>o 2024.csv", "U+00F1"},
      {"/home/jan/Æra/pnd.csv", "<U+00C6>ra", "U+00C6"},
      {"/home/jan/¿qué?.csv", "<U+00BF>qué?.csv", "U+00BF"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path);
    for (bool exportTarget : {false, true}) {
      const ui::CarriedPath got = ui::CarryDialogPath(QString::fromUtf8(c.path), exportTarget);
      EXPECT_EQ(got.path, "");
      EXPECT_EQ(Cp1250ToUtf8(got.refusal), std::string("Název „") + c.name + "“ obsahuje znak " + c.code +
                                               ", se kterým program neumí pracovat. Zvolte jiný název nebo jiné místo.");
    }
  }
  const ui::CarriedPath taken = ui::CarryDialogPath(QString::fromUtf8("/home/jan/Výpisy/účet é.csv"), true);
  EXPECT_EQ(taken.refusal, "");
  EXPECT_EQ(taken.path, std::string("/home/jan/V\xFDpisy/\xFA\xE8") + "et \xE9.csv");
}

}  // namespace
}  // namespace kv
