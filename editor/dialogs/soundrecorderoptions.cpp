/*
 * Lays out the recording-options dialog and keeps the enabled state of its controls in step with
 * the chosen compression. Choosing WAV disables the encoder list, its Properties button and
 * on-the-fly encoding. Choosing MP3 enables the list, and cbMP3CodecChange then enables the other
 * two unless the selected encoder carries the kLameLibrary id. On each show, FormShow replays the
 * handler of whichever radio is checked, so the states match the values the caller set.
 * FitCodecList then widens the list to fit its entries.
 */
#include "editor/dialogs/soundrecorderoptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>

#include "editor/dialogs/dialogutil.h"
#include "engine/sound/soundrecorder.h"

namespace qx::editor {

namespace {
// The encoder library that always records to WAV first and has no settings.
constexpr int kLameLibrary = 3;
}  // namespace

TSoundRecorderOptions::TSoundRecorderOptions(QWidget* parent) : QDialog(parent) {
  SetUpDialog(this, "SoundRecorderOptions", "Sound Recorder Options", 386, 205, "Tahoma");
  Label1 = new QLabel("Sound Format:", this);
  Label1->move(12, 16);
  Label1->adjustSize();
  cbSoundFormat = new QComboBox(this);
  cbSoundFormat->setObjectName("cbSoundFormat");
  cbSoundFormat->setGeometry(104, 12, 270, 21);
  Label2 = new QLabel("Compression:", this);
  Label2->move(12, 48);
  Label2->adjustSize();
  rdWave = new QRadioButton("Uncompressed (WAV Format)", this);
  rdWave->setObjectName("rdWave");
  rdWave->setGeometry(104, 46, 260, 17);
  rdMP3 = new QRadioButton("MP3", this);
  rdMP3->setObjectName("rdMP3");
  rdMP3->setGeometry(104, 70, 60, 17);
  // MP3 starts checked, but its list stays disabled until FormShow runs rdMP3Click when the dialog
  // is shown.
  rdMP3->setChecked(true);
  cbMP3Codec = new QComboBox(this);
  cbMP3Codec->setObjectName("cbMP3Codec");
  cbMP3Codec->setGeometry(122, 92, 170, 21);
  cbMP3Codec->setEnabled(false);
  btnCodecProperties = MakeButton(this, "btnCodecProperties", "Properties...", 299, 90);
  btnCodecProperties->setEnabled(false);
  cbOnTheFlyEncoding = new QCheckBox("On The Fly Encoding", this);
  cbOnTheFlyEncoding->setObjectName("cbOnTheFlyEncoding");
  cbOnTheFlyEncoding->setGeometry(122, 122, 200, 17);
  cbOnTheFlyEncoding->setEnabled(false);
  OK = MakeOkButton(this, 137, 170);
  Cancel = MakeCancelButton(this, 218, 170);
  HelpBtn = MakeButton(this, "HelpBtn", "Help", 299, 170);
  connect(rdWave, &QRadioButton::clicked, this, [this] { rdWaveClick(); });
  connect(rdMP3, &QRadioButton::clicked, this, [this] { rdMP3Click(); });
  // currentIndexChanged also fires when the caller fills or clears the list, so the dependent
  // controls are re-evaluated then too.
  connect(cbMP3Codec, &QComboBox::currentIndexChanged, this, [this] { cbMP3CodecChange(); });
  connect(btnCodecProperties, &QPushButton::clicked, this, [this] { btnCodecPropertiesClick(); });
  connect(HelpBtn, &QPushButton::clicked, this, [this] { HelpBtnClick(); });
}

bool TSoundRecorderOptions::SelectByData(QComboBox* box, int value) {
  const int i = box->findData(value);
  // findData gives -1 when no item carries that data. In that case the current item is left as it
  // was.
  if (i < 0) return false;
  box->setCurrentIndex(i);
  return true;
}

void TSoundRecorderOptions::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  FormShow();
  // Runs on every show, after the caller has filled the list, so the list's size hint reflects its
  // current items.
  FitCodecList();
  CentreOnMainWindow(this);
}

void TSoundRecorderOptions::FitCodecList() {
  // The encoders' names are shown whole: the list grows, the button beside
  // it and the window follow.
  cbMP3Codec->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  // The list is never narrower than the designed 170 px. For example, a hint of 250 puts the
  // button at x 379. The window only widens, and only if the button's right edge plus 12 px
  // exceeds its current width.
  const int w = std::max(170, cbMP3Codec->sizeHint().width());
  cbMP3Codec->setGeometry(122, 92, w, 21);
  btnCodecProperties->move(122 + w + 7, 90);
  const int right = btnCodecProperties->geometry().right() + 12;
  if (right > width()) setFixedWidth(right);
}

void TSoundRecorderOptions::FormShow() {
  if (rdWave->isChecked()) rdWaveClick();
  else if (rdMP3->isChecked()) rdMP3Click();
}

void TSoundRecorderOptions::rdWaveClick() {
  cbMP3Codec->setEnabled(false);
  cbOnTheFlyEncoding->setEnabled(false);
  btnCodecProperties->setEnabled(false);
}

void TSoundRecorderOptions::rdMP3Click() {
  cbMP3Codec->setEnabled(true);
  cbMP3CodecChange();
}

void TSoundRecorderOptions::cbMP3CodecChange() {
  // The isEnabled test keeps both controls off while WAV is chosen, even when the list changes. An
  // empty list has index -1, which also turns them off.
  const bool settings = cbMP3Codec->currentIndex() >= 0 && cbMP3Codec->currentData().toInt() != kLameLibrary &&
                        cbMP3Codec->isEnabled();
  cbOnTheFlyEncoding->setEnabled(settings);
  btnCodecProperties->setEnabled(settings);
}

void TSoundRecorderOptions::btnCodecPropertiesClick() {
  // With no encoder selected nothing is shown. The result of the property-page call is discarded.
  if (cbMP3Codec->currentIndex() < 0) return;
  (void)qx::sound::TSoundRecorder::ShowCodecPropertyPages(this, cbMP3Codec->currentData().toInt());  // logs why it showed none
}

// Opens the help page for recording sound.
void TSoundRecorderOptions::HelpBtnClick() { ShowHelpTopic("Recording_Sound"); }

}  // namespace qx::editor
