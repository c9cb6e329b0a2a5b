// The scripted source: a virtual screen and the records a script lists.
// One command a line ('#' starts a comment); rectangles are left top right
// bottom, colours RRGGBB in hex:
//   version N | ring BYTES | screen W H [BPP]     settings, read at attach
//   pointer unknown       setting: the pointer's place cannot be read until
//                         something puts it somewhere
//   draw L T R B C        paint, then a drawing record with the image
//   noise L T R B SEED    the same with pseudo-random pixels (data that
//                         does not compress)
//   text L T R B C WORDS  the same with the drawn text
//   fill L T R B C        paint, then a solid-fill record
//   copy L T R B SX SY    screen-to-screen copy
//   copyfill L T R B SX SY C   a record with copy and fill both set
//   hide | show X Y | move X Y   pointer hidden, shown, moved
//   shape W H HX HY       a new pointer shape (colour with alpha)
//   full                  a full-screen image record
//   kind N                an empty record of kind N
//   tag N                 the tag of the records that follow
//   wait MS               a pause of the source
//   stop:                 the lines after it are sent when the stop escape
//                         arrives, before the stop result is set
#include <condition_variable>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/timer/clock.h"
#include "platform/zocap/source.h"

namespace qx::zocap {
namespace {

class ScriptSource final : public Source {
 public:
  explicit ScriptSource(std::string file) : file_(std::move(file)) {}
  ~ScriptSource() override { Join(); }

  bool Open(Error* err) override {
    std::ifstream in(file_);
    if (!in) return SetError(err, "cannot read " + file_);
    std::string line;
    bool atStop = false;
    while (std::getline(in, line)) {
      if (auto h = line.find('#'); h != std::string::npos) line.resize(h);
      std::istringstream ls(line);
      std::string cmd;
      if (!(ls >> cmd)) continue;
      if (cmd == "version") ls >> version_;
      else if (cmd == "ring") ls >> ring_;
      else if (cmd == "screen") {
        ls >> w_ >> h_;
        if (!(ls >> bpp_)) bpp_ = 32;
      } else if (cmd == "pointer") {
        std::string how;
        ls >> how;
        pointerKnown_ = how != "unknown";
      } else if (cmd == "stop:") atStop = true;
      else (atStop ? atStop_ : lines_).push_back(line);
    }
    if (w_ <= 0 || h_ <= 0 || w_ > 8192 || h_ > 8192) return false;
    screen_.assign(size_t(w_) * h_, 0xFFFFFF);
    return true;
  }
  int Width() const override { return w_; }
  int Height() const override { return h_; }
  int BitsPerPixel() const override { return bpp_; }
  uint32_t Version() const override { return version_; }
  uint32_t RingSize() const override { return ring_; }

  void Start(RingWriter* ring, bool, bool) override {
    Join();
    ring_w_ = ring;
    stop_ = false;
    thread_ = std::thread([this] {
      for (const auto& l : lines_) {
        {
          // A paused device adds nothing.
          std::unique_lock<std::mutex> lk(pauseMu_);
          pauseCv_.wait(lk, [&] { return !paused_ || stop_; });
        }
        if (stop_) break;
        Run(l);
      }
    });
  }
  void SetPaused(bool paused) override {
    std::lock_guard<std::mutex> l(pauseMu_);
    paused_ = paused;
    pauseCv_.notify_all();
  }
  void FullScreen() override {
    std::lock_guard<std::mutex> l(mu_);
    PutWhole(kFullScreen);
  }
  void Stop() override {
    Join();
    if (!ring_w_) return;
    for (const auto& l : atStop_) Run(l);
    ring_w_ = nullptr;
  }
  bool Grab(int x, int y, int w, int h, std::vector<uint32_t>& px) override {
    std::lock_guard<std::mutex> l(mu_);
    px = Region(x, y, w, h);
    return true;
  }
  bool Cursor(CursorImage& out) override {
    std::lock_guard<std::mutex> l(mu_);
    out = cursor_;
    return true;
  }
  bool CursorPos(int& x, int& y) override {
    std::lock_guard<std::mutex> l(mu_);
    if (!pointerKnown_) return false;
    x = cx_;
    y = cy_;
    return true;
  }
  void SetCursorPos(int x, int y) override {
    std::lock_guard<std::mutex> l(mu_);
    cx_ = x;
    cy_ = y;
    pointerKnown_ = true;
  }

