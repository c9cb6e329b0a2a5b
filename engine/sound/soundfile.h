#pragma once
// Small file helpers shared by the sound editors: a file descriptor with
// positioned reads and writes, range copies, and a temporary file beside a
// target that replaces it only when complete, so that an edit which fails
// halfway never leaves a damaged file behind.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/common/files.h"

namespace qx::sound {

class SoundFile {
 public:
  SoundFile() = default;
  ~SoundFile() { Close(); }
  SoundFile(const SoundFile&) = delete;
  SoundFile& operator=(const SoundFile&) = delete;
  SoundFile(SoundFile&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  SoundFile& operator=(SoundFile&& o) noexcept;

  [[nodiscard]] bool OpenRead(const std::string& path);
  [[nodiscard]] bool OpenReadWrite(const std::string& path);
  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  void Close();

  // File size, or -1.
  int64_t Size() const;
  // Reads up to n bytes at off; fewer only at the end of the file. -1 on error.
  int64_t ReadAt(void* dst, size_t n, uint64_t off) const;
  // Reads exactly n bytes at off.
  [[nodiscard]] bool ReadExact(void* dst, size_t n, uint64_t off) const { return ReadAt(dst, n, off) == static_cast<int64_t>(n); }
  [[nodiscard]] bool WriteAt(const void* src, size_t n, uint64_t off);
  [[nodiscard]] bool Truncate(uint64_t size);
  [[nodiscard]] bool Sync();

 private:
  friend class TempFile;
  int fd_ = -1;
};

// The read side both sound editors give: the audio data of a loaded file
// read by position. Each editor says where its data lies in the file.
class SoundDataReader {
 public:
  SoundDataReader(const SoundDataReader&) = delete;
  SoundDataReader& operator=(const SoundDataReader&) = delete;

  bool IsLoaded() const { return loaded_; }
  bool GetDataSize(uint32_t* size) const;
  [[nodiscard]] bool OpenForRead();
  void CloseRead();
  // Audio data bytes from `offset`: -1 when not loaded, without a read
  // stream or with a negative offset; 0 at or beyond the end of the data.
  [[nodiscard]] int32_t ReadData(void* buffer, int32_t offset, int32_t count);

 protected:
  explicit SoundDataReader(const std::string& fileName) : fileName_(fileName) {}
  ~SoundDataReader() = default;
  // Where the audio data starts in the file, and its size in bytes.
  virtual uint64_t DataStart() const = 0;
  virtual uint32_t DataBytes() const = 0;

  bool loaded_ = false;
  std::string fileName_;
  SoundFile readStream_;
};

// Copies len bytes from in at inOff to out at outOff; false on any shortfall.
[[nodiscard]] bool CopyRange(const SoundFile& in, uint64_t inOff, uint64_t len, SoundFile& out, uint64_t outOff);

// A replacement of `target` (qx::AtomicFile) written through a SoundFile.
class TempFile {
 public:
  explicit TempFile(const std::string& target, qx::Error* err = nullptr)
      : file_(target, qx::FileMode::kKeepOrUmask, err) {
    view_.fd_ = file_.Fd();
  }
  ~TempFile() { view_.fd_ = -1; }  // the descriptor is file_'s
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;

  bool IsOpen() const { return file_.IsOpen(); }
  SoundFile& File() { return view_; }
  const std::string& Path() const { return file_.Path(); }
  // Renames over the target (see qx::AtomicFile::Commit). False leaves the
  // target untouched.
  [[nodiscard]] bool Commit(qx::Error* err = nullptr) {
    view_.fd_ = -1;
    return file_.Commit(err);
  }
  void Discard() {
    view_.fd_ = -1;
    file_.Discard();
  }

 private:
  qx::AtomicFile file_;
  SoundFile view_;
};

// Logs "<fn> Exit, <reason>" as an error and hands the reason to the caller
// (keeping one a deeper step already gave), with errno when `sysErrno` is
// not 0. Always false.
[[nodiscard]] bool FailWith(qx::Error* err, const char* fn, int sysErrno, const char* fmt, ...)
    __attribute__((format(printf, 4, 5)));

// The file name without its folder.
std::string FileBaseName(const std::string& path);

}  // namespace qx::sound
