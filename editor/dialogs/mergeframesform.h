/*
 * Declares the merge dialog whose two radios live in separate group boxes, so only their click
 * handlers keep the choice exclusive.
 */
#pragma once
// TMergeFramesForm: merge the selected frames and delete them, or merge only.
#include <QDialog>

class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace qx::editor {

class TMergeFramesForm : public QDialog {
 public:
  explicit TMergeFramesForm(QWidget* parent = nullptr);

  QLabel* Image1;
  QLabel* Label1;
  QGroupBox* GroupBox1;
  QRadioButton* MergeAndDeleteRadio;
  QLabel* Label2;
  QGroupBox* GroupBox2;
  QRadioButton* MergeOnlyRadio;
  QLabel* Label3;
  QPushButton* OK;
  QPushButton* Cancel;
  QPushButton* HelpBtn;

  // Each handler sets the other radio to the opposite of the clicked radio's state.
  void MergeAndDeleteRadioClick();
  void MergeOnlyRadioClick();
  void HelpBtnClick();

 protected:
  void showEvent(QShowEvent* e) override;
};

}  // namespace qx::editor
