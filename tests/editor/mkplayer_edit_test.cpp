// The document's edit commands as the main window calls them: markers, text
// boxes, actions, frames, clipping, the pause image and the sound tracks
// kept in step with the frames, each checked in the frames and again in the
// movie saved and opened anew.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "editor/document/mkplayer.h"
#include "engine/frames/zoframemanager.h"
#include "engine/sound/soundplayer.h"
#include "tests/engine/playback/playback_fixture.h"
#include "tests/support/engine/frames/frame_invariants.h"
#include "tests/support/message_capture.h"

using namespace qx::editor;
using namespace qx::engine;
using qx::test::Bytes;
using qx::test::MovieBuilder;
using qx::test::TestPath;
namespace rec = qx::test::rec;
namespace fs = std::filesystem;

namespace {

// Answers the dialogs from the test and records what they were shown.
class ScriptedEditHost : public MkEditHost {
 public:
  // Each dialog is logged and a copy of the values it was shown is kept before the test's callback
  // answers; with no callback set, the dialog counts as cancelled.
  bool RunMarkerDialog(MarkerValues& v) override {
    events.push_back("marker dialog");
    markerShown.push_back(v);
    return marker ? marker(v) : false;
  }
  bool RunTextDialog(TextBoxValues& v) override {
    events.push_back("text dialog");
    textShown.push_back(v);
    return text ? text(v) : false;
  }
  // These two only log, so a test can check the order of calls around a dialog, e.g. "modal on",
  // "marker dialog", "modal off".
  void SetModalOpen(bool on) override { events.push_back(on ? "modal on" : "modal off"); }
  void EnableSelection(bool on) override { events.push_back(on ? "selection on" : "selection off"); }

