// The export commands: the unattended exports of the command line, the
// options dialogs' size handlers, the codec dialog and the HTML page.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "editor/mainform/mainform.h"
#include "windows/appwindow.h"
#include "windows/progressform.h"

#include "editor/document/mkplayer.h"
#include "editor/mainform/cmdline.h"
#include "editor/mainform/exportforms.h"
#include "editor/mainform/mymain.h"
#include "platform/process/process.h"
#include "tests/editor/mainform/test_movie.h"
#include "tests/engine/export/flash_tones.h"
#include "tests/support/message_capture.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/test_env.h"

namespace qx::editor {
namespace {

using Args = std::vector<std::string>;
const char* const kExe = "/usr/bin/quellix-player";

// Answers the options and codec dialogs as a user pressing Export / OK
// (with the codec row chosen), and records which dialogs were shown.
struct DialogScript {
  int codecRow = -1;  // -1: the last row ("Full Frames (Uncompressed)")
  bool fullRate = true;
  int mp3Codec = 0;  // not 0: MP3 sound with this encoder
  std::vector<std::string> shown;
  ui::DialogHandler previous;
  DialogScript() {
    previous = ui::SetDialogHandler([this](const std::string& name, void* d) -> std::optional<int> {
      shown.push_back(name);
      if (name == "TOutputSizeForm") {
        auto* f = static_cast<TOutputSizeForm*>(d);
        f->rbFullFrame->setChecked(fullRate);
        if (mp3Codec) {
          f->Audio->UseMP3Check->setChecked(true);
          f->Audio->SelectMP3Codec(mp3Codec, -1);
        }
        f->OKClick();
        return f->result();
      }
      if (name == "TZoCustomICCompressorsDlg") {
        auto* c = static_cast<TZoCustomICCompressorsDlg*>(d);
        c->lbxCompressors->setCurrentRow(codecRow < 0 ? c->lbxCompressors->count() - 1 : codecRow);
        c->btnOkClick();
        return c->result();
      }
      return QDialog::Accepted;
    });
  }
  ~DialogScript() { ui::SetDialogHandler(previous); }
};

std::string Probe(const std::string& f, const std::string& what) {
  std::string out;
  test::RunCapture("ffprobe -v error -count_frames -select_streams v:0 -show_entries " + what +
                       " -of default=nw=1:nk=1 '" + f + "'",
                   &out);
  return out;
}

bool Exists(const std::string& f) { return std::ifstream(f).good(); }

TEST(ExportCommands, UnattendedExportsWriteTheFiles) {
  const std::string movie = test::TestPath("My Movie.qxr");
  ASSERT_TRUE(test::TestMovie().WriteQXR(movie));
  {
    DialogScript script;
    test::MessageCapture boxes;
    boxes.AnswerFile(test::TestPath("out.avi"));
    EXPECT_EQ(MyMain(Args{kExe, "/v", movie}), 0);
    EXPECT_EQ(boxes.Count(), 0u) << (boxes.Count() ? boxes.Texts()[0] : "");
    ASSERT_EQ(boxes.FileDialogs().size(), 1u);
    const ui::FileDialogRequest r = boxes.FileDialogs()[0];
    EXPECT_EQ(r.filter, "AVI files (*.avi)|*.avi");
    EXPECT_EQ(r.defaultExt, "avi");
    EXPECT_EQ(r.fileName, test::TestPath("My Movie.avi"));
    EXPECT_EQ(script.shown, (std::vector<std::string>{"TOutputSizeForm", "TZoCustomICCompressorsDlg"}));
    EXPECT_EQ(Probe(test::TestPath("out.avi"), "stream=width,height,nb_read_frames"),
              std::to_string(test::kMovieW) + "\n" + std::to_string(test::kMovieH) + "\n12\n");
  }
  {
    DialogScript script;
    test::MessageCapture boxes;
    boxes.AnswerFile(test::TestPath("out.swf"));
    EXPECT_EQ(MyMain(Args{kExe, "/f", movie}), 0);
    EXPECT_EQ(boxes.Count(), 0u);
    ASSERT_EQ(boxes.FileDialogs().size(), 1u);
    EXPECT_EQ(boxes.FileDialogs()[0].filter, "Shockwave files (*.swf)|*.swf");
    EXPECT_EQ(script.shown, (std::vector<std::string>{"TFlashOptionsForm"}));
    const std::string swf = test::ReadFile(test::TestPath("out.swf"));
    ASSERT_GT(swf.size(), 8u);
    EXPECT_EQ(swf.substr(0, 3), "FWS");
    EXPECT_NE(test::ReadFile(test::TestPath("out.html")).find("VALUE=\"out.swf\""), std::string::npos);
  }
}

// `/v` with MP3 sound: AVI players skip no encoder's delay, and the file
// still sounds each tone with its flash.
TEST(ExportCommands, UnattendedAviHasMp3SoundWithItsPictures) {
  constexpr int kW = 64, kH = 48;
  const std::string movie = test::TestPath("tones.qxr"), avi = test::TestPath("tones.avi");
  ASSERT_TRUE(test::FlashToneMovie(kW, kH, "tones.wav", test::FlashTones()).WriteQXR(movie));
  DialogScript script;
  script.mp3Codec = 3;
  test::MessageCapture boxes;
  boxes.AnswerFile(avi);
  ASSERT_EQ(MyMain(Args{kExe, "/v", movie}), 0);
  EXPECT_EQ(boxes.Count(), 0u) << (boxes.Count() ? boxes.Texts()[0] : "");
  std::string codec;
  test::RunCapture("ffprobe -v error -select_streams a:0 -show_entries stream=codec_name -of default=nw=1:nk=1 '" +
                       avi + "'",
                   &codec);
  EXPECT_EQ(codec, "mp3\n");
  test::ExpectTonesOnFlashes(avi, kW, kH);
}

TEST(ExportCommands, PageEmbedsTheMovieInChromium) {
  const std::string modules = QX_RUFFLE_DIR;
  if (!Exists("/usr/bin/chromium") || !Exists(modules + "/node_modules/@ruffle-rs/ruffle/ruffle.js"))
    GTEST_SKIP() << "Chromium and Ruffle are installed by scripts/install-deps.sh";
  const std::string movie = test::TestPath("m.qxr");
  ASSERT_TRUE(test::TestMovie().WriteQXR(movie));
  // Characters that mean something in a URL or in HTML.
  const std::string name = "my movie #1 & 100%.swf";
  {
    DialogScript script;
    test::MessageCapture boxes;
    boxes.AnswerFile(test::TestPath(name));
    ASSERT_EQ(MyMain(Args{kExe, "/f", movie}), 0);
  }
  std::string out;
  test::RunCapture("node '" + std::string(QX_HTML_PAGE_SCRIPT) + "' '" + modules + "' '" + test::TestDir() +
                       "' 'my movie #1 & 100%.html'",
                   &out);
  EXPECT_NE(out.find("REQ /" + name + "\n"), std::string::npos) << out;
  EXPECT_NE(out.find("META " + std::to_string(test::kMovieW) + " " + std::to_string(test::kMovieH) + "\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("DONE"), std::string::npos) << out;
  for (const char* bad : {"FAIL", "WARN", "ERROR", "panicked"}) EXPECT_EQ(out.find(bad), std::string::npos) << out;
}

// A damaged movie, and one that opens but holds no frame (a recording
// stopped before its first picture), fail both exports before any dialog,
// with the reason in the box, exit status 1 and nothing written.
TEST(ExportCommands, DamagedOrEmptyMovieExitsNonZeroAndWritesNothing) {
  const std::string broken = test::TestPath("BROKEN.QXR");
  ASSERT_TRUE(test::WriteFile(broken, "not really a movie"));
  const std::string empty = test::TestPath("empty.qxr");
  test::MovieBuilder m;
  m.Add(test::rec::MovieDescription(test::kMovieW, test::kMovieH));
  m.Add(test::rec::CursorPosition(10, 10));
  ASSERT_TRUE(m.WriteQXR(empty));
  struct Case {
    std::string movie, why;
  } cases[] = {
      {broken, "unable to open the movie " + broken},
      {empty, "the movie has no frames"},
  };
  for (const Case& c : cases)
    for (const char* sw : {"/v", "/f"}) {
      SCOPED_TRACE(c.movie + " " + sw);
      DialogScript script;
      test::MessageCapture boxes;
      boxes.AnswerFile(test::TestPath("failed.out"));
      EXPECT_EQ(MyMain(Args{kExe, sw, c.movie}), 1);
      ASSERT_GE(boxes.Count(), 1u);
      EXPECT_EQ(boxes.Boxes().back().caption, "Quellix Export");
      EXPECT_EQ(boxes.Boxes().back().text, "Some error(s) occured during export\n" + c.why);
      EXPECT_FALSE(Exists(test::TestPath("failed.out")));
      EXPECT_TRUE(script.shown.empty());
    }
}

TEST(ExportCommands, FailureBoxSaysWhy) {
  const std::string movie = test::TestPath("m.qxr");
  ASSERT_TRUE(test::TestMovie().WriteQXR(movie));
  const std::string readOnly = test::TestPath("read-only");
  ASSERT_EQ(::mkdir(readOnly.c_str(), 0555), 0);
  struct Case {
    std::string file, reason;
  } cases[] = {
      {test::TestPath("no-such-folder/out.avi"), "No such file or directory"},
      {readOnly + "/out.avi", "Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    if (c.reason == "Permission denied" && ::geteuid() == 0) continue;  // no barrier to root
    DialogScript script;
    test::MessageCapture boxes;
    boxes.AnswerFile(c.file);
    EXPECT_EQ(MyMain(Args{kExe, "/v", movie}), 1);
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text,
              "Some error(s) occured during export\nunable to create " + c.file + ": " + c.reason);
    EXPECT_FALSE(Exists(c.file));
  }
}

// A cancel in the options dialog or in the save dialog writes nothing and
// ends with the status of a cancel (3), which a script tells from success.
TEST(ExportCommands, CancelledExportLeavesNothing) {
  const std::string movie = test::TestPath("m.qxr");
  ASSERT_TRUE(test::TestMovie().WriteQXR(movie));
  struct Case {
    const char* sw;
    bool inOptions;  // else in the save dialog
  } cases[] = {{"/f", true}, {"/v", true}, {"/f", false}, {"/v", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << (c.inOptions ? " options" : " save dialog"));
    DialogScript script;
    ui::DialogHandler prev;
    if (c.inOptions) prev = ui::SetDialogHandler([](const std::string&, void*) { return QDialog::Rejected; });
    test::MessageCapture boxes;  // answers no file dialog: Cancel
    EXPECT_EQ(MyMain(Args{kExe, c.sw, movie}), 3);
    EXPECT_EQ(boxes.FileDialogs().size(), c.inOptions ? 0u : 1u);
    EXPECT_EQ(boxes.Count(), 0u);
    if (c.inOptions) ui::SetDialogHandler(prev);
    for (const auto& e : std::filesystem::directory_iterator(test::TestDir()))
      EXPECT_EQ(e.path().extension() == ".avi" || e.path().extension() == ".swf" || e.path().extension() == ".html",
                false)
          << e.path();
  }
}

// Both exports from the main window, cancelled in the progress window as a
// user would: a click on Cancel, Escape, or the title bar's close button.
// Nothing stays under the chosen name, and the window gives the main window
// back.
TEST(ExportCommands, CancelInTheProgressWindowStopsTheExport) {
  const std::string movie = test::TestPath("m.qxr");
  ASSERT_TRUE(test::TestMovie().WriteQXR(movie));
  TMainForm f({kExe, movie});
  qx::windows::SetAppMainWindow(&f);  // as the program does
  struct Unset {
    ~Unset() { qx::windows::SetAppMainWindow(nullptr); }
  } unset;
  f.show();
  ASSERT_TRUE(test::PumpUntil([&] { return f.nTotalFrames > 0; }));
  ASSERT_TRUE(test::PumpUntil([&] { return !f.fPlay; }, 30000));
  enum How { kButton, kEscape, kCloseButton };
  struct Case {
    const char* item;
    const char* file;
    How how;
  } cases[] = {
      {"ExportasAVI1", "cancel.avi", kButton},     {"ExportasAVI1", "cancel.avi", kEscape},
      {"ExportasAVI1", "cancel.avi", kCloseButton}, {"ExportasFlashswf1", "cancel.swf", kButton},
      {"ExportasFlashswf1", "cancel.swf", kEscape}, {"ExportasFlashswf1", "cancel.swf", kCloseButton},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.item << " " << int(c.how));
    DialogScript script;
    test::MessageCapture boxes;
    const std::string out = test::TestPath(c.file);
    boxes.AnswerFile(out);
    // Once the export runs (its window up, the main window disabled), the
    // user cancels; the export's own progress calls let the event through.
    bool sent = false;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
      if (sent || !f.ProgressForm->isVisible() || f.isEnabled()) return;
      sent = true;
      if (c.how == kEscape) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(f.ProgressForm, &press);
      } else if (c.how == kCloseButton) {
        // What the window manager sends for the title bar's close button.
        QCloseEvent close;
        QApplication::sendEvent(f.ProgressForm, &close);
      } else {
        QPushButton* b = f.ProgressForm->Cancel;
        const QPointF at(b->width() / 2, b->height() / 2);
        QMouseEvent press(QEvent::MouseButtonPress, at, b->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, b->mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(b, &press);
        QApplication::sendEvent(b, &release);
      }
    });
    user.start(0);
    f.Item(c.item)->trigger();
    user.stop();
    EXPECT_TRUE(sent);
    EXPECT_EQ(boxes.Count(), 0u) << (boxes.Count() ? boxes.Texts()[0] : "");
    EXPECT_FALSE(Exists(out));
    EXPECT_FALSE(Exists(test::TestPath("cancel.html")));
    EXPECT_FALSE(f.ProgressForm->isVisible());
    EXPECT_TRUE(f.isEnabled());
    EXPECT_FALSE(f.ProgressForm->CancelFlag());
  }
}

// The unattended AVI export of a long movie, run in a child (this test
// program again, told by the environment to play the user) with the
// parent's folders; the signal is sent once a megabyte is written. The
// child's exit status (of the test program, killed, or else of the
// player's main, which the child writes down), and the files under the
// export's name.
struct InterruptedExport {
  int status = -1;
  bool midway = false;
  std::vector<std::filesystem::path> left;
  std::string tempDir;  // the child's $TMPDIR
};

std::vector<std::filesystem::path> FilesNamed(const std::string& prefix) {
  std::vector<std::filesystem::path> v;
  for (const auto& e : std::filesystem::directory_iterator(test::TestDir()))
    if (e.path().filename().string().rfind(prefix, 0) == 0) v.push_back(e.path());
  return v;
}

// The child's part: the export, and its status written down.
bool RunChildExport() {
  const char* movie = std::getenv("QX_TEST_EXPORT_MOVIE");
  if (!movie) return false;
  setenv("XDG_STATE_HOME", std::getenv("QX_TEST_EXPORT_STATE"), 1);
  setenv("TMPDIR", std::getenv("QX_TEST_EXPORT_TMPDIR"), 1);
  DialogScript script;
  test::MessageCapture boxes;
  boxes.AnswerFile(std::getenv("QX_TEST_EXPORT_FILE"));
  const int status = MyMain(Args{kExe, "/v", movie});
  test::WriteFile(std::getenv("QX_TEST_EXPORT_STATUS"), std::to_string(status));
  return true;
}

InterruptedExport InterruptExport(const std::string& test, int signo) {
  // Long enough (uncompressed) that the signal comes well before the end.
  test::MovieBuilder m;
  m.Add(test::rec::MovieDescription(test::kMovieW, test::kMovieH));
  m.AddImage(test::rec::ScreenImage(0, 0), test::Image{test::kMovieW, test::kMovieH,
                                           std::vector<uint32_t>(size_t(test::kMovieW) * test::kMovieH, 0xFF336699u)},
             true);
  for (int i = 0; i < 20000; ++i) m.Add(test::rec::Rectangle(uint32_t(i) * 0x10101u, 10, 10, i % 150, i % 110).Delay(40));
  const std::string movie = test::TestPath("long.qxr"), out = test::TestPath("killed.avi");
  InterruptedExport r;
  r.tempDir = test::TestPath("child-tmp");
  std::filesystem::create_directories(r.tempDir);
  if (!m.WriteQXR(movie)) return r;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe");
  process::StartOptions o;
  o.extraEnv = {"QX_TEST_EXPORT_MOVIE=" + movie, "QX_TEST_EXPORT_FILE=" + out,
                "QX_TEST_EXPORT_STATE=" + std::string(std::getenv("XDG_STATE_HOME")),
                "QX_TEST_EXPORT_TMPDIR=" + r.tempDir, "QX_TEST_EXPORT_STATUS=" + test::TestPath("status")};
  std::filesystem::remove(test::TestPath("status"));
  const pid_t child = process::Start({self, "--gtest_filter=ExportCommands." + test}, o);
  if (child <= 0) return r;
  r.midway = test::PumpUntil([&] {
    for (const auto& p : FilesNamed("killed.avi"))
      if (std::filesystem::file_size(p) > (1u << 20)) return true;
    return false;
  }, 120000);
  ::kill(child, signo);
  r.status = process::Wait(child, 60000).value_or(-1);
  if (r.status < 0) ::kill(child, SIGKILL);
  if (r.status == 0) r.status = std::atoi(test::ReadFile(test::TestPath("status")).c_str());
  r.left = FilesNamed("killed.avi");
  return r;
}

// An unattended AVI export killed midway leaves nothing under the chosen
// name, only its new file beside it (the name and a suffix); the player's
// next start removes that file, and not a user's file of a name alike.
TEST(ExportCommands, KilledExportIsClearedAtTheNextStart) {
  if (RunChildExport()) FAIL() << "the export was to be killed before its end";
  const InterruptedExport r = InterruptExport("KilledExportIsClearedAtTheNextStart", SIGKILL);
  EXPECT_EQ(r.status, 128 + SIGKILL);
  ASSERT_TRUE(r.midway) << "the export wrote nothing";
  EXPECT_FALSE(Exists(test::TestPath("killed.avi")));
  ASSERT_EQ(r.left.size(), 1u);
  EXPECT_EQ(r.left[0].filename().string().rfind("killed.avi.", 0), 0u) << r.left[0];
  const std::string users = test::TestPath("killed.avi.abc123");
  ASSERT_TRUE(test::WriteFile(users, "the user's"));

  test::MessageCapture boxes;
  EXPECT_EQ(MyMain(Args{kExe, "/?"}), 0);
  EXPECT_FALSE(Exists(r.left[0].string()));
  EXPECT_EQ(test::ReadFile(users), "the user's");
}

// SIGTERM, SIGINT or SIGHUP in the middle of an export cancels it: its
// unfinished file and the private temporary folder go, and the status says
// which signal ended it.
TEST(ExportCommands, EndSignalDuringExportRemovesItsFiles) {
  if (RunChildExport()) return;
  for (int signo : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signo);
    const InterruptedExport r = InterruptExport("EndSignalDuringExportRemovesItsFiles", signo);
    EXPECT_TRUE(r.midway) << "the export wrote nothing";
    EXPECT_EQ(r.status, 128 + signo);
    EXPECT_TRUE(r.left.empty()) << r.left[0];
    EXPECT_TRUE(std::filesystem::is_empty(r.tempDir));
  }
}

