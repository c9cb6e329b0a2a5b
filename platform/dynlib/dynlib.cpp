#include "platform/dynlib/dynlib.h"

#include <dlfcn.h>

#include <utility>

namespace qx::dynlib {

namespace {
std::string LastError(const char* fallback) {
  const char* e = ::dlerror();
  return e ? e : fallback;
}
}  // namespace

Library::~Library() { Close(); }

Library::Library(Library&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), error_(std::move(other.error_)) {}

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
    error_ = std::move(other.error_);
  }
  return *this;
}

bool Library::Open(const std::string& path) {
  Close();
  error_.clear();
  if (path.empty() || path[0] != '/') {
    error_ = "not an absolute path: " + path;
    return false;
  }
  (void)::dlerror();
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) error_ = LastError("cannot load");
  return handle_ != nullptr;
}

void Library::Close() {
  if (handle_) ::dlclose(handle_);
  handle_ = nullptr;
}

void* Library::Symbol(const char* name) {
  if (!handle_) {
    error_ = "no library loaded";
    return nullptr;
  }
  (void)::dlerror();
  void* p = ::dlsym(handle_, name);
  if (!p) error_ = LastError("no such symbol");
  return p;
}

}  // namespace qx::dynlib
