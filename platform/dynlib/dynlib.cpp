/*
 * Owns one dlopen handle that can be moved but never copied. Open and move assignment close the
 * held library first, and Symbol works only while a library is open.
 */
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
    : handle_(std::exchange(other.handle_, nullptr)) {}

Library& Library::operator=(Library&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

bool Library::Open(const std::string& path, Error* err) {
  Close();
  // A relative name is refused, so dlopen never searches the library paths.
  if (path.empty() || path[0] != '/') return SetError(err, "not an absolute path: " + path);
  (void)::dlerror();
  handle_ = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle_) return SetError(err, LastError("cannot load"));
  return true;
}

void Library::Close() {
  if (handle_) ::dlclose(handle_);
  handle_ = nullptr;
}

void* Library::Symbol(const char* name, Error* err) {
  if (!handle_) {
    SetError(err, "no library loaded");
    return nullptr;
  }
  (void)::dlerror();
  void* p = ::dlsym(handle_, name);
  if (!p) SetError(err, LastError("no such symbol"));
  return p;
}

}  // namespace qx::dynlib