// Each export draws its first frame from the movie, not from what the last
// export left behind (the editor, at half rate: the last export's last
// frame shows through).
TEST(ExportCommands, TwoExportsOfOneOpenMovieAreTheSame) {
  const std::string movie = test::TestPath("m.qxr");
  ASSERT_TRUE(test::TestMovie().WriteQXR(movie));
  TMainForm f({kExe, "/e", movie});
  qx::windows::SetAppMainWindow(&f);
  struct Unset {
    ~Unset() { qx::windows::SetAppMainWindow(nullptr); }
  } unset;
  f.show();
  ASSERT_TRUE(test::PumpUntil([&] { return f.nTotalFrames > 0; }));
  ASSERT_TRUE(test::PumpUntil([&] { return !f.fPlay; }, 30000));
  std::string files[2];
  for (int i = 0; i < 2; ++i) {
    DialogScript script;
    script.fullRate = false;
    test::MessageCapture boxes;
    const std::string out = test::TestPath("twice" + std::to_string(i) + ".avi");
    boxes.AnswerFile(out);
    f.Item("ExportasAVI1")->trigger();
    ASSERT_EQ(boxes.Count(), 0u);
    files[i] = test::ReadFile(out);
    ASSERT_GT(files[i].size(), 1000u);
  }
  EXPECT_TRUE(files[0] == files[1]);
}

