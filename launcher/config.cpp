#include "launcher/config.h"

#include <sys/stat.h>

#include <fstream>

#include "platform/common/paths.h"
#include "platform/common/programs.h"
#include "platform/common/text.h"
#include "platform/resources/resources.h"

namespace qx::launcher {
namespace {

TConfig* g_config = nullptr;

std::string Trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  const size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

bool IsFile(const std::string& p) {
  struct stat st {};
  return !p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

TConfig::TConfig(const TAppCmdLine& cmd, const std::string& launcherDir, const std::string& appPath)
    : RecorderFileName(programs::LinuxFileName("Quellix Recorder.exe")),
      PlayerFileName(programs::LinuxFileName("Quellix Player.exe")),
      launcherDir_(launcherDir) {
  ReadConfigFile();
  if (!appPath.empty() && IsFile(appPath)) {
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
  std::ifstream f(file, std::ios::binary);
  if (!f) {
    Log("Configuration file does not exist", 2);
    return;
  }
  Log("Read data from configuration file");
  std::string line;
  while (std::getline(f, line)) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = ToLowerAscii(Trim(line.substr(0, eq)));
    const std::string value = Trim(line.substr(eq + 1));
    if (key == "splash screen") {
      int secs = 5;
      try {
        size_t used = 0;
        secs = std::stoi(value, &used);
        if (used != value.size()) secs = 5;
      } catch (...) {
        secs = 5;
      }
      StartDelay = secs * 1000;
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
  if (f.bad()) Log("An error has occurred during reading configuration file", 3);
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
