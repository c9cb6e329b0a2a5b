/*
 * Starts Xvfb and, on request, openbox and trayer as child processes. Start learns the display
 * number from a pipe that Xvfb writes to, then waits for each helper to show on the display. Stop
 * ends the helpers before the server, each by its pid, and puts DISPLAY back if Start had set it.
 * Run and RunXdotool run shell commands against the display.
 */
#include "tests/support/x11/x_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

#include "platform/process/process.h"
#include "tests/support/wait.h"
// Last: Xlib defines macros (None, Bool, Status) that clash with other headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

// Spawn copies this environment for the child.
extern char** environ;

namespace qx::test {
namespace {

// This bounds both the wait for the display number and each WaitOnDisplay.
constexpr auto kDeadline = std::chrono::seconds(30);

// Starts args[0] (a program on PATH) with DISPLAY set to display (unless
// empty), its output to /dev/null, and writeFd (if >= 0) as its fd 3. The
// child gets SIGTERM when the thread that started it ends, so a test
// program that dies leaves no server behind.
pid_t Spawn(const std::vector<std::string>& args, const std::string& display, int writeFd) {
  std::string program;
  const char* path = getenv("PATH");
  // When PATH is unset, /usr/bin and /bin are searched. The first executable match wins, and with
  // no match Spawn returns -1.
  for (std::string dirs = path ? path : "/usr/bin:/bin"; program.empty() && !dirs.empty();) {
    const size_t colon = dirs.find(':');
    const std::string candidate = dirs.substr(0, colon) + "/" + args[0];
    if (access(candidate.c_str(), X_OK) == 0) program = candidate;
    dirs = colon == std::string::npos ? "" : dirs.substr(colon + 1);
  }
  if (program.empty()) return -1;
  // The environment and argv are built before fork because, after fork, the child may not
  // allocate.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (std::string(*e).rfind("DISPLAY=", 0) != 0) env.push_back(*e);
  if (!display.empty()) env.push_back("DISPLAY=" + display);
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // Only async-signal-safe calls from here on.
  prctl(PR_SET_PDEATHSIG, SIGTERM);
  // If the parent died before prctl, no death signal would ever come, so the child gives up.
  if (getppid() != parent) _exit(127);
  sigset_t none;
  sigemptyset(&none);
  // execve keeps the blocked mask and ignored signals, so both are reset here; otherwise the
  // SIGTERM from End or from the parent's death could be lost.
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) sigaction(s, &dfl, nullptr);
  const int null = open("/dev/null", O_RDWR);
  if (null >= 0) {
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
  }
  if (writeFd >= 0) {
    // The pipe carries O_CLOEXEC. dup2 onto another number gives a copy without that flag, but
    // dup2(3, 3) changes nothing, so the flag must be cleared by hand.
    if (writeFd == 3) fcntl(3, F_SETFD, 0);
    else dup2(writeFd, 3);
  }
  // Nothing else of the test (its pipes above all) lives on in the child.
  close_range(writeFd >= 0 ? 4 : 3, ~0u, 0);
  execve(program.c_str(), argv.data(), envp.data());
  _exit(127);
}

// Ends one of our children: SIGTERM, then SIGKILL after 5 s.
void End(pid_t& pid) {
  // pid is set to -1 afterwards, so a second End on the same pid does nothing.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (!process::Wait(pid, 5000)) {
    kill(pid, SIGKILL);
    (void)process::Wait(pid, 5000);  // reaps the killed child; its status tells nothing
  }
  pid = -1;
}

// Polls pred against a connection to the display until it holds, the
// child dies or the deadline passes.
bool WaitOnDisplay(const std::string& display, pid_t child, const std::function<bool(::Display*)>& pred) {
  ::Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  bool ok = false;
  // ok keeps the predicate's last answer. A dead child ends the wait early with ok false.
  WaitUntil([&] { return (ok = pred(d)) || !process::IsAlive(child); },
            static_cast<int>(std::chrono::milliseconds(kDeadline).count()));
  XCloseDisplay(d);
  return ok;
}

}  // namespace

bool XServer::Fail(const std::string& why) {
  // Stop clears display_, so Ok() is false after any failure.
  error_ = why;
  Stop();
  return false;
}

