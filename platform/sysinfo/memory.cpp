/*
 * Fills a MemoryStatus from the MemTotal and MemAvailable lines of a meminfo-style file, turning
 * kB into bytes, then fills any field still zero from sysconf page counts times the page size.
 */
#include "platform/sysinfo/memory.h"

#include <unistd.h>

#include <cstdio>

namespace qx::sysinfo {

MemoryStatus MemoryStatusFrom(const std::string& meminfoFile) {
  MemoryStatus m;
  if (FILE* f = std::fopen(meminfoFile.c_str(), "re")) {
    char line[256];
    while (std::fgets(line, sizeof line, f)) {
      unsigned long long kb = 0;
      if (std::sscanf(line, "MemTotal: %llu kB", &kb) == 1) m.total = uint64_t(kb) * 1024;
      else if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1) m.available = uint64_t(kb) * 1024;
    }
    std::fclose(f);
  }
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page > 0) {
    const long all = ::sysconf(_SC_PHYS_PAGES), free = ::sysconf(_SC_AVPHYS_PAGES);
    // A field the file left at zero counts as absent; for example, 2,000,000 pages of 4096 bytes
    // give 8,192,000,000.
    if (m.total == 0 && all > 0) m.total = uint64_t(all) * uint64_t(page);
    if (m.available == 0 && free > 0) m.available = uint64_t(free) * uint64_t(page);
  }
  return m;
}

MemoryStatus GetMemoryStatus() { return MemoryStatusFrom("/proc/meminfo"); }

}  // namespace qx::sysinfo
