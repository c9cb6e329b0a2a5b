#include "windows/trayhost.h"

#include <QApplication>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QWidget>
#include <QtGui/qguiapplication_platform.h>
#include <stdlib.h>

// Last: xcb's names stay out of the headers above.
#include <xcb/xcb.h>

namespace qx::windows {

bool IsTrayIconEmbedded(const QSystemTrayIcon* tray) {
  if (!tray || !tray->isVisible() || !QSystemTrayIcon::isSystemTrayAvailable()) return false;
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  if (!x11) return true;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() != "QSystemTrayIconSys" || !w->internalWinId()) continue;
    xcb_connection_t* c = x11->connection();
    xcb_generic_error_t* error = nullptr;
    xcb_query_tree_reply_t* r = xcb_query_tree_reply(c, xcb_query_tree(c, xcb_window_t(w->internalWinId())), &error);
    // Embedded: its parent is no longer the root.
    const bool embedded = r && r->parent != r->root;
    free(r);
    free(error);
    return embedded;
  }
  // Qt's tray of another kind (a status notifier over D-Bus): its word holds.
  return true;
}

}  // namespace qx::windows
