// The font pass over real Qt windows (Xvfb under the test script): what a
// window names as its face changes from the old dialog face to the new one,
// what it shows stays the program's one sans family.
#include "adapters/qt/qtfontpass.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFontInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QCheckBox>
#include <QTableWidget>

#include "adapters/qt/qtuiservices.h"
#include "foundation/appcore.h"
#include "qtui/support/qtapp.h"

namespace kv {
namespace {

[[maybe_unused]] testing::Environment* const kQt =
    testing::AddGlobalTestEnvironment(new qttest::QtEnvironment("qtfontpass_test"));

QFont Face(const char* family, int points, bool bold = false) {
  QFont f = DialogFaceFont(kOldDialogFace, points, bold);
  f.setFamily(QString::fromLatin1(family));
  return f;
}

std::string FaceOf(const QWidget* w) { return w->font().family().toStdString(); }
std::string ShownOf(const QWidget* w) { return QFontInfo(w->font()).family().toStdString(); }

// The start-up's passes find the application's windows themselves; every
// control that carries the old face gets the new one, whatever else it had.
TEST(FontPass, WidgetsCarryingTheOldFaceGetTheNewOneAndShowTheSame) {
  QWidget form;
  form.setFont(DialogFaceFont(kOldDialogFace, 8));
  auto* heading = new QLabel("Poslední měsíc", &form);
  heading->setFont(DialogFaceFont(kOldDialogFace, 12, true));
  auto* plain = new QLabel("Počet dnů", &form);  // inherits the window's face
  auto* figure = new QLineEdit(&form);
  figure->setFont(Face("Courier New", 10));
  auto* box = new QGroupBox(&form);
  auto* button = new QPushButton("OK", box);
  button->setFont(Face("ms sans serif ", 8));  // any case, a trailing blank
  auto* grid = new QTableWidget(2, 2, &form);  // no control the pass knows
  grid->setFont(DialogFaceFont(kOldDialogFace, 8));
  auto* menu = new QMenu(&form);  // a popup, not a form
  menu->setFont(DialogFaceFont(kOldDialogFace, 8));
  auto* nested = new QDialog(&form);
  nested->setFont(DialogFaceFont(kOldDialogFace, 8));
  auto* check = new QCheckBox("Roční model", nested);
  check->setFont(DialogFaceFont(kOldDialogFace, 9));
  form.show();
  const std::string shown = ShownOf(heading);
  ASSERT_EQ(shown, kDialogFontFamily);

  InstallQtFontPass();
  InitializeFormApplication(false);

  EXPECT_EQ(FaceOf(&form), kNewDialogFace);
  EXPECT_EQ(FaceOf(heading), kNewDialogFace);
  EXPECT_EQ(heading->font().pointSize(), 12);
  EXPECT_TRUE(heading->font().bold());
  EXPECT_EQ(FaceOf(plain), kNewDialogFace);
  EXPECT_EQ(FaceOf(button), kNewDialogFace);
  EXPECT_EQ(FaceOf(check), kNewDialogFace);
  EXPECT_EQ(check->font().pointSize(), 9);
  EXPECT_EQ(FaceOf(nested), kNewDialogFace);  // a dialog is one of the application's windows
  EXPECT_EQ(FaceOf(figure), "Courier New");
  EXPECT_EQ(FaceOf(grid), kOldDialogFace);
  EXPECT_EQ(FaceOf(menu), kOldDialogFace);
  for (const QWidget* w : {static_cast<const QWidget*>(heading), static_cast<const QWidget*>(plain),
                           static_cast<const QWidget*>(button), static_cast<const QWidget*>(check)})
    EXPECT_EQ(ShownOf(w), shown) << w->metaObject()->className();

  // A window made afterwards keeps its face until a pass runs again.
  QWidget later;
  later.setFont(DialogFaceFont(kOldDialogFace, 8));
  EXPECT_EQ(FaceOf(&later), kOldDialogFace);
  AutoChangeAppFont(nullptr);
  EXPECT_EQ(FaceOf(&later), kNewDialogFace);
  RemoveQtFontPass();
}

// A window that is made after the start-up's passes runs the pass when it is
// shown, and again when shown once more (a control added since).
TEST(FontPass, AWindowMadeLaterGetsThePassWhenShown) {
  InstallQtFontPass();
  QDialog later;
  later.setFont(DialogFaceFont(kOldDialogFace, 8));
  auto* heading = new QLabel("Statistika", &later);
  heading->setFont(DialogFaceFont(kOldDialogFace, 12, true));
  auto* figure = new QLineEdit(&later);
  figure->setFont(Face("Courier New", 10));
  EXPECT_EQ(FaceOf(heading), kOldDialogFace);
  later.show();
  EXPECT_EQ(FaceOf(&later), kNewDialogFace);
  EXPECT_EQ(FaceOf(heading), kNewDialogFace);
  EXPECT_TRUE(heading->font().bold());
  EXPECT_EQ(FaceOf(figure), "Courier New");

  later.hide();
  auto* added = new QPushButton("OK", &later);
  added->setFont(DialogFaceFont(kOldDialogFace, 8));
  later.show();
  EXPECT_EQ(FaceOf(added), kNewDialogFace);
  RemoveQtFontPass();
}

// The wait window runs the pass for itself: its second text line, drawn in
// the old face, carries the new one from the start.
TEST(FontPass, TheWaitWindowSwitchesItsOwnFaces) {
  QtWaitWindow w;
  EXPECT_EQ(FaceOf(&w), kNewDialogFace);
  EXPECT_EQ(FaceOf(w.PTLine()), kNewDialogFace);
  EXPECT_EQ(w.PTLine()->font().pointSize(), 10);
  EXPECT_EQ(FaceOf(w.Info()), kNewDialogFace);
  EXPECT_TRUE(w.Info()->font().bold());
  EXPECT_EQ(ShownOf(w.PTLine()), kDialogFontFamily);
}

}  // namespace
}  // namespace kv
