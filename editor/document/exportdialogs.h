#pragma once
// What the export commands ask of the user beyond the save dialog: the AVI
// and Flash options dialogs and the codec choice. The document shows no
// widget: the program gives it an implementation (the Qt dialogs); tests
// may give their own.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/sound/soundrecorder.h"

namespace qx::vfw {
struct BitmapInfoHeader;
struct COMPVARS;
}  // namespace qx::vfw

namespace qx::editor {

struct AviExportChoice {
  int32_t rate = 0;         // frames per second of the AVI
  int32_t soundFormat = 0;  // 0 or a format flag
  bool best = true;
  int32_t compression = 1;  // 1 PCM, 2 MP3
  int32_t codecId = -1;     // MP3 encoder, -1 none
  int32_t width = 0, height = 0;
  bool useFramesInfo = true;
};

struct FlashExportChoice {
  int32_t soundFormat = 0;
  bool best = true;
  int32_t compression = 1;
  int32_t codecId = -1;
  int32_t level = 6;        // zlib level of the bitmaps
  bool fla = false;
  int32_t previewThreshold = 1000;
  bool preview = false;
  bool search = true;
  bool useFramesInfo = false;
};

class ExportDialogs {
 public:
  virtual ~ExportDialogs() = default;
  // False unless the user pressed Export.
  [[nodiscard]] virtual bool AviOptions(int32_t width, int32_t height, int32_t fps,
                                        const std::vector<qx::sound::CodecEntry>& encoders, bool mp3Available,
                                        AviExportChoice* out) = 0;
  [[nodiscard]] virtual bool FlashOptions(bool canExportFla, const std::vector<qx::sound::CodecEntry>& encoders,
                                          bool mp3Available, FlashExportChoice* out) = 0;
  // The codec dialog: may adjust the format's size; false when cancelled.
  [[nodiscard]] virtual bool ChooseCompressor(qx::vfw::BitmapInfoHeader* format, qx::vfw::COMPVARS* settings) = 0;
};

}  // namespace qx::editor
