// journix-server: the logging server of the suite.
#include <string>
#include <vector>

#include "journixserver/ui/trayshell.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  const jx::ServerVersion version{JX_VERSION_MAJOR, JX_VERSION_MINOR, JX_VERSION_RELEASE, JX_VERSION_BUILD};
  return jx::ui::RunServer(args, version);
}
