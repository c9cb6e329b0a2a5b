#pragma once
// The duplicate search over a movie's screen images: for every Screen Image
// whose decoded pixels equal those of an earlier one (same width, height and
// stored size), the index of the first such image. Each image is decoded
// once and hashed; pixels are compared only when two hashes are equal.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/movie/progress.h"

namespace qx::engine {

class ActionRecord;
class TStream;
class ZoMovie;

struct DuplicateSearchStats {
  int64_t comparisons = 0;  // pixel comparisons made (equal hashes)
  int64_t decoded = 0;      // images decoded
};

// Progress: (total, done, cancel flag), called every 1,000 of the n * (n - 1)
// / 2 image pairs the search stands for; a set cancel flag ends the search.
using DuplicateProgress = std::function<void(int64_t total, int64_t done, bool* cancel)>;

// Searches records 0 .. n - 1 (got through `action`), reading payloads from
// `bdm`. `table` gets one entry per record: the earlier image's index, or 0.
// The counters are added to. Answers false when cancelled.
bool FindDuplicateImages(const std::function<const ActionRecord*(int)>& action, int n,
                         TStream& bdm, const DuplicateProgress& progress, int* duplicates,
                         int* imagesSeen, std::vector<int32_t>& table,
                         DuplicateSearchStats* stats = nullptr);

// The search over a whole movie: for each Screen Image whose decoded pixels
// equal an earlier one's (same width, height and stored size), that image's
// index in `table` (0 otherwise). Unless `loaded`, `movie` is loaded again
// from `dataFileName` first. Counters are added to. False when cancelled.
[[nodiscard]] bool SearchDuplicates(ZoMovie& movie, const std::string& dataFileName,
                                    const ProgressCallback& progress, int* duplicates, int* imagesSeen,
                                    std::vector<int32_t>* table, bool loaded);

// 64-bit hash of a byte buffer (not for security; equal hashes are checked).
[[nodiscard]] uint64_t HashBytes(const void* data, size_t n);

}  // namespace qx::engine
