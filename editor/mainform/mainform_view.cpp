// The View menu's commands: the view scale (percentages, another
// percentage, the two fit commands, zoom from the picture's popup menu),
// full screen, autoscroll, the view toggles; and "Set Frame Rate...",
// "Image Cache Options..." and "Goto Frame...".
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QGuiApplication>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <cmath>

#include "diagnostics/log.h"
#include "editor/dialogs/dialogutil.h"
#include "editor/dialogs/gotoform.h"
#include "editor/dialogs/recreateform.h"
#include "editor/dialogs/scaleform.h"
#include "editor/dialogs/spinedit.h"
#include "editor/mainform/mainform.h"
#include "editor/mainform/optionsform.h"
#include "editor/mainform/playerdocument.h"
#include "editor/mainform/timeline.h"
#include "editor/mainform/viewscale.h"

namespace qx::editor {

namespace {
const char* const kScaleItems[] = {"S25", "S50", "S75", "S100", "SOther1", "SFit", "SMFit", "S10011", "SFit11"};
const char* const kAutoScrollItems[] = {"AutoScrollNone1", "AutoScrollCenter1", "AutoScroll141",
                                        "AutoScroll131",   "AutoScroll121",     "AutoScrollEdge1"};
}  // namespace

// Connects each View item to its handler and marks it with the qxHasHandler property; every item
// bound here is enabled, except SetFrameRate1, which stays off until a movie is open.
void TMainForm::BindViewCommands() {
  // The state table (EnableMainMenu) turns off what a state does not allow.
  auto bind = [this](const char* name, std::function<void()> fn) {
    QAction* a = Item(name);
    a->setProperty("qxHasHandler", true);
    a->setEnabled(true);
    connect(a, &QAction::triggered, this, [fn] { fn(); });
  };
  // Items whose handlers set their own check marks: Qt's toggle before
  // the handler is undone, so a handler sees the check as it was.
  auto bindCheck = [this](const char* name, std::function<void()> fn) {
    QAction* a = Item(name);
    a->setCheckable(true);
    a->setProperty("qxHasHandler", true);
    a->setEnabled(true);
    connect(a, &QAction::triggered, this, [a, fn](bool checked) {
      // Qt has already flipped the check when triggered fires, so writing !checked gives back the
      // old mark. For example, with S25 unchecked, a click makes checked true; this sets it false
      // again, and then S25Click checks it through CheckOnly.
      a->setChecked(!checked);
      fn();
    });
  };
  bindCheck("S25", [this] { S25Click(); });
  bindCheck("S50", [this] { S50Click(); });
  bindCheck("S75", [this] { S75Click(); });
  bindCheck("S100", [this] { S100Click(); });
  // S10011 shares S100Click, which checks both 100% items, so either one leaves the pair agreeing.
  bindCheck("S10011", [this] { S100Click(); });
  bindCheck("SOther1", [this] { SOther1Click(); });
  bindCheck("SFit", [this] { SFitClick(); });
  // SFit11 shares SFitClick, which checks both fit items together.
  bindCheck("SFit11", [this] { SFitClick(); });
  // SMFit is a plain trigger, not a checked scale: it sizes the window and never joins the scale
  // items' check group.
  bind("SMFit", [this] { SMFitClick(); });
  bind("ZoomIn11", [this] { ZoomIn11Click(); });
  bind("ZoomOut11", [this] { ZoomOut11Click(); });
  // FullScreen1 and NormaliseBtn are plain triggers for the same switch; FullScreen11 below is the
  // checkable copy, whose mark FullScreen1Click sets itself.
  for (const char* n : {"FullScreen1", "NormaliseBtn"}) bind(n, [this] { FullScreen1Click(); });
  bindCheck("FullScreen11", [this] { FullScreen1Click(); });
  // The menu bar is gone in full screen; Ctrl+Enter still brings it back.
  addAction(Item("FullScreen1"));
  bindCheck("AutoScrollNone1", [this] { AutoScrollNone1Click(); });
  // The loop starts at 1 so index 0 (None) keeps its own handler. The lambda captures m by value,
  // so each item passes its own mode number.
  for (int m = 1; m <= 5; ++m) bindCheck(kAutoScrollItems[m], [this, m] { AutoScrollModeClick(m); });
  bindCheck("AutoScrollSmooth1", [this] { AutoScrollSmooth1Click(); });
  for (const char* n : kAutoScrollItems) Item(n)->setEnabled(true);
  Item("AutoScrollSmooth1")->setEnabled(true);
  // Check-only items.
  for (const char* n : {"ShowPath1", "SmoothMouse1", "FrameImage1"}) {
    QAction* a = Item(n);
    a->setCheckable(true);
    // Nothing is connected to these, so Qt's own toggle is their whole state; of the three, only
    // ShowPath1 is enabled here.
    a->setProperty("qxHasHandler", true);
  }
  Item("ShowPath1")->setEnabled(true);
  bind("SetFrameRate1", [this] { RecreateFrames1Click(); });
  Item("SetFrameRate1")->setEnabled(false);  // until a movie opens
  bind("Options1", [this] { Options1Click(); });
  Item("Options1")->setEnabled(true);
  bind("GotoFrame1", [this] { GotoFrame1Click(); });

  // The View toggles take the forms that keep the picture placed.
  auto rebind = [this](const char* name, std::function<void()> fn) {
    QAction* a = Item(name);
    // Drops the triggered connections to this form made earlier, so each toggle runs its handler
    // once, in the restore-then-toggle form.
    disconnect(a, &QAction::triggered, this, nullptr);
    connect(a, &QAction::triggered, this, [a, fn](bool checked) {
      a->setChecked(!checked);  // the handler toggles the check itself
      fn();
    });
  };
  rebind("Status1", [this] { Status1Click(); });
  rebind("Timeline1", [this] { Timeline1Click(); });
  rebind("Framebar1", [this] { Framebar1Click(); });

  // Tools > "Other" with a separator of its own before it.
  QMenu* tools = findChild<QMenu*>("Tools1Menu");
  QAction* other = Item("Other1");
  if (tools && other) {
    // The separator goes just before Other1. Its object name lets MainMenuChange find it and hide
    // or show it together with the item.
    QAction* sep = tools->insertSeparator(other);
    sep->setObjectName("OtherSeparator");
    connect(tools, &QMenu::aboutToShow, this, [this] {
      // Each time Tools opens, Other1 and its separator show only if Shift is held at that moment.
      MainMenuChange(QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier));
    });
    // Their short-cuts stay live while the submenu is hidden.
    if (QMenu* sub = other->menu())
      for (QAction* a : sub->actions()) addAction(a);
    // Both start hidden until the menu is opened with Shift held.
    MainMenuChange(false);
  }
}

