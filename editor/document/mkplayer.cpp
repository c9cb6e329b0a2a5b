#include "editor/document/mkplayer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <filesystem>
#include <system_error>

#include "diagnostics/log.h"
#include "engine/format/qxrfile.h"
#include "engine/frames/zoframemanager.h"
#include "engine/render/zoframerenderer.h"
#include "engine/sound/soundplayer.h"
#include "platform/common/startup_trace.h"
#include "platform/common/error.h"
#include "platform/common/files.h"
#include "platform/common/paths.h"
#include "platform/common/text.h"
#include "platform/ui/ui.h"

namespace qx::editor {

using namespace qx::engine;
namespace fs = std::filesystem;

namespace {
constexpr const char* kLoadingMovie = "Loading Movie";
constexpr size_t kChunk = 1600000;

bool RemoveFile(const std::string& name) {
  if (name.empty()) return false;
  return ::unlink(name.c_str()) == 0;
}

std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// The name as the user gave it, made absolute (links are not resolved).
std::string LongName(const std::string& name) {
  std::error_code ec;
  fs::path p = fs::absolute(name, ec);
  return ec ? name : p.lexically_normal().string();
}

int64_t FileSize(const std::string& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return st.st_size;
}

// Copies src over dst through a new file beside dst renamed over it, so a
// failed copy leaves dst as it was.
[[nodiscard]] bool CopyOver(const std::string& src, const std::string& dst, qx::Error* why) {
  qx::Error err;
  qx::AtomicFile out(dst, qx::FileMode::kKeepOrUmask, &err);
  int in = out.IsOpen() ? ::open(src.c_str(), O_RDONLY | O_CLOEXEC) : -1;
  if (out.IsOpen() && in < 0) qx::SetError(&err, "cannot open " + src, errno);
  bool ok = in >= 0;
  std::vector<char> buf(kChunk);
  while (ok) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = qx::SetError(&err, "cannot read " + src, errno);
    else ok = out.Write(buf.data(), static_cast<size_t>(n), &err);
  }
  if (in >= 0) ::close(in);
  if (ok) ok = out.Commit(&err);
  if (!ok) *why = err;
  return ok;
}

// The last path component of a stored entry name ('/' and '\' separate).
std::string EntryBaseName(const std::string& name) {
  size_t p = name.find_last_of("/\\");
  return p == std::string::npos ? name : name.substr(p + 1);
}

// Names that reach outside the folder they are unpacked into.
bool HostileEntryName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return true;
  if (name.size() >= 2 && name[1] == ':') return true;  // a drive letter
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

// An entry may unpack to at most this many times its stored size once it is
// larger than kRatioFloor: deflate gives real files far less, a bomb about 1000.
constexpr zip_uint64_t kMaxRatio = 200;
constexpr zip_uint64_t kRatioFloor = 16u << 20;
// Left free on the disk after unpacking.
constexpr zip_uint64_t kSpaceReserve = 16u << 20;
// The most a recorder's package holds: a movie (below 4 GiB, its offsets
// are 32-bit) and the two small files beside it.
constexpr zip_uint64_t kMaxPackageBytes = (zip_uint64_t{4} << 30) + (zip_uint64_t{64} << 20);
// The description of the PC the recorder puts beside the movie.
constexpr const char* kPCInfoName = "Information about this PC.xml";

enum class Extract { Ok, Skipped, Refused };

// Extracts one entry into a new file `target` (created exclusively). An
// entry whose data is longer than the archive says is skipped; a write that
// fails (a full disk) refuses the package. The file is removed on failure.
// Lines are logged under `fn`.
[[nodiscard]] Extract ExtractEntry(const char* fn, zip_t* za, zip_uint64_t index, zip_uint64_t claimed,
                                   const std::string& target, qx::Error* why) {
  int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (out < 0) {
    LogError("%s cannot create %s: %s", fn, target.c_str(), std::strerror(errno));
    return Extract::Skipped;
  }
  zip_file_t* zf = zip_fopen_index(za, index, 0);
  bool ok = zf != nullptr;
  bool refused = false;
  std::vector<char> buf(65536);
  zip_uint64_t total = 0;
  while (ok) {
    zip_int64_t n = zip_fread(zf, buf.data(), buf.size());
    if (n == 0) break;
    if (n < 0) {
      ok = false;
      break;
    }
    total += static_cast<zip_uint64_t>(n);
    if (total > claimed) {
      LogError("%s entry %llu is larger than the archive says", fn, (unsigned long long)index);
      ok = false;
      break;
    }
    for (zip_int64_t off = 0; off < n && ok;) {
      ssize_t w = ::write(out, buf.data() + off, static_cast<size_t>(n - off));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        qx::SetError(why, "Cannot write " + target, w < 0 ? errno : ENOSPC);
        ok = false;
        refused = true;
      } else {
        off += w;
      }
    }
  }
  if (zf && zip_fclose(zf) != 0) ok = false;
  if (::close(out) != 0 && ok) {
    qx::SetError(why, "Cannot write " + target, errno);
    ok = false;
    refused = true;
  }
  if (!ok) ::unlink(target.c_str());
  return ok ? Extract::Ok : refused ? Extract::Refused : Extract::Skipped;
}
}  // namespace

