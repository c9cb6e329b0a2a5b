#pragma once
// TGotoForm: the frame to go to, by number or by time.
#include <QDialog>

class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;

namespace qx::editor {

class TGotoForm : public QDialog {
 public:
  explicit TGotoForm(QWidget* parent = nullptr);

  QGroupBox* RadioGroup1;
  QRadioButton* FrameNum;
  QLineEdit* Number;
  QRadioButton* FrameTime;
  QLineEdit* Time;
  QPushButton* OK;
  QPushButton* Cancel;

  void FrameNumClick();
  void FrameTimeClick();

 protected:
  void showEvent(QShowEvent* e) override;
};

}  // namespace qx::editor
