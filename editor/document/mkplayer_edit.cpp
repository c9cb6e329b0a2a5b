// The edit side of the open document: markers, text boxes, actions, frames,
// clipping and the pause image, each on top of the frame manager's edits,
// and the sound tracks kept in step with deleted and inserted frames.
//
// Every change of the action list, of a record the drawing threads read or
// of the frame array runs while the buffer and cache threads are held
// (ZoEditBracket; the manager's own edits hold them too and nest).
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <type_traits>

#include "diagnostics/log.h"
#include "editor/document/mkplayer.h"
#include "engine/frames/edit_bracket.h"
#include "engine/frames/zoframemanager.h"
#include "engine/render/callout.h"
#include "engine/sound/soundplayer.h"
#include "platform/common/paths.h"
#include "platform/common/text.h"
#include "platform/gdi/qt_image.h"
#include "platform/ui/ui.h"

namespace qx::editor {

using namespace qx::engine;

namespace {

// Font sizes and border widths the drawing accepts; a movie or a typed
// value outside them is held to them.
constexpr int32_t kMinFontSize = 1, kMaxFontSize = 500;
constexpr int32_t kMaxBorderWidth = 100;
// The widest margin a Text record takes; WriteTextValues clamps a typed margin to 0..999, and
// EditText shows the stored value without clamping it.
constexpr int32_t kMaxMargin = 999;
// The longest display time the dialog offers, in seconds.
constexpr double kMaxTextSeconds = 999999.0;

// True only for a Yes answer; No, or closing the box in any other way, counts as a refusal.
[[nodiscard]] bool AskYesNo(const std::string& text, const std::string& caption) {
  return qx::ui::MessageBox(text, caption, qx::ui::Icon::Question, qx::ui::Buttons::YesNo) ==
         qx::ui::Answer::Yes;
}

// Asks unless noConfirm; a No is logged under fn.
[[nodiscard]] bool Confirmed(const char* fn, bool noConfirm, const std::string& question, const std::string& caption) {
  // With noConfirm no box is shown at all and the answer is always true.
  if (noConfirm || AskYesNo(question, caption)) return true;
  LogInfo("%s Exit, No pressed", fn);
  return false;
}

// The number a trimmed text holds (an optional '+' before it); nullopt when
// it holds anything else or, for a real, no finite number.
template <class T>
[[nodiscard]] std::optional<T> ParseNumber(const std::string& text) {
  // Leading and trailing blanks are trimmed, and one '+' is skipped because from_chars does not
  // accept it. For example, " +12 " gives 12. "12a" gives nullopt, since p stops short of last.
  // "+" and "++5" also give nullopt: after the skip, from_chars sees nothing or another '+'. A
  // text of only blanks returns at once.
  size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return std::nullopt;
  size_t e = text.find_last_not_of(" \t\r\n");
  const char* first = text.data() + b;
  const char* last = text.data() + e + 1;
  if (first < last && *first == '+') ++first;
  T v = 0;
  auto [p, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || p != last) return std::nullopt;
  if constexpr (std::is_floating_point_v<T>)
    if (!std::isfinite(v)) return std::nullopt;
  return v;
}

// The built-in pause image: a grey button with a white "play" triangle.
void MakeBuiltInPauseImage(gdi::Image32& img) {
  // A 40 by 40 picture; when Create fails nothing is drawn.
  constexpr int kSide = 40;
  if (!img.Create(kSide, kSide)) return;
  for (int y = 0; y < kSide; ++y)
    for (int x = 0; x < kSide; ++x) {
      const bool edge = x == 0 || y == 0 || x == kSide - 1 || y == kSide - 1;
      // The one-pixel border is dark and the inside lighter. In the triangle, column x is white
      // for rows within (29 - x) * 10 / 16 of row 20, using integer division. At x = 13 that
      // half-height is 10, so rows 10..30 are white; at x = 29 it is 0, so only row 20 is white.
      uint32_t c = edge ? 0x00404040u : 0x00A0A0A0u;
      // The triangle: from (13, 10) to (13, 30), tip at (29, 20).
      if (x >= 13 && x <= 29 && std::abs(y - 20) <= (29 - x) * 10 / 16) c = 0x00FFFFFFu;
      img.row(y)[x] = gdi::PixelFromColorRef(c);
    }
}

// Returns false on an empty name, an unreadable file or a failed Create. On success, img holds
// exactly the file's pixels, row by row.
[[nodiscard]] bool LoadImageFile(const std::string& name, gdi::Image32& img) {
  QImage q;
  if (name.empty() || !q.load(QString::fromStdString(name))) return false;
  // After the conversion each scanline holds 4 bytes per pixel, which is the width * 4 that the
  // memcpy below copies into each row of img.
  q = q.convertToFormat(QImage::Format_RGB32);
  if (q.isNull() || !img.Create(q.width(), q.height())) return false;
  for (int y = 0; y < q.height(); ++y)
    std::memcpy(img.row(y), q.constScanLine(y), static_cast<size_t>(q.width()) * 4);
  return true;
}

// The first save lets Qt pick the format from the file name's extension.
[[nodiscard]] bool SaveImageFile(gdi::Image32& img, const std::string& name) {
  QImage q = gdi::WrapQImage(img);
  if (q.isNull()) return false;
  const QString file = QString::fromStdString(name);
  // A stored name whose extension names no picture format gets a BMP.
  return q.save(file) || q.save(file, "BMP");
}

}  // namespace

// ---------------------------------------------------------------- forwarders

ZOFRAME_INFO* MkPlayer::GetFrame(int32_t frame) {
  // Null when no movie is open; otherwise the frame manager decides.
  return Player ? Player->GetFrameManager()->GetFrame(frame) : nullptr;
}

int32_t MkPlayer::GetNumFrames() {
  // Each call is logged; with no player open the count is 0.
  const int32_t n = Player ? Player->GetFrameManager()->GetNumFrames() : 0;
  LogInfo("%s Exit with result = %d", QX_FUNC, n);
  return n;
}

void MkPlayer::CreateGroups() {
  if (Player) Player->GetFrameManager()->CreateGroups();
}

int32_t MkPlayer::FindActionFrame(int32_t action) {
  // Searches from the current frame, and a negative current frame counts as frame 0.
  return FindActionFrameAt(action, std::max(nCurrentFrame.load(), 0));
}

int32_t MkPlayer::FindActionFrameAt(int32_t action, int32_t startFrame) {
  // The empty-movie test must come first, because with 0 frames the clamp bounds would be 0..-1.
  // The start frame is then held to the movie: with 10 frames, a start of 25 searches from 9 and a
  // start of -3 from 0.
  if (!Player || Player->GetFrameManager()->GetNumFrames() == 0) return -1;
  ZoFrameManager* fm = Player->GetFrameManager();
  return fm->FindActionFrame(action, std::clamp(startFrame, 0, fm->GetNumFrames() - 1));
}

int64_t MkPlayer::GetActionTime(int32_t frame, int32_t n) {
  // These forwarders check GetFrame first. With no player, or a frame the manager does not return,
  // they give the neutral value: 0, -1, null or an empty string.
  return GetFrame(frame) ? Player->GetFrameManager()->GetActionTime(frame, n) : 0;
}

int32_t MkPlayer::GetActionIndex(int32_t frame, int32_t n) {
  return GetFrame(frame) ? Player->GetFrameManager()->GetActionIndex(frame, n) : -1;
}

bool MkPlayer::GetActionRect(int32_t index, TRect& rect) {
  // False when no movie is open.
  return Player && Player->GetMovie()->GetActionRect(index, rect);
}

ActionRecord* MkPlayer::GetAction(int32_t index) { return Player ? Player->GetMovie()->GetAction(index) : nullptr; }

ActionRecord* MkPlayer::FindFrameAction(int32_t frame, int32_t type, int32_t* index) {
  return GetFrame(frame) ? Player->GetFrameManager()->FindFrameAction(frame, type, index) : nullptr;
}

int32_t MkPlayer::GetTextDuration(int32_t frame) {
  return GetFrame(frame) ? Player->GetFrameManager()->GetTextDuration(frame) : 0;
}

void MkPlayer::ResetTextsTime(bool keep) {
  if (Player) Player->GetFrameManager()->ResetTextsTime(keep);
}

int32_t MkPlayer::FindTextBoxAt(int32_t frame, int32_t x, int32_t y) {
  return GetFrame(frame) ? Player->GetFrameManager()->FindTextBoxAt(frame, x, y) : -1;
}

// An empty rectangle when no movie is open.
TRect MkPlayer::GetClippingRect() { return Player ? Player->GetFrameManager()->GetClippingRect() : TRect{}; }

int32_t MkPlayer::FindTextOutNext(int32_t frame, const std::string& text) {
  // Checks only the player, not the frame, before handing the search on.
  return Player ? Player->GetFrameManager()->FindTextOutNext(frame, text) : -1;
}

ActionRecord* MkPlayer::GetMarkerAction(int32_t frame) {
  return GetFrame(frame) ? Player->GetFrameManager()->GetMarkerAction(frame) : nullptr;
}

ActionRecord* MkPlayer::GetFrameTextBox(int32_t frame) {
  return GetFrame(frame) ? Player->GetFrameManager()->GetFrameTextBox(frame) : nullptr;
}

const char* MkPlayer::GetMarkerText(int32_t frame, int32_t* markerFrame) {
  return GetFrame(frame) ? Player->GetFrameManager()->GetMarkerText(frame, markerFrame) : nullptr;
}

std::string MkPlayer::GetFrameKeysText(int32_t frame) {
  return GetFrame(frame) ? Player->GetFrameManager()->GetFrameKeysText(frame) : std::string();
}

void MkPlayer::CalculateCallout(ActionRecord& text) { qx::engine::CalculateCallout(text); }

void MkPlayer::InsertKeyframe(int32_t frame) {
  if (Player) Player->GetFrameManager()->InsertKeyframe(frame);
}

ActionRecord* MkPlayer::InsertAction(int32_t frame, std::unique_ptr<ActionRecord> record, int32_t position) {
  return Player ? Player->GetFrameManager()->InsertAction(frame, std::move(record), position) : nullptr;
}

void MkPlayer::RemoveText(int32_t frame, int32_t duration, int32_t id) {
  if (Player) Player->GetFrameManager()->RemoveText(frame, duration, id);
}

bool MkPlayer::FrameHasFlags(int32_t frame, uint8_t mask) {
  const ZOFRAME_INFO* f = GetFrame(frame);
  // Every bit of mask must be set: with FRAME_MARKER | FRAME_TEXT, a frame holding only a marker
  // gives false. A frame that does not exist also gives false.
  return f && (f->nFlags & mask) == mask;
}

// ---------------------------------------------------------------- rate, method, view

void MkPlayer::SetFramesPerSec(int32_t fps) {
  // The rate is kept even with no movie open; only an open movie is marked modified and told the
  // new rate.
  nFramesPerSec = fps;
  if (!Player) return;
  fModified = true;
  Player->SetFramesPerSec(fps);
  // A movie that was cached gets its cache rebuilt for the new rate.
  if (fCached) (void)CreateImagesCache();  // a cancelled cache leaves the movie uncached
}

void MkPlayer::SetPrepMetod(int32_t method) {
  // The method is remembered even with no movie open.
  if (Player) Player->GetFrameManager()->SetPrepMetod(method);
  nPrepMetod = method;
}

void MkPlayer::SetScale(float scale) {
  Scale = scale;
  if (Player) Player->SetScale(scale);
}

void MkPlayer::SetCurrentFrame(int32_t frame) {
  if (!Player) return;
  // A new frame number is stored; asking for the same frame again requests a Redraw instead. In
  // both cases the player is then given the frame.
  if (frame != nCurrentFrame.load())
    nCurrentFrame.store(frame);
  else
    Player->Redraw();
  Player->SetCurrentFrame(frame);
}

// ---------------------------------------------------------------- pause image

const gdi::Image32* MkPlayer::PauseGraphics(int& x, int& y) const {
  // Null while no picture is loaded, and x and y are then left untouched.
  if (PauseBitmap.empty()) return nullptr;
  x = nPauseImageX;
  y = nPauseImageY;
  return &PauseBitmap;
}

void MkPlayer::LoadPauseImage(const std::string& fileName, bool store) {
  // The name is copied because a failed load clears it. An empty PauseImageFile afterwards means
  // the built-in image is in use.
  std::string name = fileName;
  // Cleared first, so the result is either the loaded file or the built-in image, never the
  // earlier picture.
  PauseBitmap = gdi::Image32();
  if (name.empty() || !LoadImageFile(name, PauseBitmap)) {
    if (!name.empty()) LogWarning("%s cannot load %s, the built-in image is used", QX_FUNC, name.c_str());
    name.clear();
    MakeBuiltInPauseImage(PauseBitmap);
  }
  PauseImageFile = name;
  // Only with store and an open movie is the unpacked copy of the movie's first named Pause
  // Graphics file brought in line with the choice. Without such a copy nothing more happens.
  if (!store || !Player) return;
  ExternalTempFile* unpacked = nullptr;
  for (auto& e : Player->GetMovie()->externals())
    if (e->actionType == kPauseGraphics && !e->fileName.empty()) {
      unpacked = e.get();
      break;
    }
  if (!unpacked) return;
  // When the built-in image was chosen, the unpacked file is removed and PauseImageFile stays
  // empty.
  if (name.empty()) {
    ::unlink(unpacked->fileName.c_str());
    return;
  }
  // The unpacked file itself was loaded, so it already holds this picture.
  if (name == unpacked->fileName) return;
  if (!SaveImageFile(PauseBitmap, unpacked->fileName)) {
    LogError("%s cannot write %s", QX_FUNC, unpacked->fileName.c_str());
    return;
  }
  // From here on the image is named by the unpacked file, not by the file the user picked.
  PauseImageFile = unpacked->fileName;
}

// A Pause Graphics record that has an external file entry pointing back at it is preferred, and
// that entry's file name is used. Otherwise the first Pause Graphics record in the action list
// gives only the position. With no record at all, the position stays as it was.
void MkPlayer::SetPauseGraphics() {
  if (!Player) return;
  ZoMovie* movie = Player->GetMovie();
  const ActionRecord* rec = nullptr;
  std::string name;
  for (auto& e : movie->externals()) {
    const ActionRecord* r = movie->GetAction(e->actionIndex);
    if (e->actionType == kPauseGraphics && r && r->Type() == kPauseGraphics) {
      rec = r;
      name = e->fileName;
      break;
    }
  }
  if (!rec)
    for (auto& a : movie->actions())
      if (a->Type() == kPauseGraphics) {
        rec = a.get();
        break;
      }
  // A name the movie carries without the bytes is never opened: the image
  // comes from what the movie stored, or is the built-in one.
  if (rec) {
    nPauseImageX = rec->Get(act::PauseGraphics::X);
    nPauseImageY = rec->Get(act::PauseGraphics::Y);
  }
  // Loaded with store false, so nothing is written back to the unpacked files.
  LoadPauseImage(name, false);
}

// Under one edit bracket, this writes the current pause image name and position into the first
// Pause Graphics record, creating that record if the movie has none. It then restores the other
// Pause Graphics records' file names and copies the same pause settings into every Bookmark
// record, replacing whatever each marker held.
void MkPlayer::SetBookmarks() {
  if (!Player) return;
  ZoMovie* movie = Player->GetMovie();
  ZoEditBracket hold(*Player->GetFrameManager());
  ActionRecord* first = nullptr;
  for (auto& a : movie->actions())
    if (a->Type() == kPauseGraphics) {
      first = a.get();
      break;
    }
  if (!first) {
    auto rec = std::make_unique<ActionRecord>(kPauseGraphics, act::PauseGraphics::kSize);
    // The new record goes into frame 0 at action position 2. If InsertAction refuses it, only the
    // other records and the bookmarks are updated.
    first = InsertAction(0, std::move(rec), 2);
  }
  if (first) {
    first->Set(act::PauseGraphics::FileBytes, 0u);
    first->SetString(act::PauseGraphics::FileName, PauseImageFile);
    first->Set(act::PauseGraphics::X, nPauseImageX);
    first->Set(act::PauseGraphics::Y, nPauseImageY);
  }
  // Every other Pause Graphics record gets its unpacked file back, so that
  // the save stores its picture again rather than an empty record.
  for (int32_t i = 0; i < movie->Count(); ++i) {
    ActionRecord* r = movie->GetAction(i);
    if (r->Type() != kPauseGraphics || r == first) continue;
    std::string file;
    for (auto& e : movie->externals())
      if (e->actionType == kPauseGraphics && e->actionIndex == i) file = e->fileName;
    // A file that cannot be read leaves the record with an empty name.
    if (!file.empty() && ::access(file.c_str(), R_OK) != 0) file.clear();
    r->SetString(act::PauseGraphics::FileName, file);
  }
  for (auto& a : movie->actions()) {
    if (a->Type() != kBookmark) continue;
    a->Set(act::Bookmark::PauseImageX, nPauseImageX);
    a->Set(act::Bookmark::PauseImageY, nPauseImageY);
    a->SetString(act::Bookmark::PauseImageFile, PauseImageFile);
  }
}

// ---------------------------------------------------------------- markers

namespace {

// The dialog's values into a Bookmark record; returns the marker text as stored.
std::string WriteMarkerValues(ActionRecord& r, const MarkerValues& v) {
  // The text is converted to CP1252 and cut to the field's length in bytes. It is returned so that
  // the caller stores the same bytes as the frame's marker text.
  const std::string text = Utf8ToCp1252(v.text).substr(0, act::Bookmark::Text.len);
  r.SetString(act::Bookmark::Text, text);
  r.Set(act::Bookmark::Pause, static_cast<uint8_t>(v.waitClick ? 1 : 0));
  r.Set(act::Bookmark::PauseImageX, v.pauseX);
  r.Set(act::Bookmark::PauseImageY, v.pauseY);
  r.Set(act::Bookmark::PauseImageValue, v.pauseValue);
  r.SetString(act::Bookmark::PauseImageFile, Utf8ToCp1252(v.pauseFile));
  return text;
}

}  // namespace

// Only an existing frame without a marker gets one. The dialog starts from the previous dialog's
// values, with the text and wait-for-click cleared. The values go back into markerPass_ even when
// the dialog is cancelled.
void MkPlayer::InsertMarker(int32_t frame) {
  ZOFRAME_INFO* f = GetFrame(frame);
  if (!f) return;
  if (f->HasFlag(FRAME_MARKER)) {
    LogInfo("%s Exit, frame already has marker", QX_FUNC);
    return;
  }
  // Every path after this point reaches the SetModalOpen(false) at the end.
  editHost_->SetModalOpen(true);
  MarkerValues v = markerPass_;
  v.text.clear();
  v.waitClick = false;
  const bool ok = editHost_->RunMarkerDialog(v);
  markerPass_ = v;
  if (ok && v.text.empty()) {
    qx::ui::MessageBox("You cannot add empty marker", "Add Marker", qx::ui::Icon::Information);
  } else if (ok) {
    ZoFrameManager* fm = Player->GetFrameManager();
    ZoEditBracket hold(*fm);
    // A dummy frame is made a keyframe before the Bookmark record is inserted into it.
    if (fm->GetFrame(frame)->IsDummy()) fm->InsertKeyframe(frame);
    auto rec = std::make_unique<ActionRecord>(kBookmark, act::Bookmark::kSize);
    const std::string text = WriteMarkerValues(*rec, v);
    // The frame is fetched again rather than reusing f, because edits of the frame manager lie in
    // between.
    ZOFRAME_INFO* fr = fm->GetFrame(frame);
    // In frame 0 the record goes just before the frame's last action; in any other frame it goes
    // first.
    const int32_t pos = frame == 0 ? fr->nEndAction - 1 : fr->nFirstAction;
    if (fm->InsertAction(frame, std::move(rec), pos)) {
      fr = fm->GetFrame(frame);
      fr->SetMarkerText(text.data(), text.size());
      fr->nFlags |= FRAME_MARKER;
      fr->nMarkerFrame = frame;
      // The frames that follow now belong to this marker, up to the next marked frame. With
      // markers at 0 and 10, inserting one at 4 sets nMarkerFrame to 4 for frames 5..9, and frame
      // 10 onward keeps its own.
      for (int32_t i = frame + 1; i < fm->GetNumFrames(); ++i) {
        ZOFRAME_INFO* n = fm->GetFrame(i);
        if (n->HasFlag(FRAME_MARKER)) break;
        n->nMarkerFrame = frame;
      }
      fModified = true;
    }
  }
  editHost_->SetModalOpen(false);
}

// Needs a Bookmark record in the frame. The dialog starts from the frame's marker text and the
// record's fields, and on OK writes back into that same record and text. markerPass_ takes the
// dialog values whether or not OK was pressed.
void MkPlayer::EditMarker(int32_t frame) {
  ActionRecord* bm = FindFrameAction(frame, kBookmark);
  if (!bm) return;
  ZOFRAME_INFO* f = GetFrame(frame);
  editHost_->SetModalOpen(true);
  MarkerValues v;
  // A frame with no marker text opens with an empty field.
  v.text = Cp1252ToUtf8(f->MarkerText() ? f->MarkerText() : "");
  v.waitClick = bm->Get(act::Bookmark::Pause) != 0;
  v.pauseX = bm->Get(act::Bookmark::PauseImageX);
  v.pauseY = bm->Get(act::Bookmark::PauseImageY);
  v.pauseValue = bm->Get(act::Bookmark::PauseImageValue);
  v.pauseFile = Cp1252ToUtf8(bm->GetString(act::Bookmark::PauseImageFile));
  const bool ok = editHost_->RunMarkerDialog(v);
  markerPass_ = v;
  if (ok && v.text.empty()) {
    qx::ui::MessageBox("You cannot add empty markers", "Add Marker", qx::ui::Icon::Information);
  } else if (ok) {
    ZoEditBracket hold(*Player->GetFrameManager());
    fModified = true;
    const std::string text = WriteMarkerValues(*bm, v);
    f->SetMarkerText(text.data(), text.size());
  }
  editHost_->SetModalOpen(false);
}

void MkPlayer::DeleteMarker(int32_t frame) {
  if (!FrameHasFlags(frame, FRAME_MARKER)) {
    // The log line is written only when a movie is open.
    if (Player) LogInfo("%s Exit, frame doesn't have marker", QX_FUNC);
    return;
  }
  if (!AskYesNo("Do you really want to delete this marker?", "Delete Marker")) return;
  Player->GetFrameManager()->DeleteMarker(frame);
  fModified = true;
}

// ---------------------------------------------------------------- text boxes

int32_t MkPlayer::TextDisplayTime(const std::string& seconds, bool waitClick, int32_t msPerFrame) {
  // A frame period below 1 ms counts as 1. A box that waits for a click lasts one frame period.
  const int32_t ms = std::max(msPerFrame, 1);
  if (waitClick) return ms;
  // Text that is not a number means 1 second. The value is held to 0..999999 seconds, raised to at
  // least 250 ms, and rounded to the nearest whole number of frames. At 40 ms per frame, "1.23"
  // gives 1230 / 40 + 0.5 = 31.25, so 31 frames, or 1240 ms. At 100 ms per frame, "0.1" gives 250
  // ms, so 3 frames, or 300 ms.
  const double s = std::clamp(ParseNumber<double>(seconds).value_or(1.0), 0.0, kMaxTextSeconds);
  const double d = std::max(s * 1000.0, 250.0);
  return static_cast<int32_t>(std::trunc(d / ms + 0.5)) * ms;
}

std::string MkPlayer::TextTimeShown(int32_t durationMs) {
  // Milliseconds become seconds cut to hundredths, at least 0.25. The fraction past the whole
  // seconds then snaps to 0, .25, .5 or a full second. 1240 ms gives 1.24, a fraction of .24 and
  // so "1.25". 1960 gives whole 2 and fraction -.04, so "2.00". 1700 has fraction .7, rounds up to
  // 2 and also gives "2.00".
  double t = std::trunc(durationMs * 0.1) * 0.01;
  if (t < 0.25) t = 0.25;
  const double w = std::trunc(t + 0.05);
  float f = static_cast<float>(t - w);
  if (f < 0.2f)
    f = 0.0f;
  else if (f < 0.35f)
    f = 0.25f;
  else if (f < 0.65f)
    f = 0.5f;
  else
    f = 1.0f;
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, w + f);
  std::string text = ec == std::errc() ? std::string(buf, p) : std::string("1");
  // Only a whole number lacks a point, and it gets ".00"; 1.5 stays "1.5".
  if (text.find('.') == std::string::npos) text += ".00";
  return text;
}

