#pragma once
// What the open document needs of the window around it. The document holds
// no widget: the main window (or the unattended export) implements this,
// and tests give their own. Every call is made on the main thread.
#include <cstdint>
#include <functional>
#include <string>

namespace qx::editor {

using DocProgressCallback = std::function<void(int64_t total, int64_t done, int64_t, int64_t, bool* cancel)>;

class MkPlayerHost {
 public:
  virtual ~MkPlayerHost() = default;

  // ---- the progress window
  // Caption = status, bar 0, Cancel as allowed; shown (not modal), messages
  // processed once, the main window disabled.
  virtual void ProgressShow(const std::string& status, bool cancelEnabled) {}
  virtual void ProgressSetStatus(const std::string& status) {}
  virtual bool ProgressVisible() const { return false; }
  virtual DocProgressCallback ProgressCallback() { return {}; }
  // Takes (reads and clears) the Cancel flag, then closes the window and
  // enables and focuses the main window. Returns whether Cancel was pressed.
  [[nodiscard]] virtual bool ProgressClose() { return false; }
  // Takes the Cancel flag without closing the window.
  [[nodiscard]] virtual bool ProgressTakeCancel() { return false; }

  // ---- the main window
  virtual void SetWaitCursor(bool on) {}
  // Caption and recent-file list; "" when no file is open.
  virtual void SetFileName(const std::string& name) {}
  // After a sequence file was loaded: frame count, rate, ms per frame, method.
  virtual void SequenceLoaded(int32_t frames, int32_t fps, int32_t msPerFrame, int32_t prepMethod) {}
  // The image cache was made (true) or deleted (false: both cache flags cleared).
  virtual void SetCached(bool cached) {}
  // The cache setting: 0 tell the user, 1 ask, 2 recreate at once.
  virtual int CacheSetting() const { return 0; }
  // A play has ended; `frame` is the frame the player stopped on.
  virtual void OnPlayStopped(int32_t frame) {}
};

}  // namespace qx::editor
