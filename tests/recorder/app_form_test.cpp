// The recorder's main window in this process (offscreen): the options
// window, starts that fail, a scripted recording driven by its messages,
// and the Record window's names.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QLabel>
#include <QLineEdit>
#include <QTabWidget>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "platform/registry/registry.h"
#include "platform/ui/ui.h"
#include "recorder/app/mainform.h"
#include "recorder/app/options.h"
#include "recorder/app/windows.h"
#include "recorder/core/zocapturer.h"
#include "tests/recorder/recorder_fixture.h"
#include "tests/recorder/recording_driver.h"
#include "tests/support/message_capture.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/recorder/quiet_recorder.h"
#include "tests/support/test_env.h"

namespace qx::recorder {
namespace {

using test::TestPath;

// Registers a global test environment that provides the Qt application for every test in this
// binary; closing the last window does not quit it. The variable exists only so the registration
// runs during static initialization.
[[maybe_unused]] ::testing::Environment* const g_app =
    test::AddQtApp({.name = "recorder_app_tests", .quitOnLastWindowClosed = false, .serveSynchronize = false});

// Opens the recorder's key for the current user; a failed open counts as a test failure but still
// returns the key object.
reg::Key RecorderKey() {
  reg::Key k;
  EXPECT_EQ(reg::Key::Open(reg::Hive::CurrentUser, kRecorderKey, k, true), reg::Status::Ok);
  return k;
}

// Every test of this fixture starts with the fixture's movie name set to Untitled.qxr.
class RecorderForm : public test::QuietRecorder {
 protected:
  RecorderForm() { quiet_.movie = "Untitled.qxr"; }
};

// A stored mode 3 selects copy-to-folder and enables the folder box, but OK writes it back as 2,
// so the value does not round-trip unchanged.
TEST_F(RecorderForm, ReportingMode3ShowsCopyToFolderAndIsStoredAs2) {
  RecorderKey().SetDword("Reporting Mode", 3);
  TMainForm f;
  f.show();
  EXPECT_TRUE(f.rbReportingCopyToFolder->isChecked());
  EXPECT_TRUE(f.edtReportingFolder->isEnabled());
  EXPECT_FALSE(f.PageControl->isTabVisible(2));  // the Reporting page: support mode only
  // OK both stores the options and hides the window.
  f.btnOKClick();
  EXPECT_FALSE(f.isVisible());
  uint32_t mode = 0;
  EXPECT_EQ(RecorderKey().GetDword("Reporting Mode", mode), reg::Status::Ok);
  EXPECT_EQ(mode, 2u);
}

// Support mode: "Copy to folder" with a folder that is not there asks; No
// keeps the window open with the options already stored.
TEST_F(RecorderForm, SupportModeAsksForAMissingReportFolder) {
  // Set before the form is built, since this test expects the form to come up in support mode.
  setenv("QX_RECORDER_MODE", "support", 1);
  test::MessageCapture boxes;
  boxes.Answer(ui::Answer::No);
  TMainForm f;
  f.show();
  EXPECT_TRUE(f.PageControl->isTabVisible(2));
  EXPECT_TRUE(f.cbKeepOnlyLast->isChecked());  // support mode always limits by time
  f.rbReportingCopyToFolder->setChecked(true);
  const std::string folder = TestPath("reports");
  f.edtReportingFolder->setText(QString::fromStdString(folder));
  f.btnOKClick();
  // Exactly one box: the warning for the missing folder, answered No.
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, "The folder : " + folder +
                                       "\r\nDoes not exist. You have selected to copy report movies into it. Is this "
                                       "correct?");
  EXPECT_EQ(boxes.Boxes()[0].caption, "Warning");
  EXPECT_TRUE(f.isVisible());
  // Options are stored before the question, so the folder is in the key even though the window
  // stayed open.
  std::string stored;
  EXPECT_EQ(RecorderKey().GetString("Reporting Folder", stored), reg::Status::Ok);
  EXPECT_EQ(stored, folder);
  boxes.Answer(ui::Answer::Yes);
  // Answered Yes, the same OK closes the window.
  f.btnOKClick();
  EXPECT_FALSE(f.isVisible());
}

TEST_F(RecorderForm, NoWayToStopKeepsTheWindowOpenAndStoresNothing) {
  test::MessageCapture boxes;
  TMainForm f;
  f.show();
  // Hiding the icon with hot key 0 leaves no way to stop recording.
  f.cbHideIcon->setChecked(true);
  f.hkRecord->SetValue(0);
  f.btnOKClick();
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text,
            "The current configuration doesn't include any way of stopping recording.\nYou need to show the Quellix "
            "recording icon or set a hotkey");
  EXPECT_EQ(boxes.Boxes()[0].caption, "Warning");
  EXPECT_TRUE(f.isVisible());
  // Starts at 1 so only a real read of 0 passes, showing the refused OK stored nothing.
  uint32_t hidden = 1;
  EXPECT_EQ(RecorderKey().GetDword("HideIcon", hidden), reg::Status::Ok);
  EXPECT_EQ(hidden, 0u);
  // With a hot key the same choice is fine.
  f.hkRecord->SetValue(0x652);  // Ctrl+Alt+R
  f.btnOKClick();
  EXPECT_FALSE(f.isVisible());
  uint32_t hk = 0;
  EXPECT_EQ(RecorderKey().GetDword("RecordHotKey", hk), reg::Status::Ok);
  EXPECT_EQ(hk, 0x652u);
}

