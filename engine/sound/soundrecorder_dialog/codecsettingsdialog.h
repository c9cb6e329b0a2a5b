#pragma once
// The settings of an MP3 encoder that has any (its constant bit rate),
// shown by TSoundRecorder::ShowCodecPropertyPages once the program has
// installed it.
#include <QDialog>
#include <string>

class QComboBox;

namespace qx::sound {

class TCodecSettingsDialog : public QDialog {
 public:
  TCodecSettingsDialog(QWidget* owner, int codecId, const std::string& caption);
  // Stores the chosen bit rate.
  void accept() override;

 private:
  int codecId_;
  QComboBox* bitrate_;
};

// Makes the dialog the recorder's settings handler (main thread).
void InstallCodecSettingsDialog();

}  // namespace qx::sound
