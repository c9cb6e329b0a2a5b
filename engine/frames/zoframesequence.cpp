// The editor sequence file (".tse"): the frame array as the editor left it,
// saved beside the working data and carried inside the movie. It comes back
// from a movie file, so everything in it is checked before it replaces the
// frames.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <span>
#include <vector>

#include "diagnostics/log.h"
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
  WriteLE<uint8_t>(b, 0, f.bDummy ? 1 : 0);
  WriteLE<int32_t>(b, 4, f.nEndAction);
  WriteLE<int32_t>(b, 8, f.nFirstAction);
  WriteLE<int32_t>(b, 12, f.ptCursor.x);
  WriteLE<int32_t>(b, 16, f.ptCursor.y);
  WriteLE<uint8_t>(b, 20, f.bClick ? 1 : 0);
  WriteLE<int32_t>(b, 24, f.bCursorHidden ? 1 : 0);
  WriteLE<int32_t>(b, 28, f.nMarkerFrame);
  WriteLE<uint8_t>(b, 52, f.nFlags);
}

void PutI32(std::vector<uint8_t>& out, int32_t v) {
  uint8_t b[4];
  StoreLE(b, v);
  out.insert(out.end(), b, b + 4);
}

}  // namespace

bool ZoFrameManager::Save(const std::string& fileName, qx::Error* err) {
  static constexpr const char* fn = "ZoFrameManager::Save";
  if (fileName.empty()) {
    LogError("%s Exit, fname=NULL", fn);
    return qx::SetError(err, "no sequence file name");
  }
  // A new file beside the old one, renamed over it once complete.
  qx::AtomicFile file(fileName, qx::FileMode::kKeepOrUmask, err);
  if (!file.IsOpen()) {
    LogError("%s Exit, failed creating TFileStream", fn);
    return false;
  }
  auto fail = [&](int32_t frame) {
    file.Discard();
    LogError("%s Exit, failed saving frame %d", fn, frame);
    return false;
  };

  const int32_t actions = pZoMovie ? pZoMovie->Count() : 0;
  const uint32_t lastTime =
      pZoMovie && actions > 0 ? static_cast<uint32_t>(pZoMovie->GetActionTime(actions - 1, true)) : 0;
  std::vector<uint8_t> buf;
  buf.reserve(1 << 16);
  buf.resize(kHeaderSize, 0);
  std::span<uint8_t> h(buf.data(), kHeaderSize);
  WriteLE<int32_t>(h, 0, SEQ_VER);
  WriteLE<int32_t>(h, 4, actions);
  WriteLE<int64_t>(h, 8, static_cast<int64_t>(lastTime));
  WriteLE<int32_t>(h, 16, nPrepMetod);
  WriteLE<int32_t>(h, 20, 0);
  WriteLE<int32_t>(h, 24, nFramesPerSec);
  WriteLE<uint8_t>(h, 28, 0);
  WriteLE<int32_t>(h, 29, 1);
  WriteLE<int32_t>(h, 49, nTotalFrames);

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
    LogError("%s Exit, failed saving frame %d", fn, std::max(nTotalFrames - 1, 0));
    return false;
  }
  return true;
}

