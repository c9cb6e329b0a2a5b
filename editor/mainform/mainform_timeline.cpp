// The timeline (ruler), the frame bar and the keys of the main window.
#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>

#include "diagnostics/log.h"
#include "editor/mainform/mainform.h"
#include "editor/mainform/playerdocument.h"
#include "editor/mainform/timeline.h"
#include "engine/frames/zoframemanager.h"
#include "platform/gdi/image32.h"
#include "platform/common/text.h"
#include "platform/ui/ui.h"

namespace qx::editor {

namespace {

// The GDI colour value is converted through gdi::PixelFromColorRef, so colours can be written in
// the same form as the other GDI code.
QColor Colour(gdi::COLORREF c) { return QColor::fromRgb(gdi::PixelFromColorRef(c)); }

// A GDI line: the end point is left out.
void Line(QPainter& p, int x1, int y1, int x2, int y2) {
  // A vertical or horizontal line is shortened by one pixel toward its start. For example, Line(p,
  // 0, 0, 0, 10) covers y 0 to 9, and a zero-length vertical line draws nothing. A diagonal is
  // drawn whole.
  if (x1 == x2) {
    if (y2 == y1) return;
    p.drawLine(x1, y1, x2, y2 > y1 ? y2 - 1 : y2 + 1);
  } else if (y1 == y2) {
    p.drawLine(x1, y1, x2 > x1 ? x2 - 1 : x2 + 1, y2);
  } else {
    p.drawLine(x1, y1, x2, y2);
  }
}

// The five 11 x 12 icons of the frame bar: sound, marker, text box,
// remove-text, big picture change.
std::array<QImage, 5> MakeFrameBarIcons() {
  // Each icon is painted onto a transparent ARGB image. The painter is ended before the image is
  // copied into the array.
  std::array<QImage, 5> icons;
  for (int i = 0; i < 5; ++i) {
    QImage img(11, 12, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    switch (i) {
      case 0:  // sound: a speaker
        p.fillRect(1, 4, 3, 4, QColor(0, 128, 0));
        p.setPen(QColor(0, 128, 0));
        for (int k = 0; k < 4; ++k) p.drawLine(4 + k, 4 - k, 4 + k, 7 + k);
        break;
      case 1:  // marker: a flag
        p.setPen(Qt::black);
        p.drawLine(2, 1, 2, 11);
        p.fillRect(3, 1, 6, 5, QColor(255, 0, 0));
        break;
      case 2:  // text box
        p.fillRect(0, 1, 11, 8, QColor(255, 255, 160));
        p.setPen(Qt::black);
        p.drawRect(0, 1, 10, 7);
        p.drawLine(2, 4, 8, 4);
        p.drawLine(2, 6, 6, 6);
        break;
      case 3:  // remove-text: a crossed box
        p.setPen(Qt::black);
        p.drawRect(0, 1, 10, 7);
        p.setPen(QColor(200, 0, 0));
        p.drawLine(1, 2, 9, 8);
        p.drawLine(9, 2, 1, 8);
        break;
      default:  // big picture change: a filled square
        p.fillRect(1, 1, 9, 9, QColor(0, 0, 200));
        p.fillRect(3, 3, 5, 5, QColor(160, 200, 255));
        break;
    }
    p.end();
    icons[i] = img;
  }
  return icons;
}

}  // namespace

// The frame under x depends on the scroll position, the number of cells visible and the movie
// length.
int TMainForm::FrameFromX(int x) const { return editor::FrameFromX(x, TimeScroll->value(), num_frames, nTotalFrames); }

// always forces a redraw even when the frame under x is already current.
void TMainForm::SetCurrentFrameFromX(int x, bool always) {
  const int f = FrameFromX(x);
  if (always || f != nCurrentFrame) ShowFrame(f, false);
}

// The background has a priority order: the current frame's colour, then a shade on every fifth
// frame, then white only when clear is set. Otherwise the old background stays.
void TMainForm::DrawFrameCell(QPainter& p, int cell, bool clear, int middle, int height, int frame) {
  const int x = cell * kCellWidth;
  if (frame == nCurrentFrame) p.fillRect(x, 0, 12, height, Colour(0xB0B0FF));
  else if (frame % 5 == 0) p.fillRect(x, 0, 12, height, Colour(0xF0F0F0));
  else if (clear) p.fillRect(x, 0, 12, height, Qt::white);
  const engine::ZOFRAME_INFO* fi = Player->GetFrame(frame);
  if (fi) {
    // The icons are built on the first draw that finds a frame, checked through the first icon
    // being null.
    if (frameBarIcons_[0].isNull()) frameBarIcons_ = MakeFrameBarIcons();
    // Only one icon fits in a cell. The priority is marker, then text, then remove-text, then
    // sound, then big picture change.
    int icon = -1;
    if (fi->HasFlag(engine::FRAME_MARKER)) icon = 1;
    else if (fi->HasFlag(engine::FRAME_TEXT)) icon = 2;
    else if (fi->HasFlag(engine::FRAME_REMOVE_TEXT)) icon = 3;
    else if (fi->HasFlag(engine::FRAME_NEW_SOUND)) icon = 0;
    else if (fi->HasFlag(engine::FRAME_IMAGE_CHANGE)) icon = 4;
    if (icon >= 0) p.drawImage(x + 1, 1, frameBarIcons_[icon]);
    if (fi->HasFlag(engine::FRAME_KEY_PRESS)) {
      p.setPen(Colour(0x5050FF));
      p.setBrush(Qt::NoBrush);
      p.drawRect(x + 1, middle + 1, 10, height - middle - 3);
    }
    // The cursor's place in the frame, scaled into the cell's lower half.
    const int dx = nMovieWidth > 0 ? int(double(fi->ptCursor.x) / nMovieWidth * 10) : 0;
    const int dy = nMovieHeight > 0 ? int(double(fi->ptCursor.y) / nMovieHeight * 8) : 0;
    // A click draws red and a real frame draws black. A dummy frame without a click keeps whatever
    // pen is already set.
    if (fi->bClick) p.setPen(Qt::red);
    else if (!fi->IsDummy()) p.setPen(Qt::black);
    p.setBrush(p.pen().color());
    p.drawRect(x + dx + 1, middle + dy + 1, 1, 1);
    p.setBrush(Qt::NoBrush);
  }
  // The cell's left border is drawn last, over the background and icons.
  p.setPen(Colour(0xD0D0D0));
  Line(p, x, 0, x, height);
}

void TMainForm::DrawFrameBar(bool full) {
  QImage& img = TimeLineImage->Picture;
  if (img.isNull()) return;
  const int p = TimeScroll->value();
  // A full redraw happens whenever playback is stopped or the strip has scrolled. During playback
  // without scrolling, only the previous and the new current cells are repainted.
  if (!fPlay || p != lastBarPos_) full = true;
  QPainter painter(&img);
  if (full) img.fill(Qt::white);
  if (nTotalFrames <= 0) {
    painter.end();
    TimeLineImage->update();
    return;
  }
  const int w = img.width(), h = img.height();
  // The scroll maximum is set here only while the time panel is hidden and the window has been
  // shown. Otherwise DrawTimeline sets it.
  if (!TimeShowPanel->isVisible() && shown_) TimeScroll->setMaximum(StripScrollMax(w, nTotalFrames));
  num_frames = StripFrames(w, nTotalFrames);
  const int middle = h / 2;
  painter.setPen(Colour(0xD0D0D0));
  if (full) {
    // c runs to num_frames inclusive, so one extra cell fills a partly visible cell at the right
    // edge.
    for (int c = 0; c <= num_frames; ++c) DrawFrameCell(painter, c, false, middle, h, p + c);
  } else {
    // The previous current cell is repainted only if it is not left of the strip.
    if (lastBarFrame_ >= p) DrawFrameCell(painter, lastBarFrame_ - p, true, middle, h, lastBarFrame_);
    DrawFrameCell(painter, nCurrentFrame - p, true, middle, h, nCurrentFrame);
  }
  painter.setPen(Colour(0xD0D0D0));
  Line(painter, 0, middle, w, middle);
  painter.setPen(Colour(0x909090));
  Line(painter, 0, 0, 0, h - 1);
  Line(painter, w - 1, 0, w - 1, h - 1);
  painter.end();
  // These values feed the partial redraw and the scroll check at the next call.
  lastBarFrame_ = nCurrentFrame;
  lastBarPos_ = p;
  TimeLineImage->update();
}

void TMainForm::DrawTimeline(bool) {
  QImage& img = FramesLineImage->Picture;
  // Nothing is drawn when there is no movie or no image.
  if (nTotalFrames <= 0 || img.isNull()) return;
  const int p = TimeScroll->value();
  const bool showSel = nSelFirst != nSelLast || fRulerSelect || fSelectionHold;
  // During playback the ruler is redrawn only when the strip has scrolled. SetRuleAsTime sets
  // lastTimelinePos_ to -10 so the next call is not skipped.
  if (fPlay && p == lastTimelinePos_) return;
  lastTimelinePos_ = p;
  const int w = img.width(), h = img.height();
  const int q = h / 4;
  num_frames = StripFrames(w, nTotalFrames);
  TimeScroll->setMaximum(StripScrollMax(w, nTotalFrames));
  QPainter painter(&img);
  painter.fillRect(0, 0, w, h, Colour(0xF6F6F6));
  painter.setPen(Colour(0x909090));
  painter.drawRect(0, 0, w - 1, h - 1);
  painter.setPen(Colour(0xB0B0B0));
  if (showSel) {
    // Cells far off the strip are drawn at its edges (the range may not be set yet).
    auto cellX = [&](int frame) {
      // The cell's x is computed in 64-bit and clamped to between -kCellWidth and w + kCellWidth.
      // For example, a frame far right of p lands just past the right edge instead of overflowing
      // int.
      return int(std::clamp<int64_t>((int64_t(frame) - p) * kCellWidth, -kCellWidth, int64_t(w) + kCellWidth));
    };
    const int x1 = cellX(nSelFirst), x2 = cellX(nSelLast);
    // The span between the end cells gets a light fill, and both end cells get a darker one.
    if (x2 - x1 > kCellWidth) painter.fillRect(x1 + kCellWidth, 1, x2 - x1 - kCellWidth, h - 2, Colour(0xF6F6FF));
    painter.fillRect(x1, 1, kCellWidth, h - 2, Colour(0xD8D8FF));
    painter.fillRect(x2, 1, kCellWidth, h - 2, Colour(0xD8D8FF));
  }
  QFont f = font();
  f.setPixelSize(9);
  f.setStyleStrategy(QFont::NoAntialias);
  painter.setFont(f);
  for (int c = 0; c <= num_frames; ++c) {
    const int x = c * kCellWidth, fr = p + c;
    if (showSel) {
      painter.setPen(Colour(0xA0A0A0));
      if (fr == nSelFirst) Line(painter, x, 1, x, h - 1);
      if (fr == nSelLast) Line(painter, x + kCellWidth, 1, x + kCellWidth, h - 1);
    }
    // Ticks are left out at the selection's edges, where the boundary lines are drawn. nSelLast +
    // 1 is computed in 64-bit so it cannot overflow.
    if (!(showSel && (fr == nSelFirst || int64_t(fr) == int64_t(nSelLast) + 1))) {
      Line(painter, x, 1, x, q);
      Line(painter, x, h - 2, x, h - q);
    }
    if (fr % 5 == 0) {
      const QString label = QString::fromStdString(TimelineLabel(fr, nFramesPerSec, fRuleAsTime));
      const QPen keep = painter.pen();
      painter.setPen(Qt::black);
      // Time labels are centred on their tick, while frame-number labels start at it.
      const int tx = fRuleAsTime ? x - painter.fontMetrics().horizontalAdvance(label) / 2 : x;
      painter.drawText(tx, q + painter.fontMetrics().ascent(), label);
      painter.setPen(keep);
    }
  }
  painter.setPen(Colour(0x909090));
  Line(painter, 0, 0, 0, h - 1);
  painter.end();
  FramesLineImage->update();
}

// The ruler is redrawn and the selection group's enable rules are reapplied on every change.
void TMainForm::SetSelection(int first, int last) {
  nSelFirst = first;
  nSelLast = last;
  DrawTimeline(false);
  ApplyEnableRules(CurrentEnableState(), kSelectionGroup);
}

void TMainForm::EnableSelection(bool enable) {
  // A repeated call with the same value does nothing.
  if (fSelectionHold == enable) return;
  fSelectionHold = enable;
  if (enable) {
    StatusPanels[1]->setText("Selection Mode (press ESC for clear)");
  } else {
    // Leaving selection mode re-enables Edit1 and collapses the selection onto the current frame.
    // It does not redraw, so callers follow it with SetSelection.
    Item("Edit1")->setEnabled(true);
    StatusPanels[1]->clear();
    nSelFirst = nSelLast = nCurrentFrame;
  }
}

void TMainForm::ShowTimeLineMenu(int screenX, int screenY) {
  if (nTotalFrames <= 0) {
    LogWarning("%s Exit, nTotalFrames = 0", QX_FUNC);
    return;
  }
  // In selection mode, a menu request outside the selection is ignored. Otherwise a click outside
  // the selection first collapses it to the current frame.
  const bool inside = nCurrentFrame >= nSelFirst && nCurrentFrame <= nSelLast;
  if (fSelectionHold && !inside) return;
  // All frame items are hidden first, then shown by state: Insert and Split for a single frame,
  // Combine for a range.
  for (const char* n : {"InsertFrame2", "SplitFrame2", "CombineFrames2", "Edit2", "Insert2", "Delete2", "Text2",
                        "RemoveText2", "Sound2", "DeleteSound2"})
    Item(n)->setVisible(false);
  if (!inside) SetSelection(nCurrentFrame, nCurrentFrame);
  if (nSelFirst == nSelLast) {
    Item("InsertFrame2")->setVisible(true);
    Item("SplitFrame2")->setVisible(true);
  } else {
    Item("CombineFrames2")->setVisible(true);
  }
  // The marker, text and sound items appear only when the current frame exists.
  const engine::ZOFRAME_INFO* fi = Player->GetFrame(nCurrentFrame);
  if (fi) {
    if (fi->HasFlag(engine::FRAME_MARKER)) {
      Item("Edit2")->setVisible(true);
      Item("Delete2")->setVisible(true);
    } else {
      Item("Insert2")->setVisible(true);
    }
    QAction* text = Item("Text2");
    text->setVisible(true);
    if (fi->HasFlag(engine::FRAME_TEXT)) {
      text->setText("Edit Text...");
      SetItemEnabled(text, true);
      Item("RemoveText2")->setVisible(true);
    } else {
      text->setText("Add Text...");
      // Add Text is disabled on a frame that removes text.
      SetItemEnabled(text, !fi->HasFlag(engine::FRAME_REMOVE_TEXT));
    }
    QAction* sound = Item("Sound2");
    sound->setVisible(true);
    if (fi->HasFlag(engine::FRAME_NEW_SOUND)) {
      sound->setText("Edit Sound...");
      Item("DeleteSound2")->setVisible(true);
    } else {
      sound->setText("Add Sound...");
    }
  }
  // Sound2Click acts on this saved frame.
  nMenuFrame = nCurrentFrame;
  TimeLineMenu->popup(QPoint(screenX, screenY));
}

void TMainForm::SetRuleAsTime(bool seconds) {
  fRuleAsTime = seconds;
  Item("Frames1")->setChecked(!seconds);
  Item("Seconds1")->setChecked(seconds);
  // While playing, only the check marks change, and the labels switch at the next redraw.
  if (!fPlay) {
    lastTimelinePos_ = -10;
    if (nTotalFrames > 0) ShowFrame(nCurrentFrame, false);
  }
}

// ------------------------------------------------------------ the image cache offer

void TMainForm::CreateCache1Click(bool withSender) {
  // withSender forces the build. Otherwise nCacheAfterLost 1 asks the user, 2 builds without
  // asking, and any other value declines.
  bool build = withSender;
  if (!withSender) {
    if (nCacheAfterLost == 1 && !fCacheBuilt)
      build = AppMessageBox("This option pre-calculates movie images to improve perfomance while editing. Continue?",
                            "Create Cache", ui::Icon::Question, ui::Buttons::YesNo) == ui::Answer::Yes;
    else if (nCacheAfterLost == 2 && !fCacheBuilt)
      build = true;
  }
  if (!build) return;
  // The pictures are made as the frames are shown: the cache is always there.
  fCacheBuilt = true;
  fNoCacheOffer = false;
  // The frame count is reread, and the current frame is clamped to the last frame.
  nTotalFrames = Player->GetNumFrames();
  ShowFrame(std::min(nCurrentFrame, nTotalFrames - 1), false);
}

// ------------------------------------------------------------ frame bar mouse

void TMainForm::TimeLineMouseDown(QMouseEvent* e) {
  // Presses are ignored during playback or with no movie.
  if (fPlay || nTotalFrames <= 0) return;
  const int f = FrameFromX(int(e->position().x()));
  const bool left = e->button() == Qt::LeftButton;
  if (left && (e->modifiers() & Qt::ShiftModifier)) {
    // The midpoint is computed in 64-bit. A click right of it moves the last frame, otherwise the
    // first. For example, with a selection of 10 to 20 (m is 15), a click on 18 gives 10 to 18,
    // and a click on 12 gives 12 to 20.
    const int m = int((int64_t(nSelFirst) + nSelLast) / 2);
    if (m < f) nSelLast = f;
    else nSelFirst = f;
    SetSelection(nSelFirst, nSelLast);
    EnableSelection(true);
    ShowFrame(f, false);
    return;
  }
  // A plain left click collapses the selection onto the clicked frame and leaves selection mode.
  if (left) {
    nSelFirst = nSelLast = f;
    SetSelection(nSelFirst, nSelLast);
    EnableSelection(false);
  }
  if (f != nCurrentFrame) ShowFrame(f, false);
  if (left && e->type() == QEvent::MouseButtonDblClick) {
    nMenuFrame = f;
    // The marker, text and sound dialogs open from here once they exist.
    ShowFrame(f, false);
  } else if (left) {
    // Dragging starts only once the cache is built or its offer is turned off. Otherwise the offer
    // is made, and the frame is shown again if it changed meanwhile.
    if (fCacheBuilt || fNoCacheOffer) {
      fFrameBarDrag = true;
    } else {
      CreateCache1Click(false);
      if (f != nCurrentFrame) ShowFrame(f, false);
    }
  }
  // Outside player mode, a right click opens the frame menu at the click's screen position.
  if (e->button() == Qt::RightButton && Mode != kPlayerMode) {
    const QPoint g = TimeLineImage->mapToGlobal(e->position().toPoint());
    ShowTimeLineMenu(g.x(), g.y());
  }
}

void TMainForm::TimeLineMouseMove(QMouseEvent* e) {
  if (nTotalFrames <= 0) return;
  // While dragging, the current frame follows the mouse. Otherwise the tooltip shows the marker
  // text of the frame under the mouse, converted from CP1252, and it is cleared when there is
  // none.
  if (fFrameBarDrag) {
    SetCurrentFrameFromX(int(e->position().x()), false);
    return;
  }
  const int f = FrameFromX(int(e->position().x()));
  const engine::ZOFRAME_INFO* fi = Player->GetFrame(f);
  const char* text = fi && fi->HasFlag(engine::FRAME_MARKER) ? fi->MarkerText() : nullptr;
  TimeLineImage->setToolTip(text && *text ? QString::fromStdString(Cp1252ToUtf8(text)) : QString());
}

void TMainForm::TimeLineMouseUp(QMouseEvent* e) {
  if (fPlay || nTotalFrames <= 0) return;
  // A left release ends the drag, settles on the frame under the mouse and redraws both strips.
  if (e->button() == Qt::LeftButton && fFrameBarDrag) {
    const int f = FrameFromX(int(e->position().x()));
    if (f != nCurrentFrame) ShowFrame(f, false);
    fFrameBarDrag = false;
    DrawTimeline(false);
    DrawFrameBar(false);
  }
}

// ------------------------------------------------------------ timeline mouse

void TMainForm::FramesLineMouseDown(QMouseEvent* e) {
  // Ruler presses are ignored in player mode as well.
  if (fPlay || Mode == kPlayerMode || nTotalFrames <= 0) return;
  if (e->button() == Qt::RightButton) {
    const QPoint g = FramesLineImage->mapToGlobal(e->position().toPoint());
    ShowTimeLineMenu(g.x(), g.y());
    return;
  }
  if (e->button() != Qt::LeftButton) return;
  // Without a built cache, the offer is made instead and this press does not start a ruler drag.
  if (fCacheBuilt || fNoCacheOffer) fRulerSelect = true;
  else CreateCache1Click(false);
  const int f = FrameFromX(int(e->position().x()));
  // Shift widens the selection to cover the current frame, the old range and f, and enters
  // selection mode. In selection mode a click only moves the current frame. A click outside or on
  // an empty range collapses the selection. A click inside moves the nearer end: with 10 to 20, a
  // click on 17 gives 10 to 17. A click on an end changes nothing.
  if (e->modifiers() & Qt::ShiftModifier) {
    nSelFirst = std::min({nCurrentFrame, nSelFirst, f});
    nSelLast = std::max({nCurrentFrame, nSelLast, f});
    EnableSelection(true);
  } else if (fSelectionHold) {
    ShowFrame(f, false);
  } else if (nSelFirst == nSelLast || f < nSelFirst || f > nSelLast) {
    nSelFirst = nSelLast = f;
    ShowFrame(f, false);
  } else if (f > nSelFirst && f < nSelLast) {
    if (nSelLast - f < f - nSelFirst) nSelLast = f;
    else nSelFirst = f;
  }
  SetSelection(nSelFirst, nSelLast);
}

void TMainForm::FramesLineMouseMove() {
  if (!fRulerSelect) return;
  // Within 12 px of the window's left edge or 6 px of its right edge, the strip scrolls one frame
  // per call. x is then clamped so the frame is read at the edge.
  int x = QCursor::pos().x() - geometry().left();
  const int cw = width();
  if (x > 12 && x < cw - 6) {
    ScrollTimer->stop();
  } else {
    if (!ScrollTimer->isActive()) ScrollTimer->start();
    const int pos = TimeScroll->value();
    TimeScroll->setValue(x > 12 ? std::min(TimeScroll->maximum(), pos + 1) : std::max(0, pos - 1));
    DrawTimeline(false);
    DrawFrameBar(false);
    x = std::clamp(x, 0, cw);
  }
  const int f = FrameFromX(FramesLineImage->mapFromGlobal(QPoint(geometry().left() + x, 0)).x());
  // The selection only grows while the ruler is dragged.
  SetSelection(std::min(f, nSelFirst), std::max(f, nSelLast));
}

void TMainForm::FramesLineMouseUp(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton || !fRulerSelect) return;
  fRulerSelect = false;
  ScrollTimer->stop();
  const int f = FrameFromX(int(e->position().x()));
  // Releasing one cell before the first frame or one after the last snaps to that end. Otherwise
  // the released frame becomes current.
  if (nSelFirst == f + 1) ShowFrame(nSelFirst, false);
  else if (int64_t(f) == int64_t(nSelLast) + 1) ShowFrame(nSelLast, false);
  else ShowFrame(f, false);
  DrawTimeline(false);
  DrawFrameBar(false);
}

void TMainForm::TimeScrollChange() {
  DrawTimeline(false);
  DrawFrameBar(false);
}

// ------------------------------------------------------------ keys

bool TMainForm::ApplicationEventsMessage(QObject* receiver, QKeyEvent* e) {
  const int key = e->key();
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  // Escape during playback is handled first.
  if (key == Qt::Key_Escape && fPlay) {
    PlayerCommand(0);
    return true;
  }
  // Any key ends placing the pause graphics or the clipping rectangle.
  if (auto* pw = qobject_cast<QWidget*>(receiver); pw && pw->window() == this && !fModalOpen && PlacementKey())
    return true;
  if (fWaitForUser && fPlay) {
    // Any key ends a pause that waits for the user.
    SetPause(false, true);
    return true;
  }
  // The frame keys work only when stopped, with no modal dialog, and for widgets in this window.
  // Other keys are passed on.
  if (fPlay || fModalOpen) return false;
  auto* w = qobject_cast<QWidget*>(receiver);
  if (!w || w->window() != this) return false;
  const bool range = nSelFirst != nSelLast;
  switch (key) {
    case Qt::Key_Escape:
      if (fSelectionHold) {
        EnableSelection(false);
        SetSelection(nCurrentFrame, nCurrentFrame);
      }
      return true;
    case Qt::Key_Space:
      if (fSelectionHold) {
        const int c = nCurrentFrame;
        // Space extends the selection to the current frame, or moves the nearer end onto it, with
        // a tie moving the last frame. For example, with 10 to 20 and frame 15 current, the result
        // is 10 to 15.
        if (c > nSelLast) nSelLast = c;
        else if (c < nSelFirst) nSelFirst = c;
        else if (c - nSelFirst < nSelLast - c) nSelFirst = c;
        else nSelLast = c;
        SetSelection(nSelFirst, nSelLast);
      }
      return true;
    case Qt::Key_PageUp:
      // Page keys move by the number of visible cells, clamped to the movie.
      ShowFrame(std::max(0, nCurrentFrame - num_frames), true);
      return true;
    case Qt::Key_PageDown:
      ShowFrame(std::min(nTotalFrames - 1, nCurrentFrame + num_frames), true);
      return true;
    case Qt::Key_Home:
      ShowFrame(0, true);
      return true;
    case Qt::Key_End:
      ShowFrame(nTotalFrames - 1, true);
      return true;
    case Qt::Key_Left:
      // Ctrl with an arrow key jumps to the selection's end when there is a range or selection
      // mode.
      if (ctrl && (range || fSelectionHold)) ShowFrame(nSelFirst, true);
      else ShowFrame(std::max(0, nCurrentFrame - 1), false);
      return true;
    case Qt::Key_Right:
      if (ctrl && (range || fSelectionHold)) ShowFrame(nSelLast, true);
      else ShowFrame(std::min(nTotalFrames - 1, nCurrentFrame + 1), false);
      return true;
    case Qt::Key_Delete:
      // Delete works outside player mode. In selection mode it needs the current frame inside the
      // selection.
      if (Mode != kPlayerMode && (!fSelectionHold || (nCurrentFrame >= nSelFirst && nCurrentFrame <= nSelLast)))
        DeleteFrames1Click();
      return true;
    default:
      // Returning false passes unhandled keys on to normal processing.
      return false;
  }
}

}  // namespace qx::editor
