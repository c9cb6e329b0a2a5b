/*
 * Builds the sound-properties dialog and the host that runs it for a new or an existing sound.
 * RunSoundDialog loads the caller's values into one TSoundForm, which is created on first use and
 * kept, runs it modally and copies the file text, the chosen name, the change flag and the loop
 * state back. Each time the form is shown, FormShow snapshots the name and the box text.
 * SoundFileChange compares later edits against that snapshot. The browse button and typing both
 * set SoundFileName and fFileChanged. In edit mode the preview plays the stored copy until another
 * file is chosen.
 */
#include "editor/dialogs/soundform.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include "editor/dialogs/dialogutil.h"
#include "engine/sound/soundplayer.h"
#include "platform/common/files.h"
#include "platform/common/paths.h"
#include "platform/common/text.h"
#include "platform/ui/ui.h"

namespace qx::editor {

namespace {

// Gives the player a format number from the extension, compared without case: 1 for .wav, 2 for
// .mp3 and 0 for anything else. For example, "tune.MP3" gives 2 and a name with no extension gives
// 0.
int FormatOf(const std::string& file) {
  const std::string ext = qx::paths::Extension(file);
  if (EqualsNoCase(ext, ".wav")) return 1;
  if (EqualsNoCase(ext, ".mp3")) return 2;
  return 0;
}

}  // namespace

TSoundForm::TSoundForm(QWidget* parent) : QDialog(parent) {
  SetUpDialog(this, "SoundForm", "Sound Properties", 414, 132, "Tahoma");
  Label1 = new QLabel("Select a sound file:", this);
  Label1->setObjectName("Label1");
  Label1->move(8, 12);
  Label1->adjustSize();
  SoundFile = new QLineEdit(this);
  SoundFile->setObjectName("SoundFile");
  SoundFile->setGeometry(8, 30, 376, 21);
  SoundFileBtn = new QToolButton(this);
  SoundFileBtn->setObjectName("SoundFileBtn");
  SoundFileBtn->setText("...");
  SoundFileBtn->setGeometry(385, 30, 21, 21);
  Loop = new QCheckBox("Auto Repeat", this);
  Loop->setObjectName("Loop");
  Loop->setGeometry(8, 60, 120, 17);
  PlaySoundBtn = MakeButton(this, "PlaySoundBtn", "Play", 331, 57);
  auto* panel = new QFrame(this);
  panel->setObjectName("Panel1");
  panel->setFrameShape(QFrame::HLine);
  panel->setGeometry(0, 88, 414, 2);
  OK = MakeOkButton(this, 169, 99);
  Cancel = MakeCancelButton(this, 250, 99);
  Button1 = MakeButton(this, "Button1", "Help", 331, 99);
  connect(SoundFileBtn, &QToolButton::clicked, this, [this] { SoundFileButtonClick(); });
  // textChanged also fires when code calls setText with a different text, so the browse button's
  // setText runs SoundFileChange too.
  connect(SoundFile, &QLineEdit::textChanged, this, [this] { SoundFileChange(); });
  connect(PlaySoundBtn, &QPushButton::clicked, this, [this] { PlaySoundBtnClick(); });
  connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
}

void TSoundForm::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  // Runs after the base show, so the snapshot is taken of the values RunSoundDialog has already
  // put into the box.
  FormShow();
  CentreOnMainWindow(this);
}

void TSoundForm::FormShow() {
  fFileChanged = false;
  // SoundFileChange uses this snapshot to undo a change when the user types the original text back
  // in.
  SavedFileName = SoundFileName;
  SavedEditText = SoundFile->text().toStdString();
}

void TSoundForm::SoundFileButtonClick() {
  qx::ui::FileDialogRequest req;
  req.filter = "Sound files (*.wav;*.mp3)|*.wav;*.mp3|All files (*.*)|*.*";
  req.defaultExt = "wav";
  req.fileMustExist = true;
  req.owner = this;
  // In edit mode the box holds only the bare name of the existing sound.
  req.fileName = fEditMode ? std::string() : SoundFile->text().toStdString();
  auto chosen = qx::ui::FileDialog(req);
  if (!chosen) return;
  // This setText runs SoundFileChange first. The two lines after it then override what that
  // handler set, so a browsed file always counts as changed.
  SoundFile->setText(QString::fromStdString(chosen->fileName));
  fFileChanged = true;
  SoundFileName = chosen->fileName;
}

