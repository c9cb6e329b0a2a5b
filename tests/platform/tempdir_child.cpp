// A process that makes its private temporary folder, writes the folder's
// name to the file given as argv[2], and then either ends normally ("exit")
// or waits until it is killed ("wait").
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/common/paths.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  qx::Error err;
  std::string dir = qx::paths::PrivateTempDir(&err);
  if (dir.empty()) {
    std::fprintf(stderr, "%s\n", err.Message().c_str());
    return 1;
  }
  std::ofstream(dir + "/work.bin") << "working copy";
  std::string report = argv[2];
  std::ofstream(report + ".new") << dir;
  std::rename((report + ".new").c_str(), report.c_str());
  if (std::strcmp(argv[1], "wait") == 0)
    for (;;) pause();
  return 0;
}
