#pragma once
// The names of a client's functions as its header and entry lines carry
// them: a ring of at most 10000 per slot, often-used names kept longest.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace jx {

inline constexpr uint32_t kFunctionCap = 10000;

// A slot's table of function names: a ring from the oldest to the newest.
struct FunctionTable {
  uint32_t owner = 0;
  uint32_t count = 0, newest = 0, oldest = 0;
  std::vector<std::pair<uint32_t, std::string>> entries;  // kFunctionCap once used

  // True when the name is new to the table (its line is to be written).
  [[nodiscard]] bool Add(uint32_t id, const std::string& name);
  // Calls fn(id, name) from the oldest to the newest.
  template <class Fn>
  void ForEach(Fn fn) const {
    for (uint32_t k = 0, i = oldest; k < count; ++k, i = (i + 1) % kFunctionCap) fn(entries[i].first, entries[i].second);
  }
};

}  // namespace jx
