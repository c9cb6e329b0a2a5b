#pragma once
// TScaleForm: the view scale in percent.
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace qx::editor {

class TScaleForm : public QDialog {
 public:
  explicit TScaleForm(QWidget* parent = nullptr);

  QLabel* Label1;
  QLineEdit* Percent;
  QLabel* Label2;
  QPushButton* OK;
  QPushButton* Cancel;

 protected:
  void showEvent(QShowEvent* e) override;
};

}  // namespace qx::editor