MkPlayer::MkPlayer(MkPlayerHost* host, ZoPlayPanel* playPanel) : host_(host ? host : &noHost_), panel_(playPanel) {
  LogInfo("%s", QX_FUNC);
  Reset();
  LogInfo("%s Exit", QX_FUNC);
}

void MkPlayer::FindMp3Encoders() {
  if (mp3Searched_) return;
  mp3Searched_ = true;
  fMp3Capture = qx::sound::TSoundRecorder::CanRecordMP3(&Mp3Encoders);
}

MkPlayer::~MkPlayer() {
  // Cancel, or a save that failed, at the close leaves the document open:
  // end it anyway.
  if (!CloseFile()) {
    fModified = false;
    (void)CloseFile();  // nothing is modified now: the close asks nothing
  }
}

void MkPlayer::Reset() {
  Player.reset();  // the document owns its player; a close has ended it already
  fExportOpen = false;
  fTempBdm = false;
  fFromPackage = false;
  nScreenWidth = nScreenHeight = 0;
  nFileSize = 0;
  nPauseImageX = nPauseImageY = 0;
  PauseImageFile.clear();
  PauseBitmap = gdi::Image32();
  fCached = false;
  nCurrentFrame.store(-1);
  fModified = false;
  movieFile_.clear();
  stamp_ = {};
}

bool MkPlayer::IsPlaying() const { return fPlaying || (Player && Player->IsPlaying()); }

void MkPlayer::Pause(bool pause) {
  if (!Player) return;
  if (pause)
    Player->PausePlay();
  else
    Player->ResumePlay();
}

std::string MkPlayer::MakeUniqueTempName(const std::string& folder, const std::string& fileName) {
  std::string base = WithSlash(folder);
  std::string name = base + "$$" + fileName;
  for (int n = 1; ::access(name.c_str(), F_OK) == 0 || errno != ENOENT; ++n) {
    if (n > 100000) return {};
    name = base + "$$" + std::to_string(n) + fileName;
  }
  return name;
}

static std::string SaveFailureReason(const qx::Error& err, const std::string& movie) {
  // The working files a save writes beside the movie are ours: the user
  // is told of the movie and of what the system answered.
  if (err.sysErrno != 0) return "Cannot save " + movie + ": " + std::strerror(err.sysErrno);
  std::string reason = err.what;
  if (!reason.empty() && reason[0] >= 'a' && reason[0] <= 'z') reason[0] = static_cast<char>(reason[0] - 'a' + 'A');
  return reason;
}

void MkPlayer::ShowSaveError(const qx::Error& err, const std::string& movie) {
  std::string text = "The movie could not be saved.";
  const std::string reason = SaveFailureReason(err, movie);
  if (!reason.empty()) text += "\n" + reason;
  LogError("%s %s", QX_FUNC, err.Message().c_str());
  if (offerSaveAs_) {
    text += "\nDo you want to save it under another name?";
    saveAsWanted_ = qx::ui::MessageBox(text, "Error", qx::ui::Icon::Error, qx::ui::Buttons::YesNo) ==
                    qx::ui::Answer::Yes;
    return;
  }
  qx::ui::MessageBox(text, "Error", qx::ui::Icon::Error, qx::ui::Buttons::Ok);
}

void MkPlayer::ShowMovieWarnings(const engine::ZoMovie& movie) {
  for (const std::string& text : movie.Warnings()) qx::ui::MessageBox(text, "Error", qx::ui::Icon::Warning);
}

bool MkPlayer::QuerySave() {
  if (fModified) {
    qx::ui::Answer a = qx::ui::MessageBox("Do you want to save your changes?", "Save", qx::ui::Icon::Question,
                                          qx::ui::Buttons::YesNoCancel);
    if (a == qx::ui::Answer::Cancel) return false;
    // A failed save keeps the changes and the window.
    if (a == qx::ui::Answer::Yes && !SaveFile()) return false;
  }
  fModified = false;
  return true;
}

void MkPlayer::DeleteUnpacked() {
  for (const std::string& f : UnpackedFiles) RemoveFile(f);
  UnpackedFiles.clear();
  if (!packageFolder_.empty()) {
    std::error_code ec;
    fs::remove_all(packageFolder_, ec);
    packageFolder_.clear();
  }
}

