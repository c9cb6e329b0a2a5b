// Makes the fuzz targets' seed inputs with the programs' own writers:
//   cmake --build <build> --target fuzz_seeds && <build>/tests/fuzz/fuzz_seeds
// writes <target>/seeds/* into tests/fuzz of the source tree (or into
// $QX_FUZZ_SEEDS). Not a ctest test: the seeds are kept in the repository.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <pugixml.hpp>
#include <sstream>
#include <tuple>

#include "diagnostics/journix_layout.h"
#include "engine/frames/zoframemanager.h"
#include "engine/movie/zomovie.h"
#include "diagnostics/update/soap_client.h"
#include "engine/sound/waveeditor.h"
#include "journixserver/core.h"
#include "journixserver/settings.h"
#include "journixserver/timesync.h"
#include "journixserver/zocl.h"
#include "platform/common/bytes.h"
#include "platform/common/error.h"
#include "platform/common/paths.h"
#include "platform/registry/registry.h"
#include "recorder/core/joiner.h"
#include "recorder/report/report.h"
#include "tests/fuzz/sequence_movie.h"
#include "tests/journixserver/server_fixture.h"
#include "tests/support/engine/movie_builder.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;
using qx::test::Bytes;
using qx::test::ReadFile;
using qx::test::TestPath;
using qx::test::WriteFile;

namespace {

// The seed folder of a fuzz target: QX_FUZZ_SEEDS when set and non-empty, else the source tree's
// tests/fuzz, then <target>/seeds; it is created on demand and returned with a trailing slash so a
// name can be appended directly.
std::string Seeds(const std::string& target) {
  const char* root = std::getenv("QX_FUZZ_SEEDS");
  const fs::path dir = fs::path(root && *root ? root : QX_FUZZ_SOURCE_DIR) / target / "seeds";
  fs::create_directories(dir);
  return dir.string() + "/";
}

// Inputs that once found a fault go beside the seeds, in <target>/regressions.
void Regression(const std::string& target, const std::string& name, const std::string& bytes) {
  // The same root choice as Seeds(), so a target's seeds and regressions stay side by side
  // whichever root is used.
  const char* root = std::getenv("QX_FUZZ_SEEDS");
  const fs::path dir = fs::path(root && *root ? root : QX_FUZZ_SOURCE_DIR) / target / "regressions";
  fs::create_directories(dir);
  ASSERT_TRUE(WriteFile((dir / name).string(), bytes));
}

void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
  // Empty inputs are refused and anything over 16384 bytes fails the test; the message names the
  // target and seed.
  ASSERT_FALSE(bytes.empty()) << target << "/" << name;
  ASSERT_LE(bytes.size(), 16384u) << target << "/" << name << ": seeds stay small";
  ASSERT_TRUE(WriteFile(Seeds(target) + name, bytes));
}

// A 16 by 12 movie: a full screen in one colour, then a cursor position, rectangle, text box,
// bookmark and text removal, each 40 after the record before; several seeds reuse or extend it.
qx::test::MovieBuilder SmallMovie() {
  using namespace qx::test;
  MovieBuilder b;
  b.Add(rec::MovieDescription(16, 12));
  Image img{16, 12, std::vector<uint32_t>(16 * 12, 0x00336699)};
  b.AddImage(rec::ScreenImage(0, 0), img, true);
  b.Add(rec::CursorPosition(3, 4).Delay(40));
  b.Add(rec::Rectangle(0x00ff0000, 4, 4, 2, 2).Delay(40));
  b.Add(rec::Text(1, "note", 1, 1, 10, 6).Delay(40));
  b.Add(rec::Bookmark("mark").Delay(40));
  b.Add(rec::RemoveText(1).Delay(40));
  return b;
}

// A zip with the entries in the given order; "name/" makes a folder.
Bytes Zip(const std::vector<std::pair<std::string, std::string>>& entries, bool store) {
  // ZIP_EXCL makes zip_open fail on an existing file, hence the removal first; an open failure
  // returns empty bytes, which Seed then rejects.
  const std::string path = TestPath("seed.zip");
  fs::remove(path);
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &err);
  EXPECT_NE(z, nullptr);
  if (!z) return {};
  for (const auto& [name, data] : entries) {
    // Names ending in '/' become folder entries and carry no data.
    if (!name.empty() && name.back() == '/') {
      zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    // The source points into `entries` without taking ownership (last argument 0), and libzip
    // reads it when the archive is closed, so `entries` must outlive zip_close.
    zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
    const zip_int64_t i = zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    // With store set each file is kept uncompressed; otherwise libzip's default compression
    // applies.
    if (store) zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
  }
  EXPECT_EQ(zip_close(z), 0);
  return ReadFile(path);
}

