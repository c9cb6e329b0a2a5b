#include "engine/sound/mp3editor.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

#include "diagnostics/log.h"
#include "platform/common/bytes.h"

namespace qx::sound {

namespace {

constexpr size_t kJoinBuffer = 500000;
constexpr int64_t kMaxFile = std::numeric_limits<int32_t>::max();

// kbit/s by [row][index]; rows: MPEG-1 layers 1-3, MPEG-2/2.5 layer 1,
// MPEG-2/2.5 layers 2 and 3.
constexpr int16_t kBitRates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
};
// Hz by [version - 1][index].
constexpr int32_t kSampleRates[3][4] = {
    {44100, 48000, 32000, 0},
    {22050, 24000, 16000, 0},
    {11025, 12000, 8000, 0},
};

// Positioned reads through a window, so that the byte-by-byte frame search
// and the header-by-header index walk cost no system call each.
class BufferedReader {
 public:
  explicit BufferedReader(const SoundFile& f) : f_(f), buf_(kWindow) {}
  [[nodiscard]] int64_t ReadAt(void* dst, size_t n, uint64_t off) {
    if (n > kWindow) return f_.ReadAt(dst, n, off);
    if (off < start_ || off + n > start_ + len_) {
      int64_t r = f_.ReadAt(buf_.data(), kWindow, off);
      if (r < 0) return -1;
      start_ = off;
      len_ = static_cast<size_t>(r);
    }
    size_t have = static_cast<size_t>(std::min<uint64_t>(n, start_ + len_ - off));
    std::memcpy(dst, buf_.data() + (off - start_), have);
    return static_cast<int64_t>(have);
  }

 private:
  static constexpr size_t kWindow = 256 * 1024;
  const SoundFile& f_;
  std::vector<uint8_t> buf_;
  uint64_t start_ = 0;
  size_t len_ = 0;
};

// The first of two consecutive valid frame headers. `info` is left holding
// the second one's header.
[[nodiscard]] bool FindFirstFrame(BufferedReader& r, int64_t fileSize, int64_t* first, MP3FrameInfo* info) {
  uint8_t w[4];
  int64_t p = 0;
  if (r.ReadAt(w, 4, 0) != 4) return false;
  for (;;) {
    *info = DecodeHeader(w);
    if (!IsHeaderValid(*info)) {
      uint8_t b;
      if (r.ReadAt(&b, 1, static_cast<uint64_t>(p) + 4) != 1) return false;
      std::memmove(w, w + 1, 3);
      w[3] = b;
      ++p;
      continue;
    }
    if (fileSize - p - info->frameLength + 2 * info->crcProtected < 1) {
      *info = {};
      p += 4;
      if (r.ReadAt(w, 4, static_cast<uint64_t>(p)) != 4) return false;
      continue;
    }
    uint8_t n[4];
    if (r.ReadAt(n, 4, static_cast<uint64_t>(p) + info->frameLength) != 4) return false;
    MP3FrameInfo next = DecodeHeader(n);
    if (!IsHeaderValid(next)) {
      *info = {};
      ++p;
      if (r.ReadAt(w, 4, static_cast<uint64_t>(p)) != 4) return false;
      continue;
    }
    *first = p;
    *info = next;
    return true;
  }
}

// The size of a layer 3 frame's side information.
int SideInfoBytes(const MP3FrameInfo& in) {
  return in.version == 1 ? (in.channelMode != 3 ? 32 : 17) : (in.channelMode != 3 ? 17 : 9);
}

// Where a Xing or Info tag sits in a layer 3 frame: behind the side
// information.
int XingOffset(const MP3FrameInfo& in) { return 4 + SideInfoBytes(in); }

uint32_t GetBE32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// CRC-16 with the reflected polynomial 0xA001 and start 0, as the LAME tag
// carries it.
uint16_t LameCrc(const uint8_t* p, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : static_cast<uint16_t>(crc >> 1);
  }
  return crc;
}

