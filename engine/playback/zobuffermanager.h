#pragma once
// ZoBufferManager: the frame buffer thread ("BufferThread"). It renders
// frames ahead of the player into a ring of prepared pictures (ZoDrawItem)
// and attaches each to its frame record; the player thread and the main
// thread take them out through the frame manager's frame request. A frame
// that is not ready is rendered by the request itself, on the caller's
// thread, with the buffer thread stopped; the thread then fills the ring
// from the next frame on.
//
// Stops, starts and the thread's rest are ZoDrawingThread's; the ring's
// positions and flags are guarded by its mutex, which is never held while a
// frame renders. Lock order: seekMu_, then mu_ (then the renderer's).
//
// A picture belongs to one place at a time. The buffer renders only into
// items whose owner is the buffer and that no frame record holds; it takes
// an item back from a record only after winning the item's owner field
// against the frame cache, and reuses it only once the cache thread can no
// longer be reading it (ZoRenderPass).
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/frames/zodrawingthread.h"
#include "engine/frames/zoframethreads.h"
#include "engine/frames/zorenderpass.h"

namespace qx::engine {

class ZoMovie;
class ZoFrameRenderer;
class ZoFrameManager;
struct ZoDrawItem;
struct ZOFRAME_INFO;

// A new picture owned by `owner` with a w x h surface (none when the size is
// 0); null surface when it cannot be made (see DrawItemReady).
[[nodiscard]] ZoDrawItem* NewDrawItem(const void* owner, int w, int h);
// True when the item's surface exists and has the size w x h.
[[nodiscard]] bool DrawItemReady(const ZoDrawItem* item, int w, int h);
void FreeDrawItem(ZoDrawItem* item);

class ZoBufferManager : public ZoDrawingThread, public ZoFrameBufferThread {
 public:
  ZoBufferManager(ZoMovie* movie, ZoFrameRenderer* renderer, ZoFrameManager* frames);
  ~ZoBufferManager() override;

  // Frees the buffer's pictures and the ring (capacity 0).
  void Init();
  // A ring of n slots (n < 0 counts as 0), each with a picture of the
  // recorded screen size.
  void SetBufferSize(int n);
  int GetBufferSize() const;

  // Returns once the thread rests in its stopped state.
  void StopBuffer() override;
  bool StartBuffer(int32_t frame, bool force = false) override;  // result optional: see the base
  ZoDrawItem* GetFrameDrawItem(int32_t frame, bool playing) override;
  void ReleaseFrame(int32_t frame) override;
  // While held, the thread renders only the frame it was started at or
  // asked for, then stops: the first picture does not share the machine
  // with the rest of the ring. Releasing the hold fills the ring as usual.
  void HoldAhead();
  void ReleaseHold();

  // The cache thread's passes: pictures taken from records are reused only
  // once its passes that might read them are over. May be null.
  void SetPeerPass(const ZoRenderPass* peer) { peer_ = peer; }
  ZoRenderPass& RenderPass() { return pass_; }
  // The identity the frame manager compares item owners with.
  const void* Self() const { return static_cast<const ZoFrameBufferThread*>(this); }

  // Inspection (tests, diagnostics); also StopCount and WaitIdle (the
  // thread stopped by itself: ring full, own frame met, no record; a frame
  // request rendering on another thread meanwhile is not waited for).
  // Frames kept in the ring, oldest first.
  std::vector<int32_t> KeptFrames() const;
  // Frames rendered since construction.
  uint64_t RenderedFrames() const;

 protected:
  void Execute() override;
  void Step(const char* fn) override;

 private:
  struct Slot {
    ZoDrawItem* item = nullptr;
    int32_t frame = -1;
    bool needsGrace = false;  // taken from a record: the cache may still read it
    uint64_t graceMark = 0;
  };

  int Next(int i) const { return i + 1 == capacity_ ? 0 : i + 1; }
  int Prev(int i) const { return i == 0 ? capacity_ - 1 : i - 1; }
  bool FullLocked() const { return capacity_ <= 0 || Next(write_) == read_; }
  // Slot of a kept frame (read .. write - 1) holding `item` (any item when
  // null); -1 when none.
  int FindKeptLocked(int32_t frame, const ZoDrawItem* item) const;
  void MoveToReadLocked(int s);
  // Takes a slot's picture back from its frame (see the class comment).
  void DetachSlotLocked(int s);
  // Makes the slot's item one the buffer may render into now.
  [[nodiscard]] bool PrepareSlotLocked(int s);
  void FreeItemsLocked();
  // The thread, with the ring full: gives one slot whose picture went to the
  // cache a new one, its pages written (mu_ released meanwhile); false when
  // every slot has a picture.
  [[nodiscard]] bool MakeSpareLocked(std::unique_lock<std::mutex>& lock);
  enum class Rendered { kDone, kTaken, kFailed };
  // Renders frame f (record p) into the write slot and attaches it there;
  // mu_ is released while it renders. kTaken: another component attached a
  // picture first; kFailed: no picture could be made. The caller is the
  // thread, or a frame request holding seekMu_ and the only stop.
  Rendered RenderAtWriteLocked(std::unique_lock<std::mutex>& lock, int32_t f, ZOFRAME_INFO* p);
  uint64_t PeerMark() const { return peer_ ? peer_->Mark() : 0; }
  bool PeerPassed(uint64_t mark) const { return !peer_ || peer_->PassedSince(mark); }

  // ---- set at construction and while both drawing threads are stopped
  ZoMovie* movie_;
  ZoFrameRenderer* renderer_;
  ZoFrameManager* frames_;
  const ZoRenderPass* peer_ = nullptr;

  // ---- held by a frame request while it renders (the thread stopped) and
  // by StopBuffer, so that a stop also waits for that render; taken before
  // mu_
  std::mutex seekMu_;

  // ---- entered and left by whoever renders into the ring: this thread, or
  // a frame request under seekMu_ while the thread is stopped; read by the
  // cache thread
  ZoRenderPass pass_;

  // ---- any thread, under mu_ (ZoDrawingGate's)
  std::vector<Slot> ring_;
  // Pictures taken out of the ring that the cache thread might still read.
  std::vector<std::pair<ZoDrawItem*, uint64_t>> quarantine_;
  int capacity_ = 0;
  int read_ = 0;
  int write_ = 0;
  int screenW_ = 0;
  int screenH_ = 0;
  int32_t endFrame_ = 0;
  bool writeToEnd_ = false;
  int32_t nextFrame_ = 0;
  bool holdAhead_ = false;
  bool asked_ = false;  // a start at a frame or a frame request not yet rendered
  uint64_t rendered_ = 0;
};

}  // namespace qx::engine
