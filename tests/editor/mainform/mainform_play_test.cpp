// Playing in the main window, the menu and button states, the File menu
// and the settings, headless.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <sys/inotify.h>
#include <unistd.h>
#include <algorithm>
#include <cstring>

#include "editor/mainform/mainform.h"
#include "editor/mainform/playerdocument.h"
#include "editor/mainform/playrules.h"
#include "editor/mainform/propertiesform.h"
#include "engine/format/actions.h"
#include "engine/frames/zoframemanager.h"
#include "platform/registry/registry.h"
#include "tests/editor/mainform/test_movie.h"
#include "tests/support/audio/pulse_server.h"
#include "tests/support/message_capture.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/qt/when_modal.h"
#include "tests/support/stored_values.h"
#include "tests/support/test_env.h"

namespace qx::editor {
namespace {

using Args = std::vector<std::string>;
constexpr int kDeadlineMs = 30000;

TEST(PlayRules, PauseDecisionTable) {
  struct Case {
    PauseInputs in;
    bool pauses;
    const char* what;
  } cases[] = {
      {{}, false, "nothing in the frame"},
      {{.hasMarker = true}, false, "a marker, Markers off, no own pause"},
      {{.hasMarker = true, .onMarkers = true}, true, "a marker with Markers on"},
      {{.hasMarker = true, .markerWaits = true}, true, "a marker that pauses by itself"},
      {{.ignorePauses = true, .hasMarker = true, .markerWaits = true, .onMarkers = true}, false, "Ignore Pauses"},
      {{.ignorePauses = true, .hasText = true, .textWaits = true, .click = true, .onClicks = true}, false,
       "Ignore Pauses over a text box and a click"},
      {{.hasText = true}, false, "a text box, Text Boxes off"},
      {{.hasText = true, .textWaits = true}, true, "a text box that pauses by itself"},
      {{.hasText = true, .onTexts = true}, true, "a text box with Text Boxes on"},
      {{.click = true}, false, "a click, Mouse Clicks off"},
      {{.click = true, .onClicks = true}, true, "a click with Mouse Clicks on"},
      {{.onMarkers = true, .onTexts = true, .onClicks = true}, false, "options on, frame empty"},
      {{.hasMarker = true, .markerWaits = true, .click = true, .onClicks = true}, true, "marker and click"},
  };
  for (const auto& c : cases) EXPECT_EQ(PausesAt(c.in), c.pauses) << c.what;
}

TEST(PlayRules, KeyTextBlinksOnTheFrameTicks) {
  KeyTextBlink k;
  k.Step("Ctrl+A");
  std::vector<int> toggles;
  bool red = k.red;
  int emptiedAt = -1;
  for (int frame = 0; frame < 40; ++frame) {
    // Ticks 0..5: bold red.
    if (k.tick <= 5) {
      EXPECT_TRUE(k.bold) << k.tick;
      EXPECT_TRUE(k.red) << k.tick;
      EXPECT_EQ(k.Shown(true), "Ctrl+A");
    } else {
      EXPECT_FALSE(k.bold) << k.tick;
    }
    if (k.red != red) toggles.push_back(k.tick);
    red = k.red;
    if (k.text.empty() && emptiedAt < 0) emptiedAt = k.tick;
    if (k.tick == 25) break;
    k.Step("");
  }
  EXPECT_EQ(toggles, (std::vector<int>{8, 11, 14, 17, 20, 23}));
  k.Step("");
  EXPECT_EQ(k.tick, 26);
  EXPECT_EQ(k.text, "");
  EXPECT_EQ(k.Shown(false), "");
  // While black it blinks off when playing, stays visible when stopped.
  KeyTextBlink b;
  b.Step("X");
  for (int i = 0; i < 8; ++i) b.Step("");  // tick 8: toggled to black
  EXPECT_FALSE(b.red);
  EXPECT_EQ(b.Shown(true), "");
  EXPECT_EQ(b.Shown(false), "X");
  // A new key press starts again.
  b.Step("B");
  EXPECT_EQ(b.tick, 0);
  EXPECT_TRUE(b.bold);
  EXPECT_TRUE(b.red);
  EXPECT_EQ(b.text, "B");
}

class PlayTest : public ::testing::Test {
 protected:
  std::string WriteMovie(test::MovieBuilder m, const std::string& name = "movie.qxr") {
    std::string path = test::TestPath(name);
    EXPECT_TRUE(m.WriteQXR(path));
    return path;
  }
  std::string WriteMovie(const std::string& name = "movie.qxr") { return WriteMovie(test::TestMovie(), name); }
  std::unique_ptr<TMainForm> Open(const Args& args) {
    auto form = std::make_unique<TMainForm>(args);
    form->show();
    EXPECT_TRUE(test::PumpUntil([&] { return form->nTotalFrames > 0 || !form->isVisible(); }));
    return form;
  }
  static bool Key(TMainForm& f, int key) {
    QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier);
    return f.ApplicationEventsMessage(f.PlayPanel, &e);
  }
  static ::testing::AssertionResult WaitStopped(TMainForm& f) {
    if (test::PumpUntil([&] { return !f.fPlay && !f.Document()->IsPlaying(); }, kDeadlineMs))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "still playing: frame " << f.nCurrentFrame << " fPlay " << f.fPlay
                                         << " fPaused " << f.fPaused << " waiting " << f.fWaitForUser
                                         << " document playing " << f.Document()->Doc().fPlaying << " thread "
                                         << f.Document()->GetPlayer()->IsPlaying();
  }
  test::MessageCapture boxes_;
};

TEST_F(PlayTest, CommandsFollowThePlayingState) {
  auto f = Open({"/usr/bin/quellix-player", "/e", WriteMovie()});
  ASSERT_EQ(f->nTotalFrames, 12);
  TMainForm& m = *f;
  // Stop while stopped does nothing.
  m.PlayerCommand(0);
  EXPECT_FALSE(m.fPlay);
  // Moves while stopped.
  m.PlayerCommand(3);
  EXPECT_EQ(m.nCurrentFrame, 11);
  m.PlayerCommand(5);  // next at the last frame: stays
  EXPECT_EQ(m.nCurrentFrame, 11);
  m.PlayerCommand(4);
  EXPECT_EQ(m.nCurrentFrame, 10);
  m.PlayerCommand(2);
  EXPECT_EQ(m.nCurrentFrame, 0);
  m.PlayerCommand(4);  // previous at frame 0: stays
  EXPECT_EQ(m.nCurrentFrame, 0);
  m.PlayerCommand(5);
  EXPECT_EQ(m.nCurrentFrame, 1);

  // Playing, paused by the user: every command but stop is ignored.
  m.PlayerCommand(1);
  EXPECT_TRUE(m.fPlay);
  EXPECT_EQ(m.windowTitle().toStdString().find("(paused)"), std::string::npos);
  m.Resume11Click();
  EXPECT_TRUE(m.fPaused);
  EXPECT_EQ(m.Item("Resume1")->text(), "Resume");
  EXPECT_NE(m.windowTitle().toStdString().find(" (paused)"), std::string::npos);
  ASSERT_TRUE(test::PumpUntil([&] { return m.Document()->GetPlayer()->IsPaused(); }, kDeadlineMs));
  const int at = m.nCurrentFrame;
  for (unsigned c : {1u, 2u, 3u, 4u, 5u}) m.PlayerCommand(c);
  test::PumpUntil([] { return false; }, 200);
  EXPECT_TRUE(m.fPlay);
  EXPECT_EQ(m.nCurrentFrame, at);
  // Only the stop and pause items are usable while playing.
  EXPECT_TRUE(m.Item("Stop1")->isEnabled());
  EXPECT_TRUE(m.Item("Resume1")->isEnabled());
  EXPECT_FALSE(m.Item("Play1")->isEnabled());
  EXPECT_FALSE(m.Item("File1")->isEnabled());
  EXPECT_TRUE(m.Item("PlayBtn")->isEnabled() || m.nCurrentFrame == 11);

  m.Stop11Click();
  ASSERT_TRUE(WaitStopped(m));
  EXPECT_FALSE(m.fPaused);
  EXPECT_EQ(m.windowTitle().toStdString().find("(paused)"), std::string::npos);
  EXPECT_EQ(m.nCurrentFrame, at);
  EXPECT_TRUE(m.Item("Play1")->isEnabled());
  EXPECT_TRUE(m.Item("File1")->isEnabled());
  EXPECT_FALSE(m.Item("Stop1")->isEnabled());
}

TEST_F(PlayTest, PlaysToTheEndAndLoopsOnlyWhenAsked) {
  auto f = Open({"/usr/bin/quellix-player", "/e", WriteMovie()});
  ASSERT_EQ(f->nTotalFrames, 12);
  TMainForm& m = *f;
  m.PlayerCommand(1);
  ASSERT_TRUE(WaitStopped(m));
  EXPECT_EQ(m.nCurrentFrame, 11);
  EXPECT_FALSE(m.Item("PlayBtn")->isEnabled());  // at the last frame

  // Loop: the end of play starts again from frame 0.
  m.Item("AutoRestart1")->trigger();
  EXPECT_TRUE(m.fLoop);
  EXPECT_TRUE(m.Item("Loop11")->isChecked());
  m.PlayerCommand(2);
  m.PlayerCommand(1);
  bool sawEnd = false;
  ASSERT_TRUE(test::PumpUntil(
      [&] {
        if (m.nCurrentFrame >= 10) sawEnd = true;
        return sawEnd && m.fPlay && m.nCurrentFrame < 5;
      },
      kDeadlineMs));
  m.PlayerCommand(0);
  ASSERT_TRUE(WaitStopped(m));
  test::PumpUntil([] { return false; }, 300);
  EXPECT_FALSE(m.fPlay) << "a stop does not restart";

  // A selected range restarts from its first frame and holds the stop at its last.
  m.Item("Loop11")->trigger();
  EXPECT_FALSE(m.fLoop);
  m.ShowFrame(2, false);
  m.SetSelection(2, 6);
  m.PlayerCommand(1);
  ASSERT_TRUE(WaitStopped(m));
  EXPECT_EQ(m.nCurrentFrame, 6);
}

TEST_F(PlayTest, MarkerPausesUntilAKey) {
  auto f = Open({"/usr/bin/quellix-player", "/e", WriteMovie()});
  ASSERT_EQ(f->nTotalFrames, 12);
  TMainForm& m = *f;
  m.Item("PauseOnMarkers1")->trigger();
  ASSERT_TRUE(m.fPauseOnMarkers);
  ASSERT_TRUE(m.Item("PauseOnMarkers1")->isChecked());
  m.PlayerCommand(1);
  ASSERT_TRUE(test::PumpUntil([&] { return m.fWaitForUser; }, kDeadlineMs));
  EXPECT_TRUE(m.fPaused);
  EXPECT_EQ(m.StatusText(0), "Click mouse button or press any key to continue...");
  ASSERT_TRUE(test::PumpUntil([&] { return m.nCurrentFrame == 3; }, kDeadlineMs));
  EXPECT_EQ(m.StatusText(1), " Marker: Chapter one");
  EXPECT_TRUE(m.Document()->GetPlayer()->DrawPauseImage());
  EXPECT_TRUE(Key(m, Qt::Key_A));
  EXPECT_FALSE(m.fWaitForUser);
  EXPECT_EQ(m.StatusText(0), "");
  ASSERT_TRUE(WaitStopped(m));
  EXPECT_EQ(m.nCurrentFrame, 11);

  // Ignore Pauses clears and disables the options; the marker no longer stops.
  m.Item("IgnorePauses1")->trigger();
  EXPECT_TRUE(m.fIgnorePauses);
  EXPECT_FALSE(m.fPauseOnMarkers);
  EXPECT_FALSE(m.Item("PauseOnMarkers1")->isEnabled());
  EXPECT_TRUE(m.Item("PauseOnMarkers1")->isChecked());
  m.PlayerCommand(2);
  m.PlayerCommand(1);
  ASSERT_TRUE(WaitStopped(m));  // would wait forever at a pause
  EXPECT_EQ(m.nCurrentFrame, 11);
  // Off again: the options come back with their checks.
  m.Item("IgnorePauses1")->trigger();
  EXPECT_TRUE(m.fPauseOnMarkers);
  EXPECT_TRUE(m.Item("PauseOnMarkers1")->isEnabled());
}

TEST_F(PlayTest, MenuStatesAsATable) {
  TMainForm f;
  f.show();
  test::PumpUntil([] { return false; }, 50);
  // Items with a command in this window, per state: no movie, stopped, playing.
  struct Row {
    const char* item;
    bool none, stopped, playing;
  } rows[] = {
      {"File1", true, true, false},     {"Recorder1", true, true, false}, {"Help1", true, true, false},
      {"Edit1", false, true, false},    {"Marker1", false, true, false},  {"Tools1", false, true, false},
      {"Clipping1", false, true, false}, {"MovieSize1", false, true, false}, {"Movie1", false, true, true},
      {"Play1", false, true, false},    {"Home1", false, true, false},    {"End1", false, true, false},
      {"Next1", false, true, false},    {"Prev1", false, true, false},    {"AutoRestart1", false, true, false},
      {"Play11", false, true, false},   {"Loop11", false, true, false},   {"About11", false, true, false},
      // Nothing to stop or pause without a movie.
      {"Stop1", false, false, true},    {"Resume1", false, false, true},  {"Stop11", false, false, true},
      {"OpenFileBtn", true, true, false}, {"SaveFileBtn", false, true, false}, {"View1", true, true, true},
  };
  struct State {
    bool has, none, playing;
  } states[] = {{false, true, false}, {true, false, false}, {false, false, true}};
  for (int s = 0; s < 3; ++s) {
    f.EnableMainMenu(states[s].has, states[s].none, states[s].playing);
    for (const Row& r : rows) {
      const bool want = s == 0 ? r.none : s == 1 ? r.stopped : r.playing;
      EXPECT_EQ(f.Item(r.item)->isEnabled(), want) << r.item << " in state " << s;
    }
  }
  // Zoom items follow the scale.
  f.Scale = 0.25f;
  f.EnableMainMenu(true, false, false);
  EXPECT_FALSE(f.Item("ZoomOut11")->isEnabled());
}

TEST_F(PlayTest, PlayerButtonsAtTheEnds) {
  auto f = Open({"/usr/bin/quellix-player", "/e", WriteMovie()});
  ASSERT_EQ(f->nTotalFrames, 12);
  TMainForm& m = *f;
  auto enabled = [&](const char* n) { return m.Item(n)->isEnabled(); };
  m.ShowFrame(0, false);
  EXPECT_TRUE(enabled("PlayBtn"));
  EXPECT_TRUE(enabled("EndBtn"));
  EXPECT_TRUE(enabled("NextFrameBtn"));
  EXPECT_FALSE(enabled("StartBtn"));
  EXPECT_FALSE(enabled("PrevFrameBtn"));
  EXPECT_FALSE(enabled("StopBtn"));
  m.ShowFrame(11, false);
  EXPECT_FALSE(enabled("PlayBtn"));
  EXPECT_FALSE(enabled("EndBtn"));
  EXPECT_FALSE(enabled("NextFrameBtn"));
  EXPECT_TRUE(enabled("StartBtn"));
  EXPECT_TRUE(enabled("PrevFrameBtn"));
  // No frame shown: both directions are offered.
  m.nCurrentFrame = -1;
  m.EnablePlayerButtons(true);
  EXPECT_TRUE(enabled("StartBtn"));
  EXPECT_TRUE(enabled("PlayBtn"));
  // No movie: all off.
  m.Close1Click();
  EXPECT_EQ(m.nTotalFrames, 0);
  for (const char* n : {"StartBtn", "PrevFrameBtn", "StopBtn", "PlayBtn", "NextFrameBtn", "EndBtn"})
    EXPECT_FALSE(enabled(n)) << n;
  EXPECT_TRUE(enabled("OpenFileBtn"));
  EXPECT_FALSE(enabled("SaveFileBtn"));
  EXPECT_FALSE(enabled("Close1"));
  EXPECT_EQ(m.windowTitle(), "Quellix Player");
}

TEST_F(PlayTest, RecentFiles) {
  TMainForm f;
  auto entries = [&] { return std::vector<std::string>(f.MRU.begin(), f.MRU.end()); };
  for (const char* n : {"/m/e.qxr", "/m/d.qxr", "/m/c.qxr", "/m/b.qxr", "/m/a.qxr"}) f.AddToMRU(n);
  EXPECT_EQ(entries(), (std::vector<std::string>{"/m/a.qxr", "/m/b.qxr", "/m/c.qxr", "/m/d.qxr", "/m/e.qxr"}));
  for (int i = 1; i <= 5; ++i) EXPECT_TRUE(f.Item(("mru" + std::to_string(i)).c_str())->isVisible());
  EXPECT_EQ(f.Item("mru3")->text(), "3 /m/c.qxr");
  // Entry 3 again, spelt otherwise: it swaps with entry 1, the rest stay.
  f.AddToMRU("/M/C.QXR");
  EXPECT_EQ(entries(), (std::vector<std::string>{"/m/c.qxr", "/m/b.qxr", "/m/a.qxr", "/m/d.qxr", "/m/e.qxr"}));
  EXPECT_EQ(f.Item("mru1")->text(), "1 /m/c.qxr");
  EXPECT_EQ(f.Item("mru3")->text(), "3 /m/a.qxr");
  // A new file pushes the fifth out.
  f.AddToMRU("/m/new.qxr");
  EXPECT_EQ(entries(), (std::vector<std::string>{"/m/new.qxr", "/m/c.qxr", "/m/b.qxr", "/m/a.qxr", "/m/d.qxr"}));
  EXPECT_EQ(f.Item("mru5")->text(), "5 /m/d.qxr");
  // The first of two: only its own caption changes.
  f.AddToMRU("/m/new.qxr");
  EXPECT_EQ(f.MRU[0], "/m/new.qxr");
  EXPECT_EQ(f.MRU[1], "/m/c.qxr");
}

TEST_F(PlayTest, OpeningClosesTheOpenMovieFirst) {
  const std::string first = WriteMovie("first.qxr");
  const std::string second = WriteMovie("second.qxr");
  auto f = Open({"/usr/bin/quellix-player", "/e", first});
  ASSERT_EQ(f->nTotalFrames, 12);
  TMainForm& m = *f;
  EXPECT_EQ(m.MRU[0], first);

  // A missing file: the open movie stays, nothing asked.
  m.OpenFileName = test::TestPath("gone.qxr");
  m.Open1Click();
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"File not found"});
  EXPECT_EQ(boxes_.Boxes().back().caption, "Open File");
  EXPECT_EQ(m.Document()->Doc().FileName, first);

  // A file that is no movie: the old one was closed first; no movie now.
  const std::string bad = test::TestPath("bad.qxr");
  ASSERT_TRUE(test::WriteFile(bad, std::string(300, 'x')));
  m.OpenFileName = bad;
  m.Open1Click();
  EXPECT_EQ(boxes_.Texts().back(), "Cannot open file or bad file format");
  EXPECT_FALSE(m.Document()->IsOpen());
  EXPECT_EQ(m.nTotalFrames, 0);
  EXPECT_EQ(m.MRU[0], first);
  m.OpenFileName = first;
  m.Open1Click();
  ASSERT_EQ(m.nTotalFrames, 12);

  // Modified: the close before the open asks Yes or No.
  m.Document()->Doc().fModified = true;
  m.OpenFileName = second;
  // No: the new movie opens, once, without a second question.
  const size_t asked = boxes_.Count();
  boxes_.Answer(ui::Answer::No);
  m.Open1Click();
  EXPECT_EQ(boxes_.Count(), asked + 1);
  EXPECT_EQ(boxes_.Boxes().back().text, "Do you want to save your changes?");
  EXPECT_EQ(boxes_.Boxes().back().buttons, ui::Buttons::YesNoCancel);
  EXPECT_EQ(m.Document()->Doc().FileName, second);
  EXPECT_EQ(m.nTotalFrames, 12);
  EXPECT_EQ(m.nCurrentFrame, 0);
  EXPECT_EQ(m.MRU[0], second);
  EXPECT_EQ(m.MRU[1], first);
  EXPECT_TRUE(m.Item("Close1")->isEnabled());
  EXPECT_TRUE(m.Item("Save1")->isEnabled());
  m.OpenFileName.clear();

  // The recent-file item opens its entry.
  m.Item("mru2")->trigger();
  EXPECT_EQ(m.Document()->Doc().FileName, first);
  EXPECT_TRUE(m.OpenFileName.empty());
}