// Little-endian byte strings: U16(0x1234) gives 34 12, and U32(0x12345678) gives 78 56 34 12 by
// joining the low and high halves.
Bytes U16(size_t v) { return Bytes{static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
Bytes U32(size_t v) { return U16(v & 0xFFFF) + U16(v >> 16); }

// A movie file as its bdm data and uncompressed action stream: u32 length
// of the bdm data, the bdm data, the actions (the fuzz targets' plain form).
Bytes PlainMovie(const Bytes& file) {
  EXPECT_GE(file.size(), 32u);
  // The last 12 bytes begin with two u32 values: the offset of the action stream, which is also
  // the length of the gzipped bdm data before it, and the stream's length. With at = 600 and len =
  // 380, bytes 0..599 gunzip to the bdm data and 600..979 to the actions.
  const uint32_t at = static_cast<uint32_t>(qx::LoadLE<uint32_t>(reinterpret_cast<const uint8_t*>(file.data()) + file.size() - 12));
  const uint32_t len = static_cast<uint32_t>(qx::LoadLE<uint32_t>(reinterpret_cast<const uint8_t*>(file.data()) + file.size() - 8));
  Bytes bdm, actions;
  EXPECT_TRUE(qx::test::Gunzip(file.substr(0, at), bdm));
  EXPECT_TRUE(qx::test::Gunzip(file.substr(at, len), actions));
  return U32(bdm.size()) + bdm + actions;
}

// A short PCM WAV file with samples, written by hand.
Bytes PcmWave(int channels, int rate, int bits, size_t frames) {
  Bytes data;
  for (size_t i = 0; i < frames * channels; ++i)
    data += bits == 8 ? Bytes(1, static_cast<char>(128 + (i * 37) % 64)) : U16((i * 1031) & 0xFFFF);
  // Bytes per frame: 2 channels of 16 bits give 4, and the byte rate below is rate * block.
  const int block = channels * bits / 8;
  // The 16-byte fmt chunk: format tag 1 for PCM, channels, sample rate, byte rate, block align and
  // bits per sample.
  Bytes fmt = U16(1) + U16(channels) + U32(rate) + U32(rate * block) + U16(block) + U16(bits);
  Bytes body = "WAVE" + Bytes("fmt ") + U32(fmt.size()) + fmt + "data" + U32(data.size()) + data;
  // For 1 channel, 8 bits and 800 frames: 800 data bytes, a body of 4 + 8 + 16 + 8 + 800 = 836
  // bytes, and 844 bytes with the RIFF tag and size.
  return "RIFF" + U32(body.size()) + body;
}

// A log record of any kind, laid out as a client writes it: the common
// header, then the strings the kind carries (offsets from the record).
std::vector<uint8_t> LogRecord(uint32_t type, uint32_t slot, std::initializer_list<std::string> strings) {
  using namespace journix;
  // Header size by kind: 32 for the attribute kinds, 52 for enter and leave, 56 for the
  // text-with-attribute kinds, 72 for kinds numbered from kException on and 48 for the rest; the
  // range tests depend on the order of the kind constants.
  const bool attr = type >= kProcessAttr && type <= kModuleAttr;
  const uint32_t header = attr ? 32 : type == kEnter || type == kLeave ? 52
                                    : type >= kInfoAttr && type <= kErrorAttr ? 56
                                    : type >= kException                      ? 72
                                                                              : 48;
  std::vector<uint8_t> b(header, 0);
  std::vector<uint32_t> offs;
  // Each string follows the header NUL-terminated and its offset from the record start is kept:
  // kEnter with "Function" puts it at 52 and makes the record 61 bytes.
  for (const std::string& str : strings) {
    offs.push_back(static_cast<uint32_t>(b.size()));
    b.insert(b.end(), str.begin(), str.end());
    b.push_back(0);
  }
  // The common fields are filled in only after the strings are appended, since kTotalSize is the
  // final size of b.
  auto put = [&b](size_t at, uint32_t v) { qx::StoreLE<uint32_t>(b.data() + at, v); };
  put(rec::kType, type);
  put(rec::kHeaderSize, header);
  put(rec::kTotalSize, static_cast<uint32_t>(b.size()));
  put(rec::kSlot, slot);
  // A string that was not given gets offset 0.
  auto off = [&](size_t i) { return i < offs.size() ? offs[i] : 0u; };
  // Attribute records carry only their two string offsets, at 24 and 28, and no time or thread, so
  // they end here.
  if (attr) {
    put(24, off(0));
    put(28, off(1));
    return b;
  }
  // Other records get a fixed time and thread 1000, the thread the seed writers name with
  // NameThread(1000, ...).
  qx::StoreLE<uint64_t>(b.data() + rec::kTime, 1234567);
  put(rec::kThread, 1000);
  // Registry values hold a type of 1 at 48 and the offsets of the four strings, root, key path,
  // value name and data as EveryLogRecord passes them, at 52, 56, 60 and 64.
  if (type == kRegistryValue) {
    put(48, 1);  // REG_SZ
    for (size_t i = 0; i < 4; ++i) put(52 + 4 * i, off(i));
    return b;
  }
  put(rec::kText, off(0));
  if (type == kEnter || type == kLeave) put(48, 42);
  // Text-with-attribute kinds add the attribute's name and value offsets at 48 and 52 after the
  // text's offset.
  if (type >= kInfoAttr && type <= kErrorAttr) {
    put(48, off(1));
    put(52, off(2));
  }
  if (type == kException)
    for (uint32_t i = 0; i < 5; ++i) put(48 + 4 * i, 0xC0000005u + i);
  return b;
}

// One record of every kind a client writes into its slot.
std::vector<std::vector<uint8_t>> EveryLogRecord(uint32_t slot) {
  using namespace journix;
  // The texts hold a tab, CR LF, markup characters, quotes and a control byte, and one attribute
  // value a tab, so the readers' escaping is exercised.
  return {
      LogRecord(kInfo, slot, {"tab\there, lines\r\nand <markup> & 'quotes'"}),
      LogRecord(kWarning, slot, {"warning"}),
      LogRecord(kError, slot, {"error \x01 control"}),
      LogRecord(kEnter, slot, {"Function"}),
      LogRecord(kLeave, slot, {"Function"}),
      LogRecord(kThreadNamed, slot, {"Worker"}),
      LogRecord(kProcessAttr, slot, {"Process", "quellix-player"}),
      LogRecord(kThreadAttr, slot, {"Thread", "Main"}),
      LogRecord(kModuleAttr, slot, {"Module", "libqx.so"}),
      LogRecord(kInfoAttr, slot, {"info with attribute", "Name", "Value"}),
      LogRecord(kWarningAttr, slot, {"warning with attribute", "Name", "Value"}),
      LogRecord(kErrorAttr, slot, {"error with attribute", "Name", "Value\tTab"}),
      LogRecord(kException, slot, {"access violation"}),
      LogRecord(kRegistryValue, slot, {"HKEY_CURRENT_USER", "Software\\Corvane", "Value", "data"}),
      LogRecord(kClosed, slot, {"closed"}),
  };
}

// A movie of every record kind the player reads, small pictures and sound.
qx::test::MovieBuilder EveryKindMovie(const Bytes& wave) {
  using namespace qx::test;
  // Each pixel's colour grows with its index divided by 3 and shifts with seed, masked to 24 bits,
  // so every picture is patterned and differs from the others.
  auto pattern = [](int32_t w, int32_t h, uint32_t seed) {
    Image img{w, h, std::vector<uint32_t>(size_t(w) * h)};
    for (size_t i = 0; i < img.px.size(); ++i) img.px[i] = (i / 3 * 0x010203u + seed * 0x406080u) & 0xFFFFFF;
    return img;
  };
  MovieBuilder b;
  b.Add(rec::MovieDescription(32, 24));
  b.Add(rec::AuthorInfo("every kind", "seeds", "notes"));
  b.Add(rec::EditorInformation(32, 24));
  b.Add(rec::ClippingRect(4, 4, 28, 20));
  b.Add(rec::Group(1, "group"));
  b.AddImage(rec::ScreenImage(0, 0), pattern(32, 24, 1), true);
  // The main sound track is made from the given WAV bytes.
  b.AddMainSoundTrack(wave, 1);
  b.AddCursor(1, 1, MakeBmp(8, 8, 32, std::vector<uint32_t>(64, 0xFF00FF)), "", true);
  b.Add(rec::CursorPosition(10, 10).Delay(40));
  b.AddImage(rec::ScreenImage(4, 4), pattern(8, 6, 2), false).Delay(40);
  b.AddImage(rec::ScreenImage(20, 10), pattern(10, 10, 3), true).Delay(40);
  b.Add(rec::Rectangle(0x0000FF, 6, 4, 2, 2).Delay(40));
  b.Add(rec::Line(0xFF0000, 0, 0, 31, 23).Delay(40));
  b.Add(rec::Point(0x00FF00, 5, 5).Delay(40));
  b.Add(rec::ShiftImage(0, 0, 8, 8, 16, 16).Delay(40));
  b.Add(rec::MouseClick(513, 12, 12).Delay(40));
  b.Add(rec::KeyPress('a', 0, 0, 0x41, 0x1E).Delay(40));
  b.Add(rec::Message("message").Delay(40));
  b.Add(rec::OutputFrame(16, 12, 2, 2).Delay(40));
  b.Add(rec::Text(1, "text box", 2, 2, 20, 8).Delay(40));
  b.Add(rec::TextOut(u"out", 20, 8, 4, 12).Delay(40));
  b.Add(rec::Bookmark("mark", true, 3, 3).Delay(40));
  b.Add(rec::RemoveText(1).Delay(40));
  b.Add(rec::HideCursor().Delay(40));
  b.Add(rec::ShowCursor().Delay(40));
  b.AddCursor(0, 0, MakeBmp(8, 8, 1, std::vector<uint32_t>(64, 1), {0, 0xFFFFFF}),
              MakeBmp(8, 8, 1, std::vector<uint32_t>(64, 0), {0, 0xFFFFFF}), false, 19)
      .Delay(40);
  b.Add(rec::PauseGraphics("pause.bmp", MakeBmp(4, 4, 24, std::vector<uint32_t>(16, 0x808080)), 1, 1).Delay(40));
  b.Add(rec::Raw(23, 40).Delay(40));  // a kind the player does not draw
  return b;
}

// Loads a movie made by the builder and saves it with the editor's writer.
Bytes SavedByTheEditor(const qx::test::MovieBuilder& b, const std::string& name) {
  // The builder's movie is written uncompressed as a .bdm, loaded through ZoMovie (which must
  // return 0) and saved again, so the seed has the editor's own layout rather than the builder's.
  const std::string bdm = TestPath(name + ".bdm"), movie = TestPath(name + ".qxr");
  EXPECT_TRUE(b.WriteUncompressed(bdm));
  qx::engine::ZoMovie m;
  bool found = false;
  EXPECT_EQ(m.LoadMovie(bdm, bdm + ".tse", &found), 0);
  qx::Error err;
  // A save error is reported through err; the file's bytes are read and returned either way.
  EXPECT_TRUE(m.SaveMovie(movie + ".tsc", movie, "", true, {}, &err)) << err.Message();
  return ReadFile(movie);
}

}  // namespace

// Seeds of the registry store: the key's .values file after two values, and again after one value
// of each other type, the unnamed default value among them.
TEST(FuzzSeeds, RegistryStore) {
  qx::reg::Key k;
  ASSERT_EQ(qx::reg::Key::Open(qx::reg::Hive::CurrentUser, "Software\\Corvane\\Quellix", k, true), qx::reg::Status::Ok);
  ASSERT_EQ(k.SetDword("Frames Per Second", 25), qx::reg::Status::Ok);
  ASSERT_EQ(k.SetString("Last Movie", "/home/user/Movies/demo.qxr"), qx::reg::Status::Ok);
  Seed("registry_store_fuzz", "one", ReadFile(k.Dir() + "/.values"));
  ASSERT_EQ(k.SetExpandString("Folder", "%HOME%/Movies"), qx::reg::Status::Ok);
  ASSERT_EQ(k.SetQword("Total", 0x123456789abcull), qx::reg::Status::Ok);
  ASSERT_EQ(k.SetBinary("Window", {1, 2, 3, 4, 5, 6, 7, 8}), qx::reg::Status::Ok);
  ASSERT_EQ(k.SetMultiString("Recent", {"a.qxr", "b.qxr"}), qx::reg::Status::Ok);
  ASSERT_EQ(k.SetString("", "default"), qx::reg::Status::Ok);
  Seed("registry_store_fuzz", "every_type", ReadFile(k.Dir() + "/.values"));
}

// Three replies: a newer version with every field, an up-to-date answer with a few fields, and a
// SOAP fault.
TEST(FuzzSeeds, UpdateReply) {
  // The answers of the service, as its SOAP form has them.
  auto answer = [](bool fault, std::initializer_list<std::pair<const char*, const char*>> fields) {
    pugi::xml_document doc;
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "utf-8";
    auto env = doc.append_child("soap:Envelope");
    env.append_attribute("xmlns:soap") = "http://schemas.xmlsoap.org/soap/envelope/";
    env.append_attribute("xmlns:xsi") = "http://www.w3.org/2001/XMLSchema-instance";
    auto body = env.append_child("soap:Body");
    if (fault) {
      auto f = body.append_child("soap:Fault");
      f.append_child("faultcode").text() = "soap:Server";
      f.append_child("faultstring").text() = "Server was unable to process request.";
    } else {
      auto resp = body.append_child("CheckForUpdateResponse");
      resp.append_attribute("xmlns") = qx::update::kServiceNamespace;
      auto res = resp.append_child("CheckForUpdateResult");
      for (const auto& [n, v] : fields) res.append_child(n).text() = v;
    }
    std::ostringstream out;
    // format_raw writes no indentation or line breaks, so the seeds hold just the markup.
    doc.save(out, "", pugi::format_raw);
    return out.str();
  };
  Seed("update_reply_fuzz", "new",
       answer(false, {{"HasNew", "true"}, {"URL", "https://update.example/Quellix/2.0/package.zip"},
                      {"CRC", "q83vEjRWeJCrze8SNFZ4kKvN7xI0VniQq83vEjRWeJA="}, {"Error", ""}, {"Version", "2.0.0"},
                      {"Desc", "Fixes &amp; more"}, {"Type", "full"}, {"Extension", "zip"}, {"BaseDir", "files"},
                      {"Status", "0"}}));
  Seed("update_reply_fuzz", "uptodate", answer(false, {{"HasNew", "false"}, {"URL", ""}, {"Status", "0"}}));
  Seed("update_reply_fuzz", "fault", answer(true, {}));
}

TEST(FuzzSeeds, FilesList) {
  // One list with CRLF line ends and folder variables, and one single name ended by LF alone.
  Seed("update_fileslist_fuzz", "installed",
       "quellix-player\r\nquellix-recorder\r\nqx-launcher\r\nreview.xsl\r\n%APPDATA%\\Corvane\\Quellix\\settings.ini\r\n"
       "%COMMAPPDATA%\\Corvane\\shared.dat\r\nhelp\\index.html\r\n");
  Seed("update_fileslist_fuzz", "short", "quellix-player\n");
}

TEST(FuzzSeeds, UpdatePackage) {
  // The same entries, one of them a folder, feed every form of the package seed.
  const std::vector<std::pair<std::string, std::string>> files = {
      {"basedir.txt", "files\r\n"},
      {"newfiles.txt", "quellix-player\r\n%APPDATA%\\Corvane\\Quellix\\settings.ini\r\nhelp\\index.html\r\n"},
      {"removedfiles.txt", "old.dat\r\n"},
      {"files/", ""},
      {"files/launcherfiles.txt", "qx-launcher\r\n"},
      {"files/AppPath/quellix-player", "new program"},
      {"files/AppPath/help/index.html", "<html></html>"},
      {"files/Application Data/Corvane/Quellix/settings.ini", "[Main]\r\n"},
      {"files/AppPath/qx-launcher", "new launcher"},
  };
  // First byte odd: a zip archive; even: the files given directly.
  Seed("update_package_fuzz", "zip", "\x01" + Zip(files, false));
  Seed("update_package_fuzz", "zip_stored", "\x01" + Zip(files, true));
  std::string plain = "\x02";
  // The plain form has name, NUL, data, NUL for each file and leaves folders out, so it begins
  // "\x02basedir.txt\0files\r\n\0".
  for (const auto& [name, data] : files)
    if (name.back() != '/') plain += name + '\0' + data + '\0';
  Seed("update_package_fuzz", "plain", plain);
}

TEST(FuzzSeeds, LauncherConfig) {
  // A full configuration with CRLF lines, and a short one with a lowercase key and spaces around
  // '='.
  Seed("launcher_config_fuzz", "full",
       "Splash Screen=3\r\nE-mail address=support@corvane.com\r\nFTP Server=ftp.corvane.com\r\n"
       "Application to launch=Quellix Recorder\r\n");
  Seed("launcher_config_fuzz", "short", "splash screen = 0\n");
}

TEST(FuzzSeeds, SessionFiles) {
  using namespace journix;
  // Time sync is switched off and the server core started so that clients' records become session
  // files; with one subfolder per program they land below dir, hence the recursive walk below.
  jxtest::SetUserDword("Enable Timesync", 0);
  jx::InitCoreRegistryKeys(nullptr);
  const std::string dir = jxtest::SessionDir();
  fs::create_directories(dir);
  ASSERT_TRUE(jx::InitServerCore({1, 2, 3, 4}, nullptr, nullptr, false));
  jx::Settings().subFolderForEachProgram = 1;
  {
    // Three clients: slot 2 writes texts and closes, slot 3 is still open when the core shuts
    // down, slot 4 writes every kind of record. Each block calls ProcessJournixMessages so its
    // records are handled before the next client.
    jxtest::SlotWriter w;
    ASSERT_TRUE(w.Claim(2, "Editor", "/opt/quellix"));
    w.NameThread(1000, "MainThread");
    w.AddModule("libqx.so", "/opt/quellix/lib", 0x400000);
    ASSERT_TRUE(w.Text(kInfo, "started"));
    ASSERT_TRUE(w.Text(kWarning, "five <entities> & 'quotes' \"here\""));
    ASSERT_TRUE(w.Text(kError, "cannot open /tmp/x", 1000));
    ASSERT_TRUE(w.Close());
    jx::ProcessJournixMessages();
  }
  {
    jxtest::SlotWriter w;
    ASSERT_TRUE(w.Claim(3, "Recorder", "/opt/quellix", true, true));
    w.NameThread(77, "Capture");
    ASSERT_TRUE(w.Text(kInfo, "frame 1", 77));
    ASSERT_TRUE(w.Text(kInfo, "frame 2", 77));
    jx::ProcessJournixMessages();
  }
  {
    // Every kind of record, with characters that become numeric references.
    jxtest::SlotWriter w;
    ASSERT_TRUE(w.Claim(4, "Every", "/opt/quellix"));
    w.NameThread(1000, "Main\tThread");
    for (const auto& r : EveryLogRecord(w.slot)) ASSERT_TRUE(w.Write(r, true));
    jx::ProcessJournixMessages();
  }
  jx::ShutdownServerCore();
  // Every file found becomes a seed, numbered from 1; at least two session files are expected.
  int n = 0;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.is_regular_file()) Seed("logview_fuzz", "session" + std::to_string(++n), ReadFile(e.path().string()));
  EXPECT_GE(n, 2);
}

