// qx-make-example edit <movie.qxr> <speech.wav> <pause-image>: adds the
// example's marker, text box, pause image and spoken sound track to the
// recorded movie and saves it in place (make-example.sh runs it).
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/example/recorded_example.h"

int main(int argc, char** argv) {
  if (argc != 5 || std::strcmp(argv[1], "edit") != 0) {
    std::fprintf(stderr, "usage: qx-make-example edit <movie.qxr> <speech.wav> <pause-image>\n");
    return 2;
  }
  qx::Error err;
  if (!qx::example::EditRecordedMovie({argv[2], argv[3], argv[4]}, &err)) {
    std::fprintf(stderr, "qx-make-example: %s\n", err.Message().c_str());
    return 1;
  }
  return 0;
}
