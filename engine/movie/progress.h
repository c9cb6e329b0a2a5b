#pragma once
// How long movie operations report their progress.
#include <cstdint>
#include <functional>

namespace qx::engine {

// Long operations report (total, done, 0, 0, cancel flag) as they go; the
// closure holds its own object.
using ProgressCallback = std::function<void(int64_t total, int64_t done, int64_t, int64_t, bool* cancel)>;

}  // namespace qx::engine
