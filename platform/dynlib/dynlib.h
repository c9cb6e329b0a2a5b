#pragma once
// A shared library loaded at run time by its full path (no search path):
// every symbol bound at once, none of them shared with later loads.
#include <string>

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
  // False, with the reason in Error(), when it cannot be loaded.
  bool Open(const std::string& path);
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }
  // Address of an exported symbol; null (reason in Error()) when missing.
  void* Symbol(const char* name);
  const std::string& Error() const { return error_; }

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace qx::dynlib