TEST_F(PlayTest, PropertiesTitleOfFiftyCharactersSurvivesASave) {
  test::MovieBuilder b = test::TestMovie();
  const std::string movie = WriteMovie(b, "props.qxr");
  auto f = Open({"/usr/bin/quellix-player", "/e", movie});
  ASSERT_EQ(f->nTotalFrames, 12);
  const std::string title(50, 'T');
  std::string shownFrames, shownRes, shownRate;
  test::WhenModal([&](QWidget* w) {
    auto* d = static_cast<TPropertiesForm*>(w);
    shownFrames = d->FramesLabel->text().toStdString();
    shownRes = d->ResLabel->text().toStdString();
    shownRate = d->RateLabel->text().toStdString();
    EXPECT_FALSE(d->btnPCConfig->isEnabled());
    EXPECT_EQ(d->Cancel->text(), "Cancel");
    d->edtTitle->setText(QString::fromStdString(title));
    d->edtRecordedBy->setText("Ann");
    d->mNotes->setPlainText("notes");
    d->OK->click();
  });
  f->Properties1Click();
  EXPECT_EQ(shownFrames, "12 frames, 0.48s");
  EXPECT_EQ(shownRes, "160x120");
  EXPECT_EQ(shownRate, "25 fps");
  EXPECT_TRUE(f->Document()->Doc().fModified);
  ASSERT_TRUE(f->Document()->Doc().SaveFile());
  f->Close1Click();

  MkPlayer again(nullptr, nullptr);
  ASSERT_TRUE(again.OpenFile(movie, false));
  engine::ZoMovie* mv = again.Player->GetMovie();
  const engine::ActionRecord* author = nullptr;
  for (int i = 0; i < mv->Count() && !author; ++i)
    if (mv->GetAction(i)->Type() == engine::kAuthorInfo) author = mv->GetAction(i);
  ASSERT_NE(author, nullptr);
  EXPECT_EQ(author->GetString(engine::act::AuthorInfo::Title), title);
  EXPECT_EQ(author->GetString(engine::act::AuthorInfo::RecordedBy), "Ann");
  EXPECT_EQ(author->GetString(engine::act::AuthorInfo::Notes), "notes");
  // The full title leaves no terminating zero: byte 90 starts the next field.
  EXPECT_EQ(author->Bytes()[89], 'T');
  EXPECT_EQ(author->Bytes()[90], 'A');
}

