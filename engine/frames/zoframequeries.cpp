// Read-only questions about frames: none changes the frame array or the
// movie, and none stops the drawing threads.
#include <algorithm>
#include <string>

#include "diagnostics/log.h"
#include "engine/format/actions.h"
#include "engine/frames/keynames.h"
#include "engine/frames/zoframemanager.h"
#include "engine/movie/zomovie.h"
#include "platform/common/text.h"

namespace qx::engine {
namespace {

// UTF-16 units to Windows-1252; what has no 1252 form becomes '?'.
std::string Utf16ToCp1252(std::u16string_view s) {
  // The text is gathered as UTF-8 first and handed to Utf8ToCp1252 at the end. Each surrogate pair
  // becomes one code point, so D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
  std::string utf8;
  utf8.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t u = s[i];
    // A pair counts only when a low unit actually follows inside the string; otherwise the high
    // unit falls to the next branch.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      AppendUtf8(utf8, 0x10000 + ((u - 0xD800) << 10) + (s[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      // A high unit with no low partner, or a stray low unit, becomes '?' and is never encoded as
      // a code point of its own.
      utf8 += '?';
    } else {
      AppendUtf8(utf8, u);
    }
  }
  return Utf8ToCp1252(utf8);
}

// Lower case of Windows-1252 text, as the system's ANSI lower-casing does.
std::string AnsiLowerCase(std::string_view s) {
  std::string out(s);
  for (char& ch : out) {
    // The byte is read as unsigned so that 0x80 and above compare as 128 to 255 rather than as
    // negative values.
    unsigned char c = static_cast<unsigned char>(ch);
    // ASCII capitals and the bytes 0xC0 to 0xDE except 0xD7 move up by 0x20 (0xC9 gives 0xE9).
    // 0x8A, 0x8C and 0x8E move up by 0x10, 0x9F becomes 0xFF, and every other byte stays as it is.
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
      c = static_cast<unsigned char>(c + 0x20);
    else if (c == 0x8A || c == 0x8C || c == 0x8E)
      c = static_cast<unsigned char>(c + 0x10);
    else if (c == 0x9F)
      c = 0xFF;
    ch = static_cast<char>(c);
  }
  return out;
}

// Whether pixel (x, y) lies in the filled triangle a, b, c (winding rule):
// the pixel's centre is tested, as a filled polygon covers pixels.
bool PixelInTriangle(int64_t x, int64_t y, const TPoint (&v)[3]) {
  // Doubled coordinates keep the centre (x + 0.5, y + 0.5) in integers.
  const int64_t px = 2 * x + 1, py = 2 * y + 1;
  // Counts signed crossings of the horizontal line through the pixel centre, so a triangle hits
  // whichever way its corners run.
  int winding = 0;
  for (int i = 0; i < 3; ++i) {
    const int64_t x0 = 2 * int64_t{v[i].x}, y0 = 2 * int64_t{v[i].y};
    const int64_t x1 = 2 * int64_t{v[(i + 1) % 3].x}, y1 = 2 * int64_t{v[(i + 1) % 3].y};
    // Cross product of the edge and the vector to the point: positive when the point lies left of
    // the edge from v[i] to v[i+1].
    const int64_t side = (x1 - x0) * (py - y0) - (px - x0) * (y1 - y0);
    // An edge rising across the line with the point on its left adds one; an edge falling across
    // it with the point on its right takes one away.
    if (y0 <= py) {
      if (y1 > py && side > 0) ++winding;
    } else if (y1 <= py && side < 0) {
      --winding;
    }
  }
  return winding != 0;
}

}  // namespace

ZOFRAME_INFO* ZoFrameManager::GetFrame(int32_t frame) {
  // This is the only query that checks the index; the others index pFrames directly and need a
  // valid frame.
  if (frame < 0 || frame >= nTotalFrames) return nullptr;
  return &pFrames[frame];
}

const ZOFRAME_INFO* ZoFrameManager::GetFrame(int32_t frame) const {
  if (frame < 0 || frame >= nTotalFrames) return nullptr;
  return &pFrames[frame];
}

int32_t ZoFrameManager::GetActionIndex(int32_t frame, int32_t n) const {
  // n is an offset into the frame's range, and the result is not held to nEndAction.
  return pFrames[frame].nFirstAction + n;
}

int64_t ZoFrameManager::GetActionTime(int32_t frame, int32_t n) const {
  if (!pZoMovie) return 0;
  return pZoMovie->GetActionTime(GetActionIndex(frame, n), true);
}

