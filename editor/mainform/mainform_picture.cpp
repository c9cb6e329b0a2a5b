// Editing on the picture: the play panel's mouse events move the pause
// graphics, move and resize the clipping rectangle and the text boxes, and
// open a box's dialog on a double click; the pause-graphics and clipping
// commands switch the player's drawing modes.
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <algorithm>

#include "diagnostics/log.h"
#include "editor/mainform/mainform.h"
#include "editor/mainform/pictureedit.h"
#include "editor/mainform/playerdocument.h"
#include "windows/zodialog.h"
#include "engine/format/actions.h"
#include "engine/frames/edit_bracket.h"
#include "engine/frames/zoframemanager.h"
#include "platform/ui/ui.h"

namespace qx::editor {

namespace {

// Shown in status panel 0 while the pause image or the clipping rectangle is being placed;
// PlacementKey ends either on a key.
const char* const kPlacementPrompt = "Press any key to exit...";

// Convert between movie and panel coordinates, truncating toward zero. At s = 0.5, Mul(300) is 150
// and Div(151) is 302.
int Mul(int v, float s) { return static_cast<int>(static_cast<float>(v) * s); }
int Div(int v, float s) { return static_cast<int>(static_cast<float>(v) / s); }

// Hands the play panel's mouse events to the window's handlers.
class PictureMouse : public QObject {
 public:
  // Parented to the panel, so it is deleted with it.
  PictureMouse(TMainForm* form, QWidget* panel) : QObject(panel), form_(form) { panel->installEventFilter(this); }

 protected:
  // Mouse presses, moves and releases are consumed, so the panel's own handling never sees them;
  // every other event passes through.
  bool eventFilter(QObject*, QEvent* e) override {
    switch (e->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick: {
        auto* m = static_cast<QMouseEvent*>(e);
        const QPoint p = m->position().toPoint();
        form_->ShowPathMouseDown(m->button(), e->type() == QEvent::MouseButtonDblClick, p.x(), p.y());
        return true;
      }
      case QEvent::MouseMove: {
        auto* m = static_cast<QMouseEvent*>(e);
        const QPoint p = m->position().toPoint();
        form_->ShowPathMouseMove(m->buttons(), m->modifiers(), p.x(), p.y());
        return true;
      }
      case QEvent::MouseButtonRelease:
        // The button is not passed on, so releasing any button ends a drag.
        form_->ShowPathMouseUp();
        return true;
      default:
        return false;
    }
  }