TEST(FuzzSeeds, BugReportConfig) {
  ZoCL::BugReportSettings r;
  r.AppPath = "/opt/quellix";
  r.AppExe = "quellix-recorder";
  r.AppName = "Quellix Recorder";
  r.EMailAddress = "support@corvane.com";
  r.ReportURLs = {"https://support.corvane.com/report", "mailto:support@corvane.com"};
  r.Subject = "Problem report";
  r.Body = "Steps:\r\n1. ";
  r.ProblemFormXML = "/opt/quellix/problem.xml";
  std::string written = TestPath("BugReportInfo.xml");
  // The settings as the program itself writes them become the first seed.
  ASSERT_TRUE(ZoCL::WriteSettings(written, r));
  Seed("bugreport_config_fuzz", "written", ReadFile(written));
  // The parts only a configuration's author writes: keys, modules, files.
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(written.c_str()));
  auto root = doc.document_element();
  auto keys = root.append_child("RegKeys");
  auto key = keys.append_child("Key");
  // The name and Recursive values are stored with their own surrounding double quotes.
  key.append_attribute("Name") = "\"HKEY_CURRENT_USER\\Software\\Corvane\\Quellix\"";
  key.append_attribute("Recursive") = "\"1\"";
  root.append_child("RequestInfo").append_child("Module").append_attribute("Name") = "libqx.so";
  // If the written file has no Files or LogFiles element, child() gives a null node and pugixml
  // ignores the appends to it.
  auto files = root.child("Files");
  files.append_child("File").append_attribute("Name") = "*.log";
  root.child("LogFiles").append_child("File").append_attribute("Name") = "logs/Session?.txt";
  std::ostringstream out;
  // Saved with two-space indentation, as a person would write the file.
  doc.save(out, "  ");
  Seed("bugreport_config_fuzz", "authored", out.str());
}

