// The open document: opening movies and report packages (and refusing what
// is not one), saving, compaction under a live renderer, closing, and the
// image-cache commands, as the user and the main window see them.
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "editor/dialogs/progresshost.h"
#include "editor/document/mkplayer.h"
#include "windows/appwindow.h"
#include <QProgressBar>
#include <QPushButton>
#include <QWidget>
#include <zlib.h>

#include "engine/export/aviexport.h"
#include "engine/format/bitmap.h"
#include "engine/format/qxrfile.h"
#include "engine/playback/zoplayer.h"
#include "engine/render/zoframerenderer.h"
#include "engine/sound/soundplayer.h"
#include "engine/frames/zoframemanager.h"
#include "engine/playback/zocachemanager.h"
#include "platform/vfw/vfw.h"
#include "platform/common/paths.h"
#include "tests/engine/playback/playback_fixture.h"
#include "tests/support/qt/qt_app.h"
#include "tests/support/message_capture.h"

using namespace qx::editor;
using qx::test::Bytes;
using qx::test::MovieBuilder;
using qx::test::TestPath;
namespace rec = qx::test::rec;
namespace fs = std::filesystem;

namespace {

// A host that records what the document tells the main window and answers
// the progress window's Cancel from the test.
class TestHost : public MkPlayerHost {
 public:
  void ProgressShow(const std::string& status, bool) override {
    statuses.push_back(status);
    visible = true;
  }
  void ProgressSetStatus(const std::string& status) override { statuses.push_back(status); }
  bool ProgressVisible() const override { return visible; }
  DocProgressCallback ProgressCallback() override {
    return [this](int64_t, int64_t, int64_t, int64_t, bool* cancel) {
      ++callbacks;
      if (cancel) *cancel = cancelFlag;
    };
  }
  bool ProgressClose() override {
    visible = false;
    return ProgressTakeCancel();
  }
  bool ProgressTakeCancel() override {
    bool c = cancelFlag;
    cancelFlag = false;
    return c;
  }
  void SetFileName(const std::string& name) override { names.push_back(name); }
  void SetCached(bool on) override { cached.push_back(on); }
  int CacheSetting() const override { return cacheSetting; }

