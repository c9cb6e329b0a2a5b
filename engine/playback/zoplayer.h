#pragma once
// ZoPlayer: the playback engine of one open movie. Its thread
// ("PlayerThread") plays the frame sequence at the frame rate; its other
// members run on the main thread: load the movie, move to a frame, size
// the frame buffer and cache, make the clipping permanent. It owns the
// movie, the frame sequence (with the renderer and the buffer and cache
// threads), the timer and the FLA library.
//
// The player calls the document back on the main thread through the
// synchronise call, and asks the play panel to repaint (never touching a
// widget itself). A wait of the main thread for the player thread keeps
// serving the player's synchronise calls, so a stop never deadlocks with a
// thread that is inside a callback.
//
// The picture shown is the frame's prepared picture itself, held for the
// player (ZoShownPictures) so that the buffer and cache threads neither
// render into it nor free it while it is shown: the panel paints from it
// under the lock that GetDrawItem hands out.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/frames/zodrawitem.h"
#include "engine/movie/zomovie.h"
#include "engine/playback/zoflalibrary.h"
#include "engine/render/textboxdraw.h"
#include "platform/common/error.h"
#include "platform/gdi/image32.h"
#include "platform/thread/thread.h"

namespace qx::engine {

class ZoFrameManager;
class ZoFrameRenderer;
class ZoBufferManager;
class ZoCacheManager;
class ZoTimer;
struct ZoSelectedFrame;

// The exports' options (engine/export): the player only hands them over.
struct AviExportOptions;
struct SwfExportOptions;
struct SwfPauseButtons;
namespace swf {
struct Object;
}

// What the open document offers the player. Each call runs on the main
// thread; the player thread waits for it.
class ZoPlayerDocument {
 public:
  virtual ~ZoPlayerDocument() = default;
  virtual void StartAllSounds() = 0;
  virtual void PauseAllSounds() = 0;
  virtual void ResumeAllSounds() = 0;
  virtual void StopAllSounds() = 0;
  // A play has ended (after StopAllSounds).
  virtual void PlayerCallbackStop() = 0;
  // The player moved to a frame while stopped.
  virtual void PositionAllSounds() = 0;
  // The pause graphics drawn over a paused movie and where, or null.
  virtual const gdi::Image32* PauseGraphics(int& x, int& y) const {
    (void)x;
    (void)y;
    return nullptr;
  }
  // Where the movie is by the sound being heard, in ms of movie time (frame
  // index x frame duration), or -1 when no sound is heard. Called on the
  // player thread between frames; never blocks for long.
  virtual int64_t SoundClockMs() const { return -1; }
  // The document's current frame; written by the player thread every frame.
  std::atomic<int32_t> nCurrentFrame{0};
};

// The panel the movie is painted on.
class ZoPlayPanel {
 public:
  virtual ~ZoPlayPanel() = default;
  // Marks the panel for repainting. Called from any thread; never blocks
  // (the panel posts its repaint to the main thread).
  virtual void Invalidate() = 0;
  // Paints what is marked, now. Main thread only.
  virtual void Update() = 0;
};

struct ZoBufferCacheSizes {
  int buffer = 0;
  int cache = 0;             // key frames at most
  uint64_t cacheBytes = 0;   // their compressed pictures' memory
};

// The picture to show and the frame it was asked for. `item` is null when
// the frame has no picture (it could not be made). Read it while `lock` is
// held.
struct ZoDrawPicture {
  const ZoDrawItem* item = nullptr;
  int32_t frame = -1;
  std::unique_lock<std::mutex> lock;
};

// What the play panel paints: `source` of `*image` (right and bottom
// exclusive) copied to `dest` in the panel's client coordinates. The image
// is the player's own composed picture, valid until the next DrawSurface,
// ReleaseSurfaces or the player's end. Main thread only.
struct ZoSurfacePaint {
  const gdi::Image32* image = nullptr;
  TRect source;
  TPoint dest;
};

// How the picture is composed: 3 keeps the composed screen-size picture and
// a scaled panel-size copy, both made again only when the frame changed;
// 1 composes straight into a panel-size picture, scaled and clipped (less
// memory); 0 draws nothing.
enum ZoDrawMethod { dmNone = 0, dmBuffered = 1, dm2VideoBuffered = 3 };

class ZoPlayer : public thread::TThread {
 public:
  using FrameCallback = std::function<void(int32_t frame, int32_t frameCount)>;

