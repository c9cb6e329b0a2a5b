// The editor sequence file (".tse"): the frame array as the editor left it,
// saved beside the working data and carried inside the movie. It comes back
// from a movie file, so everything in it is checked before it replaces the
// frames.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "diagnostics/log.h"
#include "engine/format/recordpool.h"
#include "engine/frames/zoframemanager.h"
#include "engine/movie/zomovie.h"
#include "platform/common/bytes.h"
#include "platform/common/files.h"

namespace qx::engine {
namespace {

constexpr size_t kHeaderSize = 53;
constexpr size_t kFrameBlockSize = 53;   // bDummy .. nFlags

void PutFrameBlock(std::vector<uint8_t>& out, const ZOFRAME_INFO& f) {
  const size_t at = out.size();
  out.resize(at + kFrameBlockSize, 0);
  std::span<uint8_t> b(out.data() + at, kFrameBlockSize);
  (void)WriteLE<uint8_t>(b, 0, f.bDummy ? 1 : 0);  // inside the 53-byte block
  (void)WriteLE<int32_t>(b, 4, f.nEndAction);  // inside the 53-byte block
  (void)WriteLE<int32_t>(b, 8, f.nFirstAction);  // inside the 53-byte block
  (void)WriteLE<int32_t>(b, 12, f.ptCursor.x);  // inside the 53-byte block
  (void)WriteLE<int32_t>(b, 16, f.ptCursor.y);  // inside the 53-byte block
  (void)WriteLE<uint8_t>(b, 20, f.bClick ? 1 : 0);  // inside the 53-byte block
  (void)WriteLE<int32_t>(b, 24, f.bCursorHidden ? 1 : 0);  // inside the 53-byte block
  (void)WriteLE<int32_t>(b, 28, f.nMarkerFrame);  // inside the 53-byte block
  (void)WriteLE<uint8_t>(b, 52, f.nFlags);  // inside the 53-byte block
}

void PutI32(std::vector<uint8_t>& out, int32_t v) {
  uint8_t b[4];
  StoreLE(b, v);
  out.insert(out.end(), b, b + 4);
}

// The file is read in pieces through one buffer: a whole-file buffer of a
// long movie's sequence would be about 100 MB of fresh pages to fault in.
class SequenceReader {
 public:
  explicit SequenceReader(int fd) : fd_(fd) {
    struct stat st{};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
      size_ = st.st_size;
      buf_.resize(kPiece);
    }
  }
  ~SequenceReader() {
    if (fd_ >= 0) ::close(fd_);
  }
  SequenceReader(const SequenceReader&) = delete;
  SequenceReader& operator=(const SequenceReader&) = delete;

  bool Open() const { return !buf_.empty(); }
  // Bytes taken so far; SeekTo goes back (or on) to such an offset.
  int64_t Taken() const { return taken_; }
  [[nodiscard]] bool SeekTo(int64_t offset) {
    if (::lseek(fd_, offset, SEEK_SET) != offset) return false;
    pos_ = len_ = 0;
    taken_ = offset;
    return true;
  }
  int64_t Size() const { return size_; }
  // Bytes of the file not yet taken.
  int64_t Left() const { return size_ - taken_; }

  // The next n (<= the piece size) bytes in one run, or null when the file
  // ends before them.
  const uint8_t* Next(size_t n) {
    if (len_ - pos_ < n && !Fill(n)) return nullptr;
    const uint8_t* p = buf_.data() + pos_;
    pos_ += n;
    taken_ += static_cast<int64_t>(n);
    return p;
  }
  // Copies up to n bytes; fewer only at the end of the file.
  [[nodiscard]] size_t Take(void* out, size_t n) {
    auto* o = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < n) {
      if (pos_ == len_ && !Fill(1)) break;
      const size_t k = std::min(n - done, len_ - pos_);
      std::memcpy(o + done, buf_.data() + pos_, k);
      pos_ += k;
      done += k;
      taken_ += static_cast<int64_t>(k);
    }
    return done;
  }
  [[nodiscard]] bool Skip(size_t n) {
    while (n > 0) {
      if (pos_ == len_ && !Fill(1)) return false;
      const size_t k = std::min(n, len_ - pos_);
      pos_ += k;
      n -= k;
      taken_ += static_cast<int64_t>(k);
    }
    return true;
  }
  // A 32-bit value, or 0 without taking anything when fewer than 4 bytes
  // are left.
  int32_t Int32OrZero() {
    if (Left() < 4) return 0;
    const uint8_t* p = Next(4);
    return p ? LoadLE<int32_t>(p) : 0;
  }

