// Toolbars dragged off the window: a caption and a close box, which hides
// the bar and unchecks its View > Toolbars item.
#include <QAction>
#include <QStyle>
#include <QToolBar>
#include <cstring>

#include "editor/mainform/mainform.h"

namespace qx::editor {

namespace {
struct Floating {
  const char* bar;
  const char* caption;
  const char* viewItem;
};
constexpr Floating kBars[] = {
    {"PlayControlsPanel", "Player Controls", "PlayToolbarVis"},
    {"EditControlsPanel", "Edit Controls", "EditToolbarVis"},
    {"FileControlsPanel", "File Controls", "FileToolbarVis"},
    {"ClippingControlsPanel", "Clipping", "ClippingToolbarVis"},
};
constexpr int kClippingFloatingWidth = 100;
}  // namespace

void TMainForm::MakeFloatable(QToolBar* bar) {
  const Floating* f = nullptr;
  for (const Floating& b : kBars)
    if (bar->objectName() == QLatin1String(b.bar)) f = &b;
  if (!f) return;
  const bool clipping = std::strcmp(f->bar, "ClippingControlsPanel") == 0;
  bar->setWindowTitle(QString::fromLatin1(f->caption));
  // Qt's floating toolbars are frameless: the close box is a button of the bar.
  QAction* close = bar->addAction(style()->standardIcon(QStyle::SP_TitleBarCloseButton), QStringLiteral("Close"));
  close->setObjectName(QString::fromLatin1(f->bar) + "Close");
  close->setToolTip(QString::fromLatin1(f->caption));
  close->setVisible(false);
  close->setProperty("qxHasHandler", true);
  connect(bar, &QToolBar::topLevelChanged, this, [bar, close, clipping](bool floating) {
    close->setVisible(floating);
    if (floating && clipping) bar->resize(kClippingFloatingWidth, bar->height());
  });
  const std::string item = f->viewItem;
  // Docked again, the bar's width is the tool area's to decide.
  connect(close, &QAction::triggered, this, [this, item] {
    Item(item.c_str())->setChecked(false);
    SetToolbarVisibility();
  });
}

}  // namespace qx::editor
