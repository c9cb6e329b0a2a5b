// Makes the fuzz targets' seed inputs with the programs' own writers:
//   cmake --build <build> --target fuzz_seeds && <build>/tests/fuzz/fuzz_seeds
// writes <target>/seeds/* into tests/fuzz of the source tree (or into
// $QX_FUZZ_SEEDS). Not a ctest test: the seeds are kept in the repository.
#include <gtest/gtest.h>
#include <zip.h>

#include <cstring>
#include <filesystem>
#include <pugixml.hpp>
#include <sstream>

#include "diagnostics/journix_layout.h"
#include "engine/frames/zoframemanager.h"
#include "engine/movie/zomovie.h"
#include "diagnostics/update/soap_client.h"
#include "engine/sound/waveeditor.h"
#include "journixserver/core.h"
#include "journixserver/settings.h"
#include "journixserver/timesync.h"
#include "journixserver/zocl.h"
#include "platform/common/paths.h"
#include "platform/registry/registry.h"
#include "recorder/report/report.h"
#include "tests/journixserver/server_fixture.h"
#include "tests/support/engine/movie_builder.h"
#include "tests/support/test_env.h"

namespace fs = std::filesystem;
using qx::test::Bytes;
using qx::test::ReadFile;
using qx::test::TestPath;
using qx::test::WriteFile;

namespace {

std::string Seeds(const std::string& target) {
  const char* root = std::getenv("QX_FUZZ_SEEDS");
  const fs::path dir = fs::path(root && *root ? root : QX_FUZZ_SOURCE_DIR) / target / "seeds";
  fs::create_directories(dir);
  return dir.string() + "/";
}

void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
  ASSERT_FALSE(bytes.empty()) << target << "/" << name;
  ASSERT_LE(bytes.size(), 16384u) << target << "/" << name << ": seeds stay small";
  ASSERT_TRUE(WriteFile(Seeds(target) + name, bytes));
}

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
  const std::string path = TestPath("seed.zip");
  fs::remove(path);
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_EXCL, &err);
  EXPECT_NE(z, nullptr);
  if (!z) return {};
  for (const auto& [name, data] : entries) {
    if (!name.empty() && name.back() == '/') {
      zip_dir_add(z, name.c_str(), ZIP_FL_ENC_UTF_8);
      continue;
    }
    zip_source_t* s = zip_source_buffer(z, data.data(), data.size(), 0);
    const zip_int64_t i = zip_file_add(z, name.c_str(), s, ZIP_FL_ENC_UTF_8);
    if (store) zip_set_file_compression(z, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
  }
  EXPECT_EQ(zip_close(z), 0);
  return ReadFile(path);
}

}  // namespace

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
  Seed("update_fileslist_fuzz", "installed",
       "quellix-player\r\nquellix-recorder\r\nqx-launcher\r\nreview.xsl\r\n%APPDATA%\\Corvane\\Quellix\\settings.ini\r\n"
       "%COMMAPPDATA%\\Corvane\\shared.dat\r\nhelp\\index.html\r\n");
  Seed("update_fileslist_fuzz", "short", "quellix-player\n");
}

TEST(FuzzSeeds, UpdatePackage) {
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
  for (const auto& [name, data] : files)
    if (name.back() != '/') plain += name + '\0' + data + '\0';
  Seed("update_package_fuzz", "plain", plain);
}

TEST(FuzzSeeds, LauncherConfig) {
  Seed("launcher_config_fuzz", "full",
       "Splash Screen=3\r\nE-mail address=support@corvane.com\r\nFTP Server=ftp.corvane.com\r\n"
       "Application to launch=Quellix Recorder\r\n");
  Seed("launcher_config_fuzz", "short", "splash screen = 0\n");
}