namespace {

// The dialog's values written into a Text record (all but id, size, type).
void WriteTextValues(ActionRecord& r, const TextBoxValues& v) {
  // Typed numbers are parsed and clamped. Text that is not a number gives a border width of 1, a
  // font size of 8 and a margin of 10, so a font size of "600" becomes 500 and "abc" becomes 8.
  r.SetString(act::Text::Body, Utf8ToCp1252(v.text));
  r.Set(act::Text::Left, v.left);
  r.Set(act::Text::Top, v.top);
  r.Set(act::Text::Width, v.width);
  r.Set(act::Text::Height, v.height);
  r.Set(act::Text::FontColour, v.fontColour);
  r.Set(act::Text::BackColour, v.backColour);
  r.Set(act::Text::BorderColour, v.borderColour);
  r.Set(act::Text::Solid, static_cast<uint8_t>(v.solid ? 1 : 0));
  r.Set(act::Text::Border, static_cast<uint8_t>(v.border ? 1 : 0));
  r.Set(act::Text::BorderWidth, std::clamp(ParseNumber<int32_t>(v.borderWidth).value_or(1), 0, kMaxBorderWidth));
  r.Set(act::Text::FontSize, std::clamp(ParseNumber<int32_t>(v.fontSize).value_or(8), kMinFontSize, kMaxFontSize));
  r.SetString(act::Text::FontName, Utf8ToCp1252(v.fontName));
  r.Set(act::Text::FontStyle, v.style);
  r.Set(act::Text::Alignment, v.alignment);
  r.Set(act::Text::Margin, std::clamp(ParseNumber<int32_t>(v.margin).value_or(10), 0, kMaxMargin));
  r.Set(act::Text::Pause, static_cast<uint8_t>(v.waitClick ? 1 : 0));
  r.Set(act::Text::PauseButtonX, v.pauseX);
  r.Set(act::Text::PauseButtonY, v.pauseY);
  r.Set(act::Text::PauseButtonValue, v.pauseValue);
  r.SetString(act::Text::PauseButtonFile, Utf8ToCp1252(v.pauseFile));
  r.Set(act::Text::TipX, v.tipX);
  r.Set(act::Text::TipY, v.tipY);
  r.Set(act::Text::Callout, static_cast<uint8_t>(v.callout ? 1 : 0));
  r.Set(act::Text::Rounded, static_cast<uint8_t>(v.rounded ? 1 : 0));
  r.Set(act::Text::Shadow, static_cast<uint8_t>(v.shadow ? 1 : 0));
}

}  // namespace