TEST(ExportCommands, SizeEditsKeepTheAspect) {
  TOutputSizeForm f;
  f.Aspect = 1024.0f / 768.0f;
  f.KeepAspect->setChecked(true);
  f.OutWidth->setText("800");
  EXPECT_EQ(f.OutHeight->text().toStdString(), "600");
  f.OutHeight->setText("601");
  EXPECT_EQ(f.OutWidth->text().toStdString(), "801");
  f.KeepAspect->setChecked(false);
  f.OutWidth->setText("8 0 0");
  EXPECT_EQ(f.OutWidth->text().toStdString(), "800");
  EXPECT_EQ(f.Width, 800);
  EXPECT_EQ(f.OutHeight->text().toStdString(), "601");
}

TEST(ExportCommands, SoundPageEncoderList) {
  TFlashOptionsForm f;
  // No MP3 encoder: the box is disabled and unticked, PCM.
  f.Audio->PrepareEncoders({}, false);
  EXPECT_FALSE(f.Audio->UseMP3Check->isEnabled());
  EXPECT_EQ(f.Audio->GetSoundCompression(), 1);
  // A remembered id not in the list: the fourth item, or none.
  f.Audio->SetMP3Available(true);
  f.Audio->UseMP3Check->setChecked(true);
  f.Audio->PrepareEncoders({{"a", 10}, {"b", 11}, {"c", 12}, {"d", 13}, {"e", 14}}, true);
  EXPECT_EQ(f.Audio->GetMP3CodecId(), 13);
  f.Audio->PrepareEncoders({{"x", 20}, {"y", 21}}, true);
  EXPECT_EQ(f.Audio->GetMP3CodecId(), -1);
}