TEST(FuzzSeeds, SessionFiles) {
  using namespace journix;
  jxtest::SetUserDword("Enable Timesync", 0);
  jx::InitCoreRegistryKeys(nullptr);
  const std::string dir = jxtest::SessionDir();
  fs::create_directories(dir);
  ASSERT_TRUE(jx::InitServerCore({1, 2, 3, 4}, nullptr, nullptr, false));
  jx::Settings().subFolderForEachProgram = 1;
  {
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
  jx::ShutdownServerCore();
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
  ASSERT_TRUE(ZoCL::WriteSettings(written, r));
  Seed("bugreport_config_fuzz", "written", ReadFile(written));
  // The parts only a configuration's author writes: keys, modules, files.
  pugi::xml_document doc;
  ASSERT_TRUE(doc.load_file(written.c_str()));
  auto root = doc.document_element();
  auto keys = root.append_child("RegKeys");
  auto key = keys.append_child("Key");
  key.append_attribute("Name") = "\"HKEY_CURRENT_USER\\Software\\Corvane\\Quellix\"";
  key.append_attribute("Recursive") = "\"1\"";
  root.append_child("RequestInfo").append_child("Module").append_attribute("Name") = "libqx.so";
  auto files = root.child("Files");
  files.append_child("File").append_attribute("Name") = "*.log";
  root.child("LogFiles").append_child("File").append_attribute("Name") = "logs/Session?.txt";
  std::ostringstream out;
  doc.save(out, "  ");
  Seed("bugreport_config_fuzz", "authored", out.str());
}

TEST(FuzzSeeds, SntpReply) {
  for (int version : {3, 4}) {
    uint8_t reply[48] = {};
    reply[0] = static_cast<uint8_t>((version << 3) | 4);  // LI 0, server
    reply[1] = 2;                                          // stratum
    reply[2] = 6;
    reply[3] = 0xEC;
    std::memcpy(reply + 12, "GPS\0", 4);
    const int64_t now = 1'780'000'000'000'000'000;
    CNtpTimestamp::FromUnixNs(now - 5'000'000).Store(reply + 16);  // reference
    CNtpTimestamp::FromUnixNs(now).Store(reply + 24);              // originate: the request's
    CNtpTimestamp::FromUnixNs(now + 1'500'000).Store(reply + 32);  // receive
    CNtpTimestamp::FromUnixNs(now + 1'600'000).Store(reply + 40);  // transmit
    // The fuzz target takes the request's time from the reply when the first byte is even.
    NtpServerResponse r;
    ASSERT_TRUE(ParseSntpReply(reply, sizeof reply, CNtpTimestamp::Load(reply + 24), now + 3'000'000, r));
    Seed("sntp_reply_fuzz", "v" + std::to_string(version), std::string(reinterpret_cast<char*>(reply), sizeof reply));
  }
}

TEST(FuzzSeeds, PcInfoAndReportPackage) {
  const std::string info = TestPath(qx::recorder::kPCInfoFileName);
  ASSERT_TRUE(qx::recorder::GenerateMachineXML(info));
  Seed("pcinfo_xml_fuzz", "generated", ReadFile(info));
  // The package: the movie, the PC description and the stylesheet beside the program.
  const std::string movie = TestPath("demo.qxr");
  ASSERT_TRUE(SmallMovie().WriteQXR(movie));
  const std::string package = qx::recorder::MakeReportPackage(movie);
  ASSERT_NE(package, movie);
  Seed("qxz_package_fuzz", "report", ReadFile(package));
  qx::recorder::DeleteReportPackage(package);
}

TEST(FuzzSeeds, MovieStreamAndSequence) {
  const auto movie = SmallMovie();
  Seed("fuzz_load_movie", "stream", qx::test::Gzip(movie.ActionBytes()));
  Seed("fuzz_load_movie", "plain", movie.ActionBytes());
  // The sequence file the frame manager writes for the movie that
  // fuzz_load_sequence holds.
  using namespace qx::engine;
  ZoMovie m;
  auto add = [&m](ActionRecord r, uint32_t delay) {
    r.SetDelay(delay);
    m.actions().push_back(std::make_unique<ActionRecord>(std::move(r)));
  };
  ActionRecord md = ActionRecord::Make(kMovieDescription);
  md.Set(act::MovieDescription::ScreenWidth, 64);
  md.Set(act::MovieDescription::ScreenHeight, 48);
  add(md, 0);
  add(ActionRecord::Make(kScreenImage), 0);
  for (int i = 0; i < 6; ++i) {
    ActionRecord t = ActionRecord::Make(i % 2 ? kCursorPosition : kText);
    t.Set(act::Text::Id, i);
    add(std::move(t), 30 + 10 * i);
  }
  add(ActionRecord::Make(kBookmark), 40);
  ZoFrameManager fm(&m);
  fm.SetFramesPerSec(25);
  ASSERT_GT(fm.GetNumFrames(), 0);
  const std::string tse = TestPath("movie.tse");
  ASSERT_TRUE(fm.Save(tse));
  Seed("fuzz_load_sequence", "saved", ReadFile(tse));
}

TEST(FuzzSeeds, SoundFiles) {
  using qx::sound::TWaveEditor;
  using qx::sound::WaveFormat;
  const std::string a = TestPath("a.wav"), b = TestPath("b.wav");
  ASSERT_TRUE(TWaveEditor::CreateEmptyFile(a, WaveFormat::Pcm(1, 8000, 16)));
  Seed("sound_file_fuzz", "empty_mono", ReadFile(a));
  ASSERT_TRUE(TWaveEditor::CreateEmptyFile(b, WaveFormat::Pcm(2, 11025, 8)));
  Seed("sound_file_fuzz", "stereo_8bit", ReadFile(b));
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
  Seed("channel_fuzz", "area_start", std::string(reinterpret_cast<const char*>(a.data()), 4096));
}