  // Either may be null (no repaints, no callbacks).
  ZoPlayer(ZoPlayPanel* panel, ZoPlayerDocument* document);
  ~ZoPlayer() override;

  void Terminate() override;

  // ---- set-up
  void SetScale(float scale) { scale_.store(scale); }
  float GetScale() const { return scale_.load(); }
  void SetFramesPerSec(int fps);
  // 0 loaded, 1 wrong file version, other values: cannot open (ZoMovie::LoadMovie).
  [[nodiscard]] int LoadMovie(const std::string& bdmFile, const std::string& sequenceFile, bool* editorFileFound,
                              qx::Error* err = nullptr);
  // The first frame shown comes first: until the panel has painted a
  // picture (PictureShown; SetCurrentFrame when there is no panel), or a
  // play or an export starts, the buffer renders only the frames asked for
  // and the cache waits. Call before the sequence is built.
  void ShowFirstFrameFirst();
  // The panel has painted a picture of the movie (main thread): after the
  // first, the ring and the cache held by ShowFirstFrameFirst may fill.
  void PictureShown();
  // Without the frame cache (an unattended export): the cache gets no
  // slots and never renders. Call before LoadMovie.
  void SetFrameCacheEnabled(bool on) { frameCacheOn_.store(on); }

  // ---- playing (main thread)
  // Refused once the destructor has begun (its stop still calls the
  // document back, which must not start another play).
  void StartPlay(int32_t frame, FrameCallback callback);
  void StopPlay(bool wait);
  void PausePlay();
  void ResumePlay();
  bool IsPlaying() const { return playing_.load(); }
  bool IsPaused() const { return paused_.load(); }

  // ---- moving and drawing (main thread)
  void SetCurrentFrame(int32_t frame);
  int32_t GetCurrentFrame() const { return currentFrame_.load(); }
  void Redraw();
  // Hands out and clears the frame-changed flag.
  ZoDrawPicture GetDrawItem(bool& changed);
  // The redraw flag, handed out and cleared.
  [[nodiscard]] bool TakeRedraw() { return redraw_.exchange(false); }
  void SetDrawPauseImage(bool on);
  void SetDrawClippingRect(bool on);
  void SetDrawInClippingRect(bool on);
  bool DrawPauseImage() const { return drawPauseImage_.load(); }
  bool DrawClippingRect() const { return drawClippingRect_.load(); }
  bool PlayClipped() const { return playClipped_.load(); }

