#pragma once
// TAppCmdLine: the launcher's arguments. Options are whole arguments,
// matched without regard to letter case; each takes the next argument as
// its value, so an option named inside another's quoted value is never
// found.
#include <string>
#include <vector>

namespace qx::launcher {

class TAppCmdLine {
 public:
  explicit TAppCmdLine(std::vector<std::string> args) : args_(std::move(args)) {}
  // The value of an option, "" when absent or when it ends the line.
  std::string GetOptionValue(const std::string& name) const;
  // The arguments as one line, for the log.
  std::string Text() const;
  const std::vector<std::string>& Args() const { return args_; }

  static constexpr const char* kUpdate = "-update";
  static constexpr const char* kPid = "-pid";
  static constexpr const char* kAppPath = "-AppPath";
  static constexpr const char* kApp2Launch = "app2launch";

 private:
  std::vector<std::string> args_;
};

// The global instance, set by main for the program's lifetime.
TAppCmdLine* AppCmdLine();
void SetAppCmdLine(TAppCmdLine* c);

// The launcher's log call (1 information, 2 warning, 3 error).
void Log(const std::string& text, int level = 1);

}  // namespace qx::launcher
