// Saving a movie and compacting its bdm data.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "diagnostics/log.h"
#include "engine/format/gzstream.h"
#include "engine/format/qxrfile.h"
#include "engine/format/stream.h"
#include "engine/movie/tempfiles.h"
#include "engine/movie/zomovie.h"
#include "platform/common/files.h"
#include "platform/common/paths.h"
#include "platform/common/text.h"

namespace qx::engine {

namespace {

// Besides the chunk size, this sizes the buffer that CopyRange allocates on its first non-empty
// copy. It also caps the read buffer in WriteMovieFile, where a smaller data file gets a buffer of
// its own length instead.
constexpr int64_t kDataChunk = 1600000;  // bdm data is copied and compressed in chunks of this size
// Passed only to the action stream's TgzStream in WriteActionStream; the movie file's stream in
// WriteMovieFile is opened without it.
constexpr int32_t kActionRingBuffers = 1600000;  // a 16,000,000-byte write-behind ring

// Returns everything before the last slash: "a/b/c" gives "a/b", "/c" gives "/", and a bare name
// gives ".", so the result can be compared with a folder.
std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// lstat does not follow a final symbolic link, so a link counts as existing even when its target
// is missing.
bool PathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Copies `size` bytes from `from` at `src` to the end of `to`, in chunks.
// False when the source does not hold them all or a write fails.
enum class CopyResult { kOk, kShortRead, kShortWrite };
// The range is checked as size > fromSize - src only after src <= fromSize, so src + size is never
// computed and cannot wrap. For example, fromSize 100, src 90, size 20 is refused as a short read
// before any seek.
CopyResult CopyRange(TStream& from, int64_t fromSize, uint64_t src, uint64_t size, TStream& to,
                     std::vector<uint8_t>& buf) {
  if (src > static_cast<uint64_t>(fromSize) || size > static_cast<uint64_t>(fromSize) - src)
    return CopyResult::kShortRead;
  // A zero-length range succeeds without moving the stream, even when src equals fromSize.
  if (size == 0) return CopyResult::kOk;
  if (!from.SetPosition(static_cast<int64_t>(src))) return CopyResult::kShortRead;
  // The caller keeps the buffer across calls, so it is allocated once and reused for every later
  // range.
  if (buf.empty()) buf.resize(kDataChunk);
  while (size > 0) {
    // Each pass moves at most one buffer's worth: 4,000,000 bytes go as 1,600,000 + 1,600,000 +
    // 800,000.
    int64_t n = static_cast<int64_t>(std::min<uint64_t>(size, buf.size()));
    // A failed read is reported apart from a failed write, so the caller can tell data missing
    // from the source from an output failure.
    if (!from.ReadBuffer(buf.data(), n)) return CopyResult::kShortRead;
    if (!to.WriteBuffer(buf.data(), n)) return CopyResult::kShortWrite;
    size -= static_cast<uint64_t>(n);
  }
  return CopyResult::kOk;
}

}  // namespace

// New offsets found while copying, applied to the records only once the
// compacted file is complete.
struct ZoMovie::CompactionPlan {
  // One 32-bit field of a record to overwrite: the record, the field's byte offset within it, and
  // the value it gets.
  struct Patch {
    ActionRecord* rec;
    uint32_t off;
    uint32_t value;
  };
  // The new data file being filled; it is reset on failure, so its destructor discards the partial
  // file.
  std::unique_ptr<NewDataFile> data;
  std::vector<Patch> patches;
  // Each stored sound file paired with the offset it gets in the new data, or 0 when no Sound
  // record uses it.
  std::vector<std::pair<ExternalTempFile*, uint32_t>> externals;
  bool dataMissing = false;  // records point past the data: a save must not go on from it
};

// Copies each cursor, bitmap and sound payload end to end into a new data file, recording new
// offsets in the plan. No record or external is touched here, so a failure anywhere leaves the
// movie as it was.
bool ZoMovie::PrepareCompaction(const char* fn, CompactionPlan& plan, qx::Error* err) {
  TFileStream in(dataFileName_, TFileStream::kRead);
  if (!in.IsOpen()) {
    LogError("%s Exit, cannot open %s", fn, dataFileName_.c_str());
    return qx::SetError(err, "cannot open " + dataFileName_, errno);
  }
  const int64_t length = in.Size();
  plan.data = BeginNewData(err);
  if (!plan.data->IsOpen()) {
    LogError("%s Exit, cannot make a temporary file", fn);
    return false;
  }
  TFileStream out(plan.data->Path(), TFileStream::kReadWrite);
  // A negative size makes ok false, so no payload is copied, but the output is still closed below.
  bool ok = out.IsOpen() && length >= 0;
  std::vector<uint8_t> buf;
  // Running length of the new file; each payload's new offset is the value of pos just before its
  // copy.
  uint64_t pos = 0;

  // Copies one payload to the end of the new file; `what` names it in the log.
  auto copy = [&](uint64_t src, uint64_t size, const char* what, int index) -> bool {
    // Offsets are stored in 32 bits, so the total may not pass UINT32_MAX. With pos at
    // 4,294,000,000, a 1,000,000-byte payload is refused.
    if (pos + size > UINT32_MAX) {
      LogError("%s the compacted data would exceed 4 GiB at action %d", fn, index);
      return qx::SetError(err, "the compacted data would exceed 4 GiB");
    }
    switch (CopyRange(in, length, src, size, out, buf)) {
      case CopyResult::kOk:
        pos += size;
        return true;
      case CopyResult::kShortRead:
        LogError("%s failed reading %s for action %d", fn, what, index);
        // Only a short read sets dataMissing; SaveMovie then refuses to save rather than fall back
        // to the old data.
        plan.dataMissing = true;
        return qx::SetError(err, qx::Format("%s lacks the %s of action %d", dataFileName_.c_str(), what, index));
      case CopyResult::kShortWrite:
        LogError("%s failed writing %s for action %d", fn, what, index);
        return qx::SetError(err, "cannot write " + plan.data->Path(), errno);
    }
    return false;
  };

  for (size_t i = 0; ok && i < actions_.size(); ++i) {
    ActionRecord* r = actions_[i].get();
    const int32_t type = r->Type();
    // Taken before the copy advances pos: the payload starts where the new file currently ends.
    const uint32_t newOffset = static_cast<uint32_t>(pos);
    // Removed cursor shapes are copied too. The payload is the mask followed by the image, so a
    // 128-byte mask and a 4096-byte image copy 4224 bytes, summed in 64 bits so it cannot wrap.
    if (type == kCursorShape || type == kRemovedCursorShape) {
      uint64_t size = uint64_t{r->Get(act::CursorShape::MaskSize)} + r->Get(act::CursorShape::ImageSize);
      ok = copy(r->Get(act::CursorShape::DataOffset), size, "cursor", static_cast<int>(i));
      // A patch is queued only after its payload was copied, so a failed plan never holds an
      // offset into missing bytes.
      if (ok) plan.patches.push_back({r, act::CursorShape::DataOffset.off, newOffset});
    } else if (type == kScreenImage) {
      ok = copy(r->Get(act::ScreenImage::DataOffset), r->Get(act::ScreenImage::DataSize), "bitmap",
                static_cast<int>(i));
      if (ok) plan.patches.push_back({r, act::ScreenImage::DataOffset.off, newOffset});
    }
  }

  // Each stored sound file once, however many Sound records play it.
  for (size_t k = 0; ok && k < externals_.size(); ++k) {
    ExternalTempFile* ext = externals_[k].get();
    // Only sound externals move here; other externals keep their offsets, because CommitCompaction
    // touches only those listed in the plan.
    if (ext->actionType != kSound) continue;
    std::vector<ActionRecord*> users;
    // Users are found through the sound list; entries whose action index no longer names a Sound
    // record are left out.
    for (auto& s : sounds_) {
      if (s->file != ext) continue;
      ActionRecord* r = GetAction(s->actionIndex);
      if (r && r->Type() == kSound) users.push_back(r);
    }
    if (users.empty()) {
      // Nothing is copied for an unused file, so the new data holds no bytes for it.
      plan.externals.push_back({ext, 0});  // its bytes are not in the new data
      continue;
    }
    const uint32_t newOffset = static_cast<uint32_t>(pos);
    // The byte count comes from the first user only, and the file is copied once whatever the
    // number of users.
    ok = copy(ext->dataOffset, users.front()->Get(act::Sound::Size), "sound", -1);
    if (!ok) {
      LogError("%s Failed reading & writing sound", fn);
      break;
    }
    plan.externals.push_back({ext, newOffset});
    // Every user of the file is pointed at the same single copy.
    for (ActionRecord* r : users) plan.patches.push_back({r, act::Sound::DataOffset.off, newOffset});
  }

  // A failed close fails the whole plan even when every copy succeeded. SetErrorIfEmpty keeps an
  // earlier, more specific error.
  if (!out.Close()) {
    ok = false;
    qx::SetErrorIfEmpty(err, "cannot write " + plan.data->Path(), errno);
  }
  if (!ok) {
    // Resetting the data runs NewDataFile's destructor, which discards the replacement or unlinks
    // the fresh file.
    plan.data.reset();
    return false;
  }
  return true;
}

// Makes `newFile`, a new working copy in the temporary folder, the
// movie's data; the previous working copy it owned goes.
void ZoMovie::UseDataFile(const std::string& newFile) {
  // The old owned copy is unlinked only when it differs from the new one, so adopting the same
  // name twice keeps the live data.
  if (!ownedDataFile_.empty() && ownedDataFile_ != newFile) ::unlink(ownedDataFile_.c_str());
  ownedDataFile_ = newFile;
  dataFileName_ = newFile;
}

namespace {
// Returns false when there is no private folder, so an empty folder name never matches the folder
// of a data file.
bool InPrivateTempDir(const std::string& file) {
  const std::string dir = qx::paths::PrivateTempDir();
  return !dir.empty() && SameFile(DirName(file), dir);
}
}  // namespace

// An uncommitted new data file cleans up after itself; a commit clears the members first, so
// nothing in use is removed.
ZoMovie::NewDataFile::~NewDataFile() { Discard(); }

// Each member is cleared after use, so a second call does nothing.
void ZoMovie::NewDataFile::Discard() {
  if (replacement_) replacement_->Discard();
  if (!fresh_.empty()) ::unlink(fresh_.c_str());
  replacement_.reset();
  fresh_.clear();
}

// If the current data is already in the private folder or is the movie's own copy, an AtomicFile
// replaces it in place on commit. Otherwise a fresh unique file is made in the private folder and
// adopted on commit, and the user's file is never written.
std::unique_ptr<ZoMovie::NewDataFile> ZoMovie::BeginNewData(qx::Error* err) {
  auto data = std::make_unique<NewDataFile>();
  if (InPrivateTempDir(dataFileName_) || dataFileName_ == ownedDataFile_) {
    data->replacement_ = std::make_unique<qx::AtomicFile>(dataFileName_, qx::FileMode::kScratch, err);
    // A replacement that failed to open is dropped, leaving neither member set, and CommitNewData
    // then reports no new data.
    if (!data->replacement_->IsOpen()) data->replacement_.reset();
    return data;
  }
  qx::Error dirErr;
  const std::string dir = qx::paths::PrivateTempDir(&dirErr);
  if (dir.empty()) {
    if (err) *err = dirErr;
    return data;
  }
  data->fresh_ = CreateUniqueFile(dir, "(temp_file)", ".tmp");
  // On failure fresh_ stays empty and the error carries errno from the failed creation.
  if (data->fresh_.empty()) qx::SetError(err, "cannot create a working copy in " + dir, errno);
  return data;
}

bool ZoMovie::CommitNewData(NewDataFile& data, qx::Error* err) {
  // A replacement keeps dataFileName_ as it is, since the file is replaced under the same name.
  if (data.replacement_) {
    bool ok = data.replacement_->Commit(err);
    data.replacement_.reset();
    if (!ok) LogError("%s cannot replace %s", QX_FUNC, dataFileName_.c_str());
    return ok;
  }
  if (data.fresh_.empty()) return qx::SetError(err, "no new data for " + dataFileName_);
  UseDataFile(data.fresh_);
  // Cleared so the destructor does not unlink the file the movie now uses.
  data.fresh_.clear();
  return true;
}

bool ZoMovie::CommitCompaction(CompactionPlan& plan, qx::Error* err) {
  // The new file is committed before any record is patched, so on failure the records still match
  // the old data.
  if (!CommitNewData(*plan.data, err)) return false;
  for (auto& p : plan.patches) p.rec->Set(Field<uint32_t>{p.off}, p.value);
  for (auto& [ext, off] : plan.externals) ext->dataOffset = off;
  // The data changed under every offset: the movie file must be rewritten.
  needsCompacting_ = false;
  // Setting imagesModified_ makes the next SaveMovie rewrite the whole movie file.
  imagesModified_ = true;
  return true;
}

bool ZoMovie::CompactMovie(qx::Error* err) {
  LogInfo("%s bdmfilename=%s", QX_FUNC, dataFileName_.c_str());
  CompactionPlan plan;
  if (!PrepareCompaction(QX_FUNC, plan, err) || !CommitCompaction(plan, err)) {
    LogInfo("%s Exit with false", QX_FUNC);
    return false;
  }
  LogInfo("%s Exit with true", QX_FUNC);
  return true;
}

// Writes the gzip action stream in this order: an optional Editor File record followed by the
// sequence file's bytes, every action except the unsaved type, then the groups. The delays of what
// is written are summed into movieLength.
bool ZoMovie::WriteActionStream(const char* fn, const std::string& file, const std::string& sequenceFile,
                                uint64_t& movieLength, qx::Error* err) {
  movieLength = 0;
  TgzStream gz(file, "wb9", kActionRingBuffers);
  if (!gz.IsOpen()) {
    LogError("%s Exit, cannot create %s", fn, file.c_str());
    return qx::SetError(err, "cannot create " + file, errno);
  }
  bool ok = true;

  if (!sequenceFile.empty()) {
    std::vector<uint8_t> seq;
    // A sequence file that cannot be read, or is over UINT32_MAX bytes, only logs a warning, and
    // the stream is then written without an Editor File record.
    if (ReadWholeFile(sequenceFile, seq) && seq.size() <= UINT32_MAX) {
      ActionRecord ef = ActionRecord::Make(kEditorFile);
      ef.Set(act::EditorFile::FileBytes, static_cast<uint32_t>(seq.size()));
      // The write comes before ok is tested, so an earlier failure does not stop later records,
      // and ok only remembers that something failed. The bytes are written only when their record
      // was.
      ok = WriteActionRecord(gz, ef) && gz.WriteBuffer(seq.data(), static_cast<int64_t>(seq.size())) && ok;
    } else {
      LogWarning("%s cannot read the sequence file %s", fn, sequenceFile.c_str());
    }
  }

  // The loaded first record itself is changed: a description whose version is at or below 0x30001
  // is written with kMovieFormatVersion.
  if (!actions_.empty() && actions_[0]->Type() == kMovieDescription &&
      actions_[0]->Get(act::MovieDescription::Version) <= 0x30001)
    actions_[0]->Set(act::MovieDescription::Version, kMovieFormatVersion);

  for (auto& a : actions_) {
    ActionRecord& r = *a;
    const int32_t type = r.Type();
    // Skipped records add nothing to movieLength either.
    if (type == kUnsavedType12) continue;
    if (type == kPauseGraphics) {
      const std::string name = r.GetString(act::PauseGraphics::FileName);
      std::vector<uint8_t> image;
      if (!name.empty()) {
        // A pause image that cannot be read, or is over UINT32_MAX bytes, drops its record from
        // the stream with a warning, and its delay is not counted.
        if (!ReadWholeFile(name, image) || image.size() > UINT32_MAX) {
          warnings_.push_back("Error open file " + name);
          continue;
        }
      }
      // Without a file no bytes follow, whatever the record said before.
      r.Set(act::PauseGraphics::FileBytes, static_cast<uint32_t>(image.size()));
      ok = WriteActionRecord(gz, r) && gz.WriteBuffer(image.data(), static_cast<int64_t>(image.size())) && ok;
    } else {
      ok = WriteActionRecord(gz, r) && ok;
    }
    movieLength += r.Delay();
  }
  for (auto& g : groups_) {
    ok = WriteActionRecord(gz, *g) && ok;
    movieLength += g->Delay();
  }
  // Close comes first, so the stream is closed even after a failed write.
  if (!gz.Close() || !ok) {
    LogError("%s Exit, writing %s failed", fn, file.c_str());
    return qx::SetError(err, "cannot write " + file, errno);
  }
  return true;
}

// Builds a new file beside movieFile holding the gzipped data file, then AppendActionsAndTail adds
// the action stream and a tail with the data length. movieFile is replaced only by the committed
// result.
bool ZoMovie::WriteMovieFile(const char* fn, const std::string& movieFile, const std::string& streamFile,
                             uint64_t movieLength, const ProgressCallback& progress, qx::Error* err) {
  TFileStream in(dataFileName_, TFileStream::kRead);
  if (!in.IsOpen()) {
    LogError("%s Exit, cannot open %s", fn, dataFileName_.c_str());
    return qx::SetError(err, "cannot open " + dataFileName_, errno);
  }
  const int64_t length = in.Size();
  // The length is passed on as a 32-bit value, so a larger data file is refused before anything is
  // written.
  if (length < 0 || length > UINT32_MAX) {
    LogError("%s Exit, %s does not fit the movie format", fn, dataFileName_.c_str());
    return qx::SetError(err, dataFileName_ + " is too large for a movie file");
  }
  qx::AtomicFile temp(movieFile, qx::FileMode::kKeepOrUmask, err);
  if (!temp.IsOpen()) {
    LogError("%s Exit, cannot create a file beside %s: %s", fn, movieFile.c_str(), std::strerror(errno));
    return false;
  }

  bool ok = true;
  {
    // The block ends the gzip stream before AppendActionsAndTail writes to the same path.
    TgzStream gz(temp.Path(), "wb9");
    ok = gz.IsOpen();
    // An example of the buffer size: a 5000-byte data file gets a 5000-byte buffer, while an empty
    // one gets 1 byte, so the buffer is never zero-sized.
    std::vector<uint8_t> buf(static_cast<size_t>(std::min<int64_t>(kDataChunk, std::max<int64_t>(length, 1))));
    int64_t done = 0;
    while (ok) {
      int64_t n = in.Read(buf.data(), static_cast<int64_t>(buf.size()));
      if (n < 0) {
        ok = false;
        break;
      }
      if (n > 0 && !gz.WriteBuffer(buf.data(), n)) ok = false;
      done += n;
      if (progress) {
        bool cancel = false;  // a save cannot be cancelled
        progress(length, done, 0, 0, &cancel);
      }
      // A short read means the end: with 3,200,000 bytes and 1,600,000-byte reads, two full reads
      // are followed by one of 0 bytes, which stops the loop.
      if (n < static_cast<int64_t>(buf.size())) break;
    }
    // Comparing the count with the size taken before the copy catches a data file that changed
    // length while being read.
    if (done != length) ok = false;
    if (!gz.Close()) ok = false;
    if (!ok) qx::SetError(err, "cannot write " + temp.Path(), errno);
  }
  // The data length goes into the tail as 32 bits, which the check above allows.
  if (ok && !AppendActionsAndTail(temp.Path(), streamFile, movieLength, static_cast<uint32_t>(length))) {
    ok = false;
    qx::SetError(err, "cannot write the actions into " + temp.Path(), errno);
  }
  ok = ok && temp.Commit(err);
  if (!ok) {
    LogError("%s Exit, writing %s failed", fn, movieFile.c_str());
    return false;
  }
  return true;
}

// Steps, in order: compact when asked or needed, then move to a working copy if the data file is
// the movie file, then write the action stream. Finally one of three things happens: the whole
// movie file is rewritten, only its action part is rewritten, or the side action file alone is
// committed.
bool ZoMovie::SaveMovie(const std::string& actionFile, const std::string& movieFile, const std::string& sequenceFile,
                        bool compact, const ProgressCallback& progress, qx::Error* err) {
  LogInfo("%s fn=%s bdmfilename=%s tsefilename=%s compact=%d", QX_FUNC, actionFile.c_str(), movieFile.c_str(),
          sequenceFile.c_str(), compact ? 1 : 0);
  warnings_.clear();

  // needsCompacting_ is set by deletions that leave unused payloads in the data.
  const bool full = compact || needsCompacting_;
  if (full) {
    CompactionPlan plan;
    qx::Error compactErr;
    // Any failure other than missing data falls back to saving the old data as it stands; that
    // error is logged but not returned.
    if (!PrepareCompaction(QX_FUNC, plan, &compactErr)) {
      if (plan.dataMissing) {
        // Records point past the data: a movie written now would lose them.
        LogError("%s Exit with false, the data file lacks payloads", QX_FUNC);
        if (err) *err = compactErr;
        return false;
      }
      LogWarning("%s compaction failed, the data is saved as it is", QX_FUNC);
    } else if (!CommitCompaction(plan, &compactErr)) {
      LogWarning("%s compaction failed, the data is saved as it is", QX_FUNC);
    }
  }
  // full stays true even when compaction failed, so the movie file is still rewritten from the
  // uncompacted data.
  const bool rewrite = full || imagesModified_;
  if (rewrite && movieFile.empty()) {
    LogError("%s Exit with false, no movie file name", QX_FUNC);
    return qx::SetError(err, "no movie file name");
  }
  if (rewrite && SameFile(dataFileName_, movieFile)) {
    // The movie file is the data file itself (an uncompressed movie): keep
    // working on a copy, since the save replaces that file.
    TFileStream in(dataFileName_, TFileStream::kRead);
    qx::Error dirErr;
    const std::string dir = qx::paths::PrivateTempDir(&dirErr);
    // Without a private folder no copy is made, and the save stops below with the folder's error.
    std::string copy = dir.empty() ? std::string() : CreateUniqueFile(dir, "(temp_file)", ".tmp");
    bool ok = in.IsOpen() && !copy.empty();
    if (ok) {
      TFileStream out(copy, TFileStream::kReadWrite);
      std::vector<uint8_t> buf;
      // The whole data file is copied; a negative size gives a zero-length copy.
      ok = out.IsOpen() && CopyRange(in, in.Size(), 0, static_cast<uint64_t>(std::max<int64_t>(in.Size(), 0)), out,
                                     buf) == CopyResult::kOk;
      ok = out.Close() && ok;
    }
    if (!ok) {
      if (!copy.empty()) ::unlink(copy.c_str());
      LogError("%s Exit with false, cannot copy the data of %s", QX_FUNC, movieFile.c_str());
      // The folder error is preferred, since it explains why no copy name exists.
      if (!dirErr.Empty() && err) *err = dirErr;
      else qx::SetError(err, "cannot copy the data of " + movieFile + " to a working copy", errno);
      return false;
    }
    // The movie now works on, and owns, the copy, so the movie file itself can be replaced.
    UseDataFile(copy);
  }

  // An existing file is replaced only by a complete new stream; a name not
  // yet there gets its file only once the stream is complete; anything else
  // (a device) is written directly.
  std::unique_ptr<qx::AtomicFile> replacement;
  if (FileExists(actionFile) || !PathExists(actionFile)) {
    replacement = std::make_unique<qx::AtomicFile>(actionFile, qx::FileMode::kKeepOrUmask, err);
    // If the replacement cannot be opened, the save stops before any stream is written.
    if (!replacement->IsOpen()) {
      LogError("%s Exit with false, cannot create a file beside %s", QX_FUNC, actionFile.c_str());
      return false;
    }
  }
  // With a replacement the stream goes to its path and reaches actionFile only on commit;
  // otherwise it goes to actionFile directly.
  const std::string streamFile = replacement ? replacement->Path() : actionFile;
  uint64_t movieLength = 0;
  if (!WriteActionStream(QX_FUNC, streamFile, sequenceFile, movieLength, err)) return false;

  if (rewrite) {
    // The stream goes into the movie file: the side file is not needed.
    if (!WriteMovieFile(QX_FUNC, movieFile, streamFile, movieLength, progress, err)) return false;
    // The side file is unlinked by name only when a replacement was used, so an entry written
    // directly is never removed.
    if (replacement) ::unlink(actionFile.c_str());
    // Cleared only after a successful rewrite, so a failed save rewrites again next time.
    imagesModified_ = false;
    LogInfo("%s Exit, movie file rewritten", QX_FUNC);
    return true;
  }

  QXRTail tail;
  // Without a rewrite, a movie file that exists and has a readable tail gets only its action part
  // replaced from the stream.
  if (!movieFile.empty() && FileExists(movieFile) && ReadQXRTail(movieFile, tail)) {
    if (!RewriteActionPart(movieFile, streamFile, movieLength)) {
      LogError("%s Exit with false, cannot rewrite the actions of %s", QX_FUNC, movieFile.c_str());
      return qx::SetError(err, "cannot rewrite the actions of " + movieFile, errno);
    }
    if (replacement) ::unlink(actionFile.c_str());
    LogInfo("%s Exit, action part rewritten", QX_FUNC);
    return true;
  }

  // The side action file is committed only when neither movie-file path was taken.
  if (replacement && !replacement->Commit(err)) {
    LogError("%s Exit with false, cannot replace %s: %s", QX_FUNC, actionFile.c_str(), std::strerror(errno));
    return false;
  }
  LogInfo("%s Exit, action stream in %s", QX_FUNC, actionFile.c_str());
  return true;
}

}  // namespace qx::engine
