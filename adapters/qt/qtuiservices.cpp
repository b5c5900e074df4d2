#include "adapters/qt/qtuiservices.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFont>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSpacerItem>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include "adapters/qt/qtfontpass.h"
#include "foundation/appcore.h"
#include "foundation/cp1250.h"

namespace kv {

namespace {

// Texts break lines with CR LF; Qt breaks them at LF alone.
QString ToQ(const std::string& cp1250) {
  QString s = QString::fromStdString(Cp1250ToUtf8(cp1250));
  s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return s;
}

bool OnGuiThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

class QtWaitView : public WaitWindowView {
 public:
  void Show(const WaitWindowState& state) override {
    if (!OnGuiThread()) return;
    if (!window_) window_ = std::make_unique<QtWaitWindow>();
    const bool appearing = !window_->isVisible();
    window_->Apply(state);
    window_->show();
    if (appearing) WaitUntilExposed(*window_);
    // The work that follows may block: the picture must be on the screen now.
    window_->repaint();
  }
  void ProcessEvents() override {
    if (OnGuiThread()) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }

 private:
  std::unique_ptr<QtWaitWindow> window_;
};

// Room in a window frame for its icon and three buttons beside the caption.
constexpr int kFrameButtonsRoom = 4 * 24 + 40;

}  // namespace

void WaitUntilExposed(QWidget& window) {
  // The window system shows a new window some time after show(); what is
  // painted before that is lost, and a command that blocks next would leave
  // an empty frame on the screen.
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    QWindow* handle = window.windowHandle();
    if ((handle && handle->isExposed()) || waited.elapsed() >= kExposeWaitMs) break;
    QThread::msleep(2);
  }
}

void QtIdleStep() {
  if (OnGuiThread()) QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  // The callers retry in a loop (lock waits, an office that starts): a short
  // pause keeps them from spinning.
  QThread::msleep(10);
}

QtWaitWindow::QtWaitWindow()
    : QWidget(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      info_(new QLabel(this)),
      ptLine_(new QLabel(this)),
      pb_(new QProgressBar(this)),
      pb2_(new QProgressBar(this)) {
  setFont(DialogFaceFont(kOldDialogFace, 8));
  info_->setAlignment(Qt::AlignCenter);
  info_->setFont(DialogFaceFont(kNewDialogFace, 12, true));
  info_->setStyleSheet("color: black");
  ptLine_->setFont(DialogFaceFont(kOldDialogFace, 10));
  pb_->setTextVisible(false);
  pb2_->setTextVisible(false);
  ptLine_->hide();
  pb_->hide();
  pb2_->hide();
  // The window's own font pass.
  QtFontTarget self(this);
  AutoChangeAppFont(&self);
}

void QtWaitWindow::Apply(const WaitWindowState& s) {
  setWindowTitle(ToQ(s.caption));
  setFixedSize(s.clientWidth, s.clientHeight);
  info_->setGeometry(s.infoLeft, s.infoTop, s.infoWidth, s.infoHeight);
  info_->setText(ToQ(s.info));
  ptLine_->setGeometry(s.ptLineLeft, s.ptLineTop, s.ptLineWidth, s.ptLineHeight);
  ptLine_->setText(ToQ(s.ptLine));
  ptLine_->setVisible(s.ptLineVisible);
  pb_->setGeometry(s.pbLeft, s.pbTop, s.pbWidth, s.pbHeight);
  pb_->setRange(0, s.pbMax);
  pb_->setValue(s.pbPos);
  pb_->setVisible(s.pbVisible);
  pb2_->setGeometry(s.pb2Left, s.pb2Top, s.pb2Width, s.pb2Height);
  pb2_->setRange(0, s.pb2Max);
  pb2_->setValue(s.pb2Pos);
  pb2_->setVisible(s.pb2Visible);
  if (!placed_) {
    // Centred on the screen, moved on for a stacked window.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      move(area.center().x() - s.clientWidth / 2 + s.offsetX, area.center().y() - s.clientHeight / 2 + s.offsetY);
    }
    placed_ = true;
  }
}

void QtWaitWindow::closeEvent(QCloseEvent* event) { event->ignore(); }

