#include "launcher/cmdline.h"

#include "diagnostics/log.h"
#include "platform/common/text.h"

namespace qx::launcher {
namespace {
TAppCmdLine* g_cmdLine = nullptr;
}

std::string TAppCmdLine::GetOptionValue(const std::string& name) const {
  for (size_t i = 0; i + 1 < args_.size(); ++i)
    if (EqualsNoCase(args_[i], name)) return args_[i + 1];
  return "";
}

std::string TAppCmdLine::Text() const {
  std::string s;
  for (const std::string& a : args_) {
    if (!s.empty()) s += ' ';
    s += a.find(' ') == std::string::npos && !a.empty() ? a : "\"" + a + "\"";
  }
  return s;
}

TAppCmdLine* AppCmdLine() { return g_cmdLine; }
void SetAppCmdLine(TAppCmdLine* c) { g_cmdLine = c; }

// The launcher keeps no log of its own; the lines go to the logging client,
// which drops them unless logging is on for this program.
void Log(const std::string& text, int level) {
  if (level >= 3) LogError("%s", text.c_str());
  else if (level == 2) LogWarning("%s", text.c_str());
  else LogInfo("%s", text.c_str());
}

}  // namespace qx::launcher
