// The main window's commands on frames, markers and text boxes: each hands
// the right frames to the document's edit command, which asks its own
// questions, and then brings the window back in step (frame count,
// selection, current frame, marker menus, movie length).
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <algorithm>

#include "diagnostics/log.h"
#include "editor/dialogs/dialogutil.h"
#include "editor/dialogs/editdialogs.h"
#include "editor/dialogs/insertframesform.h"
#include "editor/dialogs/mergeframesform.h"
#include "editor/dialogs/spinedit.h"
#include "editor/mainform/mainform.h"
#include "editor/mainform/playerdocument.h"
#include "engine/frames/zoframemanager.h"
#include "platform/common/text.h"
#include "platform/ui/ui.h"

namespace qx::editor {

namespace {
// Each of the two marker menus (go to, delete) has this many items; FillMarkersMenu stops at this
// count, so markers past the tenth get no item.
constexpr int kMarkerItems = 10;

// Builds an item name from a prefix and a 0-based index shown 1-based and two digits wide:
// ("Marker", 0) gives "Marker01", ("DelMarker", 9) gives "DelMarker10".
std::string MarkerItemName(const char* prefix, int k) {
  char n[24];
  std::snprintf(n, sizeof n, "%s%02d", prefix, k + 1);
  return n;
}

// Runs a dialog of the window modally, offering it to a test's handler first.
[[nodiscard]] int RunDialog(QDialog& d, const char* name) {
  // A handler's answer replaces the dialog entirely; only without one does the dialog run and
  // return its own result.
  if (auto r = ui::OfferDialog(name, &d)) return *r;
  return d.exec();
}
}  // namespace

// Creates the edit-dialog host and registers it with the document. The host's modal and selection
// callbacks write back into this window. Each menu item and button is then connected by name, and
// Player must already hold a document.
void TMainForm::BindEditCommands() {
  editDialogs_ = std::make_shared<TEditDialogs>(this);
  editDialogs_->OnModalOpen = [this](bool on) { fModalOpen = on; };
  editDialogs_->OnEnableSelection = [this](bool on) { EnableSelection(on); };
  Player->Doc().SetEditHost(editDialogs_.get());

  // Names with no item are skipped. The property marks the item as handled. Only enable=true turns
  // an item on; otherwise its enabled state is left as it was.
  auto bind = [this](const char* name, std::function<void()> fn, bool enable = false) {
    QAction* a = Item(name);
    if (!a) return;
    a->setProperty("qxHasHandler", true);
    connect(a, &QAction::triggered, this, [fn] { fn(); });
    if (enable) a->setEnabled(true);
  };
  // Insert and split start usable (no range yet); the selection switches them.
  for (const char* n : {"InsertFrame1", "InsertFrameBtn", "InsertFrame2"})
    bind(n, [this] { InsertFrame1Click(); }, true);
  // Combine gets no enable here: it needs a range, which a single frame is not.
  for (const char* n : {"CombineFrames1", "MergeFramesBtn", "CombineFrames2"}) bind(n, [this] { CombineFrames1Click(); });
  for (const char* n : {"SplitFrame1", "SplitFrameBtn", "SplitFrame2"}) bind(n, [this] { SplitFrame1Click(); }, true);
  for (const char* n : {"DeleteFrames1", "DeleteFramesBtn", "DeleteFrame2"})
    bind(n, [this] { DeleteFrames1Click(); }, true);
  for (const char* n : {"InsertFrame2", "SplitFrame2", "CombineFrames2", "Insert2", "Edit2", "Delete2",
                        "RemoveText2"})
    Item(n)->setEnabled(true);  // the timeline menu shows only what fits the frame
  bind("Insert2", [this] { Insert2Click(); });
  bind("Edit2", [this] { Edit2Click(); });
  bind("Delete2", [this] { Delete2Click(); });
  bind("Add1", [this] { Add1Click(); });
  // k is captured by value, so item Marker03 always asks for the third marker in frame order,
  // whatever frame that is now.
  for (int k = 0; k < kMarkerItems; ++k) {
    bind(MarkerItemName("Marker", k).c_str(), [this, k] { MarkersClick(k); }, true);
    bind(MarkerItemName("DelMarker", k).c_str(), [this, k] { DelMarkersClick(k); }, true);
  }
  // The menu lists the movie's markers as they are when it opens.
  connect(findChild<QMenu*>("Marker1Menu"), &QMenu::aboutToShow, this, [this] { FillMarkersMenu(); });
  bind("PrevMarker1", [this] { GotoPrevMarker(); });
  bind("NextMarker1", [this] { GotoNextMarker(); });
  for (const char* n : {"PrevMouse1", "PrevClickBtn"}) bind(n, [this] { GotoPrevClick(); });
  for (const char* n : {"NextMouse1", "NextClickBtn"}) bind(n, [this] { GotoNextClick(); });
  bind("MakeClippingPermanent1", [this] { MakeClippingPerm1Click(); }, true);

  bind("InsertText1", [this] { InsertText1Click(); });
  bind("AddPauseBox1", [this] { InsertPauseText1Click(); });
  bind("EditText1", [this] { EditText1Click(); });
  for (const char* n : {"RemoveText1", "DeleteTextBtn"}) bind(n, [this] { RemoveText1Click(); });
  bind("Text2", [this] { Text2Click(); });
  bind("RemoveText2", [this] { RemoveText2Click(); });

  bind("PausePosition1", [this] { PausePosition1Click(); }, true);
  bind("PauseGraphics1", [this] { PauseGraphics1Click(); }, true);
  bind("DefaultPauseGraphics1", [this] { DefaultPauseGraphics1Click(); }, true);
  for (const char* n : {"SetClippingRectangle1", "SetClippingBtn"}) bind(n, [this] { SetClippingRect1Click(); }, true);
  // Qt toggles a checkable item before its handler runs; the handler sets
  // the checks itself.
  for (const char* n : {"PlayClippedItem", "PlayClippedBtn"}) {
    QAction* a = Item(n);
    a->setCheckable(true);
    a->setProperty("qxHasHandler", true);
    connect(a, &QAction::triggered, this, [this, a](bool checked) {
      // Clicking an unchecked item arrives with checked=true; this sets it back to false, so only
      // PlayClipped1Click decides the final check.
      a->setChecked(!checked);
      PlayClipped1Click();
    });
  }
  // Only the menu item is enabled here; the button keeps the state it already had.
  Item("PlayClippedItem")->setEnabled(true);
  BindPictureMouse();
}

// ------------------------------------------------------------ frames

namespace {
// Reads the count before setting the text, and callers clamp the shown frame against nTotalFrames
// right after, so it must be current.
void RefreshLength(TMainForm& f, QLabel* panel3) {
  f.nTotalFrames = f.Document()->GetNumFrames();
  panel3->setText(QString::fromStdString(f.MovieLengthText()));
}
// Shows the frame composed again: an edit may have changed the frame the
// player already holds.
void Redisplay(TMainForm& f, int frame) {
  if (engine::ZoPlayer* p = f.Document()->GetPlayer()) p->Redraw();
  f.ShowFrame(frame, false);
}
}  // namespace

void TMainForm::InsertFrame1Click() {
  // The form is built once and kept; each opening resets it to one frame at the window's current
  // interval.
  if (!insertFramesForm_) insertFramesForm_ = std::make_shared<TInsertFramesForm>(this);
  TInsertFramesForm& d = *insertFramesForm_;
  d.nFrames = 1;
  d.nMsPerFrame = nMsPerFrame;
  d.NumFrames->SetText("1");
  d.Interval->SetText(QString::number(nMsPerFrame));
  fModalOpen = true;
  const int res = RunDialog(d, "TInsertFramesForm");
  fModalOpen = false;
  // Anything other than OK, or num_frames not above zero, leaves the movie unchanged.
  if (res != kModalOk || num_frames <= 0) {
    LogInfo("%s Exit, res!=mrOk || num_frames<=0", QX_FUNC);
    return;
  }
  MkPlayer& doc = Player->Doc();
  // Unasked, at the shown frame: false only without a movie (a place out of range is logged).
  if (d.nFrames >= 2) (void)doc.InsertFrames(nCurrentFrame, d.nFrames, true);
  else (void)doc.InsertFrame(nCurrentFrame, true);
  doc.ResetTextsTime(false);
  RefreshLength(*this, StatusPanels[3]);
  // Clamped to the last frame: with 5 frames and nCurrentFrame 7, frame 4 is shown.
  Redisplay(*this, std::min(nCurrentFrame, nTotalFrames - 1));
}

void TMainForm::CombineFrames1Click() {
  // A single-frame selection or an empty movie has nothing to merge.
  if (nSelFirst == nSelLast || nTotalFrames <= 0) return;
  if (!mergeFramesForm_) mergeFramesForm_ = std::make_shared<TMergeFramesForm>(this);
  TMergeFramesForm& d = *mergeFramesForm_;
  fModalOpen = true;
  const int res = RunDialog(d, "TMergeFramesForm");
  fModalOpen = false;
  if (res != kModalOk) return;
  // With MergeAndDeleteRadio checked, the fourth argument is false.
  Player->Doc().MergeFrames(nSelFirst, nSelLast, true, !d.MergeAndDeleteRadio->isChecked());
  RefreshLength(*this, StatusPanels[3]);
  // The merged frame takes the range's first place; the selection collapses onto it, clamped to
  // the new last frame.
  const int f = std::min(nSelFirst, nTotalFrames - 1);
  SetSelection(f, f);
  Redisplay(*this, f);
}

void TMainForm::SplitFrame1Click() {
  if (nTotalFrames <= 0) return;
  MkPlayer& doc = Player->Doc();
  const int before = doc.GetNumFrames();
  // A negative nSplitAction is a one-shot request. With -3, the frame is split at action 3 and 3
  // is stored, so the next split goes by the event list row or the frame manager.
  if (nSplitAction < 0) {
    nSplitAction = -nSplitAction;
    (void)doc.SplitFrame(nCurrentFrame, nSplitAction, false);  // false: the user said No
  } else if (const int row = EventListRow ? EventListRow() : -1; row >= 0) {
    // Rows 0 and 1 both look up action 0; the split point is never below 1.
    const int a = doc.GetActionIndex(nCurrentFrame, std::max(0, row - 1));
    (void)doc.SplitFrame(nCurrentFrame, std::max(1, a), false);  // false: the user said No
  } else {
    (void)doc.SplitFrame(nCurrentFrame, -1, false);  // the frame manager's own choice; false: the user said No
  }
  RefreshLength(*this, StatusPanels[3]);
  // The frame count is compared, so a split that did nothing causes no redraw. Otherwise the frame
  // after the current one is shown.
  if (nTotalFrames != before) Redisplay(*this, std::min(nCurrentFrame + 1, nTotalFrames - 1));
}

void TMainForm::DeleteFrames1Click() {
  if (nTotalFrames <= 0) return;
  // Without a range, and unless the selection is held, only the current frame is deleted.
  if (nSelFirst == nSelLast && !fSelectionHold) nSelFirst = nSelLast = nCurrentFrame;
  Player->Doc().DeleteFrames(nSelFirst, nSelLast, false);
  RefreshLength(*this, StatusPanels[3]);
  // With every frame gone, min gives -1 and max lifts it to 0.
  const int f = std::max(0, std::min(nSelFirst, nTotalFrames - 1));
  EnableSelection(false);
  nSelFirst = nSelLast = f;
  SetSelection(f, f);
  Redisplay(*this, f);
}

// ------------------------------------------------------------ markers

namespace {
// A frame the document cannot return (out of range) counts as having no marker.
bool HasMarker(PlayerDocument& d, int frame) {
  const engine::ZOFRAME_INFO* fi = d.GetFrame(frame);
  return fi && fi->HasFlag(engine::FRAME_MARKER);
}
bool HasClick(PlayerDocument& d, int frame) {
  const engine::ZOFRAME_INFO* fi = d.GetFrame(frame);
  return fi && fi->bClick;
}
// The k-th frame with a marker (from 0), -1 when there are fewer.
int NthMarkerFrame(PlayerDocument& d, int total, int k) {
  // k counts down at each marker: k=1 skips the first marker and returns the second.
  for (int f = 0; f < total; ++f)
    if (HasMarker(d, f) && k-- == 0) return f;
  return -1;
}
}  // namespace

void TMainForm::Insert2Click() {
  // Acts on nMenuFrame, the frame the timeline menu was opened on. A frame that already has a
  // marker is left alone.
  if (nTotalFrames <= 0 || HasMarker(*Player, nMenuFrame)) return;
  Player->Doc().InsertMarker(nMenuFrame);
  Redisplay(*this, nCurrentFrame);
  FillMarkersMenu();
}

void TMainForm::Edit2Click() {
  if (!HasMarker(*Player, nMenuFrame)) return;
  Player->Doc().EditMarker(nMenuFrame);
  Redisplay(*this, nCurrentFrame);
  FillMarkersMenu();
}

void TMainForm::Delete2Click() {
  if (!HasMarker(*Player, nMenuFrame)) return;
  Player->Doc().DeleteMarker(nMenuFrame);
  // The count is read again before the shown frame is clamped to it.
  nTotalFrames = Player->GetNumFrames();
  Redisplay(*this, std::min(nCurrentFrame, nTotalFrames - 1));
  FillMarkersMenu();
}

void TMainForm::Add1Click() {
  // Retargets nMenuFrame to the current frame, then edits an existing marker or inserts a new one.
  nMenuFrame = nCurrentFrame;
  if (HasMarker(*Player, nMenuFrame)) Edit2Click();
  else Insert2Click();
}

void TMainForm::Marker1Click() {
  bool any = false;
  // The Delete1 entry is shown only when at least one delete-marker item is visible.
  for (int k = 0; k < kMarkerItems; ++k) any = any || Item(MarkerItemName("DelMarker", k).c_str())->isVisible();
  Item("Delete1")->setVisible(any);
}

void TMainForm::MarkersClick(int k) {
  const int f = NthMarkerFrame(*Player, nTotalFrames, k);
  if (f >= 0) ShowFrame(f, true);
}

void TMainForm::DelMarkersClick(int k) {
  const int f = NthMarkerFrame(*Player, nTotalFrames, k);
  if (f < 0) return;
  // Deletion goes through Delete2Click, which reads nMenuFrame, so nMenuFrame is left pointing at
  // the deleted marker's frame.
  nMenuFrame = f;
  Delete2Click();
}

void TMainForm::FillMarkersMenu() {
  // All items are hidden first, so items for removed markers do not linger.
  for (int k = 0; k < kMarkerItems; ++k) {
    Item(MarkerItemName("Marker", k).c_str())->setVisible(false);
    Item(MarkerItemName("DelMarker", k).c_str())->setVisible(false);
  }
  int k = 0;
  // Markers fill the items in frame order: the k-th marker feeds both Marker and DelMarker item k
  // with the same caption.
  for (int f = 0; f < nTotalFrames && k < kMarkerItems; ++f) {
    if (!HasMarker(*Player, f)) continue;
    const char* text = Player->GetFrame(f)->MarkerText();
    // '&' in a caption is the marker's own text, not a shortcut.
    const QString caption = QString::fromStdString(Cp1252ToUtf8(text ? text : "")).replace('&', "&&");
    for (const char* prefix : {"Marker", "DelMarker"}) {
      QAction* a = Item(MarkerItemName(prefix, k).c_str());
      a->setText(caption);
      a->setVisible(true);
    }
    ++k;
  }
  Marker1Click();
}

void TMainForm::GotoPrevMarker() {
  // The search stops at frame 1, so frame 0 is never a target.
  for (int f = nCurrentFrame - 1; f >= 1; --f)
    if (HasMarker(*Player, f)) return ShowFrame(f, true);
}

void TMainForm::GotoNextMarker() {
  // The last frame is never a target: with 10 frames, frames up to 8 are searched.
  for (int f = nCurrentFrame + 1; f <= nTotalFrames - 2; ++f)
    if (HasMarker(*Player, f)) return ShowFrame(f, true);
}

void TMainForm::GotoPrevClick() {
  // Same bounds as the marker search, keyed on the frame's bClick field.
  for (int f = nCurrentFrame - 1; f >= 1; --f)
    if (HasClick(*Player, f)) return ShowFrame(f, true);
}

void TMainForm::GotoNextClick() {
  for (int f = nCurrentFrame + 1; f <= nTotalFrames - 2; ++f)
    if (HasClick(*Player, f)) return ShowFrame(f, true);
}

// ------------------------------------------------------------ clipping made permanent

void TMainForm::MakeClippingPerm1Click() {
  if (nTotalFrames <= 0) return;
  if (AppMessageBox("This will change the movie dimensions permanently. Do you want to continue?",
                    "Make Clipping Permanent", ui::Icon::Warning, ui::Buttons::YesNo) != ui::Answer::Yes)
    return;
  engine::ZoPlayer* p = Player->GetPlayer();
  // Runs SetClippingRect1Click first when the player is drawing the clipping rectangle.
  if (p && p->DrawClippingRect()) SetClippingRect1Click();
  Redisplay(*this, 0);
  // The clipping is applied only after frame 0 has been redisplayed.
  Player->Doc().ApplyClipping();
  // Width, height and frame count are read back from the document after the change.
  nMovieWidth = Player->ScreenWidth();
  nMovieHeight = Player->ScreenHeight();
  nTotalFrames = Player->GetNumFrames();
  // The player is requested again rather than reusing p, and the call is skipped if there is none.
  if ((p = Player->GetPlayer())) p->SetDrawInClippingRect(false);
  // Both the menu item and the button are unchecked, since clipped playback is switched off.
  Item("PlayClippedItem")->setChecked(false);
  Item("PlayClippedBtn")->setChecked(false);
  StatusPanels[3]->setText(QString::fromStdString(MovieLengthText()));
  CenterImage(false);
}

// ------------------------------------------------------------ text boxes

namespace {
bool HasText(PlayerDocument& d, int frame) {
  const engine::ZOFRAME_INFO* fi = d.GetFrame(frame);
  return fi && fi->HasFlag(engine::FRAME_TEXT);
}
}  // namespace

void TMainForm::AddTextBox(bool pauseBox) {
  // A frame holds at most one text box; on a frame that already has one, nothing happens.
  if (nTotalFrames <= 0 || HasText(*Player, nCurrentFrame)) return;
  Player->Doc().InsertText(nCurrentFrame, pauseBox);
  Redisplay(*this, nCurrentFrame);
}

void TMainForm::EditText1Click() {
  if (!HasText(*Player, nCurrentFrame)) return;
  Player->Doc().EditText(nCurrentFrame);
  Redisplay(*this, nCurrentFrame);
}

void TMainForm::RemoveText1Click() {
  if (nTotalFrames <= 0) return;
  // The redraw runs even when the frame had no text to remove.
  if (HasText(*Player, nCurrentFrame)) Player->Doc().DeleteText(nCurrentFrame);
  Redisplay(*this, nCurrentFrame);
}

void TMainForm::Text2Click() {
  // Does nothing in player mode. Acts on nMenuFrame, though the redraw shows the current frame.
  if (Mode == kPlayerMode || nTotalFrames <= 0) return;
  const int f = nMenuFrame;
  const engine::ZOFRAME_INFO* fi = Player->GetFrame(f);
  if (!fi) return;
  if (fi->HasFlag(engine::FRAME_TEXT)) Player->Doc().EditText(f);
  else if (fi->HasFlag(engine::FRAME_REMOVE_TEXT)) return;
  else Player->Doc().InsertText(f, false);
  Redisplay(*this, nCurrentFrame);
}

void TMainForm::RemoveText2Click() {
  // Unlike Text2Click, this acts on the current frame, not nMenuFrame.
  if (Mode == kPlayerMode || !HasText(*Player, nCurrentFrame)) return;
  Player->Doc().DeleteText(nCurrentFrame);
  Redisplay(*this, nCurrentFrame);
}

}  // namespace qx::editor
