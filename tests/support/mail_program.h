#pragma once
// The desktop's handler of mailto: for a test's own home: a desktop entry of
// the given categories made the default, or none at all. Nothing of the
// machine's own desktop entries counts while it is set.
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "tests/support/test_env.h"

namespace qx::test {

// categories: "Network;Email;" a mail program, "Network;WebBrowser;" a
// browser, "" no handler.
inline void SetMailtoHandler(const std::string& categories) {
  const std::string apps = std::string(getenv("XDG_DATA_HOME")) + "/applications";
  std::filesystem::create_directories(apps);
  setenv("XDG_DATA_DIRS", TestPath("no-system-data").c_str(), 1);
  unsetenv("XDG_CURRENT_DESKTOP");
  WriteFile(apps + "/mailto-handler.desktop",
            "[Desktop Entry]\nType=Application\nName=Handler\nExec=true %u\nCategories=" + categories + "\n");
  WriteFile(std::string(getenv("XDG_CONFIG_HOME")) + "/mimeapps.list",
            categories.empty() ? std::string("[Default Applications]\n")
                               : "[Default Applications]\nx-scheme-handler/mailto=mailto-handler.desktop\n");
}

// Stand-ins for every program that could take a mail or open a web page,
// in a folder of their own (the returned one, to put first on PATH); each
// appends its name and arguments as a line to `calls`.
inline std::string RecordingMailAndBrowserPrograms(const std::string& calls) {
  const std::string bin = TestPath("recording-bin");
  std::filesystem::create_directories(bin);
  for (const char* p : {"xdg-email", "xdg-open", "x-www-browser", "sensible-browser", "firefox"}) {
    const std::string f = bin + "/" + p;
    WriteFile(f, std::string("#!/bin/sh\necho ") + p + " \"$@\" >> '" + calls + "'\n");
    chmod(f.c_str(), 0755);
  }
  return bin;
}

}  // namespace qx::test