bool XServer::Start(const XServerOptions& o) {
  // Stopping first frees what an earlier Start left running.
  Stop();
  options_ = o;
  error_.clear();
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return Fail("no pipe");
  std::vector<std::string> args{"Xvfb", "-displayfd", "3", "-screen", "0",
                                std::to_string(o.width) + "x" + std::to_string(o.height) + "x" + std::to_string(o.depth),
                                "-nolisten", "tcp"};
  if (o.noReset) args.push_back("-noreset");
  for (const auto& e : o.withoutExtensions) args.insert(args.end(), {"-extension", e});
  xvfb_ = Spawn(args, "", fds[1]);
  // The parent closes its write end, so that read sees end of file once Xvfb exits.
  close(fds[1]);
  if (xvfb_ < 0) {
    close(fds[0]);
    return Fail("Xvfb could not start (scripts/install-deps.sh installs it)");
  }
  // Xvfb writes the display number once it takes connections; end of file
  // first means it gave up.
  std::string number;
  const auto end = std::chrono::steady_clock::now() + kDeadline;
  while (number.empty() || number.back() != '\n') {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    // If a signal interrupts poll, the loop simply asks again.
    if (poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    char buf[32];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n == 0) break;
    if (n > 0) number.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (number.empty() || number.back() != '\n') return Fail("Xvfb gave no display number");
  // For example, "5\n" gives ":5".
  const std::string display = ":" + number.substr(0, number.size() - 1);
  if (o.windowManager) {
    wm_ = Spawn({"openbox", "--sm-disable"}, display, -1);
    // openbox is up once the root window's _NET_SUPPORTING_WM_CHECK holds exactly one window.
    const bool up = wm_ > 0 && WaitOnDisplay(display, wm_, [](::Display* d) {
                      const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
                      Atom type = 0;
                      int format = 0;
                      unsigned long n = 0, after = 0;
                      unsigned char* data = nullptr;
                      const bool set = XGetWindowProperty(d, DefaultRootWindow(d), check, 0, 1, False, XA_WINDOW, &type,
                                                          &format, &n, &after, &data) == Success &&
                                       n == 1;
                      if (data) XFree(data);
                      return set;
                    });
    if (!up) return Fail("the window manager did not come up");
  }
  // display_ is set before the tray host starts, because StartTrayHost spawns on display_.
  display_ = display;
  if (o.trayHost && !StartTrayHost()) return Fail("the tray host did not come up");
  // DISPLAY is changed last, so a failed Start never touches it.
  if (o.setDisplay) {
    const char* old = getenv("DISPLAY");
    hadDisplay_ = old != nullptr;
    oldDisplay_ = old ? old : "";
    setenv("DISPLAY", display_.c_str(), 1);
    displaySet_ = true;
  }
  return true;
}

bool XServer::StartTrayHost() {
  tray_ = Spawn({"trayer", "--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "24"},
                display_, -1);
  return tray_ > 0 && WaitOnDisplay(display_, tray_, [](::Display* d) {
           // The tray is owned once the selection _NET_SYSTEM_TRAY_S<screen> (S0 on screen 0) has
           // an owner.
           const Atom tray = XInternAtom(d, ("_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(d))).c_str(), False);
           return XGetSelectionOwner(d, tray) != 0;
         });
}

void XServer::StopTrayHost() { End(tray_); }

bool XServer::RestartTrayHost() {
  StopTrayHost();
  return StartTrayHost();
}

void XServer::Stop() {
  if (displaySet_) {
    // The earlier DISPLAY comes back, or DISPLAY is removed if there was none.
    if (hadDisplay_) setenv("DISPLAY", oldDisplay_.c_str(), 1);
    else unsetenv("DISPLAY");
    displaySet_ = false;
  }
  End(tray_);
  End(wm_);
  End(xvfb_);
  display_.clear();
}

int XServer::Run(const std::string& cmd, std::string* out) const {
  // The command runs through the shell with DISPLAY set just for it, and its stderr goes into out
  // with stdout.
  FILE* p = popen(("DISPLAY=" + display_ + " " + cmd + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::string text;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  const int st = pclose(p);
  if (out) *out = text;
  // A command killed by a signal gives 128 plus its number: 137 for SIGKILL.
  return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

int RunXdotool(const std::function<int(const std::string&, std::string*)>& run, const std::string& cmd,
               std::string* out) {
  std::string text;
  int status = 0;
  // When all 20 runs die of one of these errors, the last run's status and output are returned.
  for (int i = 0; i < 20; ++i) {
    status = run(cmd, &text);
    const bool vanished = [&text] {
      for (const char* e : {"BadWindow", "BadDrawable", "BadMatch"})
        if (text.find(std::string("X Error of failed request:  ") + e) != std::string::npos) return true;
      return false;
    }();
    if (!vanished) break;
  }
  if (out) *out = text;
  return status;
}

}  // namespace qx::test