TEST(ExportCommands, CodecDialog) {
  struct {
    int w, h, ew, eh;
  } sizes[] = {{1023, 767, 1024, 768}, {1023, 766, 1020, 764}, {641, 483, 644, 484}};
  for (auto s : sizes) {
    vfw::BitmapInfoHeader f;
    f.biWidth = s.w;
    f.biHeight = s.h;
    TZoCustomICCompressorsDlg::AdjustFormat(&f);
    EXPECT_EQ(f.biWidth, s.ew);
    EXPECT_EQ(f.biHeight, s.eh);
    EXPECT_EQ(f.biSizeImage, uint32_t(s.ew * s.eh * 3));
  }
  vfw::BitmapInfoHeader f;
  f.biWidth = 1024;
  f.biHeight = 768;
  TZoCustomICCompressorsDlg d(&f, -1, -1, 0);
  const int n = d.lbxCompressors->count();
  ASSERT_GE(n, 2);
  EXPECT_EQ(d.lbxCompressors->item(n - 1)->text().toStdString(), "Full Frames (Uncompressed)");
  EXPECT_EQ(d.lbxCompressors->currentRow(), 0);  // the first is the default
  EXPECT_TRUE(d.edtKeyFrameRate->isEnabled());
  test::MessageCapture boxes;
  for (const char* bad : {"0", "x"}) {
    d.edtKeyFrameRate->setText(bad);
    d.btnOkClick();
    EXPECT_NE(d.result(), QDialog::Accepted);
  }
  ASSERT_EQ(boxes.Count(), 2u);
  EXPECT_EQ(boxes.Boxes()[0].text, "Key Frame Rate must be a positive integer value");
  EXPECT_EQ(boxes.Boxes()[0].caption, "Choose AVI Codec");
  EXPECT_EQ(boxes.Boxes()[0].icon, ui::Icon::Error);
  // Uncompressed: no key frames, no quality; the settings say "DIB ".
  d.lbxCompressors->setCurrentRow(n - 1);
  EXPECT_FALSE(d.cbxKeyFrameRate->isEnabled());
  vfw::COMPVARS cv;
  ui::DialogHandler prev = ui::SetDialogHandler([&](const std::string&, void*) { return QDialog::Accepted; });
  EXPECT_EQ(d.Execute(&f, &cv, nullptr, nullptr, nullptr), QDialog::Accepted);
  ui::SetDialogHandler(prev);
  EXPECT_EQ(cv.hic, nullptr);
  EXPECT_EQ(cv.fccHandler, vfw::kHandlerDib);
  EXPECT_EQ(cv.dwFlags, 1u);
  EXPECT_EQ(cv.lDataRate, 300);
  EXPECT_EQ(f.biHeight, 768);
}