  // ---- painting (main thread)
  // Composes the shown frame for the panel. `update` is the panel's exposed
  // rectangle (client coordinates), the panel size is the picture's size
  // at the scale (clipped: the clipping rectangle's), the offset is where
  // the picture's origin lies in the panel. True: paint `out`; false:
  // nothing to paint (no picture), let the panel's default painting run.
  [[nodiscard]] bool DrawSurface(int32_t& frame, const TRect& update, int panelWidth, int panelHeight,
                   int offsetX, int offsetY, ZoSurfacePaint& out);
  void DrawCursor(gdi::Image32& surface, const gdi::Bitmap& cursor, bool clip, bool scale,
                  int32_t frame, int hotX, int hotY);
  void DrawTextBoxes(gdi::Image32& surface, int32_t frame, bool clip, bool scale);
  // Where DrawCursor (on `cursor`) and DrawTextBoxes draw for `frame`,
  // neither clipped nor scaled: what an overlay drawn onto the screen's
  // picture covers.
  void OverlayAreas(const gdi::Bitmap& cursor, int32_t frame, int hotX, int hotY, std::vector<TRect>* out);
  void DrawTextBox(gdi::Image32& surface, const ActionRecord& text, bool clip, bool scale, int top,
                   int left);
  void DrawBmpToSurface(gdi::Image32& surface, const gdi::Image32& bmp, bool clip, bool scale,
                        int y, int x);
  void DrawClippingRect(gdi::Image32& surface, bool scale, int left, int top, int right,
                        int bottom);
  static TextBoxRegions MakeTextBoxRegions(const TextBoxShape& shape, const TRect& limit) {
    return qx::engine::MakeTextBoxRegions(shape, limit);
  }
  // Frees the composed pictures (they are made again at the next paint).
  void ReleaseSurfaces();
  // Bytes the composed pictures hold (tests, diagnostics).
  size_t ComposedBytes() const { return preBack_.byteSize() + back_.byteSize(); }
  ZoDrawMethod GetDrawMethod() const { return drawMethod_; }
  void SetDrawMethod(ZoDrawMethod m) { drawMethod_ = m; }

  // ---- buffer, cache, clipping
  void SetBufferCacheSize();
  // Sizes from the machine's memory (bytes) and one picture's row pitch
  // (bytes) and height: at most 40 % of all memory, 50 % of the available
  // memory and 2 GB, and no more than kMaxPictures pictures (a movie of a
  // tiny screen would otherwise ask for a slot per byte); the buffer gets
  // half the pictures, 3 to 15, and no more than kMaxRingMemory unless 3
  // pictures take more. The cache keeps its key frames compressed within a
  // budget a user can work beside: a quarter of the available memory and
  // kMaxCacheMemory, or `cacheLimit` bytes when that is lower (the
  // QX_FRAME_CACHE_MB setting; 0 turns the cache off); its key frames are
  // at most as many as that budget holds at kMinPacking times smaller than
  // a picture (a key frame costs the tiles that changed since the last).
  static ZoBufferCacheSizes ComputeBufferCacheSize(uint64_t totalMemory, uint64_t availMemory,
                                                   uint64_t pitch, uint64_t height,
                                                   uint64_t cacheLimit = UINT64_MAX);
  static constexpr uint64_t kMaxPictureMemory = uint64_t(2) << 30;
  static constexpr uint64_t kMaxRingMemory = uint64_t(40) << 20;
  static constexpr uint64_t kMaxCacheMemory = uint64_t(256) << 20;
  static constexpr uint64_t kMinPacking = 256;
  static constexpr uint64_t kMaxPictures = 65536;
  // QX_FRAME_CACHE_MB in bytes; UINT64_MAX when it is not set or not a number.
  static uint64_t FrameCacheLimitSetting();
  void ApplyClipping(const ProgressCallback& progress);
  // The movie's duplicate-image search (engine/render/duplicates.h) with
  // the document's progress callback. Unless `loaded`, the movie is read
  // again from `dataFileName`: the play is stopped and the drawing threads
  // rest while the records change, and the sequence is built again after.
  [[nodiscard]] bool SearchDuplicates(const std::string& dataFileName, const ProgressCallback& progress,
                                      int* duplicates, int* imagesSeen, std::vector<int32_t>* table, bool loaded);
  // Kept for the document's image-cache commands: no image-cache file is
  // written or read.
  [[nodiscard]] bool CreateImagesCache(const ProgressCallback&) { return true; }
  void DeleteImagesCache() {}

