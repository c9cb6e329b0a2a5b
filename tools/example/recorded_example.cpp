/*
 * Opens the recorded movie in an editor document whose edit and sound hosts are an Answers object,
 * so each insert command's dialog is filled with fixed values instead of asking anyone. It finds
 * the first Return key press, puts a text box and a marker a fixed delay after it, loads the pause
 * image, inserts the speech as a sound at frame 0 and saves in place. Message boxes go to a
 * handler that collects their text, and any collected text makes the run fail. The previous
 * handler is put back on every return.
 */
#include "tools/example/recorded_example.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "editor/document/mkedithost.h"
#include "editor/document/mkplayer.h"
#include "editor/document/mksoundhost.h"
#include "engine/format/actions.h"
#include "engine/frames/zoframeinfo.h"
#include "platform/ui/ui.h"

namespace qx::example {

namespace {

using editor::MarkerValues;
using editor::SoundFormValues;
using editor::TextBoxValues;
namespace act = engine::act;

// The marker, text-box and sound dialogs, filled in as a user would.
class Answers : public editor::MkEditHost, public editor::MkSoundHost {
 public:
  // Keeps a reference, not a copy, so the inputs must outlive this object; EditRecordedMovie's own
  // parameter does.
  explicit Answers(const EditInputs& in) : in_(in) {}
  bool RunMarkerDialog(MarkerValues& v) override {
    v.text = kStepMarker;
    v.waitClick = true;
    return true;
  }
  bool RunTextDialog(TextBoxValues& v) override {
    v.text = kStepText;
    v.left = kTextLeft;
    v.top = kTextTop;
    v.width = kTextWidth;
    v.height = kTextHeight;
    v.callout = true;
    v.tipX = kTipX;
    v.tipY = kTipY;
    v.rounded = true;
    v.shadow = true;
    v.fontName = "Arial";
    v.fontSize = "12";
    v.fontColour = 0x000000;
    v.backColour = 0xC0FFFF;    // light yellow (COLORREF)
    v.borderColour = 0x804000;  // dark blue
    v.borderWidth = "2";
    v.margin = "8";
    v.time = "3";
    return true;
  }
  // The speech path is both the shown file text and the file name, and fileChanged marks it as a
  // newly picked file.
  bool RunSoundDialog(SoundFormValues& v) override {
    v.fileText = v.soundFileName = in_.speech;
    v.fileChanged = true;
    v.loop = false;
    return true;
  }

 private:
  const EditInputs& in_;
};

// True only for an existing regular file; a directory or a failed stat gives false.
bool IsFile(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

bool EditRecordedMovie(const EditInputs& in, Error* err) {
  // Each failure path returns what SetError returns, with the reason stored in *err.
  auto fail = [&](std::string text) { return SetError(err, std::move(text)); };
  for (const std::string* f : {&in.movie, &in.speech, &in.pauseImage})
    if (!IsFile(*f)) return fail("no file " + *f);
  // Any message box a command shows is a failed step here.
  std::string said;
  // Answers Ok to an Ok-only box and No to any other, so no command's question is confirmed.
  const auto oldBoxes = ui::SetMessageBoxHandler([&](const ui::MessageBoxRequest& r) {
    said += (said.empty() ? "" : "; ") + r.caption + ": " + r.text;
    return r.buttons == ui::Buttons::Ok ? ui::Answer::Ok : ui::Answer::No;
  });
  // Puts the previous handler back when the function returns, on the early fail returns too.
  struct Restore {
    ui::MessageBoxHandler h;
    ~Restore() { ui::SetMessageBoxHandler(h); }
  } restore{oldBoxes};

  Answers answers(in);
  editor::MkPlayer doc(nullptr, nullptr);
  doc.SetEditHost(&answers);
  doc.SoundUi = &answers;
  if (!doc.OpenFile(in.movie, false)) return fail("cannot open " + in.movie + (said.empty() ? "" : ": " + said));
  const int32_t frames = doc.GetNumFrames();
  // At least 1, so the division by msPerFrame below never divides by zero.
  const int32_t msPerFrame = std::max(1, doc.Player->GetMsPerFrame());

  // The first Return typed ends the command: the marker stops the play once
  // its output is on the screen.
  int32_t returnFrame = -1;
  for (int32_t i = 0; i < doc.Player->GetMovie()->Count() && returnFrame < 0; ++i) {
    const engine::ActionRecord* r = doc.GetAction(i);
    if (r && r->Type() == engine::kKeyPress && r->Get(act::KeyPress::VirtualKey) == 13) returnFrame = doc.FindActionFrame(i);
  }
  if (returnFrame < 0) return fail("the recording has no Return key press");
  // Example: at 100 ms per frame and a Return at frame 50, step = 50 + 1200 / 100 = 62, then
  // capped at frames - 2.
  const int32_t step = std::min(frames - 2, returnFrame + kMarkerAfterReturnMs / msPerFrame);
  // A movie of 2 frames gives frames - 2 = 0, so it fails here.
  if (step <= 0) return fail("the recording ends at its Return key press");

  // The text box and the marker share one frame; the check below needs both flags on it.
  doc.InsertText(step, false);
  doc.InsertMarker(step);
  const engine::ZOFRAME_INFO* f = doc.GetFrame(step);
  if (!f || !f->HasFlag(engine::FRAME_MARKER) || !f->HasFlag(engine::FRAME_TEXT))
    return fail("the marker or the text box was not added" + (said.empty() ? "" : ": " + said));

  doc.nPauseImageX = kPauseImageX;
  doc.nPauseImageY = kPauseImageY;
  doc.LoadPauseImage(in.pauseImage, true);
  // Success is judged only by PauseImageFile holding the input path afterwards.
  if (doc.PauseImageFile != in.pauseImage) return fail("cannot load the pause image " + in.pauseImage);
  doc.fModified = true;

  doc.InsertSound(0);
  // Exactly one sound counts as success, so a movie that already held a sound fails here.
  if (doc.Player->GetMovie()->sounds().size() != 1) return fail("the sound was not added" + (said.empty() ? "" : ": " + said));

  // Even a successful save fails when any message box was shown during the run.
  if (!doc.SaveFile() || !said.empty()) return fail("cannot save " + in.movie + (said.empty() ? "" : ": " + said));
  return true;
}

}  // namespace qx::example