// Starts that cannot go ahead leave the recorder idle with the exact texts,
// the system's reason on a line of its own.
TEST_F(RecorderForm, FailedStartsLeaveTheRecorderIdle) {
  // Each case fails one step of starting: a folder under /proc cannot be made, a directory named
  // dir.qxr cannot be created as a file, and a usable path with QX_ZOCAP set to none finds no
  // capture driver; the first two texts end with the system's error text after a newline.
  struct Case {
    const char* what;
    std::string movie;
    const char* zocap;
    std::string text;
    std::string caption;
  };
  const std::vector<Case> cases = {
      {"folder", "/proc/qx-none/sub/movie.qxr", "none",
       "Unable to create folder \"/proc/qx-none/sub\", to record movie into. Check that you have sufficient access "
       "rights and that the folder name does not contain illegal characters, and try again.\nNo such file or "
       "directory",
       "Error"},
      {"file", TestPath("movies") + "/dir.qxr", "none",
       "Unable to create file \"" + TestPath("movies") +
           "/dir.qxr\". Check that you have sufficient access rights in that folder and that the movie file name "
           "does not contain illegal characters.\nIs a directory",
       "Error"},
      {"no capture device", TestPath("movies") + "/m.qxr", "none", "No zocap driver found.", "Error"},
  };
  // Creates the directory that makes the file case fail.
  std::filesystem::create_directories(TestPath("movies") + "/dir.qxr");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    setenv("QX_ZOCAP", c.zocap, 1);
    test::MessageCapture boxes;
    // A fresh form per case, built after QX_ZOCAP is set for that case.
    TMainForm f;
    f.FMovieFileName = c.movie;
    // Sending the start/stop message straight into MainWndProc runs the start attempt
    // synchronously, so the box is already captured on return.
    f.MainWndProc(WM_RECORDER_STARTSTOP, 0, 0);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, c.text);
    EXPECT_EQ(boxes.Boxes()[0].caption, c.caption);
    EXPECT_FALSE(f.FRecording);
    EXPECT_TRUE(f.FReady);
    // The options query answers 0 while idle; the scripted test sees 1 while recording.
    EXPECT_EQ(f.MainWndProc(WM_RECORDER_QUERY_OPTIONS, 0, 0), 0);
    // Opening the tray menu refreshes its actions' enabled states before they are checked.
    f.mSystrayPopup();
    EXPECT_FALSE(f.Action("miStop")->isEnabled());
    EXPECT_TRUE(f.Action("miRecord")->isEnabled());
    EXPECT_EQ(f.ShownTrayImage(), kIdle);
    EXPECT_FALSE(f.InitialisingForm()->isVisible());
  }
}

