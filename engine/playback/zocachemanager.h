#pragma once
// ZoCacheManager: the frame cache thread ("CacheThread", idle priority).
// DistributeKeyFrames chooses key frames by the cost of the walk from them:
// the rendering work accumulated since the last key frame or full-screen
// image reaches a step, at least the walk bound, so that a frame is never
// more than a bounded walk from its starting picture at any movie length.
// The thread renders each key frame and keeps its picture compressed
// (zstd), off the frame records; the renderer decompresses one on its walk
// back (DrawKeyFrame). The budget counts compressed bytes. Stopped for the
// whole of a play; stops, starts and rests are ZoDrawingThread's.
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/frames/zodrawingthread.h"
#include "engine/frames/zoframeinfo.h"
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
  // At most n key frames (each picture kept compressed).
  void SetCacheSize(int n);
  int GetCacheSize() const;
  // The compressed bytes the kept pictures may take (UINT64_MAX: no bound).
  void SetCacheMemory(uint64_t bytes);
  // The least rendering work (complexity units, see WalkCost) between two
  // key frames: a short movie gets only the key frames its walks need.
  // 0: the key frames split the work evenly among all slots.
  void SetWalkBound(int64_t units);
  // The walk bound of the player: about 2 to 3 ms of replay of screen
  // content at 1080p, as long as decompressing a key frame's picture (see
  // docs/performance.md, seeks in long movies).
  static constexpr int64_t kWalkBound = 25'000'000;
  // What replaying a frame costs in complexity units: its complexity and a
  // share per action.
  [[nodiscard]] static int64_t WalkCost(const ZOFRAME_INFO& f);
  static constexpr int64_t kActionCost = 20'000;

  // Returns once the thread rests in its stopped state.
  void StopCache() override;
  // Counted start; with a frame (when no stop remains), key frames from
  // there on are chosen again.
  void StartCache(int32_t frame) override;
  // Chooses the key frames from a frame on; returns the first frame the
  // thread has to look at. The thread must be stopped.
  int32_t DistributeKeyFrames(int32_t fromFrame);  // result optional: for a caller that goes on from there
  void ReleaseFrame(int32_t frame) override;
  [[nodiscard]] bool DrawKeyFrame(int32_t frame, gdi::Image32* target, gdi::Bitmap* cursor, int* hotX,
                    int* hotY) override;
  // While held, the thread renders nothing (the key frames are still
  // chosen); releasing the hold lets it cache as usual.
  void HoldAhead();
  void ReleaseHold();

  // The buffer thread's passes (the cache renders from the buffer's
  // pictures inside its own passes). `bufferPass` may be null.
  void SetBuffer(ZoBufferManager* buffer, const ZoRenderPass* bufferPass);
  ZoRenderPass& RenderPass() { return pass_; }
  const void* Self() const { return static_cast<const ZoFrameCacheThread*>(this); }

  // Inspection (tests, diagnostics); also StopCount and WaitIdle.
  std::vector<int32_t> CachedFrames() const;
  int CacheCapacity() const;
  int32_t CurrentFrame() const;
  uint64_t RenderedFrames() const;
  // Compressed bytes of the kept pictures.
  uint64_t CacheBytes() const;

 protected:
  void Execute() override;
  void Step(const char* fn) override;

 private:
  // A key frame's picture in tiles, each compressed on its own; a tile
  // equal to the one of the key frame cached before it is shared with it,
  // so a key frame costs what changed since. Never changed once made:
  // readers hold it while they decompress.
  using Tile = std::vector<char>;
  struct Packed {
    int width = 0;
    int height = 0;
    std::vector<std::shared_ptr<const Tile>> tiles;  // rows of tiles, left to right
    uint64_t newBytes = 0;  // of the tiles made for this key frame
    gdi::Bitmap cursor;
    int hotX = 0;
    int hotY = 0;
  };
  static constexpr int kTileW = 128, kTileH = 64;
  struct Slot {
    int32_t frame = -1;
    std::shared_ptr<const Packed> picture;
  };

  void FreeItemsLocked();
  void ReleaseFrameLocked(int32_t frame);
  // DistributeKeyFrames for a caller that holds mu_ already.
  struct MutexHeld {};
  int32_t DistributeKeyFrames(int32_t from, MutexHeld);  // result optional: as above
  std::shared_ptr<const Packed> FindLocked(int32_t frame) const;
  // The scratch picture and compression buffer go once caching rests.
  void DropScratchLocked();
  // Compresses the picture, sharing the tiles that equal those of `prev`
  // (whose picture is `prevPicture`).
  [[nodiscard]] static std::shared_ptr<Packed> Pack(const gdi::Image32& surface, const gdi::Image32* prevPicture,
                                      const Packed* prev, std::vector<char>& work);
  // Bytes a key frame's tiles hold that no other key frame shares.
  static uint64_t HeldBytes(const Packed& p);

  // ---- set at construction and while both drawing threads are stopped
  ZoMovie* movie_;
  ZoFrameRenderer* renderer_;
  ZoFrameManager* frames_;

  // ---- entered and left by this thread only; read by the buffer thread
  ZoRenderPass pass_;

  // ---- this thread only: the picture a key frame is rendered into
  ZoDrawItem* scratch_ = nullptr;
  gdi::Image32 prevPicture_;  // the last key frame cached, as drawn
  std::shared_ptr<const Packed> prevPacked_;
  std::vector<char> packWork_;

  // ---- any thread, under mu_ (ZoDrawingGate's). The slots, their length
  // and the current frame change only in Step and while the thread rests,
  // so Step may leave them unlocked while it renders.
  std::vector<Slot> slots_;
  int cacheSize_ = 0;
  int cacheLength_ = 0;
  int cacheCapacity_ = 0;
  uint64_t cacheMemory_ = UINT64_MAX;
  uint64_t cacheBytes_ = 0;
  int64_t walkBound_ = 0;
  int32_t curFrame_ = 0;
  bool hold_ = false;
  int screenW_ = 0;
  int screenH_ = 0;
  uint64_t rendered_ = 0;
};

}  // namespace qx::engine
