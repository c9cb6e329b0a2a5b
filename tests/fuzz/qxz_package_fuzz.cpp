// A report package as the player opens it, fuzzed in its members rather
// than in the zip's bytes (which would never get past the archive's CRCs):
// the target builds the package from the input. Byte 0 chooses the
// members, each bit one of kMembers; byte 1 bit 0 stores them instead of
// deflating, bit 1 takes the movie's bytes as the movie file itself. Then,
// for each chosen member in order, a little-endian u16 length and that many
// bytes (cut to what is left). The movie's bytes are a u32 length n, n
// bytes of bdm data and the action stream, made into a movie file here with
// zlib, so that what gets mutated is the movie and the XML inside.
// Nothing may be written outside the document's own folder, and closing
// leaves nothing behind.
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "editor/document/mkplayer.h"
#include "platform/common/paths.h"
#include "tests/fuzz/fuzz_env.h"
#include "tests/support/engine/movie_builder.h"

namespace {

const char* const kMembers[] = {
    "movie.qxr", "Information about this PC.xml", "review.xsl", "old/second.qxr", "notes.txt", "../up.qxr",
    "REVIEW.XSL", "folder/",
};

// The movie file our writers make from bdm data and an action stream.
std::string MovieFile(const std::string& bytes) {
  uint32_t n = 0;
  if (bytes.size() >= 4) std::memcpy(&n, bytes.data(), 4);
  const std::string rest = bytes.size() >= 4 ? bytes.substr(4) : std::string();
  n = static_cast<uint32_t>(std::min<size_t>(n, rest.size()));
  const std::string data = qx::test::Gzip(rest.substr(0, n), 1);
  const std::string actions = qx::test::Gzip(rest.substr(n), 1);
  return data + actions +
         qx::test::Tail(0, n, static_cast<uint32_t>(data.size()), static_cast<uint32_t>(actions.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t chosen = data[0], how = data[1];
  size_t at = 2;
  const std::string package = qx::fuzz::Dir() + "/in.qxz";
  std::filesystem::remove(package);
  int err = 0;
  zip_t* z = zip_open(package.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!z) return 0;
  std::string contents[8];
  for (int i = 0; i < 8; ++i) {
    if (!(chosen & (1u << i))) continue;
    uint16_t len = 0;
    if (at + 2 <= size) std::memcpy(&len, data + at, 2);
    at = std::min(at + 2, size);
    const size_t take = std::min<size_t>(len, size - at);
    contents[i].assign(reinterpret_cast<const char*>(data + at), take);
    at += take;
    if (i == 0 && !(how & 2)) contents[i] = MovieFile(contents[i]);
    const std::string name = kMembers[i];
    if (name.back() == '/') {
      zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    zip_source_t* s = zip_source_buffer(z, contents[i].data(), contents[i].size(), 0);
    if (!s) continue;
    const zip_int64_t index = zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      zip_source_free(s);
      continue;
    }
    if (how & 1) zip_set_file_compression(z, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  if (zip_close(z) != 0) {
    zip_discard(z);
    return 0;
  }

  static qx::editor::MkPlayer* doc = new qx::editor::MkPlayer(nullptr, nullptr);
  if (doc->OpenFile(package, false)) (void)doc->CloseFile();  // nothing is modified: the close asks nothing
  // The document's folder, the only place the package may have filled, is
  // gone: the private folder holds its owner lock alone.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(qx::paths::PrivateTempDir(), ec))
    if (e.path().filename() != ".lock") __builtin_trap();
  return 0;
}
