// A report package as the player opens it: the zip archive, its entry
// names, sizes and kinds, and the movie it carries. Nothing may be written
// outside the document's own folder, and closing leaves nothing behind.
#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "editor/document/mkplayer.h"
#include "platform/common/paths.h"
#include "tests/fuzz/fuzz_env.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string package = qx::fuzz::WriteInput("in.qxz", data, size);
  static qx::editor::MkPlayer* doc = new qx::editor::MkPlayer(nullptr, nullptr);
  if (doc->OpenFile(package, false)) doc->CloseFile();
  // The document's folder, the only place the package may have filled, is
  // gone: the private folder holds its owner lock alone.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(qx::paths::PrivateTempDir(), ec))
    if (e.path().filename() != ".lock") __builtin_trap();
  return 0;
}
