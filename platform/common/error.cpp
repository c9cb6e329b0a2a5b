#include "platform/common/error.h"

#include <cstring>

namespace qx {

std::string Error::Message() const {
  if (sysErrno == 0) return what;
  std::string sys = std::strerror(sysErrno);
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

}  // namespace qx
