// The main window's sound commands end to end, headless: adding a sound
// through the dialog, the track list, deleting, recording the main track
// again and the recorder options.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTimer>
#include <cstdlib>
#include <functional>

#include "editor/dialogs/soundform.h"
#include "editor/dialogs/soundrecorderoptions.h"
#include "editor/dialogs/soundtracks.h"
#include "editor/mainform/mainform.h"
#include "editor/mainform/playerdocument.h"
#include "engine/frames/zoframemanager.h"
#include "tests/editor/mainform/test_movie.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/when_modal.h"
#include "tests/support/message_capture.h"
#include "tests/support/test_env.h"

namespace qx::editor {
namespace {

using qx::test::WhenModal;

// Each test gets the test movie open in edit mode ("/e"), with sound output set to "null" and
// capture to "tone:440" through environment variables. The variables are set before the window is
// made.
class MainFormSound : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QX_AUDIO_OUTPUT", "null", 1);
    ::setenv("QX_AUDIO_CAPTURE", "tone:440", 1);
    const std::string movie = test::TestPath("movie.qxr");
    ASSERT_TRUE(test::TestMovie().WriteQXR(movie));
    form_ = std::make_unique<TMainForm>(std::vector<std::string>{"/usr/bin/quellix-player", "/e", movie});
    form_->show();
    // The wait lasts until frames are loaded and SoundCaptureKnown() holds, up to 20 s, so
    // fSoundCapture and the sound items are settled before any test reads them.
    ASSERT_TRUE(test::PumpUntil([&] { return form_->nTotalFrames > 0 && form_->SoundCaptureKnown(); }, 20000));
  }
  void TearDown() override {
    // The window is destroyed before the capture variable is removed. boxes_ still catches message
    // boxes at this point, because it is destroyed only with the fixture, after TearDown.
    form_.reset();
    ::unsetenv("QX_AUDIO_CAPTURE");
  }
  // These helpers assume SetUp opened the movie: doc() reaches the document, movie() the engine's
  // movie through its player, and Enabled() reads an item's state by object name.
  MkPlayer& doc() { return form_->Document()->Doc(); }
  engine::ZoMovie& movie() { return *doc().Player->GetMovie(); }
  bool Enabled(const char* n) { return form_->Item(n)->isEnabled(); }

  std::unique_ptr<TMainForm> form_;
  test::MessageCapture boxes_;
};

TEST_F(MainFormSound, AddListAndDeleteFromTheMenus) {
  const std::string wav = test::TestPath("voice.wav");
  ASSERT_TRUE(test::WriteFile(wav, test::Wave8k(500, 5)));
  form_->ShowFrame(2, false);
  EXPECT_TRUE(Enabled("InsertSound1"));
  EXPECT_FALSE(Enabled("EditSound1"));
  EXPECT_FALSE(Enabled("DeleteSound1"));

  // The handler is set before the trigger, because the Sound dialog runs modally inside trigger()
  // and the test gets control back only after OK closes it.
  WhenModal([&](QWidget* w) {
    auto* f = static_cast<TSoundForm*>(w);
    f->SoundFile->setText(QString::fromStdString(wav));
    f->OK->click();
  });
  form_->Item("AddSoundBtn")->trigger();  // runs "Add Sound..." here
  ASSERT_EQ(movie().sounds().size(), 1u);
  // The new sound's action lies on frame 2, the frame shown when it was added. From then on the
  // Add button reads "Edit" and Insert Sound is no longer offered on this frame.
  EXPECT_EQ(doc().FindActionFrame(movie().sounds()[0]->actionIndex), 2);
  EXPECT_FALSE(form_->fModalOpen);
  EXPECT_TRUE(Enabled("EditSound1"));
  EXPECT_TRUE(Enabled("DeleteSound1"));
  EXPECT_FALSE(Enabled("InsertSound1"));
  EXPECT_EQ(form_->Item("AddSoundBtn")->text(), "Edit");

  // The list shows the track; muting it there and OK mutes it.
  int rows = -1;
  WhenModal([&](QWidget* w) {
    auto* t = static_cast<TSoundTracks*>(w);
    rows = t->gridTracks->rowCount();
    // Column kMute of the first row holds the track's mute check box. The change reaches the movie
    // only because OK is clicked.
    t->gridTracks->item(0, TSoundTracks::kMute)->setCheckState(Qt::Checked);
    t->OK->click();
  });
  form_->Item("SoundTracksBtn")->trigger();
  EXPECT_EQ(rows, 1);
  EXPECT_EQ(movie().GetAction(movie().sounds()[0]->actionIndex)->Get(engine::act::Sound::Muted), 1);

  // The answer is set before the command, so the delete confirmation gets Yes and is the only box
  // shown.
  boxes_.Answer(ui::Answer::Yes);
  form_->Item("DeleteSoundBtn")->trigger();
  EXPECT_TRUE(movie().sounds().empty());
  EXPECT_EQ(boxes_.Texts(), (std::vector<std::string>{"Do you really want to delete this sound?"}));
  EXPECT_TRUE(Enabled("InsertSound1"));
}