TEST_F(PlayTest, PropertiesCancelChangesNothing) {
  auto f = Open({"/usr/bin/quellix-player", WriteMovie()});
  ASSERT_EQ(f->nTotalFrames, 12);
  f->PlayerCommand(0);
  ASSERT_TRUE(WaitStopped(*f));
  const int before = f->Document()->GetPlayer()->GetMovie()->Count();
  bool okShown = true;
  QString cancel;
  test::WhenModal([&](QWidget* w) {
    auto* d = static_cast<TPropertiesForm*>(w);
    okShown = d->OK->isVisible();
    cancel = d->Cancel->text();
    d->edtTitle->setText("changed");
    d->Cancel->click();
  });
  f->Properties1Click();
  EXPECT_FALSE(okShown);  // player mode
  EXPECT_EQ(cancel, "Close");
  EXPECT_FALSE(f->Document()->Doc().fModified);
  EXPECT_EQ(f->Document()->GetPlayer()->GetMovie()->Count(), before);
}

// ------------------------------------------------------------ settings

class SettingsTest : public PlayTest {
 protected:
  reg::Key PlayerKey() {
    reg::Key k;
    EXPECT_EQ(reg::Key::Open(reg::Hive::CurrentUser, "Software\\Corvane\\Quellix Player", k, true), reg::Status::Ok);
    return k;
  }
  std::unique_ptr<TMainForm> Shown(const Args& args = {"/usr/bin/quellix-player"}) {
    auto f = std::make_unique<TMainForm>(args);
    f->show();
    test::PumpUntil([] { return false; }, 50);
    return f;
  }
};

