#pragma once
// TSoundForm: picks the sound file of a new or an existing sound and plays
// it to the user. TSoundDialogs is the document's sound host made of it.
#include <QDialog>
#include <memory>
#include <string>

#include "editor/document/mksoundhost.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace qx::editor {

class TSoundForm : public QDialog {
 public:
  explicit TSoundForm(QWidget* parent = nullptr);

  QLabel* Label1;
  QLineEdit* SoundFile;       // the file box
  QToolButton* SoundFileBtn;  // its browse button
  QCheckBox* Loop;
  QPushButton* PlaySoundBtn;
  QPushButton* OK;
  QPushButton* Cancel;
  QPushButton* Button1;  // Help

  std::string SavedFileName;
  std::string SavedEditText;
  bool fEditMode = false;
  bool fFileChanged = false;
  std::string SoundFileName;
  // Edit mode: the movie's own copy of the sound, which the preview plays
  // while no other file was chosen.
  std::string StoredCopy;

  void FormShow();
  void SoundFileButtonClick();  // the browse button: the file dialog, before and after
  void SoundFileChange();
  void PlaySoundBtnClick();
  void Button1Click();

 protected:
  void showEvent(QShowEvent* e) override;
};

class TSoundDialogs : public MkSoundHost {
 public:
  explicit TSoundDialogs(QWidget* parent = nullptr);
  ~TSoundDialogs() override;
  [[nodiscard]] bool RunSoundDialog(SoundFormValues& values) override;
  TSoundForm* SoundForm();

 private:
  QWidget* parent_;
  std::unique_ptr<TSoundForm> form_;
};

}  // namespace qx::editor