  std::vector<std::string> statuses;
  std::vector<std::string> names;
  std::vector<bool> cached;
  bool visible = false;
  bool cancelFlag = false;
  int callbacks = 0;
  int cacheSetting = 0;
};

// Every file below a folder (names relative to it).
std::set<std::string> FilesBelow(const std::string& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out.insert(fs::relative(it->path(), dir).string());
  return out;
}

// What the private temporary folder holds besides its own lock file.
std::set<std::string> TempFiles() {
  std::set<std::string> f = FilesBelow(qx::paths::PrivateTempDir());
  f.erase(".lock");
  return f;
}

MovieBuilder SmallMovie() { return qx::test::ColourMovie(6); }

int Shell(const std::string& cmd, std::string* out = nullptr) { return qx::test::RunCapture(cmd, out); }

struct Tail {
  uint32_t bdmLength = 0, actionOffset = 0, actionLength = 0;
};
Tail ReadTail(const Bytes& file) {
  Tail t;
  if (file.size() < 32) return t;
  const char* p = file.data() + file.size() - 32;
  std::memcpy(&t.bdmLength, p + 12, 4);
  std::memcpy(&t.actionOffset, p + 20, 4);
  std::memcpy(&t.actionLength, p + 24, 4);
  return t;
}

TEST(MkPlayer, NewDocumentDefaults) {
  MkPlayer doc(nullptr, nullptr);
  EXPECT_EQ(doc.Player, nullptr);
  EXPECT_EQ(doc.nCurrentFrame.load(), -1);
  EXPECT_EQ(doc.nFramesPerSec, 25);
  EXPECT_EQ(doc.nPrepMetod, 1);
  EXPECT_EQ(doc.Scale, 1.0f);
  EXPECT_EQ(doc.nSoundCodecId, 3);
  // The encoders this machine has, as the recorder lists them, once asked for.
  EXPECT_FALSE(doc.fMp3Capture);
  EXPECT_TRUE(doc.Mp3Encoders.empty());
  doc.FindMp3Encoders();
  std::vector<qx::sound::CodecEntry> encoders;
  EXPECT_EQ(doc.fMp3Capture, qx::sound::TSoundRecorder::CanRecordMP3(&encoders));
  EXPECT_EQ(doc.Mp3Encoders, encoders);
  EXPECT_EQ(doc.fMp3Capture, !encoders.empty());
  EXPECT_TRUE(doc.CloseFile());
}

TEST(MkPlayer, MakeUniqueTempName) {
  std::string dir = TestPath("t");
  fs::create_directories(dir);
  EXPECT_EQ(MkPlayer::MakeUniqueTempName(dir, "a.qxr"), dir + "/$$a.qxr");
  qx::test::WriteFile(dir + "/$$a.qxr", "x");
  EXPECT_EQ(MkPlayer::MakeUniqueTempName(dir + "/", "a.qxr"), dir + "/$$1a.qxr");
  qx::test::WriteFile(dir + "/$$1a.qxr", "x");
  EXPECT_EQ(MkPlayer::MakeUniqueTempName(dir, "a.qxr"), dir + "/$$2a.qxr");
}

TEST(MkPlayer, OpenFailuresSayWhyAndLeaveNothingBehind) {
  std::string png = TestPath("picture.png");
  qx::test::WriteFile(png, std::string("\x89PNG\r\n\x1a\n", 8) + std::string(100, 'x'));
  std::string empty = TestPath("empty.qxr");
  qx::test::WriteFile(empty, "");
  std::string dir = TestPath("folder.qxr");
  fs::create_directories(dir);
  std::string badGzip = TestPath("bad.qxr");
  qx::test::WriteFile(badGzip, std::string("\x1f\x8b\x08\x00", 4) + std::string(200, '\x55'));
  MovieBuilder v2;
  v2.Add(rec::MovieDescription(64, 48, 32, 0x20001));
  v2.Add(rec::Rectangle(0xFF, 4, 4, 0, 0).Delay(40));
  std::string oldVersion = TestPath("old.qxr");
  ASSERT_TRUE(v2.WriteQXR(oldVersion));

  struct {
    std::string file;
    const char* text;
  } cases[] = {
      {png, "Cannot open file or bad file format"},
      {empty, "Cannot open file or bad file format"},
      {dir, "Cannot open file or bad file format"},
      {TestPath("missing.qxr"), "Cannot open file or bad file format"},
      {badGzip, "Cannot open file or bad file format"},
      {oldVersion, "Wrong file version"},
  };
  auto topFiles = [] {
    std::set<std::string> out;
    for (auto& e : fs::directory_iterator(qx::test::TestDir())) out.insert(e.path().filename().string());
    return out;
  };
  const std::set<std::string> before = topFiles();
  for (const auto& c : cases) {
    qx::test::MessageCapture boxes;
    TestHost host;
    MkPlayer doc(&host, nullptr);
    EXPECT_FALSE(doc.OpenFile(c.file, false)) << c.file;
    ASSERT_EQ(boxes.Count(), 1u) << c.file;
    EXPECT_EQ(boxes.Boxes()[0].text, c.text) << c.file;
    EXPECT_EQ(boxes.Boxes()[0].caption, "Loading Movie");
    EXPECT_EQ(boxes.Boxes()[0].icon, qx::ui::Icon::Error);
    EXPECT_EQ(doc.Player, nullptr);
    EXPECT_FALSE(host.visible) << "progress window left open";
    EXPECT_TRUE(TempFiles().empty()) << c.file;
  }
  // Nothing beside the files either (no side files, no sequence file).
  EXPECT_EQ(topFiles(), before);
  EXPECT_TRUE(FilesBelow(dir).empty());
}

TEST(MkPlayer, CompressedMovieOpensFromAWorkingCopyRemovedAtClose) {
  std::string movie = TestPath("m.qxr");
  ASSERT_TRUE(SmallMovie().WriteQXR(movie));
  // A working copy of the same name exists already: the next name is used.
  std::string temp = qx::paths::PrivateTempDir();
  qx::test::WriteFile(temp + "/$$m.qxr", "someone else's");
  TestHost host;
  MkPlayer doc(&host, nullptr);
  ASSERT_TRUE(doc.OpenFile(movie, false));
  EXPECT_EQ(doc.FileName, movie);
  EXPECT_EQ(doc.BdmFileName, temp + "/$$1m.qxr");
  EXPECT_TRUE(doc.fTempBdm);
  EXPECT_EQ(doc.nScreenWidth, qx::test::kW);
  EXPECT_EQ(doc.nScreenHeight, qx::test::kH);
  EXPECT_EQ(doc.nFileSize, static_cast<int64_t>(fs::file_size(movie)));
  EXPECT_GT(doc.Player->GetFrameManager()->GetNumFrames(), 0);
  EXPECT_EQ(host.statuses, (std::vector<std::string>{"Decompress file...", "Loading Movie..."}));
  EXPECT_EQ(host.names.back(), movie);
  EXPECT_FALSE(host.visible);
  EXPECT_FALSE(doc.fModified);
  EXPECT_TRUE(doc.CloseFile());
  EXPECT_EQ(host.names.back(), "");
  EXPECT_EQ(TempFiles(), (std::set<std::string>{"$$m.qxr"}));
  EXPECT_EQ(qx::test::ReadFile(temp + "/$$m.qxr"), "someone else's");
}

// An unattended export shows no frame: its document never makes the frame
// cache, neither at the open nor around the export. A document opened for
// the window has one.
TEST(MkPlayer, AnExportOpenNeverBuildsTheFrameCache) {
  std::string movie = TestPath("m.qxr");
  ASSERT_TRUE(SmallMovie().WriteQXR(movie));
  {
    TestHost host;
    MkPlayer doc(&host, nullptr);
    ASSERT_TRUE(doc.OpenFile(movie, false));
    EXPECT_GT(doc.Player->GetCacheManager()->GetCacheSize(), 0);
  }
  TestHost host;
  MkPlayer doc(&host, nullptr);
  ASSERT_TRUE(doc.OpenFile(movie, true));
  qx::engine::ZoCacheManager* cache = doc.Player->GetCacheManager();
  EXPECT_EQ(cache->GetCacheSize(), 0);
  qx::vfw::COMPVARS cv;
  ASSERT_TRUE(doc.Player->ExportToAVI(TestPath("m.avi"), {},
                                      {.compressor = &cv, .width = qx::test::kW, .height = qx::test::kH, .aviRate = 25}));
  EXPECT_EQ(cache->GetCacheSize(), 0);
  ASSERT_TRUE(cache->WaitIdle(20000));
  EXPECT_EQ(cache->RenderedFrames(), 0u);
  EXPECT_TRUE(cache->CachedFrames().empty());
}

// Packages are made with the zip command line; names it will not store are
// set afterwards with zipnote.
class Package {
 public:
  explicit Package(const std::string& name) : path_(TestPath(name)), dir_(TestPath(name + ".d")) {
    fs::create_directories(dir_);
  }
  void Add(const std::string& entry, const Bytes& bytes) {
    std::string local = "f" + std::to_string(names_.size());
    qx::test::WriteFile(dir_ + "/" + local, bytes);
    names_.push_back({local, entry});
  }
  void AddLink(const std::string& entry, const std::string& target) {
    std::string local = "f" + std::to_string(names_.size());
    fs::create_symlink(target, dir_ + "/" + local);
    names_.push_back({local, entry});
  }
  bool Write() {
    std::string list;
    for (auto& n : names_) list += " '" + n.first + "'";
    std::string out;
    if (Shell("cd '" + dir_ + "' && zip -q -y -X '" + path_ + "'" + list, &out) != 0) return false;
    // Rename every entry to its stored name.
    std::string notes;
    if (Shell("zipnote '" + path_ + "'", &notes) != 0) return false;
    for (auto& n : names_) {
      std::string from = "@ " + n.first + "\n";
      size_t p = notes.find(from);
      if (p == std::string::npos) return false;
      notes.replace(p, from.size(), "@ " + n.first + "\n@=" + n.second + "\n");
    }
    qx::test::WriteFile(dir_ + ".notes", notes);
    return Shell("zipnote -w '" + path_ + "' < '" + dir_ + ".notes'", &out) == 0;
  }
  // Sets the uncompressed size that the archive claims for an entry, in its
  // local header and in the central directory.
  bool ClaimSize(const std::string& entry, uint32_t size) {
    Bytes z = qx::test::ReadFile(path_);
    int patched = 0;
    for (size_t i = 0; i + 46 < z.size(); ++i) {
      uint32_t sig;
      std::memcpy(&sig, z.data() + i, 4);
      size_t nameAt, sizeAt;
      uint16_t nameLen;
      if (sig == 0x04034b50) {
        std::memcpy(&nameLen, z.data() + i + 26, 2);
        nameAt = i + 30;
        sizeAt = i + 22;
      } else if (sig == 0x02014b50) {
        std::memcpy(&nameLen, z.data() + i + 28, 2);
        nameAt = i + 46;
        sizeAt = i + 24;
      } else {
        continue;
      }
      if (nameAt + nameLen <= z.size() && z.compare(nameAt, nameLen, entry) == 0) {
        std::memcpy(z.data() + sizeAt, &size, 4);
        ++patched;
      }
    }
    return patched == 2 && qx::test::WriteFile(path_, z);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_, dir_;
  std::vector<std::pair<std::string, std::string>> names_;
};

TEST(MkPlayer, ReportPackageUnpacksIntoItsOwnFolderAndIsRemovedAtClose) {
  Bytes movie = SmallMovie().QXR();
  Package p("report.qxz");
  p.Add("movie.qxr", movie);
  p.Add("Information about this PC.xml", "<?xml version=\"1.0\"?>\n<?xml-stylesheet type=\"text/xsl\" href=\"review.xsl\"?>\n<pc/>\n");
  p.Add("REVIEW.XSL", "<xsl:stylesheet/>");
  p.Add("old/movie.qxr", "not this one");
  ASSERT_TRUE(p.Write());
  const Bytes packageBytes = qx::test::ReadFile(p.Path());

  qx::test::MessageCapture boxes;
  TestHost host;
  MkPlayer doc(&host, nullptr);
  ASSERT_TRUE(doc.OpenFile(p.Path(), false));
  EXPECT_EQ(boxes.Count(), 0u);
  const std::string folder = doc.PackageFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(fs::path(folder).parent_path().string(), qx::paths::PrivateTempDir());
  // The compressed movie's working bdm file lies there too.
  // The second movie is of no use to the player: it stays packed.
  EXPECT_EQ(FilesBelow(folder),
            (std::set<std::string>{"$$movie.qxr", "$$Information about this PC.xml", "REVIEW.XSL", "$$$$movie.qxr",
                                    "$$$$movie.qxr.tsc"}));
  EXPECT_EQ(doc.MovieFile(), folder + "/$$movie.qxr");
  EXPECT_EQ(doc.FileName, p.Path());
  EXPECT_EQ(doc.UnpackedFiles.size(), 3u);
  EXPECT_EQ(qx::test::ReadFile(folder + "/REVIEW.XSL"), "<xsl:stylesheet/>");

  // A change saved from a package goes to a new file; the package stays.
  doc.Player->GetMovie()->SetActionDelay(3, 77);
  doc.fModified = true;
  std::string saved = TestPath("saved.qxr");
  boxes.AnswerFile(saved);
  EXPECT_TRUE(doc.SaveFile());
  ASSERT_EQ(boxes.FileDialogs().size(), 1u);
  EXPECT_TRUE(boxes.FileDialogs()[0].save);
  EXPECT_EQ(qx::test::ReadFile(p.Path()), packageBytes);
  EXPECT_EQ(doc.FileName, saved);
  EXPECT_FALSE(doc.fModified);
  EXPECT_TRUE(doc.CloseFile());
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(TempFiles().empty());
  {
    MkPlayer again(nullptr, nullptr);
    ASSERT_TRUE(again.OpenFile(saved, false));
    // One place on: a save gives the movie its Pause Graphics record in frame 0.
    EXPECT_EQ(again.Player->GetMovie()->GetAction(4)->Delay(), 77u);
  }
  EXPECT_EQ(qx::test::ReadFile(p.Path()), packageBytes);
}

TEST(MkPlayer, ReportPackageWithoutAMovie) {
  Package p("nomovie.qxz");
  p.Add("Information about this PC.xml", "<pc/>");
  p.Add("review.xsl", "<xsl:stylesheet/>");
  ASSERT_TRUE(p.Write());
  qx::test::MessageCapture boxes;
  MkPlayer doc(nullptr, nullptr);
  EXPECT_FALSE(doc.OpenFile(p.Path(), false));
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, "QXZ file doesn't contain QXR movie file");
  EXPECT_EQ(boxes.Boxes()[0].caption, "Loading Movie");
  EXPECT_EQ(boxes.Boxes()[0].icon, qx::ui::Icon::Error);
  EXPECT_TRUE(doc.UnpackedFiles.empty());
  EXPECT_TRUE(TempFiles().empty());
}

TEST(MkPlayer, HostileEntriesStayInsideTheDocumentsFolder) {
  const std::string outside = TestPath("outside");
  fs::create_directories(outside);
  Package p("hostile.qxz");
  p.Add("movie.qxr", SmallMovie().QXR());
  p.Add("../x", "up one");
  p.Add("../../../../../../../../" + outside.substr(1) + "/up", "far up");
  p.Add(outside + "/abs", "absolute");
  p.Add("..\\back", "backslash up");
  p.AddLink("link.qxr", outside + "/linked");
  p.Add("big.bin", std::string(100000, 'b'));
  ASSERT_TRUE(p.Write());
  ASSERT_TRUE(p.ClaimSize("big.bin", 1000));           // more data than it says

  const std::string temp = qx::paths::PrivateTempDir();
  MkPlayer doc(nullptr, nullptr);
  ASSERT_TRUE(doc.OpenFile(p.Path(), false));
  const std::string folder = doc.PackageFolder();
  std::set<std::string> unpacked = FilesBelow(folder);
  EXPECT_TRUE(unpacked.count("$$movie.qxr"));
  for (const char* refused : {"$$x", "$$up", "$$abs", "$$back", "$$link.qxr", "$$big.bin"})
    EXPECT_EQ(unpacked.count(refused), 0u) << refused;
  for (const std::string& f : unpacked) EXPECT_FALSE(fs::is_symlink(folder + "/" + f)) << f;
  EXPECT_TRUE(FilesBelow(outside).empty());
  std::set<std::string> inTemp = TempFiles();
  for (const std::string& f : inTemp)
    EXPECT_EQ(f.rfind(fs::path(folder).filename().string(), 0), 0u) << "written outside the package folder: " << f;
  EXPECT_TRUE(doc.CloseFile());
  EXPECT_TRUE(TempFiles().empty());
  EXPECT_TRUE(FilesBelow(outside).empty());
}

// A package whose file claims far more than it stores (a zip bomb, or a
// header that lies about the size) is refused before anything is written.
TEST(MkPlayer, PackageClaimingFarMoreThanItHoldsIsRefused) {
  struct Case {
    const char* name;
    std::function<bool(Package&)> make;
  } cases[] = {
      {"bomb.qxz",
       [](Package& p) {
         p.Add("zeros.bin", std::string(size_t(64) << 20, '\0'));  // deflates about 1000 to 1
         return p.Write();
       }},
      {"claims.qxz",
       [](Package& p) { return p.Write() && p.ClaimSize("zeros.bin", 0xFFFFFF00u); }},  // says 4 GB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Package p(c.name);
    p.Add("movie.qxr", SmallMovie().QXR());
    if (std::string(c.name) == "claims.qxz") p.Add("zeros.bin", "eleven byte");
    ASSERT_TRUE(c.make(p));
    std::string listing;
    ASSERT_EQ(Shell("unzip -l '" + p.Path() + "'", &listing), 0);
    ASSERT_NE(listing.find("zeros.bin"), std::string::npos) << listing;
    qx::test::MessageCapture boxes;
    MkPlayer doc(nullptr, nullptr);
    EXPECT_FALSE(doc.OpenFile(p.Path(), false));
    ASSERT_EQ(boxes.Count(), 1u);
    const std::string text = boxes.Boxes()[0].text;
    EXPECT_EQ(text.substr(0, text.find('\n')), "QXZ file doesn't contain QXR movie file");
    EXPECT_NE(text.find("\"zeros.bin\" claims"), std::string::npos) << text;
    EXPECT_EQ(boxes.Boxes()[0].caption, "Loading Movie");
    EXPECT_EQ(doc.Player, nullptr);
    EXPECT_TRUE(doc.UnpackedFiles.empty());
    EXPECT_TRUE(TempFiles().empty());
  }
}

// A zip archive written by hand: every member deflated from the same bytes
// (raw deflate, as zip stores it), so a package of thousands of megabytes
// costs one compression.
Bytes ZipOfCopies(const std::vector<std::pair<std::string, const Bytes*>>& members) {
  struct Packed {
    Bytes data;
    uint32_t crc = 0, size = 0;
  };
  std::map<const Bytes*, Packed> packed;
  for (const auto& m : members) {
    if (packed.count(m.second)) continue;
    Packed& p = packed[m.second];
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    p.data.resize(deflateBound(&z, m.second->size()));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(m.second->data()));
    z.avail_in = static_cast<uInt>(m.second->size());
    z.next_out = reinterpret_cast<Bytef*>(p.data.data());
    z.avail_out = static_cast<uInt>(p.data.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    p.data.resize(z.total_out);
    deflateEnd(&z);
    p.crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(m.second->data()),
                                        static_cast<uInt>(m.second->size())));
    p.size = static_cast<uint32_t>(m.second->size());
  }
  auto u16 = [](uint32_t v) { return Bytes{char(v & 0xFF), char(v >> 8 & 0xFF)}; };
  auto u32 = [&](uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); };
  Bytes out, central;
  for (const auto& [name, bytes] : members) {
    const Packed& p = packed[bytes];
    const Bytes common = u16(20) + u16(0) + u16(8) + u16(0) + u16(0x21) + u32(p.crc) +
                         u32(static_cast<uint32_t>(p.data.size())) + u32(p.size) + u16(name.size()) + u16(0);
    central += u32(0x02014b50) + u16(20) + common + u16(0) + u16(0) + u16(0) + u32(0) +
               u32(static_cast<uint32_t>(out.size())) + name;
    out += u32(0x04034b50) + common + name + p.data;
  }
  return out + central + u32(0x06054b50) + u16(0) + u16(0) + u16(members.size()) + u16(members.size()) +
         u32(static_cast<uint32_t>(central.size())) + u32(static_cast<uint32_t>(out.size())) + u16(0);
}

