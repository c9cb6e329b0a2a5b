/*
 * Loads the optional FLA writer library from one absolute folder and fills the function table
 * `api_` from its 14 named entry points. Load first drops any library already held, then checks
 * the path and opens the file into a local library object. Only after every entry point resolves
 * does that object move into `lib_`, so any failure leaves `Loaded()` false and every pointer in
 * `api_` null.
 */
#include "engine/playback/zoflalibrary.h"

#include <sys/stat.h>

#include <utility>

#include "diagnostics/log.h"
#include "platform/dynlib/dynlib.h"
#include "platform/common/paths.h"
#include "platform/common/programs.h"

namespace qx::engine {

// The order of these names fixes the indices that Load uses when it stores each resolved address
// in `api_`.
const char* const ZoFlaLibrary::kEntryPoints[14] = {
    "flaCreateDocument",   "flaDeleteDocument",        "flaCreateMediaBitsFromFile",
    "flaSaveDocument",     "flaCreateFrame",           "flaSetFrameDuration",
    "flaFrameAddRectangle", "flaFrameAddBitmap",       "flaCreateMediaBitsFromDib",
    "flaCreateSymbol",     "flaSymbolAddRectangle",    "flaFrameAddSymbol",
    "flaSymbolAddBitmap",  "flaCloneFrame"};

ZoFlaLibrary::~ZoFlaLibrary() { Unload(); }

void ZoFlaLibrary::Unload() {
  lib_.Close();
  api_ = ZoFlaApi{};
}

bool ZoFlaLibrary::Load(const std::string& folder, const std::string& fileName) {
  // Unloading first means a failed load also drops a library loaded before.
  Unload();
  // The folder must be absolute and the name must hold no slash, so the path is exactly folder
  // plus name and no search path is used.
  if (folder.empty() || folder[0] != '/' || fileName.find('/') != std::string::npos) return false;
  const std::string path = folder + "/" + fileName;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  dynlib::Library lib;
  if (qx::Error err; !lib.Open(path, &err)) {
    LogWarning("%s Exit, cannot load %s: %s", QX_FUNC, path.c_str(), err.Message().c_str());
    return false;
  }
  void* found[14] = {};
  for (int i = 0; i < 14; ++i) {
    found[i] = lib.Symbol(kEntryPoints[i]);
    if (!found[i]) {
      LogWarning("%s Exit, %s has no entry point %s", QX_FUNC, path.c_str(), kEntryPoints[i]);
      return false;
    }
  }
  // Each address is cast to the pointer type of the member it is stored in.
  auto set = [&](auto& member, int i) { member = reinterpret_cast<std::remove_reference_t<decltype(member)>>(found[i]); };
  set(api_.flaCreateDocument, 0);
  set(api_.flaDeleteDocument, 1);
  set(api_.flaCreateMediaBitsFromFile, 2);
  set(api_.flaSaveDocument, 3);
  set(api_.flaCreateFrame, 4);
  set(api_.flaSetFrameDuration, 5);
  set(api_.flaFrameAddRectangle, 6);
  set(api_.flaFrameAddBitmap, 7);
  set(api_.flaCreateMediaBitsFromDib, 8);
  set(api_.flaCreateSymbol, 9);
  set(api_.flaSymbolAddRectangle, 10);
  set(api_.flaFrameAddSymbol, 11);
  set(api_.flaSymbolAddBitmap, 12);
  set(api_.flaCloneFrame, 13);
  // `lib_` is replaced only here, after all 14 entry points were found.
  lib_ = std::move(lib);
  return true;
}

bool ZoFlaLibrary::LoadFromProgramFolder() {
  return Load(paths::ProgramDir(), programs::LinuxFileName("FlaDll.dll"));
}

}  // namespace qx::engine
