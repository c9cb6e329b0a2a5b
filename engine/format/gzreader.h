#pragma once
// Streaming gzip reader over a file descriptor, with the gz file reading
// rules of the movie format: concatenated members are read one after the
// other, bytes after the last member and a file that is not gzip at all
// pass through unchanged, a truncated member ends the data after what could
// be inflated, and corrupt data is an error after the bytes before it.
#include <zlib.h>

#include <cstdint>
#include <vector>

namespace qx::engine {

class GzReader {
 public:
  // Does not own fd. With inputLimit >= 0 only the file's first
  // inputLimit bytes are read (a movie's data part).
  explicit GzReader(int fd, int64_t inputLimit = -1);
  ~GzReader();
  GzReader(const GzReader&) = delete;
  GzReader& operator=(const GzReader&) = delete;

  // Bytes read (0 at the end), -1 on an error with nothing read.
  [[nodiscard]] int64_t Read(uint8_t* out, int64_t count);
  // Position in the uncompressed data.
  int64_t Tell() const { return pos_ + pendingSkip_; }
  // Seeks from the beginning; backward seeks start over from the file's
  // start. Seeking past the end is allowed (reads then give 0).
  [[nodiscard]] int64_t SeekTo(int64_t target);
  bool Error() const { return mode_ == kError; }

 private:
  enum Mode { kLook, kInflate, kDirect, kEnd, kError };
  [[nodiscard]] bool Fill();  // more input; false at the end of the file or on an error
  [[nodiscard]] int64_t ReadNow(uint8_t* out, int64_t count);
  [[nodiscard]] bool Rewind();

  int fd_;
  int64_t inputLimit_;
  int64_t inputRead_ = 0;
  z_stream zs_{};
  bool zInit_ = false;
  std::vector<uint8_t> in_;
  size_t inPos_ = 0, inLen_ = 0;
  bool inEof_ = false;
  bool wholeDirect_ = false;  // the file is not gzip: positions are file offsets
  bool anyMember_ = false;
  Mode mode_ = kLook;
  int64_t pos_ = 0;
  int64_t pendingSkip_ = 0;
};

}  // namespace qx::engine
