#include "recorder/core/recovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "diagnostics/log.h"
#include "engine/format/actions.h"
#include "engine/format/gzstream.h"
#include "engine/format/qxrfile.h"
#include "engine/sound/mp3editor.h"
#include "engine/sound/soundconvert.h"
#include "engine/sound/soundplayer.h"
#include "platform/common/error.h"
#include "platform/common/files.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "recorder/core/joiner.h"

namespace qx::recorder {

namespace {

using engine::ActionRecord;
namespace act = engine::act;

uint32_t U32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void PutU32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

int64_t FileSize(const std::string& f) {
  struct stat st;
  return ::stat(f.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Where the gzip member in a file can be closed: after its last block that
// ends on a byte boundary (every sync point is one) and before a limit, or,
// when the member is whole already, after its end.
struct GzipCut {
  bool whole = false;
  int64_t in = -1;   // bytes of the file kept
  uint64_t out = 0;  // uncompressed bytes up to there
  uLong crc = 0;     // their CRC
  // A whole member: its last block boundary before the end (in -1 when
  // none), and the bytes its last blocks hold, so that it can be closed
  // again with more behind them.
  int64_t lastIn = -1;
  uint64_t lastOut = 0;
  uLong lastCrc = 0;
  std::string tail;
};

// What the last blocks of a whole member may hold to be opened again.
constexpr size_t kMaxReopenedTail = 64u << 20;

[[nodiscard]] bool FindGzipCut(const std::string& file, uint64_t limit, GzipCut* cut, Error* why) {
  Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return SetError(why, "cannot open the file", errno);
  z_stream z{};
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return SetError(why, "out of memory");
  std::unique_ptr<uint8_t[]> in(new uint8_t[1 << 18]), out(new uint8_t[1 << 18]);
  uLong crc = crc32(0, nullptr, 0);
  *cut = GzipCut{};
  cut->crc = crc;
  for (;;) {
    if (z.avail_in == 0) {
      const ssize_t n = ::read(fd.get(), in.get(), 1 << 18);
      if (n <= 0) break;
      z.next_in = in.get();
      z.avail_in = static_cast<uInt>(n);
    }
    z.next_out = out.get();
    z.avail_out = 1 << 18;
    const int rc = inflate(&z, Z_BLOCK);
    const size_t produced = (1 << 18) - z.avail_out;
    crc = crc32(crc, out.get(), static_cast<uInt>(produced));
    if (cut->tail.size() + produced <= kMaxReopenedTail) cut->tail.append(reinterpret_cast<char*>(out.get()), produced);
    else cut->lastIn = -2;  // too much to hold: the member stays closed
    if (rc == Z_STREAM_END) {
      cut->whole = true;
      cut->lastIn = cut->lastIn == -2 ? -1 : cut->in;
      cut->lastOut = cut->out;
      cut->lastCrc = cut->crc;
      cut->in = static_cast<int64_t>(z.total_in);
      cut->out = z.total_out;
      cut->crc = crc;
      break;
    }
    if (rc == Z_BUF_ERROR && z.avail_in == 0) continue;
    if (rc != Z_OK) break;  // what follows is damaged
    const bool boundary = (z.data_type & 128) && (z.data_type & 7) == 0 && !(z.data_type & 64);
    if (boundary && (limit == 0 || z.total_in + 18 <= limit)) {
      cut->in = static_cast<int64_t>(z.total_in);
      cut->out = z.total_out;
      cut->crc = crc;
      cut->tail.clear();
      if (cut->lastIn == -2) cut->lastIn = -1;
    }
  }
  inflateEnd(&z);
  if (cut->in < 0) return SetError(why, "no recorded data could be read");
  return true;
}

// Closes the member at the cut, with `extra` bytes (the sound) as its last
// blocks, so the file stays one gzip member; a whole member is only cut
// after its end (nothing can be added to it). The uncompressed size goes to
// *length.
[[nodiscard]] bool EndGzip(const std::string& file, const GzipCut& cut, const std::string& extra, uint64_t* length,
             Error* why) {
  Fd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.get() < 0) return SetError(why, "cannot open the file", errno);
  if (cut.whole) {
    // Anything after it (an append that broke off) goes.
    if (FileSize(file) > cut.in && ::ftruncate(fd.get(), cut.in) != 0)
      return SetError(why, "cannot cut the file", errno);
    *length = cut.out;
    return true;
  }
  std::string blocks;
  if (extra.empty()) {
    blocks.assign("\x03\x00", 2);  // an empty last block of fixed codes
  } else {
    z_stream z{};
    if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      return SetError(why, "out of memory");
    blocks.resize(deflateBound(&z, static_cast<uLong>(extra.size())));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(extra.data()));
    z.avail_in = static_cast<uInt>(extra.size());
    z.next_out = reinterpret_cast<Bytef*>(blocks.data());
    z.avail_out = static_cast<uInt>(blocks.size());
    const int rc = deflate(&z, Z_FINISH);
    blocks.resize(z.total_out);
    deflateEnd(&z);
    if (rc != Z_STREAM_END) return SetError(why, "cannot compress the sound");
  }
  const uLong crc =
      extra.empty() ? cut.crc
                    : crc32_combine(cut.crc,
                                    crc32(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(extra.data()),
                                          static_cast<uInt>(extra.size())),
                                    static_cast<z_off_t>(extra.size()));
  const uint64_t total = cut.out + extra.size();
  uint8_t trailer[8];
  PutU32(trailer, static_cast<uint32_t>(crc));
  PutU32(trailer + 4, static_cast<uint32_t>(total));
  blocks.append(reinterpret_cast<const char*>(trailer), sizeof trailer);
  if (::ftruncate(fd.get(), cut.in) != 0 || !PWriteAll(fd.get(), blocks.data(), blocks.size(), cut.in)) {
    // What was there stays readable up to the cut.
    return SetError(why, "cannot write the movie file", errno);
  }
  *length = total;
  return true;
}

// What a gzip file holds up to where it breaks off.
std::string ReadPrefix(const std::string& file) {
  std::string data;
  engine::TgzStream s(file, "rb");
  if (!s.IsOpen()) return data;
  char buf[65536];
  for (;;) {
    const int64_t n = s.Read(buf, sizeof buf);
    if (n <= 0) break;
    data.append(buf, static_cast<size_t>(n));
  }
  return data;
}

// Writes bytes as one whole gzip member, replacing `file`.
[[nodiscard]] bool WriteGzip(const std::string& file, const void* p, size_t n, Error* why) {
  AtomicFile f(file);
  if (!f.IsOpen()) return SetError(why, "cannot create " + file);
  {
    engine::TgzStream s(f.Path(), "wb6");
    if (!s.IsOpen() || (n > 0 && s.Write(p, int64_t(n)) != int64_t(n)) || !s.Close())
      return SetError(why, "cannot write " + file);
  }
  if (!f.Commit()) return SetError(why, "cannot write " + file);
  return true;
}

// The end of the data a record refers to in its stream (bdm or exb).
uint64_t DataEnd(const ActionRecord& r) {
  switch (r.Type()) {
    case engine::kCursorShape:
    case engine::kRemovedCursorShape:
      return uint64_t(r.Get(act::CursorShape::DataOffset)) + r.Get(act::CursorShape::MaskSize) +
             r.Get(act::CursorShape::ImageSize);
    case engine::kScreenImage:
    case engine::kScreenImageEx:
      return uint64_t(r.Get(act::ScreenImage::DataOffset)) + r.Get(act::ScreenImage::DataSize);
    case engine::kMainSoundTrack:
      return uint64_t(r.Get(act::MainSoundTrack::DataOffset)) + r.Get(act::MainSoundTrack::Size);
    default:
      return 0;
  }
}

// MP3 data: its frames that start within `ms`; an ID3 tag before them
// stays, a frame that broke off and anything after the frames go.
std::string CutMP3(std::string s, uint64_t ms) {
  const auto* b = reinterpret_cast<const uint8_t*>(s.data());
  size_t p = 0;
  if (s.size() >= 10 && s.compare(0, 3, "ID3") == 0)
    p = 10 + (size_t(b[6] & 0x7F) << 21 | size_t(b[7] & 0x7F) << 14 | size_t(b[8] & 0x7F) << 7 | size_t(b[9] & 0x7F));
  size_t end = 0;
  double t = 0;
  for (bool synced = false; p + 4 <= s.size() && t < double(ms);) {
    const sound::MP3FrameInfo f = sound::DecodeHeader(b + p);
    const int n = sound::IsHeaderValid(f) ? sound::CalcFrameLength(f) : 0;
    if (n <= 0) {
      if (synced) break;  // damaged from here on
      ++p;                // still looking for the first frame
      continue;
    }
    if (p + size_t(n) > s.size()) break;
    synced = true;
    p += size_t(n);
    end = p;
    t += sound::CalcFrameDuration(f);
  }
  s.resize(end);
  return s;
}

// The sound side file as the movie takes it: a WAVE file gets its sizes,
// MP3 keeps its whole frames; both are cut to `ms`. Empty when none.
std::string SoundBytes(const std::string& file, uint64_t ms, int32_t* format) {
  std::string s;
  {
    Fd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return s;
    const int64_t size = FileSize(file);
    if (size <= 0) return s;
    s.resize(static_cast<size_t>(size));
    if (!PReadAll(fd.get(), s.data(), s.size(), 0)) return {};
  }
  if (s.size() < 12 || s.compare(0, 4, "RIFF") != 0 || s.compare(8, 4, "WAVE") != 0) {
    *format = 2;
    return CutMP3(std::move(s), ms);
  }
  *format = 1;
  auto* b = reinterpret_cast<uint8_t*>(s.data());
  uint32_t byteRate = 0, align = 1;
  for (size_t p = 12; p + 8 <= s.size();) {
    const uint32_t n = U32(b + p + 4);
    if (s.compare(p, 4, "fmt ") == 0 && p + 8 + 16 <= s.size()) {
      byteRate = U32(b + p + 8 + 8);
      align = std::max<uint32_t>(1, uint16_t(b[p + 8 + 12] | (b[p + 8 + 13] << 8)));
    } else if (s.compare(p, 4, "data") == 0) {
      uint64_t bytes = s.size() - (p + 8);
      if (byteRate > 0) bytes = std::min<uint64_t>(bytes, ms * byteRate / 1000);
      bytes -= bytes % align;
      s.resize(p + 8 + bytes);
      b = reinterpret_cast<uint8_t*>(s.data());
      PutU32(b + p + 4, static_cast<uint32_t>(bytes));
      PutU32(b + 4, static_cast<uint32_t>(s.size() - 8));
      return byteRate > 0 ? s : std::string();
    }
    p += 8 + n + (n & 1);
  }
  return {};
}

}  // namespace

void NoteRecording(const std::string& movie) {
  reg::Key k;
  if (reg::Key::Open(reg::Hive::CurrentUser, kUnfinishedKey, k, true) != reg::Status::Ok ||
      k.SetDword(movie, static_cast<uint32_t>(process::OwnPid())) != reg::Status::Ok)
    LogWarning("%s cannot note %s", QX_FUNC, movie.c_str());
}

void ForgetRecording(const std::string& movie) {
  for (const char* key : {kRotatedKey, kSoundCacheKey, kUnfinishedKey}) {
    reg::Key k;
    if (reg::Key::Open(reg::Hive::CurrentUser, key, k, false) == reg::Status::Ok) k.Delete(movie);
  }
}

void NoteRotation(const std::string& movie, uint32_t limitMs) {
  reg::Key k;
  if (reg::Key::Open(reg::Hive::CurrentUser, kRotatedKey, k, true) != reg::Status::Ok ||
      k.SetDword(movie, limitMs) != reg::Status::Ok)
    LogWarning("%s cannot note %s", QX_FUNC, movie.c_str());
}

std::vector<std::string> UnfinishedRecordings() {
  std::vector<std::string> movies;
  reg::Key k;
  if (reg::Key::Open(reg::Hive::CurrentUser, kUnfinishedKey, k, false) != reg::Status::Ok) return movies;
  std::vector<std::string> names;
  k.EnumValues(names);
  const auto running = process::ListProcesses();
  for (const auto& n : names) {
    uint32_t pid = 0;
    k.GetDword(n, pid);
    bool alive = false;
    // Only another recorder that runs still owns its note (a number can
    // have gone to another program since).
    if (pid != 0 && pid != uint32_t(process::OwnPid()))
      for (const auto& p : running)
        if (uint32_t(p.pid) == pid && p.name.rfind("quellix-recorde", 0) == 0) alive = true;
    if (!alive) movies.push_back(n);
  }
  return movies;
}

namespace {

// The sound of a recording whose MP3 is made at the stop: its WAVE file
// and the encoder, as noted at the start ("codec|path").
bool NotedSoundCache(const std::string& movie, std::string* wave, int* codec) {
  reg::Key k;
  std::string v;
  if (reg::Key::Open(reg::Hive::CurrentUser, kSoundCacheKey, k, false) != reg::Status::Ok ||
      k.GetString(movie, v) != reg::Status::Ok)
    return false;
  const size_t bar = v.find('|');
  if (bar == std::string::npos || bar == 0) return false;
  *codec = std::atoi(v.substr(0, bar).c_str());
  *wave = v.substr(bar + 1);
  return !wave->empty();
}

// The sound the movie takes: its side file, or else the WAVE file of an
// MP3 made at the stop, encoded here as the stop would have. Cut to `ms`.
std::string RecordedSound(const std::string& movie, uint64_t ms, int32_t* format) {
  std::string sound = SoundBytes(movie + ".snd", ms, format);
  std::string wave;
  int codec = 0;
  if (!NotedSoundCache(movie, &wave, &codec)) return sound;
  // A side file that is a WAVE file stands in for an MP3 the stop could
  // not make (a full disk).
  if (sound.empty()) sound = SoundBytes(wave, ms, format);
  if (sound.empty() || *format != 1) return sound;
  // The WAVE file as the stop would have it, then its MP3.
  const std::string cutWave = sound::MakePrivateTempFile(".wav"), mp3 = sound::MakePrivateTempFile(".mp3");
  std::string encoded;
  if (!cutWave.empty() && !mp3.empty()) {
    Fd fd(::open(cutWave.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    if (fd.get() >= 0 && PWriteAll(fd.get(), sound.data(), sound.size(), 0) &&
        sound::TSoundPlayer::ConvertWaveToMP3(cutWave, mp3, codec)) {
      int32_t f = 0;
      encoded = SoundBytes(mp3, ms + 1000, &f);
      if (f != 2) encoded.clear();
    }
  }
  if (!cutWave.empty()) ::unlink(cutWave.c_str());
  if (!mp3.empty()) ::unlink(mp3.c_str());
  if (encoded.empty()) {
    LogError("%s the sound of %s could not be encoded: it goes in as WAVE", QX_FUNC, movie.c_str());
    return sound;
  }
  *format = 2;
  return encoded;
}

// Once the movie is whole its side files go: the sound, the space kept for
// its end, the WAVE file of a sound encoded at the stop.
void RemoveSideFiles(const std::string& movie) {
  for (const char* side : {".snd", ".rsv"}) ::unlink((movie + side).c_str());
  std::string wave;
  int codec = 0;
  if (NotedSoundCache(movie, &wave, &codec)) ::unlink(wave.c_str());
}

}  // namespace

void NoteSoundCache(const std::string& movie, const std::string& wave, int codec) {
  reg::Key k;
  if (reg::Key::Open(reg::Hive::CurrentUser, kSoundCacheKey, k, true) != reg::Status::Ok ||
      k.SetString(movie, std::to_string(codec) + "|" + wave) != reg::Status::Ok)
    LogWarning("%s cannot note %s", QX_FUNC, movie.c_str());
}

std::optional<uint64_t> FinishFromDisk(const std::string& movie, uint64_t fileLimit, Error* err, bool* withSound) {
  const std::string tsc = movie + ".tsc", exb = movie + ".exb";
  engine::QXRTail tail;
  if (withSound) *withSound = false;
  if (engine::ReadQXRTail(movie, tail)) {
    RemoveSideFiles(movie);
    return tail.MovieLength();
  }
  auto refused = [&](const char* why) -> std::optional<uint64_t> {
    SetError(err, why);
    return std::nullopt;
  };
  if (FileSize(movie) < 0) return refused("the movie file is missing");
  const std::string actions = ReadPrefix(tsc);
  // Room for the actions and the tail behind the data part.
  const uint64_t room = actions.size() + 1024 + engine::kQXRTailSize;
  if (fileLimit != 0 && fileLimit <= room) return refused("no room for the movie's actions");
  Error why;  // the reason of the step that failed
  auto failed = [&]() -> std::optional<uint64_t> {
    if (err) *err = why;
    return std::nullopt;
  };
  GzipCut cut;
  if (!FindGzipCut(movie, fileLimit ? fileLimit - room : 0, &cut, &why)) return failed();
  uint64_t bdmLength = cut.out;

  uint64_t exbLength = 0;
  if (FileSize(exb) >= 0) {
    const std::string e = ReadPrefix(exb);
    exbLength = e.size();
    if (!WriteGzip(exb, e.data(), e.size(), &why)) return failed();
  }

  std::string kept;
  uint64_t length = 0;
  bool hasSound = false;
  for (size_t p = 0; p + engine::kActionHeaderSize <= actions.size();) {
    const uint32_t n = U32(reinterpret_cast<const uint8_t*>(actions.data() + p));
    if (n < uint32_t(engine::kActionHeaderSize) || n > uint32_t(engine::kMaxActionSize) || p + n > actions.size()) break;
    const auto rec =
        ActionRecord::FromBytes({reinterpret_cast<const uint8_t*>(actions.data() + p), static_cast<size_t>(n)});
    const uint64_t end = DataEnd(rec);
    if (rec.Type() == engine::kMainSoundTrack) {
      // Kept when the stop had written all of its sound; else it is added
      // below from its side file.
      if (end <= bdmLength && !hasSound) {
        hasSound = true;
        kept.append(actions, p, n);
      }
      p += n;
      continue;
    }
    if (end > (rec.Type() == engine::kScreenImageEx ? exbLength : bdmLength)) break;
    const uint32_t delay = rec.Get(act::Header::Delay);
    length += delay > engine::kMaxDelay ? 0 : delay;
    kept.append(actions, p, n);
    p += n;
  }
  if (kept.empty()) return refused("no recorded actions could be read");

  // The sound goes into the data part's one gzip member, as a stop puts it.
  int32_t format = 1;
  std::string sound;
  const uint64_t soundAt = cut.out;
  if (fileLimit == 0 && !hasSound && (!cut.whole || cut.lastIn >= 0)) sound = RecordedSound(movie, length, &format);
  if (cut.out + sound.size() > UINT32_MAX) sound.clear();
  if (cut.whole && !sound.empty()) {
    // A member closed at the stop (a failed write there): it is opened
    // again at its last block boundary and closed with its last blocks and
    // the sound behind them.
    GzipCut open = cut;
    open.whole = false;
    open.in = cut.lastIn;
    open.out = cut.lastOut;
    open.crc = cut.lastCrc;
    if (!EndGzip(movie, open, cut.tail + sound, &bdmLength, &why)) {
      LogError("%s cannot add the sound to %s: %s", QX_FUNC, movie.c_str(), why.Message().c_str());
      sound.clear();
      // Closed again as it was.
      if (!EndGzip(movie, open, cut.tail, &bdmLength, &why)) return failed();
    }
  } else if (!EndGzip(movie, cut, sound, &bdmLength, &why)) {
    if (sound.empty()) return failed();
    LogError("%s cannot add the sound to %s: %s", QX_FUNC, movie.c_str(), why.Message().c_str());
    sound.clear();
    if (!EndGzip(movie, cut, sound, &bdmLength, &why)) return failed();
  }
  if (!sound.empty()) {
    ActionRecord t(engine::kMainSoundTrack, act::MainSoundTrack::kSize);
    t.Set(act::MainSoundTrack::DataOffset, static_cast<uint32_t>(soundAt));
    t.Set(act::MainSoundTrack::Format, format);
    t.Set(act::MainSoundTrack::Size, static_cast<uint32_t>(sound.size()));
    kept.append(reinterpret_cast<const char*>(t.Bytes().data()), t.Bytes().size());
  }
  if (bdmLength > UINT32_MAX) return refused("the movie is too large");
  if (!WriteGzip(tsc, kept.data(), kept.size(), &why)) return failed();
  if (!engine::AppendActionsAndTail(movie, tsc, length, static_cast<uint32_t>(bdmLength)))
    return refused("cannot write the end of the movie file");
  RemoveSideFiles(movie);
  if (withSound) *withSound = hasSound || !sound.empty();
  LogInfo("%s %s finished, %llu ms", QX_FUNC, movie.c_str(), static_cast<unsigned long long>(length));
  return length;
}

std::optional<uint64_t> RecoverMovie(const std::string& movie, const JoinWindow& window, Error* err) {
  uint32_t limit = 0;
  {
    reg::Key k;
    if (reg::Key::Open(reg::Hive::CurrentUser, kRotatedKey, k, false) == reg::Status::Ok) k.GetDword(movie, limit);
  }
  Error why;
  std::optional<uint64_t> length = FinishFromDisk(movie, 0, &why);
  auto failed = [&]() -> std::optional<uint64_t> {
    if (err) *err = why;
    return std::nullopt;
  };
  if (!length) {
    // Ended inside a rotation, before the new part held anything: the part
    // moved aside is the recording's last whole one and takes the name back.
    // A new part that failed for any other reason is reported as it is.
    if (limit == 0 || (why.what != "the movie file is missing" && why.what != "no recorded data could be read" &&
                       why.what != "no recorded actions could be read"))
      return failed();
    const std::string prev = PrevPartName(movie);
    engine::QXRTail tail;
    if (!engine::ReadQXRTail(prev, tail) || ::rename(prev.c_str(), movie.c_str()) != 0) return failed();
    for (const char* side : {".tsc", ".snd"}) ::unlink((movie + side).c_str());
    if (::rename((prev + ".exb").c_str(), (movie + ".exb").c_str()) != 0) ::unlink((movie + ".exb").c_str());
    LogInfo("%s %s taken back from its previous part", QX_FUNC, movie.c_str());
    return tail.MovieLength();
  }
  if (limit == 0) return length;
  if (JoinRecordingParts(movie, true, limit, window)) {
    engine::QXRTail tail;
    if (engine::ReadQXRTail(movie, tail)) length = tail.MovieLength();
    LogInfo("%s %s joined with its previous part, %llu ms", QX_FUNC, movie.c_str(),
            static_cast<unsigned long long>(*length));
  }
  return length;
}

std::string MovieLengthText(uint64_t ms) {
  const uint64_t h = ms / 3600000, m = ms / 60000 % 60, s = ms / 1000 % 60, c = ms / 10 % 100;
  char b[64];
  std::string t;
  if (h > 0) t += std::to_string(h) + "h ";
  if (h > 0 || m > 0) {
    std::snprintf(b, sizeof b, "%02llum ", static_cast<unsigned long long>(m));
    t += b;
  }
  std::snprintf(b, sizeof b, "%02llu.%02llus", static_cast<unsigned long long>(s), static_cast<unsigned long long>(c));
  return t + b;
}

}  // namespace qx::recorder
