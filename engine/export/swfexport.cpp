/*
 * Helpers of the SWF export: they read a Flash control record's fixed-width fields and turn them
 * into actions, collect those actions per frame, and build cursor bitmaps. ActionList keeps
 * actions by frame index and later hands each frame that has any to the movie as one block.
 * CursorImages keeps every cursor placement: a picture seen before becomes an instance of its
 * earlier definition, and the previous placement is always removed from the frame before the next
 * one is returned.
 */
#include "engine/export/swfexport.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>

namespace qx::engine::swf {

namespace {
// Stops at the first zero byte, at len bytes or at the record's end, so a field with no terminator
// yields all len bytes.
std::string Field(const ActionRecord& rec, size_t off, size_t len) {
  const auto b = rec.Bytes();
  std::string s;
  for (size_t i = off; i < off + len && i < b.size() && b[i] != 0; ++i) s += char(b[i]);
  return s;
}
const char* const kPropNames[8] = {"_X", "_Y", "_Width", "_Height", "_XScale", "_YScale", "_Rotation", "_Visibility"};
// The SetProperty indices of the names in kPropNames, in the same order.
const int kPropIndex[8] = {0, 1, 8, 9, 2, 3, 10, 7};
}  // namespace

FlashControl ReadFlashControl(const ActionRecord& rec) {
  FlashControl c;
  const auto b = rec.Bytes();
  // Layout: byte 40 is the load flag, the url fills 41 to 140, the target 141 to 240, the level
  // text 241 to 250, and eight 20-byte property fields start at 251.
  c.load = b.size() > 40 && b[40] == 1;
  c.url = Field(rec, 41, 100);
  c.target = Field(rec, 141, 100);
  const std::string level = Field(rec, 241, 10);
  char* end = nullptr;
  const long v = level.empty() ? 0 : strtol(level.c_str(), &end, 10);
  // The level must be wholly parsed by strtol and lie in 0 to 99999; "3" gives 3, while "3x" or
  // "-1" gives 0.
  c.level = (!level.empty() && end && *end == 0 && v >= 0 && v < 100000) ? int(v) : 0;
  for (int i = 0; i < 8; ++i) c.props[i] = Field(rec, 251 + size_t(i) * 20, 20);
  return c;
}

bool IsPlainWebAddress(const std::string& url) {
  if (strncasecmp(url.c_str(), "http://", 7) != 0 && strncasecmp(url.c_str(), "https://", 8) != 0) return false;
  for (unsigned char ch : url)
    if (ch < 0x21 || ch == 0x7F) return false;
  return true;
}

void ActionList::Add(int frame, Action a) {
  // Negative frames are dropped. The list grows so that frame is a valid index, with empty frames
  // in any gap.
  if (frame < 0) return;
  if (frame >= int(frames_.size())) frames_.resize(size_t(frame) + 1);
  frames_[size_t(frame)].push_back(std::move(a));
}

void ActionList::AddSetVariable(int frame, const std::string& name, const std::string& value) {
  // Name is pushed first, so the value is on top when SetVariable runs.
  Add(frame, Action::PushString(name));
  Add(frame, Action::PushString(value));
  Add(frame, Action::SetVariable());
}

void ActionList::AddSetProperty(int frame, const std::string& target, int index, const std::string& value) {
  Add(frame, Action::PushString(target));
  Add(frame, Action::PushNumber(float(index)));
  Add(frame, Action::PushString(value));
  Add(frame, Action::SetProperty());
}

void ActionList::AddFlashControl(int frame, const ActionRecord& rec) {
  const FlashControl c = ReadFlashControl(rec);
  // e.g. level 2 gives "_level2".
  const std::string level = "_level" + std::to_string(c.level);
  // With load set, each property becomes a variable named target plus property name, e.g. "clip"
  // and _X give "clip_X". Without load, the properties are set on "_levelN/target" instead.
  if (!c.target.empty() && c.load)
    for (int i = 0; i < 8; ++i)
      if (!c.props[i].empty()) AddSetVariable(frame, c.target + kPropNames[i], c.props[i]);
  if (c.load && IsPlainWebAddress(c.url)) {
    Add(frame, Action::GetURL(c.url, level));
    Add(frame, Action::Stop());
  }
  if (!c.target.empty() && !c.load)
    for (int i = 0; i < 8; ++i)
      if (!c.props[i].empty()) AddSetProperty(frame, level + "/" + c.target, kPropIndex[i], c.props[i]);
}

void ActionList::AttachToMovie(Movie& movie, int from, int to) const {
  // Both bounds are clamped at 0, to is exclusive, and the loop stops at the list's end.
  for (size_t f = size_t(std::max(from, 0)); f < frames_.size() && f < size_t(std::max(to, 0)); ++f)
    if (!frames_[f].empty()) movie.AddAction(int(f), frames_[f]);
}

ObjectPtr MakeCursorSwfBitmap(const CursorPicture& pic, int32_t x, int32_t y, int compression) {
  const Dib32& im = pic.image;
  if (im.Empty()) return nullptr;
  int32_t w = im.width, h = im.height;
  std::vector<uint32_t> px;
  if (pic.colour) {
    px.resize(size_t(w) * size_t(h));
    for (int32_t r = 0; r < h; ++r)
      for (int32_t c = 0; c < w; ++c) px[size_t(r) * size_t(w) + size_t(c)] = im.At(c, r);
  } else {
    // A mask cursor holds the AND mask in its first h rows and the XOR image in the next h, so the
    // picture is half as tall; a height below 2 gives null.
    h = im.height / 2;
    if (h <= 0) return nullptr;
    const uint32_t key = 0x00F0F1F2u;  // red 240, green 241, blue 242
    px.resize(size_t(w) * size_t(h));
    for (int32_t r = 0; r < h; ++r)
      for (int32_t c = 0; c < w; ++c) {
        // Where the AND mask keeps the key and the XOR image adds nothing, the result equals the
        // key and becomes transparent 0; every other pixel is made opaque.
        uint32_t v = key;
        v &= im.At(c, r) & 0x00FFFFFFu;
        v ^= im.At(c, r + h) & 0x00FFFFFFu;
        px[size_t(r) * size_t(w) + size_t(c)] = v == key ? 0u : (0xFF000000u | v);
      }
  }
  return MakeBitmap(x - pic.hotX, y - pic.hotY, w, h, std::move(px), true, compression, 65533);
}

ObjectPtr CursorImages::Place(Movie& movie, const CursorPicture& pic, int32_t x, int32_t y, int frame,
                              bool* isNew, int compression) {
  auto rec = std::make_unique<Image>();
  rec->picture = pic.image;
  rec->x = x;
  rec->y = y;
  Image* found = nullptr;
  // Pictures match by size and identical pixels, and the first match wins.
  for (auto& r : list_)
    if (r->picture.width == pic.image.width && r->picture.height == pic.image.height &&
        r->picture.pixels == pic.image.pixels) {
      found = r.get();
      break;
    }
  // The previous placement always leaves the frame. A reused entry only held an instance, so it is
  // dropped from the list; if it was the match, the match is cleared and a new definition is made.
  if (!list_.empty()) {
    movie.Remove(frame, list_.back()->object);
    if (list_.back()->reused) {
      if (found == list_.back().get()) found = nullptr;
      list_.pop_back();
    }
  }
  if (found && found->object) {
    // The offset is in twips, 20 per pixel: a picture defined at (10,10) and now at (15,12) is
    // moved by (100,40).
    rec->object = MakeInstance(*found->object, (x - found->x) * 20, (y - found->y) * 20, 65535);
    rec->reused = true;
    if (isNew) *isNew = false;
  } else {
    // For an empty picture the object is null; it is still recorded and returned, and isNew is
    // still true.
    rec->object = MakeCursorSwfBitmap(pic, x, y, compression);
    if (isNew) *isNew = true;
  }
  ObjectPtr o = rec->object;
  list_.push_back(std::move(rec));
  return o;
}

}  // namespace qx::engine::swf
