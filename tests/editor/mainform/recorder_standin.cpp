// A stand-in for the screen recorder as the player sees it: a window titled
// "Quellix Recorder Options" that answers 1030 and 1031 with
// QX_STANDIN_REPLY (1: recording) and notes each message in QX_STANDIN_LOG.
// Started with a switch ("-o", "-r") it writes its arguments to
// QX_STANDIN_ARGS and ends. With QX_STANDIN_X11 set it also shows a plain
// window on the X server, marked with its pid as programs mark theirs.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/winmsg/winmsg.h"
// After our headers: Xlib defines macros such as None and Status.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc > 1) {
    if (const char* args = std::getenv("QX_STANDIN_ARGS")) {
      std::ofstream out(args, std::ios::app);
      for (int i = 1; i < argc; ++i) out << argv[i] << '\n';
    }
    return 0;
  }
  const char* reply = std::getenv("QX_STANDIN_REPLY");
  const intptr_t answer = reply ? std::atoi(reply) : 0;
  const std::string log = std::getenv("QX_STANDIN_LOG") ? std::getenv("QX_STANDIN_LOG") : "";
  auto w = qx::winmsg::Window::Create(
      "TRecorderOptions", "Quellix Recorder Options",
      [&](uint32_t msg, uintptr_t, intptr_t, const qx::winmsg::Peer&) -> intptr_t {
        if (msg == qx::winmsg::WM_CLOSE) {
          qx::winmsg::PostQuitMessage(0);
          return 0;
        }
        if (!log.empty()) std::ofstream(log, std::ios::app) << msg << '\n';
        return answer;
      });
  if (!w) return 2;
  Display* d = nullptr;
  if (std::getenv("QX_STANDIN_X11") && (d = XOpenDisplay(nullptr))) {
    const Window x = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 0, 0, 0xFFFFFF);
    const unsigned long pid = static_cast<unsigned long>(getpid());
    XChangeProperty(d, x, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pid), 1);
    XStoreName(d, x, "Quellix Recorder Options");
    XMapWindow(d, x);
    XSync(d, False);
  }
  const int code = qx::winmsg::RunMessageLoop();
  if (d) XCloseDisplay(d);
  return code;
}
