#pragma once
// TSpinEdit: a spin box whose text is taken as the user typed it (letters
// included), as the editor's dialogs read their numbers from the text and
// fall back where it is not one.
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QSpinBox>

namespace qx::editor {

class TSpinEdit : public QSpinBox {
  using Base = QSpinBox;

 public:
  explicit TSpinEdit(QWidget* parent = nullptr) : QSpinBox(parent) {}
  QLineEdit* Editor() const { return lineEdit(); }
  void SetText(const QString& text) { lineEdit()->setText(text); }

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
    Base::keyPressEvent(e);
  }
};

class TFloatSpinEdit : public QDoubleSpinBox {
  using Base = QDoubleSpinBox;

 public:
  explicit TFloatSpinEdit(QWidget* parent = nullptr) : QDoubleSpinBox(parent) {}
  QLineEdit* Editor() const { return lineEdit(); }
  void SetText(const QString& text) { lineEdit()->setText(text); }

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
    Base::keyPressEvent(e);
  }
};

// The integer in the trimmed text, or `fallback` when it is not one.
int IntFromText(const QString& text, int fallback);

}  // namespace qx::editor
