#pragma once
// The movie file (".qxr"): the bdm data as one gzip member, then the action
// stream (itself a gzip stream, copied byte for byte from its ".tsc" side
// file), then a 32-byte tail:
//   +0 u64 movie length (ms, sum of the delays)  +8 "MDZO"
//   +12 u32 uncompressed bdm length              +16 "BUSB" (+12 valid)
//   +20 u32 offset of the action part            +24 u32 its length
//   +28 "ELZO" (without it the file has no tail)
#include <array>
#include <cstdint>
#include <string>

#include "platform/common/error.h"

namespace qx::engine {

constexpr size_t kQXRTailSize = 32;

class QXRTail {
 public:
  QXRTail() { bytes_.fill(0); }
  // A complete tail with all three tags.
  static QXRTail Make(uint64_t movieLengthMs, uint32_t bdmLength, uint32_t actionOffset,
                      uint32_t actionLength);

  std::array<uint8_t, kQXRTailSize>& Bytes() { return bytes_; }
  const std::array<uint8_t, kQXRTailSize>& Bytes() const { return bytes_; }

  uint64_t MovieLength() const;
  uint32_t BdmLength() const;
  uint32_t ActionOffset() const;
  uint32_t ActionLength() const;
  bool HasMDZO() const;
  bool HasBUSB() const;  // BdmLength() is meaningful
  bool HasELZO() const;  // the file has a tail

  void SetMovieLength(uint64_t ms);
  void SetMDZO();
  void SetActionLength(uint32_t n);

 private:
  std::array<uint8_t, kQXRTailSize> bytes_;
};

// True when the file's first two bytes are 1F 8B (shorter files are not
// gzip). A file that cannot be opened is not gzip either; *err then says
// why (a caller that must stop there checks it).
[[nodiscard]] bool IsGzipFile(const std::string& fileName, qx::Error* err = nullptr);

// Reads the last 32 bytes; true exactly when the tag at +28 is "ELZO".
// False when the file cannot be opened or is shorter than 32 bytes.
[[nodiscard]] bool ReadQXRTail(const std::string& fileName, QXRTail& tail);

// Makes the bdm file `bdmFile` and its side file bdmFile + ".tsc" from the
// compressed movie file. False when the movie file cannot be opened or is
// not gzip (then nothing is written) or a file cannot be written; *err
// says which. The data part is streamed to the bdm file through one small
// reused buffer (memory does not grow with the movie); truncated or corrupt
// data keeps everything before the fault. A tail whose offsets or lengths
// do not fit the file is not used for cutting or extracting.
[[nodiscard]] bool DecompressQXRFile(const std::string& movieFile, const std::string& bdmFile, qx::Error* err = nullptr);

// Writer steps after the data part is written and closed: reads the whole
// action side file, appends it and then the tail (movie length, bdm length,
// offset = the movie file's length, length of the side file) to the movie
// file, and deletes the side file. On a short read nothing is appended; on
// a short write the movie file is cut back to its data part (no tail: the
// side file, kept, then serves as its action stream). True when the tail was
// written and the side file deleted.
[[nodiscard]] bool AppendActionsAndTail(const std::string& movieFile, const std::string& actionFile,
                                        uint64_t movieLengthMs, uint32_t bdmLength);

// Replaces only the action part of an existing movie file: writes the side
// file's bytes at the tail's action offset, then the tail (new length and
// movie length, "MDZO"; +12..+23 kept), cuts the file there and deletes the
// side file. Nothing is changed when the file has no usable tail or the
// side file cannot be read whole; a failed write puts the old action part
// and tail back. True on success.
[[nodiscard]] bool RewriteActionPart(const std::string& movieFile, const std::string& actionFile,
                                     uint64_t movieLengthMs);

}  // namespace qx::engine
