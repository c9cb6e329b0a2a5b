/*
 * Edits RIFF/WAVE files by copying byte ranges. The constructor reads the header into the format
 * and chunk fields. Each cut or split copies the wanted ranges of the current file into a
 * TempFile, rewrites the data and RIFF sizes with PatchSizes, and commits it over the target.
 * Afterwards data_, fileSize_ and riff_ are updated from what was written, so later edits on the
 * same object use the new layout without reading the header again. Join, convert and create are
 * static and work on paths; every failure is reported through FailWith into the optional error.
 */
#include "engine/sound/waveeditor.h"

#include <algorithm>
#include <unistd.h>

#include <cstring>
#include <limits>

#include "engine/sound/pcmconvert.h"
#include "diagnostics/log.h"
#include "platform/common/bytes.h"

namespace qx::sound {

namespace {

constexpr uint64_t kMax32 = std::numeric_limits<uint32_t>::max();
constexpr size_t kJoinBuffer = 500000;

[[nodiscard]] bool WriteU32(SoundFile& f, uint64_t off, uint32_t v) {
  uint8_t b[4];
  StoreLE<uint32_t>(b, v);
  return f.WriteAt(b, 4, off);
}

// Writes "data" + size at dataOffset - 8 and the RIFF size (file size - 8).
[[nodiscard]] bool PatchSizes(SoundFile& f, uint64_t dataOffset, uint64_t dataSize) {
  // The RIFF size comes from the file's real length, so it stays right whatever chunks follow the
  // data. Both values must fit their 32-bit fields, or nothing is written and false is returned.
  int64_t size = f.Size();
  if (size < 8 || dataOffset < 8) return false;
  if (dataSize > kMax32 || static_cast<uint64_t>(size) - 8 > kMax32) return false;
  uint8_t hdr[8];
  StoreLE<uint32_t>(hdr, FourCC("data"));
  StoreLE<uint32_t>(hdr + 4, static_cast<uint32_t>(dataSize));
  return f.WriteAt(hdr, 8, dataOffset - 8) &&
         WriteU32(f, 4, static_cast<uint32_t>(static_cast<uint64_t>(size) - 8));
}

}  // namespace

TWaveEditor::TWaveEditor(const std::string& fileName, const WaveFormat* format)
    : SoundDataReader(fileName) {
  LogInfo("%s %s", QX_FUNC, fileName.c_str());
  bool exists = FileExists(fileName);
  // A missing file is created empty only when a format is given. Without one the editor stays
  // unloaded, and cut and split fail with "!loaded".
  if (!exists && format) exists = CreateEmptyFile(fileName, *format);
  loaded_ = exists && ReadHeader();
  LogInfo("%s Exit, loaded = %d", QX_FUNC, loaded_);
}

TWaveEditor::~TWaveEditor() = default;

bool TWaveEditor::ReadHeader() {
  WaveHeader h;
  if (!ReadWaveHeader(fileName_, &h)) {
    LogError("%s Exit, unable to read the header of %s", QX_FUNC, fileName_.c_str());
    // The format is cleared so that a failed reread leaves no stale format behind.
    format_ = {};
    return false;
  }
  format_ = std::move(h.format);
  riff_ = h.riff;
  fmt_ = h.fmt;
  data_ = h.data;
  fileSize_ = h.fileSize;
  return true;
}

int64_t TWaveEditor::FrameOf(int64_t ms) const {
  // The product of rate and milliseconds is taken in 128 bits and then clamped, so huge times
  // saturate instead of wrapping. For example, 44100 Hz at 1500 ms gives 66150000 / 1000 = 66150.
  __int128 v = static_cast<__int128>(format_.samplesPerSec) * ms / 1000;
  if (v > std::numeric_limits<int64_t>::max()) return std::numeric_limits<int64_t>::max();
  if (v < std::numeric_limits<int64_t>::min()) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

bool TWaveEditor::GetFormat(std::vector<uint8_t>* out) const {
  if (!loaded_ || !out) return false;
  WaveFormat f = format_;
  // cbSize and the extra bytes are dropped, so Bytes gives exactly the 18-byte record even when
  // the file's format had extra data.
  f.cbSize = 0;
  f.extra.clear();
  *out = f.Bytes();
  return true;
}

bool TWaveEditor::GetFormat(WaveFormat* out) const {
  if (!loaded_ || !out) return false;
  *out = format_;
  out->cbSize = 0;
  out->extra.clear();
  return true;
}

bool TWaveEditor::GetFormat(const std::string& fileName, WaveFormat* out) {
  WaveHeader h;
  // Only formats that ReadWaveHeader reports as PCM pass; this includes extensible files it turned
  // into PCM.
  if (!ReadWaveHeader(fileName, &h) || h.format.formatTag != kWaveFormatPcm) return false;
  *out = h.format;
  out->cbSize = 0;
  out->extra.clear();
  return true;
}

bool TWaveEditor::CreateEmptyFile(const std::string& fileName, const WaveFormat& format, qx::Error* err) {
  LogInfo("%s %s", QX_FUNC, fileName.c_str());
  // The 44-byte header: RIFF size 36 is 44 - 8, the 16-byte fmt record starts at 20, and an empty
  // data chunk starts at 36.
  std::vector<uint8_t> b(44);
  StoreLE<uint32_t>(&b[0], FourCC("RIFF"));
  StoreLE<uint32_t>(&b[4], 36);
  StoreLE<uint32_t>(&b[8], FourCC("WAVE"));
  StoreLE<uint32_t>(&b[12], FourCC("fmt "));
  StoreLE<uint32_t>(&b[16], 16);
  std::vector<uint8_t> f16 = format.Bytes16();
  std::memcpy(&b[20], f16.data(), 16);
  StoreLE<uint32_t>(&b[36], FourCC("data"));
  StoreLE<uint32_t>(&b[40], 0);
  // The header is built beside the target and committed, so a file of that name is replaced only
  // by a complete header.
  TempFile out(fileName, err);
  if (!out.IsOpen() || !out.File().WriteAt(b.data(), b.size(), 0) || !out.Commit(err)) {
    return FailWith(err, QX_FUNC, errno, "unable to write %s", fileName.c_str());
  }
  return true;
}

bool TWaveEditor::DeleteSample(int64_t from, int64_t to, qx::Error* err) {
  LogInfo("%s %lld - %lld", QX_FUNC, static_cast<long long>(from),
          static_cast<long long>(to));
  if (!loaded_) {
    return FailWith(err, QX_FUNC, 0, "!loaded");
  }
  const uint64_t ba = format_.blockAlign;
  // Both ends are clamped at frame 0, and to = -1 means the end of the data. At 44100 Hz 16-bit
  // mono (block align 2), from 1000 and to 2000 give frames 44100 to 88200. That is bytes 88200 to
  // 176400 past the data offset, so 88200 bytes are removed.
  const int64_t first = std::max<int64_t>(0, FrameOf(from));
  const int64_t last = to == -1 ? static_cast<int64_t>(data_.size / ba)
                                : std::max<int64_t>(0, FrameOf(to));
  // A start past the data, or an empty or reversed range, is not an error: the file is left as it
  // is and true is returned.
  if (first > last || static_cast<unsigned __int128>(first) * ba > data_.size) {
    LogInfo("%s Exit, nothing to cut", QX_FUNC);
    return true;
  }
  const uint64_t start = data_.dataOffset + static_cast<uint64_t>(first) * ba;
  // The end is clamped to the data size, so a `to` beyond the sound cuts only to the end of the
  // data and never into the chunks after it.
  const uint64_t end =
      data_.dataOffset +
      static_cast<uint64_t>(std::min<unsigned __int128>(static_cast<unsigned __int128>(last) * ba,
                                                        data_.size));
  if (start >= end) {
    LogInfo("%s Exit, start >= end", QX_FUNC);
    return true;
  }

  SoundFile in;
  if (!in.OpenRead(fileName_)) {
    return FailWith(err, QX_FUNC, errno, "unable to open %s", fileName_.c_str());
  }
  // The byte ranges come from the header read earlier, so a file now shorter than the cut end
  // means it changed meanwhile.
  const int64_t size = in.Size();
  if (size < 0 || static_cast<uint64_t>(size) < end) {
    return FailWith(err, QX_FUNC, 0, "the file changed under the editor");
  }
  TempFile out(fileName_, err);
  const uint64_t newData = data_.size - (end - start);
  // The head up to the cut start is copied as is. Everything from the cut end on, trailing chunks
  // included, is moved down to start, and then the sizes are patched.
  if (!out.IsOpen() || !CopyRange(in, 0, start, out.File(), 0) ||
      !CopyRange(in, end, static_cast<uint64_t>(size) - end, out.File(), start) ||
      !PatchSizes(out.File(), data_.dataOffset, newData) || !out.Commit(err)) {
    return FailWith(err, QX_FUNC, errno, "unable to write the cut file");
  }
  // The cached sizes now describe the new file; newData fits in 32 bits because it is smaller than
  // the old data size.
  data_.size = static_cast<uint32_t>(newData);
  fileSize_ = static_cast<uint64_t>(size) - (end - start);
  riff_.size = static_cast<uint32_t>(fileSize_ - 8);
  LogInfo("%s Exit", QX_FUNC);
  return true;
}

bool TWaveEditor::SplitFile(const std::string& second, int64_t position, qx::Error* err) {
  LogInfo("%s %s at %lld", QX_FUNC, second.c_str(), static_cast<long long>(position));
  if (!loaded_) {
    return FailWith(err, QX_FUNC, 0, "!loaded");
  }
  // The position is in ms. The split frame must lie strictly inside the data, so both parts get at
  // least one frame, and it must fit in 32 bits.
  const int64_t k64 = FrameOf(position);
  const uint64_t ba = format_.blockAlign;
  if (k64 <= 0 || k64 > std::numeric_limits<int32_t>::max() ||
      static_cast<uint64_t>(k64) * ba >= data_.size) {
    return FailWith(err, QX_FUNC, 0, "position outside the data");
  }
  // Both parts would otherwise be committed to the same path.
  if (SameFile(second, fileName_)) {
    return FailWith(err, QX_FUNC, 0, "the second file is the file itself");
  }
  const uint64_t splitBytes = static_cast<uint64_t>(k64) * ba;
  const uint64_t split = data_.dataOffset + splitBytes;
  const uint64_t dataEnd = data_.dataOffset + data_.size;

  SoundFile in;
  if (!in.OpenRead(fileName_)) {
    return FailWith(err, QX_FUNC, errno, "unable to open %s", fileName_.c_str());
  }
  const int64_t size = in.Size();
  if (size < 0 || static_cast<uint64_t>(size) < dataEnd) {
    return FailWith(err, QX_FUNC, 0, "the file changed under the editor");
  }
  // The bytes after the data chunk, which the first part keeps after its shortened data.
  const uint64_t tail = static_cast<uint64_t>(size) - dataEnd;
  TempFile two(second, err);
  TempFile one(fileName_, err);
  // The second part gets the original header, then the data from the split on; the copy runs to
  // the end of the file, so it also gets the trailing chunks. The first part keeps the header, the
  // data before the split and the tail.
  bool ok = two.IsOpen() && one.IsOpen() &&
            CopyRange(in, 0, data_.dataOffset, two.File(), 0) &&
            CopyRange(in, split, static_cast<uint64_t>(size) - split, two.File(), data_.dataOffset) &&
            PatchSizes(two.File(), data_.dataOffset, data_.size - splitBytes) &&
            CopyRange(in, 0, split, one.File(), 0) &&
            CopyRange(in, dataEnd, tail, one.File(), split) &&
            PatchSizes(one.File(), data_.dataOffset, splitBytes) && two.Commit(err);
  // The second file is committed first. If the file itself then cannot be replaced, the new second
  // file is removed, leaving only the unchanged original.
  if (ok && !one.Commit(err)) {
    ::unlink(second.c_str());
    ok = false;
  }
  if (!ok) {
    return FailWith(err, QX_FUNC, errno, "unable to write the split files");
  }
  // For example, splitting 44100 Hz 16-bit mono at 1000 ms leaves 88200 data bytes here.
  data_.size = static_cast<uint32_t>(splitBytes);
  fileSize_ = split + tail;
  riff_.size = static_cast<uint32_t>(fileSize_ - 8);
  LogInfo("%s Exit", QX_FUNC);
  return true;
}

bool TWaveEditor::JoinFiles(const std::vector<std::string>& list, const std::string& output, qx::Error* err) {
  LogInfo("%s %zu files into %s", QX_FUNC, list.size(), output.c_str());
  if (list.empty()) {
    return FailWith(err, QX_FUNC, 0, "empty list");
  }
  // Built beside the output, so an output that is also an input is read
  // whole before it is replaced, and a failure leaves no output.
  TempFile out(output, err);
  if (!out.IsOpen()) {
    return FailWith(err, QX_FUNC, errno, "unable to create %s", output.c_str());
  }
  std::vector<uint8_t> buf(kJoinBuffer);
  WaveFormat joint;
  uint64_t headerSize = 0, written = 0, total = 0;
  std::vector<uint8_t> trailer;
  for (size_t i = 0; i < list.size(); ++i) {
    SoundFile in;
    WaveHeader h;
    if (!in.OpenRead(list[i]) || !ReadWaveHeader(in, &h)) {
      return FailWith(err, QX_FUNC, errno, "unable to read %s", list[i].c_str());
    }
    const WaveFormat& f = h.format;
    // The first file fixes the format and supplies the whole header up to its data. It also
    // supplies the chunks after its data, which are written after all the joined data.
    if (i == 0) {
      joint = f;
      headerSize = h.data.dataOffset;
      if (!CopyRange(in, 0, headerSize, out.File(), 0))
        return FailWith(err, QX_FUNC, errno, "unable to write %s", out.Path().c_str());
      written = headerSize;
      const uint64_t after = h.data.dataOffset + h.data.size;
      // This is never negative, because ReadWaveHeader trims the data size to what the file holds.
      trailer.resize(static_cast<size_t>(h.fileSize - after));
      if (!trailer.empty() && !in.ReadExact(trailer.data(), trailer.size(), after))
        return FailWith(err, QX_FUNC, errno, "short read in %s", list[i].c_str());
    } else {
      // Later files must match every field of the format. For PCM the first file must carry no
      // extra bytes; other formats must carry the same count.
      bool same = f.formatTag == joint.formatTag && f.channels == joint.channels &&
                  f.samplesPerSec == joint.samplesPerSec &&
                  f.avgBytesPerSec == joint.avgBytesPerSec && f.blockAlign == joint.blockAlign &&
                  f.bitsPerSample == joint.bitsPerSample &&
                  (f.formatTag == kWaveFormatPcm ? joint.cbSize == 0 : f.cbSize == joint.cbSize);
      if (!same) {
        return FailWith(err, QX_FUNC, 0, "%s has a different format", list[i].c_str());
      }
    }
    total += h.data.size;
    // The sum is checked after each file because the joined data size goes into a 32-bit field.
    if (total > kMax32) {
      return FailWith(err, QX_FUNC, 0, "joined data exceeds 4 GiB");
    }
    uint64_t pos = h.data.dataOffset, left = h.data.size;
    // Data moves in blocks of kJoinBuffer bytes: 1200000 bytes take three reads of 500000, 500000
    // and 200000.
    while (left > 0) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(left, buf.size()));
      if (!in.ReadExact(buf.data(), n, pos) || !out.File().WriteAt(buf.data(), n, written)) {
        return FailWith(err, QX_FUNC, errno, "short read in %s", list[i].c_str());
      }
      pos += n;
      left -= n;
      written += n;
    }
  }
  // The trailer goes after the last data. The data size written at headerSize - 8 covers the data
  // of all the inputs.
  if ((!trailer.empty() && !out.File().WriteAt(trailer.data(), trailer.size(), written)) ||
      !PatchSizes(out.File(), headerSize, total) || !out.Commit(err)) {
    return FailWith(err, QX_FUNC, errno, "unable to finish %s", output.c_str());
  }
  LogInfo("%s Exit", QX_FUNC);
  return true;
}