  std::function<bool(MarkerValues&)> marker;
  std::function<bool(TextBoxValues&)> text;
  std::vector<MarkerValues> markerShown;
  std::vector<TextBoxValues> textShown;
  std::vector<std::string> events;
};

// A document opened on a movie written to the test folder.
struct Doc {
  // The movie is written to the test folder and then opened with the scripted host attached;
  // failures are EXPECTs, so the test still runs on and reports them.
  explicit Doc(const MovieBuilder& b, const std::string& name = "m.qxr") : file(TestPath(name)) {
    EXPECT_TRUE(b.WriteQXR(file));
    doc = std::make_unique<MkPlayer>(nullptr, nullptr);
    doc->SetEditHost(&host);
    EXPECT_TRUE(doc->OpenFile(file, false));
  }
  ZoFrameManager& fm() { return *doc->Player->GetFrameManager(); }
  ZoMovie& movie() { return *doc->Player->GetMovie(); }
  // Returns the index of the first dummy frame, or -1 when the sequence has none.
  int FirstDummy() {
    for (int i = 0; i < fm().GetNumFrames(); ++i)
      if (fm().GetFrame(i)->IsDummy()) return i;
    return -1;
  }
  std::string file;
  ScriptedEditHost host;
  std::unique_ptr<MkPlayer> doc;
};

// Opens the saved movie again: its records, compared by type, delay and
// bytes with what the command left in memory.
void ExpectSameActions(const ZoMovie& saved, const std::string& file) {
  // The file is opened by a fresh document, so only what was saved is compared: counts must match,
  // every record's type and delay must match, and bookmark, text and remove-text records must
  // match byte for byte.
  MkPlayer again(nullptr, nullptr);
  ASSERT_TRUE(again.OpenFile(file, false));
  const ZoMovie& m = *again.Player->GetMovie();
  ASSERT_EQ(m.Count(), saved.Count());
  for (int i = 0; i < m.Count(); ++i) {
    const ActionRecord& a = *saved.GetAction(i);
    const ActionRecord& b = *m.GetAction(i);
    EXPECT_EQ(b.Type(), a.Type()) << i;
    EXPECT_EQ(b.Delay(), a.Delay()) << i;
    if (a.Type() == kBookmark || a.Type() == kText || a.Type() == kRemoveText) {
      EXPECT_TRUE(std::equal(a.Bytes().begin(), a.Bytes().end(), b.Bytes().begin(), b.Bytes().end()))
          << "record " << i << " of type " << a.Type();
    }
  }
}

// With 40 ms frames, "2.5" gives 2500 ms, rounded to 63 frames or 2520; "0.1" and "-3" give the
// least, 240; text that is not a number gives 1000; wait-for-click gives one frame. With 33 ms
// frames, "1" gives 990, which is 30 frames.
TEST(MkPlayerEdit, DisplayTimesAreWholeFramesAndShownToTheQuarterSecond) {
  struct {
    const char* typed;
    bool wait;
    int32_t ms;
  } times[] = {
      {"0.1", false, 240},  // 250 ms at least, rounded to 6 frames
      {"1.00", false, 1000}, {"abc", false, 1000}, {"", false, 1000}, {"2.5", false, 2520},
      {"-3", false, 240},    {"7", true, 40},       {"1e30", false, 999999000},
  };
  for (const auto& t : times)
    EXPECT_EQ(MkPlayer::TextDisplayTime(t.typed, t.wait, 40), t.ms) << t.typed;
  EXPECT_EQ(MkPlayer::TextDisplayTime("1", false, 33), 990);

  // Times are shown in quarter seconds with at least 0.25: 2700 shows as "3.00", 0 as "0.25", and
  // 2600 or 2450 as "2.5".
  struct {
    int32_t ms;
    const char* shown;
  } shown[] = {{2600, "2.5"}, {2700, "3.00"}, {100, "0.25"}, {240, "0.25"}, {1000, "1.00"},
               {1130, "1.00"}, {1300, "1.25"}, {0, "0.25"},  {2450, "2.5"}};
  for (const auto& s : shown) EXPECT_EQ(MkPlayer::TextTimeShown(s.ms), s.shown) << s.ms;
}

TEST(MkPlayerEdit, MarkerInADummyFrameMakesItRealAndSpreadsToTheNextMarker) {
  qx::test::MessageCapture boxes;
  Doc d(qx::test::ColourMovie(9, 3));
  const int dummy = d.FirstDummy();
  ASSERT_GT(dummy, 0);
  const int last = d.fm().GetNumFrames() - 1;
  ASSERT_GT(last, dummy + 2);
  d.host.marker = [](MarkerValues& v) {
    v.text = "later";
    return true;
  };
  // A marker near the end is placed first, so the marker added next to the dummy frame spreads
  // only up to it.
  d.doc->InsertMarker(last - 1);
  d.host.marker = [](MarkerValues& v) {
    v.text = "first";
    v.waitClick = true;
    return true;
  };
  // The log and the modified flag are reset so the checks below see only the insert into the dummy
  // frame.
  d.host.events.clear();
  d.doc->fModified = false;
  d.doc->InsertMarker(dummy);

  EXPECT_EQ(d.host.events, (std::vector<std::string>{"modal on", "marker dialog", "modal off"}));
  // A new marker's dialog opens with empty text and wait-click off, whatever the previous marker
  // was given.
  EXPECT_EQ(d.host.markerShown.back().text, "");
  EXPECT_FALSE(d.host.markerShown.back().waitClick);
  EXPECT_TRUE(d.doc->fModified);
  const ZOFRAME_INFO* f = d.fm().GetFrame(dummy);
  EXPECT_FALSE(f->IsDummy());
  EXPECT_TRUE(f->HasFlag(FRAME_MARKER));
  EXPECT_STREQ(f->MarkerText(), "first");
  int at = -1;
  const ActionRecord* bm = d.fm().FindFrameAction(dummy, kBookmark, &at);
  ASSERT_NE(bm, nullptr);
  EXPECT_EQ(bm->GetString(act::Bookmark::Text), "first");
  // The wait-click answer is stored as Pause 1 in the bookmark record.
  EXPECT_EQ(bm->Get(act::Bookmark::Pause), 1);
  // At the frame's own time.
  const int64_t t = d.movie().GetActionTime(at, true);
  EXPECT_GE(t, int64_t{dummy} * 40);
  EXPECT_LT(t, int64_t{dummy + 1} * 40);
  // Frames from the dummy up to the one before the later marker point to the dummy; that marker
  // and the frame after it point to the later marker.
  for (int i = dummy; i < last - 1; ++i) EXPECT_EQ(d.fm().GetFrame(i)->nMarkerFrame, dummy) << i;
  EXPECT_EQ(d.fm().GetFrame(last - 1)->nMarkerFrame, last - 1);
  EXPECT_EQ(d.fm().GetFrame(last)->nMarkerFrame, last - 1);
  EXPECT_TRUE(qx::test::FramesValid(d.fm(), {.built = false}));

  // A frame with a marker gets no second one; no dialog is shown.
  d.host.events.clear();
  // A second insert on a frame that already has a marker shows neither a dialog nor a message box.
  d.doc->InsertMarker(dummy);
  EXPECT_TRUE(d.host.events.empty());
  EXPECT_EQ(boxes.Count(), 0u);

  ASSERT_TRUE(d.doc->SaveFile());
  ExpectSameActions(d.movie(), d.file);
}

TEST(MkPlayerEdit, MarkerInFrameZeroGoesBeforeItsLastActionAndEmptyTextIsRefused) {
  qx::test::MessageCapture boxes;
  Doc d(qx::test::ColourMovie(6));
  // nEndAction is kept so it can be checked that the bookmark lands at end - 1, before the frame's
  // last action, and that the frame's end grows by one.
  const int end = d.fm().GetFrame(0)->nEndAction;
  d.host.marker = [](MarkerValues& v) {
    v.text.clear();
    return true;
  };
  const int count = d.movie().Count();
  d.doc->InsertMarker(0);
  // Empty text brings up one information box; the movie keeps its record count and stays
  // unmodified.
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, "You cannot add empty marker");
  EXPECT_EQ(boxes.Boxes()[0].caption, "Add Marker");
  EXPECT_EQ(boxes.Boxes()[0].icon, qx::ui::Icon::Information);
  EXPECT_EQ(d.movie().Count(), count);
  EXPECT_FALSE(d.doc->fModified);

  // A text longer than the field is cut to it (the dialog allows 199).
  d.host.marker = [](MarkerValues& v) {
    // 250 characters are typed, and the record keeps only the first 200.
    v.text = std::string(250, 'm');
    return true;
  };
  d.doc->InsertMarker(0);
  ASSERT_EQ(d.movie().Count(), count + 1);
  const ActionRecord* bm = d.movie().GetAction(end - 1);
  ASSERT_EQ(bm->Type(), kBookmark);
  EXPECT_EQ(bm->GetString(act::Bookmark::Text), std::string(200, 'm'));
  EXPECT_EQ(d.fm().GetFrame(0)->nEndAction, end + 1);
  EXPECT_TRUE(qx::test::FramesValid(d.fm(), {.built = false}));
}