TEST_F(SettingsTest, FirstStartKeepsTheWindowsDefaults) {
  auto f = Shown();
  EXPECT_EQ(f->nAutoScroll, 4);
  EXPECT_FALSE(f->fAutoScrollSmooth);
  EXPECT_TRUE(f->Item("AutoScroll121")->isChecked());
  EXPECT_TRUE(f->fCheckOnStartup);
  EXPECT_EQ(f->nFramesPerSec, 25);
  EXPECT_FALSE(f->fIgnorePauses);
  EXPECT_FALSE(f->fLoop);
  for (int i = 1; i <= 5; ++i) EXPECT_FALSE(f->Item(("mru" + std::to_string(i)).c_str())->isVisible());
  EXPECT_TRUE(reg::Key::Exists(reg::Hive::CurrentUser, "Software\\Corvane\\Quellix Player"));
}

TEST_F(SettingsTest, RoundTripPerModeAndShared) {
  {
    auto f = Shown();  // edit mode
    f->move(40, 50);
    f->resize(700, 500);
    f->AddToMRU("/m/one.qxr");
    f->AutoRestart1Click();  // the Movie menu is off without a movie
    f->Item("PauseOnClicks1")->trigger();
    f->SetFramesPerSec(10);
    f->close();
  }
  {
    auto f = Shown({"/usr/bin/quellix-player"});
    EXPECT_EQ(f->size(), QSize(700, 500));
    EXPECT_TRUE(f->fLoop);
    EXPECT_TRUE(f->Item("AutoRestart1")->isChecked());
    EXPECT_TRUE(f->fPauseOnClicks);
    EXPECT_EQ(f->MRU[0], "/m/one.qxr");
    EXPECT_TRUE(f->Item("mru1")->isVisible());
    EXPECT_EQ(f->nFramesPerSec, 10);
    EXPECT_EQ(f->nMsPerFrame, 100);
    // Player mode has a set of its own: none stored yet, the window keeps its values.
    f->resize(640, 480);
    f->Item("EditMode1")->trigger();
    EXPECT_EQ(f->Mode, kPlayerMode);
    f->resize(600, 400);
    f->Item("EditMode1")->trigger();  // back: edit mode's size again
    EXPECT_EQ(f->Mode, kEditMode);
    EXPECT_EQ(f->size(), QSize(640, 480));
    f->Item("EditMode1")->trigger();
    EXPECT_EQ(f->size(), QSize(600, 400));
  }
  reg::Key k = PlayerKey();
  uint32_t v = 0;
  EXPECT_EQ(k.GetDword("EdAutoRestart", v), reg::Status::Ok);
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(k.GetDword("EdFramesPerSec", v), reg::Status::Ok);
  EXPECT_EQ(v, 10u);
  EXPECT_EQ(k.GetDword("PlMainFormW", v), reg::Status::Ok);
  EXPECT_EQ(v, 600u);
  std::string s;
  EXPECT_EQ(k.GetString("EdMRU1", s), reg::Status::Ok);
  EXPECT_EQ(s, "/m/one.qxr");
}

