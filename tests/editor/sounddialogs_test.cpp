// The sound dialogs as a user drives them: the sound file dialog and its
// preview, the sound track list with its volume rule, deletion and saving,
// and the recorder options' dependent controls.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <functional>

#include "editor/dialogs/soundform.h"
#include "editor/dialogs/soundrecorderoptions.h"
#include "editor/dialogs/soundtracks.h"
#include "windows/appwindow.h"
#include "windows/zohtmlhelp.h"
#include "tests/support/engine/movie_builder.h"
#include "tests/support/qt/when_modal.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/message_capture.h"
#include "tests/support/test_env.h"

using namespace qx::editor;
using qx::test::PumpUntil;

namespace {

using qx::test::WhenModal;

class SoundDialogs : public ::testing::Test {
 protected:
  // The final 1 makes setenv overwrite any QX_AUDIO_OUTPUT the environment already holds, so every
  // test starts with the audio output set to "null".
  void SetUp() override { setenv("QX_AUDIO_OUTPUT", "null", 1); }
};

TEST_F(SoundDialogs, EditModeKeepsTheSoundUntilAnotherFileIsChosen) {
  TSoundDialogs dialogs;
  TSoundForm* f = dialogs.SoundForm();
  EXPECT_EQ(f->windowTitle(), "Sound Properties");
  SoundFormValues v;
  v.editMode = true;
  v.fileText = "narration.wav";
  v.soundFileName = "/home/u/narration.wav";
  v.loop = true;
  v.loopEnabled = false;
  bool loopEnabled = true;
  // The callback is handed to WhenModal before RunSoundDialog shows the dialog, and it captures by
  // reference, so loopEnabled, which is set inside it, can be checked after the run returns.
  WhenModal([&](QWidget*) {
    loopEnabled = f->Loop->isEnabled();
    f->SoundFile->setText("other.wav");
    // "NARRATION.WAV" differs from the shown "narration.wav" only in case, yet fileChanged stays
    // false, so only the final text counts, the case is ignored, and the passing "other.wav"
    // leaves no mark.
    f->SoundFile->setText("NARRATION.WAV");  // back to what it showed: no change
    f->OK->click();
  });
  // OK makes the run return true, and v is updated in place: the full path and loop come back
  // unchanged.
  ASSERT_TRUE(dialogs.RunSoundDialog(v));
  EXPECT_FALSE(loopEnabled);
  EXPECT_FALSE(v.fileChanged);
  EXPECT_EQ(v.soundFileName, "/home/u/narration.wav");
  EXPECT_TRUE(v.loop);

  // A file from the browse button: the file dialog starts empty in edit mode.
  qx::test::MessageCapture boxes;
  boxes.AnswerFile("/music/new.mp3");
  // These reset the values to the same name as before, so fileChanged turns true only because the
  // browse result differs from them.
  v.fileText = "narration.wav";
  v.soundFileName = "/home/u/narration.wav";
  WhenModal([&](QWidget*) {
    f->SoundFileBtn->click();
    f->OK->click();
  });
  ASSERT_TRUE(dialogs.RunSoundDialog(v));
  EXPECT_TRUE(v.fileChanged);
  EXPECT_EQ(v.soundFileName, "/music/new.mp3");
  ASSERT_EQ(boxes.FileDialogs().size(), 1u);
  // The empty name shows that in edit mode the browse dialog does not start at the stored path.
  EXPECT_EQ(boxes.FileDialogs()[0].fileName, "");
  // The filter is written as description|pattern pairs separated by "|", with two pairs here.
  EXPECT_EQ(boxes.FileDialogs()[0].filter, "Sound files (*.wav;*.mp3)|*.wav;*.mp3|All files (*.*)|*.*");
  EXPECT_EQ(boxes.FileDialogs()[0].defaultExt, "wav");

  // Cancel answers false; a new sound's dialog keeps the last file.
  SoundFormValues add;
  WhenModal([&](QWidget*) { f->Cancel->click(); });
  EXPECT_FALSE(dialogs.RunSoundDialog(add));
  EXPECT_EQ(add.fileText, "/music/new.mp3");
  EXPECT_TRUE(f->Loop->isEnabled());
}

TEST_F(SoundDialogs, PreviewPlaysTheMoviesCopyAndSaysWhatIsWrong) {
  // StoredCopy will point at this wave file, and it must play for the first box to be the stop
  // prompt.
  const std::string copy = qx::test::TestPath("(stored_sound).wav");
  ASSERT_TRUE(qx::test::WriteFile(copy, qx::test::Wave8k(100)));
  TSoundForm f;
  qx::test::MessageCapture boxes;
  // Edit mode with nothing else chosen: the movie's copy plays, although
  // no file of the remembered name exists here.
  f.fEditMode = true;
  // This path does not exist; edit mode with the text untouched plays StoredCopy instead of it.
  f.SoundFileName = "C:\\Sounds\\gone.wav";
  f.StoredCopy = copy;
  f.SoundFile->setText("gone.wav");
  f.FormShow();
  // A successful play shows one box, which is answered at once, and the play button stays enabled
  // afterwards.
  f.PlaySoundBtnClick();
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, "Press OK to stop playing");
  EXPECT_EQ(boxes.Boxes()[0].caption, "SoundPlayer");
  EXPECT_TRUE(f.PlaySoundBtn->isEnabled());