TEST(MkPlayerEdit, EditAndDeleteMarkerKeepThePauseValues) {
  qx::test::MessageCapture boxes;
  MovieBuilder b = qx::test::ColourMovie(6);
  // The bookmark holds text "chapter", pause position (7, 8) and "pause.bmp", which the edit
  // dialog must show.
  b.Add(rec::Bookmark("chapter", false, 7, 8, "pause.bmp").Delay(40));
  b.Add(rec::Rectangle(0xFF, 4, 4, 0, 0).Delay(40));
  Doc d(b);
  int frame = -1;
  // The loop keeps the last frame that has a marker.
  for (int i = 0; i < d.fm().GetNumFrames(); ++i)
    if (d.fm().GetFrame(i)->HasFlag(FRAME_MARKER)) frame = i;
  ASSERT_GE(frame, 0);
  d.host.marker = [](MarkerValues& v) {
    v.text = "renamed";
    v.waitClick = true;
    return true;
  };
  // EditMarker shows the stored values and writes back only what the dialog changed; the pause
  // position 7 stays in the record.
  d.doc->EditMarker(frame);
  ASSERT_EQ(d.host.markerShown.size(), 1u);
  EXPECT_EQ(d.host.markerShown[0].text, "chapter");
  EXPECT_EQ(d.host.markerShown[0].pauseX, 7);
  EXPECT_EQ(d.host.markerShown[0].pauseY, 8);
  EXPECT_EQ(d.host.markerShown[0].pauseFile, "pause.bmp");
  EXPECT_STREQ(d.fm().GetFrame(frame)->MarkerText(), "renamed");
  const ActionRecord* bm = d.fm().GetMarkerAction(frame);
  EXPECT_EQ(bm->GetString(act::Bookmark::Text), "renamed");
  EXPECT_EQ(bm->Get(act::Bookmark::Pause), 1);
  EXPECT_EQ(bm->Get(act::Bookmark::PauseImageX), 7);
  EXPECT_TRUE(d.doc->fModified);

  // The next new marker's dialog carries the values last held.
  const int other = frame == 1 ? 2 : 1;
  d.doc->InsertMarker(other);
  EXPECT_EQ(d.host.markerShown.back().pauseX, 7);
  EXPECT_EQ(d.host.markerShown.back().pauseFile, "pause.bmp");

  // The first delete is answered No and leaves the marker; the second is answered Yes and removes
  // both the flag and its record.
  boxes.Answer(qx::ui::Answer::No);
  d.doc->DeleteMarker(frame);
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, "Do you really want to delete this marker?");
  EXPECT_EQ(boxes.Boxes()[0].caption, "Delete Marker");
  EXPECT_EQ(boxes.Boxes()[0].buttons, qx::ui::Buttons::YesNo);
  EXPECT_TRUE(d.fm().GetFrame(frame)->HasFlag(FRAME_MARKER));
  boxes.Answer(qx::ui::Answer::Yes);
  d.doc->DeleteMarker(frame);
  EXPECT_FALSE(d.fm().GetFrame(frame)->HasFlag(FRAME_MARKER));
  EXPECT_EQ(d.fm().GetMarkerAction(frame), nullptr);
  EXPECT_TRUE(qx::test::FramesValid(d.fm(), {.built = false}));
  ASSERT_TRUE(d.doc->SaveFile());
  ExpectSameActions(d.movie(), d.file);
}

