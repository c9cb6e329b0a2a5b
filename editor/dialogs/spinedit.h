#pragma once
// TSpinEdit: a spin box whose text is taken as the user typed it (letters
// included), as the editor's dialogs read their numbers from the text and
// fall back where it is not one.
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSpinBox>

namespace qx::editor {

// Either spin box, keeping the text as typed.
template <class Box>
class TTextSpinEdit : public Box {
 public:
  explicit TTextSpinEdit(QWidget* parent = nullptr) : Box(parent) {}
  QLineEdit* Editor() const { return this->lineEdit(); }
  void SetText(const QString& text) { this->lineEdit()->setText(text); }

 protected:
  QValidator::State validate(QString&, int&) const override { return QValidator::Acceptable; }
  void fixup(QString&) const override {}
  // Leaving the field or pressing Enter keeps the text as typed (the spin
  // box would put its last value back).
  void focusOutEvent(QFocusEvent* e) override { QWidget::focusOutEvent(e); }
  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) {
      e->ignore();
      return;
    }
    Box::keyPressEvent(e);
  }
};

class TSpinEdit : public TTextSpinEdit<QSpinBox> {
 public:
  using TTextSpinEdit::TTextSpinEdit;
};

class TFloatSpinEdit : public TTextSpinEdit<QDoubleSpinBox> {
 public:
  using TTextSpinEdit::TTextSpinEdit;
};

// The integer in the trimmed text, or `fallback` when it is not one.
[[nodiscard]] int IntFromText(const QString& text, int fallback);

}  // namespace qx::editor