// The message id is taken from the frame manager before the dialog opens so that the caption can
// show it. After the insert, the frame is flagged, and the manager's RemoveText is called with the
// frame, the display time and the id, as EditText also does after a change.
void MkPlayer::InsertText(int32_t frame, bool waitClick) {
  ZOFRAME_INFO* f = GetFrame(frame);
  if (!f) return;
  if (f->HasFlag(FRAME_TEXT)) {
    LogInfo("%s Exit, frame already has text", QX_FUNC);
    return;
  }
  ZoFrameManager* fm = Player->GetFrameManager();
  editHost_->SetModalOpen(true);
  const int32_t id = fm->GetNewMessageId(false);
  TextBoxValues v;
  v.text = "Simple Text";
  v.callout = false;
  v.rounded = false;
  v.shadow = true;
  v.screenWidth = nScreenWidth;
  v.screenHeight = nScreenHeight;
  v.waitClick = waitClick;
  v.caption = "Insert Text (id:" + std::to_string(id) + ")";
  if (editHost_->RunTextDialog(v)) {
    ZoEditBracket hold(*fm);
    // A dummy frame is made a keyframe before the Text record goes into it.
    if (fm->GetFrame(frame)->IsDummy()) fm->InsertKeyframe(frame);
    fModified = true;
    auto rec = std::make_unique<ActionRecord>(kText, act::Text::kSize);
    rec->Set(act::Text::Id, id);
    WriteTextValues(*rec, v);
    qx::engine::CalculateCallout(*rec);
    const int32_t d = TextDisplayTime(v.time, v.waitClick, Player->GetMsPerFrame());
    rec->Set(act::Text::DisplayTime, d);
    ZOFRAME_INFO* fr = fm->GetFrame(frame);
    // As for markers: in frame 0 the record goes before the last action, elsewhere it goes first.
    const int32_t pos = frame == 0 ? fr->nEndAction - 1 : fr->nFirstAction;
    if (fm->InsertAction(frame, std::move(rec), pos)) {
      fm->GetFrame(frame)->nFlags |= FRAME_TEXT;
      fm->RemoveText(frame, d, id);
    }
  }
  editHost_->SetModalOpen(false);
}