 private:
  static constexpr size_t kPiece = size_t{1} << 18;

  // Keeps what is unread and reads on until at least n bytes are there.
  [[nodiscard]] bool Fill(size_t n) {
    if (pos_ > 0) {
      std::memmove(buf_.data(), buf_.data() + pos_, len_ - pos_);
      len_ -= pos_;
      pos_ = 0;
    }
    while (len_ < n) {
      const ssize_t r = ::read(fd_, buf_.data() + len_, buf_.size() - len_);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) return false;
      len_ += static_cast<size_t>(r);
    }
    return true;
  }

  int fd_;
  int64_t size_ = 0;
  int64_t taken_ = 0;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, len_ = 0;
};

// What a frame is checked against from the frames before it.
struct FrameReadState {
  int32_t realFirst = -1, realEnd = 0;  // range of the last real frame
};

// Reads and checks the next of count frames into f, setting every field
// but its picture (none while the drawing threads are stopped); its marker
// text is read only with a text buffer.
[[nodiscard]] bool ReadFrame(SequenceReader& in, int32_t count, int32_t actions, ZOFRAME_INFO& f,
               FrameReadState& st, std::vector<char>* text) {
  const uint8_t* p = in.Next(kFrameBlockSize);
  if (!p) return false;
  const std::span<const uint8_t> blk(p, kFrameBlockSize);
  const uint8_t dummy = ReadLE<uint8_t>(blk, 0);
  const uint8_t click = ReadLE<uint8_t>(blk, 20);
  const int32_t hidden = ReadLE<int32_t>(blk, 24);
  f.bDummy = dummy;
  f.nEndAction = ReadLE<int32_t>(blk, 4);
  f.nFirstAction = ReadLE<int32_t>(blk, 8);
  f.ptCursor = {ReadLE<int32_t>(blk, 12), ReadLE<int32_t>(blk, 16)};
  f.bClick = click;
  f.bCursorHidden = hidden;
  f.nMarkerFrame = ReadLE<int32_t>(blk, 28);
  f.nFlags = ReadLE<uint8_t>(blk, 52);
  f.bHasDrawing = 0;
  f.nComplexity = 0;
  f.bKeyFrame.store(0, std::memory_order_relaxed);
  f.pTextBoxes.reset();
  if (text) f.pszMarkerText.reset();
  if (dummy > 1 || click > 1 || (hidden != 0 && hidden != 1) || (f.nFlags & ~FRAME_ALL_FLAGS) ||
      f.nMarkerFrame < -1 || f.nMarkerFrame >= count)
    return false;
  // Ranges lie inside the action list, the real ones one after the other
  // from action 0, each dummy on the range of the real frame before it.
  if (f.nFirstAction < 0 || f.nFirstAction > f.nEndAction || f.nEndAction > actions) return false;
  if (dummy) {
    if (st.realFirst < 0 || f.nFirstAction != st.realFirst || f.nEndAction != st.realEnd) return false;
  } else {
    if (f.nFirstAction != st.realEnd) return false;
    st.realFirst = f.nFirstAction;
    st.realEnd = f.nEndAction;
  }

  // A length the file ends before reads as 0 (a file may stop after the
  // last frame's block).
  const int32_t textLen = in.Int32OrZero();
  if (textLen < 0 || textLen > in.Left()) return false;
  if (textLen > 0 && text) {
    text->resize(static_cast<size_t>(textLen));
    if (in.Take(text->data(), text->size()) != text->size()) return false;
    f.SetMarkerText(text->data(), text->size());
  } else if (!in.Skip(static_cast<size_t>(textLen))) {
    return false;
  }
  const int32_t extra = in.Int32OrZero();
  return extra >= 0 && extra <= in.Left() && in.Skip(static_cast<size_t>(extra));
}

}  // namespace