TEST(MkPlayerEdit, TextBoxInsertedEditedAndSavedAsTheDialogSaid) {
  qx::test::MessageCapture boxes;
  Doc d(qx::test::ColourMovie(30));
  const int end = d.fm().GetFrame(0)->nEndAction;
  d.host.text = [](TextBoxValues& v) {
    v.text = "Hello\r\nworld";
    v.left = 40;
    v.top = 3;
    v.width = 30;
    v.height = 20;
    v.time = "0.1";
    // Out-of-range input is stored as the checks below show: font size 99999 becomes 500, border
    // "abc" becomes 1, and an empty margin becomes 10.
    v.fontSize = "99999";  // held to what drawing takes
    v.borderWidth = "abc";
    v.margin = "";
    v.fontColour = 0x0000FF;
    // The alignment answer 2 | 0x10 is stored as 0x12.
    v.alignment = 2 | 0x10;
    return true;
  };
  d.doc->InsertText(0, false);
  EXPECT_EQ(d.host.events, (std::vector<std::string>{"modal on", "text dialog", "modal off"}));
  const TextBoxValues& shown = d.host.textShown.at(0);
  // A new box's dialog opens with the defaults checked here, and its caption carries the id given
  // to the new record.
  EXPECT_EQ(shown.text, "Simple Text");
  const ActionRecord* box = d.movie().GetAction(end - 1);
  ASSERT_EQ(box->Type(), kText);
  const int32_t id = box->Get(act::Text::Id);
  EXPECT_GT(id, 0);
  EXPECT_EQ(shown.caption, "Insert Text (id:" + std::to_string(id) + ")");
  EXPECT_EQ(shown.time, "1.00");
  EXPECT_EQ(shown.fontName, "MS Sans Serif");
  EXPECT_TRUE(shown.shadow);
  EXPECT_FALSE(shown.callout);
  EXPECT_EQ(shown.left, 10);
  EXPECT_EQ(shown.width, 160);
  EXPECT_EQ(shown.tipX, 170);
  EXPECT_EQ(shown.tipY, 220);
  EXPECT_EQ(shown.screenWidth, qx::test::kW);

  // Frame 0: before the frame's last action.
  EXPECT_EQ(box->GetString(act::Text::Body), "Hello\r\nworld");
  EXPECT_EQ(box->Get(act::Text::FontSize), 500);
  EXPECT_EQ(box->Get(act::Text::BorderWidth), 1);
  EXPECT_EQ(box->Get(act::Text::Margin), 10);
  EXPECT_EQ(box->Get(act::Text::FontColour), 0x0000FFu);
  EXPECT_EQ(box->Get(act::Text::Alignment), 0x12);
  EXPECT_EQ(box->Get(act::Text::Shadow), 1);
  // "0.1" is stored as 240 ms, as in the TextDisplayTime table, and the frame's text duration
  // follows it.
  EXPECT_EQ(box->Get(act::Text::DisplayTime), 240);
  EXPECT_TRUE(d.fm().GetFrame(0)->HasFlag(FRAME_TEXT));
  EXPECT_EQ(d.fm().GetTextDuration(0), 240);
  EXPECT_TRUE(qx::test::FramesValid(d.fm(), {.built = false, .textOrder = false}));

  // Editing: shown to the quarter second; a box without a callout shows
  // its tip below it, held to the screen.
  d.host.text = [](TextBoxValues& v) {
    v.text = "Edited";
    v.time = "1.00";
    v.callout = true;
    v.tipX = 40;
    v.tipY = 40;
    return true;
  };
  d.doc->fModified = false;
  d.doc->EditText(0);
  const TextBoxValues& editing = d.host.textShown.at(1);
  EXPECT_EQ(editing.caption, "Edit Text (id:" + std::to_string(id) + ")");
  // The stored 240 ms is shown as "0.25" when the box is edited.
  EXPECT_EQ(editing.time, "0.25");
  EXPECT_EQ(editing.text, "Hello\r\nworld");
  EXPECT_EQ(editing.tipX, qx::test::kW);  // 40 + 30, held to the screen
  EXPECT_EQ(editing.tipY, 41);  // 3 + 20 + 20 x 0.9
  EXPECT_EQ(editing.fontSize, "500");
  EXPECT_TRUE(d.doc->fModified);
  EXPECT_EQ(box->GetString(act::Text::Body), "Edited");
  EXPECT_EQ(box->Get(act::Text::DisplayTime), 1000);
  EXPECT_EQ(d.fm().GetTextDuration(0), 1000);
  EXPECT_EQ(box->Get(act::Text::Callout), 1);
  EXPECT_NE(box->Get(act::Text::Base1X) | box->Get(act::Text::Base1Y), 0);  // the pointer was computed
  EXPECT_TRUE(qx::test::FramesValid(d.fm(), {.built = false, .textOrder = false}));

  // A wait-for-click box lasts one frame.
  d.host.text = [](TextBoxValues& v) { return true; };
  d.doc->InsertText(10, true);
  EXPECT_TRUE(d.host.textShown.back().waitClick);
  const ActionRecord* second = d.fm().GetFrameTextBox(10);
  ASSERT_NE(second, nullptr);
  // A wait-for-click box is stored with one 40 ms frame and Pause 1.
  EXPECT_EQ(second->Get(act::Text::DisplayTime), 40);
  EXPECT_EQ(second->Get(act::Text::Pause), 1);

  ASSERT_TRUE(d.doc->SaveFile());
  ExpectSameActions(d.movie(), d.file);

  // After Yes, both the text and remove-text records of this id are gone, and frame 0 loses its
  // text flag.
  boxes.Answer(qx::ui::Answer::Yes);
  d.doc->DeleteText(0);
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"Do you really want to delete the text box?"}));
  EXPECT_EQ(boxes.Boxes()[0].caption, "Delete Text");
  EXPECT_FALSE(d.fm().GetFrame(0)->HasFlag(FRAME_TEXT));
  for (auto& r : d.movie().actions()) {
    if (r->Type() == kText || r->Type() == kRemoveText) {
      EXPECT_NE(r->Get(act::Text::Id), id);
    }
  }
}

// No callbacks are set, so both dialogs count as cancelled: no record is added, and the modal
// calls still wrap each dialog.
TEST(MkPlayerEdit, CancelledDialogsChangeNothing) {
  Doc d(qx::test::ColourMovie(6));
  const int count = d.movie().Count();
  d.doc->InsertMarker(1);
  d.doc->InsertText(1, false);
  EXPECT_EQ(d.movie().Count(), count);
  EXPECT_FALSE(d.doc->fModified);
  EXPECT_EQ(d.host.events, (std::vector<std::string>{"modal on", "marker dialog", "modal off", "modal on",
                                                     "text dialog", "modal off"}));
}

