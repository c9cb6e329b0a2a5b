#pragma once
// The tests' own window search (in place of "xdotool search"): a window
// that goes away while the search walks the tree is skipped, so windows
// coming and going elsewhere on the display cannot fail a search.
//   auto w = test::FindWindows(x.Display(), {.name = "^Record$", .onlyVisible = true});
//   if (!w.empty()) x.Run("xdotool windowfocus --sync " + w[0].Id() + " key Escape");
#include <sys/types.h>

#include <string>
#include <vector>

namespace qx::test {

struct WindowQuery {
  // Extended regular expressions searched in the title (WM_NAME as xdotool
  // reads it, else _NET_WM_NAME; none reads as "") and in the instance or
  // the class of WM_CLASS. Empty: any window.
  std::string name{}, windowClass{};
  // _NET_WM_PID; 0: any.
  pid_t pid = 0;
  // Mapped with all its parents (what xdotool's --onlyvisible asks).
  bool onlyVisible = false;
  // 1: the children of the root only; -1: the whole tree.
  int maxDepth = -1;
};

struct FoundWindow {
  unsigned long id = 0;
  std::string name = {};
  pid_t pid = 0;  // 0 when it has no _NET_WM_PID
  std::string Id() const { return std::to_string(id); }
};

// Every window that matches all of the query, in xdotool's order: the
// children of a window from the bottom to the top of their stacking, then
// the children of each. display "" is $DISPLAY; empty when no connection.
std::vector<FoundWindow> FindWindows(const std::string& display, const WindowQuery& query);

}  // namespace qx::test