TEST(FuzzSeeds, SntpReply) {
  for (int version : {3, 4}) {
    uint8_t reply[48] = {};
    // Version in bits 3..5 and mode 4 (server) in bits 0..2, with leap indicator 0: version 4
    // gives 0x24 and version 3 gives 0x1C.
    reply[0] = static_cast<uint8_t>((version << 3) | 4);  // LI 0, server
    reply[1] = 2;                                          // stratum
    // Bytes 2 and 3 fill the poll and precision fields; bytes 12..15 below hold the reference ID.
    reply[2] = 6;
    reply[3] = 0xEC;
    std::memcpy(reply + 12, "GPS\0", 4);
    // The reference time is 5 ms before now, the request leaves at now, the server receives it 1.5
    // ms and answers 1.6 ms later, and the reply arrives at now + 3 ms, so the four times are in
    // order.
    const int64_t now = 1'780'000'000'000'000'000;
    CNtpTimestamp::FromUnixNs(now - 5'000'000).Store(reply + 16);  // reference
    CNtpTimestamp::FromUnixNs(now).Store(reply + 24);              // originate: the request's
    CNtpTimestamp::FromUnixNs(now + 1'500'000).Store(reply + 32);  // receive
    CNtpTimestamp::FromUnixNs(now + 1'600'000).Store(reply + 40);  // transmit
    // The fuzz target takes the request's time from the reply when the first byte is even.
    NtpServerResponse r;
    // The parse must succeed with the reply's own originate time, as the fuzz target uses it, so
    // the seed is one the parser accepts.
    ASSERT_TRUE(ParseSntpReply(reply, sizeof reply, CNtpTimestamp::Load(reply + 24), now + 3'000'000, r));
    Seed("sntp_reply_fuzz", "v" + std::to_string(version), std::string(reinterpret_cast<char*>(reply), sizeof reply));
  }
}

