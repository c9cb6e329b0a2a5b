#pragma once
// The edit that turns the scripted desktop recording (make-example.sh) into
// the example movie: a marker that pauses once the typed command has run, a
// text box explaining the step, the movie's pause image and a spoken sound
// track, added through the document's own edit commands with their dialogs
// answered as a user would.
#include <string>

#include "platform/common/error.h"

namespace qx::example {

constexpr const char* kStepMarker = "The command has run";
constexpr const char* kStepText =
    "This command was typed in the terminal and has run. "
    "Next the window is dragged and its menu opened.";
// How long after the Return key the marker stops the play: the listing is
// on the screen by then.
constexpr int kMarkerAfterReturnMs = 1200;
// Where the text box sits and what its callout points at, in the
// recording's 1024 x 768 pixels: right of the terminal the script places
// at (40, 40), pointing at its listing.
constexpr int kTextLeft = 600, kTextTop = 80, kTextWidth = 400, kTextHeight = 96;
constexpr int kTipX = 440, kTipY = 240;
constexpr int kPauseImageX = 600, kPauseImageY = 196;

struct EditInputs {
  std::string movie;       // the recorded movie, edited and saved in place
  std::string speech;      // WAV file: the spoken line
  std::string pauseImage;  // picture shown over the paused movie
};

// False, with the reason in *err, when an input is missing, the movie has
// no Return key press to place the marker after, or an edit or the save
// fails.
[[nodiscard]] bool EditRecordedMovie(const EditInputs& in, Error* err = nullptr);

}  // namespace qx::example