// Settings as the player stored them in edit mode, in its order.
const std::vector<std::string> kStoredEditSettings = {
    "EdMaximized = dword 0",
    "EdMainFormX = dword 30",
    "EdMainFormY = dword 40",
    "EdMainFormW = dword 700",
    "EdMainFormH = dword 500",
    "CheckOnStartup = dword 0",
    "LastCheckedDate = type3 000000000876e640",
    "EdMRU1 = sz /m/one.qxr",
    "EdMRU2 = sz /m/two.qxr",
    "EdMRU3 = sz ",
    "EdMRU4 = sz ",
    "EdMRU5 = sz ",
    "EdPlayControls = dword 0",
    "EdEditControls = dword 0",
    "EdFileControls = dword 0",
    "EdClippingControls = dword 0",
    "EdTimeline = dword 0",
    "EdStatusBar = dword 0",
    "EdFramebar = dword 0",
    "EdAutoRestart = dword 1",
    "EdEventsList = dword 0",
    "EdMarkEvents = dword 0",
    "EdEventsListX = dword 10",
    "EdEventsListY = dword 20",
    "EdEventsListW = dword 300",
    "EdEventsListH = dword 200",
    "EdRuleAsTime = dword 1",
    "EdAutoCache = dword 0",
    "EdShowMousePath = dword 0",
    "EdViewScale = type3 000000000000e03f",
    "EdAutoScroll = dword 2",
    "EdAutoScrollSmooth = dword 1",
    "EdFramesPerSec = dword 10",
    "EdPrepMetod = dword 1",
    "EdCacheAfterLost = dword 3",
    "EdPauseOnMarkers = dword 1",
    "EdPauseOnClicks = dword 1",
    "EdPauseOnTexts = dword 1",
    "EdIgnorePauses = dword 0",
    "SoundFormat = dword 1024",
    "SoundCompressFormat = dword 1",
    "SoundCompressCodecId = dword 5",
    "SoundCompressOnTheFlyEncoding = dword 1",
    "KWILTextBoxesDialogMode = dword 1",
};

