#include "launcher/launchthread.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "launcher/cmdline.h"
#include "platform/process/process.h"

namespace qx::launcher {
namespace {

bool WindowOf(Display* d, Window w, Atom pidAtom, pid_t pid, int depth) {
  XWindowAttributes a;
  if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &n, &after, &data) == Success &&
        data) {
      const bool match = format == 32 && n == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid;
      XFree(data);
      if (match) return true;
    }
  }
  if (depth >= 2) return false;  // top-level windows and their frames
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned count = 0;
  if (!XQueryTree(d, w, &root, &parent, &kids, &count)) return false;
  bool found = false;
  for (unsigned i = 0; i < count && !found; ++i) found = WindowOf(d, kids[i], pidAtom, pid, depth + 1);
  if (kids) XFree(kids);
  return found;
}

int IgnoreXErrors(Display*, XErrorEvent*) { return 0; }  // a window gone under us

}  // namespace

bool HasVisibleWindow(pid_t pid) {
  const char* disp = std::getenv("DISPLAY");
  if (!disp || !*disp) return false;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XErrorHandler old = XSetErrorHandler(IgnoreXErrors);
  const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", True);
  bool found = false;
  if (pidAtom != None)
    for (int s = 0; s < ScreenCount(d) && !found; ++s) found = WindowOf(d, RootWindow(d, s), pidAtom, pid, 0);
  XSync(d, False);
  XSetErrorHandler(old);
  XCloseDisplay(d);
  return found;
}

LaunchThread::LaunchThread(std::string program, std::function<void(int)> report)
    : TThread(true), program_(std::move(program)), report_(std::move(report)) {}

LaunchThread::~LaunchThread() {
  Terminate();
  WaitFor();
}

void LaunchThread::Report(int code) {
  ReturnValue = code;
  Synchronize([&] { report_(code); });
}

void LaunchThread::Execute() {
  struct stat st {};
  if (::stat(program_.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    Report(kFileMissing);
    Report(kLaunchDone);
    return;
  }
  const std::string dir = program_.substr(0, program_.find_last_of('/'));
  process::StartOptions opts;
  opts.workingDir = dir.empty() ? "/" : dir;
  const pid_t pid = process::Start({program_}, opts);
  if (pid <= 0) {
    Log("CreateProcess failed.", 3);
    Report(kCannotExecute);
    Report(kLaunchDone);
    return;
  }
  child_ = pid;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  while (!Terminated()) {
    if (HasVisibleWindow(pid)) {
      found_ = true;
      break;
    }
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      if (::poll(&p, 1, 200) > 0) break;  // the program has ended
    } else {
      ::usleep(200000);
    }
  }
  if (pidfd >= 0) ::close(pidfd);
  Report(kLaunchDone);
}

}  // namespace qx::launcher
