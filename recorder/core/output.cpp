// The output files of a recording: the bdm data stream, the action stream,
// the full-screen image stream and the sound side file, and the movie file
// built from them at the end.
#include <fcntl.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

#include "diagnostics/log.h"
#include "engine/format/gzstream.h"
#include "engine/format/qxrfile.h"
#include "engine/sound/soundrecorder.h"
#include "platform/common/error.h"
#include "platform/ui/ui.h"
#include "recorder/core/recovery.h"
#include "recorder/core/zoclock.h"
#include "recorder/core/zocapturer.h"

#ifndef QX_VERSION
#define QX_VERSION "1.0.0"
#endif

namespace qx::recorder {

using engine::ActionRecord;
namespace act = engine::act;
namespace fs = std::filesystem;

namespace {

constexpr int32_t kStreamBuffers = 1600000;
// What is captured reaches the files this often (a crash loses at most it).
constexpr int32_t kSyncMs = 1000;
// Disk space held while recording, so that the movie's end can be written
// when the disk fills up.
constexpr off_t kReserveBytes = 8 << 20;
constexpr off_t kSmallestReserve = 64 << 10;
// At most a quarter of what is free (the rest is the recording's); on a
// nearly full disk half of it, up to the smallest reserve: the movie's end
// needs little, and without any room it is lost. Less than 16 KB is none.
constexpr uint64_t kReserveShare = 4;
constexpr off_t kNoReserve = 16 << 10;
constexpr size_t kCopyChunk = 1600000;

// Creation time where the file system keeps one, else the last change.
int64_t CreationTime(const fs::path& p) {
  struct statx sx{};
  if (statx(AT_FDCWD, p.c_str(), 0, STATX_BTIME | STATX_MTIME, &sx) == 0) {
    const auto& t = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
    return int64_t(t.tv_sec) * 1000000000LL + t.tv_nsec;
  }
  return 0;
}

// A part of this user's recordings: the prefix (the user name up to its
// first "-"), the rest of the name when it has a "-" ("ab-cd" records
// "ab-cd-<time>" first and "ab-<time>" after a rotation), then the time
// "-d-m-yyyy-hh-nn[-n]" and the extension; letters compared without case.
// The user's own other files (no time in the name) are never pruned.
bool IsOwnPart(const std::string& name, const std::string& prefix, const std::string& ext) {
  if (name.size() < prefix.size() + ext.size() || strncasecmp(name.c_str(), prefix.c_str(), prefix.size()) != 0 ||
      strcasecmp(name.c_str() + name.size() - ext.size(), ext.c_str()) != 0)
    return false;
  static const std::regex stamp(R"((-.*)?-\d{1,2}-\d{1,2}-\d{4}-\d{2}-\d{2}(-\d+)?)");
  return std::regex_match(name.begin() + static_cast<ptrdiff_t>(prefix.size()),
                          name.end() - static_cast<ptrdiff_t>(ext.size()), stamp);
}

// The four numbers of the program's version.
void VersionNumbers(uint16_t out[4]) {
  unsigned v[4] = {0, 0, 0, 0};
  std::sscanf(QX_VERSION, "%u.%u.%u.%u", &v[0], &v[1], &v[2], &v[3]);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint16_t>(v[i]);
}

}  // namespace

bool ZoCapturer::CreateOutputFiles(Error* err) {
  if (o_.keepLastCount > 0) {
    fs::path movie(movieName_);
    std::string file = movie.filename().string();
    std::string prefix = file.substr(0, std::min(file.find('-'), file.size()));
    if (file.find('-') == std::string::npos) prefix.clear();
    std::string ext = movie.extension().string();
    std::vector<std::pair<int64_t, fs::path>> older;
    std::error_code ec;
    for (fs::directory_iterator it(movie.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
      const fs::directory_entry& e = *it;
      std::error_code kind;
      if (e.is_directory(kind)) continue;
      std::string n = e.path().filename().string();
      if (!IsOwnPart(n, prefix, ext) || strcasecmp(n.c_str(), file.c_str()) == 0) continue;
      older.emplace_back(CreationTime(e.path()), e.path());
    }
    std::stable_sort(older.begin(), older.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = static_cast<size_t>(o_.keepLastCount); i < older.size(); ++i) fs::remove(older[i].second, ec);
  }
  // What was opened is closed again (the streams of this attempt go with
  // their owners below).
  auto fail = [&](const std::string& what) {
    LogError("%s failed: %s", QX_FUNC, what.c_str());
    LogInfo("%s Exit with 0", QX_FUNC);
    return SetError(err, what);
  };
  std::unique_ptr<engine::TgzStream> bdm, actions, exb;
  bdm = std::make_unique<engine::TgzStream>(movieName_, gzMode_, kStreamBuffers);
  if (!bdm->IsOpen()) return fail("cannot create " + movieName_);
  actions = std::make_unique<engine::TgzStream>(movieName_ + ".tsc", gzMode_, kStreamBuffers);
  if (!actions->IsOpen()) return fail("cannot create " + movieName_ + ".tsc");
  if (o_.fullScreenStreamOn) {
    exb = std::make_unique<engine::TgzStream>(movieName_ + ".exb", gzMode_, kStreamBuffers);
    if (!exb->IsOpen()) return fail("cannot create " + movieName_ + ".exb");
    InstallTimerSlot(this);
    fullScreenTimerId_ = 1;
    fullScreenDue_ = static_cast<int64_t>(GetTickMs()) + 300000;
  }
  soundFile_ = movieName_ + ".snd";

  ActionRecord d(engine::kMovieDescription, act::MovieDescription::kSize);
  d.Set(act::MovieDescription::ScreenWidth, width_ - o_.leftBarWidth);
  d.Set(act::MovieDescription::ScreenHeight, height_ - o_.topBarHeight);
  d.Bytes()[48] = static_cast<uint8_t>(device_ ? device_->BitsPerPixel() : 32);
  d.Set(act::MovieDescription::TicksPerMs, TicksPerMs());
  d.Set(act::MovieDescription::Version, engine::kMovieFormatVersion);
  uint16_t v[4];
  VersionNumbers(v);
  d.Set(act::MovieDescription::RecorderMajor, v[0]);
  d.Set(act::MovieDescription::RecorderMinor, v[1]);
  d.Set(act::MovieDescription::RecorderRelease, v[2]);
  d.Set(act::MovieDescription::RecorderBuild, v[3]);
  ActionRecord a(engine::kAuthorInfo, act::AuthorInfo::kSize);
  a.SetString(act::AuthorInfo::Title, o_.title.substr(0, 50));
  a.SetString(act::AuthorInfo::RecordedBy, o_.recordedBy.substr(0, 50));
  a.SetString(act::AuthorInfo::Notes, o_.notes.substr(0, 199));

  for (engine::TgzStream* s : {bdm.get(), actions.get(), exb.get()})
    if (s) s->SetSyncInterval(kSyncMs);
  NoteRecording(movieName_);
  TakeReserve();

  std::lock_guard<std::mutex> l(writeMu_);
  bdm_ = std::move(bdm);
  actions_ = std::move(actions);
  exb_ = std::move(exb);
  partWriteFailed_ = false;
  movieLength_ = 0;
  (void)EmitLocked(d);  // failure noted; the recording stops
  (void)EmitLocked(a);  // failure noted; the recording stops
  LogInfo("%s Exit with 1", QX_FUNC);
  return true;
}

void ZoCapturer::StartSound(const char* fn, bool atRotation) {
  mainSoundTrack_ = ActionRecord(engine::kMainSoundTrack, act::MainSoundTrack::kSize);
  mainSoundTrack_.Set(act::MainSoundTrack::Format, o_.soundCompression);
  if (!soundRec_) {
    LogInfo("%s Creating sound recorder", fn);
    soundRec_ = std::make_unique<sound::TSoundRecorder>();
  }
  soundRec_->Format = o_.soundFormat;
  // The movie's clock starts once the sound runs: it says when time zero is.
  soundRec_->DeferTimeZero = true;
  // The movie takes a WAVE file as its sound as well.
  soundRec_->WaveStandsInForMP3 = true;
  soundWritten_ = false;
  if (atRotation)
    LogInfo("%s Set soundrec->Format to %d", fn, o_.soundFormat);
  else
    LogInfo("%s Set soundrec->Format = %d", fn, o_.soundFormat);
  bool ok = false;
  if (o_.soundCompression == 2)
    // Beside the movie: a repair after a crash finds the sound there.
    ok = soundRec_->StartRecordingAsMP3File(soundFile_, o_.mp3CodecId, !o_.onTheFlyEncoding, movieName_ + ".wav");
  else
    ok = soundRec_->StartRecordingAsWaveFile(soundFile_);
  recordingSound_ = ok;
  // An MP3 made at the stop is a WAVE file until then: a repair after a
  // crash encodes it as the stop would have.
  if (ok && !soundRec_->CacheFile().empty()) NoteSoundCache(movieName_, soundRec_->CacheFile(), o_.mp3CodecId);
  if (atRotation) {
    if (!ok) std::remove(soundFile_.c_str());
    return;
  }
  if (soundRec_->GetErrorCode() != 0) {
    LogError("%s soundrec failed with error: %s (%s)", fn, soundRec_->GetErrorText().c_str(),
             soundRec_->GetErrorReason().c_str());
    ShowSoundError();
  }
  LogInfo("%s Sound recording started with result = %d", fn, ok ? 1 : 0);
  if (!ok) std::remove(soundFile_.c_str());
}

void ZoCapturer::ShowSoundError(bool kept) const {
  ui::MessageBoxRequest req;
  std::string why = soundRec_->GetErrorReason();
  if (soundRec_->GetErrorCode() == sound::TSoundRecorder::kErrorWriteFailed) {
    // The file that failed may be a temporary one: the user is told what
    // became of the sound instead.
    if (why == std::strerror(ENOSPC) || why == std::strerror(EDQUOT)) why = "the disk is full";
    if (why.empty()) why = "its file could not be written";
    // Inside the sentence: "File too large" becomes "file too large".
    if (why.size() > 1 && std::isupper(static_cast<unsigned char>(why[0])) &&
        std::islower(static_cast<unsigned char>(why[1])))
      why[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(why[0])));
    req.text = kept ? "The sound could not be recorded to the end (" + why + "): the movie keeps the sound recorded until then."
                    : "The sound could not be kept: " + why + ".";
  } else {
    req.text = soundRec_->GetErrorText();
    // The system's reason, where it gave one, on a line of its own.
    if (!why.empty() && req.text.find(why) == std::string::npos) req.text += "\n" + why;
  }
  req.caption = "Sound Record";
  req.icon = ui::Icon::Error;
  req.owner = o_.owner;
  ui::MessageBox(req);
}

bool ZoCapturer::WriteSoundFile() {
  std::ifstream in(soundFile_, std::ios::binary);
  if (!in) {
    LogInfo("%s Exit, failed opening file: %s", QX_FUNC, soundFile_.c_str());
    return false;
  }
  in.seekg(0, std::ios::end);
  const int64_t size = in.tellg();
  in.seekg(0);
  if (size <= 0) {
    LogInfo("%s Exit, file has zero size: %s", QX_FUNC, soundFile_.c_str());
    return false;
  }
  // An MP3 that could not be made at the stop left its WAVE file instead.
  char magic[4] = {};
  in.read(magic, 4);
  in.clear();
  in.seekg(0);
  const bool wave = std::memcmp(magic, "RIFF", 4) == 0;
  std::lock_guard<std::mutex> l(writeMu_);
  if (!bdm_ || !actions_) return false;
  mainSoundTrack_.Set(act::MainSoundTrack::Format, wave ? 1 : 2);
  mainSoundTrack_.Set(act::MainSoundTrack::Size, static_cast<uint32_t>(size));
  mainSoundTrack_.Set(act::MainSoundTrack::DataOffset, static_cast<uint32_t>(bdm_->Position()));
  bool ok = EmitLocked(mainSoundTrack_);  // failure noted; the recording stops
  std::vector<char> buf(kCopyChunk);
  while (ok && (in.read(buf.data(), buf.size()) || in.gcount() > 0))
    ok = WriteDataLocked(bdm_.get(), buf.data(), static_cast<size_t>(in.gcount()));
  return ok;
}

void ZoCapturer::CloseOutputFiles(bool keepNotes) {
  fullScreenDue_ = 0;
  ClearTimerSlot();
  std::unique_ptr<engine::TgzStream> bdm, actions, exb;
  uint64_t length = 0;
  bool ok = true;
  {
    std::lock_guard<std::mutex> l(writeMu_);
    bdm = std::move(bdm_);
    actions = std::move(actions_);
    exb = std::move(exb_);
    length = static_cast<uint64_t>(movieLength_);
    ok = !partWriteFailed_;
  }
  if (!bdm && !actions) return;
  int64_t bdmLength = 0;
  std::string bdmName, actionName;
  // The actions first: after a failed write the room left (the reserve)
  // goes to them, without which nothing of the movie can be kept.
  if (actions) {
    actionName = actions->FileName();
    if (!actions->Close()) {
      ok = false;
      NoteFailure("Failed writing " + actionName);
    }
    actions.reset();
  }
  if (bdm) {
    bdmLength = bdm->Position();
    bdmName = bdm->FileName();
    if (!bdm->Close()) {
      ok = false;
      NoteFailure("Failed writing " + bdmName);
    }
    bdm.reset();
  }
  if (exb) {
    if (!exb->Close()) {
      ok = false;
      NoteFailure("Failed writing " + exb->FileName());
    }
    exb.reset();
  }
  finished_ = false;
  soundKept_ = false;
  if (!bdmName.empty() && !actionName.empty() && fs::exists(bdmName) && fs::exists(actionName)) {
    if (ok && engine::AppendActionsAndTail(bdmName, actionName, length, static_cast<uint32_t>(bdmLength))) {
      finished_ = true;
      soundKept_ = soundWritten_;
    } else {
      if (ok) LogError("%s Failed writing tail to second file: %s", QX_FUNC, bdmName.c_str());
      // What reached the disk becomes the movie; the reserve makes room for
      // its end.
      ReleaseReserve();
      rlimit rl{};
      const uint64_t limit =
          getrlimit(RLIMIT_FSIZE, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY ? uint64_t(rl.rlim_cur) : 0;
      Error why;
      bool withSound = false;
      if (FinishFromDisk(bdmName, limit, &why, &withSound)) {
        finished_ = true;
        soundKept_ = withSound;
        LogInfo("%s %s finished from the disk", QX_FUNC, bdmName.c_str());
      } else {
        LogError("%s %s cannot be finished: %s", QX_FUNC, bdmName.c_str(), why.Message().c_str());
        NoteFailure("Failed building the movie file " + bdmName + ": " + why.Message());
      }
    }
  }
  if (recordingSound_) {
    LogInfo("%s Deleting sound file: %s", QX_FUNC, soundFile_.c_str());
    int rc = std::remove(soundFile_.c_str());
    LogInfo("%s Deleted with result = %d", QX_FUNC, rc == 0 ? 1 : 0);
    recordingSound_ = false;
  }
  ReleaseReserve();
  // A movie that could not be finished keeps its note: the next start
  // tries again.
  if (finished_ && !keepNotes) ForgetRecording(bdmName);
}

void ZoCapturer::TakeReserve() {
  ReleaseReserve();
  const std::string name = movieName_ + ".rsv";
  // Sized to what the disk has free: the reserve must never take the room
  // the recording needs to start (its streams, the sound file).
  struct statvfs disk {};
  const std::string folder = fs::path(movieName_).parent_path().string();
  if (::statvfs(folder.empty() ? "." : folder.c_str(), &disk) != 0) {
    LogWarning("%s no space kept beside %s: %s", QX_FUNC, movieName_.c_str(), strerror(errno));
    return;
  }
  const uint64_t avail = uint64_t(disk.f_bavail) * disk.f_frsize;
  off_t want = off_t(std::min<uint64_t>(kReserveBytes, avail / kReserveShare));
  if (want < kSmallestReserve) want = off_t(std::min<uint64_t>(kSmallestReserve, avail / 2));
  if (want < kNoReserve) {
    LogInfo("%s no space kept beside %s: the disk has %llu bytes free", QX_FUNC, movieName_.c_str(),
            static_cast<unsigned long long>(avail));
    return;
  }
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    LogWarning("%s no space kept beside %s: %s", QX_FUNC, movieName_.c_str(), strerror(errno));
    return;
  }
  // Another writer may take room meanwhile: what fits is kept. Without any,
  // a full disk leaves the last actions unwritten and the movie without its
  // end.
  int rc = 0;
  for (; want >= kNoReserve; want /= 2) {
    rc = posix_fallocate(fd, 0, want);
    if (rc == 0) break;
    if (ftruncate(fd, 0) != 0) break;
  }
  ::close(fd);
  if (rc != 0) {
    LogWarning("%s no space kept beside %s: %s", QX_FUNC, movieName_.c_str(), strerror(rc));
    ::unlink(name.c_str());
    return;
  }
  LogInfo("%s %lld bytes kept in %s for the end of the movie (%llu bytes were free)", QX_FUNC,
          static_cast<long long>(want), name.c_str(), static_cast<unsigned long long>(avail));
  reserveFile_ = name;
}

void ZoCapturer::ReleaseReserve() {
  if (reserveFile_.empty()) return;
  ::unlink(reserveFile_.c_str());
  reserveFile_.clear();
}

}  // namespace qx::recorder
