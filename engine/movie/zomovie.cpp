/*
 * Loads a movie's gzip action stream into a list of records, unpacks stored pictures and sequence
 * files into private temporary files, and answers queries and edits on that list. LoadMovie reads
 * through BufferedReader and ReadRecords, which hands each record to TakeRecord while LoadState
 * gathers the sizes used to reject damaged movies. Sound records link to shared ExternalTempFile
 * entries through ExtSoundFile entries whose ids are stored in the records, and insertions and
 * deletions shift the action indices those entries keep. Every list change resets the
 * cumulative-time cache, while GetEditorInfo checks the list's size and storage before trusting
 * its cached answer.
 */
#include "engine/movie/zomovie.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>

#include "diagnostics/log.h"
#include "engine/format/gzstream.h"
#include "engine/format/recordpool.h"
#include "engine/format/stream.h"
#include "engine/movie/tempfiles.h"
#include "platform/common/files.h"
#include "platform/common/paths.h"
#include "platform/common/text.h"

namespace qx::engine {

// ---------------------------------------------------------------- helpers

std::string MakeActionTempFileName(const ActionRecord* rec) {
  // A null record counts as type 0 and takes the default branch, so it still gets a ".tmp" name.
  const int32_t type = rec ? rec->Type() : 0;
  switch (type) {
    case kPauseGraphics:
      // An unsafe or missing extension yields "", so the file is named by its stem alone.
      return CreateUniqueFile(qx::paths::PrivateTempDir(), "(stored_image)",
                              SafeExtension(rec->GetString(act::PauseGraphics::FileName)));
    case kEditorFile:
      // An Editor File gets no name of its own; its bytes go to the sequence file given to the
      // load.
      return {};
    case kSound:
      return CreateUniqueFile(qx::paths::PrivateTempDir(), "(stored_sound)",
                              SafeExtension(rec->GetString(act::Sound::Name)));
    default:
      return CreateUniqueFile(qx::paths::PrivateTempDir(), "(temp_file)", ".tmp");
  }
}

namespace {

// The largest piece LoadStoredFile reads from the stream at once.
constexpr size_t kCopyChunk = 1 << 16;

// Small reads (a record's size, then its bytes) straight from a gzip stream
// cost a call into the inflater each; this serves them from one buffer.
class BufferedReader : public TStream {
 public:
  // The buffer holds 262,144 bytes and starts empty, so the first read fills it.
  explicit BufferedReader(TStream& src) : src_(src), buf_(1 << 18) {}
  [[nodiscard]] int64_t Read(void* buffer, int64_t count) override {
    if (count < 0) return -1;
    auto* out = static_cast<uint8_t*>(buffer);
    int64_t done = 0;
    while (done < count) {
      if (pos_ == len_) {
        // With the buffer empty, a request at least as big as the whole buffer bypasses it: a
        // 300,000-byte read goes straight into the caller's memory.
        if (static_cast<size_t>(count - done) >= buf_.size()) {
          int64_t n = src_.Read(out + done, count - done);
          // A partial result returns the count already copied; with nothing copied, the source's 0
          // or negative result is passed through.
          if (n <= 0) return done ? done : n;
          done += n;
          continue;
        }
        int64_t n = src_.Read(buf_.data(), static_cast<int64_t>(buf_.size()));
        if (n <= 0) return done ? done : n;
        pos_ = 0;
        len_ = static_cast<size_t>(n);
      }
      size_t take = std::min(len_ - pos_, static_cast<size_t>(count - done));
      std::memcpy(out + done, buf_.data() + pos_, take);
      pos_ += take;
      done += static_cast<int64_t>(take);
    }
    return done;
  }
  // The reader is read-only: writes and seeks fail with -1.
  [[nodiscard]] int64_t Write(const void*, int64_t) override { return -1; }
  [[nodiscard]] int64_t Seek(int64_t, int) override { return -1; }

