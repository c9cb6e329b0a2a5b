#pragma once
// Which of the main window's commands are offered in which state, as a
// table of (items, condition) rows. Plain data and no widget: the window
// fills an EnableState from its own fields and switches its items by what
// ItemStates gives back.
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace qx::editor {

// What the menus were last set for.
enum class MoviePhase { kNone, kStopped, kPlaying };

struct EnableState {
  MoviePhase phase = MoviePhase::kNone;
  bool open = false;  // a movie is open, playing or not
  bool editMode = false;
  bool soundCapture = false;
  float scale = 1.0f;
  int currentFrame = 0, totalFrames = 0;
  int selFirst = 0, selLast = 0;
  bool stopOffered = false;  // the stop button: the movie plays
  // What the shown frame holds.
  bool frameText = false, frameTextRemoved = false, frameSound = false;
};

// Each group is switched at its own moment, so an item may sit in two
// groups under different conditions (the menus of a state against the
// document's commands while a movie is open).
enum EnableGroup : unsigned {
  kMenuGroup = 1,      // the state: no movie, stopped, playing
  kZoomGroup = 2,      // the scale changed
  kPlayerGroup = 4,    // the play buttons: the frame shown and the state
  kDocumentGroup = 8,  // a movie opened or closed
  kFrameGroup = 16,    // the frame shown while stopped
  kSelectionGroup = 32,
  kModeGroup = 64,  // player or edit mode
};

struct EnableRule {
  EnableGroup group;
  const char* items;  // names separated by spaces
  bool (*on)(const EnableState&);
};

std::span<const EnableRule> EnableRules();

// The items of the given groups with whether each is offered, in table
// order (a later row of the same item wins).
std::vector<std::pair<std::string, bool>> ItemStates(const EnableState& s, unsigned groups);

}  // namespace qx::editor
