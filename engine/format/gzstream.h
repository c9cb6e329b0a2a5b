#pragma once
// TgzStream: a stream over a gzip file, the way every gzip file of the suite
// is read and written (a movie's data part and action stream, the
// recorder's output streams).
//
//   TgzStream in(name, "rb");            // read; check IsOpen()
//   TgzStream out(name, "wb9", 1600000); // write through a 16,000,000-byte
//                                        // write-behind ring and its worker
//   out.Write(p, n); ...; bool ok = out.Close();  // false: a write failed
//
// Modes are zlib's: "rb", "wb9", "wb4f" (filtered), "wb1h" (Huffman only).
// Reading continues across concatenated gzip members and passes bytes after
// the last member (or a whole file that is not gzip) through unchanged; a
// truncated member ends the data after what could be inflated, a corrupt one
// reads as an error (-1) after what came before it.
#include <zlib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "engine/format/stream.h"

namespace qx::engine {

class GzReader;

class TgzStream : public TStream {
 public:
  // bufferCount * 10 is the ring size; 0: no ring, writes go straight to
  // the gz file on the caller's thread. A file that cannot be opened leaves
  // the stream without a gz file (IsOpen() false); the constructor never
  // throws for that.
  TgzStream(const std::string& fileName, const std::string& mode, int32_t bufferCount = 0);
  // Drains the ring and closes the file (the gzip trailer is written).
  ~TgzStream() override;
  TgzStream(const TgzStream&) = delete;
  TgzStream& operator=(const TgzStream&) = delete;

  bool IsOpen() const { return open_; }
  const std::string& FileName() const { return fileName_; }

  // Uncompressed bytes read; 0 at the end; -1 on error or on a write stream.
  [[nodiscard]] int64_t Read(void* buffer, int64_t count) override;
  // With a ring: copies into the ring (blocks while it is full) and returns
  // count, or 0 once the stream is closing. Without: the gz write's result.
  [[nodiscard]] int64_t Write(const void* buffer, int64_t count) override;
  // With a ring only Seek(0, soFromCurrent) works: the bytes accepted so
  // far. Otherwise as zlib's gz seek: no seeking from the end, and a write
  // stream cannot go back.
  [[nodiscard]] int64_t Seek(int64_t offset, int origin) override;
  // Compressed bytes on disk so far (trails Write with a ring); -1 when the
  // file is not open.
  int64_t GetWrittenSize() const;

  // Drains the ring, ends the worker and closes the file. False when any
  // write failed on the way (a full disk is not success) or the close did.
  // Later calls return the same answer.
  [[nodiscard]] bool Close();
  // A write has failed so far.
  bool Failed() const { return failed_.load(std::memory_order_acquire); }
  // With a ring: what was written reaches the file at a gzip sync point at
  // least every `ms` (0: only at Close), so a reader of the file (or a
  // repair after a crash) finds all of it but the last moments. Set before
  // the first write.
  // Why the first write failed ("" before that); read after Failed().
  std::string FailureText() const { return Failed() ? failText_ : std::string(); }
  void SetSyncInterval(int32_t ms) { syncMs_.store(ms, std::memory_order_release); }

 private:
  void Worker();
  [[nodiscard]] bool GzWriteAll(const uint8_t* p, size_t n);  // worker or unringed writer
  void NoteFailure(const char* what);           // the same threads
  [[nodiscard]] int64_t WriteRing(const uint8_t* p, int64_t count);

  std::string fileName_;
  bool open_ = false;
  bool writing_ = false;
  int fd_ = -1;
  gzFile gz_ = nullptr;
  std::unique_ptr<GzReader> reader_;

  // write-behind ring
  std::unique_ptr<uint8_t[]> ring_;
  int32_t ringSize_ = 0;
  std::atomic<int32_t> head_{0};  // next byte a writer fills (writers only)
  std::atomic<int32_t> tail_{0};  // next byte the worker compresses (worker only)
  std::atomic<uint64_t> total_{0};
  std::atomic<bool> closing_{false};
  std::mutex writeLock_;  // serialises writers and the close
  std::mutex signalLock_;
  std::condition_variable dataCv_;   // a writer copied bytes, or closing
  std::condition_variable spaceCv_;  // the worker made room
  std::thread worker_;
  std::atomic<int> workerTid_{0};

  std::atomic<bool> failed_{false};
  std::atomic<int32_t> syncMs_{0};
  std::string failText_;  // written once, before failed_ is set
  bool closed_ = false;
  bool closeResult_ = true;
};

}  // namespace qx::engine