// 120 members of 16 MiB of zeros beside a movie: each sits at the size under
// which no single member's ratio is questioned, together 2 GB from about
// 2 MB. Refused as a whole, before anything is written.
TEST(MkPlayer, PackageWhoseMembersTogetherClaimTooMuchIsRefused) {
  const Bytes movie = SmallMovie().QXR();
  const Bytes zeros(size_t(16) << 20, '\0');
  std::vector<std::pair<std::string, const Bytes*>> members = {{"movie.qxr", &movie}};
  std::vector<std::string> names;
  for (int i = 0; i < 120; ++i) members.push_back({"part" + std::to_string(1000 + i) + ".bin", &zeros});
  const Bytes zip = ZipOfCopies(members);
  const std::string package = TestPath("flood.qxz");
  ASSERT_TRUE(qx::test::WriteFile(package, zip));
  ASSERT_LT(zip.size(), size_t(3) << 20);
  // A real unzip sees what the player is asked to unpack.
  std::string listing;
  ASSERT_EQ(Shell("unzip -l '" + package + "' | tail -1", &listing), 0);
  const uint64_t claimed = uint64_t(120) * zeros.size() + movie.size();
  EXPECT_NE(listing.find(std::to_string(claimed) + " "), std::string::npos) << listing;
  EXPECT_NE(listing.find("121 files"), std::string::npos) << listing;

  qx::test::MessageCapture boxes;
  MkPlayer doc(nullptr, nullptr);
  EXPECT_FALSE(doc.OpenFile(package, false));
  ASSERT_EQ(boxes.Count(), 1u);
  const std::string text = boxes.Boxes()[0].text;
  EXPECT_EQ(text.substr(0, text.find('\n')), "QXZ file doesn't contain QXR movie file");
  EXPECT_NE(text.find("\nIts files claim " + std::to_string(claimed) + " bytes from "), std::string::npos) << text;
  EXPECT_EQ(boxes.Boxes()[0].caption, "Loading Movie");
  EXPECT_EQ(doc.Player, nullptr);
  EXPECT_TRUE(doc.UnpackedFiles.empty());
  EXPECT_TRUE(TempFiles().empty());
}

