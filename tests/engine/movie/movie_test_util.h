#pragma once
// Shared by the movie tests: movies from the builder, loaded the way the
// open command loads them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <random>
#include <string>

#include "engine/format/qxrfile.h"
#include "engine/movie/zomovie.h"
#include "platform/common/paths.h"
#include "tests/support/engine/movie_builder.h"
#include "tests/support/test_env.h"

namespace movietest {

using qx::test::Bytes;
using qx::test::MovieBuilder;
namespace rec = qx::test::rec;

inline bool Exists(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0;
}

inline qx::test::Image Noise(int32_t w, int32_t h, uint32_t seed) {
  std::mt19937 rng(seed);
  qx::test::Image img{w, h, {}};
  for (int32_t i = 0; i < w * h; ++i) img.px.push_back(i % 5 < 3 ? 0x00204080u : rng() & 0xFFFFFF);
  return img;
}

// An uncompressed movie: the bdm file and its ".tsc" side file.
inline std::string WriteUncompressed(const MovieBuilder& m, const std::string& name = "movie.bdm") {
  std::string p = qx::test::TestPath(name);
  EXPECT_TRUE(m.WriteUncompressed(p));
  return p;
}

// Writes the movie file and opens it as the open command does: decompressed
// into a working bdm file in the private temporary folder.
struct OpenedMovie {
  std::string movieFile;
  std::string bdmFile;
};
inline OpenedMovie WriteAndDecompress(const MovieBuilder& m, const std::string& name = "movie.qxr") {
  OpenedMovie o;
  o.movieFile = qx::test::TestPath(name);
  EXPECT_TRUE(m.WriteQXR(o.movieFile));
  o.bdmFile = qx::paths::Join(qx::paths::PrivateTempDir(), "$$" + qx::paths::BaseName(name));
  EXPECT_TRUE(qx::engine::DecompressQXRFile(o.movieFile, o.bdmFile));
  return o;
}

inline OpenedMovie Decompress(const std::string& movieFile, const std::string& bdmName) {
  OpenedMovie o{movieFile, qx::paths::Join(qx::paths::PrivateTempDir(), bdmName)};
  EXPECT_TRUE(qx::engine::DecompressQXRFile(o.movieFile, o.bdmFile));
  return o;
}

inline std::vector<int32_t> Types(const qx::engine::ZoMovie& m) {
  std::vector<int32_t> t;
  for (auto& a : m.actions()) t.push_back(a->Type());
  return t;
}

inline uint64_t DelaySum(const qx::engine::ZoMovie& m, int upTo) {
  uint64_t s = 0;
  for (int i = 0; i <= upTo && i < m.Count(); ++i) s += m.actions()[static_cast<size_t>(i)]->Delay();
  return s;
}

}  // namespace movietest