// An "Info" frame at the head of a constant-rate stream states the
// stream's frame and byte counts (and, in its LAME part, the length and
// the end padding); after a cut, split or join they are set to what the
// file holds, or other players show and seek by the old length. The frame
// is read from `in` at inOff and written to `out` at outOff. `frames`
// leaves out the Info frame, `bytes` counts it. `endMoved`: the stream no
// longer ends where the encoder put its padding.
[[nodiscard]] bool PatchInfoFrame(const SoundFile& in, uint64_t inOff, SoundFile& out, uint64_t outOff, uint32_t frames,
                    uint32_t bytes, bool endMoved) {
  uint8_t h[4];
  if (!in.ReadExact(h, 4, inOff)) return false;
  const MP3FrameInfo fi = DecodeHeader(h);
  if (!IsHeaderValid(fi) || fi.layer != 3) return true;
  std::vector<uint8_t> f(fi.frameLength);
  if (!in.ReadExact(f.data(), f.size(), inOff)) return false;
  size_t p = static_cast<size_t>(XingOffset(fi));
  if (p + 8 > f.size() || std::memcmp(&f[p], "Info", 4) != 0) return true;
  const uint32_t flags = GetBE32(&f[p + 4]);
  p += 8;
  if (flags & 1) {
    if (p + 4 > f.size()) return true;
    PutBE32(&f[p], frames);
    p += 4;
  }
  if (flags & 2) {
    if (p + 4 > f.size()) return true;
    PutBE32(&f[p], bytes);
    p += 4;
  }
  if (flags & 4) p += 100;  // the seek table of a constant rate is linear: still right
  if (flags & 8) p += 4;
  // The LAME part: encoder name, ..., delay and padding at +21, music
  // length at +28, the tag's own CRC over everything before it at +34.
  if (p + 36 <= f.size() && std::isalpha(f[p]) && std::isalpha(f[p + 1]) && std::isalpha(f[p + 2])) {
    if (endMoved) {
      f[p + 22] &= 0xF0;
      f[p + 23] = 0;
    }
    PutBE32(&f[p + 28], bytes);
    const uint16_t crc = LameCrc(f.data(), p + 34);
    f[p + 34] = static_cast<uint8_t>(crc >> 8);
    f[p + 35] = static_cast<uint8_t>(crc);
  }
  return out.WriteAt(f.data(), f.size(), outOff);
}

uint32_t GetBits(const uint8_t* p, size_t bit, int n) {
  uint32_t v = 0;
  for (int i = 0; i < n; ++i, ++bit) v = v << 1 | ((p[bit / 8] >> (7 - bit % 8)) & 1u);
  return v;
}

void PutBits(uint8_t* p, size_t bit, int n, uint32_t v) {
  for (int i = n - 1; i >= 0; --i, ++bit) {
    const uint8_t mask = static_cast<uint8_t>(0x80u >> (bit % 8));
    p[bit / 8] = static_cast<uint8_t>(((v >> i) & 1u) ? p[bit / 8] | mask : p[bit / 8] & ~mask);
  }
}

// The frame check of a protected frame: CRC-16 (polynomial 0x8005, start
// 0xFFFF) over the header's last two bytes and the side information.
uint16_t FrameCrc(const uint8_t* frame, int sideInfo) {
  uint16_t crc = 0xFFFF;
  const auto feed = [&crc](uint8_t b) {
    crc ^= static_cast<uint16_t>(b << 8);
    for (int i = 0; i < 8; ++i)
      crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x8005) : static_cast<uint16_t>(crc << 1);
  };
  feed(frame[2]);
  feed(frame[3]);
  for (int i = 0; i < sideInfo; ++i) feed(frame[6 + i]);
  return crc;
}

