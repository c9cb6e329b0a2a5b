#pragma once
// Bounds-checked little-endian access to byte buffers. Records and shared
// layouts are read and written only through these, never by casting structs.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace qx {

// True when [off, off+len) lies inside a buffer of `size` bytes (no overflow).
[[nodiscard]] constexpr bool InRange(size_t size, size_t off, size_t len) noexcept {
  return off <= size && len <= size - off;
}

template <class T>
inline T LoadLE(const uint8_t* p) noexcept {
  static_assert(std::is_trivially_copyable_v<T>);
  T v;
  std::memcpy(&v, p, sizeof(T));  // x86-64 and aarch64 are little-endian
  return v;
}

template <class T>
inline void StoreLE(uint8_t* p, T v) noexcept {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memcpy(p, &v, sizeof(T));
}

// Reads a T at `off`; answers `def` when the field is not wholly inside.
template <class T>
inline T ReadLE(std::span<const uint8_t> b, size_t off, T def = T{}) noexcept {
  if (!InRange(b.size(), off, sizeof(T))) return def;
  return LoadLE<T>(b.data() + off);
}

// Writes a T at `off`; false (and nothing written) when it does not fit.
template <class T>
[[nodiscard]] inline bool WriteLE(std::span<uint8_t> b, size_t off, T v) noexcept {
  if (!InRange(b.size(), off, sizeof(T))) return false;
  StoreLE<T>(b.data() + off, v);
  return true;
}

// An 8-bit string stored in a fixed field: stops at the first NUL or at the
// end of the field, whichever comes first; also bounded by the buffer.
inline std::string ReadFixedString(std::span<const uint8_t> b, size_t off, size_t fieldLen) {
  if (off >= b.size()) return {};
  size_t n = std::min(fieldLen, b.size() - off);
  const auto* p = b.data() + off;
  const void* z = std::memchr(p, 0, n);
  if (z) n = static_cast<size_t>(static_cast<const uint8_t*>(z) - p);
  return std::string(reinterpret_cast<const char*>(p), n);
}

// Writes s into a fixed field, NUL-filling the rest; a string that fills the
// field has no terminator. Longer strings are cut. False if the field does
// not fit in the buffer.
[[nodiscard]] inline bool WriteFixedString(std::span<uint8_t> b, size_t off, size_t fieldLen, std::string_view s) {
  if (!InRange(b.size(), off, fieldLen)) return false;
  size_t n = std::min(fieldLen, s.size());
  std::memcpy(b.data() + off, s.data(), n);
  std::memset(b.data() + off + n, 0, fieldLen - n);
  return true;
}

}  // namespace qx