 private:
  TMainForm* form_;
};

// The text box record's shape as the picture draws it.
TextBoxShape ShapeOf(const engine::ActionRecord& r) {
  using T = engine::act::Text;
  TextBoxShape b;
  b.left = r.Get(T::Left);
  b.top = r.Get(T::Top);
  b.width = r.Get(T::Width);
  b.height = r.Get(T::Height);
  b.border = r.Get(T::Border) != 0;
  // The border width is kept within 0 to 100, whatever the record holds.
  b.borderWidth = std::clamp(r.Get(T::BorderWidth), 0, 100);
  b.callout = r.Get(T::Callout) != 0;
  b.tipX = r.Get(T::TipX);
  b.tipY = r.Get(T::TipY);
  b.base1X = r.Get(T::Base1X);
  b.base1Y = r.Get(T::Base1Y);
  b.base2X = r.Get(T::Base2X);
  b.base2Y = r.Get(T::Base2Y);
  return b;
}

}  // namespace

void TMainForm::BindPictureMouse() {
  // Tracking delivers moves with no button held, which the hover cursors depend on.
  PlayPanel->setMouseTracking(true);
  new PictureMouse(this, PlayPanel);
}

void TMainForm::SetPictureCursor(Qt::CursorShape shape) { PlayPanel->setCursor(shape); }

// ------------------------------------------------------------ mouse

namespace {
// While only the inside of the clipping rectangle is shown, panel points
// are moved to the full picture's.
void FullPicturePoint(engine::ZoPlayer* p, MkPlayer& doc, float s, int& x, int& y) {
  // Example: with the clip's left edge at 100, s = 0.5 and x = 20, x becomes 70.
  if (!p || !p->PlayClipped()) return;
  const engine::TRect c = doc.GetClippingRect();
  x = static_cast<int>(static_cast<float>(x) + static_cast<float>(c.left) * s);
  y = static_cast<int>(static_cast<float>(y) + static_cast<float>(c.top) * s);
}
}  // namespace

void TMainForm::ShowPathMouseDown(Qt::MouseButton button, bool doubleClick, int x, int y) {
  if (nTotalFrames <= 0) return;
  // A right click opens the menu only when no drag is under way. Other buttons, and any click
  // while playing, do nothing.
  if (button != Qt::LeftButton || fPlay) {
    if (button == Qt::RightButton && !fPauseImageDrag && !fClipRectDrag && !fTextBoxDrag)
      MainPopupMenu->popup(PlayPanel->mapToGlobal(QPoint(x, y)));
    return;
  }
  const float s = PictureScale();
  MkPlayer& doc = Player->Doc();
  engine::ZoPlayer* p = Player->GetPlayer();
  FullPicturePoint(p, doc, s, x, y);
  if (p && p->DrawPauseImage() && !doc.PauseBitmap.empty()) {
    const int X0 = Mul(doc.nPauseImageX, s), Y0 = Mul(doc.nPauseImageY, s);
    const int W = Mul(doc.PauseBitmap.width(), s), H = Mul(doc.PauseBitmap.height(), s);
    // The test is in panel pixels and half-open: the right and bottom edges miss.
    if (X0 <= x && x < X0 + W && Y0 <= y && y < Y0 + H) {
      // The offset is the grab point inside the image. The rest is the image's panel size, used to
      // keep it inside the panel while moving.
      DragOffsetX = x - X0;
      DragOffsetY = y - Y0;
      DragRestX = W;
      DragRestY = H;
      SetPictureCursor(Qt::SizeAllCursor);
      fPauseImageDrag = true;
      return;
    }
  }
  // The clipping rectangle takes the click before any text box under it.
  if (!ClippingMouseDown(x, y)) TextBoxMouseDown(doubleClick, x, y);
}

void TMainForm::ShowPathMouseMove(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x, int y) {
  if (!Player) return;
  const float s = PictureScale();
  MkPlayer& doc = Player->Doc();
  engine::ZoPlayer* p = Player->GetPlayer();
  FullPicturePoint(p, doc, s, x, y);
  if (!fPlay && p && p->DrawPauseImage() && !doc.PauseBitmap.empty()) {
    if (fPauseImageDrag) {
      // Kept inside the play panel.
      doc.nPauseImageX = Div(std::max(0, std::min(x - DragOffsetX, PlayPanel->width() - DragRestX)), s);
      doc.nPauseImageY = Div(std::max(0, std::min(y - DragOffsetY, PlayPanel->height() - DragRestY)), s);
      p->Redraw();
      ShowFrame(nCurrentFrame, false);
      return;
    }
    const int X0 = Mul(doc.nPauseImageX, s), Y0 = Mul(doc.nPauseImageY, s);
    const int W = Mul(doc.PauseBitmap.width(), s), H = Mul(doc.PauseBitmap.height(), s);
    // The hand cursor appears only while no other drag is under way.
    if (!fTextBoxDrag && !fClipRectDrag && X0 <= x && x < X0 + W && Y0 <= y && y < Y0 + H) {
      SetPictureCursor(Qt::PointingHandCursor);
      return;
    }
  }
  // Any held button or modifier counts as held, which turns off the text-box hover test.
  if (!ClippingMouseMove(x, y)) TextBoxMouseMove(buttons != Qt::NoButton || modifiers != Qt::NoModifier, x, y);
}

void TMainForm::ShowPathMouseUp() {
  if (nTotalFrames <= 0) return;
  // While playing and waiting for the user, a click resumes play instead of ending a drag.
  if (fWaitForUser && fPlay) {
    SetPause(false, true);
    return;
  }
  // Only the first set flag is cleared, in the order pause image, clip, text box. Any finished
  // drag marks the movie modified, even with no motion.
  bool* drag = fPauseImageDrag ? &fPauseImageDrag : fClipRectDrag ? &fClipRectDrag : fTextBoxDrag ? &fTextBoxDrag : nullptr;
  if (!drag) return;
  *drag = false;
  SetPictureCursor(Qt::ArrowCursor);
  Player->Doc().fModified = true;
}

// ------------------------------------------------------------ clipping rectangle

bool TMainForm::ClippingMouseDown(int x, int y) {
  engine::ZoPlayer* p = Player->GetPlayer();
  // Takes part only while the clipping rectangle is being drawn.
  if (!p || !p->DrawClippingRect()) return false;
  const float s = PictureScale();
  const engine::TRect c = Player->Doc().GetClippingRect();
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  if (!(c.left * s <= fx && fx <= c.right * s && c.top * s <= fy && fy <= c.bottom * s)) return false;
  // Example: with the clip from 100 to 300, s = 1 and x = 150, the offset is 50 and the rest is
  // 150.
  DragOffsetX = static_cast<int>(fx - c.left * s);
  DragOffsetY = static_cast<int>(fy - c.top * s);
  DragRestX = static_cast<int>(s * (c.right - c.left) - DragOffsetX);
  DragRestY = static_cast<int>(s * (c.bottom - c.top) - DragOffsetY);
  // nClipZone is the zone found by the last hover move.
  SetPictureCursor(ZoneCursor(nClipZone, true));
  fClipRectDrag = true;
  return true;
}

bool TMainForm::ClippingMouseMove(int x, int y) {
  engine::ZoPlayer* p = Player->GetPlayer();
  if (!p || !p->DrawClippingRect()) return false;
  const float s = PictureScale();
  MkPlayer& doc = Player->Doc();
  const engine::TRect c = doc.GetClippingRect();
  const MovieRect r{c.left, c.top, c.right - c.left, c.bottom - c.top};
  if (fClipRectDrag) {
    // DragRectangle turns the zone and the pointer into the new rectangle, using the offsets saved
    // at the press.
    const MovieRect n = DragRectangle(nClipZone, x, y, s, r, 10, {DragOffsetX, DragOffsetY, DragRestX, DragRestY});
    doc.SetClippingRect(n.width, n.height, n.left, n.top);
    p->Redraw();
    ShowFrame(nCurrentFrame, false);
    return true;
  }
  // A text box drag claims the moves, so the clip's hover test is skipped.
  if (fTextBoxDrag) return false;
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  if (c.left * s <= fx && fx <= c.right * s && c.top * s <= fy && fy <= c.bottom * s) {
    const int L = Mul(c.left, s), T = Mul(c.top, s);
    // The right and bottom edges are taken 2 pixels in, and HitZone picks the zone within a
    // tolerance that depends on the scale.
    const int R = L + Mul(r.width, s) - 2, B = T + Mul(r.height, s) - 2;
    nClipZone = HitZone(L, T, R, B, ClippingTolerance(s), x, y);
    SetPictureCursor(ZoneCursor(nClipZone, false));
    return true;
  }
  SetPictureCursor(Qt::ArrowCursor);
  // Zone 0 means outside the rectangle.
  nClipZone = 0;
  return false;
}

// ------------------------------------------------------------ text boxes

bool TMainForm::TextBoxMouseMove(bool held, int x, int y) {
  const float s = PictureScale();
  MkPlayer& doc = Player->Doc();
  if (!fTextBoxDrag) {
    // No hover test while a button is held, while playing, or while the frame bar is dragged.
    if (held || nTotalFrames <= 0 || fPlay || fFrameBarDrag) {
      SetPictureCursor(Qt::ArrowCursor);
      return false;
    }
    nHitAction = doc.FindTextBoxAt(nCurrentFrame, Div(x, s), Div(y, s));
    const engine::ActionRecord* r = nHitAction >= 0 ? doc.GetAction(nHitAction) : nullptr;
    if (!r) {
      SetPictureCursor(Qt::ArrowCursor);
      nTextBoxZone = 0;
      return false;
    }
    // The zone found here is the one the next press drags.
    const BoxHover h = TextBoxHover(ShapeOf(*r), s, x, y);
    nTextBoxZone = h.zone;
    SetPictureCursor(h.cursor);
    return true;
  }
  using T = engine::act::Text;
  // The record is fetched again on each move. The drag does nothing if it is no longer a text
  // record or there is no player.
  engine::ActionRecord* r = doc.GetAction(nHitAction);
  engine::ZoPlayer* p = Player->GetPlayer();
  if (!r || r->Type() != engine::kText || !p) return false;
  const TextBoxShape box = ShapeOf(*r);
  const int sw = doc.nScreenWidth, sh = doc.nScreenHeight;
  {
    // The bracket spans only the record edits and ends before the redraw.
    engine::ZoEditBracket hold(*p->GetFrameManager());
    if (nTextBoxZone == kZoneTip) {
      // The tip is kept within the movie screen, from 0 to its width and height.
      r->Set(T::TipX, std::max(0, std::min(Div(x - DragOffsetX, s), sw)));
      r->Set(T::TipY, std::max(0, std::min(Div(y - DragOffsetY, s), sh)));
    } else {
      const MovieRect n = DragRectangle(nTextBoxZone, x, y, s, {box.left, box.top, box.width, box.height},
                                        TextBoxLeast(box), {DragOffsetX, DragOffsetY, DragRestX, DragRestY});
      doc.SetTextBoxRect(nHitAction, n.width, n.height, n.left, n.top);
      if (nTextBoxZone == kZoneInside) {
        // The tip moves with the box.
        r->Set(T::TipX, std::max(0, std::min(box.tipX + r->Get(T::Left) - box.left, sw)));
        r->Set(T::TipY, std::max(0, std::min(box.tipY + r->Get(T::Top) - box.top, sh)));
      }
    }
    // The callout is recalculated after every change to the box or the tip.
    doc.CalculateCallout(*r);
  }
  p->Redraw();
  ShowFrame(nCurrentFrame, false);
  return true;
}

bool TMainForm::TextBoxMouseDown(bool doubleClick, int x, int y) {
  const float s = PictureScale();
  MkPlayer& doc = Player->Doc();
  nHitAction = doc.FindTextBoxAt(nCurrentFrame, Div(x, s), Div(y, s));
  const engine::ActionRecord* r = nHitAction >= 0 ? doc.GetAction(nHitAction) : nullptr;
  if (!r) return false;
  if (doubleClick) {
    // A double click jumps to the box's frame. The text dialog opens only if that frame was
    // already current, so a box from another frame first just navigates.
    nMenuFrame = doc.FindActionFrame(nHitAction);
    const bool current = nMenuFrame == nCurrentFrame;
    ShowFrame(nMenuFrame, false);
    if (current) Text2Click();
    return true;
  }
  const TextBoxShape box = ShapeOf(*r);
  const float fx = static_cast<float>(x), fy = static_cast<float>(y);
  DragOffsetX = static_cast<int>(fx - box.left * s);
  DragOffsetY = static_cast<int>(fy - box.top * s);
  DragRestX = static_cast<int>(box.width * s - DragOffsetX);
  DragRestY = static_cast<int>(box.height * s - DragOffsetY);
  // For the tip zone the offsets are taken from the tip, not from the box's corner.
  if (nTextBoxZone == kZoneTip) {
    DragOffsetX = static_cast<int>(fx - box.tipX * s);
    DragOffsetY = static_cast<int>(fy - box.tipY * s);
  }
  SetPictureCursor(ZoneCursor(nTextBoxZone, true));
  fTextBoxDrag = true;
  return true;
}

// ------------------------------------------------------------ pause graphics and clipping commands

void TMainForm::PausePosition1Click() {
  engine::ZoPlayer* p = Player->GetPlayer();
  if (!p) return;
  // Toggles placement of the pause image; the prompt shows only while it is on.
  const bool on = !p->DrawPauseImage();
  StatusPanels[0]->setText(on ? kPlacementPrompt : "");
  p->SetDrawPauseImage(on);
}

void TMainForm::PauseGraphics1Click() {
  if (!Player->IsOpen()) return;
  ui::FileDialogRequest r;
  r.filter = "Bitmaps (*.bmp)|*.bmp";
  r.defaultExt = "bmp";
  r.fileMustExist = true;
  r.owner = this;
  const auto res = ui::FileDialog(r);
  // Cancelling, or an empty name, leaves the pause image as it was.
  if (!res || res->fileName.empty()) return;
  MkPlayer& doc = Player->Doc();
  doc.LoadPauseImage(res->fileName, true);
  doc.fModified = true;
  Player->GetPlayer()->Redraw();
  ShowFrame(nCurrentFrame, false);
}

void TMainForm::DefaultPauseGraphics1Click() {
  if (!Player->IsOpen()) return;
  if (AppMessageBox("This will reset your pause graphics to default.\nDo you want to continue?",
                    "Set Default Pause Graphics", ui::Icon::Information, ui::Buttons::YesNo) != ui::Answer::Yes)
    return;
  MkPlayer& doc = Player->Doc();
  // An empty name stands for the default image, as the box above says.
  doc.LoadPauseImage("", true);
  doc.fModified = true;
  Player->GetPlayer()->Redraw();
  ShowFrame(nCurrentFrame, false);
}

void TMainForm::SetClippingRect1Click() {
  engine::ZoPlayer* p = Player->GetPlayer();
  if (!p) return;
  const bool on = !p->DrawClippingRect();
  if (!on) {
    StatusPanels[0]->clear();
  } else {
    StatusPanels[0]->setText(kPlacementPrompt);
    // Starting clip placement ends clipped play first, since PlayClipped1Click toggles the checked
    // item off. Its own call back here does not happen because clip drawing is still off at that
    // point.
    if (Item("PlayClippedItem")->isChecked()) {
      PlayClipped1Click();
      p->SetDrawInClippingRect(false);
    }
  }
  p->SetDrawClippingRect(on);
}

void TMainForm::PlayClipped1Click() {
  engine::ZoPlayer* p = Player->GetPlayer();
  if (!p) return;
  // The button and the menu item are kept in step.
  const bool on = !Item("PlayClippedItem")->isChecked();
  Item("PlayClippedBtn")->setChecked(on);
  Item("PlayClippedItem")->setChecked(on);
  MkPlayer& doc = Player->Doc();
  if (on) {
    const engine::TRect c = doc.GetClippingRect();
    nMovieWidth = c.right - c.left;
    nMovieHeight = c.bottom - c.top;
    // nTextBoxesDialogMode: 0 asks each time, 1 always moves and 2 never moves. The last two are
    // remembered only when the user ticks the box.
    bool move = nTextBoxesDialogMode == 1;
    if (nTextBoxesDialogMode == 0) {
      if (doc.TextBoxesOutside(c.left, c.top, c.right, c.bottom)) {
        bool dontAsk = false;
        move = windows::ShowZoDialog("Play In Clipping Rectangle",
                            "Some text boxes will be outside the clipping rectangle.\r\nWould you like Quellix to "
                            "move them so they are not hidden?",
                            &dontAsk) == ui::Answer::Yes;
        if (dontAsk) nTextBoxesDialogMode = move ? 1 : 2;
      } else {
        // With no box outside, the move runs anyway; it then has nothing to change.
        move = true;
      }
    }
    if (move) doc.MoveTextBoxesInside(c.left, c.top, c.right, c.bottom);
  } else {
    nMovieWidth = Player->ScreenWidth();
    nMovieHeight = Player->ScreenHeight();
  }
  p->SetDrawInClippingRect(on);
  // Either way, clip placement is switched off; that call takes its "off" path, so there is no
  // recursion.
  if (p->DrawClippingRect()) SetClippingRect1Click();
  CenterImage(false);
}

// Returns true when a key ended a placement, with the pause image first. While waiting for the
// user, the key resumes play instead.
bool TMainForm::PlacementKey() {
  engine::ZoPlayer* p = Player ? Player->GetPlayer() : nullptr;
  if (!p) return false;
  if (p->DrawPauseImage() && !fPauseImageDrag) {
    if (fWaitForUser) SetPause(false, true);
    else PausePosition1Click();
    return true;
  }
  if (p->DrawClippingRect() && !fClipRectDrag) {
    SetClippingRect1Click();
    return true;
  }
  return false;
}

}  // namespace qx::editor
