// A stand-in for the profiler library: registration succeeds and leaves a
// mark in the file named by FAKE_PROFILER_LOG, so a test can count calls.
#include <cstdio>
#include <cstdlib>

extern "C" __attribute__((visibility("default"))) int DllRegisterServer() {
  if (const char* log = std::getenv("FAKE_PROFILER_LOG")) {
    if (FILE* f = std::fopen(log, "a")) {
      std::fputc('r', f);
      std::fclose(f);
    }
  }
  return 0;
}