// A scripted recording driven as the player and the tray drive it: 1031
// answers 1 while recording, 1027 pauses and continues, the controls window
// adds a marker, 1026 stops; the movie is whole and in the recent list.
TEST_F(RecorderForm, ScriptedRecordingThroughMessages) {
  const std::string script = test::TestPath("capture.script");
  // The capture device named by QX_ZOCAP with the script: prefix plays these lines, giving the
  // recording a screen, drawing and pauses between changes.
  test::WriteFile(script,
                  "screen 320 240\n"
                  "draw 0 0 320 240 FFFFFF\n"
                  "wait 50\n"
                  "fill 10 10 50 50 FF0000\n"
                  "wait 50\n"
                  "text 20 100 200 120 000000 Hello\n");
  setenv("QX_ZOCAP", ("script:" + script).c_str(), 1);
  // Answers the pause prompt that AddBookmark opens: the prompt must show the recording paused,
  // gets a marker text whose characters all exist in Windows-1252 and the pause-here box checked,
  // and returns kAdd; any other dialog name returns nullopt.
  ui::SetDialogHandler([](const std::string& name, void* dlg) -> std::optional<int> {
    if (name != "TPausePromptForm") return std::nullopt;
    auto* p = static_cast<TPausePromptForm*>(dlg);
    EXPECT_TRUE(p->Paused());
    p->edtBookmark->setText("Here: Caf\u00e9 \u20ac5 \u2013 \u00bd");
    p->cbPauseHere->setChecked(true);
    return TPausePromptForm::kAdd;
  });
  TMainForm f;
  const std::string movie = TestPath("out/movie.qxr");
  f.FMovieFileName = movie;
  std::vector<std::string> steps;
  // The driver calls this with rising phase numbers while the start/stop call below is running;
  // phase 4 and later send start/stop again, which ends the recording.
  test::RecordingDriver driver(f, [&](int phase) {
    switch (phase) {
      case 0:
        EXPECT_EQ(f.MainWndProc(WM_RECORDER_QUERY_RECORD, 0, 0), 1);
        EXPECT_EQ(f.MainWndProc(WM_RECORDER_QUERY_OPTIONS, 0, 0), 1);
        f.mSystrayPopup();
        EXPECT_TRUE(f.Action("miStop")->isEnabled());
        EXPECT_FALSE(f.Action("miRecord")->isEnabled());
        EXPECT_FALSE(f.Action("ShowOptions1")->isEnabled());
        break;
      case 1:
        // The pause message toggles: this first one pauses, and the tray menu then offers
        // Continue.
        f.MainWndProc(WM_RECORDER_PAUSE, 0, 0);
        EXPECT_TRUE(f.Capturer()->Paused());
        EXPECT_EQ(f.ShownTrayImage(), kPausedImage);
        f.mSystrayPopup();
        EXPECT_EQ(f.Action("miPause")->text().toStdString(), "Continue");
        break;
      case 2:
        // The second pause message continues recording.
        f.MainWndProc(WM_RECORDER_PAUSE, 0, 0);
        EXPECT_FALSE(f.Capturer()->Paused());
        EXPECT_EQ(f.ShownTrayImage(), kRecordingImage);
        break;
      case 3:
        f.AddBookmark();  // the record hot key while recording
        // Recording runs on after the marker even though pause-here was checked; the flag is kept
        // in the marker itself, at byte 240 below.
        EXPECT_FALSE(f.Capturer()->Paused());
        break;
      default:
        f.MainWndProc(WM_RECORDER_STARTSTOP, 0, 0);
        break;
    }
  });
  // Blocks for the whole recording and returns only after a later phase stops it.
  f.MainWndProc(WM_RECORDER_STARTSTOP, 0, 0);
  driver.Stop();
  EXPECT_GE(driver.Phases(), 5);
  EXPECT_FALSE(f.FRecording);
  EXPECT_EQ(f.ShownTrayImage(), kIdle);
  EXPECT_EQ(f.MainWndProc(WM_RECORDER_QUERY_OPTIONS, 0, 0), 0);
  // The finished movie is appended at the back of the recent list.
  ASSERT_FALSE(f.FFiles.empty());
  EXPECT_EQ(f.FFiles.back(), movie);

  test::MovieParts m = test::ReadMovie(movie);
  ASSERT_TRUE(m.ok) << m.why;
  int bookmarks = 0;
  for (const auto& a : m.actions) {
    // Actions of type 9 are the markers; their text is read from offset 40 of the action's bytes.
    if (a.Type() != 9) continue;
    ++bookmarks;
    // The expected bytes are the typed text in Windows-1252, e.g. é as 0xE9 and € as 0x80.
    EXPECT_EQ(std::string(a.b.c_str() + 40), "Here: Caf\xe9 \x80" "5 \x96 \xbd") << "kept as Windows-1252";
    EXPECT_EQ(uint8_t(a.b[240]), 1);
  }
  EXPECT_EQ(bookmarks, 1);
  // The delays of all actions must add up to the movie's length.
  EXPECT_EQ(m.DelaySum(), m.length);
}

