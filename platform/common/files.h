#pragma once
// Whole-buffer reads and writes on a descriptor, and AtomicFile: the one way
// a file is replaced. A new file is written beside the target and renamed
// over it only when complete and on disk, so a failure at any point leaves
// the old file as it was.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/common/error.h"

namespace qx {

// All n bytes, retrying short writes and EINTR; false with errno set.
[[nodiscard]] bool WriteAll(int fd, const void* data, size_t n);
[[nodiscard]] bool PWriteAll(int fd, const void* data, size_t n, int64_t offset);
// Exactly n bytes at offset; false on an error or the end of the file.
[[nodiscard]] bool PReadAll(int fd, void* data, size_t n, int64_t offset);
// Flushes a folder's entries (a rename or a new name in it) to disk.
[[nodiscard]] bool SyncDir(const std::string& dir);
// A regular file (after links) is there under this name.
[[nodiscard]] bool FileExists(const std::string& path);
// Both names lead to the same existing file.
bool SameFile(const std::string& a, const std::string& b);

// What tells one version of a file from another: a file replaced (a new
// inode), rewritten (a new size or modification time) or gone differs from
// the stamp taken before. A document takes one when it reads or writes its
// file and compares before it writes again.
struct FileStamp {
  bool exists = false;
  uint64_t dev = 0, ino = 0;
  int64_t size = 0, mtimeNs = 0;
  bool operator==(const FileStamp&) const = default;
};
// The stamp of the regular file under this name now (links followed);
// exists false when there is none.
FileStamp StampOf(const std::string& path);

enum class FileMode {
  // A replaced file keeps its permission bits, owner and group; a new one
  // gets 0666 less the user's umask, as any new file would.
  kKeepOrUmask,
  // Always 0600: registry and runtime files, which only their user reads.
  kPrivate,
  // 0600 and not flushed to disk: working copies in the process's private
  // temporary folder, which does not outlive a crash anyway.
  kScratch,
};

// A new, empty file in the target's folder that Commit() renames over the
// target; dropped uncommitted it is removed. A target that is a symbolic
// link has the file it points to replaced, and the link stays.
//
// Writers may use Fd(), Write(), or open Path() by name themselves (a gzip
// stream): Commit() flushes the file whichever descriptor wrote it.
class AtomicFile {
 public:
  explicit AtomicFile(const std::string& target, FileMode mode = FileMode::kKeepOrUmask, Error* err = nullptr);
  ~AtomicFile();
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }
  // The temporary file; "" when it could not be made.
  const std::string& Path() const { return path_; }
  // Appends at the descriptor's position.
  [[nodiscard]] bool Write(const void* data, size_t n, Error* err = nullptr);
  // Sets the mode, flushes the file, renames it over the target and flushes
  // the folder. False (the target untouched, the new file gone) on any
  // failure.
  [[nodiscard]] bool Commit(Error* err = nullptr);
  // Removes the new file; the target stays as it was.
  void Discard();

 private:
  std::string target_, path_;
  FileMode mode_;
  int fd_ = -1;
  bool done_ = false;
};

// Replaces `target` with `bytes` through an AtomicFile.
[[nodiscard]] bool ReplaceFileContents(const std::string& target, const void* bytes, size_t n,
                         FileMode mode = FileMode::kKeepOrUmask, Error* err = nullptr);

// Copies the regular file `from` onto `to` through an AtomicFile, so the
// target is whole or untouched. The same file (one device and inode) is
// left alone and counts as copied: copying it onto itself would empty it.
[[nodiscard]] bool CopyFileReplacing(const std::string& from, const std::string& to, Error* err = nullptr);

// A regular file mapped read-only, to read a large file without copying
// it. Refresh() follows the file as it grows; when it has shrunk, only its
// new size is handed out (what lay beyond is gone, and looking there would
// fault). Pages looked at can be given back, so reading a file from end to
// end does not keep all of it in memory.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Opens `path` the first time (a regular file only, links followed) and
  // maps the file as large as it is now. False when it cannot be opened
  // or mapped; the view then stays as it was.
  [[nodiscard]] bool Refresh(const std::string& path);
  // The file's bytes as of the last Refresh (or less, when it shrank).
  std::string_view View() const { return {data_, size_}; }
  // The open file, for a pass that reads rather than maps (-1 before the
  // first Refresh).
  int Fd() const { return fd_; }
  // Checks the size again without mapping more: a file cut since the last
  // look shows only what is left.
  void CheckSize();
  // Maps the pages of [from, to) in one go, ahead of a pass over them
  // (cheaper than a fault per few pages).
  void Prefetch(uint64_t from, uint64_t to);
  // Gives back the pages of [from, to); a later look reads them again from
  // the page cache.
  void Release(uint64_t from, uint64_t to);

 private:
  int fd_ = -1;
  char* data_ = nullptr;
  size_t mapped_ = 0, size_ = 0;
};

}  // namespace qx