void QtWaitWindow::keyPressEvent(QKeyEvent* event) {
  // Esc would close a dialog; the window goes only with its command.
  event->accept();
}

namespace {

// Keeps a message box at least as wide as its caption needs in the window
// frame: the frame sets the caption, in a bold title font, beside its icon and
// buttons, and a box only as wide as a short text showed "Info" as "…". The
// title font is the window manager's; the application font a size up and bold
// stands for it.
void KeepCaptionWhole(QMessageBox& box) {
  QFont title = QApplication::font();
  title.setBold(true);
  title.setPointSizeF(QFontInfo(title).pointSizeF() + 2);
  const int room = QFontMetrics(title).horizontalAdvance(box.windowTitle()) + kFrameButtonsRoom;
  if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
    grid->addItem(new QSpacerItem(room, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                  grid->columnCount());
}

}  // namespace

MsgPressed QtUiServices::ShowMessage(const MessageBoxRequest& r) {
  if (!QApplication::instance()) return MsgPressed::NotShown;
  // Over the window that asked, so the box is centred on it and never counts
  // as the last window of the application when it closes.
  QWidget* owner = QApplication::activeModalWidget();
  if (!owner) owner = QApplication::activeWindow();
  QMessageBox box(owner);
  box.setWindowTitle(ToQ(r.caption));
  box.setText(ToQ(r.text));
  box.setFont(DialogFaceFont(kNewDialogFace, 8));
  switch (r.icon) {
    case MsgIcon::Information: box.setIcon(QMessageBox::Information); break;
    case MsgIcon::Question: box.setIcon(QMessageBox::Question); break;
    case MsgIcon::Warning: box.setIcon(QMessageBox::Warning); break;
    case MsgIcon::Error: box.setIcon(QMessageBox::Critical); break;
  }
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton escape = QMessageBox::NoButton;
  switch (r.buttons) {
    case MsgButtons::Ok: buttons = QMessageBox::Ok; escape = QMessageBox::Ok; break;
    case MsgButtons::OkCancel: buttons = QMessageBox::Ok | QMessageBox::Cancel; escape = QMessageBox::Cancel; break;
    case MsgButtons::AbortRetryIgnore:
      buttons = QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
      break;
    case MsgButtons::RetryCancel: buttons = QMessageBox::Retry | QMessageBox::Cancel; escape = QMessageBox::Cancel; break;
    case MsgButtons::YesNo: buttons = QMessageBox::Yes | QMessageBox::No; break;
    case MsgButtons::YesNoCancel:
      buttons = QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
      escape = QMessageBox::Cancel;
      break;
  }
  box.setStandardButtons(buttons);
  KeepCaptionWhole(box);
  // The captions a Czech desktop gives these buttons.
  const std::pair<QMessageBox::StandardButton, const char*> captions[] = {
      {QMessageBox::Ok, "OK"},           {QMessageBox::Cancel, "Storno"},    {QMessageBox::Yes, "Ano"},
      {QMessageBox::No, "Ne"},           {QMessageBox::Abort, "Přerušit"}, {QMessageBox::Retry, "Opakovat"},
      {QMessageBox::Ignore, "Ignorovat"}};
  for (const auto& [which, caption] : captions)
    if (QAbstractButton* b = box.button(which)) b->setText(QString::fromUtf8(caption));
  if (escape != QMessageBox::NoButton) box.setEscapeButton(escape);
  box.exec();
  QAbstractButton* clicked = box.clickedButton();
  if (!clicked) return MsgPressed::NotShown;
  switch (box.standardButton(clicked)) {
    case QMessageBox::Ok: return MsgPressed::Ok;
    case QMessageBox::Cancel: return MsgPressed::Cancel;
    case QMessageBox::Yes: return MsgPressed::Yes;
    case QMessageBox::No: return MsgPressed::No;
    case QMessageBox::Abort: return MsgPressed::Abort;
    case QMessageBox::Retry: return MsgPressed::Retry;
    case QMessageBox::Ignore: return MsgPressed::Ignore;
    default: return MsgPressed::NotShown;
  }
}

std::unique_ptr<WaitWindowView> QtUiServices::CreateWaitView() { return std::make_unique<QtWaitView>(); }

}  // namespace kv