bool MkPlayer::UnpackPackage(const char* fn, const std::string& package, qx::Error* why) {
  qx::Error tempErr;
  std::string temp = qx::paths::PrivateTempDir(&tempErr);
  if (temp.empty()) {
    LogError("%s no temporary folder: %s", fn, tempErr.Message().c_str());
    return false;
  }
  // The package's files (its stylesheet included) belong to this document:
  // a folder of its own inside the private temporary folder.
  std::string folder = WithSlash(temp) + "qxz-XXXXXX";
  if (!::mkdtemp(folder.data())) {
    LogError("%s cannot create a folder in %s: %s", fn, temp.c_str(), std::strerror(errno));
    return false;
  }
  packageFolder_ = folder;
  int err = 0;
  zip_t* za = zip_open(package.c_str(), ZIP_RDONLY, &err);
  if (!za) {
    LogError("%s cannot open %s as a zip archive (%d)", fn, package.c_str(), err);
    return true;  // nothing unpacked
  }
  const zip_int64_t count = zip_get_num_entries(za, 0);
  // Before anything is written: every entry's claim must be believable, the
  // whole package must be what a recorder writes (a movie and two small
  // files, together within kMaxPackageBytes, deflated no better than real
  // files are), and what the player takes from it must fit on the disk.
  zip_uint64_t claimedTotal = 0, storedTotal = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) continue;
    const zip_uint64_t stored = (st.valid & ZIP_STAT_COMP_SIZE) ? st.comp_size : 0;
    const std::string name = (st.valid & ZIP_STAT_NAME) ? st.name : "";
    if (st.size > kRatioFloor && st.size / std::max<zip_uint64_t>(stored, 1) > kMaxRatio) {
      qx::SetError(why, "\"" + name + "\" claims " + std::to_string(st.size) + " bytes from " +
                            std::to_string(stored) + " stored bytes.");
      LogError("%s package %s refused: %s", fn, package.c_str(), why->Message().c_str());
      zip_discard(za);
      return false;
    }
    claimedTotal += std::min<zip_uint64_t>(st.size, UINT64_MAX / 4 / (count + 1));
    storedTotal += std::min<zip_uint64_t>(stored, UINT64_MAX / 4 / (count + 1));
  }
  std::string refusal;
  if (claimedTotal > kMaxPackageBytes) {
    refusal = "Its files claim " + std::to_string(claimedTotal) + " bytes; a report package holds at most " +
              std::to_string(kMaxPackageBytes) + ".";
  } else if (claimedTotal > kRatioFloor && claimedTotal / std::max<zip_uint64_t>(storedTotal, 1) > kMaxRatio) {
    refusal = "Its files claim " + std::to_string(claimedTotal) + " bytes from " + std::to_string(storedTotal) +
              " stored bytes.";
  }
  if (!refusal.empty()) {
    qx::SetError(why, refusal);
    LogError("%s package %s refused: %s", fn, package.c_str(), refusal.c_str());
    zip_discard(za);
    return false;
  }

  // The members the player uses: the first movie, the stylesheet and the
  // description of the PC. Nothing else is unpacked.
  struct Member {
    zip_uint64_t index;
    std::string base;
    zip_uint64_t size;
  };
  std::vector<Member> used;
  bool haveMovie = false, haveStyle = false, haveInfo = false;
  zip_uint64_t usedTotal = 0;
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) != 0 || !(st.valid & ZIP_STAT_NAME)) continue;
    const std::string name = st.name;
    if (!name.empty() && (name.back() == '/' || name.back() == '\\')) continue;  // a folder
    const std::string base = EntryBaseName(name);
    if (base.empty() || base == "." || base == "..") continue;
    bool* have = EqualsNoCase(qx::paths::Extension(base), ".qxr") ? &haveMovie
                 : EqualsNoCase(base, "review.xsl")                ? &haveStyle
                 : EqualsNoCase(base, kPCInfoName)                  ? &haveInfo
                                                                    : nullptr;
    if (!have) {
      LogInfo("%s entry \"%s\" left packed: the player does not use it", fn, name.c_str());
      continue;
    }
    if (*have) continue;
    if (HostileEntryName(name)) {
      LogWarning("%s entry \"%s\" refused: outside the package folder", fn, name.c_str());
      continue;
    }
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(za, static_cast<zip_uint64_t>(i), 0, &opsys, &attr) == 0 &&
        opsys == ZIP_OPSYS_UNIX && ((attr >> 16) & S_IFMT) == S_IFLNK) {
      LogWarning("%s entry \"%s\" refused: a link", fn, name.c_str());
      continue;
    }
    *have = true;
    const zip_uint64_t size = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    used.push_back({static_cast<zip_uint64_t>(i), base, size});
    usedTotal += size;
  }
  struct statvfs vfs {};
  if (::statvfs(folder.c_str(), &vfs) == 0) {
    const zip_uint64_t freeBytes = zip_uint64_t(vfs.f_bavail) * vfs.f_frsize;
    if (usedTotal + kSpaceReserve > freeBytes) {
      qx::SetError(why, "Its files need " + std::to_string(usedTotal) + " bytes; the temporary folder has " +
                            std::to_string(freeBytes) + " free.");
      LogError("%s package %s refused: %s", fn, package.c_str(), why->Message().c_str());
      zip_discard(za);
      return false;
    }
  }
  for (const Member& m : used) {
    const std::string target =
        EqualsNoCase(m.base, "review.xsl") ? folder + "/" + m.base : MakeUniqueTempName(folder, m.base);
    if (target.empty() || ::access(target.c_str(), F_OK) == 0) {
      LogWarning("%s entry \"%s\" refused: its name is taken", fn, m.base.c_str());
      continue;
    }
    const Extract x = ExtractEntry(fn, za, m.index, m.size, target, why);
    if (x == Extract::Refused) {
      LogError("%s package %s refused: %s", fn, package.c_str(), why->Message().c_str());
      zip_discard(za);
      return false;
    }
    if (x != Extract::Ok) {
      LogWarning("%s entry \"%s\" not unpacked", fn, m.base.c_str());
      continue;
    }
    UnpackedFiles.push_back(target);
  }
  zip_discard(za);
  return true;
}

