/*
 * Finds screen images whose decoded pixels repeat an earlier image's. Each image record is decoded
 * once and its pixel bytes hashed. That hash, with width, height and stored size, keys a multimap
 * of first occurrences. Only images with an equal key are decoded again and compared byte for
 * byte. SearchDuplicates runs the search over a whole movie: it reloads the movie when asked,
 * opens its data file and adapts the search's progress to the movie's callback shape.
 */
#include "engine/render/duplicates.h"

#include <cstring>
#include <unordered_map>

#include "diagnostics/log.h"
#include "engine/format/actions.h"
#include "engine/format/stream.h"
#include "engine/movie/zomovie.h"
#include "engine/format/bitmap.h"
#include "engine/format/screenimage.h"

namespace qx::engine {

// Whole 32-byte blocks are spread over the four lanes. The lanes are then rotated by different
// amounts and summed, the length is added, the leftover bytes are folded in one at a time, and a
// final shift-multiply mix spreads the bits. Equal buffers always give equal hashes.
uint64_t HashBytes(const void* data, size_t n) {
  // Four independent multiply-rotate lanes over 8-byte words.
  constexpr uint64_t P1 = 0x9E3779B185EBCA87ull, P2 = 0xC2B2AE3D27D4EB4Full,
                     P3 = 0x165667B19E3779F9ull;
  const auto* p = static_cast<const uint8_t*>(data);
  uint64_t v[4] = {P1 + P2, P2, 0, 0 - P1};
  auto round = [&](uint64_t acc, uint64_t w) {
    acc += w * P2;
    acc = (acc << 31) | (acc >> 33);
    return acc * P1;
  };
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    for (int k = 0; k < 4; ++k) {
      uint64_t w;
      // memcpy reads each word without any alignment requirement; the byte order is the machine's.
      std::memcpy(&w, p + i + 8 * k, 8);
      v[k] = round(v[k], w);
    }
  }
  uint64_t h = ((v[0] << 1) | (v[0] >> 63)) + ((v[1] << 7) | (v[1] >> 57)) +
               ((v[2] << 12) | (v[2] >> 52)) + ((v[3] << 18) | (v[3] >> 46));
  h += n;
  for (; i < n; ++i) h = (h ^ (p[i] * P3)) * P1;
  h ^= h >> 33;
  h *= P2;
  h ^= h >> 29;
  h *= P3;
  h ^= h >> 32;
  return h;
}

namespace {

struct Key {
  int32_t w, h;
  uint32_t stored;
  uint64_t hash;
  bool operator==(const Key&) const = default;
};
struct KeyHash {
  // Only the hash and the stored size feed the bucket. Width and height still separate keys
  // through operator==, which compares all four fields.
  size_t operator()(const Key& k) const { return k.hash ^ (uint64_t(k.stored) << 1); }
};

// The bytes compared: the first width * height * 4 decoded bytes (as far as
// the decoded picture goes).
size_t ComparedBytes(const ActionRecord& rec, const Dib32& img) {
  int64_t w = rec.Get(act::ScreenImage::Width), h = rec.Get(act::ScreenImage::Height);
  // For example, 100 x 50 wants 20000 bytes. Taking the minimum with the decoded size keeps both
  // the hash and the memcmp inside the buffer.
  uint64_t want = w > 0 && h > 0 ? uint64_t(w) * uint64_t(h) * 4 : 0;
  return static_cast<size_t>(std::min<uint64_t>(want, img.ByteSize()));
}

}  // namespace

