#pragma once
// Joining the parts of a keep-only-last recording into one movie that holds
// only its last N minutes: whole parts are taken from the newest back until
// they reach the limit, the oldest part taken is cut at the front, the
// screen at the cut is rebuilt into one full-screen picture, a sound that
// started before the cut is trimmed, and a new movie file is written.
// Runs on the user-interface thread; progress goes through a callback.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/format/actions.h"
#include "platform/gdi/image32.h"

namespace qx::engine {
class TStream;
}

namespace qx::recorder {

// (total, done, 0, 0, cancel flag). The flag is not consulted: a join
// always runs to its end (a half-written movie would be worth nothing).
using JoinProgress = std::function<void(int64_t total, int64_t done, int, int, bool* cancel)>;

// Joins `parts` (oldest first, at least one, each an existing movie file)
// into `outfile`; limitMs -1 joins everything. True when the output movie
// was written completely; false otherwise, and then no output file is left.
// The parts and their ".exb" streams are never changed.
[[nodiscard]] bool ConcatenateQXRFiles(const std::string& outfile, const std::vector<std::string>& parts,
                         const JoinProgress& progress, int64_t limitMs);

// folder + "$$" + the file's name, or "$$" + n + name for the first n = 1,
// 2, ... that does not exist. The file is created (empty, mode 0600) so
// that nobody else takes the name; "" when none could be made.
[[nodiscard]] std::string GetTempCopyName(const std::string& folder, const std::string& fileName);

// Reads the image of a Screen Image (3) or Screen Image Ex (32) record from
// the data stream (bdm data or ".exb" stream) into `out` (bottom-up rows).
[[nodiscard]] bool LoadScreenImage(gdi::Image32& out, const engine::ActionRecord& rec, int32_t* width, int32_t* height,
                     engine::TStream& data);

// Draws one action onto the picture, creating the width x height picture
// (black) at the first action that draws. Types 3, 32, 15, 16, 17, 22 draw;
// others do nothing. `exb` may be null (its images are then not drawn).
void DrawActionOnBitmap(gdi::Image32& picture, int32_t width, int32_t height, const engine::ActionRecord& rec,
                        engine::TStream* data, engine::TStream* exb);

// The stop-time join of a keep-only-last recording in standard mode. From
// the movie name M ("/m/demo.qxr"): the previous part "/m/demo_prev.qxr"
// and the result "/m/demo_new.qxr". When this recording rotated and both
// the previous part and M exist, shows the progress window (caption
// "Saving movie file..."), joins [previous part, M] with the limit, and on
// success moves the result over M and deletes the previous part; then
// closes the window. Joined or not, both ".exb" streams are deleted.
// True when a joined movie replaced M.
struct JoinWindow {
  std::function<void(const std::string& caption)> show;  // may be empty
  JoinProgress progress;                                 // may be empty
  std::function<void()> close;                           // may be empty
};
[[nodiscard]] bool JoinRecordingParts(const std::string& movieName, bool rotated, int64_t limitMs, const JoinWindow& window);
std::string PrevPartName(const std::string& movieName);
std::string NewPartName(const std::string& movieName);

}  // namespace qx::recorder
