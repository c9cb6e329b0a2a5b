// The part joiner of keep-only-last recordings.
#include "recorder/core/joiner.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>

#include "diagnostics/log.h"
#include "engine/format/gzstream.h"
#include "engine/format/qxrfile.h"
#include "engine/format/screenimage.h"
#include "engine/format/stream.h"
#include "engine/sound/soundplayer.h"
#include "platform/common/error.h"
#include "platform/common/paths.h"
#include "recorder/core/zocapturer.h"

namespace qx::recorder {

using engine::ActionRecord;
using engine::TgzStream;
namespace act = engine::act;
namespace fs = std::filesystem;

namespace {

constexpr size_t kBufferSize = 1600000;
constexpr int32_t kMaxRecord = 1600000;
constexpr uint32_t kImageHeaderSize = 66;

struct Entry {
  ActionRecord rec;
  std::string trimmed;  // a trimmed sound file whose bytes replace the record's data
};

struct ConcFile {
  int64_t duration = 0;  // ms, sum of the delays read
  std::list<Entry> records;
  std::string file, filetsc, exb;
  uint64_t bdmLength = 0;  // the tail's uncompressed data size
  std::unique_ptr<TgzStream> tsc, data;

  void Free() {
    for (auto& e : records)
      if (!e.trimmed.empty()) std::remove(e.trimmed.c_str());
    records.clear();
    tsc.reset();
    data.reset();
    if (!filetsc.empty() && filetsc != file + ".tsc") std::remove(filetsc.c_str());
  }
};

// Data outside the part's bdm data marks a damaged record.
bool Inside(uint64_t off, uint64_t size, uint64_t limit) { return off <= limit && size <= limit - off; }

bool DataInside(const ActionRecord& r, uint64_t bdm) {
  switch (r.Type()) {
    case engine::kCursorShape:
    case engine::kRemovedCursorShape:
      return Inside(r.Get(act::CursorShape::DataOffset),
                    uint64_t(r.Get(act::CursorShape::MaskSize)) + r.Get(act::CursorShape::ImageSize), bdm);
    case engine::kScreenImage:
      return Inside(r.Get(act::ScreenImage::DataOffset), r.Get(act::ScreenImage::DataSize), bdm);
    case engine::kSound:
      return Inside(r.Get(act::Sound::DataOffset), r.Get(act::Sound::Size), bdm);
    case engine::kMainSoundTrack:
      return Inside(r.Get(act::MainSoundTrack::DataOffset), r.Get(act::MainSoundTrack::Size), bdm);
    default:
      return true;
  }
}

// An uncompressed image must be exactly its rectangle's pixels.
bool RawImageExact(const ActionRecord& r) {
  if (r.Type() != engine::kScreenImage && r.Type() != engine::kScreenImageEx) return true;
  if (r.Get(act::ScreenImage::Coded) == 1) return true;
  const int64_t w = r.Get(act::ScreenImage::Width), h = r.Get(act::ScreenImage::Height);
  return w > 0 && h > 0 && uint64_t(r.Get(act::ScreenImage::DataSize)) == kImageHeaderSize + uint64_t(w * h * 4);
}

// Copies `size` bytes from `in` at `offset` to `out` in chunks; false when a
// write to `out` failed. A short source ends the copy early.
[[nodiscard]] bool CopyData(engine::TStream& in, uint64_t offset, uint64_t size, engine::TStream& out, std::vector<uint8_t>& buf) {
  if (size == 0) return true;
  if (!in.SetPosition(static_cast<int64_t>(offset))) return true;
  while (size > 0) {
    const int64_t want = static_cast<int64_t>(std::min<uint64_t>(size, buf.size()));
    const int64_t got = in.Read(buf.data(), want);
    if (got <= 0) break;
    if (out.Write(buf.data(), got) != got) return false;
    size -= static_cast<uint64_t>(got);
  }
  return true;
}

// Copies one part's appended action stream into `to`; false when the part
// cannot be read whole.
[[nodiscard]] bool CopyActionPart(const std::string& from, const engine::QXRTail& tail, const std::string& to,
                    std::vector<uint8_t>& buf) {
  engine::TFileStream in(from, engine::TFileStream::kRead);
  engine::TFileStream out(to, engine::TFileStream::kCreate);
  if (!in.IsOpen() || !out.IsOpen()) return false;
  if (!in.SetPosition(tail.ActionOffset())) return false;
  uint64_t left = tail.ActionLength();
  std::vector<uint8_t> all;
  all.reserve(left);
  while (left > 0) {
    const int64_t n = in.Read(buf.data(), static_cast<int64_t>(std::min<uint64_t>(left, buf.size())));
    if (n <= 0) return false;
    all.insert(all.end(), buf.begin(), buf.begin() + n);
    left -= static_cast<uint64_t>(n);
  }
  return out.WriteBuffer(all.data(), static_cast<int64_t>(all.size())) && out.Close();
}

ActionRecord ConvertMainTrack(const ActionRecord& m) {
  ActionRecord s(engine::kSound, act::Sound::kSize);
  const uint32_t size = m.Get(act::MainSoundTrack::Size);
  const int32_t format = m.Get(act::MainSoundTrack::Format);
  s.Set(act::Sound::Size, size);
  s.Set(act::Sound::OldSize, size);
  s.Set(act::Sound::Format, format);
  s.Set(act::Sound::DataOffset, m.Get(act::MainSoundTrack::DataOffset));
  s.Set(act::Sound::Length, -1);
  s.Set(act::Sound::Volume, 100);
  s.SetString(act::Sound::Name, format == 1 ? "maintrack.wav" : format == 2 ? "maintrack.mp3" : "maintrack.snd");
  return s;
}

// Loads one part; false fails the join. Here and in the join's other
// steps `fn` is the join's name for the log lines.
[[nodiscard]] bool LoadPart(const char* fn, ConcFile& cf, const std::string& temp, std::vector<uint8_t>& buf,
              std::vector<uint8_t>& desc, bool newest) {
  engine::QXRTail tail;
  const bool gzip = engine::IsGzipFile(cf.file);
  const bool tailOk = gzip && engine::ReadQXRTail(cf.file, tail);
  std::error_code ec;
  const uint64_t fileSize = fs::file_size(cf.file, ec);
  if (!gzip || !tailOk || ec ||
      uint64_t(tail.ActionOffset()) + tail.ActionLength() + engine::kQXRTailSize > fileSize) {
    LogError("%s incorrect QXR file format %s", fn, cf.file.c_str());
    return false;
  }
  cf.bdmLength = tail.HasBUSB() ? tail.BdmLength() : UINT32_MAX;

  std::string tmp = GetTempCopyName(temp, paths::BaseName(cf.file) + ".tsc");
  if (!tmp.empty()) {
    cf.filetsc = tmp;
    if (!CopyActionPart(cf.file, tail, tmp, buf)) truncate(tmp.c_str(), 0);
  }
  try {
    if (!tmp.empty()) cf.tsc = std::make_unique<TgzStream>(tmp, "rb");
  } catch (...) {
    LogError("%s cannot read %s: %s", fn, tmp.c_str(), CurrentExceptionText().c_str());
    cf.tsc.reset();
  }
  if (!cf.tsc || !cf.tsc->IsOpen()) {
    LogError("%s failed new TFileStream(conc_file->filetsc)", fn);
    return false;
  }
  try {
    cf.data = std::make_unique<TgzStream>(cf.file, "rb");
  } catch (...) {
    LogError("%s cannot read %s: %s", fn, cf.file.c_str(), CurrentExceptionText().c_str());
    cf.data.reset();
  }
  if (!cf.data || !cf.data->IsOpen()) {
    LogError("%s failed new TgzStream(conc_file->file)", fn);
    return false;
  }

  try {
    int insertAt = 0;  // 0: no description read yet
    for (;;) {
      int32_t size = 0;
      if (cf.tsc->Read(&size, 4) != 4) break;
      if (size < engine::kActionHeaderSize || size > kMaxRecord) {
        LogError("%s %s: record of %d bytes, the part ends there", fn, cf.file.c_str(), size);
        break;
      }
      std::memcpy(buf.data(), &size, 4);
      if (!cf.tsc->ReadBuffer(buf.data() + 4, size - 4)) break;  // cut short: the stream ends
      ActionRecord r = ActionRecord::FromBytes({buf.data(), static_cast<size_t>(size)});
      if (r.Delay() > engine::kMaxDelay) r.SetDelay(0);
      cf.duration += r.Delay();
      const int32_t type = r.Type();
      if (type == engine::kMovieDescription) {
        if (size != act::MovieDescription::kSize) {
          LogError("%s %s: description of %d bytes, the part ends there", fn, cf.file.c_str(), size);
          break;
        }
        if (newest) {
          desc.assign(r.Bytes().begin(), r.Bytes().end());
        } else {
          ActionRecord d = ActionRecord::FromBytes(desc);
          if (d.Empty() || r.Get(act::MovieDescription::ScreenWidth) != d.Get(act::MovieDescription::ScreenWidth) ||
              r.Get(act::MovieDescription::ScreenHeight) != d.Get(act::MovieDescription::ScreenHeight) ||
              r.Bytes()[48] != d.Bytes()[48])
            return false;
        }
        insertAt = static_cast<int>(cf.records.size()) + 1;
      }
      if (!DataInside(r, cf.bdmLength) || !RawImageExact(r)) {
        LogError("%s %s: record of type %d points outside its data, dropped", fn, cf.file.c_str(), type);
        continue;
      }
      if (type == engine::kMainSoundTrack && insertAt > 0) {
        auto it = cf.records.begin();
        std::advance(it, std::min<size_t>(insertAt, cf.records.size()));
        cf.records.insert(it, Entry{ConvertMainTrack(r), {}});
        continue;
      }
      if (type == engine::kSound) r.Set(act::Sound::ListEntry, 0);  // a record too short for it reads 0 there anyway
      cf.records.push_back(Entry{std::move(r), {}});
    }
  } catch (const std::exception&) {
    LogError("%s failed with exception", fn);
    return false;
  }
  if (newest && desc.size() != size_t(act::MovieDescription::kSize)) {
    LogError("%s %s has no movie description", fn, cf.file.c_str());
    return false;
  }
  return true;
}

// The image header of the rebuilt picture.
std::array<uint8_t, kImageHeaderSize> PictureHeader(int32_t w, int32_t h) {
  return engine::MakeScreenImageHeader(w, h);
}

[[nodiscard]] bool WriteRecord(TgzStream& out, const ActionRecord& r) {
  const int64_t n = std::min<int64_t>(r.Size(), static_cast<int64_t>(r.BufferSize()));
  return out.Write(r.Bytes().data(), n) == n;
}

}  // namespace

std::string GetTempCopyName(const std::string& folder, const std::string& fileName) {
  const std::string name = paths::BaseName(fileName);
  for (int n = 0; n < 100000; ++n) {
    std::string candidate = paths::Join(folder, "$$" + (n ? std::to_string(n) : std::string()) + name);
    int fd = open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      close(fd);
      return candidate;
    }
    if (errno != EEXIST) return "";
  }
  return "";
}

