// The Event List's rows: a one-line description of each action record, its
// movie time, and the deletion of the records the user selected.
#include <algorithm>

#include "diagnostics/log.h"
#include "editor/document/mkplayer.h"
#include "engine/format/actions.h"
#include "engine/frames/zoframemanager.h"
#include "platform/common/text.h"

namespace qx::editor {

using qx::engine::ActionRecord;
namespace act = qx::engine::act;

namespace {

// UTF-16 units to 8-bit text; a unit with no 8-bit form becomes '?'.
std::string Utf16To8Bit(std::u16string_view s) {
  std::string utf8;
  for (char16_t u : s) {
    if (u >= 0xD800 && u <= 0xDFFF) {
      utf8 += '?';
    } else if (u < 0x80) {
      utf8 += static_cast<char>(u);
    } else if (u < 0x800) {
      utf8 += static_cast<char>(0xC0 | (u >> 6));
      utf8 += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      utf8 += static_cast<char>(0xE0 | (u >> 12));
      utf8 += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return Utf8ToCp1252(utf8);
}

std::string Pt(int32_t a, int32_t b) { return Format(" (%d,%d)", a, b); }
std::string TwoPt(int32_t a, int32_t b, int32_t c, int32_t d) { return Pt(a, b) + " -" + Pt(c, d); }

// A text as the list quotes it: at most 14 characters; a cut text is
// marked with "...".
std::string Quoted(const std::string& text) {
  constexpr size_t kShown = 14;
  std::string s = ": \"" + text.substr(0, kShown);
  if (text.size() > kShown) s += "...";
  return s + "\"";
}

int32_t I32(const ActionRecord& r, uint32_t off) { return r.Get(qx::engine::Field<int32_t>{off}); }

}  // namespace

std::string MkPlayer::EventText(const ActionRecord& r) {
  using namespace qx::engine;
  const int32_t type = r.Type();
  switch (type) {
    case kCursorPosition:
    case kRemovedCursorShape:
      return ActionTypeName(type) + Pt(I32(r, 40), I32(r, 44));
    case kScreenImage:
    case kScreenImageEx:
      return ActionTypeName(type) + TwoPt(I32(r, 60), I32(r, 64), I32(r, 40), I32(r, 44));
    case kOutputFrame:
      return ActionTypeName(type) + TwoPt(I32(r, 48), I32(r, 52), I32(r, 40), I32(r, 44));
    case kMessage:
      return ActionTypeName(type) + Quoted(r.GetString(act::Message::Text));
    case kBookmark:
      return ActionTypeName(type) + Quoted(r.GetString(act::Bookmark::Text));
    case kText:
      return ActionTypeName(type) + Quoted(r.GetString(act::Text::Body));
    case kRectangle:
      return ActionTypeName(type) + TwoPt(I32(r, 52), I32(r, 56), I32(r, 44), I32(r, 48));
    case kLine:
      return ActionTypeName(type) + TwoPt(I32(r, 44), I32(r, 48), I32(r, 52), I32(r, 56));
    case kPoint:
      return ActionTypeName(type) + Pt(I32(r, 44), I32(r, 48));
    case kTextOut:
      // The count comes from the file: the characters are read within the
      // field and the record only.
      return ActionTypeName(type) + Quoted(Utf16To8Bit(r.GetTextOutChars()));
    case kShiftImage:
      return ActionTypeName(type) +
             TwoPt(I32(r, 40), I32(r, 44), I32(r, 56) - I32(r, 48), I32(r, 60) - I32(r, 52));
    case kMouseClick:
      return MouseClickName(r.Get(act::MouseClick::Message));
    case kSound:
      return "Sound \"" + r.GetString(act::Sound::Name) + "\"";
    case kClippingRect:
      return ActionTypeName(type) + TwoPt(I32(r, 40), I32(r, 44), I32(r, 48), I32(r, 52));
    case kKeyPress: {
      const char16_t ch = r.Get(act::KeyPress::Char);
      const std::string c = ch ? Utf16To8Bit(std::u16string(1, ch)).substr(0, 1) : std::string();
      return "Key Press: '" + c + "', Scan: " + std::to_string(r.Get(act::KeyPress::ScanCode));
    }
    default:
      return ActionTypeName(type);  // "Other (n)" for a type without a name
  }
}

std::string MkPlayer::ActionTimeText(int64_t ms) {
  if (ms < 0) ms = 0;
  return Format("%d:%02d.%03d", static_cast<int>(ms / 60000), static_cast<int>(ms % 60000 / 1000),
                static_cast<int>(ms % 1000));
}

std::string MkPlayer::GetEventText(int32_t frame, int32_t n) {
  const ActionRecord* r = GetAction(GetActionIndex(frame, n));
  return r ? EventText(*r) : std::string();
}

int32_t MkPlayer::DeleteEventActions(int32_t frame, std::vector<int32_t> actions) {
  if (!Player) return 0;
  // Lowest first, so each later index moves down by the records already gone.
  std::sort(actions.begin(), actions.end());
  actions.erase(std::unique(actions.begin(), actions.end()), actions.end());
  int32_t deleted = 0;
  for (int32_t a : actions) {
    bool removed = false;
    if (Player->GetFrameManager()->DeleteAction(frame, a - deleted, false, &removed)) fModified = true;
    if (removed) ++deleted;
  }
  LogInfo("%s %d of %d deleted", QX_FUNC, deleted, static_cast<int>(actions.size()));
  return deleted;
}

}  // namespace qx::editor