  // A chosen file that is not there.
  f.SoundFile->setText(QString::fromStdString(qx::test::TestPath("missing.wav")));
  f.PlaySoundBtnClick();
  ASSERT_EQ(boxes.Boxes().size(), 2u);
  EXPECT_EQ(boxes.Boxes()[1].text, "File does not exist.");
  EXPECT_EQ(boxes.Boxes()[1].caption, "Error");
  EXPECT_EQ(boxes.Boxes()[1].icon, qx::ui::Icon::Error);

  // A file that is not sound: the player's own words.
  const std::string bad = qx::test::TestPath("bad.wav");
  // This file exists but is not sound, so the player's own error text is passed on; only that it
  // is non-empty is checked.
  ASSERT_TRUE(qx::test::WriteFile(bad, "no sound here"));
  f.SoundFile->setText(QString::fromStdString(bad));
  f.PlaySoundBtnClick();
  ASSERT_EQ(boxes.Boxes().size(), 3u);
  EXPECT_EQ(boxes.Boxes()[2].caption, "Error");
  EXPECT_FALSE(boxes.Boxes()[2].text.empty());
}

// The length and size are fixed, so the tests vary only frame, name, track and volume.
SoundTrackRow Row(int frame, const char* name, int track, const char* volume = "100") {
  SoundTrackRow r;
  r.frame = frame;
  r.name = name;
  r.track = track;
  r.volume = volume;
  r.length = 1000;
  r.sizeKb = 15;
  return r;
}

TEST_F(SoundDialogs, TrackListVolumesDeletionAndSaving) {
  TSoundTracks t;
  EXPECT_EQ(t.windowTitle(), "Sound Tracks");
  EXPECT_TRUE(t.gridTracks->isColumnHidden(TSoundTracks::kTrack));
  EXPECT_EQ(t.gridTracks->horizontalHeaderItem(3)->text(), "Volume (%)");
  // FormShow with no rows leaves Delete and Save disabled; the second call, after AddRow, enables
  // them and selects row 0.
  t.FormShow();
  EXPECT_FALSE(t.btnDelete->isEnabled());
  EXPECT_FALSE(t.btnSaveToFile->isEnabled());
  t.AddRow(Row(0, "maintrack.wav", 0));
  t.AddRow(Row(25, "music.mp3", 3));
  t.FormShow();
  EXPECT_TRUE(t.btnDelete->isEnabled());
  EXPECT_EQ(t.gridTracks->currentRow(), 0);

  // The volume cell: held to 0..100, an empty cell stays empty.
  struct {
    const char* typed;
    const char* kept;
  } volumes[] = {{"250", "100"}, {"-5", "0"}, {"", ""}, {"42", "42"}, {"100", "100"}};
  for (const auto& c : volumes) {
    t.gridTracks->item(1, TSoundTracks::kVolume)->setText(c.typed);
    EXPECT_EQ(t.gridTracks->item(1, TSoundTracks::kVolume)->text(), c.kept) << c.typed;
  }
  t.gridTracks->item(1, TSoundTracks::kMute)->setCheckState(Qt::Checked);

  // Save: the filter follows the track's extension.
  qx::test::MessageCapture boxes;
  std::vector<std::pair<int, std::string>> saved;
  // The callback receives the row's hidden track number and the chosen path; returning false makes
  // the form show the failure box.
  t.SaveTrack = [&](int32_t track, const std::string& file) {
    saved.push_back({track, file});
    return false;
  };
  t.gridTracks->setCurrentCell(1, 0);
  boxes.AnswerFile("/out/music.mp3");
  t.btnSaveToFileClick();
  ASSERT_EQ(boxes.FileDialogs().size(), 1u);
  // The filter and default extension come from the selected row's name: "music.mp3" gives
  // "*.mp3|*.mp3" and "mp3".
  EXPECT_EQ(boxes.FileDialogs()[0].filter, "*.mp3|*.mp3");
  EXPECT_EQ(boxes.FileDialogs()[0].defaultExt, "mp3");
  EXPECT_TRUE(boxes.FileDialogs()[0].save);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0], (std::pair<int, std::string>{3, "/out/music.mp3"}));
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, "Unable to save sound track");
  EXPECT_EQ(boxes.Boxes()[0].caption, "Saving Sound Track");

  // Delete asks; No keeps the row, Yes removes it.
  boxes.Answer(qx::ui::Answer::No);
  boxes.Answer(qx::ui::Answer::Yes);
  t.gridTracks->setCurrentCell(0, 0);
  t.btnDeleteClick();
  EXPECT_EQ(t.gridTracks->rowCount(), 2);
  t.btnDeleteClick();
  // The three boxes are the save failure and two delete prompts, and each prompt names the current
  // row's file.
  ASSERT_EQ(boxes.Boxes().size(), 3u);
  EXPECT_EQ(boxes.Boxes()[1].text, "Do you really want to delete maintrack.wav sound track?");
  EXPECT_EQ(boxes.Boxes()[1].caption, "Delete Sound Track");
  auto rows = t.Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].track, 3);
  EXPECT_TRUE(rows[0].mute);
  EXPECT_EQ(rows[0].volume, "100");
  EXPECT_EQ(rows[0].frame, 25);
  boxes.Answer(qx::ui::Answer::Yes);
  // Deleting the last row disables both buttons again, the same as on an empty list.
  t.btnDeleteClick();
  EXPECT_FALSE(t.btnDelete->isEnabled());
  EXPECT_FALSE(t.btnSaveToFile->isEnabled());
}