// Members the player has no use for stay packed, whatever their number.
TEST(MkPlayer, PackageMembersThePlayerDoesNotUseAreNotUnpacked) {
  const Bytes movie = SmallMovie().QXR(), other = "other movie", note = "a note", xsl = "<xsl:stylesheet/>";
  const std::string package = TestPath("extra.qxz");
  ASSERT_TRUE(qx::test::WriteFile(package, ZipOfCopies({{"notes.txt", &note},
                                                        {"movie.qxr", &movie},
                                                        {"second.qxr", &other},
                                                        {"Information about this PC.xml", &note},
                                                        {"review.xsl", &xsl},
                                                        {"sub/REVIEW.XSL", &other},
                                                        {"data.bin", &note}})));
  MkPlayer doc(nullptr, nullptr);
  ASSERT_TRUE(doc.OpenFile(package, false));
  EXPECT_EQ(FilesBelow(doc.PackageFolder()),
            (std::set<std::string>{"$$movie.qxr", "$$Information about this PC.xml", "review.xsl",
                                    "$$$$movie.qxr", "$$$$movie.qxr.tsc"}));
  EXPECT_EQ(qx::test::ReadFile(doc.PackageFolder() + "/review.xsl"), xsl);
  EXPECT_TRUE(doc.CloseFile());
  EXPECT_TRUE(TempFiles().empty());
}

// The 66-byte header of a screen image of w x h 32-bit pixels.
Bytes ImageHeader(int32_t w, int32_t h) {
  Bytes b(66, '\0');
  const uint32_t image = uint32_t(w) * uint32_t(h) * 4;
  auto put32 = [&b](size_t at, uint32_t v) { std::memcpy(&b[at], &v, 4); };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, image + 66);
  put32(10, 66);
  put32(14, 40);
  put32(18, uint32_t(w));
  put32(22, uint32_t(h));
  b[26] = 1;
  b[28] = 32;
  put32(34, image);
  return b;
}