// ------------------------------------------------------------ mapping

// ------------------------------------------------------------ scale

void TMainForm::SetViewScale(bool matchItems, float scale) {
  LogInfo("%s %g", QX_FUNC, double(scale));
  // The picture is painted by Qt at any scale: the first zoom has nothing
  // to warn of.
  if (scale != 1.0f && fZoomWarning) fZoomWarning = false;
  // Scale is the one stored scale that the zoom steps, autoscroll and the Other dialog read.
  Scale = scale;
  Player->SetScale(scale);
  if (matchItems) {
    // With matchItems, the four fixed scales go to their handlers, which check the items and call
    // back here with matchItems false, so there is no loop. Any other value, e.g. 1.5, checks
    // SOther1 alone.
    if (scale == 1.0f) S100Click();
    else if (scale == 0.75f) S75Click();
    else if (scale == 0.5f) S50Click();
    else if (scale == 0.25f) S25Click();
    else {
      for (const char* n : kScaleItems) Item(n)->setChecked(false);
      Item("SOther1")->setChecked(true);
    }
  }
  // Re-runs the enable rules for the zoom group only, under the current state.
  ApplyEnableRules(CurrentEnableState(), kZoomGroup);
  CenterImage(false);
  // The current frame is drawn again at the new scale only if the movie has frames; otherwise only
  // the panel repaints.
  if (nTotalFrames > 0) ShowFrame(nCurrentFrame, false);
  PlayPanel->update();
}

namespace {
// Unchecks every scale item, then checks the given ones, so exactly the named items end up
// checked.
void CheckOnly(TMainForm& f, std::initializer_list<const char*> on) {
  for (const char* n : kScaleItems) f.Item(n)->setChecked(false);
  for (const char* n : on) f.Item(n)->setChecked(true);
}
}  // namespace

void TMainForm::S25Click() {
  CheckOnly(*this, {"S25"});
  SetViewScale(false, 0.25f);
}
void TMainForm::S50Click() {
  CheckOnly(*this, {"S50"});
  SetViewScale(false, 0.5f);
}
void TMainForm::S75Click() {
  CheckOnly(*this, {"S75"});
  SetViewScale(false, 0.75f);
}
void TMainForm::S100Click() {
  CheckOnly(*this, {"S100", "S10011"});
  SetViewScale(false, 1.0f);
}