bool ZoFrameManager::Save(const std::string& fileName, qx::Error* err) {
  if (fileName.empty()) {
    LogError("%s Exit, fname=NULL", QX_FUNC);
    return qx::SetError(err, "no sequence file name");
  }
  // A new file beside the old one, renamed over it once complete.
  qx::AtomicFile file(fileName, qx::FileMode::kKeepOrUmask, err);
  if (!file.IsOpen()) {
    LogError("%s Exit, failed creating TFileStream", QX_FUNC);
    return false;
  }
  auto fail = [&](int32_t frame) {
    file.Discard();
    LogError("%s Exit, failed saving frame %d", QX_FUNC, frame);
    return false;
  };

  const int32_t actions = pZoMovie ? pZoMovie->Count() : 0;
  const uint32_t lastTime =
      pZoMovie && actions > 0 ? static_cast<uint32_t>(pZoMovie->GetActionTime(actions - 1, true)) : 0;
  std::vector<uint8_t> buf;
  buf.reserve(1 << 16);
  buf.resize(kHeaderSize, 0);
  std::span<uint8_t> h(buf.data(), kHeaderSize);
  (void)WriteLE<int32_t>(h, 0, SEQ_VER);  // inside the 53-byte header
  (void)WriteLE<int32_t>(h, 4, actions);  // inside the 53-byte header
  (void)WriteLE<int64_t>(h, 8, static_cast<int64_t>(lastTime));  // inside the 53-byte header
  (void)WriteLE<int32_t>(h, 16, nPrepMetod);  // inside the 53-byte header
  (void)WriteLE<int32_t>(h, 20, 0);  // inside the 53-byte header
  (void)WriteLE<int32_t>(h, 24, nFramesPerSec);  // inside the 53-byte header
  (void)WriteLE<uint8_t>(h, 28, 0);  // inside the 53-byte header
  (void)WriteLE<int32_t>(h, 29, 1);  // inside the 53-byte header
  (void)WriteLE<int32_t>(h, 49, nTotalFrames);  // inside the 53-byte header

  int32_t firstPending = 0;  // first frame whose bytes are still in buf
  for (int32_t i = 0; i < nTotalFrames; ++i) {
    const ZOFRAME_INFO& f = pFrames[i];
    PutFrameBlock(buf, f);
    const char* text = f.pszMarkerText.get();
    const size_t len = text ? std::strlen(text) : 0;
    PutI32(buf, static_cast<int32_t>(len));
    buf.insert(buf.end(), text, text + len);
    PutI32(buf, 0);
    if (buf.size() >= (1 << 16)) {
      if (!file.Write(buf.data(), buf.size(), err)) return fail(firstPending);
      buf.clear();
      firstPending = i + 1;
    }
  }
  if (!file.Write(buf.data(), buf.size(), err))
    return fail(std::min(firstPending, std::max(nTotalFrames - 1, 0)));
  if (!file.Commit(err)) {
    LogError("%s Exit, failed saving frame %d", QX_FUNC, std::max(nTotalFrames - 1, 0));
    return false;
  }
  return true;
}

