// The main window's items through its states: no movie, stopped, frames with
// a marker or a text box, a range, the scale at both ends, playing, paused,
// closed; with and without sound capture.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <set>

#include "editor/mainform/enablerules.h"
#include "editor/mainform/mainform.h"
#include "editor/mainform/playerdocument.h"
#include "tests/editor/mainform/test_movie.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/message_capture.h"
#include "tests/support/test_env.h"

namespace qx::editor {
namespace {

// Runs `seen` in each state the window walks through.
void WalkStates(const char* capture, bool playerMode,
                const std::function<void(const std::string&, TMainForm&)>& seen) {
  ::setenv("QX_AUDIO_CAPTURE", capture, 1);
  const std::string movie = test::TestPath("enable.qxr");
  ASSERT_TRUE(test::TestMovie().WriteQXR(movie));
  TMainForm f;
  f.show();
  ASSERT_TRUE(test::PumpUntil([&] { return f.SoundCaptureKnown(); }, 20000));
  if (playerMode) f.SetMode(kPlayerMode, nullptr);
  seen("start", f);
  f.OpenFileName = movie;
  f.Open1Click();
  ASSERT_EQ(f.nTotalFrames, 12);
  seen("open", f);
  f.ShowFrame(3, false);
  seen("marker frame", f);
  f.ShowFrame(8, false);
  seen("text frame", f);
  f.ShowFrame(11, false);
  seen("last frame", f);
  f.ShowFrame(2, false);
  f.SetSelection(2, 5);
  seen("range", f);
  f.SetSelection(4, 4);
  seen("one frame selected", f);
  f.S25Click();
  seen("smallest scale", f);
  f.S100Click();
  seen("largest scale", f);
  f.ShowFrame(0, false);
  f.PlayerCommand(1);
  seen("playing", f);
  f.Resume11Click();
  seen("paused", f);
  f.Resume11Click();
  seen("resumed", f);
  f.Stop11Click();
  ASSERT_TRUE(test::PumpUntil([&] { return !f.fPlay && !f.Document()->IsPlaying(); }, 30000));
  seen("stopped", f);
  f.Close1Click();
  seen("closed", f);
  ::unsetenv("QX_AUDIO_CAPTURE");
}

// Every name in the table is an item of the window: a misspelt one would
// switch nothing.
TEST(EnableWindow, TableNamesItemsOfTheWindow) {
  TMainForm f;
  for (const auto& [name, on] : ItemStates(EnableState{}, ~0u)) EXPECT_NE(f.Item(name.c_str()), nullptr) << name;
}

// The names of the given groups that no other group switches too.
std::set<std::string> OnlyIn(unsigned groups) {
  std::set<std::string> in, other;
  for (const auto& [name, on] : ItemStates(EnableState{}, groups)) in.insert(name);
  for (const auto& [name, on] : ItemStates(EnableState{}, ~0u & ~groups)) other.insert(name);
  std::set<std::string> out;
  std::set_difference(in.begin(), in.end(), other.begin(), other.end(), std::inserter(out, out.end()));
  return out;
}

// In each state the window's items are what the table says for it, for the
// state's groups (items that several groups switch are left to the table
// test).
TEST(EnableWindow, ItemsFollowTheTableThroughTheStates) {
  test::MessageCapture boxes;
  const std::set<std::string> stateItems = OnlyIn(kMenuGroup | kZoomGroup | kPlayerGroup);
  std::set<std::string> documentItems = OnlyIn(kDocumentGroup);
  // These follow the menu items (or the command they run) after every frame.
  for (const char* n : {"MergeFramesBtn", "DeleteFramesBtn", "DeleteTextBtn", "SplitFrameBtn", "InsertFrameBtn",
                        "DeleteSoundBtn", "SoundTracksBtn", "AddTextBtn", "AddSoundBtn"})
    documentItems.erase(n);
  ASSERT_GT(stateItems.size(), 30u);
  ASSERT_GT(documentItems.size(), 40u);
  for (const char* capture : {"tone", "none"})
    for (bool player : {false, true}) {
      SCOPED_TRACE(std::string(capture) + (player ? " player mode" : " edit mode"));
      int states = 0;
      WalkStates(capture, player, [&](const std::string& state, TMainForm& f) {
        ++states;
        // The play button shows pause only while the movie runs.
        const bool runs = state == "playing" || state == "resumed";
        EXPECT_EQ(f.Item("PlayBtn")->toolTip().toStdString(), runs ? "Pause" : "Play") << state;
        EnableState s = f.CurrentEnableState();
        s.stopOffered = f.fPlay;
        const auto want = ItemStates(s, kMenuGroup | kZoomGroup | kPlayerGroup | kDocumentGroup);
        for (const auto& [name, on] : want) {
          // The document's items as it opened or closed; the frame, the
          // selection and the edit buttons switch some of them after.
          const bool openedOrClosed = state == "start" || state == "open" || state == "closed";
          if (!stateItems.count(name) && !(openedOrClosed && documentItems.count(name))) continue;
          QAction* a = f.Item(name.c_str());
          // A hidden item reads as disabled whatever it was set to.
          EXPECT_EQ(a->isEnabled(), on && (TMainForm::HasHandler(a) || a->menu()) && a->isVisible()) << name << " " << state;
        }
      });
      EXPECT_EQ(states, 14);
    }
}

}  // namespace
}  // namespace qx::editor
