#pragma once
// The rules of playing that hold no widget: when a frame pauses the movie,
// and how the key text of the status bar blinks.
#include <string>

namespace qx::editor {

struct PauseInputs {
  bool ignorePauses = false;
  bool hasMarker = false, markerWaits = false;  // the marker's own "pause until clicked"
  bool hasText = false, textWaits = false;      // the first text box's own flag
  bool click = false;
  bool onMarkers = false, onTexts = false, onClicks = false;  // the "Pause on" options
};

// Whether playing stops at the frame for the user (once, however many
// reasons the frame has).
[[nodiscard]] inline bool PausesAt(const PauseInputs& in) {
  if (in.ignorePauses) return false;
  if (in.hasMarker && (in.onMarkers || in.markerWaits)) return true;
  if (in.hasText && (in.onTexts || in.textWaits)) return true;
  return in.click && in.onClicks;
}

// The key text of the status bar while playing, advanced once for every
// new frame drawn.
struct KeyTextBlink {
  int tick = 0;
  bool red = false;
  bool bold = false;
  std::string text;  // the panel's text

  // keys: the key text of the frame now drawn ("" when none).
  void Step(const std::string& keys) {
    if (!keys.empty()) {
      tick = -1;
      bold = true;
      red = true;
      text = keys;
    }
    ++tick;
    if (tick > 5) {
      bold = false;
      if ((tick + 1) % 3 == 0) red = !red;
    }
    if (tick > 25) text.clear();
  }
  // What the panel shows: black text blinks off while playing.
  std::string Shown(bool playing) const { return playing && !red ? std::string() : text; }
};

}  // namespace qx::editor
