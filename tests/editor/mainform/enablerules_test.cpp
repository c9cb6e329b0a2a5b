// Which commands the main window offers, from the rules table alone.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "editor/mainform/enablerules.h"

namespace qx::editor {
namespace {

// Whether the groups switch the item on; fails when they do not name it.
::testing::AssertionResult On(const EnableState& s, unsigned groups, const std::string& item, bool want) {
  // Builds a name-to-state map from the rows the groups yield; if a name appeared twice, the later
  // row would overwrite the earlier one here, which is why a separate test checks that each group
  // names an item only once.
  std::map<std::string, bool> states;
  for (const auto& [name, on] : ItemStates(s, groups)) states[name] = on;
  auto it = states.find(item);
  // A missing name is reported as a failure rather than as "off", so a misspelt item in a case row
  // cannot pass by matching an expected false.
  if (it == states.end()) return ::testing::AssertionFailure() << item << " is not in the groups";
  if (it->second != want) return ::testing::AssertionFailure() << item << " is " << (it->second ? "on" : "off");
  return ::testing::AssertionSuccess();
}

// An open movie of 12 frames in edit mode, stopped, with the current frame and a one-frame
// selection both at `frame`. Frame 0 is the first and 11 the last, and -1 stands for no frame
// shown. The scale keeps its default, which the zoom cases treat as the largest, where ZoomIn11 is
// off.
EnableState Stopped(int frame = 0) {
  EnableState s;
  s.phase = MoviePhase::kStopped;
  s.open = true;
  s.editMode = true;
  s.totalFrames = 12;
  // The selection starts and ends on the current frame, so the selection group sees a single frame
  // until a case widens selLast.
  s.currentFrame = s.selFirst = s.selLast = frame;
  return s;
}
// Frame 4 is neither end of the 12 frames, so the player buttons depend only on the playing phase;
// Playing(11) checks the last-frame case on its own.
EnableState Playing(int frame = 4) {
  EnableState s = Stopped(frame);
  s.phase = MoviePhase::kPlaying;
  // Set together with the phase, since the player group reads stopOffered for StopBtn; the NoMovie
  // cases set it alone to show that it offers nothing without a movie.
  s.stopOffered = true;
  return s;
}
// A default state counts as no movie or a closed one: not open, no frames, no capture.
EnableState NoMovie() { return EnableState{}; }
template <class F>
EnableState With(EnableState s, F change) {
  change(s);
  return s;
}

// Each row asks about one item in one group only, so an item that several groups switch is checked
// per group and not by their combined result.
TEST(EnableRules, ItemsPerState) {
  // Reused below for the menu and document groups: with capture on, recording is offered only
  // while stopped and open.
  const EnableState capture = With(Stopped(), [](EnableState& s) { s.soundCapture = true; });
  const EnableState range = With(Stopped(2), [](EnableState& s) { s.selLast = 5; });
  // Player mode is the stopped state with editMode false; the document group turns Add1 off there,
  // and the mode group turns Delete1 off while FileToolbarVis stays on.
  const EnableState player = With(Stopped(), [](EnableState& s) { s.editMode = false; });
  // One expectation: the state, the group bits passed to ItemStates, the item name and whether it
  // must be on; `what` labels the failure.
  struct Case {
    const char* what;
    EnableState state;
    unsigned groups;
    const char* item;
    bool on;
  } cases[] = {
      // The menus: no movie, stopped, playing.
      {"no movie", NoMovie(), kMenuGroup, "File1", true},
      {"no movie", NoMovie(), kMenuGroup, "OpenFileBtn", true},
      {"no movie", NoMovie(), kMenuGroup, "Movie1", false},
      {"no movie", NoMovie(), kMenuGroup, "Edit1", false},
      {"no movie", NoMovie(), kMenuGroup, "Stop1", false},
      {"no movie", NoMovie(), kMenuGroup, "SaveFileBtn", false},
      {"stopped", Stopped(), kMenuGroup, "Edit1", true},
      {"stopped", Stopped(), kMenuGroup, "Play1", true},
      {"stopped", Stopped(), kMenuGroup, "Stop1", false},
      {"stopped", Stopped(), kMenuGroup, "SaveFileBtn", true},
      {"stopped", Stopped(), kMenuGroup, "GotoFrame1", true},
      {"playing", Playing(), kMenuGroup, "File1", false},
      {"playing", Playing(), kMenuGroup, "Help1", false},
      {"playing", Playing(), kMenuGroup, "OpenFileBtn", false},
      {"playing", Playing(), kMenuGroup, "Movie1", true},
      {"playing", Playing(), kMenuGroup, "Play1", false},
      {"playing", Playing(), kMenuGroup, "Stop1", true},
      {"playing", Playing(), kMenuGroup, "Resume1", true},
      {"playing", Playing(), kMenuGroup, "GotoFrame1", false},
      {"playing", Playing(), kMenuGroup, "SetClippingBtn", false},
      // Recording a sound track needs sound capture and a stopped movie.
      {"no capture", Stopped(), kMenuGroup, "Recordnewsoundtrack1", false},
      {"capture", capture, kMenuGroup, "Recordnewsoundtrack1", true},
      {"capture, playing", With(capture, [](EnableState& s) { s.phase = MoviePhase::kPlaying; }), kMenuGroup,
       "Rerecordmainsoundtrack1", false},
      {"capture, opened", capture, kDocumentGroup, "Rerecordmainsoundtrack1", true},
      {"no capture, opened", Stopped(), kDocumentGroup, "Rerecordmainsoundtrack1", false},
      // The scale between its ends.
      {"smallest", With(Stopped(), [](EnableState& s) { s.scale = 0.25f; }), kZoomGroup, "ZoomOut11", false},
      {"smallest", With(Stopped(), [](EnableState& s) { s.scale = 0.25f; }), kZoomGroup, "ZoomIn11", true},
      {"between", With(Stopped(), [](EnableState& s) { s.scale = 0.5f; }), kZoomGroup, "ZoomOut11", true},
      {"largest", Stopped(), kZoomGroup, "ZoomIn11", false},
      {"largest", Stopped(), kZoomGroup, "ZoomOut11", true},
      {"playing", With(Playing(), [](EnableState& s) { s.scale = 0.5f; }), kZoomGroup, "ZoomIn11", false},
      {"no movie", With(NoMovie(), [](EnableState& s) { s.scale = 0.5f; }), kZoomGroup, "ZoomOut11", false},
      // The play buttons at the ends and while playing.
      {"first frame", Stopped(0), kPlayerGroup, "StartBtn", false},
      {"first frame", Stopped(0), kPlayerGroup, "PrevClickBtn", false},
      {"first frame", Stopped(0), kPlayerGroup, "EndBtn", true},
      {"first frame", Stopped(0), kPlayerGroup, "PlayBtn", true},
      {"first frame", Stopped(0), kPlayerGroup, "StopBtn", false},
      {"last frame", Stopped(11), kPlayerGroup, "PlayBtn", false},
      {"last frame", Stopped(11), kPlayerGroup, "NextFrameBtn", false},
      {"last frame", Stopped(11), kPlayerGroup, "PrevFrameBtn", true},
      {"no frame shown", Stopped(-1), kPlayerGroup, "StartBtn", true},
      {"no frame shown", Stopped(-1), kPlayerGroup, "PlayBtn", true},
      {"playing", Playing(), kPlayerGroup, "PlayBtn", true},
      {"playing", Playing(), kPlayerGroup, "NextFrameBtn", false},
      {"playing", Playing(), kPlayerGroup, "StartBtn", false},
      {"playing", Playing(), kPlayerGroup, "StopBtn", true},
      {"playing the last frame", Playing(11), kPlayerGroup, "PlayBtn", false},
      {"no movie", With(NoMovie(), [](EnableState& s) { s.totalFrames = 12; s.stopOffered = true; }), kPlayerGroup,
       "PlayBtn", false},
      {"no movie", With(NoMovie(), [](EnableState& s) { s.stopOffered = true; }), kPlayerGroup, "StopBtn", false},
      // The document's commands: opened, closed, with a range, per mode.
      {"opened", Stopped(), kDocumentGroup, "Save1", true},
      {"opened", Stopped(), kDocumentGroup, "Marker10", true},
      {"opened", Stopped(), kDocumentGroup, "InsertFrame1", true},
      {"opened", Stopped(), kDocumentGroup, "CombineFrames1", false},
      {"opened", Stopped(), kDocumentGroup, "Add1", true},
      {"opened with a range", range, kDocumentGroup, "CombineFrames2", true},
      {"opened with a range", range, kDocumentGroup, "MergeFramesBtn", true},
      {"opened with a range", range, kDocumentGroup, "SplitFrame1", false},
      {"opened in player mode", player, kDocumentGroup, "Add1", false},
      {"closed", NoMovie(), kDocumentGroup, "Save1", false},
      {"closed", NoMovie(), kDocumentGroup, "DelMarker01", false},
      {"closed", NoMovie(), kDocumentGroup, "InsertFrame1", false},
      {"closed", With(NoMovie(), [](EnableState& s) { s.soundCapture = true; s.editMode = true; }), kDocumentGroup,
       "Recordnewsoundtrack1", false},
      {"closed in edit mode", With(NoMovie(), [](EnableState& s) { s.editMode = true; }), kDocumentGroup, "Add1",
       false},
      // A frame with a text box, one whose text box is removed, one with a sound.
      {"empty frame", Stopped(), kFrameGroup, "InsertText1", true},
      {"empty frame", Stopped(), kFrameGroup, "EditText1", false},
      {"empty frame", Stopped(), kFrameGroup, "InsertSound1", true},
      {"empty frame", Stopped(), kFrameGroup, "DeleteSound1", false},
      {"text", With(Stopped(), [](EnableState& s) { s.frameText = true; }), kFrameGroup, "AddPauseBox1", false},
      {"text", With(Stopped(), [](EnableState& s) { s.frameText = true; }), kFrameGroup, "RemoveText1", true},
      {"text removed", With(Stopped(), [](EnableState& s) { s.frameTextRemoved = true; }), kFrameGroup,
       "InsertText1", false},
      {"text removed", With(Stopped(), [](EnableState& s) { s.frameTextRemoved = true; }), kFrameGroup, "EditText1",
       false},
      {"sound", With(Stopped(), [](EnableState& s) { s.frameSound = true; }), kFrameGroup, "InsertSound1", false},
      {"sound", With(Stopped(), [](EnableState& s) { s.frameSound = true; }), kFrameGroup, "EditSound1", true},
      // The selection.
      {"one frame", Stopped(3), kSelectionGroup, "InsertFrame1", true},
      {"one frame", Stopped(3), kSelectionGroup, "CombineFrames1", false},
      {"a range", range, kSelectionGroup, "SplitFrame1", false},
      {"a range", range, kSelectionGroup, "CombineFrames1", true},
      // The mode.
      {"edit mode", Stopped(), kModeGroup, "ClippingToolbarVis", true},
      {"player mode", player, kModeGroup, "Delete1", false},
      {"player mode", player, kModeGroup, "FileToolbarVis", true},
  };
  // Each row is checked on its own, and `what` is streamed after On's own message, so a failure
  // names both the state and the item's actual value.
  for (const Case& c : cases) EXPECT_TRUE(On(c.state, c.groups, c.item, c.on)) << c.what;
}

// A group names each item once: a second row for it would silently win
// over the first.
TEST(EnableRules, EachGroupNamesAnItemOnce) {
  // Each group is read alone with a default state; the seven groups listed are the same ones the
  // case table uses.
  for (unsigned g : {kMenuGroup, kZoomGroup, kPlayerGroup, kDocumentGroup, kFrameGroup, kSelectionGroup, kModeGroup}) {
    // Collects names for this group only, because the same name may rightly appear in several
    // groups.
    std::set<std::string> seen;
    // insert returns false in .second when the name is already present, so every repeated row
    // fails and is named.
    for (const auto& [name, on] : ItemStates(EnableState{}, g)) EXPECT_TRUE(seen.insert(name).second) << name;
    // A group that yields no rows at all also fails, so a group bit that matches nothing in the
    // table is caught; `g` prints the bit value.
    EXPECT_FALSE(seen.empty()) << g;
  }
}

}  // namespace
}  // namespace qx::editor
