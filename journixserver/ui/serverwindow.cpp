#include "journixserver/ui/serverwindow.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScreen>

#include "journixserver/core.h"
#include "journixserver/settings.h"
#include "journixserver/startup.h"
#include "journixserver/ui/trayshell.h"

namespace jx::ui {

QString SizeText(uint64_t bytes) {
  if (bytes < 1048576) return QString("%1 KB").arg((bytes + 1023) / 1024);
  return QString("%1 MB").arg(static_cast<double>(bytes) / 1048576.0, 0, 'f', 1);
}

TServerWindow::TServerWindow(TTrayShell* shell) : QWidget(nullptr, Qt::Window), shell_(shell) {
  setObjectName("ServerWindow");
  setWindowTitle(kCaption);
  auto* l = new QGridLayout(this);
  name = new QLabel(kCaption, this);
  name->setObjectName("Name");
  QFont bold = name->font();
  bold.setBold(true);
  bold.setPointSizeF(bold.pointSizeF() * 1.2);
  name->setFont(bold);
  folder = new QLabel(this);
  folder->setObjectName("SessionFolder");
  folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
  usage = new QLabel(this);
  usage->setObjectName("Usage");
  // The tray menu itself, not a copy: the same commands and handlers,
  // built as it opens, Shift held showing the hidden commands as at a right
  // click on the icon.
  btnMenu = new QPushButton("&Menu", this);
  btnMenu->setObjectName("btnMenu");
  connect(btnMenu, &QPushButton::clicked, this, [this] { OpenMenu(btnMenu->mapToGlobal(QPoint(0, btnMenu->height()))); });
  setContextMenuPolicy(Qt::CustomContextMenu);
  connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) { OpenMenu(mapToGlobal(at)); });
  l->addWidget(name, 0, 0, 1, 2);
  l->addWidget(new QLabel("Session folder:", this), 1, 0);
  l->addWidget(folder, 1, 1);
  l->addWidget(new QLabel("Space used:", this), 2, 0);
  l->addWidget(usage, 2, 1);
  l->addWidget(btnMenu, 3, 1, Qt::AlignRight);
  l->setColumnStretch(1, 1);
  connect(&refresh_, &QTimer::timeout, this, &TServerWindow::Refresh);
  Refresh();
  adjustSize();
  // Where the tray would be: the bottom right of the screen.
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect g = s->availableGeometry();
    move(g.right() - width() - 8, g.bottom() - height() - 40);
  }
}

void TServerWindow::OpenMenu(const QPoint& at) {
  shell_->BuildTrayMenu(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier));
  shell_->Menu()->popup(at);
}

void TServerWindow::Refresh() {
  folder->setText(QString::fromStdString(GetSessionDir()));
  usage->setText(QString("%1 of %2 MB").arg(SizeText(FolderTotal().load())).arg(Settings().spaceForLoggingMB.load()));
}

void TServerWindow::showEvent(QShowEvent* e) {
  Refresh();
  refresh_.start(1000);
  QWidget::showEvent(e);
}

void TServerWindow::hideEvent(QHideEvent* e) {
  refresh_.stop();
  QWidget::hideEvent(e);
}

void TServerWindow::closeEvent(QCloseEvent* e) {
  // Like the icon it stands for, the server stays: its Exit ends it.
  e->accept();
  hide();
}

}  // namespace jx::ui