// Each command is answered No and must show one Yes/No question with its own text and caption,
// leaving the frames, the records and the modified flag as they were.
TEST(MkPlayerEdit, FrameCommandsAskFirstAndNoChangesNothing) {
  qx::test::MessageCapture boxes;
  Doc d(qx::test::ColourMovie(12));
  const int frames = d.fm().GetNumFrames();
  const int count = d.movie().Count();
  struct {
    std::function<void()> run;
    const char* text;
    const char* caption;
  } asks[] = {
      {[&] { d.doc->DeleteFrames(2, 2, false); }, "Do you really want to delete this frame?", "Delete Frame"},
      {[&] { d.doc->DeleteFrames(2, 4, false); }, "Do you really want to delete these frames?", "Delete Frame"},
      {[&] { EXPECT_FALSE(d.doc->InsertFrames(2, 3, false)); }, "Do you really want to insert frames?",
       "Insert Frames"},
      {[&] { EXPECT_FALSE(d.doc->InsertFrame(2, false)); }, "Do you really want to insert frame?", "Insert Frame"},
      {[&] { EXPECT_FALSE(d.doc->SplitFrame(2, -1, false)); }, "Do you really want to split this frame?",
       "Split Frame"},
      {[&] { d.doc->MergeFrames(2, 4, false, false); }, "Do you really want to merge frames?", "Merge Frames"},
      {[&] { EXPECT_FALSE(d.doc->DeleteAction(2, d.fm().GetFrame(2)->nFirstAction, false, false)); },
       "Do you really want to delete this action?", "Delete Action"},
  };
  // The box count is taken before each command, so each command must show exactly one box.
  for (auto& a : asks) {
    const size_t before = boxes.Count();
    boxes.Answer(qx::ui::Answer::No);
    a.run();
    ASSERT_EQ(boxes.Count(), before + 1) << a.text;
    EXPECT_EQ(boxes.Boxes().back().text, a.text);
    EXPECT_EQ(boxes.Boxes().back().caption, a.caption);
    EXPECT_EQ(boxes.Boxes().back().icon, qx::ui::Icon::Question);
    EXPECT_EQ(boxes.Boxes().back().buttons, qx::ui::Buttons::YesNo);
    EXPECT_EQ(d.fm().GetNumFrames(), frames) << a.text;
    EXPECT_EQ(d.movie().Count(), count) << a.text;
  }
  EXPECT_FALSE(d.doc->fModified);
  EXPECT_TRUE(d.host.events.empty());
}

TEST(MkPlayerEdit, FrameCommandsChangeTheSequenceAndTheSavedMovie) {
  qx::test::MessageCapture boxes;
  Doc d(qx::test::ColourMovie(12));
  ZoFrameManager& fm = d.fm();
  const int frames = fm.GetNumFrames();

  EXPECT_TRUE(d.doc->InsertFrames(3, 5, true));
  EXPECT_EQ(fm.GetNumFrames(), frames + 5);
  // With the question skipped, the only call to the host is turning the selection off.
  EXPECT_EQ(d.host.events, (std::vector<std::string>{"selection off"}));
  EXPECT_TRUE(d.doc->fModified);
  EXPECT_TRUE(qx::test::FramesValid(fm, {.built = false}));
  EXPECT_TRUE(d.doc->InsertFrame(1, true));
  EXPECT_EQ(fm.GetNumFrames(), frames + 6);

  // Deleting frames 4 to 9 removes six frames, the same number that the two inserts added.
  d.doc->DeleteFrames(4, 9, true);
  EXPECT_EQ(fm.GetNumFrames(), frames);
  EXPECT_TRUE(qx::test::FramesValid(fm, {.built = false}));

  // Merging frames 2 to 4 while keeping frames turns 3 and 4 into dummies; merging 5 to 7 without
  // keeping them removes two frames.
  d.doc->MergeFrames(2, 4, true, true);  // kept as dummies
  EXPECT_EQ(fm.GetNumFrames(), frames);
  EXPECT_TRUE(fm.GetFrame(3)->IsDummy());
  EXPECT_TRUE(fm.GetFrame(4)->IsDummy());
  d.doc->MergeFrames(5, 7, true, false);  // deleted
  EXPECT_EQ(fm.GetNumFrames(), frames - 2);
  EXPECT_TRUE(qx::test::FramesValid(fm, {.built = false}));

  // A frame of several actions splits in two.
  const ZOFRAME_INFO* f0 = fm.GetFrame(0);
  ASSERT_GE(f0->NumActions(), 2);
  const int before = fm.GetNumFrames();
  // A frame of at least two actions splits into one more frame.
  EXPECT_TRUE(d.doc->SplitFrame(0, -1, true));
  EXPECT_EQ(fm.GetNumFrames(), before + 1);
  EXPECT_TRUE(qx::test::FramesValid(fm, {.built = false}));

  // An action the movie keeps cannot be deleted without force; the user
  // is told so after agreeing.
  boxes.Answer(qx::ui::Answer::Yes);
  // Frame 0's first action is refused even after Yes, and a warning follows the question.
  EXPECT_FALSE(d.doc->DeleteAction(0, 0, false, false));
  EXPECT_EQ(boxes.Texts(), (std::vector<std::string>{"Do you really want to delete this action?",
                                                     "Unable to delete this action"}));
  EXPECT_EQ(boxes.Boxes()[1].caption, "Delete Action");
  EXPECT_EQ(boxes.Boxes()[1].icon, qx::ui::Icon::Warning);
  // Without confirmation nothing is asked or shown.
  EXPECT_FALSE(d.doc->DeleteAction(0, 0, false, true));
  EXPECT_EQ(boxes.Count(), 2u);
  const int count = d.movie().Count();
  const int last = fm.GetNumFrames() - 1;
  // The last frame's first action can be deleted with the question skipped, and the movie loses
  // one record.
  EXPECT_TRUE(d.doc->DeleteAction(last, fm.GetFrame(last)->nFirstAction, false, true));
  EXPECT_EQ(d.movie().Count(), count - 1);

  ASSERT_TRUE(d.doc->SaveFile());
  ExpectSameActions(d.movie(), d.file);
}

