#pragma once
// A recorder that starts quietly: no tray reminder, no wait for the screen
// to redraw, no sound device, the desktop left as it is.
//   class TrayMenu : public qx::test::QuietRecorder {};   // or, for a
//   program started by the test: qx::test::StoreQuietRecorderOptions({.plainWallpaper = true});
#include <gtest/gtest.h>

#include <string>

namespace qx::test {

struct QuietRecorderOptions {
  // "RecordFileName", below the test's folder (the folder is not made).
  std::string movie = "movies/Untitled.qxr";
  // "SetPlainWallpaper": the recorder swaps the wallpaper while recording.
  bool plainWallpaper = false;
};

// Stores every option of the recorder, quiet as above.
void StoreQuietRecorderOptions(const QuietRecorderOptions& o = {});

// Each test starts with those options and, in this process, no sound
// device and standard mode. A test's capture device (QX_ZOCAP) and dialog
// handler end with it. A fixture changes quiet_ in its constructor.
class QuietRecorder : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  QuietRecorderOptions quiet_;
};

}  // namespace qx::test
