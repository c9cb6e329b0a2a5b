#pragma once
// Movies and doubles for the playback tests: a small movie whose every real
// frame paints its own colour into the top-left corner (so a picture tells
// which frame it belongs to), a document that records the callbacks, a
// panel that counts repaints, and a pump that plays the main thread's event
// loop.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/format/actions.h"
#include "engine/frames/zoframemanager.h"
#include "engine/movie/zomovie.h"
#include "engine/playback/zobuffermanager.h"
#include "engine/playback/zocachemanager.h"
#include "engine/playback/zoplayer.h"
#include "platform/gdi/image32.h"
#include "platform/thread/thread.h"
#include "tests/support/engine/movie_builder.h"
#include "tests/support/test_env.h"
#include "tests/support/wait.h"

namespace qx::test {

constexpr int kW = 64, kH = 48;
constexpr uint32_t kBackground = 0x00204060;  // COLORREF of the first picture

inline uint32_t FrameColour(int i) { return 0x00010000u * uint32_t(i % 200 + 20) + 0x0305u * uint32_t(i % 7); }

// `rects` Rectangle records 40 ms apart after a full-screen image; every
// `gapEvery`-th one (when not 0) comes 120 ms after the one before, which
// makes two dummy frames.
inline MovieBuilder ColourMovie(int rects, int gapEvery = 0) {
  MovieBuilder b;
  b.Add(rec::MovieDescription(kW, kH));
  Image img{kW, kH, std::vector<uint32_t>(size_t(kW) * kH, gdi::PixelFromColorRef(kBackground))};
  b.AddImage(rec::ScreenImage(0, 0), img, true);
  for (int i = 0; i < rects; ++i) {
    Rec r = rec::Rectangle(FrameColour(i), 16, 16, 0, 0);
    r.Delay(gapEvery && i % gapEvery == gapEvery - 1 ? 120 : 40);
    b.Add(r);
  }
  return b;
}

// The corner pixel frame f must show: the colour of the last Rectangle up
// to the end of its real frame.
inline uint32_t ExpectedPixel(engine::ZoPlayer& p, int f) {
  engine::ZoFrameManager* fm = p.GetFrameManager();
  int r = fm->FindRealFrame(f, false);
  const engine::ZOFRAME_INFO* fi = fm->GetFrame(r);
  uint32_t c = kBackground;
  for (int a = 0; a < fi->nEndAction; ++a) {
    const engine::ActionRecord* rec = p.GetMovie()->GetAction(a);
    if (rec->Type() == engine::kRectangle) c = rec->Get(engine::act::Rectangle::Colour);
  }
  return gdi::PixelFromColorRef(c);
}

inline uint32_t Corner(const engine::ZoDrawItem* item) {
  return item && !item->surface.empty() ? item->surface.pixel(0, 0) : 0;
}

// The corner of the picture the cache keeps for key frame f; 0 when none.
inline uint32_t KeptCorner(engine::ZoCacheManager* cache, int f) {
  gdi::Image32 s;
  if (!s.Create(kW, kH, false, 0) || !cache->DrawKeyFrame(f, &s, nullptr, nullptr, nullptr)) return 0;
  return s.pixel(0, 0);
}

class RecordingDocument : public engine::ZoPlayerDocument {
 public:
  void StartAllSounds() override { Add("StartAllSounds"); }
  void PauseAllSounds() override { Add("PauseAllSounds"); }
  void ResumeAllSounds() override { Add("ResumeAllSounds"); }
  void StopAllSounds() override { Add("StopAllSounds"); }
  void PlayerCallbackStop() override {
    Add("PlayerCallbackStop");
    ++stops;
    if (onStop) onStop();
  }
  void PositionAllSounds() override { Add("PositionAllSounds"); }
  // The sound being heard, as a device reports it (none unless set).
  int64_t SoundClockMs() const override { return soundClock ? soundClock() : -1; }
  std::function<int64_t()> soundClock;
  void Add(const std::string& s) {
    EXPECT_TRUE(thread::IsMainThread()) << s;
    std::lock_guard<std::mutex> l(mu);
    calls.push_back(s);
  }
  std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> l(mu);
    return calls;
  }
  std::mutex mu;
  std::vector<std::string> calls;
  std::atomic<int> stops{0};
  std::function<void()> onStop;
};

class CountingPanel : public engine::ZoPlayPanel {
 public:
  void Invalidate() override { ++invalidated; }
  void Update() override {
    EXPECT_TRUE(thread::IsMainThread());
    ++updated;
  }
  std::atomic<int> invalidated{0};
  std::atomic<int> updated{0};
};

// Runs the main thread's synchronise queue until `done` or the time-out.
inline bool Pump(const std::function<bool()>& done, int timeoutMs = 20000) {
  if (!test::WaitUntil(done, timeoutMs, [] { thread::DrainSynchronizeQueue(); })) return false;
  thread::DrainSynchronizeQueue();
  return true;
}

// A player on a loaded colour movie, frames built at 25 per second, with
// the given ring and cache sizes (negative: as the machine's memory says).
struct PlayerRig {
  RecordingDocument doc;
  CountingPanel panel;
  std::unique_ptr<engine::ZoPlayer> player;
  // Rigs side by side need files of their own: the players read them.
  std::string file = "movie.bdm";

  bool Load(const MovieBuilder& b, int bufferSize = 6, int cacheSize = 0, bool firstFrameFirst = false) {
    std::string bdm = TestPath(file);
    if (!b.WriteUncompressed(bdm)) return false;
    player = std::make_unique<engine::ZoPlayer>(&panel, &doc);
    if (firstFrameFirst) player->ShowFirstFrameFirst();
    bool seq = false;
    if (player->LoadMovie(bdm, bdm + ".tse", &seq) != 0) return false;
    if (bufferSize >= 0) player->GetBufferManager()->SetBufferSize(bufferSize);
    if (cacheSize >= 0) {
      // A given number of key frames splits the work of these small movies.
      player->GetCacheManager()->SetWalkBound(0);
      player->GetCacheManager()->SetCacheSize(cacheSize);
    }
    player->SetFramesPerSec(25);
    return player->GetFrameManager()->GetNumFrames() > 0;
  }
  engine::ZoFrameManager* fm() { return player->GetFrameManager(); }
  engine::ZoBufferManager* buffer() { return player->GetBufferManager(); }
  engine::ZoCacheManager* cache() { return player->GetCacheManager(); }
  // Nothing may start a play once the rig is going: the callbacks of the
  // last play run while the player is being destroyed.
  ~PlayerRig() {
    doc.onStop = nullptr;
    if (player) {
      player->StopPlay(true);
      player.reset();
    }
  }
};

}  // namespace qx::test
