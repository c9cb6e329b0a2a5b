#pragma once
// The installed-file check sum the update service compares: a 64-bit value
// rotated left by 8 before each byte is xored into its low byte.
#include <cstddef>
#include <cstdint>
#include <string>

namespace qx::update {

// Continues a running check sum over more bytes.
uint64_t CheckSumBytes(uint64_t v, const void* data, size_t n);
// Over a whole file; false when it cannot be opened or read.
[[nodiscard]] bool FileCheckSum(const std::string& path, uint64_t* out);

}  // namespace qx::update
