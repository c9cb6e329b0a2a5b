#pragma once
// TRecreateForm: the frame rate and the way events are given to frames.
#include <QDialog>

class QPushButton;
class QRadioButton;
class QTabWidget;

namespace qx::editor {

class TSpinEdit;

class TRecreateForm : public QDialog {
 public:
  explicit TRecreateForm(QWidget* parent = nullptr);

  QTabWidget* PageControl;
  QWidget* BasicTab;
  QWidget* AdvancedTab;
  TSpinEdit* FrameRate;
  QRadioButton* Metod1;
  QRadioButton* Metod2;
  QPushButton* OK;
  QPushButton* Cancel;
  QPushButton* HelpBtn;

  void HelpBtnClick();

 protected:
  void showEvent(QShowEvent* e) override;
};

}  // namespace qx::editor
