// The encoder settings dialog: what it offers, that OK stores the bit rate
// and Cancel does not, and that the encoder then encodes at that rate.
#include "engine/sound/soundrecorder_dialog/codecsettingsdialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "engine/sound/soundconvert.h"
#include "engine/sound/soundplayer.h"
#include "engine/sound/soundrecorder.h"
#include "tests/engine/sound/sound_fixtures.h"
#include "tests/support/qt/when_modal.h"
#include "tests/support/test_env.h"

namespace qx::sound {
namespace {

using namespace qx::sound::testing;

// Clicks the given standard button of the first QDialogButtonBox found under the dialog, closing
// it as a user would.
void Press(QDialog* d, QDialogButtonBox::StandardButton which) {
  d->findChild<QDialogButtonBox*>()->button(which)->click();
}

TEST(CodecSettingsDialog, OkStoresTheBitRateCancelDoesNot) {
  InstallCodecSettingsDialog();
  QStringList items;
  QString title;
  // The handler is armed before the dialog is shown, because ShowCodecPropertyPages blocks while
  // the modal dialog is open; it records the title and every bit-rate choice, then picks 96 kbit/s
  // and presses OK.
  test::WhenModal<QDialog>([&](QDialog* d) {
    title = d->windowTitle();
    auto* combo = d->findChild<QComboBox*>("BitrateCombo");
    for (int i = 0; i < combo->count(); ++i) items << combo->itemText(i);
    // With QX_SHOT set, a picture of the dialog is saved to that path before anything is changed.
    if (qEnvironmentVariableIsSet("QX_SHOT")) d->grab().save(qEnvironmentVariable("QX_SHOT"));
    combo->setCurrentIndex(combo->findText("96 kbit/s"));
    Press(d, QDialogButtonBox::Ok);
  });
  EXPECT_TRUE(TSoundRecorder::ShowCodecPropertyPages(nullptr, 2));
  EXPECT_EQ(title, "LAME MP3 Encoder");
  EXPECT_EQ(items.first(), "Automatic");
  EXPECT_TRUE(items.contains("24 kbit/s"));
  EXPECT_TRUE(items.contains("320 kbit/s"));
  // Only encoder 2's setting becomes 96; encoder 1 must keep 0.
  EXPECT_EQ(EncoderBitrateSetting(2), 96u);
  EXPECT_EQ(EncoderBitrateSetting(1), 0u);

  // Here a different choice is made and then Cancel pressed, so encoder 1's stored value must stay
  // 0 even though the call returns true.
  test::WhenModal<QDialog>([&](QDialog* d) {
    title = d->windowTitle();
    d->findChild<QComboBox*>("BitrateCombo")->setCurrentIndex(1);
    Press(d, QDialogButtonBox::Cancel);
  });
  EXPECT_TRUE(TSoundRecorder::ShowCodecPropertyPages(nullptr, 1));
  EXPECT_EQ(title, "Shine MP3 Encoder (fixed-point)");
  EXPECT_EQ(EncoderBitrateSetting(1), 0u);

  // The stored rate is the one the encoder uses.
  const std::string wav = qx::test::TestPath("in.wav"), mp3 = qx::test::TestPath("out.mp3");
  // The source is one second of a 440 Hz stereo sine at 44100 Hz and 16 bits.
  Sh("sox -n -r 44100 -c 2 -b 16 '" + wav + "' synth 1 sine 440");
  // Encoder 2 is the one set to 96 kbit/s above, so the resulting file must report a bit rate of
  // 96000.
  ASSERT_TRUE(TSoundPlayer::ConvertWaveToMP3(wav, mp3, 2));
  EXPECT_EQ(Sh("ffprobe -v error -show_entries stream=bit_rate -of default=nw=1 '" + mp3 + "'"),
            "bit_rate=96000\n");
  // Resets the handler to an empty one so later tests do not meet the installed dialog.
  TSoundRecorder::SetCodecPagesHandler({});
}

}  // namespace
}  // namespace qx::sound