TEST(MkPlayerEdit, ClippingAndTextBoxRectanglesAreHeldToTheScreenAndTheirLeastSize) {
  MovieBuilder b = qx::test::ColourMovie(4);
  b.Add(rec::Text(5, "box", 4, 4, 20, 20).I8(2197, 1).I32(2200, 3).Delay(40));
  b.Add(rec::RemoveText(5).Delay(40));
  Doc d(b);
  const int W = qx::test::kW, H = qx::test::kH;  // 64 x 48
  struct {
    int w, h, left, top;
    TRect want;
  } clips[] = {
      {5, 5, 0, 0, {0, 0, 10, 10}},          // widened to 10
      {100, 100, 0, 0, {0, 0, W, H}},        // held to the screen
      {20, 20, 60, 40, {54, 38, 64, 48}},    // no room right of 60: 10 wide, moved left
      {20, 20, 100, 90, {54, 38, 64, 48}},   // past the screen: never negative
      {30, 12, 10, 5, {10, 5, 40, 17}},
  };
  // The rectangle is given as width, height, left and top and read back as left, top, right and
  // bottom; for example, 30 by 12 at (10, 5) reads back as {10, 5, 40, 17}.
  for (const auto& c : clips) {
    d.doc->SetClippingRect(c.w, c.h, c.left, c.top);
    EXPECT_EQ(d.doc->GetClippingRect(), c.want) << c.w << "x" << c.h << " at " << c.left << "," << c.top;
  }

  int index = -1;
  for (int i = 0; i < d.movie().Count(); ++i)
    if (d.movie().GetAction(i)->Type() == kText) index = i;
  ASSERT_GE(index, 0);
  const ActionRecord* box = d.movie().GetAction(index);
  struct {
    int w, h, left, top;
    int wantW, wantH, wantLeft, wantTop;
  } rects[] = {
      {2, 2, 4, 4, 6, 6, 4, 4},        // twice the border width at least
      {100, 10, 4, 4, 60, 10, 4, 4},   // held to the screen from its left
      {30, 10, 62, 4, 6, 10, 58, 4},   // no room: the least width, moved left
      {30, 10, 90, 60, 6, 10, 58, 38},
  };
  // With a least width of 6 on a 64 by 48 screen, 30 wide at left 62 becomes 6 wide at 58 = 64 -
  // 6, and 10 high at top 60 moves to 38 = 48 - 10.
  for (const auto& r : rects) {
    d.doc->SetTextBoxRect(index, r.w, r.h, r.left, r.top);
    EXPECT_EQ(box->Get(act::Text::Width), r.wantW) << r.w;
    EXPECT_EQ(box->Get(act::Text::Height), r.wantH) << r.h;
    EXPECT_EQ(box->Get(act::Text::Left), r.wantLeft) << r.left;
    EXPECT_EQ(box->Get(act::Text::Top), r.wantTop) << r.top;
  }

  // Boxes outside a rectangle are found and moved into it.
  d.doc->SetTextBoxRect(index, 30, 20, 30, 20);
  EXPECT_TRUE(d.doc->TextBoxesOutside(0, 0, 40, 30));
  d.doc->MoveTextBoxesInside(0, 0, 40, 30);
  EXPECT_FALSE(d.doc->TextBoxesOutside(0, 0, 40, 30));
  EXPECT_EQ(box->Get(act::Text::Left), 10);
  EXPECT_EQ(box->Get(act::Text::Top), 10);
  // A box 30 wide cannot fit in a rectangle 20 wide, so it is placed at left 0 and cut to width
  // 20.
  d.doc->MoveTextBoxesInside(0, 0, 20, 30);  // too wide: cut to the rectangle
  EXPECT_EQ(box->Get(act::Text::Left), 0);
  EXPECT_EQ(box->Get(act::Text::Width), 20);
}

// A Pause Graphics record with a picture after it.
Bytes PauseBmp() {
  // The 12 by 8 picture is written as a 24-bit BMP, with its pixels cycling through five values.
  std::vector<uint32_t> px(12 * 8);
  for (size_t i = 0; i < px.size(); ++i) px[i] = 0x00102030u * static_cast<uint32_t>(i % 5);
  return qx::test::MakeBmp(12, 8, 24, px);
}