bool LoadScreenImage(gdi::Image32& out, const ActionRecord& rec, int32_t* width, int32_t* height,
                     engine::TStream& data) {
  LogInfo("%s Enter", QX_FUNC);
  engine::Dib32 dib;
  engine::ScreenImageHeader header;
  switch (engine::ReadScreenImage(data, rec, dib, &header)) {
    case engine::ScreenImageStatus::kOk:
      break;
    case engine::ScreenImageStatus::kBadHeader:
      LogError("%s Exit, failed creating DIB section", QX_FUNC);
      return false;
    case engine::ScreenImageStatus::kCodedTooLong:
      LogWarning("%s rarely case occured. iCompressedSize > bmpsize", QX_FUNC);
      LogError("%s Exit, wrong action data", QX_FUNC);
      return false;
    case engine::ScreenImageStatus::kDecodeFault:
      LogError("%s Exception on ZoCapturer::DecodeRLEBmp", QX_FUNC);
      LogError("%s Exit, wrong action data", QX_FUNC);
      return false;
    case engine::ScreenImageStatus::kShortData:
      LogError("%s Exit, image data shorter than its header claims", QX_FUNC);
      return false;
  }
  if (!out.Create(dib.width, dib.height, true)) {
    LogError("%s Exit, failed creating DIB section", QX_FUNC);
    return false;
  }
  std::memcpy(out.bits(), dib.pixels.data(), out.byteSize());
  if (width) *width = dib.width;
  if (height) *height = dib.height;
  LogInfo("%s Exit", QX_FUNC);
  return true;
}

