/*
 * Checks dialog texts against Windows-1252 before they go into a movie. Refuse finds the first
 * character outside it, shows a warning owned by the dialog and reports that character's position
 * in UTF-16 units. Each MovieKeepsText overload then selects the character in its own kind of box.
 */
#include "windows/movietext.h"

#include <QDialog>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextEdit>

#include "platform/common/text.h"
#include "platform/ui/ui.h"

namespace qx::windows {

std::string CannotKeepMessage(const std::string& character, uint32_t codePoint) {
  // The hex form has at least four digits: 0x3A9 gives U+03A9, and 0x1F600 gives U+1F600.
  return "The character \"" + character + "\" (" + Format("U+%04X", codePoint) +
         ") cannot be kept in the movie: movies hold only Western European (Windows-1252) characters.";
}

namespace {

// The first character of `text` the movie cannot keep, told to the user:
// its place in `text` (UTF-16 units) and length; false when all can be kept.
[[nodiscard]] bool Refuse(QDialog* d, const QString& text, int& at, int& length) {
  const std::string utf8 = text.toStdString();
  const auto bad = FirstNotCp1252(utf8);
  if (!bad) return false;
  const std::string character = utf8.substr(bad->offset, bad->size);
  // Turns the byte offset into a Qt position by converting the UTF-8 text before the character and
  // counting its UTF-16 units; a 3-byte character before it counts as 1 unit.
  at = static_cast<int>(QString::fromUtf8(utf8.data(), static_cast<qsizetype>(bad->offset)).size());
  // A character above U+FFFF takes 2 UTF-16 units, so the length can be 2.
  length = static_cast<int>(QString::fromStdString(character).size());
  ui::MessageBoxRequest req;
  req.text = CannotKeepMessage(character, bad->codePoint);
  req.caption = d->windowTitle().toStdString();
  req.icon = ui::Icon::Warning;
  req.owner = static_cast<QWidget*>(d);
  ui::MessageBox(req);
  return true;
}

// Selects the refused character in a multi-line box.
template <class Box>
void SelectIn(Box* box, int at, int length) {
  QTextCursor c = box->textCursor();
  c.setPosition(at);
  // KeepAnchor extends the selection from at to at + length instead of just moving the cursor.
  c.setPosition(at + length, QTextCursor::KeepAnchor);
  box->setTextCursor(c);
  box->setFocus();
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
  SelectIn(box, at, length);
  return false;
}

bool MovieKeepsText(QDialog* d, QPlainTextEdit* box) {
  int at = 0, length = 0;
  if (!Refuse(d, box->toPlainText(), at, length)) return true;
  SelectIn(box, at, length);
  return false;
}

}  // namespace qx::windows
