/*
 * Reads numbered resources out of 64-bit little-endian ELF files by way of their section headers.
 * ReadElfSection checks the ELF header, reads the section header table and the section-name table,
 * and returns the bytes of the first section whose name matches. Every offset and size is checked
 * against the file size before it is read. ReadResource takes the ".qxres" section through it and
 * walks its 16-byte table entries. Fd closes the descriptor on every return path.
 */
#include "platform/resources/resources.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "platform/common/files.h"

namespace qx::resources {
namespace {

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads four bytes at `at` as little-endian, so "\x02\0\0\0" gives 2; callers must already know
// that at + 4 is within s.
uint32_t U32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

}  // namespace

bool ReadElfSection(const std::string& file, const std::string& section, std::string* out) {
  Fd f{::open(file.c_str(), O_RDONLY | O_CLOEXEC)};
  if (f.fd < 0) return false;
  struct stat st {};
  // Only regular files pass, so st_size is a real upper bound for every offset checked below.
  if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  Elf64_Ehdr eh {};
  if (!PReadAll(f.fd, &eh, sizeof eh, 0)) return false;
  if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
      eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_shentsize != sizeof(Elf64_Shdr) || eh.e_shnum == 0 ||
      eh.e_shstrndx >= eh.e_shnum)
    return false;
  // The check is written as a subtraction after e_shoff <= size so that offset plus length cannot
  // overflow; e_shentsize was required to equal sizeof(Elf64_Shdr), so the table reads as a plain
  // array.
  if (eh.e_shoff > size || static_cast<uint64_t>(eh.e_shnum) * sizeof(Elf64_Shdr) > size - eh.e_shoff) return false;
  std::vector<Elf64_Shdr> sh(eh.e_shnum);
  if (!PReadAll(f.fd, sh.data(), sh.size() * sizeof(Elf64_Shdr), static_cast<int64_t>(eh.e_shoff))) return false;
  auto inFile = [&](const Elf64_Shdr& s) {
    // SHT_NOBITS sections occupy no bytes in the file and are refused; the bounds test uses the
    // same overflow-free form as the header table.
    return s.sh_type != SHT_NOBITS && s.sh_offset <= size && s.sh_size <= size - s.sh_offset;
  };
  const Elf64_Shdr& strs = sh[eh.e_shstrndx];
  if (!inFile(strs) || strs.sh_size > (1u << 20)) return false;
  std::string names(strs.sh_size, '\0');
  if (!PReadAll(f.fd, names.data(), names.size(), static_cast<int64_t>(strs.sh_offset))) return false;
  for (const Elf64_Shdr& s : sh) {
    // c_str() ends the name table with the string's own NUL, so strcmp stops even if the table
    // itself lacks one; the first section with a matching name decides, and if its bounds fail the
    // result is false without looking further.
    if (s.sh_name >= names.size() || std::strcmp(names.c_str() + s.sh_name, section.c_str()) != 0) continue;
    if (!inFile(s) || s.sh_size > (64u << 20)) return false;
    out->assign(s.sh_size, '\0');
    // An empty section succeeds with an empty out.
    return s.sh_size == 0 || PReadAll(f.fd, out->data(), out->size(), static_cast<int64_t>(s.sh_offset));
  }
  return false;
}

bool ReadResource(const std::string& file, uint32_t type, uint32_t id, std::string* out) {
  std::string sec;
  if (!ReadElfSection(file, kResourceSection, &sec)) return false;
  if (sec.size() < 8 || sec.compare(0, 4, "QXRS") != 0) return false;
  const uint32_t count = U32(sec, 4);
  // Bounding count by division keeps 8 + count * 16 within the section; a 40-byte section allows
  // at most 2 entries.
  if (count > (sec.size() - 8) / 16) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t at = 8 + static_cast<size_t>(i) * 16;
    if (U32(sec, at) != type || U32(sec, at + 4) != id) continue;
    const uint32_t off = U32(sec, at + 8), len = U32(sec, at + 12);
    // The first entry with the right type and id wins; a bad range fails the call instead of
    // trying later entries.
    if (off > sec.size() || len > sec.size() - off) return false;
    *out = sec.substr(off, len);
    return true;
  }
  return false;
}

}  // namespace qx::resources
