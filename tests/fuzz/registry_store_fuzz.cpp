// A key's values file in the registry store, as any reader and writer of
// the key meets it: listing, typed reads, and a write that must keep every
// value it found.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/common/text.h"
#include "platform/registry/registry.h"
#include "tests/fuzz/fuzz_env.h"

using namespace qx::reg;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Key key = [] {
    qx::fuzz::Dir();
    Key k;
    if (Key::Open(Hive::CurrentUser, "Software\\Fuzz", k, true) != Status::Ok) __builtin_trap();
    return k;
  }();
  qx::fuzz::WriteInput(key.Dir().substr(qx::fuzz::Dir().size() + 1) + "/.values", data, size);

  std::vector<std::string> names, subkeys;
  key.EnumSubKeys(subkeys);
  if (key.EnumValues(names) != Status::Ok) return 0;
  std::vector<Value> before;
  for (const std::string& n : names) {
    Value v;
    if (key.Get(n, v) != Status::Ok) __builtin_trap();
    before.push_back(v);
    std::string s;
    uint32_t d;
    uint64_t q;
    std::vector<uint8_t> b;
    std::vector<std::string> multi;
    key.GetString(n, s);
    key.GetDword(n, d);
    key.GetQword(n, q);
    key.GetBinary(n, b);
    key.GetMultiString(n, multi);
  }
  if (key.SetDword("Fuzz Added Value", 7) != Status::Ok) __builtin_trap();
  // Every value read before is still there with its data (the first of a
  // repeated name is the one a read finds).
  for (size_t i = 0; i < names.size(); ++i) {
    Value v;
    if (key.Get(names[i], v) != Status::Ok) __builtin_trap();
    if (!qx::EqualsNoCase(names[i], "Fuzz Added Value") && (v.type != before[i].type || v.data != before[i].data))
      __builtin_trap();
  }
  return 0;
}