 private:
  void Join() {
    {
      std::lock_guard<std::mutex> l(pauseMu_);
      stop_ = true;
      paused_ = false;
      pauseCv_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
  }
  // Bottom-up pixels of a rectangle of the virtual screen (clipped reads
  // outside give white).
  std::vector<uint32_t> Region(int x, int y, int w, int h) const {
    std::vector<uint32_t> px(size_t(w) * h, 0xFFFFFF);
    for (int row = 0; row < h; ++row)
      for (int col = 0; col < w; ++col) {
        int sx = x + col, sy = y + row;
        if (sx >= 0 && sy >= 0 && sx < w_ && sy < h_)
          px[size_t(h - 1 - row) * w + col] = screen_[size_t(sy) * w_ + sx];
      }
    return px;
  }
  void Paint(int l, int t, int r, int b, uint32_t c) {
    for (int y = std::max(t, 0); y < std::min(b, h_); ++y)
      for (int x = std::max(l, 0); x < std::min(r, w_); ++x) screen_[size_t(y) * w_ + x] = c & 0xFFFFFFu;
  }
  void PutWhole(uint8_t kind) {
    Send([&] { return PutImage(*ring_w_, {.kind = kind, .w = w_, .h = h_, .tag = tag_}, Region(0, 0, w_, h_)); });
  }
  // Retries while the ring is full, as long as the source runs.
  template <class F>
  void Send(F put) {
    const int64_t deadline = timer::GetClock().NowNs() + 10'000'000'000LL;
    while (ring_w_ && !put() && timer::GetClock().NowNs() < deadline) ring_w_->WaitSpace(20);
  }
  std::vector<uint8_t> Record(uint8_t kind, int l = 0, int t = 0, int r = 0, int b = 0) {
    std::vector<uint8_t> rec(kRecordSize, 0);
    rec[rec::Kind] = kind;
    Put<int32_t>(rec.data(), rec::Left, l);
    Put<int32_t>(rec.data(), rec::Top, t);
    Put<int32_t>(rec.data(), rec::Right, r);
    Put<int32_t>(rec.data(), rec::Bottom, b);
    Put<uint32_t>(rec.data(), rec::Tag, tag_);
    Put<int32_t>(rec.data(), rec::CursorX, cx_);
    Put<int32_t>(rec.data(), rec::CursorY, cy_);
    StampNow(rec.data());
    return rec;
  }
  static uint32_t ColorRef(uint32_t rgb) {
    return (rgb & 0xFF) << 16 | (rgb & 0xFF00) | (rgb >> 16 & 0xFF);
  }

  void Run(const std::string& line) {
    std::istringstream ls(line);
    std::string cmd;
    ls >> cmd;
    int l = 0, t = 0, r = 0, b = 0, sx = 0, sy = 0;
    std::string hex;
    std::unique_lock<std::mutex> lock(mu_);
    if (cmd == "draw" || cmd == "text" || cmd == "noise") {
      ls >> l >> t >> r >> b >> hex;
      if (cmd == "noise") {
        uint32_t seed = static_cast<uint32_t>(std::stoul(hex));
        for (int y = std::max(t, 0); y < std::min(b, h_); ++y)
          for (int x = std::max(l, 0); x < std::min(r, w_); ++x)
            screen_[size_t(y) * w_ + x] = (seed = seed * 1664525u + 1013904223u) >> 8;
      } else {
        Paint(l, t, r, b, std::stoul(hex, nullptr, 16));
      }
      std::u16string text;
      if (cmd == "text") {
        std::string rest;
        std::getline(ls >> std::ws, rest);
        text.assign(rest.begin(), rest.end());
      }
      auto px = Region(l, t, r - l, b - t);
      const ImageHead head{.kind = kDrawing, .left = l, .top = t, .w = r - l, .h = b - t, .text = text, .tag = tag_};
      Send([&] { return PutImage(*ring_w_, head, px); });
    } else if (cmd == "fill") {
      ls >> l >> t >> r >> b >> hex;
      uint32_t c = std::stoul(hex, nullptr, 16);
      Paint(l, t, r, b, c);
      auto rec = Record(kDrawing, l, t, r, b);
      rec[rec::Fill] = 1;
      Put<uint32_t>(rec.data(), rec::FillColour, ColorRef(c));
      Send([&] { return ring_w_->Put(rec.data(), nullptr, 0); });
    } else if (cmd == "copy" || cmd == "copyfill") {
      ls >> l >> t >> r >> b >> sx >> sy;
      auto src = Region(sx, sy, r - l, b - t);
      for (int y = 0; y < b - t; ++y)
        for (int x = 0; x < r - l; ++x)
          if (l + x >= 0 && t + y >= 0 && l + x < w_ && t + y < h_)
            screen_[size_t(t + y) * w_ + l + x] = src[size_t(b - t - 1 - y) * (r - l) + x];
      auto rec = Record(kDrawing, l, t, r, b);
      rec[rec::Copy] = 1;
      Put<int32_t>(rec.data(), rec::SrcX, sx);
      Put<int32_t>(rec.data(), rec::SrcY, sy);
      if (cmd == "copyfill" && (ls >> hex)) {
        rec[rec::Fill] = 1;
        Put<uint32_t>(rec.data(), rec::FillColour, ColorRef(std::stoul(hex, nullptr, 16)));
      }
      Send([&] { return ring_w_->Put(rec.data(), nullptr, 0); });
    } else if (cmd == "hide") {
      auto rec = Record(kCursorHidden);
      Send([&] { return ring_w_->Put(rec.data(), nullptr, 0); });
    } else if (cmd == "show" || cmd == "move") {
      ls >> cx_ >> cy_;
      pointerKnown_ = true;
      auto rec = Record(cmd == "show" ? kCursorShown : kCursorMoved);
      Send([&] { return ring_w_->Put(rec.data(), nullptr, 0); });
    } else if (cmd == "shape") {
      CursorImage c;
      ls >> c.width >> c.height >> c.hotX >> c.hotY;
      if (c.width <= 0 || c.height <= 0 || c.width > 256 || c.height > 256) return;
      c.argb.assign(size_t(c.width) * c.height, 0xFF000000u);
      cursor_ = c;
      Send([&] { return PutCursorShape(*ring_w_, c); });
    } else if (cmd == "full") {
      PutWhole(kFullScreen);
    } else if (cmd == "kind") {
      int k = 0;
      ls >> k;
      auto rec = Record(static_cast<uint8_t>(k));
      Send([&] { return ring_w_->Put(rec.data(), nullptr, 0); });
    } else if (cmd == "tag") {
      ls >> tag_;
    } else if (cmd == "wait") {
      int ms = 0;
      ls >> ms;
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
  }

  std::string file_;
  uint32_t version_ = kProtocolVersion;
  uint32_t ring_ = 8u << 20;
  int w_ = 64, h_ = 48, bpp_ = 32;
  std::vector<std::string> lines_, atStop_;

  std::mutex mu_;  // the virtual screen, the pointer and the tag
  std::vector<uint32_t> screen_;  // top-down 0x00RRGGBB
  CursorImage cursor_{8, 8, 0, 0, std::vector<uint32_t>(64, 0xFF000000u)};
  int cx_ = 0, cy_ = 0;
  bool pointerKnown_ = true;
  uint32_t tag_ = 0;
  RingWriter* ring_w_ = nullptr;
  std::atomic<bool> stop_{false};
  std::mutex pauseMu_;
  std::condition_variable pauseCv_;
  bool paused_ = false;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Source> MakeScriptSource(const std::string& file) { return std::make_unique<ScriptSource>(file); }

}  // namespace qx::zocap