// A layer 3 frame made silent by its side information alone: every granule
// codes nothing (no scale factor bits either, so that a decoder reads none
// beyond the empty part), and its main data begins `begin` bytes back,
// reading none of them. The slot's bytes stay: they may hold the main data
// of the frames after it.
void SilenceFrame(uint8_t* frame, const MP3FrameInfo& in, uint32_t begin) {
  const bool lsf = in.version != 1;
  const int channels = in.channelMode == 3 ? 1 : 2;
  uint8_t* side = frame + 4 + (in.crcProtected ? 2 : 0);
  PutBits(side, 0, lsf ? 8 : 9, begin);  // main_data_begin
  // Behind main_data_begin: the private bits, and for MPEG-1 the four
  // scale factor reuse flags of each channel.
  size_t bit = lsf ? 8 + channels : 9 + (channels == 1 ? 5 : 3) + 4 * channels;
  for (int granule = 0; granule < (lsf ? 1 : 2); ++granule) {
    for (int c = 0; c < channels; ++c) {
      PutBits(side, bit, 12 + 9, 0);             // part2_3_length, big_values
      PutBits(side, bit + 29, lsf ? 9 : 4, 0);  // scalefac_compress, behind global_gain
      bit += lsf ? 63 : 59;
    }
  }
  if (in.crcProtected) {
    const uint16_t crc = FrameCrc(frame, SideInfoBytes(in));
    frame[4] = static_cast<uint8_t>(crc >> 8);
    frame[5] = static_cast<uint8_t>(crc);
  }
}

// After a cut, frames[next] and those after it follow other bytes than the
// encoder put before them. A layer 3 frame whose main data begins further
// back than the cut would decode those bytes as its own, a burst of noise;
// it is silenced in `out`, where frame i of `in` lies at its offset + shift.
// A frame's main data may begin no further back than the previous frame's
// (decoders keep the reservoir only from there on), so a silenced frame
// reaches back as far as it may, and the first frame kept is followed by
// the stream as the encoder made it.
[[nodiscard]] bool SilenceCutReservoir(const SoundFile& in, const std::vector<MP3FrameEntry>& frames, size_t next,
                                       int64_t shift, SoundFile& out) {
  uint32_t reach = 0;  // how far back the next frame's main data may begin
  for (size_t i = next; i < frames.size(); ++i) {
    uint8_t f[4 + 2 + 32];
    const uint64_t at = static_cast<uint64_t>(frames[i].offset);
    const int64_t got = in.ReadAt(f, sizeof f, at);
    if (got < 0) return false;
    if (got < 4) return true;
    const MP3FrameInfo fi = DecodeHeader(f);
    if (!IsHeaderValid(fi) || fi.layer != 3) return true;  // layers 1 and 2 keep no reservoir
    const int side = SideInfoBytes(fi), head = 4 + (fi.crcProtected ? 2 : 0);
    if (got < head + side) return true;  // a frame cut short by the file's end
    if (GetBits(f + head, 0, fi.version == 1 ? 9 : 8) <= reach) return true;
    reach = std::min<uint32_t>(reach, fi.version == 1 ? 511 : 255);
    SilenceFrame(f, fi, reach);
    const uint64_t to = static_cast<uint64_t>(static_cast<int64_t>(at) + shift);
    if (!out.WriteAt(f + 4, static_cast<size_t>(head + side - 4), to + 4)) return false;
    reach += static_cast<uint32_t>(std::max(0, frames[i].length - head - side));
  }
  return true;
}

struct ParsedStream {
  bool found = false;
  int64_t fileSize = 0;
  int64_t first = 0;
  MP3FrameInfo info;
  bool tag = false;
  uint8_t tagBytes[128] = {};
  std::vector<MP3FrameEntry> frames;

  bool Usable() const { return found && info.bitRate != -1; }
};

// Finds the stream, its variable-rate marker and tag and, when `index` is
// set, every frame.
[[nodiscard]] bool ParseStream(const SoundFile& f, bool index, ParsedStream* s) {
  s->fileSize = f.Size();
  if (s->fileSize <= 5 || s->fileSize > kMaxFile) return false;
  BufferedReader r(f);
  if (s->fileSize > 128 && r.ReadAt(s->tagBytes, 128, static_cast<uint64_t>(s->fileSize - 128)) == 128 &&
      std::memcmp(s->tagBytes, "TAG", 3) == 0)
    s->tag = true;
  if (!FindFirstFrame(r, s->fileSize, &s->first, &s->info)) return false;
  s->found = true;
  const MP3FrameInfo& in = s->info;
  const int xingAt = XingOffset(in);
  uint8_t x[4];
  if (r.ReadAt(x, 4, static_cast<uint64_t>(s->first + xingAt)) == 4 && std::memcmp(x, "Xing", 4) == 0)
    s->info.bitRate = -1;
  if (!index || s->info.bitRate == -1) return true;
  const int64_t limit = s->fileSize - (s->tag ? 128 : 0);
  s->frames.reserve(static_cast<size_t>(std::max<int64_t>(1000, (limit - s->first) / std::max<int>(1, in.frameLength) + 16)));
  for (int64_t pos = s->first; pos < limit;) {
    uint8_t h[4];
    if (r.ReadAt(h, 4, static_cast<uint64_t>(pos)) != 4) break;
    MP3FrameInfo fi = DecodeHeader(h);
    if (!IsHeaderValid(fi)) break;
    if (fi.bitRate != s->info.bitRate) {
      s->info.bitRate = -1;  // a change of bit rate: not a constant-rate stream
      break;
    }
    s->frames.push_back({static_cast<int32_t>(pos), fi.frameLength});
    pos += fi.frameLength;
  }
  return true;
}

}  // namespace

