#include "windows/miscutils.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "diagnostics/log.h"
#include "platform/process/process.h"
#include "platform/ui/ui.h"

namespace qx::windows {
namespace {
// The desktop's opener, found on PATH; "" when there is none.
std::string FindOpener() {
  const char* path = getenv("PATH");
  std::stringstream ss(path ? path : "");
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (dir.empty()) continue;
    std::string p = dir + "/xdg-open";
    if (access(p.c_str(), X_OK) == 0) return p;
  }
  return {};
}

// Lines are logged under `fn`.
[[nodiscard]] bool Open(const char* fn, const std::string& url, const char* missingText) {
  std::string opener = FindOpener();
  if (opener.empty()) {
    qx::ui::MessageBox(missingText, "Information", qx::ui::Icon::Information, qx::ui::Buttons::Ok);
    return false;
  }
  qx::process::StartOptions o;
  o.detached = true;
  if (qx::process::Start({opener, url}, o) < 0) {
    LogWarning("%s: cannot start %s: %s", fn, opener.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}
}  // namespace

void OpenURL(const std::string& url) {
  (void)Open(QX_FUNC, url, "The system couldn't find default Web browser.");  // shows or logs its own failure
}

void OpenMailClient(const std::string& url) {
  (void)Open(QX_FUNC, url, "The system couldn't find default E-mail client.");  // shows or logs its own failure
}

}  // namespace qx::windows
