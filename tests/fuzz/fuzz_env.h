#pragma once
// What the fuzz targets of the programs' inputs share: a private folder per
// process, so that no input reaches the user's own files or settings, and
// message boxes answered without a window.
#include <cstddef>
#include <cstdint>
#include <string>

namespace qx::fuzz {

// The process's folder (removed at exit). The first call points HOME, the
// XDG folders, TMPDIR, the registry and the runtime folder into it and
// answers every message box: OK alone, else No, Cancel or Abort.
const std::string& Dir();
// Writes the bytes to `name` below Dir(), replacing it; returns its path.
std::string WriteInput(const std::string& name, const uint8_t* data, size_t size);
std::string WriteInput(const std::string& name, const std::string& bytes);
// Makes `name` below Dir() an empty folder; returns its path.
std::string FreshFolder(const std::string& name);

}  // namespace qx::fuzz