TEST_F(SettingsTest, OldSettingsReadBackAndAreStoredToTheSameBytes) {
  // The stored sound format stands only beside a capture device (without
  // one the player offers no format and stores 0): the test's own sound
  // server is one, and the window is closed once it has asked.
  if (!test::HaveProgram("pulseaudio")) GTEST_SKIP() << "pulseaudio needed";
  test::PulseServer pulse;
  ASSERT_TRUE(pulse.Start());
  reg::Key k = PlayerKey();
  test::PlantLines(k, kStoredEditSettings);
  const std::string bytes = test::StoredBytes(k);
  {
    auto f = Shown();
    ASSERT_TRUE(test::PumpUntil([&] { return f->SoundCaptureKnown(); }, 20000));
    EXPECT_TRUE(f->fSoundCapture);
    EXPECT_EQ(f->Mode, kEditMode);
    EXPECT_EQ(f->MRU[1], "/m/two.qxr");
    EXPECT_EQ(f->nAutoScroll, 2);
    EXPECT_FLOAT_EQ(f->Scale, 0.5f);
    // Written into an empty key, so the order is the writer's own.
    ASSERT_EQ(reg::Key::DeleteTree(reg::Hive::CurrentUser, "Software\\Corvane\\Quellix Player"), reg::Status::Ok);
    f->close();
  }
  k = PlayerKey();
  EXPECT_EQ(test::StoredLines(k), kStoredEditSettings);
  EXPECT_EQ(test::StoredBytes(k), bytes);
}

// Every synced replace of the key's file is a wait on the disk: closing the
// window replaces it once, not once per value.
TEST_F(SettingsTest, ClosingStoresEveryValueInOneReplaceOfTheKey) {
  reg::Key k = PlayerKey();
  auto f = Shown();
  f->SetFramesPerSec(10);
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, k.Dir().c_str(), IN_MOVED_FROM | IN_MOVED_TO), 0);
  f->close();
  // The kernel queued every rename before close() returned; watching the
  // temporary names too keeps it from merging repeated events.
  int replaces = 0;
  alignas(inotify_event) char buf[8192];
  for (ssize_t n; (n = read(watch, buf, sizeof buf)) > 0;)
    for (char* p = buf; p < buf + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      if ((e->mask & IN_MOVED_TO) && e->len && std::strcmp(e->name, ".values") == 0) ++replaces;
      p += sizeof(inotify_event) + e->len;
    }
  ::close(watch);
  EXPECT_EQ(replaces, 1);
  uint32_t v = 0;
  EXPECT_EQ(k.GetDword("EdFramesPerSec", v), reg::Status::Ok);
  EXPECT_EQ(v, 10u);
  EXPECT_EQ(k.GetDword("EdAutoScroll", v), reg::Status::Ok);
  EXPECT_EQ(v, 4u);
}

TEST_F(SettingsTest, AMissingOrMistypedValueEndsItsGroup) {
  {
    auto f = Shown();
    f->move(30, 40);
    f->AddToMRU("/m/x.qxr");
    f->Item("PauseOnTexts1")->trigger();
    f->close();
  }
  // MainFormW gone: left and top apply, later values (recent files) keep the defaults.
  PlayerKey().Delete("EdMainFormW");
  {
    auto f = Shown();
    EXPECT_TRUE(f->MRU[0].empty());
    EXPECT_FALSE(f->fPauseOnTexts);
    EXPECT_EQ(f->nAutoScroll, 4);
  }
  // A value of another type does the same from where it stands.
  {
    auto f = Shown();
    f->Item("PauseOnTexts1")->trigger();
    f->AddToMRU("/m/y.qxr");
    f->close();
  }
  PlayerKey().SetString("EdAutoCache", "yes");
  {
    auto f = Shown();
    EXPECT_EQ(f->MRU[0], "/m/y.qxr");  // before the mistyped value
    EXPECT_FALSE(f->fPauseOnTexts);     // after it
  }
  // The second group has its own defaults.
  PlayerKey().SetString("EdAutoScroll", "x");
  PlayerKey().SetDword("EdAutoScrollSmooth", 1);
  {
    auto f = Shown();
    EXPECT_EQ(f->nAutoScroll, 4);
    EXPECT_FALSE(f->fAutoScrollSmooth);
  }
}

