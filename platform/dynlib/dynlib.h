#pragma once
// A shared library loaded at run time by its full path (no search path):
// every symbol bound at once, none of them shared with later loads.
#include <string>

#include "platform/common/error.h"

namespace qx::dynlib {

class Library {
 public:
  Library() = default;
  ~Library();
  Library(Library&& other) noexcept;
  Library& operator=(Library&& other) noexcept;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Loads the library file at an absolute path (closing the one held).
  // False, with the reason in *err, when it cannot be loaded.
  [[nodiscard]] bool Open(const std::string& path, Error* err = nullptr);
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }
  // Address of an exported symbol; null (reason in *err) when missing.
  [[nodiscard]] void* Symbol(const char* name, Error* err = nullptr);

 private:
  void* handle_ = nullptr;
};

}  // namespace qx::dynlib
