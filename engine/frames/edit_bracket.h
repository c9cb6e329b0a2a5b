#pragma once
// The stop and restart of the drawing threads around an edit of the frame
// array or the action list. Stops are counted by the threads, so edits that
// call one another nest: only the outermost restart wakes them.
#include <cstdint>

#include "engine/format/actions.h"
#include "engine/frames/zoframemanager.h"

namespace qx::engine {

class ZoEditBracket {
 public:
  // Stops the buffer thread, then the cache thread.
  explicit ZoEditBracket(ZoFrameManager& fm) : fm_(fm) {
    fm_.GetBufferManager()->StopBuffer();
    fm_.GetCacheManager()->StopCache();
  }
  // Starts both again: where they were, or at the current frame held to
  // the last frame as it is when the edit ends.
  ~ZoEditBracket() {
    const int32_t at = fm_.CurrentFrameClamped();
    fm_.GetBufferManager()->StartBuffer(bufferAtCurrent_ ? at : -1);
    fm_.GetCacheManager()->StartCache(cacheAtCurrent_ ? at : -1);
  }
  ZoEditBracket(const ZoEditBracket&) = delete;
  ZoEditBracket& operator=(const ZoEditBracket&) = delete;

  void RestartAtCurrentFrame() { bufferAtCurrent_ = cacheAtCurrent_ = true; }
  void RestartBufferAtCurrentFrame() { bufferAtCurrent_ = true; }

 private:
  ZoFrameManager& fm_;
  bool bufferAtCurrent_ = false;
  bool cacheAtCurrent_ = false;
};

}  // namespace qx::engine