// Needs a FRAME_TEXT frame with a Text record. The dialog is seeded from the record, and on OK the
// same record is rewritten, its callout recalculated and its display time recomputed.
void MkPlayer::EditText(int32_t frame) {
  if (!FrameHasFlags(frame, FRAME_TEXT)) {
    if (Player) LogInfo("%s Exit, frame doesn't have text", QX_FUNC);
    return;
  }
  ActionRecord* r = FindFrameAction(frame, kText);
  if (!r) return;
  ZoFrameManager* fm = Player->GetFrameManager();
  editHost_->SetModalOpen(true);
  TextBoxValues v;
  const int32_t id = r->Get(act::Text::Id);
  v.caption = "Edit Text (id:" + std::to_string(id) + ")";
  v.left = r->Get(act::Text::Left);
  v.top = r->Get(act::Text::Top);
  v.width = r->Get(act::Text::Width);
  v.height = r->Get(act::Text::Height);
  v.callout = r->Get(act::Text::Callout) != 0;
  if (v.callout) {
    v.tipX = r->Get(act::Text::TipX);
    v.tipY = r->Get(act::Text::TipY);
  } else {
    // Without a callout, the tip proposed for a new callout is the box's right edge, capped at the
    // screen width, and 1.9 heights below the top, capped at the screen height. A box at 100, 50
    // sized 200 by 40 on a 640 by 480 screen gets a tip at 300, 126.
    v.tipX = static_cast<int32_t>(std::min<int64_t>(int64_t{v.left} + v.width, nScreenWidth));
    const float below = static_cast<float>(v.top) + v.height + v.height * 0.9f;
    v.tipY = static_cast<int32_t>(std::min<double>(std::trunc(below), nScreenHeight));
  }
  v.screenWidth = nScreenWidth;
  v.screenHeight = nScreenHeight;
  v.text = Cp1252ToUtf8(r->GetString(act::Text::Body));
  v.fontColour = r->Get(act::Text::FontColour);
  v.backColour = r->Get(act::Text::BackColour);
  v.borderColour = r->Get(act::Text::BorderColour);
  v.solid = r->Get(act::Text::Solid) != 0;
  v.border = r->Get(act::Text::Border) != 0;
  // Border width and font size are shown clamped to the range that writing them back will allow.
  v.borderWidth = std::to_string(std::clamp(r->Get(act::Text::BorderWidth), 0, kMaxBorderWidth));
  v.fontSize = std::to_string(std::clamp(r->Get(act::Text::FontSize), kMinFontSize, kMaxFontSize));
  v.fontName = Cp1252ToUtf8(r->GetString(act::Text::FontName));
  v.style = r->Get(act::Text::FontStyle);
  v.alignment = r->Get(act::Text::Alignment);
  v.margin = std::to_string(r->Get(act::Text::Margin));
  v.waitClick = r->Get(act::Text::Pause) != 0;
  v.pauseX = r->Get(act::Text::PauseButtonX);
  v.pauseY = r->Get(act::Text::PauseButtonY);
  v.pauseValue = r->Get(act::Text::PauseButtonValue);
  v.pauseFile = Cp1252ToUtf8(r->GetString(act::Text::PauseButtonFile));
  v.rounded = r->Get(act::Text::Rounded) != 0;
  v.shadow = r->Get(act::Text::Shadow) != 0;
  // The time shown comes from the frame manager's text duration, not from the record's
  // DisplayTime.
  v.time = TextTimeShown(fm->GetTextDuration(frame));
  if (editHost_->RunTextDialog(v)) {
    ZoEditBracket hold(*fm);
    fModified = true;
    WriteTextValues(*r, v);
    qx::engine::CalculateCallout(*r);
    const int32_t d = TextDisplayTime(v.time, v.waitClick, Player->GetMsPerFrame());
    r->Set(act::Text::DisplayTime, d);
    fm->RemoveText(frame, d, id);
  }
  editHost_->SetModalOpen(false);
}