TEST_F(MainFormSound, RerecordingTheMainTrackRecordsFromTheFirstFrame) {
  ASSERT_TRUE(form_->fSoundCapture);
  EXPECT_TRUE(Enabled("Rerecordmainsoundtrack1"));
  form_->ShowFrame(4, false);
  // No main track yet: nothing is asked and the recording starts at frame 0.
  form_->Item("Rerecordmainsoundtrack1")->trigger();
  // Re-recording starts playing at once. The wait needs both the window's and the document's
  // playing flags cleared, within 30 s.
  EXPECT_TRUE(form_->fPlay);
  ASSERT_TRUE(test::PumpUntil([&] { return !form_->fPlay && !doc().fPlaying; }, 30000));
  EXPECT_EQ(boxes_.Count(), 0u);
  ASSERT_EQ(movie().sounds().size(), 1u);
  const engine::ActionRecord* r = movie().GetAction(movie().sounds()[0]->actionIndex);
  // Track 0 and the name "maintrack.wav" are what mark the recording as the main track.
  EXPECT_EQ(r->Get(engine::act::Sound::Track), 0);
  EXPECT_EQ(r->GetString(engine::act::Sound::Name), "maintrack.wav");
  EXPECT_TRUE(doc().MainSoundTrackExists());
  EXPECT_GT(r->Get(engine::act::Sound::Length), 0);

  // Now there is one: the window asks, and No keeps it.
  boxes_.Answer(ui::Answer::No);
  form_->Item("Rerecordmainsoundtrack1")->trigger();
  // With No the command stops before playing, and the existing track stays the only sound.
  EXPECT_FALSE(form_->fPlay);
  ASSERT_EQ(boxes_.Boxes().size(), 1u);
  EXPECT_EQ(boxes_.Boxes()[0].text, "Current main sound track will be re-recorded. Do you want to continue?");
  EXPECT_EQ(boxes_.Boxes()[0].caption, "Re-record main sound track");
  EXPECT_EQ(movie().sounds().size(), 1u);
}

TEST_F(MainFormSound, RecorderOptionsGoToTheDocument) {
  doc().FindMp3Encoders();
  // Whatever FindMp3Encoders found is replaced, so the codec combo holds two known entries and
  // index 1 maps to id 1.
  doc().Mp3Encoders = {{"LAME MP3 Encoder (DLL)", 3}, {"LAME MP3 Encoder", 1}};
  form_->nSoundCompressFormat = 1;
  form_->nSoundFormat = 64;
  bool waveShown = false;
  QString formatShown;
  WhenModal([&](QWidget* w) {
    auto* o = static_cast<TSoundRecorderOptions*>(w);
    waveShown = o->rdWave->isChecked();
    formatShown = o->cbSoundFormat->currentText();
    o->rdMP3->click();
    o->cbMP3Codec->setCurrentIndex(1);
    o->cbOnTheFlyEncoding->setChecked(true);
    // The format is picked by its item data, 2048, not by its text. After OK each choice must be
    // found on both the window and the document.
    o->cbSoundFormat->setCurrentIndex(o->cbSoundFormat->findData(2048));
    o->OK->click();
  });
  form_->Item("SoundRecordOptions1")->trigger();
  EXPECT_TRUE(waveShown);
  EXPECT_EQ(formatShown, "22.05 kHz, mono, 16-bit");
  EXPECT_EQ(form_->nSoundCompressFormat, 2);
  EXPECT_EQ(form_->nSoundCodecId, 1);
  EXPECT_TRUE(form_->fOnTheFlyEncoding);
  EXPECT_EQ(form_->nSoundFormat, 2048);
  EXPECT_EQ(doc().nSoundCompressFormat, 2);
  EXPECT_EQ(doc().nSoundCodecId, 1);
  EXPECT_EQ(doc().nSoundFormat, 2048);
  EXPECT_TRUE(doc().fOnTheFlyEncoding);
}

}  // namespace
}  // namespace qx::editor