void TMainForm::SFitClick() {
  // A click on an already fitted view does nothing; a movie height of 0 or less leaves no size to
  // fit.
  if (Item("SFit")->isChecked() || nMovieHeight <= 0) return;
  CheckOnly(*this, {"SFit", "SFit11"});
  // Fitted, the picture needs no scroll bars: the whole box counts.
  const QSize box = ScrollBox->contentsRect().size();
  // The fitted scale goes through SetViewScale with matchItems false, so the check stays on the
  // fit items even when the value equals a fixed percentage.
  SetViewScale(false, FitScale(box.width(), box.height(), nMovieWidth, nMovieHeight));
}

void TMainForm::SMFitClick() {
  // The window is made as large as the picture shows in it (an outer
  // window of the picture's size would cut the picture by the menus,
  // toolbars and strips).
  setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized));
  CenterImage(true);
}

void TMainForm::SOther1Click() {
  if (!scaleForm_) scaleForm_ = new TScaleForm(this);
  // The dialog opens on the current scale as a whole percent, truncated: a scale of 0.333 shows
  // 33.
  const int before = static_cast<int>(Scale * 100.0f);
  scaleForm_->Percent->setText(QString::number(before));
  // fModalOpen is true only while the dialog runs, and it is reset however the dialog ends.
  fModalOpen = true;
  const int r = scaleForm_->exec();
  fModalOpen = false;
  if (r != kModalOk) return;
  CheckOnly(*this, {"SOther1"});
  // Text that does not parse falls back to the percent shown on opening; OtherScale turns the
  // percent into the scale.
  SetViewScale(false, OtherScale(IntFromText(scaleForm_->Percent->text(), before)));
}

void TMainForm::ZoomIn11Click() {
  // Only 0.5 and 0.75 are matched; any other step result goes to 100%, so zooming in from here
  // never passes 100%.
  const float s = ZoomInScale(Scale);
  if (s == 0.5f) S50Click();
  else if (s == 0.75f) S75Click();
  else S100Click();
}

void TMainForm::ZoomOut11Click() {
  // Only 0.75, 0.5 and 0.25 act; any other step result leaves the scale as it is.
  const float s = ZoomOutScale(Scale);
  if (s == 0.75f) S75Click();
  else if (s == 0.5f) S50Click();
  else if (s == 0.25f) S25Click();
}

// ------------------------------------------------------------ full screen

void TMainForm::FullScreen1Click() {
  // A call made while a switch is already under way is logged and dropped.
  if (was_switch) {
    LogInfo("%s Exit, was_switch = true", QX_FUNC);
    return;
  }
  was_switch = true;
  // enter is the opposite of the current mode; fFullScreen itself changes only after the widgets
  // do.
  const bool enter = !fFullScreen;
  if (!enter) {
    menuBar()->setVisible(true);
    // The state is restored before the bounds, both as saved on entering.
    setWindowState(FullScreenSavedState);
    setGeometry(FullScreenSavedBounds);
    // A window system that restores its own idea of the bounds later is
    // overruled once more.
    QTimer::singleShot(0, this, [this] {
      if (!fFullScreen && !(windowState() & (Qt::WindowMaximized | Qt::WindowMinimized)))
        setGeometry(FullScreenSavedBounds);
    });
    // The strips and the status bar come back only if their View items are still checked, since
    // entering hid them all without regard to the checks.
    TimeShowPanel->setVisible(Item("Timeline1")->isChecked());
    TimeLinePanel->setVisible(Item("Framebar1")->isChecked());
    statusBar()->setVisible(Item("Status1")->isChecked());
  } else {
    TimeShowPanel->setVisible(false);
    TimeLinePanel->setVisible(false);
    statusBar()->setVisible(false);
    menuBar()->setVisible(false);
    // These are saved after the strips are hidden but before full screen is set, so geometry()
    // still holds the windowed bounds.
    FullScreenSavedState = windowState();
    FullScreenSavedBounds = geometry();
    FullScreenSavedPos = pos();
    // Minimised is cleared, so the full screen state lands on a visible window.
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowFullScreen);
    // Without a window manager nobody else sizes the window.
    if (QScreen* s = screen()) setGeometry(s->geometry());
  }
  fFullScreen = enter;
  // The normalise panel shows only in full screen; its NormaliseBtn runs this same handler to
  // leave.
  NormaliseControlPanel->setVisible(enter);
  Item("FullScreen11")->setChecked(enter);
  // The layout is activated at once, so CenterImage measures the scroll box with the strips
  // already shown or hidden.
  if (layout()) layout()->activate();
  CenterImage(false);
  was_switch = false;
  LogInfo("%s Exit, full screen %d", QX_FUNC, int(enter));
}

// ------------------------------------------------------------ autoscroll

