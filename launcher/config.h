#pragma once
// TConfig: which program the launcher starts and the version it shows,
// from defaults, "Vorel!Launcher.cfg" beside the launcher and the command
// line.
#include <string>

#include "launcher/cmdline.h"

namespace qx::launcher {

inline constexpr const char* kConfigFileName = "Vorel!Launcher.cfg";

class TConfig {
 public:
  // launcherDir: the launcher's own folder. appPath: the "-AppPath" value
  // remembered by the update step ("" when none).
  TConfig(const TAppCmdLine& cmd, const std::string& launcherDir, const std::string& appPath = "");

  int StartDelay = 5000;  // ms
  std::string FtpServer;
  std::string EmailAddress;
  std::string ApplicationToLaunch;  // read and kept; the choice below decides
  std::string ProgramToStart;       // a full path
  std::string RecorderFileName;
  std::string PlayerFileName;
  std::string VersionText;

  void ReadConfigFile();

 private:
  std::string launcherDir_;
};

// "major.minor.release" of a program built here, "" when it carries none.
[[nodiscard]] std::string ProgramVersionText(const std::string& path);

// The global settings of the launcher's window.
TConfig* Config();
void SetConfig(TConfig* c);

}  // namespace qx::launcher
