// Playing in the main window: the player commands, the per-frame and the
// end-of-play callbacks, pauses for the user, and the blinking key text.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QScrollBar>

#include "diagnostics/log.h"
#include "editor/mainform/mainform.h"
#include "editor/mainform/playerdocument.h"
#include "editor/mainform/playrules.h"
#include "engine/format/actions.h"
#include "engine/frames/zoframemanager.h"
#include "platform/common/text.h"

namespace qx::editor {

namespace {
// The command text of panel 0 while the movie waits for the user.
const char* const kContinuePrompt = "Click mouse button or press any key to continue...";
}  // namespace

// Hooks each named menu item or button to its handler and marks it as having one; `bind` quietly
// skips any name that `Item` does not find, so several names can share one command.
void TMainForm::BindPlayAndFileCommands() {
  auto bind = [this](const char* name, std::function<void()> fn) {
    QAction* a = Item(name);
    if (!a) return;
    a->setProperty("qxHasHandler", true);  // the mark AddItem sets for an item with a command
    connect(a, &QAction::triggered, this, [fn] { fn(); });
  };
  for (const char* n : {"Play1", "Play11"}) bind(n, [this] { Play11Click(); });
  for (const char* n : {"Stop1", "Stop11", "StopBtn"}) bind(n, [this] { Stop11Click(); });
  bind("Resume1", [this] { Resume11Click(); });
  for (const char* n : {"Home1", "Rewind11", "StartBtn"}) bind(n, [this] { Rewind11Click(); });
  for (const char* n : {"End1", "EndBtn"}) bind(n, [this] { Last11Click(); });
  for (const char* n : {"Next1", "Forward11", "NextFrameBtn"}) bind(n, [this] { Forward11Click(); });
  for (const char* n : {"Prev1", "Back11", "PrevFrameBtn"}) bind(n, [this] { Back11Click(); });
  // The play button pauses while playing.
  bind("PlayBtn", [this] {
    // While `playBtnPauses_` is set, the play button toggles the pause through `Resume11Click`
    // instead of starting play.
    if (playBtnPauses_) Resume11Click();
    else Play11Click();
  });

  // The add buttons run the add or the edit command the frame allows.
  for (const char* n : {"AddTextBtn", "AddSoundBtn"})
    bind(n, [this, n] {
      // The button's data names the item to run and is read at click time, so a later change of
      // that name takes effect; an empty name runs nothing.
      const QString target = Item(n)->data().toString();
      if (QAction* a = target.isEmpty() ? nullptr : Item(target.toLatin1().constData())) a->trigger();
    });
  for (const char* n : {"Save1", "SaveFileBtn"}) bind(n, [this] { Save1Click(); });
  bind("SaveAs1", [this] { SaveAs1Click(); });
  for (const char* n : {"Compact1", "SaveCompactBtn"}) bind(n, [this] { Compact1Click(); });
  bind("Close1", [this] { Close1Click(); });
  bind("Properties1", [this] { Properties1Click(); });
  // Binds mru1 to mru5, each passing its index 1 to 5 to `MruClick`.
  for (int i = 1; i <= 5; ++i) {
    const std::string n = "mru" + std::to_string(i);
    bind(n.c_str(), [this, i] { MruClick(i); });
    Item(n.c_str())->setEnabled(true);  // shown once it has a file
  }
  // Qt toggles a checkable item before its handler runs; the handlers
  // toggle the check themselves, so Qt's toggle is undone first.
  auto bindToggle = [this](const char* name, std::function<void()> fn) {
    QAction* a = Item(name);
    a->setCheckable(true);
    a->setProperty("qxHasHandler", true);
    connect(a, &QAction::triggered, this, [a, fn](bool checked) {
      // Example: an unchecked item is clicked, Qt checks it and passes true, this line unchecks it
      // again, and the handler's own toggle checks it, leaving the state set once.
      a->setChecked(!checked);
      fn();
    });
  };
  bindToggle("AutoRestart1", [this] { AutoRestart1Click(); });
  // Loop11 shares the handler, which toggles AutoRestart1 and copies its check to Loop11, so the
  // two items and `fLoop` always agree.
  bindToggle("Loop11", [this] { AutoRestart1Click(); });
  // The pause options are usable until "Ignore Pauses in Movie" turns them off.
  for (const char* n : {"PauseOnMarkers1", "PauseOnClicks1", "PauseOnTexts1", "IgnorePauses1"}) Item(n)->setEnabled(true);
  bindToggle("PauseOnMarkers1", [this] { PauseOnMarkers1Click(); });
  bindToggle("PauseOnClicks1", [this] { PauseOnClicks1Click(); });
  bindToggle("PauseOnTexts1", [this] { PauseOnTexts1Click(); });
  bindToggle("IgnorePauses1", [this] { IgnorePauses1Click(); });
}

// ------------------------------------------------------------ commands

void TMainForm::BeginPlaying() {
  // Locks selection and the menu, moves the player to `nCurrentFrame`, and restarts the blink from
  // the current key text. With red cleared, `PaintKeyPanel` shows an empty panel while playing.
  EnableSelection(false);
  EnableMainMenu(false, false, true);
  Player->SetCurrentFrame(nCurrentFrame);
  fPlay = true;
  keyBlink_ = KeyTextBlink{};
  keyBlink_.text = keyPanelText_;
  fKeyTextRed = fKeyTextBold = false;
  nKeyTextTick = 0;
  PaintKeyPanel();
}

// Command 0 stops and is honoured only while playing; every other command only while not playing.
// 1 plays, 2 and 3 go to the first and last frame, 4 and 5 step back and forward, 6 and 7 call
// `PlayRecording`.
void TMainForm::PlayerCommand(unsigned command) {
  LogInfo("%s %u", QX_FUNC, command);
  if (command != 0 && fPlay) return;
  if (command == 0 && !fPlay) return;
  switch (command) {
    case 0: {
      SetWaitCursor(true);
      // Makes `OnPlayStopped` clear the wait cursor set just above.
      stopCursor_ = true;
      // Unpauses before `fPlay` is cleared, because `SetPause` returns early when not playing; the
      // player is not told, as it is being stopped anyway.
      if (fPaused) SetPause(false, false);
      fPlay = false;
      if (engine::ZoPlayer* p = Player->GetPlayer()) p->StopPlay(false);
      QApplication::processEvents();
      break;
    }
    case 1: {
      // With no movie open, play does not start and no state changes.
      if (!Player->IsOpen()) return;
      BeginPlaying();
      Player->Doc().Play([this](int32_t frame, int32_t count) { OnPlayFrame(frame, count); });
      break;
    }
    case 2:
      ShowFrame(0, false);
      break;
    case 3:
      ShowFrame(nTotalFrames - 1, false);
      TimeScroll->setValue(TimeScroll->maximum());
      break;
    case 4:
    case 5: {
      // Offers to build the cache before a step, unless it is built or the offer was turned down.
      if (!fCacheBuilt && !fNoCacheOffer) CreateCache1Click(false);
      const bool back = command == 4;
      // Example: stepping back on frame 0, or forward on frame `nTotalFrames - 1`, shows nothing
      // new and only re-enables the player buttons.
      if (back ? nCurrentFrame > 0 : nCurrentFrame < nTotalFrames - 1)
        ShowFrame(nCurrentFrame + (back ? -1 : 1), false);
      else
        EnablePlayerButtons(true);
      break;
    }
    case 6:
    case 7:
      PlayRecording(command == 6);
      break;
    default:
      // Playing while recording a sound track needs a sound recorder.
      LogWarning("%s Exit, command %u not available", QX_FUNC, command);
      break;
  }
}

void TMainForm::Play11Click() {
  // While paused, this resumes and tells the player; otherwise it starts play, which
  // `PlayerCommand` ignores if already playing.
  if (fPaused) SetPause(false, true);
  else PlayerCommand(1);
}

void TMainForm::Resume11Click() {
  if (!fPlay) return;
  SetPause(!fPaused, true);
}

void TMainForm::AutoRestart1Click() {
  QAction* a = Item("AutoRestart1");
  a->setChecked(!a->isChecked());
  Item("Loop11")->setChecked(a->isChecked());
  fLoop = a->isChecked();
}

void TMainForm::PauseOnMarkers1Click() {
  QAction* a = Item("PauseOnMarkers1");
  a->setChecked(!a->isChecked());
  fPauseOnMarkers = a->isChecked();
}

void TMainForm::PauseOnClicks1Click() {
  QAction* a = Item("PauseOnClicks1");
  a->setChecked(!a->isChecked());
  fPauseOnClicks = a->isChecked();
}

void TMainForm::PauseOnTexts1Click() {
  QAction* a = Item("PauseOnTexts1");
  a->setChecked(!a->isChecked());
  fPauseOnTexts = a->isChecked();
}

// Turning this on disables the three options and clears their flags but keeps their checks.
// Turning it off takes the flags back from those checks, so the user's choices survive.
void TMainForm::IgnorePauses1Click() {
  QAction* a = Item("IgnorePauses1");
  a->setChecked(!a->isChecked());
  fIgnorePauses = a->isChecked();
  for (const char* n : {"PauseOnMarkers1", "PauseOnClicks1", "PauseOnTexts1"}) SetItemEnabled(Item(n), !fIgnorePauses);
  if (fIgnorePauses) {
    fPauseOnMarkers = fPauseOnClicks = fPauseOnTexts = false;
  } else {
    fPauseOnMarkers = Item("PauseOnMarkers1")->isChecked();
    fPauseOnClicks = Item("PauseOnClicks1")->isChecked();
    fPauseOnTexts = Item("PauseOnTexts1")->isChecked();
  }
}

// ------------------------------------------------------------ callbacks

void TMainForm::OnPlayFrame(int frame, int frameCount) {
  // Frame sounds and the observer run before the early return, so they run even when pauses are
  // ignored or the frame has no info.
  const engine::ZOFRAME_INFO* fi = Player->GetFrame(frame);
  Player->Doc().PlayFrameSounds(frame);
  if (FrameObserver) FrameObserver(frame, frameCount);
  if (fIgnorePauses || !fi) return;
  engine::ZoFrameManager* fm = Player->GetPlayer()->GetFrameManager();
  PauseInputs in;
  in.hasMarker = fi->HasFlag(engine::FRAME_MARKER);
  if (in.hasMarker)
    if (const engine::ActionRecord* m = fm->GetMarkerAction(frame)) in.markerWaits = m->Get(engine::act::Bookmark::Pause) != 0;
  in.hasText = fi->HasFlag(engine::FRAME_TEXT);
  if (in.hasText)
    if (const engine::ActionRecord* t = fm->GetFrameTextBox(frame)) in.textWaits = t->Get(engine::act::Text::Pause) != 0;
  in.click = fi->bClick != 0;
  in.onMarkers = fPauseOnMarkers;
  in.onTexts = fPauseOnTexts;
  in.onClicks = fPauseOnClicks;
  if (PausesAt(in)) PauseForUser();
}

void TMainForm::PauseForUser() {
  // The prompt is set before pausing; `fWaitForUser` lets `SetPause` clear it again when play
  // resumes.
  StatusPanels[0]->setText(kContinuePrompt);
  fWaitForUser = true;
  if (engine::ZoPlayer* p = Player->GetPlayer()) p->SetDrawPauseImage(true);
  SetPause(true, true);
}

void TMainForm::SetPause(bool paused, bool tellPlayer) {
  // Does nothing when not playing or when already in the asked state.
  if (!fPlay || fPaused == paused) return;
  if (fWaitForUser && !paused) {
    fWaitForUser = false;
    StatusPanels[0]->clear();
  }
  fPaused = paused;
  SetCaption(CaptionText, fPaused);
  Item("Resume1")->setText(fPaused ? "Resume" : "Pause");
  if (tellPlayer) {
    // The buttons stay disabled while the document handles the pause request.
    EnablePlayerButtons(false);
    Player->Doc().Pause(fPaused);
  }
}

void TMainForm::OnPlayStopped(int32_t frame) {
  LogInfo("%s", QX_FUNC);
  // Out-of-range frames leave `nCurrentFrame` unchanged.
  if (frame >= 0 && frame < nTotalFrames) nCurrentFrame = frame;
  if (fLoop && fPlay) {
    // `fPlay` is cleared first because `PlayerCommand(1)` refuses to start while playing. Example:
    // with `nSelFirst == nSelLast`, the restart begins at frame 0.
    fPlay = false;
    fPaused = fWaitForUser = false;
    const int start = nSelFirst == nSelLast ? 0 : nSelFirst;
    ShowFrame(start, false);
    PlayerCommand(1);
    return;
  }
  fPlay = false;
  fPaused = fWaitForUser = false;
  fKeyTextRed = fKeyTextBold = false;
  keyBlink_.red = keyBlink_.bold = false;
  EnableMainMenu(true, false, false);
  // With a selection, the shown frame is capped at its end: stopped at 90 with `nSelLast` 60,
  // frame 60 is shown.
  const int f = nSelFirst != nSelLast ? std::min(nCurrentFrame, nSelLast) : nCurrentFrame;
  ShowFrame(f, false);
  PaintKeyPanel();
  // Only a stop through command 0 set the wait cursor, so only that stop clears it.
  if (stopCursor_) {
    stopCursor_ = false;
    SetWaitCursor(false);
  }
}

// ------------------------------------------------------------ status panels

void TMainForm::SetKeyPanel(const std::string& text) {
  // Both copies are updated so the next blink step starts from this text.
  keyPanelText_ = text;
  keyBlink_.text = text;
  PaintKeyPanel();
}

void TMainForm::PaintKeyPanel() {
  QLabel* l = StatusPanels[2];
  // While playing, the text shows only in its red phase; when not playing, it always shows.
  const std::string shown = fPlay && !fKeyTextRed ? std::string() : keyPanelText_;
  l->setStyleSheet(QString("QLabel { color: %1; font-weight: %2; }")
                       .arg(fKeyTextRed ? "#ff0000" : "#000000", fKeyTextBold ? "bold" : "normal"));
  l->setText(QString::fromStdString(Cp1252ToUtf8(shown)));
}

// Shows the current frame's marker text in panel 1 unless `fSelectionHold` is set. It then
// advances the blink with the frame's key text and copies its state into the fields
// `PaintKeyPanel` reads.
void TMainForm::FollowKeyText() {
  engine::ZoFrameManager* fm = Player->GetPlayer()->GetFrameManager();
  if (!fSelectionHold) {
    const char* text = fm->GetMarkerText(nCurrentFrame);
    StatusPanels[1]->setText(text && *text ? QString(" Marker: ") + QString::fromStdString(Cp1252ToUtf8(text)) : QString());
  }
  keyBlink_.Step(fm->GetFrameKeysText(nCurrentFrame));
  nKeyTextTick = keyBlink_.tick;
  fKeyTextRed = keyBlink_.red;
  fKeyTextBold = keyBlink_.bold;
  keyPanelText_ = keyBlink_.text;
  PaintKeyPanel();
}

}  // namespace qx::editor