TEST(FuzzSeeds, PcInfoAndReportPackage) {
  // The machine description generated on this computer becomes a seed.
  const std::string info = TestPath(qx::recorder::kPCInfoFileName);
  ASSERT_TRUE(qx::recorder::GenerateMachineXML(info));
  Seed("pcinfo_xml_fuzz", "generated", ReadFile(info));
  // The package: the movie, the PC description and the stylesheet beside the program.
  const std::string movie = TestPath("demo.qxr");
  ASSERT_TRUE(SmallMovie().WriteQXR(movie));
  // Packing must give a new file, not the movie's own path.
  const std::string package = qx::recorder::MakeReportPackage(movie);
  ASSERT_NE(package, movie);
  // The fuzz target builds the zip itself from the members' contents: byte
  // 0 the members, byte 1 how, then each member as u16 length and bytes.
  std::map<std::string, Bytes> members;
  {
    int err = 0;
    zip_t* z = zip_open(package.c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(z, nullptr);
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
      zip_stat_t st;
      ASSERT_EQ(zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st), 0);
      Bytes data(st.size, '\0');
      zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(zip_fread(f, data.data(), data.size()), static_cast<zip_int64_t>(data.size()));
      zip_fclose(f);
      members[st.name] = data;
    }
    zip_discard(z);
  }
  qx::recorder::DeleteReportPackage(package);
  // Three members are expected: the movie, the PC description and the stylesheet.
  ASSERT_EQ(members.size(), 3u);
  const Bytes xml = members[qx::recorder::kPCInfoFileName], xsl = members["review.xsl"];
  const Bytes plain = PlainMovie(members["demo.qxr"]);
  // A member is its u16 little-endian length and its bytes, so 300 bytes start with 2C 01; Seed's
  // 16384-byte limit keeps every length within the u16 range.
  auto member = [](const Bytes& b) { return U16(b.size()) + b; };
  Seed("qxz_package_fuzz", "report", Bytes("\x07\x00", 2) + member(plain) + member(xml) + member(xsl));
  // This seed carries the movie file itself instead of its plain form, and no stylesheet.
  Seed("qxz_package_fuzz", "report_movie_file", Bytes("\x07\x02", 2) + member(members["demo.qxr"]) + member(xml));
  // Every member, stored: a second movie, one the player does not use, a
  // name outside the folder, a stylesheet in capitals and a folder.
  Seed("qxz_package_fuzz", "every_member",
       Bytes("\xFF\x01", 2) + member(plain) + member(xml) + member(xsl) + member(plain) + member("notes") +
           member(plain) + member(xsl) + member(""));
}

