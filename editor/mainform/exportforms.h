#pragma once
// The export dialogs: "AVI Export Options" (TOutputSizeForm), "Flash
// Export Options" (TFlashOptionsForm) and "Choose AVI Codec"
// (TZoCustomICCompressorsDlg, reached through CustomICCompressorChoose),
// and the document's ExportDialogs made of them. The two options dialogs
// are made once and keep their settings for the rest of the run.
#include <QDialog>
#include <memory>
#include <string>
#include <vector>

#include "editor/document/exportdialogs.h"
#include "engine/sound/soundrecorder.h"
#include "platform/vfw/vfw.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;
class QScrollBar;
class QSpinBox;
class QTabWidget;

namespace qx::editor {

// The audio page both options dialogs share.
class TSoundExportPage : public QWidget {
 public:
  TSoundExportPage(const QString& label, QWidget* parent);
  QRadioButton* rdUseBestFormat;
  QRadioButton* rdUseWorstFormat;
  QRadioButton* rdUseExplicitFormat;
  QComboBox* cbSoundFormat;
  QCheckBox* UseMP3Check;
  QComboBox* cbMP3Codec;
  QPushButton* btnCodecProperties;

  void SetMP3Available(bool available);
  void UpdateMP3Controls();
  int32_t GetSoundCompression() const;
  void ClearMP3Codecs();
  void AddMP3Codec(const std::string& name, int id);
  int32_t GetMP3CodecId() const;
  void SelectMP3Codec(int id, int fallbackIndex);
  void FormatClick();
  void btnCodecPropertiesClick();
  // Format flag when "Select Format" is chosen, else 0.
  int32_t ExplicitFormat() const;
  // The encoder list as the commands prepare it.
  void PrepareEncoders(const std::vector<qx::sound::CodecEntry>& encoders, bool mp3Available);
};

class TOutputSizeForm : public QDialog {
 public:
  explicit TOutputSizeForm(QWidget* parent = nullptr);
  QTabWidget* Pages;
  QRadioButton* rbFullFrame;
  QRadioButton* rb2Frame;
  QRadioButton* rb4Frame;
  QLineEdit* OutWidth;
  QLineEdit* OutHeight;
  QCheckBox* KeepAspect;
  QCheckBox* cbExportUseGroups;
  QSpinBox* Rate;
  QLabel* RateLabel;
  TSoundExportPage* Audio;
  QPushButton* OK;
  QPushButton* Cancel;
  QPushButton* HelpBtn;

  float Aspect = 1.0f;
  int32_t Width = 0, Height = 0;

  void OutWidthChange();
  void OutHeightChange();
  void KeepAspectClick();
  void cbExportUseGroupsClick();
  void OKClick();
  void HelpBtnClick();
  void FormShow();
  [[nodiscard]] int ShowModal();

 private:
  bool busy_ = false;  // one size handler rewrites the other edit
};

class TFlashOptionsForm : public QDialog {
 public:
  explicit TFlashOptionsForm(QWidget* parent = nullptr);
  QTabWidget* Pages;
  QRadioButton* rbCompressHigh;
  QRadioButton* rbCompressMedium;
  QRadioButton* rbCompressLow;
  QCheckBox* cbMakePreview;
  QLineEdit* edtPreviewValue;
  QLabel* lblPreview1;
  QLabel* lblPreview2;
  QCheckBox* cbSerachDuplicates;
  QCheckBox* cbExportUseGroups;
  QCheckBox* cbExportToFLA;
  TSoundExportPage* Audio;
  QPushButton* Button1;
  QPushButton* Button2;
  QPushButton* HelpBtn;

  void cbMakePreviewClick();
  void HelpBtnClick();
  void FormShow();
  [[nodiscard]] int ShowModal();
};

class TZoCustomICCompressorsDlg : public QDialog {
 public:
  // Adjusts the format (see AdjustFormat), lists the compressors that
  // accept it, selects the preferred one (handler 0: none) and sets the
  // controls; quality and keyFrame -1: not given.
  TZoCustomICCompressorsDlg(vfw::BitmapInfoHeader* format, int32_t quality, int32_t keyFrame,
                            uint32_t preferredHandler, QWidget* parent = nullptr);
  ~TZoCustomICCompressorsDlg() override;

  QListWidget* lbxCompressors;
  QPushButton* btnAbout;
  QPushButton* btnConfigure;
  QLabel* lblCompressionQuality1;
  QScrollBar* sbCompressionQuality;
  QLabel* lblCompressionQuality;
  QCheckBox* cbxKeyFrameRate;
  QLineEdit* edtKeyFrameRate;
  QLabel* lblKeyFrameRate;
  QPushButton* btnOk;
  QPushButton* btnCancel;
  QPushButton* HelpBtn;

  [[nodiscard]] int ShowModal();
  // Shows the dialog; on OK fills the settings and the outputs (each may
  // be null). Returns the modal result.
  [[nodiscard]] int Execute(vfw::BitmapInfoHeader* format, vfw::COMPVARS* settings, int32_t* quality, int32_t* keyFrame,
                            uint32_t* handler);

  void UpdateControls();
  void lbxCompressorsClick();
  void btnConfigureClick();
  void btnAboutClick();
  void sbCompressionQualityChange();
  void cbxKeyFrameRateClick();
  void btnOkClick();
  void HelpBtnClick();

  // Rounds the sides to what compressors take: a height of 4n + 3 grows by
  // one (and the width up to a multiple of 4), otherwise both round down
  // to multiples of 4.
  static void AdjustFormat(vfw::BitmapInfoHeader* format);

 private:
  std::vector<std::unique_ptr<vfw::Compressor>> items_;  // null: uncompressed
};

[[nodiscard]] bool CustomICCompressorChoose(vfw::BitmapInfoHeader* format, vfw::COMPVARS* settings,
                                            uint32_t* preferredHandler, int32_t* keyFrame, int32_t* quality);

// The forms of the run (made at the first call).
TOutputSizeForm* OutputSizeForm();
TFlashOptionsForm* FlashOptionsForm();

class QtExportDialogs : public ExportDialogs {
 public:
  [[nodiscard]] bool AviOptions(int32_t width, int32_t height, int32_t fps,
                                const std::vector<qx::sound::CodecEntry>& encoders, bool mp3Available,
                                AviExportChoice* out) override;
  [[nodiscard]] bool FlashOptions(bool canExportFla, const std::vector<qx::sound::CodecEntry>& encoders,
                                  bool mp3Available, FlashExportChoice* out) override;
  [[nodiscard]] bool ChooseCompressor(vfw::BitmapInfoHeader* format, vfw::COMPVARS* settings) override;
};

}  // namespace qx::editor