// The marker box of the controls window takes only what the movie keeps
// (Windows-1252): "Add" names the first other character and stays open.
TEST_F(RecorderForm, MarkerTheMovieCannotHoldIsRefusedAtAdd) {
  test::MessageCapture boxes;
  TPausePromptForm p;
  p.setWindowTitle("Recording 'movie.qxr'");
  p.show();
  // é fits Windows-1252; the Cyrillic letters after it do not.
  const QString typed = QString::fromUtf8("Caf\u00e9 \u041f\u0440\u0438\u0432\u0435\u0442");
  p.edtBookmark->setText(typed);
  // Add refuses the text, keeps it as typed, selects the first refused character and shows one box
  // captioned with the window's title.
  p.btnAdd->click();
  EXPECT_TRUE(p.isVisible());
  EXPECT_EQ(p.edtBookmark->text(), typed);
  EXPECT_EQ(p.edtBookmark->selectedText().toStdString(), "\u041f");
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text,
            "The character \"\u041f\" (U+041F) cannot be kept in the movie: movies hold only Western European "
            "(Windows-1252) characters.");
  EXPECT_EQ(boxes.Boxes()[0].caption, "Recording 'movie.qxr'");
  // With only Windows-1252 characters, Add accepts and closes with kAdd and no further box.
  p.edtBookmark->setText(QString::fromUtf8("Caf\u00e9 \u20ac"));
  p.btnAdd->click();
  EXPECT_FALSE(p.isVisible());
  EXPECT_EQ(p.result(), TPausePromptForm::kAdd);
  EXPECT_EQ(boxes.Count(), 1u);
}

// Ten entries are preloaded. Recording M3.QXR removes m3.qxr, which matches ignoring case, and
// appends the new name, so the list stays at ten with m0 first. Recording new.qxr matches nothing,
// so the oldest, m0, is dropped.
TEST_F(RecorderForm, RecentListKeepsTenNewestOnce) {
  const std::string script = test::TestPath("capture.script");
  test::WriteFile(script, "screen 64 48\ndraw 0 0 64 48 FFFFFF\n");
  setenv("QX_ZOCAP", ("script:" + script).c_str(), 1);
  TMainForm f;
  for (int i = 0; i < 10; ++i) f.FFiles.push_back(TestPath("m" + std::to_string(i) + ".qxr"));
  QTimer stopper;
  // Each start/stop call runs the event loop until recording ends, so this 20 ms timer stops each
  // recording once the capturer has started.
  QObject::connect(&stopper, &QTimer::timeout, [&] {
    if (f.FRecording && f.FReady && f.Capturer()->Started()) f.MainWndProc(WM_RECORDER_STARTSTOP, 0, 0);
  });
  stopper.start(20);
  f.FMovieFileName = TestPath("M3.QXR");  // the same as m3.qxr, ignoring case
  f.MainWndProc(WM_RECORDER_STARTSTOP, 0, 0);
  ASSERT_EQ(f.FFiles.size(), 10u);
  EXPECT_EQ(f.FFiles.back(), TestPath("M3.QXR"));
  EXPECT_EQ(f.FFiles.front(), TestPath("m0.qxr"));
  f.FMovieFileName = TestPath("new.qxr");
  f.MainWndProc(WM_RECORDER_STARTSTOP, 0, 0);
  stopper.stop();
  ASSERT_EQ(f.FFiles.size(), 10u);
  EXPECT_EQ(f.FFiles.front(), TestPath("m1.qxr"));
  EXPECT_EQ(f.FFiles.back(), TestPath("new.qxr"));
}

// The name is cut at its first dot and given .qxr: a.txt.b.txt becomes a.qxr, a name without an
// extension gains .qxr, and an upper-case .QXR is kept.
TEST_F(RecorderForm, RecordWindowNames) {
  const std::string dir = TestPath("rec");
  std::filesystem::create_directories(dir);
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"movie.txt", "movie.qxr"}, {"a.txt.b.txt", "a.qxr"}, {"Movie.QXR", "Movie.QXR"}, {"movie", "movie.qxr"}};
  for (const auto& [in, out] : cases) {
    TPreRecordForm w;
    w.SetFileName(dir + "/" + in);
    w.SetTitle("T");
    w.RecordClick();
    EXPECT_EQ(w.result(), QDialog::Accepted) << in;
    EXPECT_EQ(w.MovieFile, dir + "/" + out);
    EXPECT_EQ(w.Title, "T");
  }
}