bool ZoFrameManager::Load(const std::string& fileName) {
  if (fileName.empty()) return false;
  struct stat st{};
  if (::stat(fileName.c_str(), &st) != 0) {
    LogError("%s Exit, file doesn't exist", QX_FUNC);
    return false;
  }
  SequenceReader in(::open(fileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.Open()) {
    LogError("%s Exit, failed creating TFileStream", QX_FUNC);
    return false;
  }
  // Every frame takes at least 53 bytes, so the size bounds what is read.
  if (in.Size() > (int64_t{1} << 32)) {
    LogError("%s Exit, sequence file too large (%lld bytes)", QX_FUNC, static_cast<long long>(in.Size()));
    return false;
  }

  uint8_t head[kHeaderSize] = {};
  const size_t headLen = in.Take(head, kHeaderSize);
  const std::span<const uint8_t> b(head, headLen);
  const int32_t version = ReadLE<int32_t>(b, 0, -1);
  if (version != SEQ_VER) {
    LogError("%s Exit, unsupported sequence version (ver=%d, SEQ_VER=%d)", QX_FUNC, version, SEQ_VER);
    return false;
  }
  if (!pZoMovie) {
    LogError("%s Exit, pZoMovie=NULL", QX_FUNC);
    return false;
  }
  const int32_t method = ReadLE<int32_t>(b, 16);
  const int32_t fps = ReadLE<int32_t>(b, 24);
  const int32_t count = ReadLE<int32_t>(b, 49, -1);
  if (headLen < kHeaderSize || (method != 1 && method != 2) || fps < kMinFramesPerSec ||
      fps > kMaxFramesPerSec || count < 0 ||
      static_cast<uint64_t>(count) > static_cast<uint64_t>(in.Left()) / kFrameBlockSize) {
    LogError("%s Exit, bad sequence header (method=%d, fps=%d, frames=%d)", QX_FUNC, method, fps, count);
    return false;
  }

  const int32_t actions = pZoMovie->Count();
  // The frames must cover exactly the movie's actions; a file that does not
  // belongs to another state of the movie and is not used.
  auto logMismatch = [&](int32_t realEnd) {
    LogError("%s Exit, sequence doesn't match the movie (frames=%d, last action=%d, actions=%d)", QX_FUNC, count,
             realEnd, actions);
  };
  auto accept = [&] {
    nTotalFrames = count;
    nPrepMetod = method;
    nFramesPerSec = fps;
    FinalProcessing();
    return true;
  };
  // With no frames yet (a movie being opened, nothing shown) one pass fills
  // a new array straight from the file while another core faults its pages
  // in ahead of it: on this path fresh memory costs about as much as the
  // reading. A file refused half way leaves no frames.
  if (nTotalFrames == 0) {
    pBufferManager->StopBuffer();
    pCacheManager->StopCache();
    ReleaseDrawItems(0, -1);
    pFrames.clear();
    std::jthread faulting;
    if (static_cast<size_t>(count) > pFrames.capacity()) {
      pFrames.shrink_to_fit();
      pFrames.reserve(static_cast<size_t>(count));
      const size_t bytes = static_cast<size_t>(count) * sizeof(ZOFRAME_INFO);
      recordpool::AdviseLarge(pFrames.data(), bytes);
      try {
        faulting = std::jthread([p = pFrames.data(), bytes] { recordpool::Prefault(p, bytes); });
      } catch (const std::system_error&) {
        // No thread to spare: the pass faults the pages in itself.
      }
    }
    FrameReadState state;
    std::vector<char> text;
    int32_t i = 0;
    for (; i < count; ++i)
      if (!ReadFrame(in, count, actions, pFrames.emplace_back(), state, &text)) break;
    if (faulting.joinable()) faulting.join();
    if (i < count || state.realEnd != actions) {
      if (i < count)
        LogError("%s Exit, failed loading frame %d", QX_FUNC, i);
      else
        logMismatch(state.realEnd);
      pFrames.clear();
      FinalProcessing();
      return false;
    }
    return accept();
  }

  // Two passes over the file: the first checks every frame while the old
  // frames are still shown, the second fills the frame array in place once
  // the drawing threads are stopped. Reading the file twice from the page
  // cache costs less than a second array of a long movie's frames: about
  // 100 MB of fresh pages to fault in and clear, and the old array's to
  // give back.
  const int64_t framesAt = in.Taken();
  {
    ZOFRAME_INFO scratch;
    FrameReadState state;
    for (int32_t i = 0; i < count; ++i)
      if (!ReadFrame(in, count, actions, scratch, state, nullptr)) {
        LogError("%s Exit, failed loading frame %d", QX_FUNC, i);
        return false;
      }
    if (state.realEnd != actions) {
      logMismatch(state.realEnd);
      return false;
    }
  }

  pBufferManager->StopBuffer();
  pCacheManager->StopCache();
  ReleaseDrawItems(0, -1);
  // Frames already there are overwritten field by field (ReadFrame sets
  // them all), sparing a pass that destroys and builds them anew.
  if (static_cast<size_t>(count) > pFrames.capacity()) {
    pFrames.clear();
    pFrames.shrink_to_fit();
    pFrames.reserve(static_cast<size_t>(count));
    recordpool::AdviseLarge(pFrames.data(), static_cast<size_t>(count) * sizeof(ZOFRAME_INFO));
    recordpool::Prefault(pFrames.data(), static_cast<size_t>(count) * sizeof(ZOFRAME_INFO));
  }
  pFrames.resize(static_cast<size_t>(count));
  nTotalFrames = 0;
  bool same = in.SeekTo(framesAt);
  FrameReadState state;
  std::vector<char> text;
  for (int32_t i = 0; same && i < count; ++i)
    same = ReadFrame(in, count, actions, pFrames[static_cast<size_t>(i)], state, &text);
  if (!same || state.realEnd != actions) {
    // The file changed between the passes: the frames are built anew.
    LogError("%s sequence file changed while it was read; frames rebuilt", QX_FUNC);
    pFrames.clear();
    PrepareSequence();
    return false;
  }
  return accept();
}

}  // namespace qx::engine