MP3FrameInfo DecodeHeader(const uint8_t bytes[4]) {
  MP3FrameInfo fi;
  const uint32_t h = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
                     static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  if ((h & 0xFFE00000u) != 0xFFE00000u) return fi;
  static constexpr uint8_t kVersion[4] = {3, 0, 2, 1};
  fi.version = kVersion[(h >> 19) & 3];
  if (fi.version == 0) return fi;
  const uint32_t layerBits = (h >> 17) & 3;
  fi.layer = layerBits == 0 ? 0 : static_cast<uint8_t>(4 - layerBits);
  fi.sampleRate = kSampleRates[fi.version - 1][(h >> 10) & 3];
  fi.crcProtected = ((h >> 16) & 1) == 0;
  fi.channelMode = static_cast<uint8_t>((h >> 6) & 3);
  fi.padding = (h >> 9) & 1;
  if (fi.layer != 0) {
    int row = fi.version == 1 ? fi.layer - 1 : (fi.layer == 1 ? 3 : 4);
    fi.bitRate = kBitRates[row][(h >> 12) & 15];
  }
  fi.frameLength = static_cast<uint16_t>(CalcFrameLength(fi));
  fi.frameDuration = CalcFrameDuration(fi);
  return fi;
}

bool IsHeaderValid(const MP3FrameInfo& fi) {
  return fi.version > 0 && fi.layer > 0 && fi.bitRate >= -1 && fi.bitRate != 0 && fi.sampleRate > 0;
}

int CalcFrameLength(const MP3FrameInfo& fi) {
  if (fi.sampleRate <= 0) return 0;
  const int br = fi.bitRate, sr = fi.sampleRate, pad = fi.padding;
  switch (fi.layer) {
    case 1:
      return (12000 * br / sr + pad) * 4;
    case 2:
      return 144000 * br / sr + pad;
    case 3:
      return fi.version == 1 ? 144000 * br / sr + pad : 144000 * br / (2 * sr) + pad;
    default:
      return 0;
  }
}

float CalcFrameDuration(const MP3FrameInfo& fi) {
  if (fi.sampleRate <= 0) return 0;
  long double samples = fi.layer == 1 ? 384000.0L
                        : (fi.layer == 3 && fi.version != 1) ? 576000.0L
                                                              : 1152000.0L;
  return static_cast<float>(samples / fi.sampleRate);
}

TMP3Editor::TMP3Editor(const std::string& fileName) : SoundDataReader(fileName) {
  LogInfo("%s %s", QX_FUNC, fileName.c_str());
  loaded_ = ParseFile();
  LogInfo("%s Exit, loaded = %d", QX_FUNC, loaded_);
}

TMP3Editor::~TMP3Editor() = default;

