/*
 * Gives every window the shared look: design and Courier fonts, fixed client sizes, and labels and
 * edits set at pixel positions under an object name. Their texts are cp1250 strings passed through
 * Q.
 */
#include "app/ui/uilook.h"

#include <QColor>
#include <QPalette>

#include "adapters/qt/qtfontpass.h"

namespace kv::ui {

QFont CourierFont(int pixelHeight, bool bold) {
  QFont f(QStringLiteral("Courier New"));
  f.setStyleHint(QFont::TypeWriter);
  f.setFixedPitch(true);
  f.setPixelSize(pixelHeight);
  f.setBold(bold);
  return f;
}

QFont DesignFont() {
  // Called on each request before the face name is used, so the face is set up whenever any window
  // asks for the font.
  InstallDialogFaces();
  QFont f(QString::fromLatin1(kOldDialogFace));
  f.setStyleHint(QFont::SansSerif);
  f.setPixelSize(11);
  return f;
}

void SetDesignFont(QWidget* w) { w->setFont(DesignFont()); }

void SetFixedClient(QWidget* w, int width, int height) { w->setFixedSize(width, height); }

QLabel* MakeLabel(QWidget* parent, const char* name, std::string_view cp1250Text, int left, int top) {
  auto* l = new QLabel(Q(cp1250Text), parent);
  l->setObjectName(name);
  l->move(left, top);
  l->adjustSize();
  return l;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, int left, int top, int width, bool readOnlyFigure) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  // The height is always 21 px; only left, top and width vary.
  e->setGeometry(left, top, width, 21);
  if (readOnlyFigure) {
    e->setReadOnly(true);
    e->setFont(CourierFont(13));
    e->setFocusPolicy(Qt::NoFocus);
  }
  return e;
}

void SetFigureText(QLineEdit* e, std::string_view cp1250Text) {
  e->setText(Q(cp1250Text));
  // Puts the cursor at the start, so a too-wide figure shows its leading digits.
  e->setCursorPosition(0);
}

void SetFigureColour(QLineEdit* e, FigureColour c) {
  if (c == FigureColour::Window) {
    // A default QPalette replaces the green or red one with the default colours.
    e->setPalette(QPalette());
    e->setAutoFillBackground(false);
    return;
  }
  // The system's BGR values.
  const std::uint32_t bgr = c == FigureColour::Green ? kGreenBgr : kRedBgr;
  // Low byte is red, next is green, third is blue; for example 0x0000FF gives red 255, green 0,
  // blue 0.
  const QColor bg(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                  static_cast<int>((bgr >> 16) & 0xFF));
  QPalette p = e->palette();
  p.setColor(QPalette::Base, bg);
  p.setColor(QPalette::Text, Qt::white);
  e->setPalette(p);
}

}  // namespace kv::ui