void MkPlayer::DeleteText(int32_t frame) {
  if (!FrameHasFlags(frame, FRAME_TEXT)) {
    if (Player) LogInfo("%s Exit, frame doesn't have text", QX_FUNC);
    return;
  }
  if (!AskYesNo("Do you really want to delete the text box?", "Delete Text")) return;
  // Deletion is left to the frame manager once the user has confirmed.
  fModified = true;
  Player->GetFrameManager()->DeleteText(frame);
}

namespace {

// The Text records of the real frames that carry FRAME_TEXT.
std::vector<ActionRecord*> FrameTextBoxes(ZoFrameManager& fm) {
  // Dummy frames and frames without FRAME_TEXT are skipped. Every Text record in a flagged frame's
  // action range is collected.
  std::vector<ActionRecord*> out;
  for (int32_t i = 0; i < fm.GetNumFrames(); ++i) {
    const ZOFRAME_INFO* f = fm.GetFrame(i);
    if (f->IsDummy() || !f->HasFlag(FRAME_TEXT)) continue;
    for (int32_t a = f->nFirstAction; a < f->nEndAction; ++a)
      if (ActionRecord* r = fm.GetAction(a); r && r->Type() == kText) out.push_back(r);
  }
  return out;
}

}  // namespace

// True at the first box that reaches past the bounds, or whose callout tip lies outside them; a
// tip exactly on an edge counts as inside. The sums are 64-bit, so left + width cannot overflow.
bool MkPlayer::TextBoxesOutside(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (!Player) return false;
  for (const ActionRecord* r : FrameTextBoxes(*Player->GetFrameManager())) {
    const int64_t x = r->Get(act::Text::Left), y = r->Get(act::Text::Top);
    const int64_t w = r->Get(act::Text::Width), h = r->Get(act::Text::Height);
    if (x < left || x + w > right || y < top || y + h > bottom) return true;
    if (r->Get(act::Text::Callout)) {
      const int32_t tx = r->Get(act::Text::TipX), ty = r->Get(act::Text::TipY);
      if (tx < left || tx > right || ty < top || ty > bottom) return true;
    }
  }
  return false;
}