bool TMP3Editor::ParseFile() {
  SoundFile f;
  if (!f.OpenRead(fileName_)) {
    LogError("%s Exit, unable to open %s", QX_FUNC, fileName_.c_str());
    return false;
  }
  tag_ = MP3Tag{};
  info_ = MP3FrameInfo{};
  frames_.clear();
  ParsedStream s;
  bool ok = ParseStream(f, true, &s);
  fileSize_ = static_cast<int32_t>(std::clamp<int64_t>(s.fileSize, 0, kMaxFile));
  if (s.tag) {
    tag_.present = true;
    std::memcpy(tag_.id, s.tagBytes, 3);
    std::memcpy(tag_.title, s.tagBytes + 3, 30);
    std::memcpy(tag_.artist, s.tagBytes + 33, 30);
    std::memcpy(tag_.album, s.tagBytes + 63, 30);
    std::memcpy(tag_.year, s.tagBytes + 93, 4);
    std::memcpy(tag_.comment, s.tagBytes + 97, 30);
    tag_.track = s.tagBytes[126];
    tag_.genre = s.tagBytes[127];
  } else {
    const std::string base = FileBaseName(fileName_);
    std::memcpy(tag_.title, base.data(), std::min(base.size(), sizeof tag_.title));
  }
  if (!ok) {
    LogError("%s Exit, no MPEG audio stream in %s", QX_FUNC, fileName_.c_str());
    return false;
  }
  info_ = s.info;
  firstFrame_ = static_cast<int32_t>(s.first);
  dataSize_ = static_cast<uint32_t>(s.fileSize - s.first - (s.tag ? 128 : 0));
  frames_ = std::move(s.frames);
  if (info_.bitRate == -1) {
    LogError("%s Exit, variable bit rate is not supported", QX_FUNC);
    return false;
  }
  LogInfo("%s Exit, %zu frames", QX_FUNC, frames_.size());
  return true;
}

bool TMP3Editor::GetFormat(std::vector<uint8_t>* out) const {
  if (!loaded_ || !out) return false;
  std::vector<uint8_t> b(32, 0);
  const int spf = info_.layer == 1 ? 384 : (info_.layer == 3 && info_.version != 1) ? 576 : 1152;
  StoreLE<uint16_t>(&b[0], 0x0055);
  StoreLE<uint16_t>(&b[2], info_.channelMode == 3 ? 1 : 2);
  StoreLE<uint32_t>(&b[4], static_cast<uint32_t>(info_.sampleRate));
  StoreLE<uint32_t>(&b[8], static_cast<uint32_t>(info_.bitRate * 1000 / 8));
  StoreLE<uint16_t>(&b[12], static_cast<uint16_t>(spf));
  StoreLE<uint16_t>(&b[14], 0);
  StoreLE<uint16_t>(&b[16], 12);
  StoreLE<uint16_t>(&b[18], info_.version);
  StoreLE<uint32_t>(&b[20], info_.padding ? 1 : 2);
  StoreLE<uint16_t>(&b[24], info_.frameLength);
  StoreLE<uint16_t>(&b[26], 1);
  *out = std::move(b);
  return true;
}

bool TMP3Editor::GetFrameCount(int32_t* count) const {
  if (!loaded_ || !count) return false;
  *count = static_cast<int32_t>(frames_.size());
  return true;
}

int32_t TMP3Editor::ReadFrames(std::vector<uint8_t>* out, int32_t first, int32_t count) {
  if (!loaded_ || !readStream_.IsOpen() || !out) return -1;
  out->clear();
  const int32_t total = static_cast<int32_t>(frames_.size());
  if (first < 0 || first >= total) return 0;
  count = std::min(count, total - first);
  if (count < 1) return 0;
  const MP3FrameEntry& a = frames_[static_cast<size_t>(first)];
  const MP3FrameEntry& z = frames_[static_cast<size_t>(first + count - 1)];
  const size_t n = static_cast<size_t>(static_cast<int64_t>(z.offset) + z.length - a.offset);
  out->resize(n);
  int64_t r = readStream_.ReadAt(out->data(), n, static_cast<uint64_t>(a.offset));
  if (r < 0) {
    out->clear();
    return -1;
  }
  out->resize(static_cast<size_t>(r));  // a last frame cut short by the file's end
  return static_cast<int32_t>(r);
}

