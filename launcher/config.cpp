#include "launcher/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>

#include "platform/common/error.h"
#include "platform/common/files.h"
#include "platform/common/paths.h"
#include "platform/common/programs.h"
#include "platform/common/text.h"
#include "platform/resources/resources.h"

namespace qx::launcher {
namespace {

TConfig* g_config = nullptr;

// A real configuration is a few lines; anything bigger is not one.
constexpr off_t kMaxConfigBytes = 64 * 1024;

// The whole file when it is a regular file of a sane size; else false, with
// the reason in *why unless the file does not exist.
[[nodiscard]] bool ReadSmallFile(const std::string& file, std::string* out, qx::Error* why) {
  // O_NONBLOCK: a FIFO planted under the name must not hold the start.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno == ENOENT ? false : qx::SetError(why, "cannot be opened");
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0;
  if (ok && !S_ISREG(st.st_mode)) {
    ok = qx::SetError(why, "is not a regular file");
  } else if (ok && st.st_size > kMaxConfigBytes) {
    ok = qx::SetError(why, "is too large (" + std::to_string(st.st_size) + " bytes)");
  }
  if (ok) {
    // Bounded even if the file grows while it is read.
    out->resize(static_cast<size_t>(kMaxConfigBytes) + 1);
    size_t got = 0;
    while (got < out->size()) {
      const ssize_t r = ::read(fd, out->data() + got, out->size() - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) ok = qx::SetError(why, "cannot be read");
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    out->resize(got);
    if (ok && got > static_cast<size_t>(kMaxConfigBytes)) ok = qx::SetError(why, "is too large");
  }
  ::close(fd);
  return ok;
}

// Seconds of splash screen anybody could mean: an hour. Beyond, as for
// text that is no number, the default.
constexpr int kMaxSplashSeconds = 3600;

// The whole value as a decimal number within [lo, hi]; `def` otherwise.
int NumberInRange(const std::string& value, int lo, int hi, int def) {
  long long v = 0;
  size_t used = 0;
  try {
    v = std::stoll(value, &used);
  } catch (...) {
    return def;  // no number, or out of range: expected of a hand-written file, the default holds
  }
  return used == value.size() && v >= lo && v <= hi ? static_cast<int>(v) : def;
}

}  // namespace

TConfig::TConfig(const TAppCmdLine& cmd, const std::string& launcherDir, const std::string& appPath)
    : RecorderFileName(programs::LinuxFileName("Quellix Recorder.exe")),
      PlayerFileName(programs::LinuxFileName("Quellix Player.exe")),
      launcherDir_(launcherDir) {
  ReadConfigFile();
  if (!appPath.empty() && FileExists(appPath)) {
    ProgramToStart = appPath;
  } else {
    const std::string name =
        EqualsNoCase(cmd.GetOptionValue(TAppCmdLine::kApp2Launch), "recorder") ? RecorderFileName : PlayerFileName;
    // Never the current folder: a program planted there is not ours.
    ProgramToStart = paths::Join(launcherDir_, name);
  }
  VersionText = ProgramVersionText(ProgramToStart);
}

void TConfig::ReadConfigFile() {
  const std::string file = paths::Join(launcherDir_, kConfigFileName);
  Log("Configuration file: " + file);
  std::string text;
  qx::Error why;
  const bool read = ReadSmallFile(file, &text, &why);
  if (!read && why.Empty()) {
    Log("Configuration file does not exist", 2);
    return;
  }
  Log("Read data from configuration file");
  if (!read) {
    Log("An error has occurred during reading configuration file", 3);
    Log("The configuration file " + why.Message(), 3);
    return;
  }
  std::istringstream f(text);
  std::string line;
  while (std::getline(f, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = ToLowerAscii(qx::TrimBlanks(line.substr(0, eq)));
    const std::string value = qx::TrimBlanks(line.substr(eq + 1));
    if (key == "splash screen") {
      StartDelay = NumberInRange(value, 0, kMaxSplashSeconds, 5) * 1000;
      Log("Delay: " + std::to_string(StartDelay));
    } else if (key == "e-mail address") {
      EmailAddress = value;
      Log("E-mail address: " + value);
    } else if (key == "ftp server") {
      FtpServer = value;
      Log("FTP server: " + value);
    } else if (key == "application to launch") {
      ApplicationToLaunch = value;
      Log("Application to launch: " + value);
    }
  }
}

std::string ProgramVersionText(const std::string& path) {
  std::string v;
  if (!resources::ReadElfSection(path, resources::kVersionSection, &v)) return "";
  v = v.substr(0, v.find('\0'));
  // "1.4.0.7" shows as "1.4.0".
  int dots = 0;
  for (size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '.' && ++dots == 3) return v.substr(0, i);
    if (v[i] != '.' && (v[i] < '0' || v[i] > '9')) return "";
  }
  return dots == 2 ? v : "";
}

TConfig* Config() { return g_config; }
void SetConfig(TConfig* c) { g_config = c; }

}  // namespace qx::launcher
