#pragma once
// ZoFrameRenderer: turns action records into pixels. Owns the read access to
// the open movie's bdm file, loads screen images and cursor shapes from it,
// replays ranges of records onto an image and renders whole frames of the
// sequence. The frame buffer and cache threads and the clipping share one
// renderer per frame manager.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "engine/format/bitmap.h"
#include "platform/gdi/image32.h"

namespace qx::engine {

class ZoFrameManager;
class TFileStream;

class ZoFrameRenderer {
 public:
  explicit ZoFrameRenderer(ZoFrameManager* manager);
  ~ZoFrameRenderer();
  ZoFrameRenderer(const ZoFrameRenderer&) = delete;
  ZoFrameRenderer& operator=(const ZoFrameRenderer&) = delete;

  // Opens the movie's bdm file for reading when it is not open; true when
  // it is open afterwards.
  [[nodiscard]] bool Open();
  // Closes the bdm file; the next drawing call opens it again. Callers make
  // sure nothing renders meanwhile.
  void Close();

  // Loads the cursor shape of a Cursor Shape / RemovedCursorShape record
  // into the bitmap (mask pair or alpha image). On failure the bitmap is
  // left unchanged. Called with the renderer mutex held.
  [[nodiscard]] bool LoadScreenCursor(int action, gdi::Bitmap* bitmap);
  // Loads the picture of a Screen Image record into `section` (rows
  // bottom-up, as stored). Called with the renderer mutex held.
  [[nodiscard]] bool LoadScreenImage(int action, Dib32& section, int* width = nullptr, int* height = nullptr);

  // Replays the records first..last (both included) onto `target` (may be
  // null: only cursor shapes are then loaded). The last cursor shape loaded
  // goes into `bitmap` (when given) with its hot spot, and sets
  // `cursorLoaded`.
  void DrawEvent(gdi::Image32* target, gdi::Bitmap* bitmap, int* hotX, int* hotY,
                 bool* cursorLoaded, uint32_t first, uint32_t last, bool yield);
  // Renders frame `frame` onto `surface` (made the recorded screen size when
  // it is not) and leaves the cursor shape in effect at that frame in
  // `bitmap` with its hot spot. A frame that already has a prepared picture
  // is left alone, unless `copyOwn`: that picture is then copied.
  void DrawFrame(gdi::Image32& surface, gdi::Bitmap* bitmap, int* hotX, int* hotY, int frame,
                 bool yield, bool copyOwn = false);

  // Records replayed by DrawEvent since construction (all threads).
  uint64_t ReplayCount() const { return replayed_.load(std::memory_order_relaxed); }

 private:
  // Open for a caller that holds mutex_ already.
  struct MutexHeld {};
  [[nodiscard]] bool Open(MutexHeld);
  // A screen image of exactly the target's size decoded straight into it;
  // false, with nothing written, for any other (mutex_ held).
  [[nodiscard]] bool DecodeInto(gdi::Image32& target, const ActionRecord& rec);
  void DrawScreenImage(gdi::Image32& target, int action);
  // A full-screen image as the base of a frame.
  void DrawBaseImage(gdi::Image32& target, int action);

  ZoFrameManager* manager_;
  std::mutex mutex_;  // the bdm stream position and the shared decode image
  // Stands in for the shared memory device context: one decode image reused
  // for every screen image.
  Dib32 decode_;
  std::unique_ptr<TFileStream> bdm_;
  std::atomic<uint64_t> replayed_{0};
};

}  // namespace qx::engine
