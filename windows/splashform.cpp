/*
 * Shows a frameless start-up picture with the program's title and short version, centred on the
 * primary screen. Closing takes two requests: FormCloseQuery lets the first one through only if
 * Closable is already set, and otherwise just sets it. Requests come from the close timer, which
 * starts when the form is shown and runs for DisplayTime, from clicks on the form, picture or name
 * once armed, or from the program. ShowSplash creates the form and records it in g_splash. Modal
 * calls set Closable up front and run a local event loop until the form is destroyed. The form
 * deletes itself when a close is accepted, and both FormClose and the destructor clear g_splash.
 */
#include "windows/splashform.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTimer>

#include "diagnostics/log.h"
#include "windows/appwindow.h"
#include "windows/pictures.h"
#include "windows/versioninfo.h"

namespace qx::windows {
namespace {
// Set by ShowSplash before the form is shown, and cleared by FormClose or the destructor, so
// ZoSplashForm returns null once the form has closed.
TZoSplashForm* g_splash = nullptr;

// The version without its last dot-separated field ("1.0.0.0" -> "1.0.0").
QString ShortVersion() {
  QString v = QString::fromStdString(TZoVersionInfo::GeTZoVersionInfo(3));
  // lastIndexOf gives -1 when there is no dot, so such a version is returned whole.
  int dot = v.lastIndexOf('.');
  return dot >= 0 ? v.left(dot) : v;
}
}  // namespace

TZoSplashForm* ZoSplashForm() { return g_splash; }

TZoSplashForm::TZoSplashForm() : QWidget(nullptr) {
  setObjectName("ZoSplashForm");
  Qt::WindowFlags flags = Qt::FramelessWindowHint;
  // Old systems kept the splash an ordinary window with a taskbar button.
  int os = GetWindowsVersion();
  if (os != 1 && os != 2) flags |= Qt::WindowStaysOnTopHint | Qt::Tool;
  setWindowFlags(flags);
  // An accepted close frees the form, which is why the modal loop in ShowSplash ends on destroyed.
  setAttribute(Qt::WA_DeleteOnClose);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, QColor(166, 202, 240));  // sky blue
  setPalette(pal);
  setAutoFillBackground(true);

  imgSplash = new QLabel(this);
  imgSplash->setObjectName("imgSplash");
  imgSplash->setPixmap(SplashPicture());
  imgSplash->setGeometry(0, 0, 480, 350);
  // Presses on the picture and the name are caught in eventFilter and turned into FormClick.
  imgSplash->installEventFilter(this);

  QFont nameFont("Arial");
  nameFont.setPixelSize(16);
  nameFont.setBold(true);
  NameLabel = new QLabel(this);
  NameLabel->setObjectName("NameLabel");
  NameLabel->setFont(nameFont);
  NameLabel->setStyleSheet("color: grey;");
  // The name has a fixed place; the version label is placed relative to it in FormShow, because
  // the name's width depends on the title.
  NameLabel->move(24, 274);
  NameLabel->installEventFilter(this);

  QFont versionFont("Arial");
  versionFont.setPixelSize(13);
  VersionLabel = new QLabel(this);
  VersionLabel->setObjectName("VersionLabel");
  VersionLabel->setFont(versionFont);
  VersionLabel->setStyleSheet("color: grey;");

  CloseTimer = new QTimer(this);
  // A placeholder only: FormShow replaces it with DisplayTime before starting the timer.
  CloseTimer->setInterval(2000);
  connect(CloseTimer, &QTimer::timeout, this, [this] { CloseTimerTimer(); });
}

TZoSplashForm::~TZoSplashForm() {
  if (g_splash == this) g_splash = nullptr;
}

void TZoSplashForm::FormShow() {
  // The form takes the picture's size.
  setFixedSize(imgSplash->pixmap().size());
  NameLabel->setText(Title);
  NameLabel->adjustSize();
  VersionLabel->setText(ShortVersion());
  // adjustSize fixes both label sizes so the move below can align them; e.g. a name at x 24 with
  // width 100 has right() 123, so the version starts at 130, and a name of height 20 at y 274 with
  // a version of height 16 puts the version at y 278.
  VersionLabel->adjustSize();
  // Bottom-aligned with the name, 6 pixels right of it.
  VersionLabel->move(NameLabel->geometry().right() + 1 + 6,
                     NameLabel->y() + NameLabel->height() - VersionLabel->height());
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    QRect r = s->availableGeometry();
    // With no primary screen the form keeps its default position.
    move(r.left() + (r.width() - width()) / 2, r.top() + (r.height() - height()) / 2);
  }
  CloseTimer->setInterval(DisplayTime);
  // Each show event restarts the timer with the current DisplayTime.
  CloseTimer->start();
}

bool TZoSplashForm::FormCloseQuery() {
  // Non-modal example: at 4000 ms the timer's close is refused but arms the form, and the
  // program's later close goes through; if the program asks first, at 1000 ms, that close arms the
  // form and the timer closes it at 4000 ms.
  if (Closable) return true;
  Closable = true;
  return false;
}

void TZoSplashForm::CloseTimerTimer() {
  // The timer is stopped before the close, so it fires once per showing; after a refused close,
  // the next request must come from a click or the program.
  CloseTimer->stop();
  close();
}

void TZoSplashForm::FormClick() {
  // A click before arming neither closes the form nor arms it.
  if (Closable) close();
}

void TZoSplashForm::FormClose() {
  // Freed by Qt (delete on close).
  if (g_splash == this) g_splash = nullptr;
}

void TZoSplashForm::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  FormShow();
}

void TZoSplashForm::closeEvent(QCloseEvent* e) {
  if (!FormCloseQuery()) {
    e->ignore();
    return;
  }
  e->accept();
  FormClose();
}

void TZoSplashForm::mousePressEvent(QMouseEvent*) { FormClick(); }

bool TZoSplashForm::eventFilter(QObject* o, QEvent* e) {
  // Returning true consumes the press, so the child label never sees it.
  if (e->type() == QEvent::MouseButtonPress && (o == imgSplash || o == NameLabel)) {
    FormClick();
    return true;
  }
  return QWidget::eventFilter(o, e);
}

void ShowSplash(int displayTimeMs, const std::string& title, bool modal) {
  LogInfo("%s", QX_FUNC);
  auto* form = new TZoSplashForm;
  // Recorded before show, so ZoSplashForm already returns the form while it is being shown.
  g_splash = form;
  form->Title = QString::fromStdString(title);
  form->DisplayTime = displayTimeMs;
  if (modal) {
    // Armed from the start, so the first close (timer or click) closes it.
    form->Closable = true;
    form->setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    QObject::connect(form, &QObject::destroyed, &loop, &QEventLoop::quit);
    QPointer<TZoSplashForm> alive(form);
    form->show();
    // If the form were destroyed during show, quit would already have fired and exec would never
    // return; the QPointer check skips the loop in that case.
    if (alive) loop.exec();
  } else {
    form->show();
    // One pass of the message queue so the picture gets painted before the caller carries on.
    ProcessMessages();
  }
  LogInfo("%s Exit", QX_FUNC);
}

}  // namespace qx::windows