ActionRecord* ZoFrameManager::FindFrameAction(int32_t frame, int32_t type, int32_t* index) const {
  const ZOFRAME_INFO& f = pFrames[frame];
  // Only the frame's own range is scanned. The first record of the type wins, and *index is
  // written only on a match.
  for (int32_t a = f.nFirstAction; a < f.nEndAction; ++a) {
    ActionRecord* rec = GetAction(a);
    if (rec && rec->Type() == type) {
      if (index) *index = a;
      return rec;
    }
  }
  return nullptr;
}

ActionRecord* ZoFrameManager::GetFrameTextBox(int32_t frame) const {
  return FindFrameAction(frame, kText);
}

ActionRecord* ZoFrameManager::GetMarkerAction(int32_t frame) const {
  return FindFrameAction(frame, kBookmark);
}

int32_t ZoFrameManager::GetFrameTextId(int32_t frame) const {
  const ActionRecord* rec = GetFrameTextBox(frame);
  // 0 stands for no text box, and GetTextDuration relies on that.
  return rec ? rec->Get(act::Text::Id) : 0;
}

const char* ZoFrameManager::GetMarkerText(int32_t frame, int32_t* markerFrame) const {
  const ZOFRAME_INFO& f = pFrames[frame];
  // A frame holding marker text is its own marker frame; otherwise nMarkerFrame is used, and a
  // value outside 0 .. last frame (such as -1) means no marker.
  if (f.pszMarkerText) {
    if (markerFrame) *markerFrame = frame;
    return f.pszMarkerText.get();
  }
  if (f.nMarkerFrame < 0 || f.nMarkerFrame >= nTotalFrames) {
    if (markerFrame) *markerFrame = -1;
    return nullptr;
  }
  if (markerFrame) *markerFrame = f.nMarkerFrame;
  return pFrames[f.nMarkerFrame].pszMarkerText.get();
}

int32_t ZoFrameManager::FindRealFrame(int32_t frame, bool forward) const {
  if (forward) {
    // The forward search starts strictly after frame; max lets any negative frame start at 0.
    for (int32_t i = std::max(frame + 1, 0); i < nTotalFrames; ++i)
      if (!pFrames[i].bDummy) return i;
  } else {
    // The backward search includes frame itself, and a frame past the end starts at the last one.
    for (int32_t i = std::min(frame, nTotalFrames - 1); i >= 0; --i)
      if (!pFrames[i].bDummy) return i;
  }
  return -1;
}

int32_t ZoFrameManager::FindActionFrame(int32_t action, int32_t startFrame) const {
  if (nTotalFrames == 0) return -1;
  startFrame = std::clamp(startFrame, 0, nTotalFrames - 1);
  // An action before the start frame's end is looked for backward among real frames only; a later
  // one is looked for forward, and the first frame whose range holds it is taken.
  if (action < pFrames[startFrame].nEndAction) {
    for (int32_t i = startFrame; i >= 0; --i) {
      const ZOFRAME_INFO& f = pFrames[i];
      if (!f.bDummy && action >= f.nFirstAction && action < f.nEndAction) return i;
    }
  } else {
    for (int32_t i = startFrame + 1; i < nTotalFrames; ++i) {
      const ZOFRAME_INFO& f = pFrames[i];
      if (action >= f.nFirstAction && action < f.nEndAction) return i;
    }
  }
  return -1;
}

int32_t ZoFrameManager::GetTextDuration(int32_t frame) const {
  const int32_t id = GetFrameTextId(frame);
  if (id == 0) return 0;
  // The rate is clamped so the division never sees 0.
  const int64_t fps = std::clamp(nFramesPerSec, kMinFramesPerSec, kMaxFramesPerSec);
  for (int32_t i = frame + 1; i < nTotalFrames; ++i) {
    const ZOFRAME_INFO& f = pFrames[i];
    if (f.bDummy) continue;
    for (int32_t a = f.nFirstAction; a < f.nEndAction; ++a) {
      const ActionRecord* rec = GetAction(a);
      // The first real frame after the text box that holds a Remove Text with the same id ends it.
      // For a box in frame 10 and its removal in frame 35 at 25 fps, the result is 25 * 1000 / 25
      // = 1000 ms.
      if (rec && rec->Type() == kRemoveText && rec->Get(act::RemoveText::Id) == id)
        return static_cast<int32_t>(static_cast<int64_t>(i - frame) * 1000 / fps);
    }
  }
  // With no Remove Text the box lasts to the last frame: frame 10 of 100 at 25 fps gives 89 * 1000
  // / 25 = 3560 ms.
  return static_cast<int32_t>(static_cast<int64_t>(nTotalFrames - 1 - frame) * 1000 / fps);
}