void MkPlayer::MoveTextBoxesInside(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (!Player) return;
  ZoFrameManager* fm = Player->GetFrameManager();
  ZoEditBracket hold(*fm);
  // One axis: the edge moves in, then back by the overhang as far as it
  // can, and what still reaches past the far side is cut off.
  auto fit = [](int32_t& pos, int32_t& size, int32_t lo, int32_t hi) {
    if (pos < lo) pos = lo;
    const int64_t over = int64_t{pos} + size - hi;
    if (over > 0) {
      pos -= static_cast<int32_t>(std::min<int64_t>(int64_t{pos} - lo, over));
      if (int64_t{pos} + size > hi) size = std::max(hi - pos, 1);
    }
  };
  for (ActionRecord* r : FrameTextBoxes(*fm)) {
    int32_t x = r->Get(act::Text::Left), y = r->Get(act::Text::Top);
    int32_t w = r->Get(act::Text::Width), h = r->Get(act::Text::Height);
    fit(x, w, left, right);
    fit(y, h, top, bottom);
    r->Set(act::Text::Left, x);
    r->Set(act::Text::Top, y);
    r->Set(act::Text::Width, w);
    r->Set(act::Text::Height, h);
    if (r->Get(act::Text::Callout)) {
      // The max keeps the clamp bounds ordered, as std::clamp requires, even when right is less
      // than left.
      r->Set(act::Text::TipX, std::clamp(r->Get(act::Text::TipX), left, std::max(left, right)));
      r->Set(act::Text::TipY, std::clamp(r->Get(act::Text::TipY), top, std::max(top, bottom)));
    }
    // Recalculated for every box, since its rectangle or tip may have moved.
    qx::engine::CalculateCallout(*r);
  }
}

// Only a dimension that differs from the stored one is limited. Its minimum is twice the border
// width for a bordered box, otherwise 1, and it is capped at the room to the screen edge. The
// position is then held on screen. On a 640-wide screen a request for width 100 at left 600
// becomes 40. An unchanged width of 200 at left 500 moves the box to left 440.
void MkPlayer::SetTextBoxRect(int32_t action, int32_t width, int32_t height, int32_t left, int32_t top) {
  ActionRecord* r = GetAction(action);
  if (!r || r->Type() != kText) return;
  ZoEditBracket hold(*Player->GetFrameManager());
  const int32_t sw = nScreenWidth, sh = nScreenHeight;
  const int32_t minimum = r->Get(act::Text::Border) ? 2 * std::clamp(r->Get(act::Text::BorderWidth), 0, kMaxBorderWidth) : 1;
  const int32_t least = std::max(minimum, 1);
  int32_t w = r->Get(act::Text::Width), h = r->Get(act::Text::Height);
  // Held to the screen, but never below the minimum: a box too wide for
  // its place moves left instead.
  if (width != w) w = std::max(std::min(std::max(least, width), sw - left), least);
  if (height != h) h = std::max(std::min(std::max(least, height), sh - top), least);
  left = std::max(0, std::min(left, sw - w));
  top = std::max(0, std::min(top, sh - h));
  r->Set(act::Text::Width, w);
  r->Set(act::Text::Height, h);
  r->Set(act::Text::Left, left);
  r->Set(act::Text::Top, top);
}

// ---------------------------------------------------------------- actions and frames

bool MkPlayer::DeleteAction(int32_t frame, int32_t action, bool force, bool noConfirm) {
  if (!Player) return false;
  if (!noConfirm && !AskYesNo("Do you really want to delete this action?", "Delete Action")) return false;
  // Returns whether the frame manager deleted the action. The failure box appears only when the
  // user was asked first.
  if (Player->GetFrameManager()->DeleteAction(frame, action, force)) {
    fModified = true;
    return true;
  }
  if (!noConfirm) qx::ui::MessageBox("Unable to delete this action", "Delete Action", qx::ui::Icon::Warning);
  return false;
}

void MkPlayer::DeleteFrames(int32_t from, int32_t to, bool noConfirm) {
  if (!Player || !Confirmed(QX_FUNC, noConfirm,
                            from == to ? "Do you really want to delete this frame?"
                                       : "Do you really want to delete these frames?",
                            "Delete Frame"))
    return;
  ZoEditBracket hold(*Player->GetFrameManager());
  // The sounds are cut first, while the frames still exist, because the cut reads their actions
  // and puts remainders into the frame that follows the range. Frames 5..7 give a count of 3.
  DeleteSampleFromSounds(from, to - from + 1);
  Player->GetFrameManager()->DeleteFrames(from, to);
  fModified = true;
  // Afterwards the wait cursor is cleared and the image cache is dropped.
  host_->SetWaitCursor(false);
  DeleteImagesCache();
}

bool MkPlayer::InsertFrames(int32_t after, int32_t count, bool noConfirm) {
  if (!Player || !Confirmed(QX_FUNC, noConfirm, "Do you really want to insert frames?", "Insert Frames"))
    return false;
  // Both insert paths share InsertFramesThrough and differ only in the frame manager call they
  // pass.
  return InsertFramesThrough(after, count, [&](ZoFrameManager& fm) { return fm.InsertFrames(after, count); });
}

bool MkPlayer::InsertFrame(int32_t after, bool noConfirm) {
  if (!Player || !Confirmed(QX_FUNC, noConfirm, "Do you really want to insert frame?", "Insert Frame"))
    return false;
  return InsertFramesThrough(after, 1, [&](ZoFrameManager& fm) { return fm.InsertFrame(after); });
}

bool MkPlayer::InsertFramesThrough(int32_t after, int32_t count, const std::function<bool(ZoFrameManager&)>& insert) {
  // Selection is switched off even when the insert is then refused.
  editHost_->EnableSelection(false);
  ZoEditBracket hold(*Player->GetFrameManager());
  // A place out of range is refused (and logged) there: the sounds stay as they are.
  if (!insert(*Player->GetFrameManager())) return false;
  fModified = true;
  // The sounds are split only after a successful insert, at the new frame numbers.
  SplitSounds(after, count);
  return true;
}

