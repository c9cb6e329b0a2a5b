#pragma once
// Opening a web page or a mail address with the desktop's default handler
// (xdg-open, started with an argument vector and not waited for).
#include <string>

namespace qx::windows {

// Without a handler: "The system couldn't find default Web browser."
void OpenURL(const std::string& url);
// Without a handler: "The system couldn't find default E-mail client."
void OpenMailClient(const std::string& url);

}  // namespace qx::windows
