#include "adapters/qt/qtfontpass.h"

#include <QApplication>
#include <algorithm>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFont>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextEdit>

#include "adapters/qt/qtuiservices.h"

namespace kv {

void InstallDialogFaces() {
  static const bool installed = [] {
    for (const char* face : {kOldDialogFace, kNewDialogFace})
      if (!QFont::substitutes(face).contains(kDialogFontFamily)) QFont::insertSubstitution(face, kDialogFontFamily);
    return true;
  }();
  (void)installed;
}

QFont DialogFaceFont(const char* face, int points, bool bold) {
  InstallDialogFaces();
  QFont f(face);
  f.setStyleHint(QFont::SansSerif);
  f.setPointSize(points);
  f.setBold(bold);
  return f;
}

bool IsFontForm(const QWidget* w) {
  return w->isWindow() && (w->windowType() == Qt::Window || w->windowType() == Qt::Dialog);
}

namespace {

// The control class the pass knows a widget as; "" for none.
std::string ControlClass(const QWidget* w) {
  if (qobject_cast<const QLabel*>(w)) return "TLabel";
  if (qobject_cast<const QCheckBox*>(w)) return "TCheckBox";
  if (qobject_cast<const QRadioButton*>(w)) return "TRadioButton";
  if (qobject_cast<const QListView*>(w)) return "TListBox";
  if (qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QTextEdit*>(w)) return "TMemo";
  if (qobject_cast<const QComboBox*>(w)) return "TComboBox";
  if (qobject_cast<const QLineEdit*>(w)) return "TEdit";
  if (auto* b = qobject_cast<const QPushButton*>(w)) return b->icon().isNull() ? "TButton" : "TBitBtn";
  if (qobject_cast<const QCalendarWidget*>(w)) return "TMonthCalendar";
  return {};
}

// The components below a container: controls and nested forms are taken,
// other widgets are looked into; popups are left out.
void Collect(QWidget* parent, std::vector<QWidget*>& out) {
  for (QWidget* c : parent->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (c->isWindow()) {
      if (IsFontForm(c)) out.push_back(c);
      continue;
    }
    out.push_back(c);
    if (ControlClass(c).empty()) Collect(c, out);
  }
}

// A window runs its own pass whenever it is shown: the windows a command
// makes long after the start-up's passes (the overview, the statistics, file
// dialogs) carry the new face like the ones made at start-up.
class ShownWindowPass : public QObject {
 public:
  using QObject::QObject;
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show && o->isWidgetType()) {
      auto* w = static_cast<QWidget*>(o);
      if (IsFontForm(w)) {
        QtFontTarget form(w);
        AutoChangeAppFont(&form);
      }
    }
    return false;
  }
};

QPointer<ShownWindowPass> g_shown_pass;

}  // namespace

QtFontTarget::QtFontTarget(QWidget* widget) : widget_(widget) {}

std::string QtFontTarget::ClassName() const {
  if (!widget_) return {};
  if (IsFontForm(widget_)) return "TForm";
  const std::string control = ControlClass(widget_);
  return control.empty() ? std::string(widget_->metaObject()->className()) : control;
}

std::string QtFontTarget::FontName() const {
  return widget_ ? widget_->font().family().toStdString() : std::string();
}

void QtFontTarget::SetFontName(const std::string& name) {
  if (!widget_) return;
  InstallDialogFaces();
  QFont f = widget_->font();
  f.setFamily(QString::fromStdString(name));
  widget_->setFont(f);
}

std::vector<TFontTarget*> QtFontTarget::Components() {
  components_.clear();
  std::vector<TFontTarget*> out;
  if (!widget_) return out;
  std::vector<QWidget*> widgets;
  Collect(widget_, widgets);
  for (QWidget* w : widgets) {
    components_.push_back(std::make_unique<QtFontTarget>(w));
    out.push_back(components_.back().get());
  }
  return out;
}

std::vector<std::unique_ptr<TFontTarget>> QtApplicationForms() {
  std::vector<std::unique_ptr<TFontTarget>> forms;
  if (!QApplication::instance()) return forms;
  // Every window is the application's, a dialog with a parent window too (the
  // nested walk may meet it again; a switched face stays switched).
  std::vector<QWidget*> tops;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (IsFontForm(w)) tops.push_back(w);
  std::stable_partition(tops.begin(), tops.end(), [](QWidget* w) { return qobject_cast<QMainWindow*>(w) != nullptr; });
  for (QWidget* w : tops) forms.push_back(std::make_unique<QtFontTarget>(w));
  return forms;
}

void InstallQtFontPass() {
  InstallDialogFaces();
  SetApplicationFormsSource(&QtApplicationForms);
  if (!g_shown_pass && QApplication::instance()) {
    g_shown_pass = new ShownWindowPass(QApplication::instance());
    QApplication::instance()->installEventFilter(g_shown_pass);
  }
}

void RemoveQtFontPass() {
  SetApplicationFormsSource(nullptr);
  delete g_shown_pass.data();
}

}  // namespace kv