void TMainForm::AutoScrollNone1Click() {
  nAutoScroll = 0;
  // Autoscroll1 is made checkable here, and its mark shows whether any mode is on.
  Item("Autoscroll1")->setCheckable(true);
  Item("Autoscroll1")->setChecked(false);
  // Exactly one of the six items ends up checked: the one at index nAutoScroll.
  for (int m = 0; m < 6; ++m) Item(kAutoScrollItems[m])->setChecked(m == 0);
  nScrollOffsetX = nScrollOffsetY = 0;
}

void TMainForm::AutoScrollModeClick(int mode) {
  // The offsets are reset only when coming from off; a switch between two modes keeps them.
  if (nAutoScroll == 0) nScrollOffsetX = nScrollOffsetY = 0;
  nAutoScroll = mode;
  Item("Autoscroll1")->setCheckable(true);
  Item("Autoscroll1")->setChecked(true);
  for (int m = 0; m < 6; ++m) Item(kAutoScrollItems[m])->setChecked(m == mode);
}

void TMainForm::AutoScrollSmooth1Click() {
  fAutoScrollSmooth = !fAutoScrollSmooth;
  Item("AutoScrollSmooth1")->setChecked(fAutoScrollSmooth);
}

void TMainForm::AutoScrollToCursor(int frame) {
  // Nothing happens when autoscroll is off, when there is no player, or when the frame has no
  // info.
  if (nAutoScroll == 0 || !Player) return;
  const engine::ZOFRAME_INFO* fi = Player->GetFrame(frame);
  if (!fi) return;
  const QSize vis = ScrollBox->viewport()->size();
  QScrollBar* hs = ScrollBox->horizontalScrollBar();
  QScrollBar* vs = ScrollBox->verticalScrollBar();
  // For each axis, AutoScrollPos gets the mode's margin, the cursor in movie pixels, the scale,
  // the viewport and panel sizes, and the bar's current value, and returns the new bar value.
  const int x = AutoScrollPos(AutoScrollMargin(nAutoScroll, vis.width()), fi->ptCursor.x, Scale, vis.width(),
                              PlayPanel->width(), hs->value());
  const int y = AutoScrollPos(AutoScrollMargin(nAutoScroll, vis.height()), fi->ptCursor.y, Scale, vis.height(),
                              PlayPanel->height(), vs->value());
  hs->setValue(x);
  vs->setValue(y);
  // The offsets are read back after setValue, which clamps to the bar's range, so they hold the
  // negated scroll actually applied.
  nScrollOffsetX = -hs->value();
  nScrollOffsetY = -vs->value();
}

void TMainForm::QueueAutoScroll() {
  // Painting may not scroll the widget it paints: the scroll follows the
  // paint.
  if (autoScrollQueued_) return;
  // However many requests come in one pass of the event loop, they give one scroll. The flag is
  // cleared before scrolling, so a request made during the scroll queues again.
  autoScrollQueued_ = true;
  QTimer::singleShot(0, this, [this] {
    autoScrollQueued_ = false;
    // The scroll uses the frame that is current when the timer fires, and only while playing.
    if (fPlay) AutoScrollToCursor(nCurrentFrame);
  });
}

// ------------------------------------------------------------ View toggles

void TMainForm::Status1Click() {
  QAction* a = Item("Status1");
  // The bar follows the check before it flips: a checked item means the bar is shown now, so it
  // hides and the check clears.
  statusBar()->setVisible(!a->isChecked());
  a->setChecked(!a->isChecked());
  if (layout()) layout()->activate();
  CenterImage(false);
}

void TMainForm::Timeline1Click() {
  QAction* a = Item("Timeline1");
  a->setChecked(!a->isChecked());
  TimeShowPanel->setVisible(a->isChecked());
  // TimelineUnits1 is enabled only while the timeline shows.
  SetItemEnabled(Item("TimelineUnits1"), a->isChecked());
  if (layout()) layout()->activate();
  CenterImage(false);
}

void TMainForm::Framebar1Click() {
  QAction* a = Item("Framebar1");
  a->setChecked(!a->isChecked());
  TimeShowPanel->setVisible(true);
  TimeLinePanel->setVisible(a->isChecked());
  // Whatever the frame bar does, the timeline's final visibility follows its own check.
  TimeShowPanel->setVisible(Item("Timeline1")->isChecked());
  if (layout()) layout()->activate();
  CenterImage(false);
}

void TMainForm::MainMenuChange(bool shiftDown) {
  // Other1 and its separator show only with Shift held; their shortcuts were added to the form, so
  // they still work while hidden.
  Item("Other1")->setVisible(shiftDown);
  if (QAction* sep = findChild<QAction*>("OtherSeparator")) sep->setVisible(shiftDown);
}