  // ---- exports, main thread
  // Declared here so that they are found by the player's name; defined in
  // the export library (qxengine_export, engine/export/zoplayer_exports.cpp),
  // each a one-line hand-over to the export code there. Only a program that
  // links qxengine_export calls them; the player itself never does (the
  // build links this library alone to hold that).
  //
  // Mixes the audible sound tracks into one file (its name in *result);
  // false when there is nothing to mix or the mix failed: MixMovieSound.
  [[nodiscard]] bool PrepareSoundMix(std::string* result, int32_t soundFormat, bool extendToLongest,
                                     bool useBestFormat, int32_t codecId, int32_t compression);
  // False with the reason in *err when the export failed (the file is
  // then removed); a cancel (seen through the progress callback) also
  // removes the file and answers true.
  [[nodiscard]] bool ExportToAVI(const std::string& fileName, const ProgressCallback& progress,
                                 const AviExportOptions& options, Error* err = nullptr);
  // The SWF export. False with the reason in *err when the file could not
  // be made.
  [[nodiscard]] bool ExportToSwf(const std::string& fileName, const ProgressCallback& progress,
                                 const SwfExportOptions& options, Error* err = nullptr);
  // The SWF export's button that plays on at a pause: four placements of
  // the list's first button, or a new one of the pause graphic added to the
  // list; null without a pause graphic. Defined with the SWF export.
  [[nodiscard]] static std::shared_ptr<swf::Object> CreatePauseButton(SwfPauseButtons& buttons);
  void ExportToFLA(const std::string& fileName, const ProgressCallback& progress, int32_t frameRate,
                   const std::vector<int32_t>* duplicates, bool useFramesInfo);

  // ---- what the exports use of the player (main thread)
  // An export has no use for the frame cache: from BeginExportRest on the
  // cache holds no picture and rests, and the buffer keeps at most `ring`
  // pictures, from frame 0; EndExportRest gives both their sizes back and
  // lets them fill again from `frame`.
  struct ExportRest {
    int ring = 0;
    int cache = 0;
  };
  ExportRest BeginExportRest(int ring);
  void EndExportRest(const ExportRest& saved, int32_t frame);
  // Shows frame m for an export: its picture (held while `pic` lives).
  ZoDrawPicture SelectForExport(int32_t m);
  // An export that draws its frames itself from here on: no picture is
  // shown, and the composed pictures and the frame buffer's ring go.
  void ReleasePicturesForExport();
  // Shows `frame` again once an export is over.
  void ShowAfterExport(int32_t frame);

  // ---- the parts
  bool CanExportToFLA() const { return fla_.Loaded(); }
  ZoFlaLibrary& MutableFlaLibrary() { return fla_; }
  const ZoFlaLibrary& FlaLibrary() const { return fla_; }
  ZoMovie* GetMovie() const { return movie_.get(); }
  ZoFrameManager* GetFrameManager() const { return frames_.get(); }
  ZoFrameRenderer* GetRenderer() const { return renderer_.get(); }
  ZoBufferManager* GetBufferManager() const { return buffer_; }
  ZoCacheManager* GetCacheManager() const { return cache_; }
  ZoTimer* GetTimer() const { return timer_.get(); }
  ActionList& actions() { return movie_->actions(); }
  SoundList& sounds() { return movie_->sounds(); }
  ExternalList& externals() { return movie_->externals(); }
  int GetMsPerFrame() const { return msPerFrame_.load(); }
  void SetMsPerFrame(int ms) { msPerFrame_.store(ms > 0 ? ms : 1); }

 protected:
  void Execute() override;

