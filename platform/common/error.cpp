/*
 * Formats Error values and in-flight exceptions as text. SetError and SetErrorIfEmpty always
 * return false, so a failing path can return them directly. The latter fills only an empty Error,
 * so the deepest reason stays.
 */
#include "platform/common/error.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <typeinfo>

namespace qx {

std::string Error::Message() const {
  if (sysErrno == 0) return what;
  std::string sys = std::strerror(sysErrno);
  // With only an errno, the system message stands alone.
  return what.empty() ? sys : what + ": " + sys;
}

bool SetError(Error* err, std::string what, int sysErrno) {
  if (err) {
    err->what = std::move(what);
    err->sysErrno = sysErrno;
  }
  return false;
}

bool SetErrorIfEmpty(Error* err, std::string what, int sysErrno) {
  if (err && err->Empty()) SetError(err, std::move(what), sysErrno);
  return false;
}

std::string Demangled(const char* mangledName) {
  int status = 0;
  char* d = abi::__cxa_demangle(mangledName, nullptr, nullptr, &status);
  // Falls back to the mangled name when demangling fails.
  std::string out = status == 0 && d ? d : mangledName;
  std::free(d);
  return out;
}

std::string CurrentExceptionText() {
  try {
    // Rethrows the exception being handled; outside a catch block this would terminate the
    // program.
    throw;
  } catch (const std::exception& e) {
    return Demangled(typeid(e).name()) + ": " + e.what();
  } catch (...) {
    // Not derived from std::exception: its type is all there is to say.
    const std::type_info* t = abi::__cxa_current_exception_type();
    return t ? Demangled(t->name()) : std::string("an unknown exception");
  }
}

}  // namespace qx