// Each value in turn stored with another type: the first group ends there
// (it and every later value of the group keep the window's own), the two
// update-check values fall back alone, and the autoscroll pair falls back
// together. Seen through what the window stores again.
TEST_F(SettingsTest, EachUnreadableValueEndsItsGroupWhereItIsRead) {
  ::setenv("QX_AUDIO_CAPTURE", "tone:440", 1);  // a capture device: the sound format is kept
  ::setenv("QX_NO_UPDATE_CHECK", "1", 1);
  const std::vector<std::string> firstGroup = {
      "EdMaximized",      "EdMainFormX",       "EdMainFormY",        "EdMainFormW",
      "EdMainFormH",      "CheckOnStartup",    "LastCheckedDate",    "EdMRU1",
      "EdMRU2",           "EdMRU3",            "EdMRU4",             "EdMRU5",
      "EdMarkEvents",     "EdEventsListX",     "EdEventsListY",      "EdEventsListW",
      "EdEventsListH",    "EdTimeline",        "EdFramebar",         "EdStatusBar",
      "EdPlayControls",   "EdEditControls",    "EdFileControls",     "EdClippingControls",
      "EdEventsList",     "EdAutoRestart",     "EdViewScale",        "EdRuleAsTime",
      "EdAutoCache",      "EdShowMousePath",   "EdPauseOnMarkers",   "EdPauseOnClicks",
      "EdPauseOnTexts",   "EdIgnorePauses",    "EdFramesPerSec",     "EdPrepMetod",
      "EdCacheAfterLost", "SoundFormat",       "SoundCompressFormat", "SoundCompressCodecId",
      "SoundCompressOnTheFlyEncoding",         "KWILTextBoxesDialogMode"};
  const std::vector<std::string> secondGroup = {"EdAutoScroll", "EdAutoScrollSmooth"};
  auto nameOf = [](const std::string& line) { return line.substr(0, line.find(" = ")); };
  auto storedAfterLoading = [&](const std::vector<std::string>& lines) {
    reg::Key::DeleteTree(reg::Hive::CurrentUser, "Software\\Corvane\\Quellix Player");
    reg::Key k = PlayerKey();
    test::PlantLines(k, lines);
    {
      auto f = Shown();
      EXPECT_TRUE(test::PumpUntil([&] { return f->SoundCaptureKnown(); }, 20000));
      EXPECT_EQ(reg::Key::DeleteTree(reg::Hive::CurrentUser, "Software\\Corvane\\Quellix Player"), reg::Status::Ok);
      f->close();
    }
    return test::StoredLines(PlayerKey());
  };
  const std::vector<std::string> own = storedAfterLoading({});
  ASSERT_EQ(own.size(), kStoredEditSettings.size());
  auto at = [](const std::vector<std::string>& names, const std::string& n) {
    return std::find(names.begin(), names.end(), n) - names.begin();
  };
  std::vector<std::string> all = firstGroup;
  all.insert(all.end(), secondGroup.begin(), secondGroup.end());
  // A corner where the window fits with its own size too, so that no left or
  // top is moved onto the screen.
  std::vector<std::string> stored = kStoredEditSettings;
  for (auto& l : stored) {
    if (nameOf(l) == "EdMainFormX") l = "EdMainFormX = dword 1";
    if (nameOf(l) == "EdMainFormY") l = "EdMainFormY = dword 2";
  }
  for (const std::string& bad : all) {
    std::vector<std::string> planted = stored, expected = stored;
    for (size_t i = 0; i < planted.size(); ++i) {
      const std::string n = nameOf(planted[i]);
      if (n == bad) planted[i] = n + (planted[i].find(" = dword ") != std::string::npos ? " = sz x" : " = dword 1");
      bool keeps;
      if (at(secondGroup, bad) < 2) keeps = at(secondGroup, n) < 2;
      else if (bad == "CheckOnStartup" || bad == "LastCheckedDate") keeps = n == bad;
      else keeps = at(firstGroup, n) >= at(firstGroup, bad) && at(firstGroup, n) < (long)firstGroup.size();
      // The size applies only once the height is read. Without it the window
      // keeps its own size, wider than the test's screen, so its left is moved
      // to the screen's edge.
      if (bad == "EdMainFormH" && n == "EdMainFormW") keeps = true;
      if ((bad == "EdMainFormY" || bad == "EdMainFormW" || bad == "EdMainFormH") && n == "EdMainFormX") keeps = true;
      // The program's own update answers are read whatever else fails.
      if (n == "CheckOnStartup" || n == "LastCheckedDate") keeps = n == bad;
      if (keeps) expected[i] = own[i];
    }
    EXPECT_EQ(storedAfterLoading(planted), expected) << bad << " unreadable";
  }
  ::unsetenv("QX_NO_UPDATE_CHECK");
  ::unsetenv("QX_AUDIO_CAPTURE");
}

// The update answers are the program's: what one mode stored is what the
// other reads. Answers an older version stored per mode are taken over once
// (the newest date, the flag of the mode that checked last, an "off" on a
// tie) and the per-mode values are gone.
TEST_F(SettingsTest, OneSetOfUpdateAnswersWhateverTheMode) {
  ::setenv("QX_NO_UPDATE_CHECK", "1", 1);
  auto date = [](double d) {
    std::vector<uint8_t> b(8);
    std::memcpy(b.data(), &d, 8);
    return b;
  };
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, double>> planted;  // name, value (a date where the name says so)
    bool check;
    double last;
  };
  const Case cases[] = {
      {"player mode checked last", {{"PlCheckOnStartup", 0}, {"PlLastCheckedDate", 46000}, {"EdCheckOnStartup", 1}, {"EdLastCheckedDate", 45000}}, false, 46000},
      {"edit mode checked last", {{"PlCheckOnStartup", 1}, {"PlLastCheckedDate", 45000}, {"EdCheckOnStartup", 0}, {"EdLastCheckedDate", 46000}}, false, 46000},
      {"one mode only", {{"EdLastCheckedDate", 46000}}, true, 46000},
      {"a tie: off wins", {{"PlCheckOnStartup", 1}, {"EdCheckOnStartup", 0}}, false, 0},
      {"the program's own stand", {{"CheckOnStartup", 1}, {"LastCheckedDate", 47000}, {"PlCheckOnStartup", 0}, {"EdLastCheckedDate", 48000}}, true, 47000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reg::Key::DeleteTree(reg::Hive::CurrentUser, "Software\\Corvane\\Quellix Player");
    reg::Key k = PlayerKey();
    // The window's place in player mode only: edit mode (the window's) has
    // none of its own values yet, as when the launcher restarts the player.
    for (const char* m : {"Pl"})
      test::PlantLines(k, {std::string(m) + "Maximized = dword 0", std::string(m) + "MainFormX = dword 30",
                           std::string(m) + "MainFormY = dword 40", std::string(m) + "MainFormW = dword 700",
                           std::string(m) + "MainFormH = dword 500"});
    for (const auto& [name, v] : c.planted) {
      if (std::string(name).find("Date") != std::string::npos) k.SetBinary(name, date(v));
      else k.SetDword(name, static_cast<uint32_t>(v));
    }
    {
      auto f = Shown();  // edit mode
      EXPECT_EQ(f->fCheckOnStartup, c.check);
      EXPECT_EQ(f->LastCheckedDate, c.last);
      f->Item("EditMode1")->trigger();  // player mode reads the same
      EXPECT_EQ(f->Mode, kPlayerMode);
      EXPECT_EQ(f->fCheckOnStartup, c.check);
      EXPECT_EQ(f->LastCheckedDate, c.last);
    }
    std::vector<std::string> names;
    EXPECT_EQ(PlayerKey().EnumValues(names), reg::Status::Ok);
    for (const auto& n : names) {
      const bool perMode = n.rfind("Pl", 0) == 0 || n.rfind("Ed", 0) == 0;
      EXPECT_FALSE(perMode && (n.ends_with("CheckOnStartup") || n.ends_with("LastCheckedDate"))) << n << " is still stored";
    }
  }
  // An answer given in player mode is the answer in edit mode.
  {
    auto f = Shown();
    f->Item("EditMode1")->trigger();
    f->fCheckOnStartup = false;
    f->LastCheckedDate = 46500;
    f->Item("EditMode1")->trigger();
    EXPECT_EQ(f->Mode, kEditMode);
    EXPECT_FALSE(f->fCheckOnStartup);
    EXPECT_EQ(f->LastCheckedDate, 46500);
  }
  ::unsetenv("QX_NO_UPDATE_CHECK");
}