TEST(ExportCommands, HtmlPage) {
  MkPlayer doc(nullptr, nullptr);
  const std::string swf = test::TestPath("a&b <c>.swf");
  ASSERT_TRUE(doc.CreateHTML(swf, 800, 600));
  const std::string n = "a&amp;b &lt;c&gt;.swf";
  const std::string url = "a%26b%20%3Cc%3E.swf";
  const std::string want =
      "<HTML>\n<HEAD>\n<TITLE>" + n +
      "</TITLE>\n</HEAD>\n<BODY bgcolor=\"#FFFFFF\">\n<!-- URL's used in the movie-->\n<!-- text used in the "
      "movie-->\n<OBJECT classid=\"clsid:D27CDB6E-AE6D-11cf-96B8-444553540000\"\n codebase=\"" +
      std::string(MkPlayer::kFlashDownload) + "\"\n WIDTH=800 HEIGHT=600>\n <PARAM NAME=movie VALUE=\"" + url +
      "\"> <PARAM NAME=quality VALUE=high> <PARAM NAME=bgcolor VALUE=#FFFFFF> <EMBED src=\"" + url +
      "\" quality=high bgcolor=#FFFFFF  WIDTH=800 HEIGHT=600 TYPE=\"application/x-shockwave-flash\" "
      "PLUGINSPAGE=\"" +
      MkPlayer::kFlashPlayerPage + "\"></EMBED>\n</OBJECT>\n</BODY>\n</HTML>\n";
  EXPECT_EQ(test::ReadFile(test::TestPath("a&b <c>.html")), want);
  std::string out;
  EXPECT_FALSE(doc.CreateHTML(test::TestPath("no/such/dir/x.swf"), 1, 1));
}

}  // namespace
}  // namespace qx::editor