bool FindDuplicateImages(const std::function<const ActionRecord*(int)>& action, int n,
                         TStream& bdm, const DuplicateProgress& progress, int* duplicates,
                         int* imagesSeen, std::vector<int32_t>& table,
                         DuplicateSearchStats* stats) {
  // Every entry starts at 0. Records that are not images, images that fail to decode and first
  // occurrences keep that 0.
  table.assign(n > 0 ? static_cast<size_t>(n) : 0, 0);
  if (n <= 0) return true;
  // The number of pairs among n records; for example, n 4 gives 6.
  const int64_t total = int64_t(n) * (n - 1) / 2;
  int64_t done = 0, nextReport = 1000;
  bool cancel = false;
  // Sources already met, by size, stored size and pixel hash; several may
  // share a key when their hashes collide.
  std::unordered_multimap<Key, int, KeyHash> sources;
  Dib32 img, other;
  for (int p = 0; p < n && !cancel; ++p) {
    const ActionRecord* rec = action(p);
    const bool image = rec && rec->Type() == kScreenImage;
    if (image) {
      if (imagesSeen) ++*imagesSeen;
      if (stats) ++stats->decoded;
      // An image that fails to decode is neither a source nor a duplicate.
      if (ReadScreenImage(bdm, *rec, img) == ScreenImageStatus::kOk) {
        using S = act::ScreenImage;
        const size_t bytes = ComparedBytes(*rec, img);
        Key key{rec->Get(S::Width), rec->Get(S::Height), rec->Get(S::DataSize),
                HashBytes(img.pixels.data(), bytes)};
        bool found = false;
        auto range = sources.equal_range(key);
        // Colliding keys share a bucket, so each candidate is decoded again into `other` and
        // checked by length and bytes. The first match ends the scan.
        for (auto it = range.first; it != range.second && !found; ++it) {
          const ActionRecord* src = action(it->second);
          if (stats) ++stats->comparisons;
          if (src && ReadScreenImage(bdm, *src, other) == ScreenImageStatus::kOk &&
              ComparedBytes(*src, other) == bytes &&
              std::memcmp(other.pixels.data(), img.pixels.data(), bytes) == 0) {
            table[p] = it->second;
            if (duplicates) ++*duplicates;
            found = true;
          }
        }
        // Only images without a match become sources, so a duplicate's entry always names the
        // first image with those pixels.
        if (!found) sources.emplace(key, p);
      }
    }
    // Progress in the units of the pairwise walk this search stands for.
    done += n - 1 - p;
    // One callback is made for each multiple of 1000 that done has passed, reporting that multiple
    // as the done count.
    while (progress && done >= nextReport && !cancel) {
      progress(total, nextReport, &cancel);
      nextReport += 1000;
    }
    // Without a callback, or after a cancel, the loop above does not advance nextReport. This
    // moves it to the next multiple above done; for example, done 2500 gives 3000.
    if (done >= nextReport) nextReport = (done / 1000 + 1) * 1000;
  }
  return !cancel;
}

bool SearchDuplicates(ZoMovie& movie, const std::string& dataFileName,
                      const ProgressCallback& progress, int* duplicates, int* imagesSeen,
                      std::vector<int32_t>* table, bool loaded) {
  LogInfo("%s filename=%s", QX_FUNC, dataFileName.c_str());
  // A failed reload is only logged; the search goes on over whatever records the movie holds.
  if (!loaded && movie.ReloadMovie(dataFileName) != 0)
    LogError("%s cannot load %s again: no records to search", QX_FUNC, dataFileName.c_str());
  const int n = movie.Count();
  // An empty movie opens no data file, clears the table and counts as finished.
  if (n == 0) {
    if (table) table->clear();
    return true;
  }
  // Payloads come from the movie's own data file name, not from dataFileName.
  TFileStream bdm(movie.GetDataFileName(), TFileStream::kRead);
  std::vector<int32_t> found;
  DuplicateProgress step;
  if (progress)
    step = [&](int64_t total, int64_t done, bool* cancel) { progress(total, done, 0, 0, cancel); };
  bool done = FindDuplicateImages([&](int i) -> const ActionRecord* { return movie.GetAction(i); },
                                  n, bdm, step, duplicates, imagesSeen, found);
  // After a cancel the table still receives the entries found so far.
  if (table) *table = std::move(found);
  LogInfo("%s Exit", QX_FUNC);
  return done;
}

}  // namespace qx::engine
