#pragma once
// The desktop of the X server named by $DISPLAY, each call on a connection
// of its own: the display modes of the primary output (XRandR), switching
// them, change notifications, app-bar struts, the root background and the
// windows of a process.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/common/error.h"

struct _XDisplay;  // Xlib's Display

namespace qx::desktop {

struct DisplayMode {
  int32_t width = 0, height = 0;
  int32_t bitsPerPixel = 0;  // of the screen's depth; XRandR cannot change it
  int32_t frequency = 0;     // Hz, rounded
  bool operator==(const DisplayMode&) const = default;
};

// Every mode of the primary output (else the first connected one), in the
// server's order; empty without a display.
std::vector<DisplayMode> EnumModes();
// The mode in force; false without a display.
[[nodiscard]] bool CurrentMode(DisplayMode* out);
// Switches the primary output's CRTC to the mode of that size and
// frequency (the screen's bits per pixel are kept). 0 on
// success, else an XRandR status or -1 when no such mode exists.
[[nodiscard]] int SetMode(const DisplayMode& mode);

// Screen-size changes as they happen (the display-change message).
class ModeWatch {
 public:
  ModeWatch();
  ~ModeWatch();
  ModeWatch(const ModeWatch&) = delete;
  ModeWatch& operator=(const ModeWatch&) = delete;
  int Fd() const;  // -1 without a display
  // Reads what arrived; true with the new size when the screen changed.
  [[nodiscard]] bool TakeChange(int32_t* width, int32_t* height);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// App bars: a top-level window made a dock that reserves a strip of the
// screen at the top or the left edge (_NET_WM_STRUT_PARTIAL); size 0 clears it.
enum class Edge { Top, Left };
[[nodiscard]] bool SetAppBar(unsigned long window, Edge edge, int32_t size, int32_t length);

// The root window's background. SavePlainWallpaper paints the root plain
// and keeps what was there (the wallpaper pixmap the desktop published);
// RestoreWallpaper puts it back. A desktop that draws its own desktop
// window hides the root: nothing is changed and that is logged.
struct Wallpaper {
  bool changed = false;
  unsigned long pixmap = 0;  // 0: the root had a plain background
  bool desktopWindow = false;  // a desktop window hides the root: left alone
};
[[nodiscard]] bool SetPlainWallpaper(Wallpaper* saved);
void RestoreWallpaper(const Wallpaper& saved);

}  // namespace qx::desktop

namespace qx::desktop {
// The window that owns the system tray (_NET_SYSTEM_TRAY_S0), 0 when none.
unsigned long TrayOwner();

// Whether the X display of DISPLAY opens; otherwise a sentence for the user
// that names the display (or says there is only a Wayland session).
[[nodiscard]] bool CheckXDisplay(Error* err);
// For a program that only shows windows (the player, the launcher): also
// true when QT_QPA_PLATFORM chooses a platform other than X11 (offscreen,
// wayland), where Qt needs no X display.
[[nodiscard]] bool CanShowWindows(Error* err);

// The windows whose _NET_WM_PID is pid, walked down from each screen's
// root (depth 1: the root's children). Below a window found the walk does
// not go on; a window that goes away meanwhile is skipped.
struct ProcessWindows {
  bool onlyMapped = true;  // viewable windows only (mapped with all parents)
  // Top-level windows, and one level below where a window manager framed them.
  int minDepth = 1, maxDepth = 2;
};
std::vector<unsigned long> WindowsOfProcess(pid_t pid, const ProcessWindows& how = {});
// The same on a connection of the caller's (Xlib's Display).
std::vector<unsigned long> WindowsOfProcess(_XDisplay* display, pid_t pid, const ProcessWindows& how = {});

// Xlib's I/O errors (the X server went away) are noted in xconn instead of
// ending the process; the mode watch's connection goes on dead.
void WatchXConnectionLoss();
}  // namespace qx::desktop
