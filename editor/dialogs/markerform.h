#pragma once
// TMarkerForm: the marker text of a frame and whether the movie pauses at
// it. The pause-image values of the marker pass through unchanged.
#include <QDialog>
#include <cstdint>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qx::editor {

class TMarkerForm : public QDialog {
 public:
  explicit TMarkerForm(QWidget* parent = nullptr);

  QLabel* Label1;
  QLineEdit* Edit;
  QCheckBox* WaitClick;
  QPushButton* OK;
  QPushButton* Cancel;
  QPushButton* HelpBtn;

  // Passed through: the pause image's point, value and file name.
  int32_t nPauseX = 0, nPauseY = 0, nPauseValue = 0;
  std::string PauseFile;

  void EditChange();
  void WaitClickClick() {}
  void HelpBtnClick();

  // OK closes only with a text the movie can keep.
  void done(int result) override;

 protected:
  void showEvent(QShowEvent* e) override;
};

}  // namespace qx::editor
