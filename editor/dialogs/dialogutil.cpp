#include "editor/dialogs/dialogutil.h"

#include <QFont>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextEdit>

#include "editor/dialogs/spinedit.h"
#include "platform/common/text.h"
#include "platform/ui/ui.h"
#include "windows/appwindow.h"
#include "windows/zohtmlhelp.h"

namespace qx::editor {

int IntFromText(const QString& text, int fallback) {
  bool ok = false;
  const int v = text.trimmed().toInt(&ok);
  return ok ? v : fallback;
}

void SetUpDialog(QDialog* d, const char* objectName, const QString& caption, int w, int h,
                 const QString& fontFamily, bool toolWindow, bool stayOnTop) {
  d->setObjectName(objectName);
  d->setWindowTitle(caption);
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
  b->setAutoDefault(false);
  return b;
}

QPushButton* MakeOkButton(QDialog* d, int x, int y) {
  QPushButton* b = MakeButton(d, "OK", "OK", x, y);
  b->setDefault(true);
  QObject::connect(b, &QPushButton::clicked, d, [d] { d->done(kModalOk); });
  return b;
}

QPushButton* MakeCancelButton(QDialog* d, int x, int y) {
  QPushButton* b = MakeButton(d, "Cancel", "Cancel", x, y);
  QObject::connect(b, &QPushButton::clicked, d, [d] { d->done(kModalCancel); });
  return b;
}

void CentreOnMainWindow(QDialog* d) {
  if (QWidget* main = windows::AppMainWindow(); main && main->isVisible()) {
    windows::Point p = windows::CentreOver(main, d->frameGeometry().width(), d->frameGeometry().height());
    d->move(p.x, p.y);
  }
}

std::string CannotKeepMessage(const std::string& character, uint32_t codePoint) {
  return "The character \"" + character + "\" (" + Format("U+%04X", codePoint) +
         ") cannot be kept in the movie: movies hold only Western European (Windows-1252) characters.";
}

namespace {

// The first character of `text` the movie cannot keep, told to the user:
// its place in `text` (UTF-16 units) and length; false when all can be kept.
bool Refuse(QDialog* d, const QString& text, int& at, int& length) {
  const std::string utf8 = text.toStdString();
  const auto bad = FirstNotCp1252(utf8);
  if (!bad) return false;
  const std::string character = utf8.substr(bad->offset, bad->size);
  at = static_cast<int>(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(bad->offset)).size());
  length = static_cast<int>(QString::fromStdString(character).size());
  ui::MessageBoxRequest req;
  req.text = CannotKeepMessage(character, bad->codePoint);
  req.caption = d->windowTitle().toStdString();
  req.icon = ui::Icon::Warning;
  req.owner = static_cast<QWidget*>(d);
  ui::MessageBox(req);
  return true;
}

}  // namespace

bool MovieKeepsText(QDialog* d, QLineEdit* box) {
  int at = 0, length = 0;
  if (!Refuse(d, box->text(), at, length)) return true;
  box->setFocus();
  box->setSelection(at, length);
  return false;
}

bool MovieKeepsText(QDialog* d, QTextEdit* box) {
  int at = 0, length = 0;
  if (!Refuse(d, box->toPlainText(), at, length)) return true;
  QTextCursor c = box->textCursor();
  c.setPosition(at);
  c.setPosition(at + length, QTextCursor::KeepAnchor);
  box->setTextCursor(c);
  box->setFocus();
  return false;
}

bool MovieKeepsText(QDialog* d, QPlainTextEdit* box) {
  int at = 0, length = 0;
  if (!Refuse(d, box->toPlainText(), at, length)) return true;
  QTextCursor c = box->textCursor();
  c.setPosition(at);
  c.setPosition(at + length, QTextCursor::KeepAnchor);
  box->setTextCursor(c);
  box->setFocus();
  return false;
}

void ShowHelpTopic(const char* topic) {
  if (windows::ZoHtmlHelp* h = windows::AppHelp()) h->ShowTopic(topic);
}

}  // namespace qx::editor