TEST(MkPlayerEdit, PauseImagesSurviveTwoSavesAndTheDefaultImageStoresNone) {
  const Bytes bmp = PauseBmp();
  const Bytes other = qx::test::MakeBmp(3, 3, 24, std::vector<uint32_t>(9, 0x00FF0000u));
  MovieBuilder b;
  b.Add(rec::MovieDescription(qx::test::kW, qx::test::kH));
  b.Add(rec::PauseGraphics("pause.bmp", bmp, 5, 6));
  for (int i = 0; i < 4; ++i) b.Add(rec::Rectangle(0x10 * i, 8, 8, 0, 0).Delay(40));
  b.Add(rec::PauseGraphics("second.bmp", other, 1, 1).Delay(40));
  b.Add(rec::Rectangle(0xFF, 8, 8, 0, 0).Delay(40));
  const std::string file = TestPath("pause.qxr");
  ASSERT_TRUE(b.WriteQXR(file));

  // Reads back the bytes of every pause-graphics picture the movie stores, in the movie's order.
  auto storedImages = [&](MkPlayer& doc) {
    std::vector<Bytes> out;
    for (auto& e : doc.Player->GetMovie()->externals())
      if (e->actionType == kPauseGraphics) out.push_back(qx::test::ReadFile(e->fileName));
    return out;
  };
  {
    MkPlayer doc(nullptr, nullptr);
    ASSERT_TRUE(doc.OpenFile(file, false));
    EXPECT_EQ(doc.nPauseImageX, 5);
    EXPECT_EQ(doc.nPauseImageY, 6);
    EXPECT_NE(doc.PauseImageFile, "");
    EXPECT_EQ(qx::test::ReadFile(doc.PauseImageFile), bmp);
    EXPECT_EQ(doc.PauseBitmap.width(), 12);
    EXPECT_EQ(doc.PauseBitmap.height(), 8);
    int x = 0, y = 0;
    EXPECT_EQ(doc.PauseGraphics(x, y), &doc.PauseBitmap);
    EXPECT_EQ(x, 5);
    // Two saves in a row check that the picture survives the saving of a movie that was itself
    // saved.
    for (int save = 0; save < 2; ++save) {
      doc.fModified = true;
      ASSERT_TRUE(doc.SaveFile()) << save;
    }
  }
  {
    MkPlayer doc(nullptr, nullptr);
    ASSERT_TRUE(doc.OpenFile(file, false));
    EXPECT_EQ(storedImages(doc), (std::vector<Bytes>{bmp, other}));
    // The default image: the unpacked copy goes, and the next save stores
    // no picture for it.
    const std::string unpacked = doc.PauseImageFile;
    // Choosing the default picture loads the built-in image, 40 wide, and deletes the unpacked
    // copy.
    doc.LoadPauseImage("", true);
    EXPECT_EQ(doc.PauseImageFile, "");
    EXPECT_FALSE(fs::exists(unpacked));
    EXPECT_EQ(doc.PauseBitmap.width(), 40);
    doc.fModified = true;
    ASSERT_TRUE(doc.SaveFile());
  }
  MkPlayer doc(nullptr, nullptr);
  ASSERT_TRUE(doc.OpenFile(file, false));
  // After the save, only the second pause-graphics record still stores a picture.
  EXPECT_EQ(storedImages(doc), (std::vector<Bytes>{other}));
  // The picture shown is now the one the movie still stores.
  EXPECT_EQ(qx::test::ReadFile(doc.PauseImageFile), other);
}

TEST(MkPlayerEdit, APauseImageNamedByTheMovieIsNeverReadFromTheDisk) {
  const std::string local = TestPath("secret.bmp");
  ASSERT_TRUE(qx::test::WriteBytes(local, PauseBmp()));
  MovieBuilder b = qx::test::ColourMovie(4);
  // The record names a file on disk and carries no bytes of its own; on opening, the document must
  // show the built-in picture and still keep the position (3, 4).
  b.Add(rec::PauseGraphics(local, "", 3, 4).Delay(40));
  const std::string file = TestPath("named.qxr");
  ASSERT_TRUE(b.WriteQXR(file));
  {
    MkPlayer doc(nullptr, nullptr);
    ASSERT_TRUE(doc.OpenFile(file, false));
    EXPECT_EQ(doc.PauseImageFile, "");
    EXPECT_EQ(doc.PauseBitmap.width(), 40);  // the built-in image
    EXPECT_EQ(doc.nPauseImageX, 3);
    doc.fModified = true;
    ASSERT_TRUE(doc.SaveFile());
  }
  MkPlayer doc(nullptr, nullptr);
  ASSERT_TRUE(doc.OpenFile(file, false));
  // Once saved, the movie stores no pause-graphics picture at all.
  for (auto& e : doc.Player->GetMovie()->externals()) EXPECT_NE(e->actionType, kPauseGraphics);
  // A picture the user chooses is the one stored.
  doc.LoadPauseImage(local, true);
  EXPECT_EQ(doc.PauseImageFile, local);
  EXPECT_EQ(doc.PauseBitmap.width(), 12);
  doc.fModified = true;
  ASSERT_TRUE(doc.SaveFile());
  MkPlayer again(nullptr, nullptr);
  ASSERT_TRUE(again.OpenFile(file, false));
  EXPECT_EQ(qx::test::ReadFile(again.PauseImageFile), PauseBmp());
}

// A movie whose frame 0 starts a one-second WAV sound track.
MovieBuilder SoundMovie(const Bytes& wav) {
  // Forty 40 ms frames, with the sound track starting at frame 0.
  MovieBuilder b = qx::test::ColourMovie(40);
  b.AddMainSoundTrack(wav, 1);
  return b;
}

// Returns the sound's length as the player measures it, or -1 when the file cannot be loaded.
int64_t Duration(const std::string& file) {
  TSoundPlayer p;
  return p.LoadFile(file, 1) ? p.GetDuration() : -1;
}

