// libQuellixInstall.so: the installer's call that opens the capture
// driver's key to the users of this PC, and the recorder's tray icons (in
// the ".qxres" section, see make_resources.cpp).
#include <cstdint>

#include "platform/registry/registry.h"

namespace {

constexpr const char* kZoCapKey =
    "SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current\\System\\CurrentControlSet\\Services\\zocap";
constexpr uint32_t kErrorAccessDenied = 5;
constexpr uint32_t kErrorFileNotFound = 2;
constexpr uint32_t kErrorGenFailure = 31;

}  // namespace

// Creates or opens the driver's key. Our registry is the user's own files
// (0700), so "every user may change it" holds for every process of this
// user already: there is no access list to merge, and the result is 0 as
// soon as the key exists.
extern "C" __attribute__((visibility("default"))) uint32_t SetZoCapRegistryAccess() {
  qx::reg::Key key;
  switch (qx::reg::Key::Open(qx::reg::Hive::LocalMachine, kZoCapKey, key, true)) {
    case qx::reg::Status::Ok:
      return 0;
    case qx::reg::Status::AccessDenied:
      return kErrorAccessDenied;
    case qx::reg::Status::NotFound:
      return kErrorFileNotFound;
    default:
      return kErrorGenFailure;
  }
}