TEST_F(SettingsTest, IgnorePausesStoredTrueTurnsThePauseOptionsOff) {
  {
    auto f = Shown();
    f->Item("PauseOnMarkers1")->trigger();
    f->Item("PauseOnClicks1")->trigger();
    f->Item("IgnorePauses1")->trigger();
    f->close();
  }
  auto f = Shown();
  EXPECT_TRUE(f->fIgnorePauses);
  EXPECT_TRUE(f->Item("IgnorePauses1")->isChecked());
  for (const char* n : {"PauseOnMarkers1", "PauseOnClicks1", "PauseOnTexts1"}) EXPECT_FALSE(f->Item(n)->isEnabled()) << n;
  EXPECT_FALSE(f->fPauseOnMarkers);
  EXPECT_FALSE(f->fPauseOnClicks);
}

TEST_F(SettingsTest, BadStoredValuesFallBack) {
  {
    auto f = Shown();
    f->close();
  }
  PlayerKey().SetDword("EdFramesPerSec", 0);
  std::vector<uint8_t> zero(8, 0);
  PlayerKey().SetBinary("EdViewScale", zero);
  PlayerKey().SetDword("EdMainFormX", static_cast<uint32_t>(-100000));
  PlayerKey().SetDword("EdMainFormY", static_cast<uint32_t>(-100000));
  auto f = Shown();
  EXPECT_EQ(f->nFramesPerSec, 25);
  EXPECT_EQ(f->nMsPerFrame, 40);
  EXPECT_EQ(f->Scale, 1.0f);
  bool onScreen = QGuiApplication::screens().isEmpty();
  for (QScreen* s : QGuiApplication::screens())
    if (s->geometry().intersects(f->frameGeometry())) onScreen = true;
  EXPECT_TRUE(onScreen);
}

TEST_F(SettingsTest, RecorderFirstRunIsResetOnlyWhenItExists) {
  {
    auto f = Shown();
  }
  reg::Key rec;
  ASSERT_EQ(reg::Key::Open(reg::Hive::CurrentUser, "Software\\Corvane\\Quellix Recorder", rec, true), reg::Status::Ok);
  EXPECT_FALSE(rec.HasValue("FirstRun"));
  rec.SetDword("FirstRun", 1);
  reg::Key lm;
  ASSERT_EQ(reg::Key::Open(reg::Hive::LocalMachine, "Software\\Corvane\\Quellix Recorder", lm, true), reg::Status::Ok);
  lm.SetString("Installation Path", "/opt/quellix/quellix-recorder");
  auto f = Shown();
  uint32_t v = 1;
  EXPECT_EQ(rec.GetDword("FirstRun", v), reg::Status::Ok);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(f->RecorderPath, "/opt/quellix/quellix-recorder");
}

// ------------------------------------------------------------ PC configuration

TEST(PCConfig, StylesheetReachesNoFileAndNoNetwork) {
  const std::string secret = test::TestPath("secret.txt");
  ASSERT_TRUE(test::WriteFile(secret, "TOPSECRET"));
  const std::string xml = test::TestPath("Information about this PC.xml");
  ASSERT_TRUE(test::WriteFile(xml, "<?xml version=\"1.0\"?>\n<pc><os>Linux 6</os><cpu cores=\"8\">x86</cpu></pc>\n"));
  struct Case {
    const char* what;
    std::string probe;
  } cases[] = {
      {"a local file", "document('" + secret + "')"},
      {"a file: address", "document('file://" + secret + "')"},
      {"an http address", "document('http://127.0.0.1:9/x.xml')"},
  };
  for (const auto& c : cases) {
    const std::string xsl = test::TestPath("probe.xsl");
    ASSERT_TRUE(test::WriteFile(
        xsl, "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
             "<xsl:template match=\"/\"><html><body><p>OS <xsl:value-of select=\"pc/os\"/></p>"
             "<p>probe [<xsl:value-of select=\"" + c.probe + "\"/>]</p></body></html></xsl:template>"
             "</xsl:stylesheet>"));
    const std::string page = TransformPCInfo(xml, xsl);
    EXPECT_NE(page.find("OS Linux 6"), std::string::npos) << c.what << ": " << page;
    EXPECT_EQ(page.find("TOPSECRET"), std::string::npos) << c.what;
  }
  // An import is refused too; the page falls back to the file's text.
  const std::string importing = test::TestPath("import.xsl");
  ASSERT_TRUE(test::WriteFile(importing, "<xsl:stylesheet version=\"1.0\" xmlns:xsl=\"http://www.w3.org/1999/XSL/Transform\">"
                                         "<xsl:import href=\"probe.xsl\"/></xsl:stylesheet>"));
  const std::string page = TransformPCInfo(xml, importing);
  EXPECT_NE(page.find("Linux 6"), std::string::npos);
  EXPECT_EQ(page.find("TOPSECRET"), std::string::npos);
  // Our own stylesheet shows what the file says.
  const std::string own = TransformPCInfo(xml, QX_REVIEW_XSL);
  EXPECT_NE(own.find("Linux 6"), std::string::npos) << own;
  EXPECT_NE(own.find("cores"), std::string::npos);
  EXPECT_NE(own.find("x86"), std::string::npos);
  // Unreadable file: a page that says so.
  EXPECT_NE(TransformPCInfo(test::TestPath("none.xml"), QX_REVIEW_XSL).find("cannot be read"), std::string::npos);
}

TEST(PCConfig, PackageFileFound) {
  EXPECT_EQ(PackagePCInfoFile({"/t/$$movie.qxr", "/t/$$Information about this PC.xml"}),
            "/t/$$Information about this PC.xml");
  EXPECT_EQ(PackagePCInfoFile({"/t/$$movie.qxr"}), "");
}

}  // namespace
}  // namespace qx::editor