 private:
  TStream& src_;
  std::vector<uint8_t> buf_;
  size_t pos_ = 0, len_ = 0;
};

// The rectangle moved (then cut) to lie inside a screen of size s;
// 64-bit, so that any stored values clamp instead of overflowing.
TRect FitToScreen(TPoint s, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  // Shifts [lo, hi) right when lo is negative, then left by no more than lo allows when hi passes
  // size, then cuts hi. With size 100: -10..50 becomes 0..60, 80..130 becomes 50..100, and 0..150
  // becomes 0..100.
  auto fit = [](int64_t& lo, int64_t& hi, int64_t size) {
    if (lo < 0) {
      hi -= lo;
      lo = 0;
    }
    if (hi > size) {
      int64_t d = std::min(lo, hi - size);
      lo -= d;
      hi -= d;
      if (hi > size) hi = size;
    }
  };
  int64_t l = left, t = top, r = right, b = bottom;
  fit(l, r, s.x);
  fit(t, b, s.y);
  // Results are clamped back into 32 bits.
  auto clamp32 = [](int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  };
  return {clamp32(l), clamp32(t), clamp32(r), clamp32(b)};
}

// How many records a gzip stream can hold at most, from the uncompressed
// size in its trailer (the last member's; bounded by what deflate can
// reach), for reserving the list ahead; 0 when unknown.
size_t RecordsAtMost(const std::string& name) {
  // Reads the gzip trailer's last four bytes, the uncompressed size modulo 2^32 in little-endian
  // order.
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st{};
  uint8_t t[4];
  // 18 bytes is the smallest complete gzip member, so a shorter file gives 0.
  const bool ok = ::fstat(fd, &st) == 0 && st.st_size >= 18 && ::pread(fd, t, 4, st.st_size - 4) == 4;
  ::close(fd);
  if (!ok) return 0;
  const uint64_t isize = uint64_t{t[0]} | uint64_t{t[1]} << 8 | uint64_t{t[2]} << 16 | uint64_t{t[3]} << 24;
  // A 10,000-byte file is bounded at 10,320,000 bytes whatever its trailer says. Any result is
  // capped at 2^31 bytes before dividing by the header size.
  const uint64_t bound = static_cast<uint64_t>(st.st_size) * 1032;
  return static_cast<size_t>(std::min<uint64_t>({isize, bound, uint64_t{1} << 31}) / kActionHeaderSize);
}

// Faults in the list's reserved entries from its end to the next large-page
// boundary; returns the entry count covered.
size_t FaultAhead(ActionList& list) {
  // from is just past the last entry, and to is the next 2 MiB boundary above it, capped at
  // capacity. With 8-byte entries, base on a boundary and 100 entries used, entries up to 262,144
  // are faulted.
  constexpr uintptr_t kLarge = uintptr_t{2} << 20;
  const uintptr_t base = reinterpret_cast<uintptr_t>(list.data());
  const uintptr_t from = base + list.size() * sizeof(list[0]);
  const uintptr_t cap = base + list.capacity() * sizeof(list[0]);
  const uintptr_t to = std::min(cap, (from + kLarge) & ~(kLarge - 1));
  recordpool::Prefault(reinterpret_cast<void*>(from), to - from);
  return (to - base) / sizeof(list[0]);
}

}  // namespace

// ---------------------------------------------------------------- lifecycle

ZoMovie::ZoMovie() = default;

ZoMovie::~ZoMovie() {
  // Externals go first: this unlinks their files and nulls the sound entries' pointers before the
  // sound list is freed.
  ClearExternals();
  ClearSounds();
  ClearActions();
  ClearGroups();
  if (!ownedDataFile_.empty()) ::unlink(ownedDataFile_.c_str());
}

void ZoMovie::ClearActions() {
  actions_.clear();
  InvalidateTimeCache();
  // A list loaded next may have as many records in the same storage.
  std::lock_guard<std::mutex> lock(editorInfoMu_);
  // SIZE_MAX never equals a real list size, so the next GetEditorInfo rescans.
  editorInfoCount_ = SIZE_MAX;
}

void ZoMovie::ClearGroups() { groups_.clear(); }

void ZoMovie::ClearExternals() {
  for (auto& e : externals_)
    if (!e->fileName.empty()) ::unlink(e->fileName.c_str());
  externals_.clear();
  // Entries of the sound list point at externals; none may outlive them.
  for (auto& s : sounds_) s->file = nullptr;
}

void ZoMovie::ClearSounds() { sounds_.clear(); }

// ---------------------------------------------------------------- loading

// What the load learns from the records as they come.
struct ZoMovie::LoadState {
  uint64_t soundBytes = 0, imageBytes = 0;
  int insertIndex = -1;  // where a Main Sound Track's Sound goes: after the description
  bool seenDescription = false, groupRead = false, clipRead = false, wrongVersion = false;
  uint32_t version = 0;
  bool anyGroupId = false;                  // a record names a group
  const ActionRecord* editorInfo = nullptr;  // the first, which gives the screen size
  // The widest and tallest screen the movie names and picture it holds:
  // a picture larger than any screen is damage, refused before it is drawn.
  int32_t screenW = 0, screenH = 0, imageW = 0, imageH = 0, imageAt = -1;
  // The first screen claimed beyond what any picture may be: every frame
  // is a picture of the screen's size, so no frame could be drawn.
  int32_t hugeW = 0, hugeH = 0, hugeAt = -1;