int TMP3Editor::TimeToFrame(int64_t ms) const {
  if (info_.frameDuration == 0) return 0;
  long double q = static_cast<long double>(ms) / static_cast<long double>(info_.frameDuration);
  if (q >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (q <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(q);
}

bool TMP3Editor::DeleteSample(uint64_t from, int64_t to, qx::Error* err) {
  LogInfo("%s %llu - %lld", QX_FUNC, static_cast<unsigned long long>(from),
          static_cast<long long>(to));
  if (!loaded_) {
    return FailWith(err, QX_FUNC, 0, "!loaded");
  }
  const int count = static_cast<int>(frames_.size());
  const int64_t fromMs = static_cast<int64_t>(std::min<uint64_t>(from, std::numeric_limits<int64_t>::max()));
  const int first = std::max(0, TimeToFrame(fromMs));
  const int last = to < 0 ? count - 1 : std::min(count - 1, TimeToFrame(to));
  if (first >= count || first >= last) {
    LogInfo("%s Exit, nothing to cut", QX_FUNC);
    return true;
  }
  const int64_t start = frames_[static_cast<size_t>(first)].offset;
  const int64_t end = frames_[static_cast<size_t>(last)].offset;
  SoundFile in;
  if (!in.OpenRead(fileName_)) {
    return FailWith(err, QX_FUNC, errno, "unable to open %s", fileName_.c_str());
  }
  const int64_t size = in.Size();
  if (size < end) {
    return FailWith(err, QX_FUNC, 0, "the file changed under the editor");
  }
  TempFile out(fileName_, err);
  const uint64_t head = static_cast<uint64_t>(frames_[0].offset);
  const int64_t lastEnd = static_cast<int64_t>(frames_.back().offset) + frames_.back().length;
  const uint32_t keptFrames = static_cast<uint32_t>(count - (last - first));
  if (!out.IsOpen() || !CopyRange(in, 0, static_cast<uint64_t>(start), out.File(), 0) ||
      !CopyRange(in, static_cast<uint64_t>(end), static_cast<uint64_t>(size - end), out.File(),
                 static_cast<uint64_t>(start)) ||
      !SilenceCutReservoir(in, frames_, static_cast<size_t>(last), start - end, out.File()) ||
      (first > 0 && !PatchInfoFrame(in, head, out.File(), head, keptFrames - 1,
                                    static_cast<uint32_t>(lastEnd - (end - start) - static_cast<int64_t>(head)), false)) ||
      !out.Commit(err)) {
    return FailWith(err, QX_FUNC, errno, "unable to write the cut file");
  }
  const int32_t removed = static_cast<int32_t>(end - start);
  frames_.erase(frames_.begin() + first, frames_.begin() + last);
  for (size_t i = static_cast<size_t>(first); i < frames_.size(); ++i) frames_[i].offset -= removed;
  fileSize_ -= removed;
  dataSize_ -= static_cast<uint32_t>(removed);
  LogInfo("%s Exit", QX_FUNC);
  return true;
}

bool TMP3Editor::SplitFile(const std::string& second, int64_t time, qx::Error* err) {
  LogInfo("%s %s at %lld", QX_FUNC, second.c_str(), static_cast<long long>(time));
  if (!loaded_) {
    return FailWith(err, QX_FUNC, 0, "!loaded");
  }
  const int k = std::max(0, TimeToFrame(time));
  const int count = static_cast<int>(frames_.size());
  if (!(k > 0 && k < count)) {
    return FailWith(err, QX_FUNC, 0, "position outside the stream");
  }
  if (SameFile(second, fileName_)) {
    return FailWith(err, QX_FUNC, 0, "the second file is the file itself");
  }
  SoundFile in;
  if (!in.OpenRead(fileName_)) {
    return FailWith(err, QX_FUNC, errno, "unable to open %s", fileName_.c_str());
  }
  const int64_t size = in.Size();
  const uint64_t lead = static_cast<uint64_t>(frames_[0].offset);
  const uint64_t split = static_cast<uint64_t>(frames_[static_cast<size_t>(k)].offset);
  if (size < static_cast<int64_t>(split)) {
    return FailWith(err, QX_FUNC, 0, "the file changed under the editor");
  }
  const uint64_t rest = static_cast<uint64_t>(size) - split;
  TempFile two(second, err);
  TempFile one(fileName_, err);
  bool ok = two.IsOpen() && one.IsOpen() && CopyRange(in, 0, lead, two.File(), 0) &&
            CopyRange(in, split, rest, two.File(), lead) &&
            SilenceCutReservoir(in, frames_, static_cast<size_t>(k),
                                static_cast<int64_t>(lead) - static_cast<int64_t>(split), two.File()) &&
            CopyRange(in, 0, split, one.File(), 0) &&
            (!tag_.present || (size >= 128 && CopyRange(in, static_cast<uint64_t>(size) - 128, 128,
                                                        one.File(), split))) &&
            PatchInfoFrame(in, lead, one.File(), lead, static_cast<uint32_t>(k - 1),
                           static_cast<uint32_t>(split - lead), true) &&
            two.Commit(err);
  if (ok && !one.Commit(err)) {
    ::unlink(second.c_str());
    ok = false;
  }
  if (!ok) {
    return FailWith(err, QX_FUNC, errno, "unable to write the split files");
  }
  frames_.resize(static_cast<size_t>(k));
  fileSize_ = static_cast<int32_t>(split + (tag_.present ? 128 : 0));
  dataSize_ = static_cast<uint32_t>(split - static_cast<uint64_t>(firstFrame_));
  LogInfo("%s Exit", QX_FUNC);
  return true;
}

bool TMP3Editor::JoinFiles(const std::vector<std::string>& list, const std::string& output, qx::Error* err) {
  LogInfo("%s %zu files into %s", QX_FUNC, list.size(), output.c_str());
  if (list.empty()) {
    return FailWith(err, QX_FUNC, 0, "empty list");
  }
  TempFile out(output, err);
  if (!out.IsOpen()) {
    return FailWith(err, QX_FUNC, errno, "unable to create %s", output.c_str());
  }
  std::vector<uint8_t> buf(kJoinBuffer);
  bool haveTag = false;
  uint8_t keptTag[128];
  MP3FrameInfo joint;
  uint64_t written = 0;
  size_t frameCount = 0;
  SoundFile firstIn;
  uint64_t firstAt = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    SoundFile in;
    ParsedStream s;
    if (!in.OpenRead(list[i]) || !ParseStream(in, true, &s) || !s.Usable()) {
      return FailWith(err, QX_FUNC, 0, "no constant-rate MPEG audio stream in %s",
               list[i].c_str());
    }
    // Frames of another format would give a stream that cannot be edited.
    const MP3FrameInfo& f = s.info;
    if (i == 0) {
      joint = f;
    } else if (f.version != joint.version || f.layer != joint.layer ||
               f.sampleRate != joint.sampleRate || f.bitRate != joint.bitRate ||
               (f.channelMode == 3) != (joint.channelMode == 3)) {
      return FailWith(err, QX_FUNC, 0, "%s has a different format", list[i].c_str());
    }
    frameCount += s.frames.size();
    if (s.tag && !haveTag) {
      haveTag = true;
      std::memcpy(keptTag, s.tagBytes, 128);
    }
    uint64_t pos = static_cast<uint64_t>(s.first);
    const uint64_t end = static_cast<uint64_t>(s.fileSize - (s.tag ? 128 : 0));
    if (written + (end - pos) + 128 > static_cast<uint64_t>(kMaxFile)) {
      return FailWith(err, QX_FUNC, 0, "the result would exceed 2 GiB");
    }
    while (pos < end) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(end - pos, buf.size()));
      if (!in.ReadExact(buf.data(), n, pos) || !out.File().WriteAt(buf.data(), n, written)) {
        return FailWith(err, QX_FUNC, errno, "short read in %s", list[i].c_str());
      }
      pos += n;
      written += n;
    }
    if (i == 0) {
      firstIn = std::move(in);
      firstAt = static_cast<uint64_t>(s.first);
    }
  }
  // The first file's Info frame heads the joined stream (those of the
  // others stay inside it as silent frames and count as frames).
  if (frameCount > 0 && !PatchInfoFrame(firstIn, firstAt, out.File(), 0, static_cast<uint32_t>(frameCount - 1),
                                        static_cast<uint32_t>(written), list.size() > 1)) {
    return FailWith(err, QX_FUNC, errno, "unable to write %s", output.c_str());
  }
  if ((haveTag && !out.File().WriteAt(keptTag, 128, written)) || !out.Commit(err)) {
    return FailWith(err, QX_FUNC, errno, "unable to finish %s", output.c_str());
  }
  LogInfo("%s Exit", QX_FUNC);
  return true;
}

}  // namespace qx::sound