bool MkPlayer::SplitFrame(int32_t frame, int32_t splitPosition, bool noConfirm) {
  if (!Player) return false;
  if (!noConfirm && !AskYesNo("Do you really want to split this frame?", "Split Frame")) return false;
  ZoEditBracket hold(*Player->GetFrameManager());
  // A frame out of range is refused (and logged) there: the sounds stay as they are.
  if (!Player->GetFrameManager()->SplitFrame(frame, splitPosition)) return false;
  // The split counts as one frame inserted after frame, so sounds running past it are split the
  // same way.
  SplitSounds(frame, 1);
  fModified = true;
  return true;
}

void MkPlayer::MergeFrames(int32_t from, int32_t to, bool noConfirm, bool keepFrames) {
  if (!Player || !Confirmed(QX_FUNC, noConfirm, "Do you really want to merge frames?", "Merge Frames"))
    return;
  ZoEditBracket hold(*Player->GetFrameManager());
  // Unless the frames are kept, samples are cut for to - from frames starting at from; merging
  // 3..6 cuts 3 frames.
  if (!keepFrames) DeleteSampleFromSounds(from, to - from);
  Player->GetFrameManager()->MergeFrames(from, to, keepFrames);
  fModified = true;
  editHost_->EnableSelection(false);
}

// ---------------------------------------------------------------- clipping

void MkPlayer::SetClippingRect(int32_t width, int32_t height, int32_t left, int32_t top) {
  if (!Player) return;
  // The clipping rectangle is at least 10 pixels wide and high, unless the screen is smaller than
  // that.
  constexpr int32_t kLeast = 10;
  const int32_t sw = nScreenWidth, sh = nScreenHeight;
  const TRect cur = Player->GetFrameManager()->GetClippingRect();
  int32_t w = cur.right - cur.left, h = cur.bottom - cur.top;
  // Held to the screen, never below the least size (nor above the screen):
  // a rectangle too wide for its place moves left instead.
  if (width != w) w = std::max(std::min(std::max(kLeast, width), sw - left), std::min(kLeast, sw));
  if (height != h) h = std::max(std::min(std::max(kLeast, height), sh - top), std::min(kLeast, sh));
  // std::max keeps the clamp bounds ordered even if the screen size were negative.
  w = std::clamp(w, 0, std::max(sw, 0));
  h = std::clamp(h, 0, std::max(sh, 0));
  left = std::max(0, std::min(left, sw - w));
  top = std::max(0, std::min(top, sh - h));
  Player->GetFrameManager()->SetClippingRect(left, top, left + w, top + h);
}

void MkPlayer::ApplyClipping() {
  if (!Player) return;
  host_->ProgressShow("Clipping permanently...", false);
  (void)CopySoundFilesToBdm();  // logs its own failure; the sounds stay where they are
  Player->ApplyClipping(host_->ProgressCallback());
  (void)host_->ProgressClose();  // shown without Cancel
  // The screen size is read back from the movie after clipping.
  const TPoint size = Player->GetMovie()->GetScreenSize();
  nScreenWidth = size.x;
  nScreenHeight = size.y;
  fModified = true;
}

// ---------------------------------------------------------------- sounds and frames

namespace {

// The Sound records of the real frames first..last, in action order.
std::vector<std::pair<int32_t, ActionRecord*>> FrameSounds(ZoFrameManager& fm, int32_t first, int32_t last) {
  // The range is held to 0..last frame. Dummy frames are skipped, and each Sound record is paired
  // with its frame number.
  std::vector<std::pair<int32_t, ActionRecord*>> out;
  last = std::min(last, fm.GetNumFrames() - 1);
  for (int32_t i = std::max(first, 0); i <= last; ++i) {
    const ZOFRAME_INFO* f = fm.GetFrame(i);
    if (f->IsDummy()) continue;
    for (int32_t a = f->nFirstAction; a < f->nEndAction; ++a)
      if (ActionRecord* r = fm.GetAction(a); r && r->Type() == kSound) out.push_back({i, r});
  }
  return out;
}

// Puts a copy of a Sound record first in keyframe k (in frame 0 before its
// closing action); null when the frame manager refuses it.
[[nodiscard]] ActionRecord* InsertSoundPiece(ZoFrameManager& fm, int32_t k, std::unique_ptr<ActionRecord> copy) {
  const ZOFRAME_INFO* kf = fm.GetFrame(k);
  // In frame 0 the piece goes before the last action; elsewhere it goes first.
  const int32_t pos = k == 0 ? kf->nEndAction - 1 : kf->nFirstAction;
  return fm.InsertAction(k, std::move(copy), pos);
}

// Gives the movie the sound entry of a piece inserted at frame k; with a file
// its player plays the piece's own span of it.
void AddSoundPiece(ZoMovie& movie, ActionRecord* added, int32_t index, int32_t k, ExternalTempFile* file) {
  // Without a file the entry has no player. With one, the player loads the file in the record's
  // format, stops at StartOffset + Length (an offset of 1000 with a length of 500 stops at 1500)
  // and takes the record's volume.
  auto e = std::make_unique<ExtSoundFile>(index);
  e->file = file;
  e->frame = k;
  if (e->file) {
    e->player.reset(new TSoundPlayer);
    (void)e->player->LoadFile(e->file->fileName, added->Get(act::Sound::Format));  // logged there
    e->player->SetStopPosition(int64_t{added->Get(act::Sound::StartOffset)} + added->Get(act::Sound::Length));
    e->player->SetVolume(added->Get(act::Sound::Volume));
  }
  movie.AddSound(std::move(e), added);
}

// Hands each Sound record of the frames 0..last, with its frame, to body
// under one edit bracket; a range of n <= 0 frames changes nothing.
template <class Body>
void EditFrameSounds(ZoPlayer* player, const char* fn, int32_t n, int32_t last, Body body) {
  // A count of 0 or less logs and returns even before the player is checked.
  if (n <= 0) {
    LogInfo("%s Exit, count = 0", fn);
    return;
  }
  if (!player) return;
  ZoFrameManager* fm = player->GetFrameManager();
  ZoEditBracket hold(*fm);
  // The list of sounds is taken once, before body runs, so pieces that body inserts into later
  // frames are not visited.
  for (auto [i, q] : FrameSounds(*fm, 0, last)) body(fm, player->GetMovie(), player->GetMsPerFrame(), i, q);
}

}  // namespace

