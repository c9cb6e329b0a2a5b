/*
 * Builds a small example movie for tests. It holds a drawn desktop as the first screen image, a
 * 2.5 s tone, and a callout text box. It then has a cursor glide to a button, a press and release
 * with matching button images, a pausing bookmark and five typed keys with their text output.
 * Records are collected in order with running times, while image and sound payloads go into one
 * in-memory data buffer whose offsets the records carry. The buffer and the records are written as
 * two gzip files that AppendActionsAndTail joins, and only then is the result renamed to the final
 * path.
 */
#include "tests/support/engine/example_movie.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/format/actions.h"
#include "engine/format/bitmap.h"
#include "engine/format/gzstream.h"
#include "engine/format/qxrfile.h"
#include "engine/format/screenimage.h"
#include "engine/format/stream.h"
#include "tests/support/engine/memory_stream.h"

namespace qx::example {

using engine::ActionRecord;
namespace act = engine::act;

namespace {

// Little-endian byte order, as the WAV header fields need.
void Put16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
// Copies exactly four bytes, so t must hold at least four characters.
void Tag(std::vector<uint8_t>& b, const char* t) { b.insert(b.end(), t, t + 4); }

// Pixels are 0x00RRGGBB.
void Box(engine::Dib32& d, int l, int t, int r, int b, uint32_t px) {
  // Clamps the rectangle to the bitmap, with right and bottom exclusive, so a box past an edge
  // draws only its visible part.
  for (int y = std::max(0, t); y < std::min(d.height, b); ++y)
    for (int x = std::max(0, l); x < std::min(d.width, r); ++x) d.At(x, y) = px;
}

// A raised (or pressed) button face.
void Button(engine::Dib32& d, int l, int t, int r, int b, bool pressed) {
  // The layered boxes make the bevel. The full box gives the top and left edge colour, the box
  // shifted by one the bottom and right edge, and the inset box the face. Pressing swaps the light
  // and dark edges.
  Box(d, l, t, r, b, pressed ? 0x404040 : 0xFFFFFF);
  Box(d, l + 1, t + 1, r, b, pressed ? 0xFFFFFF : 0x404040);
  Box(d, l + 1, t + 1, r - 1, b - 1, pressed ? 0xA0A0A0 : 0xD4D0C8);
  // a label stand-in: three bars
  const int cx = (l + r) / 2 + (pressed ? 1 : 0), cy = (t + b) / 2 + (pressed ? 1 : 0);
  // Three 12x6 bars at an 18 px pitch around the centre, moved one pixel right and down when
  // pressed.
  for (int i = -1; i <= 1; ++i) Box(d, cx - 24 + i * 18, cy - 3, cx - 12 + i * 18, cy + 3, 0x000000);
}

constexpr int kBtnL = 360, kBtnT = 230, kBtnR = 460, kBtnB = 270;
constexpr int kFieldL = 120, kFieldT = 290, kFieldR = 520, kFieldB = 316;

void Desktop(engine::Dib32& d) {
  Box(d, 0, 0, kWidth, kHeight, 0x008080);        // desktop
  Box(d, 60, 40, 580, 360, 0xD4D0C8);             // window
  Box(d, 60, 40, 580, 41, 0xFFFFFF);
  Box(d, 63, 43, 577, 63, 0x0A246A);              // title bar
  Box(d, 553, 46, 573, 60, 0xD4D0C8);             // close box
  Box(d, 80, 80, 560, 210, 0xFFFFFF);             // document area
  // Six grey lines of text, each 18 px lower and 37 px shorter, from 300 px wide down to 115 px.
  for (int i = 0; i < 6; ++i) Box(d, 96, 96 + i * 18, 96 + 300 - i * 37, 104 + i * 18, 0x7F7F7F);
  Button(d, kBtnL, kBtnT, kBtnR, kBtnB, false);
  Box(d, kFieldL, kFieldT, kFieldR, kFieldB, 0x808080);  // text field
  Box(d, kFieldL + 1, kFieldT + 1, kFieldR - 1, kFieldB - 1, 0xFFFFFF);
}

}  // namespace

std::vector<uint8_t> ToneWav(int hz, int ms, int rate) {
  // The product is taken in 64 bits so rate times ms cannot overflow; rate 48000 and 2500 ms give
  // 120000 samples.
  const uint32_t samples = uint32_t(int64_t(rate) * ms / 1000);
  std::vector<uint8_t> w;
  Tag(w, "RIFF");
  // The RIFF size counts everything after this field: 36 header bytes plus 2 bytes per 16-bit mono
  // sample.
  Put32(w, 36 + samples * 2);
  Tag(w, "WAVE");
  Tag(w, "fmt ");
  Put32(w, 16);
  Put16(w, 1);  // PCM
  Put16(w, 1);  // mono
  Put32(w, uint32_t(rate));
  // Byte rate is rate times 2 and block alignment is 2, both following from one channel of 16
  // bits.
  Put32(w, uint32_t(rate) * 2);
  Put16(w, 2);
  Put16(w, 16);
  Tag(w, "data");
  Put32(w, samples * 2);
  const double pi = 3.14159265358979323846;
  for (uint32_t i = 0; i < samples; ++i) {
    // soft start and end, so the tone does not click
    const double edge = std::min({1.0, double(i) / 400.0, double(samples - i) / 400.0});
    const double v = 0.3 * edge * std::sin(2 * pi * hz * double(i) / rate);
    // The signed sample is stored by its bit pattern. The 0.3 peak keeps it well below full scale.
    Put16(w, uint16_t(int16_t(std::lround(v * 32767))));
  }
  return w;
}

bool WriteExampleMovie(const std::string& path) {
  std::vector<ActionRecord> recs;
  engine::TMemoryStream bdm;
  int64_t timeMs = 0;
  // Each record's time is the sum of all delays so far in milliseconds, stored multiplied by 1000.
  auto add = [&](ActionRecord r, uint32_t delay) -> ActionRecord& {
    r.SetDelay(delay);
    timeMs += delay;
    r.SetTime(timeMs * 1000);
    recs.push_back(std::move(r));
    return recs.back();
  };

  ActionRecord desc(engine::kMovieDescription, act::MovieDescription::kSize);
  desc.Set(act::MovieDescription::ScreenWidth, kWidth);
  desc.Set(act::MovieDescription::ScreenHeight, kHeight);
  desc.Set(act::MovieDescription::ColourDepth, 32);
  desc.Set(act::MovieDescription::TicksPerMs, 10000);
  desc.Set(act::MovieDescription::Version, 0x30002u);
  desc.Set(act::MovieDescription::RecorderMajor, 1);
  add(std::move(desc), 0);

  // The whole screen first (its payload at the start of the data).
  engine::Dib32 screen;
  if (!screen.Allocate(kWidth, kHeight)) return false;
  Desktop(screen);
  ActionRecord img(engine::kScreenImage, act::ScreenImage::kSize);
  // Written before anything else, so this image's payload sits at offset 0 of the data buffer.
  if (!engine::WriteScreenImage(bdm, screen, {.width = kWidth, .height = kHeight, .code = true}, img)) return false;
  add(std::move(img), 0);

  // The sound track: a tone under the first seconds.
  const int toneMs = 2500;
  const std::vector<uint8_t> wav = ToneWav(440, toneMs);
  // The position is taken before the tone is written, so it is the offset the Sound record points
  // to.
  const uint32_t soundOffset = uint32_t(bdm.Position());
  if (!bdm.WriteBuffer(wav.data(), int64_t(wav.size()))) return false;
  ActionRecord snd(engine::kSound, act::Sound::kSize);
  snd.Set(act::Sound::Size, uint32_t(wav.size()));
  snd.SetString(act::Sound::Name, kSoundName);
  snd.Set(act::Sound::DataOffset, soundOffset);
  snd.Set(act::Sound::Length, toneMs);
  snd.Set(act::Sound::Format, 1);
  snd.Set(act::Sound::OldSize, uint32_t(wav.size()));
  snd.Set(act::Sound::Volume, 100);
  snd.Set(act::Sound::Track, 0);
  add(std::move(snd), 0);

  // A text box whose callout points at the button.
  ActionRecord text(engine::kText, act::Text::kSize);
  {
    using T = act::Text;
    text.Set(T::Id, 1);
    text.SetString(T::Body, kTextBoxText);
    text.Set(T::Left, 140);
    text.Set(T::Top, 110);
    text.Set(T::Width, 170);
    text.Set(T::Height, 56);
    text.Set(T::FontColour, 0x000000);
    text.Set(T::BackColour, 0xC0FFFF);  // light yellow (COLORREF)
    text.Set(T::BorderColour, 0x800000);
    text.Set(T::FontSize, 10);
    text.SetString(T::FontName, "Arial");
    text.Set(T::FontStyle, 1);
    text.Set(T::Alignment, 2 | 0x10);
    text.Set(T::Solid, 1);
    text.Set(T::Border, 1);
    text.Set(T::BorderWidth, 2);
    text.Set(T::Margin, 4);
    text.Set(T::Callout, 1);
    text.Set(T::TipX, 380);
    text.Set(T::TipY, 240);
    // Base on the box's right side, facing the tip.
    text.Set(T::Base1X, 310);
    text.Set(T::Base1Y, 142);
    text.Set(T::Base2X, 310);
    text.Set(T::Base2Y, 156);
    text.Set(T::Rounded, 1);
  }

  // The cursor glides from the lower left to the button.
  auto cursor = [&](int x, int y, uint32_t delay) {
    ActionRecord p(engine::kCursorPosition, act::CursorPosition::kSize);
    p.Set(act::CursorPosition::X, x);
    p.Set(act::CursorPosition::Y, y);
    add(std::move(p), delay);
  };
  cursor(140, 340, 0);
  // The text record was built first but is added after the first cursor position, both at time 0.
  add(std::move(text), 0);
  const int steps = 25;
  // 25 steps of 40 ms, 1 s in all, from (140,340) to (410,250); step 5 lands at (194,322).
  for (int i = 1; i <= steps; ++i)
    cursor(140 + (410 - 140) * i / steps, 340 + (250 - 340) * i / steps, 40);

  auto click = [&](uint32_t message, uint32_t delay) {
    ActionRecord c(engine::kMouseClick, act::MouseClick::kSize);
    c.Set(act::MouseClick::Message, message);
    // Both clicks land where the glide ends, inside the button box of 360 to 460 by 230 to 270.
    c.Set(act::MouseClick::X, 410);
    c.Set(act::MouseClick::Y, 250);
    add(std::move(c), delay);
  };
  auto buttonImage = [&](bool pressed, uint32_t delay) {
    engine::Dib32 d;
    if (!d.Allocate(kWidth, kHeight)) return false;
    Desktop(d);
    Button(d, kBtnL, kBtnT, kBtnR, kBtnB, pressed);
    ActionRecord r(engine::kScreenImage, act::ScreenImage::kSize);
    // Only the button's rectangle, 100x40, is cut from a fully redrawn desktop and placed back at
    // the same spot.
    const engine::ScreenImageCut button{.srcX = kBtnL,
                                        .srcY = kBtnT,
                                        .width = kBtnR - kBtnL,
                                        .height = kBtnB - kBtnT,
                                        .x = kBtnL,
                                        .y = kBtnT,
                                        .code = true};
    if (!engine::WriteScreenImage(bdm, d, button, r))
      return false;
    add(std::move(r), delay);
    return true;
  };
  // Down 200 ms after the glide ends and up 160 ms later, each followed at once by the matching
  // button image.
  click(513, 200);  // button down
  if (!buttonImage(true, 0)) return false;
  click(514, 160);  // button up
  if (!buttonImage(false, 0)) return false;
  ActionRecord remove(engine::kRemoveText, act::RemoveText::kSize);
  remove.Set(act::RemoveText::Id, 1);
  add(std::move(remove), 0);

  // A marker that pauses the play before the typing.
  ActionRecord mark(engine::kBookmark, act::Bookmark::kSize);
  mark.SetString(act::Bookmark::Text, kMarkerText);
  mark.Set(act::Bookmark::Pause, 1);
  add(std::move(mark), 300);

  // The cursor goes to the field, then "Hello" is typed into it.
  cursor(kFieldL + 10, kFieldT + 12, 200);
  // Per key: the character, a modifier flag set only for the capital H, and two key codes passed
  // through as given.
  struct Key {
    char16_t ch;
    uint8_t mods;
    uint32_t vk, scan;
  };
  const Key keys[] = {{u'H', 1, 0x48, 0x23}, {u'e', 0, 0x45, 0x12}, {u'l', 0, 0x4C, 0x26},
                      {u'l', 0, 0x4C, 0x26}, {u'o', 0, 0x4F, 0x18}};
  std::u16string typed;
  for (const Key& k : keys) {
    ActionRecord kp(engine::kKeyPress, act::KeyPress::kSize);
    kp.Set(act::KeyPress::Char, uint16_t(k.ch));
    kp.Set(act::KeyPress::Modifiers, k.mods);
    kp.Set(act::KeyPress::VirtualKey, k.vk);
    kp.Set(act::KeyPress::ScanCode, k.scan);
    add(std::move(kp), 180);
    // typed grows by one character per key, so each TextOut shows all the text so far: "H", "He",
    // up to "Hello".
    typed.push_back(k.ch);
    ActionRecord out(engine::kTextOut, act::TextOut::kSize);
    out.SetTextOutChars(typed);
    // Allows 8 px per character, so "Hello" is 40 px wide.
    out.Set(act::TextOut::Width, 8 * int(typed.size()));
    out.Set(act::TextOut::Height, 16);
    out.Set(act::TextOut::Left, kFieldL + 6);
    out.Set(act::TextOut::Top, kFieldT + 5);
    add(std::move(out), 0);
  }
  cursor(kFieldL + 60, kFieldT + 40, 600);

  // Data part (one gzip member), then the action stream and the tail; made
  // under a temporary name so a failed run leaves no half movie.
  const std::string part = path + ".part";
  const std::string actions = part + ".tsc";
  // Clears any .part file a failed run left, before the data is written afresh.
  std::remove(part.c_str());
  {
    // Each stream lives in its own block, so it is closed before the files are joined.
    engine::TgzStream data(part, "wb9");
    if (!data.IsOpen()) return false;
    const auto& bytes = bdm.Data();
    // A short write counts as failure.
    if (data.Write(bytes.data(), int64_t(bytes.size())) != int64_t(bytes.size())) return false;
    if (!data.Close()) return false;
  }
  uint64_t lengthMs = 0;
  {
    engine::TgzStream act(actions, "wb9");
    if (!act.IsOpen()) return false;
    for (const ActionRecord& r : recs) {
      if (!engine::WriteActionRecord(act, r)) return false;
      // lengthMs adds the same delays as timeMs, so it ends equal to the last record's time in
      // milliseconds.
      lengthMs += r.Delay();
    }
    if (!act.Close()) return false;
  }
  // If joining fails, both temporary files are removed.
  if (!engine::AppendActionsAndTail(part, actions, lengthMs, uint32_t(bdm.Data().size()))) {
    std::remove(actions.c_str());
    std::remove(part.c_str());
    return false;
  }
  // rename replaces any file already at path, so the movie appears there only once it is complete.
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    std::remove(part.c_str());
    return false;
  }
  return true;
}

}  // namespace qx::example
