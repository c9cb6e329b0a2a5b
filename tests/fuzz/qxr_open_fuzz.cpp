// A movie opened as the player opens it: the document loads it, builds the
// frame sequence, and the last frame and a few before it are drawn. The
// first byte chooses the form: odd, the rest is a movie file (compressed
// data part, action part, tail); even, the rest is a little-endian u32
// length n, n bytes of uncompressed bdm data and the uncompressed action
// stream, opened as an uncompressed movie and its ".tsc" file, so that
// mutations reach the records and pictures instead of the inflater.
// Nothing may be left behind once the document is closed.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include "editor/document/mkplayer.h"
#include "engine/frames/zoframemanager.h"
#include "engine/playback/zoplayer.h"
#include "engine/render/zoframerenderer.h"
#include "platform/common/paths.h"
#include "platform/gdi/image32.h"
#include "tests/fuzz/fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool file = data[0] & 1;
  ++data;
  --size;
  std::string movie;
  if (file) {
    movie = qx::fuzz::WriteInput("in.qxr", data, size);
  } else {
    if (size < 4) return 0;
    uint32_t n;
    std::memcpy(&n, data, 4);
    data += 4;
    size -= 4;
    n = static_cast<uint32_t>(std::min<size_t>(n, size));
    movie = qx::fuzz::WriteInput("plain.bdm", data, n);
    qx::fuzz::WriteInput("plain.bdm.tsc", data + n, size - n);
  }
  static qx::editor::MkPlayer* doc = new qx::editor::MkPlayer(nullptr, nullptr);
  if (doc->OpenFile(movie, false)) {
    qx::engine::ZoFrameManager* frames = doc->Player->GetFrameManager();
    qx::engine::ZoFrameRenderer* renderer = doc->Player->GetRenderer();
    const int32_t count = frames->GetNumFrames();
    qx::gdi::Image32 surface;
    qx::gdi::Bitmap cursor;
    int hotX = 0, hotY = 0;
    for (int32_t f : {count - 1, count / 2, count / 3, 1, 0})
      if (f >= 0 && f < count) renderer->DrawFrame(surface, &cursor, &hotX, &hotY, f, false);
    (void)doc->CloseFile();  // nothing is modified: the close asks nothing
  }
  // The temporary folder holds its owner lock alone again.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(qx::paths::PrivateTempDir(), ec))
    if (e.path().filename() != ".lock") __builtin_trap();
  return 0;
}
