#include "app/ui/uilook.h"

#include <QAbstractItemView>
#include <QAbstractProxyModel>
#include <QAbstractSpinBox>
#include <QCompleter>
#include <QColor>
#include <QKeyEvent>
#include <QPalette>
#include <QPointer>

#include "adapters/qt/qtfontpass.h"

namespace kv::ui {

namespace {

// Sits on a field of a dialog and hands it Enter itself: the field finishes
// its value with it, and what the field would pass on to the dialog (a spin
// box passes Enter on after taking it) ends here.
class OpenFieldEnter : public QObject {
 public:
  using QObject::QObject;

 protected:
  bool eventFilter(QObject* field, QEvent* e) override {
    if (e->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
    field->event(e);
    e->accept();
    return true;
  }
};

// Sits on the list of completions that an edit field offers while the user
// types (the file dialogs' name field) and takes Enter there before the
// list's own handling, which would hand the key on to the field and so to
// the dialog: the highlighted completion goes into the field, the list
// closes, and that is all.
class CompletionEnter : public QObject {
 public:
  CompletionEnter(QObject* parent, QLineEdit* field) : QObject(parent), field_(field) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    if (e->type() != QEvent::KeyPress || !field_) return false;
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
    auto* list = qobject_cast<QAbstractItemView*>(watched);
    QCompleter* completer = field_->completer();
    if (!list || !completer || !list->isVisible()) return false;
    QString text = field_->text();
    const QModelIndex current = list->currentIndex();
    if (current.isValid()) {
      auto* shown = qobject_cast<QAbstractProxyModel*>(completer->completionModel());
      QModelIndex source = shown ? shown->mapToSource(current) : current;
      source = source.sibling(source.row(), completer->completionColumn());
      text = completer->pathFromIndex(source);
    }
    list->hide();
    field_->setText(text);
    e->accept();
    return true;
  }

 private:
  QPointer<QLineEdit> field_;
};

}  // namespace

void KeepEnterInOpenFields(QWidget* dialog) {
  auto* filter = new OpenFieldEnter(dialog);
  // The calendar's year field is one of them.
  for (QAbstractSpinBox* field : dialog->findChildren<QAbstractSpinBox*>()) field->installEventFilter(filter);
  for (QLineEdit* field : dialog->findChildren<QLineEdit*>())
    if (QCompleter* completer = field->completer())
      completer->popup()->installEventFilter(new CompletionEnter(dialog, field));
}

QFont CourierFont(int pixelHeight, bool bold) {
  QFont f(QStringLiteral("Courier New"));
  f.setStyleHint(QFont::TypeWriter);
  f.setFixedPitch(true);
  f.setPixelSize(pixelHeight);
  f.setBold(bold);
  return f;
}

QFont DesignFont() {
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
  e->setCursorPosition(0);
}

void SetFigureColour(QLineEdit* e, FigureColour c) {
  if (c == FigureColour::Window) {
    e->setPalette(QPalette());
    e->setAutoFillBackground(false);
    return;
  }
  // The system's BGR values.
  const std::uint32_t bgr = c == FigureColour::Green ? kGreenBgr : kRedBgr;
  const QColor bg(static_cast<int>(bgr & 0xFF), static_cast<int>((bgr >> 8) & 0xFF),
                  static_cast<int>((bgr >> 16) & 0xFF));
  QPalette p = e->palette();
  p.setColor(QPalette::Base, bg);
  p.setColor(QPalette::Text, Qt::white);
  e->setPalette(p);
}

}  // namespace kv::ui