TEST(FuzzSeeds, DaysOfStillScreen) {
  // A small movie whose last record claims 22 days after the one before:
  // opening it once made a frame record for every 40 ms of that time.
  qx::test::MovieBuilder b = SmallMovie();
  // The delay of 1'890'000'000 is about 21.9 days in milliseconds; at 40 ms per frame that would
  // be 47,250,000 frame records.
  b.Add(qx::test::rec::CursorPosition(5, 6).Delay(1'890'000'000u));
  const std::string movie = TestPath("still.qxr");
  ASSERT_TRUE(b.WriteQXR(movie));
  // The leading 0x01 selects the movie-file form of the qxr_open_fuzz input.
  Regression("qxr_open_fuzz", "days_of_still_screen", "\x01" + ReadFile(movie));
}

TEST(FuzzSeeds, ClaimedScreens) {
  // Movies of a few kilobytes whose description and editor information
  // claim a huge screen: one at the most pixels a picture may have (it
  // once cost seconds and more than a gigabyte to open), one beyond it
  // (once accepted the same way).
  using namespace qx::test;
  // 16384 * 8192 = 134,217,728 pixels, and 32768 * 4097 = 134,250,496, which is 32,768 more; the
  // only picture is 16 by 12 either way, so each file stays small.
  for (auto [w, h, name] : {std::tuple{16384, 8192, "screen_at_the_picture_limit"},
                            std::tuple{32768, 4097, "screen_over_the_picture_limit"}}) {
    MovieBuilder b;
    b.Add(rec::MovieDescription(w, h));
    b.Add(rec::EditorInformation(w, h));
    b.AddImage(rec::ScreenImage(0, 0), Image{16, 12, std::vector<uint32_t>(16 * 12, 0x00336699)}, true);
    b.Add(rec::CursorPosition(3, 4).Delay(40));
    b.Add(rec::Rectangle(0x00ff0000, 4, 4, 2, 2).Delay(40));
    const std::string movie = TestPath(std::string(name) + ".qxr");
    ASSERT_TRUE(b.WriteQXR(movie));
    Regression("qxr_open_fuzz", name, "\x01" + ReadFile(movie));
  }
}

TEST(FuzzSeeds, OpenedMovies) {
  // Our writers' movies, as the player opens them: odd first byte, the
  // movie file; even, the plain form.
  auto both = [](const std::string& name, const Bytes& file) {
    Seed("qxr_open_fuzz", name, "\x01" + file);
    // The plain form is marked by a zero first byte.
    Seed("qxr_open_fuzz", name + "_plain", Bytes(1, '\0') + PlainMovie(file));
  };
  // 800 frames of 8-bit mono at 8000 Hz: a tenth of a second, 844 bytes.
  const Bytes wave = PcmWave(1, 8000, 8, 800);
  both("every_kind", SavedByTheEditor(EveryKindMovie(wave), "every"));
  qx::test::MovieBuilder sound = SmallMovie();
  sound.AddMainSoundTrack(PcmWave(2, 11025, 16, 400), 1);
  // A further sound record whose data is the same wave, added to the movie's data and placed 40
  // after the record before.
  sound.Add(qx::test::rec::Sound("voice.wav", sound.AddData(wave), static_cast<uint32_t>(wave.size()), 1, 1).Delay(40));
  both("sound", SavedByTheEditor(sound, "sound"));
  // Two parts of a keep-only-last recording joined with a limit: the older
  // part is cut and its screen rebuilt.
  using namespace qx::test;
  auto part = [](const std::string& title, uint32_t colour) {
    MovieBuilder m;
    m.Add(rec::MovieDescription(24, 16));
    m.Add(rec::AuthorInfo(title, "by", "notes"));
    m.AddImage(rec::ScreenImage(0, 0), Image{24, 16, std::vector<uint32_t>(24 * 16, colour)}, true);
    // Each part has three records after its first screen, with delays adding up to 1300 and
    // explicit times, in the part's own colour with an inverted patch.
    m.Add(rec::Rectangle(0xFF0000, 4, 4, 1, 1).Delay(500).Time(500000));
    m.AddImage(rec::ScreenImage(2, 2), Image{6, 4, std::vector<uint32_t>(24, colour ^ 0xFFFFFF)}, true)
        .Delay(300)
        .Time(800000);
    m.Add(rec::Point(0xFFFFFF, 3, 3).Delay(500).Time(1300000));
    return m;
  };
  const std::string a = TestPath("part_a.qxr"), b = TestPath("part_b.qxr"), joined = TestPath("joined.qxr");
  ASSERT_TRUE(part("A", 0x336699).WriteQXR(a));
  ASSERT_TRUE(part("B", 0x996633).WriteQXR(b));
  // The two parts are joined with the limit 2000 and no callback, and the joined file is seeded as
  // written.
  ASSERT_TRUE(qx::recorder::ConcatenateQXRFiles(joined, {a, b}, nullptr, 2000));
  both("joined", ReadFile(joined));
}

TEST(FuzzSeeds, MovieStreamAndSequence) {
  const auto movie = SmallMovie();
  // The action stream is seeded both gzipped and raw.
  Seed("fuzz_load_movie", "stream", qx::test::Gzip(movie.ActionBytes()));
  Seed("fuzz_load_movie", "plain", movie.ActionBytes());
  // The sequence file the frame manager writes for the movie that
  // fuzz_load_sequence holds.
  using namespace qx::engine;
  ZoMovie m;
  // The actions come from sequence_movie.h, shared with fuzz_load_sequence, so the saved sequence
  // belongs to the movie that target loads.
  qx::fuzz::AddSequenceMovieActions(m);
  ZoFrameManager fm(&m);
  fm.SetFramesPerSec(25);
  // At 25 frames per second the movie must give frames, otherwise the saved sequence would hold
  // none.
  ASSERT_GT(fm.GetNumFrames(), 0);
  const std::string tse = TestPath("movie.tse");
  ASSERT_TRUE(fm.Save(tse));
  Seed("fuzz_load_sequence", "saved", ReadFile(tse));
}

TEST(FuzzSeeds, SoundFiles) {
  using qx::sound::TWaveEditor;
  using qx::sound::WaveFormat;
  const std::string a = TestPath("a.wav"), b = TestPath("b.wav");
  // Empty files from the wave editor: mono 16-bit at 8000 Hz and stereo 8-bit at 11025 Hz.
  ASSERT_TRUE(TWaveEditor::CreateEmptyFile(a, WaveFormat::Pcm(1, 8000, 16)));
  Seed("sound_file_fuzz", "empty_mono", ReadFile(a));
  ASSERT_TRUE(TWaveEditor::CreateEmptyFile(b, WaveFormat::Pcm(2, 11025, 8)));
  Seed("sound_file_fuzz", "stereo_8bit", ReadFile(b));
  // Files with samples: ours, and what other programs write (A-law, a LIST
  // chunk, MP3 with and without its Info frame).
  Seed("sound_file_fuzz", "pcm16_data", PcmWave(2, 8000, 16, 500));
  const std::string src = TestPath("src.wav");
  // The tools' source: 2000 mono 16-bit frames at 8000 Hz, a quarter of a second; any command that
  // fails fails the test through run.
  ASSERT_TRUE(WriteFile(src, PcmWave(1, 8000, 16, 2000)));
  auto run = [](const std::string& cmd) { ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd; };
  const std::string alaw = TestPath("alaw.wav"), list = TestPath("list.wav");
  run("sox -q '" + src + "' -e a-law -b 8 '" + alaw + "'");
  Seed("sound_file_fuzz", "alaw", ReadFile(alaw));
  run("ffmpeg -v error -y -i '" + src + "' -metadata title=Seed -metadata artist=Quellix -c:a pcm_s16le '" + list + "'");
  const Bytes listBytes = ReadFile(list);
  // The check confirms that the metadata went into a LIST chunk.
  ASSERT_NE(listBytes.find("LIST"), std::string::npos);
  Seed("sound_file_fuzz", "list_chunk", listBytes);
  const std::string info = TestPath("info.mp3"), bare = TestPath("bare.mp3");
  run("lame --quiet -b 32 '" + src + "' '" + info + "'");
  run("lame --quiet -t -b 32 '" + src + "' '" + bare + "'");
  const Bytes infoBytes = ReadFile(info), bareBytes = ReadFile(bare);
  ASSERT_NE(infoBytes.find("Info"), std::string::npos);
  // The second file, made with -t, must contain neither an Info nor a Xing frame, so the two seeds
  // differ in just that.
  ASSERT_EQ(bareBytes.find("Info"), std::string::npos);
  ASSERT_EQ(bareBytes.find("Xing"), std::string::npos);
  Seed("sound_file_fuzz", "mp3_info_frame", infoBytes);
  Seed("sound_file_fuzz", "mp3_no_info_frame", bareBytes);
}

TEST(FuzzSeeds, ChannelRecords) {
  using namespace journix;
  jxtest::SlotWriter w;
  ASSERT_TRUE(w.Claim(1, "Editor", "/opt/quellix"));
  w.NameThread(1000, "MainThread");
  ASSERT_TRUE(w.Text(kInfo, "hello"));
  // The start of the area as the client made it: geometry, slots, tables.
  auto a = w.Area();
  ASSERT_GT(a.size(), 4096u);
  // Only the first 4096 bytes of the client's area are kept: the area must be larger, and the cut
  // keeps the seed under the 16384-byte limit.
  Seed("channel_fuzz", "area_start", std::string(reinterpret_cast<const char*>(a.data()), 4096));
  // Records of every kind back to back, as the ring holds them.
  std::string records;
  for (const auto& r : EveryLogRecord(1)) records.append(reinterpret_cast<const char*>(r.data()), r.size());
  Seed("channel_fuzz", "every_record", records);
  // A small area of the current layout with its geometry made to fit: the
  // header, 21 slots of the smallest size and a ring of 1 KB.
  std::string area(8192, '\0');
  auto put = [&area](size_t at, uint32_t v) { qx::StoreLE<uint32_t>(reinterpret_cast<uint8_t*>(area.data()) + at, v); };
  const uint32_t slotSize = kLayout3.slotHeaderSize, ringHeader = 128 + kSlotCount * slotSize;
  put(hdr::kHeaderSize, 128);
  put(hdr::kTotalSize, static_cast<uint32_t>(area.size()));
  put(hdr::kVersion, 3);
  put(hdr::kSlotSize, slotSize);
  put(hdr::kSlotCount, kSlotCount);
  put(hdr::kSlot0, 128);
  put(hdr::kRingHeader, ringHeader);
  put(hdr::kRingSize, 1024);
  put(hdr::kRingData, ringHeader + 64);
  Geometry g;
  qx::Error why;
  // ReadGeometry must accept the area before it is seeded, so a layout change that no longer fits
  // fails here rather than giving a seed the target rejects.
  ASSERT_TRUE(ReadGeometry(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(area.data()), area.size()), g,
                           &why))
      << why.Message();
  Seed("channel_fuzz", "small_area", area);
}