bool MkPlayer::OpenFile(const std::string& name, bool exportOpen) {
  LogInfo("%s %s", QX_FUNC, name.c_str());
  FileName = LongName(name);
  // Taken before anything is read: a change while the movie loads shows
  // at the first save.
  const qx::FileStamp stamp = qx::StampOf(FileName);
  DeleteUnpacked();
  std::string movie = FileName;
  bool fromPackage = false;

  // A report package: the movie is its first ".qxr".
  if (EqualsNoCase(qx::paths::Extension(FileName), ".qxz")) {
    fromPackage = true;
    qx::Error why;
    if (!UnpackPackage(QX_FUNC, FileName, &why) && !why.Empty()) {
      // A package that would flood the disk opens nothing.
      qx::ui::MessageBox("QXZ file doesn't contain QXR movie file\n" + why.Message(), kLoadingMovie,
                         qx::ui::Icon::Error);
      DeleteUnpacked();
      Reset();
      LogInfo("%s Exit with false, the package was refused", QX_FUNC);
      return false;
    }
    movie.clear();
    for (const std::string& f : UnpackedFiles)
      if (EqualsNoCase(qx::paths::Extension(f), ".qxr")) {
        movie = f;
        break;
      }
    if (movie.empty()) {
      // Also for a package from which nothing could be unpacked: there is
      // no movie to open.
      qx::ui::MessageBox("QXZ file doesn't contain QXR movie file", kLoadingMovie, qx::ui::Icon::Error);
      DeleteUnpacked();
      Reset();
      LogInfo("%s Exit with false, no movie in the package", QX_FUNC);
      return false;
    }
  }

  // A compressed movie is decompressed into a working bdm file.
  std::string bdm = movie;
  bool tempBdm = false;
  // A file that cannot be opened is no gzip file: the loader says so below.
  const bool gzip = IsGzipFile(movie);
  // Why the movie cannot be opened, for the log; the box keeps its text,
  // and only a damaged movie's reason, one a user can act on, follows it.
  qx::Error why;
  auto failOpen = [&](int result) {
    (void)host_->ProgressClose();  // shown without Cancel
    if (tempBdm) {
      RemoveFile(bdm + ".tsc");
      RemoveFile(bdm + ".tse");
      RemoveFile(bdm);
    }
    std::string text = result == 1 ? "Wrong file version" : "Cannot open file or bad file format";
    if (result == ZoMovie::kLoadDamaged && !why.Empty()) {
      // The loader names the working copy it read; the user knows the
      // name they opened.
      std::string reason = why.Message();
      if (reason.rfind(bdm, 0) == 0) reason = FileName + reason.substr(bdm.size());
      text += "\n" + reason;
    }
    qx::ui::MessageBox(text, kLoadingMovie, qx::ui::Icon::Error);
    DeleteUnpacked();
    Reset();
    LogError("%s Exit with false (%d): %s", QX_FUNC, result,
             why.Empty() ? "no reason given" : why.Message().c_str());
    return false;
  };
  if (gzip) {
    host_->ProgressShow("Decompress file...", false);
    // A package's working files stay in the package's folder.
    std::string temp = packageFolder_.empty() ? qx::paths::PrivateTempDir(&why) : packageFolder_;
    bdm = temp.empty() ? std::string() : MakeUniqueTempName(temp, qx::paths::BaseName(movie));
    int fd = bdm.empty() ? -1 : ::open(bdm.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      qx::SetErrorIfEmpty(&why, "cannot create a working copy in " + temp, bdm.empty() ? 0 : errno);
      return failOpen(2);
    }
    ::close(fd);
    tempBdm = true;
    if (!DecompressQXRFile(movie, bdm, &why)) return failOpen(2);
    qx::trace::StartupMark("decompressed");
  }

  host_->ProgressShow("Loading Movie...", false);
  EditorFile = bdm + ".tse";
  auto player = std::make_unique<ZoPlayer>(panel_, this);
  player->ShowFirstFrameFirst();
  // An unattended export shows no frame: key frames would only cost memory.
  if (exportOpen) player->SetFrameCacheEnabled(false);
  player->GetFrameManager()->SetPrepMetod(nPrepMetod);
  player->GetFrameManager()->SetFramesPerSec(nFramesPerSec);  // no movie yet: only kept
  player->SetMsPerFrame(1000 / std::max(nFramesPerSec, 1));
  bool editorFileFound = false;
  qx::trace::StartupMark("player made");
  int result = player->LoadMovie(bdm, EditorFile, &editorFileFound, &why);
  if (result != 0 && !gzip && !FileExists(bdm + ".tsc")) {
    // Neither a compressed movie nor a data file with its actions beside it.
    why = {};
    qx::SetError(&why, movie + " is not a movie file: no compressed data, and no action file " + bdm + ".tsc");
  }
  qx::trace::StartupMark("movie loaded");
  ShowMovieWarnings(*player->GetMovie());
  BdmFileName = bdm;
  // A movie whose first record is no description loads empty (result 0):
  // it opens without frames.
  if (result != 0) {
    player.reset();
    // A sequence file the movie carried was unpacked beside the bdm file.
    if (editorFileFound && !tempBdm) RemoveFile(EditorFile);
    return failOpen(result == 0 ? 2 : result);
  }

  Player = std::move(player);
  ExtractSoundFilesFromBdm();
  MakeSoundPlayers();
  qx::trace::StartupMark("sounds ready");
  bool cancelled = host_->ProgressClose();
  if (cancelled) {
    fTempBdm = tempBdm;
    (void)CloseFile();  // nothing is modified yet: the close asks nothing
    LogInfo("%s Exit with false, Cancel pressed", QX_FUNC);
    return false;
  }

  TPoint size = Player->GetMovie()->GetScreenSize();
  nScreenWidth = size.x;
  nScreenHeight = size.y;
  nFileSize = FileSize(FileName);
  stamp_ = stamp;
  fExportOpen = exportOpen;
  fTempBdm = tempBdm;
  fFromPackage = fromPackage;
  movieFile_ = movie;
  Player->SetScale(Scale);
  host_->SetFileName(FileName);

  if (!editorFileFound || !LoadSequence()) PrepareSequence();
  qx::trace::StartupMark("frames built");
  Player->GetFrameManager()->ResetTextsTime(true);
  SetPauseGraphics();
  fModified = false;
  LogInfo("%s Exit with true", QX_FUNC);
  return true;
}