bool ZoFrameManager::Load(const std::string& fileName) {
  static constexpr const char* fn = "ZoFrameManager::Load";
  if (fileName.empty()) return false;
  struct stat st{};
  if (::stat(fileName.c_str(), &st) != 0) {
    LogError("%s Exit, file doesn't exist", fn);
    return false;
  }
  int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    LogError("%s Exit, failed creating TFileStream", fn);
    return false;
  }
  // Every frame takes at least 53 bytes, so the size bounds what is read.
  if (st.st_size > (int64_t{1} << 32)) {
    ::close(fd);
    LogError("%s Exit, sequence file too large (%lld bytes)", fn, static_cast<long long>(st.st_size));
    return false;
  }
  std::vector<uint8_t> data(static_cast<size_t>(st.st_size));
  size_t got = 0;
  while (got < data.size()) {
    ssize_t r = ::read(fd, data.data() + got, data.size() - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<size_t>(r);
  }
  ::close(fd);
  data.resize(got);
  const std::span<const uint8_t> b(data);

  const int32_t version = ReadLE<int32_t>(b, 0, -1);
  if (version != SEQ_VER) {
    LogError("%s Exit, unsupported sequence version (ver=%d, SEQ_VER=%d)", fn, version, SEQ_VER);
    return false;
  }
  if (!pZoMovie) {
    LogError("%s Exit, pZoMovie=NULL", fn);
    return false;
  }
  const int32_t method = ReadLE<int32_t>(b, 16);
  const int32_t fps = ReadLE<int32_t>(b, 24);
  const int32_t count = ReadLE<int32_t>(b, 49, -1);
  if (b.size() < kHeaderSize || (method != 1 && method != 2) || fps < kMinFramesPerSec ||
      fps > kMaxFramesPerSec || count < 0 ||
      static_cast<uint64_t>(count) > (b.size() - kHeaderSize) / kFrameBlockSize) {
    LogError("%s Exit, bad sequence header (method=%d, fps=%d, frames=%d)", fn, method, fps, count);
    return false;
  }

  const int32_t actions = pZoMovie->Count();
  std::vector<ZOFRAME_INFO> frames(static_cast<size_t>(count));
  size_t pos = kHeaderSize;
  int32_t realFirst = -1, realEnd = 0;  // range of the last real frame
  for (int32_t i = 0; i < count; ++i) {
    auto bad = [&]() {
      LogError("%s Exit, failed loading frame %d", fn, i);
      return false;
    };
    if (!InRange(b.size(), pos, kFrameBlockSize)) return bad();
    const std::span<const uint8_t> blk = b.subspan(pos, kFrameBlockSize);
    pos += kFrameBlockSize;
    ZOFRAME_INFO& f = frames[static_cast<size_t>(i)];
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
    if (dummy > 1 || click > 1 || (hidden != 0 && hidden != 1) || (f.nFlags & ~FRAME_ALL_FLAGS) ||
        f.nMarkerFrame < -1 || f.nMarkerFrame >= count)
      return bad();
    // Ranges lie inside the action list, the real ones one after the other
    // from action 0, each dummy on the range of the real frame before it.
    if (f.nFirstAction < 0 || f.nFirstAction > f.nEndAction || f.nEndAction > actions) return bad();
    if (dummy) {
      if (realFirst < 0 || f.nFirstAction != realFirst || f.nEndAction != realEnd) return bad();
    } else {
      if (f.nFirstAction != realEnd) return bad();
      realFirst = f.nFirstAction;
      realEnd = f.nEndAction;
    }

    const int32_t textLen = ReadLE<int32_t>(b, pos, 0);
    if (InRange(b.size(), pos, 4)) pos += 4;
    if (textLen < 0 || !InRange(b.size(), pos, static_cast<size_t>(textLen))) return bad();
    if (textLen > 0) {
      f.SetMarkerText(reinterpret_cast<const char*>(b.data() + pos), static_cast<size_t>(textLen));
      pos += static_cast<size_t>(textLen);
    }
    const int32_t extra = ReadLE<int32_t>(b, pos, 0);
    if (InRange(b.size(), pos, 4)) pos += 4;
    if (extra < 0 || !InRange(b.size(), pos, static_cast<size_t>(extra))) return bad();
    pos += static_cast<size_t>(extra);
  }
  // The frames must cover exactly the movie's actions; a file that does not
  // belongs to another state of the movie and is not used.
  if (realEnd != actions) {
    LogError("%s Exit, sequence doesn't match the movie (frames=%d, last action=%d, actions=%d)", fn,
             count, realEnd, actions);
    return false;
  }

  pBufferManager->StopBuffer();
  pCacheManager->StopCache();
  ReleaseDrawItems(0, -1);
  pFrames = std::move(frames);
  nTotalFrames = count;
  nPrepMetod = method;
  nFramesPerSec = fps;
  FinalProcessing();
  return true;
}

}  // namespace qx::engine
