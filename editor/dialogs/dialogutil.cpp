/*
 * Helpers that give every editor dialog the same window flags, fixed size, font, buttons, centring
 * and help lookup. MakeOkButton and MakeCancelButton end exec with kModalOk or kModalCancel, which
 * callers compare against.
 */
#include "editor/dialogs/dialogutil.h"

#include <QFont>

#include "editor/dialogs/spinedit.h"
#include "windows/appwindow.h"
#include "windows/zohtmlhelp.h"

namespace qx::editor {

// Surrounding spaces are ignored, so " 12 " gives 12; "12a" or an empty text gives the fallback.
int IntFromText(const QString& text, int fallback) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  return ok ? v : fallback;
}

void SetUpDialog(QDialog* d, const char* objectName, const QString& caption, int w, int h,
                 const QString& fontFamily, bool toolWindow, bool stayOnTop) {
  d->setObjectName(objectName);
  d->setWindowTitle(caption);
  // The dialog keeps only a title bar, a system menu and a close button; tool windows get the
  // smaller tool frame.
  Qt::WindowFlags flags = (toolWindow ? Qt::Tool : Qt::Dialog) | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (stayOnTop) flags |= Qt::WindowStaysOnTopHint;
  d->setWindowFlags(flags);
  d->setModal(true);
  d->setFixedSize(w, h);
  // The forms' faces (Tahoma, MS Sans Serif) are both stood in for by a
  // face of their widths, so that texts fit where the forms place them.
  QFont f(fontFamily == "Tahoma" || fontFamily == "MS Sans Serif" ? QStringLiteral("Liberation Sans") : fontFamily);
  f.setPixelSize(11);
  d->setFont(f);
}

QPushButton* MakeButton(QDialog* d, const char* objectName, const QString& text, int x, int y, int w, int h) {
  auto* b = new QPushButton(text, d);
  b->setObjectName(objectName);
  b->setGeometry(x, y, w, h);
  // Keeps focused buttons from becoming the Return target, so Return reaches only the button given
  // setDefault.
  b->setAutoDefault(false);
  return b;
}

QPushButton* MakeOkButton(QDialog* d, int x, int y) {
  QPushButton* b = MakeButton(d, "OK", "OK", x, y);
  b->setDefault(true);
  // exec() then returns 1, the value RunMarkerDialog and RunTextDialog test for.
  QObject::connect(b, &QPushButton::clicked, d, [d] { d->done(kModalOk); });
  return b;
}

QPushButton* MakeCancelButton(QDialog* d, int x, int y) {
  QPushButton* b = MakeButton(d, "Cancel", "Cancel", x, y);
  QObject::connect(b, &QPushButton::clicked, d, [d] { d->done(kModalCancel); });
  return b;
}

void CentreOnMainWindow(QDialog* d) {
  // With no main window, or a hidden one, the dialog stays where it was placed.
  if (QWidget* main = windows::AppMainWindow(); main && main->isVisible()) {
    windows::Point p = windows::CentreOver(main, d->frameGeometry().width(), d->frameGeometry().height());
    d->move(p.x, p.y);
  }
}

void ShowHelpTopic(const char* topic) {
  // Does nothing when the program has no help object.
  if (windows::ZoHtmlHelp* h = windows::AppHelp()) h->ShowTopic(topic);
}

}  // namespace qx::editor
