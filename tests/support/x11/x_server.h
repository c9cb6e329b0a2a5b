#pragma once
// A private X server for a test: Xvfb on a display number it picks itself
// (-displayfd), with a tray host and a window manager when asked for. Every
// wait is on a condition with a deadline. The server and its helpers are
// stopped by the pids started here when the object goes (also after a
// failed assertion), and by the kernel should the test program die first.
//   test::XServer x({.width = 800, .height = 600, .trayHost = true});
//   ASSERT_TRUE(x.Ok()) << x.Error();
//   x.Run("xdotool key Escape");
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace qx::test {

struct XServerOptions {
  // Xvfb's "-screen 0" size.
  int width = 1024, height = 768, depth = 24;
  // -noreset: the server keeps its state (modes, the wallpaper) when the
  // last client leaves. Kept on as a desktop's server is: a reset after a
  // short-lived client (xdotool, xprop) can refuse a program that is just
  // connecting ("unable to open display").
  bool noReset = true;
  // Extensions the server goes without ("DAMAGE"), to see a program's
  // answer to a server that lacks one.
  std::vector<std::string> withoutExtensions = {};
  // trayer at the bottom right (icons at 22 x 22), waited for until it
  // owns the system tray.
  bool trayHost = false;
  // openbox, waited for until it manages the screen. Without one, focus
  // follows the pointer and programs place and raise their own windows.
  bool windowManager = false;
  // DISPLAY of this process points at the server while it runs; the value
  // before is put back on Stop.
  bool setDisplay = false;
};

// Runs an xdotool command through run (a test's own way of running a shell
// command, its stdout and stderr together). xdotool dies of BadWindow,
// BadDrawable or BadMatch when a window it asks about goes away meanwhile:
// such a run says nothing of the windows asked for and did nothing after
// that request, so it runs again (at most 20 times). Searches are
// FindWindows' (x_windows.h), which no window going away can fail.
int RunXdotool(const std::function<int(const std::string&, std::string*)>& run, const std::string& cmd,
               std::string* out = nullptr);

class XServer {
 public:
  XServer() = default;
  explicit XServer(const XServerOptions& o) { Start(o); }
  ~XServer() { Stop(); }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // Starts the server and what the options ask for; false (and Error())
  // when any part did not come up in time. A running server is stopped first.
  bool Start(const XServerOptions& o = {});
  // Stops the helpers, then the server, each by its pid; waits for them.
  void Stop();

  bool Ok() const { return !display_.empty(); }
  const std::string& Error() const { return error_; }
  // ":N", empty when not running.
  const std::string& Display() const { return display_; }
  // Runs a shell command of the test against this display; its exit status
  // and what it wrote to stdout and stderr. (No gtest here: the benchmarks
  // use the same server.)
  int Run(const std::string& cmd, std::string* out = nullptr) const;

  // The tray host ends and a new one starts (and owns the tray again).
  bool RestartTrayHost();
  void StopTrayHost();
  // The pids of what runs now (-1: not running).
  pid_t ServerPid() const { return xvfb_; }
  pid_t TrayHostPid() const { return tray_; }
  pid_t WindowManagerPid() const { return wm_; }

 private:
  bool StartTrayHost();
  bool Fail(const std::string& why);

  XServerOptions options_;
  std::string display_, error_;
  pid_t xvfb_ = -1, tray_ = -1, wm_ = -1;
  bool displaySet_ = false, hadDisplay_ = false;
  std::string oldDisplay_;
};

}  // namespace qx::test