// Draws every frame of the open movie as the player would show them.
void DrawEveryFrame(MkPlayer& doc) {
  qx::gdi::Image32 surface;
  qx::gdi::Bitmap cursor;
  int hx = 0, hy = 0;
  auto* frames = doc.Player->GetFrameManager();
  for (int32_t f = 0; f < frames->GetNumFrames(); ++f)
    doc.Player->GetRenderer()->DrawFrame(surface, &cursor, &hx, &hy, f, false);
}

// A movie whose one screen image claims 32768 x 4096 pixels on a 640 x 480
// screen (a file of about 200 bytes) is damaged: refused when it is opened,
// before any picture is made, with the player's usual message. A picture
// whose header alone claims that size is refused where it would be drawn.
TEST(MkPlayer, ScreenImageLargerThanTheScreenIsRefusedBeforeItIsMade) {
  const Bytes run = "\x10\x20\x30\xFF";  // one run word of 255 pixels
  {
    MovieBuilder m;
    m.Add(rec::MovieDescription(640, 480));
    const uint32_t at = m.AddData(ImageHeader(32768, 4096) + run);
    m.Add(rec::ScreenImage(0, 0, 32768, 4096, 1, at, 70));
    const std::string file = TestPath("huge.qxr");
    ASSERT_TRUE(m.WriteQXR(file));
    EXPECT_LT(qx::test::ReadFile(file).size(), 256u);
    qx::test::MessageCapture boxes;
    qx::engine::Dib32::ResetPeakPixels();
    MkPlayer doc(nullptr, nullptr);
    EXPECT_FALSE(doc.OpenFile(file, false));
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Cannot open file or bad file format\n" + file +
                                         " is damaged: a screen image of 32768x4096 is larger than the movie's "
                                         "screen 640x480");
    EXPECT_EQ(boxes.Boxes()[0].caption, "Loading Movie");
    EXPECT_EQ(boxes.Boxes()[0].icon, qx::ui::Icon::Error);
    EXPECT_EQ(doc.Player, nullptr);
    EXPECT_EQ(qx::engine::Dib32::PeakPixels(), 0u);  // no bitmap was made
    EXPECT_TRUE(TempFiles().empty());
  }
  {
    MovieBuilder m;
    m.Add(rec::MovieDescription(640, 480));
    const uint32_t at = m.AddData(ImageHeader(32768, 4096) + run);
    m.Add(rec::ScreenImage(0, 0, 640, 480, 1, at, 70));
    m.Add(rec::CursorPosition(5, 5).Delay(40));
    const std::string file = TestPath("header.qxr");
    ASSERT_TRUE(m.WriteQXR(file));
    qx::test::MessageCapture boxes;
    qx::engine::Dib32::ResetPeakPixels();
    MkPlayer doc(nullptr, nullptr);
    ASSERT_TRUE(doc.OpenFile(file, false));
    DrawEveryFrame(doc);
    // The standard arrow cursor (32 x 64) is the largest bitmap made.
    EXPECT_LE(qx::engine::Dib32::PeakPixels(), 32u * 64);
    EXPECT_EQ(boxes.Count(), 0u);
  }
}

