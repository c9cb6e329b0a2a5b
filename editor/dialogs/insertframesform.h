#pragma once
// TInsertFramesForm: how many frames to insert, as a count or as a time.
#include <QDialog>
#include <cstdint>

class QGroupBox;
class QPushButton;
class QRadioButton;

namespace qx::editor {

class TSpinEdit;

class TInsertFramesForm : public QDialog {
 public:
  explicit TInsertFramesForm(QWidget* parent = nullptr);

  QGroupBox* GroupBox1;
  QRadioButton* Frames;
  TSpinEdit* NumFrames;
  QRadioButton* Time;
  TSpinEdit* Interval;
  QPushButton* OK;
  QPushButton* Cancel;

  int32_t nFrames = 0;      // the frame count the caller reads
  int32_t nMsPerFrame = 40;  // the main window's frame length

  void NumFramesChange();
  void IntervalChange();
  void FramesClick();
  void TimeClick();
  void FormActivate();

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  bool changing_ = false;  // one change handler runs at a time
};

}  // namespace qx::editor
