#pragma once
// Resources carried inside our ELF files: named sections, found through the
// file's section headers (no symbol is needed, so a library can keep its
// dynamic symbols to its real exports).
//
// ".qxres" holds a table of numbered resources:
//   "QXRS", u32 count, then count x {u32 type, u32 id, u32 offset, u32 size}
//   (little-endian; offsets from the section start), then the data.
// ".qxver" holds the program's version text ("1.0.0.0").
#include <cstdint>
#include <string>

namespace qx::resources {

inline constexpr const char* kResourceSection = ".qxres";
inline constexpr const char* kVersionSection = ".qxver";
enum ResourceType : uint32_t { kIconGroup = 14, kBitmap = 2 };

// The bytes of a section of an ELF file; false when the file is no ELF file
// of this machine's class or has no such section.
[[nodiscard]] bool ReadElfSection(const std::string& file, const std::string& section, std::string* out);
// One resource of a ".qxres" section (an icon group as an .ico file, a
// bitmap as a .bmp file).
[[nodiscard]] bool ReadResource(const std::string& file, uint32_t type, uint32_t id, std::string* out);

}  // namespace qx::resources