  void NoteScreen(int32_t w, int32_t h, int index) {
    screenW = std::max(screenW, w);
    screenH = std::max(screenH, h);
    // Negative sides count as 0 and the product is taken in 64 bits, so a large width times a
    // large height cannot wrap.
    const bool huge = w > kMaxBitmapSide || h > kMaxBitmapSide ||
                      uint64_t(std::max(w, 0)) * uint64_t(std::max(h, 0)) > kMaxBitmapPixels;
    // Only the first huge screen is kept, for the error message.
    if (huge && hugeAt < 0) {
      hugeW = w;
      hugeH = h;
      hugeAt = index;
    }
  }
  void NoteSizes(const ActionRecord& r, int index) {
    const int32_t type = r.Type();
    anyGroupId |= r.GroupId() != 0;
    // Only the first Editor Information is kept; later ones still widen the screen maximums.
    if (type == kEditorInformation && !editorInfo) editorInfo = &r;
    if (type == kEditorInformation) {
      NoteScreen(r.Get(act::EditorInformation::ScreenWidth), r.Get(act::EditorInformation::ScreenHeight), index);
    } else if (type == kMovieDescription) {
      NoteScreen(r.Get(act::MovieDescription::ScreenWidth), r.Get(act::MovieDescription::ScreenHeight), index);
    } else if (type == kScreenImage) {
      const int32_t w = r.Get(act::ScreenImage::Width), h = r.Get(act::ScreenImage::Height);
      // imageAt is the index of the last record that raised either maximum.
      if (w > imageW || h > imageH) imageAt = index;
      imageW = std::max(imageW, w);
      imageH = std::max(imageH, h);
    }
  }
  // Maximums are compared, not pairs. Screens of 800x600 and 1024x768 with a 1024x600 picture
  // pass, while a 1100x500 picture fails.
  bool PictureLargerThanScreen() const { return imageW > screenW || imageH > screenH; }
};

namespace {

// The recorder's Main Sound Track as the Sound record the editor plays.
std::unique_ptr<ActionRecord> MainTrackAsSound(const ActionRecord& m) {
  using M = act::MainSoundTrack;
  using S = act::Sound;
  // Track 0, volume 100, Size and OldSize both set to the track's size, offset unchanged, and
  // Length -1.
  auto snd = std::make_unique<ActionRecord>(kSound, S::kSize);
  const int32_t format = m.Get(M::Format);
  snd->Set(S::Track, 0);
  snd->Set(S::Volume, 100);
  snd->Set(S::Size, m.Get(M::Size));
  snd->Set(S::OldSize, m.Get(M::Size));
  snd->Set(S::Format, format);
  snd->Set(S::DataOffset, m.Get(M::DataOffset));
  snd->Set(S::Length, -1);
  // Format 1 gives ".wav" and 2 gives ".mp3", with anything else ".snd"; only this extension
  // reaches the temporary file name.
  snd->SetString(S::Name, format == 1 ? "maintrack.wav" : format == 2 ? "maintrack.mp3" : "maintrack.snd");
  return snd;
}

}  // namespace

void ZoMovie::ResetForLoad(const std::string& fileName) {
  warnings_.clear();
  ClearExternals();
  ClearSounds();
  ClearActions();
  // The owned working copy is deleted because dataFileName_ now names the new file; groups are not
  // cleared here.
  if (!ownedDataFile_.empty()) {
    ::unlink(ownedDataFile_.c_str());
    ownedDataFile_.clear();
  }
  dataFileName_ = fileName;
}

void ZoMovie::ClearLoaded(bool groups) {
  ClearExternals();
  ClearSounds();
  ClearActions();
  if (groups) ClearGroups();
}

void ZoMovie::TakeRecord(const char* fn, std::unique_ptr<ActionRecord> owned, LoadState& st, TStream& in,
                         const std::string& sequenceFile, bool* editorFileFound) {
  switch (owned->Type()) {
    case kGroup:
      groups_.push_back(std::move(owned));
      st.groupRead = true;
      break;

    case kMovieDescription: {
      using D = act::MovieDescription;
      st.version = owned->Get(D::Version);
      LogInfo("%s Loading movie version=0x%08x, recorder version=%d.%d.%d.%d, screen size=%dx%d", fn, st.version,
              owned->Get(D::RecorderMajor), owned->Get(D::RecorderMinor), owned->Get(D::RecorderRelease),
              owned->Get(D::RecorderBuild), owned->Get(D::ScreenWidth), owned->Get(D::ScreenHeight));
      // Only the high 16 bits are tested: 0x00030002 is accepted, 0x00040000 sets wrongVersion,
      // and the record is dropped.
      if ((st.version >> 16) != 3) {
        st.wrongVersion = true;
        break;
      }
      // This is the slot right after the description, computed before the push.
      st.insertIndex = Count() + 1;
      actions_.push_back(std::move(owned));
      st.seenDescription = true;
      break;
    }

    case kClippingRect:
      clip_ = {owned->Get(act::ClippingRect::Left), owned->Get(act::ClippingRect::Top),
               owned->Get(act::ClippingRect::Right), owned->Get(act::ClippingRect::Bottom)};
      st.clipRead = true;
      actions_.push_back(std::move(owned));
      break;

    case kSound: {
      // From here on the size is where the current version keeps it.
      owned->Set(act::Sound::Size, owned->SoundSize(st.version));
      // A volume is a percentage: one out of range would overflow the gain.
      owned->Set(act::Sound::Volume, std::clamp(owned->Get(act::Sound::Volume), 0, 100));
      st.soundBytes += owned->Get(act::Sound::Size);
      ActionRecord* r = owned.get();
      actions_.push_back(std::move(owned));
      // Count() - 1 is the index of the record just pushed.
      AddSoundEntry(r, Count() - 1);
      break;
    }

    case kMainSoundTrack: {
      // A Main Sound Track before any description is dropped.
      if (!st.seenDescription) break;
      st.soundBytes += owned->Get(act::MainSoundTrack::Size);
      // Inserting shifts later records and indices. A second Main Sound Track goes to the same
      // slot, ahead of the first.
      ActionRecord* r = InsertAction(st.insertIndex, MainTrackAsSound(*owned), 0, false);
      if (r) AddSoundEntry(r, st.insertIndex);
      break;
    }

    case kPauseGraphics:
    case kEditorFile:
      // LoadStoredFile also reads the bytes that follow the record, keeping the stream in step.
      LoadStoredFile(fn, std::move(owned), in, sequenceFile, editorFileFound);
      break;

    case kScreenImage:
      st.imageBytes += owned->Get(act::ScreenImage::DataSize);
      actions_.push_back(std::move(owned));
      break;

    default:
      actions_.push_back(std::move(owned));
      break;
  }
}

void ZoMovie::ReadRecords(const char* fn, const std::string& streamName, TStream& in, LoadState& st,
                          const std::string& sequenceFile, bool* editorFileFound) {
  // The list grows to a million entries: reserved for the most the stream
  // can hold instead of copied over and over into fresh pages, and faulted
  // in a large page ahead of the entries as they come.
  if (const size_t most = RecordsAtMost(streamName); most > actions_.capacity()) {
    // The reservation happens once, before reading, so entries are never moved while pointers to
    // the list are in use.
    actions_.reserve(most);
    recordpool::AdviseLarge(actions_.data(), most * sizeof(actions_[0]));
  }
  size_t faultedTo = actions_.size();
  ActionRecord rec;
  for (;;) {
    const ActionReadStatus status = ReadActionRecord(in, rec);
    if (status == ActionReadStatus::kEnd) break;
    if (status == ActionReadStatus::kBadSize) {
      LogWarning("%s record size out of range after %d records, stream ends here", fn, Count());
      break;
    }
    const int32_t type = rec.Type();
    // Types outside 1..31 are dropped, and rec is reused for the next read.
    if (type < 1 || type > 31) continue;
    auto owned = std::make_unique<ActionRecord>(std::move(rec));
    // Reset after the move so the next read starts from an empty record.
    rec = ActionRecord();
    // Faulting is redone when the next push would reach the faulted end, as long as capacity
    // remains.
    if (actions_.size() + 1 >= faultedTo && faultedTo < actions_.capacity()) faultedTo = FaultAhead(actions_);
    // Count() before TakeRecord is the index a pushed record gets.
    st.NoteSizes(*owned, Count());
    TakeRecord(fn, std::move(owned), st, in, sequenceFile, editorFileFound);
    // Reading stops after a description with the wrong version.
    if (st.wrongVersion) break;
  }
}

void ZoMovie::SetDefaultClipping(const ActionRecord* editorInfo) {
  // No Clipping Rect record to update, and the screen size known from the
  // load: no pass over a million records for either.
  TPoint s{0, 0};
  if (editorInfo && !actions_.empty())
    s = {editorInfo->Get(act::EditorInformation::ScreenWidth), editorInfo->Get(act::EditorInformation::ScreenHeight)};
  else if (!actions_.empty())
    s = {actions_[0]->Get(act::MovieDescription::ScreenWidth), actions_[0]->Get(act::MovieDescription::ScreenHeight)};
  // The default is half the screen on each side, at least 10, centred. A 1024x768 screen gives
  // 512x384 at 256,192, while a 0x0 screen ends as an empty rectangle at 0,0.
  int32_t w2 = std::max(10, s.x / 2), h2 = std::max(10, s.y / 2);
  int32_t left = static_cast<int32_t>((int64_t{s.x} - w2) / 2), top = static_cast<int32_t>((int64_t{s.y} - h2) / 2);
  clip_ = FitToScreen(s, left, top, left + w2, top + h2);
}

// Returns 0 when loaded, 1 for a description of another version, 2 when the stream cannot be
// opened or reading throws, and kLoadDamaged for impossible sizes.
int ZoMovie::LoadMovie(const std::string& fileName, const std::string& sequenceFile, bool* editorFileFound,
                       qx::Error* err) {
  LogInfo("%s fn=%s", QX_FUNC, fileName.c_str());
  if (editorFileFound) *editorFileFound = false;
  ResetForLoad(fileName);

  const std::string ext = qx::paths::Extension(fileName);
  // Names ending in .tsc or .ets are read as they are; otherwise ".tsc" is appended, so
  // "movie.qxr" is read as "movie.qxr.tsc".
  const std::string streamName =
      qx::EqualsNoCase(ext, ".tsc") || qx::EqualsNoCase(ext, ".ets") ? fileName : fileName + ".tsc";

  LoadState st;
  try {
    TgzStream gz(streamName, "rb");
    if (!gz.IsOpen()) {
      qx::SetError(err, "cannot open " + streamName, errno);
      LogError("%s Exit with 2, failed new TgzStream", QX_FUNC);
      return 2;
    }
    BufferedReader in(gz);
    ReadRecords(QX_FUNC, streamName, in, st, sequenceFile, editorFileFound);

    LogInfo("%s Movie loaded", QX_FUNC);
    LogInfo("%s Movie size stat: All Sound Files   size=%llu", QX_FUNC,
            static_cast<unsigned long long>(st.soundBytes));
    LogInfo("%s Movie size stat: All Screen Images size=%llu", QX_FUNC,
            static_cast<unsigned long long>(st.imageBytes));

    const bool described = !actions_.empty() && actions_[0]->Type() == kMovieDescription;
    // Size checks run only for a described movie of the right version, and the list is emptied,
    // groups included, before returning.
    if (!st.wrongVersion && described && st.hugeAt >= 0) {
      LogError("%s Exit with %d, (action = %d) a screen of %dx%d is more than a picture may be", QX_FUNC, kLoadDamaged,
               st.hugeAt, st.hugeW, st.hugeH);
      qx::SetError(err, fileName + " is damaged: it claims a screen of " + std::to_string(st.hugeW) + "x" +
                            std::to_string(st.hugeH) + ", more than the " + std::to_string(kMaxBitmapPixels) +
                            " pixels (at most " + std::to_string(kMaxBitmapSide) + " a side) a picture may have");
      ClearLoaded(true);
      return kLoadDamaged;
    }
    if (!st.wrongVersion && described && st.PictureLargerThanScreen()) {
      LogError("%s Exit with %d, (action = %d) a screen image of %dx%d is larger than the movie's screen %dx%d",
               QX_FUNC, kLoadDamaged, st.imageAt, st.imageW, st.imageH, st.screenW, st.screenH);
      qx::SetError(err, fileName + " is damaged: a screen image of " + std::to_string(st.imageW) + "x" +
                            std::to_string(st.imageH) + " is larger than the movie's screen " +
                            std::to_string(st.screenW) + "x" + std::to_string(st.screenH));
      ClearLoaded(true);
      return kLoadDamaged;
    }
    // An empty movie keeps no entry that points into the cleared list.
    if (st.wrongVersion || !described) ClearLoaded(true);
    InvalidateTimeCache();
    if (!st.clipRead) SetDefaultClipping(st.editorInfo);
    // When no group record was read, every group id is zeroed, so no record names a group that
    // does not exist.
    if (!st.groupRead && st.anyGroupId)
      for (auto& a : actions_) a->SetGroupId(0);
  } catch (const std::exception& e) {
    LogError("%s falied", QX_FUNC);
    ExceptionRecord er;
    er.code = kExceptionCppCode;
    LogException(&er);
    LogError("%s exception: %s", QX_FUNC, e.what());
    qx::SetError(err, "cannot read " + streamName + ": " + e.what());
    // After an exception the groups are kept, unlike the other failure paths.
    ClearLoaded(false);
    LogError("%s Exit with 2", QX_FUNC);
    return 2;
  }
  if (st.wrongVersion) qx::SetError(err, fileName + " has a movie format this program does not read");
  return st.wrongVersion ? 1 : 0;
}

int ZoMovie::ReloadMovie(const std::string& fileName) {
  // Sets engineReload_ for the load's duration and clears it on return or exception. With no
  // sequence file, an Editor File then logs instead of warning.
  struct Flag {
    bool& on;
    explicit Flag(bool& f) : on(f) { on = true; }
    ~Flag() { on = false; }
  } reload(engineReload_);
  return LoadMovie(fileName, "", nullptr);
}

// Pause Graphics and Editor File: the stored file's bytes follow the record
// in the stream and are always read, so the stream stays in step. They are
// unpacked into a file of our own; a name stored in the movie only lends its
// extension and is never opened.
void ZoMovie::LoadStoredFile(const char* fn, std::unique_ptr<ActionRecord> rec, TStream& in,
                             const std::string& sequenceFile, bool* editorFileFound) {
  const int32_t type = rec->Type();
  const bool pause = type == kPauseGraphics;
  // Both types read their byte count through the Pause Graphics field.
  const uint32_t size = rec->Get(act::PauseGraphics::FileBytes);
  // This value drops the record with a warning, and no bytes are read.
  if (size == 0xFFFFFFFFu) {
    warnings_.push_back(pause ? "Error loading pause image, use default" : "Error loading, event skipped");
    return;
  }
  // Keeps a Pause Graphics record with no file and no following bytes, so a later save writes it
  // consistently.
  auto keepWithoutFile = [&] {
    if (!pause) return;  // an Editor File record never enters the action list
    rec->Set(act::PauseGraphics::FileBytes, 0u);  // no bytes follow it any more
    rec->SetString(act::PauseGraphics::FileName, "");
    actions_.push_back(std::move(rec));
  };
  if (size == 0) {
    keepWithoutFile();
    return;
  }

  // A pause image gets a fresh temporary name, while an Editor File goes to the caller's sequence
  // file, which may be "".
  std::string target = pause ? MakeActionTempFileName(rec.get()) : sequenceFile;
  // A sequence file already there is replaced only by a complete one.
  std::unique_ptr<qx::AtomicFile> replacement;
  if (!pause && !target.empty()) replacement = std::make_unique<qx::AtomicFile>(target);
  const std::string writeName = replacement ? replacement->Path() : target;
  std::unique_ptr<TFileStream> out;
  if (!writeName.empty()) {
    out = std::make_unique<TFileStream>(writeName, TFileStream::kCreate);
    if (!out->IsOpen()) out.reset();
  }

  // The buffer is at most 64 KiB, smaller for small payloads.
  std::vector<uint8_t> buf(std::min<size_t>(size, kCopyChunk));
  uint32_t left = size;
  bool readShort = false, writeFailed = false;
  while (left > 0) {
    const int64_t want = std::min<int64_t>(left, static_cast<int64_t>(buf.size()));
    const int64_t got = in.Read(buf.data(), want);
    // A short read stops the copy at once.
    if (got != want) {
      readShort = true;
      break;
    }
    // After a failed write, reading continues so the whole payload is consumed and the stream
    // stays in step.
    if (out && !writeFailed && !out->WriteBuffer(buf.data(), got)) writeFailed = true;
    left -= static_cast<uint32_t>(got);
  }
  if (out && !out->Close()) writeFailed = true;

  // The sequence file itself is made by the commit: failing it, the file
  // could not be created.
  bool renamed = true;
  // Only a complete copy is committed.
  if (out && replacement && !writeFailed && !readShort) {
    qx::Error commitErr;
    if (!replacement->Commit(&commitErr)) {
      LogWarning("%s cannot create %s: %s", fn, target.c_str(), commitErr.Message().c_str());
      renamed = false;
    }
  }
  if (!out || !renamed) {
    // The empty file reserved for a pause image is removed.
    if (pause && !writeName.empty()) ::unlink(writeName.c_str());
    if (readShort) {
      keepWithoutFile();
    } else if (!pause && engineReload_) {
      LogInfo("%s editor file skipped: the engine's own reload", fn);
    } else {
      warnings_.push_back("Error create file " + target);
    }
    return;
  }
  if (readShort || writeFailed) {
    if (pause) ::unlink(writeName.c_str());  // a replacement removes its own file
    LogWarning("%s %s of %s", fn, readShort ? "short read" : "short write", target.c_str());
    if (readShort) keepWithoutFile();
    return;
  }
  // A pause image records the index it gets when pushed just below; an Editor File records -1.
  auto ext = std::make_unique<ExternalTempFile>(type, pause ? Count() : -1);
  ext->fileName = target;
  externals_.push_back(std::move(ext));
  if (pause) {
    // The stored name is cleared; the picture is now found through the external.
    rec->SetString(act::PauseGraphics::FileName, "");
    actions_.push_back(std::move(rec));
  } else if (editorFileFound) {
    *editorFileFound = true;
  }
}

ExternalTempFile* ZoMovie::AddSoundEntry(ActionRecord* rec, int index) {
  const uint32_t off = rec->Get(act::Sound::DataOffset);
  ExternalTempFile* file = nullptr;
  // Externals are shared by data offset, so two Sound records with the same DataOffset use one
  // temporary file.
  for (auto& e : externals_)
    if (e->actionType == kSound && e->dataOffset == off) {
      file = e.get();
      break;
    }
  if (!file) {
    auto e = std::make_unique<ExternalTempFile>(kSound, index);
    // The name is reserved now by creating an empty file, before any sound bytes exist.
    e->fileName = MakeActionTempFileName(rec);
    e->dataOffset = off;
    file = e.get();
    externals_.push_back(std::move(e));
  }
  auto entry = std::make_unique<ExtSoundFile>(index);
  entry->file = file;
  AddSound(std::move(entry), rec);
  return file;
}

ExtSoundFile* ZoMovie::AddSound(std::unique_ptr<ExtSoundFile> entry, ActionRecord* rec) {
  if (!entry) return nullptr;
  // Id 0 means unassigned. The record's ListEntry holds the id, which is how SoundEntryOf finds
  // the entry again.
  if (entry->id == 0) entry->id = nextSoundId_++;
  if (rec) rec->Set(act::Sound::ListEntry, entry->id);
  sounds_.push_back(std::move(entry));
  return sounds_.back().get();
}

ExtSoundFile* ZoMovie::SoundEntryOf(const ActionRecord* rec) const {
  if (!rec || rec->Type() != kSound) return nullptr;
  const uint32_t id = rec->Get(act::Sound::ListEntry);
  // A ListEntry of 0 means the record has no entry; otherwise the list is searched linearly.
  if (id == 0) return nullptr;
  for (auto& s : sounds_)
    if (s->id == id) return s.get();
  return nullptr;
}

// ---------------------------------------------------------------- queries

ActionRecord* ZoMovie::GetAction(int index) {
  // Out-of-range indices, negative ones included, give null.
  return index >= 0 && index < Count() ? actions_[static_cast<size_t>(index)].get() : nullptr;
}

const ActionRecord* ZoMovie::GetAction(int index) const {
  return index >= 0 && index < Count() ? actions_[static_cast<size_t>(index)].get() : nullptr;
}

const ActionRecord* ZoMovie::GetEditorInfo() const {
  std::lock_guard<std::mutex> lock(editorInfoMu_);
  // The cache counts only when both the size and the storage address match. Even then, the record
  // at the cached index is checked again.
  if (actions_.size() == editorInfoCount_ && static_cast<const void*>(actions_.data()) == editorInfoList_) {
    // A cached answer of no Editor Information.
    if (editorInfoIndex_ == SIZE_MAX) return nullptr;
    // Still there, and still the first: nothing before it moved.
    if (actions_[editorInfoIndex_].get() == editorInfo_ && editorInfo_->Type() == kEditorInformation)
      return editorInfo_;
  }
  editorInfoCount_ = actions_.size();
  editorInfoList_ = actions_.data();
  editorInfoIndex_ = SIZE_MAX;
  editorInfo_ = nullptr;
  // Only the first Editor Information is cached, matching what the load used for the screen size.
  for (size_t i = 0; i < actions_.size(); ++i)
    if (actions_[i]->Type() == kEditorInformation) {
      editorInfoIndex_ = i;
      editorInfo_ = actions_[i].get();
      break;
    }
  return editorInfo_;
}

TPoint ZoMovie::GetScreenSize() const {
  if (const ActionRecord* ei = GetEditorInfo())
    return {ei->Get(act::EditorInformation::ScreenWidth), ei->Get(act::EditorInformation::ScreenHeight)};
  // Without Editor Information the first record is read as a description; an empty list gives 0x0.
  if (actions_.empty()) return {0, 0};
  return {actions_[0]->Get(act::MovieDescription::ScreenWidth), actions_[0]->Get(act::MovieDescription::ScreenHeight)};
}

bool ZoMovie::GetActionRect(int index, TRect& rect) const {
  const ActionRecord* r = GetAction(index);
  if (!r) return false;
  switch (r->Type()) {
    case kCursorPosition:
      // A cursor counts as a 20x20 box at its position, and a point below as 4x4.
      rect = RectFromPointSize({r->Get(act::CursorPosition::X), r->Get(act::CursorPosition::Y)}, {20, 20});
      return true;
    case kScreenImage:
      rect = RectFromPointSize({r->Get(act::ScreenImage::X), r->Get(act::ScreenImage::Y)},
                               {r->Get(act::ScreenImage::Width), r->Get(act::ScreenImage::Height)});
      return true;
    case kOutputFrame:
      rect = RectFromPointSize({r->Get(act::OutputFrame::X), r->Get(act::OutputFrame::Y)},
                               {r->Get(act::OutputFrame::Width), r->Get(act::OutputFrame::Height)});
      return true;
    case kText:
      rect = RectFromPointSize({r->Get(act::Text::Left), r->Get(act::Text::Top)},
                               {r->Get(act::Text::Width), r->Get(act::Text::Height)});
      return true;
    case kRectangle:
      rect = RectFromPointSize({r->Get(act::Rectangle::Left), r->Get(act::Rectangle::Top)},
                               {r->Get(act::Rectangle::Width), r->Get(act::Rectangle::Height)});
      return true;
    case kLine:
      rect = RectFromPoints({r->Get(act::Line::X1), r->Get(act::Line::Y1)}, {r->Get(act::Line::X2), r->Get(act::Line::Y2)});
      return true;
    case kPoint:
      rect = RectFromPointSize({r->Get(act::Point::X), r->Get(act::Point::Y)}, {4, 4});
      return true;
    case kShiftImage:
      // Shift images store their edges directly rather than a point and size.
      rect = {r->Get(act::ShiftImage::Left), r->Get(act::ShiftImage::Top), r->Get(act::ShiftImage::Right),
              r->Get(act::ShiftImage::Bottom)};
      return true;
    // A mouse click reports success without setting rect.
    case kMouseClick:
      return true;
    default:
      return false;
  }
}

int64_t ZoMovie::GetActionTime(int index, bool cumulative) {
  if (!cumulative) {
    const ActionRecord* r = GetAction(index);
    return r ? r->Time() : 0;
  }
  const int n = Count();
  // A request one step past the cache adds one delay: asking for 0, 1, 2 in turn costs one
  // addition each. After InvalidateTimeCache only -1 matches, and it returns 0.
  if (index == cachedIndex_ + 1) {
    if (index < 0 || index >= n) return 0;
    cachedSum_ += actions_[static_cast<size_t>(index)]->Delay();
    cachedIndex_ = index;
    return static_cast<int64_t>(cachedSum_);
  }
  // Any other index is summed from the start. An index past the end sums the whole list, and a
  // negative one gives 0.
  const int last = std::min(index, n - 1);
  uint64_t sum = 0;
  for (int i = 0; i <= last; ++i) sum += actions_[static_cast<size_t>(i)]->Delay();
  cachedIndex_ = last;
  cachedSum_ = sum;
  return static_cast<int64_t>(sum);
}

void ZoMovie::InvalidateTimeCache() {
  cachedIndex_ = -2;
  cachedSum_ = 0;
}

void ZoMovie::SetActionDelay(int index, uint32_t delay) {
  if (ActionRecord* r = GetAction(index)) r->SetDelay(delay);
  // The cache is reset even when the index named no record.
  InvalidateTimeCache();
}

void ZoMovie::CollectTextBoxes(int first, int last, TextBoxList& list) const {
  first = std::max(first, 0);
  // The range is clamped to the list; an empty list does nothing.
  last = std::min(last, Count() - 1);
  for (int i = first; i <= last; ++i) {
    ActionRecord* r = actions_[static_cast<size_t>(i)].get();
    if (r->Type() == kText) {
      list.push_back(r);
    } else if (r->Type() == kRemoveText) {
      const int32_t id = r->Get(act::RemoveText::Id);
      // A Remove Text drops every box with that id, including boxes from the start list.
      std::erase_if(list, [id](const ActionRecord* t) { return t->Get(act::Text::Id) == id; });
    }
  }
}

std::unique_ptr<TextBoxList> ZoMovie::CollectTextBoxes(int first, int last, const TextBoxList* start) const {
  auto list = std::make_unique<TextBoxList>(start ? *start : TextBoxList{});
  CollectTextBoxes(first, last, *list);
  // An empty result is reported as null rather than an empty list.
  if (list->empty()) return nullptr;
  return list;
}

int ZoMovie::FindActionBackwards(int start, const ActionRecord* rec) const {
  for (int i = std::min(start, Count() - 1); i >= 0; --i)
    if (actions_[static_cast<size_t>(i)].get() == rec) return i;
  return -1;
}

void ZoMovie::SetClippingRect(int32_t left, int32_t top, int32_t right, int32_t bottom) {
  // The fitted rectangle is also written into the first Clipping Rect record, so a save keeps it.
  clip_ = FitToScreen(GetScreenSize(), left, top, right, bottom);
  for (auto& a : actions_)
    if (a->Type() == kClippingRect) {
      a->Set(act::ClippingRect::Left, clip_.left);
      a->Set(act::ClippingRect::Top, clip_.top);
      a->Set(act::ClippingRect::Right, clip_.right);
      a->Set(act::ClippingRect::Bottom, clip_.bottom);
      break;
    }
}

// ---------------------------------------------------------------- edits

void ZoMovie::ShiftIndices(int from, int by) {
  // Detached entries at -1 are never shifted.
  for (auto& e : externals_)
    if (e->actionIndex >= from && e->actionIndex >= 0) e->actionIndex += by;
  for (auto& s : sounds_)
    if (s->actionIndex >= from && s->actionIndex >= 0) s->actionIndex += by;
}

ActionRecord* ZoMovie::InsertAction(int index, std::unique_ptr<ActionRecord> rec, uint32_t delay, bool split) {
  return InsertActionToList(actions_, index, delay, split, std::move(rec));
}

ActionRecord* ZoMovie::InsertActionToList(ActionList& list, int index, uint32_t delay, bool split,
                                          std::unique_ptr<ActionRecord> rec) {
  // An index equal to the size appends.
  if (!rec || index < 0 || static_cast<size_t>(index) > list.size()) return nullptr;
  // A split cuts the delay of the record at index. With a delay of 500 and a split at 200, the new
  // record gets 300 and the old one keeps 200; a split past the delay gives the new one 0.
  if (split && static_cast<size_t>(index) < list.size()) {
    ActionRecord& at = *list[static_cast<size_t>(index)];
    rec->SetGroupId(at.GroupId());
    rec->Set(act::Header::CaptureTag, at.CaptureTag());
    auto src = at.Bytes();
    auto dst = rec->Bytes();
    // Bytes 32..39 are copied only when both records are at least 40 bytes.
    if (src.size() >= 40 && dst.size() >= 40) std::memcpy(dst.data() + 32, src.data() + 32, 8);
    rec->SetTime(static_cast<int64_t>(static_cast<uint64_t>(at.Time()) - uint64_t{delay} * 1000));
    rec->SetDelay(at.Delay() > delay ? at.Delay() - delay : 0);
    at.SetDelay(delay);
  }
  ActionRecord* r = rec.get();
  list.insert(list.begin() + index, std::move(rec));
  // Indices from the insertion point on move up by one, including an entry that pointed at index
  // itself.
  ShiftIndices(index, 1);
  InvalidateTimeCache();
  return r;
}

bool ZoMovie::DeleteAction(int index, bool keepDelay, bool force) {
  return DeleteActionFromList(actions_, index, keepDelay, force);
}

void ZoMovie::RemoveSoundOf(ActionRecord* rec, int index, bool inActionList) {
  ExtSoundFile* entry = SoundEntryOf(rec);
  // When the record carries no entry id, an entry is looked up by action index instead.
  if (!entry && inActionList)
    for (auto& s : sounds_)
      if (s->actionIndex == index) {
        entry = s.get();
        break;
      }
  if (!entry) return;
  ExternalTempFile* file = entry->file;
  std::erase_if(sounds_, [entry](const std::unique_ptr<ExtSoundFile>& s) { return s.get() == entry; });
  if (!file) return;
  // The temporary file is kept while any other entry still uses it.
  for (auto& s : sounds_)
    if (s->file == file) return;  // another piece still plays it
  if (!file->fileName.empty()) ::unlink(file->fileName.c_str());
  std::erase_if(externals_, [file](const std::unique_ptr<ExternalTempFile>& e) { return e.get() == file; });
  // Its payload is now unused in the data, so the next save compacts.
  needsCompacting_ = true;
}

bool ZoMovie::DeleteActionFromList(ActionList& list, int index, bool keepDelay, bool force) {
  if (index < 0 || static_cast<size_t>(index) >= list.size()) return false;
  ActionRecord* r = list[static_cast<size_t>(index)].get();
  const int32_t type = r->Type();
  // Kept types are refused unless forced.
  if (!force && IsKeptOnDelete(type)) return false;
  const uint32_t delay = r->Delay();
  const bool inActionList = &list == &actions_;
  InvalidateTimeCache();

  // A cursor shape stays in the list as a removed cursor with delay 0, its delay added to the next
  // record, and the call returns false.
  if (type == kCursorShape) {
    r->Set(act::Header::Type, static_cast<int32_t>(kRemovedCursorShape));
    r->SetDelay(0);
    if (!keepDelay && static_cast<size_t>(index) + 1 < list.size()) {
      ActionRecord& next = *list[static_cast<size_t>(index) + 1];
      next.SetDelay(next.Delay() + delay);
    }
    return false;
  }

  if (type == kSound) RemoveSoundOf(r, index, inActionList);
  // Deleting a screen image leaves its payload unused in the data, so the next save compacts.
  if (type == kScreenImage && inActionList) needsCompacting_ = true;
  // Externals of deleted pause images and editor files are detached to -1 so later shifts leave
  // them alone.
  if (inActionList && (type == kPauseGraphics || type == kEditorFile))
    for (auto& e : externals_)
      if (e->actionIndex == index && e->actionType == type) e->actionIndex = -1;

  list.erase(list.begin() + index);
  // The deleted delay is folded into the next record: 300 deleted before 100 leaves 400.
  if (!keepDelay && static_cast<size_t>(index) < list.size()) {
    ActionRecord& next = *list[static_cast<size_t>(index)];
    next.SetDelay(next.Delay() + delay);
  }
  // Only entries after the deleted index move down; the detached ones stay at -1.
  ShiftIndices(index + 1, -1);
  return true;
}

}  // namespace qx::engine
