// The update package, from the zip the wizard unpacks to the lists the
// launcher applies ("basedir.txt", "newfiles.txt", "removedfiles.txt",
// "launcherfiles.txt"). The first byte chooses the form of the rest: odd, a
// zip archive unpacked as the wizard does; even, files given directly
// ("name", NUL, contents, NUL, ...), so that the lists themselves are
// reached without a zip's check sums. Nothing may land outside the
// application's folder and the user's own folders.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "diagnostics/update/package.h"
#include "diagnostics/update/package_paths.h"
#include "launcher/applier.h"
#include "tests/fuzz/fuzz_env.h"

namespace {

// Writes each named file below folder; names that leave it are skipped.
void WriteFiles(const std::string& folder, const char* p, size_t n) {
  const char* end = p + n;
  while (p < end) {
    const char* nameEnd = static_cast<const char*>(std::memchr(p, 0, static_cast<size_t>(end - p)));
    if (!nameEnd) return;
    const std::string name(p, nameEnd);
    p = nameEnd + 1;
    const char* dataEnd = static_cast<const char*>(std::memchr(p, 0, static_cast<size_t>(end - p)));
    if (!dataEnd) dataEnd = end;
    std::string rel;
    if (qx::update::CleanRelative(name, &rel)) {
      const std::filesystem::path target = std::filesystem::path(folder) / rel;
      std::error_code ec;
      std::filesystem::create_directories(target.parent_path(), ec);
      qx::fuzz::WriteInput(target.lexically_relative(qx::fuzz::Dir()).string(), std::string(p, dataEnd));
    }
    p = dataEnd == end ? end : dataEnd + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string& dir = qx::fuzz::Dir();
  for (const char* f : {"pkg", "app", "home", "share", "outside"}) qx::fuzz::FreshFolder(f);
  const std::string pkg = dir + "/pkg/~ZoQuellix";
  std::filesystem::create_directory(pkg);
  if (data[0] & 1) {
    const std::string zip = qx::fuzz::WriteInput("package.zip", data + 1, size - 1);
    if (!qx::update::UnpackPackage(zip, pkg)) return 0;
  } else {
    WriteFiles(pkg, reinterpret_cast<const char*>(data + 1), size - 1);
  }
  // No process to wait for (-1): the files are placed at once.
  qx::launcher::DoUpdate(pkg, -1, dir + "/app", dir + "/app/quellix-player");
  std::error_code ec;
  if (!std::filesystem::is_empty(dir + "/outside", ec)) __builtin_trap();
  return 0;
}
