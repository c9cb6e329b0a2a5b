// qx-make-example <movie.qxr>: writes the built-in example movie.
#include <cstdio>

#include "tools/example/example_movie.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qx-make-example <movie.qxr>\n");
    return 2;
  }
  if (!qx::example::WriteExampleMovie(argv[1])) {
    std::fprintf(stderr, "qx-make-example: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
