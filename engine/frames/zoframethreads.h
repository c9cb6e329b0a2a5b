#pragma once
// What the frame manager needs of the two drawing threads: counted stops
// and starts (a thread runs again only when every stop has been matched by a
// start, so bracketed operations nest), the release of a frame's picture, and
// the buffer's frame request. The real threads implement these over
// ZoDrawingThread; until one is attached the manager uses the idle
// stand-ins below, which only count (ZoDrawingGate without a thread).
#include <cstdint>
#include <mutex>

#include "engine/frames/zodrawingthread.h"
#include "platform/gdi/image32.h"

namespace qx::engine {

struct ZoDrawItem;

class ZoFrameBufferThread {
 public:
  virtual ~ZoFrameBufferThread() = default;
  // Counted stop; returns once the thread is stopped.
  virtual void StopBuffer() = 0;
  // Counted start at a frame (-1 keeps its place); true when it woke the thread.
  virtual bool StartBuffer(int32_t frame, bool force = false) = 0;  // result optional: only says whether it woke the thread
  // The picture of a frame, rendering it first when needed (may wait).
  virtual ZoDrawItem* GetFrameDrawItem(int32_t frame, bool playing) = 0;
  // Takes back the picture attached to a frame and clears the frame's item.
  virtual void ReleaseFrame(int32_t frame) = 0;
};

class ZoFrameCacheThread {
 public:
  virtual ~ZoFrameCacheThread() = default;
  virtual void StopCache() = 0;
  // Counted start; with a frame, key frames from there on are chosen again.
  virtual void StartCache(int32_t frame) = 0;
  // Forgets the kept picture of a key frame.
  virtual void ReleaseFrame(int32_t frame) = 0;
  // Draws the kept picture of a key frame onto `target` (null: none) and
  // gives the cursor shape in effect there (`cursor` null: none); false,
  // with nothing changed, when the cache keeps no picture of the frame.
  // Any thread; the renderer calls it on its walk back.
  [[nodiscard]] virtual bool DrawKeyFrame(int32_t /*frame*/, gdi::Image32* /*target*/, gdi::Bitmap* /*cursor*/,
                            int* /*hotX*/, int* /*hotY*/) {
    return false;
  }
};

// Stand-ins with the stop counting of the real threads and no thread. They
// never own a picture, so nothing is ever handed back to them.
class ZoIdleGate : private ZoDrawingGate {
 public:
  using ZoDrawingGate::StopCount;
  // The frame the last start that let the stand-in run again asked for.
  int32_t StartFrame() const {
    std::lock_guard<std::mutex> lock(mu_);
    return startFrame_;
  }

 protected:
  void Stop() {
    std::unique_lock<std::mutex> lock(mu_);
    StopLocked(lock);
  }
  void Start(int32_t frame) {
    std::lock_guard<std::mutex> lock(mu_);
    if (ReleaseStopLocked() && frame != -1) startFrame_ = frame;
  }

 private:
  int32_t startFrame_ = 0;  // guarded by mu_
};

class ZoIdleBufferThread : public ZoFrameBufferThread, public ZoIdleGate {
 public:
  void StopBuffer() override { Stop(); }
  bool StartBuffer(int32_t frame, bool = false) override {  // result optional: see the base
    Start(frame);
    return false;
  }
  ZoDrawItem* GetFrameDrawItem(int32_t, bool) override { return nullptr; }
  void ReleaseFrame(int32_t) override {}
};

class ZoIdleCacheThread : public ZoFrameCacheThread, public ZoIdleGate {
 public:
  void StopCache() override { Stop(); }
  void StartCache(int32_t frame) override { Start(frame); }
  void ReleaseFrame(int32_t) override {}
};

}  // namespace qx::engine