void MkPlayer::PrepareSequence() {
  if (!Player) return;
  ZoFrameManager* fm = Player->GetFrameManager();
  fm->SetPrepMetod(nPrepMetod);
  fm->SetFramesPerSec(nFramesPerSec);
  Player->SetMsPerFrame(1000 / std::max(nFramesPerSec, 1));
}

bool MkPlayer::SaveSequence() {
  if (EditorFile.empty()) {
    LogError("%s EditorFile is empty", QX_FUNC);
    return false;
  }
  if (!Player) return false;
  return Player->GetFrameManager()->Save(EditorFile);
}

bool MkPlayer::LoadSequence() {
  if (EditorFile.empty()) {
    LogError("%s EditorFile is empty", QX_FUNC);
    return false;
  }
  if (!Player) return false;
  ZoFrameManager* fm = Player->GetFrameManager();
  if (!fm->Load(EditorFile)) return false;
  fCached = false;  // the file's cache flag is never set
  nFramesPerSec = fm->GetFramesPerSec();
  const int32_t ms = 1000 / std::max(nFramesPerSec, 1);
  Player->SetMsPerFrame(ms);
  host_->SequenceLoaded(fm->GetNumFrames(), nFramesPerSec, ms, fm->GetPrepMetod());
  return true;
}