 private:
  // Ends the hold of ShowFirstFrameFirst.
  void ReleaseFirstFrameHold();
  // One play of the thread; its lines are logged under `fn`.
  void PlayOnce(const char* fn);
  // Runs fn on the main thread through the synchronise call, letting a main
  // thread that waits for this thread serve it.
  void SyncCall(const std::function<void()>& fn);
  void SyncDocument(void (ZoPlayerDocument::*call)());
  // Waits for the thread to leave a play; on the main thread it serves the
  // thread's synchronise calls meanwhile.
  void WaitPlayEnded();
  // Makes the selected frame the picture to show.
  void Publish(const ZoSelectedFrame& sel);
  // Lets the shown picture go: nothing is painted until the next Publish.
  void ShowNoPicture();
  void InvalidatePanel(bool updateNow);
  // Clip and scale of the overlay routines, applied to a point / a size.
  void Place(bool clip, bool scale, int& x, int& y) const;
  // Where the cursor of `frame` goes, or false when it is hidden (the
  // caller holds the cursor's canvas lock).
  [[nodiscard]] bool CursorArea(const gdi::Bitmap& cursor, bool clip, bool scale, int32_t frame, int hotX, int hotY, TRect* area);
  const TextBoxList* TextBoxesOf(int32_t frame) const;
  // The draw methods of DrawSurface, logging under `fn`.
  [[nodiscard]] bool DrawMethod3(const char* fn, int32_t& frame, const TRect& update, int pw, int ph, int ox, int oy,
                   ZoSurfacePaint& out);
  [[nodiscard]] bool DrawMethod1(const char* fn, int32_t& frame, const TRect& update, int pw, int ph, int ox, int oy,
                   ZoSurfacePaint& out);
  void Compose(gdi::Image32& s, const ZoDrawItem& item, int32_t frame, bool clip, bool scale);

  ZoPlayPanel* panel_;
  ZoPlayerDocument* doc_;
  ZoFlaLibrary fla_;
  std::unique_ptr<ZoTimer> timer_;
  std::unique_ptr<ZoMovie> movie_;
  std::unique_ptr<ZoFrameRenderer> renderer_;
  std::unique_ptr<ZoFrameManager> frames_;
  ZoBufferManager* buffer_ = nullptr;  // owned by frames_
  ZoCacheManager* cache_ = nullptr;    // owned by frames_

  // Play control: the play and stopped events, and whether the thread is
  // inside a play, guarded by ctl_.
  std::mutex ctl_;
  std::condition_variable ctlCv_;
  bool playEvent_ = false;    // manual reset
  bool stoppedEvent_ = false; // manual reset
  bool inPlay_ = false;
  int syncPending_ = 0;       // synchronise calls of the thread under way
  FrameCallback callback_;
  std::atomic<bool> playing_{false};
  std::atomic<bool> paused_{false};
  std::atomic<bool> closing_{false};  // the destructor has begun: no new play
  std::atomic<bool> firstFrameHold_{false};
  std::atomic<bool> frameCacheOn_{true};

  std::atomic<int32_t> currentFrame_{0};
  std::atomic<int32_t> frameCount_{0};
  std::atomic<int> msPerFrame_{40};
  int64_t baseTime_ = 0;    // player thread only
  int32_t baseFrame_ = 0;   // player thread only
  std::atomic<float> scale_{1.0f};
  std::atomic<bool> frameChanged_{false};
  std::atomic<bool> redraw_{false};
  std::atomic<bool> drawPauseImage_{false};
  std::atomic<bool> drawClippingRect_{false};
  std::atomic<bool> playClipped_{false};
  std::atomic<int> pictureFailures_{0};

  // The picture shown, painted under drawMu_ (one publisher at a time:
  // publishMu_).
  std::mutex publishMu_;
  std::mutex drawMu_;
  // The composed pictures: main thread only.
  ZoDrawMethod drawMethod_ = dm2VideoBuffered;
  gdi::Image32 preBack_;  // screen size, overlays drawn unscaled
  gdi::Image32 back_;     // method 1: panel size; method 3: the exposed part of the panel
  TRect backArea_;        // method 3: the part of the panel back_ holds, and for which
  TPoint backPanel_;      // panel size and
  TRect backClip_;        // source rectangle

  const ZoDrawItem* shown_ = nullptr;  // guarded by drawMu_
  int32_t shownFrame_ = -1;            // guarded by drawMu_
};

}  // namespace qx::engine