void DrawActionOnBitmap(gdi::Image32& picture, int32_t width, int32_t height, const ActionRecord& rec,
                        engine::TStream* data, engine::TStream* exb) {
  const int32_t type = rec.Type();
  switch (type) {
    case engine::kScreenImage:
    case engine::kScreenImageEx:
    case engine::kRectangle:
    case engine::kLine:
    case engine::kPoint:
    case engine::kShiftImage:
      break;
    default:
      return;
  }
  if (picture.empty() && !picture.Create(width, height, false, 0xFF000000u)) return;
  switch (type) {
    case engine::kScreenImage:
    case engine::kScreenImageEx: {
      engine::TStream* s = type == engine::kScreenImage ? data : exb;
      gdi::Image32 img;
      if (!s || !LoadScreenImage(img, rec, nullptr, nullptr, *s)) return;
      gdi::BitBlt(picture,
                  {rec.Get(act::ScreenImage::X), rec.Get(act::ScreenImage::Y),
                   std::min(rec.Get(act::ScreenImage::Width), img.width()),
                   std::min(rec.Get(act::ScreenImage::Height), img.height())},
                  img, 0, 0, gdi::Rop::CopyOpaque);
      break;
    }
    case engine::kRectangle: {
      using R = act::Rectangle;
      uint32_t c = rec.Get(R::Colour);
      if (c == R::kButtonFace) c = gdi::kButtonFaceColor;
      gdi::FillRect(picture, rec.Get(R::Left), rec.Get(R::Top), rec.Get(R::Width), rec.Get(R::Height),
                    gdi::PixelFromColorRef(c));
      break;
    }
    case engine::kLine: {
      using L = act::Line;
      gdi::DrawLine(picture, rec.Get(L::X1), rec.Get(L::Y1), rec.Get(L::X2), rec.Get(L::Y2),
                    gdi::PixelFromColorRef(rec.Get(L::Colour)));
      break;
    }
    case engine::kPoint: {
      using P = act::Point;
      gdi::SetPixel(picture, rec.Get(P::X), rec.Get(P::Y), gdi::PixelFromColorRef(rec.Get(P::Colour)));
      break;
    }
    case engine::kShiftImage: {
      using S = act::ShiftImage;
      const int64_t l = rec.Get(S::Left), t = rec.Get(S::Top);
      const int64_t w = int64_t(rec.Get(S::Right)) - l, h = int64_t(rec.Get(S::Bottom)) - t;
      if (w > 0 && h > 0 && w <= INT32_MAX && h <= INT32_MAX)
        gdi::BitBlt(
            picture,
            {static_cast<int>(l), static_cast<int>(t), static_cast<int>(w), static_cast<int>(h)},
            picture, rec.Get(S::SrcX), rec.Get(S::SrcY));
      break;
    }
  }
}