// A movie of a few kilobytes whose description and editor information
// claim a screen beyond what any picture may have is damaged: refused at
// open, the reason under the usual message, before any picture is made.
// One at that limit opens.
TEST(MkPlayer, ClaimedScreenBeyondThePictureLimitIsRefused) {
  struct Case {
    int32_t w, h;
    bool opens;
  } cases[] = {{32768, 4097, false}, {40000, 100, false}, {16384, 8192, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    MovieBuilder m;
    m.Add(rec::MovieDescription(c.w, c.h));
    m.Add(rec::EditorInformation(c.w, c.h));
    m.AddImage(rec::ScreenImage(0, 0), qx::test::Image{16, 12, std::vector<uint32_t>(16 * 12, 0x336699)}, true);
    m.Add(rec::CursorPosition(3, 4).Delay(40));
    const std::string file = TestPath("claims.qxr");
    ASSERT_TRUE(m.WriteQXR(file));
    qx::test::MessageCapture boxes;
    qx::engine::Dib32::ResetPeakPixels();
    MkPlayer doc(nullptr, nullptr);
    ASSERT_EQ(doc.OpenFile(file, false), c.opens);
    if (c.opens) {
      EXPECT_EQ(boxes.Count(), 0u);
      EXPECT_EQ(doc.nScreenWidth, c.w);
      EXPECT_EQ(doc.nScreenHeight, c.h);
      // Its frames are pictures of that size in the frame buffers; no other
      // bitmap is made for the claim (the standard arrow cursor, 32 x 64,
      // is the largest).
      EXPECT_LE(qx::engine::Dib32::PeakPixels(), 32u * 64);
      (void)doc.CloseFile();
      continue;
    }
    ASSERT_EQ(boxes.Count(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].text, "Cannot open file or bad file format\n" + file + " is damaged: it claims a screen of " +
                                         std::to_string(c.w) + "x" + std::to_string(c.h) +
                                         ", more than the 134217728 pixels (at most 32768 a side) a picture may have");
    EXPECT_EQ(doc.Player, nullptr);
    EXPECT_EQ(qx::engine::Dib32::PeakPixels(), 0u);
    EXPECT_TRUE(TempFiles().empty());
  }
}

// A movie whose data part has one byte changed anywhere: no picture is ever
// made larger than the movie's screen, whatever the byte became.
TEST(MkPlayer, FlippedByteInTheDataPartNeverMakesAPictureLargerThanTheScreen) {
  const int32_t W = 64, H = 48;  // more pixels than the standard arrow cursor's 32 x 64
  auto image = [](int32_t w, int32_t h, uint32_t seed) {
    qx::test::Image img{w, h, std::vector<uint32_t>(size_t(w) * h)};
    for (size_t i = 0; i < img.px.size(); ++i) img.px[i] = ((i / 5) * 0x030507u + seed) & 0xFFFFFF;
    return img;
  };
  MovieBuilder m;
  m.Add(rec::MovieDescription(W, H));
  m.AddImage(rec::ScreenImage(0, 0), qx::test::Image{W, H, std::vector<uint32_t>(size_t(W) * H, 0x336699)}, true);
  m.AddImage(rec::ScreenImage(4, 4), image(6, 5, 2), false).Delay(40);
  m.AddImage(rec::ScreenImage(20, 10), image(12, 9, 3), true).Delay(40);
  m.Add(rec::CursorPosition(5, 5).Delay(40));
  // The data part stored, not deflated: byte i of the bdm data lies at
  // 15 + i of the file (gzip header, stored block header).
  const Bytes bdm = m.Bdm(), data = qx::test::Gzip(bdm, 0), actions = qx::test::Gzip(m.ActionBytes());
  const Bytes file = data + actions +
                     qx::test::Tail(m.MovieLengthMs(), uint32_t(bdm.size()), uint32_t(data.size()),
                                    uint32_t(actions.size()));
  ASSERT_EQ(file.substr(15, bdm.size()), bdm);
  const std::string path = TestPath("flipped.qxr");
  qx::test::MessageCapture boxes;
  uint64_t opened = 0;
  // The bytes of the pictures' sizes in each header, and every 37th byte.
  std::set<size_t> bytes;
  for (const qx::test::Rec& r : m.Records())
    if (r.Type() == 3)
      for (size_t k = 18; k < 26; ++k) bytes.insert(r.GetU32(52) + k);
  for (size_t i = 0; i < bdm.size(); i += 37) bytes.insert(i);
  for (size_t i : bytes) {
    for (uint8_t flip : {0x01, 0x40}) {
      Bytes f = file;
      f[15 + i] = char(f[15 + i] ^ flip);
      ASSERT_TRUE(qx::test::WriteFile(path, f));
      qx::engine::Dib32::ResetPeakPixels();
      MkPlayer doc(nullptr, nullptr);
      if (doc.OpenFile(path, false)) {
        ++opened;
        DrawEveryFrame(doc);
      }
      ASSERT_LE(qx::engine::Dib32::PeakPixels(), uint64_t(W) * H) << "byte " << i << " ^ " << int(flip);
    }
  }
  EXPECT_EQ(opened, 2 * bytes.size());  // the loader reads no picture
}

// The data part of a movie file: the bytes before the action part.
Bytes DataPart(const Bytes& file) { return file.substr(0, ReadTail(file).actionOffset); }

TEST(MkPlayer, SavingACompressedMovieAfterAnActionEditKeepsItsDataPart) {
  std::string movie = TestPath("edit.qxr");
  ASSERT_TRUE(SmallMovie().WriteQXR(movie));
  const Bytes before = qx::test::ReadFile(movie);
  {
    MkPlayer doc(nullptr, nullptr);
    ASSERT_TRUE(doc.OpenFile(movie, false));
    doc.Player->GetMovie()->SetActionDelay(4, 123);
    doc.fModified = true;
    ASSERT_TRUE(doc.SaveFile());
    EXPECT_FALSE(doc.fModified);
  }
  const Bytes after = qx::test::ReadFile(movie);
  ASSERT_NE(after, before);
  EXPECT_EQ(DataPart(after), DataPart(before));
  // Both gzip members pass a real gzip's test.
  Tail t = ReadTail(after);
  ASSERT_GT(t.actionLength, 0u);
  qx::test::WriteFile(TestPath("data.gz"), DataPart(after));
  qx::test::WriteFile(TestPath("actions.gz"), after.substr(t.actionOffset, t.actionLength));
  EXPECT_EQ(Shell("gzip -t '" + TestPath("data.gz") + "'"), 0);
  EXPECT_EQ(Shell("gzip -t '" + TestPath("actions.gz") + "'"), 0);
  MkPlayer again(nullptr, nullptr);
  ASSERT_TRUE(again.OpenFile(movie, false));
  // One place on: a save gives the movie its Pause Graphics record in frame 0.
  EXPECT_EQ(again.Player->GetMovie()->GetAction(5)->Delay(), 123u);
}

TEST(MkPlayer, StoredSoundTrackSurvivesASaveAndAReopen) {
  MovieBuilder b = SmallMovie();
  Bytes wav = "RIFF....WAVEfmt sound bytes of the track";
  uint32_t off = b.AddData(wav);
  b.Add(rec::Sound("voice.wav", off, static_cast<uint32_t>(wav.size()), 1, 1).Delay(40));
  std::string movie = TestPath("sound.qxr");
  ASSERT_TRUE(b.WriteQXR(movie));
  {
    MkPlayer doc(nullptr, nullptr);
    ASSERT_TRUE(doc.OpenFile(movie, false));
    ASSERT_EQ(doc.Player->GetMovie()->sounds().size(), 1u);
    EXPECT_EQ(qx::test::ReadFile(doc.Player->GetMovie()->sounds()[0]->file->fileName), wav);
    doc.Player->GetMovie()->SetActionDelay(2, 55);
    doc.fModified = true;
    ASSERT_TRUE(doc.SaveFile());
  }
  MkPlayer again(nullptr, nullptr);
  ASSERT_TRUE(again.OpenFile(movie, false));
  ASSERT_EQ(again.Player->GetMovie()->sounds().size(), 1u);
  EXPECT_EQ(qx::test::ReadFile(again.Player->GetMovie()->sounds()[0]->file->fileName), wav);
}

TEST(MkPlayer, AMovieRecordedWithSoundOpensWithOneTrackStoppingAtItsLength) {
  const Bytes wav = qx::test::Wave8k(1000);  // one second of silence
  MovieBuilder b = SmallMovie();
  b.AddMainSoundTrack(wav, 1);
  std::string movie = TestPath("recorded.qxr");
  ASSERT_TRUE(b.WriteQXR(movie));
  MkPlayer doc(nullptr, nullptr);
  ASSERT_TRUE(doc.OpenFile(movie, false));
  auto& sounds = doc.Player->GetMovie()->sounds();
  ASSERT_EQ(sounds.size(), 1u);
  ASSERT_NE(sounds[0]->player, nullptr);
  EXPECT_TRUE(sounds[0]->player->IsLoaded());
  EXPECT_EQ(sounds[0]->player->GetDuration(), 1000);
  const qx::engine::ActionRecord* rec = doc.Player->GetMovie()->GetAction(sounds[0]->actionIndex);
  EXPECT_EQ(rec->Get(qx::engine::act::Sound::Length), 1000);
  EXPECT_EQ(rec->Get(qx::engine::act::Sound::Track), 0);
}

// Adds a sound track that is not yet stored in the bdm data, as the sound
// commands do.
void AddUnstoredSound(qx::engine::ZoMovie* movie, const std::string& file, int index) {
  using namespace qx::engine;
  auto r = std::make_unique<ActionRecord>(kSound, act::Sound::kSize);
  r->SetString(act::Sound::Name, "added.wav");
  r->Set(act::Sound::Format, 1);
  r->Set(act::Sound::Track, 2);
  r->Set(act::Sound::Volume, 100);
  r->Set(act::Sound::Length, -1);
  ActionRecord* rec = movie->InsertAction(index, std::move(r), 0, false);
  auto ext = std::make_unique<ExternalTempFile>(kSound, index);
  ext->fileName = file;
  auto entry = std::make_unique<ExtSoundFile>(index);
  entry->file = ext.get();
  movie->externals().push_back(std::move(ext));
  movie->AddSound(std::move(entry), rec);
}

TEST(MkPlayer, UncompressedMovieWithAnAddedSoundSavesIntactAndReloads) {
  MovieBuilder b = SmallMovie();
  std::string bdm = TestPath("plain.bdm");
  ASSERT_TRUE(b.WriteUncompressed(bdm));
  Bytes sound = "RIFF added sound " + std::string(5000, 's');
  // The sound commands work on a copy in the temporary folder, which the
  // movie deletes with itself.
  std::string added = qx::paths::PrivateTempDir() + "/added.wav";
  qx::test::WriteFile(added, sound);
  {
    MkPlayer doc(nullptr, nullptr);
    ASSERT_TRUE(doc.OpenFile(bdm, false));
    EXPECT_FALSE(doc.fTempBdm);
    // Changing the action list under the drawing threads is what an edit
    // command never does: hold them, as the commands do.
    doc.Player->GetFrameManager()->StopAllOperations(true);
    AddUnstoredSound(doc.Player->GetMovie(), added, 3);
    doc.Player->GetFrameManager()->StartAllOperations(false);
    doc.PrepareSequence();
    doc.fModified = true;
    ASSERT_TRUE(doc.SaveFile());
    EXPECT_FALSE(doc.fModified);
  }
  MkPlayer again(nullptr, nullptr);
  ASSERT_TRUE(again.OpenFile(bdm, false));
  auto& sounds = again.Player->GetMovie()->sounds();
  ASSERT_EQ(sounds.size(), 1u);
  EXPECT_EQ(qx::test::ReadFile(sounds[0]->file->fileName), sound);
  // The pictures are as they were.
  qx::engine::ZoFrameManager* fm = again.Player->GetFrameManager();
  ASSERT_GT(fm->GetNumFrames(), 0);
  for (int f = 0; f < fm->GetNumFrames(); ++f) {
    again.Player->SetCurrentFrame(f);
    bool changed = false;
    qx::engine::ZoDrawPicture pic = again.Player->GetDrawItem(changed);
    EXPECT_EQ(qx::test::Corner(pic.item), qx::test::ExpectedPixel(*again.Player, f)) << f;
  }
}

// An uncompressed movie is its own data: deleted while open, it cannot be
// written again, and Save says so instead of leaving only its action file.
TEST(MkPlayer, AnUncompressedMovieDeletedWhileOpenIsNotSavedAsIfItWere) {
  std::string bdm = TestPath("plain.bdm");
  ASSERT_TRUE(SmallMovie().WriteUncompressed(bdm));
  MkPlayer doc(nullptr, nullptr);
  ASSERT_TRUE(doc.OpenFile(bdm, false));
  doc.Player->GetMovie()->SetActionDelay(2, 99);
  doc.fModified = true;
  fs::remove(bdm);
  fs::remove(bdm + ".tsc");
  qx::test::MessageCapture boxes;
  EXPECT_FALSE(doc.SaveFile());
  EXPECT_TRUE(doc.fModified);
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, "The movie could not be saved.\n" + bdm +
                                       " was changed on disk or is gone, and the movie's pictures are read from it");
  EXPECT_FALSE(fs::exists(bdm + ".tsc"));
  doc.fModified = false;
}