TEST(MkPlayerEdit, InsertedFramesSplitTheSoundAndDeletedFramesCutIt) {
  Doc d(SoundMovie(qx::test::Wave8k(1000, 7)));
  auto& sounds = d.movie().sounds();
  ASSERT_EQ(sounds.size(), 1u);
  ActionRecord* q = d.movie().GetAction(sounds[0]->actionIndex);
  const int qFrame = d.fm().FindActionFrame(sounds[0]->actionIndex, 0);
  ASSERT_EQ(qFrame, 0);
  ASSERT_EQ(q->Get(act::Sound::Length), 1000);

  // Five silent frames after frame 4: the sound stops after 200 ms and the
  // rest plays from frame 10 on, from a file of its own.
  ASSERT_TRUE(d.doc->InsertFrames(4, 5, true));
  ASSERT_EQ(sounds.size(), 2u);
  // The first piece keeps frames 0 to 4, five frames of 40 ms, or 200 ms.
  EXPECT_EQ(q->Get(act::Sound::Length), 200);
  const ActionRecord* rest = d.movie().GetAction(sounds[1]->actionIndex);
  // The rest starts at frame 10, the old frame 5 moved by the five frames inserted.
  EXPECT_EQ(d.fm().FindActionFrame(sounds[1]->actionIndex, 0), 10);
  EXPECT_EQ(rest->Get(act::Sound::Length), 800);
  EXPECT_EQ(rest->Get(act::Sound::StartOffset), 0);
  EXPECT_EQ(rest->Get(act::Sound::Track), q->Get(act::Sound::Track));
  // Each piece must have its own file, so cutting one does not change the other.
  ASSERT_NE(sounds[1]->file, sounds[0]->file);
  EXPECT_EQ(Duration(sounds[0]->file->fileName), 200);
  EXPECT_EQ(Duration(sounds[1]->file->fileName), 800);
  // When soxi is installed, the file's length is also checked by a tool outside the engine.
  if (qx::test::HaveProgram("soxi")) {
    std::string out;
    ASSERT_EQ(qx::test::RunCapture("soxi -D '" + sounds[1]->file->fileName + "'", &out), 0);
    EXPECT_NEAR(std::stod(out), 0.8, 0.001);
  }
  EXPECT_TRUE(qx::test::FramesValid(d.fm(), {.built = false}));

  // Deleting frames 1 and 2 cuts 80 ms out of the first piece.
  d.doc->DeleteFrames(1, 2, true);
  // Taking the two deleted 40 ms frames from 200 leaves 120.
  EXPECT_EQ(q->Get(act::Sound::Length), 120);
  EXPECT_EQ(Duration(sounds[0]->file->fileName), 120);
  EXPECT_EQ(sounds[0]->file->dataOffset, 0u);  // stored again at the next save

  ASSERT_TRUE(d.doc->SaveFile());
  MkPlayer again(nullptr, nullptr);
  ASSERT_TRUE(again.OpenFile(d.file, false));
  ASSERT_EQ(again.Player->GetMovie()->sounds().size(), 2u);
  std::vector<int64_t> lengths;
  for (auto& s : again.Player->GetMovie()->sounds())
    lengths.push_back(Duration(s->file->fileName));
  // The lengths are sorted because the order of the sounds after reopening is not checked.
  std::sort(lengths.begin(), lengths.end());
  EXPECT_EQ(lengths, (std::vector<int64_t>{120, 800}));
}

// The progress window as the document drives it.
class ProgressHost : public MkPlayerHost {
 public:
  // Records each status shown and whether cancel was offered, and marks the window visible until
  // ProgressClose.
  void ProgressShow(const std::string& status, bool cancel) override {
    shown.push_back(status);
    cancelEnabled = cancel;
    visible = true;
  }
  bool ProgressVisible() const override { return visible; }
  DocProgressCallback ProgressCallback() override {
    // The callback only counts its calls.
    return [this](int64_t, int64_t, int64_t, int64_t, bool*) { ++calls; };
  }
  bool ProgressClose() override {
    visible = false;
    return false;
  }
  std::vector<std::string> shown;
  bool cancelEnabled = true, visible = false;
  int calls = 0;
};

// Clipping to 32 by 24 at (8, 4) makes that the movie's screen, shows one progress status with
// cancel disabled, closes the window, and keeps the size through a save.
TEST(MkPlayerEdit, ApplyClippingMakesTheRectangleTheMoviesScreen) {
  const std::string file = TestPath("clip.qxr");
  ASSERT_TRUE(qx::test::ColourMovie(6).WriteQXR(file));
  {
    ProgressHost host;
    MkPlayer doc(&host, nullptr);
    ASSERT_TRUE(doc.OpenFile(file, false));
    host.shown.clear();
    doc.SetClippingRect(32, 24, 8, 4);
    doc.ApplyClipping();
    EXPECT_EQ(host.shown, (std::vector<std::string>{"Clipping permanently..."}));
    EXPECT_FALSE(host.cancelEnabled);
    EXPECT_FALSE(host.visible);
    EXPECT_EQ(doc.nScreenWidth, 32);
    EXPECT_EQ(doc.nScreenHeight, 24);
    EXPECT_TRUE(doc.fModified);
    EXPECT_TRUE(qx::test::FramesValid(*doc.Player->GetFrameManager()));
    ASSERT_TRUE(doc.SaveFile());
  }
  MkPlayer again(nullptr, nullptr);
  ASSERT_TRUE(again.OpenFile(file, false));
  EXPECT_EQ(again.nScreenWidth, 32);
  EXPECT_EQ(again.nScreenHeight, 24);
}

// No movie is opened, so each command returns at once, with no dialog, no message box and no
// change.
TEST(MkPlayerEdit, CommandsWithoutAMovieDoNothing) {
  qx::test::MessageCapture boxes;
  ScriptedEditHost host;
  MkPlayer doc(nullptr, nullptr);
  doc.SetEditHost(&host);
  doc.InsertMarker(0);
  doc.EditMarker(0);
  doc.DeleteMarker(0);
  doc.InsertText(0, false);
  doc.EditText(0);
  doc.DeleteText(0);
  EXPECT_FALSE(doc.DeleteAction(0, 0, true, false));
  doc.DeleteFrames(0, 1, false);
  EXPECT_FALSE(doc.InsertFrames(0, 1, false));
  doc.MergeFrames(0, 1, false, false);
  doc.SetClippingRect(10, 10, 0, 0);
  doc.SetBookmarks();
  EXPECT_EQ(doc.GetFrame(0), nullptr);
  EXPECT_EQ(doc.GetNumFrames(), 0);
  EXPECT_EQ(boxes.Count(), 0u);
  EXPECT_TRUE(host.events.empty());
  EXPECT_FALSE(doc.fModified);
}

}  // namespace