namespace {

// What the join carries from step to step.
struct Join {
  std::string temp;
  std::vector<uint8_t> buf = std::vector<uint8_t>(kBufferSize);
  std::vector<uint8_t> desc;  // the newest part's movie description
  std::list<ConcFile> taken;  // oldest first
  int64_t total = 0;          // ms of the parts taken
  int32_t width = 0, height = 0;
  gdi::Image32 picture;                  // the screen at the cut, when the cut drops pictures
  std::vector<std::string> movedSounds;  // trimmed sounds moved to the cut
  int64_t timeBase = 0;                  // the time of the first record kept
  uint64_t bdmSize = 0, movieLength = 0;

  void FreeAll() {
    for (auto& cf : taken) cf.Free();
    for (auto& s : movedSounds)
      if (!s.empty()) std::remove(s.c_str());
  }
};

// Loads the parts, newest first, until they reach the limit; the taken ones
// go into join.taken oldest first. False (everything freed) when one fails.
[[nodiscard]] bool LoadParts(const char* fn, Join& join, const std::vector<std::string>& names, int64_t limit) {
  for (size_t i = names.size(); i-- > 0;) {
    ConcFile cf;
    cf.file = names[i];
    cf.filetsc = cf.file + ".tsc";
    cf.exb = cf.file + ".exb";
    if (!LoadPart(fn, cf, join.temp, join.buf, join.desc, i + 1 == names.size())) {
      cf.Free();
      for (auto& taken : join.taken) taken.Free();
      return false;
    }
    join.total += cf.duration;
    join.taken.push_front(std::move(cf));
    if (limit != -1 && join.total >= limit) break;
  }
  return true;
}

// Splits the oldest part's records at `cutAt` ms into those before the cut
// and those kept. The cut lies inside the part (the parts after it did not
// reach the limit), so its last record is never dropped. The record whose
// delay spans the cut is the first kept, with the part of its delay after
// the cut.
void SplitAtCut(ConcFile& oldest, int64_t cutAt, std::vector<Entry>& dropped, std::list<Entry>& kept) {
  std::vector<Entry> recs(std::make_move_iterator(oldest.records.begin()),
                          std::make_move_iterator(oldest.records.end()));
  oldest.records.clear();
  int64_t excess = cutAt;
  size_t first = 0;  // first record kept
  for (size_t i = 0; i < recs.size() && excess > 0; ++i) {
    excess -= recs[i].rec.Delay();
    first = i;
  }
  if (excess <= 0 && !recs.empty()) recs[first].rec.SetDelay(static_cast<uint32_t>(-excess));
  const auto firstKept = recs.begin() + static_cast<ptrdiff_t>(first);
  dropped.assign(std::make_move_iterator(recs.begin()), std::make_move_iterator(firstKept));
  kept.assign(std::make_move_iterator(firstKept), std::make_move_iterator(recs.end()));
}

// The sound's first `cut` ms cut off, in a temporary file of its own that
// replaces its data; false when that cannot be done.
[[nodiscard]] bool TrimSound(Join& join, ConcFile& oldest, Entry& e, int64_t cut) {
  const std::string tmp = GetTempCopyName(join.temp, e.rec.GetString(act::Sound::Name));
  if (tmp.empty()) return false;
  bool written = false;
  {
    engine::TFileStream out(tmp, engine::TFileStream::kCreate);
    written = out.IsOpen() &&
              CopyData(*oldest.data, e.rec.Get(act::Sound::DataOffset), e.rec.Get(act::Sound::Size), out, join.buf) &&
              out.Close();
  }
  if (written) {
    sound::TSoundPlayer player;
    if (player.LoadFile(tmp, e.rec.Get(act::Sound::Format)) &&
        player.DeleteSample(e.rec.Get(act::Sound::StartOffset), cut)) {
      player.Reset();
      std::error_code ec;
      const uint64_t size = fs::file_size(tmp, ec);
      if (!ec && size <= UINT32_MAX && e.rec.TrySet(act::Sound::Size, static_cast<uint32_t>(size))) {
        e.trimmed = tmp;
        return true;
      }
    }
  }
  std::remove(tmp.c_str());
  return false;
}

// In place of trimming: the sound starts `cut` ms later into its file.
void ShiftSound(ActionRecord& r, int64_t cut) {
  if (!r.TrySet(act::Sound::StartOffset, static_cast<int32_t>(r.Get(act::Sound::StartOffset) + cut)))
    LogWarning("%s sound record of %d bytes has no start offset: it plays from its start", QX_FUNC, r.Size());
  const int32_t len = r.Get(act::Sound::Length);
  if (len != -1) r.Set(act::Sound::Length, static_cast<int32_t>(std::max<int64_t>(0, len - cut)));  // it holds the start offset after it
}

// Sounds that started before the cut start at it, at the front of `kept`;
// the other records before the cut go to `drop`. Returns how many sounds
// moved.
size_t MoveSoundsToCut(const char* fn, Join& join, ConcFile& oldest, int64_t cutAt, std::vector<Entry>& dropped,
                       std::list<Entry>& kept, std::vector<Entry>& drop) {
  int64_t start = 0;
  for (auto& e : dropped) {
    start += e.rec.Delay();
    if (e.rec.Type() != engine::kSound) {
      drop.push_back(std::move(e));
      continue;
    }
    const int64_t cut = cutAt - start;
    if (!TrimSound(join, oldest, e, cut)) {
      LogWarning("%s sound %s could not be trimmed, shifted instead", fn,
                 e.rec.GetString(act::Sound::Name).c_str());
      ShiftSound(e.rec, cut);
    }
    e.rec.SetDelay(0);
    e.rec.SetTime(0);
    kept.push_front(std::move(e));
    join.movedSounds.push_back(kept.front().trimmed);
  }
  return dropped.size() - drop.size();
}

// The screen at the cut, drawn from the last full-screen image before it.
void DrawPictureAtCut(Join& join, ConcFile& oldest, const std::vector<Entry>& drop) {
  size_t from = 0;
  for (size_t i = drop.size(); i-- > 0;) {
    const ActionRecord& r = drop[i].rec;
    if ((r.Type() == engine::kScreenImage || r.Type() == engine::kScreenImageEx) &&
        r.Get(act::ScreenImage::Width) == join.width && r.Get(act::ScreenImage::Height) == join.height) {
      from = i;
      break;
    }
  }
  std::unique_ptr<TgzStream> exb;
  if (fs::exists(oldest.exb)) {
    exb = std::make_unique<TgzStream>(oldest.exb, "rb");
    if (!exb->IsOpen()) exb.reset();
  }
  for (size_t i = from; i < drop.size(); ++i)
    DrawActionOnBitmap(join.picture, join.width, join.height, drop[i].rec, oldest.data.get(), exb.get());
}

// The cut, at the front of the oldest part taken, `limit` ms before the
// end. Returns the time base: the time of the first kept record that was
// not moved to the cut.
[[nodiscard]] int64_t CutOldestPart(const char* fn, Join& join, int64_t limit) {
  ConcFile& oldest = join.taken.front();
  const int64_t cutAt = join.total - limit;
  std::vector<Entry> dropped, drop;
  std::list<Entry> kept;
  SplitAtCut(oldest, cutAt, dropped, kept);
  const size_t movedCount = MoveSoundsToCut(fn, join, oldest, cutAt, dropped, kept, drop);
  if (!drop.empty()) DrawPictureAtCut(join, oldest, drop);
  for (auto& e : drop)
    if (!e.trimmed.empty()) std::remove(e.trimmed.c_str());
  oldest.records = std::move(kept);
  auto it = oldest.records.begin();
  std::advance(it, std::min(movedCount, oldest.records.size()));
  return it != oldest.records.end() ? it->rec.Time() : 0;
}

// The picture at the cut, coded, as the oldest part's first record; its
// bytes are written in place of that record's data.
std::vector<uint8_t> PutPictureFirst(Join& join) {
  const int32_t width = join.width, height = join.height;
  const auto header = PictureHeader(width, height);
  std::vector<uint32_t> px(size_t(width) * height);
  for (int32_t y = 0; y < height; ++y) {
    const uint32_t* row = join.picture.row(height - 1 - y);
    for (int32_t x = 0; x < width; ++x) px[size_t(y) * width + x] = row[x] & 0x00FFFFFFu;
  }
  const size_t coded = ZoCapturer::EncodeRLEBmp(px.data(), px.size() * 4);
  std::vector<uint8_t> bytes(header.begin(), header.end());
  const auto* p = reinterpret_cast<const uint8_t*>(px.data());
  bytes.insert(bytes.end(), p, p + coded);
  ActionRecord r(engine::kScreenImage, act::ScreenImage::kSize);
  r.Set(act::ScreenImage::Width, width);
  r.Set(act::ScreenImage::Height, height);
  r.Set(act::ScreenImage::Coded, 1);
  join.taken.front().records.push_front(Entry{std::move(r), {}});
  join.picture.Reset();
  return bytes;
}

// The newest part's author information, pause graphics and clipping
// rectangle lead the joined movie.
void MoveHeadersToFront(Join& join) {
  if (join.taken.size() < 2) return;
  ConcFile& oldest = join.taken.front();
  ConcFile& newest = join.taken.back();
  for (auto it = newest.records.begin(); it != newest.records.end();) {
    const int32_t t = it->rec.Type();
    if (t == engine::kAuthorInfo || t == engine::kPauseGraphics || t == engine::kClippingRect) {
      Entry e = std::move(*it);
      it = newest.records.erase(it);
      e.rec.SetDelay(0);
      e.rec.SetTime(0);
      oldest.records.push_front(std::move(e));
    } else {
      ++it;
    }
  }
}

// Records that head a movie: of the first part only.
bool HeaderRecord(int32_t t) {
  return t == engine::kMovieDescription || t == engine::kEditorInformation || t == engine::kAuthorInfo ||
         t == engine::kPauseGraphics || t == engine::kClippingRect;
}

// Copies the record's data to the end of `out` (at `pos`) and points the
// record there; a sound's track number moves up by `keyOffset`, and
// `picture`, when not empty, is written (once) for the first screen image.
[[nodiscard]] bool WriteRecordData(Join& join, ConcFile& cf, Entry& e, TgzStream& out, uint32_t pos, int32_t keyOffset,
                     int32_t& keyMax, std::vector<uint8_t>& picture) {
  ActionRecord& r = e.rec;
  bool ok = true;
  switch (r.Type()) {
    case engine::kCursorShape:
    case engine::kRemovedCursorShape: {
      const uint64_t n = uint64_t(r.Get(act::CursorShape::MaskSize)) + r.Get(act::CursorShape::ImageSize);
      ok = CopyData(*cf.data, r.Get(act::CursorShape::DataOffset), n, out, join.buf);
      r.Set(act::CursorShape::DataOffset, pos);  // a record too short for it has no data sizes either
      break;
    }
    case engine::kScreenImage:
      if (!picture.empty()) {
        ok = out.Write(picture.data(), static_cast<int64_t>(picture.size())) == static_cast<int64_t>(picture.size());
        if (!r.TrySet(act::ScreenImage::DataSize, static_cast<uint32_t>(picture.size())))
          LogWarning("%s screen image record of %d bytes has no data size: the picture is lost", QX_FUNC, r.Size());
        picture.clear();
      } else {
        ok = CopyData(*cf.data, r.Get(act::ScreenImage::DataOffset), r.Get(act::ScreenImage::DataSize), out, join.buf);
      }
      r.Set(act::ScreenImage::DataOffset, pos);  // a record too short for it has no data size either
      break;
    case engine::kSound: {
      int32_t key = r.Get(act::Sound::Track);
      if (key != 0) {
        key += keyOffset;
        r.Set(act::Sound::Track, key);  // it holds the track read from it
        keyMax = std::max(keyMax, key);
      }
      if (!e.trimmed.empty()) {
        engine::TFileStream in(e.trimmed, engine::TFileStream::kRead);
        const int64_t size = in.IsOpen() ? in.Size() : 0;
        ok = in.IsOpen() && CopyData(in, 0, static_cast<uint64_t>(size), out, join.buf);
        r.Set(act::Sound::Size, static_cast<uint32_t>(size));     // TrimSound could set it
        r.Set(act::Sound::OldSize, static_cast<uint32_t>(size));  // only older versions read it
        std::remove(e.trimmed.c_str());
        e.trimmed.clear();
      } else {
        ok = CopyData(*cf.data, r.Get(act::Sound::DataOffset), r.Get(act::Sound::Size), out, join.buf);
      }
      if (!r.TrySet(act::Sound::DataOffset, pos))
        LogWarning("%s sound record of %d bytes has no data offset: its sound is lost", QX_FUNC, r.Size());
      break;
    }
    default:
      break;
  }
  return ok;
}

// Writes the parts' records, times running on from part to part, into the
// joined data (`outfile`) and action stream (`outfiletsc`); each part is
// freed once written. Sets join.bdmSize and join.movieLength.
[[nodiscard]] bool WriteJoinedStreams(const char* fn, Join& join, const std::string& outfile, const std::string& outfiletsc,
                        std::vector<uint8_t>& picture, const std::function<void(int64_t, int64_t)>& report) {
  TgzStream out(outfile, "wb4f");
  TgzStream outTsc(outfiletsc, "wb4f");
  bool ok = out.IsOpen() && outTsc.IsOpen();
  int64_t count = 0, done = 0;
  for (auto& cf : join.taken) count += static_cast<int64_t>(cf.records.size());
  int64_t endTime = -join.timeBase;
  int32_t keyMax = 0;
  bool firstPart = true;
  for (auto& cf : join.taken) {
    const int64_t timeOffset = endTime;
    const int32_t keyOffset = keyMax;
    for (auto& e : cf.records) {
      if (!ok) break;
      ActionRecord& r = e.rec;
      const int32_t t = r.Type();
      const int64_t time = std::max<int64_t>(0, r.Time() + timeOffset);
      const bool header = HeaderRecord(t);
      if (firstPart || !header) endTime = std::max(endTime, time);
      if ((header && !firstPart) || t == engine::kEditorFile || t == engine::kMainSoundTrack ||
          t == engine::kScreenImageEx) {
        if (!e.trimmed.empty()) std::remove(e.trimmed.c_str());
        continue;
      }
      r.SetTime(time);
      const uint64_t pos = static_cast<uint64_t>(out.Position());
      if (pos > UINT32_MAX) {
        LogError("%s data of the joined movie above 4 GiB", fn);
        ok = false;
        break;
      }
      ok = WriteRecordData(join, cf, e, out, static_cast<uint32_t>(pos), keyOffset, keyMax, picture);
      if (ok) ok = WriteRecord(outTsc, r);
      join.movieLength += r.Delay();
      report(count, ++done);
    }
    if (!ok) break;
    firstPart = false;
    cf.Free();
  }
  if (ok) join.bdmSize = static_cast<uint64_t>(out.Position());
  // Both writers are closed (and checked) whatever happened above.
  const bool outClosed = out.Close();
  const bool tscClosed = outTsc.Close();
  if (ok && (!outClosed || !tscClosed)) {
    LogError("%s Failed writing the joined streams: %s", fn, outfile.c_str());
    ok = false;
  }
  return ok;
}

// The action stream and the tail appended behind the joined data.
[[nodiscard]] bool AppendActionsAndTail(const char* fn, const Join& join, const std::string& outfile,
                          const std::string& outfiletsc) {
  std::vector<uint8_t> actions;
  {
    engine::TFileStream in(outfiletsc, engine::TFileStream::kRead);
    if (!in.IsOpen()) {
      LogError("%s Failed opening outfiletsc file to join: %s", fn, outfiletsc.c_str());
      return false;
    }
    const int64_t n = in.Size();
    actions.resize(static_cast<size_t>(std::max<int64_t>(n, 0)));
    if (n < 0 || !in.ReadBuffer(actions.data(), n)) {
      LogError("%s Failed reading %d bytes from outfiletsc file: %s", fn, static_cast<int>(n),
               outfiletsc.c_str());
      return false;
    }
  }
  engine::TFileStream f(outfile, engine::TFileStream::kReadWrite);
  if (!f.IsOpen()) {
    LogError("%s Failed opening outfile file to join: %s", fn, outfile.c_str());
    return false;
  }
  const int64_t offset = f.Seek(0, engine::soFromEnd);
  if (offset < 0 || uint64_t(offset) > UINT32_MAX || actions.size() > UINT32_MAX ||
      !f.WriteBuffer(actions.data(), static_cast<int64_t>(actions.size()))) {
    LogError("%s Failed writing %d bytes to outfile file: %s", fn, static_cast<int>(actions.size()),
             outfile.c_str());
    return false;
  }
  const engine::QXRTail tail =
      engine::QXRTail::Make(join.movieLength, static_cast<uint32_t>(join.bdmSize), static_cast<uint32_t>(offset),
                            static_cast<uint32_t>(actions.size()));
  if (!f.WriteBuffer(tail.Bytes().data(), engine::kQXRTailSize) || !f.Close()) {
    LogError("%s Failed writing tail to outfile file: %s", fn, outfile.c_str());
    return false;
  }
  return true;
}

}  // namespace