TEST(MkPlayer, FramesDrawnAfterACompactionAreRight) {
  // Unused bytes before the picture: compaction moves the picture's payload.
  MovieBuilder b;
  b.Add(rec::MovieDescription(qx::test::kW, qx::test::kH));
  b.AddData(std::string(4096, '\x7f'));
  qx::test::Image img{qx::test::kW, qx::test::kH,
                      std::vector<uint32_t>(size_t(qx::test::kW) * qx::test::kH, 0x00336699)};
  for (int y = 0; y < qx::test::kH; ++y)
    for (int x = 0; x < qx::test::kW; ++x) img.px[size_t(y) * qx::test::kW + x] = 0x00010101u * uint32_t(x + y);
  b.AddImage(rec::ScreenImage(0, 0), img, true);
  for (int i = 0; i < 6; ++i) b.Add(rec::Rectangle(qx::test::FrameColour(i), 16, 16, 0, 0).Delay(40));
  std::string movie = TestPath("compact.qxr");
  ASSERT_TRUE(b.WriteQXR(movie));

  TestHost host;
  MkPlayer doc(&host, nullptr);
  ASSERT_TRUE(doc.OpenFile(movie, false));
  auto draw = [&](int f) {
    doc.Player->SetCurrentFrame(f);
    bool changed = false;
    qx::engine::ZoDrawPicture pic = doc.Player->GetDrawItem(changed);
    std::vector<uint32_t> px;
    if (pic.item && !pic.item->surface.empty())
      for (int y = 0; y < qx::test::kH; ++y)
        for (int x = 0; x < qx::test::kW; ++x) px.push_back(pic.item->surface.pixel(x, y));
    return px;
  };
  const int frames = doc.Player->GetFrameManager()->GetNumFrames();
  std::vector<std::vector<uint32_t>> before;
  for (int f = 0; f < frames; ++f) before.push_back(draw(f));
  ASSERT_FALSE(before[0].empty());
  const std::string oldData = doc.Player->GetMovie()->GetDataFileName();
  const uint64_t oldSize = fs::file_size(oldData);

  doc.fModified = true;
  ASSERT_TRUE(doc.CompactAndSaveFile(true, true));
  EXPECT_EQ(host.statuses.back(), "Compacting movie...");
  EXPECT_FALSE(host.visible);
  EXPECT_LT(fs::file_size(doc.Player->GetMovie()->GetDataFileName()), oldSize);
  for (int f = frames - 1; f >= 0; --f) EXPECT_EQ(draw(f), before[f]) << "frame " << f;
}

TEST(MkPlayer, SavesWithTheProgressWindow) {
  std::string movie = TestPath("window.qxr");
  ASSERT_TRUE(SmallMovie().WriteQXR(movie));
  QWidget main;
  main.show();
  qx::windows::SetAppMainWindow(&main);
  qx::windows::TProgressForm form;
  TProgressFormHost host(&form);
  MkPlayer doc(&host, nullptr);
  ASSERT_TRUE(doc.OpenFile(movie, false));
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(main.isEnabled());
  bool seenDuring = false;
  struct Spy : TProgressFormHost {
    using TProgressFormHost::TProgressFormHost;
    DocProgressCallback ProgressCallback() override {
      auto base = TProgressFormHost::ProgressCallback();
      return [this, base](int64_t t, int64_t d, int64_t a, int64_t b, bool* c) {
        during(t, d);
        base(t, d, a, b, c);
      };
    }
    std::function<void(int64_t, int64_t)> during;
  } spy(&form);
  spy.during = [&](int64_t, int64_t) {
    seenDuring = form.isVisible() && !main.isEnabled() && !form.Cancel->isEnabled() &&
                 form.windowTitle() == "Compacting movie...";
  };
  MkPlayer doc2(&spy, nullptr);
  ASSERT_TRUE(doc2.OpenFile(movie, false));
  doc2.fModified = true;
  ASSERT_TRUE(doc2.CompactAndSaveFile(true, true));
  EXPECT_TRUE(seenDuring);
  EXPECT_FALSE(form.isVisible());
  EXPECT_TRUE(main.isEnabled());
  EXPECT_TRUE(form.Cancel->isEnabled());
  qx::windows::SetAppMainWindow(nullptr);
}

