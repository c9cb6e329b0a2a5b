#pragma once
// What the server core asks of its window layer: tray balloons, the
// problem-report wizard and the message loop. The tray shell
// (journixserver/ui) installs them at start; a core run without it (tests,
// a build without the window layer) reports plainly that the piece is not
// available and answers false.
#include <functional>
#include <string>
#include <vector>

class CTimesyncServer;

namespace jx {

enum class BalloonIcon { Info, Warning, Error };
// boxWithoutService: without a tray and a notification service the balloon
// becomes a box; false for a notice the user can do nothing about.
using BalloonHandler = std::function<bool(const std::string& title, const std::string& text, BalloonIcon icon,
                                          int timeoutSec, bool boxWithoutService)>;
// Shows a tray balloon. False when it could not be shown.
[[nodiscard]] bool ShowBalloon(const std::string& text, BalloonIcon icon, int timeoutSec = 30,
                               bool boxWithoutService = true);
void SetBalloonHandler(BalloonHandler h);

// Sends a report of the given session files for a program through the
// bug-report library (mode: the send flags of a report from the Sessions
// window; a direct send chooses its own). A failure shows "Error occured
// during sending a report". Defined with the library (zocl_send.cpp).
[[nodiscard]] bool SendReport(const std::string& programPath, const std::vector<std::string>& paths, bool direct,
                              int mode, void* owner = nullptr);
// Work that waits on other programs (finding the mail program, handing it
// a mail): the window layer runs it off the window's thread while the
// windows answer; without one it runs at once. The runner returns when the
// work is done, or sooner when the program is ending (the work then goes on
// alone: it must own what it touches).
void SetWaitingWorkRunner(std::function<void(std::function<void()>)> runner);
void RunWaitingWork(std::function<void()> work);
// Whether a mail program and the outside bug reporter are there to send with.
bool IsMailClientInstalled();
bool IsBugReporterInstalled();
// The main thread's message loop: the window layer installs its own (an
// empty function restores the plain one). Returns the exit code.
void SetMessageLoop(std::function<int()> loop);
[[nodiscard]] int RunServerMessageLoop();
// Whether Shift is held at start (diagnostic mode for the run); the
// windowed program answers from the X server, else it is never held.
void SetShiftProbe(std::function<bool()> probe);
bool IsShiftHeld();
// The server's time synchroniser while it runs (null otherwise).
void SetServerTimesync(CTimesyncServer* t);
CTimesyncServer* ServerTimesync();
// Opens the problem-report wizard for a program (empty: the user chooses);
// the window layer installs the wizard.
[[nodiscard]] bool RunProblemReportWizard(const std::string& programName, const std::string& folder);
void SetReportWizardHandler(std::function<void(const std::string& programName, const std::string& folder)> h);

// How the user reaches Options, for a message that sends them there: ""
// while the tray icon is the way in, else the way through the server's own
// window. The window layer keeps it current; any thread may read it.
void SetOptionsWay(std::string way);
std::string OptionsWay();
// A start of the program by the user while this server runs asks for the
// server's own window; the window layer installs what shows it.
void SetShowWindowHandler(std::function<void()> h);
void ShowServerWindow();

}  // namespace jx
