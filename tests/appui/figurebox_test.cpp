// The main window's figure boxes are 65 px wide: a euro amount of a thousand
// and more does not fit and must show its leading digits, while a figure that
// fits stays as the model padded it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPoint>
#include <QTest>
#include <QWidget>
#include <string>

#include "app/ui/uilook.h"

namespace kv::ui {
namespace {

// The character position at the box's left and right inner edge.
int PositionAt(QLineEdit* e, bool left) {
  const QRect r = e->contentsRect();
  const int x = left ? r.left() + 3 : r.right() - 3;
  return e->cursorPositionAt(QPoint(x, r.center().y()));
}

TEST(FigureBox, TooWideAmountShowsItsStart) {
  QWidget parent;
  QLineEdit* e = MakeEdit(&parent, "prodejkc", 0, 0, 65);
  parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
  for (const char* text : {"1 330,88", "12 345,67", "-1 323,44"}) {
    SCOPED_TRACE(text);
    SetFigureText(e, text);
    QApplication::processEvents();
    ASSERT_GT(e->fontMetrics().horizontalAdvance(e->text()), e->contentsRect().width() - 4);
    EXPECT_EQ(PositionAt(e, true), 0);
  }
}

TEST(FigureBox, FittingFigureShowsWhole) {
  QWidget parent;
  QLineEdit* e = MakeEdit(&parent, "silovael", 0, 0, 65);
  parent.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent));
  const std::string text = "   3000";
  SetFigureText(e, text);
  QApplication::processEvents();
  EXPECT_EQ(e->text().toStdString(), text);
  EXPECT_EQ(PositionAt(e, true), 0);
  EXPECT_EQ(PositionAt(e, false), static_cast<int>(text.size()));
}

}  // namespace
}  // namespace kv::ui