// ------------------------------------------------------------ frame rate, cache options, goto

void TMainForm::RecreateFrames1Click() {
  LogInfo("%s", QX_FUNC);
  if (!recreateForm_) recreateForm_ = new TRecreateForm(this);
  TRecreateForm& f = *recreateForm_;
  f.FrameRate->SetText(QString::number(nFramesPerSec));
  (nPrepMethod == 1 ? f.Metod1 : f.Metod2)->setChecked(true);
  fModalOpen = true;
  const int r = f.exec();
  fModalOpen = false;
  // Cancel leaves the rate and the method untouched.
  if (r != kModalOk) {
    LogInfo("%s Exit, cancelled", QX_FUNC);
    return;
  }
  // This second question guards the loss of frame-order changes; any answer but Yes leaves
  // everything as it was.
  if (AppMessageBox("Some of your changes in the order of frames will be lost. Do you want to continue?",
                    "Recreate frames", ui::Icon::Warning, ui::Buttons::YesNo) != ui::Answer::Yes) {
    LogInfo("%s Exit, No pressed", QX_FUNC);
    return;
  }
  // Text that does not parse keeps the current rate.
  const int rate = IntFromText(f.FrameRate->Editor()->text(), nFramesPerSec);
  // The spin box allows 99 and 100, the rate does not.
  if (rate >= 1 && rate <= 98) nFramesPerSec = rate;
  // The method is stored and passed to the document even when the typed rate was out of range.
  nPrepMethod = f.Metod1->isChecked() ? 1 : 2;
  Player->Doc().SetPrepMetod(nPrepMethod);
  // Frames are remade at the rate only when the movie has frames; otherwise the rate is just kept.
  if (nTotalFrames > 0) SetFramesPerSec(nFramesPerSec);
  LogInfo("%s Exit, %d frames per second, method %d", QX_FUNC, nFramesPerSec, nPrepMethod);
}

void TMainForm::Options1Click() {
  if (!optionsForm_) {
    optionsForm_ = new TOptionsForm(this);
    // The callback is set once, when the dialog is first made, and reused on every later opening.
    optionsForm_->OnCreateCache = [this] { CreateCache1Click(true); };
  }
  TOptionsForm& f = *optionsForm_;
  (nCacheAfterLost == 0 ? f.CacheNothing : nCacheAfterLost == 2 ? f.CacheAuto : f.CachePrompt)->setChecked(true);
  // In player mode the auto-create box is shown unchecked and disabled, so OK stores false into
  // fAutoCache.
  const bool edit = Mode != kPlayerMode;
  f.AutoCache->setChecked(edit && fAutoCache);
  f.AutoCache->setEnabled(edit);
  fModalOpen = true;
  const int r = f.exec();
  fModalOpen = false;
  if (r != kModalOk) return;
  fAutoCache = f.AutoCache->isChecked();
  // The buttons map to codes as Nothing 0, Prompt 1, Auto 2. On opening, any code other than 0 or
  // 2 shows Prompt.
  nCacheAfterLost = f.CacheNothing->isChecked() ? 0 : f.CacheAuto->isChecked() ? 2 : 1;
  if (nTotalFrames > 0) ShowFrame(nCurrentFrame, false);
}

void TMainForm::GotoFrame1Click() {
  // Does nothing while playing or when there are no frames.
  if (fPlay || nTotalFrames <= 0) return;
  if (!gotoForm_) gotoForm_ = new TGotoForm(this);
  TGotoForm& f = *gotoForm_;
  f.Number->setText(QString::number(nCurrentFrame));
  // The time field shows whole seconds, truncated: frame 75 at 30 frames per second shows 2. Frame
  // 0 or a rate of 0 shows 0.
  f.Time->setText(QString::number(nCurrentFrame < 1 || nFramesPerSec <= 0 ? 0 : nCurrentFrame / nFramesPerSec));
  fModalOpen = true;
  const int r = f.exec();
  fModalOpen = false;
  if (r != kModalOk) return;
  GotoInput in;
  in.byNumber = f.FrameNum->isChecked();
  // The ok flags record whether each field parsed. GotoTarget picks the frame from these values
  // and flags, the choice of field, the current frame, the rate and the frame count.
  in.number = f.Number->text().trimmed().toInt(&in.numberOk);
  in.seconds = f.Time->text().trimmed().toInt(&in.timeOk);
  ShowFrame(GotoTarget(in, nCurrentFrame, nFramesPerSec, nTotalFrames), false);
}

}  // namespace qx::editor
