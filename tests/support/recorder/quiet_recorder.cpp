/*
 * Before each test, stores the quiet recorder options and, for this process, turns off audio
 * capture and selects standard mode. TearDown clears the dialog handler and QX_ZOCAP.
 */
#include "tests/support/recorder/quiet_recorder.h"

#include <stdlib.h>

#include "platform/ui/ui.h"
#include "recorder/app/options.h"
#include "tests/support/test_env.h"

namespace qx::test {

void StoreQuietRecorderOptions(const QuietRecorderOptions& q) {
  // Every value present, so no group falls back to its defaults.
  recorder::RecorderOptions o;
  o.ShowTrayReminder = false;
  o.RedrawScreenDelay = 0;
  o.SetPlainWallpaper = q.plainWallpaper;
  // Resolved under the current test's folder, so this must run after the test has started.
  o.RecordFileName = TestPath(q.movie);
  EXPECT_TRUE(recorder::StoreToRegistry(o, nullptr));
}

void QuietRecorder::SetUp() {
  setenv("QX_AUDIO_CAPTURE", "none", 1);
  setenv("QX_RECORDER_MODE", "standard", 1);
  StoreQuietRecorderOptions(quiet_);
}

void QuietRecorder::TearDown() {
  ui::SetDialogHandler({});
  unsetenv("QX_ZOCAP");
}

}  // namespace qx::test
