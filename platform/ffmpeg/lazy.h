#pragma once
// FFmpeg's libraries (avformat, avcodec, swscale, swresample, avutil) are
// opened on the first call, not when the program starts. Call sites include
// FFmpeg's headers as usual and name each function through QX_FF:
//
//   AVFrame* f = QX_FF(av_frame_alloc)();
//
// Each call site looks its function up once. An entry point checks Load()
// first so a missing library is an error it reports, never a crash.
#include <string>

namespace qx::ffmpeg {

// Opens the libraries (once; later calls return the first answer). False
// when one of them cannot be opened; LoadError() then says why.
[[nodiscard]] bool Load();
const std::string& LoadError();

// The address of an FFmpeg function, after Load() succeeded. A function the
// opened libraries lack is a broken installation: said on stderr, then abort.
[[nodiscard]] void* Function(const char* name);

}  // namespace qx::ffmpeg

// The typed function `fn` of FFmpeg, looked up once per call site.
#define QX_FF(fn) \
  ([]() noexcept { \
    static const auto p = reinterpret_cast<decltype(&::fn)>(::qx::ffmpeg::Function(#fn)); \
    return p; \
  }())