void MkPlayer::ExtractSoundFilesFromBdm() {
  if (!Player) return;
  ZoMovie* movie = Player->GetMovie();
  int in = -1;
  std::unique_ptr<char[]> buf;  // not zeroed: only the pages sounds fill are touched
  for (auto& ext : movie->externals()) {
    if (ext->actionType != kSound || ext->fileName.empty()) continue;
    const ActionRecord* rec = movie->GetAction(ext->actionIndex);
    if (!rec || rec->Type() != kSound) continue;
    if (in < 0) {
      in = ::open(movie->GetDataFileName().c_str(), O_RDONLY | O_CLOEXEC);
      if (in < 0) {
        LogError("%s cannot open %s: %s", QX_FUNC, movie->GetDataFileName().c_str(), std::strerror(errno));
        return;
      }
      buf.reset(new char[kChunk]);
    }
    int out = ::open(ext->fileName.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    if (out < 0) continue;
    uint64_t left = rec->Get(act::Sound::Size);
    off_t pos = rec->Get(act::Sound::DataOffset);
    while (left > 0) {
      ssize_t n = ::pread(in, buf.get(), std::min<uint64_t>(left, kChunk), pos);
      if (n <= 0) break;  // the data ends early: keep what there is
      if (::write(out, buf.get(), static_cast<size_t>(n)) != n) break;
      left -= static_cast<uint64_t>(n);
      pos += n;
    }
    ::close(out);
  }
  if (in >= 0) ::close(in);
}

void MkPlayer::MakeSoundPlayers() {
  ZoMovie* movie = Player->GetMovie();
  for (auto& s : movie->sounds()) {
    ActionRecord* rec = movie->GetAction(s->actionIndex);
    if (!rec || rec->Type() != kSound || !s->file) continue;
    s->player.reset(new TSoundPlayer);
    (void)s->player->LoadFile(s->file->fileName, rec->Get(act::Sound::Format));  // logged there; the track stays silent
    if (rec->Get(act::Sound::Length) == -1)
      rec->Set(act::Sound::Length, static_cast<int32_t>(s->player->GetDuration()));
    s->player->SetStopPosition(int64_t(rec->Get(act::Sound::StartOffset)) + rec->Get(act::Sound::Length));
    s->player->SetVolume(rec->Get(act::Sound::Volume));
  }
}

bool MkPlayer::CopySoundFilesToBdm() {
  if (!Player) return false;
  bool appended = false;
  ZoMovie* movie = Player->GetMovie();
  int out = -1;
  std::vector<char> buf;
  for (auto& ext : movie->externals()) {
    if (ext->actionType != kSound || ext->dataOffset != 0 || ext->fileName.empty()) continue;
    bool used = false;
    for (auto& s : movie->sounds())
      if (s->file == ext.get()) used = true;
    if (!used) continue;
    if (out < 0) {
      out = ::open(movie->GetDataFileName().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      if (out < 0) {
        LogError("%s cannot open %s: %s", QX_FUNC, movie->GetDataFileName().c_str(), std::strerror(errno));
        return false;
      }
      buf.resize(kChunk);
    }
    int in = ::open(ext->fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) continue;  // skipped
    struct stat st;
    off_t end = ::lseek(out, 0, SEEK_END);
    if (::fstat(in, &st) != 0 || end <= 0 || end + st.st_size > 0xFFFFFFFFLL) {
      ::close(in);
      continue;
    }
    bool ok = true;
    for (;;) {
      ssize_t n = ::read(in, buf.data(), buf.size());
      if (n == 0) break;
      if (n < 0 || ::write(out, buf.data(), static_cast<size_t>(n)) != n) {
        ok = false;
        break;
      }
    }
    ::close(in);
    if (!ok) {
      // Unaddressed bytes at the end do no harm; the sound stays unstored.
      LogError("%s cannot store %s", QX_FUNC, ext->fileName.c_str());
      continue;
    }
    ext->dataOffset = static_cast<uint32_t>(end);
    appended = true;
    for (auto& s : movie->sounds()) {
      if (s->file != ext.get()) continue;
      ActionRecord* rec = movie->GetAction(s->actionIndex);
      if (!rec || rec->Type() != kSound) continue;
      rec->Set(act::Sound::OldSize, static_cast<uint32_t>(st.st_size));
      rec->Set(act::Sound::Size, static_cast<uint32_t>(st.st_size));
      rec->Set(act::Sound::DataOffset, static_cast<uint32_t>(end));
    }
  }
  if (out >= 0) ::close(out);
  return appended;
}

bool MkPlayer::SaveInPlace() {
  host_->SetWaitCursor(true);
  ZoFrameManager* fm = Player->GetFrameManager();
  SetBookmarks();
  fm->CreateGroups();
  (void)SaveSequence();  // logs its own failure; the movie is saved without it
  qx::Error err;
  bool ok = Player->GetMovie()->SaveMovie(FileName + ".tsc", FileName, EditorFile, false, {}, &err);
  ShowMovieWarnings(*Player->GetMovie());
  host_->SetWaitCursor(false);
  if (!ok) {
    ShowSaveError(err, FileName);
    return false;
  }
  fModified = false;
  stamp_ = qx::StampOf(FileName);
  return true;
}

bool MkPlayer::CanWriteWhole(const char* fn) {
  // An uncompressed movie is its own data file: what changed on disk is the
  // data this document draws from, and nothing whole can be written.
  if (Player->GetMovie()->GetDataFileName() != FileName) return true;
  LogError("%s %s changed on disk and holds the movie's data", fn, FileName.c_str());
  ShowSaveError({FileName + " was changed on disk or is gone, and the movie's pictures are read from it"}, FileName);
  return false;
}

namespace {

// The file a name resolves to, when that is not the name itself; "" when
// it is, or when it cannot be resolved.
std::string LeadsElsewhere(const std::string& name) {
  char* real = ::realpath(name.c_str(), nullptr);
  if (!real) return "";
  const std::string r = real;
  ::free(real);
  std::error_code ec;
  const std::string plain = fs::absolute(name, ec).lexically_normal().string();
  return ec || r == plain ? "" : r;
}

}  // namespace

MkPlayer::DiskCheck MkPlayer::CheckFileOnDisk(const char* fn) {
  const qx::FileStamp now = qx::StampOf(FileName);
  if (now == stamp_) return DiskCheck::kSame;
  if (!now.exists) {
    LogWarning("%s %s is gone: the whole movie is written there again", fn, FileName.c_str());
  } else {
    LogWarning("%s %s changed on disk since this document read or wrote it", fn, FileName.c_str());
    // A link put in the name's place (or in its path): Overwrite writes
    // where it leads, so the box says where that is.
    const std::string leads = LeadsElsewhere(FileName);
    if (!leads.empty()) LogWarning("%s %s now leads to %s", fn, FileName.c_str(), leads.c_str());
    const qx::ui::Answer a = qx::ui::MessageBox(
        FileName +
            "\nThis movie file was changed on disk since it was opened or last saved.\n"
            "Overwrite it with the movie shown here, or save the movie under another name?" +
            (leads.empty() ? "" : "\nThe name " + FileName + " now leads to " + leads + "."),
        "Save", qx::ui::Icon::Warning, qx::ui::Buttons::OverwriteSaveAsCancel, 2);
    if (a == qx::ui::Answer::SaveAs) return DiskCheck::kSaveAs;
    if (a != qx::ui::Answer::Overwrite) return DiskCheck::kStop;
  }
  if (!CanWriteWhole(fn)) return DiskCheck::kStop;
  return now.exists ? DiskCheck::kWhole : DiskCheck::kGone;
}

bool MkPlayer::SaveFile() {
  LogInfo("%s", QX_FUNC);
  if (!Player) return false;
  // A package is never written: its movie is saved under a name of its own.
  if (fFromPackage) return SaveFileAs();
  ZoMovie* movie = Player->GetMovie();
  for (auto& s : movie->sounds())
    if (s->file && s->file->dataOffset == 0) movie->SetImagesModified(true);
  // Only the file this document read or wrote has its action part replaced;
  // any other is written whole, and one changed by someone else only when
  // the user says so.
  switch (CheckFileOnDisk(QX_FUNC)) {
    case DiskCheck::kSame: break;
    case DiskCheck::kStop: return false;
    case DiskCheck::kSaveAs: return SaveFileAs() && !fModified;
    case DiskCheck::kWhole: movie->SetImagesModified(true); break;
    case DiskCheck::kGone: {
      movie->SetImagesModified(true);
      // A name whose folder is gone too cannot be written: the box offers
      // another name.
      offerSaveAs_ = true;
      saveAsWanted_ = false;
      const bool ok = CompactAndSaveFile(false, true);
      offerSaveAs_ = false;
      if (!ok && saveAsWanted_) return SaveFileAs() && !fModified;
      return ok;
    }
  }
  if (movie->NeedsCompacting() || movie->ImagesModified()) return CompactAndSaveFile(false, true);
  return SaveInPlace();
}

bool MkPlayer::CompactFile() {
  LogInfo("%s", QX_FUNC);
  if (!Player) return false;
  if (fFromPackage) return SaveFileAs();
  switch (CheckFileOnDisk(QX_FUNC)) {
    case DiskCheck::kStop: return false;
    case DiskCheck::kSaveAs: return SaveFileAs() && !fModified;
    default: break;
  }
  return CompactAndSaveFile(true, true);
}

bool MkPlayer::SaveFileAs() {
  LogInfo("%s", QX_FUNC);
  if (!Player) return false;
  qx::ui::FileDialogRequest req;
  req.save = true;
  req.fileName = FileName;
  req.filter = "Quellix Movies (*.qxr)|*.qxr";
  req.defaultExt = "qxr";
  req.overwritePrompt = true;
  std::optional<qx::ui::FileDialogResult> answer = qx::ui::FileDialog(req);
  if (!answer || answer->fileName.empty()) return true;  // cancelled: nothing happens
  std::string target = LongName(answer->fileName);
  // A name typed without extension is a movie's name.
  if (qx::paths::Extension(target).empty()) target += ".qxr";
  std::error_code ec;
  if (!fFromPackage && (target == FileName || fs::equivalent(target, FileName, ec))) return SaveFile();
  if (fs::equivalent(target, movieFile_, ec) || fs::equivalent(target, BdmFileName, ec)) {
    ShowSaveError({"cannot save over the movie's own working file " + target}, target);
    return false;
  }

  ZoMovie* movie = Player->GetMovie();
  for (auto& s : movie->sounds())
    if (s->file && s->file->dataOffset == 0) movie->SetImagesModified(true);
  // The open file is copied only as this document read or wrote it; moved,
  // deleted or changed, the movie is written whole from what is loaded.
  if (!fFromPackage && qx::StampOf(movieFile_) != stamp_) {
    LogWarning("%s %s changed on disk or is gone: the movie is written whole", QX_FUNC, movieFile_.c_str());
    if (!CanWriteWhole(QX_FUNC)) return false;
    movie->SetImagesModified(true);
  }
  const bool rewrite = movie->NeedsCompacting() || movie->ImagesModified();
  if (!rewrite) {
    qx::Error why;
    if (!CopyOver(movieFile_, target, &why)) {
      ShowSaveError(why, target);
      return false;
    }
  }
  const std::string oldName = FileName;
  const bool oldPackage = fFromPackage;
  FileName = target;
  fFromPackage = false;
  bool ok = rewrite ? CompactAndSaveFile(false, true) : SaveInPlace();
  if (!ok) {
    FileName = oldName;
    fFromPackage = oldPackage;
    return false;
  }
  movieFile_ = FileName;
  nFileSize = FileSize(FileName);
  host_->SetFileName(FileName);
  return true;
}

bool MkPlayer::CompactAndSaveFile(bool compact, bool showProgress) {
  LogInfo("%s", QX_FUNC);
  if (!Player) return false;
  if (fFromPackage) return SaveFileAs();
  ZoMovie* movie = Player->GetMovie();
  ZoFrameManager* fm = Player->GetFrameManager();
  host_->SetWaitCursor(true);
  // A sound stored again (cut, split, recorded anew) leaves its old bytes in
  // the data: without compaction every such save would carry them along.
  compact = CopySoundFilesToBdm() || compact || movie->NeedsCompacting();
  SetBookmarks();
  fm->CreateGroups();
  (void)SaveSequence();  // logs its own failure; the movie is saved without it
  if (showProgress) host_->ProgressShow(compact ? "Compacting movie..." : "Saving movie...", false);

  // A rewrite can replace the bdm file the renderer reads: nothing may draw
  // from it meanwhile, and the renderer opens the new one afterwards.
  Player->StopPlay(true);
  fm->StopAllOperations(true);
  Player->GetRenderer()->Close();
  qx::Error err;
  bool ok = movie->SaveMovie(FileName + ".tsc", FileName, EditorFile, compact,
                             showProgress ? host_->ProgressCallback() : DocProgressCallback(), &err);
  ShowMovieWarnings(*movie);
  if (!Player->GetRenderer()->Open()) LogError("%s the renderer cannot open the movie's data again", QX_FUNC);
  fm->StartAllOperations(false);
  BdmFileName = movie->GetDataFileName();

  if (showProgress) (void)host_->ProgressClose();  // shown without Cancel
  host_->SetWaitCursor(false);
  if (!ok) {
    ShowSaveError(err, FileName);
    LogInfo("%s Exit with false", QX_FUNC);
    return false;
  }
  fModified = false;
  nFileSize = FileSize(FileName);
  stamp_ = qx::StampOf(FileName);
  LogInfo("%s Exit with true", QX_FUNC);
  return true;
}

bool MkPlayer::CloseFile() {
  LogInfo("%s", QX_FUNC);
  if (fModified && Player) {
    // Cancel (and Esc) keeps the movie open with its changes, as the
    // window's own close does.
    qx::ui::Answer a = qx::ui::MessageBox("Do you want to save your changes?", "Save", qx::ui::Icon::Question,
                                          qx::ui::Buttons::YesNoCancel);
    if (a == qx::ui::Answer::Cancel) {
      LogInfo("%s Exit with false, Cancel pressed", QX_FUNC);
      return false;
    }
    if (a == qx::ui::Answer::Yes && !SaveFile()) {
      LogInfo("%s Exit with false, the save failed", QX_FUNC);
      return false;
    }
  }
  fModified = false;
  host_->SetFileName("");
  Player.reset();
  if (!BdmFileName.empty()) RemoveFile(BdmFileName + ".cache");
  if (!EditorFile.empty()) RemoveFile(EditorFile);
  if (fTempBdm && !BdmFileName.empty()) {
    RemoveFile(BdmFileName + ".tsc");
    RemoveFile(BdmFileName);
  }
  DeleteUnpacked();
  Reset();
  BdmFileName.clear();
  EditorFile.clear();
  LogInfo("%s Exit", QX_FUNC);
  return true;
}

bool MkPlayer::CreateImagesCache() {
  LogInfo("%s", QX_FUNC);
  if (!Player) return false;
  const bool shown = !host_->ProgressVisible();
  if (shown)
    host_->ProgressShow("Creating Image Cache...", true);
  else
    host_->ProgressSetStatus("Creating Image Cache...");
  (void)Player->CreateImagesCache(host_->ProgressCallback());  // keeps no cache file: nothing can fail
  const bool cancelled = shown ? host_->ProgressClose() : host_->ProgressTakeCancel();
  if (cancelled) {
    LogInfo("%s Exit with false, Cancel pressed", QX_FUNC);
    return false;
  }
  fCached = true;
  host_->SetCached(true);
  return true;
}

void MkPlayer::DeleteImagesCache() {
  if (!fCached) {
    LogInfo("%s Exit, fCached = false", QX_FUNC);
    return;
  }
  if (Player) Player->DeleteImagesCache();
  fCached = false;
  host_->SetCached(false);
  switch (host_->CacheSetting()) {
    case 0:
      qx::ui::MessageBox(
          "The image cache needs to be recreated to ensure maximum editing performance.  Please use the \"File - "
          "Create Cache\" option to recreate it",
          "Image Cache", qx::ui::Icon::Information);
      break;
    case 1:
      if (qx::ui::MessageBox("The image cache needs to be recreated.  Recreate now?", "Image Cache",
                             qx::ui::Icon::Question, qx::ui::Buttons::YesNo) == qx::ui::Answer::Yes)
        (void)CreateImagesCache();  // a cancelled cache leaves the movie uncached
      break;
    case 2:
      (void)CreateImagesCache();  // a cancelled cache leaves the movie uncached
      break;
    default:
      break;
  }
}

}  // namespace qx::editor
