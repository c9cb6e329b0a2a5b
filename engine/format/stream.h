#pragma once
// TStream: the engine's byte stream (read, write, seek, size), the base of
// the gzip stream and the file stream. Counts and
// positions are 64-bit; a movie's data may be up to 4 GiB.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qx::engine {

enum SeekOrigin : int { soFromBeginning = 0, soFromCurrent = 1, soFromEnd = 2 };

class TStream {
 public:
  virtual ~TStream() = default;
  // Bytes read (0 at the end), or -1 on error.
  [[nodiscard]] virtual int64_t Read(void* buffer, int64_t count) = 0;
  // Bytes accepted, or -1 / fewer on error.
  [[nodiscard]] virtual int64_t Write(const void* buffer, int64_t count) = 0;
  // New position, or -1 when the stream cannot seek there.
  [[nodiscard]] virtual int64_t Seek(int64_t offset, int origin) = 0;

  [[nodiscard]] int64_t Position() { return Seek(0, soFromCurrent); }
  [[nodiscard]] bool SetPosition(int64_t pos) { return Seek(pos, soFromBeginning) == pos; }
  // Through seeks, as the base stream class does: -1 when the stream
  // cannot seek to its end, or back to where it was.
  virtual int64_t Size();
  // The size when knowing it costs no reading (a file, memory); -1 for
  // streams that would have to be read to their end (gzip).
  [[nodiscard]] virtual int64_t KnownSize() { return -1; }
  // Reads exactly count bytes; false on a short read (the bytes that did
  // arrive are in the buffer).
  [[nodiscard]] bool ReadBuffer(void* buffer, int64_t count);
  [[nodiscard]] bool WriteBuffer(const void* buffer, int64_t count);
};

// Raised when a file cannot be opened where the caller expects the
// platform's file-open error.
class EFOpenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file opened for reading, writing or both. Reading never locks others
// out (the share-deny-none opens of the movie helpers).
class TFileStream : public TStream {
 public:
  enum Mode { kRead, kReadWrite, kCreate };
  // kCreate truncates or creates the file (mode 0644 before the umask).
  TFileStream(const std::string& path, Mode mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  const std::string& FileName() const { return path_; }
  [[nodiscard]] int64_t Read(void* buffer, int64_t count) override;
  [[nodiscard]] int64_t Write(const void* buffer, int64_t count) override;
  [[nodiscard]] int64_t Seek(int64_t offset, int origin) override;
  int64_t Size() override;
  [[nodiscard]] int64_t KnownSize() override { return Size(); }
  // Closes the file; false when a write-back failed.
  [[nodiscard]] bool Close();

 private:
  std::string path_;
  int fd_ = -1;
};

// Whole-file helpers (binary). ReadWholeFile is false when the file cannot
// be opened or read completely.
[[nodiscard]] bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out);

}  // namespace qx::engine
