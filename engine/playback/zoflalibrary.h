#pragma once
// The optional FLA writer library. It is looked for only in the program's
// own folder, under the Linux name of "FlaDll.dll", and is used only when it
// offers every one of its 14 entry points; otherwise FLA export is off.
#include <cstdint>
#include <string>

#include "platform/dynlib/dynlib.h"

namespace qx::engine {

// Handles of the library are opaque 32-bit values.
using FlaHandle = uint32_t;

struct ZoFlaApi {
  FlaHandle (*flaCreateDocument)(int32_t width, int32_t height) = nullptr;
  void (*flaDeleteDocument)(FlaHandle document) = nullptr;
  FlaHandle (*flaCreateMediaBitsFromFile)(FlaHandle document, const char* fileName) = nullptr;
  void (*flaSaveDocument)(FlaHandle document, const char* fileName) = nullptr;
  FlaHandle (*flaCreateFrame)(FlaHandle document) = nullptr;
  void (*flaSetFrameDuration)(FlaHandle frame, int32_t periods) = nullptr;
  void (*flaFrameAddRectangle)() = nullptr;  // not called by the export
  void (*flaFrameAddBitmap)() = nullptr;     // not called by the export
  FlaHandle (*flaCreateMediaBitsFromDib)(FlaHandle document, int32_t bitsPerPixel, int32_t width,
                                         int32_t height, int32_t, int32_t,
                                         const void* rows) = nullptr;
  FlaHandle (*flaCreateSymbol)(FlaHandle document) = nullptr;
  void (*flaSymbolAddRectangle)() = nullptr;  // not called by the export
  void (*flaFrameAddSymbol)(FlaHandle frame, FlaHandle symbol, int32_t x, int32_t y) = nullptr;
  void (*flaSymbolAddBitmap)(FlaHandle symbol, FlaHandle media, int32_t x, int32_t y) = nullptr;
  FlaHandle (*flaCloneFrame)(FlaHandle document, FlaHandle frame) = nullptr;
};

class ZoFlaLibrary {
 public:
  ZoFlaLibrary() = default;
  ~ZoFlaLibrary();
  ZoFlaLibrary(const ZoFlaLibrary&) = delete;
  ZoFlaLibrary& operator=(const ZoFlaLibrary&) = delete;

  // Loads `fileName` from `folder` (an absolute folder; no search path is
  // used). True when the library loaded and every entry point was found;
  // otherwise nothing stays loaded.
  [[nodiscard]] bool Load(const std::string& folder, const std::string& fileName);
  // The library of the running program: "FlaDll.dll" by its Linux name in
  // the folder of the executable.
  [[nodiscard]] bool LoadFromProgramFolder();
  void Unload();
  bool Loaded() const { return lib_.IsOpen(); }
  const ZoFlaApi& Api() const { return api_; }

  // Names of the entry points, in the order they are held.
  static const char* const kEntryPoints[14];

 private:
  dynlib::Library lib_;
  ZoFlaApi api_;
};

}  // namespace qx::engine
