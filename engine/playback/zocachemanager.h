#pragma once
// ZoCacheManager: the frame cache thread ("CacheThread", idle priority).
// DistributeKeyFrames chooses key frames so that they split the rendering
// work of the movie evenly; the thread renders each key frame into a
// picture that it keeps for as long as the sequence does not change, or
// adopts the picture the frame buffer already made for it. Stopped for the
// whole of a play; stops, starts and rests are ZoDrawingThread's.
//
// Adoption is a compare-and-exchange of the item's owner from the buffer
// (or from nobody, after a hand-over) to the cache, so the buffer and the
// cache never both take the same item. Pictures taken from records are
// freed or reused only when the buffer thread can no longer be reading them.
#include <cstdint>
#include <mutex>
#include <vector>

#include "engine/frames/zodrawingthread.h"
#include "engine/frames/zoframethreads.h"
#include "engine/frames/zorenderpass.h"

namespace qx::engine {

class ZoMovie;
class ZoFrameRenderer;
class ZoFrameManager;
class ZoBufferManager;
struct ZoDrawItem;

class ZoCacheManager : public ZoDrawingThread, public ZoFrameCacheThread {
 public:
  ZoCacheManager(ZoMovie* movie, ZoFrameRenderer* renderer, ZoFrameManager* frames);
  ~ZoCacheManager() override;

  // Frees the cache's pictures and its slots; sizes and counts 0.
  void Init();
  void SetCacheSize(int n);
  int GetCacheSize() const;

  // Returns once the thread rests in its stopped state.
  void StopCache() override;
  // Counted start; with a frame (when no stop remains), key frames from
  // there on are chosen again.
  void StartCache(int32_t frame) override;
  // Chooses the key frames from a frame on; returns the first frame the
  // thread has to look at. The thread must be stopped.
  int32_t DistributeKeyFrames(int32_t fromFrame);
  void ReleaseFrame(int32_t frame) override;
  // While held, the thread renders nothing (the key frames are still
  // chosen); releasing the hold lets it cache as usual.
  void HoldAhead();
  void ReleaseHold();

  // The buffer thread: its identity as an item owner, its ring (told of
  // every adoption) and its passes. `bufferPass` may be null.
  void SetBuffer(ZoBufferManager* buffer, const ZoRenderPass* bufferPass);
  ZoRenderPass& RenderPass() { return pass_; }
  const void* Self() const { return static_cast<const ZoFrameCacheThread*>(this); }

  // Inspection (tests, diagnostics); also StopCount and WaitIdle.
  std::vector<int32_t> CachedFrames() const;
  int CacheCapacity() const;
  int32_t CurrentFrame() const;
  uint64_t RenderedFrames() const;

 protected:
  void Step() override;

 private:
  struct Slot {
    ZoDrawItem* item = nullptr;
    int32_t frame = -1;
    bool needsGrace = false;  // taken from a record: the buffer may still read it
    uint64_t graceMark = 0;
  };

  // Frees a slot's item (once the buffer is done with it) when it is ours.
  void FreeSlotItem(Slot& s);
  void FreeItemsLocked();
  void ReleaseFrameLocked(int32_t frame);
  bool Adoptable(const void* owner) const { return owner == nullptr || owner == bufferOwner_; }
  // Takes the item from the buffer (or from nobody): false when the buffer
  // is taking it back right now.
  bool Adopt(ZoDrawItem* item);

  // ---- set at construction and while both drawing threads are stopped
  ZoMovie* movie_;
  ZoFrameRenderer* renderer_;
  ZoFrameManager* frames_;
  const void* bufferOwner_ = nullptr;
  ZoBufferManager* buffer_ = nullptr;
  const ZoRenderPass* peer_ = nullptr;

  // ---- entered and left by this thread only; read by the buffer thread
  ZoRenderPass pass_;

  // ---- any thread, under mu_ (ZoDrawingGate's). The slots, their length
  // and the current frame change only in Step and while the thread rests,
  // so Step may leave them unlocked while it renders.
  std::vector<Slot> slots_;
  int cacheSize_ = 0;
  int cacheLength_ = 0;
  int cacheCapacity_ = 0;
  int32_t curFrame_ = 0;
  bool hold_ = false;
  int screenW_ = 0;
  int screenH_ = 0;
  uint64_t rendered_ = 0;
};

}  // namespace qx::engine