int32_t ZoFrameManager::FindTextBoxAt(int32_t frame, int32_t x, int32_t y) const {
  const int32_t real = FindRealFrame(frame, false);
  // Uses the lists of the nearest real frame at or before frame, so a dummy frame answers like the
  // frame it repeats.
  if (real < 0 || !pFrames[real].pTextBoxes) return -1;
  const TextBoxList& list = *pFrames[real].pTextBoxes;
  // The box added last lies on top.
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    const ActionRecord& box = **it;
    const int64_t left = box.Get(act::Text::Left), top = box.Get(act::Text::Top);
    const int64_t right = left + box.Get(act::Text::Width), bottom = top + box.Get(act::Text::Height);
    // Edges are inclusive: left 10 with width 20 hits x from 10 to 30.
    bool hit = x >= left && x <= right && y >= top && y <= bottom;
    // A callout tail also hits: the triangle from the two base points to the tip, or any point
    // within 4 px of the tip on both axes.
    if (!hit && box.Get(act::Text::Callout)) {
      const TPoint tip{box.Get(act::Text::TipX), box.Get(act::Text::TipY)};
      const TPoint tri[3] = {{box.Get(act::Text::Base1X), box.Get(act::Text::Base1Y)},
                              tip,
                              {box.Get(act::Text::Base2X), box.Get(act::Text::Base2Y)}};
      hit = PixelInTriangle(x, y, tri) ||
            (std::abs(int64_t{x} - tip.x) < 5 && std::abs(int64_t{y} - tip.y) < 5);
    }
    if (hit)
      return pZoMovie ? pZoMovie->FindActionBackwards(pFrames[real].nEndAction - 1, *it) : -1;
  }
  return -1;
}

std::string ZoFrameManager::GetFrameKeysText(int32_t frame) const {
  std::string out;
  const ZOFRAME_INFO& f = pFrames[frame];
  // The frame's key-press flag saves scanning frames that have no key press.
  if (f.bDummy || !(f.nFlags & FRAME_KEY_PRESS)) return out;
  for (int32_t a = f.nFirstAction; a < f.nEndAction; ++a) {
    const ActionRecord* rec = GetAction(a);
    if (!rec || rec->Type() != kKeyPress) continue;
    // Keys are separated by a single space.
    if (!out.empty()) out += ' ';
    const uint8_t mods = rec->Get(act::KeyPress::Modifiers);
    const std::u16string unit(1, static_cast<char16_t>(rec->Get(act::KeyPress::Char)));
    // A Char of 0 means no character, so the key name is used instead.
    const unsigned char c = unit[0] ? static_cast<unsigned char>(Utf16ToCp1252(unit)[0]) : 0;
    // Ctrl-modified keys, control bytes, DEL and space are shown by their bracketed key name
    // rather than as the character.
    const bool printable = c != 0 && !(mods & 2) && c >= 0x20 && c != 0x7F && c != ' ';
    std::string key;
    if (printable)
      key.assign(1, static_cast<char>(c));
    else
      key = "[" +
            ZoKeyName(rec->Get(act::KeyPress::VirtualKey), rec->Get(act::KeyPress::ScanCode),
                      rec->Get(act::KeyPress::Extended) != 0) +
            "]";
    // Shift alone on a printable character is not written, since the character already shows it
    // ('A', not "[SHIFT]+A"). Modifiers always come in the order CTRL, SHIFT, ALT.
    if (!(printable && mods == 1)) {
      if (mods & 2) out += "[CTRL]+";
      if (mods & 1) out += "[SHIFT]+";
      if (mods & 4) out += "[ALT]+";
    }
    out += key;
  }
  return out;
}

int32_t ZoFrameManager::FindTextOutNext(int32_t frame, std::string_view text) const {
  // The needle is lowered once, while each TextOut text is converted and lowered as it is met. An
  // empty needle matches the first TextOut found.
  const std::string needle = AnsiLowerCase(text);
  for (int32_t i = std::max(frame + 1, 0); i < nTotalFrames; ++i) {
    const ZOFRAME_INFO& f = pFrames[i];
    if (f.bDummy) continue;
    for (int32_t a = f.nFirstAction; a < f.nEndAction; ++a) {
      const ActionRecord* rec = GetAction(a);
      if (!rec || rec->Type() != kTextOut) continue;
      if (needle.empty() || AnsiLowerCase(Utf16ToCp1252(rec->GetTextOutChars())).find(needle) !=
                                std::string::npos) {
        LogInfo("%s Exit with %d", QX_FUNC, i);
        return i;
      }
    }
  }
  LogInfo("%s Exit with -1", QX_FUNC);
  return -1;
}

TRect ZoFrameManager::GetClippingRect() const {
  // Without a movie the answer is an empty rectangle.
  if (!pZoMovie) return {};
  return pZoMovie->GetClippingRect();
}

}  // namespace qx::engine