bool ConcatenateQXRFiles(const std::string& outfile, const std::vector<std::string>& names,
                         const JoinProgress& progress, int64_t limit) {
  Join join;
  LogInfo("%s Enter", QX_FUNC);
  bool cancel = false;
  auto report = [&](int64_t total, int64_t done) {
    if (progress) progress(total, done, 0, 0, &cancel);
  };
  report(3, 0);
  if (names.empty()) {
    LogError("%s Exit with false, no files", QX_FUNC);
    return false;
  }
  Error tempErr;
  join.temp = paths::PrivateTempDir(&tempErr);
  if (join.temp.empty()) LogError("%s no temporary folder: %s", QX_FUNC, tempErr.Message().c_str());
  const bool loaded = !join.temp.empty() && LoadParts(QX_FUNC, join, names, limit);
  report(3, 1);
  if (!loaded) {
    LogError("%s Exit with false, failed loading files", QX_FUNC);
    return false;
  }
  const ActionRecord description = ActionRecord::FromBytes(join.desc);
  join.width = description.Get(act::MovieDescription::ScreenWidth);
  join.height = description.Get(act::MovieDescription::ScreenHeight);

  ConcFile& oldest = join.taken.front();
  if (limit != -1 && join.total > limit)
    join.timeBase = CutOldestPart(QX_FUNC, join, limit);
  else
    join.timeBase = oldest.records.empty() ? 0 : oldest.records.front().rec.Time();
  report(3, 2);

  // Reassembly: the picture at the cut, the newest part's headers and the
  // description first.
  std::vector<uint8_t> picture;
  if (!join.picture.empty()) picture = PutPictureFirst(join);
  MoveHeadersToFront(join);
  ActionRecord d = description;
  d.SetDelay(0);
  d.SetTime(0);
  oldest.records.push_front(Entry{std::move(d), {}});
  report(3, 3);

  const std::string outfiletsc = outfile + ".tsc";
  std::remove(outfile.c_str());
  std::remove(outfiletsc.c_str());
  bool ok = WriteJoinedStreams(QX_FUNC, join, outfile, outfiletsc, picture, report);
  join.FreeAll();
  ok = ok && join.bdmSize <= UINT32_MAX && AppendActionsAndTail(QX_FUNC, join, outfile, outfiletsc);
  if (!ok) {
    std::remove(outfile.c_str());
    std::remove(outfiletsc.c_str());
    LogInfo("%s exit with false", QX_FUNC);
    return false;
  }
  std::remove(outfiletsc.c_str());
  LogInfo("%s exit with true", QX_FUNC);
  return true;
}

