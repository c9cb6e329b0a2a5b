/*
 * Opens its own connection to the display, asks for RandR screen-change notices on the root
 * window, runs change, and then waits up to 20 s for one. Returns false if the display won't open,
 * RandR is absent, change fails or no notice arrives.
 */
#include "tests/recorder/randr_wait.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>

#include <chrono>

namespace qx::test {

bool ChangeModeAndWaitForNotice(const std::string& display, const std::function<bool()>& change) {
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  int event = 0, error = 0;
  bool got = false;
  if (XRRQueryExtension(d, &event, &error)) {
    XRRSelectInput(d, DefaultRootWindow(d), RRScreenChangeNotifyMask);
    // The selection must reach the server before change runs, or its notice could be missed.
    XSync(d, False);
    if (change()) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!got && std::chrono::steady_clock::now() < deadline) {
        while (!got && XPending(d)) {
          XEvent e;
          XNextEvent(d, &e);
          got = e.type == event + RRScreenChangeNotify;
        }
        pollfd p{ConnectionNumber(d), POLLIN, 0};
        if (!got) poll(&p, 1, 50);
      }
    }
  }
  XCloseDisplay(d);
  return got;
}

}  // namespace qx::test