TEST(MkPlayer, AFailedSaveKeepsTheChangesAndTheWindow) {
  std::string dir = TestPath("gone");
  fs::create_directories(dir);
  std::string movie = dir + "/m.qxr";
  ASSERT_TRUE(SmallMovie().WriteQXR(movie));
  MkPlayer doc(nullptr, nullptr);
  ASSERT_TRUE(doc.OpenFile(movie, false));
  doc.Player->GetMovie()->SetActionDelay(2, 99);
  doc.fModified = true;
  fs::remove_all(dir);  // nowhere to save to

  qx::test::MessageCapture boxes;
  boxes.Answer(qx::ui::Answer::Yes);
  EXPECT_FALSE(doc.QuerySave());
  EXPECT_TRUE(doc.fModified);
  ASSERT_EQ(boxes.Count(), 2u);
  EXPECT_EQ(boxes.Boxes()[0].text, "Do you want to save your changes?");
  EXPECT_EQ(boxes.Boxes()[0].caption, "Save");
  EXPECT_EQ(boxes.Boxes()[0].buttons, qx::ui::Buttons::YesNoCancel);
  EXPECT_EQ(boxes.Boxes()[1].caption, "Error");
  // The reason names the user's movie, not the working file written beside it;
  // with the movie gone the box offers another name (the dialog, cancelled).
  EXPECT_EQ(boxes.Boxes()[1].text, "The movie could not be saved.\nCannot save " + movie +
                                       ": No such file or directory\nDo you want to save it under another name?");
  EXPECT_EQ(boxes.FileDialogs().size(), 1u);

  // Cancel: nothing saved, the window stays; No: the changes are dropped.
  boxes.Answer(qx::ui::Answer::Cancel);
  EXPECT_FALSE(doc.QuerySave());
  EXPECT_TRUE(doc.fModified);
  boxes.Answer(qx::ui::Answer::No);
  EXPECT_TRUE(doc.QuerySave());
  EXPECT_FALSE(doc.fModified);
}

TEST(MkPlayer, SaveAsIntoAPlaceThatCannotHoldAFileSaysWhichFile) {
  const std::string movie = TestPath("m.qxr");
  ASSERT_TRUE(SmallMovie().WriteQXR(movie));
  MkPlayer doc(nullptr, nullptr);
  ASSERT_TRUE(doc.OpenFile(movie, false));
  const std::string target = movie + "/copy.qxr";  // a file is no folder
  qx::test::MessageCapture boxes;
  boxes.AnswerFile(target);
  EXPECT_FALSE(doc.SaveFileAs());
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text, "The movie could not be saved.\nCannot save " + target + ": Not a directory");
  EXPECT_EQ(doc.FileName, movie);
}

TEST(MkPlayer, ImageCacheCommands) {
  std::string movie = TestPath("cache.qxr");
  ASSERT_TRUE(SmallMovie().WriteQXR(movie));
  TestHost host;
  MkPlayer doc(&host, nullptr);
  ASSERT_TRUE(doc.OpenFile(movie, false));
  qx::test::MessageCapture boxes;

  doc.DeleteImagesCache();  // nothing cached: nothing to say
  EXPECT_EQ(boxes.Count(), 0u);

  ASSERT_TRUE(doc.CreateImagesCache());
  EXPECT_TRUE(doc.fCached);
  EXPECT_EQ(host.statuses.back(), "Creating Image Cache...");
  EXPECT_FALSE(host.visible);

  host.cacheSetting = 0;
  doc.DeleteImagesCache();
  EXPECT_FALSE(doc.fCached);
  ASSERT_EQ(boxes.Count(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].text,
            "The image cache needs to be recreated to ensure maximum editing performance.  Please use the \"File - "
            "Create Cache\" option to recreate it");
  EXPECT_EQ(boxes.Boxes()[0].caption, "Image Cache");
  EXPECT_EQ(boxes.Boxes()[0].icon, qx::ui::Icon::Information);

  ASSERT_TRUE(doc.CreateImagesCache());
  host.cacheSetting = 1;
  boxes.Answer(qx::ui::Answer::Yes);
  doc.DeleteImagesCache();
  EXPECT_EQ(boxes.Boxes()[1].text, "The image cache needs to be recreated.  Recreate now?");
  EXPECT_EQ(boxes.Boxes()[1].buttons, qx::ui::Buttons::YesNo);
  EXPECT_TRUE(doc.fCached);

  host.cacheSetting = 2;
  doc.DeleteImagesCache();
  EXPECT_EQ(boxes.Count(), 2u);
  EXPECT_TRUE(doc.fCached);

  // A Cancel pressed while the cache is made reaches the command.
  doc.fCached = false;
  host.cancelFlag = true;
  EXPECT_FALSE(doc.CreateImagesCache());
  EXPECT_FALSE(doc.fCached);
  EXPECT_FALSE(host.cancelFlag);
  EXPECT_FALSE(host.visible);
  EXPECT_EQ(host.cached, (std::vector<bool>{true, false, true, false, true, false, true}));
}

}  // namespace

// What the engine's load and save went on past is shown by the document,
// one warning box each, in the engine's order.
TEST(MkPlayer, ShowsTheWarningsOfTheLoadAndTheSave) {
  MovieBuilder m = SmallMovie();
  m.Add(rec::PauseGraphics("q.bmp", "", 0, 0).U32(40, 0xFFFFFFFFu));
  m.Add(rec::Raw(25, 568).U32(40, 0xFFFFFFFFu));
  const std::string movie = TestPath("warned.qxr");
  ASSERT_TRUE(m.WriteQXR(movie));
  qx::test::MessageCapture boxes;
  MkPlayer doc(nullptr, nullptr);
  ASSERT_TRUE(doc.OpenFile(movie, false));
  EXPECT_EQ(boxes.Texts(),
            (std::vector<std::string>{"Error loading pause image, use default", "Error loading, event skipped"}));
  for (const auto& b : boxes.Boxes()) {
    EXPECT_EQ(b.caption, "Error");
    EXPECT_EQ(b.icon, qx::ui::Icon::Warning);
  }

  // The pause image's file is gone before the save.
  const std::string gone = TestPath("gone.bmp");
  doc.PauseImageFile = gone;
  doc.fModified = true;
  ASSERT_TRUE(doc.SaveFile());
  ASSERT_EQ(boxes.Count(), 3u);
  EXPECT_EQ(boxes.Texts().back(), "Error open file " + gone);
  EXPECT_EQ(boxes.Boxes().back().caption, "Error");
}
