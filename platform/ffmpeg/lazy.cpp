/*
 * Opens FFmpeg's libraries once, by the sonames of the major versions the headers describe, under
 * std::call_once so that concurrent first calls wait for a single attempt. Function searches the
 * opened handles for a name and aborts when none has it.
 */
#include "platform/ffmpeg/lazy.h"

#include <dlfcn.h>

extern "C" {
#include <libavcodec/version_major.h>
#include <libavformat/version_major.h>
#include <libavutil/version.h>
#include <libswresample/version_major.h>
#include <libswscale/version_major.h>
}

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace qx::ffmpeg {

namespace {

#define QX_FF_STR2(x) #x
#define QX_FF_STR(x) QX_FF_STR2(x)

// The major versions the headers describe: a library of another major
// version has other structure layouts.
constexpr const char* kLibraries[] = {
    "libavutil.so." QX_FF_STR(LIBAVUTIL_VERSION_MAJOR),
    "libswresample.so." QX_FF_STR(LIBSWRESAMPLE_VERSION_MAJOR),
    "libswscale.so." QX_FF_STR(LIBSWSCALE_VERSION_MAJOR),
    "libavcodec.so." QX_FF_STR(LIBAVCODEC_VERSION_MAJOR),
    "libavformat.so." QX_FF_STR(LIBAVFORMAT_VERSION_MAJOR),
};
constexpr int kCount = sizeof kLibraries / sizeof kLibraries[0];

void* g_handles[kCount] = {};
bool g_loaded = false;
std::string g_error;
std::once_flag g_once;

void LoadOnce() {
  for (int i = 0; i < kCount; ++i) {
    // Loading stops at the first library that fails and records dlerror's message or that
    // library's name; since call_once runs this only once, g_loaded stays false for the life of
    // the process.
    g_handles[i] = ::dlopen(kLibraries[i], RTLD_NOW | RTLD_LOCAL);
    if (!g_handles[i]) {
      const char* e = ::dlerror();
      g_error = e ? e : kLibraries[i];
      return;
    }
  }
  g_loaded = true;
}

}  // namespace

bool Load() {
  std::call_once(g_once, LoadOnce);
  return g_loaded;
}

const std::string& LoadError() {
  (void)Load();  // only for the error it leaves
  return g_error;
}

void* Function(const char* name) {
  if (Load())
    for (void* h : g_handles)
      if (void* p = ::dlsym(h, name)) return p;
  std::fprintf(stderr, "FFmpeg function %s is missing (%s)\n", name, g_error.c_str());
  std::abort();
}

}  // namespace qx::ffmpeg
