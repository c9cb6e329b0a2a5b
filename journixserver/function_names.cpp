/*
 * Keeps each slot's ring of function ids and names, and decides from the settings which function
 * names are profiled. Add looks back from the newest entry and appends an unseen id, dropping the
 * oldest entry once the ring is full.
 */
#include "journixserver/function_names.h"

#include "journixserver/core.h"
#include "journixserver/settings.h"

namespace jx {

bool FunctionTable::Add(uint32_t id, const std::string& name) {
  FunctionTable& t = *this;
  if (t.entries.size() < kFunctionCap) t.entries.resize(kFunctionCap);
  if (t.count == 0) {
    t.newest = t.oldest = 0;
    t.entries[0] = {id, name};
    t.count = 1;
    return true;
  }
  uint32_t f = t.newest;
  bool found = false;
  for (uint32_t k = 0; k < t.count; ++k) {
    if (t.entries[f].first == id) {
      found = true;
      break;
    }
    f = f == 0 ? kFunctionCap - 1 : f - 1;
  }
  if (!found) {
    t.newest = (t.newest + 1) % kFunctionCap;
    if (t.count == kFunctionCap)
      t.oldest = (t.oldest + 1) % kFunctionCap;
    else
      ++t.count;
    t.entries[t.newest] = {id, name};
    return true;
  }
  // Distance back from the newest: with newest 19, oldest 0 and the id at 5 it is 14, so that
  // entry moves to 20, the oldest entry fills 5 and oldest becomes 1.
  const uint32_t distance = t.newest >= f ? t.newest - f : t.newest + kFunctionCap - f;
  if (distance > 10) {
    // Often-used functions move to the front, so that the ones dropped
    // first are the rarely used.
    t.newest = (t.newest + 1) % kFunctionCap;
    auto oldestEntry = t.entries[t.oldest];
    t.oldest = (t.oldest + 1) % kFunctionCap;
    auto foundEntry = t.entries[f];
    t.entries[t.newest] = foundEntry;
    t.entries[f] = oldestEntry;
  }
  return false;
}

// Without netProfileAll, the first matching netProfile prefix sets m; after that, only a longer
// matching netNotProfile prefix excludes the name.
bool IsNamespaceProfiled(const std::string& name) {
  const ServerSettings& s = Settings();
  size_t m = 0;
  if (!s.netProfileAll) {
    bool found = false;
    for (const auto& e : s.netProfile)
      if (name.compare(0, e.size(), e) == 0) {
        m = e.size();
        found = true;
        break;
      }
    if (!found) return false;
  }
  for (const auto& e : s.netNotProfile)
    if (e.size() > m && name.compare(0, e.size(), e) == 0) return false;
  return true;
}

}  // namespace jx