// Four boxes in all: No for the missing folder, Yes for it, Yes for the folder under /proc, and
// the error when that folder cannot be made.
TEST_F(RecorderForm, RecordWindowAsksForAMissingFolder) {
  const std::string dir = TestPath("new/deeper");
  test::MessageCapture boxes;
  boxes.Answer(ui::Answer::No);
  TPreRecordForm w;
  w.SetFileName(dir + "/movie.qxr");
  w.RecordClick();
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, "The folder " + dir + " does not exist. Do you want to create it?");
  EXPECT_EQ(boxes.Boxes()[0].caption, "Create Folder");
  // Answered No, the window is not accepted, nothing is created and the name box keeps only the
  // file name.
  EXPECT_NE(w.result(), QDialog::Accepted);
  EXPECT_FALSE(std::filesystem::exists(dir));
  EXPECT_EQ(w.edtFileName->text().toStdString(), "movie.qxr");

  boxes.Answer(ui::Answer::Yes);
  w.RecordClick();
  EXPECT_EQ(w.result(), QDialog::Accepted);
  EXPECT_TRUE(std::filesystem::is_directory(dir));

  TPreRecordForm bad;
  bad.SetFileName("/proc/qx-none/x/movie.qxr");
  boxes.Answer(ui::Answer::Yes);
  bad.RecordClick();
  ASSERT_EQ(boxes.Count(), 4u);
  EXPECT_EQ(boxes.Boxes()[3].text,
            "Unable to create folder \"/proc/qx-none/x\", to record movie into. Check that you have sufficient access "
            "rights and that the folder name does not contain illegal characters, then try again.");
  EXPECT_NE(bad.result(), QDialog::Accepted);
}

// A relative folder would be made under wherever the recorder runs: the
// Record window asks for a full path and creates nothing.
TEST_F(RecorderForm, RecordWindowWantsAFullPath) {
  // A file-like name, an empty folder and a relative path each get one error box, even though the
  // capture answers Yes to any question, and the window is not accepted.
  for (const std::string folder : {"keeplast.qxr", "", "movies/sub"}) {
    SCOPED_TRACE(folder);
    test::MessageCapture boxes;
    boxes.Answer(ui::Answer::Yes);
    TPreRecordForm w;
    w.SetFileName(TestPath("movie.qxr"));
    w.edtFolder->setText(QString::fromStdString(folder));
    w.RecordClick();
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "The folder \"" + folder + "\" is not a full path. Enter a folder that starts with \"/\".");
    EXPECT_EQ(boxes.Boxes()[0].caption, "Error");
    EXPECT_NE(w.result(), QDialog::Accepted);
    // A relative folder would be checked against the working directory; the empty case has no path
    // to check.
    if (!folder.empty()) { EXPECT_FALSE(std::filesystem::exists(folder)); }
  }
}

// Options this desktop has no switch for are shown disabled with a tooltip
// and keep the values stored for them.
TEST_F(RecorderForm, OptionsWithoutEffectAreDisabledAndKeepTheirValues) {
  // Each value is stored first; the options window must then show it unchanged on a disabled box,
  // and OK must write it back as it was.
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on);
    RecorderOptions o;
    LoadOptions(o);
    o.UIEffects = on;
    o.DisableShowWinContents = on;
    // MmxSseOff is an integer option, so 1 and 0 stand for on and off here.
    o.MmxSseOff = on ? 1 : 0;
    ASSERT_TRUE(StoreToRegistry(o, nullptr));
    TMainForm f;
    f.ShowOptions1Click();
    for (QCheckBox* c : {f.cbUIEffects, f.cbDisableShowWinContents, f.cbMmxSseOff}) {
      SCOPED_TRACE(c->text().toStdString());
      EXPECT_FALSE(c->isEnabled());
      EXPECT_EQ(c->toolTip().toStdString(), "This option has no effect on this desktop.");
      EXPECT_EQ(c->isChecked(), on);
    }
    f.btnOKClick();
    RecorderOptions stored;
    LoadOptions(stored);
    EXPECT_EQ(stored.UIEffects, on);
    EXPECT_EQ(stored.DisableShowWinContents, on);
    EXPECT_EQ(stored.MmxSseOff, on ? 1 : 0);
  }
}

