// The main window's sound commands: adding, replacing and deleting a sound,
// the sound track list, recording a track while the movie plays, and the
// sound recorder options.
#include <QAction>
#include <algorithm>
#include <QApplication>
#include <QComboBox>
#include <QCheckBox>
#include <QRadioButton>

#include "diagnostics/log.h"
#include "editor/dialogs/dialogutil.h"
#include "editor/dialogs/soundform.h"
#include "editor/dialogs/soundrecorderoptions.h"
#include "editor/dialogs/soundtracks.h"
#include "editor/mainform/mainform.h"
#include "editor/mainform/playerdocument.h"
#include "engine/sound/soundrecorder_dialog/codecsettingsdialog.h"

namespace qx::editor {

namespace {

// The recording formats as the options dialog lists them, by format flag.
const char* FormatName(int flag) {
  // The case order groups the flags by sample rate, with each rate taking four flags in the order
  // mono 8-bit, mono 16-bit, stereo 8-bit, stereo 16-bit. SoundRecorderOptions adds items in this
  // same order. Any flag not listed here gives nullptr.
  switch (flag) {
    case 1: return "11.025 kHz, mono, 8-bit";
    case 4: return "11.025 kHz, mono, 16-bit";
    case 2: return "11.025 kHz, stereo, 8-bit";
    case 8: return "11.025 kHz, stereo, 16-bit";
    case 16: return "22.05 kHz, mono, 8-bit";
    case 64: return "22.05 kHz, mono, 16-bit";
    case 32: return "22.05 kHz, stereo, 8-bit";
    case 128: return "22.05 kHz, stereo, 16-bit";
    case 256: return "44.1 kHz, mono, 8-bit";
    case 1024: return "44.1 kHz, mono, 16-bit";
    case 512: return "44.1 kHz, stereo, 8-bit";
    case 2048: return "44.1 kHz, stereo, 16-bit";
    default: return nullptr;
  }
}

}  // namespace

// Each bind looks up the action by name and skips it silently if it is missing. It sets the
// qxHasHandler property before connecting triggered, and the lambda copies fn so the binding holds
// its own handler.
void TMainForm::BindSoundCommands() {
  auto bind = [this](const char* name, std::function<void()> fn) {
    QAction* a = Item(name);
    if (!a) return;
    a->setProperty("qxHasHandler", true);
    connect(a, &QAction::triggered, this, [fn] { fn(); });
  };
  // The menu item and its toolbar button share one handler, so both run the same command.
  for (const char* n : {"SoundTracks1", "SoundTracksBtn"}) bind(n, [this] { SoundTracks1Click(); });
  bind("Rerecordmainsoundtrack1", [this] { Rerecordmainsoundtrack1Click(); });
  bind("Recordnewsoundtrack1", [this] { Recordnewsoundtrack1Click(); });
  bind("SoundRecordOptions1", [this] { SoundRecordOptions1Click(); });
  // Usable whenever their menu is; the frame decides the others (ShowFrame).
  for (const char* n : {"SoundRecordOptions1", "SoundTracks1", "Sound2", "DeleteSound2"}) SetItemEnabled(Item(n), true);
  bind("InsertSound1", [this] { InsertSound1Click(); });
  bind("EditSound1", [this] { EditSound1Click(); });
  for (const char* n : {"DeleteSound1", "DeleteSoundBtn"}) bind(n, [this] { DeleteSound1Click(); });
  bind("Sound2", [this] { Sound2Click(); });
  bind("DeleteSound2", [this] { DeleteSound2Click(); });
  // The encoder settings behind "Properties...".
  qx::sound::InstallCodecSettingsDialog();
}

TSoundForm* TMainForm::SoundForm() {
  // The dialog holder is made on first use. The insert and edit commands call this only for that
  // side effect, then hand soundDialogs_ to the document.
  if (!soundDialogs_) soundDialogs_ = std::make_shared<TSoundDialogs>(this);
  return soundDialogs_->SoundForm();
}

TSoundTracks* TMainForm::SoundTracks() {
  if (!soundTracks_) soundTracks_ = std::make_shared<TSoundTracks>(this);
  return soundTracks_.get();
}

TSoundRecorderOptions* TMainForm::SoundRecorderOptions() {
  if (!soundOptions_) soundOptions_ = std::make_shared<TSoundRecorderOptions>(this);
  // The device check may answer after the dialog was made: the list
  // follows the formats on offer.
  QComboBox* list = soundOptions_->cbSoundFormat;
  // The list is rebuilt only when its size differs from SoundFormats. For example, with three
  // formats on offer and twelve items listed, it is cleared and refilled with those three.
  if (list->count() != static_cast<int>(SoundFormats.size())) {
    list->clear();
    // The fixed order comes from here and not from SoundFormats. Each item stores its flag as
    // data, so SelectByData and currentData map between list rows and flags.
    for (int flag : {1, 4, 2, 8, 16, 64, 32, 128, 256, 1024, 512, 2048})
      if (std::find(SoundFormats.begin(), SoundFormats.end(), flag) != SoundFormats.end())
        list->addItem(FormatName(flag), flag);
  }
  return soundOptions_.get();
}

// ------------------------------------------------------------ the track list

void TMainForm::SoundTracks1Click() {
  if (!Player->IsOpen()) return;
  MkPlayer& doc = Player->Doc();
  TSoundTracks* f = SoundTracks();
  f->Clear();
  // Clear runs first so rows from an earlier opening do not stay in the list.
  for (const SoundTrackRow& row : doc.FillSoundTracksForm()) f->AddRow(row);
  // doc is captured by reference, so saving a track writes from the document that was open when
  // the list was filled.
  f->SaveTrack = [&doc](int32_t track, const std::string& file) { return doc.SaveSoundToFile(track, file); };
  // The document changes only on OK. The current frame is then redrawn so the window shows the
  // edited tracks.
  if (f->exec() == kModalOk) {
    doc.UpdateSoundTracks(f->Rows());
    ShowFrame(nCurrentFrame, false);
  }
}

// ------------------------------------------------------------ recording

void TMainForm::Rerecordmainsoundtrack1Click() {
  if (!Player->IsOpen()) return;
  // Confirmation is asked only when a main track exists. Any answer other than Yes cancels.
  if (Player->Doc().MainSoundTrackExists() &&
      AppMessageBox("Current main sound track will be re-recorded. Do you want to continue?",
                    "Re-record main sound track", ui::Icon::Warning, ui::Buttons::YesNo) != ui::Answer::Yes)
    return;
  // Playback for the re-recording starts from the first frame.
  ShowFrame(0, false);
  PlayerCommand(6);
}

void TMainForm::PlayRecording(bool mainTrack) {
  if (!Player->IsOpen()) return;
  MkPlayer& doc = Player->Doc();
  // The recorder options are pushed before playing, so the recording uses the latest settings even
  // if the options dialog was never confirmed.
  doc.SetSoundRecorderOptions(nSoundFormat, nSoundCompressFormat, fOnTheFlyEncoding, nSoundCodecId);
  BeginPlaying();
  // Each played frame is forwarded to OnPlayFrame, as during normal playback.
  auto perFrame = [this](int32_t frame, int32_t count) { OnPlayFrame(frame, count); };
  if (mainTrack) doc.RerecordMainSound(perFrame);
  else doc.RecordNewSound(perFrame);
}

void TMainForm::SoundRecordOptions1Click() {
  TSoundRecorderOptions* f = SoundRecorderOptions();
  // The codec list is rebuilt on every opening from a fresh encoder search.
  f->cbMP3Codec->clear();
  Player->Doc().FindMp3Encoders();
  for (const auto& c : Player->Doc().Mp3Encoders) f->cbMP3Codec->addItem(QString::fromStdString(c.name), c.codecId);
  if (fSoundCapture) {
    (void)TSoundRecorderOptions::SelectByData(f->cbSoundFormat, nSoundFormat);  // unlisted: the box keeps its own
    (void)TSoundRecorderOptions::SelectByData(f->cbMP3Codec, nSoundCodecId);  // unlisted: the box keeps its own
    f->cbOnTheFlyEncoding->setChecked(fOnTheFlyEncoding);
    (nSoundCompressFormat == 2 ? f->rdMP3 : f->rdWave)->setChecked(true);
  }
  if (f->exec() != kModalOk || !fSoundCapture) return;
  // No format chosen keeps the one in use.
  if (f->cbSoundFormat->currentIndex() >= 0) nSoundFormat = f->cbSoundFormat->currentData().toInt();
  // MP3 stores 2 and wave stores 1. If neither button is checked, the previous value stays.
  if (f->rdMP3->isChecked()) nSoundCompressFormat = 2;
  else if (f->rdWave->isChecked()) nSoundCompressFormat = 1;
  fOnTheFlyEncoding = f->cbOnTheFlyEncoding->isChecked();
  // An empty codec list leaves the stored codec id unchanged.
  if (f->cbMP3Codec->currentIndex() >= 0) nSoundCodecId = f->cbMP3Codec->currentData().toInt();
  Player->Doc().SetSoundRecorderOptions(nSoundFormat, nSoundCompressFormat, fOnTheFlyEncoding, nSoundCodecId);
}

// ------------------------------------------------------------ add, edit, delete

namespace {

// A frame that does not exist counts as not starting a sound.
bool FrameStartsSound(PlayerDocument& p, int frame) {
  const engine::ZOFRAME_INFO* fi = p.GetFrame(frame);
  return fi && fi->HasFlag(engine::FRAME_NEW_SOUND);
}

}  // namespace

void TMainForm::InsertSound1Click() {
  // Insert needs an existing frame that does not already start a sound. Edit and delete need one
  // that does.
  if (!Player->IsOpen() || !Player->GetFrame(nCurrentFrame) || FrameStartsSound(*Player, nCurrentFrame)) return;
  SoundForm();
  Player->Doc().SoundUi = soundDialogs_.get();
  // The flag is held for the whole modal call. While it is set, ApplicationEventsMessage passes
  // keys on instead of moving frames or selections.
  fModalOpen = true;
  Player->Doc().InsertSound(nCurrentFrame);
  fModalOpen = false;
  ShowFrame(nCurrentFrame, false);
}

void TMainForm::EditSound1Click() {
  if (!Player->IsOpen() || !FrameStartsSound(*Player, nCurrentFrame)) return;
  SoundForm();
  Player->Doc().SoundUi = soundDialogs_.get();
  fModalOpen = true;
  Player->Doc().EditSound(nCurrentFrame);
  fModalOpen = false;
  ShowFrame(nCurrentFrame, false);
}

void TMainForm::DeleteSound1Click() {
  if (!Player->IsOpen() || !FrameStartsSound(*Player, nCurrentFrame)) return;
  // The sound is deleted without confirmation, then the frame is redrawn.
  Player->Doc().DeleteSound(nCurrentFrame);
  ShowFrame(nCurrentFrame, false);
}

void TMainForm::Sound2Click() {
  // This works on nMenuFrame, the frame ShowTimeLineMenu saved when the menu opened. It edits or
  // inserts depending on the frame, but redraws the current frame.
  if (!Player->IsOpen() || !Player->GetFrame(nMenuFrame)) return;
  SoundForm();
  Player->Doc().SoundUi = soundDialogs_.get();
  fModalOpen = true;
  if (FrameStartsSound(*Player, nMenuFrame)) Player->Doc().EditSound(nMenuFrame);
  else Player->Doc().InsertSound(nMenuFrame);
  fModalOpen = false;
  ShowFrame(nCurrentFrame, false);
}

// This acts on nCurrentFrame. ShowTimeLineMenu copies that frame into nMenuFrame just before the
// menu pops up.
void TMainForm::DeleteSound2Click() { DeleteSound1Click(); }

}  // namespace qx::editor
