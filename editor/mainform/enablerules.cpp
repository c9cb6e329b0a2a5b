/*
 * Keeps the enable table as a constexpr array of rows; each row is a group, a space-separated list
 * of item names and a condition on EnableState. ItemStates evaluates each row of the requested
 * groups once and yields one entry per name, in table order. An item that appears in several
 * requested rows therefore comes back several times, and the caller's last assignment decides.
 */
#include "editor/mainform/enablerules.h"

#include <sstream>

namespace qx::editor {

namespace {

using S = const EnableState&;
bool Stopped(S s) { return s.phase == MoviePhase::kStopped; }
bool Playing(S s) { return s.phase == MoviePhase::kPlaying; }
// A range means at least two frames are selected; selFirst equal to selLast is a single frame.
bool Range(S s) { return s.selFirst < s.selLast; }
// True whenever the shown frame is not the last. With no frames at all (0 total, current 0) it is
// also true, since 0 differs from 1.
bool NotLast(S s) { return s.totalFrames != s.currentFrame + 1; }
bool NotFirst(S s) { return s.currentFrame != 0; }

// Order across groups matters when several groups are requested together. For example,
// kDocumentGroup | kSelectionGroup lists InsertFrame1 twice, and the later selection row decides.
// Zoom-out is offered above scale 0.25 and zoom-in below 1.0, so at 1.0 only zoom-out is on. A
// frame whose text box was removed cannot take a new one either.
constexpr EnableRule kRules[] = {
    // The state.
    {kMenuGroup, "File1 Recorder1 Help1 OpenFileBtn", [](S s) { return !Playing(s); }},
    {kMenuGroup, "Edit1 Clipping1 Marker1 Tools1 MovieSize1 FullScreen1 GotoFrame1", Stopped},
    {kMenuGroup, "Movie1", [](S s) { return Stopped(s) || Playing(s); }},
    {kMenuGroup, "S10011 SFit11 FullScreen11 Play11 Loop11 Rewind11 Forward11 Back11 About11", Stopped},
    {kMenuGroup, "Play1 Home1 End1 Prev1 Next1 PrevMarker1 NextMarker1 PrevMouse1 NextMouse1 AutoRestart1 Pause1",
     Stopped},
    {kMenuGroup, "Rerecordmainsoundtrack1 Recordnewsoundtrack1", [](S s) { return Stopped(s) && s.soundCapture; }},
    {kMenuGroup, "Stop1 Resume1 Stop11", Playing},
    {kMenuGroup, "NormaliseBtn SaveFileBtn SaveCompactBtn FlashExportBtn AVIExportBtn SetClippingBtn PlayClippedBtn",
     Stopped},

    {kZoomGroup, "ZoomOut11", [](S s) { return Stopped(s) && s.scale > 0.25f; }},
    {kZoomGroup, "ZoomIn11", [](S s) { return Stopped(s) && s.scale < 1.0f; }},

    // Without a movie on its menu the buttons are off; stepping needs a
    // stopped movie and a frame to step to.
    {kPlayerGroup, "PlayBtn", [](S s) { return s.phase != MoviePhase::kNone && NotLast(s); }},
    {kPlayerGroup, "EndBtn NextFrameBtn NextClickBtn", [](S s) { return Stopped(s) && NotLast(s); }},
    {kPlayerGroup, "StartBtn PrevFrameBtn PrevClickBtn", [](S s) { return Stopped(s) && NotFirst(s); }},
    {kPlayerGroup, "StopBtn", [](S s) { return s.phase != MoviePhase::kNone && s.stopOffered; }},

    // Everything here works on the open movie; the menus' own state comes on
    // top (a disabled menu's items still answer their short-cuts).
    {kDocumentGroup,
     "Save1 SaveAs1 Compact1 Close1 Properties1 SetFrameRate1 ExportasAVI1 ExportasFlashswf1 "
     "SaveFileBtn SaveCompactBtn AVIExportBtn FlashExportBtn "
     "InsertFrame2 InsertFrameBtn SplitFrame2 SplitFrameBtn DeleteFrames1 DeleteFrame2 DeleteFramesBtn "
     "InsertText1 AddPauseBox1 EditText1 RemoveText1 DeleteTextBtn AddTextBtn Text2 RemoveText2 "
     "Insert2 Edit2 Delete2 "
     "InsertSound1 EditSound1 DeleteSound1 DeleteSoundBtn AddSoundBtn Sound2 DeleteSound2 SoundTracks1 SoundTracksBtn "
     "PausePosition1 PauseGraphics1 DefaultPauseGraphics1 "
     "SetClippingRectangle1 SetClippingBtn PlayClippedItem PlayClippedBtn MakeClippingPermanent1 "
     "SearchforText1 GotoFrame1 AnalyseMovie1 "
     "Marker01 Marker02 Marker03 Marker04 Marker05 Marker06 Marker07 Marker08 Marker09 Marker10 "
     "DelMarker01 DelMarker02 DelMarker03 DelMarker04 DelMarker05 DelMarker06 DelMarker07 DelMarker08 DelMarker09 "
     "DelMarker10",
     [](S s) { return s.open; }},
    // Until the selection says otherwise (none yet after a reset).
    {kDocumentGroup, "CombineFrames1 CombineFrames2 MergeFramesBtn", [](S s) { return s.open && Range(s); }},
    {kDocumentGroup, "InsertFrame1 SplitFrame1", [](S s) { return s.open && !Range(s); }},
    {kDocumentGroup, "Rerecordmainsoundtrack1 Recordnewsoundtrack1", [](S s) { return s.open && s.soundCapture; }},
    {kDocumentGroup, "Add1", [](S s) { return s.open && s.editMode; }},

    // A frame holds one text box and one new sound.
    {kFrameGroup, "InsertText1 AddPauseBox1", [](S s) { return !s.frameText && !s.frameTextRemoved; }},
    {kFrameGroup, "EditText1 RemoveText1", [](S s) { return s.frameText; }},
    {kFrameGroup, "InsertSound1", [](S s) { return !s.frameSound; }},
    {kFrameGroup, "EditSound1 DeleteSound1", [](S s) { return s.frameSound; }},

    {kSelectionGroup, "InsertFrame1 SplitFrame1", [](S s) { return s.selFirst == s.selLast; }},
    {kSelectionGroup, "CombineFrames1", [](S s) { return s.selFirst != s.selLast; }},

    {kModeGroup, "FileToolbarVis PlayToolbarVis EditToolbarVis", [](S) { return true; }},
    {kModeGroup, "Add1 Delete1 ClippingToolbarVis", [](S s) { return s.editMode; }},
};

}  // namespace

// A view of the static table, valid for the whole run of the program.
std::span<const EnableRule> EnableRules() { return kRules; }

// `groups` is a bitmask of EnableGroup values; a row is taken when its group's bit is set, so 0
// yields an empty list.
std::vector<std::pair<std::string, bool>> ItemStates(const EnableState& s, unsigned groups) {
  std::vector<std::pair<std::string, bool>> out;
  for (const EnableRule& r : kRules) {
    if (!(r.group & groups)) continue;
    // The condition is evaluated once per row, and all names in the row share the result.
    const bool on = r.on(s);
    std::istringstream names(r.items);
    // Splitting on whitespace means repeated or trailing spaces produce no empty names.
    for (std::string n; names >> n;) out.emplace_back(std::move(n), on);
  }
  return out;
}

}  // namespace qx::editor
