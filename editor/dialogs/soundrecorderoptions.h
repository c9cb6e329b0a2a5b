#pragma once
// TSoundRecorderOptions: the recording format, WAV or MP3, the MP3 encoder
// and on-the-fly encoding. It changes nothing itself: the main window fills
// it and reads it back after OK.
#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;

namespace qx::editor {

class TSoundRecorderOptions : public QDialog {
 public:
  explicit TSoundRecorderOptions(QWidget* parent = nullptr);

  QLabel* Label1;
  QComboBox* cbSoundFormat;  // items carry their format flags (Qt::UserRole)
  QLabel* Label2;
  QRadioButton* rdWave;
  QRadioButton* rdMP3;
  QComboBox* cbMP3Codec;  // items carry their codec ids (Qt::UserRole)
  QPushButton* btnCodecProperties;
  QCheckBox* cbOnTheFlyEncoding;
  QPushButton* OK;
  QPushButton* Cancel;
  QPushButton* HelpBtn;

  // Selects the item whose data is `value`; false when there is none.
  [[nodiscard]] static bool SelectByData(QComboBox* box, int value);

  void FormShow();
  void rdWaveClick();
  void rdMP3Click();
  void cbMP3CodecChange();
  void btnCodecPropertiesClick();
  void HelpBtnClick();

 protected:
  void FitCodecList();
  void showEvent(QShowEvent* e) override;
};

}  // namespace qx::editor