std::string PrevPartName(const std::string& movieName) {
  fs::path p(movieName);
  return (p.parent_path() / (p.stem().string() + "_prev" + p.extension().string())).string();
}

std::string NewPartName(const std::string& movieName) {
  fs::path p(movieName);
  return (p.parent_path() / (p.stem().string() + "_new" + p.extension().string())).string();
}

bool JoinRecordingParts(const std::string& movieName, bool rotated, int64_t limitMs, const JoinWindow& window) {
  const std::string prev = PrevPartName(movieName), joined = NewPartName(movieName);
  bool done = false;
  std::error_code ec;
  // A "_prev" file that this recording did not make (an older recording's,
  // or the user's own) is neither joined nor deleted.
  if (rotated && fs::exists(prev, ec) && fs::exists(movieName, ec)) {
    if (window.show) window.show("Saving movie file...");
    if (ConcatenateQXRFiles(joined, {prev, movieName}, window.progress, limitMs)) {
      // The joined movie takes the movie's place before anything is deleted.
      fs::rename(joined, movieName, ec);
      if (ec) {
        std::error_code ec2;
        fs::copy_file(joined, movieName, fs::copy_options::overwrite_existing, ec2);
        if (!ec2) fs::remove(joined, ec2);
        ec = ec2;
      }
      if (!ec) {
        fs::remove(prev, ec);
        done = true;
      } else {
        LogError("%s cannot move %s to %s", QX_FUNC, joined.c_str(), movieName.c_str());
      }
    }
    if (window.close) window.close();
  }
  fs::remove(prev + ".exb", ec);
  fs::remove(movieName + ".exb", ec);
  return done;
}

}  // namespace qx::recorder
