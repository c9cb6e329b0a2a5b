// The Recorder menu: asks a running recorder to show its options or to
// record, or starts it. Any program can open a window with the recorder's
// title, so only a window of this user whose program is the recorder is
// talked to.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "diagnostics/log.h"
#include "editor/mainform/mainform.h"
#include "platform/common/paths.h"
#include "platform/common/text.h"
#include "platform/input/activate.h"
#include "platform/process/process.h"
#include "platform/winmsg/winmsg.h"

namespace qx::editor {

namespace {

constexpr const char* kRecorderTitle = "Quellix Recorder Options";
constexpr const char* kRecorderProgram = "quellix-recorder";
constexpr uint32_t kRecorderAnswerMs = 10000;

std::string FileNamePart(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The program file of a process ("" when it cannot be read).
std::string ProgramOf(pid_t pid) {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
  return ec ? std::string() : exe.filename().string();
}

// The recorder's window: the title exactly, this user's, and a program
// named as the configured recorder or as the recorder is installed.
[[nodiscard]] std::optional<winmsg::WindowRef> FindRecorderWindow(const std::string& module) {
  for (const winmsg::WindowRef& w : winmsg::EnumWindows({}, kRecorderTitle)) {
    if (w.title != kRecorderTitle || w.uid != getuid()) continue;
    const std::string program = ProgramOf(w.pid);
    if (program.empty()) continue;
    if ((!module.empty() && EqualsNoCase(program, module)) || program == kRecorderProgram) {
      LogInfo("%s Windows belongs to %s. Found.", w.endpoint.c_str(), program.c_str());
      return w;
    }
  }
  return std::nullopt;
}

}  // namespace

void TMainForm::RecorderLink(uint32_t message, const char* switchArg) {
  const std::string module = RecorderPath.empty() ? std::string() : FileNamePart(RecorderPath);
  if (const auto w = FindRecorderWindow(module)) {
    winmsg::Peer receiver;
    const auto reply = winmsg::SendMessage(*w, message, 0, 0, kRecorderAnswerMs, &receiver);
    if (!reply || receiver.uid != getuid() || receiver.pid != w->pid) {
      LogWarning("%s Exit, the recorder did not answer message %u", QX_FUNC, message);
      return;
    }
    if (*reply != 0) {
      AppMessageBox("Recorder is active. Please, stop it first.", "Quellix Recorder", ui::Icon::Warning);
      return;
    }
    if (!input::ActivateWindowsOf(w->pid)) LogInfo("%s the recorder shows no window to bring forward", QX_FUNC);
    return;
  }
  // Started only from where the settings found it, never looked up, and
  // only while no other user can change it.
  if (RecorderPath.empty()) {
    LogInfo("%s Exit, no recorder path", QX_FUNC);
    return;
  }
  Error why;
  const std::string program = paths::TrustedProgram(RecorderPath, &why);
  if (program.empty()) {
    LogWarning("%s the recorder %s is not started: %s", QX_FUNC, RecorderPath.c_str(), why.Message().c_str());
    return;
  }
  process::StartOptions opts;
  opts.detached = true;
  if (process::Start({program, switchArg}, opts) < 0)
    LogWarning("%s cannot start %s: %s", QX_FUNC, program.c_str(), std::strerror(errno));
}

}  // namespace qx::editor
