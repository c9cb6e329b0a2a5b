#pragma once
// Why a file-level operation failed, for the caller to show or log.
//
// Style used throughout the engine and platform: an operation keeps its own
// result (bool, the 0/1/2 of LoadMovie, ...) and takes an optional last
// parameter `qx::Error* err = nullptr`. On failure it fills *err (when given)
// with what failed and the system's errno, if one applies; on success *err
// is left as it was. Callers that only need the result pass nothing:
//
//   qx::Error err;
//   if (!movie.SaveMovie(tsc, qxr, tse, false, {}, &err))
//     qx::ui::MessageBox(err.Message(), "Error", qx::ui::Icon::Warning);
//
// Inside such an operation, SetError(err, "cannot create " + name, errno)
// records the reason; the first reason set on a failing path is the one
// worth showing, so deeper helpers set it and outer ones leave it alone
// (SetErrorIfEmpty). An operation that makes an object (a decoder, a hook,
// a device) returns null on failure and fills *err the same way; a reason
// never travels as a std::string out-parameter or as an exception.
#include <string>

namespace qx {

struct Error {
  std::string what;  // what failed, e.g. "cannot create /home/u/a.qxr"
  int sysErrno = 0;  // the system's errno, 0 when none applies

  bool Empty() const { return what.empty() && sysErrno == 0; }
  // "what: system message", or just one of them.
  std::string Message() const;
};

// Fills *err when err is given; returns false so a failing path can end
// with `return SetError(err, ...)`.
bool SetError(Error* err, std::string what, int sysErrno = 0);  // result optional: false, for `return SetError(...)`
// The same, but keeps a reason a deeper call already set.
bool SetErrorIfEmpty(Error* err, std::string what, int sysErrno = 0);  // result optional: as SetError

// Inside a catch block: what the exception being handled says of itself,
// "type: what()" ("std::runtime_error: disk full"), or its type alone.
std::string CurrentExceptionText();
// A type's readable name ("qx::engine::ZoPlayer").
std::string Demangled(const char* mangledName);

}  // namespace qx
