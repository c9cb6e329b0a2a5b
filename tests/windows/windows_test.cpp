// The shared windows as a user meets them: the progress window's bar and
// Cancel, the splash window's close rule, the about box, the Yes/No dialog.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <filesystem>

#include "windows/aboutform.h"
#include "windows/appwindow.h"
#include "windows/progressform.h"
#include "windows/splashform.h"
#include "windows/zodialog.h"
#include "tests/support/qt/when_modal.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/message_capture.h"
#include "tests/support/test_env.h"

using namespace qx::windows;
using qx::test::PumpFor;
using qx::test::PumpUntil;

namespace {

using qx::test::WhenModal;

// Sends only a left-button press at (2,2), no release, straight to the widget with sendEvent, so
// whatever the press does has happened when this returns.
void Click(QWidget* w) {
  QPoint p(2, 2);
  QMouseEvent press(QEvent::MouseButtonPress, p, w->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(w, &press);
}

// The bar is done times 100 over total, truncated (3 and 1 give 33), 0 when total is 0 and clipped
// at 100; the last case must still give 100, which a 32-bit product of 0xFFFFFFFF and 100 could
// not hold.
TEST(ProgressForm, BarFollowsDoneOverTotalAndReportsCancel) {
  TProgressForm form;
  struct Case {
    int64_t total, done;
    int bar;
  } cases[] = {
      {0, 5, 0},        // nothing to measure against
      {100, 0, 0},
      {100, 50, 50},
      {3, 1, 33},       // truncated
      {3, 2, 66},
      {100, 150, 100},  // beyond the end: the bar's range clips it
      {0xFFFFFFFFLL, 0xFFFFFFFFLL, 100},
  };
  // Each callback writes the form's cancel flag into the caller's value; it starts as the opposite
  // of the flag so a missing write shows up.
  for (bool flag : {false, true}) {
    form.SetCancelFlag(flag);
    for (const Case& c : cases) {
      bool cancel = !flag;
      form.ProgressCallback(c.total, c.done, 0, 0, &cancel);
      EXPECT_EQ(form.ProgressBar->value(), c.bar) << c.total << " " << c.done;
      EXPECT_EQ(cancel, flag);
    }
  }
}

// BeginOperation titles the form, shows it, disables the main window and enables Cancel when
// asked; EndOperation undoes all of that.
TEST(ProgressForm, CancelClickedDuringAnOperationReachesTheCaller) {
  QWidget main;
  main.resize(600, 400);
  main.show();
  SetAppMainWindow(&main);
  TProgressForm form;
  EXPECT_EQ(form.windowTitle(), "Please wait...");
  form.BeginOperation("Saving movie...", true);
  EXPECT_EQ(form.windowTitle(), "Saving movie...");
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(main.isEnabled());
  EXPECT_TRUE(form.Cancel->isEnabled());

  // The user clicks Cancel while the operation pumps messages; the operation
  // sees it at its next callback.
  TProgressForm::Callback cb = form.BoundCallback();
  // The click is queued on a zero timer, so it runs only when a callback pumps events; the loop
  // stops on the first callback that reports it.
  QTimer::singleShot(0, form.Cancel, [&] { form.Cancel->click(); });
  bool cancel = false;
  int calls = 0;
  for (int done = 0; done < 1000 && !cancel; ++done, ++calls) cb(1000, done, 0, 0, &cancel);
  ASSERT_TRUE(cancel);
  EXPECT_GE(calls, 2);  // the click lands inside one callback and is reported by the next
  // The caller still learns of the Cancel although closing clears the flag.
  EXPECT_TRUE(form.EndOperation());
  EXPECT_FALSE(form.isVisible());
  EXPECT_FALSE(form.CancelFlag());
  EXPECT_TRUE(main.isEnabled());
  // The next operation starts clean.
  form.BeginOperation("Compacting movie...", false);
  EXPECT_FALSE(form.Cancel->isEnabled());
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(&form, &esc);  // Cancel is disabled: Escape does nothing
  EXPECT_TRUE(form.isVisible());
  EXPECT_FALSE(form.EndOperation());
  EXPECT_TRUE(form.Cancel->isEnabled());
  SetAppMainWindow(nullptr);
}

// Closing resets a pending cancel; the save dialog's defaults are set when the form is built.
TEST(ProgressForm, ClosingClearsAnUnconsumedCancel) {
  TProgressForm form;
  form.show();
  form.Cancel->click();
  EXPECT_TRUE(form.CancelFlag());
  form.close();
  EXPECT_FALSE(form.CancelFlag());
  EXPECT_EQ(form.SaveDialog.defaultExt, "avi");
  EXPECT_EQ(form.SaveDialog.filter, "Video Files (*.avi)|*.avi");
  EXPECT_TRUE(form.SaveDialog.overwritePrompt);
}

// The form's frame is centred on the main window's frame: its left is the main left plus half the
// main width minus half its own width, and likewise for the top.
TEST(ProgressForm, ShowsCentredOverTheMainWindow) {
  QWidget main;
  main.setGeometry(100, 80, 800, 600);
  main.show();
  SetAppMainWindow(&main);
  TProgressForm form;
  form.show();
  QRect m = main.frameGeometry();
  QRect f = form.frameGeometry();
  EXPECT_EQ(f.left(), m.left() + m.width() / 2 - f.width() / 2);
  EXPECT_EQ(f.top(), m.top() + m.height() / 2 - f.height() / 2);
  EXPECT_EQ(form.size(), QSize(328, 101));
  form.close();
  SetAppMainWindow(nullptr);
}

// The version label starts 6 pixels after the name label's last pixel (right() + 1 is the first
// pixel past it). The first close only arms the splash, the second closes it.
TEST(Splash, ShowsTitleAndShortVersion) {
  ShowSplash(10000, "Quellix Player", false);
  TZoSplashForm* s = ZoSplashForm();
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->isVisible());
  EXPECT_EQ(s->size(), QSize(480, 350));
  EXPECT_EQ(s->NameLabel->text(), "Quellix Player");
  EXPECT_EQ(s->NameLabel->pos(), QPoint(24, 274));
  EXPECT_EQ(s->VersionLabel->text(), "1.0.0");
  EXPECT_EQ(s->VersionLabel->x(), s->NameLabel->geometry().right() + 1 + 6);
  s->close();
  s->close();
  EXPECT_EQ(ZoSplashForm(), nullptr);
}

// After its display time a 50 ms splash becomes Closable but stays open; a click before that does
// nothing, a click after it closes the splash at once.
TEST(Splash, TimerAloneOnlyArmsIt) {
  ShowSplash(50, "Quellix Player", false);
  TZoSplashForm* s = ZoSplashForm();
  ASSERT_NE(s, nullptr);
  Click(s->imgSplash);  // not armed yet: a click does nothing
  EXPECT_EQ(ZoSplashForm(), s);
  EXPECT_FALSE(s->Closable);
  ASSERT_TRUE(PumpUntil([&] { return s->Closable; }));
  PumpFor(100);
  ASSERT_EQ(ZoSplashForm(), s);
  EXPECT_TRUE(s->isVisible());
  Click(s->NameLabel);  // armed: a click closes it at once
  EXPECT_EQ(ZoSplashForm(), nullptr);
  PumpFor(20);
}

// The program's close only arms the splash, which then closes by itself when the 400 ms pass; the
// 360 bound allows for early timers.
TEST(Splash, ProgramRequestThenItClosesAtTheDisplayTime) {
  QElapsedTimer t;
  t.start();
  ShowSplash(400, "Quellix Player", false);
  TZoSplashForm* s = ZoSplashForm();
  ASSERT_NE(s, nullptr);
  s->close();  // the program's request only arms it
  EXPECT_EQ(ZoSplashForm(), s);
  ASSERT_TRUE(PumpUntil([] { return ZoSplashForm() == nullptr; }));
  EXPECT_GE(t.elapsed(), 360);  // coarse timers may fire a little early
}

// A second close request closes at once, even with a minute of display time left; events left from
// it are pumped before the test ends.
TEST(Splash, SecondRequestClosesAtOnce) {
  ShowSplash(60000, "Quellix Recorder", false);
  ASSERT_NE(ZoSplashForm(), nullptr);
  ZoSplashForm()->close();
  ASSERT_NE(ZoSplashForm(), nullptr);
  ZoSplashForm()->close();
  EXPECT_EQ(ZoSplashForm(), nullptr);
  PumpFor(20);
}

// Shown modally, ShowSplash returns only once the splash closed. The first call waits out its 300
// ms; in the second a timer set beforehand fires inside the modal loop, and one close ends it well
// before 60 s.
TEST(Splash, ModalClosesAtTheDisplayTimeOrAtOneRequest) {
  QElapsedTimer t;
  t.start();
  ShowSplash(300, "Quellix Recorder", true);  // returns when it closed
  EXPECT_GE(t.elapsed(), 270);
  EXPECT_EQ(ZoSplashForm(), nullptr);

  // Armed from the start: one request closes it.
  t.restart();
  QTimer::singleShot(50, [] {
    if (ZoSplashForm()) ZoSplashForm()->close();
  });
  ShowSplash(60000, "Quellix Recorder", true);
  EXPECT_LT(t.elapsed(), 30000);
  EXPECT_EQ(ZoSplashForm(), nullptr);
}

// In these cases a file name holding "recorder" in any case gives "Recorder" and the others, this
// test binary included, give "Player"; the form built below therefore says Player.
TEST(AboutBox, NamesTheProgramAndItsVersion) {
  struct {
    const char* file;
    const char* word;
  } cases[] = {{"Quellix Recorder.exe", "Recorder"}, {"mkrecorder.EXE", "Recorder"},
               {"quellix-recorder", "Recorder"}, {"quellix-player", "Player"},
               {"Quellix Player.exe", "Player"}, {"editor_windows_tests", "Player"}};
  for (const auto& c : cases) EXPECT_EQ(AboutProgramWord(c.file), c.word) << c.file;

  TAboutMkForm form;
  EXPECT_EQ(form.windowTitle(), "About Player");
  EXPECT_EQ(form.UtilityNameLabel->text(), "Quellix Player");
  EXPECT_EQ(form.lbVersion->text(), "Version 1.0.0");
  EXPECT_EQ(form.lbBuild->text(), "Build 0");
  EXPECT_EQ(form.size(), QSize(384, 361));
  EXPECT_EQ(form.OK->text(), "OK");
  EXPECT_TRUE(form.OK->isDefault());
  EXPECT_EQ(form.findChild<QWidget*>("InfoGroup")->property("title").toString(),
            " For more information about Quellix ");
}

// WhenModal runs the callback once the modal window is up; clicking OK is what lets ShowAboutBox
// return.
TEST(AboutBox, ShownModallyUntilOk) {
  bool seen = false;
  WhenModal([&](QWidget* m) {
    seen = m->windowTitle() == "About Player";
    m->findChild<QPushButton*>("OK")->click();
  });
  ShowAboutBox();
  EXPECT_TRUE(seen);
}

// With PATH set to an empty folder no opener is found and each link shows its message box. A
// script that logs its arguments is then put there, and the log is read by pumping, since it may
// fill after the calls return.
TEST(AboutBox, LinksOpenThroughTheDesktopOrSayWhatIsMissing) {
  const char* oldPath = getenv("PATH");
  std::string saved = oldPath ? oldPath : "";
  std::string bin = qx::test::TestPath("bin");
  std::filesystem::create_directories(bin);
  TAboutMkForm form;

  // No opener at all.
  setenv("PATH", bin.c_str(), 1);
  {
    qx::test::MessageCapture boxes;
    form.GotoZoWebsiteClick();
    form.lEmail1Click(form.lEmail2);
    ASSERT_EQ(boxes.Count(), 2u);
    EXPECT_EQ(boxes.Texts()[0], "The system couldn't find default Web browser.");
    EXPECT_EQ(boxes.Texts()[1], "The system couldn't find default E-mail client.");
  }
  // An opener that records its arguments, one per line.
  std::string log = qx::test::TestPath("opened.txt");
  qx::test::WriteFile(bin + "/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + log + "'; done\n");
  std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
  form.lEmail1Click(form.lEmail2);
  form.GotoZoWebsiteClick();
  // PATH is restored before the assertions below, which can return early.
  setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(PumpUntil([&] { return qx::test::ReadFile(log).size() >= 60; }));
  // The mail link was clicked first, so its mailto address must be the log's first line; the
  // product page may follow anywhere.
  EXPECT_EQ(qx::test::ReadFile(log) .find("mailto:support@corvane.example\n"), 0u);
  EXPECT_NE(qx::test::ReadFile(log).find(std::string(kProductPage) + "\n"), std::string::npos);
}

// Yes with the box checked returns Yes and writes true into the flag; the dialog object stays
// alive for reuse.
TEST(ZoDialog, AnswersAndKeepsTheDontAskBox) {
  bool dontAsk = false;
  std::string text;
  WhenModal([&](QWidget* m) {
    text = m->findChild<QPlainTextEdit*>("mmText")->toPlainText().toStdString();
    m->findChild<QCheckBox*>("cbxDontShowAgain")->setChecked(true);
    m->findChild<QPushButton*>("btnYes")->click();
  });
  EXPECT_EQ(ShowZoDialog("Delete Frames", "Delete the selected frames?", &dontAsk), qx::ui::Answer::Yes);
  EXPECT_TRUE(dontAsk);
  EXPECT_EQ(text, "Delete the selected frames?");
  TZoDialog* first = ZoDialog();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->windowTitle(), "Delete Frames");

  // The same window again; the box starts from the flag; Escape is No.
  dontAsk = false;
  bool boxWas = true;
  WhenModal([&](QWidget* m) {
    boxWas = m->findChild<QCheckBox*>("cbxDontShowAgain")->isChecked();
    QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(m, &esc);
  });
  EXPECT_EQ(ShowZoDialog("Question", "Again?", &dontAsk), qx::ui::Answer::No);
  EXPECT_FALSE(boxWas);
  EXPECT_FALSE(dontAsk);
  EXPECT_EQ(ZoDialog(), first);

  // Closed from the title bar: Cancel.
  WhenModal([&](QWidget* m) { m->close(); });
  // Closing from the title bar answers Cancel, and a null flag pointer is accepted.
  EXPECT_EQ(ShowZoDialog("Question", "Closed?", nullptr), qx::ui::Answer::Cancel);
  EXPECT_EQ(first->btnYes->text(), "Yes");
  EXPECT_EQ(first->btnNo->text(), "No");
  EXPECT_EQ(first->cbxDontShowAgain->text(), "Don't ask again");
}

}  // namespace