TEST_F(SoundDialogs, RecorderOptionsEnableTheEncoderControlsByCodec) {
  TSoundRecorderOptions o;
  EXPECT_EQ(o.windowTitle(), "Sound Recorder Options");
  EXPECT_TRUE(o.rdMP3->isChecked());
  o.cbMP3Codec->addItem("LAME MP3 Encoder (DLL)", 3);
  o.cbMP3Codec->addItem("MPEG Layer-3", 1);
  o.FormShow();
  struct {
    int codecIndex;
    bool wave;
    bool list, settings;
  } cases[] = {{0, false, true, false}, {1, false, true, true}, {1, true, false, false}, {-1, false, true, false}};
  for (const auto& c : cases) {
    (c.wave ? o.rdWave : o.rdMP3)->click();
    if (!c.wave) o.cbMP3Codec->setCurrentIndex(c.codecIndex);
    SCOPED_TRACE(std::to_string(c.codecIndex) + (c.wave ? " wav" : " mp3"));
    EXPECT_EQ(o.cbMP3Codec->isEnabled(), c.list);
    EXPECT_EQ(o.cbOnTheFlyEncoding->isEnabled(), c.settings);
    EXPECT_EQ(o.btnCodecProperties->isEnabled(), c.settings);
  }
  // SelectByData looks for the value among the items' data (the second addItem argument) and
  // returns true on a match; 9 matches nothing.
  EXPECT_TRUE(TSoundRecorderOptions::SelectByData(o.cbMP3Codec, 1));
  EXPECT_EQ(o.cbMP3Codec->currentIndex(), 1);
  EXPECT_FALSE(TSoundRecorderOptions::SelectByData(o.cbMP3Codec, 9));
}

TEST_F(SoundDialogs, HelpButtonsOpenTheirTopics) {
  qx::windows::ZoHtmlHelp help(2);
  help.SetHelpFile(qx::test::TestPath("QuellixHelp.chm"));
  help.SetHelpFolder("html");
  qx::windows::SetAppHelp(&help);
  TSoundForm f;
  TSoundRecorderOptions o;
  f.Button1->click();
  o.HelpBtn->click();
  EXPECT_EQ(help.ShownTopics(), (std::vector<std::string>{"Adding_sound_to_your_movie", "Recording_Sound"}));
  qx::windows::SetAppHelp(nullptr);
  help.Close();
}

// Each dialog paints at its size; with QX_SHOT_DIR set each one is saved
// there as a picture to look at.
TEST_F(SoundDialogs, EveryDialogPaints) {
  TSoundForm form;
  form.SoundFile->setText("/home/user/Music/narration.wav");
  TSoundTracks tracks;
  tracks.AddRow(Row(0, "maintrack.wav", 0));
  tracks.AddRow(Row(25, "music.mp3", 3, "80"));
  TSoundRecorderOptions options;
  for (const char* f : {"11.025 kHz, mono, 8-bit", "22.05 kHz, mono, 16-bit"}) options.cbSoundFormat->addItem(f);
  options.cbMP3Codec->addItem("LAME MP3 Encoder (DLL)", 3);
  struct {
    QDialog* d;
    const char* name;
    int w, h;
  } all[] = {{&form, "soundform", 414, 132}, {&tracks, "soundtracks", 547, 271}, {&options, "soundoptions", 386, 205}};
  const char* dir = std::getenv("QX_SHOT_DIR");
  for (auto& a : all) {
    a.d->show();
    // PumpUntil processes events until the dialog is visible or the limit runs out, so the grab
    // never captures a dialog that has not been shown yet.
    ASSERT_TRUE(PumpUntil([&] { return a.d->isVisible(); }, 30000));
    QImage img = a.d->grab().toImage();
    EXPECT_EQ(img.width(), a.w) << a.name;
    EXPECT_EQ(img.height(), a.h) << a.name;
    if (dir) img.save(QString(dir) + "/" + a.name + ".png");
    // Each dialog is hidden before the next one is shown, so each picture holds one dialog.
    a.d->hide();
  }
}

}  // namespace