void MkPlayer::DeleteSampleFromSounds(int32_t a, int32_t n) {
  // a is the first frame of the range and n its count. d is the frame period, i the frame where
  // sound q starts, and before is negative when q starts inside the range.
  const int32_t after = a + n;  // the first frame after the range
  EditFrameSounds(Player.get(), QX_FUNC, n, after - 1,
                  [&](ZoFrameManager* fm, ZoMovie* movie, int64_t d, int32_t i, ActionRecord* q) {
    const int64_t L = q->Get(act::Sound::Length);
    const int64_t before = int64_t{a - i} * d;  // how far into q the range begins
    // Sounds that end before the range, and looping sounds, are left alone.
    if (!(before < L) || q->Get(act::Sound::Loop)) return;
    ExtSoundFile* entry = movie->SoundEntryOf(q);
    const int64_t offset = q->Get(act::Sound::StartOffset);
    const int64_t cutStart = std::max<int64_t>(0, before) + offset;
    // At 40 ms per frame with frames 10..12 cut: a sound starting at frame 5 loses 120 ms from 200
    // ms into it. A sound starting at frame 11 loses 80 ms from its start.
    const int64_t cutLength = std::min<int64_t>(n, after - i) * d;
    // Cutting the sample in place needs q's own player and file, so UnshareSoundFile runs first.
    // The new length is then read from the player.
    if (entry && entry->player && UnshareSoundFile(entry, q) && entry->player->DeleteSample(cutStart, cutLength)) {
      if (entry->file) entry->file->dataOffset = 0;
      q->Set(act::Sound::Length, static_cast<int32_t>(entry->player->GetDuration()));
      LogInfo("%s Sample deleted", QX_FUNC);
    } else {
      LogInfo("%s Unable to delete sample", QX_FUNC);
      // Otherwise q keeps only the part before the range, and what lay after it is moved into a
      // new piece. For the frame-5 sound of length 1000, q becomes 200, and the piece at frame 13
      // gets 1000 - 8 * 40 = 680 ms starting at offset + 320.
      q->Set(act::Sound::Length, static_cast<int32_t>(std::max<int64_t>(0, before)));
      const int64_t rest = L - int64_t{after - i} * d;
      if (rest > 0 && after < fm->GetNumFrames()) {
        if (fm->GetFrame(after)->IsDummy()) fm->InsertKeyframe(after);
        auto copy = std::make_unique<ActionRecord>(*q);
        copy->Set(act::Sound::Length, static_cast<int32_t>(rest));
        const int32_t newOffset = static_cast<int32_t>(offset + int64_t{after - i} * d);
        copy->Set(act::Sound::StartOffset, newOffset);
        copy->Set(act::Sound::ListEntry, 0u);
        if (ActionRecord* added = InsertSoundPiece(*fm, after, std::move(copy))) {
          // The inserted record's index is searched backwards from the last action.
          const int32_t index = movie->FindActionBackwards(movie->Count() - 1, added);
          AddSoundPiece(*movie, added, index, after, entry ? entry->file : nullptr);
          fModified = true;
          LogInfo("%s New sound file %s, pos = %d, length = %d", QX_FUNC,
                  entry && entry->file ? entry->file->fileName.c_str() : "", newOffset, static_cast<int32_t>(rest));
        }
      }
    }
    // q's player now stops at the end of q's shortened length.
    if (entry && entry->player)
      entry->player->SetStopPosition(offset + q->Get(act::Sound::Length));
    // A sound starting inside the range passes its new-sound flag on to the first frame after the
    // range.
    if (i >= a && fm->GetFrame(i)->HasFlag(FRAME_NEW_SOUND) && after < fm->GetNumFrames())
      fm->GetFrame(after)->nFlags |= FRAME_NEW_SOUND;
  });
}

void MkPlayer::SplitSounds(int32_t a, int32_t n) {
  // After inserting n frames after frame a, the frame that followed a is now a + n + 1. Only
  // sounds starting at or before a can run into the gap.
  const int32_t k = a + n + 1;  // the first frame after the inserted ones
  EditFrameSounds(Player.get(), QX_FUNC, n, a,
                  [&](ZoFrameManager* fm, ZoMovie* movie, int64_t d, int32_t i, ActionRecord* q) {
    const int64_t L = q->Get(act::Sound::Length);
    // s is the part of q played by the end of frame a. At 40 ms per frame with a = 10 and q
    // starting at 8, s is 120. A 500 ms q is cut to 120, and the other 380 ms move to frame k.
    const int64_t s = int64_t{a - i + 1} * d;  // the part of q up to the end of frame a
    if (!(s < L) || q->Get(act::Sound::Loop)) return;
    // With no frame k, the warning is logged and q stays whole.
    if (k >= fm->GetNumFrames()) {
      LogWarning("%s no frame %d after the inserted ones", QX_FUNC, k);
      return;
    }
    if (fm->GetFrame(k)->IsDummy()) fm->InsertKeyframe(k);
    ExtSoundFile* entry = movie->SoundEntryOf(q);
    const int64_t offset = q->Get(act::Sound::StartOffset);
    auto copy = std::make_unique<ActionRecord>(*q);
    copy->Set(act::Sound::ListEntry, 0u);
    // The temporary file name is made from the copy before the copy is handed over.
    const std::string newName = MakeActionTempFileName(copy.get());
    copy->Set(act::Sound::Length, static_cast<int32_t>(L - s));
    q->Set(act::Sound::Length, static_cast<int32_t>(s));
    ActionRecord* added = InsertSoundPiece(*fm, k, std::move(copy));
    // If the frame manager refuses the piece, the temporary file is removed and q gets its full
    // length back.
    if (!added) {
      if (!newName.empty()) ::unlink(newName.c_str());
      q->Set(act::Sound::Length, static_cast<int32_t>(L));
      return;
    }
    fModified = true;
    const int32_t index = movie->FindActionBackwards(movie->Count() - 1, added);
    // A file another piece plays is copied first: the split changes only q's.
    const bool own = entry && UnshareSoundFile(entry, q);
    ExternalTempFile* pieceFile = entry ? entry->file : nullptr;
    LogInfo("%s Splitting sample to %s, splittime = %d", QX_FUNC, newName.c_str(), static_cast<int32_t>(offset + s));
    // When q's own file can be split at offset + s, the rest goes to the new file, which the movie
    // records as an external. Otherwise the piece plays the same file from offset + s.
    if (own && entry->player && !newName.empty() && entry->player->SplitFile(newName, offset + s)) {
      LogInfo("%s Splitted", QX_FUNC);
      if (entry->file) entry->file->dataOffset = 0;
      auto file = std::make_unique<ExternalTempFile>(kSound, index);
      file->fileName = newName;
      pieceFile = file.get();
      movie->externals().push_back(std::move(file));
      // The new file begins where q was cut: the piece plays it from its start.
      added->Set(act::Sound::StartOffset, 0);
    } else {
      LogInfo("%s Unable to split", QX_FUNC);
      if (!newName.empty()) ::unlink(newName.c_str());
      added->Set(act::Sound::StartOffset, static_cast<int32_t>(offset + s));
    }
    AddSoundPiece(*movie, added, index, k, pieceFile);
    // q's player stops where q was cut.
    if (entry && entry->player) entry->player->SetStopPosition(offset + s);
  });
}

}  // namespace qx::editor
