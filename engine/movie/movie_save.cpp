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
#include "platform/common/paths.h"
#include "platform/ui/ui.h"

namespace qx::engine {

namespace {

constexpr int64_t kDataChunk = 1600000;  // bdm data is copied and compressed in chunks of this size
constexpr int32_t kActionRingBuffers = 1600000;  // a 16,000,000-byte write-behind ring

std::string DirName(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool PathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

bool SyncFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

void SyncDir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Copies `size` bytes from `from` at `src` to the end of `to`, in chunks.
// False when the source does not hold them all or a write fails.
enum class CopyResult { kOk, kShortRead, kShortWrite };
CopyResult CopyRange(TStream& from, int64_t fromSize, uint64_t src, uint64_t size, TStream& to,
                     std::vector<uint8_t>& buf) {
  if (src > static_cast<uint64_t>(fromSize) || size > static_cast<uint64_t>(fromSize) - src)
    return CopyResult::kShortRead;
  if (size == 0) return CopyResult::kOk;
  if (!from.SetPosition(static_cast<int64_t>(src))) return CopyResult::kShortRead;
  if (buf.empty()) buf.resize(kDataChunk);
  while (size > 0) {
    int64_t n = static_cast<int64_t>(std::min<uint64_t>(size, buf.size()));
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
  struct Patch {
    ActionRecord* rec;
    uint32_t off;
    uint32_t value;
  };
  std::string tempFile;
  std::vector<Patch> patches;
  std::vector<std::pair<ExternalTempFile*, uint32_t>> externals;
  bool dataMissing = false;  // records point past the data: a save must not go on from it
};

bool ZoMovie::PrepareCompaction(CompactionPlan& plan) {
  static const char* kName = "ZoMovie::CompactMovie";
  TFileStream in(dataFileName_, TFileStream::kRead);
  if (!in.IsOpen()) {
    LogError("%s Exit, cannot open %s", kName, dataFileName_.c_str());
    return false;
  }
  const int64_t length = in.Size();
  plan.tempFile = MakeActionTempFileName(nullptr);
  if (plan.tempFile.empty()) {
    LogError("%s Exit, cannot make a temporary file", kName);
    return false;
  }
  TFileStream out(plan.tempFile, TFileStream::kReadWrite);
  bool ok = out.IsOpen() && length >= 0;
  std::vector<uint8_t> buf;
  uint64_t pos = 0;

  // Copies one payload to the end of the new file; `what` names it in the log.
  auto copy = [&](uint64_t src, uint64_t size, const char* what, int index) -> bool {
    if (pos + size > UINT32_MAX) {
      LogError("%s the compacted data would exceed 4 GiB at action %d", kName, index);
      return false;
    }
    switch (CopyRange(in, length, src, size, out, buf)) {
      case CopyResult::kOk:
        pos += size;
        return true;
      case CopyResult::kShortRead:
        LogError("%s failed reading %s for action %d", kName, what, index);
        plan.dataMissing = true;
        return false;
      case CopyResult::kShortWrite:
        LogError("%s failed writing %s for action %d", kName, what, index);
        return false;
    }
    return false;
  };

  for (size_t i = 0; ok && i < actions_.size(); ++i) {
    ActionRecord* r = actions_[i].get();
    const int32_t type = r->Type();
    const uint32_t newOffset = static_cast<uint32_t>(pos);
    if (type == kCursorShape || type == kRemovedCursorShape) {
      uint64_t size = uint64_t{r->Get(act::CursorShape::MaskSize)} + r->Get(act::CursorShape::ImageSize);
      ok = copy(r->Get(act::CursorShape::DataOffset), size, "cursor", static_cast<int>(i));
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
    if (ext->actionType != kSound) continue;
    std::vector<ActionRecord*> users;
    for (auto& s : sounds_) {
      if (s->file != ext) continue;
      ActionRecord* r = GetAction(s->actionIndex);
      if (r && r->Type() == kSound) users.push_back(r);
    }
    if (users.empty()) {
      plan.externals.push_back({ext, 0});  // its bytes are not in the new data
      continue;
    }
    const uint32_t newOffset = static_cast<uint32_t>(pos);
    ok = copy(ext->dataOffset, users.front()->Get(act::Sound::Size), "sound", -1);
    if (!ok) {
      LogError("%s Failed reading & writing sound", kName);
      break;
    }
    plan.externals.push_back({ext, newOffset});
    for (ActionRecord* r : users) plan.patches.push_back({r, act::Sound::DataOffset.off, newOffset});
  }

  if (!out.Close()) ok = false;
  if (!ok) {
    ::unlink(plan.tempFile.c_str());
    plan.tempFile.clear();
    return false;
  }
  return true;
}

// Makes `newFile` the movie's data. A working copy in the temporary folder
// is replaced under its own name; a bdm file elsewhere (the user's own
// uncompressed movie) is left alone until a save replaces it, and the movie
// works on the new file meanwhile.
bool ZoMovie::UseDataFile(const std::string& newFile, bool renameOver) {
  if (renameOver) {
    if (::rename(newFile.c_str(), dataFileName_.c_str()) != 0) {
      LogError("ZoMovie::UseDataFile cannot rename %s to %s: %s", newFile.c_str(), dataFileName_.c_str(),
               std::strerror(errno));
      ::unlink(newFile.c_str());
      return false;
    }
    return true;
  }
  if (!ownedDataFile_.empty() && ownedDataFile_ != newFile) ::unlink(ownedDataFile_.c_str());
  ownedDataFile_ = newFile;
  dataFileName_ = newFile;
  return true;
}

namespace {
bool InPrivateTempDir(const std::string& file) {
  return SameFile(DirName(file), qx::paths::PrivateTempDir());
}
}  // namespace

bool ZoMovie::CommitCompaction(CompactionPlan& plan) {
  if (!UseDataFile(plan.tempFile, InPrivateTempDir(dataFileName_) || dataFileName_ == ownedDataFile_))
    return false;
  for (auto& p : plan.patches) p.rec->Set(Field<uint32_t>{p.off}, p.value);
  for (auto& [ext, off] : plan.externals) ext->dataOffset = off;
  // The data changed under every offset: the movie file must be rewritten.
  needsCompacting_ = false;
  imagesModified_ = true;
  return true;
}

bool ZoMovie::CompactMovie() {
  static const char* kName = "ZoMovie::CompactMovie";
  LogInfo("%s bdmfilename=%s", kName, dataFileName_.c_str());
  CompactionPlan plan;
  if (!PrepareCompaction(plan) || !CommitCompaction(plan)) {
    LogInfo("%s Exit with false", kName);
    return false;
  }
  LogInfo("%s Exit with true", kName);
  return true;
}

bool ZoMovie::WriteActionStream(const std::string& file, const std::string& sequenceFile, uint64_t& movieLength) {
  static const char* kName = "ZoMovie::SaveMovie";
  movieLength = 0;
  TgzStream gz(file, "wb9", kActionRingBuffers);
  if (!gz.IsOpen()) {
    LogError("%s Exit, cannot create %s", kName, file.c_str());
    return false;
  }
  bool ok = true;

  if (!sequenceFile.empty()) {
    std::vector<uint8_t> seq;
    if (ReadWholeFile(sequenceFile, seq) && seq.size() <= UINT32_MAX) {
      ActionRecord ef = ActionRecord::Make(kEditorFile);
      ef.Set(act::EditorFile::FileBytes, static_cast<uint32_t>(seq.size()));
      ok = WriteActionRecord(gz, ef) && gz.WriteBuffer(seq.data(), static_cast<int64_t>(seq.size())) && ok;
    } else {
      LogWarning("%s cannot read the sequence file %s", kName, sequenceFile.c_str());
    }
  }

  if (!actions_.empty() && actions_[0]->Type() == kMovieDescription &&
      actions_[0]->Get(act::MovieDescription::Version) <= 0x30001)
    actions_[0]->Set(act::MovieDescription::Version, kMovieFormatVersion);

  for (auto& a : actions_) {
    ActionRecord& r = *a;
    const int32_t type = r.Type();
    if (type == kUnsavedType12) continue;
    if (type == kPauseGraphics) {
      const std::string name = r.GetString(act::PauseGraphics::FileName);
      std::vector<uint8_t> image;
      if (!name.empty()) {
        if (!ReadWholeFile(name, image) || image.size() > UINT32_MAX) {
          qx::ui::MessageBox("Error open file " + name, "Error", qx::ui::Icon::Warning);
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
  if (!gz.Close() || !ok) {
    LogError("%s Exit, writing %s failed", kName, file.c_str());
    return false;
  }
  return true;
}

bool ZoMovie::WriteMovieFile(const std::string& movieFile, const std::string& streamFile, uint64_t movieLength,
                             const ProgressCallback& progress) {
  static const char* kName = "ZoMovie::SaveMovie";
  TFileStream in(dataFileName_, TFileStream::kRead);
  if (!in.IsOpen()) {
    LogError("%s Exit, cannot open %s", kName, dataFileName_.c_str());
    return false;
  }
  const int64_t length = in.Size();
  if (length < 0 || length > UINT32_MAX) {
    LogError("%s Exit, %s does not fit the movie format", kName, dataFileName_.c_str());
    return false;
  }
  const std::string temp = CreateUniqueFile(DirName(movieFile), BaseName(movieFile) + ".save", ".tmp");
  if (temp.empty()) {
    LogError("%s Exit, cannot create a file beside %s: %s", kName, movieFile.c_str(), std::strerror(errno));
    return false;
  }
  struct stat st;
  ::chmod(temp.c_str(), ::stat(movieFile.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);

  bool ok = true;
  {
    TgzStream gz(temp, "wb9");
    ok = gz.IsOpen();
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
      if (n < static_cast<int64_t>(buf.size())) break;
    }
    if (done != length) ok = false;
    if (!gz.Close()) ok = false;
  }
  ok = ok && AppendActionsAndTail(temp, streamFile, movieLength, static_cast<uint32_t>(length)) && SyncFile(temp);
  if (ok && ::rename(temp.c_str(), movieFile.c_str()) != 0) {
    LogError("%s Exit, cannot replace %s: %s", kName, movieFile.c_str(), std::strerror(errno));
    ok = false;
  }
  if (!ok) {
    ::unlink(temp.c_str());
    LogError("%s Exit, writing %s failed", kName, movieFile.c_str());
    return false;
  }
  SyncDir(DirName(movieFile));
  return true;
}

bool ZoMovie::SaveMovie(const std::string& actionFile, const std::string& movieFile, const std::string& sequenceFile,
                        bool compact, const ProgressCallback& progress) {
  static const char* kName = "ZoMovie::SaveMovie";
  LogInfo("%s fn=%s bdmfilename=%s tsefilename=%s compact=%d", kName, actionFile.c_str(), movieFile.c_str(),
          sequenceFile.c_str(), compact ? 1 : 0);

  const bool full = compact || needsCompacting_;
  if (full) {
    CompactionPlan plan;
    if (!PrepareCompaction(plan)) {
      if (plan.dataMissing) {
        // Records point past the data: a movie written now would lose them.
        LogError("%s Exit with false, the data file lacks payloads", kName);
        return false;
      }
      LogWarning("%s compaction failed, the data is saved as it is", kName);
    } else if (!CommitCompaction(plan)) {
      LogWarning("%s compaction failed, the data is saved as it is", kName);
    }
  }
  const bool rewrite = full || imagesModified_;
  if (rewrite && movieFile.empty()) {
    LogError("%s Exit with false, no movie file name", kName);
    return false;
  }
  if (rewrite && SameFile(dataFileName_, movieFile)) {
    // The movie file is the data file itself (an uncompressed movie): keep
    // working on a copy, since the save replaces that file.
    TFileStream in(dataFileName_, TFileStream::kRead);
    std::string copy = MakeActionTempFileName(nullptr);
    bool ok = in.IsOpen() && !copy.empty();
    if (ok) {
      TFileStream out(copy, TFileStream::kReadWrite);
      std::vector<uint8_t> buf;
      ok = out.IsOpen() && CopyRange(in, in.Size(), 0, static_cast<uint64_t>(std::max<int64_t>(in.Size(), 0)), out,
                                     buf) == CopyResult::kOk;
      ok = out.Close() && ok;
    }
    if (!ok || !UseDataFile(copy, false)) {
      if (!copy.empty()) ::unlink(copy.c_str());
      LogError("%s Exit with false, cannot copy the data of %s", kName, movieFile.c_str());
      return false;
    }
  }

  // An existing file is replaced only by a complete new stream; anything
  // else (a name not yet there, a device) is written directly.
  const bool existed = PathExists(actionFile);
  const bool viaTemp = IsRegularFile(actionFile);
  const std::string streamFile =
      viaTemp ? CreateUniqueFile(DirName(actionFile), BaseName(actionFile), ".tmp") : actionFile;
  const bool ownStream = viaTemp || !existed;
  if (streamFile.empty()) {
    LogError("%s Exit with false, cannot create a file beside %s", kName, actionFile.c_str());
    return false;
  }
  uint64_t movieLength = 0;
  if (!WriteActionStream(streamFile, sequenceFile, movieLength)) {
    if (ownStream) ::unlink(streamFile.c_str());
    return false;
  }

  if (rewrite) {
    if (!WriteMovieFile(movieFile, streamFile, movieLength, progress)) {
      if (ownStream) ::unlink(streamFile.c_str());
      return false;
    }
    if (viaTemp) ::unlink(actionFile.c_str());  // the old side file; the stream is in the movie now
    imagesModified_ = false;
    LogInfo("%s Exit, movie file rewritten", kName);
    return true;
  }

  QXRTail tail;
  if (!movieFile.empty() && IsRegularFile(movieFile) && ReadQXRTail(movieFile, tail)) {
    if (!RewriteActionPart(movieFile, streamFile, movieLength)) {
      if (ownStream) ::unlink(streamFile.c_str());
      LogError("%s Exit with false, cannot rewrite the actions of %s", kName, movieFile.c_str());
      return false;
    }
    if (viaTemp) ::unlink(actionFile.c_str());
    LogInfo("%s Exit, action part rewritten", kName);
    return true;
  }

  if (viaTemp && ::rename(streamFile.c_str(), actionFile.c_str()) != 0) {
    LogError("%s Exit with false, cannot replace %s: %s", kName, actionFile.c_str(), std::strerror(errno));
    ::unlink(streamFile.c_str());
    return false;
  }
  LogInfo("%s Exit, action stream in %s", kName, actionFile.c_str());
  return true;
}

}  // namespace qx::engine