bool TWaveEditor::ConvertToFormat(const std::string& source, const std::string& destination,
                                  const WaveFormat& target, qx::Error* err) {
  LogInfo("%s %s -> %s", QX_FUNC, source.c_str(), destination.c_str());
  // Targets are limited to 1 or 2 channels, 11025 to 44100 Hz, and 8 or 16 bits. Sources may also
  // be 24 or 32 bits.
  if (target.channels < 1 || target.channels > 2 || target.samplesPerSec < 11025 ||
      target.samplesPerSec > 44100 || (target.bitsPerSample != 8 && target.bitsPerSample != 16)) {
    return FailWith(err, QX_FUNC, 0, "unsupported target %u ch %u Hz %u bits",
             target.channels, target.samplesPerSec, target.bitsPerSample);
  }
  SoundFile in;
  WaveHeader h;
  if (!in.OpenRead(source) || !ReadWaveHeader(in, &h)) {
    return FailWith(err, QX_FUNC, errno, "unable to read %s", source.c_str());
  }
  const WaveFormat& s = h.format;
  if (s.formatTag != kWaveFormatPcm || s.channels < 1 || s.channels > 2 ||
      (s.bitsPerSample != 8 && s.bitsPerSample != 16 && s.bitsPerSample != 24 &&
       s.bitsPerSample != 32)) {
    return FailWith(err, QX_FUNC, 0, "unsupported source format");
  }
  const bool same = SameFile(source, destination);
  // Equal channels, rate and bits need no conversion: the file is copied whole, or left untouched
  // when source and destination are the same file.
  if (s.channels == target.channels && s.samplesPerSec == target.samplesPerSec &&
      s.bitsPerSample == target.bitsPerSample) {
    if (same) return true;
    TempFile out(destination, err);
    bool ok = out.IsOpen() && CopyRange(in, 0, h.fileSize, out.File(), 0) && out.Commit(err);
    LogInfo("%s Exit, copied, result = %d", QX_FUNC, ok);
    return ok;
  }
  // The target's block align and byte rate are written as given: they must
  // describe the samples that follow.
  if (target.blockAlign != target.channels * target.bitsPerSample / 8 ||
      target.avgBytesPerSec != target.samplesPerSec * target.blockAlign) {
    return FailWith(err, QX_FUNC, 0, "inconsistent target block align %u",
             target.blockAlign);
  }
  // A zero source rate would divide by zero in the output size estimate below.
  if (s.samplesPerSec == 0) {
    return FailWith(err, QX_FUNC, 0, "source sample rate 0");
  }
  // Only whole frames are read, so a partial last frame is dropped; the count must fit the int32
  // that ConvertPCMData takes.
  const uint64_t frames64 = h.data.size / s.blockAlign;
  if (frames64 > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()))
    return FailWith(err, QX_FUNC, 0, "too many frames in %s", source.c_str());
  const int32_t frames = static_cast<int32_t>(frames64);
  std::vector<uint8_t> data(static_cast<size_t>(frames64) * s.blockAlign);
  if (!data.empty() && !in.ReadExact(data.data(), data.size(), h.data.dataOffset)) {
    return FailWith(err, QX_FUNC, errno, "short read in %s", source.c_str());
  }
  in.Close();
  // Reject outputs the 32-bit sizes cannot describe before converting.
  const double outFrames = static_cast<double>(frames) * target.samplesPerSec / s.samplesPerSec;
  if (outFrames * target.blockAlign + 38 > static_cast<double>(kMax32)) {
    return FailWith(err, QX_FUNC, 0, "output exceeds 4 GiB");
  }
  uint8_t* converted = nullptr;
  const int32_t n = ConvertPCMData(
      frames, {static_cast<int32_t>(s.samplesPerSec), s.channels, s.bitsPerSample}, data.data(),
      {static_cast<int32_t>(target.samplesPerSec), target.channels, target.bitsPerSample}, &converted);
  // The source samples are released once converted, so only the output buffer stays in memory
  // while writing.
  data = {};
  if (n <= 0) {
    std::free(converted);
    return FailWith(err, QX_FUNC, 0, "conversion gave %d frames", n);
  }
  // The header is 46 bytes with an 18-byte fmt record, so the RIFF size is 38 + bytes (46 - 8).
  // For the 8000-byte example that is 8038, and the data starts at 46.
  const uint64_t bytes = static_cast<uint64_t>(n) * target.blockAlign;
  std::vector<uint8_t> hdr(46);
  StoreLE<uint32_t>(&hdr[0], FourCC("RIFF"));
  StoreLE<uint32_t>(&hdr[4], static_cast<uint32_t>(38 + bytes));
  StoreLE<uint32_t>(&hdr[8], FourCC("WAVE"));
  StoreLE<uint32_t>(&hdr[12], FourCC("fmt "));
  StoreLE<uint32_t>(&hdr[16], 18);
  WaveFormat t = target;
  t.extra.clear();
  std::vector<uint8_t> tb = t.Bytes();
  std::memcpy(&hdr[20], tb.data(), 18);
  StoreLE<uint32_t>(&hdr[38], FourCC("data"));
  StoreLE<uint32_t>(&hdr[42], static_cast<uint32_t>(bytes));
  // Same file or not, the result is built aside and renamed over.
  TempFile out(same ? source : destination, err);
  bool ok = out.IsOpen() && out.File().WriteAt(hdr.data(), hdr.size(), 0) &&
            out.File().WriteAt(converted, static_cast<size_t>(bytes), 46) &&
            PatchSizes(out.File(), 46, bytes) && out.Commit(err);
  std::free(converted);
  LogInfo("%s Exit, result = %d", QX_FUNC, ok);
  return ok;
}

}  // namespace qx::sound
