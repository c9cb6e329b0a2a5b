#pragma once
// Inside the capture device: the ring writer that every source fills, and
// the source interface.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/zocap/zocap.h"

namespace qx::zocap {

// Manual-reset events by handle number.
struct Device::Events {
  static constexpr uint32_t kSlots = 16;
  std::mutex mu;
  std::condition_variable cv;
  bool used[kSlots] = {};
  bool set[kSlots] = {};
  [[nodiscard]] uint32_t Create();
  void Close(uint32_t h);
  void Set(uint32_t h);
  void Reset(uint32_t h);
  [[nodiscard]] bool Wait(uint32_t h, int timeoutMs);
};

// Puts records into the ring. Producers are serialised; the reader owns
// the tail word. A record goes at `head`; its data right behind it, or at
// the ring's start when it does not fit before the end; the next record
// starts behind the data, wrapped as the reader wraps it.
class RingWriter {
 public:
  RingWriter(uint8_t* area, uint32_t ringSize, Device::Events* events);
  void Reset();
  void SetEvents(uint32_t dataReady, uint32_t space);
  // Writes the 1768-byte record with `len` data bytes (buffer, data offset
  // and size are filled in here). Mask and colour bit fields of a pointer
  // shape hold 1 + their offset inside the data, or 0; they are turned into
  // area offsets. False, with nothing written, when there is no room.
  [[nodiscard]] bool Put(uint8_t* record, const uint8_t* data, uint32_t len);
  // Waits until the reader made room (or timeoutMs passed).
  void WaitSpace(int timeoutMs);
  // Statistics mode: every drawing record becomes a record of the
  // statistics file (fd, owned by the caller; -1 ends it) instead of going
  // into the ring.
  void SetStatistics(int fd);
  uint32_t RingSize() const { return size_; }
  uint64_t Written() const { return written_.load(std::memory_order_relaxed); }

 private:
  std::atomic_ref<uint32_t> HeadWord() const;
  std::atomic_ref<uint32_t> TailWord() const;

  uint8_t* area_;
  uint8_t* ring_;
  uint32_t size_;
  Device::Events* events_;
  std::mutex mu_;
  std::atomic<uint32_t> dataReady_{0}, space_{0};
  std::atomic<uint64_t> written_{0};
  int statsFd_ = -1;  // guarded by mu_
};

// Fills a record's time stamp with the counter now.
void StampNow(uint8_t* record);

class Source {
 public:
  virtual ~Source() = default;
  // Reads the screen's mode; false with the attach message otherwise.
  [[nodiscard]] virtual bool Open(Error* err) = 0;
  virtual int Width() const = 0;
  virtual int Height() const = 0;
  virtual int BitsPerPixel() const = 0;
  virtual uint32_t Version() const { return kProtocolVersion; }
  virtual uint32_t RingSize() const { return 64u << 20; }
  // Begins producing into the ring.
  virtual void Start(RingWriter* ring, bool removeDuplicates, bool leaveOutOwn) = 0;
  virtual void SetPaused(bool paused) = 0;
  // Queues one full-screen image record.
  virtual void FullScreen() = 0;
  // The picture starts again: the whole screen is sent as it is now.
  virtual void Restart() {}
  // Takes what is pending, then produces nothing more.
  virtual void Stop() = 0;
  // Whether own windows inside other programs' windows (the tray icon) are
  // painted over in what Grab returns, as the recording leaves them out.
  virtual void LeaveOutOwn(bool on) {}
  [[nodiscard]] virtual bool Grab(int x, int y, int w, int h, std::vector<uint32_t>& bottomUp) = 0;
  [[nodiscard]] virtual bool Cursor(CursorImage& out) = 0;
  [[nodiscard]] virtual bool CursorPos(int& x, int& y) = 0;
  virtual void SetCursorPos(int x, int y) = 0;
};

[[nodiscard]] std::unique_ptr<Source> MakeScriptSource(const std::string& file);
[[nodiscard]] std::unique_ptr<Source> MakeX11Source();

// The head of a record of pixels: its kind, the w x h area at (left, top),
// the text typed with it and the capture tag.
struct ImageHead {
  uint8_t kind = 0;
  int left = 0;
  int top = 0;
  int w = 0;
  int h = 0;
  std::u16string text{};
  uint32_t tag = 0;
};
// Puts a drawing record of pixels (bottom-up rows of w) into the ring:
// run-length coded, as every source sends them.
[[nodiscard]] bool PutImage(RingWriter& ring, const ImageHead& head, std::vector<uint32_t> bottomUp);
// A pointer-shape record of an ARGB cursor (colour with alpha, no mask).
[[nodiscard]] bool PutCursorShape(RingWriter& ring, const CursorImage& c);

}  // namespace qx::zocap