void TSoundForm::SoundFileChange() {
  const std::string text = SoundFile->text().toStdString();
  // The compare ignores case, so retyping the original name in a different case counts as no
  // change and restores the saved name.
  if (!EqualsNoCase(text, SavedEditText)) {
    fFileChanged = true;
    SoundFileName = text;
  } else {
    fFileChanged = false;
    SoundFileName = SavedFileName;
  }
}

void TSoundForm::PlaySoundBtnClick() {
  std::string file = SoundFile->text().toStdString();
  // In edit mode the box text is not used. The preview plays SoundFileName when the file was
  // changed or there is no stored copy, and plays StoredCopy otherwise.
  if (fEditMode) file = fFileChanged || StoredCopy.empty() ? SoundFileName : StoredCopy;
  if (!FileExists(file)) {
    qx::ui::MessageBox("File does not exist.", "Error", qx::ui::Icon::Error);
    return;
  }
  // The player is local. Playback lasts only until the user closes the message box below, and the
  // player is destroyed on return.
  qx::sound::TSoundPlayer player;
  PlaySoundBtn->setEnabled(false);
  QApplication::setOverrideCursor(Qt::WaitCursor);
  // Play runs only if LoadFile succeeds. Either failure lands in the error branch. The wait cursor
  // is restored before any message box opens.
  const bool playing = player.LoadFile(file, FormatOf(file)) && player.Play();
  QApplication::restoreOverrideCursor();
  if (playing) {
    // This modal box blocks while the sound plays. Closing it stops playback.
    qx::ui::MessageBox("Press OK to stop playing", "SoundPlayer", qx::ui::Icon::None, qx::ui::Buttons::Ok);
    player.Stop();
  } else {
    qx::ui::MessageBox(player.GetErrorText(), "Error", qx::ui::Icon::Error);
  }
  PlaySoundBtn->setEnabled(true);
}

void TSoundForm::Button1Click() { ShowHelpTopic("Adding_sound_to_your_movie"); }

// ------------------------------------------------------------ the document's host

TSoundDialogs::TSoundDialogs(QWidget* parent) : parent_(parent) {}
TSoundDialogs::~TSoundDialogs() = default;

TSoundForm* TSoundDialogs::SoundForm() {
  // The form is built once and reused, so its widgets keep their state between runs.
  if (!form_) form_ = std::make_unique<TSoundForm>(parent_);
  return form_.get();
}

bool TSoundDialogs::RunSoundDialog(SoundFormValues& v) {
  TSoundForm* f = SoundForm();
  f->fEditMode = v.editMode;
  f->StoredCopy = v.storedCopy;
  {
    // The box keeps the last file between showings of a new sound.
    const QSignalBlocker quiet(f->SoundFile);
    if (v.editMode) f->SoundFile->setText(QString::fromStdString(v.fileText));
  }
  f->SoundFileName = v.editMode ? v.soundFileName : f->SoundFile->text().toStdString();
  f->Loop->setChecked(v.loop);
  f->Loop->setEnabled(v.loopEnabled);
  // Values are copied back whether the user pressed OK or cancelled. The caller decides by the
  // returned flag.
  const bool ok = f->exec() == kModalOk;
  v.fileText = f->SoundFile->text().toStdString();
  v.soundFileName = f->SoundFileName;
  v.fileChanged = f->fFileChanged;
  v.loop = f->Loop->isChecked();
  // Resets edit mode and the stored copy, so the form reached through SoundForm() between runs
  // acts as a new-sound form.
  f->fEditMode = false;
  f->StoredCopy.clear();
  return ok;
}

}  // namespace qx::editor
