#include "tests/support/x11/x_windows.h"

#include <optional>
#include <regex>
// Last: Xlib defines macros (None, Bool, Status) that clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <X11/Xutil.h>

namespace qx::test {
namespace {

// The errors of a request about a window that is gone by the time the
// server reads it. They fail that request only (its window is skipped);
// the hook belongs to this connection, so the process's error handler,
// which other threads' connections share, is never swapped.
int SkipVanished(Display*, xError* e, XExtCodes*, int* ret) {
  if (e->errorCode != BadWindow && e->errorCode != BadDrawable && e->errorCode != BadMatch) return False;
  *ret = 0;
  return True;
}

class Search {
 public:
  Search(Display* d, const WindowQuery& q)
      : d_(d), q_(q), netName_(XInternAtom(d, "_NET_WM_NAME", False)), utf8_(XInternAtom(d, "UTF8_STRING", False)),
        netPid_(XInternAtom(d, "_NET_WM_PID", False)) {
    if (!q.name.empty()) name_.emplace(q.name, std::regex::extended);
    if (!q.windowClass.empty()) class_.emplace(q.windowClass, std::regex::extended);
  }

  void Walk(Window w, int depth, std::vector<FoundWindow>& out) {
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d_, w, &root, &parent, &kids, &n)) return;  // gone
    const std::vector<Window> children(kids, kids + n);
    if (kids) XFree(kids);
    for (Window c : children)
      if (auto f = Match(c)) out.push_back(*f);
    if (q_.maxDepth < 0 || depth < q_.maxDepth)
      for (Window c : children) Walk(c, depth + 1, out);
  }

 private:
  // The property's bytes; "" when the window lacks it, nullopt when the
  // window has gone. *kind: its type, None when it lacks it.
  std::optional<std::string> Property(Window w, Atom prop, Atom type, Atom* kind = nullptr) {
    Atom actual = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d_, w, prop, 0, 1 << 16, False, type, &actual, &format, &n, &after, &data) != Success)
      return std::nullopt;
    std::string s;
    if (data && format == 8) s.assign(reinterpret_cast<char*>(data), n);
    else if (data && format == 32 && n == 1) s = std::to_string(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    if (kind) *kind = actual;
    return s;
  }

  // The title the program gave its window: WM_NAME in UTF-8 (Qt writes its
  // own title there; its _NET_WM_NAME adds the program's name, and gives a
  // window without a title that name), else _NET_WM_NAME.
  std::optional<std::string> Title(Window w) {
    Atom kind = 0;
    auto name = Property(w, XA_WM_NAME, AnyPropertyType, &kind);
    if (!name) return std::nullopt;
    if (kind == 0) return Property(w, netName_, utf8_);
    if (name->empty()) return name;
    XTextProperty tp{reinterpret_cast<unsigned char*>(name->data()), kind, 8, name->size()};
    char** list = nullptr;
    int count = 0;
    std::string text;
    if (Xutf8TextPropertyToTextList(d_, &tp, &list, &count) >= Success && list) {
      for (int i = 0; i < count; ++i) text += list[i];
      XFreeStringList(list);
      return text;
    }
    return name;
  }

  std::optional<FoundWindow> Match(Window w) {
    if (q_.onlyVisible) {
      XWindowAttributes a;
      if (!XGetWindowAttributes(d_, w, &a) || a.map_state != IsViewable) return std::nullopt;
    }
    FoundWindow f{.id = w};
    const auto pid = Property(w, netPid_, XA_CARDINAL);
    if (!pid) return std::nullopt;
    f.pid = pid->empty() ? 0 : static_cast<pid_t>(std::stol(*pid));
    if (q_.pid && f.pid != q_.pid) return std::nullopt;
    const auto name = Title(w);
    if (!name) return std::nullopt;
    f.name = *name;
    if (name_ && !std::regex_search(f.name, *name_)) return std::nullopt;
    if (class_) {
      const auto cls = Property(w, XA_WM_CLASS, XA_STRING);
      if (!cls) return std::nullopt;
      // "instance\0class\0"
      const std::string instance = cls->substr(0, cls->find('\0'));
      std::string klass = instance.size() < cls->size() ? cls->substr(instance.size() + 1) : "";
      klass = klass.substr(0, klass.find('\0'));
      if (!std::regex_search(instance, *class_) && !std::regex_search(klass, *class_)) return std::nullopt;
    }
    return f;
  }

  Display* d_;
  const WindowQuery& q_;
  const Atom netName_, utf8_, netPid_;
  std::optional<std::regex> name_, class_;
};

}  // namespace

std::vector<FoundWindow> FindWindows(const std::string& display, const WindowQuery& query) {
  Display* d = XOpenDisplay(display.empty() ? nullptr : display.c_str());
  if (!d) return {};
  XExtCodes* codes = XAddExtension(d);
  XESetError(d, codes->extension, SkipVanished);
  std::vector<FoundWindow> found;
  Search(d, query).Walk(DefaultRootWindow(d), 1, found);
  XCloseDisplay(d);
  return found;
}

}  // namespace qx::test
