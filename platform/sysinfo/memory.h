#pragma once
// The machine's physical memory, as the player sizes its picture memory
// from it.
#include <cstdint>
#include <string>

namespace qx::sysinfo {

struct MemoryStatus {
  uint64_t total = 0;      // bytes of physical memory
  uint64_t available = 0;  // bytes that can be had without swapping
};

// MemTotal and MemAvailable of /proc/meminfo; a value it lacks comes from
// sysconf (all pages, free pages).
MemoryStatus GetMemoryStatus();
// The same from a file in the form of /proc/meminfo.
MemoryStatus MemoryStatusFrom(const std::string& meminfoFile);

}  // namespace qx::sysinfo