// The Sound page's "Properties..." opens the encoder's settings.
TEST_F(RecorderForm, CodecPropertiesOpensTheEncoderSettings) {
  TMainForm f;
  // Finds the codec list row whose item data is 2; the expected title at the end pins which
  // encoder that row opens.
  const int row = f.cbMP3Codec->findData(2);
  ASSERT_GE(row, 0) << "the LAME encoder is not available";
  f.cbMP3Codec->setCurrentIndex(row);
  f.btnCodecProperties->setEnabled(true);
  QString title;
  // click() below waits inside the encoder's modal settings dialog, so this timer, owned by the
  // form, polls every 10 ms for the active modal dialog, takes its title and rejects it.
  auto* timer = new QTimer(&f);
  QObject::connect(timer, &QTimer::timeout, [&] {
    if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
      title = d->windowTitle();
      d->reject();
    }
  });
  timer->start(10);
  // A fallback: if a modal dialog is still open after 5 s, it is rejected so the click cannot hang
  // the test.
  QTimer::singleShot(5000, &f, [] {
    if (auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget())) d->reject();
  });
  f.btnCodecProperties->click();
  timer->stop();
  EXPECT_EQ(title.toStdString(), "LAME MP3 Encoder");
}

TEST_F(RecorderForm, AdvancedModesListOneItemPerText) {
  // Five modes give three items: the repeated 1024x768 mode is kept once and the one with width 0
  // is dropped; items are sorted by size, and frequency 1 reads as default.
  TResolutionAdvForm w({{1024, 768, 32, 60}, {640, 480, 32, 60}, {1024, 768, 32, 60}, {0, 480, 32, 60}, {800, 600, 16, 1}});
  ASSERT_EQ(w.Count(), 3);
  EXPECT_EQ(w.ItemText(0), " 640x 480 ( 60Hz, True Colour(32bit))");
  EXPECT_EQ(w.ItemText(1), " 800x 600 (default, High Colour(16bit))");
  EXPECT_EQ(w.ItemText(2), "1024x 768 ( 60Hz, True Colour(32bit))");
  EXPECT_EQ(w.ModeOf(1), (desktop::DisplayMode{800, 600, 16, 1}));
}

TEST(RecorderHotKeys, ShortcutTexts) {
  // Code 0 has no text, and the initialising form shows an empty text as None.
  EXPECT_EQ(HotKeyText(0), "");
  EXPECT_EQ(HotKeyText(0x652), "Ctrl+Alt+R");
  EXPECT_EQ(HotKeyText(0x371), "Ctrl+Shift+F2");
  TInitialisingForm f;
  f.SetHotKeyText("");
  EXPECT_EQ(f.HotKeyPanel->text().toStdString(), "Hot Key: None");
}

// "Change Options..." in the Record window, which runs modal, opens options
// that take input: a click on their Cancel, delivered as the window system
// delivers it, closes them and gives the Record window back.
TEST_F(RecorderForm, OptionsOpenedFromTheRecordWindowTakeInput) {
  // The Record window runs modally inside the dialog handler's exec, and the queued lambda then
  // runs in that exec's event loop.
  TMainForm f;
  bool clicked = false;
  ui::SetDialogHandler([&](const std::string& name, void* dlg) -> std::optional<int> {
    if (name != "TPreRecordForm") return std::nullopt;
    auto* w = static_cast<TPreRecordForm*>(dlg);
    QTimer::singleShot(0, w, [&, w] {
      // Change Options shows the main form and disables the Record window while the options are
      // open.
      w->btnChangeOptions->click();
      ASSERT_TRUE(f.isVisible());
      EXPECT_FALSE(w->isEnabled());
      // A real mouse click at the centre of Cancel, sent to the form's window handle, so it goes
      // through the window system's input path rather than a direct slot call.
      QTest::mouseClick(f.windowHandle(), Qt::LeftButton, {}, f.btnCancel->mapTo(&f, f.btnCancel->rect().center()));
      clicked = true;
      EXPECT_FALSE(f.isVisible());
      EXPECT_TRUE(w->isEnabled());
      // Rejecting ends exec, so miRecordClick returns.
      w->reject();
    });
    return w->exec();
  });
  f.miRecordClick();
  // Clears the handler so it does not reach later tests.
  ui::SetDialogHandler({});
  EXPECT_TRUE(clicked);
  EXPECT_FALSE(f.PreRecordForm()->isVisible());
}

}  // namespace
}  // namespace qx::recorder
